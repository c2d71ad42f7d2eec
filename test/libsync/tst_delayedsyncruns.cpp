/*
 * Checks the delayed runs that the sync engine plans for files it has to come back to later, such
 * as locked ones. Discovery asks for a file and a delay, the engine groups the requests into
 * buckets by delay, and each bucket joins a nearby timer or gets one of its own. The first tests
 * drive these steps one at a time through SyncEngineTestAccess, with a discovery phase replaced
 * for each simulated run while the timers stay in the engine. The last two make real runs against
 * a test server and change the lock of a file there.
 */
#include "discoveryphase.h"
#include "filetree.h"
#include "syncenginetestaccess.h"
#include "syncjournalfilerecord.h"
#include "syncrunharness.h"
#include "testutils.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;
using namespace TDC::Test;

using Access = SyncEngineTestAccess;
using TimerPtr = QSharedPointer<SyncEngine::ScheduledSyncTimer>;

namespace {

// "a=60 b=119": files and their delays in seconds, as discovery reports them.
QHash<QString, qint64> delays(const QString &text)
{
    // Empty text gives an empty hash, so a data row can leave out its earlier run. A file named
    // twice keeps its last delay. Every entry needs its "=", because the second part is read
    // without a check.
    QHash<QString, qint64> result;
    for (const QString &entry : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(QLatin1Char('='));
        result.insert(parts.at(0), parts.at(1).toLongLong());
    }
    return result;
}

// "1:119:a,b 2:120:c": bucket index, delay and sorted files of every bucket, by index.
QString describe(const QHash<qint64, SyncEngine::ScheduledSyncBucket> &buckets)
{
    // QHash has no fixed order; sorting the indexes, and the files of each bucket, gives one text
    // that the rows can compare with.
    QList<qint64> indexes = buckets.keys();
    std::sort(indexes.begin(), indexes.end());
    QStringList parts;
    for (const qint64 index : indexes) {
        QStringList files = buckets.value(index).files;
        files.sort();
        parts.append(QStringLiteral("%1:%2:%3").arg(index).arg(buckets.value(index).delaySeconds).arg(files.join(QLatin1Char(','))));
    }
    return parts.join(QLatin1Char(' '));
}

// An engine with a discovery phase of the test's own, new for each run as the engine's is,
// whose delayed-run requests the test makes. The phase goes before the engine.
struct DelayedRunFixture
{
    // Members are destroyed in reverse order, so the phase goes before the harness and its engine.
    // The destructor therefore takes the phase away from the engine first, which would otherwise
    // be left with a pointer to a freed object.
    SyncRunHarness harness;
    std::unique_ptr<DiscoveryPhase> phase;

    bool start()
    {
        if (!harness.start()) {
            return false;
        }
        newRun();
        return true;
    }
    ~DelayedRunFixture() { Access::setDiscovery(harness.engine(), nullptr); }

    SyncEngine &engine() { return harness.engine(); }

    // Replaces the discovery phase, and with it the requests of the run before; the timers belong
    // to the engine and stay. The engine is given the new phase before the assignment frees the
    // old one, so its pointer stays valid throughout.
    DiscoveryPhase &newRun()
    {
        auto next = std::make_unique<DiscoveryPhase>();
        Access::setDiscovery(harness.engine(), next.get());
        phase = std::move(next);
        return *phase;
    }
    // A new run's discovery asks for the files and delays of text.
    void request(const QString &text)
    {
        DiscoveryPhase &run = newRun();
        const auto requested = delays(text);
        for (auto it = requested.cbegin(); it != requested.cend(); ++it) {
            run.scheduleSyncOf(it.key(), it.value());
        }
    }
    // A run's scheduling step for the files and delays of text.
    void schedule(const QString &text)
    {
        // request() only records files and delays in the phase. It is the engine's scheduling step
        // that turns them into timers, which is why grouping() can stop after request() and look
        // at the buckets.
        request(text);
        Access::scheduleFilesDelayedSync(engine());
    }
    void unschedule(const QStringList &files)
    {
        DiscoveryPhase &run = newRun();
        for (const QString &file : files) {
            run.unscheduleSyncOf(file);
        }
        Access::unscheduleFilesDelayedSync(engine());
    }
    QList<TimerPtr> timers() { return Access::delayedSyncTimers(harness.engine()); }
    TimerPtr timerOf(const QString &file) { return Access::delayedSyncTimerOf(engine(), file); }
};

// A file of the server locked by another user from now on for an hour.
void lockOnServer(SyncRunHarness &harness, const QString &file)
{
    harness.server().state().files(QStringLiteral("alice"))->updateMetadata({ file }, [](TestServer::EntryMetadata &meta) {
        meta.lock.locked = true;
        meta.lock.ownerType = 0;
        meta.lock.owner = QStringLiteral("bob");
        meta.lock.ownerDisplayName = QStringLiteral("Bob");
        // The lock runs out at time plus timeout, both in whole seconds, so a test can let it
        // expire by moving the time back.
        meta.lock.time = QDateTime::currentSecsSinceEpoch();
        meta.lock.timeout = 3600;
    });
}

// False as well when the lookup fails or gives no valid record, so a negative result alone does
// not show that the file is in the journal.
bool lockedInJournal(SyncRunHarness &harness, const QString &file)
{
    SyncJournalFileRecord record;
    return harness.journal().getFileRecord(file, &record) && record.isValid() && record._lockstate._locked;
}

} // namespace

class TestDelayedSyncRuns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { isolateUserFolders(); }

    void grouping_data()
    {
        QTest::addColumn<QString>("earlier"); // scheduled in an earlier run
        QTest::addColumn<QString>("requested");
        QTest::addColumn<qint64>("width");
        QTest::addColumn<QString>("buckets");

        QTest::newRow("nothing requested") << "" << "" << qint64(60) << "";
        // The index is the delay divided by the width, rounded down: 60 / 60 and 119 / 60 give 1,
        // 120 / 60 gives 2. The bucket waits for its longest delay, so that no file is visited too
        // early.
        QTest::newRow("60 s and 119 s share a bucket due after 119 s; 120 s has its own")
            << "" << "a=60 b=119 c=120" << qint64(60) << "1:119:a,b 2:120:c";
        QTest::newRow("below one width") << "" << "a=5 b=59" << qint64(60) << "0:59:a,b";
        // With a width of 2 the delays 2 and 3 fall into bucket 1 and 4 into bucket 2.
        QTest::newRow("a narrow width splits them") << "" << "a=2 b=3 c=4" << qint64(2) << "1:3:a,b 2:4:c";
        // Only "b" is left: "a" already has a timer of 61 s, which is enough for the 61 s now
        // asked for.
        QTest::newRow("covered by a timer at least as long") << "a=61" << "a=61 b=61" << qint64(60) << "1:61:b";
        QTest::newRow("covered by a longer timer") << "a=300" << "a=61" << qint64(60) << "";
        // The 61 s timer would fire too early for a delay of 120 s, so "a" is grouped again, in
        // bucket 120 / 60 = 2.
        QTest::newRow("a longer delay than its timer is scheduled again") << "a=61" << "a=120" << qint64(60) << "2:120:a";
        // A lock of 30 days: the delay counts as the longest a timer can wait, 2147483 s.
        QTest::newRow("a month is covered by the longest timer")
            << "a=2592000" << "a=2592000 b=2592000" << qint64(60) << "35791:2147483:b";
    }

    void grouping()
    {
        QFETCH(QString, earlier);
        QFETCH(QString, requested);
        QFETCH(qint64, width);
        QFETCH(QString, buckets);

        DelayedRunFixture fixture;
        QVERIFY(fixture.start());
        // The earlier run leaves its timers in the engine, and request() then starts a new phase.
        // The buckets therefore hold only what was asked for now, less what those timers cover.
        fixture.schedule(earlier);
        fixture.request(requested);
        QCOMPARE(describe(Access::groupNeededScheduledSyncRuns(fixture.engine(), width)), buckets);
    }

    void groupingWithoutADiscoveryPhase()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        // Without a discovery phase there are no requests: grouping gives no buckets and
        // scheduling makes no timers.
        QVERIFY(Access::groupNeededScheduledSyncRuns(harness.engine(), 60).isEmpty());
        Access::scheduleFilesDelayedSync(harness.engine());
        QVERIFY(Access::delayedSyncTimers(harness.engine()).isEmpty());
    }

    // One timer due after `existing` seconds; a new bucket due after `wanted` seconds.
    void nearbyTimer_data()
    {
        QTest::addColumn<qint64>("existing");
        QTest::addColumn<qint64>("wanted");
        QTest::addColumn<qint64>("width");
        QTest::addColumn<bool>("nearby");
        QTest::addColumn<qint64>("interval"); // seconds; the timer's interval afterwards

        // Nearby means within half the width, here 30 s either way. A timer that is joined is
        // moved to the later of the two times, so 100 and 110 give 110, while 100 and 90 leave
        // 100.
        QTest::newRow("10 s later joins and delays the timer") << qint64(100) << qint64(110) << qint64(60) << true << qint64(110);
        QTest::newRow("10 s earlier joins without changing it") << qint64(100) << qint64(90) << qint64(60) << true << qint64(100);
        // The distance of 40 s is more than the 30 s allowed, so no timer is found and the
        // existing one keeps its interval.
        QTest::newRow("40 s away is not nearby") << qint64(100) << qint64(140) << qint64(60) << false << qint64(100);
        QTest::newRow("40 s earlier is not nearby") << qint64(100) << qint64(60) << qint64(60) << false << qint64(100);
        // Timers may fire up to 5 % late: the rows keep clear of the bounds.
        QTest::newRow("half a narrow bucket is 15 s") << qint64(100) << qint64(125) << qint64(30) << false << qint64(100);
        // The same 25 s that were too far for a width of 30 are within the 40 s allowed by a width
        // of 80, so the timer moves to 125 s.
        QTest::newRow("half a wide bucket is 40 s") << qint64(100) << qint64(125) << qint64(80) << true << qint64(125);
    }

    void nearbyTimer()
    {
        QFETCH(qint64, existing);
        QFETCH(qint64, wanted);
        QFETCH(qint64, width);
        QFETCH(bool, nearby);
        QFETCH(qint64, interval);

        DelayedRunFixture fixture;
        QVERIFY(fixture.start());
        fixture.schedule(QStringLiteral("a=%1").arg(existing));
        const TimerPtr timer = fixture.timerOf(QStringLiteral("a"));
        QVERIFY(timer);

        // This is more than a lookup: when the wanted time is later, the timer found has already
        // been delayed on return. Its interval is checked for that reason even in the rows that
        // find nothing.
        const TimerPtr found = Access::nearbyScheduledSyncTimer(fixture.engine(), wanted, width);
        QCOMPARE(found, nearby ? timer : TimerPtr());
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), interval * 1000);
    }

    void schedulingSharesNearbyTimers()
    {
        DelayedRunFixture fixture;
        QVERIFY(fixture.start());
        // The files share one timer, which waits for the longer delay of 110 s.
        fixture.schedule(QStringLiteral("a=100 b=110"));
        QCOMPARE(fixture.timers().size(), 1);
        const TimerPtr shared = fixture.timerOf(QStringLiteral("a"));
        QCOMPARE(fixture.timerOf(QStringLiteral("b")), shared);
        QCOMPARE(shared->files, QSet<QString>({ QStringLiteral("a"), QStringLiteral("b") }));
        QVERIFY(shared->isSingleShot());
        QCOMPARE(shared->interval(), 110000);

        // A later run: one file joins the timer 10 s after it, another is far off.
        fixture.schedule(QStringLiteral("c=125 d=400"));
        QCOMPARE(fixture.timers().size(), 2);
        QCOMPARE(fixture.timerOf(QStringLiteral("c")), shared);
        // 125 s is 15 s after the shared timer, near enough to join. The timer moves to 125 s for
        // all its files, so "a" now waits longer than the 100 s it asked for, but never less.
        QCOMPARE(shared->interval(), 125000);
        QCOMPARE(shared->files.size(), 3);
        const TimerPtr far = fixture.timerOf(QStringLiteral("d"));
        QVERIFY(far && far != shared);
        QCOMPARE(far->files, QSet<QString>({ QStringLiteral("d") }));
        QCOMPARE(far->interval(), 400000);
    }

    void aMonthLongDelayWaitsAsLongAsATimerCan()
    {
        DelayedRunFixture fixture;
        QVERIFY(fixture.start());
        fixture.schedule(QStringLiteral("a=2592000"));
        const TimerPtr timer = fixture.timerOf(QStringLiteral("a"));
        QVERIFY(timer && timer->isActive());
        // QTimer counts milliseconds in an int, which ends at 2147483647. The 30 days would be
        // 2592000000 ms, so the delay is cut to 2147483 whole seconds.
        QCOMPARE(timer->interval(), 2147483000);
    }

    void unscheduling()
    {
        DelayedRunFixture fixture;
        QVERIFY(fixture.start());
        fixture.schedule(QStringLiteral("a=100 b=100"));
        const TimerPtr timer = fixture.timerOf(QStringLiteral("a"));

        // Asking to unschedule a file without a timer does no harm: only "a" leaves, and the timer
        // goes on for "b".
        fixture.unschedule({ QStringLiteral("a"), QStringLiteral("never-scheduled") });
        QCOMPARE(timer->files, QSet<QString>({ QStringLiteral("b") }));
        QVERIFY(timer->isActive());
        QCOMPARE(fixture.timers(), QList<TimerPtr>({ timer }));

        // The last file goes: the timer is stopped and dropped, so no run starts for it.
        fixture.unschedule({ QStringLiteral("b") });
        // The engine has dropped its pointer by now; the one held by the test keeps the timer
        // alive so that its state can still be read.
        QVERIFY(!timer->isActive());
        QVERIFY(fixture.timers().isEmpty());

        // An unscheduled file that is locked again gets a new run, even a sooner one.
        fixture.schedule(QStringLiteral("a=30"));
        QCOMPARE(fixture.timers().size(), 1);
        // Had "a" stayed listed with the old 100 s timer, that longer timer would have covered the
        // 30 s and no new one would have been made.
        QVERIFY(fixture.timerOf(QStringLiteral("a")) && fixture.timerOf(QStringLiteral("a")) != timer);
    }

    void firingDuringARunStartsNoSecondRun()
    {
        DelayedRunFixture fixture;
        QVERIFY(fixture.start());
        fixture.schedule(QStringLiteral("a=100 b=100 c=400"));
        const TimerPtr due = fixture.timerOf(QStringLiteral("a"));
        const TimerPtr later = fixture.timerOf(QStringLiteral("c"));
        QSignalSpy started(&fixture.engine(), &SyncEngine::started);
        QSignalSpy finished(&fixture.engine(), &SyncEngine::finished);

        // The flag has to be set before the timer can fire. start(0) makes it due at the next turn
        // of the event loop, which QTRY_VERIFY runs until the engine has dropped the timer.
        Access::setAnySyncRunning(true); // another folder's run
        due->start(0);
        QTRY_VERIFY(!fixture.timers().contains(due));
        Access::setAnySyncRunning(false);

        // The fired timer is gone together with its files and is not put off until the other run
        // ends. The timer for "c" is the same object as before.
        QVERIFY(!fixture.timerOf(QStringLiteral("a")));
        QVERIFY(!fixture.timerOf(QStringLiteral("b")));
        QCOMPARE(fixture.timerOf(QStringLiteral("c")), later);
        QCOMPARE(fixture.timers(), QList<TimerPtr>({ later }));
        QVERIFY(!fixture.engine().isSyncRunning());
        QCOMPARE(started.count(), 0);
        QCOMPARE(finished.count(), 0);
    }

    void aLockedFileIsSyncedByADelayedRunOnceItsLockExpires()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QString file = QStringLiteral("shared.txt");
        QVERIFY(harness.writeServer(file, "first"));
        // Started before the lock is set, so the elapsed time covers at least the age of the lock.
        // After 2500 ms, for example, the lower bound for the interval is 3597500 ms.
        QElapsedTimer sinceLocked;
        sinceLocked.start();
        lockOnServer(harness, file);

        auto outcome = harness.run();
        QVERIFY(outcome.success);
        QCOMPARE(harness.localTree().value(file), QByteArray("first"));
        // The lock does not keep the file from being downloaded; it is recorded in the journal
        // beside the new content.
        QVERIFY(lockedInJournal(harness, file));
        // No immediate rerun: a timer due when the lock ends, an hour and a second away.
        QCOMPARE(harness.engine().isAnotherSyncNeeded(), NoRerun);
        const auto timers = Access::delayedSyncTimers(harness.engine());
        QCOMPARE(timers.size(), 1);
        QCOMPARE(timers.first()->files, QSet<QString>({ file }));
        // The lock time has whole seconds, and a loaded machine may take a while to run.
        const qint64 earliest = 3600000 - sinceLocked.elapsed();
        QVERIFY2(timers.first()->interval() >= earliest && timers.first()->interval() <= 3601000,
                 qPrintable(QString::number(timers.first()->interval())));

        // An hour later: the owner saved a new version and the lock has run out.
        QVERIFY(harness.writeServer(file, "second", QDateTime::currentDateTimeUtc()));
        harness.server().state().files(QStringLiteral("alice"))->updateMetadata({ file }, [](TestServer::EntryMetadata &meta) {
            // Moves the start of the lock back by 3601 s, one second more than its timeout of 3600
            // s, so the server's entry has expired without any waiting.
            meta.lock.time -= 3601;
        });
        // Brings the hour-long timer down to 10 ms. The test does not call run() again, so the run
        // awaited below has to be started by the timer.
        Access::fastForwardDelayedSyncTimers(harness.engine(), std::chrono::milliseconds(10));

        outcome = harness.waitForRun();
        QVERIFY(outcome.finished);
        QVERIFY(outcome.success);
        QCOMPARE(harness.localTree().value(file), QByteArray("second"));
        QVERIFY(!lockedInJournal(harness, file));
        // The timer has done its work and, with the lock expired, the new run schedules no other
        // for the file.
        QVERIFY(Access::delayedSyncTimers(harness.engine()).isEmpty());
        QVERIFY(!Access::delayedSyncTimerOf(harness.engine(), file));
    }

    void aLockLiftedEarlierUnschedulesTheDelayedRun()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QString file = QStringLiteral("shared.txt");
        QVERIFY(harness.writeServer(file, "first"));
        lockOnServer(harness, file);
        QVERIFY(harness.run().success);
        const auto timers = Access::delayedSyncTimers(harness.engine());
        QCOMPARE(timers.size(), 1);
        // Kept so that the timer can still be examined after the engine has let go of it.
        const TimerPtr timer = timers.first();

        harness.server().state().files(QStringLiteral("alice"))->updateMetadata(
            { file }, [](TestServer::EntryMetadata &meta) { meta.lock = TestServer::LockInfo(); });
        // This run is started by hand, well before the timer is due. It finds the lock gone, takes
        // the file off the timer and, as it was the last one, stops and drops the timer.
        const auto outcome = harness.run();
        QVERIFY(outcome.success);
        QVERIFY(timer->files.isEmpty());
        QVERIFY(!timer->isActive());
        QVERIFY(Access::delayedSyncTimers(harness.engine()).isEmpty());
        QCOMPARE(harness.engine().isAnotherSyncNeeded(), NoRerun);
    }
};

QTEST_GUILESS_MAIN(TestDelayedSyncRuns)
#include "tst_delayedsyncruns.moc"
