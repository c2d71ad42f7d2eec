#pragma once

#include "accountfwd.h"
#include "folderdefinition.h"
#include "navigationpanehelper.h"
#include "syncresult.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QSettings;

namespace TDC {

class AccountState;
class Folder;
class LockWatcher;
class ProgressInfo;
class RequestEtagJob;
class SocketApi;
class Vfs;

// The single owner of every sync folder of the program. It builds the folders from the stored
// definitions, runs the one queue from which folders sync one at a time (fed by timers, the
// server's ETag, push messages, account changes and the user), checks paths for new folders,
// removes and wipes folders, and condenses all folders into one tray status.
class FolderMan : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("accountstate.h")
    Q_MOC_INCLUDE("account.h")
    Q_MOC_INCLUDE("networkjobs.h")
public:
    enum PathValidityResult {
        PathValid = 0,
        PathUnusable = 1,
        PathContainsSyncFolder = 2,
        PathInsideSyncFolder = 3,
        PathSyncedWithServer = 4,
    };
    Q_ENUM(PathValidityResult)

    enum class NewFolderPathStrategy {
        OnlyNewPath = 0,
        AllowExistingPath = 1,
    };
    Q_ENUM(NewFolderPathStrategy)

    explicit FolderMan(QObject *parent = nullptr);
    ~FolderMan() override;

    using Map = QMap<QString, Folder *>;

    static FolderMan *instance();

    // The settings group name of a folder alias, and back.
    static QString escapeAlias(const QString &alias);
    static QString unescapeAlias(const QString &groupName);

    // Every folder by alias.
    const Map &map() const { return _folderMap; }
    // The folder registered under alias; null for an empty alias or an unknown one.
    Folder *folder(const QString &alias) const;
    // Whether the folder is loaded here; only loaded folders are queued. A removed folder that
    // still syncs lives on, unloaded, until its run ends.
    bool holds(const Folder *folder) const;
    // The first folder in alias order that holds path, by the file system's case rule.
    Folder *folderForPath(const QString &path) const;
    // The existing local files, one per sync folder of account (null: of every account) whose
    // remote path holds serverPath.
    QStringList localFilesForServerPath(const QString &serverPath, const TDC::AccountPtr &account) const;
    // The existing local file of serverPath in the sync folder of account (null: of every
    // account) whose remote path holds it most closely: a folder synced below another folder's
    // remote path has the file as its own. Empty when no folder has it; holder, when given, is
    // set to that folder.
    QString localFileForServerPath(const QString &serverPath, const TDC::AccountPtr &account,
                                   Folder **holder = nullptr) const;
    // The user's answer for a folder that grew too big: path (a local path) moves into the black
    // or the white list of the folder that holds it, and that folder is queued. The folder, or
    // null when none holds path.
    Folder *blacklistFolderPath(const QString &path);
    Folder *whitelistFolderPath(const QString &path);

    SocketApi *socketApi() const { return _socketApi.get(); }
    NavigationPaneHelper &navigationPaneHelper() { return _navigationPaneHelper; }

    // Loading and unloading.
    int setupFolders();
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);
    int setupFoldersMigration();
    Folder *addFolder(AccountState *accountState, const FolderDefinition &definition);
    void removeFolder(Folder *folder);
    void unloadFolder(Folder *folder);
    int unloadAndDeleteAllFolders();
    // True when no file is left at the journal path; asks the user while it cannot be removed.
    static bool ensureJournalGone(const QString &journalDbFile);

    // The hidden-files flag and bandwidth limits of the folders.
    bool ignoreHiddenFiles() const;
    void setIgnoreHiddenFiles(bool ignore);
    void applyNetworkLimits(const AccountPtr &account);

    // The sync queue.
    void scheduleFolder(TDC::Folder *folder);
    void scheduleFolderNext(TDC::Folder *folder);
    // Queues the folder without the usual waiting time before the next start.
    void scheduleFolderForImmediateSync(TDC::Folder *folder);
    void scheduleAllFolders();
    QList<Folder *> scheduleQueue() const;
    Folder *currentSyncFolder() const { return _currentSyncFolder; }
    bool isAnySyncRunning() const;
    void setSyncEnabled(bool enabled);
    bool isSyncEnabled() const { return _syncEnabled; }
    bool appRestartRequired() const { return _appRestartRequired; }

    // The wait before the next queued start: after a last run of lastSyncDuration that ended
    // sinceLastSync ago (no last run: none), or none when the next start is immediate.
    static std::chrono::milliseconds nextSyncDelay(std::optional<std::chrono::milliseconds> lastSyncDuration,
                                                   std::chrono::milliseconds sinceLastSync, bool immediately);
    // The wait before a folder with this many failed runs in a row is queued.
    static std::chrono::milliseconds failureDelay(int consecutiveFailingSyncs);
    // Divides the failure delays, so that a test need not wait for them.
    void setFailureDelayDivisor(int divisor) { _failureDelayDivisor = divisor; }
    const QTimer &startSyncTimer() const { return _startSyncTimer; }
    const QTimer &etagPollTimer() const { return _etagPollTimer; }
    const QTimer &scheduleByTimeTimer() const { return _scheduleByTimeTimer; }

    // Path checks for new folders; they change nothing.
    static QString checkPathValidityRecursive(const QString &path);
    QPair<PathValidityResult, QString> checkPathValidityForNewFolder(const QString &path,
                                                                     const QUrl &serverUrl = QUrl()) const;
    static QString canonicalPathOf(const QString &path);
    QString freePathForNewSyncFolder(const QString &basePath, const QUrl &serverUrl,
                                     NewFolderPathStrategy strategy) const;
    static int countJournalFiles(const QString &path);
    static std::optional<QString> checkLinkedToMultipleAccounts(const QString &path);

    bool pushNotificationsFilesReady(const AccountPtr &account) const;

    void leaveShare(const QString &localFile);
    bool startFromScratch(const QString &localFolder);
    static QString backupNameFor(const QString &fullPathName);

    // One status, a conflicts flag and (for one folder) the progress of the folders.
    static void trayOverallStatus(const QList<Folder *> &folders, SyncResult::Status *status,
                                  bool *unresolvedConflicts, ProgressInfo **progress);
    static QString trayTooltipStatusString(SyncResult::Status status, bool hasUnresolvedConflicts, bool paused,
                                           const ProgressInfo *progress);

public slots:
    void forceSyncForFolder(TDC::Folder *folder);
    // Starts the folder's ETag request once no other one runs.
    void slotScheduleETagJob(const QString &alias, TDC::RequestEtagJob *job);
    // Runs the folder again once the file that another program holds is free.
    void slotSyncOnceFileUnlocks(const QString &path);
    void slotScheduleAppRestart();
    void slotAccountStateChanged();
    void slotServerVersionChanged(const TDC::AccountPtr &account);
    void slotRemoveFoldersForAccount(TDC::AccountState *accountState);
    void slotAccountRemoved(TDC::AccountState *accountState);
    // Removes the account's sync folders with their local trees, then reports wipeDone.
    void slotWipeFolderForAccount(TDC::AccountState *accountState);
    void slotLeaveShare(const QString &localFile, const QByteArray &folderToken = QByteArray());
    void removeE2eFiles(const TDC::AccountPtr &account) const;
    void slotSetupPushNotifications(const TDC::FolderMan::Map &folderMap);
    void slotConnectToPushNotifications(const TDC::AccountPtr &account);
    void slotProcessFilesPushNotification(TDC::Account *account);
    void slotProcessFileIdsPushNotification(TDC::Account *account, const QList<qint64> &fileIds);
    void slotStartScheduledFolderSync();
    void slotScheduleFolderByTime();
    void slotEtagPollTimerTimeout();
    void slotWatchedFileUnlocked(const QString &path);

signals:
    void folderSyncStateChange(TDC::Folder *folder);
    void scheduleQueueChanged();
    void folderListChanged(const TDC::FolderMan::Map &folderMap);
    void wipeDone(TDC::AccountState *accountState, bool success);

private slots:
    void slotFolderSyncStarted();
    void slotFolderSyncFinished(const TDC::SyncResult &result);
    void slotForwardFolderSyncStateChange();
    void slotFolderSyncPaused(TDC::Folder *folder, bool paused);
    void slotFolderCanSyncChanged();
    void slotEtagJobDestroyed(QObject *object);
    void slotRunOneEtagJob();

private:
    friend struct FolderManTestAccess;

    void setupFoldersHelper(QSettings &settings, AccountState *accountState, const QStringList &ignoreKeys,
                            bool keepInFoldersGroup, bool keepInPlaceholdersGroup);
    // Moves a journal kept outside the folder (an older layout) into it and adds the folder.
    void relocateJournal(AccountState *accountState, FolderDefinition definition, const QString &groupName);
    void setupLegacyFolder(const QString &fileNamePath, AccountState *accountState);
    void setupLegacyGroup(QSettings &settings, AccountState *accountState);
    Folder *addFolderInternal(FolderDefinition definition, AccountState *accountState, std::unique_ptr<Vfs> vfs);
    void connectFolder(Folder *folder, bool connect);
    // The local file of path (a server path with a leading "/") in folder when folder belongs
    // to account (null: to any), its remote path holds path and the file exists; else empty.
    static QString existingLocalFile(const Folder *folder, const QString &path, const AccountPtr &account);
    // Takes the folder out of the queue; true when it was in it.
    bool dequeue(Folder *folder);
    void enqueue(Folder *folder);
    // A queued folder shows a fresh result, unless its sync is still running.
    void resetQueuedResult(Folder *folder);
    void startScheduledSyncSoon();
    void runEtagJobIfPossible(Folder *folder);
    // Moves path into a list of its folder with move, which the folder's next run, queued here,
    // follows; the folder, or null when no folder holds path.
    Folder *moveToSelectiveSyncList(const QString &path, void (Folder::*move)(const QString &));
    // Takes an unloaded folder down once nothing of it runs; a busy one after its run's end.
    void destroyFolder(Folder *folder, bool busy);
    // Forgets the run the queue started for a folder about to go when its engine has not begun
    // yet (its start is still queued): that run ends with the folder and would never report an
    // end. True when there was such a run.
    bool forgetRunNotBegun(Folder *folder);
    // The folder-relative part of a local path inside folder, by the file system's case rule.
    static std::optional<QString> relativePathIn(const Folder *folder, const QString &localPath);
    QList<Folder *> foldersOf(const AccountState *accountState) const;

    static FolderMan *_instance;

    QSet<Folder *> _disabledFolders;
    Map _folderMap;
    QString _folderConfigPath;
    Folder *_currentSyncFolder = nullptr;
    QPointer<Folder> _lastSyncFolder;
    bool _syncEnabled = true;
    QSet<QString> _blockedFolderAliases;
    QTimer _etagPollTimer;
    QPointer<RequestEtagJob> _currentEtagJob;
    std::unique_ptr<LockWatcher> _lockWatcher;
    QTimer _scheduleByTimeTimer;
    QQueue<Folder *> _folderQueue;
    QTimer _startSyncTimer;
    bool _nextSyncStartsImmediately = false;
    std::unique_ptr<SocketApi> _socketApi;
    NavigationPaneHelper _navigationPaneHelper;
    bool _appRestartRequired = false;
    int _failureDelayDivisor = 1;
};

} // namespace TDC
