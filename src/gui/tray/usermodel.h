#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace TDC {

// One account in the tray. The tray's accounts are not built yet; the activity views only
// name the reply signal.
class User : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the tray's user model")
public:
    using QObject::QObject;

signals:
    // A chat reply typed in the activity list: the row, the conversation, the text and the
    // message replied to.
    void sendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message,
                          const QString &replyTo);
};

// The tray's list of accounts. Not built yet: there is no current user so far.
class UserModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(TDC::User *currentUser READ currentUser NOTIFY currentUserChanged)
public:
    static UserModel *instance();
    static UserModel *create(QQmlEngine *, QJSEngine *);

    User *currentUser() const { return nullptr; }

signals:
    void currentUserChanged();

private:
    using QObject::QObject;
};

} // namespace TDC
