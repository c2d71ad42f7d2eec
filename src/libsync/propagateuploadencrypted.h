#pragma once

#include "syncfileitem.h"
#include "tandrelsynclib.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace TDC {

class TandrelPropagator;

// Prepares a new item inside an end-to-end encrypted folder for its upload: locks the
// folder's metadata, chooses the item's encrypted name and encrypts the file. Encrypted
// folders are not built yet: start always ends in error(), so nothing is ever sent to
// an encrypted folder in clear, and the parent folder is never locked.
class TANDREL_SYNC_EXPORT PropagateUploadEncrypted : public QObject
{
    Q_OBJECT

public:
    PropagateUploadEncrypted(TandrelPropagator *propagator, const QString &remoteParentPath,
                             const SyncFileItemPtr &item, QObject *parent = nullptr);

    void start();

    // The parent folder's lock token, sent as "e2e-token"; empty when it is not locked.
    QByteArray folderToken() const { return _folderToken; }
    bool isFolderLocked() const { return _isFolderLocked; }
    bool isUnlockRunning() const { return _isUnlockRunning; }
    // Unlocks the parent folder, then emits folderUnlocked. A folder this object never
    // locked needs no request: it reports at once that it is unlocked.
    void unlockFolder();

signals:
    // The encrypted temporary file, the encrypted name to upload it under, its size.
    void finalized(const QString &path, const QString &filename, qulonglong size);
    void error();
    void folderUnlocked(const QByteArray &folderId, int httpStatus);

private:
    SyncFileItemPtr _item;
    QString _remoteParentPath;
    QByteArray _folderId;
    QByteArray _folderToken;
    bool _isFolderLocked = false;
    bool _isUnlockRunning = false;
};

} // namespace TDC
