/*
 * Drives WebFlowCredentials through requests, keychain work and the re-login dialog, using local
 * test servers and a keychain held in memory. The keychain store is never handed to the
 * credentials: it takes effect by being constructed, so each test creates it before the keychain
 * work starts. Most tests then bind credentials to an account, set up signal spies, start an
 * operation and wait for its signal, since keychain and network answer through the event loop.
 * What was stored is checked in the store's entries, or by loading it into second credentials
 * whose account has the same id and address and so the same entry names. Log lines serve as
 * evidence too, so captures start before the step they watch.
 */
#include "account.h"
#include "certificatechain.h"
#include "clientcertbundlemigration.h"
#include "creds/webflowcredentials.h"
#include "flowfixture.h"
#include "foreignorigin.h"
#include "guitestsupport.h"
#include "inmemorykeychainstore.h"
#include "logcapture.h"
#include "secretscan.h"
#include "testserveraccount.h"
#include "theme.h"
#include "tlsidentity.h"
#include "webflowcredentialsdialog.h"
#include "windowwait.h"
#include "wizard/flow2authwidget.h"

#include <QApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QtMath>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <optional>

using namespace TDC;

namespace {
using Op = Test::InMemoryKeychainStore::Operation;
// The default for tests that need no answer from a server. It still matters there, because the
// address is part of the keychain entry names.
const QString accountUrl = QStringLiteral("https://cloud.example.com");

// An account with web-flow credentials, bound as the account manager binds them.
AccountPtr webFlowAccount(WebFlowCredentials *credentials, const QUrl &url = QUrl(accountUrl))
{
    // The id is fixed because keychain entry names are built from it: two accounts made here with
    // the same address and user share their entries. The credentials are passed as a raw pointer,
    // and no test deletes them itself.
    AccountPtr account = Account::create();
    account->setProperty("id", QStringLiteral("7"));
    account->setUrl(url);
    account->setCredentials(credentials);
    return account;
}

// Generated on the first call and kept for the whole run, so a certificate read back from the
// keychain can be compared with the one that was written. A failure ends the run through qFatal(),
// as the callers have no way to go on without an identity.
const TestServer::TlsIdentity &testIdentity()
{
    static const TestServer::TlsIdentity identity = [] {
        QString error;
        TestServer::TlsIdentity made = TestServer::TlsIdentity::generate(&error);
        if (!made.isValid()) {
            qFatal("No test certificate: %s", qPrintable(error));
        }
        return made;
    }();
    return identity;
}

QSslCertificate testCertificate()
{
    return testIdentity().certificate;
}

QSslKey testKey()
{
    return testIdentity().key;
}

// The entry name the password has in the keychain, in the current or the older form.
QString passwordEntry(const Account &account, const QString &user, bool olderForm = false)
{
    // The older form differs in the missing account id only. The user argument may carry a suffix,
    // as in "alice_clientKeyPEM", because the other secrets are stored under names built the same
    // way.
    return AbstractCredentials::keychainKey(account.url().toString(), user, olderForm ? QString() : account.id(), QString());
}

QString caSlotEntry(const Account &account, int slot)
{
    // The slot number is appended to the user part: slot 9 gives "alice_clientCaCertificatePEM9".
    return passwordEntry(account, QStringLiteral("alice_clientCaCertificatePEM") + QString::number(slot));
}

// Entries are keyed by a pair of service and entry name, and the second half is compared. A prefix
// is enough, so callers can ask for one secret or for everything of a user without spelling out
// the address and id.
bool hasEntryFor(const Test::InMemoryKeychainStore &store, const QString &prefix)
{
    for (auto it = store.entries.cbegin(); it != store.entries.cend(); ++it) {
        if (it.key().second.startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

// An account of user whose fresh credentials have read the keychain; null when fetched()
// did not come.
AccountPtr fetchInto(WebFlowCredentials *credentials, const QString &user)
{
    // Uses the same id and address as webFlowAccount(), so the entries a test stored there are
    // found under the same names. The account is new, and nothing but the user is set on it, so
    // everything else the credentials end up with comes from the keychain.
    AccountPtr account = Account::create();
    account->setProperty("id", QStringLiteral("7"));
    account->setUrl(QUrl(accountUrl));
    account->setCredentials(credentials);
    account->setCredentialSetting(QStringLiteral("user"), user);
    // Both spies exist before the read starts; a signal sent earlier than its spy would be lost
    // and the wait would run out.
    QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
    QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
    credentials->fetchFromKeychain();
    if (!fetched.wait(5000)) {
        return {};
    }
    // A password that was found is written back; that ends before the test's keychain goes.
    if (credentials->ready() && !QTest::qWaitFor([&] { return !persisted.isEmpty(); }, 5000)) {
        return {};
    }
    return account;
}
} // namespace

class TestWebFlowCredentials : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot ahead of every other one, so it is in force before the first account
    // is created.
    void initTestCase() { Test::isolateGuiUserFolders(); }

    // Only requests to the account's own server carry the app password.
    void testAuthorizationHeader_data()
    {
        // The first row expects the header. Each further row changes one condition against it, and
        // that change alone has to drop the header.
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("path"); // below the server; "other:" for another server
        QTest::addColumn<bool>("withoutCredentials");
        QTest::addColumn<bool>("expectHeader");
        QTest::newRow("own server") << QStringLiteral("app-pw") << QStringLiteral("/status.php") << false << true;
        QTest::newRow("marked without credentials") << QStringLiteral("app-pw") << QStringLiteral("/status.php") << true << false;
        QTest::newRow("empty password") << QString() << QStringLiteral("/status.php") << false << false;
        QTest::newRow("another server") << QStringLiteral("app-pw") << QStringLiteral("other:") << false << false;
    }

    void testAuthorizationHeader()
    {
        QFETCH(QString, password);
        QFETCH(QString, path);
        QFETCH(bool, withoutCredentials);
        QFETCH(bool, expectHeader);
        QTemporaryDir dir;
        TestServer::Server server(dir.path());
        // Both servers are built on the same directory; what the test needs from the second is an
        // address that is not the account's.
        TestServer::Server other(dir.path());
        QVERIFY(server.start());
        QVERIFY(other.start());
        Test::InMemoryKeychainStore keychain;
        AccountPtr account = webFlowAccount(new WebFlowCredentials(QStringLiteral("alice"), password), server.url());
        Test::LogCapture log;
        // The path column picks the server and nothing else: "other:" selects the second one, and
        // the request goes to /status.php in either case.
        TestServer::Server &target = path == QLatin1String("other:") ? other : server;
        QNetworkRequest request;
        request.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, withoutCredentials);
        QUrl url = target.url();
        url.setPath(QStringLiteral("/status.php"));
        auto *job = account->sendRequest("GET", url, request);
        QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
        QVERIFY(finished.wait());
        const auto requests = Test::requestsOf(target, "GET");
        // One request means the first attempt was the last, so the header seen is the one sent
        // unasked. The check also guards first() below.
        QCOMPARE(requests.size(), 1);
        // Basic authentication sends "user:password" in Base64. The password is written out
        // because the one row that expects a header uses it. A header that was not sent reads as
        // an empty value, which is what the other rows compare with.
        const QByteArray expected = "Basic " + QByteArray("alice:app-pw").toBase64();
        QCOMPARE(requests.first().headers.value("Authorization"), expectHeader ? expected : QByteArray());
    }

    // Whatever way a request of the account reaches another origin that asks for credentials,
    // the challenge goes unanswered: the app password stays with the account's server, and so
    // do its cookies.
    void testSecretsStayWithTheAccountsOrigin_data()
    {
        // The rows come from a shared helper; each carries the route that the test passes on to
        // reachForeignOrigin().
        Test::addForeignRouteRows();
    }

    void testSecretsStayWithTheAccountsOrigin()
    {
        QFETCH(Test::ForeignRoute, route);
        QTemporaryDir dir;
        TestServer::Server server(dir.path());
        // The account's own server knows this user and password, so routes that start there are
        // not stopped by a refused sign-in.
        server.state().addUser(QStringLiteral("alice"), "app-pw");
        QVERIFY(server.start());
        Test::ChallengingOrigin origin;
        QVERIFY(origin.start());
        Test::InMemoryKeychainStore keychain;
        AccountPtr account = webFlowAccount(new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("app-pw")),
                                            server.url());
        Test::LogCapture log;
        QSignalSpy invalidCredentials(account.get(), &Account::invalidCredentials);
        QString message;
        QVERIFY2(Test::reachForeignOrigin(account, server, origin, route, &message), qPrintable(message));
        // Without this the next check could pass for the wrong reason: an origin that was never
        // reached has received no secrets either.
        QVERIFY(origin.requestCount() > 0);
        QVERIFY2(origin.secretsReceived().isEmpty(), qPrintable(origin.secretsReceived().join(QLatin1Char('\n'))));
        QCOMPARE(invalidCredentials.count(), 0); // another host's challenge signs nobody out
        // The log line shows that the challenge arrived and was turned down, so the empty list
        // above is not due to a challenge that never came.
        QVERIFY(log.hasWarning(QStringLiteral("Not answering the authentication challenge of")));
    }

    // Whatever becomes of a request whose address carries secrets (user info, a local-editing
    // token in the path, a token in the query), no log line shows them nor the app password:
    // not the credentials', the access manager's, the request layer's nor the HTTP trace.
    void testRequestLogsHoldNoSecret_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("cutAt"); // the first answer's body is cut there; -1: not cut
        QTest::newRow("answered") << 200 << qint64(-1);
        QTest::newRow("refused") << 403 << qint64(-1);
        QTest::newRow("redirected to a share link") << 302 << qint64(-1);
        QTest::newRow("cut and sent again") << 200 << qint64(2);
    }

    void testRequestLogsHoldNoSecret()
    {
        QFETCH(int, status);
        QFETCH(qint64, cutAt);
        // Used by position below: 0 is the app password, 1 the password in the address's user
        // info, 2 the token in the path, 3 the one in the query, 4 the one in the share link. All
        // differ, so a hit tells which of them leaked.
        const QList<QByteArray> secrets { "Wf-app-9Kq2x", "Url-pw-5Jx7", QByteArray(64, 'T'), "Qtok-3Lm8v",
            "Shtok-8Rw4z" };
        QTemporaryDir dir;
        TestServer::Server server(dir.path());
        QVERIFY(server.start());
        const QString path
            = QStringLiteral("/ocs/v2.php/apps/files/api/v1/openlocaleditor/") + QString::fromLatin1(secrets.at(2));
        QUrl url = server.url();
        url.setUserInfo(QStringLiteral("alice:") + QString::fromLatin1(secrets.at(1)));
        url.setPath(path);
        url.setQuery(QStringLiteral("path=/a.txt&token=") + QString::fromLatin1(secrets.at(3)));
        // The fault applies once. In the "cut and sent again" row the first answer stops after 2
        // of its 10 body bytes, and the request sent again meets the plain answer set up below.
        if (cutAt >= 0) {
            auto cut = Test::faultOn("GET", path);
            cut.status = status;
            cut.body = "{\"ocs\":{}}";
            cut.truncateBodyAt = cutAt;
            cut.times = 1;
            server.state().addFault(cut);
        }
        QUrl shareLink = server.url();
        shareLink.setPath(QStringLiteral("/index.php/s/") + QString::fromLatin1(secrets.at(4)));
        // The Location header goes out with every status, but it takes a redirect status to make a
        // client follow it, so it matters in the 302 row.
        Test::answer(server, "GET", path, status, "{\"ocs\":{}}", { { "Location", shareLink.toEncoded() } });
        Test::InMemoryKeychainStore keychain;
        AccountPtr account = webFlowAccount(
            new WebFlowCredentials(QStringLiteral("alice"), QString::fromLatin1(secrets.at(0))), server.url());
        Test::LogCapture log;
        // The line of each finished request is a debug line.
        QLoggingCategory::setFilterRules(
            QStringLiteral("sync.httplogger.info=true\ncirrane.sync.credentials.webflow.debug=true"));
        // The job is not deleted by the test but goes by itself after finishing. The guarded
        // pointer shows when that has happened.
        QPointer<SimpleNetworkJob> job = account->sendRequest("GET", url);
        QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
        QVERIFY(finished.wait(30000));
        QTRY_VERIFY(!job); // it holds the account
        // Filter rules hold for the whole process, so they are reset here to keep the extra lines
        // out of the tests that follow.
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(!Test::requestsOf(server, "GET").isEmpty());
        // Proves that the debug lines were switched on and captured. In a log without them,
        // finding no secret would mean nothing.
        QVERIFY(log.hasMessage(QStringLiteral("request finished")));
        const QStringList found = Test::secretsInLog(log, secrets);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    void testStillValid_data()
    {
        // A 401 is the server refusing the credentials. 404 and 503 say nothing about the
        // password, so it has to stay valid: taking a server in maintenance for a refusal would
        // ask the user to sign in again without need.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("valid");
        QTest::newRow("401") << 401 << false;
        QTest::newRow("404") << 404 << true;
        QTest::newRow("503") << 503 << true;
    }

    void testStillValid()
    {
        QFETCH(int, status);
        QFETCH(bool, valid);
        QTemporaryDir dir;
        TestServer::Server server(dir.path());
        QVERIFY(server.start());
        Test::answer(server, "GET", QStringLiteral("/x"), status, "no", { { "WWW-Authenticate", "Basic realm=\"x\"" } });
        Test::InMemoryKeychainStore keychain;
        auto *credentials = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("wrong"));
        AccountPtr account = webFlowAccount(credentials, server.url());
        Test::LogCapture log;
        QUrl url = server.url();
        url.setPath(QStringLiteral("/x"));
        QNetworkRequest request;
        // The first request goes out without the Authorization header, so the stored password can
        // come into play only as an answer to the server's challenge.
        request.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
        auto *job = account->sendRequest("GET", url, request);
        job->setIgnoreCredentialFailure(true);
        // Empty until the handler has run, which keeps "not called yet" apart from a verdict of
        // false. The reply is judged inside the handler, while it still exists.
        std::optional<bool> stillValid;
        connect(job, &SimpleNetworkJob::finishedSignal, this,
                [&stillValid, credentials](QNetworkReply *reply) { stillValid = credentials->stillValid(reply); });
        QTRY_VERIFY(stillValid.has_value());
        QCOMPARE(*stillValid, valid);
        // A refused password is answered once only: the second challenge fails the request.
        QVERIFY(Test::requestsOf(server, "GET").size() <= 2);
    }

    // Password, certificate, key and three CA certificates go into the keychain and come back.
    void testPersistAndFetch()
    {
        Test::InMemoryKeychainStore keychain;
        // Three copies of one certificate fill slots 0 to 2, so both writing and reading have to
        // go on past the first slot.
        const QList<QSslCertificate> cas(3, testCertificate());
        auto *credentials = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("app-pw"), testCertificate(),
                                                   testKey(), cas);
        AccountPtr account = webFlowAccount(credentials);
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        credentials->persist();
        QVERIFY(persisted.wait());
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("alice"));
        // The store is keyed by service and entry name, with the theme's application name as the
        // service. The password is stored as its plain bytes, with nothing wrapped around it.
        QCOMPARE(keychain.entries.value({ Theme::instance()->appName(), passwordEntry(*account, QStringLiteral("alice")) }),
                 QByteArray("app-pw"));

        Test::LogCapture log;
        // Second credentials on a second account share no memory with the first, so whatever they
        // hold has travelled through the keychain.
        auto *copy = new WebFlowCredentials;
        const AccountPtr copyAccount = fetchInto(copy, QStringLiteral("alice"));
        QVERIFY(copyAccount);
        QVERIFY(copy->ready());
        QCOMPARE(copy->password(), QStringLiteral("app-pw"));
        QCOMPARE(copy->clientCertificate(), testCertificate());
        QCOMPARE(copy->clientKey(), testKey());
        QCOMPARE(copy->caCertificates(), cas);
        // Running out of certificates after slots 0 to 2 is the normal end of the list and must
        // not be logged as a failed read. testNoCertificatesStored() expects the warning when slot
        // 0 itself is missing.
        QVERIFY(!log.hasWarning(QStringLiteral("Unable to read client CA cert slot")));
    }

    void testNoCertificatesStored()
    {
        Test::InMemoryKeychainStore keychain;
        auto *credentials = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("app-pw"));
        AccountPtr account = webFlowAccount(credentials);
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        credentials->persist();
        QVERIFY(persisted.wait());
        // The list is compared whole: credentials without certificate, key or CA certificates
        // write the password and leave no empty entries for the rest.
        QCOMPARE(keychain.calledKeys(Op::Write), QStringList{ passwordEntry(*account, QStringLiteral("alice")) });

        Test::LogCapture log;
        auto *copy = new WebFlowCredentials;
        const AccountPtr copyAccount = fetchInto(copy, QStringLiteral("alice"));
        QVERIFY(copyAccount);
        QVERIFY(copy->ready());
        // The read still asks for the key and the CA certificates. Their absence is logged, but it
        // does not keep the credentials from becoming ready, since the password was found.
        QVERIFY(log.hasWarning(QStringLiteral("Unable to read client key")));
        QVERIFY(log.hasWarning(QStringLiteral("Unable to read client CA cert slot 0")));
    }

    // Twelve CA certificates: ten are kept, with a warning on each side.
    void testCaCertificatesCutAtTen()
    {
        Test::InMemoryKeychainStore keychain;
        // Twelve certificates would need slots 0 to 11. Slots 0 to 9 are written and the warning
        // comes at slot 10. Certificate and key are null here, which does not stop the CA
        // certificates from being stored.
        auto *credentials = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("app-pw"), QSslCertificate(),
                                                   QSslKey(), QList<QSslCertificate>(12, testCertificate()));
        AccountPtr account = webFlowAccount(credentials);
        Test::LogCapture log;
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        credentials->persist();
        QVERIFY(persisted.wait());
        QVERIFY(log.hasWarning(QStringLiteral("Maximum client CA cert count exceeded while writing slot 10")));
        QVERIFY(keychain.entries.contains({ Theme::instance()->appName(), caSlotEntry(*account, 9) }));
        QVERIFY(!keychain.entries.contains({ Theme::instance()->appName(), caSlotEntry(*account, 10) }));

        auto *copy = new WebFlowCredentials;
        const AccountPtr copyAccount = fetchInto(copy, QStringLiteral("alice"));
        QVERIFY(copyAccount);
        // No slot 10 exists in the store, so the warning on this side comes from the limit itself
        // and not from trying an eleventh entry and finding it.
        QCOMPARE(copy->caCertificates().size(), 10);
        QVERIFY(log.hasWarning(QStringLiteral("Maximum client CA cert count exceeded while reading")));
    }

    // A CA slot holding no certificate ends the list instead of being read for ever.
    void testCaSlotWithoutCertificate()
    {
        Test::InMemoryKeychainStore keychain;
        auto *credentials = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("app-pw"));
        AccountPtr account = webFlowAccount(credentials);
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        credentials->persist();
        QVERIFY(persisted.wait());
        const QString slot0 = caSlotEntry(*account, 0);
        // Put in by hand after persisting, because the credentials themselves had no CA
        // certificate to write. The bytes hold no PEM block, so the read succeeds but yields no
        // certificate.
        keychain.entries.insert({ Theme::instance()->appName(), slot0 }, "not a certificate");

        Test::LogCapture log;
        auto *copy = new WebFlowCredentials;
        const AccountPtr copyAccount = fetchInto(copy, QStringLiteral("alice"));
        QVERIFY(copyAccount);
        QVERIFY(copy->ready());
        QVERIFY(copy->caCertificates().isEmpty());
        // Exactly one read of the slot: the useless entry is neither tried again nor taken as a
        // reason to start over.
        QCOMPARE(keychain.calledKeys(Op::Read).count(slot0), 1);
    }

    // A password kept in the older form is found, fetched() comes once, and the entries move.
    void testMigrationFromOlderForm()
    {
        Test::InMemoryKeychainStore keychain;
        auto *credentials = new WebFlowCredentials;
        AccountPtr account = webFlowAccount(credentials);
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        // Built without the account id. With the id "7" set on the account, the current name
        // differs from this one, so the first lookup misses and the older name has to be tried.
        const QString olderKey = passwordEntry(*account, QStringLiteral("alice"), true);
        keychain.entries.insert({ Theme::instance()->appName(), olderKey }, "old-pw");
        Test::LogCapture log;
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        credentials->fetchFromKeychain();
        QVERIFY(fetched.wait());
        // A second fetched() would come late, from the end of the migration. The pause gives it
        // time to show before the count is checked.
        QTest::qWait(100);
        QCOMPARE(fetched.size(), 1);
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->password(), QStringLiteral("old-pw"));
        // written back twice: once as found, once in the new form
        QTRY_COMPARE(persisted.size(), 2);
        QVERIFY(log.hasMessage(QStringLiteral("Migrated old keychain entries")));
        // The password has to be under the new name and gone from the older one. Checking both
        // tells a move from a copy, and from a deletion that lost the password.
        QTRY_COMPARE(keychain.entries.value({ Theme::instance()->appName(), passwordEntry(*account, QStringLiteral("alice")) }),
                     QByteArray("old-pw"));
        QTRY_VERIFY(!keychain.entries.contains({ Theme::instance()->appName(), olderKey }));
    }

    // An account that an older version set up with a client certificate kept it as a PKCS#12
    // bundle in the settings. Loading moves it as the password credentials do: certificate and
    // key go to the keychain, and only then the setting and the bundle's password entry go; the
    // next load finds them in the keychain. A refused write keeps the bundle for the next load,
    // so the certificate does not count as lost; the unpacked certificate is used all the same.
    void testClientCertBundleMoves_data()
    {
        // An empty value means that nothing is refused; the test derives from it whether the
        // bundle is expected to move.
        QTest::addColumn<QString>("refusedEntry"); // user part of the entry the keychain refuses
        QTest::newRow("moved") << QString();
        QTest::newRow("certificate refused") << QStringLiteral("alice_clientCertificatePEM");
        QTest::newRow("key refused") << QStringLiteral("alice_clientKeyPEM");
    }
    void testClientCertBundleMoves()
    {
        QFETCH(QString, refusedEntry);
        const bool moved = refusedEntry.isEmpty();
        Test::InMemoryKeychainStore keychain;
        // Not plain ASCII on purpose: 8 characters become 9 bytes in UTF-8, because "ä" takes two.
        // A password turned into bytes in another encoding would not open the bundle.
        const QString bundlePassword = QStringLiteral("pässwort");
        const QByteArray bundle = Test::clientCertBundle(bundlePassword);
        QVERIFY(!bundle.isEmpty());
        QSslKey key;
        QSslCertificate certificate;
        // Unpacked here as well, to have the expected key and certificate to compare with. The
        // unpacking takes the password as bytes, just as the keychain holds it.
        QVERIFY(ClientCertBundleMigration::unpack(bundle, bundlePassword.toUtf8(), &key, &certificate));

        auto *credentials = new WebFlowCredentials;
        AccountPtr account = webFlowAccount(credentials);
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        // The bundle sits in the account's settings while its password sits in the keychain, so
        // the migration needs both places and has to clear both.
        account->setCredentialSetting(QStringLiteral("clientCertPkcs12"), bundle);
        const auto entry = [&](const QString &userPart) {
            return Test::InMemoryKeychainStore::Entry{ Theme::instance()->appName(), passwordEntry(*account, userPart) };
        };
        keychain.entries.insert(entry(QStringLiteral("alice")), "app-pw");
        keychain.entries.insert(entry(QStringLiteral("alice_clientCertPassword")), bundlePassword.toUtf8());
        if (!moved) {
            // The refusal is tied to one entry name, so the other secrets of the same account are
            // still written.
            keychain.failKey(entry(refusedEntry).second, Platform::KeychainReply::AccessDenied);
        }
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        credentials->fetchFromKeychain();
        QVERIFY(fetched.wait());
        QVERIFY(persisted.wait());
        QCOMPARE(fetched.size(), 1);
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->clientCertificate(), certificate);
        QCOMPARE(credentials->clientKey(), key);
        // Compared in both directions: the setting must be gone after a complete move and must
        // still be there after a refused write. Removing it too early would lose the last copy of
        // the certificate.
        QCOMPARE(account->credentialSetting(QStringLiteral("clientCertPkcs12")).isNull(), moved);
        // True in each row: after a move the keychain has the certificate, after a refusal the
        // bundle in the settings still does.
        QVERIFY(credentials->clientCertificateStored());
        // Retried because the removal of the password entry may report later than
        // credentialsPersisted.
        QTRY_COMPARE(keychain.entries.contains(entry(QStringLiteral("alice_clientCertPassword"))), !moved);

        // This account has no bundle in its settings, so the copy shows what the keychain alone
        // holds. Certificate and key are written independently: with the certificate refused the
        // key is still found, and the other way round.
        auto *copy = new WebFlowCredentials;
        const AccountPtr copyAccount = fetchInto(copy, QStringLiteral("alice"));
        QVERIFY(copyAccount);
        QCOMPARE(copy->clientCertificate().isNull(), refusedEntry == QLatin1String("alice_clientCertificatePEM"));
        QCOMPARE(copy->clientKey().isNull(), refusedEntry == QLatin1String("alice_clientKeyPEM"));
        if (moved) {
            QCOMPARE(copy->clientCertificate(), certificate);
            QCOMPARE(copy->clientKey(), key);
        }
    }

    void testPasswordMissingEverywhere()
    {
        Test::InMemoryKeychainStore keychain;
        auto *credentials = new WebFlowCredentials;
        AccountPtr account = webFlowAccount(credentials);
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        Test::LogCapture log;
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        // Neither form of the password entry exists. fetched() has to come all the same, and once,
        // or a caller waiting for it would hang; ready() then tells that there is no password.
        credentials->fetchFromKeychain();
        QVERIFY(fetched.wait());
        QTest::qWait(100);
        QCOMPARE(fetched.size(), 1);
        QVERIFY(!credentials->ready());
    }

    // An account restored from the settings and saved before its credentials read the keychain
    // (a set-up from the command line saves every account) keeps its stored app password.
    void testPersistBeforeFetchKeepsThePassword()
    {
        Test::InMemoryKeychainStore keychain;
        // The user "été" has 3 characters but 5 bytes in UTF-8, so a name put together differently
        // for lookup and storage would miss the entry.
        const QString user = QStringLiteral("\u00e9t\u00e9");
        AccountPtr account = webFlowAccount(new WebFlowCredentials);
        account->setCredentialSetting(QStringLiteral("user"), user);
        // Replaces the credentials through which the user was set, so the object under test is
        // bound to an account whose settings already name the user, and has read nothing so far.
        auto *credentials = new WebFlowCredentials;
        account->setCredentials(credentials); // as restored: the user from the settings, no password yet
        const Test::InMemoryKeychainStore::Entry entry { Theme::instance()->appName(), passwordEntry(*account, user) };
        keychain.entries.insert(entry, "app-pw");
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        credentials->persist();
        QVERIFY(persisted.wait());
        QCOMPARE(keychain.entries.value(entry), QByteArray("app-pw"));
        // An empty password in memory means "not read yet", not "delete or overwrite". So nothing
        // is written, yet credentialsPersisted still comes for those who wait for it.
        QVERIFY(keychain.calledKeys(Op::Write).isEmpty());
        QVERIFY(credentials->passwordNotStoredReason().isEmpty());
    }

    void testPersistWithoutUser()
    {
        Test::InMemoryKeychainStore keychain;
        auto *credentials = new WebFlowCredentials;
        AccountPtr account = webFlowAccount(credentials);
        Test::LogCapture log;
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        credentials->persist();
        // A signal that must not come cannot be waited for, so the test gives it a fixed time to
        // appear.
        QTest::qWait(100);
        QCOMPARE(persisted.size(), 0);
        // Covers reads and removals as well as writes: without a user no entry name can be built,
        // so the keychain is not asked at all.
        QVERIFY(keychain.calls.isEmpty());
        QVERIFY(log.hasWarning(QStringLiteral("_user is unset, nothing to persist")));
    }

    // Signing out keeps the client certificate for the next sign-in; removing the account or a
    // remote wipe deletes it with the password.
    void testForgetSensitiveData_data()
    {
        // The three rows make the same call; what differs is the state the account is put in
        // before it.
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("certificateDeleted");
        QTest::newRow("sign-out") << QStringLiteral("sign-out") << false;
        QTest::newRow("account removed") << QStringLiteral("removed") << true;
        QTest::newRow("remote wipe") << QStringLiteral("wipe") << true;
    }

    void testForgetSensitiveData()
    {
        QFETCH(QString, how);
        QFETCH(bool, certificateDeleted);
        Test::InMemoryKeychainStore keychain;
        auto *credentials = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("app-pw"), testCertificate(),
                                                   testKey(), { testCertificate() });
        AccountPtr account = webFlowAccount(credentials);
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        credentials->persist();
        QVERIFY(persisted.wait());
        // The state has to be set before forgetSensitiveData(), which takes no argument and learns
        // from the account which case it is in. A plain sign-out sets nothing.
        if (how == QLatin1String("removed")) {
            account->setBeingRemoved();
        } else if (how == QLatin1String("wipe")) {
            account->setRemoteWipeRequested_HACK();
        }
        Test::LogCapture log;
        credentials->forgetSensitiveData();
        // The password is gone from memory as soon as the call returns. The keychain follows
        // through the event loop, so its entries are checked with a retry.
        QVERIFY(!credentials->ready());
        QVERIFY(credentials->password().isEmpty());
        // Entry names begin with the application name and the user. Address and id come after the
        // suffix, so these prefixes find the entries without them.
        const QString prefix = QCoreApplication::applicationName() + QStringLiteral("_alice");
        QTRY_VERIFY(!keychain.entries.contains({ Theme::instance()->appName(), passwordEntry(*account, QStringLiteral("alice")) }));
        // Serves both outcomes: deletions still under way can finish, and a deletion that should
        // not happen gets time to show.
        QTest::qWait(100);
        for (const QString &suffix : { QStringLiteral("_clientKeyPEM"), QStringLiteral("_clientCertificatePEM"),
                                       QStringLiteral("_clientCaCertificatePEM0") }) {
            QCOMPARE(hasEntryFor(keychain, prefix + suffix), !certificateDeleted);
        }
    }

    // Removing the account while the credentials still read the keychain, or write back what
    // they read, leaves none of their entries behind once every operation has reported.
    void testRemovalDuringKeychainWork_data()
    {
        QTest::addColumn<bool>("duringWriteBack");
        QTest::newRow("while reading") << false;
        QTest::newRow("while writing back") << true;
    }

    void testRemovalDuringKeychainWork()
    {
        QFETCH(bool, duringWriteBack);
        Test::InMemoryKeychainStore keychain;
        {
            // A scope of its own lets the account that filled the keychain go before the test
            // proper begins; the entries stay in the store.
            auto *stored = new WebFlowCredentials(
                QStringLiteral("alice"), QStringLiteral("app-pw"), testCertificate(), testKey(), { testCertificate() });
            AccountPtr storedAccount = webFlowAccount(stored);
            QSignalSpy persisted(stored, &AbstractCredentials::credentialsPersisted);
            stored->persist();
            QVERIFY(persisted.wait());
        }

        // The set-up above has already written entries, so the writes made by the credentials
        // under test are counted from here.
        const qsizetype writesBefore = keychain.calledKeys(Op::Write).size();
        // From now on operations start but do not report until they are released by name, which
        // lets the test stop at a chosen point.
        keychain.setHoldCompletions(true);
        auto *credentials = new WebFlowCredentials;
        AccountPtr account = webFlowAccount(credentials);
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        account->setDavUser(QStringLiteral("alice")); // no request for the user id after the read
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        const QString password = passwordEntry(*account, QStringLiteral("alice"));
        // The operations report one by one until the password's read, or the first write
        // after it, waits.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QStringList held = keychain.heldKeys();
                // When writing back, the goal is fetched(), which comes once the reads are done.
                // When reading, it is the password's read standing first in the queue, left
                // unreleased. With nothing held, value(0) gives an empty string, which does not
                // match, so the polling goes on.
                if (duringWriteBack ? !fetched.isEmpty() : held.value(0) == password) {
                    return true;
                }
                if (!held.isEmpty()) {
                    // One release for each poll, with the event loop running in between, so the
                    // next operation has time to start before the queue is looked at again.
                    keychain.release(held.first());
                }
                return false;
            },
            5000));
        // Confirms that the loop stopped where the row wants it: a write has begun in the second
        // row, and none has in the first.
        QCOMPARE(keychain.calledKeys(Op::Write).size() > writesBefore, duringWriteBack);

        // Marked and forgotten while an operation is still open. Its completion arrives afterwards
        // and must not store anything for the account again.
        account->setBeingRemoved();
        credentials->forgetSensitiveData();
        // Holding ends before the waiting operations are released, so that what they start in turn
        // reports by itself and does not queue up again.
        keychain.setHoldCompletions(false);
        for (const QString &key : keychain.heldKeys()) {
            keychain.release(key);
        }
        QTest::qWait(200);
        QVERIFY(keychain.heldKeys().isEmpty());
        QVERIFY(!credentials->ready());
        // Looks for anything under the user's name: password, certificate, key or CA certificate.
        // A write that landed after the removal would be found here.
        QVERIFY(!hasEntryFor(keychain, QCoreApplication::applicationName() + QStringLiteral("_alice")));
        // Nothing keeps the removed account.
        QPointer<Account> removed(account.data());
        // Gives up the test's own reference. If a keychain job or a connection still held a share,
        // the object would live on and the guarded pointer would stay set.
        account.reset();
        QTRY_VERIFY(!removed);
    }

    void testForgetWithoutUser()
    {
        Test::InMemoryKeychainStore keychain;
        auto *credentials = new WebFlowCredentials;
        AccountPtr account = webFlowAccount(credentials);
        Test::LogCapture log;
        credentials->forgetSensitiveData();
        QVERIFY(log.hasWarning(QStringLiteral("InvalidateToken: User is empty, bailing out!")));
        QTest::qWait(50);
        // Only the account's own app-password entry is asked to go; no entry of the credentials.
        const QStringList removed = keychain.calledKeys(Op::Remove);
        // Also true for an empty list, so making no removal at all passes as well; a removal under
        // another name fails.
        QVERIFY(std::all_of(removed.cbegin(), removed.cend(),
                            [](const QString &key) { return key.contains(QStringLiteral("_app-password:")); }));
    }

    // The re-login dialog's colours follow the desktop scheme at construction.
    void testDialogLook()
    {
        Test::InMemoryKeychainStore keychain;
        AccountPtr account = webFlowAccount(new WebFlowCredentials);
        WebFlowCredentialsDialog dialog(account.data(), false);
        // The expected colours depend on the scheme in force, so the test passes on a light and on
        // a dark desktop.
        const bool dark = Theme::instance()->darkMode();
        QVERIFY(dialog.styleSheet().contains(dark ? QStringLiteral("#1E2126") : QStringLiteral("#FFFFFF")));
        auto *info = dialog.findChild<QLabel *>(QStringLiteral("infoLabel"));
        QVERIFY(info);
        QVERIFY(info->styleSheet().contains(dark ? QStringLiteral("color: #D6E4F5") : QStringLiteral("color: #000000")));
        QVERIFY(info->styleSheet().contains(QStringLiteral("font-size: 16px")));
        QCOMPARE(dialog.width(), 646);
        QSignalSpy styleChanged(&dialog, &WebFlowCredentialsDialog::styleChanged);
        // A new palette stands in for a change of the desktop's colours. At least one signal is
        // asked for, because one palette change can reach a widget as several events.
        dialog.setPalette(QPalette(Qt::red));
        QVERIFY(styleChanged.size() >= 1);
    }

    // A re-login through the browser gives new credentials and exactly one asked().
    void testReloginAsksOnce()
    {
        Test::LoginServer fixture;
        Test::BrowserCatcher browser;
        Test::InMemoryKeychainStore keychain;
        // Differs from the password handed out below, so the later comparison proves that the new
        // one was taken over.
        auto *credentials = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("revoked"));
        fixture.account->setCredentials(credentials);
        Test::LogCapture log;
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        credentials->askFromUser();
        QTRY_VERIFY(credentials->askDialog());
        // A guarded pointer, because the dialog is deleted by itself once the login is through.
        QPointer<WebFlowCredentialsDialog> dialog = credentials->askDialog();
        // A login has to be pending on the server before it can be approved, so the test first
        // waits until the login page was asked for.
        QTRY_COMPARE(browser.urls.size(), 1);
        QVERIFY(fixture.approvePendingLogins("fresh-app-pw"));
        emit dialog->onActivate(); // the user comes back from the browser
        QTRY_COMPARE(asked.size(), 1);
        QCOMPARE(credentials->password(), QStringLiteral("fresh-app-pw"));
        QVERIFY(credentials->ready());
        QTRY_VERIFY(!dialog);
        // The closing dialog could send a second asked() after the successful login. The pause
        // lets it show before the count is checked again.
        QTest::qWait(100);
        QCOMPARE(asked.size(), 1);
        // Closing after a success goes through the same dialog as a cancel, so the log is checked
        // to make sure the two are told apart.
        QVERIFY(!log.hasMessage(QStringLiteral("User cancelled reauth!")));
        QVERIFY(fixture.server.state().pendingLoginFlows().isEmpty());
    }

    // The signed-out account's dialog names the server's address whole on one line, however
    // the sentence wraps, and shows names and addresses as text, never as markup.
    void testReloginTextKeepsTheAddressWhole_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void testReloginTextKeepsTheAddressWhole()
    {
        QFETCH(bool, dark);
        Test::setDarkMode(dark);
        // A failed check returns from the test early. The guard restores light mode on that way
        // out too, so the next test does not start in the dark scheme.
        const auto light = qScopeGuard([] { Test::setDarkMode(false); });
        Test::LoginServer fixture;
        Test::BrowserCatcher browser;
        Test::InMemoryKeychainStore keychain;
        auto *credentials = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("revoked"));
        fixture.account->setCredentials(credentials);
        // A display name with markup in it. It has to appear with its tags as characters; if it
        // were read as HTML, the tags would vanish from the plain text compared below.
        fixture.account->setDavDisplayName(QStringLiteral("Zoë <b>Ü</b>"));
        credentials->askFromUser();
        QTRY_VERIFY(credentials->askDialog());
        QPointer<WebFlowCredentialsDialog> dialog = credentials->askDialog();
        auto *info = dialog->findChild<QLabel *>(QStringLiteral("infoLabel"));
        QVERIFY(info);
        // Applies the style sheet now. Without it font() could still give the default font, and
        // every width measured below would belong to another text size.
        info->ensurePolished();
        // Lays out the label's text a second time where single lines can be asked about. The
        // margin is zero, so the width set is the width the text gets.
        QTextDocument text;
        text.setDocumentMargin(0);
        text.setDefaultFont(info->font());
        text.setHtml(info->text());
        // what shows, without the invisible characters that keep a line from breaking
        const QString shown = text.toPlainText().remove(QChar(0x2060));
        const QString address = fixture.account->url().toDisplayString();
        QVERIFY2(shown.contains(QStringLiteral("Zoë <b>Ü</b> at %1.").arg(address)), qPrintable(shown));
        // the address in the text laid out: from its scheme to its port
        const int start = int(text.toPlainText().indexOf(QStringLiteral("http:")));
        // Positions come from the text with its invisible characters, since the layout counts them
        // too. The end lies one past the port's last digit: a port text of 5 characters found at
        // 40 gives 45.
        const QString port = QStringLiteral(":%1").arg(fixture.account->url().port());
        const int end = int(text.toPlainText().indexOf(port)) + int(port.size());
        QVERIFY2(start >= 0 && end > start, qPrintable(text.toPlainText()));
        // every width that has room on a line for the address and the full stop after it, as the
        // text measures them unbroken
        text.setTextWidth(10000);
        QVERIFY(text.size().height() > 0);
        const QTextLine unbroken = text.firstBlock().layout()->lineAt(0);
        const int addressWidth = qCeil(unbroken.cursorToX(end + 1) - unbroken.cursorToX(start));
        // Starts 2 pixels above the measured width and goes on in steps of 5. With an address 200
        // pixels wide and a dialog of 646, the widths are 202, 207 and so on up to 642.
        for (int width = addressWidth + 2; width <= dialog->width(); width += 5) {
            text.setTextWidth(width);
            QVERIFY(text.size().height() > 0); // laid out
            const QTextLayout *layout = text.firstBlock().layout();
            const QTextLine line = layout->lineForTextPosition(start);
            QVERIFY(line.isValid());
            // The line on which the address starts must also hold its end. A line that starts at
            // 10 with 35 characters reaches 45, just enough for an end of 45.
            QVERIFY2(line.textStart() + line.textLength() >= end,
                     qPrintable(QStringLiteral("broken at %1 px: %2").arg(width).arg(text.toPlainText().mid(line.textStart(), line.textLength()))));
        }
        // The login page has been asked for by now, so the dialog is shown and closed with its
        // start-up behind it.
        QTRY_COMPARE(browser.urls.size(), 1);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog, Test::windowWaitMs));
        if (const auto dir = qEnvironmentVariable("TDC_SCREENSHOT_DIR"); !dir.isEmpty()) {
            // The platform name in the file name keeps pictures taken on different platform
            // plugins from overwriting each other.
            QVERIFY(dialog->grab().save(dir + QStringLiteral("/relogin-%1-%2.png").arg(dark ? "dark" : "light", QGuiApplication::platformName())));
        }
        dialog->close();
        QTRY_VERIFY(!dialog);
    }

    // Closing the re-login dialog stops the polling and asks once, leaving the credentials alone.
    void testReloginCancelled()
    {
        Test::LoginServer fixture;
        Test::BrowserCatcher browser;
        Test::InMemoryKeychainStore keychain;
        auto *credentials = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("revoked"));
        fixture.account->setCredentials(credentials);
        Test::LogCapture log;
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        credentials->askFromUser();
        QTRY_VERIFY(credentials->askDialog());
        QPointer<WebFlowCredentialsDialog> dialog = credentials->askDialog();
        QTRY_COMPARE(browser.urls.size(), 1);
        // Shows that the login flow is live below the dialog. As a child object it ends with the
        // dialog, so waiting for the dialog's deletion also covers the end of the polling.
        QVERIFY(dialog->flow2AuthWidget()->findChild<Flow2Auth *>());
        dialog->close();
        // Compared without a retry: asked() has to be sent while close() runs. The deletion comes
        // later, through the event loop.
        QCOMPARE(asked.size(), 1);
        QTRY_VERIFY(!dialog);
        // A cancelled login must leave the old password in place, even one that the server no
        // longer takes.
        QCOMPARE(credentials->password(), QStringLiteral("revoked"));
        QVERIFY(log.hasMessage(QStringLiteral("User cancelled reauth!")));
    }
};

// Runs the private slots in the order they are declared. A slot ending in "_data" is not a test of
// its own: it fills the table for the slot of the same name, which then runs once for each row.
QTEST_MAIN(TestWebFlowCredentials)
#include "tst_webflowcredentials.moc"
