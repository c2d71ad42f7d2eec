#pragma once

#include "encryptedfoldermetadatahandler.h"
#include "syncfileitem.h"
#include "tandrelsynclib.h"

#include <QByteArray>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QTemporaryDir;

namespace TDC {

class TandrelPropagator;

// Prepares one item for its upload into an end-to-end encrypted folder: fetches the
// parent folder's metadata, reuses or makes the item's entry (encrypted name, key), draws
// a fresh IV, encrypts a file into a private temporary folder, and stores the metadata
// under the folder lock, which it keeps for the caller's transfer. The caller uploads what
// finalized names with folderToken() and then calls unlockFolder(), with rollback when the
// transfer failed so that the metadata of this run is dropped again on the server.
class TANDREL_SYNC_EXPORT PropagateUploadEncrypted : public QObject
{
    Q_OBJECT

public:
    PropagateUploadEncrypted(TandrelPropagator *propagator, const QString &remoteParentPath,
                             const SyncFileItemPtr &item, QObject *parent = nullptr);
    ~PropagateUploadEncrypted() override;

    void start();

    // The parent folder's lock token, sent as "e2e-token"; empty before the metadata upload.
    QByteArray folderToken() const;
    bool isFolderLocked() const;
    bool isUnlockRunning() const;
    // Releases the lock, then emits folderUnlocked; RollBack asks the server to drop the
    // metadata stored under this lock. Removes the encrypted temporary file first.
    void unlockFolder(EncryptedFolderMetadataHandler::MetadataChange change =
                          EncryptedFolderMetadataHandler::MetadataChange::Keep);

signals:
    // The encrypted temporary file, the encrypted server path to upload it to, its size.
    void finalized(const QString &path, const QString &filename, quint64 size);
    void error();
    void folderUnlocked(const QByteArray &folderId, int httpStatus);

private slots:
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);
    void slotUploadMetadataFinished(int statusCode, const QString &message);

private:
    // The entry of the file in the metadata, or a new one; always with a fresh IV.
    static FolderMetadata::EncryptedFile entryFor(const FolderMetadata &metadata, const QFileInfo &info);
    bool encryptInto(FolderMetadata::EncryptedFile &entry, const QFileInfo &info);

    QPointer<TandrelPropagator> _propagator;
    QString _remoteParentPath;
    SyncFileItemPtr _item;
    QString _encryptedFilePath;
    QString _absoluteRemoteParentPath;
    std::unique_ptr<QTemporaryDir> _cipherDir;
    std::unique_ptr<EncryptedFolderMetadataHandler> _metadataHandler;
};

} // namespace TDC
