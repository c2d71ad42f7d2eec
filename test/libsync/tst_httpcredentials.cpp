#include "httptestcredentials.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "configfile.h"
#include "foreignorigin.h"
#include "inmemorykeychainstore.h"
#include "logcapture.h"
#include "networkjobs.h"
#include "testserver.h"
#include "testutils.h"
#include "theme.h"

#include <QFile>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTest>

using namespace TDC;
using Store = Test::InMemoryKeychainStore;

namespace {

using Credentials = Test::HttpTestCredentials;

QByteArray testCert(const QString &name)
{
    QFile file(qEnvironmentVariable("TDC_TEST_CERTS_DIR") + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("missing test certificate %s", qPrintable(name));
    }
    return file.readAll();
}

const QString accountUrl = QStringLiteral("https://cloud.example/");
const QString accountId = QStringLiteral("7");

QString entry(const QString &userPart, bool olderForm = false)
{
    return AbstractCredentials::keychainKey(accountUrl, userPart, olderForm ? QString() : accountId, QString());
}

void putEntry(Store &store, const QString &name, const QByteArray &data)
{
    store.entries.insert({Theme::instance()->appName(), name}, data);
}

QByteArray storedEntry(const Store &store, const QString &name)
{
    return store.entries.value({Theme::instance()->appName(), name});
}

// An account at accountUrl whose credentials are loaded from the keychain; the settings
// say who the user is.
struct KeychainAccount
{
    AccountPtr account = Account::create();
    Credentials *credentials = new Credentials;

    explicit KeychainAccount(const QString &user = QStringLiteral("anna"), const QByteArray &bundle = {})
    {
        account->setUrl(QUrl(accountUrl));
        account->setDavUser(user); // known, so loading credentials asks the server nothing
        account->setProperty("id", accountId);
        account->setCredentials(credentials);
        account->setCredentialSetting(QStringLiteral("user"), user);
        if (!bundle.isEmpty()) {
            account->setCredentialSetting(QStringLiteral("clientCertPkcs12"), bundle);
        }
    }

    // Loads and waits for the one fetched signal.
    void load()
    {
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QVERIFY(fetched.wait());
        QTest::qWait(0);
        QCOMPARE(fetched.count(), 1);
    }
};

// Lets the keychain operations started by the code under test finish.
void drainKeychain()
{
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(1);
    }
}

} // namespace

class TestHttpCredentials : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Test::isolateUserFolders();
        // Named as in the program (the settings file does it on first use): entry names carry it.
        QCoreApplication::setApplicationName(Theme::instance()->appName());
    }

    void madeWithPasswordIsReadyWithoutKeychain()
    {
        Store store;
        AccountPtr account = Account::create();
        account->setUrl(QUrl(accountUrl));
        account->setDavUser(QStringLiteral("anna"));
        auto *credentials = new Credentials(QStringLiteral("anna"), QStringLiteral("pw"));
        account->setCredentials(credentials);
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("anna"));
        QVERIFY(credentials->ready());
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QCOMPARE(fetched.count(), 1);
        QVERIFY(credentials->wasFetched());
        QCOMPARE(credentials->authType(), QStringLiteral("http"));
        QVERIFY(!credentials->sslIsTrusted());
        drainKeychain();
        QVERIFY(store.calls.isEmpty());
    }

    void loadsPasswordAndClientCertificate()
    {
        Store store;
        putEntry(store, entry(QStringLiteral("anna")), QStringLiteral("pässwort").toUtf8());
        putEntry(store, entry(QStringLiteral("anna_clientCertificatePEM")), testCert(QStringLiteral("client.pem")));
        putEntry(store, entry(QStringLiteral("anna_clientKeyPEM")), testCert(QStringLiteral("client.key")));
        KeychainAccount fixture;
        fixture.load();
        QVERIFY(fixture.credentials->ready());
        QCOMPARE(fixture.credentials->password(), QStringLiteral("pässwort"));
        QVERIFY(fixture.credentials->readError().isEmpty());
        QCOMPARE(store.calledKeys(Store::Operation::Read),
                 (QStringList{entry(QStringLiteral("anna_clientCertificatePEM")),
                              entry(QStringLiteral("anna_clientKeyPEM")), entry(QStringLiteral("anna"))}));
    }

    void unusableKeyIsReported()
    {
        Store store;
        putEntry(store, entry(QStringLiteral("anna")), "pw");
        putEntry(store, entry(QStringLiteral("anna_clientKeyPEM")), "-----BEGIN PRIVATE KEY-----\nnot a key\n");
        Test::LogCapture log;
        KeychainAccount fixture;
        fixture.load();
        QVERIFY(fixture.credentials->ready());
        QVERIFY(log.hasWarning(QStringLiteral("Could not load SSL key into Qt!")));
    }

    // Entries of the older form (without the account id) are found by a second pass and
    // then moved: written in the current form, the older ones deleted.
    void migratesOlderEntries()
    {
        Store store;
        putEntry(store, entry(QStringLiteral("anna"), true), "old-pw");
        putEntry(store, entry(QStringLiteral("anna_clientCertificatePEM"), true), testCert(QStringLiteral("client.pem")));
        putEntry(store, entry(QStringLiteral("anna_clientKeyPEM"), true), testCert(QStringLiteral("client.key")));
        Test::LogCapture log;
        KeychainAccount fixture;
        QSignalSpy saved(fixture.account.data(), &Account::wantsAccountSaved);
        fixture.load();
        drainKeychain();

        QVERIFY(fixture.credentials->ready());
        QCOMPARE(fixture.credentials->password(), QStringLiteral("old-pw"));
        QVERIFY(log.hasWarning(QStringLiteral("Could not find keychain entries, attempting to read from legacy locations")));
        QVERIFY(log.hasWarning(QStringLiteral("Migrated old keychain entries")));
        QCOMPARE(saved.count(), 1);
        QCOMPARE(storedEntry(store, entry(QStringLiteral("anna"))), QByteArray("old-pw"));
        QCOMPARE(storedEntry(store, entry(QStringLiteral("anna_clientCertificatePEM"))),
                 QSslCertificate(testCert(QStringLiteral("client.pem"))).toPem());
        QVERIFY(!storedEntry(store, entry(QStringLiteral("anna_clientKeyPEM"))).isEmpty());
        for (const QString &userPart : {QStringLiteral("anna"), QStringLiteral("anna_clientCertificatePEM"),
                                        QStringLiteral("anna_clientKeyPEM")}) {
            QVERIFY2(!store.entries.contains({Theme::instance()->appName(), entry(userPart, true)}),
                     qPrintable(userPart));
        }
    }

    // Copies an older client left in plain text in the settings file go with the entries they
    // copy: the older ones once their secrets moved at sign-in, the password when the account
    // is removed. Copies of other entries stay, also those whose names continue a removed one.
    void plainCopiesGoWithTheirEntries_data()
    {
        QTest::addColumn<bool>("removeAccount");
        QTest::addColumn<QStringList>("gone");
        const QStringList older{entry(QStringLiteral("anna"), true), entry(QStringLiteral("anna_clientCertificatePEM"), true),
                                entry(QStringLiteral("anna_clientKeyPEM"), true)};
        QTest::newRow("sign-in") << false << older;
        QTest::newRow("account removed") << true << older + QStringList{entry(QStringLiteral("anna"))};
    }
    void plainCopiesGoWithTheirEntries()
    {
        QFETCH(bool, removeAccount);
        QFETCH(QStringList, gone);
        const QStringList others{
            entry(QStringLiteral("ben")),
            AbstractCredentials::keychainKey(accountUrl + QStringLiteral("data/"), QStringLiteral("anna"), QString(),
                                             QString()),
            AbstractCredentials::keychainKey(accountUrl, QStringLiteral("anna"), QStringLiteral("8"), QString())};
        QStringList all = gone + others;
        all.append(entry(QStringLiteral("anna")));
        all.removeDuplicates();
        for (const QString &name : all) {
            Test::putFallbackCopy(name, "plain-copy");
        }
        Store store;
        putEntry(store, entry(QStringLiteral("anna"), true), "old-pw");
        KeychainAccount fixture;
        fixture.load();
        QVERIFY(fixture.credentials->ready());
        if (removeAccount) {
            fixture.credentials->forgetSensitiveData();
        }
        drainKeychain();

        QCOMPARE(Test::fallbackCopies(gone), QStringList());
        for (const QString &name : gone) {
            all.removeOne(name);
        }
        QCOMPARE(Test::fallbackCopies(all), all);
        ConfigFile::settingsWithGroup(Theme::instance()->appName())->remove(QString());
    }

    void failedLoads_data()
    {
        QTest::addColumn<int>("passwordError");
        QTest::addColumn<bool>("expectReadError");
        QTest::addColumn<int>("passwordReads");
        QTest::newRow("missing in both forms") << int(Platform::KeychainReply::EntryNotFound) << false << 2;
        QTest::newRow("keychain refuses") << int(Platform::KeychainReply::AccessDenied) << true << 1;
    }
    void failedLoads()
    {
        QFETCH(int, passwordError);
        QFETCH(bool, expectReadError);
        QFETCH(int, passwordReads);
        Store store;
        if (passwordError != Platform::KeychainReply::EntryNotFound) {
            store.failKey(entry(QStringLiteral("anna")), Platform::KeychainReply::Error(passwordError));
        }
        KeychainAccount fixture;
        fixture.load();
        QVERIFY(!fixture.credentials->ready());
        QVERIFY(fixture.credentials->password().isEmpty());
        QCOMPARE(!fixture.credentials->readError().isEmpty(), expectReadError);
        const QStringList reads = store.calledKeys(Store::Operation::Read);
        QCOMPARE(reads.count(entry(QStringLiteral("anna"))) + reads.count(entry(QStringLiteral("anna"), true)),
                 passwordReads);
    }

    // A bundle an older version left in the settings, private key included, is moved: its
    // certificate and key go to the keychain entries of the current form, and only then the
    // setting and the bundle's password entry go and the account is saved. The PEM entries are
    // not read at that load; a password found in the older form only does not undo the move.
    void movesBundleToTheKeychain_data()
    {
        QTest::addColumn<bool>("olderPassword");
        QTest::newRow("password in the current form") << false;
        QTest::newRow("password in the older form") << true;
    }
    void movesBundleToTheKeychain()
    {
        QFETCH(bool, olderPassword);
        Store store;
        putEntry(store, entry(QStringLiteral("anna_clientCertPassword")), "bundle-pw");
        putEntry(store, entry(QStringLiteral("anna"), olderPassword), "pw");
        KeychainAccount fixture(QStringLiteral("anna"), testCert(QStringLiteral("client.p12")));
        QList<bool> savedWithoutBundle;
        connect(fixture.account.data(), &Account::wantsAccountSaved, this, [&] {
            savedWithoutBundle.append(fixture.account->credentialSetting(QStringLiteral("clientCertPkcs12")).isNull());
        });
        fixture.load();
        drainKeychain();

        const QSslCertificate certificate(testCert(QStringLiteral("client.pem")));
        const QSslKey key(testCert(QStringLiteral("client.key")), QSsl::Rsa);
        QVERIFY(fixture.credentials->ready());
        QCOMPARE(fixture.credentials->clientCertificate(), certificate);
        QCOMPARE(fixture.credentials->clientKey(), key);
        QVERIFY(fixture.account->credentialSetting(QStringLiteral("clientCertPkcs12")).isNull());
        QVERIFY(!savedWithoutBundle.isEmpty());
        QVERIFY(savedWithoutBundle.first());
        QCOMPARE(QSslCertificate(storedEntry(store, entry(QStringLiteral("anna_clientCertificatePEM")))), certificate);
        QCOMPARE(QSslKey(storedEntry(store, entry(QStringLiteral("anna_clientKeyPEM"))), QSsl::Rsa), key);
        QVERIFY(!store.entries.contains({Theme::instance()->appName(), entry(QStringLiteral("anna_clientCertPassword"))}));
        const QStringList reads = store.calledKeys(Store::Operation::Read);
        QCOMPARE(reads.count(entry(QStringLiteral("anna_clientCertPassword"))), 1);
        QVERIFY(!reads.contains(entry(QStringLiteral("anna_clientCertificatePEM"))));

        // The next load finds them where they went.
        KeychainAccount reloaded;
        reloaded.load();
        QCOMPARE(reloaded.credentials->clientCertificate(), certificate);
        QCOMPARE(reloaded.credentials->clientKey(), key);
    }

    // A move that fails keeps the bundle in the settings, and its password entry, for the next
    // load, and says why without a secret; the certificate goes with the requests all the same
    // when the bundle could be unpacked.
    void failedMoveKeepsTheBundle_data()
    {
        QTest::addColumn<QString>("refusedEntry"); // user part of the entry the keychain refuses
        QTest::addColumn<QByteArray>("bundlePassword");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<bool>("withCertificate");
        QTest::newRow("certificate refused")
            << QStringLiteral("anna_clientCertificatePEM") << QByteArray("bundle-pw")
            << QStringLiteral("Could not store the client certificate in the keychain, the bundle stays in the settings")
            << true;
        QTest::newRow("key refused")
            << QStringLiteral("anna_clientKeyPEM") << QByteArray("bundle-pw")
            << QStringLiteral("Could not store the client key in the keychain, the bundle stays in the settings") << true;
        QTest::newRow("wrong bundle password")
            << QString() << QByteArray("wrong-pw")
            << QStringLiteral("Could not unpack client cert bundle; it stays in the settings") << false;
    }
    void failedMoveKeepsTheBundle()
    {
        QFETCH(QString, refusedEntry);
        QFETCH(QByteArray, bundlePassword);
        QFETCH(QString, warning);
        QFETCH(bool, withCertificate);
        Store store;
        putEntry(store, entry(QStringLiteral("anna_clientCertPassword")), bundlePassword);
        putEntry(store, entry(QStringLiteral("anna")), "pw");
        if (!refusedEntry.isEmpty()) {
            store.failKey(entry(refusedEntry), Platform::KeychainReply::AccessDenied);
        }
        const QByteArray bundle = testCert(QStringLiteral("client.p12"));
        Test::LogCapture log;
        KeychainAccount fixture(QStringLiteral("anna"), bundle);
        QSignalSpy saved(fixture.account.data(), &Account::wantsAccountSaved);
        fixture.load();
        drainKeychain();

        QVERIFY(fixture.credentials->ready());
        QCOMPARE(fixture.account->credentialSetting(QStringLiteral("clientCertPkcs12")).toByteArray(), bundle);
        QCOMPARE(saved.count(), 0);
        QVERIFY(store.entries.contains({Theme::instance()->appName(), entry(QStringLiteral("anna_clientCertPassword"))}));
        QVERIFY(log.hasWarning(warning));
        QCOMPARE(fixture.credentials->clientCertificate().isNull(), !withCertificate);
        QCOMPARE(fixture.credentials->clientKey().isNull(), !withCertificate);
        const QByteArray keyPem = testCert(QStringLiteral("client.key"));
        const QString keyBody = QString::fromLatin1(keyPem.mid(keyPem.indexOf('\n') + 1, 40));
        for (const auto &message : log.messages()) {
            QVERIFY2(!message.text.contains(QString::fromLatin1(bundlePassword)) && !message.text.contains(keyBody),
                     qPrintable(message.text));
        }
    }

    // A bundle given to the constructor never reaches the settings, where its key would lie
    // open: its certificate and key go to the keychain, and the bundle and its password leave
    // memory.
    // An account saved while its credentials still read the keychain keeps its stored password.
    void persistWhileLoadingKeepsThePassword()
    {
        Store store;
        const QString user = QStringLiteral("\u65e5\u672c\u8a9e");
        putEntry(store, entry(user), QStringLiteral("pässwort").toUtf8());
        KeychainAccount fixture(user);
        QSignalSpy fetched(fixture.credentials, &AbstractCredentials::fetched);
        store.setHoldCompletions(true);
        fixture.credentials->fetchFromKeychain();
        fixture.credentials->persist();
        store.setHoldCompletions(false);
        QVERIFY(QTest::qWaitFor([&] {
            for (const QString &key : store.heldKeys()) {
                store.release(key);
            }
            return !fetched.isEmpty();
        }));
        drainKeychain();
        QCOMPARE(storedEntry(store, entry(user)), QStringLiteral("pässwort").toUtf8());
        QVERIFY(store.calledKeys(Store::Operation::Write).isEmpty());
        QCOMPARE(fixture.credentials->password(), QStringLiteral("pässwort"));
    }

    void persistWithBundle()
    {
        Store store;
        AccountPtr account = Account::create();
        account->setUrl(QUrl(accountUrl));
        account->setProperty("id", accountId);
        auto *credentials = new Credentials(QStringLiteral("anna"), QStringLiteral("pw"),
                                                testCert(QStringLiteral("client.p12")), "bundle-pw");
        account->setCredentials(credentials);
        credentials->persist();
        drainKeychain();
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("anna"));
        QVERIFY(account->credentialSetting(QStringLiteral("clientCertPkcs12")).isNull());
        QCOMPARE(QSslCertificate(storedEntry(store, entry(QStringLiteral("anna_clientCertificatePEM")))),
                 QSslCertificate(testCert(QStringLiteral("client.pem"))));
        QCOMPARE(QSslKey(storedEntry(store, entry(QStringLiteral("anna_clientKeyPEM"))), QSsl::Rsa),
                 QSslKey(testCert(QStringLiteral("client.key")), QSsl::Rsa));
        QVERIFY(!store.calledKeys(Store::Operation::Write).contains(entry(QStringLiteral("anna_clientCertPassword"))));
        QCOMPARE(storedEntry(store, entry(QStringLiteral("anna"))), QByteArray("pw"));

        // What was stored loads back: the certificate goes with the requests again.
        KeychainAccount reloaded;
        reloaded.load();
        QVERIFY(reloaded.credentials->ready());
        QCOMPARE(reloaded.credentials->clientCertificate(), QSslCertificate(testCert(QStringLiteral("client.pem"))));
        QVERIFY(!reloaded.credentials->clientKey().isNull());
    }

    void invalidateToken()
    {
        Store store;
        putEntry(store, entry(QStringLiteral("anna")), "pw");
        KeychainAccount fixture;
        fixture.load();
        fixture.credentials->invalidateToken();
        QVERIFY(!fixture.credentials->ready());
        QVERIFY(fixture.credentials->password().isEmpty());
        QCOMPARE(fixture.credentials->lastPassword(), QStringLiteral("pw"));
        drainKeychain();
        QVERIFY(!store.entries.contains({Theme::instance()->appName(), entry(QStringLiteral("anna"))}));

        fixture.credentials->forgetSensitiveData();
        QVERIFY(fixture.credentials->lastPassword().isEmpty());
    }

    void invalidateTokenWithoutUser()
    {
        Store store;
        Test::LogCapture log;
        KeychainAccount fixture{QString()};
        fixture.credentials->invalidateToken();
        QVERIFY(log.hasWarning(QStringLiteral("InvalidateToken: User is empty, bailing out!")));
        drainKeychain();
        QVERIFY(store.calledKeys(Store::Operation::Remove).isEmpty());
    }

    void stillValid_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("authenticationFailed");
        QTest::addColumn<bool>("valid");
        QTest::newRow("timeout") << int(QNetworkReply::TimeoutError) << false << true;
        QTest::newRow("authentication required") << int(QNetworkReply::AuthenticationRequiredError) << false << false;
        QTest::newRow("cancelled") << int(QNetworkReply::OperationCanceledError) << false << true;
        QTest::newRow("cancelled after refusal") << int(QNetworkReply::OperationCanceledError) << true << false;
    }
    void stillValid()
    {
        QFETCH(int, error);
        QFETCH(bool, authenticationFailed);
        // A reply of a request to nowhere carries the error the case needs.
        class ErrorReply : public QNetworkReply
        {
        public:
            explicit ErrorReply(NetworkError error) { setError(error, QString()); }
            void abort() override { }
            qint64 readData(char *, qint64) override { return -1; }
        } reply{QNetworkReply::NetworkError(error)};
        if (authenticationFailed) {
            reply.setProperty(HttpCredentials::authenticationFailedProperty, true);
        }
        Credentials credentials(QStringLiteral("anna"), QStringLiteral("pw"));
        QTEST(credentials.stillValid(&reply), "valid");
    }
};

// The access manager against two origins of the test server.
class TestHttpCredentialsAccessManager : public QObject
{
    Q_OBJECT

    QTemporaryDir _root;
    TestServer::Server _server{_root.path()};
    TestServer::Server _otherOrigin{_root.path()};

    // Sends a GET through the account's manager and waits for the reply.
    static std::unique_ptr<QNetworkReply> get(const AccountPtr &account, const QUrl &url, bool withoutCredentials = false)
    {
        QNetworkRequest request(url);
        if (withoutCredentials) {
            request.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
        }
        std::unique_ptr<QNetworkReply> reply(account->networkAccessManager()->get(request));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!reply->isFinished()) {
            finished.wait();
        }
        return reply;
    }

    static QByteArray lastAuthorization(TestServer::Server &server)
    {
        const auto requests = server.state().requests();
        return requests.isEmpty() ? QByteArray("no request") : requests.last().headers.value("Authorization");
    }

private slots:
    void initTestCase()
    {
        Test::isolateUserFolders();
        _server.state().addUser(QStringLiteral("anna"), "pw");
        QVERIFY(_server.start());
        QVERIFY(_otherOrigin.start());
    }

    void authorizationOnlyForTheAccountsOrigin_data()
    {
        QTest::addColumn<bool>("otherOrigin");
        QTest::addColumn<bool>("withoutCredentials");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray basic = "Basic " + QByteArray("änna:pw").toBase64();
        QTest::newRow("account server") << false << false << basic;
        QTest::newRow("marked without credentials") << false << true << QByteArray();
        QTest::newRow("other origin") << true << false << QByteArray();
    }
    void authorizationOnlyForTheAccountsOrigin()
    {
        QFETCH(bool, otherOrigin);
        QFETCH(bool, withoutCredentials);
        AccountPtr account = Account::create();
        account->setUrl(_server.url());
        account->setCredentials(new Credentials(QStringLiteral("änna"), QStringLiteral("pw")));
        const QUrl target = (otherOrigin ? _otherOrigin.url() : _server.url()).resolved(QUrl(QStringLiteral("/status.php")));
        get(account, target, withoutCredentials);
        QTEST(lastAuthorization(otherOrigin ? _otherOrigin : _server), "expected");
    }

    void userInfoOfTheUrlIsTheFallback()
    {
        AccountPtr account = Account::create();
        account->setUrl(_server.url());
        account->setCredentials(new Credentials(QStringLiteral("anna"), QString()));
        QUrl target = _otherOrigin.url().resolved(QUrl(QStringLiteral("/status.php")));
        target.setUserName(QStringLiteral("bob"));
        target.setPassword(QStringLiteral("secret"));
        get(account, target);
        QCOMPARE(lastAuthorization(_otherOrigin), "Basic " + QByteArray("bob:secret").toBase64());
    }

    // The client certificate goes with every request to the account's server, also one
    // without credentials, and with none elsewhere.
    void clientCertificateOnlyForTheAccountsOrigin()
    {
        Store store;
        AccountPtr account = Account::create();
        account->setUrl(_server.url());
        auto *credentials = new Credentials(QStringLiteral("anna"), QStringLiteral("pw"),
                                                testCert(QStringLiteral("client.p12")), "bundle-pw");
        account->setCredentials(credentials);
        const QSslCertificate expected(testCert(QStringLiteral("client.pem")));

        auto reply = get(account, _server.url().resolved(QUrl(QStringLiteral("/status.php"))), true);
        QCOMPARE(reply->request().sslConfiguration().localCertificate(), expected);
        QVERIFY(!reply->request().sslConfiguration().privateKey().isNull());
        QVERIFY(lastAuthorization(_server).isEmpty());

        reply = get(account, _otherOrigin.url().resolved(QUrl(QStringLiteral("/status.php"))));
        QVERIFY(reply->request().sslConfiguration().localCertificate().isNull());
    }

    // A server that requires a client certificate accepts the one of the bundle.
    void clientCertificateReachesTheServer()
    {
        Test::TemporaryTree root;
        TestServer::Server server(root.path());
        server.requireClientCertificates(QSslCertificate::fromData(testCert(QStringLiteral("ca.pem"))));
        QVERIFY(server.start(QHostAddress::LocalHost, 0, true));
        const QUrl status = server.url().resolved(QUrl(QStringLiteral("/status.php")));
        const auto answer = [&](Credentials *credentials) {
            AccountPtr account = Account::create();
            account->setUrl(server.url());
            account->setApprovedCerts({server.certificate()});
            account->setCredentials(credentials);
            return get(account, status)->error();
        };
        QCOMPARE(answer(new Credentials(QStringLiteral("anna"), QStringLiteral("pw"), testCert(QStringLiteral("client.p12")),
                                        "bundle-pw")),
                 QNetworkReply::NoError);
        QVERIFY(answer(new Credentials(QStringLiteral("anna"), QStringLiteral("pw"))) != QNetworkReply::NoError);
    }

    // Whatever way a request of the account reaches another origin that asks for credentials,
    // it gets none: no password, no user name, none of the account server's cookies.
    void secretsStayWithTheAccountsOrigin_data()
    {
        Test::addForeignRouteRows();
    }
    void secretsStayWithTheAccountsOrigin()
    {
        QFETCH(Test::ForeignRoute, route);
        Test::ChallengingOrigin origin;
        QVERIFY(origin.start());
        _server.state().clearFaults();
        AccountPtr account = Account::create();
        account->setUrl(_server.url());
        account->setCredentials(new Credentials(QStringLiteral("anna"), QStringLiteral("pw")));
        QSignalSpy invalidCredentials(account.get(), &Account::invalidCredentials);
        QString message;
        QVERIFY2(Test::reachForeignOrigin(account, _server, origin, route, &message), qPrintable(message));
        QVERIFY(origin.requestCount() > 0);
        QVERIFY2(origin.secretsReceived().isEmpty(), qPrintable(origin.secretsReceived().join(QLatin1Char('\n'))));
        // Another host's challenge says nothing of the account's password: no sign-out.
        QCOMPARE(invalidCredentials.count(), 0);
    }

    // A refusal of credentials the server had accepted stops the request.
    void refusedCredentialsMarkTheReply()
    {
        AccountPtr account = Account::create();
        account->setUrl(_server.url());
        auto *credentials = new Credentials(QStringLiteral("anna"), QStringLiteral("wrong"));
        account->setCredentials(credentials);
        Test::LogCapture log;
        auto reply = get(account, _server.url().resolved(QUrl(QStringLiteral("/remote.php/dav/files/anna/"))));
        QCOMPARE(reply->error(), QNetworkReply::AuthenticationRequiredError);
        QVERIFY(reply->property(HttpCredentials::authenticationFailedProperty).toBool());
        QVERIFY(log.hasWarning(QStringLiteral("Stop request: Authentication failed for ")));
        QVERIFY(!credentials->stillValid(reply.get()));
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    return Test::runTestClasses<TestHttpCredentials, TestHttpCredentialsAccessManager>(argc, argv);
}

#include "tst_httpcredentials.moc"
