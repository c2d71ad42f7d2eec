/*
 * Creates sync journals in a temporary folder and inspects or breaks their SQLite files from
 * outside. The static helpers close the journal, open its file through RawSqlite and leave it
 * closed, relying on the journal to reconnect on its next operation. JournalTestCase gives each
 * test function a journal of its own.
 */
#include "journalfixture.h"

#include "rawsqlite.h"
#include "testutils.h"

#include <QTest>

namespace TDC::Test {

JournalFixture::JournalFixture()
{
    if (!_folder.isValid()) {
        qFatal("cannot create a temporary folder for journals");
    }
}

std::unique_ptr<SyncJournalDb> JournalFixture::openJournal()
{
    auto journal = std::make_unique<SyncJournalDb>(
        _folder.filePath(QStringLiteral(".sync_%1.db").arg(++_counter, 12, 10, QLatin1Char('0'))));
    journal->open();
    return journal;
}

std::unique_ptr<SyncJournalDb> JournalFixture::unreachableJournal() const
{
    return std::make_unique<SyncJournalDb>(_folder.filePath(QStringLiteral("missing-folder/.sync_unreachable.db")));
}

QList<QVariantList> JournalFixture::rows(SyncJournalDb &journal, const QByteArray &sql)
{
    journal.close();
    return RawSqlite(journal.databaseFilePath()).rows(sql);
}

QVariant JournalFixture::value(SyncJournalDb &journal, const QByteArray &sql)
{
    journal.close();
    return RawSqlite(journal.databaseFilePath()).value(sql);
}

bool JournalFixture::exec(SyncJournalDb &journal, const QByteArray &sql)
{
    journal.close();
    RawSqlite db(journal.databaseFilePath());
    if (!db.exec(sql)) {
        qWarning() << "fixture statement failed:" << db.error() << sql;
        return false;
    }
    return true;
}

bool JournalFixture::failReads(SyncJournalDb &journal, const QByteArray &table)
{
    const QByteArray stored = table + "_stored";
    // Creating the view only parses json('not json'); the error comes when a query evaluates it.
    // SQLite cannot delete from a view directly, hence the INSTEAD OF trigger.
    return exec(journal,
                "ALTER TABLE " + table + " RENAME TO " + stored + ";"
                "CREATE VIEW " + table + " AS SELECT * FROM " + stored + " WHERE json('not json') IS NOT NULL;"
                "CREATE TRIGGER " + table + "_delete INSTEAD OF DELETE ON " + table + " BEGIN DELETE FROM " + stored
                    + " WHERE path = old.path; END;");
}

bool JournalFixture::failRecordWrites(SyncJournalDb &journal, const QByteArray &path)
{
    QByteArray literal = path;
    // Doubling quotes keeps the path one SQL literal: it's becomes it''s.
    literal.replace('\'', "''");
    const QByteArray condition = " WHEN new.path = '" + literal + "' BEGIN SELECT RAISE(ABORT, 'injected write failure'); END;";
    // Both triggers are needed because a record may be written by insert or by update. They are
    // stored in the database file, so they still apply after the journal reconnects.
    return exec(journal, "CREATE TRIGGER fail_insert BEFORE INSERT ON metadata" + condition
                    + "CREATE TRIGGER fail_update BEFORE UPDATE ON metadata" + condition);
}

void JournalTestCase::initTestCase()
{
    isolateUserFolders();
}

void JournalTestCase::init()
{
    _journal = _fixture.openJournal();
    // When this check fails in init(), Qt Test does not run the test function.
    QVERIFY(_journal->isOpen());
}

void JournalTestCase::cleanup()
{
    _journal.reset();
}

} // namespace TDC::Test
