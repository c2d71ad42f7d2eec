#pragma once

#include <QWizardPage>

namespace TDC {

class TandrelWizard;

// The detailed usage-data settings. Not built yet: the page says so and cannot be completed.
class DataProtectionSettingsPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit DataProtectionSettingsPage(TandrelWizard *wizard);

    int nextId() const override;
    bool isComplete() const override { return false; }
};

} // namespace TDC
