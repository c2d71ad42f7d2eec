/*
 * Prepares a file or folder for its place in an end-to-end encrypted folder: it gets an entry in
 * the parent's metadata, a file's content is encrypted into a temporary folder, and the metadata
 * is stored on the server. start() creates the metadata handler, whose signals drive the rest: the
 * fetch slot builds the entry and the cipher file, the upload slot announces both through
 * finalized. Failures along the way end in error(). The cipher file lives as long as _cipherDir,
 * so the caller must finish its transfer before it calls unlockFolder().
 */
#include "propagateuploadencrypted.h"

#include "account.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "filesystem.h"
#include "foldermetadata.h"
#include "syncjournaldb.h"
#include "tandrelpropagator.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QTemporaryDir>

namespace TDC {

Q_LOGGING_CATEGORY(lcPropagateUploadEncrypted, "cirrane.sync.propagator.upload.encrypted", QtInfoMsg)

PropagateUploadEncrypted::PropagateUploadEncrypted(TandrelPropagator *propagator, const QString &remoteParentPath,
                                                   const SyncFileItemPtr &item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _remoteParentPath(Utility::noLeadingSlashPath(remoteParentPath))
    , _item(item)
    , _absoluteRemoteParentPath(Utility::noTrailingSlashPath(
          Utility::trailingSlashPath(Utility::noLeadingSlashPath(propagator->remotePath())) + _remoteParentPath))
{
}

// Defaulted here and not in the header, because QTemporaryDir is only forward-declared there and
// the unique_ptr needs the complete type to delete it.
PropagateUploadEncrypted::~PropagateUploadEncrypted() = default;

// No handler exists until start() has found the top-level encrypted folder; until then this and
// the two queries below answer as for a folder without a lock.
QByteArray PropagateUploadEncrypted::folderToken() const
{
    return _metadataHandler ? _metadataHandler->folderToken() : QByteArray();
}

bool PropagateUploadEncrypted::isFolderLocked() const
{
    return _metadataHandler && _metadataHandler->isFolderLocked();
}

bool PropagateUploadEncrypted::isUnlockRunning() const
{
    return _metadataHandler && _metadataHandler->isUnlockRunning();
}

// Looks up the top-level encrypted folder in the journal first, since the handler needs its path.
// When there is no such record, error() is emitted before start() returns, so receivers must be
// connected before the call.
void PropagateUploadEncrypted::start()
{
    const QString rootRelative =
        Utility::fullRemotePathToRemoteSyncRootRelative(_absoluteRemoteParentPath, _propagator->remotePath());
    SyncJournalFileRecord rootRecord;
    if (!_propagator->_journal->getRootE2eFolderRecord(rootRelative, &rootRecord) || !rootRecord.isValid()) {
        qCWarning(lcPropagateUploadEncrypted) << "No top-level encrypted folder above" << rootRelative;
        emit error();
        return;
    }
    _metadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
        _propagator->account(), _absoluteRemoteParentPath, _propagator->remotePath(), _propagator->_journal,
        rootRecord.path());
    // Connected before the fetch begins, so that its result cannot be missed.
    connect(_metadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
            &PropagateUploadEncrypted::slotFetchMetadataJobFinished);
    _metadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void PropagateUploadEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    qCDebug(lcPropagateUploadEncrypted) << "Metadata Received, Preparing it for the new file." << message;
    if (statusCode != 200) {
        emit error();
        return;
    }
    const QSharedPointer<FolderMetadata> metadata = _metadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcPropagateUploadEncrypted) << "There was an error encrypting the file, aborting upload. Invalid metadata.";
        emit error();
        return;
    }

    const QFileInfo info(_propagator->fullLocalPath(_item->_file));
    FolderMetadata::EncryptedFile entry = entryFor(*metadata, info);

    _item->_encryptedFileName = Utility::trailingSlashPath(_remoteParentPath) + entry.encryptedFilename;
    _item->_e2eEncryptionStatusRemote = metadata->existingMetadataEncryptionStatus();
    _item->_e2eEncryptionServerCapability =
        itemEncryptionStatusFromApiVersion(_propagator->account()->capabilities().clientSideEncryptionVersion());

    qCDebug(lcPropagateUploadEncrypted) << "Creating the encrypted file.";
    // A folder has no content to encrypt: only its encrypted name is kept and no temporary folder
    // is made.
    if (info.isDir()) {
        _encryptedFilePath = entry.encryptedFilename;
    } else if (!encryptInto(entry, info)) {
        qCWarning(lcPropagateUploadEncrypted) << "There was an error encrypting the file, aborting upload.";
        emit error();
        return;
    }

    qCDebug(lcPropagateUploadEncrypted) << "Creating the metadata for the encrypted file.";
    // The entry is added only after encryption, because encryptInto writes the authentication tag
    // into it; added earlier, the metadata would lack the tag that belongs to the new cipher text.
    if (!metadata->addEncryptedFile(entry)) {
        qCWarning(lcPropagateUploadEncrypted)
            << "There was an error encrypting the file, aborting upload. Invalid metadata file name.";
        // Destroying the QTemporaryDir also removes the cipher file in it, which has no further
        // use after this failure.
        _cipherDir.reset();
        emit error();
        return;
    }
    qCDebug(lcPropagateUploadEncrypted) << "Metadata created, sending to the server.";
    connect(_metadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
            &PropagateUploadEncrypted::slotUploadMetadataFinished);
    // The metadata is stored before the file itself is transferred, and the lock is kept so that
    // the transfer can still run under the same token.
    _metadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

// Matches by the plain file name. A reused entry keeps its key and encrypted name, so a changed
// file goes to the same server path as before; a new entry gets random values for both.
FolderMetadata::EncryptedFile PropagateUploadEncrypted::entryFor(const FolderMetadata &metadata,
                                                                  const QFileInfo &info)
{
    const QString fileName = info.fileName();
    FolderMetadata::EncryptedFile entry;
    bool found = false;
    // The last of several entries of the same name is the one reused.
    for (const FolderMetadata::EncryptedFile &file : metadata.files()) {
        if (file.originalFilename == fileName) {
            entry = file;
            found = true;
        }
    }
    if (!found) {
        entry.encryptionKey = EncryptionHelper::generateRandom(16);
        entry.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        entry.originalFilename = fileName;
        entry.mimetype = QMimeDatabase().mimeTypeForFile(info).name().toLocal8Bit();
        // Qt reports a folder as "inode/directory"; the metadata carries the WebDAV style name
        // instead.
        if (entry.mimetype == "inode/directory") {
            entry.mimetype = QByteArrayLiteral("httpd/unix-directory");
        }
    }
    // Drawn for reused entries too: their key stays the same, and encrypting two different
    // contents with the same key and IV can reveal how they relate.
    entry.initializationVector = EncryptionHelper::generateRandom(16);
    return entry;
}

// Sets the entry's tag and _encryptedFilePath only on success. The path points into _cipherDir and
// becomes stale once that is reset or replaced.
bool PropagateUploadEncrypted::encryptInto(FolderMetadata::EncryptedFile &entry, const QFileInfo &info)
{
    // A folder of its own (mode 0700) keeps the cipher text away from other users of the machine.
    _cipherDir = std::make_unique<QTemporaryDir>();
    if (!_cipherDir->isValid()) {
        qCWarning(lcPropagateUploadEncrypted) << "No private temporary folder:" << _cipherDir->errorString();
        return false;
    }
    QFile input(info.absoluteFilePath());
    QFile output(_cipherDir->filePath(entry.encryptedFilename));
    QByteArray tag;
    if (!EncryptionHelper::fileEncryption(entry.encryptionKey, entry.initializationVector, &input, &output, tag)) {
        return false;
    }
    entry.authenticationTag = tag;
    _encryptedFilePath = output.fileName();
    return true;
}

void PropagateUploadEncrypted::slotUploadMetadataFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        qCWarning(lcPropagateUploadEncrypted) << "Update metadata error for folder" << _metadataHandler->folderId()
                                              << "with error" << message;
        qCDebug(lcPropagateUploadEncrypted) << "Unlocking the folder.";
        _cipherDir.reset(); // nothing will be transferred
        emit error();
        return;
    }
    qCDebug(lcPropagateUploadEncrypted) << "Uploading of the metadata success, Encrypting the file";
    const QFileInfo info(_encryptedFilePath);
    qCDebug(lcPropagateUploadEncrypted) << "Encrypted Info:" << info.path() << info.fileName() << info.size();
    qCDebug(lcPropagateUploadEncrypted) << "Finalizing the upload part, now the actuall uploader will take over";
    // The temporary file is named after the entry's encrypted name, so its file name also serves
    // as the last part of the server path. The size is that of the cipher file, not of the local
    // original.
    emit finalized(Utility::trailingSlashPath(info.path()) + info.fileName(),
                   Utility::trailingSlashPath(_remoteParentPath) + info.fileName(),
                   quint64(FileSystem::getSize(_encryptedFilePath)));
}

// Call it only when the transfer no longer reads the cipher file, which is deleted at once, before
// the server has answered the unlock.
void PropagateUploadEncrypted::unlockFolder(EncryptedFolderMetadataHandler::MetadataChange change)
{
    _cipherDir.reset();
    // Without a handler there is no lock to release. The signal is emitted all the same, with an
    // empty folder id and 204, so that a caller waiting for it can go on.
    if (!_metadataHandler) {
        qCWarning(lcPropagateUploadEncrypted) << "Unlock requested before the folder's metadata was fetched";
        emit folderUnlocked({}, 204);
        return;
    }
    // UniqueConnection keeps a repeated call from forwarding the handler's signal twice.
    connect(_metadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
            &PropagateUploadEncrypted::folderUnlocked, Qt::UniqueConnection);
    _metadataHandler->unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success, change);
}

} // namespace TDC
