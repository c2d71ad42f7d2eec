#pragma once

#include "tandrelsynclib.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QTimer>
#include <QWebSocket>

#include <cstdint>

namespace TDC {

class Account;

// The push web socket of one account: it logs in with the account's user and password,
// asks for file-id notifications and turns the server's short messages into signals.
// Pings keep it alive; rejected credentials are retried twice before it gives up.
class TANDREL_SYNC_EXPORT PushNotifications : public QObject
{
    Q_OBJECT

public:
    explicit PushNotifications(Account *account, QObject *parent = nullptr);
    ~PushNotifications() override;

    void setup();
    bool isReady() const { return _isReady; }

    // Both keep-alive timers: the wait before a ping and the wait for its pong.
    void setPingInterval(int interval);
    void setReconnectTimerInterval(uint32_t interval);

    void emitFilesChanged();
    void emitActivitiesChanged();
    void emitNotificationsChanged();

signals:
    void ready();
    void filesChanged(TDC::Account *account);
    void fileIdsChanged(TDC::Account *account, const QList<qint64> &fileIds);
    void activitiesChanged(TDC::Account *account);
    void notificationsChanged(TDC::Account *account);
    void authenticationFailed();
    void connectionLost();

private slots:
    void onWebSocketConnected();
    void onWebSocketDisconnected();
    void onWebSocketTextMessageReceived(const QString &message);
    void onWebSocketError(QAbstractSocket::SocketError error);
    void onWebSocketSslErrors(const QList<QSslError> &errors);
    void onWebSocketPongReceived(quint64 elapsedTime, const QByteArray &payload);
    void onPingTimedOut();

private:
    void openWebSocket();
    void closeWebSocket();
    void connectErrorHandlers();
    void handleFileIds(const QString &message);
    void handleAuthenticated();
    void handleInvalidCredentials();
    bool tryReconnectToWebSocket();
    void pingWebSocketServer();
    void startPingTimer();

    Account *_account;
    QWebSocket *_webSocket;
    uint8_t _failedAuthenticationAttemptsCount = 0;
    QTimer *_reconnectTimer = nullptr;
    uint32_t _reconnectTimerInterval = 20 * 1000;
    bool _isReady = false;
    QTimer _pingTimer;
    QTimer _pingTimedOutTimer;
    bool _pongReceivedFromWebSocketServer = false;
};

} // namespace TDC
