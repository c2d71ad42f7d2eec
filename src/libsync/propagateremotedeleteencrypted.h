#pragma once

#include "basepropagateremotedeleteencrypted.h"

namespace TDC {

// Deletes one item inside an end-to-end encrypted folder: its entry leaves the parent's
// metadata under the folder lock, then the item is deleted under its encrypted name with
// the lock token, its journal records go and the folder is unlocked.
class TANDREL_SYNC_EXPORT PropagateRemoteDeleteEncrypted : public BasePropagateRemoteDeleteEncrypted
{
    Q_OBJECT

public:
    PropagateRemoteDeleteEncrypted(TandrelPropagator *propagator, const SyncFileItemPtr &item, QObject *parent);

    void start() override;

private:
    void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode) override;
    void slotFetchMetadataJobFinished(int statusCode, const QString &message) override;
    void slotUpdateMetadataJobFinished(int statusCode, const QString &message) override;
};

} // namespace TDC
