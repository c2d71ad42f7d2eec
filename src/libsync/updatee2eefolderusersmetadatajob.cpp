/*
 * Changes who has access to an encrypted folder, as a chain of signal-driven steps around one
 * metadata handler. An Add first obtains the user's certificate; then the job fetches the folder's
 * metadata, alters it and uploads it while keeping the lock. Nested folders follow as child jobs
 * with operation ReEncrypt, which borrow the parent's lock token and keys and never unlock. The
 * parent unlocks at the end, or leaves that to its creator after a success under keepLock. In the
 * parent, a failure from the upload onwards is held back until the unlock is reported.
 */
#include "updatee2eefolderusersmetadatajob.h"

#include "account.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "foldermetadata.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QMutexLocker>

namespace TDC {

Q_LOGGING_CATEGORY(lcUpdateE2eeFolderUsersMetadataJob, "cirrane.gui.updatee2eefolderusersmetadatajob", QtInfoMsg)

UpdateE2eeFolderUsersMetadataJob::UpdateE2eeFolderUsersMetadataJob(
    const AccountPtr &account, SyncJournalDb *journal, const QString &syncFolderRemotePath, Operation operation,
    const QString &path, const QString &folderUserId, const QString &folderUserDisplayName,
    const QSslCertificate &certificate, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journal(journal)
    , _syncFolderRemotePath(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(syncFolderRemotePath)))
    , _operation(operation)
    , _path(Utility::noLeadingSlashPath(path))
    , _folderUserId(folderUserId)
    , _folderUserDisplayName(folderUserDisplayName)
    , _folderUserCertificate(certificate)
{
    // The handler is made only if the journal has a valid root record for this path. Otherwise it
    // stays null and start() ends at once with -1, which is how a failure in the constructor
    // reaches the creator. pathInJournal() can be used here because the initializer list has
    // already set both paths it reads.
    SyncJournalFileRecord rootRecord;
    if (_journal && _journal->getRootE2eFolderRecord(pathInJournal(), &rootRecord) && rootRecord.isValid()) {
        _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
            _account, _path, _syncFolderRemotePath, _journal, rootRecord.path());
        return;
    }
    qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Could not get root E2ee folder recort for path" << _path;
}

UpdateE2eeFolderUsersMetadataJob::~UpdateE2eeFolderUsersMetadataJob() = default;

// Journal lookups use paths relative to the sync root, while _path includes the sync folder's
// remote path. scheduleSubJobs() goes the other way: with the sync folder Docs, a record named
// a1/b2 gives a sub-job the path Docs/a1/b2.
QString UpdateE2eeFolderUsersMetadataJob::pathInJournal() const
{
    return Utility::fullRemotePathToRemoteSyncRootRelative(_path, _syncFolderRemotePath);
}

QString UpdateE2eeFolderUsersMetadataJob::updateError() const
{
    return tr("Error updating metadata for a folder %1").arg(_path);
}

void UpdateE2eeFolderUsersMetadataJob::start(bool keepLock)
{
    qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "[DEBUG_LEAVE_SHARE]: UpdateE2eeFolderUsersMetadataJob::start";
    if (!_encryptedFolderMetadataHandler) {
        emit finished(-1, updateError());
        return;
    }
    // Both branches tie the job's lifetime to the unlock. After a success with keepLock the job
    // lives on until its handler reports the unlock, so the creator can still call folderToken()
    // and unlockFolder(). A ReEncrypt sub-job never emits folderUnlocked; its parent disposes of
    // it.
    if (keepLock) {
        connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
                &QObject::deleteLater);
    } else {
        connect(this, &UpdateE2eeFolderUsersMetadataJob::folderUnlocked, this, &QObject::deleteLater);
    }
    _keepLock = keepLock;
    switch (_operation) {
    case Add:
        // For Add, certificateReady is the one way into the metadata steps, whether the
        // certificate came with the constructor, from the keychain or from the server. It is
        // connected before the emit below, which would otherwise reach no slot.
        connect(this, &UpdateE2eeFolderUsersMetadataJob::certificateReady, this,
                &UpdateE2eeFolderUsersMetadataJob::slotStartE2eeMetadataJobs);
        if (!_folderUserCertificate.isNull()) {
            emit certificateReady();
            return;
        }
        // The encryption object is shared through the account and this signal carries no user id,
        // so the connection is made just before the request and cut at the first answer.
        connect(_account->e2e(), &ClientSideEncryption::certificateFetchedFromKeychain, this,
                &UpdateE2eeFolderUsersMetadataJob::slotCertificateFetchedFromKeychain);
        _account->e2e()->fetchCertificateFromKeyChain(_folderUserId);
        return;
    case Remove:
    case ReEncrypt:
        slotStartE2eeMetadataJobs();
        return;
    case Invalid:
        break;
    }
    emit finished(-1, updateError());
}

void UpdateE2eeFolderUsersMetadataJob::slotCertificateFetchedFromKeychain(const QSslCertificate &certificate)
{
    disconnect(_account->e2e(), &ClientSideEncryption::certificateFetchedFromKeychain, this,
               &UpdateE2eeFolderUsersMetadataJob::slotCertificateFetchedFromKeychain);
    if (!certificate.isNull()) {
        _folderUserCertificate = certificate;
        emit certificateReady();
        return;
    }
    // One answer is enough: a later fetch for another job must not reach this one.
    connect(_account->e2e(), &ClientSideEncryption::certificatesFetchedFromServer, this,
            &UpdateE2eeFolderUsersMetadataJob::slotCertificatesFetchedFromServer, Qt::SingleShotConnection);
    _account->e2e()->getUsersPublicKeyFromServer({_folderUserId});
}

void UpdateE2eeFolderUsersMetadataJob::slotCertificatesFetchedFromServer(
    const QHash<QString, CirraneSslCertificate> &results)
{
    // value() gives a default entry when the server returned nothing for this user.
    // certificateReady is emitted even for a null certificate, because slotStartE2eeMetadataJobs()
    // turns that into the 404 report.
    _folderUserCertificate = results.value(_folderUserId).get();
    if (_folderUserCertificate.isNull()) {
        emit certificateReady();
        return;
    }
    // The job goes on only when the certificate has been written. The connection passes one signal
    // on as another and must exist before writeCertificate() runs, or a prompt completion would be
    // missed.
    connect(_account->e2e(), &ClientSideEncryption::certificateWriteComplete, this,
            &UpdateE2eeFolderUsersMetadataJob::certificateReady, Qt::SingleShotConnection);
    _account->e2e()->writeCertificate(_folderUserId, _folderUserCertificate);
}

void UpdateE2eeFolderUsersMetadataJob::slotStartE2eeMetadataJobs()
{
    if (_operation == Add && _folderUserCertificate.isNull()) {
        emit finished(404, tr("Could not fetch public key for user %1").arg(_folderUserDisplayName));
        return;
    }
    const QString journalPath = pathInJournal();
    SyncJournalFileRecord rootRecord;
    if (!_journal
        || !_journal->getRootE2eFolderRecord(
            Utility::fullRemotePathToRemoteSyncRootRelative(journalPath, _syncFolderRemotePath), &rootRecord)
        || !rootRecord.isValid()) {
        emit finished(404, tr("Could not find root encrypted folder for folder %1").arg(_path));
        return;
    }
    // A sub-job passes on its parent's keys and checksums here. In a job whose setters were not
    // called, these are empty.
    const RootEncryptedFolderInfo rootInfo(RootEncryptedFolderInfo::createRootPath(journalPath, rootRecord.path()),
                                           _metadataKeyForEncryption, _metadataKeyForDecryption, _keyChecksums);
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
            &UpdateE2eeFolderUsersMetadataJob::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(rootInfo,
                                                   EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void UpdateE2eeFolderUsersMetadataJob::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Metadata Received, Preparing it for the new file." << message;
    if (statusCode != 200) {
        qCCritical(lcUpdateE2eeFolderUsersMetadataJob) << "fetch metadata finished with error" << statusCode << message;
        emit finished(-1, updateError());
        return;
    }
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    // A reply of 200 does not prove the metadata usable, so that is checked separately and
    // reported as 403, whereas a failed fetch is reported as -1 with the real status only in the
    // log.
    if (!metadata || !metadata->isValid()) {
        emit finished(403, tr("Could not add or remove user %1 to access folder %2")
                               .arg(_folderUserDisplayName, _path));
        return;
    }
    startUpdate();
}

void UpdateE2eeFolderUsersMetadataJob::startUpdate()
{
    if (_operation == Invalid) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Invalid operation";
        emit finished(-1, updateError());
        return;
    }
    // ReEncrypt skips this block: it changes no user, and the upload alone writes the folder's
    // metadata anew.
    if (_operation == Add || _operation == Remove) {
        const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
        if (!metadata) {
            qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Metadata is null";
            emit finished(-1, updateError());
            return;
        }
        const auto certificateType = _account->e2e()->useTokenBasedEncryption()
            ? FolderMetadata::CertificateType::HardwareCertificate
            : FolderMetadata::CertificateType::SoftwareCirraneCertificate;
        const bool changed = _operation == Add
            ? metadata->addUser(_folderUserId, _folderUserCertificate, certificateType)
            : metadata->removeUser(_folderUserId);
        if (!changed) {
            qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Could not perform operation" << _operation << "on metadata";
            emit finished(-1, updateError());
            return;
        }
    }
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
            &UpdateE2eeFolderUsersMetadataJob::slotUpdateMetadataFinished);
    // For a sub-job this is the token of the parent's lock, so it must be set before the upload.
    // KeepLock leaves the folder locked afterwards, because the nested folders are still to be
    // written under the same lock.
    _encryptedFolderMetadataHandler->setFolderToken(_folderToken);
    _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void UpdateE2eeFolderUsersMetadataJob::slotUpdateMetadataFinished(int code, const QString &message)
{
    if (code != 200) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Update metadata error for folder"
                                                      << _encryptedFolderMetadataHandler->folderId() << "with error"
                                                      << code << message;
        // The lock belongs to the parent, so a sub-job only reports; the parent's
        // slotSubJobFinished() then unlocks.
        if (_operation == ReEncrypt) {
            emit finished(code, updateError() + QLatin1Char(':') + message);
            return;
        }
        qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Unlocking the folder.";
        unlockAfterFailure(code, updateError() + QLatin1Char(':') + message);
        return;
    }
    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Uploading of the metadata success.";
    if (_operation == ReEncrypt) {
        emit finished(200);
        return;
    }
    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Trying to schedule more jobs.";
    if (scheduleSubJobs()) {
        continueWithSubJobs();
    }
}

bool UpdateE2eeFolderUsersMetadataJob::scheduleSubJobs()
{
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Metadata is invalid. Unlocking the folder.";
        unlockAfterFailure(-1, updateError());
        return false;
    }
    if (!_journal) {
        unlockAfterFailure(-1, updateError());
        return false;
    }
    // Each directory record gets a sub-job; files are skipped because metadata is kept per folder.
    // The jobs are only collected here and started later. As children of this job, those not
    // reached after a failure are destroyed with it.
    _journal->getFilesBelowPath(pathInJournal().toUtf8(), [this, &metadata](const SyncJournalFileRecord &record) {
        if (!record.isDirectory()) {
            return;
        }
        auto *subJob = new UpdateE2eeFolderUsersMetadataJob(
            _account, _journal, _syncFolderRemotePath, ReEncrypt,
            Utility::trailingSlashPath(_syncFolderRemotePath) + record.e2eMangledName());
        subJob->setMetadataKeyForEncryption(metadata->binaryMetadataKeyForEncryption());
        subJob->setMetadataKeyForDecryption(metadata->binaryMetadataKeyForDecryption());
        subJob->setKeyChecksums(metadata->keyChecksums());
        subJob->setParent(this);
        subJob->setFolderToken(_encryptedFolderMetadataHandler->folderToken());
        _subJobs.insert(subJob);
        connect(subJob, &UpdateE2eeFolderUsersMetadataJob::finished, this,
                &UpdateE2eeFolderUsersMetadataJob::slotSubJobFinished);
    });
    return true;
}

void UpdateE2eeFolderUsersMetadataJob::continueWithSubJobs()
{
    // Runs after the top folder's upload and again after each successful sub-job: with three
    // nested folders it is called four times, starting a job three times and ending on the fourth.
    // A QSet has no fixed order, so no nested folder may depend on another's turn.
    if (!_subJobs.isEmpty()) {
        (*_subJobs.cbegin())->start(false);
        return;
    }
    // With keep lock the creator releases the lock itself.
    if (_keepLock) {
        emit finished(200);
        return;
    }
    unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
}

void UpdateE2eeFolderUsersMetadataJob::slotSubJobFinished(int code, const QString &message)
{
    if (code != 200) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "sub job finished with error" << message;
        unlockAfterFailure(code, message);
        return;
    }
    auto *subJob = qobject_cast<UpdateE2eeFolderUsersMetadataJob *>(sender());
    if (!subJob) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "slotSubJobFinished must be invoked by signal";
        unlockAfterFailure(-1, updateError() + QLatin1Char(':') + message);
        return;
    }
    {
        QMutexLocker locker(&_subJobSyncItemsMutex);
        // Items are looked up by the sub-job's path, so the keys given to setSubJobSyncItems()
        // must have the same form, without a leading slash. A folder without an item is passed
        // over.
        const SyncFileItemPtr item = _subJobSyncItems.value(subJob->path());
        if (item) {
            item->_e2eEncryptionStatus = subJob->encryptionStatus();
            item->_e2eEncryptionStatusRemote = subJob->encryptionStatus();
            item->_e2eEncryptionServerCapability =
                itemEncryptionStatusFromApiVersion(_account->capabilities().clientSideEncryptionVersion());
            _subJobSyncItems.remove(subJob->path());
        }
    }
    // The job leaves the set before the next step, or continueWithSubJobs() could pick it again.
    // deleteLater() is needed because the sub-job is still inside its own emit.
    _subJobs.remove(subJob);
    subJob->deleteLater();
    continueWithSubJobs();
}

void UpdateE2eeFolderUsersMetadataJob::unlockAfterFailure(int code, const QString &message)
{
    // The first failure wins: if an upload ends with 500 and the unlock then with 423, finished
    // reports 500 and its message.
    if (!_failure) {
        _failure = std::make_pair(code, message);
    }
    unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
}

void UpdateE2eeFolderUsersMetadataJob::unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Calling Unlock";
    // unlockFolder() is public and may be called again; the unique connection keeps
    // slotFolderUnlocked() from running twice for one unlock.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
            &UpdateE2eeFolderUsersMetadataJob::slotFolderUnlocked, Qt::UniqueConnection);
    _encryptedFolderMetadataHandler->unlockFolder(result);
}

void UpdateE2eeFolderUsersMetadataJob::slotFolderUnlocked(const QByteArray &folderId, int httpStatus)
{
    // The deletion tied to the unlock is deferred by deleteLater(), so the members read below, and
    // by receivers of finished, still exist.
    emit folderUnlocked();
    if (_failure) {
        emit finished(_failure->first, _failure->second);
        return;
    }
    // After a success with keepLock, finished(200) went out before the unlock, so it is not sent a
    // second time.
    if (_keepLock) {
        return;
    }
    if (httpStatus != 200) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Failed to unlock a folder" << folderId << httpStatus;
        emit finished(httpStatus, tr("Failed to unlock a folder."));
        return;
    }
    emit finished(200);
}

// Reads the handler's current metadata, so it is meaningful once the job has succeeded. Unusable
// metadata counts as NotEncrypted rather than as an error.
EncryptionStatusEnums::ItemEncryptionStatus UpdateE2eeFolderUsersMetadataJob::encryptionStatus() const
{
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "_encryptedFolderMetadataHandler->folderMetadata() is invalid";
        return EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    }
    return metadata->encryptedMetadataEncryptionStatus();
}

QByteArray UpdateE2eeFolderUsersMetadataJob::folderToken() const
{
    return _encryptedFolderMetadataHandler->folderToken();
}

void UpdateE2eeFolderUsersMetadataJob::setUserData(const UserData &userData)
{
    _userData = userData;
}

void UpdateE2eeFolderUsersMetadataJob::setFolderToken(const QByteArray &folderToken)
{
    _folderToken = folderToken;
}

// This and the next two setters must be called before start(), since the values are read when the
// fetch begins.
void UpdateE2eeFolderUsersMetadataJob::setMetadataKeyForEncryption(const QByteArray &metadataKey)
{
    _metadataKeyForEncryption = metadataKey;
}

void UpdateE2eeFolderUsersMetadataJob::setMetadataKeyForDecryption(const QByteArray &metadataKey)
{
    _metadataKeyForDecryption = metadataKey;
}

void UpdateE2eeFolderUsersMetadataJob::setKeyChecksums(const QSet<QByteArray> &keyChecksums)
{
    _keyChecksums = keyChecksums;
}

// Must be called before the first sub-job finishes. Entries are removed from this job's own hash,
// but the items are shared pointers, so the status changes reach the caller's items.
void UpdateE2eeFolderUsersMetadataJob::setSubJobSyncItems(const QHash<QString, SyncFileItemPtr> &subJobSyncItems)
{
    _subJobSyncItems = subJobSyncItems;
}

} // namespace TDC
