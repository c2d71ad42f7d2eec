#pragma once

#include "httpmessage.h"

#include <QTcpSocket>

namespace TDC::TestServer {

// A blocking HTTP/1.1 client on one kept-alive connection, for tests that need
// byte-exact requests (paths no URL class would send, chunked or pipelined bodies)
// and for preparing server state. Runs on the caller's thread; the server must run
// on threads of its own.
class HttpTestClient
{
public:
    struct Reply
    {
        int status = 0; // 0 when no complete answer arrived
        HttpHeaders headers;
        QByteArray body;
    };

    HttpTestClient(quint16 port, const QByteArray &user = {}, const QByteArray &password = {});

    Reply request(const QByteArray &method, const QByteArray &target, const QByteArray &body = {},
        const QList<HttpHeaders::Entry> &headers = {});
    // Sends bytes as they are and reads one answer.
    void sendRaw(const QByteArray &bytes);
    Reply readReply(bool headOnly = false);
    bool isConnected() const;
    QByteArray authorization() const;

private:
    bool ensureConnected();
    bool fill(qsizetype wanted);

    QTcpSocket _socket;
    quint16 _port;
    QByteArray _user;
    QByteArray _password;
    QByteArray _buffer;
};

} // namespace TDC::TestServer
