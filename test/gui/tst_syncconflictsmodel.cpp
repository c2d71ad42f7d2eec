// The sync conflicts model on real files of a sync folder: rows built from conflict
// activities (sizes, dates, icons, a missing file, rows without folder or base file), the
// ticks and their all-selected flags, and the solutions handed to a recording solver.
#include "folderfixture.h"
#include "guitestsupport.h"
#include "syncconflictsmodel.h"
#include "syncjournaldb.h"
#include "testutils.h"

#include <QAbstractItemModelTester>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;

namespace {
// What a solver held at the moment it was asked to solve. The values are stored before the test
// answers the deletion question, so yesToAll tells what the solver came with and not what this
// call decided.
struct SolverCall
{
    ConflictSolver::Solution solution;
    QString local;
    QString remote;
    bool bulk;
    bool yesToAll;
};

// Fills in just the fields these tests vary or need. The folder is the alias given to
// addManagedFolder, and the file is a path relative to that folder's root.
Activity conflict(qint64 id, const QString &folder, const QString &file)
{
    Activity activity;
    activity._type = Activity::SyncFileItemType;
    activity._id = id;
    activity._accountName = QStringLiteral("alice@cloud");
    activity._folder = folder;
    activity._file = file;
    return activity;
}

// conflictName() puts this between the base name and its extension, as in "a (conflicted copy
// ...).txt".
const QString conflictSuffix = QStringLiteral(" (conflicted copy 2026-12-01 101010)");
} // namespace

class TestSyncConflictsModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    // Declared after _folderMan and therefore destroyed before it.
    std::unique_ptr<Test::FolderFixture> _fixture;
    // This and _folder are plain pointers set by initTestCase(); the class does not delete them.
    AccountState *_state = nullptr;
    Folder *_folder = nullptr;
    QList<SolverCall> _calls;
    // Which call answers the deletion question with yes to all.
    int _yesToAllAt = -1;

    // Splits at the last dot of the whole path: "sub/b.txt" has it at index 5, giving "sub/b", the
    // suffix and ".txt". The base needs an extension, because with an index of -1 left() and mid()
    // both return the full string and the name would appear twice.
    QString conflictName(const QString &base) const
    {
        const int dot = base.lastIndexOf(QLatin1Char('.'));
        return base.left(dot) + conflictSuffix + base.mid(dot);
    }

    std::unique_ptr<SyncConflictsModel> model(const ActivityList &activities)
    {
        auto result = std::make_unique<SyncConflictsModel>();
        // Attached before the activities are set, so the first filling is checked as well. It is a
        // child of the model and goes away with it; a broken model rule is reported as a test
        // failure.
        new QAbstractItemModelTester(result.get(), QAbstractItemModelTester::FailureReportingMode::QtTest, result.get());
        result->setConflictActivities(activities);
        return result;
    }

    // Three conflicts of the folder: "a.txt" (1536 bytes against 10), "b.txt", "c.txt".
    ActivityList threeConflicts() const
    {
        // The list is built anew on each call with equal contents, which ticksAndAllFlags() relies
        // on. The second file lies in a subfolder, so its relative path has to survive into the
        // solver's file names.
        return {conflict(1, QStringLiteral("docs"), conflictName(QStringLiteral("a.txt"))),
                conflict(2, QStringLiteral("docs"), conflictName(QStringLiteral("sub/b.txt"))),
                conflict(3, QStringLiteral("docs"), conflictName(QStringLiteral("c.txt")))};
    }

private slots:
    void initTestCase()
    {
        // Sizes and dates are compared as text, so the default locale is pinned first: "1.50 KiB"
        // depends on the decimal point.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QString error;
        QVERIFY2(Test::startFolderProcess(&_folderMan, &_fixture, &_state, &error), qPrintable(error));
        // The alias "docs" is what the activities name. An activity with another alias, such as
        // "gone", finds no folder.
        _folder = Test::addManagedFolder(_state, _fixture->localDir.path(), QStringLiteral("docs"), QStringLiteral("/"));
        QVERIFY(_folder);
        const QString root = _folder->path();
        // 1536 / 1024 = 1.5, which rowsFromFiles() expects as "1.50 KiB". The 10 bytes of the copy
        // stay below the first unit and read "10 bytes".
        QVERIFY(Test::writeFile(root, QStringLiteral("a.txt"), QByteArray(1536, 'a')));
        QVERIFY(Test::writeFile(root, conflictName(QStringLiteral("a.txt")), QByteArray(10, 'l')));
        // The server's content goes under the base name and the local content under the conflict
        // name, the pairing that solutions() expects as remote and local.
        for (const QString base : {QStringLiteral("sub/b.txt"), QStringLiteral("c.txt")}) {
            QVERIFY(Test::writeFile(root, base, "server"));
            QVERIFY(Test::writeFile(root, conflictName(base), "local"));
        }
        QVERIFY(Test::writeFile(root, QStringLiteral("plain.txt"), "no base"));
        // The function is set on the class, so one call here serves the models of all tests. The
        // recorder changes no files, which lets the tests share the conflicts written above.
        SyncConflictsModel::setSolveFunction([this](ConflictSolver &solver, ConflictSolver::Solution solution) {
            _calls.append({solution, solver.localVersionFilename(), solver.remoteVersionFilename(), solver.isBulkSolution(),
                           solver.yesToAllRequested()});
            // The call was just appended, so size() - 1 is its own index. With the default of -1
            // this is never true, as the index starts at 0. Appending first keeps the answering
            // call's own yesToAll at the value it arrived with.
            if (_calls.size() - 1 == _yesToAllAt) {
                solver.setYesToAllRequested(true);
            }
        });
    }

    // Runs before each test function and each data row, so recorded calls and a planned answer do
    // not leak into the next one.
    void init()
    {
        _calls.clear();
        _yesToAllAt = -1;
    }

    void rowsFromFiles()
    {
        const QString root = _folder->path();
        // One good row, then three that lack something: the folder, both files on disk, and a base
        // for the copy. Each still gets a row, which keeps the row count equal to the number of
        // activities.
        auto conflicts = model({conflict(1, QStringLiteral("docs"), conflictName(QStringLiteral("a.txt"))),
                                conflict(2, QStringLiteral("gone"), conflictName(QStringLiteral("a.txt"))),
                                conflict(3, QStringLiteral("docs"), conflictName(QStringLiteral("missing.txt"))),
                                conflict(4, QStringLiteral("docs"), QStringLiteral("plain.txt"))});
        QCOMPARE(conflicts->rowCount(), 4);
        const auto first = conflicts->index(0);
        QCOMPARE(first.data(SyncConflictsModel::ExistingFileName).toString(), QStringLiteral("a.txt"));
        QCOMPARE(first.data(SyncConflictsModel::ExistingSize).toString(), QStringLiteral("1.50 KiB"));
        QCOMPARE(first.data(SyncConflictsModel::ConflictSize).toString(), QStringLiteral("10 bytes"));
        QVERIFY(!first.data(SyncConflictsModel::ExistingDate).toString().isEmpty());
        QVERIFY(!first.data(SyncConflictsModel::ConflictDate).toString().isEmpty());
        // The preview address is the image provider's prefix followed directly by the absolute
        // path of the file.
        QCOMPARE(first.data(SyncConflictsModel::ExistingPreviewUrl).toUrl(),
                 QUrl(QStringLiteral("image://tray-image-provider/:/fileicon") + QDir(root).filePath(QStringLiteral("a.txt"))));
        QCOMPARE(first.data(SyncConflictsModel::ExistingSelected).toBool(), false);
        QCOMPARE(conflicts->roleNames().value(SyncConflictsModel::ConflictPreviewUrl), QByteArray("conflictPreviewUrl"));
        // No such folder: an empty row, and a warning.
        QCOMPARE(conflicts->row(1).existingPath, QString());
        QCOMPARE(conflicts->row(1).existingFileName, QString());
        // Missing files: no size, no date, nothing reported.
        QCOMPARE(conflicts->index(2).data(SyncConflictsModel::ExistingSize).toString(), QStringLiteral("0 bytes"));
        QCOMPARE(conflicts->index(2).data(SyncConflictsModel::ConflictDate).toString(), QString());
        // No base file known: no server version to offer.
        QCOMPARE(conflicts->row(3).existingPath, QString());
        // The file "plain.txt" exists on disk, yet its path stays empty too. solutions() shows the
        // effect: such a row reaches no solver even when ticked.
        QCOMPARE(conflicts->row(3).conflictPath, QString());
        // Names are read-only; setData() reports false for them, whereas the tick roles are
        // accepted in ticksAndAllFlags().
        QVERIFY(!conflicts->setData(first, true, SyncConflictsModel::ExistingFileName));
    }

    // A base file id that the server gave to another file or a folder since the copy was made
    // pairs the copy with that item no more: the row compares the copy with its own base,
    // names the copy, and keeping the local version replaces that base only.
    void baseIdNamingAnotherItem_data()
    {
        QTest::addColumn<QString>("idNames"); // the journal's item of the recorded base file id
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<QString>("etag"); // that item's ETag; "e-base" is the one recorded
        QTest::addColumn<QString>("base");
        // The recorded id leads to "other.txt", whose ETag differs from the recorded one, so the
        // row falls back to the recorded base path.
        QTest::newRow("another file") << "other.txt" << false << "e-other" << "renumbered.txt";
        // Here the ETag equals the recorded one, so the item's type alone tells that it is not the
        // base.
        QTest::newRow("a folder") << "Übersicht" << true << "e-base" << "renumbered.txt";
        // Id, ETag and type all fit, so the row follows the file to its new path. The accents are
        // written as separate combining characters and must come through unchanged.
        QTest::newRow("the base, moved") << "moved/e\u0301te\u0301 🎉.txt" << false << "e-base"
                                         << "moved/e\u0301te\u0301 🎉.txt";
    }

    void baseIdNamingAnotherItem()
    {
        QFETCH(QString, idNames);
        QFETCH(bool, isFolder);
        QFETCH(QString, etag);
        QFETCH(QString, base);
        const QString root = _folder->path();
        const QString copy = conflictName(QStringLiteral("renumbered.txt"));
        SyncJournalDb *journal = _folder->journalDb();
        // Runs on every exit, including a failed QVERIFY, which returns from the function early.
        // The rows share one folder and one journal, so anything left behind would change the next
        // row. The item may be a file or a folder; both removals are tried and the one that does
        // not fit has no effect.
        const auto cleanUp = qScopeGuard([&] {
            journal->deleteConflictRecord(copy.toUtf8());
            journal->deleteFileRecord(idNames);
            journal->deleteFileRecord(QStringLiteral("renumbered.txt"));
            QDir(root + idNames).removeRecursively();
            QFile::remove(root + idNames);
            QFile::remove(root + QStringLiteral("renumbered.txt"));
            QFile::remove(root + copy);
        });
        QVERIFY(Test::writeFile(root, copy, "local"));
        // Written for the moved row as well. There a file still sits at the old base path, and the
        // row must nevertheless show the path found through the id.
        QVERIFY(Test::writeFile(root, QStringLiteral("renumbered.txt"), "server"));
        QVERIFY(isFolder ? QDir().mkpath(root + idNames) : Test::writeFile(root, idNames, "unrelated"));
        SyncJournalFileRecord atBasePath; // the base where it was, known by a new id
        atBasePath._path = "renumbered.txt";
        atBasePath._fileId = "00000007";
        atBasePath._etag = "e-renumbered";
        atBasePath._type = VorelEnums::ItemTypeFile;
        atBasePath._modtime = 1700000000;
        // True for the first two rows, where the base stayed in place under a new id. In the moved
        // row the journal knows no file at the old path.
        if (base == atBasePath._path) {
            QVERIFY(journal->setFileRecord(atBasePath));
        }
        SyncJournalFileRecord item;
        item._path = idNames.toUtf8();
        // The same id goes into the conflict record below as its base file id; that is the link
        // between the copy and this item.
        item._fileId = "00000042";
        item._etag = etag.toUtf8();
        item._type = isFolder ? VorelEnums::ItemTypeDirectory : VorelEnums::ItemTypeFile;
        item._modtime = 1700000000;
        QVERIFY(journal->setFileRecord(item));
        ConflictRecord record;
        record._path = copy.toUtf8();
        record._baseFileId = item._fileId;
        // Fixed for all rows, while the item's own ETag comes from the data: "e-other" differs
        // from it, "e-base" matches.
        record._baseEtag = "e-base";
        record._basePath = "renumbered.txt";
        journal->setConflictRecord(record);

        auto conflicts = model({conflict(1, QStringLiteral("docs"), copy)});
        const auto row = conflicts->index(0);
        QCOMPARE(row.data(SyncConflictsModel::ExistingFileName).toString(), base);
        QCOMPARE(row.data(SyncConflictsModel::ConflictFileName).toString(), copy);
        QCOMPARE(conflicts->roleNames().value(SyncConflictsModel::ConflictFileName), QByteArray("conflictFileName"));
        // Ticking the local side of the only row leads to one KeepLocalVersion call. Its remote
        // path is the file that would be replaced, so a wrong pairing would show here as the
        // unrelated item's path.
        conflicts->selectAllConflicting(true);
        conflicts->applySolution();
        QCOMPARE(_calls.size(), 1);
        QCOMPARE(_calls.first().solution, ConflictSolver::KeepLocalVersion);
        QCOMPARE(_calls.first().remote, QDir(root).filePath(base));
        QCOMPARE(_calls.first().local, QDir(root).filePath(copy));
    }

    // Both versions' times read as the user writes dates: in the locale's short form, not in
    // the C locale's "Wed Dec 16 23:06:21 2026".
    void datesInTheUserLocale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("local");
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << "16.12.26 23:06" << "17.12.26 08:05";
        QTest::newRow("British") << QLocale(QLocale::English, QLocale::UnitedKingdom) << "16/12/2026 23:06"
                                 << "17/12/2026 08:05";
    }

    void datesInTheUserLocale()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, server);
        QFETCH(QString, local);
        const QString root = _folder->path();
        const QString base = QStringLiteral("Übersicht.txt");
        // The seconds, 21 and 9, are set so that a format which keeps them would not match the
        // expected short form.
        QVERIFY(Test::writeFile(root, base, "server", QDateTime(QDate(2026, 12, 16), QTime(23, 6, 21))));
        QVERIFY(Test::writeFile(root, conflictName(base), "local", QDateTime(QDate(2026, 12, 17), QTime(8, 5, 9))));
        // A default-constructed QLocale is the current default, so this must be taken before
        // setDefault() changes it.
        const QLocale before;
        QLocale::setDefault(locale);
        // Puts the locale back even after a failed check; otherwise later tests would compare
        // their size texts under the wrong locale.
        const auto restore = qScopeGuard([&] {
            QLocale::setDefault(before);
            QFile::remove(root + base);
            QFile::remove(root + conflictName(base));
        });
        // Created after the switch, so the test does not depend on whether the model formats its
        // dates while building the rows or when they are read.
        auto conflicts = model({conflict(1, QStringLiteral("docs"), conflictName(base))});
        QCOMPARE(conflicts->index(0).data(SyncConflictsModel::ExistingDate).toString(), server);
        QCOMPARE(conflicts->index(0).data(SyncConflictsModel::ConflictDate).toString(), local);
    }

    void ticksAndAllFlags()
    {
        auto conflicts = model(threeConflicts());
        QSignalSpy allLocal(conflicts.get(), &SyncConflictsModel::allConflictingSelectedChanged);
        QSignalSpy changed(conflicts.get(), &QAbstractItemModel::dataChanged);
        for (int row = 0; row < 3; ++row) {
            // Checked before each tick, thus with 0, 1 and 2 of the 3 rows ticked: the flag must
            // stay false until the last one.
            QVERIFY(!conflicts->allConflictingSelected());
            QVERIFY(conflicts->setData(conflicts->index(row), true, SyncConflictsModel::ConflictSelected));
        }
        QVERIFY(conflicts->allConflictingSelected());
        // Three ticks, one signal: it reports a change of the flag, not of a row. Unticking a row
        // below flips the flag back and brings the count to 2.
        QCOMPARE(allLocal.size(), 1);
        QCOMPARE(changed.size(), 3);
        QVERIFY(conflicts->setData(conflicts->index(1), false, SyncConflictsModel::ConflictSelected));
        QVERIFY(!conflicts->allConflictingSelected());
        QCOMPARE(allLocal.size(), 2);

        // All server versions, then one unticked: the others keep their tick.
        changed.clear();
        conflicts->selectAllExisting(true);
        // Ticking all rows at once is announced by a single dataChanged, unlike the three separate
        // ones from setData() above.
        QCOMPARE(changed.size(), 1);
        // Argument 2 of dataChanged is the list of roles. Views are told that just this tick
        // changed.
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int> {SyncConflictsModel::ExistingSelected});
        QVERIFY(conflicts->allExistingsSelected());
        conflicts->setData(conflicts->index(0), false, SyncConflictsModel::ExistingSelected);
        QVERIFY(!conflicts->allExistingsSelected());
        QVERIFY(conflicts->index(1).data(SyncConflictsModel::ExistingSelected).toBool());
        QVERIFY(conflicts->index(2).data(SyncConflictsModel::ExistingSelected).toBool());

        // The same list again: no reset, the ticks stay.
        QSignalSpy reset(conflicts.get(), &QAbstractItemModel::modelReset);
        // An equal list in new objects, so the model has to compare contents to see that nothing
        // changed. A reset would drop the user's ticks.
        conflicts->setConflictActivities(threeConflicts());
        QCOMPARE(reset.size(), 0);
        QVERIFY(conflicts->index(1).data(SyncConflictsModel::ExistingSelected).toBool());
    }

    void solutions()
    {
        const QString root = _folder->path();
        auto conflicts = model(threeConflicts());
        // Row 0 gets both ticks and must keep both versions, row 1 gets none, row 2 gets the local
        // one. That makes two calls from three rows.
        conflicts->setData(conflicts->index(0), true, SyncConflictsModel::ConflictSelected);
        conflicts->setData(conflicts->index(0), true, SyncConflictsModel::ExistingSelected);
        conflicts->setData(conflicts->index(2), true, SyncConflictsModel::ConflictSelected);
        // Call 0 answers yes to all, so it is recorded with false itself and call 1 arrives with
        // true.
        _yesToAllAt = 0;
        conflicts->applySolution();
        QCOMPARE(_calls.size(), 2); // the unticked row is skipped
        QCOMPARE(_calls.at(0).solution, ConflictSolver::KeepBothVersions);
        QCOMPARE(_calls.at(0).local, QDir(root).filePath(conflictName(QStringLiteral("a.txt"))));
        QCOMPARE(_calls.at(0).remote, QDir(root).filePath(QStringLiteral("a.txt")));
        QVERIFY(_calls.at(0).bulk);
        QVERIFY(!_calls.at(0).yesToAll);
        QCOMPARE(_calls.at(1).solution, ConflictSolver::KeepLocalVersion);
        QVERIFY(_calls.at(1).yesToAll); // the first answer holds for the rest of the run

        _calls.clear();
        // One conflict alone is not a bulk solution, in contrast to the run over three rows above.
        auto single = model({threeConflicts().at(1)});
        single->selectAllExisting(true);
        single->applySolution();
        QCOMPARE(_calls.size(), 1);
        QCOMPARE(_calls.first().solution, ConflictSolver::KeepRemoteVersion);
        QVERIFY(!_calls.first().bulk);
        QCOMPARE(_calls.first().remote, QDir(root).filePath(QStringLiteral("sub/b.txt")));

        // Rows without files are never handed to a solver.
        _calls.clear();
        auto empty = model({conflict(4, QStringLiteral("docs"), QStringLiteral("plain.txt")),
                            conflict(5, QStringLiteral("gone"), QStringLiteral("x.txt"))});
        // Ticks alone are not enough: both rows are selected, but without file paths
        // applySolution() has to pass over them.
        empty->selectAllExisting(true);
        empty->applySolution();
        QCOMPARE(_calls.size(), 0);
    }
};

QTEST_MAIN(TestSyncConflictsModel)
#include "tst_syncconflictsmodel.moc"
