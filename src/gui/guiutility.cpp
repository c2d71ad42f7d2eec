#include "guiutility.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QUrlQuery>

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

bool openEmailComposer(const QString &subject, const QString &body, QWidget *errorWidgetParent)
{
    QUrl url(QStringLiteral("mailto:"));
    QUrlQuery query;
    query.setQueryItems({{QStringLiteral("subject"), subject}, {QStringLiteral("body"), body}});
    url.setQuery(query);
    if (QDesktopServices::openUrl(url)) {
        return true;
    }
    qCWarning(lcGuiUtility) << "QDesktopServices::openUrl failed for" << url;
    if (errorWidgetParent) {
        QMessageBox::warning(errorWidgetParent, QObject::tr("Could not open email client"),
                             QObject::tr("There was an error when launching the email client to create a new message. Maybe no default email client is configured?"));
    }
    return false;
}

QString vfsCurrentAvailabilityText(VfsItemAvailability availability)
{
    switch (availability) {
    case VfsItemAvailability::AlwaysLocal:
        return QCoreApplication::translate("utility", "Always available locally");
    case VfsItemAvailability::AllHydrated:
        return QCoreApplication::translate("utility", "Currently available locally");
    case VfsItemAvailability::Mixed:
        return QCoreApplication::translate("utility", "Some available online only");
    case VfsItemAvailability::AllDehydrated:
    case VfsItemAvailability::OnlineOnly:
        break;
    }
    return QCoreApplication::translate("utility", "Available online only");
}

QString vfsPinActionText()
{
    return QCoreApplication::translate("utility", "Make always available locally");
}

QString vfsFreeUpSpaceActionText()
{
    return QCoreApplication::translate("utility", "Free up local space");
}

} // namespace TDC::Utility
