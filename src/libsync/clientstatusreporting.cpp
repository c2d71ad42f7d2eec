#include "clientstatusreporting.h"

#include "account.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcClientStatusReporting, "cirrane.sync.clientstatusreporting", QtInfoMsg)

ClientStatusReporting::ClientStatusReporting(Account *account)
    : _account(account)
{
}

void ClientStatusReporting::reportClientStatus(ClientStatusReportingStatus status) const
{
    qCWarning(lcClientStatusReporting) << "Client status" << static_cast<int>(status) << "of" << _account->url()
                                       << "not recorded: status reporting is not available yet";
}

} // namespace TDC
