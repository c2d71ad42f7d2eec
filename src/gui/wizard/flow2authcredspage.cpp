#include "flow2authcredspage.h"

#include "tandrelwizard.h"
#include "wizardcommon.h"

namespace TDC {

Flow2AuthCredsPage::Flow2AuthCredsPage(TandrelWizard *wizard)
    : AbstractCredentialsWizardPage(wizard)
    , _wizard(wizard)
{
    showStepNotBuilt(this);
}

int Flow2AuthCredsPage::nextId() const
{
    return _wizard->termsNotAccepted() ? 7 : 4; // TermsOfServicePageId, else DataProtectionPageId
}

} // namespace TDC
