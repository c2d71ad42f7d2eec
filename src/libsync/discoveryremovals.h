#pragma once

#include "tandrelsynclib.h"

#include "syncfileitem.h"

#include <QMap>
#include <QMultiMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace TDC {

class DiscoveryPhase;

// What one discovery run decides about removals across directories, on top of the phase's
// pending removals and renames, which it reaches through the phase's operations only. Each
// kind of decision has one operation:
// - Keep: a directory removed because one side deleted it (noteOneSidedRemoval) is
//   re-created on that side when something below it changed on the other side
//   (keepBecauseChangedBelow), and so is a folder replaced by a file on one side
//   (noteFolderReplacedByAFile), as a conflict; a new entry below a pending removal (the
//   phase's deletedParent) learns from keepsRemovedDirectory whether it keeps the directory
//   or goes with it.
// - Take back: a move of such a directory, found later, takes it back: it goes where it
//   moved (takeBackBecauseMoved), with the pending removals, restorations and changes
//   below it, and a file the server moved into it at its old place is removed again
//   (takeAlongBelow). noteDiscovered remembers which emitted items such a move undoes.
// - Stale records: the records of entries gone on both sides (noteStale) go when the run
//   ends, except those a move took along, all of a folder moved the same way on both
//   sides, and those found gone at the old place of a folder above that moved: its move
//   takes them along, and its listing at the new place decides (removeStaleAtEnd).
class TANDREL_SYNC_EXPORT DiscoveryRemovals
{
public:
    explicit DiscoveryRemovals(DiscoveryPhase &phase);

    // The directory at journalPath is removed because one side deleted it.
    void noteOneSidedRemoval(const QString &journalPath);
    // Whether a new entry below the pending removal at removedPath keeps that directory
    // instead: the directory is gone on one side only. The new entry comes from the other
    // side, or from the deleting side through a move into the directory on the other.
    bool keepsRemovedDirectory(const QString &removedPath) const;
    // The folder at journalPath became a file on one side (item: its type change), and
    // nothing directly in it changed on the other side.
    void noteFolderReplacedByAFile(const QString &journalPath, const SyncFileItemPtr &item);
    // Re-creates on the deleting side the removed directory at journalPath and every
    // removed directory above it, and keeps a folder replaced by a file above it as a
    // conflict: something below changed on the other side.
    void keepBecauseChangedBelow(const QString &journalPath);
    // Keeps, where they are, the directories above journalPath that were to be removed: an
    // entry below them that is never synced stays (the directory at journalPath keeps itself).
    void keepBecauseExcludedBelow(const QString &journalPath);
    // Remembers an item just emitted below a one-sided removal, which a move of that
    // directory found later has to undo or take back.
    void noteDiscovered(const SyncFileItemPtr &item);
    // A directory kept because something below it changed, moved on the other side: it
    // goes where it moved instead of being re-created. Gives its etag; none when the
    // directory was not kept.
    std::optional<QByteArray> takeBackBecauseMoved(const QString &journalPath);
    // The folder at journalPath moved: nothing planned below its old place goes ahead,
    // the move's own listing finds it again at the new place.
    void takeAlongBelow(const QString &journalPath);
    // The entry at journalPath, listed at targetPath, is gone on both sides; its record is
    // stale.
    void noteStale(const QString &journalPath, const QString &targetPath);
    // Removes the stale records that no move took along; gives the path whose record the
    // journal failed to delete, if any.
    std::optional<QString> removeStaleAtEnd();
    // Once the run's items are done: removes what is still recorded below the stale folders
    // whose moved records removeStaleAtEnd kept, left by a move that did not happen (its
    // source was gone by then, or its listing failed); nothing is there on either side, and
    // no run would visit it again. Gives the path the journal failed to delete, if any.
    std::optional<QString> removeLeftByMoves();

private:
    // Whether a pending one-sided removal, or one that was kept, lies above path.
    bool isBelowOneSidedRemoval(const QString &path) const;
    // The removal of the server move's source comes back, and the move is undone.
    void takeBackRename(const SyncFileItemPtr &rename);
    // Whether a move of this run starts at path or at a folder above it, below top.
    bool isMovedAtOrAbove(const QString &path, const QString &top) const;
    // Whether a move of this run starts at a folder above path.
    bool isBelowAMove(const QString &path) const;

    DiscoveryPhase &_phase;
    // Directories removed because one side deleted them, by journal path.
    QSet<QString> _oneSidedRemovals;
    // Folders replaced by a file on one side, by journal path.
    QMap<QString, SyncFileItemPtr> _foldersReplacedByAFile;
    // One-sided removals that something below kept instead, by journal path.
    QMap<QString, SyncFileItemPtr> _restoredRemovals;
    // What was discovered below a one-sided removal other than removals, by path.
    QMultiMap<QString, SyncFileItemPtr> _itemsBelowRemovals;
    // Files the server moved into a one-sided removal, by their target path.
    QMultiMap<QString, SyncFileItemPtr> _renamesIntoRemovals;
    struct StaleRecord
    {
        QString journalPath;
        bool atOldPlace; // listed where the journal has it, not where a move above took it
    };
    QList<StaleRecord> _staleRecords;
    // Stale folders below which records stayed for a move, by journal path.
    QStringList _keptForMoves;
};

} // namespace TDC
