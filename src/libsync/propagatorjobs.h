#pragma once

#include "tandrelpropagator.h"

#include <QSet>
#include <QString>

#include <list>
#include <utility>

namespace TDC {

// Writes the item's record and placeholder for the job. When that fails the job ends
// ("Error updating metadata: %1", or "The file %1 is currently in use" for a locked
// placeholder) and false comes back.
TANDREL_SYNC_EXPORT bool writeMetadata(PropagateItemJob *job, const SyncFileItem &item);

// Removes a local file or folder tree that the server no longer has, optionally into
// the system trash, and deletes its journal records.
class TANDREL_SYNC_EXPORT PropagateLocalRemove : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    // An absolute local path below the removed tree that goes to the system trash.
    void addClientTrashBinPath(const QString &path) { _filesToMoveToClientTrashBin.insert(path); }
    const QSet<QString> &clientTrashBinPaths() const { return _filesToMoveToClientTrashBin; }

    // Deletes the tree at the item's path followed by path; true when all of it is gone.
    bool removeRecursively(const QString &path);

public slots:
    void start() override;

private:
    bool removeFromDisk(const QString &filename);
    bool eligibleForTrash(const QString &fileName) const;
    // After a part-way failure: the records of what is gone, newest first.
    void forgetDeletedRecords(const std::list<std::pair<QString, bool>> &deleted);
    // Whether the file at the absolute path differs from its journal record, or has none and
    // arrived after the run read its folder: an edit or a new file the removal must leave alone.
    bool changedSinceDiscovery(const QString &absolutePath) const;
    // The folders below the absolute path that came after the run read the tree (moved or copied
    // in by the user), "/"-terminated: what they hold is the user's, whatever its own times say.
    // Looked at before anything goes, as each removal changes the times of its folder.
    QStringList foldersMovedIn(const QString &absolute) const;

    QSet<QString> _filesToMoveToClientTrashBin;
    bool _moveToTrash = false;
    bool _keptChangedFile = false; // the removal left a changed file alone
};

// Creates a local folder that is new on the server and writes its journal record.
class TANDREL_SYNC_EXPORT PropagateLocalMkdir : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    // A plain file in the way of the new folder is deleted first.
    void setDeleteExistingFile(bool enabled) { _deleteExistingFile = enabled; }
    bool deleteExistingFile() const { return _deleteExistingFile; }

    void startLocalMkdir();

public slots:
    void start() override;

private:
    bool _deleteExistingFile = false;
};

// Renames a local file or folder as it was renamed on the server, with its journal
// records, pin state and selective-sync entries.
class TANDREL_SYNC_EXPORT PropagateLocalRename : public PropagateItemJob
{
    Q_OBJECT

public:
    PropagateLocalRename(TandrelPropagator *propagator, const SyncFileItemPtr &item);

    // A folder rename changes the paths of everything below it.
    JobParallelism parallelism() const override { return _item->isDirectory() ? WaitForFinished : FullParallelism; }

    // Read and delete the record of one path; on failure the job has finished with an error.
    bool readOldRecord(const QString &fileName, SyncJournalFileRecord *record);
    bool deleteOldDbRecord(const QString &fileName);

public slots:
    void start() override;

private:
    // Whether the entry is at its target already (a run stopped after the rename on disk).
    bool isAlreadyAtTarget(const QString &previousName) const;
    PinState pinStateAt(const QString &path) const;
    // The steps below return false when the job finished with an error.
    bool renameOnDisk(const QString &existingFile, const QString &targetFile);
    // Reads and deletes the entry's old record, from wherever it is; recordPath gets its path.
    bool takeOldRecord(const QString &previousName, bool alreadyMoved, SyncJournalFileRecord *oldRecord,
                       QString *recordPath);
    bool recordFileAtTarget(const SyncJournalFileRecord &oldRecord);
    // Moves the records below the folder along and writes its own, without its new ETag yet.
    bool recordFolderAtTarget(const QString &recordPath);
};

} // namespace TDC
