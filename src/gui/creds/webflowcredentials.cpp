#include "webflowcredentials.h"

#include "account.h"
#include "clientcertbundlemigration.h"
#include "creds/keychainaccess.h"
#include "creds/keychainchunk.h"
#include "httplogger.h"
#include "utility.h"
#include "webflowcredentialsdialog.h"

#include <QAuthenticator>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>

namespace TDC {

Q_LOGGING_CATEGORY(lcWebFlowCredentials, "cirrane.sync.credentials.webflow", QtInfoMsg)

namespace {
    const QString userSettingC = QStringLiteral("user");
    const QString clientCertificatePemC = QStringLiteral("_clientCertificatePEM");
    const QString clientKeyPemC = QStringLiteral("_clientKeyPEM");
    const QString clientCaCertificatePemC = QStringLiteral("_clientCaCertificatePEM");

    // The first certificate of PEM data; null when it holds none.
    QSslCertificate firstCertificate(const QByteArray &pem)
    {
        const QList<QSslCertificate> certificates = QSslCertificate::fromData(pem, QSsl::Pem);
        return certificates.isEmpty() ? QSslCertificate() : certificates.first();
    }
} // namespace

// WebFlowCredentialsAccessManager

WebFlowCredentialsAccessManager::WebFlowCredentialsAccessManager(const WebFlowCredentials *credentials, QObject *parent)
    : AccessManager(parent)
    , _credentials(credentials)
{
}

QNetworkReply *WebFlowCredentialsAccessManager::createRequest(Operation op, const QNetworkRequest &request,
                                                              QIODevice *outgoingData)
{
    QNetworkRequest req(request);
    // The app password and the client certificate belong to the account's server only: icons,
    // editors and other server-named addresses elsewhere must not receive them.
    const bool accountOrigin = _credentials && _credentials->isAccountOrigin(req.url());
    if (_credentials && _credentials->mayAuthenticate(req) && !_credentials->_password.isEmpty()) {
        const QByteArray userAndPassword = _credentials->_user.toUtf8() + ':' + _credentials->_password.toUtf8();
        req.setRawHeader("Authorization", "Basic " + userAndPassword.toBase64());
    }
    if (accountOrigin && !_credentials->_clientSslKey.isNull() && !_credentials->_clientSslCertificate.isNull()) {
        QSslConfiguration sslConfiguration = req.sslConfiguration();
        sslConfiguration.setLocalCertificate(_credentials->_clientSslCertificate);
        sslConfiguration.setPrivateKey(_credentials->_clientSslKey);
        sslConfiguration.setCaCertificates(QSslConfiguration::systemCaCertificates()
                                           + _credentials->_clientSslCaCertificates);
        req.setSslConfiguration(sslConfiguration);
    }
    return AccessManager::createRequest(op, req, outgoingData);
}

// WebFlowCredentials

WebFlowCredentials::WebFlowCredentials(const QString &user, const QString &password, const QSslCertificate &certificate,
                                       const QSslKey &key, const QList<QSslCertificate> &caCertificates)
    : _user(user)
    , _password(password)
    , _clientSslKey(key)
    , _clientSslCertificate(certificate)
    , _clientSslCaCertificates(caCertificates)
    , _ready(true)
    , _credentialsValid(true)
{
}

WebFlowCredentials::~WebFlowCredentials()
{
    delete _askDialog;
}

void WebFlowCredentials::setAccount(Account *account)
{
    AbstractCredentials::setAccount(account);
    if (_user.isEmpty()) {
        fetchUser();
    }
}

QString WebFlowCredentials::authType() const
{
    return QStringLiteral("webflow");
}

QString WebFlowCredentials::user() const
{
    return _user;
}

QString WebFlowCredentials::password() const
{
    return _password;
}

QNetworkAccessManager *WebFlowCredentials::createQNAM() const
{
    qCInfo(lcWebFlowCredentials) << "Get QNAM";
    auto *manager = new WebFlowCredentialsAccessManager(this);
    connect(manager, &QNetworkAccessManager::authenticationRequired, this, &WebFlowCredentials::slotAuthentication);
    connect(manager, &QNetworkAccessManager::finished, this, &WebFlowCredentials::slotFinished);
    return manager;
}

bool WebFlowCredentials::ready() const
{
    return _ready;
}

void WebFlowCredentials::fetchUser()
{
    _user = _account->credentialSetting(userSettingC).toString();
}

void WebFlowCredentials::slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator)
{
    if (!_ready) {
        return;
    }
    // A redirect, a direct download or any other address a server names may ask too: only the
    // account's own server gets the app password, every other request fails unanswered.
    if (!mayAuthenticate(reply)) {
        qCWarning(lcWebFlowCredentials) << "Not answering the authentication challenge of"
                                        << HttpLogger::urlText(reply->url());
        return;
    }
    // One answer per challenge until a reply succeeds: a refused password fails the request
    // instead of going round again.
    if (_credentialsValid) {
        qCDebug(lcWebFlowCredentials) << "Requires authentication";
        authenticator->setUser(_user);
        authenticator->setPassword(_password);
        _credentialsValid = false;
    }
}

void WebFlowCredentials::slotFinished(QNetworkReply *reply)
{
    // Every request of a run ends here; the access manager logged it when it was sent.
    qCDebug(lcWebFlowCredentials) << "request finished" << HttpLogger::urlText(reply->request().url())
                                 << "with request id" << reply->request().rawHeader("X-Request-ID");
    if (reply->error() == QNetworkReply::NoError) {
        _credentialsValid = true;
        _account->writeAppPasswordOnce(_password);
    }
}

bool WebFlowCredentials::stillValid(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcWebFlowCredentials) << reply->error();
        qCWarning(lcWebFlowCredentials) << HttpLogger::redactSecrets(reply->errorString());
    }
    return reply->error() != QNetworkReply::AuthenticationRequiredError;
}

void WebFlowCredentials::invalidateToken()
{
    _account->clearCookieJar();
    // The manager's cache goes on the next turn of the event loop, not while a caller may still
    // be inside one of its replies.
    QTimer::singleShot(0, _account, &Account::clearQNAMCache);
}

// Re-login

void WebFlowCredentials::askFromUser()
{
    auto *job = new DetermineAuthTypeJob(_account->sharedFromThis(), this);
    connect(job, &DetermineAuthTypeJob::authType, this, &WebFlowCredentials::openAskDialog, Qt::DirectConnection);
    job->start();
    qCDebug(lcWebFlowCredentials) << "User needs to reauth!";
}

void WebFlowCredentials::openAskDialog(DetermineAuthTypeJob::AuthType type)
{
    const bool useFlow2 = type != DetermineAuthTypeJob::WebViewFlow;
    _askDialog = new WebFlowCredentialsDialog(_account, useFlow2);
    if (!useFlow2) {
        QUrl url = _account->url();
        url.setPath(url.path(QUrl::FullyDecoded) + QStringLiteral("/index.php/login/flow"), QUrl::DecodedMode);
        _askDialog->setUrl(url);
    }
    // The address stays on one line however the sentence wraps (it broke after "http://"): a
    // word joiner follows each "/", where a line could break.
    QString address = Utility::escape(_account->url().toDisplayString());
    address.replace(QLatin1Char('/'), QStringLiteral("/\u2060"));
    _askDialog->setInfo(tr("<b>You have been logged out of your account %1 at %2. Please login again.</b>")
                            .arg(Utility::escape(_account->eliedName(200)), address));
    _askDialog->show();
    connect(_askDialog, &WebFlowCredentialsDialog::urlCatched, this, &WebFlowCredentials::slotAskFromUserCredentialsProvided);
    connect(_askDialog, &WebFlowCredentialsDialog::onClose, this, &WebFlowCredentials::slotAskFromUserCancelled);
}

void WebFlowCredentials::slotAskFromUserCredentialsProvided(const QString &user, const QString &pass, const QString &)
{
    qCInfo(lcWebFlowCredentials) << "Obtained a new password for" << user;
    _user = user;
    _password = pass;
    _ready = true;
    _credentialsValid = true;
    persist();
    emit asked();

    // The dialog's close is not a cancel: it must not ask a second time.
    WebFlowCredentialsDialog *dialog = std::exchange(_askDialog, nullptr);
    disconnect(dialog, nullptr, this, nullptr);
    dialog->close();
    dialog->deleteLater();
}

void WebFlowCredentials::slotAskFromUserCancelled()
{
    qCDebug(lcWebFlowCredentials) << "User cancelled reauth!";
    emit asked();
    std::exchange(_askDialog, nullptr)->deleteLater();
}

// Reading

void WebFlowCredentials::fetchFromKeychain(const QString &appName)
{
    _wasFetched = true;
    _keychainAppName = appName;
    fetchUser();
    if (ready()) {
        emit fetched();
        return;
    }
    qCInfo(lcWebFlowCredentials) << "Fetch from keychain!";
    fetchFromKeychainHelper();
}

namespace {
    // A read job of the credentials' chain, connected to its next step.
    template <typename Slot>
    void startRead(WebFlowCredentials *credentials, Account *account, const QString &key, bool olderForm,
                   const QString &appName, Slot slot)
    {
        auto *job = new KeychainChunk::ReadJob(account, key, olderForm, credentials);
        if (!appName.isEmpty()) {
            job->setAppName(appName);
        }
        QObject::connect(job, &KeychainChunk::ReadJob::finished, credentials, slot);
        job->start();
    }
} // namespace

void WebFlowCredentials::fetchFromKeychainHelper()
{
    if (!ClientCertBundleMigration::isNeeded(*_account)) {
        startRead(this, _account, _user + clientCertificatePemC, _keychainMigration, _keychainAppName,
                  &WebFlowCredentials::slotReadClientCertPEMJobDone);
        return;
    }
    // An account set up by an older version with a client certificate: the bundle it kept
    // in the settings goes to the keychain first.
    ClientCertBundleMigration::run(_account, _user, this, [this](const QSslCertificate &certificate, const QSslKey &key) {
        _clientSslCertificate = certificate;
        _clientSslKey = key;
        _clientSslCaCertificates.clear();
        readSingleClientCaCertPEM();
    });
}

void WebFlowCredentials::slotReadClientCertPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    if (readJob->error() == KeychainChunk::Job::Error::NoError && !readJob->binaryData().isEmpty()) {
        _clientSslCertificate = firstCertificate(readJob->binaryData());
    }
    startRead(this, _account, _user + clientKeyPemC, _keychainMigration, _keychainAppName,
              &WebFlowCredentials::slotReadClientKeyPEMJobDone);
}

void WebFlowCredentials::slotReadClientKeyPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    const QByteArray pem = readJob->binaryData();
    if (readJob->error() == KeychainChunk::Job::Error::NoError && !pem.isEmpty()) {
        for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Dsa, QSsl::Ec}) {
            _clientSslKey = QSslKey(pem, algorithm, QSsl::Pem);
            if (!_clientSslKey.isNull()) {
                break;
            }
        }
        if (_clientSslKey.isNull()) {
            qCWarning(lcWebFlowCredentials) << "Could not load SSL key into Qt!";
        }
    } else {
        qCWarning(lcWebFlowCredentials) << "Unable to read client key" << readJob->errorString();
    }
    _clientSslCaCertificates.clear();
    readSingleClientCaCertPEM();
}

void WebFlowCredentials::readSingleClientCaCertPEM()
{
    if (_clientSslCaCertificates.size() >= maxCaCerts) {
        qCWarning(lcWebFlowCredentials) << "Maximum client CA cert count exceeded while reading, ignoring after"
                                        << maxCaCerts;
        readPassword();
        return;
    }
    startRead(this, _account, _user + clientCaCertificatePemC + QString::number(_clientSslCaCertificates.size()),
              _keychainMigration, _keychainAppName, &WebFlowCredentials::slotReadClientCaCertsPEMJobDone);
}

void WebFlowCredentials::slotReadClientCaCertsPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    const int slot = int(_clientSslCaCertificates.size());
    if (readJob->error() == KeychainChunk::Job::Error::NoError && !readJob->binaryData().isEmpty()) {
        const QSslCertificate certificate = firstCertificate(readJob->binaryData());
        if (!certificate.isNull()) {
            _clientSslCaCertificates.append(certificate);
            readSingleClientCaCertPEM();
            return;
        }
        // A slot without a certificate in it ends the list: reading it again would give the same.
        qCWarning(lcWebFlowCredentials) << "Unable to read client CA cert slot" << slot << "it holds no PEM certificate";
    } else if (readJob->error() != KeychainChunk::Job::Error::EntryNotFound || slot == 0) {
        qCWarning(lcWebFlowCredentials) << "Unable to read client CA cert slot" << slot << readJob->errorString();
    }
    readPassword();
}

QString WebFlowCredentials::passwordKey(bool olderForm, const QString &appName) const
{
    return keychainKey(_account->url().toString(), _user, olderForm ? QString() : _account->id(), appName);
}

void WebFlowCredentials::readPassword()
{
    KeychainAccess::read(passwordKey(_keychainMigration, _keychainAppName), this,
        whileCurrent(&WebFlowCredentials::slotReadPasswordJobDone));
}

void WebFlowCredentials::slotReadPasswordJobDone(const Platform::KeychainReply &reply)
{
    if (!_keychainMigration && reply.error == Platform::KeychainReply::EntryNotFound) {
        _keychainMigration = true;
        fetchFromKeychainHelper();
        return;
    }
    if (_user.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "Strange: User is empty!";
    }
    if (reply.error == Platform::KeychainReply::NoError) {
        _password = QString::fromUtf8(reply.data);
        _ready = true;
        _credentialsValid = true;
        persist();
    } else {
        _ready = false;
    }
    emit fetched();

    if (_keychainMigration && _ready) {
        _keychainMigration = false;
        persist();
        deleteKeychainEntries(true);
        qCInfo(lcWebFlowCredentials) << "Migrated old keychain entries";
    }
}

// Storing

namespace {
    template <typename Slot>
    void startWrite(WebFlowCredentials *credentials, Account *account, const QString &key, const QByteArray &data, Slot slot)
    {
        auto *job = new KeychainChunk::WriteJob(account, key, data, credentials);
        QObject::connect(job, &KeychainChunk::WriteJob::finished, credentials, slot);
        job->start();
    }
} // namespace

void WebFlowCredentials::persist()
{
    if (_user.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "_user is unset, nothing to persist ...";
        return;
    }
    _account->setCredentialSetting(userSettingC, _user);
    if (!_clientSslCertificate.isNull()) {
        startWrite(this, _account, _user + clientCertificatePemC, _clientSslCertificate.toPem(),
                   &WebFlowCredentials::slotWriteClientCertPEMJobDone);
    } else {
        writeClientKeyPEM();
    }
}

void WebFlowCredentials::slotWriteClientCertPEMJobDone(KeychainChunk::WriteJob *writeJob)
{
    noteClientCertificateWrite(writeJob->error());
    writeClientKeyPEM();
}

void WebFlowCredentials::writeClientKeyPEM()
{
    if (!_clientSslKey.isNull()) {
        startWrite(this, _account, _user + clientKeyPemC, _clientSslKey.toPem(), &WebFlowCredentials::slotWriteClientKeyPEMJobDone);
    } else {
        writeClientCaCertsPEM();
    }
}

void WebFlowCredentials::slotWriteClientKeyPEMJobDone(KeychainChunk::WriteJob *writeJob)
{
    noteClientCertificateWrite(writeJob->error());
    writeClientCaCertsPEM();
}

void WebFlowCredentials::writeClientCaCertsPEM()
{
    _clientSslCaCertificatesWriteQueue.clear();
    for (const QSslCertificate &certificate : std::as_const(_clientSslCaCertificates)) {
        _clientSslCaCertificatesWriteQueue.enqueue(certificate);
    }
    writeSingleClientCaCertPEM();
}

void WebFlowCredentials::writeSingleClientCaCertPEM()
{
    if (_clientSslCaCertificatesWriteQueue.isEmpty()) {
        writePassword();
        return;
    }
    const QSslCertificate certificate = _clientSslCaCertificatesWriteQueue.dequeue();
    const qsizetype slot = _clientSslCaCertificates.size() - _clientSslCaCertificatesWriteQueue.size() - 1;
    if (slot >= maxCaCerts) {
        qCWarning(lcWebFlowCredentials) << "Maximum client CA cert count exceeded while writing slot" << slot
                                        << "cutting off after" << maxCaCerts << "certs";
        _clientSslCaCertificatesWriteQueue.clear();
        writePassword();
        return;
    }
    startWrite(this, _account, _user + clientCaCertificatePemC + QString::number(slot), certificate.toPem(),
               &WebFlowCredentials::slotWriteClientCaCertsPEMJobDone);
}

void WebFlowCredentials::slotWriteClientCaCertsPEMJobDone(KeychainChunk::WriteJob *writeJob)
{
    if (writeJob->error() != KeychainChunk::Job::Error::NoError) {
        qCWarning(lcWebFlowCredentials) << "Error while writing client CA cert" << writeJob->errorString();
    }
    writeSingleClientCaCertPEM();
}

void WebFlowCredentials::writePassword()
{
    // Credentials restored from the settings know their app password only once the keychain
    // was read: saving the account before that keeps the stored one instead of blanking it.
    if (_password.isEmpty()) {
        qCInfo(lcWebFlowCredentials) << "No app password read yet, the stored one stays";
        _passwordNotStoredReason.clear();
        // Reported on the event loop, as a keychain write is.
        QMetaObject::invokeMethod(this, &AbstractCredentials::credentialsPersisted, Qt::QueuedConnection);
        return;
    }
    KeychainAccess::write(
        passwordKey(false, QString()), _password.toUtf8(), this, whileCurrent(&WebFlowCredentials::slotWriteJobDone));
}

void WebFlowCredentials::slotWriteJobDone(const Platform::KeychainReply &reply)
{
    _passwordNotStoredReason.clear();
    if (reply.error != Platform::KeychainReply::NoError) {
        qCWarning(lcWebFlowCredentials) << "Error while writing password" << reply.errorString;
        _passwordNotStoredReason = reply.errorString.isEmpty() ? QStringLiteral("error %1").arg(reply.error)
                                                                 : reply.errorString;
    }
    emit credentialsPersisted();
}

AccountPtr WebFlowCredentials::revokingAccount() const
{
    if (!_account || _password.isEmpty()) {
        return {};
    }
    const AccountPtr revoking = Account::create();
    revoking->setUrl(_account->url());
    revoking->setDavUser(_account->davUser());
    revoking->setCredentials(
        new WebFlowCredentials(_user, _password, _clientSslCertificate, _clientSslKey, _clientSslCaCertificates));
    revoking->setSslConfiguration(_account->sslConfiguration());
    revoking->addApprovedCerts(_account->approvedCerts());
    revoking->networkAccessManager()->setProxy(_account->networkAccessManager()->proxy());
    return revoking; // the request of deleteAppToken holds it until it is answered
}

// Forgetting

void WebFlowCredentials::forgetSensitiveData()
{
    stopKeychainWork();
    _password.clear();
    _ready = false;
    fetchUser();
    _account->deleteAppPassword();

    const QString key = passwordKey(false, _keychainAppName);
    if (key.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "InvalidateToken: User is empty, bailing out!";
        return;
    }
    KeychainAccess::remove(key);
    invalidateToken();
    deleteKeychainEntries();
}

std::function<void(WebFlowCredentials *, const Platform::KeychainReply &)> WebFlowCredentials::whileCurrent(
    void (WebFlowCredentials::*handler)(const Platform::KeychainReply &)) const
{
    return [handler, work = _keychainWork](WebFlowCredentials *credentials, const Platform::KeychainReply &reply) {
        if (credentials->_keychainWork == work) {
            (credentials->*handler)(reply);
        }
    };
}

void WebFlowCredentials::stopKeychainWork()
{
    ++_keychainWork;
    // Deleting a chunk job stops it between two entries; its remaining entries are not
    // written. Deletions go on.
    const auto jobs = findChildren<KeychainChunk::Job *>(Qt::FindDirectChildrenOnly);
    for (KeychainChunk::Job *job : jobs) {
        if (!qobject_cast<KeychainChunk::DeleteJob *>(job)) {
            delete job;
        }
    }
    qDeleteAll(findChildren<ClientCertBundleMigration *>(Qt::FindDirectChildrenOnly));
    _clientSslCaCertificatesWriteQueue.clear();
}

void WebFlowCredentials::deleteKeychainEntries(bool oldKeychainEntries)
{
    const auto startDelete = [this, oldKeychainEntries](const QString &key) {
        (new KeychainChunk::DeleteJob(_account, key, oldKeychainEntries, this))->start();
    };
    startDelete(_user);
    // A sign-out keeps the client certificate, which signing in again needs; a removed or
    // wiped account leaves nothing behind.
    if (_account->isRemoteWipeRequested_HACK() || _account->isBeingRemoved()) {
        startDelete(_user + clientKeyPemC);
        startDelete(_user + clientCertificatePemC);
        for (int slot = 0; slot < _clientSslCaCertificates.size(); ++slot) {
            startDelete(_user + clientCaCertificatePemC + QString::number(slot));
        }
    }
}

} // namespace TDC
