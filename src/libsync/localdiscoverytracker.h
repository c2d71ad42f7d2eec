#pragma once

#include "tandrelsynclib.h"

#include "syncfileitem.h"

#include <QObject>
#include <QString>

#include <set>

namespace TDC {

// Keeps the locally changed paths of one sync folder for partial local
// discovery, so that no change is lost: a path stays until a run has synced
// it, and whatever was handed to a failed run is handed to the next one again.
//
// The folder reports every local change with addTouchedPath, starts each run
// with startSyncPartialDiscovery or startSyncFullDiscovery, and connects the
// engine's itemCompleted and finished signals to the two slots.
class TANDREL_SYNC_EXPORT LocalDiscoveryTracker : public QObject
{
    Q_OBJECT
public:
    LocalDiscoveryTracker();
    ~LocalDiscoveryTracker() override;

    // Ordered by case-sensitive comparison; paths differing only in case are two entries.
    using PathSet = std::set<QString>;

    void addTouchedPath(const QString &relativePath);
    // The paths for the next partial local discovery.
    const PathSet &localDiscoveryPaths() const { return _pendingDiscoveryPaths; }

    void startSyncFullDiscovery();
    // Hands the pending paths to the run that starts now.
    void startSyncPartialDiscovery();

public slots:
    void slotItemCompleted(const TDC::SyncFileItemPtr &item);
    void slotSyncFinished(bool success);

private:
    PathSet _pendingDiscoveryPaths;
    PathSet _runningDiscoveryPaths; // handed to the partial run in progress
};

} // namespace TDC
