/*
 * Keeps the counts in SQLite through a connection private to the object. Opening creates the two
 * tables and then compares a hash of the present status names with the stored one, dropping the
 * counts when they differ; only if all that succeeds does the object call itself initialised.
 * After that, reports raise the counts, while the sender reads the rows and, once they are
 * delivered, subtracts what it read and notes the time. Reporting, reading and subtracting take
 * the same mutex, so none of them sees the rows half changed by another.
 */
#include "clientstatusreportingdatabase.h"

#include "account.h"
#include "configfile.h"
#include "filesystembase.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace TDC {

Q_LOGGING_CATEGORY(lcClientStatusReportingDatabase, "cirrane.sync.clientstatusreportingdatabase", QtInfoMsg)

namespace {
    const QString lastSentReportTimestampKey = QStringLiteral("lastClientStatusReportSentTime");
    const QString statusNamesHashKey = QStringLiteral("statusNamesHash");
    const QString selectValue = QStringLiteral("SELECT value FROM keyvalue WHERE key = (:key)");
    // key is the primary key of keyvalue, so a second write replaces the row instead of adding
    // one.
    const QString upsertValue = QStringLiteral("INSERT OR REPLACE INTO keyvalue (key, value) VALUES(:key, :value);");

    // The MD5 hex digest of the status names 0 to 6 and the number of statuses.
    QByteArray currentStatusNamesHash()
    {
        // Renaming, reordering or adding a status changes the digest. The names are joined without
        // a separator and the count follows, so the hashed text ends in
        // "UploadResult.VIRUS_DETECTED7".
        QByteArray names;
        for (int status = 0; status < static_cast<int>(ClientStatusReportingStatus::Count); ++status) {
            names += clientStatusstatusStringFromNumber(static_cast<ClientStatusReportingStatus>(status));
        }
        names += QByteArray::number(static_cast<int>(ClientStatusReportingStatus::Count));
        return QCryptographicHash::hash(names, QCryptographicHash::Md5).toHex();
    }
} // namespace

// A failing step returns early and leaves _isInitialized false. The UUID gives each object a
// connection name of its own: Qt's addDatabase replaces an existing connection of the same name,
// so two objects sharing one would disturb each other.
ClientStatusReportingDatabase::ClientStatusReportingDatabase(const Account *account)
    : _connectionName(QStringLiteral("clientstatusreporting-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    const QString path = makeDbPath(account);
    // SQLite creates a missing file on opening, but not a missing folder.
    QDir().mkpath(QFileInfo(path).path());
    FileSystem::makeDatabasePrivate(path);
    _database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _connectionName);
    _database.setDatabaseName(path);
    if (!_database.open()) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not setup client reporting, database connection error.";
        return;
    }
    QSqlQuery query(_database);
    if (!query.prepare(QStringLiteral("CREATE TABLE IF NOT EXISTS clientstatusreporting(name VARCHAR(4096) PRIMARY "
                                      "KEY,status INTEGER(8),count INTEGER,lastOccurrence INTEGER(8))"))
        || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not setup client clientstatusreporting table:" << query.lastError().text();
        return;
    }
    if (!query.prepare(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS keyvalue(key VARCHAR(4096), value VARCHAR(4096), PRIMARY KEY(key))"))
        || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not setup client keyvalue table:" << query.lastError().text();
        return;
    }
    // This comes last because it needs both tables.
    _isInitialized = updateStatusNamesHash();
}

ClientStatusReportingDatabase::~ClientStatusReportingDatabase()
{
    if (_database.isOpen()) {
        _database.close();
    }
    // Qt warns that a connection is still in use if a QSqlDatabase handle to it exists when it is
    // removed, so the member gives up its handle first.
    _database = QSqlDatabase();
    QSqlDatabase::removeDatabase(_connectionName);
}

// The user and URL together pick the file, so the same user on two servers gets two files. Six
// bytes of the MD5 digest become the 12 hex digits; after a change of user name or URL the counts
// go to a file of another name.
QString ClientStatusReportingDatabase::makeDbPath(const Account *account)
{
    const QByteArray userAtUrl = QStringLiteral("%1@%2").arg(account->davUser(), account->url().toString()).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(userAtUrl, QCryptographicHash::Md5).left(6).toHex();
    return ConfigFile().configPath() + QStringLiteral(".userdata_%1.db").arg(QString::fromLatin1(digest));
}

Result<void, QString> ClientStatusReportingDatabase::setClientStatusReportingRecord(
    const ClientStatusReportingRecord &record) const
{
    if (!record.isValid()) {
        qCWarning(lcClientStatusReportingDatabase) << "Failed to set ClientStatusReportingRecord";
        return QStringLiteral("Invalid parameter");
    }
    const std::lock_guard locker(_mutex);
    QSqlQuery query(_database);
    // A new name gets a row with count 1; a known one takes the ON CONFLICT branch, which raises
    // its count and time but leaves its status. Three reports at times 10, 20 and 30 leave count 3
    // and lastOccurrence 30. The record's own _count is not used.
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO clientstatusreporting (name, status, count, lastOccurrence) "
                                 "VALUES(:name, :status, :count, :lastOccurrence) ON CONFLICT(name) DO UPDATE SET "
                                 "count = count + 1, lastOccurrence = :lastOccurrence;"));
    query.bindValue(QStringLiteral(":name"), record._name);
    query.bindValue(QStringLiteral(":status"), record._status);
    query.bindValue(QStringLiteral(":count"), 1);
    query.bindValue(QStringLiteral(":lastOccurrence"), record._lastOccurrence);
    if (!query.exec()) {
        const QString error = query.lastError().text();
        qCWarning(lcClientStatusReportingDatabase) << "Could not report client status:" << error;
        return error;
    }
    return {};
}

// A failed read gives the same empty list as an empty table, and the sender then has nothing to
// send.
QList<ClientStatusReportingRecord> ClientStatusReportingDatabase::getClientStatusReportingRecords() const
{
    const std::lock_guard locker(_mutex);
    QSqlQuery query(_database);
    if (!query.prepare(QStringLiteral("SELECT * FROM clientstatusreporting")) || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not get records from clientstatusreporting:" << query.lastError().text();
        return {};
    }
    QList<ClientStatusReportingRecord> records;
    while (query.next()) {
        ClientStatusReportingRecord record;
        // Values are fetched by column name, so SELECT * keeps working if columns are added or
        // reordered.
        record._status = static_cast<int>(query.value(QStringLiteral("status")).toLongLong());
        record._name = query.value(QStringLiteral("name")).toByteArray();
        record._count = query.value(QStringLiteral("count")).toULongLong();
        record._lastOccurrence = query.value(QStringLiteral("lastOccurrence")).toULongLong();
        records.append(record);
    }
    return records;
}

Result<void, QString> ClientStatusReportingDatabase::deleteClientStatusReportingRecords() const
{
    QSqlQuery query(_database);
    if (!query.prepare(QStringLiteral("DELETE FROM clientstatusreporting")) || !query.exec()) {
        const QString error = query.lastError().text();
        qCWarning(lcClientStatusReportingDatabase) << "Could not delete records from clientstatusreporting:" << error;
        return error;
    }
    return {};
}

Result<void, QString> ClientStatusReportingDatabase::deleteSentClientStatusReportingRecords(
    const QList<ClientStatusReportingRecord> &sent) const
{
    // Held across the whole loop, so that no report can raise a count between a subtraction and
    // the deletion that follows it.
    const std::lock_guard locker(_mutex);
    QSqlQuery subtract(_database);
    subtract.prepare(QStringLiteral("UPDATE clientstatusreporting SET count = count - :count WHERE name = :name"));
    QSqlQuery removeEmpty(_database);
    removeEmpty.prepare(QStringLiteral("DELETE FROM clientstatusreporting WHERE name = :name AND count <= 0"));
    // If 3 was sent and the row has reached 5 meanwhile, 2 stays for the next report; if it is
    // still 3, it falls to 0 and the row is deleted.
    for (const ClientStatusReportingRecord &record : sent) {
        subtract.bindValue(QStringLiteral(":count"), record._count);
        subtract.bindValue(QStringLiteral(":name"), record._name);
        removeEmpty.bindValue(QStringLiteral(":name"), record._name);
        if (!subtract.exec() || !removeEmpty.exec()) {
            // removeEmpty does not run when subtract fails, so a valid error on subtract is the
            // one to report; otherwise it is the deletion's.
            const QString error = subtract.lastError().isValid() ? subtract.lastError().text()
                                                                 : removeEmpty.lastError().text();
            qCWarning(lcClientStatusReportingDatabase) << "Could not delete records from clientstatusreporting:" << error;
            return error;
        }
    }
    return {};
}

quint64 ClientStatusReportingDatabase::getLastSentReportTimestamp() const
{
    const std::lock_guard locker(_mutex);
    QSqlQuery query(_database);
    query.prepare(selectValue);
    query.bindValue(QStringLiteral(":key"), lastSentReportTimestampKey);
    // No stored time and a failed read both give 0, which the sender sees as a report long
    // overdue.
    if (!query.exec() || !query.next()) {
        return 0;
    }
    return query.value(QStringLiteral("value")).toULongLong();
}

void ClientStatusReportingDatabase::setLastSentReportTimestamp(quint64 timestamp) const
{
    const std::lock_guard locker(_mutex);
    QSqlQuery query(_database);
    query.prepare(upsertValue);
    query.bindValue(QStringLiteral(":key"), lastSentReportTimestampKey);
    query.bindValue(QStringLiteral(":value"), timestamp);
    if (!query.exec()) {
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not set the time of the last client status report:" << query.lastError().text();
    }
}

QByteArray ClientStatusReportingDatabase::getStatusNamesHash() const
{
    const std::lock_guard locker(_mutex);
    QSqlQuery query(_database);
    query.prepare(selectValue);
    query.bindValue(QStringLiteral(":key"), statusNamesHashKey);
    // An empty result cannot equal the 32-digit digest, so a new file goes on to store its hash.
    if (!query.exec() || !query.next()) {
        return {};
    }
    return query.value(QStringLiteral("value")).toByteArray();
}

Result<void, QString> ClientStatusReportingDatabase::setStatusNamesHash(const QByteArray &hash) const
{
    const std::lock_guard locker(_mutex);
    QSqlQuery query(_database);
    query.prepare(upsertValue);
    query.bindValue(QStringLiteral(":key"), statusNamesHashKey);
    query.bindValue(QStringLiteral(":value"), hash);
    if (!query.exec()) {
        const QString error = query.lastError().text();
        qCWarning(lcClientStatusReportingDatabase) << "Could not set the status names hash:" << error;
        return error;
    }
    return {};
}

bool ClientStatusReportingDatabase::updateStatusNamesHash() const
{
    const QByteArray hash = currentStatusNamesHash();
    if (getStatusNamesHash() == hash) {
        return true;
    }
    // The names changed since the file was last used: old counts would be reported
    // under the wrong names.
    if (!deleteClientStatusReportingRecords()) {
        // The old hash stays in place, so the next opening finds the mismatch again and retries
        // the deletion.
        return false;
    }
    return static_cast<bool>(setStatusNamesHash(hash));
}

QList<QByteArray> ClientStatusReportingDatabase::getTableColumns(const QString &table) const
{
    QSqlQuery query(_database);
    // A placeholder can stand for a value but not for a table name, so the name is written into
    // the statement.
    if (!query.prepare(QStringLiteral("PRAGMA table_info('%1');").arg(table)) || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase) << "Could get table columns" << query.lastError().text();
        return {};
    }
    QList<QByteArray> columns;
    while (query.next()) {
        // In a table_info row, field 0 is the column's number and field 1 its name.
        columns.append(query.value(1).toByteArray());
    }
    return columns;
}

// The column is looked up first because SQLite refuses to add one that exists. For table keyvalue
// and an indexed column note of type INTEGER, this runs ALTER TABLE keyvalue ADD COLUMN note
// INTEGER and then CREATE INDEX keyvalue_note ON keyvalue(note).
bool ClientStatusReportingDatabase::addColumn(const QString &table, const QString &column, const QString &type,
                                              bool withIndex) const
{
    if (getTableColumns(table).contains(column.toLatin1())) {
        return true;
    }
    QSqlQuery query(_database);
    if (!query.prepare(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3;").arg(table, column, type)) || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase).noquote()
            << QStringLiteral("Failed to update table %1 structure: add %2 column").arg(table, column)
            << query.lastError().text();
        return false;
    }
    if (withIndex
        && (!query.prepare(QStringLiteral("CREATE INDEX %1_%2 ON %1(%2);").arg(table, column)) || !query.exec())) {
        qCWarning(lcClientStatusReportingDatabase).noquote()
            << QStringLiteral("Failed to update table %1 structure: create index %2 column").arg(table, column)
            << query.lastError().text();
        return false;
    }
    return true;
}

} // namespace TDC
