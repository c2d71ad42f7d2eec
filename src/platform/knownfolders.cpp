/*
 * Builds the links folder below the user's generic data location.
 */
#include "knownfolders.h"

#include "version.h"

#include <QDir>
#include <QStandardPaths>

namespace TDC::Platform {

Optional<QString> linksFolderPath()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty()) {
        return {};
    }
    const QString links = data + QStringLiteral("/" APPLICATION_SHORTNAME "/Links");
    // mkpath also succeeds when the folder already exists, so repeated calls give the same path.
    if (!QDir().mkpath(links)) {
        return {};
    }
    return links;
}

} // namespace TDC::Platform
