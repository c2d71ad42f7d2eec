#pragma once

#include "e2eetestuser.h"
#include "inmemorykeychainstore.h"
#include "journalfixture.h"
#include "serverfixture.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace TDC::Test {

// The setting of the tests of encrypted folders: the test server, alice with software keys
// whose key manager is up, and a fresh journal per test case. Folders are made on alice's
// side of the server and found by their file ids, as the encryption API names them.
class E2eeFolderFixture
{
public:
    // Starts the server and makes alice; false when either failed.
    bool start();
    // Before each case: a new journal, no faults, no recorded requests, the API at apiVersion.
    void reset(const QString &apiVersion = QStringLiteral("2.0"));
    void closeJournal() { _journal.reset(); }
    void stop();

    TestServer::Server &server() { return _server.server(); }
    TestServer::ServerState &state() { return _server.state(); }
    QString files() const { return _server.files(); }
    InMemoryKeychainStore &keychain() { return *_keychain; }
    E2eeTestUser &alice() { return _alice; }
    SyncJournalDb *journal() const { return _journal.get(); }

    // Makes the folder path (and those above it) on alice's side of the server; its file id.
    QByteArray makeFolder(const QString &path);
    // The file id of alice's entry at path.
    QByteArray fileId(const QString &path);
    // The server forgets everything it keeps of the encrypted folder path.
    void forgetE2eeFolder(const QString &path);

private:
    TestServer::ServerFixture _server;
    std::unique_ptr<InMemoryKeychainStore> _keychain;
    E2eeTestUser _alice;
    JournalFixture _journals;
    std::unique_ptr<SyncJournalDb> _journal;
};

} // namespace TDC::Test
