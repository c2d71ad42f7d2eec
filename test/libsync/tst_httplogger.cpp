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

    // What the trace shows of a body, in a request and in a response.
    void bodies_data()
    {
        QTest::addColumn<bool>("response");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("sensitive");
        QTest::addColumn<QString>("data");

        const QByteArray big = "[" + QByteArray(3 * 1024 * 1024 - 2, ' ') + "]";
        const QList<std::tuple<const char *, QByteArray, QByteArray, bool, QString>> rows = {
            {"form", "application/x-www-form-urlencoded", "a=1&b=2", false, QStringLiteral("a=1&b=2")},
            {"json with charset", "application/json; charset=utf-8", "{}", false, QStringLiteral("{}")},
            {"json lookalike type", "application/jsonp", "{}", false, QStringLiteral("2 bytes of application/jsonp data")},
            {"sensitive form", "application/x-www-form-urlencoded", "password=hunter2", true,
             QStringLiteral("16 bytes of application/x-www-form-urlencoded data")},
            {"3 MiB of JSON", "application/json", big, false,
             QString::fromUtf8(big.left(1048576)) + QStringLiteral("...(2097152bytes elided)")},
            {"PNG image", "image/png", QByteArray("\x89PNG\r\n\x1a\n\0\0", 10), false,
             QStringLiteral("10 bytes of image/png data")},
            {"empty body", "text/plain", QByteArray(), false, QString()},
        };
        for (const bool response : {false, true}) {
            for (const auto &[name, contentType, body, sensitive, data] : rows) {
                QTest::addRow("%s, %s", response ? "response" : "request", name)
                    << response << contentType << body << sensitive << data;
            }
        }
    }
    void bodies()
    {
        QFETCH(bool, response);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, sensitive);
        QFETCH(QString, data);

        LogCapture log;
        QLoggingCategory::setFilterRules(enableTrace);
        QNetworkRequest request = requestWithId(QUrl(QStringLiteral("https://cloud.example.test/login")));
        request.setAttribute(HttpLogger::SensitiveBodyAttribute, sensitive);
        FakeResponse answer;
        answer.neverFinishes = !response;
        QBuffer device;
        if (response) {
            answer.body = body;
            answer.headers = {{"Content-Type", contentType}};
        } else {
            request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
            device.setData(body);
            device.open(QIODevice::ReadOnly);
        }
        auto reply = new FakeReply(QNetworkAccessManager::PostOperation, request, answer, this);
        HttpLogger::logRequest(reply, QNetworkAccessManager::PostOperation, response ? nullptr : &device);
        if (response) {
            QSignalSpy finished(reply, &QNetworkReply::finished);
            QVERIFY(finished.wait());
        }

        const QStringList lines = traceLines(log);
        QCOMPARE(lines.size(), response ? 2 : 1);
        QVERIFY2(lines.last().endsWith(QStringLiteral("} Data: [") + data + QLatin1Char(']')), qPrintable(lines.last().left(200)));
        // Peeked, not read: the job still gets every byte.
        QCOMPARE(response ? reply->readAll() : device.readAll(), body);
        delete reply;
    }

    void responseLine()
    {
        LogCapture log;
        QLoggingCategory::setFilterRules(enableTrace);
        FakeResponse response;
        response.status = 207;
        response.body = "<d:multistatus/>";
        response.headers = {{"Content-Type", "application/xml"}, {"Set-Cookie", "session=abc; path=/"}};
        auto reply = new FakeReply(QNetworkAccessManager::GetOperation,
                                   requestWithId(QUrl(QStringLiteral("https://cloud.example.test/ocs"))), response, this);
        HttpLogger::logRequest(reply, QNetworkAccessManager::GetOperation, nullptr);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait());

        const QStringList lines = traceLines(log);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(1), QStringLiteral("id-1: Response: GET 207 https://cloud.example.test/ocs Header: { "
                                             "Content-Type: application/xml, Set-Cookie: [redacted], } Data: [<d:multistatus/>]"));
        delete reply;
    }

    // The one rule by which logs show an address: what carries a secret is gone, what tells
    // which request it was stays.
    void urlText_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("text");

        const QString host = QStringLiteral("https://cloud.example.test");
        const QString token(64, QLatin1Char('T'));
        QTest::newRow("user and password") << QUrl(QStringLiteral("https://alice:pa55@cloud.example.test/status.php"))
                                           << host + QStringLiteral("/status.php");
        QTest::newRow("local editing") << QUrl(host + QStringLiteral("/ocs/v2.php/apps/files/api/v1/openlocaleditor/")
            + token + QStringLiteral("?path=/a.txt"))
                                       << host
                + QStringLiteral("/ocs/v2.php/apps/files/api/v1/openlocaleditor/[redacted]?path=/a.txt");
        QTest::newRow("share link") << QUrl(
            host + QStringLiteral("/index.php/s/") + token + QStringLiteral("/download"))
                                    << host + QStringLiteral("/index.php/s/[redacted]/download");
        QTest::newRow("short share link")
            << QUrl(host + QStringLiteral("/s/") + token) << host + QStringLiteral("/s/[redacted]");
        QTest::newRow("login flow") << QUrl(host + QStringLiteral("/index.php/login/v2/flow/") + token)
                                    << host + QStringLiteral("/index.php/login/v2/flow/[redacted]");
        QTest::newRow("direct download") << QUrl(host + QStringLiteral("/remote.php/direct/") + token)
                                         << host + QStringLiteral("/remote.php/direct/[redacted]");
        QTest::newRow("public share") << QUrl(host + QStringLiteral("/remote.php/dav/public-files/") + token
            + QStringLiteral("/x")) << host + QStringLiteral("/remote.php/dav/public-files/[redacted]/x");
        QTest::newRow("folders named like markers stay")
            << QUrl(host + QStringLiteral("/remote.php/dav/files/alice/s/direct/Übersicht.txt"))
            << host + QStringLiteral("/remote.php/dav/files/alice/s/direct/Übersicht.txt");
        QTest::newRow("query values") << QUrl(host + QStringLiteral("/public.php?service=files&t=") + token
            + QStringLiteral("&format=json&user=alice&limit=50"))
                                      << host
                + QStringLiteral("/public.php?service=files&t=[redacted]&format=json&user=[redacted]&limit=50");
        QTest::newRow("lock token") << QUrl(host + QStringLiteral("/ocs/v2.php/x?e2e-token=") + token)
                                    << host + QStringLiteral("/ocs/v2.php/x?e2e-token=[redacted]");
        QTest::newRow("relative path") << QUrl(QStringLiteral("ocs/v2.php/apps/files/api/v1/openlocaleditor/") + token)
                                       << QStringLiteral("ocs/v2.php/apps/files/api/v1/openlocaleditor/[redacted]");
    }

    void urlText()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, text);
        QCOMPARE(HttpLogger::urlText(url), text);
    }

    // Texts that name addresses, as Qt's error texts do, and request paths of jobs.
    void redactSecrets()
    {
        const QString token(64, QLatin1Char('T'));
        QCOMPARE(HttpLogger::redactSecrets(
                     QStringLiteral("Error transferring https://alice:pa55@cloud.example.test/ocs/v2.php/"
                                    "apps/files/api/v1/openlocaleditor/%1?path=/a.txt - server replied: "
                                    "Forbidden")
                         .arg(token)),
            QStringLiteral("Error transferring https://cloud.example.test/ocs/v2.php/apps/files/api/v1/openlocaleditor/"
                           "[redacted]?path=/a.txt - server replied: Forbidden"));
        // A text that went through the rule once stays as it is.
        const QString once = HttpLogger::redactSecrets(
            QStringLiteral("GET https://cloud.example.test/index.php/s/%1?t=%1&format=json failed").arg(token));
        QCOMPARE(once,
            QStringLiteral("GET https://cloud.example.test/index.php/s/[redacted]?t=[redacted]&format=json failed"));
        QCOMPARE(HttpLogger::redactSecrets(once), once);
        QCOMPARE(HttpLogger::redactSecrets(QStringLiteral("Host cloud.example.test not found")),
            QStringLiteral("Host cloud.example.test not found"));
        QCOMPARE(HttpLogger::pathText(QStringLiteral("/ocs/v2.php/apps/files/api/v1/openlocaleditor/") + token),
            QStringLiteral("/ocs/v2.php/apps/files/api/v1/openlocaleditor/[redacted]"));
        QCOMPARE(HttpLogger::pathText(QStringLiteral("/Docs/s/été #1?.txt")), QStringLiteral("/Docs/s/été #1?.txt"));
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
