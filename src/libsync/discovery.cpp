#include "discovery.h"

#include "asserts.h"
#include "checksums.h"
#include "clientsideencryption.h"
#include "filesystem.h"
#include "platform/filemove.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "utility_win.h"
#include "vfs.h"
#include "vorel_exclude.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

namespace TDC {

Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)

namespace {
    using VorelEnums::ItemType;

    bool isDirectoryType(ItemType type)
    {
        return type == VorelEnums::ItemTypeDirectory || type == VorelEnums::ItemTypeVirtualDirectory;
    }

    bool isVirtualType(ItemType type)
    {
        return type == VorelEnums::ItemTypeVirtualFile || type == VorelEnums::ItemTypeVirtualFileDownload;
    }

    // A name a server listing may hand to the analyses: one path component that stays
    // inside its folder. Names in clear from encrypted metadata are not checked by anyone
    // before they reach this point.
    bool isSafeEntryName(const QString &name)
    {
        return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
            && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
    }

    constexpr qint64 retryDelaySeconds = 60;
} // namespace

// ---------------------------------------------------------------------------------------
// Construction and the directory's own life

ProcessDirectoryJob::ProcessDirectoryJob(DiscoveryPhase *data, PinState basePinState, qint64 lastSyncTimestamp,
                                         QObject *parent)
    : QObject(parent)
    , _lastSyncTime(lastSyncTimestamp)
    , _phase(data)
{
    qCDebug(lcDiscovery) << data;
    initPinState(basePinState);
}

ProcessDirectoryJob::ProcessDirectoryJob(const PathTuple &path, const SyncFileItemPtr &dirItem, QueryMode queryLocal,
                                         QueryMode queryServer, qint64 lastSyncTimestamp, ProcessDirectoryJob *parent)
    : QObject(parent)
    , _dirItem(dirItem)
    , _dirParentItem(parent->_dirItem)
    , _lastSyncTime(lastSyncTimestamp)
    , _serverQueryMode(queryServer)
    , _localQueryMode(queryLocal)
    , _phase(parent->_phase)
    , _currentPath(path)
{
    qCDebug(lcDiscovery) << "PREPARING" << _currentPath._serverPath << _serverQueryMode << _currentPath._localPath
                         << _localQueryMode;
    initPinState(parent->_pinState);
}

ProcessDirectoryJob::ProcessDirectoryJob(DiscoveryPhase *data, PinState basePinState, const PathTuple &path,
                                         const SyncFileItemPtr &dirItem, const SyncFileItemPtr &parentDirItem,
                                         QueryMode queryLocal, qint64 lastSyncTimestamp, QObject *parent)
    : QObject(parent)
    , _dirItem(dirItem)
    , _dirParentItem(parentDirItem)
    , _lastSyncTime(lastSyncTimestamp)
    , _localQueryMode(queryLocal)
    , _phase(data)
    , _currentPath(path)
{
    initPinState(basePinState);
}

void ProcessDirectoryJob::initPinState(PinState basePinState)
{
    _pinState = basePinState;
    if (_localQueryMode == ParentDontExist || !_phase->_syncOptions._vfs) {
        return;
    }
    if (FileSystem::fileExists(_phase->_localRoot + _currentPath._localPath)) {
        if (const auto state = _phase->_syncOptions._vfs->pinState(_currentPath._localPath)) {
            _pinState = *state;
        }
    }
}

void ProcessDirectoryJob::start()
{
    qCInfo(lcDiscovery) << "STARTING" << _currentPath._serverPath << _serverQueryMode << _currentPath._localPath
                        << _localQueryMode;

    _phase->_noCaseClashRecords = _phase->_journal->caseClashConflictRecordPaths().isEmpty();

    if (_serverQueryMode == NormalQuery) {
        _serverListingJob = startAsyncServerQuery();
    } else {
        _serverQueryDone = true;
    }

    // Only directories the engine marks as touched are read from disk when it trusts the journal.
    if (_localQueryMode == NormalQuery && _phase->_shouldDiscoverLocally
        && !_phase->_shouldDiscoverLocally(_currentPath._localPath)
        && (_currentPath._localPath == _currentPath._journalPath
            || !_phase->_shouldDiscoverLocally(_currentPath._journalPath))
        && !_phase->isSelectiveSyncBlacklisted(_currentPath._journalPath)) {
        qCDebug(lcDiscovery) << "adjusted discovery policy" << _currentPath._localPath << _currentPath._journalPath
                             << _localQueryMode << "->" << ParentNotChanged;
        _localQueryMode = ParentNotChanged;
    }

    if (_localQueryMode == NormalQuery) {
        startAsyncLocalQuery();
    } else {
        _localQueryDone = true;
    }

    if (_localQueryDone && _serverQueryDone) {
        process();
    }
}

DiscoverySingleDirectoryJob *ProcessDirectoryJob::startAsyncServerQuery()
{
    const auto encryptionStatus = _dirItem ? _dirItem->_e2eEncryptionStatus
                                           : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    if (_dirItem && _dirItem->isEncrypted() && _dirItem->_encryptedFileName.isEmpty()) {
        _phase->_topLevelEncryptedFolders.insert(_phase->_remoteRoot + _dirItem->_file);
    }
    auto *serverJob = new DiscoverySingleDirectoryJob(_phase->_account, _currentPath._serverPath, _phase->_remoteRoot,
                                                      _phase->_topLevelEncryptedFolders, encryptionStatus, this);
    if (!_dirItem) {
        serverJob->markAsRootListing();
    }
    connect(serverJob, &DiscoverySingleDirectoryJob::etag, this, &ProcessDirectoryJob::etag);
    connect(serverJob, &DiscoverySingleDirectoryJob::firstDirectoryFileId, this,
            &ProcessDirectoryJob::rootFileIdReceived);
    connect(serverJob, &DiscoverySingleDirectoryJob::setfolderQuota, this, &ProcessDirectoryJob::setFolderQuota);
    connect(serverJob, &DiscoverySingleDirectoryJob::firstDirectoryPermissions, this,
            [this](const RemotePermissions &permissions) { _folderPermissions = permissions; });
    _phase->_activeListingJobs++;
    _pendingListings++;
    connect(serverJob, &DiscoverySingleDirectoryJob::finished, this,
            [this, serverJob](const HttpResult<QVector<RemoteInfo>> &result) {
                if (_dirItem && _dirItem->isEncrypted()) {
                    _dirItem->_isFileDropDetected = serverJob->isFileDropDetected();
                    _dirItem->_e2eEncryptionStatus = serverJob->currentEncryptionStatus();
                    _dirItem->_e2eEncryptionStatusRemote = serverJob->currentEncryptionStatus();
                    _dirItem->_e2eEncryptionServerCapability = serverJob->requiredEncryptionStatus();
                    SyncJournalFileRecord record;
                    const bool alreadyDownloaded
                        = _phase->_journal->getFileRecord(_dirItem->_file, &record) && record.isValid();
                    _dirItem->_isEncryptedMetadataNeedUpdate
                        = alreadyDownloaded && serverJob->encryptedMetadataNeedUpdate();
                    // Or-ed in: an earlier directory may already have asked for another run.
                    _phase->_anotherSyncNeeded
                        = _phase->_anotherSyncNeeded || (!alreadyDownloaded && serverJob->encryptedMetadataNeedUpdate());
                    qCDebug(lcDiscovery) << "encryption status" << _dirItem->_e2eEncryptionStatus << "required"
                                         << _dirItem->_e2eEncryptionServerCapability;
                }
                if (result && !serverJob->dataFingerprint().isEmpty() && _phase->_dataFingerprint.isEmpty()) {
                    _phase->_dataFingerprint = serverJob->dataFingerprint();
                }
                serverListingFinished(result);
            });
    serverJob->start();
    return serverJob;
}

void ProcessDirectoryJob::serverListingFinished(const HttpResult<QVector<RemoteInfo>> &result)
{
    _phase->_activeListingJobs--;
    if (_pendingListings < 0) {
        return; // skipped already because of the local listing
    }
    _pendingListings--;
    if (!result) {
        const HttpError &error = result.error();
        qCWarning(lcDiscovery) << "Server error in directory" << _currentPath._serverPath << error.code;
        if (_dirItem && error.code >= 403) {
            // The directory is skipped with its subtree; the run goes on.
            _dirItem->_instruction = VorelEnums::VOREL_INSTRUCTION_IGNORE;
            _dirItem->_errorString = error.message;
            _pendingListings = -1;
            emit finished();
            return;
        }
        qCWarning(lcDiscovery) << "Error:" << error.message;
        emit _phase->fatalError(error.message, ErrorCategory::NetworkError);
        return;
    }
    _serverEntries = *result;
    _serverQueryDone = true;
    if (_localQueryDone) {
        process();
    }
}

void ProcessDirectoryJob::startAsyncLocalQuery()
{
    auto *localJob = new DiscoverySingleLocalDirectoryJob(_phase->_account, _phase->_localRoot,
                                                          _currentPath._localPath, _phase->_syncOptions._vfs.data(),
                                                          _phase->_filesystemPermissionsReliable);
    _phase->_activeListingJobs++;
    _pendingListings++;

    // The phase outlives this job: the listing count goes down even when this job was
    // skipped and deleted before its local listing came back.
    DiscoveryPhase *phase = _phase;
    QPointer<ProcessDirectoryJob> self = this;
    const auto listingDone = [phase, self]() -> bool {
        phase->_activeListingJobs--;
        if (!self || self->_pendingListings < 0) {
            return false;
        }
        self->_pendingListings--;
        return true;
    };

    connect(localJob, &DiscoverySingleLocalDirectoryJob::itemDiscovered, phase, &DiscoveryPhase::itemDiscovered);
    connect(localJob, &DiscoverySingleLocalDirectoryJob::childIgnored, this, [this](bool b) { _childIgnored = b; });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedFatalError, phase,
            [phase, self, listingDone](const QString &message) {
                if (!listingDone()) {
                    return;
                }
                if (self->_serverListingJob) {
                    self->_serverListingJob->abort();
                }
                emit phase->fatalError(message, ErrorCategory::NetworkError);
            });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError, phase,
            [self, listingDone](const QString &message) {
                if (listingDone()) {
                    self->skipOrFail(message, ErrorCategory::GenericError);
                }
            });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finished, phase,
            [self, listingDone](const QVector<LocalInfo> &entries) {
                if (listingDone()) {
                    self->localListingFinished(entries);
                }
            });
    QThreadPool::globalInstance()->start(localJob);
}

void ProcessDirectoryJob::skipOrFail(const QString &message, ErrorCategory rootCategory)
{
    if (!_dirItem) {
        emit _phase->fatalError(message, rootCategory);
        return;
    }
    _dirItem->_instruction = VorelEnums::VOREL_INSTRUCTION_IGNORE;
    _dirItem->_errorString = message;
    _pendingListings = -1;
    // A server listing still running would hold a listing slot until it ends.
    if (_serverListingJob) {
        _serverListingJob->abort();
    }
    emit finished();
}

void ProcessDirectoryJob::localListingFinished(const QVector<LocalInfo> &entries)
{
    _localEntries = entries;
    _localQueryDone = true;
    if (_serverQueryDone) {
        process();
    }
}

void ProcessDirectoryJob::reportJournalError()
{
    emit _phase->fatalError(tr("Error while reading the database"), ErrorCategory::GenericError);
}

void ProcessDirectoryJob::setFolderQuota(const FolderQuota &folderQuota)
{
    qCDebug(lcDiscovery) << "Setting quota for folder" << _phase->_localRoot + _currentPath._localPath
                         << "bytes used:" << folderQuota.bytesUsed << "bytes available:" << folderQuota.bytesAvailable;
    _folderQuota = folderQuota;
    if (_currentPath._journalPath.isEmpty()) {
        emit updatedRootFolderQuota(folderQuota.bytesUsed, folderQuota.bytesAvailable);
    }
}

// ---------------------------------------------------------------------------------------
// The merge

bool ProcessDirectoryJob::readJournalEntries(std::map<QString, Entries> &entries)
{
    const QString &dirPath = _currentPath._journalPath;
    const auto vfsMode = _phase->_syncOptions._vfs ? _phase->_syncOptions._vfs->mode() : Vfs::Off;
    const qsizetype prefixLength = dirPath.isEmpty() ? 0 : dirPath.size() + 1;
    return _phase->_journal->listFilesInPath(dirPath.toUtf8(), [&](const SyncJournalFileRecord &record) {
        QString name = record.path().mid(prefixLength);
        if (isVirtualType(record._type) && vfsMode == Vfs::WithSuffix) {
            chopVirtualFileSuffix(name);
        }
        SyncJournalFileRecord &stored = entries[name].dbEntry;
        stored = record;
        if (vfsMode == Vfs::WithSuffix) {
            auto pin = _phase->_journal->internalPinStates().rawForPath(record._path);
            const PinState state = !pin || *pin == PinState::Inherited ? _pinState : *pin;
            if (stored._type == VorelEnums::ItemTypeVirtualFile && state == PinState::AlwaysLocal) {
                stored._type = VorelEnums::ItemTypeVirtualFileDownload;
            } else if (stored._type == VorelEnums::ItemTypeFile && state == PinState::OnlineOnly) {
                stored._type = VorelEnums::ItemTypeVirtualFileDehydration;
            }
        } else if (vfsMode == Vfs::WindowsCfApi && stored._type == VorelEnums::ItemTypeVirtualDirectory) {
            // Always listed on the server again.
            stored._etag = QByteArrayLiteral("_invalid_");
        }
    });
}

void ProcessDirectoryJob::pairSuffixedPlaceholders(std::map<QString, Entries> &entries)
{
    for (const LocalInfo &local : std::as_const(_localEntries)) {
        if (!local.isVirtualFile) {
            continue;
        }
        const QString suffixedName = local.name;
        QString name = suffixedName;
        chopVirtualFileSuffix(name);
        auto suffixed = entries.find(suffixedName);
        if (name == suffixedName || suffixed == entries.end()) {
            continue;
        }
        const bool hasOtherData = suffixed->second.serverEntry.isValid() || suffixed->second.dbEntry.isValid();
        Entries &plain = entries[name];
        if (!plain.localEntry.isValid()) {
            std::swap(plain.localEntry, suffixed->second.localEntry);
            if (!hasOtherData) {
                entries.erase(suffixedName);
            }
        } else if (!hasOtherData) {
            suffixed->second.nameOverride = name;
        }
    }
}

void ProcessDirectoryJob::process()
{
    ASSERT(_localQueryDone && _serverQueryDone);

    // Ordered by UTF-16 code units: names that differ in case are different keys.
    std::map<QString, Entries> entries;
    for (RemoteInfo &serverEntry : _serverEntries) {
        if (!isSafeEntryName(serverEntry.name)) {
            auto item = SyncFileItemPtr::create();
            item->_file = item->_originalFile = PathTuple::joinPath(_currentPath._targetPath, serverEntry.name);
            item->_instruction = VorelEnums::VOREL_INSTRUCTION_ERROR;
            item->_status = SyncFileItem::NormalError;
            item->_errorString
                = tr("The server lists an entry named \"%1\", which is not a valid file name.").arg(serverEntry.name);
            _childIgnored = true;
            emit _phase->itemDiscovered(item);
            continue;
        }
        const QString name = serverEntry.name;
        entries[name].serverEntry = std::move(serverEntry);
    }
    _serverEntries.clear();

    if (!readJournalEntries(entries)) {
        reportJournalError();
        return;
    }

    for (const LocalInfo &localEntry : std::as_const(_localEntries)) {
        entries[localEntry.name].localEntry = localEntry;
    }
    if (_phase->_syncOptions._vfs && _phase->_syncOptions._vfs->mode() == Vfs::WithSuffix) {
        pairSuffixedPlaceholders(entries);
    }
    _localEntries.clear();

    for (auto &[name, entry] : entries) {
        processEntry(name, entry, entries);
    }

    // A single-item run is restricted in the first directory it processes only.
    _phase->_listExclusiveFiles.clear();
    _phase->scheduleMoreJobs();
}

void ProcessDirectoryJob::processEntry(const QString &name, Entries &entry, const std::map<QString, Entries> &allEntries)
{
    PathTuple path = _currentPath.childPath(entry.nameOverride.isEmpty() ? name : entry.nameOverride);

    if (!_phase->_listExclusiveFiles.isEmpty() && !_phase->_listExclusiveFiles.contains(path._serverPath)) {
        qCInfo(lcDiscovery) << "Skipping a file:" << path._serverPath << "as it is not listed in the _listExclusiveFiles";
        return;
    }

    const bool suffixMode = _phase->_syncOptions._vfs && _phase->_syncOptions._vfs->mode() == Vfs::WithSuffix;
    if (suffixMode) {
        if (entry.dbEntry.isValid()) {
            path._journalPath = entry.dbEntry.path();
        } else if (entry.localEntry.isVirtualFile) {
            path._journalPath = PathTuple::joinPath(_currentPath._journalPath, entry.localEntry.name);
        }
        if (entry.localEntry.isValid()) {
            path._localPath = PathTuple::joinPath(_currentPath._localPath, entry.localEntry.name);
        } else if (isVirtualType(entry.dbEntry._type)) {
            addVirtualFileSuffix(path._localPath);
        }
    }

    if (!entry.serverEntry.e2eMangledName.isEmpty()) {
        const qsizetype rootLength = _phase->_remoteRoot.size() - (_phase->_remoteRoot.startsWith(QLatin1Char('/')) ? 1 : 0);
        path._serverPath = entry.serverEntry.e2eMangledName.mid(rootLength);
    }

    const bool isHidden = entry.localEntry.isHidden || (!name.isEmpty() && name.startsWith(QLatin1Char('.')));
    ClientSideEncryption *e2e = _phase->_account ? _phase->_account->e2e() : nullptr;
    const bool undecryptable = entry.serverEntry.isValid() && entry.serverEntry.isE2eEncrypted && e2e && !e2e->canDecrypt();
    if (undecryptable) {
        blacklistUndecryptableFolder(path._serverPath + QLatin1Char('/'));
    }
    const bool isBlacklisted = _serverQueryMode == InBlackList || _phase->isSelectiveSyncBlacklisted(path._journalPath)
        || undecryptable;

    if (handleExcluded(path._targetPath, entry, allEntries, isHidden, isBlacklisted)) {
        return;
    }
    if (isBlacklisted) {
        processBlacklisted(path, entry.localEntry, entry.dbEntry);
        return;
    }
    entry.serverEntry.etag = Utility::normalizeEtag(entry.serverEntry.etag);
    processFile(std::move(path), entry.localEntry, entry.serverEntry, entry.dbEntry);
}

// ---------------------------------------------------------------------------------------
// Child jobs

int ProcessDirectoryJob::processSubJobs(int budget)
{
    if (_queuedSubJobs.isEmpty() && _runningSubJobs.isEmpty() && _pendingListings == 0) {
        completeIfDone();
        return 0;
    }

    int started = 0;
    for (ProcessDirectoryJob *running : std::as_const(_runningSubJobs)) {
        started += running->processSubJobs(budget - started);
        if (started >= budget) {
            return started;
        }
    }
    while (started < budget && !_queuedSubJobs.isEmpty()) {
        ProcessDirectoryJob *job = _queuedSubJobs.dequeue();
        _runningSubJobs.append(job);
        job->start();
        started++;
    }
    return started;
}

void ProcessDirectoryJob::completeIfDone()
{
    _pendingListings = -1;
    if (_dirItem) {
        if (_childModified && _dirItem->_instruction == VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE
            && !_dirItem->isDirectory()) {
            // A directory replaced by a file while its contents changed.
            _dirItem->_instruction = VorelEnums::VOREL_INSTRUCTION_CONFLICT;
            if (_dirItem->_direction == SyncFileItem::Up) {
                _dirItem->_type = VorelEnums::ItemTypeDirectory;
                _dirItem->_direction = SyncFileItem::Down;
            }
        }
        if (_childIgnored && _dirItem->_instruction == VorelEnums::VOREL_INSTRUCTION_REMOVE) {
            // A directory that still holds ignored entries is not removed.
            qCInfo(lcDiscovery) << "Child ignored for a folder to remove" << _dirItem->_file << "direction"
                                << _dirItem->_direction;
            _dirItem->_instruction = VorelEnums::VOREL_INSTRUCTION_NONE;
        }
    }
    emit finished();
}

void ProcessDirectoryJob::subJobFinished()
{
    auto *job = qobject_cast<ProcessDirectoryJob *>(sender());
    ENFORCE(job);

    _childIgnored |= job->_childIgnored;
    _childModified |= job->_childModified;

    if (job->_dirItem) {
        emit _phase->itemDiscovered(job->_dirItem);
    }

    const auto removed = _runningSubJobs.removeAll(job);
    ASSERT(removed == 1, "a finished child job must be running exactly once");
    job->deleteLater();
    _phase->scheduleMoreJobs();
}

// ---------------------------------------------------------------------------------------
// Entry classification

bool ProcessDirectoryJob::hasVirtualFileSuffix(const QString &str) const
{
    const auto &vfs = _phase->_syncOptions._vfs;
    return vfs && vfs->mode() == Vfs::WithSuffix && str.endsWith(vfs->fileSuffix());
}

void ProcessDirectoryJob::addVirtualFileSuffix(QString &str) const
{
    if (const auto &vfs = _phase->_syncOptions._vfs) {
        str.append(vfs->fileSuffix());
    }
}

void ProcessDirectoryJob::chopVirtualFileSuffix(QString &str) const
{
    const auto &vfs = _phase->_syncOptions._vfs;
    if (!vfs || vfs->mode() != Vfs::WithSuffix) {
        return;
    }
    if (str.endsWith(vfs->fileSuffix())) {
        str.chop(vfs->fileSuffix().size());
    } else {
        qCDebug(lcDiscovery) << "has no suffix" << str;
    }
}

QString ProcessDirectoryJob::processingText(const PathTuple &path, const LocalInfo &localEntry,
                                            const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry) const
{
    const auto sideWord = [](bool valid, QueryMode mode) {
        return valid ? QStringLiteral("true") : mode == ParentNotChanged ? QStringLiteral("db") : QStringLiteral("false");
    };
    const bool serverLocked = serverEntry.locked == SyncFileItemEnums::LockStatus::LockedItem;
    QString text;
    QDebug(&text).nospace() << "Processing " << path._journalPath << " | (db/local/remote)"
                            << " | valid: " << dbEntry.isValid() << "/" << sideWord(localEntry.isValid(), _localQueryMode)
                            << "/" << sideWord(serverEntry.isValid(), _serverQueryMode) << " | mtime: " << dbEntry._modtime
                            << "/" << localEntry.modtime << "/" << serverEntry.modtime << " | size: " << dbEntry._fileSize
                            << "/" << localEntry.size << "/" << serverEntry.size << " | etag: " << dbEntry._etag << "//"
                            << serverEntry.etag << " | checksum: " << dbEntry._checksumHeader << "//"
                            << serverEntry.checksumHeader << " | perm: " << dbEntry._remotePerm.toString() << "//"
                            << serverEntry.remotePerm.toString() << " | fileid: " << dbEntry._fileId << "//"
                            << serverEntry.fileId << " | inode: " << dbEntry._inode << "/" << localEntry.inode << "/"
                            << " | type: " << dbEntry._type << "/" << localEntry.type << "/"
                            << (serverEntry.isDirectory ? VorelEnums::ItemTypeDirectory : VorelEnums::ItemTypeFile)
                            << " | e2ee: " << dbEntry.isE2eEncrypted() << "/" << serverEntry.isE2eEncrypted
                            << " | e2eeMangledName: " << dbEntry.e2eMangledName() << "/" << serverEntry.e2eMangledName
                            << " | file lock: " << (dbEntry._lockstate._locked ? "locked" : "not locked") << "//"
                            << (serverEntry.isValid() ? (serverLocked ? "locked" : "not locked") : "")
                            << " | file lock type: "
                            << (dbEntry._lockstate._locked ? QString::number(dbEntry._lockstate._lockOwnerType) : QString())
                            << "//"
                            << (serverEntry.isValid() ? QString::number(static_cast<int>(serverEntry.lockOwnerType))
                                                      : QString())
                            << " | live photo: " << dbEntry._isLivePhoto << "//" << serverEntry.isLivePhoto
                            << " | metadata missing: /" << localEntry.isMetadataMissing << "/";
    return text;
}

void ProcessDirectoryJob::processFile(PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
                                      const SyncJournalFileRecord &dbEntry)
{
    const QString text = processingText(path, localEntry, serverEntry, dbEntry);
    qCInfo(lcDiscovery).noquote() << text;

    if (_phase->wasRenamed(path._journalPath)) {
        qCDebug(lcDiscovery) << "Ignoring renamed" << path._journalPath;
        return;
    }

    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_file = path._targetPath;
    item->_originalFile = path._journalPath;
    item->_previousSize = dbEntry._fileSize;
    item->_previousModtime = dbEntry._modtime;
    item->_discoveryResult = text;

    if (dbEntry._modtime == localEntry.modtime && dbEntry._type == VorelEnums::ItemTypeVirtualFile
        && localEntry.type == VorelEnums::ItemTypeFile) {
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_file;
        item->_type = VorelEnums::ItemTypeFile;
    }
    if (item->_type == VorelEnums::ItemTypeVirtualFileDownload) {
        item->_type = VorelEnums::ItemTypeVirtualFile;
    }
    if (item->_type == VorelEnums::ItemTypeVirtualFileDehydration) {
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_file;
        item->_type = VorelEnums::ItemTypeFile;
    }

    const bool suffixMode = _phase->_syncOptions._vfs && _phase->_syncOptions._vfs->mode() == Vfs::WithSuffix;
    if (suffixMode
        && (hasVirtualFileSuffix(serverEntry.name)
            || (localEntry.isVirtualFile && !isVirtualType(dbEntry._type) && hasVirtualFileSuffix(dbEntry.path())))) {
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_IGNORE;
        item->_errorString = tr("File has extension reserved for virtual files.");
        _childIgnored = true;
        emit _phase->itemDiscovered(item);
        return;
    }

    if (serverEntry.isValid()) {
        processFileAnalyzeRemoteInfo(item, path, localEntry, serverEntry, dbEntry);
        return;
    }

    // A download request can exist while the server side is unchanged.
    if (_serverQueryMode == ParentNotChanged && dbEntry.isValid()
        && (dbEntry._type == VorelEnums::ItemTypeVirtualFileDownload
            || localEntry.type == VorelEnums::ItemTypeVirtualFileDownload)
        && (localEntry.isValid() || _localQueryMode == ParentNotChanged)) {
        item->_direction = SyncFileItem::Down;
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_SYNC;
        item->_type = VorelEnums::ItemTypeVirtualFileDownload;
    }

    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
}

void ProcessDirectoryJob::emitNotYetAnalysed(const SyncFileItemPtr &item, const QString &which)
{
    item->_instruction = VorelEnums::VOREL_INSTRUCTION_ERROR;
    item->_status = SyncFileItem::NormalError;
    item->_errorString = tr("The %1 analysis of this entry is not available yet; the entry is left as it is.").arg(which);
    emit _phase->itemDiscovered(item);
}

void ProcessDirectoryJob::processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, PathTuple, const LocalInfo &,
                                                       const RemoteInfo &, const SyncJournalFileRecord &)
{
    emitNotYetAnalysed(item, tr("server-side"));
}

void ProcessDirectoryJob::processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple, const LocalInfo &,
                                                      const RemoteInfo &, const SyncJournalFileRecord &, QueryMode)
{
    emitNotYetAnalysed(item, tr("local-side"));
}

void ProcessDirectoryJob::processBlacklisted(const PathTuple &path, const LocalInfo &localEntry,
                                             const SyncJournalFileRecord &dbEntry)
{
    if (!localEntry.isValid()) {
        return;
    }

    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_file = path._targetPath;
    item->_originalFile = path._journalPath;
    item->_inode = localEntry.inode;
    item->_isSelectiveSync = true;
    if (dbEntry.isValid()
        && ((dbEntry._modtime == localEntry.modtime && dbEntry._fileSize == localEntry.size)
            || (localEntry.isDirectory && isDirectoryType(dbEntry._type)))) {
        // The local copy is what the journal knows: it goes.
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
    } else {
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_IGNORE;
        item->_status = SyncFileItem::FileIgnored;
        item->_errorString = tr("Ignored because of the \"choose what to sync\" blacklist");
        qCInfo(lcDiscovery) << "Ignored because of the \"choose what to sync\" blacklist" << item->_file
                            << "direction" << item->_direction;
        _childIgnored = true;
    }

    qCInfo(lcDiscovery) << "Discovered (blacklisted) " << item->_file << item->_instruction << item->_direction
                        << item->isDirectory();

    if (item->isDirectory() && item->_instruction != VorelEnums::VOREL_INSTRUCTION_IGNORE) {
        auto *job = new ProcessDirectoryJob(path, item, NormalQuery, InBlackList, _lastSyncTime, this);
        connect(job, &ProcessDirectoryJob::finished, this, &ProcessDirectoryJob::subJobFinished);
        _queuedSubJobs.enqueue(job);
    } else {
        emit _phase->itemDiscovered(item);
    }
}

void ProcessDirectoryJob::blacklistUndecryptableFolder(const QString &path)
{
    const QString folder = Utility::trailingSlashPath(path);
    for (const auto type : { SyncJournalDb::BlackList, SyncJournalDb::E2EeFoldersToUnblacklist }) {
        bool ok = false;
        QStringList list = _phase->_journal->getSelectiveSyncList(type, &ok);
        if (!ok) {
            // Writing back only the new path would drop every other entry.
            qCWarning(lcDiscovery) << "Could not read selective sync list" << type << "to add" << folder;
            continue;
        }
        QSet<QString> entries(list.cbegin(), list.cend());
        entries.insert(folder);
        list = QStringList(entries.cbegin(), entries.cend());
        std::sort(list.begin(), list.end());
        _phase->_journal->setSelectiveSyncList(type, list);
    }
}

// ---------------------------------------------------------------------------------------
// Exclusion handling

namespace {
    bool isSpaceReason(VOREL_EXCLUDE_TYPE reason)
    {
        return reason == VOREL_EXCLUDE_TRAILING_BLANK || reason == VOREL_EXCLUDE_LEADING_BLANK
            || reason == VOREL_EXCLUDE_LEADING_TRAILING_BLANK;
    }

    // The first element of candidates that occurs in name; empty when none does.
    QString firstContained(const QStringList &candidates, const QString &name)
    {
        const auto it = std::find_if(candidates.cbegin(), candidates.cend(),
                                     [&name](const QString &candidate) { return name.contains(candidate); });
        return it == candidates.cend() ? QString() : *it;
    }
} // namespace

bool ProcessDirectoryJob::handleExcluded(const QString &path, const Entries &entries,
                                         const std::map<QString, Entries> &allEntries, bool isHidden,
                                         bool isBlacklisted)
{
    const LocalInfo &local = entries.localEntry;
    const bool isDirectory = local.isDirectory || entries.serverEntry.isDirectory;
    const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const QString &localName = local.name;
    const bool alreadySynced = entries.serverEntry.isValid() || entries.dbEntry.isValid();

    auto excluded = _phase->_excludedFiles->traversalPatternMatch(
        path, isDirectory ? VorelEnums::ItemTypeDirectory : VorelEnums::ItemTypeFile);

    // An entry that could not be examined is never taken for a deletion.
    if (excluded == VOREL_NOT_EXCLUDED && local.isValid() && local.type == VorelEnums::ItemTypeSkip) {
        excluded = VOREL_EXCLUDE_STAT_ERROR;
    }
    if (excluded == VOREL_NOT_EXCLUDED && fileName.endsWith(QLatin1Char(' '))) {
        excluded = VOREL_EXCLUDE_TRAILING_BLANK;
    }
    if (isSpaceReason(excluded)
        && (!_phase->_enforceWindowsFileNameCompatibility
            || _phase->_allowedNamesWithSpaces.contains(_phase->_localRoot + path))) {
        excluded = VOREL_NOT_EXCLUDED;
    }
    bool invalidPattern = false;
    if (excluded == VOREL_NOT_EXCLUDED && !alreadySynced && !_phase->_invalidFileNameRegex.pattern().isEmpty()
        && _phase->_invalidFileNameRegex.match(path).hasMatch()) {
        excluded = VOREL_EXCLUDE_BAD_NAME;
        invalidPattern = true;
    }
    if (excluded == VOREL_NOT_EXCLUDED && !entries.dbEntry.isValid() && _phase->_ignoreHiddenFiles && isHidden) {
        excluded = VOREL_EXCLUDE_HIDDEN_ITEM;
    }

    const QStringList nameParts = localName.split(QLatin1Char('.'));
    const QString baseName = nameParts.first();
    const QString extension = nameParts.size() >= 2 ? nameParts.last() : QString();
    const bool forbiddenName = _phase->_forbiddenFilenames.contains(localName);
    const bool forbiddenBaseName = _phase->_forbiddenFilenameBasenames.contains(baseName);
    const bool forbiddenExtension = _phase->_forbiddenFilenameExtensions.contains(extension);
    const QString forbiddenChar = firstContained(_phase->_forbiddenFilenameCharacters, localName);
    if (excluded == VOREL_NOT_EXCLUDED && !localName.isEmpty() && !alreadySynced
        && (_phase->_serverBlacklistedFiles.contains(localName) || forbiddenName || forbiddenBaseName
            || forbiddenExtension || !forbiddenChar.isEmpty())) {
        excluded = VOREL_EXCLUDE_SERVER_FORBIDDEN;
    }

    if (excluded == VOREL_NOT_EXCLUDED && !local.isSymLink) {
        return false;
    }
    if (excluded == VOREL_EXCLUDE_SILENT || excluded == VOREL_EXCLUDE_PATTERN_DELETABLE) {
        emit _phase->silentlyExcluded(path);
        return true;
    }

    auto item = SyncFileItemPtr::create();
    item->_file = item->_originalFile = path;
    item->_instruction = VorelEnums::VOREL_INSTRUCTION_IGNORE;

    if (excluded == VOREL_EXCLUDE_CASE_CLASH_COPY && canRemoveCaseClashConflictedCopy(path, allEntries)) {
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
        emit _phase->itemDiscovered(item);
        return true;
    }

    if (local.isSymLink) {
        item->_errorString = tr("Symbolic links are not supported in syncing.");
    } else {
        switch (excluded) {
        case VOREL_NOT_EXCLUDED:
        case VOREL_EXCLUDE_SILENT:
        case VOREL_EXCLUDE_PATTERN_DELETABLE:
            break;
        case VOREL_EXCLUDE_PATTERN:
            item->_errorString = tr("File is listed on the ignore list.");
            break;
        case VOREL_EXCLUDE_BAD_NAME:
            item->_errorString = invalidNameText(item->_file, isDirectory, invalidPattern);
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case VOREL_EXCLUDE_TRAILING_BLANK:
        case VOREL_EXCLUDE_LEADING_BLANK:
        case VOREL_EXCLUDE_LEADING_TRAILING_BLANK:
            item->_errorString = excluded == VOREL_EXCLUDE_TRAILING_BLANK ? tr("Filename contains trailing spaces.")
                : excluded == VOREL_EXCLUDE_LEADING_BLANK                 ? tr("Filename contains leading spaces.")
                                                                          : tr("Filename contains leading and trailing spaces.");
            item->_status = SyncFileItem::FileNameInvalid;
            if (local.isValid() && !maybeRenameForWindowsCompatibility(_phase->_localRoot + item->_file, excluded)) {
                item->_errorString += QStringLiteral(" %1").arg(tr("Cannot be renamed or uploaded."));
            }
            break;
        case VOREL_EXCLUDE_NAME_TOO_LONG:
            item->_errorString = tr("Filename is too long.");
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case VOREL_EXCLUDE_HIDDEN_ITEM:
            item->_errorString = tr("File/Folder is ignored because it's hidden.");
            break;
        case VOREL_EXCLUDE_STAT_ERROR:
            item->_errorString = tr("Stat failed.");
            break;
        case VOREL_EXCLUDE_CONFLICT_COPY:
            item->_errorString = tr("Conflict: Server version downloaded, local copy renamed and not uploaded.");
            item->_status = SyncFileItem::Conflict;
            break;
        case VOREL_EXCLUDE_CASE_CLASH_COPY:
            item->_errorString = tr("Case Clash Conflict: Server file downloaded and renamed to avoid clash.");
            item->_status = SyncFileItem::FileNameClash;
            break;
        case VOREL_EXCLUDE_UNENCODABLE:
            item->_errorString = tr("The filename cannot be encoded on your file system.");
            break;
        case VOREL_EXCLUDE_SERVER_FORBIDDEN: {
            QString reason;
            if (forbiddenName) {
                reason = tr("Reason: the entire filename is forbidden.");
            }
            if (forbiddenBaseName) {
                reason = tr("Reason: the filename has a forbidden base name (filename start).");
            }
            if (forbiddenExtension) {
                reason = tr("Reason: the file has a forbidden extension (.%1).").arg(extension);
            }
            if (!forbiddenChar.isEmpty()) {
                reason = tr("Reason: the filename contains a forbidden character (%1).").arg(forbiddenChar);
            }
            const QString text = tr("The filename is blacklisted on the server.");
            item->_errorString = reason.isEmpty() ? text : QStringLiteral("%1 %2").arg(text, reason);
            item->_status = SyncFileItem::FileNameInvalidOnServer;
            break;
        }
        }
    }

    if (_dirItem) {
        _dirItem->_isAnyInvalidCharChild |= item->_status == SyncFileItem::FileNameInvalid;
        _dirItem->_isAnyCaseClashChild |= item->_status == SyncFileItem::FileNameClash;
    }

    _childIgnored = true;
    if (isBlacklisted) {
        emit _phase->silentlyExcluded(path);
    } else {
        emit _phase->itemDiscovered(item);
    }
    return true;
}

QString ProcessDirectoryJob::invalidNameText(const QString &file, bool isDirectory, bool invalidPattern)
{
    if (file.endsWith(QLatin1Char('.'))) {
        return tr("File names ending with a period are not supported on this file system.");
    }
    static const QList<QChar> invalidChars = { QLatin1Char('\\'), QLatin1Char(':'), QLatin1Char('?'),
                                               QLatin1Char('*'),  QLatin1Char('"'), QLatin1Char('<'),
                                               QLatin1Char('>'),  QLatin1Char('|') };
    for (const QChar c : invalidChars) {
        if (file.contains(c)) {
            return isDirectory
                ? tr("Folder names containing the character \"%1\" are not supported on this file system.",
                     "%1: the invalid character")
                      .arg(c)
                : tr("File names containing the character \"%1\" are not supported on this file system.",
                     "%1: the invalid character")
                      .arg(c);
        }
    }
    if (invalidPattern) {
        return isDirectory ? tr("Folder name contains at least one invalid character")
                           : tr("File name contains at least one invalid character");
    }
    return isDirectory ? tr("Folder name is a reserved name on this file system.")
                       : tr("File name is a reserved name on this file system.");
}

bool ProcessDirectoryJob::maybeRenameForWindowsCompatibility(const QString &absoluteFileName,
                                                             VOREL_EXCLUDE_TYPE excludeReason)
{
    if (!_phase->_enforceWindowsFileNameCompatibility || _phase->_allowedNamesWithSpaces.contains(absoluteFileName)) {
        return true;
    }
    if (!isSpaceReason(excludeReason)) {
        return true;
    }
    const QFileInfo info(absoluteFileName);
    QString newName = info.fileName();
    while (!newName.isEmpty() && newName.back().isSpace()) {
        newName.chop(1);
    }
    const QString target = info.path() + QLatin1Char('/') + newName;
    qCDebug(lcDiscovery) << "renaming" << info.fileName() << "to" << newName << "target" << target;
    if (target == absoluteFileName) {
        return true;
    }
    // Never over an existing file of the new name.
    const auto moved = Platform::moveFileNoReplace(absoluteFileName, target);
    if (!moved) {
        qCWarning(lcDiscovery) << "could not rename" << absoluteFileName << "to" << target << "errno" << moved.error();
    }
    return bool(moved);
}

bool ProcessDirectoryJob::canRemoveCaseClashConflictedCopy(const QString &path,
                                                           const std::map<QString, Entries> &allEntries)
{
    const ConflictRecord conflictRecord = _phase->_journal->caseConflictRecordByPath(path);
    if (!conflictRecord.isValid()) {
        qCInfo(lcDiscovery) << "no case clash record for" << path << ", keeping the conflicted copy";
        return false;
    }
    const QString clashName = QFileInfo(_phase->_localRoot + QLatin1Char('/')
                                        + QString::fromUtf8(conflictRecord._basePath)).fileName();
    const auto original = allEntries.find(clashName);
    if (original == allEntries.end() || !original->second.serverEntry.isValid()) {
        // The copy may hold the user's only version of the content.
        qCInfo(lcDiscovery) << "original entry:" << clashName << "is no longer on the server, keeping conflicted copy:"
                            << path;
        return false;
    }

    int clashes = 0;
    for (const auto &[name, entries] : allEntries) {
        if (entries.serverEntry.isValid() && name.compare(clashName, Qt::CaseInsensitive) == 0 && ++clashes >= 2) {
            return false; // the clash still exists on the server
        }
    }

    const QString copyName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const auto copy = allEntries.find(copyName);
    const RemoteInfo &server = original->second.serverEntry;
    if (copy == allEntries.end() || !copy->second.localEntry.isValid()
        || !sameContent(_phase->_localRoot + path, copy->second.localEntry, server)) {
        qCInfo(lcDiscovery) << "conflicted copy" << path << "differs from" << clashName << "on the server, keeping it";
        return false;
    }

    qCDebug(lcDiscovery) << "original entry:" << clashName
                         << "is present on the server, but there is no case-clas conflict anymore, remove conflicted copy:"
                         << path;
    _phase->_anotherSyncNeeded = true;
    return true;
}

bool ProcessDirectoryJob::sameContent(const QString &absolutePath, const LocalInfo &local, const RemoteInfo &server)
{
    QByteArray type;
    QByteArray checksum;
    if (!server.checksumHeader.isEmpty() && parseChecksumHeader(server.checksumHeader, &type, &checksum)) {
        const QByteArray localChecksum = ComputeChecksum::computeNowOnFile(absolutePath, type);
        return !localChecksum.isEmpty() && localChecksum.compare(checksum, Qt::CaseInsensitive) == 0;
    }
    return local.size == server.size && local.modtime == server.modtime;
}

// ---------------------------------------------------------------------------------------
// Conflicts and permissions

void ProcessDirectoryJob::processFileConflict(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
                                              const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    item->_previousSize = localEntry.size;
    item->_previousModtime = localEntry.modtime;

    if (serverEntry.isDirectory && localEntry.isDirectory) {
        // Folders of one path are the same folder.
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA;
        return;
    }
    if (isVirtualType(dbEntry._type) || localEntry.isVirtualFile) {
        item->_type = VorelEnums::ItemTypeVirtualFileDownload;
    }

    if (serverEntry.checksumHeader.isEmpty()) {
        const bool isConflict = serverEntry.size != localEntry.size || serverEntry.modtime != localEntry.modtime
            || (dbEntry.isValid() && dbEntry._modtime != localEntry.modtime);
        if (isConflict) {
            item->_instruction = VorelEnums::VOREL_INSTRUCTION_CONFLICT;
            item->_direction = SyncFileItem::None;
        } else {
            item->_instruction = VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
        }
        return;
    }

    const SyncJournalDb::UploadInfo upload = _phase->_journal->getUploadInfo(path._journalPath);
    if (upload._valid && upload._contentChecksum == serverEntry.checksumHeader) {
        // A resumed upload that reached the server before the journal learnt of it.
        const bool unchanged = upload._modtime == localEntry.modtime && upload._size == localEntry.size;
        item->_instruction = unchanged ? VorelEnums::VOREL_INSTRUCTION_NONE : VorelEnums::VOREL_INSTRUCTION_SYNC;
        item->_direction = SyncFileItem::Up;

        SyncJournalFileRecord record;
        if (_phase->_journal->getFileRecord(path._journalPath, &record)) {
            record._path = path._journalPath.toUtf8();
            record._etag = serverEntry.etag;
            record._fileId = serverEntry.fileId;
            record._modtime = serverEntry.modtime;
            record._fileSize = serverEntry.size;
            record._remotePerm = serverEntry.remotePerm;
            record._checksumHeader = serverEntry.checksumHeader;
            record._type = item->_type;
            record._isShared = serverEntry.remotePerm.hasPermission(RemotePermissions::PermShared) || serverEntry.sharedByMe;
            record._sharedByMe = serverEntry.sharedByMe;
            record._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
            const auto written = _phase->_journal->setFileRecord(record);
            if (!written) {
                qCWarning(lcDiscovery) << "Error when setting the file record to the database" << record._path
                                       << written.error();
            }
        }
        return;
    }

    item->_instruction = VorelEnums::VOREL_INSTRUCTION_CONFLICT;
    item->_direction = SyncFileItem::None;
}

bool ProcessDirectoryJob::checkPermissions(const SyncFileItemPtr &item)
{
    if (item->_direction != SyncFileItem::Up) {
        return true;
    }

    const auto restore = [&item](const QString &text) {
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Down;
        item->_isRestoration = true;
        item->_errorString = text;
        qCWarning(lcDiscovery) << "checkForPermission: RESTORING" << item->_file << item->_errorString;
    };

    switch (item->_instruction) {
    case VorelEnums::VOREL_INSTRUCTION_REMOVE: {
        const QString withSlash = item->_file + QLatin1Char('/');
        auto it = _phase->_blockedRemovals.upperBound(withSlash);
        if (it != _phase->_blockedRemovals.begin() && withSlash.startsWith((--it).key())) {
            restore(tr("Moved to invalid target, restoring"));
            return true;
        }
        const auto &perms = item->_remotePerm;
        if (perms.isNull() || (perms.hasPermission(RemotePermissions::PermDelete) && !isAnyParentBeingRestored(item->_file))) {
            return true;
        }
        restore(tr("Not allowed to remove, restoring"));
        return true;
    }
    case VorelEnums::VOREL_INSTRUCTION_NEW:
    case VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE: {
        const RemotePermissions parentPerms = !_folderPermissions.isNull() ? _folderPermissions
            : _dirItem                                                     ? _dirItem->_remotePerm
                                                                           : _folderPermissions;
        if (parentPerms.isNull()) {
            return true;
        }
        const bool isDir = item->isDirectory();
        if (parentPerms.hasPermission(isDir ? RemotePermissions::PermAddFolder : RemotePermissions::PermAddFile)) {
            return true;
        }
        const QString text = isDir ? tr("Not allowed because you don't have permission to add subfolders to that folder")
                                   : tr("Not allowed because you don't have permission to add files in that folder");
        qCWarning(lcDiscovery).noquote()
            << (isDir ? "checkForPermission: Not allowed because you don't have permission to add subfolders to that folder:"
                      : "checkForPermission: Not allowed because you don't have permission to add files in that folder:")
            << item->_file;
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_IGNORE;
        item->_errorString = text;
        emit _phase->remnantReadOnlyFolderDiscovered(item);
        return false;
    }
    case VorelEnums::VOREL_INSTRUCTION_SYNC: {
        const auto &perms = item->_remotePerm;
        if (perms.isNull() || perms.hasPermission(RemotePermissions::PermWrite)) {
            return true;
        }
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_CONFLICT;
        item->_errorString = tr("Not allowed to upload this file because it is read-only on the server, restoring");
        item->_direction = SyncFileItem::Down;
        item->_isRestoration = true;
        qCWarning(lcDiscovery) << "checkForPermission: RESTORING" << item->_file << item->_errorString;
        std::swap(item->_size, item->_previousSize);
        std::swap(item->_modtime, item->_previousModtime);
        return false;
    }
    default:
        return true;
    }
}

bool ProcessDirectoryJob::checkNewDeleteConflict(const SyncFileItemPtr &item) const
{
    if (!_phase->recursiveCheckForDeletedParents(item->_file)) {
        return false;
    }
    qCWarning(lcDiscovery) << "Removing local file inside a remotely deleted folder" << item->_file;
    item->_instruction = VorelEnums::VOREL_INSTRUCTION_REMOVE;
    item->_direction = SyncFileItem::Down;
    item->_synchronizationOptions = SyncFileItem::SynchronizationOptions::MoveToClientTrashBin;
    emit _phase->itemDiscovered(item);
    return true;
}

bool ProcessDirectoryJob::isAnyParentBeingRestored(const QString &file) const
{
    for (const QString &directory : std::as_const(_phase->_directoryNamesToRestore)) {
        if (file.startsWith(directory + QLatin1Char('/'))) {
            qCWarning(lcDiscovery) << "File" << file << " is within the tree that's being restored" << directory;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Finalisation

qint64 ProcessDirectoryJob::folderBytesAvailable(const SyncFileItemPtr &item, FolderQuota::ServerEntry serverEntry) const
{
    constexpr qint64 noLimit = -3;
    if (item->_size == 0 || item->_instruction == VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE
        || item->_direction != SyncFileItem::Up || item->isDirectory()
        || (item->_instruction != VorelEnums::VOREL_INSTRUCTION_SYNC
            && item->_instruction != VorelEnums::VOREL_INSTRUCTION_NEW)) {
        return noLimit;
    }
    if (serverEntry == FolderQuota::ServerEntry::Valid) {
        qCDebug(lcDiscovery) << "Returning cached _folderQuota.bytesAvailable for item quota.";
        return _folderQuota.bytesAvailable;
    }
    if (!_dirItem) {
        return noLimit;
    }
    SyncJournalFileRecord record;
    if (_phase->_journal->getFileRecord(_dirItem->_file, &record) && record.isValid()) {
        return record._folderQuota.bytesAvailable;
    }
    return _dirItem->_folderQuota.bytesAvailable;
}

QStringList ProcessDirectoryJob::queryEditorsKeepingFileBusy(const SyncFileItemPtr &item, const PathTuple &path) const
{
    static const QStringList extensions = { QStringLiteral(".pdf") };
    static const QStringList editors = { QStringLiteral("PowerPDF") };

    QStringList result;
    if (item->isDirectory() || item->_direction != SyncFileItem::Up) {
        return result;
    }
    const bool watchedExtension = std::any_of(extensions.cbegin(), extensions.cend(), [&path](const QString &extension) {
        return path._localPath.endsWith(extension, Qt::CaseInsensitive);
    });
    if (!watchedExtension) {
        return result;
    }
    const auto processes = Utility::queryProcessInfosKeepingFileOpen(_phase->_localRoot + path._localPath);
    for (const auto &process : processes) {
        const bool isEditor = std::any_of(editors.cbegin(), editors.cend(), [&process](const QString &editor) {
            return process.processName.startsWith(editor, Qt::CaseInsensitive);
        });
        if (isEditor) {
            result.append(process.processName);
        }
    }
    if (!result.isEmpty()) {
        result.append(QStringLiteral("PowerPDF.exe"));
    }
    return result;
}

void ProcessDirectoryJob::finalizeAnalysis(const SyncFileItemPtr &item, const PathTuple &path,
                                           const LocalInfo &localEntry, const RemoteInfo &serverEntry,
                                           const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer)
{
    bool recurse = item->isDirectory() || localEntry.isDirectory || serverEntry.isDirectory;
    if (item->_instruction == VorelEnums::VOREL_INSTRUCTION_CONFLICT && !item->isDirectory()) {
        recurse = false; // a local directory that meets a server file
    }
    if (_localQueryMode != NormalQuery && _serverQueryMode != NormalQuery) {
        recurse = false;
    }
    if (localEntry.isPermissionsInvalid) {
        recurse = true;
    }

    const bool towardsLocal = item->_direction == SyncFileItem::Down
        || ((item->_instruction == VorelEnums::VOREL_INSTRUCTION_NEW
             || item->_instruction == VorelEnums::VOREL_INSTRUCTION_CONFLICT
             || item->_instruction == VorelEnums::VOREL_INSTRUCTION_SYNC)
            && item->_direction != SyncFileItem::Up);
    if (towardsLocal && (item->_modtime <= 0 || item->_modtime >= 0xFFFFFFFFLL)) {
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_ERROR;
        item->_errorString = tr("Cannot sync due to invalid modification time");
        item->_status = SyncFileItem::NormalError;
    }

    const qint64 available = folderBytesAvailable(
        item, serverEntry.isValid() ? FolderQuota::ServerEntry::Valid : FolderQuota::ServerEntry::Invalid);
    if (available >= 0 && item->_size > available) {
        qCInfo(lcDiscovery) << "Quota exceeded for item:" << item->_file << "- item bytes used:" << item->_size
                            << "- folder bytes available: " << available;
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_ERROR;
        item->_errorString = _currentPath._serverPath.isEmpty()
            ? tr("Upload of %1 exceeds %2 of space left in personal files.")
                  .arg(Utility::octetsToString(item->_size), Utility::octetsToString(available))
            : tr("Upload of %1 exceeds %2 of space left in folder %3.")
                  .arg(Utility::octetsToString(item->_size), Utility::octetsToString(available), _currentPath._serverPath);
        item->_status = SyncFileItem::NormalError;
        _phase->_anotherSyncNeeded = true;
        _phase->_scheduledSyncFiles.insert(path._journalPath, retryDelaySeconds);
    }

    if (item->_type != VorelEnums::ItemTypeVirtualFile) {
        const QStringList editors = queryEditorsKeepingFileBusy(item, path);
        if (!editors.isEmpty()) {
            const QString names = editors.join(QStringLiteral(", "));
            qCInfo(lcDiscovery) << "Failed, because it is open in the editor." << item->_file << "direction"
                                << item->_direction << names;
            item->_instruction = VorelEnums::VOREL_INSTRUCTION_ERROR;
            item->_errorString = tr("Could not upload file, because it is open in \"%1\".").arg(names);
            item->_status = SyncFileItem::SoftError;
            _phase->_anotherSyncNeeded = true;
            _phase->_scheduledSyncFiles.insert(path._journalPath, retryDelaySeconds);
        }
    }

    if (dbEntry.isValid() && item->isDirectory()) {
        item->_e2eEncryptionStatus = itemEncryptionStatusFromJournal(dbEntry._e2eEncryptionStatus);
        if (item->isEncrypted()) {
            item->_e2eEncryptionServerCapability
                = itemEncryptionStatusFromApiVersion(_phase->_account->capabilities().clientSideEncryptionVersion());
        }
    }

    if (localEntry.isPermissionsInvalid && item->_instruction == VorelEnums::VOREL_INSTRUCTION_NONE) {
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
    }
    item->_isPermissionsInvalid = localEntry.isPermissionsInvalid;

    const QueryMode recurseQueryLocal = _localQueryMode == ParentNotChanged ? ParentNotChanged
        : (localEntry.isDirectory || item->_instruction == VorelEnums::VOREL_INSTRUCTION_RENAME)
        ? NormalQuery
        : ParentDontExist;
    if (item->isDirectory() && serverEntry.isValid() && dbEntry.isValid() && dbEntry._etag == serverEntry.etag
        && dbEntry._remotePerm == serverEntry.remotePerm) {
        recurseQueryServer = ParentNotChanged;
    }
    processFileFinalize(item, path, recurse, recurseQueryLocal, recurseQueryServer);
}

void ProcessDirectoryJob::processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse,
                                              QueryMode recurseQueryLocal, QueryMode recurseQueryServer)
{
    const auto &account = _phase->_account;
    if (item->isEncrypted() && !account->capabilities().clientSideEncryptionAvailable()) {
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_IGNORE;
        item->_direction = SyncFileItem::None;
        emit _phase->itemDiscovered(item);
        return;
    }

    const auto &vfs = _phase->_syncOptions._vfs;
    const auto vfsMode = vfs ? vfs->mode() : Vfs::Off;
    if (vfsMode == Vfs::WithSuffix) {
        if (item->_type == VorelEnums::ItemTypeVirtualFile) {
            addVirtualFileSuffix(path._targetPath);
            addVirtualFileSuffix(item->_instruction == VorelEnums::VOREL_INSTRUCTION_RENAME ? item->_renameTarget
                                                                                              : item->_file);
        }
        if (item->_type == VorelEnums::ItemTypeVirtualFileDehydration
            && item->_instruction == VorelEnums::VOREL_INSTRUCTION_SYNC && item->_renameTarget.isEmpty()) {
            item->_renameTarget = item->_file;
            addVirtualFileSuffix(item->_renameTarget);
        }
    }

    if (vfsMode != Vfs::Off
        && (item->_type == VorelEnums::ItemTypeFile || item->_type == VorelEnums::ItemTypeDirectory)
        && item->_instruction == VorelEnums::VOREL_INSTRUCTION_NONE
        && !vfs->isPlaceHolderInSync(_phase->_localRoot + path._localPath)) {
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_UPDATE_VFS_METADATA;
    }

    if (vfsMode == Vfs::Off && item->_instruction == VorelEnums::VOREL_INSTRUCTION_NONE && !item->isDirectory()
        && (isVirtualType(item->_type) || item->_type == VorelEnums::ItemTypeVirtualFileDehydration)) {
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
        item->_type = VorelEnums::ItemTypeFile;
    }

    if (path._journalPath != path._targetPath
        && (item->_instruction == VorelEnums::VOREL_INSTRUCTION_NONE
            || item->_instruction == VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA
            || item->_instruction == VorelEnums::VOREL_INSTRUCTION_UPDATE_VFS_METADATA)) {
        ASSERT(_dirItem && _dirItem->_instruction == VorelEnums::VOREL_INSTRUCTION_RENAME,
               "an unchanged entry below a renamed directory");
        const auto direction = _dirItem ? _dirItem->_direction : SyncFileItem::None;
        (direction == SyncFileItem::Down ? _phase->_serverRenames : _phase->_localRenames)
            .insert(path._journalPath, path._targetPath);
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_RENAME;
        item->_renameTarget = path._targetPath;
        item->_direction = direction;
    }

    if (item->_instruction != VorelEnums::VOREL_INSTRUCTION_NONE) {
        qCInfo(lcDiscovery) << "discovered" << item->_file << item->_instruction << item->_direction << item->_type;
    } else {
        qCDebug(lcDiscovery) << "discovered" << item->_file << item->_instruction << item->_direction << item->_type;
    }

    if (item->_direction == SyncFileItem::Up && item->isEncrypted() && !account->e2e()->canEncrypt()) {
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_ERROR;
        item->_errorString = tr("Cannot modify encrypted item because the selected certificate is not valid.");
        item->_status = SyncFileItem::NormalError;
    }

    if (item->isDirectory() && item->_instruction == VorelEnums::VOREL_INSTRUCTION_SYNC) {
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA;
    }

    const bool removed = item->_instruction == VorelEnums::VOREL_INSTRUCTION_REMOVE;
    if (!checkPermissions(item)) {
        recurse = false;
    } else if (item->_isRestoration && item->isDirectory()) {
        recurse = true;
    }

    if (item->_type == VorelEnums::ItemTypeVirtualDirectory) {
        qCInfo(lcDiscovery) << "changing virtual directory to normal directory file=" << item->_file;
        item->_type = VorelEnums::ItemTypeDirectory;
    }

    if (recurse) {
        auto *job = new ProcessDirectoryJob(path, item, recurseQueryLocal, recurseQueryServer, _lastSyncTime, this);
        job->_isInsideEncryptedTree = _isInsideEncryptedTree || item->isEncrypted();
        if (removed) {
            job->setParent(_phase);
            _phase->_deletedItems[path._journalPath] = item;
            _phase->queueDeletedDirectory(path._journalPath, job);
        } else {
            connect(job, &ProcessDirectoryJob::finished, this, &ProcessDirectoryJob::subJobFinished);
            _queuedSubJobs.enqueue(job);
        }
        return;
    }

    if (removed
        || (item->_type == VorelEnums::ItemTypeVirtualFile && item->_instruction == VorelEnums::VOREL_INSTRUCTION_NEW)) {
        _phase->_deletedItems[path._journalPath] = item;
    }
    emit _phase->itemDiscovered(item);
}

} // namespace TDC
