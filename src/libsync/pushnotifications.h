#pragma once

#include "tandrelsynclib.h"

#include <QObject>

namespace TDC {

class Account;

// The push-notification web socket of one account. The connection itself is not built
// yet: setup() reports the connection as lost, so the account treats push notifications
// as unavailable and keeps polling.
class TANDREL_SYNC_EXPORT PushNotifications : public QObject
{
    Q_OBJECT
public:
    explicit PushNotifications(Account *account, QObject *parent = nullptr);

    void setup();
    bool isReady() const { return false; }

signals:
    void ready();
    void authenticationFailed();
    void connectionLost();

private:
    Account *_account;
};

} // namespace TDC
