#include "testserveraccount.h"

#include "fakenetwork.h"

namespace TDC::Test {

AccountPtr accountOnTestServer(const TestServer::Server &server)
{
    AccountPtr account = Account::create();
    account->setUrl(server.url());
    account->setDavUser(QStringLiteral("alice"));
    account->setCredentials(new TestCredentials([] { return new MarkingAccessManager; }, QStringLiteral("alice")));
    return account;
}

void answer(TestServer::Server &server, const QByteArray &method, const QString &glob, int status,
            const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers, qint64 truncateAt)
{
    TestServer::FaultRule rule;
    rule.method = method;
    rule.pathGlob = glob;
    rule.status = status;
    rule.body = body;
    rule.headers = headers;
    rule.truncateBodyAt = truncateAt;
    server.state().addFault(rule);
}

} // namespace TDC::Test
