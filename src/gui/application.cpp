/*
 * Brings the desktop client up, answers later starts while it runs, and takes it down again. The
 * constructor works in a fixed order: options, single-instance check, configuration folder,
 * logging, translations, settings migration, accounts and folders, then the GUI. Several
 * conditions end it early, which is why later code tests _gui and _folderManager. Once the event
 * loop runs, a second start's command line goes from slotParseMessage() through the same
 * parseOptions() as at start-up, and account signals tie each account to the GUI and the folder
 * manager. slotCleanup() and then the destructor undo this.
 */
#include "application.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "configfile.h"
#include "creds/abstractcredentials.h"
#include "editlocallymanager.h"
#include "folder.h"
#include "folderman.h"
#include "ga4/datacollectionwrapper.h"
#include "guiconstants.h"
#include "guisetup.h"
#include "httplogger.h"
#include "installlayout.h"
#include "logger.h"
#include "platform/osversion.h"
#include "platform/windowattributes.h"
#include "shellextensionsserver.h"
#include "socketapi/socketapi.h"
#include "systray.h"
#include "tandrelgui.h"
#include "theme.h"
#include "updater/updaterscheduler.h"
#include "utility.h"
#include "utility_win.h"
#include "velstyle.h"
#include "version.h"
#include "vfs.h"
#include "wizard/accountsetupcommandlinemanager.h"
#include "wizard/tandrelsetupwizard.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileOpenEvent>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QNetworkInformation>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <optional>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace TDC {

Q_LOGGING_CATEGORY(lcApplication, "cirrane.gui.application", QtInfoMsg)

namespace {
    // Set once the event loop has ended: the status the process ends with.
    std::optional<int> &exitCodeOnceGone()
    {
        static std::optional<int> exitCode;
        return exitCode;
    }

    // Ends the process at once, without destroying the static objects: Qt's pool of host lookups,
    // one of them, waits for every lookup still running.
    [[noreturn]] void endProcess(int exitCode)
    {
        // std::_Exit() runs no exit handlers and need not write out buffers, so the log and all C
        // output streams are flushed by hand first; otherwise the last lines could be lost.
        Logger::instance()->flush();
        std::fflush(nullptr);
#ifdef __SANITIZE_ADDRESS__
        __lsan_do_leak_check();
#endif
        std::_Exit(exitCode);
    }

    const auto showMainDialogMessage = QStringLiteral("MSG_SHOWMAINDIALOG");
    constexpr auto connectionCheckInterval = std::chrono::milliseconds(62000);
    // How long a start that handed its command line on waits for the running instance's answer:
    // a forwarded account set-up asks the server two or three times.
    constexpr int forwardedAnswerTimeoutMs = 180 * 1000;
    // A "show the window" message this soon after start comes from a session restore or an
    // autostart racing the first start, not from the user.
    qint64 &doubleInvocationWindowMs()
    {
        static qint64 window = 9999;
        return window;
    }

    std::function<void(int)> &sleepFunction()
    {
        static std::function<void(int)> sleep = [](int seconds) { Utility::sleep(seconds); };
        return sleep;
    }

    struct UiLanguage
    {
        QLocale::Language language;
        QLocale::Territory territory;
        const char *code;
    };

    constexpr UiLanguage supportedLanguages[] = {
        {QLocale::German, QLocale::Germany, "de"},
        {QLocale::English, QLocale::UnitedKingdom, "en_GB"},
        {QLocale::English, QLocale::UnitedStates, "en_US"},
        {QLocale::English, QLocale::Canada, "en_CA"},
        {QLocale::French, QLocale::France, "fr"},
        {QLocale::French, QLocale::Canada, "fr_CA"},
        {QLocale::Spanish, QLocale::Spain, "es"},
        {QLocale::Spanish, QLocale::Mexico, "es_MX"},
        {QLocale::Italian, QLocale::Italy, "it"},
    };
    const auto fallbackLanguage = QStringLiteral("en_GB");

    // The help and version texts go to standard output, as the command-line client's do: a shell
    // that asked for them gets them whole and waits for nothing.
    void printToStandardOutput(const QString &text)
    {
        std::fputs(text.toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
    }

    // The last character is kept, so / stays / while /a/b// becomes /a/b. The callers pass the
    // result to rename and mkdir as the name of the folder itself.
    QString withoutTrailingSlash(QString path)
    {
        while (path.size() > 1 && path.endsWith(u'/')) {
            path.chop(1);
        }
        return path;
    }
} // namespace

// Only stores the status. The process ends when the Application object emits destroyed, after its
// destructor has done the orderly shutdown; without this call the handler does nothing and the
// exit is the usual one.
void Application::endWithoutWaitingForHostLookups(int exitCode)
{
    exitCodeOnceGone() = exitCode;
}

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
    , _singleInstance(QStringLiteral(APPLICATION_EXECUTABLE_NAME))
    , _theme(Theme::instance())
{
    // Before any host lookup: Qt's pool of them waits for a running lookup in a later handler of
    // the same signal.
    connect(this, &QObject::destroyed, [] {
        if (const auto exitCode = exitCodeOnceGone()) {
            endProcess(*exitCode);
        }
    });
    _startedAt.start();
    setProcessEnvironment();
    // Before the first look for a virtual-files plug-in.
    InstallLayout::addPluginDirectoryToLibraryPaths();

    setOrganizationDomain(QStringLiteral("com.varenta.solvanekesh.desktopclient"));
    setDesktopFileName(QStringLiteral("com.varenta.varenta_solvane_kesh"));
    setApplicationName(_theme->appName());
    // Named in the usage events and their User-Agent.
    setApplicationVersion(_theme->version());
    setWindowIcon(_theme->applicationIcon());

    // Has to precede everything that reads _options. A wrong option does not come back from here:
    // showHint() ends the process with status 1.
    parseOptions(arguments());
    if (_options.help || _options.version) {
        return;
    }
    if (_options.quitInstance) {
        // A quit() before the event loop runs has no effect, so it is queued for the loop's first
        // turn.
        QTimer::singleShot(0, this, &QApplication::quit);
        return;
    }
    // A second start stops here. Going on would move the configuration folder and open the log
    // files while the running instance is using them.
    if (!_singleInstance.isPrimaryInstance()) {
        return;
    }

    // Either way the files have to be in their final place before the settings are read, first by
    // setupLogging() and setupTranslations() below.
    if (ConfigFile().exists()) {
        setupConfigFile();
    } else {
        moveLegacyConfigFolder();
    }
    // The settings, the logs and the journals name the user's files, servers and accounts.
    ConfigFile().makePrivate();
    // The stored proxy settings are kept as they are: the account restore migrates former
    // global keys, and ClientProxy applies them below.
    setupLogging();
    setupTranslations();

    const auto loginUrlKey = "Login_URL";
    // translate() returns the key itself when no catalogue has an entry for it, so an unchanged
    // text means that there is no server URL to take over. This works only after
    // setupTranslations() has installed the catalogues.
    const auto loginUrl = QCoreApplication::translate("TDC::Theme", loginUrlKey);
    if (loginUrl == QLatin1String(loginUrlKey)) {
        qCWarning(lcApplication) << "No translation found for" << loginUrlKey
                                 << "- not overriding the server URL. Is the translation catalog missing?";
    } else {
        _theme->setOverrideServerUrl(loginUrl);
    }

    // The && skips the migration when an account is to be set up from the command line, and with
    // it the message box that could hold up such a run.
    if (!AccountSetupCommandLineManager::instance()->hasSetupParameters() && !configVersionMigration()) {
        qCWarning(lcApplication) << "Config version migration was not possible.";
    }
    applyWizardOverrides();

    if (AbstractNetworkJob::httpTimeout == 0) {
        AbstractNetworkJob::httpTimeout = ConfigFile().timeout();
    }
    logVfsPlugins();

    _theme->setSystrayUseMonoIcons(ConfigFile().monoIcons());
    // Only from the event loop's first turn on, also for the palette changes that setting the
    // style below brings: the desktop's platform theme (qt6ct) hands over its palette at that
    // turn, and follows the desktop no more when it finds that the program set a palette of its
    // own before; a switch between light and dark would then never arrive.
    QTimer::singleShot(0, this, [this] {
        connect(this, &Application::systemPaletteChanged, _theme, &Theme::systemPaletteHasChanged);
        _theme->systemPaletteHasChanged();
    });
    installEventFilter(this);
    connect(_theme, &Theme::darkModeChanged, this, &Application::updateDarkModeOfWindows);

    _shellExtensionsServer = std::make_unique<ShellExtensionsServer>();
    // A message can be delivered before startGui() has run, since the message box in
    // restoreLegacyAccount() spins its own event loop; the handlers therefore test _gui.
    connect(&_singleInstance, &SingleInstance::messageReceived, this, &Application::slotParseMessage);

    setStyle(new velStyle(QStyleFactory::create(GuiSetup::widgetStyleName(Platform::isWindows11OrGreater()))));
    MnemonicPromptProvider::setInstance(&_mnemonicPrompt);

    setupAccountsAndFolders();

    auto *commandLineSetup = AccountSetupCommandLineManager::instance();
    // An account set up from the command line ends the program; no tray comes up meanwhile.
    const bool setupFromCommandLine = commandLineSetup->hasSetupParameters();
    if (setupFromCommandLine) {
        commandLineSetup->setupAccountFromCommandLine();
    }
    AccountSetupCommandLineManager::destroy();
    if (_options.quitInstance || setupFromCommandLine) {
        return;
    }
    startGui();
}

Application::~Application()
{
    // Only the provider that this object put in place is withdrawn; one that was set later stays.
    // Left in place, the pointer would dangle once _mnemonicPrompt is gone.
    if (MnemonicPromptProvider::instance() == &_mnemonicPrompt) {
        MnemonicPromptProvider::setInstance(nullptr);
    }
    // Empty after the constructor's early returns. A run that ends without startGui() has not
    // connected slotCleanup(), so its folders are unloaded here.
    if (_folderManager) {
        _folderManager->unloadAndDeleteAllFolders();
    }
    // Disconnected before shutdown(): an accountRemoved during it would make
    // slotAccountStateRemoved() send a usage event and, with no account left, open the set-up
    // wizard while the program is ending.
    disconnect(AccountManager::instance(), &AccountManager::accountRemoved, this, &Application::slotAccountStateRemoved);
    AccountManager::instance()->shutdown();
}

void Application::setProcessEnvironment()
{
    // This platform's TLS library keeps the system's own configuration and crypto policy:
    // nothing beside the program replaces it.
    if (qEnvironmentVariableIsSet("VMWARE") || qEnvironmentVariable("SESSIONNAME").startsWith(QLatin1String("RDP-"))) {
        qputenv("SVGA_ALLOW_LLVMPIPE", QByteArray());
        qCInfo(lcApplication) << "Disabling graphics acceleration, application might be running in a virtual or in a remote desktop.";
    }
}

// Stores the overrides given on the command line and, if there was one, ends the process with
// status 0, so such a start only changes settings and never reaches the accounts or the tray. The
// virtual-files switch is written on every start that gets this far and does not count as an
// override.
void Application::applyWizardOverrides()
{
    ConfigFile config;
    bool written = false;
    if (!_options.overrideServerUrl.isEmpty()) {
        config.setOverrideServerUrl(_options.overrideServerUrl);
        written = true;
    }
    if (!_options.overrideLocalDir.isEmpty()) {
        config.setOverrideLocalDir(_options.overrideLocalDir);
        written = true;
    }
    if (!_options.enforcedLanguage.isNull()) {
        config.setLanguage(_options.enforcedLanguage);
        written = true;
    }
    config.setVfsEnabled(AccountSetupCommandLineManager::instance()->isVfsEnabled());
    if (written) {
        std::exit(0);
    }
}

void Application::logVfsPlugins()
{
    if (_theme->showVirtualFilesOption() && bestAvailableVfsMode() == Vfs::Off) {
        qCWarning(lcApplication) << "Theme wants to show vfs mode, but no vfs plugins are available";
    }
    if (isVfsPluginAvailable(Vfs::WindowsCfApi)) {
        qCInfo(lcApplication) << "VFS windows plugin is available";
    }
    if (isVfsPluginAvailable(Vfs::WithSuffix)) {
        qCInfo(lcApplication) << "VFS suffix plugin is available";
    }
}

// Needs the folder manager that setupAccountsAndFolders() made, since the socket interface and the
// updater's restart request are wired to it. The signals are connected before createTray(), so the
// tray comes up with its receivers in place, and a link given at start-up is handled last.
void Application::startGui()
{
    setQuitOnLastWindowClosed(false);
    _gui = new tandrelGui(this);
    connect(_theme, &Theme::systrayUseMonoIconsChanged, _gui, &tandrelGui::slotComputeOverallSyncStatus);
    if (_options.showLogWindow) {
        _gui->slotToggleLogBrowser();
    }
    _proxy.setupQtProxyFromConfig();

    auto *accountManager = AccountManager::instance();
    connect(accountManager, &AccountManager::accountAdded, this, &Application::slotAccountStateAdded);
    connect(accountManager, &AccountManager::accountRemoved, this, &Application::slotAccountStateRemoved);
    // These accounts were restored before accountAdded was connected, so they are passed to the
    // slot by hand; otherwise their state changes would not reach the GUI or the folder manager.
    for (const auto &state : accountManager->accounts()) {
        slotAccountStateAdded(state.data());
    }

    const auto *socketApi = _folderManager->socketApi();
    connect(socketApi, &SocketApi::shareCommandReceived, _gui, &tandrelGui::slotShowShareDialog);
    connect(socketApi, &SocketApi::fileActivityCommandReceived, _gui, &tandrelGui::slotShowFileActivityDialog);
    connect(socketApi, &SocketApi::fileActionsCommandReceived, _gui, &tandrelGui::slotShowFileActionsDialog);

    connect(&_checkConnectionTimer, &QTimer::timeout, this, &Application::slotCheckConnection);
    _checkConnectionTimer.setInterval(connectionCheckInterval);
    _checkConnectionTimer.start();
    // The timer fires for the first time after 62 seconds; this call brings the first check
    // forward to the event loop's first turn.
    QTimer::singleShot(0, this, &Application::slotCheckConnection);

    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
                &Application::slotSystemOnlineConfigurationChanged);
    } else {
        qCInfo(lcApplication) << "No network information backend: connections are not re-checked when the network returns";
    }

    auto *updaterScheduler = new UpdaterScheduler(this);
    connect(updaterScheduler, &UpdaterScheduler::updaterAnnouncement, _gui, &tandrelGui::slotShowTrayUpdateMessage);
    connect(updaterScheduler, &UpdaterScheduler::requestRestart, _folderManager.get(), &FolderMan::slotScheduleAppRestart);

    connect(this, &QCoreApplication::aboutToQuit, this, &Application::slotCleanup);
    connect(_gui, &tandrelGui::isShowingSettingsDialog, this, &Application::slotGuiIsShowingSettings);
    _gui->createTray();
    handleEditLocallyUrl();
}

bool Application::sendMessage(const QString &message)
{
    return _singleInstance.sendMessage(message.toUtf8());
}

// Blocks the calling start for up to three minutes. A missing answer and one that cannot be read
// both come back as std::nullopt, so the caller cannot tell them apart.
std::optional<ForwardedCommandLine::Answer> Application::forwardCommandLine(
    const ForwardedCommandLine::CommandLine &commandLine)
{
    const auto answer = _singleInstance.request(ForwardedCommandLine::message(commandLine), forwardedAnswerTimeoutMs);
    return answer ? ForwardedCommandLine::readAnswer(*answer) : std::nullopt;
}

void Application::showMainDialog()
{
    if (_gui) {
        _gui->slotOpenMainDialog();
    }
}

void Application::tryTrayAgain()
{
    qCInfo(lcApplication) << "Trying tray icon, tray available:" << Systray::instance()->isTrayAvailable();
    if (_gui) {
        _gui->hideAndShowTray();
    }
}

void Application::handleEditLocallyUrl()
{
    // clear() leaves an invalid URL, so a link is handled once although this runs at start-up and
    // again for forwarded command lines.
    if (_options.editFileLocallyUrl.isValid()) {
        EditLocallyManager::instance()->handleRequest(_options.editFileLocallyUrl);
        _options.editFileLocallyUrl.clear();
    }
}

void Application::slotParseMessage(const QByteArray &message, quint64 sender)
{
    if (ForwardedCommandLine::isMessage(message)) {
        handleForwardedCommandLine(message, sender);
        return;
    }
    if (QString::fromUtf8(message).startsWith(showMainDialogMessage)) {
        const auto age = _startedAt.elapsed();
        qCInfo(lcApplication) << "Running for" << age / 1000.0 << "sec";
        // With the default window, a request 9999 ms after the start is ignored and one after
        // 10000 ms is obeyed. It then opens the main dialog, or the account wizard as long as
        // there is no account; before the GUI exists it does nothing.
        if (age <= doubleInvocationWindowMs()) {
            qCWarning(lcApplication) << "Ignoring MSG_SHOWMAINDIALOG, possibly double-invocation of client via session restore and auto start";
        } else if (_gui && !AccountManager::instance()->accounts().isEmpty()) {
            _gui->slotOpenMainDialog();
        } else if (_gui) {
            _gui->slotNewAccountWizard();
        }
    }
}

// Runs a second start's command line in this process. Each way out sees to an answer, because the
// sender would otherwise wait until its three minutes are over; with an account set-up, the
// callback gives that answer once the outcome is known.
void Application::handleForwardedCommandLine(const QByteArray &message, quint64 sender)
{
    const auto commandLine = ForwardedCommandLine::commandLine(message);
    if (!commandLine) {
        qCWarning(lcApplication) << "Dropping a forwarded command line that is not whole";
        answerForwarded(sender, 1, QStringLiteral("The running program could not read the command line."));
        return;
    }
    // Cleared so that a --logwindow from an earlier command line does not toggle the log window
    // again now. A rejected command line puts the old value back.
    const bool showLogWindowBefore = std::exchange(_options.showLogWindow, false);
    QString error;
    if (!parseOptions(commandLine->arguments, CommandLineSource::Forwarded, &error, commandLine->workingDirectory)) {
        // parseOptions() leaves _options alone on failure, so the log-window flag is the only
        // option to restore. The set-up manager is dropped too, so that no parameters of a
        // rejected command line linger in it.
        _options.showLogWindow = showLogWindowBefore;
        AccountSetupCommandLineManager::destroy();
        answerForwarded(sender, 1, error);
        return;
    }
    setupLogging();
    if (_options.showLogWindow && _gui) {
        _gui->slotToggleLogBrowser();
    }
    if (_options.quitInstance) {
        // Only tells the event loop to stop; the rest of this method still runs, so the sender
        // gets its answer.
        quit();
    }
    handleEditLocallyUrl();
    auto *commandLineSetup = AccountSetupCommandLineManager::instance();
    if (commandLineSetup->hasSetupParameters()) {
        // The start that handed the set-up on says how it went and ends with its status; this
        // program runs on either way.
        commandLineSetup->setupAccountFromCommandLine([this, sender](bool succeeded, const QString &sentence) {
            answerForwarded(sender, succeeded ? 0 : 1, sentence);
        });
    } else {
        answerForwarded(sender, 0, QString());
    }
    AccountSetupCommandLineManager::destroy();
}

void Application::answerForwarded(quint64 sender, int exitCode, const QString &text)
{
    if (sender != 0) {
        _singleInstance.answer(sender, ForwardedCommandLine::answer({ exitCode, text }));
    }
}

// Connected to aboutToQuit, when the event loop is ending but the objects still exist. The
// accounts are saved first, while folders and GUI are still whole, and the folders are unloaded
// before the GUI is shut down.
void Application::slotCleanup()
{
    AccountManager::instance()->save(true);
    if (_folderManager) {
        _folderManager->unloadAndDeleteAllFolders();
    }
    if (_gui) {
        _gui->slotShutdown();
        _gui->deleteLater();
    }
}

void Application::setSleepFunction(std::function<void(int)> sleep)
{
    sleepFunction() = std::move(sleep);
}

void Application::setDoubleInvocationWindow(qint64 milliseconds)
{
    doubleInvocationWindowMs() = milliseconds;
}

void Application::sleepSeconds(int seconds)
{
    sleepFunction()(seconds);
}

// Command line

bool Application::reportOptionError(const QString &text, CommandLineSource source)
{
    // At start-up showHint() ends the process, so the warning and the return value are reached
    // only for a forwarded command line, which must not take the running program down.
    if (source == CommandLineSource::StartUp) {
        showHint(text);
    }
    qCWarning(lcApplication) << "Dropping a forwarded command line:" << text;
    return false;
}

bool Application::parseOptions(
    const QStringList &arguments, CommandLineSource source, QString *error, const QString &workingDirectory)
{
    // Read into a copy, so that a command line with an error in it changes nothing in _options. An
    // empty text from read() means success.
    auto options = _options;
    const QString text = options.read(arguments, source, workingDirectory);
    if (!text.isEmpty()) {
        if (error) {
            *error = text;
        }
        return reportOptionError(text, source);
    }
    _options = options;
    if (options.flipLayout) {
        setLayoutDirection(layoutDirection() == Qt::LeftToRight ? Qt::RightToLeft : Qt::LeftToRight);
    }
    for (const auto &file : std::as_const(options.virtualFiles)) {
        // At start-up this runs before the folder manager exists, so the opening waits for the
        // event loop. The file name is captured by copy because the local list is gone by then.
        QTimer::singleShot(0, this, [this, file] { openVirtualFile(file); });
    }
    return true;
}

void Application::showHint(const QString &errorHint)
{
    static const auto binaryName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString text = errorHint + u'\n' + QStringLiteral("Try '") + binaryName
        + QStringLiteral(" --help' for more information") + u'\n';
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    std::exit(1);
}

void Application::showHelp()
{
    QString help;
    QTextStream stream(&help);
    const auto *theme = Theme::instance();
    stream << theme->appName() << " version " << theme->version() << '\n'
           << "File synchronisation desktop utility." << "\n\n";
    const char *lines[] = {
        "Options:",
        "  --help, -h                 : show this help screen.",
        "  --version, -v              : show version information.",
        "  --quit, -q                 : quit the running instance.",
        "  --logwindow, -l            : open a window to show log output.",
        "  --logfile <filename>       : write log output to file <filename>.",
        "  --logdir <name>            : write each sync log output in a new file",
        "                               in folder <name>.",
        "  --logexpire <hours>        : removes logs older than <hours> hours.",
        "                               (to be used with --logdir)",
        "  --logflush                 : flush the log file after every write.",
        "  --logdebug                 : also output debug-level messages in the log.",
        "  --confdir <dirname>        : Use the given configuration folder.",
        "  --background               : launch the application in the background.",
        "  --overrideserverurl        : specify a server URL to use for the force override to be used in the account setup wizard.",
        "  --overridelocaldir         : specify a local dir to be used in the account setup wizard.",
        "  --userid                   : userId (username as on the server) to pass when creating an account via command-line.",
        "  --apppassword              : appPassword to pass when creating an account via command-line.",
        "  --set-language <lang>      : specify a language to use for the client, regardless of the OS language.",
        "  --localdirpath             : (optional) path where to create a local sync folder when creating an account via command-line.",
        "  --isvfsenabled             : whether to set a VFS or non-VFS folder (1 for 'yes' or 0 for 'no') when creating an account via command-line.",
        "  --remotedirpath            : (optional) path to a remote subfolder when creating an account via command-line.",
        "  --serverurl                : a server URL to use when creating an account via command-line.",
        "  --reverse                  : use a reverse layout direction.",
    };
    for (const auto *line : lines) {
        stream << line << '\n';
    }
    stream.flush();
    printToStandardOutput(help);
}

void Application::showVersion()
{
    printToStandardOutput(Theme::instance()->versionSwitchOutput());
}

// Prepares a command line for the log: the argument after --apppassword is replaced whole, and
// user information in a URL is cut out. The arguments --apppassword, abc, --logdebug come out as
// --apppassword, [redacted], --logdebug.
QStringList Application::redactedArguments(const QStringList &arguments)
{
    // Matches a scheme at the very start of the argument and what follows it up to an @ that comes
    // before any slash. After the scheme, me:pw@host becomes [redacted]@host, while an @ further
    // down in the path is left alone.
    static const QRegularExpression userInfo(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://)[^/?#@]*@"));
    const auto redacted = QStringLiteral("[redacted]");
    QStringList result;
    bool secretFollows = false;
    for (auto argument : arguments) {
        if (secretFollows) {
            argument = redacted;
        } else {
            argument.replace(userInfo, QStringLiteral("\\1") + redacted + u'@');
        }
        secretFollows = argument == QLatin1String("--apppassword");
        result.append(argument);
    }
    return result;
}

// Configuration folder

void Application::moveConfigFolder(const QString &oldDir, const QString &newDir)
{
    qCDebug(lcApplication) << "Migrating old config from" << oldDir << "to" << newDir;
    // The whole folder is renamed if possible. That fails when newDir already exists, and the
    // files are then moved one by one. A file already present in newDir is kept, as
    // QFile::rename() does not overwrite. Only files directly in oldDir are moved this way; its
    // subfolders stay, and failures are merely logged.
    if (QFile::rename(oldDir, newDir)) {
        return;
    }
    qCDebug(lcApplication) << "Failed to move the old config directory to its new location (" << oldDir << "to" << newDir << ")";
    if (!QFileInfo(newDir).isDir() && !QDir().mkdir(newDir)) {
        return;
    }
    const auto files = QDir(oldDir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    qCDebug(lcApplication) << "Will move the individual files" << files;
    for (const auto &file : files) {
        if (!QFile::rename(oldDir + u'/' + file, newDir + u'/' + file)) {
            qCDebug(lcApplication) << "Fallback move of " << file << "also failed";
        }
    }
}

void Application::moveLegacyConfigFolder()
{
    // The application name is switched only while the old location is looked up. It is back at
    // appName() before ConfigFile is asked for the new one, since Qt's standard paths can depend
    // on it.
    setApplicationName(_theme->appNameGUI());
    const QString oldDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/varenta-solvane-kesh");
    setApplicationName(_theme->appName());
    if (QFileInfo(oldDir).isDir()) {
        moveConfigFolder(oldDir, withoutTrailingSlash(ConfigFile().configPath()));
    }
}

void Application::setupConfigFile()
{
    setApplicationName(_theme->appName());
    // AppDataLocation contains the application name, so the name has to be set before this lookup.
    const auto oldDir = withoutTrailingSlash(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    if (QFileInfo(oldDir).isDir()) {
        moveConfigFolder(oldDir, withoutTrailingSlash(ConfigFile().configPath()));
    }
}

// Adapts the settings to a change of program version: backs them up, asks the user where needed,
// removes the keys that the two managers listed for deletion and records the new version. False
// comes back both when there was nothing to migrate and when the user did not continue; the
// constructor only logs it and goes on.
bool Application::configVersionMigration()
{
    ConfigFile config;
    if (!config.shouldTryToMigrate()) {
        qCInfo(lcApplication) << "This is not an upgrade/downgrade/migration. Proceed to read current application config file.";
        config.setMigrationPhase(ConfigFile::Finished);
        return false;
    }
    config.setMigrationPhase(ConfigFile::MigratingSettingsFile);

    QStringList deleteKeys;
    QStringList ignoreKeys;
    AccountManager::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);
    FolderMan::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);

    config.setClientPreviousVersionString(config.clientVersionString());
    qCDebug(lcApplication) << "Migration is in progress:" << config.isMigrationInProgress();

    qCInfo(lcApplication) << "Version changed. Removing updater settings from config.";
    config.cleanUpdaterConfiguration();

    const bool launchOnStartup = config.launchOnSystemStartup();
    config.setLaunchOnSystemStartup(launchOnStartup);
    Utility::setLaunchOnStartup(_theme->appName(), _theme->appNameGUI(), launchOnStartup);
    config.setPromptDeleteFiles(false);

    QStringList backups;
    // The listing is taken before the loop, so files that the backups add to the folder are not
    // visited. A .cfg file other than the current configuration file is renamed to it after its
    // backup, which fails with a warning while a file of that name exists.
    const auto configFiles = QDir(config.configPath()).entryList({QStringLiteral("*.cfg")}, QDir::Files, QDir::NoSort);
    for (const auto &fileName : configFiles) {
        if (const auto backup = config.backup(fileName); !backup.isEmpty()) {
            backups.append(backup);
        }
        const QString path = config.configPath() + fileName;
        if (QFileInfo(path) == QFileInfo(config.configFile())) {
            continue;
        }
        if (!QFile::rename(path, config.configFile())) {
            qCWarning(lcApplication) << "Failed to rename configuration file from" << path << "to" << config.configFile();
        }
    }

    // Removing settings always asks first, whatever the backup-warning setting says.
    if (!deleteKeys.isEmpty() || (config.showConfigBackupWarning() && !backups.isEmpty())) {
        const auto version = config.isDowngrade() ? tr("newer", "newer software version") : tr("older", "older software version");
        const auto action = deleteKeys.isEmpty() ? tr("ignoring") : tr("deleting");
        QMessageBox box(QMessageBox::Warning, QStringLiteral("VarentaSolvaneKesh"),
                        tr("Some settings were configured in %1 versions of this client and use features that are not "
                           "available in this version.<br><br>Continuing will mean <b>%2 these settings</b>.<br><br>The "
                           "current configuration file was already backed up to <i>%3</i>.")
                            .arg(version, action, backups.join(QStringLiteral("<br>"))),
                        QMessageBox::NoButton);
        box.addButton(tr("Quit"), QMessageBox::AcceptRole);
        const auto *continueButton = box.addButton(tr("Continue"), QMessageBox::DestructiveRole);
        box.exec();
        // Only a click on Continue lets the migration go on. This return comes before any key is
        // removed and before the new version is recorded. The quit is queued because the main
        // event loop does not run yet.
        if (box.clickedButton() != continueButton) {
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            return false;
        }
    }

    if (!deleteKeys.isEmpty()) {
        auto settings = ConfigFile::settingsWithGroup(QStringLiteral("foo"));
        // The settings were opened inside a group; leaving it makes the keys below count from the
        // level above.
        settings->endGroup();
        for (const auto &key : std::as_const(deleteKeys)) {
            settings->remove(key);
            qCInfo(lcApplication) << "Migration: removed" << key << "key from settings.";
        }
    }

    // Has to precede the next line: once the new version is stored, the old one can no longer be
    // read from clientVersionString().
    config.setClientPreviousVersionString(config.clientVersionString());
    config.setClientVersionString(QStringLiteral(TDC_VERSION_FULL));
    return true;
}

// Tries twice, five seconds apart, which bridges a short time in which the settings cannot be
// read. Only AccountsRestoreFailure is retried; AccountsNotFound, for one, is returned at once.
// After the second failure the user is told and a quit is queued, yet the method returns, so the
// caller still has to handle the failure.
AccountManager::AccountsRestoreResult Application::restoreLegacyAccount()
{
    const bool noOverride = ConfigFile().overrideServerUrl().isEmpty();
    auto result = AccountManager::instance()->restore(noOverride);
    if (result != AccountManager::AccountsRestoreFailure) {
        return result;
    }
    sleepSeconds(5);
    result = AccountManager::instance()->restore(noOverride);
    if (result != AccountManager::AccountsRestoreFailure) {
        return result;
    }
    qCCritical(lcApplication) << "Could not read the account settings, quitting";
    QMessageBox::critical(nullptr, tr("Error accessing the configuration file"),
                          tr("There was an error while accessing the configuration file at %1. Please make sure the "
                             "file can be accessed by your system account.")
                              .arg(ConfigFile().configFile()),
                          QMessageBox::Ok);
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    return AccountManager::AccountsRestoreFailure;
}

// Creates the folder manager whatever the restore brings, since startGui() uses it, and records
// the migration phase on the way. The folders are set up after the accounts. If no account was
// restored that step is left out, and setSyncEnabled() is called later by slottandrelWizardDone().
void Application::setupAccountsAndFolders()
{
    _folderManager = std::make_unique<FolderMan>();
    ConfigFile config;
    config.setMigrationPhase(ConfigFile::RestoringAccounts);
    const auto result = restoreLegacyAccount();
    const auto resultName = QMetaEnum::fromType<AccountManager::AccountsRestoreResult>().valueToKey(result);
    if (result == AccountManager::AccountsRestoreFailure || result == AccountManager::AccountsNotFound) {
        qCWarning(lcApplication) << "Migration result: " << resultName;
        qCDebug(lcApplication) << "is migration disabled?" << 1;
        qCWarning(lcApplication) << "No accounts were migrated, prompting user to set up accounts and folders from scratch.";
        config.setMigrationPhase(ConfigFile::Finished);
        return;
    }
    config.setMigrationPhase(ConfigFile::SettingUpFolders);
    const int folders = _folderManager->setupFolders();
    _folderManager->setSyncEnabled(true);

    QStringList names;
    const auto &accounts = AccountManager::instance()->accounts();
    for (const auto &state : accounts) {
        names.append(QStringLiteral("- ") + state->account()->prettyName());
    }
    qCWarning(lcApplication) << "Account(s) setup result:" << resultName;
    qCWarning(lcApplication) << folders << "folder(s) migrated";
    qCWarning(lcApplication).noquote() << accounts.size() << "account(s) migrated:" << names.join(u'\n');
}

// Logging and languages

void Application::setupLogging()
{
    auto *logger = Logger::instance();
    ConfigFile config;
    // Opening the same file again would truncate it: a forwarded command line must not wipe
    // the log of the run so far.
    if (_options.logFile.isEmpty() || logger->logFile() != _options.logFile) {
        logger->setLogFile(_options.logFile);
    }
    if (_options.logFile.isEmpty()) {
        // Reached only without a log file: a file named on the command line takes the place of the
        // log folder. Otherwise --logdir wins over the configured folder.
        logger->setLogDir(_options.logDir.isEmpty() ? config.logDir() : _options.logDir);
    }
    // An expiry from the command line wins if it is above 0. Flushing and debug output can be
    // switched on by an option but not off, as either source is enough.
    logger->setLogExpire(_options.logExpire > 0 ? _options.logExpire : config.logExpire());
    logger->setLogFlush(_options.logFlush || config.logFlush());
    logger->setLogDebug(_options.logDebug || config.logDebug());
    if (!logger->isLoggingToFile() && config.automaticLogDir()) {
        logger->setupTemporaryFolderLogDir();
    }
    logger->enterNextLogFile(QStringLiteral("solvanekesh.log"), Logger::Log);
    logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::DeleteLog);

    const QStringList banner = {QStringLiteral("##################"), _theme->appName(), QStringLiteral("locale:"),
                                QLocale::system().name(), QStringLiteral("ui_lang:"), property("ui_lang").toString(),
                                QStringLiteral("version:"), _theme->version(), QStringLiteral("os:"),
                                Utility::platformName(), QStringLiteral("platform:"), QGuiApplication::platformName()};
    qCInfo(lcApplication).noquote() << banner.join(u' ');
    qCInfo(lcApplication) << "Arguments:" << redactedArguments(arguments());
}

QString applicationTrPath()
{
    const QString installed = InstallLayout::ofRunningProgram().translationsDirectory() + QLatin1Char('/');
    const QString buildLocation = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/gui/");
    if (!QFileInfo(installed).isDir() && QFileInfo(buildLocation).isDir()) {
        qCWarning(lcApplication) << "Running from build location! Translations may be incomplete!";
        return buildLocation;
    }
    return installed;
}

// Returns the code of the first tag that a row of supportedLanguages matches in both language and
// territory, or en_GB. For fr_CH, fr, de_DE the result is de: fr_CH has no row, the bare fr after
// it is passed over, and de_DE matches the row for Germany.
QString varentaUiLanguage(const QStringList &languages)
{
    QList<QLocale::Language> seenWithTerritory;
    for (const auto &tag : languages) {
        const QLocale locale(tag);
        // A bare language after a regional tag of the same language is skipped. QLocale would fill
        // in a default territory for it, so fr would mean France to a user who asked for
        // Switzerland. A bare tag that comes first is still tried.
        if (tag.contains(u'_')) {
            seenWithTerritory.append(locale.language());
        } else if (seenWithTerritory.contains(locale.language())) {
            continue;
        }
        for (const auto &supported : supportedLanguages) {
            if (supported.language == locale.language() && supported.territory == locale.territory()) {
                return QString::fromLatin1(supported.code);
            }
        }
        qCDebug(lcApplication) << "skipping unsupported language" << tag;
    }
    qCInfo(lcApplication) << "no supported language in" << languages << "- falling back to en_GB";
    return fallbackLanguage;
}

void Application::setupTranslations()
{
    auto clientTranslator = std::make_unique<QTranslator>();
    auto qtTranslator = std::make_unique<QTranslator>();
    auto keychainTranslator = std::make_unique<QTranslator>();
    auto englishTranslator = std::make_unique<QTranslator>();

    const auto trPath = applicationTrPath();
    if (!QFileInfo(trPath).isDir()) {
        qCWarning(lcApplication) << trPath << "folder containing translations is missing. Impossible to load translations";
        return;
    }
    qCInfo(lcApplication) << "System UI languages are:" << QLocale::system().uiLanguages();

    // The configured language beats the theme's, and either beats the system's list. An enforced
    // one is the only candidate, so if it has no row the result is en_GB and not one of the
    // system's languages.
    auto enforced = ConfigFile().language();
    if (enforced.isEmpty()) {
        enforced = _theme->enforcedLocale();
    }
    QStringList candidates;
    if (!enforced.isEmpty()) {
        candidates.append(enforced);
    } else {
        for (auto language : QLocale::system().uiLanguages()) {
            candidates.append(language.replace(u'-', u'_'));
        }
    }

    auto language = varentaUiLanguage(candidates);
    qCDebug(lcApplication) << "trying to load" << language << "in" << (QStringLiteral("client_") + language) << "from" << trPath;
    (void)clientTranslator->load(QStringLiteral("client_") + language, trPath);
    // load() also tries shorter names, so client_fr_CA can end up as client_fr. Only if nothing
    // was found does the choice change to en_GB, and language changes with it, since the Qt and
    // keychain catalogue names below are built from it.
    if (clientTranslator->isEmpty()) {
        qCInfo(lcApplication) << "no supported translation catalog matched, falling back to en_GB";
        language = fallbackLanguage;
        (void)clientTranslator->load(QStringLiteral("client_") + language, trPath);
    }
    qCInfo(lcApplication) << "selected application language:" << language;

    if (clientTranslator->isEmpty() && !language.startsWith(QLatin1String("en"))) {
        qCWarning(lcApplication) << "translation catalog failed to load";
        qCDebug(lcApplication) << "folder content" << QDir(trPath).entryList().join(QStringLiteral(", "));
    } else {
        qCInfo(lcApplication) << "Using" << language << "translation";
        setProperty("ui_lang", language);

        // Installed before the others because Qt searches translators from the last installed to
        // the first: this catalogue then fills in only the texts that the chosen language lacks.
        if (language != fallbackLanguage && englishTranslator->load(QStringLiteral("client_") + fallbackLanguage, trPath)
            && !englishTranslator->isEmpty()) {
            englishTranslator->setParent(this);
            installTranslator(englishTranslator.release());
        }

        const auto qtPath = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        const QString qtName = QStringLiteral("qt_") + language;
        const QString qtBaseName = QStringLiteral("qtbase_") + language;
        // The chain stops at the first catalogue that loads: the qt_ name before the qtbase_ one,
        // and for each name Qt's own folder before the program's.
        if (!qtTranslator->load(qtName, qtPath) && !qtTranslator->load(qtName, trPath)
            && !qtTranslator->load(qtBaseName, qtPath) && !qtTranslator->load(qtBaseName, trPath)) {
            qCDebug(lcApplication) << "impossible to load Qt translation catalog" << qtBaseName;
        }
        const QString keychainName = QStringLiteral("qtkeychain_") + language;
        if (!keychainTranslator->load(keychainName, qtPath) && !keychainTranslator->load(keychainName, trPath)) {
            qCDebug(lcApplication) << "impossible to load QtKeychain translation catalog" << keychainName;
        }
        for (auto *translator : {&clientTranslator, &qtTranslator, &keychainTranslator}) {
            // An empty translator stays with its unique_ptr and is deleted on return. A filled one
            // gets the application as parent before release() gives it up.
            if (!(*translator)->isEmpty()) {
                (*translator)->setParent(this);
                installTranslator(translator->release());
            }
        }
    }
    if (!property("ui_lang").isValid()) {
        setProperty("ui_lang", QStringLiteral("C"));
    }
}

// Run-time slots

void Application::slotAccountStateAdded(AccountState *accountState)
{
    const auto account = accountState->account();
    connect(accountState, &AccountState::stateChanged, _gui, &tandrelGui::slotComputeOverallSyncStatus);
    connect(account.data(), &Account::serverVersionChanged, _gui, &tandrelGui::slotTrayMessageIfServerUnsupported);
    connect(accountState, &AccountState::termsOfServiceChanged, _gui, &tandrelGui::slotNeedToAcceptTermsOfService);
    connect(accountState, &AccountState::stateChanged, _folderManager.get(), &FolderMan::slotAccountStateChanged);
    connect(account.data(), &Account::serverVersionChanged, _folderManager.get(), &FolderMan::slotServerVersionChanged);
    sendLoginAnalyticsEvent();
    if (_gui) {
        // The connection above reports only later changes of the server version, so the account is
        // passed on once by hand.
        _gui->slotTrayMessageIfServerUnsupported(account);
    }
}

void Application::slotAccountStateRemoved(AccountState *accountState)
{
    const auto account = accountState->account();
    if (_gui) {
        disconnect(accountState, &AccountState::stateChanged, _gui, &tandrelGui::slotComputeOverallSyncStatus);
        disconnect(account.data(), &Account::serverVersionChanged, _gui, &tandrelGui::slotTrayMessageIfServerUnsupported);
    }
    if (_folderManager) {
        disconnect(accountState, &AccountState::stateChanged, _folderManager.get(), &FolderMan::slotAccountStateChanged);
        disconnect(account.data(), &Account::serverVersionChanged, _folderManager.get(), &FolderMan::slotServerVersionChanged);
    }
    // With an account left, a login event goes out; after the last one a logout event does, and
    // the set-up wizard opens. The test also keeps sendLoginAnalyticsEvent() from running on an
    // empty list.
    const bool accountsLeft = !AccountManager::instance()->accounts().isEmpty();
    if (accountsLeft) {
        sendLoginAnalyticsEvent();
    } else {
        sendLogoutAnalyticsEvent();
    }
    if (_gui && !accountsLeft) {
        TandrelSetupWizard::runWizard(this, SLOT(slottandrelWizardDone(int)));
    }
}

// Turns the user name into an id of 64 hex digits. The same name and salt give the same id each
// time; another salt, or the name put before the salt, would make a known user count as a new one.
QString Application::analyticsClientId(const QString &userName, const QByteArray &salt)
{
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray(salt + userName.toUtf8()), QCryptographicHash::Sha256).toHex());
}

// Needs at least one account, as constFirst() must not be called on an empty list. The event
// describes the first account in the list, whichever one was added or removed. The switch, the
// account and the client id are set before login(), so they are in place when the event is made.
void Application::sendLoginAnalyticsEvent()
{
    const auto account = AccountManager::instance()->accounts().constFirst()->account();
    const auto userName = account->credentials() ? account->credentials()->user() : QString();
    ConfigFile config;
    DataCollectionWrapper wrapper;
    wrapper.setupAnalytics();
    wrapper.setEnabled(config.sendData());
    wrapper.setAccount(account);
    wrapper.setClientId(analyticsClientId(userName, config.analyticsClientIdSalt()));
    wrapper.login();
}

void Application::sendLogoutAnalyticsEvent()
{
    DataCollectionWrapper wrapper;
    wrapper.accountRemoved();
    wrapper.setClientId(QString());
    wrapper.setAccount(AccountPtr());
}

// Brings up the settings when the program has no account. With an account it does nothing and the
// timer keeps running; without one it opens the dialog and stops the timer, so that the dialog
// does not return every 62 seconds. slottandrelWizardDone() starts the timer again.
void Application::slotCheckConnection()
{
    if (!AccountManager::instance()->accounts().isEmpty()) {
        return;
    }
    if (_gui) {
        _gui->slotOpenSettingsDialog();
    }
    _checkConnectionTimer.stop();
}

// Syncing is enabled whatever the result. Only an accepted wizard goes on to restart the timer,
// which slotCheckConnection() may have stopped, to enter the program in the autostart and to show
// the window.
void Application::slottandrelWizardDone(int result)
{
    if (_folderManager) {
        _folderManager->setSyncEnabled(true);
    }
    if (result != QDialog::Accepted) {
        return;
    }
    _checkConnectionTimer.start();
    slotCheckConnection();
    Utility::setLaunchOnStartup(_theme->appName(), _theme->appNameGUI(), true);
    Systray::instance()->showWindow();
}

void Application::slotSystemOnlineConfigurationChanged()
{
    // Without a network information instance the value is Unknown, which ends here just as
    // Disconnected and Local do: only a reachable site or the internet leads to new checks.
    const auto reachability = QNetworkInformation::instance() ? QNetworkInformation::instance()->reachability()
                                                              : QNetworkInformation::Reachability::Unknown;
    if (reachability != QNetworkInformation::Reachability::Site && reachability != QNetworkInformation::Reachability::Online) {
        return;
    }
    for (const auto &state : AccountManager::instance()->accounts()) {
        // The slot is called by name, so renaming it in AccountState would show only at run time.
        // Queued, the checks start after this loop, and one that changes the account list cannot
        // disturb the iteration.
        QMetaObject::invokeMethod(state.data(), "slotCheckConnection", Qt::QueuedConnection);
    }
}

void Application::slotGuiIsShowingSettings()
{
    emit isShowingSettingsDialog();
}

void Application::slotCrash()
{
    Utility::crash();
}

void Application::openVirtualFile(const QString &filename)
{
    if (!filename.endsWith(GuiConstants::virtualFileSuffix)) {
        qCWarning(lcApplication) << "Can only handle file ending in .tandrel. Unable to open" << filename;
        return;
    }
    auto *folder = _folderManager ? _folderManager->folderForPath(filename) : nullptr;
    if (!folder) {
        qCWarning(lcApplication) << "Can't find sync folder for" << filename;
        return;
    }
    // The + 1 drops the slash after the folder. For the folder /home/me/Files, 14 characters long,
    // /home/me/Files/a/b.txt.tandrel gives a/b.txt.tandrel, the text from position 15 on.
    const auto relativePath = QDir::cleanPath(filename).mid(folder->cleanPath().size() + 1);
    folder->implicitlyHydrateFile(relativePath);
    const auto realFileName = filename.left(filename.size() - GuiConstants::virtualFileSuffix.size());
    // The handle is shared because the lambda needs it but is created before connect() returns it.
    // The lambda disconnects itself at the first syncFinished, so the file is opened at most once;
    // if the real file is not there by then, nothing opens.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(folder, &Folder::syncFinished, folder, [connection, realFileName] {
        QObject::disconnect(*connection);
        if (QFile::exists(realFileName)) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(realFileName));
        }
    });
}

// A file-open event brings either a file or only a URL. The URL is taken as a request to edit a
// file locally, the file as a virtual file to fetch and open. Every event still goes on to
// QApplication::event(), whatever was done with it here.
bool Application::event(QEvent *event)
{
    if (event->type() == QEvent::FileOpen) {
        const auto *openEvent = static_cast<QFileOpenEvent *>(event);
        qCDebug(lcApplication) << "macOS: Received a QFileOpenEvent";
        if (openEvent->file().isEmpty()) {
            const auto url = openEvent->url();
            if (!url.isEmpty() && url.isValid()) {
                qCInfo(lcApplication) << "macOS: Opening local file for editing: " << HttpLogger::urlText(url);
                EditLocallyManager::instance()->handleRequest(url);
            } else {
                // A broken link from outside must not end the running program.
                qCInfo(lcApplication) << tr("The supplied url for local file editing '%1' is invalid!")
                                             .arg(redactedArguments({url.toString()}).constFirst());
            }
        } else {
            qCDebug(lcApplication) << "QFileOpenEvent" << openEvent->file();
            const auto file = openEvent->file();
            QTimer::singleShot(0, this, [this, file] { openVirtualFile(file); });
        }
    } else if (event->type() == QEvent::ApplicationPaletteChange) {
        qCInfo(lcApplication) << "application palette changed";
        emit systemPaletteChanged();
    }
    return QApplication::event(event);
}

void Application::setDarkModeAttribute(quint64 windowId, bool dark)
{
    using namespace Platform::WindowAttributes;
    // A result of 0 counts as success. Otherwise the older attribute is tried, and its result is
    // ignored, so a system that knows neither simply keeps its window colours.
    if (set(windowId, ImmersiveDarkMode, dark ? 1 : 0) != 0) {
        set(windowId, ImmersiveDarkModeBefore20H1, dark ? 1 : 0);
    }
}

// Installed on the application, so it sees the events of all objects in the GUI thread. The cheap
// test comes first, and returning false lets each event continue to its receiver.
bool Application::eventFilter(QObject *object, QEvent *event)
{
    if (event->type() != QEvent::Show || !object->isWidgetType()) {
        return false;
    }
    auto *widget = static_cast<QWidget *>(object);
    // internalWinId() is 0 while there is no native window, whereas winId() would create one.
    // Child widgets are left out because the attributes belong to whole windows.
    if (widget->isWindow() && widget->internalWinId() != 0) {
        setDarkModeAttribute(widget->internalWinId(), _theme->darkMode());
        Platform::WindowAttributes::set(widget->internalWinId(), Platform::WindowAttributes::WindowCornerPreference,
                                        Platform::WindowAttributes::DoNotRound);
    }
    return false;
}

// Covers the windows that already have a native handle, hidden ones included; those shown later
// get the colour from eventFilter().
void Application::updateDarkModeOfWindows()
{
    const bool dark = _theme->darkMode();
    qCInfo(lcApplication) << "The desktop's colours turned" << (dark ? "dark" : "light");
    for (auto *widget : QApplication::topLevelWidgets()) {
        if (widget->isWindow() && widget->internalWinId() != 0) {
            setDarkModeAttribute(widget->internalWinId(), dark);
        }
    }
}

} // namespace TDC
