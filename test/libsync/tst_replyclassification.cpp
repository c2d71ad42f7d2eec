/*
 * Checks how a finished network reply becomes a sync item status and an ETag. A table test calls
 * classifyError directly with hand-made combinations of network error, HTTP code and body, while
 * the other tests send a real GET to a local test server and evaluate what Qt reports. Where the
 * answer is prescribed, a fault rule is added to the server's state before start(), and
 * ServerFixture::get() then blocks until the reply finishes or its wait runs out. Every row builds
 * its own fixture, so no rule or connection carries over to the next.
 */
#include "tandrelpropagator_p.h"
#include "testserver.h"
#include "testutils.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;
using TestServer::FaultRule;

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// The text itself decides the class of a 503: intact it gives FatalError, while an added storage
// message or a different case in the exception name gives NormalError.
const QByteArray maintenanceBody = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                   "<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">\n"
                                   "  <s:exception>Sabre\\DAV\\Exception\\ServiceUnavailable</s:exception>\n"
                                   "  <s:message>System in maintenance mode.</s:message>\n"
                                   "</d:error>";

// A server with one file of alice's and a client that fetches it.
class ServerFixture
{
public:
    ServerFixture()
        : server(root.path())
    {
        server.state().addUser(QStringLiteral("alice"), "secret");
        // Name and folder must match what get() requests, because the GET without a prescribed
        // status is answered from this file.
        Test::writeFile(server.userRoot(QStringLiteral("alice")), QStringLiteral("file.txt"), "content");
    }

    bool start() { return server.start(); }

    // Sends GET for the file and returns the finished reply.
    std::unique_ptr<QNetworkReply> get()
    {
        // resolved() replaces whatever follows the last slash of the base, so the file is found
        // inside the DAV folder only if davUrl() ends with a slash.
        QNetworkRequest request(server.davUrl(QStringLiteral("alice")).resolved(QUrl(QStringLiteral("file.txt"))));
        request.setRawHeader("Authorization", "Basic " + QByteArray("alice:secret").toBase64());
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        // The signal arrives through the event loop that wait() runs, so the spy can be attached
        // after sending. If 5 seconds pass without it, the reply is returned unfinished; hence the
        // isFinished() checks in the tests.
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        finished.wait(5000);
        return reply;
    }

    // The order of these members matters: the server is constructed from the path of root and
    // destroyed before it. A reply from get() must be destroyed before network, which is its
    // QObject parent, so tests declare it after the fixture.
    Test::TemporaryTree root;
    TestServer::Server server;
    QNetworkAccessManager network;
};

} // namespace

class TestReplyClassification : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Test::isolateUserFolders(); }

    void classifyError_data()
    {
        QTest::addColumn<int>("networkError");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<SyncFileItem::Status>("expected");
        QTest::addColumn<bool>("anotherSync");
        using N = QNetworkReply;
        // Code and body equal those of the maintenance row, which is fatal. Only the network error
        // differs, so it has to be considered before the 503.
        QTest::newRow("closed connection before the status") << int(N::RemoteHostClosedError) << 503 << maintenanceBody << SyncFileItem::NormalError << false;
        // A cancelled request is fatal even though the code says 200.
        QTest::newRow("cancelled") << int(N::OperationCanceledError) << 200 << QByteArray() << SyncFileItem::FatalError << false;
        QTest::newRow("refused") << int(N::ConnectionRefusedError) << 0 << QByteArray() << SyncFileItem::FatalError << false;
        QTest::newRow("proxy") << int(N::ProxyConnectionRefusedError) << 0 << QByteArray() << SyncFileItem::FatalError << false;
        QTest::newRow("maintenance") << int(N::ServiceUnavailableError) << 503 << maintenanceBody << SyncFileItem::FatalError << false;
        QTest::newRow("storage unavailable") << int(N::ServiceUnavailableError) << 503
                                             << QByteArray(maintenanceBody + "Storage is temporarily not available") << SyncFileItem::NormalError << false;
        QTest::newRow("503 without body") << int(N::ServiceUnavailableError) << 503 << QByteArray() << SyncFileItem::NormalError << false;
        // The search for the exception name is case-sensitive: the lower-case spelling counts as
        // an ordinary 503.
        QTest::newRow("503 exception in other case") << int(N::ServiceUnavailableError) << 503
                                                     << QByteArray(maintenanceBody).replace("ServiceUnavailable<", "serviceunavailable<") << SyncFileItem::NormalError << false;
        QTest::newRow("precondition") << int(N::ContentConflictError) << 412 << QByteArray() << SyncFileItem::SoftError << false;
        // 423 is the one code that asks for another sync. The next row pairs it with an
        // authentication error to show that the code wins over the network error.
        QTest::newRow("locked") << int(N::UnknownContentError) << 423 << QByteArray() << SyncFileItem::FileLocked << true;
        QTest::newRow("locked, auth error code") << int(N::AuthenticationRequiredError) << 423 << QByteArray() << SyncFileItem::FileLocked << true;
        QTest::newRow("not found") << int(N::ContentNotFoundError) << 404 << QByteArray() << SyncFileItem::NormalError << false;
        QTest::newRow("server error") << int(N::InternalServerError) << 500 << QByteArray() << SyncFileItem::NormalError << false;
        // NoError does not mean success here: any call yields an error status, and an unhandled
        // code such as 302 falls through to NormalError.
        QTest::newRow("no network error, redirect status") << int(N::NoError) << 302 << QByteArray() << SyncFileItem::NormalError << false;
    }

    void classifyError()
    {
        QFETCH(int, networkError);
        QFETCH(int, httpCode);
        QFETCH(QByteArray, body);
        QFETCH(SyncFileItem::Status, expected);
        QFETCH(bool, anotherSync);
        // Starts as false, so a true value can only come from the call.
        bool flag = false;
        QCOMPARE(TDC::classifyError(QNetworkReply::NetworkError(networkError), httpCode, &flag, body), expected);
        QCOMPARE(flag, anotherSync);
        // Without a flag the result is the same.
        QCOMPARE(TDC::classifyError(QNetworkReply::NetworkError(networkError), httpCode, nullptr, body), expected);
    }

    void classifyRealReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<SyncFileItem::Status>("expected");
        // No network error column is needed: Qt derives the error from the status, and the test
        // passes that on.
        QTest::newRow("maintenance") << 503 << maintenanceBody << SyncFileItem::FatalError;
        QTest::newRow("locked") << 423 << QByteArray() << SyncFileItem::FileLocked;
        QTest::newRow("precondition") << 412 << QByteArray() << SyncFileItem::SoftError;
        QTest::newRow("server error") << 500 << QByteArray("oops") << SyncFileItem::NormalError;
    }

    void classifyRealReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(SyncFileItem::Status, expected);
        ServerFixture fixture;
        FaultRule rule;
        rule.method = "GET";
        rule.status = status;
        rule.body = body;
        fixture.server.state().addFault(rule);
        QVERIFY2(fixture.start(), qPrintable(fixture.server.errorString()));
        const auto reply = fixture.get();
        QVERIFY(reply->isFinished());
        // The attribute is invalid if no status line arrived, and toInt() then gives 0, which
        // fails the comparison below.
        const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QCOMPARE(httpCode, status);
        bool anotherSync = false;
        QCOMPARE(TDC::classifyError(reply->error(), httpCode, &anotherSync, reply->readAll()), expected);
        QCOMPARE(anotherSync, status == 423);
    }

    void unreachableServerIsFatal()
    {
        ServerFixture fixture;
        QVERIFY(fixture.start());
        // Stopping after a successful start leaves a port on which nobody listens, so the
        // connection is refused at once instead of running into the 5 second wait.
        fixture.server.stop();
        const auto reply = fixture.get();
        QVERIFY(reply->isFinished());
        QCOMPARE(reply->error(), QNetworkReply::ConnectionRefusedError);
        QCOMPARE(TDC::classifyError(reply->error(), 0, nullptr, {}), SyncFileItem::FatalError);
    }

    void etagFromReply_data()
    {
        QTest::addColumn<int>("status"); // 0: the server's real answer
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QByteArray>("expected"); // "server": the server's own ETag
        QTest::newRow("the server's etag") << 0 << Headers{} << QByteArray("server");
        // With status 0 the file is still served with its own ETag and the rule's header is added,
        // so both are present and TD-ETag must win.
        QTest::newRow("TD-ETag preferred") << 0 << Headers{{"TD-ETag", "\"td-value\""}} << QByteArray("td-value");
        // The weak prefix, the quotes and the -gzip suffix are all stripped: W/"abc-gzip" becomes
        // abc.
        QTest::newRow("weak gzip etag") << 200 << Headers{{"ETag", "W/\"abc-gzip\""}} << QByteArray("abc");
        QTest::newRow("both equal") << 200 << Headers{{"ETag", "\"same\""}, {"TD-ETag", "same"}} << QByteArray("same");
        QTest::newRow("neither") << 200 << Headers{} << QByteArray();
    }

    void etagFromReply()
    {
        QFETCH(int, status);
        QFETCH(Headers, headers);
        QFETCH(QByteArray, expected);
        ServerFixture fixture;
        FaultRule rule;
        rule.method = "GET";
        rule.status = status;
        rule.body = "x";
        rule.headers = headers;
        fixture.server.state().addFault(rule);
        QVERIFY(fixture.start());
        const auto reply = fixture.get();
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        // The server's ETag is not known in advance, so the placeholder is replaced by the parsed
        // header. The check for an empty value keeps two empty strings from passing as a match.
        if (expected == "server") {
            QVERIFY(reply->hasRawHeader("ETag"));
            expected = parseEtag(reply->rawHeader("ETag").constData());
            QVERIFY(!expected.isEmpty());
        }
        QCOMPARE(getEtagFromReply(reply.get()), expected);
    }
};

QTEST_GUILESS_MAIN(TestReplyClassification)
#include "tst_replyclassification.moc"
