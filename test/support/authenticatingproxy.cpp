/*
 * Implements a small HTTP proxy whose server and sockets live in a thread of their own. Bytes from
 * a client are buffered until a whole request is there; it is then either challenged, leaving the
 * connection open for another try, or forwarded, which uses the connection up. The expected
 * credentials and the counters sit in a shared State behind a mutex, so a test can read or change
 * them from its own thread while the proxy runs. start() has to succeed before port() and proxy()
 * are of use.
 */
#include "authenticatingproxy.h"

#include <QHostAddress>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace TDC::Test {

// Held by shared_ptr both in the proxy object and in the connection handlers, so it exists as long
// as either needs it. The mutex guards the other fields.
struct AuthenticatingProxy::State
{
    mutable QMutex mutex;
    QByteArray expectedAuthorization;
    int challenges = 0;
    int forwarded = 0;
};

namespace {
    // For "user" and "pass" this gives "Basic dXNlcjpwYXNz". The whole header value is compared
    // with it, so the scheme's spelling counts too.
    QByteArray basicAuthorization(const QString &user, const QString &password)
    {
        return "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
    }

    struct Request
    {
        QByteArray method;
        QByteArray target;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        // Names match in any case and the first match wins. A missing header gives an empty value,
        // which never equals the expected authorization, since that starts with "Basic ".
        QByteArray header(const QByteArray &name) const
        {
            for (const auto &[key, value] : headers) {
                if (key.compare(name, Qt::CaseInsensitive) == 0) {
                    return value;
                }
            }
            return {};
        }
    };

    // Takes one whole request off the front of buffer; false while it is incomplete.
    bool takeRequest(QByteArray &buffer, Request *request)
    {
        // Each return of false leaves buffer and *request untouched, so the caller can append more
        // bytes and try again from the start.
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return false;
        }
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() != 3) {
            return false;
        }
        Request parsed { requestLine[0], requestLine[1], {}, {} };
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                parsed.headers.append({ lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed() });
            }
        }
        // Without Content-Length the size is 0 and the request ends with its head. With a head of
        // 100 bytes and a length of 5, the buffer must hold 100 + 4 + 5 = 109 bytes; bytes after
        // those stay for the next request.
        const qsizetype bodySize = parsed.header("Content-Length").toLongLong();
        if (buffer.size() < headEnd + 4 + bodySize) {
            return false;
        }
        parsed.body = buffer.mid(headEnd + 4, bodySize);
        buffer.remove(0, headEnd + 4 + bodySize);
        *request = parsed;
        return true;
    }

    // The zero length tells the client where the answer ends, so it can send its next request on
    // the same connection. extraHeaders must end in a line break of its own.
    void answer(QTcpSocket *client, const QByteArray &status, const QByteArray &extraHeaders)
    {
        client->write("HTTP/1.1 " + status + "\r\n" + extraHeaders + "Content-Length: 0\r\n\r\n");
    }

    // Sends the request to its target in origin form, without the proxy's headers, and relays
    // the answer; the client connection closes once the target has closed.
    void forward(QTcpSocket *client, const Request &request)
    {
        const QUrl url(QString::fromLatin1(request.target));
        // The host must be a literal address: QHostAddress does not resolve names, so "localhost"
        // is refused with 403 like a remote host.
        if (url.scheme() != QLatin1String("http") || !QHostAddress(url.host()).isLoopback()) {
            answer(client, "403 Forbidden", "Connection: close\r\n");
            client->disconnectFromHost();
            return;
        }
        QByteArray out = request.method + ' ' + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + " HTTP/1.1\r\n";
        for (const auto &[key, value] : request.headers) {
            if (!key.startsWith("Proxy-") && key.compare("Connection", Qt::CaseInsensitive) != 0) {
                out += key + ": " + value + "\r\n";
            }
        }
        // Asking the target to close makes its disconnect mark the end of the answer, so the
        // answer can be relayed without being parsed.
        out += "Connection: close\r\n\r\n" + request.body;

        // As a child of client, the upstream socket is deleted together with it.
        auto *upstream = new QTcpSocket(client);
        QObject::connect(upstream, &QTcpSocket::connected, upstream, [upstream, out] { upstream->write(out); });
        QObject::connect(upstream, &QTcpSocket::readyRead, client, [upstream, client] { client->write(upstream->readAll()); });
        QObject::connect(upstream, &QTcpSocket::disconnected, client, [upstream, client] {
            // Passes on what is still buffered before closing; disconnectFromHost then waits until
            // the written bytes are sent.
            client->write(upstream->readAll());
            client->disconnectFromHost();
        });
        QObject::connect(upstream, &QTcpSocket::errorOccurred, client, [upstream, client] {
            // QTcpSocket also reports the target's ordinary close as an error. The state check
            // keeps a 502 from being appended to an answer that is being relayed.
            if (upstream->state() != QAbstractSocket::ConnectedState) {
                answer(client, "502 Bad Gateway", "Connection: close\r\n");
                client->disconnectFromHost();
            }
        });
        upstream->connectToHost(QHostAddress(url.host()), static_cast<quint16>(url.port(80)));
    }

    void serve(QTcpSocket *client, const std::shared_ptr<AuthenticatingProxy::State> &state)
    {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        QObject::connect(client, &QTcpSocket::readyRead, client, [client, state, buffer] {
            buffer->append(client->readAll());
            Request request;
            // One read can complete several requests, hence the loop. Once a request is forwarded
            // the property stops it, so nothing else is answered in the middle of the relayed
            // response.
            while (client->property("forwarding").isNull() && takeRequest(*buffer, &request)) {
                QMutexLocker lock(&state->mutex);
                if (request.header("Proxy-Authorization") != state->expectedAuthorization) {
                    ++state->challenges;
                    // Unlocked before writing, so a test calling challenges() does not wait for
                    // socket work.
                    lock.unlock();
                    answer(client, "407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"test proxy\"\r\n");
                    continue;
                }
                ++state->forwarded;
                lock.unlock();
                client->setProperty("forwarding", true);
                forward(client, request);
            }
        });
    }
} // namespace

AuthenticatingProxy::AuthenticatingProxy(const QString &user, const QString &password)
    : _state(std::make_shared<State>())
{
    setCredentials(user, password);
    _thread.setObjectName(QStringLiteral("authenticating-proxy"));
}

AuthenticatingProxy::~AuthenticatingProxy()
{
    if (_server) {
        // The server and its sockets have to be deleted in the thread they live in. The blocking
        // call finishes that while the event loop still runs; only then may the thread quit.
        // Without a start() there is no server, and quit() and wait() return at once.
        QMetaObject::invokeMethod(_server, [this] { delete _server; }, Qt::BlockingQueuedConnection);
    }
    _thread.quit();
    _thread.wait();
}

bool AuthenticatingProxy::start()
{
    _thread.start();
    auto *server = new QTcpServer;
    server->moveToThread(&_thread);
    bool listening = false;
    // Listening must happen in the server's thread. Blocking makes the captured references valid
    // throughout and has _port and listening set before start() goes on; it would deadlock if
    // called from the proxy's own thread.
    QMetaObject::invokeMethod(
        server,
        [&] {
            QObject::connect(server, &QTcpServer::newConnection, server, [server, state = _state] {
                while (QTcpSocket *client = server->nextPendingConnection()) {
                    serve(client, state);
                }
            });
            listening = server->listen(QHostAddress::LocalHost, 0);
            _port = server->serverPort();
        },
        Qt::BlockingQueuedConnection);
    // Kept even when listening failed, so that the destructor deletes it.
    _server = server;
    return listening;
}

QNetworkProxy AuthenticatingProxy::proxy() const
{
    return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), _port);
}

// Takes effect with the next request, also on connections already open, because the value is
// compared for each request.
void AuthenticatingProxy::setCredentials(const QString &user, const QString &password)
{
    QMutexLocker lock(&_state->mutex);
    _state->expectedAuthorization = basicAuthorization(user, password);
}

int AuthenticatingProxy::challenges() const
{
    QMutexLocker lock(&_state->mutex);
    return _state->challenges;
}

int AuthenticatingProxy::forwarded() const
{
    QMutexLocker lock(&_state->mutex);
    return _state->forwarded;
}

} // namespace TDC::Test
