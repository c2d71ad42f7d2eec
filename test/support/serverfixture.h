#pragma once

#include "account.h"
#include "testserver.h"
#include "testutils.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>

namespace TDC::Test {

// An account of user on a server at url whose requests carry Basic authorisation,
// except those marked to go without credentials.
AccountPtr makeBasicAuthAccount(const QUrl &url, const QString &user, const QByteArray &password);

// The project's test server in a temporary folder with the user "alice" (password
// "secret", display name "Alice A."), and an account of alice on it.
class ServerFixture
{
public:
    ServerFixture();
    ~ServerFixture();

    // False, with the reason in errorString(), when the server did not start.
    bool start();
    QString errorString() const { return _server->errorString(); }

    TestServer::Server &server() { return *_server; }
    AccountPtr account() const { return _account; }
    // Alice's files on the server's side.
    QString files() const;

    // Requests of method (empty or "*" for every method) on paths matching glob are
    // answered with status, body and headers instead of being handled; with truncateAt
    // the body is cut after that many bytes.
    void answer(const QByteArray &method, const QString &glob, int status, const QByteArray &body,
                const QList<QPair<QByteArray, QByteArray>> &headers = {}, qint64 truncateAt = -1);

private:
    TemporaryTree _tree;
    std::unique_ptr<TestServer::Server> _server;
    AccountPtr _account;
};

} // namespace TDC::Test
