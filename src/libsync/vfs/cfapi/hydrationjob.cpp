#include "hydrationjob.h"

#include "encryptedfoldermetadatahandler.h"
#include "filesystem.h"
#include "propagatedownload.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs_cfapi.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcHydration, "cirrane.sync.vfs.hydrationjob", QtInfoMsg)

namespace TDC {

namespace {

    // Whether the peer of a local socket is this very process.
    bool peerIsThisProcess(QLocalSocket *socket)
    {
        struct ucred credentials {};
        socklen_t length = sizeof(credentials);
        const int fd = int(socket->socketDescriptor());
        return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
            && credentials.pid == ::getpid() && credentials.uid == ::getuid();
    }

} // namespace

HydrationJob::HydrationJob(QObject *parent)
    : QObject(parent)
{
}

HydrationJob::~HydrationJob() = default;

void HydrationJob::setRemoteRootPath(const QString &path)
{
    _remoteRootPath = Utility::noLeadingSlashPath(path);
}

QString HydrationJob::dataServerName(const QString &directory, const QString &requestId)
{
    return directory + QLatin1Char('/') + requestId;
}

QString HydrationJob::cancellationServerName(const QString &directory, const QString &requestId)
{
    return dataServerName(directory, requestId) + QStringLiteral(":cancellation");
}

void HydrationJob::start()
{
    Q_ASSERT(!_serverDirectory.isEmpty());
    _cancellationServer = createServer(cancellationServerName(_serverDirectory, _requestId));
    if (!_cancellationServer) {
        return;
    }
    connect(_cancellationServer, &QLocalServer::newConnection, this,
            &HydrationJob::onCancellationServerNewConnection);

    _dataServer = createServer(dataServerName(_serverDirectory, _requestId));
    if (!_dataServer) {
        return;
    }
    connect(_dataServer, &QLocalServer::newConnection, this, &HydrationJob::onDataServerNewConnection);

    _connectionTimer = new QTimer(this);
    _connectionTimer->setSingleShot(true);
    connect(_connectionTimer, &QTimer::timeout, this, &HydrationJob::onConnectionTimeout);
    _connectionTimer->start(_connectionTimeoutMs);
}

QLocalServer *HydrationJob::createServer(const QString &name)
{
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name)) {
        qCCritical(lcHydration) << "Couldn't get server to listen" << name << _localRootPath << _relativePath
                                << server->errorString();
        if (!_cancelled) {
            finishWithStatus(Error);
        }
        return nullptr;
    }
    qCInfo(lcHydration) << "Server ready, waiting for connections" << name << _localRootPath << _relativePath;
    return server;
}

QLocalSocket *HydrationJob::takeConnection(QLocalServer *server)
{
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        if (peerIsThisProcess(socket)) {
            server->close();
            return socket;
        }
        qCWarning(lcHydration) << "Refused a connection from another process for" << _requestId;
        socket->abort();
        socket->deleteLater();
    }
    return nullptr;
}

void HydrationJob::onCancellationServerNewConnection()
{
    qCInfo(lcHydration) << "Got new connection on cancellation server" << _requestId << _relativePath;
    if (!_cancellationSocket) {
        _cancellationSocket = takeConnection(_cancellationServer);
    }
}

void HydrationJob::onDataServerNewConnection()
{
    if (_dataSocket || _finished) {
        return;
    }
    if (_encrypted) {
        handleNewConnectionForEncryptedFile();
    } else {
        handleNewConnection();
    }
}

void HydrationJob::handleNewConnection()
{
    qCInfo(lcHydration) << "Got new connection starting GETFileJob" << _requestId << _relativePath;
    _dataSocket = takeConnection(_dataServer);
    if (!_dataSocket) {
        return;
    }
    _connectionTimer->stop();
    _download = new GETFileJob(_account, Utility::trailingSlashPath(_remoteRootPath) + _relativePath, _dataSocket,
                               {}, {}, 0, this);
    startDownload();
}

void HydrationJob::startDownload()
{
    if (_expectedSize >= 0) {
        _download->setDecompressionThresholdBase(_expectedSize);
    }
    connect(_download, &GETFileJob::finishedSignal, this, &HydrationJob::onGetFinished);
    _download->start();
}

void HydrationJob::handleNewConnectionForEncryptedFile()
{
    qCInfo(lcHydration) << "Got new connection for encrypted file. Getting required info for decryption...";
    _connectionTimer->stop();
    const QString fullPath = Utility::trailingSlashPath(_remoteRootPath) + _e2eMangledName;
    const QString parentPath = fullPath.left(fullPath.lastIndexOf(QLatin1Char('/')));
    SyncJournalFileRecord rootRecord;
    if (!_journal->getRootE2eFolderRecord(
            Utility::fullRemotePathToRemoteSyncRootRelative(parentPath, _remoteRootPath), &rootRecord)
        || !rootRecord.isValid()) {
        _errorString = QStringLiteral("No encrypted folder holds %1").arg(_relativePath);
        finishWithStatus(Error);
        return;
    }
    // The data connection waits in the server until the file's key is known.
    _metadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_account, parentPath, _remoteRootPath,
                                                                        _journal, rootRecord.path());
    connect(_metadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
            &HydrationJob::slotFetchMetadataJobFinished);
    _metadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::NonEmptyMetadata);
}

void HydrationJob::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    if (_finished) {
        return;
    }
    if (statusCode != 200) {
        qCCritical(lcHydration) << "Failed to find encrypted metadata information of remote file" << _e2eMangledName
                                << message;
        _errorString = message;
        finishWithStatus(Error);
        return;
    }
    qCDebug(lcHydration) << "Metadata Received reading" << _e2eMangledName;
    const QSharedPointer<FolderMetadata> metadata = _metadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCCritical(lcHydration) << "Failed to find encrypted metadata information of a remote file" << _e2eMangledName;
        finishWithStatus(Error);
        return;
    }
    const QString wanted = _e2eMangledName.section(QLatin1Char('/'), -1);
    const QList<FolderMetadata::EncryptedFile> files = metadata->files();
    const auto entry = std::find_if(files.cbegin(), files.cend(), [&wanted](const FolderMetadata::EncryptedFile &file) {
        return file.encryptedFilename == wanted;
    });
    if (entry == files.cend()) {
        _errorString = QStringLiteral("No encryption information for %1").arg(_e2eMangledName);
        finishWithStatus(Error);
        return;
    }
    qCDebug(lcHydration) << "Found matching encrypted metadata for file, starting download" << _requestId
                         << _relativePath;
    _dataSocket = takeConnection(_dataServer);
    if (!_dataSocket) {
        finishWithStatus(Error);
        return;
    }
    _download = new GETEncryptedFileJob(_account, Utility::trailingSlashPath(_remoteRootPath) + _e2eMangledName,
                                        _dataSocket, {}, {}, 0, *entry, this);
    startDownload();
}

void HydrationJob::onConnectionTimeout()
{
    if (_dataSocket || _finished) {
        return;
    }
    qCWarning(lcHydration) << "No data connection came for" << _requestId << _relativePath;
    finishWithStatus(Error);
}

void HydrationJob::onGetFinished()
{
    QNetworkReply *reply = _download->reply();
    _errorCode = reply ? int(reply->error()) : int(QNetworkReply::UnknownNetworkError);
    _statusCode = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    const bool complete = _errorCode == 0 && (_statusCode == 200 || _statusCode == 204);
    if (!complete) {
        _errorString = reply ? reply->errorString() : _download->errorString();
    }
    if (_errorString.isEmpty()) {
        qCInfo(lcHydration) << "GETFileJob finished" << _requestId << _relativePath;
    } else {
        qCInfo(lcHydration) << "GETFileJob finished" << _requestId << _relativePath << _errorCode << _statusCode
                            << _errorString;
    }
    _download = nullptr;

    if (_cancelled) {
        _errorCode = 0;
        _statusCode = 0;
        _errorString.clear();
        return;
    }
    // Only a whole answer is the file's content; anything else leaves the placeholder virtual.
    finishWithStatus(complete ? Success : Error);
}

void HydrationJob::cancel()
{
    _cancelled = true;
    if (_download) {
        _download->cancel();
    }
    if (_cancellationSocket) {
        _cancellationSocket->write("cancelled");
        _cancellationSocket->flush();
        _cancellationSocket->close();
    }
    if (_dataSocket) {
        _dataSocket->close();
    }
    finishWithStatus(Cancelled);
}

void HydrationJob::finishWithStatus(Status status)
{
    _status = status;
    _finished = true;
    if (_connectionTimer) {
        _connectionTimer->stop();
    }
    if (_cancellationSocket) {
        _cancellationSocket->close();
    }
    // A callback that connects only now finds nobody listening, instead of waiting for data.
    for (QLocalServer *server : { _cancellationServer, _dataServer }) {
        if (server) {
            server->close();
        }
    }
    if (status == Success && _dataSocket && _dataSocket->state() == QLocalSocket::ConnectedState) {
        connect(_dataSocket, &QLocalSocket::disconnected, this, [this] {
            _dataSocket->close();
            emit finished(this);
        });
        _dataSocket->disconnectFromServer();
        return;
    }
    if (_dataSocket) {
        _dataSocket->abort();
    }
    emit finished(this);
}

void HydrationJob::finalize(VfsCfApi *vfs)
{
    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(_relativePath, &record)) {
        qCWarning(lcHydration) << "could not get file from local DB" << _relativePath;
        return;
    }
    if (!record.isValid()) {
        qCWarning(lcHydration) << "Couldn't find record to update after hydration" << _requestId << _relativePath;
        return;
    }
    const QString localPath = _localRootPath + _relativePath;
    if (_cancelled) {
        QFile::remove(localPath);
        vfs->createPlaceholder(*SyncFileItem::fromSyncJournalFileRecord(record));
        return;
    }
    record._type = _status == Success ? VorelEnums::ItemTypeFile : VorelEnums::ItemTypeVirtualFile;
    record._fileSize = FileSystem::getSize(localPath);
    const auto result = _journal->setFileRecord(record);
    if (!result) {
        qCWarning(lcHydration) << "Error when setting the file record to the database" << record.path()
                               << result.error();
    }
}

} // namespace TDC
