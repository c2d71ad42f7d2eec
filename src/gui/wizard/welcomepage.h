#pragma once

#include <QWizardPage>

namespace TDC {

class TandrelWizard;

// The welcome page with its slide show and the "Log in" button. Not built yet: the page says so and
// cannot be completed.
class WelcomePage : public QWizardPage
{
    Q_OBJECT
public:
    explicit WelcomePage(TandrelWizard *wizard);

    int nextId() const override;
    bool isComplete() const override { return false; }
};

} // namespace TDC
