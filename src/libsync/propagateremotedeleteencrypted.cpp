/*
 * Takes an item's entry out of its parent folder's metadata, then deletes the item on the server.
 * Each step starts from the completion handler of the one before: fetch, upload with the lock
 * kept, DELETE, unlock. Where there is no metadata, or no entry in it, the upload is skipped and
 * the DELETE goes out at once.
 */
#include "propagateremotedeleteencrypted.h"

#include "tandrelpropagator.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace TDC {

Q_DECLARE_LOGGING_CATEGORY(lcPropagateRemoteDeleteEncrypted)

PropagateRemoteDeleteEncrypted::PropagateRemoteDeleteEncrypted(TandrelPropagator *propagator,
                                                               const SyncFileItemPtr &item, QObject *parent)
    : BasePropagateRemoteDeleteEncrypted(propagator, item, parent)
{
}

void PropagateRemoteDeleteEncrypted::start()
{
    // The metadata belongs to the parent: for "docs/3f2a" the path asked for is "docs".
    fetchMetadataForPath(QFileInfo(_item->_encryptedFileName).path());
}

void PropagateRemoteDeleteEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    Q_UNUSED(message)
    if (statusCode == 404) {
        qCDebug(lcPropagateRemoteDeleteEncrypted)
            << "Metadata not found, but let's proceed with removing the file anyway.";
        deleteRemoteItem(_item->_encryptedFileName, _item->_etag);
        return;
    }
    const QSharedPointer<FolderMetadata> metadata = folderMetadata();
    if (!metadata || !metadata->isValid()) {
        taskFailed();
        return;
    }
    qCDebug(lcPropagateRemoteDeleteEncrypted) << "Metadata Received, preparing it for removal of the file";
    // Metadata entries are looked up by the plain local name, whereas the DELETE needs the
    // encrypted one.
    const QString fileName = QFileInfo(_propagator->fullLocalPath(_item->_file)).fileName();
    if (!metadata->removeEncryptedFile(fileName)) {
        deleteRemoteItem(_item->_encryptedFileName, _item->_etag);
        return;
    }
    qCDebug(lcPropagateRemoteDeleteEncrypted) << "Metadata updated, sending to the server.";
    _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void PropagateRemoteDeleteEncrypted::slotUpdateMetadataJobFinished(int statusCode, const QString &message)
{
    Q_UNUSED(statusCode)
    Q_UNUSED(message)
    deleteRemoteItem(_item->_encryptedFileName, _item->_etag);
}

void PropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    // The base handler runs first, so that isTaskFailed() is read after it.
    BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(folderId, statusCode);
    emit finished(!isTaskFailed());
}

} // namespace TDC
