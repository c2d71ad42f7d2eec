// Uploads through transfer folders: the resume decision and the chunk-size nudging as
// tables, and whole engine runs against the test server with small chunk sizes.
#include "propagateuploadng.h"
#include "syncjournalfilerecord.h"
#include "syncrunharness.h"
#include "testserveraccount.h"
#include "testutils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTest>

using namespace TDC;
using namespace TDC::Test;

namespace {

// The engine runs derive their file sizes from this, so the expected chunk counts can be read off:
// 3 * chunk + 12345 bytes make four chunks. As a qint64 it also keeps products such as i * chunk
// in 64 bits.
constexpr qint64 chunk = 100000;

// Listed chunk names with their "getcontentlength"; an empty size leaves it out.
using Listing = QList<QPair<QString, QString>>;
using Headers = QList<TestServer::HttpHeaders::Entry>;

// Repeatable lower-case text in which a chunk put at the wrong offset shows up. The i / 997 term
// shifts the pattern as it goes on: with seed 0, the bytes at 0, 100000 and 200000 are 'a', 'y'
// and 'w'. Another seed gives different content of the same length.
QByteArray bytes(qint64 size, int seed = 0)
{
    // Leaving the buffer uninitialized is fine only because the loop writes each byte of it.
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        data[i] = char('a' + (i * 7 + seed + i / 997) % 26);
    }
    return data;
}

// "MKCOL", "PUT 00003", "DELETE 00004", "MOVE", "PROPFIND", "GET job-status": the
// requests of the transfer, with the chunk they are about.
QStringList transferRequests(TestServer::Server &server)
{
    // Entries keep the order in which the server recorded the requests. Requests outside the two
    // prefixes are skipped, so an expected list holds nothing but the transfer.
    QStringList seen;
    for (const auto &request : server.state().requests()) {
        // remote.php, dav, uploads, <user>, <transfer id>[, <chunk>]
        const QStringList segments = request.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (request.path.startsWith(QStringLiteral("/remote.php/dav/uploads/"))) {
            // A path with six segments is about a chunk, one with five about the folder itself.
            // ".file" is the sixth segment of the MOVE's source, but it is no chunk, so the entry
            // stays a bare "MOVE".
            const bool onChunk = segments.size() == 6 && segments.last() != QStringLiteral(".file");
            seen.append(QString::fromLatin1(request.method) + (onChunk ? QLatin1Char(' ') + segments.last() : QString()));
        } else if (request.path.startsWith(QStringLiteral("/remote.php/dav/job-status/"))) {
            // The method is not looked at, and what follows the prefix is dropped, so expected
            // lists need not know the rest of the path.
            seen.append(QStringLiteral("GET job-status"));
        }
    }
    return seen;
}

// Whole recorded requests, for checks on headers and body sizes that the short texts of
// transferRequests() cannot give. Callers take the first with value(0), which yields a
// default-constructed request when there is none, so the test then fails in a comparison instead
// of reading past the end of the list.
QList<TestServer::RecordedRequest> transferRequestsOf(TestServer::Server &server, const QByteArray &method)
{
    QList<TestServer::RecordedRequest> found;
    for (const auto &request : server.state().requests()) {
        if (request.method == method && request.path.startsWith(QStringLiteral("/remote.php/dav/uploads/"))) {
            found.append(request);
        }
    }
    return found;
}

// Has no trailing slash: listing() adds one, and a fault pattern appends "*" to cover the folder
// together with its chunks. The user is fixed to alice.
QString transferFolder(uint transferId)
{
    return QStringLiteral("/remote.php/dav/uploads/alice/%1").arg(transferId);
}

// A listing of the transfer folder as the server would send it; a size of "" leaves
// "getcontentlength" out.
QByteArray listing(uint transferId, const Listing &chunks)
{
    const QByteArray folder = transferFolder(transferId).toUtf8();
    // The first response describes the folder itself, marked as a collection, as a WebDAV listing
    // does. The client has to pass over it when it gathers chunks.
    QByteArray body = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\">"
                      "<d:response><d:href>"
        + folder
        + "/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop>"
          "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    for (const auto &[name, size] : chunks) {
        // The empty resourcetype marks a chunk as a plain file. For { "00002", "" } no
        // getcontentlength element is written at all, which is not the same as an empty element.
        body += "<d:response><d:href>" + folder + '/' + name.toUtf8()
            + "</d:href><d:propstat><d:prop><d:resourcetype/>"
            + (size.isEmpty() ? QByteArray() : "<d:getcontentlength>" + size.toUtf8() + "</d:getcontentlength>")
            + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    }
    return body + "</d:multistatus>";
}

// Runs the upload of "big.bin" with the connection dropped in its third chunk, so that
// the server keeps chunks 1 and 2; then forgets the fault and the requests. The transfer
// id of the upload record, 0 when the run did not leave one.
uint interruptInThirdChunk(SyncRunHarness &harness)
{
    // The transfer id is not known before the run, so a wildcard stands in its place. Only chunk 3
    // matches, which lets the chunks before it through.
    auto cut = faultOn("PUT", QStringLiteral("/remote.php/dav/uploads/alice/*/00003"));
    // 1000 bytes are far below the 100000 of a full chunk, so the connection breaks in the middle
    // of the body. The file must be longer than two chunks, or there is no third PUT to cut.
    cut.dropAfterRequestBytes = 1000;
    harness.server().state().addFault(cut);
    const bool success = harness.run().success;
    // The next run sends PUT 00003 again, so the rule has to be gone by then. The requests are
    // forgotten too, because callers compare the list of the resuming run alone.
    harness.server().state().clearFaults();
    harness.server().state().clearRequests();
    const auto info = harness.journal().getUploadInfo(QStringLiteral("big.bin"));
    // A run that succeeded was not interrupted and also gives 0, so callers need a single check
    // against 0 before they use the id.
    return success || !info._valid ? 0 : info._transferId;
}

// The engine's options with a fixed chunk size: files above it go through transfer folders.
void useSmallChunks(SyncRunHarness &harness, std::chrono::milliseconds target = std::chrono::milliseconds(0))
{
    // Starts from the engine's current options and changes just these four, leaving the others as
    // the harness set them. It has to be called before the run whose chunks it should shape.
    SyncOptions options = harness.engine().syncOptions();
    options._initialChunkSize = chunk;
    options._minChunkSize = 1000;
    options._maxChunkSize = 3 * chunk;
    // With the default target of 0 the size is not nudged, so chunk n starts at (n - 1) * 100000
    // and the request lists are predictable. The minimum and maximum above matter only when a test
    // passes a target.
    options._targetChunkUploadDuration = target;
    harness.engine().setSyncOptions(options);
}

} // namespace

// The two table tests call functions of PropagateUploadFileNG directly and need no server. The
// other tests each build their own SyncRunHarness, with its own server and journal, so they do not
// depend on one another's order. Qt Test runs a test once for each row of the slot with the same
// name and "_data".
class TestPropagateUploadNG : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test, so the user folders are isolated before any
    // harness is built.
    void initTestCase() { isolateUserFolders(); }

    // Entries "name=size" or "name" (no size) of a listing, the file size, then what the
    // resume keeps and deletes.
    void resumePlan_data()
    {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<int>("nextChunk");
        QTest::addColumn<QStringList>("deleted");
        QTest::addColumn<bool>("inconsistent");

        // Nothing to keep means starting at chunk 1 and offset 0, the same values as for a fresh
        // upload.
        QTest::newRow("nothing listed") << QStringList() << qint64(500) << qint64(0) << 1 << QStringList() << false;
        QTest::newRow("gap-free") << QStringList { "00001=100", "00002=100" } << qint64(500) << qint64(200) << 3
                                  << QStringList() << false;
        // Counting stops at the gap: 00001 and 00002 give 200 bytes, 00003 is next, and 00004 goes
        // although its size is fine, since its offset in the file is not known without 00003.
        QTest::newRow("after a gap") << QStringList { "00001=100", "00002=100", "00004=100" } << qint64(500)
                                     << qint64(200) << 3 << QStringList { "00004" } << false;
        // The offset is the sum of the listed sizes, 300 + 50 = 350, and not the chunk number
        // times the present chunk size. This lets a run with another chunk size carry on.
        QTest::newRow("chunk sizes of an earlier run") << QStringList { "00001=300", "00002=50" } << qint64(500)
                                                       << qint64(350) << 3 << QStringList() << false;
        // 250 + 250 covers all 500 bytes. The next number is still 3, but no bytes are left to
        // send for it.
        QTest::newRow("everything there") << QStringList { "00001=250", "00002=250" } << qint64(500) << qint64(500)
                                          << 3 << QStringList() << false;
        // A chunk without a size ends the counting just as a gap does: only the 100 bytes of 00001
        // count, and 00003 behind it goes as well.
        QTest::newRow("no size") << QStringList { "00001=100", "00002", "00003=100" } << qint64(500) << qint64(100)
                                 << 2 << QStringList { "00002", "00003" } << false;
        QTest::newRow("size not a number") << QStringList { "00001=100", "00002=abc", "00003=100" } << qint64(500)
                                           << qint64(100) << 2 << QStringList { "00002", "00003" } << false;
        // -100 parses as a number, so it needs a check of its own. Added up, it would take the
        // offset back from 100 to 0.
        QTest::newRow("negative size") << QStringList { "00001=100", "00002=-100", "00003=100" } << qint64(500)
                                       << qint64(100) << 2 << QStringList { "00002", "00003" } << false;
        // "00001=" sets the size property to an empty text, while an entry without "=" leaves the
        // property out. Both make the chunk unusable, and here that already happens at the first
        // one, so nothing is kept.
        QTest::newRow("first chunk without a size") << QStringList { "00001=", "00002=100" } << qint64(500)
                                                    << qint64(0) << 1 << QStringList { "00001", "00002" } << false;
        // 00000 is a number but no valid chunk, so it is deleted and adds nothing to the sum.
        // ".file" and "abc" are not numbers and are left alone: neither counted nor deleted, even
        // though ".file" has the size of the whole file.
        QTest::newRow("chunk 0 and names that are no numbers")
            << QStringList { "00000=10", ".file=500", "abc=5", "00001=100" } << qint64(500) << qint64(100) << 2
            << QStringList { "00000" } << false;
        // 300 + 300 = 600 is more than the 500 bytes of the file, so these chunks cannot belong to
        // it. The plan lists no deletions and only raises the flag, so a caller has to look at the
        // flag before it uses the offset.
        QTest::newRow("more on the server than in the file")
            << QStringList { "00001=300", "00002=300" } << qint64(500) << qint64(600) << 3 << QStringList() << true;
    }

    void resumePlan()
    {
        QFETCH(QStringList, listed);
        QFETCH(qint64, fileSize);

        QMap<qint64, PropagateUploadFileNG::ServerChunkInfo> chunks;
        for (const QString &entry : listed) {
            // Like a chunk in a real listing, each entry has an empty resourcetype. Only the size
            // property varies from row to row.
            QMap<QString, QString> properties { { QStringLiteral("resourcetype"), QString() } };
            if (entry.contains(QLatin1Char('='))) {
                properties.insert(QStringLiteral("getcontentlength"), entry.section(QLatin1Char('='), 1));
            }
            // Entries go through the same parsing step as a server's listing, so the rows cover
            // the reading of names and sizes as well as the plan made from them.
            PropagateUploadFileNG::addListedChunk(chunks, entry.section(QLatin1Char('='), 0, 0), properties);
        }
        const auto plan = PropagateUploadFileNG::planResume(chunks, fileSize);
        QStringList deleted;
        // The names are compared as a list, so the order of the deletions is part of what is
        // expected, not just the set.
        for (const auto &info : plan.toDelete) {
            deleted.append(info.originalName);
        }
        QTEST(plan.sent, "sent");
        QTEST(plan.nextChunk, "nextChunk");
        QTEST(deleted, "deleted");
        QTEST(plan.inconsistent, "inconsistent");
    }

    void nudgedChunkSize_data()
    {
        QTest::addColumn<qint64>("runChunkSize");
        QTest::addColumn<qint64>("chunkSize");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<qint64>("targetMs");
        QTest::addColumn<qint64>("minSize");
        QTest::addColumn<qint64>("maxSize");
        QTest::addColumn<qint64>("expected");

        const qint64 min = SyncOptions::chunkV2MinChunkSize;
        const qint64 max = SyncOptions::chunkV2MaxChunkSize;
        // 10000000 bytes in 29999 + 1 ms would come to 20000000 in the 60000 ms wanted. The new
        // size lies halfway between that and the run's 10000000, which gives 15000000. The added
        // millisecond keeps an elapsed time of 0 from dividing by zero.
        QTest::newRow("twice as fast as wanted") << qint64(10000000) << qint64(10000000) << qint64(29999)
                                                 << qint64(60000) << min << max << qint64(15000000);
        // The estimate uses the bytes really sent, not the run's chunk size: 3 * 60000 / 1 =
        // 180000, and halfway to 10000000 is 5090000. A tiny last chunk can thus at most about
        // halve the size.
        QTest::newRow("short last chunk") << qint64(10000000) << qint64(3) << qint64(0) << qint64(60000) << min
                                          << max << qint64(5090000);
        // 20000000 * 60000 / 1 is 1200000000000, and even the halfway value is far above the
        // limit, so the maximum is the result.
        QTest::newRow("capped at the maximum") << qint64(10000000) << qint64(20000000) << qint64(0) << qint64(60000)
                                               << min << max << max;
        // 6000000 bytes took ten times the target, so the estimate is about 600000 and the halfway
        // value about 3300000. That is below the minimum, which is used instead.
        QTest::newRow("raised to the minimum") << qint64(6000000) << qint64(6000000) << qint64(600000)
                                               << qint64(60000) << min << max << min;
        // With contradictory limits the minimum wins: 8000000, not 7000000. std::clamp has
        // undefined behaviour when the lower bound is above the upper one, so it is no replacement
        // here.
        QTest::newRow("minimum above the maximum") << qint64(10000000) << qint64(10000000) << qint64(0)
                                                   << qint64(60000) << qint64(8000000) << qint64(7000000)
                                                   << qint64(8000000);
        // A target of 0 turns the nudging off. Put through the calculation it would give an
        // estimate of 0 and a halfway value of 5000000 instead of the unchanged 10000000.
        QTest::newRow("no target keeps the size") << qint64(10000000) << qint64(10000000) << qint64(1) << qint64(0)
                                                  << min << max << qint64(10000000);
        // The maximum chunk size times this target does not fit in a qint64, and signed overflow
        // is undefined behaviour. The result still has to be the maximum, not a wrapped or
        // negative number.
        QTest::newRow("product beyond 64 bits") << qint64(10000000) << max << qint64(0)
                                                << qint64(std::numeric_limits<qint64>::max() / 1000) << min << max
                                                << max;
    }

    void nudgedChunkSize()
    {
        QFETCH(qint64, runChunkSize);
        QFETCH(qint64, chunkSize);
        QFETCH(qint64, elapsedMs);
        QFETCH(qint64, targetMs);
        QFETCH(qint64, minSize);
        QFETCH(qint64, maxSize);
        QTEST(PropagateUploadFileNG::nudgedChunkSize(runChunkSize, chunkSize, elapsedMs, targetMs, minSize, maxSize),
            "expected");
    }

    // A new file above the chunk size: one folder, chunks at their offsets, the MOVE with
    // the checks the server makes, and a record with the server's ETag and file id.
    void uploadsInChunks()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        useSmallChunks(harness);
        // 312345 bytes: three full chunks and a last one of 12345.
        const QByteArray data = bytes(3 * chunk + 12345);
        QVERIFY(harness.writeLocal(QStringLiteral("dir/big.bin"), data));

        const auto outcome = harness.run();
        QVERIFY(outcome.success);
        QCOMPARE(harness.serverTree().value(QStringLiteral("dir/big.bin")), data);

        // The order matters: the folder comes first, and the MOVE only after the last chunk is
        // there. The list also fixes the number of PUTs at four, without which the loop below
        // could pass with none.
        QCOMPARE(transferRequests(harness.server()),
            QStringList({ "MKCOL", "PUT 00001", "PUT 00002", "PUT 00003", "PUT 00004", "MOVE" }));
        // The path is appended to the DAV URL without a separator, so the URL has to end with a
        // slash. The folder creation and the chunks have to name this same final URL.
        const QByteArray destination = harness.account()->davUrl().toString().toUtf8() + "dir/big.bin";
        const auto mkcol = transferRequestsOf(harness.server(), "MKCOL").value(0);
        QCOMPARE(mkcol.headers.value("TD-Total-Length"), QByteArray::number(data.size()));
        QCOMPARE(mkcol.headers.value("Destination"), destination);
        const auto puts = transferRequestsOf(harness.server(), "PUT");
        for (int i = 0; i < puts.size(); ++i) {
            QCOMPARE(puts[i].headers.value("TD-Chunk-Offset"), QByteArray::number(i * chunk));
            // For the last chunk, i = 3, the rest is 312345 - 300000 = 12345, less than a full
            // chunk. The others carry exactly 100000 bytes.
            QCOMPARE(puts[i].bodySize, std::min(chunk, data.size() - i * chunk));
            QCOMPARE(puts[i].headers.value("Destination"), destination);
            // Time and checksum describe the whole file, so a chunk must not carry them. The
            // checksum is looked for on the MOVE instead.
            QVERIFY(!puts[i].headers.contains("X-TD-Mtime"));
            QVERIFY(!puts[i].headers.contains("TD-Checksum"));
        }
        const auto move = transferRequestsOf(harness.server(), "MOVE").value(0);
        QVERIFY(move.path.endsWith(QStringLiteral("/.file")));
        // Only the start of the checksum is checked, so the test does not depend on which SHA
        // variant is chosen.
        QVERIFY(move.headers.value("TD-Checksum").startsWith("SHA"));
        QCOMPARE(move.headers.value("TD-Total-Length"), QByteArray::number(data.size()));
        // The file is new, so there is no earlier version or lock that an If header could name.
        QVERIFY(!move.headers.contains("If"));
        // A new file: the MOVE must not replace one another device made meanwhile. Its
        // If-None-Match would speak of the source.
        QCOMPARE(move.headers.value("Overwrite"), QByteArray("F"));
        QVERIFY(!move.headers.contains("If-None-Match"));

        SyncJournalFileRecord record;
        QVERIFY(harness.journal().getFileRecord(QStringLiteral("dir/big.bin"), &record));
        TestServer::FileTree *tree = harness.server().state().files(QStringLiteral("alice"));
        const QStringList segments { QStringLiteral("dir"), QStringLiteral("big.bin") };
        // The record has to hold what the server holds now. With another ETag a later run would
        // take the file for changed on the server.
        QCOMPARE(record._etag, tree->etag(segments));
        QCOMPARE(record._fileId, tree->fileIdText(tree->metadata(segments).fileId).toUtf8());
        // Once the file is complete, nothing may be left to resume: the journal's upload record is
        // gone, and so is the transfer folder in the server's storage.
        QVERIFY(!harness.journal().getUploadInfo(QStringLiteral("dir/big.bin"))._valid);
        QVERIFY(QDir(harness.server().state().uploads(QStringLiteral("alice"))->localPath({}))
                    .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                    .isEmpty());
    }

    // A connection dropped in the third chunk leaves two chunks on the server; the next
    // run lists them and sends only the rest.
    void resumesAfterDroppedConnection()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        useSmallChunks(harness);
        // 400500 bytes make five chunks, the last with 500 bytes, so the resuming run has three
        // chunks to send after the two that were kept.
        const QByteArray data = bytes(4 * chunk + 500);
        QVERIFY(harness.writeLocal(QStringLiteral("big.bin"), data));

        const uint transferId = interruptInThirdChunk(harness);
        QVERIFY(transferId != 0);
        // Until the MOVE, the chunks lie only in the transfer folder and nothing shows under the
        // file's own name.
        QVERIFY(!harness.serverTree().contains(QStringLiteral("big.bin")));
        // The cut third chunk leaves no partial file behind. If it did, the next run would count
        // its bytes as sent.
        QCOMPARE(QDir(harness.server().state().uploads(QStringLiteral("alice"))->localPath(
                          { QString::number(transferId) }))
                     .entryList(QDir::Files),
            QStringList({ "00001", "00002" }));

        QVERIFY(harness.run().success);
        QCOMPARE(harness.serverTree().value(QStringLiteral("big.bin")), data);
        // There is no MKCOL, since the folder of the first run is used again, and no PUT for the
        // two chunks that are listed.
        QCOMPARE(transferRequests(harness.server()),
            QStringList({ "PROPFIND", "PUT 00003", "PUT 00004", "PUT 00005", "MOVE" }));
        // The offset of 200000 is the sum of the two listed chunks.
        QCOMPARE(transferRequestsOf(harness.server(), "PUT").value(0).headers.value("TD-Chunk-Offset"),
            QByteArray::number(2 * chunk));
    }

    // What a resume does with the chunks an interrupted run left (00001 and 00002 on
    // disk), as the listing presents them: a scripted listing, or the real one after a
    // stray 00004 was added; and when the listing or a chunk's deletion fails. Counting a
    // chunk without a usable size would send the next one at a wrong offset and assemble
    // a corrupt file.
    void resumeKeepsOnlyCountableChunks_data()
    {
        QTest::addColumn<Listing>("listed"); // empty: the real listing
        QTest::addColumn<QByteArray>("failingMethod"); // answered once with failingStatus
        QTest::addColumn<int>("failingStatus");
        QTest::addColumn<QStringList>("expected");

        // The stray 00004 is deleted before anything is sent. It then appears again as a PUT,
        // because the chunks after 00002 are all sent anew.
        const QStringList afterGap { "PROPFIND", "DELETE 00004", "PUT 00003", "PUT 00004", "PUT 00005", "MOVE" };
        const QStringList anew { "MKCOL", "PUT 00001", "PUT 00002", "PUT 00003", "PUT 00004", "PUT 00005", "MOVE" };
        QTest::newRow("chunk after a gap") << Listing() << QByteArray() << 0 << afterGap;
        // A 404 on the deletion means that the chunk is not there, which is what was wanted, so
        // the resume goes on as if the deletion had worked.
        QTest::newRow("chunk after a gap already gone") << Listing() << QByteArray("DELETE") << 404 << afterGap;
        // After any other failure a chunk of unknown standing may remain in the folder. The run
        // then gives up the resume and starts again with MKCOL and chunk 1, and it still succeeds.
        QTest::newRow("chunk after a gap not deleted")
            << Listing() << QByteArray("DELETE") << 500 << QStringList { "PROPFIND", "DELETE 00004" } + anew;
        // Without a listing it is unknown what the server holds, so the upload starts from the
        // beginning. The old record must not make the run fail.
        QTest::newRow("listing refused") << Listing() << QByteArray("PROPFIND") << 404
                                         << QStringList { "PROPFIND" } + anew;
        // Only the 100000 bytes of 00001 count. 00002 is deleted and sent again from offset
        // 100000.
        const QStringList fromTwo { "PROPFIND", "DELETE 00002", "PUT 00002", "PUT 00003", "PUT 00004", "PUT 00005",
            "MOVE" };
        QTest::newRow("no size") << Listing { { "00001", "100000" }, { "00002", "" } } << QByteArray() << 0
                                 << fromTwo;
        QTest::newRow("size not a number") << Listing { { "00001", "100000" }, { "00002", "lots" } } << QByteArray()
                                           << 0 << fromTwo;
        QTest::newRow("negative size") << Listing { { "00001", "100000" }, { "00002", "-100000" } } << QByteArray()
                                       << 0 << fromTwo;
    }

    void resumeKeepsOnlyCountableChunks()
    {
        QFETCH(Listing, listed);
        QFETCH(QByteArray, failingMethod);
        QFETCH(int, failingStatus);
        SyncRunHarness harness;
        QVERIFY(harness.start());
        useSmallChunks(harness);
        const QByteArray data = bytes(4 * chunk + 500, 3);
        QVERIFY(harness.writeLocal(QStringLiteral("big.bin"), data));
        const uint transferId = interruptInThirdChunk(harness);
        QVERIFY(transferId != 0);
        const QString folder = harness.server().state().uploads(QStringLiteral("alice"))->localPath(
            { QString::number(transferId) });
        if (listed.isEmpty()) {
            // The stray chunk holds the right bytes for offset 300000, so it is the gap alone that
            // makes it unusable. It is written straight into the server's storage, past the upload
            // requests.
            QVERIFY(writeFile(folder, QStringLiteral("00004"), data.mid(3 * chunk, chunk)));
        } else {
            // The rule names the folder with its exact id, so the listing of this transfer is what
            // gets replaced. 207 is the Multi-Status answer that a listing comes with.
            auto scripted = faultOn("PROPFIND", transferFolder(transferId));
            scripted.status = 207;
            scripted.body = listing(transferId, listed);
            scripted.times = 1;
            harness.server().state().addFault(scripted);
        }
        if (failingStatus != 0) {
            // The trailing "*" lets one pattern match both the folder, for PROPFIND, and a chunk
            // in it, for DELETE. It answers once, so requests of the new start are not refused as
            // well.
            auto failing = faultOn(failingMethod, transferFolder(transferId) + QStringLiteral("*"));
            failing.status = failingStatus;
            failing.times = 1;
            harness.server().state().addFault(failing);
        }
        // The run succeeds and the content is right in each row, whether it could resume or had to
        // start over. Only the requests differ.
        QVERIFY(harness.run().success);
        QCOMPARE(harness.serverTree().value(QStringLiteral("big.bin")), data);
        QTEST(transferRequests(harness.server()), "expected");
    }

    // A MOVE refused with 412 though nothing is at the name counts against the transfer and
    // waits as the server's refusal; the next try finds every chunk and repeats only the MOVE.
    void refusedAssemblyRepeatsOnlyTheMove()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        useSmallChunks(harness);
        const QByteArray data = bytes(2 * chunk + 7);
        QVERIFY(harness.writeLocal(QStringLiteral("big.bin"), data));
        auto refused = faultOn("MOVE", QStringLiteral("*/.file"));
        refused.status = 412;
        // Refused once only, so that the second run's MOVE gets through.
        refused.times = 1;
        harness.server().state().addFault(refused);

        const auto failed = harness.run();
        QVERIFY(!failed.success);
        QCOMPARE(failed.completedItem(QStringLiteral("big.bin"))->_status, SyncFileItem::NormalError);
        const auto info = harness.journal().getUploadInfo(QStringLiteral("big.bin"));
        QVERIFY(info._valid);
        // The upload record survives the refusal with its count raised to 1. Without the record
        // the next run could not find the chunks again.
        QCOMPARE(info._errorCount, 1);
        QVERIFY(harness.journal().errorBlacklistEntry(QStringLiteral("big.bin"))._ignoreDuration > 0);
        // No run at once after it: the desktop program would send the refused request again and again.
        QCOMPARE(harness.engine().isAnotherSyncNeeded(), NoRerun);

        // From here on only the second run's requests count.
        harness.server().state().clearRequests();
        harness.journal().wipeErrorBlacklist(); // as if its wait were over
        QVERIFY(harness.run().success);
        QCOMPARE(harness.serverTree().value(QStringLiteral("big.bin")), data);
        // The listed chunks add up to 200007 bytes, the whole file, so no PUT follows the listing.
        QCOMPARE(transferRequests(harness.server()), QStringList({ "PROPFIND", "MOVE" }));
    }

    // A record for another version of the file: its folder goes, a new one is used.
    void staleRecordDeletesItsFolder()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        useSmallChunks(harness);
        const QByteArray data = bytes(2 * chunk + 1);
        QVERIFY(harness.writeLocal(QStringLiteral("big.bin"), data));
        TestServer::FileTree *uploads = harness.server().state().uploads(QStringLiteral("alice"));
        QVERIFY(QDir().mkpath(uploads->localPath({ QStringLiteral("4242") })));
        QVERIFY(writeFile(uploads->localPath({ QStringLiteral("4242") }), QStringLiteral("00001"), "old"));
        SyncJournalDb::UploadInfo stale;
        stale._valid = true;
        stale._transferId = 4242;
        // One byte less than the file has, so the record cannot belong to the present version and
        // its chunk must not be used.
        stale._size = data.size() - 1;
        stale._modtime = SyncRunHarness::seedTime().toSecsSinceEpoch();
        harness.journal().setUploadInfo(QStringLiteral("big.bin"), stale);
        harness.journal().commit(QStringLiteral("test"));

        QVERIFY(harness.run().success);
        QCOMPARE(harness.serverTree().value(QStringLiteral("big.bin")), data);
        // The deletion may still be under way when the run returns, hence the waiting check.
        QTRY_VERIFY(!QFileInfo::exists(uploads->localPath({ QStringLiteral("4242") })));
        const QStringList seen = transferRequests(harness.server());
        QVERIFY(seen.contains(QStringLiteral("DELETE")));
        // The old folder is deleted without being listed first, since none of its chunks could be
        // used. Where the deletion falls among the other requests is left open.
        QVERIFY(!seen.contains(QStringLiteral("PROPFIND")));
        QCOMPARE(seen.count(QStringLiteral("MKCOL")), 1);
    }

    // Each accepted chunk moves the run's chunk size towards the target duration: far
    // below it, the next chunk has the maximum size.
    void chunkSizeFollowsThroughput()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        // 1000 hours are 3600000000 ms, so even a slow test machine is far below the target and
        // the sizes do not depend on its speed.
        useSmallChunks(harness, std::chrono::hours(1000));
        const QByteArray data = bytes(5 * chunk);
        QVERIFY(harness.writeLocal(QStringLiteral("big.bin"), data));
        QVERIFY(harness.run().success);
        QCOMPARE(harness.serverTree().value(QStringLiteral("big.bin")), data);
        QList<qint64> sizes;
        for (const auto &put : transferRequestsOf(harness.server(), "PUT")) {
            sizes.append(put.bodySize);
        }
        // The first chunk still has the initial 100000 bytes. Its estimate is far above the
        // maximum, so the second gets 300000, and the last takes the 100000 that remain of 500000.
        QCOMPARE(sizes, QList<qint64>({ chunk, 3 * chunk, chunk }));
    }

    // The server assembles later: the client polls and completes the record.
    void assemblyThroughPoll()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        useSmallChunks(harness);
        harness.server().state().setAsyncUploads(TestServer::AsyncUploads::Always, 0);
        const QByteArray data = bytes(chunk + 10);
        QVERIFY(harness.writeLocal(QStringLiteral("big.bin"), data));

        QVERIFY(harness.run().success);
        QCOMPARE(harness.serverTree().value(QStringLiteral("big.bin")), data);
        // The answer to the MOVE does not complete the file here; the answer to the job-status
        // request does. The run waits for it and does not return before.
        QCOMPARE(transferRequests(harness.server()),
            QStringList({ "MKCOL", "PUT 00001", "PUT 00002", "MOVE", "GET job-status" }));
        SyncJournalFileRecord record;
        QVERIFY(harness.journal().getFileRecord(QStringLiteral("big.bin"), &record));
        TestServer::FileTree *tree = harness.server().state().files(QStringLiteral("alice"));
        QCOMPARE(record._etag, tree->etag({ QStringLiteral("big.bin") }));
        QCOMPARE(record._fileId, tree->fileIdText(tree->metadata({ QStringLiteral("big.bin") }).fileId).toUtf8());
        // With the file complete, neither a poll entry nor an upload record may be left, since
        // either would stand for unfinished work.
        QVERIFY(harness.journal().getPollInfos().isEmpty());
        QVERIFY(!harness.journal().getUploadInfo(QStringLiteral("big.bin"))._valid);
    }

    // An abort while the server assembles the file leaves the MOVE running: its answer
    // completes the item.
    void abortLetsTheAssemblyFinish()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        useSmallChunks(harness);
        const QByteArray data = bytes(chunk + 1);
        QVERIFY(harness.writeLocal(QStringLiteral("big.bin"), data));
        auto slowMove = faultOn("MOVE", QStringLiteral("*/.file"));
        // The answer is held back long enough for the queued abort to run while the MOVE is still
        // open.
        slowMove.delayMs = 300;
        SyncEngine *engine = &harness.engine();
        // The hook only posts the abort to the engine's event loop, so the abort runs later and
        // not inside the server's handling of the request. The captured pointer stays valid
        // because the harness outlives the run.
        slowMove.hook = [engine](const TestServer::HttpRequest &) {
            QMetaObject::invokeMethod(engine, &SyncEngine::abort, Qt::QueuedConnection);
        };
        harness.server().state().addFault(slowMove);

        // Only the end of the run is checked, not its success, since it was aborted. What counts
        // is that file and record are complete.
        QVERIFY(harness.run().finished);
        QCOMPARE(harness.serverTree().value(QStringLiteral("big.bin")), data);
        SyncJournalFileRecord record;
        QVERIFY(harness.journal().getFileRecord(QStringLiteral("big.bin"), &record));
        QVERIFY(record.isValid());
        TestServer::FileTree *tree = harness.server().state().files(QStringLiteral("alice"));
        QCOMPARE(record._etag, tree->etag({ QStringLiteral("big.bin") }));
    }

    // Answers to the MOVE that cannot complete the item; the chunks and the record stay
    // for the next run.
    void moveAnswersThatFail_data()
    {
        QTest::addColumn<int>("status"); // 0: the real answer, with the headers changed
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QString>("error");

        QTest::newRow("no file id") << 0 << Headers { { "TD-FileID", "" } } << "Missing File ID from server";
        // Both headers are changed, since the one left alone could still supply the ETag.
        QTest::newRow("no ETag") << 0 << Headers { { "TD-ETag", "" }, { "ETag", "" } }
                                 << "File is not accessible on the server.";
        // 202 says that the assembly goes on, and without a URL to ask there is no way to learn
        // how it ends.
        QTest::newRow("202 without poll URL") << 202 << Headers() << "Poll URL missing";
        // 200 is no error in HTTP, but it is not an answer the client accepts for a finished
        // assembly, so it fails with the code in the text.
        QTest::newRow("200") << 200 << Headers() << "Unexpected return code from server (200)";
    }

    void moveAnswersThatFail()
    {
        QFETCH(int, status);
        QFETCH(Headers, headers);
        SyncRunHarness harness;
        QVERIFY(harness.start());
        useSmallChunks(harness);
        QVERIFY(harness.writeLocal(QStringLiteral("big.bin"), bytes(chunk + 1)));
        auto rule = faultOn("MOVE", QStringLiteral("*/.file"));
        rule.status = status;
        rule.headers = headers;
        harness.server().state().addFault(rule);

        const auto outcome = harness.run();
        QVERIFY(!outcome.success);
        const SyncFileItemPtr item = outcome.completedItem(QStringLiteral("big.bin"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QTEST(item->_errorString, "error");
        SyncJournalFileRecord record;
        // getFileRecord() also returns true when there is no record for the path; the record is
        // then invalid. Both checks are needed to tell a failed query from an absent record.
        QVERIFY(harness.journal().getFileRecord(QStringLiteral("big.bin"), &record));
        QVERIFY(!record.isValid());
        if (status == 0) {
            return; // the server has assembled the file and dropped the folder
        }
        // In the rows with a scripted status the server did not assemble anything, so the chunks
        // can still be used and the upload record has to stay.
        QVERIFY(harness.journal().getUploadInfo(QStringLiteral("big.bin"))._valid);
    }

    // A file locked with a token, synced to a server subfolder: the MOVE names the file's
    // own URL in the lock's If tag, so the server accepts the token and the lock stays.
    void lockTokenTagNamesTheFile()
    {
        SyncRunHarness harness;
        // The local root stands for "/sub/" on the server, so the local big.bin is sub/big.bin
        // there. A tag built without the subfolder would name another file.
        QVERIFY(harness.start(QStringLiteral("/sub/")));
        useSmallChunks(harness);
        QVERIFY(harness.writeServer(QStringLiteral("sub/big.bin"), bytes(chunk + 1)));
        lockWithToken(harness.server(), { QStringLiteral("sub"), QStringLiteral("big.bin") }, QStringLiteral("tok-1"));
        QVERIFY(harness.run().success); // the download records the lock
        const QByteArray changed = bytes(2 * chunk, 5);
        // Content, size and time all differ from the downloaded version, so the second run sees a
        // local change. 200000 bytes are above the chunk size, which makes the upload use a
        // transfer folder and a MOVE.
        QVERIFY(harness.writeLocal(QStringLiteral("big.bin"), changed, SyncRunHarness::seedTime().addSecs(60)));
        harness.server().state().clearRequests();

        const auto outcome = harness.run();
        QVERIFY(outcome.success);
        QCOMPARE(harness.serverTree().value(QStringLiteral("sub/big.bin")), changed);
        const auto move = transferRequestsOf(harness.server(), "MOVE").value(0);
        // By the WebDAV rules an If condition without a tag applies to the request's own URL, here
        // the ".file" in the transfer folder, which does not hold the lock. The URL in angle
        // brackets ties the token to the destination.
        QCOMPARE(move.headers.value("If"),
            "<" + harness.account()->davUrl().toString().toUtf8() + "sub/big.bin> (<opaquelocktoken:tok-1>)");
        SyncJournalFileRecord record;
        QVERIFY(harness.journal().getFileRecord(QStringLiteral("big.bin"), &record));
        QCOMPARE(record._lockstate._lockToken, QStringLiteral("tok-1"));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPropagateUploadNG)
#include "tst_propagateuploadng.moc"
