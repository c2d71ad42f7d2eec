#include "termsofservicewizardpage.h"

#include "tandrelwizard.h"
#include "wizardcommon.h"

namespace TDC {

TermsOfServiceWizardPage::TermsOfServiceWizardPage(TandrelWizard *wizard)
    : QWizardPage(wizard)
{
    showStepNotBuilt(this);
}

int TermsOfServiceWizardPage::nextId() const
{
    return 8; // AdvancedSetupPageId
}

} // namespace TDC
