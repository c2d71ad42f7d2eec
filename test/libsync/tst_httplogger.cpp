#include "fakenetwork.h"
#include "httplogger.h"
#include "logcapture.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;
using namespace TDC::Test;

using HeaderPairs = QList<QPair<QByteArray, QByteArray>>;

namespace {
const QString enableTrace = QStringLiteral("sync.httplogger.info=true");

// The trace lines captured while the test body runs.
QStringList traceLines(const LogCapture &log)
{
    QStringList lines;
    for (const LogCapture::Message &message : log.messages()) {
        if (message.category == QLatin1String("sync.httplogger")) {
            lines.append(message.text);
        }
    }
    return lines;
}

// The columns of the body tables: the body, its type, whether it is marked sensitive and
// what the trace shows between "Data: [" and "]".
void addBodyColumns()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("sensitive");
    QTest::addColumn<QString>("data");
}

QNetworkRequest requestWithId(const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &headers = {})
{
    QNetworkRequest request(url);
    request.setRawHeader("X-Request-ID", "id-1");
    for (const auto &[name, value] : headers) {
        request.setRawHeader(name, value);
    }
    return request;
}
} // namespace

class TestHttpLogger : public QObject
{
    Q_OBJECT

private slots:
    void requestVerb_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QByteArray>("customVerb");
        QTest::addColumn<QByteArray>("verb");

        QTest::newRow("head") << int(QNetworkAccessManager::HeadOperation) << QByteArray() << QByteArray("HEAD");
        QTest::newRow("get") << int(QNetworkAccessManager::GetOperation) << QByteArray() << QByteArray("GET");
        QTest::newRow("put") << int(QNetworkAccessManager::PutOperation) << QByteArray() << QByteArray("PUT");
        QTest::newRow("post") << int(QNetworkAccessManager::PostOperation) << QByteArray() << QByteArray("POST");
        QTest::newRow("delete") << int(QNetworkAccessManager::DeleteOperation) << QByteArray() << QByteArray("DELETE");
        QTest::newRow("custom") << int(QNetworkAccessManager::CustomOperation) << QByteArray("PROPFIND")
                                << QByteArray("PROPFIND");
        QTest::newRow("custom without verb") << int(QNetworkAccessManager::CustomOperation) << QByteArray()
                                             << QByteArray();
    }
    void requestVerb()
    {
        QFETCH(int, operation);
        QFETCH(QByteArray, customVerb);
        QFETCH(QByteArray, verb);
        QNetworkRequest request;
        if (!customVerb.isEmpty()) {
            request.setAttribute(QNetworkRequest::CustomVerbAttribute, customVerb);
        }
        QCOMPARE(HttpLogger::requestVerb(QNetworkAccessManager::Operation(operation), request), verb);
    }

    void requestLine_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<HeaderPairs>("headers");
        QTest::addColumn<QString>("line");

        const QUrl plain(QStringLiteral("https://cloud.example.test/remote.php/dav/files/alice/"));
        QTest::newRow("bearer token") << plain << HeaderPairs{{"Authorization", "Bearer abc.def"}}
                                      << "id-1: Request: GET https://cloud.example.test/remote.php/dav/files/alice/ "
                                         "Header: { X-Request-ID: id-1, Authorization: Bearer [redacted], } Data: []";
        QTest::newRow("basic, lower-case name")
            << plain << HeaderPairs{{"authorization", "Basic YWxpY2U6c2VjcmV0"}}
            << "id-1: Request: GET https://cloud.example.test/remote.php/dav/files/alice/ "
               "Header: { X-Request-ID: id-1, authorization: Basic [redacted], } Data: []";
        QTest::newRow("proxy credentials and cookies")
            << plain
            << HeaderPairs{{"Proxy-Authorization", "Basic cHJveHk6cHc="},
                                                   {"Cookie", "oc_sessionPassphrase=secret"},
                                                   {"Depth", "1"}}
            << "id-1: Request: GET https://cloud.example.test/remote.php/dav/files/alice/ "
               "Header: { X-Request-ID: id-1, Proxy-Authorization: [redacted], Cookie: [redacted], Depth: 1, } Data: []";
        QTest::newRow("share token in the URL")
            << QUrl(QStringLiteral("https://tok3n:pw@cloud.example.test/public.php/webdav/"))
            << HeaderPairs{}
            << "id-1: Request: GET https://cloud.example.test/public.php/webdav/ Header: { X-Request-ID: id-1, } Data: []";
    }
    void requestLine()
    {
        QFETCH(QUrl, url);
        QFETCH(HeaderPairs, headers);
        QFETCH(QString, line);

        LogCapture log;
        QLoggingCategory::setFilterRules(enableTrace);
        FakeResponse response;
        response.neverFinishes = true;
        FakeReply reply(QNetworkAccessManager::GetOperation, requestWithId(url, headers), response);
        HttpLogger::logRequest(&reply, QNetworkAccessManager::GetOperation, nullptr);
        QCOMPARE(traceLines(log), QStringList{line});
    }

    void requestBody_data()
    {
        addBodyColumns();

        QTest::newRow("form") << QByteArray("application/x-www-form-urlencoded") << QByteArray("a=1&b=2") << false
                              << QStringLiteral("a=1&b=2");
        QTest::newRow("json with charset") << QByteArray("application/json; charset=utf-8") << QByteArray("{}") << false
                                           << QStringLiteral("{}");
        QTest::newRow("json lookalike type") << QByteArray("application/jsonp") << QByteArray("{}") << false
                                             << QStringLiteral("2 bytes of application/jsonp data");
        QTest::newRow("sensitive form") << QByteArray("application/x-www-form-urlencoded")
                                        << QByteArray("password=hunter2") << true
                                        << QStringLiteral("16 bytes of application/x-www-form-urlencoded data");
    }
    void requestBody()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, sensitive);
        QFETCH(QString, data);
        LogCapture log;
        QLoggingCategory::setFilterRules(enableTrace);
        QNetworkRequest request = requestWithId(QUrl(QStringLiteral("https://cloud.example.test/login")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        request.setAttribute(HttpLogger::SensitiveBodyAttribute, sensitive);
        QBuffer device;
        device.setData(body);
        FakeResponse response;
        response.neverFinishes = true;
        FakeReply reply(QNetworkAccessManager::PostOperation, request, response);
        HttpLogger::logRequest(&reply, QNetworkAccessManager::PostOperation, &device);

        const QStringList lines = traceLines(log);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().endsWith(QStringLiteral("} Data: [") + data + QLatin1Char(']')), qPrintable(lines.first()));
        QVERIFY2(device.pos() == 0, "the body is peeked, not read");
    }

    void responseLine_data()
    {
        addBodyColumns();

        const QByteArray big = "[" + QByteArray(3 * 1024 * 1024 - 2, ' ') + "]";
        QTest::newRow("3 MiB of JSON") << QByteArray("application/json") << big << false
                                       << QString::fromUtf8(big.left(1048576)) + QStringLiteral("...(2097152bytes elided)");
        QTest::newRow("PNG image") << QByteArray("image/png") << QByteArray("\x89PNG\r\n\x1a\n\0\0", 10) << false
                                   << QStringLiteral("10 bytes of image/png data");
        QTest::newRow("empty body") << QByteArray("text/plain") << QByteArray() << false << QString();
        QTest::newRow("sensitive login reply") << QByteArray("application/json")
                                               << QByteArray("{\"appPassword\":\"s3cret\"}") << true
                                               << QStringLiteral("24 bytes of application/json data");
    }
    void responseLine()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, sensitive);
        QFETCH(QString, data);
        LogCapture log;
        QLoggingCategory::setFilterRules(enableTrace);
        QNetworkRequest request = requestWithId(QUrl(QStringLiteral("https://cloud.example.test/ocs")));
        request.setAttribute(HttpLogger::SensitiveBodyAttribute, sensitive);
        FakeResponse response;
        response.status = 207;
        response.body = body;
        response.headers = {{"Content-Type", contentType}, {"Set-Cookie", "session=abc; path=/"}};
        auto reply = new FakeReply(QNetworkAccessManager::GetOperation, request, response, this);
        HttpLogger::logRequest(reply, QNetworkAccessManager::GetOperation, nullptr);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait());

        const QStringList lines = traceLines(log);
        QCOMPARE(lines.size(), 2);
        const QString expectedStart = QStringLiteral("id-1: Response: GET 207 https://cloud.example.test/ocs Header: { "
                                                     "Content-Type: ")
            + QString::fromLatin1(contentType) + QStringLiteral(", Set-Cookie: [redacted], } Data: [");
        QCOMPARE(lines.at(1).left(expectedStart.size()), expectedStart);
        QCOMPARE(lines.at(1).mid(expectedStart.size()), data + QLatin1Char(']'));
        QCOMPARE(reply->readAll(), body);
        delete reply;
    }

    void silentUnlessEnabled()
    {
        LogCapture log;
        FakeResponse response;
        response.body = "{}";
        response.headers = {{"Content-Type", "application/json"}};
        auto reply = new FakeReply(QNetworkAccessManager::GetOperation,
                                   requestWithId(QUrl(QStringLiteral("https://cloud.example.test/"))), response, this);
        HttpLogger::logRequest(reply, QNetworkAccessManager::GetOperation, nullptr);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait());
        QVERIFY(traceLines(log).isEmpty());
        delete reply;
    }
};

QTEST_GUILESS_MAIN(TestHttpLogger)
#include "tst_httplogger.moc"
