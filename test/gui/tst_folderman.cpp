/*
 * Drives the folder manager through its public slots and its private state, with real folders of
 * one account on a test server, and judges it by its queue, signals, timers and log lines. One
 * manager, fixture and account state are shared by all tests; init() gives each test an empty
 * local root, no stored definitions and a connected account, and cleanup() lets runs end before it
 * unloads the folders. Tests usually switch syncing off before they schedule, so that the queue
 * stands still while it is compared, and switch it on again only to watch runs. The captured log
 * shows which branch the manager took where no other result would tell. Whatever a test changes on
 * the shared manager, account or configuration has to be put back, or later tests see it.
 */
#include "account.h"
#include "configfile.h"
#include "folder.h"
#include "folderfixture.h"
#include "folderman.h"
#include "fakenetwork.h"
#include "guitestsupport.h"
#include "httptestcredentials.h"
#include "logcapture.h"
#include "networkjobs.h"
#include "progressinfo.h"
#include "pushnotifications.h"
#include "syncengine.h"
#include "syncjournalfilerecord.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "utility.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QMutex>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

using namespace TDC;
using namespace std::chrono_literals;

namespace TDC {
// The private parts of a folder that a test sets.
struct FolderTestAccess
{
    // Pretends that this many runs in a row have failed. The count decides two things: from 3 on
    // an enqueue is delayed, and the periodic check uses it to tell whether a retry is due.
    static void setFailures(Folder &folder, int failures) { folder._consecutiveFailingSyncs = failures; }
    // Gives a folder a finished-looking result without a sync. The tray status reads just these
    // two values, so a table row can describe any mix of folders.
    static void setResult(Folder &folder, SyncResult::Status status, int conflicts)
    {
        folder._syncResult.setStatus(status);
        folder._syncResult.setNumOldConflictItems(conflicts);
    }
    // The id that a push message has to name for this folder to be scheduled.
    static void setRootFileId(Folder &folder, qint64 id) { folder._rootFileId = id; }
    // Back-dates the end of the last run on the steady clock, the way the manager measures it, so
    // that a row such as "an hour ago" needs no waiting.
    static void setLastSyncDoneAgo(Folder &folder, std::chrono::milliseconds ago)
    {
        folder._lastSyncDone = std::chrono::steady_clock::now() - ago;
    }
};

// Stands in for an engine that asked for another run. The enum's numeric value also shows up in
// the manager's log line, where RerunLater reads as 2.
struct SyncEngineTestAccess
{
    static void setAnotherSyncNeeded(SyncEngine &engine, AnotherSyncNeeded value) { engine._anotherSyncNeeded = value; }
};

// The private parts of the manager that a test looks at or calls.
struct FolderManTestAccess
{
    // Handed out by reference, so a check sees the live set and not a snapshot.
    static QSet<Folder *> &disabledFolders(FolderMan &manager) { return manager._disabledFolders; }
    // Also by reference, because uniqueAliases() inserts names here and empties the set
    // afterwards.
    static QSet<QString> &blockedAliases(FolderMan &manager) { return manager._blockedFolderAliases; }
    // Goes straight to the decision for one folder, without the poll timer and its walk over all
    // folders, so each refusal can be provoked alone.
    static void runEtagJobIfPossible(FolderMan &manager, Folder *folder) { manager.runEtagJobIfPossible(folder); }
    // Restarts the poll timer with another interval. The interval matters beyond the ticks
    // themselves, since a folder that synced recently is polled once that same interval has passed
    // since its last run.
    static void startPollTimer(FolderMan &manager, std::chrono::milliseconds interval)
    {
        manager._etagPollTimer.start(interval);
    }
};
} // namespace TDC

namespace {
const QString unprivilegedDirVariable = QStringLiteral("TDC_FOLDERMAN_SHARED_DIR");


// Turns folders into their aliases in the given order, so one comparison checks both the content
// and the order of the queue.
QStringList aliases(const QList<Folder *> &folders)
{
    QStringList result;
    for (const auto *folder : folders) {
        result.append(folder->alias());
    }
    return result;
}
} // namespace

// The folder manager: loading folders, the queue and its timers, ETag polling, path checks,
// push reactions, removal and wipe, and the tray status, on real folders of an account on the
// test server.
class TestFolderMan : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    // Brings the server and the account. It has to outlive the manager, whose folders work with
    // both; cleanupTestCase() sees to that order.
    std::unique_ptr<Test::FolderFixture> _fixture;
    // Filled in by initTestCase() and never deleted here. All tests use the same account state, so
    // a test that disconnects it relies on init() to connect it again.
    AccountState *_state = nullptr;
    // Replaced before each test, which deletes the previous directory tree. Local paths therefore
    // never carry over from one test or data row to the next.
    std::unique_ptr<QTemporaryDir> _root;

    // Dereferences without a check, so it must not be called while construction() has no manager
    // in place.
    FolderMan &man() { return *_folderMan; }
    TestServer::Server &server() { return _fixture->server.server; }

    // A local directory below the test's root, with a trailing "/".
    QString dir(const QString &name)
    {
        // The trailing slash is part of the contract: callers append file names directly, as in
        // def.localPath + journal.
        const QString path = _root->path() + QLatin1Char('/') + name + QLatin1Char('/');
        QDir().mkpath(path);
        return path;
    }

    // Creates the server folder along with the definition, so that a run finds its remote side.
    // With the default target "/" the folder syncs with the user's root. The local directory is
    // not created here; callers pass one that dir() made, or make it themselves.
    FolderDefinition definition(const QString &alias, const QString &localPath, const QString &target = QStringLiteral("/"))
    {
        FolderDefinition definition;
        definition.alias = alias;
        definition.localPath = localPath;
        definition.targetPath = target;
        QDir().mkpath(_fixture->serverRoot() + target);
        return definition;
    }

    // A folder of the account at the local directory name, synced with the server folder of
    // the same name.
    Folder *add(const QString &alias, const QString &name = {})
    {
        // Alias and directory name are separate so that a test can choose the order of aliases on
        // its own. For example add("a", "shared") syncs the local directory shared with /shared
        // under the alias a.
        const QString local = name.isEmpty() ? alias : name;
        return man().addFolder(_state, definition(alias, dir(local), QLatin1Char('/') + local));
    }

    // A fresh object for each call, owned by the caller. In a statement such as
    // accountSettings()->setValue(...) it is destroyed at the semicolon, and QSettings writes
    // pending changes at that point.
    std::unique_ptr<QSettings> accountSettings() { return _state->settings(); }

    // Removes everything stored for the account, not only its folder groups, so a following
    // setupFolders() finds just what the test wrote.
    void clearFolderGroups()
    {
        auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
        settings->remove(_state->account()->id());
        settings->sync();
    }

    // Stores a definition as an earlier program run would have left it. The extra values are
    // applied after the regular save and therefore win: {"version", 14} overwrites the saved
    // version, which is how a test produces layouts that save() itself would not write.
    void writeDefinition(const QString &group, const FolderDefinition &definition,
                         const QVariantMap &extra = {})
    {
        auto settings = accountSettings();
        settings->beginGroup(group);
        settings->beginGroup(FolderMan::escapeAlias(definition.alias));
        FolderDefinition::save(*settings, definition);
        for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
            // An invalid value means "this key did not exist yet". Passing QVariant() for
            // virtualFilesMode removes the key that save() has just written, while a valid value
            // replaces it.
            if (it.value().isValid()) {
                settings->setValue(it.key(), it.value());
            } else {
                settings->remove(it.key());
            }
        }
        settings->sync();
    }

    // Waits until every run has ended.
    bool settle()
    {
        // qWaitFor() keeps the event loop going, which the runs need in order to end. The result
        // is false when something still runs after 30 seconds; callers that depend on a quiet
        // manager have to check it.
        return QTest::qWaitFor([this] { return !man().isAnySyncRunning(); }, 30000);
    }

    // Holds every listing of the server for delay milliseconds.
    void slowListings(int delay)
    {
        // Stretches a run so that a test can act in the middle of it. A run that would be over at
        // once stays busy for at least one delayed listing. The rule stays until clearFaults(),
        // which drops all other fault rules as well.
        auto rule = Test::faultOn("PROPFIND", QStringLiteral("*"));
        rule.delayMs = delay;
        server().state().addFault(rule);
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(Test::startFolderProcess(&_folderMan, &_fixture, &_state, &error), qPrintable(error));
        // Without this connection a change of the account state would not reach the queue.
        // construction() replaces the manager and has to make the same connection again.
        connect(_state, &AccountState::stateChanged, _folderMan.get(), &FolderMan::slotAccountStateChanged);
    }

    // Undoes what the previous test may have left on the shared objects: syncing switched off, a
    // disconnected account, stored folder definitions.
    void init()
    {
        _root = std::make_unique<QTemporaryDir>();
        clearFolderGroups();
        man().setSyncEnabled(true);
        // Shortens the waiting of failing folders a thousandfold: the steps of 10, 30 and 60
        // seconds become 10, 30 and 60 milliseconds. The tests that wait for such a folder count
        // on it.
        man().setFailureDelayDivisor(1000);
        _state->setState(AccountState::Connected);
    }

    // The order counts. Runs get the chance to end first, then the folders go, and only then are
    // the server's fault rules dropped. The widgets come last, so a dialog that a failed test left
    // open cannot reach into the next one.
    void cleanup()
    {
        settle();
        man().unloadAndDeleteAllFolders();
        server().state().clearFaults();
        for (auto *widget : QApplication::topLevelWidgets()) {
            delete widget;
        }
    }

    // The manager has to go before the account and server that its folders use. Left to the
    // destructor, the order would be the reverse, as members are destroyed from the last declared
    // to the first.
    void cleanupTestCase()
    {
        _folderMan.reset();
        _fixture.reset();
    }

    // ---- The object

    void construction()
    {
        // Started before the second manager exists, because the assertion and the timer message
        // are logged while that manager is being constructed.
        Test::LogCapture log;
        {
            // Built while the shared manager still exists, which breaks the rule of one instance
            // at a time. The assertion is only logged, so the newer object takes over as the
            // instance and its timers can be looked at untouched, straight after construction.
            FolderMan second;
            QVERIFY(log.hasAssertion());
            QVERIFY(log.hasMessage(QStringLiteral("!_instance")));
            QVERIFY(log.hasMessage(QStringLiteral("setting remote poll timer interval to 30000 msec")));
            QCOMPARE(FolderMan::instance(), &second);
            // Three timers with different roles: the poll tick every 30 seconds and the check by
            // time every 5 seconds repeat and run from the start, while the one that starts queued
            // folders is single-shot and stays idle until something is scheduled.
            QCOMPARE(second.etagPollTimer().interval(), 30000);
            QVERIFY(second.etagPollTimer().isActive() && !second.etagPollTimer().isSingleShot());
            QCOMPARE(second.scheduleByTimeTimer().interval(), 5000);
            QVERIFY(second.scheduleByTimeTimer().isActive() && !second.scheduleByTimeTimer().isSingleShot());
            QVERIFY(second.startSyncTimer().isSingleShot() && !second.startSyncTimer().isActive());
            QVERIFY(second.isSyncEnabled());
        }
        // Destroying the second manager clears the instance pointer even though the first manager
        // is still alive, so the first can no longer be found through instance().
        QCOMPARE(FolderMan::instance(), nullptr);
        // Reset before the new one is made. With a plain assignment the new manager would be
        // constructed while the old one still exists, would trip the same assertion, and the old
        // destructor would run after it.
        _folderMan.reset();
        _folderMan = std::make_unique<FolderMan>();
        connect(_state, &AccountState::stateChanged, _folderMan.get(), &FolderMan::slotAccountStateChanged);

        // The signals in their order.
        const auto *meta = &FolderMan::staticMetaObject;
        // Starts at methodOffset(), so signals inherited from QObject are left out. The comparison
        // is by name and by order of declaration; adding, renaming or moving a signal has to be
        // matched here.
        QStringList signalNames;
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            if (meta->method(i).methodType() == QMetaMethod::Signal) {
                signalNames.append(QString::fromLatin1(meta->method(i).name()));
            }
        }
        QCOMPARE(signalNames, QStringList({"folderSyncStateChange", "scheduleQueueChanged", "folderListChanged", "wipeDone"}));
    }

    // ---- Loading

    // The stored definitions of all layouts: too-new groups and definitions are skipped, an
    // outside journal moves in, an old journal name gives way, a legacy placeholder folder
    // gets its root pinned online-only.
    void loadingFromSettings()
    {
        // Lets Qt find plug-ins next to the test program. The two placeholder definitions need one
        // for their mode; without it they would be left out, as loadingWithoutPlugin() shows.
        QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath());

        writeDefinition(QStringLiteral("Folders"), definition(QStringLiteral("plain"), dir(QStringLiteral("plain")), QStringLiteral("/plain")));
        // The version is written over the one that save() stored. 14 is newer than the manager
        // understands, so the definition is skipped, but its alias has to stay reserved: the entry
        // remains in the settings, and a new folder called "5" would overwrite it.
        writeDefinition(QStringLiteral("Folders"), definition(QStringLiteral("5"), dir(QStringLiteral("new")), QStringLiteral("/new")),
                        {{QStringLiteral("version"), 14}});

        // A journal kept beside the folder in an older layout, with its companions.
        QTemporaryDir elsewhere;
        // An absolute path outside the synced folder. The "-wal" companion belongs to the database
        // and has to leave the old place together with it.
        const QString oldJournal = elsewhere.path() + QStringLiteral("/journal.db");
        QVERIFY(Test::writeFile(elsewhere.path(), QStringLiteral("journal.db"), "db"));
        QVERIFY(Test::writeFile(elsewhere.path(), QStringLiteral("journal.db-wal"), "wal"));
        auto outside = definition(QStringLiteral("outside"), dir(QStringLiteral("outside")), QStringLiteral("/outside"));
        outside.journalPath = oldJournal;
        writeDefinition(QStringLiteral("Folders"), outside);

        // Shares the group that gets version 2 further down, so it is passed over together with it
        // and is not among the four loaded folders. The change of the journal name is checked in
        // loadingOldJournalName().
        auto oldName = definition(QStringLiteral("oldname"), dir(QStringLiteral("oldname")), QStringLiteral("/oldname"));
        oldName.journalPath = QStringLiteral("._sync_0123456789ab.db");
        writeDefinition(QStringLiteral("Multifolders"), oldName);

        auto legacyPins = definition(QStringLiteral("pins"), dir(QStringLiteral("pins")), QStringLiteral("/pins"));
        // Stored before the mode had a name of its own: placeholders meant the suffix mode.
        writeDefinition(QStringLiteral("FoldersWithPlaceholders"), legacyPins,
                        {{QStringLiteral("version"), 1}, {QStringLiteral("usePlaceholders"), true},
                         {QStringLiteral("virtualFilesMode"), QVariant()}});
        // Differs from the previous definition only in the version. The pair shows that the root
        // is pinned because of version 1, not because of usePlaceholders or the missing mode.
        auto newerPins = definition(QStringLiteral("pins2"), dir(QStringLiteral("pins2")), QStringLiteral("/pins2"));
        writeDefinition(QStringLiteral("FoldersWithPlaceholders"), newerPins,
                        {{QStringLiteral("version"), 2}, {QStringLiteral("usePlaceholders"), true},
                         {QStringLiteral("virtualFilesMode"), QVariant()}});

        // A whole group of a newer layout.
        writeDefinition(QStringLiteral("Multifolders"), definition(QStringLiteral("skipped"), dir(QStringLiteral("skipped"))));
        // Sets the version of the group itself, beside the aliases in it. One number here takes
        // out all definitions of the group, whatever versions they carry themselves.
        accountSettings()->setValue(QStringLiteral("Multifolders/version"), 2);

        // Keeps the queue as setupFolders() leaves it. With syncing on, a folder could already
        // have been taken out to run before the order is compared.
        man().setSyncEnabled(false);
        QSignalSpy listChanged(&man(), &FolderMan::folderListChanged);
        Test::LogCapture log;
        // Four of the seven definitions count: plain and outside from Folders, pins and pins2 from
        // FoldersWithPlaceholders. The definition "5" is too new, and oldname and skipped fall
        // with their group.
        QCOMPARE(man().setupFolders(), 4);

        QCOMPARE(man().map().keys(), QStringList({"outside", "pins", "pins2", "plain"}));
        QVERIFY(log.hasMessage(QStringLiteral("Setup folders from settings file")));
        QVERIFY(log.hasMessage(QStringLiteral("Ignoring group: \"Multifolders\" version: 2")));
        QVERIFY(log.hasMessage(QStringLiteral("Ignoring folder: \"5\" version: 14")));
        QVERIFY(log.hasWarning(QStringLiteral("Folder structure \"Multifolders\" is too new, ignoring")));
        QVERIFY(log.hasMessage(QStringLiteral("Folder \"5\" is too new, ignoring")));
        QVERIFY(FolderManTestAccess::blockedAliases(man()).contains(QStringLiteral("5")));
        QVERIFY(!listChanged.isEmpty());

        // The outside journal moved in under the default name; that folder is not queued.
        auto *moved = man().folder(QStringLiteral("outside"));
        QVERIFY(log.hasMessage(QStringLiteral("Successfully migrated syncjournal database.")));
        // The stored path is now just a file name relative to the folder, the same one that a new
        // folder of this account would get. The settings are compared as well, since otherwise the
        // next start would look at the old place again.
        QCOMPARE(moved->definition().journalPath, moved->definition().defaultJournalFileName(_state->account()));
        QVERIFY(QFile::exists(moved->path() + moved->definition().journalPath));
        QVERIFY(!QFile::exists(oldJournal));
        QVERIFY(!QFile::exists(oldJournal + QStringLiteral("-wal")));
        QCOMPARE(accountSettings()->value(QStringLiteral("Folders/outside/journalPath")).toString(),
                 moved->definition().journalPath);
        // The queue follows the order of loading, group by group: plain comes from Folders, the
        // other two from FoldersWithPlaceholders. The map compared above is sorted by alias
        // instead.
        QCOMPARE(aliases(man().scheduleQueue()), QStringList({"plain", "pins", "pins2"}));

        // The version-1 placeholder definition pins its root online-only; version 2 does not.
        QVERIFY(log.hasMessage(QStringLiteral("Migrate: From usePlaceholders to PinState::OnlineOnly")));
        QCOMPARE(log.countContaining(QStringLiteral("Migrate: From usePlaceholders")), 1);
        // The empty path stands for the root of the folder. pinState() returns an optional, so the
        // dereference counts on a state being stored for the root.
        QCOMPARE(*man().folder(QStringLiteral("pins"))->vfs()->pinState(QString()), PinState::OnlineOnly);
        QVERIFY(*man().folder(QStringLiteral("pins2"))->vfs()->pinState(QString()) != PinState::OnlineOnly);

        // The blocked alias is never given to a new folder.
        auto *fresh = man().addFolder(_state, definition(QStringLiteral("5"), dir(QStringLiteral("fresh")), QStringLiteral("/fresh")));
        // A taken or blocked number is counted up until one is free: 5 is blocked, 6 is not.
        QCOMPARE(fresh->alias(), QStringLiteral("6"));
    }

    // The old "._sync_" name is given up only if no such file exists. For oldname there is none,
    // so the definition changes to the ".sync_" default; for kept an empty file is enough to keep
    // the name, because switching would leave an existing journal behind unused.
    void loadingOldJournalName()
    {
        auto oldName = definition(QStringLiteral("oldname"), dir(QStringLiteral("oldname")), QStringLiteral("/oldname"));
        oldName.journalPath = QStringLiteral("._sync_0123456789ab.db");
        writeDefinition(QStringLiteral("Folders"), oldName);
        auto kept = definition(QStringLiteral("kept"), dir(QStringLiteral("kept")), QStringLiteral("/kept"));
        kept.journalPath = QStringLiteral("._sync_0123456789ab.db");
        QVERIFY(Test::writeFile(kept.localPath, kept.journalPath, ""));
        writeDefinition(QStringLiteral("Folders"), kept);

        man().setSyncEnabled(false);
        QCOMPARE(man().setupFolders(), 2);
        auto *folder = man().folder(QStringLiteral("oldname"));
        QVERIFY(folder->definition().journalPath.startsWith(QLatin1String(".sync_")));
        QCOMPARE(folder->definition().journalPath, folder->definition().defaultJournalFileName(_state->account()));
        QCOMPARE(man().folder(QStringLiteral("kept"))->definition().journalPath, QStringLiteral("._sync_0123456789ab.db"));
    }

    // A definition whose plug-in cannot be loaded is left out; the others load.
    void loadingWithoutPlugin()
    {
        // Saved in order to be put back at the end, since the library paths belong to the whole
        // process and other tests need the plug-in. The test's empty root as the only path makes
        // the lookup fail.
        const QStringList paths = QCoreApplication::libraryPaths();
        QCoreApplication::setLibraryPaths({_root->path()});
        auto suffix = definition(QStringLiteral("suffix"), dir(QStringLiteral("suffix")), QStringLiteral("/suffix"));
        suffix.virtualFilesMode = Vfs::WithSuffix;
        writeDefinition(QStringLiteral("FoldersWithPlaceholders"), suffix);
        writeDefinition(QStringLiteral("Folders"), definition(QStringLiteral("plain"), dir(QStringLiteral("plain")), QStringLiteral("/plain")));

        man().setSyncEnabled(false);
        Test::LogCapture log;
        // One of two: the broken definition costs only itself, and loading goes on with the
        // remaining groups.
        QCOMPARE(man().setupFolders(), 1);
        QVERIFY(log.hasMessage(QStringLiteral("Could not load plugin")));
        QVERIFY(man().folder(QStringLiteral("plain")));

        // A new folder of that mode is refused.
        suffix.alias = QStringLiteral("another");
        // The refusal is reported as nullptr, so a caller has to test the result before it uses
        // the folder.
        QCOMPARE(man().addFolder(_state, suffix), nullptr);
        QVERIFY(log.hasWarning(QStringLiteral("Could not load plugin for mode \"suffix\"")));
        QCoreApplication::setLibraryPaths(paths);
    }

    // Without any account settings, the legacy per-folder files are imported once.
    void legacyImport()
    {
        // Removing the empty key clears the whole current group, so that no account at all is
        // stored. That is the condition for looking at the older per-folder files.
        auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
        settings->remove(QString());
        settings->sync();
        const QString configPath = ConfigFile().configPath();
        // Hidden files are included, and all configuration files in the directory go, so that the
        // first setupFolders() below really has nothing to import.
        for (const QString &file : QDir(configPath).entryList({QStringLiteral("*.cfg")}, QDir::Files | QDir::Hidden)) {
            QFile::remove(configPath + file);
        }

        // Nothing to import: no folders, accounts not saved.
        QCOMPARE(man().setupFolders(), 0);
        QVERIFY(ConfigFile::settingsWithGroup(QStringLiteral("Accounts"))->childGroups().isEmpty());

        const QString local = dir(QStringLiteral("legacy"));
        QDir().mkpath(_fixture->serverRoot() + QStringLiteral("/legacy"));
        const QString cfg = configPath + QStringLiteral("legacy.cfg");
        {
            // The inner scope matters: the destructor of QSettings writes the file, and
            // setupFolders() must find it complete on disk.
            QSettings legacy(cfg, QSettings::IniFormat);
            legacy.beginGroup(QStringLiteral("Accounts/") + _state->account()->id() + QStringLiteral("/Folders/legacy"));
            legacy.setValue(QStringLiteral("localPath"), local);
            legacy.setValue(QStringLiteral("targetPath"), QStringLiteral("/legacy"));
            legacy.setValue(QStringLiteral("journalPath"), QStringLiteral(".sync_legacy.db"));
            // One entry with a leading slash and one without. The journal keeps paths relative to
            // the folder, so "/old/" has to arrive there as "old/".
            legacy.setValue(QStringLiteral("blackList"), QStringList({"/old/", "kept/"}));
            legacy.endGroup();
            legacy.beginGroup(QStringLiteral("Accounts/") + _state->account()->id() + QStringLiteral("/Folders/nolocal"));
            // Has a target but no localPath. Such an entry is logged and skipped, which is why the
            // import below counts one folder and not two.
            legacy.setValue(QStringLiteral("targetPath"), QStringLiteral("/x"));
        }

        man().setSyncEnabled(false);
        Test::LogCapture log;
        QCOMPARE(man().setupFolders(), 1);
        QVERIFY(log.hasMessage(QStringLiteral("localPath is empty")));
        QVERIFY(log.hasMessage(QStringLiteral("Legacy selective sync list found:")));
        QVERIFY(log.hasMessage(QStringLiteral("Migrated!")));
        auto *folder = man().folder(QStringLiteral("legacy"));
        QVERIFY(folder);
        bool ok = false;
        const auto blacklist = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::BlackList, &ok);
        QVERIFY(ok);
        QVERIFY2(blacklist.contains(QStringLiteral("old/")), qPrintable(blacklist.join(u',')));
        // The list has moved into the journal and leaves the old file. If it stayed, a later
        // import could bring back entries that the user has removed since.
        QVERIFY(!QSettings(cfg, QSettings::IniFormat).contains(QStringLiteral("Accounts/") + _state->account()->id()
                                                               + QStringLiteral("/Folders/legacy/blackList")));
        QCOMPARE(aliases(man().scheduleQueue()), QStringList({"legacy"}));
        // The accounts were saved, now that they have folders.
        QVERIFY(ConfigFile::settingsWithGroup(QStringLiteral("Accounts"))->childGroups().contains(_state->account()->id()));
        // The configuration directory is shared by all tests, so the old file must not be found
        // again by a later one.
        QFile::remove(cfg);
    }

    // ---- Adding and removing

    void uniqueAliases_data()
    {
        // A free alias is kept as it is. A taken or blocked number is counted up to the next one
        // that is neither, and an empty alias or a taken name gives way to a number, counted from
        // 1.
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QStringList>("blocked");
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList() << QStringList() << "docs" << "docs";
        QTest::newRow("empty") << QStringList() << QStringList() << "" << "1";
        QTest::newRow("2 taken, 3 free") << QStringList({"2"}) << QStringList() << "2" << "3";
        // Counting does not stop at the first successor: 4 is taken, 5 is taken as well, so 6 is
        // the answer.
        QTest::newRow("4 and 5 taken") << QStringList({"4", "5"}) << QStringList() << "4" << "6";
        QTest::newRow("a name taken") << QStringList({"Photos"}) << QStringList() << "Photos" << "1";
        QTest::newRow("blocked 5") << QStringList() << QStringList({"5"}) << "5" << "6";
        // Taken and blocked aliases are skipped in the same walk: 2 belongs to a folder, 3 is only
        // reserved, 4 is free.
        QTest::newRow("successor blocked") << QStringList({"2"}) << QStringList({"3"}) << "2" << "4";
    }

    void uniqueAliases()
    {
        QFETCH(QStringList, taken);
        QFETCH(QStringList, blocked);
        QFETCH(QString, alias);
        QFETCH(QString, expected);
        // Taken aliases are real folders in the map, whereas blocked ones exist only in the set,
        // as after loading a definition that was too new. This way the two sources are tested
        // apart from each other.
        for (const QString &name : std::as_const(taken)) {
            QVERIFY(add(name));
        }
        for (const QString &name : std::as_const(blocked)) {
            FolderManTestAccess::blockedAliases(man()).insert(name);
        }
        auto *folder = man().addFolder(_state, definition(alias, dir(QStringLiteral("new")), QStringLiteral("/new")));
        QCOMPARE(folder->alias(), expected);
        QCOMPARE(man().folder(expected), folder);
        // The manager outlives the data row, so a name left in the set could change the aliases
        // given in later tests.
        FolderManTestAccess::blockedAliases(man()).clear();
    }

    // Adding announces the folder once to the list and names it in a state change, stores it at
    // once and makes the manager its parent. Two folders may share a local directory if their
    // targets differ; the second is then stored in another group than Folders, and a lookup by
    // path still finds the first.
    void addFolderSavesAndSignals()
    {
        QSignalSpy listChanged(&man(), &FolderMan::folderListChanged);
        QSignalSpy stateChanged(&man(), &FolderMan::folderSyncStateChange);
        auto *first = add(QStringLiteral("a"), QStringLiteral("shared"));
        QCOMPARE(listChanged.size(), 1);
        QCOMPARE(stateChanged.first().first().value<Folder *>(), first);
        QVERIFY(first->keepInFoldersGroup());
        QVERIFY(first->parent() == &man());
        QVERIFY(accountSettings()->childGroups().contains(QStringLiteral("Folders")));
        // A second folder on the same local folder goes to the shared group.
        auto def = definition(QStringLiteral("b"), dir(QStringLiteral("shared")), QStringLiteral("/other"));
        auto *second = man().addFolder(_state, def);
        QVERIFY(!second->keepInFoldersGroup());
        QCOMPARE(man().folderForPath(dir(QStringLiteral("shared")) + QStringLiteral("x")), first);
    }

    // A journal that cannot be removed asks the user; Abort adds nothing, Retry tries again.
    void staleJournalAsks()
    {
        const auto def = definition(QStringLiteral("stale"), dir(QStringLiteral("stale")), QStringLiteral("/stale"));
        // The same name that addFolder() works out for this account, so the obstacle sits exactly
        // where the new folder would put its journal.
        const QString journal = QDir(def.localPath).filePath(def.defaultJournalFileName(_state->account()));
        QVERIFY(QDir().mkpath(journal + QStringLiteral("/inside"))); // a folder cannot be removed as a file

        QString text;
        // Has to be armed before addFolder(), which blocks in the dialog until it is answered.
        Test::pressOnNextMessageBox(QStringLiteral("Abort"), &text);
        Test::LogCapture log;
        QCOMPARE(man().addFolder(_state, def), nullptr);
        QVERIFY(log.hasWarning(QStringLiteral("Could not remove old db file at")));
        QCOMPARE(text, QStringLiteral("An old sync journal \"%1\" was found, but could not be removed. Please make sure "
                                      "that no application is currently using it.")
                           .arg(QDir::cleanPath(journal)));
        QVERIFY(man().map().isEmpty());

        // Removes the obstacle before it presses Retry, so the second attempt succeeds and
        // addFolder() returns without asking again. Any other widget is turned down with false.
        // The path is captured by value, since the function runs later, out of the dialog's event
        // loop.
        Test::answerNextModalWidget([journal](QWidget *widget) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box || box->windowTitle() != QStringLiteral("Could not reset folder state")) {
                return false;
            }
            QDir(journal).removeRecursively();
            box->button(QMessageBox::Retry)->click();
            return true;
        });
        QVERIFY(man().addFolder(_state, def));
    }

    // Paused folders count as disabled only while they are loaded.
    void unloadForgetsDisabledFolder()
    {
        auto def = definition(QStringLiteral("paused"), dir(QStringLiteral("paused")));
        def.paused = true;
        auto *folder = man().addFolder(_state, def);
        QVERIFY(FolderManTestAccess::disabledFolders(man()).contains(folder));
        man().unloadFolder(folder);
        QVERIFY(FolderManTestAccess::disabledFolders(man()).isEmpty());
        QVERIFY(!man().folder(QStringLiteral("paused")));
        // unloadFolder() takes the folder out of the map and out of the set of disabled folders
        // but leaves the object alive, so the test has to delete it. The pointer kept in the set
        // would otherwise dangle after this line.
        delete folder;
    }

    // For a folder that is not syncing, removal is complete when the call returns: the object, its
    // journal file, its stored definition and its place in the queue are gone.
    // removeWhileSyncing() covers the case where the object has to stay for a while.
    void removeFolder()
    {
        auto *folder = add(QStringLiteral("gone"));
        QPointer<Folder> guard(folder);
        const QString journal = folder->journalDb()->databaseFilePath();
        QVERIFY(folder->journalDb()->exists());
        QVERIFY(QFile::exists(journal));
        man().setSyncEnabled(false);
        man().scheduleFolder(folder);
        // Set up after the folder was queued, so the single signal expected below can only come
        // from the removal.
        QSignalSpy queueChanged(&man(), &FolderMan::scheduleQueueChanged);
        QSignalSpy listChanged(&man(), &FolderMan::folderListChanged);
        Test::LogCapture log;
        man().removeFolder(folder);
        QVERIFY(log.hasMessage(QStringLiteral("Removing  \"gone\"")));
        QVERIFY(!guard);
        QVERIFY(man().map().isEmpty());
        QVERIFY(man().scheduleQueue().isEmpty());
        QCOMPARE(queueChanged.size(), 1);
        QCOMPARE(listChanged.size(), 1);
        QVERIFY(!QFile::exists(journal));
        QVERIFY(accountSettings()->value(QStringLiteral("Folders/gone/localPath")).isNull());

        // Null is tolerated and merely logged.
        man().removeFolder(nullptr);
        QVERIFY(log.hasMessage(QStringLiteral("Can not remove null folder")));
    }

    // A folder removed while it syncs leaves the map at once; the queue moves on and the object
    // goes only once its aborted run has ended.
    void removeWhileSyncing()
    {
        auto *busy = add(QStringLiteral("a"));
        auto *next = add(QStringLiteral("b"));
        // The delayed listing keeps the run of a going while b is queued and a is removed.
        slowListings(800);
        man().scheduleFolderForImmediateSync(busy);
        QTRY_VERIFY(busy->isBusy());
        man().setSyncEnabled(false);
        // Gives the queue a successor. Only with a second folder waiting can the test tell whether
        // the manager moves on after the removal.
        man().scheduleFolder(next);
        man().setSyncEnabled(true);

        Test::LogCapture log;
        FolderManTestAccess::runEtagJobIfPossible(man(), busy);
        QVERIFY(log.hasMessage(QStringLiteral("Can not run etag job: Sync is running")));

        QPointer<Folder> guard(busy);
        // Kept for comparing addresses only and never dereferenced: when it is used again the
        // object is gone and the guard has turned null.
        const Folder *removed = busy;
        QSignalSpy listChanged(&man(), &FolderMan::folderListChanged);
        // Created before the removal because b may start before the guard is seen to be null. The
        // check at the end accepts both a start already recorded and one still to come.
        QSignalSpy nextStarted(next, &Folder::syncStarted);
        man().removeFolder(busy);
        QCOMPARE(listChanged.size(), 1);
        QVERIFY(!man().folder(QStringLiteral("a")));
        QVERIFY(guard);
        // Out of the map does not mean finished: the folder stays the current one until its
        // aborted run reports its end, which keeps another run from starting beside it.
        QCOMPARE(man().currentSyncFolder(), guard.data());
        QTRY_VERIFY_WITH_TIMEOUT(!guard, 20000);
        QVERIFY(man().currentSyncFolder() != removed);
        QVERIFY(!nextStarted.isEmpty() || nextStarted.wait(20000));
        server().state().clearFaults();
    }

    // Starts a folder's run as the queue does; returns while the engine's start is still queued.
    Folder *startRunNotBegun(const QString &alias)
    {
        // Schedules with syncing off, so that the start timer cannot get ahead, and then calls the
        // start slot by hand. The slot makes the folder the current one, but the engine begins
        // only when control returns to the event loop.
        auto *folder = add(alias);
        man().setSyncEnabled(false);
        man().scheduleFolder(folder);
        man().setSyncEnabled(true);
        man().slotStartScheduledFolderSync();
        // Null means that the run had already begun. The callers check for it and fail there,
        // instead of testing some other moment than the one they are about.
        return folder->isBusy() ? nullptr : man().currentSyncFolder();
    }

    // A folder removed in that moment never reports the run's end: the queue goes on at once
    // instead of waiting for it forever.
    void removeWhileItsRunIsStarting()
    {
        auto *starting = startRunNotBegun(QStringLiteral("a"));
        QVERIFY(starting);
        auto *next = add(QStringLiteral("b"));
        man().scheduleFolder(next);
        QSignalSpy nextFinished(next, &Folder::syncFinished);
        man().removeFolder(starting);
        // Checked directly after the call, without an event loop in between: with no run begun
        // there is no end to wait for, so the place of the current folder has to be free at once.
        QVERIFY(!man().currentSyncFolder());
        QVERIFY(nextFinished.wait(30000));
    }

    // A wiped one goes at once too: no run starts on the wiped folder.
    void wipeWhileItsRunIsStarting()
    {
        // A guarded pointer, because the wipe is expected to delete the folder before it returns.
        QPointer<Folder> starting = startRunNotBegun(QStringLiteral("a"));
        QVERIFY(starting);
        man().slotWipeFolderForAccount(_state);
        QVERIFY(!starting);
        QVERIFY(!man().isAnySyncRunning());
    }

    // ---- Lookups

    // By the file system's case rule: with names that differ in case being two files, two such
    // folders are told apart.
    void folderForPath()
    {
        // The aliases decide who wins where the file system ignores case: both folders then match
        // the path, and a comes before b.
        auto *upper = add(QStringLiteral("a"), QStringLiteral("Sync"));
        auto *lower = add(QStringLiteral("b"), QStringLiteral("sync"));
        const QString root = _root->path();
        QCOMPARE(man().folderForPath(root + QStringLiteral("/Sync/a.txt")), upper);
        QCOMPARE(man().folderForPath(root + QStringLiteral("/Sync")), upper);
        // A common beginning is not enough. The match has to end at a separator, so Syncing does
        // not belong to Sync.
        QCOMPARE(man().folderForPath(root + QStringLiteral("/Syncing")), nullptr);
        // The path is cleaned before it is compared; taken literally it would begin with /Sync/
        // and point to the wrong folder.
        QCOMPARE(man().folderForPath(root + QStringLiteral("/Sync/../sync/x")), Utility::fsCasePreserving() ? upper : lower);
        QCOMPARE(man().folderForPath(root + QStringLiteral("/sync/a.txt")), Utility::fsCasePreserving() ? upper : lower);
        QCOMPARE(man().folderForPath(root + QStringLiteral("/SYNC/a.txt")), Utility::fsCasePreserving() ? upper : nullptr);
    }

    void lookups()
    {
        auto *photos = add(QStringLiteral("photos"));
        auto *docs = add(QStringLiteral("docs"));
        QVERIFY(Test::writeFile(photos->path(), QStringLiteral("sub/p.jpg"), "p"));
        // The path works with and without a leading slash, and the answer holds only files that
        // exist locally, which is why missing.jpg gives an empty list. An empty account pointer
        // does not restrict the search; another account finds nothing.
        QCOMPARE(man().localFilesForServerPath(QStringLiteral("photos/sub/p.jpg"), {}),
                 QStringList({photos->cleanPath() + QStringLiteral("/sub/p.jpg")}));
        QCOMPARE(man().localFilesForServerPath(QStringLiteral("/photos/missing.jpg"), {}), QStringList());
        QCOMPARE(man().localFilesForServerPath(QStringLiteral("/photos/sub/p.jpg"), Account::create()), QStringList());
        QCOMPARE(man().folder(QString()), nullptr);
        QCOMPARE(man().folder(QStringLiteral("docs")), docs);

        // The path comes in absolute and without a trailing slash and is stored relative to the
        // folder as "sub/". Allowing it again removes exactly that entry. Both calls return the
        // folder they changed, or nullptr for a path outside all folders.
        QCOMPARE(man().blacklistFolderPath(photos->cleanPath() + QStringLiteral("/sub")), photos);
        bool ok = false;
        QCOMPARE(photos->journalDb()->getSelectiveSyncList(SyncJournalDb::BlackList, &ok),
                 QStringList({"sub/"}));
        QCOMPARE(man().whitelistFolderPath(photos->cleanPath() + QStringLiteral("/sub")), photos);
        QCOMPARE(photos->journalDb()->getSelectiveSyncList(SyncJournalDb::BlackList, &ok), QStringList());
        QCOMPARE(man().blacklistFolderPath(_root->path() + QStringLiteral("/elsewhere")), nullptr);

        // The hidden-files flag: the first folder's, set on all and saved.
        man().setIgnoreHiddenFiles(false);
        QVERIFY(!man().ignoreHiddenFiles());
        QVERIFY(!accountSettings()->value(QStringLiteral("Folders/photos/ignoreHiddenFiles")).toBool());
        man().setIgnoreHiddenFiles(true);
        QVERIFY(man().ignoreHiddenFiles());
        QVERIFY(docs->ignoreHiddenFiles());
    }

    // ---- The queue

    void delays_data()
    {
        // The wait grows with the square root of the last duration and reaches 60 s at 1440 s. For
        // 10 s the ratio is 1/144, its root 1/12, so the wait is 5 s; for 1000 s the root is 5/6,
        // which gives 50 s. The result is kept between 100 ms and 60 s: 1 ms would give 50 ms and
        // is raised to 100.
        QTest::addColumn<qint64>("lastDuration"); // -1: no last run
        QTest::addColumn<qint64>("sinceLast");
        QTest::addColumn<bool>("immediately");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("no last run") << qint64(-1) << qint64(0) << false << qint64(100);
        QTest::newRow("1 ms") << qint64(1) << qint64(0) << false << qint64(100);
        QTest::newRow("10 s") << qint64(10000) << qint64(0) << false << qint64(5000);
        QTest::newRow("1000 s") << qint64(1000000) << qint64(0) << false << qint64(50000);
        QTest::newRow("1440 s") << qint64(1440000) << qint64(0) << false << qint64(60000);
        QTest::newRow("a day") << qint64(86400000) << qint64(0) << false << qint64(60000);
        // The time since the last run counts towards the wait: 5000 minus 2000 leaves 3000. In the
        // next row 6000 have passed, more than the whole wait, and the result is 1 ms rather than
        // zero or a negative number.
        QTest::newRow("10 s, ended 2 s ago") << qint64(10000) << qint64(2000) << false << qint64(3000);
        QTest::newRow("10 s, ended 6 s ago") << qint64(10000) << qint64(6000) << false << qint64(1);
        QTest::newRow("immediately") << qint64(10000) << qint64(0) << true << qint64(0);
    }

    void delays()
    {
        QFETCH(qint64, lastDuration);
        QFETCH(qint64, sinceLast);
        QFETCH(bool, immediately);
        QFETCH(qint64, expected);
        // The table uses -1 for "never ran", because a duration of 0 is a legitimate value and
        // must not be mixed up with a missing one.
        const auto last = lastDuration < 0 ? std::nullopt : std::optional(std::chrono::milliseconds(lastDuration));
        QCOMPARE(FolderMan::nextSyncDelay(last, std::chrono::milliseconds(sinceLast), immediately).count(), expected);
    }

    void failureDelays()
    {
        // The wait rises in steps with the number of failures: none up to 2, then 10 s, from 5 on
        // 30 s, from 7 on 60 s and no further. The values come back in full although init() set a
        // divisor, so that divisor is applied only where the wait is used.
        const QList<QPair<int, qint64>> table = {{0, 0},      {2, 0},      {3, 10000},  {4, 10000},
                                                 {5, 30000},  {6, 30000},  {7, 60000},  {50, 60000}};
        for (const auto &[failures, delay] : table) {
            QCOMPARE(FolderMan::failureDelay(failures).count(), delay);
        }
    }

    // Folders queue once each, the front-of-queue goes first, and the queue starts one folder at
    // a time, never two at once, held while syncing is disabled.
    void queueRunsOneAtATime()
    {
        auto *a = add(QStringLiteral("a"));
        auto *b = add(QStringLiteral("b"));
        auto def = definition(QStringLiteral("c"), dir(QStringLiteral("c")));
        def.paused = true;
        auto *paused = man().addFolder(_state, def);

        man().setSyncEnabled(false);
        Test::LogCapture log;
        man().scheduleFolder(a);
        QVERIFY(log.hasMessage(QStringLiteral("Schedule folder a to sync!")));
        QVERIFY(man().startSyncTimer().isActive());
        // Remembered to show that later scheduling does not restart the timer. If it did, a steady
        // flow of requests could keep putting off the start.
        const int remaining = man().startSyncTimer().remainingTime();
        man().scheduleFolder(a);
        QVERIFY(log.hasMessage(QStringLiteral("Sync for folder a already scheduled, do not enqueue!")));
        man().scheduleFolderNext(b);
        QVERIFY(log.hasMessage(QStringLiteral("Schedule folder b to sync! Front-of-queue.")));
        QVERIFY(man().startSyncTimer().remainingTime() <= remaining); // never re-armed
        man().scheduleFolder(paused);
        man().scheduleFolderNext(paused);
        // The paused folder is turned away by both ways into the queue, hence two lines.
        QCOMPARE(log.countContaining(QStringLiteral("Folder is not ready to sync, not scheduled!")), 2);
        QCOMPARE(aliases(man().scheduleQueue()), QStringList({"b", "a"}));

        // Disabled: the start slot holds the queue.
        QTRY_VERIFY(log.hasMessage(QStringLiteral("FolderMan: Syncing is disabled, no scheduling.")));
        // The start slot has run and refused. The queue must be unchanged afterwards, otherwise
        // switching syncing off would lose requests.
        QCOMPARE(aliases(man().scheduleQueue()), QStringList({"b", "a"}));

        QStringList started;
        // Sampled whenever a run starts: if the other folder is busy at that moment, two runs
        // overlap. The flag is only ever set, so a single overlap is enough to fail the test at
        // the end.
        bool overlapped = false;
        for (auto *folder : {a, b}) {
            connect(folder, &Folder::syncStarted, this, [&, folder] {
                started.append(folder->alias());
                overlapped = overlapped || (folder == a ? b : a)->isBusy();
            });
        }
        // Folder a is the second of the two, so its end means that both have run.
        QSignalSpy aFinished(a, &Folder::syncFinished);
        man().setSyncEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(aFinished.size() == 1, 30000);
        QCOMPARE(started, QStringList({"b", "a"}));
        QVERIFY(!overlapped);
        QVERIFY(log.hasMessage(QStringLiteral(">========== Sync started for folder")));
        QVERIFY(log.hasMessage(QStringLiteral("<========== Sync finished for folder")));
        QVERIFY(log.hasMessage(QStringLiteral("Starting the next scheduled sync in")));
    }

    // A folder that keeps failing waits before it is queued; one removed while it waits is not
    // queued at all.
    void failingFolderWaits()
    {
        auto *a = add(QStringLiteral("a"));
        auto *b = add(QStringLiteral("b"));
        man().setSyncEnabled(false);
        // Three failures are the first count that brings a delay: 10 s, here 10 ms. The queue is
        // therefore still empty right after the call and holds a shortly afterwards.
        FolderTestAccess::setFailures(*a, 3);
        Test::LogCapture log;
        man().scheduleFolder(a);
        QVERIFY(log.hasWarning(QStringLiteral("going to delay the next sync run due to too many synchronization errors")));
        QVERIFY(man().scheduleQueue().isEmpty());
        QTRY_COMPARE(aliases(man().scheduleQueue()), QStringList({"a"}));

        // Already queued: only the start waits.
        QTest::qWait(50);
        // Emptied so that the lines looked for next can only come from the second request.
        log.clear();
        man().scheduleFolder(a);
        QVERIFY(log.hasMessage(QStringLiteral("already scheduled")));
        QVERIFY(log.hasWarning(QStringLiteral("going to delay")));
        QCOMPARE(aliases(man().scheduleQueue()), QStringList({"a"}));

        // Seven failures give 60 ms. Removing b before they have passed leaves a pending request
        // for a folder that no longer exists, and it must neither queue nor touch it.
        FolderTestAccess::setFailures(*b, 7);
        man().scheduleFolder(b);
        man().removeFolder(b);
        QTest::qWait(150); // the 60 s delay, divided by 1000, has passed
        QCOMPARE(aliases(man().scheduleQueue()), QStringList({"a"}));
    }

    // At each tick a folder comes back when it has not synced for longer than the force-sync
    // interval, or when a retry is due: 10 s after the end of a first failed run or of a run
    // whose engine asked to try again later, 60 s after a second failed run. From the third
    // failure on only a try-later request brings it back.
    void scheduleByTime_data()
    {
        // Each row describes a folder at the moment of the tick. Most come in pairs just before
        // and just after a limit, such as 9 s and 10.5 s, so a shifted limit fails one of the two.
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("anotherSyncNeeded");
        QTest::addColumn<qint64>("sinceLast"); // ms since the last run ended
        QTest::addColumn<QString>("hold"); // what keeps the folder from syncing: paused, disconnected, etag
        QTest::addColumn<QString>("expected"); // the line that schedules it; empty: not scheduled
        const QString overdue = QStringLiteral("Scheduling folder \"a\" because it has been");
        // The wording of the manager's log line, with the engine's request as a number. It tells a
        // retry from an overdue folder, as both end up in the queue the same way.
        const auto retry = [](int failures, int another) {
            return QStringLiteral("Scheduling folder \"a\" , the last %1 syncs failed , anotherSyncNeeded %2")
                .arg(failures)
                .arg(another);
        };
        // The two hours of the default force-sync interval and half a second more, since the
        // interval has to be exceeded.
        const qint64 pastForceSync = 2 * 3600 * 1000 + 500;
        QTest::newRow("just ended") << 0 << int(NoRerun) << qint64(0) << "" << "";
        QTest::newRow("an hour ago") << 0 << int(NoRerun) << qint64(3600000) << "" << "";
        QTest::newRow("past the force-sync interval") << 0 << int(NoRerun) << pastForceSync << "" << overdue;
        // Being overdue wins over the failures: even at 5, where no retry would come, the folder
        // is brought back.
        QTest::newRow("failing, past the force-sync interval") << 5 << int(NoRerun) << pastForceSync << "" << overdue;
        QTest::newRow("one failure, 9 s ago") << 1 << int(NoRerun) << qint64(9000) << "" << "";
        QTest::newRow("one failure, 10.5 s ago") << 1 << int(NoRerun) << qint64(10500) << "" << retry(1, 0);
        QTest::newRow("two failures, 59 s ago") << 2 << int(NoRerun) << qint64(59000) << "" << "";
        QTest::newRow("two failures, 61 s ago") << 2 << int(NoRerun) << qint64(61000) << "" << retry(2, 0);
        QTest::newRow("three failures, an hour ago") << 3 << int(NoRerun) << qint64(3600000) << "" << "";
        QTest::newRow("try later, 9 s ago") << 0 << int(RerunLater) << qint64(9000) << "" << "";
        QTest::newRow("try later, 10.5 s ago") << 0 << int(RerunLater) << qint64(10500) << "" << retry(0, 2);
        // The pause before a try-later run depends on the failures too: 10 s for a folder without
        // any, 60 s after three.
        QTest::newRow("try later, three failures, 59 s ago") << 3 << int(RerunLater) << qint64(59000) << "" << "";
        QTest::newRow("try later, three failures, 61 s ago") << 3 << int(RerunLater) << qint64(61000) << "" << retry(3, 2);
        // A rerun asked for soon is not the business of this tick, so even 61 s do not bring the
        // folder back here.
        QTest::newRow("rerun soon is no retry") << 0 << int(RerunSoon) << qint64(61000) << "" << "";
        QTest::newRow("paused, retry due") << 1 << int(NoRerun) << qint64(61000) << "paused" << "";
        QTest::newRow("paused, overdue") << 0 << int(NoRerun) << pastForceSync << "paused" << "";
        QTest::newRow("disconnected, retry due") << 1 << int(NoRerun) << qint64(61000) << "disconnected" << "";
        QTest::newRow("own ETag request pending, overdue") << 0 << int(NoRerun) << pastForceSync << "etag" << "";
    }

    void scheduleByTime()
    {
        QFETCH(int, failures);
        QFETCH(int, anotherSyncNeeded);
        QFETCH(qint64, sinceLast);
        QFETCH(QString, hold);
        QFETCH(QString, expected);
        auto *folder = add(QStringLiteral("a"));
        man().setSyncEnabled(false);
        if (hold == QLatin1String("paused")) {
            // The three holds differ in where they sit: in the folder, in the account, or in an
            // ETag request that is still waiting for its answer. Each alone must stop a folder
            // that would otherwise be due.
            folder->setSyncPaused(true);
        } else if (hold == QLatin1String("disconnected")) {
            _state->setState(AccountState::Disconnected);
        } else if (hold == QLatin1String("etag")) {
            QMetaObject::invokeMethod(folder, "slotRunEtagJob");
            QVERIFY(folder->etagJob());
        }
        FolderTestAccess::setFailures(*folder, failures);
        SyncEngineTestAccess::setAnotherSyncNeeded(folder->syncEngine(), AnotherSyncNeeded(anotherSyncNeeded));
        // Set last, so that little time passes before the tick. The rows at 9 s and 59 s have just
        // one second to spare before they would count as due.
        FolderTestAccess::setLastSyncDoneAgo(*folder, std::chrono::milliseconds(sinceLast));

        Test::LogCapture log;
        man().slotScheduleFolderByTime();
        // For rows without a line nothing may be scheduled, neither directly nor through a delayed
        // enqueue, so both the log and the queue are checked.
        if (expected.isEmpty()) {
            QVERIFY(!log.hasMessage(QStringLiteral("Schedule folder")));
            QVERIFY(man().scheduleQueue().isEmpty());
            return;
        }
        QVERIFY2(log.hasMessage(expected), qPrintable(expected));
        QVERIFY(log.hasMessage(QStringLiteral("Schedule folder a to sync!")));
        // From the third failure on the enqueue itself waits (divided by 1000 here).
        QCOMPARE(log.hasWarning(QStringLiteral("going to delay the next sync run")), failures >= 3);
        QTRY_VERIFY(!man().scheduleQueue().isEmpty());
        // The manager's own tick may have come meanwhile and added a second delayed entry.
        QStringList queued = aliases(man().scheduleQueue());
        queued.removeDuplicates();
        QCOMPARE(queued, QStringList({"a"}));
    }

    // The force-sync interval is read at every tick: a changed setting counts from the next one,
    // for every folder in alias order.
    void scheduleByTimeReadsInterval()
    {
        // Writes the setting straight into the configuration file, where a valid value is stored
        // and an invalid one removes the key and so brings back the default.
        const auto setForceSyncInterval = [](const QVariant &value) {
            QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
            settings.beginGroup(ConfigFile().defaultConnectionGroupName());
            if (value.isValid()) {
                settings.setValue(QStringLiteral("forceSyncInterval"), value);
            } else {
                settings.remove(QStringLiteral("forceSyncInterval"));
            }
        };
        // Runs on a failed check as well. A leftover short interval would make folders of later
        // tests overdue.
        const auto restore = qScopeGuard([&] { setForceSyncInterval(QVariant()); });
        // Added in reverse, so that the expected order a, c can only come from the aliases and not
        // from the order of adding.
        auto *c = add(QStringLiteral("c"));
        auto *b = add(QStringLiteral("b"));
        auto *a = add(QStringLiteral("a"));
        man().setSyncEnabled(false);
        FolderTestAccess::setLastSyncDoneAgo(*a, 45s);
        FolderTestAccess::setLastSyncDoneAgo(*b, 20s);
        FolderTestAccess::setLastSyncDoneAgo(*c, 45s);

        man().slotScheduleFolderByTime();
        QVERIFY(man().scheduleQueue().isEmpty());
        // With 40 s, a and c at 45 s are overdue and b at 20 s is not. Before the change the
        // default of two hours left all three alone, which shows that no restart is needed for the
        // new value.
        setForceSyncInterval(40000);
        man().slotScheduleFolderByTime();
        QCOMPARE(aliases(man().scheduleQueue()), QStringList({"a", "c"}));
    }

    // Forcing a folder resumes it if it is paused, puts it at the front of the queue and makes
    // room by ending the current run. The interrupted folder is queued again behind it, so its
    // work is postponed and not lost, and the forced one starts only after the other has stopped.
    void forceSync()
    {
        auto *a = add(QStringLiteral("a"));
        auto *b = add(QStringLiteral("b"));
        slowListings(500);
        man().scheduleFolderForImmediateSync(a);
        QTRY_VERIFY(a->isBusy());
        b->setSyncPaused(true);
        QSignalSpy bStarted(b, &Folder::syncStarted);
        man().forceSyncForFolder(b);
        QVERIFY(!b->syncPaused());
        QCOMPARE(aliases(man().scheduleQueue()).first(), QStringLiteral("b"));
        QVERIFY(aliases(man().scheduleQueue()).contains(QStringLiteral("a")));
        QVERIFY(bStarted.wait(20000));
        QVERIFY(!a->isBusy());
        server().state().clearFaults();
    }

    // A folder queued again while it syncs keeps the running sync's result: an upload that
    // failed before still fails the run, which reports its own end.
    void queuedAgainWhileSyncing()
    {
        auto *folder = add(QStringLiteral("a"));
        QVERIFY(Test::writeFile(dir(QStringLiteral("a")), QStringLiteral("bad.txt"), "x"));
        QVERIFY(Test::writeFile(dir(QStringLiteral("a")), QStringLiteral("slow.txt"), "y"));
        Test::answer(server(), "PUT", QStringLiteral("*/bad.txt"), 500, "<d:error xmlns:d=\"DAV:\"/>");
        // The second upload holds the run open for 1.5 s, which gives the test time to see the
        // failed one recorded and to queue the folder again before the run ends.
        auto slow = Test::faultOn("PUT", QStringLiteral("*/slow.txt"));
        slow.delayMs = 1500;
        server().state().addFault(slow);
        QSignalSpy finished(folder, &Folder::syncFinished);
        man().scheduleFolderForImmediateSync(folder);
        QTRY_VERIFY_WITH_TIMEOUT(folder->syncResult().numErrorItems() == 1, 20000);
        QVERIFY(folder->isBusy());

        man().scheduleFolder(folder);
        man().scheduleFolderNext(folder);
        // Queuing must not reset the result of the run that is still going; the error would then
        // vanish and the run would end as a success.
        QCOMPARE(folder->syncResult().numErrorItems(), 1);
        QVERIFY(finished.wait(20000));
        const auto result = finished.first().first().value<SyncResult>();
        QCOMPARE(result.status(), SyncResult::Error);
        QVERIFY(result.errorStrings().join(QString()).contains(QStringLiteral("bad.txt")));
        QVERIFY(settle());
        server().state().clearFaults();
    }

    // Account and folder events feed the queue.
    void accountAndFolderEvents()
    {
        auto *a = add(QStringLiteral("a"));
        auto *b = add(QStringLiteral("b"));
        man().setSyncEnabled(false);
        Test::LogCapture log;

        // Travels through the connection made in initTestCase(), so this tests the wiring and the
        // slot together. Losing the account empties the queue, and getting it back queues all its
        // folders in alias order.
        _state->setState(AccountState::Disconnected);
        QVERIFY(log.hasMessage(QStringLiteral("disconnected or paused, terminating or descheduling sync folders")));
        QVERIFY(man().scheduleQueue().isEmpty());
        _state->setState(AccountState::Connected);
        QVERIFY(log.hasMessage(QStringLiteral("connected, scheduling its folders")));
        QCOMPARE(aliases(man().scheduleQueue()), QStringList({"a", "b"}));
        _state->setState(AccountState::Disconnected);
        QVERIFY(man().scheduleQueue().isEmpty());
        _state->setState(AccountState::Connected);

        // Pause and resume.
        a->setSyncPaused(true);
        QVERIFY(FolderManTestAccess::disabledFolders(man()).contains(a));
        a->setSyncPaused(false);
        QVERIFY(!FolderManTestAccess::disabledFolders(man()).contains(a));

        // An unsupported server pauses the account's folders.
        _state->account()->setServerVersion(QStringLiteral("5.0.0"));
        // The slot is called by hand, with a version too old to be supported set just before.
        man().slotServerVersionChanged(_state->account());
        QVERIFY(log.hasWarning(QStringLiteral("The server version is unsupported: \"5.0.0\" pausing all folders on the account")));
        QVERIFY(a->syncPaused() && b->syncPaused());
        // The account is shared, so the version goes back to empty, and both folders are resumed
        // after that; the manager had paused them and does not undo it by itself here.
        _state->account()->setServerVersion(QString());
        a->setSyncPaused(false);
        b->setSyncPaused(false);

        // State changes of a folder are passed on.
        QSignalSpy stateChanged(&man(), &FolderMan::folderSyncStateChange);
        emit a->syncStateChange();
        QCOMPARE(stateChanged.last().first().value<Folder *>(), a);
        // A change that concerns the manager as a whole is announced with a null folder. Receivers
        // of this signal have to expect that.
        man().setSyncEnabled(true);
        QCOMPARE(stateChanged.last().first().value<Folder *>(), nullptr);
    }

    void lockedFilesAndRestart()
    {
        auto *a = add(QStringLiteral("a"));
        Test::LogCapture log;
        man().slotSyncOnceFileUnlocks(a->path() + QStringLiteral("doc.odt"));
        QVERIFY(log.hasMessage(QStringLiteral("Watching for lock of")));

        QVERIFY(Test::writeFile(a->path(), QStringLiteral("doc.odt"), "d"));
        // The unlocked file is passed on to the folder that contains it. The second path lies
        // outside all folders and is dropped silently, so just one signal arrives.
        QSignalSpy changed(a, &Folder::watchedFileChangedExternally);
        man().slotWatchedFileUnlocked(a->path() + QStringLiteral("doc.odt"));
        man().slotWatchedFileUnlocked(_root->path() + QStringLiteral("/nowhere/doc.odt"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().toString(), a->path() + QStringLiteral("doc.odt"));

        QVERIFY(!man().appRestartRequired());
        man().slotScheduleAppRestart();
        QVERIFY(man().appRestartRequired());
        QVERIFY(log.hasMessage(QStringLiteral("Application restart requested!")));
        // Called by name because it is not public. With no request waiting, this slot gets to the
        // requested restart; here it only logs that none takes place.
        QMetaObject::invokeMethod(&man(), "slotRunOneEtagJob");
        QVERIFY(log.hasMessage(QStringLiteral("On this platform we do not restart.")));
    }

    // ---- ETag polling

    void etagRules()
    {
        auto *queued = add(QStringLiteral("queued"));
        auto *fresh = add(QStringLiteral("fresh"));
        auto def = definition(QStringLiteral("paused"), dir(QStringLiteral("paused")));
        def.paused = true;
        auto *paused = man().addFolder(_state, def);
        man().setSyncEnabled(false);
        man().scheduleFolder(queued);

        // One folder for each reason not to poll right away. The first two are refusals. The third
        // is only put off: a folder added a moment ago counts as recently synced and is polled
        // when the interval has passed.
        const QList<QPair<Folder *, QString>> table = {
            {queued, QStringLiteral("Can not run etag job: Folder is already scheduled")},
            {paused, QStringLiteral("Can not run etag job: Folder is disabled")},
            {fresh, QStringLiteral("Polling the server once an interval has passed since the last sync, in ")},
        };
        for (const auto &[folder, text] : table) {
            // A new capture for each row, so a line logged for an earlier folder cannot satisfy a
            // later one.
            Test::LogCapture log;
            FolderManTestAccess::runEtagJobIfPossible(man(), folder);
            QVERIFY2(log.hasMessage(text), qPrintable(text));
        }

        // A folder whose own request is pending.
        QMetaObject::invokeMethod(fresh, "slotRunEtagJob");
        // Makes sure the request is still under way. Without it the check below would end in a
        // different branch.
        QVERIFY(fresh->etagJob());
        Test::LogCapture log;
        FolderManTestAccess::runEtagJobIfPossible(man(), fresh);
        QVERIFY(log.hasMessage(QStringLiteral("Can not run etag job: Folder is busy")));

        // The tick polls every folder of an account without push.
        log.clear();
        man().slotEtagPollTimerTimeout();
        QVERIFY(log.hasMessage(QStringLiteral("Etag poll timer timeout")));
        QVERIFY(log.hasMessage(QStringLiteral("Folders to sync: 3")));
        QVERIFY(log.hasMessage(QStringLiteral("Number of folders that don't use push notifications: 3")));
        // Counts the folders that the tick goes through, the queued and the paused one included.
        // The line does not mean that a request was sent for each.
        QCOMPARE(log.countContaining(QStringLiteral("Run etag job on folder")), 3);
    }

    // A tick that comes just before a whole interval has passed since the last sync does not
    // cost a server change made right after that sync a whole extra interval: the folder polls
    // once the interval has passed, and the change arrives within one interval plus its sync.
    void pollDueAfterRecentSync()
    {
        auto *folder = add(QStringLiteral("polled"));
        QSignalSpy started(folder, &Folder::syncStarted);
        QSignalSpy finished(folder, &Folder::syncFinished);
        man().scheduleFolderForImmediateSync(folder);
        QVERIFY(finished.wait(20000));
        // The follow-up runs a first sync asks for end before the change: none takes it along.
        for (int runs = 1; started.wait(500); ++runs) {
            // A limit for the follow-up runs: a fifth one fails the test instead of keeping it
            // here for good.
            QVERIFY(runs < 5);
            QVERIFY(settle());
        }
        QVERIFY(settle());
        started.clear();
        finished.clear();

        const auto interval = 1000ms;
        // The tick comes 850 ms after the sync, 150 ms too early for a poll, and the timer's next
        // tick is a whole second later. Waiting for that one would mean at least 1850 ms; the
        // folder has to arrange its own poll at 1000 ms.
        const auto sinceSync = interval - 150ms;
        // Gives the shared manager its regular 30 s interval back, even if a check fails on the
        // way.
        const auto restore = qScopeGuard([this] { FolderManTestAccess::startPollTimer(man(), 30s); });
        // Written directly into the server's storage, so the client can learn of it only by
        // polling. The name outside ASCII has to survive the transfer as well.
        QVERIFY(Test::writeFile(_fixture->serverRoot() + QStringLiteral("/polled"), QStringLiteral("Übersicht/🎉 été.txt"),
                                "changed"));
        const auto syncEnd = std::chrono::steady_clock::now() - sinceSync;
        FolderTestAccess::setLastSyncDoneAgo(*folder, sinceSync);
        // The tick, with the timer's next one a whole interval away.
        FolderManTestAccess::startPollTimer(man(), interval);
        man().slotEtagPollTimerTimeout();

        QVERIFY(started.wait(10000));
        const auto syncStart = std::chrono::steady_clock::now();
        QVERIFY(finished.size() == 1 || finished.wait(20000));
        const auto arrival = std::chrono::steady_clock::now();
        QCOMPARE(Test::readFile(dir(QStringLiteral("polled")), QStringLiteral("Übersicht/🎉 été.txt")), "changed");
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(arrival - syncEnd);
        const auto sync = std::chrono::duration_cast<std::chrono::milliseconds>(arrival - syncStart);
        // The time of the sync itself is measured and allowed on top, so a slow machine does not
        // fail the test. The remaining 300 ms of slack are well below the 850 ms that waiting for
        // the next timer tick would add.
        QVERIFY2(took <= interval + sync + 300ms,
                 qPrintable(QStringLiteral("arrived %1 ms after the last sync, its own sync took %2 ms")
                                .arg(took.count())
                                .arg(sync.count())));
    }

    // One ETag request at a time across all folders, in alias order; the next starts when the
    // previous request object is gone. A changed ETag queues the folder.
    void etagRequestsOneAtATime()
    {
        auto *a = add(QStringLiteral("a"));
        auto *b = add(QStringLiteral("b"));
        man().setSyncEnabled(false);
        // When each listing reaches the server; each is answered 300 ms later.
        struct Arrival
        {
            QString path;
            std::chrono::steady_clock::time_point time;
        };
        // The hook and the test both use the list, so each takes the lock first. Shared ownership
        // keeps list and lock alive as long as the fault rule holds the hook, which lasts until
        // cleanup() even when a check ends this function early.
        auto arrivals = std::make_shared<QList<Arrival>>();
        auto lock = std::make_shared<QMutex>();
        auto rule = Test::faultOn("PROPFIND", QStringLiteral("*"));
        rule.delayMs = 300;
        rule.hook = [arrivals, lock](const TestServer::HttpRequest &request) {
            const QMutexLocker locker(lock.get());
            // Asking for an ETag is a listing of depth 0. Without this filter the listings of
            // other runs would be counted and the comparison with exactly two would fail.
            if (request.headers.value("Depth") == "0") { // not the listings of the runs that follow
                arrivals->append({request.segments.join(QLatin1Char('/')), std::chrono::steady_clock::now()});
            }
        };
        server().state().addFault(rule);

        Test::LogCapture log;
        // Asked for in the order b, a, while the server has to see a first: the order follows the
        // aliases and not the calls.
        QMetaObject::invokeMethod(b, "slotRunEtagJob");
        QMetaObject::invokeMethod(a, "slotRunEtagJob");
        // Both request objects exist already, although only one may be on its way. The guards turn
        // null as each is deleted, which is what lets the next one go.
        QPointer<RequestEtagJob> first = a->etagJob();
        QPointer<RequestEtagJob> second = b->etagJob();
        QVERIFY(first && second);
        std::chrono::steady_clock::time_point firstGone;
        connect(first, &QObject::destroyed, this, [&firstGone] { firstGone = std::chrono::steady_clock::now(); });
        QTRY_VERIFY(!first);
        QTRY_VERIFY(!second);

        const QMutexLocker locker(lock.get());
        QCOMPARE(arrivals->size(), 2);
        QVERIFY(arrivals->at(0).path.endsWith(QLatin1String("/a")));
        QVERIFY(arrivals->at(1).path.endsWith(QLatin1String("/b")));
        // With 300 ms for each answer, two requests sent together would arrive long before the
        // first object is gone, so this comparison would catch them.
        QVERIFY(arrivals->at(1).time >= firstGone);
        // Both ETags were new to the folders, so both were queued.
        QTRY_VERIFY(log.hasMessage(QStringLiteral("Schedule folder b to sync!")));
        QVERIFY(log.hasMessage(QStringLiteral("Schedule folder a to sync!")));
    }

    // ---- Push

    void pushReactions()
    {
        // The push socket logs in with the password.
        _state->account()->setCredentials(new Test::HttpTestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        // Push is switched on at the server before its capabilities are read into the account,
        // because the account learns from them that push exists. Only after that can its push
        // object be expected.
        server().state().setPushEnabled(true);
        _state->account()->setCapabilities(server().state().capabilities().toVariantMap());
        auto *push = _state->account()->pushNotifications();
        QVERIFY(push);
        QTRY_VERIFY(push->isReady());

        auto *a = add(QStringLiteral("a"));
        auto *b = add(QStringLiteral("b"));
        man().setSyncEnabled(false);
        Test::LogCapture log;
        QVERIFY(man().pushNotificationsFilesReady(_state->account()));

        // Polling leaves the account out.
        man().slotEtagPollTimerTimeout();
        QVERIFY(log.hasMessage(QStringLiteral("Number of folders that don't use push notifications: 0")));
        QVERIFY(!log.hasMessage(QStringLiteral("Run etag job on folder")));

        // Ids that no folder knows schedule nothing; a known root id schedules its folder.
        FolderTestAccess::setRootFileId(*b, 4242);
        // An id that fits neither folder is logged once for each of the two, and the queue stays
        // empty. The same message with b's own id then reaches b and nobody else.
        server().sendPushFrame(QStringLiteral("notify_file_id [777]"));
        QTRY_COMPARE(log.countContaining(QStringLiteral("no matching file ids, ignoring folder=")), 2);
        QVERIFY(man().scheduleQueue().isEmpty());
        server().sendPushFrame(QStringLiteral("notify_file_id [4242]"));
        QTRY_VERIFY(log.hasMessage(QStringLiteral("scheduling sync folder=b account=")));
        QVERIFY(log.hasMessage(QStringLiteral(" reason=notify_file_id")));
        QCOMPARE(aliases(man().scheduleQueue()), QStringList({"b"}));

        // Any file change schedules every folder of the account, once however often the list
        // of folders changed.
        add(QStringLiteral("c"));
        // Clears the line about b from the id message, so the count of three below holds only
        // reactions to the general message. The list has changed three times by now; were the
        // signal connected again on each change, more than three lines would appear.
        log.clear();
        server().sendPushFrame(QStringLiteral("notify_file"));
        QTRY_VERIFY(log.hasMessage(QStringLiteral("scheduling sync folder=a account=")));
        QCOMPARE(log.countContaining(QStringLiteral("reason=notify_file")), 3);
        // b keeps its place from the earlier message, and a and c are added behind it.
        QCOMPARE(aliases(man().scheduleQueue()), QStringList({"b", "a", "c"}));
        Q_UNUSED(a)

        server().state().setPushEnabled(false);
        // Reading the capabilities again takes push away from the shared account. The credentials
        // follow, so that later tests work with the same kind as before.
        _state->account()->setCapabilities(server().state().capabilities().toVariantMap());
        QVERIFY(!man().pushNotificationsFilesReady(_state->account()));
        _state->account()->setCredentials(
            new Test::TestCredentials([] { return new Test::MarkingAccessManager; }, QStringLiteral("alice")));
    }

    // ---- Paths

    void pathValidity_data()
    {
        // The rows fall into groups: the relation to an existing sync folder at Data/Sync, paths
        // that do not exist yet, and the server URL. The expected text is compared in full, so the
        // placeholders are filled in by the test.
        QTest::addColumn<QString>("path"); // below the test root; "-" is the empty path
        QTest::addColumn<QString>("serverUrl"); // "account": the account's URL with its user
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("text"); // %1: the path, %2: the server URL
        const QString used = QStringLiteral("Please choose a different location. %1 is already being used as a sync folder.");
        QTest::newRow("empty") << "-" << "" << int(FolderMan::PathUnusable)
                               << "Please choose a different location. The selected folder isn't valid.";
        QTest::newRow("contains") << "Data" << "" << int(FolderMan::PathContainsSyncFolder) << used;
        QTest::newRow("inside") << "Data/Sync/Sub" << "" << int(FolderMan::PathInsideSyncFolder)
                                << "Please choose a different location. %1 is already contained in a folder used as a sync folder.";
        // For a missing path the nearest existing parent is examined. Journal holds a journal
        // file, so the path is refused, and the text names that parent and not the path that was
        // asked for.
        QTest::newRow("missing inside, journal above") << "Journal/Missing" << "" << int(FolderMan::PathUnusable)
                                                       << used.arg(QStringLiteral("%root/Journal"));
        QTest::newRow("missing chain") << "New/Deep/Folder" << "" << int(FolderMan::PathValid) << "";
        QTest::newRow("a file") << "file.txt" << "" << int(FolderMan::PathUnusable)
                                << "Please choose a different location. The path %1 isn't a folder.";
        QTest::newRow("same server") << "Data/Sync" << "account" << int(FolderMan::PathSyncedWithServer)
                                     << "Please choose a different location. %1 is already being used as a sync folder for %2.";
        // The same local folder as in the row above. Only another sync with the same server and
        // user is refused, so with a different URL the path is valid.
        QTest::newRow("other server") << "Data/Sync" << "http://other.invalid/" << int(FolderMan::PathValid) << "";
        QTest::newRow("other case") << "data/sync" << "account"
                                    << int(Utility::fsCasePreserving() ? FolderMan::PathSyncedWithServer : FolderMan::PathValid)
                                    << (Utility::fsCasePreserving()
                                            ? "Please choose a different location. %1 is already being used as a sync folder for %2."
                                            : "");
    }

    void pathValidity()
    {
        QFETCH(QString, path);
        QFETCH(QString, serverUrl);
        QFETCH(int, result);
        QFETCH(QString, text);
        // Canonical, because the manager compares resolved paths. Where the temporary directory is
        // reached through a link, the plain path would not match the ones in the error texts.
        const QString root = QFileInfo(_root->path()).canonicalFilePath();
        auto def = definition(QStringLiteral("sync"), root + QStringLiteral("/Data/Sync/"));
        QDir().mkpath(def.localPath);
        man().addFolder(_state, def);
        QDir().mkpath(root + QStringLiteral("/Data/Sync/Sub"));
        QDir().mkpath(root + QStringLiteral("/New"));
        QVERIFY(Test::writeFile(root, QStringLiteral("Journal/.sync_0123.db"), ""));
        QVERIFY(Test::writeFile(root, QStringLiteral("file.txt"), "x"));
        // As before the folder's first run: no journal file yet.
        for (const QString &journal : QDir(def.localPath).entryList({QStringLiteral(".sync_*")}, QDir::Files | QDir::Hidden)) {
            // A journal makes a directory unusable, as the Journal rows show. Left here, it would
            // hide the results that the rows at Data/Sync are about.
            QFile::remove(def.localPath + journal);
        }

        QUrl url(serverUrl);
        if (serverUrl == QLatin1String("account")) {
            url = _state->account()->url();
            // The user is part of the comparison; the bare URL of the account would not count as
            // the same server.
            url.setUserName(_state->account()->credentials()->user());
        }
        const QString full = path == QLatin1String("-") ? QString() : root + QLatin1Char('/') + path;
        const auto [kind, error] = man().checkPathValidityForNewFolder(full, url);
        QCOMPARE(int(kind), result);
        // The root is filled in first, then the numbered placeholders if there are any. In the row
        // with the journal above, %1 has already become the parent directory, so neither branch
        // applies.
        QString expected = text.replace(QStringLiteral("%root"), root);
        if (expected.contains(QLatin1String("%2"))) {
            expected = expected.arg(full, url.toString());
        } else if (expected.contains(QLatin1String("%1"))) {
            expected = expected.arg(full);
        }
        QCOMPARE(error, expected);
    }

    // Paths that do not exist can still be resolved: the walk goes up to the nearest existing
    // directory, resolves that, and appends the rest. Here link exists and leads to real, and
    // missing/deeper is put back unchanged.
    void canonicalPaths()
    {
        const QString root = QFileInfo(_root->path()).canonicalFilePath();
        QDir().mkpath(root + QStringLiteral("/real"));
        QFile::link(root + QStringLiteral("/real"), root + QStringLiteral("/link"));
        QCOMPARE(FolderMan::canonicalPathOf(root + QStringLiteral("/link/missing/deeper")),
                 root + QStringLiteral("/real/missing/deeper"));
        QCOMPARE(FolderMan::canonicalPathOf(QStringLiteral("/")), QStringLiteral("/"));
    }

    void freePaths()
    {
        const QString root = QFileInfo(_root->path()).canonicalFilePath();
        const QString base = root + QStringLiteral("/Sync");
        const QUrl url = _state->account()->url();
        using Strategy = FolderMan::NewFolderPathStrategy;
        QCOMPARE(man().freePathForNewSyncFolder(base, url, Strategy::OnlyNewPath), base);
        QDir().mkpath(base);
        // The first alternative has the number 2; the base itself counts as the first.
        QCOMPARE(man().freePathForNewSyncFolder(base, url, Strategy::OnlyNewPath), base + QStringLiteral("2"));
        QCOMPARE(man().freePathForNewSyncFolder(base, url, Strategy::AllowExistingPath), base);
        QDir().mkpath(base + QStringLiteral("2"));
        QVERIFY(Test::writeFile(root, QStringLiteral("Sync3"), "a file"));
        // Sync and Sync2 are directories and Sync3 is a plain file. A file takes up the name just
        // as well, so the search goes on to 4.
        QCOMPARE(man().freePathForNewSyncFolder(base, url, Strategy::OnlyNewPath), base + QStringLiteral("4"));
        // A journal in the base makes it unusable even where existing folders are allowed.
        QVERIFY(Test::writeFile(base, QStringLiteral(".sync_1.db"), ""));
        // Sync now holds a journal and is passed over, while Sync2 exists but is usable and is
        // therefore accepted under this strategy.
        QCOMPARE(man().freePathForNewSyncFolder(base, url, Strategy::AllowExistingPath), base + QStringLiteral("2"));
        // Inside a sync folder every candidate would fail: the base comes back.
        QDir().mkpath(root + QStringLiteral("/Outer"));
        man().addFolder(_state, definition(QStringLiteral("outer"), root + QStringLiteral("/Outer/")));
        // The numbered candidates would lie inside the same sync folder and fail for the same
        // reason.
        QCOMPARE(man().freePathForNewSyncFolder(root + QStringLiteral("/Outer/Inner"), url, Strategy::OnlyNewPath),
                 root + QStringLiteral("/Outer/Inner"));
        // All candidates taken: the base.
        for (int i = 2; i <= 100; ++i) {
            // Takes up the numbers 2 to 100, with the base added below. The base then comes back
            // although it exists, so a returned path alone does not prove that it is free.
            QDir().mkpath(root + QStringLiteral("/Full") + QString::number(i));
        }
        QDir().mkpath(root + QStringLiteral("/Full"));
        QCOMPARE(man().freePathForNewSyncFolder(root + QStringLiteral("/Full"), url, Strategy::OnlyNewPath),
                 root + QStringLiteral("/Full"));
    }

    void linkedToMultipleAccounts()
    {
        // Counts files named like a journal: ".sync_" and "._sync_" count, while "sync_c.db" lacks
        // the leading dot and does not. One journal is the normal case and gives no text; the
        // warning starts at two.
        const QString path = dir(QStringLiteral("multi"));
        QVERIFY(Test::writeFile(path, QStringLiteral(".sync_a.db"), ""));
        QCOMPARE(FolderMan::countJournalFiles(path), 1);
        QVERIFY(!FolderMan::checkLinkedToMultipleAccounts(path));
        QVERIFY(Test::writeFile(path, QStringLiteral("._sync_b.db"), ""));
        QVERIFY(Test::writeFile(path, QStringLiteral("sync_c.db"), ""));
        QCOMPARE(FolderMan::countJournalFiles(path), 2);
        const auto text = FolderMan::checkLinkedToMultipleAccounts(path);
        QVERIFY(text);
        QVERIFY(text->startsWith(QStringLiteral("The folder %1 is linked to multiple accounts.\nThis setup can cause data loss").arg(path)));
        QCOMPARE(text->count(path), 3);
    }

    // A path that the current user cannot write to is refused with its own text.
    void pathNotWritable()
    {
        // Permission bits do not stop root, so the directory would count as writable.
        // unprivilegedChecks() starts the same test again as another user.
        if (geteuid() == 0) {
            QSKIP("needs an unprivileged user: unprivilegedChecks runs it as one");
        }
        const QString path = dir(QStringLiteral("readonly"));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        const auto [kind, error] = man().checkPathValidityForNewFolder(path);
        // Put back before the comparisons, so that the directory can be deleted even if one of
        // them fails.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(kind, FolderMan::PathUnusable);
        QCOMPARE(error, QStringLiteral("Please choose a different location. You don't have enough permissions to write to %1.")
                            .arg(path));
    }

    // ---- Shares

    // Leaving a share deletes the item below the folder's own server folder, with the
    // encrypted-folder token, and queues the folder again.
    void leaveShare_data()
    {
        QTest::addColumn<QString>("relative"); // below the local folder
        QTest::addColumn<QString>("serverPath"); // decoded, below the user's root
        QTest::newRow("album") << "Album/" << "/Photos/Album";
        // The local folder ends in d/S, and the same piece occurs again inside the relative path.
        // Only the beginning may be cut off; replacing each occurrence would ask for the wrong
        // item.
        QTest::newRow("the folder's path twice") << "a/d/S/b" << "/Photos/a/d/S/b";
        // "#" and "?" would end the path of a URL if they were not encoded. The expected path is
        // the decoded one.
        QTest::newRow("needs encoding") << "Al#bum ?1" << "/Photos/Al#bum ?1";
    }

    void leaveShare()
    {
        QFETCH(QString, relative);
        QFETCH(QString, serverPath);
        auto *folder = man().addFolder(_state, definition(QStringLiteral("photos"), dir(QStringLiteral("d/S")), QStringLiteral("/Photos")));
        QDir().mkpath(_fixture->serverRoot() + serverPath);
        // Keeps the folder in the queue after the deletion, so that it can be compared.
        man().setSyncEnabled(false);
        server().state().clearRequests();

        Test::LogCapture log;
        man().leaveShare(folder->path() + relative);
        QTRY_COMPARE(Test::requestsOf(server(), "DELETE").size(), 1);
        const auto request = Test::requestsOf(server(), "DELETE").first();
        // The path of the DAV URL already ends in a slash, so the leading one is cut off:
        // "/Photos/Album" becomes "Photos/Album".
        QCOMPARE(request.path, _state->account()->davUrl().path() + serverPath.mid(1));
        QVERIFY(request.headers.value("e2e-token").isEmpty());
        QTRY_COMPARE(aliases(man().scheduleQueue()), QStringList({"photos"}));
        QVERIFY(!QFileInfo::exists(_fixture->serverRoot() + serverPath));
        // The other half of the check: the shared item goes, and the folder above it, which the
        // local folder is synced with, stays.
        QVERIFY(QFileInfo::exists(_fixture->serverRoot() + QStringLiteral("/Photos")));
    }

    void leaveShareRefusals()
    {
        auto *folder = man().addFolder(_state, definition(QStringLiteral("photos"), dir(QStringLiteral("S")), QStringLiteral("/Photos")));
        QDir().mkpath(_fixture->serverRoot() + QStringLiteral("/Photos/Secret"));
        server().state().clearRequests();
        Test::LogCapture log;

        // Inside an encrypted folder.
        SyncJournalFileRecord record;
        // Written straight into the journal, so the item counts as encrypted without any keys or
        // an encrypted folder on the server. The decision is made from this record alone.
        record._path = "Secret";
        record._type = VorelEnums::ItemTypeDirectory;
        record._fileId = "00000009oc";
        record._etag = "e";
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted;
        QVERIFY(bool(folder->journalDb()->setFileRecord(record)));
        man().leaveShare(folder->path() + QStringLiteral("Secret"));
        QVERIFY(log.hasWarning(QStringLiteral("You cannot remove yourself from an encrypted share")));

        // Outside every folder.
        man().leaveShare(_root->path() + QStringLiteral("/elsewhere/Secret"));
        man().slotLeaveShare(_root->path() + QStringLiteral("/elsewhere/Secret"));
        QVERIFY(log.hasWarning(QStringLiteral("Could not find a folder for localFile:")));

        // A folder synced with the user's root is never deleted whole.
        auto *rootFolder = man().addFolder(_state, definition(QStringLiteral("root"), dir(QStringLiteral("R")), QStringLiteral("/")));
        // The path of the folder itself has nothing left below the target, and the target is "/".
        // Without the refusal the request would be aimed at the user's whole storage.
        man().slotLeaveShare(rootFolder->path());
        // A request that must not come cannot be waited for, so the test gives it 200 ms to turn
        // up.
        QTest::qWait(200);
        QVERIFY(Test::requestsOf(server(), "DELETE").isEmpty());
        QVERIFY(QFileInfo::exists(_fixture->serverRoot() + QStringLiteral("/Photos/Secret")));

        // With the folder's token.
        man().slotLeaveShare(folder->path() + QStringLiteral("Secret"), "token");
        QTRY_COMPARE(Test::requestsOf(server(), "DELETE").size(), 1);
        QCOMPARE(Test::requestsOf(server(), "DELETE").first().headers.value("e2e-token"), QByteArray("token"));
    }

    // ---- Accounts going away

    void removeFoldersOfAccount()
    {
        add(QStringLiteral("a"));
        add(QStringLiteral("b"));
        QSignalSpy listChanged(&man(), &FolderMan::folderListChanged);
        man().slotAccountRemoved(_state);
        QVERIFY(man().map().isEmpty());
        // One signal for each of the two folders.
        QCOMPARE(listChanged.size(), 2);
        add(QStringLiteral("c"));
        listChanged.clear();
        man().slotRemoveFoldersForAccount(_state);
        QVERIFY(man().map().isEmpty());
        // Only one folder is left here, yet two signals arrive: one for its removal and one more
        // from the slot itself.
        QCOMPARE(listChanged.size(), 2);
        QVERIFY(accountSettings()->allKeys().filter(QStringLiteral("localPath")).isEmpty());
    }

    void wipe()
    {
        QSignalSpy wipeDone(&man(), &FolderMan::wipeDone);
        QSignalSpy listChanged(&man(), &FolderMan::folderListChanged);
        man().slotWipeFolderForAccount(_state);
        // Without any folder the list is still announced once, and the wipe reports false, since
        // nothing was wiped.
        QCOMPARE(listChanged.size(), 1);
        QCOMPARE(wipeDone.size(), 1);
        QCOMPARE(wipeDone.first().at(1).toBool(), false);

        auto *a = add(QStringLiteral("a"));
        auto *b = add(QStringLiteral("b"));
        QVERIFY(Test::writeFile(a->path(), QStringLiteral("sub/file.txt"), "x"));
        const QString aPath = a->path();
        const QString bPath = b->path();
        // Takes away b's directory beforehand. A directory that is already missing is logged but
        // does not count as a failure, so the result below is still true.
        QDir(bPath).removeRecursively();
        // a syncs while it is wiped: it goes once its aborted run has ended.
        slowListings(800);
        // The files of a folder that is syncing are deleted within the call, while its object
        // stays until the aborted run has ended. That is why the path is checked at once and the
        // guard only later.
        man().scheduleFolderForImmediateSync(a);
        QTRY_VERIFY(a->isBusy());
        QPointer<Folder> guard(a);

        Test::LogCapture log;
        wipeDone.clear();
        man().slotWipeFolderForAccount(_state);
        QCOMPARE(wipeDone.size(), 1);
        QCOMPARE(wipeDone.first().at(1).toBool(), true);
        QVERIFY(log.hasMessage(QStringLiteral("wipe: Removed  file ")));
        QVERIFY(log.hasWarning(QStringLiteral("folder does not exist, can not remove.")));
        QVERIFY(!QFileInfo::exists(aPath));
        QVERIFY(man().map().isEmpty());
        QVERIFY(accountSettings()->allKeys().filter(QStringLiteral("localPath")).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!guard, 20000);
        QCOMPARE(man().currentSyncFolder(), nullptr);
    }

    // A wipe that leaves one directory behind is no success, whichever folder it was.
    void wipeReportsEveryFolder()
    {
        if (geteuid() == 0) {
            QSKIP("needs an unprivileged user: unprivilegedChecks runs it as one");
        }
        // Set when unprivilegedChecks() started this process. The directory was then prepared by
        // root; otherwise the test builds its own obstacle.
        const QString shared = qEnvironmentVariable("TDC_FOLDERMAN_SHARED_DIR");
        QString stuck = dir(QStringLiteral("stuck"));
        if (!shared.isEmpty()) {
            stuck = shared + QStringLiteral("/stuck/"); // holds a folder of another user
        } else {
            QVERIFY(Test::writeFile(stuck, QStringLiteral("locked/file"), "x"));
            // Deleting a file needs write permission on the directory that holds it. With that
            // gone, locked and everything above it have to stay.
            QFile::setPermissions(stuck + QStringLiteral("locked"), QFile::ReadOwner | QFile::ExeOwner);
        }
        // The failing folder has the first alias and the good one follows. If the result were just
        // that of the last folder, the wipe would be reported as a success.
        man().addFolder(_state, definition(QStringLiteral("a"), stuck, QStringLiteral("/a")));
        add(QStringLiteral("b"));
        QSignalSpy wipeDone(&man(), &FolderMan::wipeDone);
        Test::LogCapture log;
        man().slotWipeFolderForAccount(_state);
        QVERIFY(log.hasWarning(QStringLiteral("Failed to remove existing folder ")));
        QCOMPARE(wipeDone.size(), 1);
        QCOMPARE(wipeDone.first().at(1).toBool(), false);
        // The folders leave the manager even though files were left behind; the failure shows in
        // the signal only.
        QVERIFY(man().map().isEmpty());
    }

    // Runs the checks that need an unprivileged user as one, when this test runs as root.
    void unprivilegedChecks()
    {
        if (geteuid() != 0) {
            QSKIP("runs as an unprivileged user already: the checks ran directly");
        }
        const uid_t nobody = 65534;
        QTemporaryDir shared;
        QVERIFY(Test::writeFile(shared.path(), QStringLiteral("stuck/locked/file"), "x"));
        // Opens the directory to everyone, since the child works in it, has it as its home and
        // deletes below it.
        QFile::setPermissions(shared.path(), QFile::Permissions(0x7777));
        // Hands over stuck alone, without its content. The directory locked still belongs to root,
        // so the child can enter stuck but cannot delete the file further down.
        QVERIFY(::chown(qPrintable(shared.path() + QStringLiteral("/stuck")), nobody, nobody) == 0);

        QProcess child;
        // The child needs a home that it can write to; root's would be closed to it.
        child.setProcessEnvironment(Test::environmentWith({{"TDC_FOLDERMAN_SHARED_DIR", shared.path().toLocal8Bit()},
                                                           {"HOME", shared.path().toLocal8Bit()}}));
        child.setChildProcessModifier([nobody] {
            // The group has to change first: after setuid() the process no longer has the right to
            // change it. This runs in the child between fork and exec, hence the plain system
            // calls and _exit(), and a failure ends the child with 99 before any test starts.
            if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
                ::_exit(99);
            }
        });
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.setWorkingDirectory(shared.path());
        // The same program, limited to the two tests that skip themselves for root.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("pathNotWritable"), QStringLiteral("wipeReportsEveryFolder")});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        // A skipped test does not change the exit code. Without this check the child could skip
        // both tests and still look like a success.
        QVERIFY2(!output.contains("SKIP"), output.constData());
    }

    // ---- Moving old data aside

    void backupNames()
    {
        // A trailing slash is dropped before the suffix is added, so the copy ends up beside the
        // directory and not inside it. The first name has no number; after that the count starts
        // at 2 and goes up to the first name that is free.
        const QString root = _root->path();
        QCOMPARE(FolderMan::backupNameFor(QString()), QString());
        QCOMPARE(FolderMan::backupNameFor(root + QStringLiteral("/Docs/")), root + QStringLiteral("/Docs (backup)"));
        QDir().mkpath(root + QStringLiteral("/Docs (backup)"));
        QCOMPARE(FolderMan::backupNameFor(root + QStringLiteral("/Docs")), root + QStringLiteral("/Docs (backup 2)"));
        QDir().mkpath(root + QStringLiteral("/Docs (backup 2)"));
        QCOMPARE(FolderMan::backupNameFor(root + QStringLiteral("/Docs")), root + QStringLiteral("/Docs (backup 3)"));
    }

    // Leaves an empty directory at the given path and moves any content to the next free backup
    // name. An empty directory stays as it is, a missing one is created, and an empty path is
    // refused.
    void startFromScratch()
    {
        const QString root = _root->path();
        QVERIFY(!man().startFromScratch(QString()));
        Test::LogCapture log;
        QDir().mkpath(root + QStringLiteral("/Empty"));
        QVERIFY(man().startFromScratch(root + QStringLiteral("/Empty/")));
        QVERIFY(log.hasMessage(QStringLiteral("startFromScratch: Directory is empty!")));

        QVERIFY(Test::writeFile(root, QStringLiteral("Docs/keep.txt"), "k"));
        QDir().mkpath(root + QStringLiteral("/Docs (backup)"));
        QVERIFY(man().startFromScratch(root + QStringLiteral("/Docs/")));
        // "Docs (backup)" was taken, so the file has to turn up under the number 2. An existing
        // backup is never mixed with a new one.
        QCOMPARE(Test::readFile(root, QStringLiteral("Docs (backup 2)/keep.txt")), QByteArray("k"));
        QVERIFY(QDir(root + QStringLiteral("/Docs")).isEmpty());

        QVERIFY(man().startFromScratch(root + QStringLiteral("/Fresh/")));
        QVERIFY(QFileInfo(root + QStringLiteral("/Fresh")).isDir());
    }

    // ---- Tray status

    void trayOverallStatus_data()
    {
        using S = SyncResult;
        // A paused folder is stored as -1 - status, which is negative for any status from 0 up; a
        // plain minus sign would lose the 0. Reading it back uses the same formula, as -1 - (-1 -
        // s) is s.
        QTest::addColumn<QList<int>>("statuses"); // per folder; -1 - status: that status, paused
        QTest::addColumn<QList<int>>("conflicts");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("expectedConflicts");
        // A single folder follows a rule of its own: Undefined is shown as an error here, while in
        // the row "not started" two folders without a result remain Undefined.
        QTest::newRow("one undefined") << QList<int>{S::Undefined} << QList<int>{0} << int(S::Error) << false;
        QTest::newRow("one problem, conflicts") << QList<int>{S::Problem} << QList<int>{2} << int(S::Success) << true;
        QTest::newRow("one paused") << QList<int>{-1 - S::Success} << QList<int>{0} << int(S::Paused) << false;
        QTest::newRow("one running") << QList<int>{S::SyncRunning} << QList<int>{0} << int(S::SyncRunning) << false;
        // An error ends the walk over the folders. Conflicts of the folders before it have been
        // noted, those after it have not, which is why this row and the next differ only in the
        // conflict flag.
        QTest::newRow("error first, conflicts after") << QList<int>{S::Error, S::Success} << QList<int>{0, 1}
                                                      << int(S::Error) << false;
        QTest::newRow("conflicts first, error after") << QList<int>{S::Success, S::Error} << QList<int>{1, 0}
                                                      << int(S::Error) << true;
        QTest::newRow("setup error first") << QList<int>{S::SetupError, S::SyncRunning} << QList<int>{0, 0}
                                           << int(S::Error) << false;
        // With several folders the more urgent state wins: an error over all others, a running
        // sync over a success, and in the next row a pause over a success.
        QTest::newRow("success and running") << QList<int>{S::Success, S::SyncRunning} << QList<int>{0, 0}
                                             << int(S::SyncRunning) << false;
        QTest::newRow("success and paused") << QList<int>{S::Success, -1 - S::Success} << QList<int>{0, 0}
                                            << int(S::Paused) << false;
        QTest::newRow("abort requested counts as paused") << QList<int>{S::SyncAbortRequested, S::SyncPrepare}
                                                          << QList<int>{0, 0} << int(S::Paused) << false;
        QTest::newRow("problem is good") << QList<int>{S::Problem, S::NotYetStarted} << QList<int>{0, 0}
                                         << int(S::Success) << false;
        QTest::newRow("not started") << QList<int>{S::NotYetStarted, S::Undefined} << QList<int>{0, 0}
                                     << int(S::Undefined) << false;
        QTest::newRow("none") << QList<int>{} << QList<int>{} << int(S::Undefined) << false;
    }

    void trayOverallStatus()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(QList<int>, conflicts);
        QFETCH(int, expected);
        QFETCH(bool, expectedConflicts);
        // Owns the folders of this row. They come from the fixture and not from the manager, which
        // is enough because the function under test looks only at the list it is given.
        std::vector<std::unique_ptr<Folder>> owned;
        QList<Folder *> folders;
        for (int i = 0; i < statuses.size(); ++i) {
            auto def = definition(QString::number(i), dir(QString::number(i)));
            def.paused = statuses[i] < 0;
            owned.push_back(_fixture->makeFolder(def));
            const auto status = SyncResult::Status(statuses[i] < 0 ? -1 - statuses[i] : statuses[i]);
            FolderTestAccess::setResult(*owned.back(), status, conflicts[i]);
            folders.append(owned.back().get());
        }
        // Set to values that most rows do not expect, so an output that the function forgets to
        // write shows up.
        SyncResult::Status status = SyncResult::Success;
        bool hasConflicts = true;
        ProgressInfo *progress = nullptr;
        FolderMan::trayOverallStatus(folders, &status, &hasConflicts, &progress);
        QCOMPARE(int(status), expected);
        QCOMPARE(hasConflicts, expectedConflicts);
        // Progress is handed out only when there is exactly one folder; with more, no single
        // progress would describe them all.
        QCOMPARE(progress, folders.size() == 1 ? folders.first()->syncEngine().progressInfo() : nullptr);

        FolderMan::trayOverallStatus({nullptr}, &status, &hasConflicts, &progress);
        QCOMPARE(status, SyncResult::Undefined);
    }

    void trayTooltip_data()
    {
        using S = SyncResult;
        // Covers the texts without progress. Unresolved conflicts replace the text of a success or
        // a problem, and a pause is added behind whatever text there is.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("conflicts");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("expected");
        QTest::newRow("undefined") << int(S::Undefined) << false << false << "Undefined state.";
        QTest::newRow("not started") << int(S::NotYetStarted) << false << false << "Waiting to start syncing.";
        QTest::newRow("prepare") << int(S::SyncPrepare) << false << false << "Preparing for sync.";
        QTest::newRow("running, no progress") << int(S::SyncRunning) << false << false << "Sync is running.";
        QTest::newRow("abort") << int(S::SyncAbortRequested) << false << false << "Sync request was cancelled.";
        QTest::newRow("success") << int(S::Success) << false << false << "Last sync was successful.";
        QTest::newRow("problem") << int(S::Problem) << false << false << "Last sync was successful.";
        QTest::newRow("conflicts") << int(S::Success) << true << false << "Sync finished with unresolved conflicts.";
        QTest::newRow("problem, conflicts") << int(S::Problem) << true << false << "Sync finished with unresolved conflicts.";
        QTest::newRow("error") << int(S::Error) << false << false << "";
        QTest::newRow("setup error") << int(S::SetupError) << false << false << "Setup error.";
        QTest::newRow("paused") << int(S::Paused) << false << false << "Sync is paused.";
        QTest::newRow("success, paused") << int(S::Success) << false << true << "Last sync was successful. (Sync is paused)";
        // A plain error has no text of its own, so the addition stands alone and keeps its leading
        // space.
        QTest::newRow("error, paused") << int(S::Error) << false << true << " (Sync is paused)";
    }

    void trayTooltip()
    {
        QFETCH(int, status);
        QFETCH(bool, conflicts);
        QFETCH(bool, paused);
        QFETCH(QString, expected);
        QCOMPARE(FolderMan::trayTooltipStatusString(SyncResult::Status(status), conflicts, paused, nullptr), expected);
    }

    void trayTooltipProgress()
    {
        ProgressInfo progress;
        progress._phase = ProgressInfo::Discovering;
        // Progress is ignored until files are being transferred; during discovery the totals are
        // not known yet.
        QCOMPARE(FolderMan::trayTooltipStatusString(SyncResult::SyncRunning, false, false, &progress),
                 QStringLiteral("Sync is running."));

        // By files: the current file may run ahead of the count.
        progress._phase = ProgressInfo::Propagating;
        // Two directories add to the number of items but not to the size. The total size stays 0,
        // and that is what selects the text by files.
        for (const char *name : {"d1", "d2"}) {
            SyncFileItem item;
            item._file = QString::fromLatin1(name);
            item._type = VorelEnums::ItemTypeDirectory;
            item._instruction = VorelEnums::VOREL_INSTRUCTION_NEW;
            progress.adjustTotalsForFile(item);
        }
        // Three items in progress against a total of two. The current number would be 3 of 2, so
        // the total is raised to match and the text reads 3 of 3.
        for (const char *name : {"x", "y", "z"}) {
            progress._itemsInProgress.insert(QString::fromLatin1(name), {});
        }
        QCOMPARE(progress.totalSize(), 0);
        const QString byFiles = FolderMan::trayTooltipStatusString(SyncResult::SyncRunning, false, false, &progress);
        QVERIFY2(byFiles.startsWith(QStringLiteral("Syncing 3 of 3")), qPrintable(byFiles));
        // An estimate of the time left may follow or not, depending on what the progress can tell,
        // so both endings are accepted.
        QVERIFY(byFiles == QStringLiteral("Syncing 3 of 3") || byFiles.endsWith(QStringLiteral(" left)")));

        // By size.
        SyncFileItem file;
        file._file = QStringLiteral("big.bin");
        file._type = VorelEnums::ItemTypeFile;
        file._instruction = VorelEnums::VOREL_INSTRUCTION_NEW;
        file._size = 2048;
        // The first item with a size: the total is now 2048 bytes, and the text changes from
        // counting files to amounts of data.
        progress.adjustTotalsForFile(file);
        const QString bySize = FolderMan::trayTooltipStatusString(SyncResult::SyncRunning, false, true, &progress);
        QVERIFY2(bySize.startsWith(QStringLiteral("Syncing ") + Utility::octetsToString(2048)), qPrintable(bySize));
        QVERIFY(bySize.endsWith(QStringLiteral(" (Sync is paused)")));
    }
};

// Provides main() with an application object, which the message boxes need. The class is declared
// in a source file, so its generated meta-object code has to be included below.
QTEST_MAIN(TestFolderMan)
#include "tst_folderman.moc"
