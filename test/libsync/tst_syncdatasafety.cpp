// Whole sync runs against the in-process test server in which an edit on one side meets a
// delete, a move, an edit, a broken download, a full disk or a stopped run on the other: the
// edited bytes are never lost. Every case runs in folders three levels deep with non-ASCII
// names, composed and decomposed.

#include "logcapture.h"
#include "syncengine.h"
#include "syncjournalfilerecord.h"
#include "syncrunharness.h"
#include "testserveraccount.h"
#include "testutils.h"

#include <QDir>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QPointer>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#ifdef Q_OS_LINUX
#include <sys/mount.h>
#endif

using namespace TDC;
using namespace TDC::Test;

namespace {

const QByteArray syncedBytes = "the contents both sides had";
const QByteArray localBytes = "edited on this computer, and longer than before";
const QByteArray serverBytes = "edited on the server, of yet another length";

// The folders the cases run in: the first segment is the one that is deleted or renamed.
void forEachFolder(const std::function<void(const QString &)> &addRow)
{
    addRow(QStringLiteral("\u00dcbersicht/\u65e5\u672c\u8a9e/\u00e9t\u00e9"));
    addRow(QStringLiteral("U\u0308bersicht/\u65e5\u672c\u8a9e/e\u0301te\u0301"));
    addRow(QStringLiteral("\U0001F389/\u65e5\u672c\u8a9e/\U0001F389 \u00e9t\u00e9"));
}

QString firstSegment(const QString &path)
{
    return path.section(QLatin1Char('/'), 0, 0);
}

// The path with its first segment renamed as a rename of that folder leaves it.
QString renamedPath(const QString &path)
{
    return firstSegment(path) + QStringLiteral(" (neu)") + path.mid(firstSegment(path).size());
}

// Temporary download files left anywhere below root.
QStringList temporaryFiles(const QString &root)
{
    QStringList found;
    QDirIterator it(root, {QStringLiteral(".*.~*")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        found.append(it.next());
    }
    return found;
}

enum class Change { Edit, DeleteFile, RenameFile, DeleteTopFolder, RenameTopFolder };

// The path a file rename leaves the file at, in the same folder.
QString renamedFile(const QString &path)
{
    return path.section(QLatin1Char('/'), 0, -2) + QStringLiteral("/umbenannt ") + path.section(QLatin1Char('/'), -1);
}

// Applies a change to path below root (a local folder or alice's files on the server).
bool applyChange(Change change, const QString &root, const QString &path, const QByteArray &bytes)
{
    const QString top = root + QLatin1Char('/') + firstSegment(path);
    switch (change) {
    case Change::Edit:
        return writeFile(root, path, bytes, SyncRunHarness::seedTime().addSecs(60));
    case Change::DeleteFile:
        return QFile::remove(root + QLatin1Char('/') + path);
    case Change::RenameFile:
        return QFile::rename(root + QLatin1Char('/') + path, root + QLatin1Char('/') + renamedFile(path));
    case Change::DeleteTopFolder:
        return QDir(top).removeRecursively();
    case Change::RenameTopFolder:
        return QDir().rename(top, root + QLatin1Char('/') + firstSegment(renamedPath(path)));
    }
    return false;
}

// A small file system mounted at a folder while it lives (Linux, as root): a disk that
// runs full long before the sync root's own does.
class SmallFileSystem
{
public:
    SmallFileSystem(const QString &path, const char *options)
        : _path(QFile::encodeName(path))
    {
#ifdef Q_OS_LINUX
        _mounted = ::mount("tmpfs", _path.constData(), "tmpfs", 0, options) == 0;
#else
        Q_UNUSED(options)
#endif
    }
    ~SmallFileSystem()
    {
#ifdef Q_OS_LINUX
        if (_mounted) {
            ::umount2(_path.constData(), MNT_DETACH);
        }
#endif
    }
    Q_DISABLE_COPY_MOVE(SmallFileSystem)

    bool isMounted() const { return _mounted; }
    bool resize(const char *options)
    {
#ifdef Q_OS_LINUX
        return _mounted && ::mount("tmpfs", _path.constData(), "tmpfs", MS_REMOUNT, options) == 0;
#else
        Q_UNUSED(options)
        return false;
#endif
    }

private:
    QByteArray _path;
    bool _mounted = false;
};

// About a mebibyte of lines that all differ, so that a resumed download shows a seam.
QByteArray numberedLines()
{
    QByteArray bytes;
    for (int line = 0; bytes.size() < 1024 * 1024; ++line) {
        bytes += "line " + QByteArray::number(line) + '\n';
    }
    return bytes;
}

} // namespace

Q_DECLARE_METATYPE(Change)

class TestSyncDataSafety : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { isolateUserFolders(); }

    void init() { SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(2000); }

    // One side changes a synced file, the other deletes it, its top folder, renames that
    // folder or edits the file too. The changed bytes end up at the path where the
    // surviving side has the file, on both sides; both edits: the server's at the path and
    // the local ones in a conflict copy beside it.
    void anEditOutlivesTheOtherSide_data()
    {
        QTest::addColumn<Change>("local");
        QTest::addColumn<Change>("server");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("renamed"); // the file ends up in the renamed folder
        QTest::addColumn<QByteArray>("expected"); // at the file's path on both sides
        QTest::addColumn<QByteArray>("inConflictCopy"); // empty: no conflict copy

        struct Case
        {
            const char *name;
            Change local;
            Change server;
            bool renamed;
            QByteArray expected;
            QByteArray inConflictCopy;
        };
        const Case cases[] = {
            {"local edit, server deleted the file", Change::Edit, Change::DeleteFile, false, localBytes, {}},
            {"local edit, server deleted the top folder", Change::Edit, Change::DeleteTopFolder, false, localBytes, {}},
            {"server edit, local file deleted", Change::DeleteFile, Change::Edit, false, serverBytes, {}},
            {"server edit, local top folder deleted", Change::DeleteTopFolder, Change::Edit, false, serverBytes, {}},
            {"local edit, server renamed the file", Change::Edit, Change::RenameFile, false, localBytes, {}},
            {"server edit, local file renamed", Change::RenameFile, Change::Edit, false, serverBytes, {}},
            {"local edit, server renamed the top folder", Change::Edit, Change::RenameTopFolder, true, localBytes, {}},
            {"server edit, local top folder renamed", Change::RenameTopFolder, Change::Edit, true, serverBytes, {}},
            {"both edited", Change::Edit, Change::Edit, false, serverBytes, localBytes},
        };
        const QString fileName = QStringLiteral("Notiz \u00e9t\u00e9.txt");
        for (const Case &c : cases) {
            int variant = 0;
            forEachFolder([&](const QString &folder) {
                QTest::addRow("%s, names %d", c.name, ++variant)
                    << c.local << c.server << folder << fileName << c.renamed << c.expected << c.inConflictCopy;
            });
        }
        // Names that leave less room than the conflict tag takes, counted in bytes on disk.
        const QString folder = QStringLiteral("\u00dcbersicht");
        const QString longNames[] = {
            QString(240, QLatin1Char('x')) + QStringLiteral(".txt"),
            QStringLiteral("\u65e5").repeated(80) + QStringLiteral(".txt"),
            QStringLiteral("\U0001F389").repeated(60) + QStringLiteral(".txt"),
            QStringLiteral("e\u0301").repeated(80) + QStringLiteral(".txt"),
        };
        int variant = 0;
        for (const QString &name : longNames) {
            QTest::addRow("both edited, long name %d", ++variant)
                << Change::Edit << Change::Edit << folder << name << false << serverBytes << localBytes;
        }
    }

    void anEditOutlivesTheOtherSide()
    {
        QFETCH(Change, local);
        QFETCH(Change, server);
        QFETCH(QString, folder);
        QFETCH(QString, fileName);
        QFETCH(bool, renamed);
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, inConflictCopy);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QString file = folder + QLatin1Char('/') + fileName;
        QVERIFY(seedSyncedWithNeighbour(harness, file));

        QVERIFY(applyChange(local, harness.localRoot(), file, localBytes));
        QVERIFY(applyChange(server, harness.serverRoot(), file, serverBytes));

        const auto first = harness.run();
        QVERIFY(first.finished);
        QVERIFY2(first.success, qPrintable(first.failures()));
        // A second run settles what the first one left, and changes nothing more.
        harness.journal().wipeErrorBlacklist();
        const auto second = harness.run();
        QVERIFY2(second.success, qPrintable(second.failures()));

        const QString path = renamed ? renamedPath(file) : file;
        const auto localTree = harness.localTree();
        const auto serverTree = harness.serverTree();
        QVERIFY2(localTree.value(path) == expected, qPrintable(SyncRunHarness::listed(localTree)));
        QVERIFY2(serverTree.value(path) == expected, qPrintable(SyncRunHarness::listed(serverTree)));
        QCOMPARE(compareTrees(withoutConflictCopies(localTree), withoutConflictCopies(serverTree)), QStringList());
        if (renamed) {
            QVERIFY2(!localTree.contains(firstSegment(file) + QLatin1Char('/')), qPrintable(SyncRunHarness::listed(localTree)));
            QVERIFY2(!serverTree.contains(firstSegment(file) + QLatin1Char('/')), qPrintable(SyncRunHarness::listed(serverTree)));
        }

        const QStringList copies = pathsHolding(localTree, inConflictCopy);
        if (inConflictCopy.isEmpty()) {
            QVERIFY2(std::none_of(localTree.keyBegin(), localTree.keyEnd(), isConflictCopy), qPrintable(SyncRunHarness::listed(localTree)));
        } else {
            QCOMPARE(copies.size(), 1);
            QVERIFY2(isConflictCopy(copies.first()), qPrintable(copies.first()));
            QCOMPARE(copies.first().section(QLatin1Char('/'), 0, -2), folder);
        }
    }

    // The server deleted a synced file or its top folder, and the file is edited here after
    // the run looked at it, or a new file comes into the deleted folder then (its modification
    // time as old as a kept copy's): the removal the run planned spares it, and the next run
    // brings it to the server.
    void anEditAfterDiscoveryOutlivesAServerDelete_data()
    {
        QTest::addColumn<Change>("server");
        QTest::addColumn<bool>("newFile");
        QTest::addColumn<QString>("folder");
        const struct
        {
            const char *name;
            Change server;
            bool newFile;
        } cases[] = {
            {"file deleted", Change::DeleteFile, false},
            {"top folder deleted", Change::DeleteTopFolder, false},
            {"top folder deleted, a new file in it", Change::DeleteTopFolder, true},
        };
        for (const auto &c : cases) {
            int variant = 0;
            forEachFolder([&](const QString &folder) {
                QTest::addRow("%s, names %d", c.name, ++variant) << c.server << c.newFile << folder;
            });
        }
    }

    void anEditAfterDiscoveryOutlivesAServerDelete()
    {
        QFETCH(Change, server);
        QFETCH(bool, newFile);
        QFETCH(QString, folder);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QString synced = folder + QStringLiteral("/Notiz \u00e9t\u00e9.txt");
        QVERIFY(seedSyncedWithNeighbour(harness, synced));
        QVERIFY(applyChange(server, harness.serverRoot(), synced, serverBytes));
        const QString file = newFile ? folder + QStringLiteral("/Neu \U0001F389.txt") : synced;
        bool edited = false;
        QObject guard;
        QObject::connect(&harness.engine(), &SyncEngine::aboutToPropagate, &guard, [&](SyncFileItemVector &) {
            edited = applyChange(Change::Edit, harness.localRoot(), file, localBytes);
        });

        const auto first = harness.run();
        QVERIFY(first.finished);
        QVERIFY(edited);
        QCOMPARE(harness.localTree().value(file), localBytes);

        harness.journal().wipeErrorBlacklist();
        const auto second = harness.run();
        QVERIFY2(second.success, qPrintable(second.failures()));
        QCOMPARE(harness.localTree().value(file), localBytes);
        QCOMPARE(harness.serverTree().value(file), localBytes);
        QCOMPARE(compareTrees(harness.localTree(), harness.serverTree()), QStringList());
    }

    // A file deleted here (or its top folder) while the server's copy is edited after the run
    // looked at it: the DELETE names the version the run saw, so the edit stays on the server
    // (the item ends with a soft error) and the next run brings it down. The version comes
    // from the journal when the server's folder was not listed, from the listing otherwise.
    void aServerEditAfterDiscoveryOutlivesALocalDelete_data()
    {
        QTest::addColumn<Change>("local");
        QTest::addColumn<bool>("folderListed"); // its neighbour changed on the server before the run
        QTest::addColumn<QString>("folder");
        const struct
        {
            const char *name;
            Change local;
            bool listed;
        } cases[] = {
            {"file deleted, version from the journal", Change::DeleteFile, false},
            {"file deleted, version from the listing", Change::DeleteFile, true},
            {"top folder deleted", Change::DeleteTopFolder, false},
        };
        for (const auto &c : cases) {
            int variant = 0;
            forEachFolder([&](const QString &folder) {
                QTest::addRow("%s, names %d", c.name, ++variant) << c.local << c.listed << folder;
            });
        }
    }

    void aServerEditAfterDiscoveryOutlivesALocalDelete()
    {
        QFETCH(Change, local);
        QFETCH(bool, folderListed);
        QFETCH(QString, folder);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QString file = folder + QStringLiteral("/Notiz \u00e9t\u00e9.txt");
        QVERIFY(seedSyncedWithNeighbour(harness, file));
        if (folderListed) {
            QVERIFY(applyChange(Change::Edit, harness.serverRoot(), neighbourOf(file), "the neighbour, edited there"));
        }
        QVERIFY(applyChange(local, harness.localRoot(), file, {}));
        bool edited = false;
        QObject guard;
        const auto editOnce =
            QObject::connect(&harness.engine(), &SyncEngine::aboutToPropagate, &guard, [&](SyncFileItemVector &) {
                edited = applyChange(Change::Edit, harness.serverRoot(), file, serverBytes);
            });

        const auto first = harness.run();
        QObject::disconnect(editOnce);
        QVERIFY(first.finished);
        QVERIFY(edited);
        QVERIFY2(harness.serverTree().value(file) == serverBytes, qPrintable(SyncRunHarness::listed(harness.serverTree())));
        const auto item = first.completedItem(local == Change::DeleteFile ? file : firstSegment(file));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QVERIFY(!item->_errorString.isEmpty());

        const auto second = harness.run();
        QVERIFY2(second.success, qPrintable(second.failures()));
        QCOMPARE(harness.localTree().value(file), serverBytes);
        QCOMPARE(harness.serverTree().value(file), serverBytes);
        QCOMPARE(compareTrees(harness.localTree(), harness.serverTree()), QStringList());
        const auto third = harness.run();
        QVERIFY2(third.success, qPrintable(third.failures()));
        QCOMPARE(compareTrees(harness.localTree(), harness.serverTree()), QStringList());
        QCOMPARE(harness.localTree().value(file), serverBytes);
    }

    // Here a folder became a file or a file a folder, and the server changed the entry after
    // the run looked at it: the DELETE that clears the way names the version the run saw,
    // so what the server got stays (the item ends with a soft error), and the next runs
    // keep both sides' versions.
    void aServerChangeAfterDiscoveryOutlivesATypeChangeHere_data()
    {
        QTest::addColumn<bool>("folderBecomesFile");
        QTest::addColumn<QString>("folder");
        for (const bool folderBecomesFile : {true, false}) {
            int variant = 0;
            forEachFolder([&](const QString &folder) {
                QTest::addRow("%s, names %d", folderBecomesFile ? "a folder became a file" : "a file became a folder",
                              ++variant)
                    << folderBecomesFile << folder;
            });
        }
    }

    void aServerChangeAfterDiscoveryOutlivesATypeChangeHere()
    {
        QFETCH(bool, folderBecomesFile);
        QFETCH(QString, folder);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QString entry = folder;
        const QString inside = entry + QStringLiteral("/Notiz.txt");
        const QString local = harness.localRoot();
        if (folderBecomesFile) {
            QVERIFY(harness.writeBoth(inside, syncedBytes));
            QVERIFY(harness.recordSynced());
            QVERIFY(QDir(local + entry).removeRecursively());
            QVERIFY(harness.writeLocal(entry, localBytes));
        } else {
            QVERIFY(harness.writeBoth(entry, syncedBytes));
            QVERIFY(harness.recordSynced());
            QVERIFY(QFile::remove(local + entry));
            QVERIFY(harness.writeLocal(inside, localBytes));
        }
        // The folder gets a new file on the server, or the file is edited there.
        const QString serverChange = folderBecomesFile ? entry + QStringLiteral("/neu.txt") : entry;
        bool changed = false;
        QObject guard;
        const auto changeOnce =
            QObject::connect(&harness.engine(), &SyncEngine::aboutToPropagate, &guard, [&](SyncFileItemVector &) {
                changed = applyChange(Change::Edit, harness.serverRoot(), serverChange, serverBytes);
            });

        const auto first = harness.run();
        QObject::disconnect(changeOnce);
        QVERIFY(first.finished);
        QVERIFY(changed);
        QCOMPARE(harness.serverTree().value(serverChange), serverBytes);
        const auto item = first.completedItem(entry);
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::SoftError);

        for (int run = 0; run < 3; ++run) {
            harness.journal().wipeErrorBlacklist();
            harness.run();
        }
        const auto localTree = harness.localTree();
        const auto serverTree = harness.serverTree();
        for (const QByteArray &bytes : {localBytes, serverBytes}) {
            QVERIFY2(!pathsHolding(localTree, bytes).isEmpty() || !pathsHolding(serverTree, bytes).isEmpty(),
                     qPrintable(QString::fromUtf8(bytes) + QStringLiteral(" is lost\n") + SyncRunHarness::listed(localTree)
                                + QStringLiteral("\n--\n") + SyncRunHarness::listed(serverTree)));
        }
    }

    // Here a folder was deleted and a file made in its place, while another device put a new
    // file into the folder on the server or edited one there, directly or in a folder below:
    // the server's folder stays with that file, the file made here stays beside it as a
    // conflict copy.
    void aServerChangeOutlivesAFolderReplacedByAFileHere_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("depth"); // of the changed file's folder below the top folder
        QTest::addColumn<bool>("newFile"); // false: a synced file is edited
        const auto addRows = [](const QString &folder, const QString &names) {
            for (const bool newFile : {true, false}) {
                for (const int depth : {1, 2, 3}) {
                    QTest::addRow("%s, %s at depth %d", qPrintable(names), newFile ? "new file" : "edit", depth)
                        << folder << depth << newFile;
                }
            }
        };
        addRows(QStringLiteral("Doc/a/b"), QStringLiteral("plain names"));
        int variant = 0;
        forEachFolder([&](const QString &folder) { addRows(folder, QStringLiteral("names %1").arg(++variant)); });
    }

    void aServerChangeOutlivesAFolderReplacedByAFileHere()
    {
        QFETCH(QString, folder);
        QFETCH(int, depth);
        QFETCH(bool, newFile);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QString changedFolder = folder.section(QLatin1Char('/'), 0, depth - 1);
        const QString synced = changedFolder + QStringLiteral("/Notiz \u00e9t\u00e9.txt");
        QVERIFY(harness.writeBoth(synced, syncedBytes));
        QVERIFY(harness.writeBoth(folder + QStringLiteral("/unten.txt"), syncedBytes));
        QVERIFY(harness.recordSynced());
        const QString top = firstSegment(folder);
        QVERIFY(QDir(harness.localRoot() + top).removeRecursively());
        QVERIFY(harness.writeLocal(top, localBytes));
        const QString changed = newFile ? changedFolder + QStringLiteral("/Neu \U0001F389.txt") : synced;
        QVERIFY(applyChange(Change::Edit, harness.serverRoot(), changed, serverBytes));

        for (int run = 0; run < 3; ++run) {
            const auto outcome = harness.run();
            QVERIFY(outcome.finished);
            QVERIFY2(outcome.success, qPrintable(outcome.failures()));
        }
        const auto localTree = harness.localTree();
        const auto serverTree = harness.serverTree();
        QVERIFY2(localTree.value(changed) == serverBytes, qPrintable(SyncRunHarness::listed(localTree)));
        QVERIFY2(serverTree.value(changed) == serverBytes, qPrintable(SyncRunHarness::listed(serverTree)));
        const QStringList copies = pathsHolding(localTree, localBytes);
        QCOMPARE(copies.size(), 1);
        QVERIFY2(isConflictCopy(copies.first()) && !copies.first().contains(QLatin1Char('/')), qPrintable(copies.first()));
        QCOMPARE(compareTrees(withoutConflictCopies(localTree), serverTree), QStringList());
    }

    // A folder deleted here goes from the server too where the run cannot name the version
    // it saw: when the run moved a file out of it first (which changes it there), or when the
    // journal holds no ETag of it but the mark for a new listing.
    void aFolderDeletedHereGoesFromTheServer_data()
    {
        QTest::addColumn<bool>("movedOut"); // false: marked for a new listing
        QTest::addColumn<QString>("folder");
        for (const bool movedOut : {true, false}) {
            int variant = 0;
            forEachFolder([&](const QString &folder) {
                QTest::addRow("%s, names %d", movedOut ? "a file moved out first" : "marked for a new listing",
                              ++variant)
                    << movedOut << folder;
            });
        }
    }

    void aFolderDeletedHereGoesFromTheServer()
    {
        QFETCH(bool, movedOut);
        QFETCH(QString, folder);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QString file = folder + QStringLiteral("/Notiz \u00e9t\u00e9.txt");
        QVERIFY(seedSyncedWithNeighbour(harness, file));
        const QString deleted = deleteFolderWithoutItsVersion(harness, file, movedOut);
        QVERIFY(!deleted.isEmpty());

        const auto outcome = harness.run();
        QVERIFY2(outcome.success, qPrintable(outcome.failures()));
        const auto serverTree = harness.serverTree();
        QVERIFY2(!serverTree.contains(deleted + QLatin1Char('/')), qPrintable(SyncRunHarness::listed(serverTree)));
        QCOMPARE(serverTree.value(movedOutName), movedOut ? syncedBytes : QByteArray());
        QCOMPARE(compareTrees(harness.localTree(), serverTree), QStringList());
    }

    // A folder deleted here whose version the run cannot name (a file moved out of it first,
    // or only the mark for a new listing on record) while the server gets an edit or a new
    // file below it after the run looked: the folder is listed before its DELETE and stays
    // (a soft error) for what the run did not see, and the next run brings that down.
    void aServerChangeOutlivesAFolderDeletedWithoutItsVersion_data()
    {
        QTest::addColumn<bool>("movedOut"); // false: marked for a new listing
        QTest::addColumn<bool>("newFile"); // false: the unchanged neighbour is edited
        QTest::addColumn<QString>("folder");
        for (const bool movedOut : {true, false}) {
            for (const bool newFile : {false, true}) {
                int variant = 0;
                forEachFolder([&](const QString &folder) {
                    QTest::addRow("%s, %s, names %d", movedOut ? "a file moved out first" : "marked for a new listing",
                                  newFile ? "new file" : "edit", ++variant)
                        << movedOut << newFile << folder;
                });
            }
        }
    }

    void aServerChangeOutlivesAFolderDeletedWithoutItsVersion()
    {
        QFETCH(bool, movedOut);
        QFETCH(bool, newFile);
        QFETCH(QString, folder);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QString file = folder + QStringLiteral("/Notiz \u00e9t\u00e9.txt");
        QVERIFY(seedSyncedWithNeighbour(harness, file));
        const QString deleted = deleteFolderWithoutItsVersion(harness, file, movedOut);
        QVERIFY(!deleted.isEmpty());
        const QString changed = newFile ? folder + QStringLiteral("/Neu \u65e5\u672c\u8a9e.txt") : neighbourOf(file);
        bool writtenThere = false;
        QObject guard;
        const auto changeOnce =
            QObject::connect(&harness.engine(), &SyncEngine::aboutToPropagate, &guard, [&](SyncFileItemVector &) {
                writtenThere = applyChange(Change::Edit, harness.serverRoot(), changed, serverBytes);
            });

        const auto first = harness.run();
        QObject::disconnect(changeOnce);
        QVERIFY(first.finished);
        QVERIFY(writtenThere);
        QVERIFY2(harness.serverTree().value(changed) == serverBytes, qPrintable(SyncRunHarness::listed(harness.serverTree())));
        const auto item = first.completedItem(deleted);
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::SoftError);

        const auto second = harness.run();
        QVERIFY2(second.success, qPrintable(second.failures()));
        QCOMPARE(harness.localTree().value(changed), serverBytes);
        QCOMPARE(harness.serverTree().value(changed), serverBytes);
        QCOMPARE(harness.serverTree().value(movedOutName), movedOut ? syncedBytes : QByteArray());
        QCOMPARE(compareTrees(harness.localTree(), harness.serverTree()), QStringList());
    }

    // A download that breaks off (a body shorter than announced, or a connection dropped in
    // the middle of the body) fails its item with a clear error and leaves the previous
    // local file as it was; the next run brings the server's version.
    void aBrokenDownloadKeepsTheLocalFile_data()
    {
        QTest::addColumn<qint64>("truncateAt"); // -1: the body is short and says so
        QTest::addColumn<qint64>("dropAfter"); // -1: the connection stays
        QTest::addColumn<qint64>("resizeBy");
        QTest::addColumn<bool>("editedBetween"); // the local file is edited before the next run
        QTest::addColumn<QString>("folder");

        struct Case
        {
            const char *name;
            qint64 truncateAt;
            qint64 dropAfter;
            qint64 resizeBy;
            bool editedBetween;
        };
        // Cut every time, and so early that the tries within the run (each asks for the
        // rest by range) do not bring the whole file.
        const Case cases[] = {
            { "body cut after the announced length", 2000, -1, 0, false },
            { "connection dropped in the body", -1, 3000, 0, false },
            { "shorter body than listed", -1, -1, -1000, false },
            { "connection dropped, then a local edit", -1, 3000, 0, true },
        };
        for (const Case &c : cases) {
            int variant = 0;
            forEachFolder([&](const QString &folder) {
                QTest::addRow("%s, names %d", c.name, ++variant) << c.truncateAt << c.dropAfter << c.resizeBy << c.editedBetween
                                                                << folder;
            });
        }
    }

    void aBrokenDownloadKeepsTheLocalFile()
    {
        QFETCH(qint64, truncateAt);
        QFETCH(qint64, dropAfter);
        QFETCH(qint64, resizeBy);
        QFETCH(bool, editedBetween);
        QFETCH(QString, folder);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QString file = folder + QStringLiteral("/\u65e5\u672c\u8a9e \U0001F389.bin");
        QVERIFY(harness.writeBoth(file, syncedBytes));
        QVERIFY(harness.recordSynced());
        SyncJournalFileRecord before;
        QVERIFY(harness.journal().getFileRecord(file, &before));
        const QByteArray fresh = QByteArray("a line the server has now\n").repeated(4000);
        QVERIFY(harness.writeServer(file, fresh, SyncRunHarness::seedTime().addSecs(60)));
        auto rule = faultOn("GET", QStringLiteral("*.bin"));
        rule.truncateBodyAt = truncateAt;
        rule.dropAfterResponseBytes = dropAfter;
        rule.resizeBodyBy = resizeBy;
        harness.server().state().addFault(rule);

        const auto first = harness.run();
        QVERIFY(first.finished);
        QVERIFY(!first.success);
        const auto item = first.completedItem(file);
        QVERIFY(item);
        // A dropped connection reaches the job either as the network's error or as a body
        // shorter than its length (a soft error): both fail the item and retry it.
        QVERIFY2(item->_status == SyncFileItem::NormalError || item->_status == SyncFileItem::SoftError,
                 qPrintable(item->_errorString));
        QVERIFY(!item->_errorString.isEmpty());
        QCOMPARE(harness.localTree().value(file), syncedBytes);
        SyncJournalFileRecord after;
        QVERIFY(harness.journal().getFileRecord(file, &after));
        QCOMPARE(after._etag, before._etag);
        // A temporary file kept to resume from is the client's own: never uploaded.
        QCOMPARE(harness.serverTree().value(file), fresh);
        QCOMPARE(harness.serverTree().size(), 4);

        harness.server().state().clearFaults();
        harness.journal().wipeErrorBlacklist(); // the failed item waits out its blacklist time otherwise
        if (editedBetween) {
            QVERIFY(harness.writeLocal(file, localBytes, SyncRunHarness::seedTime().addSecs(90)));
        }
        const auto second = harness.run();
        QVERIFY2(second.success, qPrintable(second.failures()));
        const auto localTree = harness.localTree();
        QCOMPARE(localTree.value(file), fresh);
        QCOMPARE(withoutConflictCopies(localTree).size(), 4);
        const QStringList copies = pathsHolding(localTree, localBytes);
        QCOMPARE(copies.size(), editedBetween ? 1 : 0);
        if (editedBetween) {
            QVERIFY2(isConflictCopy(copies.first()), qPrintable(copies.first()));
        }
        QCOMPARE(temporaryFiles(harness.localRoot()), QStringList());
        QCOMPARE(harness.journal().downloadInfoCount(), 0);
    }

    // A download into a folder whose disk runs full: the item says that the local disk is
    // full (in its error, which the tray shows, and in the log); nothing comes to the file's
    // name and the part written is kept, which the next run, with room again, resumes.
    void aDownloadIntoAFullDiskSaysSo_data()
    {
        QTest::addColumn<QString>("folder");
        int variant = 0;
        forEachFolder([&](const QString &folder) { QTest::addRow("names %d", ++variant) << folder; });
    }

    void aDownloadIntoAFullDiskSaysSo()
    {
        QFETCH(QString, folder);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(QDir().mkpath(harness.localRoot() + firstSegment(folder)));
        SmallFileSystem disk(harness.localRoot() + firstSegment(folder), "size=64k");
        if (!disk.isMounted()) {
            QSKIP("Mounting a small file system needs Linux and root.");
        }
        QVERIFY(harness.writeBoth(folder + QStringLiteral("/klein.txt"), "a small synced file"));
        QVERIFY(harness.recordSynced());
        const QString file = folder + QStringLiteral("/\u65e5\u672c\u8a9e \U0001F389.bin");
        const QByteArray big = numberedLines();
        QVERIFY(harness.writeServer(file, big));

        LogCapture log;
        const auto first = harness.run();
        QVERIFY(first.finished);
        const auto item = first.completedItem(file);
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(item->_errorString, QStringLiteral("The local disk is full."));
        QVERIFY(log.hasWarning(QStringLiteral("The local disk is full.")));
        QVERIFY(!harness.localTree().contains(file));
        const QStringList kept = temporaryFiles(harness.localRoot());
        QCOMPARE(kept.size(), 1);
        const qint64 written = QFileInfo(kept.first()).size();
        QVERIFY(written > 0);
        QVERIFY(harness.journal().getDownloadInfo(file)._valid);

        QVERIFY(disk.resize("size=4m"));
        harness.journal().wipeErrorBlacklist(); // the failed item waits out its blacklist time otherwise
        harness.server().state().clearRequests();
        const auto second = harness.run();
        QVERIFY2(second.success, qPrintable(second.failures()));
        QCOMPARE(harness.localTree().value(file), big);
        const auto gets = requestsOf(harness.server(), "GET");
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets.first().headers.value("Range"), "bytes=" + QByteArray::number(written) + '-');
        QCOMPARE(temporaryFiles(harness.localRoot()), QStringList());
        QCOMPARE(harness.journal().downloadInfoCount(), 0);
    }

    // A run stopped while one of its requests waits on the server (which then carries it
    // out anyway): the next run ends where an uninterrupted run ends, with every edit.
    void aStoppedRunIsFinishedByTheNext_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("glob");
        QTest::addColumn<QString>("folder");

        struct Case
        {
            const char *name;
            const char *method;
            const char *glob;
        };
        const Case cases[] = {
            {"stopped at an upload", "PUT", "*/hier.txt"},
            {"stopped at a download", "GET", "*/dort.txt"},
            {"stopped at the download of a conflict", "GET", "*/beide.txt"},
            {"stopped at a folder move", "MOVE", "*/alt*"},
            {"stopped at a new folder", "MKCOL", "*/neu*"},
            {"stopped at a delete", "DELETE", "*/weg.txt"},
        };
        for (const Case &c : cases) {
            int variant = 0;
            forEachFolder([&](const QString &folder) {
                QTest::addRow("%s, names %d", c.name, ++variant)
                    << QByteArray(c.method) << QString::fromLatin1(c.glob) << folder;
            });
        }
    }

    void aStoppedRunIsFinishedByTheNext()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, glob);
        QFETCH(QString, folder);

        SyncRunHarness stopped;
        SyncRunHarness uninterrupted;
        for (SyncRunHarness *harness : {&stopped, &uninterrupted}) {
            QVERIFY(harness->start());
            QVERIFY(seedChangesOnBothSides(*harness, folder));
        }
        QVERIFY(uninterrupted.run().success);

        auto arrived = std::make_shared<std::atomic_bool>(false);
        auto hold = faultOn(method, glob);
        hold.times = 1;
        // The request is carried out once the client has asked to stop: a job that waits for
        // its answer gets it.
        hold.hook = SyncRunHarness::stopWhileWaiting(stopped.engine(), arrived);
        stopped.server().state().addFault(hold);
        const auto first = stopped.run();
        QVERIFY(*arrived);
        // Whatever was left, the run ends once; with nothing left it succeeded.
        QVERIFY(first.finished);
        QCOMPARE(first.finishedCount, 1);

        stopped.journal().wipeErrorBlacklist();
        const auto second = stopped.run();
        QVERIFY(second.finished);
        QVERIFY2(second.success, qPrintable(second.failures()));
        const QStringList localDifferences = compareTrees(stopped.localTree(), uninterrupted.localTree());
        QVERIFY2(localDifferences.isEmpty(), qPrintable(localDifferences.join(QLatin1Char('\n'))));
        const QStringList serverDifferences = compareTrees(stopped.serverTree(), uninterrupted.serverTree());
        QVERIFY2(serverDifferences.isEmpty(), qPrintable(serverDifferences.join(QLatin1Char('\n'))));
        QCOMPARE(stopped.journalPaths(), uninterrupted.journalPaths());
        // The local edits: one uploaded, one in the conflict copy beside the server's version.
        QCOMPARE(pathsHolding(uninterrupted.localTree(), localBytes).size(), 2);
    }

private:
    // Where a file moved out of a deleted folder goes.
    static inline const QString movedOutName = QStringLiteral("Gerettet \U0001F389.txt");

    // Deletes here a folder above file whose version the next run cannot name: the top
    // folder after file moved out of it, or (not movedOut) the folder below it, whose record
    // gets the mark for a new listing while the top folder stays as recorded, so that it is
    // not listed. Gives the deleted folder's path; empty on failure.
    static QString deleteFolderWithoutItsVersion(SyncRunHarness &harness, const QString &file, bool movedOut)
    {
        QString deleted = firstSegment(file);
        if (movedOut) {
            if (!QFile::rename(harness.localRoot() + file, harness.localRoot() + movedOutName)) {
                return {};
            }
        } else {
            deleted = file.section(QLatin1Char('/'), 0, 1);
            SyncJournalFileRecord record;
            if (!harness.journal().getFileRecord(deleted, &record) || !record.isValid()) {
                return {};
            }
            record._etag = invalidEtag;
            if (!harness.journal().setFileRecord(record)) {
                return {};
            }
        }
        return QDir(harness.localRoot() + deleted).removeRecursively() ? deleted : QString();
    }

    static QString neighbourOf(const QString &file)
    {
        return file.section(QLatin1Char('/'), 0, -2) + QStringLiteral("/\U0001F389.txt");
    }

    // The synced file and an unchanged one beside it.
    static bool seedSyncedWithNeighbour(SyncRunHarness &harness, const QString &file)
    {
        return harness.writeBoth(file, syncedBytes) && harness.writeBoth(neighbourOf(file), "an unchanged neighbour")
            && harness.recordSynced();
    }

    // Synced files in folder with an edit, a new file, a new folder, a folder rename and a
    // delete on this side, an edit and a delete on the server, and a file edited on both.
    static bool seedChangesOnBothSides(SyncRunHarness &harness, const QString &folder)
    {
        const QString at = folder + QLatin1Char('/');
        for (const char *name : {"hier.txt", "dort.txt", "beide.txt", "weg.txt", "dort-weg.txt", "alt/drin.txt"}) {
            if (!harness.writeBoth(at + QString::fromLatin1(name), syncedBytes + name)) {
                return false;
            }
        }
        return harness.recordSynced() && applyChange(Change::Edit, harness.localRoot(), at + QLatin1String("hier.txt"), localBytes)
            && harness.writeLocal(at + QStringLiteral("neu/\u00e9t\u00e9.txt"), "new here")
            && QDir().rename(harness.localRoot() + at + QLatin1String("alt"), harness.localRoot() + at + QLatin1String("umbenannt"))
            && QFile::remove(harness.localRoot() + at + QLatin1String("weg.txt"))
            && applyChange(Change::Edit, harness.serverRoot(), at + QLatin1String("dort.txt"), serverBytes)
            && applyChange(Change::Edit, harness.localRoot(), at + QLatin1String("beide.txt"), localBytes)
            && applyChange(Change::Edit, harness.serverRoot(), at + QLatin1String("beide.txt"), serverBytes)
            && QFile::remove(harness.serverRoot() + QLatin1Char('/') + at + QLatin1String("dort-weg.txt"));
    }
};

QTEST_GUILESS_MAIN(TestSyncDataSafety)
#include "tst_syncdatasafety.moc"
