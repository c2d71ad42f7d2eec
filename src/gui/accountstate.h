#pragma once

#include "account.h"

#include <QExplicitlySharedDataPointer>
#include <QObject>
#include <QSharedData>
#include <QStringList>

namespace TDC {

class AccountState;
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

// The connection state of one account as the GUI shows it. The periodic connection check is
// not built yet: a state stays Disconnected until then, and asking for a check says so.
class AccountState : public QObject, public QSharedData
{
    Q_OBJECT
    Q_PROPERTY(TDC::AccountPtr account READ account CONSTANT)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
public:
    enum State {
        SignedOut = 0,
        Disconnected = 1,
        Connected = 2,
        ServiceUnavailable = 3,
        RedirectDetected = 4,
        MaintenanceMode = 5,
        NetworkError = 6,
        ConfigurationError = 7,
        AskingCredentials = 8,
        NeedToSignTermsOfService = 9,
    };
    Q_ENUM(State)

    explicit AccountState(const AccountPtr &account);
    ~AccountState() override;

    AccountPtr account() const { return _account; }
    State state() const { return _state; }
    bool isConnected() const { return _state == Connected; }
    QStringList connectionErrors() const { return _connectionErrors; }

    static QString stateString(State state);

public slots:
    void slotCheckConnection();

signals:
    void stateChanged(TDC::AccountState::State state);
    void isConnectedChanged();
    void termsOfServiceChanged(TDC::AccountPtr account, TDC::AccountState::State state);

private:
    AccountPtr _account;
    State _state = Disconnected;
    QStringList _connectionErrors;
};

} // namespace TDC
