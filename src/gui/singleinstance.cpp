/*
 * Decides by a lock file which process is the first of its name, and carries messages from later
 * processes to it over a local socket. On the wire a message is a four-byte length and its bytes;
 * the first process replies with one acknowledgement byte and, if answer() is called, a second
 * frame of the same shape. deliver() does the sending for both sendMessage() and request(), while
 * readMessage() and answer() form the receiving half, joined by an id kept in _waiting. The
 * sending side blocks in the socket's wait functions; the receiving side runs on signals and needs
 * an event loop.
 */
#include "singleinstance.h"

#include "platform/localserverpath.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QtEndian>


namespace TDC {

Q_LOGGING_CATEGORY(lcSingleInstance, "cirrane.gui.singleinstance", QtInfoMsg)

namespace {
    constexpr char Acknowledgement = 'A';

    QString userRuntimeFolder(const QString &name)
    {
        const QString folder = Platform::userRuntimeFolder(name);
        if (folder.isEmpty()) {
            qCWarning(lcSingleInstance) << "No private runtime folder for the instance lock";
        }
        return folder;
    }

    // Puts the length first, in big-endian order: "hello" becomes 00 00 00 05 and then its five
    // bytes, nine in all.
    QByteArray frame(const QByteArray &message)
    {
        QByteArray data(4, Qt::Uninitialized);
        qToBigEndian<quint32>(quint32(message.size()), data.data());
        return data + message;
    }
} // namespace

// Without a runtime folder there is neither lock nor server, so isPrimaryInstance() is false and
// deliver() refuses as well.
SingleInstance::SingleInstance(const QString &name, QObject *parent)
    : QObject(parent)
    , _name(name)
    , _folder(userRuntimeFolder(name))
{
    if (_folder.isEmpty()) {
        return;
    }
    _lock = std::make_unique<QLockFile>(_folder + u'/' + _name + QStringLiteral(".lock"));
    _lock->setStaleLockTime(0); // a lock is stale only when its process is gone
    if (_lock->tryLock(0)) {
        listen();
    }
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketPath() const
{
    return _folder.isEmpty() ? QString() : _folder + u'/' + _name + QStringLiteral(".socket");
}

void SingleInstance::listen()
{
    // A socket file left by a dead instance would make listen fail: the lock says it is ours.
    QLocalServer::removeServer(socketPath());
    auto server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath())) {
        qCWarning(lcSingleInstance) << "Cannot listen for other instances on" << socketPath() << server->errorString();
    }
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::slotNewConnection);
    // Set even when listen() failed, so isPrimaryInstance() reports who holds the lock rather than
    // whether the socket works.
    _server = server;
}

void SingleInstance::slotNewConnection()
{
    while (auto socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
    }
}

void SingleInstance::readMessage(QLocalSocket *socket)
{
    if (socket->bytesAvailable() < 4) {
        return;
    }
    // Peeking leaves the header in the buffer, so a message that arrives in pieces is measured
    // afresh at the next readyRead.
    QByteArray header = socket->peek(4);
    const auto size = qFromBigEndian<quint32>(header.constData());
    if (size > MaximumMessageSize) {
        qCWarning(lcSingleInstance) << "Dropping an oversized message of" << size << "bytes";
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < qint64(size) + 4) {
        return;
    }
    // One message per connection: what follows it is not read.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    socket->skip(4);
    const auto message = socket->read(size);
    // Acknowledged before the signal goes out, so the sender's wait does not depend on how long
    // the receivers take.
    socket->write(&Acknowledgement, 1);
    socket->flush();
    const quint64 id = ++_lastId;
    // Registered before the emit below, as a receiver may call answer() from within its slot.
    _waiting.insert(id, socket);
    connect(socket, &QLocalSocket::disconnected, this, [this, id] { _waiting.remove(id); });
    emit messageReceived(message, id);
}

void SingleInstance::answer(quint64 id, const QByteArray &answer)
{
    // take() removes the entry, so a second answer to the same id finds a null pointer and
    // returns.
    const QPointer<QLocalSocket> socket = _waiting.take(id);
    if (!socket || socket->state() != QLocalSocket::ConnectedState) {
        return;
    }
    socket->write(frame(answer));
    socket->flush();
    socket->disconnectFromServer();
}

bool SingleInstance::deliver(QLocalSocket &socket, const QByteArray &message, int timeoutMs) const
{
    if (isPrimaryInstance() || _folder.isEmpty() || quint32(message.size()) > MaximumMessageSize) {
        return false;
    }
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs)) {
        qCWarning(lcSingleInstance) << "Cannot reach the running instance:" << socket.errorString();
        return false;
    }
    socket.write(frame(message));
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeoutMs)) {
            qCWarning(lcSingleInstance) << "The running instance did not acknowledge the message";
            return false;
        }
    }
    char answer = 0;
    return socket.getChar(&answer) && answer == Acknowledgement;
}

bool SingleInstance::sendMessage(const QByteArray &message, int timeoutMs)
{
    QLocalSocket socket;
    return deliver(socket, message, timeoutMs);
}

std::optional<QByteArray> SingleInstance::request(const QByteArray &message, int answerTimeoutMs, int timeoutMs)
{
    QLocalSocket socket;
    if (!deliver(socket, message, timeoutMs)) {
        return {};
    }
    // One deadline covers header and body: with 1000 ms, a header that took 700 leaves 300 for the
    // body.
    const QDeadlineTimer deadline(answerTimeoutMs);
    const auto waitFor = [&](qint64 size) {
        while (socket.bytesAvailable() < size) {
            if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime()))) {
                return false;
            }
        }
        return true;
    };
    if (!waitFor(4)) {
        qCWarning(lcSingleInstance) << "The running instance did not answer the message";
        return {};
    }
    const auto size = qFromBigEndian<quint32>(socket.read(4).constData());
    // A size of 0 is a valid answer and yields an empty array, which differs from the empty
    // optional of a failure.
    if (size > MaximumMessageSize || !waitFor(size)) {
        qCWarning(lcSingleInstance) << "The running instance's answer did not arrive whole";
        return {};
    }
    return socket.read(size);
}

} // namespace TDC
