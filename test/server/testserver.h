#pragma once

#include "clientcertificategate.h"
#include "serverstate.h"
#include "tlsidentity.h"

#include <QHostAddress>
#include <QObject>
#include <QUrl>

#include <memory>

class QThread;

namespace TDC::TestServer {

class ConnectionWorker;
class Listener;
class PushServer;
class Router;

// The project's Cirrane server double. It serves the folder dataRoot/<user> of each
// user over HTTP(S) on a loopback address, on threads of its own, so that a test's
// client code can run on the test's thread with its own event loop.
//
//     Server server(tree.path());
//     server.state().addUser("alice", "secret");
//     QVERIFY2(server.start(), qPrintable(server.errorString()));
//     account->setUrl(server.url());
class Server : public QObject
{
    Q_OBJECT

public:
    explicit Server(const QString &dataRoot, QObject *parent = nullptr);
    ~Server() override;

    // Only loopback addresses are accepted; port 0 picks a free port.
    bool start(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0, bool tls = false);
    void stop();
    bool isRunning() const { return _listener != nullptr; }
    QString errorString() const { return _error; }

    QUrl url() const; // scheme, host and port, no path
    QUrl davUrl(const QString &user) const; // the user's WebDAV root, with a trailing slash
    quint16 port() const { return _port; }
    QSslCertificate certificate() const { return _tls.certificate; }
    // With TLS, the handshake then asks for a client certificate and ends with a TLS alert
    // unless one issued by one of caCertificates comes; highest is the newest TLS version the
    // server speaks (TlsV1_2 or TlsV1_3). Takes effect at the next start.
    void requireClientCertificates(const QList<QSslCertificate> &caCertificates, QSsl::SslProtocol highest = QSsl::TlsV1_3)
    {
        _clientCaCertificates = caCertificates;
        _highestGatedTls = highest;
    }

    // The push web socket, started and stopped with the server on a port of its own
    // (wss with TLS); state().setPushEnabled(true) announces it in the capabilities.
    QUrl pushUrl() const { return _state->pushUrl(); }
    void sendPushFrame(const QString &frame); // to every logged-in connection
    void dropPushConnections();
    void silencePushConnections(); // open connections stop answering pings

    ServerState &state() { return *_state; }
    QString userRoot(const QString &user) const { return _state->dataRoot() + QLatin1Char('/') + user; }

    void setThreadCount(int count) { _threadCount = qMax(1, count); }

signals:
    void requestRecorded(const TDC::TestServer::RecordedRequest &request);

private:
    bool startPush();
    void stopPush();

    std::unique_ptr<ServerState> _state;
    std::unique_ptr<Router> _router;
    TlsIdentity _tls;
    QList<QSslCertificate> _clientCaCertificates;
    QSsl::SslProtocol _highestGatedTls = QSsl::TlsV1_3;
    // In front of the plain listener when client certificates are required.
    ClientCertificateGate _gate;
    QList<QThread *> _threads;
    QList<ConnectionWorker *> _workers;
    Listener *_listener = nullptr;
    QThread *_pushThread = nullptr;
    PushServer *_push = nullptr;
    QHostAddress _address;
    quint16 _port = 0;
    int _threadCount = 4;
    QString _error;
};

} // namespace TDC::TestServer
