#include "notificationconfirmjob.h"

#include "account.h"
#include "httplogger.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

namespace TDC {

Q_LOGGING_CATEGORY(lcNotificationsJob, "cirrane.gui.notifications", QtInfoMsg)

NotificationConfirmJob::NotificationConfirmJob(const AccountPtr &account)
    : AbstractNetworkJob(account, QString())
{
    setIgnoreCredentialFailure(true);
}

void NotificationConfirmJob::setLinkAndVerb(const QUrl &link, const QByteArray &verb)
{
    _link = link;
    _verb = verb;
}

bool NotificationConfirmJob::sameOrigin(const QUrl &a, const QUrl &b)
{
    const auto port = [](const QUrl &url) {
        return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

void NotificationConfirmJob::refuse()
{
    // Whoever started the job counts it as running until it reports.
    QMetaObject::invokeMethod(
        this,
        [this] {
            emit jobFinished(QString(), 0);
            deleteLater();
        },
        Qt::QueuedConnection);
}

void NotificationConfirmJob::start()
{
    if (!_link.isValid()) {
        qCWarning(lcNotificationsJob) << "Attempt to trigger invalid URL: " << HttpLogger::urlText(_link);
        refuse();
        return;
    }
    if (!sameOrigin(_link, account()->url())) {
        qCWarning(lcNotificationsJob) << "Not sending a notification action to" << _link.host()
                                      << "as it is not the account's server";
        refuse();
        return;
    }
    QNetworkRequest request;
    request.setRawHeader("Ocs-APIREQUEST", "true");
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    sendRequest(_verb, _link, request);
    AbstractNetworkJob::start();
}

int NotificationConfirmJob::replyStatusCode(const QString &replyText)
{
    if (!replyText.contains(QLatin1String("<?xml version=\"1.0\"?>"))) {
        return 0;
    }
    static const QRegularExpression statusCode(QStringLiteral("<statuscode>(\\d+)</statuscode>"));
    const auto match = statusCode.match(replyText);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

bool NotificationConfirmJob::finished()
{
    const QString replyText = QString::fromUtf8(reply()->readAll());
    emit jobFinished(replyText, replyStatusCode(replyText));
    return true;
}

} // namespace TDC
