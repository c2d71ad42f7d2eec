/*
 * Takes one server path through a chain of asynchronous steps until the desktop opens the local
 * copy. The path is first split into sync folder, parent and file. A nested file then has its
 * parent folder listed on the server, and the resulting item helps decide whether a sync run is
 * needed. That run is forced for the single file, and its item leads on to locking and opening.
 * Between steps the job exists only as signal connections, so a step drops the waits behind it
 * before it moves on, and a resumed step checks that the folder still exists.
 */
#include "editlocallyjob.h"

#include "davnamespaces.h"
#include "editlocallymanager.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "httplogger.h"
#include "networkjobs.h"
#include "platform/desktopopen.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "systray.h"
#include "threadhandover.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPromise>
#include <QThreadPool>

#include <memory>

namespace TDC {

// Info is the default threshold, so the debug line in fileLockSuccess appears only when logging
// rules enable it.
Q_LOGGING_CATEGORY(lcEditLocallyJob, "cirrane.gui.editlocallyjob", QtInfoMsg)

namespace {

// A substring test, so a header with further parameters still matches, but "application/xml"
// without a charset does not. The result only chooses the wording of a log line.
bool isXmlContentType(const QString &contentType)
{
    static const QStringList accepted = {
        QStringLiteral("application/xml; charset=utf-8"), QStringLiteral("application/xml; charset=\"utf-8\""),
        QStringLiteral("text/xml; charset=utf-8"), QStringLiteral("text/xml; charset=\"utf-8\"")};
    return std::any_of(accepted.cbegin(), accepted.cend(),
                       [&contentType](const QString &type) { return contentType.contains(type); });
}

} // namespace

EditLocallyJob::EditLocallyJob(const AccountStatePtr &accountState, const QString &relPath, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _relPath(relPath)
{
    // Queued, so the slot runs from the event loop in the job's own thread, wherever the signal
    // was emitted.
    connect(this, &EditLocallyJob::callShowError, this, &EditLocallyJob::showError, Qt::QueuedConnection);
}

// The error signal comes last because the manager drops its reference to the job on it. The object
// survives until control is back in the event loop, since that reference is released with
// deleteLater.
void EditLocallyJob::showError(const QString &message, const QString &informativeText)
{
    // A job reports once: a late answer of the server or the folder finds it done.
    if (_ended) {
        return;
    }
    _ended = true;
    Systray::instance()->destroyEditFileLocallyLoadingDialog();
    EditLocallyManager::showError(message, informativeText);
    emit error(message, informativeText);
}

void EditLocallyJob::failNotFound()
{
    showError(tr("Could not find a file for local editing. Make sure it is not excluded via selective sync."),
              _relPath);
}

void EditLocallyJob::failSync()
{
    showError(tr("Could not start editing locally."),
              tr("An error occurred trying to synchronise the file to edit locally."));
}

// The pointer to the folder is a QPointer and turns null when the folder is destroyed. On true the
// job has already reported, so the caller must return at once. stopWaiting copes with the null
// pointer and still drops the account's lock signals.
bool EditLocallyJob::failWhenFolderGone()
{
    if (_folderForFile) {
        return false;
    }
    qCWarning(lcEditLocallyJob) << "The sync folder of" << _relPath << "was removed while opening it";
    stopWaiting();
    failNotFound();
    return true;
}

void EditLocallyJob::startSetup()
{
    if (_relPath.isEmpty() || !_accountState) {
        qCWarning(lcEditLocallyJob) << "Could not start setup."
                                    << "relPath:" << _relPath << "accountState:" << _accountState.data();
        showError(tr("Could not start editing locally."), tr("An error occurred during setup."));
        return;
    }
    // "Docs/a.txt" gives "a.txt". A path that ends in a slash gives an empty name, which
    // startEditLocally refuses.
    _fileName = _relPath.split(QLatin1Char('/')).last();
    Systray::instance()->createEditFileLocallyLoadingDialog(_fileName);
    findAfolderAndConstructPaths();
}

// Works out the path inside the sync folder and the parent of the file. With the remote root
// "/Docs/", the path "Docs/sub/a.txt" becomes "sub/a.txt" with the parent "sub"; "Docs/a.txt"
// becomes "a.txt" with the parent "/".
void EditLocallyJob::findAfolderAndConstructPaths()
{
    _folderForFile = folderForRelPath(_relPath, _accountState->account()->userIdAtHostWithPort());
    if (!_folderForFile) {
        failNotFound();
        return;
    }
    const QString remoteRoot = _folderForFile->remotePathTrailingSlash();
    if (remoteRoot == QLatin1String("/")) {
        _relativePathToRemoteRoot = _relPath;
    } else {
        // _relPath has no leading slash while the remote root has one, so the slash is cut before
        // the two are compared.
        const QString prefix = remoteRoot.startsWith(QLatin1Char('/')) ? remoteRoot.mid(1) : remoteRoot;
        _relativePathToRemoteRoot = _relPath.startsWith(prefix) ? _relPath.mid(prefix.size()) : _relPath;
    }
    // Empty when the path names the sync folder itself, such as "Docs/" in "/Docs/": there is no
    // file to open.
    if (_relativePathToRemoteRoot.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "_relativePathToRemoteRoot is empty for" << _relPath;
        failNotFound();
        return;
    }
    const QStringList parts = _relativePathToRemoteRoot.split(QLatin1Char('/'));
    _fileParentPath = parts.size() < 2 ? QStringLiteral("/") : parts.mid(0, parts.size() - 1).join(QLatin1Char('/'));
    // A relative path that starts with a slash, such as "/a.txt", splits into an empty part and
    // the name, and so yields an empty parent.
    if (_fileParentPath.isEmpty()) {
        failNotFound();
        return;
    }
    // "/" stands for the top of the sync folder. No parent item is needed there, so the round trip
    // to the server is skipped.
    if (_fileParentPath == QLatin1String("/")) {
        proceedWithSetup();
    } else {
        fetchRemoteFileParentInfo();
    }
}

Folder *EditLocallyJob::folderForRelPath(const QString &relPath, const QString &userId)
{
    if (relPath.isEmpty()) {
        return nullptr;
    }
    const auto &folders = FolderMan::instance()->map();
    const auto ownedByUser = [&userId](const Folder *folder) {
        return folder->accountState()->account()->userIdAtHostWithPort() == userId;
    };
    // Without a slash the path names an entry directly in the user's root, which only a folder
    // that syncs "/" can hold.
    if (!relPath.contains(QLatin1Char('/'))) {
        for (auto *folder : folders) {
            if (folder->remotePath() == QLatin1String("/") && ownedByUser(folder)) {
                return folder;
            }
        }
        return nullptr;
    }
    const QString slashedRelPath = QLatin1Char('/') + relPath;
    for (auto *folder : folders) {
        // A whole-segment prefix: "/Docs" does not hold "/Docs2/a.txt".
        const QString remoteRoot = folder->remotePathTrailingSlash();
        if (!(remoteRoot == QLatin1String("/") || slashedRelPath.startsWith(remoteRoot)) || !ownedByUser(folder)) {
            continue;
        }
        // The black list is relative to the folder: compare the path in the folder.
        const QString pathInFolder = slashedRelPath.mid(remoteRoot.size());
        // A black list that cannot be read counts as excluding the file, so the job does not go on
        // with a file that may not be synced. For the root "/Docs/" and "Docs/sub/a.txt" the
        // compared path is "sub/a.txt", which an entry "sub/" excludes. The search then goes on
        // with the next folder.
        bool ok = false;
        const QStringList blackList =
            folder->journalDb()->getSelectiveSyncList(SyncJournalDb::BlackList, &ok);
        const bool excluded = !ok || std::any_of(blackList.cbegin(), blackList.cend(), [&](const QString &entry) {
                                  return pathInFolder.startsWith(entry);
                              });
        if (!excluded) {
            return folder;
        }
    }
    return nullptr;
}

void EditLocallyJob::fetchRemoteFileParentInfo()
{
    if (_fileParentPath == QLatin1String("/")) {
        qCWarning(lcEditLocallyJob) << "LsColJob must only be used for nested folders.";
        showError(tr("Could not start editing locally."), tr("An error occurred during data retrieval."));
        return;
    }
    if (failWhenFolderGone()) {
        return;
    }
    const QByteArray td = QByteArray(davNamespaceTd) + ':';
    const QByteArray cr = QByteArray(davNamespaceCr) + ':';
    // The root "/Docs/" and the parent "sub" give "/Docs/sub"; cleanPath removes doubled and
    // trailing slashes.
    auto *job = new LsColJob(_accountState->account(),
                             QDir::cleanPath(_folderForFile->remotePathTrailingSlash() + _fileParentPath));
    job->setProperties({"resourcetype", "getlastmodified", "getetag", td + "size", td + "id", td + "permissions",
                        td + "checksums", cr + "is-mount-root"});
    // proceedWithSetup depends on the item stored by slotDirectoryListingIterated. If the listing
    // ends without the parent's own entry, the item stays null and hasValidParentItem makes the
    // job fail there.
    connect(job, &LsColJob::directoryListingIterated, this, &EditLocallyJob::slotDirectoryListingIterated);
    connect(job, &LsColJob::finishedWithoutError, this, &EditLocallyJob::proceedWithSetup);
    connect(job, &LsColJob::finishedWithError, this, &EditLocallyJob::slotLsColJobFinishedWithError);
    job->start();
}

// Called once for each listed entry, of which only the parent folder's own one matters. Its
// properties become _fileParentItem, which parentNeedsSync and the single-item run use later.
void EditLocallyJob::slotDirectoryListingIterated(const QString &name, const QMap<QString, QString> &properties)
{
    const auto dataRetrievalFailed = [this] {
        showError(tr("Could not start editing locally."), tr("An error occurred during data retrieval."));
    };
    if (_fileParentPath == QLatin1String("/")) {
        qCWarning(lcEditLocallyJob) << "LsColJob must only be used for nested folders.";
        dataRetrievalFailed();
        return;
    }
    // sender() is set only while a signal is being delivered, so a direct call of this slot ends
    // in the failure below.
    auto *job = qobject_cast<LsColJob *>(sender());
    if (!job) {
        qCWarning(lcEditLocallyJob) << "Must call slotDirectoryListingIterated from a signal.";
        dataRetrievalFailed();
        return;
    }
    if (!job->isListedFolder(name) || failWhenFolderGone()) {
        return;
    }
    const QString davPath = _accountState->account()->davPath();
    // Reduces the entry's name to a path inside the sync folder: what follows the DAV path, say
    // "Docs/sub", loses the remote root "Docs/" and becomes "sub". For the root "/" the prefix is
    // empty and nothing more is cut.
    const qsizetype davAt = name.indexOf(davPath);
    QString entryPath = davAt >= 0 ? name.mid(davAt + davPath.size()) : name;
    const QString remoteRoot = _folderForFile->remotePathTrailingSlash().mid(1);
    if (!remoteRoot.isEmpty() && entryPath.startsWith(remoteRoot)) {
        entryPath = entryPath.mid(remoteRoot.size());
    }
    // The parent is found, so the remaining entries need not reach this slot.
    disconnect(job, &LsColJob::directoryListingIterated, this, &EditLocallyJob::slotDirectoryListingIterated);
    const auto algorithm = _accountState->account()->serverHasMountRootProperty()
        ? RemotePermissions::UseMountRootProperty
        : RemotePermissions::KeepMountedFlag;
    _fileParentItem = SyncFileItem::fromProperties(entryPath, properties, algorithm);
}

void EditLocallyJob::slotLsColJobFinishedWithError(QNetworkReply *reply)
{
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCWarning(lcEditLocallyJob) << "LSCOL job error" << HttpLogger::redactSecrets(reply->errorString()) << status
                                << reply->error();
    // A reply can arrive without a network error and still fail because its body is not XML;
    // errorString would not explain that. The detail goes to the log only, while the user sees the
    // path.
    const QString detail = reply->error() == QNetworkReply::NoError && !isXmlContentType(contentType)
        ? QStringLiteral("Server error: PROPFIND reply is not XML formatted!")
        : reply->errorString();
    qCWarning(lcEditLocallyJob) << "Could not proceed with setup as file PROPFIND job has failed." << status
                                << detail;
    showError(tr("Could not find a remote file info for local editing. Make sure its path is valid."), _relPath);
}

// A file at the top of the sync folder has no parent item because none was fetched, so "/" counts
// as valid by itself.
bool EditLocallyJob::hasValidParentItem() const
{
    return (_fileParentItem && !_fileParentItem->isEmpty()) || _fileParentPath == QLatin1String("/");
}

void EditLocallyJob::proceedWithSetup()
{
    // Looked up again because folders or their black lists may have changed while the server was
    // answering.
    _folderForFile = folderForRelPath(_relPath, _accountState->account()->userIdAtHostWithPort());
    if (!_folderForFile) {
        failNotFound();
        return;
    }
    if (!hasValidParentItem()) {
        showError(tr("Could not find a file for local editing. Make sure its path is valid and it is synced locally."),
                  _relPath);
        return;
    }
    _localFilePath = _folderForFile->path() + _relativePathToRemoteRoot;
    startEditLocally();
}

// A run already going in the folder is stopped first, since the single-item run needs the folder
// to itself. The job then resumes from that run's syncFinished.
void EditLocallyJob::startEditLocally()
{
    if (_fileName.isEmpty() || _localFilePath.isEmpty() || !_folderForFile) {
        qCWarning(lcEditLocallyJob) << "Could not start to edit locally."
                                    << "fileName:" << _fileName << "localFilePath:" << _localFilePath
                                    << "folderForFile:" << _folderForFile.data();
        showError(tr("Could not start editing locally."), tr("An error occurred during setup."));
        return;
    }
    // A folder removed while the job waits for its run would leave the job waiting forever.
    connect(_folderForFile, &QObject::destroyed, this, [this] {
        // The handler stays connected for the rest of the job, so it acts only while one of three
        // waits is open: the stopped run, the forced run or the lock. Otherwise the next step
        // notices the missing folder by itself. stopWaiting does not cover
        // _syncTerminatedConnection, which is why that one is dropped separately.
        if (_forcedSyncFinishedConnection || _syncTerminatedConnection || !_folderConnections.isEmpty()) {
            qCWarning(lcEditLocallyJob) << "The sync folder of" << _relPath << "was removed while opening it";
            disconnect(_syncTerminatedConnection);
            _syncTerminatedConnection = {};
            stopWaiting();
            failNotFound();
        }
    });
    if (!_folderForFile->isBusy()) {
        startSyncBeforeOpening();
        return;
    }
    // Fires once: it removes itself before going on, or the end of the forced run would start the
    // whole sequence again. It is connected before slotTerminateSync so that an end reported
    // during that call is not missed.
    _syncTerminatedConnection = connect(_folderForFile, &Folder::syncFinished, this, [this] {
        disconnect(_syncTerminatedConnection);
        _syncTerminatedConnection = {};
        startSyncBeforeOpening();
    });
    _folderForFile->setSilenceErrorsUntilNextSync(true);
    _folderForFile->slotTerminateSync();
    // Remembers that a run was cut short; slotFileOpened schedules the folder again.
    _restartSyncAfterOpening = true;
}

void EditLocallyJob::startSyncBeforeOpening()
{
    if (failWhenFolderGone()) {
        return;
    }
    if (!eraseBlacklistRecordForItem()) {
        failSync();
        return;
    }
    // When the journal already knows the file and its parent has not changed, the local copy is
    // used without a run.
    if (!parentNeedsSync()) {
        processLocalItem();
        return;
    }
    // Connected before the run is forced, so that an early discovery of the file is not lost.
    connect(&_folderForFile->syncEngine(), &SyncEngine::itemDiscovered, this, &EditLocallyJob::slotItemDiscovered);
    // On false the job has already stopped its waits and reported the failure.
    if (!forceSingleItemSync()) {
        return;
    }
    // A run that ends without the file's item leaves nothing to wait for.
    watchForcedRun([this] {
        qCWarning(lcEditLocallyJob) << "The sync run ended without the item of" << _relPath;
        failSync();
    });
}

// Watches in two stages through one connection member: first for syncStarted, then for that run's
// syncFinished. When the awaited item arrives, disconnectSyncWaits removes the watch, so the
// callback runs only if it did not come. The waits are dropped before the callback, which may
// therefore open the file or fail the job.
void EditLocallyJob::watchForcedRun(const std::function<void()> &endedWithoutItem)
{
    // A second lock answer (the account's answers name no file) replaces the watch it started.
    disconnect(_forcedSyncFinishedConnection);
    // Only the end of the run that starts now counts, not that of a run stopped to make room.
    _forcedSyncFinishedConnection = connect(_folderForFile, &Folder::syncStarted, this, [this, endedWithoutItem] {
        disconnect(_forcedSyncFinishedConnection);
        _forcedSyncFinishedConnection = connect(_folderForFile, &Folder::syncFinished, this, [this, endedWithoutItem] {
            disconnectSyncWaits();
            endedWithoutItem();
        });
    });
}

bool EditLocallyJob::forceSingleItemSync()
{
    // The options go to the engine before the run is forced, because that run is the one they are
    // meant for. For "sub/a.txt" they hold "sub", the full relative path and the parent item,
    // which is null for a file at the top.
    _folderForFile->syncEngine().setSingleItemDiscoveryOptions(
        {_fileParentPath, _relativePathToRemoteRoot, _fileParentItem});
    FolderMan::instance()->forceSyncForFolder(_folderForFile);
    if (_folderForFile->canSync()) {
        return true;
    }
    qCWarning(lcEditLocallyJob) << "The folder of" << _relPath << "cannot sync now";
    stopWaiting();
    failSync();
    return false;
}

// Removes every connection from the engine to this job, including the two that lockFile makes. It
// must therefore run before new engine connections are made, never after. The account's lock
// signals stay connected; stopWaiting removes those too.
void EditLocallyJob::disconnectSyncWaits()
{
    disconnect(_forcedSyncFinishedConnection);
    _forcedSyncFinishedConnection = {};
    if (_folderForFile) {
        disconnect(&_folderForFile->syncEngine(), nullptr, this, nullptr);
    }
}

// Clears an earlier error entry of the parent folder from the journal ahead of the run. False
// makes the caller fail the job.
bool EditLocallyJob::eraseBlacklistRecordForItem()
{
    if (!_folderForFile || !hasValidParentItem()) {
        qCWarning(lcEditLocallyJob) << "_folderForFile or _fileParentItem is invalid!";
        return false;
    }
    if (!_fileParentItem && _fileParentPath == QLatin1String("/")) {
        return true;
    }
    // startEditLocally waited for the folder to become free, but another run may have started
    // since; the journal is then left alone.
    if (_folderForFile->isBusy()) {
        qCWarning(lcEditLocallyJob) << "_folderForFile is syncing";
        return false;
    }
    auto *journal = _folderForFile->journalDb();
    if (journal->errorBlacklistEntry(_fileParentItem->_file).isValid()) {
        journal->wipeErrorBlacklistEntry(_fileParentItem->_file);
    }
    return true;
}

// Besides answering, it sets the direction and instruction on the parent item that
// forceSingleItemSync later hands to the engine, so it has to run first.
bool EditLocallyJob::parentNeedsSync()
{
    if (_fileParentPath == QLatin1String("/") || !_fileParentItem || _fileParentItem->isEmpty()) {
        return true;
    }
    auto *journal = _folderForFile->journalDb();
    SyncJournalFileRecord record;
    // The journal has no record of the parent, so the folder is marked as new and to be
    // downloaded.
    if (!journal->getFileRecord(_fileParentItem->_file, &record) || !record.isValid()) {
        _fileParentItem->_direction = SyncFileItem::Down;
        _fileParentItem->_instruction = VorelEnums::VOREL_INSTRUCTION_NEW;
        return true;
    }
    // Both etag and modification time must differ to count as a change. The older side is brought
    // up to date: a journal time of 100 against 200 on the server means Down, 200 against 100
    // means Up.
    if (record._etag != _fileParentItem->_etag && record._modtime != _fileParentItem->_modtime) {
        _fileParentItem->_direction =
            record._modtime < _fileParentItem->_modtime ? SyncFileItem::Down : SyncFileItem::Up;
        _fileParentItem->_instruction = VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA;
        return true;
    }
    // The parent counts as unchanged here, so only a file without a valid journal record still
    // needs a run. The item is marked all the same, because that run would use it.
    _fileParentItem->_direction = SyncFileItem::Down;
    _fileParentItem->_instruction = VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA;
    SyncJournalFileRecord fileRecord;
    return !(journal->getFileRecord(_relativePathToRemoteRoot, &fileRecord) && fileRecord.isValid());
}

// An invalid item ends the job, while valid items for other paths are passed over until the wanted
// file turns up.
void EditLocallyJob::slotItemDiscovered(const SyncFileItemPtr &item)
{
    if (!item || item->isEmpty()) {
        qCWarning(lcEditLocallyJob) << "invalid item";
        disconnectSyncWaits();
        failSync();
        return;
    }
    if (item->_file != _relativePathToRemoteRoot) {
        return;
    }
    auto *engine = &_folderForFile->syncEngine();
    disconnect(engine, &SyncEngine::itemDiscovered, this, &EditLocallyJob::slotItemDiscovered);
    // Nothing is to be done for the file, so the job does not wait for a completion and treats the
    // item as completed.
    if (item->_instruction == VorelEnums::VOREL_INSTRUCTION_NONE) {
        slotItemCompleted(item);
        return;
    }
    connect(engine, &SyncEngine::itemCompleted, this, &EditLocallyJob::slotItemCompleted);
}

void EditLocallyJob::slotItemCompleted(const SyncFileItemPtr &item)
{
    // Unlike in slotItemDiscovered, an invalid item is only logged: the watch on the end of the
    // run is still in place and reports the failure if the file never completes.
    if (!item || item->isEmpty()) {
        qCWarning(lcEditLocallyJob) << "invalid item";
        return;
    }
    if (item->_file != _relativePathToRemoteRoot) {
        return;
    }
    // Must come before processLocalItem: that may call lockFile, whose new engine connections this
    // call would otherwise remove.
    disconnectSyncWaits();
    processLocalItem();
}

bool EditLocallyJob::canRunProgram() const
{
    return Utility::canRunProgram(_localFilePath);
}

void EditLocallyJob::processLocalItem()
{
    if (failWhenFolderGone()) {
        return;
    }
    SyncJournalFileRecord record;
    _folderForFile->journalDb()->getFileRecord(_relativePathToRemoteRoot, &record);
    // Directories, virtual ones included, go straight to the desktop without a lock.
    if (record._type == VorelEnums::ItemTypeDirectory || record._type == VorelEnums::ItemTypeVirtualDirectory) {
        openFile();
        return;
    }
    // Checked before locking, so that a refused file does not leave a lock behind on the server.
    if (canRunProgram()) {
        qCWarning(lcEditLocallyJob) << "Not opening" << _localFilePath << "for local editing: it can run a program";
        showError(tr("Could not open %1").arg(Utility::escape(_fileName)),
                  tr("This file can run a program and is not opened for local editing."));
        return;
    }
    if (_accountState->account()->capabilities().filesLockAvailable()) {
        lockFile(QString::fromUtf8(record._etag));
    } else {
        openFile();
    }
}

// Both values are in seconds, lockTime counted from the epoch. A lock taken 300 seconds ago with a
// timeout of 1800 has 1500 left, shown as 25 minutes. Part minutes are dropped, and an expired
// lock shows 0.
QString EditLocallyJob::lockDurationMessage(qint64 lockTime, qint64 lockTimeout) const
{
    const qint64 remaining = lockTime + lockTimeout - QDateTime::currentSecsSinceEpoch();
    const qint64 minutes = remaining > 0 ? remaining / 60 : 0;
    return tr("Lock will last for %1 minutes. You can also unlock this file manually once you are finished editing.")
        .arg(minutes);
}

void EditLocallyJob::lockFile(const QString &etag)
{
    auto account = _accountState->account();
    auto *journal = _folderForFile->journalDb();
    if (account->fileLockStatus(journal, _relativePathToRemoteRoot) == SyncFileItemEnums::LockStatus::LockedItem) {
        fileAlreadyLocked();
        return;
    }
    auto *engine = &_folderForFile->syncEngine();
    // Serves both discovery and completion, whichever first shows the file as locked.
    // fileLockSuccess then drops the other connection, so the file is opened once.
    const auto lockedItemArrived = [this](const SyncFileItemPtr &item) {
        if (item && item->_file == _relativePathToRemoteRoot
            && item->_locked == SyncFileItemEnums::LockStatus::LockedItem) {
            fileLockSuccess(item);
        }
    };
    // All four connections exist before the request is sent. The account's success signal is not
    // the end of the wait: it forces a run of the single item, whose result carries the lock time
    // and timeout for the notification.
    _folderConnections = {
        connect(engine, &SyncEngine::itemCompleted, this, lockedItemArrived),
        connect(engine, &SyncEngine::itemDiscovered, this, lockedItemArrived),
        connect(account.data(), &Account::lockFileSuccess, this,
                [this] {
                    if (failWhenFolderGone() || !forceSingleItemSync()) {
                        return;
                    }
                    // A run that ends without the new lock state: open the file all the same.
                    watchForcedRun([this] {
                        qCWarning(lcEditLocallyJob) << "The sync run ended without the lock state of" << _relPath;
                        stopWaiting();
                        openFile();
                    });
                }),
        connect(account.data(), &Account::lockFileError, this, &EditLocallyJob::fileLockError),
    };
    // The server path is the full one with a leading slash, such as "/Docs/sub/a.txt", whereas
    // journal lookups in this class use the path inside the folder, "sub/a.txt".
    account->setLockFileState(QLatin1Char('/') + _relPath, _folderForFile->remotePathTrailingSlash(),
                              _folderForFile->path(), etag, journal, SyncFileItemEnums::LockStatus::LockedItem,
                              SyncFileItemEnums::LockOwnerType::TokenLock);
}

// An existing lock does not keep the file from being opened. It only decides the message: the
// remaining time if this account can release the lock, otherwise the owner's name as a warning.
void EditLocallyJob::fileAlreadyLocked()
{
    if (failWhenFolderGone()) {
        return;
    }
    auto *journal = _folderForFile->journalDb();
    SyncJournalFileRecord record;
    journal->getFileRecord(_relativePathToRemoteRoot, &record);
    const QString title = tr("File %1 already locked.").arg(_fileName);
    // Someone else's lock is no lock of ours to last or to release.
    if (!_accountState->account()->fileCanBeUnlocked(journal, _relativePathToRemoteRoot)) {
        fileLockProcedureComplete(title, tr("Locked by %1").arg(record._lockstate._lockOwnerDisplayName), false);
        return;
    }
    fileLockProcedureComplete(
        title, lockDurationMessage(record._lockstate._lockTime, record._lockstate._lockTimeout), true);
}

void EditLocallyJob::fileLockSuccess(const SyncFileItemPtr &item)
{
    qCDebug(lcEditLocallyJob) << "File lock succeeded, showing notification";
    stopWaiting();
    Systray::instance()->showMessage(tr("File %1 now locked.").arg(_fileName),
                                     lockDurationMessage(item->_lockTime, item->_lockTimeout),
                                     QSystemTrayIcon::Information);
    openFile();
}

// A failed lock is reported as a warning only; the file is opened without one.
void EditLocallyJob::fileLockError(const QString &errorMessage)
{
    qCWarning(lcEditLocallyJob) << "File lock failed, showing notification" << _relPath << errorMessage;
    Systray::instance()->showMessage(tr("File %1 could not be locked.").arg(_fileName), errorMessage,
                                     QSystemTrayIcon::Warning);
    stopWaiting();
    openFile();
}

// The success flag chooses just the icon of the notification; the file is opened in both cases.
void EditLocallyJob::fileLockProcedureComplete(const QString &notificationTitle, const QString &notificationMessage,
                                               bool success)
{
    Systray::instance()->showMessage(notificationTitle, notificationMessage,
                                     success ? QSystemTrayIcon::Information : QSystemTrayIcon::Warning);
    stopWaiting();
    openFile();
}

void EditLocallyJob::stopWaiting()
{
    disconnectSyncWaits();
    disconnectFolderSignals();
}

// The list has to end up empty, because the destroyed handler in startEditLocally takes a
// non-empty list as a lock still being waited for.
void EditLocallyJob::disconnectFolderSignals()
{
    for (const auto &connection : std::as_const(_folderConnections)) {
        disconnect(connection);
    }
    _folderConnections.clear();
}

void EditLocallyJob::openFile()
{
    if (_localFilePath.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "Could not edit locally. Invalid local file path.";
        showError(tr("Could not start editing locally."), tr("Invalid local file path."));
        return;
    }
    const QUrl url = QUrl::fromLocalFile(_localFilePath);
    // The desktop may take its time: the opening runs on the thread pool, and its answer comes
    // back through a watcher of the job, which is gone with a job deleted meanwhile.
    auto opened = std::make_shared<bool>(false);
    auto opening = std::make_shared<QPromise<void>>();
    opening->start();
    auto *watcher = new QFutureWatcher<void>(this);
    // Connected before setFuture, so that an opening which finishes at once is still noticed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, opened] {
        // Pairs with announceHandOver on the same address and comes before the result is read.
        acceptHandOver(opened.get());
        watcher->deleteLater();
        slotFileOpened(*opened);
    });
    watcher->setFuture(opening->future());
    // The task reaches its thread through the pool's queue, and the answer comes back with the
    // future's end: both hand-overs are announced (see threadhandover.h).
    QThreadPool::globalInstance()->start(handedOver([url, opened, opening] {
        *opened = Platform::openLocalFile(url);
        // The result is written first, then announced, and the future finishes last, since its end
        // is what makes the watcher read the value.
        announceHandOver(opened.get());
        opening->finish();
    }));
}

// The loading dialog is closed and the stopped sync scheduled again before success is looked at,
// so a failed opening gets both as well.
void EditLocallyJob::slotFileOpened(bool success)
{
    Systray::instance()->destroyEditFileLocallyLoadingDialog();
    if (_restartSyncAfterOpening && _folderForFile) {
        // The file's own run may still be going, and a folder starts no second run: the folder
        // manager starts the stopped one again once the folder is free.
        FolderMan::instance()->scheduleFolder(_folderForFile);
    }
    if (!success) {
        showError(tr("Could not open %1").arg(Utility::escape(_fileName)), tr("Please try again."));
        return;
    }
    // Set before the signal, so that a late failure finds the job done and shows no message after
    // a successful opening.
    _ended = true;
    emit finished();
}

} // namespace TDC
