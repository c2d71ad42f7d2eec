#pragma once

#include <QWizardPage>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace TDC {

class TandrelWizard;

// The detailed consent: necessary data (always) and anonymous use (opt-in). "Save Settings"
// stores the anonymous-use choice; "Back" clears the box and stores nothing.
class DataProtectionSettingsPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit DataProtectionSettingsPage(TandrelWizard *wizard);

    void initializePage() override;
    int nextId() const override { return _nextPage; }

private:
    TandrelWizard *_wizard;
    int _nextPage;
    QVBoxLayout *_mainVBox;
    QLabel *_descriptionLabel;
    QCheckBox *_necessaryDataCheckBox;
    QLabel *_necessaryDataLabel;
    QCheckBox *_anonymousDataCheckBox;
    QLabel *_anonymousDataLabel;
    QHBoxLayout *_buttonLayout;
    QPushButton *_backButton;
    QPushButton *_saveButton;
};

} // namespace TDC
