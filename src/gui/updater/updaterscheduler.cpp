/*
 * Drives the automatic checks with a single shot for the first one and a repeating timer for the
 * rest, both ending in slotTimerFired(). That slot reads the configuration afresh and leaves it to
 * the updater to decide whether its state allows a check.
 */
#include "updaterscheduler.h"

#include "configfile.h"
#include "tdupdater.h"

#include <limits>

namespace TDC {

UpdaterScheduler::UpdaterScheduler(QObject *parent, std::chrono::milliseconds firstCheckDelay)
    : QObject(parent)
{
    connect(&_updateCheckTimer, &QTimer::timeout, this, &UpdaterScheduler::slotTimerFired);
    // The cast gives null when create() does, and then no signals are relayed; the timers start
    // all the same.
    if (auto *updater = qobject_cast<TDUpdater *>(Updater::create())) {
        connect(updater, &TDUpdater::newUpdateAvailable, this, &UpdaterScheduler::updaterAnnouncement);
        connect(updater, &TDUpdater::requestRestart, this, &UpdaterScheduler::requestRestart);
    }
    QTimer::singleShot(firstCheckDelay, this, &UpdaterScheduler::slotTimerFired);
    _updateCheckTimer.start(configuredInterval());
}

std::chrono::milliseconds UpdaterScheduler::checkInterval() const
{
    return _updateCheckTimer.intervalAsDuration();
}

std::chrono::milliseconds UpdaterScheduler::configuredInterval()
{
    const std::chrono::milliseconds interval = ConfigFile().updateCheckInterval();
    // The timer takes milliseconds as an int, at most 2147483647, or about 24.8 days. A configured
    // 30 days, 2592000000 ms, is therefore cut.
    const std::chrono::milliseconds largest(std::numeric_limits<int>::max());
    if (interval > largest) {
        qCInfo(lcUpdater) << "Update check interval" << interval.count() << "ms is longer than the timer holds; using"
                          << largest.count() << "ms";
        return largest;
    }
    return interval;
}

void UpdaterScheduler::slotTimerFired()
{
    const std::chrono::milliseconds interval = configuredInterval();
    // Setting the interval restarts a running timer, so it is done only on a change. It comes
    // before the skip test, so the timer follows the configuration while checks are off, and
    // switching them on takes effect at the next firing.
    if (interval != _updateCheckTimer.intervalAsDuration()) {
        _updateCheckTimer.setInterval(interval);
        qCInfo(lcUpdater).nospace() << "Setting new update check interval " << interval.count();
    }
    ConfigFile config;
    if (config.skipUpdateCheck() || !config.autoUpdateCheck()) {
        qCInfo(lcUpdater) << "Skipping update check because of config file";
        return;
    }
    if (Updater *updater = Updater::create()) {
        updater->backgroundCheckForUpdate();
    }
}

} // namespace TDC
