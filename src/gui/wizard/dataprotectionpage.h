#pragma once

#include <QWizardPage>

namespace TDC {

class TandrelWizard;

// The consent page for usage data. Not built yet: the page says so and cannot be completed.
class DataProtectionPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit DataProtectionPage(TandrelWizard *wizard);

    int nextId() const override;
    bool isComplete() const override { return false; }
};

} // namespace TDC
