#pragma once

#include "tlsidentity.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace TDC::TestServer {

class PushListener;
class ServerState;

// The push web socket on a loopback port of its own. A client sends its user name and
// its password as the first two frames and gets "authenticated" or "err: Invalid
// credentials"; every frame it sends is recorded in the state. Lives on a thread of its
// own; the test reaches it through Server.
class PushServer : public QObject
{
    Q_OBJECT

public:
    PushServer(ServerState &state, const TlsIdentity &tls);
    ~PushServer() override;

    bool listen(const QHostAddress &address, QString *error);
    quint16 port() const;

    // To every connection whose credentials were accepted.
    void send(const QString &frame);
    // Closes every connection without a closing handshake.
    void dropAll();
    // The open connections stop reading: pings go unanswered, as from a hung server.
    void silenceAll();

private:
    struct Connection
    {
        QPointer<QTcpSocket> transport;
        int framesSeen = 0;
        QString user;
        bool authenticated = false;
    };

    void handOver(QTcpSocket *socket);
    void onNewConnection();
    void onTextMessage(QWebSocket *socket, const QString &frame);

    ServerState &_state;
    TlsIdentity _tls;
    PushListener *_listener = nullptr;
    QWebSocketServer *_webSockets = nullptr;
    QHash<quint16, QPointer<QTcpSocket>> _handedOver; // by the client's port, until the upgrade
    QHash<QWebSocket *, Connection> _connections;
};

} // namespace TDC::TestServer
