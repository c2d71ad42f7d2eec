#pragma once

#include "tandrelsynclib.h"

#include "clientstatusreportingcommon.h"

#include <QByteArray>
#include <QHash>

#include <memory>

namespace TDC {

class Account;
class ClientStatusReportingDatabase;
class ClientStatusReportingNetwork;

// Counts the client's problems per account and has them sent to the server. When the
// database or the sender cannot be set up the object stays uninitialised and drops
// every report.
class TANDREL_SYNC_EXPORT ClientStatusReporting
{
public:
    explicit ClientStatusReporting(Account *account);
    ~ClientStatusReporting();

private:
    friend class Account;
    void reportClientStatus(ClientStatusReportingStatus status) const;

    bool _isInitialized = false;
    QHash<int, QByteArray> _statusStrings;
    std::shared_ptr<ClientStatusReportingDatabase> _database;
    std::unique_ptr<ClientStatusReportingNetwork> _reporter;
};

} // namespace TDC
