#pragma once

#include "activity.h"

#include <QObject>
#include <QPointer>

namespace TDC {

class AccountState;

// Fetches an account's server notifications once and hands them on as two lists: the
// notifications and the incoming calls. It deletes itself when done.
// Fetching is not built yet: startFetchNotifications says so, starts nothing and returns false,
// the answer for an account without notifications.
class ServerNotificationHandler : public QObject
{
    Q_OBJECT
public:
    explicit ServerNotificationHandler(AccountState *accountState, QObject *parent = nullptr);

    // True when a request was sent; false (and the handler deletes itself later) otherwise.
    bool startFetchNotifications();

signals:
    void newNotificationList(const TDC::ActivityList &list);
    void newIncomingCallsList(const TDC::ActivityList &list);
    void jobFinished();

private:
    QPointer<AccountState> _accountState;
};

} // namespace TDC
