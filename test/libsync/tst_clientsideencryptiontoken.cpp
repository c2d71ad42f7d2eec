// The key manager with its key on a hardware token: a SoftHSM2 token made for each test,
// the PIN prompt and its cache, the choice of the token certificate, the self-test,
// the upload of the certificate to the test server, re-opening after a token reset and
// copies of token certificates that outlive the token's slots.
#include "account.h"
#include "certificateauthority.h"
#include "clientsideencryption.h"
#include "inmemorykeychainstore.h"
#include "logcapture.h"
#include "scriptedprompt.h"
#include "serverfixture.h"
#include "softhsmtoken.h"
#include "testserver.h"
#include "testserveraccount.h"

#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>

#include <optional>

using namespace TDC;
using TDC::TestServer::CertificateAuthority;
using Test::ScriptedPrompt;
using Test::SoftHsmToken;

namespace {
// Marks a dismissed prompt in the pinAnswers table, whose QStringList column cannot hold
// std::nullopt. pinAnswers() turns it back into nullopt, which keeps it apart from the empty
// string, a PIN confirmed without any digits.
const QString cancel = QStringLiteral("<cancel>");

// The account and the token selector keep a choice as the base64 text of the SHA-256 digest. A hex
// or raw digest of the same certificate would not match it.
QByteArray fingerprint(const CertificateAuthority::Leaf &leaf)
{
    return QSslCertificate(leaf.certificatePem).digest(QCryptographicHash::Sha256).toBase64();
}
} // namespace

// init() gives each test a new server, token, keychain, account and prompt. The test then drives
// the key manager through initialize() or reopen() and reads the outcome from the account, the
// recorded requests, the prompt's counts and the log. The authority is the exception: it lives for
// the whole run, because its certificate is added to the process default once.
class TestClientSideEncryptionToken : public QObject
{
    Q_OBJECT

    TestServer::ServerFixture _fixture;
    CertificateAuthority _authority; // trusted: the default CA of the process
    AccountPtr _account;
    std::unique_ptr<Test::InMemoryKeychainStore> _keychain;
    // Optional, because QTest runs all the tests on one object: emplace() and reset() give the
    // token the lifetime of a test instead of that of the class.
    std::optional<SoftHsmToken> _token;
    // Hands out its queued PINs in order and records titles, labels and error boxes. The number of
    // titles tells whether a login came from the prompt or from the PIN cache.
    std::optional<ScriptedPrompt> _prompt;
    // Valid since ten days, _newer since five. Both are usable, so a test that gets the wrong one
    // sees a different fingerprint and not a failed run.
    CertificateAuthority::Leaf _older;
    CertificateAuthority::Leaf _newer;

    ClientSideEncryption *e2e() { return _account->e2e(); }
    const CertificateAuthority &ca() const { return _authority; }

    // Runs the call until the key manager ends its run; false when it did not end.
    bool untilTheEnd(const std::function<void()> &call)
    {
        // The spy has to exist before the call: a run that ends inside call() has already sent its
        // signal, and waiting for another one would take the full minute and fail.
        QSignalSpy finished(e2e(), &ClientSideEncryption::initializationFinished);
        call();
        if (finished.isEmpty() && !finished.wait(60000)) {
            return false;
        }
        QTest::qWait(50); // keychain answers of a forget arrive
        // True says that the run ended exactly once, even after the extra wait, and that the
        // signal carried false. It does not say that the keys are usable: a cancelled PIN prompt
        // passes here too, so tests check isInitialized() or verifyTokenKeyInUse() as well.
        return finished.size() == 1 && !finished.first().first().toBool();
    }
    bool initialize()
    {
        return untilTheEnd([this] { e2e()->initialize(nullptr); });
    }
    // Enters at the token step itself, past the decision whether to search for a certificate.
    // Called a second time in a test, it shows whether the login needs the prompt again.
    bool reopen()
    {
        return untilTheEnd([this] { e2e()->initializeHardwareTokenEncryption(nullptr); });
    }

    // Looks at what was asked, not at the answer, so a refused upload is counted like an accepted
    // one. The list is built anew on each call.
    QList<TestServer::RecordedRequest> publicKeyUploads()
    {
        QList<TestServer::RecordedRequest> uploads;
        for (const auto &request : _fixture.server().state().requests()) {
            if (request.method == "PUT" && request.path.endsWith(QStringLiteral("/public-key"))) {
                uploads.append(request);
            }
        }
        return uploads;
    }

    // Without withKey the token gets the certificate alone, with an empty private key. A failing
    // QVERIFY2 leaves just this helper: the failure is recorded, but the calling test goes on.
    void addLeaf(const QByteArray &id, const CertificateAuthority::Leaf &leaf, bool withKey = true)
    {
        QVERIFY2(_token->add(id, QString::fromLatin1(id), leaf.certificatePem, withKey ? leaf.privateKeyPem : QByteArray()),
                 qPrintable(_token->errorString()));
    }

    // Needs a finished run. Comparing the whole certificate matters because the token holds
    // several: being able to encrypt and decrypt would not tell which of them is in use.
    void verifyTokenKeyInUse(const CertificateAuthority::Leaf &leaf)
    {
        QVERIFY(e2e()->useTokenBasedEncryption());
        QCOMPARE(e2e()->paddingMode(), 1);
        QVERIFY(e2e()->canEncrypt());
        QVERIFY(e2e()->canDecrypt());
        QCOMPARE(e2e()->getCertificate(), QSslCertificate(leaf.certificatePem));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_authority.isValid());
        // The setter replaces the whole default configuration, so it is copied, extended and set
        // again, which keeps the CAs already in it. Certificates issued by _authority then chain
        // to a known root wherever the process default is consulted.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(QSslCertificate(_authority.certificatePem()));
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    void init()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString()));
        // Issued anew for each test, so a fingerprint must be computed inside a test and cannot be
        // put into a data table, which is filled before init() runs.
        _older = ca().issue({.notBeforeDays = -10});
        _newer = ca().issue({.notBeforeDays = -5});

        _token.emplace();
        QVERIFY2(_token->errorString().isEmpty(), qPrintable(_token->errorString()));
        addLeaf("01", _older);
        addLeaf("02", _newer);
        // A self-signed certificate beside the two issued ones: the runs have to get along with it
        // on the token without choosing it.
        addLeaf("05", ca().issue({.selfSigned = true}));

        _keychain = std::make_unique<Test::InMemoryKeychainStore>();
        _account = Test::accountOnTestServer(_fixture.server());
        // Sets directly what a server would announce, so end-to-end encryption counts as enabled
        // without a request for the capabilities.
        _account->setCapabilities({{QStringLiteral("end-to-end-encryption"),
                                    QVariantMap{{QStringLiteral("enabled"), true},
                                                {QStringLiteral("api-version"), QStringLiteral("1.2")}}}});
        _account->setEncryptionHardwareTokenDriverPath(SoftHsmToken::modulePath());
        _account->setEnforceUseHardwareTokenEncryption(true);
        // With the choice recorded beforehand a run goes to the token without a search. Tests
        // about the search, or about another certificate, overwrite this value before they start
        // the run.
        _account->setEncryptionCertificateFingerprint(fingerprint(_newer));
        _prompt.emplace();
        // A single PIN, enough for the first login. Tests that expect a second prompt, or want to
        // count an unwanted one, replace the list.
        _prompt->pins = {SoftHsmToken::pin()};
    }

    void cleanup()
    {
        // The order matters: the account with its key manager goes before the token whose module
        // and keys it uses, and before the server it talks to.
        _prompt.reset();
        _account.clear();
        _token.reset();
        _keychain.reset();
        _fixture.stop();
    }

    // Both setters are called twice with the same value and the signals come once, so an unchanged
    // value must not be announced. A plain account serves here, as neither setter needs the module
    // to exist.
    void tokenSettingsOfTheAccount()
    {
        const AccountPtr account = Account::create();
        QVERIFY(!account->enforceUseHardwareTokenEncryption());
        QVERIFY(account->encryptionHardwareTokenDriverPath().isEmpty());
        QSignalSpy enforced(account.data(), &Account::enforceUseHardwareTokenEncryptionChanged);
        QSignalSpy path(account.data(), &Account::encryptionHardwareTokenDriverPathChanged);
        account->setEnforceUseHardwareTokenEncryption(true);
        account->setEnforceUseHardwareTokenEncryption(true);
        account->setEncryptionHardwareTokenDriverPath(QStringLiteral("/module.so"));
        account->setEncryptionHardwareTokenDriverPath(QStringLiteral("/module.so"));
        QCOMPARE(enforced.size(), 1);
        QCOMPARE(path.size(), 1);
        QCOMPARE(account->property("encryptionHardwareTokenDriverPath").toString(), QStringLiteral("/module.so"));
    }

    // The account's certificate is found on the token after the PIN, proves itself and
    // is sent to the server; keys and signatures then work with the token's key.
    void tokenKeyAfterThePin()
    {
        Test::LogCapture log;
        QVERIFY(initialize());
        verifyTokenKeyInUse(_newer);
        QVERIFY(!e2e()->userCertificateNeedsMigration());
        QCOMPARE(_prompt->pinTitles, QStringList{QStringLiteral("Input PIN code")});
        QCOMPARE(_prompt->pinLabels, QStringList{QStringLiteral("Enter Certificate USB Token PIN:")});
        QVERIFY(log.hasMessage(QStringLiteral("end-to-end encryption is working with")));
        QCOMPARE(publicKeyUploads().size(), 1);
        // The expected text passes through QSslCertificate and toPem(), so that both sides have
        // Qt's PEM layout and a difference in line breaks cannot fail the comparison.
        QCOMPARE(publicKeyUploads().first().formField(QStringLiteral("publicKey")).toUtf8(),
                 QSslCertificate(_newer.certificatePem).toPem());
        QCOMPARE(_account->encryptionCertificateFingerprint(), fingerprint(_newer));
        // The certificates that were not chosen stay reachable by fingerprint as well. An unknown
        // fingerprint gives an object without a PKCS#11 record, so callers have to test the record
        // before using it.
        QVERIFY(e2e()->getTokenCertificateByFingerprint(fingerprint(_older)).getPkcs11Certificate());
        QVERIFY(!e2e()->getTokenCertificateByFingerprint("unknown").getPkcs11Certificate());

        const CertificateInformation &certificate = e2e()->getCertificateInformation();
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(certificate, e2e()->paddingMode(), *e2e(), "secret");
        QVERIFY(encrypted);
        const auto decrypted = EncryptionHelper::decryptStringAsymmetric(certificate, e2e()->paddingMode(), *e2e(), *encrypted);
        QVERIFY(decrypted);
        // Decryption returns the plaintext as base64, "c2VjcmV0" for "secret", and it must be
        // decoded before it is compared.
        QCOMPARE(QByteArray::fromBase64(*decrypted), QByteArray("secret"));
        const QByteArray signature = e2e()->generateSignatureCryptographicMessageSyntax("metadata");
        QVERIFY(e2e()->verifySignatureCryptographicMessageSyntax(signature, "metadata", {_newer.certificatePem}));
        // Both certificates come from the same trusted authority, so this fails only if the check
        // ties the signature to the listed certificate and does not accept just any signer with a
        // valid chain.
        QVERIFY(!e2e()->verifySignatureCryptographicMessageSyntax(signature, "metadata", {_older.certificatePem}));

        // Opened again, the cached PIN logs in.
        QVERIFY(reopen());
        QCOMPARE(_prompt->pinTitles.size(), 1);
        verifyTokenKeyInUse(_newer);
    }

    // An error box belongs to a failed login, while a cancelled or empty prompt ends the run
    // without one. The last row therefore has three prompts but two boxes: "0000" and "9" fail,
    // then the prompt is dismissed.
    void pinAnswers_data()
    {
        QTest::addColumn<QStringList>("pins");
        QTest::addColumn<int>("errorBoxes");
        QTest::addColumn<bool>("initialized");
        QTest::newRow("cancelled") << QStringList{cancel} << 0 << false;
        QTest::newRow("empty") << QStringList{QString()} << 0 << false;
        QTest::newRow("wrong, then right") << QStringList{QStringLiteral("0000"), SoftHsmToken::pin()} << 1 << true;
        QTest::newRow("wrong twice, then cancelled") << QStringList{QStringLiteral("0000"), QStringLiteral("9"), cancel} << 2 << false;
    }
    void pinAnswers()
    {
        QFETCH(QStringList, pins);
        QFETCH(int, errorBoxes);
        QFETCH(bool, initialized);
        _prompt->pins.clear();
        for (const QString &pin : std::as_const(pins)) {
            _prompt->pins.append(pin == cancel ? std::nullopt : std::optional<QString>(pin));
        }
        Test::LogCapture log;
        // Holds for the failing rows too, since giving up at the prompt is also an end of the run.
        QVERIFY(initialize());
        // One prompt for each queued answer: the run neither stops before the list is used up nor
        // asks again after a success, a cancel or an empty PIN.
        QCOMPARE(_prompt->pinTitles.size(), pins.size());
        QCOMPARE(_prompt->errorTitles.size(), errorBoxes);
        if (errorBoxes > 0) {
            QCOMPARE(_prompt->errorTitles.first(), QStringLiteral("Invalid PIN. Login failed"));
            QCOMPARE(_prompt->errorTexts.first(), QStringLiteral("Login to the token failed after providing the user PIN. "
                                                                 "It may be invalid or wrong. Please try again!"));
        }
        QCOMPARE(e2e()->isInitialized(), initialized);
        if (!initialized) {
            // Nothing is forgotten: the choice stays for the next try.
            QVERIFY(log.hasWarning(QStringLiteral("an USER pin is required")));
            QCOMPARE(e2e()->usbTokenInformation()->sha256Fingerprint(), fingerprint(_newer));
            QCOMPARE(_account->encryptionCertificateFingerprint(), fingerprint(_newer));
            // The run ended at the login, so the keychain was not touched and no certificate was
            // sent.
            QVERIFY(_keychain->calls.isEmpty());
            QVERIFY(publicKeyUploads().isEmpty());
        }
    }

    // A cached PIN the token no longer takes: the error box, then the prompt.
    void wrongCachedPinAsksAgain()
    {
        QVERIFY(initialize());
        // The PIN is changed by another process, so the key manager cannot notice it and still
        // holds the old one in its cache. The test needs pkcs11-tool in the search path.
        QProcess change;
        change.start(QStringLiteral("pkcs11-tool"),
                     {QStringLiteral("--module"), SoftHsmToken::modulePath(), QStringLiteral("--login"),
                      QStringLiteral("--pin"), SoftHsmToken::pin(), QStringLiteral("--change-pin"),
                      QStringLiteral("--new-pin"), QStringLiteral("4321")});
        QVERIFY(change.waitForFinished(60000));
        // waitForFinished() says only that the process ended; the exit code tells whether the PIN
        // was really changed.
        QCOMPARE(change.exitCode(), 0);
        _prompt->pins = {QStringLiteral("4321")};
        QVERIFY(reopen());
        // The first run used one prompt and no box. Re-opening tries the cached PIN, which gives
        // the one box, and then asks a second time and gets "4321".
        QCOMPARE(_prompt->errorTitles.size(), 1);
        QCOMPARE(_prompt->pinTitles.size(), 2);
        verifyTokenKeyInUse(_newer);
    }

    // A PIN taken from the cache is not cached again: a duration set after the typing
    // would apply to a new caching only.
    void cachedPinExpires()
    {
        using namespace std::chrono_literals;
        // The second PIN is queued so that an unwanted prompt would be answered and show up as a
        // count of two, instead of ending the run for lack of a PIN.
        _prompt->pins = {SoftHsmToken::pin(), SoftHsmToken::pin()};
        QVERIFY(initialize());
        e2e()->setTokenPinCacheDuration(0ms);
        QVERIFY(reopen()); // from the cache: not cached again, so not cleared now
        QTest::qWait(50);
        QVERIFY(reopen());
        QCOMPARE(_prompt->pinTitles.size(), 1);
    }

    // A PIN typed with a zero cache duration is gone by the next run.
    void typedPinExpires()
    {
        using namespace std::chrono_literals;
        // Must come before the run in which the PIN is typed, because the duration is applied when
        // the PIN is put into the cache.
        e2e()->setTokenPinCacheDuration(0ms);
        _prompt->pins = {SoftHsmToken::pin(), SoftHsmToken::pin()};
        QVERIFY(initialize());
        // Lets the event loop run, so that the expiry can take effect before the token is opened
        // again.
        QTest::qWait(50);
        QVERIFY(reopen());
        QCOMPARE(_prompt->pinTitles.size(), 2);
        verifyTokenKeyInUse(_newer);
    }

    // A certificate that is not self-signed must have its key on the token.
    void certificateWithoutKeyFailsTheRun()
    {
        // This is not the wanted certificate: the account's choice is _newer, whose key is
        // present. One issued certificate without its key is enough to fail the whole run.
        addLeaf("03", ca().issue({.notBeforeDays = -20}), false);
        Test::LogCapture log;
        QVERIFY(initialize());
        QVERIFY(log.hasWarning(QStringLiteral("PKCS11_find_key failed")));
        QVERIFY(!e2e()->isInitialized());
        // Unlike a failed PIN, this failure drops the choice, in the selector as well as in the
        // account.
        QVERIFY(!e2e()->usbTokenInformation()->isSetup());
        QVERIFY(_account->encryptionCertificateFingerprint().isEmpty());
        QVERIFY(publicKeyUploads().isEmpty());
    }

    void choiceByFingerprint_data()
    {
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<bool>("initialized");
        QTest::newRow("the older one") << "older" << true;
        QTest::newRow("none wanted: the first one") << "" << true;
        QTest::newRow("not on the token") << "missing" << false;
    }
    void choiceByFingerprint()
    {
        QFETCH(QString, wanted);
        QFETCH(bool, initialized);
        // The table holds words, as the real fingerprint exists only once init() has issued the
        // certificate. An empty word means no wish, and the last value belongs to no certificate
        // on the token.
        const QByteArray fingerprintWanted = wanted == QLatin1String("older") ? fingerprint(_older)
            : wanted.isEmpty()                                              ? QByteArray()
                                                                            : QByteArray("bm90IG9uIHRoZSB0b2tlbg==");
        _account->setEncryptionCertificateFingerprint(fingerprintWanted);
        // reopen() and not initialize(): with an empty choice, initialize() would first have to
        // decide about a search.
        QVERIFY(reopen());
        QCOMPARE(e2e()->isInitialized(), initialized);
        QCOMPARE(publicKeyUploads().size(), initialized ? 1 : 0);
        if (wanted == QLatin1String("older")) {
            QCOMPARE(e2e()->certificateSha256Fingerprint(), fingerprintWanted);
        }
    }

    // An expired token certificate is still chosen and sent, without a self-test; it
    // decrypts, does not encrypt, and asks for a migration.
    void expiredCertificateNeedsMigration()
    {
        // Valid from thirty days ago until yesterday. Issuer and key are in order, so the date
        // alone makes the difference.
        const auto expired = ca().issue({.notBeforeDays = -30, .notAfterDays = -1});
        addLeaf("04", expired);
        _account->setEncryptionCertificateFingerprint(fingerprint(expired));
        Test::LogCapture log;
        QVERIFY(initialize());
        QVERIFY(!log.hasMessage(QStringLiteral("check encryption is working")));
        QCOMPARE(publicKeyUploads().size(), 1);
        QVERIFY(e2e()->userCertificateNeedsMigration());
        QVERIFY(e2e()->canDecrypt());
        QVERIFY(!e2e()->canEncrypt());
        QCOMPARE(e2e()->paddingMode(), 1);
        e2e()->migrateCertificate();
        // Migration drops the current choice, which leaves room for another certificate to be
        // chosen.
        QVERIFY(!e2e()->usbTokenInformation()->isSetup());
    }

    // The server keeps the certificate (200, or 409 when it has one): the account
    // records the choice. Any other answer forgets it.
    void certificateUploadAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("409") << 409 << true;
        QTest::newRow("500") << 500 << false;
        // Zero stands for a connection closed before any HTTP status arrived; the warning then
        // reports return code 0.
        QTest::newRow("no answer") << 0 << false;
    }
    void certificateUploadAnswers()
    {
        QFETCH(int, status);
        QFETCH(bool, recorded);
        // The account's record is emptied while the selector keeps the choice. A fingerprint found
        // in the account afterwards must therefore have been written by this run and cannot be
        // left over from init().
        _account->setEncryptionCertificateFingerprint({});
        e2e()->usbTokenInformation()->setSha256Fingerprint(fingerprint(_newer));
        if (status == 409) {
            // The conflict comes from the server's own state and not from a fault rule: alice
            // already has a key stored, so the upload of another one is answered with 409.
            _fixture.state().storeE2eePublicKey(QStringLiteral("alice"), _older.certificatePem);
        } else if (status != 200) {
            auto rule = Test::faultOn("PUT", QStringLiteral("*/public-key"));
            rule.status = status;
            rule.body = "{}";
            if (status == 0) {
                // Zero response bytes close the connection before the status line, so the client
                // sees no answer at all rather than a damaged one.
                rule.dropAfterResponseBytes = 0;
            }
            _fixture.state().addFault(rule);
        }
        Test::LogCapture log;
        QVERIFY(initialize());
        QCOMPARE(_account->encryptionCertificateFingerprint(), recorded ? fingerprint(_newer) : QByteArray());
        QCOMPARE(e2e()->usbTokenInformation()->isSetup(), recorded);
        QCOMPARE(log.hasWarning(QStringLiteral("Store certificate failed, return code: %1").arg(status)), !recorded);
        QCOMPARE(e2e()->isInitialized(), recorded);
    }

    // Without a choice the tokens are searched first; the search ends (for listeners)
    // only after the PIN prompt has closed.
    void searchBeforeTheFirstLogin()
    {
        // The empty choice makes a search necessary, and the two settings after it permit it.
        // searchNotAllowed() sets neither of them and expects no search.
        _account->setEncryptionCertificateFingerprint({});
        _account->setE2eEncryptionKeysGenerationAllowed(true);
        _account->setAskUserForMnemonic(true);
        QSignalSpy starting(e2e(), &ClientSideEncryption::startingDiscoveryEncryptionUsbToken);
        QSignalSpy finished(e2e(), &ClientSideEncryption::finishedDiscoveryEncryptionUsbToken);
        // Starts at -1 to tell a prompt that was not shown from one shown before the search had
        // ended, which gives 0.
        qsizetype finishedWhilePrompting = -1;
        _prompt->onPinAsked = [&] { finishedWhilePrompting = finished.size(); };
        QVERIFY(initialize());
        QCOMPARE(starting.size(), 1);
        QCOMPARE(finishedWhilePrompting, 0);
        QTRY_COMPARE(finished.size(), 1);
        verifyTokenKeyInUse(_newer);
        QCOMPARE(_account->encryptionCertificateFingerprint(), fingerprint(_newer));
    }

    void searchNotAllowed()
    {
        _account->setEncryptionCertificateFingerprint({});
        QSignalSpy starting(e2e(), &ClientSideEncryption::startingDiscoveryEncryptionUsbToken);
        QVERIFY(initialize());
        QCOMPARE(starting.size(), 0);
        QVERIFY(_prompt->pinTitles.isEmpty());
        QVERIFY(!e2e()->isInitialized());
    }

    void moduleThatDoesNotLoad_data()
    {
        QTest::addColumn<QString>("modulePath");
        QTest::newRow("empty") << QString();
        QTest::newRow("missing") << QStringLiteral("/nonexistent/libpkcs11.so");
    }
    void moduleThatDoesNotLoad()
    {
        QFETCH(QString, modulePath);
        _account->setEncryptionHardwareTokenDriverPath(modulePath);
        Test::LogCapture log;
        QVERIFY(initialize());
        QVERIFY(log.hasWarning(QStringLiteral("loading pkcs11 engine failed:")));
        // No prompt: the module is loaded before a PIN is asked for, so a broken path does not
        // bother the user with one.
        QVERIFY(_prompt->pinTitles.isEmpty());
        QVERIFY(!e2e()->isInitialized());
        QVERIFY(!e2e()->usbTokenInformation()->isSetup());
    }

    // A reset token is opened again (with the cached PIN) before the one retry.
    void tokenResetOpensTheTokenAgain()
    {
        QVERIFY(initialize());
        // A software token cannot be pulled out, so the error text is replaced to make any failed
        // operation look like a removed device. The replacement is not tied to this test's objects
        // and has to be taken back before normal encryption is tried again.
        EncryptionHelper::internals::setErrorTextSource([] { return QByteArray("error:PKCS#11:Device removed:"); });
        // Created after the first run, so it counts just the openings that the failed encryption
        // sets off.
        QSignalSpy reopened(e2e(), &ClientSideEncryption::initializationFinished);
        Test::LogCapture log;
        // Too long for one RSA block: both attempts fail, each re-opening the token.
        QVERIFY(!EncryptionHelper::encryptStringAsymmetric(e2e()->getCertificateInformation(), 1, *e2e(), QByteArray(400, 'x')));
        EncryptionHelper::internals::setErrorTextSource({});
        QVERIFY(log.hasMessage(QStringLiteral("retry encryption after error")));
        QVERIFY(log.hasWarning(QStringLiteral("ERROR. Could not encrypt data")));
        // Waited for, because opening may still go on after the encryption call has returned. The
        // single prompt checked next shows that these openings logged in with the cached PIN.
        QTRY_COMPARE_WITH_TIMEOUT(reopened.size(), 3, 60000);
        QCOMPARE(_prompt->pinTitles.size(), 1);
        verifyTokenKeyInUse(_newer);
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(e2e()->getCertificateInformation(), 1, *e2e(), "after");
        QVERIFY(encrypted);
    }

    // Copies of token certificates lose their token record when the slots they came
    // from are released (opened again, forgotten): never a dangling record.
    void copiesOutliveTheSlots()
    {
        QVERIFY(initialize());
        const auto ciphertext = EncryptionHelper::encryptStringAsymmetric(e2e()->getCertificateInformation(), 1, *e2e(), "kept");
        QVERIFY(ciphertext);
        // Held by value on purpose: a reference to the key manager's own object would show the new
        // state after re-opening and prove nothing about copies.
        const CertificateInformation current = e2e()->getCertificateInformation();
        const CertificateInformation older = e2e()->getTokenCertificateByFingerprint(fingerprint(_older));
        // Without this check the later tests for a missing record would also pass if there had
        // been none from the start.
        QVERIFY(current.getPkcs11Certificate() && older.getPkcs11Certificate());

        QVERIFY(reopen());
        QVERIFY(!current.getPkcs11Certificate());
        QVERIFY(!older.getPkcs11Certificate());
        QVERIFY(current.getEvpPrivateKey().isNull());
        Test::LogCapture log;
        // The outdated copy fails with a warning, while the same ciphertext can be read below with
        // the information fetched anew: the key on the token is unchanged, just the old handle is
        // void.
        QVERIFY(!EncryptionHelper::decryptStringAsymmetric(current, 1, *e2e(), *ciphertext));
        QVERIFY(log.hasWarning(QStringLiteral("invalid private key handle")));
        const auto decrypted = EncryptionHelper::decryptStringAsymmetric(e2e()->getCertificateInformation(), 1, *e2e(), *ciphertext);
        QVERIFY(decrypted);
        QCOMPARE(QByteArray::fromBase64(*decrypted), QByteArray("kept"));

        const CertificateInformation afterReopen = e2e()->getCertificateInformation();
        // The second way to release the slots. It needs a fresh copy, since the earlier ones
        // already lost their record by re-opening.
        e2e()->forgetSensitiveData();
        QVERIFY(!afterReopen.getPkcs11Certificate());
        QVERIFY(afterReopen.getEvpPrivateKey().isNull());
        QVERIFY(!e2e()->useTokenBasedEncryption());
    }
};

// Creates a QCoreApplication: signals and timers get their event loop, and no display is needed
// because the prompt is scripted.
QTEST_GUILESS_MAIN(TestClientSideEncryptionToken)
#include "tst_clientsideencryptiontoken.moc"
