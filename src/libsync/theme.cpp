/*
 * Supplies the client's names, fixed feature choices, pictures, colours and palette through one
 * object that instance() creates on first use. A picture is asked for by name: a flavour folder is
 * chosen from the mono setting and tray shade, the path is built under themePrefix, and the result
 * goes out as a path, a URL or a QIcon kept in _iconCache. The override address is held with a
 * flag that tells whether it is a JSON list, and both change together. Palette changes are
 * forwarded as darkModeChanged, while darkMode() works out its answer anew on each call.
 */
#include "theme.h"

#include "brandlinks.h"
#include "cirranetheme.h"
#include "configfile.h"
#include "platform/osversion.h"
#include "utility.h"
#include "utility_win.h"
#include "version.h"
#include "vfs.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPainter>
#include <QPaintDevice>
#include <QRegularExpression>
#include <QResource>
#include <QScreen>
#include <QSslSocket>
#include <QStyleHints>
#include <QSysInfo>

#ifndef TDC_GIT_SHA1
#error "TDC_GIT_SHA1 is set by the build"
#endif

namespace TDC {

Q_LOGGING_CATEGORY(lcTheme, "cirrane.gui.theme", QtInfoMsg)

namespace {

const auto iconSet = QStringLiteral("SVG");
constexpr int svgIconSizes[] = {16, 32, 64, 128, 256};
constexpr int pngIconSizes[] = {16, 22, 32, 48, 64, 128, 256, 512, 1024};
const auto gitRepositoryPrefix = QStringLiteral("https://code.varenta.example/solvane-kesh/commit/");
const QColor lightModeWindowTextColor(QStringLiteral("#001B40"));

bool usesSvgIconSet()
{
    return iconSet.toUpper() == QLatin1String("SVG");
}

QGuiApplication *guiApplication()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance());
}

// A given device decides; without one the primary screen does. With no GUI application or no
// screen the answer is 1.0, which makes callers take the ordinary files, not the @2x ones.
qreal devicePixelRatio(QPaintDevice *device)
{
    if (device) {
        return device->devicePixelRatio();
    }
    const QScreen *screen = guiApplication() ? QGuiApplication::primaryScreen() : nullptr;
    return screen ? screen->devicePixelRatio() : 1.0;
}

// Renders an image file (an SVG through the image plug-in) into a transparent image.
QImage renderImage(const QString &fileName, const QSize &size)
{
    QImageReader reader(fileName);
    reader.setScaledSize(size);
    QImage rendered = reader.read();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be filled before painting. When the file
    // cannot be read nothing is drawn, and the caller gets a fully transparent image of the asked
    // size, not a null one.
    image.fill(Qt::transparent);
    if (!rendered.isNull()) {
        QPainter painter(&image);
        painter.drawImage(QPoint(0, 0), rendered);
    }
    return image;
}

// Takes the image by value: QImage copies on write, so the caller's picture stays as it was, which
// createColorAwareIcon() needs because it uses both versions. InvertRgb leaves alpha alone, so
// transparent parts stay transparent.
QImage invertedImage(QImage image)
{
    image.invertPixels(QImage::InvertRgb);
    return image;
}

// Some desktops draw tray icons on a light panel: their white parts become the panel's grey.
void adjustForDesktopSession(QPixmap &pixmap)
{
    if (qgetenv("DESKTOP_SESSION") != "ubuntu") {
        return;
    }
    // MaskOutColor sets the mask bits where the pixmap is exactly white. Drawing a bitmap paints
    // its set bits in the pen colour and leaves the rest, so blended edge pixels keep their
    // colour.
    const QBitmap mask = pixmap.createMaskFromColor(Qt::white, Qt::MaskOutColor);
    QPainter painter(&pixmap);
    painter.setPen(QColor(223, 219, 210));
    painter.drawPixmap(pixmap.rect(), mask, mask.rect());
}

// Qt's file classes mark a resource with a leading colon, a URL with the qrc scheme. Dropping the
// colon turns ":/client/theme/colored/ok.svg" into the qrc path "/client/theme/colored/ok.svg";
// other paths are treated as local files.
QUrl imagePathToUrl(const QString &path)
{
    if (path.startsWith(QLatin1Char(':'))) {
        QUrl url;
        url.setScheme(QStringLiteral("qrc"));
        url.setPath(path.mid(1));
        return url;
    }
    return QUrl::fromLocalFile(path);
}

QPalette buildDarkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Button, QColor(127, 127, 127));
    palette.setColor(QPalette::Light, QColor(20, 20, 20));
    palette.setColor(QPalette::Midlight, QColor(78, 78, 78));
    palette.setColor(QPalette::Dark, QColor(191, 191, 191));
    palette.setColor(QPalette::Mid, QColor(95, 95, 95));
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Base, QColor(42, 42, 42));
    palette.setColor(QPalette::Window, QColor(53, 53, 53));
    palette.setColor(QPalette::Shadow, QColor(20, 20, 20));
    palette.setColor(QPalette::Highlight, QColor(42, 130, 218));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(42, 130, 218));
    palette.setColor(QPalette::LinkVisited, QColor(42, 130, 218));
    palette.setColor(QPalette::AlternateBase, QColor(66, 66, 66));
    palette.setColor(QPalette::NoRole, QColor(127, 127, 127));
    palette.setColor(QPalette::ToolTipBase, Qt::white);
    palette.setColor(QPalette::ToolTipText, QColor(53, 53, 53));
    palette.setColor(QPalette::PlaceholderText, QColor(44, 44, 44));
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    palette.setColor(QPalette::Accent, QColor(127, 127, 200));
#endif
    // The calls above name no colour group and so set active, inactive and disabled alike. These
    // overrides have to follow them; placed earlier they would be overwritten, and disabled text
    // would be white instead of grey 127.
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(127, 127, 127));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(127, 127, 127));
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 80));
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, QColor(127, 127, 127));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(127, 127, 127));
    return palette;
}

} // namespace

Theme *Theme::_instance = nullptr;
const QString Theme::themePrefix = QStringLiteral(":/client/theme/");

// Creates the object on the first call and returns the same one from then on. The test and the
// creation are not locked, so let one thread make the first call.
Theme *Theme::instance()
{
    if (!_instance) {
        _instance = new CirraneTheme;
        _instance->_mono = false;
    }
    return _instance;
}

Theme::Theme()
    : QObject(nullptr)
    , _darkPalette(buildDarkPalette())
{
    // The application palette is touched by systemPaletteHasChanged only, which the GUI program
    // calls once its event loop runs: a desktop theme that finds a palette set before then
    // (qt6ct) leaves the program's palette alone for good and never hands it the next scheme.
    connectToPaletteSignal();
    _forceOverrideServerUrl = true;
}

Theme::~Theme() = default;

QString Theme::appName() const
{
    return QStringLiteral(APPLICATION_NAME);
}

QString Theme::appNameGUI() const
{
    return appName();
}

QString Theme::defaultClientFolder() const
{
    return appName();
}

QString Theme::appShortName() const
{
    return QStringLiteral(APPLICATION_SHORTNAME);
}

QString Theme::configFileName() const
{
    return QStringLiteral("varenta-solvane-kesh.cfg");
}

// Comes from the same macro that syncLibraryVersion() returns, so comparing the two strings shows
// whether program and sync library were built as the same version.
QString Theme::version() const
{
    return QStringLiteral(TDC_VERSION_FULL);
}

QString Theme::versionSuffix() const
{
    return QStringLiteral(TDC_VERSION_SUFFIX);
}

QString Theme::defaultServerFolder() const
{
    return QStringLiteral("/");
}

QString Theme::quotaBaseFolder() const
{
    return QStringLiteral("/");
}

QString Theme::helpUrl() const
{
    return BrandLinks::address(BrandLinks::Link::Help).toString();
}

QString Theme::conflictHelpUrl() const
{
    const QString base = helpUrl();
    // Without a help address there is no conflict page either; the test keeps a bare
    // "conflicts.html" from being returned as an address.
    return base.isEmpty() ? QString() : Utility::trailingSlashPath(base) + QStringLiteral("conflicts.html");
}

QString Theme::updateCheckUrl() const
{
    return QStringLiteral("https://updates.varenta.example/solvane-kesh/client/");
}

QString Theme::wizardUrlHint() const
{
    return QString();
}

QString Theme::customUserID() const
{
    return QString();
}

QString Theme::enforcedLocale() const
{
    return QString();
}

QString Theme::forceConfigAuthType() const
{
    return QString();
}

QString Theme::userIDHint() const
{
    return QString();
}

QString Theme::about() const
{
    return QStringLiteral("<p>%1 %2</p>").arg(appName(), QStringLiteral(TDC_VERSION));
}

QString Theme::developerStringInfo() const
{
    return tr("%1 Desktop Client Version %2", "%1 is application name. %2 is the human version string.")
        .arg(appName(), QStringLiteral(TDC_VERSION_STRING));
}

QString Theme::aboutInfo() const
{
    return developerStringInfo()
        + tr("<p><small>Using virtual files plugin: %1</small></p>").arg(Vfs::modeToString(bestAvailableVfsMode()))
        + QStringLiteral("<br>%1").arg(QSysInfo::productType() + QLatin1Char('-') + QSysInfo::kernelVersion());
}

QString Theme::aboutDetails() const
{
    return developerStringInfo() + tr("<p>This release was supplied by %1.</p>").arg(QStringLiteral(APPLICATION_VENDOR))
        + gitSHA1();
}

QString Theme::gitSHA1() const
{
    const QString revision = QStringLiteral(TDC_GIT_SHA1);
    // The link carries the full revision, its text the first six characters. All six values go
    // into one arg() call, which substitutes them in a single pass, so a percent sign in one value
    // is not taken for a later placeholder. Date and time are those of compiling this source file.
    return QCoreApplication::translate("cirraneTheme::aboutInfo()",
                                       "<p><small>Built from Git revision <a href=\"%1\">%2</a>"
                                       " on %3, %4 using Qt %5, %6</small></p>")
        .arg(gitRepositoryPrefix + revision, revision.left(6), QStringLiteral(__DATE__), QStringLiteral(__TIME__),
             QString::fromLatin1(qVersion()), QSslSocket::sslLibraryVersionString());
}

QString Theme::versionSwitchOutput() const
{
    QString out;
    out += appName() + QStringLiteral(" version ") + version() + QLatin1Char('\n');
    out += QStringLiteral("Git revision ") + QStringLiteral(TDC_GIT_SHA1) + QLatin1Char('\n');
    out += QStringLiteral("Using Qt ") + QString::fromLatin1(qVersion()) + QStringLiteral(", built against Qt ")
        + QStringLiteral(QT_VERSION_STR) + QLatin1Char('\n');
    // The name is empty when no QGuiApplication has been created, for instance in a console
    // program, and the line is then left out.
    const QString platform = QGuiApplication::platformName();
    if (!platform.isEmpty()) {
        out += QStringLiteral("Using Qt platform plugin '") + platform + QStringLiteral("'\n");
    }
    out += QStringLiteral("Using '") + QSslSocket::sslLibraryVersionString() + QStringLiteral("'\n");
    out += QStringLiteral("Running on ") + Utility::platformName() + QStringLiteral(", ")
        + QSysInfo::currentCpuArchitecture() + QLatin1Char('\n');
    return out;
}

QString Theme::statusHeaderText(SyncResult::Status status) const
{
    switch (status) {
    case SyncResult::Undefined:
        return QCoreApplication::translate("theme", "Sync status is unknown");
    case SyncResult::NotYetStarted:
        return QCoreApplication::translate("theme", "Waiting to start syncing");
    case SyncResult::SyncPrepare:
        return QCoreApplication::translate("theme", "Preparing to sync");
    case SyncResult::SyncRunning:
        return QCoreApplication::translate("theme", "Sync is running");
    case SyncResult::SyncAbortRequested:
        return QCoreApplication::translate("theme", "Stopping sync");
    case SyncResult::Success:
        return QCoreApplication::translate("theme", "Sync was successful");
    case SyncResult::Problem:
        return QCoreApplication::translate("theme", "Sync was successful but some files were ignored");
    case SyncResult::Error:
        return QCoreApplication::translate("theme", "Error occurred during sync");
    case SyncResult::SetupError:
        return QCoreApplication::translate("theme", "Error occurred during setup");
    case SyncResult::Paused:
        return QCoreApplication::translate("theme", "Sync is paused");
    }
    return QString();
}

bool Theme::doNotUseProxy()
{
    return true;
}

bool Theme::linkSharing() const
{
    return true;
}

bool Theme::multiAccount() const
{
    return true;
}

bool Theme::userGroupSharing() const
{
    return true;
}

// Branded means that the application name differs from "Cirrane", upper and lower case included.
// This steers the pictures: a branded client gets coloured files from themeImagePath() even for
// the tray, and wizard_logo instead of wizard-cirrane on the wizard page.
bool Theme::isBranded() const
{
    return appName() != QLatin1String("Cirrane");
}

bool Theme::disableVirtualFilesSyncFolder() const
{
    return false;
}

bool Theme::displayLegacyImportDialog() const
{
    return false;
}

bool Theme::enableStaplingOCSP() const
{
    return false;
}

bool Theme::forbidBadSSL() const
{
    return false;
}

bool Theme::forceSystemNetworkProxy() const
{
    return false;
}

bool Theme::singleSyncFolder() const
{
    return false;
}

bool Theme::wizardHideExternalStorageConfirmationCheckbox() const
{
    return false;
}

bool Theme::wizardHideFolderSizeLimitCheckbox() const
{
    return false;
}

bool Theme::wizardSelectiveSyncDefaultNothing() const
{
    return false;
}

bool Theme::enforceVirtualFilesSyncFolder() const
{
    return false;
}

Theme::UserIDType Theme::userIDType() const
{
    return UserIDUserName;
}

qint64 Theme::newBigFolderSizeLimit() const
{
    return 500;
}

bool Theme::showVirtualFilesOption() const
{
    return ConfigFile().showExperimentalOptions() || bestAvailableVfsMode() == Vfs::WindowsCfApi;
}

QColor Theme::defaultColor() const
{
    return QColor(QStringLiteral("#0077c2"));
}

QColor Theme::wizardHeaderBackgroundColor() const
{
    return QColor(QStringLiteral("#0077c2"));
}

QColor Theme::wizardHeaderTitleColor() const
{
    return QColor(QStringLiteral("#001b41"));
}

QString Theme::overrideServerUrl() const
{
    return _overrideServerUrl;
}

// Strips one quote from each end, each tested separately. The value "abc" with quotes and abc
// without them are therefore stored alike, and setting one after the other returns early without a
// signal.
void Theme::setOverrideServerUrl(const QString &overrideServerUrl)
{
    QString url = overrideServerUrl;
    if (url.startsWith(QLatin1Char('"'))) {
        url.remove(0, 1);
    }
    if (url.endsWith(QLatin1Char('"'))) {
        url.chop(1);
    }
    if (url == _overrideServerUrl) {
        return;
    }
    _overrideServerUrl = url;
    // The list flag is refreshed before the signal goes out, so a slot that reads
    // multipleOverrideServers() sees the flag that belongs to the new address.
    updateMultipleOverrideServers();
    emit overrideServerUrlChanged();
}

void Theme::updateMultipleOverrideServers()
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(_overrideServerUrl.toUtf8(), &parseError);
    // A plain address is not JSON, so an ordinary single server also comes through here. No early
    // return is needed: after a parse error the document is null and isArray() is false.
    if (parseError.error != QJsonParseError::NoError) {
        qCDebug(lcTheme) << "Parsing array of server urls from APPLICATION_SERVER_URL failed:" << parseError.error
                         << parseError.errorString();
    }
    // One entry is enough to count as a list: ["a"] gives true, while [] and an object {} give
    // false.
    _multipleOverrideServers = document.isArray() && !document.array().isEmpty();
}

bool Theme::multipleOverrideServers() const
{
    return _multipleOverrideServers;
}

bool Theme::forceOverrideServerUrl() const
{
    return _forceOverrideServerUrl;
}

void Theme::setForceOverrideServerUrl(bool forceOverride)
{
    // The signal goes out only on a real change, so a slot that sets the same value again does not
    // start a loop.
    if (_forceOverrideServerUrl != forceOverride) {
        _forceOverrideServerUrl = forceOverride;
        emit forceOverrideServerUrlChanged();
    }
}

bool Theme::startLoginFlowAutomatically() const
{
    return _startLoginFlowAutomatically;
}

void Theme::setStartLoginFlowAutomatically(bool startLoginFlowAuto)
{
    if (_startLoginFlowAutomatically != startLoginFlowAuto) {
        _startLoginFlowAutomatically = startLoginFlowAuto;
        emit startLoginFlowAutomaticallyChanged();
    }
}

bool Theme::isVfsEnabled() const
{
    return _isVfsEnabled;
}

void Theme::setVfsEnabled(bool enabled)
{
    if (_isVfsEnabled != enabled) {
        _isVfsEnabled = enabled;
        emit vfsEnabledChanged();
    }
}

bool Theme::systrayUseMonoIcons() const
{
    return _mono;
}

// Sends the signal even when the value stays the same, unlike the setters above. _iconCache needs
// no clearing, because the flavour is part of its key and icons of another flavour are separate
// entries.
void Theme::setSystrayUseMonoIcons(bool mono)
{
    _mono = mono;
    emit systrayUseMonoIconsChanged(mono);
}

// Images

QString Theme::systrayIconFlavor(bool mono) const
{
    if (!mono) {
        return QStringLiteral("colored");
    }
    // The flavour names the colour of the icon, not of the tray: a dark tray takes white icons, a
    // light one black. The tray is asked on each call, so the result can change while the program
    // runs.
    return Utility::hasDarkSystray() ? QStringLiteral("white") : QStringLiteral("black");
}

bool Theme::monoIconsAvailable() const
{
    const QString monoFlavor = instance()->systrayIconFlavor(true);
    return QFileInfo(themePrefix + monoFlavor).isDir();
}

// Joins flavour folder, name and, for the PNG set, size. A size of 16 gives "state-ok-16.png", a
// size of 0 or less "state-ok.png"; the SVG set ignores the size and gives "state-ok.svg", since
// one drawing serves all sizes.
QString Theme::themeImagePath(const QString &name, int size, bool sysTray) const
{
    const QString flavor = (isBranded() || !sysTray) ? QStringLiteral("colored") : systrayIconFlavor(_mono);
    const bool svg = usesSvgIconSet();
    const QString base = (svg || size <= 0) ? themePrefix + QStringLiteral("%1/%2").arg(flavor, name)
                                            : themePrefix + QStringLiteral("%1/%2-%3").arg(flavor, name).arg(size);
    if (svg) {
        return base + QStringLiteral(".svg");
    }
    const QString png = base + QStringLiteral(".png");
    // The .svg path is returned unchecked, so a returned path is no proof that the file exists.
    return QFile::exists(png) ? png : base + QStringLiteral(".svg");
}

QUrl Theme::imageUrl(const QString &name, int size) const
{
    return imagePathToUrl(themeImagePath(name, size));
}

QString Theme::hidpiFileName(const QString &fileName, QPaintDevice *device)
{
    if (devicePixelRatio(device) <= 1.0) {
        return fileName;
    }
    const int dotIndex = fileName.lastIndexOf(QLatin1Char('.'));
    if (dotIndex == -1) {
        return fileName;
    }
    QString hidpi = fileName;
    hidpi.insert(dotIndex, QStringLiteral("@2x"));
    return QFile::exists(hidpi) ? hidpi : fileName;
}

// The folder is named after the icon's colour: a dark background such as (53, 53, 53) takes
// white/. The name must bring its own extension, because none is added and the @2x part goes
// before the last dot.
QString Theme::hidpiFileName(const QString &iconName, const QColor &backgroundColor, QPaintDevice *device)
{
    const QString folder = isDarkColor(backgroundColor) ? QStringLiteral("white/") : QStringLiteral("black/");
    return hidpiFileName(themePrefix + folder + iconName, device);
}

bool Theme::isHidpi(QPaintDevice *device)
{
    return devicePixelRatio(device) > 1.0;
}

// Builds an icon once for each name and flavour and then serves it from the cache. A key looks
// like "state-ok,white", so a change of mono setting or tray shade leads to another entry instead
// of a stale icon.
QIcon Theme::themeIcon(const QString &name, bool sysTray) const
{
    const QString flavor = sysTray ? systrayIconFlavor(_mono) : QStringLiteral("colored");
    // The subscript inserts an empty QIcon for a new key, and the reference lets the lambda fill
    // it in place. Nothing may add to _iconCache while the reference is in use, as the container
    // could move its entries. If no pixmap gets added, the entry stays null and the next call
    // tries again.
    QIcon &cached = _iconCache[name + QLatin1Char(',') + flavor];
    if (!cached.isNull()) {
        return cached;
    }
    const auto addPixmap = [&cached](QPixmap pixmap) {
        // A pixmap whose file cannot be loaded is null and cannot be painted on. Skipping it
        // leaves the sizes that did load usable.
        if (pixmap.isNull()) {
            return;
        }
        adjustForDesktopSession(pixmap);
        cached.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    };
    if (usesSvgIconSet()) {
        const QString svgName = themePrefix + QStringLiteral("%1/%2.svg").arg(flavor, name);
        for (const int size : svgIconSizes) {
            addPixmap(QPixmap::fromImage(renderImage(svgName, QSize(size, size))));
        }
    } else {
        for (const int size : pngIconSizes) {
            addPixmap(QPixmap(themePrefix + QStringLiteral("%1/%2-%3.png").arg(flavor, name).arg(size)));
        }
    }
    return cached;
}

QIcon Theme::applicationIcon() const
{
    return themeIcon(QStringLiteral("varenta_solvane_kesh-icon"));
}

QIcon Theme::folderOfflineIcon(bool sysTray) const
{
    return themeIcon(QStringLiteral("state-offline"), sysTray);
}

QIcon Theme::folderStateIcon(SyncResult::Status status) const
{
    // NotYetStarted shows the sync icon and SyncPrepare the ok icon, the same grouping as in
    // syncStateIcon(). The two methods differ for SetupError: here it gives "offline", there the
    // error icon.
    switch (status) {
    case SyncResult::Undefined:
    case SyncResult::Problem:
        return themeIcon(QStringLiteral("warning"));
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
        return themeIcon(QStringLiteral("sync"));
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
        return themeIcon(QStringLiteral("ok"));
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        return themeIcon(QStringLiteral("pause"));
    case SyncResult::SetupError:
        return themeIcon(QStringLiteral("offline"));
    case SyncResult::Error:
        break;
    }
    // Error ends here, and so does a value that matches no case.
    return themeIcon(QStringLiteral("error"));
}

QIcon Theme::syncStateIcon(SyncResult::Status status, bool sysTray) const
{
    switch (status) {
    case SyncResult::Undefined:
    case SyncResult::Problem:
        return themeIcon(QStringLiteral("state-warning"), sysTray);
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
        return themeIcon(QStringLiteral("state-sync"), sysTray);
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
        return themeIcon(QStringLiteral("state-ok"), sysTray);
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        return themeIcon(QStringLiteral("state-pause"), sysTray);
    case SyncResult::Error:
    case SyncResult::SetupError:
        break;
    }
    return themeIcon(QStringLiteral("state-error"), sysTray);
}

// The name needs its extension, unlike the names given to themeIcon(), and the picture is loaded
// again on each call because the cache is bypassed.
QIcon Theme::uiThemeIcon(const QString &iconName, bool uiHasDarkBg) const
{
    const QString folder = uiHasDarkBg ? QStringLiteral("white/") : QStringLiteral("black/");
    QIcon icon;
    icon.addPixmap(QPixmap(themePrefix + folder + iconName));
    return icon;
}

QUrl Theme::error() const
{
    return imageUrl(QStringLiteral("error"));
}

QUrl Theme::folderOffline() const
{
    return imageUrl(QStringLiteral("state-offline"));
}

QUrl Theme::offline() const
{
    return imageUrl(QStringLiteral("offline"));
}

QUrl Theme::ok() const
{
    return imageUrl(QStringLiteral("ok"));
}

QUrl Theme::pause() const
{
    return imageUrl(QStringLiteral("pause"));
}

QUrl Theme::sync() const
{
    return imageUrl(QStringLiteral("sync"));
}

QUrl Theme::warning() const
{
    return imageUrl(QStringLiteral("warning"));
}

QUrl Theme::stateOnlineImageSource() const
{
    return imageUrl(QStringLiteral("state-ok"));
}

QUrl Theme::stateOfflineImageSource() const
{
    return imageUrl(QStringLiteral("state-offline"), 16);
}

QUrl Theme::statusOnlineImageSource() const
{
    return imageUrl(QStringLiteral("user-status-online"), 16);
}

QUrl Theme::statusDoNotDisturbImageSource() const
{
    return imageUrl(QStringLiteral("user-status-dnd"), 16);
}

QUrl Theme::statusAwayImageSource() const
{
    return imageUrl(QStringLiteral("user-status-away"), 16);
}

QUrl Theme::statusBusyImageSource() const
{
    return imageUrl(QStringLiteral("user-status-busy"), 16);
}

QUrl Theme::statusInvisibleImageSource() const
{
    return imageUrl(QStringLiteral("user-status-invisible"), 64);
}

QUrl Theme::syncStatusError() const
{
    return imageUrl(QStringLiteral("state-error"), 16);
}

QUrl Theme::syncStatusOk() const
{
    return imageUrl(QStringLiteral("state-ok"), 16);
}

QUrl Theme::syncStatusPause() const
{
    return imageUrl(QStringLiteral("state-pause"), 16);
}

QUrl Theme::syncStatusRunning() const
{
    return imageUrl(QStringLiteral("state-sync"), 16);
}

QUrl Theme::syncStatusWarning() const
{
    return imageUrl(QStringLiteral("state-warning"), 16);
}

QPixmap Theme::wizardHeaderLogo() const
{
    const QString base = themePrefix + QStringLiteral("colored/wizard_logo");
    if (usesSvgIconSet()) {
        const QIcon icon(base + QStringLiteral(".svg"));
        return icon.pixmap(icon.actualSize(QSize(128, 64)), QIcon::Normal, QIcon::Off);
    }
    return QPixmap(hidpiFileName(base + QStringLiteral(".png")));
}

QPixmap Theme::wizardApplicationLogo() const
{
    if (!isBranded()) {
        return QPixmap(hidpiFileName(themePrefix + QStringLiteral("colored/wizard-cirrane.png")));
    }
    const QString base = themePrefix + QStringLiteral("colored/wizard_logo");
    if (usesSvgIconSet()) {
        const QSize size = isHidpi() ? QSize(400, 200) : QSize(200, 100);
        const QIcon icon(base + QStringLiteral(".svg"));
        return icon.pixmap(icon.actualSize(size), QIcon::Normal, QIcon::Off);
    }
    return QPixmap(hidpiFileName(base + QStringLiteral(".png")));
}

QPixmap Theme::wizardHeaderBanner() const
{
    QSize size(750, 78);
    if (const QScreen *screen = guiApplication() ? QGuiApplication::primaryScreen() : nullptr) {
        // 96 dpi counts as scale 1. At 144 dpi the ratio is 1.5 and the banner becomes 1125x117;
        // below 96 dpi, or without a screen, it keeps 750x78.
        const qreal ratio = screen->logicalDotsPerInch() / 96.0;
        if (ratio > 1.0) {
            size *= ratio;
        }
    }
    QPixmap banner(size);
    banner.fill(QColor(QStringLiteral("#0077c2")));
    return banner;
}

QVariant Theme::customMedia(CustomMediaType type) const
{
    QString name;
    switch (type) {
    case tDSetupTop:
        name = QStringLiteral("tDSetupTop");
        break;
    case tDSetupSide:
        name = QStringLiteral("tDSetupSide");
        break;
    case tDSetupBottom:
        name = QStringLiteral("tDSetupBottom");
        break;
    case tDSetupResultTop:
        name = QStringLiteral("tDSetupResultTop");
        break;
    }
    const QString path = themePrefix + QStringLiteral("colored/%1.png").arg(name);
    // A type outside the cases leaves the name empty. That and a missing picture file both give an
    // invalid QVariant, which callers must test for.
    if (name.isEmpty() || !QFile::exists(path)) {
        return QVariant();
    }
    const QPixmap pixmap(path);
    // The file exists at this point but may not load as a picture. The caller then gets the media
    // name as a string, so it has to check which type the QVariant holds.
    return pixmap.isNull() ? QVariant(name) : QVariant(pixmap);
}

// Colours

double Theme::getColorDarkness(const QColor &color)
{
    // Perceived luminance of the sRGB components.
    return 1.0 - (0.299 * color.red() + 0.587 * color.green() + 0.114 * color.blue()) / 255.0;
}

bool Theme::isDarkColor(const QColor &color)
{
    return getColorDarkness(color) > 0.5;
}

QColor Theme::getBackgroundAwareLinkColor(const QColor &backgroundColor)
{
    return isDarkColor(backgroundColor) ? QColor(97, 147, 220) : QGuiApplication::palette().color(QPalette::Link);
}

QColor Theme::getBackgroundAwareLinkColor()
{
    return getBackgroundAwareLinkColor(QGuiApplication::palette().color(QPalette::Base));
}

void Theme::replaceLinkColorString(QString &linkString, const QColor &newColor)
{
    // The second alternative matches an opening that this method wrote before, so a text can be
    // recoloured again without stacking style attributes. Only these spellings match: a link with
    // another attribute before href keeps its colour.
    static const QRegularExpression linkOpening(QStringLiteral("(<a href|<a style='color:#([a-zA-Z0-9]{6});' href)"));
    // QColor::name() supplies the # and six hex digits, the form the pattern expects next time:
    // (97, 147, 220) is written as #6193dc.
    linkString.replace(linkOpening, QStringLiteral("<a style='color:%1;' href").arg(newColor.name()));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString, const QColor &backgroundColor)
{
    replaceLinkColorString(linkString, getBackgroundAwareLinkColor(backgroundColor));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString)
{
    replaceLinkColorStringBackgroundAware(linkString, QGuiApplication::palette().color(QPalette::Base));
}

QIcon Theme::createColorAwareIcon(const QString &name, const QPalette &palette, const QSize &size)
{
    const QImage plain = renderImage(name, size);
    const QImage inverted = invertedImage(plain);
    // The two tests are mirrored because Base is a background and HighlightedText a foreground.
    // The plain picture is taken to be dark, so a dark Base needs the inverted one. Dark
    // highlighted text means that dark drawing suits the highlight, and the plain picture stays;
    // white highlighted text picks the inverted one.
    const QPixmap normal = QPixmap::fromImage(isDarkColor(palette.color(QPalette::Base)) ? inverted : plain);
    const QPixmap selected = QPixmap::fromImage(isDarkColor(palette.color(QPalette::HighlightedText)) ? plain : inverted);
    QIcon icon;
    // All four modes are filled, so QIcon has a pixmap for each and does not derive a greyed one
    // for Disabled.
    for (const auto mode : {QIcon::Normal, QIcon::Active, QIcon::Selected, QIcon::Disabled}) {
        icon.addPixmap(normal, mode, QIcon::Off);
        icon.addPixmap(selected, mode, QIcon::On);
    }
    return icon;
}

QIcon Theme::createColorAwareIcon(const QString &name, const QSize &size)
{
    return createColorAwareIcon(name, QGuiApplication::palette(), size);
}

QPixmap Theme::createColorAwarePixmap(const QString &name, const QPalette &palette)
{
    // Loaded at the picture's own size, in contrast to createColorAwareIcon(). A file that cannot
    // be loaded ends as a null pixmap.
    const QImage plain(name);
    return QPixmap::fromImage(isDarkColor(palette.color(QPalette::Base)) ? invertedImage(plain) : plain);
}

QPixmap Theme::createColorAwarePixmap(const QString &name)
{
    return createColorAwarePixmap(name, QGuiApplication::palette());
}

// Dark mode and palette

void Theme::connectToPaletteSignal() const
{
    // This Qt has no colour-scheme signal: a palette change is how the desktop's
    // light or dark look reaches the application.
    if (auto *app = guiApplication()) {
        // Qt marks paletteChanged as deprecated, so the warning is silenced for this one call. The
        // constructor and darkMode() both come here; UniqueConnection keeps repeated calls from
        // forwarding one palette change several times.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        connect(app, &QGuiApplication::paletteChanged, this, &Theme::darkModeChanged, Qt::UniqueConnection);
        QT_WARNING_POP
    }
}

// Before Windows 11 the user's setting in the registry can answer yes by itself. A light or
// missing setting is not a no: it hands the question on to the window colour. On Windows 11 the
// registry is skipped and the window colour alone decides.
bool Theme::darkMode() const
{
    // The theme may have been created before the application object, in which case the constructor
    // connected nothing; this call makes up for it.
    connectToPaletteSignal();
    if (!Platform::isWindows11OrGreater()) {
        const auto personalizeKey = QStringLiteral(R"(Software\Microsoft\Windows\CurrentVersion\Themes\Personalize)");
        if (Utility::registryKeyExists(HKEY_CURRENT_USER, personalizeKey)) {
            const QVariant appsUseLightTheme =
                Utility::registryGetKeyValue(HKEY_CURRENT_USER, personalizeKey, QStringLiteral("AppsUseLightTheme"));
            // The value is 0 for dark apps. Validity is tested first, because an invalid QVariant
            // also converts to false and would pass for dark.
            if (appsUseLightTheme.isValid() && !appsUseLightTheme.toBool()) {
                return true;
            }
        }
    }
    // Without a colour scheme from the style hints, the window colour decides.
    return guiApplication() && isDarkColor(QGuiApplication::palette().color(QPalette::Window));
}

bool Theme::usesDarkPalette() const
{
    // False on Windows 11 even in dark mode, so _darkPalette is not applied there.
    return darkMode() && !Platform::isWindows11OrGreater();
}

// Changes the WindowText role alone, in all colour groups, on a copy of the current palette.
// Setting the palette can raise paletteChanged, which reaches listeners as darkModeChanged.
void Theme::applyLightModeWindowTextColor() const
{
    QPalette palette = QGuiApplication::palette();
    palette.setBrush(QPalette::WindowText, QBrush(lightModeWindowTextColor, Qt::SolidPattern));
    QGuiApplication::setPalette(palette);
}

QVariantMap Theme::systemPalette() const
{
    QPalette palette = QGuiApplication::palette();
    if (usesDarkPalette()) {
        palette = _darkPalette;
        QGuiApplication::setPalette(palette);
    }
    return {
        {QStringLiteral("base"), palette.base().color()},
        {QStringLiteral("alternateBase"), palette.alternateBase().color()},
        {QStringLiteral("text"), palette.text().color()},
        {QStringLiteral("toolTipBase"), palette.toolTipBase().color()},
        {QStringLiteral("toolTipText"), palette.toolTipText().color()},
        {QStringLiteral("brightText"), palette.brightText().color()},
        {QStringLiteral("buttonText"), palette.buttonText().color()},
        {QStringLiteral("button"), palette.button().color()},
        {QStringLiteral("highlightedText"), palette.highlightedText().color()},
        {QStringLiteral("placeholderText"), palette.placeholderText().color()},
        {QStringLiteral("windowText"), palette.windowText().color()},
        {QStringLiteral("window"), palette.window().color()},
        {QStringLiteral("dark"), palette.dark().color()},
        {QStringLiteral("highlight"), palette.highlight().color()},
        {QStringLiteral("light"), palette.light().color()},
        {QStringLiteral("link"), palette.link().color()},
        {QStringLiteral("midlight"), palette.midlight().color()},
        {QStringLiteral("mid"), palette.mid().color()},
        {QStringLiteral("linkVisited"), palette.linkVisited().color()},
        {QStringLiteral("shadow"), palette.shadow().color()},
    };
}

void Theme::systemPaletteHasChanged()
{
    qCInfo(lcTheme) << "system palette changed";
    // There are three outcomes: light mode recolours only the window text, dark mode before
    // Windows 11 installs the whole _darkPalette, and dark mode on Windows 11 leaves the palette
    // as it is.
    if (!darkMode()) {
        applyLightModeWindowTextColor();
    } else if (usesDarkPalette()) {
        QGuiApplication::setPalette(_darkPalette);
    }
}

} // namespace TDC
