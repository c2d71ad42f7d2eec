#include "bulkpropagatordownloadjob.h"

#include "filesystem.h"

#include <QDir>
#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcBulkPropagatorDownloadJob, "cirrane.sync.propagator.bulkdownload", QtInfoMsg)

BulkPropagatorDownloadJob::BulkPropagatorDownloadJob(TandrelPropagator *propagator, PropagateDirectory *parentDirJob)
    : PropagatorJob(propagator)
    , _directoryJob(parentDirJob)
{
}

void BulkPropagatorDownloadJob::addDownloadItem(const SyncFileItemPtr &item)
{
    if (item->_type != VorelEnums::ItemTypeVirtualFile && item->_type != VorelEnums::ItemTypeVirtualFileDehydration) {
        qCWarning(lcBulkPropagatorDownloadJob) << "Failed to process bulk download for a non-virtual file"
                                               << item->_originalFile;
        return;
    }
    _pendingItems.append(item);
}

bool BulkPropagatorDownloadJob::scheduleSelfOrChild()
{
    if (_pendingItems.isEmpty()) {
        return false;
    }
    _state = Running;
    start();
    _state = Finished;
    return false;
}

void BulkPropagatorDownloadJob::start()
{
    if (propagator()->_abortRequested) {
        abortWithError({}, SyncFileItem::NormalError, QString());
        return;
    }

    for (const auto &item : std::as_const(_pendingItems)) {
        if (propagator()->localFileNameClash(item->_file)) {
            const QString path = QDir::toNativeSeparators(item->_file);
            qCWarning(lcBulkPropagatorDownloadJob) << "File" << path
                                                   << "can not be downloaded because of a local file name clash!";
            abortWithError(item, SyncFileItem::FileNameClash,
                           tr("File %1 can not be downloaded because of a local file name clash!").arg(path));
            return;
        }
    }

    const auto created = propagator()->syncOptions()._vfs->createPlaceholders(_pendingItems);
    if (!created) {
        qCCritical(lcBulkPropagatorDownloadJob) << "Could not create placholders:" << created.error();
        for (const auto &item : std::as_const(_pendingItems)) {
            item->_status = SyncFileItem::NormalError;
            emit propagator()->itemCompleted(item, ErrorCategory::GenericError);
        }
        abortWithError({}, SyncFileItem::NormalError, created.error());
        return;
    }

    for (const auto &item : std::as_const(_pendingItems)) {
        if (!updateMetadata(item)) {
            // The item was reported once with its failure, and the job has ended.
            return;
        }
        if (!item->_remotePerm.isNull() && !item->_remotePerm.hasPermission(RemotePermissions::PermWrite)) {
            FileSystem::setFileReadOnly(propagator()->fullLocalPath(item->_file), true);
        }
        item->_status = SyncFileItem::Success;
        emit propagator()->itemCompleted(item, ErrorCategory::NoError);
    }
    _pendingItems.clear();
    emit finished(SyncFileItem::Success);
}

bool BulkPropagatorDownloadJob::updateMetadata(const SyncFileItemPtr &item)
{
    const auto result = propagator()->updateMetadata(*item);
    if (!result) {
        abortWithError(item, SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()));
        return false;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        abortWithError(item, SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(item->_file));
        return false;
    }
    propagator()->_journal->commit(QStringLiteral("download file start2"));

    const QString fullPath = propagator()->fullLocalPath(item->_file);
    const bool ownLockType = item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::UserLock
        || item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::TokenLock;
    const bool lockedForUser = item->_locked == SyncFileItemEnums::LockStatus::LockedItem
        && !(ownLockType && item->_lockOwnerId == propagator()->account()->davUser());
    if (lockedForUser) {
        qCDebug(lcBulkPropagatorDownloadJob) << fullPath << "file is locked: making it read only";
        FileSystem::setFileReadOnly(fullPath, true);
        return true;
    }
    const bool readOnly = !item->_remotePerm.isNull() && !item->_remotePerm.hasPermission(RemotePermissions::PermWrite);
    qCDebug(lcBulkPropagatorDownloadJob) << fullPath << "file is not locked: making it"
                                         << (readOnly ? "read only" : "read write");
    FileSystem::setFileReadOnlyWeak(fullPath, readOnly);
    return true;
}

void BulkPropagatorDownloadJob::abortWithError(SyncFileItemPtr item, SyncFileItem::Status status, const QString &error)
{
    qCInfo(lcBulkPropagatorDownloadJob) << "finished with status" << status << error;
    abort(AbortType::Synchronous);
    if (item) {
        item->_errorString = error;
        item->_status = status;
        emit propagator()->itemCompleted(item, ErrorCategory::GenericError);
    }
    emit finished(status);
}

void BulkPropagatorDownloadJob::finalizeOneFile(const SyncFileItemPtr &file)
{
    emit propagator()->itemCompleted(file, ErrorCategory::NoError);
}

void BulkPropagatorDownloadJob::done(SyncFileItem::Status result)
{
    emit finished(result);
}

} // namespace TDC
