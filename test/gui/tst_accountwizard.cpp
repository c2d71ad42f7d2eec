#include "account.h"
#include "accountmanager.h"
#include "accountserverfixture.h"
#include "accountstate.h"
#include "configfile.h"
#include "creds/httpcredentials.h"
#include "folder.h"
#include "folderfixture.h"
#include "folderman.h"
#include "guitestsupport.h"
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

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;

namespace {
const QByteArray termsBody = "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                             "<s:exception>TDA\\TermsOfService\\TermsNotSignedException</s:exception>"
                             "<s:message>Terms of service not signed!</s:message></d:error>";
} // namespace

// Receives the wizard's result as the application does.
class DoneReceiver : public QObject
{
    Q_OBJECT
public:
    QList<int> results;
public slots:
    void slotWizardDone(int result) { results.append(result); }
};

// The account wizard offscreen: its pages driven through their widgets, its controller against
// the test server.
class TestAccountWizard : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    Test::AccountServerFixture _fixture;
    Test::InMemoryKeychainStore _keychain;
    DoneReceiver _receiver;

    TestServer::Server &server() { return _fixture.server; }
    QString serverAddress() { return server().url().toString(); }
    static QString defaultLocalFolder() { return QDir::homePath() + QStringLiteral("/") + Theme::instance()->defaultClientFolder(); }

    // The wizard as the tray opens it.
    TandrelWizard *openWizard()
    {
        TandrelSetupWizard::runWizard(&_receiver, SLOT(slotWizardDone(int)));
        auto *controller = TandrelSetupWizard::openWizard();
        return controller ? controller->wizard() : nullptr;
    }

    static void click(QAbstractButton *button)
    {
        QVERIFY(button->isVisible());
        QVERIFY(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Types address on the server page and presses Next; true once the page named next is current.
    bool enterAddress(TandrelWizard *wizard, const QString &address, int next)
    {
        auto *edit = wizard->setupPage()->urlEdit();
        edit->clear();
        QTest::keyClicks(edit, address);
        wizard->button(QWizard::NextButton)->click();
        return waitForPage(wizard, next, wizard->setupPage()->errorLabel());
    }

    // True once the page named next is current; false at once when error shows instead.
    static bool waitForPage(TandrelWizard *wizard, int next, QLabel *error)
    {
        QTest::qWaitFor([&] { return wizard->currentId() == next || error->isVisible(); }, 20000);
        return wizard->currentId() == next;
    }

    bool enterCredentials(TandrelWizard *wizard, const QString &user, const QString &password, int next)
    {
        auto *page = wizard->httpCredsPage();
        page->userEdit()->setText(user);
        page->passwordEdit()->clear();
        QTest::keyClicks(page->passwordEdit(), password);
        wizard->button(QWizard::NextButton)->click();
        return waitForPage(wizard, next, page->errorLabel());
    }

    // Server page and credentials page passed with alice's password: the advanced page is up.
    bool reachAdvancedPage(TandrelWizard *wizard)
    {
        return wizard && enterAddress(wizard, serverAddress(), TandrelWizard::BasicCredentialsPageId)
            && enterCredentials(wizard, QStringLiteral("alice"), QStringLiteral("secret"), TandrelWizard::AdvancedSetupPageId);
    }

    void challengeWithBasic()
    {
        Test::answer(server(), "GET", QStringLiteral("/"), 401, "no", {{"WWW-Authenticate", "Basic realm=\"x\""}});
    }

    static QString visibleError(QLabel *label) { return label->isVisible() ? label->text() : QString(); }

private slots:
    void initTestCase()
    {
        _folderMan = Test::setUpFolderProcess();
        _keychain.install();
        QString error;
        QVERIFY2(_fixture.start(&error), qPrintable(error));
        server().state().addUser(QStringLiteral("alice"), "secret", QStringLiteral("Alice Example"));
        TandrelSetupWizard::setProbeTimeouts(3000, 3000, 2000);
    }

    void init()
    {
        server().state().clearFaults();
        server().state().clearRequests();
        challengeWithBasic();
        QDir(defaultLocalFolder()).removeRecursively();
        QDir(server().userRoot(QStringLiteral("alice")) + QStringLiteral("/Photos")).removeRecursively();
        _receiver.results.clear();
        _keychain.entries.clear();
        _keychain.calls.clear();
    }

    void cleanup()
    {
        if (auto *controller = TandrelSetupWizard::openWizard()) {
            controller->wizard()->close();
        }
        QTRY_VERIFY(!TandrelSetupWizard::openWizard());
        _folderMan->unloadAndDeleteAllFolders();
        for (const auto &state : AccountManager::instance()->accounts()) {
            AccountManager::instance()->deleteAccount(state.data());
        }
    }

    void testAddressCleanUp_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("cleaned");
        QTest::newRow("index.php") << "https://c.example.com/index.php" << "https://c.example.com/";
        QTest::newRow("dav path") << "https://c.example.com/remote.php/dav/files/alice/" << "https://c.example.com";
        QTest::newRow("dav path without slash") << "https://c.example.com/remote.php/dav/files/alice" << "https://c.example.com";
        QTest::newRow("no scheme") << "c.example.com" << "https://c.example.com";
        QTest::newRow("http kept") << "http://c.example.com" << "http://c.example.com";
    }

    void testAddressCleanUp()
    {
        QFETCH(QString, typed);
        QFETCH(QString, cleaned);
        TandrelWizard wizard;
        auto account = AccountManager::createAccount();
        account->setDavUser(QStringLiteral("alice"));
        wizard.setAccount(account);
        auto *edit = wizard.setupPage()->urlEdit();
        edit->setText(typed);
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
        QSettings(ConfigFile().configFile(), QSettings::IniFormat).setValue(QStringLiteral("forceLoginV2"), forceLoginV2);
        TandrelWizard wizard;
        QSettings(ConfigFile().configFile(), QSettings::IniFormat).remove(QStringLiteral("forceLoginV2"));
        wizard.setAccount(AccountManager::createAccount());
        QCOMPARE(wizard.pageIds().contains(TandrelWizard::WebLoginPageId), !forceLoginV2);
        wizard.setupPage()->markAuthTypeKnown(DetermineAuthTypeJob::AuthType(authType));
        QCOMPARE(wizard.setupPage()->nextId(), credentialsPage);

        auto *page = wizard.page(credentialsPage);
        const int afterLogin = credentialsPage == TandrelWizard::LoginFlowPageId ? TandrelWizard::DataProtectionPageId
                                                                                  : TandrelWizard::AdvancedSetupPageId;
        QCOMPARE(page->nextId(), afterLogin);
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
        QTest::newRow("401 not read") << 401 << termsBody << QByteArray() << QByteArray();
        QTest::newRow("no exception tag") << 403 << QByteArray("<d:error/>") << QByteArray() << QByteArray();
        QTest::newRow("no message tag") << 415 << QByteArray("<s:exception>X</s:exception>") << QByteArray("X") << QByteArray();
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
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(server().url().resolved(QUrl(QStringLiteral("/exception"))))));
        QTRY_VERIFY(reply->isFinished());
        const auto parsed = getExceptionFromReply(reply.get());
        QCOMPARE(parsed.first, exception);
        QCOMPARE(parsed.second, message);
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
        QVERIFY(_keychain.calledKeys(Test::InMemoryKeychainStore::Operation::Write).isEmpty());

        auto *page = wizard->advancedSetupPage();
        QCOMPARE(page->userNameLabel()->text(), QStringLiteral("Alice Example"));
        QCOMPARE(page->serverAddressLabel()->text(), serverAddress().mid(QStringLiteral("http://").size()));
        QCOMPARE(wizard->property("localFolder").toString(), defaultLocalFolder());
        QVERIFY(page->freeSpaceLabel()->text().endsWith(QStringLiteral(" free space")));
        QVERIFY(!page->keepLocalButton()->isVisible()); // the folder does not exist yet: empty
        QCOMPARE(wizard->button(QWizard::FinishButton)->text(), QStringLiteral("Connect"));

        click(wizard->button(QWizard::FinishButton));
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
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::WhiteList, &ok), QStringList{QStringLiteral("/")});
        QTRY_VERIFY(!_keychain.calledKeys(Test::InMemoryKeychainStore::Operation::Write).isEmpty());
        QVERIFY(std::any_of(_keychain.entries.cbegin(), _keychain.entries.cend(), [](const QByteArray &v) { return v == "secret"; }));
        const QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        QVERIFY(settings.allKeys().filter(QStringLiteral("dav_user")).size() == 1);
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
        QVERIFY(!enterCredentials(wizard, QStringLiteral("alice"), QStringLiteral("wrong"), TandrelWizard::AdvancedSetupPageId));
        QTRY_VERIFY(!visibleError(wizard->httpCredsPage()->errorLabel()).isEmpty());
        QCOMPARE(wizard->currentId(), int(TandrelWizard::BasicCredentialsPageId));
        wizard->close();
        QTRY_COMPARE(_receiver.results, QList<int>{QDialog::Rejected});
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QVERIFY(_keychain.calledKeys(Test::InMemoryKeychainStore::Operation::Write).isEmpty());
    }

    void testServerNotFound_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("message");
        QTest::newRow("no status document") << 0 << QStringLiteral("Failed to connect to");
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
        TandrelSetupWizard::setProbeTimeouts(500, 500, 500);
        auto *wizard = openWizard();
        QVERIFY(wizard);
        QVERIFY(!enterAddress(wizard, serverAddress(), TandrelWizard::BasicCredentialsPageId));
        TandrelSetupWizard::setProbeTimeouts(3000, 3000, 2000);
        QTRY_VERIFY_WITH_TIMEOUT(visibleError(wizard->setupPage()->errorLabel()).contains(message), 10000);
        QVERIFY(wizard->button(QWizard::NextButton)->isEnabled());
    }

    // Keys typed into the focused address field all land there.
    void testTypingKeepsFocus()
    {
        auto *wizard = openWizard();
        QVERIFY(wizard);
        QApplication::setActiveWindow(wizard);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(wizard->setupPage()->urlEdit()));
        for (const QChar character : QStringLiteral("http://x")) {
            QTest::keyClick(QApplication::focusWidget(), character.toLatin1());
            QVERIFY2(QApplication::focusWidget() == wizard->setupPage()->urlEdit(), QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
        }
        QCOMPARE(wizard->setupPage()->urlEdit()->text(), QStringLiteral("http://x"));
    }

    void testInvalidAddressSendsNothing()
    {
        auto *wizard = openWizard();
        QVERIFY(wizard);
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
        Test::answer(server(), "PROPFIND", QStringLiteral("/remote.php/dav/files/alice/"), status, termsBody);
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
        const QByteArray target = server().url().resolved(QUrl(location)).toEncoded();
        Test::answer(server(), "PROPFIND", QStringLiteral("/remote.php/dav/files/alice/"), 301, "moved", {{"Location", target}});
        QCOMPARE(enterCredentials(wizard, QStringLiteral("alice"), QStringLiteral("secret"), TandrelWizard::AdvancedSetupPageId), moved);
        if (moved) {
            QCOMPARE(wizard->account()->url().path(), QStringLiteral("/sub"));
            QVERIFY(Test::requestPaths(server(), "PROPFIND").contains(QStringLiteral("/sub/remote.php/dav/files/alice/")));
        } else {
            QTRY_VERIFY(visibleError(wizard->httpCredsPage()->errorLabel()).contains(QStringLiteral("The URL is bad")));
        }
    }

    // A user name and password in the address fill the credentials page and sign in at once;
    // neither the account, the settings nor the log keep them.
    void testUserInfoOnlyFillsCredentials()
    {
        Test::LogCapture log;
        auto *wizard = openWizard();
        QVERIFY(wizard);
        QUrl address = server().url();
        address.setUserInfo(QStringLiteral("alice:secret"));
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
        QVERIFY(!settings.readAll().contains("secret"));
    }

    void testRemoteFolderCreation_data()
    {
        QTest::addColumn<int>("mkcolStatus"); // 0: the server creates it
        QTest::addColumn<bool>("finished");
        QTest::addColumn<QString>("error");
        QTest::newRow("created") << 0 << true << QString();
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
        TandrelSetupWizard::openWizard()->setRemoteFolder(QStringLiteral("/Photos"));
        if (mkcolStatus) {
            auto rule = Test::faultOn("MKCOL", QStringLiteral("*"));
            rule.status = mkcolStatus;
            rule.body = "answer";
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
            QTest::qWait(200);
            QVERIFY(setupFinished.isEmpty());
            QVERIFY(AccountManager::instance()->accounts().isEmpty());
            QVERIFY(wizard->button(QWizard::FinishButton)->isEnabled());
        }
    }

    void testLocalFolderCannotBeCreated()
    {
        auto *wizard = openWizard();
        QVERIFY(reachAdvancedPage(wizard));
        QVERIFY(Test::writeFile(QDir::homePath(), QStringLiteral("plain"), "file"));
        const QString below = QDir::homePath() + QStringLiteral("/plain/sync");
        wizard->setProperty("localFolder", below);
        click(wizard->button(QWizard::FinishButton));
        QTRY_COMPARE(visibleError(wizard->advancedSetupPage()->errorLabel()),
                     QStringLiteral("Could not create local folder %1").arg(below));
        QVERIFY(wizard->setupLog().last().contains(QStringLiteral("could not be established")));
        QVERIFY(Test::requestsOf(server(), "HEAD").isEmpty());
    }

    // Skipping the folder registers the account without a folder and ends the wizard.
    void testSkipFolderConfiguration()
    {
        auto *wizard = openWizard();
        QVERIFY(reachAdvancedPage(wizard));
        click(wizard->button(QWizard::CustomButton1));
        QTRY_COMPARE(_receiver.results, QList<int>{QDialog::Accepted});
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QVERIFY(_folderMan->map().isEmpty());
    }

    // Cancel on the advanced page starts over at the server page.
    void testCancelRestarts()
    {
        auto *wizard = openWizard();
        QVERIFY(reachAdvancedPage(wizard));
        wizard->setTermsNotAccepted(true);
        click(wizard->button(QWizard::CustomButton2));
        QCOMPARE(wizard->currentId(), int(TandrelWizard::ServerAddressPageId));
        QVERIFY(!wizard->termsNotAccepted());
        QVERIFY(wizard->setupPage()->urlEdit()->text().isEmpty());
    }

    // A second opening only raises the wizard that is open.
    void testOneWizardAtATime()
    {
        auto *wizard = openWizard();
        QVERIFY(wizard);
        QVERIFY(TandrelSetupWizard::bringWizardToFrontIfVisible());
        QCOMPARE(openWizard(), wizard);
        wizard->close();
        QTRY_VERIFY(!TandrelSetupWizard::bringWizardToFrontIfVisible());
        QTRY_COMPARE(_receiver.results, QList<int>{QDialog::Rejected});
    }
};

QTEST_MAIN(TestAccountWizard)
#include "tst_accountwizard.moc"
