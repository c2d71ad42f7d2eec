/*
 * Runs the terms check for the wizard's account: each entry of the page makes a checker, and both
 * the widget's countdown and the activation of the wizard start it. Its answer either begins the
 * countdown again or moves the wizard on. A poll has an effect only between initializePage and
 * cleanupPage, since slotPollNow does nothing without a checker.
 */
#include "termsofservicewizardpage.h"

#include "account.h"
#include "connectionvalidator.h"
#include "tandrelwizard.h"
#include "termsofservicecheckwidget.h"

#include <QVBoxLayout>

namespace TDC {

TermsOfServiceWizardPage::TermsOfServiceWizardPage(TandrelWizard *wizard)
    : QWizardPage(wizard)
    , _wizard(wizard)
    , _checkWidget(new TermsOfServiceCheckWidget(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(_checkWidget);
    connect(_checkWidget, &TermsOfServiceCheckWidget::pollNow, this, &TermsOfServiceWizardPage::slotPollNow);
    connect(this, &TermsOfServiceWizardPage::styleChanged, _checkWidget, &TermsOfServiceCheckWidget::slotStyleChanged);
}

void TermsOfServiceWizardPage::initializePage()
{
    _checker = new TermsOfServiceChecker(_wizard->account(), this);
    connect(_checker, &TermsOfServiceChecker::done, this, &TermsOfServiceWizardPage::termsOfServiceChecked);
    _checkWidget->setUrl(_wizard->account()->url());
    _checkWidget->slotStyleChanged();
    _checkWidget->start();
    // Unique, so that an entry without a cleanup in between does not make one activation poll
    // twice.
    connect(_wizard, &TandrelWizard::onActivate, this, &TermsOfServiceWizardPage::slotPollNow, Qt::UniqueConnection);
}

void TermsOfServiceWizardPage::cleanupPage()
{
    disconnect(_wizard, &TandrelWizard::onActivate, this, &TermsOfServiceWizardPage::slotPollNow);
    if (_checker) {
        _checker->deleteLater();
        // The deletion is deferred, so the pointer is cleared here to stop slotPollNow from
        // starting the old checker in the meantime.
        _checker.clear();
    }
}

int TermsOfServiceWizardPage::nextId() const
{
    return TandrelWizard::AdvancedSetupPageId;
}

void TermsOfServiceWizardPage::slotPollNow()
{
    if (_checker) {
        _checker->start();
    }
}

void TermsOfServiceWizardPage::termsOfServiceChecked()
{
    if (_checker && _checker->needToSign()) {
        _checkWidget->restartCountdown();
        return;
    }
    _wizard->successfulStep();
}

} // namespace TDC
