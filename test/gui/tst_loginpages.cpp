/*
 * Checks the browser-login and terms-of-service steps of the account wizard on two levels. On the
 * first, a bare widget is driven by calling its slots by hand, and its state is read back as one
 * Look value. On the second, a page taken from a TandrelWizard talks to a local test server, and
 * the tests wait for its asynchronous answers. The wizard's onActivate signal stands for the
 * window coming back and triggers a poll without waiting for the countdown. The poll interval
 * lives in the configuration and is shared between tests, so it is written again before each one.
 */
#include "account.h"
#include "accountmanager.h"
#include "configfile.h"
#include "creds/webflowcredentials.h"
#include "flow2authcredspage.h"
#include "flow2authwidget.h"
#include "flowfixture.h"
#include "guitestsupport.h"
#include "qprogressindicator.h"
#include "tandrelwizard.h"
#include "termsofservicecheckwidget.h"
#include "termsofservicewizardpage.h"
#include "testserveraccount.h"
#include "velsnackbar.h"
#include "webviewpage.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace TDC;

namespace {
// One character, U+2026, not three dots; the status texts are compared exactly, so the difference
// matters.
const QString ellipsis = QString(QChar(0x2026));
// Status codes with their seconds left, in the order the flow reports them.
using Steps = QList<QPair<int, int>>;

// What the status line, the spinner and the two buttons of a login widget show.
struct Look
{
    // Empty when the label is hidden, whatever text it still holds.
    QString status;
    // True only if the indicator is both animated and visible; a hidden one that still turns
    // counts as not spinning.
    bool spinning;
    // One flag for two buttons, which holds because lookOf() aborts when they differ.
    bool buttonsEnabled;

    // QCOMPARE needs this to compare two looks.
    bool operator==(const Look &other) const
    {
        return status == other.status && spinning == other.spinning && buttonsEnabled == other.buttonsEnabled;
    }
};

// Finds the parts by object name and folds them into one value, so a test can compare the whole
// state in a single QCOMPARE. Works on both login widgets because they use the same object names
// for these parts.
Look lookOf(const QWidget &widget)
{
    const auto *open = Test::child<QPushButton>(widget, "openLinkButton");
    const auto *copy = Test::child<QPushButton>(widget, "copyLinkButton");
    const auto *indicator = widget.findChild<QProgressIndicator *>();
    // A QVERIFY would not do here: it returns without a value, which this function cannot. qFatal
    // ends the whole test program instead.
    if (open->isEnabled() != copy->isEnabled()) {
        qFatal("the two buttons disagree");
    }
    const auto *status = Test::child<QLabel>(widget, "statusLabel");
    // Visibility is asked relative to the widget, since most tests never show it and isVisible()
    // would then be false for each child.
    return { status->isVisibleTo(&widget) ? status->text() : QString(), indicator->isAnimated() && indicator->isVisibleTo(&widget),
             open->isEnabled() };
}

// Picks the login polls out of the server's request log. The log also holds requests from earlier
// steps of the test, so callers compare totals, not increments. The entries carry the path alone,
// and it is their number that counts.
QList<QUrl> pollRequests(TestServer::Server &server)
{
    QList<QUrl> polls;
    for (const auto &request : server.state().requests()) {
        if (request.path == QLatin1String("/index.php/login/v2/poll")) {
            polls << QUrl(request.path);
        }
    }
    return polls;
}
} // namespace

namespace QTest {
// Lets a failing QCOMPARE print both looks; without it the message would not show the values.
template <>
char *toString(const Look &look)
{
    // QTest releases the string with delete[], so it must be a copy made by qstrdup. The flags
    // print as 0 or 1: a fresh widget reads "" spinning 0 buttons 1.
    return qstrdup(qPrintable(QStringLiteral("\"%1\" spinning %2 buttons %3").arg(look.status).arg(look.spinning).arg(look.buttonsEnabled)));
}
} // namespace QTest

// Needed to use Look as a data column and in QFETCH. It has to stand at global scope, outside the
// unnamed namespace that holds the type.
Q_DECLARE_METATYPE(Look)

// The browser-login page with its widget and the terms-of-service page with its widget, against
// the test server's login flow and terms endpoint; the browser is caught.
class TestLoginPages : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, ahead of the first init(), so the configuration that init() writes already lands
    // in the isolated folders.
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        // The result type must be known to the meta-type system for QSignalSpy to record it as a
        // signal argument.
        qRegisterMetaType<Flow2Auth::Result>();
    }

    // Runs before each test and each data row. The 30 seconds explain the (30) in the expected
    // texts, and writing them again undoes what testTermsCountdown() stored.
    void init() { ConfigFile().setRemotePollInterval(std::chrono::milliseconds(30000)); }

    void testFlow2AuthForm()
    {
        Flow2AuthWidget widget;
        QCOMPARE(widget.minimumSize(), QSize(580, 405));
        QCOMPARE(widget.windowTitle(), QStringLiteral("Browser Authentication"));
        QCOMPARE(Test::child<QPushButton>(widget, "openLinkButton")->text(), QStringLiteral("Open Browser"));
        QCOMPARE(Test::child<QPushButton>(widget, "openLinkButton")->minimumSize(), QSize(180, 40));
        QCOMPARE(Test::child<QPushButton>(widget, "copyLinkButton")->text(), QStringLiteral("Copy Link"));
        QCOMPARE(Test::child<QLabel>(widget, "label")->text(), QStringLiteral("Switch to your browser to connect your account"));
        QCOMPARE(Test::child<velSnackBar>(widget, "errorSnackbar")->message(),
                 QStringLiteral("An error occurred while connecting. Please try again."));
        QVERIFY(!Test::child<QLabel>(widget, "logoLabel")->pixmap().isNull());
        QVERIFY(Test::child<velSnackBar>(widget, "errorSnackbar")->isHidden());
        // Before any status arrives there is no line and no spinner, and the buttons already work.
        QCOMPARE(lookOf(widget), (Look { QString(), false, true }));
        // Measured before shrinking, because the last check compares the new height with this one:
        // the hint must drop by exactly 80 pixels.
        const int normalHeight = widget.sizeHint().height();
        widget.shrinkForDialog();
        QCOMPARE(widget.minimumHeight(), 340);
        QCOMPARE(widget.maximumHeight(), 400);
        QCOMPARE(widget.sizeHint().height(), normalHeight - 80);
    }

    // The browser picture of the login page stands out from the wizard's background in either
    // mode and follows switches of the mode (icons read from a contrast of 3).
    void testFlow2AuthLogoReadsInBothModes()
    {
        // Dark mode outlives the test function, and a failing check returns early; the guard
        // restores light mode on either way out.
        const auto light = qScopeGuard([] { Test::setDarkMode(false); });
        TandrelWizard wizard;
        auto *page = qobject_cast<Flow2AuthCredsPage *>(wizard.page(TandrelWizard::LoginFlowPageId));
        QVERIFY(page);
        const auto *logo = Test::child<QLabel>(*page->flow2AuthWidget(), "logoLabel");
        // This order covers a switch in both directions, dark to light and light to dark, on one
        // and the same wizard.
        for (const bool dark : {true, false, true}) {
            Test::setDarkMode(dark);
            // the desktop's theme change that comes with a switch of its colour scheme
            QEvent themeChange(QEvent::ThemeChange);
            // Sent directly, so it has been handled when the call returns and the logo can be
            // checked at once. It goes to the wizard alone; the login page gets no event of its
            // own from here.
            QApplication::sendEvent(&wizard, &themeChange);
            const QColor background(dark ? QStringLiteral("#1E2126") : QStringLiteral("#FFFFFF"));
            // Confirms the colour first, so that the contrast below is measured against the
            // background the wizard really has.
            QCOMPARE(wizard.palette().color(wizard.backgroundRole()), background);
            const auto contrast = Test::iconContrast(logo->pixmap().toImage(), background);
            QVERIFY2(contrast >= 3, qPrintable(QStringLiteral("%1 in %2 mode").arg(contrast).arg(dark ? "dark" : "light")));
        }
    }

    // Status codes in turn, with the line, spinner and buttons each one leaves.
    void testFlow2AuthStatusLine_data()
    {
        // Each row is a sequence of (status code, seconds left) pairs; just the look after the
        // last pair is compared. The rows show the codes: 1 waits, 2 polls, 3 starts, 4 reports a
        // copied link.
        QTest::addColumn<Steps>("statuses");
        QTest::addColumn<Look>("expected");
        QTest::newRow("countdown") << Steps { { 1, 29 } } << Look { "Waiting for authorization" + ellipsis + " (29)", false, true };
        QTest::newRow("polling") << Steps { { 1, 1 }, { 2, 0 } } << Look { "Polling for authorization" + ellipsis, true, false };
        QTest::newRow("new token") << Steps { { 3, 0 } } << Look { "Starting authorization" + ellipsis, true, false };
        // The copy message replaces the countdown of 30 and also disables the buttons while it
        // stands.
        QTest::newRow("link copied") << Steps { { 3, 0 }, { 1, 30 }, { 4, 0 } } << Look { "Link copied to clipboard.", false, false };
        // After code 4 the message survives the ticks 29, 28 and 27; the next row adds 26, which
        // is the first one to show again.
        QTest::newRow("held for three ticks")
            << Steps { { 4, 0 }, { 1, 29 }, { 1, 28 }, { 1, 27 } } << Look { "Link copied to clipboard.", false, false };
        QTest::newRow("fourth tick") << Steps { { 4, 0 }, { 1, 29 }, { 1, 28 }, { 1, 27 }, { 1, 26 } }
                                     << Look { "Waiting for authorization" + ellipsis + " (26)", false, true };
        // Code 2 cancels the hold, so the 30 that follows shows at once although just one tick,
        // 29, was held back before.
        QTest::newRow("a poll ends the hold") << Steps { { 4, 0 }, { 1, 29 }, { 2, 0 }, { 1, 30 } }
                                              << Look { "Waiting for authorization" + ellipsis + " (30)", false, true };
        // Code 9 is none of the known ones and leaves the look of the step before it, so the line
        // still says 12 and not 3.
        QTest::newRow("unknown status") << Steps { { 1, 12 }, { 9, 3 } } << Look { "Waiting for authorization" + ellipsis + " (12)", false, true };
    }

    void testFlow2AuthStatusLine()
    {
        QFETCH(Steps, statuses);
        QFETCH(Look, expected);
        Flow2AuthWidget widget;
        // The plain numbers are cast to the enum, which is what allows a row to pass a code like
        // 9.
        for (const auto &[status, seconds] : statuses) {
            widget.slotStatusChanged(Flow2Auth::PollStatus(status), seconds);
        }
        QCOMPARE(lookOf(widget), expected);
    }

    // A keyboard user keeps the place through each poll: the buttons are disabled while the
    // server is asked, in a dialog with nothing else to focus, and the button that had the focus
    // gets it back; a focus the user moved elsewhere meanwhile stays there. A window that opened
    // while the buttons were disabled gives the focus to the browser button once they work.
    void testFlow2AuthFocusSurvivesPoll_data()
    {
        QTest::addColumn<bool>("withOtherControl");
        QTest::addColumn<bool>("userMoves");
        QTest::addColumn<QString>("focusAfter");
        QTest::addColumn<bool>("openedBusy");
        QTest::newRow("alone") << false << false << QStringLiteral("copyLinkButton") << false;
        QTest::newRow("beside another control") << true << false << QStringLiteral("copyLinkButton") << false;
        QTest::newRow("the user moved on") << true << true << QStringLiteral("last") << false;
        QTest::newRow("opened while asking") << false << false << QStringLiteral("openLinkButton") << true;
    }
    // The order of steps is the test: busy before showing for one row, busy after taking the focus
    // for the others, then a possible move by the user, then the status that enables the buttons
    // again.
    void testFlow2AuthFocusSurvivesPoll()
    {
        QFETCH(bool, withOtherControl);
        QFETCH(bool, userMoves);
        QFETCH(QString, focusAfter);
        QFETCH(bool, openedBusy);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        // Created without a parent; adding it to the layout makes the window its owner, and the
        // same goes for the two extra buttons below.
        auto *widget = new Flow2AuthWidget;
        layout->addWidget(widget);
        if (withOtherControl) {
            auto *other = new QPushButton(QStringLiteral("Übersicht"));
            other->setObjectName(QStringLiteral("other"));
            layout->addWidget(other);
            auto *last = new QPushButton(QStringLiteral("日本語"));
            last->setObjectName(QStringLiteral("last"));
            layout->addWidget(last);
        }
        // Has to happen before show(), so that the window opens with both buttons disabled and
        // neither can take the initial focus.
        if (openedBusy) {
            widget->slotStatusChanged(Flow2Auth::StartingAuthorization, 0);
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // QApplication::focusWidget() reports a widget only while one of the application's windows
        // is active.
        QApplication::setActiveWindow(&window);
        if (!openedBusy) {
            // The copy button is chosen on purpose: a widget that simply focused the browser
            // button after each poll would fail the rows that expect the focus back here.
            Test::child<QPushButton>(*widget, "copyLinkButton")->setFocus(Qt::TabFocusReason);
            // Disabling a focused button makes Qt pass the focus on to another control if there is
            // one, so in the rows with extra buttons it really leaves the widget.
            widget->slotStatusChanged(Flow2Auth::PollingForAuthorization, 0);
        }
        if (userMoves) {
            window.findChild<QPushButton *>(QStringLiteral("last"))->setFocus(Qt::TabFocusReason);
        }
        // Enables the buttons again, which is the moment the focus must be given back, or left
        // alone if the user has moved it.
        widget->slotStatusChanged(Flow2Auth::WaitingForAuthorization, 30);
        QVERIFY(QApplication::focusWidget());
        QCOMPARE(QApplication::focusWidget()->objectName(), focusAfter);
    }

    // An empty snackbar column means the bar must be hidden. This is expected for a login and also
    // for an error that brings no text; a browser that cannot be opened gets a fixed text although
    // the error text is empty.
    void testFlow2AuthResult_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<QString>("snackbar");
        QTest::newRow("not supported") << int(Flow2Auth::NotSupported) << ""
                                       << "Unable to open the Browser, please copy the link to your Browser.";
        QTest::newRow("error") << int(Flow2Auth::Error) << "The server said no" << "The server said no";
        QTest::newRow("error without text") << int(Flow2Auth::Error) << "" << "";
        QTest::newRow("logged in") << int(Flow2Auth::LoggedIn) << "" << "";
    }

    void testFlow2AuthResult()
    {
        QFETCH(int, result);
        QFETCH(QString, errorText);
        QFETCH(QString, snackbar);
        Flow2AuthWidget widget;
        QSignalSpy relayed(&widget, &Flow2AuthWidget::authResult);
        // Puts the widget into the polling state first, so the look checked below proves that a
        // result clears the line, stops the spinner and enables the buttons.
        widget.slotStatusChanged(Flow2Auth::PollingForAuthorization, 0);
        widget.slotAuthResult(Flow2Auth::Result(result), errorText, QStringLiteral("alice"), QStringLiteral("pw"));
        auto *bar = Test::child<velSnackBar>(widget, "errorSnackbar");
        QCOMPARE(bar->isVisibleTo(&widget) ? bar->message() : QString(), snackbar);
        QCOMPARE(lookOf(widget), (Look { QString(), false, true }));
        // The result is passed on once with its four arguments unchanged, for failures as well as
        // for a login.
        QCOMPARE(relayed.size(), 1);
        QCOMPARE(relayed.first(), (QVariantList { QVariant::fromValue(Flow2Auth::Result(result)), errorText,
                                                  QStringLiteral("alice"), QStringLiteral("pw") }));
    }

    // The page against the server: entering starts a flow and opens the browser, the window
    // coming back polls, the login asks the controller to connect with web-flow credentials;
    // leaving stops the flow and entering again starts another.
    void testLoginFlowPage()
    {
        // Declared before the wizard and therefore destroyed after it, so the server and account
        // outlive the pages that use them.
        Test::LoginServer fixture;
        Test::BrowserCatcher browser;
        TandrelWizard wizard;
        wizard.setAccount(fixture.account);
        auto *page = qobject_cast<Flow2AuthCredsPage *>(wizard.page(TandrelWizard::LoginFlowPageId));
        QVERIFY(page);
        QVERIFY(!page->isComplete());
        // The local name hides QObject::connect inside this function.
        QSignalSpy connect(page, &Flow2AuthCredsPage::connectToTDUrl);

        // Calls directly what QWizard calls on entering a page, so the wizard need not be walked
        // through to it.
        page->initializePage();
        // Entering the page has given the account credentials of this type, with no user yet.
        QCOMPARE(fixture.account->credentials()->authType(), QStringLiteral("http"));
        QVERIFY2(fixture.account->credentials()->user().isEmpty(), "fresh credentials");
        QTRY_COMPARE(browser.urls.size(), 1);
        QTRY_COMPARE(lookOf(*page->flow2AuthWidget()), (Look { "Waiting for authorization" + ellipsis + " (30)", false, true }));

        // Polls right away instead of after 30 seconds. The login is not approved yet, so this
        // first poll cannot finish the flow.
        emit wizard.onActivate();
        QTRY_COMPARE(pollRequests(fixture.server).size(), 1);
        QVERIFY(fixture.approvePendingLogins("app-password-1"));
        // the window comes back until the flow, done with its last poll, polls again
        QTRY_VERIFY([&] {
            emit wizard.onActivate();
            return connect.size() == 1;
        }());
        QCOMPARE(connect.first().first().toString(), fixture.account->url().toString());
        // The caller owns the returned credentials, hence the unique_ptr.
        std::unique_ptr<AbstractCredentials> credentials(page->createCredentials());
        QVERIFY(dynamic_cast<WebFlowCredentials *>(credentials.get()));
        QCOMPARE(credentials->user(), QStringLiteral("alice"));
        QCOMPARE(credentials->password(), QStringLiteral("app-password-1"));

        // Leaving also forgets the login: credentials created afterwards have no user.
        page->cleanupPage();
        std::unique_ptr<AbstractCredentials> forgotten(page->createCredentials());
        QVERIFY(forgotten->user().isEmpty());
        // A deferred delete normally waits for the event loop; this carries it out now, so that
        // findChild() below does not still see the old flow.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY2(!page->findChild<Flow2Auth *>(), "leaving the page stops the flow");
        page->initializePage();
        QTRY_COMPARE(browser.urls.size(), 2);
        // Exactly one, so entering again has not left two flows polling side by side.
        QCOMPARE(page->findChildren<Flow2Auth *>().size(), 1);
        page->cleanupPage();
    }

    // An error of the flow brings the wizard back and shows the flow's text.
    void testLoginFlowPageError()
    {
        Test::LoginServer fixture;
        Test::BrowserCatcher browser;
        TandrelWizard wizard;
        wizard.setAccount(fixture.account);
        auto *page = qobject_cast<Flow2AuthCredsPage *>(wizard.page(TandrelWizard::LoginFlowPageId));
        // Must be set up before the page is entered, because entering sends this request. The body
        // is an empty object, so the maintenance text expected below cannot come from it.
        Test::answer(fixture.server, "POST", QStringLiteral("/index.php/login/v2"), 503, "{}");
        page->initializePage();
        auto *bar = Test::child<velSnackBar>(*page->flow2AuthWidget(), "errorSnackbar");
        QTRY_VERIFY(bar->isVisibleTo(page->flow2AuthWidget()));
        QVERIFY(bar->message().contains(QStringLiteral("maintenance mode")));
        // The test never shows the wizard, so being visible proves that the error brought it up.
        QVERIFY(wizard.isVisible());
        QVERIFY(browser.urls.isEmpty());
        page->cleanupPage();
    }

    void testTermsForm()
    {
        TermsOfServiceCheckWidget widget;
        QCOMPARE(widget.minimumSize(), QSize(500, 280));
        QCOMPARE(widget.windowTitle(), QStringLiteral("Terms of Service"));
        const auto *label = Test::child<QLabel>(widget, "label");
        QCOMPARE(label->text(), QStringLiteral("Switch to your browser to accept the terms of service"));
        QVERIFY(label->font().bold());
        QCOMPARE(label->font().pointSize(), 12);
        // Neither button is the default from the start, but with autoDefault the one that has the
        // focus reacts to Enter in a dialog.
        for (const char *name : { "openLinkButton", "copyLinkButton" }) {
            const auto *button = Test::child<QPushButton>(widget, name);
            QCOMPARE(button->font().pointSize(), 9);
            QVERIFY(button->autoDefault());
            QVERIFY(!button->isDefault());
        }
        QVERIFY(!Test::child<QLabel>(widget, "logoLabel")->pixmap().isNull());
        QCOMPARE(lookOf(widget), (Look { QString(), false, true }));
    }

    // The countdown from the configured interval, one tick at a time.
    void testTermsCountdown_data()
    {
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<Look>("expected");
        QTest::addColumn<int>("polls");
        // Starting at 30, the first tick shows 29 and the 29th shows 1; the 30th reaches zero and
        // asks for a poll instead of showing a number.
        QTest::newRow("first tick") << 30000 << 1 << Look { "Waiting for terms to be accepted" + ellipsis + " (29)", false, true } << 0;
        QTest::newRow("29th tick") << 30000 << 29 << Look { "Waiting for terms to be accepted" + ellipsis + " (1)", false, true } << 0;
        QTest::newRow("30th tick checks") << 30000 << 30 << Look { "Polling" + ellipsis, true, false } << 1;
        // The five ticks after the 30th change nothing and request no second poll, as the first
        // has not been answered.
        QTest::newRow("ticks while checking") << 30000 << 35 << Look { "Polling" + ellipsis, true, false } << 1;
    }

    void testTermsCountdown()
    {
        QFETCH(int, intervalMs);
        QFETCH(int, ticks);
        QFETCH(Look, expected);
        QFETCH(int, polls);
        ConfigFile().setRemotePollInterval(std::chrono::milliseconds(intervalMs));
        Test::BrowserCatcher browser;
        TermsOfServiceCheckWidget widget;
        QSignalSpy pollNow(&widget, &TermsOfServiceCheckWidget::pollNow);
        widget.setUrl(QUrl(QStringLiteral("https://cloud.example/")));
        widget.start();
        // start() opens the address itself, without a click on the button.
        QCOMPARE(browser.urls, QList<QUrl> { QUrl(QStringLiteral("https://cloud.example/")) });
        QVERIFY(widget.pollTimer().isActive());
        QCOMPARE(widget.pollTimer().interval(), 1000);
        // The ticks are called by hand; the real one-second timer cannot add to them, because no
        // event loop runs in between.
        for (int i = 0; i < ticks; ++i) {
            widget.slotPollTimerTimeout();
        }
        QCOMPARE(lookOf(widget), expected);
        QCOMPARE(pollNow.size(), polls);
    }

    void testTermsCopyLink()
    {
        Test::BrowserCatcher browser;
        TermsOfServiceCheckWidget widget;
        // The umlaut and the spaces show that the clipboard gets the percent-encoded form: ä
        // becomes %C3%A4 and a space %20, so the pasted link stays in one piece.
        const QUrl url(QStringLiteral("https://cloud.example/Pläne und Ziele"));
        widget.setUrl(url);
        widget.start();
        // One tick before copying, so the countdown stands at 29 when the message appears.
        widget.slotPollTimerTimeout();
        QTest::mouseClick(Test::child<QPushButton>(widget, "copyLinkButton"), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://cloud.example/Pl%C3%A4ne%20und%20Ziele"));
        const Look held { QStringLiteral("Link copied to clipboard."), false, false };
        // The message stands through three ticks and gives way on the fourth. The countdown goes
        // on underneath: from 29 the held ticks make it 28, 27 and 26, so the line returns with
        // 25.
        for (int tick = 0; tick < 3; ++tick) {
            QCOMPARE(lookOf(widget), held);
            widget.slotPollTimerTimeout();
        }
        QCOMPARE(lookOf(widget), held);
        widget.slotPollTimerTimeout();
        QCOMPARE(lookOf(widget), (Look { "Waiting for terms to be accepted" + ellipsis + " (25)", false, true }));
        QTest::mouseClick(Test::child<QPushButton>(widget, "openLinkButton"), Qt::LeftButton);
        // Two entries: the first from start(), the second from the click.
        QCOMPARE(browser.urls, (QList<QUrl> { url, url }));
    }

    // The page asks the server when the window comes back: not signed restarts the countdown,
    // signed moves the wizard on; after leaving, nothing is asked any more.
    void testTermsPage()
    {
        Test::LoginServer fixture;
        // Set before the page is entered, so that the first check finds the terms unsigned.
        fixture.server.state().setTermsSigned(QStringLiteral("alice"), false);
        Test::BrowserCatcher browser;
        TandrelWizard wizard;
        wizard.setAccount(fixture.account);
        auto *page = qobject_cast<TermsOfServiceWizardPage *>(wizard.page(TandrelWizard::TermsOfServicePageId));
        QVERIFY(page);
        QVERIFY(!page->isComplete());
        QCOMPARE(page->nextId(), int(TandrelWizard::AdvancedSetupPageId));
        QSignalSpy movedOn(&wizard, &QWizard::currentIdChanged);
        // Counts the requests to the terms endpoint since the server started; each comparison adds
        // 0 or 1.
        const auto termsChecks = [&fixture] {
            int checks = 0;
            for (const auto &request : fixture.server.state().requests()) {
                checks += request.path.endsWith(QLatin1String("apps/terms_of_service/terms"));
            }
            return checks;
        };

        page->initializePage();
        QCOMPARE(browser.urls, QList<QUrl> { fixture.account->url() });
        QVERIFY2(!page->checker()->needToSign() && termsChecks() == 0, "no check before the first tick or activation");
        auto *widget = page->checkWidget();
        // Takes the countdown from 30 to 25, so a restart at 30 can be told from one that merely
        // kept running.
        for (int i = 0; i < 5; ++i) {
            widget->slotPollTimerTimeout();
        }
        QCOMPARE(widget->secondsLeft(), qint64(25));
        emit wizard.onActivate();
        QTRY_COMPARE(termsChecks(), 1);
        // The request is logged before its answer is handled, so the restart has to be waited for
        // separately.
        QTRY_COMPARE(widget->secondsLeft(), qint64(30));
        QCOMPARE(lookOf(*widget), (Look { "Waiting for terms to be accepted" + ellipsis + " (30)", false, true }));
        QVERIFY(movedOn.isEmpty());

        fixture.server.state().setTermsSigned(QStringLiteral("alice"), true);
        // As many ticks as the restarted countdown has seconds, so the check comes from the
        // countdown this time and not from an activation.
        for (int i = 0; i < 30; ++i) {
            widget->slotPollTimerTimeout();
        }
        QTRY_VERIFY2(!movedOn.isEmpty(), "signed terms move the wizard on");
        QTest::qWait(100); // the raised window may ask once more
        const int checks = termsChecks();
        // At least the one from the activation and the one from the countdown. The exact number
        // may vary, so it is kept as the base for the comparison after leaving.
        QVERIFY(checks >= 2);

        page->cleanupPage();
        QVERIFY(!page->checker());
        emit wizard.onActivate();
        // One tick more than a full countdown of 30, so a countdown still running would have asked
        // for a check. The widget outlives the checker and can still be ticked.
        for (int i = 0; i < 31; ++i) {
            widget->slotPollTimerTimeout();
        }
        // Gives a request sent by mistake time to reach the server before the numbers are
        // compared.
        QTest::qWait(100);
        QCOMPARE(termsChecks(), checks);
    }

    // The embedded login's callback: accepted, it moves the account to the server it names
    // and asks the controller to connect; one that would take an https account to plain http
    // is refused with a warning and changes nothing.
    void testWebLoginCallback_data()
    {
        // Of the combinations of old and new scheme, the step down from https to http is the one
        // refused. A changed path, as in the first row, and a step up to https are both accepted.
        QTest::addColumn<QString>("accountUrl");
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << "https://cloud.example" << "https://cloud.example/sub" << true;
        QTest::newRow("http account, http server") << "http://cloud.example" << "http://cloud.example" << true;
        QTest::newRow("http account, https server") << "http://cloud.example" << "https://cloud.example" << true;
        QTest::newRow("https account, http server") << "https://cloud.example" << "http://cloud.example" << false;
    }

    void testWebLoginCallback()
    {
        QFETCH(QString, accountUrl);
        QFETCH(QString, server);
        QFETCH(bool, accepted);
        TandrelWizard wizard;
        wizard.setAccount(AccountManager::createAccount());
        wizard.account()->setUrl(QUrl(accountUrl));
        auto *page = qobject_cast<WebViewPage *>(wizard.page(TandrelWizard::WebLoginPageId));
        QVERIFY(page);
        QVERIFY(!page->isComplete());
        QVERIFY2(!page->webView(), "the web engine starts only when the page is entered");
        QSignalSpy connect(page, &WebViewPage::connectToTDUrl);
        QString warning;
        if (!accepted) {
            // Must be armed before the callback, since the warning waits for its button to be
            // pressed. It also stores the text of the box for the check below.
            Test::pressOnNextMessageBox(QStringLiteral("OK"), &warning);
        }
        // Called directly with what the login would deliver, so the test needs no web engine.
        page->urlCatched(QStringLiteral("alice"), QStringLiteral("app-pw"), server);
        std::unique_ptr<AbstractCredentials> credentials(page->createCredentials());
        if (accepted) {
            QCOMPARE(connect.size(), 1);
            QCOMPARE(connect.first().first().toString(), server);
            QCOMPARE(wizard.account()->url(), QUrl(server));
            QCOMPARE(credentials->user(), QStringLiteral("alice"));
            QCOMPARE(credentials->password(), QStringLiteral("app-pw"));
        } else {
            QVERIFY(warning.contains(QStringLiteral("insecure address")));
            QVERIFY(connect.isEmpty());
            // A refusal leaves the old address in place and, as the next checks show, takes over
            // neither user nor password.
            QCOMPARE(wizard.account()->url(), QUrl(accountUrl));
            QVERIFY(credentials->user().isEmpty());
            QVERIFY(credentials->password().isEmpty());
        }
        // The type is the same in both cases; after a refusal the credentials are just empty.
        QVERIFY(dynamic_cast<WebFlowCredentials *>(credentials.get()));
        QCOMPARE(page->nextId(), int(TandrelWizard::AdvancedSetupPageId));
        // The next page is worked out at each call of nextId(), so setting the flag now puts the
        // terms page ahead of the advanced setup.
        wizard.setTermsNotAccepted(true);
        QCOMPARE(page->nextId(), int(TandrelWizard::TermsOfServicePageId));
    }
};

// Creates the QApplication that the widgets need, then runs the private slots as tests.
QTEST_MAIN(TestLoginPages)
#include "tst_loginpages.moc"
