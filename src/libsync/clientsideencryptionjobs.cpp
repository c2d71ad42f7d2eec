#include "clientsideencryptionjobs.h"

#include "account.h"
#include "capabilities.h"
#include "httplogger.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace TDC {

Q_DECLARE_LOGGING_CATEGORY(lcCse)
Q_LOGGING_CATEGORY(lcSignPublicKeyApiJob, "cirrane.sync.networkjob.sendcsr", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStorePrivateKeyApiJob, "cirrane.sync.networkjob.storeprivatekey", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStorePublicKeyApiJob, "cirrane.sync.networkjob.storepublickey", QtInfoMsg)

namespace {
    const QByteArray formContentType = QByteArrayLiteral("application/x-www-form-urlencoded");

    // One form field: the payload's UTF-8 bytes with everything but A-Z a-z 0-9 - . _ ~
    // written as "%XX".
    void setFormField(QBuffer &body, const QByteArray &field, const QByteArray &payload)
    {
        body.close();
        body.setData(field + '=' + QString::fromUtf8(payload).toUtf8().toPercentEncoding());
    }

    QNetworkRequest keyRequest()
    {
        QNetworkRequest request;
        request.setRawHeader("OCS-APIREQUEST", "true");
        request.setHeader(QNetworkRequest::ContentTypeHeader, formContentType);
        return request;
    }

    QUrl keyUrl(const AccountPtr &account, const QString &path)
    {
        QUrl url = Utility::concatUrlPath(account->url(), path);
        url.setQuery(QUrlQuery{{QStringLiteral("format"), QStringLiteral("json")}});
        return url;
    }

    QIODevice *openedForReading(QBuffer &body)
    {
        if (!body.isOpen()) {
            body.open(QIODevice::ReadOnly);
        }
        return &body;
    }

    int statusOf(const QNetworkReply *reply)
    {
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    QJsonDocument jsonOf(QNetworkReply *reply)
    {
        return QJsonDocument::fromJson(reply->readAll());
    }
} // namespace

QString e2eeBaseUrl(const AccountPtr &account)
{
    if (!account) {
        qCWarning(lcCse) << "Account must be not null!";
    }
    const bool v2 = account && account->capabilities().clientSideEncryptionVersion() >= 2.0;
    return QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/%1/")
        .arg(v2 ? QStringLiteral("v2") : QStringLiteral("v1"));
}

SignPublicKeyApiJob::SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void SignPublicKeyApiJob::setCsr(const QByteArray &csr)
{
    setFormField(_csr, "csr", csr);
}

void SignPublicKeyApiJob::start()
{
    qCDebug(lcSignPublicKeyApiJob) << "Sending the CSR";
    sendRequest("POST", keyUrl(account(), path()), keyRequest(), openedForReading(_csr));
    AbstractNetworkJob::start();
}

bool SignPublicKeyApiJob::finished()
{
    const int status = statusOf(reply());
    qCDebug(lcSignPublicKeyApiJob) << "Sending CSR ended with" << path() << errorString() << status;
    emit jsonReceived(jsonOf(reply()), status);
    return true;
}

StorePrivateKeyApiJob::StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void StorePrivateKeyApiJob::setPrivateKey(const QByteArray &privateKey)
{
    setFormField(_privateKey, "privateKey", privateKey);
}

void StorePrivateKeyApiJob::start()
{
    QNetworkRequest request = keyRequest();
    request.setAttribute(HttpLogger::SensitiveBodyAttribute, true);
    qCDebug(lcStorePrivateKeyApiJob) << "Sending the private key";
    sendRequest("POST", keyUrl(account(), path()), request, openedForReading(_privateKey));
    AbstractNetworkJob::start();
}

bool StorePrivateKeyApiJob::finished()
{
    const int status = statusOf(reply());
    if (status != 200) {
        qCWarning(lcStorePrivateKeyApiJob) << "Sending private key ended with" << path() << errorString() << status;
    }
    emit jsonReceived(jsonOf(reply()), status);
    return true;
}

StorePublicKeyApiJob::StorePublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void StorePublicKeyApiJob::setPublicKey(const QByteArray &publicKey)
{
    setFormField(_publicKey, "publicKey", publicKey);
}

void StorePublicKeyApiJob::start()
{
    qCDebug(lcStorePublicKeyApiJob) << "Sending the public key";
    sendRequest("PUT", keyUrl(account(), path()), keyRequest(), openedForReading(_publicKey));
    AbstractNetworkJob::start();
}

bool StorePublicKeyApiJob::finished()
{
    const int status = statusOf(reply());
    if (status != 200) {
        qCWarning(lcStorePublicKeyApiJob) << "Sending public key ended with" << path() << errorString() << status;
    }
    emit jsonReceived(jsonOf(reply()), status);
    return true;
}

} // namespace TDC
