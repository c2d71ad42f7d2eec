/*
 * Turns page, element and event values into the names that go out with usage events and hands them
 * to the process-wide GAnalytics sender. The name tables belong to the wrapper, while measurement
 * id, account, client id, consent and queue live in the sender. Ids, host and account have to be
 * set, and setEnabled(true) called, before an event can be posted.
 */
#include "datacollectionwrapper.h"

#include "configfile.h"
#include "ganalytics.h"

DataCollectionWrapper::DataCollectionWrapper(QObject *parent)
    : QObject(parent)
    , _events { { int(TrackingEvent::Open), QStringLiteral("screen_view") },
                { int(TrackingEvent::Login), QStringLiteral("login") },
                { int(TrackingEvent::Logout), QStringLiteral("logout") } }
    , _pages { { int(TrackingPage::GeneralSettings), QStringLiteral("GeneralSetting") },
               { int(TrackingPage::AccountSettings), QStringLiteral("AccountSettings") } }
    , _elements { { int(TrackingElement::PrivacyPolicy), QStringLiteral("PrivacyPolicy") },
                  { int(TrackingElement::OpenSourceComponents), QStringLiteral("OpenSourceComponents") },
                  { int(TrackingElement::LegalNotice), QStringLiteral("LegalNotice") },
                  { int(TrackingElement::MoreInformation), QStringLiteral("MoreInformation") },
                  { int(TrackingElement::ServerNotifications), QStringLiteral("ServerNotifications") },
                  { int(TrackingElement::AutoStart), QStringLiteral("AutoStart") },
                  { int(TrackingElement::ToogleSendData), QStringLiteral("ToogleSendData") },
                  { int(TrackingElement::AutoCheckforUpdate), QStringLiteral("AutoCheckforUpdate") } }
{
}

QString DataCollectionWrapper::eventName(TrackingEvent event)
{
    // On a missing key QMap's operator[] inserts an empty string and returns it, so
    // TrackingEvent::Click, which has no entry, gives an empty name. Because of that insertion the
    // three lookups cannot be const.
    return _events[int(event)];
}

QString DataCollectionWrapper::pageName(TrackingPage page)
{
    return _pages[int(page)];
}

QString DataCollectionWrapper::elementName(TrackingElement element)
{
    return _elements[int(element)];
}

void DataCollectionWrapper::setupAnalytics()
{
    const TDC::ConfigFile config;
    auto &analytics = GAnalytics::instance();
    analytics.setMeasurementId(config.analyticsMeasurementId());
    analytics.setCollectorHost(config.analyticsCollectorHost());
    // 3000 ms replaces the worker's default of 30000. Nothing in this method turns sending on;
    // that takes setEnabled.
    analytics.setSendInterval(3000);
    analytics.setLogLevel(GAnalytics::Debug);
    analytics.setDebugEndpoint(false);
}

void DataCollectionWrapper::setAccount(const TDC::AccountPtr &account)
{
    GAnalytics::instance().setAccount(account);
}

void DataCollectionWrapper::setClientId(const QString &clientId)
{
    GAnalytics::instance().setClientId(clientId);
}

void DataCollectionWrapper::setEnabled(bool enabled)
{
    GAnalytics::instance().setEnabled(enabled);
}

void DataCollectionWrapper::login()
{
    GAnalytics::instance().sendEvent(QString(), eventName(TrackingEvent::Login));
}

void DataCollectionWrapper::accountRemoved()
{
    // Posts without waiting for the timer, unlike login(). Neither event belongs to a page, so the
    // screen name is empty.
    GAnalytics::instance().sendEventNow(QString(), eventName(TrackingEvent::Logout));
}

void DataCollectionWrapper::clicked(TrackingPage trackingPage, TrackingElement trackingButton)
{
    // The element's name travels as the event name, with the page as the screen name.
    GAnalytics::instance().sendEvent(pageName(trackingPage), elementName(trackingButton));
}

void DataCollectionWrapper::opened(TrackingPage trackingPage)
{
    GAnalytics::instance().sendEvent(pageName(trackingPage), eventName(TrackingEvent::Open));
}
