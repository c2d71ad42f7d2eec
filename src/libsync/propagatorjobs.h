#pragma once

#include "tandrelpropagator.h"

#include <QSet>
#include <QString>

namespace TDC {

// Removes a local file or folder tree. The local operations come with their own
// change; until then each of these jobs fails its item.
class TANDREL_SYNC_EXPORT PropagateLocalRemove : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    // An absolute local path below the removed tree that goes to the system trash.
    void addClientTrashBinPath(const QString &path) { _filesToMoveToClientTrashBin.insert(path); }
    const QSet<QString> &clientTrashBinPaths() const { return _filesToMoveToClientTrashBin; }

public slots:
    void start() override;

private:
    QSet<QString> _filesToMoveToClientTrashBin;
};

// Creates a local folder.
class TANDREL_SYNC_EXPORT PropagateLocalMkdir : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    // A plain file in the way of the new folder is deleted first.
    void setDeleteExistingFile(bool enabled) { _deleteExistingFile = enabled; }
    bool deleteExistingFile() const { return _deleteExistingFile; }

public slots:
    void start() override;

private:
    bool _deleteExistingFile = false;
};

// Renames a local file or folder.
class TANDREL_SYNC_EXPORT PropagateLocalRename : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    // A folder rename changes the paths of everything below it.
    JobParallelism parallelism() const override { return _item->isDirectory() ? WaitForFinished : FullParallelism; }

public slots:
    void start() override;
};

} // namespace TDC
