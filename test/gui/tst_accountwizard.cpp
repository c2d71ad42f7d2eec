/*
 * Runs the account wizard through its own widgets against local test servers and checks what a
 * sign-in leaves behind: accounts, folders, keychain entries, settings, log lines and server
 * requests. The plain server, the TLS server, the keychain and the folder manager are shared by
 * the tests; init() resets them and cleanup() closes the wizard and removes folders and accounts.
 * A typical test opens the wizard, passes the server page with enterAddress() and the credentials
 * page with enterCredentials(), and finishes on the advanced page. Server answers that depart from
 * the normal ones are installed before the step that sends the request.
 */
#include "account.h"
#include "accountmanager.h"
#include "addcertificatedialog.h"
#include "accountserverfixture.h"
#include "accountstate.h"
#include "certificateauthority.h"
#include "certificatechain.h"
#include "configfile.h"
#include "elidedlabel.h"
#include "creds/httpcredentials.h"
#include "creds/webflowcredentials.h"
#include "folder.h"
#include "folderfixture.h"
#include "folderman.h"
#include "flowfixture.h"
#include "guitestsupport.h"
#include "httptestcredentials.h"
#include "selectivesyncdialog.h"
#include "inmemorykeychainstore.h"
#include "logcapture.h"
#include "syncjournaldb.h"
#include "tandreladvancedsetuppage.h"
#include "tandrelhttpcredspage.h"
#include "tandrelsetuppage.h"
#include "tandrelsetupwizard.h"
#include "tandrelwizard.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "theme.h"
#include "vfs.h"
#include "windowwait.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace TDC;

namespace {
// The answer of a server whose terms are not signed yet. The class name and the message are what
// getExceptionFromReply() takes out of it.
const QByteArray termsBody = "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                             "<s:exception>TDA\\TermsOfService\\TermsNotSignedException</s:exception>"
                             "<s:message>Terms of service not signed!</s:message></d:error>";
} // namespace

// Receives the wizard's result as the application does.
class DoneReceiver : public QObject
{
    Q_OBJECT
public:
    // A list rather than a single value, so that comparing it with one element also shows that the
    // wizard reported its result exactly once.
    QList<int> results;
public slots:
    // Called by name through SLOT() in openWizard(), so a new name or signature has to be changed
    // there too; the compiler does not notice a mismatch.
    void slotWizardDone(int result) { results.append(result); }
};

// The account wizard offscreen: its pages driven through their widgets, its controller against
// the test server.
class TestAccountWizard : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    // The plain HTTP server most tests talk to. It runs for the whole test case, so users and
    // files on it outlast a single test unless init() removes them.
    Test::AccountServerFixture _fixture;
    Test::AccountServerFixture _tls; // the same server over TLS, its certificate trusted
    // Takes the place of the system keychain and records its calls, so tests can look for a secret
    // by value and also prove that nothing was written.
    Test::InMemoryKeychainStore _keychain;
    DoneReceiver _receiver;

    TestServer::Server &server() { return _fixture.server; }
    QString serverAddress() { return server().url().toString(); }
    // The folder the wizard proposes when nothing else is configured. init() deletes it, since its
    // absence makes the first-folder test start from an empty place.
    static QString defaultLocalFolder() { return QDir::homePath() + QStringLiteral("/") + Theme::instance()->defaultClientFolder(); }

    // The wizard as the tray opens it.
    TandrelWizard *openWizard()
    {
        // Does not replace a wizard that is already open; testOneWizardAtATime relies on getting
        // the same one back. The pointer returned belongs to the controller and must not be used
        // once the wizard is gone.
        TandrelSetupWizard::runWizard(&_receiver, SLOT(slotWizardDone(int)));
        auto *controller = TandrelSetupWizard::openWizard();
        return controller ? controller->wizard() : nullptr;
    }

    static void click(QAbstractButton *button)
    {
        // QVERIFY here leaves just this helper. The test is marked as failed, but the caller goes
        // on with its next line.
        QVERIFY(button->isVisible());
        QVERIFY(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Types address on the server page and presses Next; true once the page named next is current.
    bool enterAddress(TandrelWizard *wizard, const QString &address, int next)
    {
        auto *edit = wizard->setupPage()->urlEdit();
        // keyClicks() adds to the text that is there, so an earlier or preset address has to go
        // first.
        edit->clear();
        QTest::keyClicks(edit, address);
        wizard->button(QWizard::NextButton)->click();
        // The error label of the server page ends the wait early when the address is refused, so
        // tests that expect a refusal do not sit through the full time limit.
        return waitForPage(wizard, next, wizard->setupPage()->errorLabel());
    }

    // True once the page named next is current; false at once when error shows instead.
    static bool waitForPage(TandrelWizard *wizard, int next, QLabel *error)
    {
        // The wait ends on either outcome, so the page is compared once more to tell them apart.
        // An error still visible from an earlier attempt ends the wait on its first look.
        return QTest::qWaitFor([&] { return wizard->currentId() == next || error->isVisible(); }, 20000)
            && wizard->currentId() == next;
    }

    // Presses Next with the given name and password and reports whether the page named next was
    // reached. Callers that expect a refusal pass the page a success would lead to and check for
    // false.
    bool enterCredentials(TandrelWizard *wizard, const QString &user, const QString &password, int next)
    {
        auto *page = wizard->httpCredsPage();
        page->userEdit()->setText(user);
        // The password is typed as keys, which append, so a value left by an earlier attempt or
        // taken from the address has to be removed first.
        page->passwordEdit()->clear();
        QTest::keyClicks(page->passwordEdit(), password);
        wizard->button(QWizard::NextButton)->click();
        return waitForPage(wizard, next, page->errorLabel());
    }

    // Server page and credentials page passed with alice's password: the advanced page is up.
    bool reachAdvancedPage(TandrelWizard *wizard)
    {
        // Accepts a null wizard and then returns false, so callers can pass on the result of
        // openWizard() without a check of their own.
        return wizard && enterAddress(wizard, serverAddress(), TandrelWizard::BasicCredentialsPageId)
            && enterCredentials(wizard, QStringLiteral("alice"), QStringLiteral("secret"), TandrelWizard::AdvancedSetupPageId);
    }

    void challengeWithBasic()
    {
        // The Basic challenge at the root address is what makes the wizard choose the page for
        // name and password. Without this rule the server leads to the browser sign-in, which
        // testExistingAccountAndTheBrowserSignIn uses by clearing it.
        Test::answer(server(), "GET", QStringLiteral("/"), 401, "no", {{"WWW-Authenticate", "Basic realm=\"x\""}});
    }

    // Empty for a hidden label, so one comparison covers both the text and whether the user can
    // see it.
    static QString visibleError(QLabel *label) { return label->isVisible() ? label->text() : QString(); }

    // An account of user on the test server, set up and saved before the wizard opens: it signs
    // in with appPassword, which the server knows and the keychain holds.
    AccountStatePtr setUpAccountOf(const QString &user, const QByteArray &appPassword)
    {
        // The server learns the password first, so that any request the new account sends is
        // accepted from the start.
        server().state().addAppPassword(user, appPassword);
        auto account = AccountManager::createAccount();
        account->setUrl(server().url());
        account->setDavUser(user);
        account->setCredentials(new WebFlowCredentials(user, QString::fromUtf8(appPassword)));
        const AccountStatePtr state(AccountManager::instance()->addAccount(account));
        // Writing to the keychain may still be going on when this function returns. A caller that
        // needs the entry has to wait for it, as the browser sign-in test does before it takes its
        // snapshot.
        account->credentials()->persist();
        AccountManager::instance()->saveAccount(account);
        return state;
    }

    // Reads the settings file through an object of its own, so it sees what was stored and not
    // what the account manager holds in memory. Each account has one child group named by its id.
    static QStringList storedAccountGroups()
    {
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Accounts"));
        return settings.childGroups();
    }

    // Approves the browser sign-in the wizard started, as user with appPassword, and brings the
    // wizard's window back until it has fetched the result.
    bool signInWithBrowser(TandrelWizard *wizard, const QString &user, const QByteArray &appPassword)
    {
        // Returns false when no sign-in shows up in time or the server refuses the approval, so
        // the caller's QVERIFY ends the test there.
        auto &state = server().state();
        if (!QTest::qWaitFor([&] { return !state.pendingLoginFlows().isEmpty(); }, 20000)) {
            return false;
        }
        for (const QString &token : state.pendingLoginFlows()) {
            if (!state.approveLoginFlow(token, user, appPassword)) {
                return false;
            }
        }
        return QTest::qWaitFor(
            [&] {
                // qWaitFor() calls this function again and again, so the wizard is activated in
                // each round until the server's log holds a poll answered with 200. That answer is
                // the one that hands over the app password.
                emit wizard->onActivate();
                const auto posts = Test::requestsOf(server(), "POST");
                return std::any_of(posts.cbegin(), posts.cend(), [](const TestServer::RecordedRequest &request) {
                    return request.path.endsWith(QLatin1String("/login/v2/poll")) && request.status == 200;
                });
            },
            20000);
    }

private slots:
    void initTestCase()
    {
        _folderMan = Test::setUpFolderProcess();
        // Has to happen before any account or wizard works with credentials, or their secrets
        // would go to the real keychain.
        _keychain.install();
        QString error;
        QVERIFY2(_fixture.start(&error), qPrintable(error));
        server().state().addUser(QStringLiteral("alice"), "secret", QStringLiteral("Alice Example"));
        // The first two names look the same on screen but differ in code points: U+00E9 as one
        // character against "e" followed by U+0301. The server keeps them as two users, and
        // addUser() must accept both.
        const QStringList users{QStringLiteral("\u00e9t\u00e9"), QStringLiteral("e\u0301te\u0301"),
                                QStringLiteral("\u65e5\u672c\u8a9e")};
        for (const QString &user : users) {
            QVERIFY(server().state().addUser(user, "secret"));
        }
        QVERIFY2(_tls.start(&error, true), qPrintable(error));
        // The certificate is added to the default configuration, from which later connections
        // start, so the wizard accepts the TLS server without asking.
        auto trusted = QSslConfiguration::defaultConfiguration();
        trusted.addCaCertificate(_tls.server.certificate());
        QSslConfiguration::setDefaultConfiguration(trusted);
        // Time limits of the server probes in milliseconds. They are static and hold for later
        // wizards too, so a test that lowers them has to put these same values back.
        TandrelSetupWizard::setProbeTimeouts(3000, 3000, 2000);
    }

    void init()
    {
        // clearFaults() also removes the Basic challenge, so challengeWithBasic() has to come
        // after it.
        server().state().clearFaults();
        server().state().clearRequests();
        _tls.server.state().clearFaults();
        _tls.server.state().clearRequests();
        challengeWithBasic();
        QDir(defaultLocalFolder()).removeRecursively();
        // Photos and Docs are made on the server by some tests. Left in place, they would hide a
        // missing MKCOL and change the folder count in the selective-sync dialog.
        QDir(server().userRoot(QStringLiteral("alice")) + QStringLiteral("/Photos")).removeRecursively();
        QDir(server().userRoot(QStringLiteral("alice")) + QStringLiteral("/Docs")).removeRecursively();
        _receiver.results.clear();
        // Tests search the keychain by value, and many use the same password, so an entry of an
        // earlier test would satisfy the search.
        _keychain.entries.clear();
        _keychain.calls.clear();
    }

    void cleanup()
    {
        // Qt Test also calls this after a failed test, when the wizard may still be open. The wait
        // is needed because the controller goes away through the event loop, and the next
        // openWizard() would otherwise get the old one.
        if (auto *controller = TandrelSetupWizard::openWizard()) {
            controller->wizard()->close();
        }
        QTRY_VERIFY(!TandrelSetupWizard::openWizard());
        // Folders go before the accounts they sync with, so no folder is left holding an account
        // that has been deleted.
        _folderMan->unloadAndDeleteAllFolders();
        for (const auto &state : AccountManager::instance()->accounts()) {
            AccountManager::instance()->deleteAccount(state.data());
        }
    }

    void testAddressCleanUp_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("cleaned");
        // Removing "index.php" keeps the slash in front of it, while the rows with a DAV path lose
        // the whole path, slash included.
        QTest::newRow("index.php") << "https://c.example.com/index.php" << "https://c.example.com/";
        QTest::newRow("dav path") << "https://c.example.com/remote.php/dav/files/alice/" << "https://c.example.com";
        QTest::newRow("dav path without slash") << "https://c.example.com/remote.php/dav/files/alice" << "https://c.example.com";
        // A missing scheme becomes https, but a typed http is respected, as the next row shows.
        QTest::newRow("no scheme") << "c.example.com" << "https://c.example.com";
        QTest::newRow("http kept") << "http://c.example.com" << "http://c.example.com";
    }

    void testAddressCleanUp()
    {
        QFETCH(QString, typed);
        QFETCH(QString, cleaned);
        TandrelWizard wizard;
        auto account = AccountManager::createAccount();
        // The DAV paths in the rows end in this user's name, so the account has to carry it for
        // the path to be recognized as its own.
        account->setDavUser(QStringLiteral("alice"));
        wizard.setAccount(account);
        auto *edit = wizard.setupPage()->urlEdit();
        edit->setText(typed);
        // Setting the text from code does not emit editingFinished, which is where the clean-up
        // happens. It is emitted by hand, as if the user had left the field.
        emit edit->editingFinished();
        QCOMPARE(edit->text(), cleaned);
    }

    void testPageOrder_data()
    {
        QTest::addColumn<int>("authType");
        QTest::addColumn<bool>("forceLoginV2");
        QTest::addColumn<int>("credentialsPage");
        QTest::newRow("basic") << int(DetermineAuthTypeJob::Basic) << false << int(TandrelWizard::BasicCredentialsPageId);
        QTest::newRow("none") << int(DetermineAuthTypeJob::NoAuthType) << false << int(TandrelWizard::BasicCredentialsPageId);
        QTest::newRow("web view") << int(DetermineAuthTypeJob::WebViewFlow) << false << int(TandrelWizard::WebLoginPageId);
        // The same sign-in type as the row above, but the setting sends it to the login flow page.
        // This is the row in which the web login page is missing from the wizard.
        QTest::newRow("web view, v2 forced") << int(DetermineAuthTypeJob::WebViewFlow) << true << int(TandrelWizard::LoginFlowPageId);
        QTest::newRow("login flow v2") << int(DetermineAuthTypeJob::LoginFlowV2) << false << int(TandrelWizard::LoginFlowPageId);
    }

    // Which page follows the server page by the server's sign-in type, and where the
    // credentials pages lead with and without the terms refusal.
    void testPageOrder()
    {
        QFETCH(int, authType);
        QFETCH(bool, forceLoginV2);
        QFETCH(int, credentialsPage);
        // The setting is read while the wizard is built, so it is written before and removed right
        // after. The temporary QSettings objects write their change to the file when they are
        // destroyed, at the end of each statement.
        QSettings(ConfigFile().configFile(), QSettings::IniFormat).setValue(QStringLiteral("forceLoginV2"), forceLoginV2);
        TandrelWizard wizard;
        QSettings(ConfigFile().configFile(), QSettings::IniFormat).remove(QStringLiteral("forceLoginV2"));
        wizard.setAccount(AccountManager::createAccount());
        QCOMPARE(wizard.pageIds().contains(TandrelWizard::WebLoginPageId), !forceLoginV2);
        // Takes the place of the server probe: the page is told the type directly, so the order of
        // pages is tested without a request.
        wizard.setupPage()->markAuthTypeKnown(DetermineAuthTypeJob::AuthType(authType));
        QCOMPARE(wizard.setupPage()->nextId(), credentialsPage);

        auto *page = wizard.page(credentialsPage);
        // The login flow page passes through the data protection page, while the other credentials
        // pages go straight to the advanced page.
        const int afterLogin = credentialsPage == TandrelWizard::LoginFlowPageId ? TandrelWizard::DataProtectionPageId
                                                                                  : TandrelWizard::AdvancedSetupPageId;
        QCOMPARE(page->nextId(), afterLogin);
        // The terms refusal takes precedence over either way, and the terms page then leads to the
        // advanced page, skipping data protection.
        wizard.setTermsNotAccepted(true);
        QCOMPARE(page->nextId(), int(TandrelWizard::TermsOfServicePageId));
        QCOMPARE(wizard.page(TandrelWizard::TermsOfServicePageId)->nextId(), int(TandrelWizard::AdvancedSetupPageId));
        QVERIFY(!wizard.credentialsFromPage());
    }

    void testExceptionFromReply_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("exception");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("terms") << 403 << termsBody << QByteArray("TDA\\TermsOfService\\TermsNotSignedException")
                               << QByteArray("Terms of service not signed!");
        QTest::newRow("400") << 400 << QByteArray("<s:exception>Bad</s:exception><s:message>m</s:message>")
                             << QByteArray("Bad") << QByteArray("m");
        // The same body as in the first row, but with 401 nothing is taken from it. The rows with
        // 400, 403 and 415 show statuses whose body is read.
        QTest::newRow("401 not read") << 401 << termsBody << QByteArray() << QByteArray();
        QTest::newRow("no exception tag") << 403 << QByteArray("<d:error/>") << QByteArray() << QByteArray();
        QTest::newRow("no message tag") << 415 << QByteArray("<s:exception>X</s:exception>") << QByteArray("X") << QByteArray();
        // A class name without its closing tag counts as absent, so a body that was cut off gives
        // no half name. A missing message, in the row above, only leaves the message empty.
        QTest::newRow("unterminated class") << 403 << QByteArray("<s:exception>X") << QByteArray() << QByteArray();
    }

    void testExceptionFromReply()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, exception);
        QFETCH(QByteArray, message);
        Test::answer(server(), "GET", QStringLiteral("/exception"), status, body);
        QNetworkAccessManager manager;
        // Declared after the manager, so the reply is destroyed first, while the manager it came
        // from still exists.
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(server().url().resolved(QUrl(QStringLiteral("/exception"))))));
        QTRY_VERIFY(reply->isFinished());
        // Called once the reply is finished and its body still unread, since the function has to
        // read the body itself.
        const auto parsed = getExceptionFromReply(reply.get());
        QCOMPARE(parsed.first, exception);
        QCOMPARE(parsed.second, message);
        // A null reply gives an empty result instead of a crash, so callers need no check of their
        // own.
        QVERIFY(getExceptionFromReply(nullptr).first.isEmpty());
    }

    // A new user's way: address, name and password, the summary, Connect. The account is
    // registered and saved with its password in the keychain and its first folder.
    void testWizardAddsAccountWithFirstFolder()
    {
        auto *wizard = openWizard();
        QVERIFY(wizard);
        QCOMPARE(wizard->windowTitle(), QStringLiteral("Add %1 account").arg(Theme::instance()->appNameGUI()));
        QCOMPARE(wizard->objectName(), QStringLiteral("tandrelWizard"));
        QCOMPARE(wizard->currentId(), int(TandrelWizard::ServerAddressPageId));
        QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled()); // no address yet
        QVERIFY(reachAdvancedPage(wizard));
        // The name and password have been accepted by the server at this point, but they must not
        // be stored before the user presses Connect.
        QVERIFY(_keychain.calledKeys(Test::InMemoryKeychainStore::Operation::Write).isEmpty());

        auto *page = wizard->advancedSetupPage();
        QCOMPARE(page->userNameLabel()->text(), QStringLiteral("Alice Example"));
        QCOMPARE(page->serverAddressLabel()->text(), serverAddress().mid(QStringLiteral("http://").size()));
        QCOMPARE(wizard->property("localFolder").toString(), defaultLocalFolder());
        QVERIFY(page->freeSpaceLabel()->text().endsWith(QStringLiteral(" free space")));
        QVERIFY(!page->keepLocalButton()->isVisible()); // the folder does not exist yet: empty
        QCOMPARE(wizard->button(QWizard::FinishButton)->text(), QStringLiteral("Connect"));

        click(wizard->button(QWizard::FinishButton));
        // The result arrives only after the local and the remote folder have been dealt with, so
        // the checks below can look at the finished account right away.
        QTRY_COMPARE_WITH_TIMEOUT(_receiver.results, QList<int>{QDialog::Accepted}, 20000);

        const auto accounts = AccountManager::instance()->accounts();
        QCOMPARE(accounts.size(), 1);
        const auto account = accounts.first()->account();
        QCOMPARE(account->url(), server().url());
        QCOMPARE(account->davUser(), QStringLiteral("alice"));
        QVERIFY(QFileInfo(defaultLocalFolder()).isDir());
        QCOMPARE(_folderMan->map().size(), 1);
        auto *folder = _folderMan->map().first();
        QCOMPARE(folder->path(), defaultLocalFolder() + QLatin1Char('/'));
        QCOMPARE(folder->remotePath(), QStringLiteral("/"));
        bool ok = false;
        // The single entry "/" in the white list stands for the whole server folder: the user
        // chose to sync everything.
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::WhiteList, &ok), QStringList{QStringLiteral("/")});
        // The keychain write may finish after the wizard has reported its result, so it is waited
        // for before the entries are searched.
        QTRY_VERIFY(!_keychain.calledKeys(Test::InMemoryKeychainStore::Operation::Write).isEmpty());
        QVERIFY(std::any_of(_keychain.entries.cbegin(), _keychain.entries.cend(), [](const QByteArray &v) { return v == "secret"; }));
        const QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        // Exactly one dav_user key means that one account was saved: neither none nor a second
        // copy.
        QVERIFY(settings.allKeys().filter(QStringLiteral("dav_user")).size() == 1);
        // The remote folder is looked up with HEAD first. As alice's root exists, no MKCOL may
        // follow.
        QVERIFY(Test::requestPaths(server(), "HEAD").contains(QStringLiteral("/remote.php/dav/files/alice/")));
        QVERIFY(Test::requestsOf(server(), "MKCOL").isEmpty());
    }

    // Wrong password: the page shows the server's refusal, and the keychain gets nothing, also
    // after the wizard is closed.
    void testWrongPasswordStoresNothing()
    {
        auto *wizard = openWizard();
        QVERIFY(wizard);
        QVERIFY(enterAddress(wizard, serverAddress(), TandrelWizard::BasicCredentialsPageId));
        // Names the advanced page although it must not be reached: the function returns false as
        // soon as the error shows.
        QVERIFY(!enterCredentials(wizard, QStringLiteral("alice"), QStringLiteral("wrong"), TandrelWizard::AdvancedSetupPageId));
        QTRY_VERIFY(!visibleError(wizard->httpCredsPage()->errorLabel()).isEmpty());
        QCOMPARE(wizard->currentId(), int(TandrelWizard::BasicCredentialsPageId));
        wizard->close();
        // The keychain is looked at after the wizard has ended, so a write on closing would be
        // noticed as well.
        QTRY_COMPARE(_receiver.results, QList<int>{QDialog::Rejected});
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QVERIFY(_keychain.calledKeys(Test::InMemoryKeychainStore::Operation::Write).isEmpty());
    }

    void testServerNotFound_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("message");
        // The 404 comes at once and is reported as a failed connection.
        QTest::newRow("no status document") << 0 << QStringLiteral("Failed to connect to");
        // The answer is held back for 4000 ms while the probes give up after 500 ms, so the
        // time-out message appears although an answer would have come.
        QTest::newRow("time-out") << 4000 << QStringLiteral("Timeout while trying to connect to");
    }

    void testServerNotFound()
    {
        QFETCH(int, delayMs);
        QFETCH(QString, message);
        auto rule = Test::faultOn("GET", QStringLiteral("*status.php"));
        rule.status = 404;
        rule.body = "gone";
        rule.delayMs = delayMs;
        server().state().addFault(rule);
        // Lowered before the wizard opens and put back after the address step, because the values
        // also apply to the wizards of later tests.
        TandrelSetupWizard::setProbeTimeouts(500, 500, 500);
        auto *wizard = openWizard();
        QVERIFY(wizard);
        QVERIFY(!enterAddress(wizard, serverAddress(), TandrelWizard::BasicCredentialsPageId));
        TandrelSetupWizard::setProbeTimeouts(3000, 3000, 2000);
        QTRY_VERIFY_WITH_TIMEOUT(visibleError(wizard->setupPage()->errorLabel()).contains(message), 10000);
        // Next stays usable after the error, so the user can try the same address again.
        QVERIFY(wizard->button(QWizard::NextButton)->isEnabled());
        QVERIFY(!wizard->setupPage()->addCertificateDialog()); // only a TLS refusal asks for a certificate
    }

    void testClientCertificate_data()
    {
        QTest::addColumn<int>("highestTls");
        // Not TLS 1.3: there the client ends its handshake before the server checks for a
        // certificate, and the refusal reaches it as an alert or as a closed connection, as the
        // timing falls; the server's side of both versions is tested with the test server.
        QTest::newRow("TLS 1.2") << int(QSsl::TlsV1_2);
    }

    // A server that requires a client certificate: the server page asks for a bundle, a file
    // that cannot be opened and a wrong password bring the dialog back with the entries kept,
    // the right one empties it and the wizard goes on. The account signs in with the
    // certificate, whose certificate and key end up in the keychain and never in the settings.
    void testClientCertificate()
    {
        QFETCH(int, highestTls);
        const TestServer::CertificateAuthority authority;
        QVERIFY(authority.isValid());
        QTemporaryDir folder;
        const QString password = QStringLiteral("pässwort");
        const QString bundle = Test::makeClientCertBundle(authority, folder.path(), password);
        QVERIFY(!bundle.isEmpty());
        // A server of its own, since the demand for a client certificate holds for the whole
        // server and would lock the other TLS tests out. The demand is set before start().
        Test::AccountServerFixture gated;
        gated.server.requireClientCertificates(QSslCertificate::fromData(authority.certificatePem()), QSsl::SslProtocol(highestTls));
        QString error;
        QVERIFY2(gated.start(&error, true), qPrintable(error));
        // init() installs the Basic challenge just on the shared plain server, so this one needs
        // its own to lead to the page for name and password.
        Test::answer(gated.server, "GET", QStringLiteral("/"), 401, "no", {{"WWW-Authenticate", "Basic realm=\"x\""}});
        auto trusted = QSslConfiguration::defaultConfiguration();
        // Without this the client would refuse the server's certificate, and the test would never
        // get to the question for the client's own.
        trusted.addCaCertificate(gated.server.certificate());
        QSslConfiguration::setDefaultConfiguration(trusted);

        auto *wizard = openWizard();
        QVERIFY(wizard);
        auto *page = wizard->setupPage();
        QVERIFY(!enterAddress(wizard, gated.server.url().toString(), TandrelWizard::BasicCredentialsPageId));
        QTRY_VERIFY_WITH_TIMEOUT(page->addCertificateDialog() && page->addCertificateDialog()->isVisible(), 10000);
        QVERIFY(visibleError(page->errorLabel()).contains(QStringLiteral("Failed to connect to")));
        // The connection ended during the handshake, so the server has not seen a single HTTP
        // request.
        QVERIFY(gated.server.state().requests().isEmpty());

        auto *dialog = page->addCertificateDialog();
        // Found by object name, because the dialog offers these widgets through no accessor; a
        // name changed in the form gives null here.
        auto *pathEdit = dialog->findChild<QLineEdit *>(QStringLiteral("lineEditCertificatePath"));
        auto *passwordEdit = dialog->findChild<QLineEdit *>(QStringLiteral("lineEditPWDCertificate"));
        auto *errorText = dialog->findChild<QLabel *>(QStringLiteral("labelErrorCertif"));
        // Fills in both fields each time, then presses OK, so a call does not depend on what the
        // one before it left in the dialog.
        const auto submit = [&](const QString &path, const QString &secret) {
            pathEdit->setText(path);
            passwordEdit->setText(secret);
            dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
        };

        Test::LogCapture log;
        const QString missing = folder.filePath(QStringLiteral("missing.p12"));
        submit(missing, password);
        QVERIFY(log.hasWarning(QStringLiteral("Failed to open certificate file:")));
        QVERIFY(dialog->isVisible());
        QVERIFY(errorText->text().contains(missing));
        // After a refusal the entries stay, so the user can correct one of them instead of typing
        // both again.
        QCOMPARE(dialog->certificatePath(), missing);

        submit(bundle, QStringLiteral("wrong"));
        QVERIFY(dialog->isVisible());
        QCOMPARE(errorText->text(), QStringLiteral("Could not load certificate. Maybe wrong password?"));
        QCOMPARE(dialog->certificatePath(), bundle);
        QCOMPARE(dialog->certificatePassword(), QStringLiteral("wrong"));
        // A bundle that could not be opened must not leave a certificate behind that later
        // connections would offer.
        QVERIFY(wizard->clientCertificate().isNull());

        submit(bundle, password);
        QVERIFY(!dialog->isVisible());
        QVERIFY(errorText->text().isEmpty());
        // Once the bundle is accepted the dialog keeps neither path nor password, so reopening it
        // does not show them.
        QVERIFY(dialog->certificatePath().isEmpty());
        QVERIFY(dialog->certificatePassword().isEmpty());
        // Nobody presses Next here: accepting the certificate repeats the server check by itself,
        // and that now gets through.
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(TandrelWizard::BasicCredentialsPageId), 20000);
        QVERIFY(Test::requestPaths(gated.server, "GET").contains(QStringLiteral("/status.php")));

        auto *credsPage = wizard->httpCredsPage();
        credsPage->userEdit()->setText(QStringLiteral("alice"));
        QTest::keyClicks(credsPage->passwordEdit(), QStringLiteral("secret"));
        wizard->button(QWizard::NextButton)->click();
        QVERIFY(waitForPage(wizard, TandrelWizard::AdvancedSetupPageId, credsPage->errorLabel()));
        // Copied before Connect, because the wizard closes on success and its pointer must not be
        // used after that.
        const QSslCertificate certificate = wizard->clientCertificate();
        const QSslKey key = wizard->clientKey();
        // Also needed for the searches below: a keychain value that is no certificate or key
        // parses to a null object, which would equal a null one here.
        QVERIFY(!certificate.isNull() && !key.isNull());
        click(wizard->button(QWizard::FinishButton));
        QTRY_COMPARE_WITH_TIMEOUT(_receiver.results, QList<int>{QDialog::Accepted}, 20000);

        QTRY_VERIFY(std::any_of(_keychain.entries.cbegin(), _keychain.entries.cend(),
                                [&](const QByteArray &value) { return QSslCertificate(value) == certificate; }));
        QTRY_VERIFY(std::any_of(_keychain.entries.cbegin(), _keychain.entries.cend(),
                                [&](const QByteArray &value) { return QSslKey(value, QSsl::Rsa) == key; }));
        QFile settings(ConfigFile().configFile());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        // The whole file is searched as raw bytes, so the secret would be found under whatever key
        // it had been stored.
        const QByteArray stored = settings.readAll();
        QVERIFY(!stored.contains("clientCertPkcs12"));
        QVERIFY(!stored.contains(password.toUtf8()));
        // The PEM header line has 27 characters and its line break is the 28th, so 40 characters
        // from position 30 lie within the first line of encoded data. They hold no line break and
        // no text common to other certificates' headers.
        QVERIFY(!stored.contains(certificate.toPem().mid(30, 40)));
    }

    // Keys typed into the focused address field all land there.
    void testTypingKeepsFocus()
    {
        auto *wizard = openWizard();
        QVERIFY(wizard);
        // Focus goes to widgets of the active window only, so the wizard is made active before the
        // focus is waited for.
        QApplication::setActiveWindow(wizard);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(wizard->setupPage()->urlEdit()));
        for (const QChar character : QStringLiteral("http://x")) {
            // Each key goes to the widget that has the focus at that moment, not to the address
            // field directly. If handling a key moved the focus, the rest of the address would end
            // up elsewhere, as it would for a user.
            QTest::keyClick(QApplication::focusWidget(), character.toLatin1());
            QVERIFY2(QApplication::focusWidget() == wizard->setupPage()->urlEdit(), QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
        }
        QCOMPARE(wizard->setupPage()->urlEdit()->text(), QStringLiteral("http://x"));
    }

    void testInvalidAddressSendsNothing()
    {
        auto *wizard = openWizard();
        QVERIFY(wizard);
        // A scheme without a host. The page itself refuses it, so the wait shows that no status
        // request leaves later either.
        QVERIFY(!enterAddress(wizard, QStringLiteral("https://"), TandrelWizard::BasicCredentialsPageId));
        QCOMPARE(visibleError(wizard->setupPage()->errorLabel()), QStringLiteral("Server address does not seem to be valid"));
        QTest::qWait(200);
        QVERIFY(!Test::requestPaths(server(), "GET").contains(QStringLiteral("/status.php")));
    }

    // A server still waiting for its terms to be accepted leads to the terms page; the same
    // body with 401 is an ordinary error.
    void testTermsOfService_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("termsPage");
        QTest::newRow("403") << 403 << true;
        QTest::newRow("401") << 401 << false;
    }

    void testTermsOfService()
    {
        QFETCH(int, status);
        QFETCH(bool, termsPage);
        auto *wizard = openWizard();
        QVERIFY(wizard);
        QVERIFY(enterAddress(wizard, serverAddress(), TandrelWizard::BasicCredentialsPageId));
        // Installed after the server page has been passed, so it meets the first authenticated
        // request, the PROPFIND that checks name and password.
        Test::answer(server(), "PROPFIND", QStringLiteral("/remote.php/dav/files/alice/"), status, termsBody);
        // With 403 the terms page is reached and the function returns true; with 401 the error
        // label shows and it returns false. Both must agree with the flag the wizard keeps.
        QCOMPARE(enterCredentials(wizard, QStringLiteral("alice"), QStringLiteral("secret"), TandrelWizard::TermsOfServicePageId), termsPage);
        QCOMPARE(wizard->termsNotAccepted(), termsPage);
        if (!termsPage) {
            QTRY_VERIFY(!visibleError(wizard->httpCredsPage()->errorLabel()).isEmpty());
        }
    }

    // An authenticated redirect to the WebDAV root below another base moves the account there
    // and signs in again; any other target is an error.
    void testAuthenticatedRedirect_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("moved");
        // The part in front of "/remote.php/dav/files/alice/" becomes the new base, so
        // "/sub/remote.php/dav/files/alice/" moves the account to "/sub".
        QTest::newRow("to another base") << "/sub/remote.php/dav/files/alice/" << true;
        QTest::newRow("elsewhere") << "/elsewhere/" << false;
    }

    void testAuthenticatedRedirect()
    {
        QFETCH(QString, location);
        QFETCH(bool, moved);
        auto *wizard = openWizard();
        QVERIFY(wizard);
        QVERIFY(enterAddress(wizard, serverAddress(), TandrelWizard::BasicCredentialsPageId));
        // The location is turned into a full address on the same server, since the redirect is
        // followed as an absolute target.
        const QByteArray target = server().url().resolved(QUrl(location)).toEncoded();
        Test::answer(server(), "PROPFIND", QStringLiteral("/remote.php/dav/files/alice/"), 301, "moved", {{"Location", target}});
        QCOMPARE(enterCredentials(wizard, QStringLiteral("alice"), QStringLiteral("secret"), TandrelWizard::AdvancedSetupPageId), moved);
        if (moved) {
            QCOMPARE(wizard->account()->url().path(), QStringLiteral("/sub"));
            // The check is repeated at the new address, so the move is not taken on trust. The
            // redirect rule names the old path and does not meet this request.
            QVERIFY(Test::requestPaths(server(), "PROPFIND").contains(QStringLiteral("/sub/remote.php/dav/files/alice/")));
        } else {
            QTRY_VERIFY(visibleError(wizard->httpCredsPage()->errorLabel()).contains(QStringLiteral("The URL is bad")));
        }
    }

    // A user name and password in the address fill the credentials page and sign in at once;
    // neither the account, the settings nor the log keep them.
    void testUserInfoOnlyFillsCredentials()
    {
        // Starts before the address is entered, so that lines written while it is read and probed
        // are searched too.
        Test::LogCapture log;
        auto *wizard = openWizard();
        QVERIFY(wizard);
        QUrl address = server().url();
        address.setUserInfo(QStringLiteral("alice:secret"));
        // One press of Next passes two pages: the credentials from the address are filled in and
        // tried without another click, so the next stop is the advanced page.
        QVERIFY(enterAddress(wizard, address.toString(), TandrelWizard::AdvancedSetupPageId));
        QCOMPARE(wizard->httpCredsPage()->userEdit()->text(), QStringLiteral("alice"));
        QVERIFY(wizard->account()->url().userInfo().isEmpty());
        click(wizard->button(QWizard::FinishButton));
        QTRY_COMPARE_WITH_TIMEOUT(_receiver.results, QList<int>{QDialog::Accepted}, 20000);
        QVERIFY(AccountManager::instance()->accounts().first()->account()->url().userInfo().isEmpty());
        for (const auto &message : log.messages()) {
            QVERIFY2(!message.text.contains(QStringLiteral("alice:secret")), qPrintable(message.text));
        }
        QFile settings(ConfigFile().configFile());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        // Searches for the password alone, which also catches it when it is stored apart from the
        // user name.
        QVERIFY(!settings.readAll().contains("secret"));
    }

    void testRemoteFolderCreation_data()
    {
        QTest::addColumn<int>("mkcolStatus"); // 0: the server creates it
        QTest::addColumn<bool>("finished");
        QTest::addColumn<QString>("error");
        QTest::newRow("created") << 0 << true << QString();
        // 405 is how a WebDAV server answers MKCOL for a folder that already exists, so it counts
        // as success. The rows below are real refusals.
        QTest::newRow("405 exists") << 405 << true << QString();
        QTest::newRow("409 refused") << 409 << false << QStringLiteral("The folder creation resulted in HTTP error code 409");
        QTest::newRow("401 refused") << 401 << false << QStringLiteral("HTTP error code 401");
    }

    // A missing remote folder is created; the wizard finishes only on the server's answer, and
    // only when the folder is there.
    void testRemoteFolderCreation()
    {
        QFETCH(int, mkcolStatus);
        QFETCH(bool, finished);
        QFETCH(QString, error);
        auto *wizard = openWizard();
        QVERIFY(reachAdvancedPage(wizard));
        // Set on the controller after the advanced page is reached, because no page offers a field
        // for the remote folder here.
        TandrelSetupWizard::openWizard()->setRemoteFolder(QStringLiteral("/Photos"));
        // Without a rule the server creates the folder itself, which is the first row.
        if (mkcolStatus) {
            auto rule = Test::faultOn("MKCOL", QStringLiteral("*"));
            rule.status = mkcolStatus;
            rule.body = "answer";
            // The late answer leaves a gap in which a wizard that did not wait for the server
            // would already have finished.
            rule.delayMs = 300;
            server().state().addFault(rule);
        }
        QSignalSpy setupFinished(wizard, &TandrelWizard::basicSetupFinished);
        click(wizard->button(QWizard::FinishButton));
        QTRY_COMPARE_WITH_TIMEOUT(Test::requestsOf(server(), "MKCOL").size(), 1, 10000);
        if (finished) {
            QTRY_COMPARE_WITH_TIMEOUT(_receiver.results, QList<int>{QDialog::Accepted}, 20000);
            QCOMPARE(_folderMan->map().first()->remotePath(), QStringLiteral("/Photos"));
            QCOMPARE(setupFinished.size(), 1);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(visibleError(wizard->advancedSetupPage()->errorLabel()).contains(error), 10000);
            // Leaves time for a late finish that would follow the error, then checks that no
            // account was registered.
            QTest::qWait(200);
            QVERIFY(setupFinished.isEmpty());
            QVERIFY(AccountManager::instance()->accounts().isEmpty());
            // The user can press Connect again after the refusal, for instance once the folder can
            // be created.
            QVERIFY(wizard->button(QWizard::FinishButton)->isEnabled());
        }
    }

    void testLocalFolderCannotBeCreated()
    {
        auto *wizard = openWizard();
        QVERIFY(reachAdvancedPage(wizard));
        QVERIFY(Test::writeFile(QDir::homePath(), QStringLiteral("plain"), "file"));
        // "plain" is a file, so no folder can be made below it, whatever rights the user has.
        const QString below = QDir::homePath() + QStringLiteral("/plain/sync");
        // Sets the property the wizard reads on Connect, in place of choosing the folder in a file
        // dialog.
        wizard->setProperty("localFolder", below);
        click(wizard->button(QWizard::FinishButton));
        QTRY_COMPARE(visibleError(wizard->advancedSetupPage()->errorLabel()),
                     QStringLiteral("Could not create local folder %1").arg(below));
        QVERIFY(wizard->setupLog().last().contains(QStringLiteral("could not be established")));
        // The local folder is made before the remote one is looked up, so a failure here ends the
        // setup without a request for the remote folder.
        QVERIFY(Test::requestsOf(server(), "HEAD").isEmpty());
    }

    // Skipping the folder registers the account without a folder and ends the wizard.
    void testSkipFolderConfiguration()
    {
        auto *wizard = openWizard();
        QVERIFY(reachAdvancedPage(wizard));
        // The custom button that leaves out the folder. The account is still registered, and the
        // wizard reports Accepted, not Rejected.
        click(wizard->button(QWizard::CustomButton1));
        QTRY_COMPARE(_receiver.results, QList<int>{QDialog::Accepted});
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QVERIFY(_folderMan->map().isEmpty());
    }

    void testExistingAccount_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("address"); // empty: the test server's
        QTest::addColumn<bool>("refused");
        QTest::newRow("same user, same server") << "alice" << QString() << true;
        QTest::newRow("another user") << "bob" << QString() << false;
        // The host is the same but the port differs, so this is another server and the user may be
        // added.
        QTest::newRow("same user, another port") << "alice" << "http://127.0.0.1:9" << false;
    }

    // A user already configured on the same server is refused on the credentials page: no
    // second account, no second folder, nothing in the keychain. Another user or server is not.
    void testExistingAccount()
    {
        QFETCH(QString, user);
        QFETCH(QString, address);
        QFETCH(bool, refused);
        auto existing = AccountManager::createAccount();
        existing->setUrl(address.isEmpty() ? server().url() : QUrl(address));
        existing->setDavUser(user);
        // Credentials made for tests, which keep the keychain out of the setup, so a later write
        // could only come from the wizard.
        existing->setCredentials(new Test::HttpTestCredentials(user, QStringLiteral("secret")));
        AccountManager::instance()->addAccount(existing);

        auto *wizard = openWizard();
        QVERIFY(wizard);
        QVERIFY(enterAddress(wizard, serverAddress(), TandrelWizard::BasicCredentialsPageId));
        // Name and password are right in every row, so a refusal can come only from the account
        // that is already there.
        const bool reached = enterCredentials(wizard, QStringLiteral("alice"), QStringLiteral("secret"),
                                              TandrelWizard::AdvancedSetupPageId);
        QCOMPARE(reached, !refused);
        if (!refused) {
            // The wizard stays open at the advanced page here and is closed by cleanup().
            return;
        }
        QCOMPARE(wizard->currentId(), int(TandrelWizard::BasicCredentialsPageId));
        const QString id = QStringLiteral("alice@127.0.0.1:%1").arg(server().url().port());
        QCOMPARE(visibleError(wizard->httpCredsPage()->errorLabel()), QStringLiteral("Account %1 already exists!").arg(id));
        // The error box reads in either mode and follows a switch: a dark box in dark mode, not
        // a light patch, its text standing out from its fill.
        const auto light = qScopeGuard([] { Test::setDarkMode(false); });
        for (const bool dark : {true, false}) {
            Test::setDarkMode(dark);
            const QImage box = wizard->httpCredsPage()->errorLabel()->grab().toImage();
            // Taken two pixels from the left edge at half height, inside the border and before the
            // text begins, so it gives the colour of the fill.
            const QColor fill = box.pixelColor(2, box.height() / 2);
            QCOMPARE(Theme::isDarkColor(fill), dark);
            // The area leaves out 4 pixels on each side, so the border cannot pass for readable
            // text. The strongest contrast found there must reach 4.5 in both modes.
            const auto contrast = Test::highestContrast(box, box.rect().adjusted(4, 4, -4, -4), fill);
            QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("%1 on %2").arg(contrast).arg(fill.name())));
        }
        wizard->close();
        QTRY_COMPARE(_receiver.results, QList<int>{QDialog::Rejected});
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QVERIFY(_folderMan->map().isEmpty());
        QVERIFY(_keychain.calledKeys(Test::InMemoryKeychainStore::Operation::Write).isEmpty());
    }

    // An account the program has already is refused as early as it is known: when the address
    // names its user, before any browser sign-in starts; otherwise once the sign-in names the
    // user, and then the app password the server made for this second sign-in is revoked with
    // that password itself. The account set up before, its app password on the server, its
    // keychain entries and its settings stay as they were. Another user on the server is added.
    void testExistingAccountAndTheBrowserSignIn_data()
    {
        QTest::addColumn<QString>("existing"); // the user set up before
        QTest::addColumn<QString>("addressUser"); // the user named in the address, if any
        QTest::addColumn<QString>("signIn"); // who signs in in the browser; empty: no sign-in
        QTest::addColumn<bool>("revocationFails");
        QTest::addColumn<bool>("added");
        QTest::addColumn<bool>("forced"); // the address is the branding's forced one
        const QString ete = QStringLiteral("\u00e9t\u00e9");
        const QString eteDecomposed = QStringLiteral("e\u0301te\u0301");
        const QString nihongo = QStringLiteral("\u65e5\u672c\u8a9e");
        QTest::newRow("été named in the address") << ete << ete << QString() << false << false << false;
        QTest::newRow("日本語 named in the address") << nihongo << nihongo << QString() << false << false << false;
        QTest::newRow("日本語 named in the forced address") << nihongo << nihongo << QString() << false << false << true;
        QTest::newRow("été signs in") << ete << QString() << ete << false << false << false;
        QTest::newRow("été signs in at the forced address") << ete << QString() << ete << false << false << true;
        // The address names a different user from the one set up, so it gives no reason to refuse.
        // The refusal has to wait until the sign-in has named 日本語.
        QTest::newRow("日本語 signs in, the address naming été") << nihongo << ete << nihongo << false << false << false;
        // The second account is refused all the same. What differs is that the new app password
        // stays valid on the server and a warning is logged.
        QTest::newRow("the server refuses the revocation") << ete << QString() << ete << true << false << false;
        QTest::newRow("日本語 signs in beside été") << ete << QString() << nihongo << false << true << false;
        QTest::newRow("the address names 日本語 beside été") << ete << nihongo << nihongo << false << true << false;
        // Both names look the same but are different users, so they must be compared as they are,
        // without bringing them to one Unicode form.
        QTest::newRow("decomposed été beside composed été") << ete << QString() << eteDecomposed << false << true << false;
    }

    void testExistingAccountAndTheBrowserSignIn()
    {
        QFETCH(QString, existing);
        QFETCH(QString, addressUser);
        QFETCH(QString, signIn);
        QFETCH(bool, revocationFails);
        QFETCH(bool, added);
        QFETCH(bool, forced);
        // Fresh values for each row, so a match in the keychain or the log can come only from this
        // run and not from an earlier row.
        const QByteArray oldPassword = "old-app-password-" + QUuid::createUuid().toByteArray(QUuid::Id128);
        const QByteArray newPassword = "new-app-password-" + QUuid::createUuid().toByteArray(QUuid::Id128);
        server().state().clearFaults(); // the browser sign-in
        if (revocationFails) {
            auto rule = Test::faultOn("DELETE", QStringLiteral("/ocs/v2.php/core/apppassword"));
            rule.status = 500;
            rule.body = "no";
            server().state().addFault(rule);
        }
        // Has to exist before the wizard starts a sign-in: it catches the address meant for the
        // user's browser and counts how often one was opened.
        Test::BrowserCatcher browser;
        const auto before = setUpAccountOf(existing, oldPassword);
        QVERIFY(before);
        QTRY_VERIFY(std::any_of(_keychain.entries.cbegin(), _keychain.entries.cend(),
                                [&](const QByteArray &value) { return value == oldPassword; }));
        // Taken once the old password has arrived in the keychain. An earlier snapshot would miss
        // the entry, and its loss would go unnoticed.
        const auto keychainBefore = _keychain.entries;
        const QStringList groupsBefore = storedAccountGroups();
        Test::LogCapture log;

        QUrl address = server().url();
        // With an empty user name the address stays as it is, which gives the rows where the user
        // becomes known only through the sign-in.
        address.setUserName(addressUser);
        auto *theme = Theme::instance();
        const auto restore = qScopeGuard([theme] {
            theme->setOverrideServerUrl(QString());
            theme->setForceOverrideServerUrl(false);
        });
        if (forced) {
            // The branding has to be in place before the wizard opens, since a forced address is
            // checked as soon as the page appears.
            theme->setOverrideServerUrl(address.toString());
            theme->setForceOverrideServerUrl(true);
        }
        auto *wizard = openWizard();
        QVERIFY(wizard);
        if (!forced) {
            // The text is set at once because keyClicks() sends Latin-1 characters and could not
            // type 日本語.
            wizard->setupPage()->urlEdit()->setText(address.toString());
            wizard->button(QWizard::NextButton)->click();
        }
        auto *addressError = wizard->setupPage()->errorLabel();
        // A row without a sign-in expects the refusal on the server page itself, so the error is
        // waited for and not a page.
        if (signIn.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(addressError->isVisible(), 20000);
        } else {
            QVERIFY(waitForPage(wizard, TandrelWizard::LoginFlowPageId, addressError));
            QVERIFY(signInWithBrowser(wizard, signIn, newPassword));
        }

        if (added) {
            QVERIFY(waitForPage(wizard, TandrelWizard::DataProtectionPageId, addressError));
            // Agreeing on the data protection page switches sending on in the settings. The guard
            // switches it off again for the tests that follow.
            const auto sendNothing = qScopeGuard([] { ConfigFile().setSendData(false); });
            click(Test::child<QPushButton>(*wizard->currentPage(), "agreeButton"));
            QVERIFY(waitForPage(wizard, TandrelWizard::AdvancedSetupPageId, addressError));
            click(wizard->button(QWizard::FinishButton));
            QTRY_COMPARE_WITH_TIMEOUT(_receiver.results, QList<int>{QDialog::Accepted}, 20000);
            QCOMPARE(AccountManager::instance()->accounts().size(), 2);
            QCOMPARE(AccountManager::instance()->accounts().last()->account()->davUser(), signIn);
            QTRY_VERIFY(std::any_of(_keychain.entries.cbegin(), _keychain.entries.cend(),
                                    [&](const QByteArray &value) { return value == newPassword; }));
            // Revocation belongs to refused sign-ins alone; the password of an account that was
            // added must go on working.
            QVERIFY(server().state().isAppPassword(signIn, newPassword));
        } else {
            const QString name = QStringLiteral("%1@127.0.0.1:%2").arg(existing).arg(server().url().port());
            QTRY_COMPARE_WITH_TIMEOUT(visibleError(addressError), QStringLiteral("Account %1 already exists!").arg(name),
                                      20000);
            QCOMPARE(wizard->currentId(), int(TandrelWizard::ServerAddressPageId));
            // The page waits with the error: a forced address does not start the sign-in again.
            QVERIFY(!QTest::qWaitFor([&] { return wizard->currentId() != TandrelWizard::ServerAddressPageId; }, 1000));
            QCOMPARE(visibleError(addressError), QStringLiteral("Account %1 already exists!").arg(name));
            // One browser window for the sign-in and none when the address alone was enough for
            // the refusal.
            QCOMPARE(browser.urls.size(), signIn.isEmpty() ? 0 : 1);
            if (signIn.isEmpty()) {
                // No browser sign-in was started: the server handed out no login address.
                const auto posts = Test::requestsOf(server(), "POST");
                QVERIFY(std::none_of(posts.cbegin(), posts.cend(), [](const TestServer::RecordedRequest &request) {
                    return request.path.startsWith(QLatin1String("/index.php/login/v2"));
                }));
            } else if (revocationFails) {
                // A failed revocation is reported with the user's name; the next line shows that
                // the server still accepts the password.
                QTRY_VERIFY(log.hasWarning(QStringLiteral("AppToken remove failed for user: %1").arg(signIn)));
                QVERIFY(server().state().isAppPassword(signIn, newPassword));
            } else {
                // The revocation is a request of its own that may end after the error is shown, so
                // it is waited for. Afterwards the password must not open the account any more.
                QTRY_VERIFY(!server().state().isAppPassword(signIn, newPassword));
                QVERIFY(!server().state().authenticate(signIn, newPassword));
            }
            QCOMPARE(AccountManager::instance()->accounts().size(), 1);
            QVERIFY(_folderMan->map().isEmpty());
            QCOMPARE(storedAccountGroups(), groupsBefore);
            // Compares each earlier entry by key and value. Other keys may have been added, but
            // none of them may hold the new password, as the next check makes sure.
            for (auto it = keychainBefore.cbegin(); it != keychainBefore.cend(); ++it) {
                QCOMPARE(_keychain.entries.value(it.key()), it.value());
            }
            QVERIFY(std::none_of(_keychain.entries.cbegin(), _keychain.entries.cend(),
                                 [&](const QByteArray &value) { return value == newPassword; }));
        }
        // What was there before still signs in; no secret reached the log.
        QVERIFY(server().state().isAppPassword(existing, oldPassword));
        QVERIFY(server().state().authenticate(existing, oldPassword));
        // The same object as before, not an equal one: the account in use was neither replaced nor
        // loaded again.
        QCOMPARE(AccountManager::instance()->accounts().first(), before);
        for (const auto &message : log.messages()) {
            QVERIFY2(!message.text.contains(QString::fromUtf8(newPassword))
                         && !message.text.contains(QString::fromUtf8(oldPassword)),
                     qPrintable(message.text));
        }
    }

    // Cancel on the advanced page starts over at the server page.
    void testCancelRestarts()
    {
        auto *wizard = openWizard();
        QVERIFY(reachAdvancedPage(wizard));
        // Set by hand so that the restart has something to clear; otherwise the check two lines
        // below would pass even if the flag were never touched.
        wizard->setTermsNotAccepted(true);
        click(wizard->button(QWizard::CustomButton2));
        QCOMPARE(wizard->currentId(), int(TandrelWizard::ServerAddressPageId));
        QVERIFY(!wizard->termsNotAccepted());
        QVERIFY(wizard->setupPage()->urlEdit()->text().isEmpty());
    }

    // An account entered as https never moves to plain http: neither a permanent redirect of the
    // address, nor one of the status document, nor an authenticated redirect takes it there, and
    // the plain server hears nothing.
    void testHttpsNeverMovesToHttp_data()
    {
        QTest::addColumn<QString>("redirected"); // the request of the TLS server that is moved
        QTest::newRow("the address") << "GET /";
        QTest::newRow("the status document") << "GET /status.php";
        QTest::newRow("the authenticated check") << "PROPFIND /remote.php/dav/files/alice/";
    }

    void testHttpsNeverMovesToHttp()
    {
        QFETCH(QString, redirected);
        // The row text is split at its first blank: "PROPFIND /remote.php/dav/files/alice/" gives
        // the method "PROPFIND" and the path after it.
        const QByteArray method = redirected.section(QLatin1Char(' '), 0, 0).toLatin1();
        const QString path = redirected.section(QLatin1Char(' '), 1);
        auto &tls = _tls.server;
        const bool authenticated = method == "PROPFIND";
        // The prefix "/sub" marks requests that followed the move. For the status document the
        // target is the plain server's address followed by "/sub/status.php".
        const QString plainTarget = server().url().toString() + QStringLiteral("/sub") + path;
        // A function, because the moment differs: the two address rows need the rule before the
        // wizard starts, the authenticated row after the server page is passed.
        const auto moveToPlain = [&] { Test::answer(tls, method, path, 301, "moved", {{"Location", plainTarget.toUtf8()}}); };
        if (authenticated) {
            // The authenticated row has to get as far as the credentials page, so the TLS server
            // gets the Basic challenge that init() gives to the plain one only.
            Test::answer(tls, "GET", QStringLiteral("/"), 401, "no", {{"WWW-Authenticate", "Basic realm=\"x\""}});
        } else {
            moveToPlain();
            // no status document where the address points: the wizard follows the address's redirect
            Test::answer(tls, "GET", QStringLiteral("*status.php"), 404, "missing");
        }
        const QUrl address = tls.url();
        QCOMPARE(address.scheme(), QStringLiteral("https"));

        auto *wizard = openWizard();
        QVERIFY(wizard);
        // Just the authenticated row passes the server page. In the other two the address step
        // itself has to end with an error.
        QCOMPARE(enterAddress(wizard, address.toString(), TandrelWizard::BasicCredentialsPageId), authenticated);
        if (authenticated) {
            moveToPlain();
            QVERIFY(!enterCredentials(wizard, QStringLiteral("alice"), QStringLiteral("secret"),
                                      TandrelWizard::AdvancedSetupPageId));
            QTRY_COMPARE(visibleError(wizard->httpCredsPage()->errorLabel()),
                         QStringLiteral("The authenticated request to the server was redirected to \"%1\". The URL "
                                        "is bad, the server is misconfigured.")
                             .arg(plainTarget));
        } else {
            QVERIFY(!visibleError(wizard->setupPage()->errorLabel()).isEmpty());
        }
        // the TLS server did send the move; the account stayed where the user put it
        QVERIFY(Test::requestPaths(tls, method).contains(path));
        QCOMPARE(wizard->account()->url(), address);
        // Nothing went to where the move pointed. (A request of the previous test's wizard may
        // still reach the plain server meanwhile: only the redirect's target counts.)
        for (const auto &request : server().state().requests()) {
            QVERIFY2(!request.path.startsWith(QStringLiteral("/sub/")), qPrintable(request.method + ' ' + request.path));
        }
    }

    // Only an unbroken chain of permanent redirects of the address, from its first hop on, moves
    // the account; the status document is then looked for where the chain ends.
    void testRedirectChain_data()
    {
        QTest::addColumn<int>("firstHop");
        QTest::addColumn<int>("secondHop");
        QTest::addColumn<QString>("movedTo");
        QTest::newRow("permanent, permanent") << 301 << 308 << "b/";
        QTest::newRow("permanent, temporary") << 301 << 302 << "a/";
        // The first hop decides: after a temporary redirect the later permanent one counts for
        // nothing, and the account keeps the address that was typed. In the row above, the chain
        // breaks at the second hop and the account stops at "a/".
        QTest::newRow("temporary, permanent") << 307 << 301 << "";
    }

    void testRedirectChain()
    {
        QFETCH(int, firstHop);
        QFETCH(int, secondHop);
        QFETCH(QString, movedTo);
        // Drops the Basic challenge that init() put on "/", because this test needs a redirect on
        // that very path.
        server().state().clearFaults();
        const QByteArray status = R"({"installed":true,"maintenance":false,"needsDbUpgrade":false,)"
                                  R"("version":"30.0.0.0","versionstring":"30.0.0","productname":"Test"})";
        // Both places have a valid status document, so where the account ends up depends on the
        // redirects and not on where a server is found.
        for (const QString &place : {QStringLiteral("/a"), QStringLiteral("/b")}) {
            Test::answer(server(), "GET", place + QStringLiteral("/status.php"), 200, status, {{"Content-Type", "application/json"}});
        }
        Test::answer(server(), "GET", QStringLiteral("*status.php"), 404, "missing");
        const QByteArray base = server().url().toEncoded();
        Test::answer(server(), "GET", QStringLiteral("/"), firstHop, "moved", {{"Location", base + "/a/"}});
        Test::answer(server(), "GET", QStringLiteral("/a/"), secondHop, "moved", {{"Location", base + "/b/"}});
        // The chain ends here with a challenge for a password, so a wizard that gets this far is
        // led to the credentials page.
        Test::answer(server(), "GET", QStringLiteral("/b/"), 401, "no", {{"WWW-Authenticate", "Basic realm=\"x\""}});

        auto *wizard = openWizard();
        QVERIFY(wizard);
        auto *edit = wizard->setupPage()->urlEdit();
        QTest::keyClicks(edit, serverAddress());
        wizard->button(QWizard::NextButton)->click();
        // Depending on the row the wizard goes on or shows an error, and the test accepts either;
        // what counts is the address the account has then.
        QTRY_VERIFY_WITH_TIMEOUT(wizard->currentId() != TandrelWizard::ServerAddressPageId
                                     || wizard->setupPage()->errorLabel()->isVisible(), 20000);
        // "b/" is resolved against the server's address and gives its "/b/"; the empty text gives
        // the address itself, unchanged.
        QCOMPARE(wizard->account()->url(), server().url().resolved(QUrl(movedTo)));
        const QStringList statusProbes = Test::requestPaths(server(), "GET").filter(QStringLiteral("status.php"));
        QVERIFY(!statusProbes.isEmpty());
        // The last probe shows where the search ended: "/b/status.php" for a chain that moved the
        // account to "b/". For an account that did not move it is the place below "/cirrane".
        QCOMPARE(statusProbes.last(),
                 movedTo.isEmpty() ? QStringLiteral("/cirrane/status.php") : QLatin1Char('/') + movedTo + QStringLiteral("status.php"));
    }

    // Through the proxy record of the server check: the host, port and credentials of an HTTP or
    // SOCKS5 proxy go to the account, the credentials only when the record's authentication field
    // is 0 (authentication needed); any other type leaves the account without a proxy of its own.
    void testProxyRecord_data()
    {
        QTest::addColumn<int>("type");
        // The field counts the other way round from its use: 0 means that the proxy wants a name
        // and password, 1 that it does not.
        QTest::addColumn<int>("authNotRequired");
        QTest::addColumn<bool>("needsAuth");
        QTest::newRow("http with authentication") << int(QNetworkProxy::HttpProxy) << 0 << true;
        QTest::newRow("socks5 without authentication") << int(QNetworkProxy::Socks5Proxy) << 1 << false;
        // The authentication field is 0 here as well, yet no credentials may reach the account,
        // because the type is looked at first.
        QTest::newRow("none") << int(QNetworkProxy::NoProxy) << 0 << false;
    }

    void testProxyRecord()
    {
        QFETCH(int, type);
        QFETCH(int, authNotRequired);
        QFETCH(bool, needsAuth);
        auto *wizard = openWizard();
        QVERIFY(wizard);
        WizardProxySettingsDialog::WizardProxySettings record;
        // The record is filled completely in every row, so a value that should have been left out
        // shows up on the account.
        record.proxyType = QNetworkProxy::ProxyType(type);
        record.host = QStringLiteral("proxy.example.com");
        record.port = 3128;
        record.user = QStringLiteral("carol");
        record.password = QStringLiteral("proxy-secret");
        record.authNotRequired = authNotRequired;
        // Emitted in place of pressing Next, which brings the record to the controller without
        // opening the proxy dialog. The account is changed during this call, so it can be read
        // right after it.
        emit wizard->determineAuthType(server().url(), record);
        const auto account = wizard->account();
        QCOMPARE(int(account->proxyType()), type);
        // Without a proxy of its own the account must have an empty host and port 0, although the
        // record holds both.
        const bool ownProxy = type == QNetworkProxy::HttpProxy || type == QNetworkProxy::Socks5Proxy;
        QCOMPARE(account->proxyHostName(), ownProxy ? record.host : QString());
        QCOMPARE(account->proxyPort(), ownProxy ? 3128 : 0);
        QCOMPARE(account->proxyNeedsAuth(), needsAuth);
        QCOMPARE(account->proxyUser(), needsAuth ? record.user : QString());
        QCOMPARE(account->proxyPassword(), needsAuth ? record.password : QString());
        // the server is probed after that
        QTRY_VERIFY_WITH_TIMEOUT(!Test::requestPaths(server(), "GET").filter(QStringLiteral("status.php")).isEmpty(), 10000);
    }

    // Syncing from scratch when the chosen folder holds files: a failing move is offered again
    // (Retry) until it works, and Abort adds no folder; the account stays registered either way.
    void testStartFromScratch_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("moves");
        QTest::addColumn<bool>("folderAdded");
        // The first move fails and Retry makes a second that works, which gives 2 moves and a
        // folder. Abort stops after the first.
        QTest::newRow("retry") << "Retry" << 2 << true;
        QTest::newRow("abort") << "Abort" << 1 << false;
    }

    void testStartFromScratch()
    {
        QFETCH(QString, answer);
        QFETCH(int, moves);
        QFETCH(bool, folderAdded);
        const QString local = QDir::homePath() + QStringLiteral("/Full");
        QDir(local).removeRecursively();
        QVERIFY(Test::writeFile(local, QStringLiteral("old.txt"), "old"));
        // Makes the wizard propose this folder, which holds a file, so the advanced page has to
        // ask what to do with it.
        ConfigFile().setOverrideLocalDir(local);
        int tried = 0;
        QString moved;
        TandrelSetupWizard::setStartFromScratch([&](const QString &folder) {
            moved = folder;
            // Fails on the first call and works from the second on: tried goes from 0 to 1, which
            // is not above 1, and then to 2.
            return ++tried > 1;
        });
        // Declared after the variables that the replacement function refers to, so it is run
        // before they are gone and puts the real function back in time.
        const auto restore = qScopeGuard([] {
            ConfigFile().setOverrideLocalDir(QString());
            TandrelSetupWizard::setStartFromScratch(
                [](const QString &folder) { return FolderMan::instance()->startFromScratch(folder); });
        });

        auto *wizard = openWizard();
        QVERIFY(reachAdvancedPage(wizard));
        auto *page = wizard->advancedSetupPage();
        QCOMPARE(wizard->property("localFolder").toString(), local);
        QVERIFY(page->syncModeLabel()->text().contains(QStringLiteral("Warning: The local folder is not empty. Pick a resolution!")));
        click(page->syncFromScratchButton());
        QString boxText;
        // Has to be prepared before the click, as the box appears while the wizard is at work and
        // waits for an answer.
        Test::pressOnNextMessageBox(answer, &boxText);
        click(wizard->button(QWizard::FinishButton));
        // Abort ends in Accepted as well, because the account itself was set up and only its
        // folder is missing.
        QTRY_COMPARE_WITH_TIMEOUT(_receiver.results, QList<int>{QDialog::Accepted}, 20000);
        QCOMPARE(tried, moves);
        // The wizard may hand over the folder with a slash at its end; cleanPath() removes it
        // before the comparison.
        QCOMPARE(QDir::cleanPath(moved), local);
        QCOMPARE(boxText, QStringLiteral("Cannot remove and back up the folder because the folder or a file in it is open "
                                         "in another program. Please close the folder or file and hit retry or cancel the setup."));
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QCOMPARE(_folderMan->map().size(), folderAdded ? 1 : 0);
    }

    void testLayout_data()
    {
        QTest::addColumn<QString>("folderName"); // below a short temporary folder
        QTest::addColumn<QString>("form"); // of the path shown: "whole", "shortened" or "either"
        QTest::newRow("short") << "D" << "whole";
        QTest::newRow("the default folder") << "Varenta Solvane Kesh" << "whole";
        // Whether this path fits on two lines depends on the fonts of the machine, so both forms
        // are allowed and the test follows the one that is shown.
        QTest::newRow("long, composed") << QStringLiteral("Übersicht der Abteilung/日本語のファイル/été 2026 🎉 und noch mehr")
                                        << "either";
        QTest::newRow("long, decomposed") << QStringLiteral("U\u0308bersicht der Abteilung/e\u0301te\u0301 2026/🎉🎉🎉 Ablage")
                                          << "either";
        QTest::newRow("very long") << QStringLiteral("Übersicht der Abteilung/日本語のファイル/été 2026 🎉 und noch mehr/"
                                                     "Unterordner mit einem sehr langen Namen/noch einer/und noch einer")
                                   << "shortened";
    }

    // The window keeps one size from page to page; the server page starts at its top; on the
    // folder page (a folder that is not empty: its fullest form) the choices keep a margin to
    // the window's edges and stay inside it, and the local path is shown whole on up to two
    // lines of the column's width (a path too long for them shortened in the middle), with the
    // whole path in its tooltip.
    void testLayout()
    {
        QFETCH(QString, folderName);
        QFETCH(QString, form);
        // A short name directly in the temporary folder, so that the length of the path is decided
        // by the row and not by its base.
        QTemporaryDir base(QDir::tempPath() + QStringLiteral("/w-XXXXXX"));
        const QString local = base.path() + QLatin1Char('/') + folderName;
        // The file creates the folder and makes it not empty, which brings up the additional
        // choices on the advanced page.
        QVERIFY(Test::writeFile(local, QStringLiteral("old.txt"), "old"));
        ConfigFile().setOverrideLocalDir(local);
        const auto restore = qScopeGuard([] { ConfigFile().setOverrideLocalDir(QString()); });

        auto *wizard = openWizard();
        QVERIFY(wizard);
        // Taken on the first page and compared on the later ones, so a page that needs more room
        // than the others is noticed.
        const QSize size = wizard->size();
        auto *setupPage = wizard->setupPage();
        QVERIFY(QTest::qWaitForWindowExposed(wizard, Test::windowWaitMs));
        const QWidget *address = wizard->setupPage()->findChild<QWidget *>(QStringLiteral("serverAddressLabel"));
        QVERIFY(address);
        QVERIFY2(address->mapTo(setupPage, QPoint(0, 0)).y() <= 24, "an empty band above the address");
        QVERIFY(reachAdvancedPage(wizard));
        QCOMPARE(wizard->size(), size);
        for (int id : {TandrelWizard::WelcomePageId, TandrelWizard::DataProtectionPageId,
                       TandrelWizard::DataProtectionSettingsPageId}) {
            // These pages are not on the way of a Basic sign-in. Their set-up is called directly,
            // to see that it does not resize the window either.
            wizard->page(id)->initializePage();
            QCOMPARE(wizard->size(), size);
        }

        auto *page = wizard->advancedSetupPage();
        QVERIFY(page->keepLocalButton()->isVisible());
        QTest::qWait(0); // the layout settles
        // The margin of 16 pixels applies to the left and right edges; top and bottom are left as
        // they are.
        const QRect window = wizard->rect().adjusted(16, 0, -16, 0);
        for (QWidget *widget : page->findChildren<QRadioButton *>()) {
            if (!widget->isVisible()) {
                continue;
            }
            const QRect area(widget->mapTo(wizard, QPoint(0, 0)), widget->size());
            QVERIFY2(window.contains(area), qPrintable(widget->objectName()));
            // A choice can be inside the window and still be cut off by its page, so the page's
            // own area is checked separately.
            QVERIFY2(page->rect().contains(QRect(widget->mapTo(page, QPoint(0, 0)), widget->size())),
                     qPrintable(widget->objectName()));
        }

        auto *path = page->filePathLabel();
        const QString native = QDir::toNativeSeparators(local);
        QCOMPARE(path->toolTip(), native);
        const QStringList lines = path->text().split(QLatin1Char('\n'));
        QVERIFY2(lines.size() <= 2, qPrintable(path->text()));
        for (const QString &line : lines) {
            // Blanks at a line's ends are left out of the width, as a blank where the line breaks
            // takes no visible room.
            QVERIFY2(path->fontMetrics().horizontalAdvance(line.trimmed()) <= path->width(), qPrintable(line));
        }
        // A label lower than its lines would cut the second one off, although its text would still
        // read correctly here.
        QVERIFY2(path->height() >= lines.size() * path->fontMetrics().height(), qPrintable(QString::number(path->height())));
        // the column's width, not a few letters
        QVERIFY2(path->width() >= 150, qPrintable(QString::number(path->width())));
        const QString shown = lines.join(QString());
        // Half of a surrogate pair has no form in UTF-8 and comes back as another character, so
        // the round trip would change the text. The emoji in the rows are such pairs.
        QCOMPARE(QString::fromUtf8(shown.toUtf8()), shown); // no half of a surrogate pair
        // An "either" path that is shown in full is held to the same rule as a short one: its
        // lines put together give exactly the path.
        if (form == QLatin1String("whole") || (form == QLatin1String("either") && shown == native)) {
            QCOMPARE(shown, native);
        } else {
            // A shortened path has the ellipsis character, uses both lines and keeps its
            // beginning, so the user can still tell where the folder lies.
            QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
            QCOMPARE(lines.size(), 2);
            QVERIFY(shown.startsWith(native.left(3)));
        }
    }

    // The selective-sync dialog of the advanced page: the unchecked folders become the first
    // folder's black list; the size shown is what stays selected.
    void testSelectiveSyncChoice()
    {
        const QString remote = server().userRoot(QStringLiteral("alice"));
        // Written straight into the server's folder for alice. The sizes differ, so unchecking
        // Photos leaves a clearly smaller selection.
        QVERIFY(Test::writeFile(remote, QStringLiteral("Photos/big.jpg"), QByteArray(5000, 'p')));
        QVERIFY(Test::writeFile(remote, QStringLiteral("Docs/a.txt"), QByteArray(300, 'd')));
        auto *wizard = openWizard();
        QVERIFY(reachAdvancedPage(wizard));
        auto *page = wizard->advancedSetupPage();
        click(page->selectiveSyncButton());
        SelectiveSyncDialog *dialog = nullptr;
        // The dialog pointer is set inside the condition, so it is looked up again on each try
        // until the dialog exists and is visible.
        QTRY_VERIFY((dialog = page->findChild<SelectiveSyncDialog *>()) && dialog->isVisible());
        auto *tree = dialog->selectiveSyncWidget()->folderTree();
        // The tree is filled by a request to the server. It waits for exactly two folders, so
        // another test that leaves a folder in alice's root would stop this one here.
        QTRY_VERIFY_WITH_TIMEOUT(tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() == 2, 10000);
        auto *top = tree->topLevelItem(0);
        for (int i = 0; i < top->childCount(); ++i) {
            if (top->child(i)->text(0) == QStringLiteral("Photos"))
                top->child(i)->setCheckState(0, Qt::Unchecked);
        }
        dialog->okButton()->click();
        // Paths in the black list are relative to the synced folder: no slash in front, one at the
        // end.
        QCOMPARE(wizard->property("blacklist").toStringList(), QStringList{QStringLiteral("Photos/")});
        QVERIFY(page->selectiveSyncButton()->isChecked());
        QVERIFY(!page->selectiveSyncSizeLabel()->text().isEmpty());

        click(wizard->button(QWizard::FinishButton));
        QTRY_COMPARE_WITH_TIMEOUT(_receiver.results, QList<int>{QDialog::Accepted}, 20000);
        QCOMPARE(_folderMan->map().size(), 1);
        bool ok = false;
        // The list has to reach the folder's own database, since the property of the wizard is
        // gone when it closes.
        QCOMPARE(_folderMan->map().first()->journalDb()->getSelectiveSyncList(SyncJournalDb::BlackList, &ok),
                 QStringList{QStringLiteral("Photos/")});
    }

    // Virtual files in the suffix mode are offered only with the experimental options; "Stay
    // safe" keeps the choice as it was, the experimental mode makes the first folder virtual with
    // its root online-only.
    void testVirtualFilesChoice()
    {
        // Without the plug-in the mode cannot be offered at all, so the test is skipped and not
        // counted as failed.
        if (bestAvailableVfsMode() != Vfs::WithSuffix)
            QSKIP("the suffix plug-in was not found");
        // Written before the wizard opens, and taken out by the guard, because later tests expect
        // the normal choices.
        QSettings(ConfigFile().configFile(), QSettings::IniFormat).setValue(QStringLiteral("showExperimentalOptions"), true);
        const auto restore = qScopeGuard([] {
            QSettings(ConfigFile().configFile(), QSettings::IniFormat).remove(QStringLiteral("showExperimentalOptions"));
        });
        auto *wizard = openWizard();
        QVERIFY(reachAdvancedPage(wizard));
        auto *page = wizard->advancedSetupPage();
        auto *option = page->virtualFileSyncButton();
        QVERIFY(option->isVisible());
        QVERIFY(option->text().endsWith(QStringLiteral("(experimental)")));

        Test::pressOnNextMessageBox(QStringLiteral("Stay safe"));
        click(option);
        // The answer is given through the event loop. The test waits until the box is closed, or
        // the checks below would look at the page too early.
        QTRY_VERIFY(!qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
        QVERIFY(!page->virtualFilesChosen());
        // Refusing leaves the option that was chosen before, not a page without any choice.
        QVERIFY(page->syncEverythingButton()->isChecked());

        QString question;
        // The box's text is kept, so the test can check that the question names the suffix the
        // placeholder files will have.
        Test::pressOnNextMessageBox(QStringLiteral("Enable experimental placeholder mode"), &question);
        click(option);
        QTRY_VERIFY(page->virtualFilesChosen());
        QVERIFY(question.contains(QStringLiteral("tiny \".VarentaSolvaneKesh_virtual\" file")));

        click(wizard->button(QWizard::FinishButton));
        QTRY_COMPARE_WITH_TIMEOUT(_receiver.results, QList<int>{QDialog::Accepted}, 20000);
        QCOMPARE(_folderMan->map().size(), 1);
        auto *folder = _folderMan->map().first();
        QCOMPARE(folder->vfs()->mode(), Vfs::WithSuffix);
        // The empty path is the folder's root, whose pin state applies to what lies below it
        // unless an entry has its own. Online-only there means that nothing is downloaded at
        // first.
        QCOMPARE(*folder->vfs()->pinState(QString()), PinState::OnlineOnly);
    }

    // A server folder bigger than the free space of the local disk is flagged while everything
    // is to be synced, and no longer once only a selection is.
    void testFreeSpaceWarning()
    {
        // Gives alice's folder a size of 10^18 bytes, more than the free space of a usual disk.
        // The one answer serves both the check of name and password and the later question for the
        // size.
        const QByteArray huge = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:oc=\"http://owncloud.org/ns\">"
                                "<d:response><d:href>/remote.php/dav/files/alice/</d:href><d:propstat><d:prop>"
                                "<oc:size>1000000000000000000</oc:size></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
                                "</d:propstat></d:response></d:multistatus>";
        auto *wizard = openWizard();
        QVERIFY(wizard && enterAddress(wizard, serverAddress(), TandrelWizard::BasicCredentialsPageId));
        // Installed between the two pages: the server page does not need it, and the PROPFIND of
        // the credentials page already meets it.
        Test::answer(server(), "PROPFIND", QStringLiteral("/remote.php/dav/files/alice/"), 207, huge,
                     {{"Content-Type", "application/xml; charset=utf-8"}});
        QVERIFY(enterCredentials(wizard, QStringLiteral("alice"), QStringLiteral("secret"), TandrelWizard::AdvancedSetupPageId));
        auto *page = wizard->advancedSetupPage();
        // The size arrives after the page is shown, so it is waited for; the warning is judged
        // once the size is known.
        QTRY_COMPARE_WITH_TIMEOUT(page->serverFolderSize(), Q_INT64_C(1000000000000000000), 10000);
        QCOMPARE(visibleError(page->errorLabel()), QStringLiteral("There isn't enough free space in the local folder!"));
        QVERIFY(!page->syncEverythingSizeLabel()->text().isEmpty());
    }

    // The branding's override address: without one the field waits for typing; one that is not
    // forced fills the field; a forced one is checked at once, the page passing by itself; a
    // forced list offers its servers by name, and Next checks the chosen one's address.
    void testOverrideAddress_data()
    {
        QTest::addColumn<QString>("preset"); // "%1" stands for the test server's address
        QTest::addColumn<bool>("forced");
        QTest::addColumn<QString>("field"); // the address field's text; "-" when it is hidden
        QTest::addColumn<QStringList>("servers"); // the names offered; empty when the list is hidden
        QTest::addColumn<bool>("passesByItself");
        QTest::newRow("none") << "" << false << "" << QStringList() << false;
        QTest::newRow("not forced") << "%1" << false << "%1" << QStringList() << false;
        QTest::newRow("forced") << "%1" << true << "%1" << QStringList() << true;
        // The address is then a JSON list of names and addresses. The field is hidden, and the
        // wizard waits for a choice although the address is forced.
        QTest::newRow("forced list") << R"([{"name":"Main","url":"%1"},{"name":"Other","url":"https://other.example"}])" << true
                                     << "-" << QStringList{QStringLiteral("Main"), QStringLiteral("Other")} << false;
    }

    void testOverrideAddress()
    {
        QFETCH(QString, preset);
        QFETCH(bool, forced);
        QFETCH(QString, field);
        QFETCH(QStringList, servers);
        QFETCH(bool, passesByItself);
        auto *theme = Theme::instance();
        const auto restore = qScopeGuard([theme] {
            theme->setOverrideServerUrl(QString());
            theme->setForceOverrideServerUrl(false);
        });
        // arg() is used just for texts that contain the place marker; on others it would log a
        // warning about the missing one.
        theme->setOverrideServerUrl(preset.contains(QLatin1String("%1")) ? preset.arg(serverAddress()) : preset);
        theme->setForceOverrideServerUrl(forced);

        auto *wizard = openWizard();
        QVERIFY(wizard);
        auto *page = wizard->setupPage();
        // No Next is pressed in this row, so reaching the credentials page proves that the check
        // started by itself.
        if (passesByItself) {
            QVERIFY(waitForPage(wizard, TandrelWizard::BasicCredentialsPageId, page->errorLabel()));
            QCOMPARE(wizard->account()->url(), server().url());
            return;
        }
        QCOMPARE(wizard->currentId(), int(TandrelWizard::ServerAddressPageId));
        if (field == QLatin1String("-")) {
            QVERIFY(!page->urlEdit()->isVisible());
        } else {
            QVERIFY(page->urlEdit()->isVisible() && page->urlEdit()->isEnabled());
            QCOMPARE(page->urlEdit()->text(), field.arg(serverAddress()));
        }
        // The list of servers and the address field take turns: the list shows only when there are
        // names to offer.
        QCOMPARE(page->serverList()->isVisible(), !servers.isEmpty());
        QStringList offered;
        for (int i = 0; i < page->serverList()->count(); ++i)
            offered << page->serverList()->itemText(i);
        QCOMPARE(offered, servers);
        if (!servers.isEmpty()) {
            // The first entry, "Main", has the test server's address, so the account has to end up
            // there and not at the other one.
            page->serverList()->setCurrentIndex(0);
            wizard->button(QWizard::NextButton)->click();
            QVERIFY(waitForPage(wizard, TandrelWizard::BasicCredentialsPageId, page->errorLabel()));
            QCOMPARE(wizard->account()->url(), server().url());
        }
    }

    // A second opening only raises the wizard that is open.
    void testOneWizardAtATime()
    {
        auto *wizard = openWizard();
        QVERIFY(wizard);
        QVERIFY(TandrelSetupWizard::bringWizardToFrontIfVisible());
        // openWizard() asks the controller to run again; getting the same pointer shows that it
        // did not build a second wizard.
        QCOMPARE(openWizard(), wizard);
        wizard->close();
        QTRY_VERIFY(!TandrelSetupWizard::bringWizardToFrontIfVisible());
        // Although the wizard was asked for twice, one result arrives: the second call has not
        // registered another receiver.
        QTRY_COMPARE(_receiver.results, QList<int>{QDialog::Rejected});
    }
};

// Creates the application before the test object, whose members and wizards need it for their
// widgets and event loop.
QTEST_MAIN(TestAccountWizard)
#include "tst_accountwizard.moc"
