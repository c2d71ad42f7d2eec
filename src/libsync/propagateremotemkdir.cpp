/*
 * Creates a folder on the server and records it in the journal. An existing server file may have
 * to be deleted first; then a local rename is carried out if the item has one, and the MKCOL is
 * sent, below an encrypted folder by way of a helper that prepares the parent's metadata. A
 * PROPFIND then reads permissions and share state, and an encrypted folder is set up by
 * EncryptFolderJob before the record is written. _job holds the latest network request so that
 * abort() can reach it, and the active job list is left and joined again between steps.
 */
#include "propagateremotemkdir.h"

#include "asserts.h"
#include "davnamespaces.h"
#include "encryptfolderjob.h"
#include "filesystem.h"
#include "networkjobs.h"
#include "propagateremotedelete.h"
#include "propagateuploadencrypted.h"
#include "tandrelpropagator_p.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace TDC {

// With QtInfoMsg as the threshold, the debug lines below are off unless a logging rule enables
// them.
Q_LOGGING_CATEGORY(lcPropagateRemoteMkdir, "cirrane.sync.propagator.remotemkdir", QtInfoMsg)

namespace {
    // Gives 0 when no HTTP answer came, for example after a refused connection, because the
    // attribute is then an invalid QVariant. The reply must not be null.
    int httpStatusOf(const QNetworkReply *reply)
    {
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
} // namespace

void PropagateRemoteMkdir::start()
{
    if (propagator()->_abortRequested) {
        return;
    }
    qCDebug(lcPropagateRemoteMkdir) << _item->_file;
    propagator()->_activeJobList.append(this);

    // With _deleteExisting set, slotMkdir is reached only through the handler of the DELETE, so
    // that the two requests cannot overtake each other.
    if (!_deleteExisting) {
        slotMkdir();
        return;
    }
    auto *job = new DeleteJob(propagator()->account(), propagator()->fullRemotePath(_item->_file), {}, this);
    // Only the version the discovery saw: an edit the server got since stays.
    job->setIfMatchEtag(_item->_etag);
    _job = job;
    connect(job, &DeleteJob::finishedSignal, this, &PropagateRemoteMkdir::slotDeleteExistingFinished);
    job->start();
}

// Aborting a running reply makes it finish with an error, so the handler connected to the job can
// still run. An asynchronous caller gets abortFinished at once, without waiting for that.
void PropagateRemoteMkdir::abort(PropagatorJob::AbortType abortType)
{
    if (_job && _job->reply()) {
        _job->reply()->abort();
    }
    if (abortType == AbortType::Asynchronous) {
        emit abortFinished();
    }
}

// The server file the folder replaces must be gone before the MKCOL: otherwise the
// MKCOL answers 405 and the journal would record a folder where the server keeps a file.
void PropagateRemoteMkdir::slotDeleteExistingFinished()
{
    ASSERT(_job, "_job");
    QNetworkReply *reply = _job ? _job->reply() : nullptr;
    if (!reply) {
        propagator()->_activeJobList.removeOne(this);
        done(SyncFileItem::NormalError, tr("Could not delete the file in the way of the new folder"),
             ErrorCategory::GenericError);
        return;
    }
    const QNetworkReply::NetworkError err = reply->error();
    const int httpStatus = httpStatusOf(reply);
    // Tested before the general error check, since Qt reports a 412 as an error as well. What
    // happens next is left to afterRefusedDelete, which is given slotMkdir as the step to go on
    // with.
    if (httpStatus == 412) {
        afterRefusedDelete(propagator()->fullRemotePath(_item->_file), [this] { slotMkdir(); });
        return;
    }
    // Only 204 and 404 let the folder be made; with 404 the file is gone already. A 200 is no
    // network error but still stops here, and is reported as NormalError because there is no
    // network error to classify.
    if ((err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError)
        || (httpStatus != 204 && httpStatus != 404)) {
        propagator()->_activeJobList.removeOne(this);
        _item->_httpErrorCode = httpStatus;
        const auto status = err == QNetworkReply::NoError
            ? SyncFileItem::NormalError
            : classifyError(err, httpStatus, &propagator()->_anotherSyncNeeded);
        done(status, _job->errorString(), err == QNetworkReply::NoError ? ErrorCategory::GenericError
                                                                       : errorCategoryFromNetworkError(err));
        return;
    }
    slotMkdir();
}

void PropagateRemoteMkdir::slotMkdir()
{
    // Applies only if the item has both an old and a new name and they differ. The local rename
    // comes before the MKCOL, so that a failure, such as a file in use, ends the item before the
    // folder is made on the server.
    if (!_item->_originalFile.isEmpty() && !_item->_renameTarget.isEmpty()
        && _item->_renameTarget != _item->_originalFile) {
        const QString existingFile = propagator()->fullLocalPath(propagator()->adjustRenamedPath(_item->_originalFile));
        const QString targetFile = propagator()->fullLocalPath(_item->_renameTarget);
        QString renameError;
        if (!FileSystem::rename(existingFile, targetFile, &renameError)) {
            propagator()->_activeJobList.removeOne(this);
            done(SyncFileItem::NormalError, renameError, ErrorCategory::GenericError);
            return;
        }
        emit propagator()->touchedFile(existingFile);
        emit propagator()->touchedFile(targetFile);
    }

    // "A/B/C" gives "A/B". For "A" there is no slash, lastIndexOf returns -1 and the parent is the
    // empty path, the sync root.
    const int slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash > 0 ? _item->_file.left(slash) : QString();
    SyncJournalFileRecord parentRec;
    if (!propagator()->_journal->getFileRecord(parentPath, &parentRec)) {
        propagator()->_activeJobList.removeOne(this);
        done(SyncFileItem::NormalError, QString(), ErrorCategory::GenericError);
        return;
    }

    // This asks about the folders above, not the item. A new top-level encrypted folder therefore
    // takes the plain MKCOL too, and is encrypted only after its PROPFIND.
    if (!hasEncryptedAncestor()) {
        slotStartMkcolJob();
        return;
    }
    // Below an encrypted folder the server knows the parent by its encrypted path. The top
    // encrypted folder keeps its plain name, so an empty mangled name falls back to parentPath.
    const QString remoteParentPath = parentRec.e2eMangledName().isEmpty() ? parentPath : parentRec.e2eMangledName();
    _uploadEncryptedHelper = new PropagateUploadEncrypted(propagator(), remoteParentPath, _item, this);
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::finalized, this,
            &PropagateRemoteMkdir::slotStartEncryptedMkcolJob);
    // The helper failed before the MKCOL was sent, so the item ends here without a folder on the
    // server.
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::error, this, [this] {
        qCWarning(lcPropagateRemoteMkdir) << "Error setting up encryption.";
        propagator()->_activeJobList.removeOne(this);
        done(SyncFileItem::FatalError, tr("Failed to create encrypted folder."), ErrorCategory::GenericError);
    });
    _uploadEncryptedHelper->start();
}

void PropagateRemoteMkdir::slotStartMkcolJob()
{
    if (propagator()->_abortRequested) {
        return;
    }
    qCDebug(lcPropagateRemoteMkdir) << _item->_file;
    auto *job = new MkColJob(propagator()->account(), propagator()->fullRemotePath(_item->_file), this);
    _job = job;
    // Both outcomes share one slot, because a 405 arrives as an error and may still turn out to be
    // a success.
    connect(job, &MkColJob::finishedWithError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    job->start();
}

// Called once the helper has prepared the parent. The filename it passes is the name to create on
// the server, and takes the place of _item->_file in the request.
void PropagateRemoteMkdir::slotStartEncryptedMkcolJob(const QString &path, const QString &filename, quint64 size)
{
    Q_UNUSED(path)
    Q_UNUSED(size)
    if (propagator()->_abortRequested) {
        return;
    }
    qCDebug(lcPropagateRemoteMkdir) << filename;
    // The parent is locked at this point, and the token shows the server that this request belongs
    // to the holder of the lock.
    const QMap<QByteArray, QByteArray> headers{{QByteArrayLiteral("e2e-token"), _uploadEncryptedHelper->folderToken()}};
    auto *job = new MkColJob(propagator()->account(), propagator()->fullRemotePath(filename), headers, this);
    _job = job;
    connect(job, &MkColJob::finishedWithError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    job->start();
}

// Stores what the reply says about the item, then has the parent unlocked if it is locked. The
// status is judged in finalizeMkColJob, which must not run before the unlock has ended.
void PropagateRemoteMkdir::slotMkcolJobFinished()
{
    propagator()->_activeJobList.removeOne(this);
    ASSERT(_job, "_job");
    if (!_job || !_job->reply()) {
        done(SyncFileItem::NormalError, tr("The folder request ended without a reply"), ErrorCategory::GenericError);
        return;
    }
    QNetworkReply *reply = _job->reply();
    const QNetworkReply::NetworkError err = reply->error();
    _item->_httpErrorCode = httpStatusOf(reply);
    _item->_responseTimeStamp = _job->responseTimestamp();
    _item->_requestId = _job->requestId();
    _item->_fileId = reply->rawHeader("TD-FileId");

    if (err == QNetworkReply::NoError) {
        qCInfo(lcPropagateRemoteMkdir) << "mkcol job finished with status" << _item->_httpErrorCode;
    } else {
        const QString error = _job->errorString();
        qCInfo(lcPropagateRemoteMkdir) << "mkcol job error string:" << _item->_errorString << error;
        _item->_errorString = error;
    }

    // Copied now because finalizeMkColJob may run much later, after the unlock, and should not
    // depend on the job and its reply still being there.
    const QString reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const QString path = _job->path();
    // If an unlock is already running, a second one is not started and the result is evaluated
    // straight away.
    if (_uploadEncryptedHelper && _uploadEncryptedHelper->isFolderLocked()
        && !_uploadEncryptedHelper->isUnlockRunning()) {
        // The parent's metadata stays locked until the new folder is in it.
        connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::folderUnlocked, this,
                [this, err, reasonPhrase, path] { finalizeMkColJob(err, reasonPhrase, path); });
        // A folder the server did not create must not stay in the parent's metadata.
        const bool created = err == QNetworkReply::NoError || _item->_httpErrorCode == 405;
        // A 201 keeps the new entry, and so does a 405, where the name is already taken on the
        // server. A 507, for instance, rolls the parent's metadata back.
        _uploadEncryptedHelper->unlockFolder(created ? EncryptedFolderMetadataHandler::MetadataChange::Keep
                                                     : EncryptedFolderMetadataHandler::MetadataChange::RollBack);
        return;
    }
    finalizeMkColJob(err, reasonPhrase, path);
}

void PropagateRemoteMkdir::finalizeMkColJob(QNetworkReply::NetworkError err, const QString &reasonPhrase,
                                            const QString &path)
{
    // 405 and 409 are picked out before the general error branch, because Qt counts both as
    // network errors. A 405 is only provisionally accepted: whether a folder has that name is
    // checked in propfindResult.
    if (_item->_httpErrorCode == 405) {
        qCDebug(lcPropagateRemoteMkdir) << "Folder" << path << "already exists.";
        _folderExisted = true;
    } else if (_item->_httpErrorCode == 409) {
        // In WebDAV a 409 to MKCOL means that the parent folder does not exist on the server.
        _item->_errorString = folderGoneError(_item->_file);
        done(SyncFileItem::SoftError, _item->_errorString, ErrorCategory::GenericError);
        return;
    } else if (err != QNetworkReply::NoError) {
        done(classifyError(err, _item->_httpErrorCode, &propagator()->_anotherSyncNeeded), _item->_errorString,
             errorCategoryFromNetworkError(err));
        return;
    } else if (_item->_httpErrorCode != 201) {
        done(SyncFileItem::NormalError,
             tr("Wrong HTTP code returned by server. Expected 201, but received \"%1 %2\".")
                 .arg(_item->_httpErrorCode)
                 .arg(reasonPhrase),
             ErrorCategory::GenericError);
        return;
    }

    // A created folder, or one that was already there, is no error: the reply's text
    // ("Unknown error" for a 201) must not mark the item as failed.
    _item->_errorString.clear();
    _mkcolPath = path;
    // slotMkcolJobFinished took this job off the list, so it has to be entered again for the time
    // of the PROPFIND.
    propagator()->_activeJobList.append(this);
    auto *propfind = new PropfindJob(propagator()->account(), path, this);
    const QByteArray td = QByteArray(davNamespaceTd) + ':';
    const QByteArray cr = QByteArray(davNamespaceCr) + ':';
    QList<QByteArray> properties{td + "share-types", td + "permissions", cr + "is-mount-root"};
    if (_folderExisted) {
        // Only an existing folder makes a 405 a success, not a file of the same name.
        properties.append(QByteArrayLiteral("resourcetype"));
    }
    propfind->setProperties(properties);
    _job = propfind;
    connect(propfind, &PropfindJob::result, this, &PropagateRemoteMkdir::propfindResult);
    connect(propfind, &PropfindJob::finishedWithError, this, &PropagateRemoteMkdir::propfindError);
    propfind->start();
}

void PropagateRemoteMkdir::propfindResult(const QVariantMap &result)
{
    propagator()->_activeJobList.removeOne(this);
    // The type is tested only after a 405. For a newly created folder resourcetype was not
    // requested, and its empty value would be mistaken for a file.
    if (_folderExisted && !result.value(QStringLiteral("resourcetype")).toString().contains(QLatin1String("collection"))) {
        // The run saw no file there: another device made it meanwhile. The next run lists it
        // and the conflict rules keep both.
        propagator()->_journal->schedulePathForRemoteDiscovery(_item->_file);
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError,
            tr("Folder %1 not created: another device created a file of that name on the server meanwhile; the "
               "next sync keeps both.")
                .arg(_item->_file),
            ErrorCategory::GenericError);
        return;
    }
    const auto algorithm = propagator()->account()->serverHasMountRootProperty()
        ? RemotePermissions::UseMountRootProperty
        : RemotePermissions::KeepMountedFlag;
    _item->_remotePerm =
        RemotePermissions::fromServerString(result.value(QStringLiteral("permissions")).toString(), algorithm, result);
    // A non-empty list of share types means that the folder is shared by this account. It is then
    // marked as shared even if the permissions lack PermShared.
    _item->_sharedByMe = !result.value(QStringLiteral("share-types")).toString().isEmpty();
    _item->_isShared = _item->_remotePerm.hasPermission(RemotePermissions::PermShared) || _item->_sharedByMe;
    _item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();

    // A plain folder is finished here. The others are a folder below an encrypted one, known by
    // the helper, and a folder that is itself marked as encrypted.
    if (!_uploadEncryptedHelper && !_item->isEncrypted()) {
        success();
        return;
    }
    propagator()->_activeJobList.append(this);
    // The job is given both names: the server path without its leading character, so that
    // "/docs/3f2a" becomes "docs/3f2a", and the plain path from the item.
    auto *job = new EncryptFolderJob(propagator()->account(), propagator()->_journal, _mkcolPath.mid(1), _item->_file,
                                     propagator()->remotePath(), _item->_fileId, propagator(), _item);
    job->setParent(this);
    connect(job, &EncryptFolderJob::finished, this, &PropagateRemoteMkdir::slotEncryptFolderFinished);
    job->start();
}

void PropagateRemoteMkdir::slotEncryptFolderFinished(int status,
                                                     EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus)
{
    if (status != EncryptFolderJob::Success) {
        done(SyncFileItem::FatalError, tr("Failed to encrypt a folder %1").arg(_item->_file),
             ErrorCategory::GenericError);
        return;
    }
    qCDebug(lcPropagateRemoteMkdir) << "Success making the new folder encrypted";
    propagator()->_activeJobList.removeOne(this);
    // Set before success(), which copies the item into the journal; a status set later would not
    // be in the record.
    _item->_e2eEncryptionStatus = encryptionStatus;
    _item->_e2eEncryptionStatusRemote = encryptionStatus;
    if (_item->isEncrypted()) {
        _item->_e2eEncryptionServerCapability =
            itemEncryptionStatusFromApiVersion(propagator()->account()->capabilities().clientSideEncryptionVersion());
    }
    success();
}

void PropagateRemoteMkdir::propfindError(QNetworkReply *reply)
{
    propagator()->_activeJobList.removeOne(this);
    // A missing reply is treated as UnknownNetworkError with status 0, so it passes the 404 test
    // and ends in the general error below.
    const auto err = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    const int httpStatus = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    if (httpStatus == 404) {
        // Another device moved or deleted the folder between its MKCOL and this PROPFIND:
        // nothing is recorded, and the next run decides between that change and the folder
        // here, which stays as it is.
        qCInfo(lcPropagateRemoteMkdir) << "Folder" << _item->_file << "gone on the server right after it was made";
        propagator()->_journal->schedulePathForRemoteDiscovery(_item->_file);
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError,
             tr("The folder \"%1\" was moved or deleted on the server right after it was made; the next sync decides what to keep.")
                 .arg(_item->_file),
             ErrorCategory::GenericError);
        return;
    }
    // The folder exists on the server at this point, but success() is not reached, so this job
    // writes no record for it.
    done(classifyError(err, httpStatus, &propagator()->_anotherSyncNeeded),
         tr("The new folder's properties could not be read: %1").arg(reply ? reply->errorString() : tr("no reply")),
         errorCategoryFromNetworkError(err));
}

// Last step of both the plain and the encrypted path. Only here is the journal record written, and
// done() reports success only if that worked.
void PropagateRemoteMkdir::success()
{
    // The ETag is cleared in a copy, so that the record is written without one while _item keeps
    // its own value.
    SyncFileItem itemCopy(*_item);
    itemCopy._etag.clear();
    const auto result = propagator()->updateMetadata(itemCopy, Vfs::AllMetadata);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error writing metadata to the database: %1").arg(result.error()),
             ErrorCategory::GenericError);
        return;
    }
    // The result may be dereferenced only after the error check above. Locked is a value, not an
    // error, and would pass as success without this test.
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::FatalError, tr("The file %1 is currently in use").arg(_item->_file),
             ErrorCategory::GenericError);
        return;
    }
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

} // namespace TDC
