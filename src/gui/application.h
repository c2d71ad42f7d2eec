#pragma once

#include "accountmanager.h"
#include "clientproxy.h"
#include "commandlineoptions.h"
#include "forwardedcommandline.h"
#include "mnemonicpromptdialog.h"
#include "singleinstance.h"
#include "tandrelgui.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace TDC {

class Folder;
class FolderMan;
class ShellExtensionsServer;
class Theme;

// The GUI program's application object. Its constructor is the start-up: every instance
// parses its command line; the first instance of the user also moves or migrates the
// configuration, sets up logging and languages, restores accounts and folders and shows its
// tray icon. A later instance hands its command line to the first one and ends.
class Application : public QApplication
{
    Q_OBJECT
public:
    // Whether a command line comes from this process or was forwarded by a later instance,
    // whose errors must never end the running one.
    using CommandLineSource = CommandLineOptions::Source;

    Application(int &argc, char **argv);
    ~Application() override;

    bool helpRequested() const { return _options.help; }
    bool versionRequested() const { return _options.version; }
    bool backgroundMode() const { return _options.backgroundMode; }
    bool isRunning() const { return !_singleInstance.isPrimaryInstance(); }
    bool sendMessage(const QString &message);
    // Hands arguments (the program path first) to the running instance and waits for its answer,
    // a few minutes at most: a forwarded account set-up asks the server. Nothing when the
    // running instance did not take the line or did not answer in time.
    std::optional<ForwardedCommandLine::Answer> forwardCommandLine(
        const ForwardedCommandLine::CommandLine &commandLine);

    void showMainDialog();
    // The help and version texts on standard output; they need no application object.
    static void showHelp();
    static void showVersion();
    // After the event loop ended with exitCode: the process ends with it as soon as the
    // application object has torn the program down, without Qt's wait for the host lookups that
    // still run then (a name server that never answers held the program for many seconds).
    static void endWithoutWaitingForHostLookups(int exitCode);
    [[noreturn]] static void showHint(const QString &errorHint);

    // Reads arguments (the program path first, skipped) into the options. At start-up an error
    // ends the process (showHint); a forwarded line with an error is logged, changes nothing
    // and leaves the error's text in error. Relative paths of a forwarded line are taken from
    // the working directory of the start that sent it.
    bool parseOptions(const QStringList &arguments, CommandLineSource source = CommandLineSource::StartUp,
        QString *error = nullptr, const QString &workingDirectory = QString());

    void setupLogging();
    void setupTranslations();
    bool configVersionMigration();
    AccountManager::AccountsRestoreResult restoreLegacyAccount();
    void setupAccountsAndFolders();
    void setupConfigFile();

    tandrelGui *gui() const { return _gui; }
    FolderMan *folderManager() const { return _folderManager.get(); }
    QTimer &connectionCheckTimer() { return _checkConnectionTimer; }

    // The command-line values as the last successful parse left them.
    bool showLogWindow() const { return _options.showLogWindow; }
    bool quitInstance() const { return _options.quitInstance; }
    QString logFile() const { return _options.logFile; }
    QString logDir() const { return _options.logDir; }
    int logExpire() const { return _options.logExpire; }
    bool logFlush() const { return _options.logFlush; }
    bool logDebug() const { return _options.logDebug; }
    QUrl editFileLocallyUrl() const { return _options.editFileLocallyUrl; }
    QString overrideServerUrl() const { return _options.overrideServerUrl; }
    QString overrideLocalDir() const { return _options.overrideLocalDir; }
    QString enforcedLanguage() const { return _options.enforcedLanguage; }

    // The sleep of the start-up's waits (whole seconds); tests replace it.
    static void setSleepFunction(std::function<void(int)> sleep);
    static void sleepSeconds(int seconds);
    // How long after start a "show the window" message is taken for a double start and
    // ignored (9,999 ms); tests shorten it.
    static void setDoubleInvocationWindow(qint64 milliseconds);

    // A command line as it may be logged: the app password and the user info of URLs hidden.
    static QStringList redactedArguments(const QStringList &arguments);
    // The client id of usage events for a user name: salted, so that it cannot be looked up.
    static QString analyticsClientId(const QString &userName, const QByteArray &salt);

signals:
    void folderRemoved();
    void folderStateChanged(TDC::Folder *folder);
    void isShowingSettingsDialog();
    void systemPaletteChanged();

public:
    // The dark title bar of a native window: the newer attribute, else the older number.
    static void setDarkModeAttribute(quint64 windowId, bool dark);

public slots:
    void slottandrelWizardDone(int result);
    void slotCrash();
    void openVirtualFile(const QString &filename);
    void tryTrayAgain();
    // sender: the single-instance id of the start that sent the message, which waits for the
    // answer to a command line; 0 for none.
    void slotParseMessage(const QByteArray &message, quint64 sender = 0);
    void slotCheckConnection();
    void slotCleanup();
    void slotAccountStateAdded(TDC::AccountState *accountState);
    void slotAccountStateRemoved(TDC::AccountState *accountState);
    void slotSystemOnlineConfigurationChanged();
    void slotGuiIsShowingSettings();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    void moveConfigFolder(const QString &oldDir, const QString &newDir);
    void moveLegacyConfigFolder();
    void setProcessEnvironment();
    void startGui();
    void applyWizardOverrides();
    void logVfsPlugins();
    void handleEditLocallyUrl();
    void sendLoginAnalyticsEvent();
    void sendLogoutAnalyticsEvent();
    void updateDarkModeOfWindows();
    bool reportOptionError(const QString &text, CommandLineSource source);
    void handleForwardedCommandLine(const QByteArray &message, quint64 sender);
    void answerForwarded(quint64 sender, int exitCode, const QString &text);

    QPointer<tandrelGui> _gui;
    SingleInstance _singleInstance;
    Theme *_theme;
    QElapsedTimer _startedAt;
    CommandLineOptions _options;
    ClientProxy _proxy;
    QTimer _checkConnectionTimer;
    std::unique_ptr<FolderMan> _folderManager;
    std::unique_ptr<ShellExtensionsServer> _shellExtensionsServer;
    // Asks for the end-to-end-encryption passphrase when an account's keys must be unlocked.
    MnemonicPromptDialog _mnemonicPrompt;
};

// The code of the first supported language among languages (tags in order of preference), or
// "en_GB".
QString varentaUiLanguage(const QStringList &languages);
// The folder of the client's translation catalogs, ending with a slash.
QString applicationTrPath();

} // namespace TDC
