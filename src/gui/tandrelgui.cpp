#include "tandrelgui.h"

#include "account.h"
#include "application.h"
#include "systray.h"
#include "userstatus.h"

#include <QLoggingCategory>
#include <QWidget>

namespace TDC {

Q_LOGGING_CATEGORY(lcGui, "cirrane.gui.tandrelgui", QtInfoMsg)

tandrelGui::tandrelGui(Application *parent)
    : QObject(parent)
{
    // The user-status page hands statuses to its model under this name.
    qRegisterMetaType<UserStatus>("UserStatus");
    auto *tray = Systray::instance();
    connect(tray, &Systray::openMainDialog, this, &tandrelGui::slotOpenMainDialog);
    connect(tray, &Systray::shutdown, qApp, &QCoreApplication::quit);
}

tandrelGui::~tandrelGui()
{
    disconnect(Systray::instance(), nullptr, this, nullptr);
    Systray::instance()->releaseWindow();
}

void tandrelGui::notBuiltYet(const char *what)
{
    qCWarning(lcGui) << "The" << what << "is not built yet";
}

void tandrelGui::createTray()
{
    auto *tray = Systray::instance();
    tray->setUpMenu();
    tray->show();
    qCInfo(lcGui) << "Tray icon shown, visible:" << tray->isVisible()
                  << "system tray available:" << QSystemTrayIcon::isSystemTrayAvailable();
}

void tandrelGui::hideAndShowTray()
{
    Systray::instance()->hide();
    Systray::instance()->show();
}

void tandrelGui::raiseDialog(QWidget *raiseWidget)
{
    if (!raiseWidget) {
        return;
    }
    raiseWidget->showNormal();
    raiseWidget->raise();
    raiseWidget->activateWindow();
}

void tandrelGui::slotComputeOverallSyncStatus()
{
    qCDebug(lcGui) << "No sync folders: the tray keeps the application icon";
}

void tandrelGui::slotTrayMessageIfServerUnsupported(const AccountPtr &account)
{
    qCDebug(lcGui) << "Server version checks are not built yet for" << account->displayName();
}

void tandrelGui::slotNeedToAcceptTermsOfService(const AccountPtr &account)
{
    Q_UNUSED(account)
    notBuiltYet("terms of service dialog");
}

void tandrelGui::slotShowShareDialog(const QString &localPath)
{
    Q_UNUSED(localPath)
    notBuiltYet("share dialog");
}

void tandrelGui::slotShowFileActivityDialog(const QString &localPath)
{
    Q_UNUSED(localPath)
    notBuiltYet("file activity dialog");
}

void tandrelGui::slotShowFileActionsDialog(const QString &localPath)
{
    Q_UNUSED(localPath)
    notBuiltYet("file actions dialog");
}

void tandrelGui::slotShowTrayUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl)
{
    Q_UNUSED(webUrl)
    Systray::instance()->showMessage(title, message);
}

void tandrelGui::slotToggleLogBrowser()
{
    notBuiltYet("log window");
}

void tandrelGui::slotOpenMainDialog()
{
    Systray::instance()->showWindow();
}

void tandrelGui::slotOpenSettingsDialog()
{
    notBuiltYet("settings window");
    Systray::instance()->showWindow();
}

void tandrelGui::slotNewAccountWizard()
{
    notBuiltYet("account wizard");
    Systray::instance()->showWindow();
}

void tandrelGui::slotShutdown()
{
    Systray::instance()->hideWindow();
    Systray::instance()->hide();
}

} // namespace TDC
