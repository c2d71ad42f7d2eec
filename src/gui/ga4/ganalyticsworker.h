#pragma once

#include "accountfwd.h"

#include <QDateTime>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class GAnalytics;
class QLocale;
class QNetworkReply;

// Queue, timer and protocol of the usage-event sender: events wait in memory and go out one
// at a time as POST requests with an empty body and the data in the URL query, through the
// network access of the account. Events older than four hours are dropped unsent. Nothing is
// sent while consent is off; switching it off drops what was queued.
class GAnalyticsWorker : public QObject
{
    Q_OBJECT
public:
    struct QueuedEvent
    {
        QString eventName;
        QString screenName;
        QDateTime time;
        quint64 serial = 0;
    };

    explicit GAnalyticsWorker(GAnalytics *parent);

    void setMeasurementId(const QString &measurementId) { _measurementId = measurementId; }
    void setCollectorHost(const QString &host) { _collectorHost = host; }
    void setClientId(const QString &clientId) { _clientId = clientId; }
    void setAccount(const TDC::AccountPtr &account) { _account = account; }
    void setLogLevel(int level) { _logLevel = level; }
    void setDebugEndpoint(bool debugEndpoint) { _debugEndpoint = debugEndpoint; }
    void setSendInterval(int milliseconds);
    void setEnabled(bool enabled);
    bool isEnabled() const { return _enabled; }

    // Appends the event with the current time; dropped while consent is off.
    void enqueue(const QString &eventName, const QString &screenName);
    QList<QueuedEvent> queue() const { return _queue; }
    const QTimer &timer() const { return _timer; }
    // Whether a post is under way (its answer not handled yet).
    bool isPosting() const { return !_reply.isNull(); }
    QString measurementId() const { return _measurementId; }
    QString clientId() const { return _clientId; }
    TDC::AccountPtr account() const { return _account; }

    // The clock of queue times and the four-hour expiry; the local time by default.
    void setClock(const std::function<QDateTime()> &clock) { _clock = clock; }

    // The "ul" value of a locale: its name in lower case with a hyphen.
    static QString languageOf(const QLocale &locale);

public slots:
    void postMessage();
    void postMessageFinished();

private:
    void logMessage(int level, const QString &message) const;
    QUrl collectUrl(const QueuedEvent &event) const;

    QList<QueuedEvent> _queue;
    QTimer _timer;
    QNetworkRequest _request;
    int _logLevel;
    QString _measurementId;
    QString _clientId;
    QString _userId;
    QString _appName;
    QString _appVersion;
    QString _language;
    QString _screenResolution;
    TDC::AccountPtr _account;
    bool _enabled = false;
    int _sendInterval = 30000;
    bool _debugEndpoint = false;
    QString _collectorHost;
    std::function<QDateTime()> _clock;
    quint64 _nextSerial = 1;
    // The post under way and the event it carries.
    QPointer<QNetworkReply> _reply;
    quint64 _postedSerial = 0;
};
