#include "tolvireply.h"

#include "accountstate.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcTolviReply, "cirrane.gui.tolvireply", QtInfoMsg)

TolviReply::TolviReply(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
{
}

void TolviReply::sendReplyMessage(const QString &conversationToken, const QString & /*message*/,
                                  const QString & /*replyTo*/)
{
    qCWarning(lcTolviReply) << "Chat replies are not built yet; no reply sent to conversation" << conversationToken;
}

} // namespace TDC
