#include "requestkiller.h"

#include "faultrule.h"
#include "serverstate.h"

#include <QThread>

#include <signal.h>

namespace TDC::Test {

RequestKiller::RequestKiller(
    TestServer::ServerState &state, const QByteArray &method, const QString &pathGlob, int status)
{
    TestServer::FaultRule rule;
    rule.method = method;
    rule.pathGlob = pathGlob;
    rule.status = status;
    rule.times = 1;
    rule.hook = [processId = _processId, struck = _struck](const TestServer::HttpRequest &) {
        while (processId->load() == 0) {
            QThread::yieldCurrentThread();
        }
        ::kill(pid_t(processId->load()), SIGKILL);
        struck->store(true);
    };
    state.addFault(rule);
}

} // namespace TDC::Test
