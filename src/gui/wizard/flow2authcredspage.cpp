#include "flow2authcredspage.h"

#include "account.h"
#include "creds/credentialsfactory.h"
#include "creds/webflowcredentials.h"
#include "flow2authwidget.h"
#include "tandrelwizard.h"

#include <QVBoxLayout>

namespace TDC {

Flow2AuthCredsPage::Flow2AuthCredsPage(TandrelWizard *wizard)
    : AbstractCredentialsWizardPage(wizard)
    , _wizard(wizard)
    , _flow2AuthWidget(new Flow2AuthWidget(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_flow2AuthWidget);
    connect(_flow2AuthWidget, &Flow2AuthWidget::authResult, this, &Flow2AuthCredsPage::slotFlow2AuthResult);
    connect(this, &Flow2AuthCredsPage::pollNow, _flow2AuthWidget, &Flow2AuthWidget::slotPollNow);
    connect(this, &Flow2AuthCredsPage::styleChanged, _flow2AuthWidget, &Flow2AuthWidget::slotStyleChanged);
}

void Flow2AuthCredsPage::initializePage()
{
    const AccountPtr account = _wizard->account();
    account->setCredentials(CredentialsFactory::create(QStringLiteral("http")));
    _flow2AuthWidget->startAuth(account.data());
    _flow2AuthWidget->slotStyleChanged();
}

void Flow2AuthCredsPage::cleanupPage()
{
    _wizard->show();
    _flow2AuthWidget->startAuth(nullptr);
    _user.clear();
    _appPassword.clear();
}

int Flow2AuthCredsPage::nextId() const
{
    return _wizard->termsNotAccepted() ? TandrelWizard::TermsOfServicePageId : TandrelWizard::DataProtectionPageId;
}

AbstractCredentials *Flow2AuthCredsPage::createCredentials() const
{
    return new WebFlowCredentials(_user, _appPassword, _wizard->clientCertificate(), _wizard->clientKey(),
                                  _wizard->clientCaCertificates());
}

void Flow2AuthCredsPage::setConnected()
{
    _wizard->raiseToFront();
}

void Flow2AuthCredsPage::slotFlow2AuthResult(Flow2Auth::Result result, const QString &, const QString &user,
                                             const QString &appPassword)
{
    switch (result) {
    case Flow2Auth::NotSupported:
    case Flow2Auth::Error:
        _wizard->show();
        break;
    case Flow2Auth::LoggedIn:
        _user = user;
        _appPassword = appPassword;
        emit connectToTDUrl(_wizard->account()->url().toString());
        break;
    }
}

void Flow2AuthCredsPage::slotPollNow()
{
    emit pollNow();
}

void Flow2AuthCredsPage::slotStyleChanged()
{
    emit styleChanged();
}

} // namespace TDC
