#include "propagateremotedeleteencryptedrootfolder.h"

#include "clientsideencryptionjobs.h"
#include "propagateremotedelete.h"
#include "syncjournaldb.h"
#include "tandrelpropagator.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcPropagateRemoteDeleteEncryptedRootFolder, "cirrane.sync.propagator.remove.encrypted.rootfolder",
                   QtDebugMsg)

namespace {
const char encryptedFileNameProperty[] = "encryptedFileName";
}

PropagateRemoteDeleteEncryptedRootFolder::PropagateRemoteDeleteEncryptedRootFolder(TandrelPropagator *propagator,
                                                                                   const SyncFileItemPtr &item,
                                                                                   QObject *parent)
    : BasePropagateRemoteDeleteEncrypted(propagator, item, parent)
{
}

void PropagateRemoteDeleteEncryptedRootFolder::start()
{
    const bool listed = _propagator->_journal->listFilesInPath(
        _item->_file.toUtf8(), [this](const SyncJournalFileRecord &record) {
            _nestedItems.insert(QString::fromUtf8(record._e2eMangledName), record);
        });
    if (listed && !_nestedItems.isEmpty()) {
        fetchMetadataForPath(_item->_file);
        return;
    }
    clearEncryptionFlagAndDelete();
}

void PropagateRemoteDeleteEncryptedRootFolder::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    Q_UNUSED(message)
    if (statusCode == 404) {
        qCDebug(lcPropagateRemoteDeleteEncryptedRootFolder)
            << "There is no metadata for this folder. Just remove it's nested items.";
        deleteNestedRemoteItems();
        return;
    }
    const QSharedPointer<FolderMetadata> metadata = folderMetadata();
    if (!metadata || !metadata->isValid()) {
        taskFailed();
        return;
    }
    qCDebug(lcPropagateRemoteDeleteEncryptedRootFolder)
        << "It's a root encrypted folder. Let's remove nested items first.";
    metadata->removeAllEncryptedFiles();
    qCDebug(lcPropagateRemoteDeleteEncryptedRootFolder) << "Metadata updated, sending to the server.";
    _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void PropagateRemoteDeleteEncryptedRootFolder::slotUpdateMetadataJobFinished(int statusCode, const QString &message)
{
    Q_UNUSED(message)
    if (statusCode != 200) {
        taskFailed();
        return;
    }
    deleteNestedRemoteItems();
}

void PropagateRemoteDeleteEncryptedRootFolder::deleteNestedRemoteItems()
{
    // Copied: each completion removes its own entry.
    const QStringList names = _nestedItems.keys();
    for (const QString &name : names) {
        deleteNestedRemoteItem(name);
    }
}

void PropagateRemoteDeleteEncryptedRootFolder::deleteNestedRemoteItem(const QString &name)
{
    qCInfo(lcPropagateRemoteDeleteEncryptedRootFolder) << "Deleting nested encrypted remote item" << name;
    auto *job = new DeleteJob(_propagator->account(), _propagator->fullRemotePath(name), {}, this);
    job->setFolderToken(folderToken());
    job->setProperty(encryptedFileNameProperty, name);
    job->setSkipTrashbin(true);
    connect(job, &DeleteJob::finishedSignal, this,
            &PropagateRemoteDeleteEncryptedRootFolder::slotDeleteNestedRemoteItemFinished);
    job->start();
}

void PropagateRemoteDeleteEncryptedRootFolder::slotDeleteNestedRemoteItemFinished()
{
    auto *deleteJob = qobject_cast<DeleteJob *>(sender());
    if (!deleteJob) {
        return;
    }
    const QString name = deleteJob->property(encryptedFileNameProperty).toString();
    if (!name.isEmpty()) {
        const SyncJournalFileRecord record = _nestedItems.take(name);
        if (record.isValid()) {
            deleteJournalRecord(record.path(), record._type == VorelEnums::ItemTypeDirectory);
        }
    }
    QNetworkReply *reply = deleteJob->reply();
    _item->_responseTimeStamp = deleteJob->responseTimestamp();
    _item->_requestId = deleteJob->requestId();

    const QNetworkReply::NetworkError error = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    const int httpStatus = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError) {
        keepFirstNetworkError(error);
        keepFirstErrorString(deleteJob->errorString());
        qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder) << "Delete nested item finished with error" << error << ".";
    } else if (httpStatus != 204 && httpStatus != 404) {
        keepFirstErrorString(tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                                 .arg(httpStatus)
                                 .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        if (_item->_httpErrorCode == 0) {
            _item->_httpErrorCode = quint16(httpStatus);
        }
        qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder)
            << "Delete nested item finished with error" << httpStatus << ".";
    }

    if (!_nestedItems.isEmpty()) {
        return;
    }
    if (networkError() != QNetworkReply::NoError || _item->_httpErrorCode != 0) {
        qCCritical(lcPropagateRemoteDeleteEncryptedRootFolder)
            << "Delete of nested items finished with error"
            << (networkError() != QNetworkReply::NoError ? int(networkError()) : int(_item->_httpErrorCode))
            << ". Failing the entire sequence.";
        taskFailed();
        return;
    }
    // Without metadata (404) no lock was taken: the folder itself goes on at once.
    if (!_encryptedFolderMetadataHandler->isFolderLocked()) {
        clearEncryptionFlagAndDelete();
        return;
    }
    unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
}

void PropagateRemoteDeleteEncryptedRootFolder::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(folderId, statusCode);
    if (isTaskFailed()) {
        emit finished(false);
        return;
    }
    clearEncryptionFlagAndDelete();
}

void PropagateRemoteDeleteEncryptedRootFolder::clearEncryptionFlagAndDelete()
{
    auto *job = new SetEncryptionFlagApiJob(_propagator->account(), _item->_fileId, SetEncryptionFlagApiJob::Clear,
                                            this);
    // By now its nested items are deleted and its flag cleared, which may change the folder
    // on the server: the version the discovery saw can no longer be named.
    connect(job, &SetEncryptionFlagApiJob::success, this, [this] { deleteRemoteItem(_item->_file, {}); });
    connect(job, &SetEncryptionFlagApiJob::error, this, [this](const QByteArray &, int httpReturnCode) {
        _item->_httpErrorCode = quint16(httpReturnCode);
        taskFailed();
    });
    job->start();
}

} // namespace TDC
