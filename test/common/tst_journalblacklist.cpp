// The journal's error blacklist. CTest runs this twice: with the file system's
// default case handling and with "TANDREL_TEST_CASE_PRESERVING" set to 1, because
// the library fixes that choice when it loads.

#include "journalfixture.h"
#include "logcapture.h"
#include "syncjournaldb.h"
#include "testutils.h"
#include "utility.h"

#include <QTest>

#include <functional>

using namespace TDC;
using Record = SyncJournalErrorBlacklistRecord;

// Lets a test data column hold a std::function, as failingStatements needs. The macro specializes
// a template and so has to stand at global scope, outside the unnamed namespace. Operation below
// is an alias of the same type and is covered by it.
Q_DECLARE_METATYPE(std::function<void(SyncJournalDb &)>)

namespace {

using Operation = std::function<void(SyncJournalDb &)>;

// Builds a record that counts as valid: it has an ETag, a modification time and a positive try
// time. _renameTarget and _requestId keep their defaults, so a test that cares about them sets
// them itself. The quotes in the error string must survive storing.
Record makeRecord(const QString &file, Record::Category category = Record::Normal)
{
    Record rec;
    rec._file = file;
    rec._retryCount = 2;
    rec._errorString = QStringLiteral("Server replied \"507 Insufficient Storage\"");
    rec._errorCategory = category;
    rec._lastTryModtime = 1700000000;
    rec._lastTryEtag = "etag";
    rec._lastTryTime = 1700000100;
    rec._ignoreDuration = 3600;
    return rec;
}

// Compares field by field so that a failure names the field. A failing QCOMPARE returns from this
// helper only; the calling test is marked as failed but runs on.
void compareRecords(const Record &actual, const Record &expected)
{
    QCOMPARE(actual._file, expected._file);
    QCOMPARE(actual._retryCount, expected._retryCount);
    QCOMPARE(actual._errorString, expected._errorString);
    QCOMPARE(actual._errorCategory, expected._errorCategory);
    QCOMPARE(actual._lastTryModtime, expected._lastTryModtime);
    QCOMPARE(actual._lastTryEtag, expected._lastTryEtag);
    QCOMPARE(actual._lastTryTime, expected._lastTryTime);
    QCOMPARE(actual._ignoreDuration, expected._ignoreDuration);
    QCOMPARE(actual._renameTarget, expected._renameTarget);
    QCOMPARE(actual._requestId, expected._requestId);
}

} // namespace

// The tests write through the journal's blacklist calls and check the result through its lookups
// or, via storedPaths, through plain SQL. Their expected counts hold only if each test and each
// data row begins with an empty blacklist in _journal.
class TestJournalBlacklist : public Test::JournalTestCase
{
    Q_OBJECT

    void store(const QStringList &files)
    {
        for (const auto &file : files) {
            _journal->setErrorBlacklistEntry(makeRecord(file));
        }
    }

    // Reads the table directly, past the journal's own lookups, so paths appear in the letter case
    // they were stored in. The ORDER BY gives a fixed order to compare lists with.
    QStringList storedPaths()
    {
        QStringList paths;
        for (const auto &row : Test::JournalFixture::rows(*_journal, "SELECT path FROM blacklist ORDER BY path")) {
            paths << row.first().toString();
        }
        return paths;
    }

private slots:
    void roundTripAndReplacement()
    {
        Record first = makeRecord(QStringLiteral("dir/Grüße.txt"), Record::InsufficientRemoteStorage);
        first._renameTarget = QStringLiteral("dir/target.txt");
        first._requestId = "f0e1d2c3";
        Test::LogCapture log;
        _journal->setErrorBlacklistEntry(first);
        QVERIFY(log.hasMessage(QStringLiteral("Setting blacklist entry for \"dir/Grüße.txt\" 2")));
        // No open() follows, so the lookup itself has to reopen the journal and find what was
        // written before the close.
        _journal->close();
        const Record back = _journal->errorBlacklistEntry(first._file);
        compareRecords(back, first);
        QVERIFY(back.isValid());

        // A second write replaces every column.
        Record second = makeRecord(first._file);
        // The second record is back in the Normal category and has no rename target or request id,
        // so anything left over from the first would show in the comparison.
        second._retryCount = 5;
        second._errorString = QStringLiteral("other");
        second._lastTryEtag.clear();
        _journal->setErrorBlacklistEntry(second);
        compareRecords(_journal->errorBlacklistEntry(first._file), second);
        // Both writes used the same path, which must leave one row.
        QCOMPARE(_journal->errorBlackListEntryCount(), 1);
    }

    void validity_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<qint64>("modtime");
        QTest::addColumn<qint64>("lastTryTime");
        QTest::addColumn<bool>("valid");

        // The rows spell out the rule for a valid record: an ETag or a nonzero modification time,
        // and in either case a try time above zero.
        QTest::newRow("complete") << "a" << QByteArray("e") << qint64(1) << qint64(1) << true;
        QTest::newRow("etag only") << "a" << QByteArray("e") << qint64(0) << qint64(1) << true;
        // The time is -1 on purpose: any value other than 0 counts as a modification time,
        // negative ones included.
        QTest::newRow("modtime only") << "a" << QByteArray() << qint64(-1) << qint64(1) << true;
        QTest::newRow("neither etag nor modtime") << "a" << QByteArray() << qint64(0) << qint64(1) << false;
        QTest::newRow("never tried") << "a" << QByteArray("e") << qint64(1) << qint64(0) << false;
        QTest::newRow("negative try time") << "a" << QByteArray("e") << qint64(1) << qint64(-5) << false;
    }

    // Invalid records are stored too, and read back as invalid.
    void validity()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, etag);
        QFETCH(qint64, modtime);
        QFETCH(qint64, lastTryTime);
        QFETCH(bool, valid);

        Record rec = makeRecord(file);
        rec._lastTryEtag = etag;
        rec._lastTryModtime = modtime;
        rec._lastTryTime = lastTryTime;
        // Validity is checked before storing and again after reading back, so a column that
        // changed its value on the way would be noticed.
        QCOMPARE(rec.isValid(), valid);
        _journal->setErrorBlacklistEntry(rec);
        QCOMPARE(_journal->errorBlackListEntryCount(), 1);
        QCOMPARE(_journal->errorBlacklistEntry(file).isValid(), valid);
        // A default record is invalid, which is what lets callers use isValid() to tell that a
        // lookup found nothing.
        QVERIFY(!Record().isValid());
    }

    // On a case-preserving file system an entry is found and wiped under any
    // letter case of its path, and the name asked for is the one returned.
    void letterCase()
    {
        // The expected results follow the setting in force, so the same checks serve both runs,
        // and the logged line tells which one it was.
        const bool ignoresCase = Utility::fsCasePreserving();
        qInfo() << "case-preserving file system:" << ignoresCase;
        // Paths that differ only in case stay separate rows under either setting: x and X make the
        // count 3, not 2.
        store({QStringLiteral("dir/a.txt"), QStringLiteral("x"), QStringLiteral("X")});
        QCOMPARE(_journal->errorBlackListEntryCount(), 3);

        const Record found = _journal->errorBlacklistEntry(QStringLiteral("dir/A.txt"));
        QCOMPARE(found.isValid(), ignoresCase);
        if (ignoresCase) {
            QCOMPARE(found._file, QStringLiteral("dir/A.txt"));
        }

        _journal->wipeErrorBlacklistEntry(QStringLiteral("dir/A.txt"));
        // Where case is ignored, wiping dir/A.txt removes dir/a.txt; otherwise it matches no row
        // and the entry stays.
        QCOMPARE(_journal->errorBlacklistEntry(QStringLiteral("dir/a.txt")).isValid(), !ignoresCase);
        // The direct query shows that the row itself is gone, not merely missed by the lookup.
        QCOMPARE(storedPaths().contains(QStringLiteral("dir/a.txt")), !ignoresCase);
    }

    void emptyPathRunsNothing()
    {
        // An empty path must be turned away before the database is touched. A journal that cannot
        // be reached makes this visible, since an attempt to use it would be expected to leave
        // messages in the log.
        auto journal = _fixture.unreachableJournal();
        Test::LogCapture log;
        QVERIFY(!journal->errorBlacklistEntry(QString()).isValid());
        journal->wipeErrorBlacklistEntry(QString());
        QVERIFY(log.messages().isEmpty());
    }

    void wipes()
    {
        // The result is the number of rows deleted, so an empty blacklist gives 0, distinct from
        // the -1 that reports a failure.
        QCOMPARE(_journal->wipeErrorBlacklist(), 0);

        store({QStringLiteral("a"), QStringLiteral("b")});
        _journal->setErrorBlacklistEntry(makeRecord(QStringLiteral("full1"), Record::InsufficientRemoteStorage));
        _journal->setErrorBlacklistEntry(makeRecord(QStringLiteral("full2"), Record::InsufficientRemoteStorage));
        // Removes full1 and full2 by category; a and b were stored as Normal and must remain.
        _journal->wipeErrorBlacklistCategory(Record::InsufficientRemoteStorage);
        QCOMPARE(storedPaths(), (QStringList{"a", "b"}));

        _journal->wipeErrorBlacklistEntry(QStringLiteral("a"));
        QCOMPARE(storedPaths(), QStringList{"b"});

        store({QStringLiteral("c"), QStringLiteral("d")});
        // b is left from above, and with c and d that makes three deleted rows.
        QCOMPARE(_journal->wipeErrorBlacklist(), 3);
        QCOMPARE(_journal->errorBlackListEntryCount(), 0);
    }

    void staleEntries_data()
    {
        QTest::addColumn<QStringList>("keep");
        QTest::addColumn<bool>("refuseDeletingC");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("remaining");

        // The trigger is in place here too, yet the result is true: c is on the keep list, so no
        // deletion of it may be tried.
        QTest::newRow("keep all") << QStringList{"a", "b", "c"} << true << true << QStringList{"a", "b", "c"};
        QTest::newRow("keep none") << QStringList{} << false << true << QStringList{};
        // Paths to keep are compared exactly, even where lookups ignore case, so B does not save
        // b.
        QTest::newRow("letter case does not keep") << QStringList{"B"} << false << true << QStringList{};
        // a is stale and goes, b is kept, and c is refused. The call reports false, but the
        // deletion of a is not taken back.
        QTest::newRow("deletion fails") << QStringList{"b"} << true << false << QStringList{"b", "c"};
    }

    void staleEntries()
    {
        QFETCH(QStringList, keep);
        QFETCH(bool, refuseDeletingC);
        QFETCH(bool, result);
        QFETCH(QStringList, remaining);

        store({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        if (refuseDeletingC) {
            // The trigger aborts a DELETE that hits the row c and lets the others through, giving
            // a failure for a single entry.
            QVERIFY(Test::JournalFixture::exec(*_journal,
                                               "CREATE TRIGGER refuse BEFORE DELETE ON blacklist WHEN old.path = 'c' "
                                               "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
        }
        QCOMPARE(_journal->deleteStaleErrorBlacklistEntries(QSet<QString>(keep.cbegin(), keep.cend())), result);
        QCOMPARE(storedPaths(), remaining);
    }

    void unreachableJournal()
    {
        // Calls without a result must simply return, and the others report failure in their own
        // way: an invalid record, false, 0 or -1. A count of 0 therefore cannot be told from an
        // empty blacklist, while -1 from wipeErrorBlacklist can.
        auto journal = _fixture.unreachableJournal();
        journal->setErrorBlacklistEntry(makeRecord(QStringLiteral("a")));
        journal->wipeErrorBlacklistEntry(QStringLiteral("a"));
        journal->wipeErrorBlacklistCategory(Record::Normal);
        QVERIFY(!journal->errorBlacklistEntry(QStringLiteral("a")).isValid());
        QVERIFY(!journal->deleteStaleErrorBlacklistEntries({}));
        QCOMPARE(journal->errorBlackListEntryCount(), 0);
        QCOMPARE(journal->wipeErrorBlacklist(), -1);
        // None of the calls above may have created the journal file.
        QVERIFY(!journal->exists());
    }

    void failingStatements_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("context");

        // The lambda is wrapped in Operation because the type streamed into a row must be the
        // column's own type.
        QTest::newRow("wipe all") << Operation([](SyncJournalDb &journal) {
            // A mismatch here returns from the lambda only, but is still recorded against the
            // running test.
            QCOMPARE(journal.wipeErrorBlacklist(), -1);
        }) << QStringLiteral("Deletion of whole blacklist failed");
        QTest::newRow("wipe entry") << Operation([](SyncJournalDb &journal) {
            // The path has to be that of the entry failingStatements stores. A wipe that matches
            // no row would not fire the trigger and so would not fail. The Normal category in the
            // next row is chosen for the same reason.
            journal.wipeErrorBlacklistEntry(QStringLiteral("c"));
        }) << QStringLiteral("Deletion of blacklist item failed.");
        QTest::newRow("wipe category") << Operation([](SyncJournalDb &journal) {
            journal.wipeErrorBlacklistCategory(Record::Normal);
        }) << QStringLiteral("Deletion of blacklist category failed.");
    }

    // Deletions that fail go through the failure path and close the journal.
    void failingStatements()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, context);

        store({QStringLiteral("c")});
        QVERIFY(Test::JournalFixture::exec(
            *_journal, "CREATE TRIGGER refuse BEFORE DELETE ON blacklist BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
        // Makes sure the journal is open beforehand, so that finding it closed later is the work
        // of the operation.
        QVERIFY(_journal->open());

        // Capturing starts after the setup, so only messages of the operation count.
        Test::LogCapture log;
        operation(*_journal);
        QVERIFY2(log.hasWarning(QStringLiteral("SQL Error \"%1\"").arg(context)), qPrintable(context));
        QVERIFY(!_journal->isOpen());
        // The refused deletion must leave the entry in place.
        QCOMPARE(storedPaths(), QStringList{"c"});
    }
};

QTEST_GUILESS_MAIN(TestJournalBlacklist)
#include "tst_journalblacklist.moc"
