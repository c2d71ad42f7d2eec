#pragma once

#include "syncjournaldb.h"

#include <QList>
#include <QObject>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

namespace TDC::Test {

// Journals in a temporary folder for tests of the journal's tables.
class JournalFixture
{
public:
    JournalFixture();

    // A new journal under a name of its own in the folder; connected unless
    // the connection fails (checked by the caller with isOpen()).
    std::unique_ptr<SyncJournalDb> openJournal();
    // A journal whose connection can never be made: its file would lie in a
    // folder that does not exist. Unlike a read-only folder, this also fails
    // for root.
    std::unique_ptr<SyncJournalDb> unreachableJournal() const;

    // Every row of sql, read from the journal's file beside the journal. The
    // journal holds its file exclusively, so it is closed first; its next
    // operation reconnects.
    static QList<QVariantList> rows(SyncJournalDb &journal, const QByteArray &sql);
    // The first column of the first row; a null QVariant when there is none.
    static QVariant value(SyncJournalDb &journal, const QByteArray &sql);
    // Runs sql on the journal's file beside the closed journal.
    static bool exec(SyncJournalDb &journal, const QByteArray &sql);
    // Makes every read of a table with a "path" column fail while the journal
    // still connects: the rows move to "<table>_stored" behind a view of the
    // table's name that raises an error when stepped and passes deletions on.
    static bool failReads(SyncJournalDb &journal, const QByteArray &table);
    // Makes every write of the file record of path fail with an SQL error; other records
    // and reads stay as they are.
    static bool failRecordWrites(SyncJournalDb &journal, const QByteArray &path);

private:
    QTemporaryDir _folder;
    int _counter = 0;
};

// The base of the tests of the journal's tables: each test function gets a new
// connected journal in _journal.
class JournalTestCase : public QObject
{
    Q_OBJECT

protected:
    JournalFixture _fixture;
    std::unique_ptr<SyncJournalDb> _journal;

private slots:
    void initTestCase();
    void init();
    void cleanup();
};

} // namespace TDC::Test
