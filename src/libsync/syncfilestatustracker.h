#pragma once

#include "tandrelsynclib.h"

#include "syncfileitem.h"
#include "remotepermissions.h"
#include "syncfilestatus.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <map>

namespace TDC {

class SyncEngine;

// The Explorer status of every path of one sync folder. Learns from the run signals of
// its engine, answers fileStatus for folder-relative paths ("" is the folder itself) and
// announces every change with the system path of the item.
class TANDREL_SYNC_EXPORT SyncFileStatusTracker : public QObject
{
    Q_OBJECT

public:
    explicit SyncFileStatusTracker(SyncEngine *engine);

    SyncFileStatus fileStatus(const QString &relativePath);

public slots:
    // A file changed outside a sync; fileName is absolute, below the folder.
    void slotPathTouched(const QString &fileName);
    void slotAddSilentlyExcluded(const QString &folderPath);
    void slotCheckAndRemoveSilentlyExcluded(const QString &folderPath);

signals:
    void fileStatusChanged(const QString &systemFileName, TDC::SyncFileStatus fileStatus);

private slots:
    void slotAboutToPropagate(TDC::SyncFileItemVector &items);
    void slotItemCompleted(const TDC::SyncFileItemPtr &item);
    void slotSyncFinished();
    void slotSyncEngineRunningChanged();

private:
    // Case-insensitive, so that a problem is found whatever the case of the question.
    struct PathComparator
    {
        bool operator()(const QString &lhs, const QString &rhs) const
        {
            return lhs.compare(rhs, Qt::CaseInsensitive) < 0;
        }
    };
    using ProblemsMap = std::map<QString, SyncFileStatus::SyncFileStatusTag, PathComparator>;

    enum SharedFlag {
        UnknownShared = 0,
        NotShared = 1,
        Shared = 2,
    };
    enum PathKnownFlag {
        PathUnknown = 0,
        PathKnown = 1,
    };

    static SyncFileStatus::SyncFileStatusTag lookupProblem(const QString &pathToMatch, const ProblemsMap &problemMap);
    SyncFileStatus resolveSyncAndErrorStatus(const QString &relativePath, SharedFlag sharedFlag,
                                             PathKnownFlag isPathKnown = PathKnown);
    void invalidateParentPaths(const QString &path);
    QString getSystemDestination(const QString &relativePath) const;
    void incSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag);
    void decSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag);
    using CountChange = void (SyncFileStatusTracker::*)(const QString &, SharedFlag);
    // Announces a path whose count passed between 0 and 1, then changes its parent's count.
    void announceCountChange(const QString &relativePath, SharedFlag sharedFlag, CountChange changeParent);
    static SharedFlag sharedFlagOf(const RemotePermissions &permissions);

    SyncEngine *_engine;
    ProblemsMap _pathProblems;
    ProblemsMap _silentlyExcludedPaths;
    QSet<QString> _pendingTouchedPaths;
    QHash<QString, int> _syncCount;
};

} // namespace TDC
