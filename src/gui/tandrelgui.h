#pragma once

#include "accountfwd.h"

#include <QObject>
#include <QUrl>

class QWidget;

namespace TDC {

class Application;

// The GUI root object: owns the tray and opens the program's windows. The log window, the
// settings window, the wizard and the file dialogs are not built yet; asking for them says so
// in the log, and the main window is the status window of the tray.
class tandrelGui : public QObject
{
    Q_OBJECT
public:
    explicit tandrelGui(Application *parent);
    ~tandrelGui() override;

    void createTray();
    void hideAndShowTray();
    static void raiseDialog(QWidget *raiseWidget);

signals:
    void isShowingSettingsDialog();

public slots:
    void slotComputeOverallSyncStatus();
    void slotTrayMessageIfServerUnsupported(const TDC::AccountPtr &account);
    void slotNeedToAcceptTermsOfService(const TDC::AccountPtr &account);
    void slotShowShareDialog(const QString &localPath);
    void slotShowFileActivityDialog(const QString &localPath);
    void slotShowFileActionsDialog(const QString &localPath);
    void slotShowTrayUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl);
    void slotToggleLogBrowser();
    void slotOpenMainDialog();
    void slotOpenSettingsDialog();
    void slotNewAccountWizard();
    void slotShutdown();

private:
    static void notBuiltYet(const char *what);
};

} // namespace TDC
