/*
 * Checks what AccessManager does to a request before it leaves, by sending to a port that refuses
 * connections and reading the request back from the reply. No server is needed, because the
 * headers and attributes are settled before the connection fails. The HTTP/2 switch is tested in a
 * child process: the test starts this same program with --child-http2, and main() then prints
 * three results instead of running the tests. The remaining tests raise the authentication signal
 * by hand, inspect the cookie jar, or run a whole job and compare the ids found in the captured
 * log.
 */
#include "accessmanager.h"
#include "account.h"
#include "cookiejar.h"
#include "dummycredentials.h"
#include "fakenetwork.h"
#include "logcapture.h"
#include "testutils.h"
#include "utility.h"

#include <QAuthenticator>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace TDC;
using namespace TDC::Test;

namespace {
// Nothing listens there: every request fails at once with a refused connection.
const QUrl closedPort(QStringLiteral("http://127.0.0.1:1/remote.php/dav/files/alice/"));

// The request as the access manager handed it on.
QNetworkRequest sentRequest(AccessManager &manager, const QNetworkRequest &request, const QByteArray &verb = "GET")
{
    // The caller owns the reply, so the pointer frees it on return. The request is copied out
    // first, because it belongs to the reply.
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, verb));
    const QNetworkRequest sent = reply->request();
    reply->abort();
    return sent;
}

// Anchored at both ends, so braces, upper-case digits or extra text around the id do not match.
const QRegularExpression requestIdPattern(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
} // namespace

// QTest runs the private slots as tests, initTestCase() before the others. A slot ending in _data
// fills the table for the slot named without that ending, which then runs once per row.
class TestAccessManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        isolateUserFolders();
    }

    void stampsEveryRequest()
    {
        AccessManager manager;
        QNetworkRequest request(closedPort);
        request.setRawHeader("Accept", "text/html");
        // Both headers start with values that differ from the expected ones, so the checks below
        // show that the manager replaces them rather than filling gaps.
        request.setRawHeader("X-Request-ID", "chosen-by-caller");
        const QNetworkRequest sent = sentRequest(manager, request);

        QCOMPARE(sent.header(QNetworkRequest::UserAgentHeader).toByteArray(), Utility::userAgentString());
        QCOMPARE(sent.rawHeader("Accept"), QByteArray("*/*"));
        const QByteArray id = sent.rawHeader("X-Request-ID");
        QVERIFY2(requestIdPattern.match(QString::fromLatin1(id)).hasMatch(), id.constData());
        QCOMPARE(sent.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(), int(QNetworkRequest::ManualRedirectPolicy));

        // The same request object goes out a second time. A different id shows that ids are made
        // per send, not per manager or per request.
        QVERIFY(sentRequest(manager, request).rawHeader("X-Request-ID") != id);
        QVERIFY(requestIdPattern.match(QString::fromLatin1(AccessManager::generateRequestId())).hasMatch());
    }

    void keepsWhatTheCallerChose()
    {
        AccessManager manager;
        QNetworkRequest request(closedPort);
        // Unlike Accept and X-Request-ID, the user agent and the redirect policy are defaults that
        // give way to a value already set on the request.
        request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Custom agent/1.0"));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        const QNetworkRequest sent = sentRequest(manager, request);
        QCOMPARE(sent.header(QNetworkRequest::UserAgentHeader).toByteArray(), QByteArray("Custom agent/1.0"));
        QCOMPARE(sent.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
                 int(QNetworkRequest::NoLessSafeRedirectPolicy));
    }

    void propfindIsAlwaysXml_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("contentType");
        QTest::newRow("PROPFIND") << QByteArray("PROPFIND") << QStringLiteral("text/xml; charset=utf-8");
        // The verb is compared with its case: "propfind" is not PROPFIND, so the caller's
        // application/json stays.
        QTest::newRow("lower-case propfind") << QByteArray("propfind") << QStringLiteral("application/json");
        QTest::newRow("PROPPATCH") << QByteArray("PROPPATCH") << QStringLiteral("application/json");
    }
    void propfindIsAlwaysXml()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, contentType);
        AccessManager manager;
        QNetworkRequest request(closedPort);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QCOMPARE(sentRequest(manager, request, verb).header(QNetworkRequest::ContentTypeHeader).toString(), contentType);
    }

    void http2IsAllowedOnlyWhenSwitchedOn_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("output");
        // The output holds the attribute for two https sends, then the one for a plain http send.
        // Only the exact value "1" switches HTTP/2 on; "true" and "2" count as off.
        QTest::newRow("unset") << QByteArray() << QByteArray("0 0 keep");
        QTest::newRow("0") << QByteArray("0") << QByteArray("0 0 keep");
        QTest::newRow("true") << QByteArray("true") << QByteArray("0 0 keep");
        QTest::newRow("2") << QByteArray("2") << QByteArray("0 0 keep");
        QTest::newRow("1") << QByteArray("1") << QByteArray("1 1 keep");
    }
    void http2IsAllowedOnlyWhenSwitchedOn()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, output);
        int exitCode = 0;
        const QByteArray result = runSelf({"--child-http2"}, {{"TANDREL_HTTP2_ENABLED", value}}, &exitCode);
        QCOMPARE(exitCode, 0);
        QCOMPARE(result, output);
    }

    // A challenge that nobody answers stays unanswered: the host that asked gets no user
    // name, not even a made-up one, and the request fails with the authentication error.
    void unansweredChallengeStaysUnanswered()
    {
        AccessManager manager;
        LogCapture log;
        QAuthenticator anonymous;
        // Raised by hand with a null reply, so the handler has to cope without one on both paths
        // tested here.
        emit manager.authenticationRequired(nullptr, &anonymous);
        // Stricter than comparing the user name with an empty string: an authenticator stops being
        // null as soon as something is set on it.
        QVERIFY(anonymous.isNull());
        QVERIFY(log.hasWarning(QStringLiteral("Server requested authentication and we didn't provide a user")));

        QAuthenticator known;
        known.setUser(QStringLiteral("alice"));
        emit manager.authenticationRequired(nullptr, &known);
        QCOMPARE(known.user(), QStringLiteral("alice"));
    }

    void keepsCookiesAndStrictTransportSecurity()
    {
        AccessManager manager;
        QVERIFY(qobject_cast<CookieJar *>(manager.cookieJar()));
        // The manager is the jar's parent, so the jar is deleted with it.
        QCOMPARE(manager.cookieJar()->parent(), &manager);
        QVERIFY(manager.isStrictTransportSecurityEnabled());
        QVERIFY(manager.isStrictTransportSecurityStoreEnabled());
    }

    // The id logged by the manager, the id in both trace lines and the job's requestId()
    // are one value.
    void oneRequestIdEverywhere()
    {
        AccountPtr account = Account::create();
        account->setUrl(closedPort);
        account->setCredentials(new DummyCredentials);
        LogCapture log;
        // The trace lines have info level, so the rule must be in force before the job is sent.
        QLoggingCategory::setFilterRules(QStringLiteral("sync.httplogger.info=true"));
        TestJob job(account);
        // The cast picks the overload that takes a device; the request has no body.
        job.send("GET", closedPort, static_cast<QIODevice *>(nullptr));
        // The refused connection ends the job, and by then both trace lines have been written.
        QVERIFY(QTest::qWaitFor([&job] { return !job.outcomes.isEmpty(); }, 10000));

        const QByteArray id = job.requestId();
        QVERIFY(requestIdPattern.match(QString::fromLatin1(id)).hasMatch());
        const QString idText = QString::fromLatin1(id);
        QStringList trace;
        bool managerLogged = false;
        for (const LogCapture::Message &message : log.messages()) {
            if (message.category == QLatin1String("sync.httplogger")) {
                // Keeps the first three words, so a line starting "<id>: Request: GET" is cut
                // there and the rest of it does not matter.
                trace.append(message.text.section(QLatin1Char(' '), 0, 2));
            }
            managerLogged |= message.category == QLatin1String("cirrane.sync.accessmanager")
                && message.text.contains(QStringLiteral("has X-Request-ID \"") + idText + QLatin1Char('"'));
        }
        QVERIFY(managerLogged);
        // Comparing whole lists also catches a missing, repeated or swapped trace line.
        QCOMPARE(trace, (QStringList{idText + QStringLiteral(": Request: GET"), idText + QStringLiteral(": Response: GET")}));
    }
};

int main(int argc, char **argv)
{
    // Handled before QTest sees the arguments, since it would reject an option it does not know.
    if (argc == 2 && qstrcmp(argv[1], "--child-http2") == 0) {
        QCoreApplication app(argc, argv);
        TDC::Test::isolateUserFolders();
        AccessManager manager;
        const QUrl https(QStringLiteral("https://127.0.0.1:1/"));
        const bool first = sentRequest(manager, QNetworkRequest(https)).attribute(QNetworkRequest::Http2AllowedAttribute).toBool();
        // Flips the variable between the two sends to show that the first reading holds. Started
        // with "1", first is 1, the variable becomes "0" and second is still 1; started with "0",
        // both stay 0 although the variable is now "1".
        qputenv("TANDREL_HTTP2_ENABLED", first ? "0" : "1");
        const bool second = sentRequest(manager, QNetworkRequest(https)).attribute(QNetworkRequest::Http2AllowedAttribute).toBool();
        QNetworkRequest plain(QUrl(QStringLiteral("http://127.0.0.1:1/")));
        // A string in place of a bool tells an untouched attribute from a rewritten one, which
        // would read back as "true" or "false".
        plain.setAttribute(QNetworkRequest::Http2AllowedAttribute, QStringLiteral("keep"));
        const QString kept = sentRequest(manager, plain).attribute(QNetworkRequest::Http2AllowedAttribute).toString();
        // No newline at the end, because the parent compares the output exactly with texts such as
        // "1 1 keep".
        printf("%d %d %s", first, second, qPrintable(kept));
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestAccessManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_accessmanager.moc"
