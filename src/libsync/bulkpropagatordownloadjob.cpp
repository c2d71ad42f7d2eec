/*
 * Reports each added item as failed with the same text and finishes, all within the first
 * scheduleSelfOrChild() call.
 */
#include "bulkpropagatordownloadjob.h"

namespace TDC {

BulkPropagatorDownloadJob::BulkPropagatorDownloadJob(TandrelPropagator *propagator, PropagateDirectory *parentDirJob)
    : PropagatorJob(propagator)
    , _parentDirJob(parentDirJob)
{
}

bool BulkPropagatorDownloadJob::scheduleSelfOrChild()
{
    if (_state != NotYetStarted) {
        return false;
    }
    _state = Running;
    const QString error = tr("Creating placeholders is not available yet");
    for (const auto &item : std::as_const(_filesToDownload)) {
        item->_status = SyncFileItem::NormalError;
        item->_errorString = error;
        emit propagator()->itemCompleted(item, ErrorCategory::GenericError);
    }
    // Set before finished() goes out, so a slot that schedules the job again finds it done and
    // gets false.
    _state = Finished;
    emit finished(SyncFileItem::NormalError);
    return true;
}

} // namespace TDC
