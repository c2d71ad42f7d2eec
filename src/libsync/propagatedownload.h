#pragma once

#include "abstractnetworkjob.h"
#include "tandrelpropagator.h"

#include <QPointer>

namespace TDC {

class BandwidthManager;

// The GET request of one download. The request itself comes with downloads; for
// now it carries the bandwidth hooks its manager drives.
class TANDREL_SYNC_EXPORT GETFileJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    GETFileJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setBandwidthManager(BandwidthManager *manager) { _bandwidthManager = manager; }
    // Bytes the job may read until the next grant.
    void giveBandwidthQuota(qint64 quota);
    void setBandwidthLimited(bool limited) { _bandwidthLimited = limited; }
    void setChoked(bool choked) { _bandwidthChoked = choked; }

    bool isBandwidthLimited() const { return _bandwidthLimited; }
    bool isChoked() const { return _bandwidthChoked; }
    qint64 bandwidthQuota() const { return _bandwidthQuota; }

protected:
    bool finished() override;

private:
    bool _bandwidthLimited = false;
    bool _bandwidthChoked = false;
    qint64 _bandwidthQuota = 0;
    QPointer<BandwidthManager> _bandwidthManager;
};

// Downloads one file. Comes with its own change; until then the job fails its item.
class TANDREL_SYNC_EXPORT PropagateDownloadFile : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    // A folder of the same name is removed first.
    void setDeleteExistingFolder(bool enabled) { _deleteExistingFolder = enabled; }
    bool deleteExistingFolder() const { return _deleteExistingFolder; }

    bool isLikelyFinishedQuickly() override { return _item->_size < propagator()->smallFileSize(); }

public slots:
    void start() override;

private:
    bool _deleteExistingFolder = false;
};

} // namespace TDC
