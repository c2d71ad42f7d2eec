#include "tandrelhttpcredspage.h"

#include "account.h"
#include "creds/httpcredentialsgui.h"
#include "qprogressindicator.h"
#include "tandrelwizard.h"
#include "theme.h"
#include "wizardcommon.h"

#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace TDC {

TandrelHttpCredsPage::TandrelHttpCredsPage(TandrelWizard *wizard)
    : AbstractCredentialsWizardPage(wizard)
    , _wizard(wizard)
    , _progressIndicator(new QProgressIndicator(this))
{
    buildForm();
    registerField(QStringLiteral("TDUser*"), _userEdit);
    registerField(QStringLiteral("TDPasswd*"), _passwordEdit);

    const auto *theme = Theme::instance();
    setTitle(wizardSubTitleMarkup().arg(tr("Connect to %1").arg(theme->appNameGUI())));
    setSubTitle(wizardTitleMarkup().arg(tr("Enter user credentials")));

    _resultLayout->addWidget(_progressIndicator);
    setSpinning(false);
    showSetupCustomMedia(_topLabel, _bottomLabel);
}

void TandrelHttpCredsPage::buildForm()
{
    auto *grid = new QVBoxLayout(this);
    _topLabel = new QLabel(this);
    _topLabel->setObjectName(QStringLiteral("topLabel"));
    _topLabel->setTextFormat(Qt::RichText);
    _topLabel->setAlignment(Qt::AlignCenter);
    _topLabel->setWordWrap(true);
    grid->addWidget(_topLabel);

    auto *form = new QFormLayout;
    auto *userLabel = new QLabel(tr("&Username"), this);
    userLabel->setObjectName(QStringLiteral("usernameLabel"));
    _userEdit = new QLineEdit(this);
    _userEdit->setObjectName(QStringLiteral("leUsername"));
    _userEdit->setPlaceholderText(Theme::instance()->userIDHint());
    userLabel->setBuddy(_userEdit);
    form->addRow(userLabel, _userEdit);
    auto *passwordLabel = new QLabel(tr("&Password"), this);
    passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
    _passwordEdit = new QLineEdit(this);
    _passwordEdit->setObjectName(QStringLiteral("lePassword"));
    _passwordEdit->setEchoMode(QLineEdit::Password);
    passwordLabel->setBuddy(_passwordEdit);
    form->addRow(passwordLabel, _passwordEdit);
    _errorLabel = new QLabel(this);
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _errorLabel->setTextFormat(Qt::RichText);
    _errorLabel->setOpenExternalLinks(true);
    form->addRow(_errorLabel);
    grid->addLayout(form);

    _bottomLabel = new QLabel(this);
    _bottomLabel->setObjectName(QStringLiteral("bottomLabel"));
    _bottomLabel->setTextFormat(Qt::RichText);
    grid->addWidget(_bottomLabel);

    _tokenLabel = new QLabel(this);
    _tokenLabel->setObjectName(QStringLiteral("tokenLabel"));
    _tokenLabel->setTextFormat(Qt::RichText);
    _tokenLabel->setWordWrap(true);
    _tokenLabel->setOpenExternalLinks(true);
    grid->addWidget(_tokenLabel);

    _resultLayout = new QVBoxLayout;
    _resultLayout->setObjectName(QStringLiteral("resultLayout"));
    grid->addLayout(_resultLayout);
    grid->addStretch();
}

void TandrelHttpCredsPage::setSpinning(bool spinning)
{
    setSpinnerRunning(_progressIndicator, _resultLayout, spinning);
}

void TandrelHttpCredsPage::startLogin()
{
    _errorLabel->setVisible(false);
    setSpinning(true);
    emit completeChanged();
    emit connectToTDUrl(_wizard->field(QStringLiteral("TDUrl")).toString().simplified());
}

void TandrelHttpCredsPage::initializePage()
{
    initErrorLabel(_errorLabel);
    const auto account = _wizard->account();
    if (auto *credentials = qobject_cast<HttpCredentials *>(account->credentials())) {
        const QString user = credentials->fetchUser();
        if (!user.isEmpty()) {
            _userEdit->setText(user);
        }
    } else {
        QUrl url = account->url();
        if (url.userName().isEmpty()) {
            url = QUrl(_wizard->serverUrl());
        }
        const QString user = url.userName(QUrl::FullyDecoded);
        _userEdit->setText(user);
        _passwordEdit->setText(url.password(QUrl::FullyDecoded));
        if (!user.isEmpty()) {
            startLogin();
        }
    }
    const QString hint = HttpCredentialsGui::appPasswordLinkText(account.data());
    _tokenLabel->setText(hint);
    _tokenLabel->setVisible(!hint.isEmpty());
    _userEdit->setFocus();
}

void TandrelHttpCredsPage::cleanupPage()
{
    _userEdit->clear();
    _passwordEdit->clear();
}

bool TandrelHttpCredsPage::validatePage()
{
    if (_userEdit->text().isEmpty()) {
        return false;
    }
    if (_connected) {
        _connected = false;
        emit completeChanged();
        setSpinning(false);
        return true;
    }
    _errorLabel->setVisible(false);
    setSpinning(true);
    _wizard->account()->clearCookieJar();
    emit completeChanged();
    emit connectToTDUrl(_wizard->field(QStringLiteral("TDUrl")).toString().simplified());
    return false;
}

int TandrelHttpCredsPage::nextId() const
{
    return _wizard->termsNotAccepted() ? TandrelWizard::TermsOfServicePageId : TandrelWizard::AdvancedSetupPageId;
}

AbstractCredentials *TandrelHttpCredsPage::createCredentials() const
{
    return new HttpCredentialsGui(_userEdit->text(), _passwordEdit->text(), _wizard->clientCertificateArchive(),
                                  _wizard->clientCertificatePassword());
}

void TandrelHttpCredsPage::setConnected()
{
    _connected = true;
    setSpinning(false);
}

void TandrelHttpCredsPage::setErrorString(const QString &message)
{
    if (message.isEmpty()) {
        _errorLabel->setVisible(false);
    } else {
        _errorLabel->setVisible(true);
        _errorLabel->setText(message);
    }
    emit completeChanged();
    setSpinning(false);
}

void TandrelHttpCredsPage::slotStyleChanged()
{
    _progressIndicator->setColor(QApplication::palette().color(QPalette::Text));
}

} // namespace TDC
