/*
 * Creates the temporary root before the server that works in it, and on stop destroys the server
 * first, while its folder still exists.
 */
#include "serverfixture.h"

#include <QDir>

namespace TDC::TestServer {

bool ServerFixture::start()
{
    _root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tdc-server-XXXXXX"));
    _server = std::make_unique<Server>(_root->path());
    _server->state().addUser(QStringLiteral("alice"), "secret", QStringLiteral("Alice A."));
    return _root->isValid() && _server->start();
}

void ServerFixture::stop()
{
    _server.reset();
    _root.reset();
}

} // namespace TDC::TestServer
