#pragma once

#include "tandrelsynclib.h"

#include "account.h"
#include "bandwidthmanager.h"
#include "result.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncjournalerrorblacklistrecord.h"
#include "syncoptions.h"
#include "vfs.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QStack>
#include <QString>

#include <deque>
#include <functional>
#include <memory>

namespace TDC {

Q_DECLARE_LOGGING_CATEGORY(lcPropagator)

class PropagateDirectory;
class PropagateItemJob;
class PropagateRootDirectory;
class PropagatorCompositeJob;
class TandrelPropagator;

// Free space that must stay on the sync root's volume below which syncing stops
// ("TANDREL_CRITICAL_FREE_SPACE_BYTES", at most freeSpaceLimit()).
TANDREL_SYNC_EXPORT qint64 criticalFreeSpaceLimit();
// Free space that a download must leave on the volume ("TANDREL_FREE_SPACE_BYTES").
TANDREL_SYNC_EXPORT qint64 freeSpaceLimit();

// Records a failed item in the journal's error blacklist, or wipes the record of an
// item whose error is not to be remembered. May turn the item's status into
// BlacklistedError or NormalError.
TANDREL_SYNC_EXPORT void blacklistUpdate(SyncJournalDb *journal, SyncFileItem &item);
// The blacklist record after one more failure of the item.
TANDREL_SYNC_EXPORT SyncJournalErrorBlacklistRecord createBlacklistEntry(const SyncJournalErrorBlacklistRecord &old,
                                                                         const SyncFileItem &item);

// A node of the propagation tree. Every job is a child of its propagator.
class TANDREL_SYNC_EXPORT PropagatorJob : public QObject
{
    Q_OBJECT

public:
    enum AbortType {
        Synchronous = 0,
        Asynchronous = 1,
    };
    Q_ENUM(AbortType)

    enum JobState {
        NotYetStarted = 0,
        Running = 1,
        Finished = 2,
    };
    Q_ENUM(JobState)

    enum JobParallelism {
        FullParallelism = 0,
        WaitForFinished = 1, // nothing else in the same list starts while this job runs
    };
    Q_ENUM(JobParallelism)

    explicit PropagatorJob(TandrelPropagator *propagator);

    virtual JobParallelism parallelism() const { return FullParallelism; }
    // Whether the job, once started, frees its place among the active jobs soon.
    virtual bool isLikelyFinishedQuickly() { return false; }
    // Bytes the job will still write to the local disk.
    virtual qint64 committedDiskSpace() const { return 0; }

    // The list that receives follow-up tasks of this job.
    PropagatorCompositeJob *associatedComposite() const { return _associatedComposite; }
    void setAssociatedComposite(PropagatorCompositeJob *job) { _associatedComposite = job; }

    TandrelPropagator *propagator() const;

    static ErrorCategory errorCategoryFromNetworkError(QNetworkReply::NetworkError error);

    JobState _state = NotYetStarted;

public slots:
    // Asynchronous aborts end with abortFinished; synchronous ones return when done.
    virtual void abort(TDC::PropagatorJob::AbortType abortType);
    // Starts this job or one of its children. True when a job was started or more
    // may be started at once.
    virtual bool scheduleSelfOrChild() = 0;

signals:
    void finished(TDC::SyncFileItem::Status status);
    void abortFinished(TDC::SyncFileItem::Status status = SyncFileItem::NormalError);

protected:
    // Ends a job whose items cannot be carried out by this build: each item fails
    // with the error and is reported.
    template <typename Items>
    bool finishUnavailable(const Items &items, const QString &error);

    PropagatorCompositeJob *_associatedComposite = nullptr;
};

// A list of jobs and of not yet created item jobs, run under the scheduler.
class TANDREL_SYNC_EXPORT PropagatorCompositeJob : public PropagatorJob
{
    Q_OBJECT

public:
    explicit PropagatorCompositeJob(TandrelPropagator *propagator);

    void appendJob(PropagatorJob *job);
    void appendTask(const SyncFileItemPtr &item) { _tasksToDo.append(item); }

    JobParallelism parallelism() const override;
    qint64 committedDiskSpace() const override;

    QList<PropagatorJob *> _jobsToDo;
    SyncFileItemVector _tasksToDo;
    QList<PropagatorJob *> _runningJobs;
    SyncFileItem::Status _hasError = SyncFileItem::NoStatus; // the last error status of a child
    qint64 _abortsCount = 0;
    bool _isAnyCaseClashChild = false;
    bool _isAnyInvalidCharChild = false;

public slots:
    void abort(TDC::PropagatorJob::AbortType abortType) override;
    bool scheduleSelfOrChild() override;

private slots:
    void slotSubJobAbortFinished();
    bool possiblyRunNextJob(TDC::PropagatorJob *next);
    void slotSubJobFinished(TDC::SyncFileItem::Status status);
    void finalize();

private:
    void noteChildFlags(PropagatorJob *child);
    bool nothingLeft() const { return _jobsToDo.isEmpty() && _tasksToDo.isEmpty() && _runningJobs.isEmpty(); }
    void finish();
};

// The job of one item.
class TANDREL_SYNC_EXPORT PropagateItemJob : public PropagatorJob
{
    Q_OBJECT

public:
    PropagateItemJob(TandrelPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateItemJob() override;

    JobParallelism parallelism() const override { return _parallelism; }
    bool scheduleSelfOrChild() override;

    // The client-status event a finished item stands for, if any.
    static Optional<ClientStatusReportingStatus> clientStatusToReport(const SyncFileItem &item);

    // Whether a folder above the item is end-to-end encrypted, by the journal.
    bool hasEncryptedAncestor() const;

    // Ends the job: the one way an item job reports its result.
    virtual void done(TDC::SyncFileItem::Status status, const QString &errorString, TDC::ErrorCategory category);
    // The DELETE that clears the way for the item named the version the discovery saw, and
    // the server answered 412: the entry changed there since, or it is gone. Gone, the item
    // goes on with proceed; changed, the job ends without replacing it (a soft error), and
    // the next run sees the server's version.
    void afterRefusedDelete(const QString &remotePath, const std::function<void()> &proceed);
    // The server refused to put the item at path (409 Conflict): another device deleted or
    // replaced a folder above it meanwhile. The folders above are listed again and another
    // run decides between that change and the item here, which stays as it is; returns the
    // item's soft error.
    QString folderGoneError(const QString &path);

    SyncFileItemPtr _item;

public slots:
    virtual void start() = 0;

protected:
    QPointer<PropagateItemJob> _restoreJob; // owned; a job that restores the item, nothing creates one yet
    JobParallelism _parallelism = FullParallelism;

protected slots:
    void slotRestoreJobFinished(TDC::SyncFileItem::Status status);

private:
    // Counts the finished item in the account's client-status report.
    void reportClientStatuses();
};

// One directory: its own operation (the first job) and then its children.
class TANDREL_SYNC_EXPORT PropagateDirectory : public PropagatorJob
{
    Q_OBJECT

public:
    PropagateDirectory(TandrelPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateDirectory() override;

    void appendJob(PropagatorJob *job) { _subJobs.appendJob(job); }
    void appendTask(const SyncFileItemPtr &item) { _subJobs.appendTask(item); }

    JobParallelism parallelism() const override;
    qint64 committedDiskSpace() const override { return _subJobs.committedDiskSpace(); }

    // One more item is handled by the first job (a removal of the whole tree).
    void increaseAffectedCount();
    // The item goes to the system trash when the first job removes the tree.
    void willDeleteItemToClientTrashBin(const SyncFileItemPtr &item);

    // A folder whose record alone changed, with nothing to do below it.
    bool isQuiet() const;

    SyncFileItemPtr _item;
    QPointer<PropagateItemJob> _firstJob; // owned
    PropagatorCompositeJob _subJobs;
    // Quiet sub-folders, each after its own quiet sub-folders: they get no job (and no
    // scheduling pass) of their own; their records are written when the children of
    // this folder have finished, before its own record.
    SyncFileItemVector _quietFolders;

public slots:
    void abort(TDC::PropagatorJob::AbortType abortType) override;
    bool scheduleSelfOrChild() override;
    virtual void slotSubJobsFinished(TDC::SyncFileItem::Status status);

private slots:
    void slotFirstJobFinished(TDC::SyncFileItem::Status status);

protected:
    // Writes the records of the quiet sub-folders, except above one that failed; returns
    // the status of the children with their failures.
    SyncFileItem::Status writeQuietFolders(SyncFileItem::Status status);

private:
    void finishWith(SyncFileItem::Status status, const char *origin);
    // For the children that will not run: the folders that their moves were to take them
    // out of are listed again next run.
    void listSourcesOfSkippedMovesNextRun(const PropagatorCompositeJob &jobs);
    // Makes the directory (and its rename target) read-only or writable as the
    // server's permissions say. False when that failed.
    bool applyFolderPermissions(SyncFileItem &item);
    // Applies the permissions of a finished folder and writes its record; returns the
    // status the folder ends with, given the status of its children.
    SyncFileItem::Status writeFolderRecord(SyncFileItem &item, SyncFileItem::Status status);
};

// The root of the tree: the main list, then delayed uploads, then deletions.
class TANDREL_SYNC_EXPORT PropagateRootDirectory : public PropagateDirectory
{
    Q_OBJECT

public:
    explicit PropagateRootDirectory(TandrelPropagator *propagator);

    JobParallelism parallelism() const override { return WaitForFinished; }
    qint64 committedDiskSpace() const override;

    PropagatorCompositeJob _dirDeletionJobs;
    SyncFileItem::Status _errorStatus = SyncFileItem::NoStatus; // the first error of the main list

public slots:
    void abort(TDC::PropagatorJob::AbortType abortType) override;
    bool scheduleSelfOrChild() override;
    void slotSubJobsFinished(TDC::SyncFileItem::Status status) override;
    void appendDirDeletionJob(TDC::PropagatorJob *job);
    void slotDirDeletionJobsFinished(TDC::SyncFileItem::Status status);

private:
    bool scheduleDelayedJobs();
};

// Completes an item that discovery marked as ignored or as an error.
class TANDREL_SYNC_EXPORT PropagateIgnoreJob : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

public slots:
    void start() override;
};

// Marks a placeholder whose content did not change as in sync.
class TANDREL_SYNC_EXPORT PropagateVfsUpdateMetadataJob : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

public slots:
    void start() override;
};

// Carries out the item list of one sync run: builds the job tree, runs it under
// the parallelism limits, reports every item once and emits finished once.
class TANDREL_SYNC_EXPORT TandrelPropagator : public QObject
{
    Q_OBJECT

public:
    enum DiskSpaceResult {
        DiskSpaceOk = 0,
        DiskSpaceFailure = 1, // a download would cross the free-space limit
        DiskSpaceCritical = 2, // below the critical limit: syncing must stop
    };
    Q_ENUM(DiskSpaceResult)

    TandrelPropagator(AccountPtr account, const QString &localDir, const QString &remoteFolder,
                      SyncJournalDb *journal, QSet<QString> &bulkUploadBlackList);
    ~TandrelPropagator() override;

    void start(SyncFileItemVector &&items);
    // The job of an item, or null when its instruction needs none.
    virtual PropagateItemJob *createJob(const SyncFileItemPtr &item);
    void abort();

    void setSyncOptions(const SyncOptions &syncOptions);
    const SyncOptions &syncOptions() const { return _syncOptions; }

    AccountPtr account() const { return _account; }
    QString localPath() const { return _localDir; }
    QString remotePath() const { return _remoteFolder; }
    QString fullLocalPath(const QString &tmpFileName) const;
    QString fullRemotePath(const QString &tmpFileName) const;
    QString fulllRemotePathToPathInSyncJournalDb(const QString &fullRemotePath) const;
    QString adjustRenamedPath(const QString &original) const;
    // Notes a folder this run moved, under the path discovery saw and under the path it had
    // when it moved (a folder above moved first), so that both lead to where it is now.
    void noteRenamedDirectory(const SyncFileItem &item);
    // A move of the item does not happen: the folders above its old place are listed again
    // next run, by the names the journal had for them and by those they have now (a folder
    // above moved first in this run).
    void listOldPlaceAgainNextRun(const SyncFileItem &item);
    // Whether path (as an item's source names it) lies in a folder that a move of this run
    // takes elsewhere on the server.
    bool isInFolderMovedOnServer(const QString &path) const;
    // Moves the journal records below the folder from to the folder to; each new record is
    // written before its old one goes, so that a failed write loses nothing.
    Result<void, QString> moveChildRecords(const QString &from, const QString &to);
    // Forgets the records of a removed item where they are now: a folder moved earlier in
    // this run took them along from where discovery saw them.
    bool deleteRecordsOf(const SyncFileItem &item);

    Result<Vfs::ConvertToPlaceholderResult, QString> updateMetadata(const SyncFileItem &item,
                                                                    Vfs::UpdateMetadataType updateType
                                                                    = Vfs::AllMetadata);
    // Writes the item's journal record, then updates its placeholder.
    static Result<Vfs::ConvertToPlaceholderResult, QString> staticUpdateMetadata(const SyncFileItem &item,
                                                                                 const QString &localDir, Vfs *vfs,
                                                                                 SyncJournalDb *journal,
                                                                                 Vfs::UpdateMetadataType updateType);

    void reportProgress(const SyncFileItem &item, qint64 bytes);

    // The conflict copy's path for file: base, the tag with the user (when it can be
    // part of the name safely) and the time, then the extension; a name that isTaken
    // refuses gets a counter in the tag.
    static QString conflictFileNameFor(const QString &file, const QDateTime &dateTime, const QString &user,
        const std::function<bool(const QString &)> &isTaken = {});
    // Whether a sync-relative name is in use: on disk, in the journal or by an entry of
    // this run (one the server holds, or one the run makes).
    bool isNameTaken(const QString &relFile) const;
    // Moves the local file of the item aside as a conflict copy and records the
    // conflict; with conflict uploads on, queues the copy's upload in composite.
    bool createConflict(const SyncFileItemPtr &item, PropagatorCompositeJob *composite, QString *error);
    // Stores a downloaded file under a case-clash name; the error text on failure.
    Optional<QString> createCaseClashConflict(const SyncFileItemPtr &item, const QString &temporaryDownloadedFile);
    // True when an existing local entry differs from the path only in letter case.
    bool localFileNameClash(const QString &relFile);
    // True when the folder holds two entries whose names equal the path's name ignoring
    // case: a case-insensitive file system reaches only one of them by that name.
    bool hasCaseClashAccessibilityProblem(const QString &relFile);

    bool isInBulkUploadBlackList(const QString &file) const { return _bulkUploadBlackList.contains(file); }
    void addToBulkUploadBlackList(const QString &file);
    void removeFromBulkUploadBlackList(const QString &file);

    // Uploads are never held back for a bulk upload.
    bool isDelayedUploadItem(const SyncFileItemPtr &) const { return false; }
    const std::deque<SyncFileItemPtr> &delayedTasks() const { return _delayedTasks; }
    void clearDelayedTasks() { _delayedTasks.clear(); }
    void resetDelayedUploadTasks();
    void setScheduleDelayedTasks(bool active) { _scheduleDelayedTasks = active; }
    bool scheduleDelayedTasks() const { return _scheduleDelayedTasks; }

    static void adjustDeletedFoldersWithNewChildren(SyncFileItemVector &items);

    void scheduleNextJob();
    int maximumActiveTransferJob() const;
    int hardMaximumActiveJob() const;
    static qint64 smallFileSize() { return 100 * 1024; }

    DiskSpaceResult diskSpaceCheck() const;

    // When the run began reading the folders: a local entry whose status changed later is
    // nothing the run planned for.
    void setDiscoveryStart(const QDateTime &time) { _discoveryStart = time; }
    QDateTime discoveryStart() const { return _discoveryStart; }

    // Test seams: the abort time-out and the free-space query.
    void setAbortTimeout(std::chrono::milliseconds timeout) { _abortTimeout = timeout; }
    void setFreeDiskSpaceFunction(std::function<qint64(const QString &)> freeDiskSpace);

    SyncJournalDb *const _journal;
    bool _finishedEmitted = false;
    int _downloadLimit = 0; // bytes per second, 0: none
    int _uploadLimit = 0;
    BandwidthManager _bandwidthManager;
    bool _abortRequested = false;
    QList<PropagateItemJob *> _activeJobList; // item jobs that hold a request right now
    bool _anotherSyncNeeded = false;
    QHash<QString, qint64> _folderQuotaGuesses;
    qint64 _chunkSize = 10 * 1000 * 1000;
    QMap<QString, QString> _renamedDirectories; // old path to new path
    QStringList _foldersMovedOnServer; // the sources of this run's folder moves on the server, with "/"
    QSet<QString> _runNames; // the paths of this run's items, sources and destinations

signals:
    void newItem(const TDC::SyncFileItemPtr &item);
    void itemCompleted(const TDC::SyncFileItemPtr &item, TDC::ErrorCategory category);
    void progress(const TDC::SyncFileItem &item, qint64 bytes);
    void finished(TDC::SyncFileItem::Status status);
    void seenLockedFile(const QString &fileName);
    void touchedFile(const QString &fileName);
    void insufficientLocalStorage();
    void insufficientRemoteStorage();

private slots:
    void abortTimeout();
    void emitFinished(TDC::SyncFileItem::Status status);
    void scheduleNextJobImpl();

private:
    friend class PropagateRootDirectory;
    friend struct TandrelPropagatorTestAccess;

    using DirectoryStack = QStack<QPair<QString, PropagateDirectory *>>;
    // The working values of start().
    struct TreeBuilder
    {
        SyncFileItemVector &items;
        DirectoryStack directories;
        QList<PropagatorJob *> directoriesToRemove; // newest first
        QString removedDirectory;
        QString maybeConflictDirectory;
        QStringList movedOnServer; // the old paths of this run's moves on the server
    };

    PropagateItemJob *createUploadJob(const SyncFileItemPtr &item, bool deleteExisting);
    void pushDelayedUploadTask(const SyncFileItemPtr &item) { _delayedTasks.push_back(item); }
    void filterItemsByRegex(SyncFileItemVector &items) const;
    // False when the item lies in a removed directory and gets no job.
    bool handleItemInRemovedDirectory(const SyncFileItemPtr &item, TreeBuilder &builder);
    void startDirectoryPropagation(const SyncFileItemPtr &item, TreeBuilder &builder);
    // Takes the quiet sub-folders of the directory out of the tree, deepest first, into
    // the list of the nearest folder above them that keeps its job.
    void foldQuietFolders(PropagateDirectory *directory);
    void startFilePropagation(const SyncFileItemPtr &item, TreeBuilder &builder);
    // The folders above an item that waits for the deletion phase are written before it
    // runs: none of them may take its new ETag.
    void keepEtagsAbove(const TreeBuilder &builder);
    void processE2eeMetadataMigration(const SyncFileItemPtr &item, TreeBuilder &builder);
    void addBulkPropagateDownloadItem(const SyncFileItemPtr &item, TreeBuilder &builder);

    AccountPtr _account;
    std::unique_ptr<PropagateRootDirectory> _rootJob;
    SyncOptions _syncOptions;
    bool _jobScheduled = false;
    QString _localDir; // with a trailing "/"
    QString _remoteFolder; // with a trailing "/"
    std::deque<SyncFileItemPtr> _delayedTasks;
    bool _scheduleDelayedTasks = false;
    QSet<QString> &_bulkUploadBlackList;
    std::chrono::milliseconds _abortTimeout;
    std::function<qint64(const QString &)> _freeDiskSpace;
    QDateTime _discoveryStart;
};

template <typename Items>
bool PropagatorJob::finishUnavailable(const Items &items, const QString &error)
{
    if (_state != NotYetStarted) {
        return false;
    }
    _state = Running;
    for (const SyncFileItemPtr &item : items) {
        item->_status = SyncFileItem::NormalError;
        item->_errorString = error;
        emit propagator()->itemCompleted(item, ErrorCategory::GenericError);
    }
    _state = Finished;
    emit finished(SyncFileItem::NormalError);
    return true;
}

} // namespace TDC

Q_DECLARE_METATYPE(TDC::PropagatorJob::AbortType)
