// The account's TLS decisions, its app password and what it derives from the server's
// version and capabilities.
#include "account.h"
#include "vfs.h"

#include "clientstatusreportingdatabase.h"
#include "configfile.h"
#include "fakenetwork.h"
#include "httptestcredentials.h"
#include "inmemorykeychainstore.h"
#include "logcapture.h"
#include "networkjobs.h"
#include "pushnotifications.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "testserver.h"
#include "testutils.h"
#include "theme.h"
#include "vfs.h"

#include <QApplication>
#include <QDir>
#include <QMimeDatabase>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <thread>

using namespace TDC;
using TDC::TestServer::FaultRule;
using Store = Test::InMemoryKeychainStore;

namespace {

using Credentials = Test::HttpTestCredentials;

// Answers certificate errors as told and remembers how often it was asked.
class ScriptedSslHandler : public AbstractSslErrorHandler
{
public:
    // destroyed is optional and not owned. When given, the bool must outlive the handler, because
    // the destructor writes to it.
    explicit ScriptedSslHandler(bool accept, bool approve, bool *destroyed = nullptr)
        : _accept(accept)
        , _approve(approve)
        , _destroyed(destroyed)
    {
    }
    // Raises the caller's flag, which lets handlerOwnership see the moment the account deletes a
    // handler it was given as a raw pointer.
    ~ScriptedSslHandler() override
    {
        if (_destroyed) {
            *_destroyed = true;
        }
    }
    // Approving and accepting are separate answers. Approving hands the certificates back through
    // certs, while the return value decides whether this connection goes on. With accept true and
    // approve false the request succeeds and nothing is left for the account to keep.
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &, QList<QSslCertificate> *certs,
                      AccountPtr) override
    {
        ++asked;
        if (_approve) {
            for (const QSslError &error : errors) {
                // One certificate can raise several errors in a single handshake, such as
                // self-signed and untrusted. The check adds it once, so the tests can compare the
                // approved list with a single entry.
                if (!certs->contains(error.certificate())) {
                    certs->append(error.certificate());
                }
            }
        }
        return _accept;
    }

    // Counts calls, not errors. The tests read it to tell a question put to the handler from an
    // answer the account already had.
    int asked = 0;

private:
    bool _accept;
    bool _approve;
    bool *_destroyed;
};

// Builds an account with its URL, id and credentials set but no SSL error handler. The id "0" is
// the same one TestAccountAppPassword::key() puts into its keychain key, so the two have to change
// together.
AccountPtr accountAt(const QUrl &url, const QString &user = QStringLiteral("anna"),
                     const QString &password = QStringLiteral("pw"))
{
    AccountPtr account = Account::create();
    account->setUrl(url);
    account->setProperty("id", QStringLiteral("0"));
    account->setCredentials(new Credentials(user, password));
    return account;
}

// Sends one GET and blocks in a local event loop until it ends, returning the reply's error code.
// The TLS tests use it as a probe: NoError means the handshake went through,
// SslHandshakeFailedError that it was refused.
QNetworkReply::NetworkError getStatus(const AccountPtr &account)
{
    // The leading slash makes resolved() replace the whole path of the account URL, so an account
    // under /sub would still ask for /status.php at the root. The unique_ptr deletes the reply on
    // return.
    std::unique_ptr<QNetworkReply> reply(
        account->sendRawRequest("GET", account->url().resolved(QUrl(QStringLiteral("/status.php"))), {}));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // A reply that had already finished would not emit the signal again, and the wait would run
    // for its full 20 seconds.
    if (!reply->isFinished()) {
        finished.wait(20000);
    }
    return reply->error();
}

// Nests the address as pushwire, endpoints, websocket, next to the list of offered types. Both
// push tests pass the result straight to setCapabilities().
QVariantMap pushCapabilities(const QString &webSocketUrl)
{
    return {{QStringLiteral("pushwire"),
             QVariantMap{{QStringLiteral("type"), QStringList{QStringLiteral("files")}},
                         {QStringLiteral("endpoints"), QVariantMap{{QStringLiteral("websocket"), webSocketUrl}}}}}};
}

} // namespace

// Two TLS servers with different certificates run for the whole class, so an approval given for
// one can be tried on the other. Each test creates its own account and handler, which keeps
// approvals and refusals from leaking between tests.
class TestAccountTls : public QObject
{
    Q_OBJECT

    Test::TemporaryTree _tree;
    // The servers take the path of _tree in their initialisers, so _tree has to stay declared
    // before them. Destruction runs in reverse order, which keeps the folder until both servers
    // are gone.
    TestServer::Server _first{_tree.path()};
    TestServer::Server _second{_tree.path()};

private slots:
    void initTestCase()
    {
        Test::isolateUserFolders();
        // Port 0 lets the system pick a free port, so both servers can listen on the same address.
        QVERIFY(_first.start(QHostAddress::LocalHost, 0, true));
        QVERIFY(_second.start(QHostAddress::LocalHost, 0, true));
        // approvalStaysWithTheAccount depends on this: with equal certificates, the one approved
        // for the first server would also open the second.
        QVERIFY(_first.certificate() != _second.certificate());
    }

    // An account without a handler has nobody to ask, so an unknown certificate ends the request
    // with a handshake error and a warning.
    void noHandlerFails()
    {
        AccountPtr account = accountAt(_first.url());
        Test::LogCapture log;
        QCOMPARE(getStatus(account), QNetworkReply::SslHandshakeFailedError);
        QVERIFY(log.hasWarning(QStringLiteral("called without valid SSL error handler for account")));
    }

    // An approval is the account's own: it reaches neither another account nor another
    // host, and the process-wide configuration stays as it was.
    void approvalStaysWithTheAccount()
    {
        // Taken before any approval, so the later comparison shows whether the approved
        // certificate ended up in the process-wide CA list.
        const auto defaultCas = QSslConfiguration::defaultConfiguration().caCertificates();
        AccountPtr account = accountAt(_first.url());
        auto *handler = new ScriptedSslHandler(true, true);
        account->setSslErrorHandler(handler);
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);

        QCOMPARE(getStatus(account), QNetworkReply::NoError);
        QCOMPARE(handler->asked, 1);
        // The approval asks for one save of the account. acceptWithoutApproving shows the opposite
        // case, where nothing new has to be stored.
        QCOMPARE(saved.size(), 1);
        QCOMPARE(account->approvedCerts(), QList<QSslCertificate>{_first.certificate()});

        // Known now: no question on a new connection.
        account->clearQNAMCache();
        QCOMPARE(getStatus(account), QNetworkReply::NoError);
        // Still 1 after a second handshake: the stored approval answered in place of the handler.
        QCOMPARE(handler->asked, 1);

        QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates(), defaultCas);
        // Same server, but a fresh account with neither handler nor approvals. It would connect if
        // the approval were shared through the process.
        AccountPtr other = accountAt(_first.url());
        QCOMPARE(getStatus(other), QNetworkReply::SslHandshakeFailedError);

        AccountPtr elsewhere = accountAt(_second.url());
        // The list holds the first server's certificate while the second presents its own, so the
        // approval does not match and the handshake fails.
        elsewhere->setApprovedCerts(account->approvedCerts());
        QCOMPARE(getStatus(elsewhere), QNetworkReply::SslHandshakeFailedError);
    }

    // The handler lets the connection pass but leaves the certificate list empty. The account then
    // keeps no approval and does not ask to be saved.
    void acceptWithoutApproving()
    {
        AccountPtr account = accountAt(_second.url());
        auto *handler = new ScriptedSslHandler(true, false);
        account->setSslErrorHandler(handler);
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        QCOMPARE(getStatus(account), QNetworkReply::NoError);
        QVERIFY(account->approvedCerts().isEmpty());
        QCOMPARE(saved.size(), 0);
    }

    // A refusal is remembered for the run: the user is not asked again until reset.
    void refusalIsRemembered()
    {
        AccountPtr account = accountAt(_second.url());
        auto *handler = new ScriptedSslHandler(false, false);
        account->setSslErrorHandler(handler);
        QCOMPARE(getStatus(account), QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(handler->asked, 1);

        // Drops the cached connections, so the next request needs a new handshake. Over a reused
        // connection no certificate error would come up and the count would prove nothing.
        account->clearQNAMCache();
        Test::LogCapture log;
        QCOMPARE(getStatus(account), QNetworkReply::SslHandshakeFailedError);
        // The second failure came from the remembered refusal and not from a new question, as the
        // log message checked next confirms.
        QCOMPARE(handler->asked, 1);
        QVERIFY(log.hasMessage(QStringLiteral("Certs not trusted by user decision, returning.")));

        // Forgets the refusal. Together with the cleared connection cache this leads to a new
        // question, and the count goes from 1 to 2.
        account->resetRejectedCertificates();
        account->clearQNAMCache();
        QCOMPARE(getStatus(account), QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(handler->asked, 2);
    }

    // The account owns the handler it is given: replacing it deletes the old one, so callers must
    // not use or delete that pointer afterwards.
    void handlerOwnership()
    {
        AccountPtr account = Account::create();
        bool firstDestroyed = false;
        auto *first = new ScriptedSslHandler(true, false, &firstDestroyed);
        account->setSslErrorHandler(first);
        // Setting the handler already in place must leave it alive. Deleting the old one without
        // comparing the pointers would leave the account with a dangling handler.
        account->setSslErrorHandler(first);
        QVERIFY(!firstDestroyed);
        // The replacement gets no flag and so writes nothing when it is destroyed in its turn.
        account->setSslErrorHandler(new ScriptedSslHandler(true, false));
        QVERIFY(firstDestroyed);

        account->addApprovedCerts({_first.certificate()});
        account->addApprovedCerts({_first.certificate()});
        // addApprovedCerts() appends without looking for duplicates, so the same certificate added
        // twice counts as 2.
        QCOMPARE(account->approvedCerts().size(), 2);
        QVERIFY(!account->getOrCreateSslConfig().ocspStaplingEnabled());
    }

    // A completed server check leaves the peer's certificate chain, the session cipher and the SSL
    // configuration on the account.
    void serverCheckRecordsTheSession()
    {
        AccountPtr account = accountAt(_first.url());
        // Approving the certificate beforehand lets the handshake succeed without a handler.
        account->setApprovedCerts({_first.certificate()});
        auto *job = new CheckServerJob(account);
        QSignalSpy found(job, &CheckServerJob::instanceFound);
        job->start();
        QVERIFY(found.wait());
        // value(0) gives a null certificate for an empty chain, so a missing chain fails the
        // comparison instead of hitting an assertion.
        QCOMPARE(account->peerCertificateChain().value(0), _first.certificate());
        QVERIFY(!account->sessionCipher().isNull());
        QVERIFY(!account->sslConfiguration().isNull());
    }
};

// Covers the life of the app password in the keychain and its revocation on the server. The
// keychain tests use an in-memory store and an account URL that is not the test server's;
// revokeAppToken is the one that talks to _server.
class TestAccountAppPassword : public QObject
{
    Q_OBJECT

    Test::TemporaryTree _tree;
    TestServer::Server _server{_tree.path()};

    // The key the account is expected to use: the login name with the suffix _app-password,
    // combined with the URL, including its trailing slash, and the account id. A change in any of
    // them would make stored passwords unreachable.
    static QString key(const QString &user)
    {
        return AbstractCredentials::keychainKey(QStringLiteral("https://cloud.example/"), user + "_app-password",
                                                QStringLiteral("0"), QString());
    }

private slots:
    void initTestCase()
    {
        Test::isolateUserFolders();
        _server.state().addUser(QStringLiteral("anna"), "pw");
        QVERIFY(_server.start());
    }

    // Written, read and deleted under one key, whatever the DAV user is.
    void oneEntryForWriteReadAndDelete()
    {
        // Each keychain test has its own store, so entries and recorded calls start empty.
        Store store;
        AccountPtr account = accountAt(QUrl(QStringLiteral("https://cloud.example/")), QStringLiteral("login"));
        // The DAV user differs from the login name on purpose: a key built from u1 would miss the
        // entry looked up below.
        account->setDavUser(QStringLiteral("u1"));
        account->writeAppPasswordOnce(QStringLiteral("äpp-secret"));
        // The write completes through the event loop, so the entry is polled for and not expected
        // right after the call.
        QTRY_COMPARE(store.entries.size(), 1);
        // The password is stored as UTF-8 bytes under the application name and the key. The ä
        // would show up any other encoding.
        QCOMPARE(store.entries.value({Theme::instance()->appName(), key(QStringLiteral("login"))}),
                 QStringLiteral("äpp-secret").toUtf8());

        QSignalSpy retrieved(account.data(), &Account::appPasswordRetrieved);
        account->retrieveAppPassword();
        QVERIFY(retrieved.wait());
        QCOMPARE(retrieved.first().first().toString(), QStringLiteral("äpp-secret"));

        account->deleteAppPassword();
        QTRY_VERIFY(store.entries.isEmpty());
    }

    // The first attempt uses up the one write, even when it fails. Deleting the password makes a
    // new write possible.
    void writtenOncePerRun()
    {
        Store store;
        store.setFailWrites(true);
        AccountPtr account = accountAt(QUrl(QStringLiteral("https://cloud.example/")));
        Test::LogCapture log;
        account->writeAppPasswordOnce(QStringLiteral("first"));
        QTRY_VERIFY(log.hasWarning(QStringLiteral("Unable to store appPassword in keychain")));
        store.setFailWrites(false);
        account->writeAppPasswordOnce(QStringLiteral("second"));
        // Leaves time for a second write to reach the store, if one had been started, before the
        // calls are counted.
        QTest::qWait(10);
        // Counts attempts, including the failed one: "first" was tried and "second" did not get as
        // far as the store.
        QCOMPARE(store.calledKeys(Store::Operation::Write).size(), 1);

        account->deleteAppPassword();
        // Nothing was stored, so the deletion ends with this message. Waiting for it makes sure
        // the deletion is over before "third" is written.
        QTRY_VERIFY(log.hasMessage(QStringLiteral("no appPassword entry found")));
        account->writeAppPasswordOnce(QStringLiteral("third"));
        QTRY_COMPARE(store.entries.size(), 1);
    }

    // Invalid credentials are reported at once, within the call, and the app password is then read
    // from the keychain. With an empty store the read still ends in appPasswordRetrieved, carrying
    // an empty string, so whoever waits for it gets an answer.
    void invalidCredentialsReadTheAppPassword()
    {
        Store store;
        AccountPtr account = accountAt(QUrl(QStringLiteral("https://cloud.example/")));
        QSignalSpy retrieved(account.data(), &Account::appPasswordRetrieved);
        QSignalSpy invalid(account.data(), &Account::invalidCredentials);
        account->handleInvalidCredentials();
        QCOMPARE(invalid.size(), 1);
        QVERIFY(retrieved.wait());
        QCOMPARE(retrieved.first().first().toString(), QString());
    }

    // The revocation goes to the OCS endpoint of the account URL with the OCS header.
    void revokeAppToken_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("logText");
        QTest::newRow("removed") << 200 << "has been removed.";
        QTest::newRow("refused") << 404 << "with code: 404";
    }
    void revokeAppToken()
    {
        QFETCH(int, status);
        QFETCH(QString, logText);
        // The server is shared by both rows. Without this the second row would also count the
        // first row's request.
        _server.state().clearRequests();
        FaultRule rule;
        rule.method = "DELETE";
        rule.pathGlob = QStringLiteral("/sub/ocs/v2.php/core/apppassword");
        rule.status = status;
        // The rule serves one request, which keeps the 200 of the first row from answering the
        // second.
        rule.times = 1;
        _server.state().addFault(rule);

        QUrl url = _server.url();
        // The account lives below a path, so the request has to go to /sub/ocs/... and not to the
        // server's root.
        url.setPath(QStringLiteral("/sub"));
        AccountPtr account = accountAt(url);
        Test::LogCapture log;
        account->deleteAppToken();
        // Both outcomes end in a log line, which also marks the point where the reply has been
        // handled and the recorded request can be inspected.
        QTRY_VERIFY(log.hasMessage(logText));
        const auto requests = _server.state().requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("DELETE"));
        QCOMPARE(requests.first().path, QStringLiteral("/sub/ocs/v2.php/core/apppassword"));
        QCOMPARE(requests.first().headers.value("OCS-APIREQUEST"), QByteArray("true"));
    }
};

// Follows what the account derives from the server: feature gates from the version, then channel,
// push, reporting and editors from the capabilities, and finally file locks and placeholder
// listings. Tests that add fault rules to the shared _server clear them again at the end.
class TestAccountServerFeatures : public QObject
{
    Q_OBJECT

    Test::TemporaryTree _tree;
    TestServer::Server _server{_tree.path()};

private slots:
    void initTestCase()
    {
        Test::isolateUserFolders();
        _server.state().addUser(QStringLiteral("anna"), "pw");
        QVERIFY(_server.start());
    }

    // The rows sit on the edges where a gate flips: 20 ends the unsupported range, 24 brings
    // prefill and recalculation, 28 the mount root property, and 32 drops the legacy checksum
    // header.
    void versionGates_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("number");
        QTest::addColumn<QList<bool>>("gates"); // unsupported, prefill, recalculate, drop, mount root, legacy header
        // An unknown version packs to 0 but is not treated as an old one: it does not count as
        // unsupported, and secure file drop stays on.
        QTest::newRow("unknown") << "" << 0 << QList<bool>{false, false, false, true, false, true};
        // Each part takes one byte: 19 is 0x13, 9 is 0x09 and 99 is 0x63. This is just below the
        // first supported major version.
        QTest::newRow("19.9.99") << "19.9.99" << 0x130963 << QList<bool>{true, false, false, false, false, true};
        QTest::newRow("20.0") << "20.0" << 0x140000 << QList<bool>{false, false, false, false, false, true};
        QTest::newRow("24") << "24" << 0x180000 << QList<bool>{false, true, true, false, false, true};
        QTest::newRow("27.1.11") << "27.1.11" << 0x1B010B << QList<bool>{false, true, true, true, false, true};
        QTest::newRow("28.0.3") << "28.0.3" << 0x1C0003 << QList<bool>{false, true, true, true, true, true};
        QTest::newRow("32.0.0") << "32.0.0" << 0x200000 << QList<bool>{false, true, true, true, true, false};
        // 300 does not fit into one byte and carries over: 1 * 65536 + 300 * 256 = 142336, or
        // 0x22C00. The result is still far below version 20, so the server counts as unsupported.
        QTest::newRow("1.300.0") << "1.300.0" << 0x22C00 << QList<bool>{true, false, false, false, false, true};
    }
    void versionGates()
    {
        QFETCH(QString, version);
        AccountPtr account = Account::create();
        account->setServerVersion(version);
        QTEST(account->serverVersionInt(), "number");
        // The order has to match the list in the gates column, since the two are compared position
        // by position.
        const QList<bool> gates{account->serverVersionUnsupported(), account->isUsernamePrefillSupported(),
                                account->isChecksumRecalculateRequestSupported(), account->secureFileDropSupported(),
                                account->serverHasMountRootProperty(), account->bulkUploadNeedsLegacyChecksumHeader()};
        QTEST(gates, "gates");
        QCOMPARE(Account::checksumRecalculateServerVersionMinSupportedMajor(), 24);
    }

    // The server can raise the configured update channel but not lower it. Beta leaves stable
    // alone, enterprise replaces it, and a name like nightly leaves the configured value as it
    // was.
    void enterpriseChannelOnlyMovesUp_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("expected");
        QTest::newRow("beta under stable") << "stable" << "beta" << "stable";
        QTest::newRow("enterprise over stable") << "stable" << "enterprise" << "enterprise";
        QTest::newRow("unknown name") << "daily" << "nightly" << "daily";
    }
    void enterpriseChannelOnlyMovesUp()
    {
        QFETCH(QString, configured);
        QFETCH(QString, server);
        ConfigFile().setDesktopEnterpriseChannel(configured);
        AccountPtr account = Account::create();
        QSignalSpy changed(account.data(), &Account::capabilitiesChanged);
        account->setCapabilities({{QStringLiteral("support"),
                                   QVariantMap{{QStringLiteral("desktopEnterpriseChannel"), server}}},
                                  {QStringLiteral("theming"),
                                   QVariantMap{{QStringLiteral("color"), QStringLiteral("#112233")}}}});
        // Reads through a new ConfigFile object, so the value has to have been stored and not just
        // changed in the account.
        QTEST(ConfigFile().desktopEnterpriseChannel(), "expected");
        // The account keeps the channel the server named, even where the configuration did not
        // follow it.
        QCOMPARE(account->enterpriseUpdateChannel(), UpdateChannel::fromString(server));
        QCOMPARE(changed.size(), 1);
        // The theming colour sent above, #112233, has no effect on the header colour.
        QCOMPARE(account->headerColor(), QColor(QStringLiteral("#718095")));
    }

    // Push notifications send the credentials on the socket: only to the account's host,
    // encrypted unless the account itself is not.
    void pushOnlyToTheAccountsHost_data()
    {
        QTest::addColumn<QString>("accountUrl");
        QTest::addColumn<QString>("webSocket");
        QTest::addColumn<bool>("setUp");
        QTest::newRow("wss on the host") << "https://cloud.example" << "wss://cloud.example/push/ws" << true;
        // Same host, but the socket would be unencrypted while the account uses https, so push is
        // not set up. For an http account the same socket address is accepted.
        QTest::newRow("ws for https") << "https://cloud.example" << "ws://cloud.example/push/ws" << false;
        QTest::newRow("ws for http") << "http://cloud.example" << "ws://cloud.example/push/ws" << true;
        // Encryption alone is not enough: the host has to match as well.
        QTest::newRow("other host") << "https://cloud.example" << "wss://collector.example/ws" << false;
    }
    void pushOnlyToTheAccountsHost()
    {
        QFETCH(QString, accountUrl);
        QFETCH(QString, webSocket);
        QFETCH(bool, setUp);
        AccountPtr account = accountAt(QUrl(accountUrl));
        QSignalSpy disabled(account.data(), &Account::pushNotificationsDisabled);
        Test::LogCapture log;
        account->setCapabilities(pushCapabilities(webSocket));
        // The decision is made inside setCapabilities(), so it can be checked without waiting. A
        // refusal leaves pushNotifications() null and logs a warning.
        QCOMPARE(account->pushNotifications() != nullptr, setUp);
        QCOMPARE(log.hasWarning(QStringLiteral("Push notifications not set up")), !setUp);
        // pushNotificationsDisabled reports a connection that failed, not an offer that was turned
        // down.
        QCOMPARE(disabled.size(), 0);
    }

    // A lost connection retries on the timer until the capabilities stop offering push.
    void pushRetries()
    {
        // Nothing listens on port 1: every connection is refused at once.
        AccountPtr account = accountAt(QUrl(QStringLiteral("https://127.0.0.1:1")));
        // A short interval, so several failures fit into the default timeout of QTRY_VERIFY.
        account->setPushNotificationsReconnectInterval(5);
        QSignalSpy disabled(account.data(), &Account::pushNotificationsDisabled);
        QSignalSpy ready(account.data(), &Account::pushNotificationsReady);
        // Host and encryption match the account, so the offer is accepted and the failure comes
        // from the connection itself.
        account->setCapabilities(pushCapabilities(QStringLiteral("wss://127.0.0.1:1/ws")));
        // Three failures take the first attempt and at least two retries by the timer.
        QTRY_VERIFY(disabled.size() >= 3);
        QCOMPARE(ready.size(), 0);

        account->setCapabilities({});
        QTest::qWait(30); // a connection attempt still under way fails once more
        // Counted after the pause, so the late failure is already included. Any increase during
        // the second pause would mean that the timer is still running.
        const auto count = disabled.size();
        QTest::qWait(30);
        QCOMPARE(disabled.size(), count);
        // Withdrawing the offer stops the retries but does not delete the object.
        QVERIFY(account->pushNotifications());
    }

    // Reports are recorded while the server enables diagnostics. After the capabilities change to
    // an empty set, a further report is dropped: the count stays at 1, and the earlier record is
    // kept.
    void clientStatusReportingFollowsTheServer()
    {
        AccountPtr account = Account::create();
        const QVariantMap enabled{
            {QStringLiteral("security_guard"), QVariantMap{{QStringLiteral("diagnostics"), true}}}};
        account->setCapabilities(enabled);
        Test::LogCapture log;
        account->reportClientStatus(ClientStatusReportingStatus::UploadError_ServerError);
        const ClientStatusReportingDatabase database(account.data());
        QCOMPARE(database.getClientStatusReportingRecords().size(), 1);
        account->setCapabilities({});
        account->reportClientStatus(ClientStatusReportingStatus::DownloadError_ServerError);
        QCOMPARE(database.getClientStatusReportingRecords().size(), 1);
        QVERIFY(!log.hasWarning(QString()));
    }

    // Setting capabilities, even empty ones, creates a new connector, so a pointer fetched earlier
    // does not stay the account's current one.
    void userStatusConnectorIsReplaced()
    {
        AccountPtr account = Account::create();
        const auto first = account->userStatusConnector();
        QVERIFY(first);
        account->setCapabilities({});
        QVERIFY(account->userStatusConnector() != first);
    }

    void directEditors()
    {
        FaultRule rule;
        rule.method = "GET";
        rule.pathGlob = QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing");
        rule.status = 200;
        // The second editor has no name, which is why it is expected to be missing from the result
        // although it lists a MIME type.
        rule.body = R"({"ocs":{"data":{"editors":{
            "text":{"id":"text","name":"Text","mimetypes":["text/markdown"],"optionalMimetypes":["text/plain"]},
            "broken":{"id":"broken","mimetypes":["image/png"]}}}}})";
        _server.state().addFault(rule);
        AccountPtr account = accountAt(_server.url());
        account->fetchDirectEditors(QUrl(), QStringLiteral("etag"));
        account->fetchDirectEditors(QUrl(QStringLiteral("https://x/")), QStringLiteral("etag"));
        const QMimeDatabase mimeDatabase;
        // Fetches the capabilities anew on each call. QTRY_VERIFY polls through it, and a copy
        // taken once would not show editors that arrive later.
        const auto editorFor = [&](const char *mimeType, bool optional) {
            Capabilities capabilities = account->capabilities();
            const QMimeType type = mimeDatabase.mimeTypeForName(QLatin1String(mimeType));
            return optional ? capabilities.getDirectEditorForOptionalMimetype(type)
                            : capabilities.getDirectEditorForMimetype(type);
        };
        // Waits for the reply. Both editors come in the same body, so the following checks need no
        // waiting of their own.
        QTRY_VERIFY(editorFor("text/markdown", false));
        QVERIFY(editorFor("text/plain", true));
        QVERIFY(!editorFor("image/png", false));
        _server.state().clearFaults();
    }

    // The owner type decides which field counts: type 0 compares the owner id with the DAV user,
    // type 1 cannot be unlocked even with a matching id, and type 2 needs a token and no owner id.
    void unlockRules_data()
    {
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<QString>("ownerId");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("canUnlock");
        QTest::newRow("own user lock") << 0 << "anna" << "" << true;
        QTest::newRow("other user's lock") << 0 << "bob" << "" << false;
        QTest::newRow("app lock") << 1 << "anna" << "" << false;
        QTest::newRow("token lock with token") << 2 << "" << "tok" << true;
        QTest::newRow("token lock without token") << 2 << "" << "" << false;
    }
    void unlockRules()
    {
        QFETCH(int, ownerType);
        QFETCH(QString, ownerId);
        QFETCH(QString, token);
        // Declared before the journal, so the database is closed before its folder is removed.
        Test::TemporaryTree folder;
        SyncJournalDb journal(folder.file(QStringLiteral(".sync.db")));
        SyncJournalFileRecord record;
        record._path = "doc.txt";
        record._type = VorelEnums::ItemTypeFile;
        record._lockstate._locked = true;
        record._lockstate._lockOwnerType = ownerType;
        record._lockstate._lockOwnerId = ownerId;
        record._lockstate._lockToken = token;
        QVERIFY(journal.setFileRecord(record));

        AccountPtr account = accountAt(_server.url());
        account->setDavUser(QStringLiteral("anna"));
        QTEST(account->fileCanBeUnlocked(&journal, QStringLiteral("doc.txt")), "canUnlock");
        // The status says locked in every row, whoever holds the lock. Whether this account may
        // release it is a separate question.
        QCOMPARE(account->fileLockStatus(&journal, QStringLiteral("doc.txt")), SyncFileItemEnums::LockStatus::LockedItem);
        // A path without a journal record counts as unlocked, and there is then nothing to unlock.
        QCOMPARE(account->fileLockStatus(&journal, QStringLiteral("other.txt")),
                 SyncFileItemEnums::LockStatus::UnlockedItem);
        QVERIFY(!account->fileCanBeUnlocked(&journal, QStringLiteral("other.txt")));
    }

    // One request per file and state at a time; a 423 names the owner.
    void lockRequests()
    {
        FaultRule locked;
        locked.method = "LOCK";
        locked.pathGlob = QStringLiteral("*a.txt");
        locked.status = 423;
        // Keeps the first request under way while the second call is made. An immediate answer
        // could end the first job and let the second one start.
        locked.delayMs = 200;
        locked.body = R"(<?xml version="1.0"?><d:prop xmlns:d="DAV:" xmlns:td="http://tandrel.org/ns"><td:lock>1</td:lock><td:lock-owner-type>0</td:lock-owner-type><td:lock-owner-displayname>Alice</td:lock-owner-displayname></d:prop>)";
        _server.state().addFault(locked);
        Test::TemporaryTree folder;
        SyncJournalDb journal(folder.file(QStringLiteral(".sync.db")));
        AccountPtr account = accountAt(_server.url());
        QSignalSpy error(account.data(), &Account::lockFileError);
        Test::LogCapture log;
        const auto lock = [&](SyncFileItemEnums::LockStatus status) {
            account->setLockFileState(QStringLiteral("/Docs/a.txt"), QStringLiteral("/"), folder.path(),
                                      QStringLiteral("etag"), &journal, status,
                                      SyncFileItemEnums::LockOwnerType::UserLock);
        };
        lock(SyncFileItemEnums::LockStatus::LockedItem);
        lock(SyncFileItemEnums::LockStatus::LockedItem);
        QVERIFY(log.hasWarning(QStringLiteral("Already running a job with lockStatus:")));
        QVERIFY(error.wait(20000));
        // The path is reported without its leading slash: "/Docs/a.txt" becomes "Docs/a.txt".
        QVERIFY(error.first().first().toString().startsWith(QStringLiteral("File Docs/a.txt is already locked by ")));
        // Two calls, one error: the second call was turned away with a warning and sent no
        // request.
        QCOMPARE(error.size(), 1);
        _server.state().clearFaults();
    }

    // The listing for placeholders fills a promise that another thread waits on. The listed
    // folder's own entry is no placeholder, wherever the server puts it.
    void listRemoteFolder_data()
    {
        QTest::addColumn<TestServer::FaultRule::OwnEntry>("where");
        QTest::newRow("own entry first") << TestServer::FaultRule::OwnEntry::First;
        QTest::newRow("own entry in the middle") << TestServer::FaultRule::OwnEntry::Middle;
        QTest::newRow("own entry last") << TestServer::FaultRule::OwnEntry::Last;
        QTest::newRow("own entry missing") << TestServer::FaultRule::OwnEntry::Missing;
    }
    void listRemoteFolder()
    {
        QFETCH(TestServer::FaultRule::OwnEntry, where);
        TestServer::FaultRule rule;
        rule.method = "PROPFIND";
        rule.pathGlob = QStringLiteral("*/Photos/2024");
        rule.ownEntry = where;
        _server.state().addFault(rule);
        // A failed check returns from the test function at once. The guard clears the rule then
        // too, so it cannot affect later rows or tests.
        const auto clearFaults = qScopeGuard([this] { _server.state().clearFaults(); });
        QVERIFY(Test::writeFile(_server.userRoot(QStringLiteral("anna")), QStringLiteral("Photos/2024/a.jpg"), "jpg"));
        QVERIFY(Test::writeFile(_server.userRoot(QStringLiteral("anna")), QStringLiteral("Photos/2024/known.jpg"), "jpg"));
        QDir(_server.userRoot(QStringLiteral("anna"))).mkpath(QStringLiteral("Photos/2024/Album"));
        Test::TemporaryTree folder;
        SyncJournalDb journal(folder.file(QStringLiteral(".sync.db")));
        // The journal path is relative to the remote folder /Photos, so Photos/2024/known.jpg is
        // stored as 2024/known.jpg. Since it is already known, it must not be listed as a new
        // placeholder.
        SyncJournalFileRecord known;
        known._path = "2024/known.jpg";
        known._type = VorelEnums::ItemTypeFile;
        QVERIFY(journal.setFileRecord(known));

        AccountPtr account = accountAt(_server.url());
        account->setDavUser(QStringLiteral("anna"));
        QPromise<PlaceholderCreateInfo> promise;
        QFuture<PlaceholderCreateInfo> future = promise.future();
        QList<PlaceholderCreateInfo> results;
        // The waiting has to happen on another thread. The reply arrives through this thread's
        // event loop, which blocking here would stop.
        std::thread waiter([&] {
            future.waitForFinished();
            results = future.results();
        });
        // Calls the method by name, as the meta-object system does. The type names in Q_ARG are
        // matched as text, hence the written-out TDC:: prefix. The promise and the journal are
        // passed as pointers and have to live until the listing is finished.
        QVERIFY(QMetaObject::invokeMethod(account.data(), "listRemoteFolder", Q_ARG(QPromise<TDC::PlaceholderCreateInfo> *, &promise),
                                          Q_ARG(QString, QStringLiteral("/Photos")),
                                          Q_ARG(QString, QStringLiteral("Photos/2024")),
                                          Q_ARG(TDC::SyncJournalDb *, &journal)));
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 20000);
        // The waiter writes results, so they may be read here once it has been joined.
        waiter.join();
        promise.finish(); // a second finish changes nothing

        QMap<QString, PlaceholderCreateInfo> byPath;
        for (const auto &info : results) {
            byPath.insert(info.relativePath, info);
        }
        // The map sorts by path, which makes the check independent of the server's order; "Album"
        // comes before "a.jpg" because capitals sort first. Neither the folder 2024 itself nor
        // known.jpg appears.
        QCOMPARE(byPath.keys(), (QStringList{QStringLiteral("2024/Album"), QStringLiteral("2024/a.jpg")}));
        // The size is that of the three bytes written above. The folder below reports 0.
        QCOMPARE(byPath.value(QStringLiteral("2024/a.jpg")).remoteInfo.size, 3);
        // wideName holds the bare file name, while relativePath includes the folder.
        QCOMPARE(byPath.value(QStringLiteral("2024/a.jpg")).wideName, std::wstring(L"a.jpg"));
        QCOMPARE(byPath.value(QStringLiteral("2024/Album")).remoteInfo.size, 0);
    }

    // Credentials that are not ready end the listing before any request. The promise is still
    // finished within the call, since a thread waiting on it would otherwise block forever.
    void listingWithoutCredentials()
    {
        AccountPtr account = Account::create();
        account->setCredentials(new Credentials);
        QPromise<PlaceholderCreateInfo> promise;
        Test::LogCapture log;
        account->listRemoteFolder(&promise, QStringLiteral("/"), QStringLiteral("x"), nullptr);
        QVERIFY(promise.future().isFinished());
        QVERIFY(log.hasWarning(QStringLiteral("credentials are not ready")));
    }
};

int main(int argc, char *argv[])
{
    // Created before the test classes run, since their network requests, timers and QTRY checks
    // need an application object and its event loop.
    QApplication app(argc, argv);
    return Test::runTestClasses<TestAccountTls, TestAccountAppPassword, TestAccountServerFeatures>(argc, argv);
}

#include "tst_accountfeatures.moc"
