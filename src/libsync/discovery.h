#pragma once

#include "tandrelsynclib.h"

#include "discoveryphase.h"
#include "pinstate.h"
#include "remoteinfo.h"
#include "syncfileitem.h"
#include "syncjournalfilerecord.h"
#include "vorel_exclude.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QVector>

#include <map>
#include <optional>

namespace TDC {

// Handles one directory of a discovery run: lists it on the server and locally at the
// same time, merges both listings with the journal's records into one name-ordered map,
// hands every name to the per-entry analysis and runs the child jobs that analysis
// queues. Finishes once its listings, its names and all its children are done.
class TANDREL_SYNC_EXPORT ProcessDirectoryJob : public QObject
{
    Q_OBJECT
public:
    enum QueryMode {
        NormalQuery = 0, // list the directory on this side
        ParentDontExist = 1, // the directory does not exist on this side
        ParentNotChanged = 2, // nothing changed on this side; the journal stands for it
        InBlackList = 3, // server only: selective sync excludes the directory
    };
    Q_ENUM(QueryMode)

    // The four spellings of one path, relative to the sync folder.
    struct PathTuple
    {
        QString _journalPath; // as the journal records it, before any move of this run
        QString _targetPath; // after the run; the item's file name
        QString _serverPath; // on the server; mangled names inside encrypted folders
        QString _localPath; // on disk; with the suffix of suffix-mode placeholders

        static QString joinPath(const QString &base, const QString &name)
        {
            return base.isEmpty() ? name : base + QLatin1Char('/') + name;
        }
        PathTuple childPath(const QString &name) const
        {
            PathTuple result;
            result._journalPath = joinPath(_journalPath, name);
            const auto child = [&](const QString &path) {
                return path == _journalPath ? result._journalPath : joinPath(path, name);
            };
            result._targetPath = child(_targetPath);
            result._serverPath = child(_serverPath);
            result._localPath = child(_localPath);
            return result;
        }
    };

    // What the three sources know of one name of the directory.
    struct Entries
    {
        QString nameOverride;
        SyncJournalFileRecord dbEntry;
        RemoteInfo serverEntry;
        LocalInfo localEntry;
    };

    // The root job of a normal run.
    ProcessDirectoryJob(DiscoveryPhase *data, PinState basePinState, qint64 lastSyncTimestamp, QObject *parent);
    // A child job, for a directory the parent's analysis queued.
    ProcessDirectoryJob(const PathTuple &path, const SyncFileItemPtr &dirItem, QueryMode queryLocal,
                        QueryMode queryServer, qint64 lastSyncTimestamp, ProcessDirectoryJob *parent);
    // The job of a run restricted to one directory.
    ProcessDirectoryJob(DiscoveryPhase *data, PinState basePinState, const PathTuple &path,
                        const SyncFileItemPtr &dirItem, const SyncFileItemPtr &parentDirItem, QueryMode queryLocal,
                        qint64 lastSyncTimestamp, QObject *parent);

    void start();
    // Starts at most budget listings below this job; returns how many it started.
    int processSubJobs(int budget);

    SyncFileItemPtr _dirItem;
    SyncFileItemPtr _dirParentItem;
    qint64 _lastSyncTime = 0;
    QueryMode _serverQueryMode = NormalQuery;
    QueryMode _localQueryMode = NormalQuery;
    QVector<RemoteInfo> _serverEntries;
    QVector<LocalInfo> _localEntries;
    bool _serverQueryDone = false;
    bool _localQueryDone = false;
    bool _journalQueryDone = false;
    RemotePermissions _folderPermissions;
    QPointer<DiscoverySingleDirectoryJob> _serverListingJob;
    int _pendingListings = 0; // -1 once finished was emitted
    QQueue<ProcessDirectoryJob *> _queuedSubJobs;
    QVector<ProcessDirectoryJob *> _runningSubJobs;
    DiscoveryPhase *_phase = nullptr;
    PathTuple _currentPath;
    bool _childModified = false;
    bool _childIgnored = false;
    PinState _pinState = PinState::Unspecified;
    bool _isInsideEncryptedTree = false;
    FolderQuota _folderQuota;
    // The journal's records of this directory, read while the listings ran.
    std::optional<SyncJournalDb::FolderRecords> _journalRecords;

    // Per-name entry points, in calling order.
    bool handleExcluded(const QString &path, const Entries &entries, const std::map<QString, Entries> &allEntries,
                        bool isHidden, bool isBlacklisted);
    struct Exclusion; // why an entry is excluded
    Exclusion classifyExclusion(const QString &path, const Entries &entries, bool isDirectory, bool isHidden) const;
    void describeExclusion(SyncFileItem &item, const Exclusion &exclusion, const LocalInfo &local, bool isDirectory);
    void processBlacklisted(const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry);
    void processFile(PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
                     const SyncJournalFileRecord &dbEntry);
    // Everything processFile decides after the processing text.
    void analyzeFile(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
                     const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
                                      const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
                                     const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
                                     QueryMode recurseQueryServer);
    // The last step of the local-side analysis: refusals, encryption status of
    // directories and the child query modes, then processFileFinalize.
    void finalizeAnalysis(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
                          const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
                          QueryMode recurseQueryServer);
    void processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse, QueryMode recurseQueryLocal,
                             QueryMode recurseQueryServer);
    void adjustForVirtualFiles(SyncFileItem &item, PathTuple &path) const;
    void followRenamedParent(SyncFileItem &item, const PathTuple &path);
    void queueSubJob(const SyncFileItemPtr &item, const PathTuple &path, bool removed, QueryMode recurseQueryLocal,
                     QueryMode recurseQueryServer);

    void processFileConflict(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
                             const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    // For a file changed on both sides: whether the server's copy is this client's own upload,
    // which a run ended before it could record; the item then goes up or is done.
    bool processOwnUpload(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
                          const RemoteInfo &serverEntry);
    // For a file new on both sides: whether it is a file moved the same way on both sides;
    // the item then takes each side's change since its record.
    bool processFileMovedOnBothSides(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
                                     const RemoteInfo &serverEntry);
    bool holdsAnotherRecordsFile(const LocalInfo &localEntry, const PathTuple &path);
    void recordLocalChecksum(const SyncFileItemPtr &item, const QString &localPath) const;
    bool checkPermissions(const SyncFileItemPtr &item);
    // What the server lets this folder's children do. A folder this run makes on the server
    // has none of its own yet: a record it replaces (a file of the same name) does not speak
    // for it.
    RemotePermissions parentPermissions() const;
    // A new entry below a directory removed in this run: either it keeps that directory
    // (false), or it follows the removal (true, the item is emitted).
    bool checkNewDeleteConflict(const SyncFileItemPtr &item);
    bool isAnyParentBeingRestored(const QString &file) const;
    qint64 folderBytesAvailable(const SyncFileItemPtr &item, FolderQuota::ServerEntry serverEntry) const;
    QStringList queryEditorsKeepingFileBusy(const SyncFileItemPtr &item, const PathTuple &path) const;

    bool maybeRenameForWindowsCompatibility(const QString &absoluteFileName, VOREL_EXCLUDE_TYPE excludeReason);
    bool canRemoveCaseClashConflictedCopy(const QString &path, const std::map<QString, Entries> &allEntries);
    void blacklistUndecryptableFolder(const QString &path);
    // A server folder this client cannot decrypt: an item with the error, nothing synced.
    void reportUndecryptableFolder(const PathTuple &path);

    bool hasVirtualFileSuffix(const QString &str) const;
    void addVirtualFileSuffix(QString &str) const;
    void chopVirtualFileSuffix(QString &str) const;

    void reportJournalError();

signals:
    void finished();
    void etag(const QByteArray &etag, const QDateTime &time);
    void updatedRootFolderQuota(qint64 bytesUsed, qint64 bytesAvailable);
    void rootFileIdReceived(qint64 fileId);

public slots:
    void subJobFinished();
    void setFolderQuota(const TDC::FolderQuota &folderQuota);

private:
    DiscoverySingleDirectoryJob *startAsyncServerQuery();
    void startAsyncLocalQuery();
    void startAsyncJournalQuery();
    void processIfReady();
    void process();
    // The entries of a server listing whose names are not valid file names, each name once: a
    // hostile listing may repeat them by the hundred thousand, and an item each would hold the
    // run for minutes.
    struct InvalidNames
    {
        static constexpr qsizetype maxNamed = 10;
        QList<std::pair<QString, qsizetype>> named; // a name and how many entries have it
        qsizetype others = 0; // the entries beyond the names of named
        QString firstOther;

        void add(const QString &name);
    };
    // An error item for each name of names, and one for the others.
    void reportInvalidNames(const InvalidNames &names);
    void initPinState(PinState basePinState);

    void serverListingFinished(const HttpResult<QVector<RemoteInfo>> &result);
    void localListingFinished(const QVector<LocalInfo> &entries);
    // A listing failed in a way that skips this directory (with an item) or ends the run.
    void skipOrFail(const QString &message, ErrorCategory rootCategory);
    bool readJournalEntries(std::map<QString, Entries> &entries);
    void addJournalEntry(std::map<QString, Entries> &entries, SyncJournalFileRecord &&record) const;
    void pairSuffixedPlaceholders(std::map<QString, Entries> &entries);
    void processEntry(const QString &name, Entries &entries, const std::map<QString, Entries> &allEntries);
    QString processingText(const PathTuple &path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
                           const SyncJournalFileRecord &dbEntry) const;
    void completeIfDone();
    static QString invalidNameText(const QString &file, bool isDirectory, bool invalidPattern);
    // Whether a local file holds the content of a server entry: by checksum when the
    // server gives one, else by size and modification time.
    static bool sameContent(const QString &absolutePath, const LocalInfo &local, const RemoteInfo &server);

private:
    // The analyses' own steps (server side, local side, local moves).
    enum class ServerRenameCandidate {
        NextCandidate, // not this record; try the next one with the file id
        NoRename, // decided: the entry is new
        Renamed, // decided: the item is the rename
        WaitingForServer, // decided once the server tells whether the old path is gone
    };
    // One name on its way through the local-side analysis; copies, so that an
    // asynchronous confirmation can carry it on.
    struct Analysis
    {
        SyncFileItemPtr item;
        PathTuple path;
        LocalInfo localEntry;
        RemoteInfo serverEntry;
        SyncJournalFileRecord dbEntry;
        QueryMode childServerMode;
        bool noServerEntry;
        bool serverModified;
    };
    // What the rules of a local move say about one candidate.
    struct LocalMove
    {
        bool isMove = false;
        QString oldPath;
        bool encryptedMove = false;
        bool onlineOnly = false;
        bool sameFolderRename = false;
        bool destinationNewAllowed = false;
        bool sourceAllowed = false;
        bool externalStorage = false;
        bool serverHasMountRoot = false;
        RemotePermissions basePerm;
        bool destinationAllowed() const { return sameFolderRename || destinationNewAllowed; }
        bool encryptedPlaceholderMove() const { return encryptedMove && onlineOnly; }
    };

    void scheduleLockExpiry(const PathTuple &path, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    QueryMode analyzeServerChange(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
                                  const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    QueryMode unchangedFolderQueryMode(const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void processFileAnalyzeServerNew(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
                                     const RemoteInfo &serverEntry);
    ServerRenameCandidate checkServerRenameCandidate(const SyncFileItemPtr &item, PathTuple &path,
                                                     const RemoteInfo &serverEntry, const SyncJournalFileRecord &base);
    void confirmServerRename(const SyncFileItemPtr &item, const PathTuple &path, const RemoteInfo &serverEntry,
                             const SyncJournalFileRecord &base);
    void applyRemoteRename(const SyncFileItemPtr &item, PathTuple &path, const SyncJournalFileRecord &base);
    void leaveServerMoveToNextRun(const SyncFileItemPtr &item, const PathTuple &path);
    bool takeFolderMovedOnBothSides(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
                                    const RemoteInfo &serverEntry);
    bool isSameFolderMovedHere(const SyncJournalFileRecord &base, const RemoteInfo &serverEntry,
                               const PathTuple &path) const;
    void applyMoveOnBothSides(const SyncFileItemPtr &item, PathTuple &path, const SyncJournalFileRecord &base);
    void postProcessServerNew(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
                              const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);

    void finishAnalysis(const Analysis &a);
    void analyzeMissingLocalEntry(const Analysis &a);
    void analyzeKnownLocalEntry(const Analysis &a);
    bool holdsRecordedContent(quint64 inode, qint64 changeTime, const SyncJournalFileRecord &record,
                              const QString &localPath) const;
    void learnChangeTime(const SyncJournalFileRecord &record, qint64 changeTime);
    bool changedWithinSizeAndSecond(const Analysis &a) const;
    void analyzeLocalChange(const Analysis &a, bool typeMatch);
    void analyzeNewLocalEntry(const Analysis &a);

    void processFileAnalyzeLocalRename(const Analysis &a);
    LocalMove evaluateLocalMove(const Analysis &a, const SyncJournalFileRecord &base);
    bool isLocalMove(const Analysis &a, const SyncJournalFileRecord &base);
    bool oldPathStillExists(const QString &oldPath, const QString &localPath) const;
    void refuseLocalMove(const Analysis &a, const LocalMove &move);
    void confirmLocalRename(const Analysis &a, const SyncJournalFileRecord &base, const LocalMove &move);
    void applyLocalRename(const SyncFileItemPtr &item, PathTuple &path, const SyncJournalFileRecord &base,
                          QueryMode childServerMode);
    void processNewLocalEntry(const Analysis &a);
};

} // namespace TDC
