#include "bulkpropagatordownloadjob.h"
#include "davnamespaces.h"
#include "filesystem.h"
#include "journalfixture.h"
#include "logcapture.h"
#include "propagatedownload.h"
#include "syncjournalfilerecord.h"
#include "syncrunharness.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "utility.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <optional>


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

// The content checksum the journal recorded for path, and the one content has.
QByteArray recordedChecksum(SyncRunHarness &harness, const QString &path)
{
    SyncJournalFileRecord record;
    return harness.journal().getFileRecord(path, &record) ? record._checksumHeader : QByteArray("<no record>");
}
QByteArray sha1Header(const QByteArray &content)
{
    return "SHA1:" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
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

// A local file a hostile redirect points at.
QString secretFile()
{
    static QTemporaryDir dir;
    return dir.path() + QStringLiteral("/secret.txt");
}

// The server's ETag of one of alice's files, as discovery records it.
QByteArray serverEtag(SyncRunHarness &harness, const QString &path)
{
    return harness.server().state().files(QStringLiteral("alice"))->etag(path.split(QLatin1Char('/')));
}

// The listing announces the SHA1 checksum of content for path.
void listChecksum(SyncRunHarness &harness, const QString &path, const QByteArray &content)
{
    const QString checksum = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
    harness.server().state().files(QStringLiteral("alice"))->updateMetadata(
        path.split(QLatin1Char('/')), [&](TestServer::EntryMetadata &metadata) {
            metadata.properties.insert(QStringLiteral("{http://tandrel.org/ns}checksums"),
                                       QStringLiteral("<td:checksum>SHA1:%1</td:checksum>").arg(checksum));
        });
}

void setDownloadBehaviour(SyncRunHarness &harness, const std::function<void(TestServer::DownloadBehaviour &)> &change)
{
    TestServer::DownloadBehaviour behaviour;
    change(behaviour);
    harness.server().state().setDownloadBehaviour(behaviour);
}


// A temporary file and download record as an interrupted download leaves them.
// The temporary file of an interrupted run and its record, with the file's inode as the client
// records it (withInode), or as a version that kept none did.
bool plantPartialDownload(SyncRunHarness &harness, const QString &path, const QString &tmpName,
                          const QByteArray &partial, bool withInode = true)
{
    SyncJournalDb::DownloadInfo info;
    info._tmpfile = tmpName;
    info._etag = serverEtag(harness, path);
    info._valid = true;
    if (!writeFile(harness.localRoot(), tmpName, partial)
        || (withInode && !FileSystem::getInode(harness.localRoot() + tmpName, &info._inode))) {
        return false;
    }
    harness.journal().setDownloadInfo(path, info);
    return true;
}

// Records the size of every write, to see the blocks a download writes in.
class BlockRecorder : public QBuffer
{
public:
    QList<qint64> sizes;

protected:
    qint64 writeData(const char *data, qint64 size) override
    {
        sizes.append(size);
        return QBuffer::writeData(data, size);
    }
};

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
        // On disk a name counts bytes: 84 CJK characters (252 bytes) keep 80 (240 bytes),
        // 63 emoji (252 bytes) keep 60, and 121 emoji after an "x" (243 UTF-16 units) are
        // not cut between the two halves of one.
        const QString cjk = QStringLiteral("\u65e5");
        const QString emoji = QStringLiteral("\U0001F389");
        QTest::newRow("long CJK name") << QStringLiteral("d/") + cjk.repeated(84)
                                       << QStringLiteral("d/.") + cjk.repeated(80) + QStringLiteral(".~");
        QTest::newRow("long emoji name") << emoji.repeated(63) << QLatin1Char('.') + emoji.repeated(60) + QStringLiteral(".~");
        QTest::newRow("emoji across the cut") << QLatin1Char('x') + emoji.repeated(121)
                                              << QStringLiteral(".x") + emoji.repeated(60) + QStringLiteral(".~");
    }

    void temporaryFileName()
    {
        QFETCH(QString, path);
        QFETCH(QString, expectedPrefix);
        for (int i = 0; i < 50; ++i) {
            const QString name = createDownloadTmpFileName(path);
            QVERIFY2(name.startsWith(expectedPrefix), qPrintable(name));
            static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{8}$"));
            QVERIFY2(hex.match(name.mid(expectedPrefix.size())).hasMatch(), qPrintable(name));
            QVERIFY(QFile::encodeName(name.mid(name.lastIndexOf(QLatin1Char('/')) + 1)).size() <= 255);
        }
    }

    // The header checks of the request, against the test server: a honoured range is
    // appended; a wrong range or another ETag writes nothing; an ignored range starts
    // the file over.
    void getFileJobRanges_data()
    {
        QTest::addColumn<QByteArray>("faultContentRange"); // empty: the server's own answer
        QTest::addColumn<bool>("ignoreRange");
        QTest::addColumn<QByteArray>("expectedEtag"); // "server": the file's ETag
        QTest::addColumn<QString>("error"); // empty: success
        QTest::newRow("range honoured") << QByteArray() << false << QByteArray("server") << QString();
        QTest::newRow("wrong content-range") << QByteArray("bytes 10-4999/5000") << false << QByteArray()
                                             << QStringLiteral("Server returned wrong content-range");
        QTest::newRow("range ignored") << QByteArray() << true << QByteArray() << QString();
        QTest::newRow("another etag") << QByteArray() << false << QByteArray("other")
                                      << QStringLiteral("We received a different E-Tag for resuming. Retrying next time.");
    }

    void getFileJobRanges()
    {
        QFETCH(QByteArray, faultContentRange);
        QFETCH(bool, ignoreRange);
        QFETCH(QByteArray, expectedEtag);
        QFETCH(QString, error);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QByteArray content = bytes(5000);
        QVERIFY(harness.writeServer(QStringLiteral("f.bin"), content));
        if (!faultContentRange.isEmpty()) {
            auto rule = faultOn("GET", QStringLiteral("*/f.bin"));
            rule.headers.append(TestServer::HttpHeaders::Entry("Content-Range", faultContentRange));
            harness.server().state().addFault(rule);
        }
        setDownloadBehaviour(harness, [&](auto &behaviour) { behaviour.ignoreRanges = ignoreRange; });
        if (expectedEtag == "server") {
            expectedEtag = serverEtag(harness, QStringLiteral("f.bin"));
        }

        QBuffer device;
        QByteArray written = content.left(1000);
        device.setBuffer(&written);
        QVERIFY(device.open(QIODevice::Append));
        auto *job = new GETFileJob(harness.account(), QStringLiteral("/f.bin"), &device, {}, expectedEtag, 1000);
        QSignalSpy finished(job, &GETFileJob::finishedSignal);
        job->start();
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.count(), 1);

        const auto gets = getsOf(harness.server(), QStringLiteral("f.bin"));
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets.first().headers.value("Range"), QByteArray("bytes=1000-"));
        QCOMPARE(gets.first().headers.value("Accept-Ranges"), QByteArray("bytes"));
        if (error.isEmpty()) {
            QCOMPARE(job->errorStatus(), SyncFileItem::NoStatus);
            QCOMPARE(written, content);
            QCOMPARE(job->resumeStart(), ignoreRange ? 0 : 1000);
        } else {
            QCOMPARE(job->errorStatus(), SyncFileItem::NormalError);
            QCOMPARE(job->errorString(), error);
            QCOMPARE(written, content.left(1000));
        }
        QTest::qWait(0); // the job deletes itself
    }

    // A job out of bandwidth quota reads nothing until it gets more; under the limit it
    // writes in blocks of at most 8192 bytes.
    void getFileJobWaitsForQuota()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QByteArray content = bytes(100000);
        QVERIFY(harness.writeServer(QStringLiteral("q.bin"), content));

        BlockRecorder device;
        QVERIFY(device.open(QIODevice::WriteOnly));
        auto *job = new GETFileJob(harness.account(), QStringLiteral("/q.bin"), &device, {}, {}, 0);
        QSignalSpy finished(job, &GETFileJob::finishedSignal);
        job->setBandwidthLimited(true); // and no quota yet
        job->start();
        QTRY_VERIFY(job->reply() && job->reply()->bytesAvailable() > 0);
        QCoreApplication::processEvents();
        QVERIFY(device.data().isEmpty());

        job->giveBandwidthQuota(20000);
        QTRY_COMPARE(device.data().size(), 20000);
        QCoreApplication::processEvents();
        QCOMPARE(device.data().size(), 20000);
        QCOMPARE(finished.count(), 0);
        QVERIFY(std::all_of(device.sizes.cbegin(), device.sizes.cend(), [](qint64 size) { return size <= 8192; }));

        job->setBandwidthLimited(false);
        QVERIFY(finished.wait(10000));
        QCOMPARE(device.data(), content);
    }

    // An encrypted download is decrypted as it comes, whatever the reads: here the last
    // read brings the bare 16-byte tag, which yields no plain text and still succeeds.
    void encryptedDownloadEndingInTheBareTag_data()
    {
        QTest::addColumn<QList<qint64>>("quotas");
        QTest::newRow("tag alone") << QList<qint64>{1000, 16};
        QTest::newRow("tag cut in two") << QList<qint64>{1008, 8};
        QTest::newRow("all at once") << QList<qint64>{1016};
        // A block that ends inside the tag is held back until the tag is whole.
        QTest::newRow("block ends 4 bytes into the tag") << QList<qint64>{1004, 12};
        QTest::newRow("three blocks across the tag") << QList<qint64>{990, 20, 6};
        QTest::newRow("byte by byte through the tag") << QList<qint64>{999, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    }
    void encryptedDownloadEndingInTheBareTag()
    {
        QFETCH(QList<qint64>, quotas);
        SyncRunHarness harness;
        QVERIFY(harness.start());
        FolderMetadata::EncryptedFile file;
        file.encryptionKey = EncryptionHelper::generateRandom(16);
        file.initializationVector = EncryptionHelper::generateRandom(16);
        const QByteArray content = bytes(1000);
        QByteArray sealed;
        QVERIFY(EncryptionHelper::dataEncryption(file.encryptionKey, file.initializationVector, content, sealed,
                                                 file.authenticationTag));
        QVERIFY(harness.writeServer(QStringLiteral("e.bin"), sealed));

        QBuffer device;
        QVERIFY(device.open(QIODevice::WriteOnly));
        auto *job = new GETEncryptedFileJob(harness.account(), QStringLiteral("/e.bin"), &device, {}, {}, 0, file);
        QPointer<GETEncryptedFileJob> alive(job);
        std::optional<SyncFileItem::Status> status;
        connect(job, &GETFileJob::finishedSignal, this, [&status, job] { status = job->errorStatus(); });
        job->setBandwidthLimited(true);
        job->start();
        QTRY_VERIFY(job->reply() && job->reply()->bytesAvailable() == sealed.size());
        for (const qint64 quota : quotas) {
            job->giveBandwidthQuota(quota);
            QCoreApplication::processEvents();
        }
        if (alive) {
            job->setBandwidthLimited(false);
        }
        QTRY_VERIFY(status.has_value());
        QCOMPARE(*status, SyncFileItem::NoStatus);
        QCOMPARE(device.data(), content);
    }

    // A server that stops answering ends the job once, with a fatal error.
    void getFileJobTimesOut()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeServer(QStringLiteral("slow.bin"), bytes(1000)));
        auto rule = faultOn("GET", QStringLiteral("*/slow.bin"));
        rule.delayMs = 1000;
        harness.server().state().addFault(rule);

        QBuffer device;
        QVERIFY(device.open(QIODevice::WriteOnly));
        auto *job = new GETFileJob(harness.account(), QStringLiteral("/slow.bin"), &device, {}, {}, 0);
        QSignalSpy finished(job, &GETFileJob::finishedSignal);
        job->setTimeout(100);
        job->start();
        QVERIFY(finished.wait(5000));
        QCOMPARE(job->errorStatus(), SyncFileItem::FatalError);
        QCOMPARE(job->errorString(), QStringLiteral("Connection Timeout"));
        QTest::qWait(0);
        QCOMPARE(finished.count(), 1);
        QVERIFY(device.data().isEmpty());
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
    // once; a case clash reports only the clashing item and creates nothing. A name that
    // differs only in letter case clashes only where the file system ignores case (CTest
    // runs this binary with both settings).
    void bulkPlaceholders_data()
    {
        QTest::addColumn<int>("clashing"); // -1: none
        QTest::addColumn<bool>("metadataFails");
        QTest::newRow("all new") << -1 << false;
        QTest::newRow("fourth clashes") << 3 << false;
        QTest::newRow("metadata update fails") << -1 << true;
    }

    void bulkPlaceholders()
    {
        QFETCH(int, clashing);
        QFETCH(bool, metadataFails);
        PlaceholderFixture fixture;
        if (metadataFails) {
            fixture.vfs->setPlaceholderResult(TestVfs::PlaceholderResult(QStringLiteral("disk on fire")));
        }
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
        if (metadataFails) {
            // The first failure ends the job; that item is reported once, with it.
            QCOMPARE(reports.keys(), QStringList{QStringLiteral("D/file0")});
            QCOMPARE(items[1]->_status, SyncFileItem::FatalError);
            QCOMPARE(items[1]->_errorString, QStringLiteral("Error updating metadata: disk on fire"));
        } else if (clashing < 0 || !Utility::fsCasePreserving()) {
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

    // Dehydration frees a hydrated file's bytes through the Vfs and records the file
    // again; a file changed since discovery is left alone.
    void dehydration_data()
    {
        QTest::addColumn<bool>("changedSinceDiscovery");
        QTest::newRow("unchanged") << false;
        QTest::newRow("changed since discovery") << true;
    }

    void dehydration()
    {
        QFETCH(bool, changedSinceDiscovery);
        PlaceholderFixture fixture;
        QVERIFY(writeFile(fixture.local.path(), QStringLiteral("h.txt"), "hydrated bytes",
                          QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC)));
        SyncJournalFileRecord old;
        old._path = "h.txt";
        old._type = VorelEnums::ItemTypeFile;
        old._modtime = 1700000000;
        old._fileSize = 14;
        old._etag = "old";
        old._fileId = "idh";
        QVERIFY(FileSystem::getInode(fixture.local.path() + QStringLiteral("/h.txt"), &old._inode));
        QVERIFY(fixture.journal->setFileRecord(old));

        auto item = placeholderItem(QStringLiteral("h.txt"));
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_SYNC;
        item->_type = VorelEnums::ItemTypeVirtualFileDehydration;
        item->_size = 14;
        item->_previousSize = changedSinceDiscovery ? 10 : 14;
        item->_previousModtime = 1700000000;
        fixture.propagator.start(SyncFileItemVector{item});
        QVERIFY(fixture.finished.wait(5000) || fixture.finished.count() == 1);

        SyncJournalFileRecord record;
        QVERIFY(fixture.journal->getFileRecord(QStringLiteral("h.txt"), &record));
        if (changedSinceDiscovery) {
            QCOMPARE(item->_status, SyncFileItem::SoftError);
            QCOMPARE(item->_errorString, QStringLiteral("File has changed since discovery"));
            QVERIFY(fixture.vfs->callsOf(QStringLiteral("dehydratePlaceholder")).isEmpty());
            QCOMPARE(record._etag, QByteArray("old"));
        } else {
            QCOMPARE(item->_status, SyncFileItem::Success);
            QCOMPARE(fixture.vfs->callsOf(QStringLiteral("dehydratePlaceholder")).size(), 1);
            QCOMPARE(record._etag, QByteArray("etag"));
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
    // for the rest with a Range request and ends with the whole file. (Within the run the
    // rest is asked for a few times too; cut every time, the run gives up.)
    void interruptedDownloadResumes()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QByteArray content = bytes(200000);
        QVERIFY(harness.writeServer(QStringLiteral("big.bin"), content));
        auto rule = faultOn("GET", QStringLiteral("*/big.bin"));
        rule.truncateBodyAt = 5000;
        harness.server().state().addFault(rule);

        const auto first = harness.run();
        QVERIFY(first.finished);
        QVERIFY(!first.success);
        QVERIFY(!harness.localTree().contains(QStringLiteral("big.bin")));
        const auto info = harness.journal().getDownloadInfo(QStringLiteral("big.bin"));
        QVERIFY(info._valid);
        QVERIFY(QFileInfo(harness.localRoot() + info._tmpfile).size() > 0);

        // Whether the request was sent again depends on timing: a cut left unused must not
        // fall on the next run. The request layer may even send it again once the run is
        // over; such a late copy carries the first request's id.
        QSet<QByteArray> firstRunIds;
        for (const auto &get : getsOf(harness.server(), QStringLiteral("big.bin"))) {
            firstRunIds.insert(get.headers.value("X-Request-ID"));
        }
        harness.server().state().clearFaults();
        harness.server().state().clearRequests();
        harness.journal().wipeErrorBlacklist(); // the failed item waits out its blacklist time otherwise
        Test::LogCapture log;
        const auto second = harness.run();
        const auto item = second.completedItem(QStringLiteral("big.bin"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(harness.localTree().value(QStringLiteral("big.bin")), content);
        // The temporary file was on disk when the second run looked at the folder: it is
        // the client's own and never becomes an item of its own (an upload).
        QVERIFY(!second.completedItem(info._tmpfile));
        QVERIFY(!harness.serverTree().contains(info._tmpfile));
        auto gets = getsOf(harness.server(), QStringLiteral("big.bin"));
        gets.removeIf([&firstRunIds](const auto &get) { return firstRunIds.contains(get.headers.value("X-Request-ID")); });
        QCOMPARE(gets.size(), 1);
        QVERIFY(gets.first().headers.value("Range").startsWith("bytes="));
        QVERIFY(gets.first().headers.value("Range") != "bytes=0-");
        QVERIFY(!harness.journal().getDownloadInfo(QStringLiteral("big.bin"))._valid);
        // Only the rest went through this run: the file is read for its checksum.
        QCOMPARE(recordedChecksum(harness, QStringLiteral("big.bin")), sha1Header(content));
        QVERIFY(!log.hasMessage(QStringLiteral("computed while downloading")));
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
        Test::LogCapture log;
        const auto outcome = harness.run();
        QVERIFY(outcome.success);
        QCOMPARE(harness.localTree().value(QStringLiteral("r.bin")), content);
        QCOMPARE(getsOf(harness.server(), QStringLiteral("r.bin")).size(), 2);
        // The checksum computed while writing starts again with the body.
        QCOMPARE(recordedChecksum(harness, QStringLiteral("r.bin")), sha1Header(content));
        QVERIFY(log.hasMessage(QStringLiteral("computed while downloading")));
    }

    // The request sent again after a cut answer may be refused in turn; the item still
    // ends at once with an error, and no byte of either answer stays in the file.
    void refusalAfterTheRepeatEndsTheItem_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("location"); // empty: the file's own address
        QTest::addColumn<QString>("error");

        const QString notHttp
            = QStringLiteral("The server redirected the request to an address that is not an http or https one (%1).");
        QTest::newRow("301 to javascript")
            << 301 << QByteArray("javascript:x") << notHttp.arg(QStringLiteral("javascript"));
        QTest::newRow("307 to javascript")
            << 307 << QByteArray("javascript:x") << notHttp.arg(QStringLiteral("javascript"));
        QTest::newRow("302 to a local file")
            << 302 << QByteArray("file:///etc/passwd") << notHttp.arg(QStringLiteral("file"));
        QTest::newRow("308 to ftp") << 308 << QByteArray("ftp://127.0.0.1/r.bin") << notHttp.arg(QStringLiteral("ftp"));
        QTest::newRow("303 to itself") << 303 << QByteArray() << QString();
        QTest::newRow("401") << 401 << QByteArray() << QString();
    }

    void refusalAfterTheRepeatEndsTheItem()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, location);
        QFETCH(QString, error);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeServer(QStringLiteral("r.bin"), bytes(100000)));
        auto cut = faultOn("GET", QStringLiteral("*/r.bin"));
        cut.truncateBodyAt = 30000;
        cut.times = 1;
        harness.server().state().addFault(cut);
        auto refusal = faultOn("GET", QStringLiteral("*/r.bin"));
        refusal.status = status;
        refusal.body = "not the file";
        refusal.headers.append(TestServer::HttpHeaders::Entry(
            "Location", location.isEmpty() ? harness.account()->davUrl().toEncoded() + "r.bin" : location));
        refusal.headers.append(TestServer::HttpHeaders::Entry("WWW-Authenticate", "Basic realm=\"x\""));
        harness.server().state().addFault(refusal);
        Test::LogCapture log;

        auto outcome = harness.run(std::chrono::seconds(20));
        QVERIFY(outcome.finished);
        if (!log.hasMessage(QStringLiteral("Restarting \"GET\""))) {
            // The request layer can end a cut reply without an error, depending on when it
            // sees the close: the item then ends short, and the next run's request for the
            // rest is the repeat that meets the refusal.
            const auto shortItem = outcome.completedItem(QStringLiteral("r.bin"));
            QVERIFY(shortItem);
            QCOMPARE(shortItem->_errorString, QStringLiteral("The file could not be downloaded completely."));
            QCOMPARE(getsOf(harness.server(), QStringLiteral("r.bin")).size(), 1);
            outcome = harness.run(std::chrono::seconds(20));
            QVERIFY(outcome.finished);
        }
        // (A challenge may be answered once more with the credentials.)
        QVERIFY(getsOf(harness.server(), QStringLiteral("r.bin")).size() >= 2);
        const auto item = outcome.completedItem(QStringLiteral("r.bin"));
        QVERIFY(item);
        QVERIFY(item->_status != SyncFileItem::Success);
        if (!error.isEmpty()) {
            QCOMPARE(item->_errorString, error);
        }
        QVERIFY(!harness.localTree().contains(QStringLiteral("r.bin")));
    }

    // The transmission checksum: "TD-Checksum" first, else "Content-MD5"; a mismatch asks
    // a recent server once to recalculate, an older server's mismatch ends the item and
    // leaves nothing to resume. The record gets the preferred checksum type (SHA1).
    void checksumValidation_data()
    {
        QTest::addColumn<int>("checksumMode");
        QTest::addColumn<QByteArray>("contentMd5"); // "right", "wrong" or empty: none
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<QByteArray>("patchAnswer"); // "server": its own recalculation, "wrong", empty: no PATCH
        QTest::addColumn<bool>("installed");
        const int right = int(TestServer::GetChecksum::Right);
        const int wrong = int(TestServer::GetChecksum::Wrong);
        const int none = int(TestServer::GetChecksum::None);
        QTest::newRow("matching header") << right << QByteArray() << QStringLiteral("32.0.0") << QByteArray() << true;
        QTest::newRow("header before a wrong MD5") << right << QByteArray("wrong") << QStringLiteral("23.0.0") << QByteArray() << true;
        QTest::newRow("MD5 only") << none << QByteArray("right") << QStringLiteral("23.0.0") << QByteArray() << true;
        QTest::newRow("wrong MD5 only") << none << QByteArray("wrong") << QStringLiteral("23.0.0") << QByteArray() << false;
        QTest::newRow("no checksum") << none << QByteArray() << QStringLiteral("32.0.0") << QByteArray() << true;
        QTest::newRow("mismatch, old server") << wrong << QByteArray() << QStringLiteral("23.0.0") << QByteArray() << false;
        QTest::newRow("mismatch, server agrees") << wrong << QByteArray() << QStringLiteral("24.0.0") << QByteArray("server") << true;
        QTest::newRow("mismatch, server disagrees") << wrong << QByteArray() << QStringLiteral("24.0.0") << QByteArray("wrong") << false;
    }

    void checksumValidation()
    {
        QFETCH(int, checksumMode);
        QFETCH(QByteArray, contentMd5);
        QFETCH(QString, serverVersion);
        QFETCH(QByteArray, patchAnswer);
        QFETCH(bool, installed);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        harness.account()->setServerVersion(serverVersion);
        const QByteArray content = bytes(4000);
        QVERIFY(harness.writeServer(QStringLiteral("c.bin"), content));
        setDownloadBehaviour(harness, [&](auto &behaviour) {
            behaviour.checksum = TestServer::GetChecksum(checksumMode);
            behaviour.contentMd5 = contentMd5 == "right";
        });
        if (contentMd5 == "wrong") {
            auto get = faultOn("GET", QStringLiteral("*/c.bin"));
            get.headers.append(TestServer::HttpHeaders::Entry("Content-MD5", QByteArray(32, '0')));
            harness.server().state().addFault(get);
        }
        if (patchAnswer == "wrong") {
            auto patch = faultOn("PATCH", QStringLiteral("*/c.bin"));
            patch.status = 200;
            patch.headers.append(TestServer::HttpHeaders::Entry("TD-Checksum", "SHA1:" + QByteArray(40, '0')));
            harness.server().state().addFault(patch);
        }

        const auto outcome = harness.run();
        const auto item = outcome.completedItem(QStringLiteral("c.bin"));
        QVERIFY(item);
        QCOMPARE(item->_status, installed ? SyncFileItem::Success : SyncFileItem::SoftError);
        QCOMPARE(harness.localTree().value(QStringLiteral("c.bin")), installed ? content : QByteArray());
        const auto patches = requestsOf(harness.server(), "PATCH");
        QCOMPARE(patches.size(), patchAnswer.isEmpty() ? 0 : 1);
        if (!patches.isEmpty()) {
            QCOMPARE(patches.first().headers.value("X-Recalculate-Hash"), QByteArray("SHA1"));
        }
        if (installed) {
            QCOMPARE(recordedChecksum(harness, QStringLiteral("c.bin")), sha1Header(content));
        } else {
            QVERIFY(!harness.journal().getDownloadInfo(QStringLiteral("c.bin"))._valid);
            QVERIFY(QDir(harness.localRoot()).entryList({QStringLiteral(".c.bin.~*")}, QDir::Files | QDir::Hidden).isEmpty());
        }
    }

    // The temporary file of an earlier run that already holds every byte is installed
    // without a request, but only when it matches the server's checksum.
    void completeTemporaryFileIsValidated_data()
    {
        QTest::addColumn<bool>("rightContent");
        QTest::newRow("right content") << true;
        QTest::newRow("other content of the same size") << false;
    }

    void completeTemporaryFileIsValidated()
    {
        QFETCH(bool, rightContent);
        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QByteArray content = bytes(3000);
        QVERIFY(harness.writeServer(QStringLiteral("done.bin"), content));
        listChecksum(harness, QStringLiteral("done.bin"), content);
        const QString tmpName = QStringLiteral(".done.bin.~7f");
        QVERIFY(plantPartialDownload(harness, QStringLiteral("done.bin"), tmpName, rightContent ? content : bytes(3000).toUpper()));

        const auto outcome = harness.run();
        const auto item = outcome.completedItem(QStringLiteral("done.bin"));
        QVERIFY(item);
        QVERIFY(getsOf(harness.server(), QStringLiteral("done.bin")).isEmpty());
        QVERIFY(!QFileInfo::exists(harness.localRoot() + tmpName));
        QVERIFY(!harness.journal().getDownloadInfo(QStringLiteral("done.bin"))._valid);
        if (rightContent) {
            QCOMPARE(item->_status, SyncFileItem::Success);
            QCOMPARE(harness.localTree().value(QStringLiteral("done.bin")), content);
        } else {
            QCOMPARE(item->_status, SyncFileItem::SoftError);
            QVERIFY(!harness.localTree().contains(QStringLiteral("done.bin")));
        }
    }

    // A failed request keeps a temporary file worth resuming; a refused range, a file
    // gone from the server and an empty file are dropped with their record.
    void failedRequestAndTemporaryFile_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("resuming");
        QTest::addColumn<SyncFileItem::Status>("itemStatus");
        QTest::addColumn<bool>("kept");
        QTest::newRow("500, resuming") << 500 << true << SyncFileItem::NormalError << true;
        QTest::newRow("500, nothing written") << 500 << false << SyncFileItem::NormalError << false;
        QTest::newRow("416, resuming") << 416 << true << SyncFileItem::SoftError << false;
        QTest::newRow("404, resuming") << 404 << true << SyncFileItem::SoftError << false;
    }

    void failedRequestAndTemporaryFile()
    {
        QFETCH(int, status);
        QFETCH(bool, resuming);
        QFETCH(SyncFileItem::Status, itemStatus);
        QFETCH(bool, kept);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QByteArray content = bytes(5000);
        QVERIFY(harness.writeServer(QStringLiteral("p.bin"), content));
        const QString tmpName = QStringLiteral(".p.bin.~000000a1");
        if (resuming) {
            QVERIFY(plantPartialDownload(harness, QStringLiteral("p.bin"), tmpName, content.left(2000)));
        }
        auto rule = faultOn("GET", QStringLiteral("*/p.bin"));
        rule.status = status;
        harness.server().state().addFault(rule);

        const auto outcome = harness.run();
        const auto item = outcome.completedItem(QStringLiteral("p.bin"));
        QVERIFY(item);
        QCOMPARE(item->_status, itemStatus);
        QVERIFY(!outcome.completedItem(tmpName));
        const QStringList temporaries =
            QDir(harness.localRoot()).entryList({QStringLiteral(".p.bin.~*")}, QDir::Files | QDir::Hidden);
        const auto info = harness.journal().getDownloadInfo(QStringLiteral("p.bin"));
        QCOMPARE(info._valid, kept);
        if (kept) {
            QCOMPARE(temporaries, QStringList{tmpName});
            QCOMPARE(readFile(harness.localRoot(), tmpName), content.left(2000));
            QCOMPARE(getsOf(harness.server(), QStringLiteral("p.bin")).first().headers.value("Range"), QByteArray("bytes=2000-"));
        } else {
            QVERIFY2(temporaries.isEmpty(), qPrintable(temporaries.join(QLatin1Char(','))));
        }
    }

    // A record of a version that kept no inode cannot tell that its file is still the one it
    // wrote: the download starts anew from the first byte, and the old file goes.
    void aRecordWithoutInodeStartsAnew()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QByteArray content = bytes(5000);
        QVERIFY(harness.writeServer(QStringLiteral("\u00e9t\u00e9/p.bin"), content));
        QVERIFY(QDir().mkpath(harness.localRoot() + QStringLiteral("\u00e9t\u00e9")));
        const QString tmpName = QStringLiteral("\u00e9t\u00e9/.p.bin.~000000a2");
        QVERIFY(plantPartialDownload(harness, QStringLiteral("\u00e9t\u00e9/p.bin"), tmpName,
                                     content.left(2000).toUpper(), false));

        const auto outcome = harness.run();
        QVERIFY2(outcome.success, qPrintable(outcome.failures()));
        QCOMPARE(harness.localTree().value(QStringLiteral("\u00e9t\u00e9/p.bin")), content);
        const auto gets = getsOf(harness.server(), QStringLiteral("p.bin"));
        QCOMPARE(gets.size(), 1);
        QVERIFY(!gets.first().headers.contains("Range"));
        QVERIFY(!QFileInfo::exists(harness.localRoot() + tmpName));
        QCOMPARE(harness.journal().downloadInfoCount(), 0);
    }

    // What an interrupted download leaves (its temporary file and record) never outlives
    // the next run, whatever became of the item in between: it is resumed, or it goes.
    void interruptedDownloadLeavesNothingBehind_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("installed"); // where the server's version ends up; empty: nowhere
        QTest::newRow("nothing changed") << QString() << QStringLiteral("d/f.bin");
        QTest::newRow("deleted on the server") << QStringLiteral("server delete") << QString();
        QTest::newRow("folder moved here") << QStringLiteral("local move") << QStringLiteral("e/f.bin");
        QTest::newRow("folder moved on the server") << QStringLiteral("server move") << QStringLiteral("e/f.bin");
        QTest::newRow("local copy now the same") << QStringLiteral("local edit") << QStringLiteral("d/f.bin");
        QTest::newRow("server restored, local copy the same") << QStringLiteral("server restore") << QString();
    }

    void interruptedDownloadLeavesNothingBehind()
    {
        QFETCH(QString, change);
        QFETCH(QString, installed);
        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QByteArray synced = bytes(4000);
        const QByteArray fresh = bytes(6000).toUpper();
        QVERIFY(harness.writeBoth(QStringLiteral("d/f.bin"), synced));
        QVERIFY(harness.writeBoth(QStringLiteral("d/keep.txt"), "keep"));
        QVERIFY(harness.recordSynced());
        QVERIFY(harness.writeServer(QStringLiteral("d/f.bin"), fresh, SyncRunHarness::seedTime().addSecs(60)));
        QVERIFY(plantPartialDownload(harness, QStringLiteral("d/f.bin"), QStringLiteral("d/.f.bin.~0000abcd"),
                                     fresh.left(1000)));
        harness.journal().commit(QStringLiteral("planted"));

        const QString server = harness.serverRoot();
        const QString local = harness.localRoot();
        if (change == QLatin1String("server delete")) {
            QVERIFY(QFile::remove(server + QStringLiteral("/d/f.bin")));
        } else if (change == QLatin1String("local move")) {
            QVERIFY(QDir().rename(local + QStringLiteral("d"), local + QStringLiteral("e")));
        } else if (change == QLatin1String("server move")) {
            QVERIFY(QDir().rename(server + QStringLiteral("/d"), server + QStringLiteral("/e")));
        } else if (change == QLatin1String("local edit")) {
            QVERIFY(harness.writeLocal(QStringLiteral("d/f.bin"), fresh, SyncRunHarness::seedTime().addSecs(60)));
        } else if (change == QLatin1String("server restore")) {
            // The server's copy is the synced content again, under a new ETag, and its
            // data fingerprint tells of a restore: the download becomes a conflict that
            // the equal checksums settle without a transfer.
            QVERIFY(harness.writeServer(QStringLiteral("d/f.bin"), synced, SyncRunHarness::seedTime().addSecs(120)));
            listChecksum(harness, QStringLiteral("d/f.bin"), synced);
            harness.journal().setDataFingerprint("before");
            harness.server().state().files(QStringLiteral("alice"))->updateMetadata({}, [](TestServer::EntryMetadata &meta) {
                meta.properties.insert(QStringLiteral("{%1}data-fingerprint").arg(QLatin1String(davNamespaceTd)),
                                       QStringLiteral("after"));
            });
        }

        const auto outcome = harness.run();
        QVERIFY(outcome.success);
        QStringList leftovers;
        QDirIterator it(local, {QStringLiteral(".f.bin.~*")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            leftovers.append(it.next());
        }
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QLatin1Char(','))));
        QCOMPARE(harness.journal().downloadInfoCount(), 0);
        if (!installed.isEmpty()) {
            QCOMPARE(harness.localTree().value(installed), fresh);
        }
    }

    // The "TD-Conflict" headers of a conflict copy become its conflict record.
    void conflictHeadersGiveConflictRecord()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeServer(QStringLiteral("report-copy.txt"), "someone's version"));
        harness.server().state().files(QStringLiteral("alice"))->updateMetadata(
            {QStringLiteral("report-copy.txt")}, [](TestServer::EntryMetadata &metadata) {
                metadata.conflictHeaders = {{"TD-Conflict", "1"}, {"TD-ConflictBaseFileId", "00000042ocid"},
                                            {"TD-ConflictBaseEtag", "base-etag"}, {"TD-ConflictBaseMtime", "1699990000"},
                                            {"TD-ConflictInitialBasePath", "report.txt"}};
            });
        const auto outcome = harness.run();
        QVERIFY(outcome.success);
        const ConflictRecord record = harness.journal().conflictRecord("report-copy.txt");
        QVERIFY(record.isValid());
        QCOMPARE(record._baseFileId, QByteArray("00000042ocid"));
        QCOMPARE(record._baseEtag, QByteArray("base-etag"));
        QCOMPARE(record._baseModtime, qint64(1699990000));
        QCOMPARE(record._basePath, QByteArray("report.txt"));
    }

    // A body of another size than the listing gave is never installed nor recorded,
    // also when its Content-Length agrees with it or there is none (a decompressed
    // body); once the server answers right, the next run fetches the file.
    void bodyOfAnotherSizeIsRefused_data()
    {
        QTest::addColumn<qint64>("resizeBy"); // the GET's body against the stored file
        QTest::addColumn<qint64>("listedExtra"); // the listing's size against the stored file
        QTest::addColumn<bool>("gzip");
        QTest::newRow("short body") << qint64(-100) << qint64(0) << false;
        QTest::newRow("long body") << qint64(100) << qint64(0) << false;
        QTest::newRow("decompressed body shorter than listed") << qint64(0) << qint64(10) << true;
    }

    void bodyOfAnotherSizeIsRefused()
    {
        QFETCH(qint64, resizeBy);
        QFETCH(qint64, listedExtra);
        QFETCH(bool, gzip);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QString path = QStringLiteral("a.txt");
        QVERIFY(harness.writeBoth(path, "old contents"));
        QVERIFY(harness.recordSynced());
        SyncJournalFileRecord before;
        QVERIFY(harness.journal().getFileRecord(path, &before));
        const QByteArray fresh = QByteArray("a line of new text\n").repeated(500);
        QVERIFY(harness.writeServer(path, fresh, SyncRunHarness::seedTime().addSecs(60)));
        const QString listedSize = QString::number(fresh.size() + listedExtra);
        harness.server().state().files(QStringLiteral("alice"))->updateMetadata(
            {path}, [&](TestServer::EntryMetadata &metadata) {
                if (listedExtra != 0) {
                    metadata.properties.insert(QStringLiteral("{DAV:}getcontentlength"), listedSize);
                    metadata.properties.insert(QStringLiteral("{http://tandrel.org/ns}size"), listedSize);
                }
            });
        setDownloadBehaviour(harness, [&](auto &behaviour) { behaviour.gzip = gzip; });
        auto rule = faultOn("GET", QStringLiteral("*/a.txt"));
        rule.resizeBodyBy = resizeBy;
        rule.times = 1;
        harness.server().state().addFault(rule);

        const auto first = harness.run();
        QVERIFY(first.finished);
        QVERIFY(!first.success);
        const auto item = first.completedItem(path);
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(item->_errorString, QStringLiteral("We received an unexpected download Content-Length."));
        QCOMPARE(harness.localTree().value(path), QByteArray("old contents"));
        SyncJournalFileRecord after;
        QVERIFY(harness.journal().getFileRecord(path, &after));
        QCOMPARE(after._etag, before._etag);
        QCOMPARE(after._fileSize, before._fileSize);
        QVERIFY(!harness.journal().getDownloadInfo(path)._valid);
        const QStringList temporaries =
            QDir(harness.localRoot()).entryList({QStringLiteral(".a.txt.~*")}, QDir::Files | QDir::Hidden);
        QVERIFY2(temporaries.isEmpty(), qPrintable(temporaries.join(QLatin1Char(','))));

        harness.server().state().files(QStringLiteral("alice"))->updateMetadata(
            {path}, [](TestServer::EntryMetadata &metadata) { metadata.properties.clear(); });
        harness.server().state().clearRequests();
        harness.journal().wipeErrorBlacklist(); // the failed item waits out its blacklist time otherwise
        Test::LogCapture log;
        const auto second = harness.run();
        QVERIFY(second.success);
        QCOMPARE(harness.localTree().value(path), fresh);
        QCOMPARE(getsOf(harness.server(), path).size(), 1);
    }

    // Answers a hostile or broken server may give to a GET: none may reach a local file,
    // hold the run until the network time-out, or be installed as the file; the
    // previous content stays. An empty error: the file arrives whole.
    void oddAnswerEndsTheItemPromptly_data()
    {
        QTest::addColumn<int>("status"); // 0: the real answer
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QList<TestServer::HttpHeaders::Entry>>("headers");
        QTest::addColumn<SyncFileItem::Status>("itemStatus");
        QTest::addColumn<QString>("error");

        using Headers = QList<TestServer::HttpHeaders::Entry>;
        const auto location = [](const QByteArray &target) { return Headers{{"Location", target}}; };
        const QString notHttp =
            QStringLiteral("The server redirected the request to an address that is not an http or https one (%1).");
        QTest::newRow("redirect to a local file")
            << 302 << QByteArray("moved") << location("file://" + QFile::encodeName(secretFile()))
            << SyncFileItem::NormalError << notHttp.arg(QStringLiteral("file"));
        QTest::newRow("redirect to ftp") << 302 << QByteArray() << location("ftp://127.0.0.1/a.txt")
                                         << SyncFileItem::NormalError << notHttp.arg(QStringLiteral("ftp"));
        QTest::newRow("redirect with a 80 KB body")
            << 302 << QByteArray(80 * 1024, 'r') << location("copy.txt") << SyncFileItem::Success << QString();
        Headers many;
        for (int i = 0; i < 120; ++i) {
            many.append({"X-Filler-" + QByteArray::number(i), "x"});
        }
        QTest::newRow("120 header fields")
            << 0 << QByteArray() << many << SyncFileItem::SoftError
            << QStringLiteral("The server's answer has no header fields the client can read (more than 100 are not read).");
        QTest::newRow("gzip over a plain body")
            << 0 << QByteArray() << Headers{{"Content-Encoding", "gzip"}} << SyncFileItem::SoftError
            << QStringLiteral("The server's answer could not be read (Decompression failed).");
        // Short enough to arrive whole: the reply ends by itself along with its decoding error.
        QTest::newRow("gzip over a short plain body")
            << 200 << QByteArray("not compressed") << Headers{{"Content-Encoding", "gzip"}, {"ETag", "\"e1\""}}
            << SyncFileItem::SoftError
            << QStringLiteral("The server's answer could not be read (Decompression failed).");
        QTest::newRow("gzip, gzip") << 0 << QByteArray() << Headers{{"Content-Encoding", "gzip, gzip"}}
                                    << SyncFileItem::NormalError
                                    << QStringLiteral("The server sent the file in an encoding that cannot be decoded: gzip, gzip");
    }

    void oddAnswerEndsTheItemPromptly()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QList<TestServer::HttpHeaders::Entry>, headers);
        QFETCH(SyncFileItem::Status, itemStatus);
        QFETCH(QString, error);

        QVERIFY(writeFile(QFileInfo(secretFile()).path(), QFileInfo(secretFile()).fileName(), "a local secret"));
        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QString path = QStringLiteral("a.txt");
        QVERIFY(harness.writeBoth(path, "old contents"));
        QVERIFY(harness.recordSynced());
        const QByteArray fresh = QByteArray("a line of new text\n").repeated(12000);
        QVERIFY(harness.writeServer(path, fresh, SyncRunHarness::seedTime().addSecs(60)));
        QVERIFY(harness.writeServer(QStringLiteral("copy.txt"), fresh));
        auto rule = faultOn("GET", QStringLiteral("*/a.txt"));
        rule.status = status;
        rule.body = body;
        rule.headers = headers;
        harness.server().state().addFault(rule);

        const auto outcome = harness.run(std::chrono::seconds(30));
        QVERIFY(outcome.finished);
        const auto item = outcome.completedItem(path);
        QVERIFY(item);
        QCOMPARE(item->_status, itemStatus);
        if (itemStatus == SyncFileItem::Success) {
            QCOMPARE(harness.localTree().value(path), fresh);
            return;
        }
        QCOMPARE(item->_errorString, error);
        QCOMPARE(harness.localTree().value(path), QByteArray("old contents"));
    }

    // A gzip-encoded answer over HTTP/1.1 is decompressed and installed whole.
    void gzipEncodedDownload()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QByteArray content = QByteArray("a line of very compressible text\n").repeated(6000);
        QVERIFY(harness.writeServer(QStringLiteral("text.txt"), content));
        setDownloadBehaviour(harness, [](auto &behaviour) {
            behaviour.gzip = true;
            behaviour.checksum = TestServer::GetChecksum::Right;
        });
        const auto outcome = harness.run();
        const auto item = outcome.completedItem(QStringLiteral("text.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(harness.localTree().value(QStringLiteral("text.txt")), content);
        const auto gets = getsOf(harness.server(), QStringLiteral("text.txt"));
        QCOMPARE(gets.size(), 1);
        QVERIFY(gets.first().headers.value("Accept-Encoding").contains("gzip"));
    }

    // A direct download URL is used only with a safe scheme, without the account's
    // credentials (also after a redirect) and with its cookie; a failed direct download
    // is fetched once more through WebDAV.
    void directDownloadUrl_data()
    {
        QTest::addColumn<QString>("directPath"); // "registered", a path below the server URL, or a full URL
        QTest::addColumn<bool>("served"); // the direct URL delivers the file
        QTest::addColumn<int>("directGets");
        QTest::newRow("account's scheme") << QStringLiteral("registered") << true << 1;
        QTest::newRow("redirected") << QStringLiteral("/direct/moved") << true << 2;
        QTest::newRow("failing direct URL") << QStringLiteral("/direct/unknown") << false << 1;
        QTest::newRow("file scheme") << QStringLiteral("file:///etc/hostname") << false << 0;
        QTest::newRow("bare host") << QStringLiteral("example.invalid/d.bin") << false << 0;
    }

    void directDownloadUrl()
    {
        QFETCH(QString, directPath);
        QFETCH(bool, served);
        QFETCH(int, directGets);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QByteArray content = bytes(3000);
        QVERIFY(harness.writeServer(QStringLiteral("d.bin"), content));
        const QString serverUrl = harness.server().url().toString();
        const QString registered = serverUrl
            + harness.server().state().addDirectDownload(QStringLiteral("alice"), QStringLiteral("d.bin"), "session=abc");
        const QString url = directPath == QLatin1String("registered") ? registered
            : directPath.startsWith(QLatin1Char('/'))                 ? serverUrl + directPath
                                                                      : directPath;
        harness.server().state().files(QStringLiteral("alice"))->updateMetadata(
            {QStringLiteral("d.bin")}, [&](TestServer::EntryMetadata &metadata) {
                metadata.properties.insert(QStringLiteral("{http://tandrel.org/ns}downloadURL"), url.toHtmlEscaped());
                metadata.properties.insert(QStringLiteral("{http://tandrel.org/ns}dDC"), QStringLiteral("session=abc"));
            });
        auto moved = faultOn("GET", QStringLiteral("/direct/moved"));
        moved.status = 302;
        moved.headers.append(TestServer::HttpHeaders::Entry("Location", registered.toUtf8()));
        harness.server().state().addFault(moved);

        const auto outcome = harness.run();
        const auto item = outcome.completedItem(QStringLiteral("d.bin"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(harness.localTree().value(QStringLiteral("d.bin")), content);

        QList<TestServer::RecordedRequest> direct;
        for (const auto &request : requestsOf(harness.server(), "GET")) {
            if (request.path.startsWith(QStringLiteral("/direct/"))) {
                direct.append(request);
                QVERIFY2(!request.headers.contains("Authorization"), qPrintable(request.path));
                QCOMPARE(request.headers.value("Cookie"), QByteArray("session=abc"));
            }
        }
        QCOMPARE(direct.size(), directGets);
        if (served) {
            QCOMPARE(direct.last().status, 200);
        }
        QCOMPARE(getsOf(harness.server(), QStringLiteral("d.bin")).size(), served ? 0 : 1);
    }

    // The free-space checks, with the disk space the download will take counted in full
    // (64 bits: a listing that announces 3 GiB commits 3 GiB).
    void freeSpace_data()
    {
        QTest::addColumn<qint64>("freeBytes");
        QTest::addColumn<QString>("announcedSize"); // empty: the real size
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<QString>("errorStart");
        const qint64 mega = 1000 * 1000;
        QTest::newRow("enough") << 3000 * mega << QString() << SyncFileItem::Success << QString();
        QTest::newRow("below the limit") << 900 * mega << QString() << SyncFileItem::DetailError
                                         << QStringLiteral("The download would reduce free local disk space below the limit");
        QTest::newRow("below the critical limit") << 400 * mega << QString() << SyncFileItem::FatalError
                                                  << QStringLiteral("Free space on disk is less than ");
        QTest::newRow("3 GiB announced") << 3000 * mega << QStringLiteral("3221225472") << SyncFileItem::DetailError
                                         << QStringLiteral("The download would reduce free local disk space below the limit");
    }

    void freeSpace()
    {
        QFETCH(qint64, freeBytes);
        QFETCH(QString, announcedSize);
        QFETCH(SyncFileItem::Status, status);
        QFETCH(QString, errorStart);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeServer(QStringLiteral("f.txt"), "contents"));
        if (!announcedSize.isEmpty()) {
            harness.server().state().files(QStringLiteral("alice"))->updateMetadata(
                {QStringLiteral("f.txt")}, [&](TestServer::EntryMetadata &metadata) {
                    metadata.properties.insert(QStringLiteral("{DAV:}getcontentlength"), announcedSize);
                    metadata.properties.insert(QStringLiteral("{http://tandrel.org/ns}size"), announcedSize);
                });
        }
        // The engine's own check at the start of the run still sees plenty of space; the
        // space is gone when the download starts.
        auto calls = std::make_shared<int>(0);
        harness.engine().setFreeDiskSpaceFunction([freeBytes, calls](const QString &) {
            return (*calls)++ == 0 ? qint64(100) * 1000 * 1000 * 1000 : freeBytes;
        });
        const auto outcome = harness.run();
        const auto item = outcome.completedItem(QStringLiteral("f.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, status);
        QVERIFY2(item->_errorString.startsWith(errorStart), qPrintable(item->_errorString));
        if (!announcedSize.isEmpty()) {
            QCOMPARE(item->_size, announcedSize.toLongLong());
        }
        QCOMPARE(getsOf(harness.server(), QStringLiteral("f.txt")).isEmpty(), status != SyncFileItem::Success);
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

    // Both sides new with the same bytes: the server's checksum settles it without a
    // request, and the local file takes the server's time.
    void conflictShortCutByChecksum()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QByteArray content = "same bytes on both sides";
        QVERIFY(harness.writeLocal(QStringLiteral("same.txt"), content, SyncRunHarness::seedTime().addSecs(30)));
        QVERIFY(harness.writeServer(QStringLiteral("same.txt"), content, SyncRunHarness::seedTime().addSecs(60)));
        listChecksum(harness, QStringLiteral("same.txt"), content);
        const auto outcome = harness.run();
        const auto item = outcome.completedItem(QStringLiteral("same.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QVERIFY(getsOf(harness.server(), QStringLiteral("same.txt")).isEmpty());
        QCOMPARE(QFileInfo(harness.localRoot() + QStringLiteral("same.txt")).lastModified().toUTC(),
                 SyncRunHarness::seedTime().addSecs(60));
        QCOMPARE(harness.localTree().size(), 1); // no conflict copy
    }

    // A local edit made while the download ran is kept: the download is not installed.
    void localEditDuringDownloadIsKept()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(QStringLiteral("e.txt"), "base"));
        QVERIFY(harness.recordSynced());
        QVERIFY(harness.writeServer(QStringLiteral("e.txt"), "server edit", SyncRunHarness::seedTime().addSecs(60)));
        const QString localRoot = harness.localRoot();
        auto rule = faultOn("GET", QStringLiteral("*/e.txt"));
        rule.times = 1;
        rule.hook = [localRoot](const TestServer::HttpRequest &) {
            writeFile(localRoot, QStringLiteral("e.txt"), "local edit, longer than before",
                      SyncRunHarness::seedTime().addSecs(90));
        };
        harness.server().state().addFault(rule);
        const auto outcome = harness.run();
        const auto item = outcome.completedItem(QStringLiteral("e.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->_errorString, QStringLiteral("File has changed since discovery"));
        QCOMPARE(harness.localTree().value(QStringLiteral("e.txt")), QByteArray("local edit, longer than before"));
    }

    // A replaced file keeps the local file's permission bits; a file the server does
    // not let this user write, or one locked by someone else, is read-only.
    void installedFileMode_data()
    {
        QTest::addColumn<QString>("serverPermissions"); // empty: the default letters
        QTest::addColumn<QString>("lockOwner"); // empty: not locked
        QTest::addColumn<bool>("writable");
        QTest::newRow("writable") << QString() << QString() << true;
        QTest::newRow("no write permission") << QStringLiteral("RGDNV") << QString() << false;
        QTest::newRow("locked by another user") << QString() << QStringLiteral("bob") << false;
        QTest::newRow("locked by this user") << QString() << QStringLiteral("alice") << true;
    }

    void installedFileMode()
    {
        QFETCH(QString, serverPermissions);
        QFETCH(QString, lockOwner);
        QFETCH(bool, writable);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(QStringLiteral("m.txt"), "old"));
        QVERIFY(harness.recordSynced());
        const QByteArray local = QFile::encodeName(harness.localRoot() + QStringLiteral("m.txt"));
        QVERIFY(::chmod(local.constData(), 0640) == 0);
        QVERIFY(harness.writeServer(QStringLiteral("m.txt"), "new contents", SyncRunHarness::seedTime().addSecs(60)));
        harness.server().state().files(QStringLiteral("alice"))->updateMetadata(
            {QStringLiteral("m.txt")}, [&](TestServer::EntryMetadata &metadata) {
                metadata.permissions = serverPermissions;
                if (!lockOwner.isEmpty()) {
                    metadata.lock.locked = true;
                    metadata.lock.owner = lockOwner;
                    metadata.lock.ownerDisplayName = lockOwner;
                    metadata.lock.time = QDateTime::currentSecsSinceEpoch();
                    metadata.lock.timeout = 3600;
                }
            });
        const auto outcome = harness.run();
        const auto item = outcome.completedItem(QStringLiteral("m.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(harness.localTree().value(QStringLiteral("m.txt")), QByteArray("new contents"));
        struct stat st = {};
        QVERIFY(::stat(local.constData(), &st) == 0);
        QCOMPARE(bool(st.st_mode & S_IWUSR), writable);
        QCOMPARE(st.st_mode & 0044, mode_t(0040)); // the group bit kept, others still without access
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
