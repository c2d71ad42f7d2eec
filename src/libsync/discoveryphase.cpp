/*
 * Runs the discovery of a sync: directory jobs are started one root at a time, local folders are
 * listed on disk and server folders over WebDAV, and journal records are read on a thread of their
 * own. DiscoveryPhase holds what the directory jobs share: removals, renames, selective sync lists
 * and the listing budget. A removal found early can still be taken back when its file turns up as
 * a move, so queued deleted directories run after the current root job and the closing steps after
 * the last of them. The two listing jobs each examine one folder and report through signals.
 */
#include "discoveryphase.h"

#include "asserts.h"
#include "clientsideencryptionjobs.h"
#include "configfile.h"
#include "davnamespaces.h"
#include "discovery.h"
#include "foldermetadata.h"
#include "httplogger.h"
#include "syncjournaldb.h"
#include "threadhandover.h"
#include "utility.h"
#include "vfs.h"
#include "vio/vorel_vio_local.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace TDC {

Q_LOGGING_CATEGORY(lcDiscovery, "cirrane.sync.discovery", QtInfoMsg)

namespace {
    bool isDirectoryType(VorelEnums::ItemType type)
    {
        return type == VorelEnums::ItemTypeDirectory || type == VorelEnums::ItemTypeVirtualDirectory;
    }

    // A virtual directory is no virtual file here; it counts as a plain directory in
    // isDirectoryType. A virtual file that is marked for download still counts as virtual.
    bool isVirtualType(VorelEnums::ItemType type)
    {
        return type == VorelEnums::ItemTypeVirtualFile || type == VorelEnums::ItemTypeVirtualFileDownload;
    }
} // namespace

// ---------------------------------------------------------------------------------------
// DiscoveryPhase

void DiscoveryPhase::startJob(ProcessDirectoryJob *job)
{
    ENFORCE(!_activeRootJob);
    connect(this, &DiscoveryPhase::itemDiscovered, this, &DiscoveryPhase::slotItemDiscovered, Qt::UniqueConnection);
    connect(job, &ProcessDirectoryJob::finished, this, [this, job] { rootJobFinished(job); });
    _activeRootJob = job;
    job->start();
}

void DiscoveryPhase::rootJobFinished(ProcessDirectoryJob *job)
{
    ENFORCE(_activeRootJob == job);
    // Cleared before anything else happens, since startJob below insists that no root job is
    // active.
    _activeRootJob = nullptr;
    // The directory's own item is handed on after its job has finished, thus after the job has
    // dealt with everything below it.
    if (job->_dirItem) {
        emit itemDiscovered(job->_dirItem);
    }
    job->deleteLater();

    // Deleted directories wait here until the running root job is done, which gives
    // findAndCancelDeletedJob the chance to drop those that turn out to have moved. Each finished
    // job starts the next one through this same method, and the closing steps below run once the
    // queue is empty.
    if (!_pendingDeletedDirectories.isEmpty()) {
        auto next = _pendingDeletedDirectories.begin();
        ProcessDirectoryJob *nextJob = next.value();
        // Taken out of the queue before the start, so that findAndCancelDeletedJob can no longer
        // find and delete a job that is running.
        _pendingDeletedDirectories.erase(next);
        startJob(nextJob);
        return;
    }
    // Runs after the last queued directory, when no job can take a removal back any more. A
    // failure ends the run with fatalError alone; finished is not emitted then.
    if (const auto failed = _removals.removeStaleAtEnd()) {
        qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << *failed;
        emit fatalError(tr("Error while deleting file record %1 from the database").arg(*failed),
                        ErrorCategory::GenericError);
        return;
    }
    markPermanentDeletionRequests();
    listOtherEntriesOfMovedRecordsNextRun();
    emit finished();
}

// A move's source item takes the record's path in this run, so the entry the server holds
// there now gets no item of its own: the next run lists it, and the folders above do not
// keep an ETag that would skip it.
void DiscoveryPhase::listOtherEntriesOfMovedRecordsNextRun()
{
    // Checked at the end because a rename of the path may be found long after the server's other
    // entry was noted. Entries whose path did not move in this run are passed over.
    for (auto it = _otherEntriesOnServer.cbegin(); it != _otherEntriesOnServer.cend(); ++it) {
        if (wasRenamed(it.key())) {
            qCInfo(lcDiscovery) << "The server holds another entry where" << it.key() << "moved from, at" << it.value()
                                << ": listed again next run";
            // The folders above keep no ETag, under their names before and after this run's moves.
            _journal->schedulePathForRemoteDiscovery(it.key());
            _journal->schedulePathForRemoteDiscovery(it.value());
            _anotherSyncNeeded = true;
        }
    }
}

// Both lists are kept sorted: the white list is searched with binary_search and grown with
// upper_bound, and either gives wrong answers on an unsorted list.
void DiscoveryPhase::setSelectiveSyncBlackList(const QStringList &list)
{
    _selectiveSyncBlackList = list;
    std::sort(_selectiveSyncBlackList.begin(), _selectiveSyncBlackList.end());
}

void DiscoveryPhase::setSelectiveSyncWhiteList(const QStringList &list)
{
    _selectiveSyncWhiteList = list;
    std::sort(_selectiveSyncWhiteList.begin(), _selectiveSyncWhiteList.end());
}

bool DiscoveryPhase::isSelectiveSyncBlacklisted(const QString &path) const
{
    if (_selectiveSyncBlackList.isEmpty()) {
        return false;
    }
    return SyncJournalDb::findPathInSelectiveSyncList(_selectiveSyncBlackList, path);
}

// The size check applies where files are really downloaded, so it needs a vfs whose mode is Off. A
// limit of 0 or less switches it off, and so does a missing vfs.
bool DiscoveryPhase::bigFolderCheckEnabled() const
{
    return _syncOptions._newBigFolderSizeLimit > 0 && _syncOptions._vfs && _syncOptions._vfs->mode() == Vfs::Off;
}

// Calls back with true when the folder has to be confirmed by the user first, after newBigFolder
// was emitted, and with false when it can be synced. The callback may run before this method
// returns or later, once the server has answered the size request, so callers must be ready for
// both. After abort it may not run at all.
void DiscoveryPhase::checkSelectiveSyncNewFolder(const QString &path, RemotePermissions remotePerm,
                                                 const std::function<void(bool)> &callback)
{
    const bool vfsOff = _syncOptions._vfs && _syncOptions._vfs->mode() == Vfs::Off;
    // External storage is asked about whatever its size, which is why this comes before the size
    // check and before the white list lookup that also accepts parents.
    if (_syncOptions._confirmExternalStorage && vfsOff && remotePerm.hasPermission(RemotePermissions::PermMounted)) {
        // Only a confirmation of exactly this folder counts, not one of a parent.
        const QString withSlash = path + QLatin1Char('/');
        if (std::binary_search(_selectiveSyncWhiteList.cbegin(), _selectiveSyncWhiteList.cend(), withSlash)) {
            return callback(false);
        }
        emit newBigFolder(path, true);
        return callback(true);
    }

    // A white listed folder skips the size request, so nothing is asked of the server and the
    // callback runs at once.
    if (SyncJournalDb::findPathInSelectiveSyncList(_selectiveSyncWhiteList, path)) {
        return callback(false);
    }

    checkFolderSizeLimit(path, [this, path, callback](bool bigFolder) {
        if (bigFolder) {
            emit newBigFolder(path, false);
            return callback(true);
        }
        // Confirmed small: its children need no size check of their own.
        const QString withSlash = path + QLatin1Char('/');
        const auto it = std::upper_bound(_selectiveSyncWhiteList.begin(), _selectiveSyncWhiteList.end(), withSlash);
        // Inserted at its sorted place, behind equal entries. With "Docs/" and "Photos/" in the
        // list, "Music/" goes between them and the binary search for external storage keeps
        // working.
        _selectiveSyncWhiteList.insert(it, withSlash);
        callback(false);
    });
}

// Only tells the user: the folder goes on syncing and neither list changes. Folders that were
// already decided on, by being on one of the lists, are not measured again. The configuration is
// read after the cheaper test has passed.
void DiscoveryPhase::checkSelectiveSyncExistingFolder(const QString &path)
{
    if (!bigFolderCheckEnabled() || !ConfigFile().notifyExistingFoldersOverLimit()
        || SyncJournalDb::findPathInSelectiveSyncList(_selectiveSyncWhiteList, path)
        || SyncJournalDb::findPathInSelectiveSyncList(_selectiveSyncBlackList, path)) {
        return;
    }
    checkFolderSizeLimit(path, [this, path](bool bigFolder) {
        if (bigFolder) {
            emit existingFolderNowBig(path);
        }
    });
}

// Asks the server for the folder's total size and calls back with whether it reaches the limit.
// With the check switched off it calls back with false before returning.
void DiscoveryPhase::checkFolderSizeLimit(const QString &path, const std::function<void(bool)> &completionCallback)
{
    if (!bigFolderCheckEnabled()) {
        return completionCallback(false);
    }
    // Copied now, so the answer is compared with the limit that held when the request was made.
    const qint64 limit = _syncOptions._newBigFolderSizeLimit;
    auto *job = new PropfindJob(_account, _remoteRoot + path, this);
    job->setProperties({ QByteArrayLiteral("resourcetype"), QByteArray(davNamespaceTd) + ":size" });
    connect(job, &PropfindJob::finishedWithError, this, [completionCallback] {
        // A folder whose size cannot be read is synced.
        completionCallback(false);
    });
    connect(job, &PropfindJob::result, this, [path, limit, completionCallback](const QVariantMap &values) {
        // A reply without a size gives 0 here, which is below any limit that enables the check, so
        // the folder counts as small.
        const qint64 size = values.value(QStringLiteral("size")).toLongLong();
        qCDebug(lcDiscovery) << "Folder size check complete for" << path << "result:" << size << "limit:" << limit;
        // Reaching the limit is enough: with a limit of 1000 bytes, a folder of 1000 is big and
        // one of 999 is not.
        completionCallback(size >= limit);
    });
    job->start();
}

// Called when the entry at journalPath turns out to have moved, so that its removal must not
// happen. A removal can sit in three places: as an item already handed on, as a directory job
// still queued, or in _removals. All three are looked through. Returns whether one was found, and
// the ETag it carried; when several are found, the last one found supplies the ETag.
std::pair<bool, QByteArray> DiscoveryPhase::findAndCancelDeletedJob(const QString &journalPath)
{
    bool result = false;
    QByteArray oldEtag;
    const auto it = _deletedItems.find(journalPath);
    if (it != _deletedItems.end()) {
        const SyncFileItemPtr &item = *it;
        const auto instruction = item->_instruction;
        // An ignored virtual file keeps its instruction, since nothing would be removed for it. It
        // still leaves _deletedItems and counts as found.
        const bool ignoredVirtual
            = instruction == VorelEnums::VOREL_INSTRUCTION_IGNORE && item->_type == VorelEnums::ItemTypeVirtualFile;
        if (!ignoredVirtual) {
            const bool isRemove = instruction == VorelEnums::VOREL_INSTRUCTION_REMOVE;
            const bool isNewVirtual
                = instruction == VorelEnums::VOREL_INSTRUCTION_NEW && item->_type == VorelEnums::ItemTypeVirtualFile;
            const bool isRestoration = instruction == VorelEnums::VOREL_INSTRUCTION_NEW && item->_isRestoration;
            // Only these three kinds of item are expected among the deleted ones. Anything else
            // means the bookkeeping has gone wrong, so it is logged in detail and reported as a
            // fatal error.
            if (!isRemove && !isNewVirtual && !isRestoration) {
                qCWarning(lcDiscovery) << "ENFORCE(FAILING)" << journalPath;
                qCWarning(lcDiscovery) << "instruction == VOREL_INSTRUCTION_REMOVE" << isRemove;
                qCWarning(lcDiscovery) << "(instruction == VOREL_INSTRUCTION_NEW && type == ItemTypeVirtualFile)"
                                       << isNewVirtual;
                qCWarning(lcDiscovery) << "(instruction == VOREL_INSTRUCTION_NEW && isRestoration)" << isRestoration;
                qCWarning(lcDiscovery) << "instruction" << instruction;
                qCWarning(lcDiscovery) << "type" << item->_type;
                qCWarning(lcDiscovery) << "isRestoration" << item->_isRestoration;
                emit addErrorToGui(SyncFileItem::FatalError,
                                   QCoreApplication::translate("DiscoveryPhase", "Error while canceling deletion of a file"),
                                   journalPath, ErrorCategory::GenericError);
                emit fatalError(QCoreApplication::translate("DiscoveryPhase", "Error while canceling deletion of %1")
                                    .arg(journalPath),
                                ErrorCategory::GenericError);
            }
            changeHandedOnItem(item, ItemChange::RemovalBecameMove);
        }
        result = true;
        // Read before the erase: item is a reference into _deletedItems and dangles once the entry
        // is gone.
        oldEtag = item->_etag;
        _deletedItems.erase(it);
    }
    // take() gives a null pointer when no job is queued under the path. A job found here was never
    // started, as rootJobFinished takes a job out of the queue before starting it, so it can be
    // deleted directly.
    if (ProcessDirectoryJob *job = _pendingDeletedDirectories.take(journalPath)) {
        oldEtag = job->_dirItem ? job->_dirItem->_etag : QByteArray();
        delete job;
        result = true;
    }
    if (const auto keptEtag = _removals.takeBackBecauseMoved(journalPath)) {
        oldEtag = *keptEtag;
        result = true;
    }
    if (result) {
        // What lies below the moved entry travels with it, so the removals noted there are dealt
        // with too, but only if a removal was really cancelled here.
        _removals.takeAlongBelow(journalPath);
    }
    return { result, oldEtag };
}

namespace {
    const char *reasonOf(DiscoveryPhase::ItemChange why)
    {
        switch (why) {
        case DiscoveryPhase::ItemChange::RemovalBecameMove:
            return "it moved, its removal is cancelled";
        case DiscoveryPhase::ItemChange::KeptByAChangeBelow:
            return "kept, something below it changed on the other side: re-created where it was deleted";
        case DiscoveryPhase::ItemChange::ReplacedFolderKeptByAChangeBelow:
            return "replaced by a file while something below it changed on the other side: a conflict";
        case DiscoveryPhase::ItemChange::KeptForAnExcludedEntryBelow:
            return "kept, an entry below it that is never synced stays: not removed";
        case DiscoveryPhase::ItemChange::KeptFolderMoved:
            return "kept for a change below, it moved on the other side: not re-created";
        case DiscoveryPhase::ItemChange::TakenAlongByAMove:
            return "a folder above it moved and takes it along";
        case DiscoveryPhase::ItemChange::MoveIntoMovedFolderTakenBack:
            return "moved into the old place of a folder that moved: the move is undone, its source removed again";
        }
        return "";
    }
} // namespace

// Alters an item that listeners of itemDiscovered may already hold. The item is shared, so they
// see the new instruction without a second signal. Two reasons give the item new work to do; the
// others turn it into NONE, which leaves nothing to do for it.
void DiscoveryPhase::changeHandedOnItem(const SyncFileItemPtr &item, ItemChange why)
{
    const auto before = item->_instruction;
    if (why == ItemChange::KeptByAChangeBelow) {
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_NEW;
        // The removal is reversed, so its direction flips. A folder deleted locally is a removal
        // going Up; if something below it changed on the server, it becomes a new directory going
        // Down, which re-creates it locally.
        item->_direction = item->_direction == SyncFileItem::Up ? SyncFileItem::Down : SyncFileItem::Up;
        item->_type = VorelEnums::ItemTypeDirectory;
    } else if (why == ItemChange::ReplacedFolderKeptByAChangeBelow) {
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_CONFLICT;
        // A conflict is expressed as a download. An item that was going Up is turned round and
        // described as the directory the server still has; one already going Down keeps its type
        // and direction.
        if (item->_direction == SyncFileItem::Up) {
            item->_type = VorelEnums::ItemTypeDirectory;
            item->_direction = SyncFileItem::Down;
        }
    } else {
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_NONE;
    }
    qCInfo(lcDiscovery).nospace() << "Changed " << item->_file << " from " << before << " to " << item->_instruction
                                  << " (direction " << item->_direction << "): " << reasonOf(why);
}

void DiscoveryPhase::markPermanentDeletionRequests()
{
    // Runs once all directories are done, because until then a removal may still be cancelled or
    // changed into something else. A path whose removal was cancelled has no item any more and is
    // skipped. Only a removal that goes Up can ask the server for a permanent deletion.
    for (const QString &path : std::as_const(_permanentDeletionRequests)) {
        const SyncFileItemPtr item = _deletedItems.value(path);
        if (!item) {
            qCWarning(lcDiscovery) << "didn't find an item for" << path << "(yet)";
            continue;
        }
        if (item->_instruction == VorelEnums::VOREL_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Up) {
            qCDebug(lcDiscovery) << "requested permanent server-side deletion for" << path;
            item->_synchronizationOptions = SyncFileItem::SynchronizationOptions::WantsPermanentDeletion;
        } else {
            qCInfo(lcDiscovery) << "will not request permanent deletion for" << path
                                << "as the instruction is not VOREL_INSTRUCTION_REMOVE, or the direction is not Up";
        }
    }
}

bool DiscoveryPhase::isLeftOutOfSingleItemRun(const QString &serverPath) const
{
    // An empty list means the run is not restricted, so nothing is left out.
    return !_listExclusiveFiles.isEmpty() && !_listExclusiveFiles.contains(serverPath);
}

bool DiscoveryPhase::wasRenamed(const QString &path) const
{
    return _localRenames.contains(path) || _serverRenames.contains(path);
}

bool DiscoveryPhase::isMovedTheSameWayOnBothSides(const QString &path) const
{
    const QString movedHere = renamedTo(path, SyncFileItem::Up);
    // The null test matters because two null strings compare equal: without it, two answers of
    // "not moved" would pass for the same move.
    return !movedHere.isNull() && renamedTo(path, SyncFileItem::Down) == movedHere;
}

// The maps are sorted by path, so everything below a folder lies in one block starting at
// "folder/", and one lookup is enough. For path "a", the keys "a-b" and "a.txt" sort before "a/"
// and "ab" sorts after its block, so the first key not less than "a/" is "a/x" if that was moved.
bool DiscoveryPhase::isMovedAtOrBelow(const QString &path) const
{
    const QString prefix = path + QLatin1Char('/');
    const auto movedBelow = [&prefix](const QMap<QString, QString> &renames) {
        const auto next = renames.lowerBound(prefix);
        return next != renames.cend() && next.key().startsWith(prefix);
    };
    return wasRenamed(path) || movedBelow(_localRenames) || movedBelow(_serverRenames);
}

QString DiscoveryPhase::deletedParent(const QString &path) const
{
    // Starts with the path itself, then cuts one component at a time: "a/b/c", "a/b", "a". Without
    // a slash left, lastIndexOf gives -1, which max turns into 0; the prefix becomes empty and the
    // loop ends. The nearest deleted entry wins, and a null string means there is none.
    for (QString prefix = path; !prefix.isEmpty();
         prefix.truncate(std::max<qsizetype>(prefix.lastIndexOf(QLatin1Char('/')), 0))) {
        if (_deletedItems.contains(prefix)) {
            return prefix;
        }
    }
    return {};
}

// Empties both stores of removals below a folder, except for paths that stays accepts. The
// callback taken hears about items only; queued directory jobs are deleted without a word, which
// is possible because they have not started.
void DiscoveryPhase::takeRemovalsBelow(const QString &below, const std::function<bool(const QString &)> &stays,
                                       const std::function<void(const QString &, const SyncFileItemPtr &)> &taken)
{
    takeEntriesBelow(_deletedItems, below, taken, stays);
    takeEntriesBelow(_pendingDeletedDirectories, below, [](const QString &, ProcessDirectoryJob *job) { delete job; },
                     stays);
}

void DiscoveryPhase::handOnRemoval(const SyncFileItemPtr &removal)
{
    // Recorded before the signal goes out, so that whoever reacts to itemDiscovered already finds
    // the removal under its journal path.
    _deletedItems.insert(removal->_originalFile, removal);
    emit itemDiscovered(removal);
}

bool DiscoveryPhase::isRemovalBlocked(const QString &path) const
{
    const QString withSlash = path + QLatin1Char('/');
    auto it = _blockedRemovals.upperBound(withSlash);
    return it != _blockedRemovals.begin() && withSlash.startsWith((--it).key());
}

void DiscoveryPhase::checkCaseClashRecords()
{
    // Asking the journal for its case clash records once per folder would be costly, so the answer
    // is kept until the journal's change serial differs from the one it was read at.
    const quint64 journalSerial = _journal->changeSerial();
    if (_caseClashRecordsCheckedAt != journalSerial) {
        _noCaseClashRecords = _journal->caseClashConflictRecordPaths().isEmpty();
        _caseClashRecordsCheckedAt = journalSerial;
    }
}

void DiscoveryPhase::scheduleSyncOf(const QString &journalPath, qint64 seconds)
{
    _anotherSyncNeeded = true;
    _scheduledSyncFiles.insert(journalPath, seconds);
}

void DiscoveryPhase::offerDataFingerprint(const QByteArray &fingerprint)
{
    // The first fingerprint that is not empty wins for the whole run. An empty value here means
    // that none was offered yet.
    if (_dataFingerprint.isEmpty()) {
        _dataFingerprint = fingerprint;
    }
}

// Rewrites a path for a rename of a folder above it; a rename of the path itself is not applied.
// The search goes from the deepest parent upwards and stops at the first hit, so the map must hold
// complete new paths. For "A/B/f.txt" with "A" renamed to "X", "A/B" is not found, "A" is, and the
// result is "X/B/f.txt". If "A/B" were mapped to "C", the result would be "C/f.txt".
QString adjustRenamedPath(const QMap<QString, QString> &renamedItems, const QString &path)
{
    qsizetype slashPos = path.size();
    // Ending at 0 keeps an empty prefix from being looked up. It also stops before the start
    // position becomes -1, which lastIndexOf would read as the last character and so begin again
    // from the end.
    while ((slashPos = path.lastIndexOf(QLatin1Char('/'), slashPos - 1)) > 0) {
        const auto it = renamedItems.constFind(path.left(slashPos));
        if (it != renamedItems.constEnd()) {
            return *it + path.mid(slashPos);
        }
    }
    return path;
}

QString DiscoveryPhase::adjustRenamedPath(const QString &path, SyncFileItem::Direction direction) const
{
    // Down stands for moves made on the server, which are to be repeated locally; the other
    // direction looks at the local moves.
    return TDC::adjustRenamedPath(direction == SyncFileItem::Down ? _serverRenames : _localRenames, path);
}

// The phase keeps the job until rootJobFinished starts it or a move cancels it. Directories that
// are to be restored from the server are also remembered by name.
void DiscoveryPhase::queueDeletedDirectory(const QString &path, ProcessDirectoryJob *job)
{
    _pendingDeletedDirectories.insert(path, job);
    const SyncFileItemPtr &item = job->_dirItem;
    if (item && item->_isRestoration && item->_direction == SyncFileItem::Down
        && item->_instruction == VorelEnums::VOREL_INSTRUCTION_NEW) {
        _directoryNamesToRestore.append(path);
    }
}

DiscoveryPhase::DiscoveryPhase()
{
    // A single thread makes the journal reads run one after the other, in the order they were
    // requested.
    _journalReader.setMaxThreadCount(1);
}

DiscoveryPhase::~DiscoveryPhase()
{
    // Reader tasks hold a plain pointer to this object, so they must have ended before it goes.
    // Calling abort again after an earlier one does no harm.
    abort();
}

void DiscoveryPhase::abort()
{
    // The readers use the journal, which may go as soon as the run is stopped.
    _aborted = true;
    // Reads that have not begun are dropped; the wait is for the one in progress, since a running
    // read cannot be interrupted. Results it still posts are thrown away because _aborted is
    // already set.
    _journalReader.clear();
    _journalReader.waitForDone();
    // The server's answers reach the directory jobs through these jobs' signals, on this
    // thread: cut off, nothing of them arrives any more, even an answer already received.
    // The local listings' results come from other threads and may already be queued:
    // the directory jobs look at isAborted() for them. Those still to come are dropped.
    _poolLink->cut();
    const auto listings = findChildren<DiscoverySingleDirectoryJob *>();
    for (DiscoverySingleDirectoryJob *job : listings) {
        job->disconnect();
    }
    const auto requests = findChildren<AbstractNetworkJob *>();
    for (AbstractNetworkJob *job : requests) {
        job->disconnect();
    }
    // Last, the phase's own signals are cut, so its listeners hear neither finished nor further
    // items from a run that was stopped.
    disconnect();
}

// Reads a folder's journal records on the reader thread and passes them to done on the phase's
// thread. done is not called if the run was aborted or the receiver is gone by then, so a caller
// must not count on an answer. Reading errors are not reported separately here; done gets whatever
// folderRecords returned.
void DiscoveryPhase::readFolderRecords(const QString &journalPath, QObject *receiver,
                                       const std::function<void(SyncJournalDb::FolderRecords &&)> &done)
{
    if (_aborted) {
        return;
    }
    // The task goes to the reader's thread, and the records come back, through Qt's queues: both
    // hand-overs are announced.
    _journalReader.start(handedOver([journal = _journal, path = journalPath.toUtf8(), phase = this,
                                     guard = QPointer<QObject>(receiver), done] {
        auto folder = std::make_shared<SyncJournalDb::FolderRecords>(journal->folderRecords(path));
        QMetaObject::invokeMethod(
            phase,
            handedOver([phase, guard, done, folder] {
                // Records read before the run stopped are not processed: the journal may be gone.
                if (guard && !phase->_aborted) {
                    done(std::move(*folder));
                }
            }),
            Qt::QueuedConnection);
    }));
}

void DiscoveryPhase::scheduleMoreJobs()
{
    // Deferred to the event loop, so that a job asking for more work in the middle of its own
    // processing is not entered again before it has returned.
    QTimer::singleShot(0, this, &DiscoveryPhase::startMoreSubJobs);
}

void DiscoveryPhase::startMoreSubJobs()
{
    // At least one listing may run even if the option is 0 or negative; otherwise discovery would
    // never get past the root. With a limit of 6 and 4 listings active, the root job gets a budget
    // of 2.
    const int limit = std::max(1, _syncOptions._parallelNetworkJobs);
    if (!_aborted && _activeRootJob && _activeListingJobs < limit) {
        _activeRootJob->processSubJobs(limit - _activeListingJobs);
    }
}

// Sees every item while it is being emitted. The two flags are set and never cleared here: one
// upload error or one local removal is enough to mark the run.
void DiscoveryPhase::slotItemDiscovered(const SyncFileItemPtr &item)
{
    if (item->_instruction == VorelEnums::VOREL_INSTRUCTION_ERROR && item->_direction == SyncFileItem::Up) {
        _hasUploadErrors = true;
    }
    if (item->_instruction == VorelEnums::VOREL_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Down) {
        _hasDownloadRemovals = true;
    }
    _removals.noteDiscovered(item);
}

// ---------------------------------------------------------------------------------------
// DiscoverySingleLocalDirectoryJob

DiscoverySingleLocalDirectoryJob::DiscoverySingleLocalDirectoryJob(const AccountPtr &account, const QString &localRoot,
                                                                   const QString &localPath,
                                                                   const QSharedPointer<Vfs> &vfs,
                                                                   bool filesystemPermissionsReliable, QObject *parent)
    : QObject(parent)
    , _directoryPath(localRoot + localPath)
    , _relativeDirectoryPath(localPath.isEmpty() ? QString() : localPath + QLatin1Char('/'))
    , _account(account)
    , _vfs(vfs)
    , _filesystemPermissionsReliable(filesystemPermissionsReliable)
{
    // Once: a job is made for every folder of every run.
    static const int listType = qRegisterMetaType<QVector<TDC::LocalInfo>>("QVector<TDC::LocalInfo>");
    Q_UNUSED(listType);
}

// Lists one local folder on a worker thread and ends with exactly one signal: finished with the
// entries, finishedNonFatalError for a folder that may not be read, or finishedFatalError. A
// partial list is never delivered, since entries missing from it would look like local deletions.
void DiscoverySingleLocalDirectoryJob::run()
{
    acceptHandOver(this);
    QString path = _directoryPath;
    if (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }

    vorel_vio_handle_t *dh = vorel_vio_local_opendir(path);
    if (!dh) {
        // Saved at once, because logging may make system calls that overwrite errno.
        const int error = errno;
        qCInfo(lcDiscovery) << "Error while opening directory" << path << error;
        // A folder without read permission is reported as non-fatal; a missing folder or any other
        // failure is reported as fatal.
        if (error == EACCES) {
            emit finishedNonFatalError(tr("Directory not accessible on client, permission denied"));
        } else if (error == ENOENT) {
            emit finishedFatalError(tr("Directory not found: %1").arg(path));
        } else {
            emit finishedFatalError(tr("Error while opening directory %1").arg(path));
        }
        return;
    }

    // Every entry is examined after this.
    const qint64 examinedAt = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    QVector<LocalInfo> results;
    while (true) {
        // A null result from readdir means either the end of the folder or an error, and errno
        // alone tells them apart. It is reset before each call so that a value left over from
        // handling the previous entry is not taken for a failure.
        errno = 0;
        const std::unique_ptr<vorel_file_stat_s> dirent = vorel_vio_local_readdir(dh, _vfs.data(), _filesystemPermissionsReliable);
        if (!dirent) {
            break;
        }
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        LocalInfo info;
        info.name = decoder.decode(dirent->path);
        // Asked after the assignment above, because decode() works lazily and the bytes are
        // converted when the result becomes a QString. The stateless flag keeps an incomplete
        // sequence at the end of a name from waiting for more input.
        if (decoder.hasError()) {
            // A name that is not valid UTF-8 cannot be matched against the journal or the server.
            // It is left out of the results and reported as an ignored item, and the parent is
            // told that it has an ignored child. The path shown holds replacement characters for
            // the bad bytes.
            emit childIgnored(true);
            auto item = SyncFileItemPtr::create();
            // Relative to the sync folder, like every other item.
            item->_file = _relativeDirectoryPath + info.name;
            item->_instruction = VorelEnums::VOREL_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::NormalError;
            item->_errorString = tr("Filename encoding is not valid");
            emit itemDiscovered(item);
            continue;
        }
        info.modtime = dirent->modtime;
        info.size = dirent->size;
        info.inode = dirent->inode;
        info.changeTime = dirent->ctime_ns;
        info.changeTimeToRecord
            = SyncJournalFileRecord::changeTimeToRecord(dirent->modtime_ns, dirent->ctime_ns, examinedAt);
        info.type = dirent->type;
        info.isDirectory = isDirectoryType(dirent->type);
        info.isVirtualFile = isVirtualType(dirent->type);
        info.isSymLink = dirent->type == VorelEnums::ItemTypeSoftLink;
        info.isHidden = dirent->is_hidden;
        info.isMetadataMissing = dirent->missing_placeholder_metadata;
        // An entry that could not be examined stays listed: the merge reports it as
        // ignored rather than letting a synced file look deleted.
        results.push_back(info);
    }

    // The value belongs to the readdir call that ended the loop, as nothing else has run since. It
    // has to be read before closedir, which may change errno.
    const int error = errno;
    if (error != 0) {
        vorel_vio_local_closedir(dh);
        qCWarning(lcDiscovery) << "readdir failed for file in " << path << " - errno: " << error;
        emit finishedFatalError(tr("Error while reading directory %1").arg(path));
        return;
    }
    errno = 0;
    // A failing close is only logged: all entries have been read by now, so the listing is
    // complete.
    if (vorel_vio_local_closedir(dh) != 0) {
        qCWarning(lcDiscovery) << "closedir failed for file in " << path << " - errno: " << errno;
    }
    emit finished(results);
}

// ---------------------------------------------------------------------------------------
// DiscoverySingleDirectoryJob

namespace {
    // Reads a quota value; -1 when it is not a number.
    qint64 quotaValue(const QString &value, bool *ok)
    {
        // Parsed as a floating point number so that values in exponent form are accepted too:
        // "1.5e3" gives 1500. Negative values are passed on as they are, and whole numbers stay
        // exact up to 2^53.
        const double number = value.toDouble(ok);
        return *ok ? static_cast<qint64>(number) : -1;
    }
} // namespace

DiscoverySingleDirectoryJob::DiscoverySingleDirectoryJob(const AccountPtr &account, const QString &path,
                                                         const QString &remoteRootFolderPath,
                                                         const QSet<QString> &topLevelE2eeFolderPaths,
                                                         ItemEncryptionStatus parentEncryptionStatus, QObject *parent)
    : QObject(parent)
    , _listedPath(remoteRootFolderPath + path)
    , _remoteRootPath(remoteRootFolderPath)
    , _account(account)
    , _currentEncryptionStatus(parentEncryptionStatus)
    , _topLevelEncryptedFolders(topLevelE2eeFolderPaths)
{
}

// Starts the chain that ends in finishWith. Each entry of the listing arrives through
// directoryListingIteratedSlot; the end of the listing then either delivers the entries or, in an
// encrypted folder, first fetches the metadata that gives them their real names.
void DiscoverySingleDirectoryJob::start()
{
    auto *lsColJob = new LsColJob(_account, _listedPath);
    lsColJob->setParent(this);
    lsColJob->setProperties(
        LsColJob::defaultProperties(_isRootListing ? LsColJob::RootFolder : LsColJob::ChildFolder, _account));
    connect(lsColJob, &LsColJob::directoryListingIterated, this,
            &DiscoverySingleDirectoryJob::directoryListingIteratedSlot);
    connect(lsColJob, &LsColJob::finishedWithError, this, &DiscoverySingleDirectoryJob::lsJobFinishedWithErrorSlot);
    connect(lsColJob, &LsColJob::finishedWithoutError, this,
            &DiscoverySingleDirectoryJob::lsJobFinishedWithoutErrorSlot);
    lsColJob->start();
    _listingJob = lsColJob;
}

void DiscoverySingleDirectoryJob::abort()
{
    // Both are checked because the network job may already be gone or may not have a reply.
    if (_listingJob && _listingJob->reply()) {
        _listingJob->reply()->abort();
    }
}

// The one way out of this job, for success and failure alike. Each path must get here once and
// return right after. Deletion is deferred, so receivers of the signal can still read the job's
// other results.
void DiscoverySingleDirectoryJob::finishWith(const HttpResult<QVector<RemoteInfo>> &result)
{
    emit finished(result);
    deleteLater();
}

void DiscoverySingleDirectoryJob::directoryListingIteratedSlot(const QString &file, const QMap<QString, QString> &map)
{
    const auto algorithm = _account->serverHasMountRootProperty() ? RemotePermissions::UseMountRootProperty
                                                                  : RemotePermissions::KeepMountedFlag;
    // The folder's own properties come from its own entry only: taken from a child, a
    // read-only file's permissions would make every new local entry a forbidden one.
    if (_listingJob && _listingJob->isListedFolder(file)) {
        if (!_folderEntrySeen) {
            _folderEntrySeen = true;
            handleFolderEntry(file, map, algorithm);
        }
        // A repeated entry for the folder itself is dropped; the first one counts, and neither
        // becomes a child.
        return;
    }
    RemoteInfo result;
    const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
    result.name = slash < 0 ? file : file.mid(slash + 1);
    // Marks the size as unknown until the properties are read, so that it cannot be mistaken for
    // an empty file. Directories are set to 0 afterwards, whatever the server reported for them.
    result.size = -1;
    LsColJob::propertyMapToRemoteInfo(map, algorithm, result);
    if (result.isDirectory) {
        result.size = 0;
    }
    _entries.push_back(result);
}

// Takes the folder's own properties from the listing. The signals sent here go out while the
// listing is still being read, so the receiver has permissions, file id and quota before finished
// arrives. A property the server left out sends no signal, which differs from sending an empty
// value.
void DiscoverySingleDirectoryJob::handleFolderEntry(const QString &file, const QMap<QString, QString> &map,
                                                    RemotePermissions::MountedPermissionAlgorithm algorithm)
{
    const auto etag = map.constFind(QStringLiteral("getetag"));
    if (etag != map.constEnd()) {
        _folderEtag = parseEtag(etag->toUtf8().constData());
    }
    const auto permissions = map.constFind(QStringLiteral("permissions"));
    if (permissions != map.constEnd()) {
        emit firstDirectoryPermissions(RemotePermissions::fromServerString(*permissions, algorithm, map));
    }
    const auto fingerprint = map.constFind(QStringLiteral("data-fingerprint"));
    if (fingerprint != map.constEnd()) {
        _dataFingerprint = fingerprint->toUtf8();
        if (_dataFingerprint.isEmpty()) {
            // The server sent the property empty: remember that it has one.
            _dataFingerprint = "[empty]";
        }
    }
    const auto fileId = map.constFind(QStringLiteral("fileid"));
    if (fileId != map.constEnd()) {
        // Kept as text even if it is not a number, because the metadata request uses it in this
        // form; only the signal needs the numeric value.
        _localFileId = fileId->toUtf8();
        bool ok = false;
        const qint64 numericFileId = _localFileId.toLongLong(&ok);
        if (ok) {
            qCDebug(lcDiscovery) << "received numericFileId=" << numericFileId;
            emit firstDirectoryFileId(numericFileId);
        } else {
            qCWarning(lcDiscovery) << "conversion to qint64 failed _localFileId=" << _localFileId;
        }
    }
    // Otherwise the status handed over from the parent stays in force. The version set here is
    // provisional: applyMetadataNames replaces it with the one found in the metadata.
    if (map.value(QStringLiteral("is-encrypted")) == QLatin1String("1")) {
        _currentEncryptionStatus = ItemEncryptionStatus::EncryptedMigratedV2_0;
    }
    const auto used = map.constFind(QStringLiteral("quota-used-bytes"));
    const auto available = map.constFind(QStringLiteral("quota-available-bytes"));
    // Both values must be present for the quota to be reported. One that is present but not a
    // number is passed on as -1.
    if (used != map.constEnd() && available != map.constEnd()) {
        bool usedOk = false;
        bool availableOk = false;
        _folderQuota.bytesUsed = quotaValue(*used, &usedOk);
        _folderQuota.bytesAvailable = quotaValue(*available, &availableOk);
        qCDebug(lcDiscovery) << "Setting quota for" << file << "bytesUsed:" << _folderQuota.bytesUsed
                             << "bytesAvailable:" << _folderQuota.bytesAvailable << "ok:" << availableOk;
        emit setfolderQuota(_folderQuota);
    }
}

void DiscoverySingleDirectoryJob::lsJobFinishedWithErrorSlot(QNetworkReply *reply)
{
    // Becomes 0 when no HTTP response was received, for example when the connection failed.
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString message = _listingJob ? _listingJob->errorString() : reply->errorString();
    qCWarning(lcDiscovery) << "LSCOL job error" << HttpLogger::redactSecrets(reply->errorString()) << code
                           << reply->error();

    // The transfer itself went well, so the network layer has no useful error text; the content
    // type shows that something other than a listing came back, and the message is replaced.
    if (reply->error() == QNetworkReply::NoError && !LsColJob::isListingContentType(reply->rawHeader("Content-Type"))) {
        message = tr("The server returned an unexpected response that couldn’t be read. Please reach out to your "
                     "server administrator.”");
        qCWarning(lcDiscovery) << "Server error: PROPFIND reply is not XML formatted!";
    }
    if (reply->error() == QNetworkReply::ContentAccessDenied) {
        emit _account->termsOfServiceNeedToBeChecked();
    }
    finishWith(HttpError { code, message });
}

void DiscoverySingleDirectoryJob::lsJobFinishedWithoutErrorSlot()
{
    if (!_folderEntrySeen) {
        // With neither the folder nor a child in it, the reply says nothing about the folder.
        // Delivered as a success it would pass for an empty folder, and everything synced in it
        // would look deleted on the server.
        if (_entries.isEmpty()) {
            finishWith(HttpError { 0, tr("Server error: PROPFIND reply is not XML formatted!") });
            return;
        }
        // The entries are the folder's; only its own properties are unknown. Unknown
        // permissions allow everything.
        qCWarning(lcDiscovery) << "The listing of" << _listedPath << "has no entry of the folder itself";
    }
    const QByteArray timestamp = _listingJob ? _listingJob->responseTimestamp() : QByteArray();
    // Sent before finished, and in encrypted folders even before the metadata is requested.
    // Without a usable response date the time is an invalid QDateTime.
    emit etag(_folderEtag, QDateTime::fromString(QString::fromUtf8(timestamp), Qt::RFC2822Date));

    // The status may come from the folder's own entry or from its parent, so subfolders of an
    // encrypted folder fetch metadata as well.
    if (_currentEncryptionStatus != ItemEncryptionStatus::NotEncrypted
        && _account->capabilities().clientSideEncryptionAvailable()) {
        fetchE2eMetadata();
        return;
    }
    finishWith(_entries);
}

void DiscoverySingleDirectoryJob::fetchE2eMetadata()
{
    auto *metadataJob = new GetMetadataApiJob(_account, _localFileId);
    connect(metadataJob, &GetMetadataApiJob::jsonReceived, this, &DiscoverySingleDirectoryJob::metadataReceived);
    connect(metadataJob, &GetMetadataApiJob::error, this, &DiscoverySingleDirectoryJob::metadataError);
    // The metadata job deletes itself after either outcome. These connections come after the ones
    // to this job's slots, and deletion is deferred in any case, so metadataReceived can still
    // read the signature from the sender.
    connect(metadataJob, &GetMetadataApiJob::error, metadataJob, &QObject::deleteLater);
    connect(metadataJob, &GetMetadataApiJob::jsonReceived, metadataJob, &QObject::deleteLater);
    metadataJob->start();
}

void DiscoverySingleDirectoryJob::metadataError(const QByteArray &fileId, int httpReturnCode)
{
    // The entries still carry their encrypted names: delivering them would make every
    // synced file of the folder look deleted locally and new on the server.
    qCWarning(lcDiscovery) << "E2EE Metadata job error for" << fileId << httpReturnCode;
    finishWith(HttpError { httpReturnCode,
                           tr("The metadata of the encrypted folder %1 could not be fetched.").arg(_listedPath) });
}

void DiscoverySingleDirectoryJob::metadataReceived(const QJsonDocument &json, int statusCode)
{
    Q_UNUSED(statusCode)
    qCDebug(lcDiscovery) << "Metadata received, applying it to the result list";
    // The signature is not part of the signal and has to be read from the sending job, so this
    // slot works only when reached through the signal, not when called directly.
    const auto *job = qobject_cast<GetMetadataApiJob *>(sender());
    if (!job) {
        qCDebug(lcDiscovery) << "metadataReceived must be called from GetMetadataApiJob's signal";
        finishWith(HttpError { 0, tr("Encrypted metadata setup error!") });
        return;
    }

    QString topLevelFolderPath = QStringLiteral("/");
    for (const QString &topLevelPath : std::as_const(_topLevelEncryptedFolders)) {
        if (_listedPath == topLevelPath) {
            break;
        }
        // The slash keeps a sibling with a longer name out: with "/Enc" as top-level folder,
        // "/Enc/sub" matches and "/Enc-old" does not. A folder that is itself top-level leaves the
        // loop with "/" unchanged.
        if (_listedPath.startsWith(topLevelPath + QLatin1Char('/'))) {
            topLevelFolderPath = topLevelPath;
            break;
        }
    }

    const QByteArray metadataText = json.toJson(QJsonDocument::Compact);
    const QByteArray signature = job->signature();
    const auto version = FolderMetadata::setupVersionFromExistingMetadata(metadataText);
    // These two metadata versions come with a signature, and without it the metadata is refused
    // before it is parsed any further. Other versions go on without one.
    if ((version == FolderMetadata::MetadataVersion::Version2_0 || version == FolderMetadata::MetadataVersion::Version2_1)
        && signature.isEmpty()) {
        qCDebug(lcDiscovery) << "Initial signature is empty.";
        _account->reportClientStatus(ClientStatusReportingStatus::E2EeError_GeneralError);
        finishWith(HttpError { 0, tr("Encrypted metadata setup error: initial signature from server is empty.") });
        return;
    }

    const RootEncryptedFolderInfo folderInfo(
        Utility::fullRemotePathToRemoteSyncRootRelative(topLevelFolderPath, _remoteRootPath));
    const auto folderType = _topLevelEncryptedFolders.contains(_listedPath) ? FolderMetadata::FolderType::Root
                                                                            : FolderMetadata::FolderType::Nested;
    auto *metadata = new FolderMetadata(_account, _remoteRootPath, metadataText, folderInfo, signature, folderType);
    // Setting up the metadata finishes by signal, and the listing is held back until then. The
    // deferred deletion leaves the object usable for the rest of this handler.
    connect(metadata, &FolderMetadata::setupComplete, this, [this, metadata] {
        metadata->deleteLater();
        if (!metadata->isValid()) {
            finishWith(HttpError { 0, tr("Encrypted metadata setup error!") });
            return;
        }
        applyMetadataNames(*metadata);
        finishWith(_entries);
    });
}

// Replaces the encrypted names in the listing with the real ones and stores what the metadata says
// about the folder's encryption. It has to run before finishWith, since the receiver reads both
// once finished arrives. An entry the metadata does not know keeps its server name and is not
// marked as encrypted.
void DiscoverySingleDirectoryJob::applyMetadataNames(const FolderMetadata &metadata)
{
    _fileDropDetected = metadata.isFileDropPresent();
    _metadataNeedsUpdate = metadata.encryptedMetadataNeedUpdate();
    _requiredEncryptionStatus = itemEncryptionStatusFromApiVersion(_account->capabilities().clientSideEncryptionVersion());
    _currentEncryptionStatus = metadata.existingMetadataEncryptionStatus();

    const auto files = metadata.files();
    for (RemoteInfo &entry : _entries) {
        const auto file = std::find_if(files.cbegin(), files.cend(), [&entry](const FolderMetadata::EncryptedFile &f) {
            return f.encryptedFilename == entry.name;
        });
        if (file == files.cend()) {
            continue;
        }
        entry.isE2eEncrypted = true;
        // Built before the name is overwritten, as it needs the encrypted one. mid(1) drops the
        // leading slash: "/Enc/sub" and the entry "4f2a" give "Enc/sub/4f2a".
        entry.e2eMangledName = _listedPath.mid(1) + QLatin1Char('/') + entry.name;
        // The directory job refuses a name in clear that is not one path component.
        entry.name = file->originalFilename;
    }
}

} // namespace TDC
