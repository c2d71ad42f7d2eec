#pragma once

#include "tandrelsynclib.h"

#include "account.h"
#include "discoveryfoldermoves.h"
#include "discoveryremovals.h"
#include "networkjobs.h"
#include "remoteinfo.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncoptions.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QRunnable>
#include <QSet>
#include <QStringList>
#include <QThreadPool>
#include <QVector>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class ExcludedFiles;
class QNetworkReply;

namespace TDC {

class ProcessDirectoryJob;
class Vfs;

// One entry of a local directory listing.
struct TANDREL_SYNC_EXPORT LocalInfo
{
    QString name; // file name only; null for no entry
    qint64 modtime = 0;
    qint64 size = 0;
    quint64 inode = 0;
    qint64 changeTime = 0; // the inode change time in nanoseconds; 0 when the system gives none
    // The _localChangeTime of a record made from this examination of the entry.
    qint64 changeTimeToRecord = 0;
    VorelEnums::ItemType type = VorelEnums::ItemTypeSkip;
    bool isDirectory = false;
    bool isHidden = false;
    bool isVirtualFile = false;
    bool isSymLink = false;
    bool isMetadataMissing = false; // the virtual-files object expected placeholder data and found none
    bool isPermissionsInvalid = false;

    bool isValid() const { return !name.isNull(); }
};

// Lists one local directory on a thread of the global pool. Emits exactly one of the
// three finishing signals per run, after any number of itemDiscovered and childIgnored.
class TANDREL_SYNC_EXPORT DiscoverySingleLocalDirectoryJob : public QObject, public QRunnable
{
    Q_OBJECT
public:
    // localRoot ends with "/"; localPath is the directory relative to it, empty for the root.
    // The job keeps the Vfs alive: the run may end, and its folder go, while it reads.
    DiscoverySingleLocalDirectoryJob(const AccountPtr &account, const QString &localRoot, const QString &localPath,
                                     const QSharedPointer<Vfs> &vfs, bool filesystemPermissionsReliable,
                                     QObject *parent = nullptr);

    void run() override;

signals:
    void finished(const QVector<TDC::LocalInfo> &result);
    void finishedFatalError(const QString &errorString);
    void finishedNonFatalError(const QString &errorString);
    void itemDiscovered(const TDC::SyncFileItemPtr &item);
    void childIgnored(bool b);

private:
    QString _directoryPath; // the local root plus the directory's local path
    QString _relativeDirectoryPath; // the directory's local path with a trailing "/", empty for the root
    AccountPtr _account;
    QSharedPointer<Vfs> _vfs;
    bool _filesystemPermissionsReliable;
};

// Lists one server directory (PROPFIND of depth 1), reads the folder's own properties
// from the folder's own entry wherever the server puts it (unknown without one) and,
// for an end-to-end encrypted folder, replaces the mangled names by the names in clear.
// Reports once through finished and deletes itself.
class TANDREL_SYNC_EXPORT DiscoverySingleDirectoryJob : public QObject
{
    Q_OBJECT
public:
    using ItemEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus;

    DiscoverySingleDirectoryJob(const AccountPtr &account, const QString &path, const QString &remoteRootFolderPath,
                                const QSet<QString> &topLevelE2eeFolderPaths, ItemEncryptionStatus parentEncryptionStatus,
                                QObject *parent = nullptr);

    void markAsRootListing() { _isRootListing = true; }
    void start();
    void abort();

    bool isFileDropDetected() const { return _fileDropDetected; }
    bool encryptedMetadataNeedUpdate() const { return _metadataNeedsUpdate; }
    ItemEncryptionStatus currentEncryptionStatus() const { return _currentEncryptionStatus; }
    ItemEncryptionStatus requiredEncryptionStatus() const { return _requiredEncryptionStatus; }
    QByteArray dataFingerprint() const { return _dataFingerprint; }

signals:
    void firstDirectoryPermissions(const TDC::RemotePermissions &permissions);
    void etag(const QByteArray &etag, const QDateTime &time);
    void finished(const TDC::HttpResult<QVector<TDC::RemoteInfo>> &result);
    void setfolderQuota(const TDC::FolderQuota &folderQuota);
    void firstDirectoryFileId(qint64 fileId);

private slots:
    void directoryListingIteratedSlot(const QString &file, const QMap<QString, QString> &map);
    void lsJobFinishedWithoutErrorSlot();
    void lsJobFinishedWithErrorSlot(QNetworkReply *reply);
    void fetchE2eMetadata();
    void metadataReceived(const QJsonDocument &json, int statusCode);
    void metadataError(const QByteArray &fileId, int httpReturnCode);

private:
    void handleFolderEntry(const QString &file, const QMap<QString, QString> &map,
                           RemotePermissions::MountedPermissionAlgorithm algorithm);
    void finishWith(const HttpResult<QVector<RemoteInfo>> &result);
    void applyMetadataNames(const class FolderMetadata &metadata);

    QVector<RemoteInfo> _entries;
    QString _listedPath;
    QString _remoteRootPath;
    QByteArray _folderEtag;
    QByteArray _localFileId;
    AccountPtr _account;
    bool _folderEntrySeen = false;
    bool _isRootListing = false;
    ItemEncryptionStatus _currentEncryptionStatus = ItemEncryptionStatus::NotEncrypted;
    bool _fileDropDetected = false;
    bool _metadataNeedsUpdate = false;
    ItemEncryptionStatus _requiredEncryptionStatus = ItemEncryptionStatus::NotEncrypted;
    QPointer<LsColJob> _listingJob;
    QSet<QString> _topLevelEncryptedFolders;
    QByteArray _dataFingerprint;
    FolderQuota _folderQuota;
};

// The path with the deepest renamed ancestor replaced by its new path; the path itself
// is never looked up.
TANDREL_SYNC_EXPORT QString adjustRenamedPath(const QMap<QString, QString> &renamedItems, const QString &path);

// Hands fn each entry of a path-keyed map whose key begins with below, in key order, and
// takes it out of the map; but leaves those whose key stays says to keep.
template <typename Map, typename Fn, typename Stays>
void takeEntriesBelow(Map &map, const QString &below, Fn fn, Stays stays)
{
    for (auto it = map.lowerBound(below); it != map.end() && it.key().startsWith(below);) {
        if (stays(it.key())) {
            ++it;
            continue;
        }
        fn(it.key(), *it);
        it = map.erase(it);
    }
}

// Everything one discovery run of one folder shares.
//
// Who owns what:
// - The inputs below are the engine's: it sets them before startJob and nothing changes
//   them during the run; the directory jobs read them.
// - Everything else is the phase's own and private. The directory jobs change it only
//   through the operations below (note a rename found on either side, queue a removal,
//   block a removal, ask for a permanent deletion, find the removal above a path, ask for
//   another run); DiscoveryRemovals and DiscoveryFolderMoves keep their own bookkeeping and
//   reach the phase's through the same operations.
//
// The decisions that tie an item to items of other directories, and the one place each is
// made:
// - An entry already moved is no source of another move and yields no item of its own;
//   paths below a moved folder follow it: wasRenamed and adjustRenamedPath, on the renames
//   that the jobs' rename detection notes (noteServerRename, noteLocalRename).
// - A folder moved to the same place on both sides is one move, noted on both sides; its
//   records go along with it: ProcessDirectoryJob::applyMoveOnBothSides, and
//   DiscoveryRemovals::removeStaleAtEnd keeps all its records (isMovedTheSameWayOnBothSides).
// - A move whose source was to be removed cancels that removal: findAndCancelDeletedJob,
//   from the jobs' rename detection; it also runs the two below.
// - What was planned below the old place of a moved folder goes with the move:
//   DiscoveryRemovals::takeAlongBelow; what it has to undo is noted as it is emitted
//   (DiscoveryRemovals::noteDiscovered, from slotItemDiscovered).
// - A directory removed on one side only is re-created there when something below it
//   changed on the other side: DiscoveryRemovals::keepBecauseChangedBelow, from the
//   directory's job; a new entry below a pending removal (deletedParent) asks
//   DiscoveryRemovals::keepsRemovedDirectory whether it keeps the directory or is removed
//   too. Such a directory that moved on the other side goes there: takeBackBecauseMoved.
//   A folder replaced by a file on one side whose job found no change directly in it
//   (noteFolderReplacedByAFile) becomes a conflict when a removed folder below it is kept.
// - A removed directory that still holds an entry never synced (excluded, ignored) stays,
//   and so does every removed directory above it: the directory's job keeps its own item,
//   DiscoveryRemovals::keepBecauseExcludedBelow the pending removals above.
// - A folder move that would put a folder inside itself is not taken:
//   DiscoveryFolderMoves::movesIntoItself, in the jobs' rename detection.
// - The removal of a move's source that the move may not carry out (an invalid target)
//   becomes a restoration, and nothing below a restored directory is removed: blockRemoval
//   and queueDeletedDirectory note them, the jobs' permission check reads isRemovalBlocked
//   and directoryNamesToRestore.
// - Records of entries gone on both sides go when the run ends, except those a move took
//   along: DiscoveryRemovals::removeStaleAtEnd.
// - Server removals of moved encrypted entries skip the trash: requestPermanentDeletion,
//   applied to the pending removals by markPermanentDeletionRequests at the end.
//
// An item already handed on (emitted, or held as a pending removal) changes afterwards only
// in changeHandedOnItem, with its ItemChange: those are the changes one directory's
// decision makes to another directory's item. A directory job's own directory item, which
// it emits when it finishes, is still its own until then, also while a pending removal holds
// it: the job itself skips it on a listing error (IGNORE), turns a folder replaced by a file
// with changes directly in it into a conflict (through changeHandedOnItem, as a change found
// further down does), and keeps a removed folder that still holds changed or ignored entries
// (NONE) in completeIfDone.
class TANDREL_SYNC_EXPORT DiscoveryPhase : public QObject
{
    Q_OBJECT
public:
    DiscoveryPhase();
    ~DiscoveryPhase() override;

    // Inputs, set by the engine before startJob.
    QString _localRoot; // ends with "/"
    QString _remoteRoot; // begins and ends with "/"
    SyncJournalDb *_journal = nullptr;
    AccountPtr _account;
    SyncOptions _syncOptions;
    ExcludedFiles *_excludedFiles = nullptr;
    QRegularExpression _invalidFileNameRegex;
    QStringList _serverBlacklistedFiles;
    QStringList _allowedNamesWithSpaces; // absolute local paths
    bool _enforceWindowsFileNameCompatibility = false;
    bool _ignoreHiddenFiles = false;
    std::function<bool(const QString &)> _shouldDiscoverLocally;
    // Whether the folder watcher reported a change of this local path since the last run.
    std::function<bool(const QString &)> _localChangeReported;
    bool isLocalChangeReported(const QString &path) const { return _localChangeReported && _localChangeReported(path); }
    QStringList _forbiddenFilenames;
    QStringList _forbiddenFilenameBasenames;
    QStringList _forbiddenFilenameExtensions;
    QStringList _forbiddenFilenameCharacters;
    bool _filesystemPermissionsReliable = false;

    void startJob(ProcessDirectoryJob *job);
    // A single-item run lists only these server paths in the first directory it processes.
    void setListExclusiveFiles(const QStringList &serverPaths) { _listExclusiveFiles = serverPaths; }
    bool isLeftOutOfSingleItemRun(const QString &serverPath) const;
    void endSingleItemRestriction() { _listExclusiveFiles.clear(); }

    void setSelectiveSyncBlackList(const QStringList &list);
    void setSelectiveSyncWhiteList(const QStringList &list);
    bool isSelectiveSyncBlacklisted(const QString &path) const;
    // Grows by the new folders found small enough: their children need no check of their own.
    const QStringList &selectiveSyncWhiteList() const { return _selectiveSyncWhiteList; }

    // The callback gets true when the new folder is held back.
    void checkSelectiveSyncNewFolder(const QString &path, RemotePermissions remotePerm,
                                     const std::function<void(bool)> &callback);
    void checkSelectiveSyncExistingFolder(const QString &path);
    // The callback gets true when the folder is at least as large as the limit.
    void checkFolderSizeLimit(const QString &path, const std::function<void(bool)> &completionCallback);

    // Moves found in this run, by journal path: old path -> new path. A server move also
    // gives where the server has the entry now (serverPath), which differs from the new path
    // below a folder moved here whose move the server has not had yet.
    void noteServerRename(const QString &oldPath, const QString &newPath, const QString &serverPath)
    {
        _serverRenames.insert(oldPath, newPath);
        _serverRenamesOnServer.insert(oldPath, serverPath);
    }
    void noteLocalRename(const QString &oldPath, const QString &newPath) { _localRenames.insert(oldPath, newPath); }
    // A server move taken back: its source is removed again instead.
    void forgetServerRename(const QString &oldPath)
    {
        _serverRenames.remove(oldPath);
        _serverRenamesOnServer.remove(oldPath);
    }
    bool wasRenamed(const QString &path) const;
    // The server holds another entry (another file id) at the record's path, which is
    // targetPath after the moves of this run. Should the record turn out to have moved, that
    // entry is left to the next run, which lists the folders above again.
    void noteOtherEntryOnServer(const QString &journalPath, const QString &targetPath)
    {
        _otherEntriesOnServer.insert(journalPath, targetPath);
    }
    // A folder the server listed at its record's path in this run. Found elsewhere later in
    // the same run, it was moved there meanwhile.
    void noteFolderListedAtItsRecord(const QString &journalPath) { _foldersListedAtTheirRecords.insert(journalPath); }
    bool wasFolderListedAtItsRecord(const QString &journalPath) const
    {
        return _foldersListedAtTheirRecords.contains(journalPath);
    }
    // Where the path itself moved on that side; null when it did not.
    QString renamedTo(const QString &path, SyncFileItem::Direction side) const
    {
        return (side == SyncFileItem::Down ? _serverRenames : _localRenames).value(path);
    }
    QString adjustRenamedPath(const QString &path, SyncFileItem::Direction direction) const;
    // Where the server has the entry of a journal path now, before this run moves anything
    // there: below a folder the server moved, at the place the server moved it to. A request
    // made now, or a move made before those of this run above it, names this path.
    QString serverPathNow(const QString &path) const { return TDC::adjustRenamedPath(_serverRenamesOnServer, path); }
    // Whether both sides moved path to the same place.
    bool isMovedTheSameWayOnBothSides(const QString &path) const;
    // Whether a move of this run starts at path or below it.
    bool isMovedAtOrBelow(const QString &path) const;
    DiscoveryFolderMoves &folderMoves() { return _folderMoves; }
    DiscoveryRemovals &removals() { return _removals; }

    // Pending removals, by journal path: what a move found later may still cancel.
    void queueRemoval(const QString &journalPath, const SyncFileItemPtr &item) { _deletedItems.insert(journalPath, item); }
    // A removed directory's job, run after the root job's; a restored one's path is noted
    // for the permission check.
    void queueDeletedDirectory(const QString &path, ProcessDirectoryJob *job);
    SyncFileItemPtr pendingRemoval(const QString &journalPath) const { return _deletedItems.value(journalPath); }
    SyncFileItemPtr takePendingRemoval(const QString &journalPath) { return _deletedItems.take(journalPath); }
    // Takes out the pending removals below (a path ending with "/") but those stays keeps,
    // handing each item to taken; the removed directories' jobs there are dropped.
    void takeRemovalsBelow(const QString &below, const std::function<bool(const QString &)> &stays,
                           const std::function<void(const QString &, const SyncFileItemPtr &)> &taken);
    // A removal decided after the fact: queued and handed on.
    void handOnRemoval(const SyncFileItemPtr &removal);
    const QMap<QString, ProcessDirectoryJob *> &pendingDeletedDirectories() const { return _pendingDeletedDirectories; }
    const QStringList &directoryNamesToRestore() const { return _directoryNamesToRestore; }
    // The journal path of the nearest pending removal at or above path; empty when none.
    QString deletedParent(const QString &path) const;
    // Cancels a pending removal of the path; gives whether there was one and its etag.
    std::pair<bool, QByteArray> findAndCancelDeletedJob(const QString &journalPath);

    // The removal of the folder or file at path, and of all below it, becomes a restoration.
    void blockRemoval(const QString &path) { _blockedRemovals.insert(path + QLatin1Char('/'), true); }
    bool isRemovalBlocked(const QString &path) const;
    // The server removal of the path is to skip the server's trash.
    void requestPermanentDeletion(const QString &journalPath) { _permanentDeletionRequests.insert(journalPath); }
    const QSet<QString> &permanentDeletionRequests() const { return _permanentDeletionRequests; }
    void markPermanentDeletionRequests();

    // The listings under way, local and server, against the parallelism limit.
    void listingStarted() { ++_activeListingJobs; }
    void listingEnded() { --_activeListingJobs; }
    int activeListingJobs() const { return _activeListingJobs; }

    // Encrypted folders at the top of an encrypted tree, by server path.
    void noteTopLevelEncryptedFolder(const QString &serverPath) { _topLevelEncryptedFolders.insert(serverPath); }
    const QSet<QString> &topLevelEncryptedFolders() const { return _topLevelEncryptedFolders; }
    // Asks the journal again whether it has case-clash records, once it changed.
    void checkCaseClashRecords();
    bool hasCaseClashRecords() const { return !_noCaseClashRecords; }

    // What the run found out for the engine.
    void needAnotherSync() { _anotherSyncNeeded = true; }
    // Another run for the path in so many seconds.
    void scheduleSyncOf(const QString &journalPath, qint64 seconds);
    // The path no longer waits for a scheduled run.
    void unscheduleSyncOf(const QString &journalPath) { _unscheduledSyncFiles.append(journalPath); }
    // The first fingerprint offered (the journal's, else the server's) is the run's.
    void offerDataFingerprint(const QByteArray &fingerprint);
    bool anotherSyncNeeded() const { return _anotherSyncNeeded; }
    const QHash<QString, qint64> &scheduledSyncFiles() const { return _scheduledSyncFiles; } // path -> seconds
    const QStringList &unscheduledSyncFiles() const { return _unscheduledSyncFiles; }
    QByteArray dataFingerprint() const { return _dataFingerprint; }
    bool hasUploadErrors() const { return _hasUploadErrors; }
    bool hasDownloadRemovals() const { return _hasDownloadRemovals; }

    // Why an item already handed on, emitted or held by a pending removal, changes later.
    enum class ItemChange {
        // findAndCancelDeletedJob: the entry moved, its removal is cancelled.
        RemovalBecameMove,
        // DiscoveryRemovals::keepBecauseChangedBelow: a one-sided removal is re-created on
        // the deleting side instead.
        KeptByAChangeBelow,
        // The same for a folder replaced by a file on one side: a conflict, the folder
        // comes back to the replacing side and the file stays beside it.
        ReplacedFolderKeptByAChangeBelow,
        // DiscoveryRemovals::keepBecauseExcludedBelow: an entry below that is never synced
        // stays, and so does the directory, on this side only.
        KeptForAnExcludedEntryBelow,
        // DiscoveryRemovals::takeBackBecauseMoved: a directory kept that way moved on the
        // other side, it goes there instead of being re-created.
        KeptFolderMoved,
        // DiscoveryRemovals::takeAlongBelow: planned below the old place of a moved folder,
        // the move takes it along.
        TakenAlongByAMove,
        // DiscoveryRemovals::takeAlongBelow: the server moved the file into a moved folder's
        // old place; the move is undone and its source removed again.
        MoveIntoMovedFolderTakenBack,
    };
    // The one place where an item already handed on changes: gives it the instruction that
    // why calls for and logs the change.
    void changeHandedOnItem(const SyncFileItemPtr &item, ItemChange why);

    // Schedules startMoreSubJobs on the event loop.
    void scheduleMoreJobs();

    // Reads the journal's records of one folder on the phase's reader thread, so that
    // they are at hand when the folder's listings come back; done gets them on the
    // phase's thread unless receiver is gone by then.
    void readFolderRecords(const QString &journalPath, QObject *receiver,
                           const std::function<void(SyncJournalDb::FolderRecords &&)> &done);
    // Stops the run for good: drops the journal reads not begun and waits for the one
    // under way, so that the reader thread no longer touches the journal once it returns;
    // listings and checks still under way, or answered and not yet delivered, reach no
    // directory job, and the phase emits nothing more. Later reads are refused.
    void abort();
    bool isAborted() const { return _aborted; }

    // The way back to the phase from a pool thread. A local listing may end after its run
    // did (a skipped folder or a fatal error does not wait for it) and after the phase was
    // deleted: what it queues through the link reaches the phase unless abort() ran first.
    class PoolLink
    {
    public:
        explicit PoolLink(DiscoveryPhase *phase)
            : _phase(phase)
        {
        }
        // Any thread. Queued under the lock: the phase cuts the link before it goes, and
        // what is queued to it by then is dropped when it goes.
        template <typename Fn>
        void queue(Fn fn)
        {
            const std::lock_guard lock(_mutex);
            if (_phase) {
                QMetaObject::invokeMethod(_phase, std::move(fn), Qt::QueuedConnection);
            }
        }
        void cut()
        {
            const std::lock_guard lock(_mutex);
            _phase = nullptr;
        }

    private:
        std::mutex _mutex;
        DiscoveryPhase *_phase;
    };
    const std::shared_ptr<PoolLink> &poolLink() const { return _poolLink; }

signals:
    void fatalError(const QString &errorString, TDC::ErrorCategory errorCategory);
    void itemDiscovered(const TDC::SyncFileItemPtr &item);
    void finished();
    void newBigFolder(const QString &folder, bool isExternal);
    void existingFolderNowBig(const QString &folder);
    void silentlyExcluded(const QString &folderPath);
    void addErrorToGui(TDC::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
                       TDC::ErrorCategory category);
    void remnantReadOnlyFolderDiscovered(const TDC::SyncFileItemPtr &item);

public slots:
    void slotItemDiscovered(const TDC::SyncFileItemPtr &item);

private:
    void startMoreSubJobs();

    // The top-level job running: the root job, then each removed directory's job in turn.
    QPointer<ProcessDirectoryJob> _activeRootJob;
    QStringList _listExclusiveFiles; // single-item run: the server paths it is restricted to
    QStringList _selectiveSyncBlackList; // sorted, each ending with "/"
    QStringList _selectiveSyncWhiteList;
    QMap<QString, QString> _serverRenames; // journal path -> new path
    QMap<QString, QString> _serverRenamesOnServer; // journal path -> where the server has it now
    QMap<QString, QString> _localRenames;
    DiscoveryFolderMoves _folderMoves;
    DiscoveryRemovals _removals { *this };
    QMap<QString, SyncFileItemPtr> _deletedItems; // pending removals by journal path
    QMap<QString, ProcessDirectoryJob *> _pendingDeletedDirectories;
    QStringList _directoryNamesToRestore;
    QMap<QString, bool> _blockedRemovals; // keys end with "/"
    QSet<QString> _permanentDeletionRequests;
    int _activeListingJobs = 0;
    QSet<QString> _topLevelEncryptedFolders;
    bool _noCaseClashRecords = false;
    std::optional<quint64> _caseClashRecordsCheckedAt; // the journal's change serial then
    bool _anotherSyncNeeded = false;
    QMap<QString, QString> _otherEntriesOnServer; // journal path -> target path, see noteOtherEntryOnServer
    QSet<QString> _foldersListedAtTheirRecords; // see noteFolderListedAtItsRecord
    QHash<QString, qint64> _scheduledSyncFiles;
    QStringList _unscheduledSyncFiles;
    QByteArray _dataFingerprint;
    bool _hasUploadErrors = false;
    bool _hasDownloadRemovals = false;

    // One thread: the journal lets one caller in at a time anyway, and the folders
    // come back in the order they were asked for.
    QThreadPool _journalReader;
    std::shared_ptr<PoolLink> _poolLink = std::make_shared<PoolLink>(this);
    bool _aborted = false;
    void rootJobFinished(ProcessDirectoryJob *job);
    void listOtherEntriesOfMovedRecordsNextRun();
    bool bigFolderCheckEnabled() const;
};

} // namespace TDC

Q_DECLARE_METATYPE(TDC::LocalInfo)
