/*
 * Runs the SQLite wrapper against real database files: how statements are prepared, bound, stepped
 * and cached, what closing does to them, and how opening deals with broken, unreadable or locked
 * files. The tests share one connection, and init() gives each of them, and each data row, a new
 * test.db with an empty table t, so a test may close or lock the database without harming the
 * next. Retry behaviour is a process-wide setting; the test that changes it does so through a
 * scope object that puts it back.
 */
#include "logcapture.h"
#include "ownsql.h"
#include "preparedsqlquerymanager.h"
#include "testutils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>

#include <sqlite3.h>

using namespace TDC;

namespace {

// Counts the sleeps between retries instead of sleeping.
struct CountingRetryPolicy
{
    // Installs itself as the current policy for as long as it lives. A busy timeout of 0 keeps
    // SQLite from waiting on its own, so a lock is reported at once and only the wrapper's retries
    // are counted. The lambda holds this, so the object must stay in place until its destructor
    // has reset the policy.
    explicit CountingRetryPolicy(int attempts)
    {
        SqlRetryPolicy policy;
        policy.busyTimeoutMs = 0;
        policy.maxAttempts = attempts;
        policy.sleep = [this](int) { ++sleeps; };
        SqlRetryPolicy::set(policy);
    }
    ~CountingRetryPolicy() { SqlRetryPolicy::reset(); }
    // Runs on across operations; a test sets it to 0 before each step it wants to measure.
    int sleeps = 0;
};

// QDir::Hidden is needed because the journal files tested here start with a dot and would be left
// out on Unix-like systems.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

class TestOwnSql : public QObject
{
    Q_OBJECT

    Test::TemporaryTree _tree;
    // Declared after _tree, so it is destroyed first and the connection is gone before the folder
    // that holds its file.
    SqlDatabase _db;

private slots:
    void init()
    {
        // Closing comes before removing: an open file cannot be deleted on Windows, and elsewhere
        // the old connection would go on using the unlinked file. It also covers a previous test
        // that left _db closed.
        _db.close();
        QFile::remove(_tree.file(QStringLiteral("test.db")));
        QVERIFY(_db.openOrCreateReadWrite(_tree.file(QStringLiteral("test.db"))));
        SqlQuery create("CREATE TABLE t(a TEXT, b INTEGER)", _db);
        QVERIFY(create.exec());
    }

    void selectAndPragmaAreNotStepped_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<bool>("select");
        QTest::addColumn<bool>("pragma");
        QTest::newRow("select") << QByteArray("SELECT 1") << true << false;
        QTest::newRow("lower case after white space") << QByteArray("  \n\tselect 1") << true << false;
        QTest::newRow("pragma") << QByteArray("pragma user_version") << false << true;
        QTest::newRow("insert") << QByteArray("INSERT INTO t VALUES ('x', 1)") << false << false;
    }
    void selectAndPragmaAreNotStepped()
    {
        QFETCH(QByteArray, sql);
        QFETCH(bool, select);
        QFETCH(bool, pragma);
        SqlQuery query(sql, _db);
        // The stored text has its outer white space removed: "  \n\tselect 1" becomes "select 1".
        // The kind of statement is recognised regardless of case and leading space.
        QCOMPARE(query.lastQuery(), sql.trimmed());
        QCOMPARE(query.isSelect(), select);
        QCOMPARE(query.isPragma(), pragma);
        QVERIFY(query.exec());
        // exec() left a select unstepped, so its first row is still there.
        if (select || pragma) {
            QVERIFY(query.next().hasData);
        } else {
            QCOMPARE(query.numRowsAffected(), 1);
        }
    }

    void execOfARowReturningStatementIsFalse()
    {
        // Leaves an error message on the connection first. The next query must not pick up this
        // old text when its own step ends without an error.
        SqlQuery broken("INSERT INTO nosuchtable VALUES (1)", _db);
        QVERIFY(!broken.exec());
        const QString previousError = broken.error();

        SqlQuery query("INSERT INTO t VALUES ('x', 1) RETURNING a", _db);
        Test::LogCapture log;
        // RETURNING makes the insert yield a row, so its step ends with SQLITE_ROW instead of
        // SQLITE_DONE. exec() reports that as false, but it is no error: the error text stays
        // empty and nothing is logged.
        QVERIFY(!query.exec());
        QCOMPARE(query.errorId(), SQLITE_ROW);
        QVERIFY(query.error().isEmpty());
        QVERIFY(!log.hasMessage(QStringLiteral("Sqlite exec statement error")));
        QVERIFY(!previousError.isEmpty());
    }

    void emptyStatementPreparesNothing_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("white space") << QByteArray(" \n ");
    }
    void emptyStatementPreparesNothing()
    {
        QFETCH(QByteArray, sql);
        SqlQuery query(_db);
        // Blank text is not a preparation error: prepare() returns 0, which is SQLITE_OK, but
        // there is no statement behind it. The missing statement is noticed only by exec(), which
        // refuses and logs.
        QCOMPARE(query.prepare(sql), 0);
        Test::LogCapture log;
        QVERIFY(!query.exec());
        QVERIFY(log.hasMessage(QStringLiteral("Can't exec query, statement unprepared.")));
    }

    void bindingKeepsTypes_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("expectedType");
        QTest::addColumn<QByteArray>("expectedText");
        // A null string has to arrive as SQL NULL and an empty one as text of length zero; the two
        // rows keep that difference fixed.
        QTest::newRow("null string") << QVariant(QString()) << QByteArray("null") << QByteArray();
        QTest::newRow("empty string") << QVariant(QStringLiteral("")) << QByteArray("text") << QByteArray("");
        QTest::newRow("string") << QVariant(QStringLiteral("Grüße")) << QByteArray("text")
                                << QStringLiteral("Grüße").toUtf8();
        QTest::newRow("byte array") << QVariant(QByteArray("abc")) << QByteArray("text") << QByteArray("abc");
        QTest::newRow("bool") << QVariant(true) << QByteArray("integer") << QByteArray("1");
        QTest::newRow("64-bit") << QVariant(qint64(1) << 40) << QByteArray("integer") << QByteArray("1099511627776");
        QTest::newRow("unsigned 64-bit") << QVariant(quint64(42)) << QByteArray("integer") << QByteArray("42");
        QTest::newRow("double") << QVariant(2.5) << QByteArray("real") << QByteArray("2.5");
        // Dates and times are stored as ISO text with milliseconds padded to three digits: 67 ms
        // is written as .067, and 4 ms in the next row as .004.
        QTest::newRow("date-time")
            << QVariant(QDateTime(QDate(2024, 2, 29), QTime(13, 4, 5, 67))) << QByteArray("text")
            << QByteArray("2024-02-29T13:04:05.067");
        QTest::newRow("time") << QVariant(QTime(1, 2, 3, 4)) << QByteArray("text") << QByteArray("01:02:03.004");
    }
    void bindingKeepsTypes()
    {
        QFETCH(QVariant, value);
        QFETCH(QByteArray, expectedType);
        QFETCH(QByteArray, expectedText);

        // One binding fills all three uses of ?1. typeof() shows the storage class SQLite gave the
        // value, and the cast shows its content as text.
        SqlQuery query("SELECT typeof(?1), CAST(?1 AS TEXT), ?1 IS NULL", _db);
        // The variant is unpacked so that bindValue() receives the real C++ type, as it does from
        // ordinary callers.
        switch (value.typeId()) {
        case QMetaType::QString:
            query.bindValue(1, value.toString());
            break;
        case QMetaType::QByteArray:
            query.bindValue(1, value.toByteArray());
            break;
        case QMetaType::Bool:
            query.bindValue(1, value.toBool());
            break;
        case QMetaType::LongLong:
            query.bindValue(1, value.toLongLong());
            break;
        case QMetaType::ULongLong:
            query.bindValue(1, value.toULongLong());
            break;
        case QMetaType::Double:
            query.bindValue(1, value.toDouble());
            break;
        case QMetaType::QDateTime:
            query.bindValue(1, value.toDateTime());
            break;
        case QMetaType::QTime:
            query.bindValue(1, value.toTime());
            break;
        default:
            QFAIL("unexpected type in the table");
        }
        QVERIFY(query.next().hasData);
        QCOMPARE(query.baValue(0), expectedType);
        QCOMPARE(query.baValue(1), expectedText);
        QCOMPARE(query.nullValue(1), expectedType == "null");
        // Column 1 is a cast of NULL in the null row and stays NULL, so stringValue() must return
        // a null string there, but a non-null one for the empty text.
        QCOMPARE(query.stringValue(1).isNull(), expectedType == "null");
    }

    void byteArrayComparesAsText()
    {
        SqlQuery insert("INSERT INTO t VALUES ('abc', 1)", _db);
        QVERIFY(insert.exec());
        SqlQuery select("SELECT b FROM t WHERE a = ?1", _db);
        // SQLite never treats a blob as equal to a text, whatever the bytes. If the array were
        // bound as a blob, this lookup would find no row.
        select.bindValue(1, QByteArray("abc"));
        QVERIFY(select.next().hasData);
        QCOMPARE(select.intValue(0), 1);
    }

    void enumBindsItsValue()
    {
        enum class Colour { Red = 7 };
        SqlQuery query("SELECT ?1", _db);
        // The enumerator has the value 7, not its position 0, so the column shows which of the two
        // was bound.
        query.bindValue(1, Colour::Red);
        QVERIFY(query.next().hasData);
        QCOMPARE(query.intValue(0), 7);
    }

    void closeFinalizesEveryStatement()
    {
        PreparedSqlQueryManager manager;
        {
            // The manager keeps the statement after this scope has returned it, so it is still
            // alive, though unused, when the database closes.
            const auto cached = manager.get(PreparedSqlQueryManager::GetFileRecordQuery, "SELECT a FROM t", _db);
            QVERIFY(cached);
        }
        SqlQuery local("SELECT b FROM t", _db);
        // sqlite3_close refuses to close while any statement is alive.
        _db.close();
        QVERIFY(!_db.isOpen());
        // SQLITE_OK shows that both statements were finalized in time; a remaining one would have
        // made the close fail as busy.
        QCOMPARE(_db.errorId(), SQLITE_OK);
        QVERIFY(!local.exec());

        QVERIFY(_db.openOrCreateReadWrite(_tree.file(QStringLiteral("test.db"))));
        // The key is the same as before the close. The cached entry has lost its statement, so the
        // text is used to prepare it again on the new connection.
        const auto again = manager.get(PreparedSqlQueryManager::GetFileRecordQuery, "SELECT a FROM t", _db);
        QVERIFY(again);
        QVERIFY(again->next().ok);
    }

    void cachedStatementIsResetAndUnboundAfterUse()
    {
        PreparedSqlQueryManager manager;
        // The second round is the real test: without the clean-up on return it would start with
        // "first" still bound. An unbound parameter reads as NULL.
        for (const char *value : {"first", "second"}) {
            const auto query = manager.get(PreparedSqlQueryManager::SetFileRecordQuery, "SELECT ?1", _db);
            QVERIFY(query);
            // The previous user's binding is gone and the statement starts over.
            QVERIFY(query->next().hasData);
            QVERIFY(query->nullValue(0));
            // SQLite refuses to bind to a statement that has been stepped and not reset, so this
            // has to come before bindValue().
            query->reset_and_clear_bindings();
            query->bindValue(1, QByteArray(value));
            QVERIFY(query->next().hasData);
            QCOMPARE(query->baValue(0), QByteArray(value));
        }
        // Fetched without a text: the set-up prepared it before.
        QVERIFY(manager.get(PreparedSqlQueryManager::SetFileRecordQuery));
        // This key was never given a text, so there is nothing to prepare and the result is false.
        QVERIFY(!manager.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery));
    }

    void closedDatabaseRefusesToPrepare()
    {
        SqlDatabase closed;
        SqlQuery query(closed);
        QCOMPARE(query.prepare("SELECT 1"), SQLITE_MISUSE);
        QVERIFY(!query.error().isEmpty());
        QVERIFY(!query.exec());

        // A query made while its database was open follows it to the closed state.
        SqlQuery stale(_db);
        _db.close();
        QCOMPARE(stale.prepare("SELECT 1"), SQLITE_MISUSE);
    }

    void brokenFileIsMovedAsideWithItsCompanions_data()
    {
        QTest::addColumn<bool>("notADatabase");
        QTest::newRow("not a database") << true;
        QTest::newRow("damaged pages") << false;
    }
    void brokenFileIsMovedAsideWithItsCompanions()
    {
        QFETCH(bool, notADatabase);
        Test::TemporaryTree folder;
        const QString path = folder.file(QStringLiteral(".sync_0123456789ab.db"));
        // Two kinds of damage: 8192 bytes of 'x' have no SQLite header at all, while the other
        // file keeps a valid first page and is broken further inside.
        if (notADatabase) {
            QVERIFY(Test::writeFile(folder.path(), QStringLiteral(".sync_0123456789ab.db"),
                                    QByteArray(8192, 'x')));
        } else {
            SqlDatabase db;
            QVERIFY(db.openOrCreateReadWrite(path));
            // The page size has to be chosen before the first table is created; on a filled
            // database it would not take effect without a VACUUM.
            QVERIFY(SqlQuery("PRAGMA page_size=1024", db).next().ok);
            QVERIFY(SqlQuery("CREATE TABLE t(a TEXT)", db).exec());
            QVERIFY(SqlQuery("CREATE INDEX t_a ON t(a)", db).exec());
            QVERIFY(SqlQuery("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 2000) "
                             "INSERT INTO t SELECT printf('row %d', i) FROM n",
                             db)
                        .exec());
            db.close();
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.size() > 20 * 1024);
            // With 1024-byte pages, offset 10240 is the start of page 11, and 4096 bytes overwrite
            // pages 11 to 14. The header in page 1 stays intact, so the damage shows only when the
            // content is checked. The size check above makes sure that the range lies inside the
            // file.
            file.seek(10 * 1024);
            file.write(QByteArray(4096, '\xff'));
        }
        // Read before the database is opened again, so the file moved aside can be compared byte
        // for byte.
        const QByteArray brokenContents = Test::readFile(folder.path(), QStringLiteral(".sync_0123456789ab.db"));
        // SQLite itself consumes a write-ahead log or rollback journal it finds
        // while opening; an index file of a rollback-mode database it leaves alone.
        QVERIFY(Test::writeFile(folder.path(), QStringLiteral(".sync_0123456789ab.db-shm"), "old index"));

        SqlDatabase db;
        Test::LogCapture log;
        // Opening succeeds although the file was broken: the old one is renamed and a new, usable
        // one takes its place.
        QVERIFY(db.openOrCreateReadWrite(path));
        QVERIFY(log.hasMessage(QStringLiteral("Consistency check failed, removing broken db")));
        QVERIFY(SqlQuery("CREATE TABLE fresh(a)", db).exec());
        db.close();

        const QStringList files = filesIn(folder.path());
        const QStringList aside = files.filter(QStringLiteral(".broken-"));
        QCOMPARE(aside.size(), 2);
        // Picks the database out of the two names by its suffix. The index file must carry the
        // same new name plus "-shm", so that the two still belong together.
        const QString asideDb = aside.first().endsWith(QLatin1String("-shm")) ? aside.last() : aside.first();
        QVERIFY(asideDb.startsWith(QLatin1String(".sync_0123456789ab.db.broken-")));
        QVERIFY(aside.contains(asideDb + QStringLiteral("-shm")));
        QCOMPARE(Test::readFile(folder.path(), asideDb), brokenContents);
        QCOMPARE(Test::readFile(folder.path(), asideDb + QStringLiteral("-shm")), QByteArray("old index"));
        QVERIFY(!files.contains(QStringLiteral(".sync_0123456789ab.db-shm")));
    }

    void unreadableFileIsKept()
    {
        // A folder where the file should be: it cannot be read, but nothing says
        // it is broken, so it stays.
        Test::TemporaryTree folder;
        const QString path = folder.file(QStringLiteral("db"));
        QVERIFY(QDir().mkpath(path));
        SqlDatabase db;
        QVERIFY(!db.openOrCreateReadWrite(path));
        QVERIFY(!db.isOpen());
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(filesIn(folder.path()), QStringList());
    }

    void busyIsRetriedThenReported()
    {
        const QString path = _tree.file(QStringLiteral("test.db"));
        CountingRetryPolicy policy(4);
        // The busy timeout is set when a connection opens.
        SqlDatabase mine;
        QVERIFY(mine.openOrCreateReadWrite(path));
        // Prepared before the lock is taken, because preparing reads the schema and would itself
        // meet the lock.
        SqlQuery read("SELECT a FROM t", mine);
        QCOMPARE(read.errorId(), SQLITE_OK);

        // Another connection holds the database exclusively.
        SqlDatabase other;
        QVERIFY(other.openOrCreateReadWrite(path));
        // In exclusive locking mode the lock taken by the insert is kept after its transaction
        // ends, until the connection is closed. Without it the insert would release the file at
        // once.
        QVERIFY(SqlQuery("PRAGMA locking_mode=EXCLUSIVE", other).next().ok);
        QVERIFY(SqlQuery("INSERT INTO t VALUES ('locked', 1)", other).exec());

        policy.sleeps = 0;
        QVERIFY(!read.next().ok);
        QCOMPARE(read.errorId(), SQLITE_BUSY);
        QCOMPARE(policy.sleeps, 4); // the first step and four retries

        policy.sleeps = 0;
        SqlQuery write(mine);
        QCOMPARE(write.prepare("INSERT INTO t VALUES ('blocked', 2)"), SQLITE_OK);
        // exec() counts the first step among its attempts, next() does not: with maxAttempts at 4
        // that gives three sleeps here and four above.
        QVERIFY(!write.exec());
        QCOMPARE(write.errorId(), SQLITE_BUSY);
        QCOMPARE(policy.sleeps, 3); // four steps in all

        policy.sleeps = 0;
        SqlDatabase third;
        // A locked database must not be taken for a broken one. Opening fails as busy, and the
        // file stays where it is.
        QVERIFY(!third.openOrCreateReadWrite(path));
        QCOMPARE(third.errorId(), SQLITE_BUSY);
        QCOMPARE(policy.sleeps, 3); // four preparations of the check in all
        QVERIFY(QFileInfo::exists(path));

        // Closing releases the lock. After a reset the same statement can be stepped again and
        // finds the 'locked' row, the only one in the table.
        other.close();
        read.reset_and_clear_bindings();
        QVERIFY(read.next().hasData);
    }

    // With these values an exec() that stays busy makes 20 steps with 19 sleeps of 0.1 s, 1.9 s in
    // all, on top of the time SQLite waits in each step. The test also relies on an earlier
    // CountingRetryPolicy having reset the policy.
    void defaultRetryPolicy()
    {
        const auto &policy = SqlRetryPolicy::current();
        QCOMPARE(policy.busyTimeoutMs, 5000);
        QCOMPARE(policy.maxAttempts, 20);
        QCOMPARE(policy.retrySleepMicroseconds, 100000);
    }
};

QTEST_GUILESS_MAIN(TestOwnSql)
#include "tst_ownsql.moc"
