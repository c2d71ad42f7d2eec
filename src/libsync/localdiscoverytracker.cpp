/*
 * Moves changed paths between two sets as sync runs come and go. Touched paths gather in the
 * pending set; starting a partial run moves them to the running set, and items the run settles are
 * erased there. An item that fails goes back to pending at once, and a failed run returns whatever
 * is left of the running set. Because pending is emptied at the start, localDiscoveryPaths has to
 * be read before startSyncPartialDiscovery.
 */
#include "localdiscoverytracker.h"

#include <QLoggingCategory>
#include <QStringList>

namespace TDC {

Q_LOGGING_CATEGORY(lcLocalDiscoveryTracker, "cirrane.sync.localdiscoverytracker", QtInfoMsg)

namespace {

// Decides whether a path may leave the running set. Conflicts, ignored files and restorations
// count as settled; a status not listed here sends the path into the next run.
bool isSynced(const SyncFileItem &item)
{
    switch (item._status) {
    case SyncFileItem::Success:
    case SyncFileItem::Conflict:
    case SyncFileItem::FileIgnored:
    case SyncFileItem::Restoration:
        return true;
    case SyncFileItem::NoStatus:
        // A walked path that needed nothing, or only a journal update.
        return item._instruction == VorelEnums::VOREL_INSTRUCTION_NONE
            || item._instruction == VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA;
    default:
        return false;
    }
}

} // namespace

LocalDiscoveryTracker::LocalDiscoveryTracker() = default;

LocalDiscoveryTracker::~LocalDiscoveryTracker() = default;

void LocalDiscoveryTracker::addTouchedPath(const QString &relativePath)
{
    qCDebug(lcLocalDiscoveryTracker) << "inserted touched" << relativePath;
    _pendingDiscoveryPaths.insert(relativePath);
}

void LocalDiscoveryTracker::startSyncFullDiscovery()
{
    _pendingDiscoveryPaths.clear();
    _runningDiscoveryPaths.clear();
    qCDebug(lcLocalDiscoveryTracker) << "full discovery";
}

void LocalDiscoveryTracker::startSyncPartialDiscovery()
{
    if (lcLocalDiscoveryTracker().isDebugEnabled()) {
        const QStringList paths(_pendingDiscoveryPaths.cbegin(), _pendingDiscoveryPaths.cend());
        qCDebug(lcLocalDiscoveryTracker).nospace() << "partial discovery with paths: " << paths;
    }
    // A moved-from set has unspecified contents, so the clear is what guarantees that pending
    // starts empty for changes reported from now on.
    _runningDiscoveryPaths = std::move(_pendingDiscoveryPaths);
    _pendingDiscoveryPaths.clear();
}

void LocalDiscoveryTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    if (!isSynced(*item)) {
        _pendingDiscoveryPaths.insert(item->_file);
        qCWarning(lcLocalDiscoveryTracker) << "inserted error item" << item->_file;
        return;
    }

    // Dropped even if the run fails later: it need not be walked again.
    const auto wipe = [this](const QString &path) {
        if (_runningDiscoveryPaths.erase(path) > 0) {
            qCDebug(lcLocalDiscoveryTracker) << "wiped successful item" << path;
        }
    };
    wipe(item->_file);
    // A rename settles two paths, the old name and the new one, and either may have been reported
    // as touched.
    if (!item->_renameTarget.isEmpty()) {
        wipe(item->_renameTarget);
    }
}

void LocalDiscoveryTracker::slotSyncFinished(bool success)
{
    if (success) {
        qCDebug(lcLocalDiscoveryTracker) << "sync success, forgetting last sync's local discovery path list";
    } else {
        // Merged, not assigned: pending may already hold changes reported during the run and items
        // that failed in it.
        _pendingDiscoveryPaths.insert(_runningDiscoveryPaths.cbegin(), _runningDiscoveryPaths.cend());
        qCWarning(lcLocalDiscoveryTracker) << "sync failed, keeping last sync's local discovery path list";
    }
    _runningDiscoveryPaths.clear();
}

} // namespace TDC
