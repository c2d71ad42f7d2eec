#include "clientsideencryptionjobs.h"

#include "account.h"
#include "capabilities.h"
#include "httplogger.h"
#include "utility.h"

#include <QNetworkRequest>
#include <QUrlQuery>

namespace TDC {

Q_DECLARE_LOGGING_CATEGORY(lcCse)
Q_LOGGING_CATEGORY(lcSignPublicKeyApiJob, "cirrane.sync.networkjob.sendcsr", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStorePrivateKeyApiJob, "cirrane.sync.networkjob.storeprivatekey", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStorePublicKeyApiJob, "cirrane.sync.networkjob.storepublickey", QtInfoMsg)

namespace {
    const KeyApiJob::Kind signPublicKey{
        "POST", "csr", &lcSignPublicKeyApiJob, "Sending the CSR", "Sending CSR ended with", false, false};
    const KeyApiJob::Kind storePrivateKey{"POST", "privateKey", &lcStorePrivateKeyApiJob, "Sending the private key",
        "Sending private key ended with", true, true};
    const KeyApiJob::Kind storePublicKey{"PUT", "publicKey", &lcStorePublicKeyApiJob, "Sending the public key",
        "Sending public key ended with", true, false};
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

KeyApiJob::KeyApiJob(const Kind &kind, const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _kind(kind)
{
}

void KeyApiJob::setPayload(const QByteArray &payload)
{
    // The payload's UTF-8 bytes with everything but A-Z a-z 0-9 - . _ ~ written as "%XX".
    _body.setData(_kind.field + '=' + QString::fromUtf8(payload).toUtf8().toPercentEncoding());
}

void KeyApiJob::start()
{
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    // The private key too goes as a form, the type the server reads its field from.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    if (_kind.sensitive) {
        request.setAttribute(HttpLogger::SensitiveBodyAttribute, true);
    }
    QUrl url = Utility::concatUrlPath(account()->url(), path());
    url.setQuery(QUrlQuery{{QStringLiteral("format"), QStringLiteral("json")}});
    _body.open(QIODevice::ReadOnly);
    qCDebug(_kind.category) << _kind.sendingLine;
    sendRequest(_kind.verb, url, request, &_body);
    AbstractNetworkJob::start();
}

bool KeyApiJob::finished()
{
    const int status = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!_kind.warnsUnlessOk) {
        qCDebug(_kind.category) << _kind.endedLine << path() << errorString() << status;
    } else if (status != 200) {
        qCWarning(_kind.category) << _kind.endedLine << path() << errorString() << status;
    }
    emit jsonReceived(QJsonDocument::fromJson(reply()->readAll()), status);
    return true;
}

SignPublicKeyApiJob::SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : KeyApiJob(signPublicKey, account, path, parent)
{
}

StorePrivateKeyApiJob::StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : KeyApiJob(storePrivateKey, account, path, parent)
{
}

StorePublicKeyApiJob::StorePublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : KeyApiJob(storePublicKey, account, path, parent)
{
}

} // namespace TDC
