#pragma once

#include "tandrelpropagator.h"

#include <QHash>

namespace TDC {

// Uploads the metadata of a migrated end-to-end encrypted folder tree. Encrypted
// folders come with their own change; until then the job fails its item.
class TANDREL_SYNC_EXPORT UpdateMigratedE2eeMetadataJob : public PropagateItemJob
{
    Q_OBJECT

public:
    UpdateMigratedE2eeMetadataJob(TandrelPropagator *propagator, const SyncFileItemPtr &syncFileItem,
                                  const QString &fullRemotePath, const QString &folderRemotePath);

    JobParallelism parallelism() const override { return WaitForFinished; }

    // A nested item handled together with the folder, by its encrypted name.
    void addSubJobItem(const QString &key, const SyncFileItemPtr &syncFileItem) { _subJobItems.insert(key, syncFileItem); }
    const QHash<QString, SyncFileItemPtr> &subJobItems() const { return _subJobItems; }
    const QString &fullRemotePath() const { return _fullRemotePath; }
    const QString &folderRemotePath() const { return _folderRemotePath; }

public slots:
    void start() override;

private:
    QString _fullRemotePath;
    QString _folderRemotePath;
    QHash<QString, SyncFileItemPtr> _subJobItems;
};

} // namespace TDC
