#pragma once

#include <QNetworkProxy>
#include <QString>
#include <QThread>

#include <memory>

class QTcpServer;

namespace TDC::Test {

// An HTTP proxy on loopback, on a thread of its own: it answers 407 with a Basic challenge until
// a request carries its user name and password, then forwards that request to its target (a
// loopback address only) and relays the answer, closing the connection after it.
class AuthenticatingProxy
{
public:
    AuthenticatingProxy(const QString &user, const QString &password);
    ~AuthenticatingProxy();

    // Listens on 127.0.0.1, on a free port.
    bool start();
    quint16 port() const { return _port; }
    // This proxy as the client's access manager takes it, without credentials.
    QNetworkProxy proxy() const;

    void setCredentials(const QString &user, const QString &password);
    // Requests answered with 407, and requests forwarded, so far.
    int challenges() const;
    int forwarded() const;

    struct State;

private:
    std::shared_ptr<State> _state;
    QThread _thread;
    QTcpServer *_server = nullptr;
    quint16 _port = 0;
};

} // namespace TDC::Test
