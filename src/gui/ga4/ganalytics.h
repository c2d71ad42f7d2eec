#pragma once

#include "accountfwd.h"

#include <QObject>
#include <QString>

class GAnalyticsWorker;

// The one usage-event sender of the process, made on first use. It forwards to its worker,
// which queues the events and posts them one at a time.
class GAnalytics : public QObject
{
    Q_OBJECT
public:
    enum LogLevel { Debug = 0, Info = 1, Error = 2 };
    Q_ENUM(LogLevel)

    static GAnalytics &instance();
    ~GAnalytics() override;

    void setMeasurementId(const QString &measurementId);
    // Host of the collection endpoint, with an optional ":port".
    void setCollectorHost(const QString &host);
    void setSendInterval(int milliseconds);
    void setLogLevel(LogLevel level);
    void setDebugEndpoint(bool debugEndpoint);
    void setAccount(const TDC::AccountPtr &account);
    void setClientId(const QString &clientId);
    void setEnabled(bool enabled);

    void sendEvent(const QString &screenName, const QString &eventName);
    // Queues the event and posts at once.
    void sendEventNow(const QString &screenName, const QString &eventName);

    GAnalyticsWorker *worker() const { return _worker; }

private:
    GAnalytics();

    GAnalyticsWorker *_worker;
};
