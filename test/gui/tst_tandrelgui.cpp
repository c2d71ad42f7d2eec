/*
 * Drives the GUI root against the fixture's server account and checks what reaches the user: the
 * tray's icon and tooltip, opened addresses, logged notices and calls to the foreground layer. One
 * folder manager, one fixture and one GUI object are made in initTestCase and serve every test, so
 * each test builds its own accounts and folders on them and cleanup takes these away again.
 * Account states and folder results are set by hand instead of coming from sync runs; a recompute
 * then turns them into an icon and a text. The tray is a process-wide singleton, as are the URL
 * handlers and the dark mode, so whatever a test changes there has to be put back before the next
 * one.
 */
#include "account.h"
#include "accountmanager.h"
#include "brandlinks.h"
#include "flowfixture.h"
#include "folderfixture.h"
#include "folderman.h"
#include "guitestsupport.h"
#include "httptestcredentials.h"
#include "logcapture.h"
#include "platform/foregroundwindow.h"
#include "progressinfo.h"
#include "share.h"
#include "sharee.h"
#include "systray.h"
#include "tandrelgui.h"
#include "tandrelsetupwizard.h"
#include "tandrelwizard.h"
#include "varentatheme.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPainter>
#include <QScopeGuard>
#include <QTest>

using namespace TDC;

namespace TDC {
// Gives the tests a way to write a folder's result directly, so that a state such as a running
// sync or old conflicts can be shown without a sync that produces it.
struct FolderTestAccess
{
    // Status and conflict count are set together because the overall status depends on both:
    // Success with 0 conflicts shows as synced, Success with 2 as a warning.
    static void setResult(Folder &folder, SyncResult::Status status, int conflicts)
    {
        folder._syncResult.setStatus(status);
        folder._syncResult.setNumOldConflictItems(conflicts);
    }
};
} // namespace TDC

namespace {
namespace Foreground = Platform::ForegroundWindow;

// Also catches file URLs, which must never reach the desktop from the help entry.
class FileCatcher : public QObject
{
    Q_OBJECT
public:
    // The handler is found by the slot's name at run time, so openUrl must stay a public slot of a
    // Q_OBJECT class and keep its name in step with this string.
    FileCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl"); }
    // URL handlers hold for the whole process; without this the desktop services would still refer
    // to a catcher that is gone.
    ~FileCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
public slots:
    void openUrl(const QUrl &url) { urls << url; }
};

// The share of an icon's drawn pixels (22 pixels square, at least half opaque) that stand out
// from a panel of that colour by the floor for icons (a contrast of 3): near 0 for a glyph in the
// panel's own darkness, which the user cannot find there.
double readableShare(const QIcon &icon, const QColor &panel)
{
    // The conversion gives a known format with an alpha channel, which the count below reads from
    // the icon itself.
    const QImage image = icon.pixmap(22).toImage().convertToFormat(QImage::Format_ARGB32);
    QImage canvas(image.size(), QImage::Format_ARGB32);
    // Drawing the icon over the panel's colour blends its half-transparent pixels, so contrast is
    // measured on the colour the user would see and not on the icon's raw colour.
    canvas.fill(panel);
    QPainter painter(&canvas);
    painter.drawImage(0, 0, image);
    // Painting must be finished before the canvas is read below.
    painter.end();
    int drawn = 0;
    int readable = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Alpha is taken from the icon, as the filled canvas is opaque everywhere. Fainter
            // edge pixels count neither as drawn nor as readable.
            if (image.pixelColor(x, y).alpha() >= 128) {
                ++drawn;
                readable += Test::contrastRatio(canvas.pixelColor(x, y), panel) >= 3 ? 1 : 0;
            }
        }
    }
    // An icon without drawn pixels gives 0, which avoids dividing by zero and fails the callers'
    // floor of 0.2. With 200 drawn pixels of which 50 reach the contrast, the result is 0.25.
    return drawn == 0 ? 0 : double(readable) / drawn;
}

// One folder of a test row, written as an aggregate: {true} is a paused folder with the default
// result, {false, SyncResult::Success, 2} an active one with two conflicts. The order of the
// fields matters to every such row.
struct FolderState
{
    bool paused = false;
    SyncResult::Status status = SyncResult::Success;
    int conflicts = 0;
};
} // namespace
// The folders column of testOverallStatus passes through Qt's metatype system. The macro
// specialises a Qt template and so has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(FolderState)
Q_DECLARE_METATYPE(QList<FolderState>)

// The GUI root: the tray icon and tooltip for all accounts and folders, clicks on the icon, the
// help entry and bringing windows to the front.
class TestTandrelGui : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    std::unique_ptr<Test::FolderFixture> _fixture;
    std::unique_ptr<tandrelGui> _gui;
    // Holds the local side of all test folders. It lives as long as the test object, so a
    // directory such as f0 is met again by later rows that use the same alias.
    QTemporaryDir _root;
    // Not owned: the account manager hands out these pointers and deletes the states in
    // removeAccounts. Null means that the running test has no such account.
    AccountState *_alice = nullptr;
    AccountState *_bob = nullptr;
    // Supplies the expected icon paths, so the rows follow the brand's theme instead of repeating
    // file names.
    const VarentaTheme _brand;

    // Adds a folder for _alice, whose account must have been added before. Both directories are
    // made first, then the folder is registered, and its result is set last because it is written
    // into the finished Folder object.
    void addFolder(const QString &alias, const FolderState &state)
    {
        FolderDefinition definition = _fixture->definition(alias, QLatin1Char('/') + alias);
        // The alias names both sides: "docs" becomes docs/ below the temporary directory and /docs
        // on the server.
        definition.localPath = _root.path() + QLatin1Char('/') + alias + QLatin1Char('/');
        definition.paused = state.paused;
        // mkpath also succeeds when the directory is already there, which reused aliases rely on.
        QDir().mkpath(definition.localPath);
        QDir().mkpath(_fixture->serverRoot() + QLatin1Char('/') + alias);
        Folder *folder = _folderMan->addFolder(_alice, definition);
        QVERIFY(folder);
        FolderTestAccess::setResult(*folder, state.status, state.conflicts);
    }

    // Walks over the addresses of the two members, so that clearing *state resets the member
    // itself and a second call finds nothing left to delete.
    void removeAccounts()
    {
        for (AccountState **state : {&_alice, &_bob}) {
            if (*state) {
                AccountManager::instance()->deleteAccount(*state);
                *state = nullptr;
            }
        }
    }

private slots:
    // Runs before any data function, which testOverallStatus_data needs, as it reads the fixture's
    // account name. The GUI object comes after the folder manager and the running fixture, and the
    // tray is created last.
    void initTestCase()
    {
        _folderMan = Test::setUpFolderProcess();
        // Syncing stays off so that the results set through FolderTestAccess are what the status
        // is computed from.
        _folderMan->setSyncEnabled(false);
        _fixture = std::make_unique<Test::FolderFixture>();
        QString error;
        QVERIFY2(_fixture->start(&error), qPrintable(error));
        _gui = std::make_unique<tandrelGui>(nullptr);
        _gui->createTray();
    }

    // Runs after each test row, also after a failed one. Folders go before accounts, because they
    // were added with _alice's state.
    void cleanup()
    {
        _folderMan->unloadAndDeleteAllFolders();
        removeAccounts();
        Systray::instance()->hideWindow();
        // The "own foreground" row of testRaiseDialog sets no process id and expects no calls, so
        // it relies on the 0 left here.
        Foreground::setForegroundProcessId(0);
        Foreground::setAttachSucceeds(true);
        // Records pile up across calls, and testRaiseDialog compares the whole list; leftovers
        // from an earlier row would show up as extra calls.
        Foreground::clearRecords();
    }

    // Tears down in the reverse order of use. Left to the destructors, the fixture would go before
    // the folder manager, since it is declared after it.
    void cleanupTestCase()
    {
        _gui.reset();
        _folderMan.reset();
        _fixture.reset();
    }

    // Queued connections and QML carry these values under the names the sharing tab uses.
    void testMetaTypeNames()
    {
        // The lookup by name finds only types registered at run time, so this fails if a
        // registration is dropped even though the type itself still compiles.
        for (const char *name : {"UserStatus", "SharePtr", "ShareePtr", "Sharee"}) {
            QVERIFY2(QMetaType::fromName(name).isValid(), name);
        }
        // A valid name could still belong to another type; comparing with fromType ties each name
        // to the class meant.
        QCOMPARE(QMetaType::fromName("SharePtr"), QMetaType::fromType<SharePtr>());
        QCOMPARE(QMetaType::fromName("ShareePtr"), QMetaType::fromType<ShareePtr>());
        QCOMPARE(QMetaType::fromName("Sharee"), QMetaType::fromType<Sharee>());
    }

    // The icon and tooltip: accounts not connected first (the signed-out ones named apart), then
    // no account, then no folder, then all folders paused, then the folders' overall result.
    void testOverallStatus_data()
    {
        QTest::addColumn<int>("alice"); // -1: no such account
        QTest::addColumn<int>("bob");
        QTest::addColumn<QList<FolderState>>("folders");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("toolTip");
        // The state columns are declared int, and test data must match the declared type exactly,
        // so enum values are converted before they are streamed in.
        const int connected = AccountState::Connected;
        // Taken from the account so that the expected text follows the name the fixture's account
        // really shows.
        const QString alice = _fixture->server.account->displayName();
        QTest::newRow("no account") << -1 << -1 << QList<FolderState>{} << _brand.syncOfflineIcon("tray")
                                    << "Please sign in";
        QTest::newRow("signed out") << int(AccountState::SignedOut) << -1 << QList<FolderState>{}
                                    << _brand.syncOfflineIcon("tray") << "Signed out from " + alice + ". Please sign in.";
        // The disconnected account is named on the first line although the signed-out one is added
        // first: the order goes by kind, not by account. "bob:9" is the display name of the
        // account that testOverallStatus makes.
        QTest::newRow("one offline, one signed out")
            << int(AccountState::SignedOut) << int(AccountState::NetworkError) << QList<FolderState>{}
            << _brand.syncOfflineIcon("tray") << "Disconnected from bob:9\nSigned out from " + alice + ". Please sign in.";
        // One connected account does not cover for the other: the offline icon wins.
        QTest::newRow("one of two offline") << connected << int(AccountState::NetworkError) << QList<FolderState>{}
                                            << _brand.syncOfflineIcon("tray") << "Disconnected from bob:9";
        // Nothing is set up to sync, so nothing shows as paused.
        QTest::newRow("no folder") << connected << connected << QList<FolderState>{} << _brand.syncSuccessIcon("tray")
                                   << "No synchronisation configured";
        // With every folder paused the text speaks of the account; the "one of two paused" row
        // below shows the same icon with another text.
        QTest::newRow("all paused") << connected << -1 << QList<FolderState>{{true}, {true}}
                                    << _brand.syncPausedIcon("tray") << "Account synchronization is disabled";
        QTest::newRow("success") << connected << -1 << QList<FolderState>{{false, SyncResult::Success}}
                                 << _brand.syncSuccessIcon("tray") << "Last sync was successful.";
        // The status is the same as in the row above; the 2 conflicts alone turn the icon into a
        // warning.
        QTest::newRow("success with conflicts")
            << connected << -1 << QList<FolderState>{{false, SyncResult::Success, 2}}
            << _brand.syncWarningIcon("tray") << "Sync finished with unresolved conflicts.";
        // A folder still running outweighs one that has finished.
        QTest::newRow("running") << connected << -1
                                 << QList<FolderState>{{false, SyncResult::SyncRunning}, {false, SyncResult::Success}}
                                 << _brand.syncRunningIcon("tray") << "Sync is running.";
        QTest::newRow("one of two paused") << connected << -1
                                           << QList<FolderState>{{true}, {false, SyncResult::Success}}
                                           << _brand.syncPausedIcon("tray") << "Sync is paused.";
        QTest::newRow("error") << connected << -1
                               << QList<FolderState>{{false, SyncResult::Error}, {false, SyncResult::Success}}
                               << _brand.syncErrorIcon("tray") << QString();
        // Folders without a result yet count as a warning, not as synced.
        QTest::newRow("nothing ran yet") << connected << -1
                                         << QList<FolderState>{{false, SyncResult::Undefined}, {false, SyncResult::Undefined}}
                                         << _brand.syncWarningIcon("tray") << "Undefined state.";
    }

    // Builds the row's accounts and folders, then checks the result twice: as computed by the
    // static function, and as the slot puts it on the tray.
    void testOverallStatus()
    {
        QFETCH(int, alice);
        QFETCH(int, bob);
        QFETCH(QList<FolderState>, folders);
        QFETCH(QString, icon);
        QFETCH(QString, toolTip);
        // Any value from 0 up is taken as an account state, so only the negative -1 can stand for
        // a missing account.
        if (alice >= 0) {
            _alice = AccountManager::instance()->addAccount(_fixture->server.account);
            _alice->setState(AccountState::State(alice));
        }
        if (bob >= 0) {
            auto account = Account::create();
            // A loopback address of its own keeps bob apart from the fixture's server; the state
            // comes from the row and not from a connection.
            account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9/")));
            account->setDavUser(QStringLiteral("bob"));
            account->setCredentials(new Test::HttpTestCredentials(QStringLiteral("bob"), QStringLiteral("pw")));
            _bob = AccountManager::instance()->addAccount(account);
            _bob->setState(AccountState::State(bob));
        }
        // Aliases are f0, f1 and so on, and all folders belong to _alice, so a row with folders
        // must also give her a state.
        for (int i = 0; i < folders.size(); ++i) {
            addFolder(QStringLiteral("f%1").arg(i), folders.at(i));
        }
        const auto overall = tandrelGui::computeOverallStatus();
        QCOMPARE(overall.iconPath, icon);
        QCOMPARE(overall.toolTip, toolTip);
        // The pure computation is checked by now, so a failure from here on lies in handing the
        // result to the tray. Icons are compared as pixels because the two sides are separate
        // QIcon objects.
        _gui->slotComputeOverallSyncStatus();
        QCOMPARE(Systray::instance()->toolTip(), toolTip);
        // The tray shows the state's icon in its outlined form.
        QCOMPARE(Systray::instance()->icon().pixmap(22).toImage(), _brand.trayIcon(icon).pixmap(22).toImage());
    }

    // Every state's tray icon reads on a light and on a dark panel in either mode: a fifth of its
    // pixels stand out from the panel (icons read from a contrast of 3). The tray's own icon
    // follows a switch of the mode at once.
    void testTrayIconReadsOnEveryPanel_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("panel");
        // Spans both ends of brightness and a near neighbour of each, so an icon cannot pass by
        // suiting one extreme.
        const QList<std::pair<const char *, QColor>> panels{{"white panel", Qt::white},
                                                            {"light grey panel", QColor(0xEF, 0xEF, 0xEF)},
                                                            {"dark panel", QColor(0x1E, 0x21, 0x26)},
                                                            {"black panel", Qt::black}};
        for (const bool dark : {false, true}) {
            for (const auto &[name, colour] : panels) {
                // Two modes and four panels give eight rows, named like "dark panel, light mode".
                QTest::addRow("%s, %s mode", name, dark ? "dark" : "light") << dark << colour;
            }
        }
    }

    void testTrayIconReadsOnEveryPanel()
    {
        QFETCH(bool, dark);
        QFETCH(QColor, panel);
        Test::setDarkMode(dark);
        // A failed check returns from the test at once; the guard still restores light mode for
        // the tests that follow.
        auto restoreLight = qScopeGuard([] { Test::setDarkMode(false); });
        // No account: the offline icon, which a signed-out account shows too.
        const double shown = readableShare(Systray::instance()->icon(), panel);
        // The share is taken over drawn pixels only: of 150 drawn, at least 30 must stand out.
        QVERIFY2(shown >= 0.2, qPrintable(QStringLiteral("the tray's icon: %1 of its pixels read").arg(shown)));
        const QList<std::pair<const char *, QString>> states{{"synced", _brand.syncSuccessIcon("tray")},
                                                             {"syncing", _brand.syncRunningIcon("tray")},
                                                             {"paused", _brand.syncPausedIcon("tray")},
                                                             {"error", _brand.syncErrorIcon("tray")},
                                                             {"problem", _brand.syncWarningIcon("tray")},
                                                             {"offline or signed out", _brand.syncOfflineIcon("tray")}};
        // These icons come straight from the theme, so every state is covered without building
        // accounts and folders for it.
        for (const auto &[state, path] : states) {
            const double share = readableShare(_brand.trayIcon(path), panel);
            QVERIFY2(share >= 0.2, qPrintable(QStringLiteral("%1: %2 of its pixels read").arg(QLatin1String(state)).arg(share)));
        }
    }

    // Progress recomputes the tooltip during propagation at once and then at most once per
    // interval, after a run only once the delay has passed.
    void testProgressRecomputes()
    {
        _alice = AccountManager::instance()->addAccount(_fixture->server.account);
        _alice->setState(AccountState::Connected);
        auto *tray = Systray::instance();
        // The emptied tooltip serves as a marker: with a connected account and no folder, any
        // recompute fills it with "No synchronisation configured".
        tray->setToolTip(QString());
        ProgressInfo progress;
        progress._phase = ProgressInfo::Discovering;
        // A report from the discovery phase leaves the tooltip alone.
        _gui->slotUpdateProgress(QStringLiteral("f"), progress);
        QCOMPARE(tray->toolTip(), QString());
        progress._phase = ProgressInfo::Propagating;
        // Shortened before the first propagation report, so that the wait further down takes about
        // 50 ms.
        _gui->setProgressInterval(50);
        _gui->slotUpdateProgress(QStringLiteral("f"), progress);
        QCOMPARE(tray->toolTip(), QStringLiteral("No synchronisation configured"));
        // Further reports within the interval: the latest once it has passed.
        tray->setToolTip(QString());
        // Both reports fall into the interval opened by the recompute above. The tooltip is still
        // empty right after them, and the waiting check then lets the event loop run until the
        // postponed recompute fills it.
        _gui->slotUpdateProgress(QStringLiteral("f"), progress);
        _gui->slotUpdateProgress(QStringLiteral("f"), progress);
        QCOMPARE(tray->toolTip(), QString());
        QTRY_COMPARE(tray->toolTip(), QStringLiteral("No synchronisation configured"));

        tray->setToolTip(QString());
        // Applies to the finished phase, whose recompute is also postponed: nothing changes in the
        // call itself, only after the delay.
        _gui->setRecomputeDelay(50);
        progress._phase = ProgressInfo::Finished;
        _gui->slotUpdateProgress(QStringLiteral("f"), progress);
        QCOMPARE(tray->toolTip(), QString());
        QTRY_COMPARE(tray->toolTip(), QStringLiteral("No synchronisation configured"));
    }

    // A run recomputes the state several times a second: the panel's icon is replaced only when
    // the state or the mode changes, and then by the new state's icon in the mode's colours.
    void testIconReplacedOnlyOnChange()
    {
        _alice = AccountManager::instance()->addAccount(_fixture->server.account);
        _alice->setState(AccountState::Connected);
        addFolder(QStringLiteral("f0"), {false, SyncResult::Success});
        auto *tray = Systray::instance();
        // Makes a new theme on each call and compares pixels, so the expected icon is drawn in the
        // colours of the mode that holds at that moment.
        auto shows = [tray](const QString &path) {
            return tray->icon().pixmap(22).toImage() == VarentaTheme().trayIcon(path).pixmap(22).toImage();
        };
        _gui->slotComputeOverallSyncStatus();
        // The cache key tells icon objects apart even when they look alike: setting a newly built
        // icon with the same picture would change it, which a pixel comparison would miss.
        const qint64 synced = tray->icon().cacheKey();
        for (int i = 0; i < 5; ++i) {
            _gui->slotComputeOverallSyncStatus();
        }
        QCOMPARE(tray->icon().cacheKey(), synced);
        QVERIFY(shows(_brand.syncSuccessIcon("tray")));

        // Changes only the folder's result; the icon follows with the recompute on the next line.
        FolderTestAccess::setResult(*_folderMan->folder(QStringLiteral("f0")), SyncResult::Error, 0);
        _gui->slotComputeOverallSyncStatus();
        const qint64 failed = tray->icon().cacheKey();
        QVERIFY(failed != synced);
        QVERIFY(shows(_brand.syncErrorIcon("tray")));

        // No recompute is called after the switch, so the tray has to redraw its icon by itself.
        // The state is still Error, hence the same path with a new key.
        Test::setDarkMode(true);
        auto restoreLight = qScopeGuard([] { Test::setDarkMode(false); });
        QVERIFY(tray->icon().cacheKey() != failed);
        QVERIFY(shows(_brand.syncErrorIcon("tray")));
    }

    // A single click hides the open window, opens the closed one, and without an account asks
    // for the wizard instead.
    void testSingleClick()
    {
        auto *tray = Systray::instance();
        Test::LogCapture log;
        // Without an account the click must leave the tray window closed and bring up the wizard.
        _gui->slotTrayClicked(QSystemTrayIcon::Trigger);
        QVERIFY(!tray->isOpen());
        QVERIFY(TandrelSetupWizard::openWizard());
        TandrelSetupWizard::openWizard()->wizard()->close();
        // Waits until the wizard is really gone, since it may disappear only once events are
        // processed; the clicks below should not meet it.
        QTRY_VERIFY(!TandrelSetupWizard::openWizard());

        _alice = AccountManager::instance()->addAccount(_fixture->server.account);
        // Starts the toggle from a closed window, whatever adding the account did to it.
        tray->hideWindow();
        _gui->slotTrayClicked(QSystemTrayIcon::Trigger);
        QVERIFY(tray->isOpen() && tray->window()->isVisible());
        _gui->slotTrayClicked(QSystemTrayIcon::Trigger);
        QVERIFY(!tray->isOpen() && !tray->window()->isVisible());
        // A context click is not part of the toggle; with the window closed, a mistaken toggle
        // would open it here.
        _gui->slotTrayClicked(QSystemTrayIcon::Context);
        QVERIFY(!tray->isOpen());
    }

    // A double click opens the current account's local folder, and nothing without one.
    void testDoubleClick()
    {
        FileCatcher files;
        _alice = AccountManager::instance()->addAccount(_fixture->server.account);
        // A double click must not touch the tray window, so its state is kept for comparison at
        // the end.
        const bool wasOpen = Systray::instance()->isOpen();
        _gui->slotTrayClicked(QSystemTrayIcon::DoubleClick);
        QVERIFY(files.urls.isEmpty());
        // The empty braces give the defaults: an active folder whose last sync succeeded.
        addFolder(QStringLiteral("docs"), {});
        _gui->slotTrayClicked(QSystemTrayIcon::DoubleClick);
        QCOMPARE(files.urls.size(), 1);
        // Canonical paths remove differences that do not matter, such as a trailing slash or a
        // temporary directory reached through a symbolic link.
        QCOMPARE(QDir(files.urls.first().toLocalFile()).canonicalPath(), QDir(_root.path() + QStringLiteral("/docs")).canonicalPath());
        QCOMPARE(Systray::instance()->isOpen(), wasOpen);
    }

    // Help opens only the build's web address; a file, a program, the catalogue key or no address
    // at all opens nothing.
    void testHelp_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QList<QUrl>>("opened");
        QTest::newRow("no address") << QString() << QList<QUrl>{};
        QTest::newRow("web address") << "https://help.example.org/desktop"
                                     << QList<QUrl>{QUrl(QStringLiteral("https://help.example.org/desktop"))};
        // FileCatcher would record this address if the help entry passed it on.
        QTest::newRow("local file") << "file:///usr/bin/xterm" << QList<QUrl>{};
        QTest::newRow("other scheme") << "javascript:alert(1)" << QList<QUrl>{};
        // A catalogue key that comes back untranslated is plain text and must not be taken for an
        // address.
        QTest::newRow("the key") << "Help-Link" << QList<QUrl>{};
    }

    void testHelp()
    {
        QFETCH(QString, address);
        QFETCH(QList<QUrl>, opened);
        Test::BrowserCatcher browser;
        FileCatcher files;
        BrandLinks::setAddressForTesting(BrandLinks::Link::Help, address);
        Test::LogCapture log;
        // Emits the signal directly, so the test covers the path from the signal to the browser
        // without a menu.
        emit Systray::instance()->openHelp();
        // The override is lifted before the checks, because a failing check returns at once and
        // would leave the address in force for later tests.
        BrandLinks::setAddressForTesting(BrandLinks::Link::Help, std::nullopt);
        // Adding both lists shows that nothing else was opened through either catcher; the log
        // must carry its message exactly in the rows that open nothing.
        QCOMPARE(browser.urls + files.urls, opened);
        QCOMPARE(log.hasMessage(QStringLiteral("No help address is configured")), opened.isEmpty());
    }

    // The account is handed to the slot directly and never added to the account manager. The
    // notice is checked through the log line that carries its title and message.
    void testUnsupportedServerNotice()
    {
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9/")));
        account->setDavUser(QStringLiteral("bob"));
        Test::LogCapture log(QStringLiteral("com.solvanekesh."));
        account->setServerVersion(QStringLiteral("10.0.0"));
        _gui->slotTrayMessageIfServerUnsupported(account);
        QVERIFY(log.hasMessage(QStringLiteral("Going to show notification with title: 'Unsupported Server Version' and "
                                              "message: 'The server on account bob:9 runs an unsupported "
                                              "version 10.0.0.")));
    }

    // Bringing a window to the front: nothing more when this program holds the foreground;
    // otherwise through the foreground's input, only when attaching to it succeeds.
    void testRaiseDialog_data()
    {
        QTest::addColumn<bool>("otherProcess");
        QTest::addColumn<bool>("attachSucceeds");
        QTest::addColumn<QList<Foreground::Call>>("calls");
        using C = Foreground::Call;
        QTest::newRow("own foreground") << false << true << QList<C>{};
        // The order is part of the check: the foreground is changed while the input is attached,
        // and detaching comes last.
        QTest::newRow("other process") << true << true
                                       << QList<C>{C::AttachInput, C::SetForeground, C::SetTopmostPosition, C::DetachInput};
        // After a failed attach there is nothing to detach and no further call may follow.
        QTest::newRow("attach fails") << true << false << QList<C>{C::AttachInput};
    }

    void testRaiseDialog()
    {
        QFETCH(bool, otherProcess);
        QFETCH(bool, attachSucceeds);
        QFETCH(QList<Foreground::Call>, calls);
        if (otherProcess) {
            // Any id other than this program's own stands for a foreign foreground; no such
            // process has to exist.
            Foreground::setForegroundProcessId(QCoreApplication::applicationPid() + 1);
        }
        Foreground::setAttachSucceeds(attachSucceeds);
        QWidget window;
        // The window has not been shown before, so its visibility below is the work of
        // raiseDialog, also in the rows where no foreground call is made.
        tandrelGui::raiseDialog(&window);
        QVERIFY(window.isVisible());
        QList<Foreground::Call> made;
        for (const auto &record : Foreground::records()) {
            made.append(record.call);
            // Flags and window id are compared for this call alone; the other records are checked
            // by kind and order.
            if (record.call == Foreground::Call::SetTopmostPosition) {
                QCOMPARE(record.flags, 0x13u);
                QCOMPARE(record.windowId, std::uint64_t(window.winId()));
            }
        }
        QCOMPARE(made, calls);

        // A child widget is not a window to raise.
        QWidget child(&window);
        // Drops the calls made for the window, so an empty list below speaks for the child alone.
        // The child was created after its parent was shown and stays hidden unless something shows
        // it.
        Foreground::clearRecords();
        tandrelGui::raiseDialog(&child);
        QVERIFY(!child.isVisible());
        QVERIFY(Foreground::records().isEmpty());
    }
};

// The classes with Q_OBJECT are defined in this source file, so their generated moc code has to be
// included at its end.
QTEST_MAIN(TestTandrelGui)
#include "tst_tandrelgui.moc"
