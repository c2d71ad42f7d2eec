// The chat views of the tray, loaded for real: the reply field under a chat notification and
// the ringing window of an incoming call, made by the tray as the program makes it. Any QML
// warning fails; a missing sound device only makes the ring silent.
#include "accountmanager.h"
#include "accountserverfixture.h"
#include "callstatechecker.h"
#include "focuswalk.h"
#include "guisetup.h"
#include "guitestsupport.h"
#include "systray.h"
#include "testserveraccount.h"
#include "tray/activity.h"
#include "urlrecorder.h"
#include "windowwait.h"

#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;

namespace {

const QRegularExpression qmlWarnings(QStringLiteral("qrc:/qml|TypeError|ReferenceError|Binding loop|Unable to assign"));

QQuickWindow *callWindow()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->title() == QLatin1String("Incoming call")) {
            return quick;
        }
    }
    return nullptr;
}

QQuickItem *named(QQuickItem *root, const QString &name)
{
    return Test::visibleNamed(root, name).value(0);
}

QString accessibleName(QQuickItem *item)
{
    return QQmlProperty(item, QStringLiteral("Accessible.name"), qmlContext(item)).read().toString();
}

// Under a virtual X display the windows are saved for review.
void saveScreenshot(QQuickWindow *window, const QString &name)
{
    if (const auto dir = qEnvironmentVariable("TDC_SCREENSHOT_DIR"); !dir.isEmpty()) {
        QVERIFY(window->grabWindow().save(dir + QLatin1Char('/') + name));
    }
}

void click(QQuickWindow *window, QQuickItem *item)
{
    QTest::mouseClick(window, Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

ActivityLink link(const QByteArray &verb, const QString &label, const QString &url)
{
    ActivityLink result;
    result._verb = verb;
    result._label = label;
    result._link = url;
    return result;
}

} // namespace

class TestChatViews : public QObject
{
    Q_OBJECT

    Test::AccountServerFixture _fixture;
    AccountStatePtr _state;
    qint64 _nextId = 1;

    // A call as the notifications handler hands it to the tray.
    Activity call(const QString &token, const QString &avatarUser)
    {
        Activity activity;
        activity._type = Activity::NotificationType;
        activity._id = _nextId++;
        activity._objectType = QStringLiteral("call");
        activity._subject = QStringLiteral("Ann is calling you");
        activity._tolviNotificationData._conversationToken = token;
        if (!avatarUser.isEmpty()) {
            activity._tolviNotificationData._userAvatar
                = _fixture.account->url().toString() + QStringLiteral("/index.php/avatar/%1/128").arg(avatarUser);
        }
        activity._links = {link("WEB", QStringLiteral("Answer"), QStringLiteral("https://cloud.example/call/") + token),
                           link("POST", QStringLiteral("Hidden"), QStringLiteral("https://cloud.example/x"))};
        return activity;
    }

    QQuickWindow *openCall(const Activity &activity)
    {
        Systray::instance()->createCallDialog(activity, _state);
        QQuickWindow *window = callWindow();
        if (window && !QTest::qWaitForWindowExposed(window, Test::windowWaitMs)) {
            return nullptr;
        }
        return window;
    }

    // The caller's picture shows round, over the same picture blurred and darkened that fills
    // the window's rounded shape. Without effects (offscreen) the pictures show as they are.
    static void checkCallerPicture(QQuickWindow *window)
    {
        QQuickItem *root = window->contentItem();
        QQuickItem *picture = named(root, QStringLiteral("callerPicture"));
        QVERIFY(picture);
        QTRY_COMPARE(picture->property("status").toInt(), 1); // Image.Ready
        QCOMPARE(picture->property("radius").toReal(), picture->width() / 2);
        QCOMPARE(picture->property("blurRadius").toReal(), 0.);
        QQuickItem *background = named(root, QStringLiteral("callBackgroundAvatar"));
        QVERIFY(background);
        QCOMPARE(background->property("source"), picture->property("source"));
        QCOMPARE(background->size(), window->contentItem()->size());
        // the window's corners: square as a normal window, as the tray window's otherwise
        QCOMPARE(background->property("radius").toReal(), Systray::instance()->useNormalWindow() ? 0. : 10.);
        // offscreen no mask is made (it would load OpenGL) and the plain picture shows
        const bool masked = Test::drawsEffects(window);
        QList<QQuickItem *> masks;
        Test::collectItems(background, [](QQuickItem *item) { return item->objectName() == QLatin1String("roundedImageMask"); }, &masks);
        QCOMPARE(masks.size(), masked ? 1 : 0);
        if (masked) {
            QQuickItem *mask = masks.first();
            QVERIFY(Test::isQmlType(mask, QStringLiteral("OpacityMask")));
            QQuickItem *blur = Test::itemProperty(mask, "source");
            QVERIFY(Test::isQmlType(blur, QStringLiteral("FastBlur")));
            QCOMPARE(blur->property("radius").toReal(), 50.);
        }

        QTest::qWait(50); // a frame with the pictures
        const QImage shot = window->grabWindow();
        const QColor caller = Test::shownColor(shot, picture, { picture->width() / 2, picture->height() / 2 });
        const QColor behind = Test::shownColor(shot, background, { background->width() / 2, background->height() - 4 });
        // black at 0.4 over the picture
        for (const auto &[shown, full] : { std::pair { behind.red(), caller.red() }, { behind.green(), caller.green() }, { behind.blue(), caller.blue() } }) {
            QVERIFY2(qAbs(shown - full * 0.6) <= 2, qPrintable(QStringLiteral("%1 for %2").arg(shown).arg(full)));
        }
        QCOMPARE(Test::shownColor(shot, picture, { 0.5, 0.5 }), masked ? behind : caller);
        // outside a rounded corner nothing of the picture shows
        const QColor corner = Test::shownColor(shot, background, { 1.5, 1.5 });
        QCOMPARE(corner != behind && corner != caller, masked && !Systray::instance()->useNormalWindow());
    }

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        GuiSetup::setUpQuickControlsStyle();
        QString error;
        QVERIFY2(_fixture.start(&error), qPrintable(error));
        _state = AccountStatePtr(AccountManager::instance()->addAccount(_fixture.account));
        _state->setState(AccountState::Connected);
    }

    void init() { QTest::failOnWarning(qmlWarnings); }

    void cleanupTestCase() { Systray::instance()->releaseWindow(); }

    // The reply field sends only a text, by Enter or by its button.
    void testReplyField()
    {
        auto *engine = new QQmlEngine;
        GuiSetup::setUpEngine(engine);
        Test::QuickViewPtr view(new QQuickView(engine, nullptr));
        engine->setParent(view.get());
        view->setSource(QUrl(QStringLiteral("qrc:/qml/com/kelbrook/solvanekesh/desktopclient/tray/TolviReplyTextField.qml")));
        QCOMPARE(view->status(), QQuickView::Ready);
        view->resize(250, 34);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get(), Test::windowWaitMs));
        QQuickItem *field = view->rootObject();
        QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("Reply to …"));
        QQuickItem *send = named(field, QStringLiteral("sendReplyButton"));
        QVERIFY(send);
        QCOMPARE(send->width(), 250 * 0.12);
        QCOMPARE(send->height(), field->height());
        QCOMPARE(accessibleName(send), QStringLiteral("Send reply to chat message"));
        QSignalSpy replies(field, SIGNAL(sendReply(QString)));

        field->forceActiveFocus();
        QVERIFY(!send->isEnabled());
        QTest::keyClick(view.get(), Qt::Key_Return);
        QVERIFY(replies.isEmpty());

        for (const char key : QByteArray("on my way")) {
            QTest::keyClick(view.get(), key);
        }
        QVERIFY(send->isEnabled());
        QTest::keyClick(view.get(), Qt::Key_Return);
        QVERIFY(QMetaObject::invokeMethod(send, "clicked"));
        QCOMPARE(replies.size(), 2);
        QCOMPARE(replies.at(0).first().toString(), QStringLiteral("on my way"));
        QCOMPARE(replies.at(1).first().toString(), QStringLiteral("on my way"));
    }

    // The call window as the tray opens it: its look, one answer button per web action, and
    // the way out through "Decline".
    void testCallWindow()
    {
        Test::UrlRecorder urls;
        QQuickWindow *window = openCall(call(QStringLiteral("tok"), QString()));
        QVERIFY(window);
        QCOMPARE(window->width(), 240);
        QVERIFY(window->flags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(window->flags().testFlag(Qt::WindowStaysOnTopHint));
        QQuickItem *root = window->contentItem();
        QVERIFY(named(root, QStringLiteral("callerAvatar")));
        QCOMPARE(accessibleName(named(root, QStringLiteral("callerAvatar"))), QStringLiteral("Tolvi notification caller avatar"));
        const auto answers = Test::visibleNamed(root, QStringLiteral("answerButton"));
        QCOMPARE(answers.size(), 1); // the POST action gets no button
        QCOMPARE(answers.first()->property("text").toString(), QStringLiteral("Answer"));
        QCOMPARE(accessibleName(answers.first()), QStringLiteral("Answer Tolvi call notification"));
        QQuickItem *decline = named(root, QStringLiteral("declineButton"));
        QCOMPARE(accessibleName(decline), QStringLiteral("Decline Tolvi call notification"));
        auto *checker = window->findChild<CallStateChecker *>();
        QVERIFY(checker);
        QVERIFY(checker->checking());
        QCOMPARE(checker->token(), QStringLiteral("tok"));
        saveScreenshot(window, QStringLiteral("call-window.png"));

        QPointer<QQuickWindow> guard(window);
        click(window, decline);
        QTRY_VERIFY(!guard);
        QVERIFY(urls.urls.isEmpty());

        // Answering opens the call in the browser and closes the alert.
        window = openCall(call(QStringLiteral("tok2"), QStringLiteral("alice")));
        QVERIFY(window);
        QTest::qWait(300); // the caller's picture from the server
        checkCallerPicture(window);
        if (QTest::currentTestFailed()) {
            return;
        }
        saveScreenshot(window, QStringLiteral("call-window-avatar.png"));
        guard = window;
        click(window, named(window->contentItem(), QStringLiteral("answerButton")));
        QTRY_VERIFY(!guard);
        QCOMPARE(urls.urls, QList<QUrl>{QUrl(QStringLiteral("https://cloud.example/call/tok2"))});
    }

    // A keyboard user sees whether the reply field or its send button has the focus, light and dark.
    void testReplyFieldFocusShows_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void testReplyFieldFocusShows()
    {
        QFETCH(bool, dark);
        Test::setDarkMode(dark);
        const auto light = qScopeGuard([] { Test::setDarkMode(false); });
        auto *engine = new QQmlEngine;
        GuiSetup::setUpEngine(engine);
        Test::QuickViewPtr view(new QQuickView(engine, nullptr));
        engine->setParent(view.get());
        view->setColor(QGuiApplication::palette().color(QPalette::Window));
        view->setResizeMode(QQuickView::SizeViewToRootObject);
        view->setSource(
            QUrl(QStringLiteral("qrc:/qml/com/kelbrook/solvanekesh/desktopclient/tray/TolviReplyTextField.qml")));
        QCOMPARE(view->status(), QQuickView::Ready);
        view->rootObject()->setWidth(250);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get(), Test::windowWaitMs));
        view->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(view.get(), Test::windowWaitMs));
        view->rootObject()->setProperty("text", QStringLiteral("été 🎉")); // the send button works
        const auto walk = Test::walkKeyboardFocus(view.get());
        QCOMPARE(walk.stops.size(), 2);
        QVERIFY2(walk.faults.isEmpty(), qPrintable(walk.faults.join(QStringLiteral("\n"))));
    }

    // A keyboard user sees which button of the call window Tab reached, light and dark, on the
    // window's own colour and on the caller's darkened picture.
    void testCallWindowFocusShows_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("avatarUser");
        QTest::newRow("light") << false << QString();
        QTest::newRow("dark") << true << QString();
        QTest::newRow("light, caller's picture") << false << QStringLiteral("alice");
        QTest::newRow("dark, caller's picture") << true << QStringLiteral("alice");
    }
    void testCallWindowFocusShows()
    {
        QFETCH(bool, dark);
        QFETCH(QString, avatarUser);
        Test::setDarkMode(dark);
        const auto light = qScopeGuard([] { Test::setDarkMode(false); });
        QPointer<QQuickWindow> window = openCall(call(QStringLiteral("focus"), avatarUser));
        QVERIFY(window);
        const auto close = qScopeGuard([&window] {
            if (window) {
                QMetaObject::invokeMethod(window, "closeNotification");
            }
        });
        if (!avatarUser.isEmpty()) {
            QTest::qWait(300); // the caller's picture from the server
        }
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window.data(), Test::windowWaitMs));
        const auto walk = Test::walkKeyboardFocus(window.data());
        QCOMPARE(walk.stops.size(), 2); // "Answer" and "Decline"
        QVERIFY2(walk.faults.isEmpty(), qPrintable(walk.faults.join(QStringLiteral("\n"))));
    }

    // The alert closes by itself once the user joined the call elsewhere.
    void testClosesWhenJoined()
    {
        _fixture.server.state().setCallParticipants(QStringLiteral("tok3"), {QStringLiteral("bob")});
        _fixture.account->setServerVersion(QStringLiteral("32.0.2"));
        QPointer<QQuickWindow> window = openCall(call(QStringLiteral("tok3"), QString()));
        QVERIFY(window);
        auto *checker = window->findChild<CallStateChecker *>();
        QVERIFY(checker);
        checker->setIntervals(20, 60000);
        checker->setChecking(true);
        QTest::qWait(200);
        QVERIFY(window);
        _fixture.server.state().setCallParticipants(QStringLiteral("tok3"), {QStringLiteral("bob"), QStringLiteral("alice")});
        QTRY_VERIFY_WITH_TIMEOUT(!window, 10000);
    }
};

QTEST_MAIN(TestChatViews)
#include "tst_chatviews.moc"
