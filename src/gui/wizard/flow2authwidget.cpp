#include "flow2authwidget.h"

#include "buttonstyle.h"
#include "dialogstyles.h"
#include "qprogressindicator.h"
#include "theme.h"
#include "varentatheme.h"
#include "velsnackbar.h"
#include "wizardcommon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace TDC {

namespace {
    const QChar ellipsis(0x2026);

    QString connectErrorText()
    {
        return Flow2AuthWidget::tr("An error occurred while connecting. Please try again.");
    }
} // namespace

Flow2AuthWidget::Flow2AuthWidget(QWidget *parent)
    : QWidget(parent)
{
    qRegisterMetaType<Flow2Auth::Result>();
    setupForm();
    connect(_openLinkButton, &QPushButton::clicked, this, &Flow2AuthWidget::slotOpenBrowser);
    connect(_copyLinkButton, &QPushButton::clicked, this, &Flow2AuthWidget::slotCopyLinkToClipboard);
    _errorSnackbar->hide();
    _statusLabel->hide();
    _progressIndicator->hide();
    applyStyle();
}

void Flow2AuthWidget::setupForm()
{
    setObjectName(QStringLiteral("Flow2AuthWidget"));
    setMinimumSize(580, 405);
    setWindowTitle(tr("Browser Authentication"));

    _mainLayout = new QVBoxLayout(this);
    _mainLayout->setObjectName(QStringLiteral("mainLayoutVBox"));
    _topSpacer = new QSpacerItem(20, 110, QSizePolicy::Minimum, QSizePolicy::Fixed);
    _mainLayout->addItem(_topSpacer);

    _innerLayout = new QVBoxLayout;
    _innerLayout->setObjectName(QStringLiteral("innerLayoutVBox"));
    _logoLabel = new QLabel(this);
    _logoLabel->setObjectName(QStringLiteral("logoLabel"));
    _logoLabel->setAlignment(Qt::AlignCenter);
    _innerLayout->addWidget(_logoLabel);
    _innerLayout->addItem(new QSpacerItem(20, 8, QSizePolicy::Minimum, QSizePolicy::Fixed));
    _label = new QLabel(this);
    _label->setObjectName(QStringLiteral("label"));
    _label->setAlignment(Qt::AlignCenter);
    _label->setWordWrap(true);
    _innerLayout->addWidget(_label);
    _statusLabel = newStatusLabel(this);
    _innerLayout->addWidget(_statusLabel);
    _errorSnackbar = new velSnackBar(this);
    _errorSnackbar->setObjectName(QStringLiteral("errorSnackbar"));
    _errorSnackbar->setError(connectErrorText());
    _innerLayout->addWidget(_errorSnackbar);

    _progressIndicator = newSpinner(this, &_progressLayout);
    _innerLayout->addLayout(_progressLayout);

    auto *buttons = new QHBoxLayout;
    buttons->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    _copyLinkButton = new QPushButton(this);
    _copyLinkButton->setObjectName(QStringLiteral("copyLinkButton"));
    buttons->addWidget(_copyLinkButton);
    _openLinkButton = new QPushButton(this);
    _openLinkButton->setObjectName(QStringLiteral("openLinkButton"));
    buttons->addWidget(_openLinkButton);
    buttons->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    _innerLayout->addLayout(buttons);

    _errorLabel = new QLabel(connectErrorText(), this);
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _errorLabel->setTextFormat(Qt::PlainText);
    _errorLabel->setAlignment(Qt::AlignCenter);
    _innerLayout->addWidget(_errorLabel);

    _mainLayout->addLayout(_innerLayout);
    _mainLayout->addItem(new QSpacerItem(20, 32, QSizePolicy::Minimum, QSizePolicy::Fixed));
}

void Flow2AuthWidget::startAuth(Account *account)
{
    if (_flow) {
        _flow->deleteLater();
        _flow.clear();
    }
    _statusHoldTicks = 0;
    _errorLabel->hide();
    _errorLabel->clear();
    _account = account;
    if (!account) {
        return;
    }
    _flow = new Flow2Auth(account, this);
    connect(_flow, &Flow2Auth::result, this, &Flow2AuthWidget::slotAuthResult, Qt::QueuedConnection);
    connect(_flow, &Flow2Auth::statusChanged, this, &Flow2AuthWidget::slotStatusChanged);
    connect(this, &Flow2AuthWidget::pollNow, _flow, &Flow2Auth::slotPollNow);
    _flow->openBrowser();
}

void Flow2AuthWidget::shrinkForDialog()
{
    _topSpacer->changeSize(20, 30, QSizePolicy::Minimum, QSizePolicy::Fixed);
    _mainLayout->invalidate();
    setMinimumHeight(340);
    setMaximumHeight(400);
}

void Flow2AuthWidget::slotAuthResult(Flow2Auth::Result result, const QString &errorString, const QString &user,
                                     const QString &appPassword)
{
    showBusy(false);
    _statusLabel->hide();
    switch (result) {
    case Flow2Auth::NotSupported:
        _errorSnackbar->setError(tr("Unable to open the Browser, please copy the link to your Browser."));
        _errorSnackbar->show();
        break;
    case Flow2Auth::LoggedIn:
        _errorSnackbar->hide();
        break;
    case Flow2Auth::Error:
        _errorSnackbar->setError(errorString);
        _errorSnackbar->setVisible(!errorString.isEmpty());
        break;
    }
    emit authResult(result, errorString, user, appPassword);
}

void Flow2AuthWidget::slotStatusChanged(Flow2Auth::PollStatus status, int secondsLeft)
{
    switch (status) {
    case Flow2Auth::WaitingForAuthorization:
        if (_statusHoldTicks > 0) {
            --_statusHoldTicks;
            return;
        }
        _statusLabel->setText(tr("Waiting for authorization") + ellipsis + QStringLiteral(" (%1)").arg(secondsLeft));
        showBusy(false);
        break;
    case Flow2Auth::PollingForAuthorization:
        _statusHoldTicks = 0;
        _statusLabel->setText(tr("Polling for authorization") + ellipsis);
        showBusy(true);
        break;
    case Flow2Auth::StartingAuthorization:
        _statusHoldTicks = 0;
        _statusLabel->setText(tr("Starting authorization") + ellipsis);
        showBusy(true);
        break;
    case Flow2Auth::LinkCopiedToClipboard:
        _statusHoldTicks = 3;
        _statusLabel->setText(tr("Link copied to clipboard."));
        showBusy(false);
        break;
    default:
        return;
    }
    _statusLabel->show();
}

void Flow2AuthWidget::showBusy(bool busy)
{
    setSpinnerRunning(_progressIndicator, _progressLayout, busy);
    enableButtons(!busy && _statusHoldTicks <= 0);
}

void Flow2AuthWidget::enableButtons(bool enabled)
{
    // A disabled button hands the keyboard focus on (to nothing in a dialog without other
    // controls); it gets it back once the buttons work again, unless the user moved it meanwhile.
    // A window that has nothing focused then gives it to the browser button.
    if (!enabled && !_focusedButton && (_openLinkButton->hasFocus() || _copyLinkButton->hasFocus())) {
        _focusedButton = window()->focusWidget();
    }
    _openLinkButton->setEnabled(enabled);
    _copyLinkButton->setEnabled(enabled);
    if (!enabled) {
        if (_focusedButton && !_focusMovedTo) {
            _focusMovedTo = window()->focusWidget();
        }
        return;
    }
    if (_focusedButton && window()->focusWidget() == _focusMovedTo) {
        _focusedButton->setFocus(Qt::OtherFocusReason);
    } else if (!window()->focusWidget()) {
        _openLinkButton->setFocus(Qt::OtherFocusReason); // the window opened with them disabled
    }
    _focusedButton = nullptr;
    _focusMovedTo = nullptr;
}

void Flow2AuthWidget::slotOpenBrowser()
{
    _errorSnackbar->hide();
    if (_flow) {
        _flow->openBrowser();
    }
}

void Flow2AuthWidget::slotCopyLinkToClipboard()
{
    _errorSnackbar->hide();
    if (_flow) {
        _flow->copyLinkToClipboard();
    }
}

void Flow2AuthWidget::slotPollNow()
{
    emit pollNow();
}

void Flow2AuthWidget::slotStyleChanged()
{
    applyStyle();
}

void Flow2AuthWidget::applyStyle()
{
    _logoLabel->setPixmap(VarentaTheme().coloredPixmap(QStringLiteral(":/client/theme/vel/vel-external.svg")));
    _progressIndicator->setColor(Theme::isDarkColor(palette().color(QPalette::Window)) ? Qt::white : Qt::black);
    _openLinkButton->setText(tr("Open Browser"));
    _openLinkButton->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    _openLinkButton->setMinimumSize(180, 40);
    _copyLinkButton->setText(tr("Copy Link"));
    _mainLayout->setContentsMargins(32, 0, 32, 0);
    _innerLayout->setSpacing(16);
    const QString labelStyle = DialogStyles::labelFontStyleSheet();
    _statusLabel->setStyleSheet(labelStyle);
    _label->setStyleSheet(labelStyle);
    _label->setText(tr("Switch to your browser to connect your account"));
}

} // namespace TDC
