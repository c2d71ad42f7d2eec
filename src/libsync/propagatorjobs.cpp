#include "propagatorjobs.h"

#include "asserts.h"
#include "filesystem.h"
#include "logcategories.h"
#include "propagateremotemove.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <list>
#include <utility>

namespace TDC {

Q_LOGGING_CATEGORY(lcPropagateLocalRemove, "cirrane.sync.propagator.localremove", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropagateLocalMkdir, "cirrane.sync.propagator.localmkdir", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropagateLocalRename, "cirrane.sync.propagator.localrename", QtInfoMsg)

namespace {
    const char *const temporaryRemoveError =
        QT_TRANSLATE_NOOP("TDC::PropagateLocalRemove", "Temporary error when removing local item removed from server.");

    QString parentFolder(const QString &path)
    {
        return QFileInfo(path).dir().absolutePath();
    }
} // namespace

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
    const auto removeEntry = [this](const QString &entry, QString *errorString) {
        if (_filesToMoveToClientTrashBin.contains(entry) && FileSystem::moveToTrash(entry, errorString)) {
            return true;
        }
        return FileSystem::remove(entry, errorString);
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

    if (!removeFromDisk(filename)) {
        done(SyncFileItem::NormalError, tr(temporaryRemoveError), ErrorCategory::GenericError);
        return;
    }

    propagator()->reportProgress(*_item, 0);
    if (!propagator()->_journal->deleteFileRecord(_item->_originalFile, _item->isDirectory())) {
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
    if (!FileSystem::remove(filename, &error)) {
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

    if (FileSystem::fileExists(newDirStr) && FileSystem::isFile(newDirStr)) {
        if (_deleteExistingFile) {
            QString removeError;
            if (!FileSystem::remove(newDirStr, &removeError)) {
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
    newItem._etag = "_invalid_";
    const auto result = propagator()->updateMetadata(newItem, Vfs::AllMetadata);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()),
             ErrorCategory::GenericError);
        return;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(newItem._file),
             ErrorCategory::GenericError);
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

void PropagateLocalRename::start()
{
    done(SyncFileItem::NormalError, tr("Renaming local files is not available yet"), ErrorCategory::GenericError);
}

} // namespace TDC
