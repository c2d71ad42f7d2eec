/*
 * Puts a test server on temporary folders: start() makes the folders and hands over to restart(),
 * which replaces the runner and leaves them alone.
 */
#include "consoleserver.h"

#include <QDir>

namespace TDC::Test {

bool ConsoleServer::start(const QByteArray &password)
{
    _root = std::make_unique<TemporaryTree>();
    _local = std::make_unique<TemporaryTree>();
    return QDir().mkpath(files()) && restart(password);
}

bool ConsoleServer::restart(const QByteArray &password)
{
    _server = std::make_unique<TestServer::ProgramRunner>();
    return _server->start({ "--root", root(), "--listen", "127.0.0.1:0", "--user",
        QStringLiteral("alice:") + QString::fromLatin1(password) });
}

QString ConsoleServer::firstLines() const
{
    // _server is still null when mkpath() failed in the first start().
    return _server ? _server->firstLines() : QStringLiteral("no folder for alice's files in ") + root();
}

} // namespace TDC::Test
