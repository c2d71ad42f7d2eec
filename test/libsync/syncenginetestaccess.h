/*
 * Static functions forward to SyncEngine members that are out of a test's reach, so a test can run
 * one internal step without a whole sync. The struct keeps no state: what a call changes stays in
 * the engine passed in, or, for the running flag, in a static that all engines of the process
 * share. A test of delayed runs sets a discovery phase, schedules, looks at the timers and then
 * shortens their wait.
 */
#pragma once

#include "discoveryphase.h"
#include "syncengine.h"

#include <chrono>

namespace TDC {

// The engine's private steps that a test drives directly.
struct SyncEngineTestAccess
{
    static bool checkErrorBlacklisting(SyncEngine &engine, SyncFileItem &item)
    {
        return engine.checkErrorBlacklisting(item);
    }
    static void updateMetadataOnly(SyncEngine &engine, const SyncFileItemPtr &item)
    {
        engine.updateMetadataOnly(item);
    }
    static void addTouchedFile(SyncEngine &engine, const QString &path) { engine.slotAddTouchedFile(path); }
    static void clearTouchedFiles(SyncEngine &engine) { engine.slotClearTouchedFiles(); }
    static bool clearTouchedFilesTimerActive(SyncEngine &engine) { return engine._clearTouchedFilesTimer.isActive(); }
    static void detectFileLock(SyncEngine &engine, const SyncFileItemPtr &item) { engine.detectFileLock(item); }
    // The handler takes no arguments and reads its input from the engine, so the list is stored
    // first. It replaces the list the engine held before.
    static void handleRemnants(SyncEngine &engine, const SyncFileItemVector &remnants)
    {
        engine._readOnlyRemnants = remnants;
        engine.handleRemnantReadOnlyFolders();
    }
    // The pointer is only lent: the caller must not delete it, and it is null while no phase is
    // set.
    static DiscoveryPhase *discovery(SyncEngine &engine) { return engine._discovery.data(); }
    static bool anySyncRunning() { return SyncEngine::s_anySyncRunning; }
    // The flag outlives a single engine, so a test that sets it has to put it back, or later tests
    // in the same process see it.
    static void setAnySyncRunning(bool running) { SyncEngine::s_anySyncRunning = running; }

    // Delayed runs. The phase stands for the discovery of a run; the caller owns it and
    // sets it back to null before it goes.
    static void setDiscovery(SyncEngine &engine, DiscoveryPhase *phase) { engine._discovery = phase; }
    static QHash<qint64, SyncEngine::ScheduledSyncBucket> groupNeededScheduledSyncRuns(const SyncEngine &engine,
                                                                                        qint64 width)
    {
        return engine.groupNeededScheduledSyncRuns(width);
    }
    static QSharedPointer<SyncEngine::ScheduledSyncTimer> nearbyScheduledSyncTimer(const SyncEngine &engine,
                                                                                   qint64 delay, qint64 width)
    {
        return engine.nearbyScheduledSyncTimer(delay, width);
    }
    static void scheduleFilesDelayedSync(SyncEngine &engine) { engine.slotScheduleFilesDelayedSync(); }
    static void unscheduleFilesDelayedSync(SyncEngine &engine) { engine.slotUnscheduleFilesDelayedSync(); }
    static QList<QSharedPointer<SyncEngine::ScheduledSyncTimer>> delayedSyncTimers(const SyncEngine &engine)
    {
        return engine._delayedSyncTimers;
    }
    // Gives a null pointer for a file that has no timer.
    static QSharedPointer<SyncEngine::ScheduledSyncTimer> delayedSyncTimerOf(const SyncEngine &engine,
                                                                             const QString &file)
    {
        return engine._delayedSyncTimerOfFile.value(file);
    }
    // Lets time pass for the delayed runs: every running timer fires after the interval.
    static void fastForwardDelayedSyncTimers(SyncEngine &engine, std::chrono::milliseconds interval)
    {
        for (const auto &timer : std::as_const(engine._delayedSyncTimers)) {
            // Stopped timers are left alone, so a run that was unscheduled does not come back.
            if (timer && timer->isActive()) {
                // Starting an active timer again replaces its remaining wait: one with 20 s left
                // fires 10 ms from now for an interval of 10 ms. Nothing fires inside this call;
                // the test has to let the event loop run.
                timer->start(interval);
            }
        }
    }
};

} // namespace TDC
