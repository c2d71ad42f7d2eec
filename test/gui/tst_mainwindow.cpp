/*
 * Loads the tray's QML windows through one shared engine and drives them by object names,
 * properties and invoked signals, comparing what they show with the C++ models behind them. The
 * cases are not independent: Qt Test runs the slots in the order they are declared, the first one
 * needs a model without accounts, and the second adds the two accounts that later ones address as
 * rows 0 and 1. Accounts therefore stay until the end of the run, while folders are dropped after
 * each case. An engine warning collected during a case fails that case in cleanup, even if its own
 * checks passed.
 */
#include "account.h"
#include "accountmanager.h"
#include "accountserverfixture.h"
#include "folderfixture.h"
#include "folderman.h"
#include "guisetup.h"
#include "guitestsupport.h"
#include "httptestcredentials.h"
#include "logcapture.h"
#include "systray.h"
#include "tray/activitylistmodel.h"
#include "tray/imageprovider.h"
#include "tray/usermodel.h"
#include "userstatusconnector.h"
#include "userstatusfixture.h"
#include "varentatheme.h"
#include "windowwait.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTest>

using namespace TDC;

namespace TDC {
// Writes the folder's result directly, so a folder can be put in error without a sync run.
struct FolderTestAccess
{
    static void setStatus(Folder &folder, SyncResult::Status status) { folder._syncResult.setStatus(status); }
};
} // namespace TDC

namespace {
// Ends in a slash because load appends a relative path such as tray/MainWindow.qml to it.
const QString moduleRoot = QStringLiteral("qrc:/qml/com/kelbrook/solvanekesh/desktopclient/");

// The entries of a QML menu: its items' texts, and whether each is visible.
QList<QQuickItem *> menuItems(QObject *menu)
{
    // The menu is known here only as a QObject, so its count and itemAt are reached by name
    // through the meta-object. The list keeps the menu's own order with hidden entries included,
    // which is why items.at(0) can stand for the first account row.
    QList<QQuickItem *> items;
    const int count = menu->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, i));
        items.append(item);
    }
    return items;
}

// An activity of accountName: a notification with a "POST" action when interactive, else a
// synced file.
Activity activity(const QString &subject, const QString &accountName, bool interactive)
{
    // The counter lives as long as the process, so ids keep rising across calls: the 40 synced
    // files of testNewActivitiesButton take 1 to 40 and the notification after them takes 41.
    static qint64 nextId = 1;
    Activity activity;
    activity._type = interactive ? Activity::NotificationType : Activity::SyncFileItemType;
    activity._id = nextId++;
    activity._subject = subject;
    activity._accountName = accountName;
    activity._dateTime = QDateTime::currentDateTime();
    if (interactive) {
        ActivityLink accept;
        accept._label = QStringLiteral("Accept");
        accept._link = QStringLiteral("https://cloud.example.org/accept");
        accept._verb = "POST";
        activity._links = {accept};
    }
    return activity;
}

QStringList visibleTexts(const QList<QQuickItem *> &items, const char *property)
{
    // An item without the property reads as an empty string and is left out, which is how the
    // account rows drop out when the menu's "text" is asked for. isVisible also takes the parents
    // into account, so a menu has to be open before its entries are collected.
    QStringList texts;
    for (const auto *item : items) {
        if (item->isVisible() && !item->property(property).toString().isEmpty()) {
            texts.append(item->property(property).toString());
        }
    }
    return texts;
}
} // namespace

// The tray window loaded for real: its header with the current account, the account menu with
// a row per account, the sync-problem banner, and the token discovery window; not one engine
// warning on the way.
class TestMainWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    // Started in initTestCase; supplies the folder definitions that addFolderInError adapts.
    std::unique_ptr<Test::FolderFixture> _fixture;
    // Shared by the cases. The windows made from it are locals of the cases, so they are gone
    // before cleanupTestCase resets it.
    std::unique_ptr<QQmlApplicationEngine> _engine;
    // Filled by the collector installed in initTestCase and emptied by cleanup.
    QStringList _warnings;
    // The accounts made by addAccount, in order of adding; the cases use the same index here and
    // as the row in UserModel. The list does not own them: cleanupTestCase has AccountManager
    // delete them.
    QList<AccountState *> _accounts;
    // Parent of the folders' local directories; it is removed from disk together with the test
    // object.
    QTemporaryDir _root;

    // Returns null both when the component cannot be created, with the reason printed, and when
    // its root object is no QQuickWindow, so callers check the result before using it. The caller
    // owns the window; the component itself may go, since the created object does not depend on it
    // staying alive.
    Test::QuickWindowPtr load(const QString &file)
    {
        QQmlComponent component(_engine.get(), QUrl(moduleRoot + file));
        QObject *object = component.create();
        if (!object) {
            qWarning() << component.errorString();
        }
        return Test::QuickWindowPtr(qobject_cast<QQuickWindow *>(object));
    }

    // The user name also goes into the URL's path, so accounts on one host can be told apart:
    // "ben" gives cloud.example.org/ben, the server text the header is expected to show.
    AccountState *addAccount(const QString &user)
    {
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.org/%1").arg(user)));
        account->setDavUser(user);
        account->setCredentials(new Test::HttpTestCredentials(user, QStringLiteral("pw")));
        auto *state = AccountManager::instance()->addAccount(account);
        _accounts.append(state);
        return state;
    }

    // A folder of account whose last run ended in error.
    void addFolderInError(AccountState *account, const QString &alias)
    {
        // The alias serves as both the remote path and the directory name: "docs" becomes /docs on
        // the server and docs/ under the temporary root. The directory is made before the folder
        // is added.
        FolderDefinition definition = _fixture->definition(alias, QLatin1Char('/') + alias);
        definition.localPath = _root.path() + QLatin1Char('/') + alias + QLatin1Char('/');
        QDir().mkpath(definition.localPath);
        Folder *folder = _folderMan->addFolder(account, definition);
        QVERIFY(folder);
        // Set by hand because initTestCase turns syncing off, so no run is there to produce the
        // error.
        FolderTestAccess::setStatus(*folder, SyncResult::Error);
    }

    // Does nothing unless the environment variable names a directory; with it, "banner" is saved
    // as tray-banner.png there. The directory must exist already, as saving an image does not
    // create it, and a failed save counts as a test failure.
    void saveShot(QQuickWindow *window, const QString &name)
    {
        if (const auto dir = qEnvironmentVariable("TDC_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QVERIFY(window->grabWindow().save(dir + QStringLiteral("/tray-") + name + QStringLiteral(".png")));
        }
    }

private slots:
    void initTestCase()
    {
        _folderMan = Test::setUpFolderProcess();
        // Turned off before a folder is added, so that folders keep the status the cases give
        // them.
        _folderMan->setSyncEnabled(false);
        // The Quick Controls style has to be chosen before any QML that imports the controls is
        // loaded; later changes have no effect.
        GuiSetup::setUpQuickControlsStyle();
        _fixture = std::make_unique<Test::FolderFixture>();
        QString error;
        QVERIFY2(_fixture->start(&error), qPrintable(error));
        _engine = std::make_unique<QQmlApplicationEngine>();
        GuiSetup::setUpEngine(_engine.get());
        _engine->addImageProvider(QStringLiteral("avatars"), new ImageProvider); // as the tray's engine has it
        // Installed before the first window is loaded, so warnings from loading count as well.
        Test::collectQmlWarnings(_engine.get(), this, &_warnings);
    }

    void cleanup()
    {
        // The list is emptied before the check because a failing QVERIFY2 returns at once;
        // otherwise this case's warnings would be charged to the next one. The case's local window
        // is already destroyed here, so warnings raised on its way out are included.
        const QStringList warnings = std::exchange(_warnings, {});
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
        // Keeps a folder added by one case, such as "docs" of the banner test, from changing what
        // the next one sees.
        _folderMan->unloadAndDeleteAllFolders();
    }

    // The accounts are deleted while the engine and the folder manager still exist. The engine
    // then goes before the manager, so no QML is left to run against a manager that is gone.
    void cleanupTestCase()
    {
        Systray::instance()->releaseWindow();
        for (auto *state : std::as_const(_accounts)) {
            AccountManager::instance()->deleteAccount(state);
        }
        _engine.reset();
        _folderMan.reset();
        _fixture.reset();
    }

    // Without a system tray (offscreen) the window is an ordinary one: framed and square.
    void testNormalWindowWithoutAccount()
    {
        // Has to stay the first case: the next one adds accounts that remain for the rest of the
        // run.
        auto window = load(QStringLiteral("tray/MainWindow.qml"));
        QVERIFY(window);
        QCOMPARE(window->title(), QStringLiteral("Varenta Solvane Kesh"));
        QCOMPARE(window->width(), window->height());
        QVERIFY(!(window->flags() & Qt::FramelessWindowHint));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), Test::windowWaitMs));
        saveShot(window.get(), QStringLiteral("no-account"));
        // it stays open when it loses activation
        window->requestActivate();
        QQuickWindow other;
        other.show();
        other.requestActivate();
        // Activation changes arrive through the event loop, so the loss is awaited first; checking
        // visibility earlier would pass without having tested anything.
        QTRY_VERIFY(!window->isActive());
        QVERIFY(window->isVisible());
    }

    // The header shows the current account; the account menu lists every account of the model,
    // then the fixed entries; without a folder the pause entry is hidden.
    void testHeaderAndAccountMenu()
    {
        // These two accounts are kept on purpose: later cases rely on them as rows 0 and 1.
        addAccount(QStringLiteral("ann"));
        addAccount(QStringLiteral("ben"));
        UserModel::instance()->setCurrentUserId(1);
        auto window = load(QStringLiteral("tray/MainWindow.qml"));
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), Test::windowWaitMs));
        QCOMPARE(Test::visibleNamed(window->contentItem(), QStringLiteral("currentAccountName")).constFirst()->property("text").toString(),
                 QStringLiteral("ben"));
        QCOMPARE(Test::visibleNamed(window->contentItem(), QStringLiteral("currentAccountServer")).constFirst()->property("text").toString(),
                 QStringLiteral("cloud.example.org/ben"));

        QQuickItem *button = Test::visibleNamed(window->contentItem(), QStringLiteral("accountButton")).constFirst();
        // A menu is a popup, not an item in the visual tree, so it is looked up among the button's
        // QObject children instead of with visibleNamed.
        QObject *menu = button->findChild<QObject *>(QStringLiteral("accountMenu"));
        QVERIFY(menu);
        // Hovered, the button gives the name and server it may elide whole.
        QTest::mouseMove(window.get(), button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        QTRY_VERIFY(button->property("hovered").toBool());
        // (read in the button's own file, which knows the tool tip's type)
        QQmlContext *own = qmlContext(button->property("contentItem").value<QQuickItem *>());
        QCOMPARE(QQmlProperty(button, QStringLiteral("ToolTip.text"), own).read().toString(), QStringLiteral("ben\ncloud.example.org/ben"));
        // The tool tip may appear with a delay after hovering starts, hence the wait.
        QTRY_VERIFY(QQmlProperty(button, QStringLiteral("ToolTip.visible"), own).read().toBool());
        // Emits the signal directly, with no mouse event. The handler runs at once, but the menu
        // counts as opened only after its enter transition, so that is awaited.
        QMetaObject::invokeMethod(button, "clicked");
        QTRY_VERIFY(menu->property("opened").toBool());
        saveShot(window.get(), QStringLiteral("account-menu"));
        const auto items = menuItems(menu);
        QStringList rows;
        for (auto *item : items) {
            // Account rows are recognised by having a "server" property at all; on the fixed
            // entries the property does not exist and reads as invalid.
            if (item->property("server").isValid()) {
                rows.append(item->property("name").toString());
            }
        }
        QCOMPARE(rows, QStringList({"ann", "ben"}));
        // An exact list: the pause entry would turn up here if it were visible.
        QCOMPARE(visibleTexts(items, "text"), QStringList({"Add account", "Settings", "Exit"}));
        // The entries' texts read on the menu in either mode (text from a contrast of 4.5) and
        // follow a switch of the mode.
        const auto light = qScopeGuard([] { Test::setDarkMode(false); });
        // Dark comes first, so the second pass also tests the switch back to light on a menu that
        // is already open.
        for (const bool dark : {true, false}) {
            Test::setDarkMode(dark);
            const QColor fill(VarentaTheme().trayBackgroundColor());
            for (auto *item : items) {
                if (!item->isVisible() || item->property("text").toString().isEmpty()) {
                    continue;
                }
                // The text lies right of the entry's icon.
                const auto *label = item->property("contentItem").value<QQuickItem *>();
                // Worked out in the entry's coordinates. With a label at x 10 and 200 wide, an
                // icon of 16 and a spacing of 8, the text starts at 34 and its width is 200 - 34 +
                // 10 = 176, which ends at 210, the label's own right edge. Leaving the icon out
                // keeps its contrast from standing in for the text's.
                const qreal textStart = label->x() + QQmlProperty(item, QStringLiteral("icon.width")).read().toReal()
                    + item->property("spacing").toReal();
                const QRect text = item->mapRectToScene(QRectF(textStart, label->y(), label->width() - textStart + label->x(),
                                                               label->height())).toRect();
                double contrast = 0;
                // A fresh picture is taken at each attempt, since the new colours reach the screen
                // some frames after the switch. The assignment inside the condition keeps the last
                // measured value for the failure message.
                QTRY_VERIFY2((contrast = Test::highestContrast(window->grabWindow(), text, fill)) >= 4.5,
                             qPrintable(QStringLiteral("%1: %2 on %3").arg(item->property("text").toString()).arg(contrast).arg(fill.name())));
            }
            if (dark) {
                saveShot(window.get(), QStringLiteral("account-menu-dark"));
            }
        }

        // A row's click makes it current and closes the menu.
        QMetaObject::invokeMethod(items.at(0), "clicked");
        QCOMPARE(UserModel::instance()->currentUserId(), 0);
        QTRY_VERIFY(!menu->property("opened").toBool());
    }

    // A long user status in any script is elided beside the buttons: in the header within the
    // account button, clear of the header's other buttons, and in the account menu's row, clear
    // of the row's actions button.
    void testLongUserStatusKeepsClear()
    {
        Test::AccountServerFixture fixture;
        QVERIFY(Test::listUserStatusAccount(fixture));
        const QString message = QStringLiteral("Übersicht 日本語 été 🎉 Quartalsbericht der Abteilung für Forschung und "
                                               "Entwicklung, zurück am Montag 日本語のフォルダー été été 🎉🎉");
        // Put on the server before the account signs in and fetches, so the fetch finds it.
        fixture.server.state().setUserStatus(QStringLiteral("alice"),
            { { QStringLiteral("status"), QStringLiteral("away") }, { QStringLiteral("message"), message },
                { QStringLiteral("icon"), QStringLiteral("🎉") } });
        // The account just listed is the manager's last one.
        AccountState *state = AccountManager::instance()->accounts().constLast().data();
        // This account is not in _accounts, so it is removed here, which also leaves the others as
        // the only rows for later cases. Locals are destroyed in reverse order: the window goes
        // first, then the account, and the server fixture last.
        const auto removeAccount = qScopeGuard([state] { AccountManager::instance()->deleteAccount(state); });
        state->signIn();
        // Signing in takes several exchanges with the server, so it gets 20 seconds instead of the
        // usual 5.
        QTRY_COMPARE_WITH_TIMEOUT(state->connectionStatus(), ConnectionValidator::Connected, 20000);
        fixture.account->userStatusConnector()->fetchUserStatus();
        const int row = UserModel::instance()->userIndexForAccount(state);
        UserModel::instance()->setCurrentUserId(row);
        // The fetch is asynchronous; waiting here means the window is loaded with the status
        // already in the model.
        QTRY_COMPARE(UserModel::instance()->currentUser()->statusMessage(), message);

        auto window = load(QStringLiteral("tray/MainWindow.qml"));
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), Test::windowWaitMs));
        // Whole items in scene coordinates, so that items with different parents can be compared.
        const auto inScene
            = [](const QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
        QQuickItem *button = Test::visibleNamed(window->contentItem(), QStringLiteral("accountButton")).constFirst();
        QTRY_COMPARE(Test::visibleNamed(window->contentItem(), QStringLiteral("currentAccountStatus")).size(), 1);
        QQuickItem *status
            = Test::visibleNamed(window->contentItem(), QStringLiteral("currentAccountStatus")).constFirst();
        saveShot(window.get(), QStringLiteral("long-status"));
        QCOMPARE(status->property("text").toString(), message);
        // The text property keeps the full message even when elided; truncated tells that some of
        // it is not drawn.
        QVERIFY(status->property("truncated").toBool());
        // Eliding alone does not prove the fit: a text given too much width would be cut and still
        // run out of the button.
        QVERIFY2(inScene(button).contains(inScene(status)), qPrintable(QStringLiteral("%1 wide").arg(status->width())));
        for (const char *name : { "websiteButton", "foldersButton", "featuredAppButton" }) {
            // A button that is not shown yields an empty list and is passed over, so the check
            // covers those that are visible.
            for (QQuickItem *other : Test::visibleNamed(window->contentItem(), QLatin1String(name))) {
                QVERIFY2(!inScene(other).intersects(inScene(status)), name);
            }
        }

        QObject *menu = button->findChild<QObject *>(QStringLiteral("accountMenu"));
        QMetaObject::invokeMethod(button, "clicked");
        QTRY_VERIFY(menu->property("opened").toBool());
        QQuickItem *line = nullptr;
        for (auto *item : menuItems(menu)) {
            if (item->property("statusMessage").toString() == message) {
                line = item;
            }
        }
        QVERIFY(line);
        QList<QQuickItem *> texts;
        // Searches the row's subtree by content, because the text inside it is not looked up by
        // name; exactly one visible match is expected.
        Test::collectItems(
            line,
            [&message](QQuickItem *item) { return item->isVisible() && item->property("text").toString() == message; },
            &texts);
        QCOMPARE(texts.size(), 1);
        const QList<QQuickItem *> actions = Test::visibleNamed(line, QStringLiteral("accountActionsButton"));
        QCOMPARE(actions.size(), 1);
        saveShot(window.get(), QStringLiteral("long-status-menu"));
        QVERIFY(texts.constFirst()->property("truncated").toBool());
        QVERIFY2(inScene(line).contains(inScene(texts.constFirst())),
            qPrintable(QStringLiteral("%1 wide").arg(texts.constFirst()->width())));
        QVERIFY(!inScene(actions.constFirst()).intersects(inScene(texts.constFirst())));
        QMetaObject::invokeMethod(menu, "close");
        QTRY_VERIFY(!menu->property("opened").toBool());
    }

    // With one account in error that is the current one there is no banner; once another
    // account is current, the banner names the one in error.
    void testSyncProblemBanner()
    {
        auto *model = UserModel::instance();
        AccountState *inError = _accounts.at(0);
        // Set directly instead of by signing in.
        inError->setState(AccountState::Connected);
        addFolderInError(inError, QStringLiteral("docs"));
        // The error was written straight into the folder's result, so the model is asked to count
        // again by hand.
        model->refreshSyncErrorUsers();
        QCOMPARE(model->syncErrorUserCount(), 1);
        model->setCurrentUserId(0);
        auto window = load(QStringLiteral("tray/MainWindow.qml"));
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), Test::windowWaitMs));
        QVERIFY(Test::visibleNamed(window->contentItem(), QStringLiteral("syncProblemBanner")).isEmpty());
        // The window stays loaded: the banner has to follow the change of account on its own.
        model->setCurrentUserId(1);
        const auto banners = Test::visibleNamed(window->contentItem(), QStringLiteral("syncProblemBanner"));
        QCOMPARE(banners.size(), 1);
        QCOMPARE(banners.constFirst()->property("text").toString(), QStringLiteral("Issue with account ann"));
        saveShot(window.get(), QStringLiteral("banner"));
        // The banner's click leads to the account in error, row 0.
        QMetaObject::invokeMethod(banners.constFirst(), "clicked");
        QCOMPARE(model->currentUserId(), 0);
    }

    // The featured-app button stands in the header while the current account's assistant is on,
    // beside the files button of an account with a folder, all of them inside the header; its
    // click puts the assistant in the search field's place, and switching the assistant off
    // takes it back.
    void testFeaturedAppButton()
    {
        auto *model = UserModel::instance();
        model->setCurrentUserId(0);
        AccountPtr account = _accounts.at(0)->account();
        // Added for the folder itself, which brings the files button into the header; the error
        // status plays no part in this case.
        addFolderInError(_accounts.at(0), QStringLiteral("notes"));
        auto window = load(QStringLiteral("tray/MainWindow.qml"));
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), Test::windowWaitMs));
        // Offscreen there is no tray: the window gets the panel's width it has beside one.
        window->setWidth(464);
        QQuickItem *root = window->contentItem();
        QVERIFY(Test::visibleNamed(root, QStringLiteral("featuredAppButton")).isEmpty());

        // Changed while the window is shown, so the button has to appear from the capability
        // change and not just at loading.
        account->setCapabilities({{QStringLiteral("assistant"), QVariantMap{{"enabled", true}, {"version", "1.0.9"}}}});
        const auto buttons = Test::visibleNamed(root, QStringLiteral("featuredAppButton"));
        QCOMPARE(buttons.size(), 1);
        // Left to right, each one inside the header (it clips what lies beyond its edge).
        QQuickItem *header = Test::visibleNamed(root, QStringLiteral("trayHeader")).constFirst();
        // Walks the names in their expected order, with left holding the right edge of the button
        // before. If the account button spans 0 to 200, a website button starting at 190 fails, as
        // does one reaching past the header's width. A missing button gives an empty rectangle and
        // fails too.
        const auto inRowInsideHeader = [&] {
            qreal left = 0;
            for (const QString &name : {QStringLiteral("accountButton"), QStringLiteral("websiteButton"),
                                        QStringLiteral("foldersButton"), QStringLiteral("featuredAppButton")}) {
                const auto found = Test::visibleNamed(header, name);
                const QRectF rect = found.isEmpty() ? QRectF() : found.constFirst()->mapRectToItem(header, found.constFirst()->boundingRect());
                if (rect.isEmpty() || rect.left() < left || rect.right() > header->width()) {
                    return false;
                }
                left = rect.right();
            }
            return true;
        };
        // The layout settles on a later frame than the one in which the button turns visible.
        QTRY_VERIFY(inRowInsideHeader());
        // The part after "#" is the colour, which is left open here.
        QVERIFY(QQmlProperty::read(buttons.constFirst(), QStringLiteral("icon.source")).toUrl().toString()
                    .startsWith(QStringLiteral("image://svgimage-custom-color/cr-assistant-app.svg/#")));
        QMetaObject::invokeMethod(buttons.constFirst(), "clicked");
        QCOMPARE(Test::visibleNamed(root, QStringLiteral("assistantPanel")).size(), 1);
        QVERIFY(Test::visibleNamed(root, QStringLiteral("unifiedSearchInput")).isEmpty());
        QVERIFY(Test::visibleNamed(root, QStringLiteral("syncStatus")).isEmpty());

        // Withdrawn while the panel is open, so the search field and sync status must return
        // without a click.
        account->setCapabilities({});
        QVERIFY(Test::visibleNamed(root, QStringLiteral("assistantPanel")).isEmpty());
        QVERIFY(Test::visibleNamed(root, QStringLiteral("featuredAppButton")).isEmpty());
        QCOMPARE(Test::visibleNamed(root, QStringLiteral("unifiedSearchInput")).size(), 1);
        QCOMPARE(Test::visibleNamed(root, QStringLiteral("syncStatus")).size(), 1);
    }

    // New interactive activities show the "New activities" button only while the list is
    // scrolled away from its top; a click scrolls back and takes the button away, and left alone
    // the button fades out once its timer fires.
    void testNewActivitiesButton()
    {
        auto *model = UserModel::instance();
        model->setCurrentUserId(0);
        ActivityListModel *activities = model->currentUser()->activityModel();
        const QString accountName = _accounts.at(0)->account()->displayName();
        // Enough rows to make the list longer than its view; with a short list it could not leave
        // its top and scrollAway would time out.
        for (int i = 0; i < 40; ++i) {
            activities->addSyncFileItemToActivityList(activity(QStringLiteral("synced %1").arg(i), accountName, false));
        }
        auto window = load(QStringLiteral("tray/MainWindow.qml"));
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), Test::windowWaitMs));
        QQuickItem *root = window->contentItem();
        QQuickItem *list = Test::visibleNamed(root, QStringLiteral("activityList")).constFirst();
        QList<QQuickItem *> views;
        // Matched by class name because the list view's C++ class is not part of Qt's public
        // headers.
        Test::collectItems(list, [](QQuickItem *item) { return item->inherits("QQuickListView"); }, &views);
        QCOMPARE(views.size(), 1);
        // The loader is there even when the button is not; its active property tells whether the
        // button is wanted.
        auto *loader = window->findChild<QObject *>(QStringLiteral("newActivitiesButtonLoader"));
        QVERIFY(loader);
        // Returns whether the list really left its top, so callers verify the result before
        // relying on it.
        const auto scrollAway = [&] {
            QMetaObject::invokeMethod(views.constFirst(), "positionViewAtEnd");
            return QTest::qWaitFor([&] { return !list->property("atYBeginning").toBool(); });
        };

        QVERIFY(list->property("atYBeginning").toBool());
        activities->addNotificationToActivityList(activity(QStringLiteral("at the top"), accountName, true));
        QVERIFY(!loader->property("active").toBool());
        // a notice without an action is no interactive activity
        QVERIFY(scrollAway());
        // Goes in through the notification call but carries no links and the synced-file type, so
        // it must not bring up the button.
        activities->addNotificationToActivityList(activity(QStringLiteral("plain notice"), accountName, false));
        QVERIFY(!loader->property("active").toBool());

        activities->addNotificationToActivityList(activity(QStringLiteral("while away"), accountName, true));
        QVERIFY(loader->property("active").toBool());
        QList<QQuickItem *> buttons;
        QTRY_COMPARE((buttons = Test::visibleNamed(root, QStringLiteral("newActivitiesButton"))).size(), 1);
        QQuickItem *button = buttons.constFirst();
        QCOMPARE(button->property("text").toString(), QStringLiteral("New activities"));
        QVERIFY(button->property("iconSource").toString()
                    .startsWith(QStringLiteral("image://svgimage-custom-color/expand-less-black.svg/#")));
        QCOMPARE(button->width(), 150.0);
        QCOMPARE(button->height(), 40.0);
        QCOMPARE(button->mapToItem(list, QPointF(0, 0)).y(), 5.0);
        saveShot(window.get(), QStringLiteral("new-activities"));
        // The button is filled in the mode's pill colour, its label and icon reading on it, and
        // follows switches of the mode.
        const auto light = qScopeGuard([] { Test::setDarkMode(false); });
        for (const bool dark : {true, false}) {
            Test::setDarkMode(dark);
            const QString fill = VarentaTheme().pillButtonSecondaryColor();
            // Samples the point 75, 5 of the 150 by 40 button, near its top edge and away from the
            // corners. QColor::name gives lower-case hex, hence toUpper to match the theme's
            // string.
            QTRY_COMPARE(Test::shownColor(window->grabWindow(), button, QPointF(button->width() / 2, 5)).name().toUpper(), fill);
            const QImage shot = window->grabWindow();
            // Inset by 8 on each side: 150 by 40 leaves 134 by 24, which keeps the edges and what
            // lies behind the corners out of the measurement.
            const QRect inside = button->mapRectToScene(QRectF(8, 8, button->width() - 16, button->height() - 16)).toRect();
            const auto contrast = Test::highestContrast(shot, inside, QColor(fill));
            QVERIFY2(contrast >= 4.5, qPrintable(QString::number(contrast)));
            if (dark) {
                saveShot(window.get(), QStringLiteral("new-activities-dark"));
            }
        }
        QMetaObject::invokeMethod(button, "clicked");
        // The button goes at once, whereas the scroll back to the top may take a while.
        QVERIFY(!loader->property("active").toBool());
        QTRY_VERIFY(list->property("atYBeginning").toBool());

        QVERIFY(scrollAway());
        activities->addNotificationToActivityList(activity(QStringLiteral("again"), accountName, true));
        QVERIFY(loader->property("active").toBool());
        // Looked up again, since the loader was inactive in between and has made a new button.
        QTRY_COMPARE((buttons = Test::visibleNamed(root, QStringLiteral("newActivitiesButton"))).size(), 1);
        auto *timer = buttons.constFirst()->findChild<QObject *>(QStringLiteral("newActivitiesButtonTimer"));
        QVERIFY(timer);
        QCOMPARE(timer->property("interval").toInt(), 5000);
        QVERIFY(timer->property("running").toBool());
        QVERIFY(!timer->property("repeat").toBool());
        // The fade may run its course between two looks on a busy machine: every opacity the
        // button passes through counts.
        QQuickItem *fading = buttons.constFirst();
        bool faded = false;
        // Context object of the connection below. It is declared after faded and so destroyed
        // before it, which ends the connection before the flag the lambda writes to is gone.
        QObject watch;
        connect(fading, &QQuickItem::opacityChanged, &watch, [fading, &faded] { faded = faded || fading->opacity() < 1.0; });
        // The five seconds were checked above; the running timer is now cut to 10 ms so that the
        // case need not sit them out.
        timer->setProperty("interval", 10);
        QTRY_VERIFY(faded);
        QTRY_VERIFY(!loader->property("active").toBool());
        // Fading out must not scroll the list, unlike the click.
        QVERIFY(!list->property("atYBeginning").toBool());
    }

    // The user-status drawer opens with its page for the row and closes when the page is done;
    // opening the tray window closes the drawers.
    void testUserStatusDrawer()
    {
        auto window = load(QStringLiteral("tray/MainWindow.qml"));
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), Test::windowWaitMs));
        auto *drawer = window->findChild<QObject *>(QStringLiteral("userStatusDrawer"));
        QVERIFY(drawer);
        // Parameters of a QML function without type annotations are QVariants, so the row has to
        // be passed as one for the call to be found.
        QMetaObject::invokeMethod(drawer, "openUserStatusMessageDrawer", Q_ARG(QVariant, 1));
        QTRY_VERIFY(drawer->property("opened").toBool());
        QList<QQuickItem *> pages;
        // The page is told by its pair of properties, userIndex and mode, and there must be just
        // one such item.
        Test::collectItems(window->contentItem(), [](QQuickItem *item) {
            return item->property("userIndex").isValid() && item->property("mode").isValid();
        }, &pages);
        QCOMPARE(pages.size(), 1);
        QCOMPARE(pages.constFirst()->property("userIndex").toInt(), 1);
        QCOMPARE(pages.constFirst()->property("mode").toString(), QStringLiteral("statusMessage"));
        saveShot(window.get(), QStringLiteral("user-status-drawer"));
        Systray::instance()->setIsOpen(true);
        // Waits on visible instead of opened, because a drawer stays visible until its exit
        // transition has ended.
        QTRY_VERIFY(!drawer->property("visible").toBool());
        // Systray is a singleton that outlives the case, so its state is put back.
        Systray::instance()->setIsOpen(false);
    }

    void testTokenDiscoveryWindow()
    {
        auto window = load(QStringLiteral("tray/EncryptionTokenDiscoveryDialog.qml"));
        QVERIFY(window);
        // No show() comes before this: the dialog has to be visible as soon as it is loaded.
        QVERIFY(window->isVisible());
        QVERIFY(window->flags() & Qt::FramelessWindowHint);
        QCOMPARE(window->modality(), Qt::ApplicationModal);
    }
};

// Supplies main, which runs the private slots in order. The .moc include after it is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
