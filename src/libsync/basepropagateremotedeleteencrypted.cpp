/*
 * Carries out the deletion of an encrypted item on the server. fetchMetadataForPath creates the
 * metadata handler, which holds the folder's lock state and token for the later steps.
 * deleteRemoteItem sends the request, and its answer leads either to removing the journal record
 * and unlocking the folder, or to a failure. Failures end in taskFailed, which starts the unlock
 * of a locked folder instead of reporting at once.
 */
#include "basepropagateremotedeleteencrypted.h"

#include "propagateremotedelete.h"
#include "syncjournaldb.h"
#include "tandrelpropagator.h"
#include "utility.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcPropagateRemoteDeleteEncrypted, "cirrane.sync.propagator.remove.encrypted", QtDebugMsg)

BasePropagateRemoteDeleteEncrypted::BasePropagateRemoteDeleteEncrypted(TandrelPropagator *propagator,
                                                                       const SyncFileItemPtr &item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _item(item)
{
}

BasePropagateRemoteDeleteEncrypted::~BasePropagateRemoteDeleteEncrypted() = default;

void BasePropagateRemoteDeleteEncrypted::fetchMetadataForPath(const QString &path)
{
    qCDebug(lcPropagateRemoteDeleteEncrypted) << "Folder is encrypted, let's fetch its metadata.";
    SyncJournalFileRecord rootRecord;
    // The journal is asked for the path without its leading slash. The handler below needs the
    // path of the encrypted root folder, so without a valid root record nothing can be fetched.
    if (!_propagator->_journal->getRootE2eFolderRecord(Utility::noLeadingSlashPath(path), &rootRecord)
        || !rootRecord.isValid()) {
        keepFirstErrorString(tr("The encrypted folder of %1 is not known to this client.").arg(_item->_file));
        taskFailed();
        return;
    }
    // Calling this again destroys the previous handler and its connections, along with the lock
    // state and token it held.
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
        _propagator->account(), _propagator->fullRemotePath(path), _propagator->remotePath(), _propagator->_journal,
        rootRecord.path());
    // Both results are connected before the fetch starts, so that no signal can be missed.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
            &BasePropagateRemoteDeleteEncrypted::slotFetchMetadataJobFinished);
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
            &BasePropagateRemoteDeleteEncrypted::slotUpdateMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::NonEmptyMetadata);
}

// Gives null until a handler exists and has metadata, so callers have to check the result.
QSharedPointer<FolderMetadata> BasePropagateRemoteDeleteEncrypted::folderMetadata() const
{
    const auto metadata =
        _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderMetadata() : nullptr;
    if (!metadata) {
        qCWarning(lcPropagateRemoteDeleteEncrypted) << "Metadata is null!";
    }
    return metadata;
}

QByteArray BasePropagateRemoteDeleteEncrypted::folderToken() const
{
    return _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderToken() : QByteArray();
}

void BasePropagateRemoteDeleteEncrypted::deleteRemoteItem(const QString &path, const QByteArray &ifMatchEtag)
{
    qCInfo(lcPropagateRemoteDeleteEncrypted) << "Deleting nested encrypted item" << path;
    auto *job = new DeleteJob(_propagator->account(), _propagator->fullRemotePath(path), {}, this);
    job->setSkipTrashbin(true);
    // If the server's item no longer matches this ETag, the server answers 412, which
    // slotDeleteRemoteItemFinished treats as a refusal.
    job->setIfMatchEtag(ifMatchEtag);
    if (_encryptedFolderMetadataHandler) {
        const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
        if (metadata && metadata->isValid()) {
            // The token goes along when valid metadata was loaded; otherwise the request is sent
            // without one.
            job->setFolderToken(_encryptedFolderMetadataHandler->folderToken());
        }
    }
    connect(job, &DeleteJob::finishedSignal, this, &BasePropagateRemoteDeleteEncrypted::slotDeleteRemoteItemFinished);
    job->start();
}

void BasePropagateRemoteDeleteEncrypted::slotDeleteRemoteItemFinished()
{
    // The job is found through sender(), so this slot works only when called by a signal of a
    // DeleteJob.
    auto *deleteJob = qobject_cast<DeleteJob *>(sender());
    if (!deleteJob) {
        qCCritical(lcPropagateRemoteDeleteEncrypted) << "Sender is not a DeleteJob instance.";
        taskFailed();
        return;
    }
    QNetworkReply *reply = deleteJob->reply();
    const int httpStatus = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    _item->_httpErrorCode = quint16(httpStatus);
    _item->_responseTimeStamp = deleteJob->responseTimestamp();
    _item->_requestId = deleteJob->requestId();

    // Checked before the general error test, because Qt reports a 412 as a network error too.
    // Further down it would count as an ordinary failure and _foundUnseen would stay unset.
    if (httpStatus == 412) {
        deleteRefused();
        return;
    }
    // A missing reply counts as an unknown network error and leaves through the branch below, so
    // the code after it can use the reply.
    const QNetworkReply::NetworkError error = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    // "Not found" passes: the item is already gone, which is the state the deletion wants.
    if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError) {
        keepFirstErrorString(deleteJob->errorString());
        keepFirstNetworkError(error);
        taskFailed();
        return;
    }
    // Other success codes are failures as well: a 200 ends here, since it does not confirm the
    // deletion the way 204 does.
    if (httpStatus != 204 && httpStatus != 404) {
        keepFirstErrorString(tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                                 .arg(httpStatus)
                                 .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        taskFailed();
        return;
    }
    // The record goes after the server has confirmed, so a failed deletion leaves the item known
    // to the journal. For a directory the records below it go too.
    deleteJournalRecord(_item->_file, _item->isDirectory());
    unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
}

void BasePropagateRemoteDeleteEncrypted::deleteJournalRecord(const QString &path, bool recursively)
{
    // A failure here is logged and does not fail the task, as the item is already gone from the
    // server.
    if (!_propagator->_journal->deleteFileRecord(path, recursively)) {
        qCWarning(lcPropagateRemoteDeleteEncrypted) << "Failed to delete file record from local DB" << path;
    }
    _propagator->_journal->commit(QStringLiteral("Remote Remove"));
}

void BasePropagateRemoteDeleteEncrypted::unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    if (!_encryptedFolderMetadataHandler) {
        qCWarning(lcPropagateRemoteDeleteEncrypted) << "Null _encryptedFolderMetadataHandler";
    }
    // With a lock held, the outcome depends on the server's answer, which arrives in
    // slotFolderUnLockFinished. Without one, finished(true) is emitted whatever result was passed,
    // which is why taskFailed checks the lock itself before it calls this.
    if (_encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isFolderLocked()) {
        qCDebug(lcPropagateRemoteDeleteEncrypted) << "Unlocking folder" << _encryptedFolderMetadataHandler->folderId();
        // The unique connection matters because a failed unlock can lead back here through
        // taskFailed; a second connection would run the slot twice for one answer.
        connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
                &BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished, Qt::UniqueConnection);
        // After a failure what was to be deleted may still be on the server: its entries go
        // back into the metadata, so the next run finds it and deletes it again, instead of
        // leaving cipher text behind that no metadata names and no run removes.
        const auto change = result == EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure
            ? EncryptedFolderMetadataHandler::MetadataChange::RollBack
            : EncryptedFolderMetadataHandler::MetadataChange::Keep;
        _encryptedFolderMetadataHandler->unlockFolder(result, change);
        return;
    }
    emit finished(true);
}

void BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    if (statusCode == 200) {
        qCDebug(lcPropagateRemoteDeleteEncrypted) << "Folder id" << folderId << "successfully unlocked";
        return;
    }
    // Unlike the keepFirst methods, this replaces an earlier error text, and it copies the new one
    // into the item.
    _item->_httpErrorCode = quint16(statusCode);
    _errorString = tr("\"%1 Failed to unlock encrypted folder %2\".").arg(statusCode).arg(QString::fromUtf8(folderId));
    _item->_errorString = _errorString;
    taskFailed();
}

void BasePropagateRemoteDeleteEncrypted::taskFailed()
{
    qCWarning(lcPropagateRemoteDeleteEncrypted) << "Task failed for job" << sender();
    // Set before the unlock is requested, so the flag is already in place when the answer to it
    // arrives.
    _isTaskFailed = true;
    if (_encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isFolderLocked()) {
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
        return;
    }
    emit finished(false);
}

void BasePropagateRemoteDeleteEncrypted::refuseUnseen(const QString &text)
{
    qCInfo(lcPropagateRemoteDeleteEncrypted) << "Not deleting" << _item->_file << "on the server:" << text;
    // The flag and the text have to be set before taskFailed, which may emit finished at once to
    // listeners that read them.
    _foundUnseen = true;
    keepFirstErrorString(text);
    taskFailed();
}

void BasePropagateRemoteDeleteEncrypted::deleteRefused()
{
    refuseUnseen(tr("Not deleted: the server has a newer version than this sync saw."));
}

void BasePropagateRemoteDeleteEncrypted::keepFirstNetworkError(QNetworkReply::NetworkError error)
{
    // NoError means that nothing has been recorded yet. The first error stays, so the cause is not
    // hidden by errors that follow from it.
    if (_networkError == QNetworkReply::NoError) {
        _networkError = error;
    }
}

void BasePropagateRemoteDeleteEncrypted::keepFirstErrorString(const QString &errorString)
{
    if (_errorString.isEmpty()) {
        _errorString = errorString;
    }
}

} // namespace TDC
