#pragma once

#include "networkjobs.h"
#include "wizardproxysettingsdialog.h"

#include <QWizardPage>

class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace TDC {

class AddCertificateDialog;
class QProgressIndicator;
class TandrelWizard;

// The account wizard's server address page: the address (typed, or picked from the branding's
// list), cleaned up as it is typed; Next asks the controller to find the server and waits until
// the controller reports the server's sign-in type.
class TandrelSetupPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit TandrelSetupPage(TandrelWizard *wizard);

    void initializePage() override;
    bool validatePage() override;
    bool isComplete() const override;
    int nextId() const override;

    void markAuthTypeKnown(TDC::DetermineAuthTypeJob::AuthType type);
    void presetServerUrl(const QString &url);

    QLineEdit *urlEdit() const { return _urlEdit; }
    QComboBox *serverList() const { return _serverList; }
    QLabel *errorLabel() const { return _errorLabel; }
    QProgressIndicator *progressIndicator() const { return _progressIndicator; }
    // Null until the server first asked for a client certificate.
    AddCertificateDialog *addCertificateDialog() const { return _addCertificateDialog; }

public slots:
    void setErrorString(const QString &message);
    void setConnectionError(const QString &message);
    // The error that sends the wizard back here from a later page: shown when the page comes up
    // again, and a forced address then waits for Next instead of starting the sign-in again.
    void setReturnError(const QString &message) { _returnError = message; }
    void startSpinner();
    void stopSpinner();
    void slotUrlChanged(const QString &text);
    void slotUrlEditFinished();
    void slotStyleChanged();
    void setupCustomization();
    // The server wants a client certificate: asks for a PKCS#12 bundle and its password.
    void askForClientCertificate();
    void slotCertificateAccepted();

signals:
    void determineAuthType(const QUrl &url, const TDC::WizardProxySettingsDialog::WizardProxySettings &proxySettings);

private:
    void buildForm();
    void applyStyle();
    void setSpinning(bool spinning);
    void showBackButton();
    QString enteredAddress() const;
    bool serverListForced() const;

    TandrelWizard *_wizard;
    bool _loginFlowV2Forced;
    QString _presetUrl;
    QString _returnError;
    DetermineAuthTypeJob::AuthType _authType = DetermineAuthTypeJob::Basic;
    bool _authTypeKnown = false;
    bool _serverCheckRunning = false;
    const WizardProxySettingsDialog::WizardProxySettings _proxySettings;

    QProgressIndicator *_progressIndicator;
    QLabel *_topLabel = nullptr;
    QLabel *_serverAddressLabel = nullptr;
    QComboBox *_serverList = nullptr;
    QLineEdit *_urlEdit = nullptr;
    QLabel *_descriptionLabel = nullptr;
    QLabel *_errorLabel = nullptr;
    QVBoxLayout *_progressLayout = nullptr;
    QLabel *_bottomLabel = nullptr;
    AddCertificateDialog *_addCertificateDialog = nullptr;
};

} // namespace TDC
