#pragma once

#include "encryptedfoldermetadatahandler.h"
#include "foldermetadata.h"
#include "syncfileitem.h"

#include <QFileInfo>
#include <QObject>
#include <QPointer>

#include <memory>

class QFile;

namespace TDC {

class TandrelPropagator;

// Finds a file's entry (key, IV) in the metadata of its encrypted parent folder before the
// download, and decrypts the finished download into a temporary file beside the target.
// Takes no lock and changes no metadata.
class TANDREL_SYNC_EXPORT PropagateDownloadEncrypted : public QObject
{
    Q_OBJECT

public:
    PropagateDownloadEncrypted(TandrelPropagator *propagator, const SyncFileItemPtr &item, QObject *parent = nullptr);
    ~PropagateDownloadEncrypted() override;

    // Ends in exactly one of fileMetadataFound() and failed().
    void start();
    // Decrypts tmpFile; on success it names the decrypted file and the encrypted one is
    // gone. On failure neither the encrypted download nor a partial plain file remains.
    bool decryptFile(QFile &tmpFile);
    QString errorString() const { return _errorString; }
    // The entry found by start().
    const FolderMetadata::EncryptedFile &encryptedInfo() const { return _encryptedInfo; }

signals:
    void fileMetadataFound();
    void failed();

private slots:
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);

private:
    QPointer<TandrelPropagator> _propagator;
    SyncFileItemPtr _item;
    QFileInfo _info;
    FolderMetadata::EncryptedFile _encryptedInfo;
    QString _errorString;
    QString _remoteParentPath;
    std::unique_ptr<EncryptedFolderMetadataHandler> _metadataHandler;
};

} // namespace TDC
