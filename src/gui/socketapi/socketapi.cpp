#include "socketapi.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcSocketApi, "cirrane.gui.socketapi", QtInfoMsg)

SocketApi::SocketApi(QObject *parent)
    : QObject(parent)
{
    qCInfo(lcSocketApi) << "The socket API for file-manager extensions is not served yet";
}

void SocketApi::slotUnregisterPath(const QString &alias)
{
    qCInfo(lcSocketApi) << "The socket API is not served yet; nothing to unregister for" << alias;
}

} // namespace TDC
