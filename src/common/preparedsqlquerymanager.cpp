#include "preparedsqlquerymanager.h"

#include "asserts.h"

#include <sqlite3.h>

namespace TDC {

PreparedSqlQuery::PreparedSqlQuery(SqlQuery *query, bool ok)
    : _query(query)
    , _ok(ok)
{
}

PreparedSqlQuery::~PreparedSqlQuery()
{
    _query->reset_and_clear_bindings();
}

const PreparedSqlQuery PreparedSqlQueryManager::get(Key key, const QByteArray &sql, SqlDatabase &db)
{
    auto &query = _queries[key];
    ASSERT(!query._sqldb || query._sqldb == &db, "one statement cache serves one database");
    if (query._stmt) {
        return {&query};
    }
    query.bindTo(db);
    return {&query, query.prepare(sql) == SQLITE_OK};
}

const PreparedSqlQuery PreparedSqlQueryManager::get(Key key)
{
    // Only keys prepared by the connection set-up are fetched this way; should
    // one be missing, the caller sees it instead of running nothing.
    auto &query = _queries[key];
    return {&query, query._stmt != nullptr};
}

} // namespace TDC
