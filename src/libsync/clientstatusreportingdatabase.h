#pragma once

#include "tandrelsynclib.h"

#include "clientstatusreportingcommon.h"
#include "result.h"

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <mutex>

namespace TDC {

class Account;

// The client-status counts of one account in an SQLite file of their own, with the
// fingerprint of the status names and the time of the last successful report.
class TANDREL_SYNC_EXPORT ClientStatusReportingDatabase
{
public:
    explicit ClientStatusReportingDatabase(const Account *account);
    ~ClientStatusReportingDatabase();

    ClientStatusReportingDatabase(const ClientStatusReportingDatabase &) = delete;
    ClientStatusReportingDatabase &operator=(const ClientStatusReportingDatabase &) = delete;

    bool isInitialized() const { return _isInitialized; }

    // Inserts the record, or counts its row up by one.
    Result<void, QString> setClientStatusReportingRecord(const ClientStatusReportingRecord &record) const;
    QList<ClientStatusReportingRecord> getClientStatusReportingRecords() const;
    Result<void, QString> deleteClientStatusReportingRecords() const;
    // Takes the counts of sent off their rows; a row left with nothing is deleted, one
    // counted up meanwhile keeps the difference.
    Result<void, QString> deleteSentClientStatusReportingRecords(const QList<ClientStatusReportingRecord> &sent) const;

    quint64 getLastSentReportTimestamp() const;
    void setLastSentReportTimestamp(quint64 timestamp) const;
    QByteArray getStatusNamesHash() const;
    Result<void, QString> setStatusNamesHash(const QByteArray &hash) const;

    // The file of an account: ".userdata_<12 hex digits>.db" in the configuration folder.
    static QString makeDbPath(const Account *account);

    // For schema changes of later versions; the present schema needs none.
    // The names of the columns of table; empty when they cannot be read.
    QList<QByteArray> getTableColumns(const QString &table) const;
    // Adds the column unless table has it, and an index "<table>_<column>" on it when asked
    // for; false when a statement failed.
    bool addColumn(const QString &table, const QString &column, const QString &type, bool withIndex) const;

private:
    bool updateStatusNamesHash() const;

    QString _connectionName;
    QSqlDatabase _database;
    bool _isInitialized = false;
    mutable std::recursive_mutex _mutex;
};

} // namespace TDC
