/*
 * Runs one client socket through a state machine: Head, Body, Handling, Writing, then Head again
 * for the next request, or Closed. Arriving bytes gather in _input, and process() parses them as
 * far as they reach. Once the head is read the router makes a plan, which may hold a fault that
 * delays, cuts or drops the exchange; after the body, dispatch() gets the response and send()
 * queues it. From then on bytesWritten signals drive pump() until the socket is empty. Functions
 * that can answer or close midway change _state, so their callers look at it again before going
 * on.
 */
#include "httpconnection.h"

#include "serverstate.h"

#include <QDateTime>
#include <QTimer>

namespace TDC::TestServer {

namespace {
constexpr qsizetype maxHeadSize = 64 * 1024;
constexpr qint64 maxMemoryBody = 16 * 1024 * 1024;
constexpr qint64 fileBlockSize = 256 * 1024;
// pump() stops queueing file blocks at this many unsent bytes and goes on when the socket reports
// progress.
constexpr qint64 socketHighWater = 1024 * 1024;
constexpr qint64 recordedBodyLimit = 64 * 1024;

// Bodies of these methods go to a file and escape the memory limit; other bodies are held in the
// request itself.
bool spoolsBody(const QByteArray &method)
{
    return method == "PUT" || method == "POST";
}
} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, Router &router, QObject *parent)
    : QObject(parent)
    , _socket(socket)
    , _router(router)
{
    // As a child of the connection, the socket is deleted along with it.
    _socket->setParent(this);
    connect(_socket, &QTcpSocket::readyRead, this, &HttpConnection::slotReadyRead);
    connect(_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::slotBytesWritten);
    connect(_socket, &QTcpSocket::disconnected, this, &HttpConnection::slotDisconnected);
}

HttpConnection::~HttpConnection()
{
    // Removes a spool file that is still in place when the connection goes away mid-request.
    resetRequest();
}

void HttpConnection::close()
{
    // The state is set first because abort() can emit disconnected at once; slotDisconnected()
    // then sees Closed and does not record the request a second time.
    _state = State::Closed;
    _socket->abort();
}

void HttpConnection::slotReadyRead()
{
    // Bytes are taken in every state. Those that come during handling or writing wait in _input
    // until completeResponse() calls process().
    _input += _socket->readAll();
    if (_state == State::Head || _state == State::Body) {
        process();
    }
}

void HttpConnection::slotBytesWritten()
{
    if (_state == State::Writing) {
        pump();
    }
}

void HttpConnection::slotDisconnected()
{
    if (_state == State::Closed) {
        deleteLater();
        return;
    }
    if (_state == State::Body || _state == State::Handling) {
        record(0, true); // an answer in writing was recorded when it was queued
    }
    _state = State::Closed;
    resetRequest();
    deleteLater();
}

void HttpConnection::process()
{
    // finishBody() may leave the state at Handling or Writing, which ends the loop until the
    // answer is out.
    while (_state == State::Head || _state == State::Body) {
        if (_state == State::Head && !readHead()) {
            return;
        }
        if (_state == State::Body) {
            if (!readBody()) {
                return;
            }
            finishBody();
        }
    }
}

// Returns true when the state has moved to Body. False means that more bytes are needed or that an
// answer is already under way.
bool HttpConnection::readHead()
{
    const qsizetype end = _input.indexOf("\r\n\r\n");
    if (end < 0) {
        if (_input.size() > maxHeadSize) {
            sendBadRequest(431, QStringLiteral("The request head is too large"));
        }
        return false;
    }
    const QByteArray head = _input.left(end);
    // The four bytes of the blank line go too, so _input now starts with the body. resetRequest()
    // leaves _input alone.
    _input.remove(0, end + 4);

    resetRequest();
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        sendBadRequest(400, QStringLiteral("Malformed request line"));
        return false;
    }
    _request.method = requestLine[0];
    _request.version = requestLine[2];
    _request.setTarget(requestLine[1]);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Splitting at the line feed leaves the carriage return at the end of each line.
        const QByteArray line = lines[i].chopped(lines[i].endsWith('\r') ? 1 : 0);
        const qsizetype colon = line.indexOf(':');
        // A colon at position 0 means an empty name and -1 means no colon; a leading blank would
        // be a folded continuation line, which is refused.
        if (colon <= 0 || line.startsWith(' ') || line.startsWith('\t')) {
            sendBadRequest(400, QStringLiteral("Malformed header line"));
            return false;
        }
        _request.headers.add(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }

    // Chunked coding takes precedence, and Content-Length is then ignored. With neither header the
    // remaining count is 0 and the body is complete at once.
    _chunked = _request.headers.value("Transfer-Encoding").toLower().contains("chunked");
    _chunkState = ChunkState::Size;
    _contentRemaining = 0;
    if (!_chunked && _request.headers.contains("Content-Length")) {
        bool ok = false;
        _contentRemaining = _request.headers.value("Content-Length").toLongLong(&ok);
        if (!ok || _contentRemaining < 0) {
            sendBadRequest(400, QStringLiteral("Invalid Content-Length"));
            return false;
        }
    }

    _plan = _router.plan(_request);
    const bool answeredWithoutBody = _plan.early || (_plan.fault && _plan.fault->status != 0);
    const bool expectsContinue = _request.headers.value("Expect").toLower() == "100-continue";
    const bool hasBody = _chunked || _contentRemaining > 0;
    if (answeredWithoutBody && expectsContinue && hasBody) {
        // The client waits for our word before sending the body: answer now and close.
        _closeAfterResponse = true;
        // Body bytes that came in spite of the Expect header could not be told from a next
        // request, so they are thrown away.
        _input.clear();
        _state = State::Handling;
        dispatch();
        return false;
    }
    // A client that does not wait is already sending, so its body is read and dropped to find
    // where the next request begins.
    _discardBody = answeredWithoutBody;
    // This refuses a declared length up front. A chunked body has no length yet and is measured in
    // takeBodyBytes().
    if (!_discardBody && !spoolsBody(_request.method) && _contentRemaining > maxMemoryBody) {
        sendBadRequest(413, QStringLiteral("The request body is too large"));
        return false;
    }
    if (!_discardBody && spoolsBody(_request.method)) {
        // A PUT or POST without a body gets a spool file as well, so handlers find a bodyFile, if
        // an empty one.
        _spool = std::make_unique<QFile>(_router.state().spoolFile());
        if (!_spool->open(QIODevice::WriteOnly)) {
            sendBadRequest(507, QStringLiteral("The request body cannot be stored"));
            return false;
        }
        startSpoolChecksum();
    }
    if (expectsContinue && hasBody) {
        _socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    _state = State::Body;
    return true;
}

bool HttpConnection::readBody()
{
    if (_chunked) {
        return readChunkedBody();
    }
    // Anything beyond the body stays for the next request: with 10 bytes remaining and 14 in
    // _input, 10 are taken and 4 stay.
    const qsizetype count = qsizetype(qMin<qint64>(_contentRemaining, _input.size()));
    takeBodyBytes(count);
    _contentRemaining -= count;
    // takeBodyBytes() may have answered with an error or closed the connection, in which case the
    // body must not count as complete.
    return _state == State::Body && _contentRemaining == 0;
}

bool HttpConnection::readChunkedBody()
{
    while (_state == State::Body) {
        switch (_chunkState) {
        case ChunkState::Size: {
            const qsizetype end = _input.indexOf("\r\n");
            if (end < 0) {
                return false;
            }
            bool ok = false;
            // The size is hexadecimal and may carry an extension after a semicolon: "1a;x=y" gives
            // 26 bytes.
            _chunkRemaining = _input.left(end).split(';').first().trimmed().toLongLong(&ok, 16);
            _input.remove(0, end + 2);
            if (!ok || _chunkRemaining < 0) {
                sendBadRequest(400, QStringLiteral("Malformed chunk size"));
                return false;
            }
            _chunkState = _chunkRemaining == 0 ? ChunkState::Trailer : ChunkState::Data;
            break;
        }
        case ChunkState::Data: {
            const qsizetype count = qsizetype(qMin<qint64>(_chunkRemaining, _input.size()));
            // Returning here keeps the chunk state, so the next readyRead goes on within the same
            // chunk.
            if (count == 0) {
                return false;
            }
            takeBodyBytes(count);
            _chunkRemaining -= count;
            if (_chunkRemaining == 0) {
                _chunkState = ChunkState::DataEnd;
            }
            break;
        }
        case ChunkState::DataEnd:
            // The line end after the data may arrive split, so a single byte is not judged yet.
            if (_input.size() < 2) {
                return false;
            }
            if (!_input.startsWith("\r\n")) {
                sendBadRequest(400, QStringLiteral("Malformed chunk"));
                return false;
            }
            _input.remove(0, 2);
            _chunkState = ChunkState::Size;
            break;
        case ChunkState::Trailer: {
            const qsizetype end = _input.indexOf("\r\n");
            if (end < 0) {
                return false;
            }
            _input.remove(0, end + 2);
            // An empty line ends the trailer and with it the body; trailer fields before it are
            // skipped.
            if (end == 0) {
                return true;
            }
            break;
        }
        }
    }
    return false;
}

// Consumes bytes from the front of _input. It can end the request by an error answer or a planned
// drop, so the caller has to check _state afterwards.
void HttpConnection::takeBodyBytes(qsizetype count)
{
    if (count <= 0) {
        return;
    }
    qint64 allowed = count;
    const qint64 dropAt = _plan.fault ? _plan.fault->dropAfterRequestBytes : -1;
    if (dropAt >= 0) {
        // With a drop at 100 bytes, 80 received and 50 at hand, just 20 are taken. A limit of 0
        // drops the connection at the first body byte, and a negative one means no drop.
        allowed = qMin<qint64>(count, dropAt - _bodyReceived);
    }
    // The copy for the log is made for discarded bodies too, and ends at recordedBodyLimit while
    // _bodyReceived goes on counting.
    if (_recordedBody.size() < recordedBodyLimit) {
        _recordedBody.append(_input.constData(), qMin(allowed, recordedBodyLimit - _recordedBody.size()));
    }
    if (!_discardBody) {
        if (_spool) {
            if (_spool->write(_input.constData(), allowed) != allowed) {
                sendBadRequest(507, QStringLiteral("The request body cannot be stored"));
                return;
            }
            if (_spoolChecksum) {
                _spoolChecksum->add(_input.constData(), allowed);
            }
        } else if (_request.body.size() + allowed > maxMemoryBody) {
            // Chunked bodies meet the memory limit here, as their total is not known beforehand.
            sendBadRequest(413, QStringLiteral("The request body is too large"));
            return;
        } else {
            _request.body.append(_input.constData(), allowed);
        }
    }
    _input.remove(0, allowed);
    _bodyReceived += allowed;
    if (dropAt >= 0 && _bodyReceived >= dropAt) {
        // Recording has to come before close(), since slotDisconnected() records nothing once the
        // state is Closed. deleteLater() leaves the object alive for the callers still on the
        // stack.
        record(0, true);
        close();
        deleteLater();
    }
}

void HttpConnection::startSpoolChecksum()
{
    // The checksum is computed as the body comes, so a large upload is not read again to
    // check the header.
    const QByteArray header = _request.headers.value("TD-Checksum");
    const qsizetype colon = header.indexOf(':');
    // For "SHA1:ab12" the type is SHA1. Without a type, or with one that StreamingChecksum does
    // not accept, no checksum is computed.
    if (colon > 0) {
        _spoolChecksum = std::make_unique<StreamingChecksum>(header.left(colon));
        if (!_spoolChecksum->isValid()) {
            _spoolChecksum.reset();
        }
    }
}

void HttpConnection::finishBody()
{
    _request.bodySize = _bodyReceived;
    if (_spool) {
        // Closing flushes buffered bytes, so that the handler finds the whole body under this
        // name.
        _spool->close();
        _request.bodyFile = _spool->fileName();
    }
    if (_spoolChecksum) {
        const QByteArray header = _request.headers.value("TD-Checksum");
        // The result has the header's form, type and then hex digits, so the two can be compared
        // directly.
        _request.bodyChecksum = header.left(header.indexOf(':')) + ':' + _spoolChecksum->hex();
        _spoolChecksum.reset();
    }
    _request.addFormParameters();
    _state = State::Handling;
    const int delay = _plan.fault ? _plan.fault->delayMs : 0;
    if (delay > 0) {
        QTimer::singleShot(delay, this, [this] {
            // The client may have gone during the delay, leaving the state Closed with deletion
            // still pending; there is nobody to answer then.
            if (_state == State::Handling) {
                dispatch();
            }
        });
    } else {
        dispatch();
    }
}

void HttpConnection::dispatch()
{
    send(_router.respond(_request, _plan));
}

void HttpConnection::sendBadRequest(int status, const QString &message)
{
    // Without the plan, no fault is applied to the error answer.
    _plan = {};
    _closeAfterResponse = true;
    // After a malformed or refused request the start of the next one is unknown, so the rest of
    // the input is dropped and the connection closes.
    _input.clear();
    HttpResponse response = HttpResponse::empty(status);
    response.body = message.toUtf8();
    response.headers.set("Content-Type", "text/plain; charset=utf-8");
    _state = State::Handling;
    send(response);
}

void HttpConnection::send(HttpResponse response)
{
    const FaultRule *fault = _plan.fault ? &*_plan.fault : nullptr;
    // A body shorter than its Content-Length would leave the client waiting on an open connection,
    // so these faults force a close.
    if (!_request.keepAlive() || (fault && (fault->truncateBodyAt >= 0 || fault->dropAfterResponseBytes >= 0))) {
        _closeAfterResponse = true;
    }
    _responseStatus = response.status;
    const bool bodyless = response.status == 204 || response.status == 304 || response.status < 200;
    // The file is opened before the head is built, while a failure can still turn into a 500
    // answer.
    if (!response.bodyFile.isEmpty() && !response.headOnly && !bodyless) {
        _responseFile = std::make_unique<QFile>(response.bodyFile);
        if (!_responseFile->open(QIODevice::ReadOnly) || !_responseFile->seek(response.fileOffset)) {
            _responseFile.reset();
            response = HttpResponse::empty(500);
            response.body = "The file cannot be read";
            _responseStatus = 500;
        }
    }

    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    head += "Date: " + httpDate(QDateTime::currentSecsSinceEpoch()) + "\r\n";
    head += "Server: cirrane-test-server\r\n";
    if (!bodyless) {
        // The full length is announced even when a fault cuts the body, which lets the client
        // notice the loss.
        head += "Content-Length: " + QByteArray::number(response.contentLength()) + "\r\n";
    }
    head += _closeAfterResponse ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    for (const auto &header : response.headers.entries()) {
        head += header.first + ": " + header.second + "\r\n";
    }
    head += "\r\n";

    // -1 means no limit. Truncation counts from the end of the head: a head of 200 bytes and
    // truncateBodyAt 10 give a budget of 210.
    _writeBudget = -1;
    if (fault && fault->truncateBodyAt >= 0) {
        _writeBudget = head.size() + fault->truncateBodyAt;
    }
    if (fault && fault->dropAfterResponseBytes >= 0) {
        // This limit counts from the first byte of the head, replaces a truncation limit and ends
        // in an abort instead of an orderly close.
        _writeBudget = fault->dropAfterResponseBytes;
        _abortAfterResponse = true;
    }
    _state = State::Writing;
    const bool trickles = fault && fault->trickleMs > 0;
    if (!response.headOnly && !bodyless) {
        if (_responseFile && trickles) {
            // A trickled file is read into memory whole, so timer pieces come from one buffer for
            // files and plain bodies alike.
            _trickle = _responseFile->read(response.fileLength);
            _responseFile.reset();
        } else if (_responseFile) {
            _fileRemaining = response.fileLength;
        } else if (trickles) {
            _trickle = response.body;
        } else {
            head += response.body;
        }
    }
    // Recorded before the client can have the answer, so that a test sees it in the log at once.
    record(_responseStatus, _writeBudget >= 0 && _writeBudget < head.size() + _fileRemaining + _trickle.size());
    writeOut(head);
    if (trickles && !_trickle.isEmpty()) {
        // A piece of at least one byte makes sure that the buffer empties and the timer ends.
        startTrickle(fault->trickleMs, qMax<qint64>(1, fault->trickleBytes));
        return;
    }
    pump();
}

void HttpConnection::startTrickle(int intervalMs, qint64 piece)
{
    auto timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this, timer, piece] {
        // The connection may be closed between two ticks; the timer then removes itself without
        // writing.
        if (_state != State::Writing) {
            timer->deleteLater();
            return;
        }
        // The first piece goes out after one interval. Ten bytes in pieces of four leave as 4, 4
        // and 2.
        writeOut(_trickle.left(piece));
        _trickle.remove(0, qMin<qint64>(piece, _trickle.size()));
        if (_trickle.isEmpty()) {
            timer->deleteLater();
            // If the budget was used up, the last pieces wrote nothing and no bytesWritten signal
            // will follow, so completion is checked here.
            pump();
        }
    });
    timer->start(intervalMs);
}

void HttpConnection::writeOut(const QByteArray &data)
{
    if (_writeBudget < 0) {
        _socket->write(data);
        return;
    }
    // Bytes beyond the budget are dropped silently; callers carry on as if they had been sent.
    const qint64 count = qMin<qint64>(data.size(), _writeBudget);
    _socket->write(data.constData(), count);
    _writeBudget -= count;
}

void HttpConnection::pump()
{
    // Reading stops at the high-water mark, so a large file is never queued whole, and also once
    // the budget is spent.
    while (_responseFile && _fileRemaining > 0 && _writeBudget != 0 && _socket->bytesToWrite() < socketHighWater) {
        const QByteArray block = _responseFile->read(qMin(_fileRemaining, fileBlockSize));
        if (block.isEmpty()) {
            // The file got shorter while we sent it: the client sees a short body.
            _fileRemaining = 0;
            _closeAfterResponse = true;
            break;
        }
        _fileRemaining -= block.size();
        writeOut(block);
    }
    const bool allQueued = (!_responseFile || _fileRemaining == 0 || _writeBudget == 0) && _trickle.isEmpty();
    // Being queued is not enough: the answer counts as complete when the socket has handed on its
    // last byte. Until then slotBytesWritten() calls back here.
    if (allQueued && _socket->bytesToWrite() == 0) {
        completeResponse();
    }
}

void HttpConnection::completeResponse()
{
    if (_abortAfterResponse) {
        close();
        deleteLater();
        return;
    }
    if (_closeAfterResponse) {
        // With the state already Closed, slotDisconnected() just schedules the deletion.
        _state = State::Closed;
        // The socket closes once all it holds is written, the encrypted bytes of a TLS
        // connection included; deleting it before would cut the end of the answer off.
        _socket->disconnectFromHost();
        if (_socket->state() == QAbstractSocket::UnconnectedState) {
            deleteLater();
        }
        return;
    }
    resetRequest();
    _state = State::Head;
    // A following request may already lie in _input, and no new readyRead would announce it.
    process();
}

void HttpConnection::record(int status, bool dropped)
{
    RecordedRequest entry;
    entry.method = _request.method;
    // A target without a valid path is logged as it came. The status is 0 for requests that ended
    // before an answer.
    entry.path = _request.pathValid ? _request.path() : QString::fromUtf8(_request.target);
    entry.target = _request.target;
    entry.headers = _request.headers;
    entry.bodySize = _bodyReceived;
    entry.body = _recordedBody;
    entry.status = status;
    entry.user = _request.user;
    entry.dropped = dropped;
    _router.state().record(entry);
}

// Clears what belongs to one request. _input stays, as it may hold the next request, and so does
// _closeAfterResponse, which once set holds until the connection ends.
void HttpConnection::resetRequest()
{
    if (_spool) {
        _spool->close();
        QFile::remove(_spool->fileName()); // fails harmlessly when the handler moved it into place
        _spool.reset();
    }
    _spoolChecksum.reset();
    _responseFile.reset();
    _request = HttpRequest();
    _plan = {};
    _discardBody = false;
    _bodyReceived = 0;
    _recordedBody.clear();
    _trickle.clear();
    _fileRemaining = 0;
    _writeBudget = -1;
    _responseStatus = 0;
    _abortAfterResponse = false;
}

} // namespace TDC::TestServer
