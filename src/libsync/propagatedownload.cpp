#include "propagatedownload.h"

namespace TDC {

Q_LOGGING_CATEGORY(lcGetJob, "cirrane.sync.networkjob.get", QtInfoMsg)

GETFileJob::GETFileJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void GETFileJob::giveBandwidthQuota(qint64 quota)
{
    _bandwidthQuota = quota;
    qCDebug(lcGetJob) << "Got" << quota << "bytes";
}

bool GETFileJob::finished()
{
    // No request is sent before downloads are built: nothing to read.
    return true;
}

void PropagateDownloadFile::start()
{
    done(SyncFileItem::NormalError, tr("Downloading files is not available yet"), ErrorCategory::GenericError);
}

} // namespace TDC
