// The HTTP/1.1 layer of the test server: connections, bodies, ranges, credentials,
// TLS, concurrency and the paths it refuses.
#include "certificateauthority.h"
#include "httptestclient.h"
#include "serverfixture.h"
#include "testutils.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>

using namespace TDC::TestServer;

namespace {
// Tests append raw bytes to this, so a target such as davRoot + "../bob/x" goes out exactly as
// written; a QUrl could resolve or re-encode it. The trailing slash lets names follow directly.
const QByteArray davRoot = "/remote.php/dav/files/alice/";

// Puts the Basic credentials on the first request, so QNetworkAccessManager does not need a 401
// challenge before it can sign in.
QNetworkRequest authorized(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Basic " + QByteArray("alice:secret").toBase64());
    return request;
}

// True means only that the reply ended, which includes ending with an error, so callers check the
// status or error() themselves. False means that 60 seconds passed.
bool finish(QNetworkReply *reply)
{
    // A reply that has already finished will not emit finished() again; a spy created now would
    // wait out the whole timeout.
    if (!reply->isFinished()) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!finished.wait(60000)) {
            return false;
        }
    }
    return true;
}
} // namespace

// QtTest runs init() and cleanup() around each test function and each row of a data-driven one, so
// every row meets a server started for it, the user bob and a.txt with its eleven bytes. Most
// tests talk raw HTTP through HttpTestClient; those about large bodies, delays and TLS use
// QNetworkAccessManager. Several tests also look at the disk, to show that an answer matches what
// was stored.
class TestHttpProtocol : public QObject
{
    Q_OBJECT

private:
    ServerFixture _fixture;
    // The directory on disk behind davRoot, set again by init() for each run. Tests use it to seed
    // files and to check the result of a request without asking the server.
    QString _files;

private slots:
    void init()
    {
        // A failure here makes QtTest skip the test function, so no test runs against a server
        // that did not start.
        QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString()));
        _fixture.state().addUser(QStringLiteral("bob"), "bobsecret");
        _files = _fixture.files();
        // The length matters: the Content-Length check and the range rows count on exactly 11
        // bytes, offsets 0 to 10.
        QVERIFY(TDC::Test::writeFile(_files, QStringLiteral("a.txt"), "hello world"));
    }

    void cleanup() { _fixture.stop(); }

    void keepAliveAndPipelining()
    {
        HttpTestClient http = _fixture.client();
        QCOMPARE(http.request("GET", davRoot + "a.txt").body, QByteArray("hello world"));
        QVERIFY(http.isConnected());
        // The length is that of the body a GET would carry, though HEAD sends none. Body bytes
        // sent here would be taken for the start of the next reply on this connection.
        QCOMPARE(http.request("HEAD", davRoot + "a.txt").headers.value("Content-Length"), QByteArray("11"));
        QVERIFY(http.isConnected());

        // Two requests in one write come back as two answers, in order.
        const QByteArray get
            = "GET " + davRoot + "a.txt HTTP/1.1\r\nHost: x\r\nAuthorization: " + http.authorization() + "\r\n\r\n";
        const QByteArray missing
            = "GET " + davRoot + "none HTTP/1.1\r\nHost: x\r\nAuthorization: " + http.authorization() + "\r\n\r\n";
        // One write puts the second request in the server's hands while it still deals with the
        // first. The different statuses, 200 and then 404, make a swapped order visible.
        http.sendRaw(get + missing);
        QCOMPARE(http.readReply().status, 200);
        QCOMPARE(http.readReply().status, 404);

        const auto closing = http.request("GET", davRoot + "a.txt", {}, { { "Connection", "close" } });
        QCOMPARE(closing.status, 200);
        QCOMPARE(closing.headers.value("Connection"), QByteArray("close"));
    }

    void chunkedRequestBody()
    {
        HttpTestClient http = _fixture.client();
        // Decodes to "hello" (5 bytes), one space from the chunk whose extension must be ignored,
        // and "chunks" (6 bytes): 12 bytes in all. The zero chunk ends the data, and the trailer
        // and blank line after it belong to the framing, not to the file.
        const QByteArray body = "5\r\nhello\r\n1;ext=1\r\n \r\n6\r\nchunks\r\n0\r\nX-Trailer: 1\r\n\r\n";
        const auto reply = http.request("PUT", davRoot + "chunked.txt", body, { { "Transfer-Encoding", "chunked" } });
        QCOMPARE(reply.status, 201);
        QCOMPARE(TDC::Test::readFile(_files, QStringLiteral("chunked.txt")), QByteArray("hello chunks"));
        // Asks through the same client, so trailer bytes left unread on a kept connection would
        // spoil the parsing of this request.
        QCOMPARE(http.request("GET", davRoot + "chunked.txt").body, QByteArray("hello chunks"));
    }

    void expectContinue()
    {
        HttpTestClient http = _fixture.client();
        // Only the head is sent. The four bytes of the body wait until the interim 100 has been
        // read, and the 201 then arrives as a second reply to the same request.
        http.sendRaw("PUT " + davRoot + "later.txt HTTP/1.1\r\nHost: x\r\nAuthorization: " + http.authorization()
            + "\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
        QCOMPARE(http.readReply().status, 100);
        http.sendRaw("body");
        QCOMPARE(http.readReply().status, 201);
        QCOMPARE(TDC::Test::readFile(_files, QStringLiteral("later.txt")), QByteArray("body"));

        // Refused before the body: no 100, the final answer at once, and the connection closes.
        HttpTestClient anonymous(_fixture.server().port());
        // The client has no credentials and never sends the four announced bytes. A server that
        // waited for them before checking the sign-in would leave readReply() without an answer.
        anonymous.sendRaw(
            "PUT " + davRoot + "never.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
        const auto refused = anonymous.readReply();
        QCOMPARE(refused.status, 401);
        QCOMPARE(refused.headers.value("Connection"), QByteArray("close"));
        QVERIFY(!QFile::exists(_files + QStringLiteral("/never.txt")));
    }

    void malformedRequests_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("status");
        // The rows carry no credentials, yet they expect 400 or 431 and not 401: a request that
        // cannot be parsed is answered before sign-in is considered.
        QTest::newRow("request line") << QByteArray("GARBAGE\r\n\r\n") << 400;
        QTest::newRow("bad length") << QByteArray("PUT /x HTTP/1.1\r\nContent-Length: -3\r\n\r\n") << 400;
        // The head is valid here; the fault is in the body, where "zz" is not a hexadecimal chunk
        // size.
        QTest::newRow("bad chunk") << QByteArray("PUT /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << 400;
        QTest::newRow("header line") << QByteArray("GET /x HTTP/1.1\r\nno colon here\r\n\r\n") << 400;
        // The header line never ends, so the server has to answer on the size alone, without
        // waiting for the blank line that closes a head.
        QTest::newRow("huge head") << QByteArray("GET /x HTTP/1.1\r\nX: " + QByteArray(70000, 'a')) << 431;
    }

    void malformedRequests()
    {
        QFETCH(QByteArray, raw);
        QFETCH(int, status);
        HttpTestClient http(_fixture.server().port());
        http.sendRaw(raw);
        const auto reply = http.readReply();
        QCOMPARE(reply.status, status);
        // After a parse error the server cannot tell where the next request would begin, so the
        // connection must not be reused.
        QCOMPARE(reply.headers.value("Connection"), QByteArray("close"));
    }

    // Positions count from 0 and both ends are included. In "hello world", 2-4 is the three bytes
    // "llo", and the total after the slash in Content-Range stays 11 whatever part is sent.
    void ranges_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentRange");
        QTest::newRow("closed") << QByteArray("bytes=2-4") << 206 << QByteArray("llo") << QByteArray("bytes 2-4/11");
        QTest::newRow("open") << QByteArray("bytes=6-") << 206 << QByteArray("world") << QByteArray("bytes 6-10/11");
        // A suffix range counts from the end: the last 3 of 11 bytes start at 11 - 3 = 8, which
        // gives 8-10.
        QTest::newRow("suffix") << QByteArray("bytes=-3") << 206 << QByteArray("rld") << QByteArray("bytes 8-10/11");
        // An end past the file is cut to the last offset, 10, so 9-99 yields two bytes and still
        // counts as satisfiable.
        QTest::newRow("end clamped") << QByteArray("bytes=9-99") << 206 << QByteArray("ld")
                                     << QByteArray("bytes 9-10/11");
        QTest::newRow("beyond") << QByteArray("bytes=11-") << 416 << QByteArray() << QByteArray("bytes */11");
        // A list of ranges, like the unknown unit in the next row, is ignored rather than refused:
        // the client gets the whole file with 200 and must not take it for a part.
        QTest::newRow("several") << QByteArray("bytes=0-1,3-4") << 200 << QByteArray("hello world") << QByteArray();
        QTest::newRow("garbage") << QByteArray("lines=1-2") << 200 << QByteArray("hello world") << QByteArray();
    }

    void ranges()
    {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentRange);
        HttpTestClient http = _fixture.client();
        const auto reply = http.request("GET", davRoot + "a.txt", {}, { { "Range", range } });
        QCOMPARE(reply.status, status);
        // With 416 the body is whatever error text the server sends, so only the status and
        // Content-Range are compared.
        if (status != 416) {
            QCOMPARE(reply.body, body);
        }
        QCOMPARE(reply.headers.value("Content-Range"), contentRange);
    }

    // If-Range makes the range conditional on the file still having the given ETag. As "stale"
    // does not match, the whole file must come back; a client resuming a download would otherwise
    // join pieces of two versions.
    void rangeIgnoredForChangedFile()
    {
        HttpTestClient http = _fixture.client();
        const auto reply
            = http.request("GET", davRoot + "a.txt", {}, { { "Range", "bytes=6-" }, { "If-Range", "\"stale\"" } });
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, QByteArray("hello world"));
    }

    void credentials_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        // PROPFIND answers 207 Multi-Status on success, so 207 in these rows means that the
        // sign-in was accepted and the path allowed.
        QTest::newRow("none") << QByteArray() << QByteArray() << davRoot << 401;
        QTest::newRow("wrong password") << QByteArray("alice") << QByteArray("wrong") << davRoot << 401;
        QTest::newRow("unknown user") << QByteArray("eve") << QByteArray("secret") << davRoot << 401;
        QTest::newRow("password") << QByteArray("alice") << QByteArray("secret") << davRoot << 207;
        QTest::newRow("app password") << QByteArray("alice") << QByteArray("app-1") << davRoot << 207;
        // Bob signs in correctly but asks for alice's files. That is 403, because other
        // credentials are not what is missing; 401 would invite the client to ask for a password
        // again.
        QTest::newRow("other user's files") << QByteArray("bob") << QByteArray("bobsecret") << davRoot << 403;
        QTest::newRow("legacy path") << QByteArray("alice") << QByteArray("secret") << QByteArray("/remote.php/webdav/")
                                     << 207;
    }

    void credentials()
    {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        // Added for every row, though one row needs it. The "password" row thereby also shows that
        // the main password keeps working beside an app password.
        _fixture.state().addAppPassword(QStringLiteral("alice"), "app-1");
        HttpTestClient http(_fixture.server().port(), user, password);
        // Depth 0 asks for the folder itself and not its contents, so the rows do not depend on
        // the files in it.
        const auto reply = http.request("PROPFIND", path, {}, { { "Depth", "0" } });
        QCOMPARE(reply.status, status);
        if (status == 401) {
            // HTTP requires a challenge with every 401, and clients such as QNetworkAccessManager
            // rely on it to learn which scheme to use.
            QVERIFY(reply.headers.value("WWW-Authenticate").startsWith("Basic realm="));
            QVERIFY(reply.body.contains("NotAuthenticated"));
        }
    }

    void largeFilesStreamBothWays()
    {
        // 48 MiB is 12288 blocks of 4096 bytes. The unset bytes have arbitrary values, which does
        // no harm because the download is compared with this same buffer.
        QByteArray data(48 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < data.size(); i += 4096) {
            // Marks the start of each block with its number modulo 256, so block 300 gets 44.
            // Neighbouring blocks differ, and a lost or swapped one shows up in the comparison.
            data[i] = char(i / 4096);
        }
        QNetworkAccessManager manager;
        const QUrl url = _fixture.server().davUrl(QStringLiteral("alice")).resolved(QUrl(QStringLiteral("big.bin")));
        // A reply is a child of its manager but is owned here. It is declared after the manager so
        // that it is destroyed first; the other way round it would be deleted twice.
        std::unique_ptr<QNetworkReply> put(manager.put(authorized(url), data));
        QVERIFY(finish(put.get()));
        QCOMPARE(put->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
        // Checks the size on disk before the download, so a truncated upload is told apart from a
        // truncated answer.
        QCOMPARE(QFileInfo(_files + QStringLiteral("/big.bin")).size(), data.size());

        std::unique_ptr<QNetworkReply> get(manager.get(authorized(url)));
        QVERIFY(finish(get.get()));
        QCOMPARE(get->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QVERIFY(get->readAll() == data);
    }

    void slowRequestDoesNotBlockOthers()
    {
        FaultRule slow;
        slow.method = "GET";
        slow.pathGlob = QStringLiteral("*/slow.txt");
        // The same length as the timeout in finish(), and far more than the quick requests should
        // need, so the slow one is still pending when they are done.
        slow.delayMs = 60000;
        _fixture.state().addFault(slow);
        QVERIFY(TDC::Test::writeFile(_files, QStringLiteral("slow.txt"), "slow"));

        QNetworkAccessManager manager;
        const QUrl base = _fixture.server().davUrl(QStringLiteral("alice"));
        // Started and deliberately not waited for. It only gets going once the event loop runs,
        // inside finish() of the quick requests.
        std::unique_ptr<QNetworkReply> waiting(
            manager.get(authorized(base.resolved(QUrl(QStringLiteral("slow.txt"))))));
        for (int i = 0; i < 8; ++i) {
            std::unique_ptr<QNetworkReply> quick(manager.get(authorized(base.resolved(QUrl(QStringLiteral("a.txt"))))));
            QVERIFY(finish(quick.get()));
            QCOMPARE(quick->readAll(), QByteArray("hello world"));
        }
        // Still pending, so the quick answers overtook the slow one and did not merely follow it.
        // The same check after the 64 connections covers those too.
        QVERIFY(!waiting->isFinished());

        // Many connections at once, each kept open while the others are served.
        std::vector<std::unique_ptr<HttpTestClient>> clients;
        for (int i = 0; i < 64; ++i) {
            clients.push_back(std::make_unique<HttpTestClient>(_fixture.server().port(), "alice", "secret"));
            QCOMPARE(clients.back()->request("HEAD", davRoot + "a.txt").status, 200);
        }
        // Starts again with the oldest connection, which has sat idle while the other 63 were
        // opened and served. Each must still be open and answer a second request.
        for (const auto &http : clients) {
            QVERIFY(http->isConnected());
            QCOMPARE(http->request("GET", davRoot + "a.txt").body, QByteArray("hello world"));
        }
        QVERIFY(!waiting->isFinished());
        // Ends the delayed request from the client's side, so the test need not sit out the rest
        // of the 60 seconds.
        waiting->abort();
    }

    void tls()
    {
        // A second server beside the fixture's, which runs without TLS. It has a data directory
        // and state of its own, hence the separate user.
        Server secure(QDir(_fixture.dataRoot()).filePath(QStringLiteral("secure")));
        secure.state().addUser(QStringLiteral("alice"), "secret");
        // Port 0 lets the system pick a free port, which url() then reports. The last argument
        // switches TLS on, as the scheme check below confirms.
        QVERIFY2(secure.start(QHostAddress::LocalHost, 0, true), qPrintable(secure.errorString()));
        QCOMPARE(secure.url().scheme(), QStringLiteral("https"));
        const QUrl status = secure.url().resolved(QUrl(QStringLiteral("/status.php")));

        QNetworkAccessManager manager;
        // No configuration is set, so only the default authorities are trusted, and the server's
        // own certificate is not among them. The handshake has to fail.
        std::unique_ptr<QNetworkReply> untrusted(manager.get(QNetworkRequest(status)));
        QVERIFY(finish(untrusted.get()));
        QCOMPARE(untrusted->error(), QNetworkReply::SslHandshakeFailedError);

        QNetworkRequest request(status);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // Replaces the list of authorities with the server's certificate alone, so success depends
        // on that certificate and not on the system's store.
        configuration.setCaCertificates({ secure.certificate() });
        request.setSslConfiguration(configuration);
        QNetworkAccessManager trustingManager; // a fresh manager: no connection from the refused attempt
        std::unique_ptr<QNetworkReply> trusted(trustingManager.get(request));
        QVERIFY(finish(trusted.get()));
        QCOMPARE(trusted->error(), QNetworkReply::NoError);
        QVERIFY(trusted->readAll().contains("\"installed\":true"));

        // An answer on a connection the client asked to close reaches it whole before the
        // connection goes: once and in full, with no request sent again after an empty reply.
        request.setRawHeader("Connection", "close");
        // Drops the request recorded for the trusted fetch above. The final count then covers the
        // loop alone, and any repeat sent by the network layer would push it past 10.
        secure.state().clearRequests();
        for (int i = 0; i < 10; ++i) {
            std::unique_ptr<QNetworkReply> closing(trustingManager.get(request));
            QVERIFY(finish(closing.get()));
            QCOMPARE(closing->error(), QNetworkReply::NoError);
            QVERIFY(closing->readAll().contains("\"installed\":true"));
        }
        QCOMPARE(secure.state().requests().size(), 10);
    }

    void clientCertificateRequired_data()
    {
        QTest::addColumn<int>("highest");
        QTest::newRow("TLS 1.2") << int(QSsl::TlsV1_2);
        QTest::newRow("TLS 1.3") << int(QSsl::TlsV1_3);
    }

    // A server that requires a client certificate refuses a connection without one, or with one
    // of another issuer, with the TLS alert of its version, and serves one issued by its CA.
    void clientCertificateRequired()
    {
        QFETCH(int, highest);
        const CertificateAuthority authority;
        const CertificateAuthority stranger(QStringLiteral("Other CA"));
        QVERIFY(authority.isValid() && stranger.isValid());
        Server gated(QDir(_fixture.dataRoot()).filePath(QStringLiteral("gated")));
        // The second argument is the TLS version of the row. The test needs both because the two
        // versions report a refused client certificate at different moments.
        gated.requireClientCertificates(QSslCertificate::fromData(authority.certificatePem()), QSsl::SslProtocol(highest));
        QVERIFY2(gated.start(QHostAddress::LocalHost, 0, true), qPrintable(gated.errorString()));
        QCOMPARE(gated.url().scheme(), QStringLiteral("https"));

        // Returns the error with a text that joins the error string and the body, so one value
        // serves to look for an alert or for the status JSON. The manager is new on each call; a
        // shared one could reuse a connection made with an earlier certificate.
        const auto get = [&](const CertificateAuthority::Leaf &leaf) {
            QNetworkRequest request(gated.url().resolved(QUrl(QStringLiteral("/status.php"))));
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setCaCertificates({ gated.certificate() });
            // An empty leaf, as passed by get({}), means connecting without a client certificate.
            if (!leaf.certificatePem.isEmpty()) {
                configuration.setLocalCertificate(QSslCertificate(leaf.certificatePem));
                configuration.setPrivateKey(QSslKey(leaf.privateKeyPem, QSsl::Rsa));
            }
            request.setSslConfiguration(configuration);
            QNetworkAccessManager manager;
            std::unique_ptr<QNetworkReply> reply(manager.get(request));
            return finish(reply.get()) ? std::make_pair(reply->error(), reply->errorString() + QString::fromUtf8(reply->readAll()))
                                       : std::make_pair(QNetworkReply::TimeoutError, QString());
        };
        // In TLS 1.2 the server checks the certificate within the handshake, so the client sees a
        // handshake failure. In TLS 1.3 the client has finished its handshake before the server's
        // verdict arrives; the refusal comes as a later read error and is recognised by the
        // alert's text.
        const auto refusedByAlert = [&](const std::pair<QNetworkReply::NetworkError, QString> &answer) {
            return highest == QSsl::TlsV1_2 ? answer.first == QNetworkReply::SslHandshakeFailedError
                                            : answer.second.contains(QStringLiteral("alert certificate required"))
                                                  || answer.second.contains(QStringLiteral("alert unknown ca"));
        };
        const auto none = get({});
        QVERIFY2(refusedByAlert(none), qPrintable(none.second));
        // For TLS 1.3 refusedByAlert() also accepts "unknown ca". With no certificate sent, only
        // the alert that asks for one is right, so it is checked separately.
        QVERIFY2(highest == QSsl::TlsV1_2 || none.second.contains(QStringLiteral("certificate required")), qPrintable(none.second));
        CertificateAuthority::LeafOptions clientUse;
        clientUse.emailProtection = false; // a usage limited to mail would not sign in a TLS client
        const auto foreign = get(stranger.issue(clientUse));
        QVERIFY2(foreign.first != QNetworkReply::NoError && refusedByAlert(foreign), qPrintable(foreign.second));
        // Issued with the same options as the foreign one, so the issuer is the difference that
        // decides between refusal and success.
        const auto accepted = get(authority.issue(clientUse));
        QCOMPARE(accepted.first, QNetworkReply::NoError);
        QVERIFY(accepted.second.contains(QStringLiteral("\"installed\":true")));
    }

    void listensOnLoopbackOnly_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("any") << QStringLiteral("0.0.0.0");
        QTest::newRow("any v6") << QStringLiteral("::");
        QTest::newRow("documentation address") << QStringLiteral("192.0.2.1");
    }

    void listensOnLoopbackOnly()
    {
        QFETCH(QString, address);
        Server other(QDir(_fixture.dataRoot()).filePath(QStringLiteral("other")));
        QVERIFY(!other.start(QHostAddress(address)));
        QVERIFY(other.errorString().contains(QStringLiteral("loopback")));
        QVERIFY(!other.isRunning());
    }

    void refusesPathsLeavingTheRoot_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("destination");
        QTest::addColumn<int>("status");
        QTest::newRow("dot dot") << QByteArray("PUT") << davRoot + "../bob/x" << QByteArray() << 400;
        // Percent-encoded dots, in either case, must count as dots: a check made before decoding
        // would let them pass.
        QTest::newRow("encoded dot dot") << QByteArray("PUT") << davRoot + "%2e%2e/%2E%2E/x" << QByteArray() << 400;
        // A decoded %2f would become a separator inside what looked like one segment, turning
        // "..%2f..%2fx" into a climb of two levels.
        QTest::newRow("encoded slash") << QByteArray("PUT") << davRoot + "..%2f..%2fx" << QByteArray() << 400;
        QTest::newRow("nul") << QByteArray("PUT") << davRoot + "x%00y" << QByteArray() << 400;
        QTest::newRow("dot") << QByteArray("PUT") << davRoot + "./x" << QByteArray() << 400;
        QTest::newRow("relative target") << QByteArray("PUT") << QByteArray("remote.php/dav/files/alice/x")
                                         << QByteArray() << 400;
        // davRoot has four segments, so four times ".." would lead to "/x" at the top. A
        // Destination may be a full URL, and its path needs the same checks as the request target.
        QTest::newRow("destination dot dot") << QByteArray("MOVE") << davRoot + "a.txt"
                                             << "http://127.0.0.1" + davRoot + "../../../../x" << 400;
        QTest::newRow("destination encoded slash")
            << QByteArray("COPY") << davRoot + "a.txt" << davRoot + "sub%2F..%2F..%2Fx" << 400;
        QTest::newRow("destination of another user")
            << QByteArray("MOVE") << davRoot + "a.txt" << QByteArray("/remote.php/dav/files/bob/x") << 403;
        // The path is well formed but lies outside the DAV tree, so the expected answer is 502,
        // WebDAV's status for a destination the server will not handle, and not the 403 of another
        // user's folder.
        QTest::newRow("destination elsewhere")
            << QByteArray("COPY") << davRoot + "a.txt" << QByteArray("/etc/x") << 502;
        // Nothing in this path looks wrong; it leaves the user's folder only through the symbolic
        // link made by the test, so checking the text of the path is not enough.
        QTest::newRow("through a link") << QByteArray("PUT") << davRoot + "outside/x" << QByteArray() << 403;
        QTest::newRow("destination through a link")
            << QByteArray("COPY") << davRoot + "a.txt" << davRoot + "outside/x" << 403;
    }

    void refusesPathsLeavingTheRoot()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, destination);
        QFETCH(int, status);
        const QString outside = QDir(_fixture.dataRoot()).filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        // Made before the first snapshot, so that the link itself does not count as a change.
        QVERIFY(QFile::link(outside, _files + QStringLiteral("/outside")));
        const QStringList internal { QStringLiteral(".cirrane") };
        // Covers the whole data root and not just alice's folder, so a file that landed one or
        // more levels up is noticed as well.
        const auto before = TDC::Test::treeContents(_fixture.dataRoot(), internal);

        HttpTestClient http = _fixture.client();
        QList<HttpHeaders::Entry> headers;
        if (!destination.isEmpty()) {
            headers.append({ "Destination", destination });
        }
        // The body goes with every method. A PUT wrongly let through would leave a file holding
        // "data", which the second snapshot would show.
        const auto reply = http.request(method, target, "data", headers);
        QCOMPARE(reply.status, status);
        QCOMPARE(TDC::Test::treeContents(_fixture.dataRoot(), internal), before);
        QVERIFY(QDir(outside).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestHttpProtocol)
#include "tst_httpprotocol.moc"
