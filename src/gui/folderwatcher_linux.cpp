#include "folderwatcher_linux.h"

#include "folderwatcher.h"
#include "threadhandover.h"
#include "utility.h"
#include "vorel_exclude.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TDC {

Q_DECLARE_LOGGING_CATEGORY(lcFolderWatcher)

namespace {
    // A pass that could not watch the tree is tried again after this pause.
    constexpr int retryIntervalMs = 2000;
    // After the first event of a burst the thread waits this long before it reads: a download
    // or a save writes a file in many pieces, and while the events wait the kernel folds the
    // repeated ones of a file into one and wakes no reader for them.
    constexpr int gatherMs = 100;
    constexpr quint32 watchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB
        | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

    WatcherThread::Seams &seams()
    {
        static WatcherThread::Seams current = WatcherThread::defaultSeams();
        return current;
    }

    QString errorText(int error)
    {
        return QString::fromLocal8Bit(std::strerror(error));
    }

    bool isDirectoryEntry(const QByteArray &parent, const dirent *entry)
    {
        if (entry->d_type != DT_UNKNOWN) {
            return entry->d_type == DT_DIR;
        }
        struct stat info {};
        const QByteArray path = parent + '/' + entry->d_name;
        return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
    }
} // namespace

WatcherThread::Seams WatcherThread::defaultSeams()
{
    return {[](int fd, const char *path, quint32 mask) { return ::inotify_add_watch(fd, path, mask); },
            [](int fd, void *buffer, size_t size) { return ::read(fd, buffer, size); }};
}

void WatcherThread::setSeams(const Seams &seams)
{
    ::TDC::seams() = seams;
}

WatcherThread::WatcherThread(const QString &path)
    : _path(Utility::trailingSlashPath(path))
    , _encodedRoot(QFile::encodeName(QDir::cleanPath(path)))
    , _stopEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

WatcherThread::~WatcherThread()
{
    closeInotify();
    if (_stopEvent >= 0) {
        ::close(_stopEvent);
    }
}

void WatcherThread::stop()
{
    _done.storeRelaxed(1);
    const quint64 one = 1;
    if (::write(_stopEvent, &one, sizeof one) < 0) {
        qCWarning(lcFolderWatcher) << "Could not wake the watcher thread of" << _path << errorText(errno);
    }
}

void WatcherThread::run()
{
    while (!_done.loadRelaxed()) {
        const PassEnd end = watchChanges();
        closeInotify();
        if (end == PassEnd::Retry) {
            waitFor(retryIntervalMs, false);
        }
    }
    // The owner's wait for the thread's end may go through Qt's own lock alone.
    announceHandOver(this);
}

WatcherThread::PassEnd WatcherThread::watchChanges()
{
    _inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (_inotify < 0) {
        const int error = errno;
        qCWarning(lcFolderWatcher) << "Failed to create an inotify instance for" << _path << ", error:" << errorText(error);
        emit failed(tr("The folder %1 cannot be watched: %2").arg(_path, errorText(error)));
        return PassEnd::Retry;
    }
    _watchLimitReached = false;
    if (!addTree(_encodedRoot)) {
        const int error = errno;
        qCWarning(lcFolderWatcher) << "Failed to create handle for" << _path << ", error:" << errorText(error);
        emit failed(tr("The folder %1 cannot be watched: %2").arg(_path, errorText(error)));
        return PassEnd::Retry;
    }
    _rootWatch = _directories.key(_encodedRoot, -1);
    emit ready();

    while (waitFor(-1, true) && waitFor(gatherMs, false)) {
        const PassEnd end = readEvents();
        if (end != PassEnd::Continue) {
            return end;
        }
    }
    qCDebug(lcFolderWatcher) << "Received stop event, aborting folder watcher thread";
    return PassEnd::Stop;
}

bool WatcherThread::addTree(const QByteArray &directory)
{
    if (!addWatch(directory)) {
        return false;
    }
    DIR *dir = ::opendir(directory.constData());
    if (!dir) {
        // Gone or unreadable since it was watched; its own events say which.
        return true;
    }
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        if (isDirectoryEntry(directory, entry)) {
            addTree(directory + '/' + entry->d_name);
        }
    }
    ::closedir(dir);
    return true;
}

bool WatcherThread::addWatch(const QByteArray &directory)
{
    const int wd = seams().addWatch(_inotify, directory.constData(), watchMask);
    if (wd >= 0) {
        _directories.insert(wd, directory);
        return true;
    }
    const int error = errno;
    if (error == ENOSPC && !_watchLimitReached) {
        _watchLimitReached = true;
        qCWarning(lcFolderWatcher) << "The limit of inotify watches is reached; not watching" << directory;
        emit failed(tr("The folder %1 has more folders than the system lets one program watch; changes in some of "
                       "them cannot be noticed. Raising the limit of inotify watches (fs.inotify.max_user_watches) "
                       "helps.")
                        .arg(_path));
    } else if (error != ENOENT && error != ENOTDIR && error != ENOSPC) {
        qCWarning(lcFolderWatcher) << "Cannot watch" << directory << ", error:" << errorText(error);
    }
    errno = error;
    return false;
}

void WatcherThread::removeTree(const QByteArray &directory)
{
    const QByteArray below = directory + '/';
    for (auto it = _directories.begin(); it != _directories.end();) {
        if (it.value() == directory || it.value().startsWith(below)) {
            ::inotify_rm_watch(_inotify, it.key());
            it = _directories.erase(it);
        } else {
            ++it;
        }
    }
}

bool WatcherThread::waitFor(int msec, bool events)
{
    pollfd fds[2] = {{_stopEvent, POLLIN, 0}, {_inotify, POLLIN, 0}};
    while (!_done.loadRelaxed()) {
        const int result = ::poll(fds, events ? 2 : 1, msec);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result < 0) {
            qCWarning(lcFolderWatcher) << "poll failed" << errorText(errno);
        }
        return !(fds[0].revents & POLLIN) && !_done.loadRelaxed();
    }
    return false;
}

WatcherThread::PassEnd WatcherThread::readEvents()
{
    // What is waiting is read in one pass, and each changed path goes to the GUI thread once,
    // in the order of its first event. A read that does not fill half the buffer has emptied
    // the queue: what comes after it waits for the next pass.
    QStringList paths;
    QSet<QString> seen;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t size = sizeof buffer; size >= ssize_t(sizeof buffer / 2);) {
        size = seams().readEvents(_inotify, buffer, sizeof buffer);
        if (size < 0 && errno != EAGAIN && errno != EINTR) {
            qCWarning(lcFolderWatcher) << "Reading inotify events failed" << errorText(errno);
            emitChanged(paths);
            return PassEnd::Retry;
        }
        for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= size;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                qCDebug(lcFolderWatcher) << "The buffer for changes overflowed! Triggering a generic change and rescanning";
                emit lostChanges();
                emit changed({_path});
                return PassEnd::Rescan;
            }
            if (event->wd == _rootWatch && (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) {
                qCWarning(lcFolderWatcher) << "The watched folder" << _path << "went away";
                emitChanged(paths);
                return PassEnd::Retry;
            }
            const QString path = handleEvent(event->wd, event->mask, event->len ? event->name : nullptr);
            if (!path.isEmpty() && !seen.contains(path)) {
                seen.insert(path);
                paths.append(path);
            }
        }
    }
    emitChanged(paths);
    return PassEnd::Continue;
}

void WatcherThread::emitChanged(const QStringList &paths)
{
    if (!paths.isEmpty()) {
        emit changed(paths);
    }
}

QString WatcherThread::handleEvent(int wd, quint32 mask, const char *name)
{
    if (mask & IN_IGNORED) {
        _directories.remove(wd);
        return {};
    }
    const auto directory = _directories.constFind(wd);
    if (directory == _directories.cend() || !name) {
        // Events of a directory about itself come with its parent's events about it too.
        return {};
    }
    // The client's own working files change with every download and every journal commit;
    // they are never the user's, and are dropped before any work is spent on them.
    if (!(mask & IN_ISDIR) && name[0] == '.' && vorel_is_client_working_file(QFile::decodeName(name))) {
        return {};
    }
    const QByteArray encoded = *directory + '/' + name;
    const QString path = QDir::cleanPath(QFile::decodeName(encoded));
    if (mask & IN_ISDIR) {
        if (mask & (IN_MODIFY | IN_ATTRIB)) {
            qCDebug(lcFolderWatcher) << "Skipping syncing of" << path;
            return {};
        }
        if (mask & IN_MOVED_FROM) {
            removeTree(encoded);
        } else if (mask & (IN_CREATE | IN_MOVED_TO)) {
            // Entries made before the watch was in place come with the directory's expansion.
            addTree(encoded);
        }
    }
    return path;
}

void WatcherThread::closeInotify()
{
    if (_inotify >= 0) {
        ::close(_inotify);
        _inotify = -1;
    }
    _directories.clear();
    _rootWatch = -1;
}

// ---- FolderWatcherPrivate

FolderWatcherPrivate::FolderWatcherPrivate(FolderWatcher *parent, const QString &path)
    : _parent(parent)
    , _thread(new WatcherThread(path))
{
    connect(_thread, &WatcherThread::changed, _parent, [parent](const QStringList &paths) {
        for (const QString &path : paths) {
            parent->changeDetected(path);
        }
    });
    connect(_thread, &WatcherThread::lostChanges, _parent, &FolderWatcher::lostChanges);
    connect(_thread, &WatcherThread::ready, this, [this] { _ready = 1; });
    connect(_thread, &WatcherThread::failed, _parent, &FolderWatcher::slotBecameUnreliable);
    _thread->start(QThread::InheritPriority);
}

FolderWatcherPrivate::~FolderWatcherPrivate()
{
    _thread->stop();
    _thread->wait();
    acceptHandOver(_thread);
    delete _thread;
}

} // namespace TDC
