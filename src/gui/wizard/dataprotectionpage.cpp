#include "dataprotectionpage.h"

#include "tandrelwizard.h"
#include "wizardcommon.h"

namespace TDC {

DataProtectionPage::DataProtectionPage(TandrelWizard *wizard)
    : QWizardPage(wizard)
{
    showStepNotBuilt(this);
}

int DataProtectionPage::nextId() const
{
    return 8; // AdvancedSetupPageId; the detailed settings (5) come with the page
}

} // namespace TDC
