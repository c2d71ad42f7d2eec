#include "folderman.h"

#include "account.h"
#include "folder.h"
#include "socketapi/socketapi.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcFolderMan, "cirrane.gui.folder.manager", QtInfoMsg)

FolderMan *FolderMan::_instance = nullptr;

FolderMan::FolderMan(QObject *parent)
    : QObject(parent)
    , _socketApi(new SocketApi(this))
{
    Q_ASSERT(!_instance);
    _instance = this;
}

FolderMan::~FolderMan()
{
    _instance = nullptr;
}

FolderMan *FolderMan::instance()
{
    return _instance;
}

int FolderMan::setupFolders()
{
    qCWarning(lcFolderMan) << "Sync folders are not read from the settings yet; no folder was set up";
    return 0;
}

int FolderMan::unloadAndDeleteAllFolders()
{
    qCInfo(lcFolderMan) << "No sync folders to unload";
    return 0;
}

Folder *FolderMan::folderForPath(const QString &path) const
{
    Q_UNUSED(path)
    return nullptr;
}

Folder *FolderMan::folder(const QString &alias) const
{
    Q_UNUSED(alias)
    return nullptr; // no folder is set up yet
}

QStringList FolderMan::localFilesForServerPath(const QString &serverPath, const AccountPtr &account) const
{
    Q_UNUSED(serverPath)
    Q_UNUSED(account)
    return {}; // no folder is set up yet
}

void FolderMan::setSyncEnabled(bool enabled)
{
    _syncEnabled = enabled;
}

void FolderMan::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    Q_UNUSED(deleteKeys)
    Q_UNUSED(ignoreKeys)
    qCInfo(lcFolderMan) << "Sync folders are not read yet; no folder keys are checked for newer versions";
}

void FolderMan::slotScheduleAppRestart()
{
    qCWarning(lcFolderMan) << "Restarting after an update is not built yet";
}

void FolderMan::slotAccountStateChanged()
{
    qCInfo(lcFolderMan) << "An account's state changed; there are no folders to schedule";
}

void FolderMan::slotServerVersionChanged(const AccountPtr &account)
{
    qCInfo(lcFolderMan) << "Server version of" << account->displayName() << "changed; there are no folders to check";
}

void FolderMan::slotWipeFolderForAccount(AccountState *accountState)
{
    qCWarning(lcFolderMan) << "Wiping the local folders of an account is not built yet; the account stays";
    emit wipeDone(accountState, false);
}

} // namespace TDC
