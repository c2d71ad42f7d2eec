#pragma once

#include "activity.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>

#include <functional>

namespace TDC {

class AccountState;
class JsonApiJob;

// Fetches an account's server notifications once, with the ETag of the last list so that an
// unchanged list costs nothing, and hands them on as two lists: the notifications, turned into
// activity rows with their chat data and actions, and the calls that started less than two
// minutes ago. It deletes itself when the fetch is over or could not start.
class ServerNotificationHandler : public QObject
{
    Q_OBJECT
public:
    explicit ServerNotificationHandler(AccountState *accountState, QObject *parent = nullptr);

    // True when a request was sent; false (and the handler deletes itself later) otherwise.
    bool startFetchNotifications();

    // The clock that dates the incoming calls (the current time unless a test sets one).
    void setClock(const std::function<QDateTime()> &clock) { _clock = clock; }

signals:
    void newNotificationList(const TDC::ActivityList &list);
    void newIncomingCallsList(const TDC::ActivityList &list);
    void jobFinished();

private slots:
    void slotNotificationsReceived(const QJsonDocument &json, int statusCode);
    void slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode);

private:
    void finish();
    // One notification as a row; a call that is still ringing also goes into calls.
    Activity notificationActivity(const QJsonObject &json, const AccountState &state, ActivityList &calls) const;
    AccountState *accountStateOf(QObject *job) const;

    QPointer<JsonApiJob> _notificationJob;
    QPointer<AccountState> _accountState;
    std::function<QDateTime()> _clock = &QDateTime::currentDateTimeUtc;
};

} // namespace TDC
