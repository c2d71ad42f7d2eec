#include "clientsideencryptiontokenselector.h"

#include <QLoggingCategory>
#include <QPromise>

namespace TDC {

Q_LOGGING_CATEGORY(lcCseSelector, "cirrane.sync.clientsideencryption.selector", QtInfoMsg)

ClientSideEncryptionTokenSelector::ClientSideEncryptionTokenSelector(QObject *parent)
    : QObject(parent)
{
}

void ClientSideEncryptionTokenSelector::setSha256Fingerprint(const QByteArray &fingerprint)
{
    if (_sha256Fingerprint == fingerprint) {
        return;
    }
    _sha256Fingerprint = fingerprint;
    emit sha256FingerprintChanged();
}

QFuture<void> ClientSideEncryptionTokenSelector::searchForCertificates(const AccountPtr &)
{
    qCWarning(lcCseSelector) << "hardware-token certificates cannot be searched: token support is not built";
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

} // namespace TDC
