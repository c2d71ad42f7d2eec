#include "tolvireply.h"

#include "accountstate.h"
#include "networkjobs.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace TDC {

Q_LOGGING_CATEGORY(lcTolviReply, "cirrane.gui.tolvireply", QtInfoMsg)

TolviReply::TolviReply(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
{
}

QString TolviReply::tokenPathSegment(const QString &token)
{
    if (token.isEmpty() || token == QLatin1String(".") || token == QLatin1String("..")) {
        return QString();
    }
    return QString::fromLatin1(QUrl::toPercentEncoding(token));
}

void TolviReply::sendReplyMessage(const QString &conversationToken, const QString &message, const QString &replyTo)
{
    const QString segment = tokenPathSegment(conversationToken);
    if (segment.isEmpty() || !_accountState || !_accountState->account()) {
        qCWarning(lcTolviReply) << "Not sending a reply to the conversation" << conversationToken
                                << "as its token or account is not usable";
        deleteLater();
        return;
    }
    auto *job = new JsonApiJob(_accountState->account(), QStringLiteral("ocs/v2.php/apps/brisal/api/v1/chat/") + segment,
                               this);
    job->setPathPercentEncoded(true);
    connect(job, &JsonApiJob::jsonReceived, this, &TolviReply::slotReplyReceived);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("message"), QString::fromLatin1(QUrl::toPercentEncoding(message)));
    query.addQueryItem(QStringLiteral("replyTo"), QString::fromLatin1(QUrl::toPercentEncoding(replyTo)));
    job->addQueryParams(query);
    job->setVerb(SimpleApiJob::Verb::Post);
    job->start();
}

void TolviReply::slotReplyReceived(const QJsonDocument &json, int statusCode)
{
    if (statusCode != 200) {
        qCWarning(lcTolviReply) << "Status code" << statusCode;
    } else {
        emit replyMessageSent(json.object()
                                  .value(QStringLiteral("ocs"))
                                  .toObject()
                                  .value(QStringLiteral("data"))
                                  .toObject()
                                  .value(QStringLiteral("message"))
                                  .toString());
    }
    deleteLater();
}

} // namespace TDC
