#include "propagatedownloadencrypted.h"

#include <QLoggingCategory>
#include <QMetaObject>

namespace TDC {

Q_LOGGING_CATEGORY(lcPropagateDownloadEncrypted, "cirrane.sync.propagator.download.encrypted", QtInfoMsg)

PropagateDownloadEncrypted::PropagateDownloadEncrypted(TandrelPropagator *, const QString &,
                                                       const SyncFileItemPtr &item, QObject *parent)
    : QObject(parent)
    , _item(item)
{
}

void PropagateDownloadEncrypted::start()
{
    qCWarning(lcPropagateDownloadEncrypted) << "No encryption metadata can be read for" << _item->_file;
    QMetaObject::invokeMethod(this, &PropagateDownloadEncrypted::failed, Qt::QueuedConnection);
}

bool PropagateDownloadEncrypted::decryptFile(QFile &)
{
    _errorString = tr("File %1 cannot be decrypted: end-to-end encryption is not available").arg(_item->_file);
    return false;
}

} // namespace TDC
