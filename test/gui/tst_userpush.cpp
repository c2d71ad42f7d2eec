// A tray account whose server pushes over its web socket: polling stops once the socket is
// ready, a pushed notification is fetched at once, pushes of other accounts are ignored, and a
// lost connection brings polling back.
#include "accountmanager.h"
#include "accountserverfixture.h"
#include "configfile.h"
#include "fakenetwork.h"
#include "guitestsupport.h"
#include "logcapture.h"
#include "pushnotifications.h"
#include "systray.h"
#include "testserver.h"
#include "testserveraccount.h"
#include "tray/usermodel.h"

#include <QApplication>
#include <QTest>

using namespace TDC;
using namespace std::chrono_literals;

namespace {
const auto notificationsPath = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications");

// The test server's credentials, with the password that the push socket logs in with.
class PushCredentials : public Test::TestCredentials
{
public:
    PushCredentials()
        : TestCredentials([] { return new Test::MarkingAccessManager; }, QStringLiteral("alice"))
    {
    }
    QString password() const override { return QStringLiteral("secret"); }
};
} // namespace

class TestUserPush : public QObject
{
    Q_OBJECT

    Test::AccountServerFixture _fixture;
    AccountStatePtr _state;

    int notificationFetches()
    {
        const auto requests = Test::requestsOf(_fixture.server, "GET");
        return int(std::count_if(requests.cbegin(), requests.cend(),
            [](const TestServer::RecordedRequest &request) { return request.path == notificationsPath; }));
    }

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        QString error;
        QVERIFY2(_fixture.start(&error), qPrintable(error));
        _fixture.server.state().setNotificationsEnabled(true);
        _fixture.server.state().setPushEnabled(true);
        _fixture.account->setCredentials(new PushCredentials);
        _state = AccountStatePtr(AccountManager::instance()->addAccount(_fixture.account));
        _state->setState(AccountState::Connected);
        // the connection check that the state starts is over before a test begins
        QTRY_COMPARE(_state->connectionStatus(), ConnectionValidator::Connected);
    }

    void cleanupTestCase() { Systray::instance()->releaseWindow(); }

    void testPushMode()
    {
        User user(_state, true);
        user.setNotificationRefreshInterval(1min);
        QVERIFY(user.isNotificationRefreshTimerActive());
        QVERIFY(!user.checkPushNotificationsAreReady());

        // the server offers pushes: the socket logs in and the timer stops
        Test::LogCapture log;
        _fixture.account->setCapabilities(_fixture.server.state().capabilities().toVariantMap());
        QTRY_VERIFY(!user.isNotificationRefreshTimerActive());
        QVERIFY(log.hasMessage(QStringLiteral("Push notifications are ready.")));
        QVERIFY(user.checkPushNotificationsAreReady());

        // while pushes work, neither the interval nor a refresh polls
        user.setNotificationRefreshInterval(1min);
        QVERIFY(!user.isNotificationRefreshTimerActive());
        QTRY_VERIFY(!user.isNotificationFetchRunning());
        _fixture.server.state().clearRequests();
        user.slotRefresh();
        QVERIFY(!user.isNotificationFetchRunning());

        // a pushed notification is fetched at once
        QCOMPARE(notificationFetches(), 0);
        _fixture.server.sendPushFrame(QStringLiteral("notify_notification"));
        // (the account state's own connection check may refresh once more meanwhile)
        QTRY_VERIFY(notificationFetches() >= 1);
        QTRY_VERIFY(!user.isNotificationFetchRunning());

        // another account's push is not this one's business
        const AccountPtr other = Account::create();
        user.slotReceivedPushNotification(other.data());
        QVERIFY(!user.isNotificationFetchRunning());

        // the socket is lost: polling is back at the configured interval
        _fixture.server.dropPushConnections();
        QTRY_VERIFY(user.isNotificationRefreshTimerActive());
        QVERIFY(log.hasMessage(QStringLiteral("Disable push notifications object")));
    }
};

QTEST_MAIN(TestUserPush)
#include "tst_userpush.moc"
