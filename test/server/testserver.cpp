#include "testserver.h"

#include "connectionworker.h"
#include "pushserver.h"
#include "router.h"
#include "threadhandover.h"

#include <QThread>

#include <latch>
#include <memory>
#include <mutex>
#include <utility>

namespace TDC::TestServer {

Server::Server(const QString &dataRoot, QObject *parent)
    : QObject(parent)
    , _state(std::make_unique<ServerState>(dataRoot))
    , _router(std::make_unique<Router>(*_state))
{
    qRegisterMetaType<TDC::TestServer::RecordedRequest>();
    connect(_state.get(), &ServerState::requestRecorded, this, [this](const RecordedRequest &request) {
        // The sender holds the lock until its emit is done: taking it orders that emit's copy of
        // the request before this thread's reads and destruction of it.
        { const std::lock_guard emitted(_state->recordedSignalMutex()); }
        emit requestRecorded(request);
    });
}

namespace {
// Runs fn on the thread of target and waits for it. The call is queued without Qt's blocking
// hand-over, whose locks ThreadSanitizer does not see: the caller's locals that fn uses are
// handed over with the queued call, and fn's writes come back through a latch, whose atomic
// count the sanitizer sees (a condition variable's wait would not be: it runs inside the
// standard library, which is not built with the sanitizer). The latch is shared, so the
// target's thread never touches the caller's stack once fn is done.
template <typename Fn>
void runOnThreadOf(QObject *target, const Fn &fn)
{
    const auto finished = std::make_shared<std::latch>(1);
    QMetaObject::invokeMethod(
        target,
        handedOver([&fn, finished] {
            fn();
            finished->count_down();
        }),
        Qt::QueuedConnection);
    finished->wait();
}
} // namespace

Server::~Server()
{
    stop();
}

bool Server::start(const QHostAddress &address, quint16 port, bool tls)
{
    if (isRunning()) {
        return true;
    }
    if (!address.isLoopback()) {
        _error = QStringLiteral("refusing to listen on %1: only loopback addresses are served").arg(address.toString());
        return false;
    }
    if (tls) {
        _tls = TlsIdentity::generate(&_error);
        if (!_tls.isValid()) {
            return false;
        }
    } else {
        _tls = TlsIdentity();
    }
    // With client certificates required, the gate speaks TLS and the listener plain HTTP.
    const bool gated = tls && !_clientCaCertificates.isEmpty();
    if (gated && address != QHostAddress(QHostAddress::LocalHost)) {
        _error = QStringLiteral("client certificates are required on 127.0.0.1 only");
        return false;
    }
    static const TlsIdentity plain;
    for (int i = 0; i < _threadCount; ++i) {
        auto *thread = new QThread;
        thread->setObjectName(QStringLiteral("testserver-%1").arg(i));
        auto *worker = new ConnectionWorker(*_router, gated ? plain : _tls);
        worker->moveToThread(thread);
        connect(thread, &QThread::finished, worker, &QObject::deleteLater);
        thread->start();
        _threads.append(thread);
        _workers.append(worker);
    }
    bool listening = false;
    runOnThreadOf(_workers.first(), [&] {
        _listener = new Listener(_workers);
        listening = _listener->listen(address, gated ? 0 : port);
        if (!listening) {
            _error = _listener->errorString();
            delete _listener;
            _listener = nullptr;
        } else {
            _port = _listener->serverPort();
        }
    });
    if (!listening
        || (gated && !_gate.start(port, _port, _tls.certificate, _tls.key, _clientCaCertificates, _highestGatedTls, &_error))) {
        stop();
        return false;
    }
    if (gated) {
        _port = _gate.port();
    }
    _address = address;
    _state->setBaseUrl(url());
    if (!startPush()) {
        stop();
        return false;
    }
    return true;
}

bool Server::startPush()
{
    _pushThread = new QThread;
    _pushThread->setObjectName(QStringLiteral("testserver-push"));
    _push = new PushServer(*_state, _tls);
    _push->moveToThread(_pushThread);
    _pushThread->start();
    bool listening = false;
    runOnThreadOf(_push, [&] { listening = _push->listen(_address, &_error); });
    if (!listening) {
        return false;
    }
    QUrl url = this->url();
    url.setScheme(_tls.isValid() ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setPort(_push->port());
    url.setPath(QStringLiteral("/push/ws"));
    _state->setPushUrl(url);
    return true;
}

void Server::stopPush()
{
    if (!_pushThread) {
        return;
    }
    runOnThreadOf(_push, [this] { delete _push; });
    _push = nullptr;
    _pushThread->quit();
    _pushThread->wait();
    delete _pushThread;
    _pushThread = nullptr;
}

void Server::sendPushFrame(const QString &frame)
{
    runOnThreadOf(_push, [this, &frame] { _push->send(frame); });
}

void Server::dropPushConnections()
{
    runOnThreadOf(_push, [this] { _push->dropAll(); });
}

void Server::silencePushConnections()
{
    runOnThreadOf(_push, [this] { _push->silenceAll(); });
}

void Server::stop()
{
    stopPush();
    _gate.stop();
    // The listener was made on the first worker's thread and is deleted there; only this thread
    // reads and clears the pointer to it.
    Listener *listener = std::exchange(_listener, nullptr);
    for (ConnectionWorker *worker : std::as_const(_workers)) {
        runOnThreadOf(worker, [worker, listener = worker == _workers.constFirst() ? listener : nullptr] {
            delete listener;
            worker->closeAll();
        });
    }
    for (QThread *thread : std::as_const(_threads)) {
        thread->quit();
        thread->wait();
        delete thread;
    }
    _threads.clear();
    _workers.clear();
    _listener = nullptr;
}

QUrl Server::url() const
{
    QUrl result;
    result.setScheme(_tls.isValid() ? QStringLiteral("https") : QStringLiteral("http"));
    result.setHost(_address.toString());
    result.setPort(_port);
    return result;
}

QUrl Server::davUrl(const QString &user) const
{
    QUrl result = url();
    result.setPath(QStringLiteral("/remote.php/dav/files/") + user + QLatin1Char('/'));
    return result;
}

} // namespace TDC::TestServer
