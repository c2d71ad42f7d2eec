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
    setIgnoreCredentialFailure(true);
}

void OcsJob::addParam(const QString &name, const QString &value)
{
    _params.insert(name, value);
}

void OcsJob::appendPath(const QString &segment)
{
    setPath(path() + QLatin1Char('/') + segment);
}

void OcsJob::addRawHeader(const QByteArray &headerName, const QByteArray &value)
{
    _request.setRawHeader(headerName, value);
}

QByteArray OcsJob::encodedParams() const
{
    QByteArrayList pairs;
    for (auto it = _params.constBegin(); it != _params.constEnd(); ++it) {
        pairs.append(QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value()));
    }
    return pairs.join('&');
}

void OcsJob::start()
{
    addRawHeader("Ocs-APIREQUEST", "true");
    addRawHeader("Content-Type", "application/x-www-form-urlencoded");
    QByteArray body;
    QUrlQuery query;
    if (_verb == "GET") {
        query.setQuery(QString::fromLatin1(encodedParams()));
    } else if (_verb == "POST" || _verb == "PUT") {
        body = encodedParams();
    }
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    sendRequest(_verb, Utility::concatUrlPath(account()->url(), path(), query), _request, body);
    AbstractNetworkJob::start();
}

QString OcsJob::loggedRequest() const
{
    // The account URL may carry a user name and password, and share parameters (in the query of
    // a GET) carry link passwords: neither goes into the log.
    QStringList params;
    for (auto it = _params.constBegin(); it != _params.constEnd(); ++it) {
        params.append(it.key() + QStringLiteral("=[redacted]"));
    }
    return reply()->request().url().adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toString() + QLatin1Char(' ')
        + params.join(QLatin1Char('&'));
}

int OcsJob::jsonStatusCode(const QJsonDocument &json, QString &message)
{
    const auto meta = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("meta")).toObject();
    message = meta.value(QStringLiteral("message")).toString();
    return meta.value(QStringLiteral("statuscode")).toInt();
}

bool OcsJob::finished()
{
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply()->readAll();
    QJsonParseError error;
    const auto json = QJsonDocument::fromJson(body, &error);
    QString message;
    int statusCode = httpStatus;
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcOcs).noquote() << "Could not parse reply to" << _verb << loggedRequest()
                                   << error.errorString() << ":" << body.left(1024);
    } else {
        statusCode = jsonStatusCode(json, message);
    }
    if (!_passStatusCodes.contains(statusCode)) {
        qCWarning(lcOcs).noquote() << "Reply to" << _verb << loggedRequest()
                                   << "has unexpected status code:" << statusCode << body.left(1024);
        emit ocsError(statusCode, message);
        return true;
    }
    if (reply()->hasRawHeader("ETag")) {
        emit etagResponseHeaderReceived(reply()->rawHeader("ETag"), statusCode);
    }
    emit jobFinished(error.error == QJsonParseError::NoError ? json : QJsonDocument(), statusCode);
    return true;
}

} // namespace TDC
