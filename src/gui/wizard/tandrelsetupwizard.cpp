#include "tandrelsetupwizard.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "clientproxy.h"
#include "configfile.h"
#include "creds/abstractcredentials.h"
#include "creds/credentialsfactory.h"
#include "creds/webflowcredentials.h"
#include "folder.h"
#include "folderman.h"
#include "httplogger.h"
#include "pinstate.h"
#include "syncjournaldb.h"
#include "tandrelgui.h"
#include "tandrelsetuppage.h"
#include "tandrelwizard.h"
#include "theme.h"
#include "utility.h"
#include "utility_win.h"
#include "vfs.h"
#include "wizardcommon.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMessageBox>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUuid>

namespace TDC {

namespace {
    QPointer<TandrelSetupWizard> openController;
    int httpProbeTimeoutMs = 10 * 1000;
    int httpsProbeTimeoutMs = 30 * 1000;
    int redirectProbeTimeoutMs = 2 * 1000;

    std::function<bool(const QString &)> &startFromScratchFunction()
    {
        static std::function<bool(const QString &)> function = [](const QString &localFolder) {
            return FolderMan::instance()->startFromScratch(localFolder);
        };
        return function;
    }

    const char termsNotSignedException[] = "TDA\\TermsOfService\\TermsNotSignedException";

    // The user information of an address only fills the sign-in page; it is never logged, set
    // on the account or stored.
    QUrl withoutUserInfo(QUrl url)
    {
        url.setUserInfo(QString());
        return url;
    }

    bool isDowngrade(const QUrl &from, const QUrl &to)
    {
        return from.scheme() == QLatin1String("https") && to.scheme() == QLatin1String("http");
    }

    int httpStatus(QNetworkReply *reply)
    {
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    // A server that requires a client certificate ends the TLS handshake with an alert when
    // none comes: TLS 1.2 fails the handshake, TLS 1.3 reports "certificate required" on the
    // first read after it.
    bool serverWantsClientCertificate(QNetworkReply *reply)
    {
        return reply
            && (reply->error() == QNetworkReply::SslHandshakeFailedError
                || reply->errorString().contains(QLatin1String("alert certificate required")));
    }
} // namespace

QPair<QByteArray, QByteArray> getExceptionFromReply(QNetworkReply *reply)
{
    if (!reply) {
        qCDebug(lcWizard) << "Could not parse null reply";
        return {};
    }
    const int status = httpStatus(reply);
    if (status != 400 && status != 403 && status != 415) {
        return {};
    }
    const QByteArray body = reply->peek(reply->bytesAvailable());
    const QByteArray exceptionTag("<s:exception>");
    const auto exceptionStart = body.indexOf(exceptionTag);
    if (exceptionStart < 0) {
        qCDebug(lcWizard) << "Could not parse exception. No <s:exception> tag.";
        return {};
    }
    const auto classStart = exceptionStart + exceptionTag.size();
    const auto classEnd = body.indexOf('<', classStart);
    if (classEnd < 0) {
        return {};
    }
    const QByteArray exceptionClass = body.mid(classStart, classEnd - classStart);
    const QByteArray messageTag("<s:message>");
    const auto messageTagStart = body.indexOf(messageTag, classEnd);
    if (messageTagStart < 0) {
        qCDebug(lcWizard) << "Could not parse exception. No <s:message> tag.";
        return {exceptionClass, {}};
    }
    const auto messageStart = messageTagStart + messageTag.size();
    const auto messageEnd = body.indexOf('<', messageStart);
    if (messageEnd < 0) {
        return {exceptionClass, {}};
    }
    return {exceptionClass, body.mid(messageStart, messageEnd - messageStart)};
}

QUrl accountUrlFromAuthedRedirect(const Account &account, const QUrl &target)
{
    QString path = target.path(QUrl::FullyDecoded);
    const QString davSuffix = account.davPath();
    if (!path.endsWith(davSuffix)) {
        return {};
    }
    path.chop(davSuffix.size());
    QUrl base = target;
    base.setPath(path, QUrl::DecodedMode);
    if (isDowngrade(account.url(), base)) {
        qCWarning(lcWizard) << "Refusing to move the account from https to" << HttpLogger::urlText(target);
        return {};
    }
    return base;
}

QString authenticatedCheckError(PropfindJob *job, const Account &account)
{
    QNetworkReply *reply = job->reply();
    if (reply->error() == QNetworkReply::NoError) {
        return QCoreApplication::translate("TDC::TandrelSetupWizard", "There was an invalid response to an authenticated WebDAV request");
    }
    if (account.credentials() && account.credentials()->stillValid(reply)) {
        return job->errorStringParsingBody();
    }
    return QCoreApplication::translate("TDC::TandrelSetupWizard",
                                       "Access forbidden by server. To verify that you have proper access, <a "
                                       "href=\"%1\">click here</a> to access the service with your browser.")
        .arg(Utility::escape(account.url().toString()));
}

QString authedRedirectErrorText(const QUrl &target)
{
    return QCoreApplication::translate("TDC::TandrelSetupWizard",
                                       "The authenticated request to the server was redirected to \"%1\". The URL is "
                                       "bad, the server is misconfigured.")
        .arg(Utility::escape(withoutUserInfo(target).toString()));
}

FolderDefinition firstFolderDefinition(const QString &localPath, const QString &targetPath, bool virtualFiles)
{
    auto *folderMan = FolderMan::instance();
    FolderDefinition definition;
    definition.localPath = localPath;
    definition.targetPath = FolderDefinition::normalisedTargetPath(targetPath);
    definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();
    definition.virtualFilesMode = virtualFiles ? bestAvailableVfsMode() : Vfs::Off;
    if (folderMan->navigationPaneHelper().showInExplorerNavigationPane()) {
        definition.navigationPaneClsid = QUuid::createUuid();
    }
    return definition;
}

TandrelSetupWizard::TandrelSetupWizard(QObject *parent)
    : QObject(parent)
    , _wizard(new TandrelWizard)
{
    connect(_wizard, &TandrelWizard::determineAuthType, this, &TandrelSetupWizard::slotCheckServer);
    connect(_wizard, &TandrelWizard::connectToTDUrl, this, &TandrelSetupWizard::slotConnectToTDUrl);
    connect(_wizard, &TandrelWizard::createLocalAndRemoteFolders, this, &TandrelSetupWizard::slotCreateLocalAndRemoteFolders);
    connect(_wizard, &TandrelWizard::basicSetupFinished, this, &TandrelSetupWizard::slotAssistantFinished, Qt::QueuedConnection);
    connect(_wizard, &QDialog::finished, this, &QObject::deleteLater);
    connect(_wizard, &TandrelWizard::skipFolderConfiguration, this, &TandrelSetupWizard::slotSkipFolderConfiguration);
}

TandrelSetupWizard::~TandrelSetupWizard()
{
    _wizard->deleteLater();
}

void TandrelSetupWizard::setProbeTimeouts(int httpMs, int httpsMs, int redirectMs)
{
    httpProbeTimeoutMs = httpMs;
    httpsProbeTimeoutMs = httpsMs;
    redirectProbeTimeoutMs = redirectMs;
}

void TandrelSetupWizard::setStartFromScratch(std::function<bool(const QString &)> startFromScratch)
{
    startFromScratchFunction() = std::move(startFromScratch);
}

TandrelSetupWizard *TandrelSetupWizard::openWizard()
{
    return openController.data();
}

void TandrelSetupWizard::runWizard(QObject *receiver, const char *slot, QWidget *parent)
{
    ConfigFile config;
    auto *theme = Theme::instance();
    if (!config.overrideServerUrl().isEmpty()) {
        theme->setOverrideServerUrl(config.overrideServerUrl());
        theme->setForceOverrideServerUrl(true);
        theme->setVfsEnabled(config.isVfsEnabled());
        theme->setStartLoginFlowAutomatically(true);
    }
    if (bringWizardToFrontIfVisible()) {
        return;
    }
    openController = new TandrelSetupWizard(parent);
    connect(openController.data(), SIGNAL(tandrelWizardDone(int)), receiver, slot);
    connect(openController->_wizard, &TandrelWizard::wizardClosed, [] { openController.clear(); });
    if (auto *folderMan = FolderMan::instance()) {
        folderMan->setSyncEnabled(false);
    }
    openController->initialiseAndShowWizard();
}

bool TandrelSetupWizard::bringWizardToFrontIfVisible()
{
    if (!openController) {
        return false;
    }
    tandrelGui::raiseDialog(openController->_wizard);
    return true;
}

void TandrelSetupWizard::initialiseAndShowWizard()
{
    const auto account = AccountManager::createAccount();
    account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
    const auto *theme = Theme::instance();
    const QString serverUrl = theme->multipleOverrideServers() ? QString() : theme->overrideServerUrl();
    account->setUrl(withoutUserInfo(QUrl(serverUrl)));
    _wizard->setAccount(account);
    _wizard->presetServerUrl(serverUrl);

    setRemoteFolder(theme->defaultServerFolder());
    QString localFolder = theme->defaultClientFolder();
    if (QDir::isRelativePath(localFolder)) {
        localFolder = QDir::homePath() + QLatin1Char('/') + localFolder;
    }
    _wizard->setProperty("localFolder", localFolder);
    const QString overrideLocalDir = ConfigFile().overrideLocalDir();
    if (!overrideLocalDir.isEmpty()) {
        _wizard->setProperty("localFolder", overrideLocalDir);
    }

    _wizard->setStartId(TandrelWizard::ServerAddressPageId);
    _wizard->restart();
    _wizard->adjustWizardSize();
    _wizard->open();
    _wizard->raise();
}

void TandrelSetupWizard::setRemoteFolder(const QString &remoteFolder)
{
    _remoteFolder = remoteFolder;
    _wizard->setRemoteFolder(remoteFolder);
}

void TandrelSetupWizard::appendLog(const QString &message)
{
    _wizard->appendToConfigurationLog(message, TandrelWizard::LogParagraph);
}

void TandrelSetupWizard::setAccountUrl(const QUrl &url, const char *reason)
{
    const auto account = _wizard->account();
    if (isDowngrade(account->url(), url)) {
        qCWarning(lcWizard) << "Not moving the account from https to" << HttpLogger::urlText(url);
        return;
    }
    qCInfo(lcWizard) << HttpLogger::urlText(account->url()) << reason << HttpLogger::urlText(url);
    account->setUrl(withoutUserInfo(url));
}

void TandrelSetupWizard::slotCheckServer(const QUrl &url, const WizardProxySettingsDialog::WizardProxySettings &proxySettings)
{
    const auto account = _wizard->account();
    _addressUser = url.userName(QUrl::FullyDecoded);
    account->setUrl(withoutUserInfo(url));
    account->setProxyType(proxySettings.proxyType);
    if (proxySettings.proxyType == QNetworkProxy::Socks5Proxy || proxySettings.proxyType == QNetworkProxy::HttpProxy) {
        account->setProxyHostName(proxySettings.host);
        account->setProxyPort(proxySettings.port);
        account->setProxyNeedsAuth(proxySettings.authNotRequired == 0);
        if (account->proxyNeedsAuth()) {
            account->setProxyUser(proxySettings.user);
            account->setProxyPassword(proxySettings.password);
        }
    } else {
        account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }

    account->setSslConfiguration(QSslConfiguration::defaultConfiguration());
    QSslConfiguration sslConfiguration = account->getOrCreateSslConfig();
    if (!_wizard->clientCertificate().isNull()) {
        sslConfiguration.setLocalCertificate(_wizard->clientCertificate());
        sslConfiguration.setPrivateKey(_wizard->clientKey());
    }
    account->setSslConfiguration(sslConfiguration);
    account->networkAccessManager()->clearAccessCache();

    if (ClientProxy::isUsingSystemDefault() || account->proxyType() == QNetworkProxy::DefaultProxy) {
        qCDebug(lcWizard) << "Trying to look up system proxy";
        ClientProxy::lookupSystemProxyAsync(account->url(), this, SLOT(slotSystemProxyLookupDone(QNetworkProxy)));
    } else {
        account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        QMetaObject::invokeMethod(this, &TandrelSetupWizard::slotFindServer, Qt::QueuedConnection);
    }
}

void TandrelSetupWizard::slotSystemProxyLookupDone(const QNetworkProxy &proxy)
{
    if (proxy.type() == QNetworkProxy::NoProxy) {
        qCInfo(lcWizard) << "No system proxy set by OS";
    } else {
        qCInfo(lcWizard) << "Setting QNAM proxy to be system proxy" << ClientProxy::printQNetworkProxy(proxy);
    }
    _wizard->account()->networkAccessManager()->setProxy(proxy);
    slotFindServer();
}

void TandrelSetupWizard::startStatusProbe(bool secondProbe)
{
    const auto account = _wizard->account();
    auto *job = new CheckServerJob(account, this);
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckServerJob::instanceFound, this, &TandrelSetupWizard::slotFoundServer);
    if (secondProbe) {
        connect(job, &CheckServerJob::instanceNotFound, this, &TandrelSetupWizard::slotNoServerFound);
    } else {
        connect(job, &CheckServerJob::instanceNotFound, this, &TandrelSetupWizard::slotFindServerBehindRedirect);
    }
    connect(job, &CheckServerJob::timeout, this, &TandrelSetupWizard::slotNoServerFoundTimeout);
    job->setTimeout(account->url().scheme() == QLatin1String("https") ? httpsProbeTimeoutMs : httpProbeTimeoutMs);
    job->start();
}

void TandrelSetupWizard::slotFindServer()
{
    _wizard->account()->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
    startStatusProbe(false);
}

void TandrelSetupWizard::slotFindServerBehindRedirect()
{
    const auto account = _wizard->account();
    auto *job = account->sendRequest("GET", account->url());
    job->setTimeout(qMin<qint64>(job->timeoutMsec(), redirectProbeTimeoutMs));
    // Only an unbroken chain of permanent redirects from the first hop moves the account.
    auto permanentRedirects = std::make_shared<int>(0);
    connect(job, &AbstractNetworkJob::redirected, this,
            [this, permanentRedirects](QNetworkReply *reply, const QUrl &target, int redirectCount) {
                const int status = httpStatus(reply);
                if (redirectCount != *permanentRedirects || (status != 301 && status != 308)) {
                    return;
                }
                const auto account = _wizard->account();
                if (isDowngrade(account->url(), target)) {
                    qCWarning(lcWizard) << "Not moving the account from https to" << HttpLogger::urlText(target);
                    return;
                }
                qCInfo(lcWizard) << HttpLogger::urlText(account->url()) << " was redirected to"
                                 << HttpLogger::urlText(target);
                account->setUrl(withoutUserInfo(target));
                ++*permanentRedirects;
            });
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this] { startStatusProbe(true); });
}

void TandrelSetupWizard::slotFoundServer(const QUrl &url, const QJsonObject &info)
{
    const auto account = _wizard->account();
    const QString serverVersion = CheckServerJob::version(info);
    appendLog(tr("<font color=\"green\">Successfully connected to %1: %2 version %3 (%4)</font><br/><br/>")
                  .arg(Utility::escape(withoutUserInfo(url).toString()), Utility::escape(Theme::instance()->appNameGUI()),
                       Utility::escape(CheckServerJob::versionString(info)), Utility::escape(serverVersion)));
    account->setServerVersion(serverVersion);
    if (url != account->url()) {
        setAccountUrl(url, " was redirected to");
    }
    if (account->isPublicShareLink()) {
        _wizard->setAuthType(DetermineAuthTypeJob::Basic);
        return;
    }
    auto *job = new DetermineAuthTypeJob(account, this);
    connect(job, &DetermineAuthTypeJob::authType, this, [this](DetermineAuthTypeJob::AuthType type) {
        // An account the address names already is refused before any sign-in starts.
        if (!refuseExistingAccount(_addressUser)) {
            _wizard->setAuthType(type);
        }
    });
    job->start();
}

void TandrelSetupWizard::slotNoServerFound(QNetworkReply *reply)
{
    const auto account = _wizard->account();
    QString message;
    if (!account->url().isValid()) {
        message = tr("Invalid URL");
    } else {
        const auto *job = qobject_cast<CheckServerJob *>(sender());
        message = tr("Failed to connect to %1 at %2:<br/>%3")
                      .arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(account->url().toString()),
                           Utility::escape(job ? job->errorString() : QString()));
    }
    _wizard->showPageError(message);
    account->resetRejectedCertificates();
    if (serverWantsClientCertificate(reply) && _wizard->currentId() == TandrelWizard::ServerAddressPageId) {
        _wizard->setupPage()->askForClientCertificate();
    }
}

void TandrelSetupWizard::slotNoServerFoundTimeout(const QUrl &url)
{
    _wizard->showPageError(tr("Timeout while trying to connect to %1 at %2.")
                               .arg(Utility::escape(Theme::instance()->appNameGUI()),
                                    Utility::escape(withoutUserInfo(url).toString())));
}

void TandrelSetupWizard::slotConnectToTDUrl(const QString &url)
{
    const QString serverUrl = withoutUserInfo(QUrl(url)).toString();
    qCInfo(lcWizard) << "Connect to url: " << HttpLogger::redactSecrets(serverUrl);
    const auto account = _wizard->account();
    // The keychain gets the credentials only when the account is registered.
    if (auto *credentials = _wizard->credentialsFromPage()) {
        account->setCredentials(credentials);
    }
    // The login name is known now, the user id on the server only after the next request.
    if (!account->isPublicShareLink() && refuseExistingAccount(account->userFromCredentials())) {
        return;
    }
    if (account->isPublicShareLink()) {
        const QString user = account->credentials() ? account->credentials()->user() : QString();
        account->setDavUser(user);
        account->setDavDisplayName(user);
        _wizard->setField(QStringLiteral("TDUrl"), serverUrl);
        appendLog(tr("Trying to connect to %1 at %2 …").arg(Theme::instance()->appNameGUI(), serverUrl));
        testTandrelConnect();
        return;
    }
    auto *job = new JsonApiJob(account, QStringLiteral("/ocs/v1.php/cloud/user"));
    connect(job, &JsonApiJob::jsonReceived, this, [this, job, serverUrl](const QJsonDocument &json, int statusCode) {
        if (statusCode != 100) {
            qCWarning(lcWizard) << "Could not fetch username.";
        }
        job->deleteLater();
        const auto data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
        const auto account = _wizard->account();
        account->setDavUser(data.value(QStringLiteral("id")).toString());
        account->setDavDisplayName(data.value(QStringLiteral("display-name")).toString());
        _wizard->setField(QStringLiteral("TDUrl"), serverUrl);
        appendLog(tr("Trying to connect to %1 at %2 …").arg(Theme::instance()->appNameGUI(), serverUrl));
        testTandrelConnect();
    });
    job->start();
}

void TandrelSetupWizard::testTandrelConnect()
{
    const auto account = _wizard->account();
    if (!account->isPublicShareLink() && refuseExistingAccount(account->davUser())) {
        return;
    }
    auto *job = new PropfindJob(_wizard->account(), QStringLiteral("/"), this);
    job->setIgnoreCredentialFailure(true);
    job->setFollowRedirects(false);
    job->setProperties({QByteArrayLiteral("getlastmodified")});
    connect(job, &PropfindJob::result, _wizard, &TandrelWizard::successfulStep);
    connect(job, &PropfindJob::finishedWithError, this, [this](QNetworkReply *reply) {
        if (reply && reply->error() == QNetworkReply::ContentAccessDenied
            && getExceptionFromReply(reply).first == QByteArray(termsNotSignedException)) {
            qCInfo(lcWizard) << "Terms of service not accepted yet!  Will prompt the user in the next step";
            _wizard->setTermsNotAccepted(true);
            _wizard->successfulStep();
            return;
        }
        slotAuthError();
    });
    job->start();
}

bool TandrelSetupWizard::refuseExistingAccount(const QString &user)
{
    // An account the program already has would sync the same files a second time, into a
    // second folder.
    const auto account = _wizard->account();
    const auto existing = AccountManager::instance()->existingAccount(account->url(), user);
    if (!existing) {
        return false;
    }
    const QString name = existing->account()->userIdAtHostWithPort();
    qCWarning(lcWizard) << "The account" << name << "is configured already";
    // Only a browser sign-in makes an app password; one the user typed is theirs to keep.
    const auto *credentials = qobject_cast<const WebFlowCredentials *>(account->credentials());
    if (const AccountPtr revoking = credentials ? credentials->revokingAccount() : AccountPtr()) {
        revoking->deleteAppToken();
    }
    showErrorOnPage(tr("Account %1 already exists!").arg(Utility::escape(name)));
    return true;
}

void TandrelSetupWizard::slotAuthError()
{
    auto *job = qobject_cast<PropfindJob *>(sender());
    if (!job) {
        qCWarning(lcWizard) << "Cannot check for authed redirects. This slot should be invoked from PropfindJob!";
        return;
    }
    const auto account = _wizard->account();
    QNetworkReply *reply = job->reply();
    QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    QString message;
    if (target.isEmpty()) {
        if (reply->error() == QNetworkReply::ContentNotFoundError) {
            _wizard->successfulStep();
            return;
        }
        message = authenticatedCheckError(job, *account);
    } else {
        target = reply->url().resolved(target);
        qCInfo(lcWizard) << "Authed request was redirected to" << HttpLogger::urlText(target);
        const QUrl base = accountUrlFromAuthedRedirect(*account, target);
        if (base.isValid()) {
            qCInfo(lcWizard) << "Setting account url to" << HttpLogger::urlText(base);
            account->setUrl(base);
            testTandrelConnect();
            return;
        }
        message = authedRedirectErrorText(target);
    }
    showErrorOnPage(message);
}

void TandrelSetupWizard::showErrorOnPage(const QString &message)
{
    // The browser sign-in pages have no place for an error: it shows on the address page.
    _wizard->raiseToFront();
    if (_wizard->currentId() == TandrelWizard::LoginFlowPageId || _wizard->currentId() == TandrelWizard::WebLoginPageId) {
        _wizard->setupPage()->setReturnError(message);
        _wizard->back();
        return;
    }
    _wizard->showPageError(message);
}

void TandrelSetupWizard::slotCreateLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder)
{
    qCInfo(lcWizard) << "Setup local sync folder for new tD connection " << localFolder;
    if (QFileInfo(localFolder).isDir()) {
        Utility::setupFavLink(localFolder);
        appendLog(tr("Local sync folder %1 already exists, setting it up for sync.<br/><br/>").arg(Utility::escape(localFolder)));
    } else {
        QString line = tr("Creating local sync folder %1 …").arg(localFolder);
        const bool created = QDir().mkpath(localFolder);
        if (created) {
            Utility::setupFavLink(localFolder);
            line += tr("OK");
        } else {
            line += tr("failed.");
            qCWarning(lcWizard) << "Failed to create " << localFolder;
            _wizard->showPageError(tr("Could not create local folder %1").arg(Utility::escape(localFolder)));
        }
        appendLog(line);
        if (!created) {
            reportSetupResult(false);
            return;
        }
    }

    const auto account = _wizard->account();
    qCInfo(lcWizard) << "Sanitize got URL path:"
                     << HttpLogger::urlText(account->url()) + QLatin1Char('/') + account->davPath() + remoteFolder;
    // One slash between the parts, however they end and begin.
    const QString path = QString(account->davPath() + QLatin1Char('/') + remoteFolder).replace(QRegularExpression(QStringLiteral("/{2,}")), QStringLiteral("/"));
    qCInfo(lcWizard) << "Sanitized to URL path:" << HttpLogger::urlText(account->url()) + QLatin1Char('/') + path;
    auto *job = new EntityExistsJob(account, path, this);
    connect(job, &EntityExistsJob::exists, this, &TandrelSetupWizard::slotRemoteFolderExists);
    job->start();
}

void TandrelSetupWizard::slotRemoteFolderExists(QNetworkReply *reply)
{
    switch (reply->error()) {
    case QNetworkReply::NoError:
        qCInfo(lcWizard) << "Remote folder found, all cool!";
        reportSetupResult(true);
        return;
    case QNetworkReply::ContentNotFoundError:
        if (_remoteFolder.isEmpty()) {
            _wizard->showPageError(Utility::escape(tr("No remote folder specified!")));
            reportSetupResult(false);
        } else {
            // The result comes from the creation's answer.
            startRemoteFolderCreation();
        }
        return;
    default: {
        const auto *job = qobject_cast<EntityExistsJob *>(sender());
        _wizard->showPageError(Utility::escape(tr("Error: %1").arg(job ? job->errorString() : reply->errorString())));
        reportSetupResult(false);
        return;
    }
    }
}

void TandrelSetupWizard::startRemoteFolderCreation()
{
    appendLog(tr("creating folder on Cirrane: %1").arg(_remoteFolder));
    auto *job = new MkColJob(_wizard->account(), _remoteFolder, this);
    connect(job, &MkColJob::finishedWithError, this, &TandrelSetupWizard::slotCreateRemoteFolderFinished);
    connect(job, &MkColJob::finishedWithoutError, this, [this] {
        appendLog(tr("Remote folder %1 created successfully.").arg(_remoteFolder));
        reportSetupResult(true);
    });
    job->start();
}

void TandrelSetupWizard::slotCreateRemoteFolderFinished(QNetworkReply *reply)
{
    const auto error = reply->error();
    qCWarning(lcWizard) << "** webdav mkdir request finished " << error;
    const int status = httpStatus(reply);
    if (error == QNetworkReply::ContentOperationNotPermittedError) {
        // 405: the folder is there already.
        appendLog(tr("The remote folder %1 already exists. Connecting it for syncing.").arg(_remoteFolder));
        reportSetupResult(true);
        return;
    }
    if (error == QNetworkReply::OperationCanceledError) {
        _wizard->showPageError(tr("The remote folder creation failed because the provided credentials are wrong!<br/>Please "
                                  "go back and check your credentials.</p>"));
        appendLog(tr("<p><font color=\"red\">Remote folder creation failed probably because the provided credentials are "
                     "wrong.</font><br/>Please go back and check your credentials.</p>"));
        _remoteFolder.clear();
        reportSetupResult(false);
        return;
    }
    if (status != 0) {
        const QString message = tr("The folder creation resulted in HTTP error code %1").arg(status);
        _wizard->showPageError(message);
        appendLog(message);
        reportSetupResult(false);
        return;
    }
    const QString message = tr("Remote folder %1 creation failed with error <tt>%2</tt>.")
                                .arg(Utility::escape(_remoteFolder), QString::number(error));
    appendLog(message);
    _wizard->showPageError(message);
    _remoteFolder.clear();
    reportSetupResult(false);
}

void TandrelSetupWizard::reportSetupResult(bool success)
{
    const QString appName = Theme::instance()->appNameGUI();
    if (!success) {
        appendLog(QStringLiteral("<p><font color=\"red\">")
                  + tr("Connection to %1 could not be established. Please check again.").arg(appName)
                  + QStringLiteral("</font></p>"));
        return;
    }
    const QString localFolder = _wizard->property("localFolder").toString();
    if (!localFolder.isEmpty() && !_remoteFolder.isEmpty()) {
        appendLog(tr("A sync connection from %1 to remote directory %2 was set up.").arg(localFolder, _remoteFolder));
    }
    appendLog(QStringLiteral(" "));
    appendLog(QStringLiteral("<p><font color=\"green\"><b>") + tr("Successfully connected to %1!").arg(appName)
              + QStringLiteral("</b></font></p>"));
    _wizard->successfulStep();
}

AccountState *TandrelSetupWizard::applyAccountChanges()
{
    const AccountPtr newAccount = _wizard->account();
    _wizard->setAccount(AccountManager::createAccount());
    auto *manager = AccountManager::instance();
    auto *state = manager->addAccount(newAccount);
    if (newAccount->isPublicShareLink()) {
        qCInfo(lcWizard) << "setting up public share link account";
    }
    // Only now, with the account registered, do its credentials go to the keychain.
    if (newAccount->credentials()) {
        newAccount->credentials()->persist();
    }
    manager->saveAccount(newAccount);
    return state;
}

void TandrelSetupWizard::createFirstFolder(AccountState *accountState, const QString &localFolder)
{
    qCInfo(lcWizard) << "Adding folder definition for" << localFolder << _remoteFolder;
    const bool virtualFiles = _wizard->virtualFilesChosen();
    FolderDefinition definition = firstFolderDefinition(localFolder, _remoteFolder, virtualFiles);
    if (auto *folder = FolderMan::instance()->addFolder(accountState, definition)) {
        if (definition.virtualFilesMode != Vfs::Off && virtualFiles) {
            folder->setRootPinState(PinState::OnlineOnly);
        }
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::BlackList, _wizard->blackList());
        if (!_wizard->bigFolderConfirmationChosen()) {
            folder->journalDb()->setSelectiveSyncList(SyncJournalDb::WhiteList, {QStringLiteral("/")});
        }
    }
    appendLog(tr("<font color=\"green\"><b>Local sync folder %1 successfully created!</b></font>").arg(localFolder));
}

void TandrelSetupWizard::slotAssistantFinished(int result)
{
    if (result == QDialog::Rejected) {
        qCInfo(lcWizard) << "Rejected the new config, use the old!";
    } else if (result == QDialog::Accepted) {
        auto *accountState = applyAccountChanges();
        const QString localFolder = FolderDefinition::normalisedLocalPath(_wizard->localFolder());
        bool abort = false;
        if (_wizard->field(QStringLiteral("TDSyncFromScratch")).toBool()) {
            while (!abort && !startFromScratchFunction()(localFolder)) {
                const auto answer = QMessageBox::question(
                    nullptr, tr("Folder rename failed"),
                    tr("Cannot remove and back up the folder because the folder or a file in it is open in another "
                       "program. Please close the folder or file and hit retry or cancel the setup."),
                    QMessageBox::Retry | QMessageBox::Abort, QMessageBox::Retry);
                abort = answer != QMessageBox::Retry;
            }
        }
        if (!abort) {
            createFirstFolder(accountState, localFolder);
        }
    }
    _wizard->done(result);
    emit tandrelWizardDone(result);
}

void TandrelSetupWizard::slotSkipFolderConfiguration()
{
    applyAccountChanges();
    disconnect(_wizard, &TandrelWizard::basicSetupFinished, this, &TandrelSetupWizard::slotAssistantFinished);
    _wizard->done(QDialog::Rejected);
    emit tandrelWizardDone(QDialog::Accepted);
}

} // namespace TDC
