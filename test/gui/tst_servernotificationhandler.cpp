// Server notifications: the fetch with its ETag and its refusals, the rows made of each
// notification (chat data, reply and dismiss actions, avatars, links, ringing calls), and the
// job that sends a notification's action back to the server.
#include "accountmanager.h"
#include "accountserverfixture.h"
#include "guitestsupport.h"
#include "logcapture.h"
#include "notificationconfirmjob.h"
#include "testserveraccount.h"
#include "tray/servernotificationhandler.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;

namespace {

const auto notificationsPath = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications");
const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00Z"), Qt::ISODate);

QString dated(int secondsAgo)
{
    return now.addSecs(-secondsAgo).toString(Qt::ISODate);
}

QJsonObject userParameter(const QString &id)
{
    return {{"user", QJsonObject{{"type", "user"}, {"id", id}, {"name", "Ann"}}}};
}

QJsonObject webAction(const QString &label)
{
    return {{"label", label}, {"link", "/apps/brisal/call/tok"}, {"type", "WEB"}, {"primary", false}};
}

// What one fetch reported.
struct Fetch
{
    bool started = false;
    QStringList signalOrder;
    ActivityList notifications;
    ActivityList calls;
};

} // namespace

class TestServerNotificationHandler : public QObject
{
    Q_OBJECT

    Test::AccountServerFixture _fixture;
    AccountState *_state = nullptr;

    Fetch fetch()
    {
        Fetch result;
        QPointer<ServerNotificationHandler> handler = new ServerNotificationHandler(_state);
        handler->setClock([] { return now; });
        connect(handler, &ServerNotificationHandler::newNotificationList, this, [&result](const ActivityList &list) {
            result.signalOrder << QStringLiteral("list");
            result.notifications = list;
        });
        connect(handler, &ServerNotificationHandler::newIncomingCallsList, this, [&result](const ActivityList &list) {
            result.signalOrder << QStringLiteral("calls");
            result.calls = list;
        });
        connect(handler, &ServerNotificationHandler::jobFinished, this,
                [&result] { result.signalOrder << QStringLiteral("finished"); });
        result.started = handler->startFetchNotifications();
        if (result.started) {
            QTest::qWaitFor([&result] { return result.signalOrder.contains(QStringLiteral("finished")); }, 20000);
        }
        // The handler deletes itself in every case.
        if (!QTest::qWaitFor([&handler] { return handler.isNull(); }, 5000)) {
            QTest::qFail("The notification handler was not deleted", __FILE__, __LINE__);
        }
        return result;
    }

    QList<TestServer::RecordedRequest> fetches()
    {
        auto requests = Test::requestsOf(_fixture.server, "GET");
        requests.removeIf([](const TestServer::RecordedRequest &request) { return request.path != notificationsPath; });
        return requests;
    }

    void seed(const QJsonArray &notifications) { _fixture.server.state().setNotifications(QStringLiteral("alice"), notifications); }

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        QString error;
        QVERIFY2(_fixture.start(&error), qPrintable(error));
        _fixture.server.state().setNotificationsEnabled(true);
        _state = AccountManager::instance()->addAccount(_fixture.account);
        _state->setState(AccountState::Connected);
    }

    void init()
    {
        _fixture.server.state().clearFaults();
        _fixture.server.state().clearRequests();
        _fixture.server.state().setNotificationsEtag(true);
        _state->setNotificationsEtagResponseHeader(QByteArray());
        _fixture.account->setCapabilities({});
        seed({});
    }

    // Nothing is asked of an account that is not connected or whose server has no notifications.
    void testRefusals()
    {
        Test::LogCapture log;
        _state->setState(AccountState::Disconnected);
        QVERIFY(!fetch().started);
        _state->setState(AccountState::Connected);

        _fixture.account->setCapabilities({{"core", QVariantMap{{"pollinterval", 60}}}});
        const Fetch refused = fetch();
        QVERIFY(!refused.started);
        QVERIFY(refused.signalOrder.isEmpty());
        QVERIFY(log.hasMessage(QStringLiteral("Account \"%1\" does not have notifications enabled.")
                                   .arg(_fixture.account->displayName())));
        QVERIFY(fetches().isEmpty());

        // Capabilities that name the endpoints let it fetch.
        _fixture.account->setCapabilities({{"notifications", QVariantMap{{"ocs-endpoints", QVariantList{"list"}}}}});
        QVERIFY(fetch().started);
        QCOMPARE(fetches().size(), 1);
    }

    // The list costs nothing while it is unchanged: the ETag of a 200 answer goes back as
    // "If-None-Match" and a 304 gives only the end of the fetch.
    void testEtagCycle()
    {
        seed({QJsonObject{{"notification_id", 1}, {"subject", "one"}}});
        const Fetch first = fetch();
        QCOMPARE(first.signalOrder, (QStringList{"list", "calls", "finished"}));
        QCOMPARE(first.notifications.size(), 1);
        const QByteArray etag = _state->notificationsEtagResponseHeader();
        QVERIFY(etag.startsWith('"') && etag.endsWith('"'));
        QVERIFY(fetches().first().headers.value("If-None-Match").isEmpty());

        Test::LogCapture log;
        const Fetch unchanged = fetch();
        QCOMPARE(unchanged.signalOrder, QStringList{"finished"});
        QCOMPARE(fetches().last().headers.value("If-None-Match"), etag);
        QCOMPARE(fetches().last().status, 304);
        QVERIFY(log.hasMessage(QStringLiteral("Status code  304  Not Modified - No new notifications.")));

        seed({QJsonObject{{"notification_id", 1}}, QJsonObject{{"notification_id", 2}}});
        const Fetch changed = fetch();
        QCOMPARE(changed.notifications.size(), 2);
        QVERIFY(_state->notificationsEtagResponseHeader() != etag);
    }

    // An account removed while its notifications are on the way is not read when they come:
    // the fetch ends without rows and the handler goes.
    void testAccountRemovedDuringFetch()
    {
        seed({QJsonObject{{"notification_id", 1}}});
        auto slow = Test::faultOn("GET", notificationsPath);
        slow.delayMs = 300;
        _fixture.server.state().addFault(slow);
        AccountState *doomed = AccountManager::instance()->addAccount(Test::accountOnTestServer(_fixture.server));
        doomed->setState(AccountState::Connected);
        QPointer<ServerNotificationHandler> handler = new ServerNotificationHandler(doomed);
        QSignalSpy list(handler.data(), &ServerNotificationHandler::newNotificationList);
        QSignalSpy finished(handler.data(), &ServerNotificationHandler::jobFinished);
        QVERIFY(handler->startFetchNotifications());
        AccountManager::instance()->deleteAccount(doomed);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(fetches().size(), 1);
        QCOMPARE(list.size(), 0);
        QTRY_VERIFY(handler.isNull());
    }

    // Answers that give only the end of the fetch, and leave the stored ETag alone.
    void testFailedFetches_data()
    {
        QTest::addColumn<int>("httpStatus"); // 0: no fault rule, the server answers without ETag
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QString>("log");
        const QString failed = QStringLiteral("Notifications failed with status code  ");
        QTest::newRow("no ETag") << 0 << QByteArray() << false
                                 << QStringLiteral("Notifications ETag header is the same as before, no new notifications.");
        QTest::newRow("OCS 404 with ETag")
            << 200 << QByteArray(R"({"ocs":{"meta":{"statuscode":404},"data":[{"notification_id":1}]}})") << false
            << failed + QStringLiteral("404");
        QTest::newRow("500") << 500 << QByteArray("oops") << false << failed + QStringLiteral("500");
        QTest::newRow("dropped") << 200 << QByteArray() << true << failed;
    }

    void testFailedFetches()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(bool, drop);
        QFETCH(QString, log);
        seed({QJsonObject{{"notification_id", 1}}});
        if (httpStatus == 0) {
            _fixture.server.state().setNotificationsEtag(false);
        } else {
            auto rule = Test::faultOn("GET", notificationsPath);
            rule.status = drop ? 0 : httpStatus;
            rule.body = body;
            rule.headers = {{"ETag", "\"bad\""}};
            if (drop) {
                rule.dropAfterResponseBytes = 0;
            }
            _fixture.server.state().addFault(rule);
        }
        Test::LogCapture capture;
        const Fetch result = fetch();
        QVERIFY(result.started);
        QCOMPARE(result.signalOrder, QStringList{"finished"});
        QVERIFY2(capture.hasMessage(log), qPrintable(log));
        QVERIFY(_state->notificationsEtagResponseHeader().isEmpty());
    }

    // One notification as a row.
    void testRows_data()
    {
        QTest::addColumn<QJsonObject>("json");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("messageId");
        QTest::addColumn<QStringList>("verbs"); // of the row's actions, in order; "!" marks a primary one
        QTest::addColumn<bool>("avatar");
        QTest::addColumn<bool>("ringing");

        QTest::newRow("chat") << QJsonObject{{"object_type", "chat"}, {"object_id", "tok/55"}} << "tok" << "55"
                              << QStringList{"!REPLY"} << false << false;
        QTest::newRow("chat with a web action")
            << QJsonObject{{"object_type", "chat"}, {"object_id", "tok/a/55"}, {"actions", QJsonArray{webAction("View")}}}
            << "tok" << "55" << QStringList{"!REPLY", "WEB"} << false << false;
        QTest::newRow("chat without message id") << QJsonObject{{"object_type", "chat"}, {"object_id", "tok"}} << "tok"
                                                 << "" << QStringList{"!REPLY"} << false << false;
        QTest::newRow("room") << QJsonObject{{"object_type", "room"}, {"object_id", "tok/55"}} << "tok" << ""
                              << QStringList{"!REPLY"} << false << false;
        QTest::newRow("call with user, 119 s")
            << QJsonObject{{"object_type", "call"}, {"object_id", "tok"}, {"datetime", dated(119)},
                           {"subjectRichParameters", userParameter("ann")}, {"actions", QJsonArray{webAction("Answer")}}}
            << "tok" << "" << QStringList{"WEB", "REPLY"} << true << true;
        QTest::newRow("call, 120 s") << QJsonObject{{"object_type", "call"}, {"object_id", "tok"}, {"datetime", dated(120)}}
                                     << "tok" << "" << QStringList{"!REPLY"} << false << false;
        QTest::newRow("call in the future")
            << QJsonObject{{"object_type", "call"}, {"object_id", "tok"}, {"datetime", dated(-30)}} << "tok" << ""
            << QStringList{"!REPLY"} << false << true;
        QTest::newRow("Chat is not chat") << QJsonObject{{"object_type", "Chat"}, {"object_id", "tok/55"}} << "" << ""
                                          << QStringList{"!DELETE"} << false << false;
        QTest::newRow("announcement") << QJsonObject{{"object_type", "announcement"}} << "" << "" << QStringList{"!DELETE"}
                                      << false << false;
        QTest::newRow("remote share without actions") << QJsonObject{{"object_type", "remote_share"}} << "" << ""
                                                      << QStringList{} << false << false;
    }

    void testRows()
    {
        QFETCH(QJsonObject, json);
        QFETCH(QString, token);
        QFETCH(QString, messageId);
        QFETCH(QStringList, verbs);
        QFETCH(bool, avatar);
        QFETCH(bool, ringing);
        json.insert(QStringLiteral("notification_id"), 7);
        json.insert(QStringLiteral("subject"), QStringLiteral("Ann calls"));
        json.insert(QStringLiteral("shouldNotify"), false);
        if (!json.contains(QStringLiteral("datetime"))) {
            json.insert(QStringLiteral("datetime"), dated(10));
        }
        seed({json});
        const Fetch result = fetch();
        QCOMPARE(result.notifications.size(), 1);
        const Activity &row = result.notifications.first();
        QCOMPARE(row._type, Activity::NotificationType);
        QCOMPARE(row._id, 7);
        QVERIFY(!row._shouldNotify);
        QVERIFY(row._fromServer);
        QCOMPARE(row._tolviNotificationData._conversationToken, token);
        QCOMPARE(row._tolviNotificationData._messageId, messageId);
        QStringList actual;
        for (const ActivityLink &link : row._links) {
            actual << (link._primary ? QStringLiteral("!") : QString()) + QString::fromUtf8(link._verb);
            if (link._verb == "REPLY") {
                QCOMPARE(link._label, QStringLiteral("Reply"));
            } else if (link._verb == "DELETE") {
                QCOMPARE(link._label, QStringLiteral("Dismiss"));
                QVERIFY(link._link.isEmpty());
            }
        }
        QCOMPARE(actual, verbs);
        QCOMPARE(row._tolviNotificationData._userAvatar,
                 avatar ? _fixture.account->url().toString() + QStringLiteral("/index.php/avatar/ann/128") : QString());
        QCOMPARE(row._subjectRichParameters.contains(QStringLiteral("user")), avatar);
        QCOMPARE(result.calls.size(), ringing ? 1 : 0);
        if (ringing) {
            // The call as it was before the reply action was added.
            QVERIFY(std::none_of(result.calls.first()._links.cbegin(), result.calls.first()._links.cend(),
                                 [](const ActivityLink &link) { return link._verb == "REPLY"; }));
            QCOMPARE(result.calls.first()._tolviNotificationData._conversationToken, token);
        }
    }

    // Links: a server path lands on the account's origin; another host keeps its own and gets
    // the account's port only when it names none.
    void testLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("expected"); // ORIGIN: the account's scheme, host and port; PORT: its port
        QTest::newRow("server path") << "/apps/files/" << "ORIGIN/apps/files/";
        QTest::newRow("other host without port") << "https://other.example/x" << "https://other.example:PORT/x";
        QTest::newRow("other host with port") << "https://other.example:8443/x" << "https://other.example:8443/x";
        QTest::newRow("none") << "" << "";
    }

    void testLinks()
    {
        QFETCH(QString, link);
        QFETCH(QString, expected);
        // Answered as it stands (the test server would make a server path absolute itself).
        auto rule = Test::faultOn("GET", notificationsPath);
        rule.status = 200;
        rule.headers = {{"ETag", "\"l\""}};
        rule.body = QStringLiteral(R"({"ocs":{"meta":{"statuscode":200},"data":[{"notification_id":1,"link":"%1"}]}})")
                        .arg(link)
                        .toUtf8();
        _fixture.server.state().addFault(rule);
        const Fetch result = fetch();
        QCOMPARE(result.notifications.size(), 1);
        const QUrl accountUrl = _fixture.account->url();
        const QString port = QString::number(accountUrl.port());
        expected.replace(QStringLiteral("ORIGIN"), accountUrl.scheme() + QStringLiteral("://") + accountUrl.host()
                                                       + QLatin1Char(':') + port);
        expected.replace(QStringLiteral("PORT"), port);
        QCOMPARE(result.notifications.first()._link.toString(), expected);
    }

    // The action request: the verb to the link as it stands, the OCS header and the form
    // content type, no body and no query; the reply code from an XML answer.
    void testConfirmJob_data()
    {
        QTest::addColumn<int>("actionStatus"); // -1: a JSON answer instead
        QTest::addColumn<int>("replyCode");
        QTest::addColumn<bool>("removed");
        QTest::newRow("200") << 200 << 200 << true;
        QTest::newRow("OCS 404") << 404 << 404 << false;
        QTest::newRow("JSON answer") << -1 << 0 << false;
    }

    void testConfirmJob()
    {
        QFETCH(int, actionStatus);
        QFETCH(int, replyCode);
        QFETCH(bool, removed);
        const QString actionPath = notificationsPath + QStringLiteral("/3/action/accept");
        seed({QJsonObject{{"notification_id", 3}}});
        if (actionStatus < 0) {
            Test::answer(_fixture.server, "POST", actionPath, 200, R"({"ocs":{"meta":{"statuscode":200}}})");
        } else {
            _fixture.server.state().setNotificationActionStatus(actionStatus);
        }
        QPointer<NotificationConfirmJob> job = new NotificationConfirmJob(_fixture.account);
        job->setLinkAndVerb(_fixture.server.url().resolved(QUrl(actionPath)), "POST");
        QSignalSpy finished(job, &NotificationConfirmJob::jobFinished);
        job->start();
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().at(1).toInt(), replyCode);
        QTRY_VERIFY(!job);
        QCOMPARE(_fixture.server.state().notifications(QStringLiteral("alice")).isEmpty(), removed);
        _fixture.server.state().setNotificationActionStatus(200);

        const auto requests = Test::requestsOf(_fixture.server, "POST");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().target, actionPath.toUtf8());
        QCOMPARE(requests.first().bodySize, 0);
        QCOMPARE(requests.first().headers.value("Ocs-APIREQUEST"), QByteArray("true"));
        QCOMPARE(requests.first().headers.value("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(requests.first().user, QStringLiteral("alice"));
    }

    // Links the job does not send: it warns, reports an empty reply with 0 and goes, so that
    // the tray's count of running requests comes back down.
    void testConfirmJobRefusals_data()
    {
        QTest::addColumn<QString>("link"); // OWN: the test server's port, OTHER: another server's
        QTest::addColumn<QString>("warning");
        QTest::newRow("invalid") << "http://[::1" << "Attempt to trigger invalid URL: ";
        QTest::newRow("another port") << "http://127.0.0.1:OTHER/x" << "Not sending a notification action to \"127.0.0.1\"";
        QTest::newRow("another scheme") << "https://127.0.0.1:OWN/x" << "Not sending a notification action to";
        QTest::newRow("another host") << "http://localhost:OWN/x" << "Not sending a notification action to \"localhost\"";
    }

    void testConfirmJobRefusals()
    {
        QFETCH(QString, link);
        QFETCH(QString, warning);
        TestServer::Server other(_fixture.root.path());
        QVERIFY(other.start());
        QPointer<NotificationConfirmJob> job = new NotificationConfirmJob(_fixture.account);
        link.replace(QStringLiteral("OWN"), QString::number(_fixture.server.url().port()));
        link.replace(QStringLiteral("OTHER"), QString::number(other.url().port()));
        job->setLinkAndVerb(QUrl(link), "POST");
        QSignalSpy finished(job, &NotificationConfirmJob::jobFinished);
        Test::LogCapture log;
        job->start();
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.first().at(0).toString(), QString());
        QCOMPARE(finished.first().at(1).toInt(), 0);
        QVERIFY(log.hasWarning(warning));
        QTRY_VERIFY(!job);
        QVERIFY(Test::requestsOf(_fixture.server, "POST").isEmpty());
        QVERIFY(other.state().requests().isEmpty());
    }
};

QTEST_MAIN(TestServerNotificationHandler)
#include "tst_servernotificationhandler.moc"
