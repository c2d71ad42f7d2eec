#include "folderwatcher.h"

#include "folder.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcFolderWatcher, "cirrane.gui.folderwatcher", QtInfoMsg)

FolderWatcher::FolderWatcher(Folder *folder)
    : QObject(folder)
{
}

void FolderWatcher::startWatching(const QString &path)
{
    qCWarning(lcFolderWatcher) << "Watching local changes is not built yet; every sync reads the whole of" << path;
}

void FolderWatcher::startNotificationTest(const QString &path)
{
    qCInfo(lcFolderWatcher) << "No notification test without watching; not touching" << path;
}

void FolderWatcher::performSetPermissionsTest(const QString &path)
{
    qCInfo(lcFolderWatcher) << "No permission test without watching; not writing" << path;
}

void FolderWatcher::slotLockFileDetectedExternally(const QString &lockFile)
{
    qCInfo(lcFolderWatcher) << "Lock files are not followed yet; ignoring" << lockFile;
}

} // namespace TDC
