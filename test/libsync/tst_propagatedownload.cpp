#include "bulkpropagatordownloadjob.h"
#include "journalfixture.h"
#include "propagatedownload.h"
#include "syncjournalfilerecord.h"
#include "syncrunharness.h"
#include "testutils.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>


using namespace TDC;
using namespace TDC::Test;

namespace {

QByteArray bytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        data[i] = char('a' + (i * 7) % 26);
    }
    return data;
}

// A fault rule for requests of method on paths matching glob.
TestServer::FaultRule faultOn(const QByteArray &method, const QString &glob)
{
    TestServer::FaultRule rule;
    rule.method = method;
    rule.pathGlob = glob;
    return rule;
}

// The GET requests the server saw for a path.
QList<TestServer::RecordedRequest> getsOf(TestServer::Server &server, const QString &file)
{
    QList<TestServer::RecordedRequest> gets;
    for (const auto &request : server.state().requests()) {
        if (request.method == "GET" && request.path.endsWith(QLatin1Char('/') + file)) {
            gets.append(request);
        }
    }
    return gets;
}

// A propagator over a local folder with a Cloud Files test Vfs, for the bulk placeholders.
class PlaceholderFixture
{
public:
    PlaceholderFixture()
        : journal(journals.openJournal())
        , vfs(new TestVfs(Vfs::WindowsCfApi))
        , account(Account::create())
        , propagator(account, local.path(), QStringLiteral("/"), journal.get(), bulkBlackList)
    {
        SyncOptions options;
        options._vfs = vfs;
        propagator.setSyncOptions(options);
    }

    JournalFixture journals;
    TemporaryTree local;
    std::unique_ptr<SyncJournalDb> journal;
    QSharedPointer<TestVfs> vfs;
    AccountPtr account;
    QSet<QString> bulkBlackList;
    TandrelPropagator propagator;
    QSignalSpy finished{&propagator, &TandrelPropagator::finished};
    QSignalSpy completed{&propagator, &TandrelPropagator::itemCompleted};
};

SyncFileItemPtr placeholderItem(const QString &path)
{
    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_originalFile = path;
    item->_instruction = VorelEnums::VOREL_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Down;
    item->_type = VorelEnums::ItemTypeVirtualFile;
    item->_modtime = 1700000000;
    item->_etag = "etag";
    item->_fileId = "id" + path.toUtf8();
    return item;
}

} // namespace

class TestPropagateDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TDC::Test::isolateUserFolders(); }

    void temporaryFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expectedPrefix");
        QTest::newRow("in a folder") << QStringLiteral("docs/report.pdf") << QStringLiteral("docs/.report.pdf.~");
        QTest::newRow("top level") << QStringLiteral("a.txt") << QStringLiteral(".a.txt.~");
        QTest::newRow("long name") << QString(250, QLatin1Char('x')) << QLatin1Char('.') + QString(242, QLatin1Char('x')) + QStringLiteral(".~");
    }

    void temporaryFileName()
    {
        QFETCH(QString, path);
        QFETCH(QString, expectedPrefix);
        for (int i = 0; i < 50; ++i) {
            const QString name = createDownloadTmpFileName(path);
            QVERIFY2(name.startsWith(expectedPrefix), qPrintable(name));
            static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{1,4}$"));
            QVERIFY2(hex.match(name.mid(expectedPrefix.size())).hasMatch(), qPrintable(name));
        }
    }

    // The header checks of the request, against the test server: a honoured range is
    // appended, a wrong range writes nothing, an ignored range starts the file over.
    void getFileJobRanges_data()
    {
        QTest::addColumn<QByteArray>("faultContentRange"); // empty: the server's own answer
        QTest::addColumn<bool>("ignoreRange");
        QTest::addColumn<bool>("expectOk");
        QTest::newRow("range honoured") << QByteArray() << false << true;
        QTest::newRow("wrong content-range") << QByteArray("bytes 10-4999/5000") << false << false;
        QTest::newRow("range ignored") << QByteArray() << true << true;
    }

    void getFileJobRanges()
    {
        QFETCH(QByteArray, faultContentRange);
        QFETCH(bool, ignoreRange);
        QFETCH(bool, expectOk);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QByteArray content = bytes(5000);
        QVERIFY(harness.writeServer(QStringLiteral("f.bin"), content));
        if (!faultContentRange.isEmpty()) {
            auto rule = faultOn("GET", QStringLiteral("*/f.bin"));
            rule.headers.append(TestServer::HttpHeaders::Entry("Content-Range", faultContentRange));
            harness.server().state().addFault(rule);
        }
        if (ignoreRange) {
            auto rule = faultOn("GET", QStringLiteral("*/f.bin"));
            rule.status = 200;
            rule.body = content;
            rule.headers.append(TestServer::HttpHeaders::Entry("ETag", "\"whole\""));
            harness.server().state().addFault(rule);
        }

        QBuffer device;
        QByteArray written = content.left(1000);
        device.setBuffer(&written);
        QVERIFY(device.open(QIODevice::Append));
        auto *job = new GETFileJob(harness.account(), QStringLiteral("/f.bin"), &device, {}, {}, 1000);
        QSignalSpy finished(job, &GETFileJob::finishedSignal);
        job->start();
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.count(), 1);

        const auto gets = getsOf(harness.server(), QStringLiteral("f.bin"));
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets.first().headers.value("Range"), QByteArray("bytes=1000-"));
        QCOMPARE(gets.first().headers.value("Accept-Ranges"), QByteArray("bytes"));
        if (expectOk) {
            QCOMPARE(job->errorStatus(), SyncFileItem::NoStatus);
            QCOMPARE(written, content);
            QCOMPARE(job->resumeStart(), ignoreRange ? 0 : 1000);
        } else {
            QCOMPARE(job->errorStatus(), SyncFileItem::NormalError);
            QCOMPARE(job->errorString(), QStringLiteral("Server returned wrong content-range"));
            QCOMPARE(written, content.left(1000));
        }
        QTest::qWait(0); // the job deletes itself
    }

    // A redirect's body never reaches the device; the second answer is checked again.
    void getFileJobRedirectWritesOnlyTheFile()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QByteArray content = bytes(3000);
        QVERIFY(harness.writeServer(QStringLiteral("target.bin"), content));
        auto rule = faultOn("GET", QStringLiteral("*/moved.bin"));
        rule.status = 302;
        rule.body = "redirect body that is not the file";
        rule.headers.append(TestServer::HttpHeaders::Entry("Location", harness.account()->davUrl().toString().toUtf8() + "target.bin"));
        harness.server().state().addFault(rule);

        QBuffer device;
        QVERIFY(device.open(QIODevice::WriteOnly));
        auto *job = new GETFileJob(harness.account(), QStringLiteral("/moved.bin"), &device, {}, {}, 0);
        QSignalSpy finished(job, &GETFileJob::finishedSignal);
        job->start();
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(job->errorStatus(), SyncFileItem::NoStatus);
        QCOMPARE(device.data(), content);
    }

    // Ten new online-only files of one folder: one call, ten records, each item reported
    // once; a case clash reports only the clashing item and creates nothing.
    void bulkPlaceholders_data()
    {
        QTest::addColumn<int>("clashing"); // -1: none
        QTest::newRow("all new") << -1;
        QTest::newRow("fourth clashes") << 3;
    }

    void bulkPlaceholders()
    {
        QFETCH(int, clashing);
        PlaceholderFixture fixture;
        QVERIFY(QDir(fixture.local.path()).mkpath(QStringLiteral("D")));
        SyncFileItemVector items{SyncFileItemPtr::create()};
        items.first()->_file = QStringLiteral("D");
        items.first()->_originalFile = QStringLiteral("D");
        items.first()->_type = VorelEnums::ItemTypeDirectory;
        items.first()->_instruction = VorelEnums::VOREL_INSTRUCTION_NONE;
        items.first()->_direction = SyncFileItem::Down;
        for (int i = 0; i < 10; ++i) {
            items.append(placeholderItem(QStringLiteral("D/file%1").arg(i)));
        }
        if (clashing >= 0) {
            QFile clash(fixture.local.path() + QStringLiteral("/D/FILE%1").arg(clashing));
            QVERIFY(clash.open(QIODevice::WriteOnly));
        }
        fixture.propagator.start(SyncFileItemVector(items));
        QVERIFY(fixture.finished.wait(5000) || fixture.finished.count() == 1);

        QMap<QString, int> reports;
        for (const auto &args : std::as_const(fixture.completed)) {
            const auto item = args.at(0).value<SyncFileItemPtr>();
            if (item->_type == VorelEnums::ItemTypeDirectory) {
                continue;
            }
            ++reports[item->_file];
            QCOMPARE(args.at(1).value<ErrorCategory>(),
                     item->_status == SyncFileItem::Success ? ErrorCategory::NoError : ErrorCategory::GenericError);
        }
        if (clashing < 0) {
            QCOMPARE(fixture.vfs->callsOf(QStringLiteral("createPlaceholders")).size(), 10);
            QCOMPARE(reports.size(), 10);
            for (int i = 1; i <= 10; ++i) {
                QCOMPARE(items[i]->_status, SyncFileItem::Success);
                SyncJournalFileRecord record;
                QVERIFY(fixture.journal->getFileRecord(items[i]->_file, &record));
                QVERIFY(record.isValid());
            }
        } else {
            QVERIFY(fixture.vfs->callsOf(QStringLiteral("createPlaceholders")).isEmpty());
            QCOMPARE(reports.keys(), QStringList{QStringLiteral("D/file%1").arg(clashing)});
            QCOMPARE(items[clashing + 1]->_status, SyncFileItem::FileNameClash);
        }
        for (auto it = reports.cbegin(); it != reports.cend(); ++it) {
            QCOMPARE(it.value(), 1);
        }
    }

    void newServerFileIsDownloaded()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QByteArray content = bytes(20000);
        QVERIFY(harness.writeServer(QStringLiteral("report.pdf"), content));
        const auto outcome = harness.run();
        QVERIFY(outcome.finished);
        QVERIFY(outcome.success);
        QCOMPARE(harness.localTree().value(QStringLiteral("report.pdf")), content);
        QVERIFY(harness.journalPaths().contains(QStringLiteral("report.pdf")));
        SyncJournalFileRecord record;
        QVERIFY(harness.journal().getFileRecord(QStringLiteral("report.pdf"), &record));
        QVERIFY(record.isValid());
        QCOMPARE(record._fileSize, qint64(content.size()));
        QVERIFY(!harness.journal().getDownloadInfo(QStringLiteral("report.pdf"))._valid);
        // No temporary file stays behind.
        const QStringList leftovers =
            QDir(harness.localRoot()).entryList({QStringLiteral(".report.pdf.~*")}, QDir::Files | QDir::Hidden);
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QLatin1Char(','))));
    }

    void changedServerFileReplacesLocal()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(QStringLiteral("a.txt"), "old contents"));
        QVERIFY(harness.recordSynced());
        const QByteArray fresh = "new contents from the server";
        QVERIFY(harness.writeServer(QStringLiteral("a.txt"), fresh, SyncRunHarness::seedTime().addSecs(60)));
        const auto outcome = harness.run();
        QVERIFY(outcome.success);
        QCOMPARE(harness.localTree().value(QStringLiteral("a.txt")), fresh);
    }

    // A body cut off mid-way stays as a resumable temporary file; the next run asks
    // for the rest with a Range request and ends with the whole file.
    void interruptedDownloadResumes()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QByteArray content = bytes(200000);
        QVERIFY(harness.writeServer(QStringLiteral("big.bin"), content));
        auto rule = faultOn("GET", QStringLiteral("*/big.bin"));
        rule.truncateBodyAt = 80000;
        rule.times = 2; // the request layer sends the request once more after a closed connection
        harness.server().state().addFault(rule);

        const auto first = harness.run();
        QVERIFY(first.finished);
        QVERIFY(!first.success);
        QVERIFY(!harness.localTree().contains(QStringLiteral("big.bin")));
        const auto info = harness.journal().getDownloadInfo(QStringLiteral("big.bin"));
        QVERIFY(info._valid);
        QVERIFY(QFileInfo(harness.localRoot() + info._tmpfile).size() > 0);

        harness.server().state().clearRequests();
        harness.journal().wipeErrorBlacklist(); // the failed item waits out its blacklist time otherwise
        const auto second = harness.run();
        const auto item = second.completedItem(QStringLiteral("big.bin"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(harness.localTree().value(QStringLiteral("big.bin")), content);
        const auto gets = getsOf(harness.server(), QStringLiteral("big.bin"));
        QCOMPARE(gets.size(), 1);
        QVERIFY(gets.first().headers.value("Range").startsWith("bytes="));
        QVERIFY(gets.first().headers.value("Range") != "bytes=0-");
        QVERIFY(!harness.journal().getDownloadInfo(QStringLiteral("big.bin"))._valid);
    }

    // The request layer repeats a request whose connection was closed; the bytes the
    // broken reply wrote must not stay in front of the new body.
    void repeatedRequestDoesNotDuplicateBytes()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QByteArray content = bytes(100000);
        QVERIFY(harness.writeServer(QStringLiteral("r.bin"), content));
        auto rule = faultOn("GET", QStringLiteral("*/r.bin"));
        rule.truncateBodyAt = 30000;
        rule.times = 1;
        harness.server().state().addFault(rule);
        const auto outcome = harness.run();
        QVERIFY(outcome.success);
        QCOMPARE(harness.localTree().value(QStringLiteral("r.bin")), content);
        QCOMPARE(getsOf(harness.server(), QStringLiteral("r.bin")).size(), 2);
    }

    // The transmission checksum: a matching "TD-Checksum" installs the file; a mismatch
    // asks a recent server once to recalculate, an older server's mismatch ends the item.
    void checksumValidation_data()
    {
        QTest::addColumn<bool>("rightHeader");
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<QByteArray>("patchAnswer"); // "right", "wrong" or empty: no PATCH expected
        QTest::addColumn<bool>("installed");
        QTest::newRow("matching header") << true << QStringLiteral("32.0.0") << QByteArray() << true;
        QTest::newRow("mismatch, old server") << false << QStringLiteral("23.0.0") << QByteArray() << false;
        QTest::newRow("mismatch, server agrees") << false << QStringLiteral("24.0.0") << QByteArray("right") << true;
        QTest::newRow("mismatch, server disagrees") << false << QStringLiteral("24.0.0") << QByteArray("wrong") << false;
    }

    void checksumValidation()
    {
        QFETCH(bool, rightHeader);
        QFETCH(QString, serverVersion);
        QFETCH(QByteArray, patchAnswer);
        QFETCH(bool, installed);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        harness.account()->setServerVersion(serverVersion);
        const QByteArray content = bytes(4000);
        QVERIFY(harness.writeServer(QStringLiteral("c.bin"), content));
        const QByteArray right = "SHA1:" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
        const QByteArray wrong = "SHA1:" + QByteArray(40, '0');
        auto get = faultOn("GET", QStringLiteral("*/c.bin"));
        get.headers.append(TestServer::HttpHeaders::Entry("TD-Checksum", rightHeader ? right : wrong));
        harness.server().state().addFault(get);
        auto patch = faultOn("PATCH", QStringLiteral("*/c.bin"));
        patch.status = 200;
        patch.headers.append(TestServer::HttpHeaders::Entry("TD-Checksum", patchAnswer == "right" ? right : wrong));
        harness.server().state().addFault(patch);

        const auto outcome = harness.run();
        const auto item = outcome.completedItem(QStringLiteral("c.bin"));
        QVERIFY(item);
        QCOMPARE(item->_status, installed ? SyncFileItem::Success : SyncFileItem::SoftError);
        QCOMPARE(harness.localTree().contains(QStringLiteral("c.bin")), installed);
        QList<TestServer::RecordedRequest> patches;
        for (const auto &request : harness.server().state().requests()) {
            if (request.method == "PATCH") {
                patches.append(request);
            }
        }
        QCOMPARE(patches.size(), patchAnswer.isEmpty() ? 0 : 1);
        if (!patches.isEmpty()) {
            QCOMPARE(patches.first().headers.value("X-Recalculate-Hash"), QByteArray("SHA1"));
        }
        if (!installed) {
            // The rejected download leaves nothing to resume.
            QVERIFY(!harness.journal().getDownloadInfo(QStringLiteral("c.bin"))._valid);
            QVERIFY(QDir(harness.localRoot()).entryList({QStringLiteral(".c.bin.~*")}, QDir::Files | QDir::Hidden).isEmpty());
        }
    }

    // A direct download URL is used only with a safe scheme, without the account's
    // credentials (also after a redirect), and with its cookie.
    void directDownloadUrl_data()
    {
        QTest::addColumn<QString>("directPath"); // below the server URL; a full URL when it has a scheme
        QTest::addColumn<bool>("usedDirectly");
        QTest::newRow("account's scheme") << QStringLiteral("/direct/d.bin") << true;
        QTest::newRow("redirected") << QStringLiteral("/direct/moved") << true;
        QTest::newRow("file scheme") << QStringLiteral("file:///etc/hostname") << false;
        QTest::newRow("bare host") << QStringLiteral("example.invalid/d.bin") << false;
    }

    void directDownloadUrl()
    {
        QFETCH(QString, directPath);
        QFETCH(bool, usedDirectly);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QByteArray content = bytes(3000);
        QVERIFY(harness.writeServer(QStringLiteral("d.bin"), content));
        const QString serverUrl = harness.server().url().toString();
        const QString url = directPath.startsWith(QLatin1Char('/')) ? serverUrl + directPath : directPath;
        harness.server().state().files(QStringLiteral("alice"))->updateMetadata(
            {QStringLiteral("d.bin")}, [&](TestServer::EntryMetadata &metadata) {
                metadata.properties.insert(QStringLiteral("{http://tandrel.org/ns}downloadURL"), url.toHtmlEscaped());
                metadata.properties.insert(QStringLiteral("{http://tandrel.org/ns}dDC"), QStringLiteral("session=abc"));
            });
        auto direct = faultOn("GET", QStringLiteral("/direct/d.bin"));
        direct.status = 200;
        direct.body = content;
        harness.server().state().addFault(direct);
        auto moved = faultOn("GET", QStringLiteral("/direct/moved"));
        moved.status = 302;
        moved.headers.append(TestServer::HttpHeaders::Entry("Location", (serverUrl + QStringLiteral("/direct/d.bin")).toUtf8()));
        harness.server().state().addFault(moved);

        const auto outcome = harness.run();
        const auto item = outcome.completedItem(QStringLiteral("d.bin"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(harness.localTree().value(QStringLiteral("d.bin")), content);

        int directGets = 0;
        int davGets = 0;
        for (const auto &request : harness.server().state().requests()) {
            if (request.method != "GET") {
                continue;
            }
            if (request.path.startsWith(QStringLiteral("/direct/"))) {
                ++directGets;
                QVERIFY2(!request.headers.contains("Authorization"), qPrintable(request.path));
                QCOMPARE(request.headers.value("Cookie"), QByteArray("session=abc"));
            } else if (request.path.endsWith(QStringLiteral("/d.bin"))) {
                ++davGets;
            }
        }
        QCOMPARE(directGets > 0, usedDirectly);
        QCOMPARE(davGets, usedDirectly ? 0 : 1);
    }

    // A download that would leave less than the free-space limit is not started, and
    // leaves no temporary file.
    void freeSpaceBelowLimit()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeServer(QStringLiteral("f.txt"), "contents"));
        harness.engine().setFreeDiskSpaceFunction([](const QString &) { return qint64(900) * 1000 * 1000; });
        const auto outcome = harness.run();
        const auto item = outcome.completedItem(QStringLiteral("f.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::DetailError);
        QCOMPARE(item->_errorString, QStringLiteral("The download would reduce free local disk space below the limit"));
        QVERIFY(getsOf(harness.server(), QStringLiteral("f.txt")).isEmpty());
        QVERIFY(QDir(harness.localRoot()).entryList({QStringLiteral(".f.txt.~*")}, QDir::Files | QDir::Hidden).isEmpty());
    }

    // A read-only folder is made writable for the download and read-only again when the
    // download fails. (After a success the folder's own job sets its final state.)
    void readOnlyParentIsRestoredAfterFailure()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(QStringLiteral("ro/a.txt"), "old"));
        QVERIFY(harness.recordSynced());
        QVERIFY(harness.writeServer(QStringLiteral("ro/a.txt"), "new contents", SyncRunHarness::seedTime().addSecs(60)));
        auto rule = faultOn("GET", QStringLiteral("*/ro/a.txt"));
        rule.status = 500;
        harness.server().state().addFault(rule);
        // The server does not let this user add to the folder, so it stays read-only here.
        harness.server().state().files(QStringLiteral("alice"))->updateMetadata(
            {QStringLiteral("ro")}, [](TestServer::EntryMetadata &metadata) { metadata.permissions = QStringLiteral("GDNV"); });
        const QString folder = harness.localRoot() + QStringLiteral("ro");
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
        const auto outcome = harness.run();
        struct stat st = {};
        QVERIFY(::stat(QFile::encodeName(folder).constData(), &st) == 0);
        const mode_t mode = st.st_mode & 0777;
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        QCOMPARE(mode & S_IWUSR, mode_t(0));
        const auto item = outcome.completedItem(QStringLiteral("ro/a.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(harness.localTree().value(QStringLiteral("ro/a.txt")), QByteArray("old"));
    }

    void bothChangedGivesConflictCopy()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(QStringLiteral("c.txt"), "base"));
        QVERIFY(harness.recordSynced());
        QVERIFY(harness.writeLocal(QStringLiteral("c.txt"), "local edit", SyncRunHarness::seedTime().addSecs(30)));
        QVERIFY(harness.writeServer(QStringLiteral("c.txt"), "server edit", SyncRunHarness::seedTime().addSecs(60)));
        const auto outcome = harness.run();
        QVERIFY(outcome.finished);
        const auto tree = harness.localTree();
        QCOMPARE(tree.value(QStringLiteral("c.txt")), QByteArray("server edit"));
        bool copyFound = false;
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            copyFound |= it.key().startsWith(QStringLiteral("c (conflicted copy ")) && it.value() == "local edit";
        }
        QVERIFY2(copyFound, qPrintable(tree.keys().join(QLatin1Char(','))));
        const auto item = outcome.completedItem(QStringLiteral("c.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::Conflict);
    }

    void deletedOnServerIsSoftError()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeServer(QStringLiteral("gone.txt"), "x"));
        auto rule = faultOn("GET", QStringLiteral("*/gone.txt"));
        rule.status = 404;
        harness.server().state().addFault(rule);
        const auto outcome = harness.run();
        const auto item = outcome.completedItem(QStringLiteral("gone.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->_errorString, QStringLiteral("File was deleted from server"));
        QVERIFY(!harness.localTree().contains(QStringLiteral("gone.txt")));
        QVERIFY(!harness.journal().getDownloadInfo(QStringLiteral("gone.txt"))._valid);
    }
};

QTEST_GUILESS_MAIN(TestPropagateDownload)
#include "tst_propagatedownload.moc"
