#pragma once

#include <QAtomicInt>
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QString>
#include <QThread>

#include <functional>

#include <sys/types.h>

namespace TDC {

class FolderWatcher;

// Reads the change notifications of a whole directory tree through inotify, with one watch
// per directory, and hands the changed paths to the GUI thread through queued signals, those of
// a burst of events together.
// A pass sets the watches up, reports ready and reads until the tree cannot be read any more
// (the root went away, an overflow, an error) or stopping is asked for; a failed pass is
// retried after a pause, an overflow at once. Both the wait for events and the pause end as
// soon as the owner stops the thread.
class WatcherThread : public QThread
{
    Q_OBJECT
public:
    // The calls the thread makes to the kernel, replaceable so that tests can provoke what a
    // machine does not do on request: a full watch table, an overflowing queue.
    struct Seams
    {
        std::function<int(int fd, const char *path, quint32 mask)> addWatch;
        std::function<ssize_t(int fd, void *buffer, size_t size)> readEvents;
    };
    static void setSeams(const Seams &seams);
    static Seams defaultSeams();

    explicit WatcherThread(const QString &path);
    ~WatcherThread() override;

    // Asks the thread to end; its waits return at once. Safe from any thread.
    void stop();

signals:
    void changed(const QStringList &paths);
    void lostChanges();
    void ready();
    // The tree cannot be watched (whole or in part); changes in it may go unnoticed.
    void failed(const QString &message);

protected:
    void run() override;

private:
    enum class PassEnd { Continue, Retry, Rescan, Stop };
    PassEnd watchChanges();
    // Watches directory and every directory below it; false when directory itself could not
    // be watched (errno tells why).
    bool addTree(const QByteArray &directory);
    bool addWatch(const QByteArray &directory);
    void removeTree(const QByteArray &directory);
    PassEnd readEvents();
    void emitChanged(const QStringList &paths);
    // Follows directories made, moved or removed; the changed path, or none for an event to drop.
    QString handleEvent(int wd, quint32 mask, const char *name);
    // Waits up to msec (-1: for ever), for events too where events is set; false once stopping
    // is asked for.
    bool waitFor(int msec, bool events);
    void closeInotify();

    QString _path;
    QByteArray _encodedRoot;
    int _inotify = -1;
    int _rootWatch = -1;
    int _stopEvent = -1;
    QAtomicInt _done = 0;
    bool _watchLimitReached = false;
    QHash<int, QByteArray> _directories;
};

// The platform part of a FolderWatcher: starts the thread on the folder's path, forwards what
// it reports and stops it when deleted.
class FolderWatcherPrivate : public QObject
{
    Q_OBJECT
public:
    FolderWatcherPrivate(FolderWatcher *parent, const QString &path);
    ~FolderWatcherPrivate() override;

    bool isReady() const { return _ready; }

private:
    int _ready = 0;
    FolderWatcher *_parent;
    WatcherThread *_thread;
};

} // namespace TDC
