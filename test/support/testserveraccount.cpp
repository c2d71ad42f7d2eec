/*
 * Connects tests to the test server: an account to send requests with, rules that change the
 * server's answers, and a look at what arrived. The rules all start from faultOn(), which sets
 * just what a request must match, and the other functions fill in the effect. Only answer() adds
 * its rule to the server; a rule returned by the others has no effect until the test adds it.
 */
#include "testserveraccount.h"

#include "fakenetwork.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QThread>

namespace TDC::Test {

AccountPtr accountOnTestServer(const TestServer::Server &server)
{
    AccountPtr account = Account::create();
    account->setUrl(server.url());
    account->setDavUser(QStringLiteral("alice"));
    // The credentials get a function that makes a new access manager on each call, not a manager
    // that already exists.
    account->setCredentials(new TestCredentials([] { return new MarkingAccessManager; }, QStringLiteral("alice")));
    return account;
}

void answer(TestServer::Server &server, const QByteArray &method, const QString &glob, int status,
            const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers, qint64 truncateAt)
{
    TestServer::FaultRule rule = faultOn(method, glob);
    rule.status = status;
    rule.body = body;
    rule.headers = headers;
    rule.truncateBodyAt = truncateAt;
    server.state().addFault(rule);
}

TestServer::FaultRule heldRule(const QByteArray &method, const QString &glob,
                               const std::shared_ptr<const std::atomic<bool>> &release)
{
    TestServer::FaultRule rule = faultOn(method, glob);
    rule.times = 1;
    // Polls every 5 ms and sleeps in the thread that runs the hook, so release has to be set from
    // another thread. The deadline keeps a test that never sets it from hanging the server for
    // good. The hook just waits; it leaves the answer itself alone.
    rule.hook = [release](const TestServer::HttpRequest &) {
        const QDeadlineTimer deadline(30000);
        while (!*release && !deadline.hasExpired()) {
            QThread::msleep(5);
        }
    };
    return rule;
}

TestServer::FaultRule faultOn(const QByteArray &method, const QString &glob)
{
    TestServer::FaultRule rule;
    rule.method = method;
    rule.pathGlob = glob;
    return rule;
}

TestServer::FaultRule getRule(const QString &glob, int status, int delayMs, int times, const QByteArray &body)
{
    TestServer::FaultRule rule = faultOn("GET", glob);
    rule.status = status;
    rule.delayMs = delayMs;
    rule.times = times;
    rule.body = body;
    return rule;
}

QList<TestServer::RecordedRequest> requestsOf(TestServer::Server &server, const QByteArray &method)
{
    QList<TestServer::RecordedRequest> result;
    for (const auto &request : server.state().requests()) {
        // An exact comparison: unlike in faultOn(), an empty method or "*" does not stand for
        // every method here.
        if (request.method == method) {
            result.append(request);
        }
    }
    return result;
}

void lockWithToken(TestServer::Server &server, const QStringList &segments, const QString &token)
{
    server.state().files(QStringLiteral("alice"))->updateMetadata(segments, [&token](TestServer::EntryMetadata &meta) {
        meta.lock.locked = true;
        meta.lock.ownerType = 2; // a token lock
        meta.lock.owner = QStringLiteral("alice");
        // Counted in seconds from now: a lock taken at 1700000000 with a timeout of 3600 runs
        // until 1700003600.
        meta.lock.time = QDateTime::currentSecsSinceEpoch();
        meta.lock.timeout = 3600;
        meta.lock.token = token;
    });
}

} // namespace TDC::Test
