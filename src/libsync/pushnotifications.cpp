/*
 * Keeps one web socket to the server open for an account and passes what arrives on it to the rest
 * of the program as signals. setup() drops the old connection and opens a new one; once connected,
 * user and password go out as text frames, and the reply "authenticated" starts the keep-alive.
 * From then on two timers take turns, one before a ping and one for its pong, and a missing pong
 * leads back to setup(). A connection error closes the socket before connectionLost or
 * authenticationFailed is emitted, and after that a new setup() call is needed.
 */
#include "pushnotifications.h"

#include "abstractcredentials.h"
#include "account.h"
#include "httplogger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcPushNotifications, "cirrane.sync.pushnotifications", QtInfoMsg)

namespace {
    constexpr int defaultPingInterval = 30 * 1000;
    const QString fileIdsPrefix = QStringLiteral("notify_file_id ");
} // namespace

PushNotifications::PushNotifications(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _webSocket(new QWebSocket(QString(), QWebSocketProtocol::Version13, this))
{
    // Single shot, since each wait is started by hand from the step before it. With both at 30 s,
    // a dead connection is noticed about 60 s after the last pong.
    _pingTimer.setSingleShot(true);
    _pingTimer.setInterval(defaultPingInterval);
    _pingTimedOutTimer.setSingleShot(true);
    _pingTimedOutTimer.setInterval(defaultPingInterval);

    // These two connections have their own method because closeWebSocket removes them and
    // openWebSocket makes them again; the ones below stay in place.
    connectErrorHandlers();
    connect(_webSocket, &QWebSocket::connected, this, &PushNotifications::onWebSocketConnected);
    connect(_webSocket, &QWebSocket::disconnected, this, &PushNotifications::onWebSocketDisconnected);
    connect(_webSocket, &QWebSocket::pong, this, &PushNotifications::onWebSocketPongReceived);
    connect(&_pingTimer, &QTimer::timeout, this, &PushNotifications::pingWebSocketServer);
    connect(&_pingTimedOutTimer, &QTimer::timeout, this, &PushNotifications::onPingTimedOut);
}

PushNotifications::~PushNotifications()
{
    closeWebSocket();
}

void PushNotifications::setup()
{
    qCInfo(lcPushNotifications) << "Setup push notifications";
    _failedAuthenticationAttemptsCount = 0;
    // Closing first also stops a reconnect that is still waiting, which would otherwise tear down
    // the new connection when it fires.
    closeWebSocket();
    openWebSocket();
}

void PushNotifications::setPingInterval(int interval)
{
    _pingTimer.setInterval(interval);
    _pingTimedOutTimer.setInterval(interval);
}

void PushNotifications::setReconnectTimerInterval(uint32_t interval)
{
    // Read when tryReconnectToWebSocket arms its timer, so a retry that is already waiting keeps
    // its old delay.
    _reconnectTimerInterval = interval;
}

void PushNotifications::emitFilesChanged()
{
    emit filesChanged(_account);
}

void PushNotifications::emitActivitiesChanged()
{
    emit activitiesChanged(_account);
}

void PushNotifications::emitNotificationsChanged()
{
    emit notificationsChanged(_account);
}

// Qt 6.4's QWebSocket reports errors through error(); errorOccurred() came later.
void PushNotifications::connectErrorHandlers()
{
    // A unique connection lets this be called again without a closeWebSocket in between; an error
    // is still handled once.
    connect(_webSocket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &PushNotifications::onWebSocketError, Qt::UniqueConnection);
    connect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors,
            Qt::UniqueConnection);
}

void PushNotifications::openWebSocket()
{
    // The capabilities are read again at every connection: the first frames carry the
    // password, so the URL passes the same check as when the account set push up.
    const QUrl webSocketUrl = _account->capabilities().pushNotificationsWebSocketUrl();
    if (!_account->isTrustedPushUrl(webSocketUrl)) {
        qCWarning(lcPushNotifications) << "Refusing to open the web socket" << HttpLogger::urlText(webSocketUrl)
                                       << "for account" << HttpLogger::urlText(_account->url())
                                       << ": the credentials go only to the account's host, encrypted";
        // No socket error will follow, as nothing was opened, so the signal is sent from here.
        emit connectionLost();
        return;
    }
    qCInfo(lcPushNotifications) << "Open connection to websocket on" << HttpLogger::urlText(webSocketUrl)
                                << "for account" << _account->displayName() << HttpLogger::urlText(_account->url());
    connectErrorHandlers();
    // The configuration must be set before open(), which starts the connection that uses it.
    _webSocket->setSslConfiguration(_account->getOrCreateSslConfig());
    _webSocket->open(webSocketUrl);
}

void PushNotifications::closeWebSocket()
{
    qCInfo(lcPushNotifications) << "Close websocket for account" << HttpLogger::urlText(_account->url());
    // The timers stop before the socket closes: a timeout left pending would call setup() and
    // reopen a connection that was closed on purpose.
    _pingTimer.stop();
    _pingTimedOutTimer.stop();
    if (_reconnectTimer) {
        _reconnectTimer->stop();
    }
    _isReady = false;
    // The close itself must not look like a failure.
    disconnect(_webSocket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
               &PushNotifications::onWebSocketError);
    disconnect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors);
    _webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void PushNotifications::onWebSocketConnected()
{
    qCInfo(lcPushNotifications) << "Connected to websocket for account" << HttpLogger::urlText(_account->url());
    // The same socket object serves later connections too, so without the unique flag a message
    // would be handled twice after the first reconnect.
    connect(_webSocket, &QWebSocket::textMessageReceived, this, &PushNotifications::onWebSocketTextMessageReceived,
            Qt::UniqueConnection);
    const AbstractCredentials *credentials = _account->credentials();
    if (!credentials) {
        qCWarning(lcPushNotifications) << "No credentials to log in to the websocket for account"
                                       << HttpLogger::urlText(_account->url());
        closeWebSocket();
        emit connectionLost();
        return;
    }
    // The order matters: user first, password second. The answer comes back through
    // onWebSocketTextMessageReceived.
    _webSocket->sendTextMessage(credentials->user());
    _webSocket->sendTextMessage(credentials->password());
}

void PushNotifications::onWebSocketDisconnected()
{
    // A close by the server leaves the ping timers running, so after a login the missing pong
    // brings a reconnect later on.
    qCInfo(lcPushNotifications) << "Disconnected from websocket for account" << HttpLogger::urlText(_account->url());
}

void PushNotifications::onWebSocketTextMessageReceived(const QString &message)
{
    qCInfo(lcPushNotifications) << "Received push notification:" << message;
    // The prefix ends with a space and the other messages are compared whole, so "notify_file" and
    // the form with IDs cannot be confused. A message that matches nothing is ignored.
    if (message.startsWith(fileIdsPrefix)) {
        handleFileIds(message);
    } else if (message == QLatin1String("notify_file")) {
        qCInfo(lcPushNotifications) << "Files push notification arrived";
        emitFilesChanged();
    } else if (message == QLatin1String("notify_activity")) {
        qCInfo(lcPushNotifications) << "Push activity arrived";
        emitActivitiesChanged();
    } else if (message == QLatin1String("notify_notification")) {
        qCInfo(lcPushNotifications) << "Push notification arrived";
        emitNotificationsChanged();
    } else if (message == QLatin1String("authenticated")) {
        handleAuthenticated();
    } else if (message == QLatin1String("err: Invalid credentials")) {
        handleInvalidCredentials();
    }
}

void PushNotifications::handleFileIds(const QString &message)
{
    // For "notify_file_id [12,34]" the 15 characters of the prefix are cut off and "[12,34]" is
    // parsed. JSON that is not an array gives an empty array and thus no signal.
    const QString fileIdsJson = message.mid(fileIdsPrefix.size());
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(fileIdsJson.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCWarning(lcPushNotifications).nospace()
            << "could not parse received list of file IDs error=" << parseError.error
            << " errorString=" << parseError.errorString() << " fileIdsJson=" << fileIdsJson;
        return;
    }
    QList<qint64> fileIds;
    const QJsonArray elements = document.array();
    for (const QJsonValue &element : elements) {
        if (element.isDouble()) {
            fileIds.append(element.toInteger());
        }
    }
    if (!fileIds.isEmpty()) {
        emit fileIdsChanged(_account, fileIds);
    }
}

void PushNotifications::handleAuthenticated()
{
    qCInfo(lcPushNotifications) << "Authenticated successful on websocket";
    _failedAuthenticationAttemptsCount = 0;
    _webSocket->sendTextMessage(QStringLiteral("listen notify_file_id"));
    // Set before the signals go out, so that a receiver which asks isReady() gets true.
    _isReady = true;
    startPingTimer();
    emit ready();
    // Changes made while no socket was listening were not announced, so after a login the
    // receivers are told to look at all three kinds.
    emitFilesChanged();
    emitNotificationsChanged();
    emitActivitiesChanged();
}

void PushNotifications::handleInvalidCredentials()
{
    qCInfo(lcPushNotifications) << "Invalid credentials submitted to websocket";
    if (!tryReconnectToWebSocket()) {
        closeWebSocket();
        emit authenticationFailed();
    }
}

bool PushNotifications::tryReconnectToWebSocket()
{
    // Rejections one and two arm the timer and return true; the third makes the count 3 and
    // returns false, which ends the retries.
    ++_failedAuthenticationAttemptsCount;
    if (_failedAuthenticationAttemptsCount >= 3) {
        qCInfo(lcPushNotifications) << "Max authentication attempts reached";
        return false;
    }
    if (!_reconnectTimer) {
        _reconnectTimer = new QTimer(this);
        _reconnectTimer->setSingleShot(true);
        // Closes and opens directly instead of calling setup(), which would set the count back to
        // 0 and let the retries go on without end.
        connect(_reconnectTimer, &QTimer::timeout, this, [this] {
            closeWebSocket();
            openWebSocket();
        });
    }
    _reconnectTimer->setInterval(static_cast<int>(_reconnectTimerInterval));
    _reconnectTimer->start();
    return true;
}

void PushNotifications::onWebSocketError(QAbstractSocket::SocketError error)
{
    // Raised for a send while the connection is still being set up; not a failure.
    if (error == QAbstractSocket::UnfinishedSocketOperationError) {
        return;
    }
    qCWarning(lcPushNotifications) << "Websocket error on with account" << _account->displayName()
                                   << HttpLogger::urlText(_account->url()) << error;
    // Closed before the signal, so that a receiver may call setup() at once without having its new
    // connection closed here.
    closeWebSocket();
    emit connectionLost();
}

void PushNotifications::onWebSocketSslErrors(const QList<QSslError> &errors)
{
    // A certificate the user approved for this account counts here as for its requests.
    if (_account->isApprovedByUser(errors)) {
        // Must be called while the signal is being handled; the handshake then goes on with these
        // errors accepted.
        _webSocket->ignoreSslErrors(errors);
        return;
    }
    qCWarning(lcPushNotifications) << "Websocket ssl errors on with account" << _account->displayName()
                                   << HttpLogger::urlText(_account->url()) << errors;
    closeWebSocket();
    emit authenticationFailed();
}

void PushNotifications::pingWebSocketServer()
{
    qCDebug(lcPushNotifications) << "Ping websocket server";
    // Cleared before the ping goes out, so that only a pong that arrives afterwards counts as its
    // answer.
    _pongReceivedFromWebSocketServer = false;
    _webSocket->ping({});
    _pingTimedOutTimer.start();
}

void PushNotifications::onWebSocketPongReceived(quint64 elapsedTime, const QByteArray &payload)
{
    Q_UNUSED(elapsedTime)
    Q_UNUSED(payload)
    qCDebug(lcPushNotifications) << "Pong received in time";
    _pongReceivedFromWebSocketServer = true;
    startPingTimer();
}

void PushNotifications::startPingTimer()
{
    // Ends the wait for the pong and begins the pause before the next ping; handleAuthenticated
    // uses the same call to start the cycle.
    _pingTimedOutTimer.stop();
    _pingTimer.start();
}

void PushNotifications::onPingTimedOut()
{
    if (_pongReceivedFromWebSocketServer) {
        qCDebug(lcPushNotifications) << "Websocket respond with a pong in time.";
        return;
    }
    qCInfo(lcPushNotifications) << "Websocket did not respond with a pong in time. Try to reconnect.";
    setup();
}

} // namespace TDC
