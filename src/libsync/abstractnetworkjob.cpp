#include "abstractnetworkjob.h"

#include "abstractcredentials.h"
#include "asserts.h"
#include "httplogger.h"
#include "utility.h"

#include <QCoreApplication>
#include <QHstsPolicy>
#include <QHttpMultiPart>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QXmlStreamReader>

namespace TDC {

Q_LOGGING_CATEGORY(lcNetworkJob, "cirrane.sync.networkjob", QtInfoMsg)

int AbstractNetworkJob::httpTimeout = qEnvironmentVariableIntValue("TANDREL_TIMEOUT");
bool AbstractNetworkJob::enableTimeout = true;

namespace {
    constexpr int defaultHttpTimeoutSeconds = 300;
    constexpr int maxHttp2Resends = 3;
    const char timerProperty[] = "timer";

    // Aborts a reply with a reason that the job's owner reports instead of the abort's.
    void endReply(QNetworkReply *reply, const QString &reason)
    {
        reply->setProperty("tandrel-custom-soft-error-string", reason);
        reply->abort();
    }

    // Qt's HTTP/1 parser drops every header field of an answer that has more than it
    // reads (100): without its length the body would then be read until the server
    // closes the connection, for the whole time-out. Every server sends at least its
    // date or the body's length, so an answer without any field is ended at once.
    void endReplyWithoutHeaders(QNetworkReply *reply)
    {
        const bool http1 = reply->inherits("QNetworkReplyHttpImpl")
            && !reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
        const bool hasStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        if (!http1 || !hasStatus || !reply->rawHeaderList().isEmpty() || !reply->isRunning()) {
            return;
        }
        qCWarning(lcNetworkJob) << "A reply without any header field, ending it:" << HttpLogger::urlText(reply->url());
        endReply(reply,
                 AbstractNetworkJob::tr("The server's answer has no header fields the client can read (more than "
                                        "100 are not read)."));
    }

    // Qt's error text of a reply, which names its URL with the user info (a share token, a
    // password) and the query (a folder's lock token): the URL as logs may show it instead.
    QString replyErrorText(const QNetworkReply &reply)
    {
        QString text = reply.errorString();
        text.replace(reply.url().toString(), HttpLogger::urlText(reply.url()));
        return text;
    }

    // What a failure of a successful answer is reported as: Qt's reason, without its trailing colon.
    QString unreadableAnswer(const QNetworkReply *reply)
    {
        QString reason = replyErrorText(*reply).trimmed();
        if (reason.endsWith(QLatin1Char(':'))) {
            reason.chop(1);
        }
        return AbstractNetworkJob::tr("The server's answer could not be read (%1).").arg(reason);
    }

    // What a job gets in place of a reply that went before it finished (deleted with its access
    // manager): a reply of the same request, ended on the next turn of the event loop as the
    // time-out's abort ends a reply.
    class LostReply : public QNetworkReply
    {
    public:
        LostReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request, QObject *parent)
            : QNetworkReply(parent)
        {
            setRequest(request);
            setUrl(request.url());
            setOperation(operation);
            open(QIODevice::ReadOnly);
            setError(OperationCanceledError, QCoreApplication::translate("QNetworkReply", "Operation canceled"));
            setFinished(true);
            QTimer::singleShot(0, this, [this] { emit finished(); });
        }

        void abort() override { }

    protected:
        qint64 readData(char *, qint64) override { return -1; }
    };

    bool isSuccessStatus(const QNetworkReply *reply)
    {
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100 == 2;
    }

    // Qt reports some failures of a successful answer while the reply still runs, a body
    // that does not decode among them, and then waits for more data until the time-out:
    // such a reply is ended as soon as the error is reported, unless it finishes by itself
    // meanwhile. (An error status reports its error first and reads its body after it.)
    // A body that does not decode is reported the same way whichever comes first.
    void endReplyAfterError(QNetworkReply *reply)
    {
        if (reply->error() == QNetworkReply::UnknownContentError && isSuccessStatus(reply)
            && !reply->property("tandrel-custom-soft-error-string").isValid()) {
            reply->setProperty("tandrel-custom-soft-error-string", unreadableAnswer(reply));
        }
        QTimer::singleShot(0, reply, [reply] {
            if (!reply->isRunning() || !isSuccessStatus(reply)) {
                return;
            }
            qCWarning(lcNetworkJob) << "A reply still running after its error, ending it:" << replyErrorText(*reply);
            endReply(reply, unreadableAnswer(reply));
        });
    }
} // namespace

AbstractNetworkJob::AbstractNetworkJob(const AccountPtr &account, const QString &path, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _path(path)
{
    // A job parented to its account would keep the account's memory alive in a cycle.
    ASSERT(!account || account.data() != parent);

    _timer.setSingleShot(true);
    _timer.setInterval((httpTimeout ? httpTimeout : defaultHttpTimeoutSeconds) * 1000);
    connect(&_timer, &QTimer::timeout, this, &AbstractNetworkJob::slotTimeout);
    connect(this, &AbstractNetworkJob::networkActivity, this, &AbstractNetworkJob::resetTimeout);
}

AbstractNetworkJob::~AbstractNetworkJob()
{
    setReply(nullptr);
}

void AbstractNetworkJob::setReply(QNetworkReply *reply)
{
    if (reply == _reply) {
        return;
    }
    QNetworkReply *previous = _reply;
    _reply = reply;
    if (previous) {
        // The previous reply may still be delivering its finished signal: dispose of it
        // later, and hear nothing more from it.
        previous->disconnect(this);
        previous->deleteLater();
    }
}

QByteArray AbstractNetworkJob::requestId() const
{
    return _reply ? _reply->request().rawHeader("X-Request-ID") : QByteArray();
}

void AbstractNetworkJob::setTimeout(qint64 msec)
{
    _timer.start(static_cast<int>(msec));
}

void AbstractNetworkJob::resetTimeout()
{
    _timer.start(_timer.interval());
}

void AbstractNetworkJob::start()
{
    _timer.start();
    const QUrl url = _account ? _account->url() : QUrl();
    const QString displayUrl = url.scheme() + QStringLiteral("://") + url.host() + url.path();
    const char *parentClass = parent() ? parent()->metaObject()->className() : "";
    qCInfo(lcNetworkJob) << metaObject()->className() << "created for" << displayUrl << "+"
                         << HttpLogger::pathText(_path) << parentClass;
}

void AbstractNetworkJob::newReplyHook(QNetworkReply *)
{
}

void AbstractNetworkJob::onTimedOut()
{
    if (_reply) {
        _reply->abort();
        return;
    }
    // The reply went before it finished: the job still ends through its finished handling.
    adoptRequest(new LostReply(_lastOperation, _lastRequest, this));
}

void AbstractNetworkJob::slotTimeout()
{
    if (!enableTimeout) {
        return;
    }
    _timedOut = true;
    const QUrl url = _reply ? _reply->request().url() : QUrl(_path);
    qCWarning(lcNetworkJob) << "Network job timeout" << HttpLogger::urlText(url);
    onTimedOut();
}

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest request,
                                               QIODevice *requestBody)
{
    QNetworkReply *reply = _account->sendRawRequest(verb, url, request, requestBody);
    _requestBody = requestBody;
    _requestBodyKind = requestBody ? BodyKind::Device : BodyKind::None;
    _requestBodyBytes.clear();
    if (requestBody) {
        requestBody->setParent(reply);
    }
    adoptRequest(reply);
    return reply;
}

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest request,
                                               const QByteArray &requestBody)
{
    QNetworkReply *reply = _account->sendRawRequest(verb, url, request, requestBody);
    _requestBody = nullptr;
    _requestBodyKind = requestBody.isEmpty() ? BodyKind::None : BodyKind::Bytes;
    _requestBodyBytes = requestBody;
    adoptRequest(reply);
    return reply;
}

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest request,
                                               QHttpMultiPart *requestBody)
{
    QNetworkReply *reply = _account->sendRawRequest(verb, url, request, requestBody);
    _requestBody = nullptr;
    _requestBodyKind = BodyKind::MultiPart;
    _requestBodyBytes.clear();
    adoptRequest(reply);
    return reply;
}

void AbstractNetworkJob::adoptRequest(QNetworkReply *reply)
{
    reply->setProperty(timerProperty, QVariant::fromValue(QPointer<QTimer>(&_timer)));
    setReply(reply);
    _lastOperation = reply->operation();
    _lastRequest = reply->request();

    connect(reply, &QNetworkReply::finished, this, &AbstractNetworkJob::slotFinished);
    connect(reply, &QNetworkReply::encrypted, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::sslErrors, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::metaDataChanged, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] { endReplyWithoutHeaders(reply); });
    connect(reply, &QNetworkReply::errorOccurred, reply, [reply] { endReplyAfterError(reply); });
    connect(reply, &QNetworkReply::downloadProgress, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::uploadProgress, this, &AbstractNetworkJob::networkActivity);
    if (QNetworkAccessManager *manager = reply->manager()) {
        connect(manager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
                &AbstractNetworkJob::networkActivity, Qt::UniqueConnection);
    }
    connect(reply, &QNetworkReply::redirected, this,
            [this, reply](const QUrl &url) { emit redirected(reply, url, 0); });

    newReplyHook(reply);
}

bool AbstractNetworkJob::bodyIsReplayable() const
{
    switch (_requestBodyKind) {
    case BodyKind::None:
    case BodyKind::Bytes:
        return true;
    case BodyKind::Device:
        return _requestBody && !_requestBody->isSequential();
    case BodyKind::MultiPart:
        break;
    }
    return false;
}

void AbstractNetworkJob::rewindBody()
{
    if (_requestBodyKind != BodyKind::Device || !_requestBody) {
        return;
    }
    if (!_requestBody->isOpen()) {
        _requestBody->open(QIODevice::ReadOnly);
    }
    _requestBody->seek(0);
}

QNetworkReply *AbstractNetworkJob::sendAgain(const QByteArray &verb, const QUrl &url, const QNetworkRequest &request)
{
    if (_requestBodyKind == BodyKind::Bytes) {
        return sendRequest(verb, url, request, QByteArray(_requestBodyBytes));
    }
    return sendRequest(verb, url, request, _requestBodyKind == BodyKind::Device ? _requestBody.data() : nullptr);
}

void AbstractNetworkJob::retry()
{
    if (!_reply) {
        return;
    }
    QNetworkRequest request = _reply->request();
    const QUrl url = request.url();
    const QByteArray verb = HttpLogger::requestVerb(_reply->operation(), request);
    if (!bodyIsReplayable()) {
        qCWarning(lcNetworkJob) << "Can't retry request, its body cannot be sent again" << verb << HttpLogger::urlText(url);
        finishReply(_reply);
        return;
    }
    qCInfo(lcNetworkJob) << "Restarting" << verb << HttpLogger::urlText(url);
    resetTimeout();
    if (_requestBodyKind == BodyKind::Device && _requestBody) {
        _requestBody->seek(0);
    }
    request.setRawHeader(QByteArrayLiteral("cookie"), QByteArray());
    sendAgain(verb, url, request);
}

bool AbstractNetworkJob::resendHttp2(QNetworkReply *reply, const QByteArray &verb)
{
    if (reply->error() != QNetworkReply::ContentReSendError
        || !reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool()) {
        return false;
    }
    if (!bodyIsReplayable() || verb.isEmpty()) {
        qCWarning(lcNetworkJob) << "Can't resend HTTP2 request, verb or body not suitable"
                                << HttpLogger::urlText(reply->request().url()) << verb << _requestBody.data();
        return false;
    }
    if (_http2ResendCount >= maxHttp2Resends) {
        qCWarning(lcNetworkJob) << "Not resending HTTP2 request, number of resends exhausted" << _http2ResendCount;
        return false;
    }
    qCInfo(lcNetworkJob) << "HTTP2 resending" << HttpLogger::urlText(reply->request().url());
    ++_http2ResendCount;
    resetTimeout();
    rewindBody();
    sendAgain(verb, reply->request().url(), reply->request());
    return true;
}

// True when a new request has taken the failed reply's place.
bool AbstractNetworkJob::handleReplyError(QNetworkReply *reply)
{
    const QNetworkReply::NetworkError error = reply->error();
    if (!_remoteHostClosedRetried && error == QNetworkReply::RemoteHostClosedError) {
        if (bodyIsReplayable()) {
            qCWarning(lcNetworkJob) << "Will retry sending the request once when we detect a remote host closed error";
            _remoteHostClosedRetried = true;
            retry();
            return true;
        }
        qCWarning(lcNetworkJob) << "Not retrying after a remote host closed error: the body cannot be sent again";
    }

    AbstractCredentials *credentials = _account ? _account->credentials() : nullptr;
    if (credentials && credentials->retryIfNeeded(this)) {
        return true;
    }

    if (!_ignoreCredentialFailure || error != QNetworkReply::AuthenticationRequiredError) {
        qCWarning(lcNetworkJob) << error << HttpLogger::redactSecrets(errorString())
                                << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (error == QNetworkReply::ProxyAuthenticationRequiredError) {
            qCWarning(lcNetworkJob) << reply->rawHeader("Proxy-Authenticate");
        }
    }
    emit networkError(reply);
    return false;
}

// True when the redirect is followed and a new request has taken the reply's place.
bool AbstractNetworkJob::followRedirect(QNetworkReply *reply, const QByteArray &verb)
{
    const QUrl requestedUrl = reply->request().url();
    QUrl redirectUrl = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!_followRedirects || redirectUrl.isEmpty()) {
        return false;
    }
    if (redirectUrl.isRelative()) {
        redirectUrl = requestedUrl.resolved(redirectUrl);
    }

    if (verb == "POST" && requestedUrl.hasQuery() && !redirectUrl.hasQuery()
        && _requestBodyKind != BodyKind::Device) {
        qCWarning(lcNetworkJob) << "Redirecting a POST request with an implicit body loses that body";
    }

    _redirectRefusal = refusedRedirectReason(requestedUrl, redirectUrl);
    if (!_redirectRefusal.isEmpty()) {
        return false;
    }
    if (requestedUrl == redirectUrl || _redirectCount + 1 >= maxRedirects()) {
        qCWarning(lcNetworkJob) << this << "Redirect loop detected!";
        return false;
    }
    if (_requestBodyKind == BodyKind::Device && (!_requestBody || _requestBody->isSequential())) {
        qCWarning(lcNetworkJob) << this << "cannot redirect request with sequential body";
        return false;
    }
    if (_requestBodyKind == BodyKind::MultiPart) {
        qCWarning(lcNetworkJob) << this << "cannot redirect request with multipart body";
        return false;
    }
    if (verb.isEmpty()) {
        qCWarning(lcNetworkJob) << this << "cannot redirect request: could not detect original verb";
        return false;
    }

    emit redirected(reply, redirectUrl, _redirectCount);
    if (!_followRedirects) {
        return false;
    }

    ++_redirectCount;
    qCInfo(lcNetworkJob) << "Redirecting" << verb << HttpLogger::urlText(requestedUrl) << HttpLogger::urlText(redirectUrl);
    resetTimeout();
    rewindBody();

    QNetworkRequest request = reply->request();
    if (requestedUrl.scheme() != redirectUrl.scheme() || requestedUrl.host() != redirectUrl.host()
        || requestedUrl.port() != redirectUrl.port()) {
        qCWarning(lcNetworkJob).nospace() << "redirect target mismatches origin, removing credentials"
                                          << " origin=" << requestedUrl.host() << ":" << requestedUrl.port()
                                          << " target=" << redirectUrl.host() << ":" << redirectUrl.port();
        request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArray());
        request.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
        // The cookies sent were chosen for the first address; the jar chooses again for the
        // target, by the cookies' own domain and path.
        request.setHeader(QNetworkRequest::CookieHeader, QVariant());
    }
    sendAgain(verb, redirectUrl, request);
    return true;
}

QString AbstractNetworkJob::refusedRedirectReason(const QUrl &requestedUrl, const QUrl &redirectUrl)
{
    // A redirect never leaves the network: a file:, data: or other address would make the
    // server choose what is read on this machine.
    const QString scheme = redirectUrl.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        qCWarning(lcNetworkJob) << "Redirect to a scheme other than http or https refused:" << scheme;
        return tr("The server redirected the request to an address that is not an http or https one (%1).")
            .arg(scheme.isEmpty() ? QStringLiteral("?") : scheme);
    }
    if (requestedUrl.scheme() == QLatin1String("https") && scheme == QLatin1String("http")) {
        qCWarning(lcNetworkJob) << "HTTPS->HTTP downgrade detected!";
        return tr("The server redirected a secure request to an insecure http address.");
    }
    return {};
}

void AbstractNetworkJob::slotFinished()
{
    auto reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || reply != _reply) {
        return;
    }
    _timer.stop();

    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        qCWarning(lcNetworkJob) << "SslHandshakeFailedError: " << errorString()
                                << " : can be caused by a webserver wanting SSL client certificates";
    }

    const QByteArray verb = HttpLogger::requestVerb(reply->operation(), reply->request());
    if (resendHttp2(reply, verb)) {
        return;
    }
    if (reply->error() != QNetworkReply::NoError && handleReplyError(reply)) {
        return;
    }

    _responseTimestamp = reply->rawHeader("Date");

    if (followRedirect(reply, verb)) {
        return;
    }
    finishReply(reply);
}

void AbstractNetworkJob::finishReply(QNetworkReply *reply)
{
    AbstractCredentials *credentials = _account ? _account->credentials() : nullptr;
    // A refusal counts against the account's credentials only where they could have been
    // sent: another host's challenge (after a redirect, say) says nothing about them.
    if (credentials && !_ignoreCredentialFailure && credentials->mayAuthenticate(reply)
        && !credentials->stillValid(reply)) {
        _account->handleInvalidCredentials();
    }

    if (finished()) {
        qCDebug(lcNetworkJob) << "Network job" << metaObject()->className() << "finished for"
                              << HttpLogger::pathText(_path);
        deleteLater();
    }
}

QUrl AbstractNetworkJob::makeAccountUrl(const QString &relativePath) const
{
    return Utility::concatUrlPath(_account->url(), relativePath);
}

QUrl AbstractNetworkJob::makeDavUrl(const QString &relativePath) const
{
    return Utility::concatUrlPath(_account->davUrl(), relativePath);
}

QString AbstractNetworkJob::errorString() const
{
    if (_timedOut) {
        return tr("The server took too long to respond. Check your connection and try syncing again. If it still "
                  "doesn’t work, reach out to your server administrator.");
    }
    if (!_redirectRefusal.isEmpty()) {
        return _redirectRefusal;
    }
    if (!_reply) {
        return tr("An unexpected error occurred. Please try syncing again or contact your server administrator if "
                  "the issue continues.");
    }
    if (_reply->hasRawHeader("TD-ErrorString")) {
        return QString::fromUtf8(_reply->rawHeader("TD-ErrorString"));
    }
    if (const auto hstsError = hstsErrorStringFromReply(_reply)) {
        return *hstsError;
    }
    return networkReplyErrorString(*_reply);
}

QString AbstractNetworkJob::errorStringParsingBody(QByteArray *body)
{
    const QString base = errorString();
    if (base.isEmpty() || !_reply) {
        return {};
    }
    const QByteArray replyBody = _reply->readAll();
    if (body) {
        *body = replyBody;
    }
    const QString message = extractErrorMessage(replyBody);
    if (message.isEmpty() || _reply->hasRawHeader("TD-ErrorString")) {
        return base;
    }
    return message;
}

QString AbstractNetworkJob::errorStringParsingBodyException(const QByteArray &body) const
{
    return extractException(body);
}

Optional<QString> AbstractNetworkJob::hstsErrorStringFromReply(QNetworkReply *reply)
{
    if (!reply || reply->error() != QNetworkReply::SslHandshakeFailedError || !reply->manager()
        || !reply->manager()->isStrictTransportSecurityEnabled()) {
        return {};
    }
    const QString host = reply->url().host();
    const QList<QHstsPolicy> policies = reply->manager()->strictTransportSecurityHosts();
    for (const QHstsPolicy &policy : policies) {
        if (!policy.isExpired() && policy.host() == host) {
            return tr("The server enforces strict transport security and does not accept untrusted certificates.");
        }
    }
    return {};
}

QString AbstractNetworkJob::replyStatusString()
{
    if (!_reply || _reply->error() == QNetworkReply::NoError) {
        return QStringLiteral("OK");
    }
    const QMetaEnum errorEnum = QMetaEnum::fromType<QNetworkReply::NetworkError>();
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(errorEnum.valueToKey(_reply->error())), errorString());
}

ReplyTimeoutSuspender::ReplyTimeoutSuspender(QNetworkReply *reply)
    : _timer(reply ? reply->property(timerProperty).value<QPointer<QTimer>>() : nullptr)
{
    if (_timer) {
        _timer->stop();
    }
}

ReplyTimeoutSuspender::~ReplyTimeoutSuspender()
{
    if (_timer) {
        _timer->start(_timer->interval());
    }
}

QString networkReplyErrorString(const QNetworkReply &reply)
{
    const int httpStatus = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString httpReason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const QString transportError = replyErrorText(reply);
    qCWarning(lcNetworkJob) << "Network request error" << HttpLogger::redactSecrets(transportError) << "HTTP status" << httpStatus
                            << "httpReason" << httpReason;

    switch (httpStatus) {
    case 400:
        return QObject::tr("We couldn’t process your request. Please try syncing again later. If this keeps happening, contact your server administrator for help.");
    case 401:
        return QObject::tr("You need to sign in to continue. If you have trouble with your credentials, please reach out to your server administrator.");
    case 403:
        return QObject::tr("You don’t have access to this resource. If you think this is a mistake, please contact your server administrator.");
    case 404:
        return QObject::tr("We couldn’t find what you were looking for. It might have been moved or deleted. If you need help, contact your server administrator.");
    case 407:
        return QObject::tr("It seems you are using a proxy that required authentication. Please check your proxy settings and credentials. If you need help, contact your server administrator.");
    case 408:
        return QObject::tr("The request is taking longer than usual. Please try syncing again. If it still doesn’t work, reach out to your server administrator.");
    case 409:
        return QObject::tr("Server files changed while you were working. Please try syncing again. Contact your server administrator if the issue persists.");
    case 410:
        return QObject::tr("This folder or file isn’t available anymore. If you need assistance, please contact your server administrator.");
    case 412:
        return QObject::tr("The request could not be completed because some required conditions were not met. Please try syncing again later. If you need assistance, please contact your server administrator.");
    case 413:
        return QObject::tr("The file is too big to upload. You might need to choose a smaller file or contact your server administrator for assistance.");
    case 414:
        return QObject::tr("The address used to make the request is too long for the server to handle. Please try shortening the information you’re sending or contact your server administrator for assistance.");
    case 415:
        return QObject::tr("This file type isn’t supported. Please contact your server administrator for assistance.");
    case 422:
        return QObject::tr("The server couldn’t process your request because some information was incorrect or incomplete. Please try syncing again later, or contact your server administrator for assistance.");
    case 423:
        return QObject::tr("The resource you are trying to access is currently locked and cannot be modified. Please try changing it later, or contact your server administrator for assistance.");
    case 428:
        return QObject::tr("This request could not be completed because it is missing some required conditions. Please try again later, or contact your server administrator for help.");
    case 429:
        return QObject::tr("You made too many requests. Please wait and try again. If you keep seeing this, your server administrator can help.");
    case 500:
        return QObject::tr("Something went wrong on the server. Please try syncing again later, or contact your server administrator if the issue persists.");
    case 501:
        return QObject::tr("The server does not recognize the request method. Please contact your server administrator for help.");
    case 502:
        return QObject::tr("We’re having trouble connecting to the server. Please try again soon. If the issue persists, your server administrator can help you.");
    case 503:
        return QObject::tr("The server is busy right now. Please try connecting again in a few minutes or contact your server administrator if it’s urgent.");
    case 504:
        return QObject::tr("It’s taking too long to connect to the server. Please try again later. If you need help, contact your server administrator.");
    case 505:
        return QObject::tr("The server does not support the version of the connection being used. Contact your server administrator for help.");
    case 507:
        return QObject::tr("The server does not have enough space to complete your request. Please check how much quota your user has by contacting your server administrator.");
    case 511:
        return QObject::tr("Your network needs extra authentication. Please check your connection. Contact your server administrator for help if the issue persists.");
    case 513:
        return QObject::tr("You don’t have permission to access this resource. If you believe this is an error, contact your server administrator to ask for assistance.");
    default:
        break;
    }
    return QObject::tr("An unexpected error occurred. Please try syncing again or contact your server administrator if the issue continues.");
}

QString extractErrorMessage(const QByteArray &body)
{
    QXmlStreamReader reader(body);
    reader.readNextStartElement();
    if (reader.name() != QLatin1String("error")) {
        return {};
    }

    QString exception;
    while (!reader.atEnd() && !reader.hasError()) {
        if (!reader.readNextStartElement()) {
            continue;
        }
        if (reader.name() == QLatin1String("message")) {
            const QString message = reader.readElementText();
            if (!message.isEmpty()) {
                return message;
            }
        } else if (reader.name() == QLatin1String("exception")) {
            exception = reader.readElementText();
        }
    }
    return exception;
}

QString extractException(const QByteArray &body)
{
    QXmlStreamReader reader(body);
    reader.readNextStartElement();
    if (reader.name() != QLatin1String("error")) {
        return {};
    }
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNextStartElement() && reader.name() == QLatin1String("exception")) {
            return reader.readElementText();
        }
    }
    return {};
}

QString errorMessage(const QString &baseError, const QByteArray &body)
{
    const QString message = extractErrorMessage(body);
    if (message.isEmpty()) {
        return baseError;
    }
    return baseError + QStringLiteral(" (") + message + QLatin1Char(')');
}

} // namespace TDC
