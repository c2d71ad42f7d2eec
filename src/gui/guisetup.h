#pragma once

#include <QOperatingSystemVersion>
#include <QString>

#include <functional>

class QQmlEngine;
class QStyle;

namespace TDC {

class Application;

// Process-wide set-up of the GUI program that main and the GUI tests share.
namespace GuiSetup {

    // The folder of the running program (read from the system, so it works before the
    // application object exists).
    QString programDirectory();
    // Where QML modules are looked up beside the compiled-in ones: the "qml" folder beside the
    // program, never one below the working directory, whose plug-ins would run as ours.
    QString qmlImportPath();

    // The Quick Controls style and the widget style for a system and version.
    QString quickControlsStyle(QOperatingSystemVersion::OSType system, bool windows11OrGreater);
    QString widgetStyleName(bool windows11OrGreater, QOperatingSystemVersion::OSType system = QOperatingSystemVersion::currentType());
    // Sets the Quick Controls style (with Fusion as fallback) for this system.
    void setUpQuickControlsStyle();

    // Whether OpenGL would run on the processor: no GPU device node in deviceFolder can be
    // opened, and the user chose no Qt Quick backend (QT_QUICK_BACKEND, QSG_RHI_BACKEND).
    bool openGlRunsOnProcessor(const QString &deviceFolder);
    // Before the first Qt Quick window: where OpenGL would run on the processor, Qt Quick draws
    // with its own software renderer (true).
    bool chooseSceneGraphBackend();

    // Import paths (the program's module and the module "Style") and everything else a QML
    // engine of the program needs.
    void setUpEngine(QQmlEngine *engine);

    // Registers the fonts compiled into the program; a font that fails is logged.
    void registerFonts();

    // The style every folder progress bar is drawn with, whatever the application style is.
    QStyle *progressBarStyle();

    // Waits for a system tray before the event loop (only in the first instance): up to 30
    // seconds on Xfce, one second elsewhere; when there is still none, shows the window.
    struct TrayWait
    {
        std::function<bool()> isTrayAvailable;
        std::function<void(int)> sleep;
        std::function<void()> showTrayMissingBox;
    };
    TrayWait defaultTrayWait();
    void waitForSystemTray(Application &app, const TrayWait &wait);

} // namespace GuiSetup

} // namespace TDC
