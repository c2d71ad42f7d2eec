/*
 * Queues usage events and posts them oldest first, one at a time. The timer starts a round through
 * postMessage, which stops it and sends the head of the queue; postMessageFinished removes that
 * event on success and calls postMessage again, so a backlog drains without waiting. An empty
 * queue or a failed post starts the timer again. Consent gates both queueing and posting, and
 * serial numbers tie an answer to the event it belongs to.
 */
#include "ganalyticsworker.h"

#include "abstractcredentials.h"
#include "account.h"
#include "ganalytics.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QScreen>
#include <QUrlQuery>

Q_LOGGING_CATEGORY(lcAnalyticsWorker, "cirrane.gui.ga4.ganalytics_worker")

namespace {
// An event this old or older is dropped unsent: four hours and a millisecond.
constexpr qint64 expiredAgeMsec = 4 * 60 * 60 * 1000 + 1;
} // namespace

GAnalyticsWorker::GAnalyticsWorker(GAnalytics *parent)
    : QObject(parent)
    , _logLevel(GAnalytics::Error)
    , _appName(QCoreApplication::applicationName())
    , _appVersion(QCoreApplication::applicationVersion())
    , _language(languageOf(QLocale::system()))
    , _clock([] { return QDateTime::currentDateTime(); })
{
    // There may be no primary screen; the resolution then stays empty. A 1920 by 1080 screen gives
    // "1920x1080".
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        _screenResolution = QStringLiteral("%1x%2").arg(screen->size().width()).arg(screen->size().height());
    }
    // Only the interval is set; the timer first runs when setEnabled(true) starts it.
    _timer.setInterval(_sendInterval);
    connect(&_timer, &QTimer::timeout, this, &GAnalyticsWorker::postMessage);
    // The collector is not the account's server: the account's password never goes with a post.
    _request.setAttribute(TDC::AbstractCredentials::DontAddCredentialsAttribute, true);
    _request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json; charset=utf-8"));
    _request.setHeader(QNetworkRequest::UserAgentHeader,
                       QStringLiteral("Mozilla/5.0 (%1) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 %2/%3")
                           .arg(QStringLiteral("Windows NT 10.0; Win64; x64"), _appName, _appVersion));
}

QString GAnalyticsWorker::languageOf(const QLocale &locale)
{
    // "de_DE" becomes "de-de".
    return locale.name().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
}

void GAnalyticsWorker::setSendInterval(int milliseconds)
{
    _sendInterval = milliseconds;
    _timer.setInterval(milliseconds);
}

void GAnalyticsWorker::setEnabled(bool enabled)
{
    // Repeating the current state must not restart the countdown of a running timer.
    if (enabled == _enabled) {
        return;
    }
    _enabled = enabled;
    if (enabled) {
        _timer.start();
        return;
    }
    // Without consent nothing queued before may leave any more.
    _timer.stop();
    _queue.clear();
}

void GAnalyticsWorker::enqueue(const QString &eventName, const QString &screenName)
{
    if (!_enabled) {
        return;
    }
    // Serials start at 1, so the initial _postedSerial of 0 matches no event.
    _queue.append({ eventName, screenName, _clock(), _nextSerial++ });
}

void GAnalyticsWorker::postMessage()
{
    // One post at a time, and none without consent.
    if (!_enabled || (_reply && _reply->isRunning())) {
        return;
    }
    while (true) {
        if (_queue.isEmpty()) {
            _timer.start();
            return;
        }
        _timer.stop();
        if (!_account) {
            logMessage(GAnalytics::Error, QStringLiteral("account is not set!"));
            return;
        }
        // Worked out anew in each pass: with two events queued and the first expired, the second
        // pass sees one and asks for "close".
        const QByteArray connection = _queue.size() > 1 ? "keep-alive" : "close";
        const QueuedEvent &event = _queue.constFirst();
        // The limit is 14,400,001 ms, so an event aged exactly four hours (14,400,000 ms) is still
        // sent. The reference into the queue is invalid after removeFirst, hence the fresh pass.
        if (event.time.msecsTo(_clock()) >= expiredAgeMsec) {
            _queue.removeFirst();
            continue;
        }
        _request.setRawHeader("Connection", connection);
        _request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
        break;
    }
    if (_measurementId.isEmpty() || _clientId.isEmpty()) {
        logMessage(GAnalytics::Error, _measurementId.isEmpty() ? QStringLiteral("google analytics measurement id was not set!")
                                                                : QStringLiteral("client id was not set!"));
        _queue.removeFirst();
        return;
    }
    const QUrl url = collectUrl(_queue.constFirst());
    _request.setUrl(url);
    logMessage(GAnalytics::Debug, QString(url.toString() + QLatin1Char('\n')).left(511));
    // Remembered because the queue can be emptied and refilled before the answer arrives.
    _postedSerial = _queue.constFirst().serial;
    _reply = _account->sendRawRequest("POST", url, _request, QByteArray());
    connect(_reply, &QNetworkReply::finished, this, &GAnalyticsWorker::postMessageFinished);
}

QUrl GAnalyticsWorker::collectUrl(const QueuedEvent &event) const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setAuthority(_collectorHost);
    // An authority may carry "user:password@" before the host; clearing it leaves only host and
    // port in the URL.
    url.setUserInfo(QString());
    url.setPath(_debugEndpoint ? QStringLiteral("/debug/g/collect") : QStringLiteral("/g/collect"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("v"), QStringLiteral("2"));
    query.addQueryItem(QStringLiteral("tid"), _measurementId);
    query.addQueryItem(QStringLiteral("cid"), _clientId);
    query.addQueryItem(QStringLiteral("sid"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("_s"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("sct"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("uid"), _userId);
    query.addQueryItem(QStringLiteral("ul"), _language);
    query.addQueryItem(QStringLiteral("sr"), _screenResolution);
    query.addQueryItem(QStringLiteral("uamb"), QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("uap"), QStringLiteral("Windows"));
    query.addQueryItem(QStringLiteral("_et"), QStringLiteral("100"));
    // QUrlQuery keeps percent sequences as they are, so a name such as "A&B" goes out as "A%26B"
    // and cannot split into two items.
    query.addQueryItem(QStringLiteral("ep.app_name"), QString::fromLatin1(QUrl::toPercentEncoding(_appName)));
    query.addQueryItem(QStringLiteral("ep.software_version"), _appVersion);
    query.addQueryItem(QStringLiteral("en"), event.eventName);
    query.addQueryItem(QStringLiteral("ep.screen_name"), event.screenName);
    url.setQuery(query);
    return url;
}

void GAnalyticsWorker::postMessageFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        return;
    }
    // Cleared at once because deleteLater acts only later, and isPosting() would meanwhile still
    // report a post.
    if (reply == _reply) {
        _reply.clear();
    }
    reply->deleteLater();
    // Without an HTTP answer the attribute is invalid and gives 0, which counts as failure. The
    // event then stays at the head and is tried again when the timer fires.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) {
        logMessage(GAnalytics::Error, QStringLiteral("Error posting message: %1").arg(reply->errorString()));
        if (_enabled) {
            _timer.start();
        }
        return;
    }
    logMessage(GAnalytics::Debug, QStringLiteral("Message sent"));
    if (_debugEndpoint) {
        const QByteArray body = reply->readAll();
        logMessage(GAnalytics::Debug,
                   QString::asprintf("Status Code:%d\nReply: %s\n", status, body.constData()).left(255));
    }
    // Consent may have been switched off (and on) while the post was under way: only the
    // event that went out leaves the queue, and nothing more is sent without consent.
    if (!_queue.isEmpty() && _queue.constFirst().serial == _postedSerial) {
        _queue.removeFirst();
    }
    postMessage();
}

void GAnalyticsWorker::logMessage(int level, const QString &message) const
{
    // The set level is a lower bound: with Info (1), Debug (0) is dropped while Info and Error (2)
    // pass.
    if (_logLevel > level) {
        return;
    }
    switch (level) {
    case GAnalytics::Debug:
        qCDebug(lcAnalyticsWorker).noquote() << "[Analytics]" << message;
        break;
    case GAnalytics::Info:
        qCInfo(lcAnalyticsWorker).noquote() << "[Analytics]" << message;
        break;
    default:
        qCCritical(lcAnalyticsWorker).noquote() << "[Analytics]" << message;
        break;
    }
}
