/*
 * Turns the finished items of a run into counters, first-item slots, error texts and two flags.
 * processCompletedItem sorts an item by its status first; errors and conflicts end there, while a
 * plain download-side change goes on to countLocalChange, which sorts by instruction. The helper
 * count raises a counter and fills the matching slot in one step, so the two cannot disagree.
 */
#include "syncresult.h"

#include "progressinfo.h"

#include <QCoreApplication>

namespace TDC {

namespace {

// Counts one more item of a kind; the first one stays in its slot until reset.
void count(int &counter, SyncFileItemPtr &firstItem, const SyncFileItemPtr &item)
{
    ++counter;
    // Later items of the same kind only raise the counter: after three new files it is 3 and the
    // slot still holds the first of them.
    if (!firstItem) {
        firstItem = item;
    }
}

} // namespace

SyncResult::SyncResult() = default;

void SyncResult::setStatus(Status status)
{
    _status = status;
    _syncTime = QDateTime::currentDateTimeUtc();
}

void SyncResult::reset()
{
    *this = SyncResult();
}

void SyncResult::processCompletedItem(const SyncFileItemPtr &item)
{
    if (Progress::isWarningKind(item->_status)) {
        _foundFilesNotSynced = true;
    }

    // These four instructions alter the folder tree. The flag is raised before the status is
    // sorted, so a failed folder operation sets it too.
    if (item->isDirectory()) {
        switch (item->_instruction) {
        case VorelEnums::VOREL_INSTRUCTION_REMOVE:
        case VorelEnums::VOREL_INSTRUCTION_RENAME:
        case VorelEnums::VOREL_INSTRUCTION_NEW:
        case VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE:
            _folderStructureWasChanged = true;
            break;
        default:
            break;
        }
    }

    // FileLocked has no case in the switch below, so it is counted here and the item then still
    // passes through the default branch.
    if (item->_status == SyncFileItem::FileLocked) {
        count(_numLockedItems, _firstItemLocked, item);
    }

    switch (item->_status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
        _errors.append(QObject::tr("%1: %2").arg(item->_file, item->_errorString));
        count(_numErrorItems, _firstItemError, item);
        break;
    case SyncFileItem::Conflict:
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
    case SyncFileItem::FileNameClash:
        // A conflict instruction marks a conflict found by this run; other items with these
        // statuses raise the old count, which has no first-item slot.
        if (item->_instruction == VorelEnums::VOREL_INSTRUCTION_CONFLICT) {
            count(_numNewConflictItems, _firstNewConflictItem, item);
        } else {
            ++_numOldConflictItems;
        }
        break;
    default:
        // Uploads stop here: the change counters describe the local side.
        if (item->hasErrorStatus() || item->_status == SyncFileItem::FileIgnored
            || item->_direction != SyncFileItem::Down) {
            if (item->_instruction == VorelEnums::VOREL_INSTRUCTION_IGNORE) {
                _foundFilesNotSynced = true;
            }
            break;
        }
        countLocalChange(item);
        break;
    }
}

void SyncResult::countLocalChange(const SyncFileItemPtr &item)
{
    switch (item->_instruction) {
    case VorelEnums::VOREL_INSTRUCTION_REMOVE:
        count(_numRemovedItems, _firstItemDeleted, item);
        break;
    case VorelEnums::VOREL_INSTRUCTION_RENAME:
        count(_numRenamedItems, _firstItemRenamed, item);
        break;
    case VorelEnums::VOREL_INSTRUCTION_NEW:
    case VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE:
        count(_numNewItems, _firstItemNew, item);
        break;
    case VorelEnums::VOREL_INSTRUCTION_SYNC:
        count(_numUpdatedItems, _firstItemUpdated, item);
        break;
    default:
        break;
    }
}

QString SyncResult::statusString() const
{
    switch (_status) {
    case Undefined:
        return QStringLiteral("Undefined");
    case NotYetStarted:
        return QStringLiteral("Not yet started");
    case SyncPrepare:
        return QStringLiteral("Preparing to sync");
    case SyncRunning:
        return QStringLiteral("Sync running");
    case SyncAbortRequested:
        return QStringLiteral("Sync request cancelled");
    case Success:
        return QStringLiteral("Success");
    case Problem:
        return QStringLiteral("Success, some files were ignored.");
    case Error:
        return QStringLiteral("Error");
    case SetupError:
        return QStringLiteral("Setup error");
    case Paused:
        return QStringLiteral("Sync paused");
    }
    return QString();
}

} // namespace TDC
