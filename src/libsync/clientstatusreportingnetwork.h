#pragma once

#include "tandrelsynclib.h"

#include "clientstatusreportingcommon.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include <memory>

namespace TDC {

class Account;
class ClientStatusReportingDatabase;
class JsonApiJob;

// Sends an account's client-status counts to the server's diagnostics endpoint, at
// most once a day, trying every two minutes while counts wait.
class TANDREL_SYNC_EXPORT ClientStatusReportingNetwork : public QObject
{
    Q_OBJECT

public:
    ClientStatusReportingNetwork(Account *account,
                                 const std::shared_ptr<ClientStatusReportingDatabase> &database,
                                 QObject *parent = nullptr);
    ~ClientStatusReportingNetwork() override;

    bool isInitialized() const { return _isInitialized; }
    // The interval of the send timer; the default is clientStatusReportingTrySendTimerInterval.
    void setSendTimerInterval(int interval) { _clientStatusReportingSendTimer.setInterval(interval); }

    // The report category of a status; empty for a number outside the seven.
    static QByteArray classifyStatus(ClientStatusReportingStatus status);

    static constexpr int clientStatusReportingTrySendTimerInterval = 1000 * 60 * 2;
    static constexpr quint64 repordSendIntervalMs = 24ULL * 60 * 60 * 1000;

private slots:
    void sendReportToServer();

private:
    void init();
    // The report of records; empty without records.
    QVariantMap prepareReport(const QList<ClientStatusReportingRecord> &records) const;
    void reportToServerSentSuccessfully(const QList<ClientStatusReportingRecord> &sent);

    Account *_account;
    std::shared_ptr<ClientStatusReportingDatabase> _database;
    bool _isInitialized = false;
    QTimer _clientStatusReportingSendTimer;
    // The report on its way: no second one goes out with the same counts meanwhile.
    QPointer<JsonApiJob> _reportInFlight;
};

} // namespace TDC
