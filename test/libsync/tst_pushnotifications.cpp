// The push web socket against the test server's push endpoint: login, the messages,
// rejected credentials, keep-alive, failures and the account's retries.
#include "account.h"
#include "pushnotifications.h"

#include "httptestcredentials.h"
#include "logcapture.h"
#include "testserver.h"
#include "testutils.h"

#include <QSignalSpy>
#include <QTest>

using namespace TDC;

namespace {

// One login as the server sees it: the user name in the first frame, the password in the second.
const QStringList loginFrames{QStringLiteral("alice"), QStringLiteral("secret")};

// A started server with push switched on and an account of alice's on it.
struct PushFixture
{
    explicit PushFixture(bool tls = false)
    {
        server.state().addUser(QStringLiteral("alice"), "secret");
        // Port 0 lets the system pick a free port, so the URL can be asked for only after the
        // start. A constructor cannot use QVERIFY, so the result is kept for each test to check
        // first.
        started = server.start(QHostAddress::LocalHost, 0, tls);
        // Has to come before offerPush(), which reads the capabilities.
        server.state().setPushEnabled(true);
        account = Account::create();
        account->setUrl(server.url());
        account->setDavUser(QStringLiteral("alice"));
        account->setCredentials(new Test::HttpTestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
    }

    // Hands the server's capabilities to the account, which sets push up.
    PushNotifications *offerPush()
    {
        // Connecting and logging in need the event loop, so a test that attaches its spies right
        // after this call still sees the first signals.
        account->setCapabilities(server.state().capabilities().toVariantMap());
        return account->pushNotifications();
    }

    // The order of the members matters: the server takes its path from the tree, and destruction
    // runs backwards, so the account goes first, then the server, and the folder last.
    Test::TemporaryTree tree;
    TestServer::Server server{tree.path()};
    AccountPtr account;
    bool started = false;
};

// The signals of a push object in the order they came.
QStringList *recordSignals(PushNotifications *push, QObject *context)
{
    // The list belongs to the context object and is deleted with it, so the returned pointer must
    // not be used longer than the context lives. The connections end with the context too, so no
    // signal reaches a deleted list.
    auto *events = new QStringList;
    QObject::connect(context, &QObject::destroyed, [events] { delete events; });
    QObject::connect(push, &PushNotifications::ready, context, [events] { events->append(QStringLiteral("ready")); });
    QObject::connect(push, &PushNotifications::filesChanged, context,
                     [events](Account *) { events->append(QStringLiteral("files")); });
    QObject::connect(push, &PushNotifications::notificationsChanged, context,
                     [events](Account *) { events->append(QStringLiteral("notifications")); });
    QObject::connect(push, &PushNotifications::activitiesChanged, context,
                     [events](Account *) { events->append(QStringLiteral("activities")); });
    // The ids become part of the text, so one comparison covers the kind of signal, the numbers
    // and their order: [1,2,3] is recorded as "ids:1,2,3".
    QObject::connect(push, &PushNotifications::fileIdsChanged, context, [events](Account *, const QList<qint64> &ids) {
        QStringList numbers;
        for (qint64 id : ids) {
            numbers.append(QString::number(id));
        }
        events->append(QStringLiteral("ids:") + numbers.join(QLatin1Char(',')));
    });
    QObject::connect(push, &PushNotifications::authenticationFailed, context,
                     [events] { events->append(QStringLiteral("authenticationFailed")); });
    QObject::connect(push, &PushNotifications::connectionLost, context,
                     [events] { events->append(QStringLiteral("connectionLost")); });
    return events;
}

} // namespace

// Each test builds its own server and account, so counts of connections and frames start at zero.
// The waiting macros run the event loop in which client and server talk to each other.
class TestPushNotifications : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Test::isolateUserFolders(); }

    void logsInAndSignalsReady()
    {
        PushFixture fixture;
        QVERIFY(fixture.started);
        // Watches the account from before push is set up, so an early signal is not lost.
        QSignalSpy accountReady(fixture.account.data(), &Account::pushNotificationsReady);
        PushNotifications *push = fixture.offerPush();
        QVERIFY(push);
        QObject context;
        QStringList *events = recordSignals(push, &context);

        QTRY_COMPARE(events->size(), 4);
        // A login is followed by one signal of each kind of change, so listeners look once for
        // what happened while there was no connection.
        QCOMPARE(*events, (QStringList{"ready", "files", "notifications", "activities"}));
        QVERIFY(push->isReady());
        QCOMPARE(accountReady.size(), 1);
        // The request for file ids goes out after the login, and the server may receive it later
        // than the client's signals, hence the waiting comparison.
        QTRY_COMPARE(fixture.server.state().pushFrames(), loginFrames + QStringList{"listen notify_file_id"});
    }

    void messages_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("files") << "notify_file" << QStringList{"files"};
        QTest::newRow("activity") << "notify_activity" << QStringList{"activities"};
        QTest::newRow("notification") << "notify_notification" << QStringList{"notifications"};
        QTest::newRow("file ids") << "notify_file_id [1,2,3]" << QStringList{"ids:1,2,3"};
        // 2^53 - 1, the end of the range in which a double holds each integer exactly. JSON
        // numbers read as doubles would still keep this id intact.
        QTest::newRow("large file id") << "notify_file_id [9007199254740991]" << QStringList{"ids:9007199254740991"};
        // An entry that is not a number is dropped without spoiling the rest of the list.
        QTest::newRow("only numbers") << R"(notify_file_id ["a",7])" << QStringList{"ids:7"};
        // An empty list raises no signal at all, not one with zero ids.
        QTest::newRow("empty list") << "notify_file_id []" << QStringList{};
        QTest::newRow("not a list") << R"(notify_file_id {"a":1})" << QStringList{};
        // Invalid JSON, and the one row that also expects a warning in the log. The object in the
        // row above parses, so it is ignored silently.
        QTest::newRow("broken list") << "notify_file_id [1," << QStringList{};
        // Messages are compared exactly, so a trailing blank or other letter case makes them
        // unknown.
        QTest::newRow("trailing blank") << "notify_file " << QStringList{};
        QTest::newRow("other case") << "NOTIFY_FILE" << QStringList{};
        QTest::newRow("unknown") << "hello" << QStringList{};
    }
    void messages()
    {
        QFETCH(QString, message);
        QFETCH(QStringList, expected);
        PushFixture fixture;
        QVERIFY(fixture.started);
        PushNotifications *push = fixture.offerPush();
        QObject context;
        QStringList *events = recordSignals(push, &context);
        QTRY_VERIFY(push->isReady());
        // The four signals of the login have to be in before the list is cleared, or late ones
        // would be taken for the effect of the message.
        QTRY_COMPARE(events->size(), 4);
        events->clear();

        Test::LogCapture log;
        fixture.server.sendPushFrame(message);
        // A second frame marks the end: the first has been handled when it arrives.
        fixture.server.sendPushFrame(QStringLiteral("notify_file_id [424242]"));
        QTRY_VERIFY(!events->isEmpty() && events->last() == QLatin1String("ids:424242"));
        // Takes the marker's own signal off again, so only the effect of the message under test is
        // compared.
        events->removeLast();
        QCOMPARE(*events, expected);
        // Works both ways: the warning has to be there for the broken list and must be absent in
        // the other rows.
        QCOMPARE(log.hasWarning(QStringLiteral("could not parse received list of file IDs error=")),
                 message == QLatin1String("notify_file_id [1,"));
    }

    // Two rejections are retried after the reconnect delay; the third gives up. The
    // account then reports push as disabled and keeps its own retry.
    void rejectedCredentialsGiveUpAfterThreeAttempts()
    {
        PushFixture fixture;
        QVERIFY(fixture.started);
        // -1 refuses each login without an end, unlike a positive number, which counts down.
        fixture.server.state().setPushLoginRefusals(-1);
        // One minute keeps the account's own retry out of the test, which would otherwise add
        // connections to the three expected.
        fixture.account->setPushNotificationsReconnectInterval(60'000);
        QSignalSpy disabled(fixture.account.data(), &Account::pushNotificationsDisabled);
        PushNotifications *push = fixture.offerPush();
        push->setReconnectTimerInterval(10);
        QSignalSpy failed(push, &PushNotifications::authenticationFailed);

        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(fixture.server.state().pushConnections(), 3);
        QCOMPARE(fixture.server.state().pushFrames(), loginFrames + loginFrames + loginFrames);
        QCOMPARE(disabled.size(), 1);
        // Ten times the reconnect delay of 10 ms, so a fourth attempt would have shown by now.
        QTest::qWait(100);
        QCOMPARE(fixture.server.state().pushConnections(), 3);
        QCOMPARE(failed.size(), 1);
    }

    // "authenticated" resets the count: two refusals, a login, then a third refusal is
    // only the first of a new series.
    void loginResetsTheRejectionCount()
    {
        PushFixture fixture;
        QVERIFY(fixture.started);
        fixture.server.state().setPushLoginRefusals(2);
        PushNotifications *push = fixture.offerPush();
        push->setReconnectTimerInterval(10);
        QSignalSpy failed(push, &PushNotifications::authenticationFailed);
        QSignalSpy ready(push, &PushNotifications::ready);
        QTRY_COMPARE(ready.size(), 1);
        // Two refused connections and the third that logs in.
        QCOMPARE(fixture.server.state().pushConnections(), 3);

        // Sent on a working connection, this counts as a rejection. Had the login not reset the
        // count, it would be the third and end in authenticationFailed; instead one more
        // connection follows, the fourth.
        fixture.server.sendPushFrame(QStringLiteral("err: Invalid credentials"));
        QTRY_COMPARE(ready.size(), 2);
        QCOMPARE(fixture.server.state().pushConnections(), 4);
        QCOMPARE(failed.size(), 0);
    }

    // Pongs keep the connection; a server that stops answering is left for a new one.
    void missingPongReconnects()
    {
        PushFixture fixture;
        QVERIFY(fixture.started);
        PushNotifications *push = fixture.offerPush();
        QSignalSpy ready(push, &PushNotifications::ready);
        QTRY_COMPARE(ready.size(), 1);
        // Long enough for a pong on a busy machine, short enough for a quick test.
        push->setPingInterval(300);
        fixture.server.sendPushFrame(QStringLiteral("authenticated")); // starts the keep-alive anew
        // The repeated "authenticated" raises ready again on the same connection, so the second
        // signal does not mean a reconnect.
        QTRY_COMPARE(ready.size(), 2);
        // Covers about three ping intervals, in which the answered pings must not lead to a new
        // connection.
        QTest::qWait(1000);
        QCOMPARE(fixture.server.state().pushConnections(), 1);

        QSignalSpy lost(push, &PushNotifications::connectionLost);
        fixture.server.silencePushConnections();
        // The third ready can only come from a new login, as the silenced connection sends nothing
        // more. The password is therefore counted twice below.
        QTRY_COMPARE(ready.size(), 3);
        QCOMPARE(fixture.server.state().pushConnections(), 2);
        QCOMPARE(fixture.server.state().pushFrames().count(QStringLiteral("secret")), 2);
        // The push object replaces the silent connection itself and does not report a loss, so the
        // account's slower retry is not involved.
        QCOMPARE(lost.size(), 0);
    }

    // A dropped connection is lost; the account's timer sets push up again.
    void droppedConnectionIsRetriedByTheAccount()
    {
        PushFixture fixture;
        QVERIFY(fixture.started);
        fixture.account->setPushNotificationsReconnectInterval(10);
        QSignalSpy accountReady(fixture.account.data(), &Account::pushNotificationsReady);
        QSignalSpy disabled(fixture.account.data(), &Account::pushNotificationsDisabled);
        PushNotifications *push = fixture.offerPush();
        QSignalSpy lost(push, &PushNotifications::connectionLost);
        QTRY_COMPARE(accountReady.size(), 1);

        fixture.server.dropPushConnections();
        QTRY_COMPARE(accountReady.size(), 2);
        QCOMPARE(lost.size(), 1);
        // The drop is reported once at both levels: lost by the push object, disabled by the
        // account. The short interval set above makes the retry follow at once.
        QCOMPARE(disabled.size(), 1);
        QCOMPARE(fixture.server.state().pushConnections(), 2);
    }

    // Closing a connection of one's own is no failure.
    void ownCloseRaisesNothing()
    {
        PushFixture fixture;
        QVERIFY(fixture.started);
        PushNotifications *push = fixture.offerPush();
        QSignalSpy ready(push, &PushNotifications::ready);
        QSignalSpy lost(push, &PushNotifications::connectionLost);
        QSignalSpy failed(push, &PushNotifications::authenticationFailed);
        QTRY_COMPARE(ready.size(), 1);
        // Calling setup() on a live connection closes it and opens another. The state is checked
        // before the event loop runs again, so ready has to be taken back at once.
        push->setup();
        QVERIFY(!push->isReady());
        QTRY_COMPARE(ready.size(), 2);
        QCOMPARE(fixture.server.state().pushConnections(), 2);
        QCOMPARE(lost.size() + failed.size(), 0);
    }

    // wss uses the account's TLS decisions: a certificate the user approved for the
    // account is accepted, an unknown one ends in authenticationFailed.
    void tlsUsesTheAccountsApprovals_data()
    {
        QTest::addColumn<bool>("approved");
        QTest::newRow("approved") << true;
        QTest::newRow("unknown") << false;
    }
    void tlsUsesTheAccountsApprovals()
    {
        QFETCH(bool, approved);
        PushFixture fixture(true);
        QVERIFY(fixture.started);
        QCOMPARE(fixture.server.pushUrl().scheme(), QStringLiteral("wss"));
        if (approved) {
            // Has to happen before offerPush(), since the handshake of the first connection
            // already needs the approval.
            fixture.account->addApprovedCerts({fixture.server.certificate()});
        }
        fixture.account->setPushNotificationsReconnectInterval(60'000);
        PushNotifications *push = fixture.offerPush();
        QSignalSpy ready(push, &PushNotifications::ready);
        QSignalSpy failed(push, &PushNotifications::authenticationFailed);
        // Waits for whichever outcome comes first, so a wrong one fails in the next comparison
        // instead of running into the timeout.
        QTRY_COMPARE(ready.size() + failed.size(), 1);
        QCOMPARE(ready.size(), approved ? 1 : 0);
        // With an unknown certificate no frame may reach the server, since the first ones carry
        // the user name and the password.
        QCOMPARE(fixture.server.state().pushFrames().isEmpty(), !approved);
    }

    // The web socket is read from the capabilities at every connection: a URL that the
    // account would refuse is refused there too, before the password goes out.
    void reconnectChecksTheUrlAgain()
    {
        PushFixture fixture;
        QVERIFY(fixture.started);
        fixture.account->setPushNotificationsReconnectInterval(60'000);
        PushNotifications *push = fixture.offerPush();
        QSignalSpy ready(push, &PushNotifications::ready);
        QSignalSpy lost(push, &PushNotifications::connectionLost);
        QTRY_COMPARE(ready.size(), 1);

        QUrl elsewhere = fixture.server.pushUrl();
        // The name still leads to this machine, so a refusal comes from the check of the URL and
        // not from a host that cannot be reached.
        elsewhere.setHost(QStringLiteral("localhost"));
        QVariantMap capabilities = fixture.server.state().capabilities().toVariantMap();
        capabilities[QStringLiteral("pushwire")] = QVariantMap{
            {QStringLiteral("type"), QStringList{QStringLiteral("files")}},
            {QStringLiteral("endpoints"), QVariantMap{{QStringLiteral("websocket"), elsewhere.toString()}}}};
        Test::LogCapture log;
        fixture.account->setCapabilities(capabilities);
        push->setPingInterval(20);
        // Starts the keep-alive with the new interval of 20 ms and raises ready a second time. The
        // connection is still the old one, as changed capabilities do not replace it.
        fixture.server.sendPushFrame(QStringLiteral("authenticated"));
        QTRY_COMPARE(ready.size(), 2);
        fixture.server.silencePushConnections();

        // The unanswered ping makes the client reconnect, and only then is the new URL read and
        // refused. This ends in connectionLost, not in a second connection.
        QTRY_COMPARE(lost.size(), 1);
        QVERIFY(log.hasWarning(QStringLiteral("Refusing to open the web socket")));
        QCOMPARE(fixture.server.state().pushConnections(), 1);
        // Once, from the first login: the refusal comes before any frame is sent.
        QCOMPARE(fixture.server.state().pushFrames().count(QStringLiteral("secret")), 1);
    }
};

// Unlike QTEST_GUILESS_MAIN, this creates a GUI or widgets application when the matching Qt module
// is linked.
QTEST_MAIN(TestPushNotifications)
#include "tst_pushnotifications.moc"
