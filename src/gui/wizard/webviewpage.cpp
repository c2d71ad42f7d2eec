/*
 * Shows the server's login flow inside the wizard, enlarges the window for as long as the page is
 * open, and keeps what the callback delivers. urlCatched stores the login name and password and
 * moves the account to the reported address before it emits connectToTDUrl. createCredentials
 * reads those stored values, so it is of use only after an accepted callback.
 */
#include "webviewpage.h"

#include "account.h"
#include "creds/webflowcredentials.h"
#include "httplogger.h"
#include "tandrelwizard.h"
#include "utility.h"
#include "loginwebview.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>

namespace TDC {

Q_LOGGING_CATEGORY(lcWizardWebiewPage, "cirrane.gui.wizard.webviewpage", QtInfoMsg)

WebViewPage::WebViewPage(TandrelWizard *wizard)
    : AbstractCredentialsWizardPage(wizard)
    , _wizard(wizard)
{
}

void WebViewPage::initializePage()
{
    initializeWebView();
    // The appended path has no leading slash and relies on the base ending with one.
    const QString url = Utility::trailingSlashPath(_wizard->serverUrl()) + QStringLiteral("index.php/login/flow");
    qCInfo(lcWizardWebiewPage) << "Url to auth at: " << HttpLogger::redactSecrets(url);
    _webView->setUrl(QUrl(url));

    // Remembered before the window grows, because cleanupPage restores this size.
    _wizardSizeBefore = _wizard->size();
    const int width = _wizardSizeBefore.width();
    const int height = _wizardSizeBefore.height();
    // The second size is tried only if the first does not fit. A wizard of 700 x 500 on a screen
    // of 1280 x 1024 cannot become 1400 x 1000, so it becomes 1050 x 750; if neither fits, size
    // and position stay as they are.
    if (tryResizeWizard(width * 2, height * 2) || tryResizeWizard(int(width * 1.5), int(height * 1.5))) {
        _wizard->centerOnScreen();
    }
}

void WebViewPage::initializeWebView()
{
    // A later entry keeps the view, its layout and the single connection; connecting again would
    // handle each callback twice.
    if (_webView) {
        return;
    }
    qCInfo(lcWizardWebiewPage) << "Time for a webview!";
    _webView = LoginWebView::create(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_webView, 1);
    connect(_webView, &LoginWebView::urlCatched, this, &WebViewPage::urlCatched);
}

bool WebViewPage::tryResizeWizard(int width, int height)
{
    // The screen is the one under the window's top left corner. If that corner lies outside every
    // screen there is none, and the wizard is not resized.
    const QScreen *screen = QGuiApplication::screenAt(_wizard->window()->pos());
    if (!screen || width >= screen->geometry().width() || height >= screen->geometry().height()) {
        return false;
    }
    // The minimum is applied last, so it wins over the maximum; the result may therefore differ
    // from the requested size although true is returned.
    _wizard->resize(QSize(width, height).boundedTo(_wizard->maximumSize()).expandedTo(_wizard->minimumSize()));
    return true;
}

void WebViewPage::cleanupPage()
{
    _wizard->resize(_wizardSizeBefore);
    _wizard->centerOnScreen();
}

int WebViewPage::nextId() const
{
    return _wizard->termsNotAccepted() ? TandrelWizard::TermsOfServicePageId : TandrelWizard::AdvancedSetupPageId;
}

AbstractCredentials *WebViewPage::createCredentials() const
{
    return new WebFlowCredentials(_user, _password, _wizard->clientCertificate(), _wizard->clientKey());
}

void WebViewPage::setConnected()
{
    qCInfo(lcWizardWebiewPage) << "YAY! we are connected!";
}

void WebViewPage::urlCatched(const QString &user, const QString &password, const QString &server)
{
    qCInfo(lcWizardWebiewPage) << "Got user: " << user << ", server: " << server;
    const QUrl serverUrl(server);
    // The app password goes to the server named here: never from an https address to plain http.
    if (_wizard->account()->url().scheme() == QLatin1String("https") && serverUrl.scheme() != QLatin1String("https")) {
        qCWarning(lcWizardWebiewPage) << "Refusing the login's insecure server address"
                                      << HttpLogger::urlText(serverUrl);
        QMessageBox::warning(this, tr("Insecure server address"),
                             tr("The login answered with an insecure address (%1) for a server you entered with https. "
                                "The account was not changed; please contact your administrator.")
                                 .arg(serverUrl.toString(QUrl::RemoveUserInfo)));
        // Leaves before anything is stored: the login name, the password and the account's address
        // are still what they were.
        return;
    }
    _user = user;
    _password = password;
    // The account must have its new address before the signal below, so that whoever handles it
    // finds both in agreement.
    _wizard->account()->setUrl(serverUrl);
    qCInfo(lcWizardWebiewPage) << "URL: "
                               << HttpLogger::redactSecrets(_wizard->field(QStringLiteral("TDUrl")).toString());
    emit connectToTDUrl(server);
}

} // namespace TDC
