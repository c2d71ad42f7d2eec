#include "keychain.h"

namespace TDC::Platform {

namespace {
KeychainStore *storeOverride = nullptr;
}

KeychainStore::~KeychainStore() = default;

KeychainStore *keychainStoreOverride()
{
    return storeOverride;
}

void setKeychainStoreOverride(KeychainStore *store)
{
    storeOverride = store;
}

} // namespace TDC::Platform
