/*
 * Runs two chains of network jobs for one encrypted folder, each step started by the signal of the
 * step before. A fetch goes from the folder listing, which gives _folderId, to the metadata
 * request and the setup of the decrypted metadata. An upload goes from the lock, if no token is
 * set, to the write and, unless the lock is kept, to the unlock. Both share _folderId and
 * _folderMetadata, which an upload takes from a finished fetch or from setPrefetchedMetadataAndId.
 * Some failures are reported before the called method returns, so receivers have to be connected
 * before the call.
 */
#include "encryptedfoldermetadatahandler.h"

#include "account.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
#include "davnamespaces.h"
#include "networkjobs.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QNetworkReply>

#include <algorithm>

namespace TDC {

Q_LOGGING_CATEGORY(lcFetchAndUploadE2eeFolderMetadataJob, "cirrane.sync.propagator.encryptedfoldermetadatahandler",
                   QtInfoMsg)

namespace {
    // Brings both remote paths to one form, so that "/Docs/a/" and "Docs/a" name the same folder
    // and the prefix test in fetchMetadata compares like with like.
    QString serverPath(const QString &path)
    {
        return Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(path));
    }
} // namespace

EncryptedFolderMetadataHandler::EncryptedFolderMetadataHandler(const AccountPtr &account,
                                                               const QString &folderFullRemotePath,
                                                               const QString &remoteFolderRoot, SyncJournalDb *journal,
                                                               const QString &rootEncryptedFolderPath, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journal(journal)
    , _folderFullRemotePath(serverPath(folderFullRemotePath))
    , _remoteFolderRoot(serverPath(remoteFolderRoot))
{
    // Works on the members, whose outer slashes are already stripped, not on the arguments. A
    // _path of "/" in the resulting info makes slotMetadataReceived treat the folder as the
    // top-level one, any other value as a nested one.
    const QString relativePath =
        Utility::fullRemotePathToRemoteSyncRootRelative(_folderFullRemotePath, _remoteFolderRoot);
    _rootEncryptedFolderInfo =
        RootEncryptedFolderInfo(RootEncryptedFolderInfo::createRootPath(relativePath, rootEncryptedFolderPath));
}

EncryptedFolderMetadataHandler::~EncryptedFolderMetadataHandler()
{
    // Only the note in the journal is cleared, no request goes out. Otherwise the journal would go
    // on recording a lock as held by a handler that no longer exists.
    if (_isFolderLocked) {
        markLockHeld(false);
    }
}

void EncryptedFolderMetadataHandler::markLockHeld(bool held)
{
    // The journal can be destroyed before the handler, and the QPointer is null then. The note
    // goes by _folderId, so the id has to be the same when the lock is taken and when it is given
    // up.
    if (_journal) {
        _journal->setE2EeLockHeld(_folderId, held);
    }
}

// Replaces the root info worked out in the constructor, for this fetch and later ones. Both checks
// end with code -1 before any request is sent and before the call returns.
void EncryptedFolderMetadataHandler::fetchMetadata(const RootEncryptedFolderInfo &rootEncryptedFolderInfo,
                                                   FetchMode fetchMode)
{
    if (rootEncryptedFolderInfo._path.isEmpty()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Error fetching metadata for" << _folderFullRemotePath << ". Invalid rootEncryptedFolderInfo!";
        emit fetchFinished(-1, tr("Error fetching metadata."));
        return;
    }
    _rootEncryptedFolderInfo = rootEncryptedFolderInfo;
    // An empty root passes as well as "/", since every string starts with the empty one.
    if (_remoteFolderRoot != QLatin1String("/") && !_folderFullRemotePath.startsWith(_remoteFolderRoot)) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Error fetching metadata for" << _folderFullRemotePath << " and remote root" << _remoteFolderRoot
            << ". Invalid _remoteFolderRoot or _folderFullRemotePath!";
        emit fetchFinished(-1, tr("Error fetching metadata."));
        return;
    }
    fetchMetadata(fetchMode);
}

void EncryptedFolderMetadataHandler::fetchMetadata(FetchMode fetchMode)
{
    // Kept in a member because it is needed two replies later, in slotMetadataReceivedError.
    _fetchMode = fetchMode;
    fetchFolderEncryptedId();
}

void EncryptedFolderMetadataHandler::fetchFolderEncryptedId()
{
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Folder is encrypted, let's get the Id from it.";
    auto *job = new LsColJob(_account, _folderFullRemotePath);
    // The file id is what the metadata, lock and unlock requests go by; this listing turns the
    // path into it.
    job->setProperties({"resourcetype", QByteArray(davNamespaceTd) + ":fileid"});
    connect(job, &LsColJob::directoryListingSubfolders, this,
            &EncryptedFolderMetadataHandler::slotFolderEncryptedIdReceived);
    connect(job, &LsColJob::finishedWithError, this, &EncryptedFolderMetadataHandler::slotFolderEncryptedIdError);
    job->start();
}

void EncryptedFolderMetadataHandler::slotFolderEncryptedIdReceived(const QStringList &list)
{
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Received id of folder. Fetching metadata...";
    const auto *job = qobject_cast<LsColJob *>(sender());
    // Cleared first, so that a listing without the folder cannot leave the id of an earlier fetch
    // in place.
    _folderId.clear();
    if (job) {
        // The folder's own entry has to be picked out of the list before its file id is read; with
        // another entry the next request would ask for the metadata of a different folder.
        const auto own = std::find_if(list.cbegin(), list.cend(),
                                      [job](const QString &entry) { return job->isListedFolder(entry); });
        if (own != list.cend()) {
            _folderId = job->_folderInfos.value(*own).fileId;
        }
    }
    startFetchMetadata();
}

void EncryptedFolderMetadataHandler::slotFolderEncryptedIdError(QNetworkReply *reply)
{
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error retrieving the Id of the encrypted folder.";
    if (!reply) {
        emit fetchFinished(-1, tr("Error fetching encrypted folder ID."));
        return;
    }
    // A request that got no HTTP answer, such as a refused connection, has no status attribute,
    // and toInt makes 0 of it. Code 0 therefore also means failure.
    emit fetchFinished(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->errorString());
}

void EncryptedFolderMetadataHandler::startFetchMetadata()
{
    auto *job = new GetMetadataApiJob(_account, _folderId);
    connect(job, &GetMetadataApiJob::jsonReceived, this, &EncryptedFolderMetadataHandler::slotMetadataReceived);
    connect(job, &GetMetadataApiJob::error, this, &EncryptedFolderMetadataHandler::slotMetadataReceivedError);
    job->start();
}

void EncryptedFolderMetadataHandler::slotMetadataReceivedError(const QByteArray &folderId, int httpReturnCode)
{
    Q_UNUSED(folderId)
    if (_fetchMode == FetchMode::AllowEmptyMetadata) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error Getting the encrypted metadata. Pretend we got "
                                                            "empty metadata. In case when posting it for the first time.";
        // Makes the first upload store new metadata instead of updating what the server does not
        // have yet. The status is passed on unchanged: a 404 continues with empty metadata, while
        // a 503 is still turned down in slotMetadataReceived.
        _isNewMetadataCreated = true;
        slotMetadataReceived({}, httpReturnCode);
        return;
    }
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error Getting the encrypted metadata.";
    emit fetchFinished(httpReturnCode, tr("Error fetching metadata."));
}

void EncryptedFolderMetadataHandler::slotMetadataReceived(const QJsonDocument &json, int statusCode)
{
    // The job is found both when its signal calls this slot and when slotMetadataReceivedError
    // calls it directly, because that call still runs inside the job's error signal. A call from
    // elsewhere finds none and ends the fetch, as the signature is read from the job.
    const auto *job = qobject_cast<GetMetadataApiJob *>(sender());
    if (!job) {
        qCDebug(lcFetchAndUploadE2eeFolderMetadataJob)
            << "slotMetadataReceived must be called from GetMetadataApiJob's signal";
        emit fetchFinished(statusCode, tr("Error fetching metadata."));
        return;
    }
    // The permission to start with empty metadata holds for one fetch; the next one has to ask for
    // it again.
    _fetchMode = FetchMode::NonEmptyMetadata;
    if (statusCode != 200 && statusCode != 404) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error fetching metadata for folder"
                                                         << _folderFullRemotePath;
        emit fetchFinished(statusCode, tr("Error fetching metadata."));
        return;
    }
    // A 404 gives empty raw metadata, from which FolderMetadata starts afresh; a 200 gives the
    // JSON as compact bytes.
    const QByteArray rawMetadata = statusCode == 200 ? json.toJson(QJsonDocument::Compact) : QByteArray();
    const auto folderType = _rootEncryptedFolderInfo._path == QLatin1String("/") ? FolderMetadata::FolderType::Root
                                                                                 : FolderMetadata::FolderType::Nested;
    const QSharedPointer<FolderMetadata> metadata(new FolderMetadata(
        _account, _remoteFolderRoot, rawMetadata, _rootEncryptedFolderInfo, job->signature(), folderType));
    // The lambda's copy of the pointer keeps the metadata alive while its setup runs, since
    // _folderMetadata takes it over only once it is valid. When it is not, metadata from an
    // earlier fetch stays in place.
    connect(metadata.data(), &FolderMetadata::setupComplete, this, [this, metadata] {
        if (!metadata->isValid()) {
            qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error parsing or decrypting metadata for folder"
                                                             << _folderFullRemotePath;
            emit fetchFinished(-1, tr("Error parsing or decrypting metadata."));
            return;
        }
        _folderMetadata = metadata;
        emit fetchFinished(200);
    });
}

void EncryptedFolderMetadataHandler::setPrefetchedMetadataAndId(const QSharedPointer<FolderMetadata> &metadata,
                                                                const QByteArray &id)
{
    // A refused argument changes nothing and emits nothing. The caller learns of it from the next
    // uploadMetadata, which fails with -1 if the handler has no earlier metadata.
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "invalid metadata argument";
        return;
    }
    if (id.isEmpty()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "invalid id argument";
        return;
    }
    _folderId = id;
    _folderMetadata = metadata;
    // Metadata that did not start from bytes of the server is new there, so startUploadMetadata
    // has to store it rather than update it.
    _isNewMetadataCreated = metadata->initialMetadata().isEmpty();
}

void EncryptedFolderMetadataHandler::uploadMetadata(UploadMode uploadMode)
{
    // Set before anything else, because the slots that end the upload and unlockFolder read it to
    // decide what happens to the lock.
    _uploadMode = uploadMode;
    // A token set through setFolderToken leads straight to the write. Otherwise
    // slotFolderLockedSuccessfully carries on with the upload once the lock is there.
    if (_folderToken.isEmpty()) {
        lockFolder();
        return;
    }
    startUploadMetadata();
}

bool EncryptedFolderMetadataHandler::validateBeforeLock()
{
    if (_isFolderLocked) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error locking folder" << _folderId << "already locked";
        emit uploadFinished(-1, tr("Error locking folder."));
        return false;
    }
    // Checked before locking, because lockFolder reads the counter from the metadata and a lock
    // for an upload that cannot happen would only have to be released again.
    if (!_folderMetadata || !_folderMetadata->isValid()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error locking folder" << _folderId
                                                         << "invalid or null metadata";
        emit uploadFinished(-1, tr("Error locking folder."));
        return false;
    }
    return true;
}

void EncryptedFolderMetadataHandler::lockFolder()
{
    if (!validateBeforeLock()) {
        return;
    }
    ClientSideEncryption *encryption = _account->e2e();
    auto *job = new LockEncryptFolderApiJob(_account, _folderId, encryption->certificateSha256Fingerprint(), _journal,
                                            encryption->getPublicKey(), this);
    connect(job, &LockEncryptFolderApiJob::success, this,
            &EncryptedFolderMetadataHandler::slotFolderLockedSuccessfully);
    connect(job, &LockEncryptFolderApiJob::error, this, &EncryptedFolderMetadataHandler::slotFolderLockedError);
    // The counter has to be set before the job starts. An account with version 1.2 locks without
    // one, an account with 2.0 sends the metadata's new counter.
    if (_account->capabilities().clientSideEncryptionVersion() >= 2.0) {
        job->setCounter(_folderMetadata->newCounter());
    }
    job->start();
}

void EncryptedFolderMetadataHandler::slotFolderLockedSuccessfully(const QByteArray &folderId, const QByteArray &token)
{
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Folder" << folderId
                                                   << "Locked Successfully for Upload, Fetching Metadata";
    // Token and flag are set before the upload starts: it can fail at once on invalid metadata,
    // and slotUploadMetadataError then needs both to release the lock.
    _folderToken = token;
    _isFolderLocked = true;
    markLockHeld(true);
    startUploadMetadata();
}

void EncryptedFolderMetadataHandler::slotFolderLockedError(const QByteArray &folderId, int httpErrorCode)
{
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error locking folder" << folderId;
    // No token was stored, so there is nothing to unlock, and the next uploadMetadata tries to
    // lock again.
    emit uploadFinished(httpErrorCode, tr("Error locking folder."));
}

void EncryptedFolderMetadataHandler::startUploadMetadata()
{
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Metadata created, sending to the server.";
    _uploadErrorCode = 200;
    // Needed besides validateBeforeLock, which an upload with a token set from outside never
    // passes through. The error slot is called directly, so that a lock held by now is released as
    // after a failed request.
    if (!_folderMetadata || !_folderMetadata->isValid()) {
        slotUploadMetadataError(_folderId, -1);
        return;
    }
    // Comes before the encryption, so that what it changes can still reach the bytes that are
    // sent.
    _folderMetadata->updateSelfCertificate();
    const QByteArray encryptedMetadata = _folderMetadata->encryptedMetadata();
    const QByteArray signature = _folderMetadata->metadataSignature();
    MetadataWriteApiJob *job = nullptr;
    // The two constructors take token and metadata in opposite order. Both are QByteArray, so the
    // compiler does not notice a swap.
    if (_isNewMetadataCreated) {
        job = new StoreMetaDataApiJob(_account, _folderId, _folderToken, encryptedMetadata, signature);
    } else {
        job = new UpdateMetadataApiJob(_account, _folderId, encryptedMetadata, _folderToken, signature);
    }
    connect(job, &MetadataWriteApiJob::success, this, &EncryptedFolderMetadataHandler::slotUploadMetadataSuccess);
    connect(job, &MetadataWriteApiJob::error, this, &EncryptedFolderMetadataHandler::slotUploadMetadataError);
    job->start();
}

void EncryptedFolderMetadataHandler::slotUploadMetadataSuccess(const QByteArray &folderId)
{
    Q_UNUSED(folderId)
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Uploading of the metadata success.";
    // With a token taken elsewhere _isFolderLocked is false, and the lock is left to whoever took
    // it. When this handler unlocks, uploadFinished waits for folderUnlocked, so that a caller
    // hearing of the result finds the unlock already answered.
    if (_uploadMode == UploadMode::DoNotKeepLock && _isFolderLocked) {
        connect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
                &EncryptedFolderMetadataHandler::slotEmitUploadSuccess);
        unlockFolder(UnlockFolderWithResult::Success);
        return;
    }
    disconnect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
               &EncryptedFolderMetadataHandler::slotEmitUploadSuccess);
    emit uploadFinished(_uploadErrorCode);
}

void EncryptedFolderMetadataHandler::slotUploadMetadataError(const QByteArray &folderId, int httpReturnCode)
{
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Update metadata error for folder" << folderId << "with error"
                                                     << httpReturnCode;
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Unlocking the folder.";
    // Remembered because the unlock has a status of its own: after a write refused with 403 and an
    // unlock with 200, slotEmitUploadError still reports 403.
    _uploadErrorCode = httpReturnCode;
    if (_isFolderLocked && _uploadMode == UploadMode::DoNotKeepLock) {
        connect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
                &EncryptedFolderMetadataHandler::slotEmitUploadError);
        unlockFolder(UnlockFolderWithResult::Failure);
        return;
    }
    // With KeepLock the lock outlives the failure, and the caller has to call unlockFolder itself.
    emit uploadFinished(httpReturnCode);
}

// Also serves callers that uploaded with KeepLock; they get folderUnlocked alone. In DoNotKeepLock
// mode uploadFinished follows folderUnlocked as well, with the result choosing the slot that emits
// it.
void EncryptedFolderMetadataHandler::unlockFolder(UnlockFolderWithResult result, MetadataChange change)
{
    // A second call gets no signal of its own; the answer to the running unlock serves both.
    if (_isUnlockRunning) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Double-call to unlockFolder.";
        return;
    }
    if (!_isFolderLocked) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Folder is not locked.";
        emit folderUnlocked(_folderId, 204);
        return;
    }
    // The upload slots have made the same connection already. The duplicate does no harm, because
    // the emitting slot disconnects every connection of the pair on its first run, so
    // uploadFinished comes once.
    if (_uploadMode == UploadMode::DoNotKeepLock) {
        if (result == UnlockFolderWithResult::Success) {
            connect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
                    &EncryptedFolderMetadataHandler::slotEmitUploadSuccess);
        } else {
            connect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
                    &EncryptedFolderMetadataHandler::slotEmitUploadError);
        }
    }
    // Without a token there is nothing to send to the server, so the unlock is answered at once.
    if (_folderToken.isEmpty()) {
        emit folderUnlocked(_folderId, 200);
        return;
    }
    _isUnlockRunning = true;
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Calling Unlock";
    auto *job = new UnlockEncryptFolderApiJob(_account, _folderId, _folderToken, _journal, this);
    job->setShouldRollbackMetadataChanges(change == MetadataChange::RollBack);
    // Flag and journal are updated before the signal, so receivers see the folder as unlocked.
    // _isUnlockRunning falls only after it, so an unlockFolder called from a receiver is refused
    // as a second call.
    connect(job, &UnlockEncryptFolderApiJob::success, this, [this](const QByteArray &folderId) {
        qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Successfully Unlocked";
        _isFolderLocked = false;
        markLockHeld(false);
        emit folderUnlocked(folderId, 200);
        _isUnlockRunning = false;
    });
    // _isFolderLocked stays true here, unlike after a success, so a later unlockFolder sends the
    // request again.
    connect(job, &UnlockEncryptFolderApiJob::error, this, [this](const QByteArray &folderId, int httpStatus) {
        qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Unlock Error";
        // What is still locked now is left to the next sync run.
        markLockHeld(false);
        emit folderUnlocked(folderId, httpStatus);
        _isUnlockRunning = false;
    });
    job->start();
}

void EncryptedFolderMetadataHandler::slotEmitUploadSuccess()
{
    // Disconnected before emitting, or the next unlock of this handler would report this upload a
    // second time.
    disconnect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
               &EncryptedFolderMetadataHandler::slotEmitUploadSuccess);
    emit uploadFinished(_uploadErrorCode);
}

void EncryptedFolderMetadataHandler::slotEmitUploadError()
{
    disconnect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
               &EncryptedFolderMetadataHandler::slotEmitUploadError);
    // Carries the code of the failed write, not that of the unlock that has just ended.
    emit uploadFinished(_uploadErrorCode, tr("Failed to upload metadata"));
}

} // namespace TDC
