// An account whose app password the server stops accepting, as the program holds it: web-flow
// credentials read from the keychain, the tray's user, its status line, tooltip and tray window.
// The account must say that it is signed out (not "Offline"), tell it once, and offer to sign in.
#include "account.h"
#include "accountmanager.h"
#include "accountserverfixture.h"
#include "accountstate.h"
#include "folderfixture.h"
#include "guisetup.h"
#include "guitestsupport.h"
#include "inmemorykeychainstore.h"
#include "logger.h"
#include "syncstatussummary.h"
#include "systray.h"
#include "tandrelgui.h"
#include "tray/imageprovider.h"
#include "tray/trayimageprovider.h"
#include "tray/usermodel.h"
#include "urlrecorder.h"
#include "webflowcredentials.h"
#include "windowwait.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;

namespace {
const QString moduleRoot = QStringLiteral("qrc:/qml/com/kelbrook/solvanekesh/desktopclient/");
const QByteArray appPassword = "app-pw-7Qx";
} // namespace

class TestSignedOutAccount : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    Test::AccountServerFixture _fixture;
    Test::InMemoryKeychainStore _keychain;
    Test::UrlRecorder _browser; // the sign-in opens the browser
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QStringList _warnings;

    TestServer::Server &server() { return _fixture.server; }

    // alice's account as the program restores it: its app password waits in the keychain.
    AccountState *addStoredAccount()
    {
        auto account = AccountManager::createAccount();
        account->setUrl(server().url());
        account->setDavUser(QStringLiteral("alice"));
        auto *credentials = new WebFlowCredentials(QStringLiteral("alice"), QString::fromLatin1(appPassword));
        account->setCredentials(credentials);
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        credentials->persist();
        if (!persisted.wait(5000)) {
            return nullptr;
        }
        account->setCredentials(new WebFlowCredentials);
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        return AccountManager::instance()->addAccount(account);
    }

    QQuickItem *named(QQuickItem *root, const QString &name)
    {
        QList<QQuickItem *> found;
        Test::collectItems(root, [&name](QQuickItem *item) { return item->objectName() == name; }, &found);
        return found.value(0);
    }

private slots:
    void initTestCase()
    {
        _folderMan = Test::setUpFolderProcess();
        _folderMan->setSyncEnabled(false);
        _keychain.install();
        QString error;
        QVERIFY2(_fixture.start(&error), qPrintable(error));
        server().state().addAppPassword(QStringLiteral("alice"), appPassword);
        GuiSetup::setUpQuickControlsStyle();
        _engine = std::make_unique<QQmlApplicationEngine>();
        GuiSetup::setUpEngine(_engine.get());
        _engine->addImageProvider(QStringLiteral("avatars"), new ImageProvider);
        _engine->addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
        Test::collectQmlWarnings(_engine.get(), this, &_warnings);
    }

    void cleanup()
    {
        for (const auto &state : AccountManager::instance()->accounts()) {
            AccountManager::instance()->deleteAccount(state.data());
        }
        const QStringList warnings = std::exchange(_warnings, {});
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    void cleanupTestCase() { _engine.reset(); }

    // The server refuses the stored app password with 401: the account signs out, and every
    // place of the tray says so, with one desktop notice however often the server refuses, and a
    // sign-in button in the tray window that starts the sign-in.
    void refusedAppPassword()
    {
        AccountState *state = addStoredAccount();
        QVERIFY(state);
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 20000);
        UserModel::instance()->setCurrentUserId(UserModel::instance()->userIndexForAccount(state));
        User *user = UserModel::instance()->currentUser();
        QVERIFY(user);

        SyncStatusSummary summary;
        summary.load();
        Test::QuickWindowPtr window(qobject_cast<QQuickWindow *>(
            QQmlComponent(_engine.get(), QUrl(moduleRoot + QStringLiteral("tray/MainWindow.qml"))).create()));
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), Test::windowWaitMs));
        QQuickItem *root = window->contentItem();
        QQuickItem *signIn = named(root, QStringLiteral("signInButton"));
        QVERIFY(signIn);
        QVERIFY(!signIn->isVisible());

        QSignalSpy notices(Logger::instance(), &Logger::guiLog);
        QVERIFY(server().state().revokeAppPassword(QStringLiteral("alice"), appPassword));
        state->reconnect();
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::SignedOut, 20000);

        QCOMPARE(summary.syncStatusString(), QStringLiteral("Signed out"));
        QCOMPARE(summary.syncStatusDetailString(), QStringLiteral("Sign in to sync again"));
        QTRY_COMPARE(named(root, QStringLiteral("syncStatusText"))->property("text").toString(), QStringLiteral("Signed out"));
        const QString name = state->account()->displayName();
        QCOMPARE(tandrelGui::computeOverallStatus().toolTip, QStringLiteral("Signed out from %1. Please sign in.").arg(name));

        QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices.first().at(0).toString(), QStringLiteral("Signed out of %1").arg(name));
        QCOMPARE(notices.first().at(1).toString(),
                 QStringLiteral("The server no longer accepts the stored password. Sign in to sync again."));
        // More refusals, as more requests come back: no second notice.
        emit state->account()->invalidCredentials();
        state->slotCheckConnection();
        QTest::qWait(200);
        QCOMPARE(notices.size(), 1);

        QTRY_VERIFY(signIn->isVisible());
        QTest::mouseClick(window.get(), Qt::LeftButton, {},
                          signIn->mapToScene(QPointF(signIn->width() / 2, signIn->height() / 2)).toPoint());
        QTRY_VERIFY(state->state() != AccountState::SignedOut);
        QCOMPARE(notices.size(), 1);
        // The sign-in asks for new credentials (the browser opens); the line stays as it is.
        QTRY_VERIFY(!_browser.urls.isEmpty());
        QCOMPARE(state->state(), AccountState::AskingCredentials);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Signed out"));
        QVERIFY(!signIn->isVisible());
    }

    // "Offline" is kept for the network: a signed-out account and one that cannot reach its
    // server read differently, in the status line and in the tooltip.
    void offlineIsForTheNetwork_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("toolTip"); // %1: the account's name
        QTest::newRow("network error") << int(AccountState::NetworkError) << "Offline" << "Disconnected from %1";
        QTest::newRow("disconnected") << int(AccountState::Disconnected) << "Offline" << "Disconnected from %1";
        QTest::newRow("signed out") << int(AccountState::SignedOut) << "Signed out" << "Signed out from %1. Please sign in.";
        QTest::newRow("asking for credentials")
            << int(AccountState::AskingCredentials) << "Signed out" << "Signed out from %1. Please sign in.";
    }

    void offlineIsForTheNetwork()
    {
        QFETCH(int, state);
        QFETCH(QString, status);
        QFETCH(QString, toolTip);
        auto *accountState = AccountManager::instance()->addAccount(_fixture.account);
        QVERIFY(accountState);
        UserModel::instance()->setCurrentUserId(UserModel::instance()->userIndexForAccount(accountState));
        SyncStatusSummary summary;
        summary.load();
        accountState->setState(AccountState::Connected);
        accountState->setState(AccountState::State(state));
        QCOMPARE(summary.syncStatusString(), status);
        QCOMPARE(tandrelGui::computeOverallStatus().toolTip, toolTip.arg(_fixture.account->displayName()));
    }
};

QTEST_MAIN(TestSignedOutAccount)
#include "tst_signedoutaccount.moc"
