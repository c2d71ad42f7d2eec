#pragma once

#include "tandrelpropagator.h"

namespace TDC {

// Rewrites the encrypted metadata of an end-to-end encrypted folder. Encrypted
// folders come with their own change; until then the job fails.
class TANDREL_SYNC_EXPORT UpdateE2eeFolderMetadataJob : public PropagatorJob
{
    Q_OBJECT

public:
    UpdateE2eeFolderMetadataJob(TandrelPropagator *propagator, const SyncFileItemPtr &item,
                                const QString &encryptedRemotePath);

    JobParallelism parallelism() const override { return WaitForFinished; }

    const SyncFileItemPtr &item() const { return _item; }
    const QString &encryptedRemotePath() const { return _encryptedRemotePath; }

public slots:
    bool scheduleSelfOrChild() override;

private:
    SyncFileItemPtr _item;
    QString _encryptedRemotePath;
};

} // namespace TDC
