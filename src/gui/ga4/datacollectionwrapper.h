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
    explicit DataCollectionWrapper(QObject *parent = nullptr);

    // Takes the measurement id from the settings.
    void setupAnalytics();
    void setEnabled(bool enabled);
    void setAccount(const AccountPtr &account);
    void setClientId(const QString &clientId);

    void login();
    void accountRemoved();

    QString measurementId() const { return _measurementId; }
    QString clientId() const { return _clientId; }
    bool isEnabled() const { return _enabled; }

private:
    void record(const char *event);

    QString _measurementId;
    QString _clientId;
    AccountPtr _account;
    bool _enabled = false;
};

} // namespace TDC
