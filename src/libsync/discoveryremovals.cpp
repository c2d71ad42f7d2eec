#include "discoveryremovals.h"

#include "discovery.h"
#include "discoveryphase.h"

#include <QLoggingCategory>

namespace TDC {

Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)

namespace {
    // "a/b/c" -> "a/b" -> "a" -> "".
    void cutLastName(QString &path)
    {
        path.truncate(std::max<qsizetype>(path.lastIndexOf(QLatin1Char('/')), 0));
    }
} // namespace

DiscoveryRemovals::DiscoveryRemovals(DiscoveryPhase &phase)
    : _phase(phase)
{
}

void DiscoveryRemovals::noteOneSidedRemoval(const QString &journalPath)
{
    _oneSidedRemovals.insert(journalPath);
}

bool DiscoveryRemovals::keepsRemovedDirectory(const QString &removedPath) const
{
    return _phase.pendingRemoval(removedPath) && _oneSidedRemovals.contains(removedPath);
}

void DiscoveryRemovals::noteFolderReplacedByAFile(const QString &journalPath, const SyncFileItemPtr &item)
{
    _foldersReplacedByAFile.insert(journalPath, item);
}

void DiscoveryRemovals::keepBecauseChangedBelow(const QString &journalPath)
{
    for (QString prefix = journalPath; !prefix.isEmpty(); cutLastName(prefix)) {
        // The removed folders below it are listed after its own job finished.
        if (const SyncFileItemPtr replaced = _foldersReplacedByAFile.take(prefix)) {
            _phase.changeHandedOnItem(replaced, DiscoveryPhase::ItemChange::ReplacedFolderKeptByAChangeBelow);
        }
        if (!_oneSidedRemovals.remove(prefix)) {
            continue;
        }
        const SyncFileItemPtr item = _phase.takePendingRemoval(prefix);
        if (!item || item->_instruction != VorelEnums::VOREL_INSTRUCTION_REMOVE) {
            continue;
        }
        _restoredRemovals.insert(prefix, item);
        _phase.changeHandedOnItem(item, DiscoveryPhase::ItemChange::KeptByAChangeBelow);
    }
}

void DiscoveryRemovals::keepBecauseExcludedBelow(const QString &journalPath)
{
    // A removed directory is listed in a job of its own, after its parent's: the parent's
    // removal, planned already, would take the entry along.
    QString prefix = journalPath;
    for (cutLastName(prefix); !prefix.isEmpty(); cutLastName(prefix)) {
        const SyncFileItemPtr item = _phase.pendingRemoval(prefix);
        if (item && item->_instruction == VorelEnums::VOREL_INSTRUCTION_REMOVE) {
            _phase.changeHandedOnItem(item, DiscoveryPhase::ItemChange::KeptForAnExcludedEntryBelow);
        }
    }
}

bool DiscoveryRemovals::isBelowOneSidedRemoval(const QString &path) const
{
    if (_oneSidedRemovals.isEmpty() && _restoredRemovals.isEmpty()) {
        return false;
    }
    QString prefix = path;
    for (cutLastName(prefix); !prefix.isEmpty(); cutLastName(prefix)) {
        if (_restoredRemovals.contains(prefix)
            || (_oneSidedRemovals.contains(prefix) && _phase.pendingRemoval(prefix))) {
            return true;
        }
    }
    return false;
}

void DiscoveryRemovals::noteDiscovered(const SyncFileItemPtr &item)
{
    // A change below the directory that a move of it would redo at the new place.
    const bool undoneByAMove = item->_instruction != VorelEnums::VOREL_INSTRUCTION_NONE
        && item->_instruction != VorelEnums::VOREL_INSTRUCTION_REMOVE
        && item->_instruction != VorelEnums::VOREL_INSTRUCTION_RENAME;
    if (undoneByAMove && !_restoredRemovals.contains(item->_file) && isBelowOneSidedRemoval(item->_file)) {
        _itemsBelowRemovals.insert(item->_file, item);
    }
    // Only a file the server moved on its own: taken back, it is removed here, where it is
    // unchanged, and the server keeps it.
    const bool serverMovedFile = item->_instruction == VorelEnums::VOREL_INSTRUCTION_RENAME
        && item->_direction == SyncFileItem::Down && !item->isDirectory()
        && _phase.adjustRenamedPath(item->_originalFile, SyncFileItem::Down) == item->_originalFile;
    if (serverMovedFile && isBelowOneSidedRemoval(item->_renameTarget)) {
        _renamesIntoRemovals.insert(item->_renameTarget, item);
    }
}

std::optional<QByteArray> DiscoveryRemovals::takeBackBecauseMoved(const QString &journalPath)
{
    const SyncFileItemPtr restored = _restoredRemovals.take(journalPath);
    if (!restored) {
        return std::nullopt;
    }
    _phase.changeHandedOnItem(restored, DiscoveryPhase::ItemChange::KeptFolderMoved);
    return restored->_etag;
}

void DiscoveryRemovals::takeAlongBelow(const QString &journalPath)
{
    // A moved directory whose removal job already ran left removals of its contents
    // behind; the move takes them along, so none of them may go ahead.
    const QString below = journalPath + QLatin1Char('/');
    _oneSidedRemovals.remove(journalPath);
    const auto takeAlong = [this](const QString &, const SyncFileItemPtr &item) {
        _phase.changeHandedOnItem(item, DiscoveryPhase::ItemChange::TakenAlongByAMove);
    };
    // A move found earlier below the folder took along what was planned at its old place;
    // what is planned below it now was found at its new place, and stays.
    const auto movedBelow = [this, &journalPath](const QString &path) { return isMovedAtOrAbove(path, journalPath); };
    _phase.takeRemovalsBelow(below, movedBelow, [this, &takeAlong](const QString &path, const SyncFileItemPtr &item) {
        takeAlong(path, item);
        _oneSidedRemovals.remove(path);
    });
    takeEntriesBelow(_restoredRemovals, below, takeAlong, movedBelow);
    // The move's own listing finds these again at the new place.
    takeEntriesBelow(_itemsBelowRemovals, below, takeAlong, movedBelow);
    // A file moved into the folder at its old place would go nowhere: the move's own
    // listing finds it again at the new place, as a move from where it was.
    takeEntriesBelow(_renamesIntoRemovals, below,
              [this](const QString &, const SyncFileItemPtr &rename) { takeBackRename(rename); },
              [](const QString &) { return false; });
}

void DiscoveryRemovals::takeBackRename(const SyncFileItemPtr &rename)
{
    _phase.forgetServerRename(rename->_originalFile);
    auto removal = SyncFileItemPtr::create(*rename);
    removal->_renameTarget.clear();
    removal->_instruction = VorelEnums::VOREL_INSTRUCTION_REMOVE;
    _phase.changeHandedOnItem(rename, DiscoveryPhase::ItemChange::MoveIntoMovedFolderTakenBack);
    _phase.handOnRemoval(removal);
}

void DiscoveryRemovals::noteStale(const QString &journalPath, const QString &targetPath)
{
    _staleRecords.append({journalPath, targetPath == journalPath});
}

std::optional<QString> DiscoveryRemovals::removeStaleAtEnd()
{
    SyncJournalDb *journal = _phase._journal;
    for (const auto &[path, atOldPlace] : std::as_const(_staleRecords)) {
        if (atOldPlace && isBelowAMove(path)) {
            // The move above takes the record along; what its listing at the new place
            // found decides what becomes of it.
            continue;
        }
        if (_phase.isMovedTheSameWayOnBothSides(path)) {
            // The move takes all its records along, and what is gone below it was found
            // stale at its own path.
            continue;
        }
        if (!_phase.isMovedAtOrBelow(path)) {
            if (!journal->deleteFileRecord(path, true)) {
                return path;
            }
            continue;
        }
        // A move took records from below it along: only the others go.
        _keptForMoves.append(path);
        QStringList gone;
        if (!journal->getFilesBelowPath(path.toUtf8(), [&](const SyncJournalFileRecord &record) {
                if (!isMovedAtOrAbove(record.path(), path)) {
                    gone.append(record.path());
                }
            })) {
            return path;
        }
        if (!_phase.wasRenamed(path)) {
            gone.append(path);
        }
        for (const QString &record : std::as_const(gone)) {
            if (!journal->deleteFileRecord(record)) {
                return record;
            }
        }
    }
    _staleRecords.clear();
    return std::nullopt;
}

std::optional<QString> DiscoveryRemovals::removeLeftByMoves()
{
    for (const QString &path : std::as_const(_keptForMoves)) {
        if (!_phase._journal->deleteFileRecord(path, true)) {
            return path;
        }
    }
    _keptForMoves.clear();
    return std::nullopt;
}

bool DiscoveryRemovals::isBelowAMove(const QString &path) const
{
    return _phase.adjustRenamedPath(path, SyncFileItem::Down) != path
        || _phase.adjustRenamedPath(path, SyncFileItem::Up) != path;
}

bool DiscoveryRemovals::isMovedAtOrAbove(const QString &path, const QString &top) const
{
    for (QString at = path; at.size() > top.size(); at = at.section(QLatin1Char('/'), 0, -2)) {
        if (_phase.wasRenamed(at)) {
            return true;
        }
    }
    return false;
}

} // namespace TDC
