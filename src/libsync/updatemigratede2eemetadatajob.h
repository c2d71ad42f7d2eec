#pragma once

#include "tandrelpropagator.h"

#include <QHash>

namespace TDC {

// Writes the metadata of a top-level encrypted folder, and of the nested folders handed to
// it, anew for a server whose encryption API is 2.0 or later, adding the account's own user
// with its certificate. Reports through finished alone; the item's status stays as it was.
class TANDREL_SYNC_EXPORT UpdateMigratedE2eeMetadataJob : public PropagateItemJob
{
    Q_OBJECT

public:
    UpdateMigratedE2eeMetadataJob(TandrelPropagator *propagator, const SyncFileItemPtr &syncFileItem,
                                  const QString &fullRemotePath, const QString &folderRemotePath);

    JobParallelism parallelism() const override { return WaitForFinished; }

    // A nested item handled together with the folder, by its encrypted path; replaces an
    // item of the same path.
    void addSubJobItem(const QString &key, const SyncFileItemPtr &syncFileItem) { _subJobItems.insert(key, syncFileItem); }
    const QHash<QString, SyncFileItemPtr> &subJobItems() const { return _subJobItems; }
    const QString &fullRemotePath() const { return _fullRemotePath; }
    const QString &folderRemotePath() const { return _folderRemotePath; }

public slots:
    bool scheduleSelfOrChild() override;
    void start() override;

private:
    QHash<QString, SyncFileItemPtr> _subJobItems;
    QString _fullRemotePath;
    QString _folderRemotePath;
};

} // namespace TDC
