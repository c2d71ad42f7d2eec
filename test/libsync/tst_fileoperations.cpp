/*
 * Tests deletions, new folders, renames and conflict copies between a local folder, its journal
 * and a test server. Some tests run a whole sync through SyncRunHarness, with discovery deciding
 * what to do. Others hand ready-made items to a TandrelPropagator through Propagation, which
 * allows states and server answers that a plain run would hardly produce. Nearly all compare the
 * same things afterwards: the item's status, both trees, the journal records and the requests the
 * server saw. The program can also run as a helper process that holds a file, which is why it has
 * its own main.
 */
#include "conflictrecord.h"
#include "configfile.h"
#include "filesystem.h"
#include "journalfixture.h"
#include "remotepermissions.h"
#include "processes.h"
#include "serverfixture.h"
#include "servertrash.h"
#include "syncengine.h"
#include "syncitems.h"
#include "syncjournalfilerecord.h"
#include "syncrunharness.h"
#include "tandrelpropagator.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "testvfs.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace TDC;
using namespace TDC::Test;

namespace {


// A path without a record gives a default record, whose isValid is false; hasRecord is built on
// that.
SyncJournalFileRecord recordOf(SyncJournalDb &journal, const QString &path)
{
    SyncJournalFileRecord record;
    journal.getFileRecord(path, &record);
    return record;
}

// A record of path; with the local file given, of its size and time, as a finished run
// leaves it.
bool writeRecord(SyncJournalDb &journal, const QString &path, VorelEnums::ItemType type = VorelEnums::ItemTypeFile,
                 const QFileInfo &synced = {})
{
    SyncJournalFileRecord record;
    record._path = path.toUtf8();
    record._type = type;
    // Without a local file the time is a fixed value and the size 0. A folder's size is 0 as well,
    // also when its time and inode come from disk.
    record._modtime = synced.exists() ? synced.lastModified().toSecsSinceEpoch() : 1700000000;
    record._fileSize = synced.exists() && synced.isFile() ? synced.size() : 0;
    record._etag = "etag";
    // The inode is part of what ties a record to its local file, so a failure to read it fails the
    // setup instead of leaving a record that does not match.
    if (synced.exists() && !FileSystem::getInode(synced.absoluteFilePath(), &record._inode)) {
        return false;
    }
    return bool(journal.setFileRecord(record));
}

bool hasRecord(SyncJournalDb &journal, const QString &path)
{
    return recordOf(journal, path).isValid();
}

// Hand-made items propagated against the test server for a local folder synced to the
// server folder remoteFolder ("/" or a folder below alice's root, ending with "/").
class Propagation
{
public:
    explicit Propagation(const QString &remoteFolder = QStringLiteral("/"))
        : journal(journals.openJournal())
        , vfs(QSharedPointer<Test::TestVfs>::create())
        , _remoteFolder(remoteFolder)
    {
    }

    // Has to be called before anything else is used: account and propagator are null until then.
    // The server comes first because the account is made for its address, and the last step
    // creates the synced folder on the server's disk.
    bool start()
    {
        if (!server.start() || !journal->isOpen()) {
            return false;
        }
        account = Test::accountOnTestServer(server.server());
        propagator = std::make_unique<TandrelPropagator>(account, local.path(), _remoteFolder, journal.get(), _blackList);
        options._vfs = vfs;
        propagator->setSyncOptions(options);
        return QDir().mkpath(serverPath(QString()));
    }

    void setMoveFilesToTrash()
    {
        // The options are handed to the propagator again after the change. This needs start() to
        // have run, since it uses the propagator.
        options._moveFilesToTrash = true;
        propagator->setSyncOptions(options);
    }

    // Where path of the synced folder lies on the server's disk.
    QString serverPath(const QString &path) const { return server.files() + _remoteFolder + path; }
    // The ETag the server gives path of the synced folder (without quotes), as a listing
    // hands it to an item.
    QByteArray serverEtag(const QString &path)
    {
        // The leading slash is dropped, as it would give an empty first segment. "/Sub Folder/"
        // with "a b.txt" becomes the two segments "Sub Folder" and "a b.txt"; with "/" there is
        // just "a b.txt".
        const QString full = _remoteFolder.mid(1) + path;
        return server.state().files(QStringLiteral("alice"))->etag(full.split(QLatin1Char('/')));
    }

    bool run(SyncFileItemVector items)
    {
        // The spy has to exist before start(), or a run that finishes at once would not be
        // counted.
        QSignalSpy finished(propagator.get(), &TandrelPropagator::finished);
        propagator->start(std::move(items));
        // wait() looks for a new signal and times out if the one signal was sent during start().
        // The count covers that case.
        return finished.wait(20000) || finished.count() == 1;
    }

    QList<TestServer::RecordedRequest> requests(const QByteArray &method) { return requestsOf(server.server(), method); }

    // The order of these members matters. The journal is opened from journals in the constructor,
    // so journals must come first, and on destruction the propagator goes before the account, the
    // journal and the server it works with.
    TestServer::ServerFixture server;
    Test::JournalFixture journals;
    Test::TemporaryTree local;
    std::unique_ptr<SyncJournalDb> journal;
    QSharedPointer<Test::TestVfs> vfs;
    SyncOptions options;
    AccountPtr account;
    std::unique_ptr<TandrelPropagator> propagator;

private:
    QString _remoteFolder;
    QSet<QString> _blackList;
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool makeFile(const QString &path, const QByteArray &contents = "x")
{
    // Missing parent folders are created, so a test can name a deep path directly. A failure here
    // shows up when the file cannot be opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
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
        // Runs before every test. The deletions below are meant to be carried out without a
        // question to the user.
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
        // The user name becomes part of a file name, so it must not be able to lead to another
        // folder: "../x" is reduced to ".x" and the copy stays in d.
        QTest::newRow("parent step") << "d/a.txt" << "../x" << "d/a (conflicted copy .x 2024-05-01 123000).txt";
        QTest::newRow("separator") << "a.txt" << "a/b" << "a (conflicted copy ab 2024-05-01 123000).txt";
        // The line break and the backslash are dropped, which turns the name into "abc".
        QTest::newRow("control") << "a.txt" << "a\nb\\c" << "a (conflicted copy abc 2024-05-01 123000).txt";
    }

    void conflictCopiesStayBesideTheOriginal()
    {
        QFETCH(QString, file);
        QFETCH(QString, user);
        QFETCH(QString, expected);
        // A fixed time makes the names predictable: 12:30:00 is written as 123000.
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
        // Marks both sides as synced. Without these records the files missing on the server would
        // look like new local files and be uploaded instead of being deleted here.
        QVERIFY(harness.recordSynced());
        QVERIFY(QFile::remove(QDir(harness.serverRoot()).filePath(QStringLiteral("gone.txt"))));
        // The folder disappears with everything below it, so the run has to remove nested items
        // and the record of each.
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
        // localRoot() ends with a slash and can be joined directly, while the server's root goes
        // through QDir::filePath.
        QVERIFY(QFile::remove(harness.localRoot() + QStringLiteral("gone.txt")));
        QVERIFY(QDir(harness.localRoot() + QStringLiteral("tree")).removeRecursively());

        const auto outcome = harness.run();
        QVERIFY(outcome.success);
        QCOMPARE(harness.serverTree().keys(), QStringList{QStringLiteral("keep.txt")});
        QCOMPARE(harness.journalPaths(), QStringList{QStringLiteral("keep.txt")});
        const auto deletes = requestsOf(harness.server(), "DELETE");
        QCOMPARE(deletes.size(), 2); // the folder goes with one request
        for (const auto &request : deletes) {
            // An ordinary deletion asks neither to skip the server's trash nor to pass a lock.
            QVERIFY(!request.headers.contains("X-CR-Skip-Trashbin"));
            QVERIFY(!request.headers.contains("If"));
        }
    }

    void aNewServerFolderIsCreatedLocally()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        // Both levels exist on the server alone and the journal knows neither, so they count as
        // new there and not as deleted here.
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
        const auto mkcols = requestsOf(harness.server(), "MKCOL");
        // The request is counted as well as the result, because a repeated MKCOL would leave the
        // same folder behind.
        QCOMPARE(mkcols.size(), 1);
        const auto record = recordOf(harness.journal(), QStringLiteral("made"));
        QVERIFY(record.isValid());
        QVERIFY(record.isDirectory());
        // The permissions must be in the record after this one run, although the client made the
        // folder itself.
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
        // The entry names a folder that does not exist on either side. It is there to show that
        // the paths in the selective sync list follow the rename.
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
        QVERIFY(requestsOf(harness.server(), "GET").isEmpty()); // moved, not downloaded again
        bool ok = false;
        // The entry has moved from "old/skipped/" to "new/skipped/". Had it kept the old path, it
        // would no longer apply to the renamed folder.
        QCOMPARE(harness.journal().getSelectiveSyncList(SyncJournalDb::BlackList, &ok),
                 QStringList{QStringLiteral("new/skipped/")});
    }

    void aLocalRenameBecomesOneMove()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(QStringLiteral("a.txt"), "a"));
        QVERIFY(harness.recordSynced());
        // The new name contains a space, so the test also covers the encoding of the Destination
        // header.
        QVERIFY(QDir(harness.localRoot()).rename(QStringLiteral("a.txt"), QStringLiteral("a b.txt")));

        const auto outcome = harness.run();
        QVERIFY(outcome.success);
        QCOMPARE(harness.serverTree().keys(), QStringList{QStringLiteral("a b.txt")});
        QCOMPARE(harness.journalPaths(), QStringList{QStringLiteral("a b.txt")});
        const auto moves = requestsOf(harness.server(), "MOVE");
        QCOMPARE(moves.size(), 1);
        // The header has to carry the encoded form; a plain space is not valid in a URL.
        QVERIFY(moves.first().headers.value("Destination").endsWith("/a%20b.txt"));
        // A rename must not send the contents again.
        QVERIFY(requestsOf(harness.server(), "PUT").isEmpty());
    }

    // A file locked with a token is deleted with an "If" header whose tag names the
    // request's own URL, also when the folder is synced to a server subfolder.
    void lockedFileDeleteTagsItsOwnUrl_data()
    {
        QTest::addColumn<QString>("remoteFolder");
        QTest::newRow("root") << "/";
        QTest::newRow("subfolder") << "/Sub Folder/";
    }

    void lockedFileDeleteTagsItsOwnUrl()
    {
        QFETCH(QString, remoteFolder);
        Propagation p(remoteFolder);
        QVERIFY(p.start());
        QVERIFY(makeFile(p.serverPath(QStringLiteral("a b.txt"))));
        // The test server addresses an entry by its path segments, so the subfolder case gives two
        // and the root case one.
        const QStringList segments = QString(remoteFolder.mid(1) + QStringLiteral("a b.txt")).split(QLatin1Char('/'));
        // Locks the file on the server with the same token that the item gets below. The DELETE
        // can only go through if the client sends that token along.
        p.server.state().files(QStringLiteral("alice"))->updateMetadata(segments, [](TestServer::EntryMetadata &meta) {
            meta.lock.locked = true;
            meta.lock.ownerType = 2;
            meta.lock.owner = QStringLiteral("alice");
            meta.lock.token = QStringLiteral("token-1");
        });
        QVERIFY(writeRecord(*p.journal, QStringLiteral("a b.txt")));
        auto item = makeItem(QStringLiteral("a b.txt"), VorelEnums::VOREL_INSTRUCTION_REMOVE, SyncFileItem::Up);
        item->_locked = SyncFileItemEnums::LockStatus::LockedItem;
        item->_lockToken = QStringLiteral("token-1");
        // Read after the lock was set, so it names the version that the DELETE will meet.
        item->_etag = p.serverEtag(QStringLiteral("a b.txt"));

        QVERIFY(p.run({item}));
        QCOMPARE(item->_status, SyncFileItem::Success);
        QVERIFY(!QFileInfo::exists(p.serverPath(QStringLiteral("a b.txt"))));
        QVERIFY(!hasRecord(*p.journal, QStringLiteral("a b.txt")));
        const auto deletes = p.requests("DELETE");
        QCOMPARE(deletes.size(), 1);
        const QByteArray ifHeader = deletes.first().headers.value("If");
        // The tag is put together from the account's URL without its path and the target exactly
        // as it was requested. In the subfolder case that includes the encoded folder name, so a
        // tag built from the file name alone would not match.
        QCOMPARE(ifHeader, "<" + p.account->url().toEncoded(QUrl::RemovePath) + deletes.first().target
                     + "> (<opaquelocktoken:token-1>)");
    }

    // A folder that replaces a server file, or meets an existing name: the item succeeds
    // only when the server really holds a folder afterwards. The file goes only in the
    // version the discovery saw.
    void newServerFolder_data()
    {
        QTest::addColumn<bool>("typeChange");
        QTest::addColumn<QString>("onServer"); // "file", "folder" or ""
        QTest::addColumn<int>("deleteStatus"); // an answer forced on the DELETE (on the PROPFIND when negative)
        QTest::addColumn<bool>("versionSeen"); // the item names the server file's ETag
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<bool>("folderOnServer");
        QTest::newRow("file replaced") << true << "file" << 0 << true << SyncFileItem::Success << true;
        // The item names an ETag the server does not have, so the file has changed since the
        // discovery. It must survive, and the item ends as a soft error.
        QTest::newRow("file changed on the server") << true << "file" << 0 << false << SyncFileItem::SoftError << false;
        // Nothing is left to delete, which suits the goal, so the folder is created although the
        // ETag in the item fits nothing.
        QTest::newRow("file already gone") << true << "" << 0 << false << SyncFileItem::Success << true;
        QTest::newRow("delete refused") << true << "file" << 403 << true << SyncFileItem::NormalError << false;
        // A success code other than the expected one is not taken as proof that the file is gone.
        QTest::newRow("delete wrong code") << true << "file" << 200 << true << SyncFileItem::NormalError << false;
        QTest::newRow("existing folder") << false << "folder" << 0 << true << SyncFileItem::Success << true;
        // Another device made it meanwhile: the next run keeps both, nothing waits.
        QTest::newRow("file of that name") << false << "file" << 0 << true << SyncFileItem::SoftError << false;
        // The folder does get created here, but the PROPFIND for its properties is answered with
        // 500. The item fails and no record is written, although the server has the folder.
        QTest::newRow("properties unreadable") << false << "" << -500 << true << SyncFileItem::NormalError << true;
    }

    void newServerFolder()
    {
        QFETCH(bool, typeChange);
        QFETCH(QString, onServer);
        QFETCH(int, deleteStatus);
        QFETCH(bool, versionSeen);
        QFETCH(SyncFileItem::Status, status);
        QFETCH(bool, folderOnServer);
        Propagation p;
        QVERIFY(p.start());
        if (onServer == QLatin1String("file")) {
            QVERIFY(makeFile(p.serverPath(QStringLiteral("d"))));
        } else if (onServer == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(p.serverPath(QStringLiteral("d"))));
        }
        if (deleteStatus) {
            // The sign picks the request and the absolute value is the answer: 403 is forced on
            // the DELETE, -500 gives a 500 for the PROPFIND.
            Test::answer(p.server.server(), deleteStatus > 0 ? "DELETE" : "PROPFIND", QStringLiteral("*/d"),
                         std::abs(deleteStatus), {});
        }
        // The change goes up to the server, so the folder has to exist locally.
        QVERIFY(QDir().mkpath(p.local.file(QStringLiteral("d"))));
        auto item = makeItem(QStringLiteral("d"),
                             typeChange ? VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE : VorelEnums::VOREL_INSTRUCTION_NEW,
                             SyncFileItem::Up, VorelEnums::ItemTypeDirectory);
        item->_etag = versionSeen ? p.serverEtag(QStringLiteral("d")) : QByteArrayLiteral("0123456789abcdef");

        QVERIFY(p.run({item}));
        QCOMPARE(item->_status, status);
        // A folder that is there in the end is no error, whatever the MKCOL answered.
        QCOMPARE(item->hasErrorStatus(), status != SyncFileItem::Success);
        QCOMPARE(QFileInfo(p.serverPath(QStringLiteral("d"))).isDir(), folderOnServer);
        // A record stands for something that is in step on both sides, so it appears on success
        // and in no other case.
        QCOMPARE(hasRecord(*p.journal, QStringLiteral("d")), status == SyncFileItem::Success);
        // As long as the file is still there, sending a MKCOL would be pointless, so the job must
        // stop after the DELETE.
        if (typeChange && (deleteStatus > 0 || status == SyncFileItem::SoftError)) {
            QVERIFY(p.requests("MKCOL").isEmpty()); // nothing is created over the file
        }
        if (status == SyncFileItem::SoftError) {
            QVERIFY(QFileInfo(p.serverPath(QStringLiteral("d"))).isFile()); // the newer version stays
        }
    }

    // Files removed on the server go to the trash in every virtual-files mode, when the
    // user asked for it; a dehydrated placeholder holds no data and is deleted.
    void serverDeletionsGoToTheTrash_data()
    {
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::addColumn<VorelEnums::ItemType>("type");
        QTest::addColumn<bool>("option"); // the folder's move-to-trash option; else the item asks
        QTest::addColumn<bool>("trashed");
        QTest::newRow("off") << Vfs::Off << VorelEnums::ItemTypeFile << true << true;
        QTest::newRow("suffix") << Vfs::WithSuffix << VorelEnums::ItemTypeFile << true << true;
        QTest::newRow("cloud files") << Vfs::WindowsCfApi << VorelEnums::ItemTypeFile << true << true;
        QTest::newRow("folder") << Vfs::Off << VorelEnums::ItemTypeDirectory << true << true;
        QTest::newRow("dehydrated") << Vfs::WindowsCfApi << VorelEnums::ItemTypeVirtualFile << true << false;
        QTest::newRow("asked by the item") << Vfs::Off << VorelEnums::ItemTypeFile << false << true;
    }

    void serverDeletionsGoToTheTrash()
    {
        QFETCH(Vfs::Mode, mode);
        QFETCH(VorelEnums::ItemType, type);
        QFETCH(bool, option);
        QFETCH(bool, trashed);
        Propagation p;
        QVERIFY(p.start());
        p.vfs->setMode(mode);
        if (option) {
            p.setMoveFilesToTrash();
        }
        // The trash is shared by all rows, unlike the local folder. A name made from the row's
        // tag, such as gone-cloud-files, keeps the item of one row from being taken for that of
        // another.
        const QString name = QStringLiteral("gone-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const bool isDir = type == VorelEnums::ItemTypeDirectory;
        QVERIFY(makeFile(p.local.file(isDir ? name + QStringLiteral("/inner.txt") : name)));
        // The record gets the size, time and inode of the local file, so the item counts as
        // unchanged since the last sync when it is removed.
        QVERIFY(writeRecord(*p.journal, name, type, QFileInfo(p.local.file(name))));
        auto item = makeItem(name, VorelEnums::VOREL_INSTRUCTION_REMOVE, SyncFileItem::Down, type);
        // With the folder's option off, the request to use the trash comes with the item itself,
        // and that alone must be enough.
        if (!option) {
            item->_synchronizationOptions = SyncFileItem::SynchronizationOptions::MoveToClientTrashBin;
        }

        QVERIFY(p.run({item}));
        QCOMPARE(item->_status, SyncFileItem::Success);
        QVERIFY(!QFileInfo::exists(p.local.file(name)));
        QVERIFY(!hasRecord(*p.journal, name));
        // The trash folder of the desktop on Linux, below the user's data directory.
        const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/Trash/files/");
        // The dehydrated row expects the placeholder to be gone from the folder without a copy in
        // the trash.
        QCOMPARE(QFileInfo::exists(trash + name), trashed);
        if (trashed && isDir) {
            QVERIFY(QFileInfo::exists(trash + name + QStringLiteral("/inner.txt")));
        }
    }

    // A folder renamed on the server whose child record cannot be written: the job fails
    // and the child keeps its old record instead of losing it.
    void folderRenameKeepsRecordsItCannotMove()
    {
        Propagation p;
        QVERIFY(p.start());
        QVERIFY(makeFile(p.local.file(QStringLiteral("old/a.txt"))));
        QVERIFY(makeFile(p.local.file(QStringLiteral("old/sub/b.txt"))));
        QVERIFY(writeRecord(*p.journal, QStringLiteral("old"), VorelEnums::ItemTypeDirectory));
        QVERIFY(writeRecord(*p.journal, QStringLiteral("old/a.txt")));
        QVERIFY(writeRecord(*p.journal, QStringLiteral("old/sub"), VorelEnums::ItemTypeDirectory));
        QVERIFY(writeRecord(*p.journal, QStringLiteral("old/sub/b.txt")));
        // Makes the journal refuse one record: the deepest file under its new name. The folder can
        // be renamed on disk before the failure happens, which leaves the disk and the journal
        // apart.
        QVERIFY(Test::JournalFixture::failRecordWrites(*p.journal, "new/sub/b.txt"));
        auto item = makeItem(QStringLiteral("old"), VorelEnums::VOREL_INSTRUCTION_RENAME, SyncFileItem::Down,
                             VorelEnums::ItemTypeDirectory);
        item->_renameTarget = QStringLiteral("new");

        QVERIFY(p.run({item}));
        QCOMPARE(item->_status, SyncFileItem::FatalError);
        QVERIFY2(item->_errorString.startsWith(QStringLiteral("Error updating metadata: ")), qPrintable(item->_errorString));
        // The rename on disk is not undone. The file lies at its new place while the journal still
        // has it under the old path.
        QVERIFY(QFileInfo::exists(p.local.file(QStringLiteral("new/sub/b.txt"))));
        QVERIFY(hasRecord(*p.journal, QStringLiteral("old/sub/b.txt")));
        QVERIFY(!hasRecord(*p.journal, QStringLiteral("new/sub/b.txt")));
    }

    // A move done on the server whose new record cannot be written fails, whether or not
    // the file is on disk under its new name, and the old record stays.
    void moveWithoutItsRecordFails_data()
    {
        QTest::addColumn<bool>("targetOnDisk");
        QTest::newRow("target on disk") << true;
        QTest::newRow("target not on disk") << false;
    }

    void moveWithoutItsRecordFails()
    {
        QFETCH(bool, targetOnDisk);
        Propagation p;
        QVERIFY(p.start());
        QVERIFY(makeFile(p.serverPath(QStringLiteral("a.txt"))));
        // The two rows cover both ways to the new record: with a local file to take data from, and
        // without one.
        if (targetOnDisk) {
            QVERIFY(makeFile(p.local.file(QStringLiteral("b.txt"))));
        }
        QVERIFY(writeRecord(*p.journal, QStringLiteral("a.txt")));
        // Refuses the record under the new name, so the failure comes after the server has done
        // its part.
        QVERIFY(Test::JournalFixture::failRecordWrites(*p.journal, "b.txt"));
        auto item = makeItem(QStringLiteral("a.txt"), VorelEnums::VOREL_INSTRUCTION_RENAME, SyncFileItem::Up);
        item->_renameTarget = QStringLiteral("b.txt");

        QVERIFY(p.run({item}));
        // The request was sent and the server has the file under its new name, so the error below
        // is about the journal and not about the move.
        QCOMPARE(p.requests("MOVE").size(), 1);
        QVERIFY(QFileInfo::exists(p.serverPath(QStringLiteral("b.txt"))));
        QCOMPARE(item->_status, SyncFileItem::FatalError);
        QVERIFY2(item->_errorString.startsWith(QStringLiteral("Error updating metadata: ")), qPrintable(item->_errorString));
        QVERIFY(hasRecord(*p.journal, QStringLiteral("a.txt")));
    }

    // As an unprivileged user: a server-deleted tree with a folder this user cannot
    // change is removed as far as possible, and exactly the records of what is gone go;
    // a file in a read-only folder is removed and the folder stays read-only.
    void removalsMeetingPermissions()
    {
        if (::geteuid() != 0) {
            QSKIP("needs root to hand part of the tree to another user");
        }
        // The user id commonly given to the unprivileged user nobody.
        const uid_t nobody = 65534;
        Test::TemporaryTree local;
        QVERIFY(makeFile(local.file(QStringLiteral("tree/a.txt"))));
        QVERIFY(makeFile(local.file(QStringLiteral("tree/sub/b.txt"))));
        QVERIFY(makeFile(local.file(QStringLiteral("tree/stuck/c.txt"))));
        QVERIFY(makeFile(local.file(QStringLiteral("ro/f.txt"))));
        // The empty path is the root of the tree. It has to change hands too, because removing an
        // entry needs write permission on the folder that contains it. tree/stuck and its file are
        // left out on purpose.
        for (const QString &path : {QString(), QStringLiteral("tree"), QStringLiteral("tree/a.txt"), QStringLiteral("tree/sub"),
                                    QStringLiteral("tree/sub/b.txt"), QStringLiteral("ro"), QStringLiteral("ro/f.txt")}) {
            QCOMPARE(::chown(QFile::encodeName(local.file(path)).constData(), nobody, nobody), 0);
        }
        // tree/stuck stays root's: nobody can neither empty it nor change its mode.
        QCOMPARE(::chmod(QFile::encodeName(local.file(QStringLiteral("ro"))).constData(), 0555), 0);
        const QString localPath = local.path();

        // Everything that depends on permissions runs in this callback. Root would pass the
        // permission checks, and the denial would not happen.
        const int answer = Test::runUnprivileged([&localPath] {
            bool ok = true;
            // The checks collect their outcome in ok and log what failed, because the verdict goes
            // back to the test as the return value. A failed check does not stop the ones after
            // it.
            const auto check = [&ok](bool condition, const char *what) {
                if (!condition) {
                    qWarning() << "failed:" << what;
                    ok = false;
                }
            };
            // The journal is created inside the callback, so it belongs to the unprivileged user
            // and can be written.
            Test::JournalFixture journals;
            auto journal = journals.openJournal();
            for (const char *dir : {"tree", "tree/sub", "tree/stuck", "ro"}) {
                check(writeRecord(*journal, QString::fromLatin1(dir), VorelEnums::ItemTypeDirectory), "seed");
            }
            for (const char *file : {"tree/a.txt", "tree/sub/b.txt", "tree/stuck/c.txt", "ro/f.txt"}) {
                const QString path = QString::fromLatin1(file);
                check(writeRecord(*journal, path, VorelEnums::ItemTypeFile, QFileInfo(localPath + QLatin1Char('/') + path)),
                      "seed");
            }
            QSet<QString> blackList;
            // No server is needed: both items are removals on the local side, so an account
            // without a URL will do.
            TandrelPropagator propagator(Account::create(), localPath, QStringLiteral("/"), journal.get(), blackList);
            SyncOptions options;
            options._vfs.reset(new Test::TestVfs);
            propagator.setSyncOptions(options);
            QSignalSpy finished(&propagator, &TandrelPropagator::finished);
            auto tree = makeItem(QStringLiteral("tree"), VorelEnums::VOREL_INSTRUCTION_REMOVE, SyncFileItem::Down,
                                 VorelEnums::ItemTypeDirectory);
            auto inReadOnly = makeItem(QStringLiteral("ro/f.txt"), VorelEnums::VOREL_INSTRUCTION_REMOVE, SyncFileItem::Down);
            propagator.start({inReadOnly, tree});
            check(finished.wait(10000), "finished");

            // One file that cannot be removed fails the folder's item as a whole, even though the
            // rest of the tree is gone.
            check(tree->_status == SyncFileItem::NormalError, "tree status");
            check(tree->_errorString == QStringLiteral("Temporary error when removing local item removed from server."),
                  "tree text");
            // Shows that the setup worked. If this file could be removed, the checks for a partial
            // removal would prove nothing.
            check(QFileInfo::exists(localPath + QStringLiteral("/tree/stuck/c.txt")), "denial happened");
            check(!QFileInfo::exists(localPath + QStringLiteral("/tree/a.txt")), "a.txt removed");
            check(!QFileInfo::exists(localPath + QStringLiteral("/tree/sub")), "sub removed");
            for (const char *gone : {"tree/a.txt", "tree/sub", "tree/sub/b.txt"}) {
                check(!hasRecord(*journal, QString::fromLatin1(gone)), gone);
            }
            // These three are still on disk: the file that could not be removed and the folders
            // above it. Losing their records would make them look like new local files in the next
            // run.
            for (const char *kept : {"tree", "tree/stuck", "tree/stuck/c.txt"}) {
                check(hasRecord(*journal, QString::fromLatin1(kept)), kept);
            }

            check(inReadOnly->_status == SyncFileItem::Success, "read-only folder: status");
            check(!QFileInfo::exists(localPath + QStringLiteral("/ro/f.txt")), "read-only folder: removed");
            check(!hasRecord(*journal, QStringLiteral("ro/f.txt")), "read-only folder: record");
            struct stat folder;
            // Removing a file needs write permission on its folder, so the folder must have been
            // made writable for a moment. The owner's write bit has to be off again afterwards.
            check(::stat(QFile::encodeName(localPath + QStringLiteral("/ro")).constData(), &folder) == 0
                      && !(folder.st_mode & S_IWUSR),
                  "read-only folder: still read-only");
            return ok;
        });
        // The callback's true arrives here as 1.
        QCOMPARE(answer, 1);
        // Gives the owner write permission back before the tree is cleaned up.
        QCOMPARE(::chmod(QFile::encodeName(local.file(QStringLiteral("ro"))).constData(), 0755), 0);
    }

    // A local file the server's version replaces moves aside under a name of its own
    // time; with conflict uploads the copy, never a folder, is queued for upload.
    void conflictCopy_data()
    {
        QTest::addColumn<bool>("uploads");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("copy");
        // The user's name goes into the file name when conflict copies are uploaded, and is left
        // out when they stay on this device.
        QTest::newRow("uploads off") << false << false << "a (conflicted copy 2024-05-01 123000).txt";
        QTest::newRow("uploads on") << true << false << "a (conflicted copy Alice 2024-05-01 123000).txt";
        // The folder gets the name with the user in it, but queues no upload.
        QTest::newRow("folder") << true << true << "a (conflicted copy Alice 2024-05-01 123000).txt";
    }

    void conflictCopy()
    {
        QFETCH(bool, uploads);
        QFETCH(bool, folder);
        QFETCH(QString, copy);
        Propagation p;
        QVERIFY(p.start());
        p.account->setCapabilities({{QStringLiteral("uploadConflictFiles"), uploads}});
        p.account->setDavDisplayName(QStringLiteral("Alice"));
        const QString original = p.local.file(QStringLiteral("a.txt"));
        QVERIFY(folder ? QDir().mkpath(original) : makeFile(original, "mine"));
        // The time in the copy's name is the modification time of the file that moves aside. It is
        // set last, because writing the file would change it again.
        QVERIFY(FileSystem::setModTime(original, QDateTime(QDate(2024, 5, 1), QTime(12, 30)).toSecsSinceEpoch()));
        SyncJournalFileRecord base;
        base._path = "a.txt";
        base._type = VorelEnums::ItemTypeFile;
        // Differs from the item's previous time below on purpose, so that the test can tell which
        // of the two ends up in the conflict record.
        base._modtime = 1700000000;
        base._etag = "base-etag";
        base._fileId = "base-id";
        QVERIFY(p.journal->setFileRecord(base));
        auto item = makeItem(QStringLiteral("a.txt"), VorelEnums::VOREL_INSTRUCTION_CONFLICT, SyncFileItem::Down);
        item->_previousModtime = 1600000000;
        item->_previousSize = 4;
        // Stands in for the running job that would take up the upload of the copy; its list of
        // tasks is inspected afterwards.
        PropagatorCompositeJob composite(p.propagator.get());
        QSignalSpy newItems(p.propagator.get(), &TandrelPropagator::newItem);

        QString error;
        QVERIFY(p.propagator->createConflict(item, &composite, &error));
        // The original name must be free now, as the server's version is to be stored there.
        QVERIFY(!QFileInfo::exists(original));
        QCOMPARE(folder ? QFileInfo(p.local.file(copy)).isDir() : !readFile(p.local.file(copy)).isEmpty(), true);
        const ConflictRecord record = p.journal->conflictRecord(copy.toUtf8());
        QCOMPARE(record._baseEtag, QByteArray("base-etag"));
        QCOMPARE(record._baseFileId, QByteArray("base-id"));
        // The base time is taken from the item, while the ETag and the file id come from the
        // journal record.
        QCOMPARE(record._baseModtime, qint64(1600000000));
        QCOMPARE(record._basePath, QByteArray("a.txt"));
        // The copy is new to the journal, so a further run is asked for, whether or not an upload
        // was queued.
        QVERIFY(p.propagator->_anotherSyncNeeded);
        const bool queued = uploads && !folder;
        QCOMPARE(newItems.count(), queued ? 1 : 0);
        QCOMPARE(composite._tasksToDo.size(), queued ? 1 : 0);
        if (queued) {
            const auto task = composite._tasksToDo.first();
            QCOMPARE(task->_file, copy);
            QCOMPARE(task->_instruction, VorelEnums::VOREL_INSTRUCTION_NEW);
            QCOMPARE(task->_direction, SyncFileItem::Up);
            // The length of "mine".
            QCOMPARE(task->_size, qint64(4));
        }
    }

    // A conflict copy's name that is in use, by a file or a folder here or by a journal
    // record of an entry the server holds, is not taken again: the copy gets a counter and
    // what had the name stays as it was.
    void conflictCopyTakesAFreeName_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("inUse"); // "file", "folder" or "journal"
        // The second name has a folder, accented letters and a character outside the basic plane,
        // so it also tests the conversion between the journal's UTF-8 and the names on disk.
        for (const QString &file : { QStringLiteral("a.txt"), QStringLiteral("\u00e9t\u00e9/\U0001F389.md") }) {
            for (const char *inUse : { "file", "folder", "journal" }) {
                QTest::addRow("%s, %s", qPrintable(file), inUse) << file << QString::fromLatin1(inUse);
            }
        }
    }
    void conflictCopyTakesAFreeName()
    {
        QFETCH(QString, file);
        QFETCH(QString, inUse);
        Propagation p;
        QVERIFY(p.start());
        const QString original = p.local.file(file);
        QVERIFY(makeFile(original, "mine"));
        QVERIFY(FileSystem::setModTime(original, QDateTime(QDate(2024, 5, 1), QTime(12, 30)).toSecsSinceEpoch()));
        const QDateTime time(QDate(2024, 5, 1), QTime(12, 30));
        // The name that would be chosen if it were free. Each row then puts something in its way.
        const QString taken = Utility::makeConflictFileName(file, time, QString());
        if (inUse == QLatin1String("file")) {
            QVERIFY(makeFile(p.local.file(taken), "older copy"));
        } else if (inUse == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(p.local.file(taken)));
        } else {
            // Nothing lies on disk in this case; the journal alone knows the name. A check that
            // looked only at the disk would take it.
            SyncJournalFileRecord record;
            record._path = taken.toUtf8();
            record._type = VorelEnums::ItemTypeFile;
            record._etag = "on-the-server";
            QVERIFY(p.journal->setFileRecord(record));
        }
        auto item = makeItem(file, VorelEnums::VOREL_INSTRUCTION_CONFLICT, SyncFileItem::Down);

        QString error;
        // No composite job is given, as this test is about the name and not about an upload.
        QVERIFY2(p.propagator->createConflict(item, nullptr, &error), qPrintable(error));
        // Computes the expected name with the same helper, told that just the first choice is in
        // use. The copy has to take the next candidate and not skip any.
        const QString copy = Utility::makeFreeConflictFileName(
            file, time, QString(), [&](const QString &name) { return name == taken; });
        QVERIFY(copy != taken);
        QCOMPARE(readFile(p.local.file(copy)), QByteArray("mine"));
        QVERIFY(!QFileInfo::exists(original));
        QVERIFY(p.journal->conflictRecord(copy.toUtf8()).isValid());
        // The conflict record belongs to the new copy; the entry that had the name first must not
        // be marked as one.
        QVERIFY(!p.journal->conflictRecord(taken.toUtf8()).isValid());
        if (inUse == QLatin1String("file")) {
            QCOMPARE(readFile(p.local.file(taken)), QByteArray("older copy"));
        } else {
            // A folder is still a folder. In the journal case nothing may have appeared under the
            // name, so isDir is false.
            QCOMPARE(QFileInfo(p.local.file(taken)).isDir(), inUse == QLatin1String("folder"));
        }
    }

    // A copy that cannot be made (another program took its name after it was checked) leaves
    // the file where it is and records nothing; a file another program holds is reported.
    void conflictCopyFailsForAHeldFile()
    {
        Propagation p;
        QVERIFY(p.start());
        const QString original = p.local.file(QStringLiteral("a.txt"));
        QVERIFY(makeFile(original, "mine"));
        QVERIFY(FileSystem::setModTime(original, QDateTime(QDate(2024, 5, 1), QTime(12, 30)).toSecsSinceEpoch()));
        const QString copy = QStringLiteral("a (conflicted copy 2024-05-01 123000).txt");
        // The signal for the copy's path comes after the name was found free and before the
        // rename. The handler runs inside createConflict and puts a file there at that moment,
        // which makes the race happen every time.
        connect(p.propagator.get(), &TandrelPropagator::touchedFile, this, [&](const QString &path) {
            if (path == p.local.file(copy)) {
                QVERIFY(makeFile(path, "older copy")); // the rename must not replace it
            }
        });
        // POSIX locks belong to a process and do not conflict within one, so another process has
        // to hold the file. The test goes on once that lock is in place.
        FileHolder holder(FileHolder::Kind::PosixLock, original);
        QVERIFY(holder.isReady());
        QSignalSpy locked(p.propagator.get(), &TandrelPropagator::seenLockedFile);
        auto item = makeItem(QStringLiteral("a.txt"), VorelEnums::VOREL_INSTRUCTION_CONFLICT, SyncFileItem::Down);

        QString error;
        QVERIFY(!p.propagator->createConflict(item, nullptr, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(locked.count(), 1);
        // The signal names the file that is held, not the copy, so a listener knows which file to
        // wait for.
        QCOMPARE(locked.first().first().toString(), original);
        // Both files keep their contents: the original was not moved, and the one that took the
        // name was not replaced.
        QCOMPARE(readFile(original), QByteArray("mine"));
        QCOMPARE(readFile(p.local.file(copy)), QByteArray("older copy"));
        QVERIFY(!p.journal->conflictRecord(copy.toUtf8()).isValid());
    }

    // A download whose name clashes in case with a local file is stored under a
    // case-clash name, visible, with its record.
    void caseClashCopy()
    {
        Propagation p;
        QVERIFY(p.start());
        QVERIFY(makeFile(p.local.file(QStringLiteral("Docs/readme.txt")), "local"));
        // The copy's name gets its time from the local file that is in the way. The temporary file
        // was written just now and would give another time.
        QVERIFY(FileSystem::setModTime(p.local.file(QStringLiteral("Docs/readme.txt")),
                                       QDateTime(QDate(2024, 5, 1), QTime(12, 30)).toSecsSinceEpoch()));
        const QString temporary = p.local.file(QStringLiteral("Docs/.README.txt.~tmp"));
        QVERIFY(makeFile(temporary, "downloaded"));
        // Supplies the "etag" that is expected as the base ETag below; it is found through
        // _originalFile.
        QVERIFY(writeRecord(*p.journal, QStringLiteral("Docs/old.txt")));
        auto item = makeItem(QStringLiteral("Docs/readme.txt"), VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::Down);
        item->_originalFile = QStringLiteral("Docs/old.txt");
        // The name wanted by the server, which differs from the local one in case. It goes into
        // the conflict record as the base path.
        item->_renameTarget = QStringLiteral("Docs/README.txt");

        // The method returns an optional error, so an empty result is success.
        QVERIFY(!p.propagator->createCaseClashConflict(item, temporary));
        const QString copy = QStringLiteral("Docs/readme (case clash from 2024-05-01 123000).txt");
        QCOMPARE(readFile(p.local.file(copy)), QByteArray("downloaded"));
        QCOMPARE(readFile(p.local.file(QStringLiteral("Docs/readme.txt"))), QByteArray("local"));
        const ConflictRecord record = p.journal->caseConflictRecordByPath(copy);
        QVERIFY(record.isValid());
        QCOMPARE(record._basePath, QByteArray("Docs/README.txt"));
        QCOMPARE(record._baseEtag, QByteArray("etag"));
        QVERIFY(p.propagator->_anotherSyncNeeded);

        auto folder = makeItem(QStringLiteral("Docs/sub"), VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::Down,
                               VorelEnums::ItemTypeDirectory);
        // Docs/sub is not on disk, so there is no modification time to build a name from. The call
        // has to report that instead of making up a time.
        const auto error = p.propagator->createCaseClashConflict(folder, temporary);
        QVERIFY(error);
        QCOMPARE(*error, QStringLiteral("Impossible to get modification time for file in conflict "));
    }

    // A local deletion reaches the server's trash unless the user deleted for good, and only
    // while the server has the version the item names; a server answering anything but 204
    // or 404 fails the item and keeps the record.
    void remoteDelete_data()
    {
        QTest::addColumn<bool>("permanent");
        QTest::addColumn<bool>("virtualFile"); // a placeholder of the suffix mode
        QTest::addColumn<int>("answer"); // forced on the DELETE, 0 for none
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("to the trash") << false << false << 0 << SyncFileItem::Success << "";
        QTest::newRow("for good") << true << false << 0 << SyncFileItem::Success << "";
        QTest::newRow("placeholder") << false << true << 0 << SyncFileItem::Success << "";
        // A 404 means that the file is not there any more, which is what the deletion wanted, so
        // the item succeeds and its record goes.
        QTest::newRow("already gone") << false << false << 404 << SyncFileItem::Success << "";
        QTest::newRow("wrong code") << false << false << 200 << SyncFileItem::NormalError
                                    << "Wrong HTTP code returned by server. Expected 204, but received \"200 OK\".";
        // 412 is the answer to a failed If-Match. The file stays on the server, and a soft error
        // leaves the decision to a later run.
        QTest::newRow("changed on the server") << false << false << 412 << SyncFileItem::SoftError
                                               << "Not deleted: the server has a newer version than this sync saw.";
    }

    void remoteDelete()
    {
        QFETCH(bool, permanent);
        QFETCH(bool, virtualFile);
        QFETCH(int, answer);
        QFETCH(SyncFileItem::Status, status);
        QFETCH(QString, text);
        Propagation p;
        QVERIFY(p.start());
        QVERIFY(makeFile(p.serverPath(QStringLiteral("a.txt"))));
        QVERIFY(writeRecord(*p.journal, QStringLiteral("a.txt")));
        if (answer) {
            Test::answer(p.server.server(), "DELETE", QStringLiteral("*/a.txt"), answer, {});
        }
        auto item = makeItem(QStringLiteral("a.txt"), VorelEnums::VOREL_INSTRUCTION_REMOVE, SyncFileItem::Up);
        // The ETag is looked up before the suffix is added, as the server knows the file by its
        // real name.
        item->_etag = p.serverEtag(QStringLiteral("a.txt"));
        if (virtualFile) {
            p.vfs->setMode(Vfs::WithSuffix);
            // The item now has the name of the placeholder on disk, while the record was written
            // without the suffix. The job has to strip it both for the request and for the
            // journal.
            item->_file += p.vfs->fileSuffix();
            item->_type = VorelEnums::ItemTypeVirtualFile;
        }
        if (permanent) {
            item->_synchronizationOptions = SyncFileItem::SynchronizationOptions::WantsPermanentDeletion;
        }

        QVERIFY(p.run({item}));
        QCOMPARE(item->_status, status);
        QCOMPARE(item->_errorString, text);
        QCOMPARE(hasRecord(*p.journal, QStringLiteral("a.txt")), status != SyncFileItem::Success);
        const auto deletes = p.requests("DELETE");
        QCOMPARE(deletes.size(), 1);
        QVERIFY(deletes.first().path.endsWith(QStringLiteral("/a.txt"))); // the server never sees the suffix
        // Without the wish for a permanent deletion the header must be missing altogether, which
        // reads as an empty value here.
        QCOMPARE(deletes.first().headers.value("X-CR-Skip-Trashbin"), permanent ? QByteArray("true") : QByteArray());
        // The item keeps the ETag without quotes; the header needs them.
        QCOMPARE(deletes.first().headers.value("If-Match"), '"' + item->_etag + '"');
        // A forced answer comes instead of the real deletion, so the trash is worth checking only
        // when the server did the work.
        if (!answer) {
            const QDir trash(TestServer::trashFolder(p.server.state(), QStringLiteral("alice")));
            QCOMPARE(trash.entryList(QDir::Files).size(), permanent ? 0 : 1);
        }
    }

    // A MOVE that fails gives the local file its old name back; only 201 counts as done.
    // A file locked on the server keeps the user's new name: it is moved once the lock is gone.
    void remoteMoveFails_data()
    {
        QTest::addColumn<int>("answer"); // forced on the MOVE; -1 drops the connection
        QTest::addColumn<QString>("localName"); // where the file is afterwards
        QTest::newRow("refused") << 403 << "a.txt";
        QTest::newRow("dropped") << -1 << "a.txt";
        // The server claims success with an unexpected code, so the item fails, but the local file
        // is not renamed back.
        QTest::newRow("wrong code") << 200 << "b.txt";
        // The new name is kept here, as the user's rename only has to wait for the lock to go.
        QTest::newRow("locked") << 423 << "b.txt";
    }

    void remoteMoveFails()
    {
        QFETCH(int, answer);
        QFETCH(QString, localName);
        Propagation p;
        QVERIFY(p.start());
        QVERIFY(makeFile(p.serverPath(QStringLiteral("a.txt")), "contents"));
        // The state after a rename by the user: the file has its new name on disk, while the
        // server and the journal still have the old one.
        QVERIFY(makeFile(p.local.file(QStringLiteral("b.txt")), "contents"));
        QVERIFY(writeRecord(*p.journal, QStringLiteral("a.txt")));
        TestServer::FaultRule rule;
        rule.method = "MOVE";
        if (answer > 0) {
            rule.status = answer;
        } else {
            rule.status = 500; // never reached: the connection goes first
            // The connection is cut before the first byte of the reply, so the client gets no
            // status at all.
            rule.dropAfterResponseBytes = 0;
        }
        p.server.state().addFault(rule);
        auto item = makeItem(QStringLiteral("a.txt"), VorelEnums::VOREL_INSTRUCTION_RENAME, SyncFileItem::Up);
        item->_renameTarget = QStringLiteral("b.txt");

        QVERIFY(p.run({item}));
        QVERIFY(item->_status != SyncFileItem::Success);
        QCOMPARE(readFile(p.local.file(localName)), QByteArray("contents"));
        QCOMPARE(readFile(p.serverPath(QStringLiteral("a.txt"))), QByteArray("contents"));
        // The old record stays and no new one appears, so the journal still describes what the
        // server has.
        QVERIFY(hasRecord(*p.journal, QStringLiteral("a.txt")));
        QVERIFY(!hasRecord(*p.journal, QStringLiteral("b.txt")));
    }

    // A folder from the server: created with its record, read-only without write
    // permission; a file in its way is deleted for a type change or kept as a conflict copy.
    void localMkdir_data()
    {
        // The instruction is kept as an int in the table and cast back in the test.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("inTheWay"); // "file" at path, "parent" file at its folder, or ""
        QTest::addColumn<int>("instruction");
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::newRow("plain") << "d" << "" << int(VorelEnums::VOREL_INSTRUCTION_NEW) << "RGDNVCK" << SyncFileItem::Success;
        // With these permissions the new folder is expected to be read-only; the longer string in
        // the other rows leaves it writable.
        QTest::newRow("read-only") << "d" << "" << int(VorelEnums::VOREL_INSTRUCTION_NEW) << "G" << SyncFileItem::Success;
        QTest::newRow("type change") << "d" << "file" << int(VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE) << "RGDNVCK"
                                     << SyncFileItem::Success;
        QTest::newRow("conflict") << "d" << "file" << int(VorelEnums::VOREL_INSTRUCTION_CONFLICT) << "RGDNVCK"
                                  << SyncFileItem::Conflict;
        // The parent x is a file, so no folder can be created below it. The file must not be
        // touched to make room.
        QTest::newRow("blocked") << "x/d" << "parent" << int(VorelEnums::VOREL_INSTRUCTION_NEW) << "RGDNVCK"
                                 << SyncFileItem::NormalError;
    }

    void localMkdir()
    {
        QFETCH(QString, path);
        QFETCH(QString, inTheWay);
        QFETCH(int, instruction);
        QFETCH(QString, permissions);
        QFETCH(SyncFileItem::Status, status);
        Propagation p;
        QVERIFY(p.start());
        if (inTheWay == QLatin1String("file")) {
            QVERIFY(makeFile(p.local.file(path), "mine"));
        } else if (inTheWay == QLatin1String("parent")) {
            QVERIFY(makeFile(p.local.file(QStringLiteral("x")), "mine"));
        }
        auto item = makeItem(path, VorelEnums::SyncInstructions(instruction), SyncFileItem::Down,
                             VorelEnums::ItemTypeDirectory);
        item->_remotePerm = RemotePermissions::fromServerString(permissions, RemotePermissions::KeepMountedFlag,
                                                                QMap<QString, QString>());

        QVERIFY(p.run({item}));
        QCOMPARE(item->_status, status);
        if (status == SyncFileItem::NormalError) {
            QCOMPARE(item->_errorString,
                     QStringLiteral("Could not create folder %1").arg(QDir::toNativeSeparators(p.local.file(path))));
            QCOMPARE(readFile(p.local.file(QStringLiteral("x"))), QByteArray("mine"));
            // The folder was not created, so the checks below do not apply.
            return;
        }
        QVERIFY(QFileInfo(p.local.file(path)).isDir());
        QVERIFY(recordOf(*p.journal, path).isDirectory());
        const bool readOnly = FileSystem::isFolderReadOnly(p.local.file(path).toStdString());
        QCOMPARE(readOnly, permissions == QLatin1String("G"));
        if (readOnly) {
            // Made writable again once the check is done, so that the temporary tree can be
            // removed.
            FileSystem::setFolderPermissions(p.local.file(path), FileSystem::FolderPermissions::ReadWrite);
        }
        // Lists files and not folders, so the new folder itself does not appear. What is left is
        // the conflict copy, or nothing when the file was deleted for the type change.
        const QStringList entries = QDir(p.local.path()).entryList(QDir::Files);
        if (status == SyncFileItem::Conflict) {
            QCOMPARE(entries.size(), 1);
            // The time in the name is that of the file written above, so only the beginning can be
            // compared.
            QVERIFY(entries.first().startsWith(QStringLiteral("d (conflicted copy ")));
            QCOMPARE(readFile(p.local.file(entries.first())), QByteArray("mine"));
        } else {
            QVERIFY(entries.isEmpty());
        }
    }

    // A server rename reaching the local folder. The file system is treated as
    // ignoring case here, so a target that differs from an existing name in case only
    // is a clash.
    void localRename_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QStringList>("onDisk");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("record"); // the record afterwards
        QTest::newRow("file") << false << QStringList{"a"} << SyncFileItem::Success << "" << "b";
        QTest::newRow("folder") << true << QStringList{"a/x.txt"} << SyncFileItem::Success << "" << "b";
        // The local file already has the target's name and nothing is left to move; the item still
        // succeeds and the record changes its path.
        QTest::newRow("file already moved") << false << QStringList{"b"} << SyncFileItem::Success << "" << "b";
        // B on disk and the target b are the same name when case is ignored, so the rename would
        // run into the other folder.
        QTest::newRow("folder clash") << true << QStringList{"a/x.txt", "B/y.txt"} << SyncFileItem::FileNameClash
                                      << "Folder a cannot be renamed because of a local file or folder name clash!" << "a";
        QTest::newRow("file clash") << false << QStringList{"a", "B"} << SyncFileItem::FileNameClash
                                    << "File a downloaded but it resulted in a local file name clash!" << "a";
    }

    void localRename()
    {
        QFETCH(bool, folder);
        QFETCH(QStringList, onDisk);
        QFETCH(SyncFileItem::Status, status);
        QFETCH(QString, text);
        QFETCH(QString, record);
        // The clash rows depend on this setting, which comes from the environment the test is
        // registered with.
        QVERIFY2(Utility::fsCasePreserving(), "registered with TANDREL_TEST_CASE_PRESERVING=1");
        Propagation p;
        QVERIFY(p.start());
        for (const QString &path : onDisk) {
            // The contents are the original path, so a file can be recognised after the rename:
            // b/x.txt must still contain "a/x.txt".
            QVERIFY(makeFile(p.local.file(path), path.toUtf8()));
        }
        const auto type = folder ? VorelEnums::ItemTypeDirectory : VorelEnums::ItemTypeFile;
        QVERIFY(writeRecord(*p.journal, QStringLiteral("a"), type));
        if (folder) {
            QVERIFY(writeRecord(*p.journal, QStringLiteral("a/x.txt")));
        }
        auto item = makeItem(QStringLiteral("a"), VorelEnums::VOREL_INSTRUCTION_RENAME, SyncFileItem::Down, type);
        item->_renameTarget = QStringLiteral("b");

        QVERIFY(p.run({item}));
        QCOMPARE(item->_status, status);
        QCOMPARE(item->_errorString, text);
        QVERIFY(hasRecord(*p.journal, record));
        // The record may exist under one of the two names, not under both.
        QCOMPARE(hasRecord(*p.journal, record == QLatin1String("a") ? QStringLiteral("b") : QStringLiteral("a")), false);
        if (status == SyncFileItem::Success) {
            QVERIFY(!QFileInfo::exists(p.local.file(QStringLiteral("a"))));
            // For a single file the expected contents are the name it had on disk before the run:
            // "a" when it was moved, "b" when it was already in place.
            QCOMPARE(readFile(p.local.file(folder ? QStringLiteral("b/x.txt") : QStringLiteral("b"))),
                     folder ? QByteArray("a/x.txt") : onDisk.first().toUtf8());
        }
        if (folder) {
            QCOMPARE(hasRecord(*p.journal, QStringLiteral("b/x.txt")), status == SyncFileItem::Success);
            QCOMPARE(hasRecord(*p.journal, QStringLiteral("a/x.txt")), status != SyncFileItem::Success);
        }
        if (status == SyncFileItem::Success && folder) {
            // The propagator remembers the rename, so that paths below the old folder name can be
            // mapped to the new one.
            QCOMPARE(p.propagator->_renamedDirectories.value(QStringLiteral("a")), QStringLiteral("b"));
        }
    }

    // A local folder rename is one MOVE: the items below it only have their records moved.
    void folderMoveCarriesItsChildren()
    {
        Propagation p;
        QVERIFY(p.start());
        QVERIFY(makeFile(p.serverPath(QStringLiteral("a/x.txt")), "x"));
        // The user has already renamed the folder locally, while the server and the journal still
        // call it a.
        QVERIFY(makeFile(p.local.file(QStringLiteral("b/x.txt")), "x"));
        QVERIFY(writeRecord(*p.journal, QStringLiteral("a"), VorelEnums::ItemTypeDirectory));
        QVERIFY(writeRecord(*p.journal, QStringLiteral("a/x.txt")));
        p.journal->setSelectiveSyncList(SyncJournalDb::BlackList, {QStringLiteral("a/skipped/")});
        auto folder = makeItem(QStringLiteral("a"), VorelEnums::VOREL_INSTRUCTION_RENAME, SyncFileItem::Up,
                               VorelEnums::ItemTypeDirectory);
        folder->_renameTarget = QStringLiteral("b");
        // The child has a rename item of its own with the new path. A MOVE for it would fail,
        // because the folder's MOVE has already taken the file along.
        auto child = makeItem(QStringLiteral("a/x.txt"), VorelEnums::VOREL_INSTRUCTION_RENAME, SyncFileItem::Up);
        child->_renameTarget = QStringLiteral("b/x.txt");

        // The folder comes before its child, in path order.
        QVERIFY(p.run({folder, child}));
        QCOMPARE(folder->_status, SyncFileItem::Success);
        QCOMPARE(child->_status, SyncFileItem::Success);
        // Two items, one request: the child succeeded without one.
        QCOMPARE(p.requests("MOVE").size(), 1);
        QCOMPARE(readFile(p.serverPath(QStringLiteral("b/x.txt"))), QByteArray("x"));
        QVERIFY(hasRecord(*p.journal, QStringLiteral("b")));
        QVERIFY(hasRecord(*p.journal, QStringLiteral("b/x.txt")));
        QVERIFY(!hasRecord(*p.journal, QStringLiteral("a")));
        QVERIFY(!hasRecord(*p.journal, QStringLiteral("a/x.txt")));
        bool ok = false;
        QCOMPARE(p.journal->getSelectiveSyncList(SyncJournalDb::BlackList, &ok), QStringList{QStringLiteral("b/skipped/")});
    }
};

int main(int argc, char **argv)
{
    // Has to come first. When the program was started as the helper that holds a file, holderMain
    // does that job and returns an exit code; a negative result means an ordinary test run. This
    // second role is why the usual QTest main macro is not used.
    if (const int code = holderMain(argc, argv); code >= 0) {
        return code;
    }
    QCoreApplication app(argc, argv);
    TestFileOperations test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_fileoperations.moc"
