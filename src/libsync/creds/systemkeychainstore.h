#pragma once

#include "tandrelsynclib.h"

#include "platform/keychain.h"

namespace TDC {

// The user's system keychain, through QtKeychain. Secrets are never kept in a
// plain-text fallback: without a keychain service every operation fails.
class SystemKeychainStore : public Platform::KeychainStore
{
public:
    void read(const QString &service, const QString &key, Done done) override;
    void write(const QString &service, const QString &key, const QByteArray &data, Done done) override;
    void writeText(const QString &service, const QString &key, const QString &text, Done done) override;
    void remove(const QString &service, const QString &key, Done done) override;
};

// The store every keychain user of the library goes through: the override installed for
// tests, else the system keychain.
TANDREL_SYNC_EXPORT Platform::KeychainStore &keychainStore();

} // namespace TDC
