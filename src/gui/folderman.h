#pragma once

#include "accountfwd.h"

#include <QMap>
#include <QObject>
#include <QStringList>

namespace TDC {

class AccountState;
class Folder;
class SocketApi;

// Owns the sync folders and the socket API. Reading folders from the settings is not built
// yet: setting up and unloading count no folder, and both say so in the log.
class FolderMan : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("accountstate.h")
public:
    explicit FolderMan(QObject *parent = nullptr);
    ~FolderMan() override;

    static FolderMan *instance();

    int setupFolders();
    int unloadAndDeleteAllFolders();
    Folder *folderForPath(const QString &path) const;

    void setSyncEnabled(bool enabled);
    bool isSyncEnabled() const { return _syncEnabled; }

    SocketApi *socketApi() const { return _socketApi; }

    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

    // The folders by alias, with their scheduling, hidden-files flag and bandwidth limits;
    // the manager holds no folder until reading them from the settings is built.
    QMap<QString, Folder *> map() const;
    void scheduleFolder(Folder *folder);
    bool ignoreHiddenFiles() const;
    void setIgnoreHiddenFiles(bool ignore);
    void applyNetworkLimits(const AccountPtr &account);

public slots:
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
    bool _syncEnabled = false;
};

} // namespace TDC
