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
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it) {
        request.setRawHeader(it.key(), it.value());
    }
    if (_url.isValid()) {
        startRequest("DELETE", _url, request);
    } else {
        startRequest("DELETE", request);
    }
}

} // namespace TDC
