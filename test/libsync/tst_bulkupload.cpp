// Bulk uploads against the test server: batching, the multipart request, the
// per-file answers, and what failures do to the rest of the queue.
#include "account.h"
#include "bulkpropagatorjob.h"
#include "filesystem.h"
#include "journalfixture.h"
#include "propagateupload.h"
#include "putmultifilejob.h"
#include "serverfixture.h"
#include "tandrelpropagator.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "testvfs.h"
#include "utility.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace TDC;
using namespace TDC::TestServer;

// Lets the rule be stored in a QVariant, which the data columns of replyMembers_data() need. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(TDC::TestServer::BulkReplyRule)

namespace TDC {
// Hands the propagator a queue of delayed uploads, as discovery would.
struct TandrelPropagatorTestAccess
{
    // runThroughRoot() calls this after start() to fill the queue that the delayed phase works
    // through.
    static void pushDelayedUploadTask(TandrelPropagator &propagator, const SyncFileItemPtr &item)
    {
        propagator.pushDelayedUploadTask(item);
    }
};
} // namespace TDC

namespace {

// A fixed time in the past, so that files pass the check for recent changes. It has no fraction of
// a second, hence the file on disk and _modtime agree, and partHeaders() finds the same number in
// the request.
const QDateTime oldEnough = QDateTime::fromSecsSinceEpoch(1700000000);

// What one itemCompleted signal said. The fixture keeps a list of these for each file, so that a
// second completion of the same file is noticed.
struct Completion
{
    SyncFileItem::Status status;
    ErrorCategory category;
    QString error;
};

// A propagator for the test server's user with a local folder and a journal.
class Fixture
{
public:
    Fixture()
        : journal(journals.openJournal())
        , vfs(new Test::TestVfs)
    {
    }

    // Has to be called once before any of the run methods, because the propagator does not exist
    // until then. Returns false when the server does not start. The capabilities and the version
    // are taken from the server, so that both sides agree on what is supported.
    bool start(qint64 maxChunkSize = 1000)
    {
        if (!server.start()) {
            return false;
        }
        account = Test::accountOnTestServer(server.server());
        account->setCapabilities(server.state().capabilities().toVariantMap());
        account->setServerVersion(server.state().version());
        propagator = std::make_unique<TandrelPropagator>(account, local.path(), QStringLiteral("/"), journal.get(),
                                                         bulkBlackList);
        SyncOptions options;
        // The options are set before any job is made, since the batches depend on _maxChunkSize.
        options._vfs = vfs;
        options._maxChunkSize = maxChunkSize;
        propagator->setSyncOptions(options);
        QObject::connect(propagator.get(), &TandrelPropagator::itemCompleted, propagator.get(),
                         [this](const SyncFileItemPtr &item, ErrorCategory category) {
                             // The context object of the connection is the propagator itself, so
                             // the connection ends with it.
                             completions[item->_file].append({item->_status, category, item->_errorString});
                         });
        return true;
    }

    // A new local file queued for upload.
    SyncFileItemPtr file(const QString &name, const QByteArray &content)
    {
        // A null pointer tells the caller that the file could not be written.
        if (!Test::writeFile(local.path(), name, content, oldEnough)) {
            return {};
        }
        auto item = SyncFileItemPtr::create();
        item->_file = name;
        item->_originalFile = name;
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Up;
        item->_type = VorelEnums::ItemTypeFile;
        // Must match the time on disk. The job compares the two before sending and gives up on a
        // file that seems to have changed.
        item->_modtime = oldEnough.toSecsSinceEpoch();
        item->_size = content.size();
        return item;
    }

    // Makes one file for each size, named by its position and filled with its own letter. For
    // example {600, 10} gives f0.bin with 600 times 'a' and f1.bin with 10 times 'b', so mixed-up
    // contents would be found.
    std::deque<SyncFileItemPtr> files(const QList<qint64> &sizes)
    {
        std::deque<SyncFileItemPtr> queue;
        for (int i = 0; i < sizes.size(); ++i) {
            queue.push_back(file(QStringLiteral("f%1.bin").arg(i), QByteArray(sizes[i], char('a' + i))));
        }
        return queue;
    }

    // Runs a bulk job on the queue by itself; the status it finished with (NoStatus
    // when nothing failed).
    Optional<SyncFileItem::Status> runDirectly(const std::deque<SyncFileItemPtr> &queue)
    {
        auto *job = new BulkPropagatorJob(propagator.get(), queue);
        QSignalSpy finished(job, &PropagatorJob::finished);
        // One call is enough: the job goes on to its later batches by itself and emits finished at
        // the end.
        job->scheduleSelfOrChild();
        if (!finished.wait(10000)) {
            // The empty Optional is not equal to any status, so a timeout fails the comparison in
            // the calling test.
            return {};
        }
        return finished.value(0).value(0).value<SyncFileItem::Status>();
    }

    // Runs the queue through the delayed phase of a run; the run's status.
    Optional<SyncFileItem::Status> runThroughRoot(const std::deque<SyncFileItemPtr> &queue)
    {
        QSignalSpy finished(propagator.get(), &TandrelPropagator::finished);
        // Started with an empty list of items, so that the delayed uploads are the sole work. They
        // are added right after this call, before the event loop runs again.
        propagator->start({});
        for (const auto &item : queue) {
            TandrelPropagatorTestAccess::pushDelayedUploadTask(*propagator, item);
        }
        if (!finished.wait(10000)) {
            return {};
        }
        return finished.value(0).value(0).value<SyncFileItem::Status>();
    }

    // The "X-File-Path" values of every bulk request, one sorted list per request.
    QList<QStringList> bulkRequests() const
    {
        QList<QStringList> result;
        for (const auto &request : server.state().requests()) {
            if (request.path != QLatin1String("/remote.php/dav/bulk")) {
                continue;
            }
            QStringList paths;
            // The lines of the request end in CR and LF. Splitting at the LF leaves a CR at the
            // end of the value, which trimmed() removes; 13 is the length of "X-File-Path: " with
            // its blank. File contents are searched as well, so test files must not contain such a
            // line.
            for (const QByteArray &line : request.body.split('\n')) {
                if (line.startsWith("X-File-Path: ")) {
                    paths.append(QString::fromUtf8(line.mid(13).trimmed()));
                }
            }
            paths.sort(); // in the order their checksums were ready
            result.append(paths);
        }
        return result;
    }

    QByteArray serverFile(const QString &name) const { return Test::readFile(server.files(), name); }

    // A file that the journal does not know gives a record for which isValid() is false. Tests use
    // that to show that a failed upload left no record.
    SyncJournalFileRecord record(const QString &name)
    {
        SyncJournalFileRecord record;
        journal->getFileRecord(name, &record);
        return record;
    }

    // Mutable so that the const methods can ask the server for its state and its files.
    mutable ServerFixture server;
    Test::JournalFixture journals;
    std::unique_ptr<SyncJournalDb> journal;
    Test::TemporaryTree local;
    QSharedPointer<Test::TestVfs> vfs;
    AccountPtr account;
    QSet<QString> bulkBlackList;
    // Declared after the journal and the blacklist it was given, so it is destroyed before them.
    // Empty until start() has succeeded.
    std::unique_ptr<TandrelPropagator> propagator;
    QHash<QString, QList<Completion>> completions;
};

// A fault rule for the first bulk request only.
FaultRule firstBulkRequest()
{
    FaultRule rule;
    rule.method = "POST";
    rule.pathGlob = QStringLiteral("/remote.php/dav/bulk");
    // The rule is used up after one request, so the batches that follow get the normal answer of
    // the server.
    rule.times = 1;
    return rule;
}

// Every item completed exactly once, with status; successes with category 0, failures with 1.
void verifyCompletedOnce(const Fixture &fixture, const QStringList &files, SyncFileItem::Status status)
{
    for (const QString &file : files) {
        const auto completions = fixture.completions.value(file);
        // A failed check returns from this helper and not from the test that called it. The test
        // is still marked as failed, but its remaining lines run.
        QVERIFY2(completions.size() == 1, qPrintable(file + QStringLiteral(": %1 completions").arg(completions.size())));
        QCOMPARE(completions.first().status, status);
        QCOMPARE(completions.first().category,
                 status == SyncFileItem::Success ? ErrorCategory::NoError : ErrorCategory::GenericError);
    }
}

} // namespace

class TestBulkUpload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Test::isolateUserFolders(); }

    void batchesAreBoundedByTheMaximumChunkSize_data()
    {
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<QList<int>>("batches");
        // A batch takes files until their sum is greater than the maximum of 1000, and the file
        // that passes it still belongs to the batch. Here 600 is below, 1200 is above, so two
        // files go together and the third goes alone.
        QTest::newRow("600 600 600") << QList<qint64>{600, 600, 600} << QList<int>{2, 1};
        // The sum is exactly 1000 after two files, which does not close the batch. The file of one
        // byte makes it 1001 and closes it, and the last file gets its own request.
        QTest::newRow("reaching the maximum goes on") << QList<qint64>{500, 500, 1, 400} << QList<int>{3, 1};
        // The first file passes the maximum by itself. The two small ones reach only 20 and are
        // sent when the queue is empty.
        QTest::newRow("one big file alone") << QList<qint64>{1500, 10, 10} << QList<int>{1, 2};
        QTest::newRow("empty file") << QList<qint64>{0, 10} << QList<int>{2};
    }

    // Through the root job's delayed phase: the files arrive, each is completed once,
    // its journal record carries the server's ETag and file id, its resume record is gone.
    void batchesAreBoundedByTheMaximumChunkSize()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(QList<int>, batches);
        Fixture fixture;
        QVERIFY(fixture.start(1000));
        const auto queue = fixture.files(sizes);

        // Through the root job the run ends with Success. The same work in runDirectly() ends with
        // NoStatus, so the two helpers need different expected values.
        QCOMPARE(fixture.runThroughRoot(queue), Optional<SyncFileItem::Status>(SyncFileItem::Success));

        QList<int> sent;
        for (const auto &paths : fixture.bulkRequests()) {
            sent.append(paths.size());
        }
        QCOMPARE(sent, batches);
        QStringList names;
        for (const auto &item : queue) {
            names.append(item->_file);
            QCOMPARE(fixture.serverFile(item->_file), Test::readFile(fixture.local.path(), item->_file));
            const auto record = fixture.record(item->_file);
            QVERIFY(record.isValid());
            QVERIFY(!record._etag.isEmpty());
            // The server sends ETags in quotes, but journal and item hold them without. Later
            // comparisons and the If-Match header rely on this form.
            QVERIFY(!record._etag.contains('"'));
            QVERIFY(!record._fileId.isEmpty());
            QCOMPARE(record._etag, item->_etag);
            QVERIFY(!fixture.journal->getUploadInfo(item->_file)._valid);
        }
        verifyCompletedOnce(fixture, names, SyncFileItem::Success);
        QVERIFY(!fixture.propagator->_anotherSyncNeeded);
    }

    // A scheduling pass while a request is out starts the next batch; the files still on
    // their way are not sent with it a second time.
    void overlappingBatchesSendEachFileOnce()
    {
        Fixture fixture;
        QVERIFY(fixture.start(1000));
        FaultRule late = firstBulkRequest();
        // Keeps the first request open long enough for the second scheduling call to happen while
        // it is still out.
        late.delayMs = 300;
        fixture.server.state().addFault(late);
        auto *job = new BulkPropagatorJob(fixture.propagator.get(), fixture.files({600, 600, 600, 600}));
        QSignalSpy finished(job, &PropagatorJob::finished);

        job->scheduleSelfOrChild();
        // The request is created after the checksums are ready, so the test waits for the request
        // job to appear. Scheduling again before that would not test the overlap.
        QTRY_VERIFY(job->findChild<PutMultiFileJob *>());
        // Takes f2.bin and f3.bin. If files on their way were not left out, f0.bin and f1.bin
        // would be sent again and be completed twice.
        job->scheduleSelfOrChild();
        QVERIFY(finished.wait(10000));

        auto requests = fixture.bulkRequests();
        std::sort(requests.begin(), requests.end()); // recorded in the order the answers went out
        const QList<QStringList> expected{{QStringLiteral("/f0.bin"), QStringLiteral("/f1.bin")},
                                          {QStringLiteral("/f2.bin"), QStringLiteral("/f3.bin")}};
        QCOMPARE(requests, expected);
        verifyCompletedOnce(fixture, {QStringLiteral("f0.bin"), QStringLiteral("f1.bin"), QStringLiteral("f2.bin"),
                                      QStringLiteral("f3.bin")},
                            SyncFileItem::Success);
    }

    // The sums are 64-bit: a size beyond 4 GiB (here as discovery reported it) closes
    // the batch instead of wrapping around.
    void sizesBeyondThirtyTwoBitsCloseTheBatch()
    {
        Fixture fixture;
        QVERIFY(fixture.start(1000));
        auto queue = fixture.files({100, 600, 600});
        // Only the size in the item is changed; the file on disk keeps its 100 bytes. Cut to 32
        // bits the size would be 100 again, the sums would run 100, 700, 1300, and all three files
        // would go in one request. With 64 bits the first file closes its batch alone, which gives
        // two.
        queue.front()->_size = (qint64(1) << 32) + 100;

        QCOMPARE(fixture.runDirectly(queue), Optional<SyncFileItem::Status>(SyncFileItem::NoStatus));
        QCOMPARE(fixture.bulkRequests().size(), 2);
        QCOMPARE(fixture.bulkRequests().first(), QStringList{QStringLiteral("/f0.bin")});
    }

    void timeoutGrowsWithTheBatch_data()
    {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("timeout");
        // The rows fit a rate of three minutes for 10^9 bytes. A batch of 1000 bytes would need
        // far less than a millisecond, so the current timeout of 300000 ms stays.
        QTest::newRow("small batch keeps the current") << 300000LL << 1000LL << 300000LL;
        QTest::newRow("2 GB") << 300000LL << 2000000000LL << 360000LL;
        // 5 times 180000 ms is 900000 ms. Cut to 32 bits, the size would be about 705 million
        // bytes, the time about 127000 ms, and the result would be 300000.
        QTest::newRow("beyond 32 bits") << 300000LL << 5000000000LL << 900000LL;
        // The rate alone would give 3600000 ms, twice the upper limit.
        QTest::newRow("capped at 30 minutes") << 300000LL << 20000000000LL << 1800000LL;
        // The limit of 1800000 ms applies to the computed time and does not shorten a timeout that
        // is already longer.
        QTest::newRow("never below the current") << 2000000LL << 20000000000LL << 2000000LL;
    }

    void timeoutGrowsWithTheBatch()
    {
        QFETCH(qint64, current);
        QFETCH(qint64, bytes);
        QFETCH(qint64, timeout);
        QCOMPARE(BulkPropagatorJob::batchTimeout(current, bytes), timeout);
    }

    void replyMembers_data()
    {
        QTest::addColumn<BulkReplyRule>("rule");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("hasFileId");

        // One rule object serves all rows. Each row stores a copy of its state at that moment, so
        // a change made for one row has to be undone before the next where it should not apply.
        BulkReplyRule rule;
        rule.pathGlob = QStringLiteral("/b.txt");
        for (const char *key : {"TD-ETag", "ETag", "etag"}) {
            rule.etagKey = QString::fromLatin1(key);
            QTest::addRow("ETag under %s", key) << rule << int(SyncFileItem::Success) << QString() << true;
        }
        rule.etagKey.clear();
        rule.dropKeys = QStringList{QStringLiteral("fileid")};
        // The upload counts as successful although the item gets no file id: the id is read from
        // "fileid" alone.
        QTest::newRow("TD-FileID without fileid") << rule << int(SyncFileItem::Success) << QString() << false;
        // Without the "error" member the answer does not say that the file arrived, so the file is
        // treated as failed, with an empty message.
        rule.dropKeys = QStringList{QStringLiteral("error")};
        QTest::newRow("no error key") << rule << int(SyncFileItem::NormalError) << QString() << false;
        rule.dropKeys.clear();
        rule.action = BulkReplyRule::Fail;
        rule.message = QStringLiteral("Disk on fire");
        QTest::newRow("error") << rule << int(SyncFileItem::NormalError) << QStringLiteral("Disk on fire") << false;
    }

    // One file's member decides its outcome alone; the other file of the batch succeeds.
    void replyMembers()
    {
        QFETCH(BulkReplyRule, rule);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(bool, hasFileId);
        Fixture fixture;
        QVERIFY(fixture.start());
        fixture.server.state().addBulkReplyRule(rule);
        // Both files are far below the default maximum of 1000 bytes, so they share one request.
        // The rule matches b.txt only, which makes a.txt the control.
        const auto a = fixture.file(QStringLiteral("a.txt"), "first");
        const auto b = fixture.file(QStringLiteral("b.txt"), "second");

        // The job reports NoStatus when nothing failed, while the item itself has Success.
        const auto expected = status == SyncFileItem::Success ? SyncFileItem::NoStatus : SyncFileItem::NormalError;
        QCOMPARE(fixture.runDirectly({a, b}), Optional<SyncFileItem::Status>(expected));
        QCOMPARE(fixture.bulkRequests().size(), 1);
        verifyCompletedOnce(fixture, {QStringLiteral("a.txt")}, SyncFileItem::Success);
        verifyCompletedOnce(fixture, {QStringLiteral("b.txt")}, SyncFileItem::Status(status));
        // A failed file is put on the blacklist for bulk uploads, and another sync is asked for so
        // that it gets a further try.
        QCOMPARE(fixture.propagator->isInBulkUploadBlackList(QStringLiteral("b.txt")), status != SyncFileItem::Success);
        QCOMPARE(fixture.propagator->_anotherSyncNeeded, status != SyncFileItem::Success);

        if (status == SyncFileItem::Success) {
            const auto record = fixture.record(QStringLiteral("b.txt"));
            QVERIFY(record.isValid());
            QVERIFY(!b->_etag.isEmpty());
            QCOMPARE(record._etag, b->_etag);
            QVERIFY(!b->_etag.contains('"'));
            QCOMPARE(!b->_fileId.isEmpty(), hasFileId);
            return;
        }
        // The item gets this code from the answer for its own part. The request as a whole was
        // answered, since a.txt succeeded with it.
        QCOMPARE(b->_httpErrorCode, quint16(412));
        QCOMPARE(b->_errorString, error);
        QVERIFY(!fixture.record(QStringLiteral("b.txt")).isValid());
        // The resume record stays, counting the failure.
        QCOMPARE(fixture.journal->getUploadInfo(QStringLiteral("b.txt"))._errorCount, 1);
    }

    // A file the answer does not mention goes out again with the next batch; when no
    // batch follows, the job ends without completing it.
    void unansweredFilesAreSentAgain()
    {
        Fixture fixture;
        QVERIFY(fixture.start(1000));
        BulkReplyRule omit;
        omit.pathGlob = QStringLiteral("/f1.bin");
        omit.action = BulkReplyRule::Omit;
        // The server leaves f1.bin out of one answer and reports it normally the second time.
        omit.times = 1;
        fixture.server.state().addBulkReplyRule(omit);
        const auto queue = fixture.files({600, 600, 600});

        QCOMPARE(fixture.runDirectly(queue), Optional<SyncFileItem::Status>(SyncFileItem::NoStatus));
        // f1.bin stays in the queue and leads the second batch. With f2.bin the sum is 1200, so
        // the batch closes there and no third request is needed.
        const QList<QStringList> expected{{QStringLiteral("/f0.bin"), QStringLiteral("/f1.bin")},
                                          {QStringLiteral("/f1.bin"), QStringLiteral("/f2.bin")}};
        QCOMPARE(fixture.bulkRequests(), expected);
        verifyCompletedOnce(fixture, {QStringLiteral("f0.bin"), QStringLiteral("f1.bin"), QStringLiteral("f2.bin")},
                            SyncFileItem::Success);

        // Now the file left out is the last one, alone in the second batch. Nothing is left to
        // send it with, so there are two requests and no completion for it.
        Fixture last;
        QVERIFY(last.start(1000));
        omit.pathGlob = QStringLiteral("/f2.bin");
        last.server.state().addBulkReplyRule(omit);
        QCOMPARE(last.runDirectly(last.files({600, 600, 600})), Optional<SyncFileItem::Status>(SyncFileItem::NoStatus));
        QCOMPARE(last.bulkRequests().size(), 2);
        QVERIFY(!last.completions.contains(QStringLiteral("f2.bin")));
        // The resume record is kept, because the upload was neither confirmed nor given up.
        QVERIFY(last.journal->getUploadInfo(QStringLiteral("f2.bin"))._valid);
    }

    // After the first failure the batch size becomes half the queue; at the next batch
    // end with the size already at half the queue, the job stops.
    void failuresHalveTheBatchThenStop()
    {
        Fixture fixture;
        // With a maximum of 5 each file of 10 bytes passes it at once, so the first batch holds a
        // single file.
        QVERIFY(fixture.start(5));
        BulkReplyRule fail;
        fail.action = BulkReplyRule::Fail;
        fixture.server.state().addBulkReplyRule(fail);
        const auto queue = fixture.files({10, 10, 10, 10, 10, 10});

        QCOMPARE(fixture.runThroughRoot(queue), Optional<SyncFileItem::Status>(SyncFileItem::NormalError));
        // The two requests carried f0.bin and f1.bin. The other four files are not completed in
        // this run, neither as failed nor as done, which the number of completions below confirms.
        QCOMPARE(fixture.bulkRequests().size(), 2);
        verifyCompletedOnce(fixture, {QStringLiteral("f0.bin"), QStringLiteral("f1.bin")}, SyncFileItem::NormalError);
        QCOMPARE(fixture.completions.size(), 2);
        QVERIFY(fixture.propagator->isInBulkUploadBlackList(QStringLiteral("f1.bin")));
        QVERIFY(fixture.propagator->_anotherSyncNeeded);
    }

    // A request that fails as a whole fails the files it carried, once each; they are
    // not sent again with the next batch.
    void failedRequestFailsItsFiles()
    {
        Fixture fixture;
        QVERIFY(fixture.start(1000));
        FaultRule broken = firstBulkRequest();
        // The answer has no part for any file, so the job must apply the failure to everything the
        // request carried.
        broken.status = 500;
        broken.body = "broken";
        fixture.server.state().addFault(broken);
        const auto queue = fixture.files({600, 600, 600});

        // The failure of the first batch stays the result of the job, although the second batch
        // succeeds.
        QCOMPARE(fixture.runDirectly(queue), Optional<SyncFileItem::Status>(SyncFileItem::NormalError));
        verifyCompletedOnce(fixture, {QStringLiteral("f0.bin"), QStringLiteral("f1.bin")}, SyncFileItem::NormalError);
        QVERIFY(fixture.completions.value(QStringLiteral("f0.bin")).first().error.startsWith(QStringLiteral("Network error: ")));
        verifyCompletedOnce(fixture, {QStringLiteral("f2.bin")}, SyncFileItem::Success);
        // The last request has f2.bin alone. If the failed files had stayed in the queue, they
        // would be listed here as well.
        QCOMPARE(fixture.bulkRequests().last(), QStringList{QStringLiteral("/f2.bin")});
    }

    void partHeaders_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("md5");
        QTest::newRow("31") << QStringLiteral("31.0.9.1") << true;
        QTest::newRow("32") << QStringLiteral("32.0.0.0") << false;
    }

    // The part headers go out in name order, with "X-File-MD5" only for older servers,
    // "If-Match" for a changed file and the conflict headers for a conflict copy.
    void partHeaders()
    {
        QFETCH(QString, version);
        QFETCH(bool, md5);
        Fixture fixture;
        QVERIFY(fixture.start());
        fixture.server.state().setVersion(version);
        // Set on both sides, because the account keeps its own copy of the version and the client
        // chooses the headers by it.
        fixture.account->setServerVersion(version);
        const auto conflict = fixture.file(QStringLiteral("c.txt"), "copy");
        ConflictRecord record;
        record._path = "c.txt";
        record._baseFileId = "00000042";
        record._baseModtime = 1600000000;
        record._baseEtag = "base";
        record._basePath = "original.txt";
        // The job finds this record by the path of the item. It is what makes c.txt a conflict
        // copy; the item itself has no sign of it.
        fixture.journal->setConflictRecord(record);
        // The file must exist on the server with a different ETag, so that the If-Match condition
        // is not met.
        QVERIFY(Test::writeFile(fixture.server.files(), QStringLiteral("d.txt"), "old"));
        const auto changed = fixture.file(QStringLiteral("d.txt"), "new");
        changed->_instruction = VorelEnums::VOREL_INSTRUCTION_SYNC;
        changed->_etag = "not-the-server-etag";

        // The result is not looked at here. One of the two files is meant to fail, and the checks
        // at the end go through them one by one.
        fixture.runDirectly({conflict, changed});

        const auto requests = fixture.server.state().requests();
        QCOMPARE(requests.size(), 1);
        const QByteArray body = requests.first().body;
        const auto partHeaders = [&body](const QByteArray &path) {
            // Starts from the path, which is unique to a part, and looks in both directions for
            // the borders of its headers.
            const qsizetype pathAt = body.indexOf(QByteArray("X-File-Path: " + path));
            // The part's headers start after its delimiter line.
            const qsizetype start = body.indexOf('\n', body.lastIndexOf("\n--", pathAt) + 1) + 1;
            // The headers end at the first empty line after the path. X-File-Path is the last
            // header by name, so nothing of the part is cut off.
            const QByteArray head = body.mid(start, body.indexOf("\r\n\r\n", pathAt) - start);
            QList<QByteArray> names;
            for (const QByteArray &line : head.split('\n')) {
                names.append(line.left(line.indexOf(':')));
            }
            return std::make_pair(names, head);
        };
        const auto [conflictNames, conflictHead] = partHeaders("/c.txt");
        QList<QByteArray> expected{"Content-Length", "Content-Type", "TD-Checksum", "TD-Conflict",
                                   "TD-ConflictBaseEtag", "TD-ConflictBaseFileId", "TD-ConflictBaseMtime",
                                   "TD-ConflictInitialBasePath"};
        if (md5) {
            // Added at this point because the list is sorted by bytes: a capital 'D' comes before
            // a small 't', so "X-File-MD5" stands before "X-File-Mtime".
            expected.append("X-File-MD5");
        }
        expected += QList<QByteArray>{"X-File-Mtime", "X-File-Path"};
        QCOMPARE(conflictNames, expected);
        QVERIFY(conflictHead.contains("TD-ConflictBaseFileId: 00000042"));
        QVERIFY(conflictHead.contains("TD-ConflictInitialBasePath: original.txt"));
        QVERIFY(conflictHead.contains("X-File-Mtime: 1700000000"));
        QVERIFY(conflictHead.contains("TD-Checksum: SHA1:"));

        const auto [changedNames, changedHead] = partHeaders("/d.txt");
        QVERIFY(changedNames.contains("If-Match"));
        // The item holds the ETag without quotes, and the header has to put them back.
        QVERIFY(changedHead.contains("If-Match: \"not-the-server-etag\""));
        // The server refuses the outdated version: the file keeps its content there.
        QCOMPARE(fixture.serverFile(QStringLiteral("d.txt")), QByteArray("old"));
        verifyCompletedOnce(fixture, {QStringLiteral("d.txt")}, SyncFileItem::NormalError);
        verifyCompletedOnce(fixture, {QStringLiteral("c.txt")}, SyncFileItem::Success);
    }

    void checksBeforeSending_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // The %1 stands for the full local path, which is known only when the test runs and is
        // filled in there.
        QTest::newRow("removed") << QStringLiteral("remove") << int(SyncFileItem::SoftError)
                                 << QStringLiteral("File Removed (start upload) %1");
        QTest::newRow("modified since discovery") << QStringLiteral("touch") << int(SyncFileItem::SoftError)
                                                  << QStringLiteral("Local file changed during syncing. It will be resumed.");
        QTest::newRow("case clash") << QStringLiteral("clash") << int(SyncFileItem::NormalError)
                                    << QStringLiteral("File bad.txt cannot be uploaded because another file with the "
                                                      "same name, differing only in case, exists");
        QTest::newRow("too young") << QStringLiteral("young") << int(SyncFileItem::SoftError)
                                   << QStringLiteral("Local file changed during sync.");
    }

    // A file that fails the checks before sending is completed at once; the rest of the
    // batch is sent nonetheless.
    void checksBeforeSending()
    {
        QFETCH(QString, change);
        QFETCH(int, status);
        QFETCH(QString, error);
        Fixture fixture;
        QVERIFY(fixture.start());
        const auto good = fixture.file(QStringLiteral("good.txt"), "good");
        const auto bad = fixture.file(QStringLiteral("bad.txt"), "bad");
        const QString badPath = fixture.local.file(QStringLiteral("bad.txt"));
        if (change == QLatin1String("remove")) {
            QVERIFY(QFile::remove(badPath));
        } else if (change == QLatin1String("touch")) {
            // Same name, size and content, but 60 seconds newer than the time in the item. The
            // time alone has to reveal the change.
            QVERIFY(Test::writeFile(fixture.local.path(), QStringLiteral("bad.txt"), "bad", oldEnough.addSecs(60)));
        } else if (change == QLatin1String("clash")) {
            // Needs a file system that keeps bad.txt and Bad.txt apart. On another one this would
            // write to the same file and there would be no clash.
            QVERIFY(Test::writeFile(fixture.local.path(), QStringLiteral("Bad.txt"), "other", oldEnough));
        } else {
            bad->_modtime = 0; // as if discovery had not seen it yet
            // The file gets the current time, so it may still be being written. This must be found
            // even though the item has no earlier time to compare with.
            QVERIFY(Test::writeFile(fixture.local.path(), QStringLiteral("bad.txt"), "bad", QDateTime::currentDateTime()));
        }

        // The job ends with NormalError in each row, also where the item itself has the milder
        // SoftError. The bad file is first in the queue, so the good one shows that the batch goes
        // on after it.
        QCOMPARE(fixture.runDirectly({bad, good}), Optional<SyncFileItem::Status>(SyncFileItem::NormalError));
        verifyCompletedOnce(fixture, {QStringLiteral("bad.txt")}, SyncFileItem::Status(status));
        QCOMPARE(bad->_errorString, error.contains(QLatin1String("%1")) ? error.arg(badPath) : error);
        verifyCompletedOnce(fixture, {QStringLiteral("good.txt")}, SyncFileItem::Success);
        QCOMPARE(fixture.bulkRequests(), QList<QStringList>{{QStringLiteral("/good.txt")}});
    }

    // A file replaced by a folder after its checks is not sent as a file: it fails on its
    // own and the rest of the batch goes out.
    void fileReplacedBeforeSending()
    {
        Fixture fixture;
        QVERIFY(fixture.start());
        const auto good = fixture.file(QStringLiteral("good.txt"), "good");
        const auto folder = fixture.file(QStringLiteral("folder.txt"), "soon a folder");
        QVERIFY(QFile::remove(fixture.local.file(QStringLiteral("folder.txt"))));
        QVERIFY(QDir(fixture.local.path()).mkdir(QStringLiteral("folder.txt")));
        // The folder gets the time of the file it replaces. Otherwise the check of the
        // modification time would already stop it, and the later step that opens the file would
        // not be tested.
        QVERIFY(FileSystem::setModTime(fixture.local.file(QStringLiteral("folder.txt")), folder->_modtime));

        QCOMPARE(fixture.runDirectly({good, folder}), Optional<SyncFileItem::Status>(SyncFileItem::NormalError));
        verifyCompletedOnce(fixture, {QStringLiteral("folder.txt")}, SyncFileItem::SoftError);
        // The message differs from the one for a changed modification time, which ends with "It
        // will be resumed.". That shows which of the checks stopped the item.
        QCOMPARE(folder->_errorString, QStringLiteral("Local file changed during sync."));
        verifyCompletedOnce(fixture, {QStringLiteral("good.txt")}, SyncFileItem::Success);
        QCOMPARE(fixture.bulkRequests(), QList<QStringList>{{QStringLiteral("/good.txt")}});
        QVERIFY(!QFile::exists(fixture.server.files() + QStringLiteral("/folder.txt")));
    }

    // The request reads every device whole, however the bandwidth manager had limited it.
    void limitedDevicesAreReadWhole()
    {
        Fixture fixture;
        QVERIFY(fixture.start());
        const QByteArray content(5000, 'x');
        QVERIFY(Test::writeFile(fixture.local.path(), QStringLiteral("limited.bin"), content));
        // The device is made by hand because the test needs to change its state before the request
        // takes it over.
        auto device = std::make_unique<UploadDevice>(fixture.local.file(QStringLiteral("limited.bin")), 0,
                                                     content.size(), &fixture.propagator->_bandwidthManager);
        QVERIFY(device->open(QIODevice::ReadOnly));
        // These three settings would let an ordinary read return at most 10 of the 5000 bytes, or
        // none while choked. A request with a fixed length would then wait for the rest.
        device->setBandwidthLimited(true);
        device->giveBandwidthQuota(10);
        device->setChoked(true);
        std::vector<SingleUploadFileData> parts;
        // The device moves into the part and then into the job, so the test must not use it after
        // this line.
        parts.push_back({std::move(device), {{"X-File-Mtime", "1700000000"}, {"X-File-Path", "/limited.bin"}}});

        auto *job = new PutMultiFileJob(fixture.account, Utility::concatUrlPath(fixture.account->url(), QStringLiteral("/remote.php/dav/bulk")),
                                        std::move(parts));
        QSignalSpy finished(job, &PutMultiFileJob::finishedSignal);
        job->start();
        QVERIFY(finished.wait(10000));
        // Comparing the stored file is enough: a short read would leave it shorter than 5000
        // bytes.
        QCOMPARE(fixture.serverFile(QStringLiteral("limited.bin")), content);
    }

    // A file with a rename target is renamed locally and sent under its new name.
    void renameTargetIsUploaded()
    {
        Fixture fixture;
        QVERIFY(fixture.start());
        const auto item = fixture.file(QStringLiteral(" spaced.txt"), "content");
        // The leading blank is removed by the rename. The job has to rename the local file first,
        // so that disk, request and journal all use the new name.
        item->_renameTarget = QStringLiteral("spaced.txt");

        QCOMPARE(fixture.runDirectly({item}), Optional<SyncFileItem::Status>(SyncFileItem::NoStatus));
        QCOMPARE(fixture.bulkRequests(), QList<QStringList>{{QStringLiteral("/spaced.txt")}});
        QCOMPARE(fixture.serverFile(QStringLiteral("spaced.txt")), QByteArray("content"));
        QVERIFY(QFile::exists(fixture.local.file(QStringLiteral("spaced.txt"))));
        QVERIFY(!QFile::exists(fixture.local.file(QStringLiteral(" spaced.txt"))));
        // The journal record is stored under the new name. With the old one, the next sync would
        // take spaced.txt for an unknown file.
        QVERIFY(fixture.record(QStringLiteral("spaced.txt")).isValid());
    }
};

QTEST_GUILESS_MAIN(TestBulkUpload)
#include "tst_bulkupload.moc"
