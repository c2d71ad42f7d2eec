#include "propagatorjobs.h"

#include "asserts.h"
#include "confinedfolder.h"
#include "filesystem.h"
#include "logcategories.h"
#include "propagateremotemove.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <list>
#include <optional>
#include <utility>

namespace TDC {

Q_LOGGING_CATEGORY(lcPropagateLocalRemove, "cirrane.sync.propagator.localremove", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropagateLocalMkdir, "cirrane.sync.propagator.localmkdir", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropagateLocalRename, "cirrane.sync.propagator.localrename", QtInfoMsg)

namespace {
    const char *const temporaryRemoveError =
        QT_TRANSLATE_NOOP("TDC::PropagateLocalRemove", "Temporary error when removing local item removed from server.");
    const char *const changedSinceDiscoveryError =
        QT_TRANSLATE_NOOP("TDC::PropagateLocalRemove", "File has changed since discovery");

    QString parentFolder(const QString &path)
    {
        return QFileInfo(path).dir().absolutePath();
    }
} // namespace

bool writeMetadata(PropagateItemJob *job, const SyncFileItem &item)
{
    const auto result = job->propagator()->updateMetadata(item, Vfs::AllMetadata);
    if (!result) {
        job->done(SyncFileItem::FatalError,
                  QCoreApplication::translate("TDC::PropagateItemJob", "Error updating metadata: %1").arg(result.error()),
                  ErrorCategory::GenericError);
        return false;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        job->done(SyncFileItem::SoftError,
                  QCoreApplication::translate("TDC::PropagateItemJob", "The file %1 is currently in use").arg(item._file),
                  ErrorCategory::GenericError);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Local remove

bool PropagateLocalRemove::removeRecursively(const QString &path)
{
    const QString absolute = propagator()->fullLocalPath(_item->_file + path);
    FileSystem::FilePermissionsRestore parentWritable(parentFolder(absolute),
                                                      FileSystem::FolderPermissions::ReadWrite);
    qCInfo(lcPropagateLocalRemove) << "delete" << absolute;
    emit propagator()->touchedFile(absolute);

    std::list<std::pair<QString, bool>> deleted; // newest first: a folder before its contents
    const auto onDeleted = [&deleted](const QString &deletedPath, bool isDir) {
        deleted.emplace_front(deletedPath, isDir);
    };
    const QStringList movedIn = foldersMovedIn(absolute);
    const auto removeEntry = [this, &movedIn](const QString &entry, QString *errorString) {
        if (_filesToMoveToClientTrashBin.contains(entry) && FileSystem::moveToTrash(entry, errorString)) {
            return true;
        }
        const auto inside = [&entry](const QString &folder) { return entry.startsWith(folder); };
        if (changedSinceDiscovery(entry) || std::any_of(movedIn.cbegin(), movedIn.cend(), inside)) {
            _keptChangedFile = true;
            *errorString = tr(changedSinceDiscoveryError);
            return false;
        }
        // Each entry from the root again: a folder that became a link while the tree goes is
        // never followed.
        return FileSystem::removeInside(propagator()->localPath(), entry, errorString);
    };
    const bool success = FileSystem::removeRecursively(absolute, onDeleted, nullptr, {}, removeEntry);
    if (!success) {
        forgetDeletedRecords(deleted);
    }
    return success;
}

void PropagateLocalRemove::forgetDeletedRecords(const std::list<std::pair<QString, bool>> &deleted)
{
    const QString root = propagator()->localPath();
    QString lastDeletedDir;
    for (const auto &[path, isDir] : deleted) {
        if (!path.startsWith(root)) {
            continue;
        }
        if (!lastDeletedDir.isEmpty() && path.size() > lastDeletedDir.size()
            && path.at(lastDeletedDir.size()) == QLatin1Char('/') && path.startsWith(lastDeletedDir)) {
            continue; // its record went with the folder's
        }
        if (isDir) {
            lastDeletedDir = path;
        }
        const QString relative = path.mid(root.size());
        if (!propagator()->_journal->deleteFileRecord(relative, isDir)) {
            qCWarning(lcPropagateLocalRemove) << "Failed to delete file record from local DB" << relative;
        }
    }
}

QStringList PropagateLocalRemove::foldersMovedIn(const QString &absolute) const
{
    QStringList folders;
    QDirIterator it(absolute, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString folder = it.next();
        if (changedSinceDiscovery(folder)) {
            folders.append(folder + QLatin1Char('/'));
        }
    }
    return folders;
}

bool PropagateLocalRemove::changedSinceDiscovery(const QString &absolutePath) const
{
    if (!FileSystem::fileExists(absolutePath)) {
        return false;
    }
    SyncJournalFileRecord record;
    const QString relative = absolutePath.mid(propagator()->localPath().size());
    if (propagator()->_journal->getFileRecord(relative, &record) && record.isValid()) {
        return record._type == VorelEnums::ItemTypeFile && !FileSystem::holdsRecordedContent(absolutePath, record);
    }
    // Unknown to the journal: made, copied or moved here after the run read the folder (its
    // status time tells, whatever modification time a copy kept). What the run saw and left
    // out, such as ignored files, is older and goes with the folder.
    const QDateTime start = propagator()->discoveryStart();
    return start.isValid() && QFileInfo(absolutePath).metadataChangeTime() >= start;
}

bool PropagateLocalRemove::eligibleForTrash(const QString &fileName) const
{
    // A dehydrated placeholder holds no data: there is nothing to keep in the trash.
    if (_item->_type == VorelEnums::ItemTypeVirtualFile) {
        return false;
    }
    if (QFileInfo(fileName).isDir()) {
        return !FileSystem::isFolderReadOnly(fileName.toStdU16String());
    }
    return FileSystem::isWritable(fileName);
}

void PropagateLocalRemove::start()
{
    qCInfo(lcPropagateLocalRemove) << "Start propagate local remove job";
    qCInfo(lcPermanentLog) << "delete" << _item->_file << _item->_discoveryResult;

    _moveToTrash = propagator()->syncOptions()._moveFilesToTrash
        || _item->_synchronizationOptions == SyncFileItem::SynchronizationOptions::MoveToClientTrashBin;

    if (propagator()->_abortRequested) {
        return;
    }

    const QString filename = propagator()->fullLocalPath(_item->_file);
    qCInfo(lcPropagateLocalRemove) << "Going to delete:" << filename;

    if (propagator()->localFileNameClash(_item->_file)) {
        done(SyncFileItem::FileNameClash,
             tr("Could not remove %1 because of a local file name clash").arg(QDir::toNativeSeparators(filename)),
             ErrorCategory::GenericError);
        return;
    }

    // A folder on the way, or the folder itself, that a link replaced since discovery would
    // lead outside the sync folder.
    const bool folderThere = _item->isDirectory() && FileSystem::fileExists(filename);
    QString notConfined;
    if (!FileSystem::isConfined(propagator()->localPath(), folderThere ? filename + QLatin1Char('/') : filename,
                                &notConfined)) {
        done(SyncFileItem::NormalError, notConfined, ErrorCategory::GenericError);
        return;
    }
    if (!_item->isDirectory() && changedSinceDiscovery(filename)) {
        qCInfo(lcPropagateLocalRemove) << "Keeping" << filename << "which changed since discovery";
        done(SyncFileItem::SoftError, tr(changedSinceDiscoveryError), ErrorCategory::GenericError);
        return;
    }
    if (!removeFromDisk(filename)) {
        if (_keptChangedFile) {
            done(SyncFileItem::SoftError, tr(changedSinceDiscoveryError), ErrorCategory::GenericError);
        } else {
            done(SyncFileItem::NormalError, tr(temporaryRemoveError), ErrorCategory::GenericError);
        }
        return;
    }

    propagator()->reportProgress(*_item, 0);
    if (!propagator()->deleteRecordsOf(*_item)) {
        qCWarning(lcPropagateLocalRemove) << "could not delete file from local DB" << _item->_originalFile;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(_item->_originalFile),
             ErrorCategory::GenericError);
        return;
    }
    propagator()->_journal->commit(QStringLiteral("Local remove"));
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

bool PropagateLocalRemove::removeFromDisk(const QString &filename)
{
    // Whatever is already gone counts as removed.
    if (!FileSystem::fileExists(filename)) {
        if (_moveToTrash) {
            qCInfo(lcPropagateLocalRemove) << "move to trash failed" << filename << "was already deleted";
        }
        return true;
    }
    if (_moveToTrash && eligibleForTrash(filename)) {
        FileSystem::FilePermissionsRestore parentWritable(parentFolder(filename),
                                                          FileSystem::FolderPermissions::ReadWrite);
        QString error;
        if (!FileSystem::moveToTrash(filename, &error)) {
            qCWarning(lcPropagateLocalRemove) << "move to trash failed" << filename << error;
            return false;
        }
        return true;
    }
    if (_item->isDirectory()) {
        return removeRecursively(QString());
    }
    FileSystem::FilePermissionsRestore parentWritable(parentFolder(filename), FileSystem::FolderPermissions::ReadWrite);
    QString error;
    if (!FileSystem::removeInside(propagator()->localPath(), filename, &error)) {
        qCWarning(lcPropagateLocalRemove) << "remove failed" << filename << error;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Local mkdir

void PropagateLocalMkdir::start()
{
    if (propagator()->_abortRequested) {
        return;
    }
    startLocalMkdir();
}

void PropagateLocalMkdir::startLocalMkdir()
{
    const QString newDirStr = QDir::toNativeSeparators(QDir(propagator()->fullLocalPath(_item->_file)).path());
    // A folder on the way that a link replaced since discovery would put the new one outside.
    if (const FileSystem::ConfinedFolder parent(propagator()->localPath(), newDirStr); parent.isLinkOnTheWay()) {
        done(SyncFileItem::NormalError, parent.errorString(), ErrorCategory::GenericError);
        return;
    }

    if (FileSystem::fileExists(newDirStr) && FileSystem::isFile(newDirStr)) {
        if (_deleteExistingFile) {
            QString removeError;
            if (!FileSystem::removeInside(propagator()->localPath(), newDirStr, &removeError)) {
                done(SyncFileItem::NormalError, tr("could not delete file %1, error: %2").arg(newDirStr, removeError),
                     ErrorCategory::GenericError);
                return;
            }
        } else if (_item->_instruction == VorelEnums::VOREL_INSTRUCTION_CONFLICT) {
            QString error;
            if (!propagator()->createConflict(_item, _associatedComposite, &error)) {
                done(SyncFileItem::SoftError, error, ErrorCategory::GenericError);
                return;
            }
        }
    }

    if (Utility::fsCasePreserving() && propagator()->localFileNameClash(_item->_file)) {
        qCWarning(lcPropagateLocalMkdir) << "New folder to create locally already exists with different case:"
                                         << _item->_file;
        done(SyncFileItem::FileNameClash,
             tr("Folder %1 cannot be created because of a local file or folder name clash!").arg(newDirStr),
             ErrorCategory::GenericError);
        return;
    }

    const QString parentPath = parentFolder(newDirStr);
    const bool parentWasReadOnly = FileSystem::isFolderReadOnly(parentPath.toStdU16String());
    if (parentWasReadOnly) {
        FileSystem::setFolderPermissions(parentPath, FileSystem::FolderPermissions::ReadWrite);
        emit propagator()->touchedFile(parentPath);
    }
    const auto restoreParent = [&] {
        if (parentWasReadOnly) {
            FileSystem::setFolderPermissions(parentPath, FileSystem::FolderPermissions::ReadOnly);
            emit propagator()->touchedFile(parentPath);
        }
    };

    emit propagator()->touchedFile(newDirStr);
    if (!QDir(propagator()->localPath()).mkpath(_item->_file)) {
        restoreParent();
        done(SyncFileItem::NormalError, tr("Could not create folder %1").arg(newDirStr), ErrorCategory::GenericError);
        return;
    }

    if (!_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermissionsForReadWrite()) {
        bool ok = false;
        FileSystem::setFolderPermissions(newDirStr, FileSystem::FolderPermissions::ReadOnly, &ok);
        if (!ok) {
            restoreParent();
            done(SyncFileItem::NormalError,
                 tr("The folder %1 cannot be made read-only: %2").arg(_item->_file, tr("unknown exception")),
                 ErrorCategory::GenericError);
            return;
        }
    }
    restoreParent();

    SyncFileItem newItem(*_item);
    newItem._etag = invalidEtag;
    if (!writeMetadata(this, newItem)) {
        return;
    }
    propagator()->_journal->commit(QStringLiteral("localMkdir"));
    done(_item->_instruction == VorelEnums::VOREL_INSTRUCTION_CONFLICT ? SyncFileItem::Conflict : SyncFileItem::Success,
         QString(), ErrorCategory::NoError);
}

// ---------------------------------------------------------------------------
// Local rename

PropagateLocalRename::PropagateLocalRename(TandrelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
    qCDebug(lcPropagateLocalRename) << _item->_file << _item->_renameTarget << _item->_originalFile;
}

bool PropagateLocalRename::readOldRecord(const QString &fileName, SyncJournalFileRecord *record)
{
    if (propagator()->_journal->getFileRecord(fileName, record)) {
        return true;
    }
    qCWarning(lcPropagateLocalRename) << "Could not get file from local DB" << fileName;
    done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(fileName), ErrorCategory::GenericError);
    return false;
}

bool PropagateLocalRename::deleteOldDbRecord(const QString &fileName)
{
    if (!propagator()->_journal->deleteFileRecord(fileName)) {
        qCWarning(lcPropagateLocalRename) << "could not delete file from local DB" << fileName;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(fileName),
             ErrorCategory::GenericError);
        return false;
    }
    return true;
}

bool PropagateLocalRename::renameOnDisk(const QString &existingFile, const QString &targetFile)
{
    propagator()->reportProgress(*_item, 0);
    qCDebug(lcPropagateLocalRename) << "MOVE " << existingFile << " => " << targetFile;

    if (QString::compare(_item->_file, _item->_renameTarget, Qt::CaseInsensitive) != 0
        && propagator()->localFileNameClash(_item->_renameTarget)) {
        qCInfo(lcPropagateLocalRename) << "renaming a case clashed item" << _item->_file << _item->_renameTarget;
        if (_item->isDirectory()) {
            done(SyncFileItem::FileNameClash,
                 tr("Folder %1 cannot be renamed because of a local file or folder name clash!").arg(_item->_file),
                 ErrorCategory::GenericError);
        } else if (const auto error = propagator()->createCaseClashConflict(_item, existingFile)) {
            done(SyncFileItem::SoftError, *error, ErrorCategory::GenericError);
        } else {
            done(SyncFileItem::FileNameClash,
                 tr("File %1 downloaded but it resulted in a local file name clash!")
                     .arg(QDir::toNativeSeparators(_item->_file)),
                 ErrorCategory::GenericError);
        }
        return false;
    }

    QString notConfined;
    if (!FileSystem::isConfined(propagator()->localPath(), existingFile, &notConfined)
        || !FileSystem::isConfined(propagator()->localPath(), targetFile, &notConfined)) {
        done(SyncFileItem::NormalError, notConfined, ErrorCategory::GenericError);
        return false;
    }
    QStringList madeWritable; // the target's parent first
    for (const QString &parent : {parentFolder(targetFile), parentFolder(existingFile)}) {
        if (!madeWritable.contains(parent) && FileSystem::isFolderReadOnly(parent.toStdU16String())) {
            FileSystem::setFolderPermissions(parent, FileSystem::FolderPermissions::ReadWrite);
            madeWritable.append(parent);
            emit propagator()->touchedFile(parent);
        }
    }
    QString renameError;
    bool renamed = false;
    {
        // A link in the item's place is moved as it is; what it names is left alone.
        std::optional<FileSystem::FilePermissionsRestore> writable;
        if (!FileSystem::isSymLink(existingFile)) {
            writable.emplace(existingFile, FileSystem::FolderPermissions::ReadWrite);
        }
        emit propagator()->touchedFile(existingFile);
        emit propagator()->touchedFile(targetFile);
        renamed = FileSystem::renameInside(propagator()->localPath(), existingFile, targetFile, &renameError);
    }
    for (const QString &parent : std::as_const(madeWritable)) {
        FileSystem::setFolderPermissions(parent, FileSystem::FolderPermissions::ReadOnly);
        emit propagator()->touchedFile(parent);
    }
    if (!renamed) {
        done(SyncFileItem::NormalError, renameError, ErrorCategory::GenericError);
        return false;
    }
    return true;
}

void PropagateLocalRename::start()
{
    if (propagator()->_abortRequested) {
        return;
    }
    const QString previousName = propagator()->adjustRenamedPath(_item->_file);
    const bool alreadyMoved = isAlreadyAtTarget(previousName);
    const PinState pinState = alreadyMoved ? PinState::Unspecified : pinStateAt(previousName);

    // A file that is already at its target only has its record moved.
    if (!alreadyMoved && _item->_file != _item->_renameTarget
        && !renameOnDisk(propagator()->fullLocalPath(previousName), propagator()->fullLocalPath(_item->_renameTarget))) {
        // The folder it was to leave is not done: the next run lists it again, at the place
        // discovery saw and where a folder move of this run took it.
        propagator()->listOldPlaceAgainNextRun(*_item);
        if (previousName != _item->_originalFile) {
            propagator()->_journal->schedulePathForRemoteDiscovery(previousName);
        }
        return;
    }

    SyncJournalFileRecord oldRecord;
    QString recordPath;
    if (!takeOldRecord(previousName, alreadyMoved, &oldRecord, &recordPath)) {
        return;
    }
    const auto &vfs = propagator()->syncOptions()._vfs;
    if (vfs && !vfs->setPinState(_item->_renameTarget, pinState)) {
        qCWarning(lcPropagateLocalRename) << "Could not set pin state of" << _item->_renameTarget << "to old value"
                                          << pinState;
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::GenericError);
        return;
    }
    const bool recorded = _item->isDirectory() ? recordFolderAtTarget(recordPath) : recordFileAtTarget(oldRecord);
    if (!recorded) {
        return;
    }
    if (pinState != PinState::Inherited && vfs && !vfs->setPinState(_item->_renameTarget, pinState)) {
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::GenericError);
        return;
    }
    propagator()->_journal->commit(QStringLiteral("localRename"));
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

bool PropagateLocalRename::isAlreadyAtTarget(const QString &previousName) const
{
    const QString existingFile = propagator()->fullLocalPath(previousName);
    const QString targetFile = propagator()->fullLocalPath(_item->_renameTarget);
    const QString originalFile = propagator()->fullLocalPath(_item->_originalFile);

    const bool originalExists = FileSystem::fileExists(originalFile);
    const bool existingExists = originalExists && FileSystem::fileExists(existingFile);
    const bool alreadyMoved = !(originalExists && existingExists) && FileSystem::fileExists(targetFile);
    qCDebug(lcPropagateLocalRename) << (alreadyMoved ? "original file has already moved" : "original file is still there")
                                    << (originalExists ? "original file exists" : "original file is missing")
                                    << (existingExists ? "existing file exists" : "existing file is missing");
    return alreadyMoved;
}

PinState PropagateLocalRename::pinStateAt(const QString &path) const
{
    const auto &vfs = propagator()->syncOptions()._vfs;
    if (vfs) {
        if (const auto state = vfs->pinState(path)) {
            return *state;
        }
    }
    return PinState::Unspecified;
}

bool PropagateLocalRename::takeOldRecord(const QString &previousName, bool alreadyMoved,
                                         SyncJournalFileRecord *oldRecord, QString *recordPath)
{
    // The record is at the item's place on disk, or, while the move on the server of a folder
    // above it is still to come, where the moves of this run done so far took it from the
    // journal's old path (the old path itself when none did). It leaves from where it is.
    QStringList places{previousName};
    if (!alreadyMoved) {
        places << propagator()->adjustRenamedPath(_item->_originalFile) << _item->_originalFile;
        places.removeDuplicates();
    }
    for (const QString &place : std::as_const(places)) {
        *recordPath = place;
        if (!readOldRecord(place, oldRecord)) {
            return false;
        }
        if (oldRecord->isValid()) {
            break;
        }
    }
    if (!deleteOldDbRecord(*recordPath)) {
        if (!alreadyMoved) {
            qCWarning(lcPropagateLocalRename) << "Could not delete file from local DB" << _item->_originalFile;
        }
        return false;
    }
    return true;
}

bool PropagateLocalRename::recordFileAtTarget(const SyncJournalFileRecord &oldRecord)
{
    SyncFileItem newItem(*_item);
    if (oldRecord.isValid()) {
        newItem._checksumHeader = oldRecord._checksumHeader;
    }
    return writeMetadata(this, newItem);
}

bool PropagateLocalRename::recordFolderAtTarget(const QString &recordPath)
{
    // Also when a run stopped after the rename on disk: the records follow the folder.
    qCDebug(lcPropagateLocalRename) << "propagate child items after move from" << recordPath << "to"
                                    << _item->_renameTarget;
    if (const auto moved = propagator()->moveChildRecords(recordPath, _item->_renameTarget); !moved) {
        done(SyncFileItem::FatalError, moved.error(), ErrorCategory::GenericError);
        return false;
    }
    propagator()->noteRenamedDirectory(*_item);
    // The folder is on record at its new place at once; its ETag comes once its children
    // are done, so that a child failing or a run stopping has it listed again.
    SyncFileItem newItem(*_item);
    newItem._etag = invalidEtag;
    if (!writeMetadata(this, newItem)) {
        return false;
    }
    if (!PropagateRemoteMove::adjustSelectiveSync(propagator()->_journal, _item->_file, _item->_renameTarget)) {
        done(SyncFileItem::FatalError, tr("Failed to rename file"), ErrorCategory::GenericError);
        return false;
    }
    return true;
}

} // namespace TDC
