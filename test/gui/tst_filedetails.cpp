// The file details of a synced file and its tags, fetched from the test server, over a folder
// whose journal the test fills.
#include "account.h"
#include "filedetails.h"
#include "filetagmodel.h"
#include "folderfixture.h"
#include "logcapture.h"
#include "syncjournaldb.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "testvfs.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace TDC;

namespace {

const QString alice = QStringLiteral("alice");

// Replaces both tag lists of the entry, so leaving out systemTags clears any system tags it had.
// The path is split at the slashes: "Docs/a.txt" becomes the steps "Docs" and "a.txt" down alice's
// tree on the server.
void setTags(TestServer::Server &server, const QString &path, const QStringList &tags,
             const QList<TestServer::SystemTag> &systemTags = {})
{
    server.state().files(alice)->updateMetadata(path.split(u'/'), [&](TestServer::EntryMetadata &meta) {
        meta.tags = tags;
        meta.systemTags = systemTags;
    });
}

// Reads the rows through the model's own data() with its default display role, so the result has
// the texts and the order a view would get.
QStringList rows(const FileTagModel &model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row) {
        result << model.data(model.index(row)).toString();
    }
    return result;
}

// Waits until the model has the tags of one reply, or a failed request was logged.
bool waitForTags(FileTagModel &model, int expected)
{
    return QTest::qWaitFor([&model, expected] { return model.totalTags() == expected; }, 20000);
}

} // namespace

// The server fixture is started once, while init() empties the trees and builds a new folder
// before each test function and each data row. Tests therefore share no files, but they do share
// the server process state. The members are destroyed in reverse order: the folder goes first,
// then the fixture it was made from, then the folder manager.
class TestFileDetails : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    Test::FolderFixture _fixture;
    std::unique_ptr<Folder> _folder;

    TestServer::Server &server() { return _fixture.server.server; }
    QString local(const QString &relative) const { return _folder->path() + relative; }

    // A failed QVERIFY in this helper normally returns from the helper alone; the calling test is
    // marked as failed but runs on. Call it before setLocalPath(), because the lock state is
    // expected to be known as soon as that call returns.
    void addRecord(const QString &path, VorelEnums::ItemType type, const SyncJournalFileLockInfo &lock = {})
    {
        SyncJournalFileRecord record = Test::syncedRecord(path, type);
        record._lockstate = lock;
        QVERIFY(_folder->journalDb()->setFileRecord(record));
    }

    void makeFolder(std::unique_ptr<Vfs> vfs = {})
    {
        // The assignment below would build the new folder before destroying the old one, so the
        // old one has to be released here first.
        _folder.reset(); // one folder at a time on the journal
        _folder = _fixture.makeFolder(_fixture.definition(), std::move(vfs));
        // This hands over a raw pointer while _folder keeps the ownership, so it has to be
        // repeated whenever the folder is rebuilt.
        Test::setFileDetailsFolder(_folder.get());
    }

private slots:
    void initTestCase()
    {
        _folderMan = Test::setUpFolderProcess();
        QString error;
        QVERIFY2(_fixture.start(&error), qPrintable(error));
    }

    void init()
    {
        QVERIFY(_fixture.clearTrees());
        makeFolder();
    }

    void cleanup()
    {
        // The pointer is withdrawn before the folder is destroyed, so that no lookup can reach a
        // deleted folder.
        Test::setFileDetailsFolder(nullptr);
        _folder.reset();
    }

    void testTagRowsAndOverflow_data()
    {
        QTest::addColumn<int>("maxTags");
        QTest::addColumn<QStringList>("expectedRows");
        QTest::addColumn<QString>("overflow");
        // With five tags a maximum of 3 leaves a, b and c as rows and joins the other two as "d,
        // e". A maximum of 0 means no limit, and 9 is more than there are, so in both cases the
        // overflow text is empty.
        QTest::newRow("three of five") << 3 << QStringList{"a", "b", "c"} << "d, e";
        QTest::newRow("no maximum") << 0 << QStringList{"a", "b", "c", "d", "e"} << "";
        QTest::newRow("maximum above the count") << 9 << QStringList{"a", "b", "c", "d", "e"} << "";
    }

    void testTagRowsAndOverflow()
    {
        QFETCH(int, maxTags);
        QFETCH(QStringList, expectedRows);
        QFETCH(QString, overflow);
        QVERIFY(Test::writeFile(_fixture.serverRoot(), QStringLiteral("Docs/a.txt"), "x"));
        // User tags first, then system tags; the system tags carry attributes.
        setTags(server(), QStringLiteral("Docs/a.txt"), {"a", "b", "c"},
                {{QStringLiteral("d"), {{QStringLiteral("cr:id"), QStringLiteral("7")}}}, {QStringLiteral("e"), {}}});
        // Constructing the model with a path and an account is enough to start the request; the
        // test never calls fetchFileTags(). Only the server has the file here, as the model works
        // on the server path.
        FileTagModel model(QStringLiteral("/Docs/a.txt"), _fixture.server.account);
        QVERIFY(waitForTags(model, 5));
        // The spy is created after the reply has come in, so it counts the resets of setMaxTags()
        // and not those of the first fetch.
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setMaxTags(maxTags);
        QCOMPARE(rows(model), expectedRows);
        QCOMPARE(model.totalTags(), 5);
        QCOMPARE(model.overflowTagsString(), overflow);
        // A reset is expected just when the limit really cuts rows: 3 lies between 0 and 5 and
        // gives one, while 0 and 9 leave the rows as they are and give none.
        QCOMPARE(reset.size(), maxTags > 0 && maxTags < 5 ? 1 : 0);
        QCOMPARE(model.roleNames().value(Qt::DisplayRole), QByteArray("display"));
        QVERIFY(!model.data(model.index(0), Qt::EditRole).isValid());
        // The model is a flat list, so a row used as a parent has no children.
        QCOMPARE(model.rowCount(model.index(0)), 0);

        // The request asked for the tags, then the system tags, and nothing else.
        QByteArray body;
        // The loop keeps the body of the last matching request. If none matched, the body stays
        // empty, indexOf() returns -1 and the check below fails. It also fails when the system
        // tags are missing, as no position from 0 up is less than -1.
        for (const auto &request : Test::requestsOf(server(), "PROPFIND")) {
            if (request.path.endsWith(QLatin1String("/Docs/a.txt"))) {
                body = request.body;
            }
        }
        const int tags = body.indexOf("<tags xmlns=\"http://cirrane.org/ns\"");
        QVERIFY2(tags >= 0 && tags < body.indexOf("<system-tags xmlns=\"http://cirrane.org/ns\""), body.simplified().constData());
    }

    void testRepeatsKeptAndFailuresKeepTags()
    {
        QVERIFY(Test::writeFile(_fixture.serverRoot(), QStringLiteral("b.txt"), "x"));
        setTags(server(), QStringLiteral("b.txt"), {"same"}, {{QStringLiteral("same"), {}}});
        FileTagModel model(QStringLiteral("/b.txt"), _fixture.server.account);
        // A user tag and a system tag with the same name count as two, so the total is 2 and not
        // 1.
        QVERIFY(waitForTags(model, 2));
        QCOMPARE(rows(model), QStringList({"same", "same"}));

        // A failed request and an empty answer leave the tags as they were.
        Test::answer(server(), "PROPFIND", QStringLiteral("*/b.txt"), 500, "");
        Test::LogCapture log;
        QSignalSpy total(&model, &FileTagModel::totalTagsChanged);
        model.fetchFileTags();
        // The isEmpty() check guards last(), which must not be called on an empty list. The status
        // is compared because an earlier, successful request may still be in the server's log.
        QTRY_VERIFY_WITH_TIMEOUT(!Test::requestsOf(server(), "PROPFIND").isEmpty()
                                     && Test::requestsOf(server(), "PROPFIND").last().status == 500, 20000);
        // The server notes its answer before the client has dealt with it. The warning shows that
        // the client is done, and only then does a signal count of 0 mean anything.
        QTRY_VERIFY(log.hasWarning(QStringLiteral("File tag fetch request job ended with error.")));
        QCOMPARE(total.size(), 0);
        // The handler is called directly with a default-constructed reply, so this step needs no
        // server and its effect can be checked at once.
        model.processFileTagRequestFinished({});
        QCOMPARE(rows(model), QStringList({"same", "same"}));
    }

    void testSettersRefetch()
    {
        QVERIFY(Test::writeFile(_fixture.serverRoot(), QStringLiteral("one.txt"), "x"));
        QVERIFY(Test::writeFile(_fixture.serverRoot(), QStringLiteral("two.txt"), "x"));
        setTags(server(), QStringLiteral("one.txt"), {"first"});
        // The second file has two tags and the first has one, so the wait for 2 further down
        // cannot be met by tags left from the first file.
        setTags(server(), QStringLiteral("two.txt"), {"second", "third"});
        FileTagModel model(QStringLiteral("/one.txt"), _fixture.server.account);
        QVERIFY(waitForTags(model, 1));
        // Forgetting the first fetch lets the final count of 1 cover both setter calls: setting
        // the same path sends nothing, and the new path sends one request.
        server().state().clearRequests();
        QSignalSpy pathChanged(&model, &FileTagModel::serverRelativePathChanged);
        model.setServerRelativePath(QStringLiteral("/one.txt"));
        QCOMPARE(pathChanged.size(), 0);
        model.setServerRelativePath(QStringLiteral("/two.txt"));
        QCOMPARE(pathChanged.size(), 1);
        // No event loop runs between the setter and this check, so the reply cannot have been
        // processed yet.
        QCOMPARE(model.totalTags(), 0); // cleared at once, filled by the answer
        QVERIFY(waitForTags(model, 2));
        QCOMPARE(rows(model), QStringList({"second", "third"}));
        QCOMPARE(Test::requestsOf(server(), "PROPFIND").size(), 1);
    }

    // The rows sit on both sides of the unit limits, and the division drops the remainder. 3 *
    // 3600 - 60 is 10740 seconds, or 2.98 hours, and gives 2. 29 * 86400 + 86399 is 2591999, one
    // second short of 30 days, and still gives 29 days.
    void testAgeText_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("59 s") << qint64(59) << "59 second(s) ago";
        QTest::newRow("60 s") << qint64(60) << "1 minute(s) ago";
        QTest::newRow("2 h 59 min") << qint64(3 * 3600 - 60) << "2 hour(s) ago";
        QTest::newRow("29 days") << qint64(29 * 86400 + 86399) << "29 day(s) ago";
        QTest::newRow("30 days") << qint64(2592000) << "1 month(s) ago";
        // A month counts as 30 days, so 359 days make 11 full months. A year counts as 360 days:
        // 360 * 86400 is 31104000 seconds.
        QTest::newRow("359 days") << qint64(359 * 86400) << "11 month(s) ago";
        QTest::newRow("360 days") << qint64(31104000) << "1 year(s) ago";
        // A time in the future, such as one from a clock that runs ahead, is shown as 0 seconds
        // and not as a negative age.
        QTest::newRow("future") << qint64(-5) << "0 second(s) ago";
    }

    void testAgeText()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(FileDetails::lastChangedText(seconds), text);
    }

    void testDetailsOfLockedFile()
    {
        // The local file has 2048 bytes and the server's copy has one, so the expected "2.00 KiB"
        // can come only from the local file.
        QVERIFY(Test::writeFile(_fixture.localPath(), QStringLiteral("Docs/locked.txt"), QByteArray(2048, 'x')));
        QVERIFY(Test::writeFile(_fixture.serverRoot(), QStringLiteral("Docs/locked.txt"), "x"));
        setTags(server(), QStringLiteral("Docs/locked.txt"), {"red"});
        QFile file(local(QStringLiteral("Docs/locked.txt")));
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The file has to be open for setFileTime() to work. The age is 7800 seconds, 2 hours and
        // 10 minutes, which leaves 50 minutes before the text would change to 3 hours.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-2 * 3600 - 600), QFileDevice::FileModificationTime));
        file.close();
        SyncJournalFileLockInfo lock;
        lock._locked = true;
        lock._lockOwnerDisplayName = QStringLiteral("Bob");
        lock._lockTime = QDateTime::currentSecsSinceEpoch() - 60;
        lock._lockTimeout = 60 + 59; // expires in 59 seconds: 0 minutes
        addRecord(QStringLiteral("Docs/locked.txt"), VorelEnums::ItemTypeFile, lock);

        FileDetails details;
        QSignalSpy fileChanged(&details, &FileDetails::fileChanged);
        details.setLocalPath(local(QStringLiteral("Docs/locked.txt")));
        QCOMPARE(fileChanged.size(), 1);
        QCOMPARE(details.name(), QStringLiteral("locked.txt"));
        QCOMPARE(details.sizeString(), QStringLiteral("2.00 KiB"));
        QCOMPARE(details.lastChangedString(), QStringLiteral("2 hour(s) ago"));
        QCOMPARE(details.iconUrl(), QStringLiteral("image://tray-image-provider/:/fileicon") + local("Docs/locked.txt"));
        QCOMPARE(details.lockExpireString(), QStringLiteral("Locked by Bob - Expires in 0 minute(s)"));
        QVERIFY(!details.isFolder());
        QVERIFY(details.sharingAvailable());
        // The timer is kept for the check after the path change: the same object has to live on
        // and be stopped once the file shown has no lock.
        auto *timer = details.findChild<QTimer *>();
        QVERIFY(timer && timer->isActive());
        QCOMPARE(timer->interval(), 6000);
        QVERIFY(details.fileTagModel());
        QCOMPARE(details.fileTagModel()->serverRelativePath(), QStringLiteral("/Docs/locked.txt"));
        QVERIFY(waitForTags(*details.fileTagModel(), 1));

        // The next file has no journal row: nothing of the locked file stays, and its tags are
        // asked for under its own path.
        QVERIFY(Test::writeFile(_fixture.localPath(), QStringLiteral("fresh.txt"), "new"));
        // The guarded pointer turns null when the old model is deleted, which shows that a new
        // path replaces the model and does not reuse it.
        QPointer<FileTagModel> previous = details.fileTagModel();
        Test::LogCapture log;
        details.setLocalPath(local(QStringLiteral("fresh.txt")));
        QCOMPARE(details.lockExpireString(), QString());
        QVERIFY(!timer->isActive());
        QCOMPARE(details.fileTagModel()->serverRelativePath(), QStringLiteral("/fresh.txt"));
        // Objects given to deleteLater() go when the event loop gets to them; sending those events
        // here makes the deletion happen before the next check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(previous.isNull());
        // The server does not have the file: no tags.
        QTRY_VERIFY_WITH_TIMEOUT(log.hasWarning(QStringLiteral("File tag fetch request job ended with error.")), 20000);
        QCOMPARE(details.fileTagModel()->totalTags(), 0);
    }

    void testSamePathRebuildsTagModel()
    {
        QVERIFY(Test::writeFile(_fixture.localPath(), QStringLiteral("a.txt"), "x"));
        addRecord(QStringLiteral("a.txt"), VorelEnums::ItemTypeFile);
        FileDetails details;
        QSignalSpy pathChanged(&details, &FileDetails::localPathChanged);
        QSignalSpy modelChanged(&details, &FileDetails::fileTagModelChanged);
        details.setLocalPath(local(QStringLiteral("a.txt")));
        details.setLocalPath(local(QStringLiteral("a.txt")));
        details.setLocalPath(QString());
        // The path goes from unset to the file and then from the file to empty, which makes two
        // changes. Setting the same path again adds no signal for it.
        QCOMPARE(pathChanged.size(), 2);
        QCOMPARE(modelChanged.size(), 2);
    }

    void testOnlineOnlyFileInSuffixMode()
    {
        auto vfs = std::make_unique<Test::TestVfs>(Vfs::WithSuffix);
        // The suffix has to be read before the move, which leaves vfs null.
        const QString suffix = vfs->fileSuffix();
        makeFolder(std::move(vfs));
        // Both the local file and the journal row carry the suffix, but the server knows the file
        // without it, so the tags must be asked for under "/big.iso".
        const QString name = QStringLiteral("big.iso") + suffix;
        QVERIFY(Test::writeFile(_fixture.localPath(), name, ""));
        addRecord(name, VorelEnums::ItemTypeVirtualFile);
        FileDetails details;
        details.setLocalPath(local(name));
        QCOMPARE(details.fileTagModel()->serverRelativePath(), QStringLiteral("/big.iso"));
    }

    void testPathOutsideEveryFolder()
    {
        QTemporaryDir elsewhere;
        QVERIFY(Test::writeFile(elsewhere.path(), QStringLiteral("x.txt"), "x"));
        FileDetails details;
        QSignalSpy fileChanged(&details, &FileDetails::fileChanged);
        Test::LogCapture log;
        details.setLocalPath(elsewhere.path() + QStringLiteral("/x.txt"));
        // The lookup of the folder happens inside setLocalPath(), so the warning can be checked
        // without waiting. The name is still set, while the tag model stays null and no change of
        // the file is reported.
        QVERIFY(log.hasWarning(QStringLiteral("No folder found for path:")));
        QCOMPARE(details.name(), QStringLiteral("x.txt"));
        QCOMPARE(fileChanged.size(), 0);
        QVERIFY(!details.fileTagModel());
    }

    void testWatcherRefreshes()
    {
        QVERIFY(Test::writeFile(_fixture.localPath(), QStringLiteral("w.txt"), "x"));
        FileDetails details;
        details.setLocalPath(local(QStringLiteral("w.txt")));
        // The spy is created after the path is set, so it counts only what the write below causes.
        QSignalSpy fileChanged(&details, &FileDetails::fileChanged);
        QVERIFY(Test::writeFile(_fixture.localPath(), QStringLiteral("w.txt"), QByteArray(4096, 'y')));
        // One write can reach the watcher as several notifications, so the exact number is left
        // open.
        QTRY_VERIFY_WITH_TIMEOUT(fileChanged.size() >= 1, 10000);
        QCOMPARE(details.sizeString(), QStringLiteral("4.00 KiB"));
    }
};

// Provides main() with an application object and runs the private slots as tests. The include that
// follows brings in the meta-object code, which a Q_OBJECT class declared in a .cpp file needs.
QTEST_MAIN(TestFileDetails)
#include "tst_filedetails.moc"
