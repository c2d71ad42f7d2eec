// A file system that cannot map SQLite's shared-memory index switches the
// journal to the rollback journal. Such a file system is simulated by a VFS
// that wraps the default one and fails every shared-memory mapping.

#include "logcapture.h"
#include "rawsqlite.h"
#include "syncjournaldb.h"
#include "testutils.h"

#include <QTest>

#include <sqlite3.h>

using namespace TDC;

namespace {

// SQLite allocates szOsFile bytes for each file and passes them around as a sqlite3_file pointer.
// The base must therefore stay the first member, or the casts between the two types would read the
// wrong bytes. The real VFS's file object lies directly behind this struct in the same allocation,
// and nothing has to be freed separately.
struct WrappedFile
{
    sqlite3_file base;
    sqlite3_file *real;
};

sqlite3_vfs *realVfs = nullptr;
sqlite3_vfs shmFailingVfs;
// Open files keep a pointer to this table, so it has static storage. It is shared by the wrapped
// files; each forwarding function looks up the real methods through the file it is given.
sqlite3_io_methods wrappedMethods;
// Never reset, so it counts over the whole run.
int shmMapCalls = 0;

sqlite3_file *real(sqlite3_file *file)
{
    return reinterpret_cast<WrappedFile *>(file)->real;
}

// Fails before the real file is involved, so no shared memory is created.
int failingShmMap(sqlite3_file *, int, int, int, void volatile **)
{
    ++shmMapCalls;
    return SQLITE_IOERR_SHMMAP;
}

void initWrappedMethods(const sqlite3_io_methods *realMethods)
{
    // Copying first takes over the version number, which tells SQLite which of the later methods
    // exist. The function pointers must then be replaced, since the real ones expect their own
    // file object and would be handed the wrapper.
    wrappedMethods = *realMethods;
    wrappedMethods.xClose = [](sqlite3_file *f) { return real(f)->pMethods->xClose(real(f)); };
    wrappedMethods.xRead = [](sqlite3_file *f, void *buffer, int amount, sqlite3_int64 offset) {
        return real(f)->pMethods->xRead(real(f), buffer, amount, offset);
    };
    wrappedMethods.xWrite = [](sqlite3_file *f, const void *buffer, int amount, sqlite3_int64 offset) {
        return real(f)->pMethods->xWrite(real(f), buffer, amount, offset);
    };
    wrappedMethods.xTruncate = [](sqlite3_file *f, sqlite3_int64 size) {
        return real(f)->pMethods->xTruncate(real(f), size);
    };
    wrappedMethods.xSync = [](sqlite3_file *f, int flags) { return real(f)->pMethods->xSync(real(f), flags); };
    wrappedMethods.xFileSize = [](sqlite3_file *f, sqlite3_int64 *size) {
        return real(f)->pMethods->xFileSize(real(f), size);
    };
    wrappedMethods.xLock = [](sqlite3_file *f, int lock) { return real(f)->pMethods->xLock(real(f), lock); };
    wrappedMethods.xUnlock = [](sqlite3_file *f, int lock) { return real(f)->pMethods->xUnlock(real(f), lock); };
    wrappedMethods.xCheckReservedLock = [](sqlite3_file *f, int *out) {
        return real(f)->pMethods->xCheckReservedLock(real(f), out);
    };
    wrappedMethods.xFileControl = [](sqlite3_file *f, int op, void *arg) {
        return real(f)->pMethods->xFileControl(real(f), op, arg);
    };
    wrappedMethods.xSectorSize = [](sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); };
    wrappedMethods.xDeviceCharacteristics = [](sqlite3_file *f) {
        return real(f)->pMethods->xDeviceCharacteristics(real(f));
    };
    // The only method that does not forward to the real file.
    wrappedMethods.xShmMap = failingShmMap;
    wrappedMethods.xShmLock = [](sqlite3_file *f, int offset, int n, int flags) {
        return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
    };
    wrappedMethods.xShmBarrier = [](sqlite3_file *f) { real(f)->pMethods->xShmBarrier(real(f)); };
    wrappedMethods.xShmUnmap = [](sqlite3_file *f, int deleteFlag) {
        return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
    };
    wrappedMethods.xFetch = [](sqlite3_file *f, sqlite3_int64 offset, int amount, void **pp) {
        return real(f)->pMethods->xFetch(real(f), offset, amount, pp);
    };
    wrappedMethods.xUnfetch = [](sqlite3_file *f, sqlite3_int64 offset, void *p) {
        return real(f)->pMethods->xUnfetch(real(f), offset, p);
    };
}

int wrappedOpen(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    auto *wrapped = reinterpret_cast<WrappedFile *>(file);
    // Adding 1 steps over exactly one WrappedFile, to the space that the enlarged szOsFile
    // reserves for the real file object.
    wrapped->real = reinterpret_cast<sqlite3_file *>(wrapped + 1);
    // The real VFS gets itself as first argument, not the wrapper that SQLite passed in.
    const int rc = realVfs->xOpen(realVfs, name, wrapped->real, flags, outFlags);
    // SQLite calls xClose whenever the methods are set, even if opening failed. The wrapper
    // follows the real file in this, so a half-opened file is still closed and one without methods
    // is left alone.
    if (wrapped->real->pMethods) {
        initWrappedMethods(wrapped->real->pMethods);
        wrapped->base.pMethods = &wrappedMethods;
    } else {
        wrapped->base.pMethods = nullptr;
    }
    return rc;
}

} // namespace

// While the failing VFS is registered it is the default, and new connections go through it. The
// tests unregister it to create or inspect a database under normal conditions; a connection keeps
// the VFS it was opened with, so journals are closed before each switch.
class TestJournalShmFallback : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Test::isolateUserFolders();
        // In the exclusive locking mode SQLite keeps the index in process memory
        // and never maps it, so the mapping is only tried in the normal mode.
        qputenv("TANDREL_SQLITE_LOCKING_MODE", "NORMAL");

        // Must run before the first registration. Later the default would be the wrapper itself,
        // and wrappedOpen() would call itself without end.
        realVfs = sqlite3_vfs_find(nullptr);
        QVERIFY(realVfs);
        shmFailingVfs = *realVfs;
        shmFailingVfs.zName = "tdc-shm-failing";
        // Room for both objects: with a 16-byte wrapper and a real file of 120 bytes, SQLite would
        // allocate 136.
        shmFailingVfs.szOsFile = static_cast<int>(sizeof(WrappedFile)) + realVfs->szOsFile;
        shmFailingVfs.xOpen = wrappedOpen;
    }

    // The 1 makes it the default VFS. Unregistering it gives that place back to the real one.
    void init() { QCOMPARE(sqlite3_vfs_register(&shmFailingVfs, 1), SQLITE_OK); }

    void cleanup() { sqlite3_vfs_unregister(&shmFailingVfs); }

    void fallsBackToTheRollbackJournal()
    {
        Test::TemporaryTree folder;
        const QString dbPath = folder.file(QStringLiteral(".sync_000000000001.db"));
        {
            Test::LogCapture log;
            SyncJournalDb journal(dbPath);
            QVERIFY(journal.open());
            // Makes sure the simulated failure was really met; otherwise the test could pass
            // without any fallback.
            QVERIFY(shmMapCalls > 0);
            QVERIFY(log.hasMessage(QStringLiteral("IO error SHMMAP on table creation, attempting with DELETE journal mode")));
            QVERIFY(log.hasMessage(QStringLiteral("sqlite3 synchronous= \"FULL\"")));

            // The failed creation rolled the set-up's transaction back and its
            // COMMIT failed; the journal must not believe it still runs one.
            log.clear();
            // With no transaction running, this commit must report that there is nothing to
            // commit. The log was cleared just before, so the message belongs to this call.
            journal.commit(QStringLiteral("after fallback"), false);
            QVERIFY(log.hasMessage(QStringLiteral("No database Transaction to commit")));
            journal.commitIfNeededAndStartNewTransaction(QStringLiteral("writes"));
            SyncJournalFileRecord rec;
            rec._path = "a";
            rec._modtime = 1;
            QVERIFY(journal.setFileRecord(rec));
            journal.commit(QStringLiteral("writes"), false);
            // If the journal still believed in its old transaction, starting a new one would be
            // refused with this message and the record would be written outside of one.
            QVERIFY(!log.hasMessage(QStringLiteral("not starting another one")));
            QVERIFY(!log.hasWarning(QStringLiteral("ERROR")));
            // The journal object keeps the rollback journal from now on.
            journal.close();
            log.clear();
            // Reading connects again after close(). The absence of a SHMMAP message below shows
            // that WAL mode is not tried a second time.
            QVERIFY(journal.getFileRecord(QByteArray("a"), &rec));
            QVERIFY(rec.isValid());
            QVERIFY(!log.hasMessage(QStringLiteral("SHMMAP")));
        }
        sqlite3_vfs_unregister(&shmFailingVfs);
        // WAL mode is recorded in the database file itself, so a fresh connection through the real
        // VFS shows what the fallback left behind.
        QCOMPARE(Test::RawSqlite(dbPath).value("PRAGMA journal_mode").toString(), QStringLiteral("delete"));
    }

    // A journal written in WAL mode elsewhere, then found on such a file system,
    // keeps its records.
    void existingWalJournalIsConverted()
    {
        Test::TemporaryTree folder;
        const QString dbPath = folder.file(QStringLiteral(".sync_000000000002.db"));
        // init() has registered the failing VFS already; it has to go so that the journal can be
        // created in WAL mode.
        sqlite3_vfs_unregister(&shmFailingVfs);
        {
            SyncJournalDb journal(dbPath);
            SyncJournalFileRecord rec;
            rec._path = "kept";
            rec._modtime = 1;
            QVERIFY(journal.setFileRecord(rec));
        }
        // The temporary connection closes at the end of this statement, before the failing VFS
        // returns.
        QCOMPARE(Test::RawSqlite(dbPath).value("PRAGMA journal_mode").toString(), QStringLiteral("wal"));

        QCOMPARE(sqlite3_vfs_register(&shmFailingVfs, 1), SQLITE_OK);
        Test::LogCapture log;
        SyncJournalDb journal(dbPath);
        SyncJournalFileRecord rec;
        QVERIFY(journal.getFileRecord(QByteArray("kept"), &rec));
        QVERIFY(rec.isValid());
        // The tables already exist, so the failure appears on opening, not on table creation as in
        // the other test.
        QVERIFY(log.hasMessage(QStringLiteral("IO error SHMMAP on opening, attempting with DELETE journal mode")));
        // Treating the mapping error as a damaged database would delete the file, and the stored
        // record with it.
        QVERIFY(!log.hasMessage(QStringLiteral("removing broken db")));
    }
};

QTEST_GUILESS_MAIN(TestJournalShmFallback)
#include "tst_journalshmfallback.moc"
