/*
 * Supplies the default text write, which goes through write as UTF-8, and holds the override
 * pointer.
 */
#include "keychain.h"

#include <utility>

namespace TDC::Platform {

namespace {
// Neither owned nor locked: reset it before the store is destroyed.
KeychainStore *storeOverride = nullptr;
}

KeychainStore::~KeychainStore() = default;

void KeychainStore::writeText(const QString &service, const QString &key, const QString &text, Done done)
{
    write(service, key, text.toUtf8(), std::move(done));
}

KeychainStore *keychainStoreOverride()
{
    return storeOverride;
}

void setKeychainStoreOverride(KeychainStore *store)
{
    storeOverride = store;
}

} // namespace TDC::Platform
