/*
 * Turns raw file system notifications for one sync folder into de-duplicated pathChanged signals
 * and into lists of documents that were locked or unlocked. A single path is first checked against
 * what the engine wrote and, if it is a directory, expanded to its contents; the batch then feeds
 * the lock tracking, passes a repeat filter and is emitted path by path. Lock results wait in two
 * sets until a debounce timer has been quiet. Two self-tests run on scratch files: one checks that
 * notifications arrive at all, which needs startWatching to have been called, the other that
 * read-only permissions take effect.
 */
#include "folderwatcher.h"

#include "account.h"
#include "capabilities.h"
#include "filesystem.h"
#include "folder.h"
#include "folderwatcher_linux.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcFolderWatcher, "cirrane.gui.folderwatcher", QtInfoMsg)

namespace {
    // Appends every visible entry below directory, depth first; links to directories are
    // listed but not entered, so that a link loop cannot hold the GUI thread.
    void appendEntriesBelow(const QString &directory, QStringList *paths)
    {
        // The order does not matter, because the paths end up in a set before they are emitted.
        const auto entries = QDir(directory).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo &entry : entries) {
            const QString path = directory + QLatin1Char('/') + entry.fileName();
            paths->append(path);
            // isDir() follows links, so a link to a directory passes it and needs the second
            // check.
            if (entry.isDir() && !entry.isSymLink()) {
                appendEntriesBelow(path, paths);
            }
        }
    }
} // namespace

// The folder is also the QObject parent and so deletes the watcher. A null folder is accepted, and
// then no capabilities are followed.
FolderWatcher::FolderWatcher(Folder *folder)
    : QObject(folder)
    , _folder(folder)
{
    _lockChangeDebouncingTimer.setInterval(_timing.lockDebounce);
    if (_folder && _folder->accountState() && _folder->accountState()->account()) {
        connect(_folder->accountState()->account().data(), &Account::capabilitiesChanged, this,
                &FolderWatcher::folderAccountCapabilitiesChanged);
        // The signal only tells of later changes, so the current capabilities are read once here.
        folderAccountCapabilitiesChanged();
    }
}

FolderWatcher::~FolderWatcher() = default;

void FolderWatcher::setTiming(const Timing &timing)
{
    _timing = timing;
    // A running debounce restarts with the new interval; the other timings are read when they are
    // next used.
    _lockChangeDebouncingTimer.setInterval(_timing.lockDebounce);
}

void FolderWatcher::startWatching(const QString &path)
{
    // The old watcher is destroyed before the new one is built; assignment alone would have both
    // alive for a moment.
    _d.reset();
    _d = std::make_unique<FolderWatcherPrivate>(this, path);
    _timer.start();
}

void FolderWatcher::startNotificationTest(const QString &path)
{
    _testNotificationPath = path;
    startNotificationTestWhenReady();
}

// Polls until the watcher is ready, since a change made earlier could go unnoticed and count as a
// failure.
void FolderWatcher::startNotificationTestWhenReady()
{
    if (!_d || !_d->isReady()) {
        QTimer::singleShot(_timing.readyRetry, this, &FolderWatcher::startNotificationTestWhenReady);
        return;
    }
    const QString path = _testNotificationPath;
    if (QFile::exists(path)) {
        // One second later than the present time, say 1000 to 1001, so that the file really
        // changes and a notification is due.
        const qint64 modTime = FileSystem::getModTime(path) + 1;
        qCDebug(lcFolderWatcher) << "setModTime" << path << modTime;
        FileSystem::setModTime(path, modTime);
    } else {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            qCWarning(lcFolderWatcher) << "Failed to create test file: " << path;
            return;
        }
    }
    FileSystem::setFileHidden(path, true);

    QTimer::singleShot(_timing.notificationTimeout, this, [this] {
        // changeDetected() clears the path when the test file is reported, so a path still set
        // here means that no notification came.
        if (!_testNotificationPath.isEmpty()) {
            slotBecameUnreliable(tr("The watcher did not receive a test notification."));
        }
        _testNotificationPath.clear();
    });
}

// Makes a file read-only and looks whether it still counts as writable; the outcome is kept in
// _isPermissionsReliable. The file is removed after the test, even if it existed before.
void FolderWatcher::performSetPermissionsTest(const QString &path)
{
    _isPermissionsReliable = true;
    if (!QFile::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            qCWarning(lcFolderWatcher) << "Failed to create test file: " << path;
            return;
        }
        file.write("test");
    }
    if (!FileSystem::isWritable(path)) {
        FileSystem::setFileReadOnly(path, false);
    }
    if (!FileSystem::isWritable(path)) {
        qCWarning(lcFolderWatcher) << "Cannot make file readable: " << path;
        _isPermissionsReliable = false;
        FileSystem::remove(path);
        return;
    }
    FileSystem::setFileReadOnly(path, true);
    if (FileSystem::isWritable(path)) {
        qCWarning(lcFolderWatcher) << "Cannot make file read-only: " << path;
        _isPermissionsReliable = false;
    }
    qCInfo(lcFolderWatcher) << "Permissions in file system for" << path
                            << (_isPermissionsReliable ? "works as expected" : "are not reliable");
    // Some systems refuse to delete a read-only file, so it is made writable first.
    FileSystem::setFileReadOnly(path, false);
    FileSystem::remove(path);
}

void FolderWatcher::changeDetected(const QString &path)
{
    // A download writes thousands of files in a row: what the engine wrote itself and the
    // journal already holds is dropped before any work is spent on it.
    if (_folder && _folder->isEngineWriteAsRecorded(path)) {
        return;
    }
    QStringList paths {path};
    if (FileSystem::isDir(path)) {
        // The helper joins names with a slash, so a trailing one has to go: "/a/b/" becomes "/a/b"
        // and yields "/a/b/c".
        appendEntriesBelow(QDir::cleanPath(path), &paths);
    }
    changeDetected(paths);
}

void FolderWatcher::changeDetected(const QStringList &paths)
{
    // Lock files are followed in every batch, a repeated one too: an office document closed
    // within a second of its opening reports its lock file's path twice, and its going must
    // still unlock the document on the server.
    trackLockFiles(paths);

    const QSet<QString> pathSet(paths.cbegin(), paths.cend());
    // Sets are compared, so order and duplicates within a batch are ignored. A dropped batch does
    // not restart the timer: with a window of 1000 ms, a repeat at 600 ms is dropped and one at
    // 1100 ms passes.
    if (pathSet == _lastPaths && _timer.isValid() && _timer.elapsed() < _timing.repeatWindow.count()) {
        return;
    }
    _lastPaths = pathSet;
    _timer.start();

    QSet<QString> changedPaths;
    for (const QString &path : paths) {
        if (!_testNotificationPath.isEmpty() && Utility::fileNamesEqual(path, _testNotificationPath)) {
            _testNotificationPath.clear();
        }
        if (!path.isEmpty()) {
            changedPaths.insert(path);
        }
    }

    // Emitting from a local set keeps the loop intact if a receiver causes another
    // changeDetected() call.
    for (const QString &path : std::as_const(changedPaths)) {
        qCInfo(lcFolderWatcher) << "change on path" << path;
        emit pathChanged(path);
    }
}

void FolderWatcher::trackLockFiles(const QStringList &paths)
{
    for (const QString &path : paths) {
        trackLockFile(path);
    }
    if (!_lockedFiles.isEmpty() || !_unlockedFiles.isEmpty()) {
        // Each batch restarts the wait while entries are pending: with 500 ms, batches at 0 and
        // 300 ms are reported together at 800 ms.
        _lockChangeDebouncingTimer.stop();
        _lockChangeDebouncingTimer.setSingleShot(true);
        _lockChangeDebouncingTimer.start();
        connect(&_lockChangeDebouncingTimer, &QTimer::timeout, this, &FolderWatcher::lockChangeDebouncingTimerTimedOut,
                Qt::UniqueConnection);
    }
}

// Keeps a document in at most one of the two sets, so the latest event wins: locked and then
// unlocked within one debounce is reported as released only. Without the server's lock capability,
// unlock events are ignored while locks are still collected.
void FolderWatcher::trackLockFile(const QString &path)
{
    const QString pattern = FileSystem::filePathLockFilePatternMatch(path);
    const auto lock = FileSystem::lockFileTargetFilePath(path, pattern);
    if (lock.path.isEmpty()) {
        return;
    }
    if (_shouldWatchForFileUnlocking && lock.type == FileSystem::FileLockingInfo::Type::Unlock) {
        _lockedFiles.remove(lock.path);
        _unlockedFiles.insert(lock.path);
    }
    if (lock.type == FileSystem::FileLockingInfo::Type::Lock) {
        _unlockedFiles.remove(lock.path);
        _lockedFiles.insert(lock.path);
    }
}

void FolderWatcher::slotLockFileDetectedExternally(const QString &lockFile)
{
    qCInfo(lcFolderWatcher) << "Lock file detected externally, probably a newly-uploaded office file: " << lockFile;
    changeDetected(lockFile);
}

// Relies on the account state and account being set, which the constructor checks before
// connecting or calling this.
void FolderWatcher::folderAccountCapabilitiesChanged()
{
    if (_folder) {
        _shouldWatchForFileUnlocking = _folder->accountState()->account()->capabilities().filesLockAvailable();
    }
}

void FolderWatcher::lockChangeDebouncingTimerTimedOut()
{
    // Releases are announced before new locks, and each set is emptied so that the next timeout
    // does not report it again.
    if (!_unlockedFiles.isEmpty()) {
        const auto unlocked = _unlockedFiles;
        emit filesLockReleased(unlocked);
        _unlockedFiles.clear();
    }
    if (!_lockedFiles.isEmpty()) {
        const auto locked = _lockedFiles;
        emit filesLockImposed(locked);
        emit lockedFilesFound(locked);
        _lockedFiles.clear();
    }
}

// Only the first call emits the signal; later reasons are just logged.
void FolderWatcher::slotBecameUnreliable(const QString &message)
{
    if (!_isReliable) {
        qCInfo(lcFolderWatcher) << "Already unreliable:" << message;
        return;
    }
    _isReliable = false;
    emit becameUnreliable(message);
}

} // namespace TDC
