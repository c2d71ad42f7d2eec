#include "updater.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcUpdater, "cirrane.gui.updater", QtInfoMsg)

Updater *Updater::create()
{
    qCDebug(lcUpdater) << "No updater: this platform's packages are updated by the system";
    return nullptr;
}

} // namespace TDC
