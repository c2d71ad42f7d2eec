#pragma once

#include "abstractcredswizardpage.h"
#include "creds/flow2auth.h"

namespace TDC {

class Flow2AuthWidget;
class TandrelWizard;

// The browser sign-in (login flow v2): entering the page starts a new login for the wizard's
// account and opens the browser; once the login name and app password arrive the controller is
// asked to connect. The page has no Next: the controller moves the wizard on.
class Flow2AuthCredsPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    explicit Flow2AuthCredsPage(TandrelWizard *wizard);

    void initializePage() override;
    void cleanupPage() override;
    int nextId() const override;
    bool isComplete() const override { return false; }
    AbstractCredentials *createCredentials() const override;
    // The controller connected with this page's login.
    void setConnected();

    Flow2AuthWidget *flow2AuthWidget() const { return _flow2AuthWidget; }

public slots:
    void slotFlow2AuthResult(TDC::Flow2Auth::Result result, const QString &errorString, const QString &user,
                             const QString &appPassword);
    void slotPollNow();
    void slotStyleChanged();

signals:
    void connectToTDUrl(const QString &url);
    void pollNow();
    void styleChanged();

private:
    TandrelWizard *_wizard;
    Flow2AuthWidget *_flow2AuthWidget;
    QString _user;
    QString _appPassword;
};

} // namespace TDC
