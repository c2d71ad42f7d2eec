#include "updaterscheduler.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcUpdaterScheduler, "cirrane.gui.updater.scheduler", QtInfoMsg)

UpdaterScheduler::UpdaterScheduler(QObject *parent)
    : QObject(parent)
{
    qCInfo(lcUpdaterScheduler) << "No updater on this platform; update checks are off";
}

} // namespace TDC
