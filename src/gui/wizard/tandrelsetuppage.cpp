#include "tandrelsetuppage.h"

#include "account.h"
#include "addcertificatedialog.h"
#include "qprogressindicator.h"
#include "tandrelwizard.h"
#include "theme.h"
#include "wizardcommon.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace TDC {

TandrelSetupPage::TandrelSetupPage(TandrelWizard *wizard)
    : QWizardPage(wizard)
    , _wizard(wizard)
    , _loginFlowV2Forced(wizard->loginFlowV2Forced())
    , _progressIndicator(new QProgressIndicator(this))
{
    buildForm();
    _descriptionLabel->setText(tr("The link to your %1 web interface when you open it in the browser.")
                                   .arg(Theme::instance()->appNameGUI()));

    const auto *theme = Theme::instance();
    const QString overrideUrl = theme->overrideServerUrl();
    if (overrideUrl.isEmpty()) {
        _serverList->hide();
        _urlEdit->setPlaceholderText(theme->wizardUrlHint());
    } else if (theme->multipleOverrideServers() && theme->forceOverrideServerUrl()) {
        _urlEdit->hide();
        const auto servers = QJsonDocument::fromJson(overrideUrl.toUtf8()).array();
        for (const auto &server : servers) {
            const auto entry = server.toObject();
            _serverList->addItem(entry.value(QStringLiteral("name")).toString(), entry.value(QStringLiteral("url")).toString());
        }
    } else if (theme->forceOverrideServerUrl()) {
        _serverList->hide();
        _urlEdit->setEnabled(false);
    } else {
        _serverList->hide();
    }

    registerField(QStringLiteral("TDUrl*"), _urlEdit);

    _progressLayout->addWidget(_progressIndicator);
    stopSpinner();
    setupCustomization();

    slotUrlChanged(QString());
    connect(_urlEdit, &QLineEdit::textChanged, this, &TandrelSetupPage::slotUrlChanged);
    connect(_urlEdit, &QLineEdit::editingFinished, this, &TandrelSetupPage::slotUrlEditFinished);
    connect(_serverList, &QComboBox::currentIndexChanged, this, &QWizardPage::completeChanged);
}

void TandrelSetupPage::buildForm()
{
    auto *layout = new QVBoxLayout(this);
    _topLabel = new QLabel(this);
    _topLabel->setObjectName(QStringLiteral("topLabel"));
    // The field starts at the page's top, as on the other pages, with the free space below it.
    layout->addWidget(_topLabel);

    _serverAddressLabel = new QLabel(tr("Server address"), this);
    _serverAddressLabel->setObjectName(QStringLiteral("serverAddressLabel"));
    auto labelFont = _serverAddressLabel->font();
    labelFont.setPointSize(12);
    labelFont.setBold(true);
    _serverAddressLabel->setFont(labelFont);
    layout->addWidget(_serverAddressLabel);

    _serverList = new QComboBox(this);
    _serverList->setObjectName(QStringLiteral("comboBox"));
    layout->addWidget(_serverList);

    _urlEdit = new QLineEdit(this);
    _urlEdit->setObjectName(QStringLiteral("leUrl"));
    _urlEdit->setMinimumWidth(200);
    layout->addWidget(_urlEdit);

    _descriptionLabel = new QLabel(this);
    _descriptionLabel->setObjectName(QStringLiteral("serverAddressDescriptionLabel"));
    _descriptionLabel->setAlignment(Qt::AlignCenter);
    _descriptionLabel->setWordWrap(true);
    layout->addWidget(_descriptionLabel);

    _errorLabel = new QLabel(this);
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _errorLabel->setTextFormat(Qt::RichText);
    _errorLabel->setOpenExternalLinks(true);
    layout->addWidget(_errorLabel);

    _progressLayout = new QVBoxLayout;
    _progressLayout->setObjectName(QStringLiteral("progressLayout"));
    auto indicatorPolicy = _progressIndicator->sizePolicy();
    indicatorPolicy.setRetainSizeWhenHidden(true);
    _progressIndicator->setSizePolicy(indicatorPolicy);
    layout->addLayout(_progressLayout);
    layout->addStretch();

    _bottomLabel = new QLabel(this);
    _bottomLabel->setObjectName(QStringLiteral("bottomLabel"));
    layout->addWidget(_bottomLabel);
}

void TandrelSetupPage::setupCustomization()
{
    showSetupCustomMedia(_topLabel, _bottomLabel);
}

void TandrelSetupPage::initializePage()
{
    applyStyle();
    initErrorLabel(_errorLabel);
    _authTypeKnown = false;
    const bool checking = std::exchange(_serverCheckRunning, false);
    const QString returnError = std::exchange(_returnError, QString());
    if (!returnError.isEmpty()) {
        setConnectionError(returnError);
    }

    if (auto *nextButton = qobject_cast<QPushButton *>(_wizard->button(QWizard::NextButton))) {
        nextButton->setDefault(true);
    }
    _urlEdit->setFocus();

    const auto *theme = Theme::instance();
    if (theme->overrideServerUrl().isEmpty()) {
        return;
    }
    if (theme->forceOverrideServerUrl() && !theme->multipleOverrideServers()) {
        setCommitPage(true);
        setButtonText(QWizard::CommitButton, tr("&Next >"));
        if (!returnError.isEmpty()) {
            return; // the user reads the error; Next checks again
        }
        // The wizard brings the first page up twice when it starts: one check of the server.
        if (checking) {
            _serverCheckRunning = true;
        } else {
            validatePage();
        }
        setVisible(false);
    } else if (!theme->forceOverrideServerUrl()) {
        _wizard->button(QWizard::NextButton)->setFocus();
    }
}

bool TandrelSetupPage::serverListForced() const
{
    const auto *theme = Theme::instance();
    return !theme->overrideServerUrl().isEmpty() && theme->multipleOverrideServers() && theme->forceOverrideServerUrl();
}

QString TandrelSetupPage::enteredAddress() const
{
    return serverListForced() ? _serverList->currentData().toString() : _urlEdit->text().simplified();
}

bool TandrelSetupPage::isComplete() const
{
    const bool hasAddress = !_urlEdit->text().isEmpty() || !_serverList->currentData().toString().isEmpty();
    return hasAddress && !_serverCheckRunning;
}

int TandrelSetupPage::nextId() const
{
    switch (_authType) {
    case DetermineAuthTypeJob::NoAuthType:
    case DetermineAuthTypeJob::Basic:
        return TandrelWizard::BasicCredentialsPageId;
    case DetermineAuthTypeJob::WebViewFlow:
        return _loginFlowV2Forced ? TandrelWizard::LoginFlowPageId : TandrelWizard::WebLoginPageId;
    default:
        return TandrelWizard::LoginFlowPageId;
    }
}

void TandrelSetupPage::markAuthTypeKnown(DetermineAuthTypeJob::AuthType type)
{
    _authType = type;
    _authTypeKnown = true;
    stopSpinner();
}

void TandrelSetupPage::presetServerUrl(const QString &url)
{
    _presetUrl = url;
    if (url.isEmpty()) {
        _urlEdit->clear();
    } else {
        _urlEdit->setText(url);
    }
}

bool TandrelSetupPage::validatePage()
{
    if (_authTypeKnown) {
        stopSpinner();
        _serverCheckRunning = false;
        emit completeChanged();
        return true;
    }
    slotUrlEditFinished();
    const QUrl url = QUrl::fromUserInput(enteredAddress());
    if (!url.isValid() || url.host().isEmpty()) {
        setVisible(true);
        showBackButton();
        setErrorString(tr("Server address does not seem to be valid"));
        return false;
    }
    setErrorString(QString());
    _serverCheckRunning = true;
    startSpinner();
    emit completeChanged();
    emit determineAuthType(url, _proxySettings);
    return false;
}

void TandrelSetupPage::setErrorString(const QString &message)
{
    if (message.isEmpty()) {
        _errorLabel->setVisible(false);
    } else {
        _errorLabel->setVisible(true);
        _errorLabel->setText(message);
    }
    _serverCheckRunning = false;
    emit completeChanged();
    stopSpinner();
}

void TandrelSetupPage::setConnectionError(const QString &message)
{
    setVisible(true);
    showBackButton();
    setErrorString(message);
}

void TandrelSetupPage::askForClientCertificate()
{
    if (!_addCertificateDialog) {
        _addCertificateDialog = new AddCertificateDialog(this);
        connect(_addCertificateDialog, &QDialog::accepted, this, &TandrelSetupPage::slotCertificateAccepted);
    }
    _addCertificateDialog->show();
}

void TandrelSetupPage::slotCertificateAccepted()
{
    const QString path = _addCertificateDialog->certificatePath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcWizard) << "Failed to open certificate file:" << path;
        // The entries stay, so that the user can correct the path.
        _addCertificateDialog->showErrorMessage(tr("Failed to open certificate file: %1").arg(path));
        _addCertificateDialog->show();
        return;
    }
    if (!_wizard->importClientCertificate(file.readAll(), _addCertificateDialog->certificatePassword().toLocal8Bit())) {
        _addCertificateDialog->showErrorMessage(tr("Could not load certificate. Maybe wrong password?"));
        _addCertificateDialog->show();
        return;
    }
    _addCertificateDialog->resetFields();
    validatePage();
}

void TandrelSetupPage::showBackButton()
{
    _wizard->button(QWizard::BackButton)->setVisible(true);
}

void TandrelSetupPage::setSpinning(bool spinning)
{
    setSpinnerRunning(_progressIndicator, _progressLayout, spinning);
}

void TandrelSetupPage::startSpinner()
{
    setSpinning(true);
}

void TandrelSetupPage::stopSpinner()
{
    setSpinning(false);
}

void TandrelSetupPage::slotUrlChanged(const QString &text)
{
    if (auto *nextButton = qobject_cast<QPushButton *>(_wizard->button(QWizard::NextButton))) {
        nextButton->setDefault(true);
    }
    _authTypeKnown = false;

    QString cleaned = text;
    if (text.endsWith(QLatin1String("index.php"))) {
        cleaned.chop(9);
    }
    if (const auto account = _wizard->account()) {
        QString davPath = account->davPath();
        if (text.endsWith(davPath)) {
            cleaned.chop(davPath.size());
        }
        if (davPath.endsWith(QLatin1Char('/'))) {
            davPath.chop(1);
            if (text.endsWith(davPath)) {
                cleaned.chop(davPath.size());
            }
        }
    }
    if (cleaned != text) {
        _urlEdit->setText(cleaned);
    }
}

void TandrelSetupPage::slotUrlEditFinished()
{
    const QString text = _urlEdit->text();
    if (!text.isEmpty() && QUrl(text).isRelative()) {
        _urlEdit->setText(QStringLiteral("https://") + text);
    }
}

void TandrelSetupPage::slotStyleChanged()
{
    applyStyle();
}

void TandrelSetupPage::applyStyle()
{
    _progressIndicator->setColor(Theme::isDarkColor(palette().window().color()) ? Qt::white : Qt::black);
    applyHintLabelColor(_descriptionLabel);
}

} // namespace TDC
