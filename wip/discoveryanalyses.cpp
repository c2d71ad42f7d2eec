// The per-name analyses of a directory job: what changed on the server, what changed
// locally, and whether a new local entry is the target of a move made on disk.

#include "discovery.h"

#include "account.h"
#include "capabilities.h"
#include "checksums.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "networkjobs.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"
#include "vio/vorel_vio_local.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>

#include <algorithm>

namespace TDC {

Q_DECLARE_LOGGING_CATEGORY(lcDisco)

using VorelEnums::ItemType;
using namespace VorelEnums;

namespace {

// The tag that the server copy of an end-to-end encrypted file carries and its
// local placeholder does not.
constexpr qint64 e2eeTagSize = 16;

// The largest modification time that the propagation can set (0xFFFFFFFF is invalid).
constexpr qint64 invalidModtimeLimit = 0xFFFFFFFF;

// Both ends are excluded: 1 and 0xFFFFFFFE are valid, while 0, negative values and 0xFFFFFFFF are
// not.
bool hasValidModtime(qint64 modtime)
{
    return modtime > 0 && modtime < invalidModtimeLimit;
}

// Metadata updates, removals and ignored entries don't count. That matters for local edits: with a
// server modification they become a conflict, without one they are simply uploaded.
bool isServerModification(SyncInstructions instruction)
{
    return instruction == VOREL_INSTRUCTION_NEW || instruction == VOREL_INSTRUCTION_SYNC
        || instruction == VOREL_INSTRUCTION_RENAME || instruction == VOREL_INSTRUCTION_TYPE_CHANGE;
}

// Whether the (possibly null) permissions allow what the letter stands for.
bool allows(const RemotePermissions &perms, RemotePermissions::Permissions letter)
{
    // Null permissions allow everything, so an entry without permission data blocks nothing. Where
    // missing permissions are an error, the caller has to test for null itself, as
    // processFileAnalyzeRemoteInfo() does.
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
    // Either sign is enough: the permission letter for entries shared with the user, or the flag
    // for those the user shares.
    item._isShared = serverEntry.remotePerm.hasPermission(RemotePermissions::PermShared) || serverEntry.sharedByMe;
    item._sharedByMe = serverEntry.sharedByMe;
    item._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    item._type = fileOrDirectory(serverEntry.isDirectory);
    item._etag = serverEntry.etag;
    item._directDownloadUrl = serverEntry.directDownloadUrl;
    item._directDownloadCookies = serverEntry.directDownloadCookies;
    item._e2eEncryptionStatus = serverEntry.isE2eEncrypted ? EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0
                                                           : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    if (serverEntry.isE2eEncrypted) {
        item._e2eEncryptionServerCapability =
            itemEncryptionStatusFromApiVersion(capabilities.clientSideEncryptionVersion());
    }
    // Cuts the remote root off but keeps its final slash as the first character. With the root
    // "/docs/" (6 characters), "/docs/ab/cd" is cut at 5 and gives "/ab/cd"; with the root "/" the
    // name stays whole.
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
    // With a server size of 116, the comparable size is 100. A record that still says 116 asks for
    // an update; one that says 100 doesn't. The lower bound keeps the subtraction from going below
    // zero.
    if (dbEntry.isVirtualFile() && !dbEntry.e2eMangledName().isEmpty() && serverEntry.size >= e2eeTagSize) {
        return {serverEntry.size - e2eeTagSize, dbEntry._fileSize == serverEntry.size};
    }
    return {serverEntry.size, false};
}

// Whether path names an entry directly inside directory (empty for the sync root).
bool isDirectlyIn(const QString &path, const QString &directory)
{
    // Is -1 when there is no slash, which is what an entry of the sync root looks like.
    const auto lastSlash = path.lastIndexOf(QLatin1Char('/'));
    if (directory.isEmpty()) {
        return lastSlash == -1;
    }
    // For the directory "a/b" the last slash must be at index 3. "a/b/c" passes; "a/b/c/d" has its
    // last slash at 5, and "x/y/c" has it at 3 but fails the prefix test.
    return lastSlash == directory.size() && path.startsWith(directory);
}

// Servers from 28.0.3 on tell mount points apart by their "is-mount-root" property.
bool serverHasMountRootProperty(const Account &account)
{
    const auto version = account.serverVersionInt();
    return version != 0 && version >= Account::makeServerVersion(28, 0, 3);
}

bool isLivePhotoVideo(const QString &file)
{
    // Goes by the file name alone and doesn't open the file, which is needed because
    // analyzeMissingLocalEntry() asks about files that are no longer on disk.
    return QMimeDatabase().mimeTypeForFile(file, QMimeDatabase::MatchExtension).inherits(QStringLiteral("video/quicktime"));
}

} // namespace

// Hashes the file with the algorithm named in the given header, so that the two headers can be
// compared. True means only that a checksum was computed and stored in the item, not that it
// matches; callers compare afterwards. On false the item's header is left as it was.
bool computeLocalChecksum(const QByteArray &header, const QString &path, const SyncFileItemPtr &item)
{
    const auto type = parseChecksumHeaderType(header);
    if (type.isEmpty()) {
        return false;
    }
    const auto checksum = ComputeChecksum::computeNowOnFile(path, type);
    if (checksum.isEmpty()) {
        return false;
    }
    item->_checksumHeader = makeChecksumHeader(type, checksum);
    return true;
}

// ---------------------------------------------------------------------------------------
// The server side

void ProcessDirectoryJob::processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, PathTuple path,
                                                       const LocalInfo &localEntry, const RemoteInfo &serverEntry,
                                                       const SyncJournalFileRecord &dbEntry)
{
    // Done before the reply is checked, so that an item reported as an error still carries what
    // the server did send.
    copyServerEntry(*item, serverEntry, _phase->_remoteRoot, _phase->_account->capabilities());

    // An incomplete reply ends here as an error, before the journal or the local side is
    // consulted, so missing data can't pass for a change or a deletion. This also catches null
    // permissions, which allows() would read as full permission. A size of 0 is fine; -1 is the
    // missing value.
    if (serverEntry.size == -1 || serverEntry.remotePerm.isNull() || serverEntry.etag.isEmpty()
        || serverEntry.fileId.isEmpty()) {
        qCWarning(lcDisco) << "The response provided by the server is missing data:" << serverEntry.name
                           << serverEntry.size << serverEntry.remotePerm.toString() << serverEntry.etag
                           << serverEntry.fileId;
        item->_instruction = VOREL_INSTRUCTION_ERROR;
        item->_errorString = serverEntry.isDirectory ? tr("Folder is not accessible on the server.", "server error")
                                                     : tr("File is not accessible on the server.", "server error");
        _childIgnored = true;
        emit _phase->itemDiscovered(item);
        return;
    }

    // Runs before the split into new and known entries, so that a lock on a new file gets its
    // timer as well.
    scheduleLockExpiry(path, serverEntry, dbEntry);

    if (!dbEntry.isValid()) {
        processFileAnalyzeServerNew(item, path, localEntry, serverEntry);
        return;
    }

    if (serverEntry.isDirectory) {
        _phase->checkSelectiveSyncExistingFolder(path._serverPath);
    }
    // The item receives its instruction by the way; the returned mode says how a folder's children
    // are to be looked up on the server. The local analysis then refines both.
    const auto childServerMode = analyzeServerChange(item, path, localEntry, serverEntry, dbEntry);
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, childServerMode);
}

void ProcessDirectoryJob::scheduleLockExpiry(const PathTuple &path, const RemoteInfo &serverEntry,
                                             const SyncJournalFileRecord &dbEntry)
{
    if (serverEntry.locked == SyncFileItemEnums::LockStatus::LockedItem && serverEntry.lockTimeout > 0) {
        const auto now = QDateTime::currentSecsSinceEpoch();
        // Waits until one second after the lock runs out, but at least 5 seconds. With a lock time
        // of 1000, a timeout of 60 and the clock at 1020, that is 41 seconds; at 1100 the sum is
        // -39 and 5 is used.
        const auto seconds = std::max<qint64>(serverEntry.lockTime + serverEntry.lockTimeout - now + 1, 5);
        qCInfo(lcDisco) << "File" << path._journalPath << "is locked; syncing it again in" << seconds << "seconds";
        _phase->_anotherSyncNeeded = true;
        _phase->_scheduledSyncFiles.insert(path._journalPath, seconds);
    } else if (serverEntry.locked == SyncFileItemEnums::LockStatus::UnlockedItem && dbEntry._lockstate._locked) {
        // Only needed when the journal still has the file as locked, since that is when an earlier
        // run may have set a timer.
        _phase->_unscheduledSyncFiles.append(path._journalPath);
    }
}

ProcessDirectoryJob::QueryMode ProcessDirectoryJob::analyzeServerChange(const SyncFileItemPtr &item, const PathTuple &path,
                                                                        const LocalInfo &localEntry,
                                                                        const RemoteInfo &serverEntry,
                                                                        const SyncJournalFileRecord &dbEntry)
{
    const auto serverSize = serverSizeOf(serverEntry, dbEntry);
    // Uses the comparable size, without the encryption tag for an encrypted placeholder, so that
    // the recorded size matches the local side.
    const auto takeServerTimeAndSize = [&] {
        item->_modtime = serverEntry.modtime;
        item->_size = serverSize.size;
    };
    const auto change = [&](SyncInstructions instruction) {
        item->_instruction = instruction;
        item->_direction = SyncFileItem::Down;
    };

    // The first matching branch wins. A change between file and folder comes first, because
    // comparing etags, times or sizes means nothing between different kinds.
    if (serverEntry.isDirectory != dbEntry.isDirectory()) {
        change(VOREL_INSTRUCTION_TYPE_CHANGE);
        takeServerTimeAndSize();
    } else if ((dbEntry._type == ItemTypeVirtualFileDownload || localEntry.type == ItemTypeVirtualFileDownload)
               && (localEntry.isValid() || _localQueryMode == ParentNotChanged)) {
        // A requested download is carried out even if the server has nothing new. The condition
        // asks for a local entry, or for a local side that was not listed; a placeholder deleted
        // on disk must not be fetched on this ground.
        change(VOREL_INSTRUCTION_SYNC);
        item->_type = ItemTypeVirtualFileDownload;
    } else if (!allows(serverEntry.remotePerm, RemotePermissions::PermRead)) {
        // What the user may no longer read is treated as gone from the server and removed locally.
        change(VOREL_INSTRUCTION_REMOVE);
    } else if (dbEntry._etag != serverEntry.etag) {
        // A folder's new etag says that something below it changed. The folder itself needs only
        // its metadata updated; the changes are found when its children are listed.
        if (serverEntry.isDirectory) {
            change(VOREL_INSTRUCTION_UPDATE_METADATA);
        } else if (!localEntry.isValid() && _localQueryMode != ParentNotChanged) {
            // The server changed the file while it was deleted locally, so the server's version is
            // downloaded as new. NEW counts as a server modification, which stops
            // analyzeMissingLocalEntry() from sending the deletion up.
            change(VOREL_INSTRUCTION_NEW);
        } else {
            change(VOREL_INSTRUCTION_SYNC);
        }
        takeServerTimeAndSize();
    } else if (dbEntry._modtime != serverEntry.modtime && localEntry.size == serverSize.size
               && dbEntry._fileSize == serverSize.size) {
        // The etag and both sizes agree and only the time differs, so the new time is recorded
        // without a transfer.
        change(VOREL_INSTRUCTION_UPDATE_METADATA);
        takeServerTimeAndSize();
    } else if (serverSize.needsUpdate) {
        qCDebug(lcDisco) << "Placeholder" << path._journalPath << "changes its size from" << dbEntry._fileSize << "to"
                         << serverSize.size;
        change(VOREL_INSTRUCTION_UPDATE_METADATA);
        // Only the size is corrected here; the time is left alone because the server reported no
        // change.
        item->_size = serverSize.size;
    } else if (dbEntry._remotePerm == serverEntry.remotePerm && dbEntry._fileId == serverEntry.fileId) {
        // Nothing differs, so the item gets no instruction, and the children of an unchanged
        // folder normally don't have to be listed on the server.
        return unchangedFolderQueryMode(serverEntry, dbEntry);
    } else {
        // Here the content is the same but the permissions or the file id are not, so the record
        // alone is refreshed.
        change(VOREL_INSTRUCTION_UPDATE_METADATA);
    }
    return _serverQueryMode;
}

ProcessDirectoryJob::QueryMode ProcessDirectoryJob::unchangedFolderQueryMode(const RemoteInfo &serverEntry,
                                                                             const SyncJournalFileRecord &dbEntry)
{
    if (_phase->_syncOptions._vfs->mode() == Vfs::Off || !dbEntry.isDirectory() || !dbEntry.isE2eEncrypted()) {
        return ParentNotChanged;
    }
    // A folder encrypted by an older client counts its files with the tag; once every
    // child is accounted for, list it again so that its placeholders can be fixed.
    qint64 childrenSize = 0;
    // Adds up what the folder would weigh if its placeholders still counted the tag. A file
    // recorded as 100 adds 116 and a placeholder recorded as 66 adds 66, together 182. If the
    // server also says 182, the placeholders are still on the old sizes. Once that placeholder is
    // recorded as 50, the sum is 166 and no longer matches.
    const auto listed = _phase->_journal->listFilesInPath(dbEntry._path, [&](const SyncJournalFileRecord &child) {
        switch (child._type) {
        case ItemTypeFile:
        case ItemTypeVirtualFileDehydration:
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
    // A failed journal query, a sum of 0 and any difference all lead to the ordinary result for an
    // unchanged folder.
    if (!listed || childrenSize == 0 || childrenSize != serverEntry.folderSize) {
        return ParentNotChanged;
    }
    qCInfo(lcDisco) << "Migration of E2EE folder " << dbEntry.path()
                    << " from older version to the one, supporting the implicit VFS hydration.";
    return NormalQuery;
}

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

    if (!_phase->_noCaseClashRecords) {
        const auto conflict = _phase->_journal->caseConflictRecordByBasePath(item->_file);
        if (conflict.isValid() && QString::fromUtf8(conflict._path).contains(QStringLiteral("(case clash from"))) {
            qCInfo(lcDisco) << "should ignore" << item->_file << "has already a case clash conflict record"
                            << conflict._path;
            item->_instruction = VOREL_INSTRUCTION_IGNORE;
            return;
        }
    }
    // A plain file in an encrypted folder is not downloaded. Folders pass this check.
    if (_isInsideEncryptedTree && !item->isDirectory()
        && item->_e2eEncryptionStatus == EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted) {
        qCWarning(lcDisco) << "remote file inside an encrypted folder" << item->_file << "is directory"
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
    // Stands in for the missing journal record. The later steps test it with isValid(), so they
    // need no separate path for new entries.
    const SyncJournalFileRecord noRecord;
    // If the name is already taken on disk, no move is looked for. The entry goes on as new on
    // both sides, which analyzeNewLocalEntry() turns into a conflict unless the local one is a
    // placeholder.
    if (localEntry.isValid()) {
        postProcessServerNew(item, path, localEntry, serverEntry, noRecord);
        return;
    }

    // Without a local entry the name may be the target of a move made on the server.
    bool decided = false;
    // Several records can share a file id. The callback can't end the query, so once a candidate
    // has settled the matter, decided turns the remaining calls into no-ops.
    bool waitsForServer = false;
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
    // The reply to the etag request continues with this item. Going on here would process it
    // twice.
    if (waitsForServer) {
        return;
    }
    // Still NEW means that no candidate was accepted, so the entry is downloaded or becomes a
    // placeholder. Otherwise the rename has been applied, and path now holds the old names for the
    // local analysis.
    if (item->_instruction == VOREL_INSTRUCTION_NEW) {
        postProcessServerNew(item, path, localEntry, serverEntry, noRecord);
        return;
    }
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, noRecord, _serverQueryMode);
}

// Weighs one journal record with the same file id as the source of the move. NoRename ends the
// search and NextCandidate lets another record try. The cheap comparisons come first, then the
// look at the disk, and a request to the server only if the question is still open.
ProcessDirectoryJob::ServerRenameCandidate ProcessDirectoryJob::checkServerRenameCandidate(
    const SyncFileItemPtr &item, PathTuple &path, const RemoteInfo &serverEntry, const SyncJournalFileRecord &base)
{
    if (base._type == ItemTypeVirtualFileDownload) {
        // Keeps the requested download alive under the new name: postProcessServerNew() turns only
        // plain files into placeholders, so this type passes through.
        item->_type = ItemTypeVirtualFileDownload;
        return ServerRenameCandidate::NoRename;
    }
    if (base._type == ItemTypeVirtualFileDehydration) {
        return ServerRenameCandidate::NoRename;
    }
    if (base.isDirectory() != item->isDirectory()) {
        qCInfo(lcDisco) << "file types different, not a rename";
        return ServerRenameCandidate::NoRename;
    }
    // A file that was also changed during the move doesn't match its record and has to be
    // downloaded. Folders are exempt, since their children are examined one by one.
    if (!serverEntry.isDirectory && (base._modtime != serverEntry.modtime || base._fileSize != serverEntry.size)) {
        qCInfo(lcDisco) << "file metadata different, forcing a download of the new file";
        return ServerRenameCandidate::NoRename;
    }
    const auto oldPath = base.path();
    if (_phase->wasRenamed(oldPath)) {
        qCInfo(lcDisco) << "folder already has a rename entry, skipping";
        return ServerRenameCandidate::NextCandidate;
    }
    if (!base.e2eMangledName().isEmpty()) {
        qCWarning(lcDisco) << "Encrypted file can not rename";
        return ServerRenameCandidate::NoRename;
    }
    // The recorded path may lie under a folder that was itself moved in this run, so it is mapped
    // to the current local name before the disk is examined.
    const auto localOldPath = _phase->adjustRenamedPath(oldPath, SyncFileItem::Up);
    const QString absoluteOldPath = _phase->_localRoot + localOldPath;
    if (base.isDirectory()) {
        if (!QFileInfo(absoluteOldPath).isDir()) {
            qCInfo(lcDisco) << "Local directory does not exist anymore." << absoluteOldPath;
            return ServerRenameCandidate::NextCandidate;
        }
    } else {
        vorel_file_stat_s stat;
        if (vorel_vio_local_stat(absoluteOldPath, &stat, false) != 0) {
            qCInfo(lcDisco) << "Local file does not exist anymore." << absoluteOldPath;
            return ServerRenameCandidate::NextCandidate;
        }
        // A local edit must not be carried to the new name as if it were the synced content, so
        // the file has to match its record in both time and size.
        if (stat.modtime != base._modtime || stat.size != base._fileSize) {
            qCInfo(lcDisco) << "File has changed locally, not a rename." << oldPath;
            return ServerRenameCandidate::NextCandidate;
        }
    }

    if (base.isVirtualFile()) {
        item->_type = ItemTypeVirtualFile;
    }
    // A deletion already found for the old path shows that it is gone, so the rename can be
    // applied at once. Otherwise the server has to be asked.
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
    // Counts the request as outstanding until the reply arrives, while this function returns
    // straight away.
    ++_pendingListings;
    auto job = new RequestEtagJob(_phase->_account, _phase->_remoteRoot + base.path(), this);
    // The reply arrives after the callers have returned, so the lambda holds its own copies. It is
    // mutable because applyRemoteRename() rewrites the path.
    connect(job, &RequestEtagJob::finishedWithResult, this,
            [this, item, path = PathTuple(path), serverEntry, base](const HttpResult<QByteArray> &etag) mutable {
                --_pendingListings;
                _phase->scheduleMoreJobs();
                const auto oldPath = base.path();
                // Only a 404 proves a move. An etag means that the old path still exists and this
                // is a copy; another error leaves the question open. The rename check is repeated
                // because a different entry may have claimed the old path during the wait. In all
                // these cases the entry is handled as new.
                if (etag || etag.error().code != 404 || _phase->wasRenamed(oldPath)) {
                    postProcessServerNew(item, path, LocalInfo(), serverEntry, SyncJournalFileRecord());
                    return;
                }
                // The deletion of the old path may have been discovered during the wait. It has to
                // be withdrawn, or the source of the rename would be removed.
                _phase->findAndCancelDeletedJob(oldPath);
                applyRemoteRename(item, path, base);
                processFileFinalize(item, path, item->isDirectory(),
                                    item->_instruction == VOREL_INSTRUCTION_RENAME ? NormalQuery : ParentDontExist,
                                    _serverQueryMode);
            });
    job->start();
}

void ProcessDirectoryJob::applyRemoteRename(const SyncFileItemPtr &item, PathTuple &path,
                                            const SyncJournalFileRecord &base)
{
    const auto oldPath = base.path();
    const auto localOldPath = _phase->adjustRenamedPath(oldPath, SyncFileItem::Up);
    // Suppose the record says "a/x", folder "a" is now "b" on disk and the server moved the file
    // to "c/x". The item then gets "b/x" as its file, "a/x" as its original file and "c/x" as its
    // target.
    _phase->_serverRenames.insert(oldPath, path._targetPath);
    item->_modtime = base._modtime;
    item->_inode = base._inode;
    item->_instruction = VOREL_INSTRUCTION_RENAME;
    item->_direction = SyncFileItem::Down;
    item->_renameTarget = path._targetPath;
    item->_file = localOldPath;
    item->_originalFile = oldPath;
    // From here on the journal and the disk are looked up under the old names, because the rename
    // has not been carried out yet. For a folder this is how its children are found.
    path._journalPath = oldPath;
    path._localPath = localOldPath;
    qCInfo(lcDisco) << "Rename detected (down) " << item->_file << " -> " << item->_renameTarget;
}

void ProcessDirectoryJob::postProcessServerNew(const SyncFileItemPtr &item, PathTuple &path,
                                               const LocalInfo &localEntry, const RemoteInfo &serverEntry,
                                               const SyncJournalFileRecord &dbEntry)
{
    const auto vfsMode = _phase->_syncOptions._vfs->mode();
    // Content is fetched in full if the name already exists on disk, if it is pinned to stay
    // local, or if it is an exclude file, which has to be readable for the sync itself.
    const bool mayBeVirtual = !localEntry.isValid() && _pinState != PinState::AlwaysLocal
        && !FileSystem::isExcludeFile(item->_file);

    if (item->isDirectory()) {
        if (mayBeVirtual && vfsMode == Vfs::WindowsCfApi && !item->isEncrypted()) {
            item->_type = ItemTypeVirtualDirectory;
        }
        ++_pendingListings;
        // The check answers through a callback, so the analysis of a new folder continues there
        // with copies of the arguments. If the folder is held back, the item is dropped without a
        // local analysis. The pending count covers the time in between.
        _phase->checkSelectiveSyncNewFolder(path._serverPath, serverEntry.remotePerm,
                                            [=, this](bool heldBack) {
                                                --_pendingListings;
                                                if (!heldBack) {
                                                    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry,
                                                                                dbEntry, _serverQueryMode);
                                                }
                                                _phase->scheduleMoreJobs();
                                            });
        return;
    }

    if (mayBeVirtual && vfsMode != Vfs::Off) {
        // A type that the rename check set to a requested download is left alone; only a plain
        // file becomes a placeholder.
        if (item->_type == ItemTypeFile) {
            item->_type = ItemTypeVirtualFile;
        }
        if (vfsMode == Vfs::WithSuffix) {
            // Placeholders are journaled under their name with the suffix, so the journal path has
            // to carry it too. The server path stays without.
            addVirtualFileSuffix(path._journalPath);
        }
    }
    if (vfsMode != Vfs::Off && !item->_encryptedFileName.isEmpty()) {
        // The local side doesn't count the tag: 116 bytes on the server become 100 here.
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
    // If the server was listed, a missing listing entry means that the file is gone there. If it
    // wasn't, because the parent is unchanged, the journal speaks for the server, and only a name
    // without a record counts as missing.
    const bool noServerEntry = (_serverQueryMode != ParentNotChanged && !serverEntry.isValid())
        || (_serverQueryMode == ParentNotChanged && !dbEntry.isValid());
    if (noServerEntry) {
        childServerMode = ParentDontExist;
    }
    // Taken from the instruction now, because the steps below overwrite it. This flag is what
    // later separates a plain local change from a conflict.
    bool serverModified = isServerModification(item->_instruction);

    if (serverModified && _isInsideEncryptedTree && !item->isDirectory()
        && item->_e2eEncryptionStatus == EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted) {
        qCWarning(lcDisco) << "remote file inside an encrypted folder" << item->_file << "is directory"
                           << item->isDirectory() << "encryption status" << item->_e2eEncryptionStatus;
        item->_instruction = VOREL_INSTRUCTION_IGNORE;
    }
    item->_folderQuota = serverEntry.isValid() ? serverEntry.folderQuota : FolderQuota{};

    // When the local side was not listed, the journal says whether the entry is a placeholder.
    const bool localVirtual = localEntry.isVirtualFile || (_localQueryMode == ParentNotChanged && dbEntry.isVirtualFile());
    if (serverModified && item->_instruction != VOREL_INSTRUCTION_TYPE_CHANGE
        && item->_type != ItemTypeVirtualFileDownload && localVirtual) {
        // The placeholder only learns the server's new metadata.
        item->_instruction = VOREL_INSTRUCTION_UPDATE_METADATA;
        item->_type = ItemTypeVirtualFile;
        // Without this, the local analysis would see changes on the server and hand a placeholder
        // to the conflict handling, although it has no local content to protect.
        serverModified = false;
    }
    // The server entry set the type to a plain file. A record or local entry that is a placeholder
    // takes it back, except where a download was asked for or the kind has changed.
    if (dbEntry.isVirtualFile() && (!localEntry.isValid() || localEntry.isVirtualFile)
        && item->_type != ItemTypeVirtualFileDownload && item->_instruction != VOREL_INSTRUCTION_TYPE_CHANGE) {
        item->_type = ItemTypeVirtualFile;
    }
    // Only ever switched on here, so one modified child is enough to mark the directory.
    _childModified |= serverModified;

    const Analysis analysis{item, path, localEntry, serverEntry, dbEntry, childServerMode, noServerEntry, serverModified};
    // From this point the case depends on what exists locally and in the journal. The three
    // branches share the item, so whatever the server analysis decided stays in force unless a
    // branch overrides it.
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

void ProcessDirectoryJob::analyzeMissingLocalEntry(const Analysis &a)
{
    const auto &item = a.item;
    const auto &dbEntry = a.dbEntry;
    // The local folder was not listed because it is unchanged, so an absent local entry is not a
    // deletion. The record vouches for the file, and only a removal on the server or a pending
    // dehydration leads to action.
    if (_localQueryMode == ParentNotChanged && dbEntry.isValid()) {
        if (a.noServerEntry) {
            qCInfo(lcDisco) << "File" << item->_file << "is not anymore on server. Going to delete it locally.";
            item->_instruction = VOREL_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else if (dbEntry._type == ItemTypeVirtualFileDehydration) {
            item->_direction = SyncFileItem::Down;
            item->_instruction = VOREL_INSTRUCTION_SYNC;
            item->_type = ItemTypeVirtualFileDehydration;
        }
        finishAnalysis(a);
        return;
    }
    if (a.noServerEntry) {
        removeStaleRecord(a.path, dbEntry);
        return;
    }
    // The video part of a live photo is fetched again instead of having its deletion sent to the
    // server. This is tested before the general rule for local deletions, which would otherwise
    // apply.
    if (dbEntry._isLivePhoto && isLivePhotoVideo(item->_file)) {
        qCInfo(lcDisco) << "Live photo video file deletion detected, redownloading" << item->_file;
        item->_direction = SyncFileItem::Down;
        item->_instruction = VOREL_INSTRUCTION_SYNC;
    } else if (!a.serverModified && !dbEntry._ignoredChildrenRemote) {
        // Deleted locally: delete it on the server too.
        item->_instruction = VOREL_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Up;
    }
    // If the server has a change of its own, or the record notes ignored children there, no
    // removal was set above and the item goes on with the instruction from the server analysis.
    finishAnalysis(a);
}

void ProcessDirectoryJob::removeStaleRecord(const PathTuple &path, const SyncJournalFileRecord &dbEntry)
{
    qCInfo(lcDisco) << "Stale DB entry (missing local/server entries)"
                    << " path=" << path._journalPath << " db_etag=" << dbEntry._etag << " db_inode=" << dbEntry._inode;
    // Neither side has the name, so there is nothing to propagate and the caller doesn't finish
    // the item. Failing to delete the record is reported as fatal, as the journal would keep
    // describing a file that doesn't exist.
    if (!_phase->_journal->deleteFileRecord(path._journalPath, true)) {
        emit _phase->fatalError(tr("Error while deleting file record %1 from the database").arg(path._journalPath),
                                ErrorCategory::GenericError);
        qCWarning(lcDisco) << "Failed to delete a file record from the local DB" << path._journalPath;
    }
}

void ProcessDirectoryJob::analyzeKnownLocalEntry(const Analysis &a)
{
    const auto &item = a.item;
    const auto &localEntry = a.localEntry;
    const auto &dbEntry = a.dbEntry;
    item->_inode = localEntry.inode;

    const bool typeMatch = dbEntry.isDirectory() == localEntry.isDirectory;
    const bool suffixMode = _phase->_syncOptions._vfs->mode() == Vfs::WithSuffix;
    const bool sameTimeAndSize = localEntry.modtime == dbEntry._modtime && localEntry.size == dbEntry._fileSize;
    // A folder's own time and size say nothing about its content, so a known folder counts as
    // unchanged and its children decide.
    const bool localUnchanged = sameTimeAndSize || localEntry.isDirectory;

    if (typeMatch && localEntry.isVirtualFile) {
        if (a.noServerEntry) {
            item->_instruction = VOREL_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else if (!dbEntry.isVirtualFile() && suffixMode) {
            // The record knows a full file, but a placeholder name lies on disk. Equal time and
            // size show that the user only added the suffix, which is taken as a request to free
            // the content. Otherwise the content can't be accounted for, and the file is ignored.
            if (sameTimeAndSize) {
                qCInfo(lcDisco) << "Base file was renamed to virtual file:" << item->_file;
                item->_direction = SyncFileItem::Down;
                item->_instruction = VOREL_INSTRUCTION_SYNC;
                item->_type = ItemTypeVirtualFileDehydration;
                // The propagation has to work on the name that is on disk now, so both the file
                // and the target get the suffix.
                addVirtualFileSuffix(item->_file);
                item->_renameTarget = item->_file;
            } else {
                qCInfo(lcDisco) << "Virtual file with non-virtual db entry, ignoring:" << item->_file;
                item->_instruction = VOREL_INSTRUCTION_IGNORE;
            }
        }
        finishAnalysis(a);
        return;
    }
    if (typeMatch && localUnchanged) {
        if (a.noServerEntry) {
            // Gone on the server and untouched locally: the local copy can go. An edited file
            // takes a different way in analyzeLocalChange(), which uploads it again.
            item->_instruction = VOREL_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else if (dbEntry._type == ItemTypeVirtualFileDehydration || localEntry.type == ItemTypeVirtualFileDehydration) {
            item->_direction = SyncFileItem::Down;
            item->_instruction = VOREL_INSTRUCTION_SYNC;
            item->_type = ItemTypeVirtualFileDehydration;
        } else if (!a.serverModified) {
            // A new inode with the same time and size, as after restoring a copy, needs no
            // transfer. The record must still learn it, because local moves are recognized by
            // inode.
            const bool sameInode = localEntry.inode == dbEntry._inode;
            const bool missingMetadata = localEntry.isMetadataMissing && item->_type == ItemTypeFile
                && !FileSystem::isLnkFile(item->_file);
            if (!sameInode || missingMetadata || _phase->_syncOptions._vfs->needsMetadataUpdate(*item)) {
                item->_instruction = VOREL_INSTRUCTION_UPDATE_METADATA;
                item->_direction = SyncFileItem::Down;
            }
        }
        finishAnalysis(a);
        return;
    }
    if (typeMatch && suffixMode && dbEntry.isVirtualFile() && !localEntry.isVirtualFile
        && localEntry.inode == dbEntry._inode && localEntry.modtime == dbEntry._modtime && localEntry.size == 1) {
        // The user took the suffix off a placeholder: fetch the file.
        item->_direction = SyncFileItem::Down;
        if (a.noServerEntry) {
            // The server copy has gone as well, so nothing can be fetched. The one-byte remainder
            // is removed as a plain file and not uploaded as content.
            item->_instruction = VOREL_INSTRUCTION_REMOVE;
            item->_type = ItemTypeFile;
        } else {
            item->_instruction = VOREL_INSTRUCTION_SYNC;
            item->_type = ItemTypeVirtualFileDownload;
            // The file on disk is still the one-byte placeholder, so that is the size the download
            // replaces.
            item->_previousSize = 1;
        }
        finishAnalysis(a);
        return;
    }
    analyzeLocalChange(a, typeMatch);
}

void ProcessDirectoryJob::analyzeLocalChange(const Analysis &a, bool typeMatch)
{
    const auto &item = a.item;
    const auto &localEntry = a.localEntry;
    const auto &dbEntry = a.dbEntry;
    const bool suffixMode = _phase->_syncOptions._vfs->mode() == Vfs::WithSuffix;

    // A local change meets a server change, or a placeholder's record no longer fits the file on
    // disk. Neither may overwrite the other without the conflict handling.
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
        // The recorded checksum describes the former content and must not be sent along with the
        // new entry.
        item->_checksumHeader.clear();
        takeLocalState();
        finishAnalysis(a);
        return;
    }
    if (dbEntry._modtime > 0 && !hasValidModtime(localEntry.modtime) && localEntry.size == dbEntry._fileSize) {
        // Same size, broken time: the content is taken as unchanged and the journal's
        // time is put back on the local file.
        item->_instruction = VOREL_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
        // Copies the broken local time too, so the lines that set the modification time have to
        // come after it.
        takeLocalState();
        item->_size = localEntry.size > 0 ? localEntry.size : dbEntry._fileSize;
        item->_modtime = dbEntry._modtime;
        item->_previousModtime = dbEntry._modtime;
        finishAnalysis(a);
        return;
    }

    // A file edited locally but deleted on the server is uploaded as new, so the edit survives the
    // deletion. If the server still has it, the upload replaces the old version.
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
        qCInfo(lcDisco) << "NOTE: Checksums are identical, file did not actually change: " << a.path._localPath;
        // The upload is reduced to a metadata update. The item keeps the new local time set above,
        // and the computed checksum is the recorded one again.
        item->_instruction = VOREL_INSTRUCTION_UPDATE_METADATA;
    }
    finishAnalysis(a);
}

void ProcessDirectoryJob::analyzeNewLocalEntry(const Analysis &a)
{
    const auto &item = a.item;
    const auto &localEntry = a.localEntry;
    item->_inode = localEntry.inode;

    if (localEntry.isVirtualFile && !a.noServerEntry) {
        // The preparation made it a metadata update of the placeholder.
        ASSERT(item->_instruction == VOREL_INSTRUCTION_UPDATE_METADATA, "placeholder without record");
        ASSERT(item->_type == ItemTypeVirtualFile, "placeholder without record");
        finishAnalysis(a);
        return;
    }
    // The name appeared on both sides without a journal record, so there is no common version to
    // compare with, and the conflict handling decides.
    if (a.serverModified) {
        processFileConflict(item, a.path, localEntry, a.serverEntry, a.dbEntry);
        finishAnalysis(a);
        return;
    }
    if (checkNewDeleteConflict(item)) {
        return;
    }

    item->_instruction = VOREL_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Up;
    item->_checksumHeader.clear();
    item->_size = localEntry.size;
    item->_modtime = localEntry.modtime;
    // Set before the move analysis because isLocalMove() compares the item's type with the record,
    // and only plain files have their checksum compared.
    item->_type = localEntry.isDirectory ? ItemTypeDirectory : localEntry.isVirtualFile ? ItemTypeVirtualFile : ItemTypeFile;
    _childModified = true;

    const auto conflict = _phase->_journal->caseConflictRecordByBasePath(item->_file);
    if (conflict.isValid() && QString::fromUtf8(conflict._path).contains(QStringLiteral("(case clash from"))) {
        qCInfo(lcDisco) << "should ignore" << item->_file << "has already a case clash conflict record" << conflict._path;
        item->_instruction = VOREL_INSTRUCTION_IGNORE;
        return;
    }
    // Until here the entry is an upload of a new file. This call either confirms that or turns it
    // into a rename, and it takes over finishing the item.
    processFileAnalyzeLocalRename(a);
}

// ---------------------------------------------------------------------------------------
// Local moves

void ProcessDirectoryJob::processFileAnalyzeLocalRename(const Analysis &a)
{
    const auto &item = a.item;
    SyncJournalFileRecord base;
    // Finding no record for the inode is not an error: base stays invalid and isLocalMove()
    // answers no. Only a failing journal ends the analysis here.
    if (!_phase->_journal->getFileRecordByInode(a.localEntry.inode, &base)) {
        reportJournalError();
        return;
    }
    const auto move = evaluateLocalMove(a, base);

    if (move.encryptedMove) {
        qCDebug(lcDisco) << "requesting permanent deletion for" << move.oldPath;
        _phase->_permanentDeletionRequests.insert(move.oldPath);
    }
    if (move.encryptedPlaceholderMove()) {
        // The encrypted placeholder is to come back from the server, so the upload is reversed
        // into a download marked as a restoration. The rename branch below excludes this case, so
        // it reaches refuseLocalMove().
        item->_instruction = VOREL_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Down;
        item->_isRestoration = true;
        item->_errorString = tr("Moved to invalid target, restoring");
    }
    // An encrypted file whose content is on disk is uploaded as new instead of being renamed on
    // the server. Its old path has already been noted for permanent deletion above.
    if (!move.isMove || (move.encryptedMove && !move.onlineOnly)) {
        if (base.isE2eEncrypted()) {
            item->_e2eEncryptionStatus = itemEncryptionStatusFromJournal(base._e2eEncryptionStatus);
            item->_e2eEncryptionServerCapability = itemEncryptionStatusFromApiVersion(
                _phase->_account->capabilities().clientSideEncryptionVersion());
            if (item->_e2eEncryptionStatus != item->_e2eEncryptionServerCapability) {
                // The new upload uses the encryption that the server supports now, even if the
                // record was written with a different one.
                item->_e2eEncryptionStatus = item->_e2eEncryptionServerCapability;
            }
        }
        processNewLocalEntry(a);
        finishAnalysis(a);
        return;
    }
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
    // One encrypted end is enough: moving a plain file into an encrypted folder or an encrypted
    // file out of one both count.
    move.encryptedMove = move.isMove && (base.isE2eEncrypted() || _isInsideEncryptedTree);
    move.onlineOnly = vfs->mode() == Vfs::WindowsCfApi
        && (a.localEntry.isDirectory || vfs->isDehydratedPlaceholder(_phase->_localRoot + a.path._localPath));

    // Staying in the same folder needs the permission to rename; changing the folder needs the one
    // to move. For "a/b/x" this is true while "a/b" is being processed.
    move.sameFolderRename = isDirectlyIn(move.oldPath, _currentPath._journalPath);
    // The permissions reported with the folder's listing come first, then those of its own item.
    // If neither is there the value stays null, which allows() takes as permitted.
    const auto parentPerms = !_folderPermissions.isNull() ? _folderPermissions
        : _dirItem                                        ? _dirItem->_remotePerm
                                                          : _folderPermissions;
    move.destinationNewAllowed = allows(parentPerms, a.item->isDirectory() ? RemotePermissions::PermAddFolder
                                                                            : RemotePermissions::PermAddFile);
    move.sourceAllowed = allows(base._remotePerm, move.sameFolderRename ? RemotePermissions::PermRename
                                                                        : RemotePermissions::PermMove);
    move.externalStorage = base._remotePerm.hasPermission(RemotePermissions::PermMounted) && base.isDirectory();
    move.serverHasMountRoot = serverHasMountRootProperty(*_phase->_account);
    move.basePerm = base._remotePerm;
    return move;
}

// Decides whether the file once recorded with this inode is the one found here. Inodes are reused,
// so the kind, time and size must match too, the old path must be gone and the content must not
// differ. The cheap tests run first; hashing the file comes late.
bool ProcessDirectoryJob::isLocalMove(const Analysis &a, const SyncJournalFileRecord &base)
{
    const auto &item = a.item;
    const auto &localEntry = a.localEntry;
    if (!base.isValid()) {
        qCInfo(lcDisco) << "Not a move, no item in db with inode" << localEntry.inode;
        return false;
    }
    if (base.isDirectory() != item->isDirectory()) {
        qCInfo(lcDisco) << "Not a move, types don't match" << base._type << item->_type << localEntry.type;
        return false;
    }
    // Placeholders are exempt because their recorded size need not be the size found on disk.
    if (!localEntry.isDirectory && !base.isVirtualFile()
        && (localEntry.modtime != base._modtime || localEntry.size != base._fileSize)) {
        qCInfo(lcDisco) << "Not a move, mtime or size differs, "
                        << "modtime:" << base._modtime << localEntry.modtime << ", "
                        << "size:" << base._fileSize << localEntry.size;
        return false;
    }
    const auto oldPath = base.path();
    if (oldPathStillExists(oldPath, a.path._localPath)) {
        qCInfo(lcDisco) << "Not a move, base file still exists at" << oldPath;
        return false;
    }
    // A checksum that can't be computed doesn't rule the move out; only a differing one does.
    // computeLocalChecksum() writes into the item, so its header is set afterwards even if this
    // turns out not to be a move.
    if (!base._checksumHeader.isEmpty() && item->_type == ItemTypeFile && base._type == ItemTypeFile
        && computeLocalChecksum(base._checksumHeader, _phase->_localRoot + a.path._localPath, item)) {
        qCDebug(lcDisco) << "checking checksum of potential rename " << item->_file << item->_checksumHeader
                         << base._checksumHeader;
        if (item->_checksumHeader != base._checksumHeader) {
            qCInfo(lcDisco) << "Not a move, checksums differ";
            return false;
        }
    }
    // Each old path can be the source of one rename only. With hard links, for instance, a second
    // new name with the same inode is uploaded as new.
    if (_phase->wasRenamed(oldPath)) {
        qCInfo(lcDisco) << "Not a move, base path already renamed";
        return false;
    }
    return true;
}

bool ProcessDirectoryJob::oldPathStillExists(const QString &oldPath, const QString &localPath) const
{
    // A rename that only changes the letter case leaves the old name findable on a
    // case-insensitive file system; it is still a move.
    if (Utility::fsCasePreserving() && oldPath.compare(localPath, Qt::CaseInsensitive) == 0) {
        // Renaming "A.txt" to "a.txt" gives false, so it counts as a move, although a lookup of
        // "A.txt" would still find the file. Identical paths give true, since nothing moved.
        return oldPath == localPath;
    }
    return QFileInfo::exists(_phase->_localRoot + oldPath);
}

void ProcessDirectoryJob::refuseLocalMove(const Analysis &a, const LocalMove &move)
{
    qCInfo(lcDisco) << "Move without permission to rename base file, "
                    << "source:" << move.sourceAllowed << ", target:" << move.destinationAllowed()
                    << ", targetNew:" << move.destinationNewAllowed << ", isExternalStorage:" << move.externalStorage
                    << ", serverHasMountRootProperty:" << move.serverHasMountRoot
                    << ", base._remotePerm:" << move.basePerm.toString() << ", base.path():" << move.oldPath;
    // The file under the new name is handled as new and finished first. What remains is to settle
    // what happens to the old path on the server.
    processNewLocalEntry(a);
    finishAnalysis(a);
    if (move.destinationNewAllowed && !move.externalStorage && !move.encryptedPlaceholderMove()) {
        return; // the old path's removal follows on its own
    }
    // The server copy of the old path must stay.
    if (_phase->findAndCancelDeletedJob(move.oldPath).first) {
        qCInfo(lcDisco) << "Undid remove instruction on source" << move.oldPath;
        // The deletion had already been found and is now withdrawn. Without its record and with
        // the path scheduled for discovery, the next run sees the old file as new on the server
        // and brings it back.
        if (!_phase->_journal->deleteFileRecord(move.oldPath, true)) {
            qCWarning(lcDisco) << "Failed to delete a file record from the local DB" << move.oldPath;
        }
        _phase->_journal->schedulePathForRemoteDiscovery(move.oldPath);
        _phase->_anotherSyncNeeded = true;
    } else {
        qCInfo(lcDisco) << "Preventing future remove on source" << move.oldPath;
        // The folder of the old path has not been processed yet. The entry, for example "docs/a/"
        // for "docs/a", stops the removal that would otherwise be found there later.
        _phase->_blockedRemovals.insert(move.oldPath + QLatin1Char('/'), true);
    }
}

void ProcessDirectoryJob::confirmLocalRename(const Analysis &a, const SyncJournalFileRecord &base, const LocalMove &move)
{
    const auto cancelled = _phase->findAndCancelDeletedJob(move.oldPath);
    if (cancelled.first) {
        auto confirmed = a;
        // The etag kept with the withdrawn deletion equals the recorded one if nothing changed on
        // the server, and then the children need no new listing. The copy is needed because the
        // rename rewrites the path.
        confirmed.childServerMode = cancelled.second == base._etag ? ParentNotChanged : NormalQuery;
        applyLocalRename(confirmed.item, confirmed.path, base);
        finishAnalysis(confirmed);
        return;
    }

    ++_pendingListings;
    // Asks for the old path under the name it has on the server now, since a parent folder may
    // have been renamed there in this run.
    QString serverOldPath = _phase->_remoteRoot + _phase->adjustRenamedPath(move.oldPath, SyncFileItem::Down);
    if (base.isVirtualFile()) {
        // The suffix exists only on the local name, so the request has to go out without it.
        chopVirtualFileSuffix(serverOldPath);
    }
    auto job = new RequestEtagJob(_phase->_account, serverOldPath, this);
    connect(job, &RequestEtagJob::finishedWithResult, this,
            [this, analysis = a, base, move](const HttpResult<QByteArray> &etag) mutable {
                const auto &item = analysis.item;
                // The rename is dropped if the old path can't be read, if a file has a new version
                // on the server, if the path was claimed meanwhile, or if a parent is being
                // restored and the file left its folder. A folder may have a new etag, because its
                // children can be compared one by one after the rename.
                if (!etag || (*etag != base._etag && !item->isDirectory()) || _phase->wasRenamed(move.oldPath)
                    || (isAnyParentBeingRestored(move.oldPath) && !move.sameFolderRename)) {
                    qCInfo(lcDisco) << "Can't rename because the etag has changed or the directory is gone or we "
                                       "are restoring one of the file's parents."
                                    << move.oldPath;
                    processNewLocalEntry(analysis);
                } else {
                    _phase->findAndCancelDeletedJob(move.oldPath);
                    applyLocalRename(item, analysis.path, base);
                    // After a rename with an equal etag the children are taken as unchanged on the
                    // server. With a new etag they are listed, so that changes inside the moved
                    // folder are not missed.
                    analysis.childServerMode = *etag == base._etag ? ParentNotChanged : NormalQuery;
                }
                processFileFinalize(item, analysis.path, item->isDirectory(), NormalQuery, analysis.childServerMode);
                --_pendingListings;
                _phase->scheduleMoreJobs();
            });
    job->start();
}

void ProcessDirectoryJob::applyLocalRename(const SyncFileItemPtr &item, PathTuple &path, const SyncJournalFileRecord &base)
{
    const auto oldPath = base.path();
    const auto serverOldPath = _phase->adjustRenamedPath(oldPath, SyncFileItem::Down);
    // The mirror image of applyRemoteRename(): the item's file is now the path on the server, and
    // the target is the new local name. If "a/x" was moved to "c/x" and the server renamed "a" to
    // "b", the file is "b/x", the original file "a/x" and the target "c/x".
    _phase->_localRenames.insert(oldPath, path._targetPath);
    item->_renameTarget = path._targetPath;
    path._serverPath = serverOldPath;
    item->_file = serverOldPath;
    path._journalPath = oldPath;
    item->_originalFile = oldPath;

    // No server entry was found under the new name, so the file's identity, version and sharing
    // state come from the record of the old one. Without them the moved file would be journaled as
    // unknown.
    item->_modtime = base._modtime;
    item->_inode = base._inode;
    item->_fileId = base._fileId;
    item->_etag = base._etag;
    item->_remotePerm = base._remotePerm;
    item->_isShared = base._isShared;
    item->_sharedByMe = base._sharedByMe;
    item->_lastShareStateFetchedTimestamp = base._lastShareStateFetchedTimestamp;
    item->_type = base._type;
    // A pending download or dehydration is not combined with the rename. The type goes back to the
    // state before the request: still a placeholder, or still a full file.
    if (item->_type == ItemTypeVirtualFileDownload) {
        item->_type = ItemTypeVirtualFile;
    } else if (item->_type == ItemTypeVirtualFileDehydration) {
        qCInfo(lcDisco) << "Changing item type from virtual to normal file" << item->_file;
        item->_type = ItemTypeFile;
    }
    item->_instruction = VOREL_INSTRUCTION_RENAME;
    item->_direction = SyncFileItem::Up;
    qCInfo(lcDisco) << "Rename detected (up) " << item->_file << " -> " << item->_renameTarget;
}

void ProcessDirectoryJob::processNewLocalEntry(const Analysis &a)
{
    // An ordinary file keeps the upload that was set for it; only placeholders need the decision
    // below.
    if (!a.localEntry.isVirtualFile) {
        return;
    }
    const auto &item = a.item;
    // A placeholder without content has nothing to upload and no record to fetch it by, so it is
    // removed locally. If the check doesn't confirm that it is empty, the file may hold data and
    // is left where it is.
    if (_phase->_syncOptions._vfs->isDehydratedPlaceholder(_phase->_localRoot + a.path._localPath)) {
        qCWarning(lcDisco) << "Wiping virtual file without db entry for" << a.path._localPath;
        item->_instruction = VOREL_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
    } else {
        qCWarning(lcDisco) << "Virtual file without db entry for" << a.path._localPath << "but looks odd, keeping";
        item->_instruction = VOREL_INSTRUCTION_IGNORE;
    }
}

} // namespace TDC
