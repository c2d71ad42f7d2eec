/*
 * Plays the calls of sync runs into a LocalDiscoveryTracker and checks which paths the next local
 * discovery would have to walk. Starting a partial run sets the touched paths aside and leaves the
 * visible set empty. During the run, synced items are struck from the paths set aside, while
 * failed items go into the visible set. A failed finish brings the rest back and a successful one
 * drops it. Expected log lines are announced before the call that prints them, as QTest matches
 * their exact text and fails a test whose announced line does not come.
 */
#include "localdiscoverytracker.h"

#include <QLoggingCategory>
#include <QTest>

using namespace TDC;
using namespace VorelEnums;

namespace {

using Paths = QStringList;

// The instruction defaults to one that means work, so that a row without a status counts as
// unsynced unless it names another instruction.
SyncFileItemPtr completed(const QString &file, SyncFileItem::Status status,
    SyncInstructions instruction = VOREL_INSTRUCTION_SYNC, const QString &renameTarget = {})
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_status = status;
    item->_instruction = instruction;
    item->_renameTarget = renameTarget;
    return item;
}

// Copies the paths in the tracker's own order, so the comparisons check sorting and duplicates as
// well as content.
Paths pending(const LocalDiscoveryTracker &tracker)
{
    const auto &paths = tracker.localDiscoveryPaths();
    return Paths(paths.cbegin(), paths.cend());
}

} // namespace

class TestLocalDiscoveryTracker : public QObject
{
    Q_OBJECT

private slots:
    // Without a status the instruction decides: nothing to do or metadata only counts as synced, a
    // pending sync does not.
    void testSyncedStatuses_data()
    {
        QTest::addColumn<SyncFileItemPtr>("item");
        QTest::addColumn<bool>("synced");

        QTest::newRow("success") << completed("a", SyncFileItem::Success) << true;
        QTest::newRow("conflict") << completed("a", SyncFileItem::Conflict) << true;
        QTest::newRow("ignored") << completed("a", SyncFileItem::FileIgnored) << true;
        QTest::newRow("restoration") << completed("a", SyncFileItem::Restoration) << true;
        QTest::newRow("unchanged") << completed("a", SyncFileItem::NoStatus, VOREL_INSTRUCTION_NONE) << true;
        QTest::newRow("metadata only") << completed("a", SyncFileItem::NoStatus, VOREL_INSTRUCTION_UPDATE_METADATA)
                                       << true;
        QTest::newRow("no status with work") << completed("a", SyncFileItem::NoStatus, VOREL_INSTRUCTION_SYNC) << false;
        QTest::newRow("fatal") << completed("a", SyncFileItem::FatalError) << false;
        QTest::newRow("normal") << completed("a", SyncFileItem::NormalError) << false;
        QTest::newRow("soft") << completed("a", SyncFileItem::SoftError) << false;
        QTest::newRow("locked") << completed("a", SyncFileItem::FileLocked) << false;
        QTest::newRow("invalid name") << completed("a", SyncFileItem::FileNameInvalid) << false;
        QTest::newRow("invalid on server") << completed("a", SyncFileItem::FileNameInvalidOnServer) << false;
        QTest::newRow("clash") << completed("a", SyncFileItem::FileNameClash) << false;
        QTest::newRow("detail") << completed("a", SyncFileItem::DetailError) << false;
        QTest::newRow("blacklisted") << completed("a", SyncFileItem::BlacklistedError) << false;
    }

    // A synced item leaves the running set; anything else is walked again next time.
    void testSyncedStatuses()
    {
        QFETCH(SyncFileItemPtr, item);
        QFETCH(bool, synced);

        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.startSyncPartialDiscovery();
        // The path now belongs to the running sync; the visible set collects what the next one
        // needs.
        QVERIFY(tracker.localDiscoveryPaths().empty());
        if (!synced) {
            QTest::ignoreMessage(QtWarningMsg, "inserted error item \"a\"");
        }
        // A failed item is visible at once, before the run has finished.
        tracker.slotItemCompleted(item);
        QCOMPARE(pending(tracker), synced ? Paths() : Paths { "a" });

        // Even a failed run does not bring a synced path back.
        QTest::ignoreMessage(QtWarningMsg, "sync failed, keeping last sync's local discovery path list");
        tracker.slotSyncFinished(false);
        QCOMPARE(pending(tracker), synced ? Paths() : Paths { "a" });
    }

    // Three runs on one tracker, each starting from what the one before left, so the order of the
    // blocks matters.
    void testRunByRun()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("b"));
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.addTouchedPath(QStringLiteral("A"));
        tracker.addTouchedPath(QStringLiteral("old"));
        tracker.addTouchedPath(QStringLiteral("never"));
        // Six calls give five paths: the second "a" is merged, "A" stays separate because case
        // counts, and capitals sort first.
        QCOMPARE(pending(tracker), (Paths { "A", "a", "b", "never", "old" }));

        // Run 1 fails: what completed as synced is done, the rest comes back.
        tracker.startSyncPartialDiscovery();
        tracker.addTouchedPath(QStringLiteral("during")); // touched while the run goes on
        tracker.slotItemCompleted(completed("a", SyncFileItem::Success));
        // A rename is listed under its old path here; "new" was not touched and does not appear
        // afterwards.
        tracker.slotItemCompleted(completed("old", SyncFileItem::Success, VOREL_INSTRUCTION_RENAME, "new"));
        // The path was touched after the start, so it waits for the next run. A completion
        // reported now must not clear it, or a change made after the item was handled would be
        // missed.
        tracker.slotItemCompleted(completed("during", SyncFileItem::Success)); // not this run's path
        QTest::ignoreMessage(QtWarningMsg, "inserted error item \"b\"");
        tracker.slotItemCompleted(completed("b", SyncFileItem::NormalError));
        // "A" and "never" are still set aside: they had no completion, and only the end of the run
        // decides about them.
        QCOMPARE(pending(tracker), (Paths { "b", "during" }));
        QTest::ignoreMessage(QtWarningMsg, "sync failed, keeping last sync's local discovery path list");
        tracker.slotSyncFinished(false);
        // Joins both sets: "b" and "during" were already waiting, "A" and "never" come back, and
        // the synced "a" and "old" stay gone.
        QCOMPARE(pending(tracker), (Paths { "A", "b", "during", "never" }));

        // Run 2 succeeds: only the items that did not sync stay.
        tracker.startSyncPartialDiscovery();
        QVERIFY(tracker.localDiscoveryPaths().empty());
        QTest::ignoreMessage(QtWarningMsg, "inserted error item \"during\"");
        tracker.slotItemCompleted(completed("during", SyncFileItem::SoftError));
        tracker.slotSyncFinished(true);
        // "A", "b" and "never" had no completion in this run either, but its success covers them,
        // so they are forgotten.
        QCOMPARE(pending(tracker), Paths { "during" });

        // A rename target that was touched is synced by the rename.
        tracker.addTouchedPath(QStringLiteral("x"));
        tracker.addTouchedPath(QStringLiteral("y"));
        tracker.startSyncPartialDiscovery();
        // One completion has to strike two paths, the source "x" and the target "y".
        tracker.slotItemCompleted(completed("x", SyncFileItem::Success, VOREL_INSTRUCTION_RENAME, "y"));
        tracker.slotItemCompleted(completed("during", SyncFileItem::Success));
        QTest::ignoreMessage(QtWarningMsg, "sync failed, keeping last sync's local discovery path list");
        // Ended as failed on purpose: a success would forget leftovers anyway, while a failure
        // would bring back "x", "y" or "during" if one of them had not been struck.
        tracker.slotSyncFinished(false);
        QVERIFY(tracker.localDiscoveryPaths().empty());
    }

    // A full run walks everything, so it needs no path list, but it must still collect paths for
    // the partial run that may follow.
    void testFullDiscovery()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.startSyncPartialDiscovery();
        QTest::ignoreMessage(QtWarningMsg, "sync failed, keeping last sync's local discovery path list");
        tracker.slotSyncFinished(false);
        // No item was reported for "a", so the failed run hands it back.
        QCOMPARE(pending(tracker), Paths { "a" });

        // A full run right after a failed one starts from nothing.
        tracker.startSyncFullDiscovery();
        QVERIFY(tracker.localDiscoveryPaths().empty());
        QTest::ignoreMessage(QtWarningMsg, "inserted error item \"c\"");
        tracker.slotItemCompleted(completed("c", SyncFileItem::NormalError)); // failures still count
        tracker.addTouchedPath(QStringLiteral("d"));
        QTest::ignoreMessage(QtWarningMsg, "sync failed, keeping last sync's local discovery path list");
        tracker.slotSyncFinished(false);
        // "a" is missing although this run failed too: the full start dropped it for good instead
        // of setting it aside. "c" comes from the failed item and "d" from the touch during the
        // run.
        QCOMPARE(pending(tracker), (Paths { "c", "d" }));
    }

    void testDebugLines()
    {
        // Debug output of this category has to be on before the first call, or the announced lines
        // would not be printed and the test would fail.
        QLoggingCategory::setFilterRules(QStringLiteral("cirrane.sync.localdiscoverytracker.debug=true"));
        LocalDiscoveryTracker tracker;
        QTest::ignoreMessage(QtDebugMsg, "inserted touched \"a\"");
        tracker.addTouchedPath(QStringLiteral("a"));
        QTest::ignoreMessage(QtDebugMsg, "partial discovery with paths: QList(\"a\")");
        tracker.startSyncPartialDiscovery();
        QTest::ignoreMessage(QtDebugMsg, "wiped successful item \"a\"");
        tracker.slotItemCompleted(completed("a", SyncFileItem::Success));
        tracker.slotItemCompleted(completed("a", SyncFileItem::Success)); // nothing left to wipe: no line
        QTest::ignoreMessage(QtDebugMsg, "sync success, forgetting last sync's local discovery path list");
        tracker.slotSyncFinished(true);
        QTest::ignoreMessage(QtDebugMsg, "full discovery");
        tracker.startSyncFullDiscovery();
        // Filter rules apply to the whole process, so they are cleared again for whatever runs
        // afterwards.
        QLoggingCategory::setFilterRules(QString());
    }
};

// Provides a QCoreApplication without a GUI. The moc include below is needed because the Q_OBJECT
// class is defined in a source file.
QTEST_GUILESS_MAIN(TestLocalDiscoveryTracker)
#include "tst_localdiscoverytracker.moc"
