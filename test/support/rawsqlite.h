#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

struct sqlite3;

namespace TDC::Test {

// A plain SQLite connection for tests: builds journal files the way older
// clients left them and inspects what the journal wrote, beside the journal's
// own code. It registers parent_hash, which every writer of the journal's
// metadata table needs.
class RawSqlite
{
public:
    explicit RawSqlite(const QString &path);
    ~RawSqlite();
    RawSqlite(const RawSqlite &) = delete;
    RawSqlite &operator=(const RawSqlite &) = delete;

    bool isOpen() const { return _db != nullptr; }
    // Runs one or more statements; false (with error()) on the first failure.
    bool exec(const QByteArray &sql);
    // Every row of a query, each column as a QVariant (qint64, double, QString
    // for text, QByteArray for blobs, or a null QVariant).
    QList<QVariantList> rows(const QByteArray &sql);
    // The first column of the first row; a null QVariant when there is none.
    QVariant value(const QByteArray &sql);
    // "name type" of every column of a table, in order, joined by ", ".
    QString columns(const QByteArray &table);
    QString error() const { return _error; }
    sqlite3 *handle() const { return _db; }

private:
    sqlite3 *_db = nullptr;
    QString _error;
};

} // namespace TDC::Test
