/*
 * Holds the process-wide sender and forwards its calls to one GAnalyticsWorker, which owns the
 * queue, the timer and the network request. The sender itself keeps no settings.
 */
#include "ganalytics.h"

#include "ganalyticsworker.h"

#include <QCoreApplication>

GAnalytics &GAnalytics::instance()
{
    static GAnalytics analytics;
    // The static makes the post routine register once, although instance() is called for each
    // event.
    static const bool releasedWithApplication = [] {
        // The account's network access cannot outlive the application object.
        qAddPostRoutine([] { GAnalytics::instance().setAccount({}); });
        return true;
    }();
    Q_UNUSED(releasedWithApplication)
    return analytics;
}

GAnalytics::GAnalytics()
    : QObject(nullptr)
    , _worker(new GAnalyticsWorker(this))
{
}

GAnalytics::~GAnalytics()
{
    // Deleting the worker here also takes it out of this object's child list, so QObject does not
    // delete it again.
    delete _worker;
}

void GAnalytics::setMeasurementId(const QString &measurementId)
{
    _worker->setMeasurementId(measurementId);
}

void GAnalytics::setCollectorHost(const QString &host)
{
    _worker->setCollectorHost(host);
}

void GAnalytics::setSendInterval(int milliseconds)
{
    _worker->setSendInterval(milliseconds);
}

void GAnalytics::setLogLevel(LogLevel level)
{
    _worker->setLogLevel(level);
}

void GAnalytics::setDebugEndpoint(bool debugEndpoint)
{
    _worker->setDebugEndpoint(debugEndpoint);
}

void GAnalytics::setAccount(const TDC::AccountPtr &account)
{
    _worker->setAccount(account);
}

void GAnalytics::setClientId(const QString &clientId)
{
    _worker->setClientId(clientId);
}

void GAnalytics::setEnabled(bool enabled)
{
    _worker->setEnabled(enabled);
}

void GAnalytics::sendEvent(const QString &screenName, const QString &eventName)
{
    // The worker takes the event name first and the screen name second, the reverse of this
    // signature; both are strings, so the compiler would not notice a mix-up.
    _worker->enqueue(eventName, screenName);
}

void GAnalytics::sendEventNow(const QString &screenName, const QString &eventName)
{
    _worker->enqueue(eventName, screenName);
    _worker->postMessage();
}
