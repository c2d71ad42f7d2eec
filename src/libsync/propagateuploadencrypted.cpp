#include "propagateuploadencrypted.h"

#include <QLoggingCategory>
#include <QMetaObject>

namespace TDC {

Q_LOGGING_CATEGORY(lcPropagateUploadEncrypted, "cirrane.sync.propagator.upload.encrypted", QtInfoMsg)

PropagateUploadEncrypted::PropagateUploadEncrypted(TandrelPropagator *, const QString &remoteParentPath,
                                                   const SyncFileItemPtr &item, QObject *parent)
    : QObject(parent)
    , _item(item)
    , _remoteParentPath(remoteParentPath)
{
}

void PropagateUploadEncrypted::start()
{
    qCWarning(lcPropagateUploadEncrypted) << "End-to-end encryption is not available yet:" << _item->_file
                                          << "cannot be encrypted for" << _remoteParentPath;
    QMetaObject::invokeMethod(this, &PropagateUploadEncrypted::error, Qt::QueuedConnection);
}

void PropagateUploadEncrypted::unlockFolder()
{
    QMetaObject::invokeMethod(
        this, [this] { emit folderUnlocked(_folderId, 200); }, Qt::QueuedConnection);
}

} // namespace TDC
