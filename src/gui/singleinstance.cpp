#include "singleinstance.h"

#include "platform/localserverpath.h"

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

    QByteArray frame(const QByteArray &message)
    {
        QByteArray data(4, Qt::Uninitialized);
        qToBigEndian<quint32>(quint32(message.size()), data.data());
        return data + message;
    }
} // namespace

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
    _server = server;
}

void SingleInstance::slotNewConnection()
{
    while (auto socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < 4) {
                return;
            }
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
            socket->skip(4);
            const auto message = socket->read(size);
            socket->write(&Acknowledgement, 1);
            socket->flush();
            socket->disconnectFromServer();
            emit messageReceived(message);
        });
    }
}

bool SingleInstance::sendMessage(const QByteArray &message, int timeoutMs)
{
    if (isPrimaryInstance() || _folder.isEmpty() || quint32(message.size()) > MaximumMessageSize) {
        return false;
    }
    QLocalSocket socket;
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

} // namespace TDC
