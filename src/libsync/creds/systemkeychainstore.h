#pragma once

#include "platform/keychain.h"

namespace TDC {

// The user's system keychain, through QtKeychain. Secrets are never kept in a
// plain-text fallback: without a keychain service every operation fails.
class SystemKeychainStore : public Platform::KeychainStore
{
public:
    void read(const QString &service, const QString &key, Done done) override;
    void write(const QString &service, const QString &key, const QByteArray &data, Done done) override;
    void remove(const QString &service, const QString &key, Done done) override;
};

} // namespace TDC
