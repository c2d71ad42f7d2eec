#pragma once

#include "tandrelpropagator.h"

namespace TDC {

// Creates the placeholders of one directory's new online-only files in one
// operation. Comes with its own change; until then it fails its items.
class TANDREL_SYNC_EXPORT BulkPropagatorDownloadJob : public PropagatorJob
{
    Q_OBJECT

public:
    BulkPropagatorDownloadJob(TandrelPropagator *propagator, PropagateDirectory *parentDirJob);

    void addDownloadItem(const SyncFileItemPtr &item) { _filesToDownload.append(item); }
    const SyncFileItemVector &filesToDownload() const { return _filesToDownload; }

public slots:
    bool scheduleSelfOrChild() override;

private:
    PropagateDirectory *_parentDirJob;
    SyncFileItemVector _filesToDownload;
};

} // namespace TDC
