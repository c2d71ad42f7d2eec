#include "configfile.h"
#include "syncengine.h"
#include "syncjournalfilerecord.h"
#include "syncrunharness.h"
#include "tandrelpropagator.h"
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using namespace TDC;
using namespace TDC::Test;

namespace {

QList<TestServer::RecordedRequest> requestsWith(TestServer::Server &server, const QByteArray &method)
{
    QList<TestServer::RecordedRequest> result;
    for (const auto &request : server.state().requests()) {
        if (request.method == method) {
            result.append(request);
        }
    }
    return result;
}

SyncJournalFileRecord recordOf(SyncJournalDb &journal, const QString &path)
{
    SyncJournalFileRecord record;
    journal.getFileRecord(path, &record);
    return record;
}

} // namespace

// Changes that move no file contents, carried out by whole sync runs against the test
// server: local and server deletions, new folders on either side.
class TestFileOperations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { isolateUserFolders(); }

    void init()
    {
        ConfigFile config;
        config.setPromptDeleteFiles(false);
        config.setDeleteFilesThreshold(100);
    }

    void conflictCopiesStayBesideTheOriginal_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no user") << "a.txt" << "" << "a (conflicted copy 2024-05-01 123000).txt";
        QTest::newRow("user") << "d/a.txt" << "Alice" << "d/a (conflicted copy Alice 2024-05-01 123000).txt";
        QTest::newRow("parent step") << "d/a.txt" << "../x" << "d/a (conflicted copy .x 2024-05-01 123000).txt";
        QTest::newRow("separator") << "a.txt" << "a/b" << "a (conflicted copy ab 2024-05-01 123000).txt";
        QTest::newRow("control") << "a.txt" << "a\nb\\c" << "a (conflicted copy abc 2024-05-01 123000).txt";
    }

    void conflictCopiesStayBesideTheOriginal()
    {
        QFETCH(QString, file);
        QFETCH(QString, user);
        QFETCH(QString, expected);
        const QDateTime time(QDate(2024, 5, 1), QTime(12, 30, 0));
        QCOMPARE(TandrelPropagator::conflictFileNameFor(file, time, user), expected);
    }

    void aServerDeletionRemovesTheLocalItemAndItsRecords()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(QStringLiteral("keep.txt"), "k"));
        QVERIFY(harness.writeBoth(QStringLiteral("gone.txt"), "g"));
        QVERIFY(harness.writeBoth(QStringLiteral("tree/a.txt"), "a"));
        QVERIFY(harness.writeBoth(QStringLiteral("tree/sub/b.txt"), "b"));
        QVERIFY(harness.recordSynced());
        QVERIFY(QFile::remove(QDir(harness.serverRoot()).filePath(QStringLiteral("gone.txt"))));
        QVERIFY(QDir(QDir(harness.serverRoot()).filePath(QStringLiteral("tree"))).removeRecursively());

        const auto outcome = harness.run();
        QVERIFY(outcome.success);
        QCOMPARE(harness.localTree().keys(), QStringList{QStringLiteral("keep.txt")});
        QCOMPARE(harness.journalPaths(), QStringList{QStringLiteral("keep.txt")});
        QCOMPARE(outcome.completedItem(QStringLiteral("gone.txt"))->_status, SyncFileItem::Success);
    }

    void aLocalDeletionSendsOneDeleteAndForgetsTheRecords()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(QStringLiteral("keep.txt"), "k"));
        QVERIFY(harness.writeBoth(QStringLiteral("gone.txt"), "g"));
        QVERIFY(harness.writeBoth(QStringLiteral("tree/a.txt"), "a"));
        QVERIFY(harness.recordSynced());
        QVERIFY(QFile::remove(harness.localRoot() + QStringLiteral("gone.txt")));
        QVERIFY(QDir(harness.localRoot() + QStringLiteral("tree")).removeRecursively());

        const auto outcome = harness.run();
        QVERIFY(outcome.success);
        QCOMPARE(harness.serverTree().keys(), QStringList{QStringLiteral("keep.txt")});
        QCOMPARE(harness.journalPaths(), QStringList{QStringLiteral("keep.txt")});
        const auto deletes = requestsWith(harness.server(), "DELETE");
        QCOMPARE(deletes.size(), 2); // the folder goes with one request
        for (const auto &request : deletes) {
            QVERIFY(!request.headers.contains("X-CR-Skip-Trashbin"));
            QVERIFY(!request.headers.contains("If"));
        }
    }

    void aNewServerFolderIsCreatedLocally()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(QDir().mkpath(QDir(harness.serverRoot()).filePath(QStringLiteral("fresh/inner"))));

        const auto outcome = harness.run();
        QVERIFY(outcome.success);
        QVERIFY(QFileInfo(harness.localRoot() + QStringLiteral("fresh/inner")).isDir());
        QVERIFY(harness.journalPaths().contains(QStringLiteral("fresh")));
        QVERIFY(harness.journalPaths().contains(QStringLiteral("fresh/inner")));
        QVERIFY(recordOf(harness.journal(), QStringLiteral("fresh/inner")).isDirectory());
    }

    void aNewLocalFolderBecomesOneMkcolAndARecord()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(QDir().mkpath(harness.localRoot() + QStringLiteral("made")));

        const auto outcome = harness.run();
        QVERIFY(outcome.success);
        QVERIFY(QFileInfo(QDir(harness.serverRoot()).filePath(QStringLiteral("made"))).isDir());
        const auto mkcols = requestsWith(harness.server(), "MKCOL");
        QCOMPARE(mkcols.size(), 1);
        const auto record = recordOf(harness.journal(), QStringLiteral("made"));
        QVERIFY(record.isValid());
        QVERIFY(record.isDirectory());
        QVERIFY(!record._remotePerm.isNull());
        QVERIFY(!record._fileId.isEmpty()); // from the MKCOL reply
        QCOMPARE(outcome.completedItem(QStringLiteral("made"))->_status, SyncFileItem::Success);
    }

    void aFolderRenamedOnTheServerIsRenamedLocallyWithItsRecords()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(QStringLiteral("old/a.txt"), "a"));
        QVERIFY(harness.writeBoth(QStringLiteral("old/sub/b.txt"), "b"));
        QVERIFY(harness.recordSynced());
        harness.journal().setSelectiveSyncList(SyncJournalDb::BlackList, {QStringLiteral("old/skipped/")});
        QVERIFY(QDir(harness.serverRoot()).rename(QStringLiteral("old"), QStringLiteral("new")));

        const auto outcome = harness.run();
        QVERIFY(outcome.success);
        QCOMPARE(harness.localTree().keys(),
                 (QStringList{QStringLiteral("new/"), QStringLiteral("new/a.txt"), QStringLiteral("new/sub/"),
                              QStringLiteral("new/sub/b.txt")}));
        QCOMPARE(harness.journalPaths(),
                 (QStringList{QStringLiteral("new"), QStringLiteral("new/a.txt"), QStringLiteral("new/sub"),
                              QStringLiteral("new/sub/b.txt")}));
        QVERIFY(requestsWith(harness.server(), "GET").isEmpty()); // moved, not downloaded again
        bool ok = false;
        QCOMPARE(harness.journal().getSelectiveSyncList(SyncJournalDb::BlackList, &ok),
                 QStringList{QStringLiteral("new/skipped/")});
    }

    void aLocalRenameBecomesOneMove()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(QStringLiteral("a.txt"), "a"));
        QVERIFY(harness.recordSynced());
        QVERIFY(QDir(harness.localRoot()).rename(QStringLiteral("a.txt"), QStringLiteral("a b.txt")));

        const auto outcome = harness.run();
        QVERIFY(outcome.success);
        QCOMPARE(harness.serverTree().keys(), QStringList{QStringLiteral("a b.txt")});
        QCOMPARE(harness.journalPaths(), QStringList{QStringLiteral("a b.txt")});
        const auto moves = requestsWith(harness.server(), "MOVE");
        QCOMPARE(moves.size(), 1);
        QVERIFY(moves.first().headers.value("Destination").endsWith("/a%20b.txt"));
        QVERIFY(requestsWith(harness.server(), "PUT").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFileOperations)
#include "tst_fileoperations.moc"
