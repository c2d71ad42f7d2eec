#include "syncfilestatustracker.h"

#include "asserts.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "vorel_exclude.h"

#include <QLoggingCategory>

#include <algorithm>

namespace TDC {

Q_LOGGING_CATEGORY(lcStatusTracker, "cirrane.sync.statustracker", QtInfoMsg)

namespace {

bool isErrorItem(const SyncFileItem &item)
{
    return item._instruction == VorelEnums::VOREL_INSTRUCTION_ERROR || item._status == SyncFileItem::FatalError
        || item._status == SyncFileItem::NormalError || item._status == SyncFileItem::DetailError
        || item._status == SyncFileItem::BlacklistedError || item._hasBlacklistEntry;
}

bool isExcludedItem(const SyncFileItem &item)
{
    return !isErrorItem(item)
        && (item._instruction == VorelEnums::VOREL_INSTRUCTION_IGNORE || item._status == SyncFileItem::Conflict
            || item._status == SyncFileItem::FileIgnored || item._status == SyncFileItem::FileLocked
            || item._status == SyncFileItem::Restoration);
}

bool isPropagatingItem(const SyncFileItem &item)
{
    switch (item._instruction) {
    case VorelEnums::VOREL_INSTRUCTION_NONE:
    case VorelEnums::VOREL_INSTRUCTION_IGNORE:
    case VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA:
    case VorelEnums::VOREL_INSTRUCTION_ERROR:
        return false;
    default:
        return true;
    }
}

} // namespace

SyncFileStatusTracker::SyncFileStatusTracker(SyncEngine *engine)
    : _engine(engine)
{
    connect(engine, &SyncEngine::aboutToPropagate, this, &SyncFileStatusTracker::slotAboutToPropagate);
    connect(engine, &SyncEngine::itemCompleted, this, &SyncFileStatusTracker::slotItemCompleted);
    connect(engine, &SyncEngine::finished, this, &SyncFileStatusTracker::slotSyncFinished);
    connect(engine, &SyncEngine::started, this, &SyncFileStatusTracker::slotSyncEngineRunningChanged);
    connect(engine, &SyncEngine::finished, this, &SyncFileStatusTracker::slotSyncEngineRunningChanged);
}

SyncFileStatusTracker::SharedFlag SyncFileStatusTracker::sharedFlagOf(const RemotePermissions &permissions)
{
    return permissions.hasPermission(RemotePermissions::PermShared) ? Shared : NotShared;
}

SyncFileStatus::SyncFileStatusTag SyncFileStatusTracker::lookupProblem(const QString &pathToMatch,
                                                                       const ProblemsMap &problemMap)
{
    for (auto it = problemMap.lower_bound(pathToMatch); it != problemMap.cend(); ++it) {
        const QString &problemPath = it->first;
        if (problemPath.compare(pathToMatch, Qt::CaseInsensitive) == 0) {
            return it->second;
        }
        if (!problemPath.startsWith(pathToMatch, Qt::CaseInsensitive)) {
            break;
        }
        if (it->second == SyncFileStatus::TagError
            && (pathToMatch.isEmpty() || problemPath.at(pathToMatch.size()) == QLatin1Char('/'))) {
            return SyncFileStatus::TagWarning;
        }
    }
    return SyncFileStatus::TagNone;
}

SyncFileStatus SyncFileStatusTracker::resolveSyncAndErrorStatus(const QString &relativePath, SharedFlag sharedFlag,
                                                                PathKnownFlag isPathKnown)
{
    SyncFileStatus status = isPathKnown == PathKnown ? SyncFileStatus::TagUpToDate : SyncFileStatus::TagNone;
    if (_syncCount.value(relativePath) != 0) {
        status.set(SyncFileStatus::TagSyncing);
    } else if (const auto problem = lookupProblem(relativePath, _pathProblems); problem != SyncFileStatus::TagNone) {
        status.set(problem);
    }

    ASSERT(sharedFlag != UnknownShared,
           "The shared status needs to have been fetched from a SyncFileItem or the DB at this point.");
    if (sharedFlag == Shared) {
        status.setShared(true);
    }
    return status;
}

SyncFileStatus SyncFileStatusTracker::fileStatus(const QString &relativePath)
{
    ASSERT(!relativePath.endsWith(QLatin1Char('/')));

    if (relativePath.isEmpty()) {
        // The sync folder itself is neither excluded nor in the journal.
        return resolveSyncAndErrorStatus(QString(), NotShared, PathKnown);
    }

    const QString localPath = _engine->localPath();
    if (_engine->excludedFiles().isExcluded(localPath + relativePath, localPath, _engine->ignoreHiddenFiles())) {
        return SyncFileStatus::TagExcluded;
    }

    if (_pendingTouchedPaths.contains(relativePath)) {
        return SyncFileStatus::TagSyncing;
    }

    SyncJournalFileRecord record;
    if (_engine->journal()->getFileRecord(relativePath, &record) && record.isValid()) {
        return resolveSyncAndErrorStatus(relativePath, sharedFlagOf(record._remotePerm), PathKnown);
    }
    // A new file not yet in the journal, or the journal could not answer.
    return resolveSyncAndErrorStatus(relativePath, NotShared, PathUnknown);
}

void SyncFileStatusTracker::invalidateParentPaths(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString parentPath = parts.mid(0, i).join(QLatin1Char('/'));
        emit fileStatusChanged(getSystemDestination(parentPath), fileStatus(parentPath));
    }
}

QString SyncFileStatusTracker::getSystemDestination(const QString &relativePath) const
{
    QString systemPath = _engine->localPath() + relativePath;
    if (systemPath.endsWith(QLatin1Char('/'))) {
        systemPath.chop(1);
    }
    return systemPath;
}

void SyncFileStatusTracker::incSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag)
{
    int &count = _syncCount[relativePath];
    if (count++ == 0) {
        announceCountChange(relativePath, sharedFlag, &SyncFileStatusTracker::incSyncCountAndEmitStatusChanged);
    }
}

void SyncFileStatusTracker::decSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag)
{
    int &count = _syncCount[relativePath];
    if (--count == 0) {
        _syncCount.remove(relativePath);
        announceCountChange(relativePath, sharedFlag, &SyncFileStatusTracker::decSyncCountAndEmitStatusChanged);
    }
}

void SyncFileStatusTracker::announceCountChange(const QString &relativePath, SharedFlag sharedFlag,
                                                CountChange changeParent)
{
    const SyncFileStatus status = sharedFlag == UnknownShared
        ? fileStatus(relativePath)
        : resolveSyncAndErrorStatus(relativePath, sharedFlag, PathKnown);
    emit fileStatusChanged(getSystemDestination(relativePath), status);

    // A folder counts its children that propagate: it changes with the first and the last.
    ASSERT(!relativePath.endsWith('/'));
    const qsizetype lastSlash = relativePath.lastIndexOf(QLatin1Char('/'));
    if (lastSlash != -1) {
        (this->*changeParent)(relativePath.left(lastSlash), UnknownShared);
    } else if (!relativePath.isEmpty()) {
        (this->*changeParent)(QString(), UnknownShared);
    }
}

void SyncFileStatusTracker::slotAboutToPropagate(SyncFileItemVector &items)
{
    ASSERT(_syncCount.isEmpty());

    ProblemsMap oldProblems;
    std::swap(_pathProblems, oldProblems);

    for (const SyncFileItemPtr &item : std::as_const(items)) {
        const QString destination = item->destination();
        if (item->_instruction == VorelEnums::VOREL_INSTRUCTION_RENAME) {
            qCInfo(lcStatusTracker) << "Investigating" << destination << item->_status << item->_instruction
                                    << item->_direction << item->_type << item->_file << item->_originalFile
                                    << item->_renameTarget;
        } else {
            qCInfo(lcStatusTracker) << "Investigating" << destination << item->_status << item->_instruction
                                    << item->_direction << item->_type;
        }
        _pendingTouchedPaths.remove(destination);

        if (isErrorItem(*item)) {
            _pathProblems[destination] = SyncFileStatus::TagError;
            _silentlyExcludedPaths.erase(destination);
            invalidateParentPaths(destination);
        } else if (isExcludedItem(*item)) {
            _pathProblems[destination] = SyncFileStatus::TagExcluded;
            _silentlyExcludedPaths.erase(destination);
        }

        // Discovery's summary is kept only for the log lines of removals.
        if (item->_instruction != VorelEnums::VOREL_INSTRUCTION_REMOVE) {
            item->_discoveryResult.clear();
        }

        const SharedFlag sharedFlag = sharedFlagOf(item->_remotePerm);
        if (isPropagatingItem(*item)) {
            incSyncCountAndEmitStatusChanged(destination, sharedFlag);
        } else {
            emit fileStatusChanged(getSystemDestination(destination),
                                   resolveSyncAndErrorStatus(destination, sharedFlag, PathKnown));
        }
    }

    // Touched paths that this run does not cover fall back to their real status, in a
    // stable order.
    QStringList touchedPaths(_pendingTouchedPaths.cbegin(), _pendingTouchedPaths.cend());
    _pendingTouchedPaths.clear();
    std::sort(touchedPaths.begin(), touchedPaths.end());
    for (const QString &path : std::as_const(touchedPaths)) {
        emit fileStatusChanged(getSystemDestination(path), fileStatus(path));
    }

    // Problems of the last run that are gone now, with the ancestors that warned of them.
    for (const auto &problem : _pathProblems) {
        oldProblems.erase(problem.first);
    }
    for (const auto &[path, tag] : oldProblems) {
        if (tag == SyncFileStatus::TagError) {
            invalidateParentPaths(path);
        }
        emit fileStatusChanged(getSystemDestination(path), fileStatus(path));
    }
}

void SyncFileStatusTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    const QString destination = item->destination();
    qCDebug(lcStatusTracker) << "Item completed" << destination << item->_status << item->_instruction;

    if (isErrorItem(*item)) {
        _pathProblems[destination] = SyncFileStatus::TagError;
        invalidateParentPaths(destination);
    } else if (isExcludedItem(*item)) {
        _pathProblems[destination] = SyncFileStatus::TagExcluded;
    } else {
        _pathProblems.erase(destination);
    }
    _silentlyExcludedPaths.erase(destination);

    const SharedFlag sharedFlag = sharedFlagOf(item->_remotePerm);
    if (isPropagatingItem(*item)) {
        decSyncCountAndEmitStatusChanged(destination, sharedFlag);
    } else {
        emit fileStatusChanged(getSystemDestination(destination),
                               resolveSyncAndErrorStatus(destination, sharedFlag, PathKnown));
    }
}

void SyncFileStatusTracker::slotSyncFinished()
{
    // Counts of items that started and never completed (an abort) end with the run.
    QHash<QString, int> oldSyncCount;
    std::swap(_syncCount, oldSyncCount);
    for (auto it = oldSyncCount.cbegin(); it != oldSyncCount.cend(); ++it) {
        if (!it.key().endsWith(QLatin1Char('/'))) {
            emit fileStatusChanged(getSystemDestination(it.key()), fileStatus(it.key()));
        }
    }
}

void SyncFileStatusTracker::slotSyncEngineRunningChanged()
{
    emit fileStatusChanged(getSystemDestination(QString()), resolveSyncAndErrorStatus(QString(), NotShared, PathKnown));
}

void SyncFileStatusTracker::slotPathTouched(const QString &fileName)
{
    const QString folderPath = _engine->localPath();
    ASSERT(fileName.startsWith(folderPath));
    _pendingTouchedPaths.insert(fileName.mid(folderPath.size()));
    emit fileStatusChanged(fileName, SyncFileStatus::TagSyncing);
}

void SyncFileStatusTracker::slotAddSilentlyExcluded(const QString &folderPath)
{
    _pathProblems[folderPath] = SyncFileStatus::TagExcluded;
    _silentlyExcludedPaths[folderPath] = SyncFileStatus::TagExcluded;
    emit fileStatusChanged(getSystemDestination(folderPath), resolveSyncAndErrorStatus(folderPath, NotShared, PathKnown));
}

void SyncFileStatusTracker::slotCheckAndRemoveSilentlyExcluded(const QString &folderPath)
{
    if (_silentlyExcludedPaths.erase(folderPath) > 0) {
        emit fileStatusChanged(getSystemDestination(folderPath), SyncFileStatus::TagUpToDate);
    }
}

} // namespace TDC
