#include "syncoptions.h"

#include "vfs.h"

#include <QTest>

using namespace TDC;

namespace {

const char *const tuningVariables[] = {
    "TANDREL_CHUNK_SIZE",
    "TANDREL_MIN_CHUNK_SIZE",
    "TANDREL_MAX_CHUNK_SIZE",
    "TANDREL_TARGET_CHUNK_UPLOAD_DURATION",
    "TANDREL_MAX_PARALLEL",
};

constexpr qint64 defaultInitialChunkSize = 104857600;
constexpr qint64 defaultMin = 5000000;
constexpr qint64 defaultMax = 5000000000;

} // namespace

class TestSyncOptions : public QObject
{
    Q_OBJECT

private slots:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    void cleanup()
    {
        for (const char *name : tuningVariables) {
            qunsetenv(name);
        }
    }

    void testDefaults()
    {
        const SyncOptions options;
        QCOMPARE(options._newBigFolderSizeLimit, -1);
        QVERIFY(!options._confirmExternalStorage);
        QVERIFY(!options._moveFilesToTrash);
        QVERIFY(options._vfs);
        QCOMPARE(options._vfs->mode(), Vfs::Off);
        QVERIFY(!options._vfs->parent());
        QCOMPARE(options._initialChunkSize, defaultInitialChunkSize);
        QCOMPARE(options._targetChunkUploadDuration.count(), 60000);
        QCOMPARE(options._parallelNetworkJobs, 6);
        QVERIFY(!options.fileRegex().isValid()); // no path filter
        QCOMPARE(options.minChunkSize(), SyncOptions::chunkV2MinChunkSize);
        QCOMPARE(options.maxChunkSize(), SyncOptions::chunkV2MaxChunkSize);
        QCOMPARE(SyncOptions::chunkV2MinChunkSize, defaultMin);
        QCOMPARE(SyncOptions::chunkV2MaxChunkSize, defaultMax);
        QVERIFY(!options.isCmd());

        // Copies share the folder's virtual-files object.
        const SyncOptions copy = options;
        QCOMPARE(copy._vfs.data(), options._vfs.data());
        QVERIFY(SyncOptions()._vfs != options._vfs);
    }

    void testEnvironmentOverrides_data()
    {
        QTest::addColumn<QStringList>("environment"); // NAME=value
        QTest::addColumn<QString>("rejected"); // the variable that must be warned about
        QTest::addColumn<qint64>("initial");
        QTest::addColumn<qint64>("min");
        QTest::addColumn<qint64>("max");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<int>("parallel");

        const qint64 initial = defaultInitialChunkSize;
        QTest::newRow("nothing set") << QStringList() << QString() << initial << defaultMin << defaultMax
                                     << qint64(60000) << 6;
        QTest::newRow("empty values") << QStringList { "TANDREL_CHUNK_SIZE=", "TANDREL_MAX_PARALLEL=" } << QString()
                                      << initial << defaultMin << defaultMax << qint64(60000) << 6;
        QTest::newRow("small chunk widens the minimum")
            << QStringList { "TANDREL_CHUNK_SIZE=2000000" } << QString() << qint64(2000000) << qint64(2000000)
            << defaultMax << qint64(60000) << 6;
        QTest::newRow("largest 32-bit chunk") << QStringList { "TANDREL_CHUNK_SIZE=4294967295" } << QString()
                                              << qint64(4294967295) << defaultMin << defaultMax << qint64(60000) << 6;
        QTest::newRow("chunk beyond 32 bits") << QStringList { "TANDREL_CHUNK_SIZE=4294967296" } << "TANDREL_CHUNK_SIZE"
                                              << initial << defaultMin << defaultMax << qint64(60000) << 6;
        QTest::newRow("chunk text") << QStringList { "TANDREL_CHUNK_SIZE=big" } << "TANDREL_CHUNK_SIZE" << initial
                                    << defaultMin << defaultMax << qint64(60000) << 6;
        QTest::newRow("chunk zero") << QStringList { "TANDREL_CHUNK_SIZE=0" } << "TANDREL_CHUNK_SIZE" << initial
                                    << defaultMin << defaultMax << qint64(60000) << 6;
        QTest::newRow("chunk negative") << QStringList { "TANDREL_CHUNK_SIZE=-5" } << "TANDREL_CHUNK_SIZE" << initial
                                        << defaultMin << defaultMax << qint64(60000) << 6;
        QTest::newRow("minimum stored unclamped") << QStringList { "TANDREL_MIN_CHUNK_SIZE=1000" } << QString()
                                                  << initial << qint64(1000) << defaultMax << qint64(60000) << 6;
        QTest::newRow("minimum above the chunk") << QStringList { "TANDREL_MIN_CHUNK_SIZE=200000000" } << QString()
                                                 << initial << initial << defaultMax << qint64(60000) << 6;
        QTest::newRow("minimum text") << QStringList { "TANDREL_MIN_CHUNK_SIZE=1e6" } << "TANDREL_MIN_CHUNK_SIZE"
                                      << initial << defaultMin << defaultMax << qint64(60000) << 6;
        QTest::newRow("maximum below the chunk") << QStringList { "TANDREL_MAX_CHUNK_SIZE=1000" } << QString()
                                                 << initial << defaultMin << initial << qint64(60000) << 6;
        QTest::newRow("maximum zero") << QStringList { "TANDREL_MAX_CHUNK_SIZE=0" } << "TANDREL_MAX_CHUNK_SIZE"
                                      << initial << defaultMin << defaultMax << qint64(60000) << 6;
        QTest::newRow("all chunk sizes") << QStringList { "TANDREL_CHUNK_SIZE=30000000",
            "TANDREL_MIN_CHUNK_SIZE=10000000", "TANDREL_MAX_CHUNK_SIZE=40000000" }
                                         << QString() << qint64(30000000) << qint64(10000000) << qint64(40000000)
                                         << qint64(60000) << 6;
        QTest::newRow("duration") << QStringList { "TANDREL_TARGET_CHUNK_UPLOAD_DURATION=30000" } << QString()
                                  << initial << defaultMin << defaultMax << qint64(30000) << 6;
        QTest::newRow("duration text") << QStringList { "TANDREL_TARGET_CHUNK_UPLOAD_DURATION=1m" }
                                       << "TANDREL_TARGET_CHUNK_UPLOAD_DURATION" << initial << defaultMin << defaultMax
                                       << qint64(60000) << 6;
        QTest::newRow("parallel") << QStringList { "TANDREL_MAX_PARALLEL=3" } << QString() << initial << defaultMin
                                  << defaultMax << qint64(60000) << 3;
        QTest::newRow("parallel zero") << QStringList { "TANDREL_MAX_PARALLEL=0" } << QString() << initial << defaultMin
                                       << defaultMax << qint64(60000) << 6;
        QTest::newRow("parallel negative") << QStringList { "TANDREL_MAX_PARALLEL=-2" } << QString() << initial
                                           << defaultMin << defaultMax << qint64(60000) << 6;
        QTest::newRow("parallel text") << QStringList { "TANDREL_MAX_PARALLEL=many" } << QString() << initial
                                       << defaultMin << defaultMax << qint64(60000) << 6;
        QTest::newRow("parallel is decimal") << QStringList { "TANDREL_MAX_PARALLEL=0x10" } << QString() << initial
                                             << defaultMin << defaultMax << qint64(60000) << 6;
    }

    // fillFromEnvironmentVariables, then verifyChunkSizes, as the callers do.
    void testEnvironmentOverrides()
    {
        QFETCH(QStringList, environment);
        QFETCH(QString, rejected);
        QFETCH(qint64, initial);
        QFETCH(qint64, min);
        QFETCH(qint64, max);
        QFETCH(qint64, duration);
        QFETCH(int, parallel);

        for (const QString &assignment : std::as_const(environment)) {
            const auto parts = assignment.split(QLatin1Char('='));
            qputenv(parts.at(0).toLatin1().constData(), parts.at(1).toLatin1());
        }
        if (!rejected.isEmpty()) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Ignoring %1=").arg(rejected)));
        }

        SyncOptions options;
        options.fillFromEnvironmentVariables();
        options.verifyChunkSizes();
        QCOMPARE(options._initialChunkSize, initial);
        QCOMPARE(options.minChunkSize(), min);
        QCOMPARE(options.maxChunkSize(), max);
        QCOMPARE(options._targetChunkUploadDuration.count(), duration);
        QCOMPARE(options._parallelNetworkJobs, parallel);
    }

    void testSettersOnlyNarrow_data()
    {
        QTest::addColumn<QStringList>("calls"); // "min <bytes>" or "max <bytes>", in order
        QTest::addColumn<qint64>("min");
        QTest::addColumn<qint64>("max");

        QTest::newRow("max above the range") << QStringList { "max 10000000000" } << defaultMin << defaultMax;
        QTest::newRow("min below the range") << QStringList { "min 1000" } << defaultMin << defaultMax;
        QTest::newRow("max below the min") << QStringList { "max 1000" } << defaultMin << defaultMin;
        QTest::newRow("min above the max") << QStringList { "min 6000000000" } << defaultMax << defaultMax;
        QTest::newRow("narrowed") << QStringList { "max 10000000", "min 8000000" } << qint64(8000000)
                                  << qint64(10000000);
        QTest::newRow("min bounded by the new max")
            << QStringList { "max 10000000", "min 20000000" } << qint64(10000000) << qint64(10000000);
        QTest::newRow("no widening back")
            << QStringList { "max 10000000", "max 20000000" } << defaultMin << qint64(10000000);
    }

    void testSettersOnlyNarrow()
    {
        QFETCH(QStringList, calls);
        QFETCH(qint64, min);
        QFETCH(qint64, max);

        SyncOptions options;
        for (const QString &call : std::as_const(calls)) {
            const auto parts = call.split(QLatin1Char(' '));
            const qint64 value = parts.at(1).toLongLong();
            if (parts.at(0) == QLatin1String("min")) {
                options.setMinChunkSize(value);
            } else {
                options.setMaxChunkSize(value);
            }
        }
        QCOMPARE(options.minChunkSize(), min);
        QCOMPARE(options.maxChunkSize(), max);
    }

    void testVerifyChunkSizesKeepsTheInitialSize()
    {
        SyncOptions options;
        options._initialChunkSize = 7000000000;
        options.verifyChunkSizes();
        QCOMPARE(options._initialChunkSize, 7000000000);
        QCOMPARE(options.minChunkSize(), defaultMin);
        QCOMPARE(options.maxChunkSize(), 7000000000);
    }
};

QTEST_GUILESS_MAIN(TestSyncOptions)
#include "tst_syncoptions.moc"
