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

// Everything one discovery run of one folder shares. The sync engine fills the members
// marked below, connects the signals and starts the root job; the directory jobs read and
// write the rest.
//
// The decisions that tie an item to items of other directories, and where each is made:
// - An entry already moved is no source of another move and yields no item of its own;
//   paths below a moved folder follow it: wasRenamed and adjustRenamedPath on
//   _serverRenames and _localRenames, which the jobs' rename detection fills.
// - A move whose source was to be removed cancels that removal: findAndCancelDeletedJob,
//   from the jobs' rename detection; it also runs the two below.
// - What was planned below the old place of a moved folder goes with the move:
//   DiscoveryRemovals::takeAlongBelow; what it has to undo is noted as it is emitted
//   (DiscoveryRemovals::noteDiscovered, from slotItemDiscovered).
// - A directory removed on one side only is re-created there when something below it
//   changed on the other side: DiscoveryRemovals::keepBecauseChangedBelow, from the
//   directory's job; a new entry below a pending removal (deletedParent) asks
//   keepsRemovedDirectory whether it keeps the directory or is removed too. Such a
//   directory that moved on the other side goes there: takeBackBecauseMoved.
// - A folder move that would put a folder inside itself is not taken:
//   DiscoveryFolderMoves::movesIntoItself, in the jobs' rename detection.
// - The removal of a move's source that the move may not carry out (an invalid target)
//   becomes a restoration, and nothing below a restored directory is removed:
//   _blockedRemovals and _directoryNamesToRestore, read by the jobs' permission check.
// - Records of entries gone on both sides go when the run ends, except those a move took
//   along: DiscoveryRemovals::removeStaleAtEnd.
// - Server removals of moved encrypted entries skip the trash: markPermanentDeletionRequests.
// An item already handed on changes only in changeHandedOnItem, with its ItemChange.
class TANDREL_SYNC_EXPORT DiscoveryPhase : public QObject
{
    Q_OBJECT
public:
    DiscoveryPhase();
    ~DiscoveryPhase() override;

    QPointer<ProcessDirectoryJob> _activeRootJob;
    QMap<QString, SyncFileItemPtr> _deletedItems; // pending removals by journal path
    QStringList _directoryNamesToRestore;
    QMap<QString, ProcessDirectoryJob *> _pendingDeletedDirectories;
    QMap<QString, QString> _serverRenames; // journal path -> new path
    QMap<QString, QString> _localRenames;
    DiscoveryFolderMoves _folderMoves;
    DiscoveryRemovals _removals { *this };
    QMap<QString, bool> _blockedRemovals; // keys end with "/"
    int _activeListingJobs = 0;
    QStringList _selectiveSyncBlackList; // sorted, each ending with "/"
    QStringList _selectiveSyncWhiteList;
    QSet<QString> _permanentDeletionRequests;

    // Set by the engine.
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

    QByteArray _dataFingerprint;
    bool _anotherSyncNeeded = false;
    QHash<QString, qint64> _scheduledSyncFiles; // path -> seconds until another sync
    QStringList _unscheduledSyncFiles;
    QStringList _listExclusiveFiles; // single-item run: the server paths it is restricted to
    QStringList _forbiddenFilenames;
    QStringList _forbiddenFilenameBasenames;
    QStringList _forbiddenFilenameExtensions;
    QStringList _forbiddenFilenameCharacters;
    bool _hasUploadErrors = false;
    bool _hasDownloadRemovals = false;
    bool _noCaseClashRecords = false;
    std::optional<quint64> _caseClashRecordsCheckedAt; // the journal's change serial then
    bool _filesystemPermissionsReliable = false;
    QSet<QString> _topLevelEncryptedFolders;

    void startJob(ProcessDirectoryJob *job);
    void setSelectiveSyncBlackList(const QStringList &list);
    void setSelectiveSyncWhiteList(const QStringList &list);
    bool isSelectiveSyncBlacklisted(const QString &path) const;

    // The callback gets true when the new folder is held back.
    void checkSelectiveSyncNewFolder(const QString &path, RemotePermissions remotePerm,
                                     const std::function<void(bool)> &callback);
    void checkSelectiveSyncExistingFolder(const QString &path);
    // The callback gets true when the folder is at least as large as the limit.
    void checkFolderSizeLimit(const QString &path, const std::function<void(bool)> &completionCallback);

    // Cancels a pending removal of the path; gives whether there was one and its etag.
    std::pair<bool, QByteArray> findAndCancelDeletedJob(const QString &journalPath);
    void markPermanentDeletionRequests();
    bool wasRenamed(const QString &path) const;
    QString adjustRenamedPath(const QString &path, SyncFileItem::Direction direction) const;
    void queueDeletedDirectory(const QString &path, ProcessDirectoryJob *job);

    // Why an item already handed on, emitted or held by a pending removal, changes later.
    enum class ItemChange {
        // findAndCancelDeletedJob: the entry moved, its removal is cancelled.
        RemovalBecameMove,
        // DiscoveryRemovals::keepBecauseChangedBelow: a one-sided removal is re-created on
        // the deleting side instead.
        KeptByAChangeBelow,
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

    // One thread: the journal lets one caller in at a time anyway, and the folders
    // come back in the order they were asked for.
    QThreadPool _journalReader;
    std::shared_ptr<PoolLink> _poolLink = std::make_shared<PoolLink>(this);
    bool _aborted = false;
    void rootJobFinished(ProcessDirectoryJob *job);
    bool bigFolderCheckEnabled() const;
};

} // namespace TDC

Q_DECLARE_METATYPE(TDC::LocalInfo)
