/*
 * Runs one sync between a local folder and its server folder. startSync does the checks and starts
 * discovery, whose items arrive in slotItemDiscovered: metadata changes of files are written to
 * the journal at once, and the other changes are gathered in sorted order in _runItems.
 * slotDiscoveryFinished then restarts, asks the user about a mass deletion, or goes on to
 * finishSync, which hands the items to a propagator. A run ends in finalize, which frees the
 * process-wide gate s_anySyncRunning and emits finished. Timers for delayed runs and the list of
 * touched files outlive a single run.
 */
#include "syncengine.h"

#include "asserts.h"
#include "capabilities.h"
#include "cleanuppollsjob.h"
#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
#include "configfile.h"
#include "discovery.h"
#include "discoveryphase.h"
#include "conflictrecord.h"
#include "confinedfolder.h"
#include "filesystem.h"
#include "logcategories.h"
#include "propagateremotedelete.h"
#include "syncfilestatustracker.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "tandrelpropagator.h"
#include "vfs.h"
#include "vorel_exclude.h"

#include <QDir>

#include <utility>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSslSocket>
#include <QUrlQuery>

#include <algorithm>
#include <limits>
#include <utility>

namespace TDC {

Q_LOGGING_CATEGORY(lcEngine, "cirrane.sync.engine", QtInfoMsg)

bool SyncEngine::s_anySyncRunning = false;
std::chrono::milliseconds SyncEngine::minimumFileAgeForUpload(2000);

namespace {

// In milliseconds: how long a write by the engine itself explains a change seen on that path, how
// long after a run the list of such writes is dropped, and the shortest pause between two folder
// progress signals.
constexpr int touchedFileWindowMs = 3000;
constexpr int clearTouchedFilesIntervalMs = 30000;
constexpr int folderProgressThrottleMs = 200;
// Metadata that discovery finds changed goes to the journal in one transaction per slice
// of this length: one commit per file costs several page writes each.
constexpr int metadataBatchMs = 500;

const QString lastSyncKey = QStringLiteral("last_sync");

// A timer counts in int milliseconds: a longer delay (a lock of a month) waits as long as
// a timer can, and counts as that long when later runs ask again.
constexpr qint64 longestDelayedSyncSeconds = std::numeric_limits<int>::max() / 1000;

// The instructions under which file content may travel. The clean-up of stale transfers relies on
// this list: a path whose item has another instruction, such as a rename or a removal, loses its
// saved transfer state.
bool isFileTransferInstruction(VorelEnums::SyncInstructions instruction)
{
    return instruction == VorelEnums::VOREL_INSTRUCTION_NEW || instruction == VorelEnums::VOREL_INSTRUCTION_CONFLICT
        || instruction == VorelEnums::VOREL_INSTRUCTION_SYNC || instruction == VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE;
}

// The paths of the items that transfer a file in the given direction.
QSet<QString> fileTransferPaths(const SyncFileItemVector &items, SyncFileItem::Direction direction)
{
    QSet<QString> paths;
    for (const SyncFileItemPtr &item : items) {
        // Direction counts as well: a file to be downloaded keeps its saved download but does not
        // protect an old upload record of the same path.
        if (item->_direction == direction && item->_type == VorelEnums::ItemTypeFile
            && isFileTransferInstruction(item->_instruction)) {
            paths.insert(item->_file);
        }
    }
    return paths;
}

// True when path lies below the listed path: it starts with it, and the listed path
// ends with "/" or the next character of path sorts before "0" ("/", ".", "-" ...).
bool liesBelow(const QString &path, const QString &listed)
{
    // The test is loose on purpose. In sorted order "A-b" stands between "A" and "A/x", because
    // "-" sorts before "/". If "A-b" stayed in the list, shouldDiscoverLocally would step back
    // from "A/y" to "A-b" instead of "A" and miss the match. So "A-b" counts as below "A", at the
    // price of some extra local discovery.
    if (!path.startsWith(listed)) {
        return false;
    }
    return listed.endsWith(QLatin1Char('/')) || (path.size() > listed.size() && path.at(listed.size()) < QLatin1Char('0'));
}

SyncJournalFileLockInfo lockInfoOf(const SyncFileItem &item)
{
    SyncJournalFileLockInfo lockInfo;
    lockInfo._locked = item._locked == SyncFileItemEnums::LockStatus::LockedItem;
    lockInfo._lockOwnerDisplayName = item._lockOwnerDisplayName;
    lockInfo._lockOwnerId = item._lockOwnerId;
    lockInfo._lockOwnerType = static_cast<qint64>(item._lockOwnerType);
    lockInfo._lockOwnerEditor = item._lockEditorApp;
    lockInfo._lockTime = item._lockTime;
    lockInfo._lockTimeout = item._lockTimeout;
    lockInfo._lockToken = item._lockToken;
    return lockInfo;
}

bool isReadOnlyOnServer(const RemotePermissions &permissions)
{
    // Unknown permissions do not count as read-only, so a file is not locked against the user just
    // because the server gave none.
    return !permissions.isNull() && !permissions.hasPermission(RemotePermissions::PermWrite);
}

} // namespace

bool SyncEngine::SingleItemDiscoveryOptions::isValid() const
{
    // The root "/" is accepted without a folder item; another folder needs one with a path, since
    // startRootJob looks up its journal record by that path.
    return !discoveryFolderPath.isEmpty() && !relativeFilePath.isEmpty()
        && ((discoveryFolderItem && !discoveryFolderItem->_file.isEmpty())
            || discoveryFolderPath == QStringLiteral("/"));
}

SyncEngine::SyncEngine(AccountPtr account, const QString &localPath, const SyncOptions &options,
                       const QString &remotePath, SyncJournalDb *journal)
    : _account(std::move(account))
    , _localPath(localPath)
    , _remotePath(remotePath)
    , _journal(journal)
    , _progressInfo(new ProgressInfo)
    , _syncOptions(options)
    , _freeDiskSpace(&Utility::freeDiskSpace)
{
    // Qt needs these types registered by name to carry them through queued connections, such as
    // the one for the end of propagation.
    qRegisterMetaType<SyncFileItem>("SyncFileItem");
    qRegisterMetaType<SyncFileItemPtr>("SyncFileItemPtr");
    qRegisterMetaType<SyncFileItem::Status>("SyncFileItem::Status");
    qRegisterMetaType<SyncFileStatus>("SyncFileStatus");
    qRegisterMetaType<SyncFileItemVector>("SyncFileItemVector");
    qRegisterMetaType<SyncFileItem::Direction>("SyncFileItem::Direction");

    // Full paths are built as _localPath + item->_file in several places; without the slash,
    // "/data" and "a.txt" would become "/dataa.txt".
    ASSERT(localPath.endsWith(QLatin1Char('/')));

    _excludedFiles = new ExcludedFiles(localPath);
    _statusTracker = new SyncFileStatusTracker(this);

    _clearTouchedFilesTimer.setSingleShot(true);
    _clearTouchedFilesTimer.setInterval(clearTouchedFilesIntervalMs);
    connect(&_clearTouchedFilesTimer, &QTimer::timeout, this, &SyncEngine::slotClearTouchedFiles);

    // The time is stored for failed runs too, as the success flag is ignored. startRootJob reads
    // it back for the next discovery.
    connect(this, &SyncEngine::finished, this, [this](bool) {
        _journal->keyValueStoreSet(lastSyncKey, QDateTime::currentSecsSinceEpoch());
    });
}

SyncEngine::~SyncEngine()
{
    // In discovery this ends the run through finalize. With a propagator it only asks that one to
    // stop, so _running can still be set afterwards.
    abort();
    // A run that was still winding down goes with the engine; the flag that holds back
    // every other run of the process must not stay set after it.
    if (_running) {
        s_anySyncRunning = false;
        _running = false;
    }
    delete _excludedFiles;
    delete _statusTracker;
    delete _progressInfo;
    // Still there if a propagator was running, because abort() leaves the discovery alone in that
    // case.
    delete _discovery.data();
}

void SyncEngine::setFreeDiskSpaceFunction(std::function<qint64(const QString &)> freeDiskSpace)
{
    _freeDiskSpace = std::move(freeDiskSpace);
}

void SyncEngine::setSingleItemDiscoveryOptions(const SingleItemDiscoveryOptions &options)
{
    _singleItemDiscoveryOptions = options;
}

// ---------------------------------------------------------------------------
// The start of a run

void SyncEngine::failRun(const QString &message)
{
    // The error goes out while the run still counts as running. finalize then lets go of the
    // discovery, so a caller has to return straight after failRun.
    emit syncError(message, ErrorCategory::GenericError);
    finalize(false);
}

void SyncEngine::startSync()
{
    // Nothing, not even the clean-up of pending polls, starts while a run of this or
    // another folder of the process is under way.
    if (s_anySyncRunning || _running) {
        return;
    }

    // Taken and cleared in one step, so it holds for this one call. Without it, polls that remain
    // after the clean-up would start the clean-up again and again.
    const bool pollsJustCleanedUp = std::exchange(_pollsJustCleanedUp, false);
    const bool journalExists = _journal->exists();
    if (journalExists) {
        if (!pollsJustCleanedUp && !_journal->getPollInfos().isEmpty()) {
            qCInfo(lcEngine) << "Finish Poll jobs before starting a sync";
            // The gate is held while the polls are finished, so that no other folder
            // starts meanwhile; the restart of startSync takes it up again.
            s_anySyncRunning = true;
            _running = true;
            auto job = new CleanupPollsJob(_account, _journal, _localPath, _syncOptions._vfs, this);
            connect(job, &CleanupPollsJob::finished, this, [this] {
                s_anySyncRunning = false;
                _running = false;
                _pollsJustCleanedUp = true;
                startSync();
            });
            // An abort goes through finalize, which opens the gate again; otherwise no folder of
            // the process could sync any more.
            connect(job, &CleanupPollsJob::aborted, this, &SyncEngine::slotCleanPollsJobAborted);
            job->start();
            return;
        }
        // The tokens of left-over locks are stored in the journal, so without a journal there is
        // nothing to unlock.
        unlockEncryptedFoldersLeftLocked();
    }

    scheduleOutdatedEncryptedFoldersForRediscovery();

    s_anySyncRunning = true;
    _running = true;
    // A new number for each run lets promptUserBeforePropagation tell a late answer from one that
    // belongs to the current run.
    ++_runId;
    // The state of the last run is reset before the first check that can fail, so that a failing
    // check can set its own wish for a rerun and have it kept.
    _anotherSyncNeeded = NoRerun;
    _clearTouchedFilesTimer.stop();
    _sawKeptItems = false;
    _sawRemovals = false;
    _conflictFilesSeen.clear();
    _progressInfo->reset();

    // Must be caught before discovery: a folder that is gone, for instance on a drive that is not
    // mounted, could otherwise look like one whose files were all deleted.
    if (!QDir(_localPath).exists()) {
        _anotherSyncNeeded = RerunLater;
        failRun(QStringLiteral("Unable to find local sync folder."));
        return;
    }

    if (!checkFreeSpace()) {
        return;
    }

    _runItems.clear();
    _hasItemsToPropagate = false;

    if (journalExists) {
        qCInfo(lcEngine) << "Sync with existing sync journal";
    } else {
        qCInfo(lcEngine) << "New sync (no sync journal exists)";
    }
    qCInfo(lcEngine).noquote() << "Using Qt " + QString::fromLatin1(qVersion()) + " SSL library "
            + QSslSocket::sslLibraryVersionString() + " on " + Utility::platformName();

    if (!_journal->open()) {
        qCWarning(lcEngine) << "No way to create a sync journal!";
        // A journal needs some room to open: to create its tables, to recover its log.
        const qint64 freeBytes = _freeDiskSpace(_localPath);
        // With 500000 free bytes the message is that the disk is full. A negative value means
        // unknown and leads to the general message.
        failRun(freeBytes >= 0 && freeBytes < 1000 * 1000
                    ? tr("The local disk is full.")
                    : tr("Unable to open or create the local sync database. Make sure you have write access in the "
                         "sync folder."));
        return;
    }

    _journal->clearEtagStorageFilter();
    // Where the server does not take conflict files, they are excluded from the sync and stay
    // local.
    _excludedFiles->setExcludeConflictFiles(!_account->capabilities().uploadConflictFiles());
    // finalize sets _localDiscoveryStyle back to its default, so the style this run used is kept
    // apart.
    _lastLocalDiscoveryStyle = _localDiscoveryStyle;

    // An empty suffix would match the end of any name, so virtual files could not be told from
    // real ones.
    if (_syncOptions._vfs && _syncOptions._vfs->mode() == Vfs::WithSuffix && _syncOptions._vfs->fileSuffix().isEmpty()) {
        failRun(tr("Using virtual files with suffix, but suffix is not set"));
        return;
    }

    // prepareDiscovery has already reported the error and ended the run when it returns false.
    if (!prepareDiscovery()) {
        return;
    }
    startRootJob();
}

void SyncEngine::unlockEncryptedFoldersLeftLocked()
{
    ClientSideEncryption *encryption = _account->e2e();
    const auto lockedFolders = _journal->e2EeLockedFolders();
    // Looks for locks that an earlier, interrupted job left on the server. The unlock jobs are
    // only started here; the sync does not wait for them.
    for (const auto &[folderId, encryptedToken] : lockedFolders) {
        if (_journal->isE2EeLockHeld(folderId)) {
            // Taken by a job that still runs (a folder being encrypted or shared): not left over.
            qCInfo(lcEngine) << "folder lock held by a running job, kept:" << folderId;
            continue;
        }
        qCInfo(lcEngine) << "start unlock job for folderId:" << folderId;
        const auto token = decryptLockTokenFromJournal(*encryption, encryptedToken);
        if (!token) {
            // The folder stays locked on the server; the run goes ahead without it.
            qCWarning(lcEngine) << "decrypt failed";
            continue;
        }
        auto unlockJob = new UnlockEncryptFolderApiJob(_account, folderId, *token, _journal, this);
        // The job that took the lock did not finish, so its metadata changes are to be rolled back
        // and not kept.
        unlockJob->setShouldRollbackMetadataChanges(true);
        unlockJob->start();
    }
}

void SyncEngine::scheduleOutdatedEncryptedFoldersForRediscovery()
{
    // Folders whose recorded encryption status is lower than the one for the account's current API
    // version are marked, so that the coming discovery asks the server about them even if they
    // look unchanged.
    const auto wanted = itemEncryptionStatusFromApiVersion(_account->capabilities().clientSideEncryptionVersion());
    const int journalStatus = static_cast<int>(journalEncryptionStatusFromItem(wanted));
    _journal->listAllE2eeFoldersWithEncryptionStatusLessThan(journalStatus, [this](const SyncJournalFileRecord &record) {
        _journal->schedulePathForRemoteDiscovery(record.path());
    });
}

// Returns true if the run may go on. An unknown amount of free space does not stop it; too little
// ends the run through failRun and asks for another try later.
bool SyncEngine::checkFreeSpace()
{
    const qint64 minimumFreeSpace = criticalFreeSpaceLimit();
    const qint64 freeBytes = _freeDiskSpace(_localPath);
    if (freeBytes < 0) {
        qCWarning(lcEngine) << "Could not determine free space available at" << _localPath;
        return true;
    }
    if (freeBytes < minimumFreeSpace) {
        qCWarning(lcEngine) << "Too little space available at" << _localPath << ". Have" << freeBytes
                            << "bytes and require at least" << minimumFreeSpace << "bytes";
        _anotherSyncNeeded = RerunLater;
        failRun(tr("Only %1 are available, need at least %2 to start",
                   "Placeholders are postfixed with file sizes using Utility::octetsToString()")
                    .arg(Utility::octetsToString(freeBytes), Utility::octetsToString(minimumFreeSpace)));
        return false;
    }
    qCInfo(lcEngine) << "There are" << freeBytes << "bytes available at" << _localPath;
    return true;
}

// Builds a fresh DiscoveryPhase and fills in its settings before any job starts. On a failed read
// of the journal it ends the run itself and returns false.
bool SyncEngine::prepareDiscovery()
{
    bool ok = false;
    const QStringList selectiveSyncBlackList =
        _journal->getSelectiveSyncList(SyncJournalDb::BlackList, &ok);
    // An unreadable list must not pass for an empty one: folders the user had deselected would
    // then be treated as wanted.
    if (!ok) {
        qCWarning(lcEngine) << "Could not retrieve selective sync list from DB";
        failRun(tr("Unable to read the blacklist from the local database"));
        return false;
    }
    qCInfo(lcEngine) << (selectiveSyncBlackList.isEmpty() ? "NOT Using Selective Sync" : "Using Selective Sync");

    processCaseClashConflictsBeforeDiscovery();
    // Marks that no transaction slice is open yet, so the first metadata item of this run begins a
    // new one.
    _metadataBatch.invalidate();
    _stopWatch.start();
    _progressInfo->_phase = ProgressInfo::RunStarting;
    emit transmissionProgress(*_progressInfo);

    qCInfo(lcEngine) << "#### Discovery start ####################################################";
    qCInfo(lcEngine) << "Server" << _account->serverVersion()
                     << (_account->isHttp2Supported() ? QStringLiteral("Using HTTP/2") : QString());
    _progressInfo->_phase = ProgressInfo::Discovering;
    emit transmissionProgress(*_progressInfo);

    _readOnlyRemnants.clear();
    _discoveryStart = QDateTime::currentDateTimeUtc();
    delete _discovery.data();
    _discovery = new DiscoveryPhase;
    _discovery->_filesystemPermissionsReliable = _filesystemPermissionsReliable;
    _discovery->_allowedNamesWithSpaces = _acceptedInvalidFileNames;
    _discovery->_account = _account;
    _discovery->_excludedFiles = _excludedFiles;
    const QString excludeFilePath = _localPath + QStringLiteral(".sync-exclude.lst");
    if (QFile::exists(excludeFilePath)) {
        _excludedFiles->addExcludeFilePath(excludeFilePath);
        _excludedFiles->reloadExcludeFiles();
    }
    _discovery->_journal = _journal;
    _discovery->_localRoot = Utility::trailingSlashPath(_localPath);
    _discovery->_remoteRoot = Utility::trailingSlashPath(_remotePath);
    _discovery->_syncOptions = _syncOptions;
    // Both callbacks answer from the path lists of the engine while discovery walks the folders.
    // finishSync empties these lists, so they are valid only until discovery has ended.
    _discovery->_shouldDiscoverLocally = [this](const QString &path) { return shouldDiscoverLocally(path); };
    _discovery->_localChangeReported = [this](const QString &path) { return _reportedLocalChanges.count(path) > 0; };
    _discovery->setSelectiveSyncBlackList(selectiveSyncBlackList);
    _discovery->setSelectiveSyncWhiteList(_journal->getSelectiveSyncList(SyncJournalDb::WhiteList, &ok));
    // Checked after the call, as the flag is filled in while the list is being read. The discovery
    // already holds the list by then, but failRun discards it unused.
    if (!ok) {
        qCWarning(lcEngine) << "Unable to read selective sync list, aborting.";
        failRun(tr("Unable to read from the sync journal."));
        return false;
    }

    const Capabilities &capabilities = _account->capabilities();
    _discovery->_forbiddenFilenames = capabilities.forbiddenFilenames();
    _discovery->_forbiddenFilenameBasenames = capabilities.forbiddenFilenameBasenames();
    _discovery->_forbiddenFilenameExtensions = capabilities.forbiddenFilenameExtensions();
    _discovery->_forbiddenFilenameCharacters = capabilities.forbiddenFilenameCharacters();
    _discovery->_enforceWindowsFileNameCompatibility = true;
    _enforceWindowsFileNameCompatibility = true;

    QString invalidFilenamePattern = capabilities.invalidFilenameRegex();
    // Tests for null and not for empty: a pattern that is present but empty skips this fallback
    // and the step below, and no expression is set.
    if (invalidFilenamePattern.isNull() && _account->serverVersionInt() < Account::makeServerVersion(8, 1, 0)) {
        // Servers before 8.1.0 do not announce their pattern; this is the one they used.
        invalidFilenamePattern = QStringLiteral("[\\\\:?*\"<>|]");
    }
    if (!invalidFilenamePattern.isEmpty()) {
        _discovery->_invalidFileNameRegex = QRegularExpression(invalidFilenamePattern);
    }
    _discovery->_serverBlacklistedFiles = capabilities.blacklistedFiles();
    _discovery->_ignoreHiddenFiles = _ignoreHiddenFiles;

    connect(_discovery.data(), &DiscoveryPhase::itemDiscovered, this, &SyncEngine::slotItemDiscovered);
    connect(_discovery.data(), &DiscoveryPhase::newBigFolder, this, &SyncEngine::newBigFolder);
    connect(_discovery.data(), &DiscoveryPhase::existingFolderNowBig, this, &SyncEngine::existingFolderNowBig);
    // The discovery may be the sender here, which is why finalize hands it to deleteLater instead
    // of deleting it within its own signal.
    connect(_discovery.data(), &DiscoveryPhase::fatalError, this, [this](const QString &message, ErrorCategory category) {
        emit syncError(message, category);
        finalize(false);
    });
    connect(_discovery.data(), &DiscoveryPhase::finished, this, &SyncEngine::slotDiscoveryFinished);
    connect(_discovery.data(), &DiscoveryPhase::silentlyExcluded, _statusTracker,
            &SyncFileStatusTracker::slotAddSilentlyExcluded);
    connect(_discovery.data(), &DiscoveryPhase::remnantReadOnlyFolderDiscovered, this,
            &SyncEngine::remnantReadOnlyFolderDiscovered);

    // Restricts the listing to the one wanted file, although the root job covers the folder it
    // lies in.
    if (_singleItemDiscoveryOptions.isValid()) {
        _discovery->setListExclusiveFiles({ _singleItemDiscoveryOptions.relativeFilePath });
    }
    return true;
}

// Starts discovery either at the root or, for a single item, at the folder that holds it.
void SyncEngine::startRootJob()
{
    const qint64 lastSyncTime = _journal->keyValueStoreGetInt(lastSyncKey, 0);
    ProcessDirectoryJob *rootJob = nullptr;
    // The options can be valid without a folder item when the folder is "/"; such a run uses the
    // ordinary root job below.
    if (_singleItemDiscoveryOptions.isValid() && _singleItemDiscoveryOptions.discoveryFolderItem) {
        // finishSync takes a fingerprint that differs from the journal's as a sign of a restored
        // server, so a run that begins below the root is given the known value.
        _discovery->offerDataFingerprint(_journal->dataFingerprint());
        const QString folderPath = _singleItemDiscoveryOptions.discoveryFolderPath;
        ProcessDirectoryJob::PathTuple path;
        path._journalPath = path._targetPath = path._serverPath = path._localPath = folderPath;

        const SyncFileItemPtr &folderItem = _singleItemDiscoveryOptions.discoveryFolderItem;
        SyncJournalFileRecord record;
        // A folder without a valid record is new to the journal, so the job is told not to expect
        // database entries for its parent.
        const bool recordFound = _journal->getFileRecord(folderItem->_file, &record) && record.isValid();
        const auto queryMode = recordFound ? ProcessDirectoryJob::NormalQuery : ProcessDirectoryJob::ParentDontExist;

        // With virtual files on, a known folder uses its own recorded pin state, or Unspecified if
        // it has none, and an unknown one starts as OnlineOnly. With them off, content is kept
        // local.
        PinState pinState = PinState::AlwaysLocal;
        if (_syncOptions._vfs && _syncOptions._vfs->mode() != Vfs::Off) {
            pinState = recordFound
                ? _journal->internalPinStates().rawForPath(folderItem->_file.toUtf8()).value_or(PinState::Unspecified)
                : PinState::OnlineOnly;
        }
        rootJob = new ProcessDirectoryJob(_discovery.data(), pinState, path, folderItem, SyncFileItemPtr(), queryMode,
                                          lastSyncTime, _discovery.data());
    } else {
        rootJob = new ProcessDirectoryJob(_discovery.data(), PinState::AlwaysLocal, lastSyncTime, _discovery.data());
    }

    _discovery->startJob(rootJob);
    connect(rootJob, &ProcessDirectoryJob::etag, this, &SyncEngine::slotRootEtagReceived);
    connect(rootJob, &ProcessDirectoryJob::updatedRootFolderQuota, _account.data(), &Account::rootFolderQuotaChanged);
    connect(rootJob, &ProcessDirectoryJob::rootFileIdReceived, this, &SyncEngine::slotRootFileIdReceived);
    connect(_discovery.data(), &DiscoveryPhase::addErrorToGui, this, &SyncEngine::addErrorToGui);
}

// ---------------------------------------------------------------------------
// Discovered items

void SyncEngine::slotItemDiscovered(const SyncFileItemPtr &item)
{
    // Receivers get the item with the instruction discovery chose. It is a shared object, so the
    // changes made below show up in the copies of the pointer they keep.
    emit itemDiscovered(item);

    // Done before the early returns, because unchanged conflict files must reach
    // conflictRecordMaintenance as well.
    if (Utility::isConflictFile(item->_file)) {
        _conflictFilesSeen.insert(item->_file);
    }

    // Folders with changed metadata are not handled here; they stay in the list and go to the
    // propagator.
    if (item->_instruction == VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA && !item->isDirectory()) {
        updateMetadataOnly(item);
        return;
    }
    if (item->_instruction == VorelEnums::VOREL_INSTRUCTION_NONE) {
        // An unchanged item proves that not everything was removed. handleMassDeletion sees "all
        // files deleted" only if a removal was found and no item like this one.
        _sawKeptItems = true;
        _statusTracker->slotCheckAndRemoveSilentlyExcluded(item->_file);
        if (_account->capabilities().uploadConflictFiles() && Utility::isConflictFile(item->_file)) {
            item->_errorString = tr("Unresolved conflict.");
            item->_instruction = VorelEnums::VOREL_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::Conflict;
        }
        return;
    }

    switch (item->_instruction) {
    case VorelEnums::VOREL_INSTRUCTION_REMOVE:
        // Removals caused by a change of the folder selection are the user's own choice and do not
        // count as a sign of mass deletion.
        if (!item->_isSelectiveSync) {
            _sawRemovals = true;
        }
        break;
    case VorelEnums::VOREL_INSTRUCTION_RENAME:
        _sawKeptItems = true;
        break;
    case VorelEnums::VOREL_INSTRUCTION_SYNC:
    case VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE:
        // The server still has the file.
        if (item->_direction == SyncFileItem::Up) {
            _sawKeptItems = true;
        }
        break;
    default:
        break;
    }

    // Comes before the item is counted, since it may turn the instruction into IGNORE and the
    // progress totals are to be based on the final one.
    checkErrorBlacklisting(*item);
    _hasItemsToPropagate = true;
    // Finds the first place whose item is not smaller, which keeps _runItems sorted after each
    // insertion even though discovery delivers the items in another order.
    const auto position = std::lower_bound(_runItems.begin(), _runItems.end(), item,
                                           [](const SyncFileItemPtr &a, const SyncFileItemPtr &b) { return *a < *b; });
    _runItems.insert(position, item);
    slotNewItem(item);
    if (item->isDirectory()) {
        // An empty etag is taken as a sign that the folder was found locally; otherwise it is
        // shown as a server folder.
        slotFolderDiscovered(item->_etag.isEmpty(), item->_file);
    }
}

void SyncEngine::updateMetadataOnly(const SyncFileItemPtr &item)
{
    // Only metadata the server or the file system still holds is written here, so a run
    // that ends before the slice is committed loses nothing the next discovery does not
    // find again.
    if (!_metadataBatch.isValid() || _metadataBatch.elapsed() >= metadataBatchMs) {
        _journal->commitIfNeededAndStartNewTransaction(QStringLiteral("discovered metadata"));
        _metadataBatch.start();
    }
    if (item->_direction == SyncFileItem::Down) {
        updateServerMetadataOnly(item);
        return;
    }
    // A local change touches just the journal, so the file itself is not written to and no
    // completion is announced.
    if (!_journal->updateLocalMetadata(item->_file, item->_modtime, item->_size, item->_inode,
                                       item->_localChangeTime, lockInfoOf(*item))) {
        qCWarning(lcEngine) << "Could not update local metadata for file" << item->_file;
    }
    _sawKeptItems = true;
}

// Applies metadata that changed on the server to the local file first and to the journal last. A
// step that fails returns early, so the old record stays and the next discovery finds the
// difference again.
void SyncEngine::updateServerMetadataOnly(const SyncFileItemPtr &item)
{
    const QString filePath = _localPath + item->_file;
    // Turns the item into an error and announces it. Callers must return after it, because the
    // code below would announce the item a second time.
    const auto fail = [this, &item](const QString &error) {
        item->_status = SyncFileItem::NormalError;
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_ERROR;
        item->_errorString = error;
        emit itemCompleted(item, ErrorCategory::GenericError);
    };

    SyncJournalFileRecord previous;
    _journal->getFileRecord(item->_file, &previous);
    const bool readOnly = isReadOnlyOnServer(item->_remotePerm);

    bool changed = false;
    // The write permission on disk is changed only if it differs from the recorded one, which
    // leaves a setting made by the user alone when the server did not change it.
    if (previous.isValid()
        && previous._remotePerm.hasPermission(RemotePermissions::PermWrite)
            != item->_remotePerm.hasPermission(RemotePermissions::PermWrite)) {
        changed = FileSystem::setFileReadOnlyWeak(filePath, readOnly);
    }
    if (item->_isPermissionsInvalid) {
        FileSystem::setFileReadOnly(filePath, readOnly);
    }
    if (item->_size != previous._fileSize) {
        changed = true;
    }

    SyncJournalFileRecord record = item->toSyncJournalFileRecordWithInode(filePath);
    // The server may leave out the checksum. The known one is kept then, since a plain overwrite
    // would lose it.
    if (record._checksumHeader.isEmpty()) {
        record._checksumHeader = previous._checksumHeader;
    }
    // Once the record says that children were ignored on the server, a metadata update alone must
    // not clear that.
    record._ignoredChildrenRemote = record._ignoredChildrenRemote || previous._ignoredChildrenRemote;

    Vfs *vfs = _syncOptions._vfs.data();
    if (item->_type == VorelEnums::ItemTypeFile && vfs && vfs->mode() != Vfs::Off) {
        const auto converted = vfs->convertToPlaceholder(filePath, *item, QString(), Vfs::DatabaseMetadata);
        if (!converted) {
            fail(tr("Could not update file: %1").arg(converted.error()));
            return;
        }
        changed = true;
    }

    if (item->_type == VorelEnums::ItemTypeVirtualFile) {
        // A lock leaves the file writable only if it is of this type and belongs to the account's
        // user. With lock types available, a UserLock held by the same user therefore still makes
        // the file read-only.
        const auto writableLockType = _account->capabilities().filesLockTypeAvailable()
            ? SyncFileItemEnums::LockOwnerType::TokenLock
            : SyncFileItemEnums::LockOwnerType::UserLock;
        if (item->_locked == SyncFileItemEnums::LockStatus::LockedItem
            && (item->_lockOwnerType != writableLockType || item->_lockOwnerId != _account->davUser())) {
            qCDebug(lcEngine) << filePath << "file is locked: making it read only";
            FileSystem::setFileReadOnly(filePath, true);
        } else {
            qCDebug(lcEngine) << filePath << "file is not locked: making it" << (readOnly ? "read only" : "read write");
            FileSystem::setFileReadOnlyWeak(filePath, readOnly);
        }
    }

    // A changed placeholder gets its metadata through the VFS. Otherwise the modification time is
    // set directly, and only when it differs from the record.
    if (changed && item->_type == VorelEnums::ItemTypeVirtualFile) {
        const auto updated = vfs ? vfs->updateMetadata(*item, filePath, QString())
                                 : Result<Vfs::ConvertToPlaceholderResult, QString>(Vfs::ConvertToPlaceholderResult::Ok);
        if (!updated) {
            fail(tr("Could not update virtual file metadata: %1").arg(updated.error()));
            return;
        }
    } else if (item->_modtime != previous._modtime && !FileSystem::setModTime(filePath, item->_modtime)) {
        fail(tr("Could not update file metadata: %1").arg(filePath));
        return;
    }

    // Written after the work on disk has succeeded, so that the journal does not claim a state the
    // file has not reached.
    if (!_journal->setFileRecord(record)) {
        item->_status = SyncFileItem::NormalError;
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_ERROR;
        item->_errorString = tr("Could not set file record to local DB: %1").arg(record.path());
        qCWarning(lcEngine) << "Could not set file record to local DB" << record.path();
    }
    emit itemCompleted(item, item->_instruction == VorelEnums::VOREL_INSTRUCTION_ERROR ? ErrorCategory::GenericError
                                                                                     : ErrorCategory::NoError);
    _sawKeptItems = true;
}

void SyncEngine::slotFolderDiscovered(bool local, const QString &folder)
{
    // Folders found within 200 ms of the last signal are skipped, not queued; the display shows a
    // sample of them.
    if (_folderProgressThrottle.isValid() && _folderProgressThrottle.elapsed() < folderProgressThrottleMs) {
        return;
    }
    _folderProgressThrottle.start();
    if (local) {
        _progressInfo->_discoveringLocalFolder = folder;
        _progressInfo->_discoveringRemoteFolder.clear();
    } else {
        _progressInfo->_discoveringRemoteFolder = folder;
        _progressInfo->_discoveringLocalFolder.clear();
    }
    emit transmissionProgress(*_progressInfo);
}

void SyncEngine::slotRootEtagReceived(const QByteArray &etag, const QDateTime &time)
{
    if (!_rootEtag.isEmpty()) {
        return;
    }
    qCDebug(lcEngine) << "Root etag:" << etag;
    _rootEtag = etag;
    emit rootEtag(_rootEtag, time);
}

void SyncEngine::slotRootFileIdReceived(qint64 fileId)
{
    // A separate flag tells whether an ID has arrived, so no ID value has to be reserved for
    // "unknown".
    if (_rootFileIdKnown) {
        return;
    }
    _rootFileId = fileId;
    _rootFileIdKnown = true;
    emit rootFileIdReceived(fileId);
}

// ---------------------------------------------------------------------------
// The end of discovery and the hand-over to the propagator

void SyncEngine::slotDiscoveryFinished()
{
    // The pointer is empty once the run has been aborted; a finish signal that still arrives then
    // is ignored.
    if (!_discovery) {
        return;
    }
    qCInfo(lcEngine).noquote() << "#### Discovery end #################################################### "
                               << _stopWatch.addLapTime(QStringLiteral("Discovery Finished")) << "ms";

    if (!_journal->open()) {
        qCWarning(lcEngine) << "Bailing out, DB failure";
        failRun(tr("Cannot open the sync journal"));
        return;
    }
    // Ends the last slice of discovered metadata and opens the transaction for what follows.
    _journal->commitIfNeededAndStartNewTransaction(QStringLiteral("Post discovery"));

    _progressInfo->_discoveringLocalFolder.clear();
    _progressInfo->_discoveringRemoteFolder.clear();
    _progressInfo->_phase = ProgressInfo::Reconciling;
    emit transmissionProgress(*_progressInfo);

    // Comes before the deletion prompt, so the user is not asked about removals that rest on an
    // incomplete result.
    if (shouldRestartSync()) {
        qCInfo(lcEngine) << "Restarting sync as discovery results might be incomplete.";
        _anotherSyncNeeded = RerunLater;
        // Remembered across finalize so that the next run accepts its result; it is cleared as
        // soon as a discovery passes this point.
        _restartedForIncompleteDiscovery = true;
        finalize(false);
        return;
    }
    _restartedForIncompleteDiscovery = false;

    if (handleMassDeletion()) {
        return;
    }
    if (!_readOnlyRemnants.isEmpty()) {
        handleRemnantReadOnlyFolders();
    }
    finishSync();
}

bool SyncEngine::shouldRestartSync() const
{
    // One repeat is enough: if the removals turn up again they are taken as real, and the engine
    // does not restart without end.
    if (_restartedForIncompleteDiscovery) {
        return false;
    }
    if (_syncOptions._vfs && _syncOptions._vfs->mode() != Vfs::WindowsCfApi) {
        return false;
    }
    // A single removal going up to the server is enough, since it would delete data there on the
    // word of a local listing.
    return std::any_of(_runItems.cbegin(), _runItems.cend(), [](const SyncFileItemPtr &item) {
        return item->_instruction == VorelEnums::VOREL_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Up;
    });
}

// Counts the files about to be removed and returns true if the user was asked. The run then waits,
// with the gate still held, until the answer arrives or the run is aborted.
bool SyncEngine::handleMassDeletion()
{
    const bool promptAllowed = ConfigFile().promptDeleteFiles() && !_syncOptions.isCmd();
    const bool allFilesDeleted = _sawRemovals && !_sawKeptItems;

    qint64 removedFiles = 0;
    int side = 0;
    for (const SyncFileItemPtr &item : std::as_const(_runItems)) {
        if (item->_instruction != VorelEnums::VOREL_INSTRUCTION_REMOVE) {
            continue;
        }
        // Tells which side loses more: three removals going down and two going up give +1, so the
        // prompt speaks of local deletion. A draw counts as down as well.
        side += item->_direction == SyncFileItem::Down ? 1 : -1;
        if (!item->isDirectory()) {
            ++removedFiles;
            continue;
        }
        // A removed folder can stand for many files, so the journal is asked what it holds. If
        // that fails, the count is merely lower and the run goes on.
        const bool listed = _journal->listFilesInPath(item->_file.toUtf8(), [&removedFiles](const SyncJournalFileRecord &record) {
            if (record._type == VorelEnums::ItemTypeFile || record._type == VorelEnums::ItemTypeVirtualFileDehydration) {
                ++removedFiles;
            }
        });
        if (!listed) {
            qCDebug(lcEngine) << "unable to find the number of files within a deleted folder:" << item->_file;
        }
    }

    // The limit itself is still allowed: with a threshold of 100, removing 100 files passes and
    // 101 brings the prompt. Removing everything asks even if it is a single file.
    if (!promptAllowed || !(allFilesDeleted || removedFiles > ConfigFile().deleteFilesThreshold())) {
        return false;
    }
    qCWarning(lcEngine) << "Many files are going to be deleted, asking the user";
    promptUserBeforePropagation(side < 0 ? SyncFileItem::Up : SyncFileItem::Down);
    return true;
}

void SyncEngine::promptUserBeforePropagation(SyncFileItem::Direction direction)
{
    // The answer counts only while this very run still waits for it: after an abort, or
    // in a later run, a late answer is ignored.
    _massDeletionPromptRun = _runId;
    // The guard marks the prompt as open and is deleted with the first answer. Weak pointers to it
    // and to the engine let the callback be called after either has gone.
    auto guard = new QObject;
    const QPointer<QObject> guardPointer(guard);
    const QPointer<SyncEngine> self(this);
    const quint64 runId = _runId;
    const auto callback = [self, guardPointer, runId](bool cancel) {
        if (!self || !guardPointer) {
            return;
        }
        guardPointer->deleteLater();
        // Also catches a second call that comes before the guard is really deleted, because the
        // first one has set the value to 0.
        if (self->_massDeletionPromptRun != runId) {
            qCInfo(lcEngine) << "Ignoring the answer to the deletion prompt of a run that has ended";
            return;
        }
        self->_massDeletionPromptRun = 0;
        self->cancelSyncOrContinue(cancel);
    };
    emit aboutToRemoveAllFiles(direction, callback);
}

// Saying no ends the run as failed with nothing propagated; saying yes takes up the path that
// slotDiscoveryFinished left.
void SyncEngine::cancelSyncOrContinue(bool cancel)
{
    if (cancel) {
        qCInfo(lcEngine) << "User aborted sync";
        finalize(false);
    } else {
        finishSync();
    }
}

void SyncEngine::finishSync()
{
    const QByteArray journalFingerprint = _journal->dataFingerprint();
    // An empty fingerprint in the journal means there is nothing to compare with yet, so a first
    // run does not count as a restore.
    if (!journalFingerprint.isEmpty() && _discovery && _discovery->dataFingerprint() != journalFingerprint) {
        qCInfo(lcEngine) << "data fingerprint changed, assume restore from backup" << journalFingerprint
                         << _discovery->dataFingerprint();
        restoreOldFiles(_runItems);
    }

    if (_discovery && _discovery->anotherSyncNeeded()) {
        if (!_discovery->scheduledSyncFiles().isEmpty()) {
            // Files with a known delay get timers of their own. A quick rerun is asked for only if
            // there are none, and it does not replace a wish that is already set.
            slotScheduleFilesDelayedSync();
        } else if (_anotherSyncNeeded == NoRerun) {
            _anotherSyncNeeded = RerunSoon;
        }
    }
    if (_discovery && !_discovery->unscheduledSyncFiles().isEmpty()) {
        slotUnscheduleFilesDelayedSync();
    }
    // Uploads with errors and removals of local files in the same discovery may belong together,
    // such as the two halves of a move, so another run follows soon.
    if (_discovery && _discovery->hasUploadErrors() && _discovery->hasDownloadRemovals()) {
        _anotherSyncNeeded = RerunSoon;
    }

    qCInfo(lcEngine).noquote() << "#### Reconcile (aboutToPropagate) #################################################### "
                               << _stopWatch.addLapTime(QStringLiteral("Reconcile (aboutToPropagate)")) << "ms";
    // Discovery is over and has used these lists. Emptying them before the signal keeps them from
    // being taken for paths still to be scanned.
    _localDiscoveryPaths.clear();
    _reportedLocalChanges.clear();
    emit aboutToPropagate(_runItems);
    qCInfo(lcEngine).noquote() << "#### Reconcile (aboutToPropagate OK) #################################################### "
                               << _stopWatch.addLapTime(QStringLiteral("Reconcile (aboutToPropagate OK)")) << "ms";

    _progressInfo->_phase = ProgressInfo::Propagating;
    emit transmissionProgress(*_progressInfo);
    _progressInfo->startEstimateUpdates();

    // Makes the results of discovery durable before the propagator begins to change files.
    _journal->commit(QStringLiteral("post treewalk"), true);

    _propagator = QSharedPointer<TandrelPropagator>::create(_account, _localPath, _remotePath, _journal,
                                                            _bulkUploadBlackList);
    _propagator->setSyncOptions(_syncOptions);
    _propagator->setFreeDiskSpaceFunction(_freeDiskSpace);
    _propagator->setDiscoveryStart(_discoveryStart);
    connect(_propagator.data(), &TandrelPropagator::itemCompleted, this, &SyncEngine::slotItemCompleted);
    connect(_propagator.data(), &TandrelPropagator::progress, this, &SyncEngine::slotProgress);
    // Queued, because slotPropagationFinished leads to finalize, which drops the propagator. A
    // direct call could destroy it while its own code is still running.
    connect(_propagator.data(), &TandrelPropagator::finished, this, &SyncEngine::slotPropagationFinished,
            Qt::QueuedConnection);
    connect(_propagator.data(), &TandrelPropagator::seenLockedFile, this, &SyncEngine::seenLockedFile);
    connect(_propagator.data(), &TandrelPropagator::touchedFile, this, &SyncEngine::slotAddTouchedFile);
    connect(_propagator.data(), &TandrelPropagator::insufficientLocalStorage, this,
            &SyncEngine::slotInsufficientLocalStorage);
    connect(_propagator.data(), &TandrelPropagator::insufficientRemoteStorage, this,
            &SyncEngine::slotInsufficientRemoteStorage);
    connect(_propagator.data(), &TandrelPropagator::newItem, this, &SyncEngine::slotNewItem);

    // Limits set while no propagator existed were only stored; this passes them to the new one.
    setNetworkLimits(_uploadLimit, _downloadLimit);

    // The three clean-ups read _runItems to see what is still needed, so they have to run before
    // the list is moved into the propagator.
    deleteStaleDownloadInfos(_runItems);
    deleteStaleUploadInfos(_runItems);
    deleteStaleErrorBlacklistEntries(_runItems);
    _journal->commit(QStringLiteral("post stale entry removal"), true);

    if (_hasItemsToPropagate) {
        emit started();
    }
    _propagator->start(std::move(_runItems));
    // A list that was moved from has no guaranteed content; clearing it gives it a known state.
    _runItems.clear();

    qCInfo(lcEngine).noquote() << "#### Post-Reconcile end #################################################### "
                               << _stopWatch.addLapTime(QStringLiteral("Post-Reconcile Finished")) << "ms";
}

// Groups the waiting files by the minute in which they fall due, so that files with nearby times
// share one run. Files that a timer already covers are left out.
QHash<qint64, SyncEngine::ScheduledSyncBucket> SyncEngine::groupNeededScheduledSyncRuns(qint64 scheduledSyncTimerSecs) const
{
    QHash<qint64, ScheduledSyncBucket> buckets;
    if (!_discovery) {
        return buckets;
    }
    for (auto it = _discovery->scheduledSyncFiles().cbegin(); it != _discovery->scheduledSyncFiles().cend(); ++it) {
        const QString &file = it.key();
        // A delay of 30 days is 2592000 s and is cut to 2147483 s, just under 25 days, which still
        // fits a timer in milliseconds. Negative delays become 0.
        const qint64 delaySeconds = std::clamp<qint64>(it.value(), 0, longestDelayedSyncSeconds);
        const auto covering = _delayedSyncTimerOfFile.value(file);
        // Compares with the full interval of the timer, not with what is left of it. A capped
        // delay matches its own timer here, so it is not scheduled anew by each run.
        if (covering && covering->interval() / 1000 >= delaySeconds) {
            continue;
        }
        // With 60 s per bucket, delays of 70 and 110 s both give index 1. The bucket waits for the
        // longer one, 110 s, so neither file is synced before its time.
        const qint64 index = delaySeconds / scheduledSyncTimerSecs;
        auto bucket = buckets.find(index);
        if (bucket == buckets.end()) {
            buckets.insert(index, { delaySeconds, { file } });
        } else {
            bucket->delaySeconds = std::max(bucket->delaySeconds, delaySeconds);
            bucket->files.append(file);
        }
    }
    return buckets;
}

// Looks for a timer due less than half a bucket from the wanted time. For 100 s and a bucket of 60
// s, one with 80 s left is set back to 100 s, one with 120 s left is used as it is, and one with
// 130 s left is too far away.
QSharedPointer<SyncEngine::ScheduledSyncTimer> SyncEngine::nearbyScheduledSyncTimer(qint64 scheduledSyncTimerSecs,
                                                                                    qint64 scheduledSyncTimerBucketSecs) const
{
    const qint64 wantedMs = scheduledSyncTimerSecs * 1000;
    const qint64 halfBucketMs = scheduledSyncTimerBucketSecs * 500;
    for (const auto &timer : _delayedSyncTimers) {
        if (!timer) {
            continue;
        }
        const qint64 remainingMs = timer->remainingTime();
        const qint64 difference = remainingMs - wantedMs;
        if (difference <= -halfBucketMs || difference >= halfBucketMs) {
            continue;
        }
        if (difference < 0) {
            // It would fire before the new files are due.
            timer->start(std::chrono::milliseconds(wantedMs));
            qCDebug(lcEngine) << "Delayed sync timer with remaining time" << remainingMs / 1000 << "by"
                              << -difference / 1000 << "seconds due to nearby new sync run needed.";
        }
        return timer;
    }
    return {};
}

void SyncEngine::slotScheduleFilesDelayedSync()
{
    if (!_discovery || _discovery->scheduledSyncFiles().isEmpty()) {
        return;
    }
    constexpr qint64 bucketSeconds = 60;
    const auto buckets = groupNeededScheduledSyncRuns(bucketSeconds);
    qCDebug(lcEngine) << "Active scheduled sync run timers:" << _delayedSyncTimers.size();

    for (const ScheduledSyncBucket &bucket : buckets) {
        const QDateTime dueTime = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + bucket.delaySeconds);
        // An existing timer may take on more files; the map from file to timer is updated with it,
        // since unscheduling looks a file up there.
        auto timer = nearbyScheduledSyncTimer(bucket.delaySeconds, bucketSeconds);
        if (timer) {
            for (const QString &file : bucket.files) {
                timer->files.insert(file);
                _delayedSyncTimerOfFile.insert(file, timer);
            }
            qCInfo(lcEngine) << "Using a nearby scheduled sync run at:" << dueTime << "for files:" << bucket.files
                             << "this timer is now resoponsible for files:" << timer->files;
            continue;
        }

        qCInfo(lcEngine) << "Will have a new sync run in" << bucket.delaySeconds << "seconds, at" << dueTime
                         << "for files:" << bucket.files;
        // A timer may be dropped from its own timeout: it goes with the event loop.
        timer = QSharedPointer<ScheduledSyncTimer>(new ScheduledSyncTimer, &QObject::deleteLater);
        timer->setSingleShot(true);
        // The connection belongs to the timer, so a strong pointer in it would keep the timer
        // alive for good. The weak one becomes null if the timer has been dropped.
        connect(timer.data(), &QTimer::timeout, this,
                [this, weakTimer = timer.toWeakRef()] { startDelayedSync(weakTimer.toStrongRef()); });
        for (const QString &file : bucket.files) {
            timer->files.insert(file);
            _delayedSyncTimerOfFile.insert(file, timer);
        }
        timer->start(std::chrono::seconds(bucket.delaySeconds));
        _delayedSyncTimers.append(timer);
    }
}

void SyncEngine::startDelayedSync(const QSharedPointer<ScheduledSyncTimer> &timer)
{
    if (!timer) {
        return;
    }
    qCInfo(lcEngine) << "Rescanning now that delayed sync run is scheduled for:" << timer->files;
    // The files leave the map before the run starts; a spent timer must not count as covering them
    // if this run finds that they need yet another delay.
    for (const QString &file : std::as_const(timer->files)) {
        _delayedSyncTimerOfFile.remove(file);
    }
    startSync();
    // The timer that fired is single shot and no longer active, so the clean-up removes it along
    // with others that are spent.
    slotCleanupScheduledSyncTimers();
}

void SyncEngine::slotUnscheduleFilesDelayedSync()
{
    if (!_discovery || _discovery->unscheduledSyncFiles().isEmpty()) {
        return;
    }
    for (const QString &file : std::as_const(_discovery->unscheduledSyncFiles())) {
        // The file leaves the map too: a stale entry would count as covering it and keep a
        // later delayed run of the file from being scheduled.
        const auto timer = _delayedSyncTimerOfFile.take(file);
        if (!timer) {
            continue;
        }
        // The timer may still serve other files, so it is stopped only by the clean-up below, and
        // only if its set is now empty.
        timer->files.remove(file);
        const QDateTime dueTime =
            QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch() + timer->remainingTime());
        qCInfo(lcEngine) << "Removed" << file << "from sync run timer elapsing at" << dueTime
                         << "this timer is still running for files:" << timer->files;
    }
    slotCleanupScheduledSyncTimers();
}

void SyncEngine::slotCleanupScheduledSyncTimers()
{
    qCDebug(lcEngine) << "Beginning scheduled sync timer cleanup.";
    _delayedSyncTimers.removeIf([](const QSharedPointer<ScheduledSyncTimer> &timer) {
        if (!timer) {
            qCInfo(lcEngine) << "Erasing a null scheduled sync run timer.";
            return true;
        }
        // Stopped before it is dropped: the object lives on until the event loop deletes it and
        // must not fire in that time.
        if (timer->files.isEmpty() || !timer->isActive()) {
            qCInfo(lcEngine) << "Stopping and erasing an expired/empty scheduled sync run timer.";
            timer->stop();
            return true;
        }
        return false;
    });
}

// ---------------------------------------------------------------------------
// During and after propagation

void SyncEngine::slotItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    _progressInfo->setProgressComplete(*item);
    emit transmissionProgress(*_progressInfo);
    emit itemCompleted(item, category);
    // Comes last, after receivers have seen the completed item, as it may emit another signal
    // about the same file.
    detectFileLock(item);
}

void SyncEngine::slotProgress(const SyncFileItem &item, qint64 current)
{
    _progressInfo->setProgressItem(item, current);
    emit transmissionProgress(*_progressInfo);
}

void SyncEngine::slotNewItem(const SyncFileItemPtr &item)
{
    _progressInfo->adjustTotalsForFile(*item);
}

void SyncEngine::slotInsufficientLocalStorage()
{
    slotSummaryError(tr("Disk space is low: Downloads that would reduce free space below %1 were skipped.")
                         .arg(Utility::octetsToString(freeSpaceLimit())));
}

void SyncEngine::slotInsufficientRemoteStorage()
{
    const QString message = tr("There is insufficient space available on the server for some uploads.");
    // The text itself is the key, so many failing uploads give one message per run; finalize
    // empties the set. The category differs from that of slotSummaryError, hence the separate
    // method.
    if (_reportedErrors.contains(message)) {
        return;
    }
    _reportedErrors.insert(message);
    emit syncError(message, ErrorCategory::InsufficientRemoteStorage);
}

void SyncEngine::slotSummaryError(const QString &message)
{
    if (_reportedErrors.contains(message)) {
        return;
    }
    _reportedErrors.insert(message);
    emit syncError(message, ErrorCategory::GenericError);
}

void SyncEngine::slotCleanPollsJobAborted(const QString &error, ErrorCategory category)
{
    // The clean-up of polls held the gate without a discovery or a propagator. finalize copes with
    // both being absent and still frees the gate.
    emit syncError(error, category);
    finalize(false);
}

void SyncEngine::slotPropagationFinished(SyncFileItem::Status status)
{
    // A wish that is already set, such as RerunLater, is not overwritten by the propagator's.
    if (_propagator && _propagator->_anotherSyncNeeded && _anotherSyncNeeded == NoRerun) {
        _anotherSyncNeeded = RerunSoon;
    }
    // After a failed run the old fingerprint stays in the journal. The next run then still sees
    // the difference and protects the local files again.
    if ((status == SyncFileItem::Success || status == SyncFileItem::BlacklistedError) && _discovery) {
        _journal->setDataFingerprint(_discovery->dataFingerprint());
    }

    // The upkeep runs before finalize, which clears _conflictFilesSeen and lets go of the
    // discovery, both of which are needed here.
    conflictRecordMaintenance();
    caseClashConflictRecordMaintenance();
    if (_discovery) {
        if (const auto failed = _discovery->removals().removeLeftByMoves()) {
            qCWarning(lcEngine) << "Failed to delete a file record from the local DB" << *failed;
        }
    }

    _journal->deleteStaleFlagsEntries();
    _journal->commit(QStringLiteral("All Finished."), false);

    _progressInfo->_latestCompletedItem = SyncFileItem();
    _progressInfo->_phase = ProgressInfo::Finished;
    emit transmissionProgress(*_progressInfo);

    // A run whose items were skipped as blacklisted stores its fingerprint above but does not
    // count as a success.
    finalize(status == SyncFileItem::Success);
}

void SyncEngine::finalize(bool success)
{
    // The options hold for one run only; the next one covers the whole folder unless they are set
    // again.
    _singleItemDiscoveryOptions = {};
    // No prompt is waiting any more, so an answer that comes after this point is ignored.
    _massDeletionPromptRun = 0;

    qCInfo(lcEngine).noquote() << "Sync run took " + QString::number(_stopWatch.addLapTime(QStringLiteral("Sync Finished"))) + "ms";
    _stopWatch.stop();

    if (_metadataBatch.isValid()) {
        // A run that ends in discovery keeps what it found, as if written one by one.
        _journal->commit(QStringLiteral("discovered metadata"), false);
        _metadataBatch.invalidate();
    }
    if (_discovery) {
        _discovery->abort();
        // finalize may have been called from a signal of the discovery itself, so the object is
        // deleted later by the event loop, and the pointer is cleared now.
        _discovery.data()->deleteLater();
        _discovery = nullptr;
    }

    // Both flags drop before finished is emitted, so that a receiver already finds the gate open.
    s_anySyncRunning = false;
    _running = false;
    emit finished(success);

    _propagator.reset();
    _conflictFilesSeen.clear();
    _reportedErrors.clear();
    _localDiscoveryPaths.clear();
    _reportedLocalChanges.clear();
    // The next run scans the whole file system unless setLocalDiscoveryOptions is called before
    // it.
    _localDiscoveryStyle = LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
    // Changes made by the run may be reported with some delay, so the list of touched files lives
    // on for 30 s. startSync stops this timer.
    _clearTouchedFilesTimer.start();
    _acceptedInvalidFileNames.clear();
}

void SyncEngine::abort()
{
    // Checked first, because the discovery object still exists during propagation. The run ends
    // later, when the propagator reports that it has finished.
    if (_propagator) {
        qCInfo(lcEngine) << "Aborting sync in propagator...";
        _propagator->abort();
        return;
    }
    if (_discovery) {
        // Also covers the wait for the deletion prompt, as the discovery is still there. The
        // pointer is cleared before finalize, which then skips its own part for it.
        _discovery->abort();
        _discovery.data()->deleteLater();
        _discovery = nullptr;
        qCInfo(lcEngine) << "Aborting sync in discovery...";
        finalize(false);
    }
}

void SyncEngine::setNetworkLimits(int upload, int download)
{
    // The values are stored in any case, since finishSync applies them again to the propagator of
    // a later run.
    _uploadLimit = upload;
    _downloadLimit = download;
    if (!_propagator) {
        return;
    }
    _propagator->_uploadLimit = upload;
    _propagator->_downloadLimit = download;
    if (upload != 0 || download != 0) {
        qCInfo(lcEngine) << "Network Limits (down/up) " << download << upload;
    }
}

// ---------------------------------------------------------------------------
// Upkeep

bool SyncEngine::checkErrorBlacklisting(SyncFileItem &item)
{
    if (!_journal) {
        qCCritical(lcEngine) << "Journal is undefined!";
        return false;
    }

    // Decides whether an item that failed before is left alone this time. It returns true and
    // turns the item into an ignored one only if the waiting time has not passed and the file is
    // still the one that failed.
    const SyncJournalErrorBlacklistRecord entry = _journal->errorBlacklistEntry(item._file);
    item._hasBlacklistEntry = false;
    if (!entry.isValid()) {
        return false;
    }
    // Stays set even if the item is tried again, which keeps the entry from being deleted as stale
    // before the outcome is known.
    item._hasBlacklistEntry = true;

    const qint64 now = Utility::qDateTimeToTime_t(QDateTime::currentDateTimeUtc());
    // With a last try at 1000 and a duration of 60, the item waits at 1030 and is tried again from
    // 1060 on.
    if (now >= entry._lastTryTime + entry._ignoreDuration) {
        qCInfo(lcEngine) << "blacklist entry for " << item._file << " has expired!";
        return false;
    }

    switch (item._direction) {
    case SyncFileItem::Up:
        // A time of 0 means unknown. Without two times to compare, the file may have changed, so
        // it is tried again.
        if (item._modtime == 0 || entry._lastTryModtime == 0) {
            return false;
        }
        if (item._modtime != entry._lastTryModtime) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but has changed mtime!";
            return false;
        }
        // A rename to another target is a new attempt, so an old failure does not hold it back.
        if (item._renameTarget != entry._renameTarget) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but rename target changed from" << entry._renameTarget;
            return false;
        }
        break;
    case SyncFileItem::Down:
        // For downloads the etag plays the part of the modification time: if it is missing or
        // differs, the content on the server may be new and the download is tried.
        if (item._etag.isEmpty() || entry._lastTryEtag.isEmpty()) {
            qCInfo(lcEngine) << item._file << "one ETag is empty, no blacklisting";
            return false;
        }
        if (item._etag != entry._lastTryEtag) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but has changed etag!";
            return false;
        }
        break;
    case SyncFileItem::None:
        break;
    }

    // Above 0 here, because the expired case has returned already; this makes the conversion to an
    // unsigned type below valid.
    const qint64 waitSeconds = entry._lastTryTime + entry._ignoreDuration - now;
    qCInfo(lcEngine) << "Item is on blacklist: " << entry._file << "retries:" << entry._retryCount << "for another"
                     << waitSeconds << "s";

    item._instruction = VorelEnums::VOREL_INSTRUCTION_IGNORE;
    item._status = SyncFileItem::BlacklistedError;
    item._errorString = tr("%1 (skipped due to earlier error, trying again in %2)")
                            .arg(entry._errorString,
                                 Utility::durationToDescriptiveString1(static_cast<quint64>(waitSeconds) * 1000));

    // Skipping the item would hide the cause, so the storage message is given again, once per run.
    if (entry._errorCategory == SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage) {
        slotInsufficientRemoteStorage();
    }
    return true;
}

void SyncEngine::restoreOldFiles(SyncFileItemVector &syncItems)
{
    // The server was restored from a backup: its files may be older than the local
    // ones, which must not be lost.
    for (const SyncFileItemPtr &item : std::as_const(syncItems)) {
        // Items going up are no danger to local files, and changes of the folder selection were
        // wanted by the user, so both stay as they are.
        if (item->_direction != SyncFileItem::Down || item->_isSelectiveSync) {
            continue;
        }
        switch (item->_instruction) {
        case VorelEnums::VOREL_INSTRUCTION_SYNC:
            qCWarning(lcEngine) << "restoreOldFiles: RESTORING" << item->_file;
            // An ordinary download would replace the local file; as a conflict, the local version
            // is kept next to the one from the server.
            item->_instruction = VorelEnums::VOREL_INSTRUCTION_CONFLICT;
            break;
        case VorelEnums::VOREL_INSTRUCTION_REMOVE:
            // A file that the backup does not know is uploaded again instead of being deleted
            // locally. Placeholders are left out, as they have no content to upload.
            if (item->_type != VorelEnums::ItemTypeVirtualFile && item->_type != VorelEnums::ItemTypeVirtualFileDownload) {
                qCWarning(lcEngine) << "restoreOldFiles: RESTORING" << item->_file;
                item->_instruction = VorelEnums::VOREL_INSTRUCTION_NEW;
                item->_direction = SyncFileItem::Up;
            }
            break;
        default:
            break;
        }
    }
}

QString SyncEngine::fullLocalPath(const QString &relativePath) const
{
    return QDir::fromNativeSeparators(FileSystem::joinPath(_localPath, relativePath));
}

void SyncEngine::deleteStaleDownloadInfos(const SyncFileItemVector &syncItems)
{
    // Partial downloads without a matching item in this run will not be resumed, so the journal
    // forgets them and their temporary files are removed.
    const auto staleInfos = _journal->getAndDeleteStaleDownloadInfos(fileTransferPaths(syncItems, SyncFileItem::Down));
    for (const SyncJournalDb::DownloadInfo &info : staleInfos) {
        FileSystem::removeInside(_localPath, fullLocalPath(info._tmpfile));
        // A folder moved locally since then took the file along.
        const QString moved = _discovery ? _discovery->adjustRenamedPath(info._tmpfile, SyncFileItem::Up) : info._tmpfile;
        // If "A" was renamed to "B", the temporary file "A/.x" now lies at "B/.x", so that place
        // is cleaned too.
        if (moved != info._tmpfile) {
            FileSystem::removeInside(_localPath, fullLocalPath(moved));
        }
    }
}

void SyncEngine::deleteStaleUploadInfos(const SyncFileItemVector &syncItems)
{
    const auto staleTransferIds = _journal->deleteStaleUploadInfos(fileTransferPaths(syncItems, SyncFileItem::Up));
    // The records are gone from the journal in either case; only servers with this kind of
    // chunking have upload folders to remove.
    if (!_account->capabilities().chunkingNg()) {
        return;
    }
    // The server's upload folders of abandoned chunked uploads; nobody waits for them.
    for (const uint transferId : staleTransferIds) {
        // No transfer folder belongs to the ID 0, and a request for it would address a path that
        // was not created for an upload.
        if (transferId == 0) {
            continue;
        }
        // For the user "u" and the transfer 42 the path ends in "uploads/u/42".
        const QUrl url = Utility::concatUrlPath(_account->url(),
                                                QStringLiteral("remote.php/dav/uploads/") + _account->davUser()
                                                    + QLatin1Char('/') + QString::number(transferId),
                                                QUrlQuery());
        auto job = new DeleteJob(_account, url, {}, this);
        job->start();
    }
}

void SyncEngine::deleteStaleErrorBlacklistEntries(const SyncFileItemVector &syncItems)
{
    QSet<QString> blacklistedPaths;
    for (const SyncFileItemPtr &item : syncItems) {
        // Entries for paths that this run did not meet are deleted. The flag was set by
        // checkErrorBlacklisting, also for items that are now being retried.
        if (item->_hasBlacklistEntry) {
            blacklistedPaths.insert(item->_file);
        }
    }
    if (!_journal->deleteStaleErrorBlacklistEntries(blacklistedPaths)) {
        qCWarning(lcEngine) << "Could not delete StaleErrorBlacklistEntries from DB";
    }
}

void SyncEngine::conflictRecordMaintenance()
{
    // Brings the conflict records in line with the disk in two steps: records without a file are
    // deleted, then conflict files seen in discovery get a record if they have none.
    const QByteArrayList recordedPaths = _journal->conflictRecordPaths();
    for (const QByteArray &path : recordedPaths) {
        if (!FileSystem::fileExists(fullLocalPath(QString::fromUtf8(path)))) {
            _journal->deleteConflictRecord(path);
        }
    }

    for (const QString &path : std::as_const(_conflictFilesSeen)) {
        ASSERT(Utility::isConflictFile(path));
        const QByteArray utf8Path = path.toUtf8();
        if (recordedPaths.contains(utf8Path)) {
            continue;
        }
        ConflictRecord record;
        record._path = utf8Path;
        // Such a file has no record to tell where it came from, so the base path is worked out
        // from its name.
        record._basePath = Utility::conflictFileBaseNameFromPattern(utf8Path);
        SyncJournalFileRecord baseRecord;
        // The ID is filled in only if the base file is in the journal; a record without it is
        // stored all the same.
        if (_journal->getFileRecord(record._basePath, &baseRecord) && baseRecord.isValid()) {
            record._baseFileId = baseRecord._fileId;
        }
        _journal->setConflictRecord(record);
    }
}

// Only removes records whose file has gone. Unlike for ordinary conflicts, no record is created
// from a file name here.
void SyncEngine::caseClashConflictRecordMaintenance()
{
    const QByteArrayList recordedPaths = _journal->caseClashConflictRecordPaths();
    for (const QByteArray &path : recordedPaths) {
        const QString filePath = QString::fromUtf8(path);
        if (!FileSystem::fileExists(fullLocalPath(filePath))) {
            _journal->deleteCaseClashConflictByPathRecord(filePath);
        }
    }
}

// Makes the coming discovery list the folders that hold name clashes again, even if they look
// unchanged. The set keeps a folder with several clashes from being scheduled more than once.
void SyncEngine::processCaseClashConflictsBeforeDiscovery()
{
    QSet<QByteArray> parentPaths;
    const QByteArrayList recordedPaths = _journal->caseClashConflictRecordPaths();
    for (const QByteArray &path : recordedPaths) {
        QByteArrayList parts = path.split('/');
        // "a/b/c.txt" gives "a/b"; a file directly in the root has no parent part and adds
        // nothing.
        if (parts.size() > 1) {
            parts.removeLast();
            parentPaths.insert(parts.join('/'));
        }
    }
    for (const QByteArray &parentPath : std::as_const(parentPaths)) {
        _journal->schedulePathForRemoteDiscovery(parentPath);
    }
}

void SyncEngine::remnantReadOnlyFolderDiscovered(const SyncFileItemPtr &item)
{
    // Collected only; nothing is moved while discovery is still walking the folders.
    _readOnlyRemnants.append(item);
}

void SyncEngine::handleRemnantReadOnlyFolders()
{
    QStringList paths;
    for (const SyncFileItemPtr &item : std::as_const(_readOnlyRemnants)) {
        paths.append(item->_file);
    }
    qCInfo(lcEngine) << "will delete invalid read-only folders:" << paths.join(QStringLiteral(", "));

    // The judgement may rest on a wrong listing: what goes is kept in the trash, where
    // the user can get it back, never deleted for good.
    for (const SyncFileItemPtr &item : std::as_const(_readOnlyRemnants)) {
        const QString fullPath = _localPath + item->_file;
        const QString parentPath = QFileInfo(fullPath).absolutePath();
        // Changing the rights of the parent and moving the folder are the engine's own changes.
        // They are noted first, so that wasFileTouched can tell them from changes by the user.
        slotAddTouchedFile(parentPath);
        // Taking an entry out of a folder needs write access to that folder. The object lives
        // until the end of this pass of the loop.
        const FileSystem::FilePermissionsRestore writableParent(parentPath,
                                                               FileSystem::FolderPermissions::ReadWrite);
        slotAddTouchedFile(fullPath);
        QString error;
        if (FileSystem::moveToTrash(fullPath, &error)) {
            // Announced on the permanent-delete log, as the deletion jobs do.
            qCInfo(lcPermanentLog) << "delete" << fullPath;
            qCInfo(lcEngine) << "moved to the trash:" << fullPath;
        } else {
            qCWarning(lcEngine) << "could not move" << fullPath << "to the trash, it is kept:" << error;
        }
    }
}

// ---------------------------------------------------------------------------
// Touched files, local discovery scope and office lock files

void SyncEngine::slotAddTouchedFile(const QString &path)
{
    QElapsedTimer now;
    now.start();
    // Paths are stored in clean form: "/a//b" becomes "/a/b". wasFileTouched compares exactly, so
    // it has to be asked with a clean path.
    const QString cleanPath = QDir::cleanPath(path);

    // The map is ordered by time: the expired entries are at its front.
    auto it = _touchedFiles.begin();
    // Trimming at each insertion keeps the map small during a long run, in which the clearing
    // timer is stopped.
    while (it != _touchedFiles.end() && now.msecsSinceReference() - it.key().msecsSinceReference() > touchedFileWindowMs) {
        it = _touchedFiles.erase(it);
    }
    _touchedFiles.insert(now, cleanPath);
}

bool SyncEngine::wasFileTouched(const QString &path) const
{
    // Newest first: the latest write of the path decides.
    auto it = _touchedFiles.cend();
    while (it != _touchedFiles.cbegin()) {
        --it;
        if (it.value() == path) {
            // An age of exactly 3000 ms still counts. The search ends at the newest entry of the
            // path, since older ones could not give a better answer.
            return it.key().elapsed() <= touchedFileWindowMs;
        }
    }
    return false;
}

void SyncEngine::slotClearTouchedFiles()
{
    _touchedFiles.clear();
}

void SyncEngine::setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle style, std::set<QString> paths)
{
    _localDiscoveryStyle = style;
    _localDiscoveryPaths = std::move(paths);
    // Copied before the list is shortened below: a path that is dropped there was still reported
    // as changed. The other styles leave this set empty.
    _reportedLocalChanges = style == LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem
        ? _localDiscoveryPaths
        : std::set<QString>();

    if (lcEngine().isDebugEnabled() && !_localDiscoveryPaths.empty()) {
        QDebug debug = qDebug().nospace();
        debug << "paths to discover locally";
        for (const QString &path : _localDiscoveryPaths) {
            debug << " " << path;
        }
    }

    // A path below another listed one adds nothing.
    const QString *lastKept = nullptr;
    // The set is sorted, so a parent comes before what lies below it and comparing with the last
    // kept path is enough. Erasing from a std::set leaves other elements in place, so the pointer
    // stays valid.
    for (auto it = _localDiscoveryPaths.begin(); it != _localDiscoveryPaths.end();) {
        if (lastKept && liesBelow(*it, *lastKept)) {
            it = _localDiscoveryPaths.erase(it);
        } else {
            lastKept = &*it;
            ++it;
        }
    }
}

bool SyncEngine::shouldDiscoverLocally(const QString &path) const
{
    if (_localDiscoveryStyle == LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly) {
        return true;
    }

    // The first listed path that is not smaller than the asked one; if a listed path begins with
    // the asked one, it is found from here on.
    auto it = _localDiscoveryPaths.lower_bound(path);
    if (it != _localDiscoveryPaths.end() && it->startsWith(path)) {
        // The path is listed, or it is a parent of listed paths.
        if (*it == path || path.isEmpty()) {
            return true;
        }
        // "A-b" sorts before "A/x", so for the path "A" the first match may be a mere neighbour.
        // The loop goes on until a real child is found or the common beginning ends.
        for (; it != _localDiscoveryPaths.end() && it->startsWith(path); ++it) {
            if (it->size() > path.size() && it->at(path.size()) == QLatin1Char('/')) {
                return true;
            }
        }
        qCDebug(lcEngine) << path << "no local discovery needed";
        // There is no need to look back at the path before: if that one covered the asked path, it
        // would also cover this match, and setLocalDiscoveryOptions would have removed it.
        return false;
    }

    // The path may lie below the listed path just before it.
    if (it != _localDiscoveryPaths.begin()) {
        --it;
        if (path.startsWith(*it)) {
            // Uses the same loose rule as liesBelow, as "/" is the character just before "0". So
            // "A-b", dropped from the list because of "A", is still found through "A".
            if (it->endsWith(QLatin1Char('/'))
                || (it->size() < path.size() && path.at(it->size()) <= QLatin1Char('/'))) {
                return true;
            }
            qCDebug(lcEngine) << path << "no local discovery needed";
            return false;
        }
    }
    qCDebug(lcEngine) << path << "no local discovery needed";
    return false;
}

void SyncEngine::detectFileLock(const SyncFileItemPtr &item)
{
    // Looks at files that were uploaded for the first time and with success. An editor may have
    // had such a file open before the server knew it, when there was nothing to lock yet.
    const bool isNewUpload = !item->isDirectory() && item->_instruction == VorelEnums::VOREL_INSTRUCTION_NEW
        && item->_direction == SyncFileItem::Up && item->_status == SyncFileItem::Success;
    if (!isNewUpload || item->_locked == SyncFileItemEnums::LockStatus::LockedItem
        || !_account->capabilities().filesLockAvailable() || !FileSystem::isMatchingOfficeFileExtension(item->_file)) {
        return;
    }

    // A lock needs a file known to the journal; without a valid record the signal is not sent.
    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(item->_file, &record) || !record.isValid()) {
        qCWarning(lcEngine) << "Newly-created office file just uploaded but not in sync journal. Not going to lock it."
                            << item->_file;
        return;
    }

    const QStringList lockFiles = FileSystem::lockFilesOf(fullLocalPath(item->_file));
    for (const QString &lockFile : lockFiles) {
        qCInfo(lcEngine) << "Newly-created office file lock detected. Let FolderWatcher take it from here..."
                         << item->_file;
        emit lockFileDetected(lockFile);
    }
}

// ---------------------------------------------------------------------------
// Switching a folder to and from virtual files

void SyncEngine::switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    // Turns the files known to the journal into placeholders. A file that fails is logged and
    // passed over, so the rest is still converted.
    qCInfo(lcEngine) << "Convert to virtual files inside" << localPath;
    const bool walked = journal.getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
        const QString path = record.path();
        // Exclude lists are read from disk by the engine itself, so they stay ordinary files.
        if (FileSystem::isExcludeFile(QFileInfo(path).fileName())) {
            return;
        }
        const QString fullPath = localPath + path;
        const auto result = vfs.convertToPlaceholder(fullPath, SyncFileItem(), fullPath, Vfs::AllMetadata);
        if (!result) {
            qCWarning(lcEngine) << "Could not convert file to placeholder" << result.error();
        }
    });
    if (!walked) {
        qCWarning(lcEngine) << "Failed to get files below path" << localPath;
    }
}

// Removes the traces of virtual files so that the folder can go on without them: first the journal
// records, then the placeholders on disk, and at the end the server is to be listed anew.
void SyncEngine::wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngine) << "Wiping virtual files inside" << localPath;
    // The records are gathered first: the journal is not changed under its own listing.
    QStringList virtualPaths;
    const bool walked = journal.getFilesBelowPath(QByteArray(), [&virtualPaths](const SyncJournalFileRecord &record) {
        // Ordinary files are not in the list; their records and their content stay.
        if (record._type == VorelEnums::ItemTypeVirtualFile || record._type == VorelEnums::ItemTypeVirtualFileDownload
            || record._type == VorelEnums::ItemTypeVirtualDirectory) {
            virtualPaths.append(record.path());
        }
    });
    for (const QString &path : std::as_const(virtualPaths)) {
        qCDebug(lcEngine) << "Removing db record for" << path;
        // A failure here is logged and the placeholder is still removed, so one bad record does
        // not stop the rest.
        if (!journal.deleteFileRecord(path)) {
            qCWarning(lcEngine) << "Could not update delete file record" << path;
        }
        const QString fullPath = localPath + path;
        // The record may be out of date, so the file on disk is asked as well: one that has its
        // content by now is kept.
        if (QFile::exists(fullPath) && vfs.isDehydratedPlaceholder(fullPath)) {
            qCDebug(lcEngine) << "Removing local dehydrated placeholder" << path;
            if (!QFile::remove(fullPath)) {
                qCWarning(lcEngine) << "Could not remove the dehydrated placeholder" << fullPath;
            }
        }
    }
    if (!walked) {
        qCWarning(lcEngine) << "Failed to get files below path" << localPath;
    }
    // Without their records the files look new to the journal. A full listing makes the next run
    // find them on the server, even where a folder has not changed.
    journal.forceRemoteDiscoveryNextSync();
}

} // namespace TDC
