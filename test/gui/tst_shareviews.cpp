// The sharing tab of the file details window over a sync folder of the test server, loaded for
// real: the rows and their buttons, the notices, the error box, the details page, the password
// dialog and the recipient search. Any engine warning fails a test.
#include "account.h"
#include "focuswalk.h"
#include "folderfixture.h"
#include "guitestsupport.h"
#include "logcapture.h"
#include "sharemodel.h"
#include "syncjournaldb.h"
#include "systray.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "windowwait.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTest>

using namespace TDC;

namespace {
// Owner of the shares the tests put on the server. initTestCase() makes it the account's DAV user
// too, so the client looks at shares of its own user.
const QString alice = QStringLiteral("alice");

using Test::visibleNamed;

// Null means that no visible item has this name, so the tests use it both to find a control and to
// prove that it is not on show. When several items match, the first one is taken.
QQuickItem *visibleChild(QQuickItem *parent, const QString &name)
{
    const auto items = visibleNamed(parent, name);
    return items.isEmpty() ? nullptr : items.first();
}

// Clicks the middle of the item. QTest wants window coordinates, hence mapToScene(): an item of 40
// by 20 whose corner lies at (100, 50) is clicked at (120, 60). The item must not be null and must
// already be in a window.
void click(QQuickItem *item)
{
    QTest::mouseClick(item->window(), Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

// Does nothing unless TDC_SCREENSHOT_DIR is set; the directory has to exist, as saving does not
// create it. With /tmp/s and the name rows the picture is /tmp/s/sharing-rows.png. A failing
// QVERIFY here marks the test as failed but returns only from this helper.
void saveScreenshot(QQuickWindow *window, const QString &name)
{
    if (const auto dir = qEnvironmentVariable("TDC_SCREENSHOT_DIR"); !dir.isEmpty()) {
        QVERIFY(window->grabWindow().save(dir + QStringLiteral("/sharing-") + name + QStringLiteral(".png")));
    }
}
} // namespace

// One server and account process serves the whole run, while each test gets its own sync folder,
// window and log capture. init() resets the server and adds the folder, the test opens the window
// with openShareView(), and cleanup() closes it and then judges the captured messages. A test that
// changes permissions, capabilities or shares relies on the next init() to put them back.
class TestShareViews : public QObject
{
    Q_OBJECT

    Test::FolderProcess _process;
    QTemporaryDir _root;
    // Borrowed from the folder manager. init() sets it and cleanup() nulls it once the manager has
    // deleted its folders.
    Folder *_folder = nullptr;
    // Exists from the end of init() until cleanup() has read it, so messages from setting up and
    // unloading the folder are not counted against a test.
    std::unique_ptr<Test::LogCapture> _log;
    // Turns null by itself when the window is destroyed, which is how cleanup() knows that closing
    // has finished.
    QPointer<QQuickWindow> _window;

    TestServer::Server &server() { return _process.fixture->server.server; }

    // Writes the item into the sync journal as if it had been synced. Empty permissions keep those
    // that syncedRecord() gives; sharingDisabledNotice() calls this again for Docs/a.txt to give
    // the file other ones than init() did.
    void addRecord(const QString &path, VorelEnums::ItemType type, const QByteArray &permissions = {})
    {
        SyncJournalFileRecord record = Test::syncedRecord(path, type);
        if (!permissions.isEmpty()) {
            record._remotePerm = RemotePermissions::fromDbValue(permissions);
        }
        QVERIFY(_folder->journalDb()->setFileRecord(record));
    }

    // Changes the server first and then hands its complete merged capabilities to the account.
    // Doing only the first step would leave the client working with its old set until it asks the
    // server again.
    void setCapabilities(const QJsonObject &filesSharing)
    {
        server().state().mergeCapabilities({{QStringLiteral("files_sharing"), filesSharing}});
        _process.state->account()->setCapabilities(server().state().capabilities().toVariantMap());
    }

    // Puts a share on the server behind the client's back and returns what the server's add()
    // returned. Type 3 is a link, which has no recipient and gets permissions 1; other types get
    // 31. Call it before openShareView(), so that the first listing already contains the share.
    int addServerShare(int shareType, const QString &path, const QString &with = {})
    {
        TestServer::ServerShare share;
        share.owner = alice;
        share.path = path;
        share.shareType = shareType;
        share.shareWith = with;
        share.shareWithDisplayName = with == QLatin1String("bob") ? QStringLiteral("Bob") : with;
        share.permissions = shareType == 3 ? 1 : 31;
        return server().state().changeSharing([&](TestServer::SharingState &sharing) { return sharing.add(share); });
    }

    // Reads the server anew on each call and returns a copy, so a QTRY macro that names it sees
    // shares appear and vanish while it polls.
    QList<TestServer::ServerShare> serverShares()
    {
        return server().state().sharing().shares;
    }

    // The sharing tab of the item's file details window, once its shares are in.
    QQuickItem *openShareView(const QString &relative)
    {
        // The relative path is appended as it stands, so it must not begin with a slash. The same
        // full path opens the window and finds it again afterwards.
        const QString path = _folder->path() + relative;
        Systray::instance()->createFileDetailsDialog(path);
        _window = Systray::instance()->fileDetailsWindow(path);
        if (!_window || !QTest::qWaitForWindowExposed(_window, Test::windowWaitMs)) {
            return nullptr;
        }
        QQuickItem *view = nullptr;
        // The view may not exist yet when the window is exposed, so each poll looks it up again
        // and leaves the result in the captured variable.
        QTest::qWaitFor([&] {
            view = visibleChild(_window->contentItem(), QStringLiteral("shareView"));
            return view && !view->property("loading").toBool();
        }, 20000);
        // The result of the wait is not used; the condition is checked once more instead. A view
        // still loading after the timeout yields null, and the callers' QVERIFY(view) stops the
        // test there.
        return view && !view->property("loading").toBool() ? view : nullptr;
    }

    // The visible rows: their display texts, each with the buttons it shows.
    QStringList rows(QQuickItem *view)
    {
        // Gives one string for each row, such as "Bob:more" or "Link share:createLink", so that a
        // test compares texts, buttons and order in one go. A row without any visible button would
        // read as its text and a bare colon.
        QStringList result;
        for (auto *label : visibleNamed(view, QStringLiteral("shareDisplay"))) {
            QStringList buttons;
            for (const auto *button : {"createLinkButton", "copyLinkButton", "moreButton"}) {
                // The label and the buttons are found under the same parent, so searching from
                // there keeps the buttons of other rows out.
                if (visibleChild(label->parentItem(), QLatin1String(button))) {
                    // Cuts off the six letters of "Button": "copyLinkButton" becomes "copyLink".
                    buttons << QLatin1String(button).chopped(6);
                }
            }
            result << label->property("text").toString() + u':' + buttons.join(u',');
        }
        return result;
    }

    // Null when there is no row with this text and also when the row does not show the button, so
    // waiting for a result covers both. The first row with the text decides, so display names
    // should differ within a test.
    QQuickItem *rowButton(QQuickItem *view, const QString &display, const QString &button)
    {
        for (auto *label : visibleNamed(view, QStringLiteral("shareDisplay"))) {
            if (label->property("text").toString() == display) {
                return visibleChild(label->parentItem(), button);
            }
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(_process.start(&error), qPrintable(error));
        // The user shares and the recipient search need a second user known to the server. Added
        // once, since init() clears shares and files but not users.
        server().state().addUser(QStringLiteral("bob"), "pw", QStringLiteral("Bob"));
        _process.state->account()->setDavUser(alice);
    }

    void init()
    {
        // The server's tree is emptied before Docs/a.txt is written again; the other way round the
        // file would be gone. The same file and its folder are then made locally and entered in
        // the journal, so both sides agree before a window opens.
        QVERIFY(_process.fixture->clearTrees());
        // Put back for each test because one row of sharingDisabledNotice() lowers the value to 1.
        server().state().setSharePermissions(alice, QStringLiteral("/Docs/a.txt"), 31);
        // sharingDisabledNotice() waits for a PROPFIND among the recorded requests, and one left
        // over from an earlier test would end that wait too early.
        server().state().clearRequests();
        QVERIFY(Test::writeFile(_process.fixture->serverRoot(), QStringLiteral("Docs/a.txt"), "x"));
        // Drops the shares of the previous test. changeSharing() passes on what the callback
        // returns, so the callback has to return something even where nobody reads it.
        server().state().changeSharing([](TestServer::SharingState &sharing) {
            sharing = {};
            return 0;
        });
        // Restores what tests switch: passwordDialogForNewLink() enforces passwords, and
        // sharingDisabledNotice() turns the sharing API off.
        setCapabilities({{"api_enabled", true}, {"default_permissions", 31}, {"resharing", true},
                         {"public", QJsonObject{{"enabled", true}, {"password", QJsonObject{{"enforced", false}}}}}});
        _folder = Test::addManagedFolder(_process.state, _root.path(), QStringLiteral("f"), QStringLiteral("/"));
        QVERIFY(_folder);
        QVERIFY(QDir().mkpath(_folder->path() + QStringLiteral("Docs")));
        QVERIFY(Test::writeFile(_folder->path(), QStringLiteral("Docs/a.txt"), "x"));
        addRecord(QStringLiteral("Docs"), VorelEnums::ItemTypeDirectory);
        addRecord(QStringLiteral("Docs/a.txt"), VorelEnums::ItemTypeFile);
        // Comes last, so that only messages from the test itself and from closing the window are
        // collected.
        _log = std::make_unique<Test::LogCapture>();
    }

    void cleanup()
    {
        if (_window) {
            // The share view goes first; one more frame lets the scene graph release the
            // textures of its images.
            for (auto *loader : visibleNamed(_window->contentItem(), QStringLiteral("shareViewLoader"))) {
                loader->setProperty("active", false);
            }
            // Deletion asked for with deleteLater() normally waits for the event loop. Sending the
            // deferred deletes here destroys the unloaded view now, before the last frame is
            // drawn.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            _window->releaseResources();
            _window->grabWindow();
            _window->close();
            QTRY_VERIFY(_window.isNull());
        }
        QStringList warnings;
        // Read after the window is gone, so warnings raised while the QML is torn down count as
        // well.
        for (const auto &message : _log->messages()) {
            // The engine's warnings and those of the images it asks for; the models' and the
            // network's own notes are tested where those are.
            const bool fromEngine = message.category == QLatin1String("qml") || message.category == QLatin1String("js")
                || message.category == QLatin1String("default") || message.category.startsWith(QLatin1String("qt.qml"))
                || message.category.startsWith(QLatin1String("qt.quick")) || message.text.contains(QLatin1String("SVG"));
            // Debug and info messages pass; warnings and worse fail the test if they come from the
            // engine. The excepted text is a note of the platform plugin about a feature it lacks,
            // not a message about the QML.
            if (message.type != QtDebugMsg && message.type != QtInfoMsg && fromEngine
                && !message.text.startsWith(QLatin1String("This plugin does not support"))) {
                warnings << message.text;
            }
        }
        _log.reset();
        server().state().clearFaults();
        _process.folderMan->unloadAndDeleteAllFolders();
        _folder = nullptr;
        // Checked only after the faults and folders are cleared, because a failing QVERIFY returns
        // at once and would leave them to the next test.
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    // The window and whatever waits for deferred deletion go first, while the folder manager still
    // exists; the manager is released last.
    void cleanupTestCase()
    {
        Systray::instance()->releaseWindow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        _process.folderMan.reset();
    }

    // Each row shows the buttons that apply to it; a user's row shows the avatar from the server.
    void rowsOfASharedFolder()
    {
        addServerShare(0, QStringLiteral("/Docs"), QStringLiteral("bob"));
        auto *view = openShareView(QStringLiteral("Docs"));
        QVERIFY(view);
        // The rows arrive after the server's answer, so their number is awaited first. Three are
        // expected for one user share: the offer to create a link, Bob and the internal link. The
        // exact comparison follows.
        QTRY_COMPARE_WITH_TIMEOUT(rows(view).size(), 3, 20000);
        QCOMPARE(rows(view), (QStringList{"Link share:createLink", "Bob:more", "Internal link:copyLink"}));
        QVERIFY(visibleChild(view, QStringLiteral("shareeSearchField")));
        QVERIFY(visibleChild(view, QStringLiteral("shareeSearchField"))->isEnabled());
        QVERIFY(visibleNamed(view, QStringLiteral("shareErrorBox")).isEmpty());

        // Two levels above the button is the item of the whole row, which carries avatarUrl and
        // contains the avatar.
        auto *bobRow = rowButton(view, QStringLiteral("Bob"), QStringLiteral("moreButton"))->parentItem()->parentItem();
        auto *avatar = visibleChild(bobRow, QStringLiteral("avatarCircle"));
        QVERIFY(avatar);
        QVERIFY(bobRow->property("avatarUrl").toString().contains(QLatin1String("remote.php/dav/avatars/bob/64.png")));
        // The picture comes over the network, so the lambda is called anew on each poll and asks
        // the avatar whether the image of this URL has loaded. The generic icon must then be
        // absent, as checked below.
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            bool loaded = false;
            QMetaObject::invokeMethod(avatar, "isImageLoaded", Q_RETURN_ARG(bool, loaded),
                                      Q_ARG(QUrl, QUrl(bobRow->property("avatarUrl").toString())));
            return loaded;
        }(), 10000);
        QVERIFY(visibleNamed(bobRow, QStringLiteral("iconCircle")).isEmpty());
        saveScreenshot(_window, QStringLiteral("rows"));

        // The copy button puts the internal link on the clipboard and says so for a while.
        auto *copy = rowButton(view, QStringLiteral("Internal link"), QStringLiteral("copyLinkButton"));
        // The new label and the clipboard are checked without waiting, so the button has to change
        // both while it handles the click.
        click(copy);
        QCOMPARE(copy->property("text").toString(), QStringLiteral("Copied!"));
        QVERIFY(QGuiApplication::clipboard()->text().contains(QLatin1String("/f/")));
    }

    // A keyboard user sees which control Tab reached, on the sharing tab and on a link's details
    // page, light and dark.
    void keyboardFocusShows_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("linkDetails");
        QTest::newRow("tab light") << false << false;
        QTest::newRow("tab dark") << true << false;
        QTest::newRow("link details light") << false << true;
        QTest::newRow("link details dark") << true << true;
    }
    void keyboardFocusShows()
    {
        QFETCH(bool, dark);
        QFETCH(bool, linkDetails);
        Test::setDarkMode(dark);
        // Restores light mode on every way out, including the early return of a failed check, so
        // that dark mode does not leak into later tests.
        const auto light = qScopeGuard([] { Test::setDarkMode(false); });
        addServerShare(0, QStringLiteral("/Docs"), QStringLiteral("bob"));
        if (linkDetails) {
            addServerShare(3, QStringLiteral("/Docs"));
        }
        auto *view = openShareView(QStringLiteral("Docs"));
        QVERIFY(view);
        // Three rows in both cases: an existing link's row takes the place of the row that offers
        // to create one.
        QTRY_COMPARE_WITH_TIMEOUT(rows(view).size(), 3, 20000);
        if (linkDetails) {
            QTRY_VERIFY_WITH_TIMEOUT(
                rowButton(view, QStringLiteral("Share link"), QStringLiteral("moreButton")), 20000);
            click(rowButton(view, QStringLiteral("Share link"), QStringLiteral("moreButton")));
            QQuickItem *page = nullptr;
            QTRY_VERIFY((page = visibleChild(_window->contentItem(), QStringLiteral("shareDetailsPage"))));
            auto *stack = page->parentItem();
            QTRY_VERIFY(stack->property("depth").toInt() == 2 && !stack->property("busy").toBool());
        }
        _window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(_window, Test::windowWaitMs));
        const auto walk = Test::walkKeyboardFocus(_window.data());
        // Saved before the checks, so that a failing case leaves its picture too. The tag "tab
        // dark" gives the name focus-tab-dark.
        saveScreenshot(
            _window, QStringLiteral("focus-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        // A walk that reached hardly any control would have no faults to report, so a minimum
        // number of stops is required first.
        QVERIFY2(walk.stops.size() >= 3, qPrintable(QString::number(walk.stops.size())));
        QVERIFY2(walk.faults.isEmpty(), qPrintable(walk.faults.join(u'\n')));
    }

    // An item the user may not share, or an account whose server switched sharing off while the
    // tab is open, says so instead of listing shares.
    void sharingDisabledNotice_data()
    {
        QTest::addColumn<bool>("serverSharingOff");
        QTest::addColumn<QStringList>("notices");
        QTest::newRow("item without share permission") << false
                                                       << QStringList{"Sharing is disabled", "This item cannot be shared."};
        QTest::newRow("sharing switched off") << true << QStringList{"Sharing is disabled", "Sharing is disabled."};
    }

    void sharingDisabledNotice()
    {
        QFETCH(bool, serverSharingOff);
        QFETCH(QStringList, notices);
        if (!serverSharingOff) {
            // The permission is taken away in both places the client can learn it from: the local
            // journal and the server. Both have to change before the window opens.
            addRecord(QStringLiteral("Docs/a.txt"), VorelEnums::ItemTypeFile, "GWDNV");
            server().state().setSharePermissions(alice, QStringLiteral("/Docs/a.txt"), 1);
        }
        auto *view = openShareView(QStringLiteral("Docs/a.txt"));
        QVERIFY(view);
        // The item's PROPFIND denies resharing too.
        QTRY_VERIFY_WITH_TIMEOUT(!Test::requestsOf(server(), "PROPFIND").isEmpty(), 20000);
        // The request is recorded before its answer has reached the client; this pause lets the
        // answer be handled before the view is judged.
        QTest::qWait(100);
        if (serverSharingOff) {
            // Proves that the list was on show at first, so that its absence at the end is the
            // effect of the switch.
            QVERIFY(visibleChild(view, QStringLiteral("shareList")));
            // The account reconnects and reads the server's new capabilities.
            setCapabilities({{"api_enabled", false}});
            _process.state->setState(AccountState::Disconnected);
            _process.state->setState(AccountState::Connected);
        }
        // Collects the visible notices in a fixed order, title first and reason second. The
        // comparison therefore also fails if both reasons show at once or if one is missing.
        const auto shown = [view] {
            QStringList texts;
            for (const auto *name : {"sharingDisabledTitle", "cannotBeShared", "sharingDisabledOnServer"}) {
                if (auto *label = visibleChild(view, QLatin1String(name))) {
                    texts << label->property("text").toString();
                }
            }
            return texts;
        };
        QTRY_COMPARE(shown(), notices);
        QVERIFY(visibleNamed(view, QStringLiteral("shareList")).isEmpty());
        QVERIFY(visibleNamed(view, QStringLiteral("shareeSearchField")).isEmpty());
        saveScreenshot(_window, QStringLiteral("disabled-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    }

    // Server errors pile up in the error box, one paragraph each.
    void serverErrorsAccumulate()
    {
        auto *view = openShareView(QStringLiteral("Docs"));
        QVERIFY(view);
        auto *model = view->property("shareModel").value<ShareModel *>();
        QVERIFY(model);
        // The signals are emitted on the model directly, so no server failure has to be staged.
        // Only the messages reach the box; the codes 403 and 404 do not appear in its text.
        emit model->serverError(403, QStringLiteral("Not allowed"));
        emit model->serverError(404, QStringLiteral("Gone"));
        auto *box = visibleChild(view, QStringLiteral("shareErrorBox"));
        QVERIFY(box);
        QCOMPARE(box->property("text").toString(), QStringLiteral("Not allowed\n\nGone"));
    }

    // The details page offers the permission choices that fit the item and the share.
    void detailsPagePermissions_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("shareType");
        QTest::addColumn<QStringList>("controls");
        // Expected in each of the three cases. The rest depends on the item and the share: a
        // folder offers permission modes, a file a single editing box, and only a link has
        // password, download and link controls.
        const QStringList common{"expireDateCheckBox", "noteCheckBox", "allowResharingCheckBox", "unshareButton"};
        QTest::newRow("folder link") << "Docs" << 3
                                     << QStringList{"passwordProtectCheckBox", "customPermissions", "permissionMode0",
                                                    "permissionMode1", "permissionMode2", "hideDownloadCheckBox",
                                                    "addAnotherLinkButton", "copyShareLinkButton"} + common;
        QTest::newRow("folder user") << "Docs" << 0
                                     << QStringList{"customPermissions", "permissionMode0", "permissionMode1"} + common;
        QTest::newRow("file user") << "Docs/a.txt" << 0 << QStringList{"allowEditingCheckBox"} + common;
    }

    void detailsPagePermissions()
    {
        QFETCH(QString, item);
        QFETCH(int, shareType);
        QFETCH(QStringList, controls);
        addServerShare(shareType, u'/' + item, shareType == 0 ? QStringLiteral("bob") : QString());
        auto *view = openShareView(item);
        QVERIFY(view);
        const QString display = shareType == 0 ? QStringLiteral("Bob") : QStringLiteral("Share link");
        QTRY_VERIFY_WITH_TIMEOUT(rowButton(view, display, QStringLiteral("moreButton")), 20000);
        click(rowButton(view, display, QStringLiteral("moreButton")));
        QQuickItem *page = nullptr;
        QTRY_VERIFY((page = visibleChild(_window->contentItem(), QStringLiteral("shareDetailsPage"))));
        // The page is pushed onto the details window's stack; its transition ends before a click.
        auto *stack = page->parentItem();
        QTRY_VERIFY(stack->property("depth").toInt() == 2 && !stack->property("busy").toBool());
        // The controls of the three cases together. Looking for each of them, not just for the
        // expected ones, also catches a control that shows where it does not belong, such as
        // permissionMode2 for a user share.
        QStringList all{"passwordProtectCheckBox", "allowEditingCheckBox", "customPermissions", "permissionMode0",
                        "permissionMode1", "permissionMode2", "hideDownloadCheckBox", "addAnotherLinkButton",
                        "copyShareLinkButton", "expireDateCheckBox", "noteCheckBox", "allowResharingCheckBox",
                        "unshareButton"};
        QStringList shown;
        for (const auto &name : all) {
            if (visibleChild(page, name)) {
                shown << name;
            }
        }
        // The two lists are put together in different orders, so both are sorted before they are
        // compared.
        shown.sort();
        controls.sort();
        QCOMPARE(shown, controls);
        saveScreenshot(_window, QStringLiteral("details-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));

        // Unshare removes the share on the server and closes the page.
        click(visibleChild(page, QStringLiteral("unshareButton")));
        QTRY_VERIFY_WITH_TIMEOUT(serverShares().isEmpty(), 20000);
        QTRY_VERIFY(stack->property("depth").toInt() == 1 && !stack->property("busy").toBool());
    }

    // A server that wants link passwords gets one from the dialog, which proposes one.
    void passwordDialogForNewLink()
    {
        setCapabilities({{"public", QJsonObject{{"enabled", true}, {"password", QJsonObject{{"enforced", true}}}}}});
        auto *view = openShareView(QStringLiteral("Docs"));
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(rowButton(view, QStringLiteral("Link share"), QStringLiteral("createLinkButton")), 20000);
        click(rowButton(view, QStringLiteral("Link share"), QStringLiteral("createLinkButton")));
        QQuickItem *field = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((field = visibleChild(_window->contentItem(), QStringLiteral("dialogPasswordField"))), 20000);
        // Asked for as a plain QObject among the view's children, since a popup of Qt Quick
        // Controls is not a QQuickItem. Its password field is an item and is found through the
        // window.
        auto *dialog = view->findChild<QObject *>(QStringLiteral("passwordDialog"));
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Password required for new share"));
        const QString proposal = field->property("text").toString();
        QVERIFY2(proposal.size() >= 24, qPrintable(proposal));
        saveScreenshot(_window, QStringLiteral("password-dialog"));

        // Return has to reach the field. The proposal is left unchanged, so the share made next
        // shows that it can be accepted as it is.
        field->forceActiveFocus();
        QTest::keyClick(_window.data(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(serverShares().size(), 1, 20000);
        QCOMPARE(serverShares().first().shareType, 3);
        QVERIFY(!serverShares().first().password.isEmpty());
        // The share exists on the server before the client has read it back, so the view is given
        // time to finish loading before its new row is looked for.
        QTRY_VERIFY_WITH_TIMEOUT(!view->property("loading").toBool(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(rowButton(view, QStringLiteral("Share link"), QStringLiteral("copyLinkButton")), 20000);
    }

    // Typing part of a name offers the user; Down and Return share with them.
    void searchAndShareWithUser()
    {
        auto *view = openShareView(QStringLiteral("Docs"));
        QVERIFY(view);
        auto *field = visibleChild(view, QStringLiteral("shareeSearchField"));
        QVERIFY(field);
        QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("Search for users or groups…"));
        field->forceActiveFocus();
        // Types "bo", which is enough to find bob.
        QTest::keyClick(_window.data(), Qt::Key_B);
        QTest::keyClick(_window.data(), Qt::Key_O);
        QQuickItem *suggestion = nullptr;
        // Waits for the first suggestion only; the loop below then reads all visible labels,
        // including the entry for a global search.
        QTRY_VERIFY_WITH_TIMEOUT((suggestion = visibleChild(_window->contentItem(), QStringLiteral("shareeLabel"))), 20000);
        QStringList suggestions;
        for (auto *label : visibleNamed(_window->contentItem(), QStringLiteral("shareeLabel"))) {
            suggestions << label->property("text").toString();
        }
        QCOMPARE(suggestions, (QStringList{"Bob (bob@example.org)", "Search globally"}));
        saveScreenshot(_window, QStringLiteral("search"));

        QTest::keyClick(_window.data(), Qt::Key_Down);
        QTest::keyClick(_window.data(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(serverShares().size(), 1, 20000);
        // The recipient on the server shows that Down had selected Bob and not the entry for the
        // global search.
        QCOMPARE(serverShares().first().shareWith, QStringLiteral("bob"));
        QCOMPARE(field->property("text").toString(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(rowButton(view, QStringLiteral("Bob"), QStringLiteral("moreButton")), 20000);
    }
};

QTEST_MAIN(TestShareViews)
#include "tst_shareviews.moc"
