// Selective-sync lists, the key-value store, the data fingerprint and the lock
// tokens of encrypted folders in the journal.

#include "journalfixture.h"
#include "logcapture.h"
#include "rawsqlite.h"
#include "syncjournaldb.h"
#include "testutils.h"

#include <QTest>

#include <unistd.h>

using namespace TDC;

// Most tests write through the journal and check both what its getters return and the rows
// underneath, because the two can differ, as with the slashes added on reading.
// listWriteIsDurable() needs a process that dies, so it starts this same executable again, and
// main() then acts as the writer instead of running tests. Lists are told apart by a type number
// stored in each row of one shared table.
class TestJournalSelectiveSync : public Test::JournalTestCase
{
    Q_OBJECT

    QStringList read(SyncJournalDb::SelectiveSyncListType type)
    {
        // Starts as false, so a call that never sets it counts as a failed read. A failure is only
        // logged and the list is returned as it came, which lets the tests use this helper
        // directly inside QCOMPARE.
        bool ok = false;
        const QStringList list = _journal->getSelectiveSyncList(type, &ok);
        if (!ok) {
            qWarning() << "reading the list" << type << "failed";
        }
        return list;
    }

private slots:
    void findPath_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("found");

        QTest::newRow("root list, any path") << QStringList{"/"} << "x/y" << true;
        QTest::newRow("root list, root") << QStringList{"/"} << "" << true;
        QTest::newRow("empty list") << QStringList{} << "a" << false;
        QTest::newRow("the folder") << QStringList{"a/"} << "a" << true;
        QTest::newRow("below the folder") << QStringList{"a/"} << "a/b" << true;
        QTest::newRow("deep below") << QStringList{"a/", "c/"} << "a/b/c/d" << true;
        // The slash at the end of an entry separates the folder from longer names: "ab/" does not
        // start with "a/".
        QTest::newRow("prefix of a name") << QStringList{"a/"} << "ab" << false;
        QTest::newRow("other folder") << QStringList{"a/"} << "b" << false;
        QTest::newRow("before every entry") << QStringList{"b/", "c/"} << "a" << false;
        // An entry covers itself and what lies below it, never its parent.
        QTest::newRow("parent of an entry") << QStringList{"a/b/"} << "a" << false;
        // In sorted order "b/y/" falls right after "b/x/", but that neighbour is a sibling and
        // does not cover it.
        QTest::newRow("between entries") << QStringList{"a/", "b/x/", "c/"} << "b/y" << false;
        QTest::newRow("letter case counts") << QStringList{"A/"} << "a/b" << false;
        QTest::newRow("last entry") << QStringList{"a/", "b/", "z/"} << "z/1" << true;
        // The nearest entry sorted before "a/b/" is "a/a/", which does not cover it; the match is
        // "a/", one step further back. Looking at the direct neighbour alone would miss it.
        QTest::newRow("nested entries") << QStringList{"a/", "a/a/"} << "a/b" << true;
        // Here two entries, "a/b/c/" and "a/b/d/", stand between the path and the "a/" that covers
        // it.
        QTest::newRow("nested entries, deep") << QStringList{"a/", "a/b/c/", "a/b/d/"} << "a/b/e/f" << true;
    }

    void findPath()
    {
        QFETCH(QStringList, list);
        QFETCH(QString, path);
        QFETCH(bool, found);
        // The lookup is static and works on the list alone, so no rows are stored for it. The
        // lists in the data are in sorted order.
        QCOMPARE(SyncJournalDb::findPathInSelectiveSyncList(list, path), found);
    }

    void listsRoundTrip()
    {
        QCOMPARE(read(SyncJournalDb::BlackList), QStringList());

        _journal->setSelectiveSyncList(SyncJournalDb::BlackList, {"x", "y/", "x"});
        _journal->setSelectiveSyncList(SyncJournalDb::UndecidedList, {"big"});
        // Setting a list replaces the rows of its own type only: "big" disappears, while the black
        // list written before stays.
        _journal->setSelectiveSyncList(SyncJournalDb::UndecidedList, {"new"});
        // Stored unchanged, read back with trailing slashes.
        QCOMPARE(Test::JournalFixture::rows(*_journal, "SELECT path, type FROM selectivesync ORDER BY type, rowid"),
                 (QList<QVariantList>{{"x", 1}, {"y/", 1}, {"x", 1}, {"new", 3}}));
        // The duplicate "x" survives both writing and reading, and the order is that of insertion.
        // An entry that already ends in a slash gets no second one.
        QCOMPARE(read(SyncJournalDb::BlackList), (QStringList{"x/", "y/", "x/"}));
        QCOMPARE(read(SyncJournalDb::UndecidedList), QStringList{"new/"});

        _journal->setSelectiveSyncList(SyncJournalDb::WhiteList, {""});
        QCOMPARE(read(SyncJournalDb::WhiteList), QStringList{"/"});
        // An empty list is a valid value and clears the rows of that type.
        _journal->setSelectiveSyncList(SyncJournalDb::WhiteList, {});
        QCOMPARE(read(SyncJournalDb::WhiteList), QStringList());
    }

    void listWriteIsDurable_data()
    {
        QTest::addColumn<bool>("writeList");
        QTest::newRow("list written") << true;
        QTest::newRow("nothing committed") << false;
    }

    // A child process writes in the journal's transaction and dies without
    // closing it: writing a list commits the list and what was pending.
    void listWriteIsDurable()
    {
        QFETCH(bool, writeList);

        const QString dbPath = _journal->databaseFilePath();
        // Destroys the parent's journal before the child starts, so that no connection of this
        // process can hold a lock or commit anything. The path has to be read before this, as the
        // object is gone afterwards.
        _journal.reset();
        int exitCode = -1;
        // The last argument is "1" when the child shall write the list. Otherwise it does not
        // match, and the child leaves only the conflict record in its open transaction.
        Test::runSelf({QStringLiteral("--child-write-and-die"), dbPath, writeList ? QStringLiteral("1") : QString()},
                      {}, &exitCode);
        // The child returns 1 when it cannot open the journal. Without this check, the "nothing
        // committed" case would also pass with a child that never wrote.
        QCOMPARE(exitCode, 0);

        // Reads the file through plain SQLite, so only what was really committed counts. With the
        // list written, the pending conflict record is there too; without it, both are missing.
        Test::RawSqlite raw(dbPath);
        QCOMPARE(raw.value("SELECT count(*) FROM conflicts").toInt(), writeList ? 1 : 0);
        QCOMPARE(raw.value("SELECT path FROM selectivesync WHERE type = 4"),
                 writeList ? QVariant(QStringLiteral("enc/")) : QVariant());
    }

    void addAndRemove()
    {
        // Stored out of order on purpose: the result of the next call shows that adding also
        // sorts.
        _journal->setSelectiveSyncList(SyncJournalDb::BlackList, {"c/", "a/"});

        Test::LogCapture log;
        const QStringList added = _journal->addSelectiveSyncLists(SyncJournalDb::BlackList, QStringLiteral("b"));
        QCOMPARE(added, (QStringList{"a/", "b/", "c/"}));
        QVERIFY(0 < log.count([](const auto &message) {
            return message.category == QLatin1String("cirrane.sync.database.sql") && message.text.startsWith("add \"b\" into");
        }));
        QCOMPARE(read(SyncJournalDb::BlackList), added);
        // "b" and "b/" name the same entry, so adding it again changes nothing.
        QCOMPARE(_journal->addSelectiveSyncLists(SyncJournalDb::BlackList, QStringLiteral("b/")), added);

        // Sorted case-sensitively.
        QCOMPARE(_journal->addSelectiveSyncLists(SyncJournalDb::BlackList, QStringLiteral("B")),
                 (QStringList{"B/", "a/", "b/", "c/"}));
        QCOMPARE(_journal->removeSelectiveSyncLists(SyncJournalDb::BlackList, QStringLiteral("a")),
                 (QStringList{"B/", "b/", "c/"}));

        // Removing what is not listed still rewrites the list in order.
        _journal->setSelectiveSyncList(SyncJournalDb::WhiteList, {"z", "m"});
        // Nothing matches "q", yet the stored rows change from z, m to m/, z/, now with their
        // slashes, as the query below shows.
        QCOMPARE(_journal->removeSelectiveSyncLists(SyncJournalDb::WhiteList, QStringLiteral("q")),
                 (QStringList{"m/", "z/"}));
        QCOMPARE(Test::JournalFixture::rows(*_journal, "SELECT path FROM selectivesync WHERE type = 2 ORDER BY rowid"),
                 (QList<QVariantList>{{"m/"}, {"z/"}}));
    }

    // A list that cannot be read completely is never written back: the black
    // list would lose its entries and their folders would be downloaded.
    void failedReadChangesNothing()
    {
        _journal->setSelectiveSyncList(SyncJournalDb::BlackList, {"private/", "huge/"});
        QVERIFY(Test::JournalFixture::failReads(*_journal, "selectivesync"));

        // Starts as true, so the failing read has to set it to false itself. The empty result
        // alone would look like a black list without entries.
        bool ok = true;
        QVERIFY(_journal->getSelectiveSyncList(SyncJournalDb::BlackList, &ok).isEmpty());
        QVERIFY(!ok);

        Test::LogCapture log;
        QCOMPARE(_journal->addSelectiveSyncLists(SyncJournalDb::BlackList, QStringLiteral("new")), QStringList());
        QCOMPARE(_journal->removeSelectiveSyncLists(SyncJournalDb::BlackList, QStringLiteral("huge")), QStringList());
        QVERIFY(log.hasWarning(QStringLiteral("Could not read the selective sync list")));
        // failReads() leaves the original rows reachable under this name, which allows a check
        // that neither call touched them.
        QCOMPARE(Test::JournalFixture::rows(*_journal, "SELECT path FROM selectivesync_stored ORDER BY rowid"),
                 (QList<QVariantList>{{"private/"}, {"huge/"}}));
    }

    void keyValueStore()
    {
        // 2 to the power of 40 does not fit in 32 bits, so a narrower integer anywhere between
        // writing and reading would change the value.
        _journal->keyValueStoreSet(QStringLiteral("last_sync"), qint64(1) << 40);
        _journal->keyValueStoreSet(QStringLiteral("placeholders_corrected"), 1);
        _journal->keyValueStoreSet(QStringLiteral("text"), QStringLiteral("12"));
        // The reads below must connect again and take the values from the database.
        _journal->close();
        QCOMPARE(_journal->keyValueStoreGetInt(QStringLiteral("last_sync"), -1), qint64(1) << 40);
        QCOMPARE(_journal->keyValueStoreGetInt(QStringLiteral("placeholders_corrected"), 0), 1);
        // The string "12" keeps the type text and is not turned into an integer by the column.
        QCOMPARE(Test::JournalFixture::value(*_journal, "SELECT typeof(value) FROM key_value_store WHERE key = 'text'"),
                 QVariant(QStringLiteral("text")));

        {
            // A key never set is the normal case of a new journal, no database error.
            Test::LogCapture log;
            QCOMPARE(_journal->keyValueStoreGetInt(QStringLiteral("absent"), 42), 42);
            QVERIFY(!log.hasWarning(QStringLiteral("database error:")));
        }

        // Deleting connects first, like every other operation.
        _journal->close();
        _journal->keyValueStoreDelete(QStringLiteral("last_sync"));
        QCOMPARE(_journal->keyValueStoreGetInt(QStringLiteral("last_sync"), -1), -1);
        // The other key is still there: deleting affects only the key it is given.
        QCOMPARE(_journal->keyValueStoreGetInt(QStringLiteral("placeholders_corrected"), 0), 1);
    }

    // A read that fails gives the default and says why, even for a key that is set.
    void keyValueStoreReadFailure()
    {
        _journal->keyValueStoreSet(QStringLiteral("last_sync"), 5);
        // The rows stay, behind a view that raises an error when stepped.
        QVERIFY(Test::JournalFixture::exec(*_journal,
                                           "ALTER TABLE key_value_store RENAME TO key_value_store_stored;"
                                           "CREATE VIEW key_value_store AS SELECT * FROM key_value_store_stored "
                                           "WHERE json('not json') IS NOT NULL;"));
        // Capturing starts after the table is replaced, so the warning found can only come from
        // the read.
        Test::LogCapture log;
        QCOMPARE(_journal->keyValueStoreGetInt(QStringLiteral("last_sync"), -1), -1);
        QVERIFY(log.hasWarning(QStringLiteral("database error:")));
    }

    void dataFingerprint()
    {
        QCOMPARE(_journal->dataFingerprint(), QByteArray());
        _journal->setDataFingerprint("first");
        QCOMPARE(_journal->dataFingerprint(), "first");
        _journal->setDataFingerprint("second");
        QCOMPARE(_journal->dataFingerprint(), "second");
        // The second fingerprint replaced the first rather than adding a row.
        QCOMPARE(Test::JournalFixture::value(*_journal, "SELECT count(*) FROM datafingerprint").toInt(), 1);
    }

    void lockedEncryptedFolders()
    {
        QCOMPARE(_journal->e2EeLockedFolder("none"), QByteArray());
        _journal->setE2EeLockedFolder("id1", "token1");
        _journal->setE2EeLockedFolder("id2", "token2");
        // Locking a folder that already has a token overwrites the token, which is why two folders
        // remain after three calls.
        _journal->setE2EeLockedFolder("id1", "token3");
        QCOMPARE(_journal->e2EeLockedFolder("id1"), "token3");
        auto folders = _journal->e2EeLockedFolders();
        // The comparison must not depend on the order in which the journal lists the folders.
        std::sort(folders.begin(), folders.end());
        QCOMPARE(folders, (QList<std::pair<QByteArray, QByteArray>>{{"id1", "token3"}, {"id2", "token2"}}));

        _journal->deleteE2EeLockedFolder("id1");
        // After deletion the folder reads like one that was never locked, and the other folder
        // keeps its token.
        QCOMPARE(_journal->e2EeLockedFolder("id1"), QByteArray());
        QCOMPARE(_journal->e2EeLockedFolders().size(), 1);
    }

    void unreachableJournal()
    {
        // None of the writes below has its outcome checked: they only have to return without a
        // database. The reads then must give their defaults, and the journal must still not exist
        // at the end.
        auto journal = _fixture.unreachableJournal();
        journal->setSelectiveSyncList(SyncJournalDb::BlackList, {"a/"});
        journal->keyValueStoreSet(QStringLiteral("k"), 1);
        journal->keyValueStoreDelete(QStringLiteral("k"));
        journal->setDataFingerprint("f");
        journal->setE2EeLockedFolder("id", "token");
        journal->deleteE2EeLockedFolder("id");

        bool ok = true;
        QVERIFY(journal->getSelectiveSyncList(SyncJournalDb::BlackList, &ok).isEmpty());
        QVERIFY(!ok);
        QVERIFY(journal->addSelectiveSyncLists(SyncJournalDb::BlackList, QStringLiteral("a")).isEmpty());
        // The default 7 comes back, not the 1 passed to keyValueStoreSet() above.
        QCOMPARE(journal->keyValueStoreGetInt(QStringLiteral("k"), 7), 7);
        QCOMPARE(journal->dataFingerprint(), QByteArray());
        QCOMPARE(journal->e2EeLockedFolder("id"), QByteArray());
        QVERIFY(journal->e2EeLockedFolders().isEmpty());
        QVERIFY(!journal->exists());
    }
};

// Runs either as the child of listWriteIsDurable() or as the normal test program. The child's
// option is handled first, because QTest would reject it as unknown.
int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--child-write-and-die") == 0) {
        SyncJournalDb journal(QString::fromLocal8Bit(argv[2]));
        if (!journal.open()) {
            return 1;
        }
        // Opens the transaction explicitly, so the conflict record that follows stays pending
        // until something commits it.
        journal.commitIfNeededAndStartNewTransaction(QStringLiteral("child"));
        journal.setConflictRecord({"pending", "id", 1, "etag", "base"});
        if (argc == 4 && qstrcmp(argv[3], "1") == 0) {
            journal.setSelectiveSyncList(SyncJournalDb::E2EeFoldersToUnblacklist, {"enc/"});
        }
        // Ends the process without running destructors. A plain return would destroy the journal
        // object and with it give the pending transaction a chance to be finished in an orderly
        // way.
        _exit(0);
    }
    QCoreApplication app(argc, argv);
    TestJournalSelectiveSync test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_journalselectivesync.moc"
