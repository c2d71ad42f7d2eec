// Uploads beyond a single PUT: first-protocol chunks, the upload folders of the second
// protocol with resume, completion through a poll URL, and bulk upload.
#include "httptestclient.h"
#include "serverfixture.h"
#include "testserveraccount.h"
#include "testutils.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrl>

using namespace TDC::TestServer;

// Lets the enum be a column of a data table, which addColumn() and QFETCH need. The macro must
// stand outside any namespace.
Q_DECLARE_METATYPE(TDC::TestServer::ReceivedChecksums)

namespace {
// Both roots end in a slash, so names are appended to them directly.
const QByteArray davRoot = "/remote.php/dav/files/alice/";
const QByteArray uploads = "/remote.php/dav/uploads/alice/";

// Builds the value of a checksum header: the type, a colon and 40 hexadecimal digits of the hash.
QByteArray sha1Header(const QByteArray &data)
{
    return "SHA1:" + QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}
} // namespace

// Each test drives the HTTP interface as a client would and then looks at the files on disk and
// the server's state. In the first protocol chunks are PUT under names derived from the target,
// and the chunk that completes the set triggers assembly. In the second a folder is made with
// MKCOL, filled by PUT, and assembled by a MOVE of its ".file". The rules for checksums, locks and
// conditions are therefore judged at that last request.
class TestUploads : public QObject
{
    Q_OBJECT

private:
    ServerFixture _fixture;
    // Local folder that holds alice's files, read anew in init() since each start may place it
    // elsewhere.
    QString _files;

private slots:
    void init()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString()));
        _files = _fixture.files();
        // Uploads to "dir/" need this folder. "missing/" is never made, so that uploads into it
        // fail.
        QVERIFY(QDir(_files).mkdir(QStringLiteral("dir")));
    }

    void cleanup() { _fixture.stop(); }

    void firstProtocolChunks()
    {
        HttpTestClient http = _fixture.client();
        const QByteArray data = "0123456789abcdefghij!";
        // Sends one piece of the 21 bytes. Indexes 0 and 1 carry 8 bytes each, and index 2 the
        // remaining 5, because mid() stops at the end of the data.
        const auto chunk = [&](int index, const QList<HttpHeaders::Entry> &extra = {}) {
            QList<HttpHeaders::Entry> headers { { "TD-Chunked", "1" }, { "TD-Total-Length", "21" },
                { "TD-Chunk-Size", "8" }, { "X-TD-Mtime", "1700000000" } };
            headers += extra;
            // The name ends in a number common to the upload's chunks, the chunk count and the
            // index from 0, here 4711, 3 and 0 to 2.
            return http.request("PUT", davRoot + "dir/file.bin-chunking-4711-3-" + QByteArray::number(index),
                data.mid(index * 8, 8), headers);
        };
        // Out of order: no ETag until the last missing chunk arrives.
        const auto second = chunk(1);
        QCOMPARE(second.status, 201);
        QVERIFY(!second.headers.contains("ETag"));
        QCOMPARE(chunk(0).status, 201);
        // Two of three chunks are there, and the target must not be visible yet.
        QVERIFY(!QFile::exists(_files + QStringLiteral("/dir/file.bin")));
        // The checksum covers the whole assembled file, not the 5 bytes of this chunk.
        const auto last = chunk(2, { { "TD-Checksum", sha1Header(data) } });
        QCOMPARE(last.status, 201);
        QVERIFY(!last.headers.value("TD-ETag").isEmpty());
        QVERIFY(!last.headers.value("TD-FileID").isEmpty());
        QCOMPARE(last.headers.value("X-TD-MTime"), QByteArray("accepted"));
        QCOMPARE(TDC::Test::readFile(_files, QStringLiteral("dir/file.bin")), data);
        // Chunks must not show up as files beside the target.
        QVERIFY(!QFile::exists(_files + QStringLiteral("/dir/file.bin-chunking-4711-3-0")));

        // Chunks that do not add up to the announced length are refused.
        QCOMPARE(http.request("PUT", davRoot + "dir/short.bin-chunking-1-2-0", "abc", { { "TD-Chunked", "1" } }).status,
            201);
        // The two chunks hold 3 + 1 = 4 bytes while the header announces 9, so the completing
        // request fails.
        QCOMPARE(http.request("PUT", davRoot + "dir/short.bin-chunking-1-2-1", "d",
                         { { "TD-Chunked", "1" }, { "TD-Total-Length", "9" } })
                     .status,
            400);
        QVERIFY(!QFile::exists(_files + QStringLiteral("/dir/short.bin")));
    }

    // Assembled chunks are checked against the checksum header of the request that completes
    // them, in either protocol, whatever the case of its type; a wrong one leaves no file.
    void assemblyChecksTheChecksum_data()
    {
        QTest::addColumn<bool>("secondProtocol");
        QTest::addColumn<QByteArray>("checksum");
        QTest::addColumn<int>("status");
        const QByteArray data = "0123456789abcdefghij!";
        // Builds six rows, three for each protocol. The lower-case "md5" covers the spelling of
        // the type, and 40 zeros are well-formed but not the hash of the data.
        for (const bool second : { false, true }) {
            const char *protocol = second ? "second protocol" : "first protocol";
            QTest::addRow("%s, SHA1", protocol) << second << sha1Header(data) << 201;
            QTest::addRow("%s, md5", protocol)
                << second << "md5:" + QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex() << 201;
            QTest::addRow("%s, wrong", protocol) << second << "SHA1:" + QByteArray(40, '0') << 400;
        }
    }

    void assemblyChecksTheChecksum()
    {
        QFETCH(bool, secondProtocol);
        QFETCH(QByteArray, checksum);
        QFETCH(int, status);
        HttpTestClient http = _fixture.client();
        const QByteArray data = "0123456789abcdefghij!";
        // Holds the status of the completing request. The earlier steps must succeed in every row
        // and are checked on the spot.
        int result = 0;
        if (secondProtocol) {
            const QByteArray destination = "http://127.0.0.1" + davRoot + "dir/sum.bin";
            // The folder comes first, then the chunks, then the MOVE that joins them in the order
            // of their names.
            QCOMPARE(http.request("MKCOL", uploads + "55", {}, { { "Destination", destination } }).status, 201);
            QCOMPARE(http.request("PUT", uploads + "55/00001", data.left(8)).status, 201);
            QCOMPARE(http.request("PUT", uploads + "55/00002", data.mid(8)).status, 201);
            // ".file" is never uploaded. It stands for the joined chunks, and the Destination
            // header says where they go.
            result = http.request("MOVE", uploads + "55/.file", {},
                             { { "Destination", destination }, { "TD-Checksum", checksum } })
                         .status;
        } else {
            const QList<HttpHeaders::Entry> headers { { "TD-Chunked", "1" } };
            QCOMPARE(http.request("PUT", davRoot + "dir/sum.bin-chunking-7-2-0", data.left(8), headers).status, 201);
            result = http.request("PUT", davRoot + "dir/sum.bin-chunking-7-2-1", data.mid(8),
                             headers + QList<HttpHeaders::Entry> { { "TD-Checksum", checksum } })
                         .status;
        }
        QCOMPARE(result, status);
        // The file must exist exactly when the upload succeeded, so a failed check may not leave a
        // partial file.
        QCOMPARE(QFile::exists(_files + QStringLiteral("/dir/sum.bin")), status == 201);
        if (status == 201) {
            QCOMPARE(TDC::Test::readFile(_files, QStringLiteral("dir/sum.bin")), data);
        }
    }

    // A server can be told to take an upload's checksum unchecked, or to drop it: a single
    // PUT and both chunked protocols alike.
    void receivedChecksumsAsTold_data()
    {
        QTest::addColumn<int>("protocol"); // 0 single PUT, 1 first, 2 second chunked protocol
        QTest::addColumn<ReceivedChecksums>("handling");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("stored");
        const QByteArray wrong = "SHA1:" + QByteArray(40, '0');
        // The upload carries the same wrong checksum in each row, and just the server's handling
        // differs: refused, stored as sent, or accepted with nothing stored.
        for (const int protocol : { 0, 1, 2 }) {
            QTest::addRow("protocol %d, checked", protocol) << protocol << ReceivedChecksums::Checked << 400 << QByteArray();
            QTest::addRow("protocol %d, stored unchecked", protocol)
                << protocol << ReceivedChecksums::StoredUnchecked << 201 << wrong;
            QTest::addRow("protocol %d, ignored", protocol) << protocol << ReceivedChecksums::Ignored << 201 << QByteArray();
        }
    }

    void receivedChecksumsAsTold()
    {
        QFETCH(int, protocol);
        QFETCH(ReceivedChecksums, handling);
        QFETCH(int, status);
        QFETCH(QByteArray, stored);
        // Must be set before the upload, as the handling applies when the file is written.
        _fixture.state().setReceivedChecksums(handling);
        HttpTestClient http = _fixture.client();
        const QByteArray data = "0123456789abcdefghij!";
        const QByteArray wrong = "SHA1:" + QByteArray(40, '0');
        // A space, an umlaut and a character outside the basic plane take the name through
        // percent-encoding, the file system and the metadata lookup.
        const QString name = QStringLiteral("dir/\u00dcbersicht \U0001F389.bin");
        // The slash is exempt from encoding so that it stays a separator. The result ends in
        // dir/%C3%9Cbersicht%20%F0%9F%8E%89.bin.
        const QByteArray target = davRoot + QUrl::toPercentEncoding(name, "/");
        int result = 0;
        if (protocol == 0) {
            result = http.request("PUT", target, data, { { "TD-Checksum", wrong } }).status;
        } else if (protocol == 1) {
            const QList<HttpHeaders::Entry> headers { { "TD-Chunked", "1" } };
            // The chunk suffix is plain ASCII and can follow the encoded name as it is.
            QCOMPARE(http.request("PUT", target + "-chunking-7-2-0", data.left(8), headers).status, 201);
            result = http.request("PUT", target + "-chunking-7-2-1", data.mid(8),
                             headers + QList<HttpHeaders::Entry> { { "TD-Checksum", wrong } })
                         .status;
        } else {
            const QByteArray destination = "http://127.0.0.1" + target;
            QCOMPARE(http.request("MKCOL", uploads + "56", {}, { { "Destination", destination } }).status, 201);
            QCOMPARE(http.request("PUT", uploads + "56/00001", data.left(8)).status, 201);
            QCOMPARE(http.request("PUT", uploads + "56/00002", data.mid(8)).status, 201);
            result = http.request("MOVE", uploads + "56/.file", {},
                             { { "Destination", destination }, { "TD-Checksum", wrong } })
                         .status;
        }
        QCOMPARE(result, status);
        QCOMPARE(QFile::exists(_files + QLatin1Char('/') + name), status == 201);
        if (status == 201) {
            QCOMPARE(TDC::Test::readFile(_files, name), data);
            // The metadata is looked up by path components, hence the split. An empty expectation
            // means that no checksum was kept.
            QCOMPARE(_fixture.state().files(QStringLiteral("alice"))->metadata(name.split(QLatin1Char('/'))).checksums, stored);
        }
    }

    // A token-locked file is written only with its token under a tag that names it
    // (or under no tag); a single PUT and a first-protocol chunk alike.
    void lockTokenMustNameTheFile_data()
    {
        QTest::addColumn<QByteArray>("ifHeader");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<int>("status");
        const QByteArray base = "http://127.0.0.1" + davRoot;
        QTest::newRow("tag of the file") << "<" + base + "dir/locked.txt> (<opaquelocktoken:tok>)" << false << 204;
        QTest::newRow("untagged") << QByteArray("(<opaquelocktoken:tok>)") << false << 204;
        // The token is right, but the tag names a file of the same name one folder up, so it does
        // not count for this one.
        QTest::newRow("tag of another file") << "<" + base + "locked.txt> (<opaquelocktoken:tok>)" << false << 423;
        QTest::newRow("no token") << QByteArray() << false << 423;
        QTest::newRow("chunk, tag of the file") << "<" + base + "dir/locked.txt> (<opaquelocktoken:tok>)" << true
                                                << 204;
        // The tag must name the file to be written. The address of the chunk itself is not
        // accepted in its place.
        QTest::newRow("chunk, tag of the chunk")
            << "<" + base + "dir/locked.txt-chunking-1-1-0> (<opaquelocktoken:tok>)" << true << 423;
    }

    void lockTokenMustNameTheFile()
    {
        QFETCH(QByteArray, ifHeader);
        QFETCH(bool, chunked);
        QFETCH(int, status);
        QVERIFY(TDC::Test::writeFile(_files, QStringLiteral("dir/locked.txt"), "old"));
        // Puts the lock straight into the metadata. It belongs to alice, who also uploads, so the
        // row without a token shows that owning the lock is not enough.
        _fixture.state().files(QStringLiteral("alice"))->updateMetadata(
            { QStringLiteral("dir"), QStringLiteral("locked.txt") }, [](EntryMetadata &meta) {
                meta.lock.locked = true;
                meta.lock.ownerType = 2;
                meta.lock.owner = QStringLiteral("alice");
                // The lock starts now and lasts an hour, so it cannot run out during the test.
                meta.lock.time = QDateTime::currentSecsSinceEpoch();
                meta.lock.timeout = 3600;
                meta.lock.token = QStringLiteral("tok");
            });
        QList<HttpHeaders::Entry> headers;
        // An empty value means that the header is left out, not sent empty.
        if (!ifHeader.isEmpty()) {
            headers.append(HttpHeaders::Entry { "If", ifHeader });
        }
        if (chunked) {
            headers.append(HttpHeaders::Entry { "TD-Chunked", "1" });
        }
        HttpTestClient http = _fixture.client();
        // The suffix 1-1-0 announces a single chunk with index 0, so this one PUT also completes
        // the file and meets the lock check.
        const QByteArray target = davRoot + (chunked ? "dir/locked.txt-chunking-1-1-0" : "dir/locked.txt");
        QCOMPARE(http.request("PUT", target, "new", headers).status, status);
        // The status alone would not prove that the locked content was left untouched.
        QCOMPARE(TDC::Test::readFile(_files, QStringLiteral("dir/locked.txt")),
            QByteArray(status == 423 ? "old" : "new"));
    }

    void secondProtocolAssemblesAndResumes()
    {
        HttpTestClient http = _fixture.client();
        // Each chunk has its own letter, so swapped or lost chunks would show in the result. The
        // total is 100000 + 100000 + 5000 = 205000 bytes.
        const QByteArray data = QByteArray(100000, 'a') + QByteArray(100000, 'b') + QByteArray(5000, 'c');
        const QByteArray destination = "http://127.0.0.1" + davRoot + "dir/big.bin";
        QCOMPARE(http.request("MKCOL", uploads + "1234", {}, { { "Destination", destination } }).status, 201);
        QCOMPARE(http.request("PUT", uploads + "1234/00001", data.left(100000),
                         { { "TD-Chunk-Offset", "0" }, { "Destination", destination } })
                     .status,
            201);
        QCOMPARE(
            http.request("PUT", uploads + "1234/00002", data.mid(100000, 100000), { { "TD-Chunk-Offset", "100000" } })
                .status,
            201);

        // An interrupted client lists what is there to resume.
        const auto listing = http.request("PROPFIND", uploads + "1234",
            "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/><d:getcontentlength/></d:prop></d:propfind>",
            { { "Depth", "1" } });
        QCOMPARE(listing.status, 207);
        // The folder's own entry ends in a slash and the chunks' entries do not. Names and sizes
        // are what a client needs to know where to go on.
        QVERIFY(listing.body.contains("<d:href>/remote.php/dav/uploads/alice/1234/</d:href>"));
        QVERIFY(listing.body.contains("<d:href>/remote.php/dav/uploads/alice/1234/00002</d:href>"));
        QVERIFY(listing.body.contains("<d:getcontentlength>100000</d:getcontentlength>"));
        // This is the piece the listing lacked: 5000 bytes from offset 200000.
        QCOMPARE(
            http.request("PUT", uploads + "1234/00003", data.mid(200000), { { "TD-Chunk-Offset", "200000" } }).status,
            201);

        // A wrong total length assembles nothing.
        const QList<HttpHeaders::Entry> move { { "Destination", destination }, { "X-TD-Mtime", "1600000000" },
            { "TD-Checksum", sha1Header(data) } };
        // The header says 99 where the chunks hold 205000. The refusal must keep the chunks,
        // because the next MOVE uses them without a new upload.
        QCOMPARE(http.request("MOVE", uploads + "1234/.file", {},
                         move + QList<HttpHeaders::Entry> { { "TD-Total-Length", "99" } })
                     .status,
            400);
        QVERIFY(!QFile::exists(_files + QStringLiteral("/dir/big.bin")));

        const auto done = http.request(
            "MOVE", uploads + "1234/.file", {}, move + QList<HttpHeaders::Entry> { { "TD-Total-Length", "205000" } });
        QCOMPARE(done.status, 201);
        QVERIFY(!done.headers.value("TD-FileID").isEmpty());
        QVERIFY(!done.headers.value("TD-ETag").isEmpty());
        QCOMPARE(TDC::Test::readFile(_files, QStringLiteral("dir/big.bin")), data);
        // The modification time comes from the X-TD-Mtime header of the MOVE, not from the moment
        // of assembly.
        QCOMPARE(QFileInfo(_files + QStringLiteral("/dir/big.bin")).lastModified().toSecsSinceEpoch(), 1600000000);
        // A successful assembly removes the upload folder.
        QCOMPARE(http.request("PROPFIND", uploads + "1234", {}, { { "Depth", "0" } }).status, 404);

        // Replacing the file: the ETag condition travels in the If header and is checked.
        QCOMPARE(http.request("MKCOL", uploads + "99").status, 201);
        QCOMPARE(http.request("PUT", uploads + "99/00001", "new").status, 201);
        const QByteArray target = "<http://127.0.0.1" + davRoot + "dir/big.bin>";
        // A stale ETag means that the file changed since the client last saw it, so the answer is
        // 412 and the old file stays.
        QCOMPARE(http.request("MOVE", uploads + "99/.file", {},
                         { { "Destination", destination }, { "If", target + " ([\"stale\"])" } })
                     .status,
            412);
        // Uses the ETag just as the first MOVE returned it. The chunk survived the refused attempt
        // and need not be sent again.
        const auto replaced = http.request("MOVE", uploads + "99/.file", {},
            { { "Destination", destination }, { "If", target + " ([" + done.headers.value("ETag") + "])" } });
        QCOMPARE(replaced.status, 204);
        // Replacing the content keeps the file's id, so clients go on seeing the same file.
        QCOMPARE(replaced.headers.value("TD-FileID"), done.headers.value("TD-FileID"));
        QCOMPARE(TDC::Test::readFile(_files, QStringLiteral("dir/big.bin")), QByteArray("new"));
    }

    // The lock token of a token-locked destination counts only untagged or when its tag
    // names the destination itself, not the folder's ".file".
    void assemblyIfHeaderNamesTheDestination_data()
    {
        QTest::addColumn<QByteArray>("ifHeader");
        QTest::addColumn<int>("status");
        const QByteArray token = " (<opaquelocktoken:tok-1>)";
        QTest::newRow("token tagged with the destination") << "<http://127.0.0.1" + davRoot + "dir/locked.bin>" + token << 204;
        // A tag may give the path alone, without scheme and host.
        QTest::newRow("token tagged with the path as a path") << "<" + davRoot + "dir/locked.bin>" + token << 204;
        // mid(1) drops the leading blank, which leaves the bare parenthesised token.
        QTest::newRow("untagged token") << token.mid(1) << 204;
        QTest::newRow("token tagged with another path") << "<http://127.0.0.1" + davRoot + "locked.bin>" + token << 423;
        QTest::newRow("token tagged with the source") << "<" + uploads + "77/.file>" + token << 423;
        QTest::newRow("no token") << QByteArray() << 423;
        QTest::newRow("wrong token") << "<" + davRoot + "dir/locked.bin> (<opaquelocktoken:other>)" << 423;
    }

    void assemblyIfHeaderNamesTheDestination()
    {
        QFETCH(QByteArray, ifHeader);
        QFETCH(int, status);
        QVERIFY(TDC::Test::writeFile(_files, QStringLiteral("dir/locked.bin"), "old"));
        // Locks the file after it was written, so that the preparation itself does not meet the
        // lock.
        TDC::Test::lockWithToken(
            _fixture.server(), { QStringLiteral("dir"), QStringLiteral("locked.bin") }, QStringLiteral("tok-1"));
        HttpTestClient http = _fixture.client();
        // Filling the upload folder needs no token. The lock concerns the destination and is
        // checked at the MOVE.
        QCOMPARE(http.request("MKCOL", uploads + "77").status, 201);
        QCOMPARE(http.request("PUT", uploads + "77/00001", "new").status, 201);
        // Here the Destination is a bare path, while other tests send a full URL. Both forms are
        // understood.
        QList<HttpHeaders::Entry> headers { { "Destination", davRoot + "dir/locked.bin" } };
        if (!ifHeader.isEmpty()) {
            headers.append({ "If", ifHeader });
        }
        QCOMPARE(http.request("MOVE", uploads + "77/.file", {}, headers).status, status);
        QCOMPARE(TDC::Test::readFile(_files, QStringLiteral("dir/locked.bin")), QByteArray(status == 204 ? "new" : "old"));
    }

    // Either protocol's assembly keeps a file that came to the destination meanwhile when
    // the request says it expects none there: "If-None-Match: *" on the first protocol's
    // last chunk, "Overwrite: F" (or "If-None-Match: *") on the second's MOVE. Without the
    // condition, or with the destination still free, the file is written.
    void assemblyOfANewFileKeepsAnotherFile_data()
    {
        QTest::addColumn<bool>("secondProtocol");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<int>("status");
        QTest::newRow("chunks, If-None-Match, taken") << false << QByteArray("If-None-Match") << QByteArray("*") << true << 412;
        QTest::newRow("chunks, If-None-Match, free") << false << QByteArray("If-None-Match") << QByteArray("*") << false << 201;
        QTest::newRow("chunks, no condition, taken") << false << QByteArray() << QByteArray() << true << 204;
        QTest::newRow("MOVE, Overwrite F, taken") << true << QByteArray("Overwrite") << QByteArray("F") << true << 412;
        QTest::newRow("MOVE, Overwrite F, free") << true << QByteArray("Overwrite") << QByteArray("F") << false << 201;
        QTest::newRow("MOVE, If-None-Match, taken") << true << QByteArray("If-None-Match") << QByteArray("*") << true << 412;
        QTest::newRow("MOVE, Overwrite T, taken") << true << QByteArray("Overwrite") << QByteArray("T") << true << 204;
        QTest::newRow("MOVE, no condition, taken") << true << QByteArray() << QByteArray() << true << 204;
        // Overwrite knows T and F. Another value is refused with 400, and the file already there
        // stays.
        QTest::newRow("MOVE, Overwrite of another value") << true << QByteArray("Overwrite") << QByteArray("no") << true << 400;
    }

    void assemblyOfANewFileKeepsAnotherFile()
    {
        QFETCH(bool, secondProtocol);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        QFETCH(bool, taken);
        QFETCH(int, status);
        // Japanese and accented letters check that the test for an existing file uses the decoded
        // name.
        const QString name = QStringLiteral("dir/\u65e5\u672c\u8a9e \u00e9t\u00e9.bin");
        const QByteArray target = davRoot + QUrl::toPercentEncoding(name, "/");
        if (taken) {
            // Stands for a file that another device put there before the assembly.
            QVERIFY(TDC::Test::writeFile(_files, name, "the other device's"));
        }
        QList<HttpHeaders::Entry> condition;
        // Rows without a condition send no such header at all.
        if (!header.isEmpty()) {
            condition.append({ header, value });
        }
        HttpTestClient http = _fixture.client();
        int answer = 0;
        if (secondProtocol) {
            QCOMPARE(http.request("MKCOL", uploads + "55").status, 201);
            QCOMPARE(http.request("PUT", uploads + "55/00001", "ours, ").status, 201);
            QCOMPARE(http.request("PUT", uploads + "55/00002", "in two").status, 201);
            answer = http.request("MOVE", uploads + "55/.file", {},
                            condition + QList<HttpHeaders::Entry> { { "Destination", target } })
                         .status;
        } else {
            // Both chunks carry the condition, but the first must answer 201 even when the name is
            // taken. The request that completes the file decides.
            const QList<HttpHeaders::Entry> chunked = condition + QList<HttpHeaders::Entry> { { "TD-Chunked", "1" } };
            QCOMPARE(http.request("PUT", target + "-chunking-8-2-0", "ours, ", chunked).status, 201);
            answer = http.request("PUT", target + "-chunking-8-2-1", "in two", chunked).status;
        }
        QCOMPARE(answer, status);
        // On success the two pieces read "ours, in two". In the refused rows the name was taken,
        // and the other file must be unchanged.
        QCOMPARE(TDC::Test::readFile(_files, name),
            status < 300 ? QByteArray("ours, in two") : QByteArray("the other device's"));
    }

    void uploadFoldersBelongToTheirUser()
    {
        _fixture.state().addUser(QStringLiteral("bob"), "bobsecret");
        HttpTestClient bob(_fixture.server().port(), "bob", "bobsecret");
        // Bob is logged in correctly but names alice's upload area, which gives 403 rather than
        // 401.
        QCOMPARE(bob.request("MKCOL", uploads + "1").status, 403);
        HttpTestClient http = _fixture.client();
        QCOMPARE(http.request("MKCOL", uploads + "5").status, 201);
        QCOMPARE(http.request("PUT", uploads + "5/00001", "x").status, 201);
        // The reverse case: alice assembles her own chunks but aims at bob's files.
        QCOMPARE(
            http.request("MOVE", uploads + "5/.file", {}, { { "Destination", "/remote.php/dav/files/bob/x" } }).status,
            403);
        // The destination has to lie among the user's files. Her own upload area is refused as
        // well.
        QCOMPARE(http.request("MOVE", uploads + "5/.file", {}, { { "Destination", uploads + "6" } }).status, 403);
    }

    void completionThroughPollUrl()
    {
        // The 2 is the number of polls answered with "started", so the third poll brings the
        // outcome.
        _fixture.state().setAsyncUploads(AsyncUploads::Always, 2);
        HttpTestClient http = _fixture.client();
        // Status 202 says that the upload was taken but not finished, and the header names the
        // address to poll.
        const auto accepted = http.request("PUT", davRoot + "dir/async.txt", "later");
        QCOMPARE(accepted.status, 202);
        const QByteArray poll = accepted.headers.value("TD-JobStatus-Location");
        QVERIFY(poll.startsWith("/remote.php/dav/job-status/alice/"));
        QCOMPARE(
            QJsonDocument::fromJson(http.request("GET", poll).body).object().value(QStringLiteral("status")).toString(),
            QStringLiteral("started"));
        QCOMPARE(
            QJsonDocument::fromJson(http.request("GET", poll).body).object().value(QStringLiteral("status")).toString(),
            QStringLiteral("started"));
        const QJsonObject finished = QJsonDocument::fromJson(http.request("GET", poll).body).object();
        QCOMPARE(finished.value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
        QVERIFY(!finished.value(QStringLiteral("fileId")).toString().isEmpty());
        const auto head = http.request("HEAD", davRoot + "dir/async.txt");
        // The outcome must carry the same ETag that a HEAD request reports, as the client records
        // it for the finished file.
        QCOMPARE(finished.value(QStringLiteral("ETag")).toString().toLatin1(), head.headers.value("ETag"));

        // A failed upload reports its error through the poll URL.
        const auto failing = http.request("PUT", davRoot + "missing/x.txt", "x");
        QCOMPARE(failing.status, 202);
        const QByteArray failingPoll = failing.headers.value("TD-JobStatus-Location");
        // These two answers are dropped. They use up the "started" replies so that the next one
        // holds the error.
        http.request("GET", failingPoll);
        http.request("GET", failingPoll);
        const QJsonObject error = QJsonDocument::fromJson(http.request("GET", failingPoll).body).object();
        QCOMPARE(error.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
        QCOMPARE(error.value(QStringLiteral("errorCode")).toInt(), 409);

        // Only when the client asks, by default.
        _fixture.state().setAsyncUploads(AsyncUploads::WhenRequested, 0);
        // The same kind of PUT is answered at once with 201, and in the next line with 202 because
        // it carries TD-LazyOps.
        QCOMPARE(http.request("PUT", davRoot + "dir/sync.txt", "now").status, 201);
        QCOMPARE(http.request("PUT", davRoot + "dir/lazy.txt", "now", { { "TD-LazyOps", "true" } }).status, 202);
        HttpTestClient other(_fixture.server().port(), "alice", "secret");
        QCOMPARE(other.request("GET", "/remote.php/dav/job-status/alice/unknown").status, 404);
    }

    void bulkUploadReportsEachFile()
    {
        const QByteArray boundary = "boundary_42";
        // Builds one part of the multipart body. The length is taken from the content, while the
        // checksum is passed in separately so that a part can carry a wrong one.
        const auto part
            = [&](const QByteArray &path, const QByteArray &content, const QByteArray &checksum) -> QByteArray {
            return "--" + boundary + "\r\nX-File-Path: " + path + "\r\nX-File-Mtime: 1650000000\r\nContent-Length: "
                + QByteArray::number(content.size()) + "\r\nTD-Checksum: " + checksum
                + "\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
        };
        // Of the five parts two are good, one of them empty. The others fail by a wrong checksum,
        // a missing folder and a path that leads out of the user's files.
        const QByteArray body = part("/dir/one.txt", "first file", sha1Header("first file"))
            + part("/dir/bad.txt", "second", sha1Header("other content"))
            + part("/missing/three.txt", "third", sha1Header("third")) + part("/dir/empty.txt", "", sha1Header(""))
            + part("/../escape.txt", "evil", sha1Header("evil")) + "--" + boundary + "--\r\n";
        HttpTestClient http = _fixture.client();
        const auto reply = http.request(
            "POST", "/remote.php/dav/bulk", body, { { "Content-Type", "multipart/related; boundary=" + boundary } });
        // The request as a whole succeeds although three parts fail. Each file's outcome stands in
        // the JSON under the path that was sent.
        QCOMPARE(reply.status, 200);
        const QJsonObject results = QJsonDocument::fromJson(reply.body).object();
        QCOMPARE(results.size(), 5);

        const QJsonObject one = results.value(QStringLiteral("/dir/one.txt")).toObject();
        // Compared as a JSON value on purpose: toBool() would turn a missing entry into false and
        // hide it.
        QCOMPARE(one.value(QStringLiteral("error")), QJsonValue(false));
        QVERIFY(!one.value(QStringLiteral("etag")).toString().isEmpty());
        QVERIFY(!one.value(QStringLiteral("fileid")).toString().isEmpty());
        QCOMPARE(one.value(QStringLiteral("X-TD-MTime")).toString(), QStringLiteral("accepted"));
        QCOMPARE(TDC::Test::readFile(_files, QStringLiteral("dir/one.txt")), QByteArray("first file"));
        // The time comes from the part's own X-File-Mtime header.
        QCOMPARE(QFileInfo(_files + QStringLiteral("/dir/one.txt")).lastModified().toSecsSinceEpoch(), 1650000000);
        // A part without content is a valid upload and creates an empty file.
        QCOMPARE(results.value(QStringLiteral("/dir/empty.txt")).toObject().value(QStringLiteral("error")),
            QJsonValue(false));
        QVERIFY(QFile::exists(_files + QStringLiteral("/dir/empty.txt")));

        // A failed part must say why, and it must not stop the parts after it: empty.txt follows
        // two failures and is still written.
        for (const char *failed : { "/dir/bad.txt", "/missing/three.txt", "/../escape.txt" }) {
            const QJsonObject member = results.value(QLatin1String(failed)).toObject();
            QCOMPARE(member.value(QStringLiteral("error")), QJsonValue(true));
            QVERIFY(!member.value(QStringLiteral("message")).toString().isEmpty());
        }
        QVERIFY(!QFile::exists(_files + QStringLiteral("/dir/bad.txt")));
        // Looks above the user's folder, where the path with ".." could have led.
        QVERIFY(!QFile::exists(QDir(_fixture.dataRoot()).filePath(QStringLiteral("escape.txt"))));

        // Without a multipart type there are no parts to report on, so the whole request is
        // refused.
        QCOMPARE(http.request("POST", "/remote.php/dav/bulk", "x", { { "Content-Type", "text/plain" } }).status, 400);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestUploads)
#include "tst_uploads.moc"
