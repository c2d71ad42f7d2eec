/*
 * Exercises Folder objects through their public calls, their slots and the signals of the objects
 * around them, and reads the outcome from signals, captured log lines, the journal database and
 * the account's settings. The fixture, built afresh for each data row, supplies the local
 * directory, the test server and the account state, and its makeFolder() turns a definition, with
 * a scripted Vfs where one is given, into the folder under test. The FolderMan from initTestCase()
 * serves the whole run. Singletons such as AccountManager and the plug-in search paths also
 * outlive a test, so changes to them can reach later ones.
 */
#include "account.h"
#include "accountmanager.h"
#include "configfile.h"
#include "folder.h"
#include "folderfixture.h"
#include "folderman.h"
#include "folderwatcher.h"
#include "guitestsupport.h"
#include "localdiscoverytracker.h"
#include "logcapture.h"
#include "logger.h"
#include "networkjobs.h"
#include "processes.h"
#include "progressdispatcher.h"
#include "syncengine.h"
#include "syncjournalfilerecord.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "testvfs.h"
#include "theme.h"
#include "vfsdownloaderrordialog.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

using namespace TDC;
using namespace std::chrono_literals;

namespace TDC {
// The folder's private parts that a test looks at.
struct FolderTestAccess
{
    // An active timer means that the folder has accepted a change and will soon ask to be queued.
    // Reading private members works through friendship, so the struct must keep its name and
    // namespace.
    static QTimer &scheduleSelfTimer(Folder &folder) { return folder._scheduleSelfTimer; }
    // The paths are relative to the folder, and the reference shows the tracker's current set, not
    // a snapshot.
    static const LocalDiscoveryTracker::PathSet &touchedPaths(const Folder &folder)
    {
        return folder._localDiscoveryTracker->localDiscoveryPaths();
    }
};
} // namespace TDC

namespace {
// The log line by which tests recognise a request to queue the folder. It contains the alias, so
// it fits folders called "docs", the alias of the fixture's default definition, and no others.
const QString scheduledText = QStringLiteral("Schedule folder docs to sync!");


// The groups of the account's settings that hold the folder's definition.
QStringList groupsHolding(AccountState *state, const QString &alias)
{
    // The groups are visited in a fixed order, so the result can be compared with a literal list.
    // Two entries would mean that a save left an old copy in another group.
    QStringList groups;
    auto settings = state->settings();
    for (const char *group : {"Folders", "Multifolders", "FoldersWithPlaceholders"}) {
        settings->beginGroup(QLatin1String(group));
        if (settings->childGroups().contains(FolderMan::escapeAlias(alias))) {
            groups.append(QLatin1String(group));
        }
        // Must match the beginGroup() above; otherwise the next group would be looked up inside
        // this one.
        settings->endGroup();
    }
    return groups;
}

// Reads a key such as "Folders/docs/paused". The alias is escaped first because a slash in it
// would open a further level. A missing key gives an empty string, and booleans come back as
// "true" or "false".
QString storedValue(AccountState *state, const QString &group, const QString &alias, const QString &key)
{
    auto settings = state->settings();
    return settings->value(group + QLatin1Char('/') + FolderMan::escapeAlias(alias) + QLatin1Char('/') + key).toString();
}

// Size and time are taken from the file as it is at the moment of the call. A test that wants a
// matching record calls this after its last write; one that wants a stale record writes again
// afterwards. Without a local file both fields keep their defaults.
bool setRecord(SyncJournalDb *journal, const QString &path, VorelEnums::ItemType type, const QString &localFile = {})
{
    SyncJournalFileRecord record;
    record._path = path.toUtf8();
    record._type = type;
    record._fileId = "00000001oc";
    record._etag = "etag";
    if (!localFile.isEmpty()) {
        const QFileInfo info(localFile);
        record._fileSize = info.size();
        record._modtime = info.lastModified().toSecsSinceEpoch();
    }
    return bool(journal->setFileRecord(record));
}
} // namespace

// One folder object on its own: how it is built from its definition, what it answers, how it
// stores itself, and how it reacts to ETags, changed paths and virtual-file events.
class TestFolder : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    // Declared after _folderMan and therefore destroyed before it. Normally cleanup() has already
    // released it by then.
    std::unique_ptr<Test::FolderFixture> _fixture;

private slots:
    void initTestCase()
    {
        _folderMan = Test::setUpFolderProcess();
        // This pattern is what makes "x.tmp" an excluded name in accessors() and watchedPaths().
        QVERIFY(Test::writeUserExcludeList({QStringLiteral("*.tmp")}));
    }

    void init()
    {
        _fixture = std::make_unique<Test::FolderFixture>();
        QString error;
        QVERIFY2(_fixture->start(&error), qPrintable(error));
    }

    void cleanup()
    {
        // The fixture goes first, then whatever top-level widgets the test left open, such as the
        // dialog of hydrationResults(). topLevelWidgets() returns a list by value, so deleting
        // during the loop does not disturb the iteration.
        _fixture.reset();
        for (auto *widget : QApplication::topLevelWidgets()) {
            delete widget;
        }
    }

    void construction_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("localPath"); // relative to the fixture's folder; "." is the folder
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("canSync");
        // The status and canSync() are checked together: a paused folder is as unable to sync as
        // one with a setup error, but it has no error text.
        QTest::newRow("ready") << false << "." << int(SyncResult::NotYetStarted) << QString() << true;
        QTest::newRow("paused") << true << "." << int(SyncResult::Paused) << QString() << false;
        QTest::newRow("missing") << false << "gone" << int(SyncResult::SetupError)
                                 << "Please choose a different location. The folder %1 doesn't exist." << false;
        QTest::newRow("a file") << false << "plain.txt" << int(SyncResult::SetupError)
                                << "Please choose a different location. %1 isn't a valid folder." << false;
    }

    void construction()
    {
        QFETCH(bool, paused);
        QFETCH(QString, localPath);
        QFETCH(QString, error);
        // Written for all rows, though the "a file" row alone points at it. Its path becomes
        // ".../plain.txt/", so the folder must notice a file in spite of the trailing slash.
        QVERIFY(Test::writeFile(_fixture->localPath(), QStringLiteral("plain.txt"), "x"));
        auto definition = _fixture->definition();
        definition.paused = paused;
        if (localPath != QLatin1String(".")) {
            definition.localPath = _fixture->localPath() + localPath + QLatin1Char('/');
        }
        auto folder = _fixture->makeFolder(definition);
        // QTEST compares with the named column of the current row, which is why "status" and
        // "canSync" are not fetched above.
        QTEST(int(folder->syncResult().status()), "status");
        QTEST(folder->canSync(), "canSync");
        QCOMPARE(folder->syncResult().folder(), QStringLiteral("docs"));
        // The expected text contains the path as the definition gives it, trailing slash included.
        // An empty column means no error and is not passed through arg(), which would warn about a
        // missing place marker.
        QCOMPARE(folder->syncResult().errorString(), error.isEmpty() ? QString() : error.arg(definition.localPath));
        QVERIFY(folder->path().endsWith(QLatin1Char('/')));
        // The journal is opened only for a usable folder.
        QCOMPARE(QFile::exists(definition.absoluteJournalFilePath()), error.isEmpty());
    }

    void unreadableFolderIsASetupError()
    {
        // QTemporaryDir creates its directory for the owner alone. Group and others get the right
        // to pass through it, so that another user can reach "locked" and find it unreadable
        // rather than missing.
        QVERIFY(QFile::setPermissions(_fixture->localDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                                     | QFile::ExeGroup | QFile::ExeOther));
        QVERIFY(QDir().mkdir(_fixture->localPath() + QStringLiteral("locked")));
        // No permission bits at all; the directory exists but cannot be listed by an ordinary
        // user.
        QVERIFY(QFile::setPermissions(_fixture->localPath() + QStringLiteral("locked"), QFile::Permissions()));
        auto definition = _fixture->definition();
        definition.localPath = _fixture->localPath() + QStringLiteral("locked/");
        definition.journalPath = QStringLiteral("/nonexistent/journal.db");
        // The folder is built inside the lambda because its constructor looks at the permissions,
        // and that has to happen under the identity the check runs with.
        const auto check = [&] {
            auto folder = _fixture->makeFolder(definition);
            return folder->syncResult().status() == SyncResult::SetupError
                && folder->syncResult().errorString()
                == QStringLiteral("Please choose a different location. %1 isn't a readable folder.").arg(definition.localPath);
        };
        // Root may read a directory whatever its mode, so as root the check runs through
        // runUnprivileged(). Either way 1 means that status and text were as expected.
        const int answer = geteuid() == 0 ? Test::runUnprivileged(check) : int(check());
        QCOMPARE(answer, 1);
    }

    void accessors()
    {
        auto definition = _fixture->definition(QStringLiteral("docs"), QStringLiteral("/Photos/2020"));
        auto folder = _fixture->makeFolder(definition);
        // The folder resolves symbolic links in its path, so the expected values start from the
        // canonical path and not from the one the temporary directory reports.
        const QString canonical = QFileInfo(_fixture->localDir.path()).canonicalFilePath();
        QCOMPARE(folder->path(), canonical + QLatin1Char('/'));
        QCOMPARE(folder->cleanPath(), canonical);
        QCOMPARE(folder->remotePath(), QStringLiteral("/Photos/2020"));
        QCOMPARE(folder->remotePathTrailingSlash(), QStringLiteral("/Photos/2020/"));
        // The leading slash is dropped for display. For the server root nothing would remain, and
        // the application name takes its place, as checked below.
        QCOMPARE(folder->remotePathOrAppName(), QStringLiteral("Photos/2020"));
        QCOMPARE(folder->remoteUrl().path(), QStringLiteral("/remote.php/dav/files/alice/Photos/2020"));
        QCOMPARE(folder->filePath(QStringLiteral("a/b.txt")), canonical + QStringLiteral("/a/b.txt"));
        QVERIFY(folder->supportsSelectiveSync());
        QVERIFY(!folder->virtualFilesEnabled());
        QVERIFY(folder->isRelativePathExcluded(QStringLiteral("x.tmp")));
        QVERIFY(!folder->isRelativePathExcluded(QStringLiteral("x.txt")));

        auto root = _fixture->makeFolder(_fixture->definition(QStringLiteral("root"), QStringLiteral("/")));
        QCOMPARE(root->remotePathOrAppName(), QStringLiteral("Varenta Solvane Kesh"));
        QCOMPARE(root->shellDisplayName(), QStringLiteral("Varenta Solvane Kesh"));

        // So far no account was registered here and the name stood alone. With two accounts the
        // folder's account name is appended to tell equal names apart.
        auto *first = AccountManager::instance()->addAccount(_fixture->server.account);
        auto *second = AccountManager::instance()->addAccount(Test::accountOnTestServer(_fixture->server.server));
        QCOMPARE(root->shellDisplayName(),
                 QStringLiteral("Varenta Solvane Kesh - ") + _fixture->server.account->shortcutName());
        // AccountManager outlives the test, so both accounts are taken out again; otherwise later
        // tests would start with them.
        AccountManager::instance()->deleteAccount(second);
        AccountManager::instance()->deleteAccount(first);
    }

    void shortGuiLocalPath()
    {
        // Placed in the home directory because the short form leaves that prefix out:
        // "<home>/SyncAb12Cd/" becomes "SyncAb12Cd".
        QTemporaryDir inHome(QDir::homePath() + QStringLiteral("/SyncXXXXXX"));
        auto definition = _fixture->definition();
        definition.localPath = inHome.path() + QLatin1Char('/');
        auto folder = _fixture->makeFolder(definition);
        QCOMPARE(folder->shortGuiLocalPath(), QFileInfo(inHome.path()).fileName());
    }

    void pausingSavesAndSignalsOnlyOnChange()
    {
        auto folder = _fixture->makeFolder(_fixture->definition());
        // One list collects three signals, because separate spies would show how often each came
        // but not in which order.
        QStringList order;
        connect(folder.get(), &Folder::syncPausedChanged, this, [&](Folder *, bool paused) {
            order << QStringLiteral("paused %1").arg(paused);
        });
        connect(folder.get(), &Folder::syncStateChange, this, [&] { order << QStringLiteral("state"); });
        connect(folder.get(), &Folder::canSyncChanged, this, [&] { order << QStringLiteral("canSync"); });

        // A new folder is not paused, so this sets the value it already has. Nothing may be
        // emitted or stored; the empty group list also shows that building a folder does not save
        // it.
        folder->setSyncPaused(false);
        QVERIFY(order.isEmpty());
        QVERIFY(groupsHolding(_fixture->state.data(), QStringLiteral("docs")).isEmpty());

        folder->setSyncPaused(true);
        // arg() formats the bool as a number, hence "paused 1".
        QCOMPARE(order, QStringList({"paused 1", "state", "canSync"}));
        QCOMPARE(folder->syncResult().status(), SyncResult::Paused);
        QVERIFY(!folder->canSync());
        QCOMPARE(storedValue(_fixture->state.data(), QStringLiteral("Folders"), QStringLiteral("docs"), "paused"),
                 QStringLiteral("true"));
        folder->setSyncPaused(false);
        // Resuming returns the status to NotYetStarted, so the folder does not stay shown as
        // paused until its next run.
        QCOMPARE(folder->syncResult().status(), SyncResult::NotYetStarted);
        QVERIFY(folder->canSync());
    }

    void termsOfServicePauseAndResume()
    {
        auto folder = _fixture->makeFolder(_fixture->definition());
        QSignalSpy paused(folder.get(), &Folder::syncPausedChanged);
        // The validator's result is handed to the account state directly, so no connection check
        // has to run.
        _fixture->state->slotConnectionValidatorResult(ConnectionValidator::NeedToSignTermsOfService, {});
        QVERIFY(folder->syncPaused());
        QCOMPARE(storedValue(_fixture->state.data(), QStringLiteral("Folders"), QStringLiteral("docs"), "paused"),
                 QStringLiteral("true"));
        _fixture->state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        QVERIFY(!folder->syncPaused());
        QCOMPARE(storedValue(_fixture->state.data(), QStringLiteral("Folders"), QStringLiteral("docs"), "paused"),
                 QStringLiteral("false"));
        // One signal for the pause and one for the resume; a third would mean that one of the two
        // answers switched the folder twice.
        QCOMPARE(paused.size(), 2);
    }

    // Saving repeatedly keeps one copy, in the group the folder's state asks for.
    void savedInOneGroup()
    {
        // The alias contains a colon and a slash, both of which must be escaped before the alias
        // can serve as a settings group.
        auto folder = _fixture->makeFolder(_fixture->definition(QStringLiteral("a:b/c")));
        folder->saveToSettings();
        folder->saveToSettings();
        QCOMPARE(groupsHolding(_fixture->state.data(), QStringLiteral("a:b/c")), QStringList({"Folders"}));
        // The flag alone writes nothing. The next save puts the definition into the other group
        // and has to remove the copy in "Folders".
        folder->setKeepInPlaceholdersGroup(true);
        folder->saveToSettings();
        QCOMPARE(groupsHolding(_fixture->state.data(), QStringLiteral("a:b/c")), QStringList({"FoldersWithPlaceholders"}));
        auto settings = _fixture->state->settings();
        // The stored form of "a:b/c": the colon becomes "__COLON__" and the slash "__SLASH__", so
        // the alias stays a single level.
        settings->beginGroup(QStringLiteral("FoldersWithPlaceholders/a__COLON__b__SLASH__c"));
        QVERIFY(!settings->childKeys().contains(QStringLiteral("keepInFoldersGroup")));
        QCOMPARE(settings->value("localPath").toString(), _fixture->localPath());
        settings->endGroup();

        folder->removeDefinitionFromSettings();
        QVERIFY(groupsHolding(_fixture->state.data(), QStringLiteral("a:b/c")).isEmpty());
    }

    void syncOptions_data()
    {
        QTest::addColumn<int>("maxParallel");
        QTest::addColumn<bool>("http2");
        QTest::addColumn<int>("jobs");
        // A count from the server wins even when HTTP/2 is available. With 0 the protocol decides:
        // 20 parallel jobs for HTTP/2, 6 for HTTP/1.
        QTest::newRow("server's count") << 4 << true << 4;
        QTest::newRow("HTTP/2") << 0 << true << 20;
        QTest::newRow("HTTP/1") << 0 << false << 6;
    }

    void syncOptions()
    {
        QFETCH(int, maxParallel);
        QFETCH(bool, http2);
        // Starts from what the test server offers and replaces the whole "files" entry; the other
        // capabilities stay as they were.
        auto capabilities = _fixture->server.server.state().capabilities().toVariantMap();
        capabilities.insert(QStringLiteral("files"),
                            QVariantMap{{"chunked_upload", QVariantMap{{"max_parallel_count", maxParallel},
                                                                       {"max_size", 50 * 1000 * 1000}}}});
        _fixture->server.account->setCapabilities(capabilities);
        _fixture->server.account->setHttp2Supported(http2);
        // The setting counts in decimal megabytes, so 300 becomes 300,000,000 bytes in the
        // options.
        ConfigFile().setNewBigFolderSizeLimit(true, 300);
        auto folder = _fixture->makeFolder(_fixture->definition());
        auto options = folder->buildSyncOptions();
        QTEST(options._parallelNetworkJobs, "jobs");
        QCOMPARE(options._newBigFolderSizeLimit, 300LL * 1000 * 1000);
        QCOMPARE(options.maxChunkSize(), 50LL * 1000 * 1000);
        // The server's max_size of 50,000,000 bytes sets both the largest chunk and the one the
        // upload begins with.
        QCOMPARE(options._initialChunkSize, 50LL * 1000 * 1000);
        QCOMPARE(options._vfs, folder->vfs());
        // Switched off, the limit is -1 even though 300 is still passed. The same folder object
        // gives the new value, so the options are read from the configuration at each build.
        ConfigFile().setNewBigFolderSizeLimit(false, 300);
        QCOMPARE(folder->buildSyncOptions()._newBigFolderSizeLimit, -1);
    }

    void selectiveSyncLists()
    {
        auto folder = _fixture->makeFolder(_fixture->definition());
        auto *journal = folder->journalDb();
        // Reads the lists from the journal itself, so the checks cover what was stored. The ok
        // flag is not looked at; a failed read would show as a wrong list.
        const auto list = [&](SyncJournalDb::SelectiveSyncListType type) {
            bool ok = false;
            return journal->getSelectiveSyncList(type, &ok);
        };
        // A path belongs to one list at a time: moving "Big" to the white list takes it off the
        // undecided list, and black-listing it takes it off the white list. It is stored with a
        // trailing slash.
        folder->addToSelectiveSyncList(QStringLiteral("Big"), SyncJournalDb::UndecidedList);
        folder->whitelistPath(QStringLiteral("Big"));
        QCOMPARE(list(SyncJournalDb::WhiteList), QStringList({"Big/"}));
        QVERIFY(list(SyncJournalDb::UndecidedList).isEmpty());
        folder->blacklistPath(QStringLiteral("Big"));
        QCOMPARE(list(SyncJournalDb::BlackList), QStringList({"Big/"}));
        QVERIFY(list(SyncJournalDb::WhiteList).isEmpty());

        // The legacy entry begins with a slash. Migration turns it into "Old/", while "Big", which
        // has the current form already, must not be doubled.
        folder->addToSelectiveSyncList(QStringLiteral("/Old"), SyncJournalDb::BlackList);
        folder->migrateLegacyBlacklistPath(QStringLiteral("/Old"));
        folder->migrateLegacyBlacklistPath(QStringLiteral("Big"));
        QCOMPARE(list(SyncJournalDb::BlackList), QStringList({"Big/", "Old/"}));
    }

    void discardDownloadProgress()
    {
        auto folder = _fixture->makeFolder(_fixture->definition());
        // The partial file and the journal entry that names it are set up as a pair, because
        // discarding has to remove both.
        QVERIFY(Test::writeFile(_fixture->localPath(), QStringLiteral(".a.txt.~1234"), "partial"));
        SyncJournalDb::DownloadInfo info;
        info._tmpfile = QStringLiteral(".a.txt.~1234");
        info._etag = "e";
        info._valid = true;
        folder->journalDb()->setDownloadInfo(QStringLiteral("a.txt"), info);
        QCOMPARE(folder->downloadInfoCount(), 1);
        Test::LogCapture log;
        // The return value is the number of discarded downloads, here the one entry set above.
        QCOMPARE(folder->slotDiscardDownloadProgress(), 1);
        QVERIFY(!QFile::exists(_fixture->localPath() + info._tmpfile));
        QVERIFY(log.hasMessage(QStringLiteral("Deleting temporary file: ")));
        QCOMPARE(folder->downloadInfoCount(), 0);
    }

    void etagAnswers()
    {
        auto folder = _fixture->makeFolder(_fixture->definition());
        Test::LogCapture log;
        const auto time = QDateTime::currentDateTimeUtc();
        // Called by name in the same thread, so the slot has finished when the call returns. The
        // first "e1" differs from what the folder knows and schedules a run; the second is equal
        // and does not.
        QMetaObject::invokeMethod(folder.get(), "etagRetrieved", Q_ARG(QByteArray, "e1"), Q_ARG(QDateTime, time));
        QMetaObject::invokeMethod(folder.get(), "etagRetrieved", Q_ARG(QByteArray, "e1"), Q_ARG(QDateTime, time));
        QCOMPARE(log.countContaining(scheduledText), 1);
        QVERIFY(log.hasMessage(QStringLiteral("-> CHANGED")));
        QVERIFY(_folderMan->isSyncEnabled());
        // The comparison is case-sensitive: "E1" counts as a change from "e1", which brings the
        // count to 2.
        QMetaObject::invokeMethod(folder.get(), "etagRetrieved", Q_ARG(QByteArray, "E1"), Q_ARG(QDateTime, time));
        QCOMPARE(log.countContaining(scheduledText), 2);

        // The run's own root ETag counts as seen.
        QMetaObject::invokeMethod(folder.get(), "etagRetrievedFromSyncEngine", Q_ARG(QByteArray, "e2"),
                                  Q_ARG(QDateTime, time));
        QCOMPARE(folder->lastEtag(), QByteArray("e2"));
        QMetaObject::invokeMethod(folder.get(), "etagRetrieved", Q_ARG(QByteArray, "e2"), Q_ARG(QDateTime, time));
        // Still 2, because the engine had already reported "e2". Without that, a run that changed
        // the server would set off another run for its own result.
        QCOMPARE(log.countContaining(scheduledText), 2);
    }

    // The folder makes one request and hands it over; the manager starts it, never the folder.
    void etagJobIsHandedOverOnce()
    {
        auto folder = _fixture->makeFolder(_fixture->definition());
        Test::LogCapture log;
        QMetaObject::invokeMethod(folder.get(), "slotRunEtagJob");
        // A guarded pointer, so that the test can hold on to the job without owning it.
        QPointer<RequestEtagJob> job = folder->etagJob();
        QVERIFY(job);
        QCOMPARE(job->timeoutMsec(), 60000);
        QMetaObject::invokeMethod(folder.get(), "slotRunEtagJob");
        // A second call while the job exists must keep that job instead of replacing it, and says
        // so in the log.
        QCOMPARE(folder->etagJob(), job.data());
        QVERIFY(log.hasMessage(QStringLiteral("has ETag job queued, not trying to sync")));
        QVERIFY(Test::requestPaths(_fixture->server.server, "PROPFIND").isEmpty());

        // The old job has to go first. If it were still there, the next call would stop because of
        // it and the paused state would not be tested.
        delete job;
        folder->setSyncPaused(true);
        QMetaObject::invokeMethod(folder.get(), "slotRunEtagJob");
        QVERIFY(!folder->etagJob());
        QVERIFY(log.hasMessage(QStringLiteral("Not syncing.  :")));
    }

    void watchedPaths_data()
    {
        QTest::addColumn<QString>("relativePath"); // "../" leaves the folder
        QTest::addColumn<int>("scriptedPin"); // -1: none
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("recorded"); // the journal knows the file as it is
        QTest::addColumn<bool>("schedules");
        QTest::addColumn<int>("pinAfter"); // -1: none
        QTest::addColumn<QString>("logged");
        // Lies outside the pin values, which are zero or more, so one int column can hold both a
        // pin and its absence.
        const int none = -1;
        const int other = int(Folder::ChangeReason::Other);
        const int unlock = int(Folder::ChangeReason::UnLock);
        QTest::newRow("outside, sharing a prefix") << "<sibling>" << none << other << false << false << none
                                                   << "Changed path is not contained in folder, ignoring:";
        QTest::newRow("new excluded file") << "x.tmp" << none << other << false << false << int(PinState::Excluded)
                                           << "* Ignoring file";
        QTest::newRow("the watcher's permission test file") << ".solvanekeshpermissions.log" << none << other << false
                                                            << false << int(PinState::Excluded) << "* Ignoring file";
        // Unlike the excluded files above, a download's temporary file gets no pin; it is passed
        // over before the exclusion is recorded.
        QTest::newRow("a download's temporary file") << ".x.txt.~0123abcd" << none << other << false << false << none
                                                     << "* Ignoring file";
        // The name must also be recognised in a subdirectory and with characters outside ASCII.
        QTest::newRow("a download's temporary file, deeper")
            << QStringLiteral("Übersicht/.日本語 🎉.txt.~89abcdef") << none << other << false << false << none
            << "* Ignoring file";
        QTest::newRow("excluded, pinned already") << "x.tmp" << int(PinState::Excluded) << other << false << false
                                                  << int(PinState::Excluded) << "* Ignoring file";
        // The file was pinned as excluded under an earlier rule. Now that no rule matches, the pin
        // goes back to Inherited and the file is scheduled like a new one.
        QTest::newRow("no longer excluded") << "x.txt" << int(PinState::Excluded) << other << false << true
                                            << int(PinState::Inherited) << "Detected changes in paths:";
        QTest::newRow("new file") << "x.txt" << none << other << false << true << none << "Detected changes in paths:";
        QTest::newRow("in-sync placeholder") << "x.txt" << int(PinState::Inherited) << other << true << false
                                             << int(PinState::Inherited) << "Ignoring spurious notification for file";
        // The record matches the file just as in the row above, yet the notification is not
        // treated as spurious: an Unspecified pin lets it through and stays as it is.
        QTest::newRow("unspecified pin") << "x.txt" << int(PinState::Unspecified) << other << true << true
                                         << int(PinState::Unspecified) << "PinState for";
        // Unlocking leaves size and time of a file alone, so a comparison with the record would
        // drop it. The reason given with the notification must override that comparison.
        QTest::newRow("unlocked") << "x.txt" << int(PinState::Inherited) << unlock << true << true
                                  << int(PinState::Inherited) << "Detected changes in paths:";
    }

    void watchedPaths()
    {
        QFETCH(QString, relativePath);
        QFETCH(int, scriptedPin);
        QFETCH(bool, recorded);
        QFETCH(int, pinAfter);
        QFETCH(int, reason);
        QFETCH(QString, logged);
        auto vfs = std::make_unique<Test::TestVfs>(Vfs::WithSuffix);
        // Kept because ownership moves into the folder below, while the test still needs to read
        // the pins.
        auto *testVfs = vfs.get();
        if (scriptedPin >= 0) {
            testVfs->setScriptedPinState(relativePath, PinState(scriptedPin));
        }
        auto definition = _fixture->definition();
        definition.ignoreHiddenFiles = false; // the folder's own hidden files stay ignored even so
        auto folder = _fixture->makeFolder(definition, std::move(vfs));
        // Makes a neighbour whose name begins with the folder's own, for example "/tmp/sync" and
        // "/tmp/sync2AbCdEf". A plain prefix comparison without the separating slash would take
        // its files for the folder's.
        QTemporaryDir sibling(folder->cleanPath() + QStringLiteral("2XXXXXX"));
        const QString absolute = relativePath == QLatin1String("<sibling>") ? sibling.filePath(QStringLiteral("x.txt"))
                                                                           : folder->path() + relativePath;
        // The file has to be written before the record is made, because setRecord() reads its size
        // and time.
        QVERIFY(Test::writeFile(QFileInfo(absolute).path(), QFileInfo(absolute).fileName(), "data"));
        if (recorded) {
            QVERIFY(setRecord(folder->journalDb(), relativePath, VorelEnums::ItemTypeFile, absolute));
        }
        // Spy and log capture begin after the preparations, so they hold the effects of the one
        // slot call below.
        QSignalSpy external(folder.get(), &Folder::watchedFileChangedExternally);
        Test::LogCapture log;
        folder->slotWatchedPathChanged(absolute, Folder::ChangeReason(reason));
        QVERIFY2(log.hasMessage(logged), qPrintable(logged));
        // One column serves two checks: the signal and the running timer must agree, as a signal
        // without the timer would announce a change that no run picks up.
        QTEST(!external.isEmpty(), "schedules");
        QTEST(FolderTestAccess::scheduleSelfTimer(*folder).isActive(), "schedules");
        const auto pin = testVfs->pinState(relativePath);
        // A path without a pin gives an empty optional, which is mapped to the -1 of the data
        // table.
        QCOMPARE(pin ? int(*pin) : -1, pinAfter);
    }

    // A burst of changes becomes one request to queue the folder.
    void changesCoalesce()
    {
        auto folder = _fixture->makeFolder(_fixture->definition());
        Test::LogCapture log;
        for (int i = 0; i < 5; ++i) {
            QVERIFY(Test::writeFile(_fixture->localPath(), QStringLiteral("f%1.txt").arg(i), "x"));
            folder->slotWatchedPathChanged(folder->path() + QStringLiteral("f%1.txt").arg(i), Folder::ChangeReason::Other);
        }
        QTRY_COMPARE(log.countContaining(scheduledText), 1);
        // The wait above ends with the first line. These further 150 ms give a second, delayed
        // request time to appear before the count is checked again.
        QTest::qWait(150);
        QCOMPARE(log.countContaining(scheduledText), 1);
    }

    // Which notified paths the next run reads from disk: everything but what the engine itself
    // just wrote and the journal already holds; a change on top of the engine's write stays.
    void engineWritesAreNotWalkedAgain_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<bool>("onDisk");
        QTest::addColumn<int>("recorded"); // -1 none, else the item type
        QTest::addColumn<bool>("changedSinceRecord");
        QTest::addColumn<bool>("touchedByEngine");
        QTest::addColumn<bool>("tracked");
        const int none = -1;
        const int file = VorelEnums::ItemTypeFile;
        const int directory = VorelEnums::ItemTypeDirectory;
        QTest::newRow("downloaded file") << "Übersicht.txt" << true << file << false << true << false;
        QTest::newRow("edited after the download") << "日本語.txt" << true << file << true << true << true;
        // Without a record nothing proves that the journal agrees with the disk, so the path stays
        // on the list although the engine wrote it.
        QTest::newRow("made by the engine, not yet recorded") << "été.txt" << true << none << false << true << true;
        // Missing on disk and missing in the journal agree with each other, so there is nothing
        // left to look at.
        QTest::newRow("deleted by the engine") << "🎉.txt" << false << none << false << true << false;
        // The journal still holds the file, so its absence is a deletion the next run has to find.
        // The name uses separate combining accents, which must survive the way through journal and
        // tracker unchanged.
        QTest::newRow("deleted after the download") << "e\u0301te\u0301.txt" << false << file << false << true << true;
        QTest::newRow("folder made by the engine") << "Neu" << true << directory << false << true << false;
        // Here the kind differs: the journal knows a directory, but a plain file lies at the path.
        QTest::newRow("a file where the engine made a folder") << "Ordner" << true << directory << true << true << true;
        // Content and record agree, but the engine did not report the path as its own write, and
        // that alone keeps it tracked.
        QTest::newRow("user change of a synced file") << "a.txt" << true << file << false << false << true;
    }

    void engineWritesAreNotWalkedAgain()
    {
        QFETCH(QString, relativePath);
        QFETCH(bool, onDisk);
        QFETCH(int, recorded);
        QFETCH(bool, changedSinceRecord);
        QFETCH(bool, touchedByEngine);
        auto folder = _fixture->makeFolder(_fixture->definition());
        const QString absolute = folder->path() + relativePath;
        // A recorded directory that changed since is played by a file at the same path, so a real
        // directory is made just for the unchanged case.
        const bool asDirectory = recorded == VorelEnums::ItemTypeDirectory && !changedSinceRecord;
        if (asDirectory) {
            QVERIFY(QDir().mkpath(absolute));
        } else {
            QVERIFY(Test::writeFile(folder->path(), relativePath, "data"));
        }
        if (recorded >= 0) {
            // Apart from the type, the record matches what is on disk at this point. A real
            // directory gets no size or time.
            QVERIFY(setRecord(folder->journalDb(), relativePath, VorelEnums::ItemType(recorded),
                              asDirectory ? QString() : absolute));
        }
        if (changedSinceRecord && !asDirectory && recorded == VorelEnums::ItemTypeFile) {
            // The new text has 9 bytes instead of 4. The size alone gives the change away, even
            // when both writes fall into the same second and the stored time is equal.
            QVERIFY(Test::writeFile(folder->path(), relativePath, "more data"));
        }
        // Removed after the record was made, so that the journal can describe a file that is gone.
        if (!onDisk) {
            QVERIFY(QFile::remove(absolute));
        }
        if (touchedByEngine) {
            // Plays the engine's report about its own write, which must be in place before the
            // notification arrives.
            QVERIFY(QMetaObject::invokeMethod(&folder->syncEngine(), "slotAddTouchedFile", Q_ARG(QString, absolute)));
        }
        folder->slotWatchedPathChanged(absolute, Folder::ChangeReason::Other);
        QTEST(FolderTestAccess::touchedPaths(*folder).count(relativePath) == 1, "tracked");
    }

    // The watcher drops what the engine wrote itself and the journal holds before it spends
    // anything on the path: no log line, no report to the folder; anything else goes on.
    void watcherDropsEngineWrites_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<bool>("changedSinceRecord");
        QTest::addColumn<bool>("touchedByEngine");
        QTest::addColumn<bool>("reported");
        QTest::newRow("downloaded file") << "Übersicht.txt" << true << false << true << false;
        QTest::newRow("edited after the download") << "日本語.txt" << true << true << true << true;
        QTest::newRow("made by the engine, not yet recorded") << "e\u0301te\u0301.txt" << false << false << true << true;
        // The record matches here too, but without the engine's mark the watcher passes the path
        // on and leaves the decision to the folder.
        QTest::newRow("user change of a synced file") << "🎉.txt" << true << false << false << true;
    }

    void watcherDropsEngineWrites()
    {
        QFETCH(QString, relativePath);
        QFETCH(bool, recorded);
        QFETCH(bool, changedSinceRecord);
        QFETCH(bool, touchedByEngine);
        QFETCH(bool, reported);
        auto folder = _fixture->makeFolder(_fixture->definition());
        const QString absolute = folder->path() + relativePath;
        QVERIFY(Test::writeFile(folder->path(), relativePath, "data"));
        // Same order as in the test above: record first, then the later edit, so that the edit
        // makes the record stale.
        if (recorded) {
            QVERIFY(setRecord(folder->journalDb(), relativePath, VorelEnums::ItemTypeFile, absolute));
        }
        if (changedSinceRecord) {
            QVERIFY(Test::writeFile(folder->path(), relativePath, "more data"));
        }
        if (touchedByEngine) {
            QVERIFY(QMetaObject::invokeMethod(&folder->syncEngine(), "slotAddTouchedFile", Q_ARG(QString, absolute)));
        }
        FolderWatcher watcher(folder.get());
        QSignalSpy reports(&watcher, &FolderWatcher::pathChanged);
        Test::LogCapture log;
        // Called directly, so the outcome does not depend on when the file system delivers a
        // notification.
        watcher.changeDetected(absolute);
        QCOMPARE(reports.size(), reported ? 1 : 0);
        // The log is checked beside the signal because a dropped path must not even cost a log
        // line.
        QCOMPARE(log.countContaining(QStringLiteral("change on path")), reported ? 1 : 0);
    }

    void newItemThatWasExcludedBefore_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("blacklisted");
        QTest::addColumn<QString>("notice");
        // A trailing slash in the path column tells the test to make a directory; without it a
        // file is written.
        QTest::newRow("folder") << "Old/" << true
                                << "The folder %1 was created but was excluded from synchronization previously. "
                                   "Data inside it will not be synchronized.";
        QTest::newRow("file") << "old.txt" << true
                              << "The file %1 was created but was excluded from synchronization previously. It will "
                                 "not be synchronized.";
        QTest::newRow("not listed") << "Fresh/" << false << QString();
    }

    void newItemThatWasExcludedBefore()
    {
        QFETCH(QString, path);
        QFETCH(bool, blacklisted);
        QFETCH(QString, notice);
        auto folder = _fixture->makeFolder(_fixture->definition());
        // "Old/" becomes "Old": the name is given to the slot without a slash, so the folder must
        // find out for itself that it is a directory and choose the matching text.
        const QString name = path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
        if (path.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(folder->path() + name));
        } else {
            QVERIFY(Test::writeFile(folder->path(), name, "x"));
        }
        if (blacklisted) {
            // Done before the spy is attached, so a notice can stem only from the path change.
            folder->blacklistPath(name);
        }
        QSignalSpy posted(Logger::instance(), &Logger::guiLog);
        folder->slotWatchedPathChanged(folder->path() + name, Folder::ChangeReason::Other);
        if (notice.isEmpty()) {
            QVERIFY(posted.isEmpty());
        } else {
            QCOMPARE(posted.size(), 1);
            // The first argument of guiLog is the title, the second the message with the absolute
            // path filled in.
            QCOMPARE(posted.first().at(0).toString(), Theme::instance()->appNameGUI());
            QCOMPARE(posted.first().at(1).toString(), notice.arg(folder->path() + name));
        }
    }

    void watcherUnreliableNotice()
    {
        auto folder = _fixture->makeFolder(_fixture->definition());
        QSignalSpy posted(Logger::instance(), &Logger::guiLog);
        QMetaObject::invokeMethod(folder.get(), "slotWatcherUnreliable", Q_ARG(QString, "buffer overflow"));
        QCOMPARE(posted.size(), 1);
        const QString text = posted.first().at(1).toString();
        // The beginning and the end of the text are checked. The cause passed to the slot must
        // come last, after a blank line.
        QVERIFY(text.startsWith(QStringLiteral("Changes in synchronized folders could not be tracked reliably.\n\n")));
        QVERIFY(text.endsWith(QStringLiteral("(every two hours by default).\n\nbuffer overflow")));
    }

    // One watcher per folder, only for a directory that exists.
    void watcherRegistration()
    {
        auto folder = _fixture->makeFolder(_fixture->definition());
        folder->registerFolderWatcher();
        auto *watcher = folder->folderWatcher();
        QVERIFY(watcher);
        folder->registerFolderWatcher();
        QCOMPARE(folder->folderWatcher(), watcher);
        QVERIFY(watcher->isReliable());

        auto definition = _fixture->definition(QStringLiteral("missing"));
        definition.localPath = _fixture->localPath() + QStringLiteral("missing/");
        auto missing = _fixture->makeFolder(definition);
        missing->registerFolderWatcher();
        QVERIFY(!missing->folderWatcher());
    }

    void implicitHydration_data()
    {
        QTest::addColumn<int>("type"); // -1: no record
        QTest::addColumn<int>("pinBefore");
        QTest::addColumn<int>("typeAfter");
        QTest::addColumn<int>("pinAfter");
        QTest::addColumn<QString>("logged");
        // An OnlineOnly pin would contradict a file that is being fetched, so it becomes
        // Unspecified. In the next row an Inherited pin does not stand in the way and is kept.
        QTest::newRow("virtual, online only") << int(VorelEnums::ItemTypeVirtualFile) << int(PinState::OnlineOnly)
                                              << int(VorelEnums::ItemTypeVirtualFileDownload) << int(PinState::Unspecified)
                                              << scheduledText;
        QTest::newRow("virtual, inherited") << int(VorelEnums::ItemTypeVirtualFile) << int(PinState::Inherited)
                                            << int(VorelEnums::ItemTypeVirtualFileDownload) << int(PinState::Inherited)
                                            << scheduledText;
        QTest::newRow("already hydrated") << int(VorelEnums::ItemTypeFile) << int(PinState::OnlineOnly)
                                          << int(VorelEnums::ItemTypeFile) << int(PinState::OnlineOnly)
                                          << "The file is not virtual";
        // -1 before and after: asking for an unknown path must not create a record.
        QTest::newRow("unknown") << -1 << int(PinState::OnlineOnly) << -1 << int(PinState::OnlineOnly)
                                 << "Did not find file in db";
    }

    void implicitHydration()
    {
        QFETCH(int, type);
        QFETCH(int, pinBefore);
        QFETCH(QString, logged);
        auto vfs = std::make_unique<Test::TestVfs>(Vfs::WithSuffix);
        auto *testVfs = vfs.get();
        testVfs->setScriptedPinState(QStringLiteral("v.txt"), PinState(pinBefore));
        auto folder = _fixture->makeFolder(_fixture->definition(), std::move(vfs));
        if (type >= 0) {
            QVERIFY(setRecord(folder->journalDb(), QStringLiteral("v.txt"), VorelEnums::ItemType(type)));
        }
        Test::LogCapture log;
        folder->implicitlyHydrateFile(QStringLiteral("v.txt"));
        QVERIFY2(log.hasMessage(logged), qPrintable(logged));
        SyncJournalFileRecord record;
        // The call succeeds even when there is no such file; isValid() below tells whether a
        // record was found.
        QVERIFY(folder->journalDb()->getFileRecord(QStringLiteral("v.txt"), &record));
        QTEST(record.isValid() ? int(record._type) : -1, "typeAfter");
        // Dereferenced without a check, since each row has scripted a pin for this path.
        QTEST(int(*testVfs->pinState(QStringLiteral("v.txt"))), "pinAfter");
    }

    void hydrationResults()
    {
        auto vfs = std::make_unique<Test::TestVfs>(Vfs::WithSuffix);
        auto *testVfs = vfs.get();
        auto folder = _fixture->makeFolder(_fixture->definition(), std::move(vfs));
        QSignalSpy finished(folder.get(), &Folder::syncFinished);

        // The signal carries the error code, the status code, the error text and the file name,
        // which reappear in the message and the dialog below.
        emit testVfs->failureHydrating(2, 404, QStringLiteral("gone"), QStringLiteral("Report.odt"));
        QCOMPARE(folder->syncResult().status(), SyncResult::Error);
        const QString message =
            QStringLiteral("Virtual file download failed with code \"2\", status \"404\" and error message \"gone\"");
        QCOMPARE(folder->syncResult().errorStrings(), QStringList({message}));
        // A failed single download changes the folder's status but does not count as a finished
        // run.
        QVERIFY(finished.isEmpty());
        VfsDownloadErrorDialog *dialog = nullptr;
        for (auto *widget : QApplication::topLevelWidgets()) {
            // The dialog has no parent through which it could be reached, so the top-level windows
            // are searched and the first match is kept.
            dialog = dialog ? dialog : qobject_cast<VfsDownloadErrorDialog *>(widget);
        }
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->parent());
        // Without a parent nobody else would delete the dialog, so closing it has to free it. In
        // this test cleanup() does that.
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("moreDetailsLabel"))->text(), message);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("descriptionLabel"))->text(),
                 QStringLiteral("Error downloading Report.odt"));

        // Connected after the failure, so the list holds just what doneHydrating causes: first the
        // finished run, then the new state.
        QStringList order;
        connect(folder.get(), &Folder::syncFinished, this, [&] { order << QStringLiteral("finished"); });
        connect(folder.get(), &Folder::syncStateChange, this, [&] { order << QStringLiteral("state"); });
        emit testVfs->doneHydrating();
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        QCOMPARE(order, QStringList({"finished", "state"}));
    }

    // Only the topmost encrypted folder of each branch is black-listed; what was listed already
    // is not listed as newly black-listed.
    void removeLocalEncryptedFolders()
    {
        auto folder = _fixture->makeFolder(_fixture->definition());
        auto *journal = folder->journalDb();
        const auto addRecord = [&](const QString &path, bool encrypted, VorelEnums::ItemType type) {
            SyncJournalFileRecord record;
            record._path = path.toUtf8();
            record._type = type;
            record._fileId = path.toUtf8();
            record._e2eEncryptionStatus = encrypted ? EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0
                                                    : EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
            // A failure here leaves the lambda, not the test; it is recorded and the test goes on.
            QVERIFY(journal->setFileRecord(record));
        };
        addRecord(QStringLiteral("Secret"), true, VorelEnums::ItemTypeDirectory);
        // Lies below "Secret", which already covers it, and so must not get an entry of its own.
        addRecord(QStringLiteral("Secret/Inner"), true, VorelEnums::ItemTypeDirectory);
        addRecord(QStringLiteral("Plain"), false, VorelEnums::ItemTypeDirectory);
        // The parent is not encrypted, so this is the topmost encrypted folder of its branch. A
        // virtual directory counts like a real one.
        addRecord(QStringLiteral("Plain/Vault"), true, VorelEnums::ItemTypeVirtualDirectory);
        addRecord(QStringLiteral("Old"), true, VorelEnums::ItemTypeDirectory);
        // Encrypted, but a file; it must appear in neither list.
        addRecord(QStringLiteral("file.bin"), true, VorelEnums::ItemTypeFile);
        folder->blacklistPath(QStringLiteral("Old"));
        folder->addToSelectiveSyncList(QStringLiteral("Undecided"), SyncJournalDb::UndecidedList);

        Test::LogCapture log;
        folder->removeLocalE2eFiles();
        const auto list = [&](SyncJournalDb::SelectiveSyncListType type) {
            bool ok = false;
            auto entries = journal->getSelectiveSyncList(type, &ok);
            // Sorted so that the comparison does not depend on the order in which entries were
            // added.
            entries.sort();
            return entries;
        };
        QCOMPARE(list(SyncJournalDb::BlackList), QStringList({"Old/", "Plain/Vault/", "Secret/"}));
        // "Old" is missing here although it is black-listed: this list names the entries that the
        // call itself added, so an exclusion made earlier is not lifted with them.
        QCOMPARE(list(SyncJournalDb::E2EeFoldersToUnblacklist), QStringList({"Plain/Vault/", "Secret/"}));
        // The undecided entry was added above to show that this list is emptied as well.
        QVERIFY(list(SyncJournalDb::UndecidedList).isEmpty());
        QVERIFY(log.hasMessage(scheduledText));

        // A journal of its own (another server folder) without encrypted folders.
        auto empty = _fixture->makeFolder(_fixture->definition(QStringLiteral("empty"), QStringLiteral("/Elsewhere")));
        // Drops the lines of the first folder, so that the warning must come from the second.
        log.clear();
        empty->removeLocalE2eFiles();
        QVERIFY(log.hasWarning(QStringLiteral("No E2EE folders found at path")));
    }

    void acceptCaseClashConflict()
    {
        auto folder = _fixture->makeFolder(_fixture->definition());
        QVERIFY(Test::writeFile(folder->path(), QStringLiteral("Readme (Case Clash).txt"), "x"));
        ConflictRecord record;
        // The record links the name the file has on disk with the name it clashed over.
        record._path = "Readme (Case Clash).txt";
        record._basePath = "readme.txt";
        folder->journalDb()->setCaseConflictRecord(record);
        // Accepting means giving up the local copy: both the file with the clash name and its
        // journal record must be gone afterwards.
        folder->acceptCaseClashConflictFileName(QStringLiteral("Readme (Case Clash).txt"));
        QVERIFY(!QFile::exists(folder->path() + QStringLiteral("Readme (Case Clash).txt")));
        QVERIFY(!folder->journalDb()->caseConflictRecordByPath(QStringLiteral("Readme (Case Clash).txt")).isValid());
    }

    void olderConflictsAreCounted()
    {
        auto folder = _fixture->makeFolder(_fixture->definition());
        // The dispatcher broadcasts to all folders, so each has to compare the alias with its own;
        // a report for "other" must leave the count at 0.
        emit ProgressDispatcher::instance()->folderConflicts(QStringLiteral("other"), {"a", "b"});
        QCOMPARE(folder->syncResult().numOldConflictItems(), 0);
        emit ProgressDispatcher::instance()->folderConflicts(QStringLiteral("docs"), {"a", "b", "c"});
        QCOMPARE(folder->syncResult().numOldConflictItems(), 3);
        // A later and smaller report does not lower the count: it stays at 3, not 1.
        emit ProgressDispatcher::instance()->folderConflicts(QStringLiteral("docs"), {"a"});
        QCOMPARE(folder->syncResult().numOldConflictItems(), 3);
    }

    void wipeForRemoval()
    {
        auto folder = _fixture->makeFolder(_fixture->definition());
        const QString db = folder->journalDb()->databaseFilePath();
        QVERIFY(QFile::exists(db));
        // Files that lie next to the database and share its name plus a suffix; "-wal" and "-shm"
        // are SQLite's write-ahead log and shared memory. Wiping has to take them along.
        for (const char *suffix : {".ctmp", "-shm", "-wal"}) {
            QVERIFY(Test::writeFile(QFileInfo(db).path(), QFileInfo(db).fileName() + QLatin1String(suffix), "x"));
        }
        QVERIFY(Test::writeFile(_fixture->localPath(), QStringLiteral("kept.txt"), "x"));
        folder->wipeForRemoval();
        // Hidden files are included, because a leftover whose name begins with a dot would
        // otherwise go unnoticed.
        const auto remaining = QDir(_fixture->localPath()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(remaining, QStringList({"kept.txt"}));
        QVERIFY(!folder->vfs());

        Test::LogCapture log;
        auto again = _fixture->makeFolder(_fixture->definition());
        // Takes the database away behind the folder's back, so that the wipe finds nothing to
        // remove and has to warn instead.
        QFile::remove(db);
        again->wipeForRemoval();
        QVERIFY(log.hasWarning(QStringLiteral("statedb is empty, can not remove.")));
    }

    void wipeWithoutTheFolderRemovesNothing()
    {
        QTemporaryDir other;
        auto definition = _fixture->definition();
        // Kept outside the synchronized folder, so the journal can still be there after the folder
        // itself is deleted.
        definition.journalPath = other.filePath(QStringLiteral("journal.db"));
        auto folder = _fixture->makeFolder(definition);
        QVERIFY(QFile::exists(definition.journalPath));
        QVERIFY(_fixture->localDir.remove());
        Test::LogCapture log;
        folder->wipeForRemoval();
        QVERIFY(log.hasWarning(QStringLiteral("db files are not going to be deleted")));
        QVERIFY(QFile::exists(definition.journalPath));
        // The wipe gives up early: in contrast to wipeForRemoval(), the Vfs object is still in
        // place.
        QVERIFY(folder->vfs());
    }

    // With the suffix plug-in present, switching on picks it; switching again changes nothing;
    // switching off goes back. Each switch is saved to the group that matches it.
    void virtualFilesSwitch()
    {
        // Lets Qt find plug-ins that lie beside the test program; without the path the suffix mode
        // could not be loaded.
        QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath());
        auto folder = _fixture->makeFolder(_fixture->definition());
        QVERIFY(Test::writeFile(_fixture->localPath(), QStringLiteral("a.txt"), "x"));
        folder->setVirtualFilesEnabled(true);
        QCOMPARE(folder->definition().virtualFilesMode, Vfs::WithSuffix);
        QCOMPARE(folder->vfs()->mode(), Vfs::WithSuffix);
        QVERIFY(folder->virtualFilesEnabled());
        QVERIFY(!folder->supportsSelectiveSync());
        QCOMPARE(groupsHolding(_fixture->state.data(), QStringLiteral("docs")), QStringList({"FoldersWithPlaceholders"}));
        const auto vfs = folder->vfs();
        folder->setVirtualFilesEnabled(true);
        QCOMPARE(folder->vfs(), vfs);

        // While a switch is pending, both features are denied: virtual files count as off, and
        // selective sync is not offered yet either.
        folder->setVfsSwitchPending(true);
        QVERIFY(!folder->virtualFilesEnabled());
        QVERIFY(!folder->supportsSelectiveSync());
        folder->setVfsSwitchPending(false);

        folder->setVirtualFilesEnabled(false);
        QCOMPARE(folder->definition().virtualFilesMode, Vfs::Off);
        QCOMPARE(folder->vfs()->mode(), Vfs::Off);
        QCOMPARE(groupsHolding(_fixture->state.data(), QStringLiteral("docs")), QStringList({"Folders"}));
        // The file must keep its plain name through both switches, without a leftover suffix or an
        // extra file.
        QCOMPARE(QDir(_fixture->localPath()).entryList(QDir::Files), QStringList({"a.txt"}));
    }

    void legacySuffixUpgrade_data()
    {
        QTest::addColumn<bool>("cloudFilesPlugin");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("version");
        QTest::newRow("no Cloud Files plug-in") << false << int(Vfs::WithSuffix) << "2";
        QTest::newRow("Cloud Files stand-in") << true << int(Vfs::WindowsCfApi) << "3";
    }

    // The upgrade is saved either way; Cloud Files then fails its availability check here.
    void legacySuffixUpgrade()
    {
        QFETCH(bool, cloudFilesPlugin);
        QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath());
        // The Cloud Files plug-in has a directory of its own, so it is found only while this path
        // is added and the first row can run without it.
        const QString cfApiDir = QCoreApplication::applicationDirPath() + QStringLiteral("/testplugins/cfapi");
        if (cloudFilesPlugin) {
            QCoreApplication::addLibraryPath(cfApiDir);
        }
        auto definition = _fixture->definition();
        definition.virtualFilesMode = Vfs::WithSuffix;
        definition.suffixModeUpgradePending = true;
        // The folder starts with the suffix Vfs; the pending upgrade is carried out while it is
        // being built, so the checks can follow at once.
        auto folder = _fixture->makeFolder(definition, createVfsFromPlugin(Vfs::WithSuffix));
        // Library paths belong to the whole process, so this one is taken back as soon as the
        // folder exists. In the row that did not add it the call does nothing.
        QCoreApplication::removeLibraryPath(cfApiDir);
        QTEST(int(folder->definition().virtualFilesMode), "mode");
        QCOMPARE(groupsHolding(_fixture->state.data(), QStringLiteral("docs")), QStringList({"FoldersWithPlaceholders"}));
        QTEST(storedValue(_fixture->state.data(), QStringLiteral("FoldersWithPlaceholders"), QStringLiteral("docs"), "version"),
              "version");
        // An equality of two booleans: the setup error must appear in the Cloud Files row and must
        // be absent in the other.
        QCOMPARE(folder->syncResult().status() == SyncResult::SetupError, cloudFilesPlugin);
    }
};

int main(int argc, char **argv)
{
    // A full QApplication, because the tests look at widgets. It is declared before the test
    // object and therefore outlives it and the FolderMan it holds.
    QApplication app(argc, argv);
    TestFolder test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_folder.moc"
