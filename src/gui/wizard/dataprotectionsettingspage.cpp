#include "dataprotectionsettingspage.h"

#include "configfile.h"
#include "dialogstyles.h"
#include "tandrelwizard.h"
#include "wizardcommon.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace TDC {

namespace {
    QLabel *wrappedLabel(const QString &text, const char *name, QWidget *parent)
    {
        auto *label = new QLabel(text, parent);
        label->setObjectName(QLatin1String(name));
        label->setWordWrap(true);
        return label;
    }

    QCheckBox *checkBox(const QString &text, const char *name, QWidget *parent)
    {
        auto *box = new QCheckBox(text, parent);
        box->setObjectName(QLatin1String(name));
        return box;
    }
} // namespace

DataProtectionSettingsPage::DataProtectionSettingsPage(TandrelWizard *wizard)
    : QWizardPage(wizard)
    , _wizard(wizard)
    , _nextPage(TandrelWizard::AdvancedSetupPageId)
{
    resize(626, 450);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    _mainVBox = new QVBoxLayout(this);
    _mainVBox->setObjectName(QStringLiteral("mainVBox"));
    _descriptionLabel = wrappedLabel(
        tr("We collect anonymized data to optimize our app. We use software solutions from various partners for this "
           "purpose. We want to give you full transparency and freedom of choice regarding the collection and "
           "processing of your anonymized usage. You can change your settings at any time under the menu item Data "
           "Protection."),
        "descriptionLabel", this);
    _mainVBox->addWidget(_descriptionLabel);

    auto *necessaryDataLayout = new QVBoxLayout;
    necessaryDataLayout->setObjectName(QStringLiteral("necessaryDataLayout"));
    _necessaryDataCheckBox = checkBox(tr("Necessary data"), "necessaryDataCheckBox", this);
    _necessaryDataCheckBox->setChecked(true);
    _necessaryDataLabel = wrappedLabel(tr("Required to ensure that the software can be used as expected"),
                                       "necessaryDataLabel", this);
    necessaryDataLayout->addWidget(_necessaryDataCheckBox);
    necessaryDataLayout->addWidget(_necessaryDataLabel);
    _mainVBox->addLayout(necessaryDataLayout);

    auto *anonymousDataLayout = new QVBoxLayout;
    anonymousDataLayout->setObjectName(QStringLiteral("anonymousDataLayout"));
    _anonymousDataCheckBox = checkBox(tr("Send anonymous use"), "anonymousDataCheckBox", this);
    _anonymousDataLabel = wrappedLabel(tr("This helps us to optimize the software and to better identify system "
                                          "crashes and unexpected errors."),
                                       "anonymousDataLabel", this);
    anonymousDataLayout->addWidget(_anonymousDataCheckBox);
    anonymousDataLayout->addWidget(_anonymousDataLabel);
    _mainVBox->addLayout(anonymousDataLayout);

    _backButton = new QPushButton(tr("Back"), this);
    _backButton->setObjectName(QStringLiteral("backButton"));
    _saveButton = new QPushButton(tr("Save Settings"), this);
    _saveButton->setObjectName(QStringLiteral("saveButton"));
    _buttonLayout = newConsentButtonRow(_backButton, _saveButton);
    _mainVBox->addLayout(_buttonLayout);

    ConfigFile().setSendData(false);
    connect(_backButton, &QPushButton::clicked, this, [this] {
        _anonymousDataCheckBox->setChecked(false);
        _wizard->back();
    });
    connect(_saveButton, &QPushButton::clicked, this, [this] {
        ConfigFile().setSendData(_anonymousDataCheckBox->isChecked());
        _wizard->next();
    });
    connect(_necessaryDataCheckBox, &QCheckBox::clicked, _necessaryDataCheckBox, [this] {
        _necessaryDataCheckBox->setChecked(true);
    });
}

void DataProtectionSettingsPage::initializePage()
{
    _wizard->adjustWizardSize();
    _mainVBox->setContentsMargins(32, 0, 32, 0);
    _necessaryDataCheckBox->setChecked(true);

    const QString boxStyle = QStringLiteral("QCheckBox { %1; }")
                                 .arg(DialogStyles::fontStyleSheet(DialogStyles::fontPixelSize(), QStringLiteral("600"),
                                                                   DialogStyles::accentColor()));
    _necessaryDataCheckBox->setStyleSheet(boxStyle);
    _anonymousDataCheckBox->setStyleSheet(boxStyle);
    const QString font = DialogStyles::labelFontStyleSheet();
    _descriptionLabel->setStyleSheet(
        QStringLiteral("QLabel { %1; margin-top: %2; margin-bottom: %2; }").arg(font, QStringLiteral("24")));
    const QString detailStyle = QStringLiteral("QLabel { %1; margin-left: %2; margin-bottom: %3; }");
    _necessaryDataLabel->setStyleSheet(detailStyle.arg(font, QStringLiteral("16"), QStringLiteral("8")));
    _anonymousDataLabel->setStyleSheet(detailStyle.arg(font, QStringLiteral("16"), QStringLiteral("48")));

    styleConsentButtonRow(_buttonLayout, _backButton, _saveButton);
    _buttonLayout->setContentsMargins(0, 16, 0, 16);
}

} // namespace TDC
