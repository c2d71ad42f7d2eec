#pragma once

#include "foldermetadata.h"
#include "syncfileitem.h"

#include <QObject>

class QFile;

namespace TDC {

class TandrelPropagator;

// Looks up a file's entry in the encryption metadata of its folder and decrypts the
// finished download. Reading folder metadata is not built yet: the lookup always
// fails, so an encrypted download ends with a clear error instead of storing
// ciphertext.
class TANDREL_SYNC_EXPORT PropagateDownloadEncrypted : public QObject
{
    Q_OBJECT

public:
    PropagateDownloadEncrypted(TandrelPropagator *propagator, const QString &localParentPath,
                               const SyncFileItemPtr &item, QObject *parent = nullptr);

    void start();
    // Replaces the file's content by its plaintext.
    bool decryptFile(QFile &tmpFile);
    QString errorString() const { return _errorString; }

signals:
    void fileMetadataFound();
    void failed();

private:
    SyncFileItemPtr _item;
    QString _errorString;
};

} // namespace TDC
