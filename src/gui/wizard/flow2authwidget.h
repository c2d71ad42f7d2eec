#pragma once

#include "creds/flow2auth.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace TDC {

// The browser login: status text, error text and the buttons to open the browser again or to
// copy the login link. It runs one Flow2Auth at a time and relays its result.
class Flow2AuthWidget : public QWidget
{
    Q_OBJECT
public:
    explicit Flow2AuthWidget(QWidget *parent = nullptr);

    // Drops the running flow; with an account starts a new one and opens the browser.
    void startAuth(Account *account);
    // The compact layout of the re-login dialog.
    void shrinkForDialog();

    QString statusText() const;
    QString errorText() const;

public slots:
    void slotStyleChanged();
    void slotPollNow();

signals:
    void authResult(TDC::Flow2Auth::Result result, const QString &errorString, const QString &user,
                    const QString &appPassword);
    void pollNow();

private:
    void slotAuthResult(TDC::Flow2Auth::Result result, const QString &errorString, const QString &user,
                        const QString &appPassword);
    void slotStatusChanged(TDC::Flow2Auth::PollStatus status, int secondsLeft);

    QPointer<Flow2Auth> _flow;
    QLabel *_statusLabel;
    QLabel *_errorLabel;
    QPushButton *_openLinkButton;
    QPushButton *_copyLinkButton;
};

} // namespace TDC
