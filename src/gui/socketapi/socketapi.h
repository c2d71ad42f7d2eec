#pragma once

#include <QObject>
#include <QString>

namespace TDC {

// The line protocol for file-manager extensions. Serving it is not built yet: no socket is
// opened, so the requests below never arrive.
class SocketApi : public QObject
{
    Q_OBJECT
public:
    explicit SocketApi(QObject *parent = nullptr);

public slots:
    // The extensions are not served yet, so there is no folder registration to drop.
    void slotUnregisterPath(const QString &alias);

signals:
    void shareCommandReceived(const QString &localPath);
    void fileActivityCommandReceived(const QString &localPath);
    void fileActionsCommandReceived(const QString &localPath);
};

} // namespace TDC
