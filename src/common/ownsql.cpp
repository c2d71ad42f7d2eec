#include "ownsql.h"

#include "asserts.h"
#include "filesystembase.h"
#include "logcategories.h"
#include "utility.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTime>

#include <sqlite3.h>

namespace TDC {

namespace {

SqlRetryPolicy &retryPolicyStorage()
{
    static SqlRetryPolicy policy;
    return policy;
}

// The database itself, then the companion files SQLite may keep beside it.
const QStringList databaseFileSuffixes = {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"),
                                          QStringLiteral("-journal")};

bool isBusyOrLocked(int code)
{
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// Codes that mean the file itself is damaged, as opposed to a file that cannot be
// read right now (busy, locked, I/O error, out of memory, cannot open).
bool isCorruption(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Moves a damaged database with its companions to unused names that keep the
// journal's prefix and ".db", so that they stay hidden from the sync.
bool moveBrokenDatabaseAside(const QString &filename)
{
    const QString base = filename + QStringLiteral(".broken-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    const auto taken = [](const QString &candidate) {
        return std::any_of(databaseFileSuffixes.cbegin(), databaseFileSuffixes.cend(),
                           [&candidate](const QString &suffix) { return QFileInfo::exists(candidate + suffix); });
    };
    QString aside = base;
    for (int counter = 2; taken(aside); ++counter) {
        aside = base + QLatin1Char('-') + QString::number(counter);
    }
    QString error;
    if (!SqlDatabase::moveDatabaseFiles(filename, aside, &error)) {
        qCCritical(lcSql) << "Could not move the broken database aside:" << error;
        return false;
    }
    qCWarning(lcSql) << "Moved the broken database to" << aside;
    return true;
}

} // namespace

const SqlRetryPolicy &SqlRetryPolicy::current()
{
    return retryPolicyStorage();
}

void SqlRetryPolicy::set(const SqlRetryPolicy &policy)
{
    retryPolicyStorage() = policy;
}

void SqlRetryPolicy::reset()
{
    retryPolicyStorage() = SqlRetryPolicy();
}

void SqlRetryPolicy::sleepBeforeRetry() const
{
    if (sleep) {
        sleep(retrySleepMicroseconds);
    } else {
        Utility::usleep(retrySleepMicroseconds);
    }
}

// ---------------------------------------------------------------------------
// SqlDatabase

bool SqlDatabase::moveDatabaseFiles(const QString &from, const QString &to, QString *errorString)
{
    QList<QString> moved;
    for (const auto &suffix : databaseFileSuffixes) {
        if (!suffix.isEmpty() && !FileSystem::fileExists(from + suffix)) {
            continue;
        }
        QString error;
        if (!FileSystem::rename(from + suffix, to + suffix, &error)) {
            *errorString = from + suffix + QStringLiteral(" to ") + to + suffix + QStringLiteral(": ") + error;
            // Put back what was moved: a database must never be parted from its
            // write-ahead log or rollback journal.
            for (auto it = moved.crbegin(); it != moved.crend(); ++it) {
                FileSystem::rename(to + *it, from + *it);
            }
            return false;
        }
        moved.append(suffix);
    }
    return true;
}

SqlDatabase::~SqlDatabase()
{
    close();
}

void SqlDatabase::recordResult(int resultCode)
{
    _errId = resultCode;
    if (resultCode != SQLITE_OK && resultCode != SQLITE_ROW && resultCode != SQLITE_DONE) {
        _error = _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QString::fromUtf8(sqlite3_errstr(resultCode));
        _extendedErrId = _db ? sqlite3_extended_errcode(_db) : resultCode;
    }
}

bool SqlDatabase::leaveWalMode(const QString &filename)
{
    sqlite3 *db = nullptr;
    QByteArray mode;
    if (sqlite3_open_v2(filename.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
        == SQLITE_OK) {
        sqlite3_busy_timeout(db, SqlRetryPolicy::current().busyTimeoutMs);
        // Set before the first access, the exclusive mode keeps the index of
        // the log in process memory.
        const auto storeMode = [](void *out, int, char **values, char **) {
            *static_cast<QByteArray *>(out) = values[0];
            return 0;
        };
        if (sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=DELETE;", storeMode, &mode, nullptr)
            != SQLITE_OK) {
            qCWarning(lcSql) << "Could not leave the WAL mode:" << sqlite3_errmsg(db);
        }
    }
    sqlite3_close(db);
    return mode == "delete";
}

bool SqlDatabase::openHelper(const QString &filename, int sqliteFlags, Locking locking)
{
    if (isOpen()) {
        return true;
    }
    recordResult(sqlite3_open_v2(filename.toUtf8().constData(), &_db, sqliteFlags | SQLITE_OPEN_NOMUTEX, nullptr));
    if (_errId != SQLITE_OK) {
        qCWarning(lcSql) << "Error:" << _error << "for" << filename;
        if (_errId == SQLITE_CANTOPEN) {
            qCWarning(lcSql) << "CANTOPEN extended errcode: " << sqlite3_extended_errcode(_db);
            qCWarning(lcSql) << "CANTOPEN system errno: " << sqlite3_system_errno(_db);
        }
        close();
        return false;
    }
    if (!_db) {
        qCWarning(lcSql) << "Error: no database for" << filename;
        return false;
    }
    sqlite3_busy_timeout(_db, SqlRetryPolicy::current().busyTimeoutMs);
    if (locking == Locking::Exclusive) {
        // Before any statement touches the file: only then does SQLite keep the
        // index of the log in memory.
        recordResult(sqlite3_exec(_db, "PRAGMA locking_mode=EXCLUSIVE;", nullptr, nullptr, nullptr));
        if (_errId != SQLITE_OK) {
            qCWarning(lcSql) << "Error: could not lock" << filename << "exclusively:" << _error;
            close();
            return false;
        }
    }
    noteChange();
    return true;
}

SqlDatabase::CheckDbResult SqlDatabase::checkDb()
{
    SqlQuery quickCheck(*this);
    const auto fail = [&](const char *message, CheckDbResult result) {
        qCWarning(lcSql) << message << "code" << quickCheck.errorId() << quickCheck.error();
        _errId = quickCheck.errorId();
        _error = quickCheck.error();
        _extendedErrId = sqlite3_extended_errcode(_db);
        return result;
    };
    if (quickCheck.prepare("PRAGMA quick_check;", /*allow_failure=*/true) != SQLITE_OK) {
        return fail("Error preparing quick_check on database", CheckDbResult::CantPrepare);
    }
    if (!quickCheck.exec()) {
        return fail("Error running quick_check on database", CheckDbResult::CantExec);
    }
    // A step that fails (busy, locked, I/O error) gives no verdict on the
    // file's contents and must not be mistaken for one.
    const auto step = quickCheck.next();
    if (!step.ok || !step.hasData) {
        return fail("Error running quick_check on database", CheckDbResult::CantExec);
    }
    const QString verdict = quickCheck.stringValue(0);
    if (verdict != QLatin1String("ok")) {
        qCWarning(lcSql) << "quick_check returned failure:" << verdict;
        return CheckDbResult::CheckFailed;
    }
    return CheckDbResult::Ok;
}

bool SqlDatabase::openOrCreateReadWrite(const QString &filename, Locking locking)
{
    constexpr int readWriteFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (isOpen()) {
        return true;
    }
    // What the journal records (names, times, the server) is the user's business only.
    FileSystem::makeDatabasePrivate(filename);
    if (!openHelper(filename, readWriteFlags, locking)) {
        return false;
    }
    const auto checkResult = checkDb();
    if (checkResult == CheckDbResult::Ok) {
        return true;
    }

    if (checkResult == CheckDbResult::CheckFailed || isCorruption(_errId)) {
        qCCritical(lcSql) << "Consistency check failed, removing broken db" << filename;
        close();
        if (!moveBrokenDatabaseAside(filename)) {
            return false;
        }
        FileSystem::makeDatabasePrivate(filename);
        return openHelper(filename, readWriteFlags, locking);
    }

    // The file could not be checked (another process holds it, an I/O error, no
    // memory, no space): it may be perfectly good, so it stays where it is.
    const qint64 freeSpace = Utility::freeDiskSpace(QFileInfo(filename).absolutePath());
    if (freeSpace != -1 && freeSpace < 1000000) {
        qCWarning(lcSql) << "Can't prepare consistency check and disk space is low:" << freeSpace;
    } else if ((_errId & 0xff) == SQLITE_CANTOPEN) {
        qCWarning(lcSql) << "Can't open db to prepare consistency check, aborting";
    } else {
        qCWarning(lcSql) << "Can't run the consistency check, leaving the db alone:" << filename << "code"
                         << _errId << _error;
    }
    close();
    return false;
}

bool SqlDatabase::openReadOnly(const QString &filename)
{
    if (isOpen()) {
        return true;
    }
    if (!openHelper(filename, SQLITE_OPEN_READONLY)) {
        return false;
    }
    if (checkDb() != CheckDbResult::Ok) {
        qCWarning(lcSql) << "Consistency check failed in readonly mode, giving up" << filename;
        close();
        return false;
    }
    return true;
}

void SqlDatabase::close()
{
    if (!_db) {
        return;
    }
    const auto queries = _queries;
    for (auto *query : queries) {
        query->finish();
    }
    // Only a failing close replaces the code, so that the reason an open
    // failed stays readable after the connection is gone.
    const int rc = sqlite3_close(_db);
    if (rc != SQLITE_OK) {
        recordResult(rc);
        qCWarning(lcSql) << "Closing database failed" << _error;
    }
    _db = nullptr;
    noteChange();
}

bool SqlDatabase::transaction()
{
    if (!_db) {
        return false;
    }
    recordResult(sqlite3_exec(_db, "BEGIN", nullptr, nullptr, nullptr));
    return _errId == SQLITE_OK;
}

bool SqlDatabase::commit()
{
    if (!_db) {
        return false;
    }
    recordResult(sqlite3_exec(_db, "COMMIT", nullptr, nullptr, nullptr));
    return _errId == SQLITE_OK;
}

// ---------------------------------------------------------------------------
// SqlQuery

SqlQuery::SqlQuery(SqlDatabase &db)
{
    bindTo(db);
}

SqlQuery::SqlQuery(const QByteArray &sql, SqlDatabase &db)
{
    bindTo(db);
    prepare(sql);
}

SqlQuery::~SqlQuery()
{
    finish();
}

void SqlQuery::bindTo(SqlDatabase &db)
{
    _sqldb = &db;
    _db = db.sqliteDb();
}

void SqlQuery::noteStepped()
{
    // Counted whether or not the step succeeded: a failed write may still have
    // changed rows, or rolled back the transaction.
    if (_sqldb && !sqlite3_stmt_readonly(_stmt)) {
        _sqldb->noteChange();
    }
}

void SqlQuery::recordResult(int resultCode)
{
    _errId = resultCode;
    if (resultCode != SQLITE_OK && resultCode != SQLITE_ROW && resultCode != SQLITE_DONE) {
        _error = _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QString::fromUtf8(sqlite3_errstr(resultCode));
    }
}

int SqlQuery::prepare(const QByteArray &sql, bool allow_failure)
{
    _sql = sql.trimmed();
    if (_stmt) {
        finish();
    }
    if (_sql.isEmpty()) {
        return _errId;
    }
    // A statement always goes to the connection its database has now; on a closed
    // database there is none, and the library must not be called.
    _db = _sqldb ? _sqldb->sqliteDb() : nullptr;
    if (!_db) {
        _errId = SQLITE_MISUSE;
        _error = QStringLiteral("the database is not open");
        qCWarning(lcSql) << "Sqlite prepare statement error:" << _error << "in" << _sql;
        return _errId;
    }

    const auto &policy = SqlRetryPolicy::current();
    int rc = SQLITE_OK;
    for (int attempt = 1;; ++attempt) {
        rc = sqlite3_prepare_v2(_db, _sql.constData(), -1, &_stmt, nullptr);
        if (!isBusyOrLocked(rc) || attempt >= policy.maxAttempts) {
            break;
        }
        policy.sleepBeforeRetry();
    }
    recordResult(rc);

    if (_errId != SQLITE_OK) {
        // Only the integrity check expects this; for any other statement the
        // caller fails its operation on the code.
        qCWarning(lcSql) << "Sqlite prepare statement error:" << _error << "in" << _sql
                         << (allow_failure ? "(allowed to fail)" : "");
        _stmt = nullptr;
        return _errId;
    }
    _sqldb->_queries.insert(this);
    return _errId;
}

bool SqlQuery::isSelect() const
{
    return _sql.size() >= 6 && qstrnicmp(_sql.constData(), "SELECT", 6) == 0;
}

bool SqlQuery::isPragma() const
{
    return _sql.size() >= 6 && qstrnicmp(_sql.constData(), "PRAGMA", 6) == 0;
}

bool SqlQuery::exec()
{
    if (!_stmt) {
        qCWarning(lcSql) << "Can't exec query, statement unprepared.";
        return false;
    }
    // Rows of a select or a pragma are read with next().
    if (isSelect() || isPragma()) {
        return true;
    }

    const auto &policy = SqlRetryPolicy::current();
    int rc = SQLITE_OK;
    for (int attempt = 1;; ++attempt) {
        rc = sqlite3_step(_stmt);
        if (rc == SQLITE_LOCKED) {
            rc = sqlite3_reset(_stmt);
        }
        if (!isBusyOrLocked(rc) || attempt >= policy.maxAttempts) {
            break;
        }
        policy.sleepBeforeRetry();
    }
    noteStepped();
    recordResult(rc);

    if (_errId != SQLITE_DONE && _errId != SQLITE_ROW) {
        qCWarning(lcSql) << "Sqlite exec statement error:" << _errId << _error << "in" << _sql;
        if (_errId == SQLITE_IOERR) {
            qCWarning(lcSql) << "IOERR extended errcode: " << sqlite3_extended_errcode(_db);
            qCWarning(lcSql) << "IOERR system errno: " << sqlite3_system_errno(_db);
        }
    }
    return _errId == SQLITE_DONE;
}

SqlQuery::NextResult SqlQuery::next()
{
    if (!_stmt) {
        qCWarning(lcSql) << "Can't step query, statement unprepared.";
        return {};
    }
    const bool firstStep = !sqlite3_stmt_busy(_stmt);
    const auto &policy = SqlRetryPolicy::current();
    int rc = sqlite3_step(_stmt);
    // Only the first step of a run may be repeated: in the middle of a result
    // set a reset would start the rows over.
    for (int retry = 1; firstStep && isBusyOrLocked(rc) && retry <= policy.maxAttempts; ++retry) {
        sqlite3_reset(_stmt);
        policy.sleepBeforeRetry();
        rc = sqlite3_step(_stmt);
    }
    noteStepped();
    recordResult(rc);

    NextResult result;
    result.ok = _errId == SQLITE_ROW || _errId == SQLITE_DONE;
    result.hasData = _errId == SQLITE_ROW;
    if (!result.ok) {
        qCWarning(lcSql) << "Sqlite step statement error:" << _errId << _error << "in" << _sql;
    }
    return result;
}

void SqlQuery::bindValue(int pos, const QByteArray &value)
{
    if (!_stmt) {
        ASSERT(false, "binding a value to an unprepared statement");
        return;
    }
    const int rc = sqlite3_bind_text(_stmt, pos, value.constData(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) {
        bindFailed(rc, value);
    }
}

void SqlQuery::bindFailed(int rc, const QVariant &value)
{
    recordResult(rc);
    qCWarning(lcSql) << "ERROR binding SQL value:" << value << "error:" << rc;
    ASSERT(false, "binding a SQL value failed");
}

void SqlQuery::bindValueInternal(int pos, const QVariant &value)
{
    if (!_stmt) {
        ASSERT(false, "binding a value to an unprepared statement");
        return;
    }
    const auto bindText16 = [this, pos](const QString &text) {
        return sqlite3_bind_text16(_stmt, pos, text.utf16(), static_cast<int>(text.size() * sizeof(char16_t)),
                                   SQLITE_TRANSIENT);
    };

    int rc = SQLITE_OK;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Bool:
        rc = sqlite3_bind_int(_stmt, pos, value.toInt());
        break;
    case QMetaType::Double:
        rc = sqlite3_bind_double(_stmt, pos, value.toDouble());
        break;
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        rc = sqlite3_bind_int64(_stmt, pos, value.toLongLong());
        break;
    case QMetaType::QDateTime:
        rc = bindText16(value.toDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz")));
        break;
    case QMetaType::QTime:
        rc = bindText16(value.toTime().toString(QStringLiteral("hh:mm:ss.zzz")));
        break;
    case QMetaType::QString: {
        const QString text = value.toString();
        rc = text.isNull() ? sqlite3_bind_null(_stmt, pos) : bindText16(text);
        break;
    }
    case QMetaType::QByteArray:
        bindValue(pos, value.toByteArray());
        return;
    default:
        rc = bindText16(value.toString());
        break;
    }
    if (rc != SQLITE_OK) {
        bindFailed(rc, value);
    }
}

QString SqlQuery::stringValue(int index) const
{
    return QString::fromUtf16(static_cast<const char16_t *>(sqlite3_column_text16(_stmt, index)));
}

int SqlQuery::intValue(int index) const
{
    return sqlite3_column_int(_stmt, index);
}

quint64 SqlQuery::int64Value(int index) const
{
    return static_cast<quint64>(sqlite3_column_int64(_stmt, index));
}

QByteArray SqlQuery::baValue(int index) const
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(_stmt, index));
    return QByteArray(data, sqlite3_column_bytes(_stmt, index));
}

bool SqlQuery::nullValue(int index) const
{
    return sqlite3_column_type(_stmt, index) == SQLITE_NULL;
}

int SqlQuery::numRowsAffected() const
{
    return _db ? sqlite3_changes(_db) : 0;
}

void SqlQuery::reset_and_clear_bindings()
{
    if (_stmt) {
        recordResult(sqlite3_reset(_stmt));
        recordResult(sqlite3_clear_bindings(_stmt));
    }
}

void SqlQuery::finish()
{
    if (!_stmt) {
        return;
    }
    recordResult(sqlite3_finalize(_stmt));
    _stmt = nullptr;
    if (_sqldb) {
        _sqldb->_queries.remove(this);
    }
}

} // namespace TDC
