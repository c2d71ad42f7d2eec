// The API base path of end-to-end encryption and the three jobs that carry key
// material to the server, against the test server.
#include "account.h"
#include "clientsideencryptionjobs.h"
#include "logcapture.h"
#include "serverfixture.h"
#include "testserver.h"
#include "testserveraccount.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

using namespace TDC;

namespace {
// Result of one job run, filled by the lambda in run(). If jsonReceived is not emitted, the
// defaults stay: calls 0, a null document and statusCode -1.
struct Answer
{
    int calls = 0;
    QJsonDocument json;
    // Starts at -1 because 0 is a real outcome here: a dropped connection reports status 0.
    int statusCode = -1;
};

// Builds the capability map an account gets from its server. Both values are QVariants, so a
// version can be passed as text ("2.0") or as a number (2.1), and an invalid apiVersion leaves the
// "api-version" key out.
QVariantMap e2eeCapability(const QVariant &enabled, const QVariant &apiVersion)
{
    QVariantMap capability{{QStringLiteral("enabled"), enabled}};
    if (apiVersion.isValid()) {
        capability.insert(QStringLiteral("api-version"), apiVersion);
    }
    return {{QStringLiteral("end-to-end-encryption"), capability}};
}

// Makes a fresh key pair and returns the PEM request for CN=alice. Without an -out argument
// openssl prints the request to standard output, while the key goes to the temporary folder and
// disappears with it on return. -nodes and -subj keep openssl from asking for a passphrase or a
// name, which would block the process.
QByteArray makeRequest()
{
    QTemporaryDir folder;
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-keyout"), folder.filePath(QStringLiteral("key.pem")),
                   QStringLiteral("-subj"), QStringLiteral("/CN=alice")});
    openssl.waitForFinished(60000);
    return openssl.readAllStandardOutput();
}
} // namespace

// A job test creates its job with new, sets the payload and passes the job to run(), then looks at
// the returned Answer and at the request the server recorded. QtTest calls init() and cleanup()
// around each test function and each data row, so no account is carried over.
class TestClientSideEncryptionJobs : public QObject
{
    Q_OBJECT

    TestServer::ServerFixture _fixture;
    AccountPtr _account;

    // Starts the job and spins the event loop until the job object is destroyed. Waiting for the
    // destruction and not for the first signal lets calls reveal a second emission. The job must
    // be on the heap, and the caller's pointer is dangling afterwards.
    template <typename Job>
    Answer run(Job *job)
    {
        Answer answer;
        QPointer<Job> alive(job);
        connect(job, &Job::jsonReceived, this, [&answer](const QJsonDocument &json, int statusCode) {
            ++answer.calls;
            answer.json = json;
            answer.statusCode = statusCode;
        });
        job->start();
        // QTRY_VERIFY_WITH_TIMEOUT leaves the enclosing function with a plain return when it
        // fails, which would not compile in a function returning Answer. The lambda takes that
        // return, so after a timeout the failure is recorded and run() still goes on to its own
        // return.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), 30000); }();
        return answer;
    }

    // Relies on the trailing slash of e2eeBaseUrl(), as the resource is appended directly. The
    // version part comes from the account's capabilities at the time of the call.
    QString path(const char *resource) const { return e2eeBaseUrl(_account) + QLatin1String(resource); }

    // Returns a copy of the newest request. At least one must have been recorded, since last() may
    // not be called on an empty list.
    TestServer::RecordedRequest lastRequest() { return _fixture.server().state().requests().last(); }

private slots:
    // The server has to run before the account is made, because the account is set up from it. If
    // the start fails, QVERIFY2 returns early and QtTest skips the test function.
    void init()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString()));
        _account = Test::accountOnTestServer(_fixture.server());
    }

    // Also runs after a failed test. The account is released first, while its server is still
    // there.
    void cleanup()
    {
        _account.clear();
        _fixture.stop();
    }

    // The rows fix the switch between the two paths: 1.9 still gives v1 and 2.0 gives v2. A
    // version counts only while encryption is enabled, so the disabled 2.0 falls back to v1, as
    // does an empty capability map.
    void baseUrlFollowsTheApiVersion_data()
    {
        QTest::addColumn<QVariantMap>("capabilities");
        QTest::addColumn<QString>("version");
        QTest::newRow("1.2") << e2eeCapability(true, QStringLiteral("1.2")) << QStringLiteral("v1");
        QTest::newRow("no capability") << QVariantMap() << QStringLiteral("v1");
        QTest::newRow("disabled 2.0") << e2eeCapability(false, QStringLiteral("2.0")) << QStringLiteral("v1");
        QTest::newRow("2.0") << e2eeCapability(true, QStringLiteral("2.0")) << QStringLiteral("v2");
        // Passes a double instead of a string, so the version must be understood in both forms.
        QTest::newRow("2.1 as number") << e2eeCapability(true, 2.1) << QStringLiteral("v2");
        QTest::newRow("1.9") << e2eeCapability(true, QStringLiteral("1.9")) << QStringLiteral("v1");
    }
    void baseUrlFollowsTheApiVersion()
    {
        QFETCH(QVariantMap, capabilities);
        QFETCH(QString, version);
        _account->setCapabilities(capabilities);
        QCOMPARE(e2eeBaseUrl(_account),
                 QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/") + version + QLatin1Char('/'));
    }

    // The same account yields v1 and then v2 once its capabilities change. A URL kept from before
    // such a change would therefore name the old version.
    void baseUrlIsReadAtEveryCall()
    {
        _account->setCapabilities(e2eeCapability(true, QStringLiteral("1.2")));
        QVERIFY(e2eeBaseUrl(_account).endsWith(QLatin1String("/v1/")));
        _account->setCapabilities(e2eeCapability(true, QStringLiteral("2.0")));
        QVERIFY(e2eeBaseUrl(_account).endsWith(QLatin1String("/v2/")));

        // The capture must exist before the call whose warning it is to record. The {} below is a
        // null account, for which the v1 path is still returned.
        Test::LogCapture log;
        QCOMPARE(e2eeBaseUrl({}), QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v1/"));
        QVERIFY(log.hasWarning(QStringLiteral("Account must be not null!")));
    }

    // The server signs the request; the job hands the answer on once and goes.
    void signingRequestReturnsTheCertificate()
    {
        const QByteArray csr = makeRequest();
        auto *job = new SignPublicKeyApiJob(_account, path("public-key"));
        job->setCsr(csr);
        const Answer answer = run(job);
        QCOMPARE(answer.calls, 1);
        QCOMPARE(answer.statusCode, 200);
        // A missing level in this chain gives an empty object or string instead of a crash, so an
        // unexpected answer shows up as a mismatch in the certificate comparison below.
        const QString pem = answer.json.object()
                                .value(QStringLiteral("ocs"))
                                .toObject()
                                .value(QStringLiteral("data"))
                                .toObject()
                                .value(QStringLiteral("public-key"))
                                .toString();
        QCOMPARE(QSslCertificate(pem.toUtf8()).subjectInfo(QSslCertificate::CommonName),
                 QStringList{QStringLiteral("alice")});

        const auto sent = lastRequest();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.path, QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v1/public-key"));
        // The query is checked on target, since path is compared without it.
        QVERIFY(sent.target.endsWith("?format=json"));
        QCOMPARE(sent.headers.value("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(sent.headers.value("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // The field is compared after decoding, so the line breaks and any plus signs of the PEM
        // text must survive the form encoding.
        QCOMPARE(sent.formField(QStringLiteral("csr")).toUtf8(), csr);
    }

    // Every byte outside A-Z a-z 0-9 - . _ ~ is percent-encoded with upper-case hex.
    void payloadsArePercentEncoded_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("body");
        // '+' is byte 0x2B and '/' is 0x2F, hence %2B and %2F. A bare '+' in a form body would be
        // read as a space.
        QTest::newRow("short") << QByteArray("a+b/c") << QByteArray("csr=a%2Bb%2Fc");
        // A space becomes %20 and not '+', and the newline becomes %0A, while dashes, dot,
        // underscore and tilde pass unchanged.
        QTest::newRow("pem characters") << QByteArray("-----B= x\nz9._~") << QByteArray("csr=-----B%3D%20x%0Az9._~");
        // The two UTF-8 bytes C3 A4 are encoded one by one. The hex escape in the literal ends at
        // '|', which is no hex digit.
        QTest::newRow("utf-8") << QByteArray("\xc3\xa4|*") << QByteArray("csr=%C3%A4%7C%2A");
    }
    void payloadsArePercentEncoded()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, body);
        auto *job = new SignPublicKeyApiJob(_account, path("public-key"));
        job->setCsr(payload);
        const Answer answer = run(job);
        QCOMPARE(answer.statusCode, 400); // no certificate request
        // The server records the request even though it refuses it, so the raw body can be
        // compared despite the 400.
        QCOMPARE(lastRequest().body, body);
    }

    // Setting a payload twice must replace the body, not append to it: only "publicKey=second" is
    // sent. The second half then uses the key stored by the first, so the order of the two jobs
    // matters.
    void secondPayloadReplacesTheFirst()
    {
        auto *job = new StorePublicKeyApiJob(_account, path("public-key"));
        job->setPublicKey("first certificate");
        job->setPublicKey("second");
        QCOMPARE(run(job).statusCode, 200);
        const auto sent = lastRequest();
        QCOMPARE(sent.method, QByteArray("PUT"));
        QCOMPARE(sent.body, QByteArray("publicKey=second"));
        QCOMPARE(sent.headers.value("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(_fixture.state().e2eePublicKey(QStringLiteral("alice")), QByteArray("second"));

        Test::LogCapture log;
        // A new job is needed because the first has deleted itself. Alice already has a key by
        // now, so the server answers 409, and that error's JSON still arrives through
        // jsonReceived.
        auto *again = new StorePublicKeyApiJob(_account, path("public-key"));
        again->setPublicKey("third");
        const Answer conflict = run(again);
        QCOMPARE(conflict.statusCode, 409);
        QVERIFY(!conflict.json.isNull());
        QVERIFY(log.hasWarning(QStringLiteral("Sending public key ended with")));
    }

    // The private key is stored as a form field, and its body stays out of the HTTP trace.
    void privateKeyIsStoredAndKeptOutOfTheTrace()
    {
        const QByteArray blob = "U0VDUkVUQkxPQg==|aXZpdml2aXZpdml2|c2FsdA==";
        Test::LogCapture log;
        QLoggingCategory::setFilterRules(QStringLiteral("sync.httplogger.info=true"));
        auto *job = new StorePrivateKeyApiJob(_account, path("private-key"));
        job->setPrivateKey(blob);
        const Answer answer = run(job);
        // Reset before the first comparison: a failing QCOMPARE returns at once and would leave
        // the trace switched on for later tests.
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(answer.statusCode, 200);
        const auto sent = lastRequest();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.headers.value("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(sent.formField(QStringLiteral("privateKey")).toUtf8(), blob);
        QCOMPARE(_fixture.state().e2eePrivateKey(QStringLiteral("alice")), blob);

        QStringList trace;
        for (const auto &message : log.messages()) {
            if (message.category == QLatin1String("sync.httplogger")) {
                trace.append(message.text);
            }
        }
        // Fixes the number of lines before the loop, which would pass without checking anything if
        // the trace were empty.
        QCOMPARE(trace.size(), 2);
        for (const QString &line : std::as_const(trace)) {
            // Searches for the first part of the blob without its '=' padding, so the text would
            // be found even if the padding had been percent-encoded.
            QVERIFY2(!line.contains(QLatin1String("U0VDUkVUQkxPQg")), qPrintable(line));
            QVERIFY2(line.contains(QLatin1String(" bytes of ")), qPrintable(line));
        }
        QVERIFY(!log.hasWarning(QStringLiteral("Sending private key ended with")));
    }

    void errorAnswersAreHandedOn()
    {
        // The canned answer must be in place before the job starts. It replaces the server's own
        // handling for matching POST requests.
        Test::answer(_fixture.server(), "POST", QStringLiteral("*/public-key"), 403,
                     "{\"ocs\":{\"meta\":{\"statuscode\":403},\"data\":[]}}");
        auto *job = new SignPublicKeyApiJob(_account, path("public-key"));
        job->setCsr("csr");
        const Answer answer = run(job);
        QCOMPARE(answer.calls, 1);
        QCOMPARE(answer.statusCode, 403);
        QCOMPARE(answer.json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("meta")),
                 QJsonValue(QJsonObject{{QStringLiteral("statuscode"), 403}}));

        // A body that is not JSON gives a null document, but the signal still comes and carries
        // the HTTP status.
        Test::answer(_fixture.server(), "POST", QStringLiteral("*/private-key"), 500, "not json");
        Test::LogCapture log;
        auto *store = new StorePrivateKeyApiJob(_account, path("private-key"));
        store->setPrivateKey("blob");
        const Answer broken = run(store);
        QCOMPARE(broken.statusCode, 500);
        QVERIFY(broken.json.isNull());
        QVERIFY(log.hasWarning(QStringLiteral("Sending private key ended with")));
    }

    void droppedConnectionGivesStatusZero()
    {
        TestServer::FaultRule drop = Test::faultOn("PUT", QStringLiteral("*/public-key"));
        // Zero bytes means the connection is cut before any part of the response is sent, so there
        // is no HTTP status to report.
        drop.dropAfterResponseBytes = 0;
        _fixture.state().addFault(drop);
        auto *job = new StorePublicKeyApiJob(_account, path("public-key"));
        job->setPublicKey("certificate");
        const Answer answer = run(job);
        // One call with status 0 shows that the failure was reported; without a signal the values
        // would be 0 calls and -1.
        QCOMPARE(answer.calls, 1);
        QCOMPARE(answer.statusCode, 0);
        QVERIFY(answer.json.isNull());
    }
};

// Runs the tests with a QCoreApplication, which gives the event loop the jobs need without a
// display.
QTEST_GUILESS_MAIN(TestClientSideEncryptionJobs)
#include "tst_clientsideencryptionjobs.moc"
