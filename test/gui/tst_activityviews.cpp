// The QML views of the activity stream, loaded for real with a model the test fills; any
// engine warning fails a test.
#include "account.h"
#include "accountmanager.h"
#include "accountserverfixture.h"
#include "accountstate.h"
#include "guisetup.h"
#include "guitestsupport.h"
#include "inmemorykeychainstore.h"
#include "systray.h"
#include "testserver.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "theme.h"
#include "tray/activitylistmodel.h"
#include "tray/usermodel.h"
#include "windowwait.h"

#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QUrlQuery>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>


using namespace TDC;

namespace {

// view() appends a relative name such as "tray/ActivityList.qml" straight to this prefix, so the
// slash at its end must stay. The qrc scheme makes the engine load the QML that is built into the
// program, not a copy on disk.
const QString modulePath = QStringLiteral("qrc:/qml/com/kelbrook/solvanekesh/desktopclient/");

// Stands in for the tray's image providers: a plain square for every address.
class SquareProvider : public QQuickImageProvider
{
public:
    // The Image type makes the engine call requestImage() and none of the provider's pixmap or
    // texture counterparts.
    SquareProvider()
        : QQuickImageProvider(QQuickImageProvider::Image)
    {
    }
    // The address and the wanted size are ignored, so no picture needs the network and none can
    // fail to load, which would print an engine warning and fail the test. The size handed back is
    // the picture's own, 16 by 16.
    QImage requestImage(const QString &, QSize *size, const QSize &) override
    {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::darkCyan);
        *size = image.size();
        return image;
    }
};

using Test::collectItems;
using Test::visibleNamed;

// Accessible.name is an attached property, which a plain item->property() lookup can't read.
// QQmlProperty resolves it with the item's QML context, where the name "Accessible" is known from
// the imports.
QList<QQuickItem *> visibleWithAccessibleName(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    collectItems(root, [&name](QQuickItem *item) {
        return item->isVisible() && QQmlProperty(item, QStringLiteral("Accessible.name"), qmlContext(item)).read() == name;
    }, &found);
    return found;
}

// Gives the first match in the order collectItems() finds them, or null when there is none. The
// text must match exactly. An item without a text property reads as an empty string, so searching
// for an empty text would match such items too.
QQuickItem *visibleWithText(QQuickItem *root, const QString &text)
{
    QList<QQuickItem *> found;
    collectItems(root, [&text](QQuickItem *item) { return item->isVisible() && item->property("text").toString() == text; },
            &found);
    return found.value(0);
}

// Clicks the centre of the item, turned into scene coordinates, which in a QQuickWindow are the
// window's own. The event goes to whatever lies at that point, so the item must be inside the
// shown part of the window and not scrolled out of it.
void click(QQuickWindow *window, QQuickItem *item)
{
    QTest::mouseClick(window, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

// The one shown button of that text in the tree below root, or nothing.
QQuickItem *actionButton(QQuickItem *root, const QString &text)
{
    // Asking for the button class leaves out a label inside the button that carries the same text.
    // Two matching buttons give null just as none does, so a button shown twice fails the caller
    // as well.
    QList<QQuickItem *> found;
    collectItems(root, [&text](QQuickItem *item) {
        return item->isVisible() && item->inherits("QQuickAbstractButton") && item->property("text").toString() == text;
    }, &found);
    return found.size() == 1 ? found.first() : nullptr;
}

// Whether the buttons of the two texts are both shown, side by side without covering each other.
bool placedApart(QQuickItem *root, const QString &first, const QString &second)
{
    // A missing button makes the result false instead of stopping the test, so callers can poll
    // with QTRY_VERIFY while the row's delegates are being made anew.
    QQuickItem *left = actionButton(root, first);
    QQuickItem *right = actionButton(root, second);
    if (!left || !right) {
        return false;
    }
    const auto sceneRect = [](QQuickItem *item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    // Both rectangles are in scene coordinates, so the buttons may have different parents. Edges
    // that only touch don't count as covering: a button that ends at x = 100 and one that starts
    // at x = 100 are apart.
    return !sceneRect(left).intersects(sceneRect(right));
}

// Makes a row whose texts can be told apart: the subject "post" gets the message "post message".
// The time lies minutesAgo before now, so 30 gives 1800 seconds ago; tests use it to set the order
// of rows.
Activity row(const QString &subject, Activity::Type type, int minutesAgo, const QString &accountName)
{
    // The counter is static and goes on from test to test, so no two rows of one run share an id.
    static qint64 nextId = 100;
    Activity activity;
    activity._type = type;
    activity._id = nextId++;
    activity._subject = subject;
    activity._message = subject + QStringLiteral(" message");
    activity._accountName = accountName;
    activity._dateTime = QDateTime::currentDateTime().addSecs(-60 * minutesAgo);
    return activity;
}

// What a new user's server tells: 120 activities, newest first, with rich subjects, a PDF and an
// image preview; the last 10 are older than 30 days.
QJsonArray serverStream()
{
    // Ids fall as i grows: entry 0 has 5000, entry 49 has 4951, entry 119 has 4881.
    // testStreamFromServer() relies on this when it expects the second page to be asked for from
    // 4951.
    QJsonArray activities;
    for (int i = 0; i < 120; ++i) {
        const QString file = QStringLiteral("Report %1.pdf").arg(i);
        // The plain subject of entry 0 is "changed Report 0.pdf", while the rich one, with its
        // placeholders filled in, reads "Bob changed Report 0.pdf". The two differ on purpose of
        // the check: finding the text with "Bob" shows that the rich subject was used.
        QJsonObject activity { { "activity_id", 5000 - i }, { "type", i % 3 ? "file_changed" : "file_created" },
            { "object_type", "files" }, { "object_id", 700 + i }, { "object_name", QString("/Documents/" + file) },
            { "user", i % 2 ? "bob" : "alice" }, { "subject", QString("changed " + file) },
            { "subject_rich", QJsonArray { "{user} changed {file}",
                QJsonObject { { "user", QJsonObject { { "type", "user" }, { "id", "bob" }, { "name", "Bob" } } },
                    { "file", QJsonObject { { "type", "file" }, { "id", QString::number(700 + i) }, { "name", file },
                        { "path", QString("Documents/" + file) } } } } } },
            { "icon", "/apps/files/img/change.svg" }, { "age", i < 110 ? i * 600 : 40 * 24 * 3600 + i } };
        // Entries 0 and 1 alone carry previews, one of a PDF and one of an image; the others go
        // without the key. The sources are paths without a host.
        if (i == 0) {
            activity.insert("previews", QJsonArray { QJsonObject { { "mimeType", "application/pdf" }, { "fileId", 700 },
                                                                   { "source", "/core/preview?fileId=700" } } });
        } else if (i == 1) {
            activity.insert("previews", QJsonArray { QJsonObject { { "mimeType", "image/png" }, { "fileId", 701 },
                                                                   { "source", "/core/preview?fileId=701" } } });
        }
        activities.append(activity);
    }
    return activities;
}

// Sets the verb and the label and leaves the rest of the link at its defaults. A test that needs a
// primary link sets _primary itself.
ActivityLink link(const QByteArray &verb, const QString &label)
{
    ActivityLink result;
    result._verb = verb;
    result._label = label;
    return result;
}

} // namespace

// Most tests take the same path: rows from row(), a model from model(), a window from view(), then
// polling the item tree, since delegates and layout come about in the event loop. The model is
// handed to QML as a bare pointer, so it must be declared before the window and thereby destroyed
// after it. The account is set up once and shared, so a test that depends on what is stored in it
// must reset that first. The keychain is the first member and so outlives the server fixture.
class TestActivityViews : public QObject
{
    Q_OBJECT

    // Removing an account clears its secrets from the keychain: here one in memory.
    Test::InMemoryKeychainStore _keychain;
    // The test's account: connected, it asks its server for the navigation apps.
    Test::AccountServerFixture _server;
    // Set once in initTestCase(); model() builds each of its models on this state.
    AccountState *_state = nullptr;
    // The display name of the test's account, which rows carry as their account name.
    // testServerActionsStayPlaced() also looks the account up by it.
    QString _accountName;
    // Gathers what the engines warn of and the load errors that view() adds. init() empties it
    // before a test and cleanup() demands that it is still empty.
    QStringList _warnings;

    // Whether an item of the tree below item has a popup of its own, shown or not.
    static bool carriesPopup(QQuickItem *item)
    {
        // A QQuickPopup is a QObject but no QQuickItem, so it never turns up among childItems().
        // It is looked for among the QObject children of each item, while the recursion goes down
        // the visual tree.
        const auto objects = item->children();
        const auto items = item->childItems();
        return std::any_of(objects.begin(), objects.end(), [](QObject *object) { return object->inherits("QQuickPopup"); })
            || std::any_of(items.begin(), items.end(), carriesPopup);
    }

    // Loads one QML file in a window of its own and returns once the window is exposed, or returns
    // null when loading or exposing fails. Callers check the result with QVERIFY before they touch
    // rootObject().
    Test::QuickViewPtr view(const QString &file, const QVariantMap &properties)
    {
        // A fresh engine for each window, so no state of the QML side passes from one test to the
        // next. The engine takes ownership of the image providers added to it.
        auto *engine = new QQmlEngine;
        GuiSetup::setUpEngine(engine);
        engine->addImageProvider(QStringLiteral("svgimage-custom-color"), new SquareProvider);
        engine->addImageProvider(QStringLiteral("tray-image-provider"), new SquareProvider);
        // Connected before setSource(), because the first bindings run while the source loads and
        // their warnings would be missed otherwise.
        Test::collectQmlWarnings(engine, this, &_warnings);
        Test::QuickViewPtr quickView(new QQuickView(engine, nullptr));
        // QQuickView doesn't own an engine that is passed in. As a child of the view it is deleted
        // after the view's destructor has removed the root item, so no QML object outlives its
        // engine.
        engine->setParent(quickView.get());
        // The properties must be set before setSource(), which creates the root item with them.
        // Required properties such as a model can't be supplied later.
        quickView->setInitialProperties(properties);
        quickView->setResizeMode(QQuickView::SizeRootObjectToView);
        // With SizeRootObjectToView the root item takes on these 420 by 480 pixels. The tests on
        // wrapped texts and on scrolling depend on a window this narrow and this low.
        quickView->resize(420, 480);
        quickView->setSource(QUrl(modulePath + file));
        // The errors go into _warnings, so cleanup() prints why the source didn't load, next to
        // the caller's failed QVERIFY.
        if (quickView->status() != QQuickView::Ready) {
            for (const auto &error : quickView->errors()) {
                _warnings << error.toString();
            }
            return {};
        }
        quickView->show();
        // Until the window is exposed nothing need be laid out or drawn, and simulated clicks
        // could miss their items.
        if (!QTest::qWaitForWindowExposed(quickView.get(), Test::windowWaitMs)) {
            return {};
        }
        return quickView;
    }

    // A model of the test's account with the rows given.
    std::unique_ptr<ActivityListModel> model(const ActivityList &rows)
    {
        // Each row goes in through addSyncFileItemToActivityList(), whatever its type. The rows
        // keep the order given here as model rows, which can differ from the order shown:
        // testClickPassesModelRow() expects row 1 on top. The caller owns the model.
        auto result = std::make_unique<ActivityListModel>(_state);
        for (const auto &activity : rows) {
            result->addSyncFileItemToActivityList(activity);
        }
        return result;
    }

private slots:
    void initTestCase()
    {
        // Comes first, so that the code below, which may read or write settings, finds the test's
        // folders and not the user's. The controls' style must likewise be chosen before the first
        // control is loaded.
        Test::isolateGuiUserFolders();
        GuiSetup::setUpQuickControlsStyle();
        QString error;
        // A failure here ends initTestCase(), and Qt Test then skips all the other tests instead
        // of running them without an account.
        QVERIFY2(_server.start(&error), qPrintable(error));
        _state = AccountManager::instance()->addAccount(_server.account);
        _state->setState(AccountState::Connected);
        _accountName = _server.account->displayName();
    }

    void init()
    {
        // Runs before each test function and, for those with data, before each row of data.
        _warnings.clear();
        // The pattern matches any text, even an empty one, so each warning message fails the test.
        // Qt Test drops such patterns at the end of a test, so it has to be set again here.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".?")));
    }

    // The test's local window and model are already gone by now, so what was collected while they
    // were torn down is compared too.
    void cleanup() { QCOMPARE(_warnings, QStringList()); }

    void testEmptyList_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("activity list") << "tray/ActivityList.qml";
        QTest::newRow("file activity view") << "filedetails/FileActivityView.qml";
    }

    void testEmptyList()
    {
        QFETCH(QString, file);
        auto activities = model({});
        QVariantMap properties;
        // The two views take different input: the list a model, the view of one file's activities
        // a local path. The first letters of the data row's path decide which of the two is set.
        if (file.startsWith(QLatin1String("tray"))) {
            properties.insert(QStringLiteral("model"), QVariant::fromValue(activities.get()));
        } else {
            properties.insert(QStringLiteral("localPath"), QStringLiteral("/nowhere/a.txt"));
        }
        auto window = view(file, properties);
        QVERIFY(window);
        QVERIFY(visibleWithText(window->rootObject(), QStringLiteral("No activities yet")));
        // An empty list can't be scrolled away from its top, so there is nothing the button could
        // do.
        QVERIFY(visibleWithAccessibleName(window->rootObject(), QStringLiteral("Scroll to top")).isEmpty());
    }

    void testRowTextsByType()
    {
        auto notification = row(QStringLiteral("<b>Ann</b> shared <a href=\"https://evil.example\">x</a>"),
                                Activity::NotificationType, 1, _accountName);
        notification._message = QStringLiteral("<img src=\"https://evil.example/t.png\">");
        auto sync = row(QStringLiteral("sync subject"), Activity::SyncFileItemType, 2, _accountName);
        auto activities = model({notification, sync});
        auto window = view(QStringLiteral("tray/ActivityList.qml"), {{QStringLiteral("model"), QVariant::fromValue(activities.get())}});
        QVERIFY(window);
        // The delegates may be made only after the window is exposed, hence the polling. Once both
        // titles are there, the checks below can do without it.
        QTRY_COMPARE(visibleNamed(window->rootObject(), QStringLiteral("title")).size(), 2);

        // The server's texts stay plain text: no markup, links or remote images.
        auto *title = visibleWithText(window->rootObject(), notification._subject);
        QVERIFY(title);
        // The text property holds the same string whether markup is interpreted or not, so having
        // found the item by its text proves nothing. Only the format tells that the tags are shown
        // as they are.
        QCOMPARE(title->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(title->objectName(), QStringLiteral("title"));
        auto *info = visibleWithText(window->rootObject(), notification._message);
        QVERIFY(info);
        QCOMPARE(info->objectName(), QStringLiteral("info"));
        QCOMPARE(info->property("textFormat").toInt(), int(Qt::PlainText));
        // A sync row shows its message as title and its subject below.
        QCOMPARE(visibleWithText(window->rootObject(), sync._message)->objectName(), QStringLiteral("title"));
        QCOMPARE(visibleWithText(window->rootObject(), sync._subject)->objectName(), QStringLiteral("info"));
        // No local path: no file-details button.
        QVERIFY(visibleNamed(window->rootObject(), QStringLiteral("fileDetailsButton")).isEmpty());
        // A list holds many rows: none carries a popup (menu, tool tip) before one is wanted.
        QVERIFY(!carriesPopup(window->rootObject()));
    }

    // A conflict row as the tray makes it: the copy's long path and the subject beside the
    // "Resolve conflict" button are shown whole, on as many lines as they take, the path also in
    // a tool tip.
    void testConflictRowReadsWhole()
    {
        // The line break alone gives this text two lines, so a lineCount above 1 doesn't need any
        // wrapping. The title has no break: its lineCount above 1 further down shows that the long
        // path wraps.
        const QString subject = QStringLiteral("Conflict: Server version downloaded, local copy renamed and not uploaded.\n"
                                               "Server version: Übersicht/日本語/été 🎉 Quartalsbericht.txt");
        auto conflict = row(subject, Activity::SyncFileItemType, 1, _accountName);
        conflict._message = QStringLiteral("Übersicht/日本語/été 🎉 Quartalsbericht (conflicted copy 2026-12-16 230621).txt");
        conflict._syncFileItemStatus = SyncFileItem::Conflict;
        ActivityLink resolve = link("FIX_CONFLICT_LOCALLY", QStringLiteral("Resolve conflict"));
        resolve._primary = true;
        conflict._links = {resolve};
        auto activities = model({conflict});
        auto window = view(QStringLiteral("tray/ActivityList.qml"), {{QStringLiteral("model"), QVariant::fromValue(activities.get())}});
        QVERIFY(window);
        QQuickItem *info = nullptr;
        // The assignment sits inside the polled expression and is repeated at each try, so info
        // points to the item found last. The second pair of parentheses marks the assignment as
        // meant.
        QTRY_VERIFY((info = visibleWithText(window->rootObject(), subject)));
        QTRY_VERIFY(visibleWithText(window->rootObject(), QStringLiteral("Resolve conflict")));
        QTRY_VERIFY(info->property("lineCount").toInt() > 1);
        QVERIFY(!info->property("truncated").toBool());
        QQuickItem *title = visibleWithText(window->rootObject(), conflict._message);
        QVERIFY(title);
        QCOMPARE(title->objectName(), QStringLiteral("title"));
        QTRY_VERIFY(title->property("lineCount").toInt() > 1);
        QVERIFY(!title->property("truncated").toBool());
        // ToolTip.text is an attached property as well and needs the item's QML context to be
        // read.
        QCOMPARE(QQmlProperty(title, QStringLiteral("ToolTip.text"), qmlContext(title)).read().toString(), conflict._message);
        // The row is as tall as its texts.
        QQuickItem *rowItem = info;
        // Climbs from the text to the delegate that holds the whole row. Without such a parent the
        // loop ends at null, which the check below reports.
        while (rowItem && !rowItem->inherits("QQuickItemDelegate")) {
            rowItem = rowItem->parentItem();
        }
        QVERIFY(rowItem);
        // The lower edge of the text in the coordinates of the row: a text that starts at y = 40
        // and is 60 high ends at 100, so the row must be at least 100 high.
        QVERIFY(info->mapToItem(rowItem, QPointF(0, info->height())).y() <= rowItem->height());
        // Pictures are written only when the variable names a directory; an ordinary run leaves
        // none behind.
        if (const auto dir = qEnvironmentVariable("TDC_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QVERIFY(window->grabWindow().save(dir + QStringLiteral("/activity-conflict-row.png")));
        }
    }

    // Long names in a narrow list: every text of a row is as tall as its wrapped lines, no text
    // lies on another text or under a button, and the row is as tall as all of them.
    void testLongTextsKeepApart_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QStringList>("buttons");
        // Umlauts, Japanese and emoji can each come from a different font, with lines of different
        // height. A row height worked out from one font's line height would come out wrong for
        // such a text.
        const QString path = QStringLiteral("Übersicht/Abteilung für Forschung und Entwicklung/日本語のフォルダー/été été été/"
                                            "🎉 Feier 🎉/Quartalsbericht der Abteilung (conflicted copy 2026-12-16 230621).txt");
        const QString conflict = QStringLiteral("Conflict: Server version downloaded, local copy renamed and not uploaded.\n"
                                                "Server version: ")
            + path;
        // Both sync rows share the long conflict text as subject and differ in the message, which
        // becomes the title. The notification has two buttons, so there the buttons must keep
        // clear of each other too.
        QTest::newRow("conflict copy") << int(Activity::SyncFileItemType)
                                       << QStringLiteral("Übersicht/日本語/été 🎉 Quartalsbericht (conflicted copy 2026-12-16 230621).txt")
                                       << conflict << QStringList{QStringLiteral("Resolve conflict")};
        QTest::newRow("long path") << int(Activity::SyncFileItemType) << path << conflict << QStringList{QStringLiteral("Resolve conflict")};
        QTest::newRow("notification") << int(Activity::NotificationType)
                                      << QStringLiteral("Ann Smith hat „Übersicht/日本語/été 🎉“ mit Ihnen geteilt und bittet um eine "
                                                        "Antwort bis zum Ende der Woche, damit der Bericht rechtzeitig fertig wird.")
                                      << QStringLiteral("Freigabe von Ann Smith: Übersicht der Abteilung für Forschung und Entwicklung")
                                      << QStringList{QStringLiteral("Accept"), QStringLiteral("Later")};
    }

    void testLongTextsKeepApart()
    {
        QFETCH(int, type);
        QFETCH(QString, message);
        QFETCH(QString, subject);
        QFETCH(QStringList, buttons);
        auto activity = row(subject, Activity::Type(type), 1, _accountName);
        activity._message = message;
        // Each type gets the links that make its buttons appear. A sync row has one label, used
        // for the primary link; a notification has two, the first for a POST link and the last for
        // a GET link.
        if (activity._type == Activity::SyncFileItemType) {
            activity._syncFileItemStatus = SyncFileItem::Conflict;
            ActivityLink resolve = link("FIX_CONFLICT_LOCALLY", buttons.first());
            resolve._primary = true;
            activity._links = {resolve};
        } else {
            activity._objectType = QStringLiteral("files");
            activity._links = {link("POST", buttons.first()), link("GET", buttons.last())};
        }
        auto activities = model({activity});
        auto window = view(QStringLiteral("tray/ActivityList.qml"), {{QStringLiteral("model"), QVariant::fromValue(activities.get())}});
        QVERIFY(window);
        // The buttons change the room left for the texts, so measuring starts only when all of
        // them are shown.
        for (const auto &button : std::as_const(buttons)) {
            QTRY_VERIFY(actionButton(window->rootObject(), button));
        }
        QTRY_COMPARE(visibleNamed(window->rootObject(), QStringLiteral("info")).size(), 1);
        QQuickItem *title = visibleNamed(window->rootObject(), QStringLiteral("title")).value(0);
        QQuickItem *info = visibleNamed(window->rootObject(), QStringLiteral("info")).value(0);
        QVERIFY(title);
        QQuickItem *rowItem = title;
        while (rowItem && !rowItem->inherits("QQuickItemDelegate")) {
            rowItem = rowItem->parentItem();
        }
        QVERIFY(rowItem);
        // Puts every part into the coordinates of the row, as the texts and the buttons may sit in
        // different layouts.
        const auto inRow = [rowItem](QQuickItem *item) { return item->mapRectToItem(rowItem, QRectF(0, 0, item->width(), item->height())); };
        // Index 0 is the title, 1 the info text and 2 onward the buttons. The failure messages
        // below name the parts by these numbers.
        QList<QQuickItem *> parts{title, info};
        for (const auto &button : std::as_const(buttons)) {
            parts << actionButton(window->rootObject(), button);
        }
        if (const auto dir = qEnvironmentVariable("TDC_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QVERIFY(window->grabWindow().save(dir + QStringLiteral("/activity-long-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')
                                              + QStringLiteral(".png")));
        }
        for (QQuickItem *text : {title, info}) {
            // contentHeight is the height of the laid-out lines, even where it exceeds the item's
            // own height, so a text that is squeezed shows here. Half a pixel is allowed for
            // rounding, and the polling gives the layout time to settle.
            QTRY_VERIFY2(text->height() + 0.5 >= text->property("contentHeight").toReal(),
                         qPrintable(QStringLiteral("%1: %2 of %3").arg(text->objectName()).arg(text->height())
                                        .arg(text->property("contentHeight").toReal())));
            QVERIFY(!text->property("truncated").toBool());
        }
        // Makes sure the case is a hard one: a title that fits on one line would pass the checks
        // below without testing any wrapping.
        QVERIFY(title->property("lineCount").toInt() > 1);
        for (int i = 0; i < parts.size(); ++i) {
            QVERIFY2(inRow(parts.at(i)).bottom() <= rowItem->height() + 0.5,
                     qPrintable(QStringLiteral("part %1 ends at %2 of %3").arg(i).arg(inRow(parts.at(i)).bottom()).arg(rowItem->height())));
            // Starting at i + 1 compares each pair once and no part with itself: 3 pairs for a
            // sync row with its three parts, 6 for the notification with its four.
            for (int j = i + 1; j < parts.size(); ++j) {
                QVERIFY2(!inRow(parts.at(i)).intersects(inRow(parts.at(j))), qPrintable(QStringLiteral("parts %1 and %2").arg(i).arg(j)));
            }
        }
        // The implicit height is what the row's content asks for. A row held lower than that would
        // let its content run into the next one.
        QVERIFY(rowItem->height() >= rowItem->implicitHeight() - 0.5);
    }

    // A big sync sends its rows in bursts while the list is shown: the rows that drop out of the
    // newest 100 leave their delegates behind without a word from the engine, and the newest are
    // shown on top.
    void testBurstsOfSyncedFilesWhileShown()
    {
        // Starts empty, since here the rows go through queueSyncFileItem() and not through
        // model(). They needn't be in the model when that call returns, so each burst is awaited
        // by its last row before the next one begins.
        auto activities = model({});
        activities->setSyncRowIntervals(0, 0);
        auto window = view(QStringLiteral("tray/ActivityList.qml"), {{QStringLiteral("model"), QVariant::fromValue(activities.get())}});
        QVERIFY(window);
        // Each row gets a time one second after the one before, so the order is clear even though
        // row() makes them within moments. The last, number 299, still lies about 700 seconds in
        // the past.
        const QDateTime start = QDateTime::currentDateTime().addSecs(-1000);
        int next = 0;
        for (int burst = 0; burst < 5; ++burst) {
            for (int i = 0; i < 60; ++i, ++next) {
                auto synced = row(QStringLiteral("Übersicht/été %1.txt").arg(next), Activity::SyncFileItemType, 0, _accountName);
                synced._syncFileItemStatus = SyncFileItem::Success;
                synced._dateTime = start.addSecs(next);
                activities->queueSyncFileItem(synced);
            }
            // next has already moved past the burst: after the first one it is 60, and the newest
            // row is number 59. Its message is looked for, as a sync row shows that as its title.
            QTRY_VERIFY(visibleWithText(window->rootObject(), QStringLiteral("Übersicht/été %1.txt message").arg(next - 1)));
        }
        QCOMPARE(activities->rowCount(), 100);
        // Of the 300 rows sent, numbers 200 to 299 stay. next is 300 here, so this asks for number
        // 199, the newest of those that had to go.
        QVERIFY(!visibleWithText(window->rootObject(), QStringLiteral("Übersicht/été %1.txt message").arg(next - 101)));
    }

    // The age under a row follows the clock while the list stays open: "now" becomes "2min".
    void testAgeFollowsTheClock()
    {
        const auto fresh = row(QStringLiteral("fresh"), Activity::SyncFileItemType, 0, _accountName);
        // The clock starts at the row's own time, so its age is exactly zero however long the
        // window takes to appear.
        qint64 now = fresh._dateTime.toMSecsSinceEpoch();
        auto activities = model({fresh});
        // The lambda holds a reference to now, so changing the variable moves the model's clock.
        // The variable is declared before the model and therefore outlives it.
        activities->setWallClock([&now] { return now; });
        auto window = view(QStringLiteral("tray/ActivityList.qml"), {{QStringLiteral("model"), QVariant::fromValue(activities.get())}});
        QVERIFY(window);
        QTRY_VERIFY(visibleWithText(window->rootObject(), QStringLiteral("now")));
        now += 2 * 60 * 1000;
        // Shortened only after the clock has moved on by 120,000 ms. The next refresh then comes
        // within the polling time and already finds the new time, which gives "2min".
        activities->setAgeRefreshInterval(std::chrono::milliseconds(10));
        QTRY_VERIFY(visibleWithText(window->rootObject(), QStringLiteral("2min")));
        QVERIFY(!visibleWithText(window->rootObject(), QStringLiteral("now")));
    }

    // A list holds many rows and few opened menus: a row's file-details menu is made when the
    // row's button first opens it, and the button closes it again.
    void testFileDetailsMenuBuiltOnOpen()
    {
        // The map takes the place of a model row, so the row's content can be loaded alone,
        // without list or model. showFileDetails together with a path makes the button appear.
        const QVariantMap data {{"type", "File"}, {"subject", "Übersicht"}, {"message", "Synced Übersicht"},
                                {"dateTime", ""}, {"icon", ""}, {"showFileDetails", true}, {"serverHasIntegration", false},
                                {"openablePath", "/tmp/Übersicht"}, {"displayActions", false}, {"objectType", "files"},
                                {"linksForActionButtons", QVariantList()}, {"linksContextMenu", QVariantList()},
                                {"messageSent", ""}, {"activityIndex", 0}};
        auto window = view(QStringLiteral("tray/ActivityItemContent.qml"),
                           {{QStringLiteral("adaptiveTextColor"), QColor(Qt::black)}, {QStringLiteral("activityData"), data}});
        QVERIFY(window);
        const auto buttons = visibleNamed(window->rootObject(), QStringLiteral("fileDetailsButton"));
        QCOMPARE(buttons.size(), 1);
        // findChild() follows QObject parents and not the visual tree, so it would find a menu
        // even while it is closed. Null therefore means that none has been made, not just that
        // none is shown.
        QVERIFY(!window->rootObject()->findChild<QObject *>(QStringLiteral("fileDetailsMenu")));

        click(window.get(), buttons.first());
        QObject *menu = nullptr;
        QTRY_VERIFY((menu = window->rootObject()->findChild<QObject *>(QStringLiteral("fileDetailsMenu"))));
        // opened turns true only once the menu is fully open, and visible turns false only once it
        // has closed fully. Waiting for each keeps the next click from landing in the middle of a
        // transition.
        QTRY_VERIFY(menu->property("opened").toBool());
        click(window.get(), buttons.first());
        QTRY_VERIFY(!menu->property("visible").toBool());
        click(window.get(), buttons.first());
        QTRY_VERIFY(menu->property("opened").toBool());
        // The third click must show the menu made by the first. A second one made on reopening
        // would be counted here.
        QCOMPARE(window->rootObject()->findChildren<QObject *>(QStringLiteral("fileDetailsMenu")).size(), 1);
    }

    void testClickPassesModelRow()
    {
        // By time alone the plain row, 30 minutes old, would stand above the notification of an
        // hour ago. The notification is shown first all the same, so its place in the view, 0,
        // differs from its row in the model, 1, and mixing up the two would show.
        auto older = row(QStringLiteral("plain"), Activity::ActivityType, 30, _accountName);
        auto post = row(QStringLiteral("post"), Activity::NotificationType, 60, _accountName);
        post._links = {link("POST", QStringLiteral("Accept"))};
        auto activities = model({older, post});
        auto window = view(QStringLiteral("tray/ActivityList.qml"), {{QStringLiteral("model"), QVariant::fromValue(activities.get())}});
        QVERIFY(window);
        // The signals are declared in QML and have no C++ member to point to, so the spies name
        // them by their signature.
        QSignalSpy clicked(window->rootObject(), SIGNAL(activityItemClicked(int)));
        QSignalSpy opened(window->rootObject(), SIGNAL(openFile(QString)));
        QQuickItem *first = nullptr;
        QTRY_VERIFY((first = visibleWithText(window->rootObject(), QStringLiteral("post"))));
        // The notification sorts first; the click names its row in the model, 1.
        click(window.get(), first);
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(clicked.first().first().toInt(), 1);
        // The row carries a link but no file to open, so the click must be reported as
        // activityItemClicked and nothing else.
        QVERIFY(opened.isEmpty());
    }

    void testActionButtons()
    {
        auto notification = row(QStringLiteral("share"), Activity::NotificationType, 1, _accountName);
        notification._objectType = QStringLiteral("files");
        // The order matters: DELETE is link 0, POST link 1 and GET link 2. As "Decline" isn't
        // shown here, "Accept" is the first button yet still has to report 1.
        notification._links = {link("DELETE", QStringLiteral("Decline")), link("POST", QStringLiteral("Accept")),
                               link("GET", QStringLiteral("Later"))};
        auto activities = model({notification});
        auto window = view(QStringLiteral("tray/ActivityList.qml"), {{QStringLiteral("model"), QVariant::fromValue(activities.get())}});
        QVERIFY(window);
        QQuickItem *accept = nullptr;
        QTRY_VERIFY((accept = visibleWithText(window->rootObject(), QStringLiteral("Accept"))));
        QVERIFY(!visibleWithText(window->rootObject(), QStringLiteral("Decline"))); // DELETE only on remote shares
        QVERIFY(visibleWithText(window->rootObject(), QStringLiteral("Later")));

        QList<QQuickItem *> repeaters;
        // Other repeaters may exist in the view. The one wanted is told by having a
        // linksForActionButtons property: property() gives an invalid value where the name is
        // unknown.
        collectItems(window->rootObject(), [](QQuickItem *item) { return item->inherits("QQuickRepeater") && item->property("linksForActionButtons").isValid(); }, &repeaters);
        QCOMPARE(repeaters.size(), 1);
        QSignalSpy triggered(repeaters.first(), SIGNAL(triggerAction(int)));
        click(window.get(), accept);
        // The position of "Accept" in the row's links, not among the buttons.
        QCOMPARE(triggered.size(), 1);
        QCOMPARE(triggered.first().first().toInt(), 1);
    }

    // A share offer from the server keeps "Accept" and "Decline" side by side while the list
    // stays open: through a second fetch of the notifications (answered "not modified") and a
    // refresh of the rows' ages or a switch of the mode, after which the row's buttons are made
    // anew; a click on "Accept" still sends its action.
    void testServerActionsStayPlaced_data()
    {
        QTest::addColumn<bool>("modeSwitch");
        QTest::newRow("age refresh") << false;
        QTest::newRow("mode switch") << true;
    }

    void testServerActionsStayPlaced()
    {
        QFETCH(bool, modeSwitch);
        // The path serves twice: as the link inside the notification and, at the end, as the path
        // of the POST request the server must have seen.
        const QString accept = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications/11/action/accept");
        const QString decline = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications/11/action/decline");
        auto &server = _server.server.state();
        server.setNotificationsEnabled(true);
        // The object type remote_share is what lets the DELETE action show as a button, unlike the
        // "files" type in testActionButtons().
        server.setNotifications(QStringLiteral("alice"),
            {QJsonObject {{"notification_id", 11}, {"app", "files_sharing"}, {"object_type", "remote_share"},
                {"object_id", "7"}, {"age", 600}, {"subject", "Bob shared Plans with you"}, {"message", ""},
                {"actions", QJsonArray {
                    QJsonObject {{"label", "Accept"}, {"link", accept}, {"type", "POST"}, {"primary", true}},
                    QJsonObject {{"label", "Decline"}, {"link", decline}, {"type", "DELETE"}}}}}});
        // The server is shared with the other tests. Clearing its record makes sure that the 304
        // answer and the single POST looked for below stem from this test.
        server.clearRequests();
        // The account's state outlives each data row. With a tag kept from an earlier one, the
        // first fetch could be answered "not modified" and bring no notification at all.
        _state->setNotificationsEtagResponseHeader({});
        // The user owns the model that is shown, so the window, declared later, goes before it.
        User user(AccountManager::instance()->account(_accountName), false);
        ActivityListModel *activities = user.activityModel();
        auto window = view(QStringLiteral("tray/ActivityList.qml"), {{QStringLiteral("model"), QVariant::fromValue(activities)}});
        QVERIFY(window);
        const auto fetchNotifications = [&user] {
            user.slotRefreshNotifications();
            QTRY_VERIFY_WITH_TIMEOUT(!user.isNotificationFetchRunning(), 20000);
        };
        fetchNotifications();
        QTRY_VERIFY(placedApart(window->rootObject(), QStringLiteral("Accept"), QStringLiteral("Decline")));
        fetchNotifications();
        // The account's connection check may fetch too: the user's second fetch is one of those.
        const auto fetches = Test::requestsOf(_server.server, "GET");
        QVERIFY(std::any_of(fetches.cbegin(), fetches.cend(), [](const TestServer::RecordedRequest &request) {
            return request.path.endsWith(QLatin1String("/notifications")) && request.status == 304;
        }));

        // The spy must exist before the change is set off: the mode switch isn't waited for, so
        // its dataChanged has to arrive during the emit itself.
        QSignalSpy changed(activities, &QAbstractItemModel::dataChanged);
        if (modeSwitch) {
            emit Theme::instance()->darkModeChanged();
        } else {
            // One millisecond brings a refresh at once. After the first change the interval goes
            // up to an hour, so no further refresh replaces the buttons between finding "Accept"
            // and clicking it.
            activities->setAgeRefreshInterval(std::chrono::milliseconds(1));
            QVERIFY(changed.wait());
            activities->setAgeRefreshInterval(std::chrono::hours(1));
        }
        QVERIFY(!changed.isEmpty());
        QTRY_VERIFY(placedApart(window->rootObject(), QStringLiteral("Accept"), QStringLiteral("Decline")));
        click(window.get(), actionButton(window->rootObject(), QStringLiteral("Accept")));
        // Exactly one POST may arrive: one click must not send the action twice, even though the
        // buttons have been remade in the meantime.
        QTRY_COMPARE_WITH_TIMEOUT(Test::requestsOf(_server.server, "POST").size(), 1, 20000);
        QCOMPARE(Test::requestsOf(_server.server, "POST").first().path, accept);
        QTRY_VERIFY_WITH_TIMEOUT(!actionButton(window->rootObject(), QStringLiteral("Accept")), 20000);
    }

    void testChatReply()
    {
        auto chat = row(QStringLiteral("Ann wrote"), Activity::NotificationType, 1, _accountName);
        chat._objectType = QStringLiteral("chat");
        // The conversation token marks which chat a reply belongs to; the REPLY link supplies the
        // button that opens the field.
        chat._tolviNotificationData._conversationToken = QStringLiteral("tok");
        chat._links = {link("REPLY", QStringLiteral("Reply")), link("WEB", QStringLiteral("View chat"))};
        auto activities = model({chat});
        auto window = view(QStringLiteral("tray/ActivityList.qml"), {{QStringLiteral("model"), QVariant::fromValue(activities.get())}});
        QVERIFY(window);
        QQuickItem *reply = nullptr;
        QTRY_VERIFY((reply = visibleWithText(window->rootObject(), QStringLiteral("Reply"))));
        QVERIFY(!visibleWithText(window->rootObject(), QStringLiteral("View chat"))); // no web link on chat rows
        const QString placeholder = QStringLiteral("Reply to …");
        // The field is looked up afresh at each call and known by its placeholder text, since it
        // isn't there before the button is pressed and goes away again after sending. Null means
        // that no such field is visible.
        auto replyField = [&] {
            QList<QQuickItem *> found;
            collectItems(window->rootObject(), [&](QQuickItem *item) {
                return item->isVisible() && item->property("placeholderText").toString() == placeholder;
            }, &found);
            return found.value(0);
        };
        QVERIFY(!replyField());
        click(window.get(), reply);
        QTRY_VERIFY(replyField());
        QVERIFY(replyField()->isEnabled());
        QVERIFY(!visibleWithText(window->rootObject(), QStringLiteral("Reply")));

        // Sets the sent text on row 0 directly, so nothing is posted to a server. The row must
        // then show the text in place of the field.
        activities->setReplyMessageSent(0, QStringLiteral("on my way"));
        QTRY_VERIFY(visibleWithText(window->rootObject(), QStringLiteral("on my way")));
        QVERIFY(!replyField());
    }

    void testThumbnails()
    {
        auto avatar = row(QStringLiteral("avatar"), Activity::NotificationType, 1, _accountName);
        // The address names the image provider, which view() replaces by SquareProvider, so the
        // web address behind it is never fetched.
        avatar._tolviNotificationData._userAvatar = QStringLiteral("image://tray-image-provider/https://cloud.example/a.png");
        auto plain = row(QStringLiteral("plain"), Activity::ActivityType, 2, _accountName);
        plain._icon = QStringLiteral("https://cloud.example/icon.svg");
        auto activities = model({avatar, plain});
        auto window = view(QStringLiteral("tray/ActivityList.qml"), {{QStringLiteral("model"), QVariant::fromValue(activities.get())}});
        QVERIFY(window);
        QTRY_COMPARE(visibleNamed(window->rootObject(), QStringLiteral("activityIcon")).size(), 2);
        const auto thumbnails = visibleNamed(window->rootObject(), QStringLiteral("thumbnail"));
        QCOMPARE(thumbnails.size(), 1);
        const auto icons = visibleNamed(window->rootObject(), QStringLiteral("activityIcon"));
        // With a thumbnail the icon is a badge of 0.6 of the picture; without one it fills it.
        const qreal pictureSize = thumbnails.first()->width();
        // The order of the two icons in the item tree isn't relied on, so the widths are sorted:
        // the badge first, then the icon that fills the picture. With a picture 40 wide that would
        // be 24 and 40.
        QList<qreal> widths { icons.at(0)->width(), icons.at(1)->width() };
        std::sort(widths.begin(), widths.end());
        QCOMPARE(widths.at(0), pictureSize * 0.6);
        QCOMPARE(widths.at(1), pictureSize);
        // The plain row's icon was given as an https address, but an icon must reach the view
        // through an image provider.
        QCOMPARE(icons.at(0)->property("source").toUrl().scheme(), QStringLiteral("image"));
    }

    void testScrollToTop()
    {
        ActivityList rows;
        // Forty rows are far higher than the 480 pixels of the window, so the list has somewhere
        // to scroll to.
        for (int i = 0; i < 40; ++i) {
            rows.append(row(QStringLiteral("row %1").arg(i), Activity::ActivityType, i, _accountName));
        }
        auto activities = model(rows);
        auto window = view(QStringLiteral("tray/ActivityList.qml"), {{QStringLiteral("model"), QVariant::fromValue(activities.get())}});
        QVERIFY(window);
        auto *root = window->rootObject();
        QList<QQuickItem *> lists;
        collectItems(root, [](QQuickItem *item) { return item->inherits("QQuickListView"); }, &lists);
        QCOMPARE(lists.size(), 1);
        // Called by name, since the C++ class of the list view isn't part of Qt's public headers.
        QMetaObject::invokeMethod(lists.first(), "positionViewAtEnd");
        QTRY_VERIFY(!root->property("atYBeginning").toBool());

        QList<QQuickItem *> buttons;
        QTRY_VERIFY_WITH_TIMEOUT((buttons = visibleWithAccessibleName(root, QStringLiteral("Scroll to top"))).size() == 1,
                                 5000);
        click(window.get(), buttons.first());
        // Checked without polling: the flag has to be set by the click itself. It stays set while
        // the list runs up and is dropped after the top is reached.
        QVERIFY(root->property("scrollingToTop").toBool());
        QTRY_VERIFY(root->property("atYBeginning").toBool());
        QTRY_VERIFY(!root->property("scrollingToTop").toBool());

        // A wheel turn ends a scroll-to-top run, and scrolls the list: up from its end, down from
        // its top, never past either.
        QQuickItem *list = lists.first();
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTRY_VERIFY(!root->property("atYBeginning").toBool());
        // Set by hand instead of by the button, so that the list is still at its end when the
        // wheel turns and the run can be seen to stop because of the wheel.
        root->setProperty("scrollingToTop", true);
        // Sends one wheel event to the middle of the window. Angles count in eighths of a degree,
        // so 120 is one notch of 15 degrees; a positive angle scrolls towards the top, a negative
        // one towards the end.
        const auto turnWheel = [&window](int angle) {
            const QPoint centre(window->width() / 2, window->height() / 2);
            QWheelEvent wheel(centre, window->mapToGlobal(centre), QPoint(), QPoint(0, angle), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QGuiApplication::sendEvent(window.get(), &wheel);
        };
        const qreal end = list->property("contentY").toReal();
        turnWheel(-120);
        // sendEvent() returns only after the event has been handled, so a list that jumped past
        // its end would show it here. Real movement, below, is polled because it may take some
        // time.
        QCOMPARE(list->property("contentY").toReal(), end);
        turnWheel(120);
        QVERIFY(!root->property("scrollingToTop").toBool());
        QTRY_VERIFY(list->property("contentY").toReal() < end);
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        QTRY_VERIFY(root->property("atYBeginning").toBool());
        // The top is read from the list and not taken as zero, since a list view's contentY at its
        // beginning needn't be 0.
        const qreal top = list->property("contentY").toReal();
        turnWheel(120);
        QCOMPARE(list->property("contentY").toReal(), top);
        turnWheel(-120);
        QTRY_VERIFY(list->property("contentY").toReal() > top);
    }

    void testContextMenu()
    {
        // The menu needs no window here: entries can be counted and triggered without being shown.
        // The engine is declared first and so outlives the component and the menu.
        QQmlEngine engine;
        GuiSetup::setUpEngine(&engine);
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import com.kelbrook.solvanekesh.desktopclient
            ActivityItemContextMenu {}
        )", QUrl());
        // The object created belongs to the caller, hence the unique_ptr. The indexes 3 and 4 are
        // unlike the positions 0 and 1, so passing on the position instead of the index would be
        // noticed.
        std::unique_ptr<QObject> menu(component.createWithInitialProperties(
            {{QStringLiteral("linksContextMenu"),
              QVariantList {QVariantMap {{"actionIndex", 3}, {"label", "Fourth"}}, QVariantMap {{"actionIndex", 4}, {"label", "Fifth"}}}}}));
        QVERIFY2(menu, qPrintable(component.errorString()));
        QTRY_COMPARE(menu->property("count").toInt(), 2);
        QSignalSpy triggered(menu.get(), SIGNAL(menuEntryTriggered(int)));
        QObject *item = nullptr;
        QMetaObject::invokeMethod(menu.get(), "itemAt", Q_RETURN_ARG(QQuickItem *, *reinterpret_cast<QQuickItem **>(&item)), Q_ARG(int, 1));
        QVERIFY(item);
        QCOMPARE(item->property("text").toString(), QStringLiteral("Fifth"));
        // Invoking the entry's signal has the effect of choosing it. The entry at position 1 must
        // report its actionIndex, 4.
        QMetaObject::invokeMethod(item, "triggered");
        QCOMPARE(triggered.size(), 1);
        QCOMPARE(triggered.first().first().toInt(), 4);
    }

    // As a new user meets it: the tray opens, the fetching row shows, then the first page; the
    // end of the list fetches the next page, the stream ends with the more-activities row and
    // the scroll-to-top button brings the first row back.
    void testStreamFromServer()
    {
        Test::TemporaryTree tree;
        // A server and an account of its own, apart from the shared fixture, so the requests
        // counted further down are those for this stream.
        TestServer::Server server(tree.path());
        server.state().addUser(QStringLiteral("alice"), "secret");
        server.state().setActivitiesEnabled(true);
        server.state().setActivities(QStringLiteral("alice"), serverStream());
        QVERIFY(server.start());
        auto account = Test::accountOnTestServer(server);
        // The capability is set by hand before the account is added, so the model finds the
        // activity API on offer as soon as it fetches.
        account->setCapabilities(QVariantMap { { "activity", QVariantMap { { "apiv2", QVariantList { "previews" } } } } });
        auto *state = AccountManager::instance()->addAccount(account);
        state->setState(AccountState::Connected);
        Systray::instance()->setIsOpen(true);

        ActivityListModel activities(state);
        auto window = view(QStringLiteral("tray/ActivityList.qml"), {{QStringLiteral("model"), QVariant::fromValue(&activities)}});
        QVERIFY(window);
        activities.slotRefreshActivityInitial();
        // Checked at once, without polling: the answer can't be handled before the event loop runs
        // again, so the row for the running fetch must still be there. A later check could come
        // too late.
        QVERIFY(visibleWithText(window->rootObject(), QStringLiteral("Fetching activities \u2026")));
        // This is the rich subject of entry 0 with {user} and {file} replaced by their names.
        QTRY_VERIFY(visibleWithText(window->rootObject(), QStringLiteral("Bob changed Report 0.pdf")));
        QVERIFY(!visibleWithText(window->rootObject(), QStringLiteral("Fetching activities \u2026")));
        if (const auto dir = qEnvironmentVariable("TDC_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QVERIFY(window->grabWindow().save(dir + QStringLiteral("/activity-list.png")));
        }

        auto *root = window->rootObject();
        QList<QQuickItem *> lists;
        collectItems(root, [](QQuickItem *item) { return item->inherits("QQuickListView"); }, &lists);
        QCOMPARE(lists.size(), 1);
        // The pages asked for; the tray's own list of the account may ask for the first page
        // too once the account is connected while the tray window is open.
        auto requests = [&server] {
            QStringList since;
            for (const auto &request : server.state().requests()) {
                if (request.path == QLatin1String("/ocs/v2.php/apps/activity/api/v2/activity")) {
                    const QString value = QUrlQuery(QUrl::fromEncoded(request.target).query()).queryItemValue(QStringLiteral("since"));
                    // Keeps each value once, in the order first asked for: "0", "0", "4951"
                    // becomes "0", "4951". That way a first page asked for twice doesn't upset the
                    // count of two pages.
                    if (!since.contains(value)) {
                        since << value;
                    }
                }
            }
            return since;
        };
        // Scrolled to the end, the view asks for the next page, from the last id of the first;
        // the 100th activity ends the stream.
        QMetaObject::invokeMethod(lists.first(), "positionViewAtEnd");
        QTRY_COMPARE(requests().size(), 2);
        QTRY_VERIFY(!activities.isCurrentlyFetching());
        // The first page runs from id 5000 down to 4951, 50 activities, and the next one is asked
        // for from there. No third request may follow, although the server holds 120.
        QCOMPARE(requests(), (QStringList { "0", "4951" }));
        // Two pages of 50 activities and the closing row that points to the Activity app make 101.
        QTRY_COMPARE(activities.rowCount(), 101);
        QCOMPARE(activities.finalList().last()._type, Activity::DummyMoreActivitiesAvailableType);
        QMetaObject::invokeMethod(lists.first(), "positionViewAtEnd");
        QTRY_VERIFY(visibleWithText(root, QStringLiteral("For more activities please open the Activity app.")));
        if (const auto dir = qEnvironmentVariable("TDC_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QVERIFY(window->grabWindow().save(dir + QStringLiteral("/activity-list-end.png")));
        }

        QList<QQuickItem *> buttons;
        QTRY_VERIFY_WITH_TIMEOUT((buttons = visibleWithAccessibleName(root, QStringLiteral("Scroll to top"))).size() == 1,
                                 5000);
        click(window.get(), buttons.first());
        QTRY_VERIFY(root->property("atYBeginning").toBool());
        QTRY_VERIFY(visibleWithText(root, QStringLiteral("Bob changed Report 0.pdf")));
        // The window goes first, so no delegate is left to react while the account and its state
        // are removed.
        window.reset();
        AccountManager::instance()->deleteAccount(state);
    }

    void testLocalFileUrl()
    {
        // "#", "?" and "%" have a meaning of their own in a URL and must be encoded as %23, %3F
        // and %25. Left as it is, "#" would start a fragment and cut the path off after "x".
        QCOMPARE(ActivityListModel::localFileUrl(QStringLiteral("/home/a/x#1?%.txt")),
                 QStringLiteral("file:///home/a/x%231%3F%25.txt"));
    }
};

// Creates the application object first and the test object after it, so members such as the server
// fixture are constructed with an application in place. The private slots then run in the order of
// their declaration.
QTEST_MAIN(TestActivityViews)
#include "tst_activityviews.moc"
