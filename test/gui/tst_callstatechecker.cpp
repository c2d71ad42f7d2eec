// The call-state checker of the incoming-call window: polling, the version switch of the
// call API, the reasons that end the ringing, and the guards around its requests. The
// intervals are shortened; nothing waits for the real 5 or 60 seconds.
#include "accountmanager.h"
#include "accountserverfixture.h"
#include "callstatechecker.h"
#include "guitestsupport.h"
#include "logcapture.h"
#include "testserveraccount.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;

class TestCallStateChecker : public QObject
{
    Q_OBJECT

    Test::AccountServerFixture _fixture;
    AccountState *_state = nullptr;

    // The call-state polls the server answered, of every call or of the call of token only.
    QList<TestServer::RecordedRequest> polls(const QString &token = {})
    {
        auto requests = Test::requestsOf(_fixture.server, "GET");
        const QByteArray call = "/call/" + token.toUtf8();
        requests.removeIf([&](const TestServer::RecordedRequest &request) {
            return !request.target.startsWith("/ocs/v2.php/apps/brisal/")
                || (!token.isEmpty() && !request.target.contains(call));
        });
        return requests;
    }

    std::unique_ptr<CallStateChecker> checker(const QString &token, int pollMs = 20, int limitMs = 60000)
    {
        auto result = std::make_unique<CallStateChecker>();
        result->setIntervals(pollMs, limitMs);
        result->setAccountState(_state);
        result->setToken(token);
        return result;
    }

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        QString error;
        QVERIFY2(_fixture.start(&error), qPrintable(error));
        _state = AccountManager::instance()->addAccount(_fixture.account);
        _state->setState(AccountState::Connected);
    }

    void init()
    {
        _fixture.server.state().clearFaults();
        _fixture.server.state().clearRequests();
        _fixture.server.state().setCallParticipants(QStringLiteral("tok"), {QStringLiteral("bob")});
        _fixture.server.state().setVersion(QStringLiteral("32.0.2.1"));
        _fixture.account->setServerVersion(QStringLiteral("32.0.2"));
    }

    // The API and the participant key follow the server version; the alert ends once the user
    // shows up among the participants, not before.
    void testJoined_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("api");
        QTest::newRow("21.0.9") << "21.0.9" << "v1";
        QTest::newRow("22.0.0") << "22.0.0" << "v4";
    }

    void testJoined()
    {
        QFETCH(QString, version);
        QFETCH(QString, api);
        _fixture.server.state().setVersion(version + QStringLiteral(".0"));
        _fixture.account->setServerVersion(version);
        auto check = checker(QStringLiteral("tok"));
        QSignalSpy stop(check.get(), &CallStateChecker::stopNotifying);
        QTRY_VERIFY_WITH_TIMEOUT(polls().size() >= 3, 20000);
        QVERIFY(stop.isEmpty());
        // The last poll: a loaded server may record the previous row's last poll after this row began.
        QCOMPARE(polls().last().path, QStringLiteral("/ocs/v2.php/apps/brisal/api/%1/call/tok").arg(api));

        Test::LogCapture log;
        _fixture.server.state().setCallParticipants(QStringLiteral("tok"), {QStringLiteral("bob"), QStringLiteral("alice")});
        QVERIFY(stop.wait(20000));
        QCOMPARE(stop.size(), 1);
        QVERIFY(!check->checking());
        QVERIFY(log.hasMessage(QStringLiteral("Found own account ID in participants list, meaning call has been joined.")));
        // Another user whose id only differs in case is not the user.
        _fixture.server.state().setCallParticipants(QStringLiteral("tok"), {QStringLiteral("Alice")});
        const int before = int(polls().size());
        check->setChecking(true);
        QTRY_VERIFY_WITH_TIMEOUT(polls().size() >= before + 2, 20000);
        QCOMPARE(stop.size(), 1);
    }

    // An empty participant list: the call was abandoned.
    void testAbandoned()
    {
        _fixture.server.state().setCallParticipants(QStringLiteral("tok"), {});
        Test::LogCapture log;
        auto check = checker(QStringLiteral("tok"));
        QSignalSpy stop(check.get(), &CallStateChecker::stopNotifying);
        QVERIFY(stop.wait(20000));
        QVERIFY(!check->checking());
        QVERIFY(log.hasMessage(QStringLiteral("Call has no participants and has therefore been abandoned.")));
    }

    // Without any answer the alert ends when the limit passes; setting the token again starts
    // the limit anew.
    void testRingingLimit()
    {
        auto rule = Test::faultOn("GET", QStringLiteral("/ocs/v2.php/apps/brisal/*"));
        rule.status = 500;
        _fixture.server.state().addFault(rule);
        Test::LogCapture log;
        auto check = checker(QStringLiteral("tok"), 20, 400);
        QSignalSpy stop(check.get(), &CallStateChecker::stopNotifying);
        QTest::qWait(250);
        check->setToken(QStringLiteral("tok"));
        QElapsedTimer sinceReset;
        sinceReset.start();
        QVERIFY(stop.wait(20000));
        // Not the 150 ms left of the first limit (coarse timers may fire 5 % early).
        QVERIFY(sinceReset.elapsed() >= 300);
        QVERIFY(!check->checking());
        QVERIFY(log.hasMessage(QStringLiteral("Notification timer elapsed, stopping call checking of call with token: \"tok\"")));
        QVERIFY(log.hasMessage(QStringLiteral("Failed to retrieve call state data. Server returned status code:  500")));
    }

    // A tick while the previous poll is still on its way sends nothing.
    void testOnePollInFlight()
    {
        // A call of its own: a late poll of the previous test must not take the one delay.
        const QString token = QStringLiteral("inflight");
        _fixture.server.state().setCallParticipants(token, {QStringLiteral("bob")});
        auto rule = Test::faultOn("GET", QStringLiteral("/ocs/v2.php/apps/brisal/*/call/") + token + u'*');
        rule.delayMs = 600;
        rule.times = 1;
        _fixture.server.state().addFault(rule);
        auto check = checker(token, 20);
        QTest::qWait(400);
        QCOMPARE(polls(token).size(), 0); // recorded when answered
        QTRY_VERIFY_WITH_TIMEOUT(polls(token).size() >= 2, 20000);
    }

    // The switches: a reset always leaves polling on, and every switch is signalled.
    void testSwitches()
    {
        CallStateChecker check;
        check.setIntervals(60000, 60000);
        QSignalSpy changed(&check, &CallStateChecker::checkingChanged);
        QSignalSpy tokenChanged(&check, &CallStateChecker::tokenChanged);
        check.setChecking(false);
        QCOMPARE(changed.size(), 1);
        check.setToken(QStringLiteral("t"));
        QCOMPARE(tokenChanged.size(), 1);
        QVERIFY(check.checking());
        QCOMPARE(changed.size(), 3);
        check.setAccountState(_state);
        QVERIFY(check.checking());
    }

    // Polls that cannot be sent: logged, skipped, and polling goes on.
    void testNoPoll_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("log");
        QTest::newRow("disconnected") << "tok" << false << "Could not connect, can't check call state.";
        QTest::newRow("no token") << "" << true << "No call token set, can't check without it.";
        QTest::newRow("dot dot") << ".." << true << "cannot name a call, not checking.";
    }

    void testNoPoll()
    {
        QFETCH(QString, token);
        QFETCH(bool, connected);
        QFETCH(QString, log);
        _state->setState(connected ? AccountState::Connected : AccountState::Disconnected);
        Test::LogCapture capture;
        auto check = checker(token);
        QTRY_VERIFY_WITH_TIMEOUT(capture.hasMessage(log), 5000);
        QTest::qWait(100); // answers to the checkers of earlier tests
        _fixture.server.state().clearRequests();
        QTest::qWait(100);
        QVERIFY(check->checking());
        QVERIFY(polls().isEmpty());
        _state->setState(AccountState::Connected);
    }

    // A token that is not a plain segment is sent as one.
    void testTokenStaysOneSegment()
    {
        auto check = checker(QStringLiteral("a/../b?c"));
        QTRY_VERIFY_WITH_TIMEOUT(!polls().isEmpty(), 20000);
        QCOMPARE(polls().first().target, QByteArray("/ocs/v2.php/apps/brisal/api/v4/call/a%2F..%2Fb%3Fc?format=json"));
    }
};

QTEST_MAIN(TestCallStateChecker)
#include "tst_callstatechecker.moc"
