/*
 * Owns the set of sync folders and decides when each of them runs. Folders enter through loading
 * or adding, both ending in addFolderInternal(), and leave by way of unloadFolder(). Sync requests
 * from push messages, timers or callers end up in one queue; startScheduledSyncSoon() arms a timer
 * whose slot starts one folder and records it in _currentSyncFolder, and slotFolderSyncFinished()
 * arms it again. ETag checks run one at a time in a chain of their own. Other methods map paths
 * between disk and server, check places for new folders and sum up the state for the tray.
 */
#include "folderman.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "asserts.h"
#include "capabilities.h"
#include "configfile.h"
#include "filesystem.h"
#include "folder.h"
#include "httplogger.h"
#include "lockwatcher.h"
#include "networkjobs.h"
#include "progressinfo.h"
#include "pushnotifications.h"
#include "socketapi/socketapi.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "syncjournalfilerecord.h"
#include "utility.h"
#include "utility_win.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QSettings>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace TDC {

Q_LOGGING_CATEGORY(lcFolderMan, "cirrane.gui.folder.manager", QtInfoMsg)

using namespace std::chrono_literals;

FolderMan *FolderMan::_instance = nullptr;

namespace {
    const QString foldersGroup = QStringLiteral("Folders");
    const QString multifoldersGroup = QStringLiteral("Multifolders");
    const QString placeholdersGroup = QStringLiteral("FoldersWithPlaceholders");
    const QString versionKey = QStringLiteral("version");
    // Just the rhythm at which slotScheduleFolderByTime() looks around; whether a folder is due
    // depends on the time since its own last sync.
    constexpr auto scheduleByTimeInterval = 5000ms;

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

    // On a case-preserving file system, local paths that differ only in case name the same
    // directory, so comparisons must not tell them apart there.
    Qt::CaseSensitivity fsCaseRule()
    {
        return Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    }

    // The slash closes the last path component, so that a prefix test cannot take "/home/u/Sync2"
    // for something inside "/home/u/Sync".
    QString withSlash(const QString &path)
    {
        return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    }

    QString withLeadingSlash(const QString &path)
    {
        return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    }

    // Every group of the settings' current group that is a folder group of an account.
    const QString folderGroups[] = {foldersGroup, multifoldersGroup, placeholdersGroup};

    QByteArray local8(const QString &text)
    {
        return text.toLocal8Bit();
    }
} // namespace

// ---- Object and lookups

FolderMan::FolderMan(QObject *parent)
    : QObject(parent)
    , _lockWatcher(std::make_unique<LockWatcher>())
    , _socketApi(std::make_unique<SocketApi>())
    , _navigationPaneHelper(this)
{
    // instance() hands out this pointer. A second manager would overwrite it, and the destructor
    // of either one would then clear it for both.
    ASSERT(!_instance);
    _instance = this;
    connect(this, &FolderMan::folderSyncStateChange, _socketApi.get(), &SocketApi::slotUpdateFolderView);

    const auto pollInterval = ConfigFile().remotePollInterval();
    qCInfo(lcFolderMan) << "setting remote poll timer interval to" << pollInterval.count() << "msec";
    _etagPollTimer.setInterval(pollInterval);
    connect(&_etagPollTimer, &QTimer::timeout, this, &FolderMan::slotEtagPollTimerTimeout);
    _etagPollTimer.start();

    // Single shot, so one arming leads to at most one folder run. startScheduledSyncSoon() reads
    // isActive() as "a start is already pending".
    _startSyncTimer.setSingleShot(true);
    connect(&_startSyncTimer, &QTimer::timeout, this, &FolderMan::slotStartScheduledFolderSync);

    _scheduleByTimeTimer.setInterval(scheduleByTimeInterval);
    connect(&_scheduleByTimeTimer, &QTimer::timeout, this, &FolderMan::slotScheduleFolderByTime);
    _scheduleByTimeTimer.start();

    if (auto *accountManager = AccountManager::instance()) {
        connect(accountManager, &AccountManager::removeAccountFolders, this, &FolderMan::slotRemoveFoldersForAccount);
        connect(accountManager, &AccountManager::accountSyncConnectionRemoved, this, &FolderMan::slotAccountRemoved);
    }
    connect(_lockWatcher.get(), &LockWatcher::fileUnlocked, this, &FolderMan::slotWatchedFileUnlocked);
    // A change of the folder list repeats the push setup, which is how the accounts of newly added
    // folders get connected. The signal therefore has to be emitted after the map has changed.
    connect(this, &FolderMan::folderListChanged, this, &FolderMan::slotSetupPushNotifications);
}

FolderMan::~FolderMan()
{
    // The map is emptied before the folders are deleted, so that a lookup made during their
    // destruction finds nothing instead of a half-destroyed folder.
    const auto folders = _folderMap.values();
    _folderMap.clear();
    qDeleteAll(folders);
    _instance = nullptr;
}

FolderMan *FolderMan::instance()
{
    return _instance;
}

// Makes an alias usable as a settings group name, for example "a/b:c" becomes
// "a__SLASH__b__COLON__c". unescapeAlias() reads the same table in the other direction; if the two
// drifted apart, stored definitions would load under a different alias.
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

Folder *FolderMan::folder(const QString &alias) const
{
    return alias.isEmpty() ? nullptr : _folderMap.value(alias);
}

// Returns the first folder whose directory is path itself or holds it. The slash added to the
// wanted path makes the folder's own directory match too: "/home/u/Sync" is compared as
// "/home/u/Sync/". Only text is compared, so path need not exist. Null means that no loaded folder
// holds it.
Folder *FolderMan::folderForPath(const QString &path) const
{
    const QString wanted = withSlash(QDir::cleanPath(path));
    for (auto *folder : _folderMap) {
        if (wanted.startsWith(withSlash(folder->cleanPath()), fsCaseRule())) {
            return folder;
        }
    }
    return nullptr;
}

// Callers must tell two results apart: an empty string stands for the folder's own directory,
// nullopt for a path outside it. For a folder at "/home/u/Sync", "/home/u/Sync/a/b.txt" gives
// "a/b.txt", while "/home/u/Sync2/c" gives nullopt.
std::optional<QString> FolderMan::relativePathIn(const Folder *folder, const QString &localPath)
{
    const QString folderPath = withSlash(folder->cleanPath());
    const QString path = QDir::cleanPath(localPath);
    if (withSlash(path).compare(folderPath, fsCaseRule()) == 0) {
        return QString();
    }
    if (!path.startsWith(folderPath, fsCaseRule())) {
        return std::nullopt;
    }
    return path.mid(folderPath.size());
}

QList<Folder *> FolderMan::foldersOf(const AccountState *accountState) const
{
    QList<Folder *> folders;
    for (auto *folder : _folderMap) {
        if (folder->accountState() == accountState) {
            folders.append(folder);
        }
    }
    return folders;
}

// Several folders may cover the same server path, even within one account, so a match is collected
// from each of them. The list is empty when none has the file on disk.
QStringList FolderMan::localFilesForServerPath(const QString &serverPath, const AccountPtr &account) const
{
    const QString path = withLeadingSlash(serverPath);
    QStringList files;
    for (auto *folder : _folderMap) {
        const QString localFile = existingLocalFile(folder, path, account);
        if (!localFile.isEmpty()) {
            files.append(localFile);
        }
    }
    return files;
}

// Picks the folder with the longest remote path among those that have the file on disk. With
// folders on "/" and "/Photos", both may hold "/Photos/a.jpg"; their prefixes are 1 and 8
// characters long, so the second one wins. Without a match the result is empty and *holder becomes
// null. holder itself may be null.
QString FolderMan::localFileForServerPath(const QString &serverPath, const AccountPtr &account, Folder **holder) const
{
    const QString path = withLeadingSlash(serverPath);
    QString closest;
    Folder *closestFolder = nullptr;
    for (auto *folder : _folderMap) {
        const QString localFile = existingLocalFile(folder, path, account);
        // Both remote paths begin the same path: the longer one lies deeper.
        if (!localFile.isEmpty()
            && (!closestFolder || folder->remotePathTrailingSlash().size() > closestFolder->remotePathTrailingSlash().size())) {
            closest = localFile;
            closestFolder = folder;
        }
    }
    if (holder) {
        *holder = closestFolder;
    }
    return closest;
}

// Swaps the folder's remote prefix for its local directory and returns the result if it exists on
// disk. With remote "/Photos/" and local "/home/u/Pics", "/Photos/2020/a.jpg" gives
// "/home/u/Pics/2020/a.jpg". The prefix ends in a slash, so "/Photos2/a.jpg" does not match. path
// must begin with a slash, which both callers see to. A null account skips the account test.
QString FolderMan::existingLocalFile(const Folder *folder, const QString &path, const AccountPtr &account)
{
    if (account && folder->accountState()->account() != account) {
        return {};
    }
    const QString prefix = folder->remotePathTrailingSlash();
    if (!path.startsWith(prefix)) {
        return {};
    }
    const QString localFile = folder->cleanPath() + QLatin1Char('/') + path.mid(prefix.size());
    return FileSystem::fileExists(localFile) ? localFile : QString();
}

Folder *FolderMan::blacklistFolderPath(const QString &path)
{
    return moveToSelectiveSyncList(path, &Folder::blacklistPath);
}

Folder *FolderMan::whitelistFolderPath(const QString &path)
{
    return moveToSelectiveSyncList(path, &Folder::whitelistPath);
}

// Common part of blacklisting and whitelisting; move is the Folder method that changes the list.
// When no folder holds path, nothing changes and null is returned.
Folder *FolderMan::moveToSelectiveSyncList(const QString &path, void (Folder::*move)(const QString &))
{
    auto *folder = folderForPath(path);
    if (!folder) {
        return nullptr;
    }
    // Cuts off the folder's directory and the slash after it: with a clean path of "/home/u/Sync",
    // "/home/u/Sync/a/b" leaves "a/b". The cut goes by length, so path has to be written in the
    // same form as cleanPath().
    const QString relativePath = path.mid(folder->cleanPath().size() + 1);
    (folder->*move)(relativePath);
    // The choice shows at once: a run reads the path again on both sides and fetches or
    // removes the local copy.
    folder->rediscover({relativePath});
    scheduleFolder(folder);
    return folder;
}

bool FolderMan::ignoreHiddenFiles() const
{
    // The first folder answers for the whole set, which holds as long as the folders are changed
    // together through setIgnoreHiddenFiles(). Without folders the answer is false.
    return _folderMap.isEmpty() ? false : _folderMap.first()->ignoreHiddenFiles();
}

void FolderMan::setIgnoreHiddenFiles(bool ignore)
{
    for (auto *folder : std::as_const(_folderMap)) {
        folder->setIgnoreHiddenFiles(ignore);
        folder->saveToSettings();
    }
}

void FolderMan::applyNetworkLimits(const AccountPtr &account)
{
    for (auto *folder : std::as_const(_folderMap)) {
        if (folder->accountState()->account() == account && folder->isBusy()) {
            folder->applyNetworkLimits();
        }
    }
}

// ---- Loading

int FolderMan::setupFolders()
{
    Utility::registerUriHandlerForLocalEditing();
    // Folders still loaded have to go first: otherwise their aliases would be taken, and
    // addFolderInternal() would give the reloaded definitions new numbers.
    unloadAndDeleteAllFolders();

    auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    const QStringList accountIds = settings->childGroups();
    // With no account groups in the settings, the definitions are looked for in the *.cfg files of
    // the configuration directory. The accounts are saved only if that brought in at least one
    // folder.
    if (accountIds.isEmpty()) {
        const int count = setupFoldersMigration();
        if (count > 0) {
            AccountManager::instance()->save(false);
        }
        return count;
    }

    qCInfo(lcFolderMan) << "Setup folders from settings file";
    QStringList skipKeys;
    // One list serves for both results, since a group and a single folder that are too new are
    // treated alike here: left in the file and not loaded. The entries are complete group paths,
    // such as "Accounts/0/Folders", and can be compared with settings->group() because both
    // settings objects are opened on the same group.
    backwardMigrationSettingsKeys(&skipKeys, &skipKeys);

    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &accountState : accounts) {
        const QString id = accountState->account()->id();
        if (!accountIds.contains(id)) {
            continue;
        }
        settings->beginGroup(id);
        for (const QString &group : folderGroups) {
            settings->beginGroup(group);
            if (skipKeys.contains(settings->group())) {
                qCWarning(lcFolderMan) << "Folder structure" << group << "is too new, ignoring";
            } else {
                setupFoldersHelper(*settings, accountState.data(), skipKeys, group == foldersGroup,
                                   group == placeholdersGroup);
            }
            settings->endGroup();
        }
        settings->endGroup();
    }

    // Announced after the whole load and not per folder, so that listeners such as
    // slotSetupPushNotifications() are handed the complete map.
    emit folderListChanged(_folderMap);
    for (auto *folder : std::as_const(_folderMap)) {
        folder->saveIfPlaceholdersConverted();
    }
    return int(_folderMap.size());
}

// Collects the group paths of definitions whose stored version is too high. A version above 1 on a
// group rules it out as a whole, and its folders are not looked at. Otherwise each folder is
// checked against maxSettingsVersion, so 13 is read and 14 goes to ignoreKeys. A missing version
// counts as 1. Both pointers must be valid; they may name the same list, as in setupFolders().
void FolderMan::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    const auto accountIds = settings->childGroups();
    for (const QString &accountId : accountIds) {
        settings->beginGroup(accountId);
        for (const QString &group : folderGroups) {
            settings->beginGroup(group);
            const int version = settings->value(versionKey, 1).toInt();
            qCInfo(lcFolderMan) << "FolderDefinition::maxSettingsVersion:" << FolderDefinition::maxSettingsVersion;
            if (version > 1) {
                qCInfo(lcFolderMan) << "Ignoring group:" << group << "version:" << version;
                deleteKeys->append(settings->group());
            } else {
                const auto aliases = settings->childGroups();
                for (const QString &alias : aliases) {
                    settings->beginGroup(alias);
                    const int folderVersion = settings->value(versionKey, 1).toInt();
                    if (folderVersion > FolderDefinition::maxSettingsVersion) {
                        qCInfo(lcFolderMan) << "Ignoring folder:" << alias << "version:" << folderVersion;
                        ignoreKeys->append(settings->group());
                    }
                    settings->endGroup();
                }
            }
            settings->endGroup();
        }
        settings->endGroup();
    }
}

// Loads the definitions below the group that settings is positioned in. Each way out of the loop
// body has to call endGroup(), or the next name would be looked up below the current one. The two
// flags tell the folder which group it was read from.
void FolderMan::setupFoldersHelper(QSettings &settings, AccountState *accountState, const QStringList &ignoreKeys,
                                   bool keepInFoldersGroup, bool keepInPlaceholdersGroup)
{
    const auto groups = settings.childGroups();
    for (const QString &groupName : groups) {
        settings.beginGroup(groupName);
        if (ignoreKeys.contains(settings.group())) {
            qCInfo(lcFolderMan) << "Folder" << groupName << "is too new, ignoring";
            // The alias stays reserved although nothing is loaded for it: addFolderInternal()
            // passes over blocked aliases, so a new folder cannot be saved over the definition
            // left in the file.
            _blockedFolderAliases.insert(groupName);
            settings.endGroup();
            continue;
        }

        FolderDefinition definition;
        FolderDefinition::load(settings, groupName, &definition);
        const QString defaultJournalPath = definition.defaultJournalFileName(accountState->account());
        if (definition.journalPath.isEmpty()) {
            definition.journalPath = defaultJournalPath;
        }

        // The journal names used inside a sync folder start with a dot. A value that does not,
        // such as an absolute path, is handed to relocateJournal(), which moves the file and adds
        // the folder itself, so the rest of the loop body is skipped.
        if (!definition.journalPath.startsWith(QLatin1Char('.'))) {
            relocateJournal(accountState, definition, groupName);
            settings.endGroup();
            continue;
        }

        // Switches from the "._sync_" name to the default one only while no file of the old name
        // exists. An existing journal stays in use under its own name, since abandoning it would
        // lose the folder's recorded sync state.
        if (definition.journalPath.startsWith(QLatin1String("._sync_"))
            && defaultJournalPath.startsWith(QLatin1String(".sync_"))
            && !QFile::exists(definition.absoluteJournalFilePath())) {
            definition.journalPath = defaultJournalPath;
        }
        if (keepInFoldersGroup) {
            SyncJournalDb::maybeMigrateDb(definition.localPath, definition.absoluteJournalFilePath());
        }

        auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
        if (!vfs) {
            // Only this definition cannot be set up; the others still load.
            qCCritical(lcFolderMan) << "Could not load plugin" << Vfs::modeToString(definition.virtualFilesMode)
                                    << "for folder" << definition.alias;
            settings.endGroup();
            continue;
        }

        // Read before the folder exists: building it may store its definition anew.
        const bool usedPlaceholders = settings.value(versionKey, 1).toInt() == 1
            && settings.value(QStringLiteral("usePlaceholders"), false).toBool();
        if (auto *folder = addFolderInternal(definition, accountState, std::move(vfs))) {
            if (usedPlaceholders) {
                qCInfo(lcFolderMan) << "Migrate: From usePlaceholders to PinState::OnlineOnly";
                folder->setRootPinState(PinState::OnlineOnly);
            }
            folder->setKeepInFoldersGroup(keepInFoldersGroup);
            folder->setKeepInPlaceholdersGroup(keepInPlaceholdersGroup);
            scheduleFolder(folder);
            emit folderSyncStateChange(folder);
        }
        settings.endGroup();
    }
}

// Moves a journal into the folder's own directory under the default name, then adds the folder and
// stores the new path. The old location has to be worked out before journalPath is overwritten.
// definition is a copy, so the caller's one keeps the old value. A failed move does not keep the
// folder from being added.
void FolderMan::relocateJournal(AccountState *accountState, FolderDefinition definition, const QString &groupName)
{
    const QString oldJournal = definition.absoluteJournalFilePath();
    definition.journalPath = definition.defaultJournalFileName(accountState->account());
    _socketApi->slotUnregisterPath(groupName);

    bool moved = true;
    const QString newJournal = QDir(definition.localPath).filePath(definition.journalPath);
    // SQLite keeps "-shm" and "-wal" files beside the database, and the write-ahead log can hold
    // changes that are not in the main file yet, so the three have to travel together. A file that
    // does not exist does not count as a failure.
    for (const QString suffix : {QString(), QStringLiteral("-shm"), QStringLiteral("-wal")}) {
        if (QFile::exists(oldJournal + suffix)) {
            // rename() stands in front of moved, so that the remaining files are still tried after
            // one of them has failed.
            moved = QFile::rename(oldJournal + suffix, newJournal + suffix) && moved;
        }
    }
    if (moved) {
        qCInfo(lcFolderMan) << "Successfully migrated syncjournal database.";
    } else {
        qCWarning(lcFolderMan) << "Wasn't able to move 3.0 syncjournal database files to new location. One-time loss off "
                                  "sync settings possible.";
    }

    auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
    if (!vfs) {
        qCWarning(lcFolderMan) << "Could not load plugin for mode" << Vfs::modeToString(definition.virtualFilesMode);
        // The folder stays usable without its virtual files.
        definition.virtualFilesMode = Vfs::Off;
        vfs = createVfsFromPlugin(Vfs::Off);
    }
    addFolderInternal(definition, accountState, std::move(vfs))->saveToSettings();
}

// Tries each *.cfg file with each account, because a file can hold groups for several accounts.
// The directory is kept in _folderConfigPath, where setupLegacyFolder() looks up bare aliases.
// Without accounts the inner loop does nothing.
int FolderMan::setupFoldersMigration()
{
    _folderConfigPath = ConfigFile().configPath();
    qCInfo(lcFolderMan) << "Setup folders from" << _folderConfigPath;
    const QDir dir(_folderConfigPath);
    const auto files = dir.entryList({QStringLiteral("*.cfg")}, QDir::Files | QDir::Hidden, QDir::Unsorted);
    const auto accounts = AccountManager::instance() ? AccountManager::instance()->accounts() : QList<AccountStatePtr>();
    for (const QString &file : files) {
        for (const auto &accountState : accounts) {
            setupLegacyFolder(dir.filePath(file), accountState.data());
        }
    }
    emit folderListChanged(_folderMap);
    return int(_folderMap.size());
}

// fileNamePath may be a path to an existing file or a bare alias, which is escaped and looked up
// in _folderConfigPath. An unreadable file, one without groups or a null account ends in a log
// entry and adds no folder.
void FolderMan::setupLegacyFolder(const QString &fileNamePath, AccountState *accountState)
{
    QString path = fileNamePath;
    if (!QFile::exists(path)) {
        path = QDir(_folderConfigPath).filePath(escapeAlias(fileNamePath));
    }
    if (!QFileInfo(path).isReadable()) {
        qCWarning(lcFolderMan) << "Cannot read folder definition for alias " << path;
        return;
    }
    QSettings settings(path, QSettings::IniFormat);
    if (settings.childGroups().isEmpty()) {
        qCWarning(lcFolderMan) << "empty file:" << path;
        return;
    }
    if (!accountState) {
        qCCritical(lcFolderMan) << "can't create folder without an account";
        return;
    }

    // Descends to "Accounts/<id>/<group>" for the two groups in turn. The endGroup() calls must
    // balance the beginGroup() calls, because setupLegacyGroup() reads relative to the current
    // position.
    settings.beginGroup(QStringLiteral("Accounts"));
    settings.beginGroup(accountState->account()->id());
    settings.beginGroup(placeholdersGroup);
    setupLegacyGroup(settings, accountState);
    _navigationPaneHelper.scheduleUpdateCloudStorageRegistry();
    settings.endGroup();
    settings.beginGroup(foldersGroup);
    setupLegacyGroup(settings, accountState);
    settings.endGroup();
    settings.endGroup();
    settings.endGroup();
}

// Builds a folder from the aliases below the current group and saves it in the present settings.
// An alias that lacks its local, target or journal path is logged and skipped, while the others
// are still read.
void FolderMan::setupLegacyGroup(QSettings &settings, AccountState *accountState)
{
    const auto aliases = settings.childGroups();
    if (aliases.isEmpty()) {
        const QString group = settings.group().section(QLatin1Char('/'), -1);
        qCDebug(lcFolderMan) << "There are no" << group << "to migrate from account" << accountState->account()->id();
        return;
    }
    for (const QString &alias : aliases) {
        settings.beginGroup(alias);
        const QString localPath = settings.value(QStringLiteral("localPath")).toString();
        const QString targetPath = settings.value(QStringLiteral("targetPath")).toString();
        const QString journalPath = settings.value(QStringLiteral("journalPath")).toString();
        const char *missing = localPath.isEmpty() ? "localPath is empty"
            : targetPath.isEmpty()                ? "targetPath is empty"
            : journalPath.isEmpty()               ? "journalPath is empty"
                                                  : nullptr;
        if (missing) {
            qCDebug(lcFolderMan) << missing;
            settings.endGroup();
            continue;
        }

        FolderDefinition definition;
        definition.alias = alias;
        definition.localPath = localPath;
        definition.targetPath = targetPath;
        definition.journalPath = journalPath;
        definition.paused = settings.value(QStringLiteral("paused"), false).toBool();
        definition.ignoreHiddenFiles = settings.value(QStringLiteral("ignoreHiddenFiles"), false).toBool();
        const QString modeName = settings.value(QStringLiteral("virtualFilesMode"), QStringLiteral("false")).toString();
        if (const auto mode = Vfs::modeFromString(modeName)) {
            definition.virtualFilesMode = *mode;
        } else {
            qCWarning(lcFolderMan) << "Unknown virtualFilesMode:" << modeName << "assuming 'off'";
        }

        auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
        if (!vfs) {
            qCWarning(lcFolderMan) << "Could not load plugin for mode" << Vfs::modeToString(definition.virtualFilesMode);
        }
        auto *folder = vfs ? addFolderInternal(definition, accountState, std::move(vfs)) : nullptr;
        if (folder) {
            bool ok = false;
            // The list to migrate joins two sources, the black list in the journal and the
            // "blackList" entry of the file. A failed journal read is just logged, so that the
            // entries from the file are still carried over.
            QStringList blacklist = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::BlackList, &ok);
            if (!ok) {
                qCInfo(lcFolderMan) << "There was a problem retrieving the database selective sync for " << folder;
            }
            blacklist += settings.value(QStringLiteral("blackList")).toStringList();
            if (!blacklist.isEmpty()) {
                qCInfo(lcFolderMan) << "Legacy selective sync list found:" << blacklist;
                for (const QString &entry : std::as_const(blacklist)) {
                    folder->migrateLegacyBlacklistPath(entry);
                }
                // Removed only after the entries have been handed to the folder, so that a later
                // pass over the same file does not apply them again.
                settings.remove(QStringLiteral("blackList"));
            }
            folder->saveToSettings();
            qCInfo(lcFolderMan) << "Migrated!" << folder->path();
            // Writes the removal to the legacy file now instead of leaving it until settings is
            // destroyed.
            settings.sync();
            scheduleFolder(folder);
            emit folderSyncStateChange(folder);
            Utility::migrateFavLink(folder->cleanPath());
        }
        settings.endGroup();
    }
}

// ---- Adding and removing

Folder *FolderMan::addFolder(AccountState *accountState, const FolderDefinition &folderDefinition)
{
    // A new folder must not inherit old state: the journal path in the argument is replaced by the
    // default name, and a leftover file of that name is deleted, as it would describe an earlier
    // pairing. Null is returned if that fails or if the plugin for the virtual files mode cannot
    // be loaded; no folder has been added then.
    FolderDefinition definition = folderDefinition;
    definition.journalPath = definition.defaultJournalFileName(accountState->account());
    if (!ensureJournalGone(definition.absoluteJournalFilePath())) {
        return nullptr;
    }
    auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
    if (!vfs) {
        qCWarning(lcFolderMan) << "Could not load plugin for mode" << Vfs::modeToString(definition.virtualFilesMode);
        return nullptr;
    }
    auto *folder = addFolderInternal(definition, accountState, std::move(vfs));
    // Looks for another folder on the same local directory. The flag derived from it is set before
    // saveToSettings(), so that it is in effect for the first save.
    const bool sharedPath = std::any_of(_folderMap.cbegin(), _folderMap.cend(), [folder](const Folder *other) {
        return other != folder && other->cleanPath() == folder->cleanPath();
    });
    folder->setKeepInFoldersGroup(!sharedPath);
    folder->saveToSettings();
    emit folderSyncStateChange(folder);
    emit folderListChanged(_folderMap);
    _navigationPaneHelper.scheduleUpdateCloudStorageRegistry();
    return folder;
}

bool FolderMan::ensureJournalGone(const QString &journalDbFile)
{
    // The condition is evaluated anew on each round: the loop ends when there is no file or when
    // remove() succeeds, and asks the user otherwise. Retry goes round again, Abort returns false
    // with the file still in place.
    while (QFile::exists(journalDbFile) && !QFile::remove(journalDbFile)) {
        qCWarning(lcFolderMan) << "Could not remove old db file at" << journalDbFile;
        const int answer = QMessageBox::warning(
            nullptr, tr("Could not reset folder state"),
            tr("An old sync journal \"%1\" was found, but could not be removed. Please make sure that no "
               "application is currently using it.")
                .arg(QDir::fromNativeSeparators(QDir::cleanPath(journalDbFile))),
            QMessageBox::Retry | QMessageBox::Abort);
        if (answer == QMessageBox::Abort) {
            return false;
        }
    }
    return true;
}

// The one place where folders join the map, shared by loading, migration and addFolder(). It takes
// over vfs, settles the alias, creates the folder and connects it. The definition is stored here
// only when a navigation pane id had to be created; otherwise saving and scheduling are left to
// the callers.
Folder *FolderMan::addFolderInternal(FolderDefinition definition, AccountState *accountState, std::unique_ptr<Vfs> vfs)
{
    const QString givenAlias = definition.alias;
    const int base = givenAlias.toInt();
    // Looks for a free alias by counting up from the given number: if "3" is taken, "4" is tried,
    // then "5". An empty alias, or a taken one that is not a number, gives a base of 0, so the
    // count starts at "1". Aliases of definitions that were too new count as taken.
    for (int n = 1; definition.alias.isEmpty() || _folderMap.contains(definition.alias)
         || _blockedFolderAliases.contains(definition.alias);
         ++n) {
        definition.alias = QString::number(base + n);
    }

    auto *folder = new Folder(definition, accountState, std::move(vfs), this);
    if (_navigationPaneHelper.showInExplorerNavigationPane() && definition.navigationPaneClsid.isNull()) {
        folder->setNavigationPaneClsid(QUuid::createUuid());
        folder->saveToSettings();
    }

    qCInfo(lcFolderMan) << "Adding folder to Folder Map " << folder << folder->alias();
    _folderMap.insert(folder->alias(), folder);
    // A folder can be paused from the start, before slotFolderSyncPaused() is connected to it, so
    // it has to be entered in the set here.
    if (folder->syncPaused()) {
        _disabledFolders.insert(folder);
    }
    connectFolder(folder, true);
    folder->registerFolderWatcher();
    // A folder whose directory is missing or that cannot sync is not registered yet.
    // slotFolderCanSyncChanged() and slotStartScheduledFolderSync() make up for it later.
    if (QFileInfo(folder->path()).isDir() && folder->canSync()) {
        _socketApi->slotRegisterPath(folder->alias());
    }
    return folder;
}

// Both branches must list the same pairs. A connection missing from the second one would keep
// delivering signals from a folder that has been unloaded but is still ending its run. Single
// slots are disconnected, not the whole object, so connections made by others stay.
void FolderMan::connectFolder(Folder *folder, bool connecting)
{
    auto *tracker = &folder->syncEngine().syncFileStatusTracker();
    if (connecting) {
        connect(folder, &Folder::syncStarted, this, &FolderMan::slotFolderSyncStarted);
        connect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
        connect(folder, &Folder::syncStateChange, this, &FolderMan::slotForwardFolderSyncStateChange);
        connect(folder, &Folder::syncPausedChanged, this, &FolderMan::slotFolderSyncPaused);
        connect(folder, &Folder::canSyncChanged, this, &FolderMan::slotFolderCanSyncChanged);
        connect(tracker, &SyncFileStatusTracker::fileStatusChanged, _socketApi.get(), &SocketApi::broadcastStatusPushMessage);
        connect(folder, &Folder::watchedFileChangedExternally, tracker, &SyncFileStatusTracker::slotPathTouched);
    } else {
        disconnect(folder, &Folder::syncStarted, this, &FolderMan::slotFolderSyncStarted);
        disconnect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
        disconnect(folder, &Folder::syncStateChange, this, &FolderMan::slotForwardFolderSyncStateChange);
        disconnect(folder, &Folder::syncPausedChanged, this, &FolderMan::slotFolderSyncPaused);
        disconnect(folder, &Folder::canSyncChanged, this, &FolderMan::slotFolderCanSyncChanged);
        disconnect(tracker, &SyncFileStatusTracker::fileStatusChanged, _socketApi.get(),
                   &SocketApi::broadcastStatusPushMessage);
        disconnect(folder, &Folder::watchedFileChangedExternally, tracker, &SyncFileStatusTracker::slotPathTouched);
    }
}

// Takes the folder out of the map, the queue and the set of disabled ones and cuts its signals,
// but does not delete it. Afterwards nothing here refers to it by alias, and the caller has to
// delete it, directly or through destroyFolder(). Null is ignored.
void FolderMan::unloadFolder(Folder *folder)
{
    if (!folder) {
        return;
    }
    _socketApi->slotUnregisterPath(folder->alias());
    _folderMap.remove(folder->alias());
    connectFolder(folder, false);
    // A later folder may get this address: nothing may take it for this one.
    _disabledFolders.remove(folder);
    _folderQueue.removeAll(folder);
}

// A folder at rest is deleted at once, while one with a run in progress has to outlive it. Its
// syncFinished was cut by unloadFolder(), so it is connected again: the manager can clear
// _currentSyncFolder and go on with the queue, and deleteLater() then removes the folder from the
// event loop. busy is the caller's reading from before it aborted the run.
void FolderMan::destroyFolder(Folder *folder, bool busy)
{
    if (!busy) {
        delete folder;
        return;
    }
    connect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
    connect(folder, &Folder::syncFinished, folder, &QObject::deleteLater);
}

// _currentSyncFolder is set before the chosen folder becomes busy. A folder removed in between
// would send no syncFinished, so isAnySyncRunning() would stay true and the queue would stand
// still. The result true asks the caller to start the queue again once the folder is gone.
bool FolderMan::forgetRunNotBegun(Folder *folder)
{
    if (folder != _currentSyncFolder || folder->isBusy()) {
        return false;
    }
    _currentSyncFolder = nullptr;
    return true;
}

void FolderMan::removeFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "Can not remove null folder";
        return;
    }
    qCInfo(lcFolderMan) << "Removing " << folder->alias();

    const bool queueFreed = forgetRunNotBegun(folder);
    // Read before the run is aborted, because destroyFolder() has to know whether a syncFinished
    // is still to come.
    const bool busy = folder->isBusy();
    if (busy) {
        folder->slotTerminateSync();
    }
    if (dequeue(folder)) {
        emit scheduleQueueChanged();
    }
    // The signals are still connected here, so pausing can enter the folder in _disabledFolders;
    // unloadFolder() takes it out again further down.
    folder->setSyncPaused(true);
    folder->wipeForRemoval();
    folder->removeDefinitionFromSettings();
    Utility::removeFavLink(folder->path());
    unloadFolder(folder);
    destroyFolder(folder, busy);
    // Done after the folder has left the map and the queue, so that the start now scheduled cannot
    // pick it.
    if (queueFreed) {
        startScheduledSyncSoon();
    }

    _navigationPaneHelper.scheduleUpdateCloudStorageRegistry();
    emit folderListChanged(_folderMap);
}

// Works on a copy of the map's values, as unloadFolder() removes entries from the map. The folders
// are deleted without waiting for a run to end, and with their signals cut
// slotFolderSyncFinished() will not clear _currentSyncFolder, so it is reset here. Returns how
// many folders were deleted.
int FolderMan::unloadAndDeleteAllFolders()
{
    const auto folders = _folderMap.values();
    for (auto *folder : folders) {
        unloadFolder(folder);
        delete folder;
    }
    ASSERT(_folderMap.isEmpty());
    _lastSyncFolder = nullptr;
    _currentSyncFolder = nullptr;
    _folderQueue.clear();
    emit folderListChanged(_folderMap);
    emit scheduleQueueChanged();
    return int(folders.size());
}

// ---- The sync queue

std::chrono::milliseconds FolderMan::failureDelay(int consecutiveFailingSyncs)
{
    // The wait rises in steps with the failures in a row: none up to 2, 10 seconds for 3 and 4, 30
    // seconds for 5 and 6, and 60 seconds from 7 on.
    if (consecutiveFailingSyncs <= 2) {
        return 0ms;
    }
    if (consecutiveFailingSyncs <= 4) {
        return 10s;
    }
    return consecutiveFailingSyncs <= 6 ? 30s : 60s;
}

// Compares the pointer and not just the alias, because a new folder may have taken the alias of
// one that was removed while its run was ending. An alias missing from the map gives a null value
// and so false.
bool FolderMan::holds(const Folder *folder) const
{
    if (_folderMap.value(folder->alias()) == folder) {
        return true;
    }
    // A removed folder lives on until its aborted run ends, and may still ask for a run.
    qCInfo(lcFolderMan).nospace().noquote() << "Folder " << folder->alias() << " is not loaded, not scheduled!";
    return false;
}

bool FolderMan::dequeue(Folder *folder)
{
    return _folderQueue.removeAll(folder) > 0;
}

void FolderMan::resetQueuedResult(Folder *folder)
{
    // The result of a running sync still collects its errors: the next run starts afresh.
    if (!folder->isBusy()) {
        folder->resetSyncResult();
    }
}

void FolderMan::enqueue(Folder *folder)
{
    // Comes before the signal, so that for a folder at rest the listeners no longer see the result
    // of the previous run.
    resetQueuedResult(folder);
    emit folderSyncStateChange(folder);
    _folderQueue.enqueue(folder);
    emit scheduleQueueChanged();
    startScheduledSyncSoon();
}

// The ordinary way into the queue. A folder that is already waiting is not added again, one that
// cannot sync is turned away with an update of its view, and one with repeated failures joins
// after a delay. Null and folders that are no longer loaded are logged and ignored.
void FolderMan::scheduleFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotScheduleSync called with null folder";
        return;
    }
    const QString alias = folder->alias();
    qCInfo(lcFolderMan).nospace().noquote() << "Schedule folder " << alias << " to sync!";
    if (!holds(folder)) {
        return;
    }

    // Five failures in a row, for example, give 30 seconds divided by _failureDelayDivisor.
    const auto delay = failureDelay(folder->consecutiveFailingSyncs()) / _failureDelayDivisor;
    const auto warnDelay = [delay] {
        qCWarning(lcFolderMan) << "going to delay the next sync run due to too many synchronization errors"
                               << std::chrono::duration_cast<std::chrono::seconds>(delay).count() << "s";
    };

    if (_folderQueue.contains(folder)) {
        qCInfo(lcFolderMan).nospace().noquote() << "Sync for folder " << alias << " already scheduled, do not enqueue!";
        // The folder keeps its place in the queue. The delay postpones just this call's arming of
        // the timer; a request for another folder may arm it sooner.
        if (delay > 0ms) {
            warnDelay();
            QTimer::singleShot(delay, this, &FolderMan::startScheduledSyncSoon);
        } else {
            startScheduledSyncSoon();
        }
        return;
    }
    if (!folder->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        _socketApi->slotUpdateFolderView(folder);
        return;
    }
    if (delay > 0ms) {
        warnDelay();
        // The folder may be removed or unloaded meanwhile: only a folder still held is queued.
        QTimer::singleShot(delay, this, [this, guarded = QPointer<Folder>(folder), alias] {
            if (guarded && holds(guarded)) {
                enqueue(guarded);
            }
        });
        return;
    }
    enqueue(folder);
}

// Unlike scheduleFolder(), puts the folder at the head of the queue and applies no failure delay.
// folder must not be null, as its alias is read at once.
void FolderMan::scheduleFolderNext(Folder *folder)
{
    qCInfo(lcFolderMan).nospace().noquote() << "Schedule folder " << folder->alias() << " to sync! Front-of-queue.";
    if (!holds(folder)) {
        return;
    }
    if (!folder->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        return;
    }
    // Taken out first, so that a folder already waiting moves forward instead of standing in the
    // queue twice.
    dequeue(folder);
    resetQueuedResult(folder);
    emit folderSyncStateChange(folder);
    _folderQueue.prepend(folder);
    emit scheduleQueueChanged();
    startScheduledSyncSoon();
}

// Clears the way for one folder: running folders, this one included if it is busy, are aborted and
// scheduled again. The error blacklist and the pause are cleared before scheduleFolderNext(),
// which turns away a folder whose canSync() is false. Lifting the pause can itself queue the
// folder through slotFolderSyncPaused(); scheduleFolderNext() then moves that entry to the front.
void FolderMan::forceSyncForFolder(Folder *folder)
{
    const auto folders = _folderMap.values();
    for (auto *other : folders) {
        if (other->isBusy()) {
            other->slotTerminateSync();
            scheduleFolder(other);
        }
    }
    folder->slotWipeErrorBlacklist();
    folder->setSyncPaused(false);
    scheduleFolderNext(folder);
}

void FolderMan::scheduleFolderForImmediateSync(Folder *folder)
{
    // The flag belongs to the queue and not to this folder: the next arming of the timer uses it
    // up, whichever folder stands at the head by then. It is set first because scheduleFolder()
    // may arm the timer itself.
    _nextSyncStartsImmediately = true;
    scheduleFolder(folder);
}

void FolderMan::scheduleAllFolders()
{
    const auto folders = _folderMap.values();
    for (auto *folder : folders) {
        if (folder->canSync()) {
            scheduleFolder(folder);
        }
    }
}

QList<Folder *> FolderMan::scheduleQueue() const
{
    return _folderQueue;
}

bool FolderMan::isAnySyncRunning() const
{
    // _currentSyncFolder covers the time in which a folder has been chosen but is not busy yet;
    // the search covers busy folders that are not recorded there.
    return _currentSyncFolder
        || std::any_of(_folderMap.cbegin(), _folderMap.cend(), [](const Folder *folder) { return folder->isBusy(); });
}

// The pause between runs grows with the square root of the last run's duration: 10,000 ms give 100
// / 20 = 5 seconds, and if 2 seconds have passed since that sync, 3,000 ms remain. The pause is
// kept between 100 ms and 60 seconds, a limit reached by a run of 24 minutes. The elapsed time is
// subtracted after the limit is applied, and at least 1 ms is left. An immediate start gives 0.
std::chrono::milliseconds FolderMan::nextSyncDelay(std::optional<std::chrono::milliseconds> lastSyncDuration,
                                                   std::chrono::milliseconds sinceLastSync, bool immediately)
{
    if (immediately) {
        return 0ms;
    }
    std::chrono::milliseconds delay = 100ms;
    if (lastSyncDuration) {
        const auto pause = std::chrono::milliseconds(qint64(std::sqrt(double(lastSyncDuration->count())) / 20.0 * 1000.0));
        delay = std::max(delay, pause);
    } else {
        // Without a previous run there is nothing to count from, so the elapsed time is dropped
        // and the full 100 ms remain.
        sinceLastSync = 0ms;
    }
    delay = std::min<std::chrono::milliseconds>(delay, 60s);
    return std::max<std::chrono::milliseconds>(delay - sinceLastSync, 1ms);
}

// Arms the start timer when it is idle, a folder is waiting and nothing runs. Repeated calls
// therefore do not postpone a start that is already pending. During a run it does nothing, and
// slotFolderSyncFinished() calls it again at the end.
void FolderMan::startScheduledSyncSoon()
{
    if (_startSyncTimer.isActive() || _folderQueue.isEmpty() || isAnySyncRunning()) {
        return;
    }
    std::optional<std::chrono::milliseconds> lastDuration;
    std::chrono::milliseconds sinceLast = 0ms;
    if (_lastSyncFolder) {
        lastDuration = _lastSyncFolder->lastSyncDuration();
        sinceLast = std::chrono::milliseconds(_lastSyncFolder->msecSinceLastSync());
    }
    const bool immediately = _nextSyncStartsImmediately;
    if (immediately) {
        // Cleared only past the checks above, so that the request outlives calls that return
        // early.
        _nextSyncStartsImmediately = false;
        qCInfo(lcFolderMan) << "Next sync is marked to start immediately, so setting the delay to '0'";
    }
    const auto delay = nextSyncDelay(lastDuration, sinceLast, immediately);
    qCInfo(lcFolderMan) << "Starting the next scheduled sync in" << delay.count() / 1000 << "seconds";
    _startSyncTimer.start(delay);
}

// Starts one folder from the queue. The conditions are tested again, because a run may have begun
// or syncing may have been disabled since the timer was armed. While syncing is disabled the queue
// is kept, and setSyncEnabled() arms the timer when it is switched on again.
void FolderMan::slotStartScheduledFolderSync()
{
    if (isAnySyncRunning()) {
        for (auto *folder : std::as_const(_folderMap)) {
            if (folder->isBusy()) {
                qCInfo(lcFolderMan).nospace() << "Currently folder " << HttpLogger::urlText(folder->remoteUrl())
                                              << " is running, wait for finish!";
            }
        }
        return;
    }
    if (!_syncEnabled) {
        qCInfo(lcFolderMan) << "FolderMan: Syncing is disabled, no scheduling.";
        return;
    }
    qCDebug(lcFolderMan) << "folderQueue size: " << _folderQueue.size();
    if (_folderQueue.isEmpty()) {
        return;
    }
    Folder *folder = nullptr;
    // Entries that can no longer sync are dropped on the way to the first one that can. If none is
    // left, the queue is empty and no run starts.
    while (!_folderQueue.isEmpty() && !folder) {
        auto *candidate = _folderQueue.dequeue();
        if (candidate->canSync()) {
            folder = candidate;
        }
    }
    emit scheduleQueueChanged();
    if (!folder) {
        return;
    }
    // The directory may have come into being since the folder was added, so the watcher and the
    // socket registration are attempted again before the run.
    folder->registerFolderWatcher();
    if (QFileInfo(folder->path()).isDir() && folder->canSync()) {
        _socketApi->slotRegisterPath(folder->alias());
    }
    // Set before startSync(), so that isAnySyncRunning() already reports the run and no second
    // folder is started while this one is not busy yet.
    _currentSyncFolder = folder;
    folder->startSync(QStringList());
}

void FolderMan::slotFolderSyncStarted()
{
    auto *folder = qobject_cast<Folder *>(sender());
    if (!folder) {
        return;
    }
    qCInfo(lcFolderMan, ">========== Sync started for folder [%s] of account [%s] with remote [%s]",
           local8(folder->shortGuiLocalPath()).constData(),
           local8(folder->accountState()->account()->displayName()).constData(),
           local8(folder->remoteUrl().toString()).constData());
}

// Hands over to the next folder. The end of the recorded run clears _currentSyncFolder, and that
// folder supplies the duration and time for the next pause. If a different folder is recorded, the
// queue goes on waiting for that one. Removed folders arrive here too, through the connection made
// in destroyFolder().
void FolderMan::slotFolderSyncFinished(const SyncResult &result)
{
    Q_UNUSED(result)
    auto *folder = qobject_cast<Folder *>(sender());
    if (!folder) {
        return;
    }
    qCInfo(lcFolderMan, "<========== Sync finished for folder [%s] of account [%s] with remote [%s]",
           local8(folder->shortGuiLocalPath()).constData(),
           local8(folder->accountState()->account()->displayName()).constData(),
           local8(folder->remoteUrl().toString()).constData());

    if (folder == _currentSyncFolder) {
        _lastSyncFolder = folder;
        _currentSyncFolder = nullptr;
    } else if (_currentSyncFolder) {
        return;
    }
    if (std::any_of(_folderMap.cbegin(), _folderMap.cend(), [](const Folder *other) { return other->isBusy(); })) {
        return;
    }
    startScheduledSyncSoon();
}

void FolderMan::slotForwardFolderSyncStateChange()
{
    if (auto *folder = qobject_cast<Folder *>(sender())) {
        emit folderSyncStateChange(folder);
    }
}

// Keeps _disabledFolders, which runEtagJobIfPossible() consults, in step with the pause state.
// Resuming also schedules a run, which picks up what changed during the pause.
void FolderMan::slotFolderSyncPaused(Folder *folder, bool paused)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotFolderSyncPaused called with empty folder";
        return;
    }
    if (paused) {
        _disabledFolders.insert(folder);
    } else {
        _disabledFolders.remove(folder);
        scheduleFolder(folder);
    }
}

void FolderMan::slotFolderCanSyncChanged()
{
    auto *folder = qobject_cast<Folder *>(sender());
    if (!folder) {
        return;
    }
    if (folder->canSync()) {
        _socketApi->slotRegisterPath(folder->alias());
    } else {
        _socketApi->slotUnregisterPath(folder->alias());
    }
}

// The account state is taken from sender(), so a direct call does nothing. On connecting, the
// account's folders that can sync are scheduled. In other states running ones are aborted and
// waiting ones leave the queue; the next connection schedules them anew.
void FolderMan::slotAccountStateChanged()
{
    auto *accountState = qobject_cast<AccountState *>(sender());
    if (!accountState) {
        return;
    }
    const QString name = accountState->account()->displayName();
    const auto folders = foldersOf(accountState);
    if (accountState->isConnected()) {
        qCInfo(lcFolderMan) << "Account" << name << "connected, scheduling its folders";
        for (auto *folder : folders) {
            if (folder->canSync()) {
                scheduleFolder(folder);
            }
        }
        return;
    }
    qCInfo(lcFolderMan) << "Account" << name << "disconnected or paused, terminating or descheduling sync folders";
    for (auto *folder : folders) {
        if (folder->isBusy()) {
            folder->slotTerminateSync();
        }
        dequeue(folder);
    }
    emit scheduleQueueChanged();
}

// Nothing happens for a supported version, so a pause set here stays until it is lifted elsewhere.
void FolderMan::slotServerVersionChanged(const AccountPtr &account)
{
    if (!account->serverVersionUnsupported()) {
        return;
    }
    qCWarning(lcFolderMan) << "The server version is unsupported:" << account->serverVersion()
                           << "pausing all folders on the account";
    const auto folders = _folderMap.values();
    for (auto *folder : folders) {
        if (folder->accountState()->account() == account) {
            folder->setSyncPaused(true);
        }
    }
}

// Backstop beside polling and push messages: a folder is scheduled when its last sync is older
// than the force interval, or sooner when it has failed once or twice or its engine asked for a
// later rerun. A folder with an ETag job is left for a later tick.
void FolderMan::slotScheduleFolderByTime()
{
    const auto forceSyncInterval = ConfigFile().forceSyncInterval();
    const auto folders = _folderMap.values();
    for (auto *folder : folders) {
        if (!folder->canSync() || folder->etagJob()) {
            continue;
        }
        const qint64 elapsed = folder->msecSinceLastSync();
        if (elapsed > forceSyncInterval.count()) {
            qCInfo(lcFolderMan) << "Scheduling folder" << folder->alias() << "because it has been" << elapsed << "ms "
                                << "since the last sync";
            scheduleFolder(folder);
            continue;
        }
        const int failures = folder->consecutiveFailingSyncs();
        const auto anotherSyncNeeded = folder->syncEngine().isAnotherSyncNeeded();
        if ((failures >= 1 && failures <= 2) || anotherSyncNeeded == RerunLater) {
            // The wait is 10 seconds with up to one failure and 60 seconds with more. A folder
            // with three or more failures gets here only through RerunLater and otherwise waits
            // for the force interval.
            const qint64 wait = failures <= 1 ? 10000 : 60000;
            if (elapsed > wait) {
                qCInfo(lcFolderMan) << "Scheduling folder" << folder->alias() << ", the last" << failures
                                    << "syncs failed" << ", anotherSyncNeeded" << anotherSyncNeeded
                                    << ", last status:" << folder->syncResult().statusString()
                                    << ", time since last sync:" << elapsed;
                scheduleFolder(folder);
            }
        }
    }
}

void FolderMan::setSyncEnabled(bool enabled)
{
    // The timer may be armed before the flag is set, because its slot runs from the event loop
    // after this method has returned and then reads the new value. The null folder in the signal
    // below means that no single folder is concerned.
    if (!_syncEnabled && enabled && !_folderQueue.isEmpty()) {
        startScheduledSyncSoon();
    }
    _syncEnabled = enabled;
    emit folderSyncStateChange(nullptr);
}

void FolderMan::slotSyncOnceFileUnlocks(const QString &path)
{
    _lockWatcher->addFile(path);
}

// The other end of slotSyncOnceFileUnlocks(): the path is passed to its folder as a change caused
// by the unlocking. If the folder has been removed in the meantime, the report is dropped.
void FolderMan::slotWatchedFileUnlocked(const QString &path)
{
    if (auto *folder = folderForPath(path)) {
        folder->slotWatchedPathChanged(path, Folder::ChangeReason::UnLock);
    }
}

void FolderMan::slotScheduleAppRestart()
{
    _appRestartRequired = true;
    qCInfo(lcFolderMan) << "Application restart requested!";
}

// ---- ETag polling

bool FolderMan::pushNotificationsFilesReady(const AccountPtr &account) const
{
    // Three conditions have to hold: the server offers file notifications, the push object exists
    // and it is ready. Where one of them fails, the folder is polled instead.
    const auto *push = account->pushNotifications();
    return account->capabilities().availablePushNotifications().testFlag(PushNotificationType::Files) && push
        && push->isReady();
}

void FolderMan::slotEtagPollTimerTimeout()
{
    qCInfo(lcFolderMan) << "Etag poll timer timeout";
    qCInfo(lcFolderMan) << "Folders to sync:" << _folderMap.size();
    // Folders with working push notifications are left out; they are scheduled by the push slots
    // and by slotScheduleFolderByTime().
    QList<Folder *> polled;
    for (auto *folder : std::as_const(_folderMap)) {
        if (!pushNotificationsFilesReady(folder->accountState()->account())) {
            polled.append(folder);
        }
    }
    qCInfo(lcFolderMan) << "Number of folders that don't use push notifications:" << polled.size();
    for (auto *folder : std::as_const(polled)) {
        runEtagJobIfPossible(folder);
    }
}

// Starts the folder's ETag check unless it is of no use now: a running or queued sync reads the
// server itself, and a paused folder or one that cannot sync would not act on the answer. The
// conditions are tested on each call, also when a postponed one comes back through its timer.
void FolderMan::runEtagJobIfPossible(Folder *folder)
{
    qCInfo(lcFolderMan) << "Run etag job on folder" << folder;
    if (!folder) {
        return;
    }
    const auto sinceLastSync = std::chrono::milliseconds(folder->msecSinceLastSync());
    // With an interval of 30 seconds and a last sync 29 seconds ago, 1 second remains. Zero or
    // less means that the poll is due.
    const auto untilDue = _etagPollTimer.intervalAsDuration() - sinceLastSync;
    const char *refusal = nullptr;
    if (folder->isBusy()) {
        refusal = "Can not run etag job: Sync is running";
    } else if (_folderQueue.contains(folder)) {
        refusal = "Can not run etag job: Folder is already scheduled";
    } else if (_disabledFolders.contains(folder)) {
        refusal = "Can not run etag job: Folder is disabled";
    } else if (folder->etagJob() || !folder->canSync()) {
        refusal = "Can not run etag job: Folder is busy";
    } else if (!pushNotificationsFilesReady(folder->accountState()->account()) && untilDue > 0ms) {
        // The last sync read the server less than an interval ago. Poll once a whole interval
        // has passed since then, not a tick later: a sync that ended just before this tick would
        // otherwise double the time a server change takes to arrive.
        qCInfo(lcFolderMan) << "Polling the server once an interval has passed since the last sync, in"
                            << untilDue.count() << "ms";
        // folder is the context object of the timer, so the call is dropped if the folder is
        // deleted before the time is up.
        QTimer::singleShot(untilDue, folder, [this, folder] { runEtagJobIfPossible(folder); });
        return;
    }
    if (refusal) {
        qCInfo(lcFolderMan) << refusal;
        return;
    }
    // Invoked by name, so slotRunEtagJob has to remain a slot or otherwise invokable; a renaming
    // would show up only at run time. The queued call runs after control has returned to the event
    // loop.
    QMetaObject::invokeMethod(folder, "slotRunEtagJob", Qt::QueuedConnection);
}

// The new job is not started here. The queued call lets slotRunOneEtagJob() choose it if no other
// is in progress, and the destruction of a job leads to the search for the next one, so the jobs
// run one after another.
void FolderMan::slotScheduleETagJob(const QString &alias, RequestEtagJob *job)
{
    Q_UNUSED(alias)
    connect(job, &QObject::destroyed, this, &FolderMan::slotEtagJobDestroyed);
    QMetaObject::invokeMethod(this, &FolderMan::slotRunOneEtagJob, Qt::QueuedConnection);
}

void FolderMan::slotEtagJobDestroyed(QObject *object)
{
    Q_UNUSED(object)
    QMetaObject::invokeMethod(this, &FolderMan::slotRunOneEtagJob, Qt::QueuedConnection);
}

// Starts the first job found in the map, which need not be the one scheduled last. The chain goes
// on only if _currentEtagJob reads as null once a job has been destroyed; otherwise later calls
// return at the first test.
void FolderMan::slotRunOneEtagJob()
{
    if (_currentEtagJob) {
        return;
    }
    for (auto *folder : std::as_const(_folderMap)) {
        if (auto *job = folder->etagJob()) {
            _currentEtagJob = job;
            qCDebug(lcFolderMan) << "Scheduling" << HttpLogger::urlText(folder->remoteUrl()) << "to check remote ETag";
            job->start();
            return;
        }
    }
    if (!isAnySyncRunning() && _appRestartRequired) {
        qCDebug(lcFolderMan) << "On this platform we do not restart.";
    }
}

// ---- Path checks

QString FolderMan::checkPathValidityRecursive(const QString &path)
{
    // An empty result means that the place is usable, other results are messages for the user. A
    // path that does not exist is judged by its nearest existing ancestor: for "/home/u/new/sync"
    // with only "/home/u" present, that one must be a writable directory. The levels passed on the
    // way are searched for journals, but the climb stops at the first that exists; sync folders
    // further up are left to checkPathValidityForNewFolder().
    if (path.isEmpty()) {
        return tr("Please choose a different location. The selected folder isn't valid.");
    }
    // Held in a named variable because it has to last until the writability test below; a
    // temporary would be destroyed at the end of its own statement.
    [[maybe_unused]] const Utility::NtfsPermissionLookupRAII permissionLookup;
    if (countJournalFiles(path) > 0) {
        return tr("Please choose a different location. %1 is already being used as a sync folder.")
            .arg(QDir::toNativeSeparators(path));
    }
    if (!FileSystem::fileExists(path)) {
        const QString parent = QFileInfo(path).dir().path();
        // A root directory is its own parent. Without this test the recursion would not end.
        if (parent == path) {
            return tr("Please choose a different location. The path %1 doesn't exist.").arg(QDir::toNativeSeparators(path));
        }
        return checkPathValidityRecursive(parent);
    }
    if (!FileSystem::isDir(path)) {
        return tr("Please choose a different location. The path %1 isn't a folder.").arg(QDir::toNativeSeparators(path));
    }
    if (!FileSystem::isWritable(path) && !Utility::canCreateFileInPath(path)) {
        return tr("Please choose a different location. You don't have enough permissions to write to %1.",
                  "folder location")
            .arg(QDir::toNativeSeparators(path));
    }
    return {};
}

// Resolves symbolic links for a path that may not exist yet. canonicalFilePath() would return an
// empty string for it, so the nearest existing ancestor is resolved and the missing names are
// appended: if "/home/u/link" points to "/data", "/home/u/link/new" becomes "/data/new".
QString FolderMan::canonicalPathOf(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists()) {
        return info.canonicalFilePath();
    }
    const QString parent = info.dir().path();
    if (parent == path) {
        return path;
    }
    return canonicalPathOf(parent) + QLatin1Char('/') + info.fileName();
}

// After the general check, compares the path with the loaded folders. Both sides are canonical, so
// a symbolic link does not hide an overlap. A directory above or below a sync folder is refused.
// The same directory is refused here only if serverUrl is valid and equals the account's URL with
// the user name filled in, so another server or user passes this loop.
QPair<FolderMan::PathValidityResult, QString> FolderMan::checkPathValidityForNewFolder(const QString &path,
                                                                                       const QUrl &serverUrl) const
{
    const QString error = checkPathValidityRecursive(path);
    if (!error.isEmpty()) {
        qCDebug(lcFolderMan) << path << error;
        return {PathUnusable, error};
    }
    const auto cs = fsCaseRule();
    const QString userDir = withSlash(QDir::cleanPath(canonicalPathOf(path)));
    const QString nativePath = QDir::toNativeSeparators(path);
    for (auto *folder : _folderMap) {
        const QString folderDir = withSlash(QDir::cleanPath(canonicalPathOf(folder->path())));
        // Equal paths start with each other, so they have to be told apart before the prefix
        // tests; otherwise the same directory would be reported as containing a sync folder.
        const bool different = folderDir.compare(userDir, cs) != 0;
        if (different && folderDir.startsWith(userDir, cs)) {
            return {PathContainsSyncFolder,
                    tr("Please choose a different location. %1 is already being used as a sync folder.").arg(nativePath)};
        }
        if (different && userDir.startsWith(folderDir, cs)) {
            return {PathInsideSyncFolder,
                    tr("Please choose a different location. %1 is already contained in a folder used as a sync folder.")
                        .arg(nativePath)};
        }
        if (!different && serverUrl.isValid()) {
            const auto account = folder->accountState()->account();
            QUrl folderUrl = account->url();
            folderUrl.setUserName(account->credentials() ? account->credentials()->user() : QString());
            if (folderUrl == serverUrl) {
                return {PathSyncedWithServer,
                        tr("Please choose a different location. %1 is already being used as a sync folder for %2.",
                           "folder location, server url")
                            .arg(nativePath, serverUrl.toString())};
            }
        }
    }
    return {PathValid, QString()};
}

QString FolderMan::freePathForNewSyncFolder(const QString &basePath, const QUrl &serverUrl,
                                            NewFolderPathStrategy strategy) const
{
    // If the parent directory already lies in a sync folder, so would the numbered siblings of
    // basePath. No number can help, and the search is given up at once.
    if (folderForPath(QFileInfo(canonicalPathOf(basePath)).path())) {
        return basePath;
    }
    QString candidate = basePath;
    // Tries basePath itself, then basePath with 2 to 100 appended, for example "Sync", "Sync2",
    // "Sync3". If none is usable, basePath is returned all the same, so the caller still has to
    // validate the result.
    for (int i = 1; i <= 100; ++i) {
        if (i > 1) {
            candidate = basePath + QString::number(i);
        }
        const bool usable = checkPathValidityForNewFolder(candidate, serverUrl).second.isEmpty()
            && (strategy == NewFolderPathStrategy::AllowExistingPath || !QFileInfo::exists(candidate));
        if (usable) {
            return candidate;
        }
    }
    return basePath;
}

// Counts journals of both naming schemes. QDir::Hidden is needed because the names start with a
// dot. A directory that does not exist lists nothing and counts as 0.
int FolderMan::countJournalFiles(const QString &path)
{
    return int(QDir(path).entryList({QStringLiteral(".sync_*.db"), QStringLiteral("._sync_*.db")},
                                    QDir::Files | QDir::Hidden)
                   .size());
}

std::optional<QString> FolderMan::checkLinkedToMultipleAccounts(const QString &path)
{
    // The journal name depends on the account and the paths, so two pairings on one directory
    // leave two files. One journal or none is the normal case and gives nullopt.
    if (countJournalFiles(path) < 2) {
        return std::nullopt;
    }
    return tr("The folder %1 is linked to multiple accounts.\nThis setup can cause data loss and it is no longer "
              "supported.\nTo resolve this issue: please remove %1 from one of the accounts and create a new sync "
              "folder.\nFor advanced users: this issue might be related to multiple sync database files found in one "
              "folder. Please check %1 for outdated and unused .sync_*.db files and remove them.")
        .arg(path);
}

// ---- Push reactions

void FolderMan::slotSetupPushNotifications(const Map &folderMap)
{
    // Connects at once for accounts whose notifications are already up, and on
    // pushNotificationsReady for the others. An account is visited once per folder and again after
    // each change of the list, so Qt::UniqueConnection is needed here and in
    // slotConnectToPushNotifications(); without it one message would be handled several times.
    for (auto *folder : folderMap) {
        const auto account = folder->accountState()->account();
        slotConnectToPushNotifications(account);
        connect(account.data(), &Account::pushNotificationsReady, this, &FolderMan::slotConnectToPushNotifications,
                Qt::UniqueConnection);
    }
}

void FolderMan::slotConnectToPushNotifications(const AccountPtr &account)
{
    if (!pushNotificationsFilesReady(account)) {
        return;
    }
    qCInfo(lcFolderMan) << "Push notifications ready";
    auto *push = account->pushNotifications();
    connect(push, &PushNotifications::filesChanged, this, &FolderMan::slotProcessFilesPushNotification,
            Qt::UniqueConnection);
    connect(push, &PushNotifications::fileIdsChanged, this, &FolderMan::slotProcessFileIdsPushNotification,
            Qt::UniqueConnection);
}

void FolderMan::slotProcessFilesPushNotification(Account *account)
{
    qCDebug(lcFolderMan) << "received notify_file push notification account=" << account->displayName();
    const auto folders = _folderMap.values();
    for (auto *folder : folders) {
        if (folder->accountState()->account() != account) {
            continue;
        }
        qCInfo(lcFolderMan).nospace().noquote() << "scheduling sync folder=" << folder->alias()
                                                << " account=" << account->displayName() << " reason=notify_file";
        scheduleFolder(folder);
    }
}

// Narrower than slotProcessFilesPushNotification(): a folder is scheduled only if it contains one
// of the ids, so a change elsewhere in the account does not cause a run.
void FolderMan::slotProcessFileIdsPushNotification(Account *account, const QList<qint64> &fileIds)
{
    qCDebug(lcFolderMan).nospace().noquote() << "received notify_file_id push notification account="
                                             << account->displayName() << " fileIds=" << fileIds;
    const auto folders = _folderMap.values();
    for (auto *folder : folders) {
        if (folder->accountState()->account() != account) {
            continue;
        }
        if (folder->containsAnyFileId(fileIds)) {
            qCInfo(lcFolderMan).nospace().noquote() << "scheduling sync folder=" << folder->alias()
                                                    << " account=" << account->displayName() << " reason=notify_file_id";
            scheduleFolder(folder);
        } else {
            qCDebug(lcFolderMan).nospace().noquote() << "no matching file ids, ignoring folder=" << folder->alias()
                                                     << " account=" << account->displayName();
        }
    }
}

// ---- Shares, removal and wipe

void FolderMan::leaveShare(const QString &localFile)
{
    QString path = localFile;
    if (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    auto *folder = folderForPath(path);
    if (!folder) {
        return;
    }
    // The journal is keyed by the path inside the folder, so the local path has to be converted
    // before the lookup.
    const auto relative = relativePathIn(folder, path);
    if (!relative) {
        return;
    }
    SyncJournalFileRecord record;
    // A record marked as end-to-end encrypted stops the request. An item without a valid record is
    // let through, as nothing marks it as encrypted.
    if (folder->journalDb()->getFileRecord(*relative, &record) && record.isValid() && record.isE2eEncrypted()) {
        qCWarning(lcFolderMan) << "You cannot remove yourself from an encrypted share";
        return;
    }
    slotLeaveShare(path, QByteArray());
}

// Leaves the share by sending a DELETE for the item's path on the server. The local copy is not
// touched here; the run scheduled after the reply brings the folder up to date. It is scheduled
// whatever the status code, which is only logged.
void FolderMan::slotLeaveShare(const QString &localFile, const QByteArray &folderToken)
{
    auto *folder = folderForPath(localFile);
    const auto relative = folder ? relativePathIn(folder, localFile) : std::nullopt;
    if (!folder || !relative) {
        qCWarning(lcFolderMan) << "Could not find a folder for localFile:" << localFile;
        return;
    }
    // The server item is the folder's remote path joined with the path inside the folder.
    QStringList segments;
    const QString serverPath = folder->remotePathTrailingSlash() + *relative;
    // Encoding the path as a whole would turn its slashes into "%2F", so the segments are encoded
    // one by one and joined afterwards: "/Shared/a b.txt" becomes "Shared/a%20b.txt".
    for (const QString &segment : serverPath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        segments.append(QString::fromLatin1(QUrl::toPercentEncoding(segment)));
    }
    // No segment is left when the item is the top of a folder paired with the server root. The
    // DELETE would then address everything the user has, so it is not sent.
    if (segments.isEmpty()) {
        qCWarning(lcFolderMan) << "Not leaving the share of" << localFile << ": it is the user's root folder";
        return;
    }
    const auto account = folder->accountState()->account();
    auto *job = new SimpleApiJob(account, account->davPath() + segments.join(QLatin1Char('/')), this);
    // The segments are encoded already; a second pass would turn "%20" into "%2520" and address a
    // different item.
    job->setPathPercentEncoded(true);
    job->setVerb(SimpleApiJob::Verb::Delete);
    job->addRawHeader("e2e-token", folderToken);
    // The folder may be removed while the request is under way, so the callback checks a guarded
    // pointer before scheduling it.
    const QPointer<Folder> guarded(folder);
    connect(job, &SimpleApiJob::resultReceived, this, [this, guarded](int statusCode) {
        qCDebug(lcFolderMan) << "slotLeaveShare callback statusCode" << statusCode;
        if (guarded) {
            scheduleFolder(guarded);
        }
    });
    job->start();
}

void FolderMan::slotRemoveFoldersForAccount(AccountState *accountState)
{
    // foldersOf() builds a list of its own, so removeFolder() can take entries out of the map
    // during the loop.
    const auto folders = foldersOf(accountState);
    for (auto *folder : folders) {
        removeFolder(folder);
    }
    emit folderListChanged(_folderMap);
}

void FolderMan::slotAccountRemoved(AccountState *accountState)
{
    const auto folders = foldersOf(accountState);
    for (auto *folder : folders) {
        removeFolder(folder);
    }
}

// Unloads the account's folders like removeFolder() and also deletes their local directories, then
// reports through wipeDone. An account without folders is reported as a failure; a directory that
// is already missing is logged and leaves the result as it was.
void FolderMan::slotWipeFolderForAccount(AccountState *accountState)
{
    const auto folders = foldersOf(accountState);
    // Every folder counts: one directory left behind is a failed wipe.
    bool success = !folders.isEmpty();
    bool queueFreed = false;
    for (auto *folder : folders) {
        qCInfo(lcFolderMan) << "Removing " << folder->alias();
        queueFreed = forgetRunNotBegun(folder) || queueFreed;
        // forgetRunNotBegun() has cleared _currentSyncFolder if this folder was not busy, so a
        // match means that a run is in progress and destroyFolder() has to wait for its end.
        const bool syncing = folder == _currentSyncFolder;
        if (syncing) {
            folder->slotTerminateSync();
        }
        if (dequeue(folder)) {
            emit scheduleQueueChanged();
        }
        folder->wipeForRemoval();

        const QString path = folder->path();
        if (QFileInfo(path).isDir()) {
            const bool removed = FileSystem::removeRecursively(path);
            success = success && removed;
            if (removed) {
                qCInfo(lcFolderMan) << "wipe: Removed  file " << path;
            } else {
                qCWarning(lcFolderMan) << "Failed to remove existing folder " << path;
            }
        } else {
            qCWarning(lcFolderMan) << "folder does not exist, can not remove.";
        }

        folder->setSyncPaused(true);
        folder->removeDefinitionFromSettings();
        unloadFolder(folder);
        destroyFolder(folder, syncing);
        _navigationPaneHelper.scheduleUpdateCloudStorageRegistry();
    }
    // One restart after the loop is enough. Inside it, the queue could pick a folder of this
    // account that is about to be wiped.
    if (queueFreed) {
        startScheduledSyncSoon();
    }
    emit folderListChanged(_folderMap);
    emit wipeDone(accountState, success);
}

void FolderMan::removeE2eFiles(const AccountPtr &account) const
{
    for (auto *folder : _folderMap) {
        if (folder->accountState()->account()->id() == account->id()) {
            folder->removeLocalE2eFiles();
        }
    }
}

bool FolderMan::startFromScratch(const QString &localFolder)
{
    // Leaves localFolder as an existing, empty directory; earlier content is renamed to a backup
    // beside it and not deleted. False is returned for an empty argument, a failed rename or a
    // failed creation. In the last case the old content remains under its backup name.
    if (localFolder.isEmpty()) {
        return false;
    }
    QFileInfo info(localFolder);
    QString parent = info.path();
    QString name = info.fileName();
    // With a trailing slash fileName() is empty: for "/home/u/Sync/", path() is "/home/u/Sync",
    // from which the name "Sync" and the parent "/home/u" are then taken.
    if (name.isEmpty()) {
        const QFileInfo parentInfo(parent);
        name = parentInfo.fileName();
        parent = parentInfo.path();
    }

    if (info.exists()) {
        // Hidden and system entries count as content, so a directory that holds nothing but a
        // journal is not taken for empty.
        if (info.isDir() && QDir(localFolder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            qCDebug(lcFolderMan) << "startFromScratch: Directory is empty!";
            return true;
        }
        if (auto *folder = folderForPath(localFolder)) {
            if (localFolder.startsWith(folder->path())) {
                _socketApi->slotUnregisterPath(folder->alias());
            }
            // Windows does not let a directory be renamed while files in it are open, so the
            // journal is closed before the rename below.
            folder->journalDb()->close();
            folder->slotTerminateSync();
        }
        const QString backup = backupNameFor(QDir(parent).filePath(name));
        QString error;
        if (!FileSystem::rename(localFolder, backup, &error)) {
            qCWarning(lcFolderMan) << "startFromScratch: Could not rename" << localFolder << "to" << backup
                                   << "error:" << error;
            return false;
        }
    }
    if (!QDir().mkpath(localFolder)) {
        qCWarning(lcFolderMan) << "startFromScratch: Could not mkdir" << localFolder;
        return false;
    }
    return true;
}

// For "/home/u/Sync" the names tried are "/home/u/Sync (backup)", "/home/u/Sync (backup 2)" and so
// on until one is free. A trailing slash is dropped first, or the suffix would name an entry
// inside the directory. An empty path and "/" give an empty string.
QString FolderMan::backupNameFor(const QString &fullPathName)
{
    QString path = fullPathName;
    if (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    if (path.isEmpty()) {
        return {};
    }
    QString candidate = path + QLatin1Char(' ') + tr("(backup)");
    for (int i = 2; QFileInfo::exists(candidate); ++i) {
        candidate = path + QLatin1Char(' ') + tr("(backup %1)").arg(i);
    }
    return candidate;
}

// ---- Tray status

void FolderMan::trayOverallStatus(const QList<Folder *> &folders, SyncResult::Status *status, bool *unresolvedConflicts,
                                  ProgressInfo **progress)
{
    *status = SyncResult::Undefined;
    *unresolvedConflicts = false;

    // A single folder passes on its own status, except that Undefined is shown as Error and
    // Problem as Success. *progress is written on this path only, so the caller has to initialise
    // it for the others. A null folder leaves the status Undefined.
    if (folders.size() == 1) {
        const auto *folder = folders.first();
        if (!folder) {
            return;
        }
        const auto result = folder->syncResult();
        if (folder->syncPaused()) {
            *status = SyncResult::Paused;
        } else {
            *status = result.status();
            if (*status == SyncResult::Undefined) {
                *status = SyncResult::Error;
            } else if (*status == SyncResult::Problem) {
                *status = SyncResult::Success;
            }
        }
        *unresolvedConflicts = result.hasUnresolvedConflicts();
        *progress = folder->syncEngine().progressInfo();
        return;
    }

    bool error = false;
    bool paused = false;
    bool running = false;
    bool good = false;
    for (const auto *folder : folders) {
        // An error outranks the other states, so the remaining folders need not be looked at. The
        // conflict flag then reflects the folders visited so far.
        if (error && folder != folders.first()) {
            *status = SyncResult::Error;
            return;
        }
        const auto result = folder->syncResult();
        // A pause replaces the folder's last result. The flags are weighed after the loop in the
        // order error, paused, running, good: a paused folder beside a running one gives Paused,
        // and a successful one beside one not yet started gives Success. If no flag is set, as
        // with an empty list, the status is Undefined.
        switch (folder->syncPaused() ? SyncResult::Paused : result.status()) {
        case SyncResult::Undefined:
        case SyncResult::NotYetStarted:
            break;
        case SyncResult::SyncPrepare:
        case SyncResult::SyncRunning:
            running = true;
            break;
        case SyncResult::SyncAbortRequested:
        case SyncResult::Paused:
            paused = true;
            break;
        case SyncResult::Success:
        case SyncResult::Problem:
            good = true;
            break;
        case SyncResult::Error:
        case SyncResult::SetupError:
            error = true;
            break;
        }
        if (result.hasUnresolvedConflicts()) {
            *unresolvedConflicts = true;
        }
    }
    *status = error ? SyncResult::Error
        : paused    ? SyncResult::Paused
        : running   ? SyncResult::SyncRunning
        : good      ? SyncResult::Success
                    : SyncResult::Undefined;
}

QString FolderMan::trayTooltipStatusString(SyncResult::Status status, bool hasUnresolvedConflicts, bool paused,
                                           const ProgressInfo *progress)
{
    // Stays empty for the status Error. progress is read only while a sync is running, and may be
    // null.
    QString text;
    switch (status) {
    case SyncResult::Undefined:
        text = tr("Undefined state.");
        break;
    case SyncResult::NotYetStarted:
        text = tr("Waiting to start syncing.");
        break;
    case SyncResult::SyncPrepare:
        text = tr("Preparing for sync.");
        break;
    case SyncResult::SyncRunning:
        // Before propagation begins there are no totals worth showing, so the text remains
        // general.
        if (!progress || progress->status() != ProgressInfo::Propagating) {
            text = tr("Sync is running.");
            break;
        }
        {
            const auto eta = progress->totalProgress().etaMsecs;
            const QString left = Utility::durationToDescriptiveString1(eta);
            // Progress is given by size when there are bytes to transfer and by file count
            // otherwise. The time left appears only if the estimate is trusted, and an estimate of
            // 0 then reads as a few seconds.
            if (progress->totalSize() > 0) {
                const QString size = Utility::octetsToString(progress->totalSize());
                text = !progress->trustEta() ? tr("Syncing %1").arg(size)
                    : eta != 0               ? tr("Syncing %1 (%2 left)").arg(size, left)
                                             : tr("Syncing %1 (A few seconds left)").arg(size);
            } else {
                const qint64 current = progress->currentFile();
                // The current number may exceed the known total; taking the larger one avoids a
                // text such as "Syncing 5 of 3".
                const qint64 total = std::max(progress->totalFiles(), current);
                text = !progress->trustEta() ? tr("Syncing %1 of %2").arg(current).arg(total)
                    : eta != 0               ? tr("Syncing %1 of %2 (%3 left)").arg(current).arg(total).arg(left)
                                             : tr("Syncing %1 of %2 (A few seconds left)").arg(current).arg(total);
            }
        }
        break;
    case SyncResult::SyncAbortRequested:
        text = tr("Sync request was cancelled.");
        break;
    case SyncResult::Success:
    case SyncResult::Problem:
        text = hasUnresolvedConflicts ? tr("Sync finished with unresolved conflicts.") : tr("Last sync was successful.");
        break;
    case SyncResult::Error:
        break;
    case SyncResult::SetupError:
        text = tr("Setup error.");
        break;
    case SyncResult::Paused:
        text = tr("Sync is paused.");
        break;
    }
    // Wraps the text chosen above, so the state is still shown together with the pause.
    if (paused) {
        text = tr("%1 (Sync is paused)").arg(text);
    }
    return text;
}

} // namespace TDC
