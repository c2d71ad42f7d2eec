#pragma once

#include "platform/keychain.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QStringList>

namespace TDC::Test {

// A keychain in memory for tests. While it lives it replaces the system keychain of
// the keychain jobs; of several (one per device of a test) the one made or installed
// last is used. Each operation finishes on the event loop, as the real one does;
// it records every call, and failures of one kind of operation or of one key can be
// switched on.
class InMemoryKeychainStore : public Platform::KeychainStore
{
public:
    using Entry = QPair<QString, QString>; // service, key
    enum class Operation { Read, Write, Remove };
    struct Call
    {
        Operation operation;
        QString service;
        QString key;
    };

    InMemoryKeychainStore();
    ~InMemoryKeychainStore() override;

    // Makes this store the one in use.
    void install();

    void read(const QString &service, const QString &key, Done done) override;
    void write(const QString &service, const QString &key, const QByteArray &data, Done done) override;
    // Kept as bytes like write; the key is noted in textKeys.
    void writeText(const QString &service, const QString &key, const QString &text, Done done) override;
    void remove(const QString &service, const QString &key, Done done) override;

    void setFailWrites(bool fail) { _failWrites = fail; }
    void setFailReads(bool fail) { _failReads = fail; }
    // Every later operation on key fails with error.
    void failKey(const QString &key, Platform::KeychainReply::Error error)
    {
        _failingKeys.insert(key, error);
    }

    // While holding, operations do their work at once but report only when released,
    // so a test chooses the order in which they finish.
    void setHoldCompletions(bool hold) { _holdCompletions = hold; }
    // The keys of the operations waiting to report, in the order they were started.
    QStringList heldKeys() const;
    // Lets the held operation on key report (on the event loop); false when none waits.
    bool release(const QString &key);

    // The keys of the calls of one kind, in order.
    QStringList calledKeys(Operation operation) const;

    QHash<Entry, QByteArray> entries;
    QSet<QString> textKeys; // the keys last written as text
    QList<Call> calls;

private:
    bool _failWrites = false;
    bool _failReads = false;
    bool _holdCompletions = false;
    struct Held
    {
        QString key;
        Done done;
        Platform::KeychainReply reply;
    };
    QList<Held> _held;
    QHash<QString, Platform::KeychainReply::Error> _failingKeys;

    // Stores the value unless a failure is injected; true when it was stored.
    bool store(const QString &service, const QString &key, const QByteArray &data, const Done &done);
    void finishLater(const QString &key, const Done &done, const Platform::KeychainReply &reply);
    // Records the call; true when it must fail (the failure is then reported).
    bool failsInjected(Operation operation, const QString &service, const QString &key, const Done &done);
};

// A value as an older client kept it in the settings file through the keychain library's
// insecure fallback: "<name>/type" and "<name>/data" in the group of the application's name.
void putFallbackCopy(const QString &name, const QByteArray &data);
// Those of names that have such a copy in the settings file.
QStringList fallbackCopies(const QStringList &names);

} // namespace TDC::Test
