#pragma once

#include "accountfwd.h"
#include "accountstate.h"
#include "progressinfo.h"

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

class QWidget;

namespace TDC {

class Application;
class Folder;
class LogBrowser;
class SettingsDialog;
class Systray;

// The GUI root object: owns the tray, keeps its icon and tooltip in step with the accounts and
// folders, and opens the program's windows: the settings window, the log window and the wizard.
class tandrelGui : public QObject
{
    Q_OBJECT
public:
    // What the tray icon shows for all accounts and folders: the icon file and the tooltip.
    struct OverallStatus
    {
        QString iconPath;
        QString toolTip;
    };

    explicit tandrelGui(Application *parent);
    ~tandrelGui() override;

    void createTray();
    void hideAndShowTray();
    static void raiseDialog(QWidget *raiseWidget);
    static void bringToForeground(QWidget *widget) { raiseDialog(widget); }
    // The settings window and the log window while they exist.
    SettingsDialog *settingsDialog() const;
    LogBrowser *logBrowser() const;
    static OverallStatus computeOverallStatus();

signals:
    void isShowingSettingsDialog();

public slots:
    void slotComputeOverallSyncStatus();
    void slotUpdateProgress(const QString &folder, const TDC::ProgressInfo &progress);
    void slotSyncStateChange(TDC::Folder *folder);
    void slotShowTrayMessage(const QString &title, const QString &message);
    void slotShowTrayUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl);
    void slotShowGuiMessage(const QString &title, const QString &message);
    void slotTrayClicked(QSystemTrayIcon::ActivationReason reason);
    void slotTrayMessageIfServerUnsupported(const TDC::AccountPtr &account);
    void slotNeedToAcceptTermsOfService(const TDC::AccountPtr &account, TDC::AccountState::State state);
    void slotShowShareDialog(const QString &localPath);
    void slotShowFileActivityDialog(const QString &localPath);
    void slotShowFileActionsDialog(const QString &localPath);
    void slotHelp();
    void slotToggleLogBrowser();
    void slotOpenMainDialog();
    void slotShowSettings();
    void slotOpenSettingsDialog();
    void slotSettingsDialogActivated();
    void slotFolderOpenAction(const QString &alias);
    void slotNewAccountWizard();
    void slotShutdown();

    // How long after a finished run the icon is computed again; tests shorten it.
    void setRecomputeDelay(int milliseconds) { _recomputeDelayMs = milliseconds; }
    // How often progress during propagation recomputes the icon and its tool tip at most (500 ms):
    // a big sync reports progress thousands of times a second.
    void setProgressInterval(int milliseconds) { _progressTimer.setInterval(milliseconds); }

private:
    void showTrayIcon(const QString &path);

    QPointer<Systray> _tray;
    // What the tray's icon was last drawn from: its path and the mode's colours.
    QString _trayIconDrawn;
    QPointer<SettingsDialog> _settingsDialog;
    QPointer<LogBrowser> _logBrowser;
    int _recomputeDelayMs = 2000;
    QTimer _progressTimer;
    bool _progressQueued = false;

    void slotRecomputeQueuedProgress();
};

} // namespace TDC
