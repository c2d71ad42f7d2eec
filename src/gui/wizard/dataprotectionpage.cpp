#include "dataprotectionpage.h"

#include "brandlinks.h"
#include "configfile.h"
#include "dialogstyles.h"
#include "tandrelwizard.h"
#include "theme.h"
#include "wizardcommon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace TDC {

DataProtectionPage::DataProtectionPage(TandrelWizard *wizard)
    : QWizardPage(wizard)
    , _wizard(wizard)
    , _nextPage(TandrelWizard::AdvancedSetupPageId)
{
    resize(626, 450);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    _mainVBox = new QVBoxLayout(this);
    _mainVBox->setObjectName(QStringLiteral("mainVBox"));
    _logoLabel = new QLabel(this);
    _logoLabel->setObjectName(QStringLiteral("logoLabel"));
    _mainVBox->addWidget(_logoLabel);
    _descriptionLabel = new QLabel(this);
    _descriptionLabel->setObjectName(QStringLiteral("descriptionLabel"));
    _descriptionLabel->setWordWrap(true);
    _descriptionLabel->setTextFormat(Qt::RichText);
    _descriptionLabel->setOpenExternalLinks(true);
    _mainVBox->addWidget(_descriptionLabel);
    _settingsButton = new QPushButton(tr("Settings"), this);
    _settingsButton->setObjectName(QStringLiteral("settingsButton"));
    _agreeButton = new QPushButton(tr("Agree"), this);
    _agreeButton->setObjectName(QStringLiteral("agreeButton"));
    _buttonLayout = newConsentButtonRow(_settingsButton, _agreeButton);
    _mainVBox->addLayout(_buttonLayout);

    connect(_agreeButton, &QPushButton::clicked, this, [this] {
        ConfigFile().setSendData(true);
        _nextPage = TandrelWizard::AdvancedSetupPageId;
        _wizard->next();
    });
    connect(_settingsButton, &QPushButton::clicked, this, [this] {
        _nextPage = TandrelWizard::DataProtectionSettingsPageId;
        _wizard->next();
    });
}

void DataProtectionPage::initializePage()
{
    ConfigFile().setSendData(false);
    _logoLabel->setPixmap(
        QPixmap(Theme::hidpiFileName(QStringLiteral(":/client/theme/colored/varenta-data-protection-logo.png"), this)));
    // The privacy policy is a link only when the build has its address.
    const QUrl privacyAddress = BrandLinks::address(BrandLinks::Link::Privacy);
    const QString privacyPolicy = privacyAddress.isEmpty()
        ? tr("privacy policy")
        : QStringLiteral("<a href='%1'>%2</a>")
              .arg(privacyAddress.toString(QUrl::FullyEncoded).toHtmlEscaped(), tr("privacy policy"));
    _descriptionLabel->setText(
        tr("This application uses tracking technologies. By clicking on Agree, you accept the processing of your "
           "anonymized data. You can adjust your choices at any time via the settings. <br/> <br/>Information on data "
           "processing and more can be found in our ")
        + privacyPolicy + u'.');

    _wizard->adjustWizardSize();
    _mainVBox->setContentsMargins(24, 0, 24, 24);
    _logoLabel->setAlignment(Qt::AlignHCenter);
    _logoLabel->setMargin(8);
    _descriptionLabel->setStyleSheet(QStringLiteral("QLabel { %1; margin-left: %2; margin-right: %2; margin-bottom: %2; }")
                                         .arg(DialogStyles::labelFontStyleSheet(), QStringLiteral("32")));
    styleConsentButtonRow(_buttonLayout, _settingsButton, _agreeButton);
}

} // namespace TDC
