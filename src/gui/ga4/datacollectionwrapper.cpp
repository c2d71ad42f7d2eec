#include "datacollectionwrapper.h"

#include "account.h"
#include "configfile.h"

#include <QLoggingCategory>
#include <QMetaEnum>

namespace TDC {

Q_LOGGING_CATEGORY(lcDataCollection, "cirrane.gui.ga4.datacollection", QtInfoMsg)

DataCollectionWrapper::DataCollectionWrapper(QObject *parent)
    : QObject(parent)
{
}

void DataCollectionWrapper::setupAnalytics()
{
    _measurementId = ConfigFile().analyticsMeasurementId();
}

void DataCollectionWrapper::setEnabled(bool enabled)
{
    _enabled = enabled;
}

void DataCollectionWrapper::setAccount(const AccountPtr &account)
{
    _account = account;
}

void DataCollectionWrapper::setClientId(const QString &clientId)
{
    _clientId = clientId;
}

void DataCollectionWrapper::login()
{
    record("login");
}

void DataCollectionWrapper::accountRemoved()
{
    record("logout");
}

void DataCollectionWrapper::clicked(TrackingPage page, TrackingElement element)
{
    // The wire names are the enumerators' names, except the general page's.
    const QString screen = page == TrackingPage::GeneralSettings
        ? QStringLiteral("GeneralSetting")
        : QString::fromLatin1(QMetaEnum::fromType<TrackingPage>().valueToKey(int(page)));
    record(QMetaEnum::fromType<TrackingElement>().valueToKey(int(element)), screen);
}

void DataCollectionWrapper::record(const char *event, const QString &screen)
{
    qCInfo(lcDataCollection).nospace().noquote() << "Analytics event " << event
                                       << (screen.isEmpty() ? QString() : QStringLiteral(" on screen ") + screen)
                                       << " not sent (the sender is not built yet):"
                                       << " measurement id " << _measurementId << ", client id " << _clientId
                                       << ", consent " << _enabled;
}

} // namespace TDC
