#include "accountmanager.h"
#include "accountserverfixture.h"
#include "configfile.h"
#include "guitestsupport.h"
#include "logcapture.h"
#include "logger.h"
#include "secretscan.h"
#include "systray.h"
#include "testserver.h"
#include "testserveraccount.h"
#include "tray/activitylistmodel.h"
#include "tray/usermodel.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;

namespace {
const auto notificationsPath = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications");

Activity notification(qint64 id, const QString &objectType = QStringLiteral("room"))
{
    Activity activity;
    activity._type = Activity::NotificationType;
    activity._id = id;
    activity._objectType = objectType;
    activity._subject = QStringLiteral("Subject %1").arg(id);
    activity._message = QStringLiteral("Message %1").arg(id);
    return activity;
}

QList<qint64> notificationIds(const ActivityListModel &model)
{
    QList<qint64> ids;
    for (const Activity &activity : model.finalList()) {
        if (activity._type == Activity::NotificationType) {
            ids.append(activity._id);
        }
    }
    return ids;
}

QStringList settingsNotices(const ActivityListModel &model)
{
    QStringList subjects;
    for (const Activity &activity : model.finalList()) {
        if (activity._type == Activity::OpenSettingsNotificationType) {
            subjects.append(activity._subject);
        }
    }
    return subjects;
}


QByteArray ocsXml(int statusCode)
{
    return QByteArrayLiteral("<?xml version=\"1.0\"?>\n<ocs><meta><status>ok</status><statuscode>")
        + QByteArray::number(statusCode) + QByteArrayLiteral("</statuscode></meta><data/></ocs>");
}
} // namespace

// A tray account's server notifications: the refresh cycle, which notifications become desktop
// notices and activity entries, and the actions sent back to the server.
class TestUserNotifications : public QObject
{
    Q_OBJECT

    Test::AccountServerFixture _fixture;
    AccountStatePtr _state;
    std::unique_ptr<User> _user;
    qint64 _now = 1000000;

    QList<TestServer::RecordedRequest> requestsTo(const QString &path, const QByteArray &verb)
    {
        auto requests = Test::requestsOf(_fixture.server, verb);
        requests.removeIf([&path](const TestServer::RecordedRequest &request) { return request.path != path; });
        return requests;
    }

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        QString error;
        QVERIFY2(_fixture.start(&error), qPrintable(error));
        _state = AccountStatePtr(AccountManager::instance()->addAccount(_fixture.account));
        _state->setState(AccountState::Connected);
        // The account's own connection check ends with a refresh of its own: on a loaded
        // machine it ended inside a later case and fetched once more.
        QTRY_VERIFY_WITH_TIMEOUT(_state->connectionStatus() == ConnectionValidator::Connected, 30000);
    }

    void init()
    {
        _user = std::make_unique<User>(_state, true);
        _user->setClock([this] { return _now; });
        _fixture.server.state().clearRequests();
        _fixture.server.state().clearFaults();
    }

    void cleanup() { _user.reset(); }

    // The call windows' engine goes with the test, not at exit.
    void cleanupTestCase() { Systray::instance()->releaseWindow(); }

    // One fetch per 15 seconds; a finished fetch leaves the next refresh free to fetch again.
    void testRefreshGap()
    {
        Test::LogCapture log;
        _user->slotRefresh();
        QVERIFY(_user->isNotificationFetchRunning());
        QTRY_VERIFY(!_user->isNotificationFetchRunning());

        _now += 14999;
        _user->slotRefresh();
        QVERIFY(!_user->isNotificationFetchRunning());
        QVERIFY(log.hasMessage(QStringLiteral("Do not check as last check is only secs ago:  14")));

        _now += 1;
        _user->slotRefresh();
        QVERIFY(_user->isNotificationFetchRunning());
        QTRY_VERIFY(!_user->isNotificationFetchRunning());
        QVERIFY(!requestsTo(notificationsPath, "GET").isEmpty());
    }

    // A window opened within the gap after a check made while it was closed still gets the
    // first page of activities.
    void testFirstOpenWithinTheGap()
    {
        const auto activityPath = QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity");
        _fixture.account->setCapabilities({{"activity", QVariantMap{{"apiv2", QVariantList{"filters"}}}}});
        Systray::instance()->setIsOpen(false);
        _user->slotRefresh();
        QTRY_VERIFY(!_user->isNotificationFetchRunning());
        QVERIFY(requestsTo(activityPath, "GET").isEmpty());

        Systray::instance()->setIsOpen(true);
        _now += 1000;
        _user->slotRefresh();
        QTRY_COMPARE(requestsTo(activityPath, "GET").size(), 1);
        QTRY_VERIFY(!_user->activityModel()->isCurrentlyFetching());
        Systray::instance()->setIsOpen(false);
        _fixture.account->setCapabilities({});
    }

    // Without pushes the interval starts the poll timer.
    void testPollingTimer()
    {
        QVERIFY(!_user->isNotificationRefreshTimerActive());
        _user->setNotificationRefreshInterval(std::chrono::minutes(1));
        QVERIFY(_user->isNotificationRefreshTimerActive());
    }

    // Which notifications of a fetched list become notices and entries.
    void testNotificationDisplay()
    {
        QSignalSpy notices(Logger::instance(), &Logger::guiLog);

        // three new ones: one grouped notice, three entries
        _user->slotBuildNotificationDisplay({notification(1), notification(2), notification(3)});
        QCOMPARE(notices.count(), 1);
        // the plural text as translated; untranslated it keeps its "(s)"
        const QString title = User::tr("%n notification(s)", nullptr, 3);
        QCOMPARE(notices.at(0).at(0).toString(), title);
        QCOMPARE(notices.at(0).at(1).toString(), QString()); // one account: no account name
        QCOMPARE(notificationIds(*_user->activityModel()), QList<qint64>({1, 2, 3}));
        // the grouped notice's own id is not remembered
        QVERIFY(_user->canShowNotification(User::notificationIdFromText(title)));

        // the same ids again and one the server no longer lists: nothing shown, the gone one dropped
        _user->slotBuildNotificationDisplay({notification(1), notification(2)});
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notificationIds(*_user->activityModel()), QList<qint64>({1, 2}));

        // one that should not notify, one new: a single plain notice with the subject
        Activity quiet = notification(4);
        quiet._shouldNotify = false;
        _user->slotBuildNotificationDisplay({notification(1), notification(2), quiet, notification(5)});
        QCOMPARE(notices.count(), 2);
        QCOMPARE(notices.at(1).at(0).toString(), QStringLiteral("Subject 5"));
        // a notification without actions is shown, not listed, by the notice alone
        QVERIFY(!notificationIds(*_user->activityModel()).contains(5));

        // the memory of notified ids lasts an hour after the last notice
        _now += 3600000;
        QVERIFY(!_user->canShowNotification(5));
        _now += 1;
        QVERIFY(_user->canShowNotification(5));
    }

    // A single chat notification: a plain notice without a message id, a chat notice and an
    // entry with one.
    void testChatNotification()
    {
        QSignalSpy notices(Logger::instance(), &Logger::guiLog);
        _user->slotBuildNotificationDisplay({notification(10, QStringLiteral("chat"))});
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("Subject 10"));
        QCOMPARE(notices.at(0).at(1).toString(), QStringLiteral("Message 10"));

        Activity chat = notification(11, QStringLiteral("chat"));
        chat._tolviNotificationData._messageId = QStringLiteral("msg-11");
        chat._tolviNotificationData._conversationToken = QStringLiteral("room-1");
        _user->slotBuildNotificationDisplay({notification(10, QStringLiteral("chat")), chat});
        QCOMPARE(notices.count(), 1); // 10 is known; 11 goes to the tray as a chat message
        QVERIFY(notificationIds(*_user->activityModel()).contains(11));
        QVERIFY(!_user->canShowNotification(11));
    }

    // No notices while server notifications are switched off.
    void testNoticesSwitchedOff()
    {
        QSignalSpy notices(Logger::instance(), &Logger::guiLog);
        ConfigFile().setOptionalServerNotifications(false);
        _user->slotBuildNotificationDisplay({notification(20)});
        ConfigFile().setOptionalServerNotifications(true);
        QCOMPARE(notices.count(), 0);
        QVERIFY(_user->canShowNotification(20));
    }

    // Incoming calls open their window only when call notices are wanted; a call that should
    // not notify is only logged.
    void testIncomingCalls()
    {
        Activity call = notification(30, QStringLiteral("call"));
        Activity quietCall = notification(31, QStringLiteral("call"));
        quietCall._shouldNotify = false;
        Test::LogCapture log;
        ConfigFile().setShowCallNotifications(false);
        _user->slotBuildIncomingCallDialogs({call});
        QVERIFY(!log.hasMessage(QStringLiteral("Starting a new call dialog")));

        ConfigFile().setShowCallNotifications(true);
        _user->slotBuildIncomingCallDialogs({quietCall, call});
        QVERIFY(log.hasMessage(QStringLiteral("No notification should be sent for activity with id= 31")));
        QCOMPARE(log.countContaining(QStringLiteral("Starting a new call dialog for notification with id:  30")), 1);
        QVERIFY(!log.hasMessage(QStringLiteral("notification with id:  31")));
    }

    void testNotificationIds()
    {
        const QString text = QStringLiteral("2 notifications");
        const qint64 id = User::notificationIdFromText(text);
        QCOMPARE(id, User::notificationIdFromText(QStringLiteral("2 notifications")));
        QVERIFY(id >= std::numeric_limits<qint32>::min() && id <= std::numeric_limits<qint32>::max());
        const auto low = qint32(quint32(qHash(text, 0)));
        if (low != std::numeric_limits<qint32>::min()) {
            QCOMPARE(id, -qint64(low));
        }
    }

    // A quota warning once per band while the usage climbs; no quota takes the warning back.
    void testQuotaBands_data()
    {
        QTest::addColumn<QList<int>>("percents"); // -1: the server reports no quota
        QTest::addColumn<QList<int>>("bands"); // the band each report warns with, 0 for none
        QTest::newRow("79 then 81") << QList<int>{79, 81} << QList<int>{0, 80};
        QTest::newRow("81 then 85") << QList<int>{81, 85} << QList<int>{80, 0};
        QTest::newRow("85 then 96") << QList<int>{85, 96} << QList<int>{80, 95};
        QTest::newRow("99 at once") << QList<int>{99} << QList<int>{95};
        QTest::newRow("falls and climbs") << QList<int>{92, 70, 91} << QList<int>{90, 0, 90};
        QTest::newRow("no quota") << QList<int>{85, -1, 85} << QList<int>{80, 0, 80};
    }

    void testQuotaBands()
    {
        QFETCH(QList<int>, percents);
        QFETCH(QList<int>, bands);
        QSignalSpy notices(Logger::instance(), &Logger::guiLog);
        for (int i = 0; i < percents.size(); ++i) {
            notices.clear();
            QTest::qSleep(2); // a warning's id comes from the clock's milliseconds
            const int percent = percents.at(i);
            _user->slotQuotaChanged(percent < 0 ? 1000 : percent * 1000, percent < 0 ? -3 : (100 - percent) * 1000);
            const QString expected = QStringLiteral("Quota Warning - %1 percent or more storage in use").arg(bands.at(i));
            if (bands.at(i) > 0) {
                QCOMPARE(notices.count(), 1);
                QCOMPARE(notices.at(0).at(0).toString(), expected);
                QCOMPARE(settingsNotices(*_user->activityModel()), QStringList{expected});
            } else {
                QCOMPARE(notices.count(), 0);
            }
            if (percent < 0) {
                QVERIFY(settingsNotices(*_user->activityModel()).isEmpty());
            }
        }
    }

    // An action on a notification: the verb, the account, the origin and what the answer does
    // to the row.
    void testActions_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<int>("answer"); // OCS status code; 0 for a dropped connection
        QTest::addColumn<bool>("removed");
        QTest::newRow("POST 200") << QByteArray("POST") << 200 << true;
        QTest::newRow("DELETE 100") << QByteArray("DELETE") << 100 << true;
        QTest::newRow("GET 202") << QByteArray("GET") << 202 << true;
        QTest::newRow("PUT 404") << QByteArray("PUT") << 404 << false;
        QTest::newRow("POST dropped") << QByteArray("POST") << 0 << false;
    }

    void testActions()
    {
        QFETCH(QByteArray, verb);
        QFETCH(int, answer);
        QFETCH(bool, removed);
        const QString path = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications/7/action");
        TestServer::FaultRule rule;
        rule.method = verb;
        rule.pathGlob = path;
        if (answer > 0) {
            rule.status = 200;
            rule.body = ocsXml(answer);
        } else {
            rule.dropAfterResponseBytes = 0;
        }
        // A dropped request is sent again by the network layer: every attempt is dropped.
        rule.times = answer > 0 ? 1 : -1;
        _fixture.server.state().addFault(rule);

        Activity action = notification(7);
        action._links.append(ActivityLink());
        _user->activityModel()->addNotificationToActivityList(action);
        const int row = int(notificationIds(*_user->activityModel()).indexOf(7));
        QVERIFY(row >= 0);

        Test::LogCapture log;
        // A token in the action's address stays out of the log.
        const QByteArray token = "Ntf-tok-2Pq9w";
        const QString link = _fixture.server.url().resolved(QUrl(path)).toString() + QStringLiteral("?token=")
            + QString::fromLatin1(token);
        _user->slotSendNotificationRequest(_state->account()->displayName(), link, verb, row);
        QCOMPARE(_user->runningNotificationRequests(), 1);
        QTRY_COMPARE(_user->runningNotificationRequests(), 0);
        // a failed request reports its end twice; the count stays at 0
        QTest::qWait(50);
        QCOMPARE(_user->runningNotificationRequests(), 0);
        QCOMPARE(notificationIds(*_user->activityModel()).contains(7), !removed);

        const auto sent = requestsTo(path, verb);
        QVERIFY(!sent.isEmpty()); // a dropped request may be sent again by the network layer
        QCOMPARE(sent.at(0).user, QStringLiteral("alice"));
        QCOMPARE(sent.at(0).headers.value("Ocs-APIREQUEST"), QByteArray("true"));

        const QStringList found = Test::secretsInLog(log, { token });
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));

        // with the count back at 0 the next refresh fetches again
        log.clear();
        _user->slotRefreshNotifications();
        QVERIFY(!log.hasWarning(QStringLiteral("Notification request counter not zero.")));
        QVERIFY(_user->isNotificationFetchRunning());
        QTRY_VERIFY(!_user->isNotificationFetchRunning());
    }

    // Refused: another verb, an unknown account, and a link to another origin, which never sees
    // the account's credentials.
    void testRefusedActions()
    {
        TestServer::Server foreign(_fixture.root.path());
        QVERIFY2(foreign.start(), qPrintable(foreign.errorString()));
        Activity action = notification(8);
        action._links.append(ActivityLink());
        _user->activityModel()->addNotificationToActivityList(action);
        const QString own = _fixture.server.url().resolved(QUrl(QStringLiteral("/ocs/v2.php/x"))).toString();
        const QString name = _state->account()->displayName();

        Test::LogCapture log;
        _user->slotSendNotificationRequest(name, own, "PATCH", 0);
        QVERIFY(log.hasWarning(QStringLiteral("Notification Links: Invalid verb: \"PATCH\"")));
        _user->slotSendNotificationRequest(QStringLiteral("nobody@nowhere"), own, "POST", 0);
        _user->slotSendNotificationRequest(name, foreign.url().resolved(QUrl(QStringLiteral("/ocs/v2.php/x"))).toString(), "POST", 0);
        QVERIFY(log.hasWarning(QStringLiteral("Not sending a notification action to \"127.0.0.1\"")));
        QCOMPARE(_user->runningNotificationRequests(), 0);
        QTest::qWait(50);
        QVERIFY(foreign.state().requests().isEmpty());
        QVERIFY(requestsTo(QStringLiteral("/ocs/v2.php/x"), "POST").isEmpty());
        QVERIFY(notificationIds(*_user->activityModel()).contains(8));
    }
};

QTEST_MAIN(TestUserNotifications)
#include "tst_usernotifications.moc"
