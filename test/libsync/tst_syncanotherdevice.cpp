// Another device writes to the server while a run is under way: at each request of a run
// that uploads, moves or deletes, the server changes what that request could destroy (a new
// entry at its target, an edit of its source, a delete of its source, a delete or move of
// the target's folder) just before the request is handled. Whatever the request meets, every
// version of both devices ends at a live path (not only in the server's trash), no move made
// here is undone, and further runs make the trees converge with a journal of exactly their
// entries.

#include "syncengine.h"
#include "syncrunharness.h"
#include "testserveraccount.h"
#include "testutils.h"

#include <QDir>
#include <QJsonObject>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>

using namespace TDC;
using namespace TDC::Test;

namespace {

// What this side does before the run.
enum class LocalChange {
    NewFile, // D/a
    Edit, // D/a
    Move, // D/a to E/b
    FolderRename, // D to "D neu"
    FolderMove, // D to E/D
    MoveToNewFolder, // D/a to E/N/b, E/N made here
    NewFolder, // D/N with D/N/a
    ChunkedNewFile, // D/a
    ChunkedEdit, // D/a
    Delete, // D/a
    FolderDelete, // D
};

// What the other device does at the request.
enum class ServerChange {
    NewAtTarget, // a file where this side's change puts one
    EditSource, // the file this side's change starts from
    DeleteSource,
    DeleteTargetFolder, // the folder this side's change puts its file in
    MoveTargetFolder, // that folder, to "there …" beside it
};

// Plain names, and names with composed and decomposed accents, CJK and an emoji.
struct Names
{
    QString d, e, a, b, n;
};
const Names nameSets[] = {
    {QStringLiteral("D"), QStringLiteral("E"), QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("N")},
    {QStringLiteral("\u00dcbersicht"), QStringLiteral("\u65e5\u672c\u8a9e"), QStringLiteral("e\u0301te\u0301 \U0001F389.txt"),
     QStringLiteral("\u00e9t\u00e9.md"), QStringLiteral("\U0001F389 Stra\u00dfe")},
};

const QByteArray synced = "synced on both sides";
const QByteArray bystander = "stays beside it";
const QByteArray localVersion = "written on this computer, longer than what both sides had";
const QByteArray otherVersion = "written by another device meanwhile";
constexpr qint64 chunk = 16 * 1024;

QByteArray bigVersion()
{
    QByteArray bytes = localVersion;
    while (bytes.size() < 3 * chunk + 17) {
        bytes += " and more written here";
    }
    return bytes;
}

QDateTime later(int seconds)
{
    return SyncRunHarness::seedTime().addSecs(seconds);
}

struct Case
{
    LocalChange local;
    ServerChange server;
    Names names;
    bool firstProtocol = false; // chunked uploads: the first chunking protocol's

    QString d() const { return names.d + QLatin1Char('/'); }
    QString source() const { return d() + names.a; }
    bool moves() const
    {
        return local == LocalChange::Move || local == LocalChange::FolderRename || local == LocalChange::FolderMove
            || local == LocalChange::MoveToNewFolder;
    }
    bool chunked() const { return local == LocalChange::ChunkedNewFile || local == LocalChange::ChunkedEdit; }

    // Where the other device puts its new file: where this side's change puts one.
    QString target() const
    {
        switch (local) {
        case LocalChange::Move:
            return names.e + QLatin1Char('/') + names.b;
        case LocalChange::FolderRename:
            return names.d + QStringLiteral(" neu/") + names.b;
        case LocalChange::FolderMove:
            return names.e + QLatin1Char('/') + names.d + QLatin1Char('/') + names.b;
        case LocalChange::MoveToNewFolder:
            return names.e + QLatin1Char('/') + names.n + QLatin1Char('/') + names.b;
        case LocalChange::NewFolder:
            return d() + names.n + QLatin1Char('/') + names.b;
        case LocalChange::FolderDelete:
            return d() + names.b; // a new file in the folder deleted here
        default:
            return source();
        }
    }

    // The folder this side's change puts its file in; for a folder moved into or made in
    // another, that other folder.
    QString targetFolder() const
    {
        return local == LocalChange::FolderMove || local == LocalChange::MoveToNewFolder ? names.e : QFileInfo(target()).path();
    }

    // Where the other device moves the target's folder.
    QString movedTargetFolder() const
    {
        const QFileInfo folder(targetFolder());
        const QString parent = folder.path() == QLatin1String(".") ? QString() : folder.path() + QLatin1Char('/');
        return parent + QStringLiteral("there ") + folder.fileName();
    }

    // Both sides before the run, and this side's change.
    bool seed(SyncRunHarness &harness) const
    {
        const bool existing = local != LocalChange::NewFile && local != LocalChange::ChunkedNewFile && local != LocalChange::NewFolder;
        if (!harness.writeBoth(d() + QStringLiteral("keep.txt"), bystander)
            || !harness.writeBoth(names.e + QStringLiteral("/keep.txt"), bystander) || (existing && !harness.writeBoth(source(), synced))
            || !harness.recordSynced()) {
            return false;
        }
        const QString root = harness.localRoot();
        switch (local) {
        case LocalChange::NewFile:
        case LocalChange::Edit:
            return harness.writeLocal(source(), localVersion, later(60));
        case LocalChange::ChunkedNewFile:
        case LocalChange::ChunkedEdit:
            return harness.writeLocal(source(), bigVersion(), later(60));
        case LocalChange::Move:
            return QDir(root).rename(source(), target());
        case LocalChange::FolderRename:
            return QDir(root).rename(names.d, names.d + QStringLiteral(" neu"));
        case LocalChange::FolderMove:
            return QDir(root).rename(names.d, names.e + QLatin1Char('/') + names.d);
        case LocalChange::MoveToNewFolder:
            return QDir(root).mkpath(QFileInfo(target()).path()) && QDir(root).rename(source(), target());
        case LocalChange::NewFolder:
            return harness.writeLocal(d() + names.n + QLatin1Char('/') + names.a, localVersion, later(60));
        case LocalChange::Delete:
            return QFile::remove(root + source());
        case LocalChange::FolderDelete:
            return QDir(root + names.d).removeRecursively();
        }
        return false;
    }

    // The other device's change, on the server's disk; overwritten gets the versions that
    // were on the server before it and are not after it.
    bool changeServer(SyncRunHarness &harness, QSet<QByteArray> *overwritten) const
    {
        const auto before = harness.serverTree();
        if (!applyOnServer(harness)) {
            return false;
        }
        const auto after = harness.serverTree();
        for (const QByteArray &version : before) {
            if (std::count(after.cbegin(), after.cend(), version) == 0) {
                overwritten->insert(version);
            }
        }
        return true;
    }

    bool applyOnServer(SyncRunHarness &harness) const
    {
        const QString root = harness.serverRoot() + QLatin1Char('/');
        switch (server) {
        case ServerChange::NewAtTarget:
            return harness.writeServer(target(), otherVersion, later(120));
        case ServerChange::EditSource:
            return harness.writeServer(source(), otherVersion, later(120));
        case ServerChange::DeleteSource:
            return QFile::remove(root + source());
        case ServerChange::DeleteTargetFolder:
            return QDir(root + targetFolder()).removeRecursively();
        case ServerChange::MoveTargetFolder:
            return QDir().rename(root + targetFolder(), root + movedTargetFolder());
        }
        return false;
    }

    // The versions that must be at a live path when the runs are done: this side's own
    // change, what the other device wrote (when it made its change: overwritten is set), and
    // what this side moved unchanged; but not those the other device overwrote or deleted on
    // the server, where this side had already put them.
    QList<QByteArray> kept(const QSet<QByteArray> *overwritten) const
    {
        QList<QByteArray> versions;
        switch (local) {
        case LocalChange::NewFile:
        case LocalChange::Edit:
        case LocalChange::NewFolder:
            versions << localVersion;
            break;
        case LocalChange::ChunkedNewFile:
        case LocalChange::ChunkedEdit:
            versions << bigVersion();
            break;
        case LocalChange::Move:
        case LocalChange::FolderRename:
        case LocalChange::FolderMove:
        case LocalChange::MoveToNewFolder:
            versions << synced;
            break;
        case LocalChange::Delete:
        case LocalChange::FolderDelete:
            break;
        }
        if (!overwritten) {
            return versions;
        }
        versions.removeIf([overwritten](const QByteArray &version) { return overwritten->contains(version); });
        if (server == ServerChange::NewAtTarget || server == ServerChange::EditSource) {
            versions << otherVersion;
        }
        return versions;
    }

    // A harness of the case's own, seeded: conflict copies go to the server too, so that both
    // trees must end the same; chunked uploads go in small chunks, of the first protocol
    // when the case says so.
    std::unique_ptr<SyncRunHarness> start() const
    {
        auto harness = std::make_unique<SyncRunHarness>();
        if (!harness->start()) {
            return {};
        }
        harness->server().state().mergeCapabilities(QJsonObject{{QStringLiteral("uploadConflictFiles"), true}});
        if (firstProtocol) {
            harness->server().state().mergeCapabilities(
                QJsonObject{{QStringLiteral("dav"), QJsonObject{{QStringLiteral("chunking"), QJsonValue::Null}}}});
        }
        if (chunked()) {
            SyncOptions options = harness->engine().syncOptions();
            options._initialChunkSize = chunk;
            options._minChunkSize = 1000;
            options._maxChunkSize = 3 * chunk;
            options._targetChunkUploadDuration = std::chrono::milliseconds(0);
            harness->engine().setSyncOptions(options);
        }
        return seed(*harness) ? std::move(harness) : nullptr;
    }

    // Settles the trees and checks that every version to keep is at a live path; empty when
    // all is well.
    QString endsWell(SyncRunHarness &harness, const QSet<QByteArray> *overwritten = nullptr) const
    {
        QString why;
        if (!harness.settle(&why)) {
            return QStringLiteral("no convergence: ") + why;
        }
        const auto tree = harness.localTree();
        for (const QByteArray &version : kept(overwritten)) {
            if (std::count(tree.cbegin(), tree.cend(), version) == 0) {
                return QStringLiteral("lost: \"%1\"\n%2").arg(QString::fromUtf8(version.left(40)), SyncRunHarness::listed(tree));
            }
        }
        // No answer of the server undoes this side's move: what it moved is not back at its
        // old place.
        if (moves() && tree.value(source()) == synced) {
            return QStringLiteral("moved back to \"%1\"\n%2").arg(source(), SyncRunHarness::listed(tree));
        }
        return {};
    }
};

} // namespace

Q_DECLARE_METATYPE(ServerChange)

class TestSyncAnotherDevice : public QObject
{
    Q_OBJECT

    // Rows of each change with each name set; for chunked uploads with each chunking protocol.
    static void addRows(std::initializer_list<ServerChange> changes, bool chunked = false)
    {
        QTest::addColumn<ServerChange>("change");
        QTest::addColumn<int>("names");
        QTest::addColumn<bool>("firstProtocol");
        static const char *const changeNames[] = {"a new file at the target", "the source edited", "the source deleted",
                                                  "the target's folder deleted", "the target's folder moved"};
        for (const ServerChange change : changes) {
            for (int set = 0; set < 2; ++set) {
                QTest::addRow("%s, names %d", changeNames[int(change)], set + 1) << change << set << false;
                if (chunked) {
                    QTest::addRow("%s, names %d, first protocol", changeNames[int(change)], set + 1) << change << set << true;
                }
            }
        }
    }

    // One row per name set.
    static void addNameSetRows()
    {
        QTest::addColumn<int>("names");
        for (int set = 0; set < 2; ++set) {
            QTest::addRow("names %d", set + 1) << set;
        }
    }

    // The case's run with the other device's change at each of its requests in turn, each
    // from the same start.
    static void atEveryRequest(LocalChange local)
    {
        QFETCH(ServerChange, change);
        QFETCH(int, names);
        QFETCH(bool, firstProtocol);
        const Case c{local, change, nameSets[names], firstProtocol};

        int requests = 0;
        {
            const auto uninterrupted = c.start();
            QVERIFY(uninterrupted);
            uninterrupted->server().state().clearRequests();
            QVERIFY(uninterrupted->run().success);
            requests = int(uninterrupted->server().state().requests().size());
            const QString why = c.endsWell(*uninterrupted);
            QVERIFY2(why.isEmpty(), qPrintable(QStringLiteral("without the other device: ") + why));
        }
        QVERIFY(requests > 0);
        for (int at = 1; at <= requests; ++at) {
            const auto harness = c.start();
            QVERIFY(harness);
            auto seen = std::make_shared<std::atomic_int>(0);
            auto fired = std::make_shared<std::atomic_bool>(false);
            auto changed = std::make_shared<std::atomic_bool>(false);
            auto overwritten = std::make_shared<QSet<QByteArray>>();
            SyncRunHarness *target = harness.get();
            auto rule = faultOn("*", QStringLiteral("*"));
            rule.hook = [seen, fired, changed, overwritten, at, c, target](const TestServer::HttpRequest &) {
                if (++*seen == at) {
                    *changed = c.changeServer(*target, overwritten.get());
                    *fired = true;
                }
            };
            harness->server().state().addFault(rule);
            QVERIFY(harness->run().finished);
            harness->server().state().clearFaults();
            if (!*fired) {
                continue; // this run made fewer requests: the change would come after it
            }
            QVERIFY2(*changed, qPrintable(QStringLiteral("the change at request %1 failed").arg(at)));
            const QString why = c.endsWell(*harness, overwritten.get());
            QVERIFY2(why.isEmpty(), qPrintable(QStringLiteral("changed at request %1 of %2: %3").arg(at).arg(requests).arg(why)));
        }
    }

    // After a run in which the server refused the request of item because of the other
    // device's change: empty when the item ended as a soft error that waits out no retry
    // delay, and another run is asked for.
    static QString refusedForNextRun(SyncRunHarness &harness, const SyncRunHarness::Outcome &run, const QString &item)
    {
        const SyncFileItemPtr refused = run.completedItem(item);
        if (!refused) {
            return QStringLiteral("not completed: ") + run.failures();
        }
        if (refused->_status != SyncFileItem::SoftError) {
            return QStringLiteral("ended with status %1: %2").arg(int(refused->_status)).arg(refused->_errorString);
        }
        if (harness.journal().errorBlacklistEntry(item)._ignoreDuration != 0) {
            return QStringLiteral("on hold for a retry delay");
        }
        if (harness.engine().isAnotherSyncNeeded() == NoRerun) {
            return QStringLiteral("no other run asked for");
        }
        return {};
    }

private slots:
    void initTestCase() { isolateUserFolders(); }

    void init() { SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(2000); }

    void aNewFile_data() { addRows({ServerChange::NewAtTarget, ServerChange::DeleteTargetFolder}); }
    void aNewFile() { atEveryRequest(LocalChange::NewFile); }

    void anEdit_data() { addRows({ServerChange::EditSource, ServerChange::DeleteSource}); }
    void anEdit() { atEveryRequest(LocalChange::Edit); }

    void aMove_data()
    {
        addRows({ServerChange::NewAtTarget, ServerChange::EditSource, ServerChange::DeleteSource, ServerChange::DeleteTargetFolder,
                 ServerChange::MoveTargetFolder});
    }
    void aMove() { atEveryRequest(LocalChange::Move); }

    void aFolderMove_data()
    {
        addRows({ServerChange::NewAtTarget, ServerChange::EditSource, ServerChange::DeleteTargetFolder, ServerChange::MoveTargetFolder});
    }
    void aFolderMove() { atEveryRequest(LocalChange::FolderMove); }

    // The new folder's MKCOL, then the MOVE into it.
    void aMoveToANewFolder_data() { addRows({ServerChange::DeleteTargetFolder, ServerChange::MoveTargetFolder}); }
    void aMoveToANewFolder() { atEveryRequest(LocalChange::MoveToNewFolder); }

    void aFolderRename_data() { addRows({ServerChange::NewAtTarget, ServerChange::EditSource}); }
    void aFolderRename() { atEveryRequest(LocalChange::FolderRename); }

    void aNewFolder_data() { addRows({ServerChange::NewAtTarget, ServerChange::DeleteTargetFolder}); }
    void aNewFolder() { atEveryRequest(LocalChange::NewFolder); }

    void aChunkedNewFile_data() { addRows({ServerChange::NewAtTarget, ServerChange::DeleteTargetFolder}, true); }
    void aChunkedNewFile() { atEveryRequest(LocalChange::ChunkedNewFile); }

    void aChunkedEdit_data() { addRows({ServerChange::EditSource, ServerChange::DeleteSource}, true); }
    void aChunkedEdit() { atEveryRequest(LocalChange::ChunkedEdit); }

    void aDelete_data() { addRows({ServerChange::EditSource}); }
    void aDelete() { atEveryRequest(LocalChange::Delete); }

    void aFolderDelete_data() { addRows({ServerChange::NewAtTarget, ServerChange::EditSource}); }
    void aFolderDelete() { atEveryRequest(LocalChange::FolderDelete); }

    // The other device deletes the folder D a new file or folder goes into just before the
    // request that creates it there (the server answers 409 Conflict): the item is not put
    // on hold for a retry delay; the local version stays, another run is asked for, and that
    // very run (no retry delay waited out) settles the trees with it on both sides.
    void aRequestIntoAFolderDeletedMeanwhileComesNextRun_data()
    {
        QTest::addColumn<int>("local");
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("names");
        QTest::addColumn<bool>("firstProtocol");
        for (int set = 0; set < 2; ++set) {
            QTest::addRow("a new file, names %d", set + 1) << int(LocalChange::NewFile) << "PUT" << set << false;
            QTest::addRow("a new folder, names %d", set + 1) << int(LocalChange::NewFolder) << "MKCOL" << set << false;
            QTest::addRow("a chunked new file, names %d", set + 1) << int(LocalChange::ChunkedNewFile) << "MOVE" << set << false;
            QTest::addRow("a chunked new file, names %d, first protocol", set + 1)
                << int(LocalChange::ChunkedNewFile) << "PUT" << set << true;
        }
    }

    void aRequestIntoAFolderDeletedMeanwhileComesNextRun()
    {
        QFETCH(int, local);
        QFETCH(QString, method);
        QFETCH(int, names);
        QFETCH(bool, firstProtocol);
        const Case c{LocalChange(local), ServerChange::DeleteTargetFolder, nameSets[names], firstProtocol};
        const auto harness = c.start();
        QVERIFY(harness);
        // The item the refused request is for: the new file, or the new folder.
        const QString item = c.local == LocalChange::NewFolder ? QFileInfo(c.target()).path() : c.source();
        const QByteArray version = c.kept(nullptr).value(0);
        auto rule = faultOn(method.toLatin1(), QStringLiteral("*"));
        rule.times = 1;
        SyncRunHarness *target = harness.get();
        auto changed = std::make_shared<std::atomic_bool>(false);
        rule.hook = [target, c, changed](const TestServer::HttpRequest &) {
            *changed = QDir(target->serverRoot() + QLatin1Char('/') + c.names.d).removeRecursively();
        };
        harness->server().state().addFault(rule);

        const auto first = harness->run();
        QVERIFY(first.finished);
        QVERIFY(*changed);
        const QString why = refusedForNextRun(*harness, first, item);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const QString error = first.completedItem(item)->_errorString;
        QVERIFY2(error.contains(QStringLiteral("is gone on the server")), qPrintable(error));
        const QString file = c.local == LocalChange::NewFolder ? item + QLatin1Char('/') + c.names.a : c.source();
        QCOMPARE(harness->localTree().value(file), version);

        const auto next = harness->run();
        QVERIFY2(next.success, qPrintable(next.failures()));
        const auto server = harness->serverTree();
        QCOMPARE(std::count(server.cbegin(), server.cend(), version), 1);
        QVERIFY2(harness->localTree() == server, qPrintable(SyncRunHarness::listed(server)));
    }

    // The other device moves away or deletes the folder this run has just made, before the
    // run reads the new folder's properties (the server answers 404): nothing waits out a
    // retry delay, and the very next run makes the folder here again on the server, beside
    // the one the other device moved.
    void aFolderMovedAwayRightAfterItWasMadeComesNextRun_data()
    {
        QTest::addColumn<int>("names");
        QTest::addColumn<bool>("movedThere");
        for (int set = 0; set < 2; ++set) {
            for (const bool movedThere : {false, true}) {
                QTest::addRow("%s, names %d", movedThere ? "moved" : "deleted", set + 1) << set << movedThere;
            }
        }
    }

    void aFolderMovedAwayRightAfterItWasMadeComesNextRun()
    {
        QFETCH(int, names);
        QFETCH(bool, movedThere);
        const Case c{LocalChange::NewFolder, ServerChange::DeleteTargetFolder, nameSets[names]};
        const auto harness = c.start();
        QVERIFY(harness);
        const QString folder = QFileInfo(c.target()).path();
        auto rule = faultOn("PROPFIND", QLatin1Char('*') + c.names.n);
        rule.times = 1;
        SyncRunHarness *target = harness.get();
        auto changed = std::make_shared<std::atomic_bool>(false);
        rule.hook = [target, folder, movedThere, changed](const TestServer::HttpRequest &) {
            const QString root = target->serverRoot() + QLatin1Char('/');
            *changed = movedThere ? QDir().rename(root + folder, root + folder + QStringLiteral(" moved"))
                                  : QDir(root + folder).removeRecursively();
        };
        harness->server().state().addFault(rule);

        const auto first = harness->run();
        QVERIFY(first.finished);
        QVERIFY(*changed);
        const QString why = refusedForNextRun(*harness, first, folder);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const QString file = folder + QLatin1Char('/') + c.names.a;
        QCOMPARE(harness->localTree().value(file), localVersion);

        const auto next = harness->run();
        QVERIFY2(next.success, qPrintable(next.failures()));
        const auto server = harness->serverTree();
        QCOMPARE(server.value(file), localVersion);
        QCOMPARE(server.contains(folder + QStringLiteral(" moved/")), movedThere);
        QVERIFY2(harness->localTree() == server, qPrintable(SyncRunHarness::listed(server)));
        QCOMPARE(harness->journalPaths(), SyncRunHarness::journalStyle(harness->localTree()));
    }

    // The other device deletes or moves away the source of a local move or folder rename, or
    // moves away the folder of a moved file, just before the MOVE (the server answers 404):
    // the user's new name stays, the item is not put on hold for a retry delay, and the very
    // next run uploads it as new at that name, beside what the other device moved.
    void aMoveOfASourceDeletedMeanwhileKeepsTheNewName_data()
    {
        QTest::addColumn<int>("local");
        QTest::addColumn<int>("names");
        QTest::addColumn<bool>("movedThere");
        QTest::addColumn<bool>("folderMoved");
        for (int set = 0; set < 2; ++set) {
            for (const bool movedThere : {false, true}) {
                const char *const there = movedThere ? "moved" : "deleted";
                QTest::addRow("a file moved, %s there, names %d", there, set + 1)
                    << int(LocalChange::Move) << set << movedThere << false;
                QTest::addRow("a folder renamed, %s there, names %d", there, set + 1)
                    << int(LocalChange::FolderRename) << set << movedThere << false;
            }
            QTest::addRow("a file moved, its folder moved there, names %d", set + 1)
                << int(LocalChange::Move) << set << true << true;
        }
    }

    void aMoveOfASourceDeletedMeanwhileKeepsTheNewName()
    {
        QFETCH(int, local);
        QFETCH(int, names);
        QFETCH(bool, movedThere);
        QFETCH(bool, folderMoved);
        const Case c{LocalChange(local), ServerChange::DeleteSource, nameSets[names]};
        const auto harness = c.start();
        QVERIFY(harness);
        const bool folder = c.local == LocalChange::FolderRename;
        const QString source = folder ? c.names.d : c.source();
        const QString moved = folderMoved ? c.names.d : source; // what the other device moves or deletes
        const QString renamed = folder ? c.names.d + QStringLiteral(" neu") : c.target();
        const QString file = folder ? renamed + QLatin1Char('/') + c.names.a : c.target();
        auto rule = faultOn("MOVE", QStringLiteral("*"));
        rule.times = 1;
        SyncRunHarness *target = harness.get();
        auto changed = std::make_shared<std::atomic_bool>(false);
        rule.hook = [target, moved, movedThere, changed](const TestServer::HttpRequest &) {
            const QString root = target->serverRoot() + QLatin1Char('/');
            if (movedThere) {
                *changed = QDir().rename(root + moved, root + QStringLiteral("there ") + QFileInfo(moved).fileName());
            } else {
                *changed = QFileInfo(root + moved).isDir() ? QDir(root + moved).removeRecursively() : QFile::remove(root + moved);
            }
        };
        harness->server().state().addFault(rule);

        const auto first = harness->run();
        QVERIFY(first.finished);
        QVERIFY(*changed);
        const QString why = refusedForNextRun(*harness, first, source);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(harness->localTree().value(file), synced);
        QVERIFY(!QFileInfo::exists(harness->localRoot() + source));

        const auto next = harness->run();
        QVERIFY2(next.success, qPrintable(next.failures()));
        const auto server = harness->serverTree();
        QCOMPARE(server.value(file), synced);
        QCOMPARE(std::count(server.cbegin(), server.cend(), synced), movedThere ? 2 : 1);
        QVERIFY2(harness->localTree() == server, qPrintable(SyncRunHarness::listed(server)));
    }

    // Here folder D/N/E goes to E and D/N is deleted; the other device deletes D/N on the
    // server after the run checked E's source there: before the run lists D, so that the
    // MOVE finds no source, or before it lists E's source, its listing found gone (D's is
    // held back until then). D/N is gone on both sides. The next run uploads E as new, and
    // no record of what is gone on both sides stays in the journal, where no run would
    // visit it again.
    void aMoveOutOfAFolderGoneOnBothSidesLeavesNoRecordBehind_data()
    {
        QTest::addColumn<int>("names");
        QTest::addColumn<bool>("beforeSourceListing");
        for (int set = 0; set < 2; ++set) {
            QTest::addRow("gone before the folder's listing, names %d", set + 1) << set << false;
            QTest::addRow("gone before the source's listing, names %d", set + 1) << set << true;
        }
    }

    void aMoveOutOfAFolderGoneOnBothSidesLeavesNoRecordBehind()
    {
        QFETCH(int, names);
        QFETCH(bool, beforeSourceListing);
        const Names &n = nameSets[names];
        const QString removed = n.d + QLatin1Char('/') + n.n;
        const QString source = removed + QLatin1Char('/') + n.e;
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(source + QLatin1Char('/') + n.a, synced));
        QVERIFY(harness.writeBoth(n.d + QStringLiteral("/keep.txt"), bystander));
        QVERIFY(harness.recordSynced());
        const QString localRoot = harness.localRoot();
        QVERIFY(QDir().rename(localRoot + source, localRoot + n.e));
        QVERIFY(QDir(localRoot + removed).removeRecursively());
        // A new ETag for D, nothing changed in it: the run lists it.
        const timespec times[2] = {{0, UTIME_OMIT}, {later(120).toSecsSinceEpoch(), 0}};
        const QString serverD = harness.serverRoot() + QLatin1Char('/') + n.d;
        QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(serverD).constData(), times, 0), 0);
        auto listingOfD = faultOn("PROPFIND", QStringLiteral("*/alice/") + n.d);
        listingOfD.times = 1;
        const QString serverRemoved = harness.serverRoot() + QLatin1Char('/') + removed;
        auto changed = std::make_shared<std::atomic_bool>(false);
        const auto removeOnServer = [serverRemoved, changed] { *changed = QDir(serverRemoved).removeRecursively(); };
        if (beforeSourceListing) {
            // Changed on the server, the source is listed; the first request for it checks
            // it, the second lists it.
            QVERIFY(harness.writeServer(source + QLatin1Char('/') + n.b, otherVersion, later(120)));
            auto atSource = faultOn("PROPFIND", QStringLiteral("*/alice/") + source + QLatin1Char('*'));
            atSource.times = 2;
            auto seen = std::make_shared<std::atomic_int>(0);
            atSource.hook = [seen, removeOnServer](const TestServer::HttpRequest &) {
                if (++*seen == 2) {
                    removeOnServer();
                }
            };
            harness.server().state().addFault(atSource);
            listingOfD.delayMs = 500;
        } else {
            listingOfD.hook = [removeOnServer](const TestServer::HttpRequest &) { removeOnServer(); };
        }
        harness.server().state().addFault(listingOfD);

        QVERIFY(harness.run().finished);
        QVERIFY(*changed);
        QString why;
        QVERIFY2(harness.settle(&why), qPrintable(why));
        const auto server = harness.serverTree();
        QCOMPARE(server.value(n.e + QLatin1Char('/') + n.a), synced);
        QVERIFY2(harness.localTree() == server, qPrintable(SyncRunHarness::listed(server)));
        QCOMPARE(harness.journalPaths(), SyncRunHarness::journalStyle(server));
    }

    // Here file D/N/E/A goes to B; the other device moves D away just before the MOVE (the
    // server answers 404). D/N/E keeps its ETag there: the next runs still find A at its new
    // place on the server and keep it beside B.
    void aMoveOfAFileWhoseFolderMovedMeanwhileKeepsBoth_data() { addNameSetRows(); }

    void aMoveOfAFileWhoseFolderMovedMeanwhileKeepsBoth()
    {
        QFETCH(int, names);
        const Names &n = nameSets[names];
        const QString folder = n.d + QLatin1Char('/') + n.n + QLatin1Char('/') + n.e;
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(folder + QLatin1Char('/') + n.a, synced));
        QVERIFY(harness.writeBoth(folder + QStringLiteral("/keep.txt"), bystander));
        QVERIFY(harness.recordSynced());
        const QString localRoot = harness.localRoot();
        QVERIFY(QFile::rename(localRoot + folder + QLatin1Char('/') + n.a, localRoot + n.b));
        auto rule = faultOn("MOVE", QStringLiteral("*"));
        rule.times = 1;
        const QString serverRoot = harness.serverRoot() + QLatin1Char('/');
        const QString there = QStringLiteral("there ") + n.d;
        auto changed = std::make_shared<std::atomic_bool>(false);
        rule.hook = [serverRoot, n, there, changed](const TestServer::HttpRequest &) {
            *changed = QDir().rename(serverRoot + n.d, serverRoot + there);
        };
        harness.server().state().addFault(rule);

        QVERIFY(harness.run().finished);
        QVERIFY(*changed);
        QString why;
        QVERIFY2(harness.settle(&why), qPrintable(why));
        const auto server = harness.serverTree();
        QCOMPARE(server.value(n.b), synced);
        const QString movedThere = there + folder.mid(n.d.size()) + QLatin1Char('/') + n.a;
        QVERIFY2(server.value(movedThere) == synced, qPrintable(SyncRunHarness::listed(server)));
        QVERIFY2(harness.localTree() == server, qPrintable(SyncRunHarness::listed(server)));
    }

    // The other device deletes or moves away the folder a local move puts its item in, just
    // before the MOVE, or before the MKCOL of a new folder the item moves into (the server
    // answers 409 Conflict): the user's new name stays, the refused item is not put on hold
    // for a retry delay, and the very next run settles the trees with the moved item once on
    // both sides, in the folder it was moved to, and nothing left at its old place.
    void aMoveIntoAFolderGoneMeanwhileKeepsTheNewName_data()
    {
        QTest::addColumn<int>("local");
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("names");
        QTest::addColumn<bool>("movedThere");
        for (int set = 0; set < 2; ++set) {
            for (const bool movedThere : {false, true}) {
                const char *const there = movedThere ? "moved" : "deleted";
                QTest::addRow("a file moved, its folder %s there, names %d", there, set + 1)
                    << int(LocalChange::Move) << "MOVE" << set << movedThere;
                QTest::addRow("a folder moved, its folder %s there, names %d", there, set + 1)
                    << int(LocalChange::FolderMove) << "MOVE" << set << movedThere;
                for (const char *const method : {"MKCOL", "MOVE"}) {
                    QTest::addRow("a file moved to a new folder, its folder %s there at the %s, names %d", there, method, set + 1)
                        << int(LocalChange::MoveToNewFolder) << method << set << movedThere;
                }
            }
        }
    }

    void aMoveIntoAFolderGoneMeanwhileKeepsTheNewName()
    {
        QFETCH(int, local);
        QFETCH(QString, method);
        QFETCH(int, names);
        QFETCH(bool, movedThere);
        const Case c{LocalChange(local), movedThere ? ServerChange::MoveTargetFolder : ServerChange::DeleteTargetFolder, nameSets[names]};
        const auto harness = c.start();
        QVERIFY(harness);
        const bool folder = c.local == LocalChange::FolderMove;
        const QString moved = folder ? c.names.d : c.source();
        const QString file = folder ? c.names.e + QLatin1Char('/') + c.source() : c.target();
        // The item the refused request is for: the move, or the new folder.
        const QString refused = method == QLatin1String("MKCOL") ? QFileInfo(c.target()).path() : moved;
        auto rule = faultOn(method.toLatin1(), QStringLiteral("*"));
        rule.times = 1;
        SyncRunHarness *target = harness.get();
        auto changed = std::make_shared<std::atomic_bool>(false);
        auto overwritten = std::make_shared<QSet<QByteArray>>();
        rule.hook = [target, c, changed, overwritten](const TestServer::HttpRequest &) {
            *changed = c.changeServer(*target, overwritten.get());
        };
        harness->server().state().addFault(rule);

        const auto first = harness->run();
        QVERIFY(first.finished);
        QVERIFY(*changed);
        const QString why = refusedForNextRun(*harness, first, refused);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(first.completedItem(refused)->_httpErrorCode, 409);
        const QString error = first.completedItem(refused)->_errorString;
        QVERIFY2(error.contains(QStringLiteral("is gone on the server")), qPrintable(error));
        QCOMPARE(harness->localTree().value(file), synced);
        QVERIFY(!QFileInfo::exists(harness->localRoot() + moved));

        const auto next = harness->run();
        QVERIFY2(next.success, qPrintable(next.failures()));
        const auto server = harness->serverTree();
        QVERIFY2(harness->localTree() == server, qPrintable(SyncRunHarness::listed(server)));
        QCOMPARE(harness->journalPaths(), SyncRunHarness::journalStyle(server));
        QCOMPARE(std::count(server.cbegin(), server.cend(), synced), 1);
        const QString there = movedThere ? c.movedTargetFolder() : c.targetFolder();
        QVERIFY2(server.key(synced).startsWith(there + QLatin1Char('/')), qPrintable(SyncRunHarness::listed(server)));
    }

    // The user deletes a folder the server moved with the folder above it; while this run
    // lists the folders, the other device moves a file of the top folder, already listed, into
    // it. That file is a change below the deleted folder: the folder stays with it, on both
    // sides, and nothing goes to the server's trash.
    void aFileMovedIntoAFolderDeletedHereIsKept_data() { addNameSetRows(); }

    void aFileMovedIntoAFolderDeletedHereIsKept()
    {
        QFETCH(int, names);
        const Names &n = nameSets[names];
        const QString moved = n.e + QLatin1Char('/') + n.n; // where the server has the folder now
        const QString movedIn = moved + QLatin1Char('/') + n.b;
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(n.a, synced));
        QVERIFY(harness.writeBoth(n.d + QLatin1Char('/') + n.n + QStringLiteral("/keep.txt"), bystander));
        QVERIFY(harness.recordSynced());
        const QString serverRoot = harness.serverRoot() + QLatin1Char('/');
        QVERIFY(QDir().rename(serverRoot + n.d, serverRoot + n.e));
        // A new ETag for the folder, nothing changed in it: the run lists it.
        const timespec times[2] = {{0, UTIME_OMIT}, {later(120).toSecsSinceEpoch(), 0}};
        QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(serverRoot + moved).constData(), times, 0), 0);
        QVERIFY(QDir(harness.localRoot() + n.d + QLatin1Char('/') + n.n).removeRecursively());
        // Just before the listing of the folder above: the folder's ETag there holds the file.
        auto rule = faultOn("PROPFIND", QLatin1Char('*') + n.e + QLatin1Char('*'));
        rule.times = 1;
        auto changed = std::make_shared<std::atomic_bool>(false);
        rule.hook = [serverRoot, n, movedIn, changed](const TestServer::HttpRequest &) {
            *changed = QDir().rename(serverRoot + n.a, serverRoot + movedIn);
        };
        harness.server().state().addFault(rule);

        QVERIFY(harness.run().finished);
        QVERIFY(*changed);
        harness.server().state().clearFaults();
        QString why;
        QVERIFY2(harness.settle(&why), qPrintable(why));
        const auto tree = harness.localTree();
        QCOMPARE(tree.value(movedIn), synced);
        QCOMPARE(harness.serverTree().value(movedIn), synced);
    }

    // Here folder D/N/E goes to E/N and D is deleted; the other device had put a new file into
    // D/N/E before the run (so D/N is as the run listed it), and makes a folder E/N just
    // before the MOVE (the server answers 412 Precondition Failed). The file was to come here
    // with the move: the deletion of D must not take it along while it is still in D/N/E on
    // the server, and once the trees settle it is on both sides.
    void aFileInAFolderNotMovedOutOfAFolderDeletedHereIsKept_data() { addNameSetRows(); }

    void aFileInAFolderNotMovedOutOfAFolderDeletedHereIsKept()
    {
        QFETCH(int, names);
        const Names &n = nameSets[names];
        const QString removed = n.d + QLatin1Char('/') + n.n;
        const QString source = removed + QLatin1Char('/') + n.e;
        const QString target = n.e + QLatin1Char('/') + n.n;
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(removed + QLatin1Char('/') + n.a, synced));
        QVERIFY(harness.writeBoth(source + QStringLiteral("/keep.txt"), bystander));
        QVERIFY(harness.writeBoth(n.e + QStringLiteral("/keep.txt"), bystander));
        QVERIFY(harness.recordSynced());
        QVERIFY(harness.writeServer(source + QLatin1Char('/') + n.b, otherVersion, later(120)));
        const QString localRoot = harness.localRoot();
        QVERIFY(QDir().rename(localRoot + source, localRoot + target));
        QVERIFY(QDir(localRoot + n.d).removeRecursively());
        auto rule = faultOn("MOVE", QLatin1Char('*') + n.n + QLatin1Char('*'));
        rule.times = 1;
        const QString serverTarget = harness.serverRoot() + QLatin1Char('/') + target;
        auto made = std::make_shared<std::atomic_bool>(false);
        rule.hook = [serverTarget, made](const TestServer::HttpRequest &) { *made = QDir().mkpath(serverTarget); };
        harness.server().state().addFault(rule);

        QVERIFY(harness.run().finished);
        QVERIFY(*made);
        harness.server().state().clearFaults();
        QString why;
        QVERIFY2(harness.settle(&why), qPrintable(why));
        const auto hasIt = [](const QMap<QString, QByteArray> &tree) {
            return std::find(tree.cbegin(), tree.cend(), otherVersion) != tree.cend();
        };
        QVERIFY2(hasIt(harness.serverTree()), qPrintable(SyncRunHarness::listed(harness.serverTree())));
        QVERIFY2(hasIt(harness.localTree()), qPrintable(SyncRunHarness::listed(harness.localTree())));
    }

    // The other device deletes a folder between the listing of its parent and its own (the
    // server answers 404): the run asks for another, and that one finds the folder gone
    // there, keeps what is new here in it, and leaves a journal of exactly the trees' entries.
    void aListingOfAFolderDeletedMeanwhileComesNextRun_data() { addNameSetRows(); }

    void aListingOfAFolderDeletedMeanwhileComesNextRun()
    {
        QFETCH(int, names);
        const Case c{LocalChange::NewFile, ServerChange::DeleteTargetFolder, nameSets[names]};
        const auto harness = c.start();
        QVERIFY(harness);
        // A change there, so that the run lists the folder.
        QVERIFY(harness->writeServer(c.d() + c.names.b, otherVersion, later(120)));
        auto rule = faultOn("PROPFIND", QLatin1Char('*') + c.names.d + QLatin1Char('*'));
        rule.times = 1;
        SyncRunHarness *target = harness.get();
        auto changed = std::make_shared<std::atomic_bool>(false);
        rule.hook = [target, c, changed](const TestServer::HttpRequest &) {
            *changed = QDir(target->serverRoot() + QLatin1Char('/') + c.names.d).removeRecursively();
        };
        harness->server().state().addFault(rule);

        QVERIFY(harness->run().finished);
        QVERIFY(*changed);
        QVERIFY(harness->engine().isAnotherSyncNeeded() != NoRerun);
        QCOMPARE(harness->localTree().value(c.source()), localVersion);

        const auto next = harness->run();
        QVERIFY2(next.success, qPrintable(next.failures()));
        const auto server = harness->serverTree();
        QCOMPARE(server.value(c.source()), localVersion);
        QVERIFY2(harness->localTree() == server, qPrintable(SyncRunHarness::listed(server)));
        QCOMPARE(harness->journalPaths(), SyncRunHarness::journalStyle(harness->localTree()));
    }

    // The server moved folder D/N into E/D since the last run, and another device changes E
    // while this run is under way: it moves E away between the listings of E/D and E/D/N
    // (the server answers 404), or deletes E just before the MOVE of E, renamed here (404
    // too, and N's move here cannot run either). No folder may keep the ETag this run
    // listed while N is not done: the next runs find N where the server has it now, in the
    // moved E (and bring it here) or nowhere (and remove it here), and converge. The same
    // when the server renamed D too, so that its records move in this run.
    void aFolderTheServerMovedComesNextRunWhenAnotherDeviceChangesWhereItWent_data()
    {
        QTest::addColumn<bool>("renamedHere");
        QTest::addColumn<bool>("sourceRenamed");
        QTest::addColumn<int>("names");
        for (int set = 0; set < 2; ++set) {
            QTest::addRow("E moved there, names %d", set + 1) << false << false << set;
            QTest::addRow("E renamed here, deleted there, names %d", set + 1) << true << false << set;
            QTest::addRow("E renamed here, deleted there, D renamed there, names %d", set + 1) << true << true << set;
        }
    }

    void aFolderTheServerMovedComesNextRunWhenAnotherDeviceChangesWhereItWent()
    {
        QFETCH(bool, renamedHere);
        QFETCH(bool, sourceRenamed);
        QFETCH(int, names);
        const Names &n = nameSets[names];
        const QString folder = n.d + QLatin1Char('/') + n.n;
        const QString inner = n.e + QLatin1Char('/') + n.d;
        const QString newE = n.e + (renamedHere ? QStringLiteral(" neu") : QStringLiteral(" moved"));
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(folder + QLatin1Char('/') + n.a, synced));
        QVERIFY(harness.writeBoth(inner + QStringLiteral("/keep.txt"), bystander));
        QVERIFY(harness.recordSynced());
        const QString root = harness.serverRoot() + QLatin1Char('/');
        QVERIFY(QDir().rename(root + folder, root + inner + QLatin1Char('/') + n.n));
        const QString newD = sourceRenamed ? n.d + QStringLiteral(" moved") : n.d;
        QVERIFY(!sourceRenamed || QDir().rename(root + n.d, root + newD));
        if (renamedHere) {
            QVERIFY(QDir(harness.localRoot()).rename(n.e, newE));
        }
        auto rule = renamedHere ? faultOn("MOVE", QLatin1Char('*') + n.e)
                                : faultOn("PROPFIND", QLatin1Char('*') + inner + QLatin1Char('/') + n.n);
        rule.times = 1;
        auto changed = std::make_shared<std::atomic_bool>(false);
        rule.hook = [root, n, newE, renamedHere, changed](const TestServer::HttpRequest &) {
            *changed = renamedHere ? QDir(root + n.e).removeRecursively() : QDir().rename(root + n.e, root + newE);
        };
        harness.server().state().addFault(rule);

        QVERIFY(harness.run().finished);
        QVERIFY(*changed);
        QVERIFY(harness.engine().isAnotherSyncNeeded() != NoRerun);

        QString why;
        QVERIFY2(harness.settle(&why), qPrintable(why));
        const auto tree = harness.localTree();
        QCOMPARE(tree.value(newE + QLatin1Char('/') + n.d + QStringLiteral("/keep.txt")), bystander);
        // N went with E there, or was deleted with it.
        const QString moved = newE + QLatin1Char('/') + n.d + QLatin1Char('/') + n.n + QLatin1Char('/') + n.a;
        QCOMPARE(tree.value(moved), renamedHere ? QByteArray() : synced);
        QVERIFY(tree.contains(newD + QLatin1Char('/')));
        QCOMPARE(tree.size(), renamedHere ? 4 : 6); // D/, E's new name, its D/ with keep.txt (and N/ with its file)
    }

    // The other device moves a folder that this run has listed already into a folder that the
    // run lists later, so that the run finds the folder at both places. It takes no move from
    // that: the folder at its new place ends as a soft error, the folders above it are listed
    // again and another run is asked for, which takes the move. No record stays at a place
    // where neither side has the folder.
    void aFolderMovedWhileTheRunListsItComesNextRun_data() { addNameSetRows(); }

    void aFolderMovedWhileTheRunListsItComesNextRun()
    {
        QFETCH(int, names);
        const Names &n = nameSets[names];
        SyncRunHarness harness;
        QVERIFY(harness.start());
        // The folder moves to a place that sorts before it, so that the move is made before
        // the folder's own item is done.
        const QString moved = n.e;
        const QString into = n.d + QLatin1Char('/') + n.n;
        const QString target = into + QLatin1Char('/') + moved;
        QVERIFY(harness.writeBoth(moved + QLatin1Char('/') + n.a, synced));
        QVERIFY(harness.writeBoth(into + QStringLiteral("/keep.txt"), bystander));
        QVERIFY(harness.recordSynced());
        // New folders there, so that the run lists both folders.
        const QString serverRoot = harness.serverRoot() + QLatin1Char('/');
        QVERIFY(QDir().mkpath(serverRoot + moved + QStringLiteral("/new")));
        QVERIFY(QDir().mkpath(serverRoot + into + QStringLiteral("/new")));

        auto rule = faultOn("PROPFIND", QStringLiteral("*/") + into);
        rule.times = 1;
        auto changed = std::make_shared<std::atomic_bool>(false);
        rule.hook = [serverRoot, moved, target, changed](const TestServer::HttpRequest &) {
            *changed = QDir().rename(serverRoot + moved, serverRoot + target);
        };
        harness.server().state().addFault(rule);

        const auto first = harness.run();
        QVERIFY(first.finished);
        QVERIFY(*changed);
        const QStringList records = harness.journalPaths();
        QVERIFY2(!records.contains(moved) || QFileInfo::exists(harness.localRoot() + moved),
                 qPrintable(records.join(QLatin1Char('\n'))));
        const QString why = refusedForNextRun(harness, first, target);
        QVERIFY2(why.isEmpty(), qPrintable(why));

        const auto next = harness.run();
        QVERIFY2(next.success, qPrintable(next.failures()));
        const auto server = harness.serverTree();
        QCOMPARE(server.value(target + QLatin1Char('/') + n.a), synced);
        QVERIFY2(harness.localTree() == server, qPrintable(SyncRunHarness::listed(harness.localTree())));
        QCOMPARE(harness.journalPaths(), SyncRunHarness::journalStyle(server));
    }

    // The other device edits a file again as this run downloads the version it listed (an
    // edit there, or a conflict with one here): the server answers with the new one. The run
    // leaves the file as it was, and the very next run fetches the new version: nothing waits
    // out a retry delay.
    void aDownloadOfAFileChangedMeanwhileComesNextRun_data()
    {
        QTest::addColumn<int>("names");
        QTest::addColumn<bool>("editedHere");
        for (int set = 0; set < 2; ++set) {
            QTest::addRow("edited there, names %d", set + 1) << set << false;
            QTest::addRow("edited on both sides, names %d", set + 1) << set << true;
        }
    }

    void aDownloadOfAFileChangedMeanwhileComesNextRun()
    {
        QFETCH(int, names);
        QFETCH(bool, editedHere);
        const Case c{LocalChange::Edit, ServerChange::EditSource, nameSets[names]};
        const auto harness = c.start();
        QVERIFY(harness);
        if (!editedHere) {
            QVERIFY(harness->writeLocal(c.source(), synced));
        }
        QVERIFY(harness->writeServer(c.source(), "edited there", later(60)));
        const QByteArray here = harness->localTree().value(c.source());
        auto rule = faultOn("GET", QStringLiteral("*"));
        rule.times = 1;
        SyncRunHarness *target = harness.get();
        rule.hook = [target, c](const TestServer::HttpRequest &) { target->writeServer(c.source(), otherVersion, later(120)); };
        harness->server().state().addFault(rule);

        QVERIFY(harness->run().finished);
        QCOMPARE(harness->localTree().value(c.source()), here);
        const auto next = harness->run();
        QVERIFY2(next.success, qPrintable(next.failures()));
        const auto tree = harness->localTree();
        QCOMPARE(tree.value(c.source()), otherVersion);
        QCOMPARE(std::count(tree.cbegin(), tree.cend(), localVersion), editedHere ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(TestSyncAnotherDevice)
#include "tst_syncanotherdevice.moc"
