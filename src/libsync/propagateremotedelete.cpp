#include "propagateremotedelete.h"

#include <QNetworkRequest>

namespace TDC {

DeleteJob::DeleteJob(const AccountPtr &account, const QString &path, const QMap<QByteArray, QByteArray> &headers,
                     QObject *parent)
    : SimpleFileJob(account, path, parent)
    , _headers(headers)
{
}

DeleteJob::DeleteJob(const AccountPtr &account, const QUrl &url, const QMap<QByteArray, QByteArray> &headers,
                     QObject *parent)
    : SimpleFileJob(account, QString(), parent)
    , _headers(headers)
    , _url(url)
{
}

void DeleteJob::start()
{
    QNetworkRequest request;
    if (!_folderToken.isEmpty()) {
        request.setRawHeader(QByteArrayLiteral("e2e-token"), _folderToken);
    }
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it) {
        request.setRawHeader(it.key(), it.value());
    }
    if (_skipTrashbin) {
        request.setRawHeader(QByteArrayLiteral("X-CR-Skip-Trashbin"), QByteArrayLiteral("true"));
    }
    if (_url.isValid()) {
        startRequest("DELETE", _url, request);
    } else {
        startRequest("DELETE", request);
    }
}

void PropagateRemoteDelete::start()
{
    done(SyncFileItem::NormalError, tr("Deleting files on the server is not available yet"),
         ErrorCategory::GenericError);
}

} // namespace TDC
