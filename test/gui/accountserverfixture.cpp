#include "accountserverfixture.h"

#include "testserveraccount.h"

#include <QCoreApplication>
#include <QSignalSpy>


namespace TDC::Test {

bool AccountServerFixture::start(QString *error, bool tls)
{
    server.state().addUser(QStringLiteral("alice"), "secret");
    if (!server.start(QHostAddress::LocalHost, 0, tls)) {
        *error = server.errorString();
        return false;
    }
    account = accountOnTestServer(server);
    return true;
}

AccountStatePtr AccountServerFixture::quietState() const
{
    AccountStatePtr state(new AccountState(account));
    state->setState(AccountState::SignedOut);
    // The first connection check is queued by the constructor: run it now, while signed out, so
    // that it does nothing. Run later, it and the periodic checks would check a state a test set
    // meanwhile and send their own requests into the test's.
    QCoreApplication::sendPostedEvents(state.data(), QEvent::MetaCall);
    state->setCheckInterval(24 * 3600 * 1000);
    return state;
}

CheckResult runCheck(const AccountStatePtr &state, bool fullCheck)
{
    auto *validator = new ConnectionValidator(state);
    QSignalSpy spy(validator, &ConnectionValidator::connectionResult);
    if (fullCheck) {
        validator->checkServerAndAuth();
    } else {
        validator->checkAuthentication();
    }
    if (spy.isEmpty() && !spy.wait(20000)) {
        return {};
    }
    return { spy.first().at(0).toInt(), spy.first().at(1).toStringList() };
}

QStringList requestPaths(TestServer::Server &server, const QByteArray &method)
{
    QStringList paths;
    for (const auto &request : requestsOf(server, method)) {
        paths.append(request.path);
    }
    return paths;
}

} // namespace TDC::Test
