#include "httpcredentials.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "asserts.h"
#include "clientcertbundlemigration.h"
#include "configfile.h"
#include "httplogger.h"
#include "keychainaccess.h"
#include "theme.h"

#include <QAuthenticator>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QSettings>
#include <QSslConfiguration>
#include <QTimer>

namespace TDC {

Q_LOGGING_CATEGORY(lcHttpCredentials, "cirrane.sync.credentials.http", QtInfoMsg)

namespace {
    const QString userSettingC = QStringLiteral("user");
    const QString clientCertBundleSettingC = QStringLiteral("clientCertPkcs12");
    const QString clientCertificatePemC = QStringLiteral("_clientCertificatePEM");
    const QString clientKeyPemC = QStringLiteral("_clientKeyPEM");
} // namespace

// HttpCredentialsAccessManager

HttpCredentialsAccessManager::HttpCredentialsAccessManager(const HttpCredentials *credentials, QObject *parent)
    : AccessManager(parent)
    , _credentials(credentials)
{
}

QNetworkReply *HttpCredentialsAccessManager::createRequest(Operation op, const QNetworkRequest &request,
                                                           QIODevice *outgoingData)
{
    QNetworkRequest req(request);
    // The password and the client certificate are the account server's business: a
    // server-named URL elsewhere (icons, direct downloads) must not receive them.
    const bool accountOrigin = _credentials && _credentials->isAccountOrigin(req.url());
    if (_credentials && _credentials->mayAuthenticate(req) && !_credentials->password().isEmpty()) {
        const QByteArray userAndPassword = _credentials->user().toUtf8() + ':' + _credentials->password().toUtf8();
        req.setRawHeader("Authorization", "Basic " + userAndPassword.toBase64());
    } else if (!req.attribute(AbstractCredentials::DontAddCredentialsAttribute).toBool()
               && !req.url().password(QUrl::FullyDecoded).isEmpty()) {
        // Credentials the address itself carries are its own, wherever it points.
        const QString userInfo = req.url().userName(QUrl::FullyDecoded) + QLatin1Char(':')
            + req.url().password(QUrl::FullyDecoded);
        req.setRawHeader("Authorization", "Basic " + userInfo.toUtf8().toBase64());
    }
    if (accountOrigin && !_credentials->_clientKey.isNull() && !_credentials->_clientCertificate.isNull()) {
        QSslConfiguration sslConfiguration = req.sslConfiguration();
        sslConfiguration.setLocalCertificate(_credentials->_clientCertificate);
        sslConfiguration.setPrivateKey(_credentials->_clientKey);
        req.setSslConfiguration(sslConfiguration);
    }
    return AccessManager::createRequest(op, req, outgoingData);
}

// HttpCredentials

HttpCredentials::HttpCredentials() = default;

HttpCredentials::HttpCredentials(const QString &user, const QString &password, const QByteArray &clientCertBundle,
                                 const QByteArray &clientCertPassword)
    : _user(user)
    , _password(password)
    , _ready(true)
    , _certBundle(clientCertBundle)
    , _certBundlePassword(clientCertPassword)
{
    ASSERT(unpackClientCertBundle(), "pkcs12 client cert bundle passed to HttpCredentials must be valid");
}

void HttpCredentials::setAccount(Account *account)
{
    AbstractCredentials::setAccount(account);
    if (_user.isEmpty()) {
        fetchUser();
    }
}

QString HttpCredentials::authType() const
{
    return QStringLiteral("http");
}

QString HttpCredentials::user() const
{
    return _user;
}

QString HttpCredentials::password() const
{
    return _password;
}

bool HttpCredentials::ready() const
{
    return _ready;
}

QNetworkAccessManager *HttpCredentials::createQNAM() const
{
    auto *manager = new HttpCredentialsAccessManager(this);
    connect(manager, &QNetworkAccessManager::authenticationRequired, const_cast<HttpCredentials *>(this),
            &HttpCredentials::slotAuthentication);
    return manager;
}

QString HttpCredentials::fetchUser()
{
    _user = _account->credentialSetting(userSettingC).toString();
    return _user;
}

QString HttpCredentials::keychainEntry(const QString &userPart, bool olderForm) const
{
    return keychainKey(_account->url().toString(), userPart, olderForm ? QString() : _account->id(), QString());
}

// Loading

void HttpCredentials::fetchFromKeychain(const QString &)
{
    _wasFetched = true;
    fetchUser();
    if (_ready) {
        emit fetched();
        return;
    }
    _legacyKeyRead = false;
    fetchFromKeychainHelper();
}

void HttpCredentials::fetchFromKeychainHelper()
{
    if (!ClientCertBundleMigration::isNeeded(*_account)) {
        KeychainAccess::read(keychainEntry(_user + clientCertificatePemC, _legacyKeyRead), this,
                             &HttpCredentials::slotReadClientCertPEMJobDone);
        return;
    }
    ClientCertBundleMigration::run(_account, _user, this, [this](const QSslCertificate &certificate, const QSslKey &key) {
        _clientCertificate = certificate;
        _clientKey = key;
        slotReadPasswordFromKeychain();
    });
}

void HttpCredentials::slotReadClientCertPEMJobDone(const Platform::KeychainReply &reply)
{
    if (reply.error == Platform::KeychainReply::NoError && !reply.data.isEmpty()) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromData(reply.data, QSsl::Pem);
        if (!certificates.isEmpty()) {
            _clientCertificate = certificates.first();
        }
    }
    KeychainAccess::read(keychainEntry(_user + clientKeyPemC, _legacyKeyRead), this,
                         &HttpCredentials::slotReadClientKeyPEMJobDone);
}

void HttpCredentials::slotReadClientKeyPEMJobDone(const Platform::KeychainReply &reply)
{
    if (reply.error == Platform::KeychainReply::NoError && !reply.data.isEmpty()) {
        for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Dsa, QSsl::Ec}) {
            _clientKey = QSslKey(reply.data, algorithm, QSsl::Pem);
            if (!_clientKey.isNull()) {
                break;
            }
        }
        if (_clientKey.isNull()) {
            qCWarning(lcHttpCredentials) << "Could not load SSL key into Qt!";
        }
    }
    slotReadPasswordFromKeychain();
}

void HttpCredentials::slotReadPasswordFromKeychain()
{
    KeychainAccess::read(keychainEntry(_user, _legacyKeyRead), this, &HttpCredentials::slotReadJobDone);
}

void HttpCredentials::slotReadJobDone(const Platform::KeychainReply &reply)
{
    if (!_legacyKeyRead && reply.error == Platform::KeychainReply::EntryNotFound) {
        qCWarning(lcHttpCredentials) << "Could not find keychain entries, attempting to read from legacy locations";
        _legacyKeyRead = true;
        fetchFromKeychainHelper();
        return;
    }

    _password = QString::fromUtf8(reply.data);
    if (_user.isEmpty()) {
        qCWarning(lcHttpCredentials) << "Strange: User is empty!";
    }
    if (_password.isEmpty() || reply.error != Platform::KeychainReply::NoError) {
        _readError = reply.error == Platform::KeychainReply::EntryNotFound ? QString() : reply.errorString;
        _password.clear();
        _ready = false;
    } else {
        _readError.clear();
        _ready = true;
    }
    emit fetched();

    if (_legacyKeyRead && _ready) {
        persist();
        deleteOldKeychainEntries();
        qCWarning(lcHttpCredentials) << "Migrated old keychain entries";
    }
}

bool HttpCredentials::unpackClientCertBundle()
{
    return _certBundle.isEmpty()
        || ClientCertBundleMigration::unpack(_certBundle, _certBundlePassword, &_clientKey, &_clientCertificate);
}

void HttpCredentials::deleteOldKeychainEntries()
{
    for (const QString &userPart : QStringList{_user, _user + clientKeyPemC, _user + clientCertificatePemC}) {
        KeychainAccess::removeWithFallback(keychainEntry(userPart, true), attachKeychainSettings());
    }
}

std::unique_ptr<QSettings> HttpCredentials::attachKeychainSettings()
{
    return ConfigFile::settingsWithGroup(Theme::instance()->appName());
}

// Storing

void HttpCredentials::persist()
{
    if (_user.isEmpty()) {
        return;
    }
    _account->setCredentialSetting(userSettingC, _user);
    emit _account->wantsAccountSaved(_account->sharedFromThis());

    // A bundle given to the constructor is never written to the settings: it holds the private
    // key, in the clear when its password is empty. Its unpacked certificate and key go to the
    // keychain instead, and the bundle and its password leave memory now.
    _certBundle.clear();
    _certBundlePassword.clear();
    if (_account->credentialSetting(clientCertBundleSettingC).isNull() && !_clientCertificate.isNull()) {
        KeychainAccess::write(keychainEntry(_user + clientCertificatePemC), _clientCertificate.toPem(), this,
                              &HttpCredentials::slotWriteClientCertPEMJobDone);
    } else {
        slotWritePasswordToKeychain();
    }
}

void HttpCredentials::slotWriteClientCertPEMJobDone(const Platform::KeychainReply &reply)
{
    if (reply.error != Platform::KeychainReply::NoError) {
        qCWarning(lcHttpCredentials) << "Could not write client cert to credentials" << reply.error
                                     << reply.errorString;
    }
    noteClientCertificateWrite(reply.error);
    if (_clientKey.isNull()) {
        slotWritePasswordToKeychain();
        return;
    }
    KeychainAccess::write(keychainEntry(_user + clientKeyPemC), _clientKey.toPem(), this,
                          &HttpCredentials::slotWriteClientKeyPEMJobDone);
}

void HttpCredentials::slotWriteClientKeyPEMJobDone(const Platform::KeychainReply &reply)
{
    if (reply.error != Platform::KeychainReply::NoError) {
        qCWarning(lcHttpCredentials) << "Could not write client key to credentials" << reply.error
                                     << reply.errorString;
    }
    noteClientCertificateWrite(reply.error);
    slotWritePasswordToKeychain();
}

void HttpCredentials::slotWritePasswordToKeychain()
{
    // Not read from the keychain yet: saving the account keeps the stored password. (One the
    // user entered, even an empty one, is stored.)
    if (!_ready && _password.isEmpty()) {
        qCInfo(lcHttpCredentials) << "No password read yet, the stored one stays";
        return;
    }
    KeychainAccess::write(keychainEntry(_user), _password.toUtf8(), this, &HttpCredentials::slotWriteJobDone);
}

void HttpCredentials::slotWriteJobDone(const Platform::KeychainReply &reply)
{
    if (reply.error != Platform::KeychainReply::NoError) {
        qCWarning(lcHttpCredentials) << "Error while writing password" << reply.error << reply.errorString;
    }
}

// Invalidation

void HttpCredentials::invalidateToken()
{
    if (!_password.isEmpty()) {
        _lastPassword = _password;
    }
    _password.clear();
    _ready = false;

    const QString entry = keychainEntry(fetchUser());
    if (entry.isEmpty()) {
        qCWarning(lcHttpCredentials) << "InvalidateToken: User is empty, bailing out!";
        return;
    }
    _account->clearCookieJar();
    KeychainAccess::removeWithFallback(entry, attachKeychainSettings());
    // The manager's cache goes on the next turn of the event loop, not while a caller
    // may still be inside one of its replies.
    QTimer::singleShot(0, _account, &Account::clearQNAMCache);
}

void HttpCredentials::forgetSensitiveData()
{
    invalidateToken();
    _lastPassword.clear();
}

// Replies

void HttpCredentials::slotAuthentication(QNetworkReply *reply, QAuthenticator *)
{
    if (!_ready) {
        return;
    }
    // The authenticator stays empty: the request fails instead of being retried with
    // credentials the server has just refused.
    qCWarning(lcHttpCredentials) << "Stop request: Authentication failed for " << HttpLogger::urlText(reply->url());
    reply->setProperty(authenticationFailedProperty, true);
}

bool HttpCredentials::stillValid(QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::AuthenticationRequiredError) {
        return false;
    }
    return !(reply->error() == QNetworkReply::OperationCanceledError
             && reply->property(authenticationFailedProperty).toBool());
}

bool HttpCredentials::retryIfNeeded(AbstractNetworkJob *job)
{
    QNetworkReply *reply = job->reply();
    if (!reply || !reply->property(needRetryProperty).toBool()) {
        return false;
    }
    job->retry();
    return true;
}

} // namespace TDC
