#include "welcomepage.h"

#include "tandrelwizard.h"
#include "wizardcommon.h"

namespace TDC {

WelcomePage::WelcomePage(TandrelWizard *wizard)
    : QWizardPage(wizard)
{
    showStepNotBuilt(this);
}

int WelcomePage::nextId() const
{
    return 1; // ServerAddressPageId
}

} // namespace TDC
