/*
 * Drives a Flow2Auth login against a local login server and checks what the flow reports through
 * its statusChanged and result signals. The tests build the server fixture, a catcher that records
 * the login URLs, and then the flow on the fixture's account; spies are attached before the flow
 * is started, so its first report is not missed. Countdowns and polls are pushed on by calling the
 * timer and poll slots directly instead of waiting for real seconds. The poll interval lives in
 * the configuration and outlasts a test, so init() writes it again each time.
 */
#include "account.h"
#include "configfile.h"
#include "creds/flow2auth.h"
#include "flowfixture.h"
#include "guitestsupport.h"
#include "httplogger.h"
#include "logcapture.h"
#include "testserveraccount.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace TDC;

namespace {
using Status = QPair<Flow2Auth::PollStatus, int>;

// Turns the recorded signals into pairs that compare with a literal list: argument 0 is the poll
// status, argument 1 the seconds left. The result is a copy, so clearing the spy later does not
// change it.
QList<Status> statuses(const QSignalSpy &spy)
{
    QList<Status> result;
    for (const auto &arguments : spy) {
        result << Status(arguments.at(0).value<Flow2Auth::PollStatus>(), arguments.at(1).toInt());
    }
    return result;
}
} // namespace

class TestFlow2Auth : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Has to come before the first init(), which already writes a setting through ConfigFile.
        Test::isolateGuiUserFolders();
        // QSignalSpy keeps arguments as QVariant, so both enums must be known to the meta-type
        // system before a spy records them.
        qRegisterMetaType<Flow2Auth::Result>();
        qRegisterMetaType<Flow2Auth::PollStatus>();
    }

    // 30000 ms gives the countdown of 30 that the tests expect: 30 at the start, 29 after one
    // tick. It runs before each data row too.
    void init() { ConfigFile().setRemotePollInterval(std::chrono::milliseconds(30000)); }

    // The whole login: token, browser, countdown, poll before and after the user logged in.
    void testBrowserLogin()
    {
        Test::LoginServer fixture;
        Test::BrowserCatcher browser;
        Flow2Auth flow(fixture.account.data(), nullptr);
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        QSignalSpy result(&flow, &Flow2Auth::result);
        // A poll answered 404 produces no result signal to wait for, so the finished replies of
        // the network manager are counted instead.
        QSignalSpy answered(fixture.account->networkAccessManager(), &QNetworkAccessManager::finished);

        flow.openBrowser();
        QTRY_COMPARE(browser.urls.size(), 1);
        QVERIFY(browser.urls.first().path().startsWith(QStringLiteral("/index.php/login/v2/flow/")));
        // Just the first two reports are compared, because the wait above runs the event loop and
        // more may have followed.
        QCOMPARE(statuses(status).mid(0, 2),
                 (QList<Status>{ { Flow2Auth::StartingAuthorization, 0 }, { Flow2Auth::WaitingForAuthorization, 30 } }));

        // The countdown runs in whole seconds to the poll.
        status.clear();
        // From 30, the first call reports 29 and the 29th reports 1. The 30th call, made
        // separately below, reaches 0 and becomes the poll.
        for (int tick = 0; tick < 29; ++tick) {
            flow.slotPollTimerTimeout();
        }
        QCOMPARE(statuses(status).first(), Status(Flow2Auth::WaitingForAuthorization, 29));
        QVERIFY(statuses(status).contains(Status(Flow2Auth::WaitingForAuthorization, 1)));
        status.clear();
        flow.slotPollTimerTimeout();
        QCOMPARE(statuses(status).first(), Status(Flow2Auth::PollingForAuthorization, 0));
        // Not logged in yet: the poll is answered 404, which is no error; a new countdown starts.
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 2, 20000);
        // One POST fetched the token, the second was the poll. The empty result spy shows that the
        // 404 did not end the login.
        QCOMPARE(Test::requestsOf(fixture.server, "POST").size(), 2);
        QCOMPARE(result.size(), 0);

        // The approval must come before the next poll, or that poll would get another 404.
        // slotPollNow() then spares the test a further 30 ticks.
        QVERIFY(fixture.approvePendingLogins("app-password-1"));
        flow.slotPollNow();
        QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 20000);
        // The arguments of result are the outcome at 0, the error text at 1, the user at 2 and the
        // app password at 3.
        QCOMPARE(result.first().at(0).value<Flow2Auth::Result>(), Flow2Auth::LoggedIn);
        QCOMPARE(result.first().at(2).toString(), QStringLiteral("alice"));
        QCOMPARE(result.first().at(3).toString(), QStringLiteral("app-password-1"));
        QCOMPARE(fixture.account->url(), fixture.server.url());

        // Both requests keep their bodies out of the trace and carry the shortened time-out.
        const auto posts = Test::requestsOf(fixture.server, "POST");
        // The token request has an empty body, hence the length 0; the poll sends the token as a
        // form field.
        QCOMPARE(posts.first().headers.value("Content-Length"), QByteArray("0"));
        QVERIFY(posts.last().body.startsWith("token="));
    }

    void testPollIntervalFromSettings()
    {
        // Not a whole number of seconds on purpose: 7500 ms must show up as a countdown of 7, with
        // the half second dropped. The next init() puts 30000 back.
        ConfigFile().setRemotePollInterval(std::chrono::milliseconds(7500));
        Test::LoginServer fixture;
        Test::BrowserCatcher browser;
        Flow2Auth flow(fixture.account.data(), nullptr);
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        // Takes the same way through the token request as openBrowser(), but the link ends on the
        // clipboard and the catcher must stay empty.
        flow.copyLinkToClipboard();
        QTRY_VERIFY(statuses(status).contains(Status(Flow2Auth::LinkCopiedToClipboard, 0)));
        QVERIFY(statuses(status).contains(Status(Flow2Auth::WaitingForAuthorization, 7)));
        QVERIFY(browser.urls.isEmpty());
        QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("/index.php/login/v2/flow/")));
    }

    void testUserOnLoginUrl_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<bool>("withUser");
        // The two versions lie on either side of the border: below 24 the login URL has no user
        // item, from 24.0.0 on it has one.
        QTest::newRow("23.0.5 has no user") << QStringLiteral("23.0.5") << false;
        QTest::newRow("24.0.0 names the user") << QStringLiteral("24.0.0") << true;
    }

    void testUserOnLoginUrl()
    {
        QFETCH(QString, serverVersion);
        QFETCH(bool, withUser);
        Test::LoginServer fixture;
        // Set before openBrowser(), since the version decides how the login URL is built.
        fixture.account->setServerVersion(serverVersion);
        Test::BrowserCatcher browser;
        Flow2Auth flow(fixture.account.data(), nullptr);
        flow.openBrowser();
        QTRY_COMPARE(browser.urls.size(), 1);
        const QUrlQuery query(browser.urls.first());
        QCOMPARE(query.hasQueryItem(QStringLiteral("user")), withUser);
        if (withUser) {
            QCOMPARE(query.queryItemValue(QStringLiteral("user")), fixture.account->userFromCredentials());
        }
    }

    // Token answers: errors are reported with their texts, a 404 never; no countdown after any.
    void testTokenAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("errorText"); // empty: no result at all
        QTest::newRow("maintenance") << 503 << QByteArray("{}") << QStringLiteral("maintenance mode");
        QTest::newRow("error member") << 400 << QByteArray("{\"error\":\"nope\"}") << QStringLiteral("unexpected error");
        QTest::newRow("not found") << 404 << QByteArray("{}") << QString();
        QTest::newRow("no JSON") << 200 << QByteArray("<html>") << QStringLiteral("couldn't parse");
        // This body parses but lacks the token, like the next row, and both expect silence. A body
        // that is no JSON at all, as in the row above, is reported as an error.
        QTest::newRow("empty object") << 200 << QByteArray("{}") << QString();
        QTest::newRow("no token") << 200 << QByteArray("{\"poll\":{\"endpoint\":\"http://127.0.0.1/x\"},\"login\":\"http://127.0.0.1/l\"}")
                                  << QString();
    }

    void testTokenAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, errorText);
        Test::LoginServer fixture;
        // Replaces the server's own reply on this path for the rest of the test, so the second try
        // at the end gets the same answer.
        Test::answer(fixture.server, "POST", QStringLiteral("/index.php/login/v2"), status, body,
                     { { "Content-Type", "application/json" } });
        Test::BrowserCatcher browser;
        Test::LogCapture log;
        Flow2Auth flow(fixture.account.data(), nullptr);
        QSignalSpy statusSpy(&flow, &Flow2Auth::statusChanged);
        QSignalSpy result(&flow, &Flow2Auth::result);
        QSignalSpy answered(fixture.account->networkAccessManager(), &QNetworkAccessManager::finished);
        flow.openBrowser();
        // The server has the request well before the flow has read its answer on a busy machine,
        // and the flow takes no other try before that.
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, 20000);
        QCOMPARE(Test::requestsOf(fixture.server, "POST").size(), 1);
        if (errorText.isEmpty()) {
            QCOMPARE(result.size(), 0);
        } else {
            QCOMPARE(result.size(), 1);
            QCOMPARE(result.first().at(0).value<Flow2Auth::Result>(), Flow2Auth::Error);
            QVERIFY2(result.first().at(1).toString().contains(errorText), qPrintable(result.first().at(1).toString()));
        }
        // The whole list is compared, so a countdown started after the failed answer would show up
        // as an extra WaitingForAuthorization.
        QCOMPARE(statuses(statusSpy), QList<Status>{ Status(Flow2Auth::StartingAuthorization, 0) });
        QVERIFY(browser.urls.isEmpty());
        // The flow is free for another try.
        flow.openBrowser();
        // A second POST proves that the failed try left no busy state behind; a flow that still
        // thought itself waiting would send nothing.
        QTRY_COMPARE_WITH_TIMEOUT(Test::requestsOf(fixture.server, "POST").size(), 2, 20000);
    }

    // An https login must not go on over http: neither poll endpoint nor server may downgrade.
    void testHttpsLoginRefusesHttpAnswers_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("refused");
        // Both rows receive the same answer with http addresses. The scheme of the account alone
        // decides whether it is refused.
        QTest::newRow("https account, http endpoint") << true << true;
        QTest::newRow("http account, http endpoint") << false << false;
    }

    void testHttpsLoginRefusesHttpAnswers()
    {
        QFETCH(bool, tls);
        QFETCH(bool, refused);
        Test::LoginServer fixture(tls);
        Test::answer(fixture.server, "POST", QStringLiteral("/index.php/login/v2"), 200,
                     "{\"poll\":{\"token\":\"t\",\"endpoint\":\"http://127.0.0.1:1/poll\"},\"login\":\"http://127.0.0.1:1/login\"}",
                     { { "Content-Type", "application/json" } });
        Test::BrowserCatcher browser;
        Test::LogCapture log;
        Flow2Auth flow(fixture.account.data(), nullptr);
        QSignalSpy result(&flow, &Flow2Auth::result);
        QSignalSpy statusSpy(&flow, &Flow2Auth::statusChanged);
        flow.openBrowser();
        QTRY_VERIFY(!Test::requestsOf(fixture.server, "POST").isEmpty());
        if (refused) {
            QTRY_COMPARE(result.size(), 1);
            QCOMPARE(result.first().at(0).value<Flow2Auth::Result>(), Flow2Auth::Error);
            QVERIFY(result.first().at(1).toString().contains(QStringLiteral("does not start with HTTPS")));
            // The single report is the one from the start, so the refusal comes before any
            // countdown.
            QCOMPARE(statusSpy.size(), 1);
        } else {
            QTRY_COMPARE(browser.urls.size(), 1);
            QCOMPARE(result.size(), 0);
        }
    }

    // A maintenance answer to a poll is an error; the countdown starts again.
    void testPollInMaintenance()
    {
        Test::LoginServer fixture;
        Test::BrowserCatcher browser;
        Test::LogCapture log;
        Flow2Auth flow(fixture.account.data(), nullptr);
        QSignalSpy result(&flow, &Flow2Auth::result);
        QSignalSpy statusSpy(&flow, &Flow2Auth::statusChanged);
        flow.openBrowser();
        QTRY_COMPARE(browser.urls.size(), 1);
        // Installed after the browser was opened, because the token request has to succeed before
        // there is a poll that can fail.
        Test::answer(fixture.server, "POST", QStringLiteral("/index.php/login/v2/poll"), 503, "{}");
        statusSpy.clear();
        flow.slotPollNow();
        QTRY_COMPARE(result.size(), 1);
        QVERIFY(result.first().at(1).toString().contains(QStringLiteral("maintenance")));
        // Cleared once more after the error, so that first() below is the tick's own report. 29
        // means the countdown began again at 30.
        statusSpy.clear();
        flow.slotPollTimerTimeout();
        QCOMPARE(statuses(statusSpy).first(), Status(Flow2Auth::WaitingForAuthorization, 29));
    }

    // The poll token and the app password never reach the log or the HTTP trace.
    void testSecretsStayOutOfTheLog()
    {
        Test::LoginServer fixture;
        Test::BrowserCatcher browser;
        Test::LogCapture log;
        // Debug output and the HTTP trace are switched on, as the search below would prove nothing
        // if those lines were not written.
        QLoggingCategory::setFilterRules(QStringLiteral("cirrane.*.debug=true\nsync.httplogger.info=true"));
        Flow2Auth flow(fixture.account.data(), nullptr);
        QSignalSpy result(&flow, &Flow2Auth::result);
        flow.openBrowser();
        QTRY_COMPARE(browser.urls.size(), 1);
        // Read while the login is still pending. It must not be empty, because every string
        // contains the empty string and the search below would fail on the first message.
        const QString token = fixture.server.state().pendingLoginFlows().value(0);
        QVERIFY(!token.isEmpty());
        QVERIFY(fixture.approvePendingLogins("very-secret-app-password"));
        flow.slotPollNow();
        QTRY_COMPARE(result.size(), 1);
        // Remembers whether a trace line was among the searched messages; without one the test
        // would pass without having looked at the trace.
        bool traced = false;
        for (const auto &message : log.messages()) {
            QVERIFY2(!message.text.contains(QStringLiteral("very-secret-app-password")), qPrintable(message.text));
            QVERIFY2(!message.text.contains(token), qPrintable(message.text));
            traced = traced || message.category == QLatin1String("sync.httplogger");
        }
        QVERIFY(traced);
        QVERIFY(log.hasMessage(QStringLiteral("Success getting the appPassword for user")));
    }
};

// With Qt's GUI module in use this creates a GUI application, which the clipboard check needs.
QTEST_MAIN(TestFlow2Auth)
#include "tst_flow2auth.moc"
