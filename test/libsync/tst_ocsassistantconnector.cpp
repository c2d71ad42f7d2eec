// The assistant's task-processing client against the test server: the requests, the
// schedule form, one request per kind, status codes and what reaches the logs.
#include "assistantapijob.h"
#include "ocsassistantconnector.h"

#include "httptestcredentials.h"
#include "logcapture.h"
#include "testserver.h"
#include "testserveraccount.h"
#include "testutils.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace TDC;

namespace {

const QString base = QStringLiteral("/ocs/v2.php/taskprocessing");

// The form's pairs in order, decoded.
QList<std::pair<QString, QString>> decodeForm(const QByteArray &form)
{
    QList<std::pair<QString, QString>> pairs;
    for (const QByteArray &pair : form.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        pairs.append({QString::fromUtf8(QByteArray::fromPercentEncoding(pair.left(equals))),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(equals + 1)))});
    }
    return pairs;
}

struct AssistantFixture
{
    AssistantFixture()
    {
        server.state().addUser(QStringLiteral("alice"), "secret");
        started = server.start();
        account = Account::create();
        account->setUrl(server.url());
        account->setDavUser(QStringLiteral("alice"));
        account->setCredentials(new Test::HttpTestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        connector = std::make_unique<OcsAssistantConnector>(account);
    }

    Test::TemporaryTree tree;
    TestServer::Server server{tree.path()};
    AccountPtr account;
    std::unique_ptr<OcsAssistantConnector> connector;
    bool started = false;
};

} // namespace

class TestOcsAssistantConnector : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Test::isolateUserFolders(); }

    void scheduleForm_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<QStringList>("historyValues");
        QTest::newRow("no history") << "Hello?" << QStringList{}
                                    << QStringList{R"({"content":"Hello?","role":"human"})"};
        const QStringList two{R"({"content":"Hi","role":"human"})", R"({"content":"Hello!","role":"assistant"})"};
        QTest::newRow("two entries") << "1+1 & 2=?" << two << two;
        QTest::newRow("non-ASCII") << QStringLiteral("Grüße, 東京 #1") << QStringList{}
                                   << QStringList{QStringLiteral("{\"content\":\"Grüße, 東京 #1\",\"role\":\"human\"}")};
    }
    void scheduleForm()
    {
        QFETCH(QString, input);
        QFETCH(QStringList, history);
        QFETCH(QStringList, historyValues);
        const QByteArray form =
            OcsAssistantConnector::scheduleForm(input, QStringLiteral("core:text2text"), history,
                                                QStringLiteral("assistant"), QString());
        for (const char c : form) {
            QVERIFY2(QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%=&").contains(c),
                     form.constData());
        }
        const auto pairs = decodeForm(form);
        QStringList keys;
        for (const auto &pair : pairs) {
            keys.append(pair.first);
        }
        QStringList expectedKeys{"input[input]", "input[system_prompt]"};
        for (int i = 0; i < historyValues.size(); ++i) {
            expectedKeys.append(QStringLiteral("input[history][%1]").arg(i));
        }
        expectedKeys += QStringList{"type", "appId", "customId"};
        QCOMPARE(keys, expectedKeys);
        QCOMPARE(pairs[0].second, input);
        QCOMPARE(pairs[1].second,
                 QStringLiteral("This is a conversation in a specific language between the user and you, Cirrane "
                                "Assistant. You are a kind, polite and helpful AI that helps the user to the best of "
                                "its abilities. If you do not understand something, you will ask for clarification. "
                                "Detect the language that the user is using. Make sure to use the same language in "
                                "your response. Do not mention the language explicitly."));
        for (int i = 0; i < historyValues.size(); ++i) {
            QCOMPARE(pairs[2 + i].second, historyValues[i]);
        }
        QCOMPARE(pairs[pairs.size() - 3].second, QStringLiteral("core:text2text"));
        QCOMPARE(pairs[pairs.size() - 2].second, QStringLiteral("assistant"));
        QCOMPARE(pairs.last().second, QString());
    }

    // The four requests, each with its verb, path and query.
    void requests()
    {
        AssistantFixture fixture;
        QVERIFY(fixture.started);
        QSignalSpy types(fixture.connector.get(), &OcsAssistantConnector::taskTypesFetched);
        QSignalSpy tasks(fixture.connector.get(), &OcsAssistantConnector::tasksFetched);
        QSignalSpy deleted(fixture.connector.get(), &OcsAssistantConnector::taskDeleted);
        QSignalSpy errors(fixture.connector.get(), &OcsAssistantConnector::requestError);
        fixture.connector->fetchTaskTypes();
        fixture.connector->fetchTasks(QStringLiteral("core:text2text"));
        fixture.connector->deleteTask(42);
        QTRY_VERIFY(types.size() == 1 && tasks.size() == 1 && deleted.size() == 1);
        QCOMPARE(errors.size(), 0);
        QCOMPARE(types.first().at(1).toInt(), 200);
        QVERIFY(types.first().first().toJsonDocument().object()[QStringLiteral("ocs")][QStringLiteral("data")]
                    [QStringLiteral("types")].isObject());

        QHash<QByteArray, TestServer::RecordedRequest> byMethod;
        for (const auto &request : fixture.server.state().requests()) {
            byMethod.insert(request.method + ' ' + request.path.toUtf8(), request);
        }
        QVERIFY(byMethod.contains("GET " + base.toUtf8() + "/tasktypes"));
        const auto list = byMethod.value("GET /ocs/v2.php/apps/assistant/api/v1/tasks");
        QCOMPARE(list.target, QByteArray("/ocs/v2.php/apps/assistant/api/v1/tasks?taskType=core:text2text&format=json"));
        const auto removal = byMethod.value("DELETE " + base.toUtf8() + "/task/42");
        QVERIFY(removal.target.endsWith("?format=json"));
        QCOMPARE(removal.headers.value("OCS-APIREQUEST"), QByteArray("true"));
    }

    // A second call of a kind while the first runs is refused; after the reply it is not.
    void oneRequestPerKind()
    {
        AssistantFixture fixture;
        QVERIFY(fixture.started);
        QSignalSpy types(fixture.connector.get(), &OcsAssistantConnector::taskTypesFetched);
        Test::LogCapture log;
        fixture.connector->fetchTaskTypes();
        fixture.connector->fetchTaskTypes();
        QVERIFY(types.wait(20000));
        QTest::qWait(50);
        QCOMPARE(types.size(), 1);
        QCOMPARE(fixture.server.state().requests().size(), 1);
        int refusals = 0;
        for (const auto &message : log.messages()) {
            refusals += message.text == QLatin1String("Task types job already running.");
        }
        QCOMPARE(refusals, 1);
        QTRY_VERIFY_WITH_TIMEOUT((QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete), true), 100);
        fixture.connector->fetchTaskTypes();
        QVERIFY(types.wait(20000));
        QCOMPARE(fixture.server.state().requests().size(), 2);
    }

    void scheduling()
    {
        AssistantFixture fixture;
        QVERIFY(fixture.started);
        QSignalSpy scheduled(fixture.connector.get(), &OcsAssistantConnector::taskScheduled);
        QSignalSpy errors(fixture.connector.get(), &OcsAssistantConnector::requestError);
        fixture.connector->scheduleTask(QStringLiteral("What is 1+1?"), QStringLiteral("core:text2text:chat"), {},
                                        QStringLiteral("assistant"), QString());
        QVERIFY(scheduled.wait(20000));
        QCOMPARE(errors.size(), 0);
        QCOMPARE(scheduled.first().at(1).toInt(), 200);
        QCOMPARE(scheduled.first().first().toJsonDocument().object()[QStringLiteral("ocs")][QStringLiteral("data")]
                     [QStringLiteral("task")][QStringLiteral("type")].toString(),
                 QStringLiteral("core:text2text:chat"));
        const auto request = Test::requestsOf(fixture.server, "POST").first();
        QCOMPARE(request.path, base + QStringLiteral("/schedule"));
        QVERIFY(request.target.endsWith("?format=json"));
        QCOMPARE(request.headers.value("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(decodeForm(request.body).first().second, QStringLiteral("What is 1+1?"));
    }

    // The status code: the OCS code of the body, else the HTTP status; outside 200 to
    // 299 requestError comes first.
    void statusCodes_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<bool>("hasDocument");
        QTest::newRow("ocs 200") << 200 << QByteArray(R"({"ocs":{"meta":{"statuscode":200},"data":{}}})") << false
                                 << 200 << true;
        QTest::newRow("no code") << 201 << QByteArray(R"({"ocs":{"data":{}}})") << false << 201 << true;
        QTest::newRow("xml") << 200
                             << QByteArray("<?xml version=\"1.0\"?>\n<ocs><meta><statuscode>997</statuscode></meta></ocs>")
                             << false << 997 << false;
        QTest::newRow("http 503") << 503 << QByteArray("{}") << false << 503 << false;
        QTest::newRow("no answer") << 0 << QByteArray() << true << 0 << false;
    }
    void statusCodes()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(bool, dropped);
        QFETCH(int, statusCode);
        QFETCH(bool, hasDocument);
        AssistantFixture fixture;
        QVERIFY(fixture.started);
        TestServer::FaultRule rule = Test::faultOn("POST", base + QStringLiteral("/schedule"));
        rule.status = httpStatus;
        rule.body = body;
        if (dropped) {
            rule.dropAfterResponseBytes = 0;
        }
        fixture.server.state().addFault(rule);
        QStringList order;
        connect(fixture.connector.get(), &OcsAssistantConnector::requestError, this,
                [&order](const QString &context, int code) { order.append(QStringLiteral("error %1 %2").arg(context).arg(code)); });
        connect(fixture.connector.get(), &OcsAssistantConnector::taskScheduled, this,
                [&order, hasDocument](const QJsonDocument &json, int code) {
                    QCOMPARE(!json.isNull(), hasDocument);
                    order.append(QStringLiteral("scheduled %1").arg(code));
                });
        fixture.connector->scheduleTask(QStringLiteral("q"), QStringLiteral("core:text2text"), {}, QString(), QString());
        QTRY_VERIFY(!order.isEmpty() && order.last().startsWith(QLatin1String("scheduled")));
        QStringList expected{QStringLiteral("scheduled %1").arg(statusCode)};
        if (statusCode < 200 || statusCode >= 300) {
            expected.prepend(QStringLiteral("error schedule %1").arg(statusCode));
        }
        QCOMPARE(order, expected);
    }

    // Questions and answers reach neither the log nor the HTTP trace.
    void conversationsStayOutOfTheLogs()
    {
        AssistantFixture fixture;
        QVERIFY(fixture.started);
        Test::LogCapture log;
        QLoggingCategory::setFilterRules(QStringLiteral("cirrane.*.debug=true\nsync.httplogger.info=true"));
        QSignalSpy scheduled(fixture.connector.get(), &OcsAssistantConnector::taskScheduled);
        fixture.connector->scheduleTask(QStringLiteral("my secret question"), QStringLiteral("core:text2text"), {},
                                        QStringLiteral("assistant"), QString());
        QVERIFY(scheduled.wait(20000));
        bool traced = false;
        for (const auto &message : log.messages()) {
            QVERIFY2(!message.text.contains(QLatin1String("secret")), qPrintable(message.text));
            QVERIFY2(!message.text.contains(QLatin1String("STATUS_SCHEDULED")), qPrintable(message.text));
            traced = traced || message.category == QLatin1String("sync.httplogger");
        }
        QVERIFY(traced);
    }
};

QTEST_MAIN(TestOcsAssistantConnector)
#include "tst_ocsassistantconnector.moc"
