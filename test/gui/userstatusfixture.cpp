/*
 * Brings a test account to a quiet state: the server's capabilities reach the account, the
 * connector's first fetch is waited out, its traces are removed, and only then is the account
 * listed and signed out.
 */
#include "userstatusfixture.h"

#include "accountmanager.h"
#include "userstatusconnector.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QSignalSpy>

namespace TDC::Test {

bool listUserStatusAccount(AccountServerFixture &fixture, const StatusCapabilities &capabilities)
{
    QString error;
    if (!fixture.start(&error)) {
        qWarning() << error;
        return false;
    }
    auto &state = fixture.server.state();
    state.mergeCapabilities({{QStringLiteral("user_status"), QJsonObject{{QStringLiteral("enabled"), capabilities.enabled},
                                                                         {QStringLiteral("supports_busy"), capabilities.busy},
                                                                         {QStringLiteral("supports_emoji"), capabilities.emoji}}}});
    fixture.account->setCapabilities(state.capabilities().toVariantMap());
    QSignalSpy fetched(fixture.account->userStatusConnector().data(), &UserStatusConnector::userStatusFetched);
    // With the API disabled no fetch is awaited; otherwise 20 s without an answer make the whole
    // setup fail.
    if (capabilities.enabled && !fetched.wait(20000)) {
        qWarning() << "The account's first user-status fetch was not answered";
        return false;
    }
    // An answered request counts as running until it is deleted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Cleared after the wait, since the first fetch is itself logged.
    state.clearRequests();
    AccountManager::instance()->addAccount(fixture.account)->setState(AccountState::SignedOut);
    return true;
}

} // namespace TDC::Test
