// The discovery run's shared state: its bookkeeping of moves and removals, the order of
// top-level jobs, selective sync with the big-folder check, the listing limit, and what
// reaches the directory jobs after the run was stopped.
#include "discoveryharness.h"
#include "networkjobs.h"
#include "testutils.h"

#include <QNetworkReply>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

using namespace TDC;
using TDC::Test::DiscoveryHarness;
using TDC::Test::makeItem;
using TDC::Test::propfindFault;
using TDC::TestServer::FaultRule;

namespace {

// The result a selective-sync check hands to its callback, after the event loop ran it;
// empty when there was none within the time bound.
std::optional<bool> waitForDecision(const std::function<void(const std::function<void(bool)> &)> &check)
{
    // Optional, so that no answer differs from the answer false: an empty value compares equal to
    // neither true nor false, and a timeout fails the test either way.
    std::optional<bool> decision;
    // The callback may run inside check() or later from the event loop; the wait tests the
    // condition first and copes with both.
    check([&decision](bool heldBack) { decision = heldBack; });
    return QTest::qWaitFor([&decision] { return decision.has_value(); }, 30000) ? decision : std::nullopt;
}

// A phase whose journal the test owns and frees, as a removed folder frees its journal
// right after stopping the run.
struct StoppablePhase
{
    // The order of the members matters. The journal file lies in journalDir, so the directory has
    // to exist first; on destruction the phase goes first, then the journal, then the directory.
    QTemporaryDir journalDir;
    std::unique_ptr<SyncJournalDb> journal;
    std::unique_ptr<DiscoveryPhase> phase;
    ProcessDirectoryJob *root = nullptr;

    explicit StoppablePhase(DiscoveryHarness &harness)
        : journal(std::make_unique<SyncJournalDb>(journalDir.filePath(QStringLiteral("journal.db"))))
        , phase(harness.makePhase())
    {
        // Puts this journal in place of whatever makePhase() set up, so that freeing it takes away
        // the one the run works with.
        phase->_journal = journal.get();
        // The phase is also the parent of the root job and deletes it; root is a plain pointer
        // that is valid as long as phase is.
        root = new ProcessDirectoryJob(phase.get(), PinState::AlwaysLocal, 0, phase.get());
    }

    void abortAndFreeJournal()
    {
        // Stopping comes first. Afterwards the journal is gone, and a directory job that still
        // handled a result would work without it.
        phase->abort();
        journal.reset();
    }
};

// Every thread of the global pool held until release() or the end of the scope: a local
// listing started meanwhile waits in the pool's queue.
class HeldPool
{
public:
    // Starts one blocking task for each thread the pool may use. Each of them waits for one unit
    // of the semaphore, which starts with none.
    HeldPool()
    {
        for (int i = 0; i < _threads; ++i) {
            _pool->start([this] { _hold.acquire(); });
        }
    }
    // A failing QVERIFY or QCOMPARE leaves the test early. The destructor then still frees the
    // threads, which the tests after it in the same process share.
    ~HeldPool() { release(); }

    // Lets the pool go and waits until the tasks queued meanwhile ran.
    void release()
    {
        // The first call gives one unit to each blocked task. A second one, such as that of the
        // destructor, computes _threads - _threads and releases nothing.
        _hold.release(_threads - _released);
        _released = _threads;
        // Also protects _hold: the tasks use the semaphore through this object, so it must not be
        // destroyed before they have ended.
        _pool->waitForDone();
    }

private:
    QThreadPool *_pool = QThreadPool::globalInstance();
    // Initialised from _pool, which therefore has to be declared before it.
    const int _threads = _pool->maxThreadCount();
    int _released = 0;
    QSemaphore _hold;
};

} // namespace

// Some tests drive a bare DiscoveryPhase and look at its bookkeeping only; the others let a
// harness with a server run real directory jobs.
class TestDiscoveryPhase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Test::isolateUserFolders(); }

    void adjustRenamedPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("child") << "A/x" << "B/x";
        QTest::newRow("grandchild") << "A/x/y" << "B/x/y";
        // Only what lies below a renamed folder is translated; the folder's own path comes back
        // unchanged.
        QTest::newRow("the renamed path itself") << "A" << "A";
        // Both A and A/sub are ancestors of A/sub/z. The longer one decides, so the result is C/z
        // and not B/sub/z.
        QTest::newRow("deepest ancestor wins") << "A/sub/z" << "C/z";
        // A is a prefix of the text AB/x but not a parent folder of it; the match has to end at a
        // slash.
        QTest::newRow("unrelated") << "AB/x" << "AB/x";
    }
    void adjustRenamedPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const QMap<QString, QString> renames { { QStringLiteral("A"), QStringLiteral("B") },
                                               { QStringLiteral("A/sub"), QStringLiteral("C") } };
        // The namespace is needed: inside this class the plain name means the test slot, which
        // hides the free function.
        QCOMPARE(TDC::adjustRenamedPath(renames, path), expected);

        DiscoveryPhase phase;
        for (auto it = renames.cbegin(); it != renames.cend(); ++it) {
            phase.noteServerRename(it.key(), it.value(), it.value());
        }
        QCOMPARE(phase.adjustRenamedPath(path, SyncFileItem::Down), expected);
        // Only server renames were noted, so a lookup for the opposite direction finds nothing and
        // returns the path as it is.
        QCOMPARE(phase.adjustRenamedPath(path, SyncFileItem::Up), path);
        QCOMPARE(phase.serverPathNow(path), expected);
    }

    void deletedParentsAndRenames()
    {
        DiscoveryPhase phase;
        phase.queueRemoval(QStringLiteral("a/b"), makeItem(QStringLiteral("a/b"), VorelEnums::VOREL_INSTRUCTION_REMOVE));
        QCOMPARE(phase.deletedParent(QStringLiteral("a/b/c")), QStringLiteral("a/b"));
        // A removed path counts as its own deleted parent.
        QCOMPARE(phase.deletedParent(QStringLiteral("a/b")), QStringLiteral("a/b"));
        // Sharing the letters a/b is not enough, as with the renames above.
        QCOMPARE(phase.deletedParent(QStringLiteral("a/bc")), QString());
        QCOMPARE(phase.deletedParent(QStringLiteral("a")), QString());
        phase.queueRemoval(QStringLiteral("a"), makeItem(QStringLiteral("a"), VorelEnums::VOREL_INSTRUCTION_REMOVE));
        QCOMPARE(phase.deletedParent(QStringLiteral("a/b/c")), QStringLiteral("a/b")); // the nearest
        QCOMPARE(phase.deletedParent(QStringLiteral("a/x")), QStringLiteral("a"));

        phase.noteLocalRename(QStringLiteral("x"), QStringLiteral("y"));
        phase.noteServerRename(QStringLiteral("s"), QStringLiteral("t"), QStringLiteral("t"));
        // Renames of both sides are asked for through the same call, by the old path; the new path
        // y is not known to it.
        QVERIFY(phase.wasRenamed(QStringLiteral("x")));
        QVERIFY(phase.wasRenamed(QStringLiteral("s")));
        QVERIFY(!phase.wasRenamed(QStringLiteral("y")));
    }

    void findAndCancelDeletedJob_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("restoration");
        QTest::addColumn<int>("expectedInstruction");
        QTest::addColumn<bool>("inconsistent");
        using namespace VorelEnums;
        QTest::newRow("removal") << int(VOREL_INSTRUCTION_REMOVE) << int(ItemTypeFile) << false
                                 << int(VOREL_INSTRUCTION_NONE) << false;
        // A queued item need not be a removal to be cancelled: a new virtual file and a
        // restoration are accepted as well.
        QTest::newRow("new virtual file") << int(VOREL_INSTRUCTION_NEW) << int(ItemTypeVirtualFile) << false
                                          << int(VOREL_INSTRUCTION_NONE) << false;
        QTest::newRow("restoration") << int(VOREL_INSTRUCTION_NEW) << int(ItemTypeFile) << true
                                     << int(VOREL_INSTRUCTION_NONE) << false;
        // The entry is found and taken out of the queue like the others, but its instruction is
        // kept.
        QTest::newRow("ignored virtual file stays") << int(VOREL_INSTRUCTION_IGNORE) << int(ItemTypeVirtualFile) << false
                                                    << int(VOREL_INSTRUCTION_IGNORE) << false;
        // A sync instruction has no business among the queued removals. It is still reset to none,
        // but the run is also told of a fatal error.
        QTest::newRow("inconsistent sync") << int(VOREL_INSTRUCTION_SYNC) << int(ItemTypeFile) << false
                                           << int(VOREL_INSTRUCTION_NONE) << true;
    }
    void findAndCancelDeletedJob()
    {
        QFETCH(int, instruction);
        QFETCH(int, type);
        QFETCH(bool, restoration);
        QFETCH(int, expectedInstruction);
        QFETCH(bool, inconsistent);

        DiscoveryPhase phase;
        auto item = makeItem(QStringLiteral("d/f"), VorelEnums::SyncInstructions(instruction), SyncFileItem::None,
                             VorelEnums::ItemType(type));
        // Has to be set before the lookup, as it is the only thing that makes the new ordinary
        // file of the "restoration" row acceptable.
        item->_isRestoration = restoration;
        phase.queueRemoval(QStringLiteral("d/f"), item);
        QSignalSpy fatal(&phase, &DiscoveryPhase::fatalError);
        QSignalSpy guiError(&phase, &DiscoveryPhase::addErrorToGui);

        const auto [found, etag] = phase.findAndCancelDeletedJob(QStringLiteral("d/f"));
        QVERIFY(found);
        // The caller gets back the etag of the cancelled item, here the one makeItem() gave it.
        QCOMPARE(etag, QByteArray("etag-d/f"));
        QCOMPARE(int(item->_instruction), expectedInstruction);
        // Cancelling takes the entry out of the queue in each row, even where the instruction
        // stayed or an error was raised.
        QVERIFY(!phase.pendingRemoval(QStringLiteral("d/f")));
        QCOMPARE(fatal.size(), inconsistent ? 1 : 0);
        QCOMPARE(guiError.size(), inconsistent ? 1 : 0);
        if (inconsistent) {
            // The fatal error has the path inside its text, while the message for the user
            // interface has a general text and the path as a separate argument.
            QCOMPARE(fatal.first().at(0).toString(), QStringLiteral("Error while canceling deletion of d/f"));
            QCOMPARE(fatal.first().at(1).value<ErrorCategory>(), ErrorCategory::GenericError);
            QCOMPARE(guiError.first().at(0).value<SyncFileItem::Status>(), SyncFileItem::FatalError);
            QCOMPARE(guiError.first().at(1).toString(), QStringLiteral("Error while canceling deletion of a file"));
            QCOMPARE(guiError.first().at(2).toString(), QStringLiteral("d/f"));
        }
        // Each entry can be cancelled once; a second call finds nothing.
        QCOMPARE(phase.findAndCancelDeletedJob(QStringLiteral("d/f")).first, false);
    }

    void findAndCancelPendingDirectory()
    {
        DiscoveryPhase phase;
        auto *root = new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, 0, &phase);
        auto dirItem = makeItem(QStringLiteral("gone"), VorelEnums::VOREL_INSTRUCTION_REMOVE, SyncFileItem::Up,
                                VorelEnums::ItemTypeDirectory);
        // The QPointer turns null when the job is deleted, which is how the test sees the deletion
        // below without touching freed memory.
        QPointer<ProcessDirectoryJob> job = new ProcessDirectoryJob(
            root->_currentPath.childPath(QStringLiteral("gone")), dirItem, ProcessDirectoryJob::NormalQuery,
            ProcessDirectoryJob::NormalQuery, 0, root);
        phase.queueDeletedDirectory(QStringLiteral("gone"), job);
        // A plain removal is queued but not listed for restoring; queuedRestorationIsRemembered()
        // shows the counterpart.
        QVERIFY(phase.directoryNamesToRestore().isEmpty());

        const auto [found, etag] = phase.findAndCancelDeletedJob(QStringLiteral("gone"));
        QVERIFY(found);
        QCOMPARE(etag, QByteArray("etag-gone"));
        QVERIFY(!job); // deleted at once
        QVERIFY(phase.pendingDeletedDirectories().isEmpty());
    }

    void queuedRestorationIsRemembered()
    {
        DiscoveryPhase phase;
        auto *root = new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, 0, &phase);
        auto dirItem = makeItem(QStringLiteral("r"), VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::Down,
                                VorelEnums::ItemTypeDirectory);
        // The flag is set before the job is queued. It is what puts the directory's name on the
        // list checked below.
        dirItem->_isRestoration = true;
        auto *job = new ProcessDirectoryJob(root->_currentPath.childPath(QStringLiteral("r")), dirItem,
                                            ProcessDirectoryJob::NormalQuery, ProcessDirectoryJob::NormalQuery, 0, root);
        phase.queueDeletedDirectory(QStringLiteral("r"), job);
        QCOMPARE(phase.directoryNamesToRestore(), QStringList { QStringLiteral("r") });
    }

    void permanentDeletionRequests()
    {
        DiscoveryPhase phase;
        auto up = makeItem(QStringLiteral("up"), VorelEnums::VOREL_INSTRUCTION_REMOVE, SyncFileItem::Up);
        auto down = makeItem(QStringLiteral("down"), VorelEnums::VOREL_INSTRUCTION_REMOVE, SyncFileItem::Down);
        // The two items now differ in direction and in this option; down keeps its default.
        up->_synchronizationOptions = SyncFileItem::SynchronizationOptions::MoveToClientTrashBin;
        phase.queueRemoval(QStringLiteral("up"), up);
        phase.queueRemoval(QStringLiteral("down"), down);
        // The last path has no queued removal. A request for it must do no harm and must not keep
        // the others from being handled.
        for (const char *path : {"up", "down", "missing"}) {
            phase.requestPermanentDeletion(QString::fromLatin1(path));
        }
        phase.markPermanentDeletionRequests();
        // Both paths were requested, but only the item that was to go to the client's trash bin
        // changes its option.
        QCOMPARE(up->_synchronizationOptions, SyncFileItem::SynchronizationOptions::WantsPermanentDeletion);
        QCOMPARE(down->_synchronizationOptions, SyncFileItem::SynchronizationOptions::NormalSynchronization);
    }

    void itemFlags()
    {
        DiscoveryPhase phase;
        // The first two items have the right instructions with the wrong directions. Neither may
        // set a flag: an upload error needs Up, a download removal needs Down.
        phase.slotItemDiscovered(makeItem(QStringLiteral("a"), VorelEnums::VOREL_INSTRUCTION_ERROR, SyncFileItem::Down));
        phase.slotItemDiscovered(makeItem(QStringLiteral("b"), VorelEnums::VOREL_INSTRUCTION_REMOVE, SyncFileItem::Up));
        QVERIFY(!phase.hasUploadErrors());
        QVERIFY(!phase.hasDownloadRemovals());
        phase.slotItemDiscovered(makeItem(QStringLiteral("c"), VorelEnums::VOREL_INSTRUCTION_ERROR, SyncFileItem::Up));
        phase.slotItemDiscovered(makeItem(QStringLiteral("d"), VorelEnums::VOREL_INSTRUCTION_REMOVE, SyncFileItem::Down));
        // An item without an instruction comes last and must not clear what the two before it have
        // set.
        phase.slotItemDiscovered(makeItem(QStringLiteral("e"), VorelEnums::VOREL_INSTRUCTION_NONE));
        QVERIFY(phase.hasUploadErrors());
        QVERIFY(phase.hasDownloadRemovals());
    }

    void emptyRunFinishesWithoutItems()
    {
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        const auto outcome = harness.run();
        QVERIFY(outcome.finished);
        QVERIFY(outcome.fatalError.isEmpty());
        QVERIFY(outcome.items.isEmpty());
        // Two listings of the root, both accounted for.
        const auto requests = harness.server().state().requests();
        // The other listing of the root is the local one, which sends no request, so one PROPFIND
        // remains.
        QCOMPARE(std::count_if(requests.cbegin(), requests.cend(),
                               [](const auto &request) { return request.method == "PROPFIND"; }),
                 1);
    }

    void removedDirectoriesRunAfterTheRootInPathOrder()
    {
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        auto phase = harness.makePhase();
        auto *root = new ProcessDirectoryJob(phase.get(), PinState::AlwaysLocal, 0, phase.get());
        // Queued as b, then a, so that the expected order a, b cannot come from the order of
        // queueing.
        for (const QString &name : { QStringLiteral("b"), QStringLiteral("a") }) {
            auto item = makeItem(name, VorelEnums::VOREL_INSTRUCTION_REMOVE, SyncFileItem::Down,
                                 VorelEnums::ItemTypeDirectory);
            // Nothing left to list on either side: the journal stands for both.
            auto *job = new ProcessDirectoryJob(root->_currentPath.childPath(name), item,
                                                ProcessDirectoryJob::ParentNotChanged,
                                                ProcessDirectoryJob::ParentNotChanged, 0, root);
            // Created below the root job, the job would be deleted together with it. The phase
            // outlives the whole run and takes it over.
            job->setParent(phase.get());
            phase->queueRemoval(name, item);
            phase->queueDeletedDirectory(name, job);
        }
        QStringList finishedOrder;
        // Connected before the run starts, since the items are reported while it is under way.
        connect(phase.get(), &DiscoveryPhase::itemDiscovered, this,
                [&finishedOrder](const SyncFileItemPtr &item) { finishedOrder.append(item->_file); });
        const auto outcome = DiscoveryHarness::runPhase(*phase, root, std::chrono::seconds(30));
        QVERIFY(outcome.finished);
        QCOMPARE(finishedOrder, QStringList({ QStringLiteral("a"), QStringLiteral("b") }));
    }

    void externalStorageIsHeldBack()
    {
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        harness.options()._confirmExternalStorage = true;
        auto phase = harness.makePhase();
        // The parent folder is approved here, but the check below still holds back the mount
        // inside it: external storage needs an approval of its own.
        phase->setSelectiveSyncWhiteList({ QStringLiteral("parent/") });
        QSignalSpy bigFolder(phase.get(), &DiscoveryPhase::newBigFolder);
        RemotePermissions mounted;
        mounted.setPermission(RemotePermissions::PermMounted);

        auto decision = waitForDecision([&](const auto &callback) {
            phase->checkSelectiveSyncNewFolder(QStringLiteral("parent/ext"), mounted, callback);
        });
        QCOMPARE(decision, true);
        QCOMPARE(bigFolder.size(), 1);
        // The signal names the folder without a trailing slash, while the lists keep their paths
        // with one. The second argument is true for external storage.
        QCOMPARE(bigFolder.first().at(0).toString(), QStringLiteral("parent/ext"));
        QCOMPARE(bigFolder.first().at(1).toBool(), true);

        phase->setSelectiveSyncWhiteList({ QStringLiteral("parent/ext/") });
        decision = waitForDecision([&](const auto &callback) {
            phase->checkSelectiveSyncNewFolder(QStringLiteral("parent/ext"), mounted, callback);
        });
        QCOMPARE(decision, false);
        // Still the signal of the first check; an approved folder is let through without a new
        // question.
        QCOMPARE(bigFolder.size(), 1);
    }

    void bigFolderLimit_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("heldBack");
        // The limit itself is already too big: 1000 bytes against a limit of 1000 are held back,
        // against 1001 they are not.
        QTest::newRow("exactly the limit") << qint64(1000) << true;
        QTest::newRow("one byte below") << qint64(1001) << false;
        // A negative limit turns the check off, so the 1000 bytes pass although they are more than
        // -1.
        QTest::newRow("check off") << qint64(-1) << false;
    }
    void bigFolderLimit()
    {
        QFETCH(qint64, limit);
        QFETCH(bool, heldBack);
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        QVERIFY(Test::writeFile(harness.serverRoot(), QStringLiteral("big/data.bin"), QByteArray(1000, 'x')));
        harness.options()._newBigFolderSizeLimit = limit;
        auto phase = harness.makePhase();
        QSignalSpy bigFolder(phase.get(), &DiscoveryPhase::newBigFolder);

        const auto decision = waitForDecision([&](const auto &callback) {
            phase->checkSelectiveSyncNewFolder(QStringLiteral("big"), RemotePermissions(), callback);
        });
        QCOMPARE(decision, heldBack);
        QCOMPARE(bigFolder.size(), heldBack ? 1 : 0);
        // A folder that passes is put on the white list with a trailing slash, even when the check
        // is off. One that is held back stays off the list and is announced by the signal instead.
        QCOMPARE(phase->selectiveSyncWhiteList().contains(QStringLiteral("big/")), !heldBack);
    }

    void sizeCheckFailureCountsAsSmall()
    {
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        // With a limit of one byte practically any size would be held back, so the answer false
        // can only come from the failed request.
        harness.options()._newBigFolderSizeLimit = 1;
        harness.server().state().addFault(propfindFault(QStringLiteral("*/big"), 500));
        auto phase = harness.makePhase();
        const auto decision = waitForDecision([&](const auto &callback) { phase->checkFolderSizeLimit(QStringLiteral("big"), callback); });
        QCOMPARE(decision, false);
    }

    void listingLimit_data()
    {
        QTest::addColumn<int>("parallel");
        QTest::addColumn<int>("maxAllowed");
        // A limit of zero must not stop the run altogether: one listing at a time is still
        // allowed.
        QTest::newRow("0 means one") << 0 << 1;
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("six") << 6 << 6;
    }
    void listingLimit()
    {
        QFETCH(int, parallel);
        QFETCH(int, maxAllowed);
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        harness.options()._parallelNetworkJobs = parallel;
        // Four directories, so with six allowed all of them may be listed at the same time.
        const QStringList dirs = { QStringLiteral("d1"), QStringLiteral("d2"), QStringLiteral("d3"), QStringLiteral("d4") };
        for (const QString &dir : dirs) {
            QVERIFY(Test::writeFile(harness.serverRoot(), dir + QStringLiteral("/f"), "x"));
        }
        // Both counters are atomic because they are changed by callbacks that run in the thread of
        // whoever calls them.
        std::atomic<int> inFlight = 0;
        std::atomic<int> maxInFlight = 0;
        FaultRule slow = propfindFault(QStringLiteral("*/d?"));
        // Each answer is held back for 150 ms, so that listings the phase starts together really
        // overlap and the maximum can show it.
        slow.delayMs = 150;
        slow.hook = [&](const auto &) {
            const int now = ++inFlight;
            int seen = maxInFlight;
            // Raises the maximum to now unless another thread has stored more. When the exchange
            // fails, seen is reloaded: with now = 2 and a 3 stored meanwhile, the loop ends and
            // the 3 stays.
            while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) { }
        };
        harness.server().state().addFault(slow);
        // The direct connection lowers the count at the moment of the signal. Queued in the event
        // loop, the decrement would come late, and listings that followed each other would look
        // parallel.
        connect(&harness.server().state(), &TestServer::ServerState::requestRecorded, this,
                [&](const TestServer::RecordedRequest &request) {
                    if (request.method == "PROPFIND" && request.path.contains(QStringLiteral("/d"))) {
                        --inFlight;
                    }
                }, Qt::DirectConnection);

        auto phase = harness.makePhase();
        auto *root = new ProcessDirectoryJob(phase.get(), PinState::AlwaysLocal, 0, phase.get());
        for (const QString &dir : dirs) {
            auto item = makeItem(dir, VorelEnums::VOREL_INSTRUCTION_NONE, SyncFileItem::None, VorelEnums::ItemTypeDirectory);
            // The directories exist on the server only: ParentDontExist stands for the local side,
            // where there is nothing to list, and NormalQuery asks for the server listing that is
            // counted.
            auto *job = new ProcessDirectoryJob(root->_currentPath.childPath(dir), item, ProcessDirectoryJob::ParentDontExist,
                                                ProcessDirectoryJob::NormalQuery, 0, root);
            // The jobs are put into the queue by hand, so the root also has to be told by hand
            // when one ends.
            connect(job, &ProcessDirectoryJob::finished, root, &ProcessDirectoryJob::subJobFinished);
            root->_queuedSubJobs.enqueue(job);
        }
        const auto outcome = DiscoveryHarness::runPhase(*phase, root, std::chrono::seconds(60));
        QVERIFY(outcome.finished);
        QVERIFY2(maxInFlight <= maxAllowed, qPrintable(QString::number(maxInFlight)));
        if (maxAllowed > 1) {
            // The upper bound alone would also hold if the listings ran one by one; this shows
            // that a higher limit is used.
            QVERIFY2(maxInFlight > 1, "the listings ran one after the other");
        }
        // Each started listing has to be given back to the count, or a later one would wait for a
        // free place.
        QCOMPARE(phase->activeListingJobs(), 0);
    }

    // The local listing ends on a thread of the global pool and its result waits in the
    // event queue when the run is stopped: the directory job never gets it.
    void abortDropsAQueuedLocalListing()
    {
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        QVERIFY(Test::writeFile(harness.localRoot(), QStringLiteral("a.txt"), "a"));
        StoppablePhase run(harness);

        HeldPool pool; // the local listing waits until the others are done
        run.phase->startJob(run.root);
        // Spins the event loop until the server and the journal have answered. The local listing
        // is then the only part missing, and it stands in the queue behind the held threads.
        QTRY_VERIFY(run.root->_serverQueryDone && run.root->_journalQueryDone);
        // On return the local listing has run on its pool thread. Its result is an event for this
        // thread, and no event loop has run since.
        pool.release();
        // Makes sure that the result is still on its way. Had it arrived already, the rest of the
        // test would prove nothing.
        QVERIFY(!run.root->_localQueryDone);

        run.abortAndFreeJournal();
        // Delivers what is queued, which would hand the result to the directory job if stopping
        // the run had not cut the connection.
        QCoreApplication::sendPostedEvents();
        QVERIFY(!run.root->_localQueryDone);
        // Stopping also has to settle the count of running listings, although the result was
        // dropped.
        QCOMPARE(run.phase->activeListingJobs(), 0);
    }

    void localListingEndingAfterThePhaseIsGone_data()
    {
        QTest::addColumn<QString>("folder"); // the folder of the run; empty for a whole run
        QTest::newRow("the folder is skipped") << QStringLiteral("d");
        QTest::newRow("the run fails") << QString();
    }
    // The server listing fails while the local one waits for a thread: the run ends without
    // it, and the phase is deleted as the engine deletes it after a run. The local listing
    // ends after that and reaches nothing.
    void localListingEndingAfterThePhaseIsGone()
    {
        QFETCH(QString, folder);
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        QVERIFY(Test::writeFile(harness.localRoot(), QStringLiteral("d/x"), "x"));
        QVERIFY(Test::writeFile(harness.serverRoot(), QStringLiteral("d/x"), "x"));
        // The pattern matches any path, so the listing of the folder d and that of the root both
        // fail with status 500.
        harness.server().state().addFault(propfindFault(QStringLiteral("*"), 500));
        auto phase = harness.makePhase();
        ProcessDirectoryJob *job = nullptr;
        if (folder.isEmpty()) {
            job = new ProcessDirectoryJob(phase.get(), PinState::AlwaysLocal, 0, phase.get());
        } else {
            ProcessDirectoryJob::PathTuple path;
            // Nothing is renamed in this test, so the folder has the same path on each side and in
            // the journal.
            path._journalPath = path._targetPath = path._serverPath = path._localPath = folder;
            const auto item = makeItem(folder, VorelEnums::VOREL_INSTRUCTION_NONE, SyncFileItem::None,
                                       VorelEnums::ItemTypeDirectory);
            job = new ProcessDirectoryJob(phase.get(), PinState::AlwaysLocal, path, item, {},
                                          ProcessDirectoryJob::NormalQuery, 0, phase.get());
        }

        // Taken before the run starts, so that the local listing cannot get a thread and is still
        // waiting when the run is over.
        HeldPool pool;
        const auto outcome = DiscoveryHarness::runPhase(*phase, job, std::chrono::seconds(60));
        // The same server error ends in two ways: below the root the folder is skipped and the run
        // finishes without a fatal error, at the root the run fails with one.
        QCOMPARE(outcome.finished, !folder.isEmpty());
        QCOMPARE(outcome.fatalError.isEmpty(), !folder.isEmpty());
        // Deletes the directory job too, as the phase is its parent. This has to come before the
        // release, or the listing would end while its receiver still exists.
        phase.reset();
        pool.release();
        // Hands out anything the late listing may have posted. There is no value left to compare:
        // the test passes when nothing reaches the deleted objects.
        QCoreApplication::sendPostedEvents();
    }

    // The server answers after the run was stopped, before the phase is gone.
    void abortCutsOffAServerListing()
    {
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        FaultRule slow = propfindFault(QStringLiteral("*"));
        // Long enough for the local listing and the journal to be done and the run to be stopped
        // before the answer comes.
        slow.delayMs = 300;
        harness.server().state().addFault(slow);
        StoppablePhase run(harness);

        run.phase->startJob(run.root);
        QTRY_VERIFY(run.root->_localQueryDone && run.root->_journalQueryDone);
        // The request of the server listing is found among the root job's children, at any depth,
        // while it is still waiting for its reply.
        auto *listing = run.root->findChild<LsColJob *>();
        QVERIFY(listing && listing->reply());
        // Watches the network reply itself and not the directory job, so the test learns of the
        // answer even though the run no longer takes notice.
        QSignalSpy answered(listing->reply(), &QNetworkReply::finished);

        run.abortAndFreeJournal();
        // wait() counts only signals that come after it is called. It therefore confirms that the
        // reply ended after the stop and not during it.
        QVERIFY(answered.wait());
        QCoreApplication::sendPostedEvents();
        // The reply has ended and the posted events are delivered, yet the root job must not have
        // taken the listing in, as its journal is already freed.
        QVERIFY(!run.root->_serverQueryDone);
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryPhase)
#include "tst_discoveryphase.moc"
