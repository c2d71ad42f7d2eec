// The user-status page as the user meets it: its QML loaded for real with the program's engine
// set-up, for an account on the test server, and driven through its items. With
// TDC_SCREENSHOT_DIR set, the views are saved there for review.
#include "accountmanager.h"
#include "emojitables.h"
#include "focuswalk.h"
#include "guisetup.h"
#include "guitestsupport.h"
#include "inmemorykeychainstore.h"
#include "testserveraccount.h"
#include "userstatusfixture.h"
#include "userstatusselectormodel.h"
#include "windowwait.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <functional>
#include <memory>


using namespace TDC;
using Status = UserStatus::OnlineStatus;

namespace {

const QString ownStatus = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/user_status");
const QString qmlRoot = QStringLiteral("qrc:/qml/com/kelbrook/solvanekesh/desktopclient/");
// The picker makes its cells over several frames; under the sanitizers on a loaded machine
// that takes longer than the default wait.
constexpr int cellTimeoutMs = 20000;

QJsonObject bodyOf(const TestServer::RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// Every visible item below root (root included) for which test holds, in tree order.
QList<QQuickItem *> itemsWhere(QQuickItem *root, const std::function<bool(QQuickItem *)> &test)
{
    QList<QQuickItem *> found;
    if (!root || !root->isVisible()) {
        return found;
    }
    if (test(root)) {
        found << root;
    }
    for (auto *child : root->childItems()) {
        found << itemsWhere(child, test);
    }
    return found;
}

bool isButton(QQuickItem *item)
{
    return item->inherits("QQuickAbstractButton");
}

QQuickItem *button(QQuickItem *root, const QString &text)
{
    const auto found = itemsWhere(root, [&text](QQuickItem *item) {
        return isButton(item) && item->property("text").toString() == text;
    });
    return found.size() == 1 ? found.first() : nullptr;
}

} // namespace

class TestUserStatusPage : public QObject
{
    Q_OBJECT

    Test::InMemoryKeychainStore _keychain;
    std::unique_ptr<Test::AccountServerFixture> _server;
    std::unique_ptr<QQmlEngine> _engine;
    Test::QuickViewPtr _view;
    QStringList _warnings;

    TestServer::Server &server() { return _server->server; }
    QQuickItem *page() const { return _view->rootObject(); }
    UserStatusSelectorModel *model() const
    {
        return page()->property("model").value<UserStatusSelectorModel *>();
    }
    // The overlay holds the popups, so searches start at the window's root item.
    QQuickItem *scene() const { return _view->contentItem(); }

    // Shows the page for row 0 in mode, once the model has the account's answers.
    bool showPage(const QString &mode, const Test::StatusCapabilities &capabilities = {})
    {
        _server = std::make_unique<Test::AccountServerFixture>();
        if (!Test::listUserStatusAccount(*_server, capabilities)) {
            return false;
        }
        _view.reset(new QQuickView(_engine.get(), nullptr));
        _view->setResizeMode(QQuickView::SizeRootObjectToView);
        _view->setInitialProperties({{QStringLiteral("userIndex"), 0}, {QStringLiteral("mode"), mode}});
        _view->setSource(QUrl(qmlRoot + QStringLiteral("UserStatusSelectorPage.qml")));
        if (!page()) {
            qWarning() << _view->errors();
            return false;
        }
        _view->resize(400, 490);
        _view->show();
        if (!QTest::qWaitForWindowExposed(_view.get(), Test::windowWaitMs)) {
            return false;
        }
        return !capabilities.enabled
            || QTest::qWaitFor([this] { return model()->predefinedStatuses().size() == 3; }, 20000);
    }

    void click(QQuickItem *item)
    {
        QVERIFY(item);
        QTest::mouseClick(_view.get(), Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }

    void screenshot(const QString &name)
    {
        if (const auto dir = qEnvironmentVariable("TDC_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QVERIFY(QTest::qWaitFor([this] { return _view->isExposed(); }));
            QVERIFY(_view->grabWindow().save(dir + QStringLiteral("/userstatus-") + name + QStringLiteral(".png")));
        }
    }

    int currentView() const
    {
        const auto stacks = itemsWhere(page(), [](QQuickItem *item) { return item->inherits("QQuickStackLayout"); });
        return stacks.isEmpty() ? -1 : stacks.first()->property("currentIndex").toInt();
    }

    QQuickItem *emojiButton() const
    {
        const auto found = itemsWhere(scene(), [](QQuickItem *item) {
            return isButton(item)
                && QQmlProperty(item, QStringLiteral("Accessible.name"), qmlContext(item)).read().toString()
                == QStringLiteral("Choose an emoji");
        });
        return found.size() == 1 ? found.first() : nullptr;
    }

    QQuickItem *contentLabel(QQuickItem *button) const { return button->property("contentItem").value<QQuickItem *>(); }

    QQuickItem *messageField() const
    {
        const auto found = itemsWhere(scene(), [](QQuickItem *item) {
            return item->property("placeholderText").toString() == QStringLiteral("What is your status?");
        });
        return found.size() == 1 ? found.first() : nullptr;
    }

    QQuickItem *emojiCell(const QString &shortname) const
    {
        const auto found = itemsWhere(scene(), [&shortname](QQuickItem *item) {
            return item->property("modelData").value<Emoji>().shortname == shortname;
        });
        return found.isEmpty() ? nullptr : found.first();
    }

    QQuickItem *categoryButton(const QString &label) const
    {
        const auto found = itemsWhere(scene(), [&label](QQuickItem *item) {
            return isButton(item) && item->property("label").toString() == label;
        });
        return found.size() == 1 ? found.first() : nullptr;
    }

    // The bar makes its first button when the page loads and the others in the background
    // after it; opening the picker makes those still missing as it is laid out, before the
    // frame that shows it. So a button may come a moment after the picker counts as open.
    void clickCategory(const QString &label)
    {
        QTRY_VERIFY(categoryButton(label));
        click(categoryButton(label));
    }

    QQuickItem *popup() const
    {
        const auto found = itemsWhere(scene(), [](QQuickItem *item) { return item->inherits("QQuickPopupItem"); });
        return found.isEmpty() ? nullptr : found.first();
    }

    // True once the picker has finished opening: a click during its opening transition can
    // miss the item it aims at.
    bool pickerOpened() const
    {
        const auto popups = _view->rootObject()->findChildren<QObject *>();
        return popup() && std::any_of(popups.cbegin(), popups.cend(), [](QObject *object) {
                   return object->inherits("QQuickPopup") && object->property("opened").toBool();
               });
    }

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        // One engine for all the page's tests.
        _engine = std::make_unique<QQmlEngine>();
        GuiSetup::setUpEngine(_engine.get());
        Test::collectQmlWarnings(_engine.get(), this, &_warnings);
        QCoreApplication::setOrganizationDomain(QStringLiteral("com.varenta.solvanekesh.desktopclient"));
        QCoreApplication::setApplicationName(QStringLiteral("varentasolvanekesh"));
        QSettings::setDefaultFormat(QSettings::IniFormat);
    }

    void cleanupTestCase() { _engine.reset(); }

    void init()
    {
        // Any warning fails, except those of requests that a test's server ended under them.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^(?!Network request error|QNetworkReply::|Network error:)")));
        QSettings().clear();
        _warnings.clear();
    }

    void cleanup()
    {
        QCOMPARE(_warnings, QStringList());
        _view.reset();
        AccountManager::instance()->shutdown();
        QCoreApplication::processEvents();
        _server.reset();
    }

    // Either view, chosen by the mode; busy offered as the server says.
    void testOpensInItsMode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<int>("view");
        QTest::newRow("set-status") << QStringLiteral("setStatus") << true << 0;
        QTest::newRow("set-status-without-busy") << QStringLiteral("setStatus") << false << 0;
        QTest::newRow("other-mode") << QStringLiteral("anything") << true << 0;
        QTest::newRow("message") << QStringLiteral("statusMessage") << true << 1;
    }

    void testOpensInItsMode()
    {
        QFETCH(QString, mode);
        QFETCH(bool, busy);
        QFETCH(int, view);
        QVERIFY(showPage(mode, {true, busy, true}));
        QCOMPARE(currentView(), view);
        if (view == 0) {
            for (const auto *text : {"Online", "Away", "Do not disturb", "Invisible", "Status message"}) {
                QVERIFY2(button(page(), QString::fromLatin1(text)), text);
            }
            QCOMPARE(button(page(), QStringLiteral("Busy")) != nullptr, busy);
            QVERIFY(button(page(), QStringLiteral("Online"))->property("checked").toBool());
        } else {
            for (const auto *text : {"Cancel", "Clear", "Apply"}) {
                QVERIFY2(button(page(), QString::fromLatin1(text)), text);
            }
            const auto predefined = itemsWhere(page(), [](QQuickItem *item) { return item->property("clearAtText").isValid(); });
            QCOMPARE(predefined.size(), 3);
        }
        screenshot(QString::fromLatin1(QTest::currentDataTag()));
    }

    // A keyboard user sees which control Tab reached in both views, light and dark.
    void testKeyboardFocusShows_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("dark");
        QTest::newRow("status light") << QStringLiteral("setStatus") << false;
        QTest::newRow("status dark") << QStringLiteral("setStatus") << true;
        QTest::newRow("message light") << QStringLiteral("statusMessage") << false;
        QTest::newRow("message dark") << QStringLiteral("statusMessage") << true;
    }
    void testKeyboardFocusShows()
    {
        QFETCH(QString, mode);
        QFETCH(bool, dark);
        Test::setDarkMode(dark);
        const auto light = qScopeGuard([] { Test::setDarkMode(false); });
        QVERIFY(showPage(mode));
        _view->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(_view.get(), Test::windowWaitMs));
        const auto walk = Test::walkKeyboardFocus(_view.get());
        screenshot(QStringLiteral("focus-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        QVERIFY2(walk.stops.size() >= 3, qPrintable(QString::number(walk.stops.size())));
        QVERIFY2(walk.faults.isEmpty(), qPrintable(walk.faults.join(u'\n')));
    }

    // "Status message" switches to the message view for good.
    void testStatusMessageButtonShowsTheMessageView()
    {
        QVERIFY(showPage(QStringLiteral("setStatus")));
        click(button(page(), QStringLiteral("Status message")));
        QTRY_COMPARE(currentView(), 1);
        QCOMPARE(page()->property("mode").toString(), QStringLiteral("statusMessage"));
    }

    // A new state is sent and the page closes once the server confirmed; the state already
    // chosen closes it without a request.
    void testStateButtons()
    {
        QVERIFY(showPage(QStringLiteral("setStatus")));
        QSignalSpy finished(page(), SIGNAL(finished()));
        click(button(page(), QStringLiteral("Online")));
        QCOMPARE(finished.count(), 1);
        QVERIFY(Test::requestsOf(server(), "PUT").isEmpty());
        QVERIFY(button(page(), QStringLiteral("Online"))->property("checked").toBool());

        click(button(page(), QStringLiteral("Away")));
        QVERIFY(button(page(), QStringLiteral("Away"))->property("checked").toBool());
        QVERIFY(!button(page(), QStringLiteral("Online"))->property("checked").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() > 1, 20000);
        // The state and the message leave at once and the page closes on the first answer:
        // the server may not have seen the state yet.
        const auto stateRequests = [this] {
            auto puts = Test::requestsOf(server(), "PUT");
            puts.removeIf([](const TestServer::RecordedRequest &request) {
                return request.path != ownStatus + QStringLiteral("/status");
            });
            return puts;
        };
        QTRY_COMPARE_WITH_TIMEOUT(stateRequests().size(), 1, 20000);
        QCOMPARE(bodyOf(stateRequests().first()).value(QStringLiteral("statusType")).toString(), QStringLiteral("away"));
    }

    void testOfflineShowsInvisibleChecked()
    {
        QVERIFY(showPage(QStringLiteral("setStatus"), {true, true, true}));
        server().state().setUserStatus(QStringLiteral("alice"), {{QStringLiteral("status"), QStringLiteral("offline")}});
        model()->setUserIndex(0);
        QTRY_COMPARE_WITH_TIMEOUT(model()->onlineStatus(), Status::Offline, 20000);
        QVERIFY(button(page(), QStringLiteral("Invisible"))->property("checked").toBool());
    }

    // Emoji from the picker, a typed text and Apply: the custom message reaches the server.
    void testEmojiTextAndApply()
    {
        QVERIFY(showPage(QStringLiteral("statusMessage")));
        auto *emoji = emojiButton();
        QVERIFY(emoji);
        QCOMPARE(contentLabel(emoji)->property("text").toString(), QStringLiteral("😀"));
        QCOMPARE(contentLabel(emoji)->opacity(), 0.7);
        screenshot(QStringLiteral("message-view"));

        click(emoji);
        QTRY_VERIFY(pickerOpened());
        const auto placeholder = itemsWhere(popup(), [](QQuickItem *item) {
            return item->property("text").toString() == QStringLiteral("No recent emojis");
        });
        QCOMPARE(placeholder.size(), 1);
        clickCategory(QStringLiteral("activity"));
        QTRY_VERIFY_WITH_TIMEOUT(emojiCell(QStringLiteral(":space_invader:")), cellTimeoutMs);
        screenshot(QStringLiteral("emoji-popup"));
        click(emojiCell(QStringLiteral(":space_invader:")));
        QTRY_VERIFY(!popup());
        const auto invader = EmojiTables::activity.first().value<Emoji>().unicode;
        QCOMPARE(model()->userStatusEmoji(), invader);
        QCOMPARE(contentLabel(emoji)->property("text").toString(), invader);
        QCOMPARE(contentLabel(emoji)->opacity(), 1.0);

        click(messageField());
        for (const char key : QByteArrayLiteral("Out <b>fishing</b>")) {
            QTest::keyClick(_view.get(), key);
        }
        QCOMPARE(model()->userStatusMessage(), QString());
        QSignalSpy finished(page(), SIGNAL(finished()));
        click(button(page(), QStringLiteral("Apply")));
        QCOMPARE(model()->userStatusMessage(), QStringLiteral("Out <b>fishing</b>"));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 20000);
        const auto request = Test::requestsOf(server(), "PUT").first();
        QCOMPARE(request.path, ownStatus + QStringLiteral("/message/custom"));
        QCOMPARE(bodyOf(request).value(QStringLiteral("statusIcon")).toString(), invader);
        QCOMPARE(bodyOf(request).value(QStringLiteral("message")).toString(), QStringLiteral("Out <b>fishing</b>"));
    }

    // The picker opens on the history, newest first, and keeps its cells after a pick.
    void testPickerHistory()
    {
        QSettings().setValue(QStringLiteral("Editor/emojis"),
                             QVariantList{EmojiTables::food.at(1), EmojiTables::food.at(0)});
        QVERIFY(showPage(QStringLiteral("statusMessage")));
        click(emojiButton());
        // The cells are made over several frames: wait for both.
        QTRY_VERIFY_WITH_TIMEOUT(emojiCell(QStringLiteral(":melon:")) && emojiCell(QStringLiteral(":grapes:")), cellTimeoutMs);
        QVERIFY(emojiCell(QStringLiteral(":melon:"))->x() < emojiCell(QStringLiteral(":grapes:"))->x());
        click(emojiCell(QStringLiteral(":grapes:")));
        QTRY_VERIFY(!popup());
        click(emojiButton());
        QTRY_VERIFY_WITH_TIMEOUT(emojiCell(QStringLiteral(":melon:")) && emojiCell(QStringLiteral(":grapes:")), cellTimeoutMs);
        QVERIFY(emojiCell(QStringLiteral(":melon:"))->x() < emojiCell(QStringLiteral(":grapes:"))->x());
        QCOMPARE(EmojiModel().history().first().value<Emoji>().shortname, QStringLiteral(":grapes:"));
    }

    // An empty history shows the note across most of the grid; a cell names its emoji in a
    // tool tip while hovered, after the press-and-hold time.
    void testPickerNoteAndToolTip()
    {
        QGuiApplication::styleHints()->setMousePressAndHoldInterval(50);
        QVERIFY(showPage(QStringLiteral("statusMessage")));
        click(emojiButton());
        QTRY_VERIFY(pickerOpened());
        const auto notes = itemsWhere(popup(), [](QQuickItem *item) {
            return item->property("text").toString() == QStringLiteral("No recent emojis");
        });
        QCOMPARE(notes.size(), 1);
        const auto grids = itemsWhere(popup(), [](QQuickItem *item) { return item->inherits("QQuickGridView"); });
        QCOMPARE(grids.size(), 1);
        QCOMPARE(notes.first()->width(), grids.first()->width() * 0.8);
        QVERIFY(notes.first()->property("font").value<QFont>().bold());

        clickCategory(QStringLiteral("nature"));
        QTRY_VERIFY_WITH_TIMEOUT(emojiCell(QStringLiteral(":see_no_evil:")), cellTimeoutMs);
        QVERIFY(!notes.first()->isVisible());
        // Hovering is not delivered offscreen; the tip's text and delay are what it shows.
        auto *cell = emojiCell(QStringLiteral(":see_no_evil:"));
        const auto attached = [cell](const char *name) {
            return QQmlProperty(cell, QString::fromLatin1(name), qmlContext(cell)).read();
        };
        QCOMPARE(attached("ToolTip.text").toString(), QStringLiteral(":see_no_evil:"));
        QCOMPARE(attached("ToolTip.delay").toInt(), 50);
        QCOMPARE(attached("ToolTip.visible").toBool(), cell->property("hovered").toBool());
    }

    // A predefined status fills the fields and the clear-at box and sends nothing yet.
    void testPredefinedStatusFillsTheView()
    {
        QVERIFY(showPage(QStringLiteral("statusMessage")));
        const auto entries = itemsWhere(page(), [](QQuickItem *item) {
            return isButton(item) && item->property("statusText").toString() == QStringLiteral("In a meeting");
        });
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first()->property("clearAtText").toString(), UserStatusSelectorModel::tr("%n hour(s)", "", 1));
        click(entries.first());
        QCOMPARE(messageField()->property("text").toString(), QStringLiteral("In a meeting"));
        QCOMPARE(contentLabel(emojiButton())->property("text").toString(), QStringLiteral("📅"));
        const auto boxes = itemsWhere(page(), [](QQuickItem *item) { return item->inherits("QQuickComboBox"); });
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first()->property("displayText").toString(), UserStatusSelectorModel::tr("%n hour(s)", "", 1));
        QTest::qWait(50);
        QVERIFY(Test::requestsOf(server(), "PUT").isEmpty());
    }

    // A failure shows in the error box; Clear empties it while it sends.
    void testErrorBox()
    {
        QVERIFY(showPage(QStringLiteral("statusMessage")));
        auto rule = Test::faultOn("PUT", ownStatus + QStringLiteral("/message/custom"));
        rule.status = 500;
        server().state().addFault(rule);
        QTest::ignoreMessage(QtWarningMsg, "Error: CouldNotSetUserStatus");
        QSignalSpy finished(page(), SIGNAL(finished()));
        click(button(page(), QStringLiteral("Apply")));
        const auto errorText = QStringLiteral("Error: Could not set status. Make sure you are connected to the server.");
        const auto errorLabels = [this, &errorText] {
            return itemsWhere(page(), [&errorText](QQuickItem *item) { return item->property("text").toString() == errorText; });
        };
        QTRY_COMPARE_WITH_TIMEOUT(errorLabels().size(), 2, 20000); // the box's text and its label
        QCOMPARE(finished.count(), 0);
        screenshot(QStringLiteral("error"));
        click(button(page(), QStringLiteral("Clear")));
        QCOMPARE(errorLabels().size(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 20000);
        click(button(page(), QStringLiteral("Cancel")));
        QCOMPARE(finished.count(), 2);
    }

    // Text given as markup is shown as written; a markup format set later is taken back.
    void testPlainTextLabel()
    {
        QQmlComponent component(_engine.get());
        component.setData("import QtQuick\nimport com.kelbrook.solvanekesh.desktopclient\n"
                          "EnforcedPlainTextLabel { text: \"<b>bold</b>\"; textFormat: Text.RichText }",
                          QUrl());
        std::unique_ptr<QObject> label(component.create());
        QVERIFY2(label, qPrintable(component.errorString()));
        QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
        label->setProperty("textFormat", int(Qt::RichText));
        QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
    }
};

QTEST_MAIN(TestUserStatusPage)
#include "tst_userstatuspage.moc"
