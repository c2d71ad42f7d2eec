/*
 * Tracks whether one account can be used, and decides when to ask the server again. Two timers
 * drive it: slotCheckConnection, which goes through checkConnectivity and a ConnectionValidator,
 * and slotCheckServerAvailibility, a small request that cuts the waiting short once the server
 * answers. The validator's verdict lands in slotConnectionValidatorResult, which turns it into a
 * state through setState. Credentials are a detour: while _waitingForNewCredentials is set no
 * check starts, and slotCredentialsFetched or slotCredentialsAsked clear the flag and resume.
 */
#include "accountstate.h"

#include "abstractcredentials.h"
#include "configfile.h"
#include "httplogger.h"
#include "networkjobs.h"
#include "ocsnavigationappsjob.h"
#include "pushnotifications.h"
#include "remotewipe.h"
#include "userstatusconnector.h"
#include "utility.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSettings>

#include <chrono>

namespace TDC {

Q_LOGGING_CATEGORY(lcAccountState, "cirrane.gui.account.state", QtInfoMsg)

namespace {

AccountState::Clock &clock()
{
    static AccountState::Clock current;
    return current;
}

// The steady clock does not jump when the system time is set, so pauses measured with it stay
// right. A clock given to setClock takes its place.
qint64 nowMs()
{
    if (clock()) {
        return clock()();
    }
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// The clock is shared by all AccountState objects. Swapping it while a stopwatch runs mixes two
// time bases, since the stopwatch keeps its old start value; an empty Clock brings back the steady
// clock.
void AccountState::setClock(Clock newClock)
{
    clock() = std::move(newClock);
}

void AccountState::Stopwatch::start()
{
    _startedAt = nowMs();
}

qint64 AccountState::Stopwatch::elapsed() const
{
    return nowMs() - _startedAt;
}

AccountApp::AccountApp(const QString &name, const QUrl &url, const QString &id, const QUrl &iconUrl, QObject *parent)
    : QObject(parent)
    , _name(name)
    , _url(url)
    , _id(id)
    , _iconUrl(iconUrl)
{
}

// The reconnection delay lies between 60000 and 299999 ms: a random value of 250000 leaves 10000
// after the modulo and gives 70000. It is drawn once per object, so clients of one server come
// back at different times after an outage.
AccountState::AccountState(const AccountPtr &account)
    : _account(account)
    , _termsOfServiceChecker(account)
    , _reconnectionDelay(static_cast<int>(QRandomGenerator::global()->generate() % 240000) + 60000)
    , _remoteWipe(new RemoteWipe(account))
{
    qRegisterMetaType<AccountState *>("AccountState*");

    connect(account.data(), &Account::invalidCredentials, this, &AccountState::slotHandleRemoteWipeCheck);
    connect(account.data(), &Account::credentialsFetched, this, &AccountState::slotCredentialsFetched);
    connect(account.data(), &Account::credentialsAsked, this, &AccountState::slotCredentialsAsked);
    connect(account.data(), &Account::pushNotificationsReady, this, &AccountState::slotPushNotificationsReady);
    connect(account.data(), &Account::serverUserStatusChanged, this, &AccountState::slotServerUserStatusChanged);
    connect(&_termsOfServiceChecker, &TermsOfServiceChecker::done, this, [this] {
        if (_termsOfServiceChecker.needToSign()) {
            slotConnectionValidatorResult(ConnectionValidator::NeedToSignTermsOfService, {});
        }
    });
    connect(account.data(), &Account::termsOfServiceNeedToBeChecked, &_termsOfServiceChecker,
            &TermsOfServiceChecker::start);
    connect(this, &AccountState::isConnectedChanged, this, [this] {
        if (isConnected()) {
            fetchNavigationApps();
        }
    }, Qt::DirectConnection);

    connect(&_checkConnectionTimer, &QTimer::timeout, this, &AccountState::slotCheckConnection);
    connect(&_checkServerAvailibilityTimer, &QTimer::timeout, this, &AccountState::slotCheckServerAvailibility);
    _checkConnectionTimer.start(checkIntervalMs);
    _checkServerAvailibilityTimer.start(checkIntervalMs);

    // Runs from the event loop, after the constructor has returned, so the creator can still
    // connect to the signals before the first check.
    QTimer::singleShot(0, this, &AccountState::slotCheckConnection);
}

AccountState::~AccountState()
{
    _remoteWipe->releaseWhenDone();
}

// The same interval is the unit of the back-off in slotCheckConnection, so a change here stretches
// or shortens those pauses as well.
void AccountState::setCheckInterval(int msec)
{
    _checkConnectionTimer.start(msec);
    _checkServerAvailibilityTimer.start(msec);
}

QString AccountState::stateString(State state)
{
    switch (state) {
    case SignedOut:
        return tr("Signed out");
    case Disconnected:
        return tr("Disconnected");
    case Connected:
        return tr("Connected");
    case ServiceUnavailable:
        return tr("Service unavailable");
    case RedirectDetected:
        return tr("Redirect detected");
    case MaintenanceMode:
        return tr("Maintenance mode");
    case NetworkError:
        return tr("Network error");
    case ConfigurationError:
        return tr("Configuration error");
    case AskingCredentials:
        return tr("Asking Credentials");
    case NeedToSignTermsOfService:
        return tr("Need the user to accept the terms of service");
    }
    return tr("Unknown account state");
}

// stateChanged goes out even if the state is the same, so its receivers have to cope with repeats.
// isConnectedChanged comes only on entering or leaving Connected.
void AccountState::setState(State state)
{
    if (_state != state) {
        qCInfo(lcAccountState) << "AccountState state change: " << stateString(_state) << "->" << stateString(state);
        const State oldState = _state;
        // Set before the checks below, because checkConnectivity reads it: with SignedOut still in
        // place it would return at once.
        _state = state;

        if (_state == SignedOut) {
            _connectionStatus = ConnectionValidator::Undefined;
        } else if (oldState == SignedOut && _state == Disconnected) {
            checkConnectivity();
        } else if (_state == ServiceUnavailable || _state == RedirectDetected) {
            _connectionValidator = nullptr; // it deletes itself after reporting
            // The pointer is cleared first because checkConnectivity refuses to start while it is
            // set. If this second check ends in the same state, the comparison at the top finds no
            // change and no further check starts from here.
            checkConnectivity();
        }
        if (oldState == Connected || _state == Connected) {
            emit isConnectedChanged();
        }
        if (_state == Connected) {
            _retryCount = 0;
        }
    }
    emit stateChanged(_state);
}

void AccountState::signIn()
{
    if (_state == SignedOut) {
        // A flag left over from an unanswered credentials request would make the check that
        // setState starts give up at once.
        _waitingForNewCredentials = false;
        setState(Disconnected);
    }
}

void AccountState::signOut()
{
    if (auto *creds = _account->credentials()) {
        creds->forgetSensitiveData();
    }
    _account->clearCookieJar();
    setState(SignedOut);
}

void AccountState::retrySignIn()
{
    if (_state == SignedOut && _account) {
        _account->resetRejectedCertificates();
        signIn();
    }
}

// Leaving Connected first makes the check a full one: while connected, checkConnectivity may skip
// it after a recent ETag check, and otherwise tests only the authentication.
void AccountState::reconnect()
{
    if (_state == Connected) {
        setState(Disconnected);
    }
    checkConnectivity();
}

std::unique_ptr<QSettings> AccountState::settings()
{
    auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    settings->beginGroup(_account->id());
    return settings;
}

// The app belongs to this object and is deleted after the next list arrives, so callers must not
// keep the pointer beyond hasFetchedNavigationApps.
AccountApp *AccountState::findApp(const QString &appId) const
{
    if (appId.isEmpty()) {
        return nullptr;
    }
    const auto it = std::find_if(_apps.cbegin(), _apps.cend(), [&appId](AccountApp *app) { return app->id() == appId; });
    return it == _apps.cend() ? nullptr : *it;
}

void AccountState::checkConnectivity()
{
    qCInfo(lcAccountState) << "check connectivity";
    if (isSignedOut() || _waitingForNewCredentials) {
        return;
    }
    if (_connectionValidator) {
        qCWarning(lcAccountState) << "ConnectionValidator already running, ignoring" << _account->displayName();
        return;
    }

    AbstractCredentials *creds = _account->credentials();
    if (creds && !creds->wasFetched()) {
        // The check stops here and is started again by slotCredentialsFetched; until then the flag
        // keeps the timers from asking the keychain a second time.
        _waitingForNewCredentials = true;
        ConfigFile config;
        const bool unbranded = config.shouldTryUnbrandedToBrandedMigration();
        qCDebug(lcAccountState) << "shouldTryUnbrandedToBrandedMigration?" << unbranded;
        qCDebug(lcAccountState) << "migrationPhase?" << config.migrationPhase();
        creds->fetchFromKeychain(unbranded ? ConfigFile::unbrandedAppName() : QString());
        return;
    }

    // A recent ETag check already proves the connection: with a poll interval of 30 s, one made 12
    // s ago makes a new check needless, one made 31 s ago does not. Before the first such check
    // the time is invalid and does not count.
    const auto pollInterval = std::chrono::duration_cast<std::chrono::seconds>(ConfigFile().remotePollInterval()).count();
    const auto elapsed = _timeOfLastETagCheck.secsTo(QDateTime::currentDateTimeUtc());
    if (isConnected() && _timeOfLastETagCheck.isValid() && elapsed <= pollInterval) {
        qCDebug(lcAccountState) << _account->displayName() << "The last ETag check succeeded within the last "
                                << pollInterval << "s (" << elapsed << "s). No connection check needed!";
        return;
    }

    auto *validator = new ConnectionValidator(AccountStatePtr(this), _connectionErrors);
    _connectionValidator = validator;
    _connectionErrors.clear();
    connect(validator, &ConnectionValidator::connectionResult, this, &AccountState::slotConnectionValidatorResult);
    if (isConnected() || _state == NeedToSignTermsOfService) {
        validator->checkAuthentication();
    } else {
        _account->resetNetworkAccessManager();
        _account->setSslConfiguration(QSslConfiguration::defaultConfiguration());
        validator->checkServerAndAuth();
    }
}

// Both values feed slotCheckConnection: the count sets the length of the pause, and the restarted
// clock measures it from this failure.
void AccountState::countFailedCheck()
{
    ++_retryCount;
    qCInfo(lcAccountState) << "connection retry count" << _retryCount;
    _lastCheckClock.start();
}

void AccountState::slotConnectionValidatorResult(ConnectionValidator::Status status, const QStringList &errors)
{
    if (isSignedOut()) {
        qCWarning(lcAccountState) << "Signed out, ignoring" << status << HttpLogger::urlText(_account->url());
        return;
    }
    const auto previousCheckResult = _lastCheckResult;
    _lastCheckResult = status;

    if (status == ConnectionValidator::Connected
        && (_connectionStatus == ConnectionValidator::StatusRedirect
            || _connectionStatus == ConnectionValidator::ServiceUnavailable
            || _connectionStatus == ConnectionValidator::MaintenanceMode)) {
        // After a redirect, an outage or maintenance, the first good result is not acted on yet.
        // With a delay of 70000 ms it starts the clock and books a check after 70100 ms; a good
        // result at 30000 ms is dropped, and the booked one passes. The extra 100 ms keep it from
        // arriving just too early.
        if (!_reconnectionClock.isValid()) {
            qCInfo(lcAccountState) << "AccountState reconnection: delaying for" << _reconnectionDelay << "ms";
            _reconnectionClock.start();
            QTimer::singleShot(_reconnectionDelay + 100, this, &AccountState::checkConnectivity);
            return;
        }
        if (_reconnectionClock.elapsed() < _reconnectionDelay) {
            qCInfo(lcAccountState) << "AccountState reconnection: only" << _reconnectionClock.elapsed()
                                   << "ms have passed";
            return;
        }
    }

    // stateChanged carries the old state here: it tells receivers that the reason behind the state
    // changed, and setState below may emit it again.
    if (_connectionStatus != status) {
        qCInfo(lcAccountState) << "AccountState connection status change: " << _connectionStatus << "->" << status;
        _connectionStatus = status;
        emit stateChanged(_state);
    }
    _connectionErrors = errors;

    switch (status) {
    case ConnectionValidator::Connected:
        if (_state != Connected) {
            setState(Connected);
            qCInfo(lcAccountState) << "reset retry count";
            _retryCount = 0;
            _lastCheckClock.start();
            fetchNavigationApps();
            _account->trySetupPushNotifications();
        }
        break;
    case ConnectionValidator::Undefined:
    case ConnectionValidator::NotConfigured:
        setState(Disconnected);
        countFailedCheck();
        break;
    case ConnectionValidator::ServerVersionMismatch:
        setState(ConfigurationError);
        break;
    case ConnectionValidator::CredentialsNotReady:
    case ConnectionValidator::CredentialsWrong:
        handleInvalidCredentials();
        break;
    case ConnectionValidator::SslError:
        // Signed out, but not for good: _lastCheckResult keeps the SslError, and
        // slotCheckConnection uses it to try a sign-in later.
        setState(SignedOut);
        break;
    case ConnectionValidator::StatusNotFound:
    case ConnectionValidator::Timeout:
        setState(NetworkError);
        countFailedCheck();
        break;
    case ConnectionValidator::StatusRedirect:
        // With the clock invalid, the next good result starts a whole new delay, even if an
        // earlier one had already begun.
        _reconnectionClock.invalidate();
        setState(RedirectDetected);
        break;
    case ConnectionValidator::ServiceUnavailable:
        _reconnectionClock.invalidate();
        setState(ServiceUnavailable);
        break;
    case ConnectionValidator::MaintenanceMode:
        _reconnectionClock.invalidate();
        setState(MaintenanceMode);
        break;
    case ConnectionValidator::NeedToSignTermsOfService:
        setState(NeedToSignTermsOfService);
        break;
    }

    // Signals only the change: once when signing becomes necessary, and once when a good result
    // directly follows that one. Repeated results of the same kind stay silent.
    if (previousCheckResult == ConnectionValidator::NeedToSignTermsOfService && status == ConnectionValidator::Connected) {
        emit termsOfServiceChanged(_account, Connected);
    } else if (status == ConnectionValidator::NeedToSignTermsOfService
               && previousCheckResult != ConnectionValidator::NeedToSignTermsOfService) {
        emit termsOfServiceChanged(_account, NeedToSignTermsOfService);
    }
}

void AccountState::slotCheckConnection()
{
    if (_lastCheckClock.isValid()) {
        const qint64 interval = _checkConnectionTimer.interval();
        // The pause grows with the failures: at an interval of 30 s, none or one gives 30 s and
        // three give 90 s, as long as maxRetryCount is at least three; it never exceeds
        // maxRetryCount intervals.
        const qint64 pause = qBound(interval, _retryCount * interval, maxRetryCount * interval);
        if (_lastCheckClock.elapsed() < pause) {
            qCInfo(lcAccountState) << "timer has not expired: do not check now" << _lastCheckClock.elapsed() << pause;
            return;
        }
    }

    if (!isSignedOut()) {
        const auto *push = _account->pushNotifications();
        if (_state != ConfigurationError && _state != AskingCredentials && !(push && push->isReady())) {
            checkConnectivity();
        }
        return;
    }

    if (_lastCheckResult == ConnectionValidator::SslError) {
        qCWarning(lcAccountState) << "Account is signed out due to SSL Handshake error. Going to perform a sign-in attempt...";
        // Certificates the user rejected stay rejected: only a sign-in the user starts asks again.
        signIn();
    }
}

void AccountState::slotCheckServerAvailibility()
{
    if (_state == SignedOut || _state == Connected || _state == MaintenanceMode || _state == AskingCredentials) {
        qCInfo(lcAccountState) << "Skipping server availability check for account" << _account->davUser()
                               << "with state" << _state;
        return;
    }
    qCInfo(lcAccountState) << "Checking server availability for account" << _account->davUser();
    auto *job = _account->sendRequest(QByteArrayLiteral("GET"),
                                      Utility::concatUrlPath(_account->url(), QStringLiteral("/index.php/204")));
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        // A request that got no answer has no status code; the attribute then converts to 0 and
        // fails the test like any wrong code.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 204) {
            return;
        }
        qCInfo(lcAccountState) << "Server is now available for account" << _account->davUser();
        // An invalid clock makes slotCheckConnection skip its pause, so the real check follows at
        // once instead of after the back-off. The call is queued so that it runs after the
        // handling of this reply.
        _lastCheckClock.invalidate();
        _retryCount = 0;
        QMetaObject::invokeMethod(this, &AccountState::slotCheckConnection, Qt::QueuedConnection);
    });
}

void AccountState::handleInvalidCredentials()
{
    if (isSignedOut() || _waitingForNewCredentials) {
        return;
    }
    qCInfo(lcAccountState) << "Invalid credentials for" << HttpLogger::urlText(_account->url()) << "asking user";
    // Set before setState, whose signals reach other objects: a check started from there would
    // otherwise run while the user is being asked.
    _waitingForNewCredentials = true;
    setState(AskingCredentials);

    AbstractCredentials *creds = _account->credentials();
    if (!creds) {
        qCWarning(lcAccountState) << "The account" << _account->displayName() << "has no credentials to ask for";
        return;
    }
    if (creds->ready()) {
        creds->invalidateToken();
    }
    creds->askFromUser();
}

void AccountState::slotCredentialsAsked(AbstractCredentials *creds)
{
    qCInfo(lcAccountState) << "Credentials asked for" << HttpLogger::urlText(_account->url()) << "are they ready?"
                           << creds->ready();
    _waitingForNewCredentials = false;
    // Not ready means the prompt brought nothing usable, so the account ends up signed out instead
    // of being asked for again.
    if (!creds->ready()) {
        setState(SignedOut);
        return;
    }
    // A validator still running was started before the new credentials came, and left in place it
    // would block the new check. deleteLater lets it finish any call it is in.
    if (_connectionValidator) {
        _connectionValidator->deleteLater();
        _connectionValidator = nullptr;
    }
    checkConnectivity();
}

void AccountState::slotCredentialsFetched(AbstractCredentials *creds)
{
    Q_UNUSED(creds)
    qCInfo(lcAccountState) << "Fetched credentials for" << HttpLogger::urlText(_account->url())
                           << "attempting to connect";
    _waitingForNewCredentials = false;
    ConfigFile config;
    if (config.isMigrationInProgress()) {
        config.setMigrationPhase(ConfigFile::Finished);
    }
    checkConnectivity();
}

// Reached through the account's invalidCredentials signal. Unlike handleInvalidCredentials, which
// serves the connection check, it opens no prompt but signs out.
void AccountState::slotHandleRemoteWipeCheck()
{
    signOut();
    qCInfo(lcAccountState) << "Invalid credentials for" << HttpLogger::urlText(_account->url())
                           << "checking for remote wipe request";
    _waitingForNewCredentials = false;
    setState(SignedOut);
}

void AccountState::fetchNavigationApps()
{
    auto *job = new OcsNavigationAppsJob(_account, this);
    // Sends back the tag of the last list; an unchanged list is then answered with 304, and
    // slotNavigationAppsFetched keeps the apps it has.
    job->addRawHeader(QByteArrayLiteral("If-None-Match"), _navigationAppsEtagResponseHeader);
    connect(job, &OcsNavigationAppsJob::appsJobFinished, this, &AccountState::slotNavigationAppsFetched);
    connect(job, &OcsNavigationAppsJob::etagResponseHeaderReceived, this, &AccountState::slotEtagResponseHeaderReceived);
    connect(job, &OcsNavigationAppsJob::ocsError, this, &AccountState::slotOcsError);
    job->getNavigationApps();
}

void AccountState::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    // Only a full answer renews the tag, so an error reply cannot replace the one that belongs to
    // the list in use.
    if (statusCode == 200) {
        qCDebug(lcAccountState) << "New navigation apps ETag Response Header received " << value;
        _navigationAppsEtagResponseHeader = value;
    }
}

void AccountState::slotOcsError(int statusCode, const QString &message)
{
    qCWarning(lcAccountState) << "Error " << statusCode << " while fetching new navigation apps: " << message;
}

void AccountState::slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode)
{
    if (!_account) {
        return;
    }
    if (statusCode == 304) {
        qCWarning(lcAccountState) << "Status code " << statusCode << " Not Modified - No new navigation apps.";
        return;
    }
    // The list's apps stay alive: holders of the old list rebuild on hasFetchedNavigationApps.
    for (auto *app : std::as_const(_apps)) {
        app->deleteLater();
    }
    _apps.clear();
    // Missing JSON keys yield empty values, so a reply of another shape leaves the list empty
    // instead of failing. hasFetchedNavigationApps is sent in either case.
    if (!reply.isEmpty()) {
        const auto data = reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
        for (const auto &value : data) {
            const auto app = value.toObject();
            _apps.append(new AccountApp(app.value(QStringLiteral("name")).toString(),
                                        QUrl(app.value(QStringLiteral("href")).toString()),
                                        app.value(QStringLiteral("id")).toString(),
                                        QUrl(app.value(QStringLiteral("icon")).toString()), this));
        }
    }
    emit hasFetchedNavigationApps();
}

void AccountState::slotPushNotificationsReady()
{
    // A signed-out account stays signed out until the user signs in or answers the prompt.
    if (_state == SignedOut || _state == AskingCredentials) {
        return;
    }
    if (_state != Connected) {
        setState(Connected);
    }
}

void AccountState::slotServerUserStatusChanged()
{
    const auto connector = _account->userStatusConnector();
    // Without a connector there is no status that could forbid notifications, so they are allowed.
    const bool allowed = !connector || connector->userStatus().state() != UserStatus::OnlineStatus::DoNotDisturb;
    if (allowed != _isDesktopNotificationsAllowed) {
        _isDesktopNotificationsAllowed = allowed;
        emit desktopNotificationsAllowedChanged();
    }
}

} // namespace TDC
