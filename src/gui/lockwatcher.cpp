#include "lockwatcher.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcLockWatcher, "cirrane.gui.lockwatcher", QtInfoMsg)

LockWatcher::LockWatcher(QObject *parent)
    : QObject(parent)
{
}

void LockWatcher::addFile(const QString &path)
{
    qCWarning(lcLockWatcher) << "Watching locked files is not built yet; the release of" << path
                             << "is not noticed, the folder syncs it at its next run";
}

} // namespace TDC
