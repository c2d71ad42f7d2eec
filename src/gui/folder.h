#pragma once

#include "accountstate.h"
#include "folderdefinition.h"
#include "pinstate.h"
#include "progressinfo.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncoptions.h"
#include "syncresult.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace TDC {

class FolderWatcher;
class LocalDiscoveryTracker;
class RequestEtagJob;
class SyncEngine;
class SyncJournalFileRecord;
class SyncRunFileLog;
class Vfs;

// One synced folder: a local directory paired with a server path of one account. It owns its
// journal, its sync engine, its watcher, its local-discovery tracker and its run log, and
// shares its virtual-files object with the engine. Everything runs on the GUI thread; the
// engine answers only through its signals.
class Folder : public QObject
{
    Q_OBJECT
public:
    enum class ChangeReason {
        Other = 0,
        UnLock = 1,
    };
    Q_ENUM(ChangeReason)

    // Takes the virtual-files object over.
    Folder(const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs,
           QObject *parent = nullptr);
    ~Folder() override;

    virtual bool isBusy() const;
    // Cuts the folder off and deletes its journal; the folder manager removes it afterwards.
    virtual void wipeForRemoval();

    AccountState *accountState() const { return _accountState.data(); }
    const FolderDefinition &definition() const { return _definition; }
    QString alias() const { return _definition.alias; }
    // The canonical local path with a trailing "/".
    QString path() const { return _canonicalLocalPath; }
    QString cleanPath() const;
    QString shortGuiLocalPath() const;
    QString remotePath() const { return _definition.targetPath; }
    QString remotePathTrailingSlash() const;
    QUrl remoteUrl() const;
    QString remotePathOrAppName() const;
    QString shellDisplayName() const;
    QString filePath(const QString &relativePath) const;
    SyncResult syncResult() const { return _syncResult; }
    bool syncPaused() const { return _definition.paused; }
    bool ignoreHiddenFiles() const { return _definition.ignoreHiddenFiles; }
    bool canSync() const;
    bool virtualFilesEnabled() const;
    bool supportsSelectiveSync() const;
    bool isRelativePathExcluded(const QString &relativePath) const;
    bool containsAnyFileId(const QList<qint64> &fileIds);
    // Whether the watcher ignores the absolute path: empty, or excluded and no conflict file.
    bool pathIsIgnored(const QString &path) const;

    SyncEngine &syncEngine() const { return *_engine; }
    SyncJournalDb *journalDb() { return &_journal; }
    QSharedPointer<Vfs> vfs() const { return _vfs; }
    FolderWatcher *folderWatcher() const;
    int consecutiveFailingSyncs() const { return _consecutiveFailingSyncs; }
    int consecutiveFollowUpSyncs() const { return _consecutiveFollowUpSyncs; }
    std::chrono::milliseconds lastSyncDuration() const { return _lastSyncDuration; }
    qint64 msecSinceLastSync() const;
    bool hasDoneFullLocalDiscovery() const { return _timeSinceLastFullLocalDiscovery.isValid(); }
    QByteArray lastEtag() const { return _lastEtag; }
    RequestEtagJob *etagJob() const;
    bool vfsSwitchPending() const { return _vfsSwitchPending; }
    void setVfsSwitchPending(bool pending) { _vfsSwitchPending = pending; }
    bool keepInFoldersGroup() const { return _keepInFoldersGroup; }
    void setKeepInFoldersGroup(bool keep) { _keepInFoldersGroup = keep; }
    void setKeepInPlaceholdersGroup(bool keep) { _keepInPlaceholdersGroup = keep; }
    void setNavigationPaneClsid(const QUuid &id) { _definition.navigationPaneClsid = id; }

    void setSyncPaused(bool paused);
    void setIgnoreHiddenFiles(bool ignore) { _definition.ignoreHiddenFiles = ignore; }
    void applyNetworkLimits();
    void resetSyncResult();
    void setRootPinState(PinState state);
    void setVirtualFilesEnabled(bool enabled);
    void convertToPlaceholders();
    void correctPlaceholderFiles();
    void saveIfPlaceholdersConverted();
    void acceptInvalidFileName(const QString &path);
    void acceptCaseClashConflictFileName(const QString &fileName);
    void scheduleThisFolderSoon();

    void addToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType type);
    void removeFromSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType type);
    void blacklistPath(const QString &path);
    void whitelistPath(const QString &path);
    void migrateLegacyBlacklistPath(const QString &path);
    // Stops a running sync and has the next run look at paths on both sides, as after a change
    // of the selective-sync lists.
    void rediscover(const QStringList &paths);

    void saveToSettings() const;
    void removeDefinitionFromSettings() const;

    void registerFolderWatcher();
    // Whether path is one that the sync engine has just written itself and that is on disk as
    // the journal has it: a change notification about it asks for nothing.
    bool isEngineWriteAsRecorded(const QString &path);
    void startVfs();
    void showSyncResultPopup();

    // The fresh options of the next run, from the settings and the account.
    SyncOptions buildSyncOptions() const;

    // The full local discovery interval as the first run start of this process fixed it.
    static std::chrono::milliseconds fullLocalDiscoveryInterval();

signals:
    void syncStateChange();
    void syncStarted();
    void syncFinished(const TDC::SyncResult &result);
    void progressInfo(const TDC::ProgressInfo &progress);
    void newBigFolderDiscovered(const QString &path);
    void syncPausedChanged(TDC::Folder *folder, bool paused);
    void canSyncChanged();
    void watchedFileChangedExternally(const QString &path);

public slots:
    void slotTerminateSync();
    // Asks before the engine deletes many files; only an explicit choice deletes them, every
    // other end of the question restores them.
    void slotAboutToRemoveAllFiles(TDC::SyncFileItem::Direction direction, std::function<void(bool)> callback);
    void startSync(const QStringList &pathList);
    void startSync() { startSync(QStringList()); }
    int slotDiscardDownloadProgress();
    int downloadInfoCount();
    int slotWipeErrorBlacklist();
    int errorBlackListEntryCount();
    void slotWatchedPathChanged(const QString &path, TDC::Folder::ChangeReason reason);
    void slotFilesLockReleased(const QSet<QString> &files);
    void slotFilesLockImposed(const QSet<QString> &files);
    void slotLockedFilesFound(const QSet<QString> &files);
    void implicitlyHydrateFile(const QString &relativePath);
    void schedulePathForLocalDiscovery(const QString &relativePath);
    void slotNextSyncFullLocalDiscovery();
    void setSilenceErrorsUntilNextSync(bool silence) { _silenceErrorsUntilNextSync = silence; }
    void removeLocalE2eFiles();

private slots:
    void slotSyncStarted();
    void slotSyncFinished(bool success);
    void disconnectFolderWatcher();
    void slotSyncError(const QString &message, TDC::ErrorCategory category);
    void slotAddErrorToGui(TDC::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
                           TDC::ErrorCategory category);
    void slotTransmissionProgress(const TDC::ProgressInfo &progress);
    void slotItemCompleted(const TDC::SyncFileItemPtr &item, TDC::ErrorCategory category);
    void slotRunEtagJob();
    void etagRetrieved(const QByteArray &etag, const QDateTime &time);
    void etagRetrievedFromSyncEngine(const QByteArray &etag, const QDateTime &time);
    void rootFileIdReceivedFromSyncEngine(qint64 fileId);
    void slotEmitFinishedDelayed();
    void slotNewBigFolderDiscovered(const QString &path, bool isExternal);
    void slotExistingFolderNowBig(const QString &path);
    void slotLogPropagationStart();
    void slotScheduleThisFolder();
    void slotFolderConflicts(const QString &alias, const QStringList &conflictPaths);
    void warnOnNewExcludedItem(const TDC::SyncJournalFileRecord &record, const QString &relativePath);
    void slotWatcherUnreliable(const QString &message);
    void slotHydrationStarts();
    void slotHydrationDone();
    void slotHydrationFailed(int errorCode, int statusCode, const QString &errorString, const QString &fileName);
    void slotCapabilitiesChanged();

private:
    friend struct FolderTestAccess;

    bool checkLocalPath();
    void connectEngine();
    void upgradeSuffixMode();
    void chooseLocalDiscovery();
    void setPinStateLogged(const QString &relativePath, PinState state, const char *failure);
    // Whether the local item at relativePath is as the journal has it (a path without a record
    // is absent); false when the journal cannot be read.
    bool isAsRecorded(const QString &relativePath);
    bool isSpuriousNotification(const QString &relativePath, const SyncJournalFileRecord &record) const;
    void connectLockSignals();
    void postNotice(const QString &message) const;
    // The folder-relative path of an absolute path below cleanPath.
    QString relativePathOf(const QString &absolutePath) const;
    void markPlaceholderInSync(const SyncJournalFileRecord &record);
    // Asks the server to lock or unlock the record's file and syncs once it did.
    void requestLockState(const SyncJournalFileRecord &record, SyncFileItemEnums::LockStatus status,
                          SyncFileItemEnums::LockOwnerType ownerType);
    // Adds the path to the undecided list (announcing it when new); false when the list cannot be read.
    bool addToUndecidedList(const QString &path);
    void offerToStopSyncing(const QString &path, const QString &newPath, qint64 limit, bool stopSyncing);

    AccountStatePtr _accountState;
    FolderDefinition _definition;
    QString _canonicalLocalPath;
    SyncResult _syncResult;
    QList<SyncResult> _finishedResults; // of finished runs whose syncFinished is still due, oldest first
    std::unique_ptr<SyncEngine> _engine;
    QPointer<RequestEtagJob> _requestEtagJob;
    QByteArray _lastEtag;
    // When the last run ended (or the folder was created); a plain time point so that tests
    // can place it in the past.
    std::chrono::steady_clock::time_point _lastSyncDone;
    QElapsedTimer _timeSinceLastSyncStart;
    QElapsedTimer _timeSinceLastFullLocalDiscovery;
    std::chrono::milliseconds _lastSyncDuration {0};
    int _consecutiveFailingSyncs = 0;
    int _consecutiveFollowUpSyncs = 0;
    SyncJournalDb _journal;
    std::unique_ptr<SyncRunFileLog> _fileLog;
    QTimer _scheduleSelfTimer;
    bool _keepInFoldersGroup = false;
    bool _keepInPlaceholdersGroup = false;
    bool _vfsSwitchPending = false;
    bool _placeholdersConverted = false;
    bool _silenceErrorsUntilNextSync = false;
    // Errors of the running sync that were kept from the user; the run still ends as Error.
    bool _silencedErrorsOccurred = false;
    QPointer<FolderWatcher> _folderWatcher;
    std::unique_ptr<LocalDiscoveryTracker> _localDiscoveryTracker;
    QSharedPointer<Vfs> _vfs;
    qint64 _rootFileId = 0;
};

} // namespace TDC
