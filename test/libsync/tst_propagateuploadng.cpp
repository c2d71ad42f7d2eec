// Uploads through transfer folders: the resume decision and the chunk-size nudging.
#include "propagateuploadng.h"
#include "testutils.h"

#include <QTest>

using namespace TDC;
using namespace TDC::Test;

class TestPropagateUploadNG : public QObject
{
    Q_OBJECT

private slots:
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

        QTest::newRow("nothing listed") << QStringList() << qint64(500) << qint64(0) << 1 << QStringList() << false;
        QTest::newRow("gap-free") << QStringList { "00001=100", "00002=100" } << qint64(500) << qint64(200) << 3
                                  << QStringList() << false;
        QTest::newRow("after a gap") << QStringList { "00001=100", "00002=100", "00004=100" } << qint64(500)
                                     << qint64(200) << 3 << QStringList { "00004" } << false;
        QTest::newRow("chunk sizes of an earlier run") << QStringList { "00001=300", "00002=50" } << qint64(500)
                                                       << qint64(350) << 3 << QStringList() << false;
        QTest::newRow("everything there") << QStringList { "00001=250", "00002=250" } << qint64(500) << qint64(500)
                                          << 3 << QStringList() << false;
        QTest::newRow("no size") << QStringList { "00001=100", "00002", "00003=100" } << qint64(500) << qint64(100)
                                 << 2 << QStringList { "00002", "00003" } << false;
        QTest::newRow("size not a number") << QStringList { "00001=100", "00002=abc", "00003=100" } << qint64(500)
                                           << qint64(100) << 2 << QStringList { "00002", "00003" } << false;
        QTest::newRow("negative size") << QStringList { "00001=100", "00002=-100", "00003=100" } << qint64(500)
                                       << qint64(100) << 2 << QStringList { "00002", "00003" } << false;
        QTest::newRow("first chunk without a size") << QStringList { "00001=", "00002=100" } << qint64(500)
                                                    << qint64(0) << 1 << QStringList { "00001", "00002" } << false;
        QTest::newRow("chunk 0 and names that are no numbers")
            << QStringList { "00000=10", ".file=500", "abc=5", "00001=100" } << qint64(500) << qint64(100) << 2
            << QStringList { "00000" } << false;
        QTest::newRow("more on the server than in the file")
            << QStringList { "00001=300", "00002=300" } << qint64(500) << qint64(600) << 3 << QStringList() << true;
    }

    void resumePlan()
    {
        QFETCH(QStringList, listed);
        QFETCH(qint64, fileSize);

        QMap<qint64, PropagateUploadFileNG::ServerChunkInfo> chunks;
        for (const QString &entry : listed) {
            QMap<QString, QString> properties { { QStringLiteral("resourcetype"), QString() } };
            if (entry.contains(QLatin1Char('='))) {
                properties.insert(QStringLiteral("getcontentlength"), entry.section(QLatin1Char('='), 1));
            }
            PropagateUploadFileNG::addListedChunk(chunks, entry.section(QLatin1Char('='), 0, 0), properties);
        }
        const auto plan = PropagateUploadFileNG::planResume(chunks, fileSize);
        QStringList deleted;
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
        QTest::newRow("twice as fast as wanted") << qint64(10000000) << qint64(10000000) << qint64(29999)
                                                 << qint64(60000) << min << max << qint64(15000000);
        QTest::newRow("short last chunk") << qint64(10000000) << qint64(3) << qint64(0) << qint64(60000) << min
                                          << max << qint64(5090000);
        QTest::newRow("capped at the maximum") << qint64(10000000) << qint64(20000000) << qint64(0) << qint64(60000)
                                               << min << max << max;
        QTest::newRow("raised to the minimum") << qint64(6000000) << qint64(6000000) << qint64(600000)
                                               << qint64(60000) << min << max << min;
        QTest::newRow("minimum above the maximum") << qint64(10000000) << qint64(10000000) << qint64(0)
                                                   << qint64(60000) << qint64(8000000) << qint64(7000000)
                                                   << qint64(8000000);
        QTest::newRow("no target keeps the size") << qint64(10000000) << qint64(10000000) << qint64(1) << qint64(0)
                                                  << min << max << qint64(10000000);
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
};

QTEST_GUILESS_MAIN(TestPropagateUploadNG)
#include "tst_propagateuploadng.moc"
