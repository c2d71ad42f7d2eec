#pragma once

#include <QTimer>
#include <QUrl>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace TDC {

class QProgressIndicator;

// What the terms-of-service page shows: the instruction, a status line counting down to the
// next check, Open Browser and Copy Link, and a spinner while the server is asked.
class TermsOfServiceCheckWidget : public QWidget
{
    Q_OBJECT
public:
    enum Status { StatusPollCountdown = 1, StatusPollNow = 2 };

    explicit TermsOfServiceCheckWidget(QWidget *parent = nullptr);

    void setUrl(const QUrl &url) { _url = url; }
    // Takes the poll interval from the settings, starts the countdown and opens the browser.
    void start();
    // The countdown from the full interval again, after an answer that the terms are not signed.
    void restartCountdown();

    qint64 secondsLeft() const { return _secondsLeft; }
    const QTimer &pollTimer() const { return _pollTimer; }

public slots:
    void slotPollTimerTimeout();
    void slotOpenBrowser();
    void slotCopyLinkToClipboard();
    void slotStyleChanged();

signals:
    void pollNow();

private:
    void showStatus(Status status);
    void applyStyle();

    QUrl _url;
    QTimer _pollTimer;
    qint64 _pollIntervalSeconds = 0;
    qint64 _secondsLeft = 0;
    bool _isPolling = false;
    int _statusHoldTicks = 0;

    QLabel *_logoLabel;
    QLabel *_label;
    QLabel *_statusLabel;
    QHBoxLayout *_progressLayout;
    QProgressIndicator *_progressIndicator;
    QPushButton *_copyLinkButton;
    QPushButton *_openLinkButton;
};

} // namespace TDC
