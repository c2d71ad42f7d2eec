// Pin states in the journal: stored states, their inheritance, subtrees and the
// clean-up of stale rows.

#include "journalfixture.h"
#include "logcapture.h"
#include "syncjournaldb.h"
#include "testutils.h"

#include <QTest>

using namespace TDC;

namespace {

using PinRows = QList<std::pair<QByteArray, PinState>>;

// A flags table without the journal's columns: every pin-state statement fails
// to prepare, while the journal still connects.
const QByteArray brokenFlagsTable = QByteArrayLiteral("DROP TABLE flags; CREATE TABLE flags (other TEXT);");

// Takes the list by value, so the caller's rows keep their order. Pairs compare by the path's
// bytes first, which puts "a-b" before "a/b" and "a/b" before "ab"; expected lists have to be
// written in that order.
PinRows sorted(PinRows rows)
{
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace

// Each test writes rows through pins() and compares three readings of them: the raw state of one
// path, the effective state after inheritance, and the recursive state that also looks at the
// subtree. The tests count on an empty flags table at their start, since wipe() and staleRows()
// compare the complete list of rows that remain.
class TestJournalPinStates : public Test::JournalTestCase
{
    Q_OBJECT

    SyncJournalDb::PinStateInterface pins() { return _journal->internalPinStates(); }

    // Stores the rows in the given order, so a later entry for the same path replaces an earlier
    // one. A failing QVERIFY leaves only this helper: the failure is recorded, the remaining rows
    // are skipped and the calling test goes on.
    void store(const PinRows &rows)
    {
        for (const auto &[path, state] : rows) {
            QVERIFY(pins().setForPath(path, state));
        }
    }

private slots:
    void emptyTable()
    {
        for (const QByteArray path : {"", "a", "a/b/c"}) {
            // A path without a row reads as Inherited, while resolving it ends in the default
            // AlwaysLocal, for a top-level path as well as a nested one.
            QCOMPARE(pins().rawForPath(path), PinState::Inherited);
            QCOMPARE(pins().effectiveForPath(path), PinState::AlwaysLocal);
            QCOMPARE(pins().effectiveForPathRecursive(path), PinState::AlwaysLocal);
        }
        QCOMPARE(pins().rawList(), PinRows());
    }

    void inheritance_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<PinState>("effective");
        QTest::addColumn<PinState>("recursive");

        // Stored: the root OnlineOnly, a/b AlwaysLocal, a/b/x Inherited.
        QTest::newRow("root") << QByteArray() << PinState::OnlineOnly << PinState::Inherited;
        // The path itself resolves to OnlineOnly through the root, but a/b below it is
        // AlwaysLocal. No single state fits the subtree, and the recursive answer for that is
        // Inherited.
        QTest::newRow("a, mixed below") << QByteArray("a") << PinState::OnlineOnly << PinState::Inherited;
        QTest::newRow("a/b") << QByteArray("a/b") << PinState::AlwaysLocal << PinState::AlwaysLocal;
        QTest::newRow("below a/b") << QByteArray("a/b/c") << PinState::AlwaysLocal << PinState::AlwaysLocal;
        // The Inherited row at a/b/x makes no difference in either direction: a/b/x still resolves
        // to a/b, and a/b above it still counts as uniform.
        QTest::newRow("Inherited row ignored") << QByteArray("a/b/x") << PinState::AlwaysLocal
                                               << PinState::AlwaysLocal;
        QTest::newRow("a/x") << QByteArray("a/x") << PinState::OnlineOnly << PinState::OnlineOnly;
        QTest::newRow("ab is no child of a") << QByteArray("ab") << PinState::OnlineOnly << PinState::OnlineOnly;
        // In byte order '-' comes before '/' and '0' right after it, so the children of a lie
        // between "a/" and "a0". The paths a-b and ab fall outside that range, and a subtree match
        // on the bare prefix "a" would wrongly take them in.
        QTest::newRow("a-b sorts between a/ and a0")
            << QByteArray("a-b") << PinState::OnlineOnly << PinState::OnlineOnly;
    }

    void inheritance()
    {
        QFETCH(QByteArray, path);
        QFETCH(PinState, effective);
        QFETCH(PinState, recursive);

        store({{"", PinState::OnlineOnly}, {"a/b", PinState::AlwaysLocal}, {"a/b/x", PinState::Inherited}});
        QCOMPARE(pins().effectiveForPath(path), effective);
        QCOMPARE(pins().effectiveForPathRecursive(path), recursive);
    }

    void rawStatesAndReplacement()
    {
        // The third entry meets the row of the second and replaces it, which the row count of 1
        // below confirms.
        store({{"a", PinState::Unspecified}, {"a/b", PinState::Excluded}, {"a/b", PinState::Inherited}});

        // Inherited is stored as a row of its own and read back raw, but does
        // not count when states are resolved: a/b falls back to a.
        QCOMPARE(pins().rawForPath("a/b"), PinState::Inherited);
        QCOMPARE(pins().effectiveForPath("a/b"), PinState::Unspecified);
        QCOMPARE(pins().rawForPath("a"), PinState::Unspecified);
        // The raw answer is the same for a path without a row and for a stored Inherited; only
        // rawList() tells the two apart.
        QCOMPARE(pins().rawForPath("a/c"), PinState::Inherited);
        QCOMPARE(sorted(*pins().rawList()), PinRows({{"a", PinState::Unspecified}, {"a/b", PinState::Inherited}}));
        QCOMPARE(Test::JournalFixture::value(*_journal, "SELECT count(*) FROM flags WHERE path = 'a/b'").toInt(), 1);

        // A state of its own and nothing below it.
        QCOMPARE(pins().effectiveForPathRecursive("a"), PinState::Unspecified);
    }

    void wipe_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArrayList>("kept");

        QTest::newRow("a and below") << QByteArray("a") << QByteArrayList{"", "a-b", "ab", "b"};
        QTest::newRow("a/b and below") << QByteArray("a/b") << QByteArrayList{"", "a", "a-b", "ab", "b"};
        QTest::newRow("everything") << QByteArray() << QByteArrayList{};
        // Wiping a path that has no rows counts as success and leaves all seven rows in place.
        QTest::newRow("no such path") << QByteArray("c")
                                      << QByteArrayList{"", "a", "a-b", "a/b", "a/b/c", "ab", "b"};
    }

    void wipe()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArrayList, kept);

        store({{"", PinState::OnlineOnly},
               {"a", PinState::AlwaysLocal},
               {"a/b", PinState::OnlineOnly},
               {"a/b/c", PinState::Unspecified},
               {"ab", PinState::AlwaysLocal},
               {"a-b", PinState::AlwaysLocal},
               {"b", PinState::Excluded}});
        QVERIFY(pins().wipeForPathAndBelow(path));

        QByteArrayList remaining;
        // sorted() returns a list of its own, which the loop keeps alive. The optional that
        // rawList() returns is gone once the loop starts, so a reference into it would dangle.
        for (const auto &row : sorted(*pins().rawList())) {
            remaining << row.first;
        }
        QCOMPARE(remaining, kept);
    }

    void staleRows()
    {
        for (const QByteArray path : {"kept", "kept/file"}) {
            SyncJournalFileRecord rec;
            rec._path = path;
            rec._modtime = 1700000000;
            QVERIFY(_journal->setFileRecord(rec));
        }
        store({{"", PinState::OnlineOnly},
               {"kept", PinState::AlwaysLocal},
               {"kept/file", PinState::OnlineOnly},
               {"gone", PinState::OnlineOnly},
               {"kept/gone", PinState::AlwaysLocal}});
        // With its record deleted, kept/file joins gone and kept/gone as a stale row. The root's
        // row stays although no file record was stored for it.
        QVERIFY(_journal->deleteFileRecord(QStringLiteral("kept/file")));

        _journal->deleteStaleFlagsEntries();
        QCOMPARE(sorted(*pins().rawList()), PinRows({{"", PinState::OnlineOnly}, {"kept", PinState::AlwaysLocal}}));
    }

    // A database error is never taken for a state: the reads give nothing and
    // the writes say that they failed.
    void databaseErrors()
    {
        // The first pass cannot connect at all; the second connects but finds a flags table its
        // statements cannot use.
        for (const bool connected : {false, true}) {
            auto journal = connected ? _fixture.openJournal() : _fixture.unreachableJournal();
            if (connected) {
                QVERIFY(Test::JournalFixture::exec(*journal, brokenFlagsTable));
            }
            // This local hides the pins() method, which would reach the fixture's intact journal
            // instead.
            auto pins = journal->internalPinStates();
            Test::LogCapture log;
            QCOMPARE(pins.rawForPath("a"), Optional<PinState>());
            QCOMPARE(pins.effectiveForPath("a"), Optional<PinState>());
            QCOMPARE(pins.effectiveForPathRecursive("a"), Optional<PinState>());
            QVERIFY(!pins.setForPath("a", PinState::OnlineOnly));
            QVERIFY(!pins.wipeForPathAndBelow("a"));
            // The order matters here: the failures so far leave a connected journal open, whereas
            // the failing rawList() on the next line closes it.
            QCOMPARE(journal->isOpen(), connected);
            // No value at all, unlike the empty list that emptyTable() gets from a table without
            // rows.
            QVERIFY(!pins.rawList());
            if (connected) {
                QVERIFY(log.hasWarning(QStringLiteral("database error:")));
                QVERIFY(log.hasWarning(QStringLiteral("SQL Error \"PinStateInterface::rawList\"")));
                QVERIFY(log.hasAssertion());
                QVERIFY(!journal->isOpen());
            }
        }
    }

    void staleRowsFailure()
    {
        QVERIFY(Test::JournalFixture::exec(*_journal, brokenFlagsTable));
        Test::LogCapture log;
        _journal->deleteStaleFlagsEntries();
        QVERIFY(log.hasWarning(QStringLiteral("SQL Error \"deleteStaleFlagsEntries\"")));
        QVERIFY(!_journal->isOpen());
    }

    void registeredWithMetaObject()
    {
        const QMetaEnum metaEnum = QMetaEnum::fromType<PinState>();
        // Adding or removing a state, or giving OnlineOnly another number than 2, shows up here.
        QCOMPARE(metaEnum.keyCount(), 5);
        QCOMPARE(metaEnum.valueToKey(static_cast<int>(PinState::Excluded)), "Excluded");
        QCOMPARE(metaEnum.keyToValue("OnlineOnly"), 2);
    }
};

QTEST_GUILESS_MAIN(TestJournalPinStates)
#include "tst_journalpinstates.moc"
