#include "ocsuserstatusconnector.h"

#include <QLoggingCategory>
#include <QTimer>

namespace TDC {

Q_LOGGING_CATEGORY(lcOcsUserStatusConnector, "cirrane.gui.ocsuserstatusconnector", QtInfoMsg)

UserStatusConnector::~UserStatusConnector() = default;

OcsUserStatusConnector::OcsUserStatusConnector(AccountPtr account, QObject *parent)
    : UserStatusConnector(parent)
    , _account(account)
{
}

void OcsUserStatusConnector::fetchUserStatus()
{
    qCDebug(lcOcsUserStatusConnector) << "User status cannot be fetched yet";
    // Answered from the event loop, as a request would be.
    QTimer::singleShot(0, this, [this] { emit error(Error::CouldNotFetchUserStatus); });
}

} // namespace TDC
