#include "propagateuploadv1.h"

namespace TDC {

void PropagateUploadFileV1::doStartUpload()
{
    abortAndFail(SyncFileItem::NormalError, tr("Uploading files is not available yet"));
}

void PropagateUploadFileV1::abort(PropagatorJob::AbortType abortType)
{
    PropagateUploadFileCommon::abort(abortType);
}

void PropagateUploadFileV1::startNextChunk()
{
}

void PropagateUploadFileV1::slotPutFinished()
{
}

void PropagateUploadFileV1::slotUploadProgress(qint64, qint64)
{
}

qint64 PropagateUploadFileV1::chunkSize() const
{
    return 0;
}

bool PropagateUploadFileV1::parallelChunksAllowed() const
{
    return false;
}

QMap<QByteArray, QByteArray> PropagateUploadFileV1::chunkHeaders()
{
    return {};
}

void PropagateUploadFileV1::writeResumeRecord(int)
{
}

} // namespace TDC
