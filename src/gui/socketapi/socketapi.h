#pragma once

#include "syncfilestatus.h"

#include <QObject>
#include <QString>

namespace TDC {

class Folder;

// The line protocol for file-manager extensions. Serving it is not built yet: no socket is
// opened, so the requests below never arrive.
class SocketApi : public QObject
{
    Q_OBJECT
public:
    explicit SocketApi(QObject *parent = nullptr);

public slots:
    // The extensions are not served yet, so there is no folder registration to make, drop or
    // refresh and no status to push.
    void slotRegisterPath(const QString &alias);
    void slotUnregisterPath(const QString &alias);
    void slotUpdateFolderView(TDC::Folder *folder);
    void broadcastStatusPushMessage(const QString &systemPath, TDC::SyncFileStatus fileStatus);

signals:
    void shareCommandReceived(const QString &localPath);
    void fileActivityCommandReceived(const QString &localPath);
    void fileActionsCommandReceived(const QString &localPath);
};

} // namespace TDC
