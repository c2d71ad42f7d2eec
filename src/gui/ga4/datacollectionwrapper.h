#pragma once

#include "accountfwd.h"

#include <QObject>
#include <QString>

namespace TDC {

// The usage-analytics front. The sender is not built yet: every event is written to the log
// with what would go with it (measurement id, client id, consent), and nothing is sent.
class DataCollectionWrapper : public QObject
{
    Q_OBJECT
public:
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

    // Takes the measurement id from the settings.
    void setupAnalytics();
    void setEnabled(bool enabled);
    void setAccount(const AccountPtr &account);
    void setClientId(const QString &clientId);

    void login();
    void accountRemoved();
    // A click on an element of a settings page: the event is the element's wire name, the
    // screen the page's.
    void clicked(TDC::DataCollectionWrapper::TrackingPage page, TDC::DataCollectionWrapper::TrackingElement element);

    QString measurementId() const { return _measurementId; }
    QString clientId() const { return _clientId; }
    bool isEnabled() const { return _enabled; }

private:
    void record(const char *event, const QString &screen = {});

    QString _measurementId;
    QString _clientId;
    AccountPtr _account;
    bool _enabled = false;
};

} // namespace TDC
