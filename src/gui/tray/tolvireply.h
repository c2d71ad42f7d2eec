#pragma once

#include <QObject>
#include <QPointer>

namespace TDC {

class AccountState;

// Sends a reply to a chat message of a notification and reports the text once it is sent.
// Sending is not built yet: sendReplyMessage says so in the log and reports nothing.
class TolviReply : public QObject
{
    Q_OBJECT
public:
    explicit TolviReply(AccountState *accountState, QObject *parent = nullptr);

    void sendReplyMessage(const QString &conversationToken, const QString &message, const QString &replyTo);

signals:
    void replyMessageSent(const QString &message);

private:
    QPointer<AccountState> _accountState;
};

} // namespace TDC
