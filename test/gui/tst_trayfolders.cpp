/*
 * Runs a `User` against a local test server with one managed sync folder and checks the folder
 * entries it builds, the signals it sends and the addresses it opens. The server process, account
 * and sync folder live for the whole run, while each test or data row gets a `User` of its own.
 * `fetch()` plants a single prepared answer, starts the request and returns once the reply has
 * been handled, so tests can read `groupFolders()` or the QML properties straight afterwards.
 * Addresses opened on the way end up in the shared recorder, which is cleared before each test.
 */
#include "folderfixture.h"
#include "folderman.h"
#include "guisetup.h"
#include "guitestsupport.h"
#include "logcapture.h"
#include "testserveraccount.h"
#include "tray/trayfolderinfo.h"
#include "tray/usermodel.h"
#include "urlrecorder.h"
#include "windowwait.h"

#include <QApplication>
#include <QFileInfo>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;

namespace {
// Serves three purposes: the pattern for the planted answer, the filter for finished replies and
// the path expected in the request log. It therefore carries no query, which is checked
// separately.
const QString groupFoldersPath = QStringLiteral("/index.php/apps/groupfolders/folders");

// Flattens the entries to strings such as "team:A/B", in list order, so that one comparison covers
// kind, path and order together.
QStringList fullPaths(const User &user)
{
    QStringList paths;
    for (const QVariant &entry : user.groupFolders()) {
        const auto info = entry.value<TrayFolderInfo>();
        paths.append((info.isGroupFolder() ? QStringLiteral("team:") : QStringLiteral("local:")) + info._fullPath);
    }
    return paths;
}

// Wraps the mount points as `ocs.data`, an object keyed by number rather than an array: {"a", "B"}
// becomes {"1": {"mount_point": "a"}, "2": {"mount_point": "B"}}. Empty strings are passed
// through, which lets a test send mount points that must be dropped.
QByteArray reply(const QStringList &mountPoints)
{
    QJsonObject data;
    for (int i = 0; i < mountPoints.size(); ++i) {
        data.insert(QString::number(i + 1), QJsonObject{{QStringLiteral("mount_point"), mountPoints.at(i)}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("ocs"), QJsonObject{{QStringLiteral("data"), data}}}}).toJson();
}
} // namespace

// The folder menu of a tray account: the team-folder entries, the list the server's reply
// makes, when the menu hears of a change, and where a chosen team folder opens.
class TestTrayFolders : public QObject
{
    Q_OBJECT

    Test::FolderProcess _process;
    // Parent directory of the sync folders: each lies below it in a directory with the folder's
    // own name, and `testMenuFitsTheWindow()` adds a second one deeper down.
    QTemporaryDir _root;
    Folder *_folder = nullptr;
    // Covers local files as well as web addresses, because `testOpening()` has to tell from a
    // single list which of the two was opened.
    Test::UrlRecorder _recorder{{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file")}};
    // Made anew in `init()`, so each test starts with an empty team-folder list and its signal
    // counts start from a known state.
    std::unique_ptr<User> _user;

    // One fetch answered with status and body, waited for until its reply is handled.
    void fetch(int status, const QByteArray &body)
    {
        // The rule also delivers ordinary 200 answers, not just errors. With `times` at 1 it is
        // meant for the one request started below and does not carry over to the next fetch.
        TestServer::FaultRule rule;
        rule.method = "GET";
        rule.pathGlob = groupFoldersPath;
        rule.status = status;
        rule.body = body;
        rule.times = 1;
        _process.fixture->server.server.state().addFault(rule);
        // the job hands its reply on before the network layer reports it finished
        bool done = false;
        // Connected before the request starts, so its end cannot be missed. The signal reports
        // every reply of the account's network manager, hence the path filter; `|=` keeps `done`
        // set when an unrelated reply finishes later.
        const auto connection = connect(_process.state->account()->networkAccessManager(), &QNetworkAccessManager::finished,
                                        this, [&done](QNetworkReply *reply) { done |= reply->url().path() == groupFoldersPath; });
        _user->slotFetchGroupFolders();
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        // The lambda holds a reference to the local `done`, so the connection must not outlive
        // this call.
        disconnect(connection);
    }

private slots:
    void initTestCase()
    {
        // Qt Quick Controls takes its style when the controls are first loaded, so this has to
        // come before any test creates a QML engine.
        GuiSetup::setUpQuickControlsStyle();
        QString error;
        QVERIFY2(_process.start(&error), qPrintable(error));
        // The remote path "/Docs" is what the mount points in `testOpening()` are measured
        // against: "Docs/Team" is "Team" inside this folder.
        _folder = Test::addManagedFolder(_process.state, _root.path(), QStringLiteral("docs"), QStringLiteral("/Docs"));
        QVERIFY(_folder);
        // the account's first check sets its capabilities: done before the tests change them
        QTRY_COMPARE_WITH_TIMEOUT(_process.state->connectionStatus(), ConnectionValidator::Connected, 20000);
    }

    void init()
    {
        _user = std::make_unique<User>(AccountStatePtr(_process.state), true);
        _recorder.urls.clear();
    }

    // Qt Test calls this after a failed test too, so no `User` stays behind to react to the next
    // test's replies or capability changes.
    void cleanup() { _user.reset(); }

    // The name is the last non-empty segment and the parent is what stands before it, without a
    // leading slash. The full path loses doubled slashes but keeps a leading one: "A//B" gives
    // "A/B", while "/Top/Sub" stays as it is. Without a single non-empty segment there is no
    // entry, and the last three columns go unread.
    void testMountPoints_data()
    {
        QTest::addColumn<QString>("mountPoint");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parentPath");
        QTest::addColumn<QString>("fullPath");
        QTest::newRow("top level") << "Team" << true << "Team" << "" << "Team";
        QTest::newRow("nested") << "A/B/C" << true << "C" << "A/B" << "A/B/C";
        QTest::newRow("double slash") << "A//B" << true << "B" << "A" << "A/B";
        QTest::newRow("leading slash") << "/Top/Sub" << true << "Sub" << "Top" << "/Top/Sub";
        QTest::newRow("empty") << "" << false << "" << "" << "";
        QTest::newRow("slashes only") << "///" << false << "" << "" << "";
    }

    void testMountPoints()
    {
        QFETCH(QString, mountPoint);
        QFETCH(bool, listed);
        const auto info = TrayFolderInfo::fromMountPoint(mountPoint);
        // This comparison leaves the test on a mismatch, so the optional is only dereferenced
        // below when it holds a value.
        QCOMPARE(info.has_value(), listed);
        if (listed) {
            QTEST(info->_name, "name");
            QTEST(info->_parentPath, "parentPath");
            QTEST(info->_fullPath, "fullPath");
            QVERIFY(info->isGroupFolder());
        }
    }

    void testLocalFolderEntry()
    {
        const auto info = TrayFolderInfo::fromLocalFolder(*_folder);
        QVERIFY(!info.isGroupFolder());
        QCOMPARE(info._fullPath, _folder->path());
        // the folder's own name, and above it its parent: the path once
        QCOMPARE(info._name, QDir(_folder->path()).dirName());
        // Both sides are cleaned because the folder's path ends in a slash and the joined one does
        // not: "/tmp/x/docs/" and "/tmp/x/docs" have to compare equal.
        QCOMPARE(QDir::cleanPath(info._parentPath + QLatin1Char('/') + info._name), QDir::cleanPath(_folder->path()));
        // the folder's parent as the absolute path it is
        QCOMPARE(info._parentPath + QLatin1Char('/'), QFileInfo(_folder->path() + QStringLiteral("..")).canonicalFilePath() + QLatin1Char('/'));
        // Unlike a team folder's parent, which is relative ("A/B"), this one must keep its leading
        // slash.
        QVERIFY(info._parentPath.startsWith(QLatin1Char('/')));
        // equal by type and full path only
        TrayFolderInfo other = info;
        other._name = QStringLiteral("else");
        QVERIFY(other == info);
        other._folderType = TrayFolderInfo::GroupFolder;
        QVERIFY(other != info);
    }

    // The request, the list it makes, and a change notice only for a changed list.
    void testFetch()
    {
        // The spy lives through the whole test, so the counts add up: 1 after the first list,
        // still 1 for the same list again, 2 for a changed one, 3 when the error empties it, and 3
        // to the end.
        QSignalSpy changed(_user.get(), &User::groupFoldersChanged);
        _process.fixture->server.server.state().clearRequests();
        fetch(200, reply({QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("//"), QString()}));
        const QString local = QStringLiteral("local:") + _folder->path();
        // The local entry comes first, and the team folders are ordered by path with capitals
        // ahead of small letters, so "B" precedes "a" although the reply had them the other way
        // round. "//" and the empty mount point have dropped out.
        QCOMPARE(fullPaths(*_user), QStringList({local, "team:B", "team:a"}));
        QCOMPARE(changed.count(), 1);
        const auto sent = Test::requestsOf(_process.fixture->server.server, "GET");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0).path, groupFoldersPath);
        QVERIFY(sent.at(0).target.endsWith("?format=json&applicable=1"));
        QCOMPARE(sent.at(0).headers.value("OCS-APIREQUEST"), QByteArray("true"));

        // The same two mount points in swapped order: once sorted, the list equals the one already
        // held, so no notice goes out.
        fetch(200, reply({QStringLiteral("B"), QStringLiteral("a")}));
        QCOMPARE(changed.count(), 1);
        fetch(200, reply({QStringLiteral("B"), QStringLiteral("c")}));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(fullPaths(*_user), QStringList({local, "team:B", "team:c"}));

        Test::LogCapture log;
        // An error clears the whole list, the local entry included, rather than keeping the last
        // good one.
        fetch(500, "{}");
        QVERIFY(_user->groupFolders().isEmpty());
        QCOMPARE(changed.count(), 3);
        QVERIFY(log.hasWarning(QStringLiteral("Team folders fetch error")));

        fetch(200, "{not json");
        QCOMPARE(changed.count(), 3); // empty stays empty
        QVERIFY(log.hasWarning(QStringLiteral("Team folders JSON parse error")));

        // only empty mount points: no list, so no local entry either
        fetch(200, reply({QStringLiteral("/"), QString()}));
        QVERIFY(_user->groupFolders().isEmpty());
        QCOMPARE(changed.count(), 3);
    }

    // Capabilities without team folders empty the list, once.
    void testCapabilitiesOff()
    {
        fetch(200, reply({QStringLiteral("Team")}));
        QCOMPARE(_user->groupFolders().size(), 2);
        QSignalSpy changed(_user.get(), &User::groupFoldersChanged);
        // Taken from the server's state and put back at the end, because the account is shared
        // with the tests that follow.
        const QVariantMap saved = _process.fixture->server.server.state().capabilities().toVariantMap();
        _process.state->account()->setCapabilities(QVariantMap());
        QVERIFY(_user->groupFolders().isEmpty());
        // No waiting here: the list is emptied and the signal sent within `setCapabilities()`
        // itself. The second call finds the list already empty and stays silent.
        QCOMPARE(changed.count(), 1);
        _process.state->account()->setCapabilities(QVariantMap());
        QCOMPARE(changed.count(), 1);
        _process.state->account()->setCapabilities(saved);
    }

    // The button loads without engine warnings; with team folders it shows its caret and its
    // menu lists the local folder first, then the team folders.
    void testMenuButton()
    {
        // Declared before the view so that it is destroyed after it; the view's QML objects need
        // their engine until they are gone.
        QQmlEngine engine;
        GuiSetup::setUpEngine(&engine);
        QStringList warnings;
        connect(&engine, &QQmlEngine::warnings, this, [&warnings](const QList<QQmlError> &errors) {
            for (const auto &error : errors) {
                warnings << error.toString();
            }
        });
        Test::QuickViewPtr view(new QQuickView(&engine, nullptr));
        // Has to precede `setSource()`, since initial properties are applied while the root object
        // is being created.
        view->setInitialProperties({{QStringLiteral("currentUser"), QVariant::fromValue(_user.get())}});
        view->setSource(QUrl(QStringLiteral("qrc:/qml/com/kelbrook/solvanekesh/desktopclient/tray/TrayFoldersMenuButton.qml")));
        QVERIFY2(view->status() == QQuickView::Ready, qPrintable(warnings.join(QLatin1Char('\n'))));
        view->resize(400, 500);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get(), Test::windowWaitMs));
        QQuickItem *button = view->rootObject();
        // The new `User` has fetched nothing yet, so the button starts in its plain form; the
        // fetch below switches it over through the property bindings.
        QVERIFY(!button->property("userHasGroupFolders").toBool());
        QCOMPARE(button->property("toolTipText").toString(), QStringLiteral("Open local folder"));

        fetch(200, reply({QStringLiteral("Projects/Team"), QStringLiteral("Alpha")}));
        QVERIFY(button->property("userHasGroupFolders").toBool());
        QCOMPARE(button->property("toolTipText").toString(), QStringLiteral("Open local or team folders"));
        auto *caret = button->findChild<QQuickItem *>(QStringLiteral("folderMenuCaret"));
        QVERIFY(caret && caret->isVisible());

        QMetaObject::invokeMethod(button, "openMenu");
        QTRY_VERIFY2(button->property("menuOpen").toBool(), qPrintable(warnings.join(QLatin1Char('\n'))));
        QQuickItem *list = nullptr;
        // The list is created with the menu and may hang below the button or elsewhere in the
        // view, so both object trees are searched again on each try. The outer parentheses keep
        // the commas of the lambda inside one macro argument.
        QTRY_VERIFY((list = [button, &view]() -> QQuickItem * {
            QList<QObject *> all = button->findChildren<QObject *>();
            all += view->findChildren<QObject *>();
            for (QObject *object : all) {
                if (object->objectName() == QLatin1String("folderMenuList")) {
                    return qobject_cast<QQuickItem *>(object);
                }
            }
            return nullptr;
        }()));
        // One local folder and two team folders.
        QTRY_COMPARE(list->property("count").toInt(), 3);
        QMetaObject::invokeMethod(button, "toggleMenuOpen");
        QTRY_VERIFY(!button->property("menuOpen").toBool());
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    // The menu with two sync folders of the account and a team folder whose path is longer than
    // the window is wide, opened from a button at the right of a tray-sized window: it lists
    // both sync folders, stays inside the window, gives each entry the height of its two lines
    // so that none runs into the next, and cuts long paths in the middle, whole in the tool tip.
    void testMenuFitsTheWindow()
    {
        const QString longName = QStringLiteral(
            "Übersicht der Abteilung für Forschung und Entwicklung der Niederlassung am See 日本語 été 🎉");
        // The long name is the parent here and the folder itself is called "second", so this entry
        // has a short name under a long path. The long mount point below covers the opposite case,
        // with `longName` as the entry's own name.
        const QString secondPath = _root.path() + QLatin1Char('/') + longName;
        QVERIFY(QDir().mkpath(secondPath));
        Folder *second = Test::addManagedFolder(_process.state, secondPath, QStringLiteral("second"), QStringLiteral("/Second"));
        QVERIFY(second);
        // Folder manager and account outlast this test, so the folder must go even when a check
        // fails. Being declared before the engine and the window, the guard runs after both are
        // destroyed.
        const auto removeSecond = qScopeGuard([second] { FolderMan::instance()->removeFolder(second); });
        const QString longMount = QStringLiteral("Projects/Abteilung für Forschung und Entwicklung/Berichte/") + longName;
        fetch(200, reply({QStringLiteral("Team"), longMount}));
        // The later checks rely on this order: 0 and 1 are the sync folders, 2 is the long team
        // folder and 3 is "Team".
        const QStringList expected{QStringLiteral("local:") + _folder->path(), QStringLiteral("local:") + second->path(),
                                   QStringLiteral("team:") + longMount, QStringLiteral("team:Team")};
        QCOMPARE(fullPaths(*_user), expected);

        QQmlEngine engine;
        GuiSetup::setUpEngine(&engine);
        QStringList warnings;
        Test::collectQmlWarnings(&engine, this, &warnings);
        QQmlComponent component(&engine);
        // The button's right edge stays 11 from the window's edge whatever its width, so a menu
        // wider than the button has to move left to fit. `user` is a required property and must be
        // supplied at creation.
        component.setData("import QtQuick\nimport com.kelbrook.solvanekesh.desktopclient\n"
                          "Window { id: window; required property User user; width: 464; height: 510\n"
                          "  TrayFoldersMenuButton { objectName: \"button\"; x: window.width - width - 11; y: 60;"
                          " currentUser: window.user } }\n",
                          QUrl(QStringLiteral("qrc:/qml/com/kelbrook/solvanekesh/desktopclient/tray/MenuProbe.qml")));
        Test::QuickWindowPtr window(
            qobject_cast<QQuickWindow *>(component.createWithInitialProperties({{QStringLiteral("user"), QVariant::fromValue(_user.get())}})));
        QVERIFY2(window, qPrintable(component.errorString()));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), Test::windowWaitMs));
        auto *button = window->findChild<QQuickItem *>(QStringLiteral("button"));
        QVERIFY(button);
        QMetaObject::invokeMethod(button, "openMenu");
        QObject *menu = nullptr;
        // The menu is recognised by its C++ base class among the button's direct children, so it
        // needs no object name.
        for (QObject *child : button->children()) {
            if (child->inherits("QQuickMenu")) {
                menu = child;
            }
        }
        QVERIFY(menu);
        QTRY_VERIFY(menu->property("opened").toBool()); // its opening transition has ended
        // Walks the visual tree from the window's content item, because the entries are shown in
        // the window rather than inside the button. It is a function so that the wait below can
        // look again until all four exist.
        const auto shownEntries = [&window] {
            QList<QQuickItem *> found;
            Test::collectItems(window->contentItem(), [](QQuickItem *item) { return Test::isQmlType(item, QStringLiteral("TrayFolderListItem")); },
                               &found);
            return found;
        };
        QTRY_COMPARE(shownEntries().size(), 4);
        QList<QQuickItem *> entries = shownEntries();
        // A picture is written only when the environment variable names a directory; ordinary runs
        // skip this.
        if (const auto dir = qEnvironmentVariable("TDC_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QVERIFY(window->grabWindow().save(dir + QStringLiteral("/team-folder-menu.png")));
        }
        // The tree walk promises no order, while the checks below pair entry i with item i of
        // `fullPaths()`; sorting from top to bottom makes the two line up.
        std::sort(entries.begin(), entries.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        const QRectF inside(0, 0, window->width(), window->height());
        for (int i = 0; i < entries.size(); ++i) {
            QQuickItem *entry = entries.at(i);
            // Converted to scene coordinates, since an entry's own position is relative to its
            // parent and could not be compared with the window's rectangle.
            const QRectF shown = entry->mapRectToScene(QRectF(0, 0, entry->width(), entry->height()));
            QVERIFY2(inside.contains(shown), qPrintable(QStringLiteral("entry %1 at %2,%3 %4x%5").arg(i).arg(shown.x()).arg(shown.y())
                                                            .arg(shown.width()).arg(shown.height())));
            const double needed = entry->property("implicitContentHeight").toDouble() + entry->property("topPadding").toDouble()
                + entry->property("bottomPadding").toDouble();
            QVERIFY2(entry->height() >= needed, qPrintable(QStringLiteral("entry %1: %2 of %3").arg(i).arg(entry->height()).arg(needed)));
            if (i + 1 < entries.size()) {
                QVERIFY(entry->y() + entry->height() <= entries.at(i + 1)->y());
            }
            // Cuts only at the first colon, so "team:" or "local:" goes and a colon within the
            // path would stay. Looking for the path with its quotes makes a shortened or longer
            // path in the tool tip fail.
            const QString fullPath = fullPaths(*_user).at(i).section(QLatin1Char(':'), 1);
            QVERIFY2(entry->property("toolTipText").toString().contains(QLatin1Char('"') + fullPath + QLatin1Char('"')),
                     qPrintable(entry->property("toolTipText").toString()));
        }
        // the sync folders' second lines are their absolute parents; each entry shows its folder's
        // own name whole, however long, and of a long path above it the end nearest to it
        QCOMPARE(entries.at(1)->property("subline").toString() + QLatin1Char('/'),
                 QFileInfo(second->path() + QStringLiteral("..")).canonicalFilePath() + QLatin1Char('/'));
        QCOMPARE(entries.at(1)->property("text").toString(), QStringLiteral("second"));
        QCOMPARE(entries.at(2)->property("text").toString(), longName);
        for (QQuickItem *entry : std::as_const(entries)) {
            QList<QQuickItem *> lines;
            Test::collectItems(entry, [](QQuickItem *item) { return Test::isQmlType(item, QStringLiteral("EnforcedPlainTextLabel")); },
                               &lines);
            QVERIFY(!lines.isEmpty());
            // The first label is the name, which may wrap onto a second line but not be cut; the
            // last one is the path above it.
            QVERIFY2(!lines.constFirst()->property("truncated").toBool(), qPrintable(entry->property("text").toString()));
            QCOMPARE(lines.constLast()->property("elide").toInt(), int(Qt::ElideLeft));
            if (entry == entries.at(1)) {
                QVERIFY(lines.constLast()->property("truncated").toBool()); // below the long name
            }
        }
        // every entry's icon is of one size, also beside a name that takes two lines
        // (the entries take their heights once the menu's layout has settled)
        QTRY_VERIFY(entries.at(2)->height() > entries.at(3)->height());
        QList<QSizeF> iconSizes;
        for (QQuickItem *entry : std::as_const(entries)) {
            QList<QQuickItem *> icons;
            Test::collectItems(
                entry,
                [](QQuickItem *item) { return Test::isQmlType(item, QStringLiteral("CRIconWithBackgroundImage")); },
                &icons);
            QCOMPARE(icons.size(), 1);
            iconSizes.append(icons.first()->size());
        }
        // Compared with the last entry, whose short name "Team" takes one line, so an icon
        // squeezed or stretched by the two-line name shows up.
        QCOMPARE(iconSizes, QList<QSizeF>(entries.size(), iconSizes.constLast()));
        // a team folder's overlay stands out on the folder it is drawn on
        for (QQuickItem *entry : {entries.at(2), entries.at(3)}) {
            QList<QQuickItem *> icons;
            Test::collectItems(entry, [](QQuickItem *item) { return Test::isQmlType(item, QStringLiteral("CRIconWithBackgroundImage")); },
                               &icons);
            QCOMPARE(icons.size(), 1);
            const QString folder = icons.first()->property("source").toUrl().toString();
            // The background image's address ends in its colour, so the text after the last slash
            // is read as one. The validity check stops a changed address format from giving a
            // meaningless contrast.
            const QColor folderColour(folder.section(QLatin1Char('/'), -1));
            QVERIFY2(folderColour.isValid(), qPrintable(folder));
            // `icon` is an object with properties of its own, so its source takes a second lookup.
            const QUrl overlay = icons.first()->property("icon").value<QObject *>()->property("source").toUrl();
            const double contrast = Test::iconContrast(overlay, folderColour);
            QVERIFY2(contrast >= 3, qPrintable(QStringLiteral("%1 on %2: %3").arg(overlay.toString(), folderColour.name()).arg(contrast)));
        }
        // hovering an entry highlights it and shows its whole path
        for (QQuickItem *entry : std::as_const(entries)) {
            // Scene and window coordinates coincide, so the entry's mapped centre can be used
            // directly as the mouse position.
            QTest::mouseMove(window.get(), entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint());
            QTRY_VERIFY(entry->property("highlighted").toBool());
            QObject *tip = nullptr;
            for (QObject *child : entry->children()) {
                if (child->inherits("QQuickToolTip")) {
                    tip = child;
                }
            }
            QVERIFY(tip);
            // Waited for, as a tool tip may appear with a delay. Its text must equal
            // `toolTipText`, which was found above to contain the quoted full path.
            QTRY_VERIFY(tip->property("visible").toBool());
            QCOMPARE(tip->property("text").toString(), entry->property("toolTipText").toString());
        }
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    // A team folder opens locally only when the sync folder holds it as a directory; else the
    // server's file view opens in the browser.
    void testOpening_data()
    {
        QTest::addColumn<QString>("mountPoint");
        QTest::addColumn<QString>("localRecord"); // "" when it opens in the browser
        QTest::newRow("directory below the folder") << "Docs/Team" << "Team";
        QTest::newRow("with a leading slash") << "/Docs/Team" << "Team";
        QTest::newRow("a file record") << "Docs/report.txt" << "";
        QTest::newRow("not below the folder") << "Other/Team" << "";
        QTest::newRow("shares a prefix only") << "DocsX/Team" << "";
        QTest::newRow("unknown") << "Docs/Nothing" << "";
    }

    // Each row must open exactly one address: the local directory or the server's file view, never
    // both.
    void testOpening()
    {
        QFETCH(QString, mountPoint);
        QFETCH(QString, localRecord);
        // Only journal records are written, no directories on disk. "X/Team" is there for the row
        // "DocsX/Team": cutting off "Docs" without regard to the segment's end would leave
        // "X/Team", find this directory and wrongly open it locally.
        for (const auto &[path, type] : {std::pair{"Team", VorelEnums::ItemTypeDirectory}, std::pair{"X/Team", VorelEnums::ItemTypeDirectory},
                                          std::pair{"report.txt", VorelEnums::ItemTypeFile}}) {
            SyncJournalFileRecord record;
            record._path = path;
            record._type = type;
            record._fileId = "00000001";
            record._etag = "e";
            QVERIFY(_folder->journalDb()->setFileRecord(record));
        }
        _user->openFolderLocallyOrInBrowser(mountPoint);
        QCOMPARE(_recorder.urls.size(), 1);
        const QUrl opened = _recorder.urls.constFirst();
        if (!localRecord.isEmpty()) {
            QCOMPARE(opened, QUrl::fromLocalFile(_folder->path() + localRecord));
        } else {
            QCOMPARE(opened.path(), QStringLiteral("/index.php/apps/files/"));
            // The mount point travels in the query just as it was given, leading slash or not;
            // full decoding undoes the escaping before the comparison.
            QCOMPARE(QUrlQuery(opened).queryItemValue(QStringLiteral("dir"), QUrl::FullyDecoded), mountPoint);
            QCOMPARE(opened.host(), _process.state->account()->url().host());
        }
    }
};

QTEST_MAIN(TestTrayFolders)
#include "tst_trayfolders.moc"
