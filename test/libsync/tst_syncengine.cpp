/*
 * Runs sync passes against a test server living in the same process and compares what remains
 * afterwards: the local tree, the server tree, the journal, the signals and the recorded requests.
 * A typical test seeds files through a SyncRunHarness, stores them as synced, changes one side,
 * runs the engine and reads the outcome. Some tests start the engine by hand to act in the middle
 * of a run, and others call single engine steps through SyncEngineTestAccess with items they build
 * themselves. Two things are shared between tests: the settings behind ConfigFile, which init()
 * resets, and the process-wide mark that a run is going on, which a finished, aborted or deleted
 * engine has to clear.
 */
#include "capabilities.h"
#include "clientsideencryptionjobs.h"
#include "configfile.h"
#include "davnamespaces.h"
#include "discoveryphase.h"
#include "e2eetestuser.h"
#include "encryptedfoldermetadatahandler.h"
#include "inmemorykeychainstore.h"
#include "logcapture.h"
#include "propagateremotedelete.h"
#include "syncengine.h"
#include "syncjournalerrorblacklistrecord.h"
#include "syncjournalfilerecord.h"
#include "vorel_exclude.h"
#include "syncenginetestaccess.h"
#include "syncrunharness.h"
#include "testserveraccount.h"
#include "tandrelpropagator.h"
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

#include <atomic>
#include <memory>

using namespace TDC;
using namespace TDC::Test;

namespace {

// A suffix-mode object that names no suffix.
class SuffixlessVfs : public TestVfs
{
public:
    SuffixlessVfs()
        : TestVfs(Vfs::WithSuffix)
    {
    }
    // The mode says suffix while the suffix is empty, a contradiction the engine has to notice
    // before it starts any work; suffixModeNeedsASuffix checks for the error.
    QString fileSuffix() const override { return {}; }
};

// An unexpired blacklist entry for a new local file of the harness, written at seedTime().
SyncJournalErrorBlacklistRecord uploadBlacklistEntry(const QString &file, const QString &error)
{
    SyncJournalErrorBlacklistRecord entry;
    entry._file = file;
    entry._errorString = error;
    // Has to equal the mtime of the file on disk. For an upload, an entry with another mtime no
    // longer applies (see blacklistRules), and the file would be uploaded instead of skipped.
    entry._lastTryModtime = SyncRunHarness::seedTime().toSecsSinceEpoch();
    // Tried just now and ignored for 3600 seconds, so the entry stays in force for an hour, far
    // longer than a run here takes.
    entry._lastTryTime = QDateTime::currentSecsSinceEpoch();
    entry._ignoreDuration = 3600;
    entry._retryCount = 1;
    return entry;
}

// Looks at the owner's write bit rather than asking whether the process may write, since the
// latter is true for root whatever the mode says. A path that cannot be stat'ed also gives false,
// so a negative answer does not show that the file exists.
bool isWritable(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && (info.st_mode & S_IWUSR);
}

// Returns the paths of the requests with this method, in the order the server recorded them and
// with repeats kept. A comparison with a fixed list therefore also shows that nothing else was
// sent with that method.
QStringList requestLines(TestServer::Server &server, const QByteArray &method)
{
    QStringList lines;
    for (const auto &request : server.state().requests()) {
        if (request.method == method) {
            lines.append(request.path);
        }
    }
    return lines;
}

} // namespace

// Test slots build their own harness, so journals and local folders are not carried from one test
// to the next. A slot named like a test plus "_data" supplies its rows, and Qt Test then calls the
// test once per row.
class TestSyncEngine : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once and before the first init(), which already writes settings. The
    // folders must be redirected by then, and the trash lookup in readOnlyRemnantsGoToTheTrash
    // relies on QStandardPaths as well.
    void initTestCase() { isolateUserFolders(); }

    // Runs before each test and each data row. The settings outlive the ConfigFile object that
    // wrote them, so the values set by massDeletionPrompt and massDeletionAnswers would leak into
    // later tests. With the prompt left on, a run that removes the only file, as in
    // restartRuleForCloudFilesDeletions, would stop to ask a question nobody answers.
    void init()
    {
        ConfigFile config;
        config.setPromptDeleteFiles(false);
        config.setDeleteFilesThreshold(100);
    }

    void anUnchangedFolderEndsWithoutItems()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        // An unchanged file means three things that agree: the local file, the server file and the
        // journal record. writeBoth makes the first two and recordSynced the third; without the
        // record the run would meet files it does not know.
        QVERIFY(harness.writeBoth(QStringLiteral("a.txt"), "a"));
        QVERIFY(harness.writeBoth(QStringLiteral("d/b.txt"), "b"));
        QVERIFY(harness.recordSynced());
        // Connected before the first run, because that is the run which reports the two values.
        QSignalSpy rootEtags(&harness.engine(), &SyncEngine::rootEtag);
        QSignalSpy rootFileIds(&harness.engine(), &SyncEngine::rootFileIdReceived);

        // Taken before the run and compared with >=, as the stored time has whole seconds and a
        // fast run ends in the second it began. The default of 0 makes a missing key fail the
        // check.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        auto outcome = harness.run();
        QVERIFY(outcome.finished);
        QVERIFY(outcome.success);
        // No started signal means that no propagation began: discovery found nothing to do and the
        // run ended there.
        QCOMPARE(outcome.startedCount, 0);
        // The message may be built even when the check passes and the list is empty. value(0) then
        // gives a null pointer, where indexing would read past the end.
        QVERIFY2(outcome.completed.isEmpty(), qPrintable(outcome.completed.value(0) ? outcome.completed[0]->_file : QString()));
        QVERIFY(outcome.errors.isEmpty());
        QVERIFY(harness.journal().keyValueStoreGetInt(QStringLiteral("last_sync"), 0) >= before);
        QCOMPARE(harness.engine().isAnotherSyncNeeded(), NoRerun);
        QVERIFY(!harness.engine().isSyncRunning());

        // The root's etag and file id are reported once in the engine's life.
        QVERIFY(harness.writeServer(QStringLiteral("d/b.txt"), "changed on the server"));
        outcome = harness.run();
        QVERIFY(outcome.finished);
        // The spies have counted over both runs, so a signal sent once per run would show 2 here.
        QCOMPARE(rootEtags.count(), 1);
        QCOMPARE(rootFileIds.count(), 1);
    }

    // Two devices sync through a server, or a proxy in front of it, that answers in other
    // standard forms: listings as text/xml with a quoted, upper-case charset, hrefs as full
    // URLs on the server's address, ETags as weak validators. Uploads, downloads, an edit
    // and a delete go through, each request naming the version it saw, and an unchanged
    // tree then ends a run without items.
    void repliesInOtherStandardFormsStillSync_data()
    {
        // The rows change one form at a time and then all three together. An empty content type
        // adds no header to the rule, so the rows for URLs and ETags keep the server's usual type.
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("fullUrls");
        QTest::addColumn<bool>("weakEtags");

        QTest::newRow("text/xml, charset quoted") << QByteArray("text/xml; charset=\"UTF-8\"") << false << false;
        QTest::newRow("media type alone") << QByteArray("Application/XML") << false << false;
        QTest::newRow("full URLs") << QByteArray() << true << false;
        QTest::newRow("weak ETags") << QByteArray() << false << true;
        QTest::newRow("all at once") << QByteArray("text/xml; charset=\"UTF-8\"") << true << true;
    }
    void repliesInOtherStandardFormsStillSync()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(bool, fullUrls);
        QFETCH(bool, weakEtags);
        SyncRunHarness first;
        QVERIFY(first.start());
        // Two rules are needed: the content type and the full URLs concern listings only, while
        // weak ETags must also come back on the other replies, such as that of an upload, whose
        // tag the device may later send as a condition.
        TestServer::FaultRule listings = faultOn("PROPFIND", QStringLiteral("*"));
        if (!contentType.isEmpty()) {
            listings.headers.append({"Content-Type", contentType});
        }
        if (fullUrls) {
            listings.absoluteHrefsOn = first.server().url();
        }
        listings.weakEtags = weakEtags;
        first.server().state().addFault(listings);
        TestServer::FaultRule others = faultOn("*", QStringLiteral("*"));
        others.weakEtags = weakEtags;
        first.server().state().addFault(others);

        // The names mix composed letters (U+00DC), decomposed ones (U followed by U+0308),
        // characters outside the basic plane and a space, so any step that normalises or
        // re-encodes a path shows up as a tree difference. The order matters: below, the first
        // path is edited and the second deleted.
        const QStringList paths{QStringLiteral("\u00dcbersicht/\u65e5\u672c\u8a9e/\u00e9t\u00e9.txt"),
                                QStringLiteral("\U0001F389/U\u0308bersicht/e\u0301te\u0301.txt"),
                                QStringLiteral("\U0001F389/b \U0001F389.txt"), QStringLiteral("c.txt")};
        for (const QString &path : paths) {
            QVERIFY(first.writeLocal(path, path.toUtf8()));
        }
        auto outcome = first.run();
        QVERIFY2(outcome.success, qPrintable(outcome.failures()));
        QCOMPARE(first.serverTree(), first.localTree());

        // Built on the first harness's server: two engines with a journal and a local folder each,
        // and one server tree between them. The second starts empty and has to download
        // everything.
        SyncRunHarness second(first.server());
        QVERIFY(second.start());
        outcome = second.run();
        QVERIFY2(outcome.success, qPrintable(outcome.failures()));
        QCOMPARE(second.localTree(), first.localTree());

        // An edit here, a delete there: both name the version they replace.
        QVERIFY(first.writeLocal(paths[0], "edited", SyncRunHarness::seedTime().addSecs(60)));
        // localRoot() already ends in a slash, so a relative path is appended as it is; paths
        // under serverRoot() are written with a slash of their own.
        QVERIFY(QFile::remove(second.localRoot() + paths[1]));
        // Forgets the uploads of the first sync, so that the loop below sees just the conditions
        // sent for the edit and the delete.
        first.server().state().clearRequests();
        // The order carries both changes across: the first device uploads its edit, the second
        // sends its delete and fetches the edit, and the first runs again to learn of the delete.
        for (SyncRunHarness *device : {&first, &second, &first}) {
            outcome = device->run();
            QVERIFY2(outcome.success, qPrintable(outcome.failures()));
        }
        QStringList conditions;
        for (const auto &request : first.server().state().requests()) {
            if (request.method == "PUT" || request.method == "DELETE") {
                // A request without If-Match adds just "PUT " or "DELETE " and fails the pattern
                // below. A condition the server did not accept would show as a status of 300 or
                // more, such as 412.
                conditions.append(QString::fromLatin1(request.method + ' ' + request.headers.value("If-Match")));
                QVERIFY2(request.status < 300, qPrintable(request.path));
            }
        }
        // One entity tag each, well-formed: quoted, no quote inside.
        QCOMPARE(conditions.size(), 2);
        // A weak tag passed on unchanged, such as W/"abc", fails this pattern because a quote must
        // follow the space. If-Match uses strong comparison, so a condition with the W/ prefix
        // could not match on a server that follows the standard.
        for (const QString &condition : std::as_const(conditions)) {
            QVERIFY2(QRegularExpression(QStringLiteral("^(PUT|DELETE) \"[^\"]+\"$")).match(condition).hasMatch(),
                     qPrintable(condition));
        }
        QCOMPARE(first.serverTree().value(paths[0]), QByteArray("edited"));
        QVERIFY(!first.serverTree().contains(paths[1]));
        QCOMPARE(first.localTree(), first.serverTree());
        QCOMPARE(second.localTree(), first.serverTree());

        // Shows that the ETags stored from upload and download replies compare equal to those in
        // later listings. If one kept a prefix or quotes that the other lost, an unchanged file
        // would turn up as an item here.
        for (SyncRunHarness *device : {&first, &second}) {
            outcome = device->run();
            QVERIFY(outcome.success);
            QVERIFY2(outcome.completed.isEmpty(), qPrintable(outcome.completed.value(0) ? outcome.completed[0]->_file : QString()));
        }
    }

    // Three runs of one engine, two of which end before any sync work. Both failures still send
    // finished and ask for a later rerun, and the good run between them shows that the first one
    // leaves nothing behind in the engine.
    void earlyFailuresEndTheRun()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        // Replaces the engine's look at the disk with a fixed 1000 bytes, which is below the
        // critical limit. The function stays installed for later runs until another is set.
        harness.engine().setFreeDiskSpaceFunction([](const QString &) { return qint64(1000); });
        auto outcome = harness.run();
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.success);
        QCOMPARE(outcome.errors.size(), 1);
        // The expected text is put together with the same size formatting and the same limit
        // function, so a changed limit or number format does not break the comparison.
        QCOMPARE(outcome.errors[0].first,
                 QStringLiteral("Only %1 are available, need at least %2 to start")
                     .arg(Utility::octetsToString(1000), Utility::octetsToString(criticalFreeSpaceLimit())));
        QCOMPARE(outcome.errors[0].second, ErrorCategory::GenericError);
        QCOMPARE(harness.engine().isAnotherSyncNeeded(), RerunLater);

        // Unknown free space does not hold a run back.
        harness.engine().setFreeDiskSpaceFunction([](const QString &) { return qint64(-1); });
        outcome = harness.run();
        QVERIFY(outcome.success);
        QCOMPARE(harness.engine().isAnotherSyncNeeded(), NoRerun);

        // Must come last, since the harness has no sync folder after this.
        QVERIFY(QDir(harness.localRoot()).removeRecursively());
        outcome = harness.run();
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.success);
        // value(0) gives an empty pair when no error was reported, so the comparison fails instead
        // of reading past the end.
        QCOMPARE(outcome.errors.value(0).first, QStringLiteral("Unable to find local sync folder."));
        QCOMPARE(harness.engine().isAnotherSyncNeeded(), RerunLater);
    }

    // Depends on start() not having created the database file: mkpath() fails when a plain file
    // has that name. The folder therefore has to be made before the first run of the harness.
    void aJournalThatCannotBeOpenedEndsTheRun()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        // A folder where the journal's file should be: it can be neither opened nor made.
        QVERIFY(QDir().mkpath(harness.journal().databaseFilePath()));
        const auto outcome = harness.run();
        QVERIFY(!outcome.success);
        QCOMPARE(outcome.errors.value(0).first,
                 QStringLiteral("Unable to open or create the local sync database. Make sure you have write access in "
                                "the sync folder."));
    }

    // A start is refused silently, both on the engine that is already running and on another
    // engine in the same process: no error and no finished signal. A caller must check
    // isSyncRunning() after startSync(), or it may wait for an end that does not come.
    void oneRunAtATimeInTheProcess()
    {
        SyncRunHarness first;
        SyncRunHarness second;
        QVERIFY(first.start());
        QVERIFY(second.start());
        QSignalSpy firstFinished(&first.engine(), &SyncEngine::finished);
        QSignalSpy secondFinished(&second.engine(), &SyncEngine::finished);
        QSignalSpy secondErrors(&second.engine(), &SyncEngine::syncError);

        first.engine().startSync();
        QVERIFY(first.engine().isSyncRunning());
        // Neither of these two calls may have an effect. A second run of the first engine would
        // raise its count above 1, and a refused run that still reported its end would show in the
        // second engine's count.
        first.engine().startSync();
        second.engine().startSync();
        QVERIFY(!second.engine().isSyncRunning());
        // Spins the event loop until the first run is over; the calls above returned while that
        // run was still under way.
        QVERIFY(firstFinished.wait());
        QCOMPARE(firstFinished.count(), 1);
        QCOMPARE(secondFinished.count(), 0);
        QCOMPARE(secondErrors.count(), 0);
        QVERIFY(!SyncEngineTestAccess::anySyncRunning());

        // The second engine was only held back, not spoilt, and runs as soon as the process-wide
        // mark is gone.
        QVERIFY(second.run().success);
    }

    void aLockedEncryptedFolderDoesNotStopTheRun()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        // Plain text stands where the journal normally has an encrypted token, so the attempt to
        // release folder 42 fails at decryption. That costs a warning and must not fail the run.
        harness.journal().setE2EeLockedFolder("42", "encrypted token");
        LogCapture log;
        const auto outcome = harness.run();
        QVERIFY(outcome.finished);
        QVERIFY(outcome.success);
        QVERIFY(log.hasWarning(QStringLiteral("decrypt failed")));
    }

    // The account signed in to end-to-end encryption and the server folder "enc"; the
    // folder's id.
    static QByteArray startEncryptedFolder(SyncRunHarness &harness, Test::InMemoryKeychainStore &keychain)
    {
        // The steps are chained with ||, so the first failure skips the rest and gives an empty
        // id, which callers must check for. The keys go to the server before encryption is started
        // for the account, and the folder is made last. The id is the server's file id in decimal,
        // the form used in the lock addresses and in the journal.
        auto &state = harness.server().state();
        if (!state.storeE2eePublicKey(QStringLiteral("alice"), state.certificateAuthority().issue({}).certificatePem)
            || !state.storeE2eePrivateKey(QStringLiteral("alice"), "blob")
            || !Test::startE2eeWithSoftwareKeys(harness.account(), QStringLiteral("alice"),
                                                state.certificateAuthority().issue({}), keychain)
            || !QDir(harness.serverRoot()).mkpath(QStringLiteral("enc"))) {
            return {};
        }
        return QByteArray::number(state.files(QStringLiteral("alice"))->metadata({QStringLiteral("enc")}).fileId);
    }

    // Finds the requests that release the lock of one folder. It looks at the target rather than
    // the path, because the caller also checks the query, where a rollback is asked for. The id is
    // matched as a substring, so id 4 would match /lock/42 too; the tests that use this lock a
    // single folder.
    static QList<TestServer::RecordedRequest> unlocksOf(SyncRunHarness &harness, const QByteArray &id)
    {
        QList<TestServer::RecordedRequest> unlocks;
        for (const auto &request : Test::requestsOf(harness.server(), "DELETE")) {
            if (request.target.contains(QByteArray("/lock/" + id))) {
                unlocks.append(request);
            }
        }
        return unlocks;
    }

    // A run interrupted while it held a folder lock left the token in the journal: the
    // next run releases that lock with a rollback before it starts.
    void aLockLeftByAnInterruptedRunIsReleased()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        Test::InMemoryKeychainStore keychain;
        const QByteArray id = startEncryptedFolder(harness, keychain);
        QVERIFY(!id.isEmpty());
        auto &state = harness.server().state();
        // Writes the metadata straight into the server's state, past the lock, so the test can set
        // it both before the lock is taken and while it is held.
        const auto setMetadata = [&state, &id](const QByteArray &metadata) {
            state.changeE2eeFolder(QString::fromUtf8(id),
                                   [&metadata](TestServer::E2eeFolder &folder) { folder.metadata = metadata; });
        };
        // The order is the point: "before" is in place when the lock is taken and "half written"
        // replaces it under the lock. A rollback has to bring back "before", whereas a plain
        // unlock would leave the half-written state.
        setMetadata("before");
        // The job is given the journal and records its token there. Nothing unlocks the folder
        // afterwards, which leaves the same traces as a run that was cut off: a lock on the server
        // and one entry in the journal.
        auto *lock = new LockEncryptFolderApiJob(harness.account(), id, {}, &harness.journal(), {});
        QSignalSpy locked(lock, &LockEncryptFolderApiJob::success);
        lock->start();
        QVERIFY(locked.wait(30000));
        setMetadata("half written");
        QCOMPARE(harness.journal().e2EeLockedFolders().size(), 1);

        LogCapture log;
        QVERIFY(harness.run().success);
        // The run does not wait for the unlock request, so the journal entry may disappear after
        // the run has ended and has to be polled for.
        QTRY_VERIFY_WITH_TIMEOUT(harness.journal().e2EeLockedFolders().isEmpty(), 30000);
        QVERIFY(log.hasMessage(QStringLiteral("start unlock job for folderId:")));
        QVERIFY(state.e2eeFolder(QString::fromUtf8(id)).lockToken.isEmpty());
        QCOMPARE(*state.e2eeFolder(QString::fromUtf8(id)).metadata, QByteArray("before"));
        const auto unlocks = unlocksOf(harness, id);
        QCOMPARE(unlocks.size(), 1);
        QVERIFY(unlocks[0].target.endsWith(QByteArray("/lock/" + id + "?abort=true")));
    }

    // A lock that a job still holds (a folder being encrypted or shared from the GUI while a
    // run starts) is no leftover: the run keeps its hands off it. Once the job is gone without
    // unlocking, the next run releases it.
    void aLockHeldByARunningJobIsKept()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        Test::InMemoryKeychainStore keychain;
        const QByteArray id = startEncryptedFolder(harness, keychain);
        QVERIFY(!id.isEmpty());
        // Held by a unique_ptr so that the test decides when the lock's owner goes away. The lock
        // counts as in use while this object lives.
        auto handler = std::make_unique<EncryptedFolderMetadataHandler>(harness.account(), QStringLiteral("/enc/"),
                                                                        QStringLiteral("/"), &harness.journal(),
                                                                        QStringLiteral("enc"));
        QSignalSpy fetched(handler.get(), &EncryptedFolderMetadataHandler::fetchFinished);
        // The folder has just been created and has no metadata yet, so the fetch must accept that;
        // its result is still 200.
        handler->fetchMetadata(RootEncryptedFolderInfo::makeDefault(),
                               EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
        QVERIFY(fetched.wait(30000));
        QCOMPARE(fetched[0][0].toInt(), 200);
        QSignalSpy uploaded(handler.get(), &EncryptedFolderMetadataHandler::uploadFinished);
        // KeepLock leaves the folder locked once the upload is done, which is the state the run
        // below must respect.
        handler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
        QVERIFY(uploaded.wait(30000));
        QCOMPARE(uploaded[0][0].toInt(), 200);
        const QByteArray token = harness.server().state().e2eeFolder(QString::fromUtf8(id)).lockToken;
        QVERIFY(!token.isEmpty());

        LogCapture log;
        QVERIFY(harness.run().success);
        // An unlock would be sent without the run waiting for it. Polling cannot show that
        // something does not happen, so a stray request is given 100 ms to arrive before the
        // check.
        QTest::qWait(100);
        QVERIFY(unlocksOf(harness, id).isEmpty());
        QCOMPARE(harness.server().state().e2eeFolder(QString::fromUtf8(id)).lockToken, token);
        QVERIFY(log.hasMessage(QStringLiteral("folder lock held by a running job, kept:")));

        // Destroys the owner without an unlock. The journal entry now has no living holder, and
        // the next run treats it as a leftover: exactly one unlock request and an empty token on
        // the server.
        handler.reset();
        QVERIFY(harness.run().success);
        QTRY_VERIFY_WITH_TIMEOUT(harness.journal().e2EeLockedFolders().isEmpty(), 30000);
        QCOMPARE(unlocksOf(harness, id).size(), 1);
        QVERIFY(harness.server().state().e2eeFolder(QString::fromUtf8(id)).lockToken.isEmpty());
    }

    void abortDuringDiscoveryEndsTheRunAtOnce()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        auto slowListing = Test::faultOn("PROPFIND", QStringLiteral("*"));
        // Holds the listing back for two seconds, so the run is certainly still in discovery when
        // abort() is called.
        slowListing.delayMs = 2000;
        harness.server().state().addFault(slowListing);
        QSignalSpy finished(&harness.engine(), &SyncEngine::finished);

        harness.engine().startSync();
        QVERIFY(harness.engine().isSyncRunning());
        harness.engine().abort();
        // No event loop runs between abort() and this check, so the finished signal has to be sent
        // from inside abort() and not queued for later.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished[0][0].toBool(), false);
        QVERIFY(!harness.engine().isSyncRunning());
        QVERIFY(SyncEngineTestAccess::clearTouchedFilesTimerActive(harness.engine()));
    }

    // The journal goes right after the engine, as when a folder is removed: the reader
    // thread of the stopped discovery must be done with it by then. The reader's start
    // races with the teardown, so the case is run a number of times.
    void abortLeavesNoJournalReadBehind()
    {
        // There is nothing to compare here; a reader thread that still used the journal would show
        // as a crash or a report from a checking tool. One round may miss the overlap, hence
        // twenty.
        for (int round = 0; round < 20; ++round) {
            auto harness = std::make_unique<SyncRunHarness>();
            QVERIFY(harness->start());
            harness->engine().startSync();
            QVERIFY(harness->engine().isSyncRunning());
            harness->engine().abort();
            harness.reset();
            // The test function does not return to an event loop between rounds, so objects handed
            // to deleteLater() would pile up. This destroys them within the round whose teardown
            // is being tried.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // An engine deleted while its upload waits for the server leaves no run flag set
    // behind it: the next engine of the process runs.
    void engineDeletedDuringARunLetsTheNextOneRun()
    {
        auto harness = std::make_unique<SyncRunHarness>();
        QVERIFY(harness->start());
        QVERIFY(harness->writeLocal(QStringLiteral("a.txt"), "contents"));
        // The hook holds its own share of the flag, so the flag stays valid for as long as the
        // server keeps the rule. It is atomic because the hook may run on another thread than the
        // test.
        auto arrived = std::make_shared<std::atomic_bool>(false);
        auto heldPut = faultOn("PUT", QStringLiteral("*"));
        heldPut.delayMs = 600000; // answered long after the test
        heldPut.hook = [arrived](const TestServer::HttpRequest &) { *arrived = true; };
        harness->server().state().addFault(heldPut);
        // Queued, so the run starts from the event loop that the wait below spins.
        QMetaObject::invokeMethod(&harness->engine(), &SyncEngine::startSync, Qt::QueuedConnection);
        // Once the PUT has reached the server, the upload is waiting for a reply that is held back
        // for ten minutes. Deleting the harness earlier might catch the engine in another phase.
        QTRY_VERIFY_WITH_TIMEOUT(*arrived, 30000);
        harness.reset();

        SyncRunHarness next;
        QVERIFY(next.start());
        QVERIFY(next.writeLocal(QStringLiteral("b.txt"), "contents"));
        // If the deleted engine had left the process marked as syncing, this start would be
        // refused without any signal, as oneRunAtATimeInTheProcess shows. The time limit turns
        // that endless wait into a failed check.
        const auto outcome = next.run(std::chrono::seconds(30));
        QVERIFY(outcome.finished);
        QVERIFY(outcome.success);
        QCOMPARE(outcome.finishedCount, 1);
    }

    void aServerPermissionChangeOnlyUpdatesMetadata()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(QStringLiteral("a.txt"), "contents"));
        QVERIFY(harness.recordSynced());
        // Changes the permissions alone: the string has no W, so the file may no longer be
        // written, while its contents stay as recorded.
        harness.server().state().files(QStringLiteral("alice"))->updateMetadata(
            { QStringLiteral("a.txt") }, [](TestServer::EntryMetadata &meta) { meta.permissions = QStringLiteral("RGDNV"); });
        harness.server().state().clearRequests();

        const auto outcome = harness.run();
        QVERIFY(outcome.success);
        // The item is completed without propagation having started: a change of metadata alone is
        // dealt with while discovery is going on. No GET or PUT may appear in the request log
        // either.
        QCOMPARE(outcome.startedCount, 0);
        const auto item = outcome.completedItem(QStringLiteral("a.txt"));
        QVERIFY(item);
        QCOMPARE(item->_instruction, VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA);
        QVERIFY(!isWritable(harness.localRoot() + QStringLiteral("a.txt")));
        QVERIFY(requestLines(harness.server(), "GET").isEmpty());
        QVERIFY(requestLines(harness.server(), "PUT").isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(harness.journal().getFileRecord(QStringLiteral("a.txt"), &record));
        QVERIFY(!record._remotePerm.hasPermission(RemotePermissions::PermWrite));
    }

    void failedMetadataUpdatesAreErrors()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        // The step is called directly, without a run, so the signal has to be watched with a spy
        // of its own.
        QSignalSpy completed(&harness.engine(), &SyncEngine::itemCompleted);
        // The file is gone: its time cannot be set.
        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("missing.txt");
        item->_type = VorelEnums::ItemTypeFile;
        item->_direction = SyncFileItem::Down;
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA;
        item->_modtime = 1234;
        // For a change coming from the server, the step sets the local file's time. With no file
        // there this fails, and the item itself is turned into an error: its status, instruction
        // and text change, and it is reported once.
        SyncEngineTestAccess::updateMetadataOnly(harness.engine(), item);

        QCOMPARE(completed.count(), 1);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(item->_instruction, VorelEnums::VOREL_INSTRUCTION_ERROR);
        QCOMPARE(item->_errorString,
                 QStringLiteral("Could not update file metadata: %1").arg(harness.localRoot() + item->_file));
        QCOMPARE(completed[0][1].value<ErrorCategory>(), ErrorCategory::GenericError);
    }

    void massDeletionPrompt_data()
    {
        QTest::addColumn<bool>("prompt");
        QTest::addColumn<int>("threshold");
        QTest::addColumn<int>("removed");
        QTest::addColumn<bool>("keepOne");
        QTest::addColumn<bool>("asked");

        // The number of removals is compared strictly: with a threshold of 2, two removals pass
        // and three ask. Removing everything asks regardless of the number, as one file against a
        // threshold of 100 shows, so the threshold rows keep one file to stay clear of that rule.
        // With the prompt off, neither rule applies.
        QTest::newRow("equal to the threshold") << true << 2 << 2 << true << false;
        QTest::newRow("above the threshold") << true << 2 << 3 << true << true;
        QTest::newRow("everything removed") << true << 100 << 1 << false << true;
        QTest::newRow("prompt off") << false << 0 << 3 << false << false;
    }

    void massDeletionPrompt()
    {
        QFETCH(bool, prompt);
        QFETCH(int, threshold);
        QFETCH(int, removed);
        QFETCH(bool, keepOne);
        QFETCH(bool, asked);

        // Overrides what init() set for this row only; init() runs again before the next one.
        ConfigFile config;
        config.setPromptDeleteFiles(prompt);
        config.setDeleteFilesThreshold(threshold);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        for (int i = 0; i < removed; ++i) {
            QVERIFY(harness.writeBoth(QStringLiteral("f%1").arg(i), "x"));
        }
        if (keepOne) {
            QVERIFY(harness.writeBoth(QStringLiteral("kept"), "k"));
        }
        QVERIFY(harness.recordSynced());
        // The files vanish on the server while the journal still lists them, so discovery plans
        // local removals, which is why the question arrives with direction Down.
        for (int i = 0; i < removed; ++i) {
            QVERIFY(QFile::remove(harness.serverRoot() + QStringLiteral("/f%1").arg(i)));
        }

        int prompts = 0;
        SyncFileItem::Direction direction = SyncFileItem::None;
        QObject::connect(&harness.engine(), &SyncEngine::aboutToRemoveAllFiles, &harness.engine(),
                         [&](SyncFileItem::Direction dir, const std::function<void(bool)> &callback) {
                             // The callback's argument means cancel: true stops the run, and false
                             // lets the removal go ahead, as massDeletionAnswers does. It is
                             // called here from inside the signal, so an answer may come before
                             // the emission has returned.
                             ++prompts;
                             direction = dir;
                             callback(true);
                         });
        const auto outcome = harness.run();
        QVERIFY(outcome.finished);
        QCOMPARE(prompts, asked ? 1 : 0);
        if (asked) {
            // Cancelled: nothing was deleted and nothing propagated.
            QCOMPARE(direction, SyncFileItem::Down);
            QVERIFY(!outcome.success);
            QCOMPARE(outcome.startedCount, 0);
            QVERIFY(QFile::exists(harness.localRoot() + QStringLiteral("f0")));
        } else {
            // Nobody was asked, so the removals were propagated and started was sent once.
            QCOMPARE(outcome.startedCount, 1);
        }
    }

    void massDeletionAnswers()
    {
        // The threshold is still 100 from init(). The question comes up because the single file is
        // all there is.
        ConfigFile().setPromptDeleteFiles(true);
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(QStringLiteral("f"), "x"));
        QVERIFY(harness.recordSynced());
        QVERIFY(QFile::remove(harness.serverRoot() + QStringLiteral("/f")));

        std::function<void(bool)> answer;
        // Keeps a copy of the callback instead of calling it, so the run stays open until the test
        // answers.
        QObject::connect(&harness.engine(), &SyncEngine::aboutToRemoveAllFiles, &harness.engine(),
                         [&](SyncFileItem::Direction, const std::function<void(bool)> &callback) { answer = callback; });
        QSignalSpy finished(&harness.engine(), &SyncEngine::finished);
        QSignalSpy started(&harness.engine(), &SyncEngine::started);

        // The run waits for the answer; an abort ends it, and a late answer changes nothing.
        harness.engine().startSync();
        QTRY_VERIFY(answer);
        QCOMPARE(finished.count(), 0);
        harness.engine().abort();
        QCOMPARE(finished.count(), 1);
        // The answer means "go ahead", but the run it belongs to has already ended. The short wait
        // lets anything queued by it run before the counts are looked at again.
        answer(false);
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(started.count(), 0);

        // Going ahead propagates the removal.
        answer = nullptr;
        harness.engine().startSync();
        // The stored callback was cleared before this start; otherwise the wait would succeed at
        // once with the callback of the aborted run.
        QTRY_VERIFY(answer);
        answer(false);
        QVERIFY(finished.wait());
        QCOMPARE(started.count(), 1);
        // Two in all: the one sent by the abort and this one.
        QCOMPARE(finished.count(), 2);
    }

    // In this file mode a run that finds a local deletion does not act on it at first: it ends
    // without success and asks for a later rerun. The rerun finds the same deletion, because the
    // journal still has the record, and carries it out. Both runs must use the same engine, since
    // the second behaves differently after the first.
    void restartRuleForCloudFilesDeletions()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        harness.vfs().setMode(Vfs::WindowsCfApi);
        SyncOptions options = harness.engine().syncOptions();
        harness.engine().setSyncOptions(options);
        QVERIFY(harness.writeBoth(QStringLiteral("a.txt"), "a"));
        QVERIFY(harness.recordSynced());
        QVERIFY(QFile::remove(harness.localRoot() + QStringLiteral("a.txt")));

        auto outcome = harness.run();
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.success);
        QCOMPARE(outcome.startedCount, 0);
        QCOMPARE(harness.engine().isAnotherSyncNeeded(), RerunLater);

        // The next run goes ahead and deletes the file on the server.
        outcome = harness.run();
        QCOMPARE(outcome.startedCount, 1);
        // Only the repeated request for a later run is ruled out, as it would put the deletion off
        // once more.
        QVERIFY(harness.engine().isAnotherSyncNeeded() != RerunLater);
        const auto item = outcome.completedItem(QStringLiteral("a.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QVERIFY(harness.serverTree().isEmpty());
    }

    void blacklistedItemsAreSkipped()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeLocal(QStringLiteral("new.txt"), "n"));
        harness.journal().setErrorBlacklistEntry(uploadBlacklistEntry(QStringLiteral("new.txt"),
                                                                      QStringLiteral("earlier failure")));

        const auto outcome = harness.run();
        const auto item = outcome.completedItem(QStringLiteral("new.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::BlacklistedError);
        // The time left until the next try follows this prefix and depends on the clock, so just
        // the fixed part is compared.
        QVERIFY2(item->_errorString.startsWith(QStringLiteral("earlier failure (skipped due to earlier error, trying again in ")),
                 qPrintable(item->_errorString));
        // The entry survives: this run saw its path.
        QVERIFY(harness.journal().errorBlacklistEntry(QStringLiteral("new.txt")).isValid());
    }

    void suffixModeNeedsASuffix()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        // Starts from the engine's own options, so the file mode object is the only thing that
        // changes.
        SyncOptions options = harness.engine().syncOptions();
        options._vfs = QSharedPointer<SuffixlessVfs>::create();
        harness.engine().setSyncOptions(options);
        const auto outcome = harness.run();
        QVERIFY(!outcome.success);
        QCOMPARE(outcome.errors.value(0).first, QStringLiteral("Using virtual files with suffix, but suffix is not set"));
    }

    void localMetadataChangesUpdateTheRecord()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(QStringLiteral("a.txt"), "a"));
        QVERIFY(harness.recordSynced());
        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("a.txt");
        item->_type = VorelEnums::ItemTypeFile;
        // With direction Up the item describes what is on disk already, so the step has only the
        // journal record to bring up to date. failedMetadataUpdatesAreErrors takes the other
        // direction, where the file itself is changed.
        item->_direction = SyncFileItem::Up;
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA;
        item->_modtime = 1234;
        item->_size = 1;
        item->_inode = 77;
        item->_locked = SyncFileItemEnums::LockStatus::LockedItem;
        item->_lockOwnerId = QStringLiteral("bob");
        // The lock fields of the item end up in the record's _lockstate, next to the time and the
        // inode.
        SyncEngineTestAccess::updateMetadataOnly(harness.engine(), item);

        SyncJournalFileRecord record;
        QVERIFY(harness.journal().getFileRecord(QStringLiteral("a.txt"), &record));
        QCOMPARE(record._modtime, qint64(1234));
        QCOMPARE(record._inode, quint64(77));
        QVERIFY(record._lockstate._locked);
        QCOMPARE(record._lockstate._lockOwnerId, QStringLiteral("bob"));
    }

    void aServerRestoredFromABackupKeepsLocalFiles()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(QStringLiteral("changed.txt"), "old"));
        QVERIFY(harness.writeBoth(QStringLiteral("removed.txt"), "keep me"));
        QVERIFY(harness.recordSynced());
        // The journal remembers "before" while the server root now says "after". That difference
        // alone tells the engine that the server's data was replaced, and it changes how the two
        // differences below are judged.
        harness.journal().setDataFingerprint("before");
        // The empty path addresses the root, where the fingerprint property is kept. Its key is
        // the namespace in braces followed by the name.
        harness.server().state().files(QStringLiteral("alice"))->updateMetadata({}, [](TestServer::EntryMetadata &meta) {
            meta.properties.insert(QStringLiteral("{%1}data-fingerprint").arg(QLatin1String(davNamespaceTd)),
                                   QStringLiteral("after"));
        });
        QVERIFY(harness.writeServer(QStringLiteral("changed.txt"), "restored", QDateTime::currentDateTimeUtc().addDays(-1)));
        // With matching fingerprints, a file that is in the journal and gone from the server would
        // be removed locally. Here it has to be sent up again.
        QVERIFY(QFile::remove(harness.serverRoot() + QStringLiteral("/removed.txt")));

        const auto outcome = harness.run();
        const auto changed = outcome.completedItem(QStringLiteral("changed.txt"));
        const auto removed = outcome.completedItem(QStringLiteral("removed.txt"));
        QVERIFY(changed && removed);
        // The download keeps a differing local file as a conflict copy; the removal becomes an upload.
        QCOMPARE(changed->_instruction, VorelEnums::VOREL_INSTRUCTION_CONFLICT);
        QCOMPARE(removed->_instruction, VorelEnums::VOREL_INSTRUCTION_NEW);
        QCOMPARE(removed->_direction, SyncFileItem::Up);
        QVERIFY(QFile::exists(harness.localRoot() + QStringLiteral("removed.txt")));
        QCOMPARE(harness.serverTree().value(QStringLiteral("removed.txt")), QByteArray("keep me"));
        QVERIFY(outcome.success);
        // The new value is stored after the successful run, so the next run compares equal and
        // goes by the ordinary rules.
        QCOMPARE(harness.journal().dataFingerprint(), QByteArray("after"));
    }

    void aSuccessfulRunStoresTheFingerprint()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        harness.server().state().files(QStringLiteral("alice"))->updateMetadata({}, [](TestServer::EntryMetadata &meta) {
            meta.properties.insert(QStringLiteral("{%1}data-fingerprint").arg(QLatin1String(davNamespaceTd)),
                                   QStringLiteral("print"));
        });
        // No earlier value was set in this journal, so this shows the storing on its own, apart
        // from the handling of a restored server.
        QVERIFY(harness.run().success);
        QCOMPARE(harness.journal().dataFingerprint(), QByteArray("print"));
    }

    void receiversMayChangeTheItemList()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeLocal(QStringLiteral("up.txt"), "u"));
        // The list is passed by reference and the receiver runs directly in the engine's thread,
        // so the engine goes on with what the receiver leaves. An emptied list is a valid result:
        // the run succeeds, and up.txt is simply not uploaded.
        QObject::connect(&harness.engine(), &SyncEngine::aboutToPropagate, &harness.engine(),
                         [](SyncFileItemVector &items) { items.clear(); });
        const auto outcome = harness.run();
        QVERIFY(outcome.success);
        QVERIFY(outcome.completed.isEmpty());
    }

    void insufficientRemoteStorageIsReportedOnce()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        // Both files get an entry of the same category, yet one error is expected: the message
        // speaks of "some uploads" and names no file.
        for (const QString &name : { QStringLiteral("one.txt"), QStringLiteral("two.txt") }) {
            QVERIFY(harness.writeLocal(name, "n"));
            auto entry = uploadBlacklistEntry(name, QStringLiteral("full"));
            entry._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
            harness.journal().setErrorBlacklistEntry(entry);
        }
        const auto outcome = harness.run();
        QCOMPARE(outcome.errors.size(), 1);
        QCOMPARE(outcome.errors[0].first, QStringLiteral("There is insufficient space available on the server for some uploads."));
        QCOMPARE(outcome.errors[0].second, ErrorCategory::InsufficientRemoteStorage);
    }

    void blacklistRules_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<qint64>("itemModtime");
        QTest::addColumn<qint64>("entryModtime");
        QTest::addColumn<QByteArray>("itemEtag");
        QTest::addColumn<QByteArray>("entryEtag");
        QTest::addColumn<qint64>("ageSeconds");
        QTest::addColumn<bool>("skipped");

        // An upload is judged by its mtime: 5 against 5 is skipped, 6 against 5 is tried again
        // because the file has changed. A time of 0 counts as unknown and does not match.
        QTest::newRow("upload, unchanged") << int(SyncFileItem::Up) << qint64(5) << qint64(5) << QByteArray() << QByteArray() << qint64(0) << true;
        QTest::newRow("upload, changed mtime") << int(SyncFileItem::Up) << qint64(6) << qint64(5) << QByteArray() << QByteArray() << qint64(0) << false;
        QTest::newRow("upload without mtime") << int(SyncFileItem::Up) << qint64(0) << qint64(5) << QByteArray() << QByteArray("e") << qint64(0) << false;
        // A download is judged by its ETag, and an empty one does not match. The empty-ETag row
        // has equal times of 5 on both sides and is still not skipped, so the time plays no part
        // for downloads.
        QTest::newRow("download, same etag") << int(SyncFileItem::Down) << qint64(0) << qint64(0) << QByteArray("e") << QByteArray("e") << qint64(0) << true;
        QTest::newRow("download, changed etag") << int(SyncFileItem::Down) << qint64(0) << qint64(0) << QByteArray("f") << QByteArray("e") << qint64(0) << false;
        QTest::newRow("download, empty etag") << int(SyncFileItem::Down) << qint64(5) << qint64(5) << QByteArray() << QByteArray("e") << qint64(0) << false;
        // Without a direction nothing is compared: time and ETag both differ here, and the item is
        // skipped all the same. Only the age can end such an entry.
        QTest::newRow("no direction") << int(SyncFileItem::None) << qint64(1) << qint64(5) << QByteArray("a") << QByteArray("b") << qint64(0) << true;
        // The entry is 100 seconds old and is ignored for 100 seconds, so the end of the period no
        // longer counts as blocked. Rows with age 0 have the whole 100 seconds as a margin for a
        // slow test.
        QTest::newRow("expired") << int(SyncFileItem::None) << qint64(5) << qint64(5) << QByteArray() << QByteArray("e") << qint64(100) << false;
    }

    void blacklistRules()
    {
        QFETCH(int, direction);
        QFETCH(qint64, itemModtime);
        QFETCH(qint64, entryModtime);
        QFETCH(QByteArray, itemEtag);
        QFETCH(QByteArray, entryEtag);
        QFETCH(qint64, ageSeconds);
        QFETCH(bool, skipped);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        SyncJournalErrorBlacklistRecord entry;
        entry._file = QStringLiteral("x");
        entry._errorString = QStringLiteral("e");
        entry._lastTryModtime = entryModtime;
        entry._lastTryEtag = entryEtag;
        // The age is counted back from now, since the engine compares with the current time.
        entry._lastTryTime = QDateTime::currentSecsSinceEpoch() - ageSeconds;
        entry._ignoreDuration = 100;
        harness.journal().setErrorBlacklistEntry(entry);

        SyncFileItem item;
        item._file = QStringLiteral("x");
        item._direction = SyncFileItem::Direction(direction);
        item._modtime = itemModtime;
        item._etag = itemEtag;
        item._instruction = VorelEnums::VOREL_INSTRUCTION_SYNC;
        // Besides returning whether the item is skipped, the call writes to the item: the status
        // for a skipped one, and the mark that an entry exists also for one that goes ahead.
        QCOMPARE(SyncEngineTestAccess::checkErrorBlacklisting(harness.engine(), item), skipped);
        QCOMPARE(item._status == SyncFileItem::BlacklistedError, skipped);
        // Every valid entry marks the item, so the entry is kept for it.
        QVERIFY(item._hasBlacklistEntry);
    }

    void staleRecordsAreDropped()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        SyncJournalDb::UploadInfo upload;
        upload._valid = true;
        upload._transferId = 42;
        upload._size = 1;
        upload._modtime = 1;
        harness.journal().setUploadInfo(QStringLiteral("gone.txt"), upload);
        // The transfer id decides what is left on the server. 42 belongs to a chunked upload with
        // a folder of that name, while 0 means no folder, so this record is dropped from the
        // journal without a request. Neither file exists on any side, which is what makes both
        // records stale.
        upload._transferId = 0;
        harness.journal().setUploadInfo(QStringLiteral("whole.txt"), upload);
        // Gives the server a real folder for transfer 42, so its removal can be checked on disk as
        // well as in the request log.
        QVERIFY(QDir().mkpath(harness.server().state().uploads(QStringLiteral("alice"))->root() + QStringLiteral("/42")));

        QVERIFY(harness.writeLocal(QStringLiteral(".~tmp.download"), "partial"));
        SyncJournalDb::DownloadInfo download;
        // The record names a temporary file that does exist. Dropping the record has to delete
        // that file too, or partial downloads would collect in the sync folder.
        download._valid = true;
        download._tmpfile = QStringLiteral(".~tmp.download");
        download._etag = "e";
        harness.journal().setDownloadInfo(QStringLiteral("gone.bin"), download);
        harness.journal().commit(QStringLiteral("records"));

        // The temporary file is new to discovery as well; the run goes on regardless.
        QVERIFY(harness.run().finished);
        QVERIFY(!harness.journal().getUploadInfo(QStringLiteral("gone.txt"))._valid);
        QVERIFY(!harness.journal().getUploadInfo(QStringLiteral("whole.txt"))._valid);
        QVERIFY(!harness.journal().getDownloadInfo(QStringLiteral("gone.bin"))._valid);
        QVERIFY(!QFile::exists(harness.localRoot() + QStringLiteral(".~tmp.download")));

        // Only the chunked upload's folder is deleted on the server; nobody waits for it.
        QTRY_COMPARE(requestLines(harness.server(), "DELETE"),
                     QStringList { QStringLiteral("/remote.php/dav/uploads/alice/42") });
        // The request is logged before its effect need be visible, so the folder is polled for
        // separately.
        QTRY_VERIFY(!QFile::exists(harness.server().state().uploads(QStringLiteral("alice"))->root() + QStringLiteral("/42")));
    }

    void conflictRecordsFollowTheFiles()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(QStringLiteral("a.txt"), "a"));
        QVERIFY(harness.recordSynced());
        // The base name comes from dropping the bracketed part with the blank before it: "a
        // (conflicted copy 2024-01-02 030405).txt" gives "a.txt". The test sets no record for this
        // file, so the run has to create it from the name.
        const QString conflict = QStringLiteral("a (conflicted copy 2024-01-02 030405).txt");
        QVERIFY(harness.writeLocal(conflict, "mine"));
        // The opposite case: a record whose file does not exist, which the run has to drop.
        ConflictRecord stale;
        stale._path = "gone (conflicted copy 2024-01-02 030405).txt";
        harness.journal().setConflictRecord(stale);

        const auto outcome = harness.run();
        QVERIFY(outcome.finished);
        QVERIFY(!harness.journal().conflictRecord(stale._path).isValid());
        const ConflictRecord record = harness.journal().conflictRecord(conflict.toUtf8());
        QVERIFY(record.isValid());
        QCOMPARE(record._basePath, QByteArray("a.txt"));
        SyncJournalFileRecord base;
        QVERIFY(harness.journal().getFileRecord(QStringLiteral("a.txt"), &base));
        // The file id comes from the journal record of a.txt, so the base has to be recorded for
        // the pair to be completed.
        QCOMPARE(record._baseFileId, base._fileId);
    }

    // The copy a conflict made stays paired with its base when the server renames the base
    // later: the download gave the base a new ETag, which the rename keeps, and its old path
    // is gone or another file's by now.
    void conflictBaseFollowsServerRename_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("renamed");
        QTest::addColumn<bool>("anotherAtOldPath");
        const QString base = QStringLiteral("Übersicht/été.txt");
        const QString renamed = QStringLiteral("Übersicht/日本語/🎉 été.txt");
        // The rows differ in whether the old path is taken again, and the last also uses
        // decomposed letters (e followed by U+0301), so a lookup that normalises names would miss
        // the base.
        QTest::newRow("base renamed") << base << renamed << false;
        QTest::newRow("base renamed, another file at its old path") << base << renamed << true;
        QTest::newRow("decomposed names, another file at the old path")
            << QStringLiteral("🎉 e\u0301te\u0301.txt") << QStringLiteral("日本語/Übersicht/e\u0301te\u0301.txt") << true;
    }
    void conflictBaseFollowsServerRename()
    {
        QFETCH(QString, base);
        QFETCH(QString, renamed);
        QFETCH(bool, anotherAtOldPath);
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(base, "a"));
        QVERIFY(harness.recordSynced());
        // Both sides change after the common state, the local file at +60 seconds and the server's
        // at +120, which makes the conflict. The server's version takes the base path and "mine"
        // moves to the copy.
        QVERIFY(harness.writeLocal(base, "mine", SyncRunHarness::seedTime().addSecs(60)));
        QVERIFY(harness.writeServer(base, "theirs", SyncRunHarness::seedTime().addSecs(120)));
        auto outcome = harness.run();
        QVERIFY2(outcome.success, qPrintable(outcome.failures()));
        const QByteArrayList copies = harness.journal().conflictRecordPaths();
        QCOMPARE(copies.size(), 1);
        const QByteArray copy = copies.first();
        QCOMPARE(harness.localTree().value(QString::fromUtf8(copy)), QByteArray("mine"));
        QCOMPARE(harness.journal().conflictFileBaseName(copy), base.toUtf8());

        // QFile::rename does not create folders, so the parent of the new path has to exist first.
        QVERIFY(QDir().mkpath(QFileInfo(harness.serverRoot() + QLatin1Char('/') + renamed).path()));
        QVERIFY(QFile::rename(harness.serverRoot() + QLatin1Char('/') + base,
                              harness.serverRoot() + QLatin1Char('/') + renamed));
        if (anotherAtOldPath) {
            // Must follow the rename; written earlier, it would overwrite the file that is to be
            // moved. Its time of +180 seconds sets it apart from the earlier versions.
            QVERIFY(harness.writeServer(base, "another", SyncRunHarness::seedTime().addSecs(180)));
        }
        outcome = harness.run();
        QVERIFY2(outcome.success, qPrintable(outcome.failures()));
        const auto local = harness.localTree();
        QCOMPARE(local.value(renamed), QByteArray("theirs"));
        QCOMPARE(local.contains(base), anotherAtOldPath);
        QCOMPARE(local.value(base), anotherAtOldPath ? QByteArray("another") : QByteArray());
        // The copy keeps its own name while its base is now found at the new path, also when
        // another file has taken the old one.
        QCOMPARE(harness.journal().conflictFileBaseName(copy), renamed.toUtf8());
    }

    // What a deletable pattern excludes goes with a folder deleted on the server. A user's file
    // or folder that only looks like a program's file keeps the folder, and the run says so of
    // it, not only the log.
    void excludedEntryInFolderDeletedOnServer_data()
    {
        QTest::addColumn<QString>("entry"); // below the folder; what is excluded is its first part
        QTest::addColumn<bool>("removed");
        QTest::newRow("editor backup") << QStringLiteral("notes.txt~") << true;
        QTest::newRow("folder named like a backup") << QStringLiteral("old~/inside.txt") << false;
        QTest::newRow("download in progress") << QStringLiteral("chapter.part") << false;
    }
    void excludedEntryInFolderDeletedOnServer()
    {
        QFETCH(QString, entry);
        QFETCH(bool, removed);
        SyncRunHarness harness;
        QVERIFY(harness.start());
        // Only the first pattern has the leading bracket that makes its matches deletable, so
        // "notes.txt~" may go with the folder. "chapter.part" matches a pattern without it, and
        // the pattern ending in a slash is for folders such as "old~"; both of these hold the
        // folder.
        for (const auto *pattern : {"]*~", "*~/", "*.part"}) {
            harness.engine().excludedFiles().addManualExclude(QString::fromLatin1(pattern));
        }
        const QString folder = QStringLiteral("Übersicht/🎉 e\u0301te\u0301/");
        QVERIFY(harness.writeBoth(folder + QStringLiteral("notes.txt"), "notes"));
        QVERIFY(harness.recordSynced());
        // Written after recordSynced(), so the entry is in neither the journal nor the server
        // tree, and only the exclude patterns speak for it.
        QVERIFY(harness.writeLocal(folder + entry, "kept here"));
        // Removes the outermost folder, so a kept entry has to preserve each folder above it. The
        // checks below look at the top level and at notes.txt, which goes in all rows.
        QVERIFY(QDir(harness.serverRoot() + QStringLiteral("/Übersicht")).removeRecursively());

        const auto outcome = harness.run();
        QVERIFY2(outcome.success, qPrintable(outcome.failures()));
        QCOMPARE(QFileInfo::exists(harness.localRoot() + QStringLiteral("Übersicht")), !removed);
        QVERIFY(!QFileInfo::exists(harness.localRoot() + folder + QStringLiteral("notes.txt")));
        if (!removed) {
            QCOMPARE(harness.localTree().value(folder + entry), QByteArray("kept here"));
            // The report is made for the excluded entry itself and not for what is inside it:
            // "old~/inside.txt" gives "old~", and "chapter.part" gives itself.
            const auto item = outcome.completedItem(folder + entry.section(QLatin1Char('/'), 0, 0));
            QVERIFY(item);
            QCOMPARE(item->_status, SyncFileItem::Restoration);
            QVERIFY2(item->_errorString.contains(QStringLiteral("ignore list")), qPrintable(item->_errorString));
        }
    }

    // What discovery judged a forbidden remnant goes to the trash, never for good: the
    // judgement may rest on a wrong listing.
    void readOnlyRemnantsGoToTheTrash()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeLocal(QStringLiteral("ro/inner/f.txt"), "f"));
        QVERIFY(harness.writeLocal(QStringLiteral("loose.txt"), "l"));
        // The items carry just a path and a type, the fields set here, and are handed to the step
        // directly, so no listing has to be forged to get them judged.
        auto folder = SyncFileItemPtr::create();
        folder->_file = QStringLiteral("ro");
        folder->_type = VorelEnums::ItemTypeDirectory;
        auto file = SyncFileItemPtr::create();
        file->_file = QStringLiteral("loose.txt");
        file->_type = VorelEnums::ItemTypeFile;

        LogCapture log;
        SyncEngineTestAccess::handleRemnants(harness.engine(), { folder, file });
        QVERIFY(!QFile::exists(harness.localRoot() + QStringLiteral("ro")));
        QVERIFY(!QFile::exists(harness.localRoot() + QStringLiteral("loose.txt")));
        // The trash layout of the freedesktop.org specification, below the user's data folder. The
        // folder must arrive there whole, with its inner path intact.
        const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/Trash/files/");
        QCOMPARE(readFile(trash, QStringLiteral("ro/inner/f.txt")), QByteArray("f"));
        QCOMPARE(readFile(trash, QStringLiteral("loose.txt")), QByteArray("l"));

        QStringList announced;
        // Collects the lines of one log category; each removed path has to be announced there.
        for (const auto &message : log.messages()) {
            if (message.category == QLatin1String("cirrane.log.permanent")) {
                announced.append(message.text);
            }
        }
        for (const QString &path : { QStringLiteral("ro"), QStringLiteral("loose.txt") }) {
            const QString full = harness.localRoot() + path;
            // The path is compared together with its closing quote at the end of the line. A line
            // about "ro/inner" therefore does not count for "ro".
            QVERIFY2(std::any_of(announced.cbegin(), announced.cend(),
                                 [&full](const QString &line) { return line.endsWith(QLatin1Char('"') + full + QLatin1Char('"')); }),
                     qPrintable(path));
        }
        // The engine notes its own removals as touched, under the item's full path without a
        // trailing slash, which is the form looked up here.
        QVERIFY(harness.engine().wasFileTouched(harness.localRoot() + QStringLiteral("ro")));
        QVERIFY(harness.engine().wasFileTouched(harness.localRoot() + QStringLiteral("loose.txt")));
    }

    // A server may put the sync root's own entry anywhere in its listing, or leave it out:
    // the first sync judges the new local entries by the root's permissions, never by a
    // read-only child's, and loses none of them.
    void firstSyncKeepsLocalEntriesWhereverTheRootEntryStands_data()
    {
        QTest::addColumn<TestServer::FaultRule::OwnEntry>("where");
        QTest::newRow("first") << TestServer::FaultRule::OwnEntry::First;
        QTest::newRow("middle") << TestServer::FaultRule::OwnEntry::Middle;
        QTest::newRow("last") << TestServer::FaultRule::OwnEntry::Last;
        QTest::newRow("missing") << TestServer::FaultRule::OwnEntry::Missing;
    }
    void firstSyncKeepsLocalEntriesWhereverTheRootEntryStands()
    {
        QFETCH(TestServer::FaultRule::OwnEntry, where);
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeServer(QStringLiteral("a.txt"), "server"));
        QVERIFY(harness.writeServer(QStringLiteral("m/b.txt"), "server"));
        // These are the letters of a plain file. If an entry standing before the root's, or in
        // place of a missing one, were taken for the root, keep.txt and keepdir would seem not to
        // be allowed there and count as remnants.
        harness.server().state().files(QStringLiteral("alice"))->updateMetadata(
            { QStringLiteral("a.txt") }, [](TestServer::EntryMetadata &meta) { meta.permissions = QStringLiteral("RGDNVW"); });
        QVERIFY(harness.writeLocal(QStringLiteral("keep.txt"), "mine"));
        QVERIFY(harness.writeLocal(QStringLiteral("keepdir/keep2.bin"), "mine too"));
        // The rule matches the listing of the root alone; the listing of "m" stays as it is.
        auto rule = faultOn("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/"));
        rule.ownEntry = where;
        harness.server().state().addFault(rule);

        LogCapture log;
        const auto outcome = harness.run();
        QVERIFY(outcome.finished);
        QVERIFY(outcome.success);
        // The trees are compared below, but the message already tells that local folders were
        // judged wrongly, so its absence is checked first.
        for (const auto &message : log.messages()) {
            QVERIFY2(!message.text.contains(QLatin1String("will delete invalid read-only folders")), qPrintable(message.text));
        }
        // A folder's key ends in a slash and has no contents. Both sides are compared with the
        // same map, which shows at once that nothing was lost, renamed or added.
        const QMap<QString, QByteArray> expected {
            { QStringLiteral("a.txt"), "server" }, { QStringLiteral("m/"), {} }, { QStringLiteral("m/b.txt"), "server" },
            { QStringLiteral("keep.txt"), "mine" }, { QStringLiteral("keepdir/"), {} },
            { QStringLiteral("keepdir/keep2.bin"), "mine too" } };
        QCOMPARE(harness.localTree(), expected);
        QCOMPARE(harness.serverTree(), expected);
    }

    void touchedFiles()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        SyncEngine &engine = harness.engine();
        // The path is cleaned when it is added, not when it is asked for: "/folder//sub/./a.txt"
        // is kept as "/folder/sub/a.txt". Callers of wasFileTouched() therefore have to pass a
        // clean path, and a touched file does not count for its parent folder.
        SyncEngineTestAccess::addTouchedFile(engine, QStringLiteral("/folder//sub/./a.txt"));
        QVERIFY(engine.wasFileTouched(QStringLiteral("/folder/sub/a.txt")));
        QVERIFY(!engine.wasFileTouched(QStringLiteral("/folder//sub/./a.txt")));
        QVERIFY(!engine.wasFileTouched(QStringLiteral("/folder/sub")));

        SyncEngineTestAccess::clearTouchedFiles(engine);
        QVERIFY(!engine.wasFileTouched(QStringLiteral("/folder/sub/a.txt")));

        // The window is 3000 ms.
        SyncEngineTestAccess::addTouchedFile(engine, QStringLiteral("/old"));
        // Waits 100 ms past the window, so the old entry no longer counts even though nothing
        // cleared it.
        QTest::qWait(3100);
        QVERIFY(!engine.wasFileTouched(QStringLiteral("/old")));
        SyncEngineTestAccess::addTouchedFile(engine, QStringLiteral("/new"));
        QVERIFY(engine.wasFileTouched(QStringLiteral("/new")));
    }

    void localDiscoveryScope_data()
    {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("walked");

        // In string order these are A, A.txt, A/B and AB, as '.' sorts before '/' and both before
        // 'B'. Names that merely begin with A thus stand among the entries below A, and a lookup
        // in the sorted set must not confuse the two.
        const QStringList reduced { QStringLiteral("A"), QStringLiteral("A/B"), QStringLiteral("A.txt"), QStringLiteral("AB") };
        QTest::newRow("root") << reduced << QString() << true;
        QTest::newRow("listed") << reduced << QStringLiteral("A") << true;
        QTest::newRow("below A") << reduced << QStringLiteral("A/B/C") << true;
        QTest::newRow("A.txt lies below A") << reduced << QStringLiteral("A.txt") << true;
        QTest::newRow("below AB") << reduced << QStringLiteral("AB/x") << true;
        QTest::newRow("unlisted") << reduced << QStringLiteral("B") << false;

        // A parent of a listed path has to be walked to get there, so A counts although only A/B
        // is listed. A/BC shares the characters but not a whole path component, and is left out.
        const QStringList deep { QStringLiteral("A/B") };
        QTest::newRow("deep: root") << deep << QString() << true;
        QTest::newRow("deep: parent") << deep << QStringLiteral("A") << true;
        QTest::newRow("deep: itself") << deep << QStringLiteral("A/B") << true;
        QTest::newRow("deep: below") << deep << QStringLiteral("A/B/C") << true;
        QTest::newRow("deep: longer sibling") << deep << QStringLiteral("A/BC") << false;

        // An empty list means that nothing is read from disk, which is not the same as having no
        // limit; that is what FilesystemOnly is for.
        QTest::newRow("nothing listed: not even the root") << QStringList() << QString() << false;
    }

    void localDiscoveryScope()
    {
        QFETCH(QStringList, listed);
        QFETCH(QString, path);
        QFETCH(bool, walked);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        harness.engine().setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem,
                                                  std::set<QString>(listed.cbegin(), listed.cend()));
        QCOMPARE(harness.engine().shouldDiscoverLocally(path), walked);

        // In this style the list plays no part, so even the paths refused above are walked.
        harness.engine().setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);
        QVERIFY(harness.engine().shouldDiscoverLocally(path));
    }

    void theScopeHoldsForOneRun()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        // Limits the next run to A, which does not exist here; the run succeeds all the same.
        harness.engine().setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem,
                                                  { QStringLiteral("A") });
        QVERIFY(harness.run().success);
        QCOMPARE(harness.engine().lastLocalDiscoveryStyle(), LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem);
        // B was outside the list, so a positive answer shows that the limit ended with the run.
        // Only the record of the last style used remains, and a caller has to set the scope again
        // for each run.
        QVERIFY(harness.engine().shouldDiscoverLocally(QStringLiteral("B")));
    }

    void officeLockFilesOfNewUploads_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<bool>("detected");

        QTest::newRow("new upload") << int(VorelEnums::VOREL_INSTRUCTION_NEW) << int(SyncFileItem::Up) << true;
        QTest::newRow("modified") << int(VorelEnums::VOREL_INSTRUCTION_SYNC) << int(SyncFileItem::Up) << false;
        QTest::newRow("download") << int(VorelEnums::VOREL_INSTRUCTION_NEW) << int(SyncFileItem::Down) << false;
    }

    void officeLockFilesOfNewUploads()
    {
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(bool, detected);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        // Detection is tied to the server's support for file locking. The check after this makes
        // sure the capability was understood, since otherwise the rows that expect no signal would
        // pass for the wrong reason.
        QJsonObject locking { { QStringLiteral("locking"), QStringLiteral("1.0") } };
        harness.account()->setCapabilities(QVariantMap { { QStringLiteral("files"), locking.toVariantMap() } });
        QVERIFY(harness.account()->capabilities().filesLockAvailable());
        QVERIFY(harness.writeBoth(QStringLiteral("doc.docx"), "d"));
        QVERIFY(harness.recordSynced());
        // The name is built from the document's: ".~lock." before and "#" after it, in the same
        // folder. The signal has to carry the full local path of this file and not that of the
        // document.
        QVERIFY(harness.writeLocal(QStringLiteral(".~lock.doc.docx#"), "lock"));

        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("doc.docx");
        item->_type = VorelEnums::ItemTypeFile;
        item->_instruction = VorelEnums::SyncInstructions(instruction);
        item->_direction = SyncFileItem::Direction(direction);
        item->_status = SyncFileItem::Success;
        QSignalSpy lockFiles(&harness.engine(), &SyncEngine::lockFileDetected);
        SyncEngineTestAccess::detectFileLock(harness.engine(), item);
        QCOMPARE(lockFiles.count(), detected ? 1 : 0);
        if (detected) {
            QCOMPARE(lockFiles[0][0].toString(), harness.localRoot() + QStringLiteral(".~lock.doc.docx#"));
        }
    }

    void networkLimitsReachTheRunningPropagator()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeLocal(QStringLiteral("up.txt"), "u"));
        int upload = -1;
        int download = -1;
        // The propagator exists only during a run, so the limits are set and read back from inside
        // the started signal. The starting values of -1 would remain if the receiver had not run.
        QObject::connect(&harness.engine(), &SyncEngine::started, &harness.engine(), [&] {
            harness.engine().setNetworkLimits(10, 20);
            upload = harness.engine().getPropagator()->_uploadLimit;
            download = harness.engine().getPropagator()->_downloadLimit;
        });
        const auto outcome = harness.run();
        QCOMPARE(outcome.startedCount, 1);
        QCOMPARE(upload, 10);
        QCOMPARE(download, 20);
        // After the run the propagator is gone, and callers must be ready for a null pointer.
        QVERIFY(!harness.engine().getPropagator());
        QCOMPARE(outcome.completedItem(QStringLiteral("up.txt"))->_status, SyncFileItem::Success);
        QCOMPARE(harness.serverTree().value(QStringLiteral("up.txt")), QByteArray("u"));
    }

    void fileNameRulesOfEveryRun()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeLocal(QStringLiteral("x.txt"), "x"));
        // An old server version and a setting that turns the rules off: neither may keep the run
        // from applying them.
        harness.account()->setServerVersion(QStringLiteral("8.0.0"));
        harness.engine().setLocalDiscoveryEnforceWindowsFileNameCompatibility(false);
        QString pattern;
        bool windowsRules = false;
        // The discovery object is looked at while it is at work. One new file is enough to send
        // the signal; without it the two variables would keep their starting values and the checks
        // would fail.
        QObject::connect(&harness.engine(), &SyncEngine::itemDiscovered, &harness.engine(), [&] {
            DiscoveryPhase *phase = SyncEngineTestAccess::discovery(harness.engine());
            pattern = phase->_invalidFileNameRegex.pattern();
            windowsRules = phase->_enforceWindowsFileNameCompatibility;
        });
        harness.run();
        QVERIFY(windowsRules);
        // Read as a pattern this is [\\:?*"<>|], a class holding the backslash, colon, question
        // mark, asterisk, double quote, angle brackets and the bar.
        QCOMPARE(pattern, QStringLiteral("[\\\\:?*\"<>|]"));
    }

    void deleteRequests()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeServer(QStringLiteral("a.txt"), "a"));
        QVERIFY(harness.writeServer(QStringLiteral("b.txt"), "b"));

        // The extra headers are given with Z before A on purpose, so that the order checked at the
        // end can only come from sorting.
        auto byPath = new DeleteJob(harness.account(), QStringLiteral("/a.txt"),
                                    { { "Z-Extra", "z" }, { "A-Extra", "a" } });
        byPath->setFolderToken("token");
        byPath->setSkipTrashbin(true);
        int status = 0;
        // The status is read while the signal is being sent, when the reply is at hand, and is
        // kept in a local variable for the check after the wait.
        QObject::connect(byPath, &SimpleFileJob::finishedSignal, byPath, [&status](QNetworkReply *reply) {
            status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        });
        QSignalSpy byPathDone(byPath, &SimpleFileJob::finishedSignal);
        byPath->start();
        QVERIFY(byPathDone.wait());
        QCOMPARE(status, 204);

        // The base address already ends in a slash, so the name is simply appended. This second
        // job gets neither token nor switch, to show that the two headers are sent on request
        // only.
        QUrl url = harness.account()->davUrl();
        url.setPath(url.path() + QStringLiteral("b.txt"));
        auto byUrl = new DeleteJob(harness.account(), url, {});
        QSignalSpy byUrlDone(byUrl, &SimpleFileJob::finishedSignal);
        byUrl->start();
        QVERIFY(byUrlDone.wait());

        QVERIFY(!QFile::exists(harness.serverRoot() + QStringLiteral("/a.txt")));
        QVERIFY(!QFile::exists(harness.serverRoot() + QStringLiteral("/b.txt")));
        const auto requests = harness.server().state().requests();
        QList<QByteArray> headerNames;
        QByteArray token;
        QByteArray skip;
        bool secondHasNone = false;
        for (const auto &request : requests) {
            if (request.method != "DELETE") {
                continue;
            }
            if (request.path.endsWith(QStringLiteral("a.txt"))) {
                for (const auto &header : request.headers.entries()) {
                    // Header names do not depend on case, so they are lowered before their
                    // positions are compared.
                    headerNames.append(header.first.toLower());
                }
                token = request.headers.value("e2e-token");
                skip = request.headers.value("x-cr-skip-trashbin");
            } else {
                // Only two DELETE requests are sent here, so one that does not end in a.txt
                // belongs to the second job. The flag starts as false and therefore also fails if
                // that request is missing.
                secondHasNone = !request.headers.contains("e2e-token") && !request.headers.contains("x-cr-skip-trashbin");
            }
        }
        QCOMPARE(token, QByteArray("token"));
        QCOMPARE(skip, QByteArray("true"));
        QVERIFY(secondHasNone);
        // The token first, the extra headers in key order, the trash-bin switch last.
        const auto position = [&headerNames](const char *name) { return headerNames.indexOf(QByteArray(name)); };
        // A name that is absent has position -1. For the extra headers and the switch that breaks
        // this chain of comparisons, and the token's presence was already shown by its value.
        QVERIFY(position("e2e-token") < position("a-extra"));
        QVERIFY(position("a-extra") < position("z-extra"));
        QVERIFY(position("z-extra") < position("x-cr-skip-trashbin"));
    }
};

// Provides a main function with a QCoreApplication, so the signals, timers and network replies
// have an event loop without any display. The moc file is included below because the class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSyncEngine)
#include "tst_syncengine.moc"
