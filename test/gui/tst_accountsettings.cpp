/*
 * Drives the account settings page against a test server and checks its texts, menus, dialogs,
 * folder rows, selective sync, virtual files, encryption and painting. One folder manager, fixture
 * and account state serve the whole run, while init() and cleanup() renew the temporary directory
 * and clear folders and server trees between tests. A test first arranges folders, journal lists
 * or faults, then builds the page and calls its slots by name. Dialogs and menus that block are
 * answered by helpers armed beforehand, which act from inside the blocking event loop. The
 * encryption set up by encryption() is needed by the test that follows it.
 */
#include "account.h"
#include "accountmanager.h"
#include "accountsettings.h"
#include "certificatechain.h"
#include "clientcertbundlemigration.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "creds/httpcredentialsgui.h"
#include "creds/webflowcredentials.h"
#include "e2eetestuser.h"
#include "folder.h"
#include "foldercreationdialog.h"
#include "folderfixture.h"
#include "folderman.h"
#include "folderstatusdelegate.h"
#include "folderstatusmodel.h"
#include "folderstatusview.h"
#include "guitestsupport.h"
#include "ignorelisttablewidget.h"
#include "inmemorykeychainstore.h"
#include "networkjobs.h"
#include "pinstate.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "windowwait.h"
#include "wizardtestsupport.h"
#include "theme.h"
#include "velstyle.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QWizard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScopeGuard>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>

#include <atomic>

using namespace TDC;

namespace TDC {
// The last sync result of a folder, set by a test as a finished run would.
struct FolderTestAccess
{
    // Returns a reference, so setStatus() and appendErrorString() change the folder's own result.
    // Nothing tells an open page about such a change, which is why clicksOnRows() makes it before
    // it builds the page.
    static SyncResult &syncResult(Folder &folder) { return folder._syncResult; }
};
} // namespace TDC

namespace {
using Test::child;

// Hands the next popup menu to answer once it is open: the blocking sub-folder menu is answered
// from inside its own loop.
void answerNextPopup(const std::function<void(QMenu *)> &answer)
{
    // The timer belongs to qApp because this function returns before the menu opens. It goes on
    // polling until a popup turns up, so arm it right before the call that opens the menu, or it
    // would answer some later popup.
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            // Stopped first, since answer may open a message box with its own event loop, and a
            // further tick would answer twice. The deletion is deferred because the timer is the
            // sender of the running call and its connection holds the lambda with answer in it.
            timer->stop();
            timer->deleteLater();
            answer(menu);
            // Triggering an action from code does not close the menu. Closing it here ends the
            // menu's blocking loop and lets the slot that opened it return.
            menu->close();
        }
    });
    timer->start();
}

// The texts of the menu in their order, without separators, so that one comparison checks the
// entries, their order and whether they are enabled. A disabled "Force sync now" comes out as
// "-Force sync now".
QStringList actionTexts(const QMenu &menu)
{
    QStringList texts;
    for (const auto *action : menu.actions()) {
        if (!action->isSeparator())
            texts << (action->isEnabled() ? QString() : QStringLiteral("-")) + action->text();
    }
    return texts;
}

// Compares the whole text and returns the first match, or null when the menu has no such entry.
// Callers that trigger the result straight away rely on the entry being there.
QAction *actionNamed(const QMenu &menu, const QString &text)
{
    for (auto *action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Finds a box that is already open, so it suits boxes shown without blocking; with a blocking one
// the caller would not get this far. The visibility check passes over a closed box of the same
// title that has not been deleted yet, as when pauseWhileSyncing() asks twice. Null when there is
// none.
QMessageBox *openMessageBox(const QString &title)
{
    for (auto *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible() && box->windowTitle() == title)
            return box;
    }
    return nullptr;
}

// Searches just the encryption message of the page. A null result also serves as an answer:
// encryptionSetUpDuringFirstCheck() waits for it to see that the set-up button has gone.
QPushButton *encryptionButton(QWidget &page, const QString &text)
{
    for (auto *button : child<QWidget>(page, "encryptionMessage")->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Credentials of alice of the kind authType ("http" or "webflow") with the client certificate
// and key of bundle.
AbstractCredentials *credentialsWithCertificate(const QString &authType, const QByteArray &bundle,
                                                const QByteArray &password)
{
    const QString user = QStringLiteral("alice");
    const QString secret = QStringLiteral("secret");
    // The two kinds take the certificate in different forms: the http one gets the bundle together
    // with its password, the webflow one gets the certificate and key unpacked from it. Both
    // therefore carry the same certificate, and a test can run unchanged over either.
    if (authType == QLatin1String("http"))
        return new HttpCredentialsGui(user, secret, bundle, password);
    QSslKey key;
    QSslCertificate certificate;
    ClientCertBundleMigration::unpack(bundle, password, &key, &certificate);
    return new WebFlowCredentials(user, secret, certificate, key);
}

void screenshot(QWidget *widget, const QString &name)
{
    // Does nothing unless the environment variable names a directory, so ordinary runs write no
    // pictures. A failed save marks the test as failed, but the QVERIFY returns from this helper
    // and not from the test that called it.
    if (const auto dir = qEnvironmentVariable("TDC_SCREENSHOT_DIR"); !dir.isEmpty()) {
        QDir().mkpath(dir);
        QVERIFY(widget->grab().save(dir + QStringLiteral("/accountsettings-") + name + QStringLiteral(".png")));
    }
}
} // namespace

// The settings page of alice's account on the test server, with real folders of the folder
// manager in temporary directories.
class TestAccountSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    // Owns the test server and the account on it. initTestCase() fills it together with _folderMan
    // and _state, and it stays for the whole run, so whatever a test changes on the server or the
    // account has to be put back.
    std::unique_ptr<Test::FolderFixture> _fixture;
    // Shared by the tests and not owned here. Tests sign it out or set error states, so init()
    // puts it back to Connected.
    AccountState *_state = nullptr;
    std::unique_ptr<QTemporaryDir> _root;
    // Made by page() and dropped by cleanup(). list(), model() and connectText() dereference it
    // without a check, so a test has to call page() before it uses them.
    std::unique_ptr<AccountSettings> _page;

    TestServer::Server &server() { return _fixture->server.server; }

    // Makes the target directory on the server before the folder is added, so that its listing
    // finds something there. The alias is the key for FolderMan::folder(): addFolder("music",
    // "/Music") creates Music under the server root and a folder found as "music", with its local
    // directory under _root.
    Folder *addFolder(const QString &alias, const QString &target = QStringLiteral("/"))
    {
        QDir().mkpath(_fixture->serverRoot() + target);
        return Test::addManagedFolder(_state, _root->path(), alias, target, true);
    }

    AccountSettings &page()
    {
        // Arrange folders, journal lists and settings before this call when the test is about what
        // construction shows. The new page is built before the assignment destroys a former one,
        // so in looks() both exist for a moment. The fixed size keeps row geometry and screenshots
        // alike.
        _page = std::make_unique<AccountSettings>(_state);
        _page->resize(720, 600);
        return *_page;
    }

    FolderStatusView *list() { return child<FolderStatusView>(*_page, "_folderList"); }
    // Belongs to the current page, so pointers and indexes taken from it end with that page. The
    // top level holds the folder rows followed by one add row: with a single folder rowCount() is
    // 2, and index(1, 0) is the add row.
    FolderStatusModel *model() { return qobject_cast<FolderStatusModel *>(list()->model()); }
    QString connectText() { return child<QLabel>(*_page, "connectLabel")->text(); }


    // Starts a run of folder that goes on until the test ends it: the server holds the run's
    // first listing back for a minute. False when the run did not get that far.
    bool holdBusy(Folder *folder)
    {
        // The hook stays with the server and may run after this function has returned, for example
        // when the wait below times out, so it shares ownership of the flag instead of referring
        // to a local. The flag is atomic so that the hook need not run on the test's thread.
        auto held = std::make_shared<std::atomic_bool>(false);
        auto rule = Test::faultOn("PROPFIND", QStringLiteral("*"));
        rule.delayMs = 60000;
        // One listing is held and later ones pass at once. The page lists folders too and could
        // use up the one delay, so call this before page(), as both callers do.
        rule.times = 1;
        rule.hook = [held](const TestServer::HttpRequest &) { *held = true; };
        server().state().addFault(rule);
        folder->startSync();
        // The flag shows that the listing has reached the server, isBusy() that the run has not
        // ended in the meantime. The 10 seconds here lie far below the 60 seconds of the hold.
        return QTest::qWaitFor([&] { return *held && folder->isBusy(); }, 10000);
    }

    // The folder menu of the row, as a right-click opens it; the menu pops up without blocking.
    QMenu *folderMenu(int row)
    {
        // The list is shown first so that visualRect() has a laid-out row to measure. The slot is
        // invoked by its name in a string, so renaming it would show up when the test runs and not
        // when it compiles. Returns null when no menu was opened.
        list()->show();
        const QRect rect = list()->visualRect(model()->index(row, 0));
        QMetaObject::invokeMethod(_page.get(), "slotCustomContextMenuRequested", Q_ARG(QPoint, rect.center()));
        return list()->findChild<QMenu *>();
    }


private slots:
    void initTestCase()
    {
        // the program's style paints the more-options button
        QApplication::setStyle(new velStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
        QString error;
        // Fills _folderMan, _fixture and _state, on which the other functions depend. If this
        // fails, Qt Test runs none of the test functions.
        QVERIFY2(Test::startFolderProcess(&_folderMan, &_fixture, &_state, &error), qPrintable(error));
    }

    void init()
    {
        // Replacing the pointer removes the former test's directory. By then cleanup() has already
        // unloaded the folders that lived in it.
        _root = std::make_unique<QTemporaryDir>();
        // Keeps the folder manager from starting runs of its own, so that a run happens when a
        // test calls startSync() or runSync(). addFolderCancelled() switches it on because there
        // the switch itself is being tested.
        FolderMan::instance()->setSyncEnabled(false);
        _state->setState(AccountState::Connected);
        QVERIFY(_fixture->clearTrees());
    }

    void cleanup()
    {
        // A listing still running when the state changes (a sign-out drops the account's
        // connections) would never end: the page's listings end first.
        if (_page) {
            // A record with a fetching job still has a listing under way. The add row may have no
            // record and is passed over. The wait runs the event loop, which the listings need in
            // order to finish.
            QVERIFY(QTest::qWaitFor([&] {
                for (int row = 0; row < model()->rowCount(); ++row) {
                    const auto *record = model()->recordForIndex(model()->index(row, 0));
                    if (record && !record->_fetchingJob.isNull())
                        return false;
                }
                return true;
            }, 10000));
        }
        // The page goes before the folders it shows are deleted. Clearing the faults afterwards
        // keeps a delay or slow download that was not used up from reaching the next test, and
        // dark mode is switched off for the same reason.
        _page.reset();
        FolderMan::instance()->unloadAndDeleteAllFolders();
        server().state().clearFaults();
        Test::setDarkMode(false);
    }

    void cleanupTestCase()
    {
        // Destroyed by hand because members go in reverse order of declaration: left to the
        // destructor, _fixture with its server and account would be gone before the folder
        // manager.
        _folderMan.reset();
    }

    // "Set up encryption" pressed while the page's own first look for the keys still goes on
    // waits for that look to end instead of taking its end for the set-up's: the keys are then
    // made and the new mnemonic shown. A second account object of alice's, with no keys on the
    // server nor in its keychain; the keys are forgotten again afterwards.
    void encryptionSetUpDuringFirstCheck()
    {
        // Keeps the keys in memory for this test, away from the keychain of the machine. It is
        // declared first and so outlives the account and the page that use it.
        Test::InMemoryKeychainStore keychain;
        keychain.install();
        server().state().forgetE2eeKeys(QStringLiteral("alice"));
        // A guard, because a failing check returns from the middle of the test. Keys left behind
        // on the server would be found by the first look in encryption(), which expects none.
        const auto forget = qScopeGuard([this] { server().state().forgetE2eeKeys(QStringLiteral("alice")); });
        const AccountPtr account = Test::accountOnTestServer(server());
        Test::setE2eeApiVersion(account, QStringLiteral("2.0"));
        AccountState *device = Test::addConnectedAccount(account);
        auto *e2e = account->e2e();
        // Created before the page, because building the page starts the first look for the keys
        // and its end has to be counted as well.
        QSignalSpy runs(e2e, &ClientSideEncryption::initializationFinished);
        {
            // The inner block destroys the page before deleteAccount() below removes the account
            // state that the page was built on.
            AccountSettings settings(device);
            QCOMPARE(runs.size(), 0); // the first look has only begun
            QPushButton *setUp = encryptionButton(settings, QStringLiteral("Set up encryption"));
            QVERIFY(setUp);
            QString mnemonic;
            // Armed before the clicks, since the mnemonic dialog blocks. A modal widget of another
            // name is left alone, and the text is read while the dialog is still open.
            Test::answerNextModalWidget([&](QWidget *widget) {
                if (widget->objectName() != QLatin1String("Dialog"))
                    return false;
                mnemonic = child<QLineEdit>(*widget, "lineEdit")->text();
                qobject_cast<QDialog *>(widget)->accept();
                return true;
            });
            setUp->click();
            setUp->click(); // a second press while the first waits starts nothing more
            QVERIFY(QTest::qWaitFor([&] { return !mnemonic.isEmpty() && e2e->isInitialized(); }, 60000));
            QCOMPARE(mnemonic, e2e->getMnemonic());
            // One end for the page's own look and one for the set-up. If the second press had
            // started a run of its own, there would be three.
            QCOMPARE(runs.size(), 2);
            QTRY_VERIFY(!encryptionButton(settings, QStringLiteral("Set up encryption")));
        }
        AccountManager::instance()->deleteAccount(device);
    }

    // The form: the panels, their order and texts, and what construction hides.
    void form()
    {
        addFolder(QStringLiteral("docs"));
        auto &settings = page();
        QCOMPARE(settings.objectName(), QStringLiteral("TDC__AccountSettings"));
        QCOMPARE(settings.sizeHint().width(), 720);
        auto *layout = qobject_cast<QVBoxLayout *>(settings.layout());
        QStringList panels;
        // Items without a widget are skipped, so the list holds just the panels in the order of
        // the layout. That the last item is the stretching spacer is checked separately below.
        for (int i = 0; i < layout->count(); ++i) {
            if (auto *widget = layout->itemAt(i)->widget())
                panels << widget->objectName();
        }
        QCOMPARE(panels, (QStringList { QStringLiteral("accountStatusPanel"), QStringLiteral("fileProviderPanel"),
                                        QStringLiteral("syncFoldersPanel"), QStringLiteral("connectionSettingsPanel") }));
        QVERIFY(layout->itemAt(layout->count() - 1)->spacerItem());
        // isHidden() is used because the page is not shown in this test: isVisible() would be
        // false for every child, while isHidden() is true just for those that were hidden
        // explicitly.
        QVERIFY(child<QWidget>(settings, "fileProviderPanel")->isHidden());
        QVERIFY(child<QWidget>(settings, "connectionSettingsPanel")->isHidden());
        QVERIFY(child<QWidget>(settings, "sslButton")->isHidden());
        QVERIFY(child<QWidget>(settings, "bigFolderUi")->isHidden());
        QVERIFY(child<QWidget>(settings, "selectiveSyncStatus")->isHidden());
        QVERIFY(!child<QPushButton>(settings, "selectiveSyncApply")->isEnabled());
        QCOMPARE(child<QLabel>(settings, "syncFoldersPanelTitle")->text(), QStringLiteral("Classic sync"));
        QCOMPARE(child<QPushButton>(settings, "bigFolderSyncAll")->text(), QStringLiteral("Synchronize all"));
        QCOMPARE(child<QPushButton>(settings, "bigFolderApply")->text(), QStringLiteral("Apply manual changes"));
        // The docs folder and the add row.
        QCOMPARE(model()->rowCount(), 2);
    }

    // The connection line by the account's state, with the quota and the red error look.
    void connectionLine_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("expected");
        // The server's address is known only at run time, so the rows carry placeholders that
        // connectionLine() fills in. With this link, "Connected to %1." becomes "Connected to
        // {server} as alice.".
        const QString link = QStringLiteral("{server} as alice");
        QTest::newRow("connected") << int(AccountState::Connected) << qint64(-1) << QStringLiteral("Connected to %1.").arg(link);
        QTest::newRow("no quota limit") << int(AccountState::Connected) << qint64(0) << QStringLiteral("Connected to %1.").arg(link);
        // The used amount is fixed at 1024 bytes by connectionLine(), so a total of 2048 reads "1
        // KB of 2 KB". Totals of -1 and 0 add nothing to the line, while -3 shows the used amount
        // alone.
        QTest::newRow("quota") << int(AccountState::Connected) << qint64(2048)
                               << QStringLiteral("Connected to %1 (1 KB of 2 KB in use).").arg(link);
        QTest::newRow("used only") << int(AccountState::Connected) << qint64(-3)
                                   << QStringLiteral("Connected to %1 (1 KB in use).").arg(link);
        QTest::newRow("signed out") << int(AccountState::SignedOut) << qint64(-1) << QStringLiteral("Signed out from %1.").arg(link);
        QTest::newRow("unavailable") << int(AccountState::ServiceUnavailable) << qint64(-1)
                                     << QStringLiteral("Server {server} is temporarily unavailable.");
        QTest::newRow("redirect") << int(AccountState::RedirectDetected) << qint64(-1)
                                  << QStringLiteral("Server {server} is currently being redirected, or your connection is behind a captive portal.");
        QTest::newRow("maintenance") << int(AccountState::MaintenanceMode) << qint64(-1)
                                     << QStringLiteral("Server {server} is currently in maintenance mode.");
        QTest::newRow("network error") << int(AccountState::NetworkError) << qint64(-1)
                                       << QStringLiteral("Unable to connect to {app}.");
        QTest::newRow("configuration error") << int(AccountState::ConfigurationError) << qint64(-1)
                                             << QStringLiteral("Server configuration error: {app} at {server}.");
        QTest::newRow("asking credentials") << int(AccountState::AskingCredentials) << qint64(-1)
                                            << QStringLiteral("Connecting to %1 …").arg(link);
        QTest::newRow("terms of service") << int(AccountState::NeedToSignTermsOfService) << qint64(-1)
                                          << QStringLiteral("You need to accept the terms of service at {server}.");
        QTest::newRow("disconnected") << int(AccountState::Disconnected) << qint64(-1)
                                      << QStringLiteral("No {app} connection configured.");
    }

    void connectionLine()
    {
        QFETCH(int, state);
        QFETCH(qint64, total);
        QFETCH(QString, expected);
        auto &settings = page();
        // The quota is handed over first and the state set afterwards, so for states other than
        // Connected the row also checks that a known quota does not slip into their text.
        settings.slotUpdateQuota(total, 1024);
        _state->setState(AccountState::State(state));
        const QString url = _fixture->server.account->url().toString();
        const QString link = QStringLiteral("<a style='color:#02306a;' href=\"%1\">%1</a>").arg(url);
        auto *label = child<QLabel>(settings, "connectLabel");
        // replace() changes the fetched copy of this row, not the table. "Signed out from {server}
        // as alice." turns into the same sentence with the HTML link in place of the placeholder;
        // the user name stays outside the link.
        QCOMPARE(label->text(), expected.replace(QStringLiteral("{server}"), link)
                                    .replace(QStringLiteral("{app}"), Theme::instance()->appNameGUI()));
        QCOMPARE(label->styleSheet(), QStringLiteral("color: #000000;"));
        QVERIFY(!child<QWidget>(settings, "accountStatus")->isHidden());
    }

    // The account URL's user and password reach neither the label's text nor its link.
    void passwordStaysOutOfTheLine()
    {
        const AccountPtr account = _state->account();
        const QUrl original = account->url();
        QUrl withPassword = original;
        withPassword.setUserName(QStringLiteral("alice"));
        withPassword.setPassword(QStringLiteral("s3cret"));
        account->setUrl(withPassword);
        page();
        const QString text = connectText();
        // The account is shared by the whole class and a failing QVERIFY returns at once, so the
        // URL is put back before the first check. The text to be checked was copied before that.
        account->setUrl(original);
        QVERIFY2(!text.contains(QStringLiteral("s3cret")), qPrintable(text));
        // Looks for the link with the plain URL as well, so the test cannot pass just because the
        // address is missing from the line.
        QVERIFY(text.contains(QStringLiteral("href=\"%1\"").arg(original.toString())));
    }

    // An unsupported server version turns the connected line red; another state restores it, and
    // a style change keeps the red look while it is shown.
    void unsupportedServerInErrorLook()
    {
        const AccountPtr account = _state->account();
        const QString version = account->serverVersion();
        account->setServerVersion(QStringLiteral("1.0.0"));
        auto &settings = page();
        auto *label = child<QLabel>(settings, "connectLabel");
        // The ordinary style sheet of the label is "color: #000000;", so the presence of
        // "background-color" is enough to recognise the error look. The results are collected in
        // variables and checked at the end.
        const bool red = label->styleSheet().contains(QStringLiteral("background-color"));
        const QString text = label->text();
        settings.slotStyleChanged();
        const bool stillRed = label->styleSheet().contains(QStringLiteral("background-color"));
        // The version is still 1.0.0 here, so the line must lose its red look through the change
        // of state alone.
        _state->setState(AccountState::SignedOut);
        const bool normal = !label->styleSheet().contains(QStringLiteral("background-color"));
        // Restored ahead of the checks, because a failing one would leave the shared account with
        // an unsupported version for the tests that follow.
        account->setServerVersion(version);
        QVERIFY(red);
        QVERIFY(text.contains(QStringLiteral("The server version 1.0.0 is unsupported! Proceed at your own risk.")));
        QVERIFY(stillRed);
        QVERIFY(normal);
    }

    // A client certificate or key the keychain refuses to store is announced in the connection
    // line's error look, on the page open while the write fails and on a page made afterwards;
    // a certificate stored whole announces nothing.
    void clientCertificateNotStored_data()
    {
        QTest::addColumn<QString>("authType");
        QTest::addColumn<QString>("refusedEntry"); // user part of the entry the keychain refuses
        // Three rows for either kind of credentials, six in all, named for instance "webflow key
        // refused". An empty refused entry means that the keychain takes everything and no notice
        // may appear.
        for (const char *authType : { "http", "webflow" }) {
            QTest::addRow("%s stored", authType) << QString::fromLatin1(authType) << QString();
            QTest::addRow("%s certificate refused", authType)
                << QString::fromLatin1(authType) << QStringLiteral("alice_clientCertificatePEM");
            QTest::addRow("%s key refused", authType)
                << QString::fromLatin1(authType) << QStringLiteral("alice_clientKeyPEM");
        }
    }

    void clientCertificateNotStored()
    {
        QFETCH(QString, authType);
        QFETCH(QString, refusedEntry);
        const bool refused = !refusedEntry.isEmpty();
        Test::InMemoryKeychainStore keychain;
        keychain.install();
        const QByteArray bundle = Test::clientCertBundle(QStringLiteral("pw"));
        QVERIFY(!bundle.isEmpty());
        const AccountPtr account = Test::accountOnTestServer(server());
        account->setCredentials(credentialsWithCertificate(authType, bundle, "pw"));
        AccountState *device = Test::addConnectedAccount(account);
        // Runs on an early return too. The pages are declared after it and are therefore destroyed
        // first, so no page is left when the account state is deleted.
        const auto remove = qScopeGuard([device] { AccountManager::instance()->deleteAccount(device); });
        // Builds the full name of a keychain entry from the account's URL and id and the given
        // user part. The same function serves to choose the entry to refuse and to look up what
        // was written, so the two cannot drift apart.
        const auto entry = [&](const QString &userPart) {
            return AbstractCredentials::keychainKey(account->url().toString(), userPart, account->id(), QString());
        };
        // Must be set before persist() below, since that starts the writes.
        if (refused)
            keychain.failKey(entry(refusedEntry), Platform::KeychainReply::AccessDenied);
        const QString notice = QStringLiteral("The client certificate could not be stored in the keychain and will be "
                                              "lost when the program quits. You will have to provide it again.");
        // Both conditions are needed: the notice has to be in the text and the label has to wear
        // the error look.
        const auto noticeShown = [&](AccountSettings &settings) {
            auto *label = child<QLabel>(settings, "connectLabel");
            return label->text().contains(notice) && label->styleSheet().contains(QStringLiteral("background-color"));
        };

        AccountSettings open(device);
        account->credentials()->persist();
        // The password is written last, once the certificate and the key had their answers.
        const auto writes = [&] { return keychain.calledKeys(Test::InMemoryKeychainStore::Operation::Write); };
        QTRY_VERIFY(writes().contains(entry(QStringLiteral("alice"))));
        // The key is asked for in the refused rows too, so a refused certificate or key does not
        // stop the writes that come after it.
        QVERIFY(writes().contains(entry(QStringLiteral("alice_clientKeyPEM"))));
        QCOMPARE(noticeShown(open), refused);
        AccountSettings later(device);
        QCOMPARE(noticeShown(later), refused);
    }

    // The folder menu's entries by the folder's state ("-" marks a disabled entry).
    void folderMenu_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("idle") << false << true
                              << QStringList { "Open folder", "Edit Ignored Files", "Create new folder",
                                               "Choose what to sync", "Force sync now", "Pause sync",
                                               "Remove folder sync connection" };
        // Seven entries for an idle folder and six for a paused one: "Force sync now" is missing
        // and "Resume sync" takes the place of "Pause sync". When signed out nothing is missing,
        // but two entries are disabled.
        QTest::newRow("paused") << true << true
                                << QStringList { "Open folder", "Edit Ignored Files", "Create new folder",
                                                 "Choose what to sync", "Resume sync", "Remove folder sync connection" };
        QTest::newRow("disconnected") << false << false
                                      << QStringList { "Open folder", "Edit Ignored Files", "Create new folder",
                                                       "-Choose what to sync", "-Force sync now", "Pause sync",
                                                       "Remove folder sync connection" };
    }

    void folderMenu()
    {
        QFETCH(bool, paused);
        QFETCH(bool, connected);
        QFETCH(QStringList, entries);
        Folder *folder = addFolder(QStringLiteral("docs"));
        folder->setSyncPaused(paused);
        page();
        // Signed out after the page has been built, so the menu has to follow the account's
        // present state and not the one at construction.
        if (!connected)
            _state->setState(AccountState::SignedOut);
        QMenu *menu = folderMenu(0);
        QVERIFY(menu);
        QCOMPARE(actionTexts(*menu), entries);
        screenshot(menu, connected ? QStringLiteral("folder-menu") : QStringLiteral("folder-menu-disconnected"));
        menu->close();
    }

    // A click on a folder row: the more-options button opens the folder menu, the message area
    // asks for the issues list, elsewhere the row expands only while connected.
    void clicksOnRows()
    {
        Folder *folder = addFolder(QStringLiteral("docs"));
        // Gives the row a message area to click on. It is set before page() so that the new page
        // finds the result already there.
        FolderTestAccess::syncResult(*folder).setStatus(SyncResult::Error);
        FolderTestAccess::syncResult(*folder).appendErrorString(QStringLiteral("The server refused the upload."));
        auto &settings = page();
        settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settings, Test::windowWaitMs));
        QSignalSpy issues(&settings, &AccountSettings::showIssuesList);
        auto *view = list();
        const QModelIndex row = model()->index(0, 0);
        const QRect rect = view->visualRect(row);
        // The slot receives just the index and takes the place of the click from the mouse cursor,
        // so the cursor is moved first. The window has to be exposed by then, because
        // mapToGlobal() depends on where it stands.
        const auto clickAt = [&](QPoint pos) {
            QCursor::setPos(view->viewport()->mapToGlobal(pos));
            QMetaObject::invokeMethod(&settings, "slotFolderListClicked", Q_ARG(QModelIndex, row));
        };

        clickAt(FolderStatusDelegate::moreOptionsButtonRect(rect, view->layoutDirection()).center());
        auto *menu = view->findChild<QMenu *>();
        QVERIFY(menu && menu->isVisible());
        menu->close();
        // Two pixels above the lower edge of the row. The messages are painted below the header,
        // so this point lies in the message area, while the point used further down, 10 pixels
        // below the upper edge, lies in the header.
        clickAt(QPoint(rect.left() + 60, rect.bottom() - 2));
        QCOMPARE(issues.count(), 1);
        QCOMPARE(issues.at(0).at(0).value<AccountState *>(), _state);

        const QPoint header(rect.left() + 60, rect.top() + 10);
        QVERIFY(view->isExpanded(row)); // the only folder opens with the page
        clickAt(header);
        QVERIFY(!view->isExpanded(row));
        clickAt(header);
        QVERIFY(view->isExpanded(row));
        // The row is open at this moment. Signed out, the click must leave it closed, whereas
        // while connected the second click opened it again.
        _state->setState(AccountState::SignedOut);
        clickAt(header);
        QVERIFY(!view->isExpanded(row));
    }

    // Adding a folder sync switches syncing off while the wizard is open; cancelling the wizard
    // (its first folder dialog) adds nothing and switches syncing on again.
    void addFolderCancelled()
    {
        page();
        // init() has switched syncing off. Without switching it on first, neither the change to
        // off while the wizard is open nor the return to on could be seen.
        FolderMan::instance()->setSyncEnabled(true);
        bool offWhileOpen = false;
        Test::whenModal<QFileDialog>([&](QFileDialog *dialog) {
            // Stored and checked later, as a QVERIFY in here would just leave the lambda. The
            // handler is armed before slotAddFolder is invoked so that it is ready for the first
            // file dialog.
            offWhileOpen = !FolderMan::instance()->isSyncEnabled();
            static_cast<QDialog *>(dialog)->reject();
        });
        QMetaObject::invokeMethod(_page.get(), "slotAddFolder");
        QVERIFY(QTest::qWaitFor([] { return FolderMan::instance()->isSyncEnabled(); }, 10000));
        QVERIFY(offWhileOpen);
        QVERIFY(FolderMan::instance()->map().isEmpty());
        // The wizard is not necessarily gone at the moment it is cancelled, so its disappearance
        // is waited for.
        QVERIFY(QTest::qWaitFor([&] { return !_page->findChild<QWizard *>(); }, 5000));
    }

    // Pausing an idle folder needs no question; resuming it neither.
    void pauseAndResume()
    {
        Folder *folder = addFolder(QStringLiteral("docs"));
        page();
        // The slots named "current folder" act on the list's current row, so it has to be chosen
        // before they are invoked.
        list()->setCurrentIndex(model()->index(0, 0));
        QMetaObject::invokeMethod(_page.get(), "slotEnableCurrentFolder", Q_ARG(bool, false));
        QVERIFY(folder->syncPaused());
        // The same call with the same argument now resumes: the slot flips the folder's paused
        // state, and the false does not name the state that is wanted.
        QMetaObject::invokeMethod(_page.get(), "slotEnableCurrentFolder", Q_ARG(bool, false));
        QVERIFY(!folder->syncPaused());
    }

    // Pausing a folder whose run goes on asks first: No leaves the run going and the folder
    // unpaused; Yes ends the run and pauses the folder.
    void pauseWhileSyncing()
    {
        Folder *folder = addFolder(QStringLiteral("docs"));
        // Before page(), so that the one held listing is the one of the folder's run and not one
        // of the page.
        QVERIFY(holdBusy(folder));
        page();
        list()->setCurrentIndex(model()->index(0, 0));
        // The question does not block, so the slot returns with the box open and openMessageBox()
        // can pick it up. Null means that no question was asked.
        const auto askToPause = [&] {
            QMetaObject::invokeMethod(_page.get(), "slotEnableCurrentFolder", Q_ARG(bool, false));
            return openMessageBox(QStringLiteral("Sync Running"));
        };

        auto *box = askToPause();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("The syncing operation is running.<br/>Do you want to terminate it?"));
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Yes));
        // While the question is open nothing has been decided, so the folder must not be paused
        // yet.
        QVERIFY(!folder->syncPaused());
        QVERIFY(Test::clickButton(*box, QStringLiteral("No")));
        QVERIFY(!folder->syncPaused());
        QVERIFY(folder->isBusy());

        box = askToPause();
        QVERIFY(box);
        QVERIFY(Test::clickButton(*box, QStringLiteral("Yes")));
        QVERIFY(folder->syncPaused());
        // The server would hold the listing for 60 seconds, so ending within 10 shows that Yes
        // stopped the run instead of the run finishing by itself.
        QVERIFY(QTest::qWaitFor([&] { return !folder->isBusy(); }, 10000));
    }

    // Removing a folder sync connection: Cancel keeps everything; the remove button removes the
    // folder and keeps its files.
    void removeFolder()
    {
        Folder *folder = addFolder(QStringLiteral("docs"));
        const QString local = folder->path();
        QVERIFY(Test::writeFile(local, QStringLiteral("keep.txt"), "kept"));
        page();
        // Created before both rounds, so the count of 1 at the end also says that Cancel sent no
        // change.
        QSignalSpy changed(_page.get(), &AccountSettings::folderChanged);
        list()->setCurrentIndex(model()->index(0, 0));

        QMetaObject::invokeMethod(_page.get(), "slotRemoveCurrentFolder");
        auto *box = openMessageBox(QStringLiteral("Confirm Folder Sync Connection Removal"));
        QVERIFY(box);
        QVERIFY(Test::clickButton(*box, QStringLiteral("Cancel")));
        QVERIFY(FolderMan::instance()->folder(QStringLiteral("docs")));

        QMetaObject::invokeMethod(_page.get(), "slotRemoveCurrentFolder");
        box = openMessageBox(QStringLiteral("Confirm Folder Sync Connection Removal"));
        QVERIFY(box);
        QVERIFY(Test::clickButton(*box, QStringLiteral("Remove Folder Sync Connection")));
        QVERIFY(!FolderMan::instance()->folder(QStringLiteral("docs")));
        QCOMPARE(changed.count(), 1);
        QVERIFY(QFile::exists(local + QStringLiteral("keep.txt")));
        // Just the add row is left.
        QCOMPARE(model()->rowCount(), 1);
    }

    // A folder removed by other means while the box is open is not removed again, and no other
    // folder loses its connection.
    void removeFolderGoneMeanwhile()
    {
        Folder *docs = addFolder(QStringLiteral("docs"));
        // The folder that must survive. Once docs is gone, music moves up to row 0, so a removal
        // that went by the remembered row would hit the wrong folder.
        addFolder(QStringLiteral("music"));
        page();
        list()->setCurrentIndex(model()->index(0, 0));
        QMetaObject::invokeMethod(_page.get(), "slotRemoveCurrentFolder");
        auto *box = openMessageBox(QStringLiteral("Confirm Folder Sync Connection Removal"));
        QVERIFY(box);
        // Done while the confirmation is still open. The docs pointer is not used after this call.
        FolderMan::instance()->removeFolder(docs);
        QVERIFY(Test::clickButton(*box, QStringLiteral("Remove Folder Sync Connection")));
        QVERIFY(FolderMan::instance()->folder(QStringLiteral("music")));
        QCOMPARE(model()->rowCount(), 2);
    }

    // The ignored-files editor of a folder writes "<path>.sync-exclude.lst" on OK only.
    void ignoredFilesDialog()
    {
        Folder *folder = addFolder(QStringLiteral("docs"));
        const QString file = folder->path() + QStringLiteral(".sync-exclude.lst");
        page();
        list()->setCurrentIndex(model()->index(0, 0));
        // Recognises the editor by the table inside it and needs it to be visible, so that the
        // cancelled editor, which may still exist, is not returned in the second round. The return
        // type is spelled out because one branch returns a QDialog pointer and the other nullptr.
        const auto openEditor = [&]() -> QDialog * {
            QMetaObject::invokeMethod(_page.get(), "slotEditCurrentIgnoredFiles");
            for (auto *widget : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<QDialog *>(widget);
                if (dialog && dialog->isVisible() && dialog->findChild<IgnoreListTableWidget *>())
                    return dialog;
            }
            return nullptr;
        };
        QDialog *editor = openEditor();
        QVERIFY(editor);
        editor->findChild<IgnoreListTableWidget *>()->appendPatternRow(QStringLiteral("*.tmp"), true, false);
        QVERIFY(Test::clickButton(*editor, QStringLiteral("Cancel")));
        // The same row is appended in both rounds, so the file's absence here and its content
        // after OK differ by the button alone.
        QVERIFY(!QFile::exists(file));

        editor = openEditor();
        QVERIFY(editor);
        editor->findChild<IgnoreListTableWidget *>()->appendPatternRow(QStringLiteral("*.tmp"), true, false);
        QVERIFY(Test::clickButton(*editor, QStringLiteral("OK")));
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll().contains("*.tmp"));
    }

    // The new-folder dialog: the free name, the live check and a created directory.
    void createFolder()
    {
        QTemporaryDir dir;
        // The dialog proposes the first free name: "New folder" and "New folder (2)" exist, so it
        // offers "New folder (3)". The whole name is selected, so that typing replaces it.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("New folder")));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("New folder (2)")));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Taken")));
        FolderCreationDialog dialog(dir.path());
        QSignalSpy created(&dialog, &FolderCreationDialog::folderCreated);
        auto *edit = child<QLineEdit>(dialog, "newFolderNameEdit");
        auto *ok = child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok);
        auto *snackbar = child<QWidget>(dialog, "errorSnackbar");
        QCOMPARE(edit->text(), QStringLiteral("New folder (3)"));
        QCOMPARE(edit->selectedText(), edit->text());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("%1 Create new folder").arg(Theme::instance()->appNameGUI()));
        QCOMPARE(dialog.width(), 626);
        // Measured while no error is shown. The dialog has to grow when the snackbar appears and
        // come back to exactly this height when it goes, with the width staying at 626.
        const int freeHeight = dialog.height();

        edit->setText(QStringLiteral("Taken"));
        QVERIFY(!snackbar->isHidden());
        QVERIFY(!ok->isEnabled());
        QVERIFY(dialog.height() > freeHeight);
        edit->setText(QStringLiteral("Photos"));
        QVERIFY(snackbar->isHidden());
        QVERIFY(ok->isEnabled());
        QCOMPARE(dialog.height(), freeHeight);
        QCOMPARE(dialog.width(), 626);

        dialog.show();
        ok->click();
        QCOMPARE(created.count(), 1);
        // The signal carries the full path of the new directory and not just its name.
        QCOMPARE(created.at(0).at(0).toString(), dir.path() + QStringLiteral("/Photos"));
        QVERIFY(QFileInfo(dir.path() + QStringLiteral("/Photos")).isDir());
    }

    // A name that leaves the destination or holds a path is refused like a name the file system
    // refuses: the critical box, nothing created anywhere.
    void createFolderRefusesPaths_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("notCreated");
        QTest::newRow("parent") << QStringLiteral("../outside") << QStringLiteral("../outside");
        QTest::newRow("nested") << QStringLiteral("Taken/inner") << QStringLiteral("Taken/inner");
    }

    void createFolderRefusesPaths()
    {
        QFETCH(QString, name);
        QFETCH(QString, notCreated);
        QTemporaryDir parent;
        // The destination is one level below the temporary directory, so "../outside" would still
        // land inside the temporary directory if it were created, and is removed with it.
        const QString destination = parent.path() + QStringLiteral("/sync");
        // "Taken" exists so that "Taken/inner" is a path the file system itself would accept. The
        // refusal can then come from nothing but the check of the name.
        QVERIFY(QDir().mkpath(destination + QStringLiteral("/Taken")));
        FolderCreationDialog dialog(destination);
        QSignalSpy created(&dialog, &FolderCreationDialog::folderCreated);
        child<QLineEdit>(dialog, "newFolderNameEdit")->setText(name);
        QString boxText;
        // Armed before accept(), because the critical box blocks until somebody presses OK. It
        // also hands back the text of the box.
        Test::pressOnNextMessageBox(QStringLiteral("OK"), &boxText);
        dialog.accept();
        QCOMPARE(boxText, QStringLiteral("Could not create a folder! Check your write permissions."));
        QCOMPARE(created.count(), 0);
        QVERIFY(!QFileInfo::exists(destination + QLatin1Char('/') + notCreated));
        // The dialog still closes as accepted, so callers must go by folderCreated and not by the
        // result code to know whether a directory was made.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // "Create new folder" from the folder menu opens the dialog on the folder's directory; OK
    // makes a real directory there.
    void createFolderFromMenu()
    {
        Folder *folder = addFolder(QStringLiteral("docs"));
        page();
        QMenu *menu = folderMenu(0);
        QVERIFY(menu);
        actionNamed(*menu, QStringLiteral("Create new folder"))->trigger();
        menu->close();
        // The dialog is a child of the page and does not block, so it is there to be found as soon
        // as the action has been triggered.
        auto *dialog = _page->findChild<FolderCreationDialog *>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        child<QDialogButtonBox>(*dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
        // The folder's directory has no "New folder" yet, so the proposed name carries no number.
        QVERIFY(QFileInfo(folder->path() + QStringLiteral("New folder")).isDir());
    }

    // Unchecking a sub-folder shows the apply bar with its warning; Apply hides it and writes
    // the black list.
    void selectiveSyncApply()
    {
        QVERIFY(QDir().mkpath(_fixture->serverRoot() + QStringLiteral("/Docs")));
        QVERIFY(QDir().mkpath(_fixture->serverRoot() + QStringLiteral("/Photos")));
        Folder *folder = addFolder(QStringLiteral("docs"));
        auto &settings = page();
        settings.show();
        const QModelIndex top = model()->index(0, 0);
        // The sub-folders come from the server after the row is opened, so their rows have to be
        // waited for. They arrive sorted, with Docs at row 0 and Photos at row 1, which is checked
        // below before the row is used.
        QVERIFY(Test::waitForSubFolders(*model(), top, 2));
        const QModelIndex photos = model()->index(1, 0, top);
        QVERIFY(photos.data().toString().startsWith(QStringLiteral("Photos")));

        auto *status = child<QWidget>(settings, "selectiveSyncStatus");
        auto *label = child<QWidget>(settings, "selectiveSyncLabel");
        auto *apply = child<QPushButton>(settings, "selectiveSyncApply");
        // Does what a click on the check box would do to the model. The page is shown in this
        // test, so isVisible() can be used for the bar that appears.
        model()->setData(photos, Qt::Unchecked, Qt::CheckStateRole);
        QVERIFY(status->isVisible());
        QVERIFY(label->isVisible());
        QVERIFY(apply->isEnabled());
        screenshot(&settings, QStringLiteral("apply-bar"));

        apply->click();
        QVERIFY(status->isHidden());
        QVERIFY(label->isHidden());
        QVERIFY(!apply->isEnabled());
        bool ok = false;
        // The list holds folder paths with a closing slash, so the unchecked "Photos" is stored as
        // "Photos/".
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::BlackList, &ok),
                 QStringList { QStringLiteral("Photos/") });
    }

    // The big-folder notice: the lead-in by the settings and the grown-in-size sentence.
    void bigFolderNotice_data()
    {
        // An undecided folder that is also on the black list was held back as too big; one that is
        // undecided but not on the black list has grown. In the row "both", A/ is on both lists
        // and goes to the first sentence, while B/ is just undecided and goes to the second. The
        // names lose their closing slash.
        QTest::addColumn<QStringList>("undecided");
        QTest::addColumn<QStringList>("blackList");
        QTest::addColumn<bool>("confirmExternal");
        QTest::addColumn<QString>("notice");
        QTest::newRow("none") << QStringList() << QStringList() << false << QString();
        QTest::newRow("too big") << QStringList { "Big/" } << QStringList { "Big/" } << false
                                 << QStringLiteral("There are folders that were not synchronized because they are too big: Big");
        QTest::newRow("too big or external") << QStringList { "Big/" } << QStringList { "Big/" } << true
                                             << QStringLiteral("There are folders that were not synchronized because they are too big or external storages: Big");
        QTest::newRow("grown") << QStringList { "Big/" } << QStringList() << false
                               << QStringLiteral("There are folders that have grown in size beyond 500MB: Big");
        QTest::newRow("both") << QStringList { "A/", "B/" } << QStringList { "A/" } << false
                              << QStringLiteral("There are folders that were not synchronized because they are too big: A\n"
                                                "There are folders that have grown in size beyond 500MB: B");
    }

    void bigFolderNotice()
    {
        QFETCH(QStringList, undecided);
        QFETCH(QStringList, blackList);
        QFETCH(bool, confirmExternal);
        QFETCH(QString, notice);
        ConfigFile cfg;
        cfg.setConfirmExternalStorage(confirmExternal);
        // The limit is the source of the "500MB" in the expected sentence. Both settings are
        // written in each row before the page is built, so no row depends on what the one before
        // it left.
        cfg.setNewBigFolderSizeLimit(true, 500);
        Folder *folder = addFolder(QStringLiteral("docs"));
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::UndecidedList, undecided);
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::BlackList, blackList);
        auto &settings = page();
        QCOMPARE(child<QLabel>(settings, "selectiveSyncNotification")->text(), notice);
        // The notice's panel must be hidden exactly when there is no text to show.
        QCOMPARE(child<QWidget>(settings, "bigFolderUi")->isHidden(), notice.isEmpty());
    }

    // "Synchronize all" takes a listed undecided folder off the black list and its name becomes a
    // link that selects its row.
    void bigFolderSyncAll()
    {
        // The directory has to exist on the server: the name becomes a link once its row is
        // listed. In bigFolderNotice() no such directory is made and the name stays plain text.
        QVERIFY(QDir().mkpath(_fixture->serverRoot() + QStringLiteral("/Big")));
        Folder *folder = addFolder(QStringLiteral("docs"));
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::UndecidedList, { QStringLiteral("Big/") });
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::BlackList, { QStringLiteral("Big/") });
        auto &settings = page();
        settings.show();
        const QModelIndex top = model()->index(0, 0);
        QVERIFY(Test::waitForSubFolders(*model(), top, 1));
        auto *notice = child<QLabel>(settings, "selectiveSyncNotification");
        QVERIFY(QTest::qWaitFor([&] { return notice->text().contains(QStringLiteral("<a href=\"Big?folder=docs\">Big</a>")); }));
        screenshot(&settings, QStringLiteral("big-folder"));
        // The link holds the path and, after "folder=", the alias, so the slot can find the row
        // among several folders.
        QMetaObject::invokeMethod(&settings, "slotLinkActivated", Q_ARG(QString, QStringLiteral("Big?folder=docs")));
        QVERIFY(list()->currentIndex().data().toString().startsWith(QStringLiteral("Big")));

        child<QPushButton>(settings, "bigFolderSyncAll")->click();
        bool ok = false;
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::BlackList, &ok), QStringList());
        QVERIFY(child<QWidget>(settings, "bigFolderUi")->isHidden());
    }

    // A second black-list update for a folder whose sync is still stopping is refused; the
    // first runs once the sync has finished.
    void terminateThenUpdateOnce()
    {
        // The folder has no run going here. The test plays the end of the stopping run by emitting
        // syncFinished itself, which lets it look at the black list before and after.
        Folder *folder = addFolder(QStringLiteral("docs"));
        page();
        const QStringList first { QStringLiteral("A/") };
        QMetaObject::invokeMethod(_page.get(), "folderTerminateSyncAndUpdateBlackList", Q_ARG(QStringList, first),
                                  Q_ARG(TDC::Folder *, folder), Q_ARG(QStringList, QStringList()));
        // Slots invoked by name match the text of the argument types, hence the written-out
        // TDC::Folder pointer type in the macros.
        QMetaObject::invokeMethod(_page.get(), "folderTerminateSyncAndUpdateBlackList",
                                  Q_ARG(QStringList, QStringList { QStringLiteral("B/") }), Q_ARG(TDC::Folder *, folder),
                                  Q_ARG(QStringList, QStringList()));
        bool ok = false;
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::BlackList, &ok), QStringList());
        emit folder->syncFinished(SyncResult());
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::BlackList, &ok), first);
        // Emptied by hand so that the second syncFinished shows whether something is still
        // connected: a lasting connection would write "A/" again, and a queued second update would
        // write "B/".
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::BlackList, {});
        emit folder->syncFinished(SyncResult());
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::BlackList, &ok), QStringList());
    }

    // Switching an idle folder to virtual files after the experimental question: the former
    // black-list entries found inside the folder are pinned online-only (without their "/"),
    // the black list is emptied; switching back keeps the black list empty.
    void virtualFilesOnAndOff()
    {
        Folder *folder = addFolder(QStringLiteral("docs"));
        QVERIFY(QDir(folder->path()).mkdir(QStringLiteral("A")));
        // A exists in the local folder and Gone does not. Both leave the black list, but there is
        // just A to be pinned.
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::BlackList, { QStringLiteral("A/"), QStringLiteral("Gone/") });
        auto &settings = page();
        list()->setCurrentIndex(model()->index(0, 0));

        QMetaObject::invokeMethod(&settings, "slotEnableVfsCurrentFolder");
        auto *ask = openMessageBox(QStringLiteral("Enable experimental feature?"));
        QVERIFY(ask);
        QVERIFY(Test::clickButton(*ask, QStringLiteral("Enable experimental placeholder mode")));
        QVERIFY(folder->virtualFilesEnabled());
        bool ok = false;
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::BlackList, &ok), QStringList());
        // Asked without the slash that the black list entry "A/" had, because pin states are
        // stored under plain paths.
        QCOMPARE(*folder->vfs()->pinState(QStringLiteral("A")), PinState::OnlineOnly);
        QVERIFY(child<QWidget>(settings, "selectiveSyncStatus")->isHidden());

        QMetaObject::invokeMethod(&settings, "slotDisableVfsCurrentFolder");
        auto *confirm = openMessageBox(QStringLiteral("Disable virtual file support?"));
        QVERIFY(confirm);
        QVERIFY(Test::clickButton(*confirm, QStringLiteral("Disable support")));
        QVERIFY(!folder->virtualFilesEnabled());
        // The black list was emptied when virtual files were switched on, and the former entries
        // must not come back when they are switched off.
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::BlackList, &ok), QStringList());
    }

    // Switching a folder to virtual files while its run goes on stops the run and switches once
    // the run has ended, never during it.
    void virtualFilesWhileSyncing()
    {
        Folder *folder = addFolder(QStringLiteral("docs"));
        QVERIFY(QDir(folder->path()).mkdir(QStringLiteral("A")));
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::BlackList, { QStringLiteral("A/") });
        QVERIFY(holdBusy(folder));
        auto &settings = page();
        list()->setCurrentIndex(model()->index(0, 0));
        int runsEnded = 0;
        bool switchedBeforeTheEnd = false;
        // Connected before the slot is invoked, so for each syncFinished it runs ahead of
        // connections the slot makes. It therefore sees whether the folder had been switched
        // before the run's end was announced.
        const auto watch = connect(folder, &Folder::syncFinished, this, [&] {
            ++runsEnded;
            switchedBeforeTheEnd = folder->virtualFilesEnabled();
        });

        QMetaObject::invokeMethod(&settings, "slotEnableVfsCurrentFolder");
        auto *ask = openMessageBox(QStringLiteral("Enable experimental feature?"));
        QVERIFY(ask);
        QVERIFY(Test::clickButton(*ask, QStringLiteral("Enable experimental placeholder mode")));
        // Less than the 60 seconds for which the server holds the listing, so the run must have
        // been stopped for this to succeed.
        QVERIFY(QTest::qWaitFor([&] { return folder->virtualFilesEnabled(); }, 10000));
        // The lambda refers to local variables while its context object, the test class, lives on.
        // Without disconnecting, the next syncFinished after this test would write to variables
        // that no longer exist.
        disconnect(watch);
        QCOMPARE(runsEnded, 1);
        QVERIFY(!switchedBeforeTheEnd);
        bool ok = false;
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::BlackList, &ok), QStringList());
        QCOMPARE(*folder->vfs()->pinState(QStringLiteral("A")), PinState::OnlineOnly);
    }

    // A visible tooltip follows tooltip changes of the row under the cursor and of several rows
    // at once; a change of another single row, or of another role, leaves it as it is.
    void toolTipFollowsRowUnderCursor()
    {
        // A model and view of its own, without the page, so that the test decides which rows and
        // roles are announced as changed.
        QStandardItemModel rows;
        rows.appendRow(new QStandardItem(QStringLiteral("first")));
        rows.appendRow(new QStandardItem(QStringLiteral("second")));
        rows.item(0)->setToolTip(QStringLiteral("first tip"));
        rows.item(1)->setToolTip(QStringLiteral("second tip"));
        QTreeView view;
        view.setModel(&rows);
        new ToolTipUpdater(&view);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view, Test::windowWaitMs));
        const QPoint at = view.visualRect(rows.index(0, 0)).center();
        const QPoint global = view.viewport()->mapToGlobal(at);
        QCursor::setPos(global);
        if (QCursor::pos() != global)
            QSKIP("the cursor cannot be placed on this platform");
        // The tooltip event is sent by hand instead of waiting for the hover delay. The cursor
        // must really stand over row 0 as well, since that is how the row that matters is found;
        // where it cannot be placed, the test is skipped.
        QHelpEvent help(QEvent::ToolTip, at, global);
        QApplication::sendEvent(view.viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("first tip"));

        rows.item(1)->setToolTip(QStringLiteral("second tip changed"));
        QCOMPARE(QToolTip::text(), QStringLiteral("first tip"));
        rows.item(0)->setToolTip(QStringLiteral("first tip changed"));
        QCOMPARE(QToolTip::text(), QStringLiteral("first tip changed"));

        // With signals blocked the new tip is stored but not announced. The hand-made signals then
        // separate the cases: a change of the display role must not refresh the tooltip, one of
        // the tooltip role over rows 0 to 1 must.
        rows.blockSignals(true);
        rows.item(0)->setToolTip(QStringLiteral("first tip, told late"));
        rows.blockSignals(false);
        emit rows.dataChanged(rows.index(0, 0), rows.index(0, 0), { Qt::DisplayRole });
        QCOMPARE(QToolTip::text(), QStringLiteral("first tip changed"));
        emit rows.dataChanged(rows.index(0, 0), rows.index(1, 0), { Qt::ToolTipRole });
        QCOMPARE(QToolTip::text(), QStringLiteral("first tip, told late"));
        // Tooltips are global to the application, so this one is put away before the next test.
        QToolTip::hideText();
    }

    // In a right-to-left layout a folder row is mirrored: the status icon and the more-options
    // button stand at the mirrored places, and a click on the button's mirrored place opens the
    // folder menu while its left-to-right place does not.
    void rightToLeft()
    {
        addFolder(QStringLiteral("docs"));
        auto &settings = page();
        settings.setLayoutDirection(Qt::RightToLeft);
        settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settings, Test::windowWaitMs));
        auto *view = list();
        QCOMPARE(view->layoutDirection(), Qt::RightToLeft);
        const QModelIndex index = model()->index(0, 0);
        const QRect row = view->visualRect(index);
        const QRect ltrButton = FolderStatusDelegate::moreOptionsButtonRect(row, Qt::LeftToRight);
        const QRect rtlButton = FolderStatusDelegate::moreOptionsButtonRect(row, Qt::RightToLeft);
        // Mirrors the rectangle inside the row. In a row from x 0 to 599, a button from 560 to 589
        // would move to 10 to 39: its distance from one edge becomes its distance from the other,
        // and its size stays.
        QCOMPARE(rtlButton, QStyle::visualRect(Qt::RightToLeft, row, ltrButton));
        QVERIFY(rtlButton.right() < row.center().x());

        // the row painted in both directions: the status icon and the button swap sides, each
        // drawn alike at its mirrored place
        const QRect local(QPoint(0, 0), row.size());
        // Lets the delegate paint the row alone into an image, with the row's corner at (0, 0).
        // The background is transparent, so a pixel with some alpha is one that the delegate has
        // painted, which is what hasInk looks for.
        const auto paintRow = [&](Qt::LayoutDirection direction) {
            QImage image(local.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            QStyleOptionViewItem option;
            option.initFrom(view);
            option.widget = view;
            option.rect = local;
            option.direction = direction;
            view->itemDelegate()->paint(&painter, option, index);
            return image;
        };
        const auto hasInk = [](const QImage &image) {
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (qAlpha(image.pixel(x, y)) != 0)
                        return true;
                }
            }
            return false;
        };
        const QImage ltr = paintRow(Qt::LeftToRight);
        const QImage rtl = paintRow(Qt::RightToLeft);
        QFont text = view->font();
        text.setPixelSize(16);
        // Repeats the delegate's measure for the icon's place: half the title's height from the
        // left, the same plus 4 from the top, 24 by 24 pixels. If the delegate's layout changes,
        // this has to change with it.
        const int titleMargin = QFontMetrics(FolderStatusDelegate::makeTitleFont(text)).height() / 2;
        const QRect icon(titleMargin, titleMargin + 4, 24, 24);
        // From the list's coordinates to those of the image, whose origin is the row's corner.
        const QRect button = ltrButton.translated(-row.topLeft());
        // Checked before the comparison, because two empty cuttings would be equal too.
        QVERIFY(hasInk(ltr.copy(icon)));
        QCOMPARE(rtl.copy(QStyle::visualRect(Qt::RightToLeft, local, icon)), ltr.copy(icon));
        // the button's look follows the mouse, so only its place is compared
        QVERIFY(hasInk(ltr.copy(button)));
        QVERIFY(hasInk(rtl.copy(QStyle::visualRect(Qt::RightToLeft, local, button))));

        const auto clickAt = [&](QPoint pos) {
            QCursor::setPos(view->viewport()->mapToGlobal(pos));
            QMetaObject::invokeMethod(&settings, "slotFolderListClicked", Q_ARG(QModelIndex, index));
            auto *menu = view->findChild<QMenu *>();
            // A closed menu from an earlier click may still be a child of the list, so being found
            // is not enough and it has to be visible.
            const bool opened = menu && menu->isVisible();
            if (menu)
                menu->close();
            return opened;
        };
        // The clicks are found through the mouse cursor. They are left out when the platform is
        // offscreen and the cursor stands at (0, 0); the comparisons of the painted row above are
        // made in either case.
        if (QCursor::pos() != QPoint(0, 0) || QGuiApplication::platformName() != QLatin1String("offscreen")) {
            QVERIFY(!clickAt(ltrButton.center()));
            QVERIFY(clickAt(rtlButton.center()));
        }
        screenshot(&settings, QStringLiteral("right-to-left"));
    }

    // A folder row without messages is exactly the header high; messages add their wrapped lines.
    void rowHeights()
    {
        addFolder(QStringLiteral("docs"));
        page();
        QStyleOptionViewItem option;
        option.font = list()->font();
        option.rect = QRect(0, 0, 600, 10);
        FolderStatusDelegate delegate;
        QFont text = option.font;
        text.setPixelSize(16);
        const QFontMetrics fm(text);
        const QFontMetrics titleFm(FolderStatusDelegate::makeTitleFont(text));
        // The header is the title's height and half of it again, two text lines, and three
        // quarters of a line. The division comes before the multiplication: with a title of 22 and
        // a line of 19 it is 22 + 11 + 38 + (19 / 4) * 3 = 83, where the last term is 12 and not
        // 14.
        const int header = titleFm.height() + titleFm.height() / 2 + 2 * fm.height() + (fm.height() / 4) * 3;
        QCOMPARE(delegate.sizeHint(option, model()->index(0, 0)).height(), header);
        // the hit areas are measured with the brand font at its default size
        const QFont brand(QStringLiteral("Segoe UI"));
        const QFontMetrics brandFm(brand);
        const QFontMetrics brandTitleFm(FolderStatusDelegate::makeTitleFont(brand));
        // The same sum as above, moved down by the 10 at which this row begins: the messages start
        // right where the header ends.
        QCOMPARE(FolderStatusDelegate::messagesAreaRect(QRect(0, 10, 600, 200)).top(),
                 10 + brandTitleFm.height() + brandTitleFm.height() / 2 + 2 * brandFm.height() + (brandFm.height() / 4) * 3);
    }

    // The cursor over a folder row: the pointing hand over the more-options button and the
    // message area, the arrow elsewhere and over the add row.
    void cursorOverRows()
    {
        addFolder(QStringLiteral("docs"));
        auto &settings = page();
        settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settings, Test::windowWaitMs));
        auto *view = list();
        const QRect row = view->visualRect(model()->index(0, 0));
        const QRect button = FolderStatusDelegate::moreOptionsButtonRect(row, view->layoutDirection());
        const QRect add = view->visualRect(model()->index(1, 0));
        const auto cursorAt = [&](QPoint pos) {
            QCursor::setPos(view->viewport()->mapToGlobal(pos));
            // The hover event is delivered by hand, so the test does not depend on the platform
            // sending one for the moved cursor. The cursor and the event carry the same place.
            QHoverEvent move(QEvent::HoverMove, pos, view->viewport()->mapToGlobal(pos), pos);
            QApplication::sendEvent(view, &move);
            return view->cursor().shape();
        };
        if (QCursor::pos() != QPoint(0, 0) || QGuiApplication::platformName() != QLatin1String("offscreen")) {
            QCOMPARE(cursorAt(button.center()), Qt::PointingHandCursor);
            QCOMPARE(cursorAt(QPoint(row.left() + 40, row.top() + 10)), Qt::ArrowCursor);
            QCOMPARE(cursorAt(add.center()), Qt::ArrowCursor);
        }
    }

    // End-to-end encryption on the page: the set-up shows the mnemonic once, then an empty
    // sub-folder is encrypted on the server and shows the lock; a folder whose only entry is
    // hidden still counts as holding contents.
    void encryption()
    {
        // Declared first so that it is still there when the rest of the test has ended. The
        // mnemonic and keys made here stay out of the machine's keychain.
        Test::InMemoryKeychainStore keychain;
        keychain.install();
        Test::setE2eeApiVersion(_state->account(), QStringLiteral("2.0"));
        QVERIFY(QDir().mkpath(_fixture->serverRoot() + QStringLiteral("/Secret")));
        QVERIFY(QDir().mkpath(_fixture->serverRoot() + QStringLiteral("/Hidden")));
        Folder *folder = addFolder(QStringLiteral("docs"));
        folder->setIgnoreHiddenFiles(false);
        // A real run brings Secret and Hidden down from the server, so the local directory exists
        // when the hidden file is written into it. As the file is written after the run, it lies
        // just on the local side.
        QVERIFY(Test::FolderFixture::runSync(*folder));
        QVERIFY(Test::writeFile(folder->path(), QStringLiteral("Hidden/.cache"), "plain"));

        auto *e2e = _state->account()->e2e();
        // Spied before the page is built, since the page starts its first look for the keys
        // itself. "Set up encryption" is pressed after that look has ended; the press during the
        // look is the subject of encryptionSetUpDuringFirstCheck().
        QSignalSpy firstRun(e2e, &ClientSideEncryption::initializationFinished);
        auto &settings = page();
        settings.show();
        // the page's own first look for keys finds none on the server
        QVERIFY(firstRun.wait(60000));
        QVERIFY(!e2e->isInitialized());
        QPushButton *setUp = encryptionButton(settings, QStringLiteral("Set up encryption"));
        QVERIFY(setUp);
        QSignalSpy wantsSync(_state->account().data(), &Account::wantsFoldersSynced);
        QString mnemonic;
        // Starts as true, so the check below fails as well if the mnemonic dialog was not answered
        // at all. It becomes false when, with the dialog still open, no sync has been asked for
        // yet.
        bool syncAskedBeforeClose = true;
        Test::answerNextModalWidget([&](QWidget *widget) {
            if (widget->objectName() != QLatin1String("Dialog"))
                return false;
            mnemonic = child<QLineEdit>(*widget, "lineEdit")->text();
            syncAskedBeforeClose = !wantsSync.isEmpty();
            screenshot(widget, QStringLiteral("mnemonic"));
            qobject_cast<QDialog *>(widget)->accept();
            return true;
        });
        setUp->click();
        QVERIFY(QTest::qWaitFor([&] { return e2e->isInitialized() && !wantsSync.isEmpty(); }, 60000));
        QCOMPARE(mnemonic, e2e->getMnemonic());
        QVERIFY(!syncAskedBeforeClose);

        const QModelIndex top = model()->index(0, 0);
        list()->expand(top);
        QVERIFY(Test::waitForSubFolders(*model(), top, 2));
        // The sub-folder menu blocks inside the slot, so its answer is armed first. The invocation
        // comes back after "Encrypt" has been triggered and the menu closed. The index is looked
        // up anew by path for each call.
        const auto encryptRow = [&](const QString &name) {
            const QModelIndex index = model()->indexForPath(folder, name);
            list()->setCurrentIndex(index);
            answerNextPopup([](QMenu *menu) { actionNamed(*menu, QStringLiteral("Encrypt"))->trigger(); });
            QMetaObject::invokeMethod(&settings, "slotSubfolderContextMenuRequested", Q_ARG(QModelIndex, index),
                                      Q_ARG(QPoint, QPoint()));
        };

        QString refusal;
        // The refusal box opens from within the triggered action and blocks, so its OK has to be
        // arranged before encryptRow() is called.
        Test::pressOnNextMessageBox(QStringLiteral("OK"), &refusal);
        encryptRow(QStringLiteral("Hidden"));
        QCOMPARE(refusal, QStringLiteral("You cannot encrypt a folder with contents, please remove the files.\nWait "
                                         "for the new sync, then encrypt it."));

        encryptRow(QStringLiteral("Secret"));
        QMessageBox *confirm = nullptr;
        // Here "End-to-end Encryption" is the box's text and not its title, so openMessageBox(),
        // which compares titles, cannot be used. The box may appear after a while, hence the
        // waiting.
        QVERIFY(QTest::qWaitFor([&] {
            for (auto *widget : QApplication::topLevelWidgets()) {
                if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()
                    && box->text() == QStringLiteral("End-to-end Encryption"))
                    confirm = box;
            }
            return confirm != nullptr;
        }));
        QVERIFY(Test::clickButton(*confirm, QStringLiteral("Encrypt folder")));
        auto *files = server().state().files(QStringLiteral("alice"));
        // The server's own view is waited for first, then the row's. The record is fetched afresh
        // in each round, because listing the folder again replaces the records and an old pointer
        // would dangle.
        QVERIFY(QTest::qWaitFor([&] { return files->metadata({ QStringLiteral("Secret") }).encrypted; }, 20000));
        QVERIFY(QTest::qWaitFor([&] {
            const auto *record = model()->recordForIndex(model()->indexForPath(folder, QStringLiteral("Secret")));
            return record && record->_encrypted;
        }, 20000));
        screenshot(&settings, QStringLiteral("encrypted"));
    }

    // The sub-folder menu blocks; a relist while it is open drops the record it was opened on:
    // its actions then find nothing and do nothing.
    void subFolderMenuAfterRelist()
    {
        // after encryption(): the account's encryption is set up
        Test::setE2eeApiVersion(_state->account(), QStringLiteral("2.0"));
        QVERIFY(QDir().mkpath(_fixture->serverRoot() + QStringLiteral("/Docs")));
        addFolder(QStringLiteral("docs"));
        auto &settings = page();
        settings.show();
        const QModelIndex top = model()->index(0, 0);
        QVERIFY(Test::waitForSubFolders(*model(), top, 1));
        const QModelIndex docs = model()->index(0, 0, top);
        QVERIFY(model()->recordForIndex(docs));
        QCOMPARE(model()->rowKind(docs), FolderStatusModel::SubFolderRow);
        list()->setCurrentIndex(docs);
        QStringList entries;
        bool boxShown = false;
        answerNextPopup([&](QMenu *menu) {
            entries = actionTexts(*menu);
            // Throws away the records while the slot that opened the menu is still waiting for it.
            // The docs index from above is stale after this too, which is why nothing below uses
            // it once the call has returned.
            model()->resetFolders();
            if (auto *encrypt = actionNamed(*menu, QStringLiteral("Encrypt")))
                encrypt->trigger();
        });
        QVERIFY(QMetaObject::invokeMethod(&settings, "slotSubfolderContextMenuRequested", Q_ARG(QModelIndex, docs),
                                          Q_ARG(QPoint, QPoint())));
        // Shows that the menu really offered the entry. Otherwise the missing box at the end could
        // simply mean that there had been nothing to trigger.
        QVERIFY(entries.contains(QStringLiteral("Encrypt")));
        QVERIFY(entries.contains(QStringLiteral("Edit Ignored Files")));
        // "Encrypt" on a living record ends in a message box, as encryption() shows, so a visible
        // box would mean that the action still found one.
        for (auto *widget : QApplication::topLevelWidgets())
            boxShown = boxShown || (qobject_cast<QMessageBox *>(widget) && widget->isVisible());
        QVERIFY(!boxShown);
    }

    // A running download shows in its folder's row while its bytes come in: the file in
    // transfer, the amount done of the whole and the bar's percentage, all growing; the row is
    // back to its plain look once the run ends.
    void progressWhileDownloading()
    {
        const QByteArray video(512 * 1024, 'v');
        QVERIFY(Test::writeFile(_fixture->serverRoot(), QStringLiteral("Video.mp4"), video));
        Folder *folder = addFolder(QStringLiteral("docs"));
        // Slowed down so that the row can be read several times in the middle of the download; at
        // full speed the file could be there before the first look.
        auto slow = Test::faultOn("GET", QStringLiteral("*/Video.mp4"));
        slow.trickleMs = 20;
        slow.trickleBytes = 8 * 1024; // 64 pieces: about 1.3 s
        server().state().addFault(slow);
        auto &settings = page();
        settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settings, Test::windowWaitMs));
        // A persistent index, because it is read throughout the run and has to keep to the
        // folder's row if the model changes around it.
        const QPersistentModelIndex row = model()->index(0, 0);
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();

        const auto itemText = [&] { return row.data(FolderStatusModel::ItemTextRole).toString(); };
        const auto percent = [&] { return row.data(FolderStatusModel::OverallPercentRole).toInt(); };
        QVERIFY(QTest::qWaitFor([&] { return itemText().contains(QStringLiteral("Video.mp4")) && percent() > 0; }, 10000));
        const int first = percent();
        // At 100 there would be nothing left to grow, and the check for a higher value below could
        // not be met.
        QVERIFY2(first < 100, qPrintable(itemText()));
        QVERIFY(itemText().startsWith(QStringLiteral("Downloading")));
        QVERIFY(row.data(FolderStatusModel::OverallTextRole).toString().contains(QStringLiteral("file 1 of 1")));
        QVERIFY(QTest::qWaitFor([&] { return percent() > first && percent() < 100; }, 10000));
        QTest::qWait(50);
        screenshot(&settings, QStringLiteral("progress"));

        // The run may have ended during the waiting above. wait() looks for a new signal, so
        // without the count it would run into its limit although the run is done.
        QVERIFY(finished.count() > 0 || finished.wait(20000));
        QVERIFY(itemText().isEmpty());
        QVERIFY(row.data(FolderStatusModel::OverallTextRole).toString().isEmpty());
        QFile local(folder->path() + QStringLiteral("Video.mp4"));
        QVERIFY(local.open(QIODevice::ReadOnly));
        // The whole file has to arrive unchanged from its many small pieces.
        QCOMPARE(local.readAll(), video);
    }

    // The folder's state icon and the add row's icon stand out from the list in either mode, and
    // follow switches of the mode while the page is shown (icons read from a contrast of 3).
    // The icons' places are the delegate's: the title margin, and half the add row's title height.
    void iconsReadInBothModes()
    {
        addFolder(QStringLiteral("docs"));
        auto &settings = page();
        settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settings, Test::windowWaitMs));
        auto *view = list();
        QFont text = view->font();
        text.setPixelSize(16);
        const int titleMargin = QFontMetrics(FolderStatusDelegate::makeTitleFont(text)).height() / 2;
        QFont addTitle = text;
        addTitle.setWeight(QFont::DemiBold);
        addTitle.setPixelSize(20);
        const int addMargin = QFontMetrics(addTitle).height() / 2;
        const QRect folderRow = view->visualRect(model()->index(0, 0));
        const QRect addRow = view->visualRect(model()->index(1, 0));
        const QList<std::pair<QString, QRect>> icons{
            {QStringLiteral("state"), QRect(folderRow.left() + titleMargin, folderRow.top() + titleMargin + 4, 24, 24)},
            {QStringLiteral("add"), QRect(addRow.left() + addMargin, addRow.top() + addMargin, 32, 32)}};
        // Light is the starting point left by cleanup(), so the order dark, light, dark takes the
        // open page through switches in both directions.
        for (const bool dark : {true, false, true}) {
            Test::setDarkMode(dark);
            settings.slotStyleChanged(); // as the settings window passes a switch on to its pages
            const QImage shot = view->viewport()->grab().toImage();
            for (const auto &[name, rect] : icons) {
                // Sampled 4 pixels to the left of the icon at half its height, which is inside the
                // margin and so plain background. Its colour is checked first, because the
                // contrast is measured against it.
                const QColor background = shot.pixelColor(rect.left() - 4, rect.center().y());
                QCOMPARE(background.name(), dark ? QStringLiteral("#1e2126") : QStringLiteral("#ffffff"));
                const auto contrast = Test::highestContrast(shot, rect, background);
                QVERIFY2(contrast >= 3, qPrintable(QStringLiteral("%1 icon: %2 in %3 mode").arg(name).arg(contrast)
                                                       .arg(dark ? "dark" : "light")));
            }
        }
        // The last round was a dark one, hence the name.
        screenshot(&settings, QStringLiteral("icons-dark"));
    }

    // The page as a user meets it: light and dark, with two folders, one of them syncing.
    void looks()
    {
        QVERIFY(QDir().mkpath(_fixture->serverRoot() + QStringLiteral("/Docs")));
        addFolder(QStringLiteral("docs"));
        addFolder(QStringLiteral("music"), QStringLiteral("/Music"));
        // the quota the server reports for alice: 3 GB of 10 GB
        TDC::Test::answer(server(), "GET", QStringLiteral("/ocs/v1.php/cloud/user"), 200,
                     R"({"ocs":{"meta":{"status":"ok","statuscode":100,"message":"OK"},"data":)"
                     R"({"id":"alice","display-name":"Alice","quota":{"used":3221225472,"quota":10737418240}}}})",
                     { { "Content-Type", "application/json" } });
        for (const bool dark : { false, true }) {
            Test::setDarkMode(dark);
            // A new page for either mode; assigning it destroys the one of the round before.
            auto &settings = page();
            settings.show();
            QVERIFY(QTest::qWaitForWindowExposed(&settings, Test::windowWaitMs));
            list()->expand(model()->index(0, 0));
            list()->expand(model()->index(1, 0));
            // docs shows the server's root, where Docs and Music lie, and music shows the empty
            // Music directory: 2 + 0 rows. The sum is reached when the listing of the root has
            // come in.
            QVERIFY(QTest::qWaitFor(
                [&] { return model()->rowCount(model()->index(0, 0)) + model()->rowCount(model()->index(1, 0)) == 2; },
                10000));
            // The reported 3221225472 and 10737418240 bytes are 3 and 10 times 1024 * 1024 * 1024,
            // which the line shows as 3 GB and 10 GB. Here the quota comes over the network and
            // not through slotUpdateQuota() called by the test, so it has to be waited for.
            QVERIFY(QTest::qWaitFor([&] { return connectText().contains(QStringLiteral("(3 GB of 10 GB in use).")); }, 10000));
            QTest::qWait(50);
            screenshot(&settings, dark ? QStringLiteral("dark") : QStringLiteral("light"));
        }
    }
};

QTEST_MAIN(TestAccountSettings)
#include "tst_accountsettings.moc"
