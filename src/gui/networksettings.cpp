#include "networksettings.h"

#include "account.h"
#include "accountmanager.h"
#include "folderman.h"
#include "proxygroupform.h"
#include "theme.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace TDC {

using LimitSetting = Account::AccountNetworkTransferLimitSetting;

// One bandwidth group box: "No limit", or "Limit to" a value in KBytes/s.
struct BandwidthBox
{
    QGroupBox *box = nullptr;
    QRadioButton *noLimitRadioButton = nullptr;
    QRadioButton *limitRadioButton = nullptr;
    QSpinBox *spinBox = nullptr;
    QLabel *spinBoxLabel = nullptr;

    // Builds the box named prefix + "Box" with its children named after the prefix.
    void setupUi(QWidget *parent, const QString &prefix, const QString &title, int minimum, int value)
    {
        const QString capitalised = prefix.left(1).toUpper() + prefix.mid(1);
        const auto text = [](const char *source) { return QCoreApplication::translate("TDC::NetworkSettings", source); };
        box = new QGroupBox(title, parent);
        box->setObjectName(prefix + QStringLiteral("Box"));
        noLimitRadioButton = new QRadioButton(text("No limit"), box);
        noLimitRadioButton->setObjectName(QStringLiteral("no%1LimitRadioButton").arg(capitalised));
        noLimitRadioButton->setChecked(true);
        limitRadioButton = new QRadioButton(text("Limit to"), box);
        limitRadioButton->setObjectName(prefix + QStringLiteral("LimitRadioButton"));
        spinBox = new QSpinBox(box);
        spinBox->setObjectName(prefix + QStringLiteral("SpinBox"));
        spinBox->setRange(minimum, 999999);
        spinBox->setValue(value);
        spinBoxLabel = new QLabel(text("KBytes/s"), box);
        spinBoxLabel->setObjectName(prefix + QStringLiteral("SpinBoxLabel"));
        spinBoxLabel->setBuddy(spinBox);

        auto *layout = new QGridLayout(box);
        layout->addWidget(noLimitRadioButton, 0, 0, 1, 2);
        layout->addWidget(limitRadioButton, 1, 0);
        layout->addWidget(spinBox, 2, 0);
        layout->addWidget(spinBoxLabel, 2, 1);
        layout->setRowStretch(3, 1);
    }

    // Shows the stored mode and value; every mode below ManualLimit reads as no limit.
    void load(LimitSetting setting, unsigned int value) const
    {
        (setting == LimitSetting::ManualLimit ? limitRadioButton : noLimitRadioButton)->setChecked(true);
        spinBox->setValue(int(qMin(value, unsigned(spinBox->maximum()))));
    }

    // The value field shows only with "Limit to", now and at every toggle.
    void followLimitButton() const
    {
        for (auto *widget : { static_cast<QWidget *>(spinBox), static_cast<QWidget *>(spinBoxLabel) }) {
            widget->setVisible(limitRadioButton->isChecked());
            QObject::connect(limitRadioButton, &QAbstractButton::toggled, widget, &QWidget::setVisible);
        }
    }

    LimitSetting setting() const { return limitRadioButton->isChecked() ? LimitSetting::ManualLimit : LimitSetting::NoLimit; }
};

struct NetworkSettingsForm
{
    ProxyGroupForm proxy;
    QButtonGroup *proxyButtonGroup = nullptr;
    BandwidthBox download;
    BandwidthBox upload;

    void setupUi(QWidget *page)
    {
        const auto text = [](const char *source) { return QCoreApplication::translate("TDC::NetworkSettings", source); };
        page->setObjectName(QStringLiteral("TDC__NetworkSettings"));
        page->resize(524, 527);
        page->setWindowTitle(QStringLiteral("Form"));
        page->setAutoFillBackground(true);

        proxy.setupUi(page, "TDC::NetworkSettings");
        proxyButtonGroup = new QButtonGroup(page);
        proxyButtonGroup->setObjectName(QStringLiteral("proxyButtonGroup"));
        for (auto *button : { proxy.noProxyRadioButton, proxy.systemProxyRadioButton, proxy.manualProxyRadioButton }) {
            proxyButtonGroup->addButton(button);
        }
        download.setupUi(page, QStringLiteral("download"), text("Download Bandwidth"), 0, 80);
        upload.setupUi(page, QStringLiteral("upload"), text("Upload Bandwidth"), 1, 10);

        auto *bandwidthRow = new QHBoxLayout;
        bandwidthRow->addWidget(download.box);
        bandwidthRow->addWidget(upload.box);
        auto *layout = new QVBoxLayout(page);
        layout->addWidget(proxy.proxyGroupBox);
        layout->addLayout(bandwidthRow);
        layout->addStretch(1);
    }
};

NetworkSettings::NetworkSettings(const AccountPtr &account, QWidget *parent)
    : QWidget(parent)
    , _ui(std::make_unique<NetworkSettingsForm>())
    , _account(account)
{
    Q_ASSERT(_account);
    _ui->setupUi(this);
    setAutoFillBackground(false);

    _ui->proxy.manualSettings->setVisible(_ui->proxy.manualProxyRadioButton->isChecked());
    _ui->proxy.proxyGroupBox->setVisible(!Theme::doNotUseProxy());

    loadBWLimitSettings();
    _ui->download.followLimitButton();
    _ui->upload.followLimitButton();

    for (const auto *box : { &_ui->upload, &_ui->download }) {
        connect(box->limitRadioButton, &QAbstractButton::clicked, this, &NetworkSettings::saveBWLimitSettings);
        connect(box->noLimitRadioButton, &QAbstractButton::clicked, this, &NetworkSettings::saveBWLimitSettings);
    }
    connect(_ui->download.spinBox, &QSpinBox::valueChanged, this, &NetworkSettings::saveBWLimitSettings);
    connect(_ui->upload.spinBox, &QSpinBox::valueChanged, this, &NetworkSettings::saveBWLimitSettings);
}

NetworkSettings::~NetworkSettings() = default;

QSize NetworkSettings::sizeHint() const
{
    return { 720, QWidget::sizeHint().height() };
}

void NetworkSettings::loadBWLimitSettings()
{
    _ui->download.load(_account->downloadLimitSetting(), _account->downloadLimit());
    _ui->upload.load(_account->uploadLimitSetting(), _account->uploadLimit());
}

void NetworkSettings::saveBWLimitSettings()
{
    const auto downloadLimit = unsigned(_ui->download.spinBox->value());
    const auto uploadLimit = unsigned(_ui->upload.spinBox->value());
    _account->setDownloadLimitSetting(_ui->download.setting());
    _account->setDownloadLimit(downloadLimit);
    _account->setUploadLimitSetting(_ui->upload.setting());
    _account->setUploadLimit(uploadLimit);
    AccountManager::instance()->saveAccount(_account);
    FolderMan::instance()->applyNetworkLimits(_account);
}

void NetworkSettings::checkEmptyProxyHost()
{
    _ui->proxy.checkEmptyProxyHost();
}

void NetworkSettings::checkAccountLocalhost()
{
    bool anyOnLocalhost = false;
    if (_ui->proxy.manualProxyRadioButton->isChecked()) {
        const auto accounts = AccountManager::instance()->accounts();
        anyOnLocalhost = std::any_of(accounts.cbegin(), accounts.cend(), [](const AccountStatePtr &state) {
            return ProxyGroupForm::isLocalhost(state->account()->url());
        });
    }
    _ui->proxy.labelLocalhost->setVisible(anyOnLocalhost);
}

void NetworkSettings::saveProxySettings()
{
    checkEmptyProxyHost();
    const auto &proxy = _ui->proxy;
    const QString host = proxy.hostLineEdit->text();

    auto type = QNetworkProxy::NoProxy;
    if (proxy.systemProxyRadioButton->isChecked()) {
        type = QNetworkProxy::DefaultProxy;
    } else if (proxy.manualProxyRadioButton->isChecked() && !host.isEmpty()) {
        type = QNetworkProxy::ProxyType(proxy.typeComboBox->currentData().toInt());
    }
    _account->setProxySettings(type, host, proxy.portSpinBox->value(), proxy.authRequiredcheckBox->isChecked(),
                               proxy.userLineEdit->text(), proxy.passwordLineEdit->text());

    if (const auto state = AccountManager::instance()->accountFromUserId(_account->userIdAtHostWithPort())) {
        state->reconnect();
    }
    AccountManager::instance()->saveAccount(_account);
}

void NetworkSettings::showEvent(QShowEvent *event)
{
    if (!event->spontaneous() && _ui->proxy.manualProxyRadioButton->isChecked() && _ui->proxy.hostLineEdit->text().isEmpty()) {
        _ui->proxy.noProxyRadioButton->setChecked(true);
        checkEmptyProxyHost();
        saveProxySettings();
    }
    checkAccountLocalhost();
    QWidget::showEvent(event);
}

} // namespace TDC
