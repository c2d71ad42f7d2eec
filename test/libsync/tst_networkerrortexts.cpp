/*
 * Checks which text a failed request yields from the HTTP status, the server's error header or the
 * error body, and in what order of preference. FinishedJob sends one GET through a fake account in
 * its constructor and waits for the outcome, so a test builds it, verifies ok and then queries the
 * job. Reading the body uses it up, so later questions about it need the bytes handed out by the
 * first read. The extraction tests skip the network and pass raw bytes to the parsing functions.
 */
#include "abstractnetworkjob.h"
#include "fakenetwork.h"
#include "testutils.h"

#include <QTest>

using namespace TDC;
using namespace TDC::Test;

namespace {
const QUrl fileUrl(QStringLiteral("https://cloud.example.test/remote.php/dav/files/alice/a.txt"));

// Expected whenever the status has no text of its own, and also for a job that was never sent.
const QString defaultText = QStringLiteral(
    "An unexpected error occurred. Please try syncing again or contact your server administrator if the issue continues.");
// The same text as the 423 row in statusTable_data(), so the two change together. It differs from
// the message in lockedBody, which lets a test tell whether the answer came from the status or
// from the body.
const QString lockedText = QStringLiteral(
    "The resource you are trying to access is currently locked and cannot be modified. Please try changing it later, "
    "or contact your server administrator for assistance.");

// The doubled backslashes are C++ escapes; the body holds single ones.
const QByteArray lockedBody = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                              "<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://cirrane.example/ns\">\n"
                              "  <s:exception>Cirrane\\Exception\\FileLocked</s:exception>\n"
                              "  <s:message>The file is being edited by Bob.</s:message>\n"
                              "</d:error>\n";

// A finished job whose reply answered with the given status, headers and body.
struct FinishedJob
{
    // The default error makes any status count as a failed reply. A test of success has to pass
    // NoError explicitly, since a status of 200 alone would not be enough.
    explicit FinishedJob(int status, const QByteArray &body = {}, const QList<QPair<QByteArray, QByteArray>> &headers = {},
                         QNetworkReply::NetworkError error = QNetworkReply::UnknownContentError)
        : fake([=](const RecordedFakeRequest &) {
            // The handler captures by value because it is kept in the fake account and called
            // while the request runs, so it must not depend on the constructor's arguments.
            FakeResponse response;
            response.status = status;
            response.error = error;
            response.body = body;
            response.headers = headers;
            return response;
        })
        , job(fake.account)
    {
        job.send("GET", fileUrl, static_cast<QIODevice *>(nullptr));
        // Runs the event loop until the job reports an outcome, for at most five seconds. The
        // result is stored because a failed QVERIFY in a constructor would return from the
        // constructor alone and let the test go on. Each test therefore checks ok before it reads
        // anything from the job.
        ok = QTest::qWaitFor([this] { return !job.outcomes.isEmpty(); }, 5000);
    }

    // Must stay declared before job: members are initialized in this order and destroyed in
    // reverse, so the account exists for as long as the job uses it.
    FakeNetworkAccount fake;
    TestJob job;
    bool ok = false;
};
} // namespace

class TestNetworkErrorTexts : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test function, so it is in effect before any
    // account or job is made.
    void initTestCase()
    {
        TDC::Test::isolateUserFolders();
    }

    void statusTable_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");

        const QList<QPair<int, const char *>> table = {
            {400, "We couldn’t process your request. Please try syncing again later. If this keeps happening, contact your server administrator for help."},
            {401, "You need to sign in to continue. If you have trouble with your credentials, please reach out to your server administrator."},
            {403, "You don’t have access to this resource. If you think this is a mistake, please contact your server administrator."},
            {404, "We couldn’t find what you were looking for. It might have been moved or deleted. If you need help, contact your server administrator."},
            {407, "It seems you are using a proxy that required authentication. Please check your proxy settings and credentials. If you need help, contact your server administrator."},
            {408, "The request is taking longer than usual. Please try syncing again. If it still doesn’t work, reach out to your server administrator."},
            {409, "Server files changed while you were working. Please try syncing again. Contact your server administrator if the issue persists."},
            {410, "This folder or file isn’t available anymore. If you need assistance, please contact your server administrator."},
            {412, "The request could not be completed because some required conditions were not met. Please try syncing again later. If you need assistance, please contact your server administrator."},
            {413, "The file is too big to upload. You might need to choose a smaller file or contact your server administrator for assistance."},
            {414, "The address used to make the request is too long for the server to handle. Please try shortening the information you’re sending or contact your server administrator for assistance."},
            {415, "This file type isn’t supported. Please contact your server administrator for assistance."},
            {422, "The server couldn’t process your request because some information was incorrect or incomplete. Please try syncing again later, or contact your server administrator for assistance."},
            {423, "The resource you are trying to access is currently locked and cannot be modified. Please try changing it later, or contact your server administrator for assistance."},
            {428, "This request could not be completed because it is missing some required conditions. Please try again later, or contact your server administrator for help."},
            {429, "You made too many requests. Please wait and try again. If you keep seeing this, your server administrator can help."},
            {500, "Something went wrong on the server. Please try syncing again later, or contact your server administrator if the issue persists."},
            {501, "The server does not recognize the request method. Please contact your server administrator for help."},
            {502, "We’re having trouble connecting to the server. Please try again soon. If the issue persists, your server administrator can help you."},
            {503, "The server is busy right now. Please try connecting again in a few minutes or contact your server administrator if it’s urgent."},
            {504, "It’s taking too long to connect to the server. Please try again later. If you need help, contact your server administrator."},
            {505, "The server does not support the version of the connection being used. Contact your server administrator for help."},
            {507, "The server does not have enough space to complete your request. Please check how much quota your user has by contacting your server administrator."},
            {511, "Your network needs extra authentication. Please check your connection. Contact your server administrator for help if the issue persists."},
            {513, "You don’t have permission to access this resource. If you believe this is an error, contact your server administrator to ask for assistance."},
        };
        for (const auto &[status, text] : table) {
            // The table holds UTF-8 bytes with typographic apostrophes, hence the explicit
            // decoding. The row is tagged with the status number, so a failure names it.
            QTest::addRow("%d", status) << status << QString::fromUtf8(text);
        }
        QTest::newRow("no HTTP status (connection refused)") << 0 << defaultText;
        QTest::newRow("unknown status 418") << 418 << defaultText;
        // 418 and 506 lie between listed codes, which shows that an unknown status gets the
        // default text and not that of a neighbour or of its hundred.
        QTest::newRow("unknown status 506") << 506 << defaultText;
    }
    void statusTable()
    {
        QFETCH(int, status);
        QFETCH(QString, text);

        // No body and no headers, so the text can come from nothing but the status.
        FinishedJob finished(status);
        QVERIFY(finished.ok);
        const QString result = finished.job.errorString();
        QCOMPARE(result, text);
        // The result already equals the expected text here, so this guards the table itself
        // against a straight apostrophe typed into both places.
        QVERIFY2(!result.contains(QLatin1Char('\'')), "typographic apostrophes only");
        // The transport error text never reaches the user.
        QVERIFY(!result.contains(QStringLiteral("Fake error")));
    }

    void serverErrorHeaderWins()
    {
        // The body also carries a message, so the header is shown to win over the body as well as
        // over the status text. The bytes e2 80 93 are an en dash in UTF-8, so decoding the header
        // as Latin-1 would fail the comparison.
        FinishedJob finished(423, lockedBody, {{"TD-ErrorString", "Datei gesperrt \xe2\x80\x93 bitte warten"}});
        QVERIFY(finished.ok);
        const QString header = QString::fromUtf8("Datei gesperrt \xe2\x80\x93 bitte warten");
        QCOMPARE(finished.job.errorString(), header);
        QCOMPARE(finished.job.errorStringParsingBody(), header);
    }

    void noReply()
    {
        FakeNetworkAccount fake([](const RecordedFakeRequest &) { return FakeResponse(); });
        TestJob job(fake.account);
        // The job is never sent and so has no reply. The two functions differ here: one still
        // gives the default text, the other an empty string.
        QCOMPARE(job.errorString(), defaultText);
        QCOMPARE(job.errorStringParsingBody(), QString());
    }

    void errorBodyMessage()
    {
        FinishedJob finished(423, lockedBody);
        QVERIFY(finished.ok);
        // errorString() ignores the message in the body and leaves the body unread, as the full
        // read further down confirms.
        QCOMPARE(finished.job.errorString(), lockedText);

        QByteArray body;
        // The out parameter returns the raw body. The caller has to keep it, because the reply has
        // nothing left to read afterwards and the exception name is then taken from these bytes.
        QCOMPARE(finished.job.errorStringParsingBody(&body), QStringLiteral("The file is being edited by Bob."));
        QCOMPARE(body, lockedBody);
        QVERIFY2(finished.job.reply()->readAll().isEmpty(), "the body is consumed");
        QCOMPARE(finished.job.errorStringParsingBodyException(body),
                 QStringLiteral("Cirrane\\Exception\\FileLocked"));
    }

    void extraction_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("exception");

        QTest::newRow("message and exception") << lockedBody << QStringLiteral("The file is being edited by Bob.")
                                               << QStringLiteral("Cirrane\\Exception\\FileLocked");
        QTest::newRow("empty message gives the exception")
            << QByteArray("<d:error xmlns:d=\"DAV:\" xmlns:s=\"urn:x\"><s:exception>Locked</s:exception><s:message></s:message></d:error>")
            << QStringLiteral("Locked") << QStringLiteral("Locked");
        // The two functions treat repeats differently: with no message, the fallback uses the last
        // exception, Second, while extractException() returns the first.
        QTest::newRow("later exception replaces an earlier one")
            << QByteArray("<error><exception>First</exception><exception>Second</exception></error>")
            << QStringLiteral("Second") << QStringLiteral("First");
        QTest::newRow("no namespace, message before exception")
            << QByteArray("<error><message>Quota exceeded</message><exception>Quota</exception></error>")
            << QStringLiteral("Quota exceeded") << QStringLiteral("Quota");
        // The error element counts only as the root, so one nested inside a page is ignored. The
        // next row shows that the root's name is compared case-sensitively.
        QTest::newRow("HTML error page") << QByteArray("<html><body><error><message>no</message></error></body></html>")
                                         << QString() << QString();
        QTest::newRow("root named differently in case") << QByteArray("<Error><message>no</message></Error>")
                                                        << QString() << QString();
        QTest::newRow("empty body") << QByteArray() << QString() << QString();
        // The input ends inside a tag. What was complete before the break is kept, so a reply that
        // was cut off still gives a usable text.
        QTest::newRow("broken XML keeps what was found")
            << QByteArray("<error><exception>Partial</exception><message") << QStringLiteral("Partial")
            << QStringLiteral("Partial");
        QTest::newRow("JSON is not interpreted") << QByteArray("{\"message\":\"no\"}") << QString() << QString();
    }
    void extraction()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, exception);

        QCOMPARE(extractErrorMessage(body), message);
        QCOMPARE(extractException(body), exception);
        // The body's message is added in parentheses, as in "Upload failed (Quota exceeded)".
        // Without one, the base text stays as it is, with no empty parentheses.
        QCOMPARE(errorMessage(QStringLiteral("Upload failed"), body),
                 message.isEmpty() ? QStringLiteral("Upload failed")
                                   : QStringLiteral("Upload failed (") + message + QLatin1Char(')'));
    }

    void htmlBodyFallsBackToTheStatusText()
    {
        // A body without a usable message must not hide the status text, so the function falls
        // back to what errorString() gives for 423.
        FinishedJob finished(423, "<html><body>Locked</body></html>");
        QVERIFY(finished.ok);
        QCOMPARE(finished.job.errorStringParsingBody(), lockedText);
    }

    void replyStatusString()
    {
        FinishedJob notFound(404, {}, {}, QNetworkReply::ContentNotFoundError);
        QVERIFY(notFound.ok);
        // The text is the name of the Qt error value, a space and the user text for the status.
        // Without an error it is just OK, as the second half checks.
        QCOMPARE(notFound.job.replyStatusString(),
                 QStringLiteral("ContentNotFoundError We couldn’t find what you were looking for. It might have been "
                                "moved or deleted. If you need help, contact your server administrator."));

        FinishedJob fine(200, {}, {}, QNetworkReply::NoError);
        QVERIFY(fine.ok);
        QCOMPARE(fine.job.replyStatusString(), QStringLiteral("OK"));
    }

    void hstsTextNeedsASslHandshakeFailure()
    {
        // A null reply is accepted and gives no text. The refused connection below has a reply and
        // a transport error, but not one from the TLS handshake, so it gives none either.
        QVERIFY(!AbstractNetworkJob::hstsErrorStringFromReply(nullptr));
        FinishedJob finished(0, {}, {}, QNetworkReply::ConnectionRefusedError);
        QVERIFY(finished.ok);
        QVERIFY(!AbstractNetworkJob::hstsErrorStringFromReply(finished.job.reply()));
    }
};

// Creates a QCoreApplication without a GUI, which supplies the event loop that the wait in
// FinishedJob needs.
QTEST_GUILESS_MAIN(TestNetworkErrorTexts)
#include "tst_networkerrortexts.moc"
