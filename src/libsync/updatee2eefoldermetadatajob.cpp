#include "updatee2eefoldermetadatajob.h"

#include "account.h"
#include "capabilities.h"
#include "foldermetadata.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcUpdateFileDropMetadataJob, "cirrane.sync.propagator.updatee2eefoldermetadatajob", QtInfoMsg)

using UnlockResult = EncryptedFolderMetadataHandler::UnlockFolderWithResult;

UpdateE2eeFolderMetadataJob::UpdateE2eeFolderMetadataJob(TandrelPropagator *propagator, const SyncFileItemPtr &item,
                                                         const QString &path)
    : PropagatorJob(propagator)
    , _item(item)
    , _encryptedRemotePath(Utility::noLeadingSlashPath(propagator->fullRemotePath(path)))
{
}

UpdateE2eeFolderMetadataJob::~UpdateE2eeFolderMetadataJob() = default;

bool UpdateE2eeFolderMetadataJob::scheduleSelfOrChild()
{
    if (_state == Finished) {
        return false;
    }
    if (_state == NotYetStarted) {
        _state = Running;
        start();
    }
    return true;
}

bool UpdateE2eeFolderMetadataJob::readRootRecord(SyncJournalFileRecord *record) const
{
    const QString rootRelative =
        Utility::fullRemotePathToRemoteSyncRootRelative(_encryptedRemotePath, propagator()->remotePath());
    return propagator()->_journal->getRootE2eFolderRecord(rootRelative, record) && record->isValid();
}

void UpdateE2eeFolderMetadataJob::start()
{
    qCDebug(lcUpdateFileDropMetadataJob) << "Folder is encrypted, let's fetch metadata.";
    SyncJournalFileRecord rootRecord;
    if (!readRootRecord(&rootRecord)) {
        unlockFolder(UnlockResult::Failure);
        return;
    }
    _metadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
        propagator()->account(), _encryptedRemotePath, propagator()->remotePath(), propagator()->_journal,
        rootRecord.path());
    connect(_metadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
            &UpdateE2eeFolderMetadataJob::slotFetchMetadataJobFinished);
    _metadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void UpdateE2eeFolderMetadataJob::slotFetchMetadataJobFinished(int httpReturnCode, const QString &message)
{
    if (httpReturnCode != 200) {
        qCWarning(lcUpdateFileDropMetadataJob) << "Error Getting the encrypted metadata.";
        _item->_status = SyncFileItem::FatalError;
        _item->_errorString = message;
        _state = Finished;
        emit finished(SyncFileItem::FatalError);
        return;
    }
    SyncJournalFileRecord rootRecord;
    if (!readRootRecord(&rootRecord)) {
        unlockFolder(UnlockResult::Failure);
        return;
    }
    // Metadata missing on the server (fetched as empty) is not replaced: an empty document
    // counts as outdated, but storing it would only hide that the folder's entries are gone.
    const QSharedPointer<FolderMetadata> metadata = _metadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid() || metadata->initialMetadata().isEmpty()
        || (!metadata->moveFromFileDropToFiles() && !metadata->encryptedMetadataNeedUpdate())) {
        unlockFolder(UnlockResult::Failure);
        return;
    }
    emit fileDropMetadataParsedAndAdjusted(metadata.data());
    connect(_metadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
            &UpdateE2eeFolderMetadataJob::slotUpdateMetadataFinished);
    _metadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::DoNotKeepLock);
}

void UpdateE2eeFolderMetadataJob::slotUpdateMetadataFinished(int httpReturnCode, const QString &message)
{
    if (httpReturnCode == 200) {
        qCDebug(lcUpdateFileDropMetadataJob) << "Uploading of the metadata success, Encrypting the file";
    } else {
        _item->_errorString = message;
        qCWarning(lcUpdateFileDropMetadataJob) << "Update metadata error for folder" << _metadataHandler->folderId()
                                               << "with error" << httpReturnCode << message;
    }
    propagator()->_journal->schedulePathForRemoteDiscovery(_item->_file);
    propagator()->_anotherSyncNeeded = true;
    const auto status = httpReturnCode == 200 ? SyncFileItem::Success : SyncFileItem::FatalError;
    _item->_status = status;
    _state = Finished;
    emit finished(status);
}

void UpdateE2eeFolderMetadataJob::unlockFolder(UnlockResult result)
{
    if (_metadataHandler && _metadataHandler->isUnlockRunning()) {
        qCWarning(lcUpdateFileDropMetadataJob) << "Double-call to unlockFolder.";
        return;
    }
    if (result == UnlockResult::Failure) {
        _item->_errorString = tr("Failed to update folder metadata.");
    }
    if (!_metadataHandler || !_metadataHandler->isFolderLocked()) {
        const QSharedPointer<FolderMetadata> metadata =
            _metadataHandler ? _metadataHandler->folderMetadata() : QSharedPointer<FolderMetadata>();
        if (result == UnlockResult::Success && metadata) {
            _item->_e2eEncryptionStatus = metadata->encryptedMetadataEncryptionStatus();
            if (_item->isEncrypted()) {
                _item->_e2eEncryptionServerCapability = itemEncryptionStatusFromApiVersion(
                    propagator()->account()->capabilities().clientSideEncryptionVersion());
            }
        }
        _state = Finished;
        emit finished(result == UnlockResult::Success ? SyncFileItem::Success : SyncFileItem::FatalError);
        return;
    }
    qCDebug(lcUpdateFileDropMetadataJob) << "Calling Unlock";
    connect(_metadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, _metadataHandler.get(),
            [this](const QByteArray &, int httpStatus) { slotUnlocked(httpStatus); });
    _metadataHandler->unlockFolder(result);
}

void UpdateE2eeFolderMetadataJob::slotUnlocked(int httpStatus)
{
    _state = Finished;
    if (httpStatus != 200) {
        qCWarning(lcUpdateFileDropMetadataJob) << "Unlock Error" << _metadataHandler->folderId() << httpStatus;
        propagator()->account()->reportClientStatus(ClientStatusReportingStatus::E2EeError_GeneralError);
        _item->_errorString = tr("Failed to unlock encrypted folder.");
        emit finished(SyncFileItem::FatalError);
        return;
    }
    qCDebug(lcUpdateFileDropMetadataJob) << "Successfully Unlocked";
    const QSharedPointer<FolderMetadata> metadata = _metadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcUpdateFileDropMetadataJob) << "Failed to finalize item. Invalid metadata.";
        _item->_errorString = tr("Failed to finalize item.");
        emit finished(SyncFileItem::FatalError);
        return;
    }
    _item->_e2eEncryptionStatus = metadata->encryptedMetadataEncryptionStatus();
    _item->_e2eEncryptionStatusRemote = metadata->encryptedMetadataEncryptionStatus();
    emit finished(SyncFileItem::Success);
}

} // namespace TDC
