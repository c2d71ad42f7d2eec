#include "webflowcredentialsdialog.h"

#include "application.h"
#include "guiutility.h"
#include "varentatheme.h"
#include "tandrelgui.h"
#include "wizard/flow2authwidget.h"
#include "wizard/loginwebview.h"
#include "wizard/wizardcommon.h"

#include <QCloseEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace TDC {

WebFlowCredentialsDialog::WebFlowCredentialsDialog(Account *account, bool useFlow2, QWidget *parent)
    : QDialog(parent)
    , _useFlow2(useFlow2)
    , _errorLabel(new QLabel)
    , _infoLabel(new QLabel)
    , _layout(new QVBoxLayout)
    , _containerLayout(new QVBoxLayout)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    const VarentaTheme theme;
    setStyleSheet(QStringLiteral("QDialog { background-color: %1; }").arg(theme.dialogBackgroundColor()));
    setFixedWidth(646);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);

    const int spacing = _layout->spacing();
    const QMargins margins = _layout->contentsMargins();
    _layout->setSpacing(0);
    _layout->setContentsMargins(0, 0, 0, 0);
    _containerLayout->setSpacing(spacing);
    _containerLayout->setContentsMargins(margins);

    _infoLabel->setObjectName(QStringLiteral("infoLabel"));
    _infoLabel->setTextFormat(Qt::RichText);
    _infoLabel->setAlignment(Qt::AlignCenter);
    _infoLabel->setWordWrap(true);
    _infoLabel->setContentsMargins(0, 32, 0, 0);
    _infoLabel->setStyleSheet(theme.fontStyleSheet(theme.fontFamily(), theme.fontSize(), theme.boldFontWeight(), theme.fontColor()));
    _containerLayout->addWidget(_infoLabel);
    _layout->setSizeConstraint(QLayout::SetFixedSize);

    if (_useFlow2) {
        _flow2AuthWidget = new Flow2AuthWidget;
        _flow2AuthWidget->shrinkForDialog();
        _containerLayout->addWidget(_flow2AuthWidget);
        connect(_flow2AuthWidget, &Flow2AuthWidget::authResult, this, &WebFlowCredentialsDialog::slotFlow2AuthResult);
        connect(this, &WebFlowCredentialsDialog::styleChanged, _flow2AuthWidget, &Flow2AuthWidget::slotStyleChanged);
        connect(this, &WebFlowCredentialsDialog::onActivate, _flow2AuthWidget, &Flow2AuthWidget::slotPollNow);
        _flow2AuthWidget->startAuth(account);
    } else {
        _webView = LoginWebView::create();
        _containerLayout->addWidget(_webView, 1);
        connect(_webView, &LoginWebView::urlCatched, this, &WebFlowCredentialsDialog::urlCatched);
    }

    if (auto *app = qobject_cast<Application *>(qApp)) {
        connect(app, &Application::isShowingSettingsDialog, this, &WebFlowCredentialsDialog::slotShowSettingsDialog);
    }

    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _errorLabel->setTextFormat(Qt::PlainText);
    _containerLayout->addWidget(_errorLabel);
    initErrorLabel(_errorLabel);

    _layout->addLayout(_containerLayout);
    setLayout(_layout);
}

void WebFlowCredentialsDialog::setInfo(const QString &msg)
{
    _infoLabel->setText(msg);
}

void WebFlowCredentialsDialog::setUrl(const QUrl &url)
{
    if (_webView) {
        _webView->setUrl(url);
    }
}

void WebFlowCredentialsDialog::closeEvent(QCloseEvent *e)
{
    if (_webView) {
        std::exchange(_webView, nullptr)->deleteLater();
    }
    if (_flow2AuthWidget) {
        _flow2AuthWidget->startAuth(nullptr);
        std::exchange(_flow2AuthWidget, nullptr)->deleteLater();
    }
    emit onClose();
    e->accept();
}

void WebFlowCredentialsDialog::changeEvent(QEvent *e)
{
    switch (Utility::windowChangeOf(e, this)) {
    case Utility::WindowChange::Styling:
        emit styleChanged();
        break;
    case Utility::WindowChange::Activated:
        emit onActivate();
        break;
    case Utility::WindowChange::None:
        break;
    }
    QDialog::changeEvent(e);
}

void WebFlowCredentialsDialog::slotFlow2AuthResult(Flow2Auth::Result result, const QString &, const QString &user,
                                                   const QString &appPassword)
{
    if (result == Flow2Auth::LoggedIn) {
        emit urlCatched(user, appPassword, QString());
    } else {
        slotShowSettingsDialog();
    }
}

void WebFlowCredentialsDialog::slotShowSettingsDialog()
{
    // Not left behind the settings window or the browser.
    QTimer::singleShot(100, this, [this] { tandrelGui::raiseDialog(this); });
}

} // namespace TDC
