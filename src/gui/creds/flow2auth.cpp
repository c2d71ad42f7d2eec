/*
 * Drives a browser login with two kinds of POST request: one fetches a login address and poll
 * token, the others ask at intervals whether the user has finished. A one-second timer counts down
 * to each poll, and both kinds of answer pass through handleResponse. _isBusy is held from the
 * start of a request until its answer is handled, so requests never overlap, and _hasToken keeps
 * ticks without effect until a token is stored. The outcome leaves through the result signal,
 * progress through statusChanged.
 */
#include "flow2auth.h"

#include "account.h"
#include "abstractnetworkjob.h"
#include "configfile.h"
#include "guiutility.h"
#include "httplogger.h"
#include "networkjobs.h"
#include "platform/userinfo.h"
#include "utility.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrlQuery>

namespace TDC {

Q_LOGGING_CATEGORY(lcFlow2auth, "cirrane.sync.credentials.flow2auth", QtInfoMsg)

namespace {
    // An upper limit, not a fixed value: post() takes the smaller number, so a job allowing
    // 300,000 ms gets 30,000 and one allowing 10,000 keeps it. A hanging request would hold
    // _isBusy and block further polls and clicks.
    constexpr qint64 requestTimeoutMsec = 30 * 1000;

    QString unexpectedErrorText()
    {
        return Flow2Auth::tr("An unexpected error occurred when trying to access the server. Please try to access it "
                             "again later or contact your server administrator if the issue continues.");
    }
} // namespace

Flow2Auth::Flow2Auth(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
    // Ticks once a second for the countdown shown to the user; the time between polls is counted
    // in _secondsLeft.
    _pollTimer.setInterval(1000);
    connect(&_pollTimer, &QTimer::timeout, this, &Flow2Auth::slotPollTimerTimeout);
}

void Flow2Auth::openBrowser()
{
    fetchNewToken(OpenInBrowser);
}

void Flow2Auth::copyLinkToClipboard()
{
    fetchNewToken(CopyToClipboard);
}

void Flow2Auth::post(const QUrl &url, QNetworkRequest request, QIODevice *body,
                     std::function<void(QNetworkReply *)> handler)
{
    // The token answer holds the poll token and the poll answer the app password: the trace
    // writes neither body.
    request.setAttribute(HttpLogger::SensitiveBodyAttribute, true);
    auto *job = _account->sendRequest("POST", url, request, body);
    job->setTimeout(qMin(requestTimeoutMsec, job->timeoutMsec()));
    if (body) {
        // The reply reads from the body while sending, so the buffer has to live as long as the
        // reply, and is freed with it. The reply exists only after sendRequest, hence the order.
        // The token request has no body.
        body->setParent(job->reply());
    }
    connect(job, &SimpleNetworkJob::finishedSignal, this, std::move(handler));
}

void Flow2Auth::fetchNewToken(LoginLinkAction action)
{
    // A second click while a request is under way is dropped, not queued.
    if (_isBusy) {
        return;
    }
    _isBusy = true;
    emit statusChanged(StartingAuthorization, 0);

    const QUrl url = Utility::concatUrlPath(QUrl(_account->url().toString()), QStringLiteral("/index.php/login/v2"));
    // Remembered for the whole login: if it began over https, handleResponse refuses later answers
    // that lead to another scheme.
    _enforceHttps = url.scheme() == QLatin1String("https");

    QNetworkRequest request;
    request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    request.setHeader(QNetworkRequest::UserAgentHeader, Utility::userAgentString());
    post(url, request, nullptr, [this, action](QNetworkReply *reply) { handleTokenAnswer(reply, action); });
}

void Flow2Auth::handleTokenAnswer(QNetworkReply *reply, LoginLinkAction action)
{
    const QJsonObject json = handleResponse(reply);
    const QJsonObject poll = json.value(QStringLiteral("poll")).toObject();
    const QString pollToken = poll.value(QStringLiteral("token")).toString();
    const QString pollEndpoint = poll.value(QStringLiteral("endpoint")).toString();
    QUrl loginUrl(json.value(QStringLiteral("login")).toString());
    // Without all three values there is nothing to poll. Stopping the timer and clearing _isBusy
    // lets the user start again.
    if (json.isEmpty() || pollToken.isEmpty() || pollEndpoint.isEmpty() || loginUrl.isEmpty()) {
        _pollTimer.stop();
        _isBusy = false;
        return;
    }

    if (_account->isUsernamePrefillSupported()) {
        QString userName = _account->userFromCredentials();
        if (userName.isEmpty()) {
            if (const auto loginName = Platform::loginName()) {
                userName = *loginName;
            }
        }
        if (!userName.isEmpty()) {
            // Starts from the query already in the address, so its parameters are kept: ...?x=1
            // becomes ...?x=1&user=anna.
            QUrlQuery query(loginUrl);
            query.addQueryItem(QStringLiteral("user"), userName);
            loginUrl.setQuery(query);
        }
    }
    _loginUrl = loginUrl;
    _pollToken = pollToken;
    _pollEndpoint = pollEndpoint;

    const auto interval = ConfigFile().remotePollInterval();
    qCInfo(lcFlow2auth) << "setting remote poll timer interval to" << interval.count() << "msec";
    // Whole seconds, rounded down: 30,000 ms gives 30 and 2,500 ms gives 2. Below 1,000 ms the
    // result is 0, and every tick polls unless a request is still running.
    _secondsInterval = interval.count() / 1000;
    _secondsLeft = _secondsInterval;
    emit statusChanged(WaitingForAuthorization, int(_secondsLeft));
    if (!_pollTimer.isActive()) {
        _pollTimer.start();
    }

    if (action == OpenInBrowser) {
        if (!Utility::openBrowser(_loginUrl)) {
            // Polling starts all the same, so the login can still be completed if the user gets
            // the link another way.
            emit result(NotSupported, QString());
        }
    } else {
        // Fully encoded, so that spaces or special characters in the user name survive pasting
        // into a browser.
        QGuiApplication::clipboard()->setText(_loginUrl.toString(QUrl::FullyEncoded));
        emit statusChanged(LinkCopiedToClipboard, 0);
    }
    // Both flags change last: a tick that arrives while the browser is being opened finds _isBusy
    // set and does nothing.
    _isBusy = false;
    _hasToken = true;
}

void Flow2Auth::slotPollTimerTimeout()
{
    if (_isBusy || !_hasToken) {
        return;
    }
    _isBusy = true;
    // With an interval of 30, the first 29 ticks announce 29 down to 1 and the 30th reaches 0 and
    // polls. _isBusy then stays set until handlePollAnswer clears it.
    --_secondsLeft;
    if (_secondsLeft > 0) {
        emit statusChanged(WaitingForAuthorization, int(_secondsLeft));
        _isBusy = false;
        return;
    }
    emit statusChanged(PollingForAuthorization, 0);

    QUrlQuery form;
    form.addQueryItem(QStringLiteral("token"), _pollToken);
    // Has no parent yet; post() hands it to the reply. It must be open for reading before the
    // request is sent.
    auto *body = new QBuffer;
    body->setData(form.query(QUrl::FullyEncoded).toLatin1());
    body->open(QIODevice::ReadOnly);
    QNetworkRequest request;
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    post(QUrl(_pollEndpoint), request, body, [this](QNetworkReply *reply) { handlePollAnswer(reply); });
}

void Flow2Auth::handlePollAnswer(QNetworkReply *reply)
{
    const QJsonObject json = handleResponse(reply);
    const QString serverUrl = json.value(QStringLiteral("server")).toString();
    const QString loginName = json.value(QStringLiteral("loginName")).toString();
    const QString appPassword = json.value(QStringLiteral("appPassword")).toString();
    // An incomplete answer means the login is not finished: the countdown starts afresh and the
    // timer keeps running.
    if (json.isEmpty() || serverUrl.isEmpty() || loginName.isEmpty() || appPassword.isEmpty()) {
        _secondsLeft = _secondsInterval;
        _isBusy = false;
        return;
    }

    _pollTimer.stop();
    qCInfo(lcFlow2auth) << "Success getting the appPassword for user: " << loginName
                        << ", server: " << HttpLogger::urlText(QUrl(serverUrl));
    // Set before result is emitted, so that listeners already find the account at the address the
    // server named.
    _account->setUrl(QUrl(serverUrl));
    // _isBusy is still set here, so a listener that starts a new login directly from this signal
    // is ignored.
    emit result(LoggedIn, QString(), loginName, appPassword);

    _loginUrl.clear();
    _pollToken.clear();
    _pollEndpoint.clear();
    _isBusy = false;
    _hasToken = false;
}

void Flow2Auth::slotPollNow()
{
    if (_isBusy || !_hasToken) {
        return;
    }
    // The tick called next lowers this to 0 and therefore polls at once.
    _secondsLeft = 1;
    slotPollTimerTimeout();
}

QJsonObject Flow2Auth::handleResponse(QNetworkReply *reply)
{
    QJsonParseError jsonParseError;
    // readAll() empties the reply, so the body is parsed once and reused below. Valid JSON that is
    // not an object gives an empty object.
    const QJsonObject json = QJsonDocument::fromJson(reply->readAll(), &jsonParseError).object();
    const bool parsed = jsonParseError.error == QJsonParseError::NoError;

    if (reply->error() == QNetworkReply::NoError && parsed && !json.isEmpty() && _enforceHttps) {
        QString serverUrl = json.value(QStringLiteral("server")).toString();
        // A finished poll names the server, a token answer only the poll endpoint. If neither is
        // present, the text stays empty and the answer is refused like an http address.
        if (serverUrl.isEmpty()) {
            serverUrl = json.value(QStringLiteral("poll")).toObject().value(QStringLiteral("endpoint")).toString();
        }
        if (!serverUrl.isEmpty()) {
            qCDebug(lcFlow2auth) << "Server url returned is" << HttpLogger::urlText(QUrl(serverUrl));
        }
        if (serverUrl.isEmpty() || QUrl(serverUrl).scheme() != QLatin1String("https")) {
            qCWarning(lcFlow2auth) << "Returned server url | poll endpoint does not start with https";
            emit result(Error,
                        tr("The returned server URL does not start with HTTPS despite the login URL started with HTTPS. "
                           "Login will not be possible because this might be a security issue. Please contact your "
                           "administrator."));
            return QJsonObject();
        }
    }
    if (reply->error() == QNetworkReply::NoError && parsed) {
        return json;
    }

    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString jsonError = json.value(QStringLiteral("error")).toString();
    QString errorText;
    // The first match wins: maintenance, then an error named in the JSON, then a network error,
    // then unreadable JSON. Details of the middle two go to the log, while the user sees the
    // general text.
    if (httpStatus == 503) {
        errorText = tr("The server is temporarily unavailable because it is in maintenance mode. Please try again "
                       "once maintenance has finished.");
    } else if (!jsonError.isEmpty()) {
        errorText = unexpectedErrorText();
        qCWarning(lcFlow2auth) << "Error returned from JSON:" << jsonError;
    } else if (reply->error() != QNetworkReply::NoError) {
        errorText = unexpectedErrorText();
        const auto hstsError = AbstractNetworkJob::hstsErrorStringFromReply(reply);
        qCWarning(lcFlow2auth) << "Error string returned from the server:"
                               << HttpLogger::redactSecrets(hstsError.value_or(reply->errorString()));
    } else {
        errorText = tr("We couldn't parse the server response. Please try connecting again later or contact your "
                       "server administrator if the issue continues.");
    }
    qCWarning(lcFlow2auth) << "Error when requesting:" << HttpLogger::urlText(reply->url())
                           << "- json returned:" << json << "- http status code:" << httpStatus
                           << "- error:" << jsonParseError.errorString();
    // The server answers 404 while the user has not finished logging in. Such a poll raises no
    // error, and the empty object returned below makes handlePollAnswer wait for the next round.
    if (reply->error() != QNetworkReply::ContentNotFoundError) {
        emit result(Error, errorText);
    }
    return QJsonObject();
}

} // namespace TDC
