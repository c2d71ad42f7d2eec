#include "dataprotectionsettingspage.h"

#include "tandrelwizard.h"
#include "wizardcommon.h"

namespace TDC {

DataProtectionSettingsPage::DataProtectionSettingsPage(TandrelWizard *wizard)
    : QWizardPage(wizard)
{
    showStepNotBuilt(this);
}

int DataProtectionSettingsPage::nextId() const
{
    return 8; // AdvancedSetupPageId
}

} // namespace TDC
