/*
 * Checks how a folder goes through a sync run, from the start request to the result, notices,
 * counters and log left behind. Each test gets a fresh fixture with its own server and a folder
 * loaded from stored settings, then puts files on either side, runs and inspects signals, files
 * and state. Most tests let the real engine run in the event loop; the counting tests call the
 * folder's slots by name instead, so no transfer is needed. Spies and log captures record from
 * their construction, so where they are created decides what a test sees. The program also has a
 * second mode in which it starts itself as a child to print one process-wide setting.
 */
#include "account.h"
#include "configfile.h"
#include "folder.h"
#include "folderfixture.h"
#include "folderman.h"
#include "folderwatcher.h"
#include "guitestsupport.h"
#include "logcapture.h"
#include "logger.h"
#include "progressdispatcher.h"
#include "syncengine.h"
#include "syncrunfilelog.h"
#include "testserveraccount.h"
#include "testutils.h"

#include <QApplication>
#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <iostream>

using namespace TDC;
using namespace std::chrono_literals;

namespace TDC {
// The private parts of the folder and the engine that a test looks at or sets.
struct FolderTestAccess
{
    // Returns a reference to the folder's own timer, so a test can stop it as well as look at it.
    static QTimer &scheduleSelfTimer(Folder &folder) { return folder._scheduleSelfTimer; }
};
// Sets the engine's follow-up request directly, which otherwise would take a real run that ends
// needing another one.
struct SyncEngineTestAccess
{
    static void setAnotherSyncNeeded(SyncEngine &engine, AnotherSyncNeeded needed)
    {
        engine._anotherSyncNeeded = needed;
    }
};
} // namespace TDC

namespace {
// Fixed base time for file contents. Later edits use offsets such as past.addSecs(100), so an
// edited file has a different modification time however fast the test runs.
const QDateTime past = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);

// The "Sync Activity" notices posted while it lives.
class ActivityNotices
{
public:
    // Recording begins here. A test that creates this object after its preparing run therefore
    // does not see the notices of that run.
    ActivityNotices()
        : _spy(Logger::instance(), &Logger::guiLog)
    {
    }
    // Argument 0 of the signal is the title and argument 1 the text. Messages with another title
    // are dropped, so unrelated ones cannot disturb the counts. The list is built anew on each
    // call and includes what arrived since the last one.
    QStringList texts() const
    {
        QStringList result;
        for (const auto &arguments : _spy) {
            if (arguments.at(0).toString() == QLatin1String("Sync Activity")) {
                result << arguments.at(1).toString();
            }
        }
        return result;
    }

private:
    QSignalSpy _spy;
};
} // namespace

// Real runs of one folder through the engine against the test server, driven by
// Folder::startSync: the result, the notices for the user, the run log, the failure and
// follow-up bookkeeping.
class TestFolderRun : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    std::unique_ptr<Test::FolderFixture> _fixture;
    // Declared after the fixture and so destroyed before it, the same order that cleanup()
    // follows.
    std::unique_ptr<Folder> _folder;

    // Returns whether the file was written, so callers wrap it in QVERIFY. Pass a later mtime when
    // changing a file that has already been synced.
    bool writeLocal(const QString &path, const QByteArray &contents, const QDateTime &mtime = past)
    {
        return Test::writeFile(_fixture->localPath(), path, contents, mtime);
    }

    // Makes the server answer 500 to each PUT whose path matches the glob. Uploads that do not
    // match still go through, so one run can mix failed and successful items.
    void failUploadsOf(const QString &glob)
    {
        Test::answer(_fixture->server.server, "PUT", glob, 500, "<d:error xmlns:d=\"DAV:\"/>");
    }

    // Empty lines are dropped before the list is returned, so indexes count non-empty lines and
    // not the physical lines of the file. A log that cannot be opened gives an empty list, which
    // then fails the caller's checks.
    QStringList runLogLines() const
    {
        QFile file(SyncRunFileLog::chooseFileName(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                                                  _folder->path()));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Starts a run whose upload the server answers only after a second; returns once it runs.
    void startSlowRun()
    {
        // A failing QVERIFY returns from this helper but not from the test that called it. Callers
        // must therefore check QTest::currentTestFailed() afterwards.
        QVERIFY(writeLocal(QStringLiteral("a.txt"), "alpha"));
        auto slow = Test::faultOn("PUT", QStringLiteral("*"));
        // The delay holds the run in the SyncRunning state long enough for the caller to act on
        // it. Without it a small upload could be over before the next statement.
        slow.delayMs = 1000;
        _fixture->server.server.state().addFault(slow);
        _folder->startSync();
        // Polls while processing events. This is needed because startSync() leaves the engine to
        // start from the event loop.
        QTRY_COMPARE(_folder->syncResult().status(), SyncResult::SyncRunning);
    }

    // Ends a run without the engine having done one. The slot is found by name at run time, so
    // renaming it still compiles and shows up as failing checks. Folder and test share a thread,
    // so the call is direct and its effects are there on return.
    void invokeSyncFinished(bool success)
    {
        QMetaObject::invokeMethod(_folder.get(), "slotSyncFinished", Q_ARG(bool, success));
    }

private slots:
    void initTestCase()
    {
        _folderMan = Test::setUpFolderProcess();
        // The notice tests compare whole English sentences with singular and plural forms, so the
        // catalogue has to be in place before they run.
        QVERIFY(Test::installEnglishCatalogue());
    }

    void init()
    {
        _fixture = std::make_unique<Test::FolderFixture>();
        QString error;
        QVERIFY2(_fixture->start(&error), qPrintable(error));
        // The folder comes from its stored definition, as at program start.
        auto settings = _fixture->state->settings();
        // Saving and loading use the same settings group, so the definition read back is the one
        // just written. The alias "docs" comes back later as the first argument of the dispatched
        // signals.
        settings->beginGroup(QStringLiteral("Folders/docs"));
        FolderDefinition::save(*settings, _fixture->definition());
        FolderDefinition stored;
        QVERIFY(FolderDefinition::load(*settings, QStringLiteral("docs"), &stored));
        _folder = _fixture->makeFolder(stored);
    }

    void cleanup()
    {
        // The folder goes first, because it was made by the fixture and works with the account and
        // directories the fixture holds.
        _folder.reset();
        _fixture.reset();
    }

    // The engine starts only once the event loop runs; the whole local tree is read; the run
    // log names every upload.
    void firstRunUploadsAndLogs()
    {
        QVERIFY(writeLocal(QStringLiteral("a.txt"), "alpha"));
        // The subdirectory and the space in the name make the run create a remote folder and
        // handle a path that needs encoding in a URL.
        QVERIFY(writeLocal(QStringLiteral("dir/b c.txt"), "beta"));
        Test::LogCapture log;
        ActivityNotices notices;
        QSignalSpy started(_folder.get(), &Folder::syncStarted);
        QSignalSpy finished(_folder.get(), &Folder::syncFinished);
        _folder->startSync();
        // Checked before any event is processed: the start is announced and the state is
        // SyncPrepare, yet the engine is idle. Waiting first would lose this moment.
        QCOMPARE(started.size(), 1);
        QCOMPARE(_folder->syncResult().status(), SyncResult::SyncPrepare);
        QVERIFY(!_folder->syncEngine().isSyncRunning());
        // The 60000 ms are an upper limit; wait() returns as soon as the signal arrives and gives
        // false if it does not.
        QVERIFY(finished.wait(60000));

        const auto lines = runLogLines();
        // On failure the whole run log is printed, which shows which item went wrong.
        QVERIFY2(_folder->syncResult().status() == SyncResult::Success, qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(finished.first().first().value<SyncResult>().status(), SyncResult::Success);
        QCOMPARE(Test::readFile(_fixture->serverRoot(), QStringLiteral("a.txt")), QByteArray("alpha"));
        QCOMPARE(Test::readFile(_fixture->serverRoot(), QStringLiteral("dir/b c.txt")), QByteArray("beta"));
        QVERIFY(log.hasMessage(QStringLiteral("Forbidding local discovery to read from the database")));
        QVERIFY(_folder->hasDoneFullLocalDiscovery());
        QCOMPARE(_folder->consecutiveFailingSyncs(), 0);
        QVERIFY(!_folder->lastEtag().isEmpty());
        QVERIFY(notices.texts().isEmpty());
        // Uploads change nothing locally, so no ETag check follows.
        QVERIFY(!_folder->etagJob());

        // value() yields an empty string when the index is out of range, so a log that is too
        // short fails the comparison here instead of asserting.
        QCOMPARE(lines.value(0), _folder->path());
        QVERIFY(lines.value(2).startsWith(QStringLiteral("#=#=#=# Syncrun started ")));
        QVERIFY(lines.filter(QStringLiteral("#=#=#=#=# Propagation starts ")).size() == 1);
        // A count of exactly one catches an upload that is missing from the log as well as one
        // that was logged twice.
        QCOMPARE(lines.filter(QStringLiteral("||a.txt|8|1|")).size(), 1);
        QCOMPARE(lines.filter(QStringLiteral("||dir/b c.txt|8|1|")).size(), 1);
        QVERIFY(lines.last().startsWith(QStringLiteral("#=#=#=# Syncrun finished ")));
    }

    void conflictIsNoticedOnce()
    {
        // The first run gives both sides a common state. Without it the later edits would be two
        // unrelated new files and not two changes to one file.
        QVERIFY(writeLocal(QStringLiteral("a.txt"), "alpha"));
        QVERIFY(_fixture->runSync(*_folder));
        // The two edits differ from the synced file and from each other in size and time: 5 bytes
        // at first, then 10 bytes locally and 12 on the server. Neither change can be overlooked.
        QVERIFY(writeLocal(QStringLiteral("a.txt"), "local edit", past.addSecs(100)));
        QVERIFY(Test::writeFile(_fixture->serverRoot(), QStringLiteral("a.txt"), "server edit!", past.addSecs(200)));

        ActivityNotices notices;
        QVERIFY(_fixture->runSync(*_folder));
        QCOMPARE(notices.texts(), QStringList({"a.txt has a sync conflict. Please check the conflict file!"}));
        QCOMPARE(_folder->syncResult().numNewConflictItems(), 1);
        // The server's version takes the original name; the notice points the user to the conflict
        // file.
        QCOMPARE(Test::readFile(_fixture->localPath(), QStringLiteral("a.txt")), QByteArray("server edit!"));
        // A local change leads to an ETag check at once, handed to the manager.
        QCOMPARE(_folder->syncResult().status(), SyncResult::Problem);
        QVERIFY(_folder->etagJob());

        // The same notice object is still recording, so a size of 1 means that this further run
        // added nothing for the conflict already reported.
        QVERIFY(_fixture->runSync(*_folder));
        QCOMPARE(notices.texts().size(), 1);
    }

    // Several conflicts of one run make one notice that counts the others in plain English.
    void conflictsAreNamedInOneNotice()
    {
        // Two of the names are not ASCII, so the notice must carry them unharmed whichever of them
        // it picks.
        const QStringList names {QStringLiteral("a.txt"), QStringLiteral("été.txt"), QStringLiteral("日本語.txt")};
        for (const QString &name : names) {
            QVERIFY(writeLocal(name, "alpha"));
        }
        QVERIFY(_fixture->runSync(*_folder));
        for (const QString &name : names) {
            QVERIFY(writeLocal(name, "local edit", past.addSecs(100)));
            QVERIFY(Test::writeFile(_fixture->serverRoot(), name, "server edit!", past.addSecs(200)));
        }

        ActivityNotices notices;
        QVERIFY(_fixture->runSync(*_folder));
        QCOMPARE(_folder->syncResult().numNewConflictItems(), 3);
        QCOMPARE(notices.texts().size(), 1);
        // Copied into a string because texts() returns a temporary list; a reference to its first
        // element would dangle after this statement.
        const QString text = notices.texts().constFirst();
        QVERIFY2(text.endsWith(QStringLiteral(" and 2 other files have sync conflicts.")), qPrintable(text));
        // The order in which items complete is not fixed, so any of the three names may lead. For
        // "a.txt and 2 other files have sync conflicts." the section before the separator is
        // "a.txt".
        QVERIFY2(names.contains(text.section(QStringLiteral(" and 2 other"), 0, 0)), qPrintable(text));
    }

    void errorsAreNamedInOneNotice()
    {
        QVERIFY(writeLocal(QStringLiteral("bad1.txt"), "x"));
        QVERIFY(writeLocal(QStringLiteral("bad2.txt"), "y"));
        QVERIFY(writeLocal(QStringLiteral("good.txt"), "z"));
        // The pattern matches bad1.txt and bad2.txt but not good.txt, which must still reach the
        // server in the same run.
        failUploadsOf(QStringLiteral("*/bad?.txt"));
        ActivityNotices notices;
        QSignalSpy dispatched(ProgressDispatcher::instance(), &ProgressDispatcher::itemCompleted);
        // True here means that the run came to its end, not that it succeeded; the result is
        // checked separately below.
        QVERIFY(_fixture->runSync(*_folder));

        QCOMPARE(_folder->syncResult().status(), SyncResult::Error);
        QCOMPARE(_folder->consecutiveFailingSyncs(), 1);
        // A failed run does not count as a full local discovery, even though it read the local
        // tree.
        QVERIFY(!_folder->hasDoneFullLocalDiscovery());
        QVERIFY(!_folder->etagJob());
        QCOMPARE(notices.texts().size(), 1);
        // Either file may be named first, hence bad[12]. With two failures the rest is one file,
        // which also checks the singular form "1 other file".
        QVERIFY2(QRegularExpression(QStringLiteral("^bad[12]\\.txt and 1 other file could not be synced due to "
                                                   "errors\\. See the log for details\\.$"))
                     .match(notices.texts().constFirst())
                     .hasMatch(),
                 qPrintable(notices.texts().constFirst()));
        QCOMPARE(Test::readFile(_fixture->serverRoot(), QStringLiteral("good.txt")), QByteArray("z"));
        QVERIFY(!dispatched.isEmpty());
        QCOMPARE(dispatched.first().at(0).toString(), QStringLiteral("docs"));
    }

    // The end of a run is reported with that run's result, also when the folder is queued
    // again (and its result reset) before the report is due.
    void finishedRunReportsItsOwnResult()
    {
        QVERIFY(writeLocal(QStringLiteral("bad1.txt"), "x"));
        failUploadsOf(QStringLiteral("*/bad?.txt"));
        // Resets the result as soon as the error state is announced, before syncFinished is
        // delivered. The status test also keeps the reset from triggering itself again, since the
        // status is no longer Error afterwards.
        connect(_folder.get(), &Folder::syncStateChange, this, [this] {
            if (_folder->syncResult().status() == SyncResult::Error) {
                _folder->resetSyncResult();
            }
        });
        QSignalSpy finished(_folder.get(), &Folder::syncFinished);
        _folder->startSync();
        QVERIFY(finished.wait(60000));
        // The folder's current result and the one carried by the signal now differ: NotYetStarted
        // here, Error with one item in the argument. Reading the folder's result in a syncFinished
        // handler would thus miss the failure.
        QCOMPARE(_folder->syncResult().status(), SyncResult::NotYetStarted);
        const auto result = finished.first().first().value<SyncResult>();
        QCOMPARE(result.status(), SyncResult::Error);
        QCOMPARE(result.numErrorItems(), 1);
    }

    // Silencing hides the errors from the user, but the run still counts as failed.
    void silencedErrorsStillFailTheRun()
    {
        QVERIFY(writeLocal(QStringLiteral("bad1.txt"), "x"));
        QVERIFY(writeLocal(QStringLiteral("good.txt"), "z"));
        failUploadsOf(QStringLiteral("*/bad?.txt"));
        ActivityNotices notices;
        QSignalSpy errors(ProgressDispatcher::instance(), &ProgressDispatcher::syncError);
        QSignalSpy dispatched(ProgressDispatcher::instance(), &ProgressDispatcher::itemCompleted);
        QSignalSpy finished(_folder.get(), &Folder::syncFinished);
        _folder->startSync();
        // Set after startSync() but before the event loop runs, so it is in force before the
        // engine can report its first item.
        _folder->setSilenceErrorsUntilNextSync(true);
        QVERIFY(finished.wait(60000));

        QVERIFY(notices.texts().isEmpty());
        QVERIFY(errors.isEmpty());
        // Stays null if no item for bad1.txt was dispatched; the QVERIFY after the loop must
        // therefore come before the pointer is used.
        SyncFileItemPtr bad;
        for (const auto &arguments : dispatched) {
            const auto item = arguments.at(1).value<SyncFileItemPtr>();
            bad = item->_file == QLatin1String("bad1.txt") ? item : bad;
        }
        QVERIFY(bad);
        // The item is still dispatched, but as a soft error and with its text emptied, so
        // listeners learn of the file without having a message to show.
        QCOMPARE(bad->_status, SyncFileItem::SoftError);
        QVERIFY(bad->_errorString.isEmpty());

        QCOMPARE(_folder->syncResult().status(), SyncResult::Error);
        QCOMPARE(_folder->consecutiveFailingSyncs(), 1);
        QVERIFY(!_folder->etagJob());
    }

    void unreadableExcludeFileEndsTheRun()
    {
        // The exclude list is read while a folder is being made, as the warning checked below
        // shows. The folder from init() has to go and a new one be made once the list is
        // unreadable.
        _folder.reset();
        const QString userList = ConfigFile().configPath() + QStringLiteral("sync-exclude.lst");
        QFile::remove(userList);
        // A directory in place of the file cannot be opened for reading, whatever the user's
        // permissions. The file is removed first because mkpath() fails where a file has that
        // name.
        QVERIFY(QDir().mkpath(userList));
        Test::LogCapture log;
        _folder = _fixture->makeFolder(_fixture->definition());
        QVERIFY(log.hasWarning(QStringLiteral("Could not read system exclude file")));

        QSignalSpy errors(ProgressDispatcher::instance(), &ProgressDispatcher::syncError);
        QSignalSpy started(_folder.get(), &Folder::syncStarted);
        QSignalSpy engineStarted(&_folder->syncEngine(), &SyncEngine::started);
        QVERIFY(_fixture->runSync(*_folder));
        // Removed right after the run and before the remaining checks, so that a failure among
        // those does not leave the directory behind for later tests.
        QVERIFY(QDir(userList).removeRecursively());
        // The run stops before either start is announced, yet it still finishes, reports one error
        // and counts as a failure.
        QVERIFY(started.isEmpty());
        QVERIFY(engineStarted.isEmpty());
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().at(0).toString(), QStringLiteral("docs"));
        QCOMPARE(errors.first().at(1).toString(), QStringLiteral("Could not read system exclude file"));
        QCOMPARE(errors.first().at(2).value<ErrorCategory>(), ErrorCategory::GenericError);
        QCOMPARE(_folder->syncResult().status(), SyncResult::Error);
        QCOMPARE(_folder->syncResult().errorStrings(), QStringList({"Could not read system exclude file"}));
        QCOMPARE(_folder->consecutiveFailingSyncs(), 1);
    }

    void busyFolderRefusesANewStart()
    {
        // Created before the slow run so that it covers both start requests; the size of 1 at the
        // end shows that the refused one did not finish separately.
        QSignalSpy finished(_folder.get(), &Folder::syncFinished);
        startSlowRun();
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(_folder->isBusy());
        Test::LogCapture log;
        QSignalSpy started(_folder.get(), &Folder::syncStarted);
        // The refusal must leave the first run untouched: the status stays SyncRunning, no second
        // start is announced and the upload still succeeds.
        _folder->startSync();
        QVERIFY(log.hasWarning(QStringLiteral("ERROR vorel is still running and new sync requested.")));
        QCOMPARE(_folder->syncResult().status(), SyncResult::SyncRunning);
        QVERIFY(started.isEmpty());
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(_folder->syncResult().status(), SyncResult::Success);
    }

    void terminatingARun()
    {
        QSignalSpy finished(_folder.get(), &Folder::syncFinished);
        startSlowRun();
        if (QTest::currentTestFailed()) {
            return;
        }
        // Terminating is a request: the status changes at once, but the run ends later, when
        // syncFinished arrives.
        _folder->slotTerminateSync();
        QCOMPARE(_folder->syncResult().status(), SyncResult::SyncAbortRequested);
        QVERIFY(finished.wait(60000));
        // The engine reported no error, so the run is not counted as failed.
        QCOMPARE(_folder->syncResult().status(), SyncResult::Success);
        // Nothing runs any more: terminating again changes nothing.
        _folder->slotTerminateSync();
        QCOMPARE(_folder->syncResult().status(), SyncResult::Success);
    }

    void singleItemRun()
    {
        SyncEngine::SingleItemDiscoveryOptions options;
        options.discoveryFolderPath = QStringLiteral("/");
        options.relativeFilePath = QStringLiteral("one.txt");
        options.discoveryFolderItem = SyncFileItemPtr::create();
        // Deliberately a file where a directory is expected, to bring out the warning checked
        // below. The run goes on as a single-file run all the same.
        options.discoveryFolderItem->_type = VorelEnums::ItemTypeFile;
        _folder->syncEngine().setSingleItemDiscoveryOptions(options);
        Test::LogCapture log;
        QVERIFY(_fixture->runSync(*_folder));
        QVERIFY(log.hasWarning(QStringLiteral("startSync only accepts directory SyncFileItem, not a file.")));
        QVERIFY(log.hasMessage(QStringLiteral("Going to sync just one file")));
        QCOMPARE(_folder->syncEngine().lastLocalDiscoveryStyle(), LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem);
        // A run of one file is no full local discovery.
        QVERIFY(!_folder->hasDoneFullLocalDiscovery());
    }

    void accountAsksForASync()
    {
        QVERIFY(writeLocal(QStringLiteral("a.txt"), "alpha"));
        QSignalSpy finished(_folder.get(), &Folder::syncFinished);
        // No start is called here; the signal alone must lead to a run of this folder.
        emit _fixture->server.account->wantsFoldersSynced();
        QVERIFY(finished.wait(60000));
        QCOMPARE(Test::readFile(_fixture->serverRoot(), QStringLiteral("a.txt")), QByteArray("alpha"));
    }

    // The fourth immediate follow-up in a row is not granted; a run without the request resets
    // the count.
    void followUpRunsAreLimited()
    {
        auto &timer = FolderTestAccess::scheduleSelfTimer(*_folder);
        // The slot is called without an engine run in between, so this value holds for all four
        // rounds below.
        SyncEngineTestAccess::setAnotherSyncNeeded(_folder->syncEngine(), RerunSoon);
        for (int run = 1; run <= 4; ++run) {
            invokeSyncFinished(true);
            QCOMPARE(_folder->consecutiveFollowUpSyncs(), run);
            // Rounds 1 to 3 raise the count to 1, 2 and 3 and start the timer. Round 4 raises it
            // to 4 but leaves the timer idle.
            QCOMPARE(timer.isActive(), run <= 3);
            // Stopped so that the next round shows whether its own call started the timer, and so
            // that no real run begins.
            timer.stop();
        }
        SyncEngineTestAccess::setAnotherSyncNeeded(_folder->syncEngine(), NoRerun);
        invokeSyncFinished(true);
        QCOMPARE(_folder->consecutiveFollowUpSyncs(), 0);
        QVERIFY(!timer.isActive());
    }

    void failureCount()
    {
        for (int run = 1; run <= 5; ++run) {
            // Clears the result between rounds but not the count of failures, which is why five
            // rounds add up to 5.
            _folder->resetSyncResult();
            // The type names in Q_ARG are matched as text against the slot's signature, hence the
            // TDC:: prefix on the enum. With a name that does not match, the slot is not called.
            QMetaObject::invokeMethod(_folder.get(), "slotSyncError", Q_ARG(QString, "broken"),
                                      Q_ARG(TDC::ErrorCategory, ErrorCategory::GenericError));
            invokeSyncFinished(false);
            QCOMPARE(_folder->syncResult().status(), SyncResult::Error);
        }
        QCOMPARE(_folder->consecutiveFailingSyncs(), 5);

        _folder->resetSyncResult();
        auto ignored = SyncFileItemPtr::create();
        ignored->_file = QStringLiteral("skipped.txt");
        // An ignored file turns the result into Problem, not Success. The run still counts as one
        // that did not fail, so the count drops from 5 to 0.
        ignored->_instruction = VorelEnums::VOREL_INSTRUCTION_IGNORE;
        ignored->_direction = SyncFileItem::Up;
        ignored->_status = SyncFileItem::FileIgnored;
        QMetaObject::invokeMethod(_folder.get(), "slotItemCompleted", Q_ARG(TDC::SyncFileItemPtr, ignored),
                                  Q_ARG(TDC::ErrorCategory, ErrorCategory::NoError));
        invokeSyncFinished(true);
        QCOMPARE(_folder->syncResult().status(), SyncResult::Problem);
        QCOMPARE(_folder->consecutiveFailingSyncs(), 0);
    }

    // Metadata-only items are not the user's business: not counted, logged nor dispatched.
    void metadataOnlyItemsAreIgnored()
    {
        QSignalSpy dispatched(ProgressDispatcher::instance(), &ProgressDispatcher::itemCompleted);
        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("a.txt");
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
        // The error status would raise the error count if the item were handled, so the 0 below
        // shows that the instruction alone rules it out.
        item->_status = SyncFileItem::NormalError;
        QMetaObject::invokeMethod(_folder.get(), "slotItemCompleted", Q_ARG(TDC::SyncFileItemPtr, item),
                                  Q_ARG(TDC::ErrorCategory, ErrorCategory::NoError));
        QVERIFY(dispatched.isEmpty());
        QCOMPARE(_folder->syncResult().numErrorItems(), 0);
    }

    void fullDiscoveryIsForcedAgain()
    {
        QVERIFY(_fixture->runSync(*_folder));
        QVERIFY(_folder->hasDoneFullLocalDiscovery());
        _folder->slotNextSyncFullLocalDiscovery();
        QVERIFY(!_folder->hasDoneFullLocalDiscovery());
        // This run sets the flag again; otherwise the check after the pin state change would pass
        // on the value left by the previous step.
        QVERIFY(_fixture->runSync(*_folder));
        _folder->setRootPinState(PinState::AlwaysLocal);
        QVERIFY(!_folder->hasDoneFullLocalDiscovery());
    }

    // After a first run that wrote a tree of many folders, one local change has the next run
    // read only the directories on the way to it: the engine's own writes are in the journal
    // already and are not walked again.
    void changeAfterFirstSyncReadsOnlyItsDirectory()
    {
        constexpr int folders = 20;
        for (int d = 0; d < folders; ++d) {
            // 15 files in each of 20 folders make 300 downloads, enough own writes to show up if
            // they were mistaken for local changes.
            for (int f = 0; f < 15; ++f) {
                QVERIFY(Test::writeFile(_fixture->serverRoot(), QStringLiteral("d%1/f%2.txt").arg(d).arg(f), "x", past));
            }
        }
        _folder->registerFolderWatcher();
        QSignalSpy heard(_folder->folderWatcher(), &FolderWatcher::pathChanged);
        // A watcher may not hear changes from its first moment. The condition is evaluated again
        // and again, so the file is rewritten until a change is heard, for at most 10 seconds.
        QVERIFY(QTest::qWaitFor([&] { return writeLocal(QStringLiteral("probe.txt"), "p") && !heard.isEmpty(); }, 10000));
        QVERIFY(_fixture->runSync(*_folder));
        QCOMPARE(_folder->syncResult().status(), SyncResult::Success);
        QCOMPARE(Test::readFile(_fixture->localPath(), QStringLiteral("d19/f14.txt")), QByteArray("x"));

        // as when the engine's few seconds of own writes have passed
        QVERIFY(QMetaObject::invokeMethod(&_folder->syncEngine(), "slotClearTouchedFiles"));
        QSignalSpy external(_folder.get(), &Folder::watchedFileChangedExternally);
        QVERIFY(writeLocal(QStringLiteral("d7/f3.txt"), "changed", past.addSecs(100)));
        // The run must not start before the change has been recognised as external; it would
        // otherwise not know that d7 has to be read from disk.
        QTRY_VERIFY(!external.isEmpty());
        Test::LogCapture log;
        QVERIFY(_fixture->runSync(*_folder));
        QCOMPARE(_folder->syncResult().status(), SyncResult::Success);
        QCOMPARE(Test::readFile(_fixture->serverRoot(), QStringLiteral("d7/f3.txt")), QByteArray("changed"));
        QVERIFY(log.hasMessage(QStringLiteral("Allowing local discovery to read from the database")));
        // every other folder's listing comes from the journal
        QCOMPARE(log.countContaining(QStringLiteral("adjusted discovery policy")), folders - 1);
    }

    // The interval is read once per process, so each case runs in a child.
    void fullLocalDiscoveryInterval_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("expected");
        // Each expected value holds two numbers because the child prints the interval twice. The
        // values are milliseconds, so the default of 3600000 is one hour.
        QTest::newRow("unset") << QByteArray() << QByteArray("3600000 3600000");
        QTest::newRow("never") << QByteArray("-1") << QByteArray("-1 -1");
        QTest::newRow("five seconds") << QByteArray("5000") << QByteArray("5000 5000");
    }

    void fullLocalDiscoveryInterval()
    {
        QFETCH(QByteArray, value);
        // Starts as a failure value, so a child that did not set it cannot pass for one that ended
        // with 0.
        int exitCode = -1;
        const QByteArray output =
            Test::runSelf({QStringLiteral("--child-interval")}, {{"TANDREL_FULL_LOCAL_DISCOVERY_INTERVAL", value}}, &exitCode);
        QCOMPARE(exitCode, 0);
        // Trimming removes the line end that the child writes after the numbers.
        QTEST(output.trimmed(), "expected");
    }
};

int main(int argc, char **argv)
{
    // Handled before the QApplication and the tests are created, so the child prints its line and
    // leaves without running any test.
    if (argc > 1 && qstrcmp(argv[1], "--child-interval") == 0) {
        QCoreApplication app(argc, argv);
        const auto first = Folder::fullLocalDiscoveryInterval().count();
        // Changed between the two reads: a value read afresh would make the second number 42,
        // while a kept one gives, for example, "5000 5000".
        qputenv("TANDREL_FULL_LOCAL_DISCOVERY_INTERVAL", "42");
        std::cout << first << ' ' << Folder::fullLocalDiscoveryInterval().count() << std::endl;
        return 0;
    }
    QApplication app(argc, argv);
    TestFolderRun test;
    // The number of failed tests becomes the exit code, so 0 means that all passed.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_folderrun.moc"
