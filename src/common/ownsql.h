#pragma once

#include "vorelexport.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

namespace TDC {

class SqlQuery;

// How long a busy or locked database is waited for. The library waits up to
// busyTimeoutMs inside each call; on top of that a statement is tried up to
// maxAttempts times with a sleep of retrySleepMicroseconds in between.
// Only tests change it, to run lock contention in milliseconds.
struct VOREL_EXPORT SqlRetryPolicy
{
    int busyTimeoutMs = 5000;
    int maxAttempts = 20;
    int retrySleepMicroseconds = 100000;
    // Sleeps the given number of microseconds; empty means Utility::usleep.
    std::function<void(int)> sleep;

    static const SqlRetryPolicy &current();
    static void set(const SqlRetryPolicy &policy);
    static void reset();

    void sleepBeforeRetry() const;
};

// One SQLite connection. Not thread-safe: the owner serialises all use.
class VOREL_EXPORT SqlDatabase
{
    Q_DISABLE_COPY_MOVE(SqlDatabase)

public:
    enum class CheckDbResult { Ok = 0, CantPrepare, CantExec, CheckFailed };
    // Exclusive locking, taken before the first access, keeps the index of a
    // write-ahead log in process memory: its shared-memory file is never mapped.
    // A mapped file that cannot grow on a full disk faults the process when
    // touched; nothing but an error code can then come of a full disk.
    enum class Locking { Normal, Exclusive };

    SqlDatabase() = default;
    ~SqlDatabase();

    bool isOpen() const { return _db != nullptr; }
    bool openOrCreateReadWrite(const QString &filename, Locking locking = Locking::Normal);
    bool openReadOnly(const QString &filename);
    bool transaction();
    bool commit();
    void close();
    QString error() const { return _error; }
    int errorId() const { return _errId; }
    // The extended result code of the last failure (SQLITE_IOERR_SHMMAP...).
    int extendedErrorId() const { return _extendedErrId; }
    sqlite3 *sqliteDb() const { return _db; }
    // Grows whenever what the database holds may have changed: a statement that can
    // write was run, or the connection was opened or closed. Readable from any thread,
    // so that a reader can tell whether rows it read earlier still stand.
    quint64 changeSerial() const { return _changeSerial.load(std::memory_order_acquire); }

    // Switches a closed database in write-ahead-log mode to the rollback
    // journal without ever mapping its shared-memory index, for file systems
    // that cannot map it. True when the file is in the rollback mode afterwards.
    static bool leaveWalMode(const QString &filename);

    // Moves a closed database file and whichever of its companions ("-wal",
    // "-shm", "-journal") exist to the name to, all or none. On failure
    // errorString names the file that could not be moved and why.
    static bool moveDatabaseFiles(const QString &from, const QString &to, QString *errorString);

private:
    bool openHelper(const QString &filename, int sqliteFlags, Locking locking = Locking::Normal);
    CheckDbResult checkDb();
    void recordResult(int resultCode);
    bool replaceBrokenDatabase(const QString &filename);
    void noteChange() { _changeSerial.fetch_add(1, std::memory_order_acq_rel); }

    sqlite3 *_db = nullptr;
    std::atomic<quint64> _changeSerial = 0;
    QString _error;
    int _errId = 0;
    int _extendedErrId = 0;
    QSet<SqlQuery *> _queries;

    friend class SqlQuery;
};

// One statement on a SqlDatabase. Positions of bound values count from 1,
// column indexes from 0.
class VOREL_EXPORT SqlQuery
{
    Q_DISABLE_COPY_MOVE(SqlQuery)

public:
    struct NextResult
    {
        bool ok = false;
        bool hasData = false;
    };

    SqlQuery() = default;
    explicit SqlQuery(SqlDatabase &db);
    SqlQuery(const QByteArray &sql, SqlDatabase &db);
    ~SqlQuery();

    int prepare(const QByteArray &sql, bool allow_failure = false);
    bool exec();
    NextResult next();

    template <typename T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
    void bindValue(int pos, const T &value)
    {
        bindValueInternal(pos, static_cast<int>(value));
    }
    template <typename T, std::enable_if_t<!std::is_enum_v<T>, int> = 0>
    void bindValue(int pos, const T &value)
    {
        bindValueInternal(pos, QVariant::fromValue(value));
    }
    void bindValue(int pos, const QByteArray &value);

    QString stringValue(int index) const;
    int intValue(int index) const;
    quint64 int64Value(int index) const;
    QByteArray baValue(int index) const;
    bool nullValue(int index) const;

    int errorId() const { return _errId; }
    QString error() const { return _error; }
    QByteArray lastQuery() const { return _sql; }
    int numRowsAffected() const;
    void reset_and_clear_bindings();
    bool isSelect() const;
    bool isPragma() const;

private:
    void bindValueInternal(int pos, const QVariant &value);
    void bindFailed(int rc, const QVariant &value);
    void recordResult(int resultCode);
    void finish();
    void bindTo(SqlDatabase &db);
    void noteStepped();

    SqlDatabase *_sqldb = nullptr;
    sqlite3 *_db = nullptr;
    sqlite3_stmt *_stmt = nullptr;
    QString _error;
    int _errId = 0;
    QByteArray _sql;

    friend class SqlDatabase;
    friend class PreparedSqlQueryManager;
};

} // namespace TDC
