// Uploads end to end: engine runs of a local folder against the test server, with
// small chunk sizes, scripted server faults and pre-filled journals.

#include "propagateupload.h"
#include "syncengine.h"
#include "syncjournalfilerecord.h"
#include "syncrunharness.h"
#include "testserveraccount.h"
#include "logcapture.h"
#include "testutils.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <sys/file.h>

using namespace TDC;
using namespace TDC::Test;

namespace {

// Random contents make a lost, repeated or swapped chunk show up when the file is compared as a
// whole.
QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        data[i] = char(QRandomGenerator::global()->bounded(256));
    }
    return data;
}

// Keeps the order in which the server recorded the requests, which the tests rely on when they
// look at the first or the last one. The path is matched as a substring: "thing" also finds
// "thing/inner.txt". The result is a copy, so clearing the server's list later does not affect it.
QList<TestServer::RecordedRequest> requestsOf(SyncRunHarness &harness, const QByteArray &method,
                                              const QString &pathPart)
{
    QList<TestServer::RecordedRequest> result;
    for (const auto &request : harness.server().state().requests()) {
        if (request.method == method && request.path.contains(pathPart)) {
            result.append(request);
        }
    }
    return result;
}

// The server's ETag and file id of a file of alice.
QPair<QByteArray, QByteArray> serverIdentity(SyncRunHarness &harness, const QString &path)
{
    auto *tree = harness.server().state().files(QStringLiteral("alice"));
    // Held until the return value has been built, so that the ETag and the file id belong to the
    // same state of the tree.
    const std::lock_guard lock(tree->mutex());
    const QStringList segments = path.split(QLatin1Char('/'));
    return {tree->etag(segments), tree->fileIdText(tree->metadata(segments).fileId).toUtf8()};
}

SyncJournalFileRecord recordOf(SyncRunHarness &harness, const QString &path)
{
    SyncJournalFileRecord record;
    harness.journal().getFileRecord(path, &record);
    return record;
}

void setChunkSize(SyncRunHarness &harness, qint64 chunkSize)
{
    // Works on a copy of the engine's options and sets it back, so the other options keep their
    // values. Has to come before the run that is to use the size.
    SyncOptions options = harness.engine().syncOptions();
    options._initialChunkSize = chunkSize;
    harness.engine().setSyncOptions(options);
}

// Second-protocol chunking off: larger files go through first-protocol chunks.
void disableChunkingNg(SyncRunHarness &harness)
{
    // The null takes the place of the chunking entry alone. As this is a merge, the other
    // capabilities stay as they are.
    harness.server().state().mergeCapabilities(
        QJsonObject{{QStringLiteral("dav"), QJsonObject{{QStringLiteral("chunking"), QJsonValue::Null}}}});
}

// Plants the record an earlier run would have left behind while its upload was still being
// assembled. The commit puts it into the database before the engine's run looks for it.
void addPollRecord(SyncRunHarness &harness, const QString &file, const QString &url, qint64 modtime, qint64 size)
{
    SyncJournalDb::PollInfo poll;
    poll._file = file;
    poll._url = url;
    poll._modtime = modtime;
    poll._fileSize = size;
    harness.journal().setPollInfo(poll);
    harness.journal().commit(QStringLiteral("poll"));
}

TestServer::FaultRule pollAnswer(int status, const QByteArray &body)
{
    auto rule = faultOn("GET", QStringLiteral("*/job-status/*"));
    rule.status = status;
    rule.body = body;
    // Only the next poll gets this answer, later ones reach the real job. A test that wants the
    // fault to persist sets times to -1.
    rule.times = 1;
    return rule;
}

} // namespace

// Each test builds its own harness, so no state passes from one to the next except the static
// intervals and ages. The order is the same nearly throughout: start the harness, set up the
// server, the options and the journal, write local files, run the engine, then compare the
// server's tree, the journal and the recorded requests.
class TestUploads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        isolateUserFolders();
        // Both are static and hold for the whole program. With the usual intervals, the tests that
        // poll several times would spend their time waiting.
        PollJob::pendingRetryInterval = std::chrono::milliseconds(10);
        PollJob::networkErrorRetryInterval = std::chrono::milliseconds(10);
    }

    // Runs before each test and undoes what a test did to this static value. Two tests below
    // change it, and without the reset their setting would leak into those that follow.
    void init() { SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(2000); }

    // A new file arrives byte-identical and the record carries the server's identity, so
    // the next run has nothing to do.
    void newFileReachesTheServer()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        // Small enough to go out as one request, which the missing TD-Chunked header confirms
        // below.
        const QByteArray contents = randomBytes(70000);
        QVERIFY(harness.writeLocal(QStringLiteral("dir/new.bin"), contents));

        const auto outcome = harness.run();
        QVERIFY(outcome.success);
        QCOMPARE(harness.serverTree().value(QStringLiteral("dir/new.bin")), contents);
        const auto record = recordOf(harness, QStringLiteral("dir/new.bin"));
        const auto identity = serverIdentity(harness, QStringLiteral("dir/new.bin"));
        QCOMPARE(record._etag, identity.first);
        QCOMPARE(record._fileId, identity.second);
        QVERIFY(record._checksumHeader.startsWith("SHA1:"));
        // An entry left here would be taken for a transfer to resume.
        QCOMPARE(harness.journal().getUploadInfo(QStringLiteral("dir/new.bin"))._valid, false);

        const auto put = requestsOf(harness, "PUT", QStringLiteral("new.bin"));
        QCOMPARE(put.size(), 1);
        QCOMPARE(put[0].headers.value("TD-Total-Length"), QByteArray::number(contents.size()));
        QVERIFY(!put[0].headers.contains("TD-Chunked"));
        QVERIFY(!put[0].headers.contains("If-Match")); // a new file: none may be there
        QCOMPARE(put[0].headers.value("If-None-Match"), QByteArray("*"));
        // The header sent and the record kept agree, so the checksum in the journal is the one the
        // server was given.
        QCOMPARE(put[0].headers.value("TD-Checksum"), record._checksumHeader);

        // Drops the first run's PUT from the list. Without this the check for an idle second run
        // would find it again.
        harness.server().state().clearRequests();
        const auto again = harness.run();
        QVERIFY(again.success);
        QVERIFY(requestsOf(harness, "PUT", QString()).isEmpty());
    }

    // The checksum sent with the upload matches the file, whatever checksum types the server
    // names, and the file is read for it once.
    void uploadChecksumTypes_data()
    {
        QTest::addColumn<QJsonValue>("checksums");
        QTest::addColumn<QByteArray>("sentType");

        QTest::newRow("none named") << QJsonValue(QJsonValue::Null) << QByteArray("SHA1");
        // The preferred type wins even though the list of supported types does not contain it.
        QTest::newRow("preferred not among the supported")
            << QJsonValue(QJsonObject{{QStringLiteral("preferredUploadType"), QStringLiteral("SHA256")},
                                      {QStringLiteral("supportedTypes"), QJsonArray{QStringLiteral("MD5")}}})
            << QByteArray("SHA256");
        // With no type preferred, the list of supported types decides.
        QTest::newRow("no preferred type")
            << QJsonValue(QJsonObject{{QStringLiteral("preferredUploadType"), QString()},
                                      {QStringLiteral("supportedTypes"), QJsonArray{QStringLiteral("MD5")}}})
            << QByteArray("MD5");
        QTest::newRow("supported")
            << QJsonValue(QJsonObject{{QStringLiteral("supportedTypes"), QJsonArray{QStringLiteral("SHA1")}}})
            << QByteArray("SHA1");
    }

    void uploadChecksumTypes()
    {
        QFETCH(QJsonValue, checksums);
        QFETCH(QByteArray, sentType);
        SyncRunHarness harness;
        QVERIFY(harness.start());
        // The entry is cleared before the row's value is merged in. Otherwise members the server
        // had before could survive the merge: in the "supported" row, a preferred type left over
        // would compete with the listed one.
        harness.server().state().mergeCapabilities(QJsonObject{{QStringLiteral("checksums"), QJsonValue::Null}});
        harness.server().state().mergeCapabilities(QJsonObject{{QStringLiteral("checksums"), checksums}});
        const QByteArray contents = randomBytes(3000);
        QVERIFY(harness.writeLocal(QStringLiteral("sum.bin"), contents));
        // Starts capturing after the file is written, so that the count below covers the engine's
        // run.
        LogCapture log;

        QVERIFY(harness.run().success);
        const auto put = requestsOf(harness, "PUT", QStringLiteral("sum.bin"));
        QCOMPARE(put.size(), 1);
        // The expected value is computed here from the contents, independently of the engine. Any
        // type other than MD5 and SHA256 means SHA1, which covers the rows above.
        const auto algorithm = sentType == "MD5" ? QCryptographicHash::Md5
            : sentType == "SHA256"               ? QCryptographicHash::Sha256
                                                 : QCryptographicHash::Sha1;
        QCOMPARE(put[0].headers.value("TD-Checksum"),
                 sentType + ':' + QCryptographicHash::hash(contents, algorithm).toHex());
        // One such message for the file means that the checksum in the header and the one for the
        // journal come from the same pass over the contents.
        QCOMPARE(log.count([](const LogCapture::Message &message) {
            return message.text.startsWith(QStringLiteral("Computing")) && message.text.contains(QStringLiteral("sum.bin"));
        }), 1);
    }

    // First-protocol chunking: the chunk count and the last chunk's length at the edges.
    void chunkedUpload_data()
    {
        QTest::addColumn<qint64>("chunkSize");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<int>("expectedPuts");
        QTest::addColumn<QByteArray>("parallel");
        // An empty file still needs one request, although dividing its size by the chunk size
        // gives 0 chunks.
        QTest::newRow("empty file") << qint64(1000) << qint64(0) << 1 << QByteArray();
        QTest::newRow("exactly one chunk") << qint64(1000) << qint64(1000) << 1 << QByteArray();
        // 1001 bytes make a chunk of 1000 and one of a single byte.
        QTest::newRow("one byte more") << qint64(1000) << qint64(1001) << 2 << QByteArray();
        // 3000 divides evenly into three chunks. A fourth, empty one would be a mistake in the
        // rounding.
        QTest::newRow("remainder 0") << qint64(1000) << qint64(3000) << 3 << QByteArray();
        // 7500 bytes are seven full chunks and one of 500, numbered 0 to 7.
        QTest::newRow("parallel chunks") << qint64(1000) << qint64(7500) << 8 << QByteArray("yes");
        QTest::newRow("one at a time") << qint64(1000) << qint64(4500) << 5 << QByteArray("0");
        // With the size at 0 the engine falls back to its own default, which must be at least 5000
        // bytes for a single request to do.
        QTest::newRow("no chunk size set: the default") << qint64(0) << qint64(5000) << 1 << QByteArray();
    }

    void chunkedUpload()
    {
        QFETCH(qint64, chunkSize);
        QFETCH(qint64, fileSize);
        QFETCH(int, expectedPuts);
        QFETCH(QByteArray, parallel);
        // Declared before the harness, so the variable is in place while the engine runs and is
        // put back after the harness is gone.
        EnvironmentGuard env("TANDREL_PARALLEL_CHUNK", parallel);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        disableChunkingNg(harness);
        setChunkSize(harness, chunkSize);
        const QByteArray contents = randomBytes(fileSize);
        QVERIFY(harness.writeLocal(QStringLiteral("big.bin"), contents));

        const auto outcome = harness.run();
        QVERIFY(outcome.success);
        QCOMPARE(harness.serverTree().value(QStringLiteral("big.bin")), contents);
        const auto puts = requestsOf(harness, "PUT", QStringLiteral("big.bin"));
        QCOMPARE(puts.size(), expectedPuts);
        int withChecksum = 0;
        for (const auto &put : puts) {
            // Chunks are marked as such, while a file that fits into one request goes out as a
            // plain PUT without the header.
            QCOMPARE(put.headers.contains("TD-Chunked"), expectedPuts > 1);
            // A chunk names the size of the whole file, not its own: each of the 8 requests for
            // 7500 bytes says 7500.
            QCOMPARE(put.headers.value("TD-Total-Length"), QByteArray::number(fileSize));
            withChecksum += put.headers.contains("TD-Checksum") ? 1 : 0;
        }
        QCOMPARE(withChecksum, 1); // only the last chunk carries it
        // The last chunk completes the rotation and goes alone, after all others.
        QVERIFY(puts.last().path.endsWith(QStringLiteral("-%1").arg(expectedPuts - 1)) || expectedPuts == 1);
        const auto record = recordOf(harness, QStringLiteral("big.bin"));
        QCOMPARE(record._etag, serverIdentity(harness, QStringLiteral("big.bin")).first);
        QCOMPARE(harness.journal().getUploadInfo(QStringLiteral("big.bin"))._valid, false);
    }

    // An unparsable chunk size from the environment keeps the configured one.
    void unparsableChunkSizeFromTheEnvironment()
    {
        EnvironmentGuard env("TANDREL_CHUNK_SIZE", "abc");
        SyncRunHarness harness;
        QVERIFY(harness.start());
        disableChunkingNg(harness);
        SyncOptions options = harness.engine().syncOptions();
        // Set before the environment is read, because the point is whether "abc" overwrites it.
        // Reading the variable first would hide that.
        options._initialChunkSize = 4096;
        options.fillFromEnvironmentVariables();
        options.verifyChunkSizes();
        harness.engine().setSyncOptions(options);
        // 12305 bytes: three chunks of 4096 and a last one of 17, hence four requests. Any other
        // chunk size in use would very likely change the count.
        const QByteArray contents = randomBytes(3 * 4096 + 17);
        QVERIFY(harness.writeLocal(QStringLiteral("multi.bin"), contents));

        QVERIFY(harness.run().success);
        QCOMPARE(harness.serverTree().value(QStringLiteral("multi.bin")), contents);
        QCOMPARE(requestsOf(harness, "PUT", QStringLiteral("-chunking-")).size(), 4);
    }

    // A chunked upload cut off resumes from the journal's record with the same transfer.
    void interruptedChunkedUploadResumes()
    {
        // With chunks sent one after the other, those before the failing one are done and none
        // after it is on its way. With parallel chunks the number stored in the journal would
        // depend on timing.
        EnvironmentGuard env("TANDREL_PARALLEL_CHUNK", "0");
        SyncRunHarness harness;
        QVERIFY(harness.start());
        disableChunkingNg(harness);
        setChunkSize(harness, 1000);
        const QByteArray contents = randomBytes(4000);
        QVERIFY(harness.writeLocal(QStringLiteral("resume.bin"), contents));
        // The path ends in the number of chunks and the index of this one, counted from 0. "-4-2"
        // is therefore the third of four, and the star stands for the transfer id, which is not
        // known beforehand.
        auto cut = faultOn("PUT", QStringLiteral("*resume.bin-chunking-*-4-2"));
        cut.status = 500;
        cut.times = 1;
        harness.server().state().addFault(cut);

        QVERIFY(!harness.run().success);
        const auto info = harness.journal().getUploadInfo(QStringLiteral("resume.bin"));
        QVERIFY(info._valid);
        // Chunks 0 and 1 have arrived, so 2 is the next one to send.
        QCOMPARE(info._chunk, 2);
        // A partial transfer must not show up as a file.
        QVERIFY(!harness.serverTree().contains(QStringLiteral("resume.bin")));

        // As if the failed file's wait in the error blacklist had passed.
        harness.journal().wipeErrorBlacklistEntry(QStringLiteral("resume.bin"));
        harness.server().state().clearRequests();
        // The fault was good for one request, so the same chunk now gets through.
        QVERIFY(harness.run().success);
        QCOMPARE(harness.serverTree().value(QStringLiteral("resume.bin")), contents);
        const auto puts = requestsOf(harness, "PUT", QStringLiteral("resume.bin"));
        QCOMPARE(puts.size(), 2); // chunks 2 and 3 only
        QVERIFY(puts[0].path.endsWith(QStringLiteral("-4-2")));
        QCOMPARE(harness.journal().getUploadInfo(QStringLiteral("resume.bin"))._valid, false);
    }

    // Errors that may come from a broken chunked transfer are counted in its record;
    // after more than three the next run starts the transfer over.
    void repeatedPreconditionFailuresResetTheTransfer_data()
    {
        QTest::addColumn<int>("errorsBefore");
        QTest::addColumn<bool>("recordKept");
        // The 412 in this run raises the count from 2 to 3, which is not yet more than three, so
        // the record survives.
        QTest::newRow("third 412") << 2 << true;
        // Here the count would reach 4, and the record is dropped.
        QTest::newRow("fourth 412") << 3 << false;
    }

    void repeatedPreconditionFailuresResetTheTransfer()
    {
        QFETCH(int, errorsBefore);
        QFETCH(bool, recordKept);
        EnvironmentGuard env("TANDREL_PARALLEL_CHUNK", "0");
        SyncRunHarness harness;
        QVERIFY(harness.start());
        disableChunkingNg(harness);
        setChunkSize(harness, 1000);
        QVERIFY(harness.writeLocal(QStringLiteral("r.bin"), randomBytes(3000)));
        // Describes a transfer whose first chunk has arrived. Size and modification time are those
        // of the file just written: a record that describes another state of the file would be no
        // basis for resuming it.
        SyncJournalDb::UploadInfo info;
        info._valid = true;
        info._chunk = 1;
        info._transferId = 77;
        info._modtime = SyncRunHarness::seedTime().toSecsSinceEpoch();
        info._size = 3000;
        info._errorCount = errorsBefore;
        harness.journal().setUploadInfo(QStringLiteral("r.bin"), info);
        harness.journal().commit(QStringLiteral("upload info"));
        auto precondition = faultOn("PUT", QStringLiteral("*r.bin-chunking-*"));
        precondition.status = 412;
        precondition.times = 1;
        harness.server().state().addFault(precondition);

        // The result is not looked at, since the scripted 412 makes the upload fail in both rows.
        harness.run();
        const auto puts = requestsOf(harness, "PUT", QStringLiteral("r.bin"));
        QCOMPARE(puts.size(), 1);
        // The id in the path is the stored one combined with the chunk size by exclusive or: 77 ^
        // 1000 = 933, so the path ends in "-chunking-933-3-1". The final 1 shows that chunk 0 was
        // not sent again.
        QVERIFY(puts[0].path.endsWith(QStringLiteral("-chunking-%1-3-1").arg(77 ^ 1000))); // resumed
        const auto after = harness.journal().getUploadInfo(QStringLiteral("r.bin"));
        QCOMPARE(after._valid, recordKept);
        if (recordKept) {
            QCOMPARE(after._errorCount, errorsBefore + 1);
            QCOMPARE(after._transferId, 77u);
        }
    }

    // A server that assembles later answers 202; the polls end in a complete record.
    void asynchronousUploadIsPolled()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        // The 2 is the number of "started" answers before the job reports that it is finished,
        // which makes three polls in all.
        harness.server().state().setAsyncUploads(TestServer::AsyncUploads::Always, 2);
        QVERIFY(harness.writeLocal(QStringLiteral("later.txt"), "assembled later"));

        QVERIFY(harness.run().success);
        QCOMPARE(harness.serverTree().value(QStringLiteral("later.txt")), QByteArray("assembled later"));
        QCOMPARE(requestsOf(harness, "GET", QStringLiteral("job-status")).size(), 3); // started, started, finished
        const auto record = recordOf(harness, QStringLiteral("later.txt"));
        const auto identity = serverIdentity(harness, QStringLiteral("later.txt"));
        // The PUT was answered before the file was assembled, so the ETag and the file id have to
        // come from the last poll.
        QCOMPARE(record._etag, identity.first);
        QCOMPARE(record._fileId, identity.second);
        // A record left behind would be polled again by the next run.
        QVERIFY(harness.journal().getPollInfos().isEmpty());
    }

    // Poll answers: "init" and "started" wait, an error ends the item, a 503 or an
    // unreadable answer keeps the record for the next run.
    void pollOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("itemStatus");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("recordKept");
        QTest::addColumn<QByteArray>("madeMeanwhile"); // what another device puts at the name meanwhile
        // The scripted answer holds for one poll. The next one reaches the real job, which is
        // finished, so the item succeeds.
        QTest::newRow("init then finished") << 200 << QByteArray(R"({"status":"init"})") << int(SyncFileItem::Success)
                                            << QString() << false << QByteArray();
        // A new file's upload refused with 412: another device made the file meanwhile.
        QTest::newRow("error 412") << 200 << QByteArray(R"({"status":"error","errorCode":412,"errorMessage":"nope"})")
                                   << int(SyncFileItem::SoftError)
                                   << QStringLiteral("Not uploaded: another device created \"p.txt\" on the server "
                                                     "meanwhile; the next sync keeps both.")
                                   << false << QByteArray("theirs");
        // The same answer while the server holds this very upload: it is done.
        QTest::newRow("error 412, the file is this upload")
            << 200 << QByteArray(R"({"status":"error","errorCode":412,"errorMessage":"nope"})")
            << int(SyncFileItem::Success) << QString() << false << QByteArray();
        // Unlike 412, this code passes the server's own message on to the item.
        QTest::newRow("error 423") << 200 << QByteArray(R"({"status":"error","errorCode":423,"errorMessage":"nope"})")
                                   << int(SyncFileItem::FileLocked) << QStringLiteral("nope") << false << QByteArray();
        // The server is unavailable for the moment and the upload may well be done, so the record
        // stays and the outcome can be asked for later.
        QTest::newRow("503") << 503 << QByteArray() << int(SyncFileItem::FatalError) << QString() << true
                             << QByteArray();
        QTest::newRow("not JSON") << 200 << QByteArray("<html>busy</html>") << int(SyncFileItem::NormalError)
                                  << QStringLiteral("Invalid JSON reply from the poll URL") << true << QByteArray();
        // The job is unknown to the server, so asking again would be pointless and the record
        // goes.
        QTest::newRow("404") << 404 << QByteArray() << int(SyncFileItem::NormalError) << QString() << false
                             << QByteArray();
    }

    void pollOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, itemStatus);
        QFETCH(QString, error);
        QFETCH(bool, recordKept);
        QFETCH(QByteArray, madeMeanwhile);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        // With 0 the job is finished by the first poll that reaches it, so anything else an item
        // meets comes from the scripted answer.
        harness.server().state().setAsyncUploads(TestServer::AsyncUploads::Always, 0);
        auto answer = pollAnswer(status, body);
        if (!madeMeanwhile.isEmpty()) {
            const QString path = harness.serverRoot() + QStringLiteral("/p.txt");
            // Runs when the poll arrives, thus after the PUT, and overwrites the file directly in
            // the server's folder. Path and contents are captured by value because the hook is
            // called long after this block has ended.
            answer.hook = [path, madeMeanwhile](const TestServer::HttpRequest &) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly) && file.write(madeMeanwhile) == madeMeanwhile.size());
            };
        }
        harness.server().state().addFault(answer);
        QVERIFY(harness.writeLocal(QStringLiteral("p.txt"), "polled"));

        const auto outcome = harness.run();
        const auto item = outcome.completedItem(QStringLiteral("p.txt"));
        QVERIFY(item);
        if (itemStatus == SyncFileItem::FatalError) {
            QVERIFY(item->hasErrorStatus()); // a fatal status is softened while the run aborts
        } else {
            QCOMPARE(int(item->_status), itemStatus);
        }
        // Rows with an empty text leave the message unchecked, as it is not the subject there.
        if (!error.isEmpty()) {
            QCOMPARE(item->_errorString, error);
        }
        QCOMPARE(harness.journal().getPollInfos().size(), recordKept ? 1 : 0);
    }

    // A poll left by a killed run is finished before the next run's discovery; the
    // file is then in sync without another upload.
    void pollLeftByAKilledRunIsFinished()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        // The same contents on both sides but no record of them as synced: that is the state after
        // an upload whose result never reached the journal.
        QVERIFY(harness.writeBoth(QStringLiteral("done.txt"), "uploaded before the kill"));
        // Read before the job is made, because the job has to report the file's real ETag and id
        // for the record to match the server.
        const auto identity = serverIdentity(harness, QStringLiteral("done.txt"));
        // The ETag is given in quotes here and without them in the clean-up test below. The record
        // has to hold the bare value in both cases.
        const QString jobId = harness.server().state().addUploadJob(
            QStringLiteral("alice"),
            QJsonObject{{QStringLiteral("status"), QStringLiteral("finished")},
                        {QStringLiteral("fileId"), QString::fromUtf8(identity.second)},
                        {QStringLiteral("ETag"), QStringLiteral("\"%1\"").arg(QString::fromUtf8(identity.first))}});
        // Time and size are those of the file on disk, so that the record made from the finished
        // poll fits it and discovery finds nothing to do.
        addPollRecord(harness, QStringLiteral("done.txt"), QStringLiteral("/remote.php/dav/job-status/alice/") + jobId,
                      SyncRunHarness::seedTime().toSecsSinceEpoch(), QByteArray("uploaded before the kill").size());

        const auto outcome = harness.run();
        QVERIFY(outcome.success);
        QCOMPARE(outcome.finishedCount, 1);
        QVERIFY(harness.journal().getPollInfos().isEmpty());
        const auto record = recordOf(harness, QStringLiteral("done.txt"));
        QCOMPARE(record._etag, identity.first);
        QCOMPARE(record._fileId, identity.second);
        // This is the point of finishing the poll first: without its record the file would be new
        // on both sides.
        QVERIFY(requestsOf(harness, "PUT", QString()).isEmpty());
    }

    // The clean-up goes through every stored poll: a failed one is skipped (a 404 also
    // drops its record), the next one is still finished.
    void cleanupGoesThroughEveryPoll()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(QStringLiteral("b.txt"), "bee"));
        harness.server().state().setAsyncUploads(TestServer::AsyncUploads::Never, 0); // jobs finished at once
        const auto identity = serverIdentity(harness, QStringLiteral("b.txt"));
        const QString jobId = harness.server().state().addUploadJob(
            QStringLiteral("alice"),
            QJsonObject{{QStringLiteral("status"), QStringLiteral("finished")},
                        {QStringLiteral("fileId"), QString::fromUtf8(identity.second)},
                        {QStringLiteral("ETag"), QString::fromUtf8(identity.first)}});
        // The unknown job is stored first, so that a clean-up which stopped at a failure would
        // miss the good one. The explicit QString gives both pairs the same type even where
        // joining strings yields a builder object, which the list in the loop requires.
        for (const auto &[file, url] : {std::pair{QStringLiteral("a.txt"), QStringLiteral("job-status/alice/gone")},
                                        std::pair{QStringLiteral("b.txt"), QString(QStringLiteral("job-status/alice/") + jobId)}}) {
            // Also without a leading "/".
            addPollRecord(harness, file, QStringLiteral("remote.php/dav/") + url,
                          SyncRunHarness::seedTime().toSecsSinceEpoch(), 3);
        }
        LogCapture log;

        QVERIFY(harness.run().success);
        QVERIFY(harness.journal().getPollInfos().isEmpty());
        // The warning belongs to a.txt, whose job the server does not know.
        QVERIFY(log.hasWarning(QStringLiteral("There was an error with file")));
        QCOMPARE(recordOf(harness, QStringLiteral("b.txt"))._etag, identity.first);
        // One request for each record: the 404 is not retried.
        QCOMPARE(requestsOf(harness, "GET", QStringLiteral("job-status")).size(), 2);
    }

    // A poll that fails fatally (here: it times out) ends the clean-up, and the run
    // reports it without going on; the record stays.
    void fatalPollAbortsTheRun()
    {
        const auto previousTimeout = PollJob::requestTimeout;
        PollJob::requestTimeout = std::chrono::milliseconds(100);
        // Puts the static time-out back even when a failing check leaves the test early. The later
        // tests would otherwise poll with 100 ms.
        auto restore = qScopeGuard([&] { PollJob::requestTimeout = previousTimeout; });
        SyncRunHarness harness;
        QVERIFY(harness.start());
        auto slow = faultOn("GET", QStringLiteral("*/job-status/*"));
        // Six times the time-out, so the poll gives up well before the answer comes.
        slow.delayMs = 600;
        harness.server().state().addFault(slow);
        addPollRecord(harness, QStringLiteral("slow.txt"), QStringLiteral("/remote.php/dav/job-status/alice/slow"),
                      1700000000, 1);
        // An ordinary new file that a run which went on would upload. Its absence on the server at
        // the end shows that this one stopped.
        QVERIFY(harness.writeLocal(QStringLiteral("waiting.txt"), "not yet"));

        const auto outcome = harness.run();
        // Aborting still has to end the run properly: it reports that it is finished, without
        // success and with exactly one error.
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.success);
        QCOMPARE(outcome.errors.size(), 1);
        QCOMPARE(outcome.startedCount, 0);
        // Nothing is known about the outcome of the upload, so the record has to stay for a later
        // run.
        QCOMPARE(harness.journal().getPollInfos().size(), 1);
        QVERIFY(!harness.serverTree().contains(QStringLiteral("waiting.txt")));
        // The server answers the late request before it goes away with the harness.
        QTRY_VERIFY_WITH_TIMEOUT(requestsOf(harness, "GET", QStringLiteral("job-status")).value(0).status != 0
                                     || requestsOf(harness, "GET", QStringLiteral("job-status")).value(0).dropped,
                                 2000);
    }

    // Polls that cannot be finished now do not keep the run from going on: the
    // clean-up runs once, the run syncs, and the record waits for the next run.
    void unfinishablePollDoesNotBlockTheRun_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("dropConnection");
        QTest::newRow("503 every time") << 503 << false;
        QTest::newRow("not JSON every time") << 200 << false;
        QTest::newRow("connection dropped every time") << 0 << true;
    }

    void unfinishablePollDoesNotBlockTheRun()
    {
        QFETCH(int, status);
        QFETCH(bool, dropConnection);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        TestServer::FaultRule rule = pollAnswer(status, "not json");
        // Replaces the single use set by pollAnswer, so that retries meet the same fault again.
        rule.times = -1;
        if (dropConnection) {
            // Status 0 scripts no HTTP answer. With the limit of 0 response bytes, the connection
            // closes before anything is sent.
            rule.status = 0;
            rule.dropAfterResponseBytes = 0;
        }
        harness.server().state().addFault(rule);
        addPollRecord(harness, QStringLiteral("stuck.txt"), QStringLiteral("/remote.php/dav/job-status/alice/unknown"),
                      1700000000, 1);
        QVERIFY(harness.writeLocal(QStringLiteral("other.txt"), "synced anyway"));

        // The limit turns a clean-up that starts over again and again into a failure instead of a
        // test that hangs.
        const auto outcome = harness.run(std::chrono::seconds(30));
        QVERIFY(outcome.finished);
        // A run that restarted itself after the clean-up would report its end more than once.
        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(harness.serverTree().value(QStringLiteral("other.txt")), QByteArray("synced anyway"));
        // Each of these faults leaves the result of the upload open, so the record is kept.
        QCOMPARE(harness.journal().getPollInfos().size(), 1);
        // The upper bound is the first attempt plus the allowed retries, times two for the
        // resending described below.
        const int polls = requestsOf(harness, "GET", QStringLiteral("job-status")).size();
        // The request layer itself resends once after a closed connection.
        QVERIFY2(polls >= 1 && polls <= 2 * (1 + PollJob::maxNetworkErrorRetries), qPrintable(QString::number(polls)));
    }

    // The checks right before sending.
    void fileStillBeingWritten_data()
    {
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<qint64>("minimumAgeMs");
        QTest::addColumn<bool>("uploaded");
        // The minimum age is wide enough for a slow run to reach the check in time.
        QTest::newRow("modified 1 s ago") << qint64(1000) << qint64(60000) << false;
        QTest::newRow("modified 1 s ago, no minimum age") << qint64(1000) << qint64(0) << true;
        // The age is negative and so below the minimum, yet the file is sent: a time in the future
        // does not count as "just modified". Otherwise a file with a wrong clock time would wait
        // until that moment came.
        QTest::newRow("20 s in the future") << qint64(-20000) << qint64(2000) << true;
        QTest::newRow("an hour ago") << qint64(3600000) << qint64(2000) << true;
    }

    void fileStillBeingWritten()
    {
        QFETCH(qint64, ageMs);
        QFETCH(qint64, minimumAgeMs);
        QFETCH(bool, uploaded);
        // init() puts the usual value back before the next row.
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(minimumAgeMs);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        // The age is subtracted, so -20000 gives a time 20 seconds ahead.
        QVERIFY(harness.writeLocal(QStringLiteral("young.txt"), "young",
                                   QDateTime::currentDateTimeUtc().addMSecs(-ageMs)));
        const auto outcome = harness.run();
        const auto item = outcome.completedItem(QStringLiteral("young.txt"));
        QVERIFY(item);
        QCOMPARE(harness.serverTree().contains(QStringLiteral("young.txt")), uploaded);
        if (!uploaded) {
            QCOMPARE(item->_status, SyncFileItem::SoftError);
            QCOMPARE(item->_errorString, QStringLiteral("Local file changed during sync."));
            // The file was left out just because it is too young, so the engine has to ask for
            // another run to pick it up.
            QVERIFY(harness.engine().isAnotherSyncNeeded() != NoRerun);
        }
    }

    // A file without a valid modification time gets the current time before it is sent.
    void invalidModificationTimeIsRepaired()
    {
        // The repair gives the file the current time, which would make it too young for the usual
        // minimum of two seconds.
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
        SyncRunHarness harness;
        QVERIFY(harness.start());
        // A modification time of 0 seconds since the epoch is what the engine treats as invalid.
        QVERIFY(harness.writeLocal(QStringLiteral("epoch.txt"), "old", QDateTime::fromSecsSinceEpoch(0, Qt::UTC)));
        // Taken in whole seconds, like the item's time, so that a repair within the same second
        // still passes the comparison below.
        const qint64 before = QDateTime::currentSecsSinceEpoch();

        const auto outcome = harness.run();
        const auto item = outcome.completedItem(QStringLiteral("epoch.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QVERIFY(item->_modtime >= before);
        // The file on disk, the item and the header sent to the server must all have the same
        // time. A difference would look like a change in the next run.
        QCOMPARE(QFileInfo(harness.localRoot() + QStringLiteral("epoch.txt")).lastModified().toSecsSinceEpoch(),
                 item->_modtime);
        const auto puts = requestsOf(harness, "PUT", QStringLiteral("epoch.txt"));
        QCOMPARE(puts.size(), 1);
        QCOMPARE(puts[0].headers.value("X-TD-Mtime"), QByteArray::number(item->_modtime));
    }

    void fileRemovedBeforeTheUpload()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeLocal(QStringLiteral("gone.txt"), "gone"));
        // The signal falls between discovery and the transfers: the item for the file already
        // exists, but the file is gone when its upload starts. Removing it any earlier would leave
        // nothing to upload. The engine as context object ends the connection along with it.
        QObject::connect(&harness.engine(), &SyncEngine::aboutToPropagate, &harness.engine(),
                         [&] { QFile::remove(harness.localRoot() + QStringLiteral("gone.txt")); });

        const auto outcome = harness.run();
        const auto item = outcome.completedItem(QStringLiteral("gone.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->_errorString,
                 QStringLiteral("File Removed (start upload) %1").arg(harness.localRoot() + QStringLiteral("gone.txt")));
        // The missing file is noticed locally, before a request is made.
        QVERIFY(requestsOf(harness, "PUT", QString()).isEmpty());
    }

    // A file another program holds locked is not read; the run says which file it was.
    void lockedFileIsNotUploaded()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeLocal(QStringLiteral("busy.txt"), "in use"));
        QFile holder(harness.localRoot() + QStringLiteral("busy.txt"));
        QVERIFY(holder.open(QIODevice::ReadOnly));
        // flock ties the lock to this open file, not to the process, so the engine's own attempt
        // is refused although it runs in the same program. LOCK_NB makes the call fail instead of
        // wait if the lock cannot be had. The holder stays open until the test ends, which keeps
        // the lock through the run.
        QCOMPARE(::flock(holder.handle(), LOCK_EX | LOCK_NB), 0);
        QSignalSpy lockedFiles(&harness.engine(), &SyncEngine::seenLockedFile);

        const auto outcome = harness.run();
        const auto item = outcome.completedItem(QStringLiteral("busy.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(lockedFiles.count(), 1);
        // The signal carries the full local path, not the one relative to the synced folder.
        QCOMPARE(lockedFiles[0][0].toString(), harness.localRoot() + QStringLiteral("busy.txt"));
        QVERIFY(requestsOf(harness, "PUT", QString()).isEmpty());
    }

    // A folder on the server that is a file here is deleted before the upload, which
    // then expects nothing there: "If-None-Match: *", no If-Match.
    void fileReplacesAServerFolder()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(QStringLiteral("thing/inner.txt"), "inner"));
        // The journal has to know the folder as synced. Without that, its absence here would look
        // like a new folder on the server that needs downloading, not like a deletion.
        QVERIFY(harness.recordSynced());
        // The folder has to go first, since a file cannot be created under a name that a folder
        // still holds.
        QVERIFY(QDir(harness.localRoot() + QStringLiteral("thing")).removeRecursively());
        // Dated a minute back, beyond the minimum age of two seconds, so the upload is not put
        // off.
        QVERIFY(harness.writeLocal(QStringLiteral("thing"), "now a file", QDateTime::currentDateTimeUtc().addSecs(-60)));

        const auto outcome = harness.run();
        QVERIFY(outcome.success);
        QCOMPARE(harness.serverTree().value(QStringLiteral("thing")), QByteArray("now a file"));
        QVERIFY(!harness.serverTree().contains(QStringLiteral("thing/inner.txt")));
        const auto puts = requestsOf(harness, "PUT", QStringLiteral("thing"));
        QCOMPARE(puts.size(), 1);
        QVERIFY(!puts[0].headers.contains("If-Match"));
        QCOMPARE(puts[0].headers.value("If-None-Match"), QByteArray("*"));
        // The path is matched as a substring, so a separate DELETE for thing/inner.txt would be
        // counted too. One request removes the folder with its contents.
        QCOMPARE(requestsOf(harness, "DELETE", QStringLiteral("thing")).size(), 1);
    }

    // Refused uploads: the status and text the item ends with.
    void refusedUpload_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("itemStatus");
        QTest::addColumn<QString>("error");
        const QByteArray invalidPath = R"(<?xml version="1.0"?><d:error xmlns:d="DAV:" xmlns:s="http://sabredav.org/ns">)"
                                       R"(<s:exception>Sabre\DAV\Exception\InvalidPath</s:exception>)"
                                       R"(<s:message>Bad name</s:message></d:error>)";
        // Differs from the other body in the case of the exception's name alone. It ends as a
        // normal error, so the name is compared with regard to case.
        QByteArray lowerCase = invalidPath;
        lowerCase.replace("InvalidPath", "invalidpath");
        // The 5 B in the text is the size of the contents written below, "12345".
        QTest::newRow("507 quota") << 507 << QByteArray() << int(SyncFileItem::DetailError)
                                   << QStringLiteral("Upload of 5 B exceeds the quota for the folder");
        QTest::newRow("400 invalid path") << 400 << invalidPath << int(SyncFileItem::FileNameInvalidOnServer)
                                          << QStringLiteral("Unable to upload an item with invalid characters");
        QTest::newRow("400 other exception") << 400 << lowerCase << int(SyncFileItem::NormalError) << QString();
    }

    void refusedUpload()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(int, itemStatus);
        QFETCH(QString, error);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        // No number of uses is set here, so the refusal does not depend on which attempt the
        // engine is making.
        auto refusal = faultOn("PUT", QStringLiteral("*/refused.txt"));
        refusal.status = httpStatus;
        refusal.body = body;
        harness.server().state().addFault(refusal);
        QVERIFY(harness.writeLocal(QStringLiteral("refused.txt"), "12345"));

        const auto outcome = harness.run();
        const auto item = outcome.completedItem(QStringLiteral("refused.txt"));
        QVERIFY(item);
        QCOMPARE(int(item->_status), itemStatus);
        if (!error.isEmpty()) {
            QCOMPARE(item->_errorString, error);
        }
        QCOMPARE(int(item->_httpErrorCode), httpStatus);
    }

    // A 507 remembers a quota guess: a file as large is refused in the same run without
    // a request, a smaller one is still tried.
    void quotaGuessSparesRequests()
    {
        // With one transfer at a time, the answer for a-first.txt is known before b-same.txt has
        // its turn. In parallel, both requests could be on their way before the 507 arrived.
        EnvironmentGuard env("TANDREL_MAX_PARALLEL", "1");
        SyncRunHarness harness;
        QVERIFY(harness.start());
        SyncOptions options = harness.engine().syncOptions();
        options._parallelNetworkJobs = 1;
        harness.engine().setSyncOptions(options);
        auto refusal = faultOn("PUT", QStringLiteral("*/a-first.txt"));
        refusal.status = 507;
        harness.server().state().addFault(refusal);
        QVERIFY(harness.writeLocal(QStringLiteral("a-first.txt"), QByteArray(1000, 'a')));
        QVERIFY(harness.writeLocal(QStringLiteral("b-same.txt"), QByteArray(1000, 'b')));
        // 500 bytes are below the 1000 that were refused, so this size may still fit and is sent.
        QVERIFY(harness.writeLocal(QStringLiteral("c-small.txt"), QByteArray(500, 'c')));

        const auto outcome = harness.run();
        // The same status as a real 507 gives, though no request was made for this file.
        QCOMPARE(outcome.completedItem(QStringLiteral("b-same.txt"))->_status, SyncFileItem::DetailError);
        QVERIFY(requestsOf(harness, "PUT", QStringLiteral("b-same.txt")).isEmpty());
        QCOMPARE(harness.serverTree().value(QStringLiteral("c-small.txt")), QByteArray(500, 'c'));
    }

    // A file the server holds under a token lock: the "If" tag names the file's own
    // URL, also when the folder syncs a server subfolder (the server checks the tag);
    // a 412 or 423 drops the stale token.
    void lockToken_data()
    {
        QTest::addColumn<QString>("remoteFolder");
        QTest::addColumn<int>("fault");
        QTest::newRow("token accepted") << QStringLiteral("/") << 0;
        QTest::newRow("token accepted in a synced subfolder") << QStringLiteral("/Docs/") << 0;
        QTest::newRow("412 drops the token") << QStringLiteral("/") << 412;
        QTest::newRow("423 drops the token") << QStringLiteral("/Docs/") << 423;
    }

    void lockToken()
    {
        QFETCH(QString, remoteFolder);
        QFETCH(int, fault);
        SyncRunHarness harness;
        QVERIFY(harness.start(remoteFolder));
        // Drops the leading slash: "/Docs/" gives "Docs/sub/locked.txt" and "/" gives
        // "sub/locked.txt". The server's tree is addressed by this path, the local side and the
        // journal by "sub/locked.txt".
        const QString serverPath = remoteFolder.mid(1) + QStringLiteral("sub/locked.txt");
        QVERIFY(harness.writeServer(serverPath, "old"));
        // The lock is set on the server before the first run, so that the client learns of the
        // token by downloading the file. It starts now and lasts 3600 seconds, long enough to be
        // valid for the whole test.
        harness.server().state().files(QStringLiteral("alice"))->updateMetadata(
            serverPath.split(QLatin1Char('/')), [](TestServer::EntryMetadata &meta) {
                meta.lock.locked = true;
                meta.lock.ownerType = 2;
                meta.lock.owner = QStringLiteral("alice");
                meta.lock.time = QDateTime::currentSecsSinceEpoch();
                meta.lock.timeout = 3600;
                meta.lock.token = QStringLiteral("tok-1");
            });
        QVERIFY(harness.run().success); // the download records the lock
        QCOMPARE(recordOf(harness, QStringLiteral("sub/locked.txt"))._lockstate._lockToken, QStringLiteral("tok-1"));
        // Added after the first run, and for PUT only, so that it meets the upload of the changed
        // file.
        if (fault) {
            auto rule = faultOn("PUT", QStringLiteral("*/locked.txt"));
            rule.status = fault;
            harness.server().state().addFault(rule);
        }
        // An hour old, so the minimum age does not hold the upload back.
        QVERIFY(harness.writeLocal(QStringLiteral("sub/locked.txt"), "new contents",
                                   QDateTime::currentDateTimeUtc().addSecs(-3600)));
        harness.server().state().clearRequests();

        const auto outcome = harness.run();
        const auto puts = requestsOf(harness, "PUT", QStringLiteral("locked.txt"));
        QCOMPARE(puts.size(), 1);
        // Built from the server path, so it contains "Docs" when a subfolder is synced. A tag made
        // from the local path "sub/locked.txt" would name another resource, and the token would
        // not apply to the file being written.
        const QUrl fileUrl = Utility::concatUrlPath(harness.account()->davUrl(), QLatin1Char('/') + serverPath);
        QCOMPARE(puts[0].headers.value("If"), "<" + fileUrl.toEncoded() + "> (<opaquelocktoken:tok-1>)");
        if (!fault) {
            QVERIFY(outcome.success);
            QCOMPARE(harness.serverTree().value(serverPath), QByteArray("new contents"));
            // The rest concerns the refused uploads.
            return;
        }
        const auto item = outcome.completedItem(QStringLiteral("sub/locked.txt"));
        QVERIFY(item);
        // The token has to disappear from the item and from the journal. If it stayed in the
        // journal, the next run would send the refused token again.
        QVERIFY(item->_lockToken.isEmpty());
        QCOMPARE(item->_locked, SyncFileItemEnums::LockStatus::UnlockedItem);
        QVERIFY(recordOf(harness, QStringLiteral("sub/locked.txt"))._lockstate._lockToken.isEmpty());
        // The refused PUT has not touched the server's file.
        QCOMPARE(harness.serverTree().value(serverPath), QByteArray("old"));
    }
};

QTEST_GUILESS_MAIN(TestUploads)
#include "tst_uploads.moc"
