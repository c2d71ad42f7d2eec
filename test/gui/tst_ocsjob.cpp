// The GUI program's OCS request base: where the parameters go for each verb, the headers, how
// the answer is judged (OCS status, HTTP status of a body that is not JSON, ETags), and what its
// warnings leave out.
#include "accountserverfixture.h"
#include "logcapture.h"
#include "ocsjob.h"
#include "ocsnavigationappsjob.h"
#include "testserveraccount.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace TDC;

namespace {

const auto itemsPath = QStringLiteral("ocs/v2.php/apps/test/api/v1/items");

// The operations a subclass uses, open to the test.
class ProbeJob : public OcsJob
{
public:
    explicit ProbeJob(const AccountPtr &account)
        : OcsJob(account, itemsPath)
    {
    }
    using OcsJob::acceptStatusCode;
    using OcsJob::addParam;
    using OcsJob::addPassStatusCode;
    using OcsJob::addPathSegment;
    using OcsJob::appendPath;
    using OcsJob::setParameter;
    using OcsJob::setVerb;
    using OcsJob::start;
};

// What one job reported, in order.
struct Outcome
{
    QStringList signalOrder;
    QJsonDocument json;
    int statusCode = -1;
    QString message;
    QByteArray etag;
};

Outcome run(ProbeJob *job)
{
    Outcome outcome;
    bool done = false;
    QObject::connect(job, &OcsJob::etagResponseHeaderReceived, [&](const QByteArray &value, int) {
        outcome.signalOrder << QStringLiteral("etag");
        outcome.etag = value;
    });
    QObject::connect(job, &OcsJob::jobFinished, [&](const QJsonDocument &json, int code) {
        outcome.signalOrder << QStringLiteral("finished");
        outcome.json = json;
        outcome.statusCode = code;
        done = true;
    });
    QObject::connect(job, &OcsJob::ocsError, [&](int code, const QString &message) {
        outcome.signalOrder << QStringLiteral("error");
        outcome.statusCode = code;
        outcome.message = message;
        done = true;
    });
    job->start();
    QTest::qWaitFor([&] { return done; }, 20000);
    return outcome;
}

QByteArray ocsJson(const QByteArray &statusCode, const QByteArray &message = "m")
{
    return "{\"ocs\":{\"meta\":{\"statuscode\":" + statusCode + ",\"message\":\"" + message + "\"},\"data\":{\"x\":1}}}";
}

} // namespace

class TestOcsJob : public QObject
{
    Q_OBJECT

    Test::AccountServerFixture _fixture;

    TestServer::RecordedRequest lastRequest()
    {
        const auto requests = _fixture.server.state().requests();
        return requests.isEmpty() ? TestServer::RecordedRequest() : requests.last();
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(_fixture.start(&error), qPrintable(error));
    }

    void init()
    {
        _fixture.server.state().clearFaults();
        _fixture.server.state().clearRequests();
        Test::answer(_fixture.server, "*", QStringLiteral("/") + itemsPath + QStringLiteral("*"), 200, ocsJson("200"));
    }

    // Where the parameters travel for each verb; "format" is always last in the query, and
    // every verb carries the OCS header and the form content type.
    void testParametersByVerb_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<bool>("inQuery");
        QTest::addColumn<bool>("inBody");
        QTest::newRow("GET") << QByteArray("GET") << true << false;
        QTest::newRow("POST") << QByteArray("POST") << false << true;
        QTest::newRow("PUT") << QByteArray("PUT") << false << true;
        QTest::newRow("DELETE") << QByteArray("DELETE") << false << false;
        QTest::newRow("get is not GET") << QByteArray("get") << false << false;
    }

    void testParametersByVerb()
    {
        QFETCH(QByteArray, verb);
        QFETCH(bool, inQuery);
        QFETCH(bool, inBody);
        auto *job = new ProbeJob(_fixture.account);
        job->setVerb(verb);
        job->addParam(QStringLiteral("name"), QStringLiteral("first"));
        job->setParameter(QStringLiteral("name"), QStringLiteral("a b&c=ü/~"));
        QCOMPARE(run(job).statusCode, 200);

        const auto request = lastRequest();
        QCOMPARE(request.method, verb);
        QCOMPARE(request.path, QStringLiteral("/") + itemsPath);
        QCOMPARE(request.headers.value("Ocs-APIREQUEST"), QByteArray("true"));
        QCOMPARE(request.headers.value("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        const QByteArray query = QUrl::fromEncoded(request.target).query(QUrl::FullyEncoded).toUtf8();
        const QByteArray encoded = "name=a%20b%26c%3D%C3%BC%2F~";
        QCOMPARE(query, inQuery ? encoded + "&format=json" : QByteArray("format=json"));
        QCOMPARE(request.body, inBody ? encoded : QByteArray());
    }

    // Path segments and accepted codes under both names.
    void testPathAndAcceptedCodes()
    {
        _fixture.server.state().clearFaults();
        auto *job = new ProbeJob(_fixture.account);
        job->appendPath(QStringLiteral("42"));
        job->addPathSegment(QStringLiteral("shares"));
        job->acceptStatusCode(404);
        Test::answer(_fixture.server, "GET", QStringLiteral("/") + itemsPath + QStringLiteral("/42/shares"), 404,
                     ocsJson("404"));
        const Outcome outcome = run(job);
        QCOMPARE(lastRequest().path, QStringLiteral("/") + itemsPath + QStringLiteral("/42/shares"));
        QCOMPARE(outcome.signalOrder, QStringList{QStringLiteral("finished")});
        QCOMPARE(outcome.statusCode, 404);
    }

    // How an answer is judged.
    void testAnswers_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("withEtag");
        QTest::addColumn<QStringList>("expectedSignals");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("emptyDocument");
        const QStringList finished{QStringLiteral("finished")};
        const QStringList etagFinished{QStringLiteral("etag"), QStringLiteral("finished")};
        const QStringList error{QStringLiteral("error")};
        QTest::newRow("OCS 100") << 200 << ocsJson("100") << true << etagFinished << 100 << QString() << false;
        QTest::newRow("OCS 997") << 401 << ocsJson("997", "no") << true << error << 997 << QStringLiteral("no") << false;
        QTest::newRow("statuscode as text") << 200 << ocsJson("\"100\"") << false << error << 0 << QStringLiteral("m") << false;
        QTest::newRow("no meta") << 200 << QByteArray("{\"ocs\":{}}") << false << error << 0 << QString() << false;
        QTest::newRow("HTML page, 200") << 200 << QByteArray("<html>hi</html>") << false << finished << 200 << QString() << true;
        QTest::newRow("304, empty") << 304 << QByteArray() << true << etagFinished << 304 << QString() << true;
        QTest::newRow("500, not JSON") << 500 << QByteArray("oops") << false << error << 500 << QString() << true;
    }

    void testAnswers()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(bool, withEtag);
        QFETCH(QStringList, expectedSignals);
        QFETCH(int, statusCode);
        QFETCH(QString, message);
        QFETCH(bool, emptyDocument);
        _fixture.server.state().clearFaults();
        QList<QPair<QByteArray, QByteArray>> headers;
        if (withEtag) {
            headers.append(qMakePair(QByteArray("ETag"), QByteArray("\"e-1\"")));
        }
        Test::answer(_fixture.server, "GET", QStringLiteral("/") + itemsPath, httpStatus, body, headers);
        Test::LogCapture log;
        const Outcome outcome = run(new ProbeJob(_fixture.account));
        QCOMPARE(outcome.signalOrder, expectedSignals);
        QCOMPARE(outcome.statusCode, statusCode);
        QCOMPARE(outcome.message, message);
        if (expectedSignals.contains(QStringLiteral("finished"))) {
            QCOMPARE(outcome.json.isEmpty(), emptyDocument);
        }
        if (expectedSignals.contains(QStringLiteral("etag"))) {
            QCOMPARE(outcome.etag, QByteArray("\"e-1\"")); // as received, quotes kept
        }
    }

    // A dropped connection has no HTTP status: an error with 0.
    void testDroppedConnection()
    {
        auto rule = Test::faultOn("GET", QStringLiteral("/") + itemsPath);
        rule.dropAfterResponseBytes = 0;
        _fixture.server.state().clearFaults();
        _fixture.server.state().addFault(rule);
        const Outcome outcome = run(new ProbeJob(_fixture.account));
        QCOMPARE(outcome.signalOrder, QStringList{QStringLiteral("error")});
        QCOMPARE(outcome.statusCode, 0);
    }

    // The navigation apps with the ETag of an earlier answer: 304 arrives as an empty success.
    void testNavigationAppsNotModified()
    {
        _fixture.server.state().setNavigationApps(QJsonArray{QJsonObject{{"id", "files"}}});
        QByteArray etag;
        for (int round = 0; round < 2; ++round) {
            auto *job = new OcsNavigationAppsJob(_fixture.account);
            job->addRawHeader("If-None-Match", etag);
            QSignalSpy finished(job, &OcsNavigationAppsJob::appsJobFinished);
            connect(job, &OcsJob::etagResponseHeaderReceived, this, [&etag](const QByteArray &value) { etag = value; });
            job->getNavigationApps();
            QVERIFY(finished.wait(20000));
            QCOMPARE(finished.first().at(1).toInt(), round == 0 ? 200 : 304);
            QCOMPARE(finished.first().at(0).value<QJsonDocument>().isEmpty(), round == 1);
            QVERIFY(!etag.isEmpty());
        }
        QCOMPARE(lastRequest().headers.value("If-None-Match"), etag);
    }

    // The warnings name neither the password of the account URL nor the parameters' values.
    void testWarningsKeepSecrets()
    {
        const AccountPtr account = Test::accountOnTestServer(_fixture.server);
        QUrl url = account->url();
        url.setUserName(QStringLiteral("alice"));
        url.setPassword(QStringLiteral("urlsecret"));
        account->setUrl(url);
        _fixture.server.state().clearFaults();
        Test::answer(_fixture.server, "*", QStringLiteral("/") + itemsPath, 404, ocsJson("404"));
        for (const QByteArray verb : {QByteArray("GET"), QByteArray("POST")}) {
            for (const bool json : {true, false}) {
                if (!json) {
                    _fixture.server.state().clearFaults();
                    Test::answer(_fixture.server, "*", QStringLiteral("/") + itemsPath, 500, "not json");
                }
                Test::LogCapture log;
                auto *job = new ProbeJob(account);
                job->setVerb(verb);
                job->addParam(QStringLiteral("password"), QStringLiteral("linksecret"));
                QCOMPARE(run(job).signalOrder, QStringList{QStringLiteral("error")});
                QString warnings;
                for (const auto &message : log.messages()) {
                    if (message.type >= QtWarningMsg && message.category == QLatin1String("cirrane.gui.sharing.ocs")) {
                        warnings += message.text + QLatin1Char('\n');
                    }
                }
                QVERIFY2(warnings.contains(json ? QStringLiteral("has unexpected status code:")
                                                : QStringLiteral("Could not parse reply to")),
                         qPrintable(warnings));
                QVERIFY2(warnings.contains(QStringLiteral("password=[redacted]")), qPrintable(warnings));
                QVERIFY2(warnings.contains(_fixture.server.url().host()), qPrintable(warnings));
                QVERIFY2(!warnings.contains(QStringLiteral("linksecret")), qPrintable(warnings));
                QVERIFY2(!warnings.contains(QStringLiteral("urlsecret")), qPrintable(warnings));
            }
        }
    }
};

QTEST_MAIN(TestOcsJob)
#include "tst_ocsjob.moc"
