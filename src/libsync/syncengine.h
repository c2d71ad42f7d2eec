#pragma once

#include "tandrelsynclib.h"

#include "account.h"
#include "localdiscoveryenums.h"
#include "progressinfo.h"
#include "syncfileitem.h"
#include "syncoptions.h"
#include "utility.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <set>

class ExcludedFiles;

namespace TDC {

class DiscoveryPhase;
class SyncFileStatusTracker;
class SyncJournalDb;
class TandrelPropagator;
class Vfs;

// What a client should do after a run.
enum AnotherSyncNeeded {
    NoRerun = 0,
    RerunSoon = 1, // the run left work for an immediate next run
    RerunLater = 2, // the run could not go ahead; try again after a while
};

// Runs the synchronisation of one local folder with one server folder, one run at a
// time, from a queued startSync to exactly one finished(bool). One engine per folder,
// reused for every run; everything happens on the thread of the event loop that owns it.
class TANDREL_SYNC_EXPORT SyncEngine : public QObject
{
    Q_OBJECT

public:
    // A request to sync one item only, starting discovery at its folder.
    struct TANDREL_SYNC_EXPORT SingleItemDiscoveryOptions
    {
        QString discoveryFolderPath; // folder-relative, "/" for the root
        QString relativeFilePath;
        SyncFileItemPtr discoveryFolderItem;

        bool isValid() const;
    };

    // A delayed run of the whole folder for files that could not be synced yet: single
    // shot, without a parent, held by shared pointers.
    class ScheduledSyncTimer : public QTimer
    {
    public:
        QSet<QString> files; // folder-relative paths this timer's run is for
    };

    // Files whose delayed runs are due close to each other.
    struct ScheduledSyncBucket
    {
        qint64 delaySeconds = 0; // the largest delay among the files
        QStringList files;
    };

    SyncEngine(AccountPtr account, const QString &localPath, const SyncOptions &options, const QString &remotePath,
               SyncJournalDb *journal);
    ~SyncEngine() override;

    AccountPtr account() const { return _account; }
    QString localPath() const { return _localPath; }
    SyncJournalDb *journal() const { return _journal; }
    ProgressInfo *progressInfo() const { return _progressInfo; }
    ExcludedFiles &excludedFiles() const { return *_excludedFiles; }
    SyncFileStatusTracker &syncFileStatusTracker() const { return *_statusTracker; }
    SyncOptions syncOptions() const { return _syncOptions; }
    bool ignoreHiddenFiles() const { return _ignoreHiddenFiles; }
    bool isSyncRunning() const { return _running; }
    AnotherSyncNeeded isAnotherSyncNeeded() const { return _anotherSyncNeeded; }
    LocalDiscoveryEnums::LocalDiscoveryStyle lastLocalDiscoveryStyle() const { return _lastLocalDiscoveryStyle; }
    QSharedPointer<TandrelPropagator> getPropagator() const { return _propagator; }
    SingleItemDiscoveryOptions singleItemDiscoveryOptions() const { return _singleItemDiscoveryOptions; }
    void setFilesystemPermissionsReliable(bool reliable) { _filesystemPermissionsReliable = reliable; }

    // Whether the client itself wrote the path (exactly as given) in the last 3000 ms.
    bool wasFileTouched(const QString &path) const;
    // Whether discovery must read the folder-relative path from the disk in this run.
    bool shouldDiscoverLocally(const QString &path) const;

    // The free bytes of a volume; Utility::freeDiskSpace unless a test replaces it. The
    // engine's propagators get the same function.
    void setFreeDiskSpaceFunction(std::function<qint64(const QString &)> freeDiskSpace);

    // Upload refuses files modified more recently than this.
    static std::chrono::milliseconds minimumFileAgeForUpload;

    // Convert the local state of a folder (localPath ends with "/") when its virtual-files
    // mode is switched on or off. Called while no run of the folder is going on; failures
    // are logged and the walk goes on.
    static void switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);
    static void wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);

public slots:
    void setSingleItemDiscoveryOptions(const TDC::SyncEngine::SingleItemDiscoveryOptions &options);
    void startSync();
    void abort();
    void setNetworkLimits(int upload, int download);
    void setSyncOptions(const TDC::SyncOptions &options) { _syncOptions = options; }
    void setIgnoreHiddenFiles(bool ignore) { _ignoreHiddenFiles = ignore; }
    void setLocalDiscoveryOptions(TDC::LocalDiscoveryEnums::LocalDiscoveryStyle style,
                                  std::set<QString> paths = {});
    void addAcceptedInvalidFileName(const QString &filePath) { _acceptedInvalidFileNames.append(filePath); }
    void setLocalDiscoveryEnforceWindowsFileNameCompatibility(bool enforce)
    {
        _enforceWindowsFileNameCompatibility = enforce;
    }

signals:
    void rootEtag(const QByteArray &etag, const QDateTime &time);
    void rootFileIdReceived(qint64 fileId);
    void aboutToPropagate(TDC::SyncFileItemVector &items);
    void itemCompleted(const TDC::SyncFileItemPtr &item, TDC::ErrorCategory category);
    void transmissionProgress(const TDC::ProgressInfo &progress);
    void itemDiscovered(const TDC::SyncFileItemPtr &item);
    void syncError(const QString &message, TDC::ErrorCategory category = ErrorCategory::GenericError);
    void addErrorToGui(TDC::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
                       TDC::ErrorCategory category);
    void finished(bool success);
    void started();
    // The receiver calls back with true to cancel the run, false to go ahead.
    void aboutToRemoveAllFiles(TDC::SyncFileItem::Direction direction, std::function<void(bool)> callback);
    void newBigFolder(const QString &folder, bool isExternal);
    void existingFolderNowBig(const QString &folder);
    void seenLockedFile(const QString &fileName);
    void lockFileDetected(const QString &lockFile);

private slots:
    void slotFolderDiscovered(bool local, const QString &folder);
    void slotRootEtagReceived(const QByteArray &etag, const QDateTime &time);
    void slotRootFileIdReceived(qint64 fileId);
    void slotItemDiscovered(const TDC::SyncFileItemPtr &item);
    void slotNewItem(const TDC::SyncFileItemPtr &item);
    void slotItemCompleted(const TDC::SyncFileItemPtr &item, TDC::ErrorCategory category);
    void slotDiscoveryFinished();
    void slotPropagationFinished(TDC::SyncFileItem::Status status);
    void slotProgress(const TDC::SyncFileItem &item, qint64 current);
    void slotCleanPollsJobAborted(const QString &error, TDC::ErrorCategory category);
    void detectFileLock(const TDC::SyncFileItemPtr &item);
    void slotAddTouchedFile(const QString &path);
    void slotClearTouchedFiles();
    void slotSummaryError(const QString &message);
    void slotInsufficientLocalStorage();
    void slotInsufficientRemoteStorage();
    void slotScheduleFilesDelayedSync();
    void slotUnscheduleFilesDelayedSync();
    void slotCleanupScheduledSyncTimers();
    void remnantReadOnlyFolderDiscovered(const TDC::SyncFileItemPtr &item);

private:
    friend struct SyncEngineTestAccess;

    // Ends the run early: syncError with the message, then finalize(false).
    void failRun(const QString &message);
    void unlockEncryptedFoldersLeftLocked();
    void scheduleOutdatedEncryptedFoldersForRediscovery();
    bool checkFreeSpace();
    bool prepareDiscovery();
    void startRootJob();
    void updateMetadataOnly(const SyncFileItemPtr &item);
    void updateServerMetadataOnly(const SyncFileItemPtr &item);
    bool shouldRestartSync() const;
    bool handleMassDeletion();
    void promptUserBeforePropagation(SyncFileItem::Direction direction);
    void cancelSyncOrContinue(bool cancel);
    void finishSync();
    void finalize(bool success);

    // Upkeep around a run.
    bool checkErrorBlacklisting(SyncFileItem &item);
    void restoreOldFiles(SyncFileItemVector &syncItems);
    void deleteStaleDownloadInfos(const SyncFileItemVector &syncItems);
    void deleteStaleUploadInfos(const SyncFileItemVector &syncItems);
    void deleteStaleErrorBlacklistEntries(const SyncFileItemVector &syncItems);
    void conflictRecordMaintenance();
    void caseClashConflictRecordMaintenance();
    void processCaseClashConflictsBeforeDiscovery();
    void handleRemnantReadOnlyFolders();
    QString fullLocalPath(const QString &relativePath) const;

    // Delayed runs for single files.
    QHash<qint64, ScheduledSyncBucket> groupNeededScheduledSyncRuns(qint64 scheduledSyncTimerSecs) const;
    QSharedPointer<ScheduledSyncTimer> nearbyScheduledSyncTimer(qint64 scheduledSyncTimerSecs,
                                                                qint64 scheduledSyncTimerBucketSecs) const;
    void startDelayedSync(const QSharedPointer<ScheduledSyncTimer> &timer);

    SyncFileItemVector _runItems;
    AccountPtr _account;
    bool _hasItemsToPropagate = false;
    bool _running = false;
    // The pending polls were just worked through: the restarted run goes on without
    // another clean-up, even when some records remain (the next run tries them again).
    bool _pollsJustCleanedUp = false;
    QString _localPath;
    QString _remotePath;
    QByteArray _rootEtag;
    bool _rootFileIdKnown = false;
    qint64 _rootFileId = 0;
    SyncJournalDb *_journal;
    QPointer<DiscoveryPhase> _discovery;
    QSharedPointer<TandrelPropagator> _propagator;
    QSet<QString> _bulkUploadBlackList;
    QSet<QString> _conflictFilesSeen;
    ProgressInfo *_progressInfo;
    ExcludedFiles *_excludedFiles;
    SyncFileStatusTracker *_statusTracker;
    Utility::StopWatch _stopWatch;
    bool _sawKeptItems = false;
    bool _sawRemovals = false;
    bool _ignoreHiddenFiles = false;
    int _uploadLimit = 0;
    int _downloadLimit = 0;
    SyncOptions _syncOptions;
    AnotherSyncNeeded _anotherSyncNeeded = NoRerun;
    bool _restartedForIncompleteDiscovery = false;
    QMultiMap<QElapsedTimer, QString> _touchedFiles;
    QElapsedTimer _folderProgressThrottle;
    QElapsedTimer _metadataBatch; // the slice of discovered metadata writes now open
    QTimer _clearTouchedFilesTimer;
    QSet<QString> _reportedErrors;
    LocalDiscoveryEnums::LocalDiscoveryStyle _lastLocalDiscoveryStyle =
        LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
    LocalDiscoveryEnums::LocalDiscoveryStyle _localDiscoveryStyle =
        LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
    std::set<QString> _localDiscoveryPaths;
    std::set<QString> _reportedLocalChanges; // the watcher's paths, none below another left out
    QStringList _acceptedInvalidFileNames;
    bool _enforceWindowsFileNameCompatibility = false;
    SingleItemDiscoveryOptions _singleItemDiscoveryOptions;
    SyncFileItemVector _readOnlyRemnants;
    bool _filesystemPermissionsReliable = true;
    // The run the pending mass-deletion prompt belongs to; 0 when none is pending.
    quint64 _massDeletionPromptRun = 0;
    quint64 _runId = 0;
    QDateTime _discoveryStart;
    std::function<qint64(const QString &)> _freeDiskSpace;
    QList<QSharedPointer<ScheduledSyncTimer>> _delayedSyncTimers;
    QHash<QString, QSharedPointer<ScheduledSyncTimer>> _delayedSyncTimerOfFile;

    static bool s_anySyncRunning;
};

} // namespace TDC

Q_DECLARE_METATYPE(TDC::SyncEngine::SingleItemDiscoveryOptions)
