#pragma once

#include "tandrelsynclib.h"

#include "platform/keychain.h"

#include <memory>

class QSettings;

namespace TDC {

// The user's system keychain, through QtKeychain. Secrets are never kept in a
// plain-text fallback: without a keychain service every read and write fails. Only a
// removal with fallback settings lets the library clear a copy it once kept there.
class SystemKeychainStore : public Platform::KeychainStore
{
public:
    void read(const QString &service, const QString &key, Done done) override;
    void write(const QString &service, const QString &key, const QByteArray &data, Done done) override;
    void writeText(const QString &service, const QString &key, const QString &text, Done done) override;
    void remove(const QString &service, const QString &key, Done done) override;
    // Removes the entry and the copy the library's insecure fallback kept of it in
    // fallbackSettings (see removeFallbackCopy); the settings go with the job.
    void removeWithFallback(const QString &service, const QString &key, std::unique_ptr<QSettings> fallbackSettings,
                            Done done);
};

// Removes the plain-text copy of key that the keychain library's insecure fallback keeps in
// the group of settings: the values "<key>/type" and "<key>/data". Nothing else of the group
// goes, not even the values of keys that begin with key.
TANDREL_SYNC_EXPORT void removeFallbackCopy(QSettings &settings, const QString &key);

// The store every keychain user of the library goes through: the override installed for
// tests, else the system keychain.
TANDREL_SYNC_EXPORT Platform::KeychainStore &keychainStore();

} // namespace TDC
