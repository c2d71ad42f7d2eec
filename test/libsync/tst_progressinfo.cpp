#include "progressinfo.h"

#include <QTest>
#include <QTimer>

using namespace TDC;
using namespace VorelEnums;

namespace {

SyncFileItem makeItem(
    const QString &file, VorelEnums::SyncInstructions instruction, qint64 size = 0, ItemType type = ItemTypeFile)
{
    SyncFileItem item;
    item._file = file;
    item._instruction = instruction;
    item._size = size;
    item._type = type;
    return item;
}

SyncFileItem removal(int number)
{
    return makeItem(QStringLiteral("removed%1").arg(number), VorelEnums::VOREL_INSTRUCTION_REMOVE);
}

} // namespace

class TestProgressInfo : public QObject
{
    Q_OBJECT

private slots:
    // Rates worked out by hand: the first step takes the measured amount, then
    // the old rate weighs 0.27, 0.459, 0.5913.
    void testSmoothing()
    {
        ProgressInfo::Progress counter;
        counter._totalAmount = 1000;

        counter.setCompleted(100);
        counter.update();
        QCOMPARE(counter._rate, 100.0);
        QCOMPARE(counter.estimates().speed, 100);
        QCOMPARE(counter.estimates().etaMsecs, quint64(9000));

        counter.setCompleted(300);
        counter.update();
        QCOMPARE(counter._rate, 173.0); // 200 × 0.73 + 100 × 0.27
        QCOMPARE(counter.estimates().etaMsecs, quint64(4000)); // 700 / 173 = 4.05 s

        counter.update();
        QCOMPARE(counter._rate, 173.0 * 0.459); // nothing happened in this second
        QCOMPARE(counter.estimates().speed, 79);
        QCOMPARE(counter.estimates().etaMsecs, quint64(9000)); // 700 / 79.4 = 8.8 s

        counter.setCompleted(600);
        counter.update();
        QVERIFY(qAbs(counter._rate - (300 * 0.4087 + 173.0 * 0.459 * 0.5913)) < 1e-9);
        QCOMPARE(counter.remaining(), 400);
    }

    void testEstimateRounding_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<qint64>("speed");
        QTest::addColumn<quint64>("etaMsecs");

        QTest::newRow("half rounds up") << 200.0 << qint64(500) << qint64(200) << quint64(3000);
        QTest::newRow("below half rounds down") << 200.0 << qint64(499) << qint64(200) << quint64(2000);
        QTest::newRow("speed truncated") << 0.9 << qint64(9) << qint64(0) << quint64(10000);
        QTest::newRow("no rate") << 0.0 << qint64(500) << qint64(0) << quint64(0);
        QTest::newRow("nothing left") << 5.0 << qint64(0) << qint64(5) << quint64(0);
    }

    void testEstimateRounding()
    {
        QFETCH(double, rate);
        QFETCH(qint64, remaining);
        QFETCH(qint64, speed);
        QFETCH(quint64, etaMsecs);

        ProgressInfo::Progress counter;
        counter._rate = rate;
        counter._totalAmount = 1000;
        counter._completedAmount = 1000 - remaining;
        QCOMPARE(counter.estimates().speed, speed);
        QCOMPARE(counter.estimates().etaMsecs, etaMsecs);
    }

    void testCompletedAmountCappedAndRestartable()
    {
        ProgressInfo::Progress counter;
        counter._totalAmount = 100;
        counter.setCompleted(150);
        QCOMPARE(counter.completed(), 100);

        counter.setCompleted(80);
        counter.update();
        // A transfer that restarts lower must not make the next step negative.
        counter.setCompleted(30);
        QCOMPARE(counter._previousCompleted, 30);
        counter.update();
        QCOMPARE(counter._rate, 80 * 0.27);
    }

    void testCounting_data()
    {
        QTest::addColumn<SyncFileItem>("item");
        QTest::addColumn<qint64>("files");
        QTest::addColumn<qint64>("bytes");

        using namespace VorelEnums;
        QTest::newRow("new file") << makeItem("a", VOREL_INSTRUCTION_NEW, 100) << qint64(1) << qint64(100);
        QTest::newRow("sync") << makeItem("a", VOREL_INSTRUCTION_SYNC, 100) << qint64(1) << qint64(100);
        QTest::newRow("conflict") << makeItem("a", VOREL_INSTRUCTION_CONFLICT, 100) << qint64(1) << qint64(100);
        QTest::newRow("type change") << makeItem("a", VOREL_INSTRUCTION_TYPE_CHANGE, 100) << qint64(1) << qint64(100);
        QTest::newRow("remove") << makeItem("a", VOREL_INSTRUCTION_REMOVE, 100) << qint64(1) << qint64(0);
        QTest::newRow("rename") << makeItem("a", VOREL_INSTRUCTION_RENAME, 100) << qint64(1) << qint64(0);
        QTest::newRow("case clash") << makeItem("a", VOREL_INSTRUCTION_CASE_CLASH_CONFLICT, 100) << qint64(1)
                                    << qint64(0);
        QTest::newRow("vfs metadata") << makeItem("a", VOREL_INSTRUCTION_UPDATE_VFS_METADATA, 100) << qint64(1)
                                      << qint64(0);
        QTest::newRow("new directory") << makeItem("a", VOREL_INSTRUCTION_NEW, 100, ItemTypeDirectory) << qint64(1)
                                       << qint64(0);
        QTest::newRow("new virtual directory")
            << makeItem("a", VOREL_INSTRUCTION_NEW, 100, ItemTypeVirtualDirectory) << qint64(1) << qint64(0);
        QTest::newRow("placeholder") << makeItem("a", VOREL_INSTRUCTION_NEW, 100, ItemTypeVirtualFile) << qint64(1)
                                     << qint64(0);
        QTest::newRow("dehydration") << makeItem("a", VOREL_INSTRUCTION_SYNC, 100, ItemTypeVirtualFileDehydration)
                                     << qint64(1) << qint64(0);
        QTest::newRow("virtual download")
            << makeItem("a", VOREL_INSTRUCTION_SYNC, 100, ItemTypeVirtualFileDownload) << qint64(1) << qint64(100);
        QTest::newRow("none") << makeItem("a", VOREL_INSTRUCTION_NONE, 100) << qint64(0) << qint64(0);
        QTest::newRow("ignore") << makeItem("a", VOREL_INSTRUCTION_IGNORE, 100) << qint64(0) << qint64(0);
        QTest::newRow("error") << makeItem("a", VOREL_INSTRUCTION_ERROR, 100) << qint64(0) << qint64(0);
        QTest::newRow("metadata") << makeItem("a", VOREL_INSTRUCTION_UPDATE_METADATA, 100) << qint64(0) << qint64(0);
        auto folderRemoval = makeItem("d", VOREL_INSTRUCTION_REMOVE, 0, ItemTypeDirectory);
        folderRemoval._affectedItems = 10; // took over 9 removals below it
        QTest::newRow("folder removal") << folderRemoval << qint64(10) << qint64(0);
    }

    // Totals, progress and completion of one item, by the counting rules.
    void testCounting()
    {
        QFETCH(SyncFileItem, item);
        QFETCH(qint64, files);
        QFETCH(qint64, bytes);
        const bool counted = files > 0;

        ProgressInfo progress;
        progress.adjustTotalsForFile(item);
        QCOMPARE(progress.totalFiles(), files);
        QCOMPARE(progress.totalSize(), bytes);

        progress.setProgressItem(item, 40);
        QCOMPARE(progress.currentFile(), counted ? 1 : 0);
        QCOMPARE(progress.completedSize(), bytes > 0 ? 40 : 0);
        QCOMPARE(progress.completedFiles(), 0);

        progress.setProgressComplete(item);
        QCOMPARE(progress.completedFiles(), files);
        QCOMPARE(progress.completedSize(), bytes);
        QCOMPARE(progress.currentFile(), files);
        QCOMPARE(progress._latestCompletedItem._file, counted ? item._file : QString());
    }

    void testCompletionWithoutProgressCountsEverything()
    {
        ProgressInfo progress;
        const auto a = makeItem(QStringLiteral("a"), VorelEnums::VOREL_INSTRUCTION_NEW, 300);
        const auto b = makeItem(QStringLiteral("b"), VorelEnums::VOREL_INSTRUCTION_NEW, 700);
        progress.adjustTotalsForFile(a);
        progress.adjustTotalsForFile(b);

        progress.setProgressItem(b, 200);
        QCOMPARE(progress.completedSize(), 200);
        progress.setProgressComplete(a); // no progress report before
        QCOMPARE(progress.completedSize(), 500);
        QCOMPARE(progress.currentFile(), 2); // one done, one transferring
        QCOMPARE(progress._latestCompletedItem._file, QStringLiteral("a"));

        progress.setProgressItem(b, 300);
        QVERIFY(progress._latestCompletedItem.isEmpty());
        QCOMPARE(progress.completedSize(), 600);

        // Completed amounts never go beyond an underestimated total.
        progress.setProgressItem(b, 5000);
        QCOMPARE(progress.completedSize(), 1000);
    }

    void testOnlyFileCountWithoutBytes()
    {
        ProgressInfo progress;
        for (int i = 0; i < 4; ++i) {
            progress.adjustTotalsForFile(removal(i));
        }
        // Before the first step every rate is 0.
        QCOMPARE(progress.totalProgress().etaMsecs, quint64(0));
        QCOMPARE(progress.optimisticEta(), quint64(400));
        QVERIFY(progress.trustEta());

        progress.setProgressComplete(removal(0));
        progress.setProgressComplete(removal(1));
        progress.updateEstimates();
        QCOMPARE(progress.totalProgress().speed, 2);
        QCOMPARE(progress.totalProgress().etaMsecs, quint64(1000));
        QCOMPARE(progress.optimisticEta(), quint64(200));
        QVERIFY(progress.trustEta());

        progress.setProgressComplete(removal(2));
        progress.setProgressComplete(removal(3));
        QCOMPARE(progress.optimisticEta(), quint64(0));
        QVERIFY(!progress.trustEta()); // nothing remains
    }

    // Many small files near the best file rate while few bytes flow: the
    // estimate leans on the optimistic figure.
    void testBlendWithOptimisticEstimate()
    {
        ProgressInfo progress;
        const auto big = makeItem(QStringLiteral("big"), VorelEnums::VOREL_INSTRUCTION_NEW, 10000000);
        progress.adjustTotalsForFile(big);
        for (int i = 0; i < 9; ++i) {
            progress.adjustTotalsForFile(removal(i));
            progress.setProgressComplete(removal(i));
        }
        progress.setProgressItem(big, 100000);
        progress.updateEstimates();

        // File rate 9 (at least 0.8 of the peak 10), byte rate 100000: 4 % of
        // the peak 2000000, so the blend weight is 1 - (100000 - 20000) / 180000.
        const double weight = 1.0 - 80000.0 / ((0.1 - 0.01) * 2000000.0);
        const quint64 optimistic = 100 + 4950; // 1 file at 10/s, 9900000 bytes at 2000000 B/s
        QCOMPARE(progress.optimisticEta(), optimistic);
        const ProgressInfo::Estimates total = progress.totalProgress();
        QCOMPARE(total.speed, 100000);
        QCOMPARE(total.etaMsecs, quint64((1 - weight) * 99000 + weight * optimistic));
        QCOMPARE(total.etaMsecs, quint64(46805));
        QVERIFY(progress.trustEta());

        QCOMPARE(progress.fileProgress(big).speed, 100000);
        QCOMPARE(progress.fileProgress(big).etaMsecs, quint64(99000));
        QCOMPARE(progress.fileProgress(removal(0)).speed, 0);
        QCOMPARE(progress.fileProgress(removal(0)).etaMsecs, quint64(0));

        // A faster second raises the peak byte rate: 5000000 × 0.73 + 100000 × 0.27.
        progress.setProgressItem(big, 5100000);
        progress.updateEstimates();
        QCOMPARE(progress.optimisticEta(), quint64(100 + 4900000 / 3677000.0 * 1000));
    }

    // The differences 0.8 - 0.5 and 0.1 - 0.01 are taken in double arithmetic:
    // at exactly 0.8 of the peak file rate the weight stays just below 1.
    void testBlendThresholdsInDoubleArithmetic()
    {
        ProgressInfo progress;
        const auto big = makeItem(QStringLiteral("big"), VorelEnums::VOREL_INSTRUCTION_NEW, 1800000);
        progress.adjustTotalsForFile(big);
        for (int i = 0; i < 8; ++i) {
            progress.adjustTotalsForFile(removal(i));
            progress.setProgressComplete(removal(i));
        }
        progress.updateEstimates();

        QCOMPARE(progress.optimisticEta(), quint64(1000)); // 100 ms for the file, 900 ms for its bytes
        QCOMPARE(progress.totalProgress().speed, 0);
        QCOMPARE(progress.totalProgress().etaMsecs, quint64(999));
    }

    void testSlowTransferIsNotTrusted()
    {
        ProgressInfo progress;
        const auto big = makeItem(QStringLiteral("big"), VorelEnums::VOREL_INSTRUCTION_SYNC, 10000000);
        progress.adjustTotalsForFile(big);
        progress.setProgressItem(big, 1000);
        progress.updateEstimates();
        QCOMPARE(progress.totalProgress().etaMsecs, quint64(9999000));
        QCOMPARE(progress.optimisticEta(), quint64(5099));
        QVERIFY(!progress.trustEta());
    }

    void testResetAndTimer()
    {
        ProgressInfo progress;
        QVERIFY(!progress.isUpdatingEstimates());
        progress.startEstimateUpdates();
        QVERIFY(progress.isUpdatingEstimates());
        const auto timers = progress.findChildren<QTimer *>();
        QCOMPARE(timers.size(), 1);
        QCOMPARE(timers.first()->interval(), 1000);

        const auto big = makeItem(QStringLiteral("big"), VorelEnums::VOREL_INSTRUCTION_NEW, 10000000);
        progress.adjustTotalsForFile(big);
        progress.setProgressItem(big, 9000000);
        progress.updateEstimates(); // peak byte rate now 9000000
        progress._phase = ProgressInfo::Propagating;
        progress._discoveringLocalFolder = QStringLiteral("x");
        progress.setProgressComplete(makeItem(QStringLiteral("other"), VorelEnums::VOREL_INSTRUCTION_REMOVE));

        progress.reset();
        QVERIFY(!progress.isUpdatingEstimates());
        QCOMPARE(progress.status(), ProgressInfo::RunStarting);
        QCOMPARE(progress.totalFiles(), 0);
        QCOMPARE(progress.totalSize(), 0);
        QCOMPARE(progress.completedFiles(), 0);
        QCOMPARE(progress.completedSize(), 0);
        QCOMPARE(progress.currentFile(), 0);
        QVERIFY(progress._itemsInProgress.isEmpty());
        QVERIFY(progress._discoveringLocalFolder.isEmpty());
        QVERIFY(progress._latestCompletedItem.isEmpty());
        QCOMPARE(progress.totalProgress().etaMsecs, quint64(0));

        // The peaks are back at 10 files/s and 2000000 B/s.
        progress.adjustTotalsForFile(makeItem(QStringLiteral("n"), VorelEnums::VOREL_INSTRUCTION_NEW, 2000000));
        QCOMPARE(progress.optimisticEta(), quint64(1100));
    }

    void testTexts_data()
    {
        QTest::addColumn<SyncFileItem>("item");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("action");

        using namespace VorelEnums;
        const auto item = [](SyncInstructions instruction, SyncFileItem::Direction direction = SyncFileItem::Down,
                              ItemType type = ItemTypeFile) {
            auto result = makeItem(QStringLiteral("a"), instruction, 0, type);
            result._direction = direction;
            result._renameTarget = QStringLiteral("b");
            return result;
        };
        QTest::newRow("none") << item(VOREL_INSTRUCTION_NONE) << "Unknown"
                              << "";
        QTest::newRow("eval") << item(VOREL_INSTRUCTION_EVAL) << "Unknown"
                              << "";
        QTest::newRow("remove") << item(VOREL_INSTRUCTION_REMOVE) << "Deleted"
                                << "Deleting";
        QTest::newRow("rename") << item(VOREL_INSTRUCTION_RENAME) << "Moved to b"
                                << "Moving";
        QTest::newRow("eval rename") << item(VOREL_INSTRUCTION_EVAL_RENAME) << "Moved to b"
                                     << "Moving";
        QTest::newRow("new up") << item(VOREL_INSTRUCTION_NEW, SyncFileItem::Up) << "Uploaded"
                                << "Uploading";
        QTest::newRow("new down") << item(VOREL_INSTRUCTION_NEW) << "Downloaded"
                                  << "Downloading";
        QTest::newRow("sync without direction") << item(VOREL_INSTRUCTION_SYNC, SyncFileItem::None) << "Downloaded"
                                                << "Downloading";
        QTest::newRow("placeholder") << item(VOREL_INSTRUCTION_NEW, SyncFileItem::Down, ItemTypeVirtualFile)
                                     << "Virtual file created"
                                     << "Downloading";
        QTest::newRow("placeholder up") << item(VOREL_INSTRUCTION_NEW, SyncFileItem::Up, ItemTypeVirtualFile)
                                        << "Uploaded"
                                        << "Uploading";
        QTest::newRow("dehydration") << item(VOREL_INSTRUCTION_SYNC, SyncFileItem::Down, ItemTypeVirtualFileDehydration)
                                     << "Replaced by virtual file"
                                     << "Downloading";
        QTest::newRow("type change") << item(VOREL_INSTRUCTION_TYPE_CHANGE) << "Downloaded"
                                     << "Downloading";
        QTest::newRow("conflict up") << item(VOREL_INSTRUCTION_CONFLICT, SyncFileItem::Up)
                                     << "Server version downloaded, copied changed local file into conflict file"
                                     << "Uploading";
        QTest::newRow("ignore") << item(VOREL_INSTRUCTION_IGNORE) << "Ignored"
                                << "Ignoring";
        QTest::newRow("stat error") << item(VOREL_INSTRUCTION_STAT_ERROR) << "Filesystem access error"
                                    << "Error";
        QTest::newRow("error") << item(VOREL_INSTRUCTION_ERROR) << "Error"
                               << "Error";
        QTest::newRow("metadata") << item(VOREL_INSTRUCTION_UPDATE_METADATA) << "Updated local metadata"
                                  << "Updating local metadata";
        QTest::newRow("case clash")
            << item(VOREL_INSTRUCTION_CASE_CLASH_CONFLICT)
            << "Server version downloaded, copied changed local file into case conflict conflict file"
            << "Downloading";
        QTest::newRow("vfs metadata") << item(VOREL_INSTRUCTION_UPDATE_VFS_METADATA)
                                      << "Updated local virtual files metadata"
                                      << "Updating local virtual files metadata";
        QTest::newRow("encryption metadata")
            << item(VOREL_INSTRUCTION_UPDATE_ENCRYPTION_METADATA) << "Updated end-to-end encryption metadata"
            << "Updating end-to-end encryption metadata";
        QTest::newRow("unknown value") << item(static_cast<SyncInstructions>(3)) << "Unknown"
                                       << "";
    }

    void testTexts()
    {
        QFETCH(SyncFileItem, item);
        QFETCH(QString, result);
        QFETCH(QString, action);
        QCOMPARE(Progress::asResultString(item), result);
        QCOMPARE(Progress::asActionString(item), action);
    }

    void testStatusKinds()
    {
        for (int value = SyncFileItem::NoStatus; value <= SyncFileItem::Success; ++value) {
            const auto status = static_cast<SyncFileItem::Status>(value);
            QCOMPARE(
                Progress::isWarningKind(status), status != SyncFileItem::NoStatus && status != SyncFileItem::Success);
            QCOMPARE(Progress::isIgnoredKind(status), status == SyncFileItem::FileIgnored);
        }
    }
};

QTEST_GUILESS_MAIN(TestProgressInfo)
#include "tst_progressinfo.moc"
