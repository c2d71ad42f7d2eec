#pragma once

#include "account.h"

#include <QExplicitlySharedDataPointer>
#include <QObject>
#include <QSharedData>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace TDC {

class AccountState;
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

// One navigation app of the server (its menu entry in the web interface).
class AccountApp : public QObject
{
    Q_OBJECT
public:
    AccountApp(const QString &name, const QUrl &url, const QString &id, const QUrl &iconUrl, QObject *parent = nullptr);

    QString name() const { return _name; }
    QUrl url() const { return _url; }
    QString id() const { return _id; }
    QUrl iconUrl() const { return _iconUrl; }

private:
    QString _name;
    QUrl _url;
    QString _id;
    QUrl _iconUrl;
};

// The connection state of one account as the GUI shows it. The periodic connection check is
// not built yet: a state stays Disconnected until then, and asking for a check says so.
class AccountState : public QObject, public QSharedData
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the account manager")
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
    bool isSignedOut() const { return _state == SignedOut; }
    // Stores the state and announces the change. The connection check that follows a change
    // is not built yet.
    virtual void setState(State state);
    // The first navigation app with that id; null for an empty id or none. The apps are not
    // fetched from the server yet, so there is none so far.
    AccountApp *findApp(const QString &appId) const;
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
    QList<AccountApp *> _apps;
};

} // namespace TDC
