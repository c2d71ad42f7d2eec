// What GET answers for the download tests: checksum headers, ignored ranges, the
// recalculation PATCH, conflict headers, gzip, and direct download URLs.
#include "httptestclient.h"
#include "serverfixture.h"
#include "testutils.h"

#include <QCryptographicHash>
#include <QTest>

using namespace TDC::TestServer;

namespace {
// Ends with a slash, so file names are appended directly.
const QByteArray davRoot = "/remote.php/dav/files/alice/";
// Has to be longer than 10 bytes, or the request for "bytes=10-" in ignoredRange() could not be
// answered with 206.
const QByteArray contents = "The quick brown fox jumps over the lazy dog, again and again and again.";

// The header form the tests compare with: the prefix and 40 lower-case hex digits, 45 bytes in
// all.
QByteArray sha1Header(const QByteArray &data)
{
    return "SHA1:" + QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}
} // namespace

class TestDownloads : public QObject
{
    Q_OBJECT

private:
    ServerFixture _fixture;

private slots:
    void init()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString()));
        // Written straight to the disk and not uploaded, so no checksum has been sent for it. The
        // row "stored, none stored" needs that, and a PUT to the same name replaces a file and
        // answers 204, not 201.
        QVERIFY(TDC::Test::writeFile(_fixture.files(), QStringLiteral("f.txt"), contents));
    }

    void cleanup() { _fixture.stop(); }

    void checksumHeaders_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("uploadedWithChecksum");
        QTest::addColumn<QByteArray>("expected"); // "right", "wrong" or empty
        QTest::newRow("stored, none stored") << int(GetChecksum::Stored) << false << QByteArray();
        QTest::newRow("stored after upload") << int(GetChecksum::Stored) << true << QByteArray("right");
        // No upload comes first, so the server has to compute this checksum itself.
        QTest::newRow("right") << int(GetChecksum::Right) << false << QByteArray("right");
        // Uploading the right checksum first shows that this mode overrides a stored value; the
        // row "none" does the same for leaving the header out.
        QTest::newRow("wrong") << int(GetChecksum::Wrong) << true << QByteArray("wrong");
        QTest::newRow("none") << int(GetChecksum::None) << true << QByteArray();
    }

    void checksumHeaders()
    {
        QFETCH(int, mode);
        QFETCH(bool, uploadedWithChecksum);
        QFETCH(QByteArray, expected);
        HttpTestClient http = _fixture.client();
        if (uploadedWithChecksum) {
            QCOMPARE(http.request("PUT", davRoot + "f.txt", contents, { { "TD-Checksum", sha1Header(contents) } }).status,
                204);
        }
        DownloadBehaviour behaviour;
        behaviour.checksum = GetChecksum(mode);
        // On for every row: Content-MD5 has to stay correct even where TD-Checksum is wrong or
        // absent.
        behaviour.contentMd5 = true;
        _fixture.state().setDownloadBehaviour(behaviour);

        const auto reply = http.request("GET", davRoot + "f.txt");
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, contents);
        const QByteArray header = reply.headers.value("TD-Checksum");
        if (expected.isEmpty()) {
            QVERIFY2(!reply.headers.contains("TD-Checksum"), header.constData());
        } else if (expected == "right") {
            QCOMPARE(header, sha1Header(contents));
        } else {
            // A wrong checksum must still be well formed, with the same prefix and the same 45
            // bytes, so that only comparing it with the data shows the difference.
            QVERIFY(header.startsWith("SHA1:"));
            QCOMPARE(header.size(), sha1Header(contents).size());
            QVERIFY(header != sha1Header(contents));
        }
        QCOMPARE(reply.headers.value("Content-MD5"), QCryptographicHash::hash(contents, QCryptographicHash::Md5).toHex());
    }

    void ignoredRange()
    {
        HttpTestClient http = _fixture.client();
        // Shows first that ranges are honoured by default, so the 200 further down can only come
        // from the switch.
        QCOMPARE(http.request("GET", davRoot + "f.txt", {}, { { "Range", "bytes=10-" } }).status, 206);
        DownloadBehaviour behaviour;
        behaviour.ignoreRanges = true;
        _fixture.state().setDownloadBehaviour(behaviour);
        const auto reply = http.request("GET", davRoot + "f.txt", {}, { { "Range", "bytes=10-" } });
        // Although the request starts at byte 10, the reply is an ordinary one from byte 0: the
        // full body and no Content-Range.
        QCOMPARE(reply.status, 200);
        QVERIFY(!reply.headers.contains("Content-Range"));
        QCOMPARE(reply.body, contents);
    }

    // The server computes the checksum from what it stores, keeps it and answers it.
    void recalculation()
    {
        HttpTestClient http = _fixture.client();
        // The algorithm's name is accepted in lower case, while the answer still has the
        // upper-case "SHA1:" prefix.
        const auto patched = http.request("PATCH", davRoot + "f.txt", {}, { { "X-Recalculate-Hash", "sha1" } });
        QCOMPARE(patched.status, 200);
        QCOMPARE(patched.headers.value("TD-Checksum"), sha1Header(contents));
        // This GET sends no special header, so the checksum can only be here if the PATCH stored
        // it: f.txt had none before.
        QCOMPARE(http.request("GET", davRoot + "f.txt").headers.value("TD-Checksum"), sha1Header(contents));
        // An unknown algorithm is a bad request (400), a missing file is 404.
        QCOMPARE(http.request("PATCH", davRoot + "f.txt", {}, { { "X-Recalculate-Hash", "CRC99" } }).status, 400);
        QCOMPARE(http.request("PATCH", davRoot + "nothing.txt", {}, { { "X-Recalculate-Hash", "SHA1" } }).status, 404);
    }

    // A conflict copy's upload headers come back with it; a plain upload drops them.
    void conflictHeaders()
    {
        HttpTestClient http = _fixture.client();
        const QList<HttpHeaders::Entry> conflict { { "TD-Conflict", "1" }, { "TD-ConflictBaseFileId", "00000042ocid" },
            { "TD-ConflictBaseEtag", "abc" }, { "TD-ConflictBaseMtime", "1700000000" },
            { "TD-ConflictInitialBasePath", "f.txt" } };
        // 201 because copy.txt is new; the second PUT below replaces it and gets 204.
        QCOMPARE(http.request("PUT", davRoot + "copy.txt", contents, conflict).status, 201);
        const auto reply = http.request("GET", davRoot + "copy.txt");
        for (const auto &header : conflict) {
            QCOMPARE(reply.headers.value(header.first), header.second);
        }
        // Carries none of the conflict headers, which must clear the stored ones and not leave
        // them on the new content.
        QCOMPARE(http.request("PUT", davRoot + "copy.txt", "plain").status, 204);
        QVERIFY(!http.request("GET", davRoot + "copy.txt").headers.contains("TD-Conflict"));
    }

    void gzipEncoding()
    {
        DownloadBehaviour behaviour;
        behaviour.gzip = true;
        _fixture.state().setDownloadBehaviour(behaviour);
        HttpTestClient http = _fixture.client();
        // With gzip switched on, a request without Accept-Encoding still gets the plain body. Its
        // TD-ETag is kept for the comparison at the end.
        const auto plain = http.request("GET", davRoot + "f.txt");
        QCOMPARE(plain.body, contents);
        QVERIFY(!plain.headers.contains("Content-Encoding"));
        const auto zipped = http.request("GET", davRoot + "f.txt", {}, { { "Accept-Encoding", "gzip, deflate" } });
        QCOMPARE(zipped.status, 200);
        QCOMPARE(zipped.headers.value("Content-Encoding"), QByteArray("gzip"));
        // The two bytes that open every gzip stream.
        QVERIFY(zipped.body.startsWith("\x1f\x8b"));
        // The length counts the compressed bytes that are sent, not the size of the file.
        QCOMPARE(zipped.headers.value("Content-Length").toLongLong(), zipped.body.size());
        // The suffix goes inside the closing quote, as in "abc-gzip". TD-ETag stays the same for
        // both encodings, so a client can still see that the file has not changed.
        QVERIFY(zipped.headers.value("ETag").endsWith("-gzip\""));
        QCOMPARE(zipped.headers.value("TD-ETag"), plain.headers.value("TD-ETag"));
    }

    void directDownload_data()
    {
        QTest::addColumn<bool>("withCredentials");
        QTest::addColumn<QByteArray>("cookie");
        QTest::addColumn<int>("status");
        // The needed cookie may stand among others in the header.
        QTest::newRow("cookie, no credentials") << false << QByteArray("a=b; session=abc") << 200;
        // The cookie is right here, so the refusal comes from the credentials alone: a direct URL
        // must be fetched without the account's login.
        QTest::newRow("credentials") << true << QByteArray("session=abc") << 403;
        QTest::newRow("no cookie") << false << QByteArray() << 403;
        // Differs from the needed value in its last letter only, so a check for the name or a
        // prefix would not be enough.
        QTest::newRow("other cookie") << false << QByteArray("session=abd") << 403;
    }

    void directDownload()
    {
        QFETCH(bool, withCredentials);
        QFETCH(QByteArray, cookie);
        QFETCH(int, status);
        // The last argument is the cookie a request has to bring; the returned path is used as it
        // stands, without davRoot.
        const QString path = _fixture.state().addDirectDownload(QStringLiteral("alice"), QStringLiteral("f.txt"), "session=abc");
        QVERIFY(path.startsWith(QStringLiteral("/direct/")));
        // A client made from the port alone has no user and so sends no login.
        HttpTestClient http = withCredentials ? _fixture.client() : HttpTestClient(_fixture.server().port());
        QList<HttpHeaders::Entry> headers;
        if (!cookie.isEmpty()) {
            headers.append({ "Cookie", cookie });
        }
        const auto reply = http.request("GET", path.toUtf8(), {}, headers);
        QCOMPARE(reply.status, status);
        if (status == 200) {
            QCOMPARE(reply.body, contents);
        }
        // An unknown direct path gives 404 even without login or cookie, which sets it apart from
        // the 403 of a known one.
        QCOMPARE(HttpTestClient(_fixture.server().port()).request("GET", "/direct/unknown").status, 404);
    }
};

QTEST_GUILESS_MAIN(TestDownloads)
#include "tst_downloads.moc"
