#pragma once

#include "tandrelpropagator.h"

namespace TDC {

// Creates the placeholders of one directory's new online-only files in one call of
// the virtual-files backend (Cloud Files mode), then writes the record of each. No
// content is transferred.
class TANDREL_SYNC_EXPORT BulkPropagatorDownloadJob : public PropagatorJob
{
    Q_OBJECT

public:
    BulkPropagatorDownloadJob(TandrelPropagator *propagator, PropagateDirectory *parentDirJob);

    const SyncFileItemVector &filesToDownload() const { return _pendingItems; }

    bool scheduleSelfOrChild() override;

public slots:
    void addDownloadItem(const TDC::SyncFileItemPtr &item);
    void start();
    void finalizeOneFile(const TDC::SyncFileItemPtr &file);
    void done(TDC::SyncFileItem::Status result);
    // Ends the job with status; a non-null item is reported with it first.
    void abortWithError(TDC::SyncFileItemPtr item, TDC::SyncFileItem::Status status, const QString &error);

private:
    // Writes the item's record; false when the item was reported failed and the job ended.
    bool updateMetadata(const SyncFileItemPtr &item);

    SyncFileItemVector _pendingItems;
    PropagateDirectory *_directoryJob;
};

} // namespace TDC
