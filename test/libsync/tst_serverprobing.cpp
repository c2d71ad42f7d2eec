// The probes a client makes before it logs in, against the test server: status.php,
// the cost-free URL and the choice of login method.
#include "configfile.h"
#include "httpcredentials.h"
#include "logcapture.h"
#include "networkjobs.h"
#include "testserver.h"
#include "testutils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;
using TDC::TestServer::FaultRule;

namespace {

// Takes over the base constructors and leaves askFromUser() empty, so a job that wants input from
// the user opens no prompt in a run without a GUI.
class Credentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    void askFromUser() override { }
};

// The two version fields differ on purpose of comparison: a result of 31.0.2 can only come from
// versionstring, as version has a fourth part.
const QByteArray statusBody = R"({"installed":true,"version":"31.0.2.1","versionstring":"31.0.2"})";

} // namespace

// Runs all probes against one server that lives as long as the test object. A test prescribes
// answers with answer() or redirect(), creates a fresh account, and runs a job through
// checkServer() or determineAuthType(), or directly where it needs other signals. Rules and
// recorded requests pile up in the shared server state until cleanup() empties it.
class TestServerProbing : public QObject
{
    Q_OBJECT

    std::unique_ptr<Test::TemporaryTree> _tree;
    // Declared after _tree so that it is destroyed first and the server never outlives the folder
    // it serves.
    std::unique_ptr<TestServer::Server> _server;

    // The path is a glob pattern, so one rule can cover several URLs, as "*status.php" does for
    // the root and the subfolder.
    void answer(const QByteArray &method, const QString &path, int status, const QByteArray &body = {},
                const QList<TestServer::HttpHeaders::Entry> &headers = {})
    {
        FaultRule rule;
        rule.method = method;
        rule.pathGlob = path;
        rule.status = status;
        rule.body = body;
        rule.headers = headers;
        _server->state().addFault(rule);
    }

    // The target goes into the Location header unchanged. A bare path such as /a/status.php is
    // resolved against the request's URL and so stays on the test server's host and port.
    void redirect(const QString &from, int status, const QByteArray &to)
    {
        answer("GET", from, status, {}, {{"Location", to}});
    }

    // An account on the test server (at path below it) whose requests carry no password.
    AccountPtr account(const QString &path = {})
    {
        AccountPtr account = Account::create();
        QUrl url = _server->url();
        url.setPath(path);
        account->setUrl(url);
        account->setCredentials(new Credentials(QStringLiteral("anna"), QString()));
        return account;
    }

    // If no instance is found, foundUrls and info stay empty and only notFound counts up.
    struct CheckResult
    {
        QList<QUrl> foundUrls;
        QJsonObject info;
        int notFound = 0;
    };

    // Runs the job to its end and collects its signals. The job deletes itself, so its destruction
    // marks the end, and the pointer must not be used afterwards; the spies hold their own copies
    // of the arguments. They have to be connected before start() so that no signal is missed.
    CheckResult checkServer(const AccountPtr &account)
    {
        auto *job = new CheckServerJob(account);
        QSignalSpy found(job, &CheckServerJob::instanceFound);
        QSignalSpy notFound(job, &CheckServerJob::instanceNotFound);
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        // QTRY_VERIFY leaves its function with a plain return on failure, which does not compile
        // in one that returns a value. The lambda contains that return: a timeout is recorded as a
        // failure, and the code below still runs.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(destroyed.size() == 1, 20000); }();
        CheckResult result;
        for (const auto &arguments : found) {
            result.foundUrls.append(arguments.at(0).toUrl());
            // Every URL is kept but only the last info, so a test that relies on a single answer
            // checks the size of foundUrls.
            result.info = arguments.at(1).toJsonObject();
        }
        result.notFound = notFound.size();
        return result;
    }

    DetermineAuthTypeJob::AuthType determineAuthType(const AccountPtr &account)
    {
        auto *job = new DetermineAuthTypeJob(account);
        QSignalSpy authType(job, &DetermineAuthTypeJob::authType);
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        [&] { QTRY_VERIFY_WITH_TIMEOUT(destroyed.size() == 1, 20000); }();
        [&] { QCOMPARE(authType.size(), 1); }();
        // The failed comparison above returns from its lambda only, so this line is reached
        // without a signal too, and first() must not be called on an empty list.
        return authType.isEmpty() ? DetermineAuthTypeJob::NoAuthType
                                  : authType.first().first().value<DetermineAuthTypeJob::AuthType>();
    }

private slots:
    void initTestCase()
    {
        Test::isolateUserFolders();
        _tree = std::make_unique<Test::TemporaryTree>();
        // The server is built on the path of the tree, so the tree has to exist first.
        _server = std::make_unique<TestServer::Server>(_tree->path());
        _server->state().addUser(QStringLiteral("anna"), "pw");
        QVERIFY(_server->start());
    }

    // Runs after every data row as well as every test. Without it a rule would answer the next
    // row's requests, the request counts would include earlier ones, and a forced login flow would
    // stay in the configuration.
    void cleanup()
    {
        _server->state().clearFaults();
        _server->state().clearRequests();
        ConfigFile().setForceLoginV2(false);
    }

    void statusOfTheServer()
    {
        // No rule is set, so the server's own status.php answers.
        const auto result = checkServer(account());
        QCOMPARE(result.foundUrls, QList<QUrl>{_server->url()});
        QVERIFY(CheckServerJob::installed(result.info));
        QVERIFY(!CheckServerJob::version(result.info).isEmpty());
    }

    // After a 404 the same request below "cirrane/" is tried once; the account's URL is
    // reported.
    void retriesBelowTheSubfolder()
    {
        answer("GET", QStringLiteral("/status.php"), 404);
        answer("GET", QStringLiteral("/cirrane/status.php"), 200, statusBody);
        Test::LogCapture log;
        const auto result = checkServer(account());
        QCOMPARE(result.foundUrls, QList<QUrl>{_server->url()});
        QCOMPARE(CheckServerJob::versionString(result.info), QStringLiteral("31.0.2"));
        QVERIFY(log.hasMessage(QStringLiteral("Retrying with")));

        // Clears the rules but not the recorded requests. Both checks ask at the root and then
        // once below the subfolder, which makes 2 + 2 = 4 requests in the end.
        _server->state().clearFaults();
        // The pattern matches both paths, so the retry fails too and the job gives up instead of
        // descending further.
        answer("GET", QStringLiteral("*status.php"), 404);
        QCOMPARE(checkServer(account()).notFound, 1);
        QCOMPARE(_server->state().requests().size(), 4);
    }

    // Permanent redirects one after the other move the server URL; once a temporary
    // one came between, they no longer do.
    void redirectsOfStatusPhp_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QString>("expectedPath");
        QTest::newRow("301, 301") << QList<int>{301, 301} << "/b";
        QTest::newRow("302, 301") << QList<int>{302, 301} << "";
        QTest::newRow("308") << QList<int>{308} << "/a";
        // The first 301 moves the URL to /a, the 302 to /b does not count, and the 301 to /c comes
        // too late. The answer is fetched from /c, yet /a is reported.
        QTest::newRow("301, 302, 301") << QList<int>{301, 302, 301} << "/a";
    }
    void redirectsOfStatusPhp()
    {
        QFETCH(QList<int>, statuses);
        // Hop i leads from entry i to entry i + 1, so a row can have at most three statuses with
        // these four entries.
        const QStringList folders{QString(), QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c")};
        for (int i = 0; i < statuses.size(); ++i) {
            redirect(folders.at(i) + QStringLiteral("/status.php"), statuses.at(i),
                     (folders.at(i + 1) + QStringLiteral("/status.php")).toUtf8());
        }
        // The last folder reached answers properly. For 301, 301 that is entry 2, /b.
        answer("GET", folders.at(statuses.size()) + QStringLiteral("/status.php"), 200, statusBody);
        const auto result = checkServer(account());
        QCOMPARE(result.foundUrls.size(), 1);
        QTEST(result.foundUrls.first().path(), "expectedPath");
        QCOMPARE(result.foundUrls.first().port(), _server->url().port());
    }

    void unusableStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("warning");
        QTest::newRow("empty") << 200 << QByteArray() << "error: status.php replied ";
        // The body is a valid answer, so the row shows that the 500 alone is enough to reject it.
        QTest::newRow("server error") << 500 << statusBody << "error: status.php replied ";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << "status.php from server is not valid JSON!";
        // Valid JSON, but without the key that identifies an answer of status.php. Compare
        // notInstalledIsStillFound(), where the key is there with the value false.
        QTest::newRow("no installed key") << 200 << QByteArray(R"({"version":"1"})") << "No proper answer on ";
        // Judged on its first 4,096 bytes, which are no longer JSON.
        QTest::newRow("oversized") << 200
                                   << QByteArray(R"({"installed":true,"padding":")") + QByteArray(5000, 'x')
                                          + QByteArray(R"("})")
                                   << "status.php from server is not valid JSON!";
    }
    void unusableStatus()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, warning);
        answer("GET", QStringLiteral("/status.php"), status, body);
        Test::LogCapture log;
        const auto result = checkServer(account());
        QCOMPARE(result.notFound, 1);
        QVERIFY(result.foundUrls.isEmpty());
        QVERIFY2(log.hasWarning(warning), qPrintable(warning));
    }

    void notInstalledIsStillFound()
    {
        answer("GET", QStringLiteral("/status.php"), 200, R"({"installed":false})");
        const auto result = checkServer(account());
        // The presence of the key makes it an instance; its value only decides what installed()
        // returns.
        QCOMPARE(result.foundUrls.size(), 1);
        QVERIFY(!CheckServerJob::installed(result.info));
    }

    void timeoutIsReported()
    {
        FaultRule slow;
        slow.pathGlob = QStringLiteral("/status.php");
        // Far longer than the job's 50 ms, so the timeout comes first, but shorter than the
        // default 5 seconds of destroyed.wait(). Should the timeout not work, the late answer can
        // still end the job, and the count of timeout signals shows the failure.
        slow.delayMs = 3000;
        _server->state().addFault(slow);
        auto *job = new CheckServerJob(account());
        QSignalSpy timeout(job, &CheckServerJob::timeout);
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        job->setTimeout(50);
        QVERIFY(destroyed.wait());
        QCOMPARE(timeout.size(), 1);
        QCOMPARE(timeout.first().first().toUrl().path(), QStringLiteral("/status.php"));
    }

    void costFreeUrl_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("direct") << 204;
        QTest::newRow("captive portal") << 302;
    }
    void costFreeUrl()
    {
        QFETCH(int, status);
        // For 204 no rule is added, because the server gives that answer itself.
        if (status != 204) {
            redirect(QStringLiteral("/index.php/204"), status, "http://portal.example/login");
        }
        Test::LogCapture log;
        auto *job = new CheckRedirectCostFreeUrlJob(account());
        QSignalSpy finished(job, &CheckRedirectCostFreeUrlJob::jobFinished);
        job->start();
        QVERIFY(finished.wait());
        // The redirect is reported with its own status and not followed: 302 arrives here as 302.
        QCOMPARE(finished.first().first().toInt(), status);
        QCOMPARE(log.hasMessage(QStringLiteral("Redirecting cost-free URL")), status != 204);
        // The list holds this row's requests only, since cleanup() emptied it after the previous
        // one. The count below proves that the URL was asked for once, redirect or not.
        const auto requests = _server->state().requests();
        QCOMPARE(std::count_if(requests.cbegin(), requests.cend(),
                               [](const auto &request) { return request.path == QStringLiteral("/index.php/204"); }),
                 1);
    }

    void loginMethod_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<bool>("forceLoginV2");
        QTest::addColumn<QByteArray>("getChallenge");
        QTest::addColumn<QByteArray>("capabilities");
        QTest::addColumn<int>("expected");
        // In the challenge column an empty value means no 401 rule, in the capabilities column
        // that the server gives its own answer.
        const QByteArray none;
        // The value is inserted without quotes, so "1" becomes a JSON number and "true" a JSON
        // boolean.
        const auto desktopLogin = [](const char *value) -> QByteArray {
            return QByteArray(R"({"ocs":{"meta":{"statuscode":200},"data":{"capabilities":{"globalscale":{"desktoplogin":)")
                + value + "}}}}}";
        };
        QTest::newRow("16 or later") << "28.0.3" << false << none << none << int(DetermineAuthTypeJob::LoginFlowV2);
        // The version alone would give LoginFlowV2, as in the row above; the challenge of the GET
        // overrides it.
        QTest::newRow("behind a Basic proxy")
            << "28.0.3" << false << QByteArray("Basic realm=\"proxy\"") << none << int(DetermineAuthTypeJob::Basic);
        QTest::newRow("Bearer challenge")
            << "28.0.3" << false << QByteArray("Bearer") << none << int(DetermineAuthTypeJob::Basic);
        // Basic is offered here as well, but not as the first challenge, so the version decides
        // again.
        QTest::newRow("other challenges first")
            << "28.0.3" << false << QByteArray("Negotiate, Basic realm=\"x\"") << none
            << int(DetermineAuthTypeJob::LoginFlowV2);
        QTest::newRow("14") << "14.0.1" << false << none << none << int(DetermineAuthTypeJob::WebViewFlow);
        QTest::newRow("14, flow 2 forced") << "14.0.1" << true << none << none << int(DetermineAuthTypeJob::LoginFlowV2);
        QTest::newRow("11") << "11.0.0" << false << none << none << int(DetermineAuthTypeJob::Basic);
        // Version 11 alone leads to Basic. The capability with the number 1 lifts it to the web
        // view flow.
        QTest::newRow("11, desktop login") << "11.0.0" << false << none << desktopLogin("1")
                                           << int(DetermineAuthTypeJob::WebViewFlow);
        // The server offers only the old flow, which the configuration rules out.
        QTest::newRow("11, desktop login, flow 2 forced")
            << "11.0.0" << true << none << desktopLogin("1") << int(DetermineAuthTypeJob::Basic);
        // The boolean is not accepted in place of the number 1, so the result is the same as
        // without the capability.
        QTest::newRow("11, desktop login true") << "11.0.0" << false << none << desktopLogin("true")
                                                << int(DetermineAuthTypeJob::Basic);
        QTest::newRow("desktop login behind Basic")
            << "11.0.0" << false << QByteArray("Basic") << desktopLogin("1") << int(DetermineAuthTypeJob::Basic);
    }
    void loginMethod()
    {
        QFETCH(QString, serverVersion);
        QFETCH(bool, forceLoginV2);
        QFETCH(QByteArray, getChallenge);
        QFETCH(QByteArray, capabilities);
        // Stored in the configuration rather than in the account, so it has to be set before the
        // job runs and is reset in cleanup().
        ConfigFile().setForceLoginV2(forceLoginV2);
        if (!getChallenge.isEmpty()) {
            // The account's URL has no path, so its GET arrives at the root, and the rule is
            // limited to that method.
            answer("GET", QStringLiteral("/"), 401, {}, {{"WWW-Authenticate", getChallenge}});
        }
        if (!capabilities.isEmpty()) {
            answer("GET", QStringLiteral("/ocs/v2.php/cloud/capabilities"), 200, capabilities);
        }
        AccountPtr probed = account();
        // The version is set on the account by hand, which lets one server stand for 11, 14 and
        // 28.
        probed->setServerVersion(serverVersion);
        QTEST(int(determineAuthType(probed)), "expected");

        // All probes (and the redirect the GET follows) went out without credentials.
        const auto requests = _server->state().requests();
        // The loop below would pass on an empty list, so a minimum number of requests is required
        // first.
        QVERIFY(requests.size() >= 3);
        for (const auto &request : requests) {
            QVERIFY2(!request.headers.contains("Authorization"), request.method.constData());
        }
    }

    void publicLinkIsAlwaysBasic()
    {
        answer("GET", QStringLiteral("/ocs/v2.php/cloud/capabilities"), 200,
               R"({"ocs":{"data":{"capabilities":{"globalscale":{"desktoplogin":1}}}}})");
        // The path makes the account a public link. Version 28 and the desktop login capability
        // both speak for another flow, so Basic can only come from the link.
        AccountPtr probed = account(QStringLiteral("/s/token123"));
        QVERIFY(probed->isPublicShareLink());
        probed->setServerVersion(QStringLiteral("28.0.3"));
        QCOMPARE(determineAuthType(probed), DetermineAuthTypeJob::Basic);
    }
};

QTEST_GUILESS_MAIN(TestServerProbing)
#include "tst_serverprobing.moc"
