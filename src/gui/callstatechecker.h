#pragma once

#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace TDC {

class AccountState;
class JsonApiJob;

// Polls the state of the call that an incoming-call window rings for, and asks the window to
// close (stopNotifying) once the user joined the call, everybody left it, or it rang for a
// minute. Setting the token or the account starts polling anew.
class CallStateChecker : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("accountstate.h")
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(TDC::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool checking READ checking WRITE setChecking NOTIFY checkingChanged)

public:
    explicit CallStateChecker(QObject *parent = nullptr);
    ~CallStateChecker() override;

    QString token() const { return _token; }
    AccountState *accountState() const { return _accountState; }
    bool checking() const { return _isChecking; }

    // For tests: the poll interval (5 s) and the limit of ringing (60 s).
    void setIntervals(int statusCheckMs, int notificationTimeoutMs);

signals:
    void tokenChanged();
    void accountStateChanged();
    void checkingChanged();
    void stopNotifying();

public slots:
    void setToken(const QString &token);
    void setAccountState(TDC::AccountState *state);
    void setChecking(bool checking);

private slots:
    void slotStatusCheckTimerElapsed();
    void slotNotificationTimerElapsed();
    void slotCallStateReceived(const QJsonDocument &json, int statusCode);
    void reset();

private:
    void startCallStateCheck();
    bool isAtLeastVersion22() const;
    void callEnded(const char *why);

    AccountState *_accountState = nullptr;
    QString _token;
    QTimer _statusCheckTimer;
    QTimer _notificationTimer;
    QPointer<JsonApiJob> _statusCheckJob;
    bool _isChecking = false;
};

} // namespace TDC
