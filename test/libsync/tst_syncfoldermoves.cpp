// Whole sync runs against the in-process test server in which a folder moves on one side
// while the other side deletes or edits in it, or a child's request fails or is cut off in
// the run that moves the folder. Every version survives, and the journal records exactly
// the entries of the tree after each run, so that the next run neither takes a file it
// never saw deleted for a delete nor brings back one that was deleted on purpose.

#include "filetree.h"
#include "syncengine.h"
#include "syncjournalfilerecord.h"
#include "syncrunharness.h"
#include "testserveraccount.h"
#include "testutils.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

using namespace TDC;
using namespace TDC::Test;

namespace {

const QByteArray localEdit = "edited on this computer, longer than what both sides had";


bool moveEntry(const QString &root, const QString &from, const QString &to)
{
    const QString target = root + to;
    return QDir().mkpath(QFileInfo(target).absolutePath()) && QDir().rename(root + from, target);
}

bool removeFolder(const QString &root, const QString &path)
{
    return QDir(root + path).removeRecursively();
}

// Three name sets: plain, composed and decomposed accents with CJK, emoji. The set decides
// whether the moved folder sorts before or after the folder it moves into.
void addNameRows(const char *name, const std::function<void(QTestData &, int)> &fill)
{
    for (int set = 0; set < 3; ++set) {
        fill(QTest::addRow("%s, names %d", name, set + 1), set);
    }
}

const QString movedNames[] = {QStringLiteral("F"), QStringLiteral("\u00dcbersicht"), QStringLiteral("\U0001F389")};
const QString otherNames[] = {QStringLiteral("Z"), QStringLiteral("\u65e5\u672c\u8a9e"), QStringLiteral("e\u0301te\u0301")};
const QString fileNames[] = {QStringLiteral("a.txt"), QStringLiteral("\u00e9t\u00e9 \u65e5.txt"),
                             QStringLiteral("e\u0301te\u0301 \U0001F389.md")};

// What this side did with a folder the server moved.
enum class Here { Unchanged, MovedTheSameWay, Deleted };
// What else the server did: moved the folder above first, and then put the folder's own
// subfolder at its old name.
enum class There { Nothing, AboveMoved, AboveMovedAndSubfolderMovedIn };

enum class ChildChange {
    DeleteFolderOtherSide,
    DeleteFolderSameSide,
    MoveFileOutOtherSide,
    RenameFolderOtherSide,
    MoveFolderOutOtherSide,
    // The renaming side deletes the folder, the other side puts a new file into it.
    NewFileInFolderDeletedSameSide,
};

enum class Scenario {
    RenamedWithDeleteAndEdit,
    MovedOnBothSides,
    // The server deletes a folder and moves a file to the folder's name; here the file moves
    // elsewhere.
    FolderReplacedByMovedFile,
    // The server moves a folder into one that is deleted here, and here a third folder moves
    // into the moved one.
    MovedIntoDeletedWithMoveIn,
    // The server deletes a folder's subfolder and moves the folder into a folder deleted here.
    MovedIntoDeletedWithSubfolderDeleted,
    // The server moves a folder into a sibling and adds a file there; here the folder moves
    // into the same sibling under another name and gets a new file.
    MovedIntoASiblingOnBothSides,
};
enum class Nested { MoveUpHere, RenameAndDeleteInItHere, RenameAndMoveOutOfItHere };
// How the run before the ones that settle the trees ended: stopped by the engine, or killed
// with the journal as it was last committed.
enum class Ending { Stopped, Killed };

// A download's temporary file: ".<name>.~<hex digits>".
bool isDownloadTemporaryFile(const QString &path)
{
    static const QRegularExpression temporaryName(QStringLiteral("(^|/)\\.[^/]+\\.~[0-9a-f]+$"));
    return temporaryName.match(path).hasMatch();
}

} // namespace

Q_DECLARE_METATYPE(ChildChange)
Q_DECLARE_METATYPE(Scenario)
Q_DECLARE_METATYPE(Nested)

class TestSyncFolderMoves : public QObject
{
    Q_OBJECT

    // Runs until a run succeeds with both trees equal, at most four times (see
    // SyncRunHarness::settle). After a kill the download a killed run had begun may stay as a
    // temporary file that nothing else knows of (what the run wrote of it was never committed).
    static bool settle(SyncRunHarness &harness, QString *why, Ending ending = Ending::Stopped)
    {
        return harness.settle(why, ending == Ending::Killed ? isDownloadTemporaryFile : std::function<bool(const QString &)>());
    }

    // The server refuses the first request that rule matches (503); with stop, the client
    // stops while that request waits on the server, which then refuses it.
    static void refuseOnce(SyncRunHarness &harness, TestServer::FaultRule rule, bool stop)
    {
        rule.times = 1;
        rule.status = 503;
        if (stop) {
            rule.hook = SyncRunHarness::stopWhileWaiting(harness.engine());
        }
        harness.server().state().addFault(rule);
    }

private slots:
    void initTestCase() { isolateUserFolders(); }

    void init() { SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(2000); }

    // The server moves a folder into another one that is deleted here, while a file in the
    // moved folder is edited here: the folder arrives at its new place with all its files
    // and the edit, whichever of the two folders discovery takes up first.
    void aFolderMovedIntoADeletedOneKeepsEveryFile_data()
    {
        QTest::addColumn<QString>("moved");
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("target"); // below the deleted folder
        const QString deeper = QStringLiteral("sub/") + movedNames[0] + QStringLiteral(" 2");
        const QString direct = QStringLiteral("x y doc");
        addNameRows("moved before deleted", [&](QTestData &row, int set) {
            row << movedNames[set] << QStringLiteral("\uffee ") + otherNames[set] << fileNames[set] << deeper;
        });
        addNameRows("moved after deleted", [&](QTestData &row, int set) {
            row << movedNames[set] << QStringLiteral("! ") + otherNames[set] << fileNames[set] << deeper;
        });
        addNameRows("deeper folder", [&](QTestData &row, int set) {
            row << otherNames[set] + QLatin1Char('/') + movedNames[set] << QStringLiteral("Ziel") << fileNames[set] << deeper;
        });
        addNameRows("moved right into the deleted folder", [&](QTestData &row, int set) {
            row << movedNames[set] << QStringLiteral("\uffee ") + otherNames[set] << fileNames[set] << direct;
        });
        addNameRows("siblings, moved right into the deleted one", [&](QTestData &row, int set) {
            row << otherNames[set] + QStringLiteral("/Doc") << otherNames[set] + QStringLiteral("/\u00c9T\u00c9") << fileNames[set]
                << direct;
        });
    }

    void aFolderMovedIntoADeletedOneKeepsEveryFile()
    {
        QFETCH(QString, moved);
        QFETCH(QString, deleted);
        QFETCH(QString, fileName);
        QFETCH(QString, target);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QStringList files{QStringLiteral("1 ") + fileName, QStringLiteral("2 ") + fileName,
                                QStringLiteral("3 ") + fileName};
        for (const QString &file : files) {
            QVERIFY(harness.writeBoth(moved + QLatin1Char('/') + file, file.toUtf8()));
        }
        QVERIFY(harness.writeBoth(deleted + QStringLiteral("/z.txt"), "in the deleted folder"));
        QVERIFY(harness.recordSynced());

        target = deleted + QLatin1Char('/') + target;
        QVERIFY(moveEntry(harness.serverRoot() + QLatin1Char('/'), moved, target));
        const QString edited = moved + QLatin1Char('/') + files.last();
        QVERIFY(harness.writeLocal(edited, localEdit, SyncRunHarness::seedTime().addSecs(60)));
        QVERIFY(removeFolder(harness.localRoot(), deleted));

        QString why;
        QVERIFY2(settle(harness, &why), qPrintable(why));
        const auto localTree = harness.localTree();
        const auto serverTree = harness.serverTree();
        QCOMPARE(compareTrees(localTree, serverTree), QStringList());
        for (const QString &file : files) {
            const QByteArray expected = file == files.last() ? localEdit : file.toUtf8();
            QVERIFY2(localTree.value(target + QLatin1Char('/') + file) == expected, qPrintable(SyncRunHarness::listed(localTree)));
        }
        // Each version once: the edit is not left behind at the old place as well.
        QCOMPARE(std::count(localTree.cbegin(), localTree.cend(), localEdit), 1);
        for (const QString &file : files) {
            QCOMPARE(std::count(localTree.cbegin(), localTree.cend(), file.toUtf8()), file == files.last() ? 0 : 1);
        }
        QVERIFY2(!localTree.contains(moved + QLatin1Char('/')), qPrintable(SyncRunHarness::listed(localTree)));

        // Nothing is left for another run to do.
        const auto again = harness.run();
        QVERIFY2(again.success, qPrintable(again.failures()));
        QCOMPARE(harness.localTree(), localTree);
        QCOMPARE(harness.serverTree(), serverTree);
    }

    // The server moves a file into another folder, which goes here after the run looked, so
    // that moving the file here fails: the folder the file left is not on record as done, and
    // the next runs list it again. No copy stays at the old place, and the trees converge.
    // The server may also move the folder the file left, so that the file goes along with it
    // here, before or after its own move failed: the folder is not on record as done at its
    // new place either.
    void aFailedLocalMoveListsItsFolderAgain_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("into");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("fromMovedTo"); // empty when the folder stays
        addNameRows("file moved on the server", [&](QTestData &row, int set) {
            row << movedNames[set] << otherNames[set] << fileNames[set] << QString();
        });
        // The folders' moves are carried out in the order of their new paths.
        addNameRows("its folder moved first", [&](QTestData &row, int set) {
            row << movedNames[set] << otherNames[set] << fileNames[set] << QStringLiteral("0 ") + movedNames[set];
        });
        addNameRows("its folder moved after it", [&](QTestData &row, int set) {
            row << movedNames[set] << otherNames[set] << fileNames[set] << otherNames[set] + QStringLiteral("x");
        });
    }

    void aFailedLocalMoveListsItsFolderAgain()
    {
        QFETCH(QString, from);
        QFETCH(QString, into);
        QFETCH(QString, fileName);
        QFETCH(QString, fromMovedTo);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QString file = from + QLatin1Char('/') + fileName;
        const QString target = into + QStringLiteral("/2 ") + fileName;
        QVERIFY(harness.writeBoth(file, "moved on the server"));
        QVERIFY(harness.writeBoth(into + QStringLiteral("/bleibt.txt"), "stays"));
        const QString left = fromMovedTo.isEmpty() ? from : fromMovedTo;
        if (left != from) {
            QVERIFY(harness.writeBoth(from + QStringLiteral("/bleibt.txt"), "stays"));
        }
        QVERIFY(harness.recordSynced());
        QVERIFY(moveEntry(harness.serverRoot() + QLatin1Char('/'), file, target));
        if (left != from) {
            QVERIFY(moveEntry(harness.serverRoot() + QLatin1Char('/'), from, left));
        }
        bool removed = false;
        QObject guard;
        const auto removeOnce =
            QObject::connect(&harness.engine(), &SyncEngine::aboutToPropagate, &guard,
                             [&](SyncFileItemVector &) { removed = removeFolder(harness.localRoot(), into); });

        const auto first = harness.run();
        QObject::disconnect(removeOnce);
        QVERIFY(first.finished);
        QVERIFY(removed);
        const auto move = first.completedItem(file);
        QVERIFY(move);
        QCOMPARE(move->_instruction, VorelEnums::VOREL_INSTRUCTION_RENAME);
        QVERIFY(move->_status != SyncFileItem::Success);
        // Not on record with the ETag the server has now: the next run lists the folder.
        SyncJournalFileRecord leftRecord;
        QVERIFY(harness.journal().getFileRecord(left, &leftRecord) && leftRecord.isValid());
        const auto serverEtag = harness.server().state().files(QStringLiteral("alice"))->etag(left.split(QLatin1Char('/')));
        QVERIFY(!serverEtag.isEmpty());
        QVERIFY(leftRecord._etag != serverEtag);

        QString why;
        QVERIFY2(settle(harness, &why), qPrintable(why));
        const auto localTree = harness.localTree();
        QCOMPARE(compareTrees(localTree, harness.serverTree()), QStringList());
        QVERIFY2(!localTree.contains(file), qPrintable(SyncRunHarness::listed(localTree)));
        QVERIFY2(!localTree.contains(left + QLatin1Char('/') + fileName), qPrintable(SyncRunHarness::listed(localTree)));
        QCOMPARE(localTree.value(target), QByteArray("moved on the server"));
        if (left != from) {
            QCOMPARE(localTree.value(left + QStringLiteral("/bleibt.txt")), QByteArray("stays"));
        }
    }

    // A folder renamed on one side while the other side deletes a folder in it or moves a
    // file out of it: the journal holds the tree's paths after the run, with no record left
    // at the old place or the new one.
    void recordsFollowARenamedFolder_data()
    {
        QTest::addColumn<bool>("renamedOnServer");
        QTest::addColumn<ChildChange>("change");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("fileName");
        const struct
        {
            const char *name;
            ChildChange change;
        } changes[] = {
            {"a folder in it deleted on the other side", ChildChange::DeleteFolderOtherSide},
            {"a folder in it deleted on the same side", ChildChange::DeleteFolderSameSide},
            {"a file moved out on the other side", ChildChange::MoveFileOutOtherSide},
            {"a folder in it renamed on the other side", ChildChange::RenameFolderOtherSide},
            {"a folder moved out on the other side", ChildChange::MoveFolderOutOtherSide},
            {"a folder in it deleted on the same side, a new file in it on the other",
             ChildChange::NewFileInFolderDeletedSameSide},
        };
        for (const bool renamedOnServer : {true, false}) {
            for (const auto &change : changes) {
                const QByteArray name = QByteArray(renamedOnServer ? "renamed on the server, " : "renamed here, ") + change.name;
                addNameRows(name.constData(), [=](QTestData &row, int set) {
                    row << renamedOnServer << change.change << movedNames[set] << fileNames[set];
                });
            }
        }
    }

    void recordsFollowARenamedFolder()
    {
        QFETCH(bool, renamedOnServer);
        QFETCH(ChildChange, change);
        QFETCH(QString, folder);
        QFETCH(QString, fileName);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QString child = folder + QStringLiteral("/B ") + fileName.section(QLatin1Char('.'), 0, 0);
        for (const QString &path : QStringList{folder + QLatin1Char('/') + fileName, child + QStringLiteral("/1.txt"),
                                               child + QStringLiteral("/2.txt"), folder + QStringLiteral("/stays.txt")}) {
            QVERIFY(harness.writeBoth(path, path.toUtf8()));
        }
        QVERIFY(harness.recordSynced());

        const QString renamingRoot = renamedOnServer ? harness.serverRoot() + QLatin1Char('/') : harness.localRoot();
        const QString otherRoot = renamedOnServer ? harness.localRoot() : harness.serverRoot() + QLatin1Char('/');
        const QString renamed = folder + QStringLiteral(" neu");
        const QString renamedChild = renamed + child.mid(folder.size());
        QVERIFY(moveEntry(renamingRoot, folder, renamed));
        QStringList expected{renamed + QStringLiteral("/stays.txt"), renamed + QLatin1Char('/') + fileName};
        const QStringList childFiles{QStringLiteral("/1.txt"), QStringLiteral("/2.txt")};
        switch (change) {
        case ChildChange::DeleteFolderOtherSide:
            QVERIFY(removeFolder(otherRoot, child));
            break;
        case ChildChange::DeleteFolderSameSide:
            QVERIFY(removeFolder(renamingRoot, renamedChild));
            break;
        case ChildChange::MoveFileOutOtherSide:
            QVERIFY(moveEntry(otherRoot, folder + QLatin1Char('/') + fileName, QStringLiteral("raus ") + fileName));
            expected = QStringList{renamed + QStringLiteral("/stays.txt"), QStringLiteral("raus ") + fileName};
            for (const QString &file : childFiles) {
                expected.append(renamedChild + file);
            }
            break;
        case ChildChange::RenameFolderOtherSide:
            QVERIFY(moveEntry(otherRoot, child, child + QStringLiteral(" 2")));
            for (const QString &file : childFiles) {
                expected.append(renamedChild + QStringLiteral(" 2") + file);
            }
            break;
        case ChildChange::MoveFolderOutOtherSide: {
            const QString out = QStringLiteral("raus ") + child.mid(folder.size() + 1);
            QVERIFY(moveEntry(otherRoot, child, out));
            // The folder's own move comes back last: the move out is done by then.
            auto slowMove = faultOn("MOVE", QStringLiteral("*"));
            slowMove.delayMs = 300;
            harness.server().state().addFault(slowMove);
            for (const QString &file : childFiles) {
                expected.append(out + file);
            }
            break;
        }
        case ChildChange::NewFileInFolderDeletedSameSide:
            QVERIFY(removeFolder(renamingRoot, renamedChild));
            QVERIFY(writeFile(otherRoot, child + QStringLiteral("/neu.txt"), "new in the deleted folder",
                              SyncRunHarness::seedTime().addSecs(60)));
            expected.append(renamedChild + QStringLiteral("/neu.txt"));
            break;
        }

        QString why;
        QVERIFY2(settle(harness, &why), qPrintable(why));
        const auto localTree = harness.localTree();
        QCOMPARE(compareTrees(localTree, harness.serverTree()), QStringList());
        QStringList files = SyncRunHarness::journalStyle(localTree);
        files.removeIf([&](const QString &path) { return localTree.contains(path + QLatin1Char('/')); });
        expected.sort();
        QCOMPARE(files, expected);
    }

    // Renames at several depths on both sides in one run; the server renames the top folder
    // last. Every file is kept once, or goes where it was deleted, and no record is left
    // where a folder was.
    void renamesNestedOnBothSides_data()
    {
        QTest::addColumn<Nested>("nested");
        QTest::addColumn<QString>("top");
        QTest::addColumn<QString>("fileName");
        const struct
        {
            const char *name;
            Nested nested;
        } cases[] = {
            {"here a folder two down moves up, the server renames its parent", Nested::MoveUpHere},
            {"here a folder is renamed and a file in it deleted", Nested::RenameAndDeleteInItHere},
            {"here a folder is renamed and a folder in it moved out", Nested::RenameAndMoveOutOfItHere},
        };
        for (const auto &c : cases) {
            addNameRows(c.name, [&](QTestData &row, int set) {
                row << c.nested << movedNames[set] + QStringLiteral(" x y\u9577\u9577") << fileNames[set];
            });
        }
    }

    void renamesNestedOnBothSides()
    {
        QFETCH(Nested, nested);
        QFETCH(QString, top);
        QFETCH(QString, fileName);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QString deep = top + QStringLiteral("/a/\u00e9t\u00e9/") + fileName;
        const QString middle = top + QStringLiteral("/a/") + fileName;
        const QString upper = top + QLatin1Char('/') + fileName;
        QStringList kept{deep, middle, upper};
        for (const QString &path : std::as_const(kept)) {
            QVERIFY(harness.writeBoth(path, path.toUtf8()));
        }
        QVERIFY(harness.recordSynced());
        const QString local = harness.localRoot();
        const QString server = harness.serverRoot() + QLatin1Char('/');
        switch (nested) {
        case Nested::MoveUpHere:
            QVERIFY(moveEntry(local, top + QStringLiteral("/a/\u00e9t\u00e9"), top + QStringLiteral("/Doc")));
            QVERIFY(moveEntry(server, top + QStringLiteral("/a"), top + QStringLiteral("/Doc\u9577\u9577")));
            break;
        case Nested::RenameAndDeleteInItHere:
            QVERIFY(moveEntry(local, top + QStringLiteral("/a"), top + QStringLiteral("/Doc B")));
            QVERIFY(QFile::remove(local + top + QStringLiteral("/Doc B/") + fileName));
            kept.removeOne(middle);
            break;
        case Nested::RenameAndMoveOutOfItHere:
            QVERIFY(moveEntry(local, top + QStringLiteral("/a"), top + QStringLiteral("/Doc B")));
            QVERIFY(moveEntry(local, top + QStringLiteral("/Doc B/\u00e9t\u00e9"), QStringLiteral("Doc x y")));
            break;
        }
        QVERIFY(moveEntry(server, top, QStringLiteral("\u00fcbersicht")));

        QString why;
        QVERIFY2(settle(harness, &why), qPrintable(why));
        const auto localTree = harness.localTree();
        QCOMPARE(compareTrees(localTree, harness.serverTree()), QStringList());
        for (const QString &path : {deep, middle, upper}) {
            QCOMPARE(std::count(localTree.cbegin(), localTree.cend(), path.toUtf8()), kept.contains(path) ? 1 : 0);
        }
        QVERIFY2(!localTree.contains(top + QLatin1Char('/')), qPrintable(SyncRunHarness::listed(localTree)));
    }

    // The server moves a folder out of a folder renamed here to the top, and lists it late,
    // while a new file here keeps the folder at its old place: its files are found as moves
    // only once the rename here is known, and go before the rename reaches the server. No
    // record is left where the files were.
    void filesMovedOutOfAFolderRenamedHere_data()
    {
        QTest::addColumn<QString>("out"); // sorts before the renamed folder's parent
        QTest::addColumn<QString>("fileName");
        addNameRows("moved out", [&](QTestData &row, int set) { row << otherNames[set] + QStringLiteral(" \u00fcbersicht") << fileNames[set]; });
    }

    void filesMovedOutOfAFolderRenamedHere()
    {
        QFETCH(QString, out);
        QFETCH(QString, fileName);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QString parent = QStringLiteral("\U0001F389");
        const QString folder = parent + QStringLiteral("/B\u9577");
        const QString moved = folder + QStringLiteral("/\u00e9t\u00e9/x y B");
        for (const QString &path : QStringList{moved + QLatin1Char('/') + fileName, moved + QStringLiteral("/\u00dcbersicht.md"),
                                    folder + QStringLiteral("/a.txt")}) {
            QVERIFY(harness.writeBoth(path, path.toUtf8()));
        }
        QVERIFY(harness.recordSynced());
        QVERIFY(moveEntry(harness.localRoot(), folder, parent + QStringLiteral("/\u00dcbersicht")));
        // A new file here keeps the folder the server moved away where it is.
        const QString kept = parent + QStringLiteral("/\u00dcbersicht") + moved.mid(folder.size()) + QStringLiteral("/neu.txt");
        QVERIFY(harness.writeLocal(kept, "new here"));
        QVERIFY(moveEntry(harness.serverRoot() + QLatin1Char('/'), moved, out));
        auto lateListing = faultOn("PROPFIND", QLatin1Char('*') + out + QLatin1Char('*'));
        lateListing.delayMs = 300;
        harness.server().state().addFault(lateListing);

        QString why;
        QVERIFY2(settle(harness, &why), qPrintable(why));
        const auto localTree = harness.localTree();
        QCOMPARE(compareTrees(localTree, harness.serverTree()), QStringList());
        QCOMPARE(localTree.value(out + QLatin1Char('/') + fileName), (moved + QLatin1Char('/') + fileName).toUtf8());
        QCOMPARE(localTree.value(kept), QByteArray("new here"));
    }

    // The server replaces a folder by a file. What changed in the folder here (a new file, a
    // folder moved in) is kept beside the server's file, in a conflicted copy of the folder;
    // what is as the last sync left it goes with the folder.
    void aFileReplacingAFolderKeepsWhatChangedHere_data()
    {
        QTest::addColumn<int>("change"); // 0: none, 1: a new file, 2: a folder moved in
        QTest::addColumn<QString>("folder");
        for (int change = 0; change < 3; ++change) {
            const char *names[] = {"nothing changed here", "a new file here", "a folder moved in here"};
            addNameRows(names[change], [&](QTestData &row, int set) { row << change << otherNames[set] + QStringLiteral("/doc"); });
        }
    }

    void aFileReplacingAFolderKeepsWhatChangedHere()
    {
        QFETCH(int, change);
        QFETCH(QString, folder);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(folder + QStringLiteral("/a"), "in the replaced folder"));
        QVERIFY(harness.writeBoth(QStringLiteral("\u00dcbersicht x y/\u00e9t\u00e9.txt"), "moved in here"));
        QVERIFY(harness.recordSynced());
        const QString local = harness.localRoot();
        if (change == 1) {
            QVERIFY(harness.writeLocal(folder + QStringLiteral("/neu \U0001F389.txt"), "new here"));
        } else if (change == 2) {
            QVERIFY(moveEntry(local, QStringLiteral("\u00dcbersicht x y"), folder + QStringLiteral("/x y Doc")));
        }
        QVERIFY(removeFolder(harness.serverRoot() + QLatin1Char('/'), folder));
        QVERIFY(harness.writeServer(folder, "a file in the folder's place"));

        harness.journal().wipeErrorBlacklist();
        QVERIFY(harness.run().finished);
        const auto localTree = harness.localTree();
        QCOMPARE(localTree.value(folder), QByteArray("a file in the folder's place"));
        QByteArrayList kept{"moved in here"};
        if (change == 1) {
            kept.append("new here");
        }
        for (const QByteArray &bytes : std::as_const(kept)) {
            QVERIFY2(std::count(localTree.cbegin(), localTree.cend(), bytes) == 1, qPrintable(SyncRunHarness::listed(localTree)));
        }
        // The file the server deleted with the folder goes, and so does its record.
        QVERIFY2(!localTree.values().contains("in the replaced folder"), qPrintable(SyncRunHarness::listed(localTree)));
        QVERIFY(!harness.journalPaths().contains(folder + QStringLiteral("/a")));
        if (change == 0) {
            QString why;
            QVERIFY2(settle(harness, &why), qPrintable(why));
        }
    }

    // Each side moves a folder into the one the other side moved into it, directly or through
    // a third folder: both moves cannot be done. The sync ends, and every file is kept at
    // least once in equal trees.
    void foldersMovedIntoEachOther_data()
    {
        QTest::addColumn<QString>("first"); // moved here into second
        QTest::addColumn<QString>("second"); // moved on the server into first
        QTest::addColumn<QString>("third"); // empty, or moved here into second before first moves into it
        QTest::addColumn<QString>("fileName");
        addNameRows("directly", [&](QTestData &row, int set) {
            row << movedNames[set] << otherNames[set] << QString() << fileNames[set];
        });
        addNameRows("directly, the other way round", [&](QTestData &row, int set) {
            row << otherNames[set] << movedNames[set] << QString() << fileNames[set];
        });
        addNameRows("through a third folder", [&](QTestData &row, int set) {
            row << QStringLiteral("x y") << movedNames[set] << otherNames[set] << fileNames[set];
        });
    }

    void foldersMovedIntoEachOther()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, third);
        QFETCH(QString, fileName);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        QStringList folders{first, second};
        if (!third.isEmpty()) {
            folders.append(third);
        }
        QStringList contents;
        for (const QString &folder : std::as_const(folders)) {
            const QString path = folder + QLatin1Char('/') + fileName;
            contents.append(path);
            QVERIFY(harness.writeBoth(path, path.toUtf8()));
        }
        QVERIFY(harness.recordSynced());
        const QString local = harness.localRoot();
        QString into = second;
        if (!third.isEmpty()) {
            QVERIFY(moveEntry(local, third, second + QStringLiteral("/Doc")));
            into = second + QStringLiteral("/Doc");
        }
        QVERIFY(moveEntry(local, first, into + QStringLiteral("/doc Doc")));
        QVERIFY(moveEntry(harness.serverRoot() + QLatin1Char('/'), second, first + QStringLiteral("/B")));

        QString why;
        QVERIFY2(settle(harness, &why), qPrintable(why));
        const auto localTree = harness.localTree();
        QCOMPARE(compareTrees(localTree, harness.serverTree()), QStringList());
        for (const QString &path : std::as_const(contents)) {
            QVERIFY2(localTree.values().contains(path.toUtf8()), qPrintable(path + QLatin1Char('\n') + SyncRunHarness::listed(localTree)));
        }
    }

    // A folder moved to the same place on both sides, by the user on both or by a run
    // stopped after the server moved it: it is the same folder. What was deleted in it here
    // stays deleted, edits on either side come across, and nothing is a conflict.
    void aFolderMovedTheSameWayOnBothSidesIsOneFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("deletedBoth"); // a folder deleted on both sides after the move
        addNameRows("renamed, the new name sorts first", [&](QTestData &row, int set) {
            row << movedNames[set] << QStringLiteral("A ") + movedNames[set] << fileNames[set] << QString();
        });
        addNameRows("renamed, the old name sorts first", [&](QTestData &row, int set) {
            row << movedNames[set] << movedNames[set] + QStringLiteral(" neu") << fileNames[set] << QString();
        });
        addNameRows("moved deeper into another folder", [&](QTestData &row, int set) {
            row << movedNames[set] << otherNames[set] + QStringLiteral("/sub ") + movedNames[set] << fileNames[set]
                << QString();
        });
        addNameRows("moved out of a folder then deleted on both sides", [&](QTestData &row, int set) {
            row << otherNames[set] + QLatin1Char('/') + movedNames[set] << movedNames[set] << fileNames[set]
                << otherNames[set];
        });
    }

    void aFolderMovedTheSameWayOnBothSidesIsOneFolder()
    {
        QFETCH(QString, folder);
        QFETCH(QString, target);
        QFETCH(QString, fileName);
        QFETCH(QString, deletedBoth);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QString deleted = QLatin1Char('/') + fileName;
        const QString deletedFolder = QStringLiteral("/weg ") + fileName.section(QLatin1Char('.'), 0, 0);
        const QString editedHere = QStringLiteral("/hier.txt");
        const QString editedThere = QStringLiteral("/dort.txt");
        for (const QString &path : QStringList{deleted, deletedFolder + QStringLiteral("/1.txt"), editedHere, editedThere,
                                    QStringLiteral("/stays.txt")}) {
            QVERIFY(harness.writeBoth(folder + path, path.toUtf8()));
        }
        QVERIFY(harness.writeBoth(otherNames[0] + QStringLiteral("/z.txt"), "z"));
        QVERIFY(harness.writeBoth(otherNames[1] + QStringLiteral("/z.txt"), "z"));
        QVERIFY(harness.writeBoth(otherNames[2] + QStringLiteral("/z.txt"), "z"));
        QVERIFY(harness.recordSynced());

        const QString local = harness.localRoot();
        const QString server = harness.serverRoot() + QLatin1Char('/');
        QVERIFY(moveEntry(local, folder, target));
        QVERIFY(moveEntry(server, folder, target));
        if (!deletedBoth.isEmpty()) {
            QVERIFY(removeFolder(local, deletedBoth));
            QVERIFY(removeFolder(server, deletedBoth));
        }
        QVERIFY(QFile::remove(local + target + deleted));
        QVERIFY(removeFolder(local, target + deletedFolder));
        QVERIFY(harness.writeLocal(target + editedHere, localEdit, SyncRunHarness::seedTime().addSecs(60)));
        QVERIFY(harness.writeServer(target + editedThere, "edited on the server", SyncRunHarness::seedTime().addSecs(60)));
        QVERIFY(harness.writeServer(target + QStringLiteral("/neu.txt"), "new on the server"));

        QString why;
        QVERIFY2(settle(harness, &why), qPrintable(why));
        QMap<QString, QByteArray> expected{
            {target + editedHere, localEdit},
            {target + editedThere, "edited on the server"},
            {target + QStringLiteral("/neu.txt"), "new on the server"},
            {target + QStringLiteral("/stays.txt"), "/stays.txt"},
        };
        const auto serverTree = harness.serverTree();
        for (auto it = serverTree.cbegin(); it != serverTree.cend(); ++it) {
            if (!it.key().startsWith(target + QLatin1Char('/'))) {
                continue;
            }
            QVERIFY2(expected.contains(it.key()) || it.key() == target + QLatin1Char('/'),
                     qPrintable(it.key() + QStringLiteral(" is on the server\n") + SyncRunHarness::listed(serverTree)));
        }
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QCOMPARE(serverTree.value(it.key()), it.value());
        }
        QCOMPARE(compareTrees(harness.localTree(), serverTree), QStringList());
    }

    // The server moved a folder away and another folder was made at its old name, with a file
    // in it; here the folder stays, moved the same way, or was deleted. The new folder is
    // another folder: it comes here beside the moved one, and nothing of it is deleted.

    void aFolderMadeWhereTheServerMovedOneIsAnotherFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("here");
        QTest::addColumn<int>("there");
        const auto rows = [](const char *name, Here here, There there) {
            addNameRows(name, [=](QTestData &row, int set) { row << movedNames[set] << int(here) << int(there); });
        };
        rows("unchanged here", Here::Unchanged, There::Nothing);
        rows("moved the same way here", Here::MovedTheSameWay, There::Nothing);
        rows("deleted here", Here::Deleted, There::Nothing);
        rows("unchanged here, the folder above moved there", Here::Unchanged, There::AboveMoved);
        rows("unchanged here, its subfolder moved in there", Here::Unchanged, There::AboveMovedAndSubfolderMovedIn);
    }

    void aFolderMadeWhereTheServerMovedOneIsAnotherFolder()
    {
        QFETCH(QString, name);
        QFETCH(int, here);
        QFETCH(int, there);
        // Not at the top: the folder above it has an ETag of its own in the journal.
        const QString folder = otherNames[1] + QLatin1Char('/') + name;
        const bool aboveMoved = There(there) != There::Nothing;
        const bool subfolderMovedIn = There(there) == There::AboveMovedAndSubfolderMovedIn;
        const QString above = aboveMoved ? otherNames[1] + QStringLiteral(" B") : otherNames[1];
        const QString newFolder = above + QLatin1Char('/') + name;
        const QString moved = otherNames[2] + QLatin1Char('/') + folder + QStringLiteral(" neu");
        const QString file = QLatin1Char('/') + fileNames[1];
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(folder + file, "the folder's file"));
        QVERIFY(harness.writeBoth(otherNames[2] + QStringLiteral("/z.txt"), "z"));
        if (subfolderMovedIn) {
            QVERIFY(harness.writeBoth(folder + QStringLiteral("/sub/neu.txt"), "in the new folder"));
        }
        QVERIFY(harness.recordSynced());
        const QString serverRoot = harness.serverRoot() + QLatin1Char('/');
        if (aboveMoved) {
            QVERIFY(moveEntry(serverRoot, otherNames[1], above));
        }
        QVERIFY(moveEntry(serverRoot, newFolder, moved));
        if (subfolderMovedIn) {
            QVERIFY(moveEntry(serverRoot, moved + QStringLiteral("/sub"), newFolder));
        } else {
            QVERIFY(harness.writeServer(newFolder + QStringLiteral("/neu.txt"), "in the new folder"));
        }
        if (Here(here) == Here::MovedTheSameWay) {
            QVERIFY(moveEntry(harness.localRoot(), folder, moved));
        } else if (Here(here) == Here::Deleted) {
            QVERIFY(removeFolder(harness.localRoot(), folder));
        }

        QString why;
        QVERIFY2(settle(harness, &why), qPrintable(why));
        const auto tree = harness.localTree();
        QCOMPARE(tree.value(newFolder + QStringLiteral("/neu.txt")), QByteArray("in the new folder"));
        QVERIFY2(!tree.contains(newFolder + file) && !tree.contains(moved + QStringLiteral("/sub/")),
                 qPrintable(SyncRunHarness::listed(tree)));
        if (Here(here) != Here::Deleted) {
            QCOMPARE(tree.value(moved + file), QByteArray("the folder's file"));
        }
        QCOMPARE(compareTrees(tree, harness.serverTree()), QStringList());
        QCOMPARE(harness.journalPaths(), SyncRunHarness::journalStyle(tree));
    }

    // The user renames a folder, deletes a folder in it and edits a file in it; a request of
    // one of these children fails, or the run stops at it, after the folder moved on the
    // server. No record stays at the old place, and the next run finishes what the user
    // did: the deleted folder does not come back.
    void aChildOfAMovedFolderThatFailsLosesNothing_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("stop"); // else the server answers with an error
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("fileName");
        for (const char *method : {"DELETE", "PUT"}) {
            for (const bool stop : {false, true}) {
                const QByteArray name = QByteArray(method) + (stop ? " stopped" : " failed");
                addNameRows(name.constData(), [=](QTestData &row, int set) {
                    row << QByteArray(method) << stop << movedNames[set] << fileNames[set];
                });
            }
        }
    }

    void aChildOfAMovedFolderThatFailsLosesNothing()
    {
        QFETCH(QByteArray, method);
        QFETCH(bool, stop);
        QFETCH(QString, folder);
        QFETCH(QString, fileName);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QString deletedChild = QStringLiteral("/weg ") + fileName.section(QLatin1Char('.'), 0, 0);
        const QString editedChild = QLatin1Char('/') + fileName;
        for (const QString &path : QStringList{folder + editedChild, folder + deletedChild + QStringLiteral("/1.txt"),
                                    folder + QStringLiteral("/stays.txt")}) {
            QVERIFY(harness.writeBoth(path, path.toUtf8()));
        }
        QVERIFY(harness.recordSynced());
        const QString renamed = folder + QStringLiteral(" neu");
        QVERIFY(moveEntry(harness.localRoot(), folder, renamed));
        QVERIFY(removeFolder(harness.localRoot(), renamed + deletedChild));
        QVERIFY(harness.writeLocal(renamed + editedChild, localEdit, SyncRunHarness::seedTime().addSecs(60)));

        refuseOnce(harness, faultOn(method, method == "PUT" ? QStringLiteral("*") + editedChild : QStringLiteral("*") + deletedChild),
                   stop);

        const auto first = harness.run();
        QVERIFY(first.finished);
        QVERIFY(!first.success);
        QVERIFY2(harness.serverTree().contains(renamed + QLatin1Char('/')), qPrintable(SyncRunHarness::listed(harness.serverTree())));
        const QStringList records = harness.journalPaths();
        for (const QString &path : records) {
            QVERIFY2(!path.startsWith(folder + QLatin1Char('/')) && path != folder, qPrintable(records.join(QLatin1Char('\n'))));
        }

        harness.server().state().clearFaults();
        QString why;
        QVERIFY2(settle(harness, &why), qPrintable(why));
        const auto localTree = harness.localTree();
        const auto serverTree = harness.serverTree();
        QCOMPARE(compareTrees(localTree, serverTree), QStringList());
        QVERIFY2(!serverTree.contains(renamed + deletedChild + QLatin1Char('/')), qPrintable(SyncRunHarness::listed(serverTree)));
        QCOMPARE(serverTree.value(renamed + editedChild), localEdit);
        QVERIFY2(serverTree.contains(renamed + QStringLiteral("/stays.txt")), qPrintable(SyncRunHarness::listed(serverTree)));
    }

    // The user renames a folder and deletes a folder in it; the run stops while the folder's
    // move waits on the server, which then carries it out or refuses it. The folder keeps the
    // user's name, and the next run finishes the move without bringing back the deleted folder.
    void aStoppedFolderMoveKeepsTheUsersName_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("fileName");
        for (const bool refused : {false, true}) {
            addNameRows(refused ? "refused" : "carried out", [=](QTestData &row, int set) {
                row << refused << movedNames[set] << fileNames[set];
            });
        }
    }

    void aStoppedFolderMoveKeepsTheUsersName()
    {
        QFETCH(bool, refused);
        QFETCH(QString, folder);
        QFETCH(QString, fileName);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(folder + QLatin1Char('/') + fileName, "kept"));
        QVERIFY(harness.writeBoth(folder + QStringLiteral("/weg/1.txt"), "deleted"));
        QVERIFY(harness.recordSynced());
        const QString renamed = otherNames[1] + QLatin1Char(' ') + folder;
        QVERIFY(moveEntry(harness.localRoot(), folder, renamed));
        QVERIFY(removeFolder(harness.localRoot(), renamed + QStringLiteral("/weg")));

        auto rule = faultOn("MOVE", QStringLiteral("*"));
        rule.times = 1;
        if (refused) {
            rule.status = 503;
        }
        rule.hook = SyncRunHarness::stopWhileWaiting(harness.engine());
        harness.server().state().addFault(rule);
        QVERIFY(harness.run().finished);
        QVERIFY2(QFileInfo(harness.localRoot() + renamed).isDir(), qPrintable(SyncRunHarness::listed(harness.localTree())));
        harness.server().state().clearFaults();

        QString why;
        QVERIFY2(settle(harness, &why), qPrintable(why));
        const QMap<QString, QByteArray> expected{{renamed + QLatin1Char('/'), QByteArray()},
                                                 {renamed + QLatin1Char('/') + fileName, "kept"}};
        QCOMPARE(harness.serverTree(), expected);
        QCOMPARE(compareTrees(harness.localTree(), expected), QStringList());
    }

    // The user moves a folder into another one while the server edits a file in it; the run
    // stops while the folder's move waits on the server, or the server refuses it (the folder
    // gets its old name back here). The folder it was to leave is not on record with the ETag
    // the server has now, which holds the edit: the next runs list it again and fetch the
    // edit, wherever the folder ends.
    void aFolderMoveThatFailsKeepsTheServerEditBelowIt_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("into");
        QTest::addColumn<QString>("fileName");
        for (const bool stop : {false, true}) {
            addNameRows(stop ? "stopped" : "refused", [=](QTestData &row, int set) {
                row << stop << movedNames[set] << otherNames[set] << fileNames[set];
            });
        }
    }

    void aFolderMoveThatFailsKeepsTheServerEditBelowIt()
    {
        QFETCH(bool, stop);
        QFETCH(QString, from);
        QFETCH(QString, into);
        QFETCH(QString, fileName);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QString folder = from + QStringLiteral("/x y");
        const QString file = folder + QLatin1Char('/') + fileName;
        const QByteArray serverEdit = "edited on the server, longer than what both sides had";
        QVERIFY(harness.writeBoth(file, "synced"));
        QVERIFY(harness.writeBoth(from + QStringLiteral("/stays.txt"), "stays"));
        QVERIFY(harness.writeBoth(into + QStringLiteral("/stays.txt"), "stays"));
        QVERIFY(harness.recordSynced());
        QVERIFY(harness.writeServer(file, serverEdit, SyncRunHarness::seedTime().addSecs(60)));
        QVERIFY(moveEntry(harness.localRoot(), folder, into + QStringLiteral("/x y")));

        refuseOnce(harness, faultOn("MOVE", QStringLiteral("*")), stop);
        const auto first = harness.run();
        QVERIFY(first.finished);
        QVERIFY(!first.success);
        harness.server().state().clearFaults();

        QString why;
        QVERIFY2(settle(harness, &why), qPrintable(why));
        const auto localTree = harness.localTree();
        QCOMPARE(compareTrees(localTree, harness.serverTree()), QStringList());
        QCOMPARE(pathsHolding(localTree, serverEdit).size(), 1);
        QCOMPARE(pathsHolding(localTree, "synced"), QStringList());
    }

    // Runs stopped at each request in turn: the next runs end with every version the user
    // kept and without what the user deleted, wherever the stop came.
    void aRunStoppedAtAnyRequestLosesNothing_data() { addStoppedRunRows(); }

    void aRunStoppedAtAnyRequestLosesNothing()
    {
        QFETCH(Scenario, scenario);
        QFETCH(QString, folder);

        const auto [requests, items] = uninterruptedRun(scenario, folder);
        QVERIFY(requests > 0);
        for (int stopAt = 1; stopAt <= requests; ++stopAt) {
            SyncRunHarness harness;
            QVERIFY(harness.start());
            QVERIFY(seedScenario(harness, scenario, folder));
            QPointer<SyncEngine> engine = &harness.engine();
            auto seen = std::make_shared<std::atomic_int>(0);
            auto stop = faultOn("*", QStringLiteral("*"));
            // The request is carried out; the client has stopped by the time the answer comes.
            stop.hook = [seen, stopAt, engine](const TestServer::HttpRequest &) {
                if (++*seen == stopAt) {
                    QMetaObject::invokeMethod(engine, [engine] { engine->abort(); }, Qt::BlockingQueuedConnection);
                }
            };
            harness.server().state().addFault(stop);
            QVERIFY(harness.run().finished);
            harness.server().state().clearFaults();
            QString why;
            QVERIFY2(endsWell(harness, scenario, folder, &why), qPrintable(QStringLiteral("stopped at request %1: %2").arg(stopAt).arg(why)));
        }
    }

    // A client killed at any step, once a request reached the server or once an item was
    // done, loses what it wrote into the journal since the last commit, and nothing else:
    // the next runs still end with every version the user kept and a journal of exactly
    // what is on both sides.
    void aKilledClientLosesNothing_data() { addStoppedRunRows(); }

    void aKilledClientLosesNothing()
    {
        QFETCH(Scenario, scenario);
        QFETCH(QString, folder);

        const auto [requests, items] = uninterruptedRun(scenario, folder);
        QVERIFY(requests > 0 && items > 0);
        for (int killAt = 1; killAt <= requests + 2 * items; ++killAt) {
            SyncRunHarness harness;
            QVERIFY(harness.start());
            QVERIFY(seedScenario(harness, scenario, folder));
            const QString where = killedRun(harness, killAt, requests, items);
            QVERIFY2(!where.isEmpty(), "the killed run did not end");
            QString why;
            QVERIFY2(endsWell(harness, scenario, folder, &why, Ending::Killed), qPrintable(where + QStringLiteral(": ") + why));
        }
    }

    // A folder moved the same way on both sides (as a run leaves it that was killed once its
    // move reached the server) takes all the records below it along, also those of what was
    // deleted in it here: a run killed before it deleted that on the server does not bring
    // it back, and the edit made in the folder stays.
    void aFolderMovedOnBothSidesKeepsWhatWasDeletedInIt_data()
    {
        QTest::addColumn<QString>("folder");
        addNameRows("moved on both sides", [](QTestData &row, int set) { row << movedNames[set]; });
    }

    void aFolderMovedOnBothSidesKeepsWhatWasDeletedInIt()
    {
        QFETCH(QString, folder);
        const QString moved = folder + QStringLiteral(" neu");
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(folder + QStringLiteral("/edit.txt"), "old"));
        QVERIFY(harness.writeBoth(folder + QStringLiteral("/stays.txt"), "stays"));
        QVERIFY(harness.writeBoth(folder + QStringLiteral("/weg/1.txt"), "deleted"));
        QVERIFY(harness.recordSynced());
        QVERIFY(moveEntry(harness.serverRoot() + QLatin1Char('/'), folder, moved));
        QVERIFY(moveEntry(harness.localRoot(), folder, moved));
        QVERIFY(removeFolder(harness.localRoot(), moved + QStringLiteral("/weg")));
        QVERIFY(harness.writeLocal(moved + QStringLiteral("/edit.txt"), localEdit, SyncRunHarness::seedTime().addSecs(60)));

        // The upload comes before the folder's deletion, which is left for the run's end.
        harness.killAtRequest(faultOn("PUT", QStringLiteral("*/edit.txt")));
        QVERIFY(harness.run().finished);
        harness.server().state().clearFaults();
        QVERIFY(harness.restartAsKilled());

        QString why;
        QVERIFY2(settle(harness, &why, Ending::Killed), qPrintable(why));
        const auto tree = harness.localTree();
        QVERIFY2(!tree.contains(moved + QStringLiteral("/weg/")), qPrintable(SyncRunHarness::listed(tree)));
        QCOMPARE(tree.value(moved + QStringLiteral("/edit.txt")), localEdit);
        QCOMPARE(tree.value(moved + QStringLiteral("/stays.txt")), QByteArray("stays"));
    }

    // The server replaced a folder by a file while the folder is gone here too: deleted by
    // the user, or by the download of a run killed before its journal was written. Nothing
    // lists the folder's records below the file again; they go with the file's download.
    void aFolderReplacedByAFileLeavesNoRecordsBelowIt_data()
    {
        QTest::addColumn<QString>("folder");
        addNameRows("replaced by a file", [](QTestData &row, int set) { row << movedNames[set]; });
    }

    void aFolderReplacedByAFileLeavesNoRecordsBelowIt()
    {
        QFETCH(QString, folder);
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(folder + QStringLiteral("/") + fileNames[1], "deleted on both sides"));
        QVERIFY(harness.writeBoth(folder + QStringLiteral("/") + otherNames[1] + QStringLiteral("/a.txt"), "deleted too"));
        QVERIFY(harness.recordSynced());
        QVERIFY(removeFolder(harness.serverRoot() + QLatin1Char('/'), folder));
        QVERIFY(harness.writeServer(folder, "a file now"));
        QVERIFY(removeFolder(harness.localRoot(), folder));

        QString why;
        QVERIFY2(settle(harness, &why), qPrintable(why));
        QCOMPARE(harness.localTree().value(folder), QByteArray("a file now"));
    }

    // Here a folder is deleted and a file made in its place, while the server leaves the
    // folder, moves it away or deletes it. The file goes up, and the records of what was in
    // the folder go too, also when the server no longer has the folder at that name.
    void aFolderReplacedHereByAFileLeavesNoRecordsBelowIt_data()
    {
        QTest::addColumn<int>("serverChange"); // 0: none, 1: moved away, 2: deleted
        QTest::addColumn<QString>("folder");
        const char *names[] = {"left on the server", "moved away on the server", "deleted on the server"};
        for (int change = 0; change < 3; ++change) {
            addNameRows(names[change], [&](QTestData &row, int set) { row << change << movedNames[set]; });
        }
    }

    void aFolderReplacedHereByAFileLeavesNoRecordsBelowIt()
    {
        QFETCH(int, serverChange);
        QFETCH(QString, folder);
        const QString movedTo = QStringLiteral("Stra\u00dfe \u9577");
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(folder + QLatin1Char('/') + fileNames[1], "in the folder"));
        QVERIFY(harness.writeBoth(folder + QLatin1Char('/') + otherNames[2] + QLatin1Char('/') + fileNames[2], "deeper"));
        QVERIFY(harness.recordSynced());
        const QString server = harness.serverRoot() + QLatin1Char('/');
        if (serverChange == 1) {
            QVERIFY(moveEntry(server, folder, movedTo));
        } else if (serverChange == 2) {
            QVERIFY(removeFolder(server, folder));
        }
        QVERIFY(removeFolder(harness.localRoot(), folder));
        QVERIFY(harness.writeLocal(folder, "a file here now"));

        QString why;
        QVERIFY2(settle(harness, &why), qPrintable(why));
        const auto tree = harness.localTree();
        QCOMPARE(tree.value(folder), QByteArray("a file here now"));
        if (serverChange == 1) {
            QCOMPARE(tree.value(movedTo + QLatin1Char('/') + fileNames[1]), QByteArray("in the folder"));
        }
    }

    // The server moves a folder to a new name; here a subfolder of it moves to the same name.
    // Both sides then have that folder without a record, and below it the subfolder's
    // removal on the server waits for the end of the run: the folder is on record all the same.
    void aFolderMadeOnBothSidesIsOnRecordWithARemovalBelowIt_data()
    {
        QTest::addColumn<QString>("folder");
        addNameRows("moved to one name from two places", [](QTestData &row, int set) { row << movedNames[set]; });
    }

    void aFolderMadeOnBothSidesIsOnRecordWithARemovalBelowIt()
    {
        QFETCH(QString, folder);
        const QString target = otherNames[1] + QStringLiteral(" B");
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(folder + QStringLiteral("/a.txt"), "a"));
        QVERIFY(harness.writeBoth(folder + QStringLiteral("/Doc/sub/") + fileNames[2], "in the subfolder"));
        QVERIFY(harness.recordSynced());
        QVERIFY(moveEntry(harness.serverRoot() + QLatin1Char('/'), folder, target));
        QVERIFY(moveEntry(harness.localRoot(), folder + QStringLiteral("/Doc/sub"), target));

        QString why;
        QVERIFY2(settle(harness, &why), qPrintable(why));
        const auto tree = harness.localTree();
        QVERIFY2(tree.contains(target + QLatin1Char('/') + fileNames[2]), qPrintable(SyncRunHarness::listed(tree)));
    }

    // Here a folder moves into another one and a subfolder of it moves elsewhere; the server
    // moves a file of that subfolder up into the folder. The first move reaches the server
    // before the file is moved here, the subfolder's after: the file's record goes with the
    // file, not with the subfolder to a place where nothing is.
    void aFileMovedOutOfTwoFoldersMovedHereLeavesNoRecord_data()
    {
        QTest::addColumn<QString>("folder");
        addNameRows("moved twice here", [](QTestData &row, int set) { row << movedNames[set]; });
    }

    void aFileMovedOutOfTwoFoldersMovedHereLeavesNoRecord()
    {
        QFETCH(QString, folder);
        const QString sub = folder + QStringLiteral("/") + otherNames[2];
        const QString into = QStringLiteral("Doc");
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(sub + QStringLiteral("/deep/") + fileNames[1], "moved on the server"));
        QVERIFY(harness.writeBoth(sub + QStringLiteral("/deep/stays.txt"), "stays"));
        QVERIFY(harness.writeBoth(into + QStringLiteral("/d.txt"), "d"));
        QVERIFY(harness.recordSynced());
        QVERIFY(moveEntry(harness.serverRoot() + QLatin1Char('/'), sub + QStringLiteral("/deep/") + fileNames[1],
                          folder + QStringLiteral("/up.txt")));
        QVERIFY(moveEntry(harness.localRoot(), folder, into + QStringLiteral("/Stra\u00dfe")));
        QVERIFY(moveEntry(harness.localRoot(), into + QStringLiteral("/Stra\u00dfe/") + otherNames[2], QStringLiteral("doc")));

        QString why;
        QVERIFY2(settle(harness, &why), qPrintable(why));
        const auto tree = harness.localTree();
        QCOMPARE(tree.value(into + QStringLiteral("/Stra\u00dfe/up.txt")), QByteArray("moved on the server"));
        QCOMPARE(tree.value(QStringLiteral("doc/deep/stays.txt")), QByteArray("stays"));
    }

    // The server moves a folder into another one, which is deleted here, and here a subfolder
    // of the moved folder is deleted. Listing the old place, discovery finds the subfolder gone
    // on both sides; at the new place it is still on the server, to be deleted there at the end
    // of the run. A run killed before that deletion leaves its record for the next run, which
    // deletes it: it does not come back.
    void aFolderDeletedInOneTheServerMovedGoesAfterAKill_data()
    {
        QTest::addColumn<QString>("folder");
        addNameRows("deleted in a moved folder", [](QTestData &row, int set) { row << movedNames[set]; });
    }

    void aFolderDeletedInOneTheServerMovedGoesAfterAKill()
    {
        QFETCH(QString, folder);
        const QString into = otherNames[1];
        const QString moved = into + QStringLiteral("/Doc \u00e9t\u00e9");
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(folder + QStringLiteral("/stays.txt"), "stays"));
        QVERIFY(harness.writeBoth(folder + QStringLiteral("/weg/") + fileNames[2], "deleted here"));
        QVERIFY(harness.writeBoth(into + QStringLiteral("/i.txt"), "i"));
        QVERIFY(harness.recordSynced());
        QVERIFY(moveEntry(harness.serverRoot() + QLatin1Char('/'), folder, moved));
        QVERIFY(removeFolder(harness.localRoot(), folder + QStringLiteral("/weg")));
        QVERIFY(removeFolder(harness.localRoot(), into));

        // Killed once the folder's move is done here, before the deletion at the run's end.
        const QString where = killedRun(harness, 1, 0, 1);
        QVERIFY2(!where.isEmpty(), "the killed run did not end");
        QString why;
        QVERIFY2(settle(harness, &why, Ending::Killed), qPrintable(why));
        const auto tree = harness.localTree();
        QVERIFY2(!tree.contains(moved + QStringLiteral("/weg/")), qPrintable(SyncRunHarness::listed(tree)));
        QCOMPARE(tree.value(moved + QStringLiteral("/stays.txt")), QByteArray("stays"));
    }

    // The server moves a folder, then a subfolder of it out to the top, then deletes a folder
    // in that subfolder. Discovery confirms the subfolder's move and lists its new place before
    // it confirms the folder's: the deletion found there is not taken back when the folder's
    // own move turns up later.
    void aDeletionInAFolderMovedOutOfAMovedOneGoesAhead_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("sub");
        addNameRows("moved out of a moved folder", [](QTestData &row, int set) { row << movedNames[set] << otherNames[set]; });
    }

    void aDeletionInAFolderMovedOutOfAMovedOneGoesAhead()
    {
        QFETCH(QString, folder);
        QFETCH(QString, sub);
        const QString deleted = sub + QStringLiteral("/Stra\u00dfe \u00c9T\u00c9");
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(folder + QStringLiteral("/y.txt"), "y"));
        QVERIFY(harness.writeBoth(folder + QLatin1Char('/') + sub + QStringLiteral("/x.txt"), "x"));
        QVERIFY(harness.writeBoth(folder + QLatin1Char('/') + deleted + QLatin1Char('/') + fileNames[1], "deleted there"));
        QVERIFY(harness.recordSynced());
        const QString server = harness.serverRoot() + QLatin1Char('/');
        QVERIFY(moveEntry(server, folder, QStringLiteral("Doc")));
        QVERIFY(moveEntry(server, QStringLiteral("Doc/") + sub, QStringLiteral("B \u00fcbersicht")));
        QVERIFY(removeFolder(server, QStringLiteral("B \u00fcbersicht/Stra\u00dfe \u00c9T\u00c9")));
        // The folder's move is confirmed by asking for its old place: that answer comes late.
        auto lateCheck = faultOn("PROPFIND", QStringLiteral("*/") + folder);
        lateCheck.delayMs = 300;
        harness.server().state().addFault(lateCheck);

        QString why;
        QVERIFY2(settle(harness, &why), qPrintable(why));
        const auto tree = harness.localTree();
        QCOMPARE(tree.value(QStringLiteral("B \u00fcbersicht/x.txt")), QByteArray("x"));
        QCOMPARE(tree.value(QStringLiteral("Doc/y.txt")), QByteArray("y"));
    }

    // Here a folder moves to a new name and a file moves out of a subfolder of it into the
    // folder's parent; the server moves that subfolder into another subfolder of the folder.
    // The file's move reaches the server before the folder's (its new name sorts first): it
    // names the file where the server has it then, not where the folder's move will take it.
    void aFileMovedOutOfAFolderBothSidesMovedGoesFromWhereTheServerHasIt_data()
    {
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("folderMovedTo"); // sorts after the file's new name
        QTest::addColumn<QString>("fileMovedTo");
        QTest::newRow("plain") << "p" << "p/f" << "q" << "p/a.txt";
        QTest::newRow("non-ASCII") << "\u00e9t\u00e9" << "\u00e9t\u00e9/\u00e9t\u00e9 \U0001F389\u9577"
                                   << "\u00fcbersicht \u65e5\u672c\u8a9e" << "\u00e9t\u00e9/\u00e9t\u00e9.txt";
        QTest::newRow("decomposed") << "e\u0301te\u0301" << "e\u0301te\u0301/\u00dcbersicht"
                                    << "\U0001F389 Stra\u00dfe" << "e\u0301te\u0301/Doc.md";
    }

    void aFileMovedOutOfAFolderBothSidesMovedGoesFromWhereTheServerHasIt()
    {
        QFETCH(QString, parent);
        QFETCH(QString, folder);
        QFETCH(QString, folderMovedTo);
        QFETCH(QString, fileMovedTo);
        const QString sub = folder + QStringLiteral("/x y");
        const QString into = folder + QStringLiteral("/\u00fcbersicht doc");
        const QString subMovedTo = into + QStringLiteral("/\u00c9T\u00c9\u9577");
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(sub + QStringLiteral("/Doc"), "moved out here"));
        QVERIFY(harness.writeBoth(sub + QStringLiteral("/stays.txt"), "stays"));
        QVERIFY(harness.writeBoth(into + QStringLiteral("/i.txt"), "i"));
        QVERIFY(harness.writeBoth(parent + QStringLiteral("/Stra\u00dfe"), "beside"));
        QVERIFY(harness.recordSynced());
        const QString local = harness.localRoot();
        QVERIFY(moveEntry(local, sub + QStringLiteral("/Doc"), fileMovedTo));
        QVERIFY(moveEntry(local, folder, folderMovedTo));
        QVERIFY(moveEntry(harness.serverRoot() + QLatin1Char('/'), sub, subMovedTo));
        // The parent's listing comes late: discovery finds the file gone from the subfolder at
        // its new place first, and takes the file's new name here for a move of it.
        auto lateListing = faultOn("PROPFIND", QStringLiteral("*/") + parent);
        lateListing.delayMs = 300;
        harness.server().state().addFault(lateListing);

        const auto outcome = harness.run();
        QVERIFY2(outcome.success, qPrintable(outcome.failures()));
        const auto server = harness.serverTree();
        QCOMPARE(server.value(fileMovedTo), QByteArray("moved out here"));
        const QString movedSub = folderMovedTo + subMovedTo.mid(folder.size());
        QCOMPARE(server.value(movedSub + QStringLiteral("/stays.txt")), QByteArray("stays"));
        QVERIFY2(!server.contains(movedSub + QStringLiteral("/Doc")), qPrintable(SyncRunHarness::listed(server)));
        QString why;
        QVERIFY2(settle(harness, &why), qPrintable(why));
    }

    // A folder moved here into one that the server moved since the last run into a folder
    // deleted here: the server refuses the move to the old place of that folder (409
    // Conflict). No item waits out a retry delay and the user's name stays: the next runs
    // move the folder into the one the server moved, and the trees converge without the
    // error blacklist wiped.
    void aFolderMovedIntoOneTheServerMovedEndsInSync_data()
    {
        QTest::addColumn<QString>("into"); // moved on the server to "<other>/a"
        QTest::addColumn<QString>("moved"); // moved here into it as "x y"
        QTest::addColumn<QString>("other");
        QTest::addColumn<QString>("fileName");
        addNameRows("folders", [](QTestData &row, int set) {
            row << QStringLiteral("B ") + movedNames[set] << otherNames[set] + QLatin1Char('/') + otherNames[set]
                << QStringLiteral("ÉTÉ ") + movedNames[set] << fileNames[set];
        });
    }

    void aFolderMovedIntoOneTheServerMovedEndsInSync()
    {
        QFETCH(QString, into);
        QFETCH(QString, moved);
        QFETCH(QString, other);
        QFETCH(QString, fileName);
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(into + QStringLiteral("/keep.txt"), "keep"));
        QVERIFY(harness.writeBoth(moved + QLatin1Char('/') + fileName, "moved here"));
        QVERIFY(harness.writeBoth(other + QStringLiteral("/o.txt"), "other"));
        QVERIFY(harness.recordSynced());
        QVERIFY(moveEntry(harness.serverRoot() + QLatin1Char('/'), into, other + QStringLiteral("/a")));
        QVERIFY(moveEntry(harness.localRoot(), moved, into + QStringLiteral("/x y")));
        QVERIFY(QDir(harness.localRoot() + other).removeRecursively());

        const QString file = other + QStringLiteral("/a/x y/") + fileName;
        for (int run = 1; run <= 3 && harness.serverTree().value(file).isEmpty(); ++run) {
            QVERIFY(harness.run().finished);
        }
        const auto outcome = harness.run();
        QVERIFY2(outcome.success, qPrintable(outcome.failures()));
        const auto server = harness.serverTree();
        QCOMPARE(server.value(file), QByteArray("moved here"));
        QCOMPARE(server.value(other + QStringLiteral("/a/keep.txt")), QByteArray("keep"));
        QVERIFY2(harness.localTree() == server, qPrintable(SyncRunHarness::listed(server)));
    }

private:
    // Runs the engine until the kill at killAt, counted through the kill points in turn: as
    // each of the run's requests reaches the server, once each of its items is done, and
    // while each item is under way; then starts anew with the journal as it was last
    // committed. Says where the kill came, empty when the run did not end.
    static QString killedRun(SyncRunHarness &harness, int killAt, int requests, int items)
    {
        QPointer<SyncEngine> engine = &harness.engine();
        SyncRunHarness *killed = &harness;
        const auto kill = [engine, killed] {
            killed->keepJournalAsKilled();
            engine->abort();
        };
        QObject guard;
        if (killAt <= requests) {
            harness.killAtRequest(faultOn("*", QStringLiteral("*")), killAt);
        } else if (killAt <= requests + items) {
            auto seen = std::make_shared<int>(0);
            QObject::connect(engine, &SyncEngine::itemCompleted, &guard, [seen, killAt, requests, kill] {
                if (++*seen == killAt - requests) {
                    kill();
                }
            }, Qt::DirectConnection);
        } else {
            // Killed while the item was under way: what it did is done, and the journal is as
            // it was before it.
            const int item = killAt - requests - items;
            if (item == 1) {
                QObject::connect(engine, &SyncEngine::started, &guard, [killed] { killed->keepJournalAsKilled(); },
                                 Qt::DirectConnection);
            }
            auto seen = std::make_shared<int>(0);
            QObject::connect(engine, &SyncEngine::itemCompleted, &guard, [seen, item, engine, killed] {
                ++*seen;
                if (*seen == item - 1) {
                    killed->keepJournalAsKilled();
                } else if (*seen == item) {
                    engine->abort();
                }
            }, Qt::DirectConnection);
        }
        const bool ended = harness.run().finished;
        harness.server().state().clearFaults();
        if (!ended || !harness.restartAsKilled()) {
            return {};
        }
        return killAt <= requests       ? QStringLiteral("killed at request %1").arg(killAt)
            : killAt <= requests + items ? QStringLiteral("killed after item %1").arg(killAt - requests)
                                         : QStringLiteral("killed in item %1").arg(killAt - requests - items);
    }

private:
    static void addStoppedRunRows()
    {
        QTest::addColumn<Scenario>("scenario");
        QTest::addColumn<QString>("folder");
        const struct
        {
            const char *name;
            Scenario scenario;
        } scenarios[] = {
            {"renamed here, a folder in it deleted and a file edited", Scenario::RenamedWithDeleteAndEdit},
            {"moved on both sides, a new file in the local target", Scenario::MovedOnBothSides},
            {"a folder deleted on the server, a file moved to its name", Scenario::FolderReplacedByMovedFile},
            {"moved into a folder deleted here, another moved into it here", Scenario::MovedIntoDeletedWithMoveIn},
            {"moved into a folder deleted here, a subfolder of it deleted there", Scenario::MovedIntoDeletedWithSubfolderDeleted},
            {"moved into a sibling on both sides, under two names", Scenario::MovedIntoASiblingOnBothSides},
        };
        for (const auto &scenario : scenarios) {
            addNameRows(scenario.name, [&](QTestData &row, int set) { row << scenario.scenario << movedNames[set]; });
        }
    }

    struct RunCounts
    {
        int requests = 0;
        int items = 0;
    };

    // The requests and completed items of the scenario's run when nothing stops it; zero when
    // that run already goes wrong.
    static RunCounts uninterruptedRun(Scenario scenario, const QString &folder)
    {
        SyncRunHarness uninterrupted;
        if (!uninterrupted.start() || !seedScenario(uninterrupted, scenario, folder)) {
            return {};
        }
        uninterrupted.server().state().clearRequests();
        const auto outcome = uninterrupted.run();
        const RunCounts counts{int(uninterrupted.server().state().requests().size()), int(outcome.completed.size())};
        QString why;
        if (!outcome.finished || !endsWell(uninterrupted, scenario, folder, &why)) {
            qWarning().noquote() << "the run without a stop went wrong:" << why;
            return {};
        }
        return counts;
    }

    // Settles the harness and checks that the tree holds what the scenario must keep; why says
    // what is wrong otherwise.
    static bool endsWell(SyncRunHarness &harness, Scenario scenario, const QString &folder, QString *why,
                         Ending ending = Ending::Stopped)
    {
        if (!settle(harness, why, ending)) {
            return false;
        }
        const auto localTree = harness.localTree();
        const QString problem = checkScenario(scenario, folder, localTree);
        if (!problem.isEmpty()) {
            *why = problem + QLatin1Char('\n') + SyncRunHarness::listed(localTree);
            return false;
        }
        return true;
    }

    static bool seedScenario(SyncRunHarness &harness, Scenario scenario, const QString &folder)
    {
        const QString server = harness.serverRoot() + QLatin1Char('/');
        const QString local = harness.localRoot();
        switch (scenario) {
        case Scenario::RenamedWithDeleteAndEdit:
            return harness.writeBoth(folder + QStringLiteral("/weg/1.txt"), "deleted") && harness.writeBoth(folder + QStringLiteral("/edit.txt"), "old")
                && harness.writeBoth(folder + QStringLiteral("/stays.txt"), "stays") && harness.recordSynced()
                && moveEntry(local, folder, folder + QStringLiteral(" neu")) && removeFolder(local, folder + QStringLiteral(" neu/weg"))
                && harness.writeLocal(folder + QStringLiteral(" neu/edit.txt"), localEdit, SyncRunHarness::seedTime().addSecs(60));
        case Scenario::MovedOnBothSides:
            return harness.writeBoth(folder + QStringLiteral("/B doc\u9577.txt"), "in the moved folder")
                && QDir().mkpath(local + folder + QStringLiteral("/x y")) && QDir().mkpath(server + folder + QStringLiteral("/x y"))
                && harness.writeBoth(QStringLiteral("\u00e9t\u00e9"), "a file both sides delete") && harness.recordSynced()
                && QFile::remove(local + QStringLiteral("\u00e9t\u00e9")) && QFile::remove(server + QStringLiteral("\u00e9t\u00e9"))
                && moveEntry(server, folder, QStringLiteral("a"))
                && harness.writeServer(QStringLiteral("a/Doc.txt"), "new on the server")
                && moveEntry(local, folder, QStringLiteral("\u00e9t\u00e9"))
                && harness.writeLocal(QStringLiteral("\u00e9t\u00e9/\u65e5\u672c\u8a9e.md"), localEdit);
        case Scenario::FolderReplacedByMovedFile:
            return harness.writeBoth(folder + QStringLiteral("/\u65e5\u672c\u8a9e Doc.txt"), "deleted on the server")
                && harness.writeBoth(QStringLiteral("doc.md"), "moved on both sides") && harness.recordSynced()
                && removeFolder(server, folder) && moveEntry(server, QStringLiteral("doc.md"), folder)
                && moveEntry(local, QStringLiteral("doc.md"), QStringLiteral("doc Doc.md"));
        case Scenario::MovedIntoDeletedWithMoveIn:
            return harness.writeBoth(QStringLiteral("\u00dcS/x.txt"), "in the deleted folder")
                && harness.writeBoth(folder + QStringLiteral("/a.txt"), "in the moved folder")
                && harness.writeBoth(QStringLiteral("\u00c9/e\u0301.txt"), "moved in here") && harness.recordSynced()
                && moveEntry(server, folder, QStringLiteral("\u00dcS/Doc a")) && removeFolder(local, QStringLiteral("\u00dcS"))
                && moveEntry(local, QStringLiteral("\u00c9"), folder + QStringLiteral("/\u00c9"));
        case Scenario::MovedIntoDeletedWithSubfolderDeleted:
            return QDir().mkpath(local + QStringLiteral("D/") + folder + QStringLiteral("/\u65e5\u672c\u8a9e"))
                && QDir().mkpath(server + QStringLiteral("D/") + folder + QStringLiteral("/\u65e5\u672c\u8a9e"))
                && QDir().mkpath(local + QStringLiteral("P")) && QDir().mkpath(server + QStringLiteral("P"))
                && harness.writeBoth(QStringLiteral("D/x.txt"), "stays") && harness.recordSynced()
                && removeFolder(server, QStringLiteral("D/") + folder + QStringLiteral("/\u65e5\u672c\u8a9e"))
                && moveEntry(server, QStringLiteral("D/") + folder, QStringLiteral("P/Q ") + folder)
                && removeFolder(local, QStringLiteral("P"))
                // An upload after the folders' jobs, before the removals at the end of the run.
                && harness.writeLocal(QStringLiteral("x y/\u00e9t\u00e9.txt"), localEdit);
        case Scenario::MovedIntoASiblingOnBothSides:
            return harness.writeBoth(folder + QStringLiteral("/x y.md"), "in the moved folder")
                && harness.writeBoth(QStringLiteral("\u00fcbersicht/doc Stra\u00dfe"), "beside it")
                && harness.recordSynced() && moveEntry(server, folder, QStringLiteral("\u00fcbersicht/B"))
                && harness.writeServer(QStringLiteral("\u00fcbersicht/\u00dcbersicht.txt"), "new on the server")
                && moveEntry(local, folder, QStringLiteral("\u00fcbersicht/\u00e9t\u00e9"))
                && harness.writeLocal(QStringLiteral("\u00fcbersicht/\u00e9t\u00e9/\u65e5\u672c\u8a9e.md"), localEdit);
        }
        return false;
    }

    // What is wrong with the tree the runs ended with; empty when nothing is.
    static QString checkScenario(Scenario scenario, const QString &folder, const QMap<QString, QByteArray> &tree)
    {
        switch (scenario) {
        case Scenario::RenamedWithDeleteAndEdit: {
            const QString renamed = folder + QStringLiteral(" neu/");
            if (tree.contains(renamed + QStringLiteral("weg/"))) {
                return QStringLiteral("the deleted folder came back");
            }
            if (tree.value(renamed + QStringLiteral("edit.txt")) != localEdit) {
                return QStringLiteral("the edit is lost");
            }
            return tree.value(renamed + QStringLiteral("stays.txt")) == "stays" ? QString() : QStringLiteral("a file is lost");
        }
        case Scenario::MovedOnBothSides:
            // Both targets of the folder may stay, as for a file moved on both sides.
            for (const QByteArray &bytes : {localEdit, QByteArray("new on the server"), QByteArray("in the moved folder")}) {
                if (std::count(tree.cbegin(), tree.cend(), bytes) == 0) {
                    return QStringLiteral("\"%1\" is lost").arg(QString::fromUtf8(bytes));
                }
            }
            return {};
        case Scenario::FolderReplacedByMovedFile:
            if (std::count(tree.cbegin(), tree.cend(), "deleted on the server") != 0) {
                return QStringLiteral("the deleted folder's file came back");
            }
            return std::count(tree.cbegin(), tree.cend(), "moved on both sides") == 0 ? QStringLiteral("the moved file is lost") : QString();
        case Scenario::MovedIntoDeletedWithMoveIn:
            for (const QByteArray &bytes : {QByteArray("in the moved folder"), QByteArray("moved in here")}) {
                if (std::count(tree.cbegin(), tree.cend(), bytes) == 0) {
                    return QStringLiteral("\"%1\" is lost").arg(QString::fromUtf8(bytes));
                }
            }
            return {};
        case Scenario::MovedIntoDeletedWithSubfolderDeleted:
            if (tree.contains(QStringLiteral("P/Q ") + folder + QStringLiteral("/\u65e5\u672c\u8a9e/"))) {
                return QStringLiteral("the subfolder the server deleted came back");
            }
            if (tree.value(QStringLiteral("x y/\u00e9t\u00e9.txt")) != localEdit) {
                return QStringLiteral("the new file is lost");
            }
            return tree.value(QStringLiteral("D/x.txt")) == "stays" ? QString() : QStringLiteral("a file is lost");
        case Scenario::MovedIntoASiblingOnBothSides:
            for (const QByteArray &bytes : {localEdit, QByteArray("new on the server"), QByteArray("in the moved folder"),
                                            QByteArray("beside it")}) {
                if (std::count(tree.cbegin(), tree.cend(), bytes) == 0) {
                    return QStringLiteral("\"%1\" is lost").arg(QString::fromUtf8(bytes));
                }
            }
            return {};
        }
        return QStringLiteral("unknown scenario");
    }
};

QTEST_GUILESS_MAIN(TestSyncFolderMoves)
#include "tst_syncfoldermoves.moc"
