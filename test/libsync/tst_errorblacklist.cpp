/*
 * Checks how long a failed item is ignored and what the journal keeps about it. Hand-made items go
 * through createBlacklistEntry, which derives the next record from the previous one, and through
 * blacklistUpdate, which also stores or wipes the record and may change the item's status. The
 * limits on the durations come from the environment and stay fixed once a process has used them,
 * so they are tested by starting this program again as a child that prints what it got. The other
 * tests expect the default limits, 25 and 86400.
 */
#include "journalfixture.h"
#include "logcapture.h"
#include "tandrelpropagator.h"
#include "testutils.h"

#include <QDateTime>
#include <QTest>

using namespace TDC;

namespace {

// Every field that a record copies is filled with a recognisable value, so recordFields can
// compare them one by one. The callers vary the status and the HTTP code, which decide the
// duration and the category.
SyncFileItem failedItem(SyncFileItem::Status status, int httpCode)
{
    SyncFileItem item;
    item._file = QStringLiteral("dir/file.txt");
    item._renameTarget = QStringLiteral("dir/renamed.txt");
    item._status = status;
    item._httpErrorCode = quint16(httpCode);
    item._errorString = QStringLiteral("Server said no");
    item._modtime = 1700000000;
    item._etag = "etag-1";
    item._requestId = "request-1";
    return item;
}

// The ignore durations of n failures in a row.
QList<qint64> durations(const SyncFileItem &item, int failures)
{
    QList<qint64> result;
    SyncJournalErrorBlacklistRecord record;
    for (int i = 0; i < failures; ++i) {
        // The result goes back in as the previous record. Without that feedback every round would
        // count as a first failure and the list would read 25, 25, 25 instead of 25, 125, 625.
        record = createBlacklistEntry(record, item);
        result.append(record._ignoreDuration);
    }
    return result;
}

} // namespace

class TestErrorBlacklist : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Test::isolateUserFolders(); }

    void recordFields()
    {
        const auto item = failedItem(SyncFileItem::NormalError, 500);
        SyncJournalErrorBlacklistRecord previous;
        // Two failures with a duration of 125 are behind this item, so the next record must count
        // 3 and last 125 * 5 = 625.
        previous._retryCount = 2;
        previous._ignoreDuration = 125;
        // Taken before the call, so that the record's own time can be checked against a window
        // from here to the moment of the comparison; an exact value would fail whenever the second
        // changes in between.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const auto record = createBlacklistEntry(previous, item);
        QCOMPARE(record._file, item._file);
        QCOMPARE(record._retryCount, 3);
        QCOMPARE(record._errorString, item._errorString);
        QCOMPARE(record._lastTryModtime, item._modtime);
        QCOMPARE(record._lastTryEtag, item._etag);
        QVERIFY(record._lastTryTime >= before && record._lastTryTime <= QDateTime::currentSecsSinceEpoch());
        QCOMPARE(record._ignoreDuration, qint64(625));
        QCOMPARE(record._renameTarget, item._renameTarget);
        QCOMPARE(record._errorCategory, SyncJournalErrorBlacklistRecord::Normal);
        QCOMPARE(record._requestId, item._requestId);
        QVERIFY(record.isValid());
    }

    void durationsGrow_data()
    {
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<QList<qint64>>("expected");
        // Each duration is five times the one before, up to the maximum: 78125 * 5 would be
        // 390625, so the seventh failure gets 86400 and stays there.
        QTest::newRow("server error") << SyncFileItem::NormalError << 500
                                      << QList<qint64>{25, 125, 625, 3125, 15625, 78125, 86400, 86400};
        // A 403 grows in the same way but has a lower ceiling: after 3125 the next step would be
        // 15625 and is cut to 3600.
        QTest::newRow("firewall") << SyncFileItem::NormalError << 403 << QList<qint64>{25, 125, 625, 3125, 3600, 3600};
        // 413 and 415 start at the maximum with the first failure instead of climbing to it.
        QTest::newRow("too large") << SyncFileItem::NormalError << 413 << QList<qint64>{86400, 86400};
        QTest::newRow("unsupported media") << SyncFileItem::NormalError << 415 << QList<qint64>{86400};
        // A soft error is counted but gives no waiting time, however often it is repeated.
        QTest::newRow("soft error") << SyncFileItem::SoftError << 412 << QList<qint64>{0, 0, 0};
    }

    void durationsGrow()
    {
        QFETCH(SyncFileItem::Status, status);
        QFETCH(int, httpCode);
        QFETCH(QList<qint64>, expected);
        // The length of the expected list decides how many failures are simulated, so a row can be
        // made longer without touching this code.
        QCOMPARE(durations(failedItem(status, httpCode), expected.size()), expected);
    }

    void insufficientStorageCategory()
    {
        // An empty previous record stands for a first failure.
        const auto record = createBlacklistEntry({}, failedItem(SyncFileItem::NormalError, 507));
        QCOMPARE(record._errorCategory, SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
    }

    void update_data()
    {
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<bool>("mayBeBlacklisted");
        QTest::addColumn<bool>("hadEntry"); // discovery saw an entry before this run
        QTest::addColumn<int>("previousRetries"); // 0: no record yet
        QTest::addColumn<SyncFileItem::Status>("expectedStatus");
        QTest::addColumn<int>("expectedRetries"); // 0: no record afterwards
        QTest::addColumn<QString>("expectedLog");
        using S = SyncFileItem::Status;
        QTest::newRow("first server error") << S::NormalError << 500 << false << false << 0 << S::NormalError << 1 << QString();
        // The status turns into BlacklistedError because the item already had an entry when the
        // run began; the first failure above keeps its NormalError.
        QTest::newRow("repeated, had an entry") << S::NormalError << 500 << false << true << 1 << S::BlacklistedError << 2 << QStringLiteral("blacklisting ");
        QTest::newRow("soft error recorded") << S::SoftError << 412 << false << false << 0 << S::SoftError << 1 << QString();
        // One earlier failure is enough: the second soft error in a row is raised to NormalError
        // and logged.
        QTest::newRow("soft error escalates") << S::SoftError << 412 << false << false << 1 << S::NormalError << 2 << QStringLiteral("escalating soft error on ");
        QTest::newRow("soft error with entry escalates") << S::SoftError << 412 << false << true << 1 << S::NormalError << 2 << QStringLiteral("escalating soft error on ");
        QTest::newRow("detail error") << S::DetailError << 404 << false << false << 0 << S::DetailError << 1 << QString();
        // HTTP code 0 means that no server answer was involved. Without the mark such an error is
        // not recorded, and the three earlier failures are dropped as well.
        QTest::newRow("local error is wiped") << S::NormalError << 0 << false << false << 3 << S::NormalError << 0 << QString();
        // The same local error leaves a record once _errorMayBeBlacklisted is set.
        QTest::newRow("local error marked by its job") << S::NormalError << 0 << true << false << 0 << S::NormalError << 1 << QString();
        QTest::newRow("fatal error without mark") << S::FatalError << 500 << false << false << 0 << S::FatalError << 0 << QString();
        QTest::newRow("name clash without mark") << S::FileNameClash << 0 << false << false << 0 << S::FileNameClash << 0 << QString();
    }

    void update()
    {
        QFETCH(SyncFileItem::Status, status);
        QFETCH(int, httpCode);
        QFETCH(bool, mayBeBlacklisted);
        QFETCH(bool, hadEntry);
        QFETCH(int, previousRetries);
        QFETCH(SyncFileItem::Status, expectedStatus);
        QFETCH(int, expectedRetries);
        QFETCH(QString, expectedLog);

        Test::JournalFixture journals;
        auto journal = journals.openJournal();
        auto item = failedItem(status, httpCode);
        item._errorMayBeBlacklisted = mayBeBlacklisted;
        item._hasBlacklistEntry = hadEntry;
        if (previousRetries > 0) {
            auto previous = createBlacklistEntry({}, item);
            // createBlacklistEntry gives a count of 1 for a first failure, so the count the row
            // asks for is written over it before the record is stored.
            previous._retryCount = previousRetries;
            journal->setErrorBlacklistEntry(previous);
        }

        // Capturing begins after the seeding, so a message found later comes from blacklistUpdate.
        Test::LogCapture log;
        blacklistUpdate(journal.get(), item);
        QCOMPARE(item._status, expectedStatus);
        const auto record = journal->errorBlacklistEntry(item._file);
        // An invalid record means that the journal has none, which the rows write as 0.
        QCOMPARE(record.isValid() ? record._retryCount : 0, expectedRetries);
        if (!expectedLog.isEmpty()) {
            QVERIFY(log.hasMessage(expectedLog));
        }
    }

    void environmentLimits_data()
    {
        QTest::addColumn<QByteArray>("minimum");
        QTest::addColumn<QByteArray>("maximum");
        QTest::addColumn<QByteArray>("expected"); // the durations of the first failure and of a 413
        QTest::newRow("defaults") << QByteArray() << QByteArray() << QByteArray("25 86400");
        QTest::newRow("minimum below 25") << QByteArray("10") << QByteArray() << QByteArray("25 86400");
        QTest::newRow("minimum 60") << QByteArray("60") << QByteArray() << QByteArray("60 86400");
        QTest::newRow("maximum 600") << QByteArray() << QByteArray("600") << QByteArray("25 600");
        // The maximum is raised to the minimum: 10 is below 25, so even a 413 is ignored for 25.
        QTest::newRow("maximum below the minimum") << QByteArray() << QByteArray("10") << QByteArray("25 25");
        // A maximum of 0 has the same effect as none, and so does text that is not a number in the
        // next row.
        QTest::newRow("maximum 0") << QByteArray() << QByteArray("0") << QByteArray("25 86400");
        QTest::newRow("not numbers") << QByteArray("soon") << QByteArray("later") << QByteArray("25 86400");
    }

    void environmentLimits()
    {
        QFETCH(QByteArray, minimum);
        QFETCH(QByteArray, maximum);
        QFETCH(QByteArray, expected);
        int exitCode = -1;
        const QByteArray output = Test::runSelf({QStringLiteral("printBlacklistLimits")},
                                                {{"TDC_PRINT_LIMITS", "1"},
                                                 {"TANDREL_BLACKLIST_TIME_MIN", minimum},
                                                 {"TANDREL_BLACKLIST_TIME_MAX", maximum}},
                                                &exitCode);
        QCOMPARE(exitCode, 0);
        // The line break belongs to the search text: without it "25 600" would also be found in
        // "25 6000". On failure the child's whole output is shown.
        QVERIFY2(output.contains(QByteArray("LIMITS " + expected + "\n")), output.constData());
    }

    // Run by environmentLimits in a child process: the limits are read once per process.
    void printBlacklistLimits()
    {
        // This slot is also called in an ordinary run of the whole test, where nobody reads its
        // output; the variable is set by environmentLimits.
        if (!qEnvironmentVariableIsSet("TDC_PRINT_LIMITS")) {
            QSKIP("runs in the child of environmentLimits");
        }
        const auto limits = []() -> QByteArray {
            // A first 500 shows the minimum and a 413 the maximum, so the two durations together
            // give both limits.
            return QByteArray::number(createBlacklistEntry({}, failedItem(SyncFileItem::NormalError, 500))._ignoreDuration)
                + ' ' + QByteArray::number(createBlacklistEntry({}, failedItem(SyncFileItem::NormalError, 413))._ignoreDuration);
        };
        // This call has to come before the variables are changed below. The second call must then
        // return the same values, which proves that the environment is not read again.
        const QByteArray first = limits();
        qputenv("TANDREL_BLACKLIST_TIME_MIN", "1000");
        qputenv("TANDREL_BLACKLIST_TIME_MAX", "2000");
        QCOMPARE(limits(), first);
        fprintf(stdout, "LIMITS %s\n", first.constData());
        fflush(stdout);
    }
};

QTEST_GUILESS_MAIN(TestErrorBlacklist)
#include "tst_errorblacklist.moc"
