#include "accountstate.h"

#include "account.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcAccountState, "cirrane.gui.account.state", QtInfoMsg)

AccountState::AccountState(const AccountPtr &account)
    : _account(account)
{
    qRegisterMetaType<AccountState *>("AccountState*");
}

AccountState::~AccountState() = default;

QString AccountState::stateString(State state)
{
    switch (state) {
    case SignedOut:
        return tr("Signed out");
    case Disconnected:
        return tr("Disconnected");
    case Connected:
        return tr("Connected");
    case ServiceUnavailable:
        return tr("Service unavailable");
    case RedirectDetected:
        return tr("Redirect detected");
    case MaintenanceMode:
        return tr("Maintenance mode");
    case NetworkError:
        return tr("Network error");
    case ConfigurationError:
        return tr("Configuration error");
    case AskingCredentials:
        return tr("Asking Credentials");
    case NeedToSignTermsOfService:
        return tr("Need the user to accept the terms of service");
    }
    return tr("Unknown account state");
}

void AccountState::slotCheckConnection()
{
    qCWarning(lcAccountState) << "Connection checks are not built yet; the account" << _account->displayName()
                              << "stays" << stateString(_state);
}

} // namespace TDC
