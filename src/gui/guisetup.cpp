#include "guisetup.h"

#include "accountmanager.h"
#include "application.h"
#include "platform/osversion.h"
#include "svgimageprovider.h"
#include "systray.h"
#include "theme.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStyleFactory>
#include <QTimer>

#include <algorithm>

#include <unistd.h>

namespace TDC::GuiSetup {

Q_LOGGING_CATEGORY(lcGuiSetup, "cirrane.gui.setup", QtInfoMsg)

QString programDirectory()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
}

QString qmlImportPath()
{
    return programDirectory() + QStringLiteral("/qml");
}

QString quickControlsStyle(QOperatingSystemVersion::OSType system, bool windows11OrGreater)
{
    if (system != QOperatingSystemVersion::Windows) {
        return QStringLiteral("Fusion");
    }
    // The newer systems' own style needs a Qt newer than this one; Fusion stands in.
    return windows11OrGreater ? QStringLiteral("Fusion") : QStringLiteral("Universal");
}

QString widgetStyleName(bool windows11OrGreater, QOperatingSystemVersion::OSType system)
{
    const bool windows11Style = system == QOperatingSystemVersion::Windows && windows11OrGreater
        && QStyleFactory::keys().contains(QStringLiteral("windows11"), Qt::CaseInsensitive);
    return windows11Style ? QStringLiteral("windows11") : QStringLiteral("Fusion");
}

void setUpQuickControlsStyle()
{
    QQuickStyle::setStyle(quickControlsStyle(QOperatingSystemVersion::currentType(), Platform::isWindows11OrGreater()));
    QQuickStyle::setFallbackStyle(QStringLiteral("Fusion"));
}

bool openGlRunsOnProcessor(const QString &deviceFolder)
{
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")) {
        return false;
    }
    const QDir devices(deviceFolder);
    const QStringList nodes = devices.entryList({ QStringLiteral("renderD*"), QStringLiteral("card*") },
        QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    return std::none_of(nodes.cbegin(), nodes.cend(), [&devices](const QString &node) {
        return ::access(QFile::encodeName(devices.filePath(node)).constData(), R_OK | W_OK) == 0;
    });
}

// Without a GPU, OpenGL is the processor's (llvmpipe): about 60 MiB of compiler and driver, and
// a shader compiled for each material, to draw windows of lists and text. Qt Quick's software
// renderer draws them for a fraction of that; the shadows and rounded masks it cannot draw show
// plainly (see ShadowedFrame.qml, RoundedImage.qml).
bool chooseSceneGraphBackend()
{
    if (!openGlRunsOnProcessor(QStringLiteral("/dev/dri"))) {
        return false;
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return true;
}

void setUpEngine(QQmlEngine *engine)
{
    engine->addImportPath(QStringLiteral("qrc:/qml"));
    engine->addImportPath(QStringLiteral("qrc:/qml/theme"));
    engine->addImageProvider(QStringLiteral("svgimage-custom-color"), new Ui::SvgImageProvider);
}

void registerFonts()
{
    for (const auto *font : {":/client/fonts/OpenSans-Regular.ttf", ":/client/fonts/OpenSans-SemiBold.ttf",
                             ":/client/fonts/OpenSans-Bold.ttf"}) {
        const auto path = QString::fromLatin1(font);
        if (QFontDatabase::addApplicationFont(path) < 0) {
            qCWarning(lcGuiSetup) << "Failed to register bundled font" << path;
        }
    }
}

QStyle *progressBarStyle()
{
    static QStyle *style = QStyleFactory::create(QStringLiteral("Fusion"));
    return style;
}

TrayWait defaultTrayWait()
{
    return {
        [] { return Systray::instance()->isTrayAvailable(); },
        [](int seconds) { Application::sleepSeconds(seconds); },
        [] {
            QMessageBox::critical(nullptr, QCoreApplication::translate("main.cpp", "System Tray not available"),
                                  QCoreApplication::translate("main.cpp",
                                                              "%1 requires a working system tray. If you are running "
                                                              "XFCE, please follow <a href=\"https://docs.xfce.org/"
                                                              "xfce/xfce4-panel/systray\">these instructions</a>. "
                                                              "Otherwise, please install a system tray application such "
                                                              "as \"trayer\" and try again.")
                                      .arg(Theme::instance()->appNameGUI()));
        },
    };
}

void waitForSystemTray(Application &app, const TrayWait &wait)
{
    if (qEnvironmentVariable("QT_QPA_PLATFORMTHEME") == QLatin1String("appmenu-qt5") || wait.isTrayAvailable()) {
        return;
    }
    qCInfo(lcGuiSetup) << "System tray is not available, waiting...";
    wait.sleep(1);
    auto desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toLower();
    if (desktop.isEmpty()) {
        desktop = qEnvironmentVariable("DESKTOP_SESSION").toLower();
    }
    if (desktop == QLatin1String("xfce")) {
        for (int retry = 0; retry < 29 && !wait.isTrayAvailable(); ++retry) {
            wait.sleep(1);
        }
        if (!wait.isTrayAvailable()) {
            qCWarning(lcGuiSetup) << "System tray unavailable (xfce)";
            wait.showTrayMissingBox();
        }
    }
    if (wait.isTrayAvailable()) {
        app.tryTrayAgain();
        return;
    }
    if (app.backgroundMode() || AccountManager::instance()->accounts().isEmpty()) {
        return;
    }
    if (desktop == QLatin1String("ubuntu")) {
        qCInfo(lcGuiSetup) << "System tray still not available, but assuming it's fine on 'ubuntu' desktop";
        return;
    }
    qCInfo(lcGuiSetup) << "System tray still not available, showing window and trying again later";
    app.showMainDialog();
    QTimer::singleShot(10000, &app, &Application::tryTrayAgain);
}

} // namespace TDC::GuiSetup
