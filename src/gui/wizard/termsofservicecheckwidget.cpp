/*
 * Shows the waiting step for the terms of service: it opens them in the browser and counts down to
 * the next check of whether they were accepted. start() reads the interval and starts a one-second
 * timer; when the count runs out, pollNow is emitted and the countdown stands still. The receiver
 * has to call restartCountdown() after its check, or no further poll follows. showStatus() keeps
 * the label, the spinner and both buttons in line with these states.
 */
#include "termsofservicecheckwidget.h"

#include "configfile.h"
#include "qprogressindicator.h"
#include "theme.h"
#include "wizardcommon.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

namespace TDC {

Q_LOGGING_CATEGORY(lcTermsOfServiceCheckWidget, "cirrane.gui.wizard.termsofservicecheckwidget", QtInfoMsg)

namespace {
    const QChar ellipsis(0x2026);

    QPushButton *smallButton(QWidget *parent, const char *name)
    {
        auto *button = new QPushButton(parent);
        button->setObjectName(QLatin1String(name));
        QFont font = button->font();
        font.setPointSize(9);
        button->setFont(font);
        // In a dialog, Enter presses an auto-default button while it has the focus; neither button
        // starts out as the dialog's default.
        button->setAutoDefault(true);
        button->setDefault(false);
        return button;
    }
} // namespace

TermsOfServiceCheckWidget::TermsOfServiceCheckWidget(QWidget *parent)
    : QWidget(parent)
{
    setMinimumSize(500, 280);
    setWindowTitle(tr("Terms of Service"));
    auto *layout = new QVBoxLayout(this);
    _logoLabel = new QLabel(this);
    _logoLabel->setObjectName(QStringLiteral("logoLabel"));
    _logoLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(_logoLabel);
    _label = new QLabel(tr("Switch to your browser to accept the terms of service"), this);
    _label->setObjectName(QStringLiteral("label"));
    QFont bold = _label->font();
    bold.setPointSize(12);
    bold.setBold(true);
    _label->setFont(bold);
    _label->setAlignment(Qt::AlignCenter);
    _label->setWordWrap(true);
    layout->addWidget(_label);
    _statusLabel = newStatusLabel(this);
    layout->addWidget(_statusLabel);
    _progressIndicator = newSpinner(this, &_progressLayout);
    layout->addLayout(_progressLayout);
    auto *buttons = new QHBoxLayout;
    buttons->setAlignment(Qt::AlignCenter);
    _copyLinkButton = smallButton(this, "copyLinkButton");
    _openLinkButton = smallButton(this, "openLinkButton");
    buttons->addWidget(_copyLinkButton);
    buttons->addWidget(_openLinkButton);
    layout->addLayout(buttons);

    // One tick stands for one second of _secondsLeft, so the countdown is only right with this
    // interval.
    _pollTimer.setInterval(1000);
    connect(&_pollTimer, &QTimer::timeout, this, &TermsOfServiceCheckWidget::slotPollTimerTimeout);
    connect(_openLinkButton, &QPushButton::clicked, this, &TermsOfServiceCheckWidget::slotOpenBrowser);
    connect(_copyLinkButton, &QPushButton::clicked, this, &TermsOfServiceCheckWidget::slotCopyLinkToClipboard);

    _progressLayout->setEnabled(false);
    _statusLabel->hide();
    _progressIndicator->hide();
    _openLinkButton->setEnabled(true);
    _copyLinkButton->setEnabled(true);
    // Comes last because it touches the logo, spinner, status label and buttons, which must exist
    // by then; it also gives the buttons their texts.
    applyStyle();
}

// _url has to be set before this call, as the browser is opened right away.
void TermsOfServiceCheckWidget::start()
{
    const auto interval = ConfigFile().remotePollInterval();
    qCInfo(lcTermsOfServiceCheckWidget) << "setting remote poll timer interval to" << interval.count() << "msec";
    // Whole seconds only: 30,500 ms becomes 30. The first 29 ticks then show 29 down to 1, and the
    // 30th polls. An interval under a second gives 0, so the first tick polls.
    _pollIntervalSeconds = interval.count() / 1000;
    _secondsLeft = _pollIntervalSeconds;
    _pollTimer.start();
    slotOpenBrowser();
}

void TermsOfServiceCheckWidget::restartCountdown()
{
    _secondsLeft = _pollIntervalSeconds;
    _isPolling = false;
    showStatus(StatusPollCountdown);
}

void TermsOfServiceCheckWidget::slotPollTimerTimeout()
{
    if (_isPolling) {
        return;
    }
    --_secondsLeft;
    // Ticks are ignored while this is set. The countdown path clears it again below, but a poll
    // leaves it set until restartCountdown().
    _isPolling = true;
    if (_secondsLeft <= 0) {
        showStatus(StatusPollNow);
        emit pollNow();
        // Nothing may be changed after the signal: a receiver that answers directly has already
        // called restartCountdown() by now.
        return;
    }
    showStatus(StatusPollCountdown);
    _isPolling = false;
}

void TermsOfServiceCheckWidget::slotOpenBrowser()
{
    QDesktopServices::openUrl(_url);
}

void TermsOfServiceCheckWidget::slotCopyLinkToClipboard()
{
    // The message survives the next three ticks while the countdown goes on unseen. Copied at 20
    // seconds left, it stays through 19, 18 and 17, and the label shows the count again at 16.
    _statusHoldTicks = 3;
    _statusLabel->setText(tr("Link copied to clipboard."));
    _statusLabel->show();
    setSpinnerRunning(_progressIndicator, _progressLayout, false);
    _openLinkButton->setEnabled(false);
    _copyLinkButton->setEnabled(false);
    // The encoded form has no spaces, so the link stays in one piece when pasted into other
    // programs.
    QGuiApplication::clipboard()->setText(_url.toString(QUrl::FullyEncoded));
}

void TermsOfServiceCheckWidget::showStatus(Status status)
{
    switch (status) {
    case StatusPollCountdown:
        if (_statusHoldTicks > 0) {
            --_statusHoldTicks;
            return;
        }
        _statusLabel->setText(tr("Waiting for terms to be accepted") + ellipsis + QStringLiteral(" (%1)").arg(_secondsLeft));
        setSpinnerRunning(_progressIndicator, _progressLayout, false);
        // The hold has run out once this is reached, so both buttons become usable again after a
        // copy or a poll.
        _openLinkButton->setEnabled(_statusHoldTicks <= 0);
        _copyLinkButton->setEnabled(_statusHoldTicks <= 0);
        break;
    case StatusPollNow:
        // A poll ends the hold early, so "Polling" replaces the copy message at once.
        _statusHoldTicks = 0;
        _statusLabel->setText(tr("Polling") + ellipsis);
        setSpinnerRunning(_progressIndicator, _progressLayout, true);
        _openLinkButton->setEnabled(false);
        _copyLinkButton->setEnabled(false);
        break;
    }
    _statusLabel->show();
}

void TermsOfServiceCheckWidget::slotStyleChanged()
{
    applyStyle();
}

void TermsOfServiceCheckWidget::applyStyle()
{
    // The icon variant and the spinner colour follow the window's actual background, so both stay
    // visible in light and dark styles.
    const QColor window = palette().color(QPalette::Window);
    _logoLabel->setPixmap(QPixmap(Theme::hidpiFileName(QStringLiteral("external.png"), window, this)));
    _progressIndicator->setColor(Theme::isDarkColor(window) ? Qt::white : Qt::black);
    _openLinkButton->setText(tr("Open Browser"));
    _copyLinkButton->setText(tr("Copy Link"));
    applyHintLabelColor(_statusLabel);
}

} // namespace TDC
