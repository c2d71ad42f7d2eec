#pragma once

#include "accountfwd.h"

#include <QMap>
#include <QObject>
#include <QStringList>

namespace TDC {

class AccountState;
class Folder;
class RequestEtagJob;
class SocketApi;

// Owns the sync folders and the socket API. Reading folders from the settings, the sync queue
// and the ETag polling are not built yet: setting up and unloading count no folder, the map is
// empty, scheduling queues nothing and a handed-over ETag job is never started; each says so
// in the log.
class FolderMan : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("accountstate.h")
public:
    explicit FolderMan(QObject *parent = nullptr);
    ~FolderMan() override;

    using Map = QMap<QString, Folder *>;

    static FolderMan *instance();

    // The settings group name of a folder alias, and back.
    static QString escapeAlias(const QString &alias);
    static QString unescapeAlias(const QString &groupName);

    // Every folder by alias.
    const Map &map() const { return _folderMap; }

    int setupFolders();
    int unloadAndDeleteAllFolders();
    Folder *folderForPath(const QString &path) const;
    // The folder registered under alias; null for an empty alias or an unknown one.
    Folder *folder(const QString &alias) const;
    // The existing local files, one per sync folder of account (null: of every account) whose
    // remote path holds serverPath.
    QStringList localFilesForServerPath(const QString &serverPath, const TDC::AccountPtr &account) const;

    void setSyncEnabled(bool enabled);
    bool isSyncEnabled() const { return _syncEnabled; }

    SocketApi *socketApi() const { return _socketApi; }

    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

    // The hidden-files flag and bandwidth limits of the folders.
    bool ignoreHiddenFiles() const;
    void setIgnoreHiddenFiles(bool ignore);
    void applyNetworkLimits(const AccountPtr &account);
    // Queues the folder for a sync run.
    void scheduleFolder(TDC::Folder *folder);
    // Queues the folder to run before all others, without the usual waiting time.
    void scheduleFolderForImmediateSync(TDC::Folder *folder);

public slots:
    // Starts the folder's ETag request once no other one runs.
    void slotScheduleETagJob(const QString &alias, TDC::RequestEtagJob *job);
    // Runs the folder again once the file that another program holds is free.
    void slotSyncOnceFileUnlocks(const QString &path);
    void slotScheduleAppRestart();
    void slotAccountStateChanged();
    void slotServerVersionChanged(const TDC::AccountPtr &account);
    // Removes the account's sync folders with their local trees, then reports wipeDone.
    void slotWipeFolderForAccount(TDC::AccountState *accountState);

signals:
    void wipeDone(TDC::AccountState *accountState, bool success);

private:
    static FolderMan *_instance;
    SocketApi *_socketApi;
    Map _folderMap;
    bool _syncEnabled = false;
};

} // namespace TDC
