#include "lockwatcher.h"

#include "filesystembase.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcLockWatcher, "cirrane.gui.lockwatcher", QtInfoMsg)

LockWatcher::LockWatcher(QObject *parent)
    : QObject(parent)
{
    connect(&_timer, &QTimer::timeout, this, &LockWatcher::checkFiles);
    _timer.start(checkInterval);
}

void LockWatcher::addFile(const QString &path)
{
    qCInfo(lcLockWatcher) << "Watching for lock of" << path << "being released";
    _watchedPaths.insert(path);
}

void LockWatcher::checkFiles()
{
    QSet<QString> released;
    // A receiver may hand new files over while the check reports.
    const auto paths = _watchedPaths;
    for (const QString &path : paths) {
        if (!FileSystem::isFileLocked(path, FileSystem::LockMode::SharedRead)) {
            qCInfo(lcLockWatcher) << "Lock of" << path << "was released";
            emit fileUnlocked(path);
            released.insert(path);
        }
    }
    _watchedPaths.subtract(released);
}

} // namespace TDC
