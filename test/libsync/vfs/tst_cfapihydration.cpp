#include "cfapiwrapper.h"
#include "e2eetestuser.h"
#include "encryptfolderjob.h"
#include "hydrationjob.h"
#include "platform/registry.h"
#include "syncrunharness.h"
#include "vfs_cfapi.h"
#include "vorel/vio/vorel_vio_local.h"
#include "inmemorykeychainstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using namespace TDC;
using namespace TDC::Platform;
using namespace TDC::Test;

namespace {

// Has to differ from the test's own process id, because an open by the client itself is refused;
// refusedRequests passes the real id to show that.
constexpr DWORD otherProcess = 4242;
constexpr int callbackBoundMs = 30000;

// Test data in which a misplaced block shows. Within a block the letters step by 7; each further
// 4096 bytes shift them by one more. Offset 0 gives 'a', offset 1 'h', and offset 4096 gives
// (28672 + 1) % 26 = 21, 'v'. Swapping two neighbouring blocks therefore changes the content.
QByteArray contentOf(qint64 size)
{
    QByteArray data(int(size), Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        data[int(i)] = char('a' + (i * 7 + i / 4096) % 26);
    }
    return data;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened from looking like an empty one, which matters
    // where the expected content is empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

// Hydration on demand in the Cloud Files mode: a folder synced with online-only placeholders
// on the stand-in, programs opening them (stand-in callbacks on their own threads), the test
// server delivering the bytes, and the journal after each outcome.
class TestCfApiHydration : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _registry;
    std::unique_ptr<SyncRunHarness> _harness;
    QSharedPointer<VfsCfApi> _vfs;

    // Plain concatenation, so the harness's root has to end with a slash and the relative path
    // must not begin with one.
    QString localPath(const QString &relative) const { return _harness->localRoot() + relative; }

    // Takes a path relative to the sync folder. The result of the lookup is not passed on, so a
    // missing entry comes back as a default record and shows up in the caller's comparison of its
    // fields.
    SyncJournalFileRecord record(const QString &relative)
    {
        SyncJournalFileRecord rec;
        _harness->journal().getFileRecord(relative, &rec);
        return rec;
    }

    // Seeds the server with the files and syncs them down as placeholders.
    bool syncPlaceholders(const QMap<QString, QByteArray> &files)
    {
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (!_harness->writeServer(it.key(), it.value())) {
                return false;
            }
        }
        // An empty map skips the seeding and just runs a sync, which
        // encryptedFileIsDecryptedOnOpen uses to fetch what another device uploaded.
        const auto outcome = _harness->run();
        if (!outcome.finished || !outcome.success) {
            for (const auto &error : outcome.errors) {
                qWarning() << "sync error:" << error.first;
            }
            return false;
        }
        return true;
    }

    // Opens the file from another program and waits, serving the GUI thread, until the
    // callback has returned.
    qint64 openAndWait(const QString &relative, DWORD pid = otherProcess, bool withProcessInfo = true)
    {
        const qint64 key = CfApiStandIn::simulateOpen(localPath(relative), pid, withProcessInfo);
        // 0 means failure to the callers, both here and after the timeout below, so QVERIFY on the
        // result covers both.
        if (key == 0) {
            return 0;
        }
        QElapsedTimer waited;
        waited.start();
        // The zero timeout makes this a poll. A blocking wait would hold up this thread, whose
        // event loop the hydration needs, and the callback would wait for it in turn.
        while (!CfApiStandIn::waitForCallback(key, 0)) {
            if (waited.hasExpired(callbackBoundMs)) {
                qWarning() << "the callback did not return";
                return 0;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        // One more pass delivers what was queued around the callback's return, so the caller sees
        // the final signals and state.
        QCoreApplication::processEvents();
        return key;
    }

    // Every block but the last starts and ends on a 4096 boundary, they follow each other
    // from offset 0 to the end, and progress is reported for each block but the last.
    static bool blocksAreAligned(qint64 key, qint64 size)
    {
        // For 10000 bytes, blocks of 8192 and 1808 pass with one progress report, 0 of 10000.
        // Blocks of 5000 and 5000 fail, because the first does not end on a boundary.
        const auto transfers = CfApiStandIn::transfers(key);
        const auto progress = CfApiStandIn::progressReports(key);
        qint64 offset = 0;
        for (int i = 0; i < transfers.size(); ++i) {
            const auto &t = transfers[i];
            const bool last = i == transfers.size() - 1;
            // offset holds the sum of the lengths so far, so a gap, an overlap or a wrong order
            // fails here. Only the last block may have an uneven length.
            if (t.status != STATUS_SUCCESS || t.offset != offset || (!last && t.length % 4096 != 0)) {
                return false;
            }
            offset += t.length;
        }
        // The lower bound of 0 covers an empty file for which no transfer was recorded at all;
        // without it the expected count would be -1.
        if (offset != size || progress.size() != std::max<qsizetype>(0, transfers.size() - 1)) {
            return false;
        }
        for (int i = 0; i < progress.size(); ++i) {
            // A report names the bytes before its block, not including it: blocks of 4096, 4096
            // and 1808 give the reports 0 and 4096.
            if (progress[i].completed != transfers[i].offset || progress[i].total != size) {
                return false;
            }
        }
        return true;
    }

    // The common state after a refused, failed or cancelled open: one failure answer for the whole
    // file, a virtual record, a placeholder on disk and no job left. A failed check returns from
    // this helper only; the calling test runs on, though it is marked as failed.
    void expectFailedAndVirtual(qint64 key, const QString &relative, qint64 size)
    {
        QVERIFY(key);
        const auto answer = CfApiStandIn::finalAnswer(key);
        QVERIFY(answer);
        QCOMPARE(answer->status, STATUS_UNSUCCESSFUL);
        // The failure covers the whole file from offset 0, whatever had been handed over before
        // it.
        QCOMPARE(answer->offset, 0);
        QCOMPARE(answer->length, size);
        QCOMPARE(record(relative)._type, VorelEnums::ItemTypeVirtualFile);
        QVERIFY(_vfs->isDehydratedPlaceholder(localPath(relative)));
        QVERIFY(!_vfs->isHydrating());
    }

private slots:
    void initTestCase() { Test::isolateUserFolders(); }

    void init()
    {
        _registry = std::make_unique<QTemporaryDir>();
        Registry::setStoreFolder(_registry->path());
        CfApiStandIn::reset();
        _harness = std::make_unique<SyncRunHarness>();
        _vfs = QSharedPointer<VfsCfApi>::create();
        // The harness needs the VFS before it starts, while the VFS needs the harness's root,
        // journal and account; hence it is created first and started last.
        _harness->setVfs(_vfs);
        QVERIFY(_harness->start());

        VfsSetupParams params;
        params.localPath = _harness->localRoot();
        params.remotePath = QStringLiteral("/");
        // The VFS keeps working on the harness's own journal, so a record changed by a hydration
        // is the one the next sync run reads. The journal must outlive the started VFS.
        params.journal = &_harness->journal();
        params.account = _harness->account();
        params.providerName = QStringLiteral("Solvane Kesh");
        params.providerVersion = QStringLiteral("1.0");
        params.folderAlias = QStringLiteral("1");
        params.displayName = QStringLiteral("Kesh");
        _vfs->start(params);
        // The empty path addresses the sync root. Files below it without a pin of their own follow
        // it, so a run creates placeholders instead of downloading.
        QVERIFY(_vfs->setPinState(QString(), PinState::OnlineOnly));
    }

    void cleanup()
    {
        // stop comes first, while the harness still holds the journal and the account that the VFS
        // was given. Some tests have already stopped it, so a second stop has to do no harm.
        _vfs->stop();
        _harness.reset();
        _vfs.reset();
        // The registry stops using the temporary folder before that folder is deleted.
        Registry::setStoreFolder(QString());
        _registry.reset();
    }

    void hydratesOnOpen_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("trickleBytes");
        // Not a multiple of 4096, so the content ends in a short block, such as 1808 bytes after
        // 8192.
        QTest::newRow("10000 bytes at once") << qint64(10000) << 0;
        QTest::newRow("smaller than a block") << qint64(100) << 0;
        // Ends exactly on a block boundary, where no short rest is left over.
        QTest::newRow("two whole blocks") << qint64(8192) << 0;
        QTest::newRow("empty") << qint64(0) << 0;
        // Reads smaller than a block have to be collected, since 1000 bytes alone may not be
        // handed over except at the end.
        QTest::newRow("in reads of 1000 bytes") << qint64(20000) << 1000;
        QTest::newRow("1 MiB") << qint64(1 << 20) << 0;
    }

    // A program opening a placeholder gets the server's bytes; the record turns into a file.
    void hydratesOnOpen()
    {
        QFETCH(qint64, size);
        QFETCH(int, trickleBytes);
        const QByteArray content = contentOf(size);
        QVERIFY(syncPlaceholders({ { QStringLiteral("A/f.bin"), content } }));
        QCOMPARE(record(QStringLiteral("A/f.bin"))._type, VorelEnums::ItemTypeVirtualFile);
        // The empty file is exempt from the check on disk; its record has just been found virtual
        // like the others.
        QVERIFY(_vfs->isDehydratedPlaceholder(localPath(QStringLiteral("A/f.bin"))) || size == 0);
        // The rule is added after the sync and bound to GET on this file, so it shapes only the
        // download that the open causes.
        if (trickleBytes) {
            TestServer::FaultRule rule;
            rule.method = "GET";
            rule.pathGlob = QStringLiteral("*/A/f.bin");
            rule.trickleMs = 1;
            rule.trickleBytes = trickleBytes;
            _harness->server().state().addFault(rule);
        }
        // The spies start after the sync run, so the counts below belong to the open alone.
        QSignalSpy begin(_vfs.data(), &Vfs::beginHydrating);
        QSignalSpy done(_vfs.data(), &Vfs::doneHydrating);

        const qint64 key = openAndWait(QStringLiteral("A/f.bin"));
        QVERIFY(key);
        QCOMPARE(readFile(localPath(QStringLiteral("A/f.bin"))), content);
        QVERIFY(blocksAreAligned(key, size));
        const auto rec = record(QStringLiteral("A/f.bin"));
        QCOMPARE(rec._type, VorelEnums::ItemTypeFile);
        QCOMPARE(rec._fileSize, size);
        QCOMPARE(begin.size(), 1);
        QCOMPARE(done.size(), 1);
        QVERIFY(!_vfs->isHydrating());
    }

    // The next run's local discovery tells placeholders from files by the listing's find
    // data: a placeholder stays virtual, a hydrated file is an unchanged file, a new local
    // file goes up, and the pin states set on placeholders take effect: an online-only
    // hydrated file is dehydrated, an always-local placeholder is downloaded.
    void nextRunReadsPlaceholders()
    {
        // One file for each case: f.bin is left alone, h.bin is opened, free.bin is opened and
        // then pinned online-only, and g.bin is never opened but pinned always-local.
        const QMap<QString, QByteArray> files { { QStringLiteral("A/f.bin"), contentOf(10000) },
                                                { QStringLiteral("A/h.bin"), contentOf(5000) },
                                                { QStringLiteral("A/free.bin"), contentOf(7000) },
                                                { QStringLiteral("g.bin"), contentOf(3) } };
        QVERIFY(syncPlaceholders(files));
        QVERIFY(openAndWait(QStringLiteral("A/h.bin")));
        QVERIFY(openAndWait(QStringLiteral("A/free.bin")));
        QVERIFY(_vfs->setPinState(QStringLiteral("A/free.bin"), PinState::OnlineOnly));
        QVERIFY(_vfs->setPinState(QStringLiteral("g.bin"), PinState::AlwaysLocal));
        // Taken before the local file is written and then extended by just that file. The later
        // comparison of whole trees shows that hydrating and dehydrating sent nothing else to the
        // server and deleted nothing there.
        auto expectedServer = _harness->serverTree();
        QVERIFY(_harness->writeLocal(QStringLiteral("A/new.txt"), "written here"));
        expectedServer.insert(QStringLiteral("A/new.txt"), "written here");

        const auto outcome = _harness->run();
        QVERIFY(outcome.finished);
        QVERIFY(outcome.success);
        QCOMPARE(_harness->serverTree(), expectedServer);
        QCOMPARE(record(QStringLiteral("A/new.txt"))._type, VorelEnums::ItemTypeFile);
        for (const QString &path : { QStringLiteral("A/f.bin"), QStringLiteral("A/free.bin") }) {
            QCOMPARE(record(path)._type, VorelEnums::ItemTypeVirtualFile);
            // The record keeps the full size, 10000 and 7000 bytes here, although the content is
            // not on the disk.
            QCOMPARE(record(path)._fileSize, files[path].size());
            QVERIFY(_vfs->isDehydratedPlaceholder(localPath(path)));
        }
        for (const QString &path : { QStringLiteral("A/h.bin"), QStringLiteral("g.bin") }) {
            QCOMPARE(record(path)._type, VorelEnums::ItemTypeFile);
            QCOMPARE(readFile(localPath(path)), files[path]);
            QVERIFY2(!_vfs->isDehydratedPlaceholder(localPath(path)), qPrintable(path));
        }
        // Filling the file did not touch its time, so the hydrated file is no local edit.
        QCOMPARE(QFileInfo(localPath(QStringLiteral("A/h.bin"))).lastModified(), SyncRunHarness::seedTime());
    }

    // The 10,000-byte file that arrives in one read goes out as 8192 bytes and the rest.
    void oneReadOfTenThousandBytes()
    {
        QVERIFY(syncPlaceholders({ { QStringLiteral("f.bin"), contentOf(10000) } }));
        const qint64 key = openAndWait(QStringLiteral("f.bin"));
        const auto transfers = CfApiStandIn::transfers(key);
        QVERIFY(!transfers.isEmpty());
        QCOMPARE(transfers.last().offset + transfers.last().length, 10000);
        // How the bytes arrive depends on the connection, so the exact split is checked only when
        // there are two transfers. That they end at 10000 is checked in any case.
        if (transfers.size() == 2) {
            QCOMPARE(transfers[0].length, 8192);
            QCOMPARE(transfers[1].length, 1808);
            QCOMPARE(CfApiStandIn::progressReports(key).size(), 1);
            // The single report belongs to the first block and names what was done before it,
            // hence 0.
            QCOMPARE(CfApiStandIn::progressReports(key)[0].completed, 0);
        }
    }

    void serverFaultsLeaveThePlaceholder_data()
    {
        // In these rows a status of 0 leaves the server's own status in place, and -1 switches off
        // the cut or the drop.
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("truncateAt");
        QTest::addColumn<qint64>("dropAfter");
        // A partial or redirecting answer without a network error is no file content.
        QTest::newRow("206") << 206 << qint64(-1) << qint64(-1);
        QTest::newRow("302 not followed") << 302 << qint64(-1) << qint64(-1);
        QTest::newRow("404") << 404 << qint64(-1) << qint64(-1);
        // The file has 12000 bytes, so a cut at 5000 leaves the first block complete. That must
        // not be enough to count as a file.
        QTest::newRow("body cut short") << 0 << qint64(5000) << qint64(-1);
        QTest::newRow("connection dropped") << 0 << qint64(-1) << qint64(3000);
    }

    // A download that does not bring the whole file is answered with failure; the record
    // stays virtual and the file a placeholder.
    void serverFaultsLeaveThePlaceholder()
    {
        QFETCH(int, status);
        QFETCH(qint64, truncateAt);
        QFETCH(qint64, dropAfter);
        const qint64 size = 12000;
        QVERIFY(syncPlaceholders({ { QStringLiteral("f.bin"), contentOf(size) } }));
        TestServer::FaultRule rule;
        rule.method = "GET";
        rule.pathGlob = QStringLiteral("*/f.bin");
        rule.status = status;
        // The short body goes only with a replaced status. The other rows need the real content,
        // which is then cut off.
        rule.body = status ? QByteArray("partial") : QByteArray();
        rule.truncateBodyAt = truncateAt;
        rule.dropAfterResponseBytes = dropAfter;
        _harness->server().state().addFault(rule);
        QSignalSpy failure(_vfs.data(), &Vfs::failureHydrating);

        const qint64 key = openAndWait(QStringLiteral("f.bin"));
        expectFailedAndVirtual(key, QStringLiteral("f.bin"), size);
        QCOMPARE(failure.size(), 1);
        // Argument 3 is the path relative to the sync folder.
        // encryptedFileWithoutFolderMetadataFails also reads argument 2, the message.
        QCOMPARE(failure[0][3].toString(), QStringLiteral("f.bin"));
    }

    void refusedRequests_data()
    {
        QTest::addColumn<bool>("ownProcess");
        QTest::addColumn<bool>("withProcessInfo");
        QTest::newRow("the client itself") << true << true;
        QTest::newRow("no process information") << false << false;
    }

    // Requests the client must not serve are answered with failure at once, without a job.
    void refusedRequests()
    {
        QFETCH(bool, ownProcess);
        QFETCH(bool, withProcessInfo);
        QVERIFY(syncPlaceholders({ { QStringLiteral("f.bin"), contentOf(100) } }));
        QSignalSpy begin(_vfs.data(), &Vfs::beginHydrating);
        const DWORD pid = ownProcess ? DWORD(QCoreApplication::applicationPid()) : otherProcess;
        const qint64 key = openAndWait(QStringLiteral("f.bin"), pid, withProcessInfo);
        expectFailedAndVirtual(key, QStringLiteral("f.bin"), 100);
        // The one transfer is the failure answer itself, so no content was handed over.
        QCOMPARE(CfApiStandIn::transfers(key).size(), 1);
        // No begin signal means the request was turned down before a job was made.
        QCOMPARE(begin.size(), 0);
    }

    // A cancel during a slow download stops the handing-over; the file is a placeholder again.
    void cancelDuringStreaming()
    {
        const qint64 size = 40000;
        QVERIFY(syncPlaceholders({ { QStringLiteral("f.bin"), contentOf(size) } }));
        TestServer::FaultRule rule;
        rule.method = "GET";
        rule.pathGlob = QStringLiteral("*/f.bin");
        rule.trickleMs = 20;
        // 40000 bytes in pieces of 4096 make ten pieces, 20 ms apart, which leaves room to cancel
        // before the end.
        rule.trickleBytes = 4096;
        _harness->server().state().addFault(rule);

        // Opened directly and not through openAndWait, because the test has to act while the
        // callback is still running.
        const qint64 key = CfApiStandIn::simulateOpen(localPath(QStringLiteral("f.bin")), otherProcess);
        QVERIFY(key);
        // Cancelling waits for the first block, so the test covers a transfer already begun and
        // not just a waiting request.
        QTRY_VERIFY_WITH_TIMEOUT(!CfApiStandIn::transfers(key).isEmpty(), callbackBoundMs);
        CfApiStandIn::simulateCancel(key);
        QTRY_VERIFY_WITH_TIMEOUT(CfApiStandIn::waitForCallback(key, 0), callbackBoundMs);
        QCoreApplication::processEvents();
        expectFailedAndVirtual(key, QStringLiteral("f.bin"), size);
        const auto transfers = CfApiStandIn::transfers(key);
        qint64 handedOver = 0;
        // The last entry is the failure answer, so it stays out of the sum. What came before must
        // be valid blocks that do not add up to the whole file.
        for (const auto &t : transfers.mid(0, transfers.size() - 1)) {
            QCOMPARE(t.status, STATUS_SUCCESS);
            handedOver += t.length;
        }
        QVERIFY(handedOver < size);
    }

    // Several files opened at once: each callback follows its own request only.
    void overlappingHydrations()
    {
        QMap<QString, QByteArray> files;
        for (int i = 0; i < 4; ++i) {
            // Sizes of 9000, 14000, 19000 and 24000 bytes. A callback that got another file's data
            // would show in the length as well as in the content.
            files.insert(QStringLiteral("f%1.bin").arg(i), contentOf(9000 + i * 5000));
        }
        QVERIFY(syncPlaceholders(files));
        TestServer::FaultRule rule;
        rule.method = "GET";
        rule.pathGlob = QStringLiteral("*.bin");
        rule.trickleMs = 2;
        rule.trickleBytes = 3000;
        _harness->server().state().addFault(rule);
        QSignalSpy begin(_vfs.data(), &Vfs::beginHydrating);
        QSignalSpy done(_vfs.data(), &Vfs::doneHydrating);

        QList<qint64> keys;
        // QMap iterates in the order of its keys, so keys[i] belongs to the i-th file, and the
        // checking loop below can pair them by walking the map again.
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            keys.append(CfApiStandIn::simulateOpen(localPath(it.key()), otherProcess));
        }
        for (const qint64 key : keys) {
            // The waiting macro runs the event loop, so while one callback is awaited the others
            // make progress too.
            QTRY_VERIFY_WITH_TIMEOUT(CfApiStandIn::waitForCallback(key, 0), callbackBoundMs);
        }
        QCoreApplication::processEvents();
        int i = 0;
        for (auto it = files.cbegin(); it != files.cend(); ++it, ++i) {
            QCOMPARE(readFile(localPath(it.key())), it.value());
            QVERIFY(blocksAreAligned(keys[i], it.value().size()));
            QCOMPARE(record(it.key())._type, VorelEnums::ItemTypeFile);
        }
        // The signals mark the whole busy period and not each file: one begin when the first job
        // comes, one done when the last has gone.
        QCOMPARE(begin.size(), 1);
        QCOMPARE(done.size(), 1);
    }

    // The GUI side of the queue: unknown ids, duplicates, paths outside the folder.
    void hydrationQueue()
    {
        // This test calls the queue directly on its own thread, without a callback, so each answer
        // can be checked right after the call.
        QVERIFY(syncPlaceholders({ { QStringLiteral("f.bin"), contentOf(100) },
                                   { QStringLiteral("g.bin"), contentOf(100) } }));
        // An id that was never requested gives Error.
        QCOMPARE(_vfs->finalizeHydrationJob(QStringLiteral("abc")), int(HydrationJob::Error));

        QSignalSpy ready(_vfs.data(), &VfsCfApi::hydrationRequestReady);
        QSignalSpy failed(_vfs.data(), &VfsCfApi::hydrationRequestFailed);
        _vfs->requestHydration(QStringLiteral("1a"), localPath(QStringLiteral("f.bin")));
        QCOMPARE(ready.size(), 1);
        QVERIFY(_vfs->isHydrating());
        // The same file under a new id, and the same id for another file.
        _vfs->requestHydration(QStringLiteral("1b"), localPath(QStringLiteral("f.bin")));
        _vfs->requestHydration(QStringLiteral("1a"), localPath(QStringLiteral("g.bin")));
        // A folder whose name only starts like the sync folder's.
        const QString root = QDir::cleanPath(_harness->localRoot());
        // With a root of "/tmp/x" this is "/tmp/x2/f.bin". Comparing just the beginning of the
        // path would take it for a file of the sync folder.
        _vfs->requestHydration(QStringLiteral("1c"), root + QStringLiteral("2/f.bin"));
        _vfs->requestHydration(QStringLiteral("1d"), localPath(QStringLiteral("missing.bin")));
        // The four refusals are 1b for a file already in work, 1a for an id already in use, 1c for
        // a path outside, and 1d for a missing file. The first request is not disturbed by them.
        QCOMPARE(failed.size(), 4);
        QCOMPARE(ready.size(), 1);

        // Finalizing a job that has not finished cancels it: nothing partial becomes a file.
        QCOMPARE(_vfs->finalizeHydrationJob(QStringLiteral("1a")), int(HydrationJob::Cancelled));
        QCOMPARE(record(QStringLiteral("f.bin"))._type, VorelEnums::ItemTypeVirtualFile);
        QVERIFY(_vfs->isDehydratedPlaceholder(localPath(QStringLiteral("f.bin"))));
        QVERIFY(!_vfs->isHydrating());
    }

    // A record that says file for a sparse placeholder is mended and hydrated.
    void fixesARecordNotMarkedVirtual()
    {
        QVERIFY(syncPlaceholders({ { QStringLiteral("f.bin"), contentOf(5000) } }));
        auto rec = record(QStringLiteral("f.bin"));
        // Only the journal is changed. The file on disk is still a placeholder, so the two
        // disagree when the file is opened.
        rec._type = VorelEnums::ItemTypeFile;
        QVERIFY(_harness->journal().setFileRecord(rec));
        const qint64 key = openAndWait(QStringLiteral("f.bin"));
        QVERIFY(key);
        QCOMPARE(readFile(localPath(QStringLiteral("f.bin"))), contentOf(5000));
        // The type matches the value set above, so it is the content comparison that shows the
        // file was really filled.
        QCOMPARE(record(QStringLiteral("f.bin"))._type, VorelEnums::ItemTypeFile);
    }

    // A record marked encrypted in a folder without encryption metadata has no key to be
    // found: the request fails plainly and nothing is downloaded.
    void encryptedFileWithoutFolderMetadataFails()
    {
        QVERIFY(syncPlaceholders({ { QStringLiteral("E/f.bin"), contentOf(6000) } }));
        auto rec = record(QStringLiteral("E/f.bin"));
        rec._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        // An encrypted file lies on the server under this other name, so its record has to carry
        // one in addition to the encrypted status.
        rec._e2eMangledName = "E/0123456789abcdef";
        QVERIFY(_harness->journal().setFileRecord(rec));
        QSignalSpy failure(_vfs.data(), &Vfs::failureHydrating);
        // Forgets the requests of the sync run, so the loop at the end judges only those caused by
        // the open.
        _harness->server().state().clearRequests();

        const qint64 key = openAndWait(QStringLiteral("E/f.bin"));
        expectFailedAndVirtual(key, QStringLiteral("E/f.bin"), 6000);
        QCOMPARE(CfApiStandIn::transfers(key).size(), 1);
        QCOMPARE(failure.size(), 1);
        QCOMPARE(failure[0][2].toString(), QStringLiteral("Error fetching metadata."));
        QCOMPARE(failure[0][3].toString(), QStringLiteral("E/f.bin"));
        for (const auto &request : _harness->server().state().requests()) {
            // Only a GET below the folder would be a download of the file. Other requests, such as
            // those for the metadata, are allowed.
            QVERIFY2(request.method != "GET" || !request.path.contains(QStringLiteral("/E/")), qPrintable(request.path));
        }
    }

    // A placeholder of an encrypted folder, filled by another device: opening it fetches the
    // folder's metadata, streams the cipher text through the decryption and gives the plain
    // bytes; an entry missing from the metadata fails the request.
    void encryptedFileIsDecryptedOnOpen_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("entryKept");
        QTest::newRow("several blocks") << qint64(10000) << true;
        // An empty file still goes through the metadata and the decryption, but has no block to
        // hand over.
        QTest::newRow("empty") << qint64(0) << true;
        QTest::newRow("no entry in the metadata") << qint64(100) << false;
    }
    void encryptedFileIsDecryptedOnOpen()
    {
        QFETCH(qint64, size);
        QFETCH(bool, entryKept);
        auto &state = _harness->server().state();
        state.setEndToEndEncryption(true, QStringLiteral("2.0"));
        QVERIFY(state.storeE2eePublicKey(QStringLiteral("alice"), state.certificateAuthority().issue({}).certificatePem));
        QVERIFY(state.storeE2eePrivateKey(QStringLiteral("alice"), "blob"));
        Test::InMemoryKeychainStore keychain;
        // Both devices are alice's: one key pair.
        const auto leaf = state.certificateAuthority().issue({});
        // Both accounts get the same certificate and the same keychain, so what one device
        // encrypts the other can decrypt.
        const auto startKeys = [&](const AccountPtr &account) {
            return Test::startE2eeWithSoftwareKeys(account, QStringLiteral("alice"), leaf, keychain);
        };
        QVERIFY(startKeys(_harness->account()));

        // Another device makes the folder, encrypts it and uploads the file.
        SyncRunHarness other(_harness->server());
        QVERIFY(other.start());
        QVERIFY(startKeys(other.account()));
        QVERIFY(QDir(other.localRoot()).mkpath(QStringLiteral("E")));
        // The folder has to be on the server first: the encryption job below needs the file id
        // that the server gave it.
        QVERIFY(other.run().success);
        const QByteArray id = QByteArray::number(state.files(QStringLiteral("alice"))->metadata({QStringLiteral("E")}).fileId);
        EncryptFolderJob encrypt(other.account(), &other.journal(), QStringLiteral("E"), QStringLiteral("E"),
                                 QStringLiteral("/"), id);
        QSignalSpy encrypted(&encrypt, &EncryptFolderJob::finished);
        encrypt.start();
        QVERIFY(encrypted.wait(30000));
        QCOMPARE(encrypted[0][0].toInt(), int(EncryptFolderJob::Success));
        const QByteArray content = contentOf(size);
        // Written only after the folder is encrypted, so that this upload goes through the
        // encryption.
        QVERIFY(other.writeLocal(QStringLiteral("E/f.bin"), content));
        QVERIFY(other.run().success);

        // Nothing to seed; the run brings the other device's folder and file down as a
        // placeholder.
        QVERIFY(syncPlaceholders({}));
        const auto rec = record(QStringLiteral("E/f.bin"));
        QCOMPARE(rec._type, VorelEnums::ItemTypeVirtualFile);
        QVERIFY(rec._e2eMangledName.startsWith("E/"));
        if (!entryKept) {
            // The other device's run forgets the entry: its metadata now lacks the file.
            const auto stored = state.e2eeFolder(QString::fromLatin1(id));
            // Removing the local file makes the next run drop its metadata entry and send a DELETE
            // for the encrypted file.
            QVERIFY(QFile::remove(other.localRoot() + QStringLiteral("E/f.bin")));
            TestServer::FaultRule keepFile;
            keepFile.method = "DELETE";
            keepFile.pathGlob = QStringLiteral("*/") + QString::fromUtf8(rec._e2eMangledName);
            // The server reports the deletion as done without carrying it out. The encrypted file
            // therefore remains, and the open can fail only on the missing entry.
            keepFile.status = 204;
            state.addFault(keepFile);
            QVERIFY(other.run().success);
            // Makes sure that the run really rewrote the metadata; without that the open would
            // succeed and the row would test nothing.
            QVERIFY(state.e2eeFolder(QString::fromLatin1(id)).metadata != stored.metadata);
        }
        QSignalSpy failure(_vfs.data(), &Vfs::failureHydrating);

        const qint64 key = openAndWait(QStringLiteral("E/f.bin"));
        if (!entryKept) {
            expectFailedAndVirtual(key, QStringLiteral("E/f.bin"), size);
            QCOMPARE(failure.size(), 1);
            return;
        }
        QVERIFY(key);
        QCOMPARE(readFile(localPath(QStringLiteral("E/f.bin"))), content);
        // The blocks are measured against the plain size, so the alignment holds for the bytes
        // after decryption and not for those received.
        QVERIFY(blocksAreAligned(key, size));
        QCOMPARE(record(QStringLiteral("E/f.bin"))._type, VorelEnums::ItemTypeFile);
        QCOMPARE(failure.size(), 0);
    }

    // A job whose callback never connects gives up, so nothing waits for it for ever.
    void jobWithoutConnectionEnds()
    {
        QVERIFY(syncPlaceholders({ { QStringLiteral("f.bin"), contentOf(100) } }));
        VfsCfApi::HydrationTimeouts timeouts;
        // Shortened from the default so the test need not wait long. It is set before the request,
        // so that the new job uses it.
        timeouts.jobConnectionMs = 50;
        _vfs->setHydrationTimeouts(timeouts);
        QSignalSpy finished(_vfs.data(), &VfsCfApi::hydrationRequestFinished);
        // Asked for directly, so no callback exists that could connect to the job.
        _vfs->requestHydration(QStringLiteral("2a"), localPath(QStringLiteral("f.bin")));
        QVERIFY(finished.wait(5000));
        // A finished job can still be looked up by its id. finalizeHydrationJob then reports the
        // same Error and leaves the record virtual.
        QCOMPARE(_vfs->jobForRequest(QStringLiteral("2a"))->status(), HydrationJob::Error);
        QCOMPARE(_vfs->finalizeHydrationJob(QStringLiteral("2a")), int(HydrationJob::Error));
        QCOMPARE(record(QStringLiteral("f.bin"))._type, VorelEnums::ItemTypeVirtualFile);
    }

    // The sockets live in a folder of this user only, and a server serves one connection.
    void socketsArePrivate()
    {
        const QFileInfo folder(_vfs->hydrationSocketDirectory());
        QVERIFY(folder.isDir());
        // Masks out everything but the owner's own rights; the rest must be empty, so neither the
        // group nor others can reach the sockets.
        QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                         | QFile::WriteOther | QFile::ExeOther),
                 QFile::Permissions());
        QVERIFY(syncPlaceholders({ { QStringLiteral("f.bin"), contentOf(100) } }));
        _vfs->requestHydration(QStringLiteral("3a"), localPath(QStringLiteral("f.bin")));
        const QString name = HydrationJob::cancellationServerName(folder.filePath(), QStringLiteral("3a"));
        QLocalSocket first;
        first.connectToServer(name);
        QVERIFY(first.waitForConnected(2000));
        // The socket's file disappears once the first connection is taken, so a later client has
        // nothing left to connect to.
        QTRY_VERIFY(!QFileInfo::exists(name));
        QLocalSocket second;
        second.connectToServer(name);
        QVERIFY(!second.waitForConnected(200));
        // Ends the job by its id alone, and finalizing then reports Cancelled.
        _vfs->cancelHydration(QStringLiteral("3a"), QString());
        QCOMPARE(_vfs->finalizeHydrationJob(QStringLiteral("3a")), int(HydrationJob::Cancelled));
    }

    // Stopping the folder ends a hydration that waits; the callback answers failure.
    void stopEndsPendingHydrations()
    {
        QVERIFY(syncPlaceholders({ { QStringLiteral("f.bin"), contentOf(40000) } }));
        TestServer::FaultRule rule;
        rule.method = "GET";
        rule.pathGlob = QStringLiteral("*/f.bin");
        // The server holds its answer back for three seconds, so the folder is stopped while the
        // request is still waiting.
        rule.delayMs = 3000;
        _harness->server().state().addFault(rule);
        const qint64 key = CfApiStandIn::simulateOpen(localPath(QStringLiteral("f.bin")), otherProcess);
        // Stopping before the request has reached the queue would test nothing, so the job has to
        // be seen first.
        QTRY_VERIFY_WITH_TIMEOUT(_vfs->isHydrating(), callbackBoundMs);
        _vfs->stop();
        QTRY_VERIFY_WITH_TIMEOUT(CfApiStandIn::waitForCallback(key, 0), callbackBoundMs);
        // the cancelled job leaves the list once its end has gone through the event loop
        QTRY_VERIFY_WITH_TIMEOUT(!_vfs->isHydrating(), callbackBoundMs);
        QCOMPARE(record(QStringLiteral("f.bin"))._type, VorelEnums::ItemTypeVirtualFile);
        QVERIFY(_vfs->isDehydratedPlaceholder(localPath(QStringLiteral("f.bin"))));
    }

    void endsBeforeTheCallbackConnects_data()
    {
        QTest::addColumn<bool>("stopFolder");
        QTest::newRow("cancelled") << false;
        QTest::newRow("folder stopped") << true;
    }

    // A job that ends before its callback has connected is still finalized by that callback:
    // it leaves the list, and the file can be opened again.
    void endsBeforeTheCallbackConnects()
    {
        QFETCH(bool, stopFolder);
        const QByteArray content = contentOf(100);
        QVERIFY(syncPlaceholders({ { QStringLiteral("f.bin"), content } }));
        QSignalSpy done(_vfs.data(), &Vfs::doneHydrating);
        // Runs on this thread inside the request, before the callback hears it is ready.
        const auto ending = connect(
            _vfs.data(), &VfsCfApi::hydrationRequestReady, this,
            [this, stopFolder](const QString &id) {
                // Both branches end the job while requestHydration is still running, before the
                // callback can connect to its servers.
                if (stopFolder) {
                    _vfs->stop();
                } else {
                    _vfs->cancelHydration(id, QString());
                }
            },
            Qt::DirectConnection);
        const qint64 key = openAndWait(QStringLiteral("f.bin"));
        // Without this the slot would also cancel the second open further down, which has to
        // succeed.
        disconnect(ending);
        QVERIFY(key);
        QVERIFY(!_vfs->isHydrating());
        // The done signal comes although nothing was downloaded, so whoever reacted to the start
        // is told of the end as well.
        QCOMPARE(done.size(), 1);
        QCOMPARE(record(QStringLiteral("f.bin"))._type, VorelEnums::ItemTypeVirtualFile);
        QVERIFY(_vfs->isDehydratedPlaceholder(localPath(QStringLiteral("f.bin"))));
        // A stopped folder serves no further open, so the second attempt is made only after a
        // cancel.
        if (stopFolder) {
            return;
        }
        expectFailedAndVirtual(key, QStringLiteral("f.bin"), content.size());
        // Succeeds only if the cancelled job has left the list, since a file already in work is
        // refused, as hydrationQueue shows.
        QVERIFY(openAndWait(QStringLiteral("f.bin")));
        QCOMPARE(readFile(localPath(QStringLiteral("f.bin"))), content);
        QCOMPARE(record(QStringLiteral("f.bin"))._type, VorelEnums::ItemTypeFile);
    }

    // A job whose servers cannot listen is refused and not kept.
    void jobThatCannotListenIsNotKept()
    {
        QVERIFY(syncPlaceholders({ { QStringLiteral("f.bin"), contentOf(100) } }));
        // Without their folder the job's local servers have no place to listen, which forces the
        // failure.
        QVERIFY(QDir(_vfs->hydrationSocketDirectory()).removeRecursively());
        QSignalSpy failed(_vfs.data(), &VfsCfApi::hydrationRequestFailed);
        QSignalSpy begin(_vfs.data(), &Vfs::beginHydrating);
        QSignalSpy done(_vfs.data(), &Vfs::doneHydrating);
        _vfs->requestHydration(QStringLiteral("4a"), localPath(QStringLiteral("f.bin")));
        QCOMPARE(failed.size(), 1);
        QVERIFY(!_vfs->isHydrating());
        // Begin and done come in pairs even for a refused job, so a listener that keeps a busy
        // state gets back out of it.
        QCOMPARE(begin.size(), 1);
        QCOMPARE(done.size(), 1);
        QCOMPARE(record(QStringLiteral("f.bin"))._type, VorelEnums::ItemTypeVirtualFile);
    }

    void statType_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<uint>("attributes");
        QTest::addColumn<uint>("tag");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("missingMetadata");
        const uint reparse = FILE_ATTRIBUTE_REPARSE_POINT;
        const uint sparse = FILE_ATTRIBUTE_SPARSE_FILE;
        // The type expected where the function gives no answer, leaving the entry to be handled as
        // an ordinary one.
        const int skip = VorelEnums::ItemTypeSkip;
        // A sparse placeholder lacks its content; pinned, it has to be fetched, and hence the
        // download type.
        QTest::newRow("sparse pinned") << QByteArray("a") << (reparse | sparse | FILE_ATTRIBUTE_PINNED)
                                       << uint(IO_REPARSE_TAG_CLOUD) << true
                                       << int(VorelEnums::ItemTypeVirtualFileDownload) << false;
        QTest::newRow("sparse, cloud tag 3") << QByteArray("a") << (reparse | sparse) << uint(0x9000301A) << true
                                             << int(VorelEnums::ItemTypeVirtualFile) << false;
        // Not sparse means that the content is there. With the unpinned flag it is to be given up,
        // and hence the dehydration type.
        QTest::newRow("unpinned") << QByteArray("a") << (reparse | FILE_ATTRIBUTE_UNPINNED)
                                  << uint(IO_REPARSE_TAG_CLOUD) << true
                                  << int(VorelEnums::ItemTypeVirtualFileDehydration) << false;
        // The same attributes as in the row above, but the sync folder's exclude list is not to be
        // dehydrated, so the name decides.
        QTest::newRow("unpinned exclude file") << QByteArray(".sync-exclude.lst") << (reparse | FILE_ATTRIBUTE_UNPINNED)
                                               << uint(IO_REPARSE_TAG_CLOUD) << false << skip << false;
        // A reparse point of another kind counts like a plain file: no answer, and the placeholder
        // metadata is reported as missing.
        QTest::newRow("other reparse tag") << QByteArray("a") << reparse << uint(0xA000000C) << false << skip << true;
        QTest::newRow("plain file") << QByteArray("a") << uint(FILE_ATTRIBUTE_NORMAL) << uint(0) << false << skip
                                    << true;
        // A folder gets no virtual type, but unlike a plain file it is not reported as lacking
        // metadata.
        QTest::newRow("cloud folder") << QByteArray("d") << (reparse | FILE_ATTRIBUTE_DIRECTORY)
                                      << uint(IO_REPARSE_TAG_CLOUD) << false << skip << false;
    }

    void statType()
    {
        QFETCH(QByteArray, name);
        QFETCH(uint, attributes);
        QFETCH(uint, tag);
        QFETCH(bool, answer);
        QFETCH(int, type);
        QFETCH(bool, missingMetadata);
        vorel_file_stat_s stat;
        stat.path = name;
        WIN32_FIND_DATAW findData { attributes, tag };
        // findData is passed as a changeable object because the call may alter its attributes, as
        // the last check shows.
        QCOMPARE(_vfs->statTypeVirtualFile(&stat, &findData), answer);
        QCOMPARE(int(stat.type), type);
        QCOMPARE(stat.missing_placeholder_metadata, missingMetadata);
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            // For a cloud folder the reparse flag is taken out of the caller's data, so the entry
            // reads as an ordinary directory afterwards.
            QCOMPARE(findData.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
        }
    }

    void availability_data()
    {
        QTest::addColumn<PinState>("pin");
        QTest::addColumn<bool>("hydrateOne");
        QTest::addColumn<bool>("recursive");
        QTest::addColumn<VfsItemAvailability>("expected");
        using A = VfsItemAvailability;
        QTest::newRow("online only, flat") << PinState::OnlineOnly << false << false << A::OnlineOnly;
        QTest::newRow("always local, flat") << PinState::AlwaysLocal << false << false << A::AlwaysLocal;
        // Without a scan only the pin state is known. Unspecified says nothing about the files, so
        // the answer is Mixed.
        QTest::newRow("unspecified, flat") << PinState::Unspecified << false << false << A::Mixed;
        QTest::newRow("online only, scanned") << PinState::OnlineOnly << false << true << A::OnlineOnly;
        // The same pin with a scan: both files are found to be placeholders, which gives the more
        // exact AllDehydrated.
        QTest::newRow("unspecified, scanned") << PinState::Unspecified << false << true << A::AllDehydrated;
        QTest::newRow("one hydrated, scanned") << PinState::Unspecified << true << true << A::Mixed;
    }

    // Availability of a synced folder, from its pin states and its placeholders.
    void availability()
    {
        QFETCH(PinState, pin);
        QFETCH(bool, hydrateOne);
        QFETCH(bool, recursive);
        QFETCH(VfsItemAvailability, expected);
        QVERIFY(syncPlaceholders({ { QStringLiteral("A/a.bin"), contentOf(10) },
                                   { QStringLiteral("A/b.bin"), contentOf(20) } }));
        QVERIFY(_vfs->setPinState(QStringLiteral("A"), pin));
        // Opened after the pin state is set, so that one of the two files in the folder has its
        // content and the other does not.
        if (hydrateOne) {
            QVERIFY(openAndWait(QStringLiteral("A/a.bin")));
            QCOMPARE(record(QStringLiteral("A/a.bin"))._type, VorelEnums::ItemTypeFile);
        }
        const auto mode = recursive ? Vfs::AvailabilityRecursivity::RecursiveAvailability
                                    : Vfs::AvailabilityRecursivity::NotRecursiveAvailability;
        const auto result = _vfs->availability(QStringLiteral("A"), mode);
        QVERIFY(result);
        QCOMPARE(*result, expected);
        // A path without a record gives a result without a value, in both modes; callers have to
        // test it before reading, as above.
        QVERIFY(!_vfs->availability(QStringLiteral("missing"), mode));
    }
};

QTEST_GUILESS_MAIN(TestCfApiHydration)
#include "tst_cfapihydration.moc"
