#pragma once

#include <QList>
#include <QSsl>
#include <QSslCertificate>
#include <QSslKey>

#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace TDC::TestServer {

// The TLS end of a server that requires a client certificate, as web servers do it: the
// handshake asks for a certificate, and one that is missing or not issued by one of the
// accepted authorities ends it with a TLS alert. An accepted connection is relayed unencrypted
// to the plain HTTP port of the server behind it. Each connection runs on a thread of its own.
class ClientCertificateGate
{
public:
    ClientCertificateGate();
    ~ClientCertificateGate();
    ClientCertificateGate(const ClientCertificateGate &) = delete;
    ClientCertificateGate &operator=(const ClientCertificateGate &) = delete;

    // Listens on the loopback port (0 picks one) with certificate and key; highest is the newest
    // TLS version offered (TlsV1_2 or TlsV1_3). False, with the reason in error, on failure.
    bool start(quint16 port, quint16 backendPort, const QSslCertificate &certificate, const QSslKey &key,
        const QList<QSslCertificate> &acceptedIssuers, QSsl::SslProtocol highest, QString *error);
    // Closes the port and every open connection and waits for their threads.
    void stop();
    quint16 port() const { return _port; }

private:
    struct Context;
    void acceptLoop();
    void relay(int clientFd);

    std::unique_ptr<Context> _context;
    int _listenFd = -1;
    quint16 _port = 0;
    quint16 _backendPort = 0;
    std::thread _acceptThread;
    std::mutex _mutex;
    std::list<std::thread> _connections;
    std::list<int> _openFds;
    bool _stopping = false;
};

} // namespace TDC::TestServer
