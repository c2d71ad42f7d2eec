#include "wizardproxysettingsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace TDC {

namespace {
    const auto redBorderC = QStringLiteral("border: 1px solid red");

    void markIfEmpty(QLineEdit *edit, bool required)
    {
        edit->setStyleSheet(required && edit->text().isEmpty() ? redBorderC : QString());
    }
} // namespace

WizardProxySettingsDialog::WizardProxySettingsDialog(const QUrl &serverUrl, const WizardProxySettings &proxySettings,
                                                     QWidget *parent)
    : QDialog(parent)
{
    setupForm();
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Proxy Settings", "Dialog window title for proxy settings"));

    _ui.hostLineEdit->setPlaceholderText(tr("Hostname of proxy server"));
    _ui.userLineEdit->setPlaceholderText(tr("Username for proxy server"));
    _ui.passwordLineEdit->setPlaceholderText(tr("Password for proxy server"));
    _ui.typeComboBox->addItem(tr("HTTP(S) proxy"), QNetworkProxy::HttpProxy);
    _ui.typeComboBox->addItem(tr("SOCKS5 proxy"), QNetworkProxy::Socks5Proxy);

    _ui.authRequiredcheckBox->setEnabled(true);
    _ui.userLineEdit->setEnabled(true);
    _ui.passwordLineEdit->setEnabled(true);
    _ui.authWidgets->setEnabled(_ui.authRequiredcheckBox->isChecked());
    connect(_ui.authRequiredcheckBox, &QAbstractButton::toggled, _ui.authWidgets, &QWidget::setEnabled);
    connect(_ui.manualProxyRadioButton, &QAbstractButton::toggled, _ui.manualSettings, &QWidget::setVisible);

    connectValidation();
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &WizardProxySettingsDialog::settingsDone);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    setServerUrl(serverUrl);
    setProxySettings(proxySettings);
}

void WizardProxySettingsDialog::setupForm()
{
    setObjectName(QStringLiteral("ProxySettings"));
    resize(481, 296);
    _ui.setupUi(this, "ProxySettings");
    _ui.manualSettings->setVisible(_ui.manualProxyRadioButton->isChecked());
    _buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(_ui.proxyGroupBox);
    layout->addWidget(_buttonBox);
}

void WizardProxySettingsDialog::connectValidation()
{
    for (auto *button : { _ui.noProxyRadioButton, _ui.systemProxyRadioButton, _ui.manualProxyRadioButton }) {
        connect(button, &QAbstractButton::toggled, this, &WizardProxySettingsDialog::validateProxySettings);
    }
    connect(_ui.typeComboBox, &QComboBox::currentIndexChanged, this, &WizardProxySettingsDialog::validateProxySettings);
    connect(_ui.authRequiredcheckBox, &QAbstractButton::toggled, this, &WizardProxySettingsDialog::validateProxySettings);
    for (auto *edit : { _ui.hostLineEdit, _ui.userLineEdit, _ui.passwordLineEdit }) {
        connect(edit, &QLineEdit::textChanged, this, &WizardProxySettingsDialog::validateProxySettings);
    }
    connect(_ui.portSpinBox, &QSpinBox::valueChanged, this, &WizardProxySettingsDialog::validateProxySettings);
}

void WizardProxySettingsDialog::setServerUrl(const QUrl &serverUrl)
{
    if (serverUrl == _serverUrl) {
        return;
    }
    _serverUrl = serverUrl;
    checkAccountLocalhost();
}

void WizardProxySettingsDialog::setProxySettings(const WizardProxySettings &proxySettings)
{
    if (proxySettings == _settings) {
        return;
    }
    _settings = proxySettings;

    const auto fillIfGiven = [](QLineEdit *edit, const QString &text) {
        if (!text.isEmpty()) {
            edit->setText(text);
        }
    };
    fillIfGiven(_ui.userLineEdit, proxySettings.user);
    fillIfGiven(_ui.passwordLineEdit, proxySettings.password);
    fillIfGiven(_ui.hostLineEdit, proxySettings.host);
    _ui.authRequiredcheckBox->setChecked(proxySettings.authNotRequired != 1);

    QRadioButton *selected = nullptr;
    switch (proxySettings.proxyType) {
    case QNetworkProxy::DefaultProxy:
        selected = _ui.systemProxyRadioButton;
        break;
    case QNetworkProxy::Socks5Proxy:
    case QNetworkProxy::HttpProxy:
        selected = _ui.manualProxyRadioButton;
        break;
    case QNetworkProxy::NoProxy:
        selected = _ui.noProxyRadioButton;
        break;
    default:
        break;
    }
    if (selected) {
        selected->setChecked(true);
        selected->setFocus(Qt::OtherFocusReason);
        _ui.manualSettings->setVisible(selected == _ui.manualProxyRadioButton);
    }
    validateProxySettings();
}

void WizardProxySettingsDialog::checkEmptyProxyHost()
{
    _ui.checkEmptyProxyHost();
}

void WizardProxySettingsDialog::checkEmptyProxyCredentials()
{
    const bool required = _ui.authRequiredcheckBox->isChecked();
    markIfEmpty(_ui.userLineEdit, required);
    markIfEmpty(_ui.passwordLineEdit, required);
}

void WizardProxySettingsDialog::checkAccountLocalhost()
{
    _ui.labelLocalhost->setVisible(_ui.manualProxyRadioButton->isChecked() && ProxyGroupForm::isLocalhost(_serverUrl));
}

void WizardProxySettingsDialog::validateProxySettings()
{
    checkEmptyProxyHost();
    checkEmptyProxyCredentials();
    checkAccountLocalhost();

    _settings.user = _ui.userLineEdit->text();
    _settings.password = _ui.passwordLineEdit->text();
    _settings.host = _ui.hostLineEdit->text();
    _settings.port = quint16(_ui.portSpinBox->value());
    _settings.authNotRequired = _ui.authRequiredcheckBox->isChecked() ? 0 : 1;

    _settings.proxyType = QNetworkProxy::NoProxy;
    _valid = false;
    if (_ui.noProxyRadioButton->isChecked()) {
        _valid = true;
    } else if (_ui.systemProxyRadioButton->isChecked()) {
        _settings.proxyType = QNetworkProxy::DefaultProxy;
        _valid = true;
    } else if (_ui.manualProxyRadioButton->isChecked()) {
        const bool missingCredentials =
            _ui.authRequiredcheckBox->isChecked() && (_settings.user.isEmpty() || _settings.password.isEmpty());
        _valid = !_settings.host.isEmpty() && !missingCredentials;
        _settings.proxyType = _valid ? QNetworkProxy::ProxyType(_ui.typeComboBox->currentData().toInt())
                                     : QNetworkProxy::NoProxy;
    }
    _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(_valid);
}

void WizardProxySettingsDialog::settingsDone()
{
    emit proxySettingsAccepted(_settings);
    accept();
}

} // namespace TDC
