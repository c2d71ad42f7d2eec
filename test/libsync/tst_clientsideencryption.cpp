// The key manager of an account: start-up from the keychain, the server's keys, the
// passphrase prompt, forgetting keys, RSA and other users' certificates, against the
// in-memory keychain and the test server.
#include "account.h"
#include "certificateauthority.h"
#include "clientsideencryption.h"
#include "creds/abstractcredentials.h"
#include "inmemorykeychainstore.h"
#include "logcapture.h"
#include "scriptedprompt.h"
#include "serverfixture.h"
#include "testserver.h"
#include "testserveraccount.h"
#include "theme.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QLoggingCategory>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

using namespace TDC;
using Reply = Platform::KeychainReply;
using Store = Test::InMemoryKeychainStore;
using Test::ScriptedPrompt;

namespace {
const QString mnemonic = QStringLiteral("apple banana cherry");

// The subject entries of a PEM certificate signing request as (short name, value bytes),
// in order, with its version, signature digest and count of attributes.
struct Request
{
    QList<std::pair<QByteArray, QByteArray>> subject;
    long version = -1;
    int digest = 0;
    int attributes = -1;
};

Request parseRequest(const QByteArray &pem)
{
    Request result;
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    X509_REQ *request = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!request) {
        return result;
    }
    const X509_NAME *name = X509_REQ_get_subject_name(request);
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY *entry = X509_NAME_get_entry(name, i);
        const ASN1_STRING *value = X509_NAME_ENTRY_get_data(entry);
        result.subject.append({OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry))),
                               QByteArray(reinterpret_cast<const char *>(ASN1_STRING_get0_data(value)),
                                          ASN1_STRING_length(value))});
    }
    result.version = X509_REQ_get_version(request);
    result.digest = X509_REQ_get_signature_nid(request);
    result.attributes = X509_REQ_get_attr_count(request);
    X509_REQ_free(request);
    return result;
}

using Derivation = QByteArray (*)(const QString &, const QByteArray &);

QByteArray blobFor(const QByteArray &privateKeyPem, const QString &typedMnemonic,
                   Derivation derive = &EncryptionHelper::generatePassword)
{
    const QByteArray salt = EncryptionHelper::generateRandom(40);
    const QString passphrase = typedMnemonic.toLower().remove(QLatin1Char(' '));
    return EncryptionHelper::encryptPrivateKey(derive(passphrase, salt), privateKeyPem, salt);
}
} // namespace

class TestClientSideEncryption : public QObject
{
    Q_OBJECT

    TestServer::ServerFixture _fixture;
    AccountPtr _account;
    std::unique_ptr<Store> _keychain;
    TestServer::CertificateAuthority::Leaf _alice;

    ClientSideEncryption *e2e() { return _account->e2e(); }
    const TestServer::CertificateAuthority &ca() { return _fixture.state().certificateAuthority(); }

    QString entry(const QString &userPart, const QString &accountId) const
    {
        return AbstractCredentials::keychainKey(_account->url().toString(), userPart, accountId, QString());
    }
    QString own(const char *suffix) const { return entry(QStringLiteral("alice") + QLatin1String(suffix), _account->id()); }
    QString sharing(const QString &user) const { return entry(user + QStringLiteral("_e2e-certificate_sharing"), user); }
    void putOwn(const char *suffix, const QByteArray &data)
    {
        _keychain->entries.insert({Theme::instance()->appName(), own(suffix)}, data);
    }
    bool hasOwn(const char *suffix) const { return _keychain->entries.contains({Theme::instance()->appName(), own(suffix)}); }
    QByteArray ownData(const char *suffix) const { return _keychain->entries.value({Theme::instance()->appName(), own(suffix)}); }

    void storeAllInKeychain()
    {
        putOwn("_e2e-certificate", _alice.certificatePem);
        putOwn("_e2e-private", _alice.privateKeyPem);
        putOwn("_e2e-mnemonic", mnemonic.toUtf8());
    }
    void storeAllOnServer(const QByteArray &certificatePem = {})
    {
        _fixture.state().storeE2eePublicKey(QStringLiteral("alice"),
                                            certificatePem.isEmpty() ? _alice.certificatePem : certificatePem);
        _fixture.state().storeE2eePrivateKey(QStringLiteral("alice"), blobFor(_alice.privateKeyPem, mnemonic));
    }

    // Runs initialize until the run ends; the number of ends.
    int initializeAndWait(int ends = 1)
    {
        QSignalSpy finished(e2e(), &ClientSideEncryption::initializationFinished);
        e2e()->initialize(nullptr);
        [&] { QTRY_COMPARE_WITH_TIMEOUT(finished.size(), ends, 60000); }();
        QTest::qWait(50); // pending keychain answers (deletions) arrive
        for (const auto &arguments : std::as_const(finished)) {
            [&] { QCOMPARE(arguments.at(0).toBool(), false); }();
        }
        return int(finished.size());
    }

    QStringList serverRequests()
    {
        QStringList paths;
        for (const auto &request : _fixture.server().state().requests()) {
            paths.append(request.path.section(QLatin1Char('/'), -1));
        }
        return paths;
    }

    QStringList removedKeys() const { return _keychain->calledKeys(Store::Operation::Remove); }

    // Runs initialize until the run ends once; the flag of that end.
    bool initializeUntilTheEnd()
    {
        QSignalSpy finished(e2e(), &ClientSideEncryption::initializationFinished);
        e2e()->initialize(nullptr);
        [&] { QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000); }();
        QTest::qWait(50); // pending keychain answers (deletions) arrive
        return finished.first().first().toBool();
    }

    QList<TestServer::RecordedRequest> requestsTo(const QByteArray &method, const QString &resource)
    {
        QList<TestServer::RecordedRequest> matching;
        for (const auto &request : _fixture.server().state().requests()) {
            if (request.method == method && request.path.endsWith(QLatin1Char('/') + resource)) {
                matching.append(request);
            }
        }
        return matching;
    }

private slots:
    void init()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString()));
        _account = Test::accountOnTestServer(_fixture.server());
        _account->setCapabilities({{QStringLiteral("end-to-end-encryption"),
                                    QVariantMap{{QStringLiteral("enabled"), true},
                                                {QStringLiteral("api-version"), QStringLiteral("1.2")}}}});
        _keychain = std::make_unique<Store>();
        _alice = ca().issue({});
    }

    void cleanup()
    {
        _account.clear();
        _keychain.reset();
        _fixture.stop();
    }

    void withoutTheCapabilityNothingIsRead()
    {
        _account->setCapabilities({});
        Test::LogCapture log;
        QCOMPARE(initializeAndWait(), 1);
        QVERIFY(log.hasMessage(QStringLiteral("No Client side encryption available on server.")));
        QVERIFY(_keychain->calls.isEmpty());
        QVERIFY(!e2e()->isInitialized());
    }

    void keysFromTheKeychainAreConfirmedWithTheServer()
    {
        storeAllInKeychain();
        storeAllOnServer();
        QSignalSpy changed(e2e(), &ClientSideEncryption::canEncryptChanged);
        QCOMPARE(initializeAndWait(), 1);
        QVERIFY(e2e()->isInitialized());
        QVERIFY(e2e()->canDecrypt());
        QVERIFY(e2e()->canEncrypt());
        QCOMPARE(e2e()->getCertificate(), QSslCertificate(_alice.certificatePem));
        QCOMPARE(e2e()->getMnemonic(), mnemonic);
        QCOMPARE(changed.size(), 1);
        QVERIFY(removedKeys().isEmpty());

        // A second run finds the same mnemonic: no change is announced.
        QCOMPARE(initializeAndWait(), 1);
        QCOMPARE(changed.size(), 1);
    }

    // What the keychain holds decides what is forgotten and what the server is asked.
    void keychainTransitions_data()
    {
        QTest::addColumn<QByteArray>("certificate");
        QTest::addColumn<QByteArray>("publicKey");
        QTest::addColumn<bool>("privateKey");
        QTest::addColumn<QByteArray>("storedMnemonic");
        QTest::addColumn<bool>("forgets");
        QTest::addColumn<QString>("nextRequest");
        QTest::newRow("all present") << QByteArray("cert") << QByteArray() << true << mnemonic.toUtf8() << false << "public-key";
        QTest::newRow("certificate not PEM, no older key") << QByteArray("garbage") << QByteArray() << true << mnemonic.toUtf8() << true << "public-key";
        QTest::newRow("no private key") << QByteArray("cert") << QByteArray() << false << mnemonic.toUtf8() << true << "public-key";
        QTest::newRow("empty mnemonic") << QByteArray("cert") << QByteArray() << true << QByteArray() << true << "public-key";
        QTest::newRow("older public key") << QByteArray() << QByteArray("pub") << true << mnemonic.toUtf8() << false << "public-key";
    }
    void keychainTransitions()
    {
        QFETCH(QByteArray, certificate);
        QFETCH(QByteArray, publicKey);
        QFETCH(bool, privateKey);
        QFETCH(QByteArray, storedMnemonic);
        QFETCH(bool, forgets);
        QFETCH(QString, nextRequest);
        if (!certificate.isEmpty()) {
            putOwn("_e2e-certificate", certificate == "cert" ? _alice.certificatePem : certificate);
        }
        if (!publicKey.isEmpty()) {
            putOwn("_e2e-public", QSslCertificate(_alice.certificatePem).publicKey().toPem());
        }
        if (privateKey) {
            putOwn("_e2e-private", _alice.privateKeyPem);
        }
        putOwn("_e2e-mnemonic", storedMnemonic);
        storeAllOnServer();
        initializeAndWait();
        QCOMPARE(!removedKeys().isEmpty(), forgets);
        QVERIFY(!serverRequests().isEmpty());
        QCOMPARE(serverRequests().first(), nextRequest);
        if (!publicKey.isEmpty()) {
            QVERIFY(e2e()->getCertificate().isNull());
            QVERIFY(e2e()->getPublicKey().isNull());
            QVERIFY(e2e()->isInitialized());
        }
    }

    // An unreadable keychain is not an empty one: nothing is forgotten, nothing asked.
    void keychainReadErrorsKeepEverything_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("certificate") << "_e2e-certificate";
        QTest::newRow("private key") << "_e2e-private";
        QTest::newRow("mnemonic") << "_e2e-mnemonic";
    }
    void keychainReadErrorsKeepEverything()
    {
        QFETCH(QString, suffix);
        storeAllInKeychain();
        storeAllOnServer();
        _keychain->failKey(own(suffix.toLatin1().constData()), Reply::AccessDenied);
        Test::LogCapture log;
        QCOMPARE(initializeAndWait(), 1);
        QVERIFY(removedKeys().isEmpty());
        QVERIFY(serverRequests().isEmpty());
        QVERIFY(log.hasWarning(QStringLiteral("injected failure")));
        QVERIFY(hasOwn("_e2e-mnemonic"));
    }

    // Only a definite "no such key" forgets the keys; a server that cannot be reached
    // or fails keeps them for the next start.
    void savedKeysCheck_data()
    {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("forgets");
        QTest::newRow("public 404") << "public-key" << 404 << true;
        QTest::newRow("private 404") << "private-key" << 404 << true;
        QTest::newRow("public 500") << "public-key" << 500 << false;
        QTest::newRow("private 503") << "private-key" << 503 << false;
        QTest::newRow("public no answer") << "public-key" << 0 << false;
    }
    void savedKeysCheck()
    {
        QFETCH(QString, resource);
        QFETCH(int, status);
        QFETCH(bool, forgets);
        storeAllInKeychain();
        storeAllOnServer();
        auto rule = Test::faultOn("GET", QStringLiteral("*/") + resource);
        if (status == 0) {
            rule.dropAfterResponseBytes = 0;
        } else {
            rule.status = status;
            rule.body = QStringLiteral("{\"ocs\":{\"meta\":{\"statuscode\":%1},\"data\":[]}}").arg(status).toUtf8();
        }
        _fixture.state().addFault(rule);
        QCOMPARE(initializeAndWait(), 1);
        QCOMPARE(e2e()->isInitialized(), !forgets);
        QCOMPARE(hasOwn("_e2e-mnemonic"), !forgets);
        QCOMPARE(hasOwn("_e2e-private"), !forgets);
    }

    // A second device: the server has the keys, the keychain nothing. The passphrase is
    // typed with capitals and extra spaces after a wrong one. A private key that an older
    // version protected with one of the older derivations opens too.
    void secondDeviceAsksForThePassphrase_data()
    {
        QTest::addColumn<Derivation>("derive");
        QTest::newRow("current") << Derivation(&EncryptionHelper::generatePassword);
        QTest::newRow("older, SHA-1") << Derivation(&EncryptionHelper::deprecatedSha1GeneratePassword);
        QTest::newRow("oldest") << Derivation(&EncryptionHelper::deprecatedGeneratePassword);
    }

    void secondDeviceAsksForThePassphrase()
    {
        QFETCH(Derivation, derive);
        const QString typed = QStringLiteral("  Apple  BANANA cherry ");
        _fixture.state().storeE2eePublicKey(QStringLiteral("alice"), _alice.certificatePem);
        const QByteArray blob = blobFor(_alice.privateKeyPem, typed, derive);
        _fixture.state().storeE2eePrivateKey(QStringLiteral("alice"), blob);
        _account->setE2eEncryptionKeysGenerationAllowed(true);
        _account->setAskUserForMnemonic(true);
        ScriptedPrompt prompt;
        prompt.answers = {QStringLiteral("wrong words"), typed};
        Test::LogCapture log;
        QCOMPARE(initializeAndWait(), 1);

        QCOMPARE(prompt.presets, (QStringList{QString(), QStringLiteral("wrong words")}));
        QCOMPARE(prompt.title, QStringLiteral("Enter E2E passphrase"));
        QVERIFY(prompt.labels.first().contains(QStringLiteral("Username: alice<br>")));
        QVERIFY(e2e()->canEncrypt());
        QCOMPARE(e2e()->getMnemonic(), typed);
        QCOMPARE(ownData("_e2e-mnemonic"), typed.toUtf8());
        QCOMPARE(_keychain->textKeys, QSet<QString>{own("_e2e-mnemonic")}); // the keys stay binary
        QCOMPARE(ownData("_e2e-private"), _alice.privateKeyPem);
        QCOMPARE(QSslCertificate(ownData("_e2e-certificate")), QSslCertificate(_alice.certificatePem));
        QCOMPARE(_fixture.state().e2eePrivateKey(QStringLiteral("alice")), blob);
        QVERIFY(log.hasMessage(QStringLiteral("end-to-end encryption is working with")));
        QVERIFY(log.hasMessage(QStringLiteral("Private key stored in keychain")));
        QVERIFY(log.hasMessage(QStringLiteral("Certificate stored in keychain")));
    }

    void passphrasePromptEnds_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("withPrompt");
        QTest::addColumn<bool>("forgets");
        QTest::addColumn<QString>("message");
        QTest::newRow("cancelled") << true << true << true << "Cancelled";
        QTest::newRow("not allowed") << false << true << true << "Not allowed to ask user for mnemonic";
        QTest::newRow("nobody to ask") << true << false << false << "Nobody can be asked";
    }
    void passphrasePromptEnds()
    {
        QFETCH(bool, allowed);
        QFETCH(bool, withPrompt);
        QFETCH(bool, forgets);
        QFETCH(QString, message);
        storeAllOnServer();
        _account->setAskUserForMnemonic(allowed);
        std::optional<ScriptedPrompt> prompt;
        if (withPrompt) {
            prompt.emplace();
        }
        Test::LogCapture log;
        QCOMPARE(initializeAndWait(), 1);
        QVERIFY(log.hasMessage(message));
        QCOMPARE(e2e()->getCertificate().isNull(), forgets);
        QVERIFY(!e2e()->isInitialized());
    }

    void failedMnemonicWriteForgetsAndEndsAgain()
    {
        storeAllOnServer();
        _account->setAskUserForMnemonic(true);
        ScriptedPrompt prompt;
        prompt.answers = {mnemonic};
        _keychain->failKey(own("_e2e-mnemonic"), Reply::NoBackendAvailable);
        QCOMPARE(initializeAndWait(2), 2);
        QVERIFY(e2e()->getCertificate().isNull());
        QVERIFY(e2e()->getPrivateKey().isEmpty());
    }

    void privateKeyMissingOnServerKeepsTheKeychain()
    {
        _fixture.state().storeE2eePublicKey(QStringLiteral("alice"), _alice.certificatePem);
        putOwn("_e2e-mnemonic", "kept");
        Test::LogCapture log;
        QCOMPARE(initializeAndWait(), 1);
        QVERIFY(log.hasWarning(QStringLiteral("No private key on the server: setup is incomplete.")));
        QVERIFY(removedKeys().isEmpty());
        QCOMPARE(ownData("_e2e-mnemonic"), QByteArray("kept"));
    }

    // A certificate the server key does not sign: one more try, then the run ends.
    void certificateThatNeverValidatesEndsTheRun_data()
    {
        QTest::addColumn<QByteArray>("certificate");
        QTest::newRow("other CA") << QByteArray("other");
        QTest::newRow("no entry for the user") << QByteArray();
    }
    void certificateThatNeverValidatesEndsTheRun()
    {
        QFETCH(QByteArray, certificate);
        TestServer::CertificateAuthority other(QStringLiteral("Other CA"));
        if (certificate.isEmpty()) {
            _fixture.state().storeE2eePublicKey(QStringLiteral("bob"), _alice.certificatePem);
            Test::answer(_fixture.server(), "GET", QStringLiteral("*/public-key"), 200,
                         QJsonDocument::fromVariant(QVariantMap{{QStringLiteral("ocs"),
                             QVariantMap{{QStringLiteral("meta"), QVariantMap{{QStringLiteral("statuscode"), 200}}},
                                         {QStringLiteral("data"), QVariantMap{{QStringLiteral("public-keys"),
                                             QVariantMap{{QStringLiteral("bob"), QString::fromUtf8(_alice.certificatePem)}}}}}}}})
                             .toJson(QJsonDocument::Compact));
        } else {
            storeAllOnServer(other.issue({}).certificatePem);
        }
        Test::LogCapture log;
        QCOMPARE(initializeAndWait(), 1);
        QCOMPARE(serverRequests().count(QStringLiteral("public-key")), 2);
        QVERIFY(log.hasWarning(QStringLiteral("Error invalid server public key")));
        QCOMPARE(log.hasWarning(QStringLiteral("The server's public keys hold no certificate for \"alice\" but for QList(\"bob\")")),
                 certificate.isEmpty());
        QVERIFY(!e2e()->isInitialized());
    }

    void serverKeyFailureKeepsTheKeys()
    {
        storeAllOnServer();
        putOwn("_e2e-mnemonic", "kept");
        Test::answer(_fixture.server(), "GET", QStringLiteral("*/server-key"), 500, "{}");
        Test::LogCapture log;
        QCOMPARE(initializeAndWait(), 1);
        QVERIFY(log.hasWarning(QStringLiteral("Error while requesting server public key: ")));
        QVERIFY(hasOwn("_e2e-mnemonic"));
    }

    // The encrypted private key never reaches the HTTP trace.
    void privateKeyRequestStaysOutOfTheTrace()
    {
        storeAllInKeychain();
        storeAllOnServer();
        const QByteArray blob = *_fixture.state().e2eePrivateKey(QStringLiteral("alice"));
        Test::LogCapture log;
        QLoggingCategory::setFilterRules(QStringLiteral("sync.httplogger.info=true"));
        initializeAndWait();
        QLoggingCategory::setFilterRules(QString());
        bool traced = false;
        for (const auto &message : log.messages()) {
            traced = traced || message.category == QLatin1String("sync.httplogger");
            QVERIFY2(!message.text.contains(QString::fromUtf8(blob.left(20))), qPrintable(message.text));
        }
        QVERIFY(traced);
    }

    // The system's CA certificates join the trusted authorities; those trusted before stay.
    void extraRootCertificatesJoinTheDefaults()
    {
        const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
        const QSslCertificate ownAuthority(ca().certificatePem());
        QSslConfiguration configuration = before;
        configuration.setCaCertificates({ownAuthority});
        QSslConfiguration::setDefaultConfiguration(configuration);
        const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        QVERIFY(!system.isEmpty());
        Test::LogCapture log;
        e2e()->addExtraRootCertificates();
        const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
        QSslConfiguration::setDefaultConfiguration(before);

        QCOMPARE(trusted.size(), system.size() + 1);
        QCOMPARE(trusted.first(), ownAuthority);
        QCOMPARE(trusted.mid(1), system);
        qsizetype found = 0;
        for (const auto &message : log.messages()) {
            found += message.text.startsWith(QStringLiteral("found certificate"))
                && message.text.endsWith(QStringLiteral("from store \"CA\""));
        }
        QCOMPARE(found, system.size());
        QVERIFY(log.hasMessage(QStringLiteral("found certificate \"") + system.first().subjectDisplayName()));
        QVERIFY(log.hasMessage(QStringLiteral("existing CA certificates")));
        // Every trusted authority is listed after the installation, ours included.
        QVERIFY(log.hasMessage(QStringLiteral("\"") + ownAuthority.subjectDisplayName() + QStringLiteral("\" \"")));
    }

    // Key creation

    // A new user with key generation allowed: one run creates and stores everything,
    // and a second device restores the keys with the mnemonic alone.
    void newUserGetsKeysInOneRun()
    {
        _account->setE2eEncryptionKeysGenerationAllowed(true);
        Test::LogCapture log;
        QVERIFY(initializeUntilTheEnd());
        QVERIFY(log.hasMessage(QStringLiteral("No public key, generating a pair.")));
        QVERIFY(e2e()->canEncrypt());

        const QSslCertificate certificate(*_fixture.state().e2eePublicKey(QStringLiteral("alice")));
        QCOMPARE(certificate.subjectInfo(QSslCertificate::CommonName), QStringList{QStringLiteral("alice")});
        QCOMPARE(certificate.issuerDisplayName(), QSslCertificate(ca().certificatePem()).subjectDisplayName());
        QCOMPARE(e2e()->getCertificate(), certificate);
        QVERIFY(_fixture.state().e2eePrivateKey(QStringLiteral("alice")));

        const QStringList words = e2e()->getMnemonic().split(QLatin1Char(' '));
        QCOMPARE(words.size(), 12);
        QCOMPARE(QSet<QString>(words.cbegin(), words.cend()).size(), 12);
        QVERIFY(!words.contains(QString()));
        QCOMPARE(ownData("_e2e-mnemonic"), e2e()->getMnemonic().toUtf8());
        QCOMPARE(ownData("_e2e-private"), e2e()->getPrivateKey());
        QVERIFY(e2e()->getPrivateKey().startsWith("-----BEGIN PRIVATE KEY-----"));
        QCOMPARE(QSslCertificate(ownData("_e2e-certificate")), certificate);
        QCOMPARE(QSslKey(ownData("_e2e-public"), QSsl::Rsa, QSsl::Pem, QSsl::PublicKey), certificate.publicKey());
        QCOMPARE(certificate.publicKey().length(), 2048);

        const Request request = parseRequest(requestsTo("POST", QStringLiteral("public-key")).first().formField(QStringLiteral("csr")).toUtf8());
        QCOMPARE(request.version, 0);
        QCOMPARE(request.digest, NID_sha256WithRSAEncryption);
        QCOMPARE(request.attributes, 0);
        const QList<std::pair<QByteArray, QByteArray>> subject{{"C", "DE"}, {"ST", "Baden-Wuerttemberg"},
            {"L", "Stuttgart"}, {"O", "Cirrane"}, {"CN", "alice"}};
        QCOMPARE(request.subject, subject);

        // A second device: an empty keychain, the mnemonic typed.
        const QByteArray privateKey = e2e()->getPrivateKey();
        const QString typed = e2e()->getMnemonic().toUpper();
        _keychain.reset();
        _keychain = std::make_unique<Store>();
        AccountPtr second = Test::accountOnTestServer(_fixture.server());
        second->setCapabilities({{QStringLiteral("end-to-end-encryption"),
                                  QVariantMap{{QStringLiteral("enabled"), true},
                                              {QStringLiteral("api-version"), QStringLiteral("1.2")}}}});
        second->setAskUserForMnemonic(true);
        _account = second;
        ScriptedPrompt prompt;
        prompt.answers = {typed};
        QVERIFY(!initializeUntilTheEnd());
        QVERIFY(e2e()->canEncrypt());
        QCOMPARE(e2e()->getPrivateKey(), privateKey);
        QCOMPARE(e2e()->getCertificate(), certificate);
    }

    // The common name is the DAV user's local 8-bit bytes, each taken as one character.
    void requestCarriesTheDavUserBytes()
    {
        const QString user = QStringLiteral("j\u00fcrgen");
        _account->setDavUser(user);
        _account->setE2eEncryptionKeysGenerationAllowed(true);
        Test::answer(_fixture.server(), "POST", QStringLiteral("*/public-key"), 500, "{}");
        QVERIFY(!initializeUntilTheEnd());
        const Request request = parseRequest(requestsTo("POST", QStringLiteral("public-key")).first().formField(QStringLiteral("csr")).toUtf8());
        const QByteArray eachByteOneCharacter = QString::fromLatin1(user.toLocal8Bit()).toUtf8();
        QCOMPARE(request.subject.last(), (std::pair<QByteArray, QByteArray>("CN", eachByteOneCharacter)));
    }

    // Every creation request that fails ends the run and forgets all but the public key.
    void creationRequestFailures_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("resource");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("sign 500") << QByteArray("POST") << "public-key" << 500 << "";
        QTest::newRow("sign no answer") << QByteArray("POST") << "public-key" << 0 << "";
        QTest::newRow("store 500") << QByteArray("POST") << "private-key" << 500 << "Store private key failed, return code: 500";
        QTest::newRow("store no answer") << QByteArray("POST") << "private-key" << 0 << "Store private key failed, return code: 0";
    }
    void creationRequestFailures()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, resource);
        QFETCH(int, status);
        QFETCH(QString, message);
        _account->setE2eEncryptionKeysGenerationAllowed(true);
        auto rule = Test::faultOn(method, QStringLiteral("*/") + resource);
        if (status == 0) {
            rule.dropAfterResponseBytes = 0;
        } else {
            rule.status = status;
            rule.body = "{}";
        }
        _fixture.state().addFault(rule);
        Test::LogCapture log;
        QVERIFY(!initializeUntilTheEnd());
        QVERIFY2(message.isEmpty() || log.hasWarning(message), qPrintable(message));
        QVERIFY(!e2e()->isInitialized());
        QVERIFY(!hasOwn("_e2e-private"));
        QVERIFY(!hasOwn("_e2e-mnemonic"));
        QVERIFY(!hasOwn("_e2e-certificate"));
        QVERIFY(hasOwn("_e2e-public"));
        if (resource != QLatin1String("private-key")) {
            QVERIFY(requestsTo("POST", QStringLiteral("private-key")).isEmpty());
        }
    }

    // A certificate that does not belong to the new key pair goes no further.
    void signedCertificateOfAnotherKeyFails()
    {
        _account->setE2eEncryptionKeysGenerationAllowed(true);
        const QVariantMap answer{{QStringLiteral("ocs"),
            QVariantMap{{QStringLiteral("meta"), QVariantMap{{QStringLiteral("statuscode"), 200}}},
                        {QStringLiteral("data"), QVariantMap{{QStringLiteral("public-key"), QString::fromUtf8(_alice.certificatePem)}}}}}};
        Test::answer(_fixture.server(), "POST", QStringLiteral("*/public-key"), 200,
                     QJsonDocument::fromVariant(answer).toJson(QJsonDocument::Compact));
        Test::LogCapture log;
        QVERIFY(!initializeUntilTheEnd());
        QVERIFY(log.hasWarning(QStringLiteral("does not belong to the new key pair")));
        QVERIFY(requestsTo("GET", QStringLiteral("server-key")).isEmpty());
        QVERIFY(!hasOwn("_e2e-private"));
        QVERIFY(hasOwn("_e2e-public"));
    }

    // Without random bytes no words are drawn and nothing is encrypted: the run fails
    // before the request that would need them, and nothing partial reaches the server.
    void failingRandomSourceUploadsNothing_data()
    {
        QTest::addColumn<int>("failingLength");
        QTest::addColumn<QString>("lastRequest");
        QTest::newRow("word draw") << 8 << "";
        QTest::newRow("salt") << 40 << "server-key";
    }
    void failingRandomSourceUploadsNothing()
    {
        QFETCH(int, failingLength);
        QFETCH(QString, lastRequest);
        _account->setE2eEncryptionKeysGenerationAllowed(true);
        EncryptionHelper::setRandomSource([failingLength](unsigned char *buffer, int length) {
            return length != failingLength && RAND_bytes(buffer, length) == 1;
        });
        QVERIFY(!initializeUntilTheEnd());
        EncryptionHelper::setRandomSource({});
        QVERIFY(requestsTo("POST", QStringLiteral("private-key")).isEmpty());
        QCOMPARE(requestsTo("POST", QStringLiteral("public-key")).isEmpty(), lastRequest.isEmpty());
        QVERIFY(!_fixture.state().e2eePrivateKey(QStringLiteral("alice")));
        QVERIFY(!hasOwn("_e2e-mnemonic"));
        QVERIFY(!e2e()->isInitialized());
    }

    // Signatures of folder metadata

    void cmsSignatures()
    {
        QVERIFY(e2e()->generateSignatureCryptographicMessageSyntax("data").isEmpty()); // no certificate
        storeAllInKeychain();
        storeAllOnServer();
        initializeAndWait();
        const QByteArray data = "{\"metadata\":\"signed\"}\n";
        const QByteArray signature = e2e()->generateSignatureCryptographicMessageSyntax(data);
        QVERIFY(!signature.isEmpty());
        QVERIFY(!signature.contains(data)); // detached
        const QByteArray bob = ca().issue({QStringLiteral("bob")}).certificatePem;
        QVERIFY(e2e()->verifySignatureCryptographicMessageSyntax(signature, data, {_alice.certificatePem}));
        QVERIFY(e2e()->verifySignatureCryptographicMessageSyntax(signature, data, {"garbage", bob, _alice.certificatePem}));
        QVERIFY(!e2e()->verifySignatureCryptographicMessageSyntax(signature, data, {bob}));
        QVERIFY(!e2e()->verifySignatureCryptographicMessageSyntax(signature, data, {}));
        QByteArray changed = data;
        changed[3] = 'M';
        QVERIFY(!e2e()->verifySignatureCryptographicMessageSyntax(signature, changed, {_alice.certificatePem}));
        QVERIFY(!e2e()->verifySignatureCryptographicMessageSyntax(signature.left(40), data, {_alice.certificatePem}));
        QVERIFY(!e2e()->verifySignatureCryptographicMessageSyntax("not DER", data, {_alice.certificatePem}));
    }

    // Forgetting

    void forgetWithNothingHeldReportsAtOnce()
    {
        QSignalSpy forgotten(e2e(), &ClientSideEncryption::sensitiveDataForgotten);
        e2e()->forgetSensitiveData();
        QCOMPARE(forgotten.size(), 1);
        QVERIFY(_keychain->calls.isEmpty());
    }

    void forgetSignalsFollowTheOrderOfAnswers_data()
    {
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<int>("forgottenSignals");
        QTest::newRow("mnemonic first") << QStringList{"_e2e-mnemonic", "_e2e-private", "_e2e-certificate"} << 3;
        QTest::newRow("mnemonic last") << QStringList{"_e2e-private", "_e2e-certificate", "_e2e-mnemonic"} << 1;
    }
    void forgetSignalsFollowTheOrderOfAnswers()
    {
        QFETCH(QStringList, order);
        QFETCH(int, forgottenSignals);
        storeAllInKeychain();
        putOwn("_e2e-public", "public");
        storeAllOnServer();
        initializeAndWait();
        _account->setEncryptionCertificateFingerprint("fingerprint");
        QSignalSpy forgotten(e2e(), &ClientSideEncryption::sensitiveDataForgotten);
        QSignalSpy mnemonicDeleted(e2e(), &ClientSideEncryption::mnemonicDeleted);
        _keychain->setHoldCompletions(true);
        e2e()->forgetSensitiveData();
        QCOMPARE(_keychain->heldKeys(), (QStringList{own("_e2e-private"), own("_e2e-certificate"), own("_e2e-mnemonic")}));
        QVERIFY(_account->encryptionCertificateFingerprint().isEmpty());
        QVERIFY(e2e()->usbTokenInformation()->sha256Fingerprint().isEmpty());
        QVERIFY(e2e()->isInitialized()); // the mnemonic waits for its deletion
        for (const QString &suffix : std::as_const(order)) {
            QVERIFY(_keychain->release(own(suffix.toLatin1().constData())));
            QTest::qWait(20);
        }
        QCOMPARE(forgotten.size(), forgottenSignals);
        QCOMPARE(mnemonicDeleted.size(), 1);
        QVERIFY(!e2e()->isInitialized());
        QVERIFY(hasOwn("_e2e-public"));
        QVERIFY(!hasOwn("_e2e-mnemonic"));
    }

    void failedMnemonicDeletionWithholdsTheSignal()
    {
        storeAllInKeychain();
        storeAllOnServer();
        initializeAndWait();
        _keychain->failKey(own("_e2e-mnemonic"), Reply::AccessDenied);
        QSignalSpy forgotten(e2e(), &ClientSideEncryption::sensitiveDataForgotten);
        Test::LogCapture log;
        e2e()->forgetSensitiveData();
        QTest::qWait(50);
        QCOMPARE(forgotten.size(), 0);
        QCOMPARE(e2e()->getMnemonic(), mnemonic);
        QVERIFY(log.hasWarning(QStringLiteral("Mnemonic could not be deleted:")));
        QVERIFY(log.hasWarning(QStringLiteral("Some sensitive data emaining: Private key: is empty Certificate is null: true Mnemonic: is not empty")));
    }

    // RSA

    void rsaRoundTripAndRefusals()
    {
        storeAllInKeychain();
        storeAllOnServer();
        const CertificateInformation &certificate = e2e()->getCertificateInformation();
        Test::LogCapture log;
        QVERIFY(!EncryptionHelper::encryptStringAsymmetric(certificate, 4, *e2e(), "secret"));
        QVERIFY(log.hasWarning(QStringLiteral("end-to-end encryption is disabled")));

        initializeAndWait();
        for (const int padding : {4, 1}) {
            const auto encrypted = EncryptionHelper::encryptStringAsymmetric(certificate, padding, *e2e(), "secret");
            QVERIFY(encrypted);
            const auto decrypted = EncryptionHelper::decryptStringAsymmetric(certificate, padding, *e2e(), *encrypted);
            QVERIFY(decrypted);
            QCOMPARE(QByteArray::fromBase64(*decrypted), QByteArray("secret"));
        }
        log.clear();
        const auto empty = EncryptionHelper::encryptStringAsymmetric(certificate, 4, *e2e(), QByteArray());
        QVERIFY(empty);
        QVERIFY(!EncryptionHelper::decryptStringAsymmetric(certificate, 4, *e2e(), *empty));
        QVERIFY(log.hasWarning(QStringLiteral("ERROR. Could not decrypt data")));
        QVERIFY(!EncryptionHelper::decryptStringAsymmetric(certificate, 4, *e2e(), "not base64 !!"));
        QVERIFY(log.hasWarning(QStringLiteral("decrypt failed")));

        const CertificateInformation withoutKey(FolderMetadata::CertificateType::SoftwareCirraneCertificate, {},
                                                QSslCertificate(_alice.certificatePem));
        log.clear();
        QVERIFY(!EncryptionHelper::decryptStringAsymmetric(withoutKey, 4, *e2e(), *empty));
        QVERIFY(log.hasWarning(QStringLiteral("invalid private key handle")));
        QVERIFY(!log.hasMessage(QStringLiteral("retry decryption")));
    }

    // A token reset text makes one more attempt.
    void tokenResetRetriesOnce_data()
    {
        QTest::addColumn<QByteArray>("errorText");
        QTest::addColumn<bool>("retries");
        QTest::newRow("device removed") << QByteArray("error:41:PKCS#11:Device removed:") << true;
        QTest::newRow("session invalid") << QByteArray("x:Session handle invalid:y") << true;
        QTest::newRow("object invalid") << QByteArray(":Object handle invalid:") << true;
        QTest::newRow("no colons") << QByteArray("Device removed") << false;
        QTest::newRow("other case") << QByteArray(":device removed:") << false;
    }
    void tokenResetRetriesOnce()
    {
        QFETCH(QByteArray, errorText);
        QFETCH(bool, retries);
        QCOMPARE(ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(errorText), retries);
        storeAllInKeychain();
        storeAllOnServer();
        initializeAndWait();
        EncryptionHelper::internals::setErrorTextSource([errorText] { return errorText; });
        QSignalSpy reopened(e2e(), &ClientSideEncryption::initializationFinished);
        Test::LogCapture log;
        const CertificateInformation &certificate = e2e()->getCertificateInformation();
        QVERIFY(!EncryptionHelper::decryptStringAsymmetric(certificate, 4, *e2e(), QByteArray(256, 'x').toBase64()));
        QCOMPARE(log.hasMessage(QStringLiteral("retry decryption after error")), retries);
        QCOMPARE(log.hasWarning(QStringLiteral("ERROR. Could not decrypt data")), retries);
        // Too long for one RSA block: the encryption fails and is retried as well.
        QVERIFY(!EncryptionHelper::encryptStringAsymmetric(certificate, 4, *e2e(), QByteArray(400, 'x')));
        QCOMPARE(log.hasMessage(QStringLiteral("retry encryption after error")), retries);
        EncryptionHelper::internals::setErrorTextSource({});
        // A key in software has no token to open again: opening one would fail and
        // forget the user's keys.
        QCOMPARE(log.hasMessage(QStringLiteral("The key is not on a hardware token")), retries);
        QCOMPARE(reopened.size(), 0);
        QTest::qWait(50);
        QVERIFY(removedKeys().isEmpty());
        QVERIFY(e2e()->canEncrypt());
    }

    // Other users' certificates

    void usersCertificatesAreValidatedAndFiltered()
    {
        TestServer::CertificateAuthority other(QStringLiteral("Other CA"));
        const auto bob = ca().issue({QStringLiteral("bob")});
        _fixture.state().storeE2eePublicKey(QStringLiteral("alice"), _alice.certificatePem);
        _fixture.state().storeE2eePublicKey(QStringLiteral("bob"), bob.certificatePem);
        _fixture.state().storeE2eePublicKey(QStringLiteral("carol"), ca().issue({QStringLiteral("carol")}).certificatePem);
        _fixture.state().storeE2eePublicKey(QStringLiteral("dave"), other.issue({QStringLiteral("dave")}).certificatePem);
        _fixture.state().storeE2eePublicKey(QStringLiteral("erin"), ca().issue({QStringLiteral("erin"), -30, -1}).certificatePem);
        _fixture.state().storeE2eePublicKey(QStringLiteral("frank"), ca().issue({QStringLiteral("alice")}).certificatePem);
        QSignalSpy fetched(e2e(), &ClientSideEncryption::certificatesFetchedFromServer);
        e2e()->getUsersPublicKeyFromServer({QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("dave"),
                                            QStringLiteral("erin"), QStringLiteral("frank"), QStringLiteral("gina")});
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, 30000);
        using Hash = QHash<QString, CirraneSslCertificate>;
        const auto results = fetched.first().first().value<Hash>();
        QCOMPARE(results.keys().size(), 2);
        QCOMPARE(results.value(QStringLiteral("bob")).get(), QSslCertificate(bob.certificatePem));
        QVERIFY(results.contains(QStringLiteral("alice")));
        const auto publicKeyRequest = _fixture.server().state().requests().first();
        QVERIFY(publicKeyRequest.target.contains(
            "users=%5B%22alice%22%2C%22bob%22%2C%22dave%22%2C%22erin%22%2C%22frank%22%2C%22gina%22%5D"));
    }

    // A reply that adds a user nobody asked for: that certificate is left out, with a warning,
    // even when the server signed it.
    void usersCertificateNotAskedForIsIgnored()
    {
        const auto bob = ca().issue({QStringLiteral("bob")});
        const auto mallory = ca().issue({QStringLiteral("mallory")});
        const QJsonObject keys{{QStringLiteral("bob"), QString::fromUtf8(bob.certificatePem)},
                               {QStringLiteral("mallory"), QString::fromUtf8(mallory.certificatePem)}};
        const QJsonObject ocs{{QStringLiteral("meta"), QJsonObject{{QStringLiteral("statuscode"), 200}}},
                              {QStringLiteral("data"), QJsonObject{{QStringLiteral("public-keys"), keys}}}};
        Test::answer(_fixture.server(), "GET", QStringLiteral("*/public-key"), 200,
                     QJsonDocument(QJsonObject{{QStringLiteral("ocs"), ocs}}).toJson(QJsonDocument::Compact));
        QSignalSpy fetched(e2e(), &ClientSideEncryption::certificatesFetchedFromServer);
        Test::LogCapture log;
        e2e()->getUsersPublicKeyFromServer({QStringLiteral("bob")});
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, 30000);
        const auto results = fetched.first().first().value<QHash<QString, CirraneSslCertificate>>();
        QCOMPARE(results.keys(), QStringList{QStringLiteral("bob")});
        QCOMPARE(results.value(QStringLiteral("bob")).get(), QSslCertificate(bob.certificatePem));
        QVERIFY(log.hasWarning(
            QStringLiteral("Ignoring the certificate of \"mallory\" that the server sent unasked; asked for: QList(\"bob\")")));
    }

    void usersCertificatesNotFoundGiveAnEmptyHash()
    {
        QSignalSpy fetched(e2e(), &ClientSideEncryption::certificatesFetchedFromServer);
        e2e()->getUsersPublicKeyFromServer({QStringLiteral("nobody")});
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, 30000);
        using Hash = QHash<QString, CirraneSslCertificate>;
        QVERIFY(fetched.first().first().value<Hash>().isEmpty());
    }

    // A certificate from the keychain or for the keychain is checked as one from the server.
    void sharingEntriesAreValidated()
    {
        const auto bob = ca().issue({QStringLiteral("bob")});
        const auto forged = TestServer::CertificateAuthority(QStringLiteral("Forger")).issue({QStringLiteral("bob")});
        QSignalSpy written(e2e(), &ClientSideEncryption::certificateWriteComplete);
        e2e()->writeCertificate(QStringLiteral("bob"), QSslCertificate(forged.certificatePem));
        QTRY_COMPARE_WITH_TIMEOUT(written.size(), 1, 30000);
        QVERIFY(written.first().first().value<QSslCertificate>().isNull());
        QVERIFY(!_keychain->entries.contains({Theme::instance()->appName(), sharing(QStringLiteral("bob"))}));

        e2e()->writeCertificate(QStringLiteral("bob"), QSslCertificate(bob.certificatePem));
        QTRY_COMPARE_WITH_TIMEOUT(written.size(), 2, 30000);
        QCOMPARE(written.last().first().value<QSslCertificate>(), QSslCertificate(bob.certificatePem));
        QVERIFY(sharing(QStringLiteral("bob")).contains(QStringLiteral("bob_e2e-certificate_sharing:")));
        QVERIFY(sharing(QStringLiteral("bob")).endsWith(QStringLiteral("/:bob")));

        QSignalSpy read(e2e(), &ClientSideEncryption::certificateFetchedFromKeychain);
        e2e()->fetchCertificateFromKeyChain(QStringLiteral("bob"));
        QTRY_COMPARE_WITH_TIMEOUT(read.size(), 1, 30000);
        QCOMPARE(read.last().first().value<QSslCertificate>(), QSslCertificate(bob.certificatePem));

        _keychain->entries.insert({Theme::instance()->appName(), sharing(QStringLiteral("bob"))}, forged.certificatePem);
        e2e()->fetchCertificateFromKeyChain(QStringLiteral("bob"));
        QTRY_COMPARE_WITH_TIMEOUT(read.size(), 2, 30000);
        QVERIFY(read.last().first().value<QSslCertificate>().isNull());

        e2e()->fetchCertificateFromKeyChain(QStringLiteral("nobody"));
        QTRY_COMPARE_WITH_TIMEOUT(read.size(), 3, 30000);
        QVERIFY(read.last().first().value<QSslCertificate>().isNull());
    }
};

QTEST_GUILESS_MAIN(TestClientSideEncryption)
#include "tst_clientsideencryption.moc"
