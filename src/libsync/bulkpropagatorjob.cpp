#include "bulkpropagatorjob.h"

namespace TDC {

BulkPropagatorJob::BulkPropagatorJob(TandrelPropagator *propagator, const std::deque<SyncFileItemPtr> &items)
    : PropagatorJob(propagator)
    , _items(items)
{
}

bool BulkPropagatorJob::scheduleSelfOrChild()
{
    if (_state != NotYetStarted) {
        return false;
    }
    _state = Running;
    const QString error = tr("Uploading files in bulk is not available yet");
    for (const auto &item : _items) {
        item->_status = SyncFileItem::NormalError;
        item->_errorString = error;
        emit propagator()->itemCompleted(item, ErrorCategory::GenericError);
    }
    _state = Finished;
    emit finished(SyncFileItem::NormalError);
    return true;
}

} // namespace TDC
