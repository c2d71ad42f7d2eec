#pragma once

#include "accountstate.h"
#include "userstatusconnector.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace TDC {

// One account in the tray. The tray's accounts are built only as far as the views use them so
// far: the account's colours and the reply signal of the activity list.
class User : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the tray's user model")
    Q_PROPERTY(QColor headerColor READ headerColor NOTIFY headerColorChanged)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY accentColorChanged)
public:
    User(const AccountStatePtr &account, bool isCurrent, QObject *parent = nullptr);

    AccountStatePtr accountState() const { return _account; }
    bool isCurrentUser() const { return _isCurrentUser; }
    void setCurrentUser(bool isCurrent) { _isCurrentUser = isCurrent; }

    QColor headerColor() const;
    QColor accentColor() const;

signals:
    void headerColorChanged();
    void accentColorChanged();
    // A chat reply typed in the activity list: the row, the conversation, the text and the
    // message replied to.
    void sendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message,
                          const QString &replyTo);

private:
    AccountStatePtr _account;
    bool _isCurrentUser;
};

// The tray's list of accounts, one User per account state, and which of them is current.
class UserModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(TDC::User *currentUser READ currentUser NOTIFY currentUserChanged)
    Q_PROPERTY(int currentUserId READ currentUserId WRITE setCurrentUserId NOTIFY currentUserChanged)
public:
    static UserModel *instance();
    static UserModel *create(QQmlEngine *, QJSEngine *);

    // The User of the current row; null when the current user id is out of range.
    User *currentUser() const;
    int currentUserId() const { return _currentUserId; }
    int numUsers() const { return _users.size(); }

    // Appends a User for the account; it becomes current when asked to or when none is.
    void addUser(const AccountStatePtr &account, bool isCurrent = false);

    // The user-status connector of the account at row id, the account manager's order; null
    // outside the rows.
    QSharedPointer<UserStatusConnector> userStatusConnector(int id) const;

public slots:
    // A negative id means no current user; an id past the last row is ignored.
    void setCurrentUserId(int id);

signals:
    void currentUserChanged();

private:
    // Not constructible from outside, so that QML takes the one instance through create()
    // rather than making an empty model of its own.
    UserModel() = default;

    QList<User *> _users;
    int _currentUserId = -1;
};

} // namespace TDC
