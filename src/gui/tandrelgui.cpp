/*
 * Links the tray icon to the accounts, the sync folders and the windows a user opens from it.
 * Folder state changes, progress reports and light/dark switches lead to one computation that
 * turns account and folder state into an icon and a tooltip; progress is throttled by a timer on
 * the way, and the icon is redrawn only when its look differs. Clicks and menu signals from the
 * tray come back as slots that toggle the tray window or open the settings, the wizard or the help
 * page. The icon is shown on construction, but the tray window is loaded only by createTray.
 */
#include "tandrelgui.h"

#include "account.h"
#include "accountmanager.h"
#include "application.h"
#include "brandlinks.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "httplogger.h"
#include "logbrowser.h"
#include "logger.h"
#include "platform/foregroundwindow.h"
#include "progressdispatcher.h"
#include "settingsdialog.h"
#include "share.h"
#include "sharee.h"
#include "syncstatussummary.h"
#include "systray.h"
#include "tandrelsetupwizard.h"
#include "theme.h"
#include "tray/usermodel.h"
#include "userstatus.h"
#include "varentatheme.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

namespace TDC {

Q_LOGGING_CATEGORY(lcGui, "cirrane.gui.tandrelgui", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTrayNotice, "com.solvanekesh.tandrelgui", QtInfoMsg)
Q_DECLARE_LOGGING_CATEGORY(lcApplication)

namespace {
    // Built on the first call and shared by all later ones, so the returned reference stays valid
    // between calls.
    const VarentaTheme &brandTheme()
    {
        static const VarentaTheme theme;
        return theme;
    }

    const QString trayIconType = QStringLiteral("tray");

    // Returns the icon's path, not a drawn icon, which lets showTrayIcon compare it cheaply.
    // Problem and Undefined leave the switch and get the warning icon, as does a status with no
    // case here.
    QString stateIcon(SyncResult::Status status)
    {
        const auto &theme = brandTheme();
        switch (status) {
        case SyncResult::NotYetStarted:
        case SyncResult::SyncPrepare:
        case SyncResult::SyncRunning:
            return theme.syncRunningIcon(trayIconType);
        case SyncResult::SyncAbortRequested:
        case SyncResult::Paused:
            return theme.syncPausedIcon(trayIconType);
        case SyncResult::Success:
            return theme.syncSuccessIcon(trayIconType);
        case SyncResult::Error:
        case SyncResult::SetupError:
            return theme.syncErrorIcon(trayIconType);
        case SyncResult::Problem:
        case SyncResult::Undefined:
            break;
        }
        return theme.syncWarningIcon(trayIconType);
    }
} // namespace

tandrelGui::tandrelGui(Application *parent)
    : QObject(parent)
    , _tray(Systray::instance())
{
    // The icon is set before show(), so the tray does not appear without one. Offline stands until
    // the first computed state replaces it.
    showTrayIcon(brandTheme().syncOfflineIcon(trayIconType));
    _tray->show();
    // The icon's colours follow a switch between light and dark.
    connect(Theme::instance(), &Theme::darkModeChanged, this, &tandrelGui::slotComputeOverallSyncStatus);

    connect(_tray, &QSystemTrayIcon::activated, this, &tandrelGui::slotTrayClicked);
    connect(_tray, &Systray::openHelp, this, &tandrelGui::slotHelp);
    connect(_tray, &Systray::openAccountWizard, this, &tandrelGui::slotNewAccountWizard);
    connect(_tray, &Systray::openSettings, this, &tandrelGui::slotShowSettings);
    // Goes straight to the application rather than through this object, so the destructor's
    // disconnect leaves it in place.
    connect(_tray, &Systray::shutdown, qApp, &QCoreApplication::quit);
    connect(ProgressDispatcher::instance(), &ProgressDispatcher::progressInfo, this, &tandrelGui::slotUpdateProgress);
    // At most one recomputation per half second while progress reports stream in; the slots for
    // progress start and stop this timer.
    _progressTimer.setInterval(500);
    connect(&_progressTimer, &QTimer::timeout, this, &tandrelGui::slotRecomputeQueuedProgress);
    // Both slots hang on the same signal and run in the order of connection: the log is handled
    // first, then the icon is recomputed. Without a folder manager at this moment neither is
    // connected.
    if (auto *folders = FolderMan::instance()) {
        connect(folders, &FolderMan::folderSyncStateChange, this, &tandrelGui::slotSyncStateChange);
        connect(folders, &FolderMan::folderSyncStateChange, this, &tandrelGui::slotComputeOverallSyncStatus);
    }
    connect(Logger::instance(), &Logger::guiLog, this, &tandrelGui::slotShowTrayMessage);
    connect(Logger::instance(), &Logger::guiMessage, this, &tandrelGui::slotShowGuiMessage);

    // The user-status page hands statuses to its model under this name.
    qRegisterMetaType<UserStatus>("UserStatus");
    // The sharing tab hands shares and recipients between QML and its models under these names.
    qRegisterMetaType<SharePtr>("SharePtr");
    qRegisterMetaType<ShareePtr>("ShareePtr");
    qRegisterMetaType<Sharee>("Sharee");
}

// The tray outlives this object, so its signals are cut before releaseWindow: whatever the closing
// windows set off in the tray no longer reaches slots of an object being destroyed.
tandrelGui::~tandrelGui()
{
    delete _settingsDialog;
    delete _logBrowser;
    if (_tray) {
        disconnect(_tray, nullptr, this, nullptr);
        _tray->releaseWindow();
    }
}

// Null until slotShowSettings has built the dialog; callers have to check.
SettingsDialog *tandrelGui::settingsDialog() const
{
    return _settingsDialog;
}

LogBrowser *tandrelGui::logBrowser() const
{
    return _logBrowser;
}

void tandrelGui::createTray()
{
    if (!_tray) {
        return;
    }
    _tray->show();
    _tray->create();
    qCInfo(lcGui) << "Tray icon shown, visible:" << _tray->isVisible()
                  << "system tray available:" << _tray->isTrayAvailable();
}

// show() on an icon already visible does nothing, so it is hidden first to be placed in the tray
// anew.
void tandrelGui::hideAndShowTray()
{
    if (_tray) {
        _tray->hide();
        _tray->show();
    }
}

// The checks run by precedence, and the first that applies decides: accounts offline or signed
// out, no account, no folder, all folders paused, then the folders' combined state. With account A
// signed out and B unreachable, the icon is offline and the tooltip has two lines, first
// "Disconnected from B", then "Signed out from A. Please sign in."; the folders are not looked at.
tandrelGui::OverallStatus tandrelGui::computeOverallStatus()
{
    const auto accounts = AccountManager::instance()->accounts();
    // A signed-out account waits for the user, not for the network: it is named apart.
    QStringList disconnected;
    QStringList signedOut;
    for (const auto &account : accounts) {
        // Tested before the connection, so that an account waiting for sign-in is listed once,
        // under the signed-out ones, even though it is not connected either.
        if (SyncStatusSummary::waitsForSignIn(*account)) {
            signedOut.append(account->account()->displayName());
        } else if (!account->isConnected()) {
            disconnected.append(account->account()->displayName());
        }
    }
    const auto &theme = brandTheme();
    if (!disconnected.isEmpty() || !signedOut.isEmpty()) {
        QStringList lines;
        if (!disconnected.isEmpty()) {
            lines.append(tr("Disconnected from %1").arg(disconnected.join(QStringLiteral(", "))));
        }
        if (!signedOut.isEmpty()) {
            lines.append(tr("Signed out from %1. Please sign in.").arg(signedOut.join(QStringLiteral(", "))));
        }
        return {theme.syncOfflineIcon(trayIconType), lines.join(QLatin1Char('\n'))};
    }
    if (accounts.isEmpty()) {
        return {theme.syncOfflineIcon(trayIconType), tr("Please sign in")};
    }
    // Stays empty without a folder manager, which then reads as nothing being configured.
    QList<Folder *> folders;
    if (FolderMan::instance()) {
        folders = FolderMan::instance()->map().values();
    }
    // Nothing is paused where nothing is set up to sync.
    if (folders.isEmpty()) {
        return {theme.syncSuccessIcon(trayIconType), tr("No synchronisation configured")};
    }
    // all_of is true for an empty list, so the check for no folders has to come first; otherwise a
    // setup without folders would show as paused.
    if (std::all_of(folders.cbegin(), folders.cend(), [](const Folder *f) { return f->syncPaused(); })) {
        return {theme.syncPausedIcon(trayIconType), tr("Account synchronization is disabled")};
    }
    SyncResult::Status status = SyncResult::Undefined;
    bool unresolvedConflicts = false;
    ProgressInfo *progress = nullptr;
    FolderMan::trayOverallStatus(folders, &status, &unresolvedConflicts, &progress);
    // Success with open conflicts gets the warning icon instead of the success one, while
    // SyncRunning with conflicts keeps the running icon. The tooltip receives the unchanged status
    // and the conflict flag, so its text is not affected by this substitution.
    const bool problem = status == SyncResult::Undefined || (status == SyncResult::Success && unresolvedConflicts);
    return {stateIcon(problem ? SyncResult::Problem : status),
            FolderMan::trayTooltipStatusString(status, unresolvedConflicts, false, progress)};
}

// Takes no arguments, so signals with different parameters and timers can all lead here. It may be
// called often: the icon goes through the check in showTrayIcon, and the tooltip is simply set
// again.
void tandrelGui::slotComputeOverallSyncStatus()
{
    if (!_tray) {
        return;
    }
    const OverallStatus overall = computeOverallStatus();
    showTrayIcon(overall.iconPath);
    _tray->setToolTip(overall.toolTip);
}

void tandrelGui::showTrayIcon(const QString &path)
{
    // A run recomputes the state several times a second. Drawing the outlined icon takes a dozen
    // SVG renderings, and every new icon has the panel fetch it again: it is drawn and handed
    // over only when the state or the mode's colours change.
    const auto &theme = brandTheme();
    // The key holds all that the redraw depends on here: path, font colour and mode. After a
    // switch from light to dark the path is the same but the key differs, so the icon is drawn
    // again.
    QString drawn = path + QLatin1Char('|') + theme.trayFontColor();
    drawn += Theme::instance()->darkMode() ? QLatin1String("|dark") : QLatin1String("|light");
    if (drawn == _trayIconDrawn) {
        return;
    }
    _trayIconDrawn = drawn;
    _tray->setIcon(theme.trayIcon(path));
}

// Reports at 0, 100 and 200 ms give one recomputation at 0, which starts the timer, and one at 500
// for the two queued. If nothing more arrives, the tick at 1000 stops the timer, and the next
// report is again handled at once. Statuses other than Finished and Propagating change nothing.
void tandrelGui::slotUpdateProgress(const QString &folder, const ProgressInfo &progress)
{
    Q_UNUSED(folder)
    if (progress.status() == ProgressInfo::Finished) {
        // Drops a queued recomputation, as the delayed one below covers it. That one is bound to
        // this object and does not run if the object is gone by then.
        _progressTimer.stop();
        _progressQueued = false;
        QTimer::singleShot(_recomputeDelayMs, this, &tandrelGui::slotComputeOverallSyncStatus);
    } else if (progress.status() == ProgressInfo::Propagating) {
        // The first report at once, then the latest once per interval.
        if (_progressTimer.isActive()) {
            _progressQueued = true;
            return;
        }
        slotComputeOverallSyncStatus();
        _progressTimer.start();
    }
}

void tandrelGui::slotRecomputeQueuedProgress()
{
    // Reads and clears the flag in one step. A tick that finds it unset means a whole interval
    // without a report, so the timer stops instead of running idle.
    if (!std::exchange(_progressQueued, false)) {
        _progressTimer.stop();
        return;
    }
    slotComputeOverallSyncStatus();
}

// Handles only the log. A null folder ends here, but the recomputation connected to the same
// signal still runs.
void tandrelGui::slotSyncStateChange(Folder *folder)
{
    if (!folder) {
        return;
    }
    const SyncResult result = folder->syncResult();
    qCInfo(lcGui) << "Sync state changed for folder " << HttpLogger::urlText(folder->remoteUrl()) << ": "
                  << result.statusString();
    // These four statuses move the log on to its next file. Preparing and running states do not,
    // so a run's start causes no change of file; Paused and SetupError do not either.
    switch (result.status()) {
    case SyncResult::Success:
    case SyncResult::Problem:
    case SyncResult::SyncAbortRequested:
    case SyncResult::Error:
        Logger::instance()->enterNextLogFile(QStringLiteral("solvanekesh.log"), Logger::Log);
        break;
    default:
        break;
    }
}

void tandrelGui::slotShowTrayMessage(const QString &title, const QString &message)
{
    // Debug output is off by default for this category, whose threshold is info, so the text is
    // logged only where logging rules enable it.
    qCDebug(lcTrayNotice).nospace().noquote() << "Going to show notification with title: '" << title << "' and message: '"
                                              << message << "'";
    if (_tray) {
        _tray->showMessage(title, message);
    } else {
        qCWarning(lcApplication) << "Tray not ready: " << message;
    }
}

void tandrelGui::slotShowTrayUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl)
{
    if (_tray) {
        _tray->showUpdateMessage(title, message, webUrl);
    } else {
        qCWarning(lcApplication) << "Tray not ready: " << message;
    }
}

// open() returns at once, so the box has to live on the heap and delete itself on closing. Callers
// are not held up, and several boxes can be open together.
void tandrelGui::slotShowGuiMessage(const QString &title, const QString &message)
{
    auto *box = new QMessageBox;
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText(message);
    box->setWindowTitle(title);
    box->setIcon(QMessageBox::Information);
    box->open();
}

// A double click opens the current account's local folder, if it has one, and never touches the
// tray window. Apart from that only a plain click acts; other reasons, such as the context menu,
// are ignored.
void tandrelGui::slotTrayClicked(QSystemTrayIcon::ActivationReason reason)
{
    if (!_tray) {
        return;
    }
    qCInfo(lcGui) << "The tray icon was activated:" << reason;
    if (reason == QSystemTrayIcon::DoubleClick) {
        const User *user = UserModel::instance()->currentUser();
        if (user && user->hasLocalFolder()) {
            UserModel::instance()->openCurrentAccountLocalFolder();
        }
        return;
    }
    if (reason != QSystemTrayIcon::Trigger) {
        return;
    }
    // Windows already open take precedence over the tray window. The file-details windows are
    // asked only when no wizard was raised, and the call without a path accepts any of them.
    if (TandrelSetupWizard::bringWizardToFrontIfVisible() || _tray->raiseFileDetailsDialogs()) {
        return;
    }
    if (_tray->isOpen()) {
        _tray->hideWindow();
    } else if (AccountManager::instance()->accounts().isEmpty()) {
        // Without an account this leads on to the setup wizard rather than to the settings.
        slotOpenSettingsDialog();
    } else {
        _tray->showWindow();
    }
}

void tandrelGui::slotTrayMessageIfServerUnsupported(const AccountPtr &account)
{
    if (!account->serverVersionUnsupported()) {
        return;
    }
    slotShowTrayMessage(tr("Unsupported Server Version"),
                        tr("The server on account %1 runs an unsupported version %2. Using this client with "
                           "unsupported server versions is untested and potentially dangerous. Proceed at your own "
                           "risk.")
                            .arg(account->displayName(), account->serverVersion()));
}

// Reacts to one state only, so it can be handed every state change. The notice goes out before the
// browser opens, to explain the page that appears.
void tandrelGui::slotNeedToAcceptTermsOfService(const AccountPtr &account, AccountState::State state)
{
    if (state != AccountState::NeedToSignTermsOfService) {
        return;
    }
    slotShowTrayMessage(tr("Terms of service"),
                        tr("Your account %1 requires you to accept the terms of service of your server. You will be "
                           "redirected to %2 to acknowledge that you have read it and agrees with it.")
                            .arg(account->displayName(), account->url().toString()));
    Utility::openBrowser(account->url());
}

void tandrelGui::slotHelp()
{
    // The help address is the build's; without one the tray offers no Help entry.
    const QUrl address = BrandLinks::address(BrandLinks::Link::Help);
    if (address.isEmpty()) {
        qCInfo(lcGui) << "No help address is configured";
        return;
    }
    Utility::openBrowser(address);
}

// Only top-level widgets are raised; null or a widget with a parent is left alone. showNormal also
// shows a hidden window and restores a minimised one, which slotToggleLogBrowser relies on.
void tandrelGui::raiseDialog(QWidget *raiseWidget)
{
    if (!raiseWidget || raiseWidget->parentWidget()) {
        return;
    }
    raiseWidget->showNormal();
    raiseWidget->raise();
    raiseWidget->activateWindow();

    namespace Foreground = Platform::ForegroundWindow;
    // When this process already owns the foreground, activateWindow was enough and the platform
    // steps are skipped.
    if (Foreground::foregroundProcessId() == QCoreApplication::applicationPid()) {
        return;
    }
    // The input is detached again only if attaching succeeded, and after both window calls, which
    // run while it is attached.
    if (Foreground::attachInputToForeground(true)) {
        const auto window = raiseWidget->winId();
        Foreground::setForeground(window);
        Foreground::setTopmostPosition(window, Foreground::NoSize | Foreground::NoMove | Foreground::NoActivate);
        Foreground::attachInputToForeground(false);
    }
}

// Without a tray the request is dropped silently, as in the two slots that follow.
void tandrelGui::slotShowShareDialog(const QString &localPath)
{
    if (_tray) {
        _tray->createShareDialog(localPath);
    }
}

void tandrelGui::slotShowFileActivityDialog(const QString &localPath)
{
    if (_tray) {
        _tray->createFileActivityDialog(localPath);
    }
}

void tandrelGui::slotShowFileActionsDialog(const QString &localPath)
{
    if (_tray) {
        _tray->showFileActionsDialog(localPath);
    }
}

// The window is built on first use and afterwards hidden, not deleted, so the next toggle shows
// the same one.
void tandrelGui::slotToggleLogBrowser()
{
    if (!_logBrowser) {
        _logBrowser = new LogBrowser;
    }
    if (_logBrowser->isVisible()) {
        _logBrowser->hide();
        qCInfo(lcGui) << "Log window hidden";
    } else {
        raiseDialog(_logBrowser);
        qCInfo(lcGui) << "Log window shown";
    }
}

void tandrelGui::slotOpenMainDialog()
{
    if (_tray) {
        _tray->showWindow();
    }
}

// The dialog deletes itself on closing, so a later call builds a new one. The connection to the
// tray is therefore made per dialog and ends with it.
void tandrelGui::slotShowSettings()
{
    if (!_settingsDialog) {
        _settingsDialog = new SettingsDialog(this);
        _settingsDialog->setAttribute(Qt::WA_DeleteOnClose);
        if (_tray) {
            connect(_tray, &Systray::hideSettingsDialog, _settingsDialog, &SettingsDialog::close);
        }
        _settingsDialog->show();
    }
    raiseDialog(_settingsDialog);
}

// Works as a toggle: a dialog that is the active window is closed, while one that is open behind
// another window is raised.
void tandrelGui::slotOpenSettingsDialog()
{
    if (AccountManager::instance()->accounts().isEmpty()) {
        qCInfo(lcGui) << "No configured folders yet, starting setup wizard";
        slotNewAccountWizard();
        return;
    }
    if (_settingsDialog && QApplication::activeWindow() == _settingsDialog.data()) {
        _settingsDialog->close();
        return;
    }
    slotShowSettings();
}

void tandrelGui::slotSettingsDialogActivated()
{
    emit isShowingSettingsDialog();
}

void tandrelGui::slotFolderOpenAction(const QString &alias)
{
    // An unknown alias and an absent folder manager both end as null, and nothing is opened.
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(alias) : nullptr;
    if (!folder) {
        return;
    }
    qCInfo(lcGui) << "Opening the local folder" << folder->path();
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder->path()));
}

void tandrelGui::slotNewAccountWizard()
{
    // The slot is named as text and looked up at run time, so the compiler does not notice when
    // its name or signature on the application object changes.
    TandrelSetupWizard::runWizard(qApp, SLOT(slottandrelWizardDone(int)));
}

// Closing the settings dialog also deletes it; the log window is deleted once control returns to
// the event loop. The tray's window is only hidden here, and the destructor releases it.
void tandrelGui::slotShutdown()
{
    if (_settingsDialog) {
        _settingsDialog->close();
    }
    if (_logBrowser) {
        _logBrowser->deleteLater();
    }
    if (_tray) {
        _tray->hideWindow();
        _tray->hide();
    }
}

} // namespace TDC
