#include "application.h"
#include "guisetup.h"
#include "updater/updater.h"
#include "varentatheme.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <optional>


namespace {
Q_LOGGING_CATEGORY(lcMain, "cirrane.gui.main", QtInfoMsg)

// The running instance takes over: a later start hands its command line on, prints what the
// running instance answers (how a forwarded account set-up went, say) and ends with its status.
int forwardToRunningInstance(TDC::Application &app)
{
    qCInfo(lcMain) << "Already running, exiting...";
    if (app.isSessionRestored()) {
        qCInfo(lcMain) << "Session was restored, don't notify app!";
        return -1;
    }
    const auto arguments = QCoreApplication::arguments();
    if (arguments.size() <= 1) {
        return app.sendMessage(QStringLiteral("MSG_SHOWMAINDIALOG")) ? 0 : -1;
    }
    const auto answer = app.forwardCommandLine({ QDir::currentPath(), arguments });
    if (!answer) {
        std::fputs("The running program did not answer.\n", stderr);
        return -1;
    }
    if (!answer->text.isEmpty()) {
        std::FILE *stream = answer->exitCode == 0 ? stdout : stderr;
        std::fputs((answer->text + u'\n').toLocal8Bit().constData(), stream);
        std::fflush(stream);
    }
    return answer->exitCode;
}

// Help and version are answered before the application object exists: over a remote shell or
// in a script no window system may be reachable. Only a line that names one of them is read
// here; one that this cannot read (with Qt's own options, say) is left to the application
// object, which reads it again.
std::optional<int> answerHelpOrVersion(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    const QStringList names{QStringLiteral("--help"), QStringLiteral("-h"), QStringLiteral("--version"), QStringLiteral("-v")};
    if (std::none_of(names.cbegin(), names.cend(), [&arguments](const QString &name) { return arguments.contains(name); })) {
        return {};
    }
    TDC::CommandLineOptions options;
    if (!options.read(arguments, TDC::CommandLineOptions::Source::StartUp).isEmpty() || !(options.help || options.version)) {
        return {};
    }
    QCoreApplication app(argc, argv);
    if (options.help) {
        TDC::Application::showHelp();
    } else {
        TDC::Application::showVersion();
    }
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    using namespace TDC;
    if (const auto answered = answerHelpOrVersion(argc, argv)) {
        return *answered;
    }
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
        Application::showHelp();
        return 0;
    }
    if (app.versionRequested()) {
        Application::showVersion();
        return 0;
    }
    if (auto *updater = Updater::create(); updater && updater->handleStartup()) {
        return 1;
    }
    if (app.isRunning()) {
        return forwardToRunningInstance(app);
    }
    GuiSetup::waitForSystemTray(app, GuiSetup::defaultTrayWait());
    const int exitCode = QApplication::exec();
    Application::endWithoutWaitingForHostLookups(exitCode);
    return exitCode;
}
