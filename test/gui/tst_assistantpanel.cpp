// The tray window's assistant panel loaded for real against the test server: opened from the
// header, a question typed and answered as bubbles, an error, and the reset dialog; not one
// engine warning on the way.
#include "accountmanager.h"
#include "accountserverfixture.h"
#include "folderfixture.h"
#include "folderman.h"
#include "guisetup.h"
#include "guitestsupport.h"
#include "systray.h"
#include "testserver.h"
#include "tray/usermodel.h"
#include "windowwait.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace TDC;
using namespace std::chrono_literals;

// One server fixture, one connected account and one QML engine serve the whole class.
// initTestCase() builds them, cleanup() turns the warnings gathered so far into a failure, and
// cleanupTestCase() takes them down. The test drives the window by object names, key clicks and
// invoked "clicked" signals, then compares what is visible with the message list the User holds.
// Its steps build on each other: the message count checked after cancelling includes the answered
// question and the refused one, and accepting the dialog has to clear both along with the error.
class TestAssistantPanel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    Test::AccountServerFixture _fixture;
    // Not owned: it comes from addAccount(), goes back through deleteAccount(), and is not to be
    // used after that.
    AccountState *_state = nullptr;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QStringList _warnings;

    // Null stands for no visible match as well as for several, so a non-null result also proves
    // that the name is unique among the visible items.
    QQuickItem *named(QQuickItem *root, const QString &name)
    {
        const auto items = Test::visibleNamed(root, name);
        return items.size() == 1 ? items.constFirst() : nullptr;
    }

    // Types text into the window's focused item, key by key.
    static void type(QWindow *window, const QString &text)
    {
        // toLatin1() gives 0 for a character outside Latin-1, so the text has to stay within it.
        // The keys go to the window, and its focused item receives them.
        for (const QChar c : text) {
            QTest::keyClick(window, c.toLatin1());
        }
    }

    // The text an edit shows, without its markup.
    static QString plainText(QObject *edit)
    {
        QString text;
        // Invoked by name because the edit's C++ class is private to Qt Quick. The range 0 to
        // "length" covers the whole text; a failed call would leave the result empty.
        QMetaObject::invokeMethod(edit, "getText", Q_RETURN_ARG(QString, text), Q_ARG(int, 0),
                                  Q_ARG(int, edit->property("length").toInt()));
        return text;
    }

    static QString accessibleName(QObject *item)
    {
        // "Accessible" is an attached type, found through the imports of the item's QML context,
        // so a plain property() call would not reach it.
        return QQmlProperty(item, QStringLiteral("Accessible.name"), qmlContext(item)).read().toString();
    }

    // The reset dialog's frame and the shadow it casts down and to the right (not drawn
    // offscreen).
    static void checkResetDialogLook(QQuickWindow *window, QQuickItem *background)
    {
        // A failed check in here returns from this helper alone; the caller has to ask
        // currentTestFailed() before it goes on.
        QVERIFY(background);
        QCOMPARE(background->property("radius").toReal(), 10.);
        QCOMPARE(QQmlProperty::read(background, QStringLiteral("border.width")).toInt(), 1);
        QCOMPARE(QQmlProperty::read(background, QStringLiteral("border.color")).value<QColor>(), QColor(0x80, 0x80, 0x80));
        // offscreen no shadow is made (it would load OpenGL)
        const QList<QQuickItem *> shadows = Test::visibleNamed(background, QStringLiteral("frameShadow"));
        QCOMPARE(shadows.size(), Test::drawsEffects(window) ? 1 : 0);
        // value(0) is null for an empty list, so the shadow's properties are compared only where
        // effects are drawn.
        if (QQuickItem *shadow = shadows.value(0)) {
            QVERIFY(Test::isQmlType(shadow, QStringLiteral("DropShadow")));
            QCOMPARE(shadow->property("horizontalOffset").toReal(), 4.);
            QCOMPARE(shadow->property("verticalOffset").toReal(), 4.);
            QCOMPARE(shadow->property("radius").toReal(), 10.);
            QCOMPARE(shadow->property("samples").toInt(), 16);
            QCOMPARE(shadow->property("color").value<QColor>(), QColor(0, 0, 0, 0x80));
            QCOMPARE(Test::itemProperty(shadow, "source")->size(), background->size());
        }

        QTest::qWait(50); // a frame with the open dialog
        const QImage shot = window->grabWindow();
        // Both samples lie 3 pixels outside the frame at half its height: for a width of 300 at x
        // = 303 and x = -3. The shadow, shifted by 4, has to darken the right one by more than 20
        // steps of lightness: 180 against 240 passes as shadowed, 230 against 240 does not.
        // Without effects the comparison has to come out false.
        const qreal middle = background->height() / 2;
        const QColor right = Test::shownColor(shot, background, { background->width() + 3, middle });
        const QColor left = Test::shownColor(shot, background, { -3, middle });
        QCOMPARE(right.lightness() + 20 < left.lightness(), Test::drawsEffects(window));
        if (const auto dir = qEnvironmentVariable("TDC_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QVERIFY(shot.save(dir + QStringLiteral("/tray-assistant-reset.png")));
        }
    }

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        _folderMan = Test::setUpFolderProcess();
        _folderMan->setSyncEnabled(false);
        // Qt Quick Controls settles its style when its QML is first loaded, so this comes before
        // the engine.
        GuiSetup::setUpQuickControlsStyle();
        QString error;
        QVERIFY2(_fixture.start(&error), qPrintable(error));
        // Set before the account is added, so the assistant is already on offer when the account
        // becomes the current user.
        _fixture.account->setCapabilities(
            { { QStringLiteral("assistant"), QVariantMap { { "enabled", true }, { "version", "1.0.9" } } } });
        _state = AccountManager::instance()->addAccount(_fixture.account);
        _state->setState(AccountState::Connected);
        UserModel::instance()->setCurrentUserId(0);
        _engine = std::make_unique<QQmlApplicationEngine>();
        GuiSetup::setUpEngine(_engine.get());
        // Connected before the window's component exists, so warnings from loading it count too.
        Test::collectQmlWarnings(_engine.get(), this, &_warnings);
    }

    void cleanup()
    {
        // The list is emptied before the check, so a failure is not reported again after the next
        // test function. The test's window is already destroyed here, which brings in warnings
        // from its teardown.
        const QStringList warnings = std::exchange(_warnings, {});
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    void cleanupTestCase()
    {
        // The account is deleted while the engine and FolderMan still exist; FolderMan, created
        // first, goes last.
        Systray::instance()->releaseWindow();
        AccountManager::instance()->deleteAccount(_state);
        _engine.reset();
        _folderMan.reset();
    }

    // The featured-app button opens the panel with the keyboard in the question field; a typed
    // question and its answer become bubbles (questions right, answers left); a failed request
    // shows its error; the reset dialog starts a new conversation.
    void testAskAndReset()
    {
        User *user = UserModel::instance()->currentUser();
        QVERIFY(user);
        // Short enough for the answer to arrive well within the default timeout of the QTRY
        // checks.
        user->setAssistantPollInterval(10ms);
        QQmlComponent component(
            _engine.get(), QUrl(QStringLiteral("qrc:/qml/com/kelbrook/solvanekesh/desktopclient/tray/MainWindow.qml")));
        // The caller owns what create() returns. If loading fails the pointer is null, and the
        // next check prints the component's errors.
        Test::QuickWindowPtr window(qobject_cast<QQuickWindow *>(component.create()));
        QVERIFY2(window, qPrintable(component.errorString()));
        window->show();
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window.get(), Test::windowWaitMs));
        QQuickItem *root = window->contentItem();
        // Not visible yet, so its appearance below is the work of the click.
        QVERIFY(!named(root, QStringLiteral("assistantPanel")));

        QMetaObject::invokeMethod(named(root, QStringLiteral("featuredAppButton")), "clicked");
        QVERIFY(named(root, QStringLiteral("assistantPanel")));
        for (const QString &hidden :
            { QStringLiteral("unifiedSearchInput"), QStringLiteral("syncStatus"), QStringLiteral("activityList") }) {
            QVERIFY2(!named(root, hidden), qPrintable(hidden));
        }
        QQuickItem *field = named(root, QStringLiteral("assistantQuestionField"));
        QVERIFY(field);
        // Focus may arrive later than the panel itself, hence the wait.
        QTRY_VERIFY(field->hasActiveFocus());
        QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("Ask Assistant…"));
        QQuickItem *send = named(root, QStringLiteral("assistantSendButton"));
        QQuickItem *reset = named(root, QStringLiteral("assistantResetButton"));
        QVERIFY(send && reset);
        QCOMPARE(accessibleName(send), QStringLiteral("Send assistant question"));
        QCOMPARE(accessibleName(reset), QStringLiteral("Start a new assistant chat"));
        QCOMPARE(send->height(), field->height());
        QCOMPARE(send->width(), send->height());
        QVERIFY(QQmlProperty::read(send, QStringLiteral("icon.source"))
                    .toUrl()
                    .toString()
                    .startsWith(QStringLiteral("image://svgimage-custom-color/send.svg/#")));
        QVERIFY(!send->isEnabled());

        // Blanks alone do not enable the button. They stay in front of the question typed next,
        // yet the bubble is expected to start with "What".
        type(window.get(), QStringLiteral("  "));
        QVERIFY(!send->isEnabled());
        type(window.get(), QStringLiteral("What is **Markdown**?"));
        QVERIFY(send->isEnabled());
        QTest::keyClick(window.get(), Qt::Key_Return);
        QCOMPARE(field->property("text").toString(), QString());
        QTRY_COMPARE(Test::visibleNamed(root, QStringLiteral("assistantBubble")).size(), 2);
        // The field is disabled while a request runs; the bubbles are fetched once it is enabled
        // again.
        QTRY_VERIFY(field->isEnabled());
        const auto bubbles = Test::visibleNamed(root, QStringLiteral("assistantBubble"));
        const auto texts = Test::visibleNamed(root, QStringLiteral("assistantBubbleText"));
        // the bubbles render Markdown: their plain text has no asterisks
        QCOMPARE(plainText(texts.at(0)), QStringLiteral("What is Markdown?"));
        QCOMPARE(plainText(texts.at(1)), QStringLiteral("You asked: What is Markdown?"));
        const QQuickItem *row = bubbles.at(0)->parentItem();
        // In a row 400 wide, a bubble of 150 has to start at x = 250.
        QCOMPARE(bubbles.at(0)->x() + bubbles.at(0)->width(), row->width()); // the question on the right
        QCOMPARE(bubbles.at(1)->x(), 0.); // the answer on the left
        QVERIFY(bubbles.at(1)->width() <= row->width() * 0.8);
        QVERIFY(!named(root, QStringLiteral("assistantResponse")));
        QVERIFY(!named(root, QStringLiteral("assistantError")));
        if (const auto dir = qEnvironmentVariable("TDC_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QVERIFY(window->grabWindow().save(dir + QStringLiteral("/tray-assistant.png")));
        }

        TestServer::FaultRule refused;
        refused.method = "POST";
        refused.pathGlob = QStringLiteral("/ocs/v2.php/taskprocessing/schedule");
        refused.status = 503;
        // Only the next matching request fails, with the status that the error text repeats.
        refused.times = 1;
        _fixture.server.state().addFault(refused);
        type(window.get(), QStringLiteral("Still there?"));
        QTest::keyClick(window.get(), Qt::Key_Return);
        QTRY_VERIFY(named(root, QStringLiteral("assistantError")));
        QCOMPARE(named(root, QStringLiteral("assistantError"))->property("text").toString(),
            QStringLiteral("Assistant request failed (503)."));

        QMetaObject::invokeMethod(reset, "clicked");
        // A dialog is a popup, not an item in the window's visual tree, so named() cannot find it.
        auto *dialog = window->findChild<QObject *>(QStringLiteral("assistantResetDialog"));
        QVERIFY(dialog);
        // "opened" turns true only after the enter transition, so positions and colours are read
        // from the finished dialog.
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Start new conversation?"));
        QCOMPARE(dialog->property("contentItem").value<QObject *>()->property("text").toString(),
            QStringLiteral("This will clear the existing conversation."));
        auto *cancel = window->findChild<QObject *>(QStringLiteral("assistantResetCancel"));
        auto *accept = window->findChild<QObject *>(QStringLiteral("assistantResetAccept"));
        QVERIFY(cancel && accept);
        QCOMPARE(accept->property("text").toString(), QStringLiteral("New conversation"));
        QCOMPARE(cancel->property("text").toString(), QStringLiteral("Cancel"));
        // from right to left: the accepting button on the right
        QVERIFY(qobject_cast<QQuickItem *>(accept)->x() > qobject_cast<QQuickItem *>(cancel)->x());
        checkResetDialogLook(window.get(), qobject_cast<QQuickItem *>(dialog->property("background").value<QObject *>()));
        if (QTest::currentTestFailed()) {
            return;
        }
        QMetaObject::invokeMethod(cancel, "clicked");
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // Question, answer and refused question make three; the error is not a message, and
        // cancelling removes nothing.
        QCOMPARE(user->assistantMessages().size(), 3);

        QMetaObject::invokeMethod(reset, "clicked");
        QTRY_VERIFY(dialog->property("opened").toBool());
        QMetaObject::invokeMethod(accept, "clicked");
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // Accepting empties the model, and the bubbles and the error go with it.
        QVERIFY(user->assistantMessages().isEmpty());
        QVERIFY(Test::visibleNamed(root, QStringLiteral("assistantBubble")).isEmpty());
        QVERIFY(!named(root, QStringLiteral("assistantError")));
        QTRY_VERIFY(field->hasActiveFocus());
    }
};

QTEST_MAIN(TestAssistantPanel)
#include "tst_assistantpanel.moc"
