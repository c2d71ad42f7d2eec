/*
 * Compares, directory by directory, what the server lists, what lies on disk and what the journal
 * recorded, and turns the differences into sync items with an instruction and a direction. A job
 * starts the reads it needs, merges their results by name once the last has arrived, and passes
 * the names through exclusion, server analysis, local analysis and finalisation. Directories
 * become child jobs, started within a budget; removed ones wait in the phase's queue, because a
 * move found later may claim them. Renames and removals are shared through the phase, so earlier
 * findings steer later ones. A _pendingListings of -1 marks a job that is finished or skipped.
 */
#include "discovery.h"

#include "asserts.h"
#include "checksums.h"
#include "clientsideencryption.h"
#include "filesystem.h"
#include "platform/filemove.h"
#include "syncjournaldb.h"
#include "threadhandover.h"
#include "utility.h"
#include "utility_win.h"
#include "vfs.h"
#include "vorel_exclude.h"
#include "account.h"
#include "capabilities.h"
#include "filesystembase.h"
#include "networkjobs.h"
#include "vio/vorel_vio_local.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <QDateTime>
#include <QMimeDatabase>

namespace TDC {

Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)

namespace {
    using VorelEnums::ItemType;

    // Placeholder folders count too, so processBlacklisted can match a folder on disk with either
    // kind of folder record.
    bool isDirectoryType(ItemType type)
    {
        return type == VorelEnums::ItemTypeDirectory || type == VorelEnums::ItemTypeVirtualDirectory;
    }

    // Dehydration requests are left out, so addJournalEntry takes the name of such a record as it
    // stands, without chopping a suffix.
    bool isVirtualType(ItemType type)
    {
        return type == VorelEnums::ItemTypeVirtualFile || type == VorelEnums::ItemTypeVirtualFileDownload;
    }

    // A name a server listing may hand to the analyses: one path component that stays
    // inside its folder. A name in clear from encrypted metadata comes from a document
    // anyone with the folder's key can write, so it must not hold a backslash either.
    bool isSafeEntryName(const RemoteInfo &entry)
    {
        const QString &name = entry.name;
        // An encrypted entry with a mangled name has its clear name from the metadata. For other
        // entries a backslash passes here and is left to the exclusion rules.
        const bool fromMetadata = entry.isE2eEncrypted && !entry.e2eMangledName.isEmpty();
        // Turns down "", ".", "..", "a/b" and names that hold a NUL. A name such as "..a" passes,
        // because the dots are compared with the whole name.
        return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
            && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0))
            && !(fromMetadata && name.contains(QLatin1Char('\\')));
    }

    // The wait before finalizeAnalysis has a path looked at again after a quota or open-editor
    // error. Either cause can pass without a change to the file itself.
    constexpr qint64 retryDelaySeconds = 60;

    // A local listing reports from its pool thread, and its job is deleted there once it is done:
    // each report is passed on in a call queued to the phase through its pool link, which drops it
    // once the run was stopped (the phase may be gone by then), with what the job wrote handed over
    // to the phase's thread along with it.
    template <typename Signal, typename Handler>
    void passToPhase(DiscoverySingleLocalDirectoryJob *job, Signal signal, DiscoveryPhase *phase, Handler handler)
    {
        // The job is its own context and the connection is direct, so the outer lambda runs on the
        // pool thread, inside the emit. The inner one is what crosses over to the phase.
        QObject::connect(
            job, signal, job,
            [link = phase->poolLink(), handler](const auto &...arguments) {
                // The handler and the arguments are captured by copy: the references that the
                // signal hands out end with the emit, long before the queued call may run.
                link->queue(handedOver([handler, arguments...] { handler(arguments...); }));
            },
            Qt::DirectConnection);
    }
} // namespace

// ---------------------------------------------------------------------------------------
// Construction and the directory's own life

ProcessDirectoryJob::ProcessDirectoryJob(DiscoveryPhase *data, PinState basePinState, qint64 lastSyncTimestamp,
                                         QObject *parent)
    : QObject(parent)
    , _lastSyncTime(lastSyncTimestamp)
    , _phase(data)
{
    // No _dirItem is set here. The code below reads a null _dirItem as the root of the run, where
    // an error ends the run instead of skipping one directory.
    qCDebug(lcDiscovery) << data;
    initPinState(basePinState);
}

// A child directory takes phase, pin state and parent item from its parent job. initPinState must
// stay in the body: it reads _phase, _currentPath and _localQueryMode, which the initialiser list
// sets first.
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

// Starts within the tree without a parent job, so the caller hands in the items of the directory
// and of its parent. The server mode keeps its default from the class.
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

// Begins with the state handed down and replaces it if the vfs reports one for this folder. A
// parent's pin thus reaches down through folders that report none.
void ProcessDirectoryJob::initPinState(PinState basePinState)
{
    _pinState = basePinState;
    // With ParentDontExist there is no folder on disk to ask about, and without a vfs there are no
    // pins.
    if (_localQueryMode == ParentDontExist || !_phase->_syncOptions._vfs) {
        return;
    }
    // A folder that is yet to be created here keeps the base state.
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

    // Asked again only when the journal changed since a job last asked.
    _phase->checkCaseClashRecords();

    // Only directories the engine marks as touched are read from disk when it trusts the journal.
    if (_localQueryMode == NormalQuery && _phase->_shouldDiscoverLocally
        && !_phase->_shouldDiscoverLocally(_currentPath._localPath)
        && (_currentPath._localPath == _currentPath._journalPath
            || !_phase->_shouldDiscoverLocally(_currentPath._journalPath))
        && !_phase->isSelectiveSyncBlacklisted(_currentPath._journalPath)) {
        // Reached when neither the local nor the journal path is marked as touched; the two differ
        // below a renamed folder. A blacklisted folder is read regardless, because
        // processBlacklisted works from what it finds on disk.
        qCDebug(lcDiscovery) << "adjusted discovery policy" << _currentPath._localPath << _currentPath._journalPath
                             << _localQueryMode << "->" << ParentNotChanged;
        // With ParentNotChanged the analyses take the journal for the disk: a record without a
        // local entry then means unchanged, not deleted.
        _localQueryMode = ParentNotChanged;
    }

    // The other modes need no listing: the side is then taken from the journal, as missing, or as
    // blacklisted.
    const bool listsServer = _serverQueryMode == NormalQuery;
    const bool listsLocally = _localQueryMode == NormalQuery;
    // While a listing runs, the journal's records are read beside it; without one,
    // process reads them itself.
    if (listsServer || listsLocally) {
        startAsyncJournalQuery();
    } else {
        _journalQueryDone = true;
    }
    if (listsServer) {
        // Kept while it runs, so that a failing local listing can abort it. serverListingFinished
        // clears it.
        _serverListingJob = startAsyncServerQuery();
    } else {
        _serverQueryDone = true;
    }
    if (listsLocally) {
        startAsyncLocalQuery();
    } else {
        _localQueryDone = true;
    }
    // If neither side is listed, this call goes on to process at once. Otherwise it returns and
    // the last callback gets through.
    processIfReady();
}

void ProcessDirectoryJob::startAsyncJournalQuery()
{
    // Counted like a listing, so that processSubJobs does not take a job without children for done
    // while its records are still being read.
    _pendingListings++;
    _phase->readFolderRecords(_currentPath._journalPath, this, [this](SyncJournalDb::FolderRecords &&records) {
        // A negative count means that finished was emitted already; going on would process a
        // directory its parent has given up.
        if (_pendingListings < 0) {
            return; // skipped meanwhile
        }
        _pendingListings--;
        _journalRecords = std::move(records);
        _journalQueryDone = true;
        processIfReady();
    });
}

// Called from start and from the three callbacks. As a flag is set once per job, the call that
// finds them complete is the one that runs process.
void ProcessDirectoryJob::processIfReady()
{
    if (_localQueryDone && _serverQueryDone && _journalQueryDone) {
        process();
    }
}

DiscoverySingleDirectoryJob *ProcessDirectoryJob::startAsyncServerQuery()
{
    const auto encryptionStatus = _dirItem ? _dirItem->_e2eEncryptionStatus
                                           : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    // An encrypted folder without an encrypted name is the top of its encrypted tree. It must be
    // noted before the job below is built, since that takes the list of these folders.
    if (_dirItem && _dirItem->isEncrypted() && _dirItem->_encryptedFileName.isEmpty()) {
        _phase->noteTopLevelEncryptedFolder(_phase->_remoteRoot + _dirItem->_file);
    }
    auto *serverJob = new DiscoverySingleDirectoryJob(_phase->_account, _currentPath._serverPath, _phase->_remoteRoot,
                                                      _phase->topLevelEncryptedFolders(), encryptionStatus, this);
    if (!_dirItem) {
        serverJob->markAsRootListing();
    }
    connect(serverJob, &DiscoverySingleDirectoryJob::etag, this, &ProcessDirectoryJob::etag);
    connect(serverJob, &DiscoverySingleDirectoryJob::firstDirectoryFileId, this,
            &ProcessDirectoryJob::rootFileIdReceived);
    connect(serverJob, &DiscoverySingleDirectoryJob::setfolderQuota, this, &ProcessDirectoryJob::setFolderQuota);
    // The permissions of the folder itself, as listed just now; parentPermissions prefers them to
    // those held by the item.
    connect(serverJob, &DiscoverySingleDirectoryJob::firstDirectoryPermissions, this,
            [this](const RemotePermissions &permissions) { _folderPermissions = permissions; });
    // Takes a slot that serverListingFinished gives back, or skipOrFail if it cuts the job off
    // first.
    _phase->listingStarted();
    _pendingListings++;
    connect(serverJob, &DiscoverySingleDirectoryJob::finished, this,
            [this, serverJob](const HttpResult<QVector<RemoteInfo>> &result) {
                // Done for a failed listing too, and before serverListingFinished, which may emit
                // finished and so let the parent hand the item on.
                if (_dirItem && _dirItem->isEncrypted()) {
                    _dirItem->_isFileDropDetected = serverJob->isFileDropDetected();
                    _dirItem->_e2eEncryptionStatus = serverJob->currentEncryptionStatus();
                    _dirItem->_e2eEncryptionStatusRemote = serverJob->currentEncryptionStatus();
                    _dirItem->_e2eEncryptionServerCapability = serverJob->requiredEncryptionStatus();
                    SyncJournalFileRecord record;
                    const bool alreadyDownloaded
                        = _phase->_journal->getFileRecord(_dirItem->_file, &record) && record.isValid();
                    // Metadata is marked for an update only if the journal knows the folder. One
                    // that is new here gets another run instead, which can then find its record.
                    _dirItem->_isEncryptedMetadataNeedUpdate
                        = alreadyDownloaded && serverJob->encryptedMetadataNeedUpdate();
                    if (!alreadyDownloaded && serverJob->encryptedMetadataNeedUpdate()) {
                        _phase->needAnotherSync();
                    }
                    qCDebug(lcDiscovery) << "encryption status" << _dirItem->_e2eEncryptionStatus << "required"
                                         << _dirItem->_e2eEncryptionServerCapability;
                }
                if (result) {
                    _phase->offerDataFingerprint(serverJob->dataFingerprint());
                }
                serverListingFinished(result);
            });
    // Started after the connections are made, so that no report is missed.
    serverJob->start();
    return serverJob;
}

void ProcessDirectoryJob::serverListingFinished(const HttpResult<QVector<RemoteInfo>> &result)
{
    // Cleared first: while it is set, skipOrFail would abort the job and give its slot back a
    // second time.
    _serverListingJob = nullptr; // no longer running
    _phase->listingEnded();
    if (_pendingListings < 0) {
        return; // skipped already because of the local listing
    }
    _pendingListings--;
    if (!result) {
        const HttpError &error = result.error();
        qCWarning(lcDiscovery) << "Server error in directory" << _currentPath._serverPath << error.code;
        // A code such as 403, 404 or 503 costs this subtree alone. A lower one, such as 401, ends
        // the run, and so does an error in a directory without an item.
        if (_dirItem && error.code >= 403) {
            // The directory is skipped with its subtree; the run goes on.
            _dirItem->_instruction = VorelEnums::VOREL_INSTRUCTION_IGNORE;
            _dirItem->_errorString = error.message;
            if (error.code == 404) {
                // Another device removed or moved the folder after its parent was listed:
                // the next run lists the folders above again and finds it gone there. That
                // holds for the folders it would have gone into here too (a folder the server
                // moved): they must not keep the ETags that this run listed with it.
                _phase->_journal->schedulePathForRemoteDiscovery(_dirItem->_file);
                // The two differ for a renamed folder: _file is its old place, _targetPath the new
                // one. Both lines of folders above must be listed again.
                if (_currentPath._targetPath != _dirItem->_file) {
                    _phase->_journal->schedulePathForRemoteDiscovery(_currentPath._targetPath);
                }
                _phase->needAnotherSync();
            }
            // Set before the signal, so that a late answer from the disk or the journal sees that
            // this job was given up.
            _pendingListings = -1;
            emit finished();
            return;
        }
        qCWarning(lcDiscovery) << "Error:" << error.message;
        // No finished follows here: fatalError speaks for the whole run, not for this directory.
        emit _phase->fatalError(error.message, ErrorCategory::NetworkError);
        return;
    }
    _serverEntries = *result;
    _serverQueryDone = true;
    processIfReady();
}

void ProcessDirectoryJob::startAsyncLocalQuery()
{
    // Made without a parent, as it works on a pool thread and may outlast this job.
    auto *localJob = new DiscoverySingleLocalDirectoryJob(_phase->_account, _phase->_localRoot,
                                                          _currentPath._localPath, _phase->_syncOptions._vfs,
                                                          _phase->_filesystemPermissionsReliable);
    _phase->listingStarted();
    _pendingListings++;

    // The phase outlives this job: the listing count goes down even when this job was
    // skipped and deleted before its local listing came back.
    DiscoveryPhase *phase = _phase;
    QPointer<ProcessDirectoryJob> self = this;
    // Shared by the three signals that close a listing. The phase's slot is given back first in
    // each case; false then tells the handler that there is no job left to take the answer.
    const auto listingDone = [phase, self]() -> bool {
        phase->listingEnded();
        if (phase->isAborted() || !self || self->_pendingListings < 0) {
            return false;
        }
        self->_pendingListings--;
        return true;
    };

    passToPhase(localJob, &DiscoverySingleLocalDirectoryJob::itemDiscovered, phase,
                [phase](const SyncFileItemPtr &item) { emit phase->itemDiscovered(item); });
    passToPhase(localJob, &DiscoverySingleLocalDirectoryJob::childIgnored, phase, [self](bool b) {
        if (self) {
            self->_childIgnored = b;
        }
    });
    passToPhase(localJob, &DiscoverySingleLocalDirectoryJob::finishedFatalError, phase,
                [phase, self, listingDone](const QString &message) {
                    if (!listingDone()) {
                        return;
                    }
                    // self needs no further test here: listingDone returned true only because the
                    // job is still there.
                    if (self->_serverListingJob) {
                        self->_serverListingJob->abort();
                    }
                    emit phase->fatalError(message, ErrorCategory::NetworkError);
                });
    passToPhase(localJob, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError, phase,
                [self, listingDone](const QString &message) {
                    if (listingDone()) {
                        self->skipOrFail(message, ErrorCategory::GenericError);
                    }
                });
    passToPhase(localJob, &DiscoverySingleLocalDirectoryJob::finished, phase,
                [self, listingDone](const QVector<LocalInfo> &entries) {
                    if (listingDone()) {
                        self->localListingFinished(entries);
                    }
                });
    announceHandOver(localJob);
    // From here on the job belongs to the pool thread and may be done and deleted before start
    // returns, so localJob must not be touched any more.
    QThreadPool::globalInstance()->start(localJob);
}

// Gives up this directory with its subtree, or the whole run if there is no item to carry the
// message. The parent reports the item, with its text, in subJobFinished.
void ProcessDirectoryJob::skipOrFail(const QString &message, ErrorCategory rootCategory)
{
    if (!_dirItem) {
        emit _phase->fatalError(message, rootCategory);
        return;
    }
    _dirItem->_instruction = VorelEnums::VOREL_INSTRUCTION_IGNORE;
    _dirItem->_errorString = message;
    _pendingListings = -1;
    // A server listing still running goes with this job; its slot is given back now.
    if (_serverListingJob) {
        // Disconnected before the abort, so that no late answer reaches serverListingFinished and
        // counts the slot down twice.
        _serverListingJob->disconnect(this);
        _serverListingJob->abort();
        _phase->listingEnded();
    }
    emit finished();
}

void ProcessDirectoryJob::localListingFinished(const QVector<LocalInfo> &entries)
{
    _localEntries = entries;
    _localQueryDone = true;
    processIfReady();
}

// Ends the run rather than skipping one entry: without records, known entries cannot be told from
// new ones.
void ProcessDirectoryJob::reportJournalError()
{
    emit _phase->fatalError(tr("Error while reading the database"), ErrorCategory::GenericError);
}

// folderBytesAvailable later checks uploads into this folder against the stored figure. The signal
// is for the root alone, known by its empty journal path.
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
    // Records read while the listings ran stand unless the journal changed since.
    auto folder = _journalRecords && _journalRecords->ok
            && _journalRecords->changeSerial == _phase->_journal->changeSerial()
        ? std::move(*_journalRecords)
        : _phase->_journal->folderRecords(_currentPath._journalPath.toUtf8());
    // Whether used or out of date, the records read beside the listings are spent now; a further
    // call would read the journal afresh.
    _journalRecords.reset();
    // A failed read is told apart from an empty folder. Taken for empty, it would make known files
    // look new on both sides.
    if (!folder.ok) {
        return false;
    }
    for (auto &record : folder.records) {
        addJournalEntry(entries, std::move(record));
    }
    return true;
}

// Files the record under its name without the placeholder suffix, so that it meets the server's
// entry. With a suffix of ".v", the placeholder record "docs/a.txt.v" goes under "a.txt".
void ProcessDirectoryJob::addJournalEntry(std::map<QString, Entries> &entries, SyncJournalFileRecord &&record) const
{
    const auto vfsMode = _phase->_syncOptions._vfs ? _phase->_syncOptions._vfs->mode() : Vfs::Off;
    // A record of the folder's listing lies directly in it: its name is what follows the
    // last "/" of its UTF-8 path (the folder's own path counts UTF-16 units, not bytes).
    const QByteArrayView path(record._path);
    // In "docs/a.txt" the last slash is byte 4, so the name starts at byte 5. A record in the sync
    // root has no slash: lastIndexOf gives -1 and the whole path is the name.
    QString name = QString::fromUtf8(path.sliced(path.lastIndexOf('/') + 1));
    if (isVirtualType(record._type) && vfsMode == Vfs::WithSuffix) {
        chopVirtualFileSuffix(name);
    }
    SyncJournalFileRecord &stored = entries[name].dbEntry;
    stored = std::move(record);
    if (vfsMode == Vfs::WithSuffix) {
        auto pin = _phase->_journal->internalPinStates().rawForPath(stored._path);
        // A record without a pin of its own, or with an inherited one, follows this folder's
        // state.
        const PinState state = !pin || *pin == PinState::Inherited ? _pinState : *pin;
        // A pin that disagrees with the recorded type becomes a request: a placeholder pinned
        // AlwaysLocal is to be downloaded, a full file pinned OnlineOnly is to be dehydrated. The
        // change is made in the merged copy, not in the journal.
        if (stored._type == VorelEnums::ItemTypeVirtualFile && state == PinState::AlwaysLocal) {
            stored._type = VorelEnums::ItemTypeVirtualFileDownload;
        } else if (stored._type == VorelEnums::ItemTypeFile && state == PinState::OnlineOnly) {
            stored._type = VorelEnums::ItemTypeVirtualFileDehydration;
        }
    } else if (vfsMode == Vfs::WindowsCfApi && stored._type == VorelEnums::ItemTypeVirtualDirectory) {
        // Always listed on the server again.
        stored._etag = invalidEtag;
    }
}

// Brings placeholders on disk together with their server and journal entries, which are held under
// the plain name. With a suffix of ".v", the local entry of "a.txt.v" moves to the key "a.txt".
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
        // Chopping left the name alone, so it is no suffixed placeholder, or there is no entry
        // under the suffixed name.
        if (name == suffixedName || suffixed == entries.end()) {
            continue;
        }
        const bool hasOtherData = suffixed->second.serverEntry.isValid() || suffixed->second.dbEntry.isValid();
        // This may insert a key. The iterator suffixed stays valid, as insertion into a std::map
        // does not disturb iterators.
        Entries &plain = entries[name];
        if (!plain.localEntry.isValid()) {
            std::swap(plain.localEntry, suffixed->second.localEntry);
            // The swap left an invalid local entry behind. Without server or journal data the key
            // stands for nothing, and would be analysed as gone on both sides.
            if (!hasOtherData) {
                entries.erase(suffixedName);
            }
        } else if (!hasOtherData) {
            // Both "a.txt" and its placeholder are on disk. The placeholder keeps its own entry,
            // but its paths are built from the plain name.
            suffixed->second.nameOverride = name;
        }
    }
}

// Merges the three sides into one entry per name and analyses them in key order. Placeholders are
// paired after the three sides are in the map, because pairing looks at what each key already
// holds.
void ProcessDirectoryJob::process()
{
    ASSERT(_localQueryDone && _serverQueryDone);

    // Ordered by UTF-16 code units: names that differ in case are different keys.
    std::map<QString, Entries> entries;
    InvalidNames invalidNames;
    for (RemoteInfo &serverEntry : _serverEntries) {
        if (!isSafeEntryName(serverEntry)) {
            invalidNames.add(serverEntry.name);
            continue;
        }
        // Copied before the entry is moved from, because the name is part of it. If the server
        // lists a name twice, the later entry replaces the earlier one.
        const QString name = serverEntry.name;
        entries[name].serverEntry = std::move(serverEntry);
    }
    _serverEntries.clear();
    reportInvalidNames(invalidNames);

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

    // The map must keep its keys during this loop: processEntry reads the siblings of an entry
    // from it, for the case clash check.
    for (auto &[name, entry] : entries) {
        processEntry(name, entry, entries);
    }

    // A single-item run is restricted in the first directory it processes only.
    _phase->endSingleItemRestriction();
    // Child jobs were only queued so far. processSubJobs starts them, and also finds a directory
    // without children complete.
    _phase->scheduleMoreJobs();
}

// Keeps the number of messages bounded however many bad names are listed. If maxNamed were 2, the
// names "..", ".", "..", "a/b", "c/d" would give ".." twice, "." once and two others, with "a/b"
// as firstOther.
void ProcessDirectoryJob::InvalidNames::add(const QString &name)
{
    const auto known
        = std::find_if(named.begin(), named.end(), [&name](const auto &entry) { return entry.first == name; });
    if (known != named.end()) {
        ++known->second;
    } else if (named.size() < maxNamed) {
        named.append({ name, 1 });
    } else if (others++ == 0) {
        firstOther = name;
    }
}

void ProcessDirectoryJob::reportInvalidNames(const InvalidNames &names)
{
    const auto report = [this](const QString &name, const QString &message) {
        auto item = SyncFileItemPtr::create();
        item->_file = item->_originalFile = PathTuple::joinPath(_currentPath._targetPath, name);
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_ERROR;
        item->_status = SyncFileItem::NormalError;
        item->_errorString = message;
        // Makes completeIfDone keep this folder if it was to be removed.
        _childIgnored = true;
        emit _phase->itemDiscovered(item);
    };
    for (const auto &[name, count] : names.named) {
        report(name,
            count == 1
                ? tr("The server lists an entry named \"%1\", which is not a valid file name.").arg(name)
                : tr("The server lists %1 entries named \"%2\", which is not a valid file name.").arg(count).arg(name));
    }
    // One message stands for the rest. It hangs on the first of these names, since an item needs a
    // path.
    if (names.others > 0) {
        report(names.firstOther,
            tr("The server lists %1 more entries whose names are not valid file names.").arg(names.others));
    }
}

// Works out the paths of one name, then deals with excluded, undecryptable and blacklisted entries
// in this order. What remains goes to processFile.
void ProcessDirectoryJob::processEntry(const QString &name, Entries &entry, const std::map<QString, Entries> &allEntries)
{
    PathTuple path = _currentPath.childPath(entry.nameOverride.isEmpty() ? name : entry.nameOverride);

    if (_phase->isLeftOutOfSingleItemRun(path._serverPath)) {
        qCInfo(lcDiscovery) << "Skipping a file:" << path._serverPath << "as it is not listed in the _listExclusiveFiles";
        return;
    }

    const bool suffixMode = _phase->_syncOptions._vfs && _phase->_syncOptions._vfs->mode() == Vfs::WithSuffix;
    if (suffixMode) {
        // The journal holds placeholders under their suffixed path, so the record's own path is
        // taken. For a placeholder without a record, the name on disk serves instead.
        if (entry.dbEntry.isValid()) {
            path._journalPath = entry.dbEntry.path();
        } else if (entry.localEntry.isVirtualFile) {
            path._journalPath = PathTuple::joinPath(_currentPath._journalPath, entry.localEntry.name);
        }
        if (entry.localEntry.isValid()) {
            path._localPath = PathTuple::joinPath(_currentPath._localPath, entry.localEntry.name);
        } else if (isVirtualType(entry.dbEntry._type)) {
            // Nothing lies on disk, but the record is a placeholder's: this is the name it would
            // have there.
            addVirtualFileSuffix(path._localPath);
        }
    }

    if (!entry.serverEntry.e2eMangledName.isEmpty()) {
        // The remote root is cut off without counting its leading slash. For the root "/docs/"
        // rootLength is 5, so the mangled name "docs/3fa2" becomes "3fa2"; for "/" it is 0 and
        // nothing is cut.
        const qsizetype rootLength = _phase->_remoteRoot.size() - (_phase->_remoteRoot.startsWith(QLatin1Char('/')) ? 1 : 0);
        path._serverPath = entry.serverEntry.e2eMangledName.mid(rootLength);
    }

    const bool isHidden = entry.localEntry.isHidden || (!name.isEmpty() && name.startsWith(QLatin1Char('.')));
    // Without an account or its e2e object nothing counts as undecryptable, and the entry is
    // handled like others.
    ClientSideEncryption *e2e = _phase->_account ? _phase->_account->e2e() : nullptr;
    const bool undecryptable = entry.serverEntry.isValid() && entry.serverEntry.isE2eEncrypted && e2e && !e2e->canDecrypt();
    if (undecryptable) {
        // undecryptable is tested again by itself below, so the entry is held back in this run
        // even if the lists could not be written.
        blacklistUndecryptableFolder(path._serverPath + QLatin1Char('/'));
    }
    // InBlackList is handed down from a blacklisted folder, so its children need no lookup of
    // their own.
    const bool isBlacklisted = _serverQueryMode == InBlackList || _phase->isSelectiveSyncBlacklisted(path._journalPath)
        || undecryptable;

    // Comes before the blacklist, so that an excluded local file is not removed by
    // processBlacklisted.
    if (handleExcluded(path._targetPath, entry, allEntries, isHidden, isBlacklisted)) {
        return;
    }
    // If there is a local copy, processBlacklisted decides instead whether it goes or stays.
    if (undecryptable && entry.serverEntry.isDirectory && !entry.localEntry.isValid()) {
        reportUndecryptableFolder(path);
        return;
    }
    if (isBlacklisted) {
        processBlacklisted(path, entry.localEntry, entry.dbEntry);
        return;
    }
    // Brought into one form before the analyses compare it with the journal's ETag.
    entry.serverEntry.etag = Utility::normalizeEtag(entry.serverEntry.etag);
    processFile(std::move(path), entry.localEntry, entry.serverEntry, entry.dbEntry);
}

// ---------------------------------------------------------------------------------------
// Child jobs

int ProcessDirectoryJob::processSubJobs(int budget)
{
    // Nothing is queued, running or awaited, so the directory is done. After that the count is -1
    // and this test fails, which keeps finished from being emitted twice.
    if (_queuedSubJobs.isEmpty() && _runningSubJobs.isEmpty() && _pendingListings == 0) {
        completeIfDone();
        return 0;
    }

    int started = 0;
    // Children that run already get the budget first, and siblings start with what is left. With a
    // budget of 3 and a running child that starts 2 jobs, one queued job is started here.
    for (ProcessDirectoryJob *running : std::as_const(_runningSubJobs)) {
        started += running->processSubJobs(budget - started);
        if (started >= budget) {
            return started;
        }
    }
    while (started < budget && !_queuedSubJobs.isEmpty()) {
        ProcessDirectoryJob *job = _queuedSubJobs.dequeue();
        // Entered before it starts, because subJobFinished insists on finding a finishing job in
        // this list.
        _runningSubJobs.append(job);
        job->start();
        started++;
    }
    return started;
}

// Settles the directory's own item now that everything below it has reported. The flags
// _childModified and _childIgnored have by then come up from the children through subJobFinished.
void ProcessDirectoryJob::completeIfDone()
{
    _pendingListings = -1;
    if (_dirItem) {
        if (_dirItem->_instruction == VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE && !_dirItem->isDirectory()) {
            // A directory replaced by a file while its contents changed; a change further
            // down, below a folder removed with it, is found later.
            if (_childModified) {
                _phase->changeHandedOnItem(_dirItem, DiscoveryPhase::ItemChange::ReplacedFolderKeptByAChangeBelow);
            } else {
                // Noted rather than settled: the job of a removed folder further down runs after
                // the tree, and a change it finds can still bear on this item.
                _phase->removals().noteFolderReplacedByAFile(_currentPath._journalPath, _dirItem);
            }
        }
        if (_childModified && _dirItem->_instruction == VorelEnums::VOREL_INSTRUCTION_REMOVE) {
            // Deleted on one side while something below changed on the other: the
            // directory stays, and so does everything above it that was to be removed.
            _phase->removals().keepBecauseChangedBelow(_currentPath._journalPath);
            // Read again, because the call above may have changed the instruction of this very
            // item.
            if (_dirItem->_instruction == VorelEnums::VOREL_INSTRUCTION_REMOVE) {
                // Removed for another reason (the server no longer lets it be read):
                // kept where it is rather than taking the changes with it.
                qCInfo(lcDiscovery) << "Child modified for a folder to remove" << _dirItem->_file << "direction"
                                    << _dirItem->_direction;
                _dirItem->_instruction = VorelEnums::VOREL_INSTRUCTION_NONE;
            }
        }
        if (_childIgnored && _dirItem->_instruction == VorelEnums::VOREL_INSTRUCTION_REMOVE) {
            // A directory that still holds ignored entries is not removed, nor is any above it.
            qCInfo(lcDiscovery) << "Child ignored for a folder to remove" << _dirItem->_file << "direction"
                                << _dirItem->_direction;
            // The item is settled here. The call after it is for the folders above, which must not
            // be removed around this one.
            _dirItem->_instruction = VorelEnums::VOREL_INSTRUCTION_NONE;
            _phase->removals().keepBecauseExcludedBelow(_currentPath._journalPath);
        }
    }
    emit finished();
}

void ProcessDirectoryJob::subJobFinished()
{
    auto *job = qobject_cast<ProcessDirectoryJob *>(sender());
    ENFORCE(job);

    // Added with OR, so that a change several levels down reaches the folders above and counts
    // when they complete.
    _childIgnored |= job->_childIgnored;
    _childModified |= job->_childModified;

    if (job->_dirItem) {
        // Reported now and not when it was found, because completeIfDone may have changed its
        // instruction at the last moment.
        emit _phase->itemDiscovered(job->_dirItem);
    }

    const auto removed = _runningSubJobs.removeAll(job);
    ASSERT(removed == 1, "a finished child job must be running exactly once");
    // This slot was called by a signal of the child, which is still on the stack and so cannot be
    // deleted at once.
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

// Appends without looking at the mode or at a suffix already present. The callers here test for
// Vfs::WithSuffix first.
void ProcessDirectoryJob::addVirtualFileSuffix(QString &str) const
{
    if (const auto &vfs = _phase->_syncOptions._vfs) {
        str.append(vfs->fileSuffix());
    }
}

// A name without the suffix stays as it is, so a caller can tell by comparing, as
// pairSuffixedPlaceholders does.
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

namespace {
// Builds the processing text in place: it is made for every name of every run, so the
// pieces go straight into one buffer instead of through temporary strings.
class ProcessingTextBuilder
{
public:
    explicit ProcessingTextBuilder(qsizetype capacity) { _text.reserve(capacity); }

    ProcessingTextBuilder &operator<<(QStringView piece)
    {
        _text += piece;
        return *this;
    }
    ProcessingTextBuilder &operator<<(QLatin1String piece)
    {
        _text += piece;
        return *this;
    }
    ProcessingTextBuilder &operator<<(const QString &piece)
    {
        _text += piece;
        return *this;
    }
    ProcessingTextBuilder &operator<<(QChar c)
    {
        _text += c;
        return *this;
    }
    template <typename Number> ProcessingTextBuilder &number(Number value)
    {
        // The longest 64-bit number with its sign, -9223372036854775808, has 20 characters, so
        // to_chars does not run out of room.
        char digits[24];
        const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
        _text += QLatin1String(digits, static_cast<qsizetype>(end - digits));
        return *this;
    }
    // The journal's, the local and the server's number, separated by '/'.
    ProcessingTextBuilder &sides(qint64 journal, qint64 local, qint64 server)
    {
        number(journal) << QChar(u'/');
        number(local) << QChar(u'/');
        return number(server);
    }
    ProcessingTextBuilder &quoted(const QString &value) { return *this << QLatin1Char('"') << value << QLatin1Char('"'); }
    // Etags, checksums and ids are ASCII in practice: they need no decoding then.
    ProcessingTextBuilder &quoted(const QByteArray &value)
    {
        // The cast matters: where char is signed, bytes from 0x80 up are negative and would pass
        // for ASCII.
        const bool ascii = std::all_of(value.cbegin(), value.cend(), [](char c) { return static_cast<uchar>(c) < 0x80; });
        *this << QLatin1Char('"');
        if (ascii) {
            *this << QLatin1String(value);
        } else {
            *this << QString::fromUtf8(value);
        }
        return *this << QLatin1Char('"');
    }
    ProcessingTextBuilder &flag(bool value) { return *this << (value ? QStringView(u"true") : QStringView(u"false")); }
    ProcessingTextBuilder &typeName(VorelEnums::ItemType type)
    {
        // For a value that the enum does not name, valueToKey returns a null pointer, which
        // QLatin1String takes as empty text.
        return *this << QStringView(u"VorelEnums::")
                     << QLatin1String(QMetaEnum::fromType<VorelEnums::ItemType>().valueToKey(type));
    }
    // The text is kept on its item until propagation starts: without the room it was built in.
    QString take()
    {
        // Moves the text out, so this must be the last call on a builder.
        _text.squeeze();
        return std::move(_text);
    }

private:
    QString _text;
};
} // namespace

QString ProcessDirectoryJob::processingText(const PathTuple &path, const LocalInfo &localEntry,
                                            const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry) const
{
    // A side that was not listed because its parent is unchanged reads "db", as its state comes
    // from the journal; "false" means that it was not found.
    const auto sideWord = [](bool valid, QueryMode mode) {
        return valid ? QStringView(u"\"true\"") : mode == ParentNotChanged ? QStringView(u"\"db\"") : QStringView(u"\"false\"");
    };
    const auto lockWord = [](bool locked) { return locked ? QStringView(u"locked") : QStringView(u"not locked"); };
    const bool serverLocked = serverEntry.locked == SyncFileItemEnums::LockStatus::LockedItem;

    // The number is room reserved in advance, not a limit: a longer text lets the buffer grow.
    ProcessingTextBuilder text(600);
    text << QStringView(u"Processing ");
    text.quoted(path._journalPath) << QStringView(u" | (db/local/remote) | valid: ");
    text.flag(dbEntry.isValid()) << QChar(u'/') << sideWord(localEntry.isValid(), _localQueryMode) << QChar(u'/')
                                 << sideWord(serverEntry.isValid(), _serverQueryMode);
    text << QStringView(u" | mtime: ");
    text.sides(dbEntry._modtime, localEntry.modtime, serverEntry.modtime) << QStringView(u" | size: ");
    text.sides(dbEntry._fileSize, localEntry.size, serverEntry.size) << QStringView(u" | etag: ");
    text.quoted(dbEntry._etag) << QStringView(u"//");
    text.quoted(serverEntry.etag) << QStringView(u" | checksum: ");
    text.quoted(dbEntry._checksumHeader) << QStringView(u"//");
    text.quoted(serverEntry.checksumHeader) << QStringView(u" | perm: ");
    text.quoted(dbEntry._remotePerm.toString()) << QStringView(u"//");
    text.quoted(serverEntry.remotePerm.toString()) << QStringView(u" | fileid: ");
    text.quoted(dbEntry._fileId) << QStringView(u"//");
    text.quoted(serverEntry.fileId) << QStringView(u" | inode: ");
    text.number(dbEntry._inode) << QChar(u'/');
    text.number(localEntry.inode) << QStringView(u"/ | type: ");
    text.typeName(dbEntry._type) << QChar(u'/');
    text.typeName(localEntry.type) << QChar(u'/');
    text.typeName(serverEntry.isDirectory ? VorelEnums::ItemTypeDirectory : VorelEnums::ItemTypeFile)
        << QStringView(u" | e2ee: ");
    text.flag(dbEntry.isE2eEncrypted()) << QChar(u'/');
    text.flag(serverEntry.isE2eEncrypted) << QStringView(u" | e2eeMangledName: ");
    text.quoted(dbEntry._e2eMangledName) << QChar(u'/');
    text.quoted(serverEntry.e2eMangledName) << QStringView(u" | file lock: ") << lockWord(dbEntry._lockstate._locked)
                                           << QStringView(u"//");
    // The field stays empty without a server entry, which tells that case apart from "not locked".
    if (serverEntry.isValid()) {
        text << lockWord(serverLocked);
    }
    text << QStringView(u" | file lock type: \"");
    if (dbEntry._lockstate._locked) {
        text.number(dbEntry._lockstate._lockOwnerType);
    }
    text << QStringView(u"\"//\"");
    if (serverEntry.isValid()) {
        text.number(static_cast<int>(serverEntry.lockOwnerType));
    }
    text << QStringView(u"\" | live photo: ");
    text.flag(dbEntry._isLivePhoto) << QStringView(u"//");
    text.flag(serverEntry.isLivePhoto) << QStringView(u" | metadata missing: /");
    text.flag(localEntry.isMetadataMissing) << QChar(u'/');
    return text.take();
}

void ProcessDirectoryJob::processFile(PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
                                      const SyncJournalFileRecord &dbEntry)
{
    // The text is made for every name only while the log wants it; otherwise only for
    // the items whose removal is logged, and for those an answer of the server still
    // decides.
    const bool logged = lcDiscovery().isInfoEnabled();
    QString text;
    if (logged) {
        text = processingText(path, localEntry, serverEntry, dbEntry);
        qCInfo(lcDiscovery).noquote() << text;
    }

    // Another file id at the recorded path means that the server now holds something else there,
    // for example after two files swapped names. A record without an id proves nothing and is
    // passed over.
    if (dbEntry.isValid() && serverEntry.isValid() && !dbEntry._fileId.isEmpty()
        && dbEntry._fileId != serverEntry.fileId) {
        _phase->noteOtherEntryOnServer(path._journalPath, path._targetPath);
    }
    // A move found earlier in this run took this record along. Analysed again here, the old place
    // would look like a deletion.
    if (_phase->wasRenamed(path._journalPath)) {
        qCDebug(lcDiscovery) << "Ignoring renamed" << path._journalPath;
        return;
    }

    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    // _file is where the entry belongs after this run, _originalFile where the journal has it.
    // They differ below a renamed folder.
    item->_file = path._targetPath;
    item->_originalFile = path._journalPath;
    item->_previousSize = dbEntry._fileSize;
    item->_previousModtime = dbEntry._modtime;
    item->_discoveryResult = text;

    // A higher count after the analysis means that a question to the server is open and the final
    // instruction not yet known.
    const int pendingBefore = _pendingListings;
    analyzeFile(item, path, localEntry, serverEntry, dbEntry);
    if (!logged && (item->_instruction == VorelEnums::VOREL_INSTRUCTION_REMOVE || _pendingListings != pendingBefore)) {
        item->_discoveryResult = processingText(path, localEntry, serverEntry, dbEntry);
    }
}

void ProcessDirectoryJob::analyzeFile(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
                                      const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    // The record says placeholder, but a full file of the same time lies on disk, so the item is
    // treated as a normal file.
    if (dbEntry._modtime == localEntry.modtime && dbEntry._type == VorelEnums::ItemTypeVirtualFile
        && localEntry.type == VorelEnums::ItemTypeFile) {
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_file;
        item->_type = VorelEnums::ItemTypeFile;
    }
    // Both request types are taken back to what the entry is now. The analyses set them again
    // where the request still holds.
    if (item->_type == VorelEnums::ItemTypeVirtualFileDownload) {
        item->_type = VorelEnums::ItemTypeVirtualFile;
    }
    if (item->_type == VorelEnums::ItemTypeVirtualFileDehydration) {
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_file;
        item->_type = VorelEnums::ItemTypeFile;
    }

    const bool suffixMode = _phase->_syncOptions._vfs && _phase->_syncOptions._vfs->mode() == Vfs::WithSuffix;
    // In suffix mode the suffix is reserved for placeholders. A server file that carries it, or a
    // placeholder on disk where the journal has a full file of such a name, could not be told
    // apart later and is left alone.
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
        // Prepared here, because without a server entry analyzeServerChange, which handles the
        // same request otherwise, is not reached.
        item->_direction = SyncFileItem::Down;
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_SYNC;
        item->_type = VorelEnums::ItemTypeVirtualFileDownload;
    }

    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
}

// ---------------------------------------------------------------------------------------
// The analyses

using namespace VorelEnums;

namespace {

// The tag that the server copy of an end-to-end encrypted file carries and its
// local placeholder does not.
constexpr qint64 e2eeTagSize = 16;

// Local modification times from here on are invalid (they do not fit 32 bits).
constexpr qint64 invalidModtimeLimit = 0xFFFFFFFF;

bool hasValidModtime(qint64 modtime)
{
    // Both ends are excluded: 0 is invalid, 1 valid, 4294967294 the last valid second and
    // 4294967295 invalid.
    return modtime > 0 && modtime < invalidModtimeLimit;
}

// The instructions that bring new content or a new place. UPDATE_METADATA and REMOVE do not count,
// so a local edit beside them goes up and is not taken for a conflict.
bool isServerModification(SyncInstructions instruction)
{
    return instruction == VOREL_INSTRUCTION_NEW || instruction == VOREL_INSTRUCTION_SYNC
        || instruction == VOREL_INSTRUCTION_RENAME || instruction == VOREL_INSTRUCTION_TYPE_CHANGE;
}

// Whether the (possibly null) permissions allow what the letter stands for.
bool allows(const RemotePermissions &perms, RemotePermissions::Permissions letter)
{
    // Null permissions mean that none are known, and they forbid nothing.
    return perms.isNull() || perms.hasPermission(letter);
}

ItemType fileOrDirectory(bool isDirectory)
{
    return isDirectory ? ItemTypeDirectory : ItemTypeFile;
}

// The server's view of an entry, copied into the item before any decision.
void copyServerEntry(SyncFileItem &item, const RemoteInfo &serverEntry, const QString &remoteRoot,
                     const Capabilities &capabilities)
{
    item._checksumHeader = serverEntry.checksumHeader;
    item._fileId = serverEntry.fileId;
    item._remotePerm = serverEntry.remotePerm;
    item._isShared = serverEntry.remotePerm.hasPermission(RemotePermissions::PermShared) || serverEntry.sharedByMe;
    item._sharedByMe = serverEntry.sharedByMe;
    item._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    // Replaces a placeholder type taken from the record; processFileAnalyzeLocalInfo puts
    // ItemTypeVirtualFile back where it applies.
    item._type = fileOrDirectory(serverEntry.isDirectory);
    item._etag = serverEntry.etag;
    item._directDownloadUrl = serverEntry.directDownloadUrl;
    item._directDownloadCookies = serverEntry.directDownloadCookies;
    // A general status for encrypted entries. For a folder with a record, finalizeAnalysis puts
    // the recorded status in its place.
    item._e2eEncryptionStatus = serverEntry.isE2eEncrypted ? EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0
                                                           : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    if (serverEntry.isE2eEncrypted) {
        item._e2eEncryptionServerCapability =
            itemEncryptionStatusFromApiVersion(capabilities.clientSideEncryptionVersion());
    }
    // The same cut as in processEntry, but here the remote root is taken to begin with a slash:
    // "/docs/" has 6 characters, and mid(5) of "docs/3fa2" is "3fa2".
    item._encryptedFileName = item.isEncrypted() && !serverEntry.e2eMangledName.isEmpty()
        ? serverEntry.e2eMangledName.mid(remoteRoot.size() - 1)
        : QString();
    item._locked = serverEntry.locked;
    item._lockOwnerDisplayName = serverEntry.lockOwnerDisplayName;
    item._lockOwnerId = serverEntry.lockOwnerId;
    item._lockOwnerType = serverEntry.lockOwnerType;
    item._lockEditorApp = serverEntry.lockOwnerEditor;
    item._lockTime = serverEntry.lockTime;
    item._lockTimeout = serverEntry.lockTimeout;
    item._lockToken = serverEntry.lockToken;
    item._isLivePhoto = serverEntry.isLivePhoto;
    item._livePhotoFile = serverEntry.livePhotoFile;
    item._folderQuota = serverEntry.folderQuota;
}

// The server size that compares with the local side: an encrypted placeholder does not
// count the encryption tag. needsUpdate: the placeholder still carries the tagged size.
struct ServerSize
{
    qint64 size = 0;
    bool needsUpdate = false;
};

ServerSize serverSizeOf(const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    // A server size of 1016 gives 1000; if the placeholder is recorded with 1016, needsUpdate is
    // true, with 1000 it is false. Sizes below the tag are left alone, so the result does not go
    // negative.
    if (dbEntry.isVirtualFile() && !dbEntry.e2eMangledName().isEmpty() && serverEntry.size >= e2eeTagSize) {
        return {serverEntry.size - e2eeTagSize, dbEntry._fileSize == serverEntry.size};
    }
    return {serverEntry.size, false};
}

// Whether path names an entry directly inside directory (empty for the sync root).
bool isDirectlyIn(const QString &path, const QString &directory)
{
    const auto lastSlash = path.lastIndexOf(QLatin1Char('/'));
    if (directory.isEmpty()) {
        return lastSlash == -1;
    }
    // For "docs/a.txt" and "docs" the last slash is at 4, the length of "docs", and the start
    // agrees. In "docs/sub/a.txt" it is at 8, so that path is not directly inside.
    return lastSlash == directory.size() && path.startsWith(directory);
}

// Goes by the name alone, because it is asked about a file that is gone from the disk.
bool isLivePhotoVideo(const QString &file)
{
    return QMimeDatabase().mimeTypeForFile(file, QMimeDatabase::MatchExtension).inherits(QStringLiteral("video/quicktime"));
}

} // namespace

// On failure the item's checksum stays as it was. isLocalMove then goes on without the comparison,
// while analyzeLocalChange leaves the file to be uploaded.
bool computeLocalChecksum(const QByteArray &header, const QString &path, const SyncFileItemPtr &item)
{
    auto checksumHeader = FileSystem::localChecksumHeader(header, path);
    if (checksumHeader.isEmpty()) {
        return false;
    }
    item->_checksumHeader = std::move(checksumHeader);
    return true;
}

// ---------------------------------------------------------------------------------------
// The server side

void ProcessDirectoryJob::processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, PathTuple path,
                                                       const LocalInfo &localEntry, const RemoteInfo &serverEntry,
                                                       const SyncJournalFileRecord &dbEntry)
{
    copyServerEntry(*item, serverEntry, _phase->_remoteRoot, _phase->_account->capabilities());

    // The comparisons below rest on these four values. An entry without one of them is an error
    // rather than a change, and counts as ignored so that its folder is kept.
    if (serverEntry.size == -1 || serverEntry.remotePerm.isNull() || serverEntry.etag.isEmpty()
        || serverEntry.fileId.isEmpty()) {
        qCWarning(lcDiscovery) << "The response provided by the server is missing data:" << serverEntry.name
                           << serverEntry.size << serverEntry.remotePerm.toString() << serverEntry.etag
                           << serverEntry.fileId;
        item->_instruction = VOREL_INSTRUCTION_ERROR;
        item->_errorString = serverEntry.isDirectory ? tr("Folder is not accessible on the server.", "server error")
                                                     : tr("File is not accessible on the server.", "server error");
        _childIgnored = true;
        emit _phase->itemDiscovered(item);
        return;
    }

    // Comes before the split into new and known entries, so that a lock is watched on both.
    scheduleLockExpiry(path, serverEntry, dbEntry);

    if (!dbEntry.isValid()) {
        processFileAnalyzeServerNew(item, path, localEntry, serverEntry);
        return;
    }

    if (serverEntry.isDirectory) {
        _phase->checkSelectiveSyncExistingFolder(path._serverPath);
        // The server showed this folder at its recorded place during this run. confirmServerRename
        // asks for that before it takes a move away from here.
        if (dbEntry._fileId == serverEntry.fileId) {
            _phase->noteFolderListedAtItsRecord(path._journalPath);
        }
    }
    // The mode says where the children's server side comes from: a listing with NormalQuery, the
    // journal with ParentNotChanged.
    const auto childServerMode = analyzeServerChange(item, path, localEntry, serverEntry, dbEntry);
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, childServerMode);
}

void ProcessDirectoryJob::scheduleLockExpiry(const PathTuple &path, const RemoteInfo &serverEntry,
                                             const SyncJournalFileRecord &dbEntry)
{
    // A lock with a timeout of 0 has no end to wait for, so nothing is scheduled.
    if (serverEntry.locked == SyncFileItemEnums::LockStatus::LockedItem && serverEntry.lockTimeout > 0) {
        const auto now = QDateTime::currentSecsSinceEpoch();
        // One second after the lock ends, but at least 5 seconds from now. Locked at 1000 for 300
        // seconds and seen at 1200, that is 101 seconds; seen at 1400, the sum is -99 and becomes
        // 5.
        const auto seconds = std::max<qint64>(serverEntry.lockTime + serverEntry.lockTimeout - now + 1, 5);
        qCInfo(lcDiscovery) << "File" << path._journalPath << "is locked; syncing it again in" << seconds << "seconds";
        _phase->scheduleSyncOf(path._journalPath, seconds);
    } else if (serverEntry.locked == SyncFileItemEnums::LockStatus::UnlockedItem && dbEntry._lockstate._locked) {
        _phase->unscheduleSyncOf(path._journalPath);
    }
}

ProcessDirectoryJob::QueryMode ProcessDirectoryJob::analyzeServerChange(const SyncFileItemPtr &item, const PathTuple &path,
                                                                        const LocalInfo &localEntry,
                                                                        const RemoteInfo &serverEntry,
                                                                        const SyncJournalFileRecord &dbEntry)
{
    const auto serverSize = serverSizeOf(serverEntry, dbEntry);
    const auto takeServerTimeAndSize = [&] {
        item->_modtime = serverEntry.modtime;
        item->_size = serverSize.size;
    };
    const auto change = [&](SyncInstructions instruction) {
        item->_instruction = instruction;
        item->_direction = SyncFileItem::Down;
    };

    // The order of the tests decides: a change of type, a pending download, missing read
    // permission, the ETag, and then lesser differences. Whatever passes them is unchanged on the
    // server.
    if (serverEntry.isDirectory != dbEntry.isDirectory()) {
        change(VOREL_INSTRUCTION_TYPE_CHANGE);
        takeServerTimeAndSize();
    } else if ((dbEntry._type == ItemTypeVirtualFileDownload || localEntry.type == ItemTypeVirtualFileDownload)
               && (localEntry.isValid() || _localQueryMode == ParentNotChanged)) {
        change(VOREL_INSTRUCTION_SYNC);
        item->_type = ItemTypeVirtualFileDownload;
    } else if (!allows(serverEntry.remotePerm, RemotePermissions::PermRead)) {
        // An entry that may no longer be read is treated here as if it had been removed on the
        // server.
        change(VOREL_INSTRUCTION_REMOVE);
    } else if (dbEntry._etag != serverEntry.etag) {
        if (serverEntry.isDirectory) {
            // A folder has no content of its own to fetch; what changed below it is found by
            // listing it.
            change(VOREL_INSTRUCTION_UPDATE_METADATA);
        } else if (!localEntry.isValid() && _localQueryMode != ParentNotChanged) {
            // Changed on the server and gone here: NEW counts as a server modification, so
            // analyzeMissingLocalEntry brings the file back instead of deleting it on the server.
            change(VOREL_INSTRUCTION_NEW);
        } else {
            change(VOREL_INSTRUCTION_SYNC);
        }
        takeServerTimeAndSize();
    } else if (dbEntry._modtime != serverEntry.modtime && localEntry.size == serverSize.size
               && dbEntry._fileSize == serverSize.size) {
        // The ETag is the recorded one and the sizes agree on the three sides, so the time is
        // taken over without a download.
        change(VOREL_INSTRUCTION_UPDATE_METADATA);
        takeServerTimeAndSize();
    } else if (serverSize.needsUpdate) {
        qCDebug(lcDiscovery) << "Placeholder" << path._journalPath << "changes its size from" << dbEntry._fileSize << "to"
                         << serverSize.size;
        change(VOREL_INSTRUCTION_UPDATE_METADATA);
        item->_size = serverSize.size;
    } else if (dbEntry._remotePerm == serverEntry.remotePerm && dbEntry._fileId == serverEntry.fileId) {
        // No instruction is set: what happens to the entry is left to the local analysis.
        return unchangedFolderQueryMode(serverEntry, dbEntry);
    } else {
        change(VOREL_INSTRUCTION_UPDATE_METADATA);
    }
    return _serverQueryMode;
}

ProcessDirectoryJob::QueryMode ProcessDirectoryJob::unchangedFolderQueryMode(const RemoteInfo &serverEntry,
                                                                             const SyncJournalFileRecord &dbEntry)
{
    // The sum below has a meaning only for encrypted folders while a vfs is in use.
    if (_phase->_syncOptions._vfs->mode() == Vfs::Off || !dbEntry.isDirectory() || !dbEntry.isE2eEncrypted()) {
        return ParentNotChanged;
    }
    // A folder encrypted by an older client counts its files with the tag; once every
    // child is accounted for, list it again so that its placeholders can be fixed.
    qint64 childrenSize = 0;
    const auto listed = _phase->_journal->listFilesInPath(dbEntry._path, [&](const SyncJournalFileRecord &child) {
        switch (child._type) {
        case ItemTypeFile:
        case ItemTypeVirtualFileDehydration:
            // A full file is on record with its clear size, so the tag is added to compare with
            // the server. A file of 100 bytes and a placeholder recorded with 216 give 116 + 216 =
            // 332.
            childrenSize += child._fileSize + e2eeTagSize;
            break;
        case ItemTypeVirtualFile:
        case ItemTypeVirtualFileDownload:
            childrenSize += child._fileSize;
            break;
        default:
            break;
        }
    });
    // A sum that differs means that the journal does not account for the folder's whole content,
    // or that its placeholders are on record without the tag.
    if (!listed || childrenSize == 0 || childrenSize != serverEntry.folderSize) {
        return ParentNotChanged;
    }
    qCInfo(lcDiscovery) << "Migration of E2EE folder " << dbEntry.path()
                    << " from older version to the one, supporting the implicit VFS hydration.";
    return NormalQuery;
}

// The server has an entry that the journal does not know: new there, moved there, or present on
// both sides. Reasons to leave it alone come first. Then a local entry decides, and without one
// the records with the same file id are tried as the source of a move.
void ProcessDirectoryJob::processFileAnalyzeServerNew(const SyncFileItemPtr &item, PathTuple &path,
                                                      const LocalInfo &localEntry, const RemoteInfo &serverEntry)
{
    if (checkNewDeleteConflict(item)) {
        return;
    }
    item->_instruction = VOREL_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Down;
    item->_modtime = serverEntry.modtime;
    item->_size = serverEntry.size;

    // Spares a journal lookup for each new entry while there are no case clash records.
    if (_phase->hasCaseClashRecords()) {
        const auto conflict = _phase->_journal->caseConflictRecordByBasePath(item->_file);
        if (conflict.isValid() && QString::fromUtf8(conflict._path).contains(QStringLiteral("(case clash from"))) {
            qCInfo(lcDiscovery) << "should ignore" << item->_file << "has already a case clash conflict record"
                            << conflict._path;
            item->_instruction = VOREL_INSTRUCTION_IGNORE;
            return;
        }
    }
    // A plain file below an encrypted folder is not downloaded. processFileAnalyzeLocalInfo makes
    // the same test for entries that do not pass through here.
    if (_isInsideEncryptedTree && !item->isDirectory()
        && item->_e2eEncryptionStatus == EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted) {
        qCWarning(lcDiscovery) << "remote file inside an encrypted folder" << item->_file << "is directory"
                           << item->isDirectory() << "encryption status" << item->_e2eEncryptionStatus;
        item->_instruction = VOREL_INSTRUCTION_IGNORE;
        emit _phase->itemDiscovered(item);
        return;
    }
    if (!allows(serverEntry.remotePerm, RemotePermissions::PermRead)) {
        item->_instruction = VOREL_INSTRUCTION_IGNORE;
        emit _phase->itemDiscovered(item);
        return;
    }
    const SyncJournalFileRecord noRecord;
    if (localEntry.isValid()) {
        if (!takeFolderMovedOnBothSides(item, path, localEntry, serverEntry)) {
            postProcessServerNew(item, path, localEntry, serverEntry, noRecord);
        }
        return;
    }

    // Without a local entry the name may be the target of a move made on the server.
    bool decided = false;
    bool waitsForServer = false;
    // Several records can carry one file id. Once a candidate has settled the matter, decided
    // turns the remaining calls into no-ops.
    const auto ok = _phase->_journal->getFileRecordsByFileId(serverEntry.fileId, [&](const SyncJournalFileRecord &base) {
        if (decided || !base.isValid()) {
            return;
        }
        const auto verdict = checkServerRenameCandidate(item, path, serverEntry, base);
        decided = verdict != ServerRenameCandidate::NextCandidate;
        waitsForServer = verdict == ServerRenameCandidate::WaitingForServer;
    });
    if (!ok) {
        reportJournalError();
        return;
    }
    // confirmServerRename now holds the item and finishes it when the server answers. Going on
    // here would finish it twice.
    if (waitsForServer) {
        return;
    }
    if (item->_instruction == VOREL_INSTRUCTION_NEW) {
        postProcessServerNew(item, path, localEntry, serverEntry, noRecord);
        return;
    }
    // A rename was applied: path was changed through its reference and now names the old places.
    // The empty record is passed on, as the new place has none.
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, noRecord, _serverQueryMode);
}

// Judges one record as the source of a move. NoRename settles the entry as new; NextCandidate
// leaves the question open, since another record with the same id may fit.
ProcessDirectoryJob::ServerRenameCandidate ProcessDirectoryJob::checkServerRenameCandidate(
    const SyncFileItemPtr &item, PathTuple &path, const RemoteInfo &serverEntry, const SyncJournalFileRecord &base)
{
    // The old file was waiting to be downloaded. The request passes to the new name, and the entry
    // comes down as new.
    if (base._type == ItemTypeVirtualFileDownload) {
        item->_type = ItemTypeVirtualFileDownload;
        return ServerRenameCandidate::NoRename;
    }
    if (base._type == ItemTypeVirtualFileDehydration) {
        return ServerRenameCandidate::NoRename;
    }
    if (base.isDirectory() != item->isDirectory()) {
        qCInfo(lcDiscovery) << "file types different, not a rename";
        return ServerRenameCandidate::NoRename;
    }
    // A rename would carry the old content to the new name, so a file whose time or size differs
    // is fetched instead.
    if (!serverEntry.isDirectory && (base._modtime != serverEntry.modtime || base._fileSize != serverEntry.size)) {
        qCInfo(lcDiscovery) << "file metadata different, forcing a download of the new file";
        return ServerRenameCandidate::NoRename;
    }
    const auto oldPath = base.path();
    if (_phase->wasRenamed(oldPath)) {
        qCInfo(lcDiscovery) << "folder already has a rename entry, skipping";
        return ServerRenameCandidate::NextCandidate;
    }
    if (!base.e2eMangledName().isEmpty()) {
        qCWarning(lcDiscovery) << "Encrypted file can not rename";
        return ServerRenameCandidate::NoRename;
    }
    // The record may name a place below a folder that was itself moved here in this run, so the
    // path is brought up to where the entry lies on disk now.
    const auto localOldPath = _phase->adjustRenamedPath(oldPath, SyncFileItem::Up);
    const QString absoluteOldPath = _phase->_localRoot + localOldPath;
    if (base.isDirectory()) {
        // One side may have moved A into B while the other moved B into A. Both cannot be carried
        // out, so the one found later is not taken as a move.
        if (_phase->folderMoves().movesIntoItself(oldPath, _currentPath._journalPath)) {
            qCInfo(lcDiscovery) << "Not a rename, the folder went into" << path._targetPath
                                << "which was moved here into it:" << oldPath;
            return ServerRenameCandidate::NoRename;
        }
        // There must still be a folder on disk that can be renamed; the next record may have one.
        if (!QFileInfo(absoluteOldPath).isDir()) {
            qCInfo(lcDiscovery) << "Local directory does not exist anymore." << absoluteOldPath;
            return ServerRenameCandidate::NextCandidate;
        }
    } else {
        vorel_file_stat_s stat;
        if (vorel_vio_local_stat(absoluteOldPath, &stat, false) != 0) {
            qCInfo(lcDiscovery) << "Local file does not exist anymore." << absoluteOldPath;
            return ServerRenameCandidate::NextCandidate;
        }
        // An edited file must not be moved as if it were the recorded one. holdsRecordedContent
        // adds the case of an edit that kept both time and size.
        if (stat.modtime != base._modtime || stat.size != base._fileSize
            || !holdsRecordedContent(stat.inode, stat.ctime_ns, base, localOldPath)) {
            qCInfo(lcDiscovery) << "File has changed locally, not a rename." << oldPath;
            return ServerRenameCandidate::NextCandidate;
        }
    }

    if (base.isVirtualFile()) {
        item->_type = ItemTypeVirtualFile;
    }
    // A deletion that was queued for the old path shows that the server no longer has it, so the
    // move is certain. Otherwise the old place may simply not have been looked at yet.
    if (_phase->findAndCancelDeletedJob(oldPath).first) {
        applyRemoteRename(item, path, base);
        return ServerRenameCandidate::Renamed;
    }
    confirmServerRename(item, path, serverEntry, base);
    return ServerRenameCandidate::WaitingForServer;
}

// The old path may still exist on the server (a copy, not a move): ask before renaming.
void ProcessDirectoryJob::confirmServerRename(const SyncFileItemPtr &item, const PathTuple &path,
                                              const RemoteInfo &serverEntry, const SyncJournalFileRecord &base)
{
    ++_pendingListings;
    auto job = new RequestEtagJob(_phase->_account, _phase->_remoteRoot + base.path(), this);
    // path, entry and record are copied into the callback, because the caller's are gone when it
    // runs. It is mutable so that applyRemoteRename can change its copy of the path.
    connect(job, &RequestEtagJob::finishedWithResult, this,
            [this, item, path = PathTuple(path), serverEntry, base](const HttpResult<QByteArray> &etag) mutable {
                --_pendingListings;
                _phase->scheduleMoreJobs();
                const auto oldPath = base.path();
                // Only a 404 for the old path shows a move. An ETag means that it is a copy,
                // another error proves nothing, and a rename noted meanwhile has claimed the
                // source; the entry is then taken as new.
                if (etag || etag.error().code != 404 || _phase->wasRenamed(oldPath)) {
                    postProcessServerNew(item, path, LocalInfo(), serverEntry, SyncJournalFileRecord());
                    return;
                }
                if (item->isDirectory() && _phase->wasFolderListedAtItsRecord(oldPath)) {
                    leaveServerMoveToNextRun(item, path);
                    return;
                }
                // A deletion of the old path may have been queued while the answer was on its way.
                _phase->findAndCancelDeletedJob(oldPath);
                applyRemoteRename(item, path, base);
                // A change below this folder on the server, as any other: should the folder be
                // deleted here, it stays with what moved in.
                _childModified = true;
                // Goes past the local analysis, as there is no entry at the new name to compare
                // with. After a rename the folder is still read from disk, under its old name.
                processFileFinalize(item, path, item->isDirectory(),
                                    item->_instruction == VOREL_INSTRUCTION_RENAME ? NormalQuery : ParentDontExist,
                                    _serverQueryMode);
            });
    job->start();
}

// The server moved the folder while this run listed it: its old place still had it, and
// the items found there go ahead. Taken here as well, the move would take the folder away
// from under them. The next run lists the folders above again, finds the folder only here,
// and takes the move.
void ProcessDirectoryJob::leaveServerMoveToNextRun(const SyncFileItemPtr &item, const PathTuple &path)
{
    qCInfo(lcDiscovery) << "Moved on the server during this run:" << item->_file << "left to the next run";
    item->_instruction = VOREL_INSTRUCTION_ERROR;
    item->_status = SyncFileItem::SoftError;
    item->_errorString = tr("The folder was moved on the server while this sync looked at it; the next sync takes the move.");
    // Without this the folders above the new place could count as unchanged in the next run, and
    // the move would not be seen.
    _phase->_journal->schedulePathForRemoteDiscovery(path._targetPath);
    _phase->needAnotherSync();
    emit _phase->itemDiscovered(item);
}

// Makes the item a rename from the place on disk to the target, and points path to the old places,
// so that children are found by their old records. A deletion queued for the old path must be
// cancelled beforehand, or it would be both renamed and removed.
void ProcessDirectoryJob::applyRemoteRename(const SyncFileItemPtr &item, PathTuple &path,
                                            const SyncJournalFileRecord &base)
{
    const auto oldPath = base.path();
    const auto localOldPath = _phase->adjustRenamedPath(oldPath, SyncFileItem::Up);
    _phase->noteServerRename(oldPath, path._targetPath, path._serverPath);
    if (item->isDirectory()) {
        _phase->folderMoves().noteFolderMove(oldPath, _currentPath._journalPath);
    }
    item->_modtime = base._modtime;
    item->_inode = base._inode;
    item->_instruction = VOREL_INSTRUCTION_RENAME;
    item->_direction = SyncFileItem::Down;
    item->_renameTarget = path._targetPath;
    // _file is the place on disk now, _originalFile the place in the journal. They differ if a
    // folder above was moved here.
    item->_file = localOldPath;
    item->_originalFile = oldPath;
    path._journalPath = oldPath;
    path._localPath = localOldPath;
    qCInfo(lcDiscovery) << "Rename detected (down) " << item->_file << " -> " << item->_renameTarget;
}

// A folder new at the same place on both sides, holding the inode of a record here and its
// file id on the server, was moved the same way on both sides: by the user on both, or by a
// run that moved it on the server and was stopped before it wrote down the move. It is that
// record's folder, moved: its records follow it, and below it only what changed since is
// synced. Taken for new on both sides instead, what was deleted in it here would come back.
bool ProcessDirectoryJob::takeFolderMovedOnBothSides(const SyncFileItemPtr &item, PathTuple &path,
                                                     const LocalInfo &localEntry, const RemoteInfo &serverEntry)
{
    // Files moved on both sides are dealt with elsewhere, in processFileMovedOnBothSides.
    if (!localEntry.isDirectory || !serverEntry.isDirectory || _isInsideEncryptedTree) {
        return false;
    }
    SyncJournalFileRecord base;
    if (!_phase->_journal->getFileRecordByInode(localEntry.inode, &base)) {
        reportJournalError();
        // True means that the caller has nothing left to do: the error is reported, and the entry
        // must not go on as new.
        return true;
    }
    if (!isSameFolderMovedHere(base, serverEntry, path)) {
        return false;
    }
    applyMoveOnBothSides(item, path, base);
    // Both sides are listed below the folder, because either may have changed since the move.
    processFileFinalize(item, path, true, NormalQuery, NormalQuery);
    return true;
}

// The record is of a plain folder the server holds under the same file id, and its old place
// is free: it is not this name, no move of this run starts there, nothing is left there here,
// and taking the move would not put the folder inside itself.
bool ProcessDirectoryJob::isSameFolderMovedHere(const SyncJournalFileRecord &base, const RemoteInfo &serverEntry,
                                                const PathTuple &path) const
{
    if (!base.isValid() || base._type != ItemTypeDirectory || base._fileId != serverEntry.fileId
        || base.isE2eEncrypted()) {
        return false;
    }
    const auto oldPath = base.path();
    return oldPath != path._journalPath && !_phase->wasRenamed(oldPath)
        && !QFileInfo::exists(_phase->_localRoot + _phase->adjustRenamedPath(oldPath, SyncFileItem::Up))
        && !_phase->folderMoves().movesIntoItself(oldPath, _currentPath._journalPath);
}

// The item renames the record from its old place, as a move of the server would; the folder
// is at its new place here already, so its local path stays, and the move counts as one of
// each side.
void ProcessDirectoryJob::applyMoveOnBothSides(const SyncFileItemPtr &item, PathTuple &path,
                                               const SyncJournalFileRecord &base)
{
    const auto oldPath = base.path();
    // Whether a deletion was queued does not matter: the old place is empty here, and the server
    // holds the file id at the new one.
    _phase->findAndCancelDeletedJob(oldPath);
    const QString movedHere = path._localPath;
    applyRemoteRename(item, path, base);
    path._localPath = movedHere;
    _phase->noteLocalRename(oldPath, path._targetPath);
    qCInfo(lcDiscovery) << "Moved the same way on both sides:" << oldPath << "->" << path._targetPath;
}

// Takes an entry that is new on the server to the local analysis, as a placeholder where mode and
// pin allow it. A folder first waits for the selective sync check.
void ProcessDirectoryJob::postProcessServerNew(const SyncFileItemPtr &item, PathTuple &path,
                                               const LocalInfo &localEntry, const RemoteInfo &serverEntry,
                                               const SyncJournalFileRecord &dbEntry)
{
    const auto vfsMode = _phase->_syncOptions._vfs->mode();
    // No placeholder is made of something already on disk, in a folder pinned AlwaysLocal, or of
    // an exclude file.
    const bool mayBeVirtual = !localEntry.isValid() && _pinState != PinState::AlwaysLocal
        && !FileSystem::isExcludeFile(item->_file);

    if (item->isDirectory()) {
        if (mayBeVirtual && vfsMode == Vfs::WindowsCfApi && !item->isEncrypted()) {
            item->_type = ItemTypeVirtualDirectory;
        }
        // Raised before the call, so that the count is right whether the answer comes at once or
        // later.
        ++_pendingListings;
        _phase->checkSelectiveSyncNewFolder(path._serverPath, serverEntry.remotePerm,
                                            [=, this](bool heldBack) {
                                                --_pendingListings;
                                                if (heldBack) {
                                                    // Still a server change below this folder.
                                                    _childModified = true;
                                                } else {
                                                    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry,
                                                                                dbEntry, _serverQueryMode);
                                                }
                                                _phase->scheduleMoreJobs();
                                            });
        return;
    }

    if (mayBeVirtual && vfsMode != Vfs::Off) {
        // Tested so that an ItemTypeVirtualFileDownload, which checkServerRenameCandidate may have
        // set, is not turned back into a plain placeholder.
        if (item->_type == ItemTypeFile) {
            item->_type = ItemTypeVirtualFile;
        }
        if (vfsMode == Vfs::WithSuffix) {
            // The journal path gets its suffix here; the item's own name gets it later, in
            // adjustForVirtualFiles.
            addVirtualFileSuffix(path._journalPath);
        }
    }
    if (vfsMode != Vfs::Off && !item->_encryptedFileName.isEmpty()) {
        // The size without the encryption tag: 1016 bytes on the server are shown as 1000.
        item->_size = serverEntry.size - e2eeTagSize;
    }
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
}

// ---------------------------------------------------------------------------------------
// The local side

void ProcessDirectoryJob::processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple path,
                                                      const LocalInfo &localEntry, const RemoteInfo &serverEntry,
                                                      const SyncJournalFileRecord &dbEntry, QueryMode childServerMode)
{
    // The server side counts as missing if it was listed without this entry, or if the parent is
    // unchanged and the journal has no record. An unchanged parent with a record counts as
    // present.
    const bool noServerEntry = (_serverQueryMode != ParentNotChanged && !serverEntry.isValid())
        || (_serverQueryMode == ParentNotChanged && !dbEntry.isValid());
    if (noServerEntry) {
        // What lies below a folder that the server does not have cannot be listed there.
        childServerMode = ParentDontExist;
    }
    bool serverModified = isServerModification(item->_instruction);

    if (serverModified && _isInsideEncryptedTree && !item->isDirectory()
        && item->_e2eEncryptionStatus == EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted) {
        qCWarning(lcDiscovery) << "remote file inside an encrypted folder" << item->_file << "is directory"
                           << item->isDirectory() << "encryption status" << item->_e2eEncryptionStatus;
        item->_instruction = VOREL_INSTRUCTION_IGNORE;
    }
    item->_folderQuota = serverEntry.isValid() ? serverEntry.folderQuota : FolderQuota{};

    // If the disk was not read, the record says whether a placeholder lies there.
    const bool localVirtual = localEntry.isVirtualFile || (_localQueryMode == ParentNotChanged && dbEntry.isVirtualFile());
    if (serverModified && item->_instruction != VOREL_INSTRUCTION_TYPE_CHANGE
        && item->_type != ItemTypeVirtualFileDownload && localVirtual) {
        // The placeholder only learns the server's new metadata.
        item->_instruction = VOREL_INSTRUCTION_UPDATE_METADATA;
        item->_type = ItemTypeVirtualFile;
        // Cleared, so that new metadata for a placeholder neither leads to a conflict nor counts
        // as a change that keeps a deleted folder above it.
        serverModified = false;
    }
    if (dbEntry.isVirtualFile() && (!localEntry.isValid() || localEntry.isVirtualFile)
        && item->_type != ItemTypeVirtualFileDownload && item->_instruction != VOREL_INSTRUCTION_TYPE_CHANGE) {
        // copyServerEntry left a plain file type here, but the record is a placeholder's and no
        // full file has taken its place on disk.
        item->_type = ItemTypeVirtualFile;
    }
    // Lets the folders above know of the change: one of them that was deleted here then stays.
    _childModified |= serverModified;

    const Analysis analysis{item, path, localEntry, serverEntry, dbEntry, childServerMode, noServerEntry, serverModified};
    // One of three ways is taken: nothing on disk, an entry with a record, or an entry without
    // one.
    if (!localEntry.isValid()) {
        analyzeMissingLocalEntry(analysis);
    } else if (dbEntry.isValid()) {
        analyzeKnownLocalEntry(analysis);
    } else {
        analyzeNewLocalEntry(analysis);
    }
}

void ProcessDirectoryJob::finishAnalysis(const Analysis &a)
{
    finalizeAnalysis(a.item, a.path, a.localEntry, a.serverEntry, a.dbEntry, a.childServerMode);
}

// A missing entry means a deletion only if the disk was read. With ParentNotChanged the record
// stands for it, and what the server did is all that counts.
void ProcessDirectoryJob::analyzeMissingLocalEntry(const Analysis &a)
{
    const auto &item = a.item;
    const auto &dbEntry = a.dbEntry;
    if (_localQueryMode == ParentNotChanged && dbEntry.isValid()) {
        if (a.noServerEntry) {
            qCInfo(lcDiscovery) << "File" << item->_file << "is not anymore on server. Going to delete it locally.";
            item->_instruction = VOREL_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else if (dbEntry._type == ItemTypeVirtualFileDehydration) {
            // The pin asks for a dehydration although neither side changed. The type is set again
            // because analyzeFile has reset it.
            item->_direction = SyncFileItem::Down;
            item->_instruction = VOREL_INSTRUCTION_SYNC;
            item->_type = ItemTypeVirtualFileDehydration;
        }
        finishAnalysis(a);
        return;
    }
    if (a.noServerEntry) {
        // Gone on both sides; unless a move found later in this discovery takes it along.
        qCInfo(lcDiscovery) << "Stale DB entry (missing local/server entries)"
                            << " path=" << a.path._journalPath << " db_etag=" << dbEntry._etag
                            << " db_inode=" << dbEntry._inode;
        _phase->removals().noteStale(a.path._journalPath, a.path._targetPath);
        return;
    }
    // An entry deleted here has three outcomes. The video of a live photo is fetched again; an
    // entry that changed on the server, or whose record marks ignored children there, keeps its
    // instruction; the rest is deleted on the server.
    if (dbEntry._isLivePhoto && isLivePhotoVideo(item->_file)) {
        qCInfo(lcDiscovery) << "Live photo video file deletion detected, redownloading" << item->_file;
        item->_direction = SyncFileItem::Down;
        item->_instruction = VOREL_INSTRUCTION_SYNC;
    } else if (!a.serverModified && !dbEntry._ignoredChildrenRemote) {
        // Deleted locally: delete it on the server too.
        item->_instruction = VOREL_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Up;
    }
    finishAnalysis(a);
}

// File and record are both there. The cases run from the special to the general: a placeholder, an
// unchanged entry, a placeholder that lost its suffix, and then a real change, which
// analyzeLocalChange takes.
void ProcessDirectoryJob::analyzeKnownLocalEntry(const Analysis &a)
{
    const auto &item = a.item;
    const auto &localEntry = a.localEntry;
    const auto &dbEntry = a.dbEntry;
    item->_inode = localEntry.inode;
    // Goes into the record with the item, so that a later run can notice an edit that keeps size
    // and second.
    item->_localChangeTime = localEntry.changeTimeToRecord;

    const bool typeMatch = dbEntry.isDirectory() == localEntry.isDirectory;
    const bool suffixMode = _phase->_syncOptions._vfs->mode() == Vfs::WithSuffix;
    const bool sameTimeAndSize = localEntry.modtime == dbEntry._modtime && localEntry.size == dbEntry._fileSize;

    if (typeMatch && localEntry.isVirtualFile) {
        if (a.noServerEntry) {
            item->_instruction = VOREL_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else if (!dbEntry.isVirtualFile() && suffixMode) {
            // The suffix was put on a full file. If time and size are the recorded ones, the file
            // can be turned into a placeholder; otherwise it may hold an edit that was not synced,
            // and is left alone.
            if (sameTimeAndSize) {
                qCInfo(lcDiscovery) << "Base file was renamed to virtual file:" << item->_file;
                item->_direction = SyncFileItem::Down;
                item->_instruction = VOREL_INSTRUCTION_SYNC;
                item->_type = ItemTypeVirtualFileDehydration;
                addVirtualFileSuffix(item->_file);
                // Set here with the suffix in place. adjustForVirtualFiles fills in only an empty
                // target, so the suffix is not added to it again.
                item->_renameTarget = item->_file;
            } else {
                qCInfo(lcDiscovery) << "Virtual file with non-virtual db entry, ignoring:" << item->_file;
                item->_instruction = VOREL_INSTRUCTION_IGNORE;
            }
        }
        finishAnalysis(a);
        return;
    }
    // The closer check may have to compare the content, so it is made only when time and size
    // agree. A folder counts as unchanged, since its children are looked at one by one.
    const bool localUnchanged = localEntry.isDirectory || (sameTimeAndSize && !changedWithinSizeAndSecond(a));
    if (typeMatch && localUnchanged) {
        // For example, the server deleted "a.txt" while "b.txt", of equal size and time, was moved
        // over it here. With the recorded inode it is the old file itself, and no lookup is
        // needed.
        if (a.noServerEntry && localEntry.inode != dbEntry._inode && holdsAnotherRecordsFile(localEntry, a.path)) {
            // The same bytes, but another record's file moved here after the one the server
            // removed: that removal is not this file's, which goes up as new.
            item->_instruction = VOREL_INSTRUCTION_NEW;
            item->_direction = SyncFileItem::Up;
            item->_checksumHeader.clear();
            item->_size = localEntry.size;
            item->_modtime = localEntry.modtime;
            _childModified = true;
        } else if (a.noServerEntry) {
            item->_instruction = VOREL_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else if (dbEntry._type == ItemTypeVirtualFileDehydration || localEntry.type == ItemTypeVirtualFileDehydration) {
            item->_direction = SyncFileItem::Down;
            item->_instruction = VOREL_INSTRUCTION_SYNC;
            item->_type = ItemTypeVirtualFileDehydration;
        } else if (!a.serverModified) {
            // Local moves are found by inode, so a file that was replaced by an equal one must get
            // its new inode on record.
            const bool sameInode = localEntry.inode == dbEntry._inode;
            const bool missingMetadata = localEntry.isMetadataMissing && item->_type == ItemTypeFile
                && !FileSystem::isLnkFile(item->_file);
            if (!sameInode || missingMetadata || _phase->_syncOptions._vfs->needsMetadataUpdate(*item)) {
                item->_instruction = VOREL_INSTRUCTION_UPDATE_METADATA;
                item->_direction = SyncFileItem::Down;
            } else if (!localEntry.isDirectory && dbEntry._localChangeTime != unknownChangeTime
                       && dbEntry._localChangeTime != localEntry.changeTime
                       && dbEntry._localChangeTime != localEntry.changeTimeToRecord) {
                // Not settled by the record: the content was compared just now.
                learnChangeTime(dbEntry, localEntry.changeTimeToRecord);
            }
        }
        finishAnalysis(a);
        return;
    }
    // Inode and time are those of the placeholder on record, so this is that placeholder under a
    // new name and not another file put in its place.
    if (typeMatch && suffixMode && dbEntry.isVirtualFile() && !localEntry.isVirtualFile
        && localEntry.inode == dbEntry._inode && localEntry.modtime == dbEntry._modtime && localEntry.size == 1) {
        // The user took the suffix off a placeholder: fetch the file.
        item->_direction = SyncFileItem::Down;
        if (a.noServerEntry) {
            item->_instruction = VOREL_INSTRUCTION_REMOVE;
            item->_type = ItemTypeFile;
        } else {
            item->_instruction = VOREL_INSTRUCTION_SYNC;
            item->_type = ItemTypeVirtualFileDownload;
            item->_previousSize = 1;
        }
        finishAnalysis(a);
        return;
    }
    analyzeLocalChange(a, typeMatch);
}

// Whether a file of the record's size and modification second holds what the record says;
// the watcher's report of a change counts too.
bool ProcessDirectoryJob::holdsRecordedContent(quint64 inode, qint64 changeTime, const SyncJournalFileRecord &record,
                                               const QString &localPath) const
{
    return FileSystem::holdsRecordedContent(_phase->_localRoot + localPath, inode, changeTime, record,
                                            _phase->isLocalChangeReported(localPath));
}

// The record of a file found to hold what it says takes the change time of this look at the
// file; nothing else of it changes, and no item is made for it.
void ProcessDirectoryJob::learnChangeTime(const SyncJournalFileRecord &record, qint64 changeTime)
{
    auto learned = record;
    learned._localChangeTime = changeTime;
    // A failure is only logged: the record keeps its old change time, and the next run has to
    // compare again.
    if (const auto written = _phase->_journal->setFileRecord(learned); !written) {
        qCWarning(lcDiscovery) << "Error when setting the file record to the database" << learned.path()
                               << written.error();
    }
}

// True for an edit that kept size and second, such as "10" overwritten with "11" right after the
// last sync. Folders and placeholders have no content to compare and give false.
bool ProcessDirectoryJob::changedWithinSizeAndSecond(const Analysis &a) const
{
    const auto &localEntry = a.localEntry;
    if (localEntry.isDirectory || localEntry.isVirtualFile || !a.dbEntry.isFile()) {
        return false;
    }
    return !holdsRecordedContent(localEntry.inode, localEntry.changeTime, a.dbEntry, a.path._localPath);
}

// The entry differs from its record. The cases in order: the server changed too, the type changed,
// only the time is broken, and lastly a plain edit, which goes up.
void ProcessDirectoryJob::analyzeLocalChange(const Analysis &a, bool typeMatch)
{
    const auto &item = a.item;
    const auto &localEntry = a.localEntry;
    const auto &dbEntry = a.dbEntry;
    const bool suffixMode = _phase->_syncOptions._vfs->mode() == Vfs::WithSuffix;

    // In suffix mode a full file where the record has a placeholder was not compared with the
    // server yet, so it goes the way of a conflict even if the server is unchanged.
    if (a.serverModified || (suffixMode && dbEntry.isVirtualFile())) {
        processFileConflict(item, a.path, localEntry, a.serverEntry, dbEntry);
        finishAnalysis(a);
        return;
    }
    const auto takeLocalState = [&] {
        item->_size = localEntry.size;
        item->_modtime = localEntry.modtime;
        item->_type = fileOrDirectory(localEntry.isDirectory);
        _childModified = true;
    };
    if (!typeMatch) {
        item->_instruction = VOREL_INSTRUCTION_TYPE_CHANGE;
        item->_direction = SyncFileItem::Up;
        // The checksum in the item is still that of the earlier content and must not go along with
        // the new one.
        item->_checksumHeader.clear();
        takeLocalState();
        finishAnalysis(a);
        return;
    }
    // The equal size is needed: with a local time of 0 and a recorded size of 500, a file of 500
    // bytes gets its time back, while one of 501 goes up as an edit.
    if (dbEntry._modtime > 0 && !hasValidModtime(localEntry.modtime) && localEntry.size == dbEntry._fileSize) {
        // Same size, broken time: the content is taken as unchanged and the journal's
        // time is put back on the local file.
        item->_instruction = VOREL_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
        takeLocalState();
        item->_size = localEntry.size > 0 ? localEntry.size : dbEntry._fileSize;
        item->_modtime = dbEntry._modtime;
        item->_previousModtime = dbEntry._modtime;
        finishAnalysis(a);
        return;
    }

    // An edit wins over a removal on the server: the file goes up again as new.
    item->_instruction = a.noServerEntry ? VOREL_INSTRUCTION_NEW : VOREL_INSTRUCTION_SYNC;
    item->_direction = SyncFileItem::Up;
    item->_checksumHeader.clear();
    item->_size = localEntry.size;
    item->_modtime = localEntry.modtime;
    _childModified = true;

    // Mail programs touch their files without changing them.
    if (a.path._journalPath.endsWith(QStringLiteral(".eml"), Qt::CaseInsensitive) && localEntry.size == dbEntry._fileSize
        && !dbEntry._checksumHeader.isEmpty()
        && computeLocalChecksum(dbEntry._checksumHeader, _phase->_localRoot + a.path._localPath, item)
        && item->_checksumHeader == dbEntry._checksumHeader) {
        qCInfo(lcDiscovery) << "NOTE: Checksums are identical, file did not actually change: " << a.path._localPath;
        // The file was read only because its size agreed and a checksum was on record. The
        // comparison also left the checksum, cleared above, in the item again.
        item->_instruction = VOREL_INSTRUCTION_UPDATE_METADATA;
    }
    finishAnalysis(a);
}

// On disk but without a record: a placeholder the server still has, an entry new on both sides, or
// something new here that may be the target of a local move.
void ProcessDirectoryJob::analyzeNewLocalEntry(const Analysis &a)
{
    const auto &item = a.item;
    const auto &localEntry = a.localEntry;
    item->_inode = localEntry.inode;
    item->_localChangeTime = localEntry.changeTimeToRecord;

    if (localEntry.isVirtualFile && !a.noServerEntry) {
        // The preparation made it a metadata update of the placeholder.
        ASSERT(item->_instruction == VOREL_INSTRUCTION_UPDATE_METADATA, "placeholder without record");
        ASSERT(item->_type == ItemTypeVirtualFile, "placeholder without record");
        finishAnalysis(a);
        return;
    }
    if (a.serverModified) {
        processFileConflict(item, a.path, localEntry, a.serverEntry, a.dbEntry);
        finishAnalysis(a);
        return;
    }
    // True means that the item was already reported as a removal; it must not be turned into an
    // upload after that.
    if (checkNewDeleteConflict(item)) {
        return;
    }

    item->_instruction = VOREL_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Up;
    item->_checksumHeader.clear();
    item->_size = localEntry.size;
    item->_modtime = localEntry.modtime;
    item->_type = localEntry.isDirectory ? ItemTypeDirectory : localEntry.isVirtualFile ? ItemTypeVirtualFile : ItemTypeFile;
    _childModified = true;

    const auto conflict = _phase->_journal->caseConflictRecordByBasePath(item->_file);
    if (conflict.isValid() && QString::fromUtf8(conflict._path).contains(QStringLiteral("(case clash from"))) {
        qCInfo(lcDiscovery) << "should ignore" << item->_file << "has already a case clash conflict record" << conflict._path;
        item->_instruction = VOREL_INSTRUCTION_IGNORE;
        return;
    }
    processFileAnalyzeLocalRename(a);
}

// ---------------------------------------------------------------------------------------
// Local moves

void ProcessDirectoryJob::processFileAnalyzeLocalRename(const Analysis &a)
{
    const auto &item = a.item;
    SyncJournalFileRecord base;
    // A rename keeps the inode, so the record with this inode names the old place. If none is
    // found, base stays invalid, and isLocalMove takes that as no move.
    if (!_phase->_journal->getFileRecordByInode(a.localEntry.inode, &base)) {
        reportJournalError();
        return;
    }
    const auto move = evaluateLocalMove(a, base);

    if (move.encryptedMove) {
        qCDebug(lcDiscovery) << "requesting permanent deletion for" << move.oldPath;
        // An encrypted entry is not renamed on the server. Its old place is deleted there, and
        // what has its content here goes up again as new.
        _phase->requestPermanentDeletion(move.oldPath);
    }
    // A placeholder has no content here that could go up again, so it is restored from the server.
    if (move.encryptedPlaceholderMove()) {
        item->_instruction = VOREL_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Down;
        item->_isRestoration = true;
        item->_errorString = tr("Moved to invalid target, restoring");
    }
    // Not a move, or an encrypted entry whose content is here: both are uploaded as new.
    if (!move.isMove || (move.encryptedMove && !move.onlineOnly)) {
        if (base.isE2eEncrypted()) {
            item->_e2eEncryptionStatus = itemEncryptionStatusFromJournal(base._e2eEncryptionStatus);
            item->_e2eEncryptionServerCapability = itemEncryptionStatusFromApiVersion(
                _phase->_account->capabilities().clientSideEncryptionVersion());
            if (item->_e2eEncryptionStatus != item->_e2eEncryptionServerCapability) {
                item->_e2eEncryptionStatus = item->_e2eEncryptionServerCapability;
            }
        }
        processNewLocalEntry(a);
        finishAnalysis(a);
        return;
    }
    // A rename goes up only if the permissions allow it at both ends. A mounted folder is held
    // back if the server marks its mount roots.
    if (move.sourceAllowed && move.destinationAllowed() && !(move.serverHasMountRoot && move.externalStorage)
        && !move.encryptedPlaceholderMove()) {
        confirmLocalRename(a, base, move);
        return;
    }
    refuseLocalMove(a, move);
}

ProcessDirectoryJob::LocalMove ProcessDirectoryJob::evaluateLocalMove(const Analysis &a,
                                                                      const SyncJournalFileRecord &base)
{
    LocalMove move;
    move.isMove = isLocalMove(a, base);
    move.oldPath = base.path();
    const auto vfs = _phase->_syncOptions._vfs;
    move.encryptedMove = move.isMove && (base.isE2eEncrypted() || _isInsideEncryptedTree);
    // Under WindowsCfApi a folder counts as online only without a look at what it holds; for a
    // file the vfs is asked.
    move.onlineOnly = vfs->mode() == Vfs::WindowsCfApi
        && (a.localEntry.isDirectory || vfs->isDehydratedPlaceholder(_phase->_localRoot + a.path._localPath));

    move.sameFolderRename = isDirectlyIn(move.oldPath, _currentPath._journalPath);
    move.destinationNewAllowed = allows(parentPermissions(), a.item->isDirectory() ? RemotePermissions::PermAddFolder
                                                                            : RemotePermissions::PermAddFile);
    // The new place decides which permission the source needs: "docs/a" to "docs/b" asks for
    // PermRename, to "pics/a" for PermMove.
    move.sourceAllowed = allows(base._remotePerm, move.sameFolderRename ? RemotePermissions::PermRename
                                                                        : RemotePermissions::PermMove);
    move.externalStorage = base._remotePerm.hasPermission(RemotePermissions::PermMounted) && base.isDirectory();
    move.serverHasMountRoot = _phase->_account->serverHasMountRootProperty();
    move.basePerm = base._remotePerm;
    return move;
}

// An equal inode alone proves nothing, as a file system may give the number of a deleted file to a
// new one. Type, time, size, old path, content and the moves already taken in this run must not
// speak against the move either.
bool ProcessDirectoryJob::isLocalMove(const Analysis &a, const SyncJournalFileRecord &base)
{
    const auto &item = a.item;
    const auto &localEntry = a.localEntry;
    if (!base.isValid()) {
        qCInfo(lcDiscovery) << "Not a move, no item in db with inode" << localEntry.inode;
        return false;
    }
    if (base.isDirectory() != item->isDirectory()) {
        qCInfo(lcDiscovery) << "Not a move, types don't match" << base._type << item->_type << localEntry.type;
        return false;
    }
    // Folders skip this test, as their time changes whenever an entry is added or removed in them.
    if (!localEntry.isDirectory && !base.isVirtualFile()
        && (localEntry.modtime != base._modtime || localEntry.size != base._fileSize)) {
        qCInfo(lcDiscovery) << "Not a move, mtime or size differs, "
                        << "modtime:" << base._modtime << localEntry.modtime << ", "
                        << "size:" << base._fileSize << localEntry.size;
        return false;
    }
    const auto oldPath = base.path();
    if (oldPathStillExists(oldPath, a.path._localPath)) {
        qCInfo(lcDiscovery) << "Not a move, base file still exists at" << oldPath;
        return false;
    }
    // Size and second can agree by chance; the content settles whether this is the recorded file.
    if (!base._checksumHeader.isEmpty() && item->_type == ItemTypeFile && base._type == ItemTypeFile
        && computeLocalChecksum(base._checksumHeader, _phase->_localRoot + a.path._localPath, item)) {
        qCDebug(lcDiscovery) << "checking checksum of potential rename " << item->_file << item->_checksumHeader
                         << base._checksumHeader;
        if (item->_checksumHeader != base._checksumHeader) {
            qCInfo(lcDiscovery) << "Not a move, checksums differ";
            return false;
        }
    }
    // A record can be the source of one move only. A second file that matches it goes up as new.
    if (_phase->wasRenamed(oldPath)) {
        qCInfo(lcDiscovery) << "Not a move, base path already renamed";
        return false;
    }
    if (item->isDirectory() && _phase->folderMoves().movesIntoItself(oldPath, _currentPath._journalPath)) {
        qCInfo(lcDiscovery) << "Not a move, the folder went into" << a.path._targetPath
                            << "which the server moved into it:" << oldPath;
        return false;
    }
    return true;
}

bool ProcessDirectoryJob::oldPathStillExists(const QString &oldPath, const QString &localPath) const
{
    // A rename that only changes the letter case leaves the old name findable on a
    // case-insensitive file system; it is still a move.
    if (Utility::fsCasePreserving() && oldPath.compare(localPath, Qt::CaseInsensitive) == 0) {
        // For "a.txt" renamed to "A.txt" the paths agree but for case and are not equal, so the
        // answer is false and the rename counts. Asking the disk would find the old name.
        return oldPath == localPath;
    }
    return QFileInfo::exists(_phase->_localRoot + oldPath);
}

// Falls back to two separate steps, a new entry here and the removal of the old path. If the new
// entry cannot be created either, the removal must not go through, or the server would lose the
// content.
void ProcessDirectoryJob::refuseLocalMove(const Analysis &a, const LocalMove &move)
{
    qCInfo(lcDiscovery) << "Move without permission to rename base file, "
                    << "source:" << move.sourceAllowed << ", target:" << move.destinationAllowed()
                    << ", targetNew:" << move.destinationNewAllowed << ", isExternalStorage:" << move.externalStorage
                    << ", serverHasMountRootProperty:" << move.serverHasMountRoot
                    << ", base._remotePerm:" << move.basePerm.toString() << ", base.path():" << move.oldPath;
    processNewLocalEntry(a);
    finishAnalysis(a);
    if (move.destinationNewAllowed && !move.externalStorage && !move.encryptedPlaceholderMove()) {
        return; // the old path's removal follows on its own
    }
    // The server copy of the old path must stay.
    if (_phase->findAndCancelDeletedJob(move.oldPath).first) {
        qCInfo(lcDiscovery) << "Undid remove instruction on source" << move.oldPath;
        // Without its record, and with the folders above listed again, the old entry looks new on
        // the server in the next run and can be fetched.
        if (!_phase->_journal->deleteFileRecord(move.oldPath, true)) {
            qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << move.oldPath;
        }
        _phase->_journal->schedulePathForRemoteDiscovery(move.oldPath);
        _phase->needAnotherSync();
    } else {
        qCInfo(lcDiscovery) << "Preventing future remove on source" << move.oldPath;
        _phase->blockRemoval(move.oldPath);
    }
}

void ProcessDirectoryJob::confirmLocalRename(const Analysis &a, const SyncJournalFileRecord &base, const LocalMove &move)
{
    const auto cancelled = _phase->findAndCancelDeletedJob(move.oldPath);
    if (cancelled.first) {
        auto confirmed = a;
        // With the recorded ETag nothing changed below the old place and the journal is enough;
        // any other ETag means that the folder must be listed.
        confirmed.childServerMode = cancelled.second == base._etag ? ParentNotChanged : NormalQuery;
        applyLocalRename(confirmed.item, confirmed.path, base, confirmed.childServerMode);
        finishAnalysis(confirmed);
        return;
    }

    ++_pendingListings;
    // No deletion was queued, so it is not known whether the old place still exists on the server.
    // It is asked under the path it has there now, as a folder above may have moved.
    QString serverOldPath = _phase->_remoteRoot + _phase->serverPathNow(move.oldPath);
    if (base.isVirtualFile()) {
        // The server knows the file without its placeholder suffix.
        chopVirtualFileSuffix(serverOldPath);
    }
    auto job = new RequestEtagJob(_phase->_account, serverOldPath, this);
    connect(job, &RequestEtagJob::finishedWithResult, this,
            [this, analysis = a, base, move](const HttpResult<QByteArray> &etag) mutable {
                const auto &item = analysis.item;
                // A changed file is not renamed, as its new content would be missed; a changed
                // folder may be, since it is listed afterwards. A source that is gone, already
                // moved, or inside a folder to be restored rules the move out as well.
                if (!etag || (*etag != base._etag && !item->isDirectory()) || _phase->wasRenamed(move.oldPath)
                    || (isAnyParentBeingRestored(move.oldPath) && !move.sameFolderRename)) {
                    qCInfo(lcDiscovery) << "Can't rename because the etag has changed or the directory is gone or we "
                                       "are restoring one of the file's parents."
                                    << move.oldPath;
                    // The item still says NEW and Up from analyzeNewLocalEntry, so a full file is
                    // simply uploaded.
                    processNewLocalEntry(analysis);
                } else {
                    _phase->findAndCancelDeletedJob(move.oldPath);
                    analysis.childServerMode = *etag == base._etag ? ParentNotChanged : NormalQuery;
                    applyLocalRename(item, analysis.path, base, analysis.childServerMode);
                }
                processFileFinalize(item, analysis.path, item->isDirectory(), NormalQuery, analysis.childServerMode);
                // Lowered after the finalisation, which may queue a child job: until then the
                // count keeps processSubJobs from taking this directory for done.
                --_pendingListings;
                _phase->scheduleMoreJobs();
            });
    job->start();
}

// The counterpart of applyRemoteRename. Here the disk has the new place and the server the old
// one, so the local path stays, while journal and server path go back to the source.
void ProcessDirectoryJob::applyLocalRename(const SyncFileItemPtr &item, PathTuple &path, const SyncJournalFileRecord &base,
                                           QueryMode childServerMode)
{
    const auto oldPath = base.path();
    const auto serverOldPath = _phase->serverPathNow(oldPath);
    _phase->noteLocalRename(oldPath, path._targetPath);
    if (item->isDirectory()) {
        _phase->folderMoves().noteFolderMove(oldPath, _currentPath._journalPath);
        if (childServerMode == NormalQuery) {
            // What the server changed below the folder comes with its move, in the target's
            // folder, and the folders above the old place may be done before it. Should the
            // move fail, they must not be on record with the ETags that hold the change.
            _phase->_journal->schedulePathForRemoteDiscovery(oldPath);
        }
    }
    item->_renameTarget = path._targetPath;
    path._serverPath = serverOldPath;
    item->_file = serverOldPath;
    path._journalPath = oldPath;
    item->_originalFile = oldPath;

    // The entry was analysed as new and so lacks what the server knows of it; file id, ETag and
    // permissions come from the record of the old place.
    item->_modtime = base._modtime;
    item->_inode = base._inode;
    item->_fileId = base._fileId;
    item->_etag = base._etag;
    item->_remotePerm = base._remotePerm;
    item->_isShared = base._isShared;
    item->_sharedByMe = base._sharedByMe;
    item->_lastShareStateFetchedTimestamp = base._lastShareStateFetchedTimestamp;
    item->_type = base._type;
    // Pending requests are not carried through the rename: the item gets the type that the entry
    // has now.
    if (item->_type == ItemTypeVirtualFileDownload) {
        item->_type = ItemTypeVirtualFile;
    } else if (item->_type == ItemTypeVirtualFileDehydration) {
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_file;
        item->_type = ItemTypeFile;
    }
    item->_instruction = VOREL_INSTRUCTION_RENAME;
    item->_direction = SyncFileItem::Up;
    qCInfo(lcDiscovery) << "Rename detected (up) " << item->_file << " -> " << item->_renameTarget;
}

// Only placeholders need a decision, as a full file keeps its instruction. One without a record
// has nothing to upload: if it is dehydrated it goes, otherwise it may hold data and is kept and
// ignored.
void ProcessDirectoryJob::processNewLocalEntry(const Analysis &a)
{
    if (!a.localEntry.isVirtualFile) {
        return;
    }
    const auto &item = a.item;
    if (_phase->_syncOptions._vfs->isDehydratedPlaceholder(_phase->_localRoot + a.path._localPath)) {
        qCWarning(lcDiscovery) << "Wiping virtual file without db entry for" << a.path._localPath;
        item->_instruction = VOREL_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
    } else {
        qCWarning(lcDiscovery) << "Virtual file without db entry for" << a.path._localPath << "but looks odd, keeping";
        item->_instruction = VOREL_INSTRUCTION_IGNORE;
    }
}

// Removes the local copy of something that is not to be synced, provided that the journal knows it
// unchanged. Other files stay on disk and are ignored, since they may exist only here.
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
    // For a full file, equal time and size are not enough to delete it: its content is held
    // against the record too.
    const bool plainFile = !localEntry.isDirectory && !localEntry.isVirtualFile && dbEntry.isFile();
    if (dbEntry.isValid()
        && ((dbEntry._modtime == localEntry.modtime && dbEntry._fileSize == localEntry.size
             && (!plainFile || holdsRecordedContent(localEntry.inode, localEntry.changeTime, dbEntry, path._localPath)))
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
        // The folder is walked with InBlackList as its server side. Files that must stay are thus
        // found before completeIfDone lets the folder go.
        auto *job = new ProcessDirectoryJob(path, item, NormalQuery, InBlackList, _lastSyncTime, this);
        connect(job, &ProcessDirectoryJob::finished, this, &ProcessDirectoryJob::subJobFinished);
        _queuedSubJobs.enqueue(job);
    } else {
        emit _phase->itemDiscovered(item);
    }
}

void ProcessDirectoryJob::reportUndecryptableFolder(const PathTuple &path)
{
    // Left out like a folder the user chose not to sync, but never in silence: the
    // folder does not arrive, and the run says so.
    auto item = SyncFileItemPtr::create();
    item->_file = path._targetPath;
    item->_originalFile = path._journalPath;
    item->_type = VorelEnums::ItemTypeDirectory;
    item->_instruction = VorelEnums::VOREL_INSTRUCTION_ERROR;
    item->_direction = SyncFileItem::Down;
    item->_status = SyncFileItem::NormalError;
    item->_errorString = tr("The folder \"%1\" is end-to-end encrypted; this client cannot decrypt it").arg(path._targetPath);
    qCWarning(lcDiscovery) << "Not syncing" << item->_file << "because it is end-to-end encrypted and cannot be decrypted";
    _childIgnored = true;
    emit _phase->itemDiscovered(item);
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
        // A folder met again in a later run must not be entered twice, hence the set. As a QSet
        // has no order, the list is sorted before it is written.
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

    // Which of the server's forbidden-name lists a name meets.
    struct ForbiddenName
    {
        bool name = false;
        bool baseName = false;
        bool extension = false;
        QString extensionText;
        QString character; // the first forbidden character or sequence it holds
    };

    ForbiddenName forbiddenName(const DiscoveryPhase &phase, const QString &name)
    {
        // "archive.tar.gz" has the base name "archive" and the extension "gz". "Makefile" has no
        // extension, and ".env" has an empty base name and the extension "env".
        const QStringList nameParts = name.split(QLatin1Char('.'));
        ForbiddenName result;
        result.extensionText = nameParts.size() >= 2 ? nameParts.last() : QString();
        result.name = phase._forbiddenFilenames.contains(name);
        result.baseName = phase._forbiddenFilenameBasenames.contains(nameParts.first());
        result.extension = phase._forbiddenFilenameExtensions.contains(result.extensionText);
        result.character = firstContained(phase._forbiddenFilenameCharacters, name);
        return result;
    }
} // namespace

// What classifyExclusion found, with the details that describeExclusion needs for its message.
struct ProcessDirectoryJob::Exclusion
{
    VOREL_EXCLUDE_TYPE type = VOREL_NOT_EXCLUDED;
    bool invalidPattern = false; // the name matches the server's invalid-name expression
    ForbiddenName forbidden;
};

// Returns true if the entry has been dealt with and must go no further. It is then passed over
// silently, removed as a case clash copy that is no longer needed, or reported as ignored.
bool ProcessDirectoryJob::handleExcluded(const QString &path, const Entries &entries,
                                         const std::map<QString, Entries> &allEntries, bool isHidden,
                                         bool isBlacklisted)
{
    const LocalInfo &local = entries.localEntry;
    const bool isDirectory = local.isDirectory || entries.serverEntry.isDirectory;
    const Exclusion exclusion = classifyExclusion(path, entries, isDirectory, isHidden);
    const auto excluded = exclusion.type;

    // A symbolic link is held back even if no rule matches it.
    if (excluded == VOREL_NOT_EXCLUDED && !local.isSymLink) {
        return false;
    }
    // Silent exclusions leave no item behind: this line is what the log says of them.
    qCDebug(lcDiscovery).noquote() << "Excluded from the sync:" << path;
    // A silent exclusion does not set _childIgnored, so it does not keep a folder that is to be
    // removed.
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

    describeExclusion(*item, exclusion, local, isDirectory);
    if (excluded == VOREL_EXCLUDE_PATTERN && _dirItem && _dirItem->_instruction == VorelEnums::VOREL_INSTRUCTION_REMOVE) {
        // A user's file or folder that only looks like what a program leaves beside a file
        // ("old~", "chapter.part") now keeps a folder that the other side deleted: the user
        // is told, not only the log.
        item->_status = SyncFileItem::Restoration;
        item->_errorString = tr("Kept with its folder, which was deleted on the other side: it matches the ignore "
                                "list and is never synced.");
        qCInfo(lcDiscovery) << "Excluded entry keeps a folder to remove:" << path;
    }

    if (_dirItem) {
        // Reads the status that describeExclusion has just set, and marks the folder for it.
        _dirItem->_isAnyInvalidCharChild |= item->_status == SyncFileItem::FileNameInvalid;
        _dirItem->_isAnyCaseClashChild |= item->_status == SyncFileItem::FileNameClash;
    }

    _childIgnored = true;
    // In a blacklisted place no item is made known for the entry, yet it still counts as ignored
    // and keeps its folder.
    if (isBlacklisted) {
        emit _phase->silentlyExcluded(path);
    } else {
        emit _phase->itemDiscovered(item);
    }
    return true;
}

// Why the entry is excluded, if it is: the rules, then the checks of names the server does
// not hold yet.
ProcessDirectoryJob::Exclusion ProcessDirectoryJob::classifyExclusion(const QString &path, const Entries &entries,
                                                                      bool isDirectory, bool isHidden) const
{
    const LocalInfo &local = entries.localEntry;
    const QString &localName = local.name;
    // Names that the server or the journal already holds are exempt from the checks of new names,
    // so that a stricter list does not cut them off from the sync.
    const bool alreadySynced = entries.serverEntry.isValid() || entries.dbEntry.isValid();

    // The first reason found stands, as the later checks run only while the type is
    // VOREL_NOT_EXCLUDED. Blanks are the exception: that reason can be taken back.
    Exclusion exclusion;
    auto &excluded = exclusion.type;
    excluded = _phase->_excludedFiles->traversalPatternMatch(
        path, isDirectory ? VorelEnums::ItemTypeDirectory : VorelEnums::ItemTypeFile);

    // An entry that could not be examined is never taken for a deletion.
    if (excluded == VOREL_NOT_EXCLUDED && local.isValid() && local.type == VorelEnums::ItemTypeSkip) {
        excluded = VOREL_EXCLUDE_STAT_ERROR;
    }
    if (excluded == VOREL_NOT_EXCLUDED && path.endsWith(QLatin1Char(' '))) { // the name's last character
        excluded = VOREL_EXCLUDE_TRAILING_BLANK;
    }
    // Blanks are a reason only while Windows-compatible names are enforced and this path is not
    // among the allowed ones. Once cleared, the remaining checks still apply to the name.
    if (isSpaceReason(excluded)
        && (!_phase->_enforceWindowsFileNameCompatibility
            || _phase->_allowedNamesWithSpaces.contains(_phase->_localRoot + path))) {
        excluded = VOREL_NOT_EXCLUDED;
    }
    // An empty pattern would match each path, so it is treated as no pattern.
    if (excluded == VOREL_NOT_EXCLUDED && !alreadySynced && !_phase->_invalidFileNameRegex.pattern().isEmpty()
        && _phase->_invalidFileNameRegex.match(path).hasMatch()) {
        excluded = VOREL_EXCLUDE_BAD_NAME;
        exclusion.invalidPattern = true;
    }
    // A hidden entry with a record goes on being synced, even if hidden ones are to be ignored.
    if (excluded == VOREL_NOT_EXCLUDED && !entries.dbEntry.isValid() && _phase->_ignoreHiddenFiles && isHidden) {
        excluded = VOREL_EXCLUDE_HIDDEN_ITEM;
    }

    // Only names the server does not hold yet are checked against its lists.
    auto &forbidden = exclusion.forbidden;
    if (excluded == VOREL_NOT_EXCLUDED && !localName.isEmpty() && !alreadySynced) {
        forbidden = forbiddenName(*_phase, localName);
        if (_phase->_serverBlacklistedFiles.contains(localName) || forbidden.name || forbidden.baseName
            || forbidden.extension || !forbidden.character.isEmpty()) {
            excluded = VOREL_EXCLUDE_SERVER_FORBIDDEN;
        }
    }

    return exclusion;
}

// The item's error text and status for the reason it is excluded.
void ProcessDirectoryJob::describeExclusion(SyncFileItem &item, const Exclusion &exclusion, const LocalInfo &local,
                                            bool isDirectory)
{
    const auto excluded = exclusion.type;
    const bool invalidPattern = exclusion.invalidPattern;
    const ForbiddenName &forbidden = exclusion.forbidden;

    // Comes before the reasons, so that a link that also matches a rule still gets the text about
    // links.
    if (local.isSymLink) {
        item._errorString = tr("Symbolic links are not supported in syncing.");
    } else {
        switch (excluded) {
        case VOREL_NOT_EXCLUDED:
        case VOREL_EXCLUDE_SILENT:
        case VOREL_EXCLUDE_PATTERN_DELETABLE:
            break;
        case VOREL_EXCLUDE_PATTERN:
            item._errorString = tr("File is listed on the ignore list.");
            break;
        case VOREL_EXCLUDE_BAD_NAME:
            item._errorString = invalidNameText(item._file, isDirectory, invalidPattern);
            item._status = SyncFileItem::FileNameInvalid;
            break;
        case VOREL_EXCLUDE_TRAILING_BLANK:
        case VOREL_EXCLUDE_LEADING_BLANK:
        case VOREL_EXCLUDE_LEADING_TRAILING_BLANK:
            item._errorString = excluded == VOREL_EXCLUDE_TRAILING_BLANK ? tr("Filename contains trailing spaces.")
                : excluded == VOREL_EXCLUDE_LEADING_BLANK                 ? tr("Filename contains leading spaces.")
                                                                          : tr("Filename contains leading and trailing spaces.");
            item._status = SyncFileItem::FileNameInvalid;
            // This call has an effect on disk: it tries to rename the file without its trailing
            // blanks. The message is extended only if that fails.
            if (local.isValid() && !maybeRenameForWindowsCompatibility(_phase->_localRoot + item._file, excluded)) {
                item._errorString += QStringLiteral(" %1").arg(tr("Cannot be renamed or uploaded."));
            }
            break;
        case VOREL_EXCLUDE_NAME_TOO_LONG:
            item._errorString = tr("Filename is too long.");
            item._status = SyncFileItem::FileNameInvalid;
            break;
        case VOREL_EXCLUDE_HIDDEN_ITEM:
            item._errorString = tr("File/Folder is ignored because it's hidden.");
            break;
        case VOREL_EXCLUDE_STAT_ERROR:
            // An entry that was examined (it has an inode) is of a type that is never synced.
            item._errorString = local.inode != 0 ? tr("Not a regular file: pipes, sockets and devices are not synced.")
                                                 : tr("Stat failed.");
            break;
        case VOREL_EXCLUDE_CONFLICT_COPY:
            item._errorString = tr("Conflict: Server version downloaded, local copy renamed and not uploaded.");
            item._status = SyncFileItem::Conflict;
            break;
        case VOREL_EXCLUDE_CASE_CLASH_COPY:
            item._errorString = tr("Case Clash Conflict: Server file downloaded and renamed to avoid clash.");
            item._status = SyncFileItem::FileNameClash;
            break;
        case VOREL_EXCLUDE_UNENCODABLE:
            item._errorString = tr("The filename cannot be encoded on your file system.");
            break;
        case VOREL_EXCLUDE_SERVER_FORBIDDEN: {
            QString reason;
            // Each test overwrites the reason before it, so the last one that holds is shown: a
            // name with a forbidden base name and a forbidden character reports the character.
            if (forbidden.name) {
                reason = tr("Reason: the entire filename is forbidden.");
            }
            if (forbidden.baseName) {
                reason = tr("Reason: the filename has a forbidden base name (filename start).");
            }
            if (forbidden.extension) {
                reason = tr("Reason: the file has a forbidden extension (.%1).").arg(forbidden.extensionText);
            }
            if (!forbidden.character.isEmpty()) {
                reason = tr("Reason: the filename contains a forbidden character (%1).").arg(forbidden.character);
            }
            const QString text = tr("The filename is blacklisted on the server.");
            // There is no reason to add if the name was found in _serverBlacklistedFiles alone.
            item._errorString = reason.isEmpty() ? text : QStringLiteral("%1 %2").arg(text, reason);
            item._status = SyncFileItem::FileNameInvalidOnServer;
            break;
        }
        }
    }
}

// Names the most exact cause it can find: a final period, then the first listed character that
// occurs. After that, invalidPattern tells a name that met the server's expression from a reserved
// one.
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

// Returns false only if a rename was tried and failed; true also covers the cases with nothing to
// do. "a.txt  " becomes "a.txt", while " a.txt" yields the same path again and is left alone.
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

// The copy may go only if it has a clash record, the original is on the server, no second spelling
// of the name is there, and the content is the server's. If one of these is missing, the copy
// stays.
bool ProcessDirectoryJob::canRemoveCaseClashConflictedCopy(const QString &path,
                                                           const std::map<QString, Entries> &allEntries)
{
    const ConflictRecord conflictRecord = _phase->_journal->caseConflictRecordByPath(path);
    if (!conflictRecord.isValid()) {
        qCInfo(lcDiscovery) << "no case clash record for" << path << ", keeping the conflicted copy";
        return false;
    }
    // Only the name is needed, because allEntries is keyed by name and holds just this folder.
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
        // The original is counted too: "a.txt" alone gives 1, and "A.txt" beside it gives 2, which
        // means that the clash is still there.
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
    // While the clash record stands, processFileAnalyzeServerNew leaves the original out, so it
    // takes another run to fetch it.
    _phase->needAnotherSync();
    return true;
}

// Prefers the server's checksum, computed here with the same type; a file whose checksum cannot be
// computed counts as different. Without one, size and time must do.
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
    // The file that may be replaced or set aside is the one on disk, so its values, not the
    // record's, become the previous ones.
    item->_previousSize = localEntry.size;
    item->_previousModtime = localEntry.modtime;

    if (serverEntry.isDirectory && localEntry.isDirectory) {
        // Folders of one path are the same folder.
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA;
        return;
    }
    if (isVirtualType(dbEntry._type) || localEntry.isVirtualFile) {
        // A placeholder has no content here to compare, so the server's version must come down.
        item->_type = VorelEnums::ItemTypeVirtualFileDownload;
    }

    // Before the own upload: a copy of the same size and time on the server is then the
    // moved file, not an upload of the edit that a stopped run may have sent.
    if (!dbEntry.isValid() && processFileMovedOnBothSides(item, path, localEntry, serverEntry)) {
        return;
    }
    if (processOwnUpload(item, path, localEntry, serverEntry)) {
        return;
    }
    if (serverEntry.checksumHeader.isEmpty()) {
        // A file here that changed since its record may keep its size and time: only the
        // content tells whether the server's copy is the same, and the conflict's download
        // compares it.
        const bool changedSinceRecord = dbEntry.isValid()
            && (dbEntry._modtime != localEntry.modtime || !isVirtualType(dbEntry._type));
        const bool isConflict = serverEntry.size != localEntry.size || serverEntry.modtime != localEntry.modtime
            || changedSinceRecord;
        if (isConflict) {
            item->_instruction = VorelEnums::VOREL_INSTRUCTION_CONFLICT;
            item->_direction = SyncFileItem::None;
        } else {
            item->_instruction = VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
            // Equal size and time are taken for equal content. As the server gave no checksum, the
            // record gets that of the local file.
            recordLocalChecksum(item, path._localPath);
        }
        return;
    }

    // Even a file with equal content comes out as a conflict if the server gave a checksum: the
    // comparison is left to the download.
    item->_instruction = VorelEnums::VOREL_INSTRUCTION_CONFLICT;
    item->_direction = SyncFileItem::None;
}

// Whether the file here is the one another path's record knows by its inode: moved or swapped
// here, so that the record of this path speaks of another file.
bool ProcessDirectoryJob::holdsAnotherRecordsFile(const LocalInfo &localEntry, const PathTuple &path)
{
    if (localEntry.isDirectory || localEntry.isVirtualFile) {
        return false;
    }
    SyncJournalFileRecord base;
    if (!_phase->_journal->getFileRecordByInode(localEntry.inode, &base)) {
        reportJournalError();
        return false;
    }
    return base.isValid() && base.isFile() && base.path() != path._journalPath;
}

// A record written without a transfer keeps the checksum of the file here, so that a later
// edit that keeps its size and time is still seen.
void ProcessDirectoryJob::recordLocalChecksum(const SyncFileItemPtr &item, const QString &localPath) const
{
    // An encrypted file's record holds the checksum of its cipher text, which this is not.
    const QByteArray type = _phase->_account->capabilities().uploadChecksumType();
    if (item->_type != VorelEnums::ItemTypeFile || type.isEmpty() || _isInsideEncryptedTree) {
        return;
    }
    item->_checksumHeader = makeChecksumHeader(type, ComputeChecksum::computeNowOnFile(_phase->_localRoot + localPath, type));
    // A failure leaves the item without a checksum and does not stop the sync.
    if (item->_checksumHeader.isEmpty()) {
        qCWarning(lcDiscovery) << "Could not compute the checksum of" << localPath;
    }
}

// The file here holds the inode of a record of another path, the server's its file id: both
// sides moved that record's file here. Each side's copy is compared with the record, the
// server's by its ETag, the one here by its content (its size and time say nothing when they
// are the record's: an edit may keep them). A copy changed on one side goes to the other;
// changed on both, both are kept; unchanged, the record moves here with its checksum.
bool ProcessDirectoryJob::processFileMovedOnBothSides(const SyncFileItemPtr &item, const PathTuple &path,
                                                      const LocalInfo &localEntry, const RemoteInfo &serverEntry)
{
    if (localEntry.isDirectory || localEntry.isVirtualFile || serverEntry.isDirectory || _isInsideEncryptedTree) {
        return false;
    }
    SyncJournalFileRecord base;
    if (!_phase->_journal->getFileRecordByInode(localEntry.inode, &base)) {
        reportJournalError();
        return true;
    }
    // Inode and file id must both lead to the same record. If only one does, the file was moved on
    // one side alone.
    if (!base.isValid() || !base.isFile() || base._fileId != serverEntry.fileId || base.path() == path._journalPath) {
        return false;
    }
    const bool changedHere = localEntry.size != base._fileSize || localEntry.modtime != base._modtime
        || !holdsRecordedContent(localEntry.inode, localEntry.changeTime, base, path._localPath);
    const bool changedThere = serverEntry.etag != base._etag;
    qCInfo(lcDiscovery) << "Moved the same way on both sides:" << base.path() << "->" << path._journalPath
                        << "changed here" << changedHere << "changed on the server" << changedThere;
    if (changedHere && changedThere) {
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_CONFLICT;
        item->_direction = SyncFileItem::None;
    } else if (changedHere) {
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_SYNC;
        item->_direction = SyncFileItem::Up;
        item->_checksumHeader.clear();
        item->_size = localEntry.size;
        item->_modtime = localEntry.modtime;
    } else if (changedThere) {
        // Size and time in the item are the server's already, from when it was taken as new there.
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_SYNC;
        item->_direction = SyncFileItem::Down;
    } else {
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
        // Nothing is transferred in this case, so a checksum that the server does not give has to
        // be carried over from the old record.
        if (item->_checksumHeader.isEmpty()) {
            item->_checksumHeader = base._checksumHeader;
        }
    }
    return true;
}

bool ProcessDirectoryJob::processOwnUpload(const SyncFileItemPtr &item, const PathTuple &path,
                                           const LocalInfo &localEntry, const RemoteInfo &serverEntry)
{
    // An upload that reached the server before the journal learnt of it: the server's copy
    // is what the upload record says went up, known by its checksum or, when the server
    // reports none, by its size and time.
    const SyncJournalDb::UploadInfo upload = _phase->_journal->getUploadInfo(path._journalPath);
    // For example, 500 bytes went up and the run stopped before the record was written. With no
    // checksum from the server, the 500 bytes and the time sent identify the copy.
    const bool ownUpload = upload._valid
        && (serverEntry.checksumHeader.isEmpty()
                ? upload._size == serverEntry.size && upload._modtime == serverEntry.modtime
                : upload._contentChecksum == serverEntry.checksumHeader);
    if (!ownUpload) {
        return false;
    }
    // A local edit made since goes up; the server's checksum is of the bytes uploaded then.
    const bool unchanged = upload._modtime == localEntry.modtime && upload._size == localEntry.size;
    // If the file is as it was sent, nothing is left to do. If it was edited since, it replaces
    // the copy sent earlier instead of meeting it as a conflict.
    item->_instruction = unchanged ? VorelEnums::VOREL_INSTRUCTION_NONE : VorelEnums::VOREL_INSTRUCTION_SYNC;
    item->_direction = SyncFileItem::Up;
    if (!unchanged) {
        item->_checksumHeader.clear();
        item->_size = localEntry.size;
        item->_modtime = localEntry.modtime;
    }

    SyncJournalFileRecord record;
    // Writes the record that the stopped run did not get to, from the server's values. Without it
    // the next run would meet the same two copies as unknown again.
    if (_phase->_journal->getFileRecord(path._journalPath, &record)) {
        record._path = path._journalPath.toUtf8();
        record._etag = serverEntry.etag;
        record._fileId = serverEntry.fileId;
        record._modtime = serverEntry.modtime;
        record._fileSize = serverEntry.size;
        record._remotePerm = serverEntry.remotePerm;
        // The server's copy is what went up: without a checksum of its own, it has that one.
        record._checksumHeader = serverEntry.checksumHeader.isEmpty() ? upload._contentChecksum : serverEntry.checksumHeader;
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
    return true;
}

// Prefers what the listing of this run reported. A null result means that nothing is known, and
// the callers then allow the entry.
RemotePermissions ProcessDirectoryJob::parentPermissions() const
{
    // A folder the server replaced by a file has the file's permissions, which say nothing of
    // what may go into a folder: what is new in it here is kept with the folder.
    if (_dirItem && !_dirItem->isDirectory()) {
        return {};
    }
    if (!_folderPermissions.isNull() || !_dirItem) {
        return _folderPermissions;
    }
    // A folder still to be made on the server has no permissions there yet, so what is in its item
    // must not hold back its children.
    const bool madeOnServer = _dirItem->_direction == SyncFileItem::Up
        && (_dirItem->_instruction == VorelEnums::VOREL_INSTRUCTION_NEW
            || _dirItem->_instruction == VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE);
    return madeOnServer ? RemotePermissions() : _dirItem->_remotePerm;
}

// Uploads alone are checked. False means that the caller must not look below the entry. A removal
// that is undone returns true, so that its folder is walked and its content restored too.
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
        // refuseLocalMove blocked this path before its removal was found.
        if (_phase->isRemovalBlocked(item->_file)) {
            restore(tr("Moved to invalid target, restoring"));
            return true;
        }
        const auto &perms = item->_remotePerm;
        // Permission to delete is not enough below a folder that is being restored: the folder
        // would come back incomplete.
        if (perms.isNull() || (perms.hasPermission(RemotePermissions::PermDelete) && !isAnyParentBeingRestored(item->_file))) {
            return true;
        }
        restore(tr("Not allowed to remove, restoring"));
        return true;
    }
    case VorelEnums::VOREL_INSTRUCTION_NEW:
    case VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE: {
        const RemotePermissions parentPerms = parentPermissions();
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
        // As a conflict towards the local side, the server's version comes back, and the local
        // edit is kept apart from it instead of being overwritten.
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_CONFLICT;
        item->_errorString = tr("Not allowed to upload this file because it is read-only on the server, restoring");
        item->_direction = SyncFileItem::Down;
        item->_isRestoration = true;
        qCWarning(lcDiscovery) << "checkForPermission: RESTORING" << item->_file << item->_errorString;
        // For an edit found by analyzeLocalChange the item describes the local file. The download
        // needs the recorded size and time, which were kept as the previous ones.
        std::swap(item->_size, item->_previousSize);
        std::swap(item->_modtime, item->_previousModtime);
        return false;
    }
    default:
        return true;
    }
}

// Handles a new entry inside a folder that was deleted on the other side. True means that the item
// is settled and reported, and the callers stop there.
bool ProcessDirectoryJob::checkNewDeleteConflict(const SyncFileItemPtr &item)
{
    const QString removedParent = _phase->deletedParent(item->_file);
    if (removedParent.isEmpty()) {
        return false;
    }
    if (_phase->removals().keepsRemovedDirectory(removedParent)) {
        // The new entry is transferred and its folder re-created where it was deleted.
        qCInfo(lcDiscovery) << "New entry" << item->_file << "inside the folder" << removedParent
                            << "deleted on the other side; the folder is kept";
        // Travels up through subJobFinished and makes the deleted folders above stay.
        _childModified = true;
        return false;
    }
    qCWarning(lcDiscovery) << "Removing local file inside a remotely deleted folder" << item->_file;
    item->_instruction = VorelEnums::VOREL_INSTRUCTION_REMOVE;
    item->_direction = SyncFileItem::Down;
    // The journal has no record of this entry, so its content may exist only here; the trash bin
    // lets the user get it back.
    item->_synchronizationOptions = SyncFileItem::SynchronizationOptions::MoveToClientTrashBin;
    emit _phase->itemDiscovered(item);
    return true;
}

bool ProcessDirectoryJob::isAnyParentBeingRestored(const QString &file) const
{
    for (const QString &directory : _phase->directoryNamesToRestore()) {
        // The slash keeps "docs2/a.txt" from counting as inside "docs".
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
    // Returned where there is nothing to check. finalizeAnalysis compares figures from 0 up, so a
    // negative one lets the item pass.
    constexpr qint64 noLimit = -3;
    if (item->_size == 0 || item->_instruction == VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE
        || item->_direction != SyncFileItem::Up || item->isDirectory()
        || (item->_instruction != VorelEnums::VOREL_INSTRUCTION_SYNC
            && item->_instruction != VorelEnums::VOREL_INSTRUCTION_NEW)) {
        return noLimit;
    }
    if (serverEntry == FolderQuota::ServerEntry::Valid) {
        qCDebug(lcDiscovery) << "Returning cached _folderQuota.bytesAvailable for item quota.";
        // A valid server entry comes from a listing of this folder, which also brought its quota.
        return _folderQuota.bytesAvailable;
    }
    if (!_dirItem) {
        return noLimit;
    }
    SyncJournalFileRecord record;
    // The folder was not listed for this entry, so the recorded figure is used, and without a
    // record the one in the folder's item.
    if (_phase->_journal->getFileRecord(_dirItem->_file, &record) && record.isValid()) {
        return record._folderQuota.bytesAvailable;
    }
    return _dirItem->_folderQuota.bytesAvailable;
}

// The processes are asked only for an upload with a watched extension, after the cheaper tests.
// Their names are compared by their beginning and without regard to case.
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

// Makes the last checks on an item whose instruction has been chosen, and picks the modes for a
// look below it. An error set in one step does not end the method, so a later step can replace its
// text.
void ProcessDirectoryJob::finalizeAnalysis(const SyncFileItemPtr &item, const PathTuple &path,
                                           const LocalInfo &localEntry, const RemoteInfo &serverEntry,
                                           const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer)
{
    bool recurse = item->isDirectory() || localEntry.isDirectory || serverEntry.isDirectory;
    if (item->_instruction == VorelEnums::VOREL_INSTRUCTION_CONFLICT && !item->isDirectory()) {
        recurse = false; // a local directory that meets a server file
    }
    // With neither side listed there is nothing new to find below. Invalid permissions, tested
    // next, still force the walk.
    if (_localQueryMode != NormalQuery && _serverQueryMode != NormalQuery) {
        recurse = false;
    }
    if (localEntry.isPermissionsInvalid) {
        recurse = true;
    }

    // The item will write to the disk: its direction is Down, or it is a transfer or conflict
    // without the direction Up.
    const bool towardsLocal = item->_direction == SyncFileItem::Down
        || ((item->_instruction == VorelEnums::VOREL_INSTRUCTION_NEW
             || item->_instruction == VorelEnums::VOREL_INSTRUCTION_CONFLICT
             || item->_instruction == VorelEnums::VOREL_INSTRUCTION_SYNC)
            && item->_direction != SyncFileItem::Up);
    // This time would have to be set on the local file. The bounds are those of hasValidModtime: 1
    // and 4294967294 pass, 0 and 4294967295 do not.
    if (towardsLocal && (item->_modtime <= 0 || item->_modtime >= 0xFFFFFFFFLL)) {
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_ERROR;
        item->_errorString = tr("Cannot sync due to invalid modification time");
        item->_status = SyncFileItem::NormalError;
    }

    const qint64 available = folderBytesAvailable(
        item, serverEntry.isValid() ? FolderQuota::ServerEntry::Valid : FolderQuota::ServerEntry::Invalid);
    // With 500 bytes available, a file of 500 bytes passes and one of 501 does not.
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
        _phase->scheduleSyncOf(path._journalPath, retryDelaySeconds);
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
            _phase->scheduleSyncOf(path._journalPath, retryDelaySeconds);
        }
    }

    if (dbEntry.isValid() && item->isDirectory()) {
        item->_e2eEncryptionStatus = itemEncryptionStatusFromJournal(dbEntry._e2eEncryptionStatus);
        if (item->isEncrypted()) {
            item->_e2eEncryptionServerCapability
                = itemEncryptionStatusFromApiVersion(_phase->_account->capabilities().clientSideEncryptionVersion());
        }
    }

    // An item with no other work gets a metadata update, so that its permissions are dealt with.
    // One with other work just carries the flag set below.
    if (localEntry.isPermissionsInvalid && item->_instruction == VorelEnums::VOREL_INSTRUCTION_NONE) {
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
    }
    item->_isPermissionsInvalid = localEntry.isPermissionsInvalid;

    // A disk that was not read here is not read below either. A folder on disk is listed, as is a
    // renamed one, which may still lie under its old name; otherwise there is nothing to read.
    const QueryMode recurseQueryLocal = _localQueryMode == ParentNotChanged ? ParentNotChanged
        : (localEntry.isDirectory || item->_instruction == VorelEnums::VOREL_INSTRUCTION_RENAME)
        ? NormalQuery
        : ParentDontExist;
    // With the recorded ETag and permissions, the children's server side is taken from the journal
    // without a listing.
    if (item->isDirectory() && serverEntry.isValid() && dbEntry.isValid() && dbEntry._etag == serverEntry.etag
        && dbEntry._remotePerm == serverEntry.remotePerm) {
        recurseQueryServer = ParentNotChanged;
    }
    processFileFinalize(item, path, recurse, recurseQueryLocal, recurseQueryServer);
}

// Settles names, instruction and permissions, and then queues a child job or reports the item.
// Items come from finalizeAnalysis, or directly from moves that the server or both sides
// confirmed.
void ProcessDirectoryJob::processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse,
                                              QueryMode recurseQueryLocal, QueryMode recurseQueryServer)
{
    const auto &account = _phase->_account;
    // An account without client-side encryption cannot handle the item, so it is set aside as
    // ignored before any further step.
    if (item->isEncrypted() && !account->capabilities().clientSideEncryptionAvailable()) {
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_IGNORE;
        item->_direction = SyncFileItem::None;
        emit _phase->itemDiscovered(item);
        return;
    }

    // Must come before followRenamedParent: it gives the target path the suffix that a
    // placeholder's journal path has. Without it, an unmoved placeholder would look renamed.
    adjustForVirtualFiles(*item, path);
    followRenamedParent(*item, path);

    if (item->_instruction != VorelEnums::VOREL_INSTRUCTION_NONE) {
        qCInfo(lcDiscovery) << "discovered" << item->_file << item->_instruction << item->_direction << item->_type;
    } else {
        qCDebug(lcDiscovery) << "discovered" << item->_file << item->_instruction << item->_direction << item->_type;
    }

    // Tested after followRenamedParent, which can give an item the direction Up.
    if (item->_direction == SyncFileItem::Up && item->isEncrypted() && !account->e2e()->canEncrypt()) {
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_ERROR;
        item->_errorString = tr("Cannot modify encrypted item because the selected certificate is not valid.");
        item->_status = SyncFileItem::NormalError;
    }

    if (item->isDirectory() && item->_instruction == VorelEnums::VOREL_INSTRUCTION_SYNC) {
        // A folder has no content to transfer; changes below it have items of their own.
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA;
    }

    // Read before checkPermissions, which may turn a removal into a restoration. The folder's job
    // is put with the removals even then.
    const bool removed = item->_instruction == VorelEnums::VOREL_INSTRUCTION_REMOVE;
    if (!checkPermissions(item)) {
        recurse = false;
    } else if (item->_isRestoration && item->isDirectory()) {
        // The folder comes back from the server, so its content has to be found as well.
        recurse = true;
    }

    if (item->_type == VorelEnums::ItemTypeVirtualDirectory) {
        qCInfo(lcDiscovery) << "changing virtual directory to normal directory file=" << item->_file;
        item->_type = VorelEnums::ItemTypeDirectory;
    }

    if (recurse) {
        queueSubJob(item, path, removed, recurseQueryLocal, recurseQueryServer);
        return;
    }

    if (removed
        || (item->_type == VorelEnums::ItemTypeVirtualFile && item->_instruction == VorelEnums::VOREL_INSTRUCTION_NEW)) {
        // Filed under the journal path, where findAndCancelDeletedJob can take it back if a move
        // from this place is found later.
        _phase->queueRemoval(path._journalPath, item);
    }
    emit _phase->itemDiscovered(item);
}

// Names with the virtual-file suffix, and the instructions that keep placeholders in step.
void ProcessDirectoryJob::adjustForVirtualFiles(SyncFileItem &item, PathTuple &path) const
{
    const auto &vfs = _phase->_syncOptions._vfs;
    const auto vfsMode = vfs ? vfs->mode() : Vfs::Off;
    if (vfsMode == Vfs::WithSuffix) {
        if (item._type == VorelEnums::ItemTypeVirtualFile) {
            addVirtualFileSuffix(path._targetPath);
            // For a rename it is the new name that needs the suffix, as _file is the old place and
            // comes from the record.
            addVirtualFileSuffix(item._instruction == VorelEnums::VOREL_INSTRUCTION_RENAME ? item._renameTarget
                                                                                             : item._file);
        }
        if (item._type == VorelEnums::ItemTypeVirtualFileDehydration
            && item._instruction == VorelEnums::VOREL_INSTRUCTION_SYNC && item._renameTarget.isEmpty()) {
            // A dehydrated file lies under another name than the full one, so it needs a target.
            // One already set by analyzeKnownLocalEntry is kept.
            item._renameTarget = item._file;
            addVirtualFileSuffix(item._renameTarget);
        }
    }

    if (vfsMode != Vfs::Off
        && (item._type == VorelEnums::ItemTypeFile || item._type == VorelEnums::ItemTypeDirectory)
        && item._instruction == VorelEnums::VOREL_INSTRUCTION_NONE
        && !vfs->isPlaceHolderInSync(_phase->_localRoot + path._localPath)) {
        // There is nothing to sync, but the vfs reports its entry on disk as out of step, so that
        // alone is brought up to date.
        item._instruction = VorelEnums::VOREL_INSTRUCTION_UPDATE_VFS_METADATA;
    }

    if (vfsMode == Vfs::Off && item._instruction == VorelEnums::VOREL_INSTRUCTION_NONE && !item.isDirectory()
        && (isVirtualType(item._type) || item._type == VorelEnums::ItemTypeVirtualFileDehydration)) {
        // The vfs is off, but the type is still a placeholder's from the record. The item becomes
        // a plain file and is written to the journal as one.
        item._instruction = VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA;
        item._direction = SyncFileItem::Down;
        item._type = VorelEnums::ItemTypeFile;
    }
}

// An unchanged entry below a renamed directory moves with it.
void ProcessDirectoryJob::followRenamedParent(SyncFileItem &item, const PathTuple &path)
{
    // The paths differ when a folder above was renamed. With "docs" renamed to "papers", the
    // unchanged "docs/a.txt" has the target "papers/a.txt" and becomes a rename too. Entries with
    // other work keep their instruction.
    if (path._journalPath != path._targetPath
        && (item._instruction == VorelEnums::VOREL_INSTRUCTION_NONE
            || item._instruction == VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA
            || item._instruction == VorelEnums::VOREL_INSTRUCTION_UPDATE_VFS_METADATA)) {
        ASSERT(_dirItem && _dirItem->_instruction == VorelEnums::VOREL_INSTRUCTION_RENAME,
               "an unchanged entry below a renamed directory");
        const auto direction = _dirItem ? _dirItem->_direction : SyncFileItem::None;
        if (direction == SyncFileItem::Down) {
            // Noted for the side on which the folder was moved. Without the note, wasRenamed would
            // not know the old path, and its record could be taken as the source of another move.
            _phase->noteServerRename(path._journalPath, path._targetPath, path._serverPath);
        } else {
            _phase->noteLocalRename(path._journalPath, path._targetPath);
        }
        item._instruction = VorelEnums::VOREL_INSTRUCTION_RENAME;
        item._renameTarget = path._targetPath;
        item._direction = direction;
    }
}

// A directory is looked at in a job of its own: a removed one after the whole tree, in the
// phase's queue; any other one below this job.
void ProcessDirectoryJob::queueSubJob(const SyncFileItemPtr &item, const PathTuple &path, bool removed,
                                      QueryMode recurseQueryLocal, QueryMode recurseQueryServer)
{
    auto *job = new ProcessDirectoryJob(path, item, recurseQueryLocal, recurseQueryServer, _lastSyncTime, this);
    // Handed down from folder to folder, so that what lies deeper in an encrypted tree is known to
    // be inside it.
    job->_isInsideEncryptedTree = _isInsideEncryptedTree || item->isEncrypted();
    if (removed) {
        // The job of a removed folder waits until the tree is done, and this job is deleted before
        // that, so the phase becomes its owner.
        job->setParent(_phase);
        _phase->queueRemoval(path._journalPath, item);
        // Up means deleted here, so the local side must be missing; Down means deleted on the
        // server, so that side must be.
        const bool goneOnDeletingSide = item->_direction == SyncFileItem::Up ? recurseQueryLocal == ParentDontExist
                                                                             : recurseQueryServer == ParentDontExist;
        if (goneOnDeletingSide) {
            _phase->removals().noteOneSidedRemoval(path._journalPath);
        }
        _phase->queueDeletedDirectory(path._journalPath, job);
    } else {
        // Through this connection the child's flags and item come back to this job. A removed
        // folder's job is not connected, so it does not hold this one up.
        connect(job, &ProcessDirectoryJob::finished, this, &ProcessDirectoryJob::subJobFinished);
        _queuedSubJobs.enqueue(job);
    }
}

} // namespace TDC
