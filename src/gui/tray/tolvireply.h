#pragma once

#include <QJsonDocument>
#include <QObject>
#include <QPointer>

namespace TDC {

class AccountState;

// Sends a reply to a chat message of a notification and reports the text the server took; it
// deletes itself once the answer is handled. A reply that fails is only logged.
class TolviReply : public QObject
{
    Q_OBJECT
public:
    explicit TolviReply(AccountState *accountState, QObject *parent = nullptr);

    // Posts message as a reply to the message replyTo of the conversation.
    void sendReplyMessage(const QString &conversationToken, const QString &message, const QString &replyTo);

    // A conversation token as one percent-encoded path segment; empty for a token that cannot
    // be one (empty, "." or "..").
    static QString tokenPathSegment(const QString &token);

signals:
    // Emitted only for a reply the server took.
    void replyMessageSent(const QString &message);

private slots:
    void slotReplyReceived(const QJsonDocument &json, int statusCode);

private:
    QPointer<AccountState> _accountState;
};

} // namespace TDC
