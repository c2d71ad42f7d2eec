// The journal object: its file name, connection set-up, schema, upgrades of
// older layouts, migration and the handling of broken or busy files.

#include "logcapture.h"
#include "rawsqlite.h"
#include "platform/volume.h"
#include "syncjournaldb.h"
#include "testutils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

using namespace TDC;
using Test::RawSqlite;

namespace {

// Expected result of RawSqlite::columns("metadata"): name and declared type of each column, in
// table order. A fresh journal and an upgraded one are both compared with this one string, so the
// upgrade has to append its columns in the order in which a new table declares them. A new column
// needs an entry here, at the place where both ways put it. Names are compared as stored, so
// lastShareStateFetchedTimestmap must keep the spelling that layout316 also uses.
const QByteArray metadataColumns = QByteArrayLiteral(
    "phash INTEGER(8), pathlen INTEGER, path VARCHAR(4096), inode INTEGER, uid INTEGER, gid INTEGER, mode INTEGER, "
    "modtime INTEGER(8), type INTEGER, md5 VARCHAR(32), fileid VARCHAR(128), remotePerm VARCHAR(128), filesize BIGINT, "
    "ignoredChildrenRemote INT, contentChecksum TEXT, contentChecksumTypeId INTEGER, e2eMangledName TEXT, "
    "isE2eEncrypted INTEGER, e2eCertificateFingerprint TEXT, isShared INTEGER, lastShareStateFetchedTimestmap INTEGER, "
    "sharedByMe INTEGER, lock INTEGER, lockType INTEGER, lockOwnerDisplayName TEXT, lockOwnerId TEXT, "
    "lockOwnerEditor TEXT, lockTime INTEGER, lockTimeout INTEGER, lockToken TEXT, isLivePhoto INTEGER, "
    "livePhotoFile TEXT, quotaBytesUsed BIGINT, quotaBytesAvailable BIGINT, localChangeTime INTEGER");

// The declared types are compared as text, so square and round brackets count: VARCHAR[32] and
// VARCHAR(32) would not match. The first five columns are those of oldestLayout, the other five
// have to be added by the upgrade.
const QByteArray blacklistColumns = QByteArrayLiteral(
    "path VARCHAR(4096), lastTryEtag VARCHAR[32], lastTryModtime INTEGER[8], retrycount INTEGER, "
    "errorstring VARCHAR[4096], lastTryTime INTEGER(8), ignoreDuration INTEGER(8), renameTarget VARCHAR(4096), "
    "errorCategory INTEGER(8), requestId VARCHAR(36)");

// The tables of a journal that older clients already had, before the columns
// that later versions added.
const QByteArray oldestLayout = QByteArrayLiteral(
    "CREATE TABLE metadata(phash INTEGER(8),pathlen INTEGER,path VARCHAR(4096),inode INTEGER,uid INTEGER,"
    "gid INTEGER,mode INTEGER,modtime INTEGER(8),type INTEGER,md5 VARCHAR(32),PRIMARY KEY(phash));"
    "CREATE TABLE uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount INTEGER,"
    "size INTEGER(8),modtime INTEGER(8),PRIMARY KEY(path));"
    "CREATE TABLE blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime INTEGER[8],"
    "retrycount INTEGER,errorstring VARCHAR[4096],PRIMARY KEY(path));"
    "CREATE TABLE conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER);"
    "CREATE TABLE version(major INTEGER(8),minor INTEGER(8),patch INTEGER(8),custom VARCHAR(256));");

// The layout of a 3.16 client: everything up to the sharing columns.
const QByteArray layout316 = QByteArrayLiteral(
    "CREATE TABLE metadata(phash INTEGER(8),pathlen INTEGER,path VARCHAR(4096),inode INTEGER,uid INTEGER,"
    "gid INTEGER,mode INTEGER,modtime INTEGER(8),type INTEGER,md5 VARCHAR(32),fileid VARCHAR(128),"
    "remotePerm VARCHAR(128),filesize BIGINT,ignoredChildrenRemote INT,contentChecksum TEXT,"
    "contentChecksumTypeId INTEGER,e2eMangledName TEXT,isE2eEncrypted INTEGER,e2eCertificateFingerprint TEXT,"
    "isShared INTEGER,lastShareStateFetchedTimestmap INTEGER,sharedByMe INTEGER,PRIMARY KEY(phash));"
    "CREATE INDEX metadata_fileid ON metadata(fileid);"
    "CREATE TABLE uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount INTEGER,"
    "size INTEGER(8),modtime INTEGER(8),contentChecksum TEXT,PRIMARY KEY(path));"
    "CREATE TABLE blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime INTEGER[8],"
    "retrycount INTEGER,errorstring VARCHAR[4096],lastTryTime INTEGER(8),ignoreDuration INTEGER(8),"
    "renameTarget VARCHAR(4096),errorCategory INTEGER(8),requestId VARCHAR(36),PRIMARY KEY(path));"
    "CREATE TABLE conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER,basePath TEXT);"
    "CREATE TABLE checksumtype(id INTEGER PRIMARY KEY,name TEXT UNIQUE);"
    "INSERT INTO checksumtype VALUES (1, 'SHA1');"
    "CREATE TABLE downloadinfo(path VARCHAR(4096),tmpfile VARCHAR(4096),etag VARCHAR(32),errorcount INTEGER,"
    "PRIMARY KEY(path));"
    "INSERT INTO downloadinfo VALUES ('plain/f', 'plain/.f.~1a2b3c4d', 'F', 2);"
    "CREATE TABLE version(major INTEGER(8),minor INTEGER(8),patch INTEGER(8),custom VARCHAR(256));");

// One row of the metadata table as an older client would have left it, together with the values
// that the upgrade test compares after opening.
struct OldRecord
{
    // Path relative to the sync folder, without a leading slash. It goes into the SQL text
    // unescaped, so it must not contain a quote or a percent sign followed by a digit.
    QByteArray path;
    // Number of the item type as stored: 0 is a file, 2 a directory, 4 a virtual file.
    int type;
    QByteArray etag;
    // Value for the isE2eEncrypted column. Only the newer of the two INSERT forms writes it.
    int encryption;
    // Refers to the checksumtype table. Its row 1 is SHA1 in layout316, and 0 stands for no type.
    int checksumTypeId;
};

// Two small trees that differ in the encryption of their top directory. Everything below "enc" is
// stored as unencrypted, which is the state that the correction step looks for, and "enc/virtual"
// is there because that step must leave virtual files alone. Directories have the etag "E" and the
// others "F", so an invalidation that reaches too far shows up at once.
const QList<OldRecord> oldRecords = {
    {"plain", 2, "E", 0, 0},      {"plain/f", 0, "F", 0, 1}, {"plain/g", 0, "F", 0, 0},
    {"enc", 2, "E", 1, 0},        {"enc/f", 0, "F", 0, 0},   {"enc/d", 2, "E", 0, 0},
    {"enc/virtual", 4, "F", 0, 0},
};

// Inserts oldRecords with plain SQL, because going through the journal class would upgrade the
// tables first. The flag must fit the layout: with true, the statement names columns that
// oldestLayout does not have. Stops at the first failing statement and returns false; the rows
// before it stay.
bool insertOldRecords(RawSqlite &db, bool withNewerColumns)
{
    // The inode 7 and the modification time are the same for all rows, as no test here looks at
    // them.
    for (const auto &rec : oldRecords) {
        QByteArray sql = withNewerColumns
            ? "INSERT INTO metadata (phash, pathlen, path, inode, modtime, type, md5, fileid, contentChecksum, "
              "contentChecksumTypeId, isE2eEncrypted) VALUES (%1, %2, '%3', 7, 1700000000, %4, '%5', 'id', 'abc', "
              "%6, %7);"
            : "INSERT INTO metadata (phash, pathlen, path, inode, modtime, type, md5) VALUES (%1, %2, '%3', 7, "
              "1700000000, %4, '%5');";
        // Each arg() call replaces the lowest numbered placeholder that is left, so the order of
        // the calls must follow the numbers. The short statement ends at %5; the last two calls
        // then find nothing to replace, leave the text as it is and merely print a Qt warning. The
        // key comes from getPHash, so each row has the hash that the journal class itself computes
        // for that path.
        sql = QString::fromLatin1(sql)
                  .arg(SyncJournalDb::getPHash(rec.path))
                  .arg(rec.path.size())
                  .arg(QString::fromUtf8(rec.path))
                  .arg(rec.type)
                  .arg(QString::fromUtf8(rec.etag))
                  .arg(rec.checksumTypeId)
                  .arg(rec.encryption)
                  .toUtf8();
        if (!db.exec(sql)) {
            return false;
        }
    }
    return true;
}

// Writes a minimal record of path.
bool writeRecord(SyncJournalDb &journal, const QByteArray &path, VorelEnums::ItemType type = VorelEnums::ItemTypeFile)
{
    // All other fields keep their defaults. The journal need not be open: several tests call this
    // on one that was only constructed, and setFileRecord then opens it.
    SyncJournalFileRecord rec;
    rec._path = path;
    rec._type = type;
    rec._modtime = 1;
    return static_cast<bool>(journal.setFileRecord(rec));
}

// Shortens the waits on a busy database; restores the defaults when it goes.
struct QuickBusyPolicy
{
    // The policy is shared by the whole process, not bound to one journal. Make the object before
    // the journal that is to fail quickly, and do not nest two of them: the inner one's destructor
    // would bring back the defaults while the outer one still lives.
    QuickBusyPolicy()
    {
        SqlRetryPolicy policy;
        policy.busyTimeoutMs = 10;
        policy.maxAttempts = 2;
        // Does nothing instead of sleeping, so the pause between the two attempts costs no time.
        policy.sleep = [](int) {};
        SqlRetryPolicy::set(policy);
    }
    // Runs also when a failed QVERIFY returns early from the test, so later tests do not inherit
    // the short waits.
    ~QuickBusyPolicy() { SqlRetryPolicy::reset(); }
};

// Tells whether a file is still the same one. The inode changes when the file is replaced by a
// copy with equal contents, the hash when it is rewritten in place; either one alone would miss a
// case.
struct FileIdentity
{
    ino_t inode = 0;
    QByteArray contentHash;
    bool operator==(const FileIdentity &) const = default;
};

// Returns the default value, inode 0 and an empty hash, for a file that is not there. Two missing
// files therefore compare equal, and a caller has to make sure that the file exists before it
// takes the first identity.
FileIdentity identityOf(const QString &path)
{
    struct stat info {};
    if (stat(QFile::encodeName(path).constData(), &info) != 0) {
        return {};
    }
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return {info.st_ino, QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1)};
}

} // namespace

// Each test works in a temporary folder of its own, so the journal names may repeat between tests.
// Where the tables are examined with RawSqlite, the journal lives in an inner block: it has to be
// gone before the raw connection reads the file, since an open journal can keep others out. Qt
// Test calls each _data slot ahead of the test with the same name and runs that test once per row.
class TestSyncJournalDb : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test, so the isolation is in place before any
    // journal is made.
    void initTestCase() { Test::isolateUserFolders(); }

    // The name depends on the server URL, the remote path and the user, and not on the local
    // folder. The fixed value is compared on purpose: with another derivation a client would look
    // for its journal under a new name and not find the one it has.
    void fileNameOfTheJournal()
    {
        Test::TemporaryTree folder;
        const QUrl url(QStringLiteral("https://cloud.example.org"));
        const QString name =
            SyncJournalDb::makeDbName(folder.path(), url, QStringLiteral("/Documents"), QStringLiteral("alice"));
        QCOMPARE(name, QStringLiteral(".sync_75c71daa82d7.db"));
        // The probe leaves nothing behind.
        QVERIFY(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());

        // Same account and remote path but another local folder: the name stays the same.
        QCOMPARE(SyncJournalDb::makeDbName(QStringLiteral("/elsewhere"), url, QStringLiteral("/Documents"),
                                           QStringLiteral("alice")),
                 name);
        // Each entry changes one of the inputs that count and must lead to a different name.
        const QStringList others = {
            SyncJournalDb::makeDbName(folder.path(), url, QStringLiteral("/Documents"), QStringLiteral("bob")),
            SyncJournalDb::makeDbName(folder.path(), QUrl(QStringLiteral("https://other.example.org")),
                                      QStringLiteral("/Documents"), QStringLiteral("alice")),
            SyncJournalDb::makeDbName(folder.path(), url, QStringLiteral("/Photos"), QStringLiteral("alice")),
            // A user name with a placeholder in it is taken as it is.
            SyncJournalDb::makeDbName(folder.path(), url, QStringLiteral("/Documents"), QStringLiteral("%2")),
        };
        // Besides being different, each name must have the fixed form: the prefix, twelve
        // lower-case hexadecimal digits and the suffix. For the user "%2" this also shows that no
        // placeholder is left in the result.
        for (const auto &other : others) {
            QVERIFY(other != name);
            QVERIFY(QRegularExpression(QStringLiteral("^\\.sync_[0-9a-f]{12}\\.db$")).match(other).hasMatch());
        }
    }

    // The returned name looks like any other, so a caller cannot see the failure from it. The log
    // message is the only sign that this test finds.
    void unwritableFolderIsReported()
    {
        Test::LogCapture log;
        const QString name = SyncJournalDb::makeDbName(QStringLiteral("/nonexistent/folder"), QUrl(), QString(),
                                                       QStringLiteral("alice"));
        QVERIFY(name.startsWith(QLatin1String(".sync_")));
        QVERIFY(log.hasMessage(QStringLiteral("Could not find a writable database path")));
    }

    // The hash is the primary key of the metadata table. A different result for the same path
    // would make the records of existing journals unreachable, so the numbers below are fixed and
    // must not be adapted to a changed implementation.
    void pathHash_data()
    {
        QTest::addColumn<QByteArray>("path");
        // Signed, because SQLite stores integers as signed 64-bit values. The negative rows cover
        // hashes with the top bit set.
        QTest::addColumn<qint64>("hash");
        // lookup8 at level 0 over the UTF-8 bytes; the values cover every tail
        // length class (none, a, a+b, a+b+c) and a path longer than one block.
        QTest::newRow("empty") << QByteArray() << Q_INT64_C(-8235331962034358849);
        QTest::newRow("a") << QByteArray("a") << Q_INT64_C(2110215103713784748);
        QTest::newRow("abc") << QByteArray("abc") << Q_INT64_C(-7155887566424083901);
        QTest::newRow("a/b") << QByteArray("a/b") << Q_INT64_C(-1132705550295867721);
        QTest::newRow("a/b/c") << QByteArray("a/b/c") << Q_INT64_C(-2145145562254585694);
        // lookup8 consumes blocks of 24 bytes, so 25 bytes are one block and a tail of 1, and the
        // 30 bytes of the next row one block and a tail of 6.
        QTest::newRow("25 bytes") << QByteArray("Documents/Report 2024.odt") << Q_INT64_C(4330259797463274227);
        QTest::newRow("30 bytes") << QByteArray("Four score and seven years ago") << Q_INT64_C(-1047157364321061954);
        // Twelve characters but 18 bytes in UTF-8. Hashing the characters in another encoding
        // fails here, while the plain ASCII rows could still pass.
        QTest::newRow("non-ASCII") << QStringLiteral("Grüße/東京.txt").toUtf8() << Q_INT64_C(4456515469613182902);
        // 48 + 2 = 50 bytes: two full blocks and a tail of 2, so the state has to be carried from
        // one block to the next.
        QTest::newRow("two blocks") << QByteArray(48, 'x') + "yz" << Q_INT64_C(4332721454774135791);
    }
    void pathHash()
    {
        QFETCH(QByteArray, path);
        QFETCH(qint64, hash);
        QCOMPARE(SyncJournalDb::getPHash(path), hash);
    }

    // Fixes the layout that a new journal gets, including the order in which tables and indexes
    // are created. A change to the schema has to be made here and in the upgrade path alike.
    void freshJournalLayout()
    {
        Test::TemporaryTree folder;
        const QString dbPath = folder.file(QStringLiteral(".sync_000000000001.db"));
        {
            SyncJournalDb journal(dbPath);
            // Constructing the object does not create the file; that happens in open().
            QVERIFY(!journal.isOpen());
            QVERIFY(!journal.exists());
            QVERIFY(journal.open());
            QVERIFY(journal.isOpen());
            QVERIFY(journal.exists());
            QCOMPARE(journal.databaseFilePath(), dbPath);
        }

        RawSqlite raw(dbPath);
        // Ordering by rowid gives the order of creation, so a table that is created earlier or
        // later than listed fails the comparison too.
        QCOMPARE(raw.rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid"),
                 (QList<QVariantList>{{"metadata"}, {"key_value_store"}, {"downloadinfo"}, {"uploadinfo"},
                                      {"blacklist"}, {"async_poll"}, {"selectivesync"}, {"checksumtype"},
                                      {"datafingerprint"}, {"flags"}, {"conflicts"}, {"caseconflicts"},
                                      {"version"}, {"e2EeLockedFolders"}}));
        QCOMPARE(raw.columns("metadata"), QString::fromLatin1(metadataColumns));
        QCOMPARE(raw.columns("blacklist"), QString::fromLatin1(blacklistColumns));
        QCOMPARE(raw.columns("conflicts"),
                 QStringLiteral("path TEXT, baseFileId TEXT, baseEtag TEXT, baseModtime INTEGER, basePath TEXT, "
                                "downloadedEtag TEXT"));
        // The default is reported as the text of its expression, hence "-1" as a string. NOTNULL
        // is a keyword in SQLite, so the column of that name has to be quoted.
        QCOMPARE(raw.rows("SELECT name, dflt_value, \"notnull\" FROM pragma_table_info('metadata') "
                          "WHERE name LIKE 'quota%'"),
                 (QList<QVariantList>{{"quotaBytesUsed", "-1", 1}, {"quotaBytesAvailable", "-1", 1}}));
        // SQLite makes indexes of its own for PRIMARY KEY and UNIQUE. Those have no SQL text, and
        // the condition leaves them out.
        QCOMPARE(raw.rows("SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY rowid"),
                 (QList<QVariantList>{{"metadata_fileid"}, {"metadata_inode"}, {"metadata_path"},
                                      {"metadata_parent"}, {"metadata_e2e_id"}, {"metadata_e2e_status"},
                                      {"caseconflicts_basePath"}, {"blacklist_index"}}));
        // Exactly one row is expected. The typeof() column shows that the digits were stored as
        // text and not as a number.
        QCOMPARE(raw.rows("SELECT major, minor, patch, custom, typeof(custom) FROM version"),
                 (QList<QVariantList>{{33, 0, 7, "20261104", "text"}}));
        // WAL mode is recorded in the database file, so a second connection sees what the journal
        // chose.
        QCOMPARE(raw.value("PRAGMA journal_mode"), QVariant(QStringLiteral("wal")));
    }

    // On the two FAT types the journal must avoid WAL and synchronise fully; on the others it uses
    // WAL with the lighter setting. The first column holds the type names as they appear in the
    // mount table.
    void journalModeByFileSystem_data()
    {
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<QString>("journalMode");
        // The quotation marks belong to the expected value, because the log message prints it with
        // them.
        QTest::addColumn<QString>("synchronous");
        QTest::newRow("FAT32") << "vfat" << "delete" << "\"FULL\"";
        QTest::newRow("exFAT") << "exfat" << "delete" << "\"FULL\"";
        QTest::newRow("NTFS") << "ntfs3" << "wal" << "\"NORMAL\"";
        QTest::newRow("ext4") << "ext4" << "wal" << "\"NORMAL\"";
    }
    // Gives the platform code a mount table in which the temporary folder seems to be a mount
    // point of the wanted type, and then checks both the log and the resulting database.
    void journalModeByFileSystem()
    {
        QFETCH(QString, fileSystem);
        QFETCH(QString, journalMode);
        QFETCH(QString, synchronous);
        Test::TemporaryTree folder;
        // The mount table is compared by path, so symbolic links in the location of the temporary
        // folder have to be resolved first.
        const QString mountPoint = QFileInfo(folder.path()).canonicalFilePath();
        // Two mounts: ext4 at the root and the tested type at the folder itself. Both contain the
        // journal, and the deeper one must win; otherwise the FAT rows would be taken for ext4.
        QVERIFY(Test::writeFile(folder.path(), QStringLiteral("mountinfo"),
                                "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:17 / " + mountPoint.toUtf8() + " rw - "
                                    + fileSystem.toUtf8() + " /dev/sdb1 rw\n"));
        Platform::setMountTableFile(folder.file(QStringLiteral("mountinfo")));
        const QString dbPath = folder.file(QStringLiteral(".sync_00000000000a.db"));
        {
            Test::LogCapture log;
            SyncJournalDb journal(dbPath);
            // The normal mount table is back before open() runs, so this passes only if the
            // constructor already looks up the file system and keeps the result. Resetting it here
            // also means that no failing check below can leave the made-up table in use.
            Platform::setMountTableFile(QString());
            QVERIFY(journal.open());
            QVERIFY(log.hasMessage(QStringLiteral("sqlite3 synchronous= ") + synchronous));
            // Compares two booleans: the message must appear for the FAT types and must be absent
            // for the others.
            QCOMPARE(log.hasMessage(QStringLiteral("Filesystem contains FAT - using DELETE journal mode")),
                     journalMode == QLatin1String("delete"));
        }
        // Only WAL is remembered in the file. A raw connection to any other database reports
        // "delete", the default of SQLite.
        QCOMPARE(RawSqlite(dbPath).value("PRAGMA journal_mode").toString(), journalMode);
    }

    // A transaction left open by the set-up would be committed here without a word. The message
    // about a missing one proves that open() finished its own.
    void setUpLeavesNoTransaction()
    {
        Test::TemporaryTree folder;
        SyncJournalDb journal(folder.file(QStringLiteral(".sync_000000000002.db")));
        QVERIFY(journal.open());
        // Starts after open(), so that just the messages of the commit are looked at.
        Test::LogCapture log;
        journal.commit(QStringLiteral("x"), false);
        QVERIFY(log.hasMessage(QStringLiteral("No database Transaction to commit")));
        QVERIFY(!log.hasMessage(QStringLiteral("ERROR committing")));
    }

    // On Unix a deleted file stays usable through an open connection, and SQLite itself would go
    // on without an error while all changes are lost. The journal has to notice the missing path:
    // the first call fails and closes the connection, the next one opens a new and empty database.
    void deletedFileFailsOnceThenStartsAfresh()
    {
        Test::TemporaryTree folder;
        const QString dbPath = folder.file(QStringLiteral(".sync_000000000003.db"));
        SyncJournalDb journal(dbPath);
        QVERIFY(writeRecord(journal, "a"));
        for (const auto &suffix : {"", "-wal", "-shm"}) {
            // The result is not checked, since not every side file has to exist.
            QFile::remove(dbPath + QLatin1String(suffix));
        }

        Test::LogCapture log;
        SyncJournalFileRecord found;
        QVERIFY(!journal.getFileRecord(QByteArray("a"), &found));
        QVERIFY(log.hasMessage(QStringLiteral("Database open, but file")));
        QVERIFY(!journal.isOpen());

        // Success with an invalid record means "no such entry": the lookup worked, but the record
        // written above went away with the old file.
        QVERIFY(journal.getFileRecord(QByteArray("a"), &found));
        QVERIFY(!found.isValid());
        QVERIFY(QFileInfo::exists(dbPath));
        QVERIFY(writeRecord(journal, "a"));
    }

    // Two clients on one folder: the second must give up without harming the
    // journal the first one holds.
    void busyJournalIsLeftAlone()
    {
        Test::TemporaryTree folder;
        const QString dbPath = folder.file(QStringLiteral(".sync_000000000004.db"));
        SyncJournalDb first(dbPath);
        QVERIFY(writeRecord(first, "kept"));
        // The WAL must exist before its identity is taken, because two missing files would compare
        // as equal.
        QVERIFY(QFileInfo::exists(dbPath + QStringLiteral("-wal")));
        const FileIdentity db = identityOf(dbPath);
        const FileIdentity wal = identityOf(dbPath + QStringLiteral("-wal"));

        {
            // Made before the second journal, so that its attempts to open use the short waits.
            QuickBusyPolicy quick;
            Test::LogCapture log;
            SyncJournalDb second(dbPath);
            QVERIFY(!second.open());
            QVERIFY(!second.isOpen());
            // Code 5 is SQLITE_BUSY. It has to be told apart from a damaged file, because a
            // damaged one is moved away and replaced.
            QVERIFY(log.hasMessage(QStringLiteral("code 5")));
            QVERIFY(!log.hasMessage(QStringLiteral("removing broken db")));
        }

        // Compared after the second journal is gone, so that anything its destructor does is
        // covered as well. Neither file may have been replaced or changed.
        QCOMPARE(identityOf(dbPath), db);
        QCOMPARE(identityOf(dbPath + QStringLiteral("-wal")), wal);
        // The Hidden flag is needed here, because journal names start with a dot and would
        // otherwise not be listed at all.
        QVERIFY(QDir(folder.path()).entryList({QStringLiteral("*broken*")}, QDir::Files | QDir::Hidden).isEmpty());
        SyncJournalFileRecord found;
        // The first journal must still be able to read its record through the connection it had
        // all along.
        QVERIFY(first.getFileRecord(QByteArray("kept"), &found));
        QVERIFY(found.isValid());
    }

    // SQLite reads the file only when the first statement needs it, so the damage appears during
    // the set-up and not when the connection is made. The journal must then open in the same call,
    // with a new database in place of the old one.
    void corruptJournalIsReplacedAndKeptAside()
    {
        Test::TemporaryTree folder;
        const QString dbPath = folder.file(QStringLiteral(".sync_000000000005.db"));
        // A page full of one letter lacks the header that each SQLite file starts with, so it is
        // not accepted as a database.
        QVERIFY(Test::writeFile(folder.path(), QStringLiteral(".sync_000000000005.db"), QByteArray(4096, 'z')));
        SyncJournalDb journal(dbPath);
        QVERIFY(journal.open());
        const QStringList aside =
            QDir(folder.path()).entryList({QStringLiteral(".sync_000000000005.db.broken-*")}, QDir::Files | QDir::Hidden);
        QCOMPARE(aside.size(), 1);
        // The old file is kept with its contents unchanged, not deleted or truncated.
        QCOMPARE(Test::readFile(folder.path(), aside.first()), QByteArray(4096, 'z'));
    }

    // The journal and its side files are readable by their owner only, also when an older
    // version left them open to others; a journal path with names of every script.
    void journalFilesArePrivate_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new") << false;
        QTest::newRow("left open to others") << true;
    }
    void journalFilesArePrivate()
    {
        QFETCH(bool, existing);
        Test::TemporaryTree folder;
        // Holds letters composed of two code points and a character outside the basic plane. The
        // path must reach the file system exactly as given, since a normalised form would name
        // another directory.
        const QString dir = folder.file(QStringLiteral("Übersicht/日本語/e\u0301te\u0301 🎉"));
        QVERIFY(QDir().mkpath(dir));
        const QString dbPath = dir + QStringLiteral("/.sync_000000000007.db");
        // Gives the nine permission bits, or -1 when the file does not exist.
        const auto modeOf = [](const QString &path) {
            struct stat info = {};
            return stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
        };
        if (existing) {
            {
                SyncJournalDb journal(dbPath);
                QVERIFY(journal.open());
            }
            // SQLite removes the WAL when the last connection closes, so an empty one is put in
            // place to have a side file with the wrong mode. SQLite accepts an empty WAL.
            QVERIFY(Test::writeFile(dir, QStringLiteral(".sync_000000000007.db-wal"), QByteArray()));
            // Opening an existing file does not change its mode, so the journal has to correct
            // both of these itself.
            for (const QString &path : QStringList{dbPath, dbPath + QStringLiteral("-wal")}) {
                QVERIFY(chmod(QFile::encodeName(path).constData(), 0644) == 0);
            }
        }
        SyncJournalDb journal(dbPath);
        QVERIFY(journal.open());
        // The write makes SQLite create the side files it needs; without it there could be nothing
        // to look at.
        QVERIFY(writeRecord(journal, "a.txt"));
        QCOMPARE(modeOf(dbPath), 0600);
        // Which side files there are depends on the journal mode and the locking.
        for (const char *suffix : {"-wal", "-shm", "-journal"}) {
            const int mode = modeOf(dbPath + QLatin1String(suffix));
            // A missing file is fine, one with any other mode is not. The suffix is the message of
            // a failure, as the loop would otherwise not tell which file it was.
            QVERIFY2(mode == -1 || mode == 0600, suffix);
        }
    }

    // The rows stand on both sides of two limits. Versions before 2.3.0, and a journal without a
    // version row, must have the etags of their directories invalidated. The encryption status is
    // corrected for 3.16.2 and no longer for 3.17.0. The last row comes from a newer client and
    // must open as well. With oldestLayout the value of encryptionCorrected is not used, because
    // the test skips that comparison.
    void upgradeFromOlderVersions_data()
    {
        QTest::addColumn<QByteArray>("layout");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<bool>("encryptionCorrected");
        QTest::newRow("1.8.1") << oldestLayout << "1, 8, 1" << true << false;
        QTest::newRow("2.2.9") << oldestLayout << "2, 2, 9" << true << false;
        QTest::newRow("2.3.0") << oldestLayout << "2, 3, 0" << false << false;
        QTest::newRow("no version row") << oldestLayout << QString() << true << false;
        QTest::newRow("3.16.2") << layout316 << "3, 16, 2" << false << true;
        QTest::newRow("3.17.0") << layout316 << "3, 17, 0" << false << false;
        QTest::newRow("33.0.7") << layout316 << "33, 0, 7" << false << false;
        QTest::newRow("newer") << layout316 << "34, 1, 0" << false << false;
    }
    // Builds an old journal with plain SQL, lets the journal class upgrade it, checks what its
    // methods return and finally compares the tables on disk.
    void upgradeFromOlderVersions()
    {
        QFETCH(QByteArray, layout);
        QFETCH(QString, version);
        QFETCH(bool, forced);
        QFETCH(bool, encryptionCorrected);

        Test::TemporaryTree folder;
        const QString dbPath = folder.file(QStringLiteral(".sync_000000000006.db"));
        {
            RawSqlite raw(dbPath);
            QVERIFY2(raw.exec(layout), qPrintable(raw.error()));
            QVERIFY2(insertOldRecords(raw, layout == layout316), qPrintable(raw.error()));
            // An empty version leaves the table without a row, which is the "no version row" case.
            // The word 'kept' marks the row, so that the end of the test can tell whether it was
            // rewritten.
            if (!version.isEmpty()) {
                QVERIFY(raw.exec("INSERT INTO version VALUES (" + version.toUtf8() + ", 'kept');"));
            }
        }

        {
            SyncJournalDb journal(dbPath);
            QVERIFY(journal.open());
            for (const auto &old : oldRecords) {
                SyncJournalFileRecord rec;
                QVERIFY(journal.getFileRecord(old.path, &rec));
                QVERIFY(rec.isValid());
                // Directories only: in the 1.8.1 row "plain" changes from "E" to "_invalid_",
                // while "plain/f" keeps "F".
                const bool invalidated = forced && old.type == 2;
                QCOMPARE(rec._etag, invalidated ? QByteArray("_invalid_") : old.etag);
                // The old tables have no quota columns, so existing rows must take -1 from the
                // default of the added ones.
                QCOMPARE(rec._folderQuota.bytesUsed, -1);
                QCOMPARE(rec._folderQuota.bytesAvailable, -1);
                QCOMPARE(rec._localChangeTime, unknownChangeTime);
                // The oldest layout has neither checksum nor encryption columns, so there are no
                // stored values to compare below.
                if (layout != layout316) {
                    continue;
                }
                // The header joins the name of the type and the checksum. Each row was stored with
                // 'abc', but only "plain/f" has type 1 and gives "SHA1:abc"; with type 0 the
                // header stays empty.
                QCOMPARE(rec._checksumHeader, old.checksumTypeId ? QByteArray("SHA1:abc") : QByteArray());
                // Files and plain directories inside an encrypted folder that
                // were stored as unencrypted get the migrated status.
                const bool corrected = encryptionCorrected && old.path.startsWith("enc/") && old.type != 4;
                // Status 4 is the migrated one. For 3.16.2 "enc/f" and "enc/d" change from 0 to 4,
                // "enc" keeps its 1 and "enc/virtual" its 0. For the later versions nothing
                // changes.
                QCOMPARE(static_cast<int>(rec._e2eEncryptionStatus), corrected ? 4 : old.encryption);
            }
            // A download record of a version that kept no inode stays readable, without one:
            // its temporary file is never continued.
            const auto info = journal.getDownloadInfo(QStringLiteral("plain/f"));
            // Only layout316 comes with a downloadinfo table and a row in it. For the oldest
            // layout the table is created empty, and the lookup returns a record that is not
            // valid.
            QCOMPARE(info._valid, layout == layout316);
            QCOMPARE(info._inode, quint64(0));
            if (layout == layout316) {
                QCOMPARE(info._tmpfile, QStringLiteral("plain/.f.~1a2b3c4d"));
                QCOMPARE(info._errorCount, 2);
            }
        }

        RawSqlite raw(dbPath);
        // An upgraded table must equal a fresh one, column by column and in the same order.
        QCOMPARE(raw.columns("metadata"), QString::fromLatin1(metadataColumns));
        QCOMPARE(raw.columns("blacklist"), QString::fromLatin1(blacklistColumns));
        // ALTER TABLE appends a column at the end, so it is enough to look at the last ones here.
        QVERIFY(raw.columns("uploadinfo").endsWith(QLatin1String("contentChecksum TEXT")));
        QVERIFY(raw.columns("downloadinfo").endsWith(QLatin1String("inode INTEGER")));
        QVERIFY(raw.columns("conflicts").endsWith(QLatin1String("basePath TEXT, downloadedEtag TEXT")));
        // With the current version the row is not touched and 'kept' survives. In all other cases,
        // the newer client included, it is replaced. The comparison below also demands that one
        // row is left and not two.
        const QString custom = version == QLatin1String("33, 0, 7") ? QStringLiteral("kept") : QStringLiteral("20261104");
        QCOMPARE(raw.rows("SELECT major, minor, patch, custom FROM version"),
                 (QList<QVariantList>{{33, 0, 7, custom}}));
    }

    // A journal may have both quota columns but without the NOT NULL default of -1. The journal
    // must replace them, and the values they held are dropped on the way.
    void quotaColumnsWithoutDefaultAreRecreated()
    {
        Test::TemporaryTree folder;
        const QString dbPath = folder.file(QStringLiteral(".sync_000000000007.db"));
        {
            SyncJournalDb journal(dbPath);
            QVERIFY(writeRecord(journal, "dir", VorelEnums::ItemTypeDirectory));
        }
        {
            RawSqlite raw(dbPath);
            // Rebuilds that state from a current journal. The values 5 and 6 make the difference
            // visible: if the columns were kept, the record would return them instead of -1.
            QVERIFY2(raw.exec("ALTER TABLE metadata DROP COLUMN quotaBytesUsed;"
                              "ALTER TABLE metadata DROP COLUMN quotaBytesAvailable;"
                              "ALTER TABLE metadata ADD COLUMN quotaBytesUsed BIGINT;"
                              "ALTER TABLE metadata ADD COLUMN quotaBytesAvailable BIGINT;"
                              "UPDATE metadata SET quotaBytesUsed = 5, quotaBytesAvailable = 6;"),
                     qPrintable(raw.error()));
        }
        {
            SyncJournalDb journal(dbPath);
            SyncJournalFileRecord rec;
            QVERIFY(journal.getFileRecord(QByteArray("dir"), &rec));
            QCOMPARE(rec._folderQuota.bytesUsed, -1);
            QCOMPARE(rec._folderQuota.bytesAvailable, -1);
        }
        RawSqlite raw(dbPath);
        // The rows come in table order, so used bytes must again stand before available bytes.
        QCOMPARE(raw.rows("SELECT name, type, dflt_value, \"notnull\" FROM pragma_table_info('metadata') "
                          "WHERE name LIKE 'quota%'"),
                 (QList<QVariantList>{{"quotaBytesUsed", "BIGINT", "-1", 1},
                                      {"quotaBytesAvailable", "BIGINT", "-1", 1}}));
    }

    // Both columns came with one version, but a journal whose blacklist lacks
    // one of them must still open: the blacklist lookup reads both.
    void blacklistUpgradeCompletesAPartialTable()
    {
        Test::TemporaryTree folder;
        const QString dbPath = folder.file(QStringLiteral(".sync_000000000008.db"));
        {
            RawSqlite raw(dbPath);
            // This table has lastTryTime but not ignoreDuration, so looking for just one of the
            // two would give the wrong answer for the other.
            QVERIFY(raw.exec("CREATE TABLE blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],"
                             "lastTryModtime INTEGER[8],retrycount INTEGER,errorstring VARCHAR[4096],"
                             "lastTryTime INTEGER(8),PRIMARY KEY(path));"));
        }
        {
            SyncJournalDb journal(dbPath);
            QVERIFY(journal.open());
        }
        RawSqlite raw(dbPath);
        // The column that was there keeps its place and is not added a second time, which SQLite
        // would refuse; the missing ones follow behind it.
        QCOMPARE(raw.columns("blacklist"),
                 QStringLiteral("path VARCHAR(4096), lastTryEtag VARCHAR[32], lastTryModtime INTEGER[8], "
                                "retrycount INTEGER, errorstring VARCHAR[4096], lastTryTime INTEGER(8), "
                                "ignoreDuration INTEGER(8), renameTarget VARCHAR(4096), errorCategory INTEGER(8), "
                                "requestId VARCHAR(36)"));
    }

    // A failing upgrade step closes the connection: nothing more may run on it,
    // and the set-up reports the failure.
    void failedUpgradeStepStopsTheUpgrade()
    {
        Test::TemporaryTree folder;
        const QString dbPath = folder.file(QStringLiteral(".sync_000000000009.db"));
        {
            RawSqlite raw(dbPath);
            QVERIFY(raw.exec(oldestLayout));
            // An index under the name the file-id column's index will need.
            QVERIFY(raw.exec("CREATE INDEX metadata_fileid ON metadata(path);"));
        }
        // Outlives the journal's block and is in place before the journal is constructed, so the
        // counts below include its whole life.
        Test::LogCapture log;
        {
            SyncJournalDb journal(dbPath);
            // Index names are unique within an SQLite database, so creating metadata_fileid fails
            // although the existing index covers another column.
            QVERIFY(!journal.open());
            QVERIFY(!journal.isOpen());
            QVERIFY(log.hasMessage(QStringLiteral("updateMetadataTableStructure: create index fileid")));
            QVERIFY(log.hasMessage(QStringLiteral("Failed to update the database structure!")));
            // Nothing ran after the failed statement.
            QCOMPARE(log.countContaining(QStringLiteral("Sqlite prepare statement error")), 1);
            QCOMPARE(log.countContaining(QStringLiteral("SQL Error")), 1);
        }
        RawSqlite raw(dbPath);
        const QString columns = raw.columns("metadata");
        // The file-id column was added just before the failing index and stays in the file, while
        // remotePerm, which follows it in the layout, was never reached. An upgrade that is tried
        // again therefore has to cope with a table that is partly done.
        QVERIFY(columns.contains(QLatin1String("fileid")));
        QVERIFY(!columns.contains(QLatin1String("remotePerm")));
    }

    // Each row lists the files in the folder before and after the call. The second list must be
    // sorted by name, as the test reads the folder in that order.
    void migrationOfTheOldJournal_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("no old journal")
            << QStringList{QStringLiteral("new.db")} << QStringList{QStringLiteral("new.db")};
        QTest::newRow("old database alone")
            << QStringList{QStringLiteral(".vorel_journal.db")} << QStringList{QStringLiteral("new.db")};
        QTest::newRow("old database with companions")
            << QStringList{QStringLiteral(".vorel_journal.db"), QStringLiteral(".vorel_journal.db-wal"),
                           QStringLiteral(".vorel_journal.db-shm")}
            << QStringList{QStringLiteral("new.db"), QStringLiteral("new.db-shm"), QStringLiteral("new.db-wal")};
        // Side files under the new name that have no database belong to something else. SQLite
        // would try to apply them to the database that is moved there, so they must go before the
        // move.
        QTest::newRow("stale companions of the new name")
            << QStringList{QStringLiteral(".vorel_journal.db"), QStringLiteral("new.db-wal"),
                           QStringLiteral("new.db-journal")}
            << QStringList{QStringLiteral("new.db")};
        // When the new journal exists it wins: nothing is moved, overwritten or deleted, and the
        // old files stay as well.
        QTest::newRow("new journal exists")
            << QStringList{QStringLiteral(".vorel_journal.db"), QStringLiteral(".vorel_journal.db-wal"),
                           QStringLiteral("new.db"), QStringLiteral("new.db-wal")}
            << QStringList{QStringLiteral(".vorel_journal.db"), QStringLiteral(".vorel_journal.db-wal"),
                           QStringLiteral("new.db"), QStringLiteral("new.db-wal")};
    }
    void migrationOfTheOldJournal()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        Test::TemporaryTree folder;
        for (const auto &name : before) {
            // Each file contains its own original name, which makes it possible to see afterwards
            // where a file came from.
            QVERIFY(Test::writeFile(folder.path(), name, name.toUtf8()));
        }
        // The folder is passed with a trailing slash. The call must also return true when there is
        // nothing to migrate.
        QVERIFY(SyncJournalDb::maybeMigrateDb(folder.path() + QLatin1Char('/'), folder.file(QStringLiteral("new.db"))));

        const QStringList files = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        QCOMPARE(files, after);
        // Every moved file keeps its contents under its new name.
        for (const auto &name : after) {
            // A name that existed before must still hold itself. Any other file was moved, so
            // "new.db-wal" must contain ".vorel_journal.db-wal".
            const QString origin = before.contains(name) ? name : QString(name).replace(QLatin1String("new.db"),
                                                                                         QLatin1String(".vorel_journal.db"));
            QCOMPARE(Test::readFile(folder.path(), name), origin.toUtf8());
        }
    }
};

// Supplies a main() with a QCoreApplication, so no display is needed. The moc file has to be
// included at the end because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestSyncJournalDb)
#include "tst_syncjournaldb.moc"
