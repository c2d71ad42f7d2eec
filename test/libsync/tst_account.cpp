/*
 * Checks Account from the outside: URLs and names, request sending, credentials, cookies, proxy,
 * encryption settings and the layout of its meta object. Tests that send requests use
 * FakeNetworkAccount, whose lambda supplies the response while the request is recorded for
 * inspection. Signal spies count how often a setter reports a change, and LogCapture shows
 * warnings and assertions. Several checks concern ownership, where the order matters: the cookie
 * jar has to move to a new network manager before the old one is deleted, and objects deleted
 * later through the event loop are awaited with the QTRY macros.
 */
#include "account.h"
#include "configfile.h"
#include "cookiejar.h"
#include "dummycredentials.h"
#include "fakenetwork.h"
#include "logcapture.h"
#include "networkjobs.h"
#include "testutils.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHttpMultiPart>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TDC;
using namespace TDC::Test;

namespace {
FakeResponse ok()
{
    return FakeResponse();
}

// Starts at methodOffset(), so methods inherited from QObject are left out. The result follows the
// order in which the class declares them.
QStringList methodSignatures(const QMetaObject &meta, QMetaMethod::MethodType type)
{
    QStringList result;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == type) {
            result.append(QString::fromLatin1(method.methodSignature()));
        }
    }
    return result;
}

QNetworkCookie lastingCookie(const QByteArray &name)
{
    QNetworkCookie cookie(name, "v");
    cookie.setDomain(QStringLiteral("cloud.example.test"));
    cookie.setPath(QStringLiteral("/"));
    // A date in the future makes this a lasting cookie; without one it would be a session cookie.
    // The domain and path fit cloudUrl, so the jar returns it for that address.
    cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
    return cookie;
}

const QUrl cloudUrl(QStringLiteral("https://cloud.example.test/"));
} // namespace

// Each test creates its own Account, so no account settings pass from one test to the next.
class TestAccount : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        isolateUserFolders();
    }

    // Nothing the account owns may keep it alive once its last user lets it go.
    void accountDiesWithItsLastReference()
    {
        // A weak pointer watches the account without holding it. Once the inner block drops the
        // one strong reference, a strong pointer kept by something the account owns would leave
        // this non-null.
        QWeakPointer<Account> weak;
        {
            AccountPtr account = Account::create();
            // Switches user status on, so that whatever the account sets up for it takes part in
            // the check.
            account->setCapabilities({{QStringLiteral("user_status"), QVariantMap{{QStringLiteral("enabled"), true}}}});
            weak = account;
        }
        QVERIFY(weak.isNull());
    }

    void publicShareLink()
    {
        AccountPtr account = Account::create();
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        const QUrl link(QStringLiteral("https://cloud.example.test:8443/index.php/s/AbC123xyz"));
        // The link is taken apart: scheme, host and port stay in the URL, the path is emptied and
        // the token after /s/ becomes the user name, which also serves as the DAV user.
        account->setUrl(link);

        QCOMPARE(account->url().scheme(), QStringLiteral("https"));
        QCOMPARE(account->url().host(), QStringLiteral("cloud.example.test"));
        QCOMPARE(account->url().port(), 8443);
        QCOMPARE(account->url().path(), QString());
        QCOMPARE(account->url().userName(), QStringLiteral("AbC123xyz"));
        QCOMPARE(account->davUser(), QStringLiteral("AbC123xyz"));
        // Turning the link into an account asks for one save, not one for each value that changes.
        QCOMPARE(saved.size(), 1);
        QVERIFY(account->isPublicShareLink());
        QCOMPARE(account->davPathRoot(), QStringLiteral("/public.php/webdav"));
        QCOMPARE(account->prettyName(), QStringLiteral("Public Share Link"));
        // The round trip: the stored parts give back exactly the link that was set.
        QCOMPARE(account->publicShareLinkUrl(), link);
        // The file part is appended to the whole share link, not to the bare server address, so
        // index.php appears twice.
        QCOMPARE(account->deprecatedPrivateLinkUrl("42"),
                 QUrl(QStringLiteral("https://cloud.example.test:8443/index.php/s/AbC123xyz/index.php/f/42")));

        // A later ordinary URL does not turn the account back.
        account->setUrl(QUrl(QStringLiteral("https://other.example.test/cloud")));
        QCOMPARE(account->url(), QUrl(QStringLiteral("https://other.example.test/cloud")));
        QVERIFY(account->isPublicShareLink());
        // The share token has no part in this link any more, although the account still counts as
        // a public share: /cloud plus /index.php/f/7.
        QCOMPARE(account->deprecatedPrivateLinkUrl("7"), QUrl(QStringLiteral("https://other.example.test/cloud/index.php/f/7")));
    }

    void notAShareLink_data()
    {
        QTest::addColumn<QUrl>("url");
        // The slash alone makes the difference: a link of the same shape without it is split up in
        // publicShareLink().
        QTest::newRow("slash after the token") << QUrl(QStringLiteral("https://cloud.example.test/index.php/s/AbC123/"));
        QTest::newRow("plain server") << QUrl(QStringLiteral("https://cloud.example.test/cloud"));
        QTest::newRow("ftp scheme") << QUrl(QStringLiteral("ftp://cloud.example.test/s/AbC123"));
    }
    void notAShareLink()
    {
        QFETCH(QUrl, url);
        AccountPtr account = Account::create();
        account->setUrl(url);
        // The address has to come through whole, path included, and no DAV user may be taken from
        // it.
        QCOMPARE(account->url(), url);
        QVERIFY(!account->isPublicShareLink());
        QVERIFY(account->davUser().isEmpty());
    }

    void davPaths()
    {
        AccountPtr account = Account::create();
        QCOMPARE(Account::davPathBase(), QStringLiteral("/remote.php/dav/files"));
        // The root is the base, a slash and the user. With no user yet, the slash is left at the
        // end.
        QCOMPARE(account->davPathRoot(), QStringLiteral("/remote.php/dav/files/"));

        account->setUrl(QUrl(QStringLiteral("https://cloud.example.test/cloud/")));
        account->setDavUser(QStringLiteral("bob"));
        // davPath() ends in a slash, while davPathRoot() ends with the user name, as the carol
        // smith check below shows. Code joining paths has to know which one it holds.
        QCOMPARE(account->davPath(), QStringLiteral("/remote.php/dav/files/bob/"));
        // The server path ends in a slash and the DAV path begins with one, yet only one remains:
        // /cloud/ and /remote.php/dav/files/bob/ give /cloud/remote.php/dav/files/bob/.
        QCOMPARE(account->davUrl(), QUrl(QStringLiteral("https://cloud.example.test/cloud/remote.php/dav/files/bob/")));

        // Without a DAV user the credentials' user stands in; names spell no encoding.
        AccountPtr other = Account::create();
        other->setCredentials(new TestCredentials([] { return new AccessManager; }, QStringLiteral("carol smith")));
        QCOMPARE(other->davUser(), QStringLiteral("carol smith"));
        QCOMPARE(other->davPathRoot(), QStringLiteral("/remote.php/dav/files/carol smith"));
        QCOMPARE(other->userFromCredentials(), QStringLiteral("carol smith"));
    }

    void privateLinkUsesTheUserVisibleHost()
    {
        AccountPtr account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://internal.example.test/cloud")));
        account->setUserVisibleHost(QStringLiteral("public.example.test"));
        // The visible host is used for links meant for people. The address that requests go to
        // keeps the internal host.
        QCOMPARE(account->url().host(), QStringLiteral("internal.example.test"));
        QCOMPARE(account->deprecatedPrivateLinkUrl("123"),
                 QUrl(QStringLiteral("https://public.example.test/cloud/index.php/f/123")));
    }

    void names_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("userIdAtHost");
        QTest::addColumn<QString>("shortcut");

        // A port is shown only when it is given and is neither 443 nor 80. 8443 therefore appears
        // in all three texts, while an explicit 443 or 80 reads the same as no port.
        QTest::newRow("port 8443") << QUrl(QStringLiteral("https://h.example.test:8443/")) << "Alice:8443"
                                   << "alice@h.example.test:8443" << "h.example.test:8443 - Alice";
        QTest::newRow("port 443") << QUrl(QStringLiteral("https://h.example.test:443/")) << "Alice"
                                  << "alice@h.example.test" << "h.example.test - Alice";
        QTest::newRow("port 80") << QUrl(QStringLiteral("http://h.example.test:80/")) << "Alice"
                                 << "alice@h.example.test" << "h.example.test - Alice";
        QTest::newRow("no port") << QUrl(QStringLiteral("https://h.example.test/")) << "Alice"
                                 << "alice@h.example.test" << "h.example.test - Alice";
    }
    void names()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, displayName);
        QFETCH(QString, userIdAtHost);
        QFETCH(QString, shortcut);

        AccountPtr account = Account::create();
        account->setUrl(url);
        account->setDavUser(QStringLiteral("alice"));
        // With no display name set yet, the pretty name falls back to the DAV user.
        QCOMPARE(account->prettyName(), QStringLiteral("alice"));
        account->setDavDisplayName(QStringLiteral("Alice"));
        QCOMPARE(account->displayName(), displayName);
        // This text is built from the DAV user, "alice", whereas the other two use the display
        // name, "Alice".
        QCOMPARE(account->userIdAtHostWithPort(), userIdAtHost);
        QCOMPARE(account->shortcutName(), shortcut);
    }

    void nameSignals()
    {
        AccountPtr account = Account::create();
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        QSignalSpy pretty(account.data(), &Account::prettyNameChanged);
        QSignalSpy display(account.data(), &Account::accountChangedDisplayName);

        account->setDavUser(QStringLiteral("u1"));
        // Setting the same user again is no change, so the counts below stay at one.
        account->setDavUser(QStringLiteral("u1"));
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first().first().value<AccountPtr>(), account);
        QCOMPARE(pretty.size(), 1);

        account->setDavDisplayName(QStringLiteral("U"));
        // The display name is not compared with the old one: both calls emit both signals. That
        // brings prettyNameChanged to three, one from the user and two from here.
        account->setDavDisplayName(QStringLiteral("U"));
        QCOMPARE(display.size(), 2);
        QCOMPARE(pretty.size(), 3);
    }

    void eliedName()
    {
        AccountPtr account = Account::create();
        account->setDavDisplayName(QStringLiteral("A very long display name that will not fit anywhere near forty pixels"));
        const QString elided = account->eliedName(40);
        // The character is the single ellipsis sign, not three dots.
        QVERIFY(elided.contains(QChar(0x2026)));
        QVERIFY(elided.size() < account->prettyName().size());
        // Measured with the application's default font, so the limit of 40 is a width in pixels,
        // not a number of characters.
        QVERIFY(QFontMetrics(QGuiApplication::font()).horizontalAdvance(elided) <= 40);
        account->setDavDisplayName(QStringLiteral("Al"));
        // A name that fits comes back unchanged, without an ellipsis.
        QCOMPARE(account->eliedName(400), QStringLiteral("Al"));
    }

    void sendRawRequestVerbs_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<int>("bodyKind"); // 0 none, 1 bytes, 2 device, 3 multipart
        QTest::addColumn<int>("operation");

        const int custom = QNetworkAccessManager::CustomOperation;
        const QList<QPair<QByteArray, int>> plain = {{"HEAD", QNetworkAccessManager::HeadOperation},
                                                     {"GET", QNetworkAccessManager::GetOperation},
                                                     {"DELETE", QNetworkAccessManager::DeleteOperation}};
        // These verbs have their own Qt operation only when no body is sent. Empty bytes and a
        // null device (kind 4) count as no body; bytes, a device or a multipart body turn the
        // request into a custom operation that carries the same verb.
        for (const auto &[verb, operation] : plain) {
            QTest::addRow("%s, empty bytes", verb.constData()) << verb << 0 << operation;
            QTest::addRow("%s, no device", verb.constData()) << verb << 4 << operation;
            QTest::addRow("%s with bytes", verb.constData()) << verb << 1 << custom;
            QTest::addRow("%s with device", verb.constData()) << verb << 2 << custom;
            QTest::addRow("%s with multipart", verb.constData()) << verb << 3 << custom;
        }
        // POST and PUT keep their own operation with or without a body. MKCOL has none in Qt, so
        // it is custom for each kind.
        for (const int kind : {0, 1, 2, 3}) {
            QTest::addRow("POST, body kind %d", kind) << QByteArray("POST") << kind << int(QNetworkAccessManager::PostOperation);
            QTest::addRow("PUT, body kind %d", kind) << QByteArray("PUT") << kind << int(QNetworkAccessManager::PutOperation);
            QTest::addRow("MKCOL, body kind %d", kind) << QByteArray("MKCOL") << kind << custom;
        }
        // Verbs are matched with their case: "get" goes out as a custom verb, spelled as given.
        QTest::newRow("lower-case get") << QByteArray("get") << 0 << custom;
    }
    void sendRawRequestVerbs()
    {
        QFETCH(QByteArray, verb);
        QFETCH(int, bodyKind);
        QFETCH(int, operation);

        FakeNetworkAccount fake([](const RecordedFakeRequest &) { return ok(); });
        const QUrl target(QStringLiteral("https://cloud.example.test/remote.php/dav/files/alice/x"));
        QBuffer device;
        device.setData("device body");
        // Qt expects an upload device to be open for reading before it is handed over.
        device.open(QIODevice::ReadOnly);
        QHttpMultiPart multipart;
        QHttpPart part;
        part.setBody("part");
        multipart.append(part);

        // Declared after the device and the multipart body, so it is destroyed before them and no
        // reply outlives the body it was given.
        std::unique_ptr<QNetworkReply> reply;
        switch (bodyKind) {
        case 0: reply.reset(fake.account->sendRawRequest(verb, target, QNetworkRequest(), QByteArray())); break;
        case 1: reply.reset(fake.account->sendRawRequest(verb, target, QNetworkRequest(), QByteArray("bytes"))); break;
        case 2: reply.reset(fake.account->sendRawRequest(verb, target, QNetworkRequest(), &device)); break;
        case 3: reply.reset(fake.account->sendRawRequest(verb, target, QNetworkRequest(), &multipart)); break;
        // The cast selects the device overload; case 0 reaches the overload for bytes with an
        // empty array instead.
        case 4: reply.reset(fake.account->sendRawRequest(verb, target, QNetworkRequest(), static_cast<QIODevice *>(nullptr))); break;
        }
        QCOMPARE(fake.requests().size(), 1);
        const RecordedFakeRequest &sent = fake.requests().first();
        QCOMPARE(int(sent.operation), operation);
        QCOMPARE(sent.verb, verb);
        QCOMPARE(sent.request.url(), target);
        QVERIFY(!sent.request.sslConfiguration().testSslOption(QSsl::SslOptionDisableSessionTickets));
    }

    void sendRequestReportsTheReply()
    {
        FakeNetworkAccount fake([](const RecordedFakeRequest &) {
            FakeResponse response;
            response.status = 204;
            return response;
        });
        SimpleNetworkJob *job = fake.account->sendRequest("DELETE", cloudUrl);
        // The job deletes itself after it has finished. The guarded pointer turns null then, where
        // the plain one would dangle.
        QPointer<SimpleNetworkJob> guard(job);
        // The spy is early enough although the request is already on its way, because the reply
        // arrives through the event loop, which first runs in wait().
        QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
        QVERIFY(finished.wait());
        // Read straight after the signal, before the event loop gets another chance to delete the
        // job.
        const auto reply = finished.first().first().value<QNetworkReply *>();
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 204);
        QCOMPARE(fake.requests().first().verb, QByteArray("DELETE"));
        QTRY_VERIFY(guard.isNull());
    }

    void sslConfiguration()
    {
        AccountPtr account = Account::create();
        QVERIFY(account->sslConfiguration().isNull());
        // Builds a configuration without storing it: the second call gives an equal one, and the
        // stored configuration is still null further down.
        const QSslConfiguration built = account->getOrCreateSslConfig();
        QCOMPARE(built, account->getOrCreateSslConfig());
        QVERIFY(!built.testSslOption(QSsl::SslOptionDisableSessionTickets));
        QVERIFY(!built.testSslOption(QSsl::SslOptionDisableSessionSharing));
        // Qt disables session persistence by default, so this option has to be cleared on purpose
        // for sessions to be kept.
        QVERIFY(!built.testSslOption(QSsl::SslOptionDisableSessionPersistence));
        QVERIFY(!built.ocspStaplingEnabled());
        QVERIFY(account->sslConfiguration().isNull());

        QSslConfiguration stored = QSslConfiguration::defaultConfiguration();
        // A depth of 3 differs from the default, so the stored configuration can be told from one
        // that was just built.
        stored.setPeerVerifyDepth(3);
        account->setSslConfiguration(stored);
        QCOMPARE(account->getOrCreateSslConfig(), stored);
    }

    void newCredentialsKeepTheCookiesAndProxy()
    {
        FakeNetworkAccount fake([](const RecordedFakeRequest &) { return ok(); });
        AccountPtr account = fake.account;
        auto jar = qobject_cast<CookieJar *>(account->networkAccessManager()->cookieJar());
        QVERIFY(jar);
        jar->setCookiesFromUrl({lastingCookie("kept")}, cloudUrl);
        account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example.test"), 3128, false, {}, {});

        // Guarded pointers show when the old objects go: the credentials are gone as soon as
        // setCredentials() returns, the manager only after the event loop has run.
        QPointer<QNetworkAccessManager> oldManager = account->networkAccessManager();
        QPointer<AbstractCredentials> oldCredentials = account->credentials();
        auto replacement = new TestCredentials([] { return new AccessManager; }, QStringLiteral("alice"));
        account->setCredentials(replacement);
        QVERIFY(oldCredentials.isNull());
        QCOMPARE(account->credentials(), replacement);
        // The very same jar moves over, not a copy. Its parent has to change as well, since the
        // old manager would otherwise take the jar with it when it is deleted.
        QCOMPARE(account->networkAccessManager()->cookieJar(), jar);
        QCOMPARE(jar->parent(), account->networkAccessManager());
        QCOMPARE(account->networkAccessManager()->proxy().hostName(), QStringLiteral("proxy.example.test"));
        QTRY_VERIFY(oldManager.isNull());

        QPointer<QNetworkAccessManager> beforeReset = account->networkAccessManager();
        // Swaps the manager while the credentials stay. The jar and the proxy have to be carried
        // over just as they are for new credentials.
        account->resetNetworkAccessManager();
        QVERIFY(account->networkAccessManager() != beforeReset);
        QCOMPARE(account->networkAccessManager()->cookieJar(), jar);
        QCOMPARE(account->networkAccessManager()->proxy().port(), quint16(3128));
        // The cookie set at the start has outlived two managers.
        QCOMPARE(jar->cookiesForUrl(cloudUrl).size(), 1);
        QTRY_VERIFY(beforeReset.isNull());
    }

    void cookieJarSharing()
    {
        FakeNetworkAccount fake([](const RecordedFakeRequest &) { return ok(); });
        AccountPtr account = fake.account;
        QNetworkCookieJar *jar = account->networkAccessManager()->cookieJar();
        jar->setCookiesFromUrl({lastingCookie("a")}, cloudUrl);

        {
            QNetworkAccessManager guest;
            // Giving a jar to a manager makes that manager its parent, so the guest would delete
            // the jar at the end of this block. Lending therefore has to leave the account's own
            // manager as the parent.
            account->lendCookieJarTo(&guest);
            QCOMPARE(guest.cookieJar(), jar);
            QCOMPARE(jar->parent(), account->networkAccessManager());
        }
        QCOMPARE(account->networkAccessManager()->cookieJar(), jar);

        // Empties the jar but keeps the object, so the pointer taken above can still be used.
        account->clearCookieJar();
        QVERIFY(jar->cookiesForUrl(cloudUrl).isEmpty());

        // The id is part of the file name: "0" gives cookies0.db, which keeps the jars of several
        // accounts apart.
        account->setProperty("id", QStringLiteral("0"));
        // Beside the settings, so that a program run on another configuration folder keeps it there.
        QCOMPARE(account->cookieJarPath(), ConfigFile().configPath() + QStringLiteral("cookies0.db"));
    }

    void clearingAForeignJarIsAnAssertion()
    {
        FakeNetworkAccount fake([](const RecordedFakeRequest &) { return ok(); });
        auto foreign = new QNetworkCookieJar;
        foreign->setCookiesFromUrl({lastingCookie("b")}, cloudUrl);
        // The manager takes ownership of the plain jar, which is not a CookieJar and so cannot be
        // cleared as one.
        fake.account->networkAccessManager()->setCookieJar(foreign);
        LogCapture log;
        fake.account->clearCookieJar();
        QVERIFY(log.hasAssertion());
        // The assertion is logged and the call returns without touching the jar, so the cookie is
        // still there.
        QCOMPARE(foreign->cookiesForUrl(cloudUrl).size(), 1);
    }

    void credentialSettings()
    {
        AccountPtr account = Account::create();
        QVERIFY(account->credentialSetting(QStringLiteral("user")).isNull());
        // With no credentials to file the value under, the write is dropped. It does not turn up
        // later either, once credentials are set.
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("ignored"));
        account->setCredentials(new DummyCredentials);
        QVERIFY(account->credentialSetting(QStringLiteral("user")).isNull());
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("alice"));
    }

    void userIdIsFetchedOnlyWhenUnknown_data()
    {
        QTest::addColumn<QString>("davUser");
        QTest::addColumn<bool>("warned");
        QTest::newRow("known user") << QStringLiteral("alice") << false;
        // Without a user the lookup is tried and fails, which brings the warning. With a known
        // user there is no lookup and hence no warning.
        QTest::newRow("unknown user") << QString() << true;
    }
    void userIdIsFetchedOnlyWhenUnknown()
    {
        QFETCH(QString, davUser);
        QFETCH(bool, warned);
        AccountPtr account = Account::create();
        account->setUrl(cloudUrl);
        account->setDavUser(davUser);
        auto credentials = new DummyCredentials;
        account->setCredentials(credentials);
        QSignalSpy fetched(account.data(), &Account::credentialsFetched);
        QSignalSpy asked(account.data(), &Account::credentialsAsked);
        LogCapture log;

        credentials->fetchFromKeychain();
        // The signal comes in both rows. A failed lookup does not hold it back, so code waiting
        // for credentials goes on even with an empty DAV user.
        QTRY_COMPARE(fetched.size(), 1);
        QCOMPARE(fetched.first().first().value<AbstractCredentials *>(), credentials);
        QCOMPARE(log.hasWarning(QStringLiteral("Could not fetch user id. Login will probably not work.")), warned);
        QCOMPARE(account->davUser(), davUser);

        credentials->askFromUser();
        // No waiting here: the account passes the answer on within the call.
        QCOMPARE(asked.size(), 1);
    }

    void encryptionFlags()
    {
        AccountPtr account = Account::create();
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        QSignalSpy fingerprint(account.data(), &Account::encryptionCertificateFingerprintChanged);
        account->setEncryptionCertificateFingerprint("ab:cd");
        // Repeating the same fingerprint is no change, so there is one signal and one save
        // request.
        account->setEncryptionCertificateFingerprint("ab:cd");
        QCOMPARE(fingerprint.size(), 1);
        QCOMPARE(saved.size(), 1);
        // The account hands the fingerprint on to its encryption object, which does not have to be
        // told separately.
        QCOMPARE(account->e2e()->usbTokenInformation()->sha256Fingerprint(), QByteArray("ab:cd"));
        QVERIFY(!account->e2e()->canDecrypt());
        QVERIFY(!account->e2e()->canEncrypt());

        QSignalSpy mnemonic(account.data(), &Account::askUserForMnemonicChanged);
        account->setAskUserForMnemonic(false);
        QCOMPARE(mnemonic.size(), 1);

        account->resetShouldSkipE2eeMetadataChecksumValidation();
        // One save request came from the fingerprint and the second from the reset.
        QCOMPARE(saved.size(), 2);
        QVERIFY(!account->shouldSkipE2eeMetadataChecksumValidation());
        QVERIFY(!account->enforceUseHardwareTokenEncryption());
        QVERIFY(account->encryptionHardwareTokenDriverPath().isEmpty());

        QSignalSpy migration(account.data(), &Account::userCertificateNeedsMigrationChanged);
        // Emitted on the encryption object to show that the account passes the signal on as its
        // own.
        emit account->e2e()->userCertificateNeedsMigrationChanged();
        QCOMPARE(migration.size(), 1);
    }

    void fixedColours()
    {
        AccountPtr account = Account::create();
        // The account has no address and no capabilities here, so the colours do not come from a
        // server.
        QCOMPARE(account->headerColor(), QColor(QStringLiteral("#718095")));
        QCOMPARE(account->accentColor(), QColor(QStringLiteral("#718095")));
        QCOMPARE(account->headerTextColor(), QColor(Qt::black));
    }

    void proxyAndLimitSettings()
    {
        FakeNetworkAccount fake([](const RecordedFakeRequest &) { return ok(); });
        AccountPtr account = fake.account;
        account->setProxyNeedsAuth(true);
        account->setProxyHostName(QStringLiteral("proxy.example.test"));
        // The account stores the port as an int, but QNetworkProxy holds 16 bits. The account
        // reports 70000 while the manager gets 70000 - 65536 = 4464.
        account->setProxyPort(70000);
        QCOMPARE(account->proxyPort(), 70000);
        QCOMPARE(account->networkAccessManager()->proxy().port(), quint16(70000 % 65536));
        account->setProxyUser(QStringLiteral("pu"));
        QSignalSpy typeChanged(account.data(), &Account::proxyTypeChanged);
        account->setProxyType(QNetworkProxy::Socks5Proxy);
        // Each setter changes one value, yet the manager's proxy carries them all: host and user
        // were set before the type and are still present.
        const QNetworkProxy applied = account->networkAccessManager()->proxy();
        QCOMPARE(applied.type(), QNetworkProxy::Socks5Proxy);
        QCOMPARE(applied.hostName(), QStringLiteral("proxy.example.test"));
        QCOMPARE(applied.user(), QStringLiteral("pu"));
        QCOMPARE(typeChanged.size(), 1);

        using Setting = Account::AccountNetworkTransferLimitSetting;
        QSignalSpy downloadSetting(account.data(), &Account::downloadLimitSettingChanged);
        // LegacyGlobalLimit is accepted but stored as NoLimit, with one change signal. Setting
        // NoLimit afterwards is no change, so the count stays at one.
        account->setDownloadLimitSetting(Setting::LegacyGlobalLimit);
        QCOMPARE(account->downloadLimitSetting(), Setting::NoLimit);
        QCOMPARE(downloadSetting.size(), 1);
        account->setDownloadLimitSetting(Setting::NoLimit);
        QCOMPARE(downloadSetting.size(), 1);
        // setProperty() returns true only for a declared property that takes the value, so this
        // also proves that uploadLimit is writable by name.
        QVERIFY(account->setProperty("uploadLimit", 500u));
        QCOMPARE(account->uploadLimit(), 500u);
    }

    void metaObjectOrder()
    {
        // The comparison covers order and spelling, namespaces included. Adding, moving or
        // renaming a signal in Account means changing this list too.
        const QStringList signalList = methodSignatures(Account::staticMetaObject, QMetaMethod::Signal);
        const QStringList expectedSignals = {
            "propagatorNetworkActivity()", "invalidCredentials()", "credentialsFetched(TDC::AbstractCredentials*)",
            "credentialsAsked(TDC::AbstractCredentials*)", "proxyAuthenticationRequired(QNetworkProxy,QAuthenticator*)",
            "wantsAccountSaved(TDC::AccountPtr)", "wantsFoldersSynced()",
            "serverVersionChanged(TDC::AccountPtr,QString,QString)", "accountChangedAvatar()",
            "accountChangedDisplayName()", "prettyNameChanged()", "askUserForMnemonicChanged()",
            "enforceUseHardwareTokenEncryptionChanged()", "encryptionHardwareTokenDriverPathChanged()",
            "appPasswordRetrieved(QString)", "pushNotificationsReady(TDC::AccountPtr)",
            "pushNotificationsDisabled(TDC::AccountPtr)", "userStatusChanged()", "serverUserStatusChanged()",
            "capabilitiesChanged()", "lockFileSuccess()", "lockFileError(QString)", "networkProxySettingChanged()",
            "proxyTypeChanged()", "proxyHostNameChanged()", "proxyPortChanged()", "proxyNeedsAuthChanged()",
            "proxyUserChanged()", "proxyPasswordChanged()", "uploadLimitSettingChanged()",
            "downloadLimitSettingChanged()", "uploadLimitChanged()", "downloadLimitChanged()",
            "termsOfServiceNeedToBeChecked()", "encryptionCertificateFingerprintChanged()",
            "userCertificateNeedsMigrationChanged()", "rootFolderQuotaChanged(qlonglong,qlonglong)",
            "appTokenDeleted(int)"};
        QCOMPARE(signalList, expectedSignals);

        QStringList properties;
        const QMetaObject &meta = Account::staticMetaObject;
        // Starts after the inherited properties, so objectName from QObject does not appear.
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            properties.append(QString::fromLatin1(meta.property(i).name()));
        }
        QCOMPARE(properties,
                 (QStringList{"id", "davUser", "davDisplayName", "prettyName", "url", "e2eEncryptionKeysGenerationAllowed",
                              "askUserForMnemonic", "proxyType", "proxyHostName", "proxyPort", "proxyNeedsAuth",
                              "proxyUser", "proxyPassword", "uploadLimitSetting", "downloadLimitSetting", "uploadLimit",
                              "downloadLimit", "enforceUseHardwareTokenEncryption", "encryptionHardwareTokenDriverPath",
                              "encryptionCertificateFingerprint"}));
        // The meta object lists slots whatever their access, so private ones belong here as well.
        QCOMPARE(methodSignatures(meta, QMetaMethod::Slot),
                 (QStringList{"clearQNAMCache()", "slotHandleSslErrors(QNetworkReply*,QList<QSslError>)",
                              "setAskUserForMnemonic(bool)",
                              "listRemoteFolder(QPromise<TDC::PlaceholderCreateInfo>*,QString,QString,TDC::SyncJournalDb*)",
                              "slotCredentialsFetched()", "slotCredentialsAsked()",
                              "slotDirectEditingRecieved(QJsonDocument)",
                              "removeLockStatusChangeInprogress(QString,SyncFileItemEnums::LockStatus)"}));

        // Member properties write without signals; the DAV user property reads the stored value.
        AccountPtr account = Account::create();
        // With these credentials davUser() would answer "login", which is how the next check tells
        // the stored value from the fallback.
        account->setCredentials(new TestCredentials([] { return new AccessManager; }, QStringLiteral("login")));
        QVERIFY(account->property("davUser").toString().isEmpty());
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        QVERIFY(account->setProperty("davUser", QStringLiteral("u1")));
        QCOMPARE(account->davUser(), QStringLiteral("u1"));
        // Unlike setDavUser(), which asks for a save when the user changes, writing the property
        // leaves saving to the caller.
        QCOMPARE(saved.size(), 0);
    }
};

int main(int argc, char **argv)
{
    // A QCoreApplication would not do: eliedName() is checked against font measurements, and fonts
    // need the GUI application.
    QGuiApplication app(argc, argv);
    TestAccount test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_account.moc"
