#include "guiutility.h"

#include "httplogger.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QUrlQuery>
#include <QWidget>

namespace TDC::Utility {

Q_LOGGING_CATEGORY(lcGuiUtility, "cirrane.gui.utility", QtInfoMsg)

WindowChange windowChangeOf(const QEvent *event, const QWidget *window)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        return WindowChange::Styling;
    case QEvent::ActivationChange:
        return window->isActiveWindow() ? WindowChange::Activated : WindowChange::None;
    default:
        return WindowChange::None;
    }
}

namespace {
// Types the desktop runs rather than opens. Compared by name: the MIME database lets JSON
// and script types inherit application/x-executable.
bool isProgramMimeType(const QMimeType &type)
{
    static const QStringList programTypes
        = { QStringLiteral("application/x-executable"), QStringLiteral("application/x-sharedlib"),
              QStringLiteral("application/x-desktop"), QStringLiteral("application/vnd.appimage"),
              QStringLiteral("application/x-ms-dos-executable"), QStringLiteral("application/x-msi") };
    return programTypes.contains(type.name());
}
} // namespace

bool canRunProgram(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        return false;
    }
    if (info.permissions() & (QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther)) {
        return true;
    }
    // A link is run by what it points at.
    if (QFileInfo(info.canonicalFilePath()).suffix().compare(QLatin1String("desktop"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    return isProgramMimeType(QMimeDatabase().mimeTypeForFile(info));
}

void openLocalFileOrItsFolder(const QString &path)
{
    if (canRunProgram(path)) {
        qCInfo(lcGuiUtility) << "Showing the folder of" << path << "instead of opening it: it could run a program";
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool openBrowser(const QUrl &url, QWidget *errorWidgetParent)
{
    // The login address carries the user's name in its query; the log keeps to the server.
    const QString shown = url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    if (!url.isValid()) {
        qCWarning(lcGuiUtility) << "URL format is invalid and has been rejected:" << HttpLogger::urlText(url);
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        qCWarning(lcGuiUtility) << "URL scheme is not allowed and has been rejected:" << HttpLogger::urlText(url);
        return false;
    }
    if (QDesktopServices::openUrl(url)) {
        return true;
    }
    qCWarning(lcGuiUtility) << "QDesktopServices::openUrl failed for" << HttpLogger::urlText(url);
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
    // An empty value still reads "subject=": a null text would drop the "=".
    const auto value = [](const QString &text) { return text.isNull() ? QStringLiteral("") : text; };
    query.setQueryItems({{QStringLiteral("subject"), value(subject)}, {QStringLiteral("body"), value(body)}});
    url.setQuery(query);
    if (QDesktopServices::openUrl(url)) {
        return true;
    }
    qCWarning(lcGuiUtility) << "QDesktopServices::openUrl failed for" << HttpLogger::urlText(url);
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

namespace TDC {

QByteArray unifiedSearchResultTypeAsString(quint8 type)
{
    switch (type) {
    case 0:
        return QByteArrayLiteral("Default");
    case 1:
        return QByteArrayLiteral("FetchMoreTrigger");
    default:
        return {};
    }
}

} // namespace TDC
