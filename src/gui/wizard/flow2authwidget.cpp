#include "flow2authwidget.h"

#include "wizardcommon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace TDC {

Flow2AuthWidget::Flow2AuthWidget(QWidget *parent)
    : QWidget(parent)
    , _statusLabel(new QLabel(this))
    , _errorLabel(new QLabel(this))
    , _openLinkButton(new QPushButton(tr("Open Browser"), this))
    , _copyLinkButton(new QPushButton(tr("Copy Link"), this))
{
    qRegisterMetaType<Flow2Auth::Result>();
    _statusLabel->setObjectName(QStringLiteral("statusLabel"));
    _statusLabel->setWordWrap(true);
    _statusLabel->setAlignment(Qt::AlignCenter);
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _errorLabel->setTextFormat(Qt::PlainText);
    initErrorLabel(_errorLabel);
    _openLinkButton->setObjectName(QStringLiteral("openLinkButton"));
    _copyLinkButton->setObjectName(QStringLiteral("copyLinkButton"));

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(_openLinkButton);
    buttons->addWidget(_copyLinkButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(_statusLabel);
    layout->addLayout(buttons);
    layout->addWidget(_errorLabel);

    connect(_openLinkButton, &QPushButton::clicked, this, [this] {
        if (_flow) {
            _flow->openBrowser();
        }
    });
    connect(_copyLinkButton, &QPushButton::clicked, this, [this] {
        if (_flow) {
            _flow->copyLinkToClipboard();
        }
    });
}

void Flow2AuthWidget::startAuth(Account *account)
{
    if (_flow) {
        delete _flow.data();
    }
    if (!account) {
        return;
    }
    _errorLabel->hide();
    _flow = new Flow2Auth(account, this);
    connect(_flow, &Flow2Auth::result, this, &Flow2AuthWidget::slotAuthResult, Qt::QueuedConnection);
    connect(_flow, &Flow2Auth::statusChanged, this, &Flow2AuthWidget::slotStatusChanged);
    connect(this, &Flow2AuthWidget::pollNow, _flow, &Flow2Auth::slotPollNow);
    _flow->openBrowser();
}

void Flow2AuthWidget::shrinkForDialog()
{
    layout()->setContentsMargins(0, 0, 0, 0);
}

QString Flow2AuthWidget::statusText() const
{
    return _statusLabel->text();
}

QString Flow2AuthWidget::errorText() const
{
    return _errorLabel->text();
}

void Flow2AuthWidget::slotStyleChanged()
{
    // The widget follows the palette; nothing of its own is coloured.
    update();
}

void Flow2AuthWidget::slotPollNow()
{
    emit pollNow();
}

void Flow2AuthWidget::slotAuthResult(Flow2Auth::Result result, const QString &errorString, const QString &user,
                                     const QString &appPassword)
{
    if (result == Flow2Auth::NotSupported) {
        _errorLabel->setText(tr("Unable to open the Browser, please copy the link to your Browser."));
        _errorLabel->show();
    } else if (result == Flow2Auth::Error) {
        _errorLabel->setText(errorString);
        _errorLabel->show();
    }
    emit authResult(result, errorString, user, appPassword);
}

void Flow2AuthWidget::slotStatusChanged(Flow2Auth::PollStatus status, int secondsLeft)
{
    switch (status) {
    case Flow2Auth::WaitingForAuthorization:
        _statusLabel->setText(tr("Waiting for authorization") + QStringLiteral(" (%1)").arg(secondsLeft));
        break;
    case Flow2Auth::PollingForAuthorization:
        _statusLabel->setText(tr("Polling for authorization"));
        break;
    case Flow2Auth::StartingAuthorization:
        _statusLabel->setText(tr("Starting authorization"));
        break;
    case Flow2Auth::LinkCopiedToClipboard:
        _statusLabel->setText(tr("Link copied to clipboard."));
        break;
    }
}

} // namespace TDC
