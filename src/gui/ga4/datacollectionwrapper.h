#pragma once

#include "accountfwd.h"

#include <QMap>
#include <QObject>
#include <QString>

// The usage-analytics front used by the rest of the program: it names pages, elements and event
// kinds as the collection endpoint knows them and hands the events to the one sender. Wrappers
// are cheap and short-lived; all state lives in the sender, which sends only while consent is on.
class DataCollectionWrapper : public QObject
{
    Q_OBJECT
public:
    enum class TrackingEvent { Click = 0, Open = 1, Login = 2, Logout = 3 };
    Q_ENUM(TrackingEvent)
    enum class TrackingPage { GeneralSettings = 0, AccountSettings = 1 };
    Q_ENUM(TrackingPage)
    enum class TrackingElement {
        PrivacyPolicy = 0,
        OpenSourceComponents = 1,
        LegalNotice = 2,
        MoreInformation = 3,
        ServerNotifications = 4,
        AutoStart = 5,
        ToogleSendData = 6,
        AutoCheckforUpdate = 7,
    };
    Q_ENUM(TrackingElement)

    explicit DataCollectionWrapper(QObject *parent = nullptr);

    // The wire names; a value outside the tables gives an empty name.
    QString eventName(TrackingEvent event);
    QString pageName(TrackingPage page);
    QString elementName(TrackingElement element);

    // Measurement id and collection host from the settings, the short send interval, debug logging.
    static void setupAnalytics();
    static void setAccount(const TDC::AccountPtr &account);
    static void setClientId(const QString &clientId);
    // The user's consent: off empties the queue and stops sending.
    static void setEnabled(bool enabled);

public slots:
    void login();
    // Queues the log-out and posts it at once.
    void accountRemoved();
    void clicked(DataCollectionWrapper::TrackingPage trackingPage, DataCollectionWrapper::TrackingElement trackingButton);
    void opened(DataCollectionWrapper::TrackingPage trackingPage);

private:
    QMap<int, QString> _events;
    QMap<int, QString> _pages;
    QMap<int, QString> _elements;
};
