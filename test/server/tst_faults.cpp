// Fault rules and the request log, seen through the client's network stack.
#include "serverfixture.h"
#include "testutils.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace TDC::TestServer;

// Lets a rule travel through QVariant, which the test data table uses for its columns. The macro
// has to stand outside every namespace and name the type in full.
Q_DECLARE_METATYPE(TDC::TestServer::FaultRule)

namespace {
struct Answer
{
    // Stays 0 when the connection ended before a complete status line had arrived.
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    // Already handed to deleteLater() by send(), so it may be used only until the event loop runs
    // again, which the next send() makes it do. Null after a timeout.
    QNetworkReply *reply = nullptr;
};

// Fills in only what a rule matches. The effect is left to the caller, who sets the fields it
// needs.
FaultRule rule(const QByteArray &method, const QString &glob)
{
    FaultRule result;
    result.method = method;
    result.pathGlob = glob;
    return result;
}
} // namespace

// Each test adds a rule to the server's state, sends requests through a real QNetworkAccessManager
// and compares what the client got, in some cases also what the server logged. The start and stop
// around each test and data row keep one case's rules away from the next.
class TestFaults : public QObject
{
    Q_OBJECT

private:
    ServerFixture _fixture;
    std::unique_ptr<QNetworkAccessManager> _manager;
    QString _files;

    // Sends one request as alice and waits for its end. The path is resolved against her DAV root,
    // so it must be relative and already percent-encoded; an empty one addresses the root itself.
    Answer send(const QByteArray &method, const QString &path, const QByteArray &body = {})
    {
        QNetworkRequest request(_fixture.server().davUrl(QStringLiteral("alice")).resolved(QUrl(path)));
        // Sent unasked, so there is no 401 round first and one call leaves one entry in the
        // request log, which the tests that count entries depend on.
        request.setRawHeader("Authorization", "Basic " + QByteArray("alice:secret").toBase64());
        std::unique_ptr<QNetworkReply> reply(_manager->sendCustomRequest(request, method, body));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // The reply is asked first because a signal sent before the wait would be missed. After 30
        // seconds the empty answer is returned, with status 0 and no error, and the reply is
        // deleted.
        if (!reply->isFinished() && !finished.wait(30000)) {
            return {};
        }
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.error = reply->error();
        // Also worth reading after an error: a truncated download still yields the bytes that
        // arrived.
        answer.body = reply->readAll();
        // Ownership passes to the event loop, so that the caller can still read headers from the
        // reply without having to delete it.
        answer.reply = reply.release();
        answer.reply->deleteLater();
        return answer;
    }

private slots:
    void init()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString()));
        _files = _fixture.files();
        QVERIFY(TDC::Test::writeFile(_files, QStringLiteral("a.txt"), "hello world"));
        _manager = std::make_unique<QNetworkAccessManager>();
    }

    void cleanup()
    {
        // The manager goes first, and its open connections with it, before the server they lead to
        // is stopped.
        _manager.reset();
        _fixture.stop();
    }

    void rulesShapeTheAnswer_data()
    {
        QTest::addColumn<FaultRule>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<QByteArray>("body");

        FaultRule unavailable = rule("GET", QStringLiteral("*/a.txt"));
        unavailable.status = 503;
        unavailable.body = "<d:error xmlns:d=\"DAV:\"><s:exception "
                           "xmlns:s=\"x\">Sabre\\DAV\\Exception\\ServiceUnavailable</s:exception></d:error>";
        QTest::newRow("status and body") << unavailable << 503 << QNetworkReply::ServiceUnavailableError
                                         << unavailable.body;

        FaultRule header = rule("*", QStringLiteral("/remote.php/dav/files/alice/a.txt"));
        // No status is set, so the rule leaves the file's own answer alone and only adds to it.
        // The method "*" stands for any method.
        header.headers = { { "TD-ErrorString", "told you" } };
        QTest::newRow("headers on the real answer")
            << header << 200 << QNetworkReply::NoError << QByteArray("hello world");

        FaultRule truncated = rule("GET", QStringLiteral("*a.txt"));
        // The head arrives whole, hence the 200, but only 5 of the file's 11 bytes follow before
        // the connection closes, which the client reports as an error.
        truncated.truncateBodyAt = 5;
        QTest::newRow("truncated body") << truncated << 200 << QNetworkReply::RemoteHostClosedError
                                        << QByteArray("hello");

        FaultRule dropped = rule("GET", QStringLiteral("*"));
        // "HTTP/1.1 200" is 12 characters long, so the cut falls inside the status line and the
        // client never learns a status.
        dropped.dropAfterResponseBytes = 12;
        QTest::newRow("drop inside the head") << dropped << 0 << QNetworkReply::RemoteHostClosedError << QByteArray();

        FaultRule otherMethod = rule("PUT", QStringLiteral("*"));
        otherMethod.status = 500;
        QTest::newRow("other method") << otherMethod << 200 << QNetworkReply::NoError << QByteArray("hello world");

        // The question mark matches a single character: this would match "b.txt" but not "a.txt",
        // so the file's own answer must come through.
        FaultRule otherPath = rule("GET", QStringLiteral("*/b?txt"));
        otherPath.status = 500;
        QTest::newRow("other path") << otherPath << 200 << QNetworkReply::NoError << QByteArray("hello world");
    }

    void rulesShapeTheAnswer()
    {
        QFETCH(FaultRule, fault);
        QFETCH(int, status);
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(QByteArray, body);
        _fixture.state().addFault(fault);
        const Answer answer = send("GET", QStringLiteral("a.txt"));
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.error, error);
        QCOMPARE(answer.body, body);
        // The reply is still alive, as the event loop hasn't run since send() returned. Rows
        // without headers skip the loop.
        for (const auto &header : fault.headers) {
            QCOMPARE(answer.reply->rawHeader(header.first), header.second);
        }
    }

    void ownEntryOfAListing_data()
    {
        QTest::addColumn<FaultRule::OwnEntry>("where");
        QTest::addColumn<QStringList>("hrefs");
        const QString d = QStringLiteral("/remote.php/dav/files/alice/d/");
        QTest::newRow("first") << FaultRule::OwnEntry::First << QStringList { d, d + "x1", d + "x2", d + "x3" };
        // With three children the folder's own entry comes third of four. A client that takes the
        // first entry for the folder itself would go wrong here.
        QTest::newRow("middle") << FaultRule::OwnEntry::Middle << QStringList { d + "x1", d + "x2", d, d + "x3" };
        QTest::newRow("last") << FaultRule::OwnEntry::Last << QStringList { d + "x1", d + "x2", d + "x3", d };
        QTest::newRow("missing") << FaultRule::OwnEntry::Missing << QStringList { d + "x1", d + "x2", d + "x3" };
    }

    void ownEntryOfAListing()
    {
        QFETCH(FaultRule::OwnEntry, where);
        QFETCH(QStringList, hrefs);
        for (const QString name : { QStringLiteral("x1"), QStringLiteral("x2"), QStringLiteral("x3") }) {
            QVERIFY(TDC::Test::writeFile(_files, QStringLiteral("d/") + name, "x"));
        }
        FaultRule fault = rule("PROPFIND", QStringLiteral("*/d/"));
        fault.ownEntry = where;
        _fixture.state().addFault(fault);
        const Answer answer = send("PROPFIND", QStringLiteral("d/"));
        QCOMPARE(answer.status, 207);
        // Wherever the own entry is put or left out, the document must still be complete up to its
        // closing tag.
        QVERIFY2(answer.body.trimmed().endsWith("</d:multistatus>"), answer.body.constData());
        QStringList listed;
        const QRegularExpression href(QStringLiteral("<d:href>([^<]*)</d:href>"));
        // Collects the paths in the order in which they appear, because the order is what this
        // test is about.
        for (auto it = href.globalMatch(QString::fromUtf8(answer.body)); it.hasNext();) {
            listed.append(it.next().captured(1));
        }
        QCOMPARE(listed, hrefs);
    }

    void howOftenARuleApplies_data()
    {
        QTest::addColumn<int>("times");
        QTest::addColumn<QList<int>>("statuses");
        QTest::newRow("one-shot") << 1 << QList<int> { 423, 200, 200 };
        QTest::newRow("twice") << 2 << QList<int> { 423, 423, 200 };
        // A count of -1 is never used up.
        QTest::newRow("every time") << -1 << QList<int> { 423, 423, 423 };
    }

    void howOftenARuleApplies()
    {
        QFETCH(int, times);
        QFETCH(QList<int>, statuses);
        FaultRule lockedRule = rule("GET", QStringLiteral("*"));
        lockedRule.status = 423;
        lockedRule.times = times;
        _fixture.state().addFault(lockedRule);
        for (const int status : statuses) {
            QCOMPARE(send("GET", QStringLiteral("a.txt")).status, status);
        }
        // Matters most for the rule that never runs out: without this the last request would get
        // 423 again.
        _fixture.state().clearFaults();
        QCOMPARE(send("GET", QStringLiteral("a.txt")).status, 200);
    }

    void delay()
    {
        FaultRule slow = rule("PROPFIND", QStringLiteral("*"));
        slow.delayMs = 300;
        _fixture.state().addFault(slow);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(send("PROPFIND", QString()).status, 207);
        // Only a lower bound is checked, since a busy machine may take longer by any amount.
        QVERIFY(timer.elapsed() >= 300);
    }

    void trickle()
    {
        FaultRule slow = rule("GET", QStringLiteral("*/a.txt"));
        slow.trickleMs = 50;
        slow.trickleBytes = 3;
        _fixture.state().addFault(slow);
        QNetworkRequest request(_fixture.server().davUrl(QStringLiteral("alice")).resolved(QUrl(QStringLiteral("a.txt"))));
        request.setRawHeader("Authorization", "Basic " + QByteArray("alice:secret").toBase64());
        std::unique_ptr<QNetworkReply> reply(_manager->get(request));
        // The reason why this test doesn't use send(): the spy must be attached before the first
        // bytes arrive.
        QSignalSpy progress(reply.get(), &QNetworkReply::downloadProgress);
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(finished.wait(10000));
        QCOMPARE(reply->readAll(), QByteArray("hello world"));
        // "hello world" in four pieces of at most 3 bytes, 50 ms apart; the client hears of
        // the parts as they come (Qt reports progress at most every 100 ms).
        QVERIFY(timer.elapsed() >= 150);
        // The pieces are 3, 3, 3 and 2 bytes, with three pauses of 50 ms between them, hence the
        // 150 ms above. A first report below 11 bytes proves that the client saw a part before the
        // whole.
        QVERIFY(progress.size() >= 2);
        QVERIFY(progress.first().first().toLongLong() < 11);
    }

    void requestBodiesAreRecorded()
    {
        _fixture.state().clearRequests();
        QCOMPARE(send("PUT", QStringLiteral("b.txt"), "replayed body").status, 201);
        QCOMPARE(send("GET", QStringLiteral("b.txt")).status, 200);
        const QList<RecordedRequest> log = _fixture.state().requests();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[0].body, QByteArray("replayed body"));
        QCOMPARE(log[1].body, QByteArray());
    }

    void dropWhileUploading()
    {
        FaultRule drop = rule("PUT", QStringLiteral("*/up.bin"));
        // The connection is cut after 1000 of the 200000 body bytes. The client may notice this in
        // more than one way, so only the presence of an error is checked, not its kind.
        drop.dropAfterRequestBytes = 1000;
        _fixture.state().addFault(drop);
        const Answer answer = send("PUT", QStringLiteral("up.bin"), QByteArray(200000, 'u'));
        QVERIFY(answer.error != QNetworkReply::NoError);
        QVERIFY(!QFile::exists(_files + QStringLiteral("/up.bin")));
        const RecordedRequest last = _fixture.state().requests().last();
        QCOMPARE(last.method, QByteArray("PUT"));
        QVERIFY(last.dropped);
        // The log keeps the part that was received, and status 0 because no answer was sent.
        QCOMPARE(last.bodySize, 1000);
        QCOMPARE(last.body, QByteArray(1000, 'u'));
        QCOMPARE(last.status, 0);
    }

    void hookChangesTheTreeBehindTheClientsBack()
    {
        FaultRule change = rule("GET", QStringLiteral("*/a.txt"));
        change.times = 1;
        const QString files = _files;
        // Captures a copy of the folder's path, so the hook doesn't depend on the test object.
        // Getting the new text shows that the hook runs before the file is read for the answer.
        change.hook = [files](const HttpRequest &) {
            TDC::Test::writeFile(files, QStringLiteral("a.txt"), "changed meanwhile");
        };
        _fixture.state().addFault(change);
        QCOMPARE(send("GET", QStringLiteral("a.txt")).body, QByteArray("changed meanwhile"));
    }

    void requestLog()
    {
        // Attached before the first request so that no signal is missed.
        QSignalSpy recorded(&_fixture.server(), &Server::requestRecorded);
        _fixture.state().clearRequests();
        QCOMPARE(send("PUT", QStringLiteral("new%20file.txt"), "12345").status, 201);
        QCOMPARE(send("GET", QStringLiteral("missing")).status, 404);
        const QList<RecordedRequest> log = _fixture.state().requests();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[0].method, QByteArray("PUT"));
        // The path is decoded, while the target below keeps the bytes as they were sent: "%20"
        // there is a space here.
        QCOMPARE(log[0].path, QStringLiteral("/remote.php/dav/files/alice/new file.txt"));
        QCOMPARE(log[0].target, QByteArray("/remote.php/dav/files/alice/new%20file.txt"));
        QCOMPARE(log[0].bodySize, 5);
        QCOMPARE(log[0].status, 201);
        QCOMPARE(log[0].user, QStringLiteral("alice"));
        QVERIFY(log[0].headers.value("Authorization").startsWith("Basic "));
        QVERIFY(!log[0].dropped);
        QCOMPARE(log[1].status, 404);
        // Keeps the event loop running until both signals are in, as a signal may come later than
        // the reply. The check after it takes the first argument of the second signal.
        QTRY_COMPARE(recorded.size(), 2);
        QCOMPARE(recorded[1][0].value<RecordedRequest>().status, 404);
        _fixture.state().clearRequests();
        QVERIFY(_fixture.state().requests().isEmpty());
    }
};

// No display is needed for these tests, and the moc file below belongs to the class defined above.
QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
