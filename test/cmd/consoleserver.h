#pragma once

#include "programrunner.h"
#include "testutils.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>

namespace TDC::Test {

// The cirrane_test_server program on a root folder of its own with one user, alice, and a
// local folder for the console client to sync: what a console end-to-end test starts anew
// for each test function.
class ConsoleServer
{
public:
    // Makes the folders and starts the server with alice's password; false when it did not
    // start (firstLines() says why).
    bool start(const QByteArray &password);
    // Starts the server again on the same folders, with another password for alice.
    bool restart(const QByteArray &password);

    QString root() const { return _root->path(); }
    // Alice's files on the server's disk.
    QString files() const { return root() + QStringLiteral("/alice"); }
    QString local() const { return _local->path(); }
    QUrl url() const { return _server->url(); }
    QString firstLines() const;

private:
    // Declared in the order they are made, so that the server stops before its folders go.
    std::unique_ptr<TemporaryTree> _root;
    std::unique_ptr<TemporaryTree> _local;
    std::unique_ptr<TestServer::ProgramRunner> _server;
};

} // namespace TDC::Test
