#pragma once

#include <QHash>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>

class QLocalSocket;

namespace TDC {

// Thumbnails and custom states (locked, shared) for the file manager's handlers, over a local
// socket of this user: one JSON request and one JSON reply per connection.
class ShellExtensionsServer : public QObject
{
    Q_OBJECT
public:
    struct CustomStateRequestInfo
    {
        QString path;
        QString folderAlias;
    };

    struct ThumbnailRequestInfo
    {
        QString path;
        QSize size;
        QString folderAlias;
    };

    explicit ShellExtensionsServer(QObject *parent = nullptr);
    ~ShellExtensionsServer() override;

    // How long a client may take to send its whole request.
    void setRequestTimeoutMs(int timeoutMs) { _requestTimeoutMs = timeoutMs; }
    QString serverPath() const { return _serverPath; }

signals:
    void directoryListingIterationFinished(const QString &folderAlias);

private slots:
    void slotNewConnection();

private:
    void readRequest(QLocalSocket *socket);
    void processRequest(QLocalSocket *socket, const QVariantMap &message);
    void processThumbnailRequest(QLocalSocket *socket, const ThumbnailRequestInfo &info);
    void processCustomStateRequest(QLocalSocket *socket, const CustomStateRequestInfo &info);
    void startShareStateListing(const QString &folderAlias, const QString &directory);
    void updateShareState(const QString &folderAlias, const QString &directory, const QString &name,
                          const QMap<QString, QString> &properties);
    void answerPendingCustomState(QPointer<QLocalSocket> socket, qintptr descriptor, const QString &folderAlias,
                                  const QString &relativePath, const QString &finishedAlias);

    QLocalServer _localServer;
    QString _serverPath;
    QStringList _runningListings;
    QHash<qintptr, QMetaObject::Connection> _pendingCustomStateConnections;
    int _requestTimeoutMs = 30000;
    static constexpr qint64 ShareStateValidityMs = 120000;
};

} // namespace TDC
