#include "iconjob.h"

#include "abstractcredentials.h"

#include <QLoggingCategory>
#include <QNetworkRequest>

namespace TDC {

Q_LOGGING_CATEGORY(lcIconJob, "cirrane.sync.networkjob.icon", QtInfoMsg)

namespace {
    constexpr int maxRedirects = 10;

    bool sameOrigin(const QUrl &a, const QUrl &b)
    {
        return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
    }
} // namespace

IconJob::IconJob(const AccountPtr &account, const QUrl &url, QObject *parent)
    : QObject(parent)
    , _account(account)
{
    send(url);
}

void IconJob::send(const QUrl &url)
{
    // Redirects are followed here, not by Qt, so that each hop gets the origin check.
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!sameOrigin(url, _account->url())) {
        // Neither the credentials nor the account's cookies go to another origin, and it
        // plants no cookies in the account's jar.
        request.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    }
    QNetworkReply *reply = _account->sendRawRequest("GET", url, request);
    connect(reply, &QNetworkReply::finished, this, &IconJob::finished);
}

void IconJob::finished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        return;
    }

    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (reply->error() == QNetworkReply::NoError && target.isValid()) {
        // Only the hops are this job's to dispose of; the final reply stays.
        reply->deleteLater();
        const QUrl resolved = reply->url().resolved(target);
        if (reply->url().scheme() == QLatin1String("https") && resolved.scheme() != QLatin1String("https")) {
            qCWarning(lcIconJob) << "Refusing the redirect from https to" << resolved.scheme();
            deleteLater();
            emit error(QNetworkReply::InsecureRedirectError);
            return;
        }
        if (++_redirectCount > maxRedirects) {
            deleteLater();
            emit error(QNetworkReply::TooManyRedirectsError);
            return;
        }
        send(resolved);
        return;
    }

    deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        emit error(reply->error());
        return;
    }
    emit jobFinished(reply->readAll());
}

} // namespace TDC
