#include "account.h"

#include "abstractcredentials.h"
#include "asserts.h"
#include "cookiejar.h"
#include "networkjobs.h"
#include "utility.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStandardPaths>

namespace TDC {

Q_LOGGING_CATEGORY(lcAccount, "cirrane.sync.account", QtInfoMsg)

namespace {
    const char fixedServerColor[] = "#718095";

    // ":" and the port, unless the URL has none or a standard one.
    QString portSuffix(const QUrl &url)
    {
        const int port = url.port();
        if (port > 0 && port != 80 && port != 443) {
            return QLatin1Char(':') + QString::number(port);
        }
        return {};
    }
} // namespace

Account::Account(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<AccountPtr>("AccountPtr");
    qRegisterMetaType<Account *>("Account*");
    connect(&_e2e, &ClientSideEncryption::userCertificateNeedsMigrationChanged, this,
            &Account::userCertificateNeedsMigrationChanged);
}

AccountPtr Account::create()
{
    AccountPtr account(new Account);
    account->setSharedThis(account);
    account->_e2e.setAccount(account);
    return account;
}

Account::~Account()
{
    delete _credentials;
}

void Account::setSharedThis(const AccountPtr &sharedThis)
{
    _sharedThis = sharedThis.toWeakRef();
    setupUserStatusConnector();
}

AccountPtr Account::sharedFromThis()
{
    return _sharedThis.toStrongRef();
}

void Account::setupUserStatusConnector()
{
}

void Account::trySetupPushNotifications()
{
}

// Server features

void Account::setCapabilities(const QVariantMap &capabilities)
{
    _capabilities = Capabilities(capabilities);
    emit capabilitiesChanged();
}

void Account::setServerVersion(const QString &version)
{
    if (version == _serverVersion) {
        return;
    }
    const QString oldServerVersion = _serverVersion;
    _serverVersion = version;
    emit serverVersionChanged(sharedFromThis(), version, oldServerVersion);
}

int Account::serverVersionInt() const
{
    const QStringList components = _serverVersion.split(QLatin1Char('.'));
    const auto component = [&components](int index) { return components.value(index).toInt(); };
    return makeServerVersion(component(0), component(1), component(2));
}

// URLs and WebDAV paths

void Account::setUrl(const QUrl &url)
{
    static const QRegularExpression shareLinkPattern(QStringLiteral("((https|http)://[^/]*).*/s/([^/]*)$"));
    const QRegularExpressionMatch match = shareLinkPattern.match(url.toString());
    if (match.hasMatch()) {
        const QString shareToken = match.captured(3);
        _url = QUrl::fromUserInput(match.captured(1));
        _url.setUserName(shareToken, QUrl::DecodedMode);
        setDavUser(shareToken);
        _isPublicLink = true;
        _publicShareLinkUrl = url;
    } else {
        _url = url;
    }
    _userVisibleUrl = url;
}

void Account::setUserVisibleHost(const QString &host)
{
    _userVisibleUrl.setHost(host, QUrl::DecodedMode);
}

QString Account::davPathBase()
{
    return QStringLiteral("/remote.php/dav/files");
}

QString Account::davPathRoot() const
{
    if (_isPublicLink) {
        return QStringLiteral("/public.php/webdav");
    }
    return davPathBase() + QLatin1Char('/') + davUser();
}

QString Account::davPath() const
{
    return davPathRoot() + QLatin1Char('/');
}

QUrl Account::davUrl() const
{
    return Utility::concatUrlPath(url(), davPath());
}

QString Account::davUser() const
{
    if (!_davUser.isEmpty()) {
        return _davUser;
    }
    return userFromCredentials();
}

void Account::setDavUser(const QString &newDavUser)
{
    if (_davUser == newDavUser) {
        return;
    }
    _davUser = newDavUser;
    emit wantsAccountSaved(sharedFromThis());
    emit prettyNameChanged();
}

QUrl Account::deprecatedPrivateLinkUrl(const QByteArray &numericFileId) const
{
    return Utility::concatUrlPath(_userVisibleUrl,
                                  QStringLiteral("/index.php/f/")
                                      + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(numericFileId))));
}

// Names

void Account::setDavDisplayName(const QString &newDisplayName)
{
    _davDisplayName = newDisplayName;
    emit accountChangedDisplayName();
    emit prettyNameChanged();
}

QString Account::prettyName() const
{
    if (_isPublicLink) {
        return tr("Public Share Link");
    }
    return _davDisplayName.isEmpty() ? davUser() : _davDisplayName;
}

QString Account::displayName() const
{
    return prettyName() + portSuffix(_url);
}

QString Account::userIdAtHostWithPort() const
{
    return QStringLiteral("%1@%2").arg(_davUser, _url.host(QUrl::FullyDecoded) + portSuffix(_url));
}

QString Account::shortcutName() const
{
    return QStringLiteral("%1 - %2").arg(_url.host(QUrl::FullyDecoded) + portSuffix(_url), prettyName());
}

QString Account::eliedName(int width) const
{
    const QFontMetrics metrics(QGuiApplication::font());
    return metrics.elidedText(prettyName(), Qt::ElideMiddle, width);
}

QString Account::userFromCredentials() const
{
    return _credentials ? _credentials->user() : QString();
}

// Network access

void Account::setNetworkAccessManager(QNetworkAccessManager *manager)
{
    _networkAccessManager = QSharedPointer<QNetworkAccessManager>(manager, &QObject::deleteLater);
    connect(manager, &QNetworkAccessManager::sslErrors, this, &Account::slotHandleSslErrors);
    connect(manager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &Account::proxyAuthenticationRequired);
}

void Account::resetNetworkAccessManager()
{
    if (!_credentials || !_networkAccessManager) {
        return;
    }
    qCDebug(lcAccount) << "Resetting QNAM";
    QNetworkCookieJar *jar = _networkAccessManager->cookieJar();
    const QNetworkProxy proxy = _networkAccessManager->proxy();

    setNetworkAccessManager(_credentials->createQNAM());
    _networkAccessManager->setCookieJar(jar); // moves to the new manager before the old one goes
    _networkAccessManager->setProxy(proxy);
}

void Account::clearQNAMCache()
{
    if (_networkAccessManager) {
        _networkAccessManager->clearAccessCache();
    }
}

QString Account::cookieJarPath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/cookies") + _id
        + QStringLiteral(".db");
}

void Account::lendCookieJarTo(QNetworkAccessManager *guest)
{
    if (!_networkAccessManager) {
        return;
    }
    QNetworkCookieJar *jar = _networkAccessManager->cookieJar();
    QObject *owner = jar->parent();
    guest->setCookieJar(jar);
    jar->setParent(owner);
}

void Account::clearCookieJar()
{
    if (!_networkAccessManager) {
        return;
    }
    auto jar = qobject_cast<CookieJar *>(_networkAccessManager->cookieJar());
    ASSERT(jar, "the account's cookie jar is not a CookieJar");
    if (jar) {
        qCInfo(lcAccount) << "Clearing cookies";
        jar->setAllCookies({});
    }
}

// Requests

namespace {
    bool hasBody(const QByteArray &data)
    {
        return !data.isEmpty();
    }
    bool hasBody(const QIODevice *data)
    {
        return data != nullptr;
    }
    bool hasBody(const QHttpMultiPart *)
    {
        return true;
    }

    // The verbs are compared exactly; HEAD, GET and DELETE with a body go out as custom requests.
    template<typename Body>
    QNetworkReply *sendThrough(QNetworkAccessManager &manager, const QByteArray &verb, const QNetworkRequest &request,
                               Body data)
    {
        if (verb == "POST") {
            return manager.post(request, data);
        }
        if (verb == "PUT") {
            return manager.put(request, data);
        }
        if (!hasBody(data)) {
            if (verb == "HEAD") {
                return manager.head(request);
            }
            if (verb == "GET") {
                return manager.get(request);
            }
            if (verb == "DELETE") {
                return manager.deleteResource(request);
            }
        }
        return manager.sendCustomRequest(request, verb, data);
    }
} // namespace

QNetworkRequest Account::prepareRequest(const QUrl &url, QNetworkRequest request) const
{
    ENFORCE(_networkAccessManager, "requests need credentials: call setCredentials first");
    request.setUrl(url);
    request.setSslConfiguration(getOrCreateSslConfig());
    return request;
}

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest request,
                                       const QByteArray &data)
{
    const QNetworkRequest prepared = prepareRequest(url, request);
    return sendThrough(*_networkAccessManager, verb, prepared, data);
}

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest request,
                                       QIODevice *data)
{
    const QNetworkRequest prepared = prepareRequest(url, request);
    return sendThrough(*_networkAccessManager, verb, prepared, data);
}

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest request,
                                       QHttpMultiPart *data)
{
    const QNetworkRequest prepared = prepareRequest(url, request);
    return sendThrough(*_networkAccessManager, verb, prepared, data);
}

SimpleNetworkJob *Account::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest request,
                                       QIODevice *data)
{
    auto job = new SimpleNetworkJob(sharedFromThis());
    job->startRequest(verb, url, request, data);
    return job;
}

// TLS

QSslConfiguration Account::getOrCreateSslConfig() const
{
    if (!_sslConfiguration.isNull()) {
        return _sslConfiguration;
    }
    // Session tickets, sharing and persistence on, so that TLS sessions are resumed.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
    config.setSslOption(QSsl::SslOptionDisableSessionSharing, false);
    config.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    return config;
}

void Account::slotHandleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    QString text = QStringLiteral("SSL-Errors happened for url ") + reply->url().toString(QUrl::RemoveUserInfo);
    for (const QSslError &error : errors) {
        QString errorLine;
        QDebug(&errorLine).nospace() << "\tError in " << error.certificate() << ":" << error.errorString() << "("
                                     << error.error() << ")"
                                     << "\n";
        text += errorLine;
    }
    qCInfo(lcAccount) << "ssl errors" << text;
    qCInfo(lcAccount) << reply->sslConfiguration().peerCertificateChain();
    // No handler can approve a certificate yet: the request fails with its TLS error.
    qCWarning(lcAccount) << text << "called without valid SSL error handler for account" << url();
}

// Credentials

void Account::setCredentials(AbstractCredentials *credentials)
{
    QNetworkCookieJar *jar = nullptr;
    QNetworkProxy proxy;
    if (_networkAccessManager) {
        jar = _networkAccessManager->cookieJar();
        jar->setParent(nullptr);
        proxy = _networkAccessManager->proxy();
        _networkAccessManager.reset();
    }

    if (_credentials != credentials) {
        delete std::exchange(_credentials, credentials);
    }
    _credentials->setAccount(this);

    setNetworkAccessManager(_credentials->createQNAM());
    if (jar) {
        _networkAccessManager->setCookieJar(jar);
    }
    if (proxy.type() != QNetworkProxy::DefaultProxy) {
        _networkAccessManager->setProxy(proxy);
    }
    connect(_credentials, &AbstractCredentials::fetched, this, &Account::slotCredentialsFetched);
    connect(_credentials, &AbstractCredentials::asked, this, &Account::slotCredentialsAsked);

    trySetupPushNotifications();
}

QVariant Account::credentialSetting(const QString &key) const
{
    if (!_credentials) {
        return {};
    }
    const QVariant value = _settingsMap.value(_credentials->authType() + QLatin1Char('_') + key);
    return value.isNull() ? _settingsMap.value(key) : value;
}

void Account::setCredentialSetting(const QString &key, const QVariant &value)
{
    if (_credentials) {
        _settingsMap.insert(_credentials->authType() + QLatin1Char('_') + key, value);
    }
}

void Account::handleInvalidCredentials()
{
    emit invalidCredentials();
}

void Account::slotCredentialsFetched()
{
    if (!_davUser.isEmpty()) {
        qCDebug(lcAccount) << "User id already fetched.";
        emit credentialsFetched(_credentials);
        return;
    }

    qCDebug(lcAccount) << "User id not set. Fetch it.";
    auto job = new JsonApiJob(sharedFromThis(), QStringLiteral("/ocs/v1.php/cloud/user"));
    connect(job, &JsonApiJob::jsonReceived, this, [this, job](const QJsonDocument &json, int statusCode) {
        job->deleteLater();
        if (statusCode == 100) {
            const QString userId = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"))
                                       .toObject().value(QStringLiteral("id")).toString();
            if (userId != _davUser) {
                _davUser = userId;
                emit wantsAccountSaved(sharedFromThis());
                emit prettyNameChanged();
            }
        } else {
            qCWarning(lcAccount) << "Could not fetch user id. Login will probably not work.";
        }
        emit credentialsFetched(_credentials);
    });
    job->start();
}

void Account::slotCredentialsAsked()
{
    emit credentialsAsked(_credentials);
}

// Look

void Account::setAvatar(const QImage &image)
{
    _avatarImage = image;
    emit accountChangedAvatar();
}

QColor Account::serverColor() const
{
    return QColor(QLatin1String(fixedServerColor));
}

QColor Account::headerColor() const
{
    return serverColor();
}

QColor Account::headerTextColor() const
{
    return QColor(Qt::black);
}

QColor Account::accentColor() const
{
    return QColor(QLatin1String(fixedServerColor));
}

// End-to-end encryption

void Account::setAskUserForMnemonic(bool ask)
{
    _e2eAskUserForMnemonic = ask;
    emit askUserForMnemonicChanged();
}

void Account::setEncryptionCertificateFingerprint(const QByteArray &fingerprint)
{
    if (_encryptionCertificateFingerprint == fingerprint) {
        return;
    }
    _encryptionCertificateFingerprint = fingerprint;
    _e2e.usbTokenInformation().setSha256Fingerprint(fingerprint);
    emit encryptionCertificateFingerprintChanged();
    emit wantsAccountSaved(sharedFromThis());
}

void Account::resetShouldSkipE2eeMetadataChecksumValidation()
{
    _skipE2eeMetadataChecksumValidation = false;
    emit wantsAccountSaved(sharedFromThis());
}

// Proxy and bandwidth settings

void Account::changeProxy(const std::function<void(QNetworkProxy &)> &change)
{
    if (!_networkAccessManager) {
        return;
    }
    QNetworkProxy proxy = _networkAccessManager->proxy();
    change(proxy);
    _networkAccessManager->setProxy(proxy);
}

void Account::setProxyType(QNetworkProxy::ProxyType proxyType)
{
    if (_proxyType == proxyType) {
        return;
    }
    _proxyType = proxyType;
    changeProxy([this](QNetworkProxy &proxy) {
        proxy.setType(_proxyType);
        proxy.setHostName(_proxyHostName);
        proxy.setPort(static_cast<quint16>(_proxyPort));
        proxy.setUser(_proxyUser);
        proxy.setPassword(_proxyPassword);
    });
    emit proxyTypeChanged();
}

void Account::setProxyHostName(const QString &hostName)
{
    if (_proxyHostName == hostName) {
        return;
    }
    _proxyHostName = hostName;
    changeProxy([&hostName](QNetworkProxy &proxy) { proxy.setHostName(hostName); });
    emit proxyHostNameChanged();
}

void Account::setProxyPort(int port)
{
    if (_proxyPort == port) {
        return;
    }
    _proxyPort = port;
    changeProxy([port](QNetworkProxy &proxy) { proxy.setPort(static_cast<quint16>(port)); });
    emit proxyPortChanged();
}

void Account::setProxyNeedsAuth(bool needsAuth)
{
    if (_proxyNeedsAuth == needsAuth) {
        return;
    }
    _proxyNeedsAuth = needsAuth;
    emit proxyNeedsAuthChanged();
}

void Account::setProxyUser(const QString &user)
{
    if (_proxyUser == user) {
        return;
    }
    _proxyUser = user;
    changeProxy([&user](QNetworkProxy &proxy) { proxy.setUser(user); });
    emit proxyUserChanged();
}

void Account::setProxyPassword(const QString &password)
{
    if (_proxyPassword == password) {
        return;
    }
    _proxyPassword = password;
    changeProxy([&password](QNetworkProxy &proxy) { proxy.setPassword(password); });
    emit proxyPasswordChanged();
}

void Account::setProxySettings(QNetworkProxy::ProxyType proxyType, const QString &hostName, int port, bool needsAuth,
                               const QString &user, const QString &password)
{
    setProxyType(proxyType);
    setProxyHostName(hostName);
    setProxyPort(port);
    setProxyNeedsAuth(needsAuth);
    setProxyUser(user);
    setProxyPassword(password);
}

namespace {
    // The legacy global and the automatic limit are no longer offered: both mean no limit.
    Account::AccountNetworkTransferLimitSetting acceptedLimitSetting(Account::AccountNetworkTransferLimitSetting setting,
                                                                     const char *direction)
    {
        using Setting = Account::AccountNetworkTransferLimitSetting;
        if (setting == Setting::LegacyGlobalLimit) {
            qCInfo(lcAccount).noquote() << direction
                                        << "limit setting was requested to be set to the legacy global limit, falling "
                                           "back to unlimited";
            return Setting::NoLimit;
        }
        if (setting == Setting::AutoLimit) {
            qCInfo(lcAccount).noquote() << direction
                                        << "limit setting was requested to be set to the deprecated auto limit, "
                                           "falling back to unlimited";
            return Setting::NoLimit;
        }
        return setting;
    }
} // namespace

void Account::setUploadLimitSetting(AccountNetworkTransferLimitSetting setting)
{
    if (_uploadLimitSetting == setting) {
        return;
    }
    _uploadLimitSetting = acceptedLimitSetting(setting, "Upload");
    emit uploadLimitSettingChanged();
}

void Account::setDownloadLimitSetting(AccountNetworkTransferLimitSetting setting)
{
    if (_downloadLimitSetting == setting) {
        return;
    }
    _downloadLimitSetting = acceptedLimitSetting(setting, "Download");
    emit downloadLimitSettingChanged();
}

void Account::setUploadLimit(unsigned int limit)
{
    if (_uploadLimit == limit) {
        return;
    }
    _uploadLimit = limit;
    emit uploadLimitChanged();
}

void Account::setDownloadLimit(unsigned int limit)
{
    if (_downloadLimit == limit) {
        return;
    }
    _downloadLimit = limit;
    emit downloadLimitChanged();
}

} // namespace TDC
