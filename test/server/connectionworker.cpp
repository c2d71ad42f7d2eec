/*
 * Turns accepted socket descriptors into HTTP connections on worker threads. Listener picks the
 * worker and posts the descriptor to it; addConnection then builds the socket there, since a Qt
 * socket belongs to the thread that creates it.
 */
#include "connectionworker.h"

#include "httpconnection.h"
#include "threadhandover.h"

#include <QSslSocket>

namespace TDC::TestServer {

ConnectionWorker::ConnectionWorker(Router &router, const TlsIdentity &tls)
    : _router(router)
    , _tls(tls)
{
}

void ConnectionWorker::addConnection(qintptr descriptor)
{
    QTcpSocket *socket = nullptr;
    if (_tls.isValid()) {
        auto *sslSocket = new QSslSocket;
        sslSocket->setLocalCertificate(_tls.certificate);
        sslSocket->setPrivateKey(_tls.key);
        sslSocket->setPeerVerifyMode(QSslSocket::VerifyNone);
        socket = sslSocket;
    } else {
        socket = new QTcpSocket;
    }
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); // answers go out whole, no waiting for ACKs
    // Created as a child of the worker, which is how closeAll finds it, and before encryption
    // starts.
    new HttpConnection(socket, _router, this);
    if (auto *sslSocket = qobject_cast<QSslSocket *>(socket)) {
        sslSocket->startServerEncryption();
    }
}

void ConnectionWorker::closeAll()
{
    // findChildren returns a list of its own, so deleting the children does not disturb the loop.
    const auto connections = findChildren<HttpConnection *>(Qt::FindDirectChildrenOnly);
    for (HttpConnection *connection : connections) {
        connection->close();
        delete connection;
    }
}

Listener::Listener(const QList<ConnectionWorker *> &workers)
    : _workers(workers)
{
}

void Listener::incomingConnection(qintptr descriptor)
{
    ConnectionWorker *worker = _workers.at(_next);
    // Round robin: with three workers the indexes run 0, 1, 2, 0. The list must not be empty.
    _next = (_next + 1) % _workers.size();
    QMetaObject::invokeMethod(
        worker, handedOver([worker, descriptor] { worker->addConnection(descriptor); }), Qt::QueuedConnection);
}

} // namespace TDC::TestServer
