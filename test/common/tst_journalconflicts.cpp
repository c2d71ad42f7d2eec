// Conflict and case-clash copy records in the journal.

#include "journalfixture.h"
#include "syncjournaldb.h"
#include "testutils.h"

#include <QMetaMethod>
#include <QTest>

using namespace TDC;

namespace {

// Builds a record with every field set except _downloadedEtag, which stays empty until a test
// fills it in.
ConflictRecord makeConflict(const QByteArray &path, const QByteArray &basePath, const QByteArray &baseFileId = "id1")
{
    ConflictRecord rec;
    rec._path = path;
    rec._baseFileId = baseFileId;
    rec._baseModtime = 1700000000;
    rec._baseEtag = "etag";
    rec._basePath = basePath;
    return rec;
}

// Covers all six fields, so a column lost between writing and reading is reported by name. A
// mismatch ends this helper, not the test that called it.
void compareRecords(const ConflictRecord &actual, const ConflictRecord &expected)
{
    QCOMPARE(actual._path, expected._path);
    QCOMPARE(actual._baseFileId, expected._baseFileId);
    QCOMPARE(actual._baseModtime, expected._baseModtime);
    QCOMPARE(actual._baseEtag, expected._baseEtag);
    QCOMPARE(actual._basePath, expected._basePath);
    QCOMPARE(actual._downloadedEtag, expected._downloadedEtag);
}

// The files the pairing tests find by id.
bool writeFiles(SyncJournalDb &journal)
{
    // The type defaults to a plain file, so only the folder and the virtual file below have to
    // name theirs.
    struct File
    {
        QByteArray path;
        QByteArray fileId;
        QByteArray etag;
        VorelEnums::ItemType type = VorelEnums::ItemTypeFile;
    };
    // Each id sets up one case: "original" is still at the path its conflict recorded, "moved" has
    // a new path, "folder" is not a file, "twice" belongs to two files, and "bare" has no ETag.
    // The rows of conflictFileBaseName_data rely on these ids, paths and ETags, so a change here
    // changes their meaning.
    const QList<File> files = {{"dir/a.txt", "original", "e1"},
                               {"Übersicht/日本語/🎉 été.txt", "moved", "e2"},
                               {"Übersicht", "folder", "e3", VorelEnums::ItemTypeDirectory},
                               {"first", "twice", "e4"},
                               {"second", "twice", "e4", VorelEnums::ItemTypeVirtualFile},
                               {"bare.txt", "bare", ""}};
    for (const File &file : files) {
        SyncJournalFileRecord rec;
        rec._path = file.path;
        rec._fileId = file.fileId;
        rec._etag = file.etag;
        rec._type = file.type;
        rec._modtime = 1700000000;
        // Stops at the first failure and leaves it to the caller's QVERIFY to end the test.
        if (!journal.setFileRecord(rec)) {
            return false;
        }
    }
    return true;
}

} // namespace

// Conflict records and case-clash records are stored and looked up through separate calls, and the
// tests treat them apart. The pairing tests add file records with writeFiles first, because
// conflictFileBaseName weighs a copy's record against the files the journal knows.
class TestJournalConflicts : public Test::JournalTestCase
{
    Q_OBJECT

private slots:
    void conflictRecords()
    {
        const ConflictRecord missing = _journal->conflictRecord("a");
        QVERIFY(!missing.isValid());
        // A lookup that finds nothing returns a record with -1 as its time, which differs from a
        // stored time of 0.
        QCOMPARE(missing._baseModtime, -1);

        ConflictRecord copy = makeConflict("dir/a (conflicted copy 2024-01-01 101010).txt", "dir/a.txt");
        copy._downloadedEtag = "downloaded";
        // A copy whose base is unknown has neither a base path nor a base id, and must still be
        // stored and listed.
        const ConflictRecord noBase = makeConflict("b_conflict-20240101-101010", QByteArray(), QByteArray());
        _journal->setConflictRecord(copy);
        _journal->setConflictRecord(noBase);
        // The lookups below have to reopen the journal and read what was written before the close.
        _journal->close();
        compareRecords(_journal->conflictRecord(copy._path), copy);
        compareRecords(_journal->conflictRecord(noBase._path), noBase);
        auto paths = _journal->conflictRecordPaths();
        // Sorted here so that the test does not depend on the order in which the journal lists
        // paths.
        std::sort(paths.begin(), paths.end());
        QCOMPARE(paths, (QByteArrayList{noBase._path, copy._path}));

        // Deleting a path that has no record must change nothing; the comparison below finds only
        // noBase gone.
        _journal->deleteConflictRecord("never");
        _journal->deleteConflictRecord(noBase._path);
        QCOMPARE(_journal->conflictRecordPaths(), QByteArrayList{copy._path});
    }

    // One base file has at most one case-clash record.
    void caseClashRecords()
    {
        _journal->setCaseConflictRecord(makeConflict("Name (case clash)", "Name", "id1"));
        // Same base as the record before but another copy path and id, so it replaces that record
        // instead of joining it.
        _journal->setCaseConflictRecord(makeConflict("NAME (case clash)", "Name", "id2"));
        _journal->setCaseConflictRecord(makeConflict("other (case clash)", "Other"));
        auto paths = _journal->caseClashConflictRecordPaths();
        std::sort(paths.begin(), paths.end());
        // The sort goes by bytes, which puts the capital N before the small o.
        QCOMPARE(paths, (QByteArrayList{"NAME (case clash)", "other (case clash)"}));

        compareRecords(_journal->caseConflictRecordByBasePath(QStringLiteral("Name")),
                       makeConflict("NAME (case clash)", "Name", "id2"));
        compareRecords(_journal->caseConflictRecordByPath(QStringLiteral("other (case clash)")),
                       makeConflict("other (case clash)", "Other"));
        // The replaced record must not be found under its own path either.
        QVERIFY(!_journal->caseConflictRecordByPath(QStringLiteral("Name (case clash)")).isValid());

        _journal->deleteCaseClashConflictByPathRecord(QStringLiteral("NAME (case clash)"));
        QCOMPARE(_journal->caseClashConflictRecordPaths(), QByteArrayList{"other (case clash)"});
        // Deleting by copy path must also end the lookup by base path, since both find the same
        // record.
        QVERIFY(!_journal->caseConflictRecordByBasePath(QStringLiteral("Name")).isValid());
    }

    // The journal's two slots, reached by queued invocations.
    void journalSlots()
    {
        const QMetaObject *meta = _journal->metaObject();
        QStringList slotNames;
        // Starting at methodOffset() leaves out the methods inherited from the base class, so only
        // those the journal declares are listed.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            if (meta->method(i).methodType() == QMetaMethod::Slot) {
                slotNames << QString::fromLatin1(meta->method(i).methodSignature());
            }
        }
        // Invocation by name is resolved at run time, so a renamed slot or changed parameter type
        // would still compile and fail only when called. The list follows the order of
        // declaration.
        QCOMPARE(slotNames, (QStringList{"setCaseConflictRecord(TDC::ConflictRecord)",
                                         "deleteCaseClashConflictByPathRecord(QString)"}));

        // A queued call stores a copy of its argument, which needs the record type to be known to
        // the meta-type system under the name given to Q_ARG.
        QVERIFY(QMetaObject::invokeMethod(_journal.get(), "setCaseConflictRecord", Qt::QueuedConnection,
                                          Q_ARG(TDC::ConflictRecord, makeConflict("b (case clash)", "B"))));
        // Nothing may have run yet: a queued call waits for event delivery, while a direct one
        // would already show its record here.
        QVERIFY(_journal->caseClashConflictRecordPaths().isEmpty());
        // The test runs no event loop, so the queued call is delivered by hand.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(_journal->caseConflictRecordByBasePath(QStringLiteral("B"))._path, "b (case clash)");

        QVERIFY(QMetaObject::invokeMethod(_journal.get(), "deleteCaseClashConflictByPathRecord", Qt::QueuedConnection,
                                          Q_ARG(QString, QStringLiteral("b (case clash)"))));
        QCoreApplication::sendPostedEvents();
        QVERIFY(_journal->caseClashConflictRecordPaths().isEmpty());
    }

    // The file a copy's base id names is its base only while it is a file that agrees with
    // the copy's record, by path, by the ETag it had or by the ETag the conflict downloaded, or
    // once nothing has the base's old path (a base renamed since): ids a server renumbered
    // name other files.
    void conflictFileBaseName_data()
    {
        QTest::addColumn<QByteArray>("copy");
        QTest::addColumn<QByteArray>("baseFileId"); // null: no record of the copy
        QTest::addColumn<QByteArray>("basePath");
        QTest::addColumn<QByteArray>("baseEtag");
        QTest::addColumn<QByteArray>("downloadedEtag");
        QTest::addColumn<QByteArray>("baseName");

        const QByteArray tagged = "dir/a (conflicted copy 2024-01-01 101010).txt";
        const QByteArray untagged = "dir/plain.txt";
        // A null array, which is not the same as QByteArray(""): as a base id, null means that no
        // record is stored, while an empty one stores a record that lacks an id.
        const QByteArray none;
        // Without a record the name comes from the copy's own name with the tag cut out, so "dir/a
        // (conflicted copy 2024-01-01 101010).txt" gives dir/a.txt.
        QTest::newRow("no record") << tagged << none << none << none << none << QByteArray("dir/a.txt");
        QTest::newRow("no record, old tag") << QByteArray("a_conflict-20240101-101010.txt") << none << none << none
                                            << none << QByteArray("a.txt");
        // With neither a record nor a tag there is nothing to go by, and the answer is empty.
        QTest::newRow("no record, no tag") << untagged << none << none << none << none << QByteArray();
        QTest::newRow("record without base id") << tagged << QByteArray("") << QByteArray("dir/a.txt")
                                                << QByteArray("e1") << QByteArray("e1") << QByteArray("dir/a.txt");
        QTest::newRow("no file with the base id") << tagged << QByteArray("unknown") << QByteArray("dir/a.txt")
                                                  << QByteArray("e1") << QByteArray("e1") << QByteArray("dir/a.txt");
        // The copy has no tag, so dir/a.txt can only come from the id. The path agrees, and that
        // is enough although both ETags differ from the file's e1.
        QTest::newRow("base at its path, changed since") << untagged << QByteArray("original")
                                                         << QByteArray("dir/a.txt") << QByteArray("old")
                                                         << QByteArray("older") << QByteArray("dir/a.txt");
        // No file is at gone/a.txt, so the id is believed although "old" does not match e2. The
        // tag alone would have given dir/a.txt.
        QTest::newRow("base renamed since the conflict")
            << tagged << QByteArray("moved") << QByteArray("gone/a.txt") << QByteArray("old") << none
            << QByteArray("Übersicht/日本語/🎉 été.txt");
        // dir/a.txt is taken by the file "original", so the missing path cannot vouch for the id.
        // The downloaded ETag e2, equal to that of the moved file, does.
        QTest::newRow("base renamed, another file at its old path")
            << untagged << QByteArray("moved") << QByteArray("dir/a.txt") << QByteArray("old") << QByteArray("e2")
            << QByteArray("Übersicht/日本語/🎉 été.txt");
        // Both files with this id have the ETag e4 and would qualify. The result is also a virtual
        // file, so that type counts as a file here.
        QTest::newRow("last of several files wins") << tagged << QByteArray("twice") << QByteArray("dir/a.txt")
                                                     << QByteArray("e4") << none << QByteArray("second");
        // Nothing agrees: dir/a.txt still exists as another file, and neither "old" nor
        // "downloaded" equals e2. The id is dropped and the tag decides.
        QTest::newRow("id names another file") << tagged << QByteArray("moved") << QByteArray("dir/a.txt")
                                               << QByteArray("old") << QByteArray("downloaded")
                                               << QByteArray("dir/a.txt");
        // The same disagreement without a tag to fall back on: an empty answer is wanted rather
        // than the wrong file.
        QTest::newRow("id names another file, untagged copy") << untagged << QByteArray("moved")
                                                              << QByteArray("dir/a.txt") << QByteArray("old")
                                                              << QByteArray("downloaded") << QByteArray();
        // The path and both ETags agree with the folder, but a folder cannot be the base of a
        // file, so the tag decides.
        QTest::newRow("id names a folder at the base path") << tagged << QByteArray("folder")
                                                            << QByteArray("Übersicht") << QByteArray("e3")
                                                            << QByteArray("e3") << QByteArray("dir/a.txt");
        // That the old path is gone does not help a folder either.
        QTest::newRow("id names a folder, base path gone")
            << tagged << QByteArray("folder") << QByteArray("gone/a.txt") << QByteArray("old") << QByteArray("e3")
            << QByteArray("dir/a.txt");
        // The file "bare" has an empty ETag and the record holds empty ones. Two empty values must
        // not pass for agreement, nor an empty base path for one that has gone.
        QTest::newRow("nothing recorded to agree with") << tagged << QByteArray("bare") << QByteArray()
                                                        << QByteArray() << QByteArray() << QByteArray("dir/a.txt");
    }

    void conflictFileBaseName()
    {
        QFETCH(QByteArray, copy);
        QFETCH(QByteArray, baseFileId);
        QFETCH(QByteArray, basePath);
        QFETCH(QByteArray, baseEtag);
        QFETCH(QByteArray, downloadedEtag);
        QFETCH(QByteArray, baseName);

        QVERIFY(writeFiles(*_journal));
        // A null id stands for a copy without a record, so nothing is stored for it.
        if (!baseFileId.isNull()) {
            ConflictRecord conflict = makeConflict(copy, basePath, baseFileId);
            // makeConflict sets its own base ETag and leaves the downloaded one empty, so both are
            // replaced by the row's values.
            conflict._baseEtag = baseEtag;
            conflict._downloadedEtag = downloadedEtag;
            _journal->setConflictRecord(conflict);
        }
        QCOMPARE(_journal->conflictFileBaseName(copy), baseName);
    }

    // Conflict records of a journal from before the downloaded ETag was kept: the journal opens,
    // reads them with that ETag empty and pairs them by what they hold; written again, a record
    // keeps the ETag.
    void recordsOfAnOlderJournal()
    {
        QVERIFY(writeFiles(*_journal));
        // Dropping the column gives the table its earlier shape, and the rows go in by SQL because
        // setConflictRecord would deal with the newer column. The three rows are a renamed base, a
        // base still at its path, and an id that now names another file.
        QVERIFY(Test::JournalFixture::exec(
            *_journal,
            "ALTER TABLE conflicts DROP COLUMN downloadedEtag;"
            "INSERT INTO conflicts (path, baseFileId, baseEtag, baseModtime, basePath) VALUES "
            "('gone/🎉 été (conflicted copy 2024-01-01 101010).txt', 'moved', 'old', 1700000000, 'gone/🎉 été.txt'),"
            "('dir/a (conflicted copy 2024-01-01 101010).txt', 'original', 'old', 1700000000, 'dir/a.txt'),"
            "('dir/plain.txt', 'moved', 'old', 1700000000, 'dir/a.txt');"));

        const QByteArray renamedBase = "gone/🎉 été (conflicted copy 2024-01-01 101010).txt";
        ConflictRecord record = _journal->conflictRecord(renamedBase);
        QVERIFY(record.isValid());
        QCOMPARE(record._basePath, QByteArray("gone/🎉 été.txt"));
        QCOMPARE(record._baseEtag, QByteArray("old"));
        QCOMPARE(record._baseModtime, 1700000000);
        QVERIFY(record._downloadedEtag.isEmpty());
        // No file has the path gone/🎉 été.txt, so the id "moved" is followed to where its file is
        // now.
        QCOMPARE(_journal->conflictFileBaseName(renamedBase), QByteArray("Übersicht/日本語/🎉 été.txt"));
        QCOMPARE(_journal->conflictFileBaseName("dir/a (conflicted copy 2024-01-01 101010).txt"),
                 QByteArray("dir/a.txt"));
        // dir/a.txt is occupied, "old" does not match e2, and the copy has no tag, so no base is
        // named.
        QCOMPARE(_journal->conflictFileBaseName("dir/plain.txt"), QByteArray());

        // Writing the record back shows that the table can hold the downloaded ETag again.
        record._downloadedEtag = "e2";
        _journal->setConflictRecord(record);
        compareRecords(_journal->conflictRecord(renamedBase), record);
        // Still three rows, so the write replaced the record and did not add a second one.
        QCOMPARE(Test::JournalFixture::value(*_journal, "SELECT count(*) FROM conflicts").toInt(), 3);
    }

    void unreachableJournal()
    {
        // Writes and deletions must return quietly, and lookups must give invalid records or empty
        // lists.
        auto journal = _fixture.unreachableJournal();
        journal->setConflictRecord(makeConflict("a_conflict-20240101-101010", "a"));
        journal->setCaseConflictRecord(makeConflict("A (case clash)", "a"));
        journal->deleteConflictRecord("a_conflict-20240101-101010");
        journal->deleteCaseClashConflictByPathRecord(QStringLiteral("A (case clash)"));
        QVERIFY(!journal->conflictRecord("a_conflict-20240101-101010").isValid());
        QVERIFY(!journal->caseConflictRecordByPath(QStringLiteral("A (case clash)")).isValid());
        QVERIFY(!journal->caseConflictRecordByBasePath(QStringLiteral("a")).isValid());
        QVERIFY(journal->conflictRecordPaths().isEmpty());
        QVERIFY(journal->caseClashConflictRecordPaths().isEmpty());
        // The name is still found, because cutting the tag from the copy's name needs no database.
        QCOMPARE(journal->conflictFileBaseName("a_conflict-20240101-101010"), "a");
        // None of the calls, the writes included, may have created the journal file.
        QVERIFY(!journal->exists());
    }
};

QTEST_GUILESS_MAIN(TestJournalConflicts)
#include "tst_journalconflicts.moc"
