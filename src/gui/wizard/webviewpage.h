#pragma once

#include "abstractcredswizardpage.h"

#include <QSize>

namespace TDC {

class TandrelWizard;
class LoginWebView;

// The embedded web sign-in: the server's login page inside the wizard. The login callback
// carries the login name, an app password and the server address; the page then asks the
// controller to connect. A callback that would move an https account to plain http is refused.
class WebViewPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    explicit WebViewPage(TandrelWizard *wizard);

    void initializePage() override;
    void cleanupPage() override;
    int nextId() const override;
    bool isComplete() const override { return false; }
    AbstractCredentials *createCredentials() const override;
    void setConnected();

    // Made on the first entry, reused on later ones.
    LoginWebView *webView() const { return _webView; }

public slots:
    void urlCatched(const QString &user, const QString &password, const QString &server);

signals:
    void connectToTDUrl(const QString &url);

private:
    void initializeWebView();
    bool tryResizeWizard(int width, int height);

    TandrelWizard *_wizard;
    LoginWebView *_webView = nullptr;
    QString _user;
    QString _password;
    QSize _wizardSizeBefore;
};

} // namespace TDC
