/*
 * Answers shell extensions over a local socket: a request names a file and gets back a thumbnail
 * or a list of state numbers. readRequest() collects the one request of a connection, and
 * processRequest() finds the sync folder and passes it on by kind. Thumbnails are fetched from the
 * server. States come from the sync journal; when the stored state is too old, a listing of the
 * item's directory refreshes it and directoryListingIterationFinished releases the waiting
 * request. Nothing blocks meanwhile, and a request ends in sendReply(), which also closes the
 * connection.
 */
#include "shellextensionsserver.h"

#include "account.h"
#include "accountstate.h"
#include "davnamespaces.h"
#include "folder.h"
#include "folderman.h"
#include "httplogger.h"
#include "networkjobs.h"
#include "platform/localserverpath.h"
#include "remotepermissions.h"
#include "shellextensionutils.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>

namespace TDC {

Q_LOGGING_CATEGORY(lcShellExtensionsServer, "cirrane.gui.shellextensions.server", QtInfoMsg)

namespace Protocol = VfsShellExtensions::Protocol;

namespace {
    // Writes the reply without waiting and closes the connection once it is out.
    void sendReply(QLocalSocket *socket, const QVariantMap &message = {})
    {
        // Replies can come from network callbacks long after the request, when the client has left
        // and the guarded pointer is null. An empty message is the answer when there is no result.
        if (!socket || socket->state() != QLocalSocket::ConnectedState) {
            return;
        }
        socket->write(Protocol::makeMessage(message));
        socket->disconnectFromServer();
    }

    QVariantMap customStateReply(const SyncJournalFileRecord &record)
    {
        // The list holds 0 for a locked file and 1 for a shared one: both give [0, 1]. A file that
        // is neither gets an empty list under the usual keys, which differs from the empty message
        // sent on failure.
        QVariantList states;
        if (record._lockstate._locked) {
            states.append(0);
        }
        if (record._isShared) {
            states.append(1);
        }
        return {{Protocol::CustomStateDataKey, QVariantMap{{Protocol::CustomStateStatesKey, states}}}};
    }

    Folder *folderForRequestPath(const QString &path)
    {
        // The first folder in map order whose local path starts the requested one is taken.
        // Callers cut the relative path at folder->path().size(), so that path has to end in a
        // slash.
        for (auto *folder : FolderMan::instance()->map()) {
            if (path.startsWith(folder->path())) {
                return folder;
            }
        }
        return nullptr;
    }

    // True only when the lookup succeeded and the record is valid, so callers may use its fields
    // without further tests.
    bool readRecord(Folder *folder, const QString &relativePath, SyncJournalFileRecord *record)
    {
        return folder->journalDb()->getFileRecord(relativePath, record) && record->isValid();
    }

    // The request's file path with "/" separators, ".." resolved so that it cannot climb out
    // of the folder it names.
    QString requestFilePath(const QVariantMap &request)
    {
        // For example, "C:\Sync\..\other\a.txt" becomes "C:/other/a.txt", which no longer starts
        // with "C:/Sync/" when the folder is looked up. An empty path stays empty, and the callers
        // answer it with an empty reply.
        const QString path = request.value(Protocol::FilePathKey).toString().replace(u'\\', u'/');
        return path.isEmpty() ? path : QDir::cleanPath(path);
    }
} // namespace

ShellExtensionsServer::ShellExtensionsServer(QObject *parent)
    : QObject(parent)
    , _serverPath(Platform::userLocalServerPath(Protocol::defaultServerName()))
{
    connect(&_localServer, &QLocalServer::newConnection, this, &ShellExtensionsServer::slotNewConnection);
    if (_serverPath.isEmpty()) {
        qCWarning(lcShellExtensionsServer) << "No private runtime folder for the shell extensions server";
        return;
    }
    // A socket file left over from a run that ended abruptly would make listen() fail.
    QLocalServer::removeServer(_serverPath);
    // Has to be set before listen(), which creates the socket with these access rights.
    _localServer.setSocketOptions(QLocalServer::UserAccessOption);
    if (!_localServer.listen(_serverPath)) {
        qCWarning(lcShellExtensionsServer) << "Listen failed:" << _localServer.errorString();
    }
}

ShellExtensionsServer::~ShellExtensionsServer()
{
    // The connections go with the local server, after the members their handlers use.
    for (auto *socket : _localServer.findChildren<QLocalSocket *>()) {
        // This also removes the disconnected handler with its deleteLater(); the sockets are
        // children of the local server and are deleted along with it.
        socket->disconnect(this);
    }
    for (const auto &connection : std::as_const(_pendingCustomStateConnections)) {
        disconnect(connection);
    }
    _pendingCustomStateConnections.clear();
    if (_localServer.isListening()) {
        _localServer.close();
    }
}

void ShellExtensionsServer::slotNewConnection()
{
    // More than one client can be waiting by the time the signal is handled, so the queue is
    // emptied.
    while (auto *socket = _localServer.nextPendingConnection()) {
        // A client that goes away leaves no pending request behind: its descriptor is free for
        // the next connection from now on.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, descriptor = socket->socketDescriptor()] {
            // The descriptor was noted on connection because a closed socket no longer reports it.
            // For a client without a waiting request take() gives an empty connection, and
            // disconnecting that does nothing.
            disconnect(_pendingCustomStateConnections.take(descriptor));
            socket->close();
            socket->deleteLater();
        });
        // Checked once the disconnected handler is in place, so that a refused socket is deleted
        // by it too, and before anything is read from the client.
        if (!Platform::peerIsSameUser(socket->socketDescriptor())) {
            qCWarning(lcShellExtensionsServer) << "Refusing a connection of another user";
            socket->disconnectFromServer();
            continue;
        }
        // The request is collected without blocking until it forms one JSON document, the
        // client stops sending, or the time is up.
        auto *timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [this, socket] {
            qCWarning(lcShellExtensionsServer) << "No complete request within" << _requestTimeoutMs << "ms";
            // An empty map holds no request key, so the client gets an empty reply.
            processRequest(socket, {});
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QLocalSocket::readChannelFinished, this, [this, socket] {
            // The client has closed its sending side, so nothing more will come. A document cut
            // short parses to an empty map and is answered with an empty reply.
            processRequest(socket, QJsonDocument::fromJson(socket->readAll()).toVariant().toMap());
        });
        timer->start(_requestTimeoutMs);
        // Bytes that came in before readyRead was connected may raise no further signal, so they
        // are read now. The timer has to be started first: a request that is already complete
        // makes processRequest() delete it.
        readRequest(socket);
    }
}

void ShellExtensionsServer::readRequest(QLocalSocket *socket)
{
    // peek() leaves the bytes in the buffer, so an incomplete document is parsed again from its
    // start when more arrives.
    const QByteArray received = socket->peek(socket->bytesAvailable());
    if (received.isEmpty()) {
        return;
    }
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(received, &error);
    // A parse error at the very end means the rest of the document is still on its way.
    if (error.error != QJsonParseError::NoError && error.offset >= received.size()) {
        return;
    }
    // Reached with a whole document or with text that more bytes cannot mend; the latter gives an
    // empty map and so an empty reply.
    socket->readAll();
    processRequest(socket, document.toVariant().toMap());
}

void ShellExtensionsServer::processRequest(QLocalSocket *socket, const QVariantMap &message)
{
    // One request per connection: whatever comes after it is not read.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    disconnect(socket, &QLocalSocket::readChannelFinished, this, nullptr);
    // Without this the timeout would send an empty reply to a request that is still waiting for
    // the server.
    qDeleteAll(socket->findChildren<QTimer *>());

    if (!Protocol::validateProtocolVersion(message)) {
        return sendReply(socket);
    }
    if (message.contains(Protocol::ThumbnailProviderRequestKey)) {
        const auto request = message.value(Protocol::ThumbnailProviderRequestKey).toMap();
        const QString path = requestFilePath(request);
        const auto size = request.value(Protocol::ThumbnailProviderRequestFileSizeKey).toMap();
        auto *folder = path.isEmpty() || size.isEmpty() ? nullptr : folderForRequestPath(path);
        if (!folder) {
            return sendReply(socket);
        }
        return processThumbnailRequest(
            socket, {path, QSize(size.value(QStringLiteral("width")).toInt(), size.value(QStringLiteral("height")).toInt()), folder->alias()});
    }
    if (message.contains(Protocol::CustomStateProviderRequestKey)) {
        const QString path = requestFilePath(message.value(Protocol::CustomStateProviderRequestKey).toMap());
        auto *folder = path.isEmpty() ? nullptr : folderForRequestPath(path);
        if (!folder) {
            return sendReply(socket);
        }
        // The folder goes along as its alias. After a listing, updateShareState() and
        // answerPendingCustomState() look it up again, so a folder removed in the meantime is
        // found missing instead of being used through a stale pointer.
        return processCustomStateRequest(socket, {path, folder->alias()});
    }
    qCWarning(lcShellExtensionsServer) << "Invalid message received from shell extension: " << message;
    sendReply(socket);
}

void ShellExtensionsServer::processThumbnailRequest(QLocalSocket *socket, const ThumbnailRequestInfo &info)
{
    auto *folder = info.folderAlias.isEmpty() ? nullptr : FolderMan::instance()->folder(info.folderAlias);
    // A width or height that is missing or not a number was read as 0 and is turned away here.
    if (info.path.isEmpty() || info.size.width() <= 0 || info.size.height() <= 0 || !folder) {
        return sendReply(socket);
    }
    // Symbolic links are resolved and the result is tested against the folder once more, because a
    // link inside the folder can point outside it. A file that does not exist gives an empty path.
    const QString canonical = QFileInfo(info.path).canonicalFilePath();
    SyncJournalFileRecord record;
    if (canonical.isEmpty() || !canonical.startsWith(folder->path())
        || !readRecord(folder, canonical.mid(folder->path().size()), &record)) {
        return sendReply(socket);
    }
    const auto account = folder->accountState()->account();
    const QUrlQuery query({{QStringLiteral("fileId"), QString::fromUtf8(record._fileId)},
                           {QStringLiteral("x"), QString::number(info.size.width())},
                           {QStringLiteral("y"), QString::number(info.size.height())},
                           {QStringLiteral("a"), QStringLiteral("true")}});
    const QUrl url = Utility::concatUrlPath(account->url(), QStringLiteral("/index.php/core/preview"), query);
    auto *job = new SimpleNetworkJob(account, this);
    // The guarded pointer becomes null if the socket is deleted before the server answers;
    // sendReply() then does nothing.
    connect(job, &SimpleNetworkJob::finishedSignal, this, [socket = QPointer<QLocalSocket>(socket)](QNetworkReply *reply) {
        // The content type decides, so an error answered as a page or JSON text is not passed on
        // as a thumbnail. The image bytes travel as base64 text.
        if (!reply->header(QNetworkRequest::ContentTypeHeader).toString().startsWith(QLatin1String("image/"))) {
            return sendReply(socket);
        }
        sendReply(socket, {{Protocol::ThumbnailProviderResponseKey, QString::fromLatin1(reply->readAll().toBase64())}});
    });
    job->startRequest("GET", url);
}

void ShellExtensionsServer::processCustomStateRequest(QLocalSocket *socket, const CustomStateRequestInfo &info)
{
    auto *folder = info.folderAlias.isEmpty() ? nullptr : FolderMan::instance()->folder(info.folderAlias);
    if (info.path.isEmpty() || !folder) {
        return sendReply(socket);
    }
    const QString relativePath = info.path.mid(folder->path().size());
    SyncJournalFileRecord record;
    if (!readRecord(folder, relativePath, &record)) {
        qCWarning(lcShellExtensionsServer) << "Record not found in SyncJournal for: " << relativePath;
        return sendReply(socket);
    }
    // updateShareState() stamps each record it updates, so one listing also serves later requests
    // for other files of the same directory until the stamps grow too old.
    if (QDateTime::currentMSecsSinceEpoch() - record._lastShareStateFetchedTimestamp < ShareStateValidityMs) {
        qCInfo(lcShellExtensionsServer) << record.path() << " record._lastShareStateFetchedTimestamp has less than "
                                        << ShareStateValidityMs
                                        << " ms difference with QDateTime::currentMSecsSinceEpoch(). Returning data from SyncJournal.";
        return sendReply(socket, customStateReply(record));
    }
    // The directory is the server path without its last part: the remote path "/Docs" and the file
    // "a/b.txt" give "Docs/a". An item directly under the server's root has a single part and
    // gives "/". Skipping empty parts absorbs doubled slashes from the joining.
    const auto parts = QString(folder->remotePath() + u'/' + relativePath).split(u'/', Qt::SkipEmptyParts);
    const QString directory = parts.size() < 2 ? QStringLiteral("/") : parts.mid(0, parts.size() - 1).join(u'/');
    // A directory is not listed twice at the same time. This request does not wait for the running
    // listing but gets what the journal holds now, even if that is past its validity.
    if (_runningListings.contains(directory)) {
        qCInfo(lcShellExtensionsServer) << "LsColJob is already running for path: " << directory;
        return sendReply(socket, customStateReply(record));
    }
    const qintptr descriptor = socket->socketDescriptor();
    // Connected before the listing starts, so that its end cannot be missed. The connection is
    // kept under the descriptor so that either the answer or the client's departure can remove it.
    _pendingCustomStateConnections.insert(
        descriptor,
        connect(this, &ShellExtensionsServer::directoryListingIterationFinished, this,
                [this, socket = QPointer<QLocalSocket>(socket), descriptor, alias = info.folderAlias,
                 relativePath](const QString &finishedAlias) {
                    answerPendingCustomState(socket, descriptor, alias, relativePath, finishedAlias);
                }));
    startShareStateListing(info.folderAlias, directory);
}

void ShellExtensionsServer::startShareStateListing(const QString &folderAlias, const QString &directory)
{
    auto *folder = FolderMan::instance()->folder(folderAlias);
    auto *job = new LsColJob(folder->accountState()->account(), QDir::cleanPath(u'/' + directory));
    const QByteArray td = QByteArray(davNamespaceTd) + ':';
    // These are the properties updateShareState() works with; is-mount-root is used when the
    // permission string is interpreted.
    job->setProperties({td + "share-types", td + "permissions", QByteArray(davNamespaceCr) + ":is-mount-root"});
    connect(job, &LsColJob::directoryListingIterated, this,
            [this, folderAlias, directory](const QString &name, const QMap<QString, QString> &properties) {
                updateShareState(folderAlias, directory, name, properties);
            });
    connect(job, &LsColJob::finishedWithError, this, [this, folderAlias, directory](QNetworkReply *reply) {
        // Removed before the signal, so that a request made in response to it can list the
        // directory again. The signal is sent after an error as well, since the waiting requests
        // would otherwise get no answer; they are served from the journal as it stands.
        _runningListings.removeOne(directory);
        qCWarning(lcShellExtensionsServer)
            << "LSCOL job error" << HttpLogger::redactSecrets(reply->errorString())
            << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() << reply->error();
        emit directoryListingIterationFinished(folderAlias);
    });
    connect(job, &LsColJob::finishedWithoutError, this, [this, folderAlias, directory] {
        _runningListings.removeOne(directory);
        emit directoryListingIterationFinished(folderAlias);
    });
    // Entered before start(), so that the finishing handlers find the entry to remove. One left
    // behind would make the directory count as being listed from then on.
    _runningListings.append(directory);
    job->start();
}

// Called for each item a listing reports; turns its server path into a journal path and stores the
// share state in the record found there.
void ShellExtensionsServer::updateShareState(const QString &folderAlias, const QString &directory, const QString &name,
                                             const QMap<QString, QString> &properties)
{
    auto *folder = FolderMan::instance()->folder(folderAlias);
    if (!folder) {
        qCWarning(lcShellExtensionsServer) << "No folder found for folderAlias: " << folderAlias;
        return;
    }
    QString serverPath = name;
    // The DAV root in front of the name is cut off, then a leading slash if one is left, which
    // gives the form of directory, such as "Docs/a/b.txt". A lone "/" is kept because it equals
    // the directory of a root listing.
    serverPath.remove(0, serverPath.startsWith(folder->accountState()->account()->davPathRoot())
                             ? folder->accountState()->account()->davPathRoot().size()
                             : 0);
    if (serverPath.size() > 1 && serverPath.startsWith(u'/')) {
        serverPath.remove(0, 1);
    }
    // A listing reports the directory itself along with its content; that entry is passed over.
    if (serverPath.isEmpty() || serverPath == directory) {
        return;
    }
    QString relativePath = serverPath;
    // Journal paths are relative to the sync folder: the remote path "/Docs" gives the prefix
    // "Docs/", and "Docs/a/b.txt" becomes "a/b.txt". For the remote path "/" nothing is left of
    // remoteFolder and the path stays whole.
    const QString remoteFolder = folder->remotePath().mid(folder->remotePath().startsWith(u'/') ? 1 : 0);
    if (!remoteFolder.isEmpty() && remoteFolder != QLatin1String("/")) {
        const QString prefix = Utility::trailingSlashPath(remoteFolder);
        if (relativePath.startsWith(prefix)) {
            relativePath.remove(0, prefix.size());
        }
    }
    SyncJournalFileRecord record;
    // Items on the server that the journal does not know are skipped; no record is created for
    // them.
    if (!readRecord(folder, relativePath, &record)) {
        return;
    }
    const auto permissions = properties.value(QStringLiteral("permissions"));
    const bool sharedPermission = properties.contains(QStringLiteral("permissions"))
        && RemotePermissions::fromServerString(permissions, RemotePermissions::UseMountRootProperty, properties)
              .hasPermission(RemotePermissions::PermShared);
    // Either sign marks the item as shared: a non-empty share-types or the shared permission. Only
    // share-types sets _sharedByMe.
    record._sharedByMe = !properties.value(QStringLiteral("share-types")).isEmpty();
    record._isShared = sharedPermission || record._sharedByMe;
    record._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    if (!folder->journalDb()->setFileRecord(record)) {
        qCWarning(lcShellExtensionsServer) << "Could not set file record for path: " << record.path();
        emit directoryListingIterationFinished(folderAlias);
    }
}

void ShellExtensionsServer::answerPendingCustomState(QPointer<QLocalSocket> socket, qintptr descriptor,
                                                     const QString &folderAlias, const QString &relativePath,
                                                     const QString &finishedAlias)
{
    // A listing of another folder says nothing about this request's file.
    if (finishedAlias != folderAlias) {
        return;
    }
    // Removed before the reply, so that the end of a later listing in this folder does not answer
    // the request a second time.
    disconnect(_pendingCustomStateConnections.take(descriptor));
    auto *folder = FolderMan::instance()->folder(finishedAlias);
    SyncJournalFileRecord record;
    // The record is read again because the listing may have rewritten it since the request came
    // in. After a failed listing it still holds the earlier state, which is then the answer.
    if (folder && readRecord(folder, relativePath, &record)) {
        qCInfo(lcShellExtensionsServer) << "Sending reply from LsColJob for socket: " << descriptor
                                        << " and record: " << record.path();
        return sendReply(socket, customStateReply(record));
    }
    qCWarning(lcShellExtensionsServer) << "Record not found in SyncJournal for: " << relativePath;
    sendReply(socket);
}

} // namespace TDC
