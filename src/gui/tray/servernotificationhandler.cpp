#include "servernotificationhandler.h"

#include "accountstate.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcServerNotification, "cirrane.gui.servernotification", QtInfoMsg)

ServerNotificationHandler::ServerNotificationHandler(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
{
}

bool ServerNotificationHandler::startFetchNotifications()
{
    qCInfo(lcServerNotification) << "Fetching server notifications is not built yet; nothing fetched for"
                                 << (_accountState ? _accountState->account()->displayName() : QString());
    deleteLater();
    return false;
}

} // namespace TDC
