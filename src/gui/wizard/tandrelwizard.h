#pragma once

#include "accountfwd.h"
#include "networkjobs.h"
#include "wizardproxysettingsdialog.h"

#include <QSslCertificate>
#include <QSslKey>
#include <QWizard>

#include <functional>

namespace TDC {

class AbstractCredentials;
class AbstractCredentialsWizardPage;
class DataProtectionPage;
class DataProtectionSettingsPage;
class Flow2AuthCredsPage;
class TandrelAdvancedSetupPage;
class TandrelHttpCredsPage;
class TandrelSetupPage;
class TermsOfServiceWizardPage;
class WebViewPage;
class WelcomePage;

// The account wizard's window: its pages, which page follows which, the buttons per page, the
// account under construction and the set-up log. Every step that needs the server or the disk
// goes out through its signals to the set-up controller, which answers through setAuthType,
// successfulStep and showPageError.
class TandrelWizard : public QWizard
{
    Q_OBJECT
public:
    enum WizardPageId {
        WelcomePageId = 0,
        ServerAddressPageId = 1,
        BasicCredentialsPageId = 2,
        LoginFlowPageId = 3,
        DataProtectionPageId = 4,
        DataProtectionSettingsPageId = 5,
        WebLoginPageId = 6,
        TermsOfServicePageId = 7,
        AdvancedSetupPageId = 8,
    };
    Q_ENUM(WizardPageId)

    // The window's size on every page.
    static constexpr QSize windowSize{680, 560};

    enum LogType {
        LogPlain,
        LogParagraph,
    };

    explicit TandrelWizard(QWidget *parent = nullptr);

    // The controller ends the dialog itself once the account is registered.
    using QWizard::done;

    AccountPtr account() const { return _account; }
    void setAccount(const AccountPtr &account) { _account = account; }

    QString serverUrl() const;
    void presetServerUrl(const QString &url);
    // Shows message on the server address, credentials or advanced page when one of them is
    // current; drops it on any other page.
    void showPageError(const QString &message);
    // New credentials of the chosen sign-in page, owned by the caller; null before setAuthType.
    AbstractCredentials *credentialsFromPage() const;

    QString localFolder() const;
    QStringList blackList() const;
    bool bigFolderConfirmationChosen() const;
    bool virtualFilesChosen() const;

    bool termsNotAccepted() const { return _termsNotAccepted; }
    void setTermsNotAccepted(bool notAccepted) { _termsNotAccepted = notAccepted; }
    bool loginFlowV2Forced() const { return _loginFlowV2Forced; }

    QStringList setupLog() const { return _setupLog; }

    // Shows the window normally and brings it to the foreground.
    void raiseToFront();
    // Centres the window on the screen that holds its position (the primary one when none does).
    void centerOnScreen();

    // The client certificate from a PKCS#12 bundle the user picked on the server page; every
    // request of the wizard's account and the credentials the pages make carry it.
    // Opens bundle with password; false, with the earlier certificate kept, when it cannot.
    bool importClientCertificate(const QByteArray &bundle, const QByteArray &password);
    QByteArray clientCertificateArchive() const { return _clientCertificateArchive; }
    QByteArray clientCertificatePassword() const { return _clientCertificatePassword; }
    QSslKey clientKey() const { return _clientKey; }
    QSslCertificate clientCertificate() const { return _clientCertificate; }
    QList<QSslCertificate> clientCaCertificates() const { return _clientCaCertificates; }

    TandrelSetupPage *setupPage() const { return _setupPage; }
    TandrelHttpCredsPage *httpCredsPage() const { return _httpCredsPage; }
    TandrelAdvancedSetupPage *advancedSetupPage() const { return _advancedSetupPage; }

    // Asks whether to use virtual files in the best available mode. The Cloud Files mode needs
    // no question: callback gets true at once. The suffix mode is experimental: a window-modal
    // box on receiver asks, and callback gets true only for "Enable experimental placeholder
    // mode", false for any other way the box closes. Other modes get false at once.
    static void confirmVirtualFilesChoice(QWidget *receiver, const std::function<void(bool)> &callback);

public slots:
    void setAuthType(TDC::DetermineAuthTypeJob::AuthType type);
    void setRemoteFolder(const QString &remoteFolder);
    void appendToConfigurationLog(const QString &message, TDC::TandrelWizard::LogType type = LogParagraph);
    void slotCurrentPageChanged(int id);
    void successfulStep();
    void slotCustomButtonClicked(int which);
    void adjustWizardSize();

signals:
    void determineAuthType(const QUrl &url, const TDC::WizardProxySettingsDialog::WizardProxySettings &proxySettings);
    void connectToTDUrl(const QString &url);
    void createLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);
    void basicSetupFinished(int result);
    void skipFolderConfiguration();
    void styleChanged();
    void onActivate();
    void wizardClosed();

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyBackgroundColor();
    void setButtons(const QList<QWizard::WizardButton> &layout);

    AccountPtr _account;
    // The current page once its first paint was told in the log.
    int _drawnPageTold = -1;
    // Read before the pages are made: the server page takes it.
    bool _loginFlowV2Forced;
    WelcomePage *_welcomePage;
    TandrelSetupPage *_setupPage;
    TandrelHttpCredsPage *_httpCredsPage;
    Flow2AuthCredsPage *_flow2CredsPage;
    TermsOfServiceWizardPage *_termsOfServicePage;
    TandrelAdvancedSetupPage *_advancedSetupPage;
    DataProtectionPage *_dataProtectionPage;
    DataProtectionSettingsPage *_dataProtectionSettingsPage;
    WebViewPage *_webViewPage;
    AbstractCredentialsWizardPage *_credentialsPage = nullptr;
    QStringList _setupLog;
    bool _termsNotAccepted = false;

    QByteArray _clientCertificateArchive;
    QByteArray _clientCertificatePassword;
    QSslKey _clientKey;
    QSslCertificate _clientCertificate;
    QList<QSslCertificate> _clientCaCertificates;
};

} // namespace TDC
