#include "account.h"
#include "accountmanager.h"
#include "accountsettings.h"
#include "accountstate.h"
#include "configfile.h"
#include "focuswalk.h"
#include "folderfixture.h"
#include "folderman.h"
#include "generalsettings.h"
#include "guitestsupport.h"
#include "httptestcredentials.h"
#include "linkbutton.h"
#include "logbrowser.h"
#include "settingsdialog.h"
#include "systray.h"
#include "tandrelgui.h"
#include "theme.h"
#include "usermodel.h"
#include "velstyle.h"
#include "windowwait.h"

#include <QAction>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

using namespace TDC;

namespace {
using Test::child;

// Port 80 leaves the display names without a port.
AccountState *addAccount(const QString &user, const QString &url = QStringLiteral("http://127.0.0.1:80/"))
{
    auto account = Account::create();
    account->setUrl(QUrl(url));
    account->setDavUser(user);
    account->setCredentials(new Test::HttpTestCredentials(user, QStringLiteral("pw")));
    return AccountManager::instance()->addAccount(account);
}

void removeAccount(AccountState *state)
{
    AccountManager::instance()->deleteAccount(state);
}

QImage redSquare(int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image;
}
} // namespace

// The settings window: its navigation follows the accounts, the pages switch with the entries,
// and its size, looks and shortcuts.
class TestSettingsDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    std::unique_ptr<tandrelGui> _gui;
    std::unique_ptr<SettingsDialog> _dialog;

    SettingsDialog &open()
    {
        _dialog = std::make_unique<SettingsDialog>(_gui.get());
        return *_dialog;
    }
    QToolBar *toolBar() { return _dialog->findChild<QToolBar *>(); }
    QStackedWidget *stack() { return child<QStackedWidget>(*_dialog, "settings_content"); }
    // The texts of the navigation entries, the separator as "|", the gap as "gap".
    QStringList entries()
    {
        QStringList texts;
        for (auto *action : toolBar()->actions()) {
            texts << (action->isSeparator() ? QStringLiteral("|") : action->text().isEmpty() ? QStringLiteral("gap") : action->text());
        }
        return texts;
    }
    QAction *entry(const QString &text)
    {
        for (auto *action : toolBar()->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }
    QStringList pageNames()
    {
        QStringList names;
        for (int i = 0; i < stack()->count(); ++i)
            names << stack()->widget(i)->objectName();
        return names;
    }
    void runEventLoop() { QTest::qWait(20); }

private slots:
    void initTestCase()
    {
        QApplication::setStyle(new velStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
        _folderMan = Test::setUpFolderProcess();
        _gui = std::make_unique<tandrelGui>(nullptr);
    }

    void cleanup()
    {
        _dialog.reset();
        for (const auto &state : AccountManager::instance()->accounts())
            removeAccount(state.data());
        ConfigFile::settingsWithGroup(QStringLiteral("Settings"))->remove(QString());
        Test::setDarkMode(false);
    }

    void cleanupTestCase()
    {
        _gui.reset();
        _folderMan.reset();
    }

    // Without accounts: General, the gap and the separator; the widget tree with its names.
    void noAccounts()
    {
        auto &dialog = open();
        QCOMPARE(dialog.objectName(), QStringLiteral("Settings"));
        QCOMPARE(dialog.windowTitle(), QString(Theme::instance()->appNameGUI() + QStringLiteral(" Settings")));
        QCOMPARE(entries(), (QStringList {QStringLiteral("General"), QStringLiteral("gap"), QStringLiteral("|")}));
        QVERIFY(!entry(QStringLiteral("General"))->isChecked());
        for (const char *name : {"settings_navigation", "settings_navigation_scroll", "settings_content_scroll"})
            QVERIFY2(dialog.findChild<QWidget *>(QLatin1String(name)), name);
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        auto *button = child<QToolButton>(*toolBar(), "settingsdialog_toolbutton_General");
        QCOMPARE(button->height(), 94);
        QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);

        runEventLoop();
        QVERIFY(entry(QStringLiteral("General"))->isChecked());
        QVERIFY(qobject_cast<GeneralSettings *>(dialog.currentPage()));
        QCOMPARE(dialog.minimumWidth(), 790);
        QCOMPARE(dialog.minimumHeight(), 600); // the General page's 500 and 100 more
    }

    // Accounts present at start follow the separator in the manager's order; each page goes to
    // the front of the stack; once the event loop runs General is shown.
    void twoAccountsAtStart()
    {
        addAccount(QStringLiteral("ann"));
        addAccount(QStringLiteral("ben"));
        auto &dialog = open();
        QCOMPARE(entries().mid(3), (QStringList {QStringLiteral("ann"), QStringLiteral("ben")}));
        QCOMPARE(pageNames(), (QStringList {QStringLiteral("accountSettings_ben"), QStringLiteral("accountSettings_ann"),
                                            QStringLiteral("TDC__GeneralSettings")}));
        QCOMPARE(dialog.currentPage()->objectName(), QStringLiteral("accountSettings_ben"));
        QVERIFY(entry(QStringLiteral("ben"))->isChecked());

        runEventLoop();
        QVERIFY(entry(QStringLiteral("General"))->isChecked());
        QVERIFY(!entry(QStringLiteral("ben"))->isChecked());
        QCOMPARE(dialog.currentPage()->objectName(), QStringLiteral("TDC__GeneralSettings"));
    }

    // An account added while the window is open gets the last entry and is shown at once; the
    // stack's size hint is that of the page shown.
    void accountAddedWhileOpen()
    {
        addAccount(QStringLiteral("ann"));
        auto &dialog = open();
        runEventLoop();
        QSignalSpy pageChanged(&dialog, &SettingsDialog::currentPageChanged);
        addAccount(QStringLiteral("cat"));
        QCOMPARE(entries().last(), QStringLiteral("cat"));
        QVERIFY(entry(QStringLiteral("cat"))->isChecked());
        QCOMPARE(dialog.currentPage()->objectName(), QStringLiteral("accountSettings_cat"));
        QCOMPARE(pageChanged.count(), 1);
        QCOMPARE(stack()->sizeHint(), dialog.currentPage()->sizeHint());
        entry(QStringLiteral("General"))->trigger();
        QCOMPARE(stack()->sizeHint(), QSize(720, 500));
        QCOMPARE(pageChanged.count(), 2);
    }

    void removal_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("expectedPage");
        QTest::newRow("the account shown") << "ann" << "ann" << "TDC__GeneralSettings";
        QTest::newRow("another account") << "ann" << "ben" << "accountSettings_ann";
    }

    // Removing the account shown switches to General; removing another keeps the page.
    void removal()
    {
        QFETCH(QString, shown);
        QFETCH(QString, removed);
        QFETCH(QString, expectedPage);
        QHash<QString, AccountState *> states {{QStringLiteral("ann"), addAccount(QStringLiteral("ann"))},
                                               {QStringLiteral("ben"), addAccount(QStringLiteral("ben"))}};
        auto &dialog = open();
        runEventLoop();
        entry(shown)->trigger();
        removeAccount(states.value(removed));
        QCOMPARE(dialog.currentPage()->objectName(), expectedPage);
        QVERIFY(!entries().contains(removed));
        runEventLoop(); // the page goes later
        QVERIFY(!pageNames().contains(QString(QStringLiteral("accountSettings_") + removed)));
    }

    // The last account removed hides the window; it is not deleted and keeps its General page.
    void lastAccountRemovedHides()
    {
        auto *state = addAccount(QStringLiteral("ann"));
        auto &dialog = open();
        dialog.show();
        runEventLoop();
        entry(QStringLiteral("ann"))->trigger();
        QPointer<SettingsDialog> guard(&dialog);
        removeAccount(state);
        runEventLoop();
        QVERIFY(guard);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(pageNames(), QStringList {QStringLiteral("TDC__GeneralSettings")});
        QVERIFY(qobject_cast<GeneralSettings *>(dialog.currentPage()));
    }

    void displayNames_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("iconText");
        QTest::newRow("port 8443") << "https://cloud.example:8443/" << "demo:8443" << "demo\ncloud.example:8443";
        QTest::newRow("port 443") << "https://cloud.example:443/" << "demo" << "demo\ncloud.example";
        QTest::newRow("no port") << "https://cloud.example/" << "demo" << "demo\ncloud.example";
    }

    // The entry's text, tooltip and two-line icon text, and the page's object name.
    void displayNames()
    {
        QFETCH(QString, url);
        QFETCH(QString, text);
        QFETCH(QString, iconText);
        addAccount(QStringLiteral("demo"), url);
        open();
        QAction *action = entry(text);
        QVERIFY(action);
        QCOMPARE(action->toolTip(), text);
        QCOMPARE(action->iconText(), iconText);
        QVERIFY(pageNames().contains(QString(QStringLiteral("accountSettings_") + text)));
    }

    // A new display name re-labels the entry, the names of its page and button stay; an avatar
    // replaces the placeholder with the picture in a 3 px ring, also after a restyling.
    void displayNameAndAvatarChange()
    {
        auto *state = addAccount(QStringLiteral("ann"));
        auto &dialog = open();
        auto account = state->account();
        account->setDavDisplayName(QStringLiteral("Ann Smith"));
        QAction *action = entry(QStringLiteral("Ann Smith"));
        QVERIFY(action);
        QCOMPARE(action->iconText(), QStringLiteral("Ann Smith\n127.0.0.1"));
        QVERIFY(toolBar()->findChild<QToolButton *>(QStringLiteral("settingsdialog_toolbutton_ann")));
        QVERIFY(pageNames().contains(QStringLiteral("accountSettings_ann")));

        QCOMPARE(action->icon().availableSizes(QIcon::Normal, QIcon::Off), QList<QSize> {QSize(32, 32)});
        account->setAvatar(redSquare(40));
        QCOMPARE(action->icon().availableSizes(QIcon::Normal, QIcon::Off), QList<QSize> {QSize(46, 46)});
        QCOMPARE(action->icon().availableSizes(QIcon::Normal, QIcon::On), QList<QSize> {QSize(40, 40)});
        const QImage ring = action->icon().pixmap(QSize(46, 46), QIcon::Normal, QIcon::Off).toImage();
        QCOMPARE(ring.pixelColor(23, 2), dialog.palette().color(QPalette::WindowText));
        QCOMPARE(ring.pixelColor(23, 23), QColor(Qt::red));

        QSignalSpy styled(&dialog, &SettingsDialog::styleChanged);
        Test::setDarkMode(true);
        QApplication::processEvents(); // the palette change reaches the widgets
        QVERIFY(styled.count() >= 1);
        QCOMPARE(action->icon().availableSizes(QIcon::Normal, QIcon::Off), QList<QSize> {QSize(46, 46)});
    }

    // Light and dark: both style sheets take the other column of colours.
    void darkMode()
    {
        auto &dialog = open();
        QVERIFY(toolBar()->styleSheet().contains(QStringLiteral("QToolBar { background: #FFFFFF; border: none; }")));
        QVERIFY(toolBar()->styleSheet().contains(QStringLiteral("width: 100%;")));
        QVERIFY(dialog.styleSheet().contains(QStringLiteral("border-right: 1px solid #2E4360;")));
        Test::setDarkMode(true);
        QApplication::processEvents(); // the palette change reaches the widgets
        QVERIFY(toolBar()->styleSheet().contains(QStringLiteral("QToolBar { background: #1E2126; border: none; }")));
        QVERIFY(toolBar()->styleSheet().contains(QStringLiteral("color: #D6E4F5; ; }")));
        QVERIFY(dialog.styleSheet().contains(QStringLiteral("border-right: 1px solid #5B7699;")));
    }

    // A keyboard user sees where Space acts: each Tab press marks the control it reaches, the
    // navigation's entries and every control of the page shown, with pixels that stand out 3:1
    // from what was there before, light and dark; the page is walked from top to bottom.
    void keyboardFocusShows_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("accountPage");
        QTest::newRow("general light") << false << false;
        QTest::newRow("general dark") << true << false;
        QTest::newRow("account light") << false << true;
        QTest::newRow("account dark") << true << true;
    }
    void keyboardFocusShows()
    {
        QFETCH(bool, dark);
        QFETCH(bool, accountPage);
        Test::setDarkMode(dark);
        if (accountPage) {
            addAccount(QStringLiteral("ann"));
        }
        auto &dialog = open();
        dialog.resize(1000, 1400); // nothing scrolls: only the focus changes pixels
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, Test::windowWaitMs));
        QApplication::setActiveWindow(&dialog);
        QTRY_VERIFY(QApplication::focusWidget());
        runEventLoop();
        if (accountPage) {
            entry(QStringLiteral("ann"))->trigger();
            runEventLoop();
        }
        QWidget *page = dialog.currentPage();
        QVERIFY(page);

        // Each stop marked 3:1, none hidden, none left out, links included.
        const auto walk = Test::walkKeyboardFocus(&dialog);
        QVERIFY2(walk.faults.isEmpty(), qPrintable(walk.faults.join(u'\n')));
        const QList<QWidget *> &reached = walk.stops;
        // Every entry of the navigation and the page's controls, the page in reading order.
        QList<QWidget *> onPage;
        std::copy_if(reached.begin(), reached.end(), std::back_inserter(onPage),
                     [page](QWidget *widget) { return page->isAncestorOf(widget); });
        QVERIFY2(onPage.size() >= (accountPage ? 1 : 5), qPrintable(QString::number(onPage.size())));
        QVERIFY(std::any_of(
            reached.begin(), reached.end(), [](QWidget *widget) { return qobject_cast<QToolButton *>(widget); }));
        for (int i = 1; i < onPage.size(); ++i) {
            const int above = onPage.at(i - 1)->mapTo(&dialog, QPoint(0, 0)).y();
            const int below = onPage.at(i)->mapTo(&dialog, QPoint(0, 0)).y();
            QVERIFY2(below >= above, qPrintable(onPage.at(i - 1)->objectName() + QStringLiteral(" before ") + onPage.at(i)->objectName()));
        }
    }

    // An account chosen for the first page is shown instead of General; one removed before the
    // first page shows leaves General.
    void initialAccount()
    {
        auto *ann = addAccount(QStringLiteral("ann"));
        auto *ben = addAccount(QStringLiteral("ben"));
        auto &dialog = open();
        dialog.setInitialAccount(ann);
        runEventLoop();
        QCOMPARE(dialog.currentPage()->objectName(), QStringLiteral("accountSettings_ann"));

        _dialog.reset();
        auto &second = open();
        second.setInitialAccount(ben);
        removeAccount(ben);
        runEventLoop();
        QCOMPARE(second.currentPage()->objectName(), QStringLiteral("TDC__GeneralSettings"));
    }

    void geometry_data()
    {
        QTest::addColumn<QSize>("saved");
        QTest::addColumn<QSize>("restored");
        QTest::newRow("too low") << QSize(1000, 300) << QSize(1000, 600);
        QTest::newRow("large enough") << QSize(1000, 900) << QSize(1000, 900);
    }

    // The geometry saved on closing comes back, grown to what the pages need.
    void geometry()
    {
        QFETCH(QSize, saved);
        QFETCH(QSize, restored);
        auto &dialog = open();
        dialog.setMinimumSize(0, 0);
        dialog.resize(saved);
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog, Test::windowWaitMs));
        QTest::keyClick(&dialog, Qt::Key_W, Qt::ControlModifier); // closes and saves
        QVERIFY(!dialog.isVisible());
        QVERIFY(ConfigFile::settingsWithGroup(QStringLiteral("Settings"))->contains(QStringLiteral("geometry")));

        auto &again = open();
        QCOMPARE(again.size(), restored);
    }

    // F12 and Ctrl+L open and hide the log window; the issues list makes the account current
    // in the tray.
    void shortcutsAndIssues()
    {
        auto *state = addAccount(QStringLiteral("ann"));
        auto &dialog = open();
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog, Test::windowWaitMs));
        QTest::keyClick(&dialog, Qt::Key_F12);
        QVERIFY(_gui->logBrowser() && _gui->logBrowser()->isVisible());
        _gui->logBrowser()->hide();
        QTest::keyClick(&dialog, Qt::Key_L, Qt::ControlModifier);
        QVERIFY(_gui->logBrowser()->isVisible());
        _gui->logBrowser()->hide();

        dialog.showIssuesList(state);
        QCOMPARE(UserModel::instance()->currentUserId(), UserModel::instance()->userIndexForAccount(state));
    }

    // The window is opened by the GUI root once, deletes itself when closed and reports its
    // activation.
    void openedByGui()
    {
        addAccount(QStringLiteral("ann"));
        QSignalSpy showing(_gui.get(), &tandrelGui::isShowingSettingsDialog);
        _gui->slotShowSettings();
        QPointer<SettingsDialog> dialog = _gui->settingsDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(QTest::qWaitForWindowActive(dialog, Test::windowWaitMs));
        QVERIFY(showing.count() >= 1);
        _gui->slotShowSettings();
        QCOMPARE(_gui->settingsDialog(), dialog.data());
        emit Systray::instance()->hideSettingsDialog();
        QTRY_VERIFY(!dialog);
    }
};

QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
