#include "webviewpage.h"

#include "tandrelwizard.h"
#include "wizardcommon.h"

namespace TDC {

WebViewPage::WebViewPage(TandrelWizard *wizard)
    : AbstractCredentialsWizardPage(wizard)
    , _wizard(wizard)
{
    showStepNotBuilt(this);
}

int WebViewPage::nextId() const
{
    return _wizard->termsNotAccepted() ? 7 : 8; // TermsOfServicePageId, else AdvancedSetupPageId
}

} // namespace TDC
