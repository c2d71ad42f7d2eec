// The OCS and JSON jobs and the generic file job against the test server.
#include "fakenetwork.h"
#include "logcapture.h"
#include "networkjobs.h"
#include "serveraccount.h"
#include "testserver.h"
#include "testutils.h"

#include <QBuffer>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;
using TDC::TestServer::FaultRule;

class TestOcsJobs : public QObject
{
    Q_OBJECT

    std::unique_ptr<Test::TemporaryTree> _tree;
    std::unique_ptr<TestServer::Server> _server;
    AccountPtr _account;

    void addFault(const QString &glob, int status, const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        FaultRule rule;
        rule.pathGlob = glob;
        rule.status = status;
        rule.body = body;
        rule.headers = headers;
        _server->state().addFault(rule);
    }

    // The last request the server recorded, once count requests are recorded.
    TestServer::RecordedRequest lastRequest(int count)
    {
        [&] { QTRY_COMPARE_WITH_TIMEOUT(_server->state().requests().size(), count, 20000); }();
        return _server->state().requests().value(count - 1);
    }

    // The signals of one JSON job, in the order they came.
    struct JsonAnswer
    {
        QStringList order;
        QJsonDocument json;
        int statusCode = -1;
        QByteArray etag;
        int etagStatusCode = -1;
    };

    JsonAnswer runJson(JsonApiJob *job)
    {
        JsonAnswer answer;
        connect(job, &JsonApiJob::etagResponseHeaderReceived, this, [&](const QByteArray &value, int code) {
            answer.order.append("etag");
            answer.etag = value;
            answer.etagStatusCode = code;
        });
        connect(job, &JsonApiJob::jsonReceived, this, [&](const QJsonDocument &json, int code) {
            answer.order.append("json");
            answer.json = json;
            answer.statusCode = code;
        });
        job->start();
        [&] { QTRY_VERIFY_WITH_TIMEOUT(answer.order.contains("json"), 20000); }();
        return answer;
    }

private slots:
    void init()
    {
        _tree = std::make_unique<Test::TemporaryTree>();
        _server = std::make_unique<TestServer::Server>(_tree->path());
        _server->state().addUser(QStringLiteral("alice"), "secret", QStringLiteral("Alice A."));
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        _account = Test::makeBasicAuthAccount(_server->url(), QStringLiteral("alice"), "secret");
    }

    void cleanup()
    {
        _account.clear();
        _server.reset();
        _tree.reset();
    }

    void jsonJobReadsTheOcsStatus()
    {
        auto *job = new JsonApiJob(_account, QStringLiteral("ocs/v1.php/cloud/user"));
        const JsonAnswer answer = runJson(job);
        QCOMPARE(answer.statusCode, 100);
        QCOMPARE(answer.json.object().value("ocs").toObject().value("data").toObject().value("id").toString(), QString("alice"));
        const TestServer::RecordedRequest sent = lastRequest(1);
        QCOMPARE(sent.headers.value("OCS-APIREQUEST"), QByteArray("true"));
        QVERIFY(sent.target.contains("format=json"));
    }

    void jsonStatusCodes_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<bool>("jsonValid");
        QTest::addColumn<bool>("invalidWarning");

        QTest::newRow("ocs 100 under meta") << 200 << QByteArray("{\"ocs\":{\"meta\":{\"statuscode\":100},\"data\":{}}}") << 100 << true << false;
        QTest::newRow("first of two") << 200 << QByteArray("{\"a\":{\"statuscode\":997},\"b\":{\"statuscode\":100}}") << 997 << true << false;
        QTest::newRow("none") << 200 << QByteArray("{\"ocs\":{\"data\":[]}}") << 0 << true << false;
        QTest::newRow("blank before the number is no match") << 200 << QByteArray("{\"statuscode\": 100}") << 0 << true << false;
        QTest::newRow("XML answer") << 200
                                    << QByteArray("<?xml version=\"1.0\"?>\n<ocs><meta><statuscode>997</statuscode></meta></ocs>")
                                    << 997 << false << true;
        QTest::newRow("not modified") << 304 << QByteArray() << 304 << false << false;
    }
    void jsonStatusCodes()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(int, statusCode);
        QFETCH(bool, jsonValid);
        QFETCH(bool, invalidWarning);
        addFault(QStringLiteral("/ocs/v2.php/apps/x"), httpStatus, body, {{"ETag", "\"e1\""}});
        Test::LogCapture log;
        const JsonAnswer answer = runJson(new JsonApiJob(_account, QStringLiteral("ocs/v2.php/apps/x")));
        QCOMPARE(answer.statusCode, statusCode);
        QCOMPARE(!answer.json.isNull(), jsonValid);
        QCOMPARE(log.hasWarning("invalid JSON!"), invalidWarning);
        // The ETag comes first, with the same code.
        QCOMPARE(answer.order, (QStringList{"etag", "json"}));
        QCOMPARE(answer.etag, QByteArray("\"e1\""));
        QCOMPARE(answer.etagStatusCode, statusCode);
    }

    void networkErrorGivesTheHttpStatus()
    {
        addFault(QStringLiteral("/ocs/v2.php/apps/x"), 503, "{\"ocs\":{\"meta\":{\"statuscode\":996}}}");
        const JsonAnswer answer = runJson(new JsonApiJob(_account, QStringLiteral("ocs/v2.php/apps/x")));
        QCOMPARE(answer.statusCode, 503);
        QVERIFY(answer.json.isEmpty());

        _server->stop();
        const JsonAnswer noServer = runJson(new JsonApiJob(_account, QStringLiteral("ocs/v2.php/apps/x")));
        QCOMPARE(noServer.statusCode, 0);
    }

    void jsonBodyAndQuery()
    {
        Test::FakeNetworkAccount fake([](const Test::RecordedFakeRequest &) {
            Test::FakeResponse answer;
            answer.body = "{}";
            return answer;
        });
        auto *job = new JsonApiJob(fake.account, QStringLiteral("ocs/v2.php/apps/y"));
        job->addQueryParams(QUrlQuery(QStringLiteral("first=1")));
        job->addQueryParams(QUrlQuery(QStringLiteral("second=2")));
        job->setBody(QJsonDocument(QJsonObject()));
        job->setVerb(SimpleApiJob::Verb::Put);
        Test::LogCapture log;
        runJson(job);
        const Test::RecordedFakeRequest &sent = fake.requests().first();
        QCOMPARE(sent.verb, QByteArray("PUT"));
        QCOMPARE(QUrlQuery(sent.request.url()).toString(), QString("second=2&format=json"));
        QCOMPARE(sent.body, QByteArray("{\n}\n"));
        QCOMPARE(sent.request.header(QNetworkRequest::ContentTypeHeader).toString(), QString("application/json"));
        QCOMPARE(sent.request.rawHeader("OCS-APIREQUEST"), QByteArray("true"));
    }

    // Bodies carry passwords and keys; the log only learns their size.
    void bodiesAreNotLogged()
    {
        Test::FakeNetworkAccount fake([](const Test::RecordedFakeRequest &) { return Test::FakeResponse(); });
        auto *job = new SimpleApiJob(fake.account, QStringLiteral("ocs/v2.php/x"));
        Test::LogCapture log;
        job->setBody("password=hunter2");
        auto *json = new JsonApiJob(fake.account, QStringLiteral("ocs/v2.php/x"));
        json->setBody(QJsonDocument(QJsonObject{{"privateKey", "SECRETKEY"}}));
        QVERIFY(log.hasMessage("Set body for request:"));
        for (const auto &message : log.messages()) {
            QVERIFY(!message.text.contains("hunter2"));
            QVERIFY(!message.text.contains("SECRETKEY"));
        }
        delete job;
        delete json;
    }

    void stringToVerb_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("verb");
        QTest::newRow("POST") << "POST" << int(SimpleApiJob::Verb::Post);
        QTest::newRow("PUT") << "PUT" << int(SimpleApiJob::Verb::Put);
        QTest::newRow("DELETE") << "DELETE" << int(SimpleApiJob::Verb::Delete);
        QTest::newRow("GET") << "GET" << int(SimpleApiJob::Verb::Get);
        QTest::newRow("Post") << "Post" << int(SimpleApiJob::Verb::Get);
        QTest::newRow("delete") << "delete" << int(SimpleApiJob::Verb::Get);
    }
    void stringToVerb()
    {
        QFETCH(QString, text);
        QFETCH(int, verb);
        SimpleApiJob job(_account, QString());
        QCOMPARE(int(job.stringToVerb(text)), verb);
    }

    void simpleApiJobReportsTheHttpStatus()
    {
        auto *job = new SimpleApiJob(_account, QStringLiteral("ocs/v2.php/core/apppassword"));
        job->setVerb(SimpleApiJob::Verb::Delete);
        QSignalSpy result(job, &SimpleApiJob::resultReceived);
        job->start();
        QVERIFY(result.wait());
        const int status = result.first().first().toInt();
        QVERIFY2(status == 200 || status == 403, qPrintable(QString::number(status)));
        QCOMPARE(lastRequest(1).method, QByteArray("DELETE"));
    }

    void deleteApiJob()
    {
        QVERIFY(Test::writeFile(_server->userRoot(QStringLiteral("alice")), QStringLiteral("gone.txt"), "x"));
        auto *job = new DeleteApiJob(_account, QStringLiteral("gone.txt"));
        QStringList order;
        int code = 0;
        connect(job, &DeleteApiJob::result, this, [&](int httpCode) {
            order.append("result");
            code = httpCode;
        });
        connect(job, &DeleteApiJob::finishedSignal, this, [&] { order.append("finished"); });
        job->start();
        QTRY_COMPARE(order, (QStringList{"result", "finished"}));
        QCOMPARE(code, 204);
        QVERIFY(!QFileInfo::exists(_server->userRoot(QStringLiteral("alice")) + "/gone.txt"));
        QCOMPARE(lastRequest(1).headers.value("OCS-APIREQUEST"), QByteArray("true"));

        // A failure reports its status and no finished reply.
        auto *again = new DeleteApiJob(_account, QStringLiteral("gone.txt"));
        QSignalSpy result(again, &DeleteApiJob::result);
        QSignalSpy finished(again, &DeleteApiJob::finishedSignal);
        again->start();
        QVERIFY(result.wait());
        QCOMPARE(result.first().first().toInt(), 404);
        QCOMPARE(finished.size(), 0);
    }

    void simpleFileJobRoundTrip()
    {
        auto *body = new QBuffer;
        body->setData("some bytes");
        body->open(QIODevice::ReadOnly);
        auto *put = new SimpleFileJob(_account, QStringLiteral("f.bin"));
        QSignalSpy putDone(put, &SimpleFileJob::finishedSignal);
        put->startRequest("PUT", QNetworkRequest(), body);
        QVERIFY(putDone.wait());
        QCOMPARE(Test::readFile(_server->userRoot(QStringLiteral("alice")), QStringLiteral("f.bin")), QByteArray("some bytes"));

        auto *get = new SimpleFileJob(_account, QString());
        QByteArray received;
        connect(get, &SimpleFileJob::finishedSignal, this, [&](QNetworkReply *reply) { received = reply->readAll(); });
        get->startRequest("GET", _server->davUrl(QStringLiteral("alice")).resolved(QUrl("f.bin")));
        QTRY_COMPARE(received, QByteArray("some bytes"));
    }
};

QTEST_GUILESS_MAIN(TestOcsJobs)
#include "tst_ocsjobs.moc"
