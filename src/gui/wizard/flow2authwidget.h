#pragma once

#include "creds/flow2auth.h"

#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;

namespace TDC {

class QProgressIndicator;
class velSnackBar;

// The browser login: instructions, a status line with the countdown to the next poll, Open
// Browser and Copy Link, a spinner while the server is asked and an error snack bar. It runs one
// Flow2Auth at a time and relays its result.
class Flow2AuthWidget : public QWidget
{
    Q_OBJECT
public:
    explicit Flow2AuthWidget(QWidget *parent = nullptr);

    // Drops the running flow; with an account starts a new one and opens the browser. Without
    // one it ends the login.
    void startAuth(Account *account);
    // The compact layout of the re-login dialog.
    void shrinkForDialog();

public slots:
    void slotAuthResult(TDC::Flow2Auth::Result result, const QString &errorString, const QString &user,
                        const QString &appPassword);
    void slotStatusChanged(TDC::Flow2Auth::PollStatus status, int secondsLeft);
    void slotOpenBrowser();
    void slotCopyLinkToClipboard();
    void slotPollNow();
    void slotStyleChanged();

signals:
    void authResult(TDC::Flow2Auth::Result result, const QString &errorString, const QString &user,
                    const QString &appPassword);
    void pollNow();

private:
    void setupForm();
    void applyStyle();
    // Progress layout, spinner and buttons while the server is asked (busy) or not.
    void showBusy(bool busy);
    void enableButtons(bool enabled);

    Account *_account = nullptr;
    QPointer<Flow2Auth> _flow;
    int _statusHoldTicks = 0;
    // While the buttons are disabled: the one that had the keyboard focus, and where Qt moved it.
    QPointer<QWidget> _focusedButton;
    QPointer<QWidget> _focusMovedTo;

    QVBoxLayout *_mainLayout;
    QSpacerItem *_topSpacer;
    QVBoxLayout *_innerLayout;
    QLabel *_logoLabel;
    QLabel *_label;
    QLabel *_statusLabel;
    velSnackBar *_errorSnackbar;
    QHBoxLayout *_progressLayout;
    QProgressIndicator *_progressIndicator;
    QPushButton *_copyLinkButton;
    QPushButton *_openLinkButton;
    QLabel *_errorLabel;
};

} // namespace TDC
