#include "ocsjob.h"

#include "account.h"
#include "utility.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrlQuery>

namespace TDC {

Q_LOGGING_CATEGORY(lcOcs, "cirrane.gui.sharing.ocs", QtInfoMsg)

OcsJob::OcsJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
    _passStatusCodes.append(100);
}

void OcsJob::addParam(const QString &name, const QString &value)
{
    _params.append({ name, value });
}

void OcsJob::addRawHeader(const QByteArray &headerName, const QByteArray &value)
{
    _rawHeaders.append({ headerName, value });
}

void OcsJob::start()
{
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    request.setRawHeader("Accept", "application/json");
    for (const auto &[name, value] : std::as_const(_rawHeaders)) {
        request.setRawHeader(name, value);
    }
    QUrlQuery query;
    for (const auto &[name, value] : std::as_const(_params)) {
        query.addQueryItem(name, value);
    }
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    sendRequest(_verb, Utility::concatUrlPath(account()->url(), path(), query), request);
    AbstractNetworkJob::start();
}

int OcsJob::ocsStatusCode(const QJsonDocument &json, int httpStatus)
{
    const auto meta = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("meta")).toObject();
    return json.isObject() && meta.contains(QStringLiteral("statuscode")) ? meta.value(QStringLiteral("statuscode")).toInt()
                                                                          : httpStatus;
}

bool OcsJob::finished()
{
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply()->readAll();
    QJsonParseError error;
    const auto json = QJsonDocument::fromJson(body, &error);
    const int statusCode = error.error == QJsonParseError::NoError ? ocsStatusCode(json, httpStatus) : httpStatus;
    if (!_passStatusCodes.contains(statusCode)) {
        const QString message = json.object()
                                    .value(QStringLiteral("ocs"))
                                    .toObject()
                                    .value(QStringLiteral("meta"))
                                    .toObject()
                                    .value(QStringLiteral("message"))
                                    .toString();
        qCWarning(lcOcs) << "Reply to" << path() << "has status" << statusCode << message << reply()->errorString();
        emit ocsError(statusCode, message.isEmpty() ? reply()->errorString() : message);
        return true;
    }
    if (reply()->hasRawHeader("ETag")) {
        emit etagResponseHeaderReceived(reply()->rawHeader("ETag"), statusCode);
    }
    emit jobFinished(json, statusCode);
    return true;
}

} // namespace TDC
