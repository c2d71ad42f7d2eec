#include "socketapi.h"

#include "folder.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcSocketApi, "cirrane.gui.socketapi", QtInfoMsg)

SocketApi::SocketApi(QObject *parent)
    : QObject(parent)
{
    qCInfo(lcSocketApi) << "The socket API for file-manager extensions is not served yet";
}

void SocketApi::slotRegisterPath(const QString &alias)
{
    qCDebug(lcSocketApi) << "The socket API is not served yet; nothing to register for" << alias;
}

void SocketApi::slotUpdateFolderView(Folder *folder)
{
    qCDebug(lcSocketApi) << "The socket API is not served yet; no view to refresh for" << (folder ? folder->alias() : QString());
}

void SocketApi::broadcastStatusPushMessage(const QString &systemPath, SyncFileStatus fileStatus)
{
    Q_UNUSED(fileStatus)
    qCDebug(lcSocketApi) << "The socket API is not served yet; no status pushed for" << systemPath;
}

void SocketApi::slotUnregisterPath(const QString &alias)
{
    qCDebug(lcSocketApi) << "The socket API is not served yet; nothing to unregister for" << alias;
}

} // namespace TDC
