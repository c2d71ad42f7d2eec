#include "bulkpropagatordownloadjob.h"

namespace TDC {

BulkPropagatorDownloadJob::BulkPropagatorDownloadJob(TandrelPropagator *propagator, PropagateDirectory *parentDirJob)
    : PropagatorJob(propagator)
    , _parentDirJob(parentDirJob)
{
}

bool BulkPropagatorDownloadJob::scheduleSelfOrChild()
{
    return finishUnavailable(_filesToDownload, tr("Creating placeholders is not available yet"));
}

} // namespace TDC
