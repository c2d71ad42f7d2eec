#pragma once

#include "vorelexport.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace TDC::Platform {

// What a keychain operation reports when it finishes. The error codes are those of
// the system keychain library: 0 for success, 1 for an entry that does not exist.
struct KeychainReply
{
    enum Error {
        NoError = 0,
        EntryNotFound = 1,
        CouldNotDeleteEntry = 2,
        AccessDeniedByUser = 3,
        AccessDenied = 4,
        NoBackendAvailable = 5,
        NotImplemented = 6,
        OtherError = 7,
    };

    Error error = NoError;
    QString errorString;
    QByteArray data; // what a read found
};

// A store of secrets: bytes under a service name and a key. Every operation finishes
// later, on the event loop of the thread that started it, by calling done once.
class VOREL_EXPORT KeychainStore
{
public:
    using Done = std::function<void(const KeychainReply &)>;

    virtual ~KeychainStore();

    virtual void read(const QString &service, const QString &key, Done done) = 0;
    virtual void write(const QString &service, const QString &key, const QByteArray &data, Done done) = 0;
    // A value kept as text, which the keychain shows as it is; a read gives its UTF-8
    // bytes. Stores without that distinction keep the bytes.
    virtual void writeText(const QString &service, const QString &key, const QString &text, Done done);
    virtual void remove(const QString &service, const QString &key, Done done) = 0;
};

// The store that replaces the system keychain, for tests; null (the default) means the
// system keychain. The caller keeps ownership.
VOREL_EXPORT KeychainStore *keychainStoreOverride();
VOREL_EXPORT void setKeychainStoreOverride(KeychainStore *store);

} // namespace TDC::Platform
