#pragma once

#include <QWizardPage>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace TDC {

class TandrelWizard;

// Asks for consent to anonymous usage analytics: "Agree" switches it on, "Settings" leads to the
// detailed choice. Entering the page switches consent off until the user agrees or saves.
class DataProtectionPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit DataProtectionPage(TandrelWizard *wizard);

    void initializePage() override;
    int nextId() const override { return _nextPage; }

private:
    TandrelWizard *_wizard;
    int _nextPage;
    QVBoxLayout *_mainVBox;
    QLabel *_logoLabel;
    QLabel *_descriptionLabel;
    QHBoxLayout *_buttonLayout;
    QPushButton *_settingsButton;
    QPushButton *_agreeButton;
};

} // namespace TDC
