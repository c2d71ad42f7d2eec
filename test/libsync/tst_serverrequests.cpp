// Requests of an account against the project's test server: redirects, retries,
// timeouts, cookies, error texts and TLS over loopback HTTP and HTTPS.
#include "abstractnetworkjob.h"
#include "account.h"
#include "cookiejar.h"
#include "fakenetwork.h"
#include "logcapture.h"
#include "networkjobs.h"
#include "serverfixture.h"
#include "testserveraccount.h"
#include "testutils.h"

#include <QHstsPolicy>
#include <QLoggingCategory>
#include <QNetworkCookie>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;
using namespace TDC::Test;
using namespace TDC::TestServer;

namespace {

// Builds a rule that answers a matching request of whichever method with the given status and a
// Location header. The location goes out exactly as passed, so callers can hand in a relative
// reference or a full encoded URL.
FaultRule redirect(const QString &glob, int status, const QByteArray &location)
{
    FaultRule rule = faultOn("*", glob);
    rule.status = status;
    rule.headers = {{"Location", location}};
    // One use only: once the rule has answered, a later request that matches the same glob gets
    // the server's normal handling.
    rule.times = 1;
    return rule;
}

// Builds an account for the user alice, whose network requests go through a MarkingAccessManager.
// Tests recognise that account's credentials on the server by comparing the Authorization header
// with markerAuthorization().
AccountPtr accountFor(const QUrl &url)
{
    AccountPtr account = Account::create();
    account->setUrl(url);
    account->setDavUser(QStringLiteral("alice"));
    account->setCredentials(new TestCredentials([] { return new MarkingAccessManager; }, QStringLiteral("alice")));
    return account;
}

// Runs the event loop until the job has recorded an outcome, and returns false if none came in
// time. Callers wrap it in QVERIFY before they touch outcomes.first(), because first() on an empty
// list is undefined.
bool waitForOutcome(const TestJob &job, int timeoutMs = 10000)
{
    return QTest::qWaitFor([&job] { return !job.outcomes.isEmpty(); }, timeoutMs);
}
} // namespace

class TestServerRequests : public QObject
{
    Q_OBJECT

private:
    // One fixture object serves all tests, but init() starts it and cleanup() stops it around each
    // test function and data row. Tests that look at the first request or count the requests
    // depend on the log holding nothing but their own.
    ServerFixture _fixture;
    AccountPtr _account;

    // Resolves the name as a relative reference, so it lands inside the DAV folder only while
    // davUrl() ends in a slash; otherwise the last path segment would be replaced. The name is
    // parsed as a URL, so a "?" or "#" in it would not become part of the path.
    QUrl davFile(const QString &name) const { return _account->davUrl().resolved(QUrl(name)); }
    // The path form of davFile(), for comparing with the paths the server recorded.
    QString davPath(const QString &name) const { return _account->davPath() + name; }

private slots:
    void initTestCase()
    {
        isolateUserFolders();
    }

    // Qt Test calls this before each test function and each data row, and skips that test if a
    // check here fails. The server has to start first, since the account is built from its URL.
    void init()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString()));
        QVERIFY(writeFile(_fixture.files(), QStringLiteral("a.txt"), "hello world"));
        _account = accountFor(_fixture.server().url());
    }

    // Runs after failed tests as well. The shared account reference is dropped while the server is
    // still up, and only then is the server stopped.
    void cleanup()
    {
        _account.clear();
        _fixture.stop();
    }

    // Neither r0 nor r1 exists as a file; the two rules answer for them. The relative "r1"
    // resolves against the URL of r0 and so stays in the same folder, while the second hop names
    // a.txt by its full URL.
    void redirectChainWithRelativeAndAbsoluteTargets()
    {
        _fixture.state().addFault(redirect(QStringLiteral("*/r0"), 302, "r1"));
        _fixture.state().addFault(redirect(QStringLiteral("*/r1"), 301, davFile(QStringLiteral("a.txt")).toEncoded()));
        TestJob job(_account);
        job.send("GET", davFile(QStringLiteral("r0")), static_cast<QIODevice *>(nullptr));
        QVERIFY(waitForOutcome(job));

        QCOMPARE(job.outcomes.first().status, 200);
        QCOMPARE(job.reply()->readAll(), QByteArray("hello world"));
        QStringList paths;
        for (const RecordedRequest &request : _fixture.state().requests()) {
            paths.append(request.path);
        }
        // Comparing the whole list proves both the order of the hops and that none was requested
        // twice.
        QCOMPARE(paths, (QStringList{davPath(QStringLiteral("r0")), davPath(QStringLiteral("r1")), davPath(QStringLiteral("a.txt"))}));
    }

    // Status 307 obliges the client to repeat the same method with the same body, unlike 302,
    // after which clients commonly switch to GET. The 201 shows that second.txt was created by the
    // repeated PUT.
    void redirectedPutCarriesItsBody()
    {
        _fixture.state().addFault(redirect(QStringLiteral("*/first.txt"), 307, "second.txt"));
        TestJob job(_account);
        job.send("PUT", davFile(QStringLiteral("first.txt")), QByteArray("the uploaded bytes"));
        QVERIFY(waitForOutcome(job));

        QCOMPARE(job.outcomes.first().status, 201);
        const QList<RecordedRequest> log = _fixture.state().requests();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log.last().body, QByteArray("the uploaded bytes"));
        QCOMPARE(readFile(_fixture.files(), QStringLiteral("second.txt")), QByteArray("the uploaded bytes"));
    }

    // Both servers run on loopback, but a different port already makes a different origin.
    void redirectToAnotherPortDropsTheCredentials()
    {
        ServerFixture other;
        QVERIFY(other.start());
        const QUrl elsewhere = other.server().davUrl(QStringLiteral("alice")).resolved(QUrl(QStringLiteral("a.txt")));
        _fixture.state().addFault(redirect(QStringLiteral("*/a.txt"), 302, elsewhere.toEncoded()));
        TestJob job(_account);
        job.setIgnoreCredentialFailure(true);
        job.send("GET", davFile(QStringLiteral("a.txt")), static_cast<QIODevice *>(nullptr));
        QVERIFY(waitForOutcome(job));

        // Shows that the account did send its credentials to its own server, so their absence at
        // the other one means they were dropped there.
        QCOMPARE(_fixture.state().requests().first().headers.value("Authorization"), markerAuthorization());
        // The other origin sees no credentials of the account; its 401 makes the access
        // manager try once more with a random user name.
        const QList<RecordedRequest> atOther = other.state().requests();
        // Guards first() below and keeps the loop from passing merely because there was nothing to
        // look at.
        QVERIFY(!atOther.isEmpty());
        QVERIFY(!atOther.first().headers.contains("Authorization"));
        for (const RecordedRequest &request : atOther) {
            QVERIFY(request.headers.value("Authorization") != markerAuthorization());
        }
        QCOMPARE(job.outcomes.first().status, 401);
    }

    // Qt's own HTTP layer also resends after a broken connection, so the number of
    // requests is Qt's business; the job's one retry and the body on every attempt are ours.
    void closedConnectionIsRetriedOnce_data()
    {
        // How many matching requests get their connection closed; -1 means every one, so no resend
        // can succeed.
        QTest::addColumn<int>("closures");
        QTest::addColumn<int>("finalError");
        QTest::newRow("once") << 1 << int(QNetworkReply::NoError);
        QTest::newRow("every time") << -1 << int(QNetworkReply::RemoteHostClosedError);
    }
    void closedConnectionIsRetriedOnce()
    {
        QFETCH(int, closures);
        QFETCH(int, finalError);
        FaultRule close = faultOn("PUT", QStringLiteral("*/up.txt"));
        // The connection closes before a single byte of the answer is sent, which leaves the
        // client with no status to act on.
        close.dropAfterResponseBytes = 0;
        close.times = closures;
        _fixture.state().addFault(close);

        LogCapture log;
        TestJob job(_account);
        job.send("PUT", davFile(QStringLiteral("up.txt")), QByteArray("payload"));
        QVERIFY(waitForOutcome(job));
        QCOMPARE(int(job.outcomes.first().error), finalError);
        const QList<RecordedRequest> requests = _fixture.state().requests();
        // One closed attempt plus at least one resend. An exact count would depend on how often Qt
        // resends by itself.
        QVERIFY(requests.size() >= 2);
        for (const RecordedRequest &request : requests) {
            QCOMPARE(request.body, QByteArray("payload"));
        }
        const auto retries = log.count([](const LogCapture::Message &m) {
            return m.text.contains(QStringLiteral("Will retry sending the request once"));
        });
        // When only one connection is closed, Qt may have recovered before the job noticed, so
        // zero retries is fine there. When every connection is closed, the job must have used its
        // one retry.
        QVERIFY(retries <= 1);
        if (finalError != QNetworkReply::NoError) {
            QCOMPARE(retries, 1);
        }
    }

    // The server holds its answer for 5000 ms while the job allows 200 ms. An aborted reply also
    // reports OperationCanceledError, so timedOut() is checked separately to tell a timeout from
    // another cancellation.
    void silentServerTimesOut()
    {
        FaultRule slow = faultOn("GET", QStringLiteral("*/a.txt"));
        slow.delayMs = 5000;
        _fixture.state().addFault(slow);
        TestJob job(_account);
        job.send("GET", davFile(QStringLiteral("a.txt")), static_cast<QIODevice *>(nullptr));
        job.setTimeout(200);
        QVERIFY(waitForOutcome(job));
        QVERIFY(job.timedOut());
        QCOMPARE(job.outcomes.first().error, QNetworkReply::OperationCanceledError);
        QVERIFY(job.errorString().startsWith(QStringLiteral("The server took too long to respond.")));
    }

    // Ten bytes at two per 120 ms make five pieces with at least four pauses, about 480 ms in all.
    // That exceeds the 400 ms timeout, so the job survives only if arriving data restarts its
    // timer.
    void tricklingAnswerStaysAlive()
    {
        QVERIFY(writeFile(_fixture.files(), QStringLiteral("slow.txt"), "0123456789"));
        FaultRule trickle = faultOn("GET", QStringLiteral("*/slow.txt"));
        trickle.trickleMs = 120;
        trickle.trickleBytes = 2;
        _fixture.state().addFault(trickle);
        TestJob job(_account);
        job.send("GET", davFile(QStringLiteral("slow.txt")), static_cast<QIODevice *>(nullptr));
        job.setTimeout(400); // shorter than the whole answer, longer than a pause
        QVERIFY(waitForOutcome(job));
        QVERIFY(!job.timedOut());
        QCOMPARE(job.outcomes.first().error, QNetworkReply::NoError);
        QCOMPARE(job.reply()->readAll(), QByteArray("0123456789"));
    }

    void responseTimestampAndRequestId()
    {
        SimpleNetworkJob *job = _account->sendRequest("GET", davFile(QStringLiteral("a.txt")));
        QByteArray requestId;
        QByteArray timestamp;
        // The values are copied inside the handler, so the test does not touch the job after it
        // has finished.
        connect(job, &SimpleNetworkJob::finishedSignal, this, [&](QNetworkReply *) {
            requestId = job->requestId();
            timestamp = job->responseTimestamp();
        });
        // Both values are set in the same handler call, so a non-empty request id means the
        // timestamp has been stored too.
        QTRY_VERIFY(!requestId.isEmpty());
        QCOMPARE(_fixture.state().requests().first().headers.value("X-Request-ID"), requestId);
        static const QRegularExpression httpDate(QStringLiteral("^\\w{3}, \\d{2} \\w{3} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT$"));
        QVERIFY2(httpDate.match(QString::fromLatin1(timestamp)).hasMatch(), timestamp.constData());
    }

    // Covers three lifetimes: a cookie without an expiry, one already expired and one that lasts a
    // day. The expired one must never be sent back, and only the lasting one may survive saving
    // and restoring.
    void cookiesAreKeptAndSaved()
    {
        FaultRule cookies = faultOn("GET", QStringLiteral("*/a.txt"));
        // The second GET gets an answer without these Set-Cookie headers, which is why a single
        // announcement is expected after two requests.
        cookies.times = 1;
        cookies.headers = {{"Set-Cookie", "session=s1; Path=/"},
                           {"Set-Cookie", "stale=x; Path=/; Expires=Wed, 01 Jan 2020 00:00:00 GMT"},
                           {"Set-Cookie", "lasting=p1; Path=/; Max-Age=86400"}};
        _fixture.state().addFault(cookies);
        auto jar = qobject_cast<CookieJar *>(_account->networkAccessManager()->cookieJar());
        QVERIFY(jar);
        QSignalSpy announced(jar, &CookieJar::newCookiesForUrl);

        for (int i = 0; i < 2; ++i) {
            TestJob job(_account);
            job.send("GET", davFile(QStringLiteral("a.txt")), static_cast<QIODevice *>(nullptr));
            QVERIFY(waitForOutcome(job));
        }
        QCOMPARE(announced.size(), 1);
        const QByteArray sent = _fixture.state().requests().last().headers.value("Cookie");
        QVERIFY2(sent.contains("session=s1") && sent.contains("lasting=p1") && !sent.contains("stale"), sent.constData());

        _account->setProperty("id", QStringLiteral("7"));
        QVERIFY(jar->save(_account->cookieJarPath()));
        // A fresh jar knows only what the file holds, so the session cookie still in memory cannot
        // hide a mistake in saving.
        CookieJar restored;
        QVERIFY(restored.restore(_account->cookieJarPath()));
        const QList<QNetworkCookie> kept = restored.cookiesForUrl(_fixture.server().url());
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().name(), QByteArray("lasting"));
    }

    // The two rules share a glob and are told apart by method. The GET answer carries both a
    // header text and a body message, and the header wins in both accessors. The PUT answer has
    // only a body: errorString() gives a general text for the 423, and errorStringParsingBody()
    // returns the server's own message.
    void serverErrorTexts()
    {
        FaultRule header = faultOn("GET", QStringLiteral("*/a.txt"));
        header.status = 503;
        header.headers = {{"TD-ErrorString", "Wartungsmodus \xe2\x80\x93 bitte sp\xc3\xa4ter"}};
        header.body = "<d:error xmlns:d=\"DAV:\" xmlns:s=\"urn:s\"><s:message>ignored</s:message></d:error>";
        _fixture.state().addFault(header);
        FaultRule locked = faultOn("PUT", QStringLiteral("*/a.txt"));
        locked.status = 423;
        locked.body = "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"urn:s\">"
                      "<s:exception>FileLocked</s:exception><s:message>Locked by Bob.</s:message></d:error>";
        _fixture.state().addFault(locked);

        TestJob get(_account);
        get.send("GET", davFile(QStringLiteral("a.txt")), static_cast<QIODevice *>(nullptr));
        QVERIFY(waitForOutcome(get));
        const QString headerText = QString::fromUtf8("Wartungsmodus \xe2\x80\x93 bitte sp\xc3\xa4ter");
        QCOMPARE(get.errorString(), headerText);
        QCOMPARE(get.errorStringParsingBody(), headerText);

        TestJob put(_account);
        put.send("PUT", davFile(QStringLiteral("a.txt")), QByteArray("x"));
        QVERIFY(waitForOutcome(put));
        QVERIFY(put.errorString().startsWith(QStringLiteral("The resource you are trying to access is currently locked")));
        QCOMPARE(put.errorStringParsingBody(), QStringLiteral("Locked by Bob."));
    }

    // A share token or password in the URL reaches neither the job's lines nor the trace.
    void userInfoNeverReachesTheLog_data()
    {
        // Selects the case in the test's switch; the second column is text that the event must
        // leave in the log.
        QTest::addColumn<int>("event");
        QTest::addColumn<QString>("line");
        QTest::newRow("redirect") << 0 << QStringLiteral("Redirecting");
        QTest::newRow("closed connection") << 1 << QStringLiteral("Restarting");
        QTest::newRow("timeout") << 2 << QStringLiteral("Network job timeout");
        QTest::newRow("error answer") << 3 << QStringLiteral("Network request error");
    }
    void userInfoNeverReachesTheLog()
    {
        QFETCH(int, event);
        QFETCH(QString, line);
        FaultRule rule = faultOn("GET", QStringLiteral("*/a.txt"));
        rule.times = 1;
        switch (event) {
        // Replaces the whole rule, so this one matches all methods rather than just GET.
        case 0: rule = redirect(QStringLiteral("*/a.txt"), 302, "b.txt"); break;
        // Closing only once might be absorbed by Qt's own resend, and the job would then never log
        // its restart.
        case 1: rule.dropAfterResponseBytes = 0; rule.times = -1; break;
        case 2: rule.delayMs = 5000; break;
        case 3: rule.status = 404; break;
        }
        _fixture.state().addFault(rule);
        QUrl url = davFile(QStringLiteral("a.txt"));
        url.setUserInfo(QStringLiteral("tok3n:pw5ecret"));

        LogCapture log;
        // Turns on the HTTP trace category, so that its lines are among the messages searched
        // below.
        QLoggingCategory::setFilterRules(QStringLiteral("sync.httplogger.info=true"));
        TestJob job(_account);
        job.send("GET", url, static_cast<QIODevice *>(nullptr));
        // Only the timeout row needs a limit shorter than its 5000 ms delay; the others must end
        // through their own event.
        job.setTimeout(event == 2 ? 150 : 10000);
        QVERIFY(waitForOutcome(job));

        // Without the expected line, the search for the token would prove nothing about that
        // event.
        QVERIFY2(log.hasMessage(line), qPrintable(line));
        for (const LogCapture::Message &message : log.messages()) {
            QVERIFY2(!message.text.contains(QStringLiteral("tok3n")) && !message.text.contains(QStringLiteral("pw5ecret")),
                     qPrintable(message.text));
        }
    }

    // Both rows reach the same kind of loopback server with the same certificate. Only the host
    // name in the URL differs, and with it whether the strict transport policy applies.
    void untrustedCertificateFailsWithItsText_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("text");
        QTest::newRow("host under a strict transport security policy")
            << QStringLiteral("localhost")
            << QStringLiteral("The server enforces strict transport security and does not accept untrusted certificates.");
        QTest::newRow("other host")
            << QStringLiteral("127.0.0.1")
            << QStringLiteral("An unexpected error occurred. Please try syncing again or contact your server "
                              "administrator if the issue continues.");
    }
    void untrustedCertificateFailsWithItsText()
    {
        QFETCH(QString, host);
        QFETCH(QString, text);
        TemporaryTree root;
        Server tlsServer(root.path());
        tlsServer.state().addUser(QStringLiteral("alice"), "secret");
        QVERIFY2(tlsServer.start(QHostAddress::LocalHost, 0, true), qPrintable(tlsServer.errorString()));
        QUrl url = tlsServer.url();
        // Changes only the host and keeps the port the server was given, since it was started with
        // port 0.
        url.setHost(host);
        AccountPtr account = accountFor(url);
        account->networkAccessManager()->addStrictTransportSecurityHosts(
            {QHstsPolicy(QDateTime::currentDateTimeUtc().addDays(1), {}, QStringLiteral("localhost"))});

        LogCapture log;
        TestJob job(account);
        job.send("GET", account->davUrl(), static_cast<QIODevice *>(nullptr));
        QVERIFY(waitForOutcome(job));
        QCOMPARE(job.outcomes.first().error, QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(job.errorString(), text);
        // No handler can approve the certificate: the errors are logged, never ignored.
        QVERIFY(log.hasWarning(QStringLiteral("called without valid SSL error handler for account")));
        // The handshake fails before any HTTP is exchanged, so the server must not have recorded a
        // request.
        QVERIFY(tlsServer.state().requests().isEmpty());
    }

    void trustedCertificateWorks()
    {
        TemporaryTree root;
        Server tlsServer(root.path());
        tlsServer.state().addUser(QStringLiteral("alice"), "secret");
        QVERIFY(writeFile(tlsServer.userRoot(QStringLiteral("alice")), QStringLiteral("a.txt"), "over TLS"));
        QVERIFY2(tlsServer.start(QHostAddress::LocalHost, 0, true), qPrintable(tlsServer.errorString()));
        AccountPtr account = accountFor(tlsServer.url());
        QSslConfiguration config = account->getOrCreateSslConfig();
        // Replaces the list of authorities with the server's own certificate alone. The
        // configuration is a local copy, so it takes effect only once it is set back on the
        // account, before the job is sent.
        config.setCaCertificates({tlsServer.certificate()});
        account->setSslConfiguration(config);

        TestJob job(account);
        job.send("GET", account->davUrl().resolved(QUrl(QStringLiteral("a.txt"))), static_cast<QIODevice *>(nullptr));
        QVERIFY(waitForOutcome(job));
        QCOMPARE(job.outcomes.first().error, QNetworkReply::NoError);
        QCOMPARE(job.reply()->readAll(), QByteArray("over TLS"));
    }
};

// Provides a main() with a QCoreApplication, which supplies the event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestServerRequests)
#include "tst_serverrequests.moc"
