// A tray account's assistant chat against the test server: choosing the task type, the question
// and its history, polling for the answer, the answer shapes, failures and the reset.
#include "accountmanager.h"
#include "accountserverfixture.h"
#include "guitestsupport.h"
#include "logcapture.h"
#include "ocsassistantconnector.h"
#include "systray.h"
#include "testserver.h"
#include "testserveraccount.h"
#include "tray/usermodel.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;
using namespace std::chrono_literals;

namespace {
const QString taskProcessing = QStringLiteral("/ocs/v2.php/taskprocessing");
const QString tasksPath = QStringLiteral("/ocs/v2.php/apps/assistant/api/v1/tasks");
const QString waiting = QStringLiteral("Waiting for the assistant response…");

// Wraps data in the OCS envelope. The status only fills the meta part: 200 gives "ok", 403 gives
// "failure" with statuscode 403. The HTTP status of the reply is set separately in answerWith().
QByteArray ocsJson(const QJsonValue &data, int status = 200)
{
    const QJsonObject meta { { "status", status < 300 ? "ok" : "failure" }, { "statuscode", status } };
    return QJsonDocument(QJsonObject { { "ocs", QJsonObject { { "meta", meta }, { "data", data } } } }).toJson(QJsonDocument::Compact);
}

// The server answers the requests of method to path with this body and status instead.
TestServer::FaultRule answerWith(
    const QByteArray &method, const QString &path, const QByteArray &body, int status = 200, int times = -1)
{
    // The defaults describe a successful reply with no limit on its use. Tests that want to
    // replace just one poll pass 1 for times.
    TestServer::FaultRule rule;
    rule.method = method;
    rule.pathGlob = path;
    rule.status = status;
    rule.body = body;
    rule.times = times;
    return rule;
}

// The output is a QJsonValue and not a string because the server may send a string, an object or
// something unreadable, and testAnswerShapes() needs them all.
QJsonObject task(qint64 id, const QString &status, const QJsonValue &output)
{
    return QJsonObject { { "id", id }, { "status", status }, { "output", output } };
}

// One bubble as assistantMessages() lists it. Whole maps are compared, so an additional key in the
// model would make the comparisons fail.
QVariantMap message(const QString &role, const QString &text)
{
    return QVariantMap { { QStringLiteral("role"), role }, { QStringLiteral("text"), text } };
}

// A history entry is sent as JSON text, and this builds the exact string with the keys in
// alphabetical order. Nothing is escaped here: callers pass quotes in the content already escaped,
// as testConversation() does.
QString historyEntry(const QString &content, const QString &role)
{
    return QStringLiteral("{\"content\":\"%1\",\"role\":\"%2\"}").arg(content, role);
}
} // namespace

class TestUserAssistant : public QObject
{
    Q_OBJECT

    Test::AccountServerFixture _fixture;
    AccountStatePtr _state;
    // Rebuilt for every test and data row, so neither the conversation nor the chosen task type
    // carries over, while the account and the server stay.
    std::unique_ptr<User> _user;

    TestServer::ServerState &server() { return _fixture.server.state(); }

    // Matches the path alone, without the query string: the polls are found under tasksPath
    // although their target goes on with "?taskType=…".
    QList<TestServer::RecordedRequest> requestsTo(const QByteArray &method, const QString &path)
    {
        auto requests = Test::requestsOf(_fixture.server, method);
        requests.removeIf([&path](const TestServer::RecordedRequest &request) { return request.path != path; });
        return requests;
    }

    // The history entries of a schedule request, in order.
    static QStringList history(const TestServer::RecordedRequest &request)
    {
        QStringList entries;
        // The entries are numbered form fields. With two of them, [0] and [1] are taken and the
        // empty [2] ends the loop; an entry with empty text would end it as well.
        for (int i = 0; !request.formField(QStringLiteral("input[history][%1]").arg(i)).isEmpty(); ++i) {
            entries.append(request.formField(QStringLiteral("input[history][%1]").arg(i)));
        }
        return entries;
    }

    // Looks the connector up among the user's children. It is null until a question has needed it,
    // so spies on it can be created only after submitting one.
    OcsAssistantConnector *connector() const { return _user->findChild<OcsAssistantConnector *>(); }

    void setAssistantEnabled(bool enabled)
    {
        // Sets a capabilities map that holds the assistant entry and nothing else.
        _fixture.account->setCapabilities(
            { { QStringLiteral("assistant"), QVariantMap { { "enabled", enabled }, { "version", "1.0.9" } } } });
    }

    // Asks and waits until the answer is in, or the request has ended otherwise.
    void askAndSettle(const QString &question)
    {
        // The request has to be marked as running before submitAssistantQuestion() returns, since
        // no events are processed before the check that follows. A failing check leaves only this
        // helper; the calling test continues with its next line.
        _user->submitAssistantQuestion(question);
        QVERIFY(_user->assistantRequestInProgress());
        QTRY_VERIFY(!_user->assistantRequestInProgress());
    }

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        QString error;
        QVERIFY2(_fixture.start(&error), qPrintable(error));
        // The account state is set to Connected by hand once and shared by every User the tests
        // create.
        _state = AccountStatePtr(AccountManager::instance()->addAccount(_fixture.account));
        _state->setState(AccountState::Connected);
    }

    void init()
    {
        // The server and the account live through the whole run, so whatever a test may have
        // changed in them is reset here: capabilities, stored tasks, the status given to tasks,
        // faults and recorded requests.
        setAssistantEnabled(true);
        server().setAssistantTasks(QStringLiteral("alice"), {});
        server().setAssistantTaskStatus(QStringLiteral("STATUS_SUCCESSFUL"));
        server().clearFaults();
        server().clearRequests();
        _user = std::make_unique<User>(_state, true);
        // A short interval lets answers arrive well within the time QTRY_VERIFY allows. Tests that
        // must not be polled by the timer raise it to an hour before they ask.
        _user->setAssistantPollInterval(10ms);
    }

    // The user goes while the server and the account it works with still exist.
    void cleanup() { _user.reset(); }

    void cleanupTestCase() { Systray::instance()->releaseWindow(); }

    void testTaskTypeChoice_data()
    {
        QTest::addColumn<QJsonObject>("types");
        QTest::addColumn<QString>("chosen");
        const QJsonObject type { { "name", "T" } };
        // QJsonObject keeps its keys sorted, so "core:text2text" comes before the chat type here.
        // Taking the first text type found would fail this row.
        QTest::newRow("chat before text") << QJsonObject { { "core:text2text", type }, { "core:text2text:chat", type } }
                                          << QStringLiteral("core:text2text:chat");
        QTest::newRow("text only") << QJsonObject { { "core:text2image", type }, { "core:text2text", type } }
                                   << QStringLiteral("core:text2text");
        QTest::newRow("neither") << QJsonObject { { "core:text2image", type } } << QString();
    }

    // The chat type is preferred; without either text type no question can be scheduled.
    void testTaskTypeChoice()
    {
        QFETCH(QJsonObject, types);
        QFETCH(QString, chosen);
        const QJsonObject data { { "types", types } };
        // The choice is checked twice: directly on the parsed reply, then by the type that a real
        // question sends to the server.
        QCOMPARE(User::assistantTaskTypeIdFromResponse(QJsonDocument::fromJson(ocsJson(data))), chosen);

        server().addFault(answerWith("GET", taskProcessing + QStringLiteral("/tasktypes"), ocsJson(data)));
        askAndSettle(QStringLiteral("Hello?"));
        const auto schedules = requestsTo("POST", taskProcessing + QStringLiteral("/schedule"));
        if (chosen.isEmpty()) {
            QCOMPARE(_user->assistantError(), QStringLiteral("No supported assistant task types were returned."));
            // The request ended before anything was scheduled, so the text of the sending stage is
            // still there next to the error.
            QCOMPARE(_user->assistantResponse(), QStringLiteral("Sending your request…"));
            QVERIFY(schedules.isEmpty());
        } else {
            QCOMPARE(schedules.size(), 1);
            QCOMPARE(schedules.constFirst().formField(QStringLiteral("type")), chosen);
            QCOMPARE(_user->assistantError(), QString());
        }
    }

    void testAnswerShapes_data()
    {
        QTest::addColumn<QJsonValue>("output");
        QTest::addColumn<QString>("answer");
        QTest::newRow("string") << QJsonValue("plain") << QStringLiteral("plain");
        // The rows follow the order of precedence. A string in "output" wins over "text" beside
        // it; within an "output" object "text" wins over "answer"; the outer "text" and "answer"
        // count only when "output" gives nothing.
        QTest::newRow("output string") << QJsonValue(QJsonObject { { "output", "inner" }, { "text", "outer" } })
                                       << QStringLiteral("inner");
        QTest::newRow("output text") << QJsonValue(
            QJsonObject { { "output", QJsonObject { { "text", "t" }, { "answer", "a" } } } })
                                     << QStringLiteral("t");
        QTest::newRow("output answer") << QJsonValue(QJsonObject { { "output", QJsonObject { { "answer", "a" } } } })
                                       << QStringLiteral("a");
        // The empty "output" object holds no text, so the search goes on to the outer keys, where
        // "text" again comes before "answer".
        QTest::newRow("outer text") << QJsonValue(QJsonObject { { "output", QJsonObject {} }, { "text", "t" },
            { "answer", "a" } }) << QStringLiteral("t");
        // A number in "output" is not turned into text; the outer "answer" is used.
        QTest::newRow("outer answer") << QJsonValue(QJsonObject { { "output", 3 }, { "answer", "a" } })
                                      << QStringLiteral("a");
        // An array is not searched, and there is no outer key to fall back on, so the answer is
        // empty.
        QTest::newRow("nothing readable") << QJsonValue(QJsonObject { { "output", QJsonArray { "x" } } }) << QString();
        QTest::newRow("number") << QJsonValue(5) << QString();
    }

    // Each shape the server answers in gives its text as the answer bubble.
    void testAnswerShapes()
    {
        QFETCH(QJsonValue, output);
        QFETCH(QString, answer);
        // The id must be the one the server gives the scheduled question. It is 1 because init()
        // emptied the task list; a task with another id would be ignored, as
        // testOtherTasksIgnored() shows.
        const QJsonObject finished = task(1, QStringLiteral("STATUS_SUCCESSFUL"), output);
        QCOMPARE(User::assistantTaskOutputText(finished), answer);

        server().setAssistantTaskStatus(QString()); // the scheduled task 1 keeps running
        server().addFault(
            answerWith("GET", tasksPath, ocsJson(QJsonObject { { "tasks", QJsonArray { finished } } }), 200, 1));
        askAndSettle(QStringLiteral("Shape?"));
        // An empty answer still gets its bubble, so the unreadable rows also end with two
        // messages.
        QCOMPARE(_user->assistantMessages(),
            (QVariantList { message(QStringLiteral("user"), QStringLiteral("Shape?")),
                message(QStringLiteral("assistant"), answer) }));
        // The answered task is deleted; waiting for it also keeps its request out of the next case.
        QTRY_COMPARE(requestsTo("DELETE", taskProcessing + QStringLiteral("/task/1")).size(), 1);
    }

    // The first question fetches the task types and sends a history that ends with the question;
    // later ones, also after a reset, schedule at once with the conversation before them. The
    // answer ends the request and its task is deleted.
    void testConversation()
    {
        QSignalSpy progress(_user.get(), &User::assistantRequestInProgressChanged);
        // The blanks around the question are trimmed before it is shown or sent.
        askAndSettle(QStringLiteral("  What is \"1+1\"?  "));
        QCOMPARE(_user->assistantQuestion(), QStringLiteral("What is \"1+1\"?"));
        // The answer is in the message list by now, and the separate response text, which showed
        // the progress, is empty again.
        QCOMPARE(_user->assistantResponse(), QString());
        QCOMPARE(_user->assistantError(), QString());
        const QString firstAnswer = QStringLiteral("You asked: What is \"1+1\"?");
        QCOMPARE(_user->assistantMessages(),
            (QVariantList { message(QStringLiteral("user"), QStringLiteral("What is \"1+1\"?")),
                message(QStringLiteral("assistant"), firstAnswer) }));
        // One change when the request started and one when it ended.
        QCOMPARE(progress.size(), 2);
        QCOMPARE(requestsTo("GET", taskProcessing + QStringLiteral("/tasktypes")).size(), 1);
        auto schedules = requestsTo("POST", taskProcessing + QStringLiteral("/schedule"));
        QCOMPARE(schedules.size(), 1);
        QCOMPARE(schedules.constFirst().formField(QStringLiteral("input[input]")), QStringLiteral("What is \"1+1\"?"));
        QCOMPARE(schedules.constFirst().formField(QStringLiteral("appId")), QStringLiteral("assistant"));
        // The quotes are escaped inside the entry because it is JSON text, while the plain input
        // field above carries them as typed.
        QCOMPARE(history(schedules.constFirst()),
            QStringList { historyEntry(QStringLiteral("What is \\\"1+1\\\"?"), QStringLiteral("human")) });
        QTRY_COMPARE(requestsTo("DELETE", taskProcessing + QStringLiteral("/task/1")).size(), 1);
        QVERIFY(server().assistantTasks(QStringLiteral("alice")).isEmpty());

        askAndSettle(QStringLiteral("And 2+2?"));
        schedules = requestsTo("POST", taskProcessing + QStringLiteral("/schedule"));
        QCOMPARE(schedules.size(), 2);
        // The history holds the first question and its answer but not "And 2+2?", which travels in
        // the input field. Only a conversation without earlier messages has its own question as
        // history.
        QCOMPARE(history(schedules.constLast()),
            (QStringList { historyEntry(QStringLiteral("What is \\\"1+1\\\"?"), QStringLiteral("human")),
                historyEntry(QStringLiteral("You asked: What is \\\"1+1\\\"?"), QStringLiteral("assistant")) }));
        QCOMPARE(_user->assistantMessages().size(), 4);

        _user->clearAssistantResponse();
        QVERIFY(_user->assistantMessages().isEmpty());
        askAndSettle(QStringLiteral("New topic"));
        // Still the one request from the first question: the reset drops the conversation but
        // keeps the chosen task type.
        QCOMPARE(requestsTo("GET", taskProcessing + QStringLiteral("/tasktypes")).size(), 1);
        schedules = requestsTo("POST", taskProcessing + QStringLiteral("/schedule"));
        // The recorded requests are not cleared during the test, so this counts all three
        // questions.
        QCOMPARE(schedules.size(), 3);
        // an empty history: the connector sends the question as its only entry
        QCOMPARE(history(schedules.constLast()),
            QStringList { historyEntry(QStringLiteral("New topic"), QStringLiteral("human")) });
    }

    // An answer with no text is shown, but left out of the history of the next question.
    void testEmptyAnswerLeftOutOfHistory()
    {
        // Without a finished status the server would keep task 1 running, so the answer can only
        // come from the single prepared reply, whose output is empty.
        server().setAssistantTaskStatus(QString());
        server().addFault(answerWith("GET", tasksPath,
            ocsJson(QJsonObject { { "tasks", QJsonArray { task(1, "STATUS_SUCCESSFUL", "") } } }), 200, 1));
        askAndSettle(QStringLiteral("Silence?"));
        QCOMPARE(_user->assistantMessages().size(), 2);
        // The second question needs a real answer again, or askAndSettle() would wait in vain.
        server().setAssistantTaskStatus(QStringLiteral("STATUS_SUCCESSFUL"));
        askAndSettle(QStringLiteral("Again?"));
        const auto schedules = requestsTo("POST", taskProcessing + QStringLiteral("/schedule"));
        // Neither an empty assistant entry nor the new question is in the history, which leaves
        // one entry.
        QCOMPARE(history(schedules.constLast()),
            QStringList { historyEntry(QStringLiteral("Silence?"), QStringLiteral("human")) });
    }

    // Blanks change nothing; a disabled assistant and a second question while one runs are told.
    void testRefusedQuestions()
    {
        QSignalSpy question(_user.get(), &User::assistantQuestionChanged);
        QSignalSpy messages(_user.get(), &User::assistantMessagesChanged);
        QSignalSpy error(_user.get(), &User::assistantErrorChanged);
        _user->submitAssistantQuestion(QStringLiteral(" \t\n "));
        QVERIFY(question.isEmpty() && messages.isEmpty() && error.isEmpty());
        // A blank question is dropped so early that not even the connector is created.
        QVERIFY(!connector());

        setAssistantEnabled(false);
        _user->submitAssistantQuestion(QStringLiteral("Anyone?"));
        QCOMPARE(_user->assistantError(), QStringLiteral("Assistant is not available for this account."));
        // The refusal comes before the question is added, so no bubble is left without an answer.
        QVERIFY(_user->assistantMessages().isEmpty());

        setAssistantEnabled(true);
        server().setAssistantTaskStatus(QString());
        _user->submitAssistantQuestion(QStringLiteral("First"));
        // No events are processed between the two calls, so the first request is certainly still
        // running.
        _user->submitAssistantQuestion(QStringLiteral("Second"));
        QCOMPARE(_user->assistantError(), QStringLiteral("Assistant is already processing a request."));
        QCOMPARE(_user->assistantQuestion(), QStringLiteral("First"));
        // The refused question neither replaces the running one nor adds a bubble.
        QCOMPARE(_user->assistantMessages().size(), 1);
    }

    // A task without "status" keeps the request waiting; after 60 polls it ends, the waiting text
    // still shown. The poll timer never fires here: the test polls itself.
    void testPollLimit()
    {
        server().setAssistantTaskStatus(QString());
        // Has to be set before the question, so that the poll timer starts with the long interval
        // and every poll counted below comes from the loop.
        _user->setAssistantPollInterval(1h);
        _user->submitAssistantQuestion(QStringLiteral("Slow?"));
        // Polling starts only after the task types and the schedule reply have arrived, so this
        // wait covers both requests.
        QTRY_VERIFY(_user->isAssistantPollActive());
        QCOMPARE(_user->assistantResponse(), waiting);
        QSignalSpy tasks(connector(), &OcsAssistantConnector::tasksFetched);
        for (int poll = 1; poll <= 60; ++poll) {
            _user->slotAssistantPoll();
            // Each reply is awaited before the next poll, so that requests never overlap and the
            // spy's count equals the number of polls.
            QTRY_COMPARE(tasks.size(), poll);
        }
        QVERIFY(_user->assistantRequestInProgress());
        QVERIFY(_user->isAssistantPollActive());
        // The 61st call finds the limit reached and ends the request without asking the server,
        // which is why 60 requests are counted below.
        _user->slotAssistantPoll();
        QVERIFY(!_user->assistantRequestInProgress());
        QVERIFY(!_user->isAssistantPollActive());
        QCOMPARE(_user->assistantResponse(), waiting);
        QCOMPARE(requestsTo("GET", tasksPath).size(), 60);
        QCOMPARE(requestsTo("GET", tasksPath).constFirst().target,
            QByteArray("/ocs/v2.php/apps/assistant/api/v1/tasks?taskType=core:text2text:chat&format=json"));
    }

    // Only the scheduled task answers: finished tasks of other questions are neither shown nor
    // deleted.
    void testOtherTasksIgnored()
    {
        // Both stored tasks have ended, one with an answer and one with a failure. The server
        // numbers the new task 3, and only that id may end the request.
        server().setAssistantTasks(
            QStringLiteral("alice"), { task(1, "STATUS_SUCCESSFUL", "old answer"), task(2, "STATUS_FAILED", "") });
        askAndSettle(QStringLiteral("Mine?"));
        QCOMPARE(_user->assistantMessages().constLast().toMap().value(QStringLiteral("text")).toString(),
            QStringLiteral("You asked: Mine?"));
        QCOMPARE(_user->assistantError(), QString());
        QTRY_COMPARE(requestsTo("DELETE", taskProcessing + QStringLiteral("/task/3")).size(), 1);
        // Counts DELETE requests to any path, so removing one of the older tasks would show up
        // here too.
        QCOMPARE(Test::requestsOf(_fixture.server, "DELETE").size(), 1);
        QCOMPARE(server().assistantTasks(QStringLiteral("alice")).size(), 2);
    }

    // A schedule reply without a task id ends the request: waiting would take the next finished
    // task of the user as the answer and delete it on the server.
    void testScheduleWithoutTaskId()
    {
        // A finished task of the same user, ready to be mistaken for the answer.
        server().setAssistantTasks(QStringLiteral("alice"), { task(7, "STATUS_SUCCESSFUL", "someone else's") });
        server().addFault(answerWith("POST", taskProcessing + QStringLiteral("/schedule"),
            ocsJson(QJsonObject { { "task", QJsonObject { { "status", "STATUS_SCHEDULED" } } } })));
        Test::LogCapture log;
        askAndSettle(QStringLiteral("Lost?"));
        QCOMPARE(_user->assistantError(), QStringLiteral("The assistant did not return a task."));
        QVERIFY(!_user->isAssistantPollActive());
        // The context appears in quotes because QDebug prints a QString that way.
        QVERIFY(log.hasWarning(QStringLiteral("Assistant request error: \"schedule\"")));

        // a poll that still comes (the timer's last tick) takes nothing either
        QSignalSpy tasks(connector(), &OcsAssistantConnector::tasksFetched);
        _user->slotAssistantPoll();
        // The late poll still reaches the server and its reply arrives. With no request running,
        // task 7 in that reply is left alone: no bubble, no deletion.
        QTRY_COMPARE(tasks.size(), 1);
        QCOMPARE(_user->assistantMessages().size(), 1);
        QVERIFY(Test::requestsOf(_fixture.server, "DELETE").isEmpty());
        QCOMPARE(server().assistantTasks(QStringLiteral("alice")).size(), 1);
    }

    // A failed task ends the request with an error and no answer bubble; it is still deleted.
    void testFailedTask()
    {
        server().setAssistantTaskStatus(QStringLiteral("STATUS_FAILED"));
        askAndSettle(QStringLiteral("Impossible?"));
        QCOMPARE(_user->assistantError(), QStringLiteral("The assistant could not answer this question."));
        // A failure clears the waiting text, unlike the poll limit, which leaves it.
        QCOMPARE(_user->assistantResponse(), QString());
        QCOMPARE(_user->assistantMessages(),
            QVariantList { message(QStringLiteral("user"), QStringLiteral("Impossible?")) });
        QVERIFY(!_user->isAssistantPollActive());
        QTRY_COMPARE(requestsTo("DELETE", taskProcessing + QStringLiteral("/task/1")).size(), 1);
    }

    void testRequestErrors_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("context");
        // One row for each of the three requests a question goes through. Each has its own status,
        // so the error text shows that the expected request was the one that failed.
        QTest::newRow("task types") << QByteArray("GET") << taskProcessing + QStringLiteral("/tasktypes") << 500
                                    << QStringLiteral("taskTypes");
        QTest::newRow("schedule") << QByteArray("POST") << taskProcessing + QStringLiteral("/schedule") << 403
                                  << QStringLiteral("schedule");
        QTest::newRow("tasks") << QByteArray("GET") << tasksPath << 404 << QStringLiteral("tasks");
    }

    // A failed request ends the question with its status and stops polling.
    void testRequestErrors()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, context);
        // Keeps the task from finishing, so in the row that fails the polls no answer can come
        // first.
        server().setAssistantTaskStatus(QString());
        // The same status goes into the envelope and the HTTP reply. With 404 the message becomes
        // "Assistant request failed (404)."
        server().addFault(answerWith(method, path, ocsJson({}, status), status));
        Test::LogCapture log;
        askAndSettle(QStringLiteral("Fails?"));
        QCOMPARE(_user->assistantError(), QStringLiteral("Assistant request failed (%1).").arg(status));
        QVERIFY(!_user->isAssistantPollActive());
        QVERIFY(log.hasWarning(QStringLiteral("Assistant request error: \"%1\" %2").arg(context).arg(status)));
    }

    // A reset while polling stops it, deletes the running task and clears the conversation with
    // its four change signals; a reset with nothing to clear emits none. The task type stays.
    void testResetWhilePolling()
    {
        server().setAssistantTaskStatus(QString());
        _user->setAssistantPollInterval(1h);
        _user->submitAssistantQuestion(QStringLiteral("Pending?"));
        QTRY_VERIFY(_user->isAssistantPollActive());
        // Created after the question was submitted, so they count only what the resets emit. They
        // are on the heap because a QSignalSpy is a QObject and cannot be copied into a list; the
        // end of the test deletes them.
        const QList<QSignalSpy *> spies { new QSignalSpy(_user.get(), &User::assistantQuestionChanged),
            new QSignalSpy(_user.get(), &User::assistantResponseChanged),
            new QSignalSpy(_user.get(), &User::assistantErrorChanged),
            new QSignalSpy(_user.get(), &User::assistantMessagesChanged) };
        const auto counts = [&spies] {
            QList<qsizetype> sizes;
            for (const auto *spy : spies) {
                sizes.append(spy->size());
            }
            return sizes;
        };
        _user->clearAssistantResponse();
        QVERIFY(!_user->isAssistantPollActive());
        QVERIFY(!_user->assistantRequestInProgress());
        QCOMPARE(counts(), (QList<qsizetype> { 1, 1, 1, 1 }));
        QVERIFY(_user->assistantQuestion().isEmpty() && _user->assistantResponse().isEmpty()
            && _user->assistantMessages().isEmpty());
        QTRY_COMPARE(requestsTo("DELETE", taskProcessing + QStringLiteral("/task/1")).size(), 1);

        _user->clearAssistantResponse();
        // The counts have not moved, and the number of DELETE requests below shows that the first
        // reset also forgot the task, which is not deleted twice.
        QCOMPARE(counts(), (QList<qsizetype> { 1, 1, 1, 1 }));
        QCOMPARE(Test::requestsOf(_fixture.server, "DELETE").size(), 1);
        qDeleteAll(spies);
    }
};

QTEST_MAIN(TestUserAssistant)
#include "tst_userassistant.moc"
