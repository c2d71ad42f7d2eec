#include "basepropagateremotedeleteencrypted.h"

#include <QLoggingCategory>
#include <QMetaObject>

namespace TDC {

Q_LOGGING_CATEGORY(lcPropagateRemoteDeleteEncrypted, "cirrane.sync.propagator.remove.encrypted", QtInfoMsg)

BasePropagateRemoteDeleteEncrypted::BasePropagateRemoteDeleteEncrypted(TandrelPropagator *propagator,
                                                                       const SyncFileItemPtr &item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _item(item)
{
}

void BasePropagateRemoteDeleteEncrypted::start()
{
    _errorString = tr("End-to-end encryption is not available yet: %1 cannot be deleted").arg(_item->_file);
    qCWarning(lcPropagateRemoteDeleteEncrypted) << _errorString;
    QMetaObject::invokeMethod(
        this, [this] { emit finished(false); }, Qt::QueuedConnection);
}

} // namespace TDC
