#pragma once

#include "abstractcredswizardpage.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace TDC {

class QProgressIndicator;
class TandrelWizard;

// The account wizard's user name and password page. Next asks the controller to sign in with
// them; the page passes only after the controller has confirmed them.
class TandrelHttpCredsPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    explicit TandrelHttpCredsPage(TandrelWizard *wizard);

    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;
    int nextId() const override;
    AbstractCredentials *createCredentials() const override;

    void setConnected();
    void setErrorString(const QString &message);

    QLineEdit *userEdit() const { return _userEdit; }
    QLineEdit *passwordEdit() const { return _passwordEdit; }
    QLabel *errorLabel() const { return _errorLabel; }
    QLabel *tokenLabel() const { return _tokenLabel; }

public slots:
    void slotStyleChanged();

signals:
    void connectToTDUrl(const QString &url);

private:
    void buildForm();
    void setSpinning(bool spinning);
    void startLogin();

    TandrelWizard *_wizard;
    QProgressIndicator *_progressIndicator;
    bool _connected = false;
    QLabel *_topLabel = nullptr;
    QLineEdit *_userEdit = nullptr;
    QLineEdit *_passwordEdit = nullptr;
    QLabel *_errorLabel = nullptr;
    QLabel *_bottomLabel = nullptr;
    QLabel *_tokenLabel = nullptr;
    QVBoxLayout *_resultLayout = nullptr;
};

} // namespace TDC
