/*
 * Gives tests direct access to an SQLite file through a connection of their own. The constructor
 * opens or creates the file and registers an SQL function that hashes parent paths with the
 * journal's own getPHash(). exec() runs statements for their effect, while value() and columns()
 * are built on rows(), which turns each result row into QVariants. Failures are reported through
 * _error, which a later success does not clear.
 */
#include "rawsqlite.h"

#include "syncjournaldb.h"

#include <QStringList>

#include <sqlite3.h>

namespace TDC::Test {

namespace {
void parentHash(sqlite3_context *context, int, sqlite3_value **argv)
{
    const QByteArray path(reinterpret_cast<const char *>(sqlite3_value_text(argv[0])), sqlite3_value_bytes(argv[0]));
    // "a/b/c.txt" hashes "a/b"; "c.txt" has no slash and hashes the empty path.
    const qsizetype slash = path.lastIndexOf('/');
    sqlite3_result_int64(context, SyncJournalDb::getPHash(slash == -1 ? QByteArray() : path.left(slash)));
}
} // namespace

RawSqlite::RawSqlite(const QString &path)
{
    if (sqlite3_open_v2(path.toUtf8().constData(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. The message belongs to that
        // handle, so it is copied before the close; the null _db then makes isOpen() false.
        _error = QString::fromUtf8(sqlite3_errmsg(_db));
        sqlite3_close(_db);
        _db = nullptr;
        return;
    }
    sqlite3_create_function(_db, "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, parentHash, nullptr,
                            nullptr);
}

RawSqlite::~RawSqlite()
{
    sqlite3_close(_db);
}

bool RawSqlite::exec(const QByteArray &sql)
{
    char *message = nullptr;
    // Statements that ran before the failing one keep their effect unless the SQL opened a
    // transaction itself.
    if (sqlite3_exec(_db, sql.constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        _error = QString::fromUtf8(message);
        sqlite3_free(message);
        return false;
    }
    return true;
}

QList<QVariantList> RawSqlite::rows(const QByteArray &sql)
{
    QList<QVariantList> result;
    sqlite3_stmt *stmt = nullptr;
    // Only the first statement in sql is compiled; anything after it is ignored.
    if (sqlite3_prepare_v2(_db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK) {
        _error = QString::fromUtf8(sqlite3_errmsg(_db));
        return result;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        QVariantList row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_INTEGER:
                row.append(qint64(sqlite3_column_int64(stmt, i)));
                break;
            case SQLITE_FLOAT:
                row.append(sqlite3_column_double(stmt, i));
                break;
            case SQLITE_NULL:
                row.append(QVariant());
                break;
            case SQLITE_TEXT:
                row.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, i)),
                                             sqlite3_column_bytes(stmt, i)));
                break;
            default:
                row.append(QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, i)),
                                      sqlite3_column_bytes(stmt, i)));
            }
        }
        result.append(row);
    }
    sqlite3_finalize(stmt);
    return result;
}

QVariant RawSqlite::value(const QByteArray &sql)
{
    const auto result = rows(sql);
    // No row, a failed query and an SQL NULL all give the same null QVariant; error() helps to
    // tell a failure apart.
    return result.isEmpty() || result.first().isEmpty() ? QVariant() : result.first().first();
}

QString RawSqlite::columns(const QByteArray &table)
{
    QStringList columns;
    for (const auto &row : rows("SELECT name, type FROM pragma_table_info('" + table + "')")) {
        columns << row.at(0).toString() + QLatin1Char(' ') + row.at(1).toString();
    }
    // A table created with (id INTEGER, name TEXT) gives "id INTEGER, name TEXT".
    return columns.join(QStringLiteral(", "));
}

} // namespace TDC::Test
