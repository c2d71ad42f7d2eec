#pragma once

#include "abstractcredentials.h"
#include "account.h"
#include "connectionvalidator.h"

#include <QByteArray>
#include <QDateTime>
#include <QExplicitlySharedDataPointer>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSharedData>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class QSettings;

namespace TDC {

class AccountState;
class RemoteWipe;
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

// One app of the server's navigation bar.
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

using AccountAppList = QList<AccountApp *>;

// The connection state machine of one account: decides from connection checks, credential
// events and its own timers which of ten states the account is in.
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

    // The pace of the periodic check and of the availability probe (also the back-off unit).
    static constexpr int checkIntervalMs = 62 * 1000;
    // The longest back-off: eight check intervals.
    static constexpr int maxRetryCount = 8;

    // Monotonic milliseconds behind the last-check and reconnection clocks. Tests replace it
    // (an empty function restores the steady clock), so that time moves without waiting.
    using Clock = std::function<qint64()>;
    static void setClock(Clock clock);

    explicit AccountState(const AccountPtr &account);
    ~AccountState() override;

    AccountPtr account() const { return _account; }
    State state() const { return _state; }
    bool isConnected() const { return _state == Connected; }
    bool isSignedOut() const { return _state == SignedOut; }
    ConnectionValidator::Status connectionStatus() const { return _connectionStatus; }
    QStringList connectionErrors() const { return _connectionErrors; }

    static QString stateString(State state);

    // The user signs in again (only from SignedOut); a check starts at once.
    void signIn();
    // The user signs out: secrets and cookies are forgotten.
    void signOut();
    // A sign-in the user started: rejected certificates are asked about again.
    void retrySignIn();
    // After the network settings changed.
    void reconnect();
    void handleInvalidCredentials();

    // The account's settings group; the caller owns it.
    std::unique_ptr<QSettings> settings();

    void setLastSuccessfulEtagRequestTime(const QDateTime &time) { _timeOfLastETagCheck = time; }
    QByteArray notificationsEtagResponseHeader() const { return _notificationsEtagResponseHeader; }
    void setNotificationsEtagResponseHeader(const QByteArray &value) { _notificationsEtagResponseHeader = value; }

    AccountAppList appList() const { return _apps; }
    AccountApp *findApp(const QString &appId) const;
    bool isDesktopNotificationsAllowed() const { return _isDesktopNotificationsAllowed; }

    // Timing of this account, for tests: the periodic check and availability intervals (the
    // back-off unit follows), and the reconnection delay drawn at construction.
    void setCheckInterval(int msec);
    int reconnectionDelay() const { return _reconnectionDelay; }
    void setReconnectionDelay(int msec) { _reconnectionDelay = msec; }
    int retryCount() const { return _retryCount; }
    RemoteWipe *remoteWipe() const { return _remoteWipe; }

public slots:
    virtual void checkConnectivity();
    virtual void setState(TDC::AccountState::State state);

    void slotConnectionValidatorResult(TDC::ConnectionValidator::Status status, const QStringList &errors);
    void slotHandleRemoteWipeCheck();
    void slotCredentialsFetched(TDC::AbstractCredentials *creds);
    void slotCredentialsAsked(TDC::AbstractCredentials *creds);
    void slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode);
    void slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode);
    void slotOcsError(int statusCode, const QString &message);
    void slotCheckConnection();
    void slotCheckServerAvailibility();
    void slotPushNotificationsReady();
    void slotServerUserStatusChanged();

signals:
    void stateChanged(TDC::AccountState::State state);
    void isConnectedChanged();
    void hasFetchedNavigationApps();
    void desktopNotificationsAllowedChanged();
    void termsOfServiceChanged(TDC::AccountPtr account, TDC::AccountState::State state);

private:
    // A monotonic stopwatch on the replaceable clock; not started until start().
    class Stopwatch
    {
    public:
        void start();
        void invalidate() { _startedAt = -1; }
        bool isValid() const { return _startedAt >= 0; }
        qint64 elapsed() const;

    private:
        qint64 _startedAt = -1;
    };

    void fetchNavigationApps();
    void countFailedCheck();

    AccountPtr _account;
    State _state = Disconnected;
    ConnectionValidator::Status _connectionStatus = ConnectionValidator::Undefined;
    ConnectionValidator::Status _lastCheckResult = ConnectionValidator::Undefined;
    QStringList _connectionErrors;
    bool _waitingForNewCredentials = false;
    QDateTime _timeOfLastETagCheck;
    QPointer<ConnectionValidator> _connectionValidator;
    TermsOfServiceChecker _termsOfServiceChecker;
    QByteArray _notificationsEtagResponseHeader;
    QByteArray _navigationAppsEtagResponseHeader;
    Stopwatch _reconnectionClock;
    int _reconnectionDelay;
    RemoteWipe *_remoteWipe;
    AccountAppList _apps;
    bool _isDesktopNotificationsAllowed = true;
    int _retryCount = 0;
    QTimer _checkConnectionTimer;
    Stopwatch _lastCheckClock;
    QTimer _checkServerAvailibilityTimer;
};

} // namespace TDC

Q_DECLARE_METATYPE(TDC::AccountState *)
Q_DECLARE_METATYPE(TDC::AccountStatePtr)
