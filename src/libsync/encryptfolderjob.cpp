/*
 * Turns an existing folder into an encrypted one in three steps: it sets the encryption flag on
 * the server, marks the folder's journal record as encrypted, and has an
 * EncryptedFolderMetadataHandler upload the folder's first metadata. Each server step starts the
 * next from its success slot, and a failed one ends the job through fail. The journal supplies the
 * top-level encrypted folder above, which decides whether the metadata is built as root or nested.
 * It has to exist when the job is constructed, because the constructor already queries it.
 */
#include "encryptfolderjob.h"

#include "account.h"
#include "clientsideencryptionjobs.h"
#include "encryptedfoldermetadatahandler.h"
#include "foldermetadata.h"
#include "syncjournaldb.h"
#include "tandrelpropagator.h"
#include "utility.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcEncryptFolderJob, "cirrane.sync.propagator.encryptfolder", QtInfoMsg)

EncryptFolderJob::EncryptFolderJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path,
                                   const QString &pathNonEncrypted, const QString &remoteSyncRootPath,
                                   const QByteArray &fileId, TandrelPropagator *propagator, SyncFileItemPtr item,
                                   QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journal(journal)
    , _path(path)
    , _pathNonEncrypted(pathNonEncrypted)
    , _remoteSyncRootPath(remoteSyncRootPath)
    , _fileId(fileId)
    , _propagator(propagator)
    , _item(std::move(item))
{
    // With the sync root "/Docs" and the relative path "a/b" this gives "Docs/a/b".
    const QString folderFullRemotePath =
        Utility::trailingSlashPath(Utility::noLeadingSlashPath(_remoteSyncRootPath)) + relativePath();
    // A failed journal read gives the handler an empty top-level path. The handler needs that path
    // for fetches only, and this job just uploads; uploadMetadata looks the path up again and
    // stops if that fails.
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
        _account, folderFullRemotePath, _remoteSyncRootPath, _journal, topLevelFolderPath().value_or(QString()));
}

// Deleting the handler through its unique_ptr needs the complete type, which this file includes.
EncryptFolderJob::~EncryptFolderJob() = default;

QString EncryptFolderJob::effectivePath() const
{
    // Journal lookups and the remote path both go by this choice, so they name the same folder.
    return _pathNonEncrypted.isEmpty() ? _path : _pathNonEncrypted;
}

QString EncryptFolderJob::relativePath() const
{
    return Utility::fullRemotePathToRemoteSyncRootRelative(effectivePath(), _remoteSyncRootPath);
}

// Tells a failed read from a missing record: the first gives no value, the second the folder's own
// path. For "a/b/c" with the record of "a" found, the result is "a".
std::optional<QString> EncryptFolderJob::topLevelFolderPath() const
{
    SyncJournalFileRecord rootRecord;
    if (!_journal->getRootE2eFolderRecord(relativePath(), &rootRecord)) {
        return std::nullopt;
    }
    // Without any record on the way, no encrypted folder lies above: the folder is its own top.
    return rootRecord.isValid() ? rootRecord.path() : relativePath();
}

void EncryptFolderJob::start()
{
    slotSetEncryptionFlag();
}

void EncryptFolderJob::slotSetEncryptionFlag()
{
    // The flag goes first: if the server refuses it, the job ends with neither journal nor
    // metadata touched.
    auto *job = new SetEncryptionFlagApiJob(_account, _fileId, SetEncryptionFlagApiJob::Set, this);
    connect(job, &SetEncryptionFlagApiJob::success, this, &EncryptFolderJob::slotEncryptionFlagSuccess);
    connect(job, &SetEncryptionFlagApiJob::error, this, &EncryptFolderJob::slotEncryptionFlagError);
    job->start();
}

void EncryptFolderJob::slotEncryptionFlagError(const QByteArray &folderId, int httpReturnCode,
                                               const QString &errorMessage)
{
    qCDebug(lcEncryptFolderJob) << "Error on the encryption flag of" << folderId << "HTTP code:" << httpReturnCode;
    fail(errorMessage);
}

void EncryptFolderJob::slotEncryptionFlagSuccess(const QByteArray &folderId)
{
    Q_UNUSED(folderId)
    if (!_journal) {
        qCWarning(lcEncryptFolderJob) << "The sync folder of" << _path << "was removed while it was being encrypted";
        fail(tr("The sync folder was removed while the folder was being encrypted."));
        return;
    }
    // Comes before the upload, so that uploadMetadata queries the journal with the record already
    // marked. A failure to mark is logged and does not hold up the upload.
    markJournalRecordEncrypted();
    uploadMetadata();
}

void EncryptFolderJob::markJournalRecordEncrypted()
{
    const QString path = effectivePath();
    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(path, &record)) {
        qCWarning(lcEncryptFolderJob) << "could not get file from local DB" << path;
    }
    if (!record.isValid()) {
        // A folder not yet in the journal can be recorded only with the propagator and the item it
        // is being synced with; without them there is no record to mark.
        if (!_propagator || !_item) {
            qCWarning(lcEncryptFolderJob) << "No valid record found in local DB for fileId" << _fileId;
            return;
        }
        qCWarning(lcEncryptFolderJob) << "No valid record found in local DB for fileId" << _fileId
                                      << "going to create it now...";
        // Set before updateMetadata, so that the record is written from an item that already
        // counts as encrypted. The record is then read back for the check below.
        _item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        if (_propagator->updateMetadata(*_item)) {
            _journal->getFileRecord(path, &record);
        }
    }
    // A record with an encrypted status keeps the one it has, so the journal is written only for a
    // change from NotEncrypted.
    if (record.isValid()
        && record._e2eEncryptionStatus == EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted) {
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        if (const auto result = _journal->setFileRecord(record); !result) {
            qCWarning(lcEncryptFolderJob) << "Error when setting the file record to the database" << record.path()
                                          << result.error();
        }
    }
}

void EncryptFolderJob::uploadMetadata()
{
    const auto topLevelPath = topLevelFolderPath();
    if (!topLevelPath) {
        emit finished(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
        return;
    }
    const RootEncryptedFolderInfo rootInfo(RootEncryptedFolderInfo::createRootPath(relativePath(), *topLevelPath));
    const auto folderType = rootInfo._path == QLatin1String("/") ? FolderMetadata::FolderType::Root
                                                                 : FolderMetadata::FolderType::Nested;
    // The empty raw metadata makes FolderMetadata start afresh instead of decrypting something.
    const QSharedPointer<FolderMetadata> metadata(
        new FolderMetadata(_account, _remoteSyncRootPath, QByteArray(), rootInfo, QByteArray(), folderType));
    connect(metadata.data(), &FolderMetadata::setupComplete, this, [this, metadata] {
        // Encrypted here just to find out whether it works, before anything is locked; the handler
        // encrypts again for the bytes it sends.
        const QByteArray encryptedMetadata = metadata->isValid() ? metadata->encryptedMetadata() : QByteArray();
        if (encryptedMetadata.isEmpty()) {
            fail(tr("Could not generate the metadata for encryption, Unlocking the folder.\n"
                    "This can be an issue with your OpenSSL libraries."));
            return;
        }
        _encryptedFolderMetadataHandler->setPrefetchedMetadataAndId(metadata, _fileId);
        // Connected before the call, because uploadMetadata can report a failure before it
        // returns, for instance when the handler turned down an empty file id and so has no
        // metadata.
        connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
                &EncryptFolderJob::slotUploadMetadataFinished);
        _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::DoNotKeepLock);
    });
}

void EncryptFolderJob::slotUploadMetadataFinished(int statusCode, const QString &message)
{
    // The code is an HTTP status or -1 for a failure found locally. If the handler took the lock,
    // its unlock has been answered by now.
    if (statusCode != 200) {
        qCWarning(lcEncryptFolderJob) << "Update metadata error for folder" << _encryptedFolderMetadataHandler->folderId()
                                      << "with error" << message;
        qCDebug(lcEncryptFolderJob) << "Unlocking the folder.";
        fail(message);
        return;
    }
    emit finished(Success, _encryptedFolderMetadataHandler->folderMetadata()->encryptedMetadataEncryptionStatus());
}

void EncryptFolderJob::fail(const QString &errorString)
{
    // Stored before the signal, so that it is in place when receivers of finished run.
    _errorString = errorString;
    emit finished(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
}

} // namespace TDC
