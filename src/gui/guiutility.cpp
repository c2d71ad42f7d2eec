#include "guiutility.h"

#include <QDesktopServices>
#include <QLoggingCategory>
#include <QMessageBox>

namespace TDC::Utility {

Q_LOGGING_CATEGORY(lcGuiUtility, "cirrane.gui.utility", QtInfoMsg)

bool openBrowser(const QUrl &url, QWidget *errorWidgetParent)
{
    const QString scheme = url.scheme();
    // The login address carries the user's name in its query; the log keeps to the server.
    const QString shown = url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qCWarning(lcGuiUtility) << "Refusing to open a URL that is not a web address:" << shown;
        return false;
    }
    if (QDesktopServices::openUrl(url)) {
        return true;
    }
    qCWarning(lcGuiUtility) << "QDesktopServices::openUrl failed for" << shown;
    if (errorWidgetParent) {
        QMessageBox::warning(errorWidgetParent, QObject::tr("Could not open browser"),
                             QObject::tr("There was an error when launching the browser to go to URL %1. Maybe no default browser is configured?")
                                 .arg(shown));
    }
    return false;
}

} // namespace TDC::Utility
