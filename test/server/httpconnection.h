#pragma once

#include "davoperations.h"
#include "router.h"

#include <QFile>
#include <QObject>
#include <QTcpSocket>

#include <memory>

namespace TDC::TestServer {

// One client connection: reads HTTP/1.1 requests one after the other (keep-alive and
// pipelining), spools request bodies to disk, and streams answers, large files
// included, without holding them in memory. Deletes itself when the socket closes.
class HttpConnection : public QObject
{
    Q_OBJECT

public:
    HttpConnection(QTcpSocket *socket, Router &router, QObject *parent = nullptr);
    ~HttpConnection() override;

    void close();

private:
    enum class State { Head, Body, Handling, Writing, Closed };
    enum class ChunkState { Size, Data, DataEnd, Trailer };

    void slotReadyRead();
    void slotBytesWritten();
    void slotDisconnected();

    void process();
    bool readHead();
    bool readBody();
    bool readChunkedBody();
    void takeBodyBytes(qsizetype count);
    void startSpoolChecksum();
    void finishBody();
    void dispatch();
    void sendBadRequest(int status, const QString &message);
    void send(HttpResponse response);
    // Writes the answer body in pieces with a pause between them (a slow server).
    void startTrickle(int intervalMs, qint64 piece);
    void writeOut(const QByteArray &data);
    void pump();
    void completeResponse();
    void record(int status, bool dropped);
    void resetRequest();

    QTcpSocket *_socket;
    Router &_router;
    QByteArray _input;
    State _state = State::Head;

    HttpRequest _request;
    Router::Plan _plan;
    bool _discardBody = false;
    bool _chunked = false;
    ChunkState _chunkState = ChunkState::Size;
    qint64 _contentRemaining = 0;
    qint64 _chunkRemaining = 0;
    qint64 _bodyReceived = 0;
    QByteArray _recordedBody; // the start of the body, for the request log
    std::unique_ptr<QFile> _spool;
    std::unique_ptr<StreamingChecksum> _spoolChecksum; // of the type the request's checksum header names

    std::unique_ptr<QFile> _responseFile;
    qint64 _fileRemaining = 0;
    QByteArray _trickle; // the part of the answer body still to trickle out
    qint64 _writeBudget = -1;
    int _responseStatus = 0;
    bool _closeAfterResponse = false;
    bool _abortAfterResponse = false;
};

} // namespace TDC::TestServer
