// The file-record store of the journal and the re-discovery marks.

#include "logcapture.h"
#include "rawsqlite.h"
#include "syncjournaldb.h"
#include "testutils.h"

#include <QTest>

#include <thread>

using namespace TDC;

// Lets QTest::addColumn and QFETCH carry the operations of the changeSerial table. The macro
// specialises a Qt template, so it has to stand at global scope, outside the anonymous namespace
// below.
Q_DECLARE_METATYPE(std::function<void(TDC::SyncJournalDb &)>)
using Test::RawSqlite;
using VorelEnums::ItemType;

namespace {

// Builds a record whose fields differ from what the journal writes when it resets them: the etag
// is not "_invalid_", the file id is not empty and the inode is not 0. The tests on marks and
// renames depend on that to tell a touched record from an untouched one. The file id begins with
// the digits 00000012, which fileIds() relies on.
SyncJournalFileRecord makeRecord(const QByteArray &path, ItemType type = VorelEnums::ItemTypeFile,
                                 const QByteArray &etag = "etag")
{
    SyncJournalFileRecord rec;
    rec._path = path;
    rec._type = type;
    rec._etag = etag;
    rec._modtime = 1700000000;
    rec._fileId = "00000012oc" + path;
    // Setting the lowest bit keeps the inode from ever being 0. Two paths may end up with the same
    // number, since hashes 6 and 7 both give 7, and the hash may change from run to run, so
    // compare with the record's own _inode and not with a literal.
    rec._inode = static_cast<quint64>(qHash(path) | 1);
    return rec;
}

} // namespace

// Runs the journal against real database files. QtTest calls init() before and cleanup() after
// each test function and each data row, so every case starts with an empty, open journal, while
// the temporary folder is shared by all of them. The helpers write and read through the journal;
// rawValue() and RawSqlite look at the same file from outside and need the journal closed first.
class TestJournalFileRecords : public QObject
{
    Q_OBJECT

    Test::TemporaryTree _folder;
    // Stays set for the whole test, even after close(): the next call that needs the database
    // connects again, which many tests use to switch between the journal and a raw connection.
    std::unique_ptr<SyncJournalDb> _journal;
    // Numbers the database files. Since _folder outlives the single test, a reused name would open
    // the records of an earlier case.
    int _counter = 0;

    QString dbPath() const { return _journal->databaseFilePath(); }

    // Stops at the first record that cannot be stored. QVERIFY2 returns from this helper only, so
    // the calling test is marked as failed but goes on with its next line.
    void write(const QList<SyncJournalFileRecord> &records)
    {
        for (const auto &rec : records) {
            // The error is asked for only when there is one; a successful result gets an empty
            // message.
            const auto result = _journal->setFileRecord(rec);
            QVERIFY2(result, qPrintable(result ? QString() : result.error()));
        }
    }

    // Gives every path the same type, directories by default. Parents are not added by themselves,
    // so a test that needs them has to list them.
    void writeTree(const QByteArrayList &paths, ItemType type = VorelEnums::ItemTypeDirectory)
    {
        QList<SyncJournalFileRecord> records;
        for (const auto &path : paths) {
            records << makeRecord(path, type);
        }
        write(records);
    }

    // Returns an invalid record both for an unknown path and for a failed read; only the failure
    // leaves a warning in the test output.
    SyncJournalFileRecord read(const QByteArray &path)
    {
        SyncJournalFileRecord rec;
        if (!_journal->getFileRecord(path, &rec)) {
            qWarning() << "reading" << path << "failed";
        }
        return rec;
    }

    // Collects the paths in the order in which the journal reports them, so comparisons check the
    // sorting as well. The listing is passed as a callable that receives the callback, which lets
    // one helper serve all listing methods.
    QByteArrayList paths(const std::function<bool(const SyncJournalDb::RecordCallback &)> &listing)
    {
        QByteArrayList result;
        // The extra entry keeps a failed listing from passing as an empty one: a test that expects
        // no paths would see "<failed>" and stop.
        if (!listing([&result](const SyncJournalFileRecord &rec) { result << rec._path; })) {
            result << "<failed>";
        }
        return result;
    }

    // The journal's own connection holds the file exclusively: look at it from
    // outside only while the journal is closed.
    QVariant rawValue(const QByteArray &sql)
    {
        // The journal connects again by itself on its next use. The raw object is a temporary that
        // ends with the return statement, before the caller can go back to the journal.
        _journal->close();
        return RawSqlite(dbPath()).value(sql);
    }

private slots:
    void initTestCase() { Test::isolateUserFolders(); }

    void init()
    {
        // Pads the counter to twelve decimal digits, so the first journal is
        // .sync_000000000001.db.
        _journal = std::make_unique<SyncJournalDb>(
            _folder.file(QStringLiteral(".sync_%1.db").arg(++_counter, 12, 10, QLatin1Char('0'))));
        // Opened here and not on first use, because emptyTableAnswersWithoutQueries() deletes the
        // files under an open connection. If this fails, QtTest skips the test function.
        QVERIFY(_journal->open());
    }

    void cleanup() { _journal.reset(); }

    void recordRoundTrip()
    {
        SyncJournalFileRecord rec = makeRecord("dir/Grüße.txt");
        // The highest bit is set. SQLite stores signed 64-bit integers, so this value is negative
        // in the table and has to come back as the same unsigned number.
        rec._inode = quint64(1) << 63;
        rec._modtime = 1712345678;
        // 5 << 33 is 42949672960. Cut to 32 bits it would be 0, so a narrow conversion anywhere on
        // the way shows up.
        rec._fileSize = qint64(5) << 33;
        rec._remotePerm = RemotePermissions::fromDbValue("WDNVR");
        rec._ignoredChildrenRemote = true;
        rec._checksumHeader = "SHA1:0a4d55a8d778e5022fab701977c5d840bbc486d0";
        rec._e2eMangledName = "mangled/name";
        rec._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2;
        rec._lockstate = {true, QStringLiteral("Alice"), QStringLiteral("alice"), 1, QStringLiteral("editor"),
                          1700000001, 1800, QStringLiteral("token")};
        rec._isShared = true;
        rec._lastShareStateFetchedTimestamp = 1712345678901;
        rec._sharedByMe = true;
        rec._isLivePhoto = true;
        rec._livePhotoFile = QStringLiteral("dir/Grüße.mov");
        rec._folderQuota = {100, 200};
        write({rec});

        // Closing first makes the read come from the file through a new connection.
        _journal->close();
        const SyncJournalFileRecord back = read(rec._path);
        QVERIFY(back == rec);
        // The single comparisons keep the test independent of which fields operator== looks at,
        // and they name the field that differs.
        QCOMPARE(back._remotePerm.toDbValue(), rec._remotePerm.toDbValue());
        QCOMPARE(back._e2eMangledName, rec._e2eMangledName);
        QCOMPARE(back._e2eEncryptionStatus, rec._e2eEncryptionStatus);
        QCOMPARE(back._lockstate._locked, true);
        QCOMPARE(back._lockstate._lockOwnerDisplayName, rec._lockstate._lockOwnerDisplayName);
        QCOMPARE(back._lockstate._lockOwnerId, rec._lockstate._lockOwnerId);
        QCOMPARE(back._lockstate._lockOwnerType, rec._lockstate._lockOwnerType);
        QCOMPARE(back._lockstate._lockOwnerEditor, rec._lockstate._lockOwnerEditor);
        QCOMPARE(back._lockstate._lockTime, rec._lockstate._lockTime);
        QCOMPARE(back._lockstate._lockTimeout, rec._lockstate._lockTimeout);
        QCOMPARE(back._lockstate._lockToken, rec._lockstate._lockToken);
        QCOMPARE(back._isShared, true);
        QCOMPARE(back._lastShareStateFetchedTimestamp, rec._lastShareStateFetchedTimestamp);
        QCOMPARE(back._sharedByMe, true);
        QCOMPARE(back._isLivePhoto, true);
        QCOMPARE(back._livePhotoFile, rec._livePhotoFile);
        QCOMPARE(back._folderQuota.bytesUsed, 100);
        QCOMPARE(back._folderQuota.bytesAvailable, 200);

        // Empty etag and file id are stored as empty text, not as NULL; null
        // strings stay NULL.
        SyncJournalFileRecord bare;
        // Everything but the path and the modification time keeps its default. The time is 1
        // because 0 would log a warning, see invalidModificationTimeIsStoredAnyway().
        bare._path = "bare";
        bare._modtime = 1;
        write({bare});
        // typeof() gives a text even for NULL, so the three answers can be joined: "text", "text"
        // and "null" become "texttextnull". Joining the values themselves would give NULL as soon
        // as one of them is NULL.
        QCOMPARE(rawValue("SELECT typeof(md5) || typeof(fileid) || typeof(lockToken) FROM metadata WHERE path='bare'"),
                 QVariant(QStringLiteral("texttextnull")));
        QCOMPARE(rawValue("SELECT e2eCertificateFingerprint FROM metadata WHERE path='bare'"), QVariant(QStringLiteral("")));
        // A NULL in any of the three columns would make the whole sum NULL, so a result of 0 also
        // shows that none of them is NULL.
        QCOMPARE(rawValue("SELECT uid + gid + mode FROM metadata"), QVariant(qint64(0)));
    }

    void lookupsByNameAndInode()
    {
        SyncJournalFileRecord rec = makeRecord("e2e/file");
        rec._e2eMangledName = "e2e/0123abcd";
        write({rec, makeRecord("other")});

        SyncJournalFileRecord found;
        // The return value says only that the lookup worked. It is true for an unknown key too, so
        // callers have to ask isValid() before they use the record.
        QVERIFY(_journal->getFileRecordByE2eMangledName(QStringLiteral("e2e/0123abcd"), &found));
        QCOMPARE(found._path, rec._path);
        QVERIFY(_journal->getFileRecordByInode(rec._inode, &found));
        QCOMPARE(found._path, rec._path);

        // Nothing found: only the path is cleared.
        QVERIFY(_journal->getFileRecordByE2eMangledName(QStringLiteral("nothing"), &found));
        QVERIFY(!found.isValid());
        QCOMPARE(found._fileId, rec._fileId);
        // Empty keys (no path, inode 0, no mangled name) count as "nothing found" and not as an
        // error.
        QVERIFY(_journal->getFileRecord(QByteArray(), &found));
        QVERIFY(!found.isValid());
        QVERIFY(_journal->getFileRecordByInode(0, &found));
        QVERIFY(!found.isValid());
        QVERIFY(_journal->getFileRecordByE2eMangledName(QString(), &found));
        QVERIFY(!found.isValid());

        QByteArrayList byFileId = paths([this, &rec](const auto &cb) {
            return _journal->getFileRecordsByFileId(rec._fileId, cb);
        });
        QCOMPARE(byFileId, QByteArrayList{"e2e/file"});
    }

    void emptyTableAnswersWithoutQueries()
    {
        // A fresh journal: reads answer "nothing" without touching the file, so
        // even a file that vanished goes unnoticed until the first write.
        for (const auto &suffix : {"", "-wal", "-shm"}) {
            // The empty suffix removes the database itself, the other two its write-ahead log and
            // shared-memory file.
            QFile::remove(dbPath() + QLatin1String(suffix));
        }
        SyncJournalFileRecord rec;
        QVERIFY(_journal->getFileRecord(QByteArray("a"), &rec));
        QVERIFY(_journal->getFileRecordByInode(5, &rec));
        QVERIFY(_journal->getFileRecordByE2eMangledName(QStringLiteral("m"), &rec));
        QCOMPARE(paths([this](const auto &cb) { return _journal->getFilesBelowPath({}, cb); }), QByteArrayList());
        QCOMPARE(paths([this](const auto &cb) { return _journal->listFilesInPath({}, cb); }), QByteArrayList());
        QVERIFY(!rec.isValid());
        // A failing statement closes the connection, so a journal that is still open confirms that
        // no query failed on the way.
        QVERIFY(_journal->isOpen());
    }

    void listings()
    {
        // Inserted out of order; a byte above 0x7f sorts after every ASCII one.
        writeTree({"foo\xc3\xa9", "foo", "foo-2", "foox", "foo/x", "foo/x/y", "bar"});
        // The record lives at enc/abc, but its mangled name lies below foo. The listings below
        // treat such a record differently.
        SyncJournalFileRecord mangled = makeRecord("enc/abc");
        mangled._e2eMangledName = "foo/mangled";
        write({mangled});

        // The order is that of the path with a slash appended: "foo-2/" comes before "foo/"
        // because '-' (0x2d) is smaller than '/' (0x2f). That way the records below a folder
        // follow it directly, with no sibling such as foo-2 in between.
        QCOMPARE(paths([this](const auto &cb) { return _journal->getFilesBelowPath({}, cb); }),
                 (QByteArrayList{"bar", "enc/abc", "foo-2", "foo", "foo/x", "foo/x/y", "foox", "foo\xc3\xa9"}));
        // The folder itself and its siblings foo-2 and foox are left out. enc/abc is included
        // through its mangled name, yet sorted by its real path.
        QCOMPARE(paths([this](const auto &cb) { return _journal->getFilesBelowPath("foo", cb); }),
                 (QByteArrayList{"enc/abc", "foo/x", "foo/x/y"}));
        // Direct children only, so foo/x/y is missing, and here the mangled name does not count.
        QCOMPARE(paths([this](const auto &cb) { return _journal->listFilesInPath("foo", cb); }),
                 (QByteArrayList{"foo/x"}));
        // For the top level, a record counts by its own path: enc/abc is not listed, and no entry
        // is made up for enc, which has no record.
        QCOMPARE(paths([this](const auto &cb) { return _journal->listFilesInPath({}, cb); }),
                 (QByteArrayList{"bar", "foo-2", "foo", "foox", "foo\xc3\xa9"}));
        // A path with nothing below it gives an empty listing that succeeded.
        QCOMPARE(paths([this](const auto &cb) { return _journal->listFilesInPath("foo/x/y", cb); }),
                 QByteArrayList());
    }

    // A reader keeps rows it read earlier only while the serial stands still: every
    // kind of write must move it, reads must not.
    void changeSerial_data()
    {
        // Each operation gets the journal after changeSerial() has filled it with a, a/f and a/g,
        // so the paths used in the rows exist unless a row creates them.
        QTest::addColumn<std::function<void(SyncJournalDb &)>>("operation");
        QTest::addColumn<bool>("changes");
        using Op = std::function<void(SyncJournalDb &)>;
        QTest::newRow("set record") << Op([](SyncJournalDb &j) { j.setFileRecord(makeRecord("a/new")); }) << true;
        QTest::newRow("delete record") << Op([](SyncJournalDb &j) { j.deleteFileRecord(QStringLiteral("a/f")); })
                                       << true;
        QTest::newRow("delete below") << Op([](SyncJournalDb &j) { j.deleteFileRecord(QStringLiteral("a"), true); })
                                      << true;
        QTest::newRow("local metadata")
            << Op([](SyncJournalDb &j) { j.updateLocalMetadata(QStringLiteral("a/f"), 5, 6, 7, 8, {}); }) << true;
        QTest::newRow("checksum")
            << Op([](SyncJournalDb &j) { j.updateFileRecordChecksum(QStringLiteral("a/f"), "ff", "MD5"); }) << true;
        QTest::newRow("remote discovery mark")
            << Op([](SyncJournalDb &j) { j.schedulePathForRemoteDiscovery(QByteArray("a/f")); }) << true;
        QTest::newRow("clear table") << Op([](SyncJournalDb &j) { j.clearFileTable(); }) << true;
        // Reconnecting counts as a change although no row is written: the file may have been
        // altered while the connection was closed, so rows read earlier cannot be kept.
        QTest::newRow("reconnect") << Op([](SyncJournalDb &j) {
            j.close();
            j.open();
        }) << true;
        // Includes folderRecords() itself. If reading moved the serial, a reader would invalidate
        // its own rows each time.
        QTest::newRow("reads") << Op([](SyncJournalDb &j) {
            SyncJournalFileRecord rec;
            j.getFileRecord(QByteArray("a/f"), &rec);
            j.getFileRecordByInode(rec._inode, &rec);
            j.listFilesInPath("a", [](const SyncJournalFileRecord &) {});
            j.folderRecords("a");
            j.getFilesBelowPath("a", [](const SyncJournalFileRecord &) {});
        }) << false;
    }
    void changeSerial()
    {
        QFETCH(std::function<void(SyncJournalDb &)>, operation);
        QFETCH(bool, changes);
        writeTree({"a"});
        write({makeRecord("a/f"), makeRecord("a/g")});
        // The answer carries the serial that belongs to its rows, so a reader can later compare it
        // with the journal's current one.
        const auto before = _journal->folderRecords("a");
        QVERIFY(before.ok);
        QCOMPARE(before.changeSerial, _journal->changeSerial());
        // Only a/f and a/g are counted; the folder's own record is not part of the answer.
        QCOMPARE(before.records.size(), size_t(2));
        QCOMPARE(before.records.front()._path, QByteArray("a/f"));

        operation(*_journal);
        // Only inequality is checked. By how much the serial moves is not part of the promise.
        QCOMPARE(_journal->changeSerial() != before.changeSerial, changes);
    }

    // The callback reads from the same journal while the listing is still running. The listing
    // must therefore not block that call with the journal's mutex, and the inner query must not
    // disturb its position: both children have to arrive, in order.
    void callbackMayUseTheJournal()
    {
        writeTree({"a", "a/b", "a/c"});
        QByteArrayList seen;
        QVERIFY(_journal->getFilesBelowPath("a", [&](const SyncJournalFileRecord &rec) {
            SyncJournalFileRecord again;
            QVERIFY(_journal->getFileRecord(rec._path, &again));
            seen << again._path;
        }));
        QCOMPARE(seen, (QByteArrayList{"a/b", "a/c"}));
    }

    void deleteRecursively_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("recursively");
        QTest::addColumn<QByteArrayList>("left");
        // a-b and ab begin with the folder's name but are not below it, so a plain prefix match
        // would delete too much.
        QTest::newRow("recursive") << "a" << true << QByteArrayList{"a-b", "ab"};
        QTest::newRow("one record") << "a" << false << QByteArrayList{"a-b", "a/x", "a/x/y", "ab"};
        // An empty path does not stand for the whole journal here, unlike in the listings: nothing
        // is deleted, and the call still succeeds.
        QTest::newRow("empty path") << QString() << true << QByteArrayList{"a-b", "a", "a/x", "a/x/y", "ab"};
        QTest::newRow("missing record") << "zzz" << true << QByteArrayList{"a-b", "a", "a/x", "a/x/y", "ab"};
    }
    void deleteRecursively()
    {
        QFETCH(QString, path);
        QFETCH(bool, recursively);
        QFETCH(QByteArrayList, left);
        writeTree({"a", "a/x", "a/x/y", "a-b", "ab"});
        QVERIFY(_journal->deleteFileRecord(path, recursively));
        QCOMPARE(paths([this](const auto &cb) { return _journal->getFilesBelowPath({}, cb); }), left);
    }

    // A recursive delete that stops half-way (here the records below cannot go; in the field
    // the client is killed between the two statements) keeps the folder's own record, so
    // that no record is left below a folder the journal no longer knows.
    void recursiveDeleteStoppedHalfWayLeavesNoOrphans()
    {
        writeTree({"a", "a/x", "a/x/y", "ab"});
        _journal->close();
        // Only the deletion of a/x is refused. ABORT undoes the whole statement that hit it, so
        // a/x/y is still there as well, whichever row came first.
        QVERIFY(RawSqlite(dbPath()).exec("CREATE TRIGGER keep_below BEFORE DELETE ON metadata WHEN old.path = 'a/x' "
                                         "BEGIN SELECT RAISE(ABORT, 'stopped'); END"));
        // The call connects again, fails on the records below and must report that. Deleting the
        // folder's own record first would leave a/x and a/x/y behind without it.
        QVERIFY(!_journal->deleteFileRecord(QStringLiteral("a"), true));
        QCOMPARE(paths([this](const auto &cb) { return _journal->getFilesBelowPath({}, cb); }),
                 (QByteArrayList{"a", "a/x", "a/x/y", "ab"}));
    }

    // A folder whose name is not plain ASCII, at several depths, next to a sibling whose
    // name begins with the folder's: the listings, the recursive delete and the pin
    // states of the folder reach exactly its own records.
    void nonAsciiFolders_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("composed") << QStringLiteral("\u00e9t\u00e9");
        // The accent is a separate character after the e here. Paths are compared byte by byte, so
        // this spelling must reach the table unchanged and not be turned into the composed one.
        QTest::newRow("decomposed, two deep") << QStringLiteral("Ordner \u00e4/e\u0301te\u0301");
        QTest::newRow("CJK and emoji, three deep") << QStringLiteral("\u65e5\u672c\u8a9e/\U0001F389/\u00e9t\u00e9");
    }
    void nonAsciiFolders()
    {
        QFETCH(QString, folder);
        const QByteArray f = folder.toUtf8();
        QByteArrayList tree;
        // Collects the folders above the tested one. The three-deep row has slashes after its
        // first and second part and gives two paths; the "composed" row has none and gives an
        // empty list.
        for (qsizetype slash = f.indexOf('/'); slash > 0; slash = f.indexOf('/', slash + 1)) {
            tree << f.left(slash);
        }
        const QByteArrayList inside{f, f + "/a", f + "/sub", f + "/sub/b"};
        // These continue the folder's bytes with something other than a slash, once with ASCII and
        // once with a two-byte character, and so lie beside the folder.
        const QByteArrayList beside{f + "x", f + "x/a", f + "\xc3\xa9/a"};
        writeTree(tree + inside + beside);

        // mid(1, 2) picks the entries /a and /sub, the direct children; mid(1) in the next check
        // adds /sub/b and still leaves out the folder itself.
        QCOMPARE(paths([&](const auto &cb) { return _journal->listFilesInPath(f, cb); }), inside.mid(1, 2));
        QCOMPARE(paths([&](const auto &cb) { return _journal->getFilesBelowPath(f, cb); }), inside.mid(1));

        auto pins = _journal->internalPinStates();
        QVERIFY(pins.setForPath(f, PinState::OnlineOnly));
        // No state was set for this path, so it takes the one of the folder above. The sibling in
        // the next line must not, and falls back to AlwaysLocal.
        QCOMPARE(pins.effectiveForPath(f + "/sub/b"), PinState::OnlineOnly);
        QCOMPARE(pins.effectiveForPath(f + "x/a"), PinState::AlwaysLocal);
        QVERIFY(pins.wipeForPathAndBelow(f));
        QCOMPARE(pins.rawForPath(f), PinState::Inherited);

        QVERIFY(_journal->deleteFileRecord(folder, true));
        QByteArrayList left = tree + beside;
        // Uses the journal's own order, which compares paths as if they ended in a slash, see
        // listings().
        std::sort(left.begin(), left.end(), [](const QByteArray &a, const QByteArray &b) { return a + '/' < b + '/'; });
        QCOMPARE(paths([this](const auto &cb) { return _journal->getFilesBelowPath({}, cb); }), left);
    }

    void invalidModificationTimeIsStoredAnyway()
    {
        SyncJournalFileRecord rec = makeRecord("zero");
        rec._modtime = 0;
        // Has to exist before the write, or the warning would be missed.
        Test::LogCapture log;
        write({rec});
        QVERIFY(log.hasMessage(QStringLiteral("invalid modification time")));
        QVERIFY(read("zero").isValid());
    }

    void checksumHeaders_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("readBack");
        QTest::newRow("full") << QByteArray("SHA1:abc") << QByteArray("SHA1:abc");
        // Only the first colon separates the type from the checksum, so the rest may contain more
        // of them.
        QTest::newRow("value with colon") << QByteArray("MD5:a:b") << QByteArray("MD5:a:b");
        // Without a colon there is no type to store, and the header reads back empty. The write
        // itself still succeeds.
        QTest::newRow("no colon") << QByteArray("garbage") << QByteArray();
        QTest::newRow("empty checksum") << QByteArray("ADLER32:") << QByteArray("ADLER32:");
        QTest::newRow("none") << QByteArray() << QByteArray();
    }
    void checksumHeaders()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, readBack);
        SyncJournalFileRecord rec = makeRecord("file");
        rec._checksumHeader = header;
        write({rec});
        QCOMPARE(read("file")._checksumHeader, readBack);
    }

    void checksumTypesAreMappedOnce()
    {
        // Updating a path that has no record is not an error.
        QVERIFY(_journal->updateFileRecordChecksum(QStringLiteral("none"), "x", "SHA1"));
        SyncJournalFileRecord rec = makeRecord("file");
        rec._checksumHeader = "SHA1:abc";
        write({rec});
        const int sha1Id = rawValue("SELECT id FROM checksumtype WHERE name='SHA1'").toInt();
        QCOMPARE(_journal->getChecksumType(sha1Id), QByteArray("SHA1"));
        QCOMPARE(_journal->getChecksumType(999), QByteArray());
        // SHA1 was used more than once by now, but its name may have only one row. This query also
        // closes the journal, which the raw connection below needs.
        QCOMPARE(rawValue("SELECT COUNT(*) FROM checksumtype"), QVariant(qint64(1)));

        // The known id is used without asking the table again, across a
        // reconnection: renaming the row shows through.
        {
            // The block ends the raw connection before the journal connects again.
            RawSqlite raw(dbPath());
            QVERIFY(raw.exec("UPDATE checksumtype SET name='RENAMED' WHERE name='SHA1'"));
        }
        write({rec});
        // If the journal had looked the name up again, it would not have found SHA1, would have
        // added a second row and read back "SHA1:abc".
        QCOMPARE(read("file")._checksumHeader, QByteArray("RENAMED:abc"));
    }

    void updatesOfSingleFields()
    {
        write({makeRecord("f")});
        SyncJournalFileLockInfo lock{true, QStringLiteral("Bob"), QStringLiteral("bob"), 2, QStringLiteral("app"),
                                     10, 20, QStringLiteral("t")};
        // The numbers are, in order, modification time, size, inode and local change time, as the
        // checks below show.
        QVERIFY(_journal->updateLocalMetadata(QStringLiteral("f"), 1234, 99, 4242, 5151, lock));
        QVERIFY(_journal->updateLocalMetadata(QStringLiteral("missing"), 1, 1, 1, 1, {}));
        QVERIFY(_journal->updateFileRecordChecksum(QStringLiteral("f"), "ffff", "MD5"));
        const auto rec = read("f");
        QCOMPARE(rec._modtime, 1234);
        QCOMPARE(rec._fileSize, 99);
        QCOMPARE(rec._inode, quint64(4242));
        QCOMPARE(rec._localChangeTime, 5151);
        QCOMPARE(rec._lockstate._lockOwnerId, QStringLiteral("bob"));
        QCOMPARE(rec._lockstate._lockToken, QStringLiteral("t"));
        QCOMPARE(rec._checksumHeader, QByteArray("MD5:ffff"));
        // A field that neither update names must keep its value.
        QCOMPARE(rec._etag, QByteArray("etag"));
    }

    void clearFileTableConnectsFirst()
    {
        write({makeRecord("a"), makeRecord("b")});
        _journal->close();
        // Has no return value to check. Called on a closed journal it must connect and then clear,
        // since otherwise both records would still be listed below.
        _journal->clearFileTable();
        QVERIFY(_journal->isOpen());
        QCOMPARE(paths([this](const auto &cb) { return _journal->getFilesBelowPath({}, cb); }), QByteArrayList());
    }

    void fileIds()
    {
        QVERIFY(!_journal->hasFileIds({}));
        write({makeRecord("a")}); // file id 00000012oca
        // One match is enough: the stored id starts with 00000012, which is the number 12. The
        // number 120 below shares its digits but must not match.
        QVERIFY(_journal->hasFileIds({7, 12}));
        QVERIFY(!_journal->hasFileIds({7, 120}));
    }

    void hydration_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("hydrated");
        QTest::addColumn<bool>("dehydrated");
        QTest::newRow("whole folder") << QByteArray() << true << true;
        // Directories count as neither hydrated nor dehydrated, so a tree made only of them
        // answers false twice.
        QTest::newRow("only directories") << QByteArray("dirs") << false << false;
        QTest::newRow("hydrated only") << QByteArray("local") << true << false;
        QTest::newRow("dehydrated only") << QByteArray("online") << false << true;
        // The path itself is looked at too, not just what lies below it as in getFilesBelowPath().
        QTest::newRow("a single file") << QByteArray("online/v") << false << true;
    }
    void hydration()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, hydrated);
        QFETCH(bool, dehydrated);
        // The types that stand for a pending change count by their present state: local/g waits
        // for dehydration but still has its content, and online/w waits for its download and has
        // none yet.
        write({makeRecord("dirs", VorelEnums::ItemTypeDirectory), makeRecord("dirs/sub", VorelEnums::ItemTypeDirectory),
               makeRecord("local", VorelEnums::ItemTypeDirectory), makeRecord("local/f", VorelEnums::ItemTypeFile),
               makeRecord("local/g", VorelEnums::ItemTypeVirtualFileDehydration),
               makeRecord("online", VorelEnums::ItemTypeVirtualDirectory),
               makeRecord("online/v", VorelEnums::ItemTypeVirtualFile),
               makeRecord("online/w", VorelEnums::ItemTypeVirtualFileDownload)});
        const auto result = _journal->hasHydratedOrDehydratedFiles(path);
        QVERIFY(result);
        QCOMPARE(result->hasHydrated, hydrated);
        QCOMPARE(result->hasDehydrated, dehydrated);
    }

    void encryptedFolders()
    {
        using Status = EncryptionStatusEnums::JournalDbEncryptionStatus;
        auto root = makeRecord("top/root", VorelEnums::ItemTypeDirectory);
        root._e2eEncryptionStatus = Status::Encrypted;
        auto inner = makeRecord("top/root/inner", VorelEnums::ItemTypeDirectory);
        inner._e2eEncryptionStatus = Status::EncryptedMigratedV1_2;
        inner._e2eMangledName = "top/root/0a1b";
        auto v2 = makeRecord("v2", VorelEnums::ItemTypeDirectory);
        v2._e2eEncryptionStatus = Status::EncryptedMigratedV2_0;
        write({makeRecord("top", VorelEnums::ItemTypeDirectory), root, inner, v2, makeRecord("plain")});

        SyncJournalFileRecord rec;
        // Slashes at both ends are ignored. Both top/root and inner are encrypted; the outermost
        // one is the answer, while top above it is not encrypted and is passed over.
        QVERIFY(_journal->getRootE2eFolderRecord(QStringLiteral("/top/root/inner/"), &rec));
        QCOMPARE(rec._path, QByteArray("top/root"));
        // With the slashes gone no folder name is left, and the lookup reports failure.
        QVERIFY(!_journal->getRootE2eFolderRecord(QStringLiteral("/"), &rec));
        QVERIFY(!_journal->getRootE2eFolderRecord(QString(), &rec));
        QVERIFY(!_journal->getRootE2eFolderRecord(QStringLiteral("//"), &rec));

        // Here the nearest folder wins, in contrast to getRootE2eFolderRecord().
        QVERIFY(_journal->findEncryptedAncestorForRecord(QStringLiteral("top/root/inner/file"), &rec));
        QCOMPARE(rec._path, QByteArray("top/root/inner"));
        // Success does not mean that an encrypted folder was found: the record is valid but not
        // encrypted, so callers have to check isE2eEncrypted(). For a top-level path such as plain
        // the record is not even valid.
        QVERIFY(_journal->findEncryptedAncestorForRecord(QStringLiteral("top/file"), &rec));
        QVERIFY(rec.isValid());
        QVERIFY(!rec.isE2eEncrypted());
        QVERIFY(_journal->findEncryptedAncestorForRecord(QStringLiteral("plain"), &rec));
        QVERIFY(!rec.isValid());

        // Besides v2, which has reached the limit, the folders without encryption are left out,
        // although their status is lower too.
        QCOMPARE(paths([this](const auto &cb) {
                     return _journal->listAllE2eeFoldersWithEncryptionStatusLessThan(
                         static_cast<int>(Status::EncryptedMigratedV2_0), cb);
                 }),
                 (QByteArrayList{"top/root", "top/root/inner"}));
    }

    void etagStorageFilter()
    {
        // The table is still empty, so there is nothing to mark yet. The journal remembers the
        // path and replaces the etag of matching records written later; otherwise a sync in
        // progress would store a fresh etag and the requested discovery would be lost.
        _journal->schedulePathForRemoteDiscovery(QByteArray("a/b/c/"));
        const QByteArrayList all{"a", "a/b", "a/b/c", "a/bc", "a/b/c/d"};
        for (const auto &path : all) {
            write({makeRecord(path, VorelEnums::ItemTypeDirectory, "E")});
        }
        QCOMPARE(read("a")._etag, QByteArray("_invalid_"));
        QCOMPARE(read("a/b")._etag, QByteArray("_invalid_"));
        QCOMPARE(read("a/b/c")._etag, QByteArray("_invalid_"));
        // a/bc only shares the first letters and a/b/c/d lies below the scheduled path. The filter
        // covers the path itself and the folders above it.
        QCOMPARE(read("a/bc")._etag, QByteArray("E"));
        QCOMPARE(read("a/b/c/d")._etag, QByteArray("E"));

        // Affects later writes only, which is why the records are written again before the check.
        _journal->clearEtagStorageFilter();
        for (const auto &path : all) {
            write({makeRecord(path, VorelEnums::ItemTypeDirectory, "E")});
            QCOMPARE(read(path)._etag, QByteArray("E"));
        }
    }

    void scheduledDiscoveryMarksDirectoriesAbove_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArrayList>("invalidated");
        QTest::newRow("plain") << QByteArray("a/b/c") << QByteArrayList{"a", "a/b", "a/b/c"};
        QTest::newRow("trailing slash") << QByteArray("a/b/c/") << QByteArrayList{"a", "a/b", "a/b/c"};
        QTest::newRow("empty") << QByteArray() << QByteArrayList{};
    }
    void scheduledDiscoveryMarksDirectoriesAbove()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArrayList, invalidated);
        writeTree({"a", "a/b", "a/b/c", "a/b/c/d", "a/bc"});
        write({makeRecord("a/b/c/file"), makeRecord("a/b/c/vdir", VorelEnums::ItemTypeVirtualDirectory)});
        // Marks the folder and its parents so that the next discovery finds its way down to it.
        // Whatever lies beside or below keeps its etag.
        _journal->schedulePathForRemoteDiscovery(path);
        for (const QByteArray p : {"a", "a/b", "a/b/c", "a/b/c/d", "a/bc", "a/b/c/file", "a/b/c/vdir"}) {
            QCOMPARE(read(p)._etag, invalidated.contains(p) ? QByteArray("_invalid_") : QByteArray("etag"));
        }
    }

    void avoidRenames()
    {
        writeTree({"x", "x/a", "x/a/b", "x/a-b", "x/a/b/f"});
        // Wipes the file id and inode of the folder and all below it, so that neither can be used
        // to recognise a moved item. The etag marks go the other way, to the folder and its
        // parents, and leave x/a/b alone.
        _journal->avoidRenamesOnNextSync(QStringLiteral("x/a"));
        for (const QByteArray p : {"x/a", "x/a/b", "x/a/b/f"}) {
            const auto rec = read(p);
            QCOMPARE(rec._fileId, QByteArray());
            QCOMPARE(rec._inode, quint64(0));
        }
        QVERIFY(!read("x/a-b")._fileId.isEmpty());
        QCOMPARE(read("x")._etag, QByteArray("_invalid_"));
        QCOMPARE(read("x/a")._etag, QByteArray("_invalid_"));
        QCOMPARE(read("x/a/b")._etag, QByteArray("etag"));
    }

    void virtualFilesForDownload_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArrayList>("downloads");
        QTest::addColumn<QByteArrayList>("invalidated");
        QTest::newRow("subtree") << QByteArray("a") << QByteArrayList{"a/v", "a/d/w"} << QByteArrayList{"a", "a/d"};
        QTest::newRow("inner directory") << QByteArray("a/d") << QByteArrayList{"a/d/w"}
                                         << QByteArrayList{"a", "a/d"};
        // The file named by the path is not switched to download, since only files below the path
        // are. The folder above it is marked all the same.
        QTest::newRow("the virtual file itself") << QByteArray("a/v") << QByteArrayList{} << QByteArrayList{"a"};
        QTest::newRow("whole folder") << QByteArray() << QByteArrayList{"a/v", "a/d/w", "other/v"}
                                      << QByteArrayList{"a", "a/d", "other"};
    }
    void virtualFilesForDownload()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArrayList, downloads);
        QFETCH(QByteArrayList, invalidated);
        writeTree({"a", "a/d", "other"});
        writeTree({"a/v", "a/d/w", "other/v"}, VorelEnums::ItemTypeVirtualFile);
        _journal->markVirtualFileForDownloadRecursively(path);
        for (const QByteArray p : {"a/v", "a/d/w", "other/v"}) {
            QCOMPARE(read(p)._type, downloads.contains(p) ? VorelEnums::ItemTypeVirtualFileDownload
                                                         : VorelEnums::ItemTypeVirtualFile);
            // Only folders are marked for discovery; the files themselves keep their etag.
            QCOMPARE(read(p)._etag, QByteArray("etag"));
        }
        for (const QByteArray p : {"a", "a/d", "other"}) {
            QCOMPARE(read(p)._etag, invalidated.contains(p) ? QByteArray("_invalid_") : QByteArray("etag"));
        }
    }

    // A failing first statement closes the connection; the second one must
    // connect again instead of running on the closed connection.
    void virtualFilesForDownloadAfterAFailure()
    {
        writeTree({"a", "a/d"});
        writeTree({"a/v"}, VorelEnums::ItemTypeVirtualFile);
        _journal->close();
        {
            RawSqlite raw(dbPath());
            // Refuses only updates that set the type column, so the second statement, which sets
            // the etag, can succeed once there is a connection again.
            QVERIFY(raw.exec("CREATE TRIGGER frozen BEFORE UPDATE OF type ON metadata "
                             "BEGIN SELECT RAISE(ABORT, 'type is frozen'); END;"));
        }
        Test::LogCapture log;
        _journal->markVirtualFileForDownloadRecursively("a");
        QVERIFY(log.hasMessage(QStringLiteral("type is frozen")));
        QCOMPARE(read("a/v")._type, VorelEnums::ItemTypeVirtualFile);
        QCOMPARE(read("a/d")._etag, QByteArray("_invalid_"));
    }

    void forcedDiscoveryMarksPlainDirectoriesOnly()
    {
        writeTree({"d"});
        write({makeRecord("f"), makeRecord("vd", VorelEnums::ItemTypeVirtualDirectory)});
        _journal->forceRemoteDiscoveryNextSync();
        QCOMPARE(read("d")._etag, QByteArray("_invalid_"));
        // Files and virtual directories keep their etag; only records of the plain directory type
        // are marked.
        QCOMPARE(read("f")._etag, QByteArray("etag"));
        QCOMPARE(read("vd")._etag, QByteArray("etag"));
    }

    // The connection has no lock of its own: the journal's mutex must keep
    // threads that share it apart.
    void concurrentUse()
    {
        constexpr int threads = 4;
        constexpr int perThread = 200;
        std::vector<std::thread> workers;
        std::atomic<int> failures = 0;
        for (int t = 0; t < threads; ++t) {
            // The thread number is captured by value because the loop changes it. The counter can
            // be captured by reference, as all threads are joined before it goes out of scope.
            workers.emplace_back([this, t, &failures] {
                for (int i = 0; i < perThread; ++i) {
                    const QByteArray path = "t" + QByteArray::number(t) + "/f" + QByteArray::number(i);
                    SyncJournalFileRecord rec;
                    // Workers only count their failures, and the main thread checks the total
                    // after joining, because a QVERIFY here would merely return from the lambda.
                    if (!_journal->setFileRecord(makeRecord(path)) || !_journal->getFileRecord(path, &rec)
                        || rec._path != path) {
                        ++failures;
                    }
                    // True for i = 0, 50, 100 and 150, so commits from four threads fall between
                    // the reads and writes of the others.
                    if (i % 50 == 0) {
                        _journal->commitIfNeededAndStartNewTransaction(QStringLiteral("worker"));
                    }
                }
            });
        }
        for (auto &worker : workers) {
            worker.join();
        }
        _journal->commit(QStringLiteral("done"), false);
        QCOMPARE(failures.load(), 0);
        // Thread and file number make every path unique, so 4 × 200 writes must leave 800 records.
        QCOMPARE(paths([this](const auto &cb) { return _journal->getFilesBelowPath({}, cb); }).size(),
                 threads * perThread);
    }

    void unopenableJournal()
    {
        // SQLite creates a missing database file but not the folders above it, so connecting fails
        // on each attempt.
        SyncJournalDb journal(_folder.file(QStringLiteral("missing/folder/.sync_x.db")));
        SyncJournalFileRecord rec = makeRecord("a");
        const auto result = journal.setFileRecord(rec);
        QVERIFY(!result);
        QCOMPARE(result.error(), QStringLiteral("Failed to connect database."));
        // False means that the database could not be asked, unlike the true that comes with an
        // invalid record when nothing was found.
        QVERIFY(!journal.getFileRecord(QByteArray("a"), &rec));
        QVERIFY(!journal.deleteFileRecord(QStringLiteral("a")));
        QVERIFY(!journal.hasHydratedOrDehydratedFiles("a"));
        QCOMPARE(journal.getChecksumType(1), QByteArray());
        // Returns nothing, so the test can only make sure that it copes without a connection.
        journal.forceRemoteDiscoveryNextSync();
        QVERIFY(!journal.isOpen());
    }
};

// Starts a QCoreApplication, so the test needs no display. The moc file is included below because
// the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestJournalFileRecords)
#include "tst_journalfilerecords.moc"
