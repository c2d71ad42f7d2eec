#include "accessmanager.h"
#include "accountmanager.h"
#include "brandlinks.h"
#include "folderfixture.h"
#include "folderman.h"
#include "guisetup.h"
#include "guitestsupport.h"
#include "logcapture.h"
#include "platform/registry.h"
#include "systray.h"
#include "theme.h"
#include "tray/activity.h"
#include "tray/activitylistmodel.h"
#include "tray/usermodel.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QNetworkDiskCache>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QStandardPaths>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace TDC;

namespace {
const QString helpAddress = QStringLiteral("https://help.example.org/desktop");

using Edge = Systray::TaskBarPosition;
using Corner = Systray::NotificationPosition;

// The visible entries of the tray's context menu as they are now.
QStringList currentEntries()
{
    QStringList texts;
    for (const QAction *action : Systray::instance()->menu()->actions()) {
        if (action->isVisible()) {
            texts.append(action->text());
        }
    }
    return texts;
}

// The visible entries of the tray's context menu as it is about to show.
QStringList visibleEntries()
{
    QMetaObject::invokeMethod(Systray::instance()->menu(), "aboutToShow");
    return currentEntries();
}

// The rows the tray window's activity list shows, each followed by its model data ("model").
QList<QPointer<QObject>> activityRows(QQuickWindow *window)
{
    QList<QQuickItem *> rows;
    Test::collectItems(window->contentItem(), [](QQuickItem *item) { return Test::isQmlType(item, QStringLiteral("ActivityItem")); },
                       &rows);
    QList<QPointer<QObject>> objects;
    for (QQuickItem *row : std::as_const(rows)) {
        objects.append(row);
        objects.append(row->property("model").value<QObject *>());
    }
    return objects;
}

QAction *entry(const QString &text)
{
    for (QAction *action : Systray::instance()->menu()->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}
} // namespace

// The tray icon: its context menu by accounts and folder states, pausing and resuming all
// folders, and where its windows are placed on the screen.
class TestSystray : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    std::unique_ptr<Test::FolderFixture> _fixture;
    QTemporaryDir _registry;
    QTemporaryDir _root;
    AccountState *_state = nullptr;

    Folder *addFolder(const QString &alias, bool paused)
    {
        FolderDefinition definition = _fixture->definition(alias, QLatin1Char('/') + alias);
        definition.localPath = _root.path() + QLatin1Char('/') + alias + QLatin1Char('/');
        QDir().mkpath(definition.localPath);
        QDir().mkpath(_fixture->serverRoot() + QLatin1Char('/') + alias);
        definition.paused = paused;
        return _folderMan->addFolder(_state, definition);
    }

    static QString probeModule() { return GuiSetup::qmlImportPath() + QStringLiteral("/SystrayImportProbe"); }

    // A QML module of one type in the "qml" folder beside the test program.
    static bool installProbeModule()
    {
        const auto write = [](const QString &name, const QByteArray &content) {
            QFile file(probeModule() + QLatin1Char('/') + name);
            return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
        };
        return QDir().mkpath(probeModule()) && write(QStringLiteral("qmldir"), "module SystrayImportProbe\nProbe 1.0 Probe.qml\n")
            && write(QStringLiteral("Probe.qml"), "import QtQml\nQtObject { property string origin: \"beside the program\" }\n");
    }

private slots:
    void initTestCase()
    {
        _folderMan = Test::setUpFolderProcess();
        _folderMan->setSyncEnabled(false);
        Platform::Registry::setStoreFolder(_registry.path());
        _fixture = std::make_unique<Test::FolderFixture>();
        QString error;
        QVERIFY2(_fixture->start(&error), qPrintable(error));
        // the engine looks for its imports' folders once: the module is there before it starts
        QVERIFY(installProbeModule());
        BrandLinks::setAddressForTesting(BrandLinks::Link::Help, helpAddress);
        Systray::instance()->create();
    }

    void cleanup()
    {
        _folderMan->unloadAndDeleteAllFolders();
        Platform::Registry::deleteTreeBelow(HKEY_CURRENT_USER);
    }

    void cleanupTestCase()
    {
        Systray::instance()->releaseWindow();
        if (_state) {
            AccountManager::instance()->deleteAccount(_state);
        }
        _folderMan.reset();
        _fixture.reset();
        QDir(probeModule()).removeRecursively();
        QDir().rmdir(GuiSetup::qmlImportPath());
    }

    // Without an account the first entry starts the wizard; the first account added turns it
    // into the entry that opens the tray window, and opens that window.
    void testMenuFollowsAccounts()
    {
        auto *tray = Systray::instance();
        QMenu *menu = tray->menu();
        QCOMPARE(visibleEntries(), QStringList({"Add account", "Settings", "Help", "Exit Varenta Solvane Kesh"}));
        QSignalSpy wizard(tray, &Systray::openAccountWizard);
        entry(QStringLiteral("Add account"))->trigger();
        QCOMPARE(wizard.count(), 1);
        QVERIFY(!tray->isOpen());

        _state = AccountManager::instance()->addAccount(_fixture->server.account);
        _state->setState(AccountState::Connected);
        QVERIFY(tray->isOpen());
        // The menu shows with the window closed; it is the same menu, its first entry changed.
        QCOMPARE(tray->menu(), menu);
        QCOMPARE(visibleEntries().constFirst(), QStringLiteral("Open Varenta Solvane Kesh Desktop"));
        QVERIFY(!tray->isOpen());
        entry(QStringLiteral("Open Varenta Solvane Kesh Desktop"))->trigger();
        QVERIFY(tray->isOpen() && tray->window()->isVisible());
        tray->hideWindow();

        QSignalSpy settings(tray, &Systray::openSettings);
        QSignalSpy help(tray, &Systray::openHelp);
        QSignalSpy shutdown(tray, &Systray::shutdown);
        entry(QStringLiteral("Settings"))->trigger();
        entry(QStringLiteral("Help"))->trigger();
        entry(QStringLiteral("Exit Varenta Solvane Kesh"))->trigger();
        QCOMPARE(settings.count() + help.count() + shutdown.count(), 3);
    }

    // A desktop panel that draws the menu itself reads it over the bus, a request at a time: the
    // menu object and its entries stay the same through a switch of the colours and a change of
    // the accounts, so that no request of the panel's meets a menu deleted under it.
    void testMenuKeptThroughChanges()
    {
        auto *tray = Systray::instance();
        QMenu *menu = tray->menu();
        const QList<QAction *> actions = menu->actions();
        QSignalSpy destroyed(menu, &QObject::destroyed);
        Test::setDarkMode(true);
        Test::setDarkMode(false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(destroyed.count(), 0);
        QCOMPARE(tray->menu(), menu);
        QCOMPARE(tray->contextMenu(), menu);
        QCOMPARE(menu->actions(), actions);
    }

    // The menu, shown while the tray window is open, closes the window first: left open, the
    // window loses the focus to the menu's grab, and the program's losing its active window
    // closes the menu again, so that only a second right-click showed it.
    void testMenuClosesTheTrayWindow()
    {
        QVERIFY(_state);
        auto *tray = Systray::instance();
        tray->showWindow();
        QVERIFY(tray->isOpen() && tray->window()->isVisible());
        tray->contextMenu()->popup(QPoint(10, 10));
        QVERIFY(!tray->isOpen());
        QVERIFY(!tray->window()->isVisible());
        QVERIFY(tray->contextMenu()->isVisible());
        tray->contextMenu()->close();
    }

    // Help is offered only with a web address for it.
    void testHelpEntryByAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("offered");
        QTest::newRow("web address") << helpAddress << true;
        QTest::newRow("no address") << QString() << false;
        QTest::newRow("a file") << "file:///usr/share/doc" << false;
    }

    void testHelpEntryByAddress()
    {
        QFETCH(QString, address);
        QFETCH(bool, offered);
        BrandLinks::setAddressForTesting(BrandLinks::Link::Help, address);
        emit Theme::instance()->darkModeChanged(); // the menu is made anew
        QCOMPARE(visibleEntries().contains(QStringLiteral("Help")), offered);
        BrandLinks::setAddressForTesting(BrandLinks::Link::Help, helpAddress);
        emit Theme::instance()->darkModeChanged();
    }

    // The pause and resume entries and the paused flag by the folders' states.
    void testPauseEntries_data()
    {
        QTest::addColumn<QList<bool>>("paused");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("syncIsPaused");
        QTest::newRow("no folder") << QList<bool>{} << QStringList{} << true;
        QTest::newRow("one paused") << QList<bool>{true} << QStringList{"Resume sync"} << true;
        QTest::newRow("one running") << QList<bool>{false} << QStringList{"Pause sync"} << false;
        QTest::newRow("two, one paused") << QList<bool>{false, true}
                                         << QStringList{"Pause sync for all", "Resume sync for all"} << false;
        QTest::newRow("two paused") << QList<bool>{true, true} << QStringList{"Resume sync for all"} << true;
    }

    void testPauseEntries()
    {
        QFETCH(QList<bool>, paused);
        QFETCH(QStringList, entries);
        QFETCH(bool, syncIsPaused);
        QVERIFY(_state);
        for (int i = 0; i < paused.size(); ++i) {
            QVERIFY(addFolder(QStringLiteral("f%1").arg(i), paused.at(i)));
        }
        Systray::instance()->slotUpdateSyncPausedState();
        QStringList shown = visibleEntries();
        shown.removeFirst();
        QCOMPARE(shown, entries + QStringList({"Settings", "Help", "Exit Varenta Solvane Kesh"}));
        QCOMPARE(Systray::instance()->syncIsPaused(), syncIsPaused);
        QCOMPARE(Systray::instance()->anySyncFolders(), !paused.isEmpty());
    }

    // A panel that draws the menu itself reads its entries before it opens it and sizes the
    // menu by them: the entries follow the folders as they come, go, pause and resume, and the
    // menu's opening changes none of them (an entry that appeared as the panel opened the menu
    // left it one entry tall, with scroll arrows).
    void testMenuCurrentBeforeItOpens()
    {
        QVERIFY(_state);
        auto *tray = Systray::instance();
        const QStringList fixed = {"Settings", "Help", "Exit Varenta Solvane Kesh"};
        const auto pauseEntries = [&fixed] {
            QStringList entries = currentEntries();
            entries.removeFirst();
            for (const QString &text : fixed) {
                entries.removeOne(text);
            }
            return entries;
        };
        QCOMPARE(pauseEntries(), QStringList());

        Folder *first = addFolder(QStringLiteral("Übersicht"), false);
        QCOMPARE(pauseEntries(), QStringList{"Pause sync"});
        first->setSyncPaused(true);
        QCOMPARE(pauseEntries(), QStringList{"Resume sync"});
        Folder *second = addFolder(QStringLiteral("日本語 🎉"), false);
        QCOMPARE(pauseEntries(), (QStringList{"Pause sync for all", "Resume sync for all"}));
        second->setSyncPaused(true);
        QCOMPARE(pauseEntries(), QStringList{"Resume sync for all"});
        first->setSyncPaused(false);
        QCOMPARE(pauseEntries(), (QStringList{"Pause sync for all", "Resume sync for all"}));

        QList<std::shared_ptr<QSignalSpy>> changes;
        for (QAction *action : tray->menu()->actions()) {
            changes.append(std::make_shared<QSignalSpy>(action, &QAction::changed));
        }
        const QStringList before = currentEntries();
        QCOMPARE(visibleEntries(), before);
        for (const auto &spy : std::as_const(changes)) {
            QCOMPARE(spy->count(), 0);
        }
        QCOMPARE(currentEntries().mid(currentEntries().size() - 3), fixed);

        _folderMan->unloadAndDeleteAllFolders();
        QCOMPARE(pauseEntries(), QStringList());
    }

    // The menu pauses every folder and resumes them again; the paused flag follows.
    void testPauseAndResumeAll()
    {
        QVERIFY(_state);
        Folder *first = addFolder(QStringLiteral("a"), false);
        Folder *second = addFolder(QStringLiteral("b"), true);
        auto *tray = Systray::instance();
        tray->slotUpdateSyncPausedState();
        QVERIFY(!tray->syncIsPaused());
        visibleEntries();
        entry(QStringLiteral("Pause sync for all"))->trigger();
        QVERIFY(first->syncPaused() && second->syncPaused());
        QVERIFY(tray->syncIsPaused());
        visibleEntries();
        entry(QStringLiteral("Resume sync for all"))->trigger();
        QVERIFY(!first->syncPaused() && !second->syncPaused());
        QVERIFY(!tray->syncIsPaused());

        QSignalSpy changed(tray, &Systray::syncIsPausedChanged);
        tray->setSyncIsPaused(true);
        QVERIFY(first->syncPaused() && second->syncPaused());
        QVERIFY(changed.count() >= 1);
    }

    void testMenuStyleFollowsDarkMode_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QStringList>("colours");
        QTest::newRow("light") << false << QStringList{"background-color: #FFFFFF", "border: 1px solid #2E4360", "color: #001B41", "#F4F7FA"};
        QTest::newRow("dark") << true << QStringList{"background-color: #1E2126", "border: 1px solid #5B7699", "color: #D6E4F5", "#333844"};
    }

    void testMenuStyleFollowsDarkMode()
    {
        QFETCH(bool, dark);
        QFETCH(QStringList, colours);
        Test::setDarkMode(dark);
        const QString style = Systray::instance()->menu()->styleSheet();
        QVERIFY2(style.contains(QStringLiteral("font-family: Segoe UI;font-size: 16px;font-weight: 400;")), qPrintable(style));
        for (const auto &colour : colours) {
            QVERIFY2(style.contains(colour), qPrintable(colour));
        }
        Test::setDarkMode(false);
    }

    // The panel's edge from the icon's place: beyond the work area's side where the panel
    // keeps its space out of it, else the nearer of the top and bottom edges.
    void testTaskbarEdge_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("icon");
        QTest::addColumn<Edge>("edge");
        const QRect full(0, 0, 1920, 1080);
        QTest::newRow("below the work area") << QRect(0, 0, 1920, 1040) << QPoint(1900, 1060) << Edge::Bottom;
        QTest::newRow("above the work area") << QRect(0, 30, 1920, 1050) << QPoint(1900, 15) << Edge::Top;
        QTest::newRow("left of it") << QRect(48, 0, 1872, 1080) << QPoint(24, 1000) << Edge::Left;
        QTest::newRow("right of it") << QRect(0, 0, 1872, 1080) << QPoint(1896, 20) << Edge::Right;
        // Two panels: the icon is in the one it lies deeper in.
        QTest::newRow("corner, top panel") << QRect(30, 40, 1890, 1040) << QPoint(10, 10) << Edge::Top;
        QTest::newRow("corner, left panel") << QRect(40, 30, 1880, 1050) << QPoint(10, 10) << Edge::Left;
        // No panel space in the work area: the half of the screen decides, even at the side.
        QTest::newRow("top right, no work area") << full << QPoint(1915, 12) << Edge::Top;
        QTest::newRow("bottom right, no work area") << full << QPoint(1915, 1068) << Edge::Bottom;
        QTest::newRow("middle line") << full << QPoint(500, 540) << Edge::Bottom;
        QTest::newRow("pointer inside the work area") << QRect(0, 30, 1920, 1050) << QPoint(700, 200) << Edge::Top;
    }

    void testTaskbarEdge()
    {
        QFETCH(QRect, available);
        QFETCH(QPoint, icon);
        QFETCH(Edge, edge);
        QCOMPARE(Systray::taskbarScreenEdge(QRect(0, 0, 1920, 1080), available, icon), edge);
    }

    // The tray window beside the icon, kept 4 pixels inside the work area; where the panel
    // lies inside the work area, it keeps 4 pixels from the icon instead.
    void testWindowPosition_data()
    {
        QTest::addColumn<Edge>("edge");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("topLeft");
        // The icon 10 pixels from the right: the window's right edge lands at 1919 - 4.
        QTest::newRow("bottom, icon at the right") << Edge::Bottom << QRect(0, 0, 1920, 1040) << QRect(1898, 1048, 24, 24)
                                                   << QSize(464, 500) << QPoint(1451, 535);
        QTest::newRow("bottom, icon in the middle") << Edge::Bottom << QRect(0, 0, 1920, 1040) << QRect(949, 1048, 24, 24)
                                                    << QSize(400, 500) << QPoint(760, 535);
        QTest::newRow("left, shifted up") << Edge::Left << QRect(40, 0, 1880, 1080) << QRect(8, 988, 24, 24)
                                          << QSize(400, 500) << QPoint(44, 575);
        QTest::newRow("top, shifted left") << Edge::Top << QRect(0, 30, 1920, 1050) << QRect(1788, 3, 24, 24)
                                           << QSize(400, 500) << QPoint(1515, 34);
        QTest::newRow("right") << Edge::Right << QRect(0, 0, 1880, 1080) << QRect(1888, 88, 24, 24) << QSize(400, 500)
                               << QPoint(1475, 88 + 11);
        // A top panel 24 pixels high that the work area does not leave out: below the icon.
        QTest::newRow("top panel in the work area") << Edge::Top << QRect(0, 0, 1920, 1080) << QRect(1800, 0, 24, 24)
                                                    << QSize(400, 500) << QPoint(1515, 28);
        QTest::newRow("bottom panel in the work area") << Edge::Bottom << QRect(0, 0, 1920, 1080)
                                                       << QRect(1800, 1056, 24, 24) << QSize(400, 500)
                                                       << QPoint(1515, 1055 - 4 - 500);
        // A left panel beside a top one: the window stays right of it, not on it.
        QTest::newRow("top, left panel too") << Edge::Top << QRect(48, 30, 1872, 1050) << QRect(60, 3, 24, 24)
                                             << QSize(400, 500) << QPoint(52, 34);
        // Only the pointer's pixel is known: the window hangs just above it.
        QTest::newRow("pointer, bottom") << Edge::Bottom << QRect(0, 0, 1920, 1080) << QRect(1000, 1070, 1, 1)
                                         << QSize(400, 500) << QPoint(800, 1069 - 4 - 500);
    }

    void testWindowPosition()
    {
        QFETCH(Edge, edge);
        QFETCH(QRect, available);
        QFETCH(QRect, icon);
        QFETCH(QSize, size);
        QFETCH(QPoint, topLeft);
        const Systray::Screen screen{QRect(0, 0, 1920, 1080), available, icon, edge};
        const QPoint position = Systray::computeWindowPosition(screen, size.width(), size.height());
        QCOMPARE(position, topLeft);
        QVERIFY(available.contains(QRect(position, size)));
        QVERIFY(!QRect(position, size).intersects(icon));
    }

    // Notifications in the corner nearest the icon, or the one asked for, 20 pixels inside the
    // work area.
    void testNotificationPosition_data()
    {
        QTest::addColumn<Edge>("edge");
        QTest::addColumn<QPoint>("icon");
        QTest::addColumn<Corner>("corner");
        QTest::addColumn<QPoint>("topLeft");
        // work area (0, 30) to (1879, 1049): right 1879, bottom 1049
        QTest::newRow("right taskbar, icon low") << Edge::Right << QPoint(1900, 900) << Corner::Default
                                                 << QPoint(1879 - 20 - 300, 1049 - 20 - 200);
        QTest::newRow("right taskbar, icon high") << Edge::Right << QPoint(1900, 100) << Corner::Default
                                                  << QPoint(1879 - 20 - 300, 50);
        QTest::newRow("bottom taskbar, icon left") << Edge::Bottom << QPoint(100, 1060) << Corner::Default
                                                   << QPoint(20, 1049 - 20 - 200);
        QTest::newRow("left taskbar, icon low") << Edge::Left << QPoint(10, 900) << Corner::Default
                                                << QPoint(20, 1049 - 20 - 200);
        QTest::newRow("top left asked") << Edge::Bottom << QPoint(1900, 1060) << Corner::TopLeft << QPoint(20, 50);
        QTest::newRow("top right asked") << Edge::Bottom << QPoint(100, 1060) << Corner::TopRight
                                         << QPoint(1879 - 20 - 300, 50);
        QTest::newRow("bottom right asked") << Edge::Top << QPoint(100, 10) << Corner::BottomRight
                                            << QPoint(1879 - 20 - 300, 1049 - 20 - 200);
    }

    void testNotificationPosition()
    {
        QFETCH(Edge, edge);
        QFETCH(QPoint, icon);
        QFETCH(Corner, corner);
        QFETCH(QPoint, topLeft);
        const Systray::Screen screen{QRect(0, 0, 1920, 1080), QRect(QPoint(0, 30), QPoint(1879, 1049)),
                                     QRect(icon, QSize(1, 1)), edge};
        QCOMPARE(Systray::computeNotificationPosition(screen, 300, 200, 20, corner), topLeft);
    }

    // Without a system tray (offscreen) the window is an ordinary one: nothing moves it.
    void testNormalWindowIsNotPlaced()
    {
        auto *tray = Systray::instance();
        QVERIFY(tray->useNormalWindow());
        QQuickWindow window;
        window.resize(300, 200);
        window.setPosition(123, 45);
        tray->positionWindowAtTray(&window);
        tray->positionWindowAtScreenCenter(&window);
        tray->positionNotificationWindow(&window);
        QCOMPARE(window.position(), QPoint(123, 45));
    }

    void testReleaseWindowFreesActivityRows_data()
    {
        QTest::addColumn<bool>("hide");
        QTest::addColumn<bool>("remove");
        QTest::newRow("rows shown") << false << false;
        QTest::newRow("rows removed while the window is hidden") << true << true;
        QTest::newRow("rows removed just before") << false << true;
    }

    // Releasing the tray window deletes the rows of its activity list with their model data:
    // the rows it shows, those of a model that changed while it was hidden, and those it lets
    // go of at its last frame because the model changed since the one before.
    void testReleaseWindowFreesActivityRows()
    {
        QFETCH(bool, hide);
        QFETCH(bool, remove);
        QVERIFY(_state);
        auto *tray = Systray::instance();
        ActivityListModel *activities = UserModel::instance()->currentActivityModel();
        QVERIFY(activities);
        ActivityList notices;
        for (qint64 id = 1; id <= 3; ++id) {
            Activity notice;
            notice._type = Activity::NotificationType;
            notice._id = id;
            notice._accountName = _state->account()->displayName();
            notice._subject = QStringLiteral("Notice %1").arg(id);
            notice._dateTime = QDateTime::currentDateTime();
            activities->addNotificationToActivityList(notice);
            notices.append(notice);
        }
        const auto removeNotices = [&] {
            for (const Activity &notice : std::as_const(notices)) {
                activities->removeActivityFromActivityList(notice);
            }
        };
        tray->create();
        tray->showWindow();
        QTRY_COMPARE(activityRows(tray->window()).size(), 2 * notices.size());
        const QList<QPointer<QObject>> rows = activityRows(tray->window());
        QVERIFY(!rows.contains(nullptr));
        if (hide) {
            tray->hideWindow();
        }
        if (remove) {
            removeNotices();
        }

        tray->releaseWindow();
        QVERIFY(!tray->window());
        for (const auto &row : rows) {
            QVERIFY2(row.isNull(), "a row or its model data outlived the tray window");
        }
        removeNotices();
    }

    // A file's details in the tray window: the drawer is asked for the folder's account on the
    // sharing page; a path outside every folder only logs, an empty one does nothing.
    void testFileDetailsInTray()
    {
        QVERIFY(_state);
        const Folder *folder = addFolder(QStringLiteral("shared"), false);
        QVERIFY(folder);
        QSignalSpy shown(Systray::instance(), &Systray::showFileDetails);
        Systray::instance()->presentShareViewInTray(folder->path() + QStringLiteral("plan.txt"));
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.at(0).at(0).value<AccountState *>(), _state);
        QCOMPARE(shown.at(0).at(1).toString(), folder->path() + QStringLiteral("plan.txt"));
        QCOMPARE(shown.at(0).at(2).value<Systray::FileDetailsPage>(), Systray::FileDetailsPage::Sharing);
        Test::LogCapture log;
        Systray::instance()->presentShareViewInTray(_root.path() + QStringLiteral("/elsewhere.txt"));
        Systray::instance()->presentShareViewInTray(QString());
        QCOMPARE(shown.count(), 1);
        QVERIFY(log.hasWarning(QStringLiteral("Could not open file details view in tray for")));
    }

    // The tray's engine fetches through the program's own access manager, cached on disk in
    // the user's cache folder.
    void testEngine()
    {
        QQmlApplicationEngine *engine = Systray::instance()->engine();
        auto *manager = qobject_cast<AccessManager *>(engine->networkAccessManager());
        QVERIFY(manager);
        auto *cache = qobject_cast<QNetworkDiskCache *>(manager->cache());
        QVERIFY(cache);
        QCOMPARE(QDir(cache->cacheDirectory()), QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)));
    }

    // A QML module installed in the "qml" folder beside the program imports into the tray's engine.
    void testProgramQmlFolderImports()
    {
        QQmlComponent component(Systray::instance()->engine());
        component.setData("import SystrayImportProbe\nProbe {}\n", QUrl(QStringLiteral("qrc:/test/Probe.qml")));
        std::unique_ptr<QObject> probe(component.create());
        QVERIFY2(probe, qPrintable(component.errorString()));
        QCOMPARE(probe->property("origin").toString(), QStringLiteral("beside the program"));
    }

    // The token discovery window opens once however often it is asked for, and goes when the
    // tray closes it.
    void testTokenDiscoveryWindowOnce()
    {
        auto *tray = Systray::instance();
        const auto windows = [] {
            const auto all = QGuiApplication::topLevelWindows();
            return std::count_if(all.cbegin(), all.cend(), [](const QWindow *window) {
                return window->isVisible() && (window->flags() & Qt::WindowStaysOnTopHint);
            });
        };
        tray->createEncryptionTokenDiscoveryDialog();
        tray->createEncryptionTokenDiscoveryDialog();
        QCOMPARE(windows(), 1);
        tray->destroyEncryptionTokenDiscoveryDialog();
        QTRY_COMPARE(windows(), 0);
    }

    // With no conflict left there is nothing to decide: no window opens.
    void testNoConflictsNoDialog()
    {
        const auto before = QGuiApplication::topLevelWindows().size();
        Test::LogCapture log;
        Systray::instance()->createResolveConflictsDialog({});
        QCOMPARE(QGuiApplication::topLevelWindows().size(), before);
        QVERIFY(log.hasMessage(QStringLiteral("No conflict is left to resolve")));
    }
};

QTEST_MAIN(TestSystray)
#include "tst_systray.moc"
