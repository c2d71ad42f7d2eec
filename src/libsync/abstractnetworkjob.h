#pragma once

#include "tandrelsynclib.h"

#include "account.h"
#include "result.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QHttpMultiPart;
class QIODevice;

namespace TDC {

// The base of every request job. A job is made for one account and one path, sends
// its request through the account, owns the reply and watches it with a timeout. When
// the reply finishes it resends (HTTP/2), retries once after a closed connection and
// follows redirects itself before it hands the final reply to finished(), exactly once.
// The order of the virtual slots is part of the library's interface.
class TANDREL_SYNC_EXPORT AbstractNetworkJob : public QObject
{
    Q_OBJECT

public:
    AbstractNetworkJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    ~AbstractNetworkJob() override;

    // Seconds; from TANDREL_TIMEOUT at load (0 when unset or not an integer). The program
    // may set it before it makes jobs. 0 means 300 seconds.
    static int httpTimeout;
    // When false an expired timer has no effect.
    static bool enableTimeout;

    AccountPtr account() const { return _account; }

    QString path() const { return _path; }
    void setPath(const QString &path) { _path = path; }

    // Makes reply (may be null) the job's reply and disposes of the previous one.
    void setReply(QNetworkReply *reply);
    QNetworkReply *reply() const { return _reply; }

    bool ignoreCredentialFailure() const { return _ignoreCredentialFailure; }
    void setIgnoreCredentialFailure(bool ignore) { _ignoreCredentialFailure = ignore; }

    bool followRedirects() const { return _followRedirects; }
    void setFollowRedirects(bool follow) { _followRedirects = follow; }
    // True when the last reply was a redirect to a target the job must not go to.
    bool redirectRefused() const { return !_redirectRefusal.isEmpty(); }

    QByteArray responseTimestamp() const { return _responseTimestamp; }
    // The "X-Request-ID" of the current reply's request; empty without a reply.
    QByteArray requestId() const;

    qint64 timeoutMsec() const { return _timer.interval(); }
    bool timedOut() const { return _timedOut; }

    // Sends the current reply's request once more, with its body from the start.
    void retry();

    // Error texts for the user.
    QString errorStringParsingBody(QByteArray *body = nullptr);
    QString errorStringParsingBodyException(const QByteArray &body) const;
    static Optional<QString> hstsErrorStringFromReply(QNetworkReply *reply);

public slots:
    virtual void start();
    // The user-facing error text of the reply.
    virtual QString errorString() const;
    void setTimeout(qint64 msec);
    void resetTimeout();

signals:
    void networkError(QNetworkReply *reply);
    void networkActivity();
    void redirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount);

protected:
    // Called for every reply the job adopts.
    virtual void newReplyHook(QNetworkReply *reply);
    // Called once with the final reply; true when the job is done and may be deleted.
    virtual bool finished() = 0;
    // By default aborts the reply. A job whose reply went before it finished (deleted with its
    // access manager) is given an ended reply of the same request instead, so it still reports.
    virtual void onTimedOut();

    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest request = QNetworkRequest(),
                               QIODevice *requestBody = nullptr);
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest request,
                               const QByteArray &requestBody);
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest request,
                               QHttpMultiPart *requestBody);

    void adoptRequest(QNetworkReply *reply);

    QUrl makeAccountUrl(const QString &relativePath) const;
    QUrl makeDavUrl(const QString &relativePath) const;

    // The network error's name and errorString() after an error, else "OK".
    QString replyStatusString();

    int maxRedirects() const { return 10; }

protected slots:
    void slotFinished();
    void slotTimeout();

private:
    // What the last request was sent with; what a follow-up request must send again.
    enum class BodyKind {
        None,
        Device,
        Bytes,
        MultiPart,
    };

    bool bodyIsReplayable() const;
    void rewindBody();
    QNetworkReply *sendAgain(const QByteArray &verb, const QUrl &url, const QNetworkRequest &request);
    bool resendHttp2(QNetworkReply *reply, const QByteArray &verb);
    bool handleReplyError(QNetworkReply *reply);
    bool followRedirect(QNetworkReply *reply, const QByteArray &verb);
    // Empty when the job may go from requestedUrl to redirectUrl, else why not.
    static QString refusedRedirectReason(const QUrl &requestedUrl, const QUrl &redirectUrl);
    void finishReply(QNetworkReply *reply);

    QByteArray _responseTimestamp;
    bool _timedOut = false;
    bool _followRedirects = true;
    AccountPtr _account;
    bool _ignoreCredentialFailure = false;
    QPointer<QNetworkReply> _reply;
    // What the current reply was sent with, kept for a reply that goes before it finished.
    QNetworkAccessManager::Operation _lastOperation = QNetworkAccessManager::UnknownOperation;
    QNetworkRequest _lastRequest;
    bool _remoteHostClosedRetried = false;
    QString _path;
    QTimer _timer;
    int _redirectCount = 0;
    QString _redirectRefusal; // why the last redirect was not followed, for errorString()
    int _http2ResendCount = 0;
    QPointer<QIODevice> _requestBody;
    BodyKind _requestBodyKind = BodyKind::None;
    QByteArray _requestBodyBytes;
};

// Pauses the timeout of the job that owns a reply while it lives (for example while
// the user is asked something) and re-arms it with a full interval at its end. Does
// nothing once the job is gone.
class TANDREL_SYNC_EXPORT ReplyTimeoutSuspender
{
public:
    explicit ReplyTimeoutSuspender(QNetworkReply *reply);
    ~ReplyTimeoutSuspender();

    ReplyTimeoutSuspender(const ReplyTimeoutSuspender &) = delete;
    ReplyTimeoutSuspender &operator=(const ReplyTimeoutSuspender &) = delete;

private:
    QPointer<QTimer> _timer;
};

// The text of the status table for the reply's HTTP status code.
TANDREL_SYNC_EXPORT QString networkReplyErrorString(const QNetworkReply &reply);

// The message of a WebDAV XML error body, else its exception name, else empty.
TANDREL_SYNC_EXPORT QString extractErrorMessage(const QByteArray &body);

// The exception name of a WebDAV XML error body, else empty.
TANDREL_SYNC_EXPORT QString extractException(const QByteArray &body);

// baseError, followed by " (" message ")" when the body holds an error message.
TANDREL_SYNC_EXPORT QString errorMessage(const QString &baseError, const QByteArray &body);

} // namespace TDC
