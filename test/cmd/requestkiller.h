#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>

namespace TDC::TestServer {
class ServerState;
}

namespace TDC::Test {

// Kills a process the moment the server receives the first request that method and
// pathGlob match. Without a status the server still handles that request; with one it
// answers it so instead.
class RequestKiller
{
public:
    RequestKiller(TestServer::ServerState &state, const QByteArray &method, const QString &pathGlob, int status = 0);

    // The process to kill; the server holds the request until it is known.
    void setProcess(qint64 processId) { _processId->store(processId); }
    bool struck() const { return _struck->load(); }

private:
    std::shared_ptr<std::atomic<qint64>> _processId = std::make_shared<std::atomic<qint64>>(0);
    std::shared_ptr<std::atomic<bool>> _struck = std::make_shared<std::atomic<bool>>(false);
};

} // namespace TDC::Test
