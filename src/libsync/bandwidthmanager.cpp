/*
 * Transfers enter two lists through the register slots and leave them when they are destroyed, and
 * two timers work on those lists. The fast timer hands out quotas from cached copies of the
 * limits. The slow timer compares these copies with the propagator's limits and switches the
 * transfers when one has changed. A new limit therefore takes effect at the next slow tick, up to
 * ten seconds later.
 */
#include "bandwidthmanager.h"

#include "propagatedownload.h"
#include "propagateupload.h"
#include "tandrelpropagator.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcBandwidthManager, "cirrane.sync.bandwidthmanager", QtInfoMsg)

namespace {

constexpr int switchingIntervalMs = 10 * 1000;
constexpr int absoluteLimitIntervalMs = 1000;

// Splits limit evenly among the transfers and hands each its share.
template <typename Transfer>
void giveQuota(const std::list<Transfer *> &transfers, qint64 limit)
{
    // Without a limit the transfers read freely and need no quota.
    if (limit <= 0 || transfers.empty()) {
        return;
    }
    // Integer division drops the remainder: a limit of 100000 bytes over 3 transfers gives 33333
    // to each, and a limit smaller than the number of transfers gives 0.
    const qint64 quota = limit / qMax<qint64>(1, static_cast<qint64>(transfers.size()));
    qCDebug(lcBandwidthManager) << "Quota" << quota << "for" << transfers.size() << "transfers, limit" << limit;
    for (Transfer *transfer : transfers) {
        transfer->giveBandwidthQuota(quota);
        qCDebug(lcBandwidthManager) << "Gave " << quota / 1024.0 << " kB to" << transfer;
    }
}

// Tells every transfer whether it is limited from now on, and lets it read again.
template <typename Transfer>
void switchLimit(const std::list<Transfer *> &transfers, qint64 limit)
{
    for (Transfer *transfer : transfers) {
        transfer->setBandwidthLimited(limit > 0);
        transfer->setChoked(false);
    }
}

template <typename Transfer>
void removeAll(std::list<Transfer *> &transfers, const QObject *object)
{
    // Compares addresses as QObject, because by the time destroyed() is emitted only the QObject
    // part of the sender is left and it can't be cast down to its transfer type. An object that is
    // not in the list changes nothing.
    transfers.remove_if([object](Transfer *transfer) { return static_cast<const QObject *>(transfer) == object; });
}

} // namespace

// The propagator is kept as a raw pointer and read again at every slow tick, so it must outlive
// this manager.
BandwidthManager::BandwidthManager(TandrelPropagator *propagator)
    : _propagator(propagator)
    , _currentUploadLimit(propagator->_uploadLimit)
    , _currentDownloadLimit(propagator->_downloadLimit)
{
    connect(&_switchingTimer, &QTimer::timeout, this, &BandwidthManager::switchingTimerExpired);
    _switchingTimer.setInterval(switchingIntervalMs);
    _switchingTimer.start();
    // Limits the engine writes right after creating the propagator take effect on
    // the next turn of the event loop, before the first quota is handed out.
    QMetaObject::invokeMethod(this, &BandwidthManager::switchingTimerExpired, Qt::QueuedConnection);

    connect(&_absoluteLimitTimer, &QTimer::timeout, this, &BandwidthManager::absoluteLimitTimerExpired);
    _absoluteLimitTimer.setInterval(absoluteLimitIntervalMs);
    _absoluteLimitTimer.start();
}

BandwidthManager::~BandwidthManager() = default;

void BandwidthManager::registerUploadDevice(UploadDevice *device)
{
    // The list does not own the device; the destroyed connection below keeps a dangling pointer
    // from staying in it.
    _absoluteUploadDeviceList.push_back(device);
    connect(device, &QObject::destroyed, this, &BandwidthManager::unregisterUploadDevice);
    // A new device starts in the state of the current limit, since switchLimit runs on changes
    // alone. When limited, it gets its first quota from this manager at the next one-second tick.
    device->setBandwidthLimited(_currentUploadLimit > 0);
    device->setChoked(false);
}

void BandwidthManager::unregisterUploadDevice(QObject *device)
{
    removeAll(_absoluteUploadDeviceList, device);
}

void BandwidthManager::registerDownloadJob(GETFileJob *job)
{
    _downloadJobList.push_back(job);
    connect(job, &QObject::destroyed, this, &BandwidthManager::unregisterDownloadJob);
    job->setBandwidthLimited(_currentDownloadLimit > 0);
    job->setChoked(false);
}

void BandwidthManager::unregisterDownloadJob(QObject *job)
{
    removeAll(_downloadJobList, job);
}

void BandwidthManager::absoluteLimitTimerExpired()
{
    giveQuota(_absoluteUploadDeviceList, _currentUploadLimit);
    giveQuota(_downloadJobList, _currentDownloadLimit);
}

void BandwidthManager::switchingTimerExpired()
{
    const qint64 newUploadLimit = _propagator->_uploadLimit;
    // Without a change the transfers are left alone. Going from 0 to 50000 turns limiting on;
    // going from 50000 to 80000 leaves it on, and the next quota is larger.
    if (newUploadLimit != _currentUploadLimit) {
        qCInfo(lcBandwidthManager) << "Upload Bandwidth limit changed" << _currentUploadLimit << newUploadLimit;
        _currentUploadLimit = newUploadLimit;
        switchLimit(_absoluteUploadDeviceList, newUploadLimit);
    }
    const qint64 newDownloadLimit = _propagator->_downloadLimit;
    if (newDownloadLimit != _currentDownloadLimit) {
        qCInfo(lcBandwidthManager) << "Download Bandwidth limit changed" << _currentDownloadLimit << newDownloadLimit;
        _currentDownloadLimit = newDownloadLimit;
        switchLimit(_downloadJobList, newDownloadLimit);
    }
}

} // namespace TDC
