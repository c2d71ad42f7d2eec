/*
 * Runs the push endpoint. A connection enters through PushListener, which does the TLS handshake
 * if there is a valid identity, passes handOver() into the QWebSocketServer and becomes an entry
 * of _connections in onNewConnection(). Its first two frames are the login, the user and then the
 * secret; send() reaches only connections that passed it. listen() creates both servers and comes
 * before any of this.
 */
#include "pushserver.h"

#include "serverstate.h"

#include <QSslSocket>
#include <QTcpServer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace TDC::TestServer {

// Accepts the TCP connections (and their TLS handshakes) and hands them to the web
// socket server, so that the push server keeps hold of each transport.
class PushListener : public QTcpServer
{
public:
    PushListener(const TlsIdentity &tls, std::function<void(QTcpSocket *)> handOver)
        : _tls(tls)
        , _handOver(std::move(handOver))
    {
    }

protected:
    // Replaces QTcpServer's own handling, so sockets go to _handOver instead of the listener's
    // queue of pending connections.
    void incomingConnection(qintptr descriptor) override
    {
        if (!_tls.isValid()) {
            auto *socket = new QTcpSocket;
            socket->setSocketDescriptor(descriptor);
            _handOver(socket);
            return;
        }
        // Until its handshake is done the socket belongs to the listener, so that one still
        // shaking hands when the server stops goes with it instead of reaching it afterwards.
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(_tls.certificate);
        socket->setPrivateKey(_tls.key);
        // Clients are not asked for a certificate.
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        connect(socket, &QSslSocket::encrypted, socket, [this, socket] {
            // Released before the handover; otherwise deleting the listener would also delete a
            // socket now used by the web socket server.
            socket->setParent(nullptr);
            _handOver(socket);
        });
        // Covers a connection that ends before its handshake is done. An encrypted socket has been
        // handed over and is not the listener's to delete.
        connect(socket, &QAbstractSocket::disconnected, socket, [socket] {
            if (!socket->isEncrypted()) {
                socket->deleteLater();
            }
        });
        socket->startServerEncryption();
    }

private:
    TlsIdentity _tls;
    std::function<void(QTcpSocket *)> _handOver;
};

PushServer::PushServer(ServerState &state, const TlsIdentity &tls)
    : _state(state)
    , _tls(tls)
{
}

PushServer::~PushServer()
{
    // Goes first because the web sockets are children of _webSockets: once that is deleted, the
    // keys of _connections would point to deleted objects.
    dropAll();
    delete _webSockets;
    delete _listener;
}

bool PushServer::listen(const QHostAddress &address, QString *error)
{
    // Non-secure even with TLS, since the listener has already decrypted the transport by the time
    // it is handed over.
    _webSockets = new QWebSocketServer(QStringLiteral("cirrane-push"), QWebSocketServer::NonSecureMode);
    connect(_webSockets, &QWebSocketServer::newConnection, this, &PushServer::onNewConnection);
    _listener = new PushListener(_tls, [this](QTcpSocket *socket) { handOver(socket); });
    // Port 0 lets the system choose a free port, which port() then reports.
    if (!_listener->listen(address, 0)) {
        *error = _listener->errorString();
        return false;
    }
    return true;
}

quint16 PushServer::port() const
{
    return _listener ? _listener->serverPort() : 0;
}

void PushServer::handOver(QTcpSocket *socket)
{
    // Stored before handleConnection(), because QWebSocket does not give out its transport.
    // onNewConnection() finds it again by the peer port, which the web socket reports too.
    _handedOver.insert(socket->peerPort(), socket);
    _webSockets->handleConnection(socket);
}

void PushServer::onNewConnection()
{
    while (QWebSocket *socket = _webSockets->nextPendingConnection()) {
        _state.countPushConnection();
        // take() also removes the entry from _handedOver, so the port number can come up again
        // later.
        _connections.insert(socket, Connection{_handedOver.take(socket->peerPort()), 0, {}, false});
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString &frame) { onTextMessage(socket, frame); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            _connections.remove(socket);
            socket->deleteLater();
        });
    }
}

void PushServer::onTextMessage(QWebSocket *socket, const QString &frame)
{
    _state.recordPushFrame(frame);
    Connection &connection = _connections[socket];
    ++connection.framesSeen;
    if (connection.framesSeen == 1) {
        connection.user = frame;
    } else if (connection.framesSeen == 2) {
        // The order matters: takePushLoginRefusal() is called only when the credentials are right,
        // so a wrong password does not use up a refusal. Later frames are recorded and get no
        // answer.
        connection.authenticated = _state.authenticate(connection.user, frame.toUtf8()) && !_state.takePushLoginRefusal();
        socket->sendTextMessage(connection.authenticated ? QStringLiteral("authenticated")
                                                         : QStringLiteral("err: Invalid credentials"));
    }
}

void PushServer::send(const QString &frame)
{
    for (auto it = _connections.cbegin(); it != _connections.cend(); ++it) {
        if (it->authenticated) {
            it.key()->sendTextMessage(frame);
            // Writes the frame out now instead of waiting for the event loop.
            it.key()->flush();
        }
    }
}

void PushServer::dropAll()
{
    // abort() emits disconnected, whose handler removes the socket from _connections. Working on a
    // copy of the keys, with the map already empty, keeps that from disturbing the loop.
    const QList<QWebSocket *> sockets = _connections.keys();
    _connections.clear();
    for (QWebSocket *socket : sockets) {
        socket->abort();
        socket->deleteLater();
    }
}

void PushServer::silenceAll()
{
    // The connections stay open and registered, but pings get no pong, so to the client the server
    // looks hung rather than gone. send() still writes to them.
    for (const Connection &connection : std::as_const(_connections)) {
        if (connection.transport) {
            // The web socket reads its frames (pings included) on this signal.
            QObject::disconnect(connection.transport, &QIODevice::readyRead, nullptr, nullptr);
        }
    }
}

} // namespace TDC::TestServer
