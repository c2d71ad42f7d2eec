#pragma once

#include "accountfwd.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QTimer;

namespace TDC {

class EncryptedFolderMetadataHandler;
class GETFileJob;
class SyncJournalDb;
class VfsCfApi;

// Fetches one online-only file for a waiting Cloud Files callback: listens on two local
// sockets (data and cancellation), downloads the file straight into the data connection and,
// once finalized, brings the journal up to date. Lives on the GUI thread.
class HydrationJob : public QObject
{
    Q_OBJECT

public:
    enum Status {
        Success = 0,
        Error = 1,
        Cancelled = 2,
    };
    Q_ENUM(Status)

    explicit HydrationJob(QObject *parent = nullptr);
    ~HydrationJob() override;

    void setAccount(const AccountPtr &account) { _account = account; }
    void setRemoteRootPath(const QString &path);
    void setLocalRootPath(const QString &path) { _localRootPath = path; }
    void setJournal(SyncJournalDb *journal) { _journal = journal; }
    void setRequestId(const QString &requestId) { _requestId = requestId; }
    void setRelativePath(const QString &path) { _relativePath = path; }
    void setEncrypted(bool encrypted) { _encrypted = encrypted; }
    void setE2eMangledName(const QString &name) { _e2eMangledName = name; }
    void setExpectedSize(qint64 size) { _expectedSize = size; }
    // The private folder the servers listen in.
    void setServerDirectory(const QString &directory) { _serverDirectory = directory; }
    // How long the job waits for its data connection before it gives up.
    void setConnectionTimeout(int ms) { _connectionTimeoutMs = ms; }

    QString requestId() const { return _requestId; }
    QString relativePath() const { return _relativePath; }
    Status status() const { return _status; }
    // Whether the job has a final status.
    bool isFinished() const { return _finished; }
    int errorCode() const { return _errorCode; }
    int statusCode() const { return _statusCode; }
    QString errorString() const { return _errorString; }

    // The full server names of a request, as both sides form them.
    static QString dataServerName(const QString &directory, const QString &requestId);
    static QString cancellationServerName(const QString &directory, const QString &requestId);

    void start();
    void cancel();
    void finalize(VfsCfApi *vfs);

signals:
    void finished(TDC::HydrationJob *job);

private:
    void onCancellationServerNewConnection();
    void onDataServerNewConnection();
    void handleNewConnection();
    void handleNewConnectionForEncryptedFile();
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);
    void startDownload();
    void onGetFinished();
    void finishWithStatus(Status status);
    void onConnectionTimeout();
    QLocalServer *createServer(const QString &name);
    // The one connection a server takes, from this process only; the server stops listening.
    QLocalSocket *takeConnection(QLocalServer *server);

    AccountPtr _account;
    QString _remoteRootPath;
    QString _localRootPath;
    SyncJournalDb *_journal = nullptr;
    bool _cancelled = false;
    QString _requestId;
    QString _relativePath;
    bool _encrypted = false;
    QString _e2eMangledName;
    qint64 _expectedSize = 0;
    QString _serverDirectory;
    int _connectionTimeoutMs = 60000;

    QLocalServer *_cancellationServer = nullptr;
    QLocalServer *_dataServer = nullptr;
    QPointer<QLocalSocket> _cancellationSocket;
    QPointer<QLocalSocket> _dataSocket;
    GETFileJob *_download = nullptr;
    QTimer *_connectionTimer = nullptr;
    std::unique_ptr<EncryptedFolderMetadataHandler> _metadataHandler; // encrypted files only
    Status _status = Error;
    bool _finished = false;
    int _errorCode = 0;
    int _statusCode = 0;
    QString _errorString;
};

} // namespace TDC
