/*
 * Drives a real folder object against a local test server and checks what it asks the user, what
 * it writes to its journal and what it requests from the server. A fresh fixture with server,
 * account and local directory is set up for each data row, while the folder manager and its
 * configuration live on through the whole run. Most tests prepare the journal or the files, call
 * the folder's slot directly or by name, and then read the outcome back from the journal, signal
 * spies, captured log lines or the server's state. Waits spin the event loop, so an answer or a
 * finished run is seen only where a test waits for it. Settings changed by one test stay in the
 * configuration unless that test puts them back.
 */
#include "account.h"
#include "accountmanager.h"
#include "configfile.h"
#include "folder.h"
#include "folderfixture.h"
#include "folderman.h"
#include "inmemorykeychainstore.h"
#include "logcapture.h"
#include "logger.h"
#include "syncjournalfilerecord.h"
#include "testutils.h"
#include "tray/activitylistmodel.h"
#include "tray/usermodel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;

namespace {
// Hidden boxes are passed over even while they still exist, so a null result means that the
// question is closed, not that the object is gone. Tests that care about deletion hold a QPointer
// instead.
QMessageBox *openBox()
{
    for (auto *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

// The whole label has to match. A changed wording gives null, which the callers check with QVERIFY
// before they touch the button.
QAbstractButton *buttonLabelled(QMessageBox *box, const QString &label)
{
    for (auto *button : box->buttons()) {
        if (button->text() == label) {
            return button;
        }
    }
    return nullptr;
}

// Fills in just enough for a valid file entry; without the last argument the entry carries a
// default lock state. The file id and ETag are the same for every path, which is enough for tests
// that keep one such record in a journal.
bool setRecord(SyncJournalDb *journal, const QString &path, const SyncJournalFileLockInfo &lock = {})
{
    SyncJournalFileRecord record;
    record._path = path.toUtf8();
    record._type = VorelEnums::ItemTypeFile;
    record._fileId = "00000001oc";
    record._etag = "etag";
    record._lockstate = lock;
    return bool(journal->setFileRecord(record));
}

// The read's ok flag is dropped, so a comparison with the result sees the returned entries but not
// whether the read itself succeeded.
QStringList listOf(SyncJournalDb *journal, SyncJournalDb::SelectiveSyncListType type)
{
    bool ok = false;
    return journal->getSelectiveSyncList(type, &ok);
}

// The row of the list with the subject; -1 when there is none.
int rowWithSubject(const ActivityList &rows, const QString &subject)
{
    for (int row = 0; row < rows.size(); ++row) {
        if (rows.at(row)._subject == subject) {
            return row;
        }
    }
    return -1;
}
} // namespace

// The questions and notices of a folder and its office file locks: the mass-deletion box with
// every way it can end, the lists that big folders go into, and the server locks that office
// lock files take and release.
class TestFolderPrompts : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    // Made in init() and dropped in cleanup(), so it is null outside a running test. Folders made
    // from it should be gone before it is, which holds as long as they are locals of the test
    // function.
    std::unique_ptr<Test::FolderFixture> _fixture;
    // Removing an account clears its secrets from the keychain: here one in memory.
    Test::InMemoryKeychainStore _keychain;

    // Usable only between init() and cleanup(), as it dereferences the fixture without a check.
    TestServer::Server &server() { return _fixture->server.server; }

private slots:
    void initTestCase()
    {
        _folderMan = Test::setUpFolderProcess();
        // The expected notices spell out this limit as 500 MB, so changing the number means
        // changing those texts too. The tray test lowers it and has to set it back for the tests
        // after it.
        ConfigFile().setNewBigFolderSizeLimit(true, 500);
    }

    void init()
    {
        // Qt Test calls this before each data row, so no journal entry, server file or counted
        // request carries over from one row to the next. When the start fails, the row's test
        // function is not run.
        _fixture = std::make_unique<Test::FolderFixture>();
        QString error;
        QVERIFY2(_fixture->start(&error), qPrintable(error));
    }

    void cleanup()
    {
        _fixture.reset();
        // A row that fails halfway returns with its message box still open. Without this,
        // openBox() could pick up that stale box in the next row.
        qDeleteAll(QApplication::topLevelWidgets());
    }

    // The keep column is both the abort value that the callback has to receive and the switch for
    // the expected journal, ETag and scheduling. In these rows only the explicit deletion button
    // gives false; Esc, closing the window and a plain reject count as keeping the files.
    void massDeletion_data()
    {
        QTest::addColumn<SyncFileItem::Direction>("direction");
        QTest::addColumn<QString>("end"); // the button's label, "Esc", "close" or "reject"
        QTest::addColumn<bool>("pausedBefore");
        QTest::addColumn<bool>("keep");
        const auto down = SyncFileItem::Down;
        const auto up = SyncFileItem::Up;
        QTest::newRow("server deleted, proceed") << down << "Proceed with Deletion" << false << false;
        QTest::newRow("server deleted, restore") << down << "Restore Files to Server" << false << true;
        QTest::newRow("local deleted, restore") << up << "Restore Files from Server" << false << true;
        // The one row that starts paused. It tells putting the earlier pause state back apart from
        // simply resuming: after the answer the folder must still be paused.
        QTest::newRow("local deleted, restore, paused before") << up << "Restore Files from Server" << true << true;
        QTest::newRow("local deleted, Esc") << up << "Esc" << false << true;
        QTest::newRow("local deleted, window closed") << up << "close" << false << true;
        QTest::newRow("server deleted, rejected") << down << "reject" << false << true;
    }

    void massDeletion()
    {
        QFETCH(SyncFileItem::Direction, direction);
        QFETCH(QString, end);
        QFETCH(bool, pausedBefore);
        QFETCH(bool, keep);
        auto definition = _fixture->definition();
        definition.paused = pausedBefore;
        auto folder = _fixture->makeFolder(definition);
        // The record and the ETag set next are markers. Keeping the files must wipe both, going on
        // with the deletion must leave both, so they need to be there before the question is
        // asked.
        QVERIFY(setRecord(folder->journalDb(), QStringLiteral("a.txt")));
        // Invoked by name through the meta-object. Folder and test share a thread, so the call is
        // direct and has taken effect on return; a mismatch in name or argument types would only
        // print a warning, which the comparison below turns into a failure.
        QMetaObject::invokeMethod(folder.get(), "etagRetrieved", Q_ARG(QByteArray, "root-etag"),
                                  Q_ARG(QDateTime, QDateTime::currentDateTimeUtc()));
        QCOMPARE(folder->lastEtag(), QByteArray("root-etag"));

        QList<bool> answers;
        // The slot returns while the box is still open, and the answer comes later through the
        // callback. Hence the checks that no answer has arrived yet and that the folder is paused
        // in the meantime, whatever its state was before.
        folder->slotAboutToRemoveAllFiles(direction, [&answers](bool abort) { answers.append(abort); });
        QMessageBox *box = openBox();
        QVERIFY(box);
        QVERIFY(answers.isEmpty());
        QVERIFY(folder->syncPaused());
        QCOMPARE(box->windowTitle(), QStringLiteral("Remove all files?"));
        QVERIFY(box->text().contains(QStringLiteral("'%1'").arg(folder->shortGuiLocalPath())));
        QVERIFY(box->text().startsWith(direction == SyncFileItem::Down
                                           ? QStringLiteral("A large number of files in the server have been deleted.")
                                           : QStringLiteral("A large number of files in your local")));
        QVERIFY(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(box->buttons().size(), 2);
        auto *proceed = buttonLabelled(box, QStringLiteral("Proceed with Deletion"));
        QVERIFY(proceed);
        QCOMPARE(box->buttonRole(proceed), QMessageBox::DestructiveRole);

        // Capturing starts only once the box is open, so a scheduling message found at the end
        // stems from the answer and not from setting up the folder.
        Test::LogCapture log;
        // Three ways out that bypass the buttons' click(): a key press, a close event and a direct
        // call. Any other value of the column is taken as a button label.
        if (end == QLatin1String("Esc")) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else if (end == QLatin1String("close")) {
            box->close();
        } else if (end == QLatin1String("reject")) {
            box->reject();
        } else {
            auto *button = buttonLabelled(box, end);
            QVERIFY(button);
            button->click();
        }
        QTRY_VERIFY(!openBox());
        // Compares number and value at once: exactly one answer, with abort equal to keep. For
        // "Proceed with Deletion" that is a single false.
        QCOMPARE(answers, QList<bool> {keep});
        QCOMPARE(folder->syncPaused(), pausedBefore);
        SyncJournalFileRecord record;
        // The read succeeds even when the path has no entry; the record is then just invalid.
        // QVERIFY therefore covers the database access and isValid() the presence of the entry.
        QVERIFY(folder->journalDb()->getFileRecord(QStringLiteral("a.txt"), &record));
        QCOMPARE(record.isValid(), !keep);
        QCOMPARE(folder->lastEtag(), keep ? QByteArray() : QByteArray("root-etag"));
        QCOMPARE(log.hasMessage(QStringLiteral("Schedule folder docs to sync!")), keep);
        // Gives queued events a chance to deliver a second answer, which the count after it would
        // reveal. The callback must run once per question, even though a click both presses a
        // button and closes the box.
        QCoreApplication::processEvents();
        QCOMPARE(answers.size(), 1);
    }

    // A folder that goes away while its question is open takes the box with it.
    void boxGoesWithTheFolder()
    {
        auto folder = _fixture->makeFolder(_fixture->definition());
        int answers = 0;
        folder->slotAboutToRemoveAllFiles(SyncFileItem::Up, [&answers](bool) { ++answers; });
        // The pointer turns null when the box is destroyed, so the wait below proves deletion and
        // not mere hiding. It has to be a wait because the box may be deleted through the event
        // loop. The callback must stay uncalled, since nobody answered.
        QPointer<QMessageBox> box = openBox();
        QVERIFY(box);
        folder.reset();
        QTRY_VERIFY(!box);
        QCOMPARE(answers, 0);
    }

    void newBigFolder_data()
    {
        QTest::addColumn<QStringList>("black");
        QTest::addColumn<QStringList>("white");
        QTest::addColumn<QStringList>("undecided");
        QTest::addColumn<bool>("external");
        QTest::addColumn<QStringList>("blackAfter");
        QTest::addColumn<bool>("signalled");
        QTest::addColumn<QString>("firstLine");
        const QStringList none;
        const QString bigLine = QStringLiteral("A new folder larger than 500 MB has been added: big.");
        QTest::newRow("new") << none << none << none << false << QStringList {"big/"} << true << bigLine;
        QTest::newRow("external storage") << none << none << none << true << QStringList {"big/"} << true
                                          << QStringLiteral("A folder from an external storage has been added.");
        // A white-listed folder is not put on the black list, yet it still becomes undecided and
        // is announced.
        QTest::newRow("white-listed before") << none << QStringList {"big/"} << none << false << none << true << bigLine;
        // Being undecided already suppresses the signal but not the notice: discovered stays at 0
        // while posted is 1.
        QTest::newRow("undecided before") << QStringList {"big/"} << none << QStringList {"big/"} << false
                                          << QStringList {"big/"} << false << bigLine;
    }

    void newBigFolder()
    {
        QFETCH(QStringList, black);
        QFETCH(QStringList, white);
        QFETCH(QStringList, undecided);
        QFETCH(bool, external);
        QFETCH(QStringList, blackAfter);
        QFETCH(bool, signalled);
        QFETCH(QString, firstLine);
        auto folder = _fixture->makeFolder(_fixture->definition());
        auto *journal = folder->journalDb();
        // The lists are the slot's input, so they are written before it runs. The path goes in as
        // "big" and has to come out of the lists and the signal as "big/"; an entry without the
        // slash would fail the comparisons.
        journal->setSelectiveSyncList(SyncJournalDb::BlackList, black);
        journal->setSelectiveSyncList(SyncJournalDb::WhiteList, white);
        journal->setSelectiveSyncList(SyncJournalDb::UndecidedList, undecided);
        QSignalSpy discovered(folder.get(), &Folder::newBigFolderDiscovered);
        QSignalSpy posted(Logger::instance(), &Logger::guiLog);

        QMetaObject::invokeMethod(folder.get(), "slotNewBigFolderDiscovered", Q_ARG(QString, "big"), Q_ARG(bool, external));
        QCOMPARE(listOf(journal, SyncJournalDb::BlackList), blackAfter);
        QCOMPARE(listOf(journal, SyncJournalDb::WhiteList), white);
        QCOMPARE(listOf(journal, SyncJournalDb::UndecidedList), QStringList {"big/"});
        QCOMPARE(discovered.size(), signalled ? 1 : 0);
        if (signalled) {
            QCOMPARE(discovered.first().first().toString(), QStringLiteral("big/"));
        }
        // One notice is expected in every row, including the one without a signal. The text is the
        // second argument of guiLog.
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.first().at(1).toString(),
                 firstLine + QStringLiteral("\nPlease go in the settings to select it if you wish to download it."));
    }

    void existingFolderNowBig_data()
    {
        QTest::addColumn<bool>("stopSyncing");
        QTest::addColumn<QStringList>("black");
        QTest::addColumn<QStringList>("blackAfter");
        QTest::addColumn<QStringList>("whiteAfter");
        QTest::addColumn<QString>("notice"); // empty: none
        const QStringList none;
        QTest::newRow("keeps syncing") << false << none << none << QStringList {"big/"}
                                       << "A folder has surpassed the set folder size limit of 500MB: big.\n"
                                          "Synchronisation of this folder can be disabled in the settings window.";
        QTest::newRow("stops syncing") << true << none << QStringList {"big/"} << none
                                       << "A folder has surpassed the set folder size limit of 500MB: big.\n"
                                          "Synchronisation of this folder has been disabled.";
        // The folder is already on the black list, so the slot must change no list and stay
        // silent. The empty notice drives the other expectations as well: no undecided entry, no
        // signal, no post.
        QTest::newRow("decided before") << true << QStringList {"big/"} << QStringList {"big/"} << none << QString();
    }

    void existingFolderNowBig()
    {
        QFETCH(bool, stopSyncing);
        QFETCH(QStringList, black);
        QFETCH(QStringList, blackAfter);
        QFETCH(QStringList, whiteAfter);
        QFETCH(QString, notice);
        // Written in each row, because the configuration outlives the fixture and would otherwise
        // still hold the value of the row before.
        ConfigFile().setStopSyncingExistingFoldersOverLimit(stopSyncing);
        auto folder = _fixture->makeFolder(_fixture->definition());
        auto *journal = folder->journalDb();
        journal->setSelectiveSyncList(SyncJournalDb::BlackList, black);
        QSignalSpy discovered(folder.get(), &Folder::newBigFolderDiscovered);
        QSignalSpy posted(Logger::instance(), &Logger::guiLog);

        QMetaObject::invokeMethod(folder.get(), "slotExistingFolderNowBig", Q_ARG(QString, "big"));
        QCOMPARE(listOf(journal, SyncJournalDb::BlackList), blackAfter);
        QCOMPARE(listOf(journal, SyncJournalDb::WhiteList), whiteAfter);
        QCOMPARE(listOf(journal, SyncJournalDb::UndecidedList), notice.isEmpty() ? QStringList() : QStringList {"big/"});
        QCOMPARE(discovered.size(), notice.isEmpty() ? 0 : 1);
        QCOMPARE(posted.size(), notice.isEmpty() ? 0 : 1);
        if (!notice.isEmpty()) {
            QCOMPARE(posted.first().at(1).toString(), notice);
        }
    }

    void nowBigFolderInTheTray_data()
    {
        QTest::addColumn<bool>("stopSyncing");
        QTest::addColumn<QStringList>("choices");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<bool>("synced"); // whether the folder is on the disk after the queued run
        // The chosen column is an index into these labels. Where the setting has already stopped
        // the folder, stopping is no longer offered, and index 0 means "Keep syncing" in all three
        // rows.
        const QStringList both {QStringLiteral("Keep syncing"), QStringLiteral("Stop syncing")};
        QTest::newRow("kept") << false << both << 0 << true;
        QTest::newRow("stopped") << false << both << 1 << false;
        QTest::newRow("stopped by the setting, kept") << true << QStringList {QStringLiteral("Keep syncing")} << 0 << true;
    }

    // A synced folder that grows past the limit during a run asks the account's tray user
    // whether to go on syncing it. The answer moves the folder into its list, takes the row out
    // and queues a run, which fetches the folder or removes its local copy.
    void nowBigFolderInTheTray()
    {
        QFETCH(bool, stopSyncing);
        QFETCH(QStringList, choices);
        QFETCH(int, chosen);
        QFETCH(bool, synced);
        ConfigFile config;
        config.setNewBigFolderSizeLimit(true, 1);
        config.setNotifyExistingFoldersOverLimit(true);
        config.setStopSyncingExistingFoldersOverLimit(stopSyncing);
        auto *state = Test::addConnectedAccount(_fixture->server.account);
        // Runs on every way out, also when a failing check returns early. Without it the account,
        // the disabled syncing and the limit of 1 MB would leak into the tests that follow.
        const auto restore = qScopeGuard([this, state] {
            _folderMan->setSyncEnabled(true);
            AccountManager::instance()->deleteAccount(state);
            ConfigFile().setNewBigFolderSizeLimit(true, 500);
            ConfigFile().setNotifyExistingFoldersOverLimit(false);
        });
        QTRY_COMPARE_WITH_TIMEOUT(state->connectionStatus(), ConnectionValidator::Connected, 20000);
        UserModel::instance()->addUser(AccountStatePtr(state), true);
        User *user = UserModel::instance()->userForAccount(state);
        QVERIFY(user);
        auto *activities = user->activityModel();

        // Holds an umlaut and an emoji, which takes two UTF-16 units, so the name shows whether
        // the lists, the notice, the action and the file paths keep such characters intact.
        const QString big = QStringLiteral("Übersicht 🎉");
        QVERIFY(Test::writeFile(_fixture->serverRoot(), big + QStringLiteral("/small.txt"), "small"));
        // Keeps the folder manager from starting runs of its own when the folder is added, so the
        // runs made directly by the test do not compete with queued ones.
        _folderMan->setSyncEnabled(false);
        Folder *folder = Test::addManagedFolder(state, _fixture->localDir.path(), QStringLiteral("docs"), QStringLiteral("/"));
        QVERIFY(folder);
        // The runs that the folder manager starts, until nothing runs or waits any more.
        const auto runQueued = [this, folder](int runs) {
            // The spy is set up before syncing is enabled, so the end of a quick run is not
            // missed. With runs at 0 the wait is over as soon as nothing runs and the queue is
            // empty; with 1 it also needs a run that really finished.
            QSignalSpy finished(folder, &Folder::syncFinished);
            _folderMan->setSyncEnabled(true);
            const bool settled = QTest::qWaitFor(
                [&] {
                    return finished.size() >= runs && !_folderMan->isAnySyncRunning()
                        && _folderMan->scheduleQueue().isEmpty();
                },
                60000);
            // Switched off again so that a run queued by a later step stays in the queue, where
            // the test can look for it.
            _folderMan->setSyncEnabled(false);
            return settled;
        };
        QVERIFY(Test::FolderFixture::runSync(*folder));
        QVERIFY(QFileInfo::exists(folder->filePath(big + QStringLiteral("/small.txt"))));
        const QString subject = QStringLiteral("The folder %1 has surpassed the set folder size limit of 1MB.").arg(big);
        QCOMPARE(rowWithSubject(activities->finalList(), subject), -1);

        // With the 5 bytes of small.txt the folder now holds 1000005 bytes, just over 1 MB counted
        // as 1000000 bytes. The first run saw only the 5 bytes and so listed no notice.
        QVERIFY(Test::writeFile(_fixture->serverRoot(), big + QStringLiteral("/large.bin"), QByteArray(1000000, 'x')));
        QVERIFY(Test::FolderFixture::runSync(*folder));
        // Stopped by the setting, the folder's next run removes the local copy.
        QVERIFY(runQueued(stopSyncing ? 1 : 0));
        QCOMPARE(QFileInfo::exists(folder->filePath(big)), !stopSyncing);
        const int row = rowWithSubject(activities->finalList(), subject);
        QVERIFY(row >= 0);
        const Activity activity = activities->finalList().at(row);
        QCOMPARE(activity._type, Activity::NotificationType);
        QCOMPARE(activity._message, QStringLiteral("Would you like to stop syncing this folder?"));
        QCOMPARE(activity._folder, QStringLiteral("docs"));
        QCOMPARE(activity._file, folder->cleanPath() + QLatin1Char('/') + big + QLatin1Char('/'));
        QCOMPARE(activity._accountName, state->account()->displayName());
        QStringList labels;
        for (const auto &link : activity._links) {
            labels << link._label;
            // The first choice is the one that keeps syncing: it carries the white-list verb and
            // is not primary. "Stop syncing", when offered, is primary and carries the black-list
            // verb.
            QCOMPARE(link._verb, link._label == choices.first() ? QByteArray("WHITELIST_FOLDER") : QByteArray("BLACKLIST_FOLDER"));
            QCOMPARE(link._primary, link._label != choices.first());
        }
        QCOMPARE(labels, choices);
        // The row is listed once, however often the folder is reported again.
        QMetaObject::invokeMethod(folder, "slotExistingFolderNowBig", Q_ARG(QString, big));
        QCOMPARE(activities->finalList().count(activity), 1);

        activities->slotTriggerAction(row, chosen);
        const bool kept = chosen == 0;
        const QString listed = big + QLatin1Char('/');
        auto *journal = folder->journalDb();
        // In the row stopped by the setting the folder is on the black list before the answer, so
        // keeping it has to move it over rather than just add an entry; the run after that
        // downloads it again.
        QCOMPARE(listOf(journal, SyncJournalDb::WhiteList).contains(listed), kept);
        QCOMPARE(listOf(journal, SyncJournalDb::BlackList).contains(listed), !kept);
        QCOMPARE(listOf(journal, SyncJournalDb::UndecidedList), QStringList());
        QCOMPARE(rowWithSubject(activities->finalList(), subject), -1);
        QVERIFY(_folderMan->scheduleQueue().contains(folder));

        QVERIFY(runQueued(1));
        QCOMPARE(QFileInfo::exists(folder->filePath(big + QStringLiteral("/large.bin"))), synced);
        QCOMPARE(QFileInfo::exists(folder->filePath(big)), synced);
    }

    // A journal whose lists cannot be read decides nothing: no folder is announced, no notice.
    void unreadableJournalStopsTheBigFolderNotices()
    {
        auto folder = _fixture->makeFolder(_fixture->definition());
        auto *journal = folder->journalDb();
        const QString path = journal->databaseFilePath();
        // The journal must let go of the file first. With an open handle, removal fails on
        // Windows, and elsewhere the journal could go on reading the removed file. The directory
        // put in its place then keeps a new, empty database from being created there.
        journal->close();
        // A folder where the journal's file was: it cannot be opened again.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkdir(path));
        QSignalSpy discovered(folder.get(), &Folder::newBigFolderDiscovered);
        QSignalSpy posted(Logger::instance(), &Logger::guiLog);

        QMetaObject::invokeMethod(folder.get(), "slotNewBigFolderDiscovered", Q_ARG(QString, "big"), Q_ARG(bool, false));
        // Uses another path than the call before, so its silence cannot be explained by anything
        // the first call did for "big".
        QMetaObject::invokeMethod(folder.get(), "slotExistingFolderNowBig", Q_ARG(QString, "other"));
        QCOMPARE(discovered.size(), 0);
        QCOMPARE(posted.size(), 0);
    }

    // Opening office documents locks them on the server with token locks and syncs; closing
    // them unlocks them again. The reactions to one batch's answers do not outlive them.
    void officeDocumentsLockedAndUnlocked()
    {
        // The two lists match by position: Microsoft Office puts "~$" before the name, LibreOffice
        // wraps it in ".~lock." and "#".
        const QStringList names {QStringLiteral("report.docx"), QStringLiteral("notes.odt")};
        const QStringList lockFiles {QStringLiteral("~$report.docx"), QStringLiteral(".~lock.notes.odt#")};
        for (const QString &name : names) {
            QVERIFY(Test::writeFile(_fixture->serverRoot(), name, "document"));
        }
        auto folder = _fixture->makeFolder(_fixture->definition());
        QVERIFY(_fixture->runSync(*folder));
        // The slots take absolute paths of the documents themselves, not of the lock files beside
        // them.
        QSet<QString> documents;
        for (const QString &name : names) {
            documents.insert(folder->cleanPath() + QLatin1Char('/') + name);
        }
        for (const QString &lockFile : lockFiles) {
            QVERIFY(Test::writeFile(folder->cleanPath(), lockFile, "alice"));
        }
        auto *account = _fixture->server.account.data();
        const auto serverLock = [this](const QString &name) {
            return server().state().files(QStringLiteral("alice"))->metadata({name}).lock;
        };

        QSignalSpy finished(folder.get(), &Folder::syncFinished);
        QSignalSpy started(folder.get(), &Folder::syncStarted);
        QSignalSpy locked(account, &Account::lockFileSuccess);
        folder->slotLockedFilesFound(documents);
        QTRY_COMPARE_WITH_TIMEOUT(locked.size(), 2, 20000);
        for (const QString &name : names) {
            QVERIFY(serverLock(name).locked);
            QCOMPARE(serverLock(name).ownerType, 2);
        }
        QVERIFY(finished.wait(60000)); // the run that the locks started
        QTest::qWait(300);
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb()->getFileRecord(names.first(), &record));
        // The sync has brought the server's lock into the journal. The rest of the test depends on
        // it: a second request is skipped because of it, and a release goes ahead only for a lock
        // that the journal knows as the user's own.
        QVERIFY(record._lockstate._locked);
        QCOMPARE(record._lockstate._lockOwnerId, QStringLiteral("alice"));

        // A later answer to someone else's request starts nothing here.
        started.clear();
        // Emitted by hand to stand for an answer to another request on the same account. If the
        // batch's connection were still in place, this would start a run.
        emit account->lockFileSuccess();
        QTest::qWait(100);
        QCOMPARE(started.size(), 0);

        // A second request for a locked record asks nothing.
        Test::LogCapture log;
        folder->slotLockedFilesFound(documents);
        QVERIFY(log.hasMessage(QStringLiteral("Skipping locking file")));

        // Unlocking reports through the same signal as locking, so the spy has to be emptied for
        // the next count of 2 to mean two releases.
        locked.clear();
        finished.clear();
        for (const QString &lockFile : lockFiles) {
            QVERIFY(QFile::remove(folder->cleanPath() + QLatin1Char('/') + lockFile));
        }
        folder->slotFilesLockReleased(documents);
        QTRY_COMPARE_WITH_TIMEOUT(locked.size(), 2, 20000);
        for (const QString &name : names) {
            QVERIFY(!serverLock(name).locked);
        }
        QVERIFY(finished.wait(60000));
    }

    // A document closed before the server has answered the request for its lock: the release
    // finds no lock of its own yet, and the lock is let go as soon as it is known.
    void documentClosedWhileLocking()
    {
        // The accented letters are written as e followed by U+0301. A step that composed them into
        // single characters would name a different file, and the server lookup by this name would
        // miss it.
        const QString name = QStringLiteral("Übersicht e\u0301te\u0301 🎉.docx");
        QVERIFY(Test::writeFile(_fixture->serverRoot(), name, "document"));
        auto folder = _fixture->makeFolder(_fixture->definition());
        QVERIFY(_fixture->runSync(*folder));
        const QString document = folder->cleanPath() + QLatin1Char('/') + name;
        const QString lockFile = QStringLiteral("~$") + name;
        QVERIFY(Test::writeFile(folder->cleanPath(), lockFile, "alice"));

        Test::LogCapture log;
        // No event loop runs between this call and the release, so the answer to the lock request
        // cannot be handled in between. The release finds no lock in the journal and logs that it
        // skips the file, which is the state this test needs.
        folder->slotLockedFilesFound({document});
        QVERIFY(QFile::remove(folder->cleanPath() + QLatin1Char('/') + lockFile));
        folder->slotFilesLockReleased({document});
        QVERIFY(log.hasMessage(QStringLiteral("Skipping file")));

        // The skipped release must still lead to one UNLOCK once the lock's answer is in. The LOCK
        // count stays at 1, so the document was not locked a second time.
        QTRY_COMPARE_WITH_TIMEOUT(Test::requestPaths(server(), "UNLOCK").size(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!server().state().files(QStringLiteral("alice"))->metadata({name}).lock.locked, 20000);
        QCOMPARE(Test::requestPaths(server(), "LOCK").size(), 1);
    }

    // Owner type 0 is a user's lock and 2 a token lock. Locking is skipped without a record or
    // when another holds the lock; releasing needs a lock of the user's own and, where the server
    // knows lock types, a token lock.
    void lockSkips_data()
    {
        QTest::addColumn<bool>("release");
        QTest::addColumn<QString>("owner"); // empty: no record
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<bool>("lockTypes");
        QTest::addColumn<bool>("requested");
        QTest::newRow("lock, no record") << false << QString() << 0 << true << false;
        QTest::newRow("lock, locked by another") << false << "bob" << 0 << true << false;
        QTest::newRow("unlock, no record") << true << QString() << 0 << true << false;
        QTest::newRow("unlock, another's lock") << true << "bob" << 2 << true << false;
        QTest::newRow("unlock, own user lock") << true << "alice" << 0 << true << false;
        // Differs from the row above only in the missing lock types. Without them the type cannot
        // tell an office lock from a manual one, so the user's own lock is released.
        QTest::newRow("unlock, own user lock, no lock types") << true << "alice" << 0 << false << true;
        QTest::newRow("unlock, own token lock") << true << "alice" << 2 << true << true;
    }

    void lockSkips()
    {
        QFETCH(bool, release);
        QFETCH(QString, owner);
        QFETCH(int, ownerType);
        QFETCH(bool, lockTypes);
        QFETCH(bool, requested);
        if (!lockTypes) {
            // The server's state is changed first and the merged result is then handed to the
            // account, so both agree at once and no capabilities request has to be awaited.
            server().state().mergeCapabilities(
                QJsonObject {{QStringLiteral("files"), QJsonObject {{QStringLiteral("api-feature-lock-type"), QJsonValue()}}}});
            _fixture->server.account->setCapabilities(server().state().capabilities().toVariantMap());
        }
        // The document is on both sides but no sync is run, so the journal knows it only if the
        // row names an owner.
        QVERIFY(Test::writeFile(_fixture->serverRoot(), QStringLiteral("doc.odt"), "doc"));
        QVERIFY(Test::writeFile(_fixture->localPath(), QStringLiteral("doc.odt"), "doc"));
        auto folder = _fixture->makeFolder(_fixture->definition());
        if (!owner.isEmpty()) {
            SyncJournalFileLockInfo lock;
            lock._locked = true;
            lock._lockOwnerId = owner;
            lock._lockOwnerType = ownerType;
            QVERIFY(setRecord(folder->journalDb(), QStringLiteral("doc.odt"), lock));
        }
        auto *account = _fixture->server.account.data();
        QSignalSpy success(account, &Account::lockFileSuccess);
        QSignalSpy failure(account, &Account::lockFileError);
        Test::LogCapture log;
        const QSet<QString> files {folder->cleanPath() + QStringLiteral("/doc.odt")};
        if (release) {
            folder->slotFilesLockReleased(files);
        } else {
            folder->slotLockedFilesFound(files);
        }
        if (requested) {
            // The lock was written to the journal alone and not set on the server, so a success
            // and an error are equally good answers. What matters is that exactly one request went
            // out.
            QTRY_VERIFY_WITH_TIMEOUT(success.size() + failure.size() == 1, 20000);
            QCOMPARE(Test::requestPaths(server(), "UNLOCK").size(), 1);
        } else {
            QVERIFY(log.hasMessage(release ? QStringLiteral("Skipping file") : QStringLiteral("Skipping locking file")));
            // A request sent by mistake would be answered within this time; checking right after
            // the slot returned could miss it.
            QTest::qWait(200);
            QCOMPARE(success.size() + failure.size(), 0);
            QVERIFY(Test::requestPaths(server(), "LOCK").isEmpty());
            QVERIFY(Test::requestPaths(server(), "UNLOCK").isEmpty());
        }
    }
};

// The message boxes are widgets and need a QApplication, so the variant without a GUI would not do
// here.
QTEST_MAIN(TestFolderPrompts)
#include "tst_folderprompts.moc"
