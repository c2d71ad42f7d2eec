/*
 * Carries out the items of one sync run as a tree of jobs. start filters the items, walks them
 * with a stack of open folders and hangs them below a root job; a timer then asks the root for
 * work, and that call goes down the tree to a job that can start. An item job ends in done, which
 * updates the error blacklist and emits finished, and composites and directories pass the result
 * up to the root. Folder removals wait for a last phase, and a folder's journal record is written
 * once the jobs below it are done.
 */
#include "tandrelpropagator.h"
#include "tandrelpropagator_p.h"

#include "asserts.h"
#include "capabilities.h"
#include "clientstatusreporting.h"
#include "conflictrecord.h"
#include "discoveryphase.h"
#include "bulkpropagatordownloadjob.h"
#include "bulkpropagatorjob.h"
#include "confinedfolder.h"
#include "filesystem.h"
#include "networkjobs.h"
#include "propagatedownload.h"
#include "propagateremotedelete.h"
#include "propagateremotemkdir.h"
#include "propagateremotemove.h"
#include "propagateuploadng.h"
#include "propagateuploadv1.h"
#include "propagatorjobs.h"
#include "updatee2eefoldermetadatajob.h"
#include "updatemigratede2eemetadatajob.h"
#include "platform/caselookup.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMetaEnum>
#include <QTimer>

#include <algorithm>
#include <filesystem>

namespace TDC {

Q_LOGGING_CATEGORY(lcPropagator, "cirrane.sync.propagator", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDirectory, "cirrane.sync.propagator.directory", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRootDirectory, "cirrane.sync.propagator.root.directory", QtInfoMsg)

namespace {

// Jobs that finish within these 3 ms share one scheduling pass, because scheduleNextJob ignores
// calls while a pass is pending.
constexpr auto scheduleDelay = std::chrono::milliseconds(3);
// How long abort waits for the jobs to answer before abortTimeout stops the rest synchronously.
constexpr auto defaultAbortTimeout = std::chrono::milliseconds(5000);
constexpr int maximumTransferJobs = 3;

// A decimal 64-bit number from the environment; nothing when unset or not a number.
Optional<qint64> environmentNumber(const char *name)
{
    // An unset variable reads as an empty text, for which toLongLong leaves ok false. Zero and
    // negative numbers do count as values, so a caller that needs a lower bound applies it itself.
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok, 10);
    return ok ? Optional<qint64>(value) : Optional<qint64>();
}

// Decides which child results a composite remembers as its own failure. Conflicts, ignored files
// and FileLocked fall under the default, so they leave the parent successful.
bool isErrorStatus(SyncFileItem::Status status)
{
    switch (status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::SoftError:
    case SyncFileItem::DetailError:
    case SyncFileItem::BlacklistedError:
        return true;
    default:
        return false;
    }
}

// The outcomes after which slotFirstJobFinished lets a folder's children run. This is not the
// opposite of isErrorStatus: FileIgnored, for instance, belongs to neither group.
bool isPositiveStatus(SyncFileItem::Status status)
{
    return status == SyncFileItem::Success || status == SyncFileItem::Conflict || status == SyncFileItem::Restoration;
}

// The first component of a "/"-separated path, empty components kept.
QString firstPathComponent(const QString &path)
{
    // "a/b/c" gives "a", and a path without a slash gives itself. A leading slash counts as an
    // empty first component, so "/a" gives an empty text.
    return path.section(QLatin1Char('/'), 0, 0);
}

} // namespace

qint64 freeSpaceLimit()
{
    // Read once per process: the static keeps the first answer, so a later change of the variable
    // has no effect. The default is 1,000,000,000 bytes.
    static const qint64 limit = environmentNumber("TANDREL_FREE_SPACE_BYTES").value_or(1000LL * 1000 * 1000);
    return limit;
}

qint64 criticalFreeSpaceLimit()
{
    // The critical limit is held at or below freeSpaceLimit, yet not below 0. With a free-space
    // limit of 200 MB, for example, the default of 512 MB comes down to 200 MB, so diskSpaceCheck
    // does not report the critical case while the ordinary limit is still met.
    static const qint64 limit = qMax<qint64>(
        0, qMin(environmentNumber("TANDREL_CRITICAL_FREE_SPACE_BYTES").value_or(512LL * 1000 * 1000),
                freeSpaceLimit()));
    return limit;
}

// ---------------------------------------------------------------------------
// Error blacklist

namespace {

// The shortest time a failed item is skipped ("TANDREL_BLACKLIST_TIME_MIN", at least 25 s).
qint64 minimumBlacklistTime()
{
    // An unset variable counts as 0, so the floor of 25 applies; a setting of 10 also gives 25,
    // and 60 stays 60.
    static const qint64 minimum = qMax<qint64>(25, environmentNumber("TANDREL_BLACKLIST_TIME_MIN").value_or(0));
    return minimum;
}

// The longest time a failed item is skipped ("TANDREL_BLACKLIST_TIME_MAX", a day by default).
qint64 maximumBlacklistTime()
{
    static const qint64 maximum = [] {
        // Zero and negative settings mean a day, 86400 seconds. The outer qMax keeps the maximum
        // from falling below the minimum, as qBound in createBlacklistEntry requires: a configured
        // minimum of 100000 raises the default maximum to 100000.
        const qint64 value = environmentNumber("TANDREL_BLACKLIST_TIME_MAX").value_or(0);
        return qMax(minimumBlacklistTime(), value > 0 ? value : qint64(24 * 60 * 60));
    }();
    return maximum;
}

} // namespace

// Builds the next blacklist record from the previous one and the failed item, and stores nothing
// itself. An old duration of 0 ends at the default minimum of 25 seconds; further failures give
// 125, 625, 3125, 15625 and 78125 seconds, and the next value, 390625, is cut to the default
// maximum of 86400.
SyncJournalErrorBlacklistRecord createBlacklistEntry(const SyncJournalErrorBlacklistRecord &old,
                                                     const SyncFileItem &item)
{
    SyncJournalErrorBlacklistRecord entry;
    entry._retryCount = old._retryCount + 1;
    entry._errorString = item._errorString;
    entry._lastTryModtime = item._modtime;
    entry._lastTryEtag = item._etag;
    entry._lastTryTime = Utility::qDateTimeToTime_t(QDateTime::currentDateTimeUtc());
    entry._file = item._file;
    entry._renameTarget = item._renameTarget;
    entry._requestId = item._requestId;

    // Each repeated failure waits five times as long as the previous one.
    entry._ignoreDuration = old._ignoreDuration * 5;

    if (item._httpErrorCode == 403) {
        qCWarning(lcPropagator) << "Probably firewall error: " << item._httpErrorCode << ", blacklisting up to 1h only";
        // An old duration of 3125 seconds would grow to 15625 and is cut to 3600 here.
        entry._ignoreDuration = qMin<qint64>(entry._ignoreDuration, 60 * 60);
    } else if (item._httpErrorCode == 413 || item._httpErrorCode == 415) {
        qCWarning(lcPropagator) << "Fatal Error condition" << item._httpErrorCode << ", maximum blacklist ignore time!";
        entry._ignoreDuration = maximumBlacklistTime();
    }

    // Comes after the status-code cases so that their values respect the configured range too. A
    // configured minimum above one hour therefore wins over the cap for 403.
    entry._ignoreDuration = qBound(minimumBlacklistTime(), entry._ignoreDuration, maximumBlacklistTime());

    // Has to follow the bounding step, which would lift the 0 back to the minimum.
    if (item._status == SyncFileItem::SoftError) {
        // Soft errors are retried at once; only their repetition counts.
        entry._ignoreDuration = 0;
    }

    if (item._httpErrorCode == 507) {
        entry._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
    }
    return entry;
}

// Stores or removes the journal entry for a failed item and may rewrite the item's status in
// place. It must therefore run before the status is announced, as it does in done.
void blacklistUpdate(SyncJournalDb *journal, SyncFileItem &item)
{
    const SyncJournalErrorBlacklistRecord oldEntry = journal->errorBlacklistEntry(item._file);

    // Errors the server reported, or that the job marked, are remembered.
    const bool mayBlacklist = item._errorMayBeBlacklisted
        || ((item._status == SyncFileItem::NormalError || item._status == SyncFileItem::SoftError
             || item._status == SyncFileItem::DetailError)
            && item._httpErrorCode != 0);

    // An error that may not be remembered also ends what was remembered before: the old entry
    // goes, so an earlier failure no longer holds the file back.
    if (!mayBlacklist) {
        if (oldEntry.isValid()) {
            journal->wipeErrorBlacklistEntry(item._file);
        }
        return;
    }

    const auto newEntry = createBlacklistEntry(oldEntry, item);
    journal->setErrorBlacklistEntry(newEntry);

    // A first failure writes its entry and keeps its status. An item that already had an entry is
    // reported as blacklisted instead, so that a known problem is told apart from a new one. Soft
    // errors have a duration of 0 and pass by this branch.
    if (item._hasBlacklistEntry && newEntry._ignoreDuration > 0) {
        item._status = SyncFileItem::BlacklistedError;
        qCInfo(lcPropagator) << "blacklisting " << item._file << " for " << newEntry._ignoreDuration
                             << ", retry count " << newEntry._retryCount;
        return;
    }

    // The first soft error has a retry count of 1 and stays soft; when the next one raises the
    // count to 2, the item becomes a normal error, so that a lasting problem does not stay soft.
    if (item._status == SyncFileItem::SoftError && newEntry._retryCount > 1) {
        qCWarning(lcPropagator) << "escalating soft error on " << item._file << " to normal error, "
                                << item._httpErrorCode;
        item._status = SyncFileItem::NormalError;
    }
}

// ---------------------------------------------------------------------------
// Reply classification

SyncFileItem::Status classifyError(QNetworkReply::NetworkError nerror, int httpCode, bool *anotherSyncNeeded,
                                   const QByteArray &errorBody)
{
    // Must come before the range test: RemoteHostClosedError lies within that range and would
    // otherwise stop the whole run.
    if (nerror == QNetworkReply::RemoteHostClosedError) {
        // Sometimes the server closes the connection before the reply: retry next time.
        return SyncFileItem::NormalError;
    }
    if (nerror > QNetworkReply::NoError && nerror <= QNetworkReply::UnknownProxyError) {
        // Connection, time-out, TLS and proxy errors: the whole run has to stop.
        return SyncFileItem::FatalError;
    }
    // The body decides: the exception name has to be there and the storage message has to be
    // absent before the run is stopped. A 503 with an empty body is a normal error of this one
    // item.
    if (httpCode == 503) {
        // A server in maintenance mode stops the run; an unavailable storage does not.
        const bool maintenance = errorBody.contains(R"(>Sabre\DAV\Exception\ServiceUnavailable<)")
            && !errorBody.contains("Storage is temporarily not available");
        return maintenance ? SyncFileItem::FatalError : SyncFileItem::NormalError;
    }
    if (httpCode == 412) {
        // Precondition failed: the file changed on the server meanwhile.
        return SyncFileItem::SoftError;
    }
    // The pointer is optional and is written for this code alone, so the caller's flag keeps its
    // earlier value after other errors.
    if (httpCode == 423) {
        // The file is locked; sync again once the lock is gone.
        if (anotherSyncNeeded) {
            *anotherSyncNeeded = true;
        }
        return SyncFileItem::FileLocked;
    }
    return SyncFileItem::NormalError;
}

QByteArray getEtagFromReply(QNetworkReply *reply)
{
    const QByteArray tdEtag = parseEtag(reply->rawHeader("TD-ETag").constData());
    const QByteArray etag = parseEtag(reply->rawHeader("ETag").constData());
    if (!tdEtag.isEmpty() && tdEtag != etag) {
        qCDebug(lcPropagator) << "Quite peculiar, we have an etag != TD-Etag [no problem!]" << etag << tdEtag;
    }
    // TD-ETag takes precedence when the two headers differ; ETag serves replies that do not carry
    // the other one.
    return tdEtag.isEmpty() ? etag : tdEtag;
}

// ---------------------------------------------------------------------------
// PropagatorJob

PropagatorJob::PropagatorJob(TandrelPropagator *propagator)
    : QObject(propagator)
{
}

TandrelPropagator *PropagatorJob::propagator() const
{
    // The parent is the propagator by construction. While the QObject base of the propagator
    // deletes its children, the derived part is already gone and the cast gives null, which is why
    // the destructor of PropagateItemJob checks the result.
    return qobject_cast<TandrelPropagator *>(parent());
}

ErrorCategory PropagatorJob::errorCategoryFromNetworkError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::NoError:
        return ErrorCategory::NoError;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return ErrorCategory::NetworkError;
    default:
        break;
    }
    // Named error values that were not sorted above are generic errors. A number without a name in
    // the enum has a null key and is treated as no error.
    const auto metaEnum = QMetaEnum::fromType<QNetworkReply::NetworkError>();
    return metaEnum.valueToKey(error) ? ErrorCategory::GenericError : ErrorCategory::NoError;
}

// The base case for jobs that have nothing to stop. An asynchronous caller counts the answers, so
// a job that stayed silent would hold the abort up until the time-out; a synchronous caller
// expects no signal. An override has to keep both halves of this rule.
void PropagatorJob::abort(PropagatorJob::AbortType abortType)
{
    if (abortType == Asynchronous) {
        emit abortFinished();
    }
}

// ---------------------------------------------------------------------------
// PropagatorCompositeJob

PropagatorCompositeJob::PropagatorCompositeJob(TandrelPropagator *propagator)
    : PropagatorJob(propagator)
{
}

void PropagatorCompositeJob::appendJob(PropagatorJob *job)
{
    job->setAssociatedComposite(this);
    _jobsToDo.append(job);
}

PropagatorJob::JobParallelism PropagatorCompositeJob::parallelism() const
{
    // Looks at the running children only, and the first restricted one decides for the whole list.
    // The restriction climbs the tree this way: PropagateDirectory turns it into WaitForFinished,
    // and the scheduling loop of the list above then starts no sibling beside that folder.
    for (const auto *job : _runningJobs) {
        if (job->parallelism() != FullParallelism) {
            return job->parallelism();
        }
    }
    return FullParallelism;
}

qint64 PropagatorCompositeJob::committedDiskSpace() const
{
    // Counts the running children only; queued jobs and tasks have claimed no space yet.
    // diskSpaceCheck subtracts the root's sum from the free bytes.
    qint64 needed = 0;
    for (const auto *job : _runningJobs) {
        needed += job->committedDiskSpace();
    }
    return needed;
}

void PropagatorCompositeJob::abort(PropagatorJob::AbortType abortType)
{
    // With nothing running there is no child that could answer, so the composite answers for
    // itself at once.
    if (_runningJobs.isEmpty()) {
        if (abortType == Asynchronous) {
            emit abortFinished();
        }
        return;
    }
    // The count is set before the first child is told, because a child may answer within the call.
    // The loop walks a copy, since a job that ends during its abort leaves _runningJobs.
    _abortsCount = _runningJobs.size();
    const auto runningJobs = _runningJobs;
    for (auto *job : runningJobs) {
        if (abortType == Asynchronous) {
            connect(job, &PropagatorJob::abortFinished, this, &PropagatorCompositeJob::slotSubJobAbortFinished);
        }
        job->abort(abortType);
    }
}

void PropagatorCompositeJob::slotSubJobAbortFinished()
{
    if (--_abortsCount == 0) {
        emit abortFinished();
    }
}

// Looks for one piece of work and returns true when the propagator should ask again soon. Running
// children come first, because a sub-folder in progress may have more to start; a new child is
// taken from the queues after that. False can mean finished, blocked or waiting, and then the end
// of a running child brings the next pass.
bool PropagatorCompositeJob::scheduleSelfOrChild()
{
    if (_state == Finished) {
        return false;
    }
    if (_state == NotYetStarted) {
        _state = Running;
    }

    // A child started here may finish at once and leave the list.
    const auto runningJobs = _runningJobs;
    for (auto *runningJob : runningJobs) {
        ASSERT(runningJob->_state == Running);
        if (possiblyRunNextJob(runningJob)) {
            return true;
        }
        // A child that must run alone blocks the siblings behind it until its finished signal
        // leads to another pass.
        if (runningJob->parallelism() == WaitForFinished) {
            return false;
        }
    }

    // Item jobs are made only when they are reached.
    while (_jobsToDo.isEmpty() && !_tasksToDo.isEmpty()) {
        // Tasks are reached once _jobsToDo is empty, so sub-folders queued with appendJob are
        // started ahead of single files queued with appendTask. An item for which createJob
        // returns null is logged and dropped, and the loop tries the next one.
        const SyncFileItemPtr nextTask = _tasksToDo.takeFirst();
        if (auto *job = propagator()->createJob(nextTask)) {
            appendJob(job);
            break;
        }
        qCWarning(lcDirectory) << "Useless task found for file" << nextTask->destination() << "instruction"
                               << nextTask->_instruction;
    }

    if (!_jobsToDo.isEmpty()) {
        auto *nextJob = _jobsToDo.takeFirst();
        // The job joins the running list before it is started, because one that finishes within
        // the call is taken out again by slotSubJobFinished. Added afterwards, it would stay in
        // the list and the composite would not end.
        _runningJobs.append(nextJob);
        return possiblyRunNextJob(nextJob);
    }

    // A composite that was empty, or whose tasks led to no job, has no child whose end could
    // finish it. The call is queued so that the current pass through the tree returns before
    // finished is emitted and the parents start to clean up.
    if (nothingLeft()) {
        QMetaObject::invokeMethod(this, &PropagatorCompositeJob::finalize, Qt::QueuedConnection);
    }
    return false;
}

bool PropagatorCompositeJob::possiblyRunNextJob(PropagatorJob *next)
{
    // A running job comes through here again on later passes; a second connection would deliver
    // its end twice.
    if (next->_state == NotYetStarted) {
        connect(next, &PropagatorJob::finished, this, &PropagatorCompositeJob::slotSubJobFinished);
    }
    return next->scheduleSelfOrChild();
}

// Carries the marks for case clashes and invalid names up one level. Folders and ignored items can
// bring them; other kinds of job leave item null. PropagateDirectory::slotSubJobsFinished copies
// the marks to the folder's item, from where they reach the next level, and writeFolderRecord then
// leaves the old record in place.
void PropagatorCompositeJob::noteChildFlags(PropagatorJob *child)
{
    // The marks go from false to true and not back, so once both are set there is nothing to learn
    // from further children.
    if (_isAnyCaseClashChild && _isAnyInvalidCharChild) {
        return;
    }
    SyncFileItemPtr item;
    if (auto *directory = qobject_cast<PropagateDirectory *>(child)) {
        item = directory->_item;
    } else if (auto *ignore = qobject_cast<PropagateIgnoreJob *>(child)) {
        item = ignore->_item;
    }
    if (!item) {
        return;
    }
    _isAnyCaseClashChild = _isAnyCaseClashChild || item->_status == SyncFileItem::FileNameClash
        || item->_isAnyCaseClashChild;
    _isAnyInvalidCharChild = _isAnyInvalidCharChild || item->_status == SyncFileItem::FileNameInvalid
        || item->_isAnyInvalidCharChild;
}

void PropagatorCompositeJob::slotSubJobFinished(SyncFileItem::Status status)
{
    auto *subJob = static_cast<PropagatorJob *>(sender());
    ASSERT(subJob);
    noteChildFlags(subJob);

    // Deleted later, not here: the child is still inside its own emit, and PropagateItemJob::done
    // goes on to read its item after that.
    subJob->deleteLater();
    _runningJobs.removeOne(subJob);

    if (isErrorStatus(status)) {
        // A later success does not clear the error, and a later error replaces it; finish reports
        // whatever is stored last.
        _hasError = status;
    }

    if (nothingLeft()) {
        finish();
    } else {
        // The next sibling is not started here directly. The pass begins at the root again, where
        // the limit on active jobs is checked.
        propagator()->scheduleNextJob();
    }
}

void PropagatorCompositeJob::finalize()
{
    finish();
}

void PropagatorCompositeJob::finish()
{
    // A queued finalize and the end of the last child can both lead here; the second arrival must
    // not emit finished again.
    if (_state == Finished) {
        return;
    }
    _state = Finished;
    emit finished(_hasError == SyncFileItem::NoStatus ? SyncFileItem::Success : _hasError);
}

// ---------------------------------------------------------------------------
// PropagateItemJob

PropagateItemJob::PropagateItemJob(TandrelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagatorJob(propagator)
    , _item(item)
{
    // Encrypted items, and items somewhere below an encrypted folder, run one after the other:
    // WaitForFinished keeps the scheduling loop from starting siblings beside them.
    _parallelism = (_item->isEncrypted() || hasEncryptedAncestor()) ? WaitForFinished : FullParallelism;
}

PropagateItemJob::~PropagateItemJob()
{
    // A job deleted while its request runs must not stay among the active jobs.
    if (auto *p = propagator()) {
        p->_activeJobList.removeAll(this);
    }
    // The restore job is not taken from the parent's queues, so no composite releases it; the job
    // that made it does.
    delete _restoreJob.data();
}

bool PropagateItemJob::hasEncryptedAncestor() const
{
    SyncJournalFileRecord ancestor;
    return propagator()->_journal->findEncryptedAncestorForRecord(_item->_file, &ancestor) && ancestor.isValid()
        && ancestor.isE2eEncrypted();
}

bool PropagateItemJob::scheduleSelfOrChild()
{
    if (_state != NotYetStarted) {
        return false;
    }
    qCInfo(lcPropagator) << "Starting" << _item->_instruction << "propagation of" << _item->destination() << "by"
                         << this;
    // Set before start runs: a job may finish within that call, and done sets the state to
    // Finished, which this line would undo if it came later.
    _state = Running;
    QMetaObject::invokeMethod(this, "start"); // the job lives on this thread: start runs now
    return true;
}

// Asks the server for the item's ETag after it refused a deletion, to learn whether something is
// still there. A 404 alone lets proceed run. A valid ETag and any other error both count as "not
// replaced": the path is listed again in the next run and the job ends with a soft error.
void PropagateItemJob::afterRefusedDelete(const QString &remotePath, const std::function<void()> &proceed)
{
    auto *job = new RequestEtagJob(propagator()->account(), remotePath, this);
    connect(job, &RequestEtagJob::finishedWithResult, this, [this, proceed](const HttpResult<QByteArray> &result) {
        if (propagator()->_abortRequested) {
            return;
        }
        if (!result && result.error().code == 404) {
            proceed();
            return;
        }
        qCInfo(lcPropagator) << "Not replacing" << _item->_file << "on the server: it has a newer version than this run saw";
        propagator()->_journal->schedulePathForRemoteDiscovery(_item->_file);
        // The job ends here without proceeding, so it gives up its place among the active jobs;
        // left in the list, it would take a slot from the limit in scheduleNextJobImpl.
        propagator()->_activeJobList.removeOne(this);
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError, tr("Not replaced: the server has a newer version than this sync saw."),
             ErrorCategory::GenericError);
    });
    job->start();
}

// Schedules the path for the next run and returns the message; it does not end the job, so the
// caller has to pass the text on. For "a/b.txt" the message names the folder "a"; for "b.txt"
// QFileInfo gives ".", which is shown as "/".
QString PropagateItemJob::folderGoneError(const QString &path)
{
    const QString folder = QFileInfo(path).path();
    qCInfo(lcPropagator) << "Not putting" << path << "on the server: another device changed its folder meanwhile";
    propagator()->_journal->schedulePathForRemoteDiscovery(path);
    propagator()->_anotherSyncNeeded = true;
    return tr("The folder \"%1\" is gone on the server; the next sync decides what to keep.")
        .arg(folder == QLatin1String(".") ? QStringLiteral("/") : folder);
}

// Ends an item job. The steps build on each other: restoration and abort rewrite the status before
// the blacklist sees it, and blacklistUpdate may change it once more before the signals carry it.
// Code after this call must not expect the item to still have the status that was passed in.
void PropagateItemJob::done(SyncFileItem::Status statusArg, const QString &errorString, ErrorCategory category)
{
    _state = Finished;
    _item->_status = statusArg;
    // Runs before the status is rewritten below, so the server is told the outcome as the job
    // itself saw it.
    reportClientStatuses();

    if (_item->_isRestoration) {
        if (_item->_status == SyncFileItem::Success || _item->_status == SyncFileItem::Conflict) {
            _item->_status = SyncFileItem::Restoration;
        } else {
            _item->_errorString += tr("; Restoration Failed: %1").arg(errorString);
        }
    } else if (_item->_errorString.isEmpty()) {
        _item->_errorString = errorString;
    }

    auto *p = propagator();
    // As a soft error the item gets a blacklist duration of 0, so the next run tries it again
    // without a wait. The fatal-error check at the end does not apply to it either.
    if (p->_abortRequested
        && (_item->_status == SyncFileItem::FatalError || _item->_status == SyncFileItem::NormalError)) {
        // An abort produces many errors: do not blacklist them nor abort again.
        _item->_status = SyncFileItem::SoftError;
    }

    switch (_item->_status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::SoftError:
    case SyncFileItem::DetailError:
        blacklistUpdate(p->_journal, *_item);
        break;
    case SyncFileItem::Success:
    case SyncFileItem::Restoration:
        // A success clears the entry under both names when they differ; one left under the old
        // name would describe a failure that is over.
        if (_item->_hasBlacklistEntry) {
            p->_journal->wipeErrorBlacklistEntry(_item->_file);
            if (_item->_originalFile != _item->_file) {
                p->_journal->wipeErrorBlacklistEntry(_item->_originalFile);
            }
        }
        break;
    default:
        break;
    }

    if (_item->hasErrorStatus()) {
        qCWarning(lcPropagator) << "Could not complete propagation of" << _item->destination() << "by" << this
                                << "with status" << _item->_status << "and error:" << _item->_errorString;
    } else {
        qCInfo(lcPropagator) << "Completed propagation of" << _item->destination() << "by" << this << "with status"
                             << _item->_status;
    }

    // itemCompleted goes out first, so that listeners know the item before finished lets the
    // parent move on or end the run.
    emit p->itemCompleted(_item, category);
    emit finished(_item->_status);

    // Comes last: the parent has handled finished by now and no longer has this job among the
    // running ones it aborts. The job still exists, because slotSubJobFinished deletes it later.
    if (_item->_status == SyncFileItem::FatalError) {
        p->abort();
    }
}

void PropagateItemJob::reportClientStatuses()
{
    if (const auto status = clientStatusToReport(*_item)) {
        propagator()->account()->reportClientStatus(*status);
    }
}

// Sorts a finished item into a status to report, or into none. Problems with the name are decided
// by the item's status, the rest by its HTTP code. A direction other than Up counts as a download.
Optional<ClientStatusReportingStatus> PropagateItemJob::clientStatusToReport(const SyncFileItem &item)
{
    using Status = ClientStatusReportingStatus;

    switch (item._status) {
    case SyncFileItem::FileNameClash:
        // Case clashes of downloads are reported where the clash copy is made.
        if (item._direction != SyncFileItem::Up) {
            return Status::DownloadError_ConflictInvalidCharacters;
        }
        return {};
    case SyncFileItem::FileNameInvalid:
        return Status::DownloadError_ConflictInvalidCharacters;
    default:
        break;
    }
    const auto code = item._httpErrorCode;
    // Code 0 stands for no recorded reply and the other three are successes, so none of them is
    // reported.
    if (code == 0 || code == 200 || code == 201 || code == 204) {
        return {};
    }
    if (item._direction != SyncFileItem::Up) {
        return Status::DownloadError_ServerError;
    }
    // The code and both exception texts have to agree. A 415 with the exception
    // UnsupportedMediaType and a message containing "Virus" is reported as a virus; the same code
    // without a message stays a plain server error.
    const bool virus = (code == 400 || code == 415) && !item._errorExceptionName.isEmpty()
        && !item._errorExceptionMessage.isEmpty()
        && item._errorExceptionName.contains(QLatin1String("UnsupportedMediaType"))
        && item._errorExceptionMessage.contains(QLatin1String("virus"), Qt::CaseInsensitive);
    return virus ? Status::UploadError_VirusDetected : Status::UploadError_ServerError;
}

// Ends the job whose change was undone on this side. Even a successful restoration ends as a soft
// error, since the change the job was meant to carry across did not go through; a failed one
// passes on the status of the restore job.
void PropagateItemJob::slotRestoreJobFinished(SyncFileItem::Status status)
{
    QString message;
    if (_restoreJob) {
        const SyncFileItemPtr &restored = _restoreJob->_item;
        message = restored->_isRestoration ? restored->_errorString : QString();
        restored->_isRestoration = true;
        restored->_errorString.clear();
    }

    if (isPositiveStatus(status)) {
        done(SyncFileItem::SoftError, message, ErrorCategory::GenericError);
    } else {
        done(status, tr("A file or folder was removed from a read only share, but restoring failed: %1").arg(message),
             ErrorCategory::GenericError);
    }
}

// ---------------------------------------------------------------------------
// PropagateDirectory

PropagateDirectory::PropagateDirectory(TandrelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagatorJob(propagator)
    , _item(item)
    , _firstJob(propagator->createJob(item))
    , _subJobs(propagator)
{
    // There is no first job when createJob has nothing to do for the item, as with a metadata
    // update; the children can then start at once.
    if (_firstJob) {
        connect(_firstJob, &PropagatorJob::finished, this, &PropagateDirectory::slotFirstJobFinished);
        _firstJob->setAssociatedComposite(&_subJobs);
    }
    connect(&_subJobs, &PropagatorJob::finished, this, &PropagateDirectory::slotSubJobsFinished);
}

PropagateDirectory::~PropagateDirectory()
{
    // The first job is a QObject child of the propagator and not of this folder, so without this
    // line it would live on until the propagator goes.
    delete _firstJob.data();
}

// The folder's own job and its contents are both asked, and any restriction is passed up as
// WaitForFinished, so the folders above start nothing beside this one.
PropagatorJob::JobParallelism PropagateDirectory::parallelism() const
{
    if (_firstJob && _firstJob->parallelism() != FullParallelism) {
        return WaitForFinished;
    }
    return _subJobs.parallelism() != FullParallelism ? WaitForFinished : FullParallelism;
}

void PropagateDirectory::increaseAffectedCount()
{
    if (_firstJob) {
        ++_firstJob->_item->_affectedItems;
    }
}

void PropagateDirectory::willDeleteItemToClientTrashBin(const SyncFileItemPtr &item)
{
    // The cast also gives null when there is no first job or when it is of another kind; the call
    // then does nothing.
    if (auto *localRemove = qobject_cast<PropagateLocalRemove *>(_firstJob.data())) {
        localRemove->addClientTrashBinPath(propagator()->fullLocalPath(item->_file));
    }
}

void PropagateDirectory::abort(PropagatorJob::AbortType abortType)
{
    if (_firstJob) {
        // Local operations are quick: no need to wait for them.
        _firstJob->abort(Synchronous);
    }
    if (abortType == Asynchronous) {
        // The answer of the contents is the answer of the folder. The connection is made before
        // the abort below, because an idle list answers within the call.
        connect(&_subJobs, &PropagatorJob::abortFinished, this, &PropagatorJob::abortFinished);
    }
    _subJobs.abort(abortType);
}

// Works in two phases: the folder's own job, then its contents. While the first job exists and has
// not finished, nothing below the folder starts, because a child needs the folder to be in place.
// slotFirstJobFinished clears _firstJob, and later calls go straight to the contents.
bool PropagateDirectory::scheduleSelfOrChild()
{
    if (_state == Finished) {
        qCDebug(lcDirectory) << "folder job finished";
        return false;
    }
    if (_state == NotYetStarted) {
        _state = Running;
    }

    if (_firstJob && _firstJob->_state == NotYetStarted) {
        const bool moreWork = _firstJob->scheduleSelfOrChild();
        qCDebug(lcDirectory) << (moreWork ? "folder first job has more work to do" : "folder first job is done");
        return moreWork;
    }
    if (_firstJob && _firstJob->_state == Running) {
        // The children wait for the directory itself.
        qCDebug(lcDirectory) << "first job is running";
        return false;
    }

    const bool moreWork = _subJobs.scheduleSelfOrChild();
    qCDebug(lcDirectory) << (moreWork ? "folder child jobs have more work to do" : "folder child jobs are done");
    return moreWork;
}

void PropagateDirectory::slotFirstJobFinished(SyncFileItem::Status status)
{
    if (auto *firstJob = _firstJob.data()) {
        // Cleared before the status is looked at: scheduleSelfOrChild can then move on to the
        // children, and the abort further down does not touch a job that has already ended.
        _firstJob = nullptr;
        firstJob->deleteLater();
    }

    if (isPositiveStatus(status)) {
        // The children are started by a new pass from the root, so that the limits on active jobs
        // apply to them as well.
        propagator()->scheduleNextJob();
        return;
    }
    if (_state != Finished) {
        // The directory could not be made: its children cannot run.
        listSourcesOfSkippedMovesNextRun(_subJobs);
        abort(Synchronous);
        finishWith(status, "PropagateDirectory::slotFirstJobFinished");
    }
}

// A move into the directory that does not run leaves its record at the old place, in
// folders that would otherwise be recorded with the ETags this run listed without it.
void PropagateDirectory::listSourcesOfSkippedMovesNextRun(const PropagatorCompositeJob &jobs)
{
    // The two queues are all that has to be searched: the children wait for the folder's own job,
    // so none of them is running when this is called. Tasks are bare items, queued jobs carry
    // theirs, and folders are searched in turn by the recursion below.
    const auto listSource = [this](const SyncFileItem &item) {
        if (item._instruction == VorelEnums::VOREL_INSTRUCTION_RENAME) {
            qCInfo(lcDirectory) << "Not moved with its folder:" << item._originalFile << "is listed again next run";
            propagator()->listOldPlaceAgainNextRun(item);
        }
    };
    for (const SyncFileItemPtr &item : jobs._tasksToDo) {
        listSource(*item);
    }
    for (PropagatorJob *job : jobs._jobsToDo) {
        if (auto *directory = qobject_cast<PropagateDirectory *>(job)) {
            listSource(*directory->_item);
            listSourcesOfSkippedMovesNextRun(directory->_subJobs);
        } else if (auto *itemJob = qobject_cast<PropagateItemJob *>(job)) {
            listSource(*itemJob->_item);
        }
    }
}

void PropagateDirectory::finishWith(SyncFileItem::Status status, const char *origin)
{
    _state = Finished;
    qCInfo(lcPropagator) << origin << "emit finished" << status;
    emit finished(status);
}

// Sets the access rights under the item's name and under its rename target, since the folder may
// be at either place; a path that does not exist is skipped. Permissions that are not known count
// as read-write. The first failure ends the loop and is written into the item, exceptions from the
// file system included, so that none of them leaves this method.
bool PropagateDirectory::applyFolderPermissions(SyncFileItem &item)
{
    const bool readOnly = !item._remotePerm.isNull() && !item._remotePerm.hasPermissionsForReadWrite();
    const auto permissions = readOnly ? FileSystem::FolderPermissions::ReadOnly : FileSystem::FolderPermissions::ReadWrite;
    QStringList folders{propagator()->fullLocalPath(item._file)};
    if (!item._renameTarget.isEmpty()) {
        folders.append(propagator()->fullLocalPath(item._renameTarget));
    }

    QString failedPath;
    QString reason;
    try {
        for (const QString &folder : std::as_const(folders)) {
            if (!FileSystem::fileExists(folder)) {
                continue;
            }
            const auto fsPath = std::filesystem::path(folder.toStdString());
            std::error_code ignored;
            if (!readOnly) {
                qCDebug(lcDirectory) << folder << "permissions changed: old permissions"
                                     << static_cast<int>(std::filesystem::status(fsPath, ignored).permissions());
            }
            bool ok = false;
            FileSystem::setFolderPermissions(folder, permissions, &ok);
            if (!ok) {
                failedPath = folder;
                reason = tr("its permissions could not be changed");
                break;
            }
            emit propagator()->touchedFile(folder);
            if (!readOnly) {
                qCDebug(lcDirectory) << folder << "applied new permissions"
                                     << static_cast<int>(std::filesystem::status(fsPath, ignored).permissions());
            }
        }
    } catch (const std::filesystem::filesystem_error &e) {
        qCWarning(lcDirectory) << "exception when checking parent folder access rights" << e.what()
                               << e.path1().c_str() << e.path2().c_str();
        failedPath = QString::fromStdString(e.path1().string());
        reason = QString::fromLocal8Bit(e.what());
    } catch (const std::exception &e) {
        qCWarning(lcDirectory) << "exception when checking parent folder access rights" << e.what();
        failedPath.clear();
        reason = QString::fromLocal8Bit(e.what());
    } catch (...) {
        qCWarning(lcDirectory) << "exception when checking parent folder access rights";
        failedPath.clear();
        reason = tr("unknown exception");
    }

    if (reason.isEmpty()) {
        return true;
    }
    item._status = SyncFileItem::NormalError;
    item._errorString = tr("The folder %1 cannot be made read-only: %2").arg(readOnly ? item._file : failedPath, reason);
    return false;
}

void PropagateDirectory::slotSubJobsFinished(SyncFileItem::Status status)
{
    // Quiet sub-folders are written first: if one of them fails, the status is no longer Success
    // and this folder keeps its own old record too.
    status = writeQuietFolders(status);
    // Without full success below, no new record is written. The server's new ETag on record would
    // make the folder look up to date, and the next run would not list the child that failed.
    if (!_item->isEmpty() && status == SyncFileItem::Success) {
        _item->_isAnyCaseClashChild = _item->_isAnyCaseClashChild || _subJobs._isAnyCaseClashChild;
        _item->_isAnyInvalidCharChild = _item->_isAnyInvalidCharChild || _subJobs._isAnyInvalidCharChild;

        const auto instruction = _item->_instruction;
        if (instruction == VorelEnums::VOREL_INSTRUCTION_RENAME && _item->_originalFile != _item->_renameTarget) {
            // The rename took the records below the old path along; whatever is left there
            // describes nothing on either side now.
            if (!propagator()->_journal->deleteFileRecord(_item->_originalFile, true)) {
                qCWarning(lcDirectory) << "could not delete file from local DB" << _item->_originalFile;
                _item->_status = SyncFileItem::FatalError;
                _item->_errorString = tr("Could not delete file %1 from local DB").arg(_item->_originalFile);
                finishWith(SyncFileItem::FatalError, "PropagateDirectory::slotSubJobsFinished");
                return;
            }
        }

        if (instruction == VorelEnums::VOREL_INSTRUCTION_NEW && _item->_direction == SyncFileItem::Down) {
            if (_item->_modtime <= 0) {
                status = _item->_status = SyncFileItem::NormalError;
                _item->_errorString = tr("Error updating metadata due to invalid modification time");
                qCWarning(lcDirectory) << "Error writing to the database for file" << _item->_file;
            } else {
                // The children changed the folder's time: give it the server's again.
                const QString path = propagator()->fullLocalPath(_item->destination());
                qCDebug(lcDirectory) << "setModTime" << path << _item->_modtime;
                FileSystem::setModTime(path, _item->_modtime);
            }
        }

        // Other instructions write nothing. Among them is NONE, which keepEtagsAbove puts on a
        // folder whose old record has to stay.
        if (instruction == VorelEnums::VOREL_INSTRUCTION_RENAME || instruction == VorelEnums::VOREL_INSTRUCTION_NEW
            || instruction == VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA) {
            status = writeFolderRecord(*_item, status);
        }
    }
    finishWith(status, "PropagateDirectory::slotSubJobsFinished");
}

SyncFileItem::Status PropagateDirectory::writeFolderRecord(SyncFileItem &item, SyncFileItem::Status status)
{
    if (!applyFolderPermissions(item)) {
        status = SyncFileItem::NormalError;
    }
    // A folder with a clashing or invalid child keeps its old record, so that the
    // next run looks at it again.
    if (item._isAnyCaseClashChild || item._isAnyInvalidCharChild) {
        return status;
    }
    // Comes after the contents are done and the permissions are applied, so the record is the last
    // step of a folder.
    const auto result = propagator()->updateMetadata(item);
    if (!result) {
        status = item._status = SyncFileItem::FatalError;
        item._errorString = tr("Error updating metadata: %1").arg(result.error());
        qCWarning(lcDirectory) << "Error writing to the database for file" << item._file << "with" << result.error();
    } else if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        // A locked placeholder marks the item alone; the returned status stays as it was, so the
        // folders above are not held back.
        item._status = SyncFileItem::SoftError;
        item._errorString = tr("File is currently in use");
    }
    return status;
}

// A quiet folder has nothing left to run: no job of its own, no contents, only a record to write.
// It is asked while the tree is being built, before anything is running, so looking at the two
// queues is enough.
bool PropagateDirectory::isQuiet() const
{
    return _item->_instruction == VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA && !_firstJob
        && _subJobs._jobsToDo.isEmpty() && _subJobs._tasksToDo.isEmpty() && !_item->_isAnyCaseClashChild
        && !_item->_isAnyInvalidCharChild;
}

// Writes the records of the sub-folders that foldQuietFolders took out of the tree. The list has
// the deepest folders first, which the check for failed sub-folders relies on. An aborted run
// leaves the records as they are, so the next run lists these folders again.
SyncFileItem::Status PropagateDirectory::writeQuietFolders(SyncFileItem::Status status)
{
    if (propagator()->_abortRequested) {
        return status;
    }
    QStringList failed; // each with a trailing "/"
    // Taking the list out leaves it empty, so a second call does not write the same records again.
    const auto folders = std::exchange(_quietFolders, {});
    for (const auto &folder : folders) {
        // When "a/b" fails, "a/b/" is noted; the prefix "a/" of its parent then matches and "a" is
        // passed over. "ab" is not affected, because its prefix is "ab/".
        const QString prefix = folder->_file + QLatin1Char('/');
        // A folder whose sub-folder failed keeps its old record, as that sub-folder does.
        if (std::any_of(failed.cbegin(), failed.cend(), [&prefix](const QString &path) { return path.startsWith(prefix); })) {
            continue;
        }
        const auto folderStatus = writeFolderRecord(*folder, SyncFileItem::Success);
        if (isErrorStatus(folderStatus)) {
            failed.append(prefix);
            // A fatal error is kept, since a milder one from a folder record must not replace it;
            // otherwise the latest failure is reported.
            if (status != SyncFileItem::FatalError) {
                status = folderStatus;
            }
        }
    }
    return status;
}

// ---------------------------------------------------------------------------
// PropagateRootDirectory

PropagateRootDirectory::PropagateRootDirectory(TandrelPropagator *propagator)
    : PropagateDirectory(propagator, SyncFileItemPtr::create())
    , _dirDeletionJobs(propagator)
{
    connect(&_dirDeletionJobs, &PropagatorJob::finished, this, &PropagateRootDirectory::slotDirDeletionJobsFinished);
}

qint64 PropagateRootDirectory::committedDiskSpace() const
{
    // The deletion list is separate from the contents, so the base method does not know about it.
    return _dirDeletionJobs.committedDiskSpace() + PropagateDirectory::committedDiskSpace();
}

void PropagateRootDirectory::abort(PropagatorJob::AbortType abortType)
{
    if (_firstJob) {
        _firstJob->abort(Synchronous);
    }
    if (abortType == Asynchronous) {
        // Both lists report their end; the root reports once both have.
        struct AbortStatus
        {
            bool subJobsFinished = false;
            bool deletionsFinished = false;
        };
        // Shared by both lambdas, as they run after this method has returned. The flags tell the
        // two lists apart, so two answers from one list would not pass for the end of both.
        auto abortStatus = QSharedPointer<AbortStatus>::create();
        const auto reportWhenBothDone = [this, abortStatus] {
            if (abortStatus->subJobsFinished && abortStatus->deletionsFinished) {
                emit abortFinished();
            }
        };
        connect(&_subJobs, &PropagatorJob::abortFinished, this, [abortStatus, reportWhenBothDone] {
            abortStatus->subJobsFinished = true;
            reportWhenBothDone();
        });
        connect(&_dirDeletionJobs, &PropagatorJob::abortFinished, this, [abortStatus, reportWhenBothDone] {
            abortStatus->deletionsFinished = true;
            reportWhenBothDone();
        });
    }
    // Both connections have to exist before either list is told, because a list with nothing
    // running answers within the call.
    _subJobs.abort(abortType);
    _dirDeletionJobs.abort(abortType);
}

// Keeps the order of the run: contents first, then the delayed uploads, then the deletions. The
// deletion list is not asked until _subJobs is finished, because moves out of a removed folder are
// among the contents; deleted earlier, the folder would take the files that were to be moved with
// it.
bool PropagateRootDirectory::scheduleSelfOrChild()
{
    if (_state == Finished) {
        qCDebug(lcRootDirectory) << "root folder fully propagated";
        return false;
    }

    const auto &delayedTasks = propagator()->_delayedTasks;
    if (PropagateDirectory::scheduleSelfOrChild() && delayedTasks.empty()) {
        qCDebug(lcRootDirectory) << "root folder has more jobs to do";
        return true;
    }

    if (_subJobs._state == Finished) {
        if (!delayedTasks.empty()) {
            qCDebug(lcRootDirectory) << "root folder has more delayed jobs to do";
            return scheduleDelayedJobs();
        }
        qCDebug(lcRootDirectory) << "schedule folder deletions step";
        return _dirDeletionJobs.scheduleSelfOrChild();
    }

    qCDebug(lcRootDirectory) << "root folder has running jobs to do";
    return false;
}

void PropagateRootDirectory::slotSubJobsFinished(SyncFileItem::Status status)
{
    // Delayed uploads give _subJobs a second round, so this slot can be called twice. An error of
    // the first round is not lost: _subJobs keeps it in _hasError and reports it again when the
    // second round ends.
    if (!propagator()->_delayedTasks.empty()) {
        scheduleDelayedJobs();
        return;
    }
    status = writeQuietFolders(status);

    if (status != SyncFileItem::FatalError) {
        // Ordinary errors do not hold up the deletions, so the first one is put aside here and
        // slotDirDeletionJobsFinished reports it at the end.
        if (_errorStatus == SyncFileItem::NoStatus && isErrorStatus(status)) {
            _errorStatus = status;
        }
        propagator()->scheduleNextJob();
        return;
    }

    if (_state != Finished) {
        // The deletions never run after a fatal error.
        abort(Synchronous);
        _state = Finished;
        qCInfo(lcRootDirectory) << "PropagateRootDirectory::slotSubJobsFinished" << "emit finished" << status;
        emit finished(status);
    }
}

void PropagateRootDirectory::appendDirDeletionJob(PropagatorJob *job)
{
    if (auto *directory = qobject_cast<PropagateDirectory *>(job)) {
        qCDebug(lcRootDirectory) << "new folder deletion job" << directory->_item->_file;
    }
    _dirDeletionJobs.appendJob(job);
}

void PropagateRootDirectory::slotDirDeletionJobsFinished(SyncFileItem::Status status)
{
    _state = Finished;
    // When the deletions succeed but a file failed earlier, the run ends with the file's error; a
    // failure among the deletions is reported as it is.
    emit finished(status == SyncFileItem::Success && _errorStatus != SyncFileItem::NoStatus ? _errorStatus : status);
}

bool PropagateRootDirectory::scheduleDelayedJobs()
{
    auto *p = propagator();
    p->setScheduleDelayedTasks(true);
    auto *bulkJob = new BulkPropagatorJob(p, p->_delayedTasks);
    // The list is cleared after it was handed to the bulk job, so that the next pass does not find
    // the same tasks and build a second job from them.
    p->clearDelayedTasks();
    _subJobs.appendJob(bulkJob);
    // The list has usually finished by now, and a finished composite refuses to start anything.
    // Set back to Running, it takes the bulk job and emits finished once more when that is done.
    _subJobs._state = Running;
    return _subJobs.scheduleSelfOrChild();
}

// ---------------------------------------------------------------------------
// Small item jobs

void PropagateIgnoreJob::start()
{
    SyncFileItem::Status status = _item->_status;
    // A status given before the run is kept, since it says more than the instruction; without one,
    // ERROR becomes a normal error and IGNORE an ignored file.
    if (status == SyncFileItem::NoStatus) {
        if (_item->_instruction == VorelEnums::VOREL_INSTRUCTION_ERROR) {
            status = SyncFileItem::NormalError;
        } else {
            ASSERT(_item->_instruction == VorelEnums::VOREL_INSTRUCTION_IGNORE);
            status = SyncFileItem::FileIgnored;
        }
    } else if (status == SyncFileItem::FileNameClash) {
        // Report the clash under the name the user gave the file.
        const auto conflictRecord = propagator()->_journal->caseConflictRecordByPath(_item->_file);
        if (conflictRecord.isValid()) {
            _item->_file = QString::fromUtf8(conflictRecord._basePath);
        }
    }
    done(status, _item->_errorString, ErrorCategory::NoError);
}

void PropagateVfsUpdateMetadataJob::start()
{
    const QString fsPath = QDir::fromNativeSeparators(FileSystem::joinPath(propagator()->localPath(), _item->_file));
    const auto result = propagator()->syncOptions()._vfs->updatePlaceholderMarkInSync(fsPath, *_item);
    emit propagator()->touchedFile(fsPath);
    if (!result) {
        qCWarning(lcPropagator) << "error when updating VFS metadata" << result.error();
    }
    done(SyncFileItem::Success, {}, ErrorCategory::NoError);
}

// ---------------------------------------------------------------------------
// TandrelPropagator

TandrelPropagator::TandrelPropagator(AccountPtr account, const QString &localDir, const QString &remoteFolder,
                                     SyncJournalDb *journal, QSet<QString> &bulkUploadBlackList)
    : _journal(journal)
    , _bandwidthManager(this)
    , _account(std::move(account))
    , _localDir(Utility::trailingSlashPath(localDir))
    , _remoteFolder(Utility::trailingSlashPath(remoteFolder))
    , _bulkUploadBlackList(bulkUploadBlackList)
    , _abortTimeout(defaultAbortTimeout)
    , _freeDiskSpace(&Utility::freeDiskSpace)
{
    // Registered so that the type can be passed as an argument through queued calls.
    qRegisterMetaType<PropagatorJob::AbortType>("PropagatorJob::AbortType");
}

TandrelPropagator::~TandrelPropagator()
{
    // The jobs of the tree still read the propagator while they go.
    _rootJob.reset();
}

void TandrelPropagator::setSyncOptions(const SyncOptions &syncOptions)
{
    _syncOptions = syncOptions;
    // The working chunk size starts again from the options, so it has to be set before the first
    // upload begins.
    _chunkSize = syncOptions.initialChunkSize();
}

void TandrelPropagator::setFreeDiskSpaceFunction(std::function<qint64(const QString &)> freeDiskSpace)
{
    _freeDiskSpace = std::move(freeDiskSpace);
}

QString TandrelPropagator::fullLocalPath(const QString &tmpFileName) const
{
    return QDir::fromNativeSeparators(FileSystem::joinPath(_localDir, tmpFileName));
}

QString TandrelPropagator::adjustRenamedPath(const QString &original) const
{
    // The namespace is needed: without it the name would find this member, which hides the free
    // function.
    return TDC::adjustRenamedPath(_renamedDirectories, original);
}

void TandrelPropagator::noteRenamedDirectory(const SyncFileItem &item)
{
    // The folder may be known under two names when they differ; both are mapped, so that a path
    // built from either leads to the new place.
    _renamedDirectories.insert(item._file, item._renameTarget);
    if (!item._originalFile.isEmpty() && item._originalFile != item._file) {
        _renamedDirectories.insert(item._originalFile, item._renameTarget);
    }
}

// Marks the source of a move under the name in the item and, if a folder above it was moved in
// this run, under its present name. With "a" moved to "b", the source "a/x" is scheduled as "a/x"
// and as "b/x".
void TandrelPropagator::listOldPlaceAgainNextRun(const SyncFileItem &item)
{
    _journal->schedulePathForRemoteDiscovery(item._originalFile);
    const QString now = adjustRenamedPath(item._originalFile);
    if (now != item._originalFile) {
        _journal->schedulePathForRemoteDiscovery(now);
    }
}

bool TandrelPropagator::isInFolderMovedOnServer(const QString &path) const
{
    // The stored folders end in "/", so a move of "a" covers "a/x" but not "ab/x", and not "a"
    // itself.
    return std::any_of(_foldersMovedOnServer.cbegin(), _foldersMovedOnServer.cend(),
                       [&path](const QString &folder) { return path.startsWith(folder); });
}

// Moves the journal records below a renamed folder to their new paths; the record of the folder
// itself is left to the caller. It stops at the first record that cannot be written, and the ones
// before it stay moved. A failed deletion of an old record is only logged.
Result<void, QString> TandrelPropagator::moveChildRecords(const QString &from, const QString &to)
{
    if (from == to) {
        return {};
    }
    // The records are gathered before any of them is changed, so the query does not meet the ones
    // this method adds.
    QList<SyncJournalFileRecord> children;
    if (!_journal->getFilesBelowPath(from.toUtf8(),
                                     [&children](const SyncJournalFileRecord &record) { children.append(record); })) {
        return tr("Failed to propagate directory rename in hierarchy");
    }
    for (const SyncJournalFileRecord &record : std::as_const(children)) {
        const QString oldChildName = record.path();
        if (!oldChildName.startsWith(from + QLatin1Char('/'))) {
            continue; // found by its encrypted name only
        }
        // With from "a" and to "b/c", the child "a/x/y" keeps "/x/y" and becomes "b/c/x/y".
        const QString newChildName = to + oldChildName.mid(from.size());
        qCDebug(lcPropagator) << "child record from" << oldChildName << "to" << newChildName;
        const auto childItem = SyncFileItem::fromSyncJournalFileRecord(record);
        childItem->_file = newChildName;
        childItem->_lockToken.clear();
        childItem->_locked = SyncFileItemEnums::LockStatus::UnlockedItem;
        // The new record is written before the old one is deleted; an interruption in between
        // leaves two records and not none.
        const auto written = updateMetadata(*childItem, Vfs::AllMetadata);
        if (!written) {
            return tr("Error updating metadata: %1").arg(written.error());
        }
        if (!_journal->deleteFileRecord(oldChildName)) {
            qCWarning(lcPropagator) << "could not delete file from local DB" << oldChildName;
        }
    }
    // What this run left undone below the folder is listed again where the folder is now.
    _journal->schedulePathsMovedWith(from, to);
    return {};
}

// Deletes the record under the item's old path and, when a folder above was renamed in this run,
// under the present path too. The result is true if both deletions worked, or the first one where
// the path has not changed.
bool TandrelPropagator::deleteRecordsOf(const SyncFileItem &item)
{
    const QString current = adjustRenamedPath(item._originalFile);
    return _journal->deleteFileRecord(item._originalFile, item.isDirectory())
        && (current == item._originalFile || _journal->deleteFileRecord(current, item.isDirectory()));
}

QString TandrelPropagator::fullRemotePath(const QString &tmpFileName) const
{
    return _remoteFolder + tmpFileName;
}

QString TandrelPropagator::fulllRemotePathToPathInSyncJournalDb(const QString &fullRemotePath) const
{
    // The remote folder is cut off by its length and not compared, so the path must lie below it.
    // With "/Docs/" as remote folder, "/Docs/a/b" becomes "a/b"; with "/", "/a/b" loses its slash
    // in the next step.
    QString path = _remoteFolder == QLatin1String("/") ? fullRemotePath : fullRemotePath.mid(_remoteFolder.size());
    if (path.startsWith(QLatin1Char('/'))) {
        path.remove(0, 1);
    }
    return path;
}

void TandrelPropagator::addToBulkUploadBlackList(const QString &file)
{
    qCDebug(lcPropagator) << "black list for bulk upload" << file;
    _bulkUploadBlackList.insert(file);
}

void TandrelPropagator::removeFromBulkUploadBlackList(const QString &file)
{
    qCDebug(lcPropagator) << "black list for bulk upload" << file;
    _bulkUploadBlackList.remove(file);
}

void TandrelPropagator::resetDelayedUploadTasks()
{
    _scheduleDelayedTasks = false;
    _delayedTasks.clear();
}

void TandrelPropagator::reportProgress(const SyncFileItem &item, qint64 bytes)
{
    emit progress(item, bytes);
}

Result<Vfs::ConvertToPlaceholderResult, QString> TandrelPropagator::updateMetadata(const SyncFileItem &item,
                                                                                   Vfs::UpdateMetadataType updateType)
{
    return staticUpdateMetadata(item, _localDir, _syncOptions._vfs.data(), _journal, updateType);
}

Result<Vfs::ConvertToPlaceholderResult, QString> TandrelPropagator::staticUpdateMetadata(
    const SyncFileItem &item, const QString &localDir, Vfs *vfs, SyncJournalDb *journal,
    Vfs::UpdateMetadataType updateType)
{
    // Both parts are joined as they are, so localDir has to end with a slash, as _localDir does.
    const QString fsPath = localDir + item.destination();
    const auto record = item.toSyncJournalFileRecordWithInode(fsPath);
    // The journal first: a placeholder must never be in sync ahead of its record.
    if (const auto written = journal->setFileRecord(record); !written) {
        return written.error();
    }
    const auto result = vfs->convertToPlaceholder(fsPath, item, {}, updateType);
    if (!result) {
        // The record is already written at this point and is not taken back when the conversion
        // fails; the caller learns of it by the error.
        return result.error();
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        return Vfs::ConvertToPlaceholderResult::Locked;
    }
    return Vfs::ConvertToPlaceholderResult::Ok;
}

// ---------------------------------------------------------------------------
// Building the tree

void TandrelPropagator::filterItemsByRegex(SyncFileItemVector &items) const
{
    const QRegularExpression regex = _syncOptions.fileRegex();
    if (!regex.isValid()) {
        return;
    }
    // Keep the matching items and every folder above them.
    QSet<QString> paths;
    // A match on "a/b/c.txt" keeps "a/b/c.txt", "a/b" and "a". The folders are needed even though
    // they do not match themselves, because the file's job hangs below theirs.
    for (const auto &item : std::as_const(items)) {
        if (!regex.match(item->_file).hasMatch()) {
            continue;
        }
        QString path = item->_file;
        paths.insert(path);
        qsizetype slash;
        while ((slash = path.lastIndexOf(QLatin1Char('/'))) > 0) {
            path = path.left(slash);
            paths.insert(path);
        }
    }
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&paths](const SyncFileItemPtr &item) { return !paths.contains(item->_file); }),
                items.end());
}

void TandrelPropagator::adjustDeletedFoldersWithNewChildren(SyncFileItemVector &items)
{
    // A folder uploaded into a tree that is removed on the server: the removal of the
    // folders on its way cannot be right, so they are uploaded again instead.
    for (auto current = items.size() - 1; current >= 0; --current) {
        // Example: "a" and "a/b" are to be removed here, and "a/b/new" is a new folder to upload.
        // The search goes back from "a/b/new" to its top level "a", and the two removals on the
        // way become uploads; a sibling "a/c" that is removed stays a removal.
        const auto &item = items.at(current);
        if (!item->isDirectory() || item->_instruction != VorelEnums::VOREL_INSTRUCTION_NEW
            || item->_direction != SyncFileItem::Up || item->_file == QLatin1String("/")) {
            continue;
        }
        const QString topLevel = item->_file.split(QLatin1Char('/'), Qt::SkipEmptyParts).value(0);
        if (topLevel.isEmpty()) {
            continue;
        }
        // Searches backwards, so a folder is found only if it stands before its contents in the
        // list. Without a top-level item there is nothing to correct.
        auto top = current;
        while (top >= 0 && items.at(top)->_file != topLevel) {
            --top;
        }
        if (top < 0) {
            continue;
        }
        for (auto i = top; i < current; ++i) {
            const auto &ancestor = items.at(i);
            if (ancestor->isDirectory() && ancestor->_instruction == VorelEnums::VOREL_INSTRUCTION_REMOVE
                && ancestor->_direction == SyncFileItem::Down
                && item->_file.startsWith(ancestor->_file + QLatin1Char('/'))) {
                qCWarning(lcPropagator) << "WARNING: New directory to upload " << item->_file
                                        << "is in the removed directories tree " << ancestor->_file
                                        << " This should not happen! But, we are going to reupload the entire folder structure.";
                ancestor->_instruction = VorelEnums::VOREL_INSTRUCTION_NEW;
                ancestor->_direction = SyncFileItem::Up;
            }
        }
    }
}

// Prepares the items, builds the whole tree and starts the first pass. The filter comes first, so
// that the steps after it see the items that really take part. Items need to be ordered with a
// folder ahead of its contents, as the stack of open folders is built from them while the list is
// read.
void TandrelPropagator::start(SyncFileItemVector &&items)
{
    _abortRequested = false;

    filterItemsByRegex(items);
    adjustDeletedFoldersWithNewChildren(items);
    resetDelayedUploadTasks();

    _rootJob = std::make_unique<PropagateRootDirectory>(this);

    TreeBuilder builder{items, {}, {}, {}, {}, {}};
    _foldersMovedOnServer.clear();
    _runNames.clear();
    // A pass of its own, before any job is made: a folder removal has to be told about moves out
    // of it, and those may stand later in the list. The names gathered here also keep conflict
    // copies from taking a name this run is going to use.
    for (const SyncFileItemPtr &item : std::as_const(items)) {
        _runNames.insert(item->_file);
        _runNames.insert(item->destination());
        if (item->_instruction == VorelEnums::VOREL_INSTRUCTION_RENAME && item->_direction == SyncFileItem::Up) {
            builder.movedOnServer.append(item->_file);
            if (item->isDirectory()) {
                _foldersMovedOnServer.append(item->_file + QLatin1Char('/'));
            }
        }
    }
    // The root has an empty prefix, which matches any path, so the stack below does not run empty.
    builder.directories.push({QString(), _rootJob.get()});

    for (const SyncFileItemPtr &item : std::as_const(items)) {
        // False means that the removal of a folder above already covers the item, so it gets no
        // job.
        if (!handleItemInRemovedDirectory(item, builder)) {
            continue;
        }

        if (!builder.maybeConflictDirectory.isEmpty()) {
            if (item->destination().startsWith(builder.maybeConflictDirectory)) {
                // The next run sees what the conflict left behind.
                qCInfo(lcPropagator) << "Skipping job inside CONFLICT directory" << item->_file << item->_instruction;
                if (item->_instruction == VorelEnums::VOREL_INSTRUCTION_RENAME) {
                    // What it left is gone here: the next run lists the source on the server too.
                    _journal->schedulePathForRemoteDiscovery(item->_originalFile);
                }
                item->_instruction = VorelEnums::VOREL_INSTRUCTION_NONE;
                continue;
            }
            builder.maybeConflictDirectory.clear();
        }

        // Closes the folders the item does not belong to. After "a/b/x", the stack holds "", "a/"
        // and "a/b/"; for "a/c" the entry "a/b/" is dropped and "a/" is the parent.
        while (!item->destination().startsWith(builder.directories.top().first)) {
            builder.directories.pop();
        }

        if (item->isDirectory()) {
            startDirectoryPropagation(item, builder);
        } else if (!builder.directories.top().second->_item->_isFileDropDetected) {
            startFilePropagation(item, builder);
        }
    }

    // Runs when the tree is complete. Earlier, a folder could look quiet and still receive
    // contents, and the stack would point to a deleted job.
    foldQuietFolders(_rootJob.get());
    for (auto *job : std::as_const(builder.directoriesToRemove)) {
        // The list was filled from the front, so the removal found last is queued first.
        _rootJob->appendDirDeletionJob(job);
    }

    connect(_rootJob.get(), &PropagatorJob::finished, this, &TandrelPropagator::emitFinished);
    scheduleNextJob();
}

// Decides what becomes of an item below a folder that is being removed or replaced. False drops
// the item, because the removal of the whole folder covers it; true lets it get a job of its own,
// which a move out of the folder needs.
bool TandrelPropagator::handleItemInRemovedDirectory(const SyncFileItemPtr &item, TreeBuilder &builder)
{
    if (builder.removedDirectory.isEmpty() || !item->_file.startsWith(builder.removedDirectory)) {
        return true;
    }
    // The entry at the front was added last and so belongs to removedDirectory. The cast gives
    // null when a file replaces the folder, since a plain item job stands there; the notes below
    // are then left out.
    auto *deletionJob = builder.directoriesToRemove.isEmpty()
        ? nullptr
        : qobject_cast<PropagateDirectory *>(builder.directoriesToRemove.first());
    if (auto *remoteDelete = deletionJob ? qobject_cast<PropagateRemoteDelete *>(deletionJob->_firstJob.data()) : nullptr) {
        remoteDelete->noteSeenBelow(*item);
    }

    const auto instruction = item->_instruction;
    if (instruction == VorelEnums::VOREL_INSTRUCTION_REMOVE
        || (item->isDirectory()
            && (instruction == VorelEnums::VOREL_INSTRUCTION_NEW
                || instruction == VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE))) {
        // The removal of the whole folder takes care of the item.
        if (item->_synchronizationOptions == SyncFileItem::SynchronizationOptions::MoveToClientTrashBin) {
            qCInfo(lcPropagator) << "special handling for delete/new conflict" << item->_file;
            if (deletionJob) {
                deletionJob->willDeleteItemToClientTrashBin(item);
            }
        }
        if (deletionJob) {
            // Keeps the number of items that the one removal stands for, as the dropped item does
            // not appear by itself.
            deletionJob->increaseAffectedCount();
        }
        return false;
    }
    if (instruction == VorelEnums::VOREL_INSTRUCTION_IGNORE) {
        return false;
    }
    if (instruction != VorelEnums::VOREL_INSTRUCTION_RENAME) {
        qCWarning(lcPropagator) << "WARNING:  Job within a removed directory?  This should not happen!" << item->_file
                                << instruction;
    }
    // A rename out of the folder runs before the folder's removal.
    return true;
}

void TandrelPropagator::startDirectoryPropagation(const SyncFileItemPtr &item, TreeBuilder &builder)
{
    // The constructor picks the folder's first job from the instruction the item has now. Changes
    // to the instruction further down no longer affect that job; they decide what
    // slotSubJobsFinished does at the end.
    auto *directoryJob = new PropagateDirectory(this, item);

    if (item->_instruction == VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE && item->_direction == SyncFileItem::Up) {
        // A folder replaces a file on the server: its contents go up in the next run.
        const QString prefix = item->destination() + QLatin1Char('/');
        // The items below keep their place in the list but lose their work: sub-folders get no
        // first job, and files are dropped when createJob returns null. The contents go up with
        // the other sync requested below.
        for (const auto &other : std::as_const(builder.items)) {
            if (other->destination().startsWith(prefix)) {
                other->_instruction = VorelEnums::VOREL_INSTRUCTION_NONE;
            }
        }
        _anotherSyncNeeded = true;
    }

    if (item->_instruction == VorelEnums::VOREL_INSTRUCTION_REMOVE) {
        // Kept apart from the tree and handed to the root at the end of start, so the removal runs
        // after the moves out of the folder.
        builder.directoriesToRemove.prepend(directoryJob);
        builder.removedDirectory = item->_file + QLatin1Char('/');
        // Called before the removed folder is put on the stack, so it changes the folders above
        // and not the removed one.
        keepEtagsAbove(builder);
        // Moves out of the folder run before its removal and change it on the server.
        if (auto *remoteDelete = qobject_cast<PropagateRemoteDelete *>(directoryJob->_firstJob.data())) {
            for (const QString &source : std::as_const(builder.movedOnServer)) {
                if (source.startsWith(builder.removedDirectory)) {
                    remoteDelete->noteMovedOut(source);
                }
            }
        }
    } else {
        builder.directories.top().second->appendJob(directoryJob);
    }
    builder.directories.push({item->destination() + QLatin1Char('/'), directoryJob});

    if (item->_isFileDropDetected) {
        directoryJob->appendJob(new UpdateE2eeFolderMetadataJob(this, item, item->_file));
        // With this instruction, slotSubJobsFinished writes the folder's record once the metadata
        // job has succeeded.
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA;
        _anotherSyncNeeded = true;
    } else if (item->_isEncryptedMetadataNeedUpdate) {
        processE2eeMetadataMigration(item, builder);
    }
}

// Takes folders that only need a new record out of the job tree, so that they cost no scheduling
// passes. Their items move to the nearest folder that stays, which writes them in
// writeQuietFolders.
void TandrelPropagator::foldQuietFolders(PropagateDirectory *directory)
{
    auto &jobs = directory->_subJobs._jobsToDo;
    for (auto it = jobs.begin(); it != jobs.end();) {
        auto *child = qobject_cast<PropagateDirectory *>(*it);
        if (!child) {
            ++it;
            continue;
        }
        // The inner folders go first, so that a whole chain can disappear: if "a", "a/b" and
        // "a/b/c" are all quiet, the root ends up with the list "a/b/c", "a/b", "a". The two
        // appends below keep this order, deepest first.
        foldQuietFolders(child);
        if (!child->isQuiet()) {
            ++it;
            continue;
        }
        directory->_quietFolders.append(child->_quietFolders);
        directory->_quietFolders.append(child->_item);
        it = jobs.erase(it);
        delete child;
    }
}

void TandrelPropagator::startFilePropagation(const SyncFileItemPtr &item, TreeBuilder &builder)
{
    auto *directory = builder.directories.top().second;
    if (item->_instruction == VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE) {
        // A file replaces a folder: it waits for the deletion phase.
        if (auto *job = createJob(item)) {
            builder.directoriesToRemove.prepend(job);
        }
        // The contents of the replaced folder follow in the list; handleItemInRemovedDirectory
        // recognises them by this prefix.
        builder.removedDirectory = item->_file + QLatin1Char('/');
        keepEtagsAbove(builder);
    } else if (item->_direction == SyncFileItem::Down
               && (item->_instruction == VorelEnums::VOREL_INSTRUCTION_NEW
                   || item->_instruction == VorelEnums::VOREL_INSTRUCTION_SYNC)
               && item->_type == VorelEnums::ItemTypeVirtualFile && _syncOptions._vfs
               && _syncOptions._vfs->mode() == Vfs::WindowsCfApi && !item->isEncrypted()) {
        // New or changed placeholders on Windows are collected into one job for their folder;
        // encrypted items take the ordinary way.
        addBulkPropagateDownloadItem(item, builder);
    } else {
        directory->appendTask(item);
    }

    if (item->_instruction == VorelEnums::VOREL_INSTRUCTION_CONFLICT) {
        // The item may be a folder on this side that the server turned into a file. Items below it
        // are then skipped by start, since the conflict moves the whole folder away; for a plain
        // file the prefix matches nothing.
        builder.maybeConflictDirectory = item->_file + QLatin1Char('/');
    }
}

// A removal waits for the end of the run: until it is done, no folder above it may be on
// record with the server's ETag, or a run stopped in between would never list them again.
// Folders that only had their metadata changed keep their record until next time, and one
// that has none yet (made on both sides) is written without an ETag, as a new folder is; a
// moved folder's record moves with the ETag it had.
void TandrelPropagator::keepEtagsAbove(const TreeBuilder &builder)
{
    for (const auto &entry : builder.directories) {
        SyncFileItem &folder = *entry.second->_item;
        if (folder._instruction == VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA) {
            SyncJournalFileRecord record;
            if (_journal->getFileRecord(folder._file, &record) && record.isValid()) {
                // The record on file keeps its old ETag because slotSubJobsFinished writes nothing
                // for NONE. The folder has no first job to lose, as a metadata update does not get
                // one.
                folder._instruction = VorelEnums::VOREL_INSTRUCTION_NONE;
            } else {
                folder._etag = invalidEtag;
            }
        } else if (folder._instruction == VorelEnums::VOREL_INSTRUCTION_NEW && folder.isDirectory()) {
            folder._etag = invalidEtag;
        } else if (folder._instruction == VorelEnums::VOREL_INSTRUCTION_RENAME && folder.isDirectory()) {
            SyncJournalFileRecord record;
            const bool recorded = _journal->getFileRecord(folder._originalFile, &record) && record.isValid();
            // The record is rewritten after the move, so the old ETag is put into the item; the
            // one from the server would mark the folder as up to date too early.
            folder._etag = recorded ? record._etag : invalidEtag;
        }
    }
}

void TandrelPropagator::addBulkPropagateDownloadItem(const SyncFileItemPtr &item, TreeBuilder &builder)
{
    auto *directory = builder.directories.top().second;
    BulkPropagatorDownloadJob *bulkJob = nullptr;
    // A folder has one bulk job at most: the queue is searched for it, and a new one is made when
    // the first such item arrives.
    for (auto *job : std::as_const(directory->_subJobs._jobsToDo)) {
        if ((bulkJob = qobject_cast<BulkPropagatorDownloadJob *>(job))) {
            break;
        }
    }
    if (!bulkJob) {
        bulkJob = new BulkPropagatorDownloadJob(this, directory);
        directory->appendJob(bulkJob);
    }
    bulkJob->addDownloadItem(item);
}

// Plans the metadata upload for an encrypted folder. The folder is already on top of the stack
// when this runs, so the job lands among its own children and, for a top-level folder, the search
// below finds the folder itself.
void TandrelPropagator::processE2eeMetadataMigration(const SyncFileItemPtr &item, TreeBuilder &builder)
{
    auto &subJobs = builder.directories.top().second->_subJobs;
    item->_instruction = VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA;

    // Below this version each folder has its metadata updated by a job of its own, addressed by
    // the encrypted name where there is one.
    if (item->_e2eEncryptionServerCapability < EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0) {
        const QString name = item->_encryptedFileName.isEmpty() ? item->_file : item->_encryptedFileName;
        subJobs.appendJob(new UpdateE2eeFolderMetadataJob(this, item, name));
        return;
    }

    // One job uploads the metadata of a whole migrated tree, from its top-level folder.
    const QString topLevelFolder = firstPathComponent(item->_file);
    const QString topLevelPrefix = topLevelFolder + QLatin1Char('/');
    const PropagateDirectory *topLevelDirectory = nullptr;
    // Searched from the innermost folder outwards. For "a/b/c" the entry with the prefix "a/" is
    // wanted; without one, the item itself stands in for the top-level folder.
    for (auto entry = builder.directories.crbegin(); entry != builder.directories.crend(); ++entry) {
        if (entry->first == topLevelPrefix) {
            topLevelDirectory = entry->second;
            break;
        }
    }
    const SyncFileItemPtr topLevelItem = topLevelDirectory ? topLevelDirectory->_item : item;
    const auto addItem = [&item, &topLevelItem](UpdateMigratedE2eeMetadataJob *job) {
        // The top-level item is what the job is made for, so it is not added to the job a second
        // time.
        if (item != topLevelItem) {
            job->addSubJobItem(item->_encryptedFileName, item);
        }
    };

    if (topLevelDirectory) {
        for (auto *job : topLevelDirectory->_subJobs._jobsToDo) {
            if (auto *migrationJob = qobject_cast<UpdateMigratedE2eeMetadataJob *>(job)) {
                addItem(migrationJob);
                return;
            }
        }
    }
    auto *migrationJob = new UpdateMigratedE2eeMetadataJob(this, topLevelItem, _remoteFolder + topLevelPrefix,
                                                           _remoteFolder);
    addItem(migrationJob);
    subJobs.appendJob(migrationJob);
}

// Chooses the job for an item by its instruction, then by its direction and type. The caller owns
// the result and has to expect null.
PropagateItemJob *TandrelPropagator::createJob(const SyncFileItemPtr &item)
{
    const bool deleteExisting = item->_instruction == VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE;
    switch (item->_instruction) {
    case VorelEnums::VOREL_INSTRUCTION_REMOVE:
        if (item->_direction == SyncFileItem::Down) {
            return new PropagateLocalRemove(this, item);
        }
        return new PropagateRemoteDelete(this, item);
    case VorelEnums::VOREL_INSTRUCTION_RENAME:
        if (item->_direction == SyncFileItem::Up) {
            return new PropagateRemoteMove(this, item);
        }
        return new PropagateLocalRename(this, item);
    case VorelEnums::VOREL_INSTRUCTION_NEW:
    case VorelEnums::VOREL_INSTRUCTION_CONFLICT:
    case VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE:
        if (item->isDirectory()) {
            if (item->_direction == SyncFileItem::Up) {
                auto *job = new PropagateRemoteMkdir(this, item);
                job->setDeleteExisting(deleteExisting);
                return job;
            }
            auto *job = new PropagateLocalMkdir(this, item);
            job->setDeleteExistingFile(deleteExisting);
            return job;
        }
        // For files, NEW, CONFLICT and TYPE_CHANGE are transfers like SYNC; the flags set below
        // carry the difference.
        [[fallthrough]];
    case VorelEnums::VOREL_INSTRUCTION_SYNC:
        if (item->_direction == SyncFileItem::Up) {
            return createUploadJob(item, deleteExisting);
        } else {
            auto *job = new PropagateDownloadFile(this, item);
            // A conflict too may be a folder here that the server replaced by a file.
            job->setDeleteExistingFolder(deleteExisting || item->_instruction == VorelEnums::VOREL_INSTRUCTION_CONFLICT);
            return job;
        }
    case VorelEnums::VOREL_INSTRUCTION_IGNORE:
    case VorelEnums::VOREL_INSTRUCTION_ERROR:
        return new PropagateIgnoreJob(this, item);
    case VorelEnums::VOREL_INSTRUCTION_UPDATE_VFS_METADATA:
        return new PropagateVfsUpdateMetadataJob(this, item);
    case VorelEnums::VOREL_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
        return new UpdateMigratedE2eeMetadataJob(this, item, _remoteFolder + firstPathComponent(item->_file),
                                                 _remoteFolder);
    default:
        // NONE and UPDATE_METADATA end here, among others. A folder then runs without a first job,
        // and a composite skips the task.
        return nullptr;
    }
}

PropagateItemJob *TandrelPropagator::createUploadJob(const SyncFileItemPtr &item, bool deleteExisting)
{
    PropagateUploadFileCommon *job = nullptr;
    // A file of exactly the initial chunk size goes up in one piece. With the default of
    // 104,857,600 bytes, one byte more is needed for a chunked upload, and the server has to
    // support it.
    if (item->_size > _syncOptions.initialChunkSize() && account()->capabilities().chunkingNg()) {
        job = new PropagateUploadFileNG(this, item);
    } else {
        job = new PropagateUploadFileV1(this, item);
    }
    job->setDeleteExisting(deleteExisting);
    return job;
}

// ---------------------------------------------------------------------------
// Scheduling

void TandrelPropagator::scheduleNextJob()
{
    // Many jobs can ask for a pass at the same time; while one is pending, further requests add
    // nothing.
    if (_jobScheduled) {
        return;
    }
    _jobScheduled = true;
    QTimer::singleShot(scheduleDelay, this, &TandrelPropagator::scheduleNextJobImpl);
}

void TandrelPropagator::scheduleNextJobImpl()
{
    // Cleared first, so that a job which ends during this pass can request the next one.
    _jobScheduled = false;
    if (!_rootJob) {
        return;
    }

    // Example with 6 parallel jobs and a transfer limit of 3: with 4 active jobs, 2 of the first 3
    // being quick, the bound is 5 and one more job may start; with 5 active jobs the pass ends. At
    // 6 it ends without looking at the jobs.
    const int activeJobs = _activeJobList.size();
    const int maxTransfers = maximumActiveTransferJob();
    if (activeJobs >= maxTransfers) {
        if (activeJobs >= hardMaximumActiveJob()) {
            return;
        }
        // Each quick job among the first transfers leaves room for one more job.
        const auto examined = _activeJobList.mid(0, maxTransfers);
        const auto quickJobs = std::count_if(examined.cbegin(), examined.cend(),
                                             [](PropagateItemJob *job) { return job->isLikelyFinishedQuickly(); });
        if (activeJobs >= maxTransfers + quickJobs) {
            return;
        }
        qCDebug(lcPropagator) << "Can pump in another request! activeJobs =" << activeJobs;
    }

    if (_rootJob->scheduleSelfOrChild()) {
        // Passes follow each other while work is found. After a false the chain rests until a
        // finished job calls scheduleNextJob.
        scheduleNextJob();
    }
}

int TandrelPropagator::maximumActiveTransferJob() const
{
    if (_downloadLimit != 0 || _uploadLimit != 0) {
        // A bandwidth limit is best honoured by one transfer at a time.
        return 1;
    }
    // Transfers get about half of the job limit, at most 3: a limit of 6 gives 3, 4 gives 2, and 1
    // or 2 give 1. The rest is left to quick jobs.
    return qMin(maximumTransferJobs, (hardMaximumActiveJob() + 1) / 2);
}

int TandrelPropagator::hardMaximumActiveJob() const
{
    // At least one job, since with a limit of 0 scheduleNextJobImpl would return before starting
    // anything.
    return qMax(1, _syncOptions._parallelNetworkJobs);
}

// ---------------------------------------------------------------------------
// Free space

TandrelPropagator::DiskSpaceResult TandrelPropagator::diskSpaceCheck() const
{
    // A negative number means that the free space is not known; the run goes on and is not stopped
    // for it.
    const qint64 freeBytes = _freeDiskSpace(_localDir);
    if (freeBytes < 0) {
        return DiskSpaceOk;
    }
    // Tested on the bare free bytes, before the space claimed by running jobs is taken off.
    if (freeBytes < criticalFreeSpaceLimit()) {
        return DiskSpaceCritical;
    }
    // With 1.2 GB free and 300 MB claimed by running jobs, 900 MB remain, which is below the
    // default limit of 1 GB and gives DiskSpaceFailure.
    const qint64 committed = _rootJob ? _rootJob->committedDiskSpace() : 0;
    if (freeBytes - committed < freeSpaceLimit()) {
        return DiskSpaceFailure;
    }
    return DiskSpaceOk;
}

// ---------------------------------------------------------------------------
// Abort and the end of the run

void TandrelPropagator::abort()
{
    if (_abortRequested) {
        return;
    }
    _abortRequested = true;

    // Without a tree no job can report an end, so the end is announced here.
    if (!_rootJob) {
        emitFinished(SyncFileItem::NormalError);
        return;
    }
    // Jobs report their abort; whatever has not answered in time is cut off.
    connect(_rootJob.get(), &PropagatorJob::abortFinished, this, &TandrelPropagator::emitFinished);
    // Queued because abort is often called from within a job, for example by done after a fatal
    // error; that job returns before the tree is taken through the abort. With the root as
    // context, the call is dropped if the root is gone by then.
    QMetaObject::invokeMethod(
        _rootJob.get(), [root = _rootJob.get()] { root->abort(PropagatorJob::Asynchronous); }, Qt::QueuedConnection);
    QTimer::singleShot(_abortTimeout, this, &TandrelPropagator::abortTimeout);
}

// Cuts off the jobs that have not answered. It also runs when the abort went well, since the timer
// is not stopped; _finishedEmitted then keeps the end from being announced twice.
void TandrelPropagator::abortTimeout()
{
    if (_rootJob) {
        _rootJob->abort(PropagatorJob::Synchronous);
    }
    if (!_finishedEmitted) {
        emit finished(SyncFileItem::NormalError);
    }
    _finishedEmitted = true;
    _abortRequested = false;
}

// Reached from the root's finished and from its abortFinished, and during an abort possibly from
// both. The first arrival announces the end and the others only reset the abort flag.
void TandrelPropagator::emitFinished(SyncFileItem::Status status)
{
    if (!_finishedEmitted) {
        emit finished(status);
    }
    _abortRequested = false;
    _finishedEmitted = true;
}

// ---------------------------------------------------------------------------
// Conflict and case-clash files

// The server's display name goes into the copy's name (and, with conflict uploads, to the
// server): it must not add path elements nor move the copy out of the original's folder.
QString TandrelPropagator::conflictFileNameFor(const QString &file, const QDateTime &dateTime, const QString &user,
    const std::function<bool(const QString &)> &isTaken)
{
    QString safeUser = Utility::sanitizeForFileName(user);
    // One replacement is not enough for longer runs of dots: "a...b" becomes "a..b" in the first
    // round and "a.b" in the second.
    while (safeUser.contains(QLatin1String(".."))) {
        safeUser.replace(QLatin1String(".."), QLatin1String("."));
    }
    const QString withUser = Utility::makeFreeConflictFileName(file, dateTime, safeUser.trimmed(), isTaken);
    // A last check on the finished name: the copy has to be in the same folder as the file. If the
    // display name changed that in spite of the steps above, the name is built again without it.
    if (QFileInfo(withUser).path() == QFileInfo(file).path()) {
        return withUser;
    }
    qCWarning(lcPropagator) << "The display name" << user << "cannot be part of a conflict file name";
    return Utility::makeFreeConflictFileName(file, dateTime, QString(), isTaken);
}

// Tells whether a conflict copy would meet something under this name. Besides the disk, this run's
// own names count, because their files may not be there yet, and so do the journal's, whose files
// may be gone from the disk without the run having dealt with it.
bool TandrelPropagator::isNameTaken(const QString &relFile) const
{
    if (_runNames.contains(relFile)) {
        return true;
    }
    const QString path = _localDir + relFile;
    // A link is checked by itself: one whose target does not exist still occupies the name.
    if (FileSystem::fileExists(path) || QFileInfo(path).isSymLink()) {
        return true;
    }
    SyncJournalFileRecord record;
    return _journal->getFileRecord(relFile, &record) && record.isValid();
}

// Moves the local file aside under a conflict name, so that the server's version can take its
// place, and records where the copy came from. Until the rename has worked, neither the journal
// nor the item list is changed, so a failure leaves things as they were and gives its reason in
// error.
bool TandrelPropagator::createConflict(const SyncFileItemPtr &item, PropagatorCompositeJob *composite,
                                       QString *error)
{
    const QString fn = fullLocalPath(item->_file);
    const qint64 conflictModTime = FileSystem::getModTime(fn);
    if (conflictModTime <= 0) {
        *error = tr("Impossible to get modification time for file in conflict %1").arg(fn);
        return false;
    }
    const bool uploadConflictFiles = account()->capabilities().uploadConflictFiles();
    // The display name goes into the copy's name only when conflict files are uploaded, where
    // others can see whose version it is.
    const QString conflictFileName = conflictFileNameFor(item->_file, Utility::qDateTimeFromTime_t(conflictModTime),
        uploadConflictFiles ? account()->davDisplayName() : QString(),
        [this](const QString &name) { return isNameTaken(name); });
    const QString conflictFilePath = fullLocalPath(conflictFileName);

    emit touchedFile(fn);
    emit touchedFile(conflictFilePath);
    QString renameError;
    if (!FileSystem::renameInside(_localDir, fn, conflictFilePath, &renameError)) {
        if (FileSystem::isFileLocked(fn, FileSystem::LockMode::SharedRead)) {
            emit seenLockedFile(fn);
        }
        *error = renameError;
        return false;
    }
    qCInfo(lcPropagator) << "Created conflict file" << fn << "->" << conflictFileName;

    ConflictRecord conflictRecord;
    conflictRecord._path = conflictFileName.toUtf8();
    conflictRecord._baseModtime = item->_previousModtime;
    conflictRecord._basePath = item->_file.toUtf8();
    conflictRecord._downloadedEtag = item->_etag;
    SyncJournalFileRecord baseRecord;
    // The base values come from the record of the last sync; for a file that was not synced
    // before, they keep their defaults.
    if (_journal->getFileRecord(item->_originalFile, &baseRecord) && baseRecord.isValid()) {
        conflictRecord._baseEtag = baseRecord._etag;
        conflictRecord._baseFileId = baseRecord._fileId;
    }
    _journal->setConflictRecord(conflictRecord);

    // The copy is uploaded within this run when the server wants conflict files and the caller
    // gave a list to add the task to. A folder is left to the next sync, which also picks up its
    // contents.
    if (uploadConflictFiles && composite && !QFileInfo(conflictFilePath).isDir()) {
        auto conflictItem = SyncFileItemPtr::create();
        conflictItem->_file = conflictFileName;
        conflictItem->_type = VorelEnums::ItemTypeFile;
        conflictItem->_direction = SyncFileItem::Up;
        conflictItem->_instruction = VorelEnums::VOREL_INSTRUCTION_NEW;
        conflictItem->_modtime = conflictModTime;
        conflictItem->_size = item->_previousSize;
        emit newItem(conflictItem);
        composite->appendTask(conflictItem);
    }
    _anotherSyncNeeded = true;
    return true;
}

// The reverse of createConflict: the file already here keeps its name and the downloaded one gets
// the conflict name. An empty result means success, a text is the error. The temporary file stays
// where it is if the rename fails.
Optional<QString> TandrelPropagator::createCaseClashConflict(const SyncFileItemPtr &item,
                                                             const QString &temporaryDownloadedFile)
{
    QString filePathOriginal;
    if (item->_type == VorelEnums::ItemTypeFile) {
        filePathOriginal = fullLocalPath(item->_file);
    } else if (item->_type == VorelEnums::ItemTypeVirtualFileDownload) {
        filePathOriginal = fullLocalPath(item->_file + _syncOptions._vfs->fileSuffix());
    }
    // A type other than the two above leaves the path empty; 0 then leads to the same error as a
    // file whose time cannot be read.
    const qint64 conflictModTime = filePathOriginal.isEmpty() ? 0 : FileSystem::getModTime(filePathOriginal);
    if (conflictModTime <= 0) {
        return tr("Impossible to get modification time for file in conflict %1").arg(filePathOriginal);
    }
    const QString conflictFileName = Utility::makeFreeCaseClashConflictFileName(item->_file,
        Utility::qDateTimeFromTime_t(conflictModTime), [this](const QString &name) { return isNameTaken(name); });
    const QString conflictFilePath = fullLocalPath(conflictFileName);

    emit touchedFile(filePathOriginal);
    emit touchedFile(conflictFilePath);
    qCInfo(lcPropagator) << "rename from" << temporaryDownloadedFile << "to" << conflictFilePath;
    QString renameError;
    if (!FileSystem::renameInside(_localDir, temporaryDownloadedFile, conflictFilePath, &renameError)) {
        if (FileSystem::isFileLocked(filePathOriginal, FileSystem::LockMode::SharedRead)) {
            emit seenLockedFile(filePathOriginal);
        }
        return renameError;
    }
    FileSystem::setFileHidden(conflictFilePath, false);
    qCInfo(lcPropagator) << "Created case clash conflict file" << filePathOriginal << "->" << conflictFilePath;

    ConflictRecord conflictRecord;
    conflictRecord._path = conflictFileName.toUtf8();
    conflictRecord._baseModtime = item->_previousModtime;
    // After a rename the base is the new name, since that is where the file it clashes with is
    // found.
    conflictRecord._basePath = (item->_renameTarget.isEmpty() ? item->_file : item->_renameTarget).toUtf8();
    SyncJournalFileRecord baseRecord;
    if (_journal->getFileRecord(item->_originalFile, &baseRecord) && baseRecord.isValid()) {
        conflictRecord._baseEtag = baseRecord._etag;
        conflictRecord._baseFileId = baseRecord._fileId;
    }
    _journal->setCaseConflictRecord(conflictRecord);
    account()->reportClientStatus(ClientStatusReportingStatus::DownloadError_ConflictCaseClash);
    _anotherSyncNeeded = true;
    return {};
}

// Tells whether creating this name would hit an existing entry with other capitals. For "a.txt",
// an existing "A.txt" is a clash; if "a.txt" itself is there, it is the file meant and no clash is
// reported, whatever else the folder holds. File systems that respect case have no such problem
// and give false at once.
bool TandrelPropagator::localFileNameClash(const QString &relFile)
{
    const QString file = _localDir + relFile;
    if (relFile.isEmpty() || !Utility::fsCasePreserving()) {
        return false;
    }
    // The name as a case-insensitive file system finds it: a clash is an entry that
    // differs from the name in case only.
    const QStringList found = Platform::namesEqualIgnoringCase(file);
    if (found.isEmpty() || found.contains(QFileInfo(file).fileName())) {
        return false;
    }
    qCWarning(lcPropagator) << "Detected case clash between" << file << "and" << found.first();
    return true;
}

bool TandrelPropagator::hasCaseClashAccessibilityProblem(const QString &relFile)
{
    // Only a file system that ignores case opens one of two such entries for the other.
    if (relFile.isEmpty() || !Utility::fsCasePreserving()) {
        return false;
    }
    // Two entries are needed here, unlike in localFileNameClash: "a.txt" and "A.txt" side by side
    // are the problem, while a single entry in either spelling is not.
    const QStringList found = Platform::namesEqualIgnoringCase(_localDir + relFile);
    if (found.size() < 2) {
        return false;
    }
    qCWarning(lcPropagator) << "Found two filepaths that only differ in case: " << found.at(0) << found.at(1);
    return true;
}

} // namespace TDC
