#include "application.h"
#include "guisetup.h"
#include "updater/updater.h"
#include "varentatheme.h"

#include <QLoggingCategory>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QtQml/qqmlextensionplugin.h>


namespace {
Q_LOGGING_CATEGORY(lcMain, "cirrane.gui.main", QtInfoMsg)

// The running instance takes over: a later start hands its command line on and ends.
int forwardToRunningInstance(TDC::Application &app)
{
    qCInfo(lcMain) << "Already running, exiting...";
    if (app.isSessionRestored()) {
        qCInfo(lcMain) << "Session was restored, don't notify app!";
        return -1;
    }
    const auto arguments = QCoreApplication::arguments();
    const QString message = arguments.size() > 1 ? QStringLiteral("MSG_PARSEOPTIONS:") + arguments.join(u'|')
                                              : QStringLiteral("MSG_SHOWMAINDIALOG");
    return app.sendMessage(message) ? 0 : -1;
}
} // namespace

int main(int argc, char **argv)
{
    using namespace TDC;
    qputenv("QML_IMPORT_PATH", GuiSetup::qmlImportPath().toLatin1());

    auto format = QSurfaceFormat::defaultFormat();
    format.setOption(QSurfaceFormat::ResetNotification);
    QSurfaceFormat::setDefaultFormat(format);
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
    GuiSetup::setUpQuickControlsStyle();
    const bool softwareSceneGraph = GuiSetup::chooseSceneGraphBackend();

    // The web engine, loaded for a login page, wants shared GL contexts where Qt Quick draws
    // with OpenGL beside it; sharing makes the application object load OpenGL at once.
    if (!softwareSceneGraph) {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    }
    Application app(argc, argv);
    if (softwareSceneGraph) {
        qCInfo(lcMain) << "No GPU device in /dev/dri can be opened: Qt Quick draws with its software renderer";
    }

    GuiSetup::registerFonts();
    QApplication::setFont(VarentaTheme().font());

    if (app.helpRequested()) {
        app.showHelp();
        return 0;
    }
    if (app.versionRequested()) {
        app.showVersion();
        return 0;
    }
    if (auto *updater = Updater::create(); updater && updater->handleStartup()) {
        return 1;
    }
    if (app.isRunning()) {
        return forwardToRunningInstance(app);
    }
    GuiSetup::waitForSystemTray(app, GuiSetup::defaultTrayWait());
    return QApplication::exec();
}
