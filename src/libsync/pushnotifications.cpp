#include "pushnotifications.h"

#include "account.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcPushNotifications, "cirrane.sync.pushnotifications", QtInfoMsg)

PushNotifications::PushNotifications(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

void PushNotifications::setup()
{
    qCInfo(lcPushNotifications) << "Push notifications are not available yet for" << _account->url();
    emit connectionLost();
}

} // namespace TDC
