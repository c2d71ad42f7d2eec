#pragma once

#include "platform/keychain.h"

#include <QHash>
#include <QPair>

namespace TDC::Test {

// A keychain in memory for tests. While it lives it replaces the system keychain of
// the keychain jobs. Each operation finishes on the event loop, as the real one does;
// failures of one kind of operation can be switched on.
class InMemoryKeychainStore : public Platform::KeychainStore
{
public:
    using Entry = QPair<QString, QString>; // service, key

    InMemoryKeychainStore();
    ~InMemoryKeychainStore() override;

    void read(const QString &service, const QString &key, Done done) override;
    void write(const QString &service, const QString &key, const QByteArray &data, Done done) override;
    void remove(const QString &service, const QString &key, Done done) override;

    void setFailWrites(bool fail) { _failWrites = fail; }
    void setFailReads(bool fail) { _failReads = fail; }

    QHash<Entry, QByteArray> entries;

private:
    bool _failWrites = false;
    bool _failReads = false;
};

} // namespace TDC::Test
