#include "bulkpropagatorjob.h"

namespace TDC {

BulkPropagatorJob::BulkPropagatorJob(TandrelPropagator *propagator, const std::deque<SyncFileItemPtr> &items)
    : PropagatorJob(propagator)
    , _items(items)
{
}

bool BulkPropagatorJob::scheduleSelfOrChild()
{
    return finishUnavailable(_items, tr("Uploading files in bulk is not available yet"));
}

} // namespace TDC
