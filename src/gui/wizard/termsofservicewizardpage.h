#pragma once

#include <QPointer>
#include <QWizardPage>

namespace TDC {

class TandrelWizard;
class TermsOfServiceChecker;
class TermsOfServiceCheckWidget;

// The page on which the user accepts the server's terms of service in the browser: it counts
// down to the next check, checks at once when the wizard window becomes active again, and moves
// the wizard on once the server reports the terms signed. It has neither Next nor Back.
class TermsOfServiceWizardPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit TermsOfServiceWizardPage(TandrelWizard *wizard);

    void initializePage() override;
    void cleanupPage() override;
    int nextId() const override;
    bool isComplete() const override { return false; }

    TermsOfServiceCheckWidget *checkWidget() const { return _checkWidget; }
    TermsOfServiceChecker *checker() const { return _checker; }

public slots:
    void slotPollNow();
    void termsOfServiceChecked();

signals:
    void pollNow();
    void styleChanged();

private:
    TandrelWizard *_wizard;
    TermsOfServiceCheckWidget *_checkWidget;
    QPointer<TermsOfServiceChecker> _checker;
};

} // namespace TDC
