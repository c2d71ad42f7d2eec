/*
 * Runs a connection check as a chain of asynchronous jobs: the signal that ends one step starts
 * the next, and a recognised failure ends the chain through reportResult. The full check enters at
 * checkServerAndAuth; entering at checkAuthentication leaves _isCheckingServerAndAuth false, and
 * the chain then stops after the PROPFIND. Steps write what they learn into the shared Account
 * (proxy, address, server version, capabilities), so their order matters. Error texts collect in
 * _errors and go out with the status. TermsOfServiceChecker is one link of the chain and hands
 * control back through its done signal.
 */
#include "connectionvalidator.h"

#include "abstractcredentials.h"
#include "account.h"
#include "accountstate.h"
#include "clientproxy.h"
#include "clientsideencryption.h"
#include "httplogger.h"
#include "networkjobs.h"
#include "theme.h"
#include "userinfo.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace TDC {

Q_LOGGING_CATEGORY(lcConnectionValidator, "cirrane.sync.connectionvalidator", QtInfoMsg)

namespace {
// In milliseconds and shared by all validators and terms checks of the process. It is read when a
// job is set up, so a change through setRequestTimeout applies to jobs created afterwards.
int checkRequestTimeout = 57 * 1000;
// Compared as a whole with the exception name in a 403 answer. The doubled backslashes are C++
// escapes; the text itself has single ones.
const auto termsNotSignedException = QStringLiteral("TDA\\TermsOfService\\TermsNotSignedException");
} // namespace

// TermsOfServiceChecker

TermsOfServiceChecker::TermsOfServiceChecker(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

// Leaves _account null, so start() emits done at once and needToSign keeps its value.
TermsOfServiceChecker::TermsOfServiceChecker(QObject *parent)
    : QObject(parent)
{
}

void TermsOfServiceChecker::start()
{
    checkServerTermsOfService();
}

void TermsOfServiceChecker::checkServerTermsOfService()
{
    // Here done is emitted inside the call to start(), so a listener has to be connected before
    // starting.
    if (!_account) {
        qCInfo(lcConnectionValidator) << "done";
        emit done();
        return;
    }
    auto *job = new JsonApiJob(_account, QStringLiteral("ocs/v2.php/apps/terms_of_service/terms"), this);
    job->setTimeout(ConnectionValidator::requestTimeout());
    connect(job, &JsonApiJob::jsonReceived, this, &TermsOfServiceChecker::slotServerTermsOfServiceRecieved);
    connect(job, &JsonApiJob::networkError, this, [](QNetworkReply *reply) {
        qCInfo(lcConnectionValidator) << "network error" << reply->error();
    });
    job->start();
}

void TermsOfServiceChecker::slotServerTermsOfServiceRecieved(const QJsonDocument &reply)
{
    qCInfo(lcConnectionValidator) << "Terms of service status" << reply;
    const auto root = reply.object();
    // A missing or non-boolean hasSigned counts as not signed: {"ocs":{"data":{"hasSigned":true}}}
    // gives needToSign false, while {"ocs":{"data":{}}} gives true. An answer without "ocs"
    // withdraws an earlier demand to sign.
    if (root.contains(QStringLiteral("ocs"))) {
        const auto data = root.value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
        setNeedToSign(!data.value(QStringLiteral("hasSigned")).toBool(false));
    } else if (_needToSign) {
        setNeedToSign(false);
    }
    qCInfo(lcConnectionValidator) << "done";
    // Comes after setNeedToSign, because the slot connected to done reads needToSign() straight
    // away.
    emit done();
}

void TermsOfServiceChecker::setNeedToSign(bool needToSign)
{
    // Keeps needToSignChanged for real changes, so bindings to the property are not woken by an
    // answer that repeats the known state.
    if (needToSign == _needToSign) {
        return;
    }
    _needToSign = needToSign;
    qCInfo(lcConnectionValidator) << "_needToSign" << (_needToSign ? "need to sign" : "no need to sign");
    emit needToSignChanged();
}

// ConnectionValidator

ConnectionValidator::ConnectionValidator(AccountStatePtr accountState, const QStringList &previousErrors,
                                         QObject *parent)
    : QObject(parent)
    , _previousErrors(previousErrors)
    , _accountState(std::move(accountState))
    , _account(_accountState->account())
    , _termsOfServiceChecker(_account)
{
    // The initialisers above depend on the member order in the header: _accountState has to be
    // filled before _account is taken from it, and _account before it is passed to the checker.
    // Connecting here, once, ensures that done is heard whenever slotCapabilitiesRecieved starts
    // the checker.
    connect(&_termsOfServiceChecker, &TermsOfServiceChecker::done, this, &ConnectionValidator::termsOfServiceCheckDone);
}

ConnectionValidator::~ConnectionValidator() = default;

int ConnectionValidator::requestTimeout()
{
    return checkRequestTimeout;
}

void ConnectionValidator::setRequestTimeout(int msec)
{
    checkRequestTimeout = msec;
}

void ConnectionValidator::checkServerAndAuth()
{
    if (!_account) {
        _errors << tr("No %1 account configured", "The placeholder will be the application name. Please keep it")
                       .arg(Theme::instance()->appNameGUI());
        reportResult(NotConfigured);
        return;
    }
    qCDebug(lcConnectionValidator) << "Checking server and authentication";
    // Makes slotAuthSuccess go on to the capabilities instead of reporting Connected right after
    // the PROPFIND.
    _isCheckingServerAndAuth = true;

    if (ClientProxy::isUsingSystemDefault() || _account->proxyType() == QNetworkProxy::DefaultProxy) {
        qCDebug(lcConnectionValidator) << "Trying to look up system proxy";
        // The slot is given by name through SLOT(), so renaming systemProxyLookupDone or changing
        // its parameter still compiles, but the connection then fails at run time and the check
        // stops here.
        ClientProxy::lookupSystemProxyAsync(_account->url(), this, SLOT(systemProxyLookupDone(QNetworkProxy)));
    } else {
        // DefaultProxy makes the access manager follow the application-wide proxy, which also
        // replaces a system proxy left by an earlier check.
        _account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        // Queued, so that checkServerAndAuth returns to its caller before the first request is
        // made, much as with the asynchronous lookup above.
        QMetaObject::invokeMethod(this, &ConnectionValidator::slotCheckRedirectCostFreeUrl, Qt::QueuedConnection);
    }
}

void ConnectionValidator::systemProxyLookupDone(const QNetworkProxy &proxy)
{
    if (!_account) {
        qCWarning(lcConnectionValidator) << "Bailing out, Account had been deleted";
        return;
    }
    if (proxy.type() != QNetworkProxy::NoProxy) {
        qCInfo(lcConnectionValidator) << "Setting QNAM proxy to be system proxy" << ClientProxy::printQNetworkProxy(proxy);
    } else {
        qCInfo(lcConnectionValidator) << "No system proxy set by OS";
    }
    // Set for NoProxy as well, since an earlier check may have left a proxy on the access manager.
    // It has to happen before the first job starts, or that job would still use the old proxy.
    _account->networkAccessManager()->setProxy(proxy);
    slotCheckRedirectCostFreeUrl();
}

void ConnectionValidator::slotCheckRedirectCostFreeUrl()
{
    auto *job = new CheckRedirectCostFreeUrlJob(_account, this);
    job->setTimeout(requestTimeout());
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckRedirectCostFreeUrlJob::timeout, this, &ConnectionValidator::slotJobTimeout);
    connect(job, &CheckRedirectCostFreeUrlJob::jobFinished, this, &ConnectionValidator::slotCheckRedirectCostFreeUrlFinished);
    job->start();
}

void ConnectionValidator::slotCheckRedirectCostFreeUrlFinished(int statusCode)
{
    // Both ends belong to the range: 301, 302 and 307 end the check with StatusRedirect, while 200
    // or 404 lets it go on to the status document.
    if (statusCode >= 301 && statusCode <= 307) {
        reportResult(StatusRedirect);
        return;
    }
    slotCheckServerAndAuth();
}

void ConnectionValidator::slotCheckServerAndAuth()
{
    auto *job = new CheckServerJob(_account, this);
    job->setTimeout(requestTimeout());
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckServerJob::instanceFound, this, &ConnectionValidator::slotStatusFound);
    connect(job, &CheckServerJob::instanceNotFound, this, &ConnectionValidator::slotNoStatusFound);
    connect(job, &CheckServerJob::timeout, this, &ConnectionValidator::slotJobTimeout);
    job->start();
}

bool ConnectionValidator::acceptsMovedUrl(const QUrl &url) const
{
    const QUrl current = _account->url();
    const auto effectivePort = [](const QUrl &u) { return u.port(u.scheme() == QLatin1String("https") ? 443 : 80); };
    const bool sameHost = url.host().compare(current.host(), Qt::CaseInsensitive) == 0;
    const bool sameScheme = url.scheme() == current.scheme() && effectivePort(url) == effectivePort(current);
    const bool upgrade = current.scheme() == QLatin1String("http") && url.scheme() == QLatin1String("https")
        && url.port() == current.port();
    return sameHost && (sameScheme || upgrade);
}

void ConnectionValidator::slotStatusFound(const QUrl &url, const QJsonObject &info)
{
    qCInfo(lcConnectionValidator) << "** Application: Cirrane found: " << HttpLogger::urlText(url) << " with version "
                                  << CheckServerJob::versionString(info) << "(" << CheckServerJob::version(info) << ")";

    if (url != _account->url()) {
        qCInfo(lcConnectionValidator) << "status.php was redirected to" << HttpLogger::urlText(url);
        if (!acceptsMovedUrl(url)) {
            // Moving the account (and its credentials) to another server or to plain http
            // needs the user's consent: the account keeps its address.
            qCWarning(lcConnectionValidator) << "Not moving the account from" << HttpLogger::urlText(_account->url())
                                             << "to" << HttpLogger::urlText(url);
            _errors << tr("The server's status was found at %1, another address than the account's; "
                          "the account keeps %2")
                           .arg(url.toString(), _account->url().toString());
            reportResult(StatusRedirect);
            return;
        }
        // The address changes before the PROPFIND and the capabilities request are created, so
        // both go to the new place. The signal then asks for the account to be saved, so that the
        // move outlasts this session.
        _account->setUrl(url);
        emit _account->wantsAccountSaved(_account);
    }

    const QString version = CheckServerJob::version(info);
    // Stored before the maintenance test, so the account learns its server version even when the
    // check ends there.
    if (!version.isEmpty()) {
        setAndCheckServerVersion(version);
    }

    // Going through QVariant also accepts the flag as text: "true" gives true and "false" or "0"
    // gives false, whereas QJsonValue::toBool() would give false for any string. A missing key
    // gives false.
    if (info.value(QStringLiteral("maintenance")).toVariant().toBool()) {
        reportResult(MaintenanceMode);
        return;
    }
    // Lets the handler of the status job return first. Since this object is the context, the call
    // is dropped if the validator is destroyed before then.
    QTimer::singleShot(0, this, &ConnectionValidator::checkAuthentication);
}

void ConnectionValidator::slotNoStatusFound(QNetworkReply *reply)
{
    // sender() is only set while a signal calls this slot; without a CheckServerJob behind it, the
    // text comes from the reply.
    auto *job = qobject_cast<CheckServerJob *>(sender());
    const QString jobError = job ? job->errorString() : reply->errorString();
    qCWarning(lcConnectionValidator) << reply->error() << HttpLogger::redactSecrets(reply->errorString()) << jobError
                                     << reply->peek(1024);
    // Tested first, because a failed handshake says nothing about the password or the status
    // document.
    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        if (const auto hsts = AbstractNetworkJob::hstsErrorStringFromReply(reply)) {
            _errors << *hsts;
        }
        reportResult(SslError);
        return;
    }
    // Decides the message alone: the status is StatusNotFound in both cases. An account without
    // credentials gets the text of the job.
    if (_account->credentials() && !_account->credentials()->stillValid(reply)) {
        _errors.append(tr("Authentication error: Either username or password are wrong."));
    } else {
        _errors.append(jobError);
    }
    reportResult(StatusNotFound);
}

void ConnectionValidator::slotJobTimeout(const QUrl &url)
{
    Q_UNUSED(url)
    _errors.append(tr("Timeout"));
    reportResult(Timeout);
}

void ConnectionValidator::checkAuthentication()
{
    AbstractCredentials *creds = _account->credentials();
    // Ends the check without sending anything, as a request without usable credentials could not
    // tell whether they are right.
    if (!creds || !creds->ready()) {
        reportResult(CredentialsNotReady);
        return;
    }
    qCDebug(lcConnectionValidator) << "# Check whether authenticated propfind works.";
    auto *job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setTimeout(requestTimeout());
    // One small property of the root folder is enough, because the point of the request is whether
    // the server accepts the login.
    job->setProperties({ QByteArrayLiteral("getlastmodified") });
    connect(job, &PropfindJob::result, this, &ConnectionValidator::slotAuthSuccess);
    connect(job, &PropfindJob::finishedWithError, this, &ConnectionValidator::slotAuthFailed);
    job->start();
}

// Sorts a failed PROPFIND into a status. The order of the tests matters: a handshake failure comes
// before the credentials, and the credentials before the HTTP status. A null reply is read as
// NoError with HTTP status 0 and ends as Timeout without an error text.
void ConnectionValidator::slotAuthFailed(QNetworkReply *reply)
{
    auto *job = qobject_cast<PropfindJob *>(sender());
    const auto bodyError = [job, this](QByteArray *body = nullptr) {
        return job ? job->errorStringParsingBody(body) : QString();
    };
    const int httpStatus = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    const auto error = reply ? reply->error() : QNetworkReply::NoError;
    // Stays in force for failures that no branch below names: a 404 with credentials that are
    // still valid goes out as Timeout, together with the text found in its body.
    Status status = Timeout;

    if (error == QNetworkReply::SslHandshakeFailedError) {
        _errors << bodyError();
        status = SslError;
    } else if (error == QNetworkReply::AuthenticationRequiredError
               || (reply && _account->credentials() && !_account->credentials()->stillValid(reply))) {
        qCWarning(lcConnectionValidator) << "******** Password is wrong!" << error << (job ? job->errorString() : QString());
        _errors << tr("The provided credentials are not correct");
        status = CredentialsWrong;
    } else if (error == QNetworkReply::NoError) {
        status = Timeout;
    } else if (httpStatus == 503) {
        _errors << bodyError();
        // ServiceUnavailable goes out with an empty error list, so listeners have to go by the
        // status.
        _errors.clear();
        status = ServiceUnavailable;
    } else {
        QByteArray body;
        // Has to run before the exception is looked up, because this call fills body, from which
        // the next line takes the exception name. A 403 with another exception keeps the status
        // Timeout.
        _errors << bodyError(&body);
        if (httpStatus == 403 && job && job->errorStringParsingBodyException(body) == termsNotSignedException) {
            qCInfo(lcConnectionValidator) << "The terms of service need to be signed";
            status = NeedToSignTermsOfService;
        }
    }
    reportResult(status);
}

void ConnectionValidator::slotAuthSuccess()
{
    // Connected must not carry texts from earlier steps.
    _errors.clear();
    if (!_isCheckingServerAndAuth) {
        reportResult(Connected);
        return;
    }
    auto *job = new JsonApiJob(_account, QStringLiteral("ocs/v1.php/cloud/capabilities"), this);
    job->setTimeout(requestTimeout());
    connect(job, &JsonApiJob::jsonReceived, this, &ConnectionValidator::slotCapabilitiesRecieved);
    job->start();
}

void ConnectionValidator::slotCapabilitiesRecieved(const QJsonDocument &json)
{
    // A missing level yields an empty object rather than a failure, so an answer without
    // capabilities stores an empty map and leaves the version from the status document in place.
    const auto caps = json.object()
                          .value(QStringLiteral("ocs"))
                          .toObject()
                          .value(QStringLiteral("data"))
                          .toObject()
                          .value(QStringLiteral("capabilities"))
                          .toObject();
    qCInfo(lcConnectionValidator) << "Server capabilities" << caps;
    _account->setCapabilities(caps.toVariantMap());

    const QString serverVersion = caps.value(QStringLiteral("core"))
                                      .toObject()
                                      .value(QStringLiteral("status"))
                                      .toObject()
                                      .value(QStringLiteral("version"))
                                      .toString();
    if (!serverVersion.isEmpty()) {
        setAndCheckServerVersion(serverVersion);
    }

    const auto directEditing = caps.value(QStringLiteral("files")).toObject().value(QStringLiteral("directEditing")).toObject();
    _account->fetchDirectEditors(QUrl(directEditing.value(QStringLiteral("url")).toString()),
                                 directEditing.value(QStringLiteral("etag")).toString());

    // The chain goes on in termsOfServiceCheckDone once the checker emits done.
    _termsOfServiceChecker.start();

    if (_account->isPublicShareLink()) {
        // A public share link does not wait for user information; the null argument tells
        // slotUserFetched that there is no UserInfo to shut down.
        slotUserFetched(nullptr);
    }
}

void ConnectionValidator::termsOfServiceCheckDone()
{
    if (_termsOfServiceChecker.needToSign()) {
        reportResult(NeedToSignTermsOfService);
        return;
    }
    auto *userInfo = new UserInfo(_accountState.data(), true, true, this);
    connect(userInfo, &UserInfo::fetchedLastInfo, this, &ConnectionValidator::slotUserFetched);
    // Activated after connecting, so that the result cannot arrive unheard.
    userInfo->setActive(true);
}

void ConnectionValidator::slotUserFetched(UserInfo *userInfo)
{
    if (userInfo) {
        userInfo->setActive(false);
        // Deleted later rather than at once, since this slot may be running inside a signal of
        // that very object.
        userInfo->deleteLater();
    }
    // Connected before initialize(), so that the signal is caught even if it is emitted during the
    // call. Qt::UniqueConnection keeps a second pass through here from making reportConnected run
    // twice for one signal.
    connect(_account->e2e(), &ClientSideEncryption::initializationFinished, this, &ConnectionValidator::reportConnected,
            Qt::UniqueConnection);
    _account->e2e()->initialize(nullptr);
}

void ConnectionValidator::reportConnected()
{
    // The encryption object belongs to the account and can emit again before the deferred deletion
    // of this validator; without the disconnect, that would report a second result.
    disconnect(_account->e2e(), nullptr, this, nullptr);
    reportResult(Connected);
}

bool ConnectionValidator::setAndCheckServerVersion(const QString &version)
{
    qCInfo(lcConnectionValidator) << HttpLogger::urlText(_account->url()) << "has server version" << version;
    _account->setServerVersion(version);
    // sender() still names the job whose signal led here, although this is a plain method called
    // from a slot: the status job or the capabilities job. If it is no network job or has no
    // reply, the HTTP/2 flag of the account stays as it was.
    if (auto *job = qobject_cast<AbstractNetworkJob *>(sender()); job && job->reply()) {
        _account->setHttp2Supported(job->reply()->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool());
    }
    return true;
}

void ConnectionValidator::reportResult(Status status)
{
    emit connectionResult(status, _errors);
    // An unchanged list of errors is logged once and not at every repeated check; listeners
    // receive it each time.
    if (!_errors.isEmpty() && _errors != _previousErrors) {
        qCWarning(lcConnectionValidator) << "Connection issues:" << _errors;
    }
    // Requires a validator made with new. Deletion waits for the event loop, so code after a call
    // to reportResult still runs, which is why callers return or end there.
    deleteLater();
}

} // namespace TDC
