#include "shellextensionsserver.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcShellExtensionsServer, "cirrane.gui.shellextensions.server", QtInfoMsg)

ShellExtensionsServer::ShellExtensionsServer(QObject *parent)
    : QObject(parent)
{
    qCInfo(lcShellExtensionsServer) << "The shell-extensions server is not served yet";
}

} // namespace TDC
