#pragma once

#include <QWizardPage>

namespace TDC {

class TandrelWizard;

// The page on which the user accepts the server's terms of service. Not built yet: the page says so
// and cannot be completed.
class TermsOfServiceWizardPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit TermsOfServiceWizardPage(TandrelWizard *wizard);

    int nextId() const override;
    bool isComplete() const override { return false; }

signals:
    void styleChanged();
};

} // namespace TDC
