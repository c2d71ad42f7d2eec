#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>

namespace TDC {

class Folder;
class FolderWatcherPrivate;

// Tells its folder, on the GUI thread, which local paths changed, so that the folder syncs
// without waiting for a full scan. On top of that it turns office lock files into lists of
// documents that were opened or closed, reports lost notifications, checks at start that a
// change of a hidden test file is heard, and tests once whether read-only permissions can be
// set in the folder. The platform part reads the notifications on a thread of its own.
class FolderWatcher : public QObject
{
    Q_OBJECT
public:
    // The watcher's waits; tests shorten them.
    struct Timing
    {
        // The same set of paths reported again within this time is dropped.
        std::chrono::milliseconds repeatWindow {1000};
        // Lock changes are reported after this much quiet.
        std::chrono::milliseconds lockDebounce {500};
        // The self-test waits this long for the platform part to be ready, and again.
        std::chrono::milliseconds readyRetry {1000};
        // The self-test gives up on its notification after this long.
        std::chrono::milliseconds notificationTimeout {5000};
    };

    explicit FolderWatcher(Folder *folder = nullptr);
    ~FolderWatcher() override;

    void setTiming(const Timing &timing);

    // Watches the tree at path from now on; a watch started before is dropped.
    void startWatching(const QString &path);
    // Touches the hidden file at path and expects to hear of it.
    void startNotificationTest(const QString &path);
    // Finds out whether read-only permissions can be set and seen, with a scratch file at path.
    void performSetPermissionsTest(const QString &path);

    // False once a change may have gone unnoticed for good: the self-test heard nothing, or
    // the tree cannot be watched. The folder's runs then read the whole local tree.
    bool isReliable() const { return _isReliable; }
    bool permissionsReliable() const { return _isPermissionsReliable; }

public slots:
    // One changed path; a directory stands for itself and everything visible below it.
    void changeDetected(const QString &path);
    void changeDetected(const QStringList &paths);
    void slotLockFileDetectedExternally(const QString &lockFile);
    void folderAccountCapabilitiesChanged();
    void lockChangeDebouncingTimerTimedOut();
    void startNotificationTestWhenReady();

signals:
    void pathChanged(const QString &path);
    void filesLockReleased(const QSet<QString> &files);
    void filesLockImposed(const QSet<QString> &files);
    void lockedFilesFound(const QSet<QString> &files);
    void lostChanges();
    void becameUnreliable(const QString &message);

private slots:
    // The platform part cannot watch the tree (whole or in part).
    void slotBecameUnreliable(const QString &message);

private:
    friend class FolderWatcherPrivate;

    void trackLockFiles(const QStringList &paths);
    void trackLockFile(const QString &path);

    std::unique_ptr<FolderWatcherPrivate> _d;
    QElapsedTimer _timer;
    QSet<QString> _lastPaths;
    Folder *_folder;
    bool _isReliable = true;
    bool _isPermissionsReliable = true;
    bool _shouldWatchForFileUnlocking = false;
    QString _testNotificationPath;
    QSet<QString> _unlockedFiles;
    QSet<QString> _lockedFiles;
    QTimer _lockChangeDebouncingTimer;
    Timing _timing;
};

} // namespace TDC
