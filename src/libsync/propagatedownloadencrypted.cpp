/*
 * Looks up the decryption key and initialization vector of one encrypted file, and later turns its
 * downloaded cipher text into a plain file. start() finds the top encrypted folder in the journal
 * and fetches the metadata of the file's parent folder. The reply arrives in
 * slotFetchMetadataJobFinished(), which keeps the matching entry in _encryptedInfo. decryptFile()
 * reads that entry, so it must run only after fileMetadataFound() was emitted.
 */
#include "propagatedownloadencrypted.h"

#include "clientsideencryption.h"
#include "propagatedownload.h"
#include "syncjournaldb.h"
#include "tandrelpropagator.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

namespace TDC {

// With QtInfoMsg as the default level, the qCDebug lines below stay silent unless a logging rule
// enables this category.
Q_LOGGING_CATEGORY(lcPropagateDownloadEncrypted, "cirrane.sync.propagator.download.encrypted", QtInfoMsg)

PropagateDownloadEncrypted::PropagateDownloadEncrypted(TandrelPropagator *propagator, const SyncFileItemPtr &item,
                                                       QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _item(item)
    , _info(item->_file)
{
    // The parent is cut from the encrypted name where there is one, because that is the path the
    // server knows. With a remote path of "Docs/" and the encrypted name "a/9f3c", the full path
    // is "Docs/a/9f3c" and the parent "Docs/a".
    const QString remotePath = Utility::noLeadingSlashPath(propagator->remotePath())
        + (item->_encryptedFileName.isEmpty() ? item->_file : item->_encryptedFileName);
    _remoteParentPath = remotePath.left(remotePath.lastIndexOf(QLatin1Char('/')));
}

PropagateDownloadEncrypted::~PropagateDownloadEncrypted() = default;

void PropagateDownloadEncrypted::start()
{
    const QString rootRelative =
        Utility::fullRemotePathToRemoteSyncRootRelative(_remoteParentPath, _propagator->remotePath());
    SyncJournalFileRecord rootRecord;
    if (!_propagator->_journal->getRootE2eFolderRecord(rootRelative, &rootRecord) || !rootRecord.isValid()) {
        qCWarning(lcPropagateDownloadEncrypted) << "No top-level encrypted folder above" << rootRelative;
        emit failed();
        return;
    }
    _metadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
        _propagator->account(), _remoteParentPath, _propagator->remotePath(), _propagator->_journal,
        rootRecord.path());
    // Connected before the fetch starts, so its result cannot be missed. The handler is a member
    // because it must outlive start() and is asked for the metadata in the slot.
    connect(_metadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
            &PropagateDownloadEncrypted::slotFetchMetadataJobFinished);
    _metadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void PropagateDownloadEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        qCCritical(lcPropagateDownloadEncrypted)
            << "Failed to find encrypted metadata information of remote file" << _info.fileName() << message;
        emit failed();
        return;
    }
    qCDebug(lcPropagateDownloadEncrypted) << "Metadata Received reading" << _item->_instruction << _item->_file
                                          << _item->_encryptedFileName;
    const QSharedPointer<FolderMetadata> metadata = _metadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        emit failed();
        qCCritical(lcPropagateDownloadEncrypted)
            << "Failed to find encrypted metadata information of remote file" << _info.fileName();
        return;
    }
    // Metadata entries are matched by bare name: "a/9f3c" gives "9f3c". Without a slash
    // lastIndexOf() returns -1, so mid(0) keeps the whole name.
    const QString name = _item->_encryptedFileName.mid(_item->_encryptedFileName.lastIndexOf(QLatin1Char('/')) + 1);
    for (const FolderMetadata::EncryptedFile &file : metadata->files()) {
        if (file.encryptedFilename == name) {
            // A copy, so that decryptFile() can use the key and vector after the local metadata
            // pointer is gone. It must be stored before the signal, whose receivers may read
            // encryptedInfo() at once.
            _encryptedInfo = file;
            qCDebug(lcPropagateDownloadEncrypted) << "Found matching encrypted metadata for file, starting download";
            emit fileMetadataFound();
            return;
        }
    }
    qCCritical(lcPropagateDownloadEncrypted)
        << "Failed to find matching encrypted metadata for file, starting download of remote file" << _info.fileName();
    emit failed();
}

bool PropagateDownloadEncrypted::decryptFile(QFile &tmpFile)
{
    const QString tmpFileName = createDownloadTmpFileName(_item->_file + QStringLiteral("_dec"));
    qCDebug(lcPropagateDownloadEncrypted) << "Content Checksum Computed starting decryption" << tmpFileName;

    tmpFile.close();
    // Owned by this object through the QObject parent, so no path below deletes it. The "_dec" in
    // its name is added to the item's path before the temporary name is made.
    auto *output = new QFile(_propagator->fullLocalPath(tmpFileName), this);
    if (!EncryptionHelper::fileDecryption(_encryptedInfo.encryptionKey, _encryptedInfo.initializationVector, &tmpFile,
                                          output)) {
        // Neither the cipher text nor a partial plain file may stay behind to be taken for the file.
        output->close();
        output->remove();
        tmpFile.close();
        tmpFile.remove();
        _errorString = tr("File %1 could not be decrypted: its content does not match its encryption information.")
                           .arg(QDir::toNativeSeparators(_item->_file));
        return false;
    }
    qCDebug(lcPropagateDownloadEncrypted) << "Decryption finished" << tmpFile.fileName() << output->fileName();
    tmpFile.close();
    output->close();

    if (!tmpFile.remove()) {
        qCWarning(lcPropagateDownloadEncrypted) << "Failed to remove temporary file" << tmpFile.errorString();
        _errorString = tmpFile.errorString();
        return false;
    }
    // The caller's QFile now stands for the plain file. This has to follow remove(), which would
    // otherwise delete the decrypted output, and close(), since a QFile must not be renamed this
    // way while open.
    tmpFile.setFileName(output->fileName());
    return true;
}

} // namespace TDC
