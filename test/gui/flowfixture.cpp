/*
 * Diverts http and https addresses opened through QDesktopServices into a list, and starts a
 * loopback test server with the user alice and an account on it, whose waiting browser logins a
 * test can approve.
 */
#include "flowfixture.h"

#include "testserveraccount.h"

#include <QDesktopServices>
#include <QTest>

namespace TDC::Test {

BrowserCatcher::BrowserCatcher()
{
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
}

BrowserCatcher::~BrowserCatcher()
{
    // Qt keeps only a pointer to the handler object, so both schemes are released before it goes.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

LoginServer::LoginServer(bool tls)
{
    server.state().addUser(QStringLiteral("alice"), "secret");
    if (!server.start(QHostAddress::LocalHost, 0, tls)) {
        qFatal("The test server does not start: %s", qPrintable(server.errorString()));
    }
    account = accountOnTestServer(server);
    if (tls) {
        account->addApprovedCerts({ server.certificate() });
    }
}

bool LoginServer::approvePendingLogins(const QByteArray &appPassword)
{
    // False when nothing was waiting; a refused token ends the loop, leaving earlier approvals in
    // force.
    const QStringList tokens = server.state().pendingLoginFlows();
    for (const QString &token : tokens) {
        if (!server.state().approveLoginFlow(token, QStringLiteral("alice"), appPassword)) {
            return false;
        }
    }
    return !tokens.isEmpty();
}

} // namespace TDC::Test
