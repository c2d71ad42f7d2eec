#include "notificationconfirmjob.h"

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

void NotificationConfirmJob::start()
{
    if (!_link.isValid()) {
        qCWarning(lcNotificationsJob) << "Attempt to trigger invalid URL: " << _link.toString();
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
