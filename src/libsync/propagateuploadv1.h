#pragma once

#include "propagateupload.h"

namespace TDC {

// Uploads one file with a single PUT, or in chunks of the first chunking protocol:
// chunks in parallel except the one that completes the rotation, resumable from the
// journal's upload record.
class TANDREL_SYNC_EXPORT PropagateUploadFileV1 : public PropagateUploadFileCommon
{
    Q_OBJECT

public:
    using PropagateUploadFileCommon::PropagateUploadFileCommon;

public slots:
    void abort(TDC::PropagatorJob::AbortType abortType) override;

private slots:
    void startNextChunk();
    void slotPutFinished();
    void slotUploadProgress(qint64 sent, qint64 total);

protected:
    void doStartUpload() override;

private:
    // The chunk size of the run; the default when the options hold none.
    qint64 chunkSize() const;
    bool parallelChunksAllowed() const;
    QMap<QByteArray, QByteArray> chunkHeaders();
    // Writes the journal's upload record: the chunk the next run resumes from.
    void writeUploadRecord(int chunk, uint transferId);

    int _startChunk = 0;
    int _currentChunk = 0;
    int _chunkCount = 0;
    uint _transferId = 0;
};

} // namespace TDC
