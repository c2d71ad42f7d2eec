/*
 * Drives the propagator from a list of sync items to the end of a run and checks the job tree, the
 * start order, item results, journal records and abort behaviour. Fixture joins a propagator to a
 * temporary journal and folder and to a virtual-files object that records its calls.
 * TestPropagator replaces the jobs of scripted paths with timer-driven or hand-released jobs, and
 * these write start, done and abort lines to one shared log. Scripts and options therefore have to
 * be in place before start(). A test then either looks at the tree right after start(), before the
 * event loop turns, or lets the loop run and compares the log, signals and journal.
 */
#include "account.h"
#include "bulkpropagatordownloadjob.h"
#include "bulkpropagatorjob.h"
#include "clientstatusreportingdatabase.h"
#include "filesystem.h"
#include "journalfixture.h"
#include "processes.h"
#include "syncitems.h"
#include "logcapture.h"
#include "propagatedownload.h"
#include "propagateremotemkdir.h"
#include "propagateuploadng.h"
#include "propagateuploadv1.h"
#include "propagatorjobs.h"
#include "tandrelpropagator.h"
#include "clientstatusreportingdatabase.h"
#include "testutils.h"
#include "testvfs.h"
#include "updatee2eefoldermetadatajob.h"
#include "updatemigratede2eemetadatajob.h"
#include "utility.h"

#include <algorithm>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <unistd.h>

using namespace TDC;
using namespace std::chrono_literals;

namespace TDC {
// Reaches the tree the propagator built.
struct TandrelPropagatorTestAccess
{
    // Hands out a borrowed pointer: _rootJob stays the owner, so callers must not delete it or use
    // it after the propagator is gone.
    static PropagateRootDirectory *root(TandrelPropagator &propagator) { return propagator._rootJob.get(); }
    // Puts an item straight into the queue of delayed uploads, so a test can fill that queue
    // without arranging the conditions under which the propagator would do so itself.
    static void pushDelayedUploadTask(TandrelPropagator &propagator, const SyncFileItemPtr &item)
    {
        propagator.pushDelayedUploadTask(item);
    }
};
} // namespace TDC

namespace {

using Access = TandrelPropagatorTestAccess;
using Instruction = VorelEnums::SyncInstructions;

// How a test job behaves.
struct Script
{
    // The field order matters, because tables write scripts as aggregates such as
    // {SyncFileItem::NormalError, "boom"}. An empty {} means a job that succeeds after the short
    // timer, lets siblings run beside it and claims no disk space.
    SyncFileItem::Status status = SyncFileItem::Success;
    QString error;
    bool quick = false; // isLikelyFinishedQuickly
    // Makes the job report WaitForFinished, so later siblings start after it is done. Tests also
    // use it to force list order.
    bool waitForFinished = false;
    bool manual = false; // finishes only when the test says so
    bool ignoresAbort = false; // never answers an asynchronous abort
    // Counted while the job is in the Running state; before and after that the job reports 0.
    qint64 committedDiskSpace = 0;
};

// An item job that holds a transfer place while it runs and finishes after a
// short timer (or when released) with its scripted status.
class TestJob : public PropagateItemJob
{
    Q_OBJECT

public:
    // The log is borrowed from the propagator and is shared by its test jobs, which is what makes
    // the order between different jobs comparable.
    TestJob(TandrelPropagator *propagator, const SyncFileItemPtr &item, const Script &script, QStringList *log)
        : PropagateItemJob(propagator, item)
        , _script(script)
        , _log(log)
    {
    }

    JobParallelism parallelism() const override { return _script.waitForFinished ? WaitForFinished : FullParallelism; }
    bool isLikelyFinishedQuickly() override { return _script.quick; }
    // Tied to the Running state, so a test that wants the bytes counted has to wait until the job
    // has started.
    qint64 committedDiskSpace() const override { return _state == Running ? _script.committedDiskSpace : 0; }

    // Entering _activeJobList is what takes up a transfer place; the scheduling tests rely on it.
    // The timer uses the job as its context object, so it does not fire on a job that was deleted
    // meanwhile. A manual job sets no timer and keeps its place until the test calls finishWith().
    void start() override
    {
        _log->append(QStringLiteral("start ") + _item->_file);
        propagator()->_activeJobList.append(this);
        if (!_script.manual) {
            QTimer::singleShot(2ms, this, [this] { finishWith(_script.status); });
        }
    }

    // Called by the timer or directly by a test. The job gives its place back before done(),
    // because done() emits its signals synchronously and whatever reacts to them should already
    // see the place as free. The log line also comes first, so "done a" stands before anything
    // that the completion sets off.
    void finishWith(SyncFileItem::Status status)
    {
        propagator()->_activeJobList.removeOne(this);
        _log->append(QStringLiteral("done ") + _item->_file);
        done(status, _script.error, ErrorCategory::GenericError);
    }

    // Answers an asynchronous abort at once but neither leaves the active list nor calls done(). A
    // test can therefore still call finishWith() later and check that a late end changes nothing.
    // With ignoresAbort the call is logged and gets no answer.
    void abort(AbortType type) override
    {
        _log->append(QStringLiteral("abort ") + _item->_file);
        if (type == Asynchronous && !_script.ignoresAbort) {
            emit abortFinished();
        }
    }

private:
    Script _script;
    // Not owned. It points at a member of TestPropagator, and that member is destroyed before the
    // base class that holds the job tree, so a destructor of this class must not use it.
    QStringList *_log;
};

// A propagator whose scripted paths get test jobs; every other item gets its real job.
class TestPropagator : public TandrelPropagator
{
public:
    TestPropagator(const AccountPtr &account, const QString &localDir, SyncJournalDb *journal)
        : TandrelPropagator(account, localDir, QStringLiteral("/remote/"), journal, _bulkBlackList)
    {
    }

    // Looks scripts up by the item's _file. A renamed item is thus scripted under its old path:
    // the folder moved from "old" to "new" needs the key "old". Unscripted items take the base
    // class path and get the job a real run would use.
    PropagateItemJob *createJob(const SyncFileItemPtr &item) override
    {
        if (!scripts.contains(item->_file)) {
            return TandrelPropagator::createJob(item);
        }
        auto *job = new TestJob(this, item, scripts.value(item->_file), &log);
        // Remembered so that a test can release the job by path. A second job for the same path
        // would replace the entry.
        jobs.insert(item->_file, job);
        return job;
    }

    // Paths in the order their jobs started: {"start a", "done a", "start b"} gives {"a", "b"}.
    // filter() returns a new list, so cutting off the prefix leaves the log itself alone. Jobs
    // without a script write no log line and do not appear here.
    QStringList started() const { return log.filter(QStringLiteral("start ")).replaceInStrings(QStringLiteral("start "), QString()); }

    // Read when a job is created, which for file items can be long after start(). Each path a test
    // wants to see in started() needs an entry, even an empty one.
    QHash<QString, Script> scripts;
    // Guarded pointers: an entry turns null once the tree has deleted its job, whereas the key
    // stays. size() therefore counts the paths that got a job, not the jobs still alive.
    QHash<QString, QPointer<TestJob>> jobs;
    QStringList log;

private:
    QSet<QString> _bulkBlackList;
};

using Test::makeItem;

// The direction defaults to a download, so upload tests have to pass SyncFileItem::Up themselves.
SyncFileItemPtr makeDir(const QString &path, Instruction instruction,
                        SyncFileItem::Direction direction = SyncFileItem::Down)
{
    return makeItem(path, instruction, direction, VorelEnums::ItemTypeDirectory);
}

// The propagator of one test with its journal, local folder and virtual-files object.
class Fixture
{
public:
    // The default of 6 parallel jobs allows three ordinary transfers at once, as the rows of
    // limits_data show. The remote root is fixed to "/remote/", which the expected server paths in
    // the tests repeat.
    explicit Fixture(int parallelJobs = 6)
        : journal(journals.openJournal())
        , vfs(new Test::TestVfs)
        , account(Account::create())
        , propagator(account, local.path(), journal.get())
    {
        // The options go in here because start() needs the virtual-files object. A test that
        // changes options later should copy syncOptions() first, or it loses this object and the
        // job count.
        SyncOptions options;
        options._vfs = vfs;
        options._parallelNetworkJobs = parallelJobs;
        propagator.setSyncOptions(options);
    }

    // Starts the run and waits for its end; false when it did not end.
    bool run(SyncFileItemVector items)
    {
        propagator.start(std::move(items));
        // wait() looks for a new emission, so it returns false when finished was already emitted
        // inside start(). The count catches that case, and it also demands that there was exactly
        // one such signal.
        return finished.wait(5000) || finished.count() == 1;
    }

    // Takes the first argument of the first finished signal. Without a signal the nested value()
    // calls give an invalid variant, which converts to the zero value of the enum, so check first
    // that the run ended.
    SyncFileItem::Status finishedStatus() const { return finished.value(0).value(0).value<SyncFileItem::Status>(); }

    // Members are built in the order of declaration, and the constructor depends on it: journal is
    // opened through journals, and the propagator takes account, local and journal. Destruction
    // runs the other way round, so the propagator goes before the things it uses. Keep this order
    // when adding members.
    Test::JournalFixture journals;
    Test::TemporaryTree local;
    std::unique_ptr<SyncJournalDb> journal;
    QSharedPointer<Test::TestVfs> vfs;
    AccountPtr account;
    TestPropagator propagator;
    // Declared after the propagator and connected from its construction on, so signals emitted
    // synchronously inside start() or abort() are recorded too.
    QSignalSpy finished{&propagator, &TandrelPropagator::finished};
    QSignalSpy completed{&propagator, &TandrelPropagator::itemCompleted};
};

// The ETag of the journal's record of path; empty when there is none.
QByteArray recordedEtag(SyncJournalDb &journal, const QString &path)
{
    SyncJournalFileRecord record;
    // A successful lookup is not enough: getFileRecord() also succeeds when the path has no entry
    // and then leaves the record invalid.
    return journal.getFileRecord(path, &record) && record.isValid() ? record._etag : QByteArray();
}

// Plants a folder record as an earlier run would have left it, so that a test can tell a kept ETag
// from a newly written one.
bool recordFolder(SyncJournalDb &journal, const QByteArray &path, const QByteArray &etag)
{
    SyncJournalFileRecord record;
    record._path = path;
    record._type = VorelEnums::ItemTypeDirectory;
    record._etag = etag;
    return bool(journal.setFileRecord(record));
}

// Lets the scheduler run for a while.
void pump(int ms = 40)
{
    // Used after a count has been reached, to prove that it stays there. The default of 40 ms is
    // long against the 2 ms timer of a test job, so a job that wrongly became startable would show
    // in the log by then.
    QTest::qWait(ms);
}

} // namespace

class TestTandrelPropagator : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other slots, so no fixture is created before the user
    // folders are set apart.
    void initTestCase() { Test::isolateUserFolders(); }

    // ---- building the tree

    void createJob_data()
    {
        // Each row gives an item and the class name expected from the factory; an empty class name
        // means that no job is made. The last column is the expected "delete what is in the way"
        // flag and stays false for jobs that have none.
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<bool>("directory");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("chunkingNg");
        QTest::addColumn<QByteArray>("jobClass");
        QTest::addColumn<bool>("deleteExisting");

        const int up = SyncFileItem::Up;
        const int down = SyncFileItem::Down;
        // 200 MiB, or 209715200 bytes. Size alone does not select the chunked upload: the two rows
        // with this size differ in the server capability, and without it the V1 job is chosen.
        const qint64 big = 200LL * 1024 * 1024;
        using namespace VorelEnums;
        QTest::newRow("remove down") << int(VOREL_INSTRUCTION_REMOVE) << down << false << 0LL << false << QByteArray("TDC::PropagateLocalRemove") << false;
        QTest::newRow("remove up") << int(VOREL_INSTRUCTION_REMOVE) << up << false << 0LL << false << QByteArray("TDC::PropagateRemoteDelete") << false;
        QTest::newRow("rename up") << int(VOREL_INSTRUCTION_RENAME) << up << false << 0LL << false << QByteArray("TDC::PropagateRemoteMove") << false;
        QTest::newRow("rename down") << int(VOREL_INSTRUCTION_RENAME) << down << true << 0LL << false << QByteArray("TDC::PropagateLocalRename") << false;
        QTest::newRow("new folder up") << int(VOREL_INSTRUCTION_NEW) << up << true << 0LL << false << QByteArray("TDC::PropagateRemoteMkdir") << false;
        // Together with the row above this shows that the instruction sets the flag: NEW and
        // TYPE_CHANGE give the same job class, but only the type change has something of the other
        // kind to delete first.
        QTest::newRow("type change folder up") << int(VOREL_INSTRUCTION_TYPE_CHANGE) << up << true << 0LL << false << QByteArray("TDC::PropagateRemoteMkdir") << true;
        QTest::newRow("new folder down") << int(VOREL_INSTRUCTION_NEW) << down << true << 0LL << false << QByteArray("TDC::PropagateLocalMkdir") << false;
        QTest::newRow("conflict folder down") << int(VOREL_INSTRUCTION_CONFLICT) << down << true << 0LL << false << QByteArray("TDC::PropagateLocalMkdir") << false;
        QTest::newRow("type change folder down") << int(VOREL_INSTRUCTION_TYPE_CHANGE) << down << true << 0LL << false << QByteArray("TDC::PropagateLocalMkdir") << true;
        // The server offers chunking here, yet 10 bytes stay with the V1 job.
        QTest::newRow("new small file up, NG") << int(VOREL_INSTRUCTION_NEW) << up << false << 10LL << true << QByteArray("TDC::PropagateUploadFileV1") << false;
        QTest::newRow("sync big file up, NG") << int(VOREL_INSTRUCTION_SYNC) << up << false << big << true << QByteArray("TDC::PropagateUploadFileNG") << false;
        QTest::newRow("sync big file up, no NG") << int(VOREL_INSTRUCTION_SYNC) << up << false << big << false << QByteArray("TDC::PropagateUploadFileV1") << false;
        QTest::newRow("type change file up") << int(VOREL_INSTRUCTION_TYPE_CHANGE) << up << false << 10LL << false << QByteArray("TDC::PropagateUploadFileV1") << true;
        QTest::newRow("new file down") << int(VOREL_INSTRUCTION_NEW) << down << false << 10LL << false << QByteArray("TDC::PropagateDownloadFile") << false;
        // A conflicting file deletes an existing folder in its way, whereas the conflicting folder
        // further up keeps the flag false. The two cases are not symmetrical.
        QTest::newRow("conflict file down") << int(VOREL_INSTRUCTION_CONFLICT) << down << false << 10LL << false << QByteArray("TDC::PropagateDownloadFile") << true;
        QTest::newRow("type change file down") << int(VOREL_INSTRUCTION_TYPE_CHANGE) << down << false << 10LL << false << QByteArray("TDC::PropagateDownloadFile") << true;
        QTest::newRow("ignore") << int(VOREL_INSTRUCTION_IGNORE) << down << false << 0LL << false << QByteArray("TDC::PropagateIgnoreJob") << false;
        QTest::newRow("error") << int(VOREL_INSTRUCTION_ERROR) << up << false << 0LL << false << QByteArray("TDC::PropagateIgnoreJob") << false;
        QTest::newRow("vfs metadata") << int(VOREL_INSTRUCTION_UPDATE_VFS_METADATA) << down << false << 0LL << false << QByteArray("TDC::PropagateVfsUpdateMetadataJob") << false;
        QTest::newRow("encryption metadata") << int(VOREL_INSTRUCTION_UPDATE_ENCRYPTION_METADATA) << up << true << 0LL << false << QByteArray("TDC::UpdateMigratedE2eeMetadataJob") << false;
        // Instructions for which the factory returns null. Callers must be ready for that: an item
        // with VOREL_INSTRUCTION_NONE can stand in the task list and still produce nothing.
        for (const auto none : {VOREL_INSTRUCTION_NONE, VOREL_INSTRUCTION_EVAL, VOREL_INSTRUCTION_EVAL_RENAME, VOREL_INSTRUCTION_STAT_ERROR,
                                VOREL_INSTRUCTION_UPDATE_METADATA, VOREL_INSTRUCTION_CASE_CLASH_CONFLICT}) {
            QTest::addRow("no job for %d", int(none)) << int(none) << down << false << 0LL << false << QByteArray() << false;
        }
    }

    void createJob()
    {
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(bool, directory);
        QFETCH(qint64, size);
        QFETCH(bool, chunkingNg);
        QFETCH(QByteArray, jobClass);
        QFETCH(bool, deleteExisting);

        Fixture fixture;
        // The capabilities are set before the job is made because the choice between the two
        // upload classes depends on them.
        QVariantMap dav{{QStringLiteral("chunking"), chunkingNg ? QStringLiteral("1.0") : QString()}};
        fixture.account->setCapabilities({{QStringLiteral("dav"), dav}});
        auto item = makeItem(QStringLiteral("A/b"), Instruction(instruction), SyncFileItem::Direction(direction),
                             directory ? VorelEnums::ItemTypeDirectory : VorelEnums::ItemTypeFile);
        item->_size = size;

        // The qualified name calls the base class factory past the override in TestPropagator. No
        // tree takes the job here, so the unique_ptr owns it, and it is destroyed without ever
        // being started.
        std::unique_ptr<PropagateItemJob> job(fixture.propagator.TandrelPropagator::createJob(item));
        // className() includes the namespace, hence the "TDC::" in the table. Mapping a null job
        // to an empty array lets one comparison cover both outcomes.
        QCOMPARE(job ? QByteArray(job->metaObject()->className()) : QByteArray(), jobClass);
        if (!job) {
            return;
        }
        bool flag = false;
        // The job classes name their flag differently, so each cast reads its own getter.
        // PropagateUploadFileCommon serves for the V1 and the NG upload alike. A class without a
        // branch leaves the flag false, which is what its row expects.
        if (auto *mkdir = qobject_cast<PropagateRemoteMkdir *>(job.get())) {
            flag = mkdir->deleteExisting();
        } else if (auto *localMkdir = qobject_cast<PropagateLocalMkdir *>(job.get())) {
            flag = localMkdir->deleteExistingFile();
        } else if (auto *upload = qobject_cast<PropagateUploadFileCommon *>(job.get())) {
            flag = upload->deleteExisting();
        } else if (auto *download = qobject_cast<PropagateDownloadFile *>(job.get())) {
            flag = download->deleteExistingFolder();
        } else if (auto *migration = qobject_cast<UpdateMigratedE2eeMetadataJob *>(job.get())) {
            // The item is A/b, but the job works on the folder around it. This path has no
            // trailing slash, unlike the "/remote/E/" that the same getter gives for an item with
            // the needs-update flag.
            QCOMPARE(migration->fullRemotePath(), QStringLiteral("/remote/A"));
            // Kept without its slashes, as the users job takes it.
            QCOMPARE(migration->folderRemotePath(), QStringLiteral("remote"));
        }
        QCOMPARE(flag, deleteExisting);
    }

    // The tree is complete when start() returns, so it can be inspected before the event loop has
    // run a job. Removing a folder covers what is removed inside it, hence one deletion job, while
    // a rename out of the folder has to survive as separate work.
    void removedFolderBecomesOneDeletionJob()
    {
        Fixture fixture;
        auto trashed = makeItem(QStringLiteral("A/trash.txt"), VorelEnums::VOREL_INSTRUCTION_REMOVE);
        // Marks this one child for the client trash bin. The mark would be lost when the child is
        // folded into its folder's job, so the job must carry the path itself.
        trashed->_synchronizationOptions = SyncFileItem::SynchronizationOptions::MoveToClientTrashBin;
        auto rename = makeItem(QStringLiteral("A/keep.txt"), VorelEnums::VOREL_INSTRUCTION_RENAME);
        rename->_renameTarget = QStringLiteral("B/keep.txt");
        // The list is sorted with folders before their contents, the order in which the propagator
        // builds its tree. The rename sits among the removed children on purpose.
        SyncFileItemVector items{makeDir(QStringLiteral("A"), VorelEnums::VOREL_INSTRUCTION_REMOVE),
                                 makeItem(QStringLiteral("A/a.txt"), VorelEnums::VOREL_INSTRUCTION_REMOVE), trashed,
                                 makeDir(QStringLiteral("A/sub"), VorelEnums::VOREL_INSTRUCTION_REMOVE), rename,
                                 makeDir(QStringLiteral("B"), VorelEnums::VOREL_INSTRUCTION_NONE)};
        fixture.propagator.start(std::move(items));

        auto *root = Access::root(fixture.propagator);
        // Neither A/a.txt nor A/sub has a deletion job of its own; A's job stands for them.
        QCOMPARE(root->_dirDeletionJobs._jobsToDo.size(), 1);
        auto *deletion = qobject_cast<PropagateDirectory *>(root->_dirDeletionJobs._jobsToDo.first());
        QVERIFY(deletion);
        QCOMPARE(deletion->_item->_file, QStringLiteral("A"));
        auto *localRemove = qobject_cast<PropagateLocalRemove *>(deletion->_firstJob.data());
        QVERIFY(localRemove);
        QCOMPARE(localRemove->_item->_affectedItems, 4); // itself and its three removed children
        QCOMPARE(localRemove->clientTrashBinPaths(),
                 QSet<QString>{fixture.propagator.fullLocalPath(QStringLiteral("A/trash.txt"))});
        // The rename waits as a task of the main tree.
        QCOMPARE(root->_subJobs._tasksToDo.size(), 1);
        QCOMPARE(root->_subJobs._tasksToDo.first(), rename);
    }

    // A comes first in the list but starts last. The rename takes the file out of A, so it has to
    // run before the folder is deleted, or the file would be gone with it. C shows that the
    // deletion waits for unrelated work as well.
    void renameInRemovedFolderRunsBeforeTheDeletion()
    {
        Fixture fixture;
        fixture.propagator.scripts = {{QStringLiteral("A"), {}}, {QStringLiteral("A/keep.txt"), {}},
                                      {QStringLiteral("C"), {}}};
        auto rename = makeItem(QStringLiteral("A/keep.txt"), VorelEnums::VOREL_INSTRUCTION_RENAME);
        rename->_renameTarget = QStringLiteral("B/keep.txt");
        QVERIFY(fixture.run({makeDir(QStringLiteral("A"), VorelEnums::VOREL_INSTRUCTION_REMOVE), rename,
                             makeItem(QStringLiteral("C"), VorelEnums::VOREL_INSTRUCTION_NEW)}));
        QCOMPARE(fixture.finishedStatus(), SyncFileItem::Success);
        QCOMPARE(fixture.propagator.started(), (QStringList{QStringLiteral("A/keep.txt"), QStringLiteral("C"), QStringLiteral("A")}));
    }

    void newFolderInRemovedTreeIsUploaded()
    {
        Test::LogCapture log;
        SyncFileItemVector items{makeDir(QStringLiteral("A"), VorelEnums::VOREL_INSTRUCTION_REMOVE),
                                 makeDir(QStringLiteral("A/B"), VorelEnums::VOREL_INSTRUCTION_REMOVE),
                                 makeDir(QStringLiteral("A/B/C"), VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::Up),
                                 makeDir(QStringLiteral("A/X"), VorelEnums::VOREL_INSTRUCTION_REMOVE),
                                 makeDir(QStringLiteral("Z"), VorelEnums::VOREL_INSTRUCTION_REMOVE)};
        // A static step that changes the shared items in place and needs no propagator. The new
        // folder A/B/C can only be uploaded if its ancestors exist, so the removals of A and A/B
        // are turned into uploads.
        TandrelPropagator::adjustDeletedFoldersWithNewChildren(items);

        // Items 0 and 1 are A and A/B, the ancestors of the new folder.
        for (int i : {0, 1}) {
            QCOMPARE(items[i]->_instruction, VorelEnums::VOREL_INSTRUCTION_NEW);
            QCOMPARE(items[i]->_direction, SyncFileItem::Up);
        }
        // Items 3 and 4 are A/X and Z. A/X shares the ancestor A but does not contain the new
        // folder, so its removal stands.
        for (int i : {3, 4}) {
            QCOMPARE(items[i]->_instruction, VorelEnums::VOREL_INSTRUCTION_REMOVE);
        }
        QVERIFY(log.hasWarning(QStringLiteral("WARNING: New directory to upload ")));
        QVERIFY(log.hasWarning(QStringLiteral("is in the removed directories tree ")));
        QVERIFY(log.hasWarning(QStringLiteral(" This should not happen! But, we are going to reupload the entire folder structure.")));
    }

    // While the conflict on "f" is being settled, nothing may be done below that path. The skipped
    // item is marked with VOREL_INSTRUCTION_NONE, which the test sees through the shared pointer,
    // and the skipping ends with the first item outside "f/".
    void itemsBelowConflictAreSkipped()
    {
        Test::LogCapture log;
        Fixture fixture;
        auto inside = makeItem(QStringLiteral("f/x"), VorelEnums::VOREL_INSTRUCTION_NEW);
        auto after = makeItem(QStringLiteral("g"), VorelEnums::VOREL_INSTRUCTION_NEW);
        fixture.propagator.start({makeItem(QStringLiteral("f"), VorelEnums::VOREL_INSTRUCTION_CONFLICT), inside, after});

        QCOMPARE(inside->_instruction, VorelEnums::VOREL_INSTRUCTION_NONE);
        QCOMPARE(after->_instruction, VorelEnums::VOREL_INSTRUCTION_NEW);
        // The conflict itself and "g"; the skipped "f/x" is not queued.
        QCOMPARE(Access::root(fixture.propagator)->_subJobs._tasksToDo.size(), 2);
        QVERIFY(log.hasMessage(QStringLiteral("Skipping job inside CONFLICT directory")));
    }

    // An uploaded folder that takes the place of a file is created first, and its contents are
    // left for a later run. Both a file and a subfolder below it lose their instruction.
    void folderReplacingFileSuppressesItsContents()
    {
        Fixture fixture;
        auto child = makeItem(QStringLiteral("D/a"), VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::Up);
        auto childDir = makeDir(QStringLiteral("D/b"), VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::Up);
        // "D2" begins with the same letter as "D" but lies beside it. The test for "inside the
        // folder" has to include the slash, or this item would be dropped too.
        auto sibling = makeItem(QStringLiteral("D2"), VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::Up);
        fixture.propagator.start({makeDir(QStringLiteral("D"), VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Up),
                                  child, childDir, sibling});
        QCOMPARE(child->_instruction, VorelEnums::VOREL_INSTRUCTION_NONE);
        QCOMPARE(childDir->_instruction, VorelEnums::VOREL_INSTRUCTION_NONE);
        QCOMPARE(sibling->_instruction, VorelEnums::VOREL_INSTRUCTION_NEW);
        // Without this flag nothing would ask for the further run that has to pick up the
        // suppressed contents.
        QVERIFY(fixture.propagator._anotherSyncNeeded);
    }

    // A downloaded file replacing a folder has to remove that folder, so it belongs to the
    // deletions. "F" is first in the list and still starts after "G".
    void fileReplacingFolderRunsInTheDeletionPhase()
    {
        Fixture fixture;
        fixture.propagator.scripts = {{QStringLiteral("F"), {}}, {QStringLiteral("G"), {}}};
        QVERIFY(fixture.run({makeItem(QStringLiteral("F"), VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE),
                             makeItem(QStringLiteral("G"), VorelEnums::VOREL_INSTRUCTION_NEW)}));
        QCOMPARE(fixture.propagator.started(), (QStringList{QStringLiteral("G"), QStringLiteral("F")}));
    }

    // A match deep in the tree keeps the folders on the way to it, because the file could not be
    // placed without them. A/B/d.txt and A/x.txt do not match, and Z holds no match, so these get
    // no job.
    void fileRegexKeepsMatchesAndTheirFolders()
    {
        Fixture fixture;
        // Works on a copy of the current options, which keeps the virtual-files object and the job
        // count set by the fixture.
        auto options = fixture.propagator.syncOptions();
        options.setFilePattern(QStringLiteral("c\\.txt"));
        fixture.propagator.setSyncOptions(options);
        const QStringList paths{QStringLiteral("A"), QStringLiteral("A/B"), QStringLiteral("A/B/c.txt"),
                                QStringLiteral("A/B/d.txt"), QStringLiteral("A/x.txt"), QStringLiteral("Z")};
        SyncFileItemVector items;
        for (const auto &path : paths) {
            // The paths expected to be dropped are scripted as well. If the filter let one
            // through, it would show up in started() instead of running a real job unseen.
            fixture.propagator.scripts.insert(path, {});
            const bool dir = !path.endsWith(QLatin1String(".txt"));
            items.append(dir ? makeDir(path, VorelEnums::VOREL_INSTRUCTION_NEW) : makeItem(path, VorelEnums::VOREL_INSTRUCTION_NEW));
        }
        QVERIFY(fixture.run(items));
        QCOMPARE(fixture.propagator.started(), (QStringList{QStringLiteral("A"), QStringLiteral("A/B"), QStringLiteral("A/B/c.txt")}));
    }

    // File items wait as plain items in _tasksToDo and turn into jobs one by one, so a long list
    // does not create all its jobs up front. After start() there are three tasks and no job.
    void fileItemsBecomeJobsOnlyWhenReached()
    {
        Test::LogCapture log;
        Fixture fixture;
        fixture.propagator.scripts = {{QStringLiteral("a"), {}}, {QStringLiteral("b"), {}}};
        fixture.propagator.start({makeItem(QStringLiteral("a"), VorelEnums::VOREL_INSTRUCTION_NEW),
                                  makeItem(QStringLiteral("n"), VorelEnums::VOREL_INSTRUCTION_NONE),
                                  makeItem(QStringLiteral("b"), VorelEnums::VOREL_INSTRUCTION_NEW)});
        QCOMPARE(Access::root(fixture.propagator)->_subJobs._tasksToDo.size(), 3);
        QVERIFY(fixture.propagator.jobs.isEmpty());
        QVERIFY(fixture.finished.wait(2000));
        // "a" and "b". The item with VOREL_INSTRUCTION_NONE was queued too, but the factory gave
        // no job for it; the scheduler logs a warning and goes on.
        QCOMPARE(fixture.propagator.jobs.size(), 2);
        QVERIFY(log.hasWarning(QStringLiteral("Useless task found for file")));
    }

    // New and changed virtual files of a folder go into one bulk job instead of one job each. An
    // encrypted item and a real file are kept out of it and stay ordinary tasks of the folder.
    void placeholderDownloadsAreGatheredPerFolder()
    {
        Fixture fixture;
        // Set before start(), since the mode decides about the gathering while the tree is built.
        fixture.vfs->setMode(Vfs::WindowsCfApi);
        const auto virtualItem = [](const QString &path, Instruction instruction) {
            return makeItem(path, instruction, SyncFileItem::Down, VorelEnums::ItemTypeVirtualFile);
        };
        auto encrypted = virtualItem(QStringLiteral("D/secret"), VorelEnums::VOREL_INSTRUCTION_NEW);
        encrypted->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::Encrypted;
        SyncFileItemVector items{makeDir(QStringLiteral("D"), VorelEnums::VOREL_INSTRUCTION_NONE),
                                 virtualItem(QStringLiteral("D/a"), VorelEnums::VOREL_INSTRUCTION_NEW),
                                 virtualItem(QStringLiteral("D/b"), VorelEnums::VOREL_INSTRUCTION_SYNC), encrypted,
                                 makeItem(QStringLiteral("D/real"), VorelEnums::VOREL_INSTRUCTION_NEW)};
        // Passes a copy of the vector. The items are shared pointers, so the test still holds them
        // and can read the statuses the run writes.
        fixture.propagator.start(SyncFileItemVector(items));

        auto *folder = qobject_cast<PropagateDirectory *>(Access::root(fixture.propagator)->_subJobs._jobsToDo.value(0));
        QVERIFY(folder);
        QCOMPARE(folder->_subJobs._jobsToDo.size(), 1);
        auto *bulk = qobject_cast<BulkPropagatorDownloadJob *>(folder->_subJobs._jobsToDo.first());
        QVERIFY(bulk);
        QCOMPARE(bulk->filesToDownload(), (SyncFileItemVector{items[1], items[2]}));
        QCOMPARE(folder->_subJobs._tasksToDo, (SyncFileItemVector{encrypted, items[4]}));

        // The placeholders are made in one call and each item is reported once.
        QVERIFY(fixture.finished.wait(10000));
        QCOMPARE(fixture.vfs->callsOf(QStringLiteral("createPlaceholders")), (QStringList{QStringLiteral("D/a"), QStringLiteral("D/b")}));
        QCOMPARE(items[1]->_status, SyncFileItem::Success);
        QCOMPARE(items[2]->_status, SyncFileItem::Success);
        // D/a, D/b, D/secret and D/real. The folder D has no work of its own and is not reported.
        QCOMPARE(fixture.completed.count(), 4);
    }

    // The folder arrives with VOREL_INSTRUCTION_NONE, and the detected file drop alone is what
    // gives it work: a metadata job, with the instruction raised to
    // VOREL_INSTRUCTION_UPDATE_METADATA.
    void fileDropFolderUpdatesItsMetadataOnly()
    {
        Fixture fixture;
        auto drop = makeDir(QStringLiteral("Drop"), VorelEnums::VOREL_INSTRUCTION_NONE, SyncFileItem::Up);
        drop->_isFileDropDetected = true;
        fixture.propagator.start({drop, makeItem(QStringLiteral("Drop/new.txt"), VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::Up)});

        auto *folder = qobject_cast<PropagateDirectory *>(Access::root(fixture.propagator)->_subJobs._jobsToDo.value(0));
        QVERIFY(folder);
        QCOMPARE(folder->_subJobs._jobsToDo.size(), 1);
        auto *metadataJob = qobject_cast<UpdateE2eeFolderMetadataJob *>(folder->_subJobs._jobsToDo.first());
        QVERIFY(metadataJob);
        // The folder's full server path, without the leading "/".
        QCOMPARE(metadataJob->encryptedRemotePath(), QStringLiteral("remote/Drop"));
        // The job knows the folder's own composite, the one that also holds it among its jobs.
        QCOMPARE(metadataJob->associatedComposite(), &folder->_subJobs);
        QVERIFY(folder->_subJobs._tasksToDo.isEmpty()); // the dropped file gets no job
        QCOMPARE(drop->_instruction, VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA);
        // The dropped file was left out of this run, so another one is requested to deal with it.
        QVERIFY(fixture.propagator._anotherSyncNeeded);
    }

    // With the migrated V2.0 capability the top folder answers for its whole tree: one migration
    // job there and the nested folders as entries inside it, rather than a job for each level.
    void migratedEncryptedTreeGetsOneMetadataJob()
    {
        Fixture fixture;
        // Gives the three folders the same flags. The "-mangled" suffix makes it visible whether a
        // result was built from the encrypted name or from the plain one.
        const auto migrated = [](const QString &path) {
            auto item = makeDir(path, VorelEnums::VOREL_INSTRUCTION_NONE, SyncFileItem::Up);
            item->_isEncryptedMetadataNeedUpdate = true;
            item->_e2eEncryptionServerCapability = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
            item->_encryptedFileName = path + QStringLiteral("-mangled");
            return item;
        };
        auto top = migrated(QStringLiteral("E"));
        auto nested = migrated(QStringLiteral("E/sub"));
        auto deeper = migrated(QStringLiteral("E/sub/deeper"));
        fixture.propagator.start({top, nested, deeper});

        auto *topFolder = qobject_cast<PropagateDirectory *>(Access::root(fixture.propagator)->_subJobs._jobsToDo.value(0));
        QVERIFY(topFolder);
        auto *migration = qobject_cast<UpdateMigratedE2eeMetadataJob *>(topFolder->_subJobs._jobsToDo.value(0));
        QVERIFY(migration);
        QCOMPARE(migration->_item, top);
        // Reached through the needs-update flag: the top-level folder's path with its "/".
        QCOMPARE(migration->fullRemotePath(), QStringLiteral("/remote/E/"));
        // keys() comes in no fixed order, so the names are sorted before comparing. They are the
        // encrypted names, and they reach down to E/sub/deeper, not just to direct children.
        auto nestedNames = migration->subJobItems().keys();
        nestedNames.sort();
        QCOMPARE(nestedNames, (QStringList{QStringLiteral("E/sub-mangled"), QStringLiteral("E/sub/deeper-mangled")}));
        // The nested folders have no migration job of their own, yet their instruction changes
        // too, so their records get written at the end.
        for (const auto &item : {top, nested, deeper}) {
            QCOMPARE(item->_instruction, VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA);
        }
    }

    // The counterpart to the test above: with V1.2 the folder gets UpdateE2eeFolderMetadataJob for
    // itself instead of the migration job for a tree.
    void oldEncryptedFolderGetsItsOwnMetadataJob()
    {
        Fixture fixture;
        auto folder = makeDir(QStringLiteral("Old"), VorelEnums::VOREL_INSTRUCTION_NONE, SyncFileItem::Up);
        folder->_isEncryptedMetadataNeedUpdate = true;
        folder->_e2eEncryptionServerCapability = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV1_2;
        folder->_encryptedFileName = QStringLiteral("mangled");
        fixture.propagator.start({folder});
        auto *folderJob = qobject_cast<PropagateDirectory *>(Access::root(fixture.propagator)->_subJobs._jobsToDo.value(0));
        QVERIFY(folderJob);
        auto *metadataJob = qobject_cast<UpdateE2eeFolderMetadataJob *>(folderJob->_subJobs._jobsToDo.value(0));
        QVERIFY(metadataJob);
        // Built from the encrypted name: "remote/mangled", not "remote/Old". The leading slash is
        // left out.
        QCOMPARE(metadataJob->encryptedRemotePath(), QStringLiteral("remote/mangled"));
        QCOMPARE(folder->_instruction, VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA);
    }

    // An item with an encrypted name whose folder the journal does not know has no metadata
    // to change: its delete fails with a clear error and sends nothing (the fixture's
    // account has no network; a request would end the test).
    void encryptedDeleteWithoutItsFolderFails()
    {
        Fixture fixture;
        auto item = makeItem(QStringLiteral("E/x.txt"), VorelEnums::VOREL_INSTRUCTION_REMOVE, SyncFileItem::Up);
        item->_encryptedFileName = QStringLiteral("E/0a1b2c");
        // No script is set for the path, so the real remote deletion job runs and has to stop by
        // itself.
        QVERIFY(fixture.run({item}));
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(item->_errorString, QStringLiteral("The encrypted folder of E/x.txt is not known to this client."));
    }

    // ---- scheduling

    void limits_data()
    {
        // Transfers are half the parallel count rounded up, at most 3, and never below 1: 3 gives
        // 2, 5 gives 3, and 20 still gives 3. The hard limit is the parallel count itself with 0
        // raised to 1. An upload limit other than 0, negative ones included, reduces transfers to
        // 1 and leaves the hard limit alone.
        QTest::addColumn<int>("parallel");
        QTest::addColumn<int>("uploadLimit");
        QTest::addColumn<int>("transfers");
        QTest::addColumn<int>("hard");
        QTest::newRow("1") << 1 << 0 << 1 << 1;
        QTest::newRow("2") << 2 << 0 << 1 << 2;
        QTest::newRow("3") << 3 << 0 << 2 << 3;
        QTest::newRow("5") << 5 << 0 << 3 << 5;
        QTest::newRow("6") << 6 << 0 << 3 << 6;
        QTest::newRow("20") << 20 << 0 << 3 << 20;
        QTest::newRow("0 counts as 1") << 0 << 0 << 1 << 1;
        QTest::newRow("upload limit") << 6 << 50000 << 1 << 6;
        QTest::newRow("negative limit") << 6 << -1 << 1 << 6;
    }

    void limits()
    {
        QFETCH(int, parallel);
        QFETCH(int, uploadLimit);
        QFETCH(int, transfers);
        QFETCH(int, hard);
        Fixture fixture(parallel);
        // Written to the propagator after the options were set, so the test sees the limit's
        // effect on the counts separately from the parallel count.
        fixture.propagator._uploadLimit = uploadLimit;
        QCOMPARE(fixture.propagator.maximumActiveTransferJob(), transfers);
        QCOMPARE(fixture.propagator.hardMaximumActiveJob(), hard);
    }

    void quickJobsAllowMoreTransfers_data()
    {
        // Beyond the transfer limit, quick jobs earn extra places: the allowance is the limit plus
        // the number of quick jobs among the first "limit" active ones, and the hard limit caps
        // it. "running" is the count before a job ends, and "startedAfterFirstEnds" is the total
        // started once f0 is done.
        QTest::addColumn<int>("parallel");
        QTest::addColumn<int>("uploadLimit");
        QTest::addColumn<QList<bool>>("quick");
        QTest::addColumn<int>("running");
        QTest::addColumn<int>("startedAfterFirstEnds");
        const QList<bool> big(6, false);
        const QList<bool> quick(6, true);
        QTest::newRow("three big at once") << 6 << 0 << big << 3 << 4;
        // The limit is 3 and two of the first three jobs are quick, so 3 + 2 = 5 run. When f0
        // ends, f1 to f4 remain; one quick job among the first three allows 4, which is already
        // reached, so the total stays at 5.
        QTest::newRow("two quick among the first three") << 6 << 0 << QList<bool>{true, true, false, false, false, false} << 5 << 5;
        // f0 to f2 are big, so 3 run. When f0 ends, f3 starts and is now third in the active list;
        // being quick, it raises the allowance to 4 and lets f4 start as well. That makes 5 in
        // total.
        QTest::newRow("quick ones count only among the first three") << 6 << 0 << QList<bool>{false, false, false, true, true, true} << 3 << 5;
        // The single quick job would earn a second place, but the hard limit of 1 forbids it.
        QTest::newRow("one at a time") << 1 << 0 << quick << 1 << 2;
        // The upload limit brings the base down to 1, and the quick job at the front adds one
        // place, so 2 run. Each end lets one more start.
        QTest::newRow("upload limit, quick first") << 6 << 1000 << quick << 2 << 3;
        // 4 parallel jobs give a base of 2, and two quick jobs at the front bring it to 4, the
        // hard limit. The remaining two have to wait although they are quick.
        QTest::newRow("hard limit") << 4 << 0 << quick << 4 << 5;
    }

    void quickJobsAllowMoreTransfers()
    {
        QFETCH(int, parallel);
        QFETCH(int, uploadLimit);
        QFETCH(QList<bool>, quick);
        QFETCH(int, running);
        QFETCH(int, startedAfterFirstEnds);

        Fixture fixture(parallel);
        fixture.propagator._uploadLimit = uploadLimit;
        SyncFileItemVector items;
        for (int i = 0; i < quick.size(); ++i) {
            const QString path = QStringLiteral("f%1").arg(i);
            Script script;
            // Jobs hold their places until released, so the number running does not change under
            // the test's eyes.
            script.manual = true;
            script.quick = quick.at(i);
            fixture.propagator.scripts.insert(path, script);
            items.append(makeItem(path, VorelEnums::VOREL_INSTRUCTION_NEW));
        }
        fixture.propagator.start(std::move(items));
        // The first comparison waits for the expected count to be reached, and the one after
        // pump() proves that it is not exceeded. Either alone would miss one kind of error.
        QTRY_COMPARE(fixture.propagator.started().size(), running);
        pump();
        QCOMPARE(fixture.propagator.started().size(), running);

        // f0 is first in the list and so is among the running jobs in each row. Its end frees the
        // place at the front of the active list, which changes which jobs count as the first ones.
        fixture.propagator.jobs.value(QStringLiteral("f0"))->finishWith(SyncFileItem::Success);
        QTRY_COMPARE(fixture.propagator.started().size(), startedAfterFirstEnds);
        pump();
        QCOMPARE(fixture.propagator.started().size(), startedAfterFirstEnds);
    }

    // Places are free, since the fixture allows three transfers, but a job that answers
    // WaitForFinished holds back the siblings behind it until it is done.
    void waitForFinishedBlocksSiblings()
    {
        Fixture fixture;
        Script blocking;
        blocking.manual = true;
        blocking.waitForFinished = true;
        fixture.propagator.scripts = {{QStringLiteral("a"), blocking}, {QStringLiteral("b"), {}}, {QStringLiteral("c"), {}}};
        fixture.propagator.start({makeItem(QStringLiteral("a"), VorelEnums::VOREL_INSTRUCTION_NEW),
                                  makeItem(QStringLiteral("b"), VorelEnums::VOREL_INSTRUCTION_NEW),
                                  makeItem(QStringLiteral("c"), VorelEnums::VOREL_INSTRUCTION_NEW)});
        QTRY_COMPARE(fixture.propagator.started(), QStringList{QStringLiteral("a")});
        pump();
        QCOMPARE(fixture.propagator.started(), QStringList{QStringLiteral("a")});
        fixture.propagator.jobs.value(QStringLiteral("a"))->finishWith(SyncFileItem::Success);
        QVERIFY(fixture.finished.wait(2000));
        QCOMPARE(fixture.propagator.started(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    }

    // A folder's own job has to succeed before its contents start, because they need the folder on
    // the server. Work outside the folder is not held up: E starts while D is still running.
    void childrenWaitForTheirFolder()
    {
        Fixture fixture;
        Script folder;
        folder.manual = true;
        // D is held by its script, whereas D/x would run at once if the scheduler let it, so an
        // early start could not go unnoticed.
        fixture.propagator.scripts = {{QStringLiteral("D"), folder}, {QStringLiteral("D/x"), {}}, {QStringLiteral("E"), {}}};
        fixture.propagator.start({makeDir(QStringLiteral("D"), VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::Up),
                                  makeItem(QStringLiteral("D/x"), VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::Up),
                                  makeItem(QStringLiteral("E"), VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::Up)});
        QTRY_COMPARE(fixture.propagator.started(), (QStringList{QStringLiteral("D"), QStringLiteral("E")}));
        pump();
        QCOMPARE(fixture.propagator.started(), (QStringList{QStringLiteral("D"), QStringLiteral("E")}));
        fixture.propagator.jobs.value(QStringLiteral("D"))->finishWith(SyncFileItem::Success);
        QVERIFY(fixture.finished.wait(2000));
        QCOMPARE(fixture.propagator.started().last(), QStringLiteral("D/x"));
    }

    void failedFolderSkipsItsChildren_data()
    {
        // Decides whether a folder can be relied on after its job. Conflict and Restoration count
        // as done and the contents go ahead. FileIgnored stops them, although an ignored item does
        // not make the run itself an error, as runStatus_data shows.
        QTest::addColumn<SyncFileItem::Status>("folderStatus");
        QTest::addColumn<bool>("childRuns");
        QTest::newRow("ignored") << SyncFileItem::FileIgnored << false;
        QTest::newRow("error") << SyncFileItem::NormalError << false;
        QTest::newRow("conflict") << SyncFileItem::Conflict << true;
        QTest::newRow("restoration") << SyncFileItem::Restoration << true;
    }

    void failedFolderSkipsItsChildren()
    {
        QFETCH(SyncFileItem::Status, folderStatus);
        QFETCH(bool, childRuns);
        Fixture fixture;
        Script folder;
        folder.status = folderStatus;
        fixture.propagator.scripts = {{QStringLiteral("D"), folder}, {QStringLiteral("D/x"), {}}};
        QVERIFY(fixture.run({makeDir(QStringLiteral("D"), VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::Up),
                             makeItem(QStringLiteral("D/x"), VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::Up)}));
        // The child is scripted in each row, so its absence from the log means that it was skipped
        // and not that it ran as a real job.
        QCOMPARE(fixture.propagator.started().contains(QStringLiteral("D/x")), childRuns);
    }

    // With nothing to do the run still has to report its end, once and with success; whoever
    // started it waits for that signal.
    void emptyListFinishesWithSuccess()
    {
        Fixture fixture;
        QVERIFY(fixture.run({}));
        QCOMPARE(fixture.finished.count(), 1);
        QCOMPARE(fixture.finishedStatus(), SyncFileItem::Success);
    }

    // ---- completion

    void runStatus_data()
    {
        // Shows which status the run reports when several items fail. "mainStatuses" are the
        // results of the main tree in order, and the deletion follows after them.
        QTest::addColumn<QList<SyncFileItem::Status>>("mainStatuses");
        QTest::addColumn<SyncFileItem::Status>("deletionStatus");
        QTest::addColumn<SyncFileItem::Status>("expected");
        using S = SyncFileItem::Status;
        // The later error replaces the earlier one, even though a soft error is the milder of the
        // two.
        QTest::newRow("last error of a list wins") << QList<S>{S::NormalError, S::SoftError} << S::Success << S::SoftError;
        QTest::newRow("conflict and ignored are no errors") << QList<S>{S::Conflict, S::FileIgnored} << S::Success << S::Success;
        // Neither a later success in the list nor a good deletion clears an error that was seen.
        QTest::newRow("main error after good deletions") << QList<S>{S::NormalError, S::Success} << S::Success << S::NormalError;
        // An error in the deletion phase replaces the one from the main tree.
        QTest::newRow("failed deletion") << QList<S>{S::NormalError} << S::SoftError << S::SoftError;
    }

    void runStatus()
    {
        QFETCH(QList<SyncFileItem::Status>, mainStatuses);
        QFETCH(SyncFileItem::Status, deletionStatus);
        QFETCH(SyncFileItem::Status, expected);
        Fixture fixture;
        SyncFileItemVector items;
        for (int i = 0; i < mainStatuses.size(); ++i) {
            const QString path = QStringLiteral("f%1").arg(i);
            Script script;
            script.status = mainStatuses.at(i);
            // Without this the jobs would run side by side and "last error" would depend on
            // timing.
            script.waitForFinished = true; // in list order
            fixture.propagator.scripts.insert(path, script);
            items.append(makeItem(path, VorelEnums::VOREL_INSTRUCTION_NEW));
        }
        Script deletion;
        deletion.status = deletionStatus;
        fixture.propagator.scripts.insert(QStringLiteral("gone"), deletion);
        items.append(makeDir(QStringLiteral("gone"), VorelEnums::VOREL_INSTRUCTION_REMOVE));
        QVERIFY(fixture.run(items));
        QCOMPARE(fixture.finishedStatus(), expected);
        // An ordinary error in the main tree does not cancel the deletions; they still run, and
        // run last.
        QCOMPARE(fixture.propagator.started().last(), QStringLiteral("gone"));
    }

    // Unlike a normal error, a fatal one ends the run before the deletion phase, so the folder is
    // left in place.
    void fatalErrorSkipsTheDeletions()
    {
        Fixture fixture;
        Script fatal;
        fatal.status = SyncFileItem::FatalError;
        fixture.propagator.scripts = {{QStringLiteral("a"), fatal}, {QStringLiteral("gone"), {}}};
        QVERIFY(fixture.run({makeItem(QStringLiteral("a"), VorelEnums::VOREL_INSTRUCTION_NEW),
                             makeDir(QStringLiteral("gone"), VorelEnums::VOREL_INSTRUCTION_REMOVE)}));
        QCOMPARE(fixture.finishedStatus(), SyncFileItem::FatalError);
        // Gives a late deletion or a second finished signal the time to appear before the counts
        // are checked.
        pump();
        QCOMPARE(fixture.finished.count(), 1);
        QCOMPARE(fixture.propagator.started(), QStringList{QStringLiteral("a")});
    }

    // Checks the three phases of a run in their order: main tree, delayed uploads, deletions.
    void delayedUploadsRunBetweenMainTreeAndDeletions()
    {
        Fixture fixture;
        fixture.propagator.scripts = {{QStringLiteral("a"), {}}, {QStringLiteral("gone"), {}}};
        auto delayed = makeItem(QStringLiteral("bulk.txt"), VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::Up);
        // The bulk upload is a real job and writes nothing to the log, so its completion signal is
        // added to the same list. This makes its place between "done a" and "start gone"
        // comparable.
        QObject::connect(&fixture.propagator, &TandrelPropagator::itemCompleted, &fixture.propagator,
                         [&fixture](const SyncFileItemPtr &item) { fixture.propagator.log.append(QStringLiteral("completed ") + item->_file); });
        fixture.propagator.start({makeItem(QStringLiteral("a"), VorelEnums::VOREL_INSTRUCTION_NEW),
                                  makeDir(QStringLiteral("gone"), VorelEnums::VOREL_INSTRUCTION_REMOVE)});
        // Queued after start() but before the event loop turns, so the item is not part of the
        // tree and can be reached only through the delayed queue.
        Access::pushDelayedUploadTask(fixture.propagator, delayed);
        QVERIFY(fixture.finished.wait(2000));

        const auto &log = fixture.propagator.log;
        QVERIFY(log.indexOf(QStringLiteral("done a")) < log.indexOf(QStringLiteral("completed bulk.txt")));
        QVERIFY(log.indexOf(QStringLiteral("completed bulk.txt")) < log.indexOf(QStringLiteral("start gone")));
        // The setting that delayed tasks are to be scheduled is still on at the end, while the
        // queue below is empty because the bulk job took the item over.
        QVERIFY(fixture.propagator.scheduleDelayedTasks());
        QVERIFY(fixture.propagator.delayedTasks().empty());
        // The bulk job handles the queue: the file is not on disk, so its item fails and the run reports it.
        QCOMPARE(delayed->_status, SyncFileItem::SoftError);
        // The failed file is remembered, so that it is not put into a bulk upload again while the
        // entry stands.
        QVERIFY(fixture.propagator.isInBulkUploadBlackList(QStringLiteral("bulk.txt")));
        // The bulk job turns the item's soft error into a normal error for the run, so the two
        // statuses differ here.
        QCOMPARE(fixture.finishedStatus(), SyncFileItem::NormalError);
    }

    // Listeners to itemCompleted must see the item before the job counts as finished, since
    // finished lets the parent go on and may end the run.
    void itemCompletedComesBeforeFinished()
    {
        Fixture fixture;
        Script script;
        // Held back so that the test can connect to the job itself before it ends.
        script.manual = true;
        fixture.propagator.scripts = {{QStringLiteral("a"), script}};
        fixture.propagator.start({makeItem(QStringLiteral("a"), VorelEnums::VOREL_INSTRUCTION_NEW)});
        QTRY_VERIFY(fixture.propagator.jobs.contains(QStringLiteral("a")));
        auto *job = fixture.propagator.jobs.value(QStringLiteral("a")).data();
        QStringList order;
        QObject::connect(&fixture.propagator, &TandrelPropagator::itemCompleted, job,
                         [&order] { order.append(QStringLiteral("itemCompleted")); });
        QObject::connect(job, &PropagatorJob::finished, job, [&order] { order.append(QStringLiteral("finished")); });
        // Both signals are emitted inside this call, so the order can be compared without running
        // the event loop.
        job->finishWith(SyncFileItem::Success);
        QCOMPARE(order, (QStringList{QStringLiteral("itemCompleted"), QStringLiteral("finished")}));
        QVERIFY(fixture.finished.wait(2000));
    }

    void doneAdjustsTheItem_data()
    {
        // An item marked as a restoration reports its outcome differently: Success and Conflict
        // both become Restoration, and a failure keeps its error status but says in the text that
        // the restoration failed.
        QTest::addColumn<bool>("restoration");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<SyncFileItem::Status>("expected");
        QTest::addColumn<QString>("expectedError");
        QTest::newRow("plain error keeps the job's text") << false << SyncFileItem::NormalError << SyncFileItem::NormalError << QStringLiteral("boom");
        // The job passes "boom" in this row too; the empty expectation shows that the text is
        // dropped when the restoration worked.
        QTest::newRow("restored") << true << SyncFileItem::Success << SyncFileItem::Restoration << QString();
        QTest::newRow("restored conflict") << true << SyncFileItem::Conflict << SyncFileItem::Restoration << QString();
        QTest::newRow("restoration failed") << true << SyncFileItem::NormalError << SyncFileItem::NormalError << QStringLiteral("; Restoration Failed: boom");
    }

    void doneAdjustsTheItem()
    {
        QFETCH(bool, restoration);
        QFETCH(SyncFileItem::Status, status);
        QFETCH(SyncFileItem::Status, expected);
        QFETCH(QString, expectedError);
        Fixture fixture;
        Script script;
        script.status = status;
        script.error = QStringLiteral("boom");
        fixture.propagator.scripts = {{QStringLiteral("a"), script}};
        auto item = makeItem(QStringLiteral("a"), VorelEnums::VOREL_INSTRUCTION_NEW);
        item->_isRestoration = restoration;
        QVERIFY(fixture.run({item}));
        QCOMPARE(item->_status, expected);
        QCOMPARE(item->_errorString, expectedError);
        // However the status was changed, the item is reported once.
        QCOMPARE(fixture.completed.count(), 1);
    }

    // An item that fails gets an entry in the error blacklist, and one that succeeds loses its
    // entries. A moved item may have been listed under its former name, so both names have to be
    // cleared.
    void doneUpdatesTheBlacklist()
    {
        Fixture fixture;
        Script failing;
        failing.status = SyncFileItem::NormalError;
        fixture.propagator.scripts = {{QStringLiteral("bad"), failing}, {QStringLiteral("new"), {}}};
        auto bad = makeItem(QStringLiteral("bad"), VorelEnums::VOREL_INSTRUCTION_NEW);
        bad->_httpErrorCode = 500;
        auto good = makeItem(QStringLiteral("new"), VorelEnums::VOREL_INSTRUCTION_RENAME);
        good->_originalFile = QStringLiteral("old");
        // The item carries this mark when an entry is known; the two records set up below are what
        // it refers to.
        good->_hasBlacklistEntry = true;
        for (const auto &path : {QStringLiteral("new"), QStringLiteral("old")}) {
            SyncJournalErrorBlacklistRecord record;
            record._file = path;
            record._lastTryEtag = "e";
            record._lastTryTime = 1000;
            record._retryCount = 1;
            fixture.journal->setErrorBlacklistEntry(record);
        }
        QVERIFY(fixture.run({bad, good}));
        const auto entry = fixture.journal->errorBlacklistEntry(QStringLiteral("bad"));
        QVERIFY(entry.isValid());
        // The first failure starts the count at 1, next to the "new" and "old" records that began
        // with 1 and are gone after the run.
        QCOMPARE(entry._retryCount, 1);
        QCOMPARE(entry._ignoreDuration, qint64(25));
        QVERIFY(!fixture.journal->errorBlacklistEntry(QStringLiteral("new")).isValid());
        QVERIFY(!fixture.journal->errorBlacklistEntry(QStringLiteral("old")).isValid());
    }

    void clientStatusToReport_data()
    {
        // Decides what a finished item adds to the client's status report. The expected numbers
        // are enum values, with -1 for items that are not reported.
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<QString>("exceptionName");
        QTest::addColumn<QString>("exceptionMessage");
        QTest::addColumn<int>("expected"); // -1: nothing
        const int up = SyncFileItem::Up;
        const int down = SyncFileItem::Down;
        QTest::newRow("name clash download") << SyncFileItem::FileNameClash << down << 0 << QString() << QString() << 1;
        // A name clash counts for downloads. For an upload nothing is reported, even though the
        // item carries a server error code.
        QTest::newRow("name clash upload") << SyncFileItem::FileNameClash << up << 500 << QString() << QString() << -1;
        QTest::newRow("invalid name upload") << SyncFileItem::FileNameInvalid << up << 0 << QString() << QString() << 1;
        // Without an HTTP code in the item an ordinary error is not reported; the code is what
        // marks it as a server error.
        QTest::newRow("no http error") << SyncFileItem::NormalError << down << 0 << QString() << QString() << -1;
        QTest::newRow("created") << SyncFileItem::Success << up << 201 << QString() << QString() << -1;
        QTest::newRow("download server error") << SyncFileItem::NormalError << down << 500 << QString() << QString() << 2;
        QTest::newRow("upload server error") << SyncFileItem::NormalError << up << 500 << QString() << QString() << 5;
        // Needs three things together: code 415, an exception name containing
        // "UnsupportedMediaType", and "virus" in the message in whatever case. If one does not
        // fit, as in the next two rows, the item counts as a plain upload server error.
        QTest::newRow("virus") << SyncFileItem::NormalError << up << 415 << QStringLiteral("Sabre\\UnsupportedMediaType") << QStringLiteral("A VIRUS was found") << 6;
        QTest::newRow("virus text, wrong code") << SyncFileItem::NormalError << up << 403 << QStringLiteral("UnsupportedMediaType") << QStringLiteral("virus") << 5;
        QTest::newRow("other exception") << SyncFileItem::NormalError << up << 400 << QStringLiteral("BadRequest") << QStringLiteral("virus") << 5;
    }

    void clientStatusToReport()
    {
        QFETCH(SyncFileItem::Status, status);
        QFETCH(int, direction);
        QFETCH(int, httpCode);
        QFETCH(QString, exceptionName);
        QFETCH(QString, exceptionMessage);
        QFETCH(int, expected);
        // The function is static and reads nothing but the item, so neither a propagator nor a
        // journal is needed.
        SyncFileItem item;
        item._status = status;
        item._direction = SyncFileItem::Direction(direction);
        item._httpErrorCode = quint16(httpCode);
        item._errorExceptionName = exceptionName;
        item._errorExceptionMessage = exceptionMessage;
        const auto reported = PropagateItemJob::clientStatusToReport(item);
        // No status to report arrives as an empty optional, which is mapped to the -1 of the
        // table.
        QCOMPARE(reported ? int(*reported) : -1, expected);
    }

    void finishedItemsAreCountedForTheStatusReport()
    {
        Fixture fixture;
        // Removes a database left at this path, so that the count expected below starts from
        // nothing.
        QFile::remove(ClientStatusReportingDatabase::makeDbPath(fixture.account.data()));
        const QVariantMap guard{{QStringLiteral("diagnostics"), true}};
        // The capability has to be set before the run, since items are counted only for servers
        // that ask for these diagnostics.
        fixture.account->setCapabilities({{QStringLiteral("security_guard"), guard}});
        fixture.propagator.scripts = {{QStringLiteral("failed"), {SyncFileItem::NormalError, QStringLiteral("boom")}},
                                      {QStringLiteral("fine"), {}}};
        auto failed = makeItem(QStringLiteral("failed"), VorelEnums::VOREL_INSTRUCTION_NEW);
        failed->_httpErrorCode = 500;
        QVERIFY(fixture.run({failed, makeItem(QStringLiteral("fine"), VorelEnums::VOREL_INSTRUCTION_NEW)}));
        // Reads the counts through a second database object on the same account after the run has
        // ended, so it sees what was really stored. "fine" succeeded and adds no record.
        const auto records = ClientStatusReportingDatabase(fixture.account.data()).getClientStatusReportingRecords();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first()._status, int(ClientStatusReportingStatus::DownloadError_ServerError));
        QCOMPARE(records.first()._count, 1ULL);
    }

    // ---- folder completion

    void newLocalFolderGetsItsTimeAndRecord()
    {
        // Once its contents are done, a new folder gets the server's time, a journal record and a
        // placeholder call. The time comes last because writing children into the folder would
        // change it again.
        Fixture fixture;
        fixture.propagator.scripts = {{QStringLiteral("N"), {}}, {QStringLiteral("N/f"), {}}};
        // The scripted job does not touch the disk, so the test makes the folder that the real job
        // would have created.
        QVERIFY(QDir(fixture.local.path()).mkpath(QStringLiteral("N")));
        auto folder = makeDir(QStringLiteral("N"), VorelEnums::VOREL_INSTRUCTION_NEW);
        folder->_modtime = 1600000000;
        QVERIFY(fixture.run({folder, makeItem(QStringLiteral("N/f"), VorelEnums::VOREL_INSTRUCTION_NEW)}));
        QCOMPARE(fixture.finishedStatus(), SyncFileItem::Success);
        QCOMPARE(FileSystem::getModTime(fixture.local.file(QStringLiteral("N"))), 1600000000);
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal->getFileRecord(QStringLiteral("N"), &record));
        QVERIFY(record.isValid());
        // The test job for N/f makes no virtual-files calls, which leaves exactly the folder's
        // own.
        QCOMPARE(fixture.vfs->callsOf(QStringLiteral("convertToPlaceholder")),
                 QStringList{fixture.local.path() + QStringLiteral("/N")});
    }

    // A modification time of 0 is treated as invalid. The folder on disk keeps its time, and the
    // error reaches both the item and the run.
    void invalidFolderTimeIsAnErrorAndNotWritten()
    {
        Fixture fixture;
        fixture.propagator.scripts = {{QStringLiteral("N"), {}}};
        QVERIFY(QDir(fixture.local.path()).mkpath(QStringLiteral("N")));
        // A known time set beforehand is what shows that nothing was written; a fresh folder's
        // time would prove nothing.
        QVERIFY(FileSystem::setModTime(fixture.local.file(QStringLiteral("N")), 1500000000));
        auto folder = makeDir(QStringLiteral("N"), VorelEnums::VOREL_INSTRUCTION_NEW);
        folder->_modtime = 0;
        QVERIFY(fixture.run({folder}));
        QCOMPARE(fixture.finishedStatus(), SyncFileItem::NormalError);
        QCOMPARE(folder->_status, SyncFileItem::NormalError);
        QCOMPARE(folder->_errorString, QStringLiteral("Error updating metadata due to invalid modification time"));
        QCOMPARE(FileSystem::getModTime(fixture.local.file(QStringLiteral("N"))), 1500000000);
    }

    // Records are keyed by path, so after a move those under the old name, including the ones of
    // its contents, must go. Otherwise the next run would find entries for paths that no longer
    // exist.
    void renamedFolderDropsItsOldRecords()
    {
        Fixture fixture;
        fixture.propagator.scripts = {{QStringLiteral("old"), {}}};
        for (const auto &path : {QStringLiteral("old"), QStringLiteral("old/f")}) {
            SyncJournalFileRecord record;
            record._path = path.toUtf8();
            record._type = VorelEnums::ItemTypeFile;
            QVERIFY(fixture.journal->setFileRecord(record));
        }
        // The scripted job moves nothing, so the target is created by hand; the completion step
        // works on the folder at its new path.
        QVERIFY(QDir(fixture.local.path()).mkpath(QStringLiteral("new")));
        auto folder = makeDir(QStringLiteral("old"), VorelEnums::VOREL_INSTRUCTION_RENAME);
        folder->_renameTarget = QStringLiteral("new");
        QVERIFY(fixture.run({folder}));
        QCOMPARE(fixture.finishedStatus(), SyncFileItem::Success);
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal->getFileRecord(QStringLiteral("old/f"), &record));
        QVERIFY(!record.isValid());
        QVERIFY(fixture.journal->getFileRecord(QStringLiteral("new"), &record));
        QVERIFY(record.isValid());
    }

    // A folder below a moved one, moved along with it while a file in it changed on the
    // server: until that file is done the folder's record keeps the ETag it had, so that a
    // run killed meanwhile lists the folder again. The new ETag comes once its children
    // succeeded.
    void movedFolderTakesItsNewEtagAfterItsChildren_data()
    {
        // "old" is the ETag already in the journal and "new" the one in the item. The final value
        // shows whether the folder counts as up to date.
        QTest::addColumn<SyncFileItem::Status>("childStatus");
        QTest::addColumn<QByteArray>("finalEtag");
        QTest::newRow("child done") << SyncFileItem::Success << QByteArray("new");
        QTest::newRow("child failed") << SyncFileItem::NormalError << QByteArray("old");
    }

    void movedFolderTakesItsNewEtagAfterItsChildren()
    {
        QFETCH(SyncFileItem::Status, childStatus);
        QFETCH(QByteArray, finalEtag);
        Fixture fixture;
        Script running;
        running.manual = true;
        fixture.propagator.scripts = {{QStringLiteral("photos/work/data.bin"), running}};
        // Where the move of "docs" earlier in the run took the folder's record.
        QVERIFY(recordFolder(*fixture.journal, "photos/work", "old"));
        QVERIFY(QDir(fixture.local.path()).mkpath(QStringLiteral("photos/work")));
        // With docs mapped to photos, docs/work already resolves to photos/work, its own target,
        // so no separate move is needed for it.
        fixture.propagator._renamedDirectories.insert(QStringLiteral("docs"), QStringLiteral("photos"));
        auto folder = makeDir(QStringLiteral("docs/work"), VorelEnums::VOREL_INSTRUCTION_RENAME, SyncFileItem::Up);
        folder->_renameTarget = QStringLiteral("photos/work");
        folder->_etag = "new";
        // The child is named by its new path, as it is found after the move of its folder.
        fixture.propagator.start({folder, makeItem(QStringLiteral("photos/work/data.bin"), VorelEnums::VOREL_INSTRUCTION_SYNC)});

        // The folder's real job does not write to the log, so the child alone appears. Its being
        // started means that the folder's own step is over, the moment at which the old ETag must
        // still be in the journal.
        QTRY_COMPARE(fixture.propagator.started(), QStringList{QStringLiteral("photos/work/data.bin")});
        QCOMPARE(recordedEtag(*fixture.journal, QStringLiteral("photos/work")), QByteArray("old"));
        fixture.propagator.jobs.value(QStringLiteral("photos/work/data.bin"))->finishWith(childStatus);
        // The count is looked at first because finished may already have been emitted inside
        // finishWith(), and wait() would then sit out its two seconds.
        QVERIFY(fixture.finished.count() == 1 || fixture.finished.wait(2000));
        QCOMPARE(recordedEtag(*fixture.journal, QStringLiteral("photos/work")), finalEtag);
    }

    // A removal or a type change below a folder runs in the deletion phase, after the
    // folder was written: the folder keeps the ETag it had, so that the next run lists it
    // again if the run ends before the deletion.
    void foldersAboveTheDeletionPhaseKeepTheirEtag_data()
    {
        // The two flags cross the ways a folder can be written, after a move or with changed
        // metadata, with the two kinds of child that run in the deletion phase.
        QTest::addColumn<bool>("moved");
        QTest::addColumn<bool>("folderRemoved"); // else a file replaces a folder
        QTest::newRow("moved folder, folder removed below") << true << true;
        QTest::newRow("moved folder, file replacing a folder below") << true << false;
        QTest::newRow("changed folder, folder removed below") << false << true;
        QTest::newRow("changed folder, file replacing a folder below") << false << false;
    }

    void foldersAboveTheDeletionPhaseKeepTheirEtag()
    {
        QFETCH(bool, moved);
        QFETCH(bool, folderRemoved);
        Fixture fixture;
        const QString folderPath = moved ? QStringLiteral("photos/work") : QStringLiteral("docs/work");
        const QString childPath = folderPath + QStringLiteral("/old");
        Script running;
        running.manual = true;
        fixture.propagator.scripts = {{childPath, running}};
        // In the moved cases this record lies under the old path and is later expected under
        // photos/work, so the run itself has to carry the old ETag over to the new place.
        QVERIFY(recordFolder(*fixture.journal, "docs/work", "old"));
        QVERIFY(QDir(fixture.local.path()).mkpath(folderPath));

        SyncFileItemPtr folder;
        if (moved) {
            fixture.propagator._renamedDirectories.insert(QStringLiteral("docs"), QStringLiteral("photos"));
            folder = makeDir(QStringLiteral("docs/work"), VorelEnums::VOREL_INSTRUCTION_RENAME, SyncFileItem::Up);
            folder->_renameTarget = folderPath;
        } else {
            // The plain case: the folder stays where it is and has nothing but its record to
            // update.
            folder = makeDir(folderPath, VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA);
        }
        folder->_etag = "new";
        const auto child = folderRemoved ? makeDir(childPath, VorelEnums::VOREL_INSTRUCTION_REMOVE)
                                         : makeItem(childPath, VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE);
        fixture.propagator.start({folder, child});

        // The child runs in the deletion phase, so by the time it starts the folder has been
        // written. Holding it here freezes the run at the point where a crash would hurt.
        QTRY_COMPARE(fixture.propagator.started(), QStringList{childPath});
        QCOMPARE(recordedEtag(*fixture.journal, folderPath), QByteArray("old"));
        fixture.propagator.jobs.value(childPath)->finishWith(SyncFileItem::Success);
        QVERIFY(fixture.finished.count() == 1 || fixture.finished.wait(2000));
        QCOMPARE(fixture.finishedStatus(), SyncFileItem::Success);
        // Still the old ETag although the deletion succeeded: the folder is not written a second
        // time in this run, and the next one takes over the new value when it lists the folder.
        QCOMPARE(recordedEtag(*fixture.journal, folderPath), QByteArray("old"));
    }

    // A child that could not be placed because of its name leaves the folder incomplete locally.
    // The run counts as a success, but the folder gets neither a record nor a placeholder call, so
    // it is not taken as up to date.
    void folderWithClashingChildKeepsItsRecord_data()
    {
        QTest::addColumn<SyncFileItem::Status>("childStatus");
        QTest::newRow("case clash") << SyncFileItem::FileNameClash;
        QTest::newRow("invalid name") << SyncFileItem::FileNameInvalid;
    }

    void folderWithClashingChildKeepsItsRecord()
    {
        QFETCH(SyncFileItem::Status, childStatus);
        Fixture fixture;
        auto child = makeItem(QStringLiteral("C/x"), VorelEnums::VOREL_INSTRUCTION_IGNORE);
        // Set beforehand, as discovery would do; the ignore job keeps such a status instead of
        // deriving one.
        child->_status = childStatus;
        auto folder = makeDir(QStringLiteral("C"), VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA);
        QVERIFY(fixture.run({folder, child}));
        QCOMPARE(fixture.finishedStatus(), SyncFileItem::Success);
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal->getFileRecord(QStringLiteral("C"), &record));
        QVERIFY(!record.isValid());
        QVERIFY(fixture.vfs->calls().isEmpty());
    }

    // A locked folder is a passing condition: its item ends with a soft error, while the run
    // itself still reports success.
    void lockedFolderPlaceholderIsASoftError()
    {
        Fixture fixture;
        fixture.vfs->setPlaceholderResult(Vfs::ConvertToPlaceholderResult::Locked);
        auto folder = makeDir(QStringLiteral("C"), VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA);
        QVERIFY(fixture.run({folder}));
        QCOMPARE(fixture.finishedStatus(), SyncFileItem::Success);
        QCOMPARE(folder->_status, SyncFileItem::SoftError);
        QCOMPARE(folder->_errorString, QStringLiteral("File is currently in use"));
    }

    // A string result means that the virtual-files object failed, in contrast to Locked, which is
    // a regular answer. It ends the run with a fatal error, and the text is passed on to the item.
    void folderMetadataErrorIsFatal()
    {
        Fixture fixture;
        fixture.vfs->setPlaceholderResult(QStringLiteral("plug-in broke"));
        auto folder = makeDir(QStringLiteral("C"), VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA);
        QVERIFY(fixture.run({folder}));
        QCOMPARE(fixture.finishedStatus(), SyncFileItem::FatalError);
        QCOMPARE(folder->_errorString, QStringLiteral("Error updating metadata: plug-in broke"));
    }

    // Folders whose record alone changed, with nothing to do below them, get no job: the
    // nearest folder above that has one writes them, children first, before its own.
    void quietFoldersAreWrittenWithTheirParent()
    {
        Fixture fixture;
        Script running;
        // Holding E/f open gives the test time to see that no folder is written before the work
        // below E is done.
        running.manual = true;
        fixture.propagator.scripts = {{QStringLiteral("E/f"), running}};
        const auto metadata = VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA;
        fixture.propagator.start({makeDir(QStringLiteral("A"), metadata), makeDir(QStringLiteral("A/B"), metadata),
                                  makeDir(QStringLiteral("A/B/C"), metadata), makeDir(QStringLiteral("A/D"), metadata),
                                  makeDir(QStringLiteral("E"), metadata),
                                  makeItem(QStringLiteral("E/f"), VorelEnums::VOREL_INSTRUCTION_NEW),
                                  makeDir(QStringLiteral("E/G"), metadata)});
        const auto paths = [](const SyncFileItemVector &items) {
            QStringList result;
            for (const auto &item : items) {
                result.append(item->_file);
            }
            return result;
        };
        auto *root = Access::root(fixture.propagator);
        QCOMPARE(root->_subJobs._jobsToDo.size(), 1); // E alone
        // Children come before their parents: A/B/C, then A/B, then A/D, then A. E/G is not in
        // this list because E has a job and is the nearest folder above it.
        QCOMPARE(paths(root->_quietFolders), QStringList({"A/B/C", "A/B", "A/D", "A"}));

        QTRY_COMPARE(fixture.propagator.started(), QStringList{QStringLiteral("E/f")});
        QVERIFY(fixture.vfs->calls().isEmpty()); // nothing is written while a folder's child runs
        fixture.propagator.jobs.value(QStringLiteral("E/f"))->finishWith(SyncFileItem::Success);
        QVERIFY(fixture.finished.wait(2000));
        QCOMPARE(fixture.finishedStatus(), SyncFileItem::Success);

        QStringList written;
        for (const auto &call : fixture.vfs->calls()) {
            // Keeps just the conversions and turns their full local paths back into relative ones
            // for comparing with the items.
            if (call.operation == QLatin1String("convertToPlaceholder")) {
                written.append(QDir(fixture.local.path()).relativeFilePath(call.path));
            }
        }
        // E finishes first and writes E/G before itself; the quiet folders held by the root follow
        // at the end of the run. In both groups a parent is written after what lies below it.
        QCOMPARE(written, QStringList({"E/G", "E", "A/B/C", "A/B", "A/D", "A"}));
        for (const auto &path : std::as_const(written)) {
            SyncJournalFileRecord record;
            QVERIFY(fixture.journal->getFileRecord(path, &record));
            QVERIFY2(record.isValid(), qPrintable(path));
        }
    }

    // A folder's record says that everything below it is settled, so a failure at A/B/C must keep
    // A/B and A from being written. A/D and X lie on other branches and are still written.
    void failedQuietFolderKeepsTheRecordsAboveIt()
    {
        Fixture fixture;
        // Chooses the answer anew for each converted path, so that one folder fails and the ones
        // after it succeed again.
        fixture.vfs->setOnConvertToPlaceholder([&fixture](const QString &path) {
            fixture.vfs->setPlaceholderResult(path.endsWith(QStringLiteral("A/B/C"))
                                                  ? Test::TestVfs::PlaceholderResult(QStringLiteral("plug-in broke"))
                                                  : Test::TestVfs::PlaceholderResult(Vfs::ConvertToPlaceholderResult::Ok));
        });
        const auto metadata = VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA;
        auto failing = makeDir(QStringLiteral("A/B/C"), metadata);
        QVERIFY(fixture.run({makeDir(QStringLiteral("A"), metadata), makeDir(QStringLiteral("A/B"), metadata), failing,
                             makeDir(QStringLiteral("A/D"), metadata), makeDir(QStringLiteral("X"), metadata)}));
        QCOMPARE(fixture.finishedStatus(), SyncFileItem::FatalError);
        QCOMPARE(failing->_errorString, QStringLiteral("Error updating metadata: plug-in broke"));
        // "kept" tells whether the folder's record is expected to exist after the run; false for
        // the two ancestors of the failed folder.
        for (const auto &[path, kept] : {std::pair{"A", false}, {"A/B", false}, {"A/D", true}, {"X", true}}) {
            SyncJournalFileRecord record;
            QVERIFY(fixture.journal->getFileRecord(QString::fromLatin1(path), &record));
            QVERIFY2(record.isValid() == kept, path);
        }
    }

    // After an abort the run cannot vouch for the tree, so the folders waiting at the root are
    // dropped without a journal record or a placeholder call.
    void abortedRunWritesNoQuietFolder()
    {
        Fixture fixture;
        Script running;
        running.manual = true;
        fixture.propagator.scripts = {{QStringLiteral("f"), running}};
        fixture.propagator.start({makeDir(QStringLiteral("A"), VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA),
                                  makeItem(QStringLiteral("f"), VorelEnums::VOREL_INSTRUCTION_NEW)});
        QTRY_COMPARE(fixture.propagator.started().size(), 1);
        // The test job answers the abort by itself, which lets the run end without finishWith().
        fixture.propagator.abort();
        QVERIFY(fixture.finished.wait(2000));
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal->getFileRecord(QStringLiteral("A"), &record));
        QVERIFY(!record.isValid());
        QVERIFY(fixture.vfs->calls().isEmpty());
    }

    // Permissions from the server without the right to write make the local folder read-only. The
    // path is also announced through touchedFile, so that the change is not mistaken for one made
    // by the user.
    void readOnlyFolderFromServerPermissions()
    {
        Fixture fixture;
        QVERIFY(QDir(fixture.local.path()).mkpath(QStringLiteral("R")));
        auto folder = makeDir(QStringLiteral("R"), VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA);
        folder->_remotePerm = RemotePermissions::fromServerString(QStringLiteral("G"),
                                                                  RemotePermissions::KeepMountedFlag, QMap<QString, QString>());
        QSignalSpy touched(&fixture.propagator, &TandrelPropagator::touchedFile);
        QVERIFY(fixture.run({folder}));
        QCOMPARE(fixture.finishedStatus(), SyncFileItem::Success);
        QVERIFY(FileSystem::isFolderReadOnly(std::filesystem::path(fixture.local.file(QStringLiteral("R")).toStdString())));
        QCOMPARE(touched.value(0).value(0).toString(), fixture.propagator.fullLocalPath(QStringLiteral("R")));
        // Gives the folder its write permission back before the temporary tree is cleaned up.
        FileSystem::setFolderPermissions(fixture.local.file(QStringLiteral("R")), FileSystem::FolderPermissions::ReadWrite);
    }

    void folderPermissionFailureIsReported()
    {
        // An unprivileged user cannot change the mode of a system folder.
        const int answer = Test::runUnprivileged([] {
            // Gives up if the process is still root: root could change the mode of the real system
            // folder, which would both spoil the test and alter the machine.
            if (::geteuid() == 0) {
                return false;
            }
            Test::JournalFixture journals;
            auto journal = journals.openJournal();
            QSet<QString> blackList;
            // The local root is "/", so the item "usr" stands for /usr. The fixture is of no use
            // here because it works in a temporary folder that the user owns.
            TandrelPropagator propagator(Account::create(), QStringLiteral("/"), QStringLiteral("/"), journal.get(), blackList);
            SyncOptions options;
            options._vfs.reset(new Test::TestVfs);
            propagator.setSyncOptions(options);
            QSignalSpy finished(&propagator, &TandrelPropagator::finished);
            auto folder = makeDir(QStringLiteral("usr"), VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA);
            folder->_remotePerm = RemotePermissions::fromServerString(QStringLiteral("G"),
                                                                      RemotePermissions::KeepMountedFlag, QMap<QString, QString>());
            propagator.start({folder});
            // The parts of the check are joined into one answer, since that is what comes back
            // from runUnprivileged. wait() comes first because it runs the event loop; the values
            // after it exist once the run has ended.
            return finished.wait(2000)
                && finished.value(0).value(0).value<SyncFileItem::Status>() == SyncFileItem::NormalError
                && folder->_status == SyncFileItem::NormalError
                && folder->_errorString.startsWith(QStringLiteral("The folder usr cannot be made read-only: "));
        });
        QCOMPARE(answer, 1);
    }

    // The journal record has to exist before the placeholder is converted, so that a folder or
    // file already converted is not left without a record if the second step fails.
    void staticUpdateMetadataWritesTheJournalFirst()
    {
        Fixture fixture;
        auto item = makeItem(QStringLiteral("f"), VorelEnums::VOREL_INSTRUCTION_NEW);
        bool recordPresent = false;
        // Looks into the journal from within the conversion, the one moment that shows which of
        // the two steps came first.
        fixture.vfs->setOnConvertToPlaceholder([&](const QString &) {
            SyncJournalFileRecord record;
            recordPresent = fixture.journal->getFileRecord(QStringLiteral("f"), &record) && record.isValid();
        });
        const auto result = TandrelPropagator::staticUpdateMetadata(*item, fixture.propagator.localPath(), fixture.vfs.data(),
                                                                    fixture.journal.get(), Vfs::AllMetadata);
        QVERIFY(result);
        QCOMPARE(*result, Vfs::ConvertToPlaceholderResult::Ok);
        QVERIFY(recordPresent);

        fixture.vfs->setPlaceholderResult(Vfs::ConvertToPlaceholderResult::Locked);
        // Locked is returned as a value and not as an error, so the caller can tell "try again
        // later" from a real failure.
        QCOMPARE(*fixture.propagator.updateMetadata(*item), Vfs::ConvertToPlaceholderResult::Locked);

        // A journal that cannot be written leaves the placeholder alone.
        const auto broken = fixture.journals.unreachableJournal();
        // The conversions made so far are counted, because the call with the broken journal must
        // add none.
        const int callsBefore = fixture.vfs->calls().size();
        QVERIFY(!TandrelPropagator::staticUpdateMetadata(*item, fixture.propagator.localPath(), fixture.vfs.data(),
                                                         broken.get(), Vfs::AllMetadata));
        QCOMPARE(fixture.vfs->calls().size(), callsBefore);
    }

    // ---- abort

    void abortEndsTheRunOnce()
    {
        // Both jobs answer the abort, so the run ends without either of them being finished. It
        // reports NormalError although no item failed.
        Fixture fixture;
        Script running;
        running.manual = true;
        fixture.propagator.scripts = {{QStringLiteral("a"), running}, {QStringLiteral("b"), running}};
        fixture.propagator.start({makeItem(QStringLiteral("a"), VorelEnums::VOREL_INSTRUCTION_NEW),
                                  makeItem(QStringLiteral("b"), VorelEnums::VOREL_INSTRUCTION_NEW)});
        QTRY_COMPARE(fixture.propagator.started().size(), 2); // a loaded machine may start them late
        fixture.propagator.abort();
        fixture.propagator.abort(); // does nothing more
        QVERIFY(fixture.finished.wait(2000));
        QCOMPARE(fixture.finishedStatus(), SyncFileItem::NormalError);
        // One line for each job. The second abort() would have made it four if it had been passed
        // on.
        QCOMPARE(fixture.propagator.log.filter(QStringLiteral("abort ")).size(), 2);

        // The jobs ending afterwards end nothing again.
        fixture.propagator.jobs.value(QStringLiteral("a"))->finishWith(SyncFileItem::Success);
        fixture.propagator.jobs.value(QStringLiteral("b"))->finishWith(SyncFileItem::Success);
        pump();
        QCOMPARE(fixture.finished.count(), 1);
    }

    // A job that does not answer keeps the run open until it ends by itself. Its error is then a
    // consequence of the abort, so it is lowered to a soft error instead of being held against the
    // file.
    void errorsWhileAbortingAreSoftened()
    {
        Fixture fixture;
        Script stubborn;
        stubborn.manual = true;
        stubborn.ignoresAbort = true;
        fixture.propagator.scripts = {{QStringLiteral("a"), stubborn}};
        auto item = makeItem(QStringLiteral("a"), VorelEnums::VOREL_INSTRUCTION_NEW);
        item->_httpErrorCode = 500;
        fixture.propagator.start({item});
        QTRY_COMPARE(fixture.propagator.started().size(), 1);
        fixture.propagator.abort();
        pump(); // the abort reached the job, which does not answer
        QVERIFY(fixture.finished.isEmpty());

        // A fatal error is the strongest case: if this one is softened, neither the item nor the
        // run may show it as fatal.
        fixture.propagator.jobs.value(QStringLiteral("a"))->finishWith(SyncFileItem::FatalError);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QVERIFY(fixture.finished.wait(2000));
        QCOMPARE(fixture.finishedStatus(), SyncFileItem::SoftError);
        // The job is asked once and is not asked again while the run waits for it.
        QCOMPARE(fixture.propagator.log.filter(QStringLiteral("abort ")).size(), 1);
    }

    void abortTimesOut()
    {
        Fixture fixture;
        // Shortens the wait, so the run gives up on the silent job well within the test's limit.
        fixture.propagator.setAbortTimeout(30ms);
        Script stubborn;
        stubborn.manual = true;
        stubborn.ignoresAbort = true;
        fixture.propagator.scripts = {{QStringLiteral("a"), stubborn}};
        fixture.propagator.start({makeItem(QStringLiteral("a"), VorelEnums::VOREL_INSTRUCTION_NEW)});
        QTRY_COMPARE(fixture.propagator.started().size(), 1);
        fixture.propagator.abort();
        QVERIFY(fixture.finished.wait(2000));
        QCOMPARE(fixture.finishedStatus(), SyncFileItem::NormalError);
        // The request is cleared when the timeout ends the run, so it does not carry over to what
        // the propagator does next.
        QVERIFY(!fixture.propagator._abortRequested);
        // The job answering late changes nothing.
        fixture.propagator.jobs.value(QStringLiteral("a"))->finishWith(SyncFileItem::Success);
        pump();
        QCOMPARE(fixture.finished.count(), 1);
    }

    // Before start() there is no tree whose jobs could answer, so finished is emitted inside
    // abort() itself and the count can be checked without running the event loop.
    void abortWithoutTreeFinishesAtOnce()
    {
        Fixture fixture;
        fixture.propagator.abort();
        QCOMPARE(fixture.finished.count(), 1);
        QCOMPARE(fixture.finishedStatus(), SyncFileItem::NormalError);
    }

    // ---- small jobs

    void ignoreJob_data()
    {
        // Without a status the instruction decides: IGNORE gives FileIgnored and ERROR gives
        // NormalError. A status that discovery has already set is kept, as the last two rows show.
        QTest::addColumn<int>("instruction");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<SyncFileItem::Status>("expected");
        QTest::newRow("ignored") << int(VorelEnums::VOREL_INSTRUCTION_IGNORE) << SyncFileItem::NoStatus << SyncFileItem::FileIgnored;
        QTest::newRow("error") << int(VorelEnums::VOREL_INSTRUCTION_ERROR) << SyncFileItem::NoStatus << SyncFileItem::NormalError;
        QTest::newRow("status from discovery") << int(VorelEnums::VOREL_INSTRUCTION_IGNORE) << SyncFileItem::FileIgnored << SyncFileItem::FileIgnored;
        QTest::newRow("invalid name") << int(VorelEnums::VOREL_INSTRUCTION_ERROR) << SyncFileItem::FileNameInvalid << SyncFileItem::FileNameInvalid;
    }

    void ignoreJob()
    {
        QFETCH(int, instruction);
        QFETCH(SyncFileItem::Status, status);
        QFETCH(SyncFileItem::Status, expected);
        Fixture fixture;
        auto item = makeItem(QStringLiteral("x"), Instruction(instruction));
        item->_status = status;
        item->_errorString = QStringLiteral("excluded by a pattern");
        QVERIFY(fixture.run({item}));
        QCOMPARE(item->_status, expected);
        // The reason was written by discovery, and the job has nothing better to say, so it must
        // not overwrite the text.
        QCOMPARE(item->_errorString, QStringLiteral("excluded by a pattern"));
        QCOMPARE(fixture.completed.count(), 1);
        // The category stays NoError in the error rows too: nothing went wrong while the job ran,
        // it merely reports what was known before.
        QCOMPARE(fixture.completed.value(0).value(1).value<ErrorCategory>(), ErrorCategory::NoError);
    }

    // The item names the renamed copy on disk, but users know the file by its own name. The
    // journal's case conflict record links the two, and the reported item takes the base path from
    // it.
    void nameClashIsReportedUnderTheUsersName()
    {
        Fixture fixture;
        ConflictRecord record;
        record._path = "Readme (case clash from 2026-01-01 100000).txt";
        record._basePath = "readme.txt";
        fixture.journal->setCaseConflictRecord(record);
        auto item = makeItem(QString::fromUtf8(record._path), VorelEnums::VOREL_INSTRUCTION_IGNORE);
        item->_status = SyncFileItem::FileNameClash;
        QVERIFY(fixture.run({item}));
        QCOMPARE(item->_file, QStringLiteral("readme.txt"));
        QCOMPARE(item->_status, SyncFileItem::FileNameClash);
    }

    void vfsMetadataJobAlwaysSucceeds_data()
    {
        QTest::addColumn<bool>("pluginFails");
        QTest::newRow("marked") << false;
        QTest::newRow("plug-in error") << true;
    }

    // Marking a placeholder as in sync is a convenience, so an error from the virtual-files object
    // does not turn the item into a failure. The file is announced as touched in both cases.
    void vfsMetadataJobAlwaysSucceeds()
    {
        QFETCH(bool, pluginFails);
        Fixture fixture;
        if (pluginFails) {
            fixture.vfs->setPlaceholderResult(QStringLiteral("no placeholder"));
        }
        QSignalSpy touched(&fixture.propagator, &TandrelPropagator::touchedFile);
        auto item = makeItem(QStringLiteral("d/v.txt"), VorelEnums::VOREL_INSTRUCTION_UPDATE_VFS_METADATA);
        QVERIFY(fixture.run({item}));
        QCOMPARE(item->_status, SyncFileItem::Success);
        const QString fsPath = fixture.local.path() + QStringLiteral("/d/v.txt");
        QCOMPARE(fixture.vfs->callsOf(QStringLiteral("updatePlaceholderMarkInSync")), QStringList{fsPath});
        QCOMPARE(touched.value(0).value(0).toString(), fsPath);
    }

    // ---- free space

    void diskSpaceCheck_data()
    {
        QTest::addColumn<qint64>("freeBytes");
        QTest::addColumn<qint64>("committed");
        QTest::addColumn<TandrelPropagator::DiskSpaceResult>("expected");
        // Uses the default limits of 1000000000 and 512000000 bytes. Bytes promised to running
        // downloads are taken off first: 1200 million less 300 million leaves 900 million, below
        // the free-space limit. 400 million is below the critical limit as well.
        QTest::newRow("plenty") << 1200LL * 1000 * 1000 << 0LL << TandrelPropagator::DiskSpaceOk;
        QTest::newRow("running downloads") << 1200LL * 1000 * 1000 << 300LL * 1000 * 1000 << TandrelPropagator::DiskSpaceFailure;
        QTest::newRow("critical") << 400LL * 1000 * 1000 << 0LL << TandrelPropagator::DiskSpaceCritical;
        // A negative figure means that the free space could not be found out. Downloads go on in
        // that case, whatever is committed.
        QTest::newRow("unknown") << -1LL << 300LL * 1000 * 1000 << TandrelPropagator::DiskSpaceOk;
    }

    void diskSpaceCheck()
    {
        QFETCH(qint64, freeBytes);
        QFETCH(qint64, committed);
        QFETCH(TandrelPropagator::DiskSpaceResult, expected);
        Fixture fixture;
        QString askedPath;
        // Replaces the real disk query, so the result does not depend on the machine, and notes
        // which path was asked about.
        fixture.propagator.setFreeDiskSpaceFunction([&](const QString &path) {
            askedPath = path;
            return freeBytes;
        });
        Script download;
        download.manual = true;
        download.committedDiskSpace = committed;
        // The download lies one folder deep, so its bytes are found only if the sum goes down
        // through the folder's jobs.
        fixture.propagator.scripts = {{QStringLiteral("D"), {}}, {QStringLiteral("D/big"), download}};
        fixture.propagator.start({makeDir(QStringLiteral("D"), VorelEnums::VOREL_INSTRUCTION_NEW),
                                  makeItem(QStringLiteral("D/big"), VorelEnums::VOREL_INSTRUCTION_NEW)});
        // The job reports its bytes while Running, so the check has to wait for the start. The
        // script is manual, which keeps it in that state.
        QTRY_VERIFY(fixture.propagator.started().contains(QStringLiteral("D/big")));
        QCOMPARE(fixture.propagator.diskSpaceCheck(), expected);
        QCOMPARE(askedPath, fixture.propagator.localPath());
    }

    void freeSpaceLimits_data()
    {
        QTest::addColumn<QByteArray>("freeSpace");
        QTest::addColumn<QByteArray>("critical");
        QTest::addColumn<QByteArray>("expected");
        // The expected text holds the free-space limit and then the critical one. Unset or
        // unreadable values fall back to these defaults.
        QTest::newRow("defaults") << QByteArray() << QByteArray() << QByteArray("1000000000 512000000");
        // The critical limit may not exceed the free-space limit: its default of 512000000 is cut
        // down to 100000000.
        QTest::newRow("critical capped by the free-space limit") << QByteArray("100000000") << QByteArray() << QByteArray("100000000 100000000");
        // A negative value is read as a number and raised to 0, unlike "12x" in the next row,
        // which is no number and gives the default.
        QTest::newRow("negative critical") << QByteArray() << QByteArray("-5") << QByteArray("1000000000 0");
        QTest::newRow("not numbers") << QByteArray("lots") << QByteArray("12x") << QByteArray("1000000000 512000000");
        QTest::newRow("both set") << QByteArray("2000") << QByteArray("1000") << QByteArray("2000 1000");
    }

    void freeSpaceLimits()
    {
        QFETCH(QByteArray, freeSpace);
        QFETCH(QByteArray, critical);
        QFETCH(QByteArray, expected);
        int exitCode = -1;
        // Starts this test program again with one slot and its own environment. The first variable
        // unlocks that slot, and the other two are the values under test.
        const QByteArray output = Test::runSelf({QStringLiteral("printFreeSpaceLimits")},
                                                {{"TDC_PRINT_LIMITS", "1"},
                                                 {"TANDREL_FREE_SPACE_BYTES", freeSpace},
                                                 {"TANDREL_CRITICAL_FREE_SPACE_BYTES", critical}},
                                                &exitCode);
        QCOMPARE(exitCode, 0);
        // The newline belongs to the search: without it an expected "2000 1000" would also be
        // found in "2000 10000".
        QVERIFY2(output.contains(QByteArray("LIMITS " + expected + "\n")), output.constData());
    }

    // Run by freeSpaceLimits in a child process: the limits are read once per process.
    void printFreeSpaceLimits()
    {
        // An ordinary run of the whole program reaches this slot as well and skips it here.
        if (!qEnvironmentVariableIsSet("TDC_PRINT_LIMITS")) {
            QSKIP("runs in the child of freeSpaceLimits");
        }
        const QByteArray first = QByteArray::number(freeSpaceLimit()) + ' ' + QByteArray::number(criticalFreeSpaceLimit());
        // Changed after the first reading: both limits must stay as they were, since they are read
        // from the environment once and then kept.
        qputenv("TANDREL_FREE_SPACE_BYTES", "7");
        qputenv("TANDREL_CRITICAL_FREE_SPACE_BYTES", "7");
        QCOMPARE(QByteArray::number(freeSpaceLimit()) + ' ' + QByteArray::number(criticalFreeSpaceLimit()), first);
        fprintf(stdout, "LIMITS %s\n", first.constData());
        // Output to a pipe is buffered, so it is pushed out for the parent that reads it.
        fflush(stdout);
    }

    // ---- paths

    void paths()
    {
        // Built without the fixture so that the folders can be given without a closing slash,
        // which the propagator is expected to add.
        Test::JournalFixture journals;
        auto journal = journals.openJournal();
        QSet<QString> blackList;
        TandrelPropagator propagator(Account::create(), QStringLiteral("/sync"), QStringLiteral("/remote"), journal.get(), blackList);
        QCOMPARE(propagator.localPath(), QStringLiteral("/sync/"));
        QCOMPARE(propagator.remotePath(), QStringLiteral("/remote/"));
        QCOMPARE(propagator.fullLocalPath(QStringLiteral("a/b")), QStringLiteral("/sync/a/b"));
        QCOMPARE(propagator.fullRemotePath(QStringLiteral("a/b")), QStringLiteral("/remote/a/b"));
        // The way back from a server path to a journal path: the remote root "/remote/" is cut off
        // the front.
        QCOMPARE(propagator.fulllRemotePathToPathInSyncJournalDb(QStringLiteral("/remote/a/b")), QStringLiteral("a/b"));

        // With the server's root as remote folder a single slash is all there is to cut, so this
        // case could easily lose or keep one character too many.
        TandrelPropagator atRoot(Account::create(), QStringLiteral("/sync/"), QStringLiteral("/"), journal.get(), blackList);
        QCOMPARE(atRoot.fulllRemotePathToPathInSyncJournalDb(QStringLiteral("/a/b")), QStringLiteral("a/b"));

        SyncOptions options;
        options._initialChunkSize = 12345;
        propagator.setSyncOptions(options);
        // The chunk size in use starts from the options, so setting them again resets it.
        QCOMPARE(propagator._chunkSize, qint64(12345));

        propagator.addToBulkUploadBlackList(QStringLiteral("x"));
        // The propagator works on the caller's set and not on a copy. That is how the entries
        // outlive a single propagator, and why the set has to live longer than it.
        QVERIFY(blackList.contains(QStringLiteral("x")));
        QVERIFY(propagator.isInBulkUploadBlackList(QStringLiteral("x")));
        propagator.removeFromBulkUploadBlackList(QStringLiteral("x"));
        QVERIFY(blackList.isEmpty());
    }

    void errorCategoryFromNetworkError_data()
    {
        // Errors of a dropped or briefly failing connection are told apart from the rest, which
        // count as generic. The number in the last row is no value of the enum and falls through
        // to NoError.
        QTest::addColumn<int>("error");
        QTest::addColumn<ErrorCategory>("expected");
        QTest::newRow("none") << int(QNetworkReply::NoError) << ErrorCategory::NoError;
        QTest::newRow("closed") << int(QNetworkReply::RemoteHostClosedError) << ErrorCategory::NetworkError;
        QTest::newRow("temporary") << int(QNetworkReply::TemporaryNetworkFailureError) << ErrorCategory::NetworkError;
        QTest::newRow("refused") << int(QNetworkReply::ConnectionRefusedError) << ErrorCategory::GenericError;
        QTest::newRow("not found") << int(QNetworkReply::ContentNotFoundError) << ErrorCategory::GenericError;
        QTest::newRow("unknown server") << int(QNetworkReply::UnknownServerError) << ErrorCategory::GenericError;
        QTest::newRow("outside the list") << 12345 << ErrorCategory::NoError;
    }

    void errorCategoryFromNetworkError()
    {
        QFETCH(int, error);
        QFETCH(ErrorCategory, expected);
        QCOMPARE(PropagatorJob::errorCategoryFromNetworkError(QNetworkReply::NetworkError(error)), expected);
    }

    // Names on disk in Docs/, the name asked for, and what the two case lookups answer
    // on a file system that ignores case.
    void caseLookups_data()
    {
        // The first lookup asks whether the name is taken by another spelling alone; the second
        // asks whether more than one spelling is there, which would make the file unreachable
        // where case is ignored.
        QTest::addColumn<QStringList>("onDisk");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("nameClash");
        QTest::addColumn<bool>("accessProblem");
        const QString asked = QStringLiteral("Docs/readme.txt");
        QTest::newRow("other case") << QStringList{"README.txt"} << asked << true << false;
        QTest::newRow("same name") << QStringList{"readme.txt"} << asked << false << false;
        QTest::newRow("nothing") << QStringList{"readme.md"} << asked << false << false;
        // The exact name exists, so this is no clash, but a second spelling stands beside it.
        QTest::newRow("both") << QStringList{"readme.txt", "README.txt"} << asked << false << true;
        // Two spellings and neither is the one asked for, so both answers are yes.
        QTest::newRow("two others") << QStringList{"README.txt", "ReadMe.txt"} << asked << true << true;
        QTest::newRow("no folder") << QStringList{} << QStringLiteral("Gone/readme.txt") << false << false;
    }

    void caseLookups()
    {
        QFETCH(QStringList, onDisk);
        QFETCH(QString, asked);
        QFETCH(bool, nameClash);
        QFETCH(bool, accessProblem);
        // The lookups matter on systems that ignore case, so the test needs that behaviour
        // switched on; the message names the environment variable that does it.
        QVERIFY2(Utility::fsCasePreserving(), "registered with TANDREL_TEST_CASE_PRESERVING=1");
        Fixture f;
        QVERIFY(QDir(f.local.path()).mkpath(QStringLiteral("Docs")));
        // Creates empty files, as only the names count. The rows with two spellings need a disk
        // that keeps them apart, or the second open() would hit the first file.
        for (const QString &name : onDisk) {
            QFile file(f.local.file(QStringLiteral("Docs/") + name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QCOMPARE(f.propagator.localFileNameClash(asked), nameClash);
        QCOMPARE(f.propagator.hasCaseClashAccessibilityProblem(asked), accessProblem);
    }
};

// Runs the slots under a QCoreApplication, which supplies the event loop for timers and waits
// without needing a display. The moc file is included below because classes with Q_OBJECT are
// defined in this source file itself.
QTEST_GUILESS_MAIN(TestTandrelPropagator)
#include "tst_tandrelpropagator.moc"
