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

namespace {
    // Characters that cannot stand in a settings group name, with their stand-in words, in the
    // order of replacement.
    const std::pair<QLatin1StringView, QLatin1StringView> aliasEscapes[] = {
        {QLatin1StringView("/"), QLatin1StringView("__SLASH__")},
        {QLatin1StringView("\\"), QLatin1StringView("__BSLASH__")},
        {QLatin1StringView("?"), QLatin1StringView("__QMARK__")},
        {QLatin1StringView("%"), QLatin1StringView("__PERCENT__")},
        {QLatin1StringView("*"), QLatin1StringView("__STAR__")},
        {QLatin1StringView(":"), QLatin1StringView("__COLON__")},
        {QLatin1StringView("|"), QLatin1StringView("__PIPE__")},
        {QLatin1StringView("\""), QLatin1StringView("__QUOTE__")},
        {QLatin1StringView("<"), QLatin1StringView("__LESS_THAN__")},
        {QLatin1StringView(">"), QLatin1StringView("__GREATER_THAN__")},
        {QLatin1StringView("["), QLatin1StringView("__PAR_OPEN__")},
        {QLatin1StringView("]"), QLatin1StringView("__PAR_CLOSE__")},
    };
} // namespace

QString FolderMan::escapeAlias(const QString &alias)
{
    QString result = alias;
    for (const auto &[character, word] : aliasEscapes) {
        result.replace(character, word);
    }
    return result;
}

QString FolderMan::unescapeAlias(const QString &groupName)
{
    QString result = groupName;
    for (const auto &[character, word] : aliasEscapes) {
        result.replace(word, character);
    }
    return result;
}

void FolderMan::scheduleFolder(Folder *folder)
{
    qCWarning(lcFolderMan) << "The sync queue is not built yet; not scheduling" << folder->alias();
}

void FolderMan::scheduleFolderForImmediateSync(Folder *folder)
{
    qCWarning(lcFolderMan) << "The sync queue is not built yet; not scheduling" << folder->alias() << "for an immediate sync";
}

void FolderMan::slotScheduleETagJob(const QString &alias, RequestEtagJob *job)
{
    Q_UNUSED(job)
    qCWarning(lcFolderMan) << "ETag polling is not built yet; the ETag request of" << alias << "is not started";
}

void FolderMan::slotSyncOnceFileUnlocks(const QString &path)
{
    qCWarning(lcFolderMan) << "Waiting for locked files is not built yet; no run is scheduled for" << path;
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
    return _folderMap.value(alias);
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

bool FolderMan::ignoreHiddenFiles() const
{
    return false; // the flag of the first folder, and there is none
}

void FolderMan::setIgnoreHiddenFiles(bool ignore)
{
    qCWarning(lcFolderMan) << "Folder definitions are not stored yet; the hidden-files option" << ignore << "is not kept";
}

void FolderMan::applyNetworkLimits(const AccountPtr &account)
{
    qCWarning(lcFolderMan) << "Running syncs are not built yet; the new bandwidth limits of" << account->displayName()
                           << "apply from the next sync";
}

} // namespace TDC
