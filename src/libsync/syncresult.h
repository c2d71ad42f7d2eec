#pragma once

#include "tandrelsynclib.h"

#include "syncfileitem.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace TDC {

// The outcome of one sync run of one folder: its status, the errors collected,
// counters of what changed on the local side and the first item of each kind.
// The GUI's folder owns one, resets it when a run starts and feeds every
// completed item into it.
class TANDREL_SYNC_EXPORT SyncResult
{
    Q_GADGET
public:
    enum Status {
        Undefined = 0,
        NotYetStarted = 1,
        SyncPrepare = 2,
        SyncRunning = 3,
        SyncAbortRequested = 4,
        Success = 5,
        Problem = 6,
        Error = 7,
        SetupError = 8,
        Paused = 9,
    };
    Q_ENUM(Status)

    SyncResult();

    Status status() const { return _status; }
    // When the status was last set, in UTC.
    QDateTime syncTime() const { return _syncTime; }
    QString folder() const { return _folder; }
    QStringList errorStrings() const { return _errors; }
    // The first error message, or an empty text.
    QString errorString() const { return _errors.value(0); }
    bool foundFilesNotSynced() const { return _foundFilesNotSynced; }
    bool folderStructureWasChanged() const { return _folderStructureWasChanged; }

    int numNewItems() const { return _numNewItems; }
    int numRemovedItems() const { return _numRemovedItems; }
    int numUpdatedItems() const { return _numUpdatedItems; }
    int numRenamedItems() const { return _numRenamedItems; }
    int numNewConflictItems() const { return _numNewConflictItems; }
    int numOldConflictItems() const { return _numOldConflictItems; }
    int numErrorItems() const { return _numErrorItems; }
    int numLockedItems() const { return _numLockedItems; }
    bool hasUnresolvedConflicts() const { return _numNewConflictItems + _numOldConflictItems > 0; }
    bool hasLockedFiles() const { return _numLockedItems > 0; }

    const SyncFileItemPtr &firstItemNew() const { return _firstItemNew; }
    const SyncFileItemPtr &firstItemDeleted() const { return _firstItemDeleted; }
    const SyncFileItemPtr &firstItemUpdated() const { return _firstItemUpdated; }
    const SyncFileItemPtr &firstItemRenamed() const { return _firstItemRenamed; }
    const SyncFileItemPtr &firstNewConflictItem() const { return _firstNewConflictItem; }
    const SyncFileItemPtr &firstItemError() const { return _firstItemError; }
    const SyncFileItemPtr &firstItemLocked() const { return _firstItemLocked; }

    void setStatus(Status status);
    void setFolder(const QString &folder) { _folder = folder; }
    void appendErrorString(const QString &message) { _errors.append(message); }
    void clearErrors() { _errors.clear(); }
    // The folder sets it from the journal's conflict records.
    void setNumOldConflictItems(int count) { _numOldConflictItems = count; }
    // Back to a default result, the folder alias included.
    void reset();

    // Counts one item whose propagation has finished.
    void processCompletedItem(const SyncFileItemPtr &item);

    // Fixed English text of the status, for logs; never translated.
    QString statusString() const;

private:
    void countLocalChange(const SyncFileItemPtr &item);

    Status _status = Undefined;
    QDateTime _syncTime;
    QString _folder;
    QStringList _errors;
    bool _foundFilesNotSynced = false;
    bool _folderStructureWasChanged = false;

    int _numNewItems = 0;
    int _numRemovedItems = 0;
    int _numUpdatedItems = 0;
    int _numRenamedItems = 0;
    int _numNewConflictItems = 0;
    int _numOldConflictItems = 0;
    int _numErrorItems = 0;
    int _numLockedItems = 0;

    SyncFileItemPtr _firstItemNew;
    SyncFileItemPtr _firstItemDeleted;
    SyncFileItemPtr _firstItemUpdated;
    SyncFileItemPtr _firstItemRenamed;
    SyncFileItemPtr _firstNewConflictItem;
    SyncFileItemPtr _firstItemError;
    SyncFileItemPtr _firstItemLocked;
};

} // namespace TDC

Q_DECLARE_METATYPE(TDC::SyncResult)
