/*
 * Drives AccountState with connection check results, clock steps and push signals, and compares
 * the resulting state, retry count, error list and signals. Most tests put a ProbeState on the
 * account of a started AccountServerFixture, feed results into slotConnectionValidatorResult() and
 * read how many checks were asked for. A few run a real AccountState instead, whose own requests
 * reach the test server and are read back from its request log. Tests that need long pauses
 * install a ManualClock before the state exists and then move it by hand. Counters are saved just
 * before the step under test, because setting up a state already asks for checks.
 */
#include "account.h"
#include "accountserverfixture.h"
#include "accountstate.h"
#include "guitestsupport.h"
#include "httptestcredentials.h"
#include "inmemorykeychainstore.h"
#include "logcapture.h"
#include "pushnotifications.h"
#include "testserveraccount.h"
#include "userstatusconnector.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;

namespace {
using Status = ConnectionValidator::Status;

// A state whose connection checks are only counted, so that a test feeds check results itself.
class ProbeState : public AccountState
{
public:
    using AccountState::AccountState;
    // Does not call the base class: a real check would deliver a result of its own between those
    // the test feeds in.
    void checkConnectivity() override { ++checks; }
    // Compared with a value saved earlier rather than with a fixed number, since the first
    // periodic check and some state changes add to it as well.
    int checks = 0;
};

// A clock the test moves by hand.
struct ManualClock
{
    // In milliseconds, like the pauses the tests add to it. The tests depend on differences, not
    // on the starting value.
    qint64 now = 1000000;
    ManualClock()
    {
        // The function holds a pointer to this object, so a ManualClock must stay where it was
        // built for as long as states ask it for the time.
        AccountState::setClock([this] { return now; });
    }
    // The clock is static in AccountState and would outlive the test. The empty function takes the
    // pointer to this object out again, also when a failed check leaves the test early.
    ~ManualClock() { AccountState::setClock({}); }
};

// Builds the state and lets its start-up check happen, so that a count saved afterwards moves only
// through what the test does next. The account has to come from a fixture that is already started.
QExplicitlySharedDataPointer<ProbeState> probeState(const AccountPtr &account)
{
    // QExplicitlySharedDataPointer uses the reference count inside the state itself, so the state
    // is freed with the last such pointer.
    QExplicitlySharedDataPointer<ProbeState> state(new ProbeState(account));
    QCoreApplication::processEvents(); // the first periodic check
    return state;
}

// Two entries for the server's app list: a complete one, and one with an empty id and no address
// or icon. The second still counts in appList(), but a search for an empty id must not find it.
QJsonArray navigationApps()
{
    return { QJsonObject{ { "id", "files" }, { "name", "Files" }, { "href", "https://cloud.example.com/apps/files/" },
                          { "icon", "https://cloud.example.com/files.svg" } },
             QJsonObject{ { "id", "" }, { "name", "Nameless" } } };
}
} // namespace

// The connection state machine of one account: its reaction to each check result, the timing
// rules (back-off, availability probe, held-back reconnection), sign-out and sign-in, push
// readiness and the navigation apps, against the test server where requests matter.
class TestAccountState : public QObject
{
    Q_OBJECT

    Test::InMemoryKeychainStore _keychain;

private slots:
    void initTestCase()
    {
        // Comes before any account exists, so that settings and files written by the tests do not
        // land in the folders of the user who runs them.
        Test::isolateGuiUserFolders();
        // A static setting that holds for the real checks of all tests here. Five seconds stay
        // well below the 20 second limits the tests wait for, so a request that hangs ends as a
        // result and not as an expired wait.
        ConnectionValidator::setRequestTimeout(5000);
    }

    // A real AccountState starts its first check from the event loop. The state is therefore still
    // Disconnected, and the server has heard nothing, until QTRY_COMPARE_WITH_TIMEOUT begins to
    // process events.
    void testReachesConnectedOnTheNextTurn()
    {
        Test::AccountServerFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        fixture.server.state().setNavigationApps(navigationApps());
        AccountStatePtr state(new AccountState(fixture.account));
        QCOMPARE(state->state(), AccountState::Disconnected);
        QVERIFY(fixture.server.state().requests().isEmpty()); // nothing started inside the constructor

        QSignalSpy apps(state.data(), &AccountState::hasFetchedNavigationApps);
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 20000);
        QCOMPARE(state->connectionStatus(), Status::Connected);
        QCOMPARE(state->retryCount(), 0);
        // Once from the isConnectedChanged wiring, once from the result handling.
        QTRY_COMPARE(apps.count(), 2);
        // The server's own count shows that both signals stand for a request that was really sent,
        // not for one answer announced twice.
        QCOMPARE(Test::requestPaths(fixture.server, "GET").count(QStringLiteral("/ocs/v2.php/core/navigation/apps")), 2);
        QCOMPARE(state->appList().size(), 2);
        QCOMPARE(state->findApp(QStringLiteral("files"))->url(), QUrl(QStringLiteral("https://cloud.example.com/apps/files/")));
        // The entry without an id is in the list, yet looking up an empty id gives null instead of
        // that entry.
        QCOMPARE(state->findApp(QString()), nullptr);

        // A folder's successful ETag request within the poll interval spares the check.
        fixture.server.state().clearRequests();
        // Ten seconds ago lies within the poll interval, so checkConnectivity() returns without
        // sending. The wait gives an unwanted PROPFIND time to arrive before the log is judged
        // empty.
        state->setLastSuccessfulEtagRequestTime(QDateTime::currentDateTimeUtc().addSecs(-10));
        state->checkConnectivity();
        QTest::qWait(300);
        QVERIFY(Test::requestsOf(fixture.server, "PROPFIND").isEmpty());
        // A null time means that no folder request vouches for the connection, so the same call
        // now does send its PROPFIND.
        state->setLastSuccessfulEtagRequestTime(QDateTime());
        state->checkConnectivity();
        QTRY_COMPARE(Test::requestsOf(fixture.server, "PROPFIND").size(), 1);
    }

    // Setting the current state again still emits stateChanged once, but neither
    // isConnectedChanged nor a new check follows. Receivers of stateChanged must therefore cope
    // with a state they already know, as the list in testServiceUnavailableEpisode does.
    void testSetStateToTheSameState()
    {
        Test::AccountServerFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        const auto state = probeState(fixture.account);
        QSignalSpy changed(state.data(), &AccountState::stateChanged);
        QSignalSpy connected(state.data(), &AccountState::isConnectedChanged);
        const int checks = state->checks;
        state->setState(state->state());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(connected.count(), 0);
        QCOMPARE(state->checks, checks);
    }

    void testCheckResultToState_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("expected");
        // The retry count after this single result, starting from 0. It is 1 for Undefined,
        // NotConfigured, StatusNotFound and Timeout and stays 0 for the other rows.
        QTest::addColumn<int>("retries");
        // Whether handling the result asks for another check at once. That holds for both
        // credentials results, for a redirect and for an unavailable service, but not for
        // maintenance mode.
        QTest::addColumn<bool>("checksAgain");

        QTest::newRow("Connected") << int(Status::Connected) << int(AccountState::Connected) << 0 << false;
        QTest::newRow("Undefined") << int(Status::Undefined) << int(AccountState::Disconnected) << 1 << false;
        QTest::newRow("NotConfigured") << int(Status::NotConfigured) << int(AccountState::Disconnected) << 1 << false;
        QTest::newRow("ServerVersionMismatch") << int(Status::ServerVersionMismatch) << int(AccountState::ConfigurationError)
                                               << 0 << false;
        QTest::newRow("CredentialsNotReady") << int(Status::CredentialsNotReady) << int(AccountState::AskingCredentials)
                                             << 0 << true;
        QTest::newRow("CredentialsWrong") << int(Status::CredentialsWrong) << int(AccountState::AskingCredentials) << 0
                                          << true;
        QTest::newRow("SslError") << int(Status::SslError) << int(AccountState::SignedOut) << 0 << false;
        QTest::newRow("StatusNotFound") << int(Status::StatusNotFound) << int(AccountState::NetworkError) << 1 << false;
        QTest::newRow("Timeout") << int(Status::Timeout) << int(AccountState::NetworkError) << 1 << false;
        QTest::newRow("StatusRedirect") << int(Status::StatusRedirect) << int(AccountState::RedirectDetected) << 0 << true;
        QTest::newRow("ServiceUnavailable") << int(Status::ServiceUnavailable) << int(AccountState::ServiceUnavailable)
                                            << 0 << true;
        QTest::newRow("MaintenanceMode") << int(Status::MaintenanceMode) << int(AccountState::MaintenanceMode) << 0 << false;
        QTest::newRow("NeedToSignTermsOfService") << int(Status::NeedToSignTermsOfService)
                                                  << int(AccountState::NeedToSignTermsOfService) << 0 << false;
    }

    // Feeds one result into a fresh state and reads everything it may touch: state, retry count,
    // checks, error texts and the terms signal.
    void testCheckResultToState()
    {
        QFETCH(int, status);
        QFETCH(int, expected);
        QFETCH(int, retries);
        QFETCH(bool, checksAgain);
        Test::AccountServerFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        const auto state = probeState(fixture.account);
        const int checks = state->checks;
        QSignalSpy terms(state.data(), &AccountState::termsOfServiceChanged);

        state->slotConnectionValidatorResult(Status(status), { QStringLiteral("why") });
        QCOMPARE(int(state->state()), expected);
        QCOMPARE(state->retryCount(), retries);
        // Compares with "greater than" because the row says whether a check follows, not how many
        // do.
        QCOMPARE(state->checks > checks, checksAgain);
        QCOMPARE(state->connectionErrors(), QStringList{ QStringLiteral("why") });
        // The terms signal belongs to the change into or out of the terms state. From a fresh
        // state, only the row that enters it may emit.
        QCOMPARE(terms.count(), status == Status::NeedToSignTermsOfService ? 1 : 0);

        // Results that arrive while signed out change nothing.
        state->setState(AccountState::SignedOut);
        // Stands for the answer of a check that was under way when the user signed out. If it were
        // accepted, the account would connect again by itself; the old error text shows that the
        // result was dropped whole.
        state->slotConnectionValidatorResult(Status::Connected, {});
        QCOMPARE(state->state(), AccountState::SignedOut);
        QCOMPARE(state->connectionErrors(), QStringList{ QStringLiteral("why") });
    }

    // Three results give two signals: entering the terms state, no signal for the repeated result,
    // then leaving it. The second signal argument carries the new state.
    void testTermsAcceptedAnnounced()
    {
        Test::AccountServerFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        const auto state = probeState(fixture.account);
        QSignalSpy terms(state.data(), &AccountState::termsOfServiceChanged);
        state->slotConnectionValidatorResult(Status::NeedToSignTermsOfService, {});
        state->slotConnectionValidatorResult(Status::NeedToSignTermsOfService, {});
        state->slotConnectionValidatorResult(Status::Connected, {});
        QCOMPARE(terms.count(), 2);
        QCOMPARE(terms.at(0).at(1).value<AccountState::State>(), AccountState::NeedToSignTermsOfService);
        QCOMPARE(terms.at(1).at(1).value<AccountState::State>(), AccountState::Connected);
    }

    // After a 503 a successful check is held back until the account's reconnection delay has
    // passed since the first successful result.
    void testReconnectionHeldBack()
    {
        Test::AccountServerFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        // Made before the state, so that the times the state notes down come from the same clock
        // as the later steps.
        ManualClock clock;
        const auto state = probeState(fixture.account);
        state->setReconnectionDelay(120000);
        state->slotConnectionValidatorResult(Status::ServiceUnavailable, {});
        QCOMPARE(state->state(), AccountState::ServiceUnavailable);

        Test::LogCapture log;
        // Traced with the clock's start at 1000000: the 503 comes at 1000000 and the first success
        // at 1010000, where the waiting time of 120000 begins. At 1070000 only 60000 have passed;
        // at 1130000 exactly 120000 have, and that is enough to connect.
        clock.now += 10000;
        state->slotConnectionValidatorResult(Status::Connected, {});
        QCOMPARE(state->state(), AccountState::ServiceUnavailable);
        QVERIFY(log.hasMessage(QStringLiteral("AccountState reconnection: delaying for")));
        clock.now += 60000;
        state->slotConnectionValidatorResult(Status::Connected, {});
        QCOMPARE(state->state(), AccountState::ServiceUnavailable);
        QVERIFY(log.hasMessage(QStringLiteral("AccountState reconnection: only")));
        clock.now += 60000;
        state->slotConnectionValidatorResult(Status::Connected, {});
        QCOMPARE(state->state(), AccountState::Connected);
    }

    // Runs on the real clock: a held-back success must lead to a new check by itself once the
    // delay is over, otherwise the account would wait for the next periodic check. Here
    // maintenance mode is what holds the success back.
    void testHeldBackReconnectionChecksAgainAfterTheDelay()
    {
        Test::AccountServerFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        const auto state = probeState(fixture.account);
        const int delay = state->reconnectionDelay();
        // The delay an account starts with lies from one minute up to, but not including, five
        // minutes. The test reads it before replacing it with 50 ms.
        QVERIFY(delay >= 60000 && delay < 300000);
        state->setReconnectionDelay(50);
        state->slotConnectionValidatorResult(Status::MaintenanceMode, {});
        const int checks = state->checks;
        state->slotConnectionValidatorResult(Status::Connected, {});
        QTRY_COMPARE(state->checks, checks + 1);
    }

    // The periodic check pauses for the number of failed checks times the interval, at least one
    // and at most eight intervals.
    void testBackOffByRetryCount_data()
    {
        QTest::addColumn<int>("failures");
        // In milliseconds, with an interval of 62000: no failure still waits one interval, three
        // failures wait 3 * 62000 = 186000, and twenty are cut to 8 * 62000 = 496000.
        QTest::addColumn<int>("pause");
        QTest::newRow("after a success") << 0 << 62000;
        QTest::newRow("one failure") << 1 << 62000;
        QTest::newRow("three failures") << 3 << 186000;
        QTest::newRow("twenty failures") << 20 << 496000;
    }

    // Finds the exact edge of the pause. One millisecond before it slotCheckConnection() does
    // nothing; at the edge it asks for one check.
    void testBackOffByRetryCount()
    {
        QFETCH(int, failures);
        QFETCH(int, pause);
        Test::AccountServerFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        ManualClock clock;
        const auto state = probeState(fixture.account);
        if (failures == 0) {
            // The success leaves the retry count at 0 and the change to Disconnected ends the
            // connection, so this row measures the shortest pause of an account that is not
            // connected.
            state->slotConnectionValidatorResult(Status::Connected, {});
            state->setState(AccountState::Disconnected);
        }
        // The clock stands still meanwhile, so the failures share one time and the pause is
        // counted from there. For three failures the check is due at 1000000 + 186000 = 1186000.
        for (int i = 0; i < failures; ++i) {
            state->slotConnectionValidatorResult(Status::Timeout, {});
        }
        const int checks = state->checks;
        clock.now += pause - 1;
        state->slotCheckConnection();
        QCOMPARE(state->checks, checks);
        clock.now += 1;
        state->slotCheckConnection();
        QCOMPARE(state->checks, checks + 1);
    }

    void testNoPeriodicCheckInSomeStates_data()
    {
        QTest::addColumn<int>("state");
        QTest::newRow("ConfigurationError") << int(AccountState::ConfigurationError);
        QTest::newRow("AskingCredentials") << int(AccountState::AskingCredentials);
        QTest::newRow("SignedOut") << int(AccountState::SignedOut);
    }

    // The periodic check must leave a state alone when checking again cannot help or when the user
    // has to act first.
    void testNoPeriodicCheckInSomeStates()
    {
        QFETCH(int, state);
        Test::AccountServerFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        const auto probe = probeState(fixture.account);
        probe->setState(AccountState::State(state));
        // Saved after setState(), because entering a state can itself ask for a check and would
        // blur the count.
        const int checks = probe->checks;
        probe->slotCheckConnection();
        QCOMPARE(probe->checks, checks);
    }

    // While push notifications are up the server tells of changes itself: a connected account
    // checks periodically until push is ready, then no more.
    void testNoPeriodicCheckWhilePushIsReady()
    {
        ManualClock clock;
        Test::AccountServerFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        fixture.server.state().setPushEnabled(true);
        // the web socket logs in with the password itself
        fixture.account->setCredentials(new Test::HttpTestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        const auto probe = probeState(fixture.account);
        probe->slotConnectionValidatorResult(Status::Connected, {});
        int checks = probe->checks;
        // 620000 ms is more than the longest pause of 496000, so the back-off cannot be what keeps
        // a check from happening, neither here nor after push is ready.
        clock.now += 10 * 62000;
        probe->slotCheckConnection();
        QCOMPARE(probe->checks, ++checks);

        // The capabilities tell the account that the server offers push, which makes it open the
        // web socket. The test then waits for the login on that socket, as an open but unready
        // connection does not replace the periodic check.
        fixture.account->setCapabilities(fixture.server.state().capabilities().toVariantMap());
        QTRY_VERIFY(fixture.account->pushNotifications() && fixture.account->pushNotifications()->isReady());
        QCOMPARE(probe->state(), AccountState::Connected);
        clock.now += 10 * 62000;
        probe->slotCheckConnection();
        QCOMPARE(probe->checks, checks);
    }

    // A 204 of the availability probe cancels the back-off and checks at once.
    void testAvailabilityProbeCancelsBackOff()
    {
        Test::AccountServerFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        // Uses the real clock: the three failures and the check that follows happen within
        // moments, far inside the back-off pause.
        const auto state = probeState(fixture.account);
        for (int i = 0; i < 3; ++i) {
            state->slotConnectionValidatorResult(Status::Timeout, {});
        }
        const int checks = state->checks;
        state->slotCheckConnection();
        QCOMPARE(state->checks, checks); // held back

        state->slotCheckServerAvailibility();
        // Exactly one check follows the answer, and the retry count goes back to 0, so the next
        // periodic checks start again from the shortest pause.
        QTRY_COMPARE(state->checks, checks + 1);
        QCOMPARE(state->retryCount(), 0);
        QVERIFY(Test::requestPaths(fixture.server, "GET").contains(QStringLiteral("/index.php/204")));

        // Connected accounts are not probed.
        fixture.server.state().clearRequests();
        state->slotConnectionValidatorResult(Status::Connected, {});
        state->slotCheckServerAvailibility();
        QTest::qWait(200);
        QVERIFY(!Test::requestPaths(fixture.server, "GET").contains(QStringLiteral("/index.php/204")));
    }

    // Push readiness connects a disconnected account, never one that the user or refused
    // credentials signed out.
    void testPushReadiness_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("expected");
        QTest::newRow("Disconnected") << int(AccountState::Disconnected) << int(AccountState::Connected);
        QTest::newRow("NetworkError") << int(AccountState::NetworkError) << int(AccountState::Connected);
        QTest::newRow("SignedOut") << int(AccountState::SignedOut) << int(AccountState::SignedOut);
        QTest::newRow("AskingCredentials") << int(AccountState::AskingCredentials) << int(AccountState::AskingCredentials);
    }

    // The signal is emitted by hand on the account, so the state's reaction is tested without a
    // push connection. The reaction is immediate and needs no event loop.
    void testPushReadiness()
    {
        QFETCH(int, state);
        QFETCH(int, expected);
        Test::AccountServerFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        const auto probe = probeState(fixture.account);
        probe->setState(AccountState::State(state));
        emit fixture.account->pushNotificationsReady(fixture.account);
        QCOMPARE(int(probe->state()), expected);
    }

    // Signing out keeps the last error texts, so the reason can still be shown. Signing in goes to
    // Disconnected first and asks for exactly one check, which then decides the state.
    void testSignOutAndSignIn()
    {
        Test::AccountServerFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        const auto state = probeState(fixture.account);
        state->slotConnectionValidatorResult(Status::Timeout, { QStringLiteral("Timeout") });
        state->signOut();
        QCOMPARE(state->state(), AccountState::SignedOut);
        QCOMPARE(state->connectionErrors(), QStringList{ QStringLiteral("Timeout") });
        const int checks = state->checks;
        state->signIn();
        QCOMPARE(state->state(), AccountState::Disconnected);
        QCOMPARE(state->checks, checks + 1);
    }

    // A 503 episode end to end: the account drops to ServiceUnavailable and comes back only
    // after its reconnection delay, through a new check.
    void testServiceUnavailableEpisode()
    {
        Test::AccountServerFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        AccountStatePtr state(new AccountState(fixture.account));
        // Set before the first check is done, so the delay is in force when the 503 arrives. It is
        // short enough for the test, yet long enough to tell a held-back return from an immediate
        // one.
        state->setReconnectionDelay(1500);
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 20000);

        auto rule = Test::faultOn("PROPFIND", "/remote.php/dav/files/alice*");
        rule.status = 503;
        // One failing answer: the check that follows the 503 succeeds, so what still keeps the
        // account from connecting is the delay.
        rule.times = 1;
        fixture.server.state().addFault(rule);
        QList<AccountState::State> states{ AccountState::Connected };
        // stateChanged also fires for an unchanged state, so repeats are left out. The list then
        // shows the real path and would expose a detour through another state.
        connect(state.data(), &AccountState::stateChanged, this, [&states](AccountState::State s) {
            if (states.isEmpty() || states.last() != s) {
                states.append(s);
            }
        });
        QElapsedTimer episode;
        // Started before the check, so the measured time includes the whole delay and cannot come
        // out shorter than it.
        episode.start();
        state->checkConnectivity();
        QTRY_COMPARE(state->state(), AccountState::ServiceUnavailable);
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 20000);
        QVERIFY(episode.elapsed() >= 1500);
        QCOMPARE(states, (QList<AccountState::State>{ AccountState::Connected, AccountState::ServiceUnavailable,
                                                       AccountState::Connected }));
    }

    // After a TLS failure the automatic retry signs in again but keeps the certificates the user
    // rejected, so the certificate question does not come back; a sign-in the user starts asks again.
    void testTlsSignOutAndRetries()
    {
        Test::AccountServerFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error, true), qPrintable(error));
        const auto &account = fixture.account;
        int asked = 0;
        // Answers the certificate question with a refusal and counts in asked how often the
        // question came.
        account->setSslErrorHandler(new Test::CountingSslHandler(false, &asked));

        AccountStatePtr state(new AccountState(account));
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::SignedOut, 20000);
        QVERIFY(asked > 0);
        const int askedFirst = asked;

        Test::LogCapture log;
        // The log capture has to exist before this call, as the warning is what shows that the
        // retry was really made: the state ends up SignedOut as before.
        state->slotCheckConnection(); // the periodic retry
        QVERIFY(log.hasWarning(QStringLiteral("Account is signed out due to SSL Handshake error")));
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::SignedOut, 20000);
        // Gives a late certificate question time to show up before the count is compared with the
        // first round.
        QTest::qWait(100);
        QCOMPARE(asked, askedFirst);

        // The way of a user who signs in again: the earlier refusal is forgotten, so the question
        // must come once more.
        state->retrySignIn();
        QTRY_VERIFY_WITH_TIMEOUT(asked > askedFirst, 20000);
    }

    // Desktop notifications are off while the user's online status is "do not disturb".
    void testDesktopNotificationsFollowTheUserStatus()
    {
        Test::AccountServerFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        const auto state = probeState(fixture.account);
        QSignalSpy changed(state.data(), &AccountState::desktopNotificationsAllowedChanged);
        QVERIFY(state->isDesktopNotificationsAllowed());

        // The status is in place before the capability is announced, since the capability makes
        // the account fetch the status and "dnd" should be its first answer.
        fixture.server.state().setUserStatus(QStringLiteral("alice"), { { "status", "dnd" } });
        fixture.server.state().mergeCapabilities({ { "user_status", QJsonObject{ { "enabled", true } } } });
        fixture.account->setCapabilities(fixture.server.state().capabilities().toVariantMap());
        QTRY_VERIFY(!state->isDesktopNotificationsAllowed());
        QCOMPARE(changed.count(), 1);

        fixture.server.state().setUserStatus(QStringLiteral("alice"), { { "status", "away" } });
        // The server does not report the change by itself here, so the status is fetched by hand.
        fixture.account->userStatusConnector()->fetchUserStatus();
        QTRY_VERIFY(state->isDesktopNotificationsAllowed());
        QCOMPARE(changed.count(), 2);
    }

    // Follows the app list through a repeated result and a reconnection. Because ProbeState sends
    // no checks, the GET requests counted after clearRequests() are those for the app list.
    void testNavigationAppsNotModified()
    {
        Test::AccountServerFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        fixture.server.state().setNavigationApps(navigationApps());
        const auto state = probeState(fixture.account);
        QSignalSpy fetched(state.data(), &AccountState::hasFetchedNavigationApps);
        state->slotConnectionValidatorResult(Status::Connected, {});
        QTRY_COMPARE(fetched.count(), 2);
        // A further Connected result while connected asks for nothing.
        state->slotConnectionValidatorResult(Status::Connected, {});
        QTest::qWait(200);
        QCOMPARE(Test::requestPaths(fixture.server, "GET").count(QStringLiteral("/ocs/v2.php/core/navigation/apps")), 2);

        // Reconnected: the stored ETag comes back and the server answers 304.
        fixture.server.state().clearRequests();
        // Leaving Connected is what makes the next Connected result a new connection, and that
        // fetches the app list twice again.
        state->setState(AccountState::Disconnected);
        state->slotConnectionValidatorResult(Status::Connected, {});
        QTRY_COMPARE(Test::requestsOf(fixture.server, "GET").size(), 2);
        QTRY_VERIFY(Test::requestsOf(fixture.server, "GET").last().status == 304);
        QCOMPARE(Test::requestsOf(fixture.server, "GET").first().status, 304);
        QVERIFY(!Test::requestsOf(fixture.server, "GET").first().headers.value("If-None-Match").isEmpty());
        QTest::qWait(200);
        // A 304 carries no list, so no fetch is announced and the two entries from before must
        // still be there.
        QCOMPARE(fetched.count(), 2);
        QCOMPARE(state->appList().size(), 2);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Built after the QApplication and destroyed before it, so that the test object's members live
    // entirely within the lifetime of the application.
    TestAccountState test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_accountstate.moc"
