#include "account.h"
#include "authenticatingproxy.h"
#include "configfile.h"
#include "guitestsupport.h"
#include "inmemorykeychainstore.h"
#include "logcapture.h"
#include "proxyauthdialog.h"
#include "proxyauthhandler.h"
#include "testserveraccount.h"
#include "theme.h"

#include <QApplication>
#include <QAuthenticator>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace TDC;

namespace {
using Op = Test::InMemoryKeychainStore::Operation;
const QString proxyUser = QStringLiteral("proxyuser");
const QString proxyPassword = QStringLiteral("s3cret-proxy-pw");

// Answers the proxy dialog whenever it is open and ready() allows: with the given user name and
// password, or by cancelling when the user name is empty.
class ProxyDialogAnswerer
{
public:
    ProxyDialogAnswerer(const QString &user, const QString &password, std::function<bool()> ready = {})
    {
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this, user, password, ready] {
            auto *dialog = openDialog();
            if (!dialog || (ready && !ready())) {
                return;
            }
            ++answered;
            shownProxy = dialog->findChild<QLabel *>(QStringLiteral("proxyAddress"))->text();
            auto *userEdit = dialog->findChild<QLineEdit *>(QStringLiteral("usernameEdit"));
            auto *passwordEdit = dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
            fieldsWereEmpty = userEdit->text().isEmpty() && passwordEdit->text().isEmpty();
            passwordHidden = passwordEdit->echoMode() == QLineEdit::Password;
            if (user.isEmpty()) {
                dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
                return;
            }
            userEdit->setText(user);
            passwordEdit->setText(password);
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        });
        _timer.start();
    }

    static ProxyAuthDialog *openDialog()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<ProxyAuthDialog *>(widget);
            if (dialog && dialog->isVisible()) {
                return dialog;
            }
        }
        return nullptr;
    }

    int answered = 0;
    QString shownProxy;
    bool fieldsWereEmpty = false;
    bool passwordHidden = false;

private:
    QTimer _timer;
};
} // namespace

class TestProxyAuthHandler : public QObject
{
    Q_OBJECT

    QTemporaryDir _serverRoot;
    std::unique_ptr<TestServer::Server> _server;
    std::unique_ptr<Test::AuthenticatingProxy> _proxy;
    std::unique_ptr<Test::InMemoryKeychainStore> _keychain;
    std::unique_ptr<ProxyAuthHandler> _handler;

    QString proxyKey(const Test::AuthenticatingProxy &proxy) const
    {
        return QStringLiteral("127.0.0.1:") + QString::number(proxy.port());
    }

    // An account of the test server whose requests go through proxy, answered by the handler.
    AccountPtr accountBehind(const Test::AuthenticatingProxy &proxy)
    {
        AccountPtr account = Test::accountOnTestServer(*_server);
        account->networkAccessManager()->setProxy(proxy.proxy());
        connect(account.data(), &Account::proxyAuthenticationRequired, _handler.get(),
                &ProxyAuthHandler::handleProxyAuthenticationRequired, Qt::DirectConnection);
        return account;
    }

    QNetworkReply *requestStatus(const AccountPtr &account)
    {
        QUrl url = _server->url();
        url.setPath(QStringLiteral("/status.php"));
        return account->sendRawRequest("GET", url, QNetworkRequest());
    }

    // The outcome of one request through the account's proxy.
    QNetworkReply::NetworkError fetchStatus(const AccountPtr &account)
    {
        std::unique_ptr<QNetworkReply> reply(requestStatus(account));
        if (!reply->isFinished()) {
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            finished.wait(10000);
        }
        return reply->error();
    }

    void storeCredentials(const QString &key, const QString &user, const QString &password)
    {
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Proxy/Credentials/%1/username").arg(key), user);
        _keychain->entries.insert({ Theme::instance()->appName(), key + QStringLiteral("/password") }, password.toUtf8());
    }

    QString storedUser(const QString &key) const
    {
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        return settings.value(QStringLiteral("Proxy/Credentials/%1/username").arg(key)).toString();
    }

    QByteArray storedPassword(const QString &key) const
    {
        return _keychain->entries.value({ Theme::instance()->appName(), key + QStringLiteral("/password") });
    }

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        _server = std::make_unique<TestServer::Server>(_serverRoot.path());
        _server->state().addUser(QStringLiteral("alice"), "secret");
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
    }

    void init()
    {
        QFile::remove(ConfigFile().configFile());
        _keychain = std::make_unique<Test::InMemoryKeychainStore>();
        _proxy = std::make_unique<Test::AuthenticatingProxy>(proxyUser, proxyPassword);
        QVERIFY(_proxy->start());
        _handler = std::make_unique<ProxyAuthHandler>();
    }

    void cleanup()
    {
        _handler.reset();
        _proxy.reset();
        _keychain.reset();
    }

    // Credentials the user enters pass the proxy; the user name goes to the settings file, the
    // password to the keychain only, and neither reaches the log.
    void testCredentialsFromDialog()
    {
        ProxyDialogAnswerer answerer(proxyUser, proxyPassword);
        Test::LogCapture log;
        const AccountPtr account = accountBehind(*_proxy);
        QCOMPARE(fetchStatus(account), QNetworkReply::NoError);
        QCOMPARE(answerer.answered, 1);
        QCOMPARE(answerer.shownProxy, proxyKey(*_proxy));
        QVERIFY(answerer.fieldsWereEmpty);
        QVERIFY(answerer.passwordHidden);

        const QString key = proxyKey(*_proxy);
        QCOMPARE(storedUser(key), proxyUser);
        QCOMPARE(storedPassword(key), proxyPassword.toUtf8());
        QFile config(ConfigFile().configFile());
        QVERIFY(config.open(QIODevice::ReadOnly));
        QVERIFY(!config.readAll().contains(proxyPassword.toUtf8()));
        QVERIFY(log.hasMessage(QStringLiteral("got creds for")));
        for (const auto &message : log.messages()) {
            QVERIFY2(!message.text.contains(proxyPassword), qPrintable(message.text));
        }

        // Another account behind the same proxy gets the remembered credentials.
        QCOMPARE(fetchStatus(accountBehind(*_proxy)), QNetworkReply::NoError);
        QCOMPARE(answerer.answered, 1);
        QCOMPARE(_keychain->calledKeys(Op::Read), QStringList());
    }

    void testCredentialsFromKeychain_data()
    {
        QTest::addColumn<bool>("storeUser");
        QTest::addColumn<bool>("readsKeychain");
        QTest::addColumn<int>("dialogs");
        QTest::newRow("user and password stored") << true << true << 0;
        // Without the user name the password is worth nothing: the user is asked.
        QTest::newRow("password only") << false << false << 1;
    }

    void testCredentialsFromKeychain()
    {
        QFETCH(bool, storeUser);
        QFETCH(bool, readsKeychain);
        QFETCH(int, dialogs);
        const QString key = proxyKey(*_proxy);
        storeCredentials(key, storeUser ? proxyUser : QString(), proxyPassword);
        ProxyDialogAnswerer answerer(proxyUser, proxyPassword);
        QCOMPARE(fetchStatus(accountBehind(*_proxy)), QNetworkReply::NoError);
        QCOMPARE(answerer.answered, dialogs);
        QCOMPARE(_keychain->calledKeys(Op::Read), readsKeychain ? QStringList { key + QStringLiteral("/password") } : QStringList());
    }

    // A keychain that cannot be read counts as holding nothing: the user is asked, and only
    // real failures are logged.
    void testKeychainReadFailure_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("warned");
        QTest::newRow("entry not found") << int(Platform::KeychainReply::EntryNotFound) << false;
        QTest::newRow("no backend") << int(Platform::KeychainReply::NoBackendAvailable) << true;
    }

    void testKeychainReadFailure()
    {
        QFETCH(int, error);
        QFETCH(bool, warned);
        const QString key = proxyKey(*_proxy);
        storeCredentials(key, proxyUser, proxyPassword);
        _keychain->failKey(key + QStringLiteral("/password"), Platform::KeychainReply::Error(error));
        ProxyDialogAnswerer answerer(proxyUser, proxyPassword);
        Test::LogCapture log;
        QCOMPARE(fetchStatus(accountBehind(*_proxy)), QNetworkReply::NoError);
        QCOMPARE(answerer.answered, 1);
        QCOMPARE(log.hasWarning(QStringLiteral("ReadPasswordJob failed with")), warned);
    }

    // A keychain that refuses the password: a warning, and the credentials still serve this run.
    void testKeychainWriteFailure()
    {
        _keychain->setFailWrites(true);
        ProxyDialogAnswerer answerer(proxyUser, proxyPassword);
        Test::LogCapture log;
        QCOMPARE(fetchStatus(accountBehind(*_proxy)), QNetworkReply::NoError);
        QVERIFY(log.hasWarning(QStringLiteral("WritePasswordJob failed with")));
        QCOMPARE(fetchStatus(accountBehind(*_proxy)), QNetworkReply::NoError);
        QCOMPARE(answerer.answered, 1);
    }

    // The proxy refuses the stored password: the same access manager asks again, the keychain
    // is not tried a second time, and what the user enters replaces the stored password.
    void testRefusedCredentialsAreAskedAgain()
    {
        const QString key = proxyKey(*_proxy);
        storeCredentials(key, proxyUser, QStringLiteral("outdated"));
        ProxyDialogAnswerer answerer(proxyUser, proxyPassword);
        Test::LogCapture log;
        QCOMPARE(fetchStatus(accountBehind(*_proxy)), QNetworkReply::NoError);
        QVERIFY(log.hasMessage(QStringLiteral("invalidating old creds")));
        QCOMPARE(answerer.answered, 1);
        QCOMPARE(_keychain->calledKeys(Op::Read).size(), 1);
        QCOMPARE(storedPassword(key), proxyPassword.toUtf8());
    }

    // Cancelling blocks the proxy: no more prompts and no credentials until another proxy asks.
    void testCancelBlocksTheProxy()
    {
        {
            ProxyDialogAnswerer cancelling({}, {});
            QCOMPARE(fetchStatus(accountBehind(*_proxy)), QNetworkReply::ProxyAuthenticationRequiredError);
            QCOMPARE(cancelling.answered, 1);
            QCOMPARE(fetchStatus(accountBehind(*_proxy)), QNetworkReply::ProxyAuthenticationRequiredError);
            QCOMPARE(cancelling.answered, 1);
        }

        Test::AuthenticatingProxy other(proxyUser, proxyPassword);
        QVERIFY(other.start());
        ProxyDialogAnswerer answerer(proxyUser, proxyPassword);
        QCOMPARE(fetchStatus(accountBehind(other)), QNetworkReply::NoError);
        QCOMPARE(answerer.shownProxy, proxyKey(other));
    }

    // A second account asking while the first one's request waits for the keychain or for the
    // prompt joins that wait: one read or one prompt, and both get the credentials.
    void testReentrantRequestJoinsTheWait_data()
    {
        QTest::addColumn<bool>("fromKeychain");
        QTest::newRow("keychain read") << true;
        QTest::newRow("prompt") << false;
    }

    void testReentrantRequestJoinsTheWait()
    {
        QFETCH(bool, fromKeychain);
        const QString passwordEntry = proxyKey(*_proxy) + QStringLiteral("/password");
        if (fromKeychain) {
            storeCredentials(proxyKey(*_proxy), proxyUser, proxyPassword);
            _keychain->setHoldCompletions(true);
        }
        const AccountPtr first = accountBehind(*_proxy);
        const AccountPtr second = accountBehind(*_proxy);

        // The second account asks from the event loop of the first one's wait, as a request of
        // another access manager does; the wait ends only after it has asked.
        bool secondAsked = false;
        QAuthenticator secondAuthenticator;
        QTimer asker;
        asker.setInterval(10);
        connect(&asker, &QTimer::timeout, this, [&] {
            const bool waiting = fromKeychain ? !_keychain->heldKeys().isEmpty() : ProxyDialogAnswerer::openDialog() != nullptr;
            if (waiting) {
                asker.stop();
                secondAsked = true;
                emit second->proxyAuthenticationRequired(_proxy->proxy(), &secondAuthenticator);
            }
        });
        asker.start();
        QTimer releaser;
        releaser.setInterval(10);
        connect(&releaser, &QTimer::timeout, this, [&] {
            if (secondAsked && _keychain->release(passwordEntry)) {
                releaser.stop();
            }
        });
        releaser.start();
        ProxyDialogAnswerer answerer(proxyUser, proxyPassword, [&secondAsked] { return secondAsked; });

        QCOMPARE(fetchStatus(first), QNetworkReply::NoError);
        QVERIFY(secondAsked);
        QCOMPARE(secondAuthenticator.user(), proxyUser);
        QCOMPARE(secondAuthenticator.password(), proxyPassword);
        QCOMPARE(_keychain->calledKeys(Op::Read), fromKeychain ? QStringList { passwordEntry } : QStringList());
        QCOMPARE(answerer.answered, fromKeychain ? 0 : 1);
    }

    // Proxies the user configured, for the account or for the program, get no credentials from
    // here: the toolkit uses the configured ones.
    void testExplicitProxiesAreNotAnswered_data()
    {
        QTest::addColumn<int>("accountType");
        QTest::addColumn<int>("globalType");
        QTest::addColumn<bool>("answered");
        QTest::newRow("account http") << int(QNetworkProxy::HttpProxy) << int(QNetworkProxy::DefaultProxy) << false;
        QTest::newRow("account socks5") << int(QNetworkProxy::Socks5Proxy) << int(QNetworkProxy::DefaultProxy) << false;
        QTest::newRow("global http") << int(QNetworkProxy::NoProxy) << int(QNetworkProxy::HttpProxy) << false;
        QTest::newRow("global socks5") << int(QNetworkProxy::DefaultProxy) << int(QNetworkProxy::Socks5Proxy) << false;
        QTest::newRow("system proxy") << int(QNetworkProxy::DefaultProxy) << int(QNetworkProxy::DefaultProxy) << true;
        QTest::newRow("no proxy configured") << int(QNetworkProxy::NoProxy) << int(QNetworkProxy::NoProxy) << true;
    }

    void testExplicitProxiesAreNotAnswered()
    {
        QFETCH(int, accountType);
        QFETCH(int, globalType);
        QFETCH(bool, answered);
        ConfigFile().setProxyType(globalType);
        const AccountPtr account = accountBehind(*_proxy);
        account->setProxyType(QNetworkProxy::ProxyType(accountType));
        ProxyDialogAnswerer answerer(proxyUser, proxyPassword);
        QAuthenticator authenticator;
        emit account->proxyAuthenticationRequired(_proxy->proxy(), &authenticator);
        QCOMPARE(answerer.answered, answered ? 1 : 0);
        QCOMPARE(authenticator.user(), answered ? proxyUser : QString());
        QCOMPARE(authenticator.password(), answered ? proxyPassword : QString());
    }

    // A new access manager gets the remembered credentials; an authenticator that already
    // carries a user had it refused, so the user is asked again.
    void testAuthenticatorCarryingAUserIsRefused()
    {
        const AccountPtr account = accountBehind(*_proxy);
        ProxyDialogAnswerer answerer(proxyUser, proxyPassword);
        QAuthenticator authenticator;
        emit account->proxyAuthenticationRequired(_proxy->proxy(), &authenticator);
        QCOMPARE(answerer.answered, 1);
        QAuthenticator fresh; // a new manager asking: the remembered credentials serve
        AccountPtr other = accountBehind(*_proxy);
        emit other->proxyAuthenticationRequired(_proxy->proxy(), &fresh);
        QCOMPARE(fresh.user(), proxyUser);
        QCOMPARE(answerer.answered, 1);
        QAuthenticator stale; // a user already tried and refused
        stale.setUser(QStringLiteral("someone"));
        AccountPtr third = accountBehind(*_proxy);
        emit third->proxyAuthenticationRequired(_proxy->proxy(), &stale);
        QCOMPARE(answerer.answered, 2);
    }
};

QTEST_MAIN(TestProxyAuthHandler)
#include "tst_proxyauthhandler.moc"
