/*
 * Answers a file manager's requests about synchronized files over a local socket and pushes state
 * changes to it, one text line per message. A line arrives in readLines(), is split by
 * processLine() and is matched by name to a command_ method through the meta-object, so a new
 * command needs a method of that name with the expected signature. Commands that take a path turn
 * it into a FileData, whose null folder means the path is not synchronized. _listeners ties a
 * socket to its listener. Dialogs open nested event loops, in which clients and folders can
 * vanish, hence the guarded and shared pointers.
 */
#include "socketapi.h"

#include "account.h"
#include "accountstate.h"
#include "clientsideencryption.h"
#include "conflictdialog.h"
#include "conflictsolver.h"
#include "encryptfolderjob.h"
#include "filesystem.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "platform/localserverpath.h"
#include "networkjobs.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "utility.h"
#include "version.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMetaMethod>
#include <QMimeDatabase>
#include <QPointer>
#include <QUrlQuery>

namespace TDC {

Q_LOGGING_CATEGORY(lcSocketApi, "cirrane.gui.socketapi", QtInfoMsg)

namespace {
    const QString SocketName = QStringLiteral("varenta_solvane_kesh/socket");
    const QString VirtualFileSuffix = QStringLiteral(".VarentaSolvaneKesh_virtual");
    constexpr QChar RecordSeparator = QChar(0x1E);

    // Logs a broken assumption and goes on, so the code after a call must cope with the condition
    // being false.
    void softAssert(bool condition, const char *text)
    {
        if (!condition) {
            qCCritical(lcSocketApi) << "ASSERT: " << text;
        }
    }

    // Strips one slash but keeps the file system root: "/s/" becomes "/s", while "/" stays as it
    // is.
    QString withoutTrailingSlash(const QString &path)
    {
        return path.endsWith(u'/') && path.size() > 1 ? path.chopped(1) : path;
    }

    QString nativeAbsolute(const QString &path)
    {
        return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    }

    // Works on the text alone: "/s/a.txt" gives "/s", "/s" gives an empty string, and a path
    // without a slash comes back unchanged.
    QString parentDirectory(const QString &path)
    {
        const auto slash = path.lastIndexOf(u'/');
        return slash < 0 ? path : path.left(slash);
    }

    // A name on disk is the bytes it was written with, composed or decomposed: a path that
    // exists as sent is taken as sent, and one that does not is taken in composed form when
    // that form exists (a client that decomposes the names it shows).
    QString onDiskPath(const QString &path)
    {
        if (FileSystem::fileExists(path)) {
            return path;
        }
        const QString composed = path.normalized(QString::NormalizationForm_C);
        return composed != path && FileSystem::fileExists(composed) ? composed : path;
    }

    // A request's argument: one path or several, split by the record separator.
    QString onDiskPaths(const QString &argument)
    {
        auto paths = argument.split(RecordSeparator);
        for (auto &path : paths) {
            path = onDiskPath(path);
        }
        return paths.join(RecordSeparator);
    }

    QString registerPathMessage(const Folder *folder)
    {
        return QStringLiteral("REGISTER_PATH:") + nativeAbsolute(withoutTrailingSlash(folder->path()));
    }

    // The nearest existing entry at or above path, links resolved; empty when none exists.
    QString canonicalExistingPath(QString path)
    {
        // Climbs one component per round. With only /s on disk, /s/new/x.txt is tried first, then
        // /s/new, then /s, whose resolved form is returned. This lets a path that is yet to be
        // created, such as a move target, be checked through its parent.
        while (!path.isEmpty()) {
            const QString canonical = QFileInfo(path).canonicalFilePath();
            if (!canonical.isEmpty()) {
                return canonical;
            }
            const auto slash = path.lastIndexOf(u'/');
            // A slash at index 0 means the next parent would be the file system root, which does
            // not count as a match.
            if (slash <= 0) {
                return {};
            }
            path = path.left(slash);
        }
        return {};
    }

    // Whether localPath stays inside folder once links are followed: a path that leaves it
    // through a link is no path of the folder.
    bool staysInside(const Folder *folder, const QString &localPath)
    {
        const QString canonical = canonicalExistingPath(localPath);
        const QString root = folder->path();
        // The added slash lets the root folder itself match a root that ends in a slash, and keeps
        // /data/sync-old from passing for /data/sync/.
        return !canonical.isEmpty() && QString(canonical + u'/').startsWith(root);
    }

    // Finds the server-side editor for a file's type, or null when the account is offline or no
    // editor takes the type. Editors registered for the type come first, those that merely list it
    // as optional second.
    DirectEditor *directEditorFor(const SocketApi::FileData &fileData, const SyncJournalFileRecord &record)
    {
        const auto accountState = fileData.folder->accountState();
        if (!accountState || !accountState->isConnected()) {
            return nullptr;
        }
        QMimeDatabase database;
        // A virtual file has no local contents to look at, so its type is taken from the name
        // alone; other files may be examined by content too.
        const QMimeType type = record.isVirtualFile()
            ? database.mimeTypeForFile(fileData.localPath, QMimeDatabase::MatchExtension)
            : database.mimeTypeForFile(fileData.localPath);
        auto capabilities = accountState->account()->capabilities();
        if (auto *editor = capabilities.getDirectEditorForMimetype(type)) {
            return editor;
        }
        return capabilities.getDirectEditorForOptionalMimetype(type);
    }

    // The third field is "d" for a disabled item and empty for an enabled one:
    // MENU_ITEM:SHARE:d:Share options against MENU_ITEM:SHARE::Share options. The three values go
    // in by one arg() call, so a "%1" inside a caption is left as it is.
    QString menuItem(const QString &command, bool enabled, const QString &caption)
    {
        return QStringLiteral("MENU_ITEM:%1:%2:%3").arg(command, enabled ? QString() : QStringLiteral("d"), caption);
    }

    // Folds two states into the strongest statement true of both. AlwaysLocal with AllHydrated
    // gives AllHydrated, since both are present but one is not pinned; AllDehydrated with
    // OnlineOnly gives AllDehydrated. Other unequal pairs are Mixed, and Mixed stays Mixed
    // whatever is added, so the order of the files does not matter.
    VfsItemAvailability combinedAvailability(VfsItemAvailability lhs, VfsItemAvailability rhs)
    {
        if (lhs == rhs) {
            return lhs;
        }
        // Sorting the pair halves the cases but relies on the enum's order: AlwaysLocal must come
        // before AllHydrated, and AllDehydrated before OnlineOnly. With another order these pairs
        // would fall through to Mixed.
        const auto [low, high] = std::minmax(lhs, rhs);
        if (low == VfsItemAvailability::AlwaysLocal && high == VfsItemAvailability::AllHydrated) {
            return VfsItemAvailability::AllHydrated;
        }
        if (low == VfsItemAvailability::AllDehydrated && high == VfsItemAvailability::OnlineOnly) {
            return VfsItemAvailability::AllDehydrated;
        }
        return VfsItemAvailability::Mixed;
    }

    bool isEmptyDirectory(const QString &path)
    {
        return QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot);
    }
} // namespace

SocketApi::SocketApi(QObject *parent)
    : QObject(parent)
{
    // processAsyncLine() queues its call, and a queued call stores its arguments as meta types, so
    // the job pointer type has to be known before the first such command arrives.
    qRegisterMetaType<SocketListener *>("SocketListener*");
    qRegisterMetaType<QSharedPointer<SocketApiJob>>("QSharedPointer<SocketApiJob>");
    listen();
    // The folder manager, which creates this object before it is set up itself, connects its
    // folder state changes to slotUpdateFolderView.
    connect(&_localServer, &QLocalServer::newConnection, this, &SocketApi::slotNewConnection);
}

// Sets up the socket or leaves the server idle: a failure is logged, not thrown or returned, and
// the rest of the program runs on without file manager support.
void SocketApi::listen()
{
    _serverPath = Platform::userLocalServerPath(SocketName);
    if (_serverPath.isEmpty()) {
        qCWarning(lcSocketApi) << "Listen failed: no private runtime folder for" << SocketName;
        return;
    }
    // Only a stale socket at our own private path is ever removed.
    QLocalServer::removeServer(_serverPath);
    // The socket file is created inside this folder, so the folder has to exist before listen() is
    // called.
    const QString directory = QFileInfo(_serverPath).path();
    if (!QFileInfo::exists(directory)) {
        const bool created = Platform::makeOwnerOnlyFolder(directory);
        qCDebug(lcSocketApi) << "creating" << directory << created;
    }
    // The access option is applied while listen() creates the socket, so setting it afterwards
    // would have no effect on this one.
    _localServer.setSocketOptions(QLocalServer::UserAccessOption);
    const bool listening = _localServer.listen(_serverPath);
    qCDebug(lcSocketApi) << "Full server name:" << _localServer.fullServerName();
    if (!listening) {
        qCWarning(lcSocketApi) << "Listen failed:" << _localServer.errorString();
        return;
    }
    qCInfo(lcSocketApi) << "Listen started.";
    if (!QFileInfo::exists(_localServer.fullServerName())) {
        qCWarning(lcSocketApi) << "Socket file doesn't exist despite listen() success! Server is listening:"
                               << _localServer.isListening() << "Full name:" << _localServer.fullServerName();
    }
}

SocketApi::~SocketApi()
{
    qCDebug(lcSocketApi) << "dtor";
    // Closing ends the accepting of clients. Sockets already handed out remain children of
    // _localServer, which is a member and so outlives this body.
    _localServer.close();
    softAssert(_listeners.isEmpty() || !_listeners.cbegin().value()->socket
                   || _listeners.cbegin().value()->socket->parent() == &_localServer,
               "_listeners.isEmpty() || _listeners.first()->socket->parent() == &_localServer");
    _listeners.clear();
}

void SocketApi::slotNewConnection()
{
    auto *socket = _localServer.nextPendingConnection();
    if (!socket) {
        return;
    }
    // Checked before the socket is connected to a slot or entered in _listeners, so a refused peer
    // receives no folder path and none of its lines is read.
    if (!Platform::peerIsSameUser(socket->socketDescriptor())) {
        qCWarning(lcSocketApi) << "Refusing a connection of another user";
        socket->abort();
        socket->deleteLater();
        return;
    }
    qCDebug(lcSocketApi) << "New connection" << socket;
    connect(socket, &QLocalSocket::readyRead, this, &SocketApi::slotReadSocket);
    connect(socket, &QLocalSocket::disconnected, this, &SocketApi::onLostConnection);
    connect(socket, &QObject::destroyed, this, &SocketApi::slotSocketDestroyed);
    // Lines a client wrote before it was taken over stay buffered and are served below.
    softAssert(socket->bytesAvailable() == 0, "socket->bytesAvailable() == 0");

    auto listener = QSharedPointer<SocketListener>::create(socket);
    // Has to precede readLines() below, which looks the listener up here and returns at once when
    // it finds none.
    _listeners.insert(socket, listener);
    // A new client learns at once which folders it should ask about. Folders that turn up later
    // are announced by slotRegisterPath().
    for (auto *folder : FolderMan::instance()->map()) {
        if (folder->canSync()) {
            const QString message = registerPathMessage(folder);
            qCDebug(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message << "to" << socket;
            listener->sendMessage(message);
        }
    }
    // Called by hand because readyRead may have fired before it was connected above; lines already
    // buffered would otherwise wait until the client sent more.
    readLines(socket);
}

void SocketApi::onLostConnection()
{
    auto *socket = qobject_cast<QLocalSocket *>(sender());
    qCInfo(lcSocketApi) << "Lost connection " << socket;
    _listeners.remove(socket);
    // Lost inside a command's nested event loop, while the socket still emits the readyRead that
    // started the command: it goes once that reading ends, not under the emission's feet.
    if (!_socketsInRead.contains(socket)) {
        socket->deleteLater();
    }
}

// When destroyed is emitted the object is no longer a QLocalSocket, so the pointer serves as a key
// and must not be used for more. After onLostConnection() the entry is already gone and the
// removal does nothing.
void SocketApi::slotSocketDestroyed(QObject *object)
{
    _listeners.remove(object);
}

void SocketApi::slotReadSocket()
{
    readLines(qobject_cast<QLocalSocket *>(sender()));
}

// Serves the complete lines in the buffer one after another; half a line stays there until its
// rest arrives. The listener is held by a shared pointer for the whole run, so it survives its
// removal from _listeners during a command.
void SocketApi::readLines(QLocalSocket *socket)
{
    const auto listener = _listeners.value(socket);
    if (!listener) {
        return;
    }
    // A command may open a dialog or wait for the server: the client can go away meanwhile and
    // its socket be deleted inside that nested event loop, which ends the reading.
    const QPointer<QLocalSocket> guard(socket);
    // Counts the nested runs for one socket. If a command's event loop leads back here, the count
    // goes from 1 to 2; the inner run ends at 1 and leaves the cleaning up to the outer one, which
    // ends at 0.
    ++_socketsInRead[socket];
    // The guard is tested first since the socket may have been deleted by the previous command;
    // the lookup catches a client that is lost but whose socket still exists.
    while (guard && _listeners.contains(socket) && socket->canReadLine()) {
        const QString line = QString::fromUtf8(socket->readLine().trimmed());
        qCDebug(lcSocketApi) << "Received SocketAPI message <--" << line << "from" << socket;
        processLine(line, listener);
    }
    if (--_socketsInRead[socket] > 0) {
        return;
    }
    _socketsInRead.remove(socket);
    // Makes up for the deletion that onLostConnection() held back while the socket was being read.
    if (guard && !_listeners.contains(socket)) {
        socket->deleteLater();
    }
}

// Cuts the line at its first colon, so later colons belong to the argument: "share:/s/a:b" calls
// command_SHARE with "/s/a:b". A line without a colon is a command with an empty argument, and the
// command's case does not matter.
void SocketApi::processLine(const QString &line, const QSharedPointer<SocketListener> &listener)
{
    const auto colon = line.indexOf(u':');
    const QString command = (colon < 0 ? line : line.left(colon)).toUpper();
    const QString argument = colon < 0 ? QString() : onDiskPaths(line.mid(colon + 1));
    const bool isAsync = command.startsWith(QLatin1String("ASYNC_"));
    // This has to equal Qt's normalized signature, in which "const QString &" is written as
    // QString. A command_ method with other parameter types, or one the meta-object does not list,
    // is reported as not found.
    const QByteArray signature = "command_" + command.toUtf8()
        + (isAsync ? QByteArrayLiteral("(QSharedPointer<SocketApiJob>)") : QByteArrayLiteral("(QString,SocketListener*)"));
    const int methodIndex = metaObject()->indexOfMethod(signature.constData());
    if (methodIndex < 0) {
        listener->sendErrorMessage(QStringLiteral("Function %1 not found").arg(QString::fromUtf8(signature)));
    }
    // An unknown asynchronous command goes on as well, despite the error just sent:
    // processAsyncLine() also rejects its job, so that the request itself gets a reply.
    if (isAsync) {
        processAsyncLine(command, argument, methodIndex, listener);
        return;
    }
    if (methodIndex < 0) {
        return;
    }
    softAssert(thread() == QThread::currentThread(), "thread() == QThread::currentThread()");
    // Captures the shared pointer and not the bare listener, because the method receives a plain
    // pointer that must stay valid for the length of the call, be it direct or queued.
    const auto call = [this, method = metaObject()->method(methodIndex), argument, listener] {
        method.invoke(this, Qt::DirectConnection, Q_ARG(QString, argument), Q_ARG(SocketListener *, listener.data()));
    };
    if (!command.startsWith(QLatin1String("ENCRYPT"))) {
        call();
        return;
    }
    // Encrypting runs on a later turn of the event loop, when the client may have gone: the
    // queued call keeps its listener alive until it has run.
    QMetaObject::invokeMethod(this, call, Qt::QueuedConnection);
}

// Expects an argument of the form 7|{"key":"value"}: the part before the bar goes to the job as it
// stands, the part after it is parsed as a JSON object. There must be exactly one bar in the
// argument.
void SocketApi::processAsyncLine(const QString &command, const QString &argument, int methodIndex,
                                 const QSharedPointer<SocketListener> &listener)
{
    const auto parts = argument.split(u'|');
    if (parts.size() != 2) {
        // The lines after this one are still served.
        listener->sendErrorMessage(QStringLiteral("argument count is wrong"));
        return;
    }
    // Text that is not a JSON object yields an empty object, so the command runs and has to deal
    // with missing keys itself.
    const auto arguments = QJsonDocument::fromJson(parts.at(1).toUtf8()).object();
    // The last reference may be dropped inside one of the job's own slots or signals; deleteLater
    // puts the deletion off until control is back in the event loop.
    const QSharedPointer<SocketApiJob> job(new SocketApiJob(parts.at(0), listener, arguments), &QObject::deleteLater);
    if (methodIndex >= 0) {
        // The queued call holds its own copy of the pointer, which keeps the job alive after this
        // method has returned.
        metaObject()->method(methodIndex).invoke(this, Qt::QueuedConnection, Q_ARG(QSharedPointer<SocketApiJob>, job));
        return;
    }
    qCWarning(lcSocketApi) << "The command is not supported by this version of the client:" << command
                           << "with argument:" << argument;
    job->reject(QStringLiteral("command not found"));
}

// Tells the connected clients about a folder once: the alias is remembered, and further calls do
// nothing until slotUnregisterPath() forgets it.
void SocketApi::slotRegisterPath(const QString &alias)
{
    if (_registeredAliases.contains(alias)) {
        return;
    }
    if (auto *folder = FolderMan::instance()->folder(alias)) {
        const QString message = registerPathMessage(folder);
        for (const auto &listener : std::as_const(_listeners)) {
            qCInfo(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message << "to"
                                << listener->socket.data();
            listener->sendMessage(message);
        }
    }
    _registeredAliases.insert(alias);
}

// Has to run while the folder manager still knows the alias, because the message needs the
// folder's path. Once the folder is gone, the alias is forgotten without word to the clients.
// Aliases that were not registered through slotRegisterPath() are ignored.
void SocketApi::slotUnregisterPath(const QString &alias)
{
    if (!_registeredAliases.contains(alias)) {
        return;
    }
    if (auto *folder = FolderMan::instance()->folder(alias)) {
        sendToAllListeners(composeMessage(QStringLiteral("UNREGISTER_PATH"), withoutTrailingSlash(folder->path())));
    }
    _registeredAliases.remove(alias);
}

// Pushes the root's state and asks clients to refresh, but only for the states listed; others,
// such as a run in progress, are logged and left out.
void SocketApi::slotUpdateFolderView(Folder *folder)
{
    if (_listeners.isEmpty() || !folder) {
        return;
    }
    switch (folder->syncResult().status()) {
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
    case SyncResult::Paused:
    case SyncResult::Problem:
    case SyncResult::Error:
    case SyncResult::SetupError: {
        const QString root = withoutTrailingSlash(folder->path());
        // An empty relative path stands for the root. This message reaches just the listeners that
        // watch the root's parent directory, whereas UPDATE_VIEW goes to all of them.
        broadcastStatusPushMessage(root, folder->syncEngine().syncFileStatusTracker().fileStatus(QString()));
        sendToAllListeners(composeMessage(QStringLiteral("UPDATE_VIEW"), root));
        break;
    }
    default:
        qCDebug(lcSocketApi) << "Not sending UPDATE_VIEW for" << folder->alias() << "because status() is"
                             << folder->syncResult().status();
    }
}

// Sends a state change to the clients that showed interest in the item's directory.
// retrieveStatus() registers that interest: a client that asked about /s/a/x.txt is told about
// /s/a/y.txt too, as both hash to /s/a.
void SocketApi::broadcastStatusPushMessage(const QString &systemPath, SyncFileStatus fileStatus)
{
    // A run changes the state of every file it touches: without a file manager listening
    // there is nobody to tell.
    if (_listeners.isEmpty()) {
        return;
    }
    const QString message = composeMessage(QStringLiteral("STATUS"), systemPath, fileStatus.toSocketAPIString());
    // Must be computed the same way as in retrieveStatus(), from a path without a trailing slash,
    // or the hashes differ and the pushes stop without an error.
    const auto directoryHash = WatchedDirectoriesFilter::hashDirectory(parentDirectory(systemPath));
    for (const auto &listener : std::as_const(_listeners)) {
        if (listener->isMonitoredDirectory(directoryHash)) {
            listener->sendMessage(message);
        }
    }
}

void SocketApi::sendToAllListeners(const QString &message, bool waitForWritten) const
{
    for (const auto &listener : _listeners) {
        listener->sendMessage(message, waitForWritten);
    }
}

// Joins verb, status and path in this order and leaves out an empty part with its colon: "STATUS",
// "/s/a.txt" and "OK" give STATUS:OK:/s/a.txt, while UPDATE_VIEW without a status gives
// UPDATE_VIEW:/s.
QString SocketApi::composeMessage(const QString &verb, const QString &path, const QString &status)
{
    QString message = verb;
    if (!status.isEmpty()) {
        message += u':' + status;
    }
    if (!path.isEmpty()) {
        message += u':' + nativeAbsolute(path);
    }
    return message;
}

// Maps a local path to its sync folder and to its names there and on the server. With the root
// /home/u/Sync and the remote path /Docs, /home/u/Sync/a/b.txt becomes a/b.txt and /Docs/a/b.txt.
// If no folder claims the path, or a link leads out of it, folder stays null and just localPath is
// filled, which callers must check before they use the rest.
SocketApi::FileData SocketApi::FileData::fromLocalFile(const QString &localFile)
{
    FileData data;
    data.localPath = withoutTrailingSlash(QDir::cleanPath(localFile));
    auto *folder = FolderMan::instance()->folderForPath(data.localPath);
    if (!folder) {
        return data;
    }
    if (!staysInside(folder, data.localPath)) {
        qCWarning(lcSocketApi) << "Path leaves its sync folder through a link:" << data.localPath;
        return data;
    }
    const QString root = folder->cleanPath();
    data.folder = folder;
    // The extra 1 skips the slash after the root. The root itself has nothing behind it and gets
    // an empty relative path.
    data.folderRelativePath = data.localPath.size() > root.size() ? data.localPath.mid(root.size() + 1) : QString();
    data.serverRelativePath = QDir::cleanPath(folder->remotePath() + u'/' + data.folderRelativePath);
    // Just the server path loses the suffix, as the placeholder's ending is a local matter;
    // folderRelativePath keeps it and is what the journal is asked for.
    if (data.serverRelativePath.endsWith(VirtualFileSuffix)) {
        data.serverRelativePath.chop(VirtualFileSuffix.size());
    }
    return data;
}

// Gives a default record both when there is no folder and when the lookup fails, so callers test
// the record itself and do not learn which of the two happened.
SyncJournalFileRecord SocketApi::FileData::journalRecord() const
{
    SyncJournalFileRecord record;
    if (!folder) {
        return record;
    }
    if (!folder->journalDb()->getFileRecord(folderRelativePath, &record)) {
        qCWarning(lcSocketApi) << "Failed to get journal record for path" << localPath;
        return {};
    }
    return record;
}

// For the root of a sync folder this looks at a directory above it, so the result may have no
// folder even though this object has one.
SocketApi::FileData SocketApi::FileData::parentDirectoryData() const
{
    return fromLocalFile(parentDirectory(localPath));
}

SyncFileStatus SocketApi::FileData::syncFileStatus() const
{
    return folder ? folder->syncEngine().syncFileStatusTracker().fileStatus(folderRelativePath)
                  : SyncFileStatus();
}

// Replies with the state of one path and subscribes the client to its directory, so later changes
// there arrive through broadcastStatusPushMessage(). A path outside the sync folders gets NOP and
// no subscription.
void SocketApi::retrieveStatus(const QString &argument, SocketListener *listener)
{
    const auto fileData = FileData::fromLocalFile(argument);
    QString word = QStringLiteral("NOP");
    if (fileData.folder) {
        listener->registerMonitoredDirectory(WatchedDirectoriesFilter::hashDirectory(parentDirectory(fileData.localPath)));
        word = fileData.syncFileStatus().toSocketAPIString();
    }
    // Carries the argument and not the cleaned localPath, so that the client can match the reply
    // to the path it asked about.
    listener->sendMessage(QStringLiteral("STATUS:") + word + u':' + QDir::toNativeSeparators(argument));
}

void SocketApi::command_RETRIEVE_FOLDER_STATUS(const QString &argument, SocketListener *listener)
{
    retrieveStatus(argument, listener);
}

void SocketApi::command_RETRIEVE_FILE_STATUS(const QString &argument, SocketListener *listener)
{
    retrieveStatus(argument, listener);
}

void SocketApi::command_VERSION(const QString &, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("VERSION:" TDC_VERSION_FULL ":1.1"));
}

void SocketApi::command_SHARE_MENU_TITLE(const QString &, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("SHARE_MENU_TITLE:") + Theme::instance()->appNameGUI());
}

void SocketApi::command_ACTIVITY(const QString &localFile, SocketListener *)
{
    // fromLocalFile() serves here for its cleaned path alone: the folder is not looked at, so the
    // signal also goes out for a path outside the sync folders.
    emit fileActivityCommandReceived(FileData::fromLocalFile(localFile).localPath);
}

void SocketApi::command_FILE_ACTIONS(const QString &localFile, SocketListener *)
{
    emit fileActionsCommandReceived(FileData::fromLocalFile(localFile).localPath);
}

// Sends exactly one SHARE reply, whose word tells the outcome, and emits the signal only after OK.
// The connection is tested before the journal, so an offline account reports NOTCONNECTED even for
// a file that was not uploaded yet.
void SocketApi::command_SHARE(const QString &localFile, SocketListener *listener)
{
    const auto fileData = FileData::fromLocalFile(localFile);
    const QString path = QDir::toNativeSeparators(localFile);
    const auto reply = [listener, &path](const char *word) {
        listener->sendMessage(QStringLiteral("SHARE:") + QLatin1String(word) + u':' + path);
    };
    if (!fileData.folder) {
        return reply("NOP");
    }
    if (!fileData.folder->accountState()->isConnected()) {
        return reply("NOTCONNECTED");
    }
    const auto record = fileData.journalRecord();
    if (!fileData.isOnServer(record)) {
        return reply("NOTSYNCED");
    }
    // Items within an encrypted folder carry a mangled name and are refused. The encrypted folder
    // at the top has none, so it passes this test.
    if (!record._e2eMangledName.isEmpty()) {
        return reply("NOP");
    }
    if (fileData.serverRelativePath == QLatin1String("/")) {
        return reply("CANNOTSHAREROOT");
    }
    // Goes out before the signal, so the client has its reply however long the connected slots
    // take.
    reply("OK");
    emit shareCommandReceived(fileData.localPath);
}

void SocketApi::command_LEAVESHARE(const QString &localFile, SocketListener *)
{
    const auto fileData = FileData::fromLocalFile(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApi) << "Ignoring LEAVESHARE request for path outside sync root:" << localFile;
        return;
    }
    FolderMan::instance()->leaveShare(fileData.localPath);
}

// Bundles the two checks that the link and edit commands share. A result guarantees a non-null
// folder and a file known to the server; an empty one means that one of the checks failed, and the
// client is not told.
std::optional<std::pair<SocketApi::FileData, SyncJournalFileRecord>> SocketApi::syncedFile(const QString &localFile)
{
    auto fileData = FileData::fromLocalFile(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApi) << "Unknown path" << localFile;
        return {};
    }
    auto record = fileData.journalRecord();
    if (!fileData.isOnServer(record)) {
        return {};
    }
    return std::make_pair(std::move(fileData), std::move(record));
}

// The three link commands differ just in what they do with the url, so each passes the member
// function to call with it.
void SocketApi::fetchPrivateLinkUrlHelper(const QString &localFile, void (SocketApi::*target)(const QString &))
{
    const auto file = syncedFile(localFile);
    if (!file) {
        return;
    }
    const auto &[fileData, record] = *file;
    fetchPrivateLinkUrl(fileData.folder->accountState()->account(), fileData.serverRelativePath, record.numericFileId(),
                        this, [this, target](const QString &url) { (this->*target)(url); });
}

void SocketApi::command_COPY_PRIVATE_LINK(const QString &localFile, SocketListener *)
{
    fetchPrivateLinkUrlHelper(localFile, &SocketApi::copyUrlToClipboard);
}

void SocketApi::command_EMAIL_PRIVATE_LINK(const QString &localFile, SocketListener *)
{
    fetchPrivateLinkUrlHelper(localFile, &SocketApi::emailPrivateLink);
}

void SocketApi::command_OPEN_PRIVATE_LINK(const QString &localFile, SocketListener *)
{
    fetchPrivateLinkUrlHelper(localFile, &SocketApi::openPrivateLink);
}

void SocketApi::copyUrlToClipboard(const QString &link)
{
    QGuiApplication::clipboard()->setText(link);
}

void SocketApi::emailPrivateLink(const QString &link)
{
    Utility::openEmailComposer(tr("I shared something with you"), link, nullptr);
}

void SocketApi::openPrivateLink(const QString &link)
{
    Utility::openBrowser(QUrl(link));
}

void SocketApi::command_EDIT(const QString &localFile, SocketListener *)
{
    const auto file = syncedFile(localFile);
    if (!file) {
        return;
    }
    const auto &[fileData, record] = *file;
    // Looked up again although the menu offered EDIT: the account may have gone offline since the
    // menu was shown, in which case this is null and nothing happens.
    auto *editor = directEditorFor(fileData, record);
    if (!editor) {
        return;
    }
    auto *job = new JsonApiJob(fileData.folder->accountState()->account(),
                               QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing/open"), this);
    job->setVerb(SimpleApiJob::Verb::Post);
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("path"), fileData.serverRelativePath);
    params.addQueryItem(QStringLiteral("editorId"), editor->id());
    job->addQueryParams(params);
    connect(job, &JsonApiJob::jsonReceived, this, [](const QJsonDocument &json) {
        // A missing key at any level of ocs, data, url turns into an empty string, so an error
        // reply opens no browser.
        const QString url = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject().value(QLatin1String("url")).toString();
        if (!url.isEmpty()) {
            Utility::openBrowser(QUrl(url));
        }
    });
    job->start();
}

void SocketApi::command_ENCRYPT(const QString &localFile, SocketListener *)
{
    processEncryptRequest(localFile);
}

// Checks, in this order, that the path is a directory, lies in a sync folder, has an account and
// has a journal record; a failure there is just logged. A missing encryption setup is different,
// as the user can mend it, and gets a message box.
void SocketApi::processEncryptRequest(const QString &localFile)
{
    if (!FileSystem::isDir(localFile)) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request for non-directory path:" << localFile;
        return;
    }
    const auto fileData = FileData::fromLocalFile(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request for path outside sync root:" << localFile;
        return;
    }
    const auto account = fileData.folder->accountState()->account();
    if (!account) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request without a valid account:" << localFile;
        return;
    }
    // The job needs the numeric file id from this record, so a directory that has not been
    // synchronized yet cannot be encrypted.
    const auto record = fileData.journalRecord();
    if (!record.isValid()) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request for path missing a valid journal record:" << localFile;
        return;
    }
    const QString relativePath = fileData.folderRelativePath;
    if (!account->e2e() || !account->e2e()->isInitialized()) {
        QMessageBox::critical(nullptr, tr("Failed to encrypt folder at \"%1\"").arg(relativePath),
                              tr("The account %1 does not have end-to-end encryption configured. "
                                 "Please configure this in your account settings to enable folder encryption.")
                                  .arg(account->prettyName()));
        return;
    }
    const QString path = record.path();
    // Takes off one slash at either end if present: "/a/b/" becomes "a/b", and "a/b" stays as it
    // is.
    const QString trimmed = path.mid(path.startsWith(u'/') ? 1 : 0).chopped(path.endsWith(u'/') ? 1 : 0);
    auto *job = new EncryptFolderJob(account, fileData.folder->journalDb(), trimmed, trimmed,
                                     fileData.folder->remotePath(), record.numericFileId(), nullptr, {}, this);
    job->setProperty("folder", QVariant::fromValue(fileData.folder));
    job->setProperty("path", record._path);
    connect(job, &EncryptFolderJob::finished, this, [job, relativePath](int status) {
        // The deletion waits for the event loop, so errorString() can still be read below in this
        // same call.
        job->deleteLater();
        if (status == EncryptFolderJob::Error) {
            QMessageBox::critical(nullptr, tr("Failed to encrypt folder"),
                                  tr("Could not encrypt the following folder: \"%1\".\n\nServer replied with error: %2")
                                      .arg(relativePath, job->errorString()));
            return;
        }
        QMessageBox::information(nullptr, tr("Folder encrypted successfully"),
                                 tr("The following folder was encrypted successfully: \"%1\"").arg(relativePath));
    });
    job->start();
}

// Applies a pin state to one or several files, which may lie in different sync folders; paths
// outside them are skipped and the others are still handled.
void SocketApi::setPinState(const QString &filesArg, PinState state)
{
    const auto files = filesArg.split(RecordSeparator);
    for (const auto &file : files) {
        const auto fileData = FileData::fromLocalFile(file);
        if (!fileData.folder) {
            continue;
        }
        if (!fileData.folder->vfs()->setPinState(fileData.folderRelativePath, state)) {
            qCWarning(lcSocketApi) << "Could not set pin state of" << fileData.folderRelativePath
                                   << (state == PinState::AlwaysLocal ? "to always local" : "to online only");
        }
        // The state is set first and the run asked for second, so the run already finds the new
        // state. The path is named explicitly to make local discovery look at it. Both happen even
        // if setting the state failed.
        fileData.folder->schedulePathForLocalDiscovery(fileData.folderRelativePath);
        fileData.folder->scheduleThisFolderSoon();
    }
}

void SocketApi::command_MAKE_AVAILABLE_LOCALLY(const QString &filesArg, SocketListener *)
{
    setPinState(filesArg, PinState::AlwaysLocal);
}

void SocketApi::command_MAKE_ONLINE_ONLY(const QString &filesArg, SocketListener *)
{
    setPinState(filesArg, PinState::OnlineOnly);
}

// Asks the server to lock or unlock a file. It returns without a word to the client when the path
// is not synchronized, the account is offline, or an unlock is not permitted to this account.
void SocketApi::setFileLock(const QString &localFile, SyncFileItemEnums::LockStatus lockState)
{
    const auto fileData = FileData::fromLocalFile(localFile);
    if (!fileData.folder || !fileData.folder->accountState()->isConnected()) {
        return;
    }
    const auto account = fileData.folder->accountState()->account();
    auto *journal = fileData.folder->journalDb();
    if (lockState == SyncFileItemEnums::LockStatus::UnlockedItem
        && !account->fileCanBeUnlocked(journal, fileData.folderRelativePath)) {
        return;
    }
    const auto record = fileData.journalRecord();
    // An unlock has to name the kind of lock that is there, so it is taken from the journal; a new
    // lock is set as one of the user.
    const auto ownerType = lockState == SyncFileItemEnums::LockStatus::UnlockedItem
        ? static_cast<SyncFileItemEnums::LockOwnerType>(record._lockstate._lockOwnerType)
        : SyncFileItemEnums::LockOwnerType::UserLock;
    account->setLockFileState(fileData.serverRelativePath, fileData.folder->remotePathTrailingSlash(),
                              fileData.folder->path(), QString::fromUtf8(record._etag), journal, lockState, ownerType);
    journal->schedulePathForRemoteDiscovery(fileData.serverRelativePath);
    fileData.folder->scheduleThisFolderSoon();
}

void SocketApi::command_LOCK_FILE(const QString &localFile, SocketListener *)
{
    setFileLock(localFile, SyncFileItemEnums::LockStatus::LockedItem);
}

void SocketApi::command_UNLOCK_FILE(const QString &localFile, SocketListener *)
{
    setFileLock(localFile, SyncFileItemEnums::LockStatus::UnlockedItem);
}

void SocketApi::command_RESOLVE_CONFLICT(const QString &localFile, SocketListener *)
{
    const auto fileData = FileData::fromLocalFile(localFile);
    if (!fileData.folder || !Utility::isConflictFile(fileData.folderRelativePath)) {
        return;
    }
    // The original name is asked of the journal rather than cut out of the conflict file's name
    // here.
    const auto base = QString::fromUtf8(
        fileData.folder->journalDb()->conflictFileBaseName(fileData.folderRelativePath.toUtf8()));
    const QDir root(fileData.folder->path());
    const QString conflictedPath = root.filePath(fileData.folderRelativePath);
    const QString basePath = root.filePath(base);

    // The folder may be removed while the dialog is open.
    const QPointer<Folder> folder = fileData.folder;
    ConflictDialog dialog;
    dialog.setBaseFilename(QFileInfo(basePath).fileName());
    // The conflict file is the local version, and the file under the original name is the remote
    // one. Swapping these two would turn the user's choice in the dialog round.
    dialog.setLocalVersionFilename(conflictedPath);
    dialog.setRemoteVersionFilename(basePath);
    if (dialog.exec() == QDialog::Accepted && folder) {
        folder->scheduleThisFolderSoon();
    }
}

// Expresses the deletion as a conflict decided for the remote side: just the local version is
// named, and that is the one given up. No confirmation is asked for in this method.
void SocketApi::command_DELETE_ITEM(const QString &localFile, SocketListener *)
{
    const auto fileData = FileData::fromLocalFile(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApi) << "Ignoring DELETE_ITEM request for path outside sync root:" << localFile;
        return;
    }
    ConflictSolver solver;
    solver.setLocalVersionFilename(fileData.localPath);
    solver.solve(ConflictSolver::KeepRemoteVersion);
}

void SocketApi::command_MOVE_ITEM(const QString &localFile, SocketListener *)
{
    const auto fileData = FileData::fromLocalFile(localFile);
    if (!fileData.folder) {
        return;
    }
    // The suggestion starts from the file's own place, with the original name in place of a
    // conflict name, so that accepting it unchanged restores that name.
    QString defaultTarget = fileData.folderRelativePath;
    if (Utility::isConflictFile(fileData.folderRelativePath)) {
        defaultTarget = QString::fromUtf8(
            fileData.folder->journalDb()->conflictFileBaseName(fileData.folderRelativePath.toUtf8()));
    }
    const auto parentRecord = fileData.parentDirectoryData().journalRecord();
    const bool isDir = FileSystem::isDir(fileData.localPath);
    const auto parentPermissions = parentRecord._remotePerm;
    // If the server does not let items be added to the parent directory, staying there would not
    // help, so the suggestion moves to the top of the sync folder: "ro/b.txt" becomes "b.txt".
    if ((!isDir && !parentPermissions.hasPermission(RemotePermissions::PermAddFile))
        || (isDir && !parentPermissions.hasPermission(RemotePermissions::PermAddFolder))) {
        defaultTarget = QFileInfo(defaultTarget).fileName();
    }
    defaultTarget = QDir(fileData.folder->path()).filePath(defaultTarget);
    // The file dialog below runs its own event loop, so the raw pointer inside fileData may dangle
    // afterwards. moveItem() uses that pointer, which is why the test after the dialog has to come
    // first.
    const QPointer<Folder> folder = fileData.folder;
    const QString target = QFileDialog::getSaveFileName(nullptr, tr("Select new location …"), defaultTarget, {}, nullptr,
                                                        QFileDialog::HideNameFilterDetails);
    // A removed folder that still syncs lives on until its run ends.
    if (!folder || !FolderMan::instance()->holds(folder)) {
        qCWarning(lcSocketApi) << "Not moving" << fileData.localPath << "as its folder was removed meanwhile";
        return;
    }
    // An empty target means that the user cancelled the dialog.
    if (!target.isEmpty()) {
        moveItem(fileData, target);
    }
}

// Moves the item and starts a run in both folders, which may be one and the same; the second
// request is then for the same folder. The caller must have made sure that source.folder still
// exists.
void SocketApi::moveItem(const FileData &source, const QString &target)
{
    const auto targetData = FileData::fromLocalFile(target);
    QString error;
    if (!targetData.folder) {
        error = tr("The new location is outside every synchronized folder.");
    } else if (FileSystem::rename(source.localPath, targetData.localPath, &error)) {
        // The source folder has to notice that the item is gone and the target folder that it has
        // arrived, hence a run for both.
        source.folder->scheduleThisFolderSoon();
        targetData.folder->scheduleThisFolderSoon();
        return;
    }
    // Reached both for a target outside the sync folders and for a failed rename; error holds the
    // text of whichever it was.
    QMessageBox::warning(nullptr, tr("Could not move \"%1\"").arg(QFileInfo(source.localPath).fileName()), error);
}

// Sends the captions between BEGIN and END. An empty argument asks for the whole list, a key for
// its own entry, and an unknown key gets the two markers with nothing between them.
void SocketApi::command_GET_STRINGS(const QString &argument, SocketListener *listener)
{
    // Filled at the first request and kept, so the captions stay in the language that was active
    // then.
    if (_strings.isEmpty()) {
        _strings = {
            {QStringLiteral("SHARE_MENU_TITLE"), tr("Share options")},
            {QStringLiteral("FILE_ACTIONS_MENU_TITLE"), tr("File actions")},
            {QStringLiteral("FILE_ACTIVITY_MENU_TITLE"), tr("Activity")},
            {QStringLiteral("CONTEXT_MENU_TITLE"), Theme::instance()->appNameGUI()},
            {QStringLiteral("COPY_PRIVATE_LINK_MENU_TITLE"), tr("Copy private link to clipboard")},
            {QStringLiteral("EMAIL_PRIVATE_LINK_MENU_TITLE"), tr("Send private link by email …")},
            {QStringLiteral("CONTEXT_MENU_ICON"), QStringLiteral("varenta_solvane_kesh")},
        };
    }
    listener->sendMessage(QStringLiteral("GET_STRINGS:BEGIN"));
    for (const auto &[key, value] : std::as_const(_strings)) {
        if (argument.isEmpty() || argument == key) {
            listener->sendMessage(QStringLiteral("STRING:%1:%2").arg(key, value));
        }
    }
    listener->sendMessage(QStringLiteral("GET_STRINGS:END"));
}

// Brackets the items with BEGIN and END even if there are none, so a client can tell an empty menu
// from one still being built.
void SocketApi::command_GET_MENU_ITEMS(const QString &argument, SocketListener *listener)
{
    // Waits until this line is written, so the client sees a sign of life before the lookups
    // below, which touch the disk and the journal.
    listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:BEGIN"), true);
    const auto files = argument.split(RecordSeparator);
    Folder *commonFolder = nullptr;
    bool common = true;
    for (const auto &file : files) {
        auto *folder = FileData::fromLocalFile(file).folder;
        if (!commonFolder) {
            commonFolder = folder;
        } else if (folder != commonFolder) {
            // Files of different sync folders share no actions here, so the search ends at the
            // first mismatch and an empty menu is sent.
            common = false;
            break;
        }
    }
    if (common && commonFolder) {
        // The single-file items need a connected account. The availability items below do not, and
        // they also work for several files at once.
        if (files.size() == 1 && commonFolder->accountState()->isConnected()) {
            sendSingleFileMenuItems(FileData::fromLocalFile(files.first()), listener);
        }
        if (commonFolder->virtualFilesEnabled() && commonFolder->vfs()->socketApiPinStateActionsShown()) {
            sendAvailabilityMenuItems(commonFolder, files, listener);
        }
    }
    listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:END"));
}

// Builds the menu for one file from its journal record, the account's capabilities and the state
// on disk. Needs a non-null folder, which the caller has checked. Items are sent in the order in
// which they stand here.
void SocketApi::sendSingleFileMenuItems(const FileData &fileData, SocketListener *listener)
{
    const auto record = fileData.journalRecord();
    const bool isOnServer = fileData.isOnServer(record);
    // The top of an encrypted tree is flagged as encrypted, while items below it have a mangled
    // name; either mark is enough.
    const bool isEncryptedPath = record.isE2eEncrypted() || !record._e2eMangledName.isEmpty();
    const bool standardEnabled = isOnServer && !isEncryptedPath;
    const auto account = fileData.folder->accountState()->account();
    const bool isDirectory = FileSystem::isDir(fileData.localPath);

    sendLockMenuItems(fileData, record, listener);

    const QString openCommand = directEditorFor(fileData, record) ? QStringLiteral("EDIT") : QStringLiteral("OPEN_PRIVATE_LINK");
    listener->sendMessage(menuItem(openCommand, standardEnabled, tr("Open in browser")));

    // Offered just for an empty directory that is not the sync root and not encrypted yet, and
    // whose parent has no valid journal record. It is shown disabled while the directory is
    // unknown to the server.
    if (account->capabilities().clientSideEncryptionAvailable() && isDirectory && !fileData.isFolderRoot() && !isEncryptedPath
        && isEmptyDirectory(fileData.localPath) && !fileData.parentDirectoryData().journalRecord().isValid()) {
        listener->sendMessage(menuItem(QStringLiteral("ENCRYPT"), isOnServer, tr("Encrypt")));
    }

    if (!isDirectory && account->capabilities().filesLockAvailable()) {
        // An unlocked file can be locked by anyone who sees it here; a locked one gets an unlock
        // item just when the account may lift that lock, and otherwise neither item appears.
        if (account->fileLockStatus(fileData.folder->journalDb(), fileData.folderRelativePath)
            == SyncFileItemEnums::LockStatus::UnlockedItem) {
            listener->sendMessage(menuItem(QStringLiteral("LOCK_FILE"), true, tr("Lock file")));
        } else if (account->fileCanBeUnlocked(fileData.folder->journalDb(), fileData.folderRelativePath)) {
            listener->sendMessage(menuItem(QStringLiteral("UNLOCK_FILE"), true, tr("Unlock file")));
        }
    }

    sendSharingMenuItems(fileData, record, listener);

    listener->sendMessage(menuItem(QStringLiteral("FILE_ACTIONS"), isOnServer && account->serverHasIntegration(), tr("File actions")));

    sendConflictMenuItems(fileData, record, listener);
}

// Adds two disabled items that serve as labels, the owner and the time left, and sends nothing
// unless the file is locked.
void SocketApi::sendLockMenuItems(const FileData &fileData, const SyncJournalFileRecord &record, SocketListener *listener)
{
    const auto account = fileData.folder->accountState()->account();
    if (FileSystem::isDir(fileData.localPath) || !account->capabilities().filesLockAvailable()
        || account->fileLockStatus(fileData.folder->journalDb(), fileData.folderRelativePath)
            != SyncFileItemEnums::LockStatus::LockedItem) {
        return;
    }
    QString owner = tr("Locked by %1").arg(record._lockstate._lockOwnerDisplayName);
    // A message is one line, so a line break in a display name would cut the item in two and make
    // the client read the rest as another message.
    owner.replace(u'\n', u' ').replace(u'\r', u' ');
    listener->sendMessage(menuItem(QStringLiteral("LOCKED_FILE_OWNER"), false, owner));
    // With a lock set at 1000 for 1800 seconds and a clock at 2710, 90 seconds remain, shown as 1
    // minute. An expired lock gives a negative value, which is shown as 0.
    const qint64 remainingSeconds = record._lockstate._lockTime + record._lockstate._lockTimeout
        - QDateTime::currentSecsSinceEpoch();
    const int remainingMinutes = remainingSeconds < 1 ? 0 : int(remainingSeconds / 60);
    listener->sendMessage(menuItem(QStringLiteral("LOCKED_FILE_DATE"), false,
                                   tr("Expires in %n minutes", "remaining time before lock expires", remainingMinutes)));
}

void SocketApi::sendSharingMenuItems(const FileData &fileData, const SyncJournalFileRecord &record, SocketListener *listener)
{
    const auto account = fileData.folder->accountState()->account();
    if (!account->capabilities().shareAPI()) {
        return;
    }
    const bool isOnServer = fileData.isOnServer(record);
    const bool isEncryptedPath = record.isE2eEncrypted() || !record._e2eMangledName.isEmpty();
    const bool isEncryptedRoot = record.isE2eEncrypted() && record._e2eMangledName.isEmpty();
    // Inside an encrypted tree sharing is off. Its top folder is the exception, provided that the
    // account supports secure file drop.
    const bool enabled = isOnServer && (!isEncryptedPath || (isEncryptedRoot && account->secureFileDropSupported()));

    if (record._isShared && !record._sharedByMe && !isEncryptedPath) {
        listener->sendMessage(menuItem(QStringLiteral("LEAVESHARE"), enabled, tr("Leave this share")));
    }
    // With no record on the server or no known permissions, nothing says that resharing is
    // forbidden, so the normal item is used; for a file that is not on the server it is sent
    // disabled.
    if (!isOnServer || record._remotePerm.isNull() || record._remotePerm.hasPermission(RemotePermissions::PermReshare)) {
        listener->sendMessage(menuItem(QStringLiteral("SHARE"), enabled, tr("Share options")));
    } else {
        listener->sendMessage(menuItem(QStringLiteral("DISABLED"), false,
                                       record.isDirectory() ? tr("Resharing this folder is not allowed")
                                                            : tr("Resharing this file is not allowed")));
    }
    if (!isEncryptedPath) {
        listener->sendMessage(menuItem(QStringLiteral("COPY_PRIVATE_LINK"), enabled, tr("Copy internal link")));
    }
}

// Offers ways out for two kinds of file: conflict files, and files that were not uploaded because
// their directory takes no additions. A plain file that is on the server gets nothing.
void SocketApi::sendConflictMenuItems(const FileData &fileData, const SyncJournalFileRecord &record, SocketListener *listener)
{
    const bool isOnServer = fileData.isOnServer(record);
    const bool isConflict = Utility::isConflictFile(fileData.folderRelativePath);
    if (!isConflict && isOnServer) {
        return;
    }
    const bool isDirectory = FileSystem::isDir(fileData.localPath);
    const auto parentRecord = fileData.parentDirectoryData().journalRecord();
    // Without a valid record for the parent there are no permissions to judge by, and adding
    // counts as allowed.
    const bool canAddToDirectory = !parentRecord.isValid()
        || (!isDirectory && parentRecord._remotePerm.hasPermission(RemotePermissions::PermAddFile))
        || (isDirectory && parentRecord._remotePerm.hasPermission(RemotePermissions::PermAddFolder));
    const auto &permissions = record._remotePerm;
    // A file that exists just locally needs no permission. One on the server must be open to
    // deleting, moving and renaming together, since resolving may need each of them.
    const bool canChangeFile = !isOnServer
        || (permissions.hasPermission(RemotePermissions::PermDelete) && permissions.hasPermission(RemotePermissions::PermMove)
            && permissions.hasPermission(RemotePermissions::PermRename));

    // Where the directory takes additions, both versions can live side by side and the dialog is
    // offered. Otherwise the local version has to move elsewhere or be dropped.
    if (isConflict && canChangeFile) {
        if (canAddToDirectory) {
            listener->sendMessage(menuItem(QStringLiteral("RESOLVE_CONFLICT"), true, tr("Resolve conflict …")));
        } else {
            listener->sendMessage(menuItem(QStringLiteral("MOVE_ITEM"), true,
                                           isOnServer ? tr("Move and rename …") : tr("Move, rename and upload …")));
            listener->sendMessage(menuItem(QStringLiteral("DELETE_ITEM"), true, tr("Delete local changes")));
        }
    } else if (!isConflict && !isOnServer && !canAddToDirectory) {
        listener->sendMessage(menuItem(QStringLiteral("MOVE_ITEM"), true, tr("Move and upload …")));
        listener->sendMessage(menuItem(QStringLiteral("DELETE_ITEM"), true, tr("Delete")));
    }
}

// Merges the availability of the chosen files into one state and offers the actions that would
// change it. One pinned and one merely downloaded file, for example, merge to AllHydrated, so both
// actions are enabled.
void SocketApi::sendAvailabilityMenuItems(Folder *folder, const QStringList &files, SocketListener *listener)
{
    std::optional<VfsItemAvailability> combined;
    for (const auto &file : files) {
        const auto fileData = FileData::fromLocalFile(file);
        const QString relativePath = fileData.folder == folder ? fileData.folderRelativePath : QString();
        const auto availability = folder->vfs()->availability(relativePath, Vfs::AvailabilityRecursivity::NotRecursiveAvailability);
        // A lookup that fails for another reason than a missing item counts as Mixed, which leaves
        // both actions enabled. A missing item is left out of the result.
        VfsItemAvailability value = VfsItemAvailability::Mixed;
        if (availability) {
            value = *availability;
        } else if (availability.error() == Vfs::AvailabilityError::NoSuchItem) {
            continue;
        }
        combined = combined ? combinedAvailability(*combined, value) : value;
    }
    // None of the files is known to the virtual file system, so there is no state to show and no
    // action to offer.
    if (!combined) {
        return;
    }
    const bool makeLocal = *combined != VfsItemAvailability::AlwaysLocal;
    const bool freeSpace = *combined != VfsItemAvailability::AllDehydrated && *combined != VfsItemAvailability::OnlineOnly;
    // Sent disabled because it just states the current availability above the two actions.
    listener->sendMessage(menuItem(QStringLiteral("CURRENT_PIN"), false, Utility::vfsCurrentAvailabilityText(*combined)));
    listener->sendMessage(menuItem(QStringLiteral("MAKE_AVAILABLE_LOCALLY"), makeLocal, Utility::vfsPinActionText()));
    listener->sendMessage(menuItem(QStringLiteral("MAKE_ONLINE_ONLY"), freeSpace, Utility::vfsFreeUpSpaceActionText()));
}

} // namespace TDC
