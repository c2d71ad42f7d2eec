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

void AccountState::setState(State state)
{
    if (_state == state) {
        return;
    }
    const bool wasConnected = isConnected();
    qCInfo(lcAccountState) << "AccountState state change: " << stateString(_state) << "->" << stateString(state);
    _state = state;
    emit stateChanged(_state);
    if (wasConnected != isConnected()) {
        emit isConnectedChanged();
    }
}

AccountApp *AccountState::findApp(const QString &appId) const
{
    if (appId.isEmpty()) {
        return nullptr;
    }
    const auto it = std::find_if(_apps.cbegin(), _apps.cend(), [&appId](AccountApp *app) { return app->id() == appId; });
    return it == _apps.cend() ? nullptr : *it;
}

AccountApp::AccountApp(const QString &name, const QUrl &url, const QString &id, const QUrl &iconUrl, QObject *parent)
    : QObject(parent)
    , _name(name)
    , _url(url)
    , _id(id)
    , _iconUrl(iconUrl)
{
}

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
