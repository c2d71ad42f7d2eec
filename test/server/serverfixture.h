#pragma once

#include "httptestclient.h"
#include "testserver.h"

#include <QTemporaryDir>

#include <memory>

namespace TDC::TestServer {

// A started server on a fresh temporary data root with the user "alice" (password
// "secret"), for the tests of the server and of the client alike.
class ServerFixture
{
public:
    // False when the server did not start; server().errorString() says why.
    bool start();
    void stop(); // the server stops and its data root goes

    Server &server() { return *_server; }
    ServerState &state() { return _server->state(); }
    QString dataRoot() const { return _root->path(); }
    QString files() const { return _server->userRoot(QStringLiteral("alice")); } // alice's folder
    HttpTestClient client() const { return HttpTestClient(_server->port(), "alice", "secret"); }

private:
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<Server> _server;
};

} // namespace TDC::TestServer
