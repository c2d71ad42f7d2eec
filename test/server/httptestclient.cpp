/*
 * Sends hand-built requests over one blocking socket and parses the answers from a buffer that
 * outlives each call. Bytes received beyond one answer stay in that buffer, so after pipelined
 * requests readReply can be called once per answer, in order.
 */
#include "httptestclient.h"

namespace TDC::TestServer {

namespace {
constexpr int timeoutMs = 30000;
}

HttpTestClient::HttpTestClient(quint16 port, const QByteArray &user, const QByteArray &password)
    : _port(port)
    , _user(user)
    , _password(password)
{
}

QByteArray HttpTestClient::authorization() const
{
    return "Basic " + QByteArray(_user + ':' + _password).toBase64();
}

bool HttpTestClient::isConnected() const
{
    return _socket.state() == QAbstractSocket::ConnectedState;
}

bool HttpTestClient::ensureConnected()
{
    if (isConnected()) {
        return true;
    }
    // Leftover bytes of the old connection would otherwise be read as the start of the next
    // answer.
    _buffer.clear();
    _socket.abort();
    _socket.connectToHost(QHostAddress::LocalHost, _port);
    return _socket.waitForConnected(timeoutMs);
}

HttpTestClient::Reply HttpTestClient::request(const QByteArray &method, const QByteArray &target,
    const QByteArray &body, const QList<HttpHeaders::Entry> &headers)
{
    QByteArray head = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(_port) + "\r\n";
    if (!_user.isEmpty()) {
        head += "Authorization: " + authorization() + "\r\n";
    }
    bool hasLength = false;
    for (const auto &header : headers) {
        head += header.first + ": " + header.second + "\r\n";
        hasLength = hasLength || header.first.compare("Content-Length", Qt::CaseInsensitive) == 0
            || header.first.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0;
    }
    // A length is added only if the caller gave no framing header. With Transfer-Encoding the
    // caller must pass a body that is already chunked, as it is sent unchanged.
    if (!hasLength) {
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    sendRaw(head + "\r\n" + body);
    return readReply(method == "HEAD");
}

// A failed connection is not reported here; it shows as status 0 from the following readReply.
void HttpTestClient::sendRaw(const QByteArray &bytes)
{
    if (!ensureConnected()) {
        return;
    }
    _socket.write(bytes);
    while (_socket.bytesToWrite() > 0 && _socket.waitForBytesWritten(timeoutMs)) { }
}

bool HttpTestClient::fill(qsizetype wanted)
{
    while (_buffer.size() < wanted) {
        // Data already held by the socket is taken first, because waitForReadyRead waits for new
        // data and could time out despite it.
        if (_socket.bytesAvailable() == 0 && !_socket.waitForReadyRead(timeoutMs)) {
            _buffer += _socket.readAll();
            return _buffer.size() >= wanted;
        }
        _buffer += _socket.readAll();
    }
    return true;
}

HttpTestClient::Reply HttpTestClient::readReply(bool headOnly)
{
    Reply reply;
    qsizetype end = -1;
    while ((end = _buffer.indexOf("\r\n\r\n")) < 0) {
        // Asks for at least one more byte, then searches again, since the blank line may arrive
        // split over several reads.
        if (!fill(_buffer.size() + 1)) {
            return reply;
        }
    }
    const QList<QByteArray> lines = _buffer.left(end).split('\n');
    _buffer.remove(0, end + 4);
    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        reply.headers.add(lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed());
    }
    const int status = statusLine.value(1).toInt();
    // These answers carry no body even if Content-Length names one. A 100 counts as an answer of
    // its own, so the final one needs another readReply.
    const qint64 length = (headOnly || status == 204 || status == 304 || status < 200)
        ? 0
        : reply.headers.value("Content-Length").toLongLong();
    if (!fill(length)) {
        reply.body = _buffer; // a cut-off body: what arrived
        _buffer.clear();
        return reply;
    }
    reply.body = _buffer.left(length);
    _buffer.remove(0, length);
    // Set last, so a cut-off answer keeps status 0 although its headers and partial body are
    // filled in.
    reply.status = status;
    return reply;
}

} // namespace TDC::TestServer
