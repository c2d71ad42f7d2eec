/*
 * Keeps one server login together: its address, credentials, network access manager, server
 * capabilities and the settings that belong to them. Objects come from create(), because many
 * methods hand out shared pointers through a weak reference that is set there. Requests need the
 * manager that setCredentials() installs, and pass through prepareRequest() and sendThrough().
 * Capabilities arrive later and switch push notifications and status reporting on or off. Longer
 * operations run as jobs whose answers come back in lambdas and end in signals of the account,
 * some of which ask for it to be saved.
 */
#include "account.h"

#include "abstractcredentials.h"
#include "abstractnetworkjob.h"
#include "asserts.h"
#include "configfile.h"
#include "cookiejar.h"
#include "httplogger.h"
#include "keychainaccess.h"
#include "lockfilejobs.h"
#include "networkjobs.h"
#include "ocsuserstatusconnector.h"
#include "propagateremotedelete.h"
#include "pushnotifications.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "theme.h"
#include "utility.h"
#include "vfs.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>

namespace TDC {

Q_LOGGING_CATEGORY(lcAccount, "cirrane.sync.account", QtInfoMsg)

namespace {
    // The colour that serverColor(), headerColor() and accentColor() return for every account.
    const char fixedServerColor[] = "#718095";

    // ":" and the port, unless the URL has none or a standard one.
    QString portSuffix(const QUrl &url)
    {
        // QUrl::port() gives -1 when the URL names no port, so that case ends in an empty suffix
        // like 80 and 443 do. Port 8443 gives ":8443".
        const int port = url.port();
        if (port > 0 && port != 80 && port != 443) {
            return QLatin1Char(':') + QString::number(port);
        }
        return {};
    }
} // namespace

AbstractSslErrorHandler::~AbstractSslErrorHandler() = default;

Account::Account(QObject *parent)
    : QObject(parent)
    , _serverColor(Theme::instance()->defaultColor())
    , _serverTextColor(Qt::white)
{
    // Registered under these names so that both types can travel as arguments of queued signals.
    qRegisterMetaType<AccountPtr>("AccountPtr");
    qRegisterMetaType<Account *>("Account*");
    // Two minutes. The timer repeats, but trySetupPushNotifications() stops it first, so a new
    // wait begins only after another failure.
    _pushNotificationsReconnectTimer.setInterval(120'000);
    connect(&_pushNotificationsReconnectTimer, &QTimer::timeout, this, &Account::trySetupPushNotifications);
    connect(&_e2e, &ClientSideEncryption::userCertificateNeedsMigrationChanged, this,
            &Account::userCertificateNeedsMigrationChanged);
}

// The constructor cannot do these steps, because no shared pointer to the object exists yet while
// it runs. setSharedThis() has to come before anything that calls sharedFromThis().
AccountPtr Account::create()
{
    AccountPtr account(new Account);
    account->setSharedThis(account);
    account->_e2e.setAccount(account);
    return account;
}

Account::~Account()
{
    // Closing the web socket still reads the account.
    delete _pushNotifications;
    delete _credentials;
}

void Account::setSharedThis(const AccountPtr &sharedThis)
{
    // Held weakly, since a strong pointer to itself would keep the account alive for ever. It must
    // be set before the next call, which creates the status connector with sharedFromThis().
    _sharedThis = sharedThis.toWeakRef();
    setupUserStatusConnector();
}

// Null once the last strong pointer is gone, and so also while the destructor runs.
AccountPtr Account::sharedFromThis()
{
    return _sharedThis.toStrongRef();
}

// Server features

void Account::setCapabilities(const QVariantMap &capabilities)
{
    // Replaced first, because every step below reads _capabilities. Slots of capabilitiesChanged()
    // find the colours, subscription, channel and integration flag already updated, while the
    // status connector, push notifications and status reporting are brought in line only after the
    // signal.
    _capabilities = Capabilities(capabilities);
    updateServerColors();
    updateServerSubcription();
    updateDesktopEnterpriseChannel();
    updateServerHasIntegration();
    emit capabilitiesChanged();
    setupUserStatusConnector();
    trySetupPushNotifications();
    trySetupClientStatusReporting();
}

void Account::updateServerColors()
{
    // A colour the server did not send, or that cannot be parsed, is invalid and leaves the former
    // one in place. At the start that is the theme's default colour with white text.
    if (const QColor color = _capabilities.serverColor(); color.isValid()) {
        _serverColor = color;
    }
    if (const QColor color = _capabilities.serverTextColor(); color.isValid()) {
        _serverTextColor = color;
    }
}

void Account::updateServerSubcription()
{
    _serverHasValidSubscription = _capabilities.serverHasValidSubscription();
}

void Account::updateDesktopEnterpriseChannel()
{
    _enterpriseUpdateChannel = UpdateChannel::fromString(_capabilities.desktopEnterpriseChannel());
    ConfigFile config;
    // The configured channel is only ever raised here. A server channel equal to or below the
    // configured one changes nothing in the configuration, although the account still remembers
    // it.
    if (_enterpriseUpdateChannel > UpdateChannel::fromString(config.desktopEnterpriseChannel())) {
        config.setDesktopEnterpriseChannel(_enterpriseUpdateChannel.toString());
    }
}

void Account::updateServerHasIntegration()
{
    _serverHasIntegration = _capabilities.serverHasClientIntegration();
}

void Account::setupUserStatusConnector()
{
    // Runs at creation and again after each change of capabilities. Every call puts a new
    // connector in place of the old one, wires it up and fetches the status anew, so callers
    // should not hold on to an earlier connector.
    _userStatusConnector = QSharedPointer<OcsUserStatusConnector>::create(sharedFromThis());
    connect(_userStatusConnector.data(), &UserStatusConnector::userStatusFetched, this,
            [this] { emit userStatusChanged(); });
    connect(_userStatusConnector.data(), &UserStatusConnector::messageCleared, this,
            [this] { emit userStatusChanged(); });
    connect(_userStatusConnector.data(), &UserStatusConnector::serverUserStatusChanged, this,
            &Account::serverUserStatusChanged);
    _userStatusConnector->fetchUserStatus();
}

// Accepts wss for every account and ws only when the account itself uses http, so an https account
// never falls back to an unencrypted socket. The host must be the account's own; upper and lower
// case do not matter. The port and path are not compared, so the socket may listen on another port
// than the web server.
bool Account::isTrustedPushUrl(const QUrl &webSocketUrl) const
{
    const QString scheme = webSocketUrl.scheme();
    const bool encrypted = scheme == QLatin1String("wss");
    const bool plainOnPlainAccount = scheme == QLatin1String("ws") && _url.scheme() == QLatin1String("http");
    return (encrypted || plainOnPlainAccount) && webSocketUrl.host().compare(_url.host(), Qt::CaseInsensitive) == 0;
}

void Account::trySetupPushNotifications()
{
    // Stopped before the checks, so that an account whose server no longer offers push
    // notifications, or names an unsuitable socket, does not go on trying every two minutes.
    _pushNotificationsReconnectTimer.stop();
    if (!_capabilities.availablePushNotifications()) {
        return;
    }
    qCInfo(lcAccount) << "Try to setup push notifications";

    // The socket receives the user name and password in its first frames.
    const QUrl webSocketUrl = _capabilities.pushNotificationsWebSocketUrl();
    if (!isTrustedPushUrl(webSocketUrl)) {
        qCWarning(lcAccount) << "Push notifications not set up: the web socket" << HttpLogger::urlText(webSocketUrl)
                             << "is not an encrypted connection to" << _url.host();
        return;
    }

    // The object is made once and reused for later attempts. The connections are made in the same
    // branch; if they were made on every attempt, one lost connection would run its slot several
    // times.
    if (!_pushNotifications) {
        _pushNotifications = new PushNotifications(this, this);
        connect(_pushNotifications, &PushNotifications::ready, this, [this] {
            _pushNotificationsReconnectTimer.stop();
            emit pushNotificationsReady(sharedFromThis());
        });
        const auto disablePushNotifications = [this] {
            qCInfo(lcAccount) << "Disable push notifications object because authentication failed or connection lost";
            if (!_pushNotifications) {
                return;
            }
            // pushNotificationsDisabled() goes out only when the object is not ready at the time
            // of the failure. The retry below is planned in both cases.
            if (!_pushNotifications->isReady()) {
                emit pushNotificationsDisabled(sharedFromThis());
            }
            // Starting a running QTimer begins its interval again. Without this check, a series of
            // failures could keep pushing the next attempt back.
            if (!_pushNotificationsReconnectTimer.isActive()) {
                _pushNotificationsReconnectTimer.start();
            }
        };
        connect(_pushNotifications, &PushNotifications::connectionLost, this, disablePushNotifications);
        connect(_pushNotifications, &PushNotifications::authenticationFailed, this, disablePushNotifications);
    }
    _pushNotifications->setup();
}

void Account::trySetupClientStatusReporting()
{
    // Follows the capability in both directions. Without the object reportClientStatus() silently
    // drops its reports, so callers need not ask whether reporting is enabled.
    if (!_capabilities.isClientStatusReportingEnabled()) {
        _clientStatusReporting.reset();
        return;
    }
    if (!_clientStatusReporting) {
        _clientStatusReporting = std::make_unique<ClientStatusReporting>(this);
    }
}

void Account::reportClientStatus(ClientStatusReportingStatus status) const
{
    if (_clientStatusReporting) {
        _clientStatusReporting->reportClientStatus(status);
    }
}

void Account::setServerVersion(const QString &version)
{
    if (version == _serverVersion) {
        return;
    }
    // Copied before the assignment, because the signal carries the new version and then the old
    // one. Slots that ask the account during the signal already get the new version.
    const QString oldServerVersion = _serverVersion;
    _serverVersion = version;
    emit serverVersionChanged(sharedFromThis(), version, oldServerVersion);
}

int Account::serverVersionInt() const
{
    // Reads the first three parts. "28.0.4" gives 28, 0 and 4; "28.0" gives 28, 0 and 0, since a
    // missing part is an empty string that converts to 0. A fourth part is ignored, and a part
    // that is not a plain number counts as 0. Before a version is set all three are 0, which the
    // checks below treat as an unknown version.
    const QStringList components = _serverVersion.split(QLatin1Char('.'));
    const auto component = [&components](int index) { return components.value(index).toInt(); };
    return makeServerVersion(component(0), component(1), component(2));
}

bool Account::serverVersionUnsupported() const
{
    // An unknown version is not reported as unsupported, so nobody is warned before the server has
    // told its version. 19.0.14 is unsupported, 20.0.0 is not.
    const int version = serverVersionInt();
    return version != 0 && version < makeServerVersion(20, 0, 0);
}

bool Account::isUsernamePrefillSupported() const
{
    return serverVersionInt() >= makeServerVersion(24, 0, 0);
}

bool Account::isChecksumRecalculateRequestSupported() const
{
    return serverVersionInt() >= makeServerVersion(checksumRecalculateServerVersionMinSupportedMajor(), 0, 0);
}

bool Account::secureFileDropSupported() const
{
    // Unlike the prefill and checksum checks above, an unknown version counts as supporting the
    // feature here.
    const int version = serverVersionInt();
    return version == 0 || version >= makeServerVersion(26, 0, 0);
}

bool Account::serverHasMountRootProperty() const
{
    // The limit lies inside a major version: 28.0.2 does not have the property, 28.0.3 does.
    // listRemoteFolder() uses the answer to choose how mount permissions are read.
    const int version = serverVersionInt();
    return version != 0 && version >= makeServerVersion(28, 0, 3);
}

bool Account::bulkUploadNeedsLegacyChecksumHeader() const
{
    // An unknown version is below the limit too, so the header is sent until the server is known
    // to be 32 or newer.
    return serverVersionInt() < makeServerVersion(32, 0, 0);
}

// URLs and WebDAV paths

void Account::setUrl(const QUrl &url)
{
    // Recognises the address of a public share. Group 1 is the scheme with host and port, group 3
    // the token after the last "/s/". For an address ending in "/index.php/s/AbC12" the token is
    // AbC12, and everything between host and token is dropped from the account URL. A further
    // slash after the token prevents the match, and the address is then taken as it stands.
    static const QRegularExpression shareLinkPattern(QStringLiteral("((https|http)://[^/]*).*/s/([^/]*)$"));
    const QRegularExpressionMatch match = shareLinkPattern.match(url.toString());
    if (match.hasMatch()) {
        const QString shareToken = match.captured(3);
        _url = QUrl::fromUserInput(match.captured(1));
        // The token plays the part of the user: it goes into the URL as the user name and becomes
        // the WebDAV user. DecodedMode takes it literally, so a percent sign in it is not read as
        // an escape.
        _url.setUserName(shareToken, QUrl::DecodedMode);
        setDavUser(shareToken);
        _isPublicLink = true;
        _publicShareLinkUrl = url;
    } else {
        _url = url;
    }
    // Keeps the address as it was given, also for a share, where _url has been cut down to the
    // server.
    _userVisibleUrl = url;
}

void Account::setUserVisibleHost(const QString &host)
{
    // Requests go on using _url; of the methods here, deprecatedPrivateLinkUrl() builds on the
    // address changed by this one.
    _userVisibleUrl.setHost(host, QUrl::DecodedMode);
}

QString Account::davPathBase()
{
    return QStringLiteral("/remote.php/dav/files");
}

QString Account::davPathRoot() const
{
    // Public shares have one fixed root without a user part, because the token in the URL says
    // which share is meant. For other accounts the user "user1" gives
    // "/remote.php/dav/files/user1". There is no slash at the end; davPath() adds it.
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
    // The id set or fetched from the server comes first. Until it is known the login name stands
    // in, and without credentials the result is empty. The two can differ, for example when
    // somebody logs in with an e-mail address.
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
    // The id is percent-encoded, so that a slash or question mark in it stays part of the last
    // path segment.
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
    // The display name wins when there is one. That is why a change of either the WebDAV user or
    // the display name emits prettyNameChanged().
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
    // Measured with the application's font, so a QGuiApplication must exist. The width is in
    // pixels, and a name that is too long loses its middle while its beginning and end stay
    // readable.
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
    // The last owner to let go does not destroy the manager at once but through the event loop. It
    // may be replaced from a slot that one of its own replies has called, and destroying it there
    // would pull the reply from under the running code.
    _networkAccessManager = QSharedPointer<QNetworkAccessManager>(manager, &QObject::deleteLater);
    connect(manager, &QNetworkAccessManager::sslErrors, this, &Account::slotHandleSslErrors);
    connect(manager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &Account::proxyAuthenticationRequired);
}

void Account::resetNetworkAccessManager()
{
    // There is nothing to reset before setCredentials() has run, and the credentials are needed to
    // build the successor. The cookies and the proxy are carried over, so the session and the
    // network settings survive the change.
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
        // Drops the open connections and the authentication data that Qt has cached, without
        // replacing the manager. Its cookies stay.
        _networkAccessManager->clearAccessCache();
    }
}

// Beside the settings, so that a program run on another configuration folder (--confdir) keeps
// its cookies there and writes nothing into the default one.
QString Account::cookieJarPath() const
{
    // Each account has its own file in that folder: the id "3" gives "cookies3.db".
    return ConfigFile().configPath() + QStringLiteral("cookies") + _id + QStringLiteral(".db");
}

void Account::lendCookieJarTo(QNetworkAccessManager *guest)
{
    if (!_networkAccessManager) {
        return;
    }
    QNetworkCookieJar *jar = _networkAccessManager->cookieJar();
    // setCookieJar() makes the guest the parent of the jar. Putting the old parent back keeps the
    // account's manager the owner, or the jar would be deleted together with the guest. In return,
    // the guest must not be used for requests after that owner is gone.
    QObject *owner = jar->parent();
    guest->setCookieJar(jar);
    jar->setParent(owner);
}

void Account::clearCookieJar()
{
    if (!_networkAccessManager) {
        return;
    }
    // The cast is needed because setAllCookies() is protected in QNetworkCookieJar. The test after
    // the ASSERT keeps a jar of another class from being used as a null pointer should execution
    // go on.
    auto jar = qobject_cast<CookieJar *>(_networkAccessManager->cookieJar());
    ASSERT(jar, "the account's cookie jar is not a CookieJar");
    if (jar) {
        qCInfo(lcAccount) << "Clearing cookies";
        jar->setAllCookies({});
    }
}

// Requests

namespace {
    // Tells sendThrough() whether a body was given. An empty byte array counts as none, while a
    // device counts as soon as it is not null, even if it has nothing to read. A multipart body
    // always counts.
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
        // POST and PUT are built-in Qt operations that take a body, even an empty one, so they are
        // settled before the body is examined.
        if (verb == "POST") {
            return manager.post(request, data);
        }
        if (verb == "PUT") {
            return manager.put(request, data);
        }
        // The head(), get() and deleteResource() calls used here take no body, so they serve only
        // when there is none. A DELETE with a JSON body falls through to the custom request, and
        // so do PROPFIND and a lower-case "get".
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
    // Works on its own copy, so the caller's request object stays as it was. The URL and the TLS
    // configuration already set in it are replaced by the ones given here; headers and other
    // attributes are kept.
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

// The device is read while the request is under way, so it must be open for reading and stay alive
// until the reply has finished. The same lifetime rule holds for the multipart body of the next
// overload.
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
    // A configuration stored in the account wins. Otherwise a new one is built from the process
    // default on every call and is not stored, so a later change of that default or of the theme's
    // OCSP setting reaches the next request.
    if (!_sslConfiguration.isNull()) {
        return _sslConfiguration;
    }
    // Session tickets, sharing and persistence on, so that TLS sessions are resumed.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
    config.setSslOption(QSsl::SslOptionDisableSessionSharing, false);
    config.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    config.setOcspStaplingEnabled(Theme::instance()->enableStaplingOCSP());
    return config;
}

void Account::setApprovedCerts(const QList<QSslCertificate> &certs)
{
    _approvedCerts = certs;
}

void Account::addApprovedCerts(const QList<QSslCertificate> &certs)
{
    _approvedCerts += certs;
}

bool Account::isApprovedByUser(const QList<QSslError> &errors) const
{
    // The empty list is ruled out first, because all_of() is true for it. One error with an
    // unknown certificate is enough to refuse: with errors on certificates A and B and only A
    // approved, the result is false.
    return !errors.isEmpty() && std::all_of(errors.cbegin(), errors.cend(), [this](const QSslError &error) {
        return _approvedCerts.contains(error.certificate());
    });
}

void Account::resetRejectedCertificates()
{
    // After this the certificates refused earlier lead to a new question, since
    // slotHandleSslErrors() no longer finds them.
    _rejectedCertificates.clear();
}

void Account::setSslErrorHandler(AbstractSslErrorHandler *handler)
{
    // The account owns the handler. Passing the one it already holds changes nothing, so that it
    // is not freed while still in use.
    if (_sslErrorHandler.get() != handler) {
        _sslErrorHandler.reset(handler);
    }
}

void Account::recordTlsSession(const QSslConfiguration &config)
{
    // Each part is taken over only when the connection supplied it, so an incomplete configuration
    // does not wipe what an earlier connection recorded.
    if (!config.peerCertificateChain().isEmpty()) {
        _peerCertificateChain = config.peerCertificateChain();
    }
    if (!config.sessionCipher().isNull()) {
        _sessionCipher = config.sessionCipher();
    }
    if (!config.sessionTicket().isEmpty()) {
        _sessionTicket = config.sessionTicket();
    }
}

void Account::slotHandleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    // The handler may run a nested event loop in which the reply goes away.
    const QPointer<QNetworkReply> guardedReply(reply);
    // For a public share the user name in the URL is the share token, so the user part stays out
    // of this text, which is logged several times below.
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

    // The order of the checks matters: earlier refusals first, then approvals, then the question.
    // Only a list made up entirely of refused certificates ends here; if A was refused and B is
    // new, the user is asked again. Returning without ignoreSslErrors() lets the connection fail.
    const bool allRejected = std::all_of(errors.cbegin(), errors.cend(), [this](const QSslError &error) {
        return _rejectedCertificates.contains(error.certificate());
    });
    if (allRejected) {
        qCInfo(lcAccount) << text << "Certs not trusted by user decision, returning.";
        return;
    }
    // Approvals are this account's own: the process-wide configuration stays untouched,
    // so they are checked here for every reply.
    if (isApprovedByUser(errors)) {
        qCInfo(lcAccount) << text << "Certs are known and trusted! This is not an actual error.";
        // Only the listed errors are ignored. A different error that comes up later on this reply
        // is still reported.
        reply->ignoreSslErrors(errors);
        return;
    }
    if (!_sslErrorHandler) {
        qCWarning(lcAccount) << text << "called without valid SSL error handler for account"
                             << HttpLogger::urlText(url());
        return;
    }

    // While the handler waits for an answer the account may get a new manager. Replies are
    // children of their manager, so this reference keeps the old one, and with it the reply, from
    // being destroyed for that reason during the question.
    const QSharedPointer<QNetworkAccessManager> keepManagerAlive = _networkAccessManager;
    QList<QSslCertificate> approvedCerts;
    bool accepted = false;
    {
        // The user may take longer to answer than the request may wait: a request that timed
        // out meanwhile would take the answer with it.
        const ReplyTimeoutSuspender suspended(reply);
        accepted = _sslErrorHandler->handleErrors(errors, reply->sslConfiguration(), &approvedCerts, sharedFromThis());
    }
    // With the reply gone, the answer has nothing to apply to. Neither an approval nor a refusal
    // is recorded, and the next request with these errors asks again.
    if (!guardedReply) {
        return;
    }
    if (accepted) {
        // Accepting without naming certificates lets just this reply go on: nothing is stored, and
        // the next one asks again. Named certificates join the account's list and are saved, so
        // later replies end at the approval check above.
        if (!approvedCerts.isEmpty()) {
            addApprovedCerts(approvedCerts);
            emit wantsAccountSaved(sharedFromThis());
            qCInfo(lcAccount) << text << "Certs are known and trusted! This is not an actual error.";
        }
        guardedReply->ignoreSslErrors(errors);
        return;
    }
    // A refusal holds for the certificates, not just for this reply, until
    // resetRejectedCertificates() is called. The test keeps the list free of duplicates when
    // several errors share one certificate.
    for (const QSslError &error : errors) {
        if (!_rejectedCertificates.contains(error.certificate())) {
            _rejectedCertificates.append(error.certificate());
        }
    }
}

// Credentials

void Account::setCredentials(AbstractCredentials *credentials)
{
    // The jar belongs to the old manager, so it is detached before that manager is released and is
    // handed to the new one below. The proxy is a plain value and is simply copied. The
    // credentials passed in must not be null, since they are used right after the exchange.
    QNetworkCookieJar *jar = nullptr;
    QNetworkProxy proxy;
    if (_networkAccessManager) {
        jar = _networkAccessManager->cookieJar();
        jar->setParent(nullptr);
        proxy = _networkAccessManager->proxy();
        _networkAccessManager.reset();
    }

    // Passing the same object again must not delete it. For a different one, _credentials already
    // points to the new object while the old one is being destroyed.
    if (_credentials != credentials) {
        delete std::exchange(_credentials, credentials);
    }
    _credentials->setAccount(this);

    // Must come after setAccount(), so that the credentials know their account when they build the
    // manager.
    setNetworkAccessManager(_credentials->createQNAM());
    if (jar) {
        _networkAccessManager->setCookieJar(jar);
    }
    // The local proxy still has the type DefaultProxy when there was no earlier manager. It is
    // then not applied, so whatever proxy the new manager came with stays.
    if (proxy.type() != QNetworkProxy::DefaultProxy) {
        _networkAccessManager->setProxy(proxy);
    }
    connect(_credentials, &AbstractCredentials::fetched, this, &Account::slotCredentialsFetched);
    connect(_credentials, &AbstractCredentials::asked, this, &Account::slotCredentialsAsked);

    // The socket logs in with the user name and password, so new credentials call for a new
    // attempt.
    trySetupPushNotifications();
}

QVariant Account::credentialSetting(const QString &key) const
{
    if (!_credentials) {
        return {};
    }
    // Values are stored per type of login. With the type "http" and the key "user", "http_user" is
    // looked up first and plain "user" serves as fallback, when the first is missing or null.
    const QVariant value = _settingsMap.value(_credentials->authType() + QLatin1Char('_') + key);
    return value.isNull() ? _settingsMap.value(key) : value;
}

void Account::setCredentialSetting(const QString &key, const QVariant &value)
{
    if (_credentials) {
        _settingsMap.insert(_credentials->authType() + QLatin1Char('_') + key, value);
    }
}

void Account::removeCredentialSetting(const QString &key)
{
    // Stores a null value instead of taking the entry out. credentialSetting() treats both alike
    // and goes on to the key without prefix.
    setCredentialSetting(key, QVariant());
}

void Account::handleInvalidCredentials()
{
    // Without credentials appPasswordRetrieved() is emitted inside this call and so before
    // invalidCredentials(). When the keychain has to answer, the order can be the other way round,
    // so slots should not rely on it.
    retrieveAppPassword();
    emit invalidCredentials();
}

// App password

QString Account::appPasswordKey() const
{
    // One user part for writing, reading and deleting, or the entry outlives the account.
    if (!_credentials) {
        // The empty key tells the three callers that there is no entry to address, and they stop
        // before touching the keychain.
        return {};
    }
    return AbstractCredentials::keychainKey(_url.toString(), _credentials->user() + QStringLiteral("_app-password"),
                                            _id, QString());
}

// The outcome arrives as appPasswordRetrieved(). An empty string stands for every kind of failure:
// no credentials, no entry, a keychain error or an entry without content.
void Account::retrieveAppPassword()
{
    const QString key = appPasswordKey();
    if (key.isEmpty()) {
        emit appPasswordRetrieved(QString());
        return;
    }
    KeychainAccess::read(key, this, [](Account *account, const Platform::KeychainReply &reply) {
        const bool found = reply.error == Platform::KeychainReply::NoError && !reply.data.isEmpty();
        if (found) {
            qCDebug(lcAccount) << "Found appPassword";
        }
        emit account->appPasswordRetrieved(found ? QString::fromUtf8(reply.data) : QString());
    });
}

void Account::writeAppPasswordOnce(const QString &appPassword)
{
    // Without an id the key could not tell this account's entry from another one on the same
    // server. An empty password is not worth an entry either, because reading it back counts as
    // not found.
    if (_wroteAppPassword || _id.isEmpty() || appPassword.isEmpty()) {
        return;
    }
    const QString key = appPasswordKey();
    if (key.isEmpty()) {
        qCWarning(lcAccount) << "Unable to store appPassword in keychain: no credentials";
        return;
    }
    KeychainAccess::write(key, appPassword.toUtf8(), this, [](Account *account, const Platform::KeychainReply &reply) {
        if (reply.error != Platform::KeychainReply::NoError) {
            qCWarning(lcAccount) << "Unable to store appPassword in keychain" << reply.errorString;
        } else {
            qCInfo(lcAccount) << "appPassword stored in keychain";
        }
        account->_wroteAppPassword = true;
    });
}

void Account::deleteAppPassword()
{
    const QString key = appPasswordKey();
    if (key.isEmpty()) {
        qCDebug(lcAccount) << "appPassword is empty";
        return;
    }
    KeychainAccess::remove(key, this, [](Account *account, const Platform::KeychainReply &reply) {
        if (reply.error == Platform::KeychainReply::NoError) {
            qCInfo(lcAccount) << "appPassword deleted from keychain";
        } else if (reply.error == Platform::KeychainReply::EntryNotFound) {
            qCInfo(lcAccount) << "no appPassword entry found";
        } else {
            qCWarning(lcAccount) << "Unable to delete appPassword from keychain" << reply.errorString;
        }
        // Cleared whatever the keychain answered, so that writeAppPasswordOnce() may store the
        // password of a later login.
        account->_wroteAppPassword = false;
    });
}

void Account::deleteAppToken()
{
    // An OCS request on the account URL, not on the WebDAV root.
    auto *job = new DeleteJob(sharedFromThis(), Utility::concatUrlPath(_url, QStringLiteral("/ocs/v2.php/core/apppassword")),
                              {{"OCS-APIREQUEST", "true"}});
    connect(job, &SimpleFileJob::finishedSignal, this, [this](QNetworkReply *reply) {
        // 0 stands for a missing reply or one without an HTTP status, such as after a lost
        // connection. The signal below goes out in either case, so whoever waits for the removal
        // is not left hanging by a failure.
        const int httpCode = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        if (httpCode == 200) {
            qCInfo(lcAccount).noquote() << "AppToken for user: " + displayName() + " has been removed.";
        } else {
            qCWarning(lcAccount).noquote() << "AppToken remove failed for user: " + displayName()
                    + " with code: " + QString::number(httpCode);
        }
        emit appTokenDeleted(httpCode);
    });
    job->start();
}

void Account::slotCredentialsFetched()
{
    // With a known user id no request is needed and the signal goes out at once. Otherwise it
    // waits for the server's answer.
    if (!_davUser.isEmpty()) {
        qCDebug(lcAccount) << "User id already fetched.";
        emit credentialsFetched(_credentials);
        return;
    }

    qCDebug(lcAccount) << "User id not set. Fetch it.";
    auto job = new JsonApiJob(sharedFromThis(), QStringLiteral("/ocs/v1.php/cloud/user"));
    connect(job, &JsonApiJob::jsonReceived, this, [this, job](const QJsonDocument &json, int statusCode) {
        job->deleteLater();
        // 100 is the success code of the OCS v1 interface, not an HTTP status. The id sits under
        // ocs, data, id. If one of these levels is missing, the lookup ends in an empty string;
        // while _davUser is still empty the two are equal, and nothing is saved or announced.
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
        // Emitted after a failed lookup too, so the login goes on. davUser() then falls back to
        // the login name.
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
    // The comparison comes first so that setting the same fingerprint again does not cause another
    // save. A real change is passed on to the token information before the signals, so slots find
    // both in agreement.
    if (_encryptionCertificateFingerprint == fingerprint) {
        return;
    }
    _encryptionCertificateFingerprint = fingerprint;
    _e2e.usbTokenInformation()->setSha256Fingerprint(fingerprint);
    emit encryptionCertificateFingerprintChanged();
    emit wantsAccountSaved(sharedFromThis());
}

void Account::setEnforceUseHardwareTokenEncryption(bool enforce)
{
    if (_enforceUseHardwareTokenEncryption == enforce) {
        return;
    }
    _enforceUseHardwareTokenEncryption = enforce;
    emit enforceUseHardwareTokenEncryptionChanged();
}

QString Account::encryptionHardwareTokenDriverPath() const
{
    // Returns a copy made under the lock, so a caller on another thread never sees a path that is
    // just being replaced.
    const QMutexLocker locker(&_tokenDriverPathMutex);
    return _encryptionHardwareTokenDriverPath;
}

void Account::setEncryptionHardwareTokenDriverPath(const QString &path)
{
    {
        const QMutexLocker locker(&_tokenDriverPathMutex);
        if (_encryptionHardwareTokenDriverPath == path) {
            return;
        }
        _encryptionHardwareTokenDriverPath = path;
    }
    // Emitted after the inner block has released the mutex. A directly connected slot is likely to
    // call the getter, which locks the same mutex and would otherwise wait for its own thread.
    emit encryptionHardwareTokenDriverPathChanged();
}

void Account::resetShouldSkipE2eeMetadataChecksumValidation()
{
    // The exception is withdrawn at once in memory; the signal asks for the account to be saved so
    // that it stays withdrawn after a restart.
    _skipE2eeMetadataChecksumValidation = false;
    emit wantsAccountSaved(sharedFromThis());
}

// Proxy and bandwidth settings

void Account::changeProxy(const std::function<void(QNetworkProxy &)> &change)
{
    if (!_networkAccessManager) {
        return;
    }
    // proxy() returns a copy, so a change has to be written back with setProxy() to take effect.
    // Without a manager nothing happens here and the new value lives only in the account's fields.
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
    // A change of type sends the whole stored set, not just the type, so that the manager does not
    // combine the new type with a host or login left from the proxy it had before. The other
    // setters pass on their single value.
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
    // Kept as an int but handed to Qt as 16 bits, so callers have to stay within 0 to 65535.
    _proxyPort = port;
    changeProxy([port](QNetworkProxy &proxy) { proxy.setPort(static_cast<quint16>(port)); });
    emit proxyPortChanged();
}

void Account::setProxyNeedsAuth(bool needsAuth)
{
    if (_proxyNeedsAuth == needsAuth) {
        return;
    }
    // Only recorded and announced. The manager gets the user and password through their own
    // setters, whatever this flag says.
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
    // The type goes first and sends the fields as they stand at that moment; the setters after it
    // then replace the ones that differ. Each setter emits its signal only for a changed value, so
    // slots may run between two steps and see a mixture of old and new settings.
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
        // Maps settings still found in old configurations to one that is in use; everything else
        // passes unchanged. The direction serves only for the log text.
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
    // The stored value can differ from the one asked for: AutoLimit ends up as NoLimit. Slots
    // should read the setting from the account after the signal instead of assuming the value that
    // was passed in.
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

// File locks

SyncFileItemEnums::LockStatus Account::fileLockStatus(SyncJournalDb *const journal,
                                                      const QString &folderRelativeFile) const
{
    SyncJournalFileRecord record;
    // The lookup can succeed without finding the file, which leaves the record invalid, so both
    // are tested. A file the journal does not know therefore counts as unlocked.
    if (journal->getFileRecord(folderRelativeFile, &record) && record.isValid() && record._lockstate._locked) {
        return SyncFileItemEnums::LockStatus::LockedItem;
    }
    return SyncFileItemEnums::LockStatus::UnlockedItem;
}

bool Account::fileCanBeUnlocked(SyncJournalDb *const journal, const QString &folderRelativeFile) const
{
    SyncJournalFileRecord record;
    if (!journal->getFileRecord(folderRelativeFile, &record) || !record.isValid()) {
        return false;
    }
    const auto &lock = record._lockstate;
    // What matters is who holds the lock. The lock of an app cannot be lifted here, a user's lock
    // only by the same user, compared with davUser(), and a token lock only if its token is known,
    // because the server wants to see it. A file missing from the journal was already answered
    // with false above.
    switch (static_cast<SyncFileItemEnums::LockOwnerType>(lock._lockOwnerType)) {
    case SyncFileItemEnums::LockOwnerType::AppLock:
        qCWarning(lcAccount) << "cannot be unlocked: app lock" << folderRelativeFile;
        return false;
    case SyncFileItemEnums::LockOwnerType::UserLock:
        if (lock._lockOwnerId != davUser()) {
            qCWarning(lcAccount) << "cannot be unlocked: user lock from" << lock._lockOwnerId;
            return false;
        }
        return true;
    case SyncFileItemEnums::LockOwnerType::TokenLock:
        if (lock._lockToken.isEmpty()) {
            qCWarning(lcAccount) << "cannot be unlocked: token lock without known token" << folderRelativeFile;
            return false;
        }
        return true;
    }
    return true;
}

void Account::setLockFileState(const QString &serverRelativePath, const QString &remoteSyncPathWithTrailingSlash,
                               const QString &localSyncPath, const QString &etag, SyncJournalDb *const journal,
                               SyncFileItemEnums::LockStatus lockStatus,
                               SyncFileItemEnums::LockOwnerType lockOwnerType)
{
    // Holds, for each path, the states that jobs are working on. The same request twice is dropped
    // with a warning and without any signal, whereas locking and unlocking the same file may
    // overlap. The subscript creates a missing entry, which is filled right after the check.
    auto &requested = _lockStatusChangeInprogress[serverRelativePath];
    if (requested.contains(lockStatus)) {
        qCWarning(lcAccount) << "Already running a job with lockStatus:"
                             << (lockStatus == SyncFileItemEnums::LockStatus::LockedItem ? "LockedItem" : "UnlockedItem")
                             << " for: " << serverRelativePath;
        return;
    }
    requested.append(lockStatus);

    auto *job = new LockFileJob(sharedFromThis(), journal, serverRelativePath, remoteSyncPathWithTrailingSlash,
                                localSyncPath, etag, lockStatus, lockOwnerType);
    connect(job, &LockFileJob::finishedWithoutError, this, [this, serverRelativePath, lockStatus] {
        // Cleared before the signal, so that a slot may ask for the same state of this file again
        // straight away.
        removeLockStatusChangeInprogress(serverRelativePath, lockStatus);
        emit lockFileSuccess();
    });
    connect(job, &LockFileJob::finishedWithError, this,
            [this, serverRelativePath, lockStatus](int httpErrorCode, const QString &errorString,
                                                   const QString &lockOwnerName) {
                removeLockStatusChangeInprogress(serverRelativePath, lockStatus);
                // Drops the leading slash for display: "/docs/a.txt" becomes "docs/a.txt".
                const QString fileName = serverRelativePath.mid(1);
                QString message;
                // 423 is the WebDAV status Locked. It is tested before the kind of operation,
                // since the name of the holder tells the user more than the general error text.
                if (httpErrorCode == 423) {
                    message = tr("File %1 is already locked by %2.").arg(fileName, lockOwnerName);
                } else if (lockStatus == SyncFileItemEnums::LockStatus::LockedItem) {
                    message = tr("Lock operation on %1 failed with error %2").arg(fileName, errorString);
                } else {
                    message = tr("Unlock operation on %1 failed with error %2").arg(fileName, errorString);
                }
                emit lockFileError(message);
            });
    job->start();
}

void Account::removeLockStatusChangeInprogress(const QString &serverRelativePath,
                                               SyncFileItemEnums::LockStatus lockStatus)
{
    const auto found = _lockStatusChangeInprogress.find(serverRelativePath);
    if (found == _lockStatusChangeInprogress.end()) {
        return;
    }
    found->removeAll(lockStatus);
    // Emptied entries are removed, so the container holds only paths with a running job instead of
    // every file ever locked.
    if (found->isEmpty()) {
        _lockStatusChangeInprogress.erase(found);
    }
}

// Direct editing

void Account::fetchDirectEditors(const QUrl &directEditingURL, const QString &directEditingETag)
{
    // The URL and ETag only decide whether the editors are asked for; the request itself goes to
    // the fixed path below.
    if (directEditingURL.isEmpty() || directEditingETag.isEmpty()) {
        return;
    }
    auto *job = new JsonApiJob(sharedFromThis(), QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing"), this);
    connect(job, &JsonApiJob::jsonReceived, this, &Account::slotDirectEditingRecieved);
    job->start();
}

void Account::slotDirectEditingRecieved(const QJsonDocument &json)
{
    // value() and toObject() turn a missing or wrongly typed level into an empty object. An error
    // answer therefore just leads to a loop without rounds.
    const QJsonObject editors = json.object()
                                    .value(QStringLiteral("ocs")).toObject()
                                    .value(QStringLiteral("data")).toObject()
                                    .value(QStringLiteral("editors")).toObject();
    for (auto it = editors.constBegin(); it != editors.constEnd(); ++it) {
        const QJsonObject editor = it.value().toObject();
        const QString id = editor.value(QStringLiteral("id")).toString();
        const QString name = editor.value(QStringLiteral("name")).toString();
        if (id.isEmpty() || name.isEmpty()) {
            continue;
        }
        // The account owns its editors; its capabilities only point at them.
        auto *directEditor = new DirectEditor(id, name, this);
        for (const QJsonValue &mimeType : editor.value(QStringLiteral("mimetypes")).toArray()) {
            directEditor->addMimetype(mimeType.toString().toLatin1());
        }
        for (const QJsonValue &mimeType : editor.value(QStringLiteral("optionalMimetypes")).toArray()) {
            directEditor->addOptionalMimetype(mimeType.toString().toLatin1());
        }
        _capabilities.addDirectEditor(directEditor);
    }
}

// Remote listing for placeholders

void Account::listRemoteFolder(QPromise<PlaceholderCreateInfo> *promise, const QString &remoteSyncRootPath,
                               const QString &subPath, SyncJournalDb *journalForFolder)
{
    // Streams the entries of one server folder into the promise as they are parsed. The lambdas
    // keep promise and journalForFolder as plain pointers, so both must stay alive until the job
    // has ended. Every outcome, also the early return, finishes the promise, or a thread waiting
    // on its future would never wake up.
    qCInfo(lcAccount) << "ls col job requested for" << subPath;
    if (!_credentials || !_credentials->ready()) {
        qCWarning(lcAccount) << "credentials are not ready" << subPath;
        promise->finish();
        return;
    }

    auto *job = new LsColJob(sharedFromThis(), subPath);
    job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, sharedFromThis()));

    // Journal paths are relative to the sync root. With the root "/Photos" the prefix is
    // "Photos/", so "Photos/2024" becomes "2024" and a file a.jpg in it gets the journal path
    // "2024/a.jpg". The slash at the end keeps "Photos2/x" from matching.
    const QString rootPath = Utility::trailingSlashPath(Utility::noLeadingSlashPath(remoteSyncRootPath));
    const QString relativePath = subPath.startsWith(rootPath) ? subPath.mid(rootPath.size()) : subPath;

    connect(job, &LsColJob::networkError, this, [promise, subPath](QNetworkReply *reply) {
        qCWarning(lcAccount) << "ls col job" << subPath << "network error" << (reply ? reply->errorString() : QString());
        // If the job reports the same failure through finishedWithError() as well, the second
        // finish() has no effect.
        promise->finish();
    });
    connect(job, &LsColJob::finishedWithError, this, [promise, subPath](QNetworkReply *reply) {
        qCWarning(lcAccount) << "ls col job" << subPath << "finished with error"
                             << (reply ? reply->errorString() : QString());
        promise->finish();
    });
    connect(job, &LsColJob::finishedWithoutError, this, [promise, subPath] {
        qCInfo(lcAccount) << "ls col job" << subPath << "finished";
        promise->finish();
    });
    connect(job, &LsColJob::directoryListingIterated, this,
            [this, job, promise, relativePath, journalForFolder](const QString &path,
                                                                   const QMap<QString, QString> &properties) {
                // A WebDAV listing of a folder also contains the folder itself, which must not
                // turn into a placeholder inside itself.
                if (job->isListedFolder(path)) {
                    qCDebug(lcAccount) << "skip the listed folder's own entry";
                    return;
                }
                const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
                const QString journalPath = relativePath.isEmpty()
                    ? name
                    : Utility::noTrailingSlashPath(relativePath) + QLatin1Char('/') + name;

                SyncJournalFileRecord record;
                // A file already in the journal has its local counterpart, so only unknown items
                // are offered for creation.
                if (journalForFolder->getFileRecord(journalPath, &record) && record.isValid()) {
                    qCWarning(lcAccount) << "skip existing item" << journalPath;
                    return;
                }

                RemoteInfo remoteInfo;
                remoteInfo.name = name;
                // Preset before the properties are read; a folder gets 0 afterwards, whatever they
                // said.
                remoteInfo.size = -1;
                LsColJob::propertyMapToRemoteInfo(properties,
                                                  serverHasMountRootProperty()
                                                      ? RemotePermissions::UseMountRootProperty
                                                      : RemotePermissions::KeepMountedFlag,
                                                  remoteInfo);
                if (remoteInfo.isDirectory) {
                    remoteInfo.size = 0;
                }
                // Null means that the server sent no permissions, which is not the same as an
                // unreadable item. Such entries are kept.
                if (!remoteInfo.remotePerm.isNull()
                    && !remoteInfo.remotePerm.hasPermission(RemotePermissions::PermRead)) {
                    qCWarning(lcAccount) << "skip non-readable item" << journalPath;
                    return;
                }

                // The future may be read from another thread; a promise that is
                // cancelled or already finished takes no more results.
                if (promise->isCanceled() || promise->future().isFinished()) {
                    return;
                }
                promise->addResult(PlaceholderCreateInfo{name, name.toStdWString(), journalPath, remoteInfo});
            });

    // Started before the job and after all connections are made, so the first entry meets a
    // running promise and no signal is missed.
    promise->start();
    job->start();
    qCInfo(lcAccount) << "ls col job started";
}

} // namespace TDC
