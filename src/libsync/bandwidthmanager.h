#pragma once

#include "tandrelsynclib.h"

#include <QObject>
#include <QTimer>

#include <list>

namespace TDC {

class GETFileJob;
class TandrelPropagator;
class UploadDevice;

// Holds the transfers of one propagation run to the upload and download limits of
// its propagator. Once per second each limit is split evenly among the registered
// transfers of its direction; every ten seconds the limits are read again and the
// transfers switched between limited and unlimited reading. A limit of 0 or less
// means no limit.
class TANDREL_SYNC_EXPORT BandwidthManager : public QObject
{
    Q_OBJECT

public:
    explicit BandwidthManager(TandrelPropagator *propagator);
    ~BandwidthManager() override;

    qint64 currentUploadLimit() const { return _currentUploadLimit; }
    qint64 currentDownloadLimit() const { return _currentDownloadLimit; }

public slots:
    void registerUploadDevice(TDC::UploadDevice *device);
    void unregisterUploadDevice(QObject *device);
    void registerDownloadJob(TDC::GETFileJob *job);
    void unregisterDownloadJob(QObject *job);

    void absoluteLimitTimerExpired();
    void switchingTimerExpired();

private:
    QTimer _switchingTimer;
    TandrelPropagator *_propagator;
    QTimer _absoluteLimitTimer;
    std::list<UploadDevice *> _absoluteUploadDeviceList;
    qint64 _currentUploadLimit = 0;
    std::list<GETFileJob *> _downloadJobList;
    qint64 _currentDownloadLimit = 0;
};

} // namespace TDC
