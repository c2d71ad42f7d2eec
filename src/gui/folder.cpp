/*
 * Keeps one local folder in step with one remote path, and owns the journal and the engine that do
 * it. Changes come in from the folder watcher, from a differing ETag or from settings, and end in
 * a request to FolderMan or the self timer for a run. startSync then prepares options, exclude
 * lists and the kind of local discovery and queues the engine, whose signals fill _syncResult
 * until slotSyncFinished turns it into a status and reports it a little later. The journal is the
 * state shared by these paths: file records, selective sync lists and download leftovers. The
 * virtual files object is shared with the engine's options, so replacing it means building the
 * options again.
 */
#include "folder.h"

#include "account.h"
#include "accountmanager.h"
#include "capabilities.h"
#include "configfile.h"
#include "confinedfolder.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "folderman.h"
#include "folderwatcher.h"
#include "httplogger.h"
#include "localdiscoverytracker.h"
#include "logger.h"
#include "networkjobs.h"
#include "progressdispatcher.h"
#include "socketapi/socketapi.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "syncrunfilelog.h"
#include "theme.h"
#include "tray/activity.h"
#include "tray/usermodel.h"
#include "utility.h"
#include "vfs.h"
#include "vfsdownloaderrordialog.h"
#include "vorel_exclude.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSslSocket>

#include <array>
#include <filesystem>
#include <memory>

using namespace std::chrono_literals;

namespace TDC {

Q_LOGGING_CATEGORY(lcFolder, "cirrane.gui.folder", QtInfoMsg)

namespace {
    // A folder's definition lives in one of these three settings groups; saveToSettings picks the
    // group, and a change of mode can move the folder to another.
    const QString foldersGroup = QStringLiteral("Folders");
    const QString multifoldersGroup = QStringLiteral("Multifolders");
    const QString placeholdersGroup = QStringLiteral("FoldersWithPlaceholders");
    // Key in the folder's journal, not in the settings: a new journal has the correction done
    // again.
    const QString placeholdersCorrectedKey = QStringLiteral("placeholders_corrected");
    // An ETag request of a folder gives up after this long.
    constexpr qint64 etagJobTimeoutMs = 60000;
    // The folder reports the end of a run this much after the engine.
    constexpr auto finishedDelay = 200ms;
    // Immediate follow-up runs in a row that are granted.
    constexpr int maxFollowUpSyncs = 3;

    // Multiplies the limit by 1000 when the setting is positive: a limit of 80 becomes 80000. A
    // setting of zero or below gives 0, whatever the limit says.
    int transferLimit(Account::AccountNetworkTransferLimitSetting setting, unsigned int limit)
    {
        return static_cast<int>(setting) > 0 ? static_cast<int>(limit * 1000) : 0;
    }

    // The restore after a mass deletion needs to list and write the folder again.
    void giveOwnerFullAccess(const QString &directory)
    {
        std::error_code error;
        // The bits are added to those present, on this directory only and not on what it contains.
        // The overload with an error code does not throw, so a failure is logged and the restore
        // goes on.
        std::filesystem::permissions(QFile::encodeName(directory).toStdString(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
        if (error) {
            qCWarning(lcFolder) << "Could not give the owner full access to" << directory
                                << QString::fromStdString(error.message());
        }
    }

    bool multipleAccounts()
    {
        return AccountManager::instance()->accounts().size() > 1;
    }

    // Looks at the last part of the path alone: "docs/a.txt" is tested as "a.txt". Without a slash
    // lastIndexOf gives -1, and the whole string is tested.
    bool isDownloadTemporaryFile(QStringView relativePath)
    {
        return vorel_is_download_temporary_file(relativePath.mid(relativePath.lastIndexOf(u'/') + 1));
    }
} // namespace

// Takes over the virtual files object, which must not be null. The steps depend on each other:
// checkLocalPath sets the canonical path that the engine is built with, the signals are connected
// before anything runs, and upgradeSuffixMode may replace the plugin, so it precedes startVfs.
// With an unusable path the engine is still built, since other methods use it unchecked, but the
// virtual files are not started.
Folder::Folder(const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs,
               QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _definition(definition)
    , _journal(definition.absoluteJournalFilePath())
    , _fileLog(std::make_unique<SyncRunFileLog>())
    , _vfs(vfs.release())
{
    _scheduleSelfTimer.setSingleShot(true);
    // The delay is the age a file must reach before the engine uploads it, so a run started by
    // this timer does not come too early for the file that triggered it.
    _scheduleSelfTimer.setInterval(SyncEngine::minimumFileAgeForUpload);
    _timeSinceLastSyncStart.start();
    // Until a first run has ended, msecSinceLastSync counts from the construction.
    _lastSyncDone = std::chrono::steady_clock::now();

    _syncResult.setStatus(_definition.paused ? SyncResult::Paused : SyncResult::NotYetStarted);
    const bool localPathOk = checkLocalPath();
    _syncResult.setFolder(alias());

    _engine = std::make_unique<SyncEngine>(_accountState->account(), _canonicalLocalPath, buildSyncOptions(),
                                           _definition.targetPath, &_journal);
    _engine->setIgnoreHiddenFiles(_definition.ignoreHiddenFiles);
    ConfigFile::setupDefaultExcludeFilePaths(_engine->excludedFiles());
    // An unreadable list is only logged here; startSync loads the lists again and fails the run if
    // that does not work.
    if (!_engine->excludedFiles().reloadExcludeFiles()) {
        qCWarning(lcFolder) << "Could not read system exclude file";
    }

    connectEngine();
    upgradeSuffixMode();
    if (localPathOk) {
        startVfs();
    }
}

Folder::~Folder()
{
    // The pointer is null after a completed wipeForRemoval, which has stopped the virtual files
    // already.
    if (_vfs) {
        _vfs->stop();
    }
    // The engine may still use the journal and this folder.
    _engine.reset();
}

void Folder::connectEngine()
{
    // The folder is paused while the terms of service wait to be signed and resumed in any other
    // state. setSyncPaused ignores a call that changes nothing, so repeated signals do not save
    // the settings again.
    connect(_accountState.data(), &AccountState::termsOfServiceChanged, this,
            [this] { setSyncPaused(_accountState->state() == AccountState::NeedToSignTermsOfService); });
    connect(_accountState.data(), &AccountState::isConnectedChanged, this, &Folder::canSyncChanged);

    auto *engine = _engine.get();
    connect(engine, &SyncEngine::rootEtag, this, &Folder::etagRetrievedFromSyncEngine);
    connect(engine, &SyncEngine::rootFileIdReceived, this, &Folder::rootFileIdReceivedFromSyncEngine);
    // Start and end are queued, so their slots run after the engine has returned from its signal.
    // Item results and errors are connected without queuing, and so on the same thread they are in
    // _syncResult before slotSyncFinished reads it.
    connect(engine, &SyncEngine::started, this, &Folder::slotSyncStarted, Qt::QueuedConnection);
    connect(engine, &SyncEngine::finished, this, &Folder::slotSyncFinished, Qt::QueuedConnection);
    connect(engine, &SyncEngine::aboutToRemoveAllFiles, this, &Folder::slotAboutToRemoveAllFiles);
    connect(engine, &SyncEngine::transmissionProgress, this, &Folder::slotTransmissionProgress);
    connect(engine, &SyncEngine::itemCompleted, this, &Folder::slotItemCompleted);
    connect(engine, &SyncEngine::newBigFolder, this, &Folder::slotNewBigFolderDiscovered);
    connect(engine, &SyncEngine::existingFolderNowBig, this, &Folder::slotExistingFolderNowBig);
    connect(engine, &SyncEngine::seenLockedFile, FolderMan::instance(), &FolderMan::slotSyncOnceFileUnlocks);
    connect(engine, &SyncEngine::aboutToPropagate, this, &Folder::slotLogPropagationStart);
    connect(engine, &SyncEngine::syncError, this, &Folder::slotSyncError);
    connect(engine, &SyncEngine::addErrorToGui, this, &Folder::slotAddErrorToGui);
    connect(&_scheduleSelfTimer, &QTimer::timeout, this, &Folder::slotScheduleThisFolder);
    connect(ProgressDispatcher::instance(), &ProgressDispatcher::folderConflicts, this, &Folder::slotFolderConflicts);

    _localDiscoveryTracker = std::make_unique<LocalDiscoveryTracker>();
    // Not queued, unlike the folder's own slot: the tracker has dealt with the end of the run
    // before slotSyncFinished may ask for another one.
    connect(engine, &SyncEngine::finished, _localDiscoveryTracker.get(), &LocalDiscoveryTracker::slotSyncFinished);
    connect(engine, &SyncEngine::itemCompleted, _localDiscoveryTracker.get(),
            &LocalDiscoveryTracker::slotItemCompleted);

    const auto account = _accountState->account();
    connect(account.data(), &Account::capabilitiesChanged, this, &Folder::slotCapabilitiesChanged);
    connect(account.data(), &Account::wantsFoldersSynced, this, [this] {
        _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);
        QMetaObject::invokeMethod(_engine.get(), "startSync", Qt::QueuedConnection);
    });
}

// Moves a folder from suffix files to the Windows cloud files plugin, if an upgrade is pending and
// the plugin can be made. The old object has to clear away its own virtual files before it is
// replaced, and the engine's options are built again because they hold the old pointer. The old
// object has not been started yet at this point, so it needs no stop. If the plugin is missing,
// the mode stays and the definition is saved as it is.
void Folder::upgradeSuffixMode()
{
    if (_definition.virtualFilesMode != Vfs::WithSuffix || !_definition.suffixModeUpgradePending) {
        return;
    }
    if (isVfsPluginAvailable(Vfs::WindowsCfApi)) {
        if (auto cfApi = createVfsFromPlugin(Vfs::WindowsCfApi)) {
            SyncEngine::wipeVirtualFiles(_canonicalLocalPath, _journal, *_vfs);
            _vfs.reset(cfApi.release());
            _engine->setSyncOptions(buildSyncOptions());
            _definition.virtualFilesMode = Vfs::WindowsCfApi;
        }
    }
    saveToSettings();
}

// Sets _canonicalLocalPath on each way through, and reports an unusable folder as SetupError, on
// which canSync refuses to run.
bool Folder::checkLocalPath()
{
    const QString localPath = _definition.localPath;
    // Links are resolved: a configured "/home/u/link" may become "/data/sync". The result is empty
    // if the path does not exist, and the configured path then takes its place.
    _canonicalLocalPath = QFileInfo(localPath).canonicalFilePath();
    if (_canonicalLocalPath.isEmpty()) {
        qCWarning(lcFolder) << "Broken symlink:" << localPath;
        _canonicalLocalPath = localPath;
    }
    // The slash at the end is relied on elsewhere: slotWatchedPathChanged compares prefixes with
    // it, and without it "/data/sync2/a" would count as lying in "/data/sync".
    _canonicalLocalPath = Utility::trailingSlashPath(_canonicalLocalPath);

    // A file named with a trailing "/" reads as missing here; the entry itself is what is checked.
    const QString entry = Utility::noTrailingSlashPath(localPath);
    if (FileSystem::isDir(entry) && FileSystem::isReadable(entry)) {
        qCDebug(lcFolder) << "Checked local path ok";
        return true;
    }
    QString error;
    if (!FileSystem::fileExists(entry)) {
        error = tr("Please choose a different location. The folder %1 doesn't exist.").arg(localPath);
    } else if (!FileSystem::isDir(entry)) {
        error = tr("Please choose a different location. %1 isn't a valid folder.").arg(localPath);
    } else if (!FileSystem::isReadable(entry)) {
        error = tr("Please choose a different location. %1 isn't a readable folder.").arg(localPath);
    }
    // No message is set if the folder became usable between the first check and the ones above,
    // and that counts as a good path.
    if (error.isEmpty()) {
        return true;
    }
    _syncResult.appendErrorString(error);
    _syncResult.setStatus(SyncResult::SetupError);
    return false;
}

// ---- Queries

FolderWatcher *Folder::folderWatcher() const
{
    return _folderWatcher;
}

RequestEtagJob *Folder::etagJob() const
{
    return _requestEtagJob;
}

// A hydration counts as busy too, so startSync refuses to run during one. The pointer is tested
// because wipeForRemoval clears it.
bool Folder::isBusy() const
{
    return _engine->isSyncRunning() || (_vfs && _vfs->isHydrating());
}

// Without a slash at the end, unlike _canonicalLocalPath; relativePathOf adds 1 to its length for
// that reason.
QString Folder::cleanPath() const
{
    return QDir::cleanPath(_canonicalLocalPath);
}

QString Folder::shortGuiLocalPath() const
{
    QString path = _definition.localPath;
    // The slash keeps a neighbour out: with the home "/home/u", the path "/home/u/Cloud/" becomes
    // "Cloud", while "/home/u2/Cloud" is left whole.
    const QString home = QDir::homePath() + QLatin1Char('/');
    if (path.startsWith(home)) {
        path = path.mid(home.size());
    }
    // The length test keeps a lone "/" from becoming empty.
    if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return QDir::toNativeSeparators(path);
}

QString Folder::remotePathTrailingSlash() const
{
    return Utility::trailingSlashPath(_definition.targetPath);
}

QUrl Folder::remoteUrl() const
{
    return Utility::concatUrlPath(_accountState->account()->davUrl(), _definition.targetPath);
}

// Drops the first character, so a target is expected to begin with a slash: "/Photos" becomes
// "Photos". The remote root has no name of its own and goes by that of the application.
QString Folder::remotePathOrAppName() const
{
    const QString target = _definition.targetPath;
    if (target.isEmpty() || target == QLatin1String("/")) {
        return Theme::instance()->appNameGUI();
    }
    return target.mid(1);
}

QString Folder::shellDisplayName() const
{
    if (multipleAccounts()) {
        return QStringLiteral("%1 - %2").arg(remotePathOrAppName(), _accountState->account()->shortcutName());
    }
    return remotePathOrAppName();
}

// On Windows a name such as "a:b.txt" looks like a path with a drive, which QDir would hand back
// unchanged, outside this folder. Plain joining keeps it inside.
QString Folder::filePath(const QString &relativePath) const
{
    if (relativePath.size() > 1 && relativePath.at(1) == QLatin1Char(':')) {
        return _canonicalLocalPath + relativePath;
    }
    return QDir(_canonicalLocalPath).filePath(relativePath);
}

// Measured with the steady clock, so setting the system time does not disturb it.
qint64 Folder::msecSinceLastSync() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - _lastSyncDone).count();
}

// A pause, a lost connection or a setup error each suffice to refuse. slotRunEtagJob asks this
// before it sends a request.
bool Folder::canSync() const
{
    return !_definition.paused && _accountState->isConnected() && _syncResult.status() != SyncResult::SetupError;
}

bool Folder::virtualFilesEnabled() const
{
    return _definition.virtualFilesMode != Vfs::Off && !_vfsSwitchPending && _vfs;
}

// Not the plain opposite of virtualFilesEnabled: while a switch of the mode is pending, both
// answer false.
bool Folder::supportsSelectiveSync() const
{
    return !_vfsSwitchPending && (_definition.virtualFilesMode == Vfs::Off || !_vfs);
}

bool Folder::isRelativePathExcluded(const QString &relativePath) const
{
    return _engine->excludedFiles().isExcluded(_canonicalLocalPath + relativePath, _canonicalLocalPath,
                                               _definition.ignoreHiddenFiles);
}

// The root's id is compared separately; the engine reports it on its own through
// rootFileIdReceivedFromSyncEngine.
bool Folder::containsAnyFileId(const QList<qint64> &fileIds)
{
    return fileIds.contains(_rootFileId) || _journal.hasFileIds(fileIds);
}

// Takes an absolute path, whereas isRelativePathExcluded takes one relative to the folder. An
// empty path counts as ignored. Conflict files do not, even if an exclude pattern matches them, so
// that a change to one still leads to a run.
bool Folder::pathIsIgnored(const QString &path) const
{
    if (path.isEmpty()) {
        return true;
    }
    if (_engine->excludedFiles().isExcluded(path, _canonicalLocalPath, _definition.ignoreHiddenFiles)
        && !Utility::isConflictFile(path)) {
        qCDebug(lcFolder) << "* Ignoring file" << path;
        return true;
    }
    return false;
}

int Folder::downloadInfoCount()
{
    return _journal.downloadInfoCount();
}

int Folder::errorBlackListEntryCount()
{
    return _journal.errorBlackListEntryCount();
}

int Folder::slotWipeErrorBlacklist()
{
    return _journal.wipeErrorBlacklist();
}

// ---- Settings

void Folder::removeDefinitionFromSettings() const
{
    auto settings = _accountState->settings();
    const QString group = FolderMan::escapeAlias(alias());
    // The definition may sit in a different group than the one it would get today, so it is
    // removed from each; otherwise one folder could be stored twice.
    for (const QString &parent : {foldersGroup, multifoldersGroup, placeholdersGroup}) {
        settings->beginGroup(parent);
        settings->remove(group);
        settings->endGroup();
    }
}

// Clears the old entry first and then picks one group. Virtual files lead to the placeholders
// group; a folder kept in the plain group or alone on its local path goes to the plain one; the
// rest go to the group for several folders on one path. For example, two folders without virtual
// files on "/data/sync" both land in that last group unless _keepInFoldersGroup is set.
void Folder::saveToSettings() const
{
    removeDefinitionFromSettings();
    auto settings = _accountState->settings();

    const auto &folders = FolderMan::instance()->map();
    const bool aloneOnPath = std::none_of(folders.cbegin(), folders.cend(), [this](const Folder *other) {
        return other != this && other->cleanPath() == cleanPath();
    });
    QString group = multifoldersGroup;
    if (virtualFilesEnabled() || _keepInPlaceholdersGroup) {
        group = placeholdersGroup;
    } else if (_keepInFoldersGroup || aloneOnPath) {
        group = foldersGroup;
    }

    settings->beginGroup(group);
    settings->beginGroup(FolderMan::escapeAlias(alias()));
    FolderDefinition::save(*settings, _definition);
    // Writes at once, so that the status logged next tells whether the saving worked.
    settings->sync();
    qCInfo(lcFolder) << "Saved folder" << alias() << "to settings, status" << settings->status();
}

// Saves the pause and tells the listeners, but does not stop a run that is under way. Calls that
// change nothing end early, without a save or a signal.
void Folder::setSyncPaused(bool paused)
{
    if (paused == _definition.paused) {
        return;
    }
    _definition.paused = paused;
    saveToSettings();
    _syncResult.setStatus(paused ? SyncResult::Paused : SyncResult::NotYetStarted);
    emit syncPausedChanged(this, paused);
    emit syncStateChange();
    emit canSyncChanged();
}

void Folder::applyNetworkLimits()
{
    const auto account = _accountState->account();
    _engine->setNetworkLimits(transferLimit(account->uploadLimitSetting(), account->uploadLimit()),
                              transferLimit(account->downloadLimitSetting(), account->downloadLimit()));
}

void Folder::resetSyncResult()
{
    _syncResult.reset();
    // reset() is followed by the alias and a status again, as the result is read by others before
    // the next run fills it.
    _syncResult.setFolder(alias());
    _syncResult.setStatus(SyncResult::NotYetStarted);
}

// The empty path stands for the root of the folder. A new state there can concern files throughout
// the tree, so the discovery timer is invalidated and the next run reads the whole local tree.
void Folder::setRootPinState(PinState state)
{
    if (!_vfs->setPinState(QString(), state)) {
        qCWarning(lcFolder) << "Could not set root pin state of" << alias();
    }
    _timeSinceLastFullLocalDiscovery.invalidate();
}

void Folder::slotNextSyncFullLocalDiscovery()
{
    // An invalid timer makes chooseLocalDiscovery take the full scan. It stays so until a scan of
    // that kind ends well, so a failed run does not use up the request.
    _timeSinceLastFullLocalDiscovery.invalidate();
}

void Folder::schedulePathForLocalDiscovery(const QString &relativePath)
{
    _localDiscoveryTracker->addTouchedPath(QString::fromUtf8(relativePath.toUtf8()));
}

void Folder::acceptInvalidFileName(const QString &path)
{
    _engine->addAcceptedInvalidFileName(path);
}

void Folder::slotScheduleThisFolder()
{
    FolderMan::instance()->scheduleFolder(this);
}

// Each call starts the timer anew, so a burst of changes leads to one run after the last of them.
void Folder::scheduleThisFolderSoon()
{
    _scheduleSelfTimer.start();
}

// Capabilities can change after the watcher was made, so the lock signals are connected late if
// need be. The unique connections let this run repeatedly without a slot being called twice.
void Folder::slotCapabilitiesChanged()
{
    if (_folderWatcher && _accountState->account()->capabilities().filesLockAvailable()) {
        connectLockSignals();
    }
}

void Folder::connectLockSignals()
{
    connect(_folderWatcher, &FolderWatcher::filesLockReleased, this, &Folder::slotFilesLockReleased,
            Qt::UniqueConnection);
    connect(_folderWatcher, &FolderWatcher::lockedFilesFound, this, &Folder::slotLockedFilesFound,
            Qt::UniqueConnection);
}

void Folder::disconnectFolderWatcher()
{
    if (_folderWatcher) {
        // Every connection from the watcher to this folder is one that registerFolderWatcher made.
        disconnect(_folderWatcher, nullptr, this, nullptr);
    }
}

// Drops the notes of unfinished downloads from the journal and deletes their temporary files. The
// number returned counts the journal entries; whether each file could be deleted does not enter
// into it.
int Folder::slotDiscardDownloadProgress()
{
    const auto staleInfos = _journal.getAndDeleteStaleDownloadInfos({});
    const QDir folder(_definition.localPath);
    for (const auto &info : staleInfos) {
        const QString tmpFile = folder.filePath(info._tmpfile);
        qCInfo(lcFolder) << "Deleting temporary file: " << tmpFile;
        FileSystem::removeInside(_definition.localPath, tmpFile);
    }
    return staleInfos.size();
}

// ---- Selective sync lists

void Folder::addToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType type)
{
    // If the list cannot be read, nothing is written: saving then would replace the stored list
    // with this one path.
    bool ok = false;
    auto list = _journal.getSelectiveSyncList(type, &ok);
    if (ok) {
        // Paths are stored with a slash at the end, "Photos" as "Photos/". Code that searches the
        // lists has to use the same form, as the comparisons are exact.
        list.append(Utility::trailingSlashPath(path));
        _journal.setSelectiveSyncList(type, list);
    }
}

void Folder::removeFromSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType type)
{
    bool ok = false;
    auto list = _journal.getSelectiveSyncList(type, &ok);
    if (ok) {
        list.removeAll(Utility::trailingSlashPath(path));
        _journal.setSelectiveSyncList(type, list);
    }
}

// Takes the path out of the other two lists first, so that it does not stand in two with opposite
// meanings. Leaving the undecided list also settles the open question about a big folder.
void Folder::blacklistPath(const QString &path)
{
    removeFromSelectiveSyncList(path, SyncJournalDb::UndecidedList);
    removeFromSelectiveSyncList(path, SyncJournalDb::WhiteList);
    addToSelectiveSyncList(path, SyncJournalDb::BlackList);
}

// The mirror image of blacklistPath; neither schedules a run or a new discovery by itself.
void Folder::whitelistPath(const QString &path)
{
    removeFromSelectiveSyncList(path, SyncJournalDb::UndecidedList);
    removeFromSelectiveSyncList(path, SyncJournalDb::BlackList);
    addToSelectiveSyncList(path, SyncJournalDb::WhiteList);
}

// Rewrites an entry that starts with a slash: "/Photos/" leaves the black list and "Photos/"
// enters it. A path without the slash is left alone.
void Folder::migrateLegacyBlacklistPath(const QString &path)
{
    if (path.startsWith(QLatin1Char('/'))) {
        removeFromSelectiveSyncList(path, SyncJournalDb::BlackList);
        blacklistPath(path.mid(1));
    }
}

// Marks the paths to be read again on the server and on disk, so that neither side is taken from
// the journal. It does not start a run; the caller has to schedule one.
void Folder::rediscover(const QStringList &paths)
{
    // A running sync would not see the new lists: it stops, and the next run starts from them.
    if (isBusy()) {
        slotTerminateSync();
    }
    for (const QString &path : paths) {
        _journal.schedulePathForRemoteDiscovery(path);
        schedulePathForLocalDiscovery(path);
    }
}

// ---- Options and virtual files

SyncOptions Folder::buildSyncOptions() const
{
    const ConfigFile cfg;
    const auto account = _accountState->account();
    const auto &capabilities = account->capabilities();
    SyncOptions options;

    const auto [bigFolderLimitEnabled, bigFolderLimitMb] = cfg.newBigFolderSizeLimit();
    // Megabytes become bytes, 500 becoming 500,000,000; a switched-off limit is passed as -1.
    options._newBigFolderSizeLimit = bigFolderLimitEnabled ? bigFolderLimitMb * 1000000 : -1;
    options._confirmExternalStorage = cfg.confirmExternalStorage();
    options._moveFilesToTrash = cfg.moveToTrash();
    // The options share ownership of the virtual files object. After _vfs is replaced they have to
    // be built and set again, or the engine goes on with the old one.
    options._vfs = _vfs;

    const int concurrentUploads = capabilities.maxConcurrentChunkUploads();
    // A server value of 1 or more wins. Otherwise it is 20 jobs with HTTP/2, whose requests share
    // a connection, and 6 without.
    options._parallelNetworkJobs = concurrentUploads >= 1 ? concurrentUploads : account->isHttp2Supported() ? 20 : 6;

    options.setMinChunkSize(cfg.minChunkSize());
    // A server maximum other than 0 also serves as the first chunk size, and the configured sizes
    // for these two are then not used.
    if (const qint64 serverMax = capabilities.maxChunkSize()) {
        options.setMaxChunkSize(serverMax);
        options._initialChunkSize = serverMax;
    } else {
        options.setMaxChunkSize(cfg.maxChunkSize());
        // Holds the configured size between the two bounds: with a minimum of 5, a maximum of 100
        // and a size of 200 the result is 100.
        options._initialChunkSize = std::max(cfg.minChunkSize(), std::min(cfg.maxChunkSize(), cfg.chunkSize()));
    }
    // Comes after the configuration so that the environment overrides it, and before the check so
    // that its values are checked too.
    options.fillFromEnvironmentVariables();
    options.verifyChunkSizes();
    return options;
}

// Switches the folder between real and virtual files. The new object is made before the old one is
// touched, so a plugin that cannot be loaded leaves the folder as it was. Then the old object
// clears its virtual files while it still runs, is stopped and cut off, and the new one takes its
// place.
void Folder::setVirtualFilesEnabled(bool enabled)
{
    Vfs::Mode newMode = Vfs::Off;
    if (enabled) {
        // A folder that already has virtual files keeps its present mode, so enabling it again
        // ends at the next test.
        newMode = _definition.virtualFilesMode != Vfs::Off ? _definition.virtualFilesMode : bestAvailableVfsMode();
    }
    if (newMode == _definition.virtualFilesMode) {
        return;
    }
    // Off has an object of its own as well, so _vfs stays non-null after the switch.
    auto newVfs = createVfsFromPlugin(newMode);
    if (!newVfs) {
        qCWarning(lcFolder) << "Could not create the virtual files object of mode" << Vfs::modeToString(newMode)
                            << "; the folder stays in mode" << Vfs::modeToString(_definition.virtualFilesMode);
        return;
    }

    SyncEngine::wipeVirtualFiles(_canonicalLocalPath, _journal, *_vfs);
    _vfs->stop();
    _vfs->unregisterFolder();
    // startVfs connects the new object itself. Only the connections of the old one are cut here,
    // as something else may still hold a pointer to it.
    disconnect(_vfs.data(), nullptr, this, nullptr);
    disconnect(&_engine->syncFileStatusTracker(), nullptr, _vfs.data(), nullptr);

    _vfs.reset(newVfs.release());
    // Must follow the reset, since the options copy the current pointer.
    _engine->setSyncOptions(buildSyncOptions());
    _definition.virtualFilesMode = newMode;
    startVfs();
    // Set before saveToSettings at the end, which uses it to choose the group.
    _keepInPlaceholdersGroup = newMode != Vfs::Off;
    if (newMode != Vfs::Off) {
        convertToPlaceholders();
    }
    saveToSettings();
}

// The flag notes that the mode's files have changed; saveIfPlaceholdersConverted saves the
// definition at a later moment and clears it.
void Folder::convertToPlaceholders()
{
    SyncEngine::switchToVirtualFiles(_canonicalLocalPath, _journal, *_vfs);
    _placeholdersConverted = true;
}

// Does its work once per journal: the stored 1 turns later calls away. With virtual files off
// nothing is stored, so the correction still happens once they are turned on.
void Folder::correctPlaceholderFiles()
{
    if (_definition.virtualFilesMode == Vfs::Off || _journal.keyValueStoreGetInt(placeholdersCorrectedKey, 0) != 0) {
        return;
    }
    qCDebug(lcFolder) << "Make sure all virtual files are placeholder files";
    convertToPlaceholders();
    _journal.keyValueStoreSet(placeholdersCorrectedKey, 1);
}

void Folder::saveIfPlaceholdersConverted()
{
    if (_placeholdersConverted) {
        _placeholdersConverted = false;
        saveToSettings();
    }
}

// ---- The sync run

std::chrono::milliseconds Folder::fullLocalDiscoveryInterval()
{
    // Evaluated once in the process, so a later change of the variable or the configuration has no
    // effect until a restart. The variable is in milliseconds: 60000 asks for a full scan each
    // minute, a negative number switches the periodic scan off, and text that is no number counts
    // as 0.
    static const std::chrono::milliseconds interval = [] {
        const QByteArray fromEnvironment = qgetenv("TANDREL_FULL_LOCAL_DISCOVERY_INTERVAL");
        if (!fromEnvironment.isEmpty()) {
            return std::chrono::milliseconds(fromEnvironment.toLongLong());
        }
        return ConfigFile().fullLocalDiscoveryInterval();
    }();
    return interval;
}

// Prepares a run and queues the engine; the run itself happens after this returns. While a run or
// a hydration is going on the call is refused with a log line, and no end of a run is reported for
// it. The options, limits and discovery choice are set anew each time, so changes to the settings
// apply from the next run.
void Folder::startSync(const QStringList &pathList)
{
    Q_UNUSED(pathList)
    _silenceErrorsUntilNextSync = false;

    const auto singleItem = _engine->singleItemDiscoveryOptions();
    // Only logged: the run goes on even if the item is a file.
    if (singleItem.discoveryFolderItem && !singleItem.discoveryFolderItem->isDirectory()) {
        qCCritical(lcFolder) << "startSync only accepts directory SyncFileItem, not a file.";
    }
    if (isBusy()) {
        qCCritical(lcFolder) << "ERROR vorel is still running and new sync requested.";
        return;
    }

    _timeSinceLastSyncStart.start();
    _silencedErrorsOccurred = false;
    // Clears the errors and counts of the last run. Its report is not lost, because
    // slotSyncFinished stored a copy.
    resetSyncResult();
    _syncResult.setStatus(SyncResult::SyncPrepare);
    emit syncStateChange();

    qCInfo(lcFolder) << "*** Start syncing " << HttpLogger::urlText(remoteUrl()) << "-"
                     << Theme::instance()->appNameGUI() << "client version" << Theme::instance()->version();
    _fileLog->start(_canonicalLocalPath);

    // A list that appeared since the last run (an administrator's, the user's first) applies
    // from this run on.
    ConfigFile::setupDefaultExcludeFilePaths(_engine->excludedFiles());
    if (!_engine->excludedFiles().reloadExcludeFiles()) {
        const QString message = tr("Could not read system exclude file");
        _syncResult.appendErrorString(message);
        emit ProgressDispatcher::instance()->syncError(alias(), message, ErrorCategory::GenericError);
        // The engine has not been started, so the end of the run is reported from here, queued as
        // the engine's own would be. The error string added above is what makes slotSyncFinished
        // arrive at Error.
        QMetaObject::invokeMethod(this, "slotSyncFinished", Qt::QueuedConnection, Q_ARG(bool, false));
        return;
    }

    applyNetworkLimits();
    _engine->setSyncOptions(buildSyncOptions());
    chooseLocalDiscovery();
    _engine->setIgnoreHiddenFiles(_definition.ignoreHiddenFiles);
    // Without a watcher there is no finding on the permissions, and the engine is told not to rely
    // on them.
    _engine->setFilesystemPermissionsReliable(_folderWatcher && _folderWatcher->permissionsReliable());
    // Changes files on disk and their records, so it has to be finished before the engine starts
    // to read both.
    correctPlaceholderFiles();

    // Queued, so syncStarted goes out before the engine begins.
    QMetaObject::invokeMethod(_engine.get(), "startSync", Qt::QueuedConnection);
    emit syncStarted();
}

// Decides how much of the local tree the run reads from disk. A single item reads just that path;
// a reliable watcher with a recent full scan reads the touched paths and takes the rest from the
// journal; in the remaining cases the whole tree is read. The tracker has to be told the same
// choice, since it decides by it which paths to keep after the run.
void Folder::chooseLocalDiscovery()
{
    using LocalDiscoveryEnums::LocalDiscoveryStyle;
    const auto singleItem = _engine->singleItemDiscoveryOptions();
    // The timer is valid only after a full scan has ended well, so the first run after a start
    // reads everything.
    const bool hasDoneFullLocalDiscovery = _timeSinceLastFullLocalDiscovery.isValid();
    const qint64 interval = fullLocalDiscoveryInterval().count();
    // With an interval of 3,600,000 (one hour) and a full scan two hours ago, another one is due.
    // A negative interval rules that out.
    const bool periodicFullLocalDiscoveryDue = interval >= 0 && _timeSinceLastFullLocalDiscovery.hasExpired(interval);

    // The path "/" means the root, which is not a single item and goes through the cases below.
    if (singleItem.isValid() && singleItem.relativeFilePath != QLatin1String("/")) {
        qCInfo(lcFolder) << "Going to sync just one file";
        _engine->setLocalDiscoveryOptions(LocalDiscoveryStyle::DatabaseAndFilesystem, {singleItem.relativeFilePath});
        _localDiscoveryTracker->startSyncPartialDiscovery();
    } else if (_folderWatcher && _folderWatcher->isReliable() && hasDoneFullLocalDiscovery
               && !periodicFullLocalDiscoveryDue) {
        qCInfo(lcFolder) << "Allowing local discovery to read from the database";
        _engine->setLocalDiscoveryOptions(LocalDiscoveryStyle::DatabaseAndFilesystem,
                                          _localDiscoveryTracker->localDiscoveryPaths());
        _localDiscoveryTracker->startSyncPartialDiscovery();
    } else {
        qCInfo(lcFolder) << "Forbidding local discovery to read from the database";
        _engine->setLocalDiscoveryOptions(LocalDiscoveryStyle::FilesystemOnly);
        _localDiscoveryTracker->startSyncFullDiscovery();
    }
}

void Folder::slotSyncStarted()
{
    qCInfo(lcFolder) << "#### Propagation start ####################################################";
    _syncResult.setStatus(SyncResult::SyncRunning);
    emit syncStateChange();
}

void Folder::slotTransmissionProgress(const ProgressInfo &progress)
{
    emit progressInfo(progress);
    ProgressDispatcher::instance()->setProgressInfo(alias(), progress);
}

void Folder::slotItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    // Items with nothing to do or with new metadata only are left out of the counts, the run's log
    // and the activity list.
    if (item->_instruction == VorelEnums::VOREL_INSTRUCTION_NONE
        || item->_instruction == VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA) {
        return;
    }
    // While errors are kept from the user, each failed item becomes a soft error without text.
    // Normal and fatal ones are remembered first, so that slotSyncFinished still counts the run as
    // failed. This has to precede the processing below, which would otherwise record the original
    // status.
    if (_silenceErrorsUntilNextSync && item->_status != SyncFileItem::NoStatus
        && item->_status != SyncFileItem::Success) {
        if (item->_status == SyncFileItem::NormalError || item->_status == SyncFileItem::FatalError) {
            _silencedErrorsOccurred = true;
        }
        item->_errorString.clear();
        item->_status = SyncFileItem::SoftError;
    }
    _syncResult.processCompletedItem(item);
    _fileLog->writeItem(*item);
    emit ProgressDispatcher::instance()->itemCompleted(alias(), item, category);
}

void Folder::slotSyncError(const QString &message, ErrorCategory category)
{
    // Nothing is shown, but the flag lets the run end as an error.
    if (_silenceErrorsUntilNextSync) {
        _silencedErrorsOccurred = true;
        return;
    }
    _syncResult.appendErrorString(message);
    emit ProgressDispatcher::instance()->syncError(alias(), message, category);
}

void Folder::slotAddErrorToGui(SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
                               ErrorCategory category)
{
    emit ProgressDispatcher::instance()->addErrorToGui(alias(), status, errorMessage, subject, category);
}

void Folder::slotLogPropagationStart()
{
    _fileLog->writeLap(QStringLiteral("Propagation starts"));
}

void Folder::slotFolderConflicts(const QString &folderAlias, const QStringList &conflictPaths)
{
    // The dispatcher reports conflicts for every folder, so those of others are dropped.
    if (folderAlias != alias()) {
        return;
    }
    const int newConflicts = _syncResult.numNewConflictItems();
    // The number of old conflicts only goes up here. With 5 paths, 2 new conflicts and 1 old one,
    // 5 is more than 3 and the old ones become 3; with 3 paths nothing changes.
    if (conflictPaths.size() > newConflicts + _syncResult.numOldConflictItems()) {
        _syncResult.setNumOldConflictItems(conflictPaths.size() - newConflicts);
    }
}

// Only asks the engine to stop; the end of the run still arrives through slotSyncFinished. A
// hydration is not stopped, so isBusy may stay true afterwards.
void Folder::slotTerminateSync()
{
    qCInfo(lcFolder) << "folder " << alias() << " Terminating!";
    if (_engine->isSyncRunning()) {
        _engine->abort();
        _syncResult.setStatus(SyncResult::SyncAbortRequested);
    }
}

// Turns what the run collected into a status, notes times and counters, and stores a copy of the
// result for the delayed report. It also runs for a start that failed in startSync, with success
// false.
void Folder::slotSyncFinished(bool success)
{
    qCInfo(lcFolder) << "Client version" << Theme::instance()->version() << " Qt" << qVersion() << " SSL "
                     << QSslSocket::sslLibraryVersionString();

    // Errors kept from the user still make the run a failed one.
    const bool syncError = !_syncResult.errorStrings().isEmpty() || _silencedErrorsOccurred;
    if (syncError) {
        qCWarning(lcFolder) << "SyncEngine finished with ERROR";
    } else {
        qCInfo(lcFolder) << "SyncEngine finished without problem.";
    }
    _fileLog->finish();
    showSyncResultPopup();

    const auto anotherSyncNeeded = _engine->isAnotherSyncNeeded();
    // The first match wins: an error outranks files left unsynced, and those outrank a pause. A
    // folder paused during a run that left files behind therefore shows Problem.
    if (syncError) {
        _syncResult.setStatus(SyncResult::Error);
    } else if (_syncResult.foundFilesNotSynced()) {
        _syncResult.setStatus(SyncResult::Problem);
    } else if (_definition.paused) {
        _syncResult.setStatus(SyncResult::Paused);
    } else {
        _syncResult.setStatus(SyncResult::Success);
    }

    const auto status = _syncResult.status();
    const bool succeeded = status == SyncResult::Success || status == SyncResult::Problem;
    if (succeeded) {
        _consecutiveFailingSyncs = 0;
    } else {
        ++_consecutiveFailingSyncs;
        qCInfo(lcFolder) << "the last" << _consecutiveFailingSyncs << "syncs failed";
    }
    // Only a complete scan that went well restarts the clock. After a partial or failed one the
    // old time stands, so the next full scan is not put off.
    if (succeeded && success
        && _engine->lastLocalDiscoveryStyle() == LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly) {
        _timeSinceLastFullLocalDiscovery.start();
    }

    // The folder may be queued (and its result reset) before the report is due.
    _finishedResults.append(_syncResult);
    emit syncStateChange();
    // Each stored result is matched by one timer call, and slotEmitFinishedDelayed takes one out.
    // Appending or starting the timer alone would break the pairing.
    QTimer::singleShot(finishedDelay, this, &Folder::slotEmitFinishedDelayed);

    _lastSyncDuration = std::chrono::milliseconds(_timeSinceLastSyncStart.elapsed());
    _lastSyncDone = std::chrono::steady_clock::now();

    // A rerun wish is granted three times in a row. The fourth is counted but not scheduled, which
    // ends a loop in which each run asks for the next; a run without the wish sets the count back
    // to 0.
    if (anotherSyncNeeded == RerunSoon) {
        ++_consecutiveFollowUpSyncs;
        qCInfo(lcFolder) << "another sync was requested by the finished sync, this has"
                         << "happened" << _consecutiveFollowUpSyncs << "times";
        if (_consecutiveFollowUpSyncs <= maxFollowUpSyncs) {
            scheduleThisFolderSoon();
        }
    } else {
        _consecutiveFollowUpSyncs = 0;
    }
}

void Folder::slotEmitFinishedDelayed()
{
    // Takes the oldest result, so two runs that end within the delay are reported in their order
    // and each with its own values.
    const SyncResult result = _finishedResults.takeFirst();
    emit syncFinished(result);
    const auto status = result.status();
    const bool changedSomething = result.firstItemDeleted() || result.firstItemNew() || result.firstItemRenamed()
        || result.firstItemUpdated() || result.firstNewConflictItem();
    // A run that changed something has the server's ETag checked at once, and a differing one
    // leads to another run. Runs that changed nothing do not ask, so the chain of check and run
    // comes to an end.
    if ((status == SyncResult::Success || status == SyncResult::Problem) && changedSomething) {
        slotRunEtagJob();
    }
}

void Folder::showSyncResultPopup()
{
    // The path named in the text is counted out of the plural: 4 conflicts show the first one and
    // "3 other files". The texts are marked with the NOOP macros because tr gets a variable here,
    // from which the translation tools cannot collect them.
    const auto post = [this](const QString &path, int count, const char *single, const char *plural) {
        const QString nativePath = QDir::toNativeSeparators(path);
        const QString text = count == 1 ? tr(single).arg(nativePath) : tr(plural, nullptr, count - 1).arg(nativePath);
        Logger::instance()->postGuiLog(tr("Sync Activity"), text);
    };
    if (const auto &conflict = _syncResult.firstNewConflictItem()) {
        post(conflict->destination(), _syncResult.numNewConflictItems(),
             QT_TR_NOOP("%1 has a sync conflict. Please check the conflict file!"),
             QT_TR_N_NOOP("%1 has and %n other file(s) have sync conflicts."));
    }
    if (_syncResult.numErrorItems() > 0 && _syncResult.firstItemError()) {
        post(_syncResult.firstItemError()->_file, _syncResult.numErrorItems(),
             QT_TR_NOOP("%1 could not be synced due to an error. See the log for details."),
             QT_TR_N_NOOP("%1 and %n other file(s) could not be synced due to errors. See the log for details."));
    }
    qCInfo(lcFolder) << "Folder" << alias() << "sync result: " << _syncResult.status();
}

// Undoes the folder's traces when it is removed. The watcher is cut off first so that the
// deletions do not come back as changes; the download leftovers are cleared while the journal is
// still open; and the journal is closed before its file is deleted. The engine stays until the
// destructor.
void Folder::wipeForRemoval()
{
    disconnectFolderWatcher();
    slotDiscardDownloadProgress();
    FolderMan::instance()->socketApi()->slotUnregisterPath(alias());
    _journal.close();

    // If the folder is gone, the work ends here with _vfs still set, and the destructor stops it.
    if (!QFileInfo(_canonicalLocalPath).isDir()) {
        qCCritical(lcFolder) << "db files are not going to be deleted, sync folder could not be found at"
                             << _canonicalLocalPath;
        return;
    }
    const QString stateDbFile = _journal.databaseFilePath();
    if (!QFile::exists(stateDbFile)) {
        qCWarning(lcFolder) << "statedb is empty, can not remove.";
    } else if (QFile::remove(stateDbFile)) {
        qCInfo(lcFolder) << "Removed state db file" << stateDbFile;
    } else {
        qCWarning(lcFolder) << "Failed to remove existing csync StateDB " << stateDbFile;
    }
    // Side files that may lie next to the database. A missing one makes remove return false, which
    // is of no concern.
    for (const char *suffix : {".ctmp", "-shm", "-wal", "-journal"}) {
        QFile::remove(stateDbFile + QLatin1String(suffix));
    }

    if (_vfs) {
        _vfs->stop();
        _vfs->unregisterFolder();
        // From here on _vfs is null, which is why isBusy, the destructor and the watcher's slot
        // test it.
        _vfs.reset();
    }
}

// Takes the encrypted folders off this device by way of the black list. Nothing is deleted here:
// the next run removes the local copies. The folders added are also stored in a list of their own,
// so that they can be taken off the black list later.
void Folder::removeLocalE2eFiles()
{
    qCDebug(lcFolder) << "Removing local E2EE files";

    const auto isEncryptedFolder = [](const SyncJournalFileRecord &record) {
        return record.isE2eEncrypted() && record.isDirectory();
    };
    QStringList e2eFolders;
    // The empty path covers the whole journal. The callback only collects; the lists are written
    // after the walk.
    const bool walked = _journal.getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
        if (!isEncryptedFolder(record)) {
            return;
        }
        // Only the topmost encrypted folder of a branch is black-listed.
        QString ancestor = record.path();
        // Goes up one level at a time, from "a/b/c" to "a/b" to "a". If "a" is encrypted, "a/b" is
        // skipped, as its parent already covers it. A record that cannot be read is logged and the
        // climb goes on.
        while (ancestor.contains(QLatin1Char('/'))) {
            ancestor = ancestor.left(ancestor.lastIndexOf(QLatin1Char('/')));
            SyncJournalFileRecord ancestorRecord;
            if (!_journal.getFileRecord(ancestor, &ancestorRecord)) {
                qCWarning(lcFolder) << "Failed to get file record for" << ancestor;
            } else if (ancestorRecord.isValid() && ancestorRecord.isE2eEncrypted()) {
                return;
            }
        }
        e2eFolders.append(Utility::trailingSlashPath(record.path()));
    });
    if (!walked) {
        qCWarning(lcFolder) << "Could not fetch E2EE folders to blacklist in this folder:" << path();
        return;
    }
    if (e2eFolders.isEmpty()) {
        qCWarning(lcFolder) << "No E2EE folders found at path" << path();
        return;
    }
    qCInfo(lcFolder) << "About to blacklist: " << e2eFolders;

    bool ok = false;
    const auto blackList = _journal.getSelectiveSyncList(SyncJournalDb::BlackList, &ok);
    QSet<QString> newBlackList(blackList.cbegin(), blackList.cend());
    QSet<QString> newlyBlacklisted;
    for (const QString &folder : std::as_const(e2eFolders)) {
        // Folders that were on the black list before are not noted as new. Otherwise the later
        // return of the encrypted folders would also bring back those that had been deselected
        // earlier.
        if (!newBlackList.contains(folder)) {
            newlyBlacklisted.insert(folder);
        }
        newBlackList.insert(folder);
    }
    _journal.setSelectiveSyncList(SyncJournalDb::BlackList, newBlackList.values());
    _journal.setSelectiveSyncList(SyncJournalDb::E2EeFoldersToUnblacklist, newlyBlacklisted.values());

    // If each folder was on the list already, there is nothing for a run to do.
    if (newlyBlacklisted.isEmpty()) {
        return;
    }
    _journal.setSelectiveSyncList(SyncJournalDb::UndecidedList, {});
    // A run in progress started from the old lists, so it is stopped and the next one uses the
    // new.
    if (isBusy()) {
        slotTerminateSync();
    }
    for (const QString &folder : std::as_const(newlyBlacklisted)) {
        _journal.schedulePathForRemoteDiscovery(folder);
        _localDiscoveryTracker->addTouchedPath(folder);
    }
    FolderMan::instance()->scheduleFolderForImmediateSync(this);
}

void Folder::acceptCaseClashConflictFileName(const QString &fileName)
{
    qCInfo(lcFolder) << "going to delete case clash conflict record" << fileName;
    _journal.deleteCaseClashConflictByPathRecord(fileName);
    // The parts are joined without a separator: fileName is relative to the folder and path() has
    // to end with a slash.
    const QString fullPath = path() + fileName;
    qCInfo(lcFolder) << "going to delete" << fullPath;
    FileSystem::remove(fullPath);
}

// ---- Prompts and office locks

void Folder::slotAboutToRemoveAllFiles(SyncFileItem::Direction direction, std::function<void(bool)> callback)
{
    // Down means that the deletions come from the server and would be carried out locally. The
    // engine gets its answer through the callback, possibly long after this slot has returned; the
    // argument true means keep the files.
    const bool down = direction == SyncFileItem::Down;
    const QString text = down
        ? tr("A large number of files in the server have been deleted.\nPlease confirm if you'd like to proceed with "
             "these deletions.\nAlternatively, you can restore all deleted files by uploading from '%1' folder to "
             "the server.")
        : tr("A large number of files in your local '%1' folder have been deleted.\nPlease confirm if you'd like to "
             "proceed with these deletions.\nAlternatively, you can restore all deleted files by downloading them "
             "from the server.");
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Remove all files?"), text.arg(shortGuiLocalPath()),
                                QMessageBox::NoButton, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    auto *proceedButton = box->addButton(tr("Proceed with Deletion"), QMessageBox::DestructiveRole);
    auto *keepButton =
        box->addButton(down ? tr("Restore Files to Server") : tr("Restore Files from Server"), QMessageBox::AcceptRole);
    // Esc and the window's close button end the question as the keep button does: only an
    // explicit choice deletes the files.
    box->setEscapeButton(keepButton);

    // Remembered so that a folder the user had paused stays paused. The pause keeps other runs
    // from starting while the question is open.
    const bool wasPaused = syncPaused();
    setSyncPaused(true);
    connect(box, &QMessageBox::finished, this, [this, box, proceedButton, wasPaused, callback] {
        // Whatever is not the proceed button counts as keeping the files.
        const bool keepFiles = box->clickedButton() != proceedButton;
        callback(keepFiles);
        // Lifted before the folder is scheduled below, as a paused folder cannot sync.
        setSyncPaused(wasPaused);
        if (keepFiles) {
            giveOwnerFullAccess(_canonicalLocalPath);
            // With no records left, a file missing on one side no longer looks deleted but new on
            // the other, so the next run copies it back. The ETag is cleared with it so that the
            // next check counts as a change.
            _journal.clearFileTable();
            _lastEtag.clear();
            FolderMan::instance()->scheduleFolder(this);
        }
    });
    // If the folder is destroyed first, the box goes too, and the callback is then not called.
    connect(this, &QObject::destroyed, box, &QObject::deleteLater);
    box->open();
}

// Cuts off the folder's path and one slash: with "/data/sync" (10 characters),
// "/data/sync/a/b.odt" is cut at 11 and gives "a/b.odt". The path has to lie inside the folder, as
// that is not checked here.
QString Folder::relativePathOf(const QString &absolutePath) const
{
    return absolutePath.mid(cleanPath().size() + 1);
}

void Folder::markPlaceholderInSync(const SyncJournalFileRecord &record)
{
    const auto item = SyncFileItem::fromSyncJournalFileRecord(record);
    _vfs->updatePlaceholderMarkInSync(path() + QString::fromUtf8(record._path), *item);
}

// Sends the request and returns; the answer arrives through one of the two account signals
// connected below. The record has to be valid, since its path and ETag go into the request.
void Folder::requestLockState(const SyncJournalFileRecord &record, SyncFileItemEnums::LockStatus status,
                              SyncFileItemEnums::LockOwnerType ownerType)
{
    const bool locking = status == SyncFileItemEnums::LockStatus::LockedItem;
    const QString remoteFilePath = remotePathTrailingSlash() + QString::fromUtf8(record._path);
    qCDebug(lcFolder) << (locking ? "Automatically locking file on server" : "Unlocking an office file") << remoteFilePath;

    // The request's pair of reactions removes itself at the first answer, so that none stays
    // behind to react to the answers of later requests.
    auto connections = std::make_shared<std::array<QMetaObject::Connection, 2>>();
    // The handles exist only once connect has returned, while the reactions need them later. The
    // shared array, kept alive by the lambdas that capture it, bridges that gap.
    const auto disconnectBoth = [connections] {
        QObject::disconnect((*connections)[0]);
        QObject::disconnect((*connections)[1]);
    };
    const auto account = _accountState->account();
    (*connections)[0] = connect(account.data(), &Account::lockFileSuccess, this, [=, this] {
        disconnectBoth();
        qCDebug(lcFolder) << (locking ? "Locking file succeeded" : "Unlocking an office file succeeded") << remoteFilePath;
        // A run brings the changed lock state into the folder. If one is going on already,
        // startSync refuses.
        startSync();
        // A document closed while its lock was asked for was let go before the lock was known.
        const QString document = cleanPath() + QLatin1Char('/') + QString::fromUtf8(record._path);
        if (locking && FileSystem::lockFilesOf(document).isEmpty()) {
            qCInfo(lcFolder) << "The lock file went while locking, unlocking" << remoteFilePath;
            slotFilesLockReleased({document});
        }
    });
    (*connections)[1] = connect(account.data(), &Account::lockFileError, this, [=](const QString &message) {
        disconnectBoth();
        qCWarning(lcFolder) << (locking ? "Failed to lock a file:" : "Failed to unlock a file:") << remoteFilePath
                            << message;
    });
    // Called after both connections are made, so that even an immediate answer finds them.
    account->setLockFileState(remoteFilePath, remotePathTrailingSlash(), path(), QString::fromUtf8(record._etag),
                              &_journal, status, ownerType);
}

void Folder::slotFilesLockImposed(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Lock files detected for office files" << files;
    for (const QString &file : files) {
        SyncJournalFileRecord record;
        // A file without a record is not known to the server yet and has no placeholder state to
        // set.
        if (_journal.getFileRecord(relativePathOf(file), &record) && record.isValid()) {
            markPlaceholderInSync(record);
        }
    }
}

void Folder::slotLockedFilesFound(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Found new lock files" << files;
    const auto account = _accountState->account();
    for (const QString &file : files) {
        const QString relativePath = relativePathOf(file);
        SyncJournalFileRecord record;
        // Files the journal does not know are skipped, and so are files with a lock already,
        // whoever holds it.
        if (!_journal.getFileRecord(relativePath, &record) || !record.isValid() || record._lockstate._locked) {
            qCInfo(lcFolder) << "Skipping locking file" << relativePath << "with rec.isValid():" << record.isValid()
                             << "and rec._lockstate._lockOwnerId:" << record._lockstate._lockOwnerId
                             << "and davUser:" << account->davUser();
            continue;
        }
        requestLockState(record, SyncFileItemEnums::LockStatus::LockedItem, SyncFileItemEnums::LockOwnerType::TokenLock);
    }
}

void Folder::slotFilesLockReleased(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Going to unlock office files" << files;
    const auto account = _accountState->account();
    const bool lockTypes = account->capabilities().filesLockTypeAvailable();
    for (const QString &file : files) {
        const QString relativePath = relativePathOf(file);
        SyncJournalFileRecord record;
        const bool found = _journal.getFileRecord(relativePath, &record) && record.isValid();
        if (found) {
            markPlaceholderInSync(record);
        }
        const auto ownerType = static_cast<SyncFileItemEnums::LockOwnerType>(record._lockstate._lockOwnerType);
        // Only a lock of this account is released. If the server tells lock types apart, it also
        // has to be a token lock, the type slotLockedFilesFound asks for, so a lock of another
        // type stays in place. Without types the owner alone decides.
        const bool ownLock = found && record._lockstate._locked && record._lockstate._lockOwnerId == account->davUser()
            && (!lockTypes || ownerType == SyncFileItemEnums::LockOwnerType::TokenLock);
        if (!ownLock) {
            qCInfo(lcFolder) << "Skipping file" << relativePath << "with rec.isValid():" << record.isValid()
                             << "and rec._lockstate._lockOwnerId:" << record._lockstate._lockOwnerId
                             << "and lock type:" << record._lockstate._lockOwnerType << "and davUser:" << account->davUser();
            continue;
        }
        requestLockState(record, SyncFileItemEnums::LockStatus::UnlockedItem, ownerType);
    }
}

// Returns false only if the list cannot be read. A path that is listed already gives true without
// a second signal, so the callers post their notice in that case as well.
bool Folder::addToUndecidedList(const QString &path)
{
    bool ok = false;
    auto list = _journal.getSelectiveSyncList(SyncJournalDb::UndecidedList, &ok);
    if (!ok) {
        return false;
    }
    if (!list.contains(path)) {
        list.append(path);
        _journal.setSelectiveSyncList(SyncJournalDb::UndecidedList, list);
        emit newBigFolderDiscovered(path);
    }
    return true;
}

void Folder::slotNewBigFolderDiscovered(const QString &path, bool isExternal)
{
    const QString newPath = Utility::trailingSlashPath(path);
    bool blackOk = false;
    bool whiteOk = false;
    const auto blackList = _journal.getSelectiveSyncList(SyncJournalDb::BlackList, &blackOk);
    const auto whiteList = _journal.getSelectiveSyncList(SyncJournalDb::WhiteList, &whiteOk);
    // A new big folder is kept from syncing until the user decides, unless it is on one of the
    // lists. Both lists must have been read, since an empty one from a failed read would look like
    // no decision.
    if (blackOk && whiteOk && !blackList.contains(newPath) && !whiteList.contains(newPath)) {
        _journal.setSelectiveSyncList(SyncJournalDb::BlackList, blackList + QStringList {newPath});
    }
    if (!addToUndecidedList(newPath)) {
        return;
    }

    // The path is put in last, so a "%1" in a folder name is not replaced by a later arg.
    const QString firstLine = isExternal
        ? tr("A folder from an external storage has been added.")
        : tr("A new folder larger than %1 MB has been added: %2.").arg(ConfigFile().newBigFolderSizeLimit().second).arg(path);
    postNotice(firstLine + QLatin1Char('\n') + tr("Please go in the settings to select it if you wish to download it."));
}

// Handles a folder that already syncs and has grown past the limit. Depending on the setting it is
// black-listed, or white-listed so that it goes on syncing; in both cases it is also listed as
// undecided and the user is asked. A folder on either list has had its decision and is passed
// over.
void Folder::slotExistingFolderNowBig(const QString &path)
{
    const QString newPath = Utility::trailingSlashPath(path);
    const bool stopSyncing = ConfigFile().stopSyncingExistingFoldersOverLimit();
    bool blackOk = false;
    bool whiteOk = false;
    const auto blackList = _journal.getSelectiveSyncList(SyncJournalDb::BlackList, &blackOk);
    const auto whiteList = _journal.getSelectiveSyncList(SyncJournalDb::WhiteList, &whiteOk);
    if (blackList.contains(newPath) || whiteList.contains(newPath)) {
        return;
    }
    if (blackOk && whiteOk) {
        if (stopSyncing) {
            _journal.setSelectiveSyncList(SyncJournalDb::BlackList, blackList + QStringList {newPath});
            // The next run reads the folder again on both sides, so that it removes the local
            // copy also when the run that found it had already finished.
            rediscover({newPath});
            scheduleThisFolderSoon();
        } else {
            _journal.setSelectiveSyncList(SyncJournalDb::WhiteList, whiteList + QStringList {newPath});
        }
    }
    if (!addToUndecidedList(newPath)) {
        return;
    }

    const qint64 limit = ConfigFile().newBigFolderSizeLimit().second;
    // Both numbers and texts go in with one call, so a percent sign in the path is not read as a
    // place marker.
    postNotice(tr("A folder has surpassed the set folder size limit of %1MB: %2.\n%3")
                   .arg(QString::number(limit), path,
                        stopSyncing ? tr("Synchronisation of this folder has been disabled.")
                                    : tr("Synchronisation of this folder can be disabled in the settings window.")));
    offerToStopSyncing(path, newPath, limit, stopSyncing);
}

void Folder::offerToStopSyncing(const QString &path, const QString &newPath, qint64 limit, bool stopSyncing)
{
    Activity activity;
    activity._type = Activity::NotificationType;
    activity._subject = tr("The folder %1 has surpassed the set folder size limit of %2MB.").arg(path).arg(limit);
    activity._message = tr("Would you like to stop syncing this folder?");
    activity._accountName = _accountState->account()->displayName();
    activity._folder = alias();
    activity._file = cleanPath() + QLatin1Char('/') + newPath;
    // Derived from the path, so the same folder gets the same id when it is reported again.
    activity._id = qHash(activity._file);
    activity._dateTime = QDateTime::currentDateTime();

    ActivityLink keep;
    keep._label = tr("Keep syncing");
    keep._verb = "WHITELIST_FOLDER";
    keep._primary = false;
    activity._links.append(keep);
    // Offered only while the folder still syncs. If it was stopped already, keeping it is the only
    // choice left to offer.
    if (!stopSyncing) {
        ActivityLink stop;
        stop._label = tr("Stop syncing");
        stop._verb = "BLACKLIST_FOLDER";
        stop._primary = true;
        activity._links.append(stop);
    }
    if (auto *user = UserModel::instance()->userForAccount(_accountState.data())) {
        user->slotAddNotification(this, activity);
    }
}

// ---- Change detection

void Folder::slotRunEtagJob()
{
    qCInfo(lcFolder) << "Trying to check" << HttpLogger::urlText(remoteUrl())
                     << "for changes via ETag check. (time since last sync:" << (msecSinceLastSync() / 1000) << "s)";
    // One request at a time; a second would only ask for the same ETag.
    if (_requestEtagJob) {
        qCInfo(lcFolder) << HttpLogger::urlText(remoteUrl()) << "has ETag job queued, not trying to sync";
        return;
    }
    if (!canSync()) {
        qCInfo(lcFolder) << "Not syncing.  :" << HttpLogger::urlText(remoteUrl()) << _definition.paused
                         << AccountState::stateString(_accountState->state());
        return;
    }
    // The folder is the job's parent, so the job does not outlive it.
    auto *job = new RequestEtagJob(_accountState->account(), _definition.targetPath, this);
    job->setTimeout(etagJobTimeoutMs);
    connect(job, &RequestEtagJob::etagRetrieved, this, &Folder::etagRetrieved);
    _requestEtagJob = job;
    // The job is handed to FolderMan for scheduling and not started here.
    FolderMan::instance()->slotScheduleETagJob(alias(), job);
}

void Folder::etagRetrieved(const QByteArray &etag, const QDateTime &time)
{
    FolderMan::instance()->setSyncEnabled(true);
    // _lastEtag is empty at first and after a restore, so the first answer counts as a change. It
    // is stored before the folder is scheduled, so the same ETag does not ask for a second run.
    if (_lastEtag != etag) {
        qCInfo(lcFolder) << "Compare etag with previous etag: last:" << _lastEtag << ", received:" << etag
                         << "-> CHANGED";
        _lastEtag = etag;
        slotScheduleThisFolder();
    }
    _accountState->setLastSuccessfulEtagRequestTime(time);
}

// Stores the ETag the run itself has seen, so that the next check does not take the state just
// synced for a new change.
void Folder::etagRetrievedFromSyncEngine(const QByteArray &etag, const QDateTime &time)
{
    qCInfo(lcFolder) << "Root etag from during sync:" << etag;
    _accountState->setLastSuccessfulEtagRequestTime(time);
    _lastEtag = etag;
}

void Folder::rootFileIdReceivedFromSyncEngine(qint64 fileId)
{
    qCDebug(lcFolder) << "retrieved root fileId=" << fileId;
    _rootFileId = fileId;
}

// Does nothing if there is a watcher or the folder is missing, so it can be called again later.
void Folder::registerFolderWatcher()
{
    if (_folderWatcher || !QFileInfo(_canonicalLocalPath).isDir()) {
        return;
    }
    _folderWatcher = new FolderWatcher(this);
    connect(_folderWatcher, &FolderWatcher::pathChanged, this,
            [this](const QString &path) { slotWatchedPathChanged(path, ChangeReason::Other); });
    connect(_folderWatcher, &FolderWatcher::lostChanges, this, &Folder::slotNextSyncFullLocalDiscovery);
    connect(_folderWatcher, &FolderWatcher::becameUnreliable, this, &Folder::slotWatcherUnreliable);
    if (_accountState->account()->capabilities().filesLockAvailable()) {
        connectLockSignals();
    }
    connect(_folderWatcher, &FolderWatcher::filesLockImposed, this, &Folder::slotFilesLockImposed,
            Qt::UniqueConnection);
    // Watching starts before the two tests, since the notification test can only succeed with a
    // watcher already running. Both use files inside the folder.
    _folderWatcher->startWatching(_canonicalLocalPath);
    _folderWatcher->startNotificationTest(_canonicalLocalPath + QLatin1String(".solvanekeshsync.log"));
    _folderWatcher->performSetPermissionsTest(_canonicalLocalPath + QLatin1String(".solvanekeshpermissions.log"));
    // Lock files that the engine comes across reach the watcher this way, so they are handled like
    // those it finds itself.
    connect(_engine.get(), &SyncEngine::lockFileDetected, _folderWatcher,
            &FolderWatcher::slotLockFileDetectedExternally);
}

void Folder::setPinStateLogged(const QString &relativePath, PinState state, const char *failure)
{
    if (!_vfs->setPinState(relativePath, state)) {
        qCWarning(lcFolder) << failure << relativePath;
    }
}

// Filters the watcher's reports and asks for a run if a real change remains. First the pin state
// is kept in line with the exclude lists, then the path is noted for local discovery, then the
// engine's own writes and reports without a change are dropped. The order matters: a path is noted
// even if it is dropped afterwards as spurious, so that the next run still looks at it.
void Folder::slotWatchedPathChanged(const QString &path, ChangeReason reason)
{
    if (!path.startsWith(_canonicalLocalPath)) {
        qCDebug(lcFolder) << "Changed path is not contained in folder, ignoring:" << path;
        return;
    }
    const QString relativePath = path.mid(_canonicalLocalPath.size());

    // Ignored paths that exist get the Excluded pin and leave here, without a run. A path that
    // carries the pin but is no longer ignored, for example after a changed exclude list, goes
    // back to inheriting from its parent.
    if (_vfs) {
        const auto pinState = _vfs->pinState(relativePath);
        if (pathIsIgnored(path)) {
            // A download's temporary file comes and goes with the download under a new name each
            // time: a pin for it would only pile up in the journal.
            if ((!pinState || *pinState != PinState::Excluded) && !isDownloadTemporaryFile(relativePath)
                && FileSystem::fileExists(path) && !_vfs->setPinState(relativePath, PinState::Excluded)) {
                qCWarning(lcFolder) << "Could not set pin state of" << relativePath << "to excluded";
            }
            return;
        }
        if (pinState && *pinState == PinState::Excluded && !_vfs->setPinState(relativePath, PinState::Inherited)) {
            qCWarning(lcFolder) << "Could not switch pin state of" << relativePath << "from" << *pinState
                                << "to inherited";
        }
    }

    // The engine's own writes, already in the journal, need no local discovery: after a big
    // download they would have the next run walk the whole tree again.
    const bool touchedByEngine = _engine->wasFileTouched(path);
    // An engine write is left out only if the file on disk still matches the journal. If someone
    // changed it right after the engine, it is noted after all.
    if (!touchedByEngine || !isAsRecorded(relativePath)) {
        _localDiscoveryTracker->addTouchedPath(QString::fromUtf8(relativePath.toUtf8()));
    }
    if (touchedByEngine) {
        qCDebug(lcFolder) << "Changed path was touched by SyncEngine, ignoring:" << path;
        return;
    }

    qCDebug(lcFolder) << "Detected changes in paths:" << path;
    SyncJournalFileRecord record;
    if (!_journal.getFileRecord(relativePath.toUtf8(), &record)) {
        qCWarning(lcFolder) << "could not get file from local DB" << relativePath;
        // A failed read counts as no record, so the report is taken for a change and not dropped.
        record = SyncJournalFileRecord();
    }
    // An unlock changes neither size nor time and would look spurious, so it skips the test.
    if (reason != ChangeReason::UnLock && isSpuriousNotification(relativePath, record)) {
        qCDebug(lcFolder) << "Ignoring spurious notification for file" << relativePath;
        return;
    }
    warnOnNewExcludedItem(record, relativePath);
    emit watchedFileChangedExternally(path);
    scheduleThisFolderSoon();
}

bool Folder::isEngineWriteAsRecorded(const QString &path)
{
    return path.startsWith(_canonicalLocalPath) && _engine->wasFileTouched(path)
        && isAsRecorded(path.mid(_canonicalLocalPath.size()));
}

// Compares the disk with the journal. Without a record the path must be absent, as after a
// deletion by the engine. For a folder the kind alone is compared; a file must also agree in size
// and modification time. If the journal cannot be read the answer is false, which leads to one
// look too many and not to a missed change.
bool Folder::isAsRecorded(const QString &relativePath)
{
    SyncJournalFileRecord record;
    if (!_journal.getFileRecord(relativePath.toUtf8(), &record)) {
        return false;
    }
    const QString absolutePath = _canonicalLocalPath + relativePath;
    if (!record.isValid()) {
        return !FileSystem::fileExists(absolutePath);
    }
    if (record.isDirectory()) {
        return FileSystem::isDir(absolutePath);
    }
    return FileSystem::fileExists(absolutePath) && !FileSystem::isDir(absolutePath)
        && !FileSystem::fileChanged(absolutePath, record._fileSize, record._modtime);
}

// A report is spurious if the file matches its record and its pin state asks for nothing. Each
// doubt, such as a missing record, no virtual files or an unreadable or unspecified pin, answers
// false, so that the report is treated as a change.
bool Folder::isSpuriousNotification(const QString &relativePath, const SyncJournalFileRecord &record) const
{
    const QString absolutePath = _canonicalLocalPath + relativePath;
    if (!record.isValid() || FileSystem::fileChanged(absolutePath, record._fileSize, record._modtime) || !_vfs) {
        return false;
    }
    const auto pinState = _vfs->pinState(relativePath);
    if (!pinState) {
        return false;
    }
    qCDebug(lcFolder) << "PinState for" << relativePath << "is" << *pinState;
    if (*pinState == PinState::Unspecified) {
        return false;
    }
    // The file is to be kept locally but is still virtual, so a run has to download it.
    if (*pinState == PinState::AlwaysLocal && record.isVirtualFile()) {
        return false;
    }
    // The opposite case: the file is to be online only but its content is still here, so a run has
    // to free it.
    if (*pinState == PinState::OnlineOnly && record.isFile()) {
        return false;
    }
    return _vfs->isPlaceHolderInSync(absolutePath);
}

void Folder::postNotice(const QString &message) const
{
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(), message);
}

void Folder::slotWatcherUnreliable(const QString &message)
{
    qCWarning(lcFolder) << "Folder watcher for" << _canonicalLocalPath << "became unreliable:" << message;
    postNotice(tr("Changes in synchronized folders could not be tracked reliably.\n\n"
                  "This means that the synchronization client might not upload local changes immediately and will "
                  "instead only scan for local changes and upload them occasionally (every two hours by "
                  "default).\n\n%1")
                   .arg(message));
}

// Speaks up only for an item the journal does not know, that exists, and whose own path is on the
// black list. Something new inside a black-listed folder is not reported, as its path differs from
// the entry.
void Folder::warnOnNewExcludedItem(const SyncJournalFileRecord &record, const QString &relativePath)
{
    const QString absolutePath = _canonicalLocalPath + relativePath;
    if (record.isValid() || !FileSystem::fileExists(absolutePath)) {
        return;
    }
    bool ok = false;
    const auto blackList = _journal.getSelectiveSyncList(SyncJournalDb::BlackList, &ok);
    // The slash is added for files too, as the list stores its paths in that form.
    if (!ok || !blackList.contains(Utility::trailingSlashPath(relativePath))) {
        return;
    }
    const QString shownPath = QFileInfo(absolutePath).filePath();
    if (FileSystem::isDir(absolutePath)) {
        postNotice(tr("The folder %1 was created but was excluded from synchronization previously. "
                      "Data inside it will not be synchronized.")
                       .arg(shownPath));
    } else {
        postNotice(tr("The file %1 was created but was excluded from synchronization previously. "
                      "It will not be synchronized.")
                       .arg(shownPath));
    }
}

// Starts the virtual files object of the current mode and then opens the journal. If the mode is
// not available for this path, the folder gets SetupError and neither happens. _vfs must be set,
// and not connected yet, or its signals would arrive twice.
void Folder::startVfs()
{
    const auto available = Vfs::checkAvailability(_canonicalLocalPath, _vfs->mode());
    if (!available) {
        _syncResult.appendErrorString(available.error());
        _syncResult.setStatus(SyncResult::SetupError);
        return;
    }
    qCDebug(lcFolder) << "Display name for VFS folder will be:" << shellDisplayName();

    VfsSetupParams params;
    params.localPath = _canonicalLocalPath;
    params.displayName = shellDisplayName();
    params.folderAlias = alias();
    params.navigationPaneClsid = _definition.navigationPaneClsid.toString();
    params.remotePath = remotePathTrailingSlash();
    params.account = _accountState->account();
    params.journal = &_journal;
    params.providerName = Theme::instance()->appNameGUI();
    params.providerVersion = Theme::instance()->version();
    params.multipleAccounts = multipleAccounts();

    connect(_vfs.data(), &Vfs::beginHydrating, this, &Folder::slotHydrationStarts);
    connect(_vfs.data(), &Vfs::doneHydrating, this, &Folder::slotHydrationDone);
    connect(_vfs.data(), &Vfs::failureHydrating, this, &Folder::slotHydrationFailed);
    connect(&_engine->syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged, _vfs.data(),
            &Vfs::fileStatusChanged);
    // Started after the connections, so that signals sent during the start are received.
    _vfs->start(params);

    const QString stateDbFile = _journal.databaseFilePath();
    const QString walFile = stateDbFile + QLatin1String("-wal");
    const QString shmFile = stateDbFile + QLatin1String("-shm");
    // SQLite writes to the database and to its -wal and -shm files, so a read-only mark on them is
    // taken off before the journal is opened. The folder has to be writable as well, since side
    // files are created in it.
    for (const QString &file : {stateDbFile, walFile, shmFile}) {
        FileSystem::setFileReadOnly(file, false);
    }
    FileSystem::setFolderPermissions(_canonicalLocalPath, FileSystem::FolderPermissions::ReadWrite);
    if (!_journal.open()) {
        qCWarning(lcFolder) << "Could not open the journal" << stateDbFile;
    }
    // The side files lie in the synced folder; the tag has them shown as excluded.
    _vfs->fileStatusChanged(walFile, SyncFileStatus::TagExcluded);
    _vfs->fileStatusChanged(shmFile, SyncFileStatus::TagExcluded);
}

// Asks for the content of a virtual file without waiting for it: the record is changed to a
// pending download, and the next run carries it out. Files that are unknown or already local are
// left alone.
void Folder::implicitlyHydrateFile(const QString &relativePath)
{
    qCInfo(lcFolder) << "Implicitly hydrate virtual file:" << relativePath;
    SyncJournalFileRecord record;
    if (!_journal.getFileRecord(relativePath.toUtf8(), &record)) {
        qCInfo(lcFolder) << "could not get file from local DB" << relativePath;
        return;
    }
    if (!record.isValid()) {
        qCInfo(lcFolder) << "Did not find file in db";
        return;
    }
    if (!record.isVirtualFile()) {
        qCInfo(lcFolder) << "The file is not virtual";
        return;
    }
    record._type = VorelEnums::ItemTypeVirtualFileDownload;
    if (const auto stored = _journal.setFileRecord(record); !stored) {
        qCWarning(lcFolder) << "Error when setting the file record to the database" << stored.error();
        return;
    }
    const auto pinState = _vfs->pinState(relativePath);
    // An online-only pin would contradict the download, so it is loosened. A failure is logged and
    // the download still goes ahead.
    if (pinState && *pinState == PinState::OnlineOnly && !_vfs->setPinState(relativePath, PinState::Unspecified)) {
        qCWarning(lcFolder) << "Could not set pin state of" << relativePath << "to unspecified";
    }
    // Needed for a run that reads only touched paths from disk; without it this file would be
    // passed over.
    _localDiscoveryTracker->addTouchedPath(relativePath);
    slotScheduleThisFolder();
}

void Folder::slotHydrationStarts()
{
}

// A hydration is reported like a finished run, although the engine was not involved. The result
// goes out at once and not through the delayed queue.
void Folder::slotHydrationDone()
{
    _syncResult.setStatus(SyncResult::Success);
    emit syncFinished(_syncResult);
    emit syncStateChange();
}

void Folder::slotHydrationFailed(int errorCode, int statusCode, const QString &errorString, const QString &fileName)
{
    _syncResult.setStatus(SyncResult::Error);
    // The server's text goes in last, so that place markers in it are not filled by a later arg.
    const QString message =
        tr("Virtual file download failed with code \"%1\", status \"%2\" and error message \"%3\"")
            .arg(errorCode)
            .arg(statusCode)
            .arg(errorString);
    _syncResult.appendErrorString(message);

    auto *dialog = new VfsDownloadErrorDialog(fileName, message);
    // The dialog has no parent and does not block; it deletes itself when it is closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->activateWindow();
    dialog->raise();
}

} // namespace TDC
