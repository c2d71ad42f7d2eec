// The key manager's keychain entries in a real Secret Service (a private one, see
// with-keyring.sh): written after the passphrase unlocked the server's key, read back by a
// fresh start, forgotten, and another user's certificate kept for sharing.
#include "account.h"
#include "certificateauthority.h"
#include "clientsideencryption.h"
#include "scriptedprompt.h"
#include "serverfixture.h"
#include "testkeyring.h"
#include "testserver.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "theme.h"

#include <QSignalSpy>
#include <QTest>

using namespace TDC;
namespace Keyring = Test::TestKeyring;

namespace {
// Mixed case and extra blanks are deliberate input: the key is derived from a normalised form,
// while the keychain and getMnemonic() keep the text exactly as typed.
const QString typedMnemonic = QStringLiteral("  Apple BANANA cherry ");
const QString accountId = QStringLiteral("7");
} // namespace

// One server runs for the whole class, so its state and the keyring entries last from one test to
// the next. Each account from makeAccount() has the same id and therefore the same entry names,
// which lets a new account stand for a restart of the program.
class TestClientSideEncryptionKeychain : public QObject
{
    Q_OBJECT

    TestServer::ServerFixture _fixture;
    // Certificate and private key as PEM, issued once in initTestCase(). The test puts both on the
    // server, the key in encrypted form.
    TestServer::CertificateAuthority::Leaf _alice;

    // Gives an account that is ready for initialize(): fixed id, encryption enabled with API
    // version 1.2, and asking for the mnemonic allowed.
    AccountPtr makeAccount()
    {
        AccountPtr account = Test::accountOnTestServer(_fixture.server());
        // The id is the last part of the entry names, so it must equal the one own() uses.
        account->setProperty("id", accountId);
        account->setCapabilities({{QStringLiteral("end-to-end-encryption"),
                                   QVariantMap{{QStringLiteral("enabled"), true},
                                               {QStringLiteral("api-version"), QStringLiteral("1.2")}}}});
        account->setAskUserForMnemonic(true);
        return account;
    }

    // The entry names spelt out: application, user part, the server URL with its slash and
    // the account id.
    QString entryName(const QString &userPart, const QString &id)
    {
        QString url = _fixture.server().url().toString();
        // Adds the slash only if it is missing, so the name holds exactly one. For the suffix
        // "_e2e-private" the result is the application name, "_alice_e2e-private:", the URL with
        // its slash, and ":7".
        if (!url.endsWith(QLatin1Char('/'))) {
            url += QLatin1Char('/');
        }
        return QCoreApplication::applicationName() + QLatin1Char('_') + userPart + QLatin1Char(':') + url
            + QLatin1Char(':') + id;
    }
    QString own(const QString &suffix) { return entryName(QStringLiteral("alice") + suffix, accountId); }

    // Returns true only if the signal arrives within 60 seconds and its first argument is false.
    // wait() counts only signals that come while it runs, so this relies on initialize() answering
    // later through the event loop.
    static bool initializeAndWait(const AccountPtr &account)
    {
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        account->e2e()->initialize(nullptr);
        return finished.wait(60000) && finished.first().first() == false;
    }

private slots:
    // The keyring check comes first: when it fails, QtTest runs none of the test functions, so
    // nothing is written to a keyring that is not private. The certificate is issued last because
    // the authority belongs to the server's state.
    void initTestCase()
    {
        const QString reason = Keyring::notPrivateReason();
        QVERIFY2(reason.isEmpty(), qPrintable(reason));
        Test::isolateUserFolders();
        QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString()));
        _alice = _fixture.state().certificateAuthority().issue({});
    }

    void cleanupTestCase() { _fixture.stop(); }

    // Follows the entries through their life with three accounts: the first writes them, the
    // second reads and forgets them, the third forgets when there is nothing left. Each stage
    // depends on what the one before left in the keyring.
    void ownKeysAreStoredReadBackAndForgotten()
    {
        const QString publicKeyEntry = own(QStringLiteral("_e2e-public"));
        const QByteArray olderPublicKey = QSslCertificate(_alice.certificatePem).publicKey().toPem();
        // Plants an entry under the public key's name beforehand, so the end of the test can show
        // that forgetting leaves it alone.
        QCOMPARE(Keyring::write(publicKeyEntry, olderPublicKey).error, Platform::KeychainReply::NoError);
        _fixture.state().storeE2eePublicKey(QStringLiteral("alice"), _alice.certificatePem);
        // Builds the encrypted key as another device would have uploaded it. The same salt goes
        // into the password derivation and into encryptPrivateKey().
        const QByteArray blob = [&] {
            const QByteArray salt = EncryptionHelper::generateRandom(40);
            // "  Apple BANANA cherry " becomes "applebananacherry". The client has to normalise
            // the typed text the same way, or the derived password will not open the blob.
            const QString passphrase = typedMnemonic.toLower().remove(QLatin1Char(' '));
            return EncryptionHelper::encryptPrivateKey(EncryptionHelper::generatePassword(passphrase, salt),
                                                       _alice.privateKeyPem, salt);
        }();
        _fixture.state().storeE2eePrivateKey(QStringLiteral("alice"), blob);
        // Must exist before initialize() asks. It holds a single answer, and labels counts how
        // often the user was asked.
        Test::ScriptedPrompt prompt;
        prompt.answers = {typedMnemonic};

        // A new device: the passphrase unlocks the server's key and the keychain gets all three.
        AccountPtr account = makeAccount();
        QVERIFY(initializeAndWait(account));
        QCOMPARE(prompt.labels.size(), 1);
        QVERIFY(account->e2e()->canEncrypt());
        const QString mnemonicEntry = own(QStringLiteral("_e2e-mnemonic"));
        // Polls, since the writes may still be under way when initialization has finished. The
        // private key and the certificate are then read without waiting, so the test relies on the
        // mnemonic being written last.
        QTRY_COMPARE_WITH_TIMEOUT(Keyring::read(mnemonicEntry).data, typedMnemonic.toUtf8(), 10000);
        QCOMPARE(Keyring::read(own(QStringLiteral("_e2e-private"))).data, _alice.privateKeyPem);
        // Compares parsed certificates, so a difference in the PEM text alone would not matter.
        QCOMPARE(QSslCertificate(Keyring::read(own(QStringLiteral("_e2e-certificate"))).data),
                 QSslCertificate(_alice.certificatePem));
        // Keys and certificate as binary data, the mnemonic as text, all under the program's name.
        const QStringList binaryEntries{own(QStringLiteral("_e2e-private")), own(QStringLiteral("_e2e-certificate"))};
        for (const QString &name : binaryEntries) {
            const auto attributes = Keyring::attributes(name);
            QCOMPARE(attributes.value(QStringLiteral("server")), Theme::instance()->appName());
            QCOMPARE(attributes.value(QStringLiteral("type")), QStringLiteral("base64"));
        }
        QCOMPARE(Keyring::attributes(mnemonicEntry).value(QStringLiteral("type")), QStringLiteral("plaintext"));

        // The next start of the program finds them all and asks nobody.
        AccountPtr restarted = makeAccount();
        QVERIFY(initializeAndWait(restarted));
        // The count covers both accounts, so a value still at 1 means that the second one did not
        // ask.
        QCOMPARE(prompt.labels.size(), 1);
        QVERIFY(restarted->e2e()->canEncrypt());
        QCOMPARE(restarted->e2e()->getMnemonic(), typedMnemonic);
        QCOMPARE(restarted->e2e()->getPrivateKey(), _alice.privateKeyPem);
        QCOMPARE(restarted->e2e()->getCertificate(), QSslCertificate(_alice.certificatePem));

        // Forgetting deletes the three entries and keeps the older public key.
        QSignalSpy forgotten(restarted->e2e(), &ClientSideEncryption::sensitiveDataForgotten);
        restarted->e2e()->forgetSensitiveData();
        // Checks the spy's contents and does not call wait(), so a signal sent during
        // forgetSensitiveData() itself is accepted too.
        QTRY_VERIFY_WITH_TIMEOUT(!forgotten.isEmpty(), 10000);
        for (const QString &suffix : {QStringLiteral("_e2e-private"), QStringLiteral("_e2e-certificate"),
                                      QStringLiteral("_e2e-mnemonic")}) {
            QCOMPARE(Keyring::read(own(suffix)).error, Platform::KeychainReply::EntryNotFound);
        }
        QCOMPARE(Keyring::read(publicKeyEntry).data, olderPublicKey);
        QVERIFY(!restarted->e2e()->isInitialized());

        // Forgetting again finds nothing to delete: missing entries count as deleted.
        AccountPtr third = makeAccount();
        // Gives the third account a key in memory only, with no matching keychain entry.
        third->e2e()->setPrivateKey("left in memory");
        QSignalSpy forgottenAgain(third->e2e(), &ClientSideEncryption::sensitiveDataForgotten);
        QSignalSpy privateKeyDeleted(third->e2e(), &ClientSideEncryption::privateKeyDeleted);
        third->e2e()->forgetSensitiveData();
        QTRY_VERIFY_WITH_TIMEOUT(!forgottenAgain.isEmpty(), 10000);
        // Checked without further waiting, so privateKeyDeleted must have been emitted by the time
        // sensitiveDataForgotten arrives, and exactly once.
        QCOMPARE(privateKeyDeleted.size(), 1);
    }

    // Writes, reads and then misses another user's certificate. The account is not initialized
    // here, as these calls need neither the mnemonic nor alice's keys.
    void sharingCertificateIsKeptPerUser()
    {
        const auto bob = _fixture.state().certificateAuthority().issue({QStringLiteral("bob")});
        AccountPtr account = makeAccount();
        QSignalSpy written(account->e2e(), &ClientSideEncryption::certificateWriteComplete);
        account->e2e()->writeCertificate(QStringLiteral("bob"), QSslCertificate(bob.certificatePem));
        QVERIFY(written.wait(30000));
        QCOMPARE(written.first().first().value<QSslCertificate>(), QSslCertificate(bob.certificatePem));

        // Bob's id is the user part and takes the account id's place.
        const QString entry = entryName(QStringLiteral("bob_e2e-certificate_sharing"), QStringLiteral("bob"));
        QCOMPARE(QSslCertificate(Keyring::read(entry).data), QSslCertificate(bob.certificatePem));
        QCOMPARE(Keyring::attributes(entry).value(QStringLiteral("type")), QStringLiteral("base64"));

        // The same spy serves both fetches: first() is the stored certificate, last() the answer
        // after the entry was removed.
        QSignalSpy read(account->e2e(), &ClientSideEncryption::certificateFetchedFromKeychain);
        account->e2e()->fetchCertificateFromKeyChain(QStringLiteral("bob"));
        QVERIFY(read.wait(30000));
        QCOMPARE(read.first().first().value<QSslCertificate>(), QSslCertificate(bob.certificatePem));

        QCOMPARE(Keyring::remove(entry).error, Platform::KeychainReply::NoError);
        account->e2e()->fetchCertificateFromKeyChain(QStringLiteral("bob"));
        QVERIFY(read.wait(30000));
        // A missing entry is answered with a null certificate, not with silence, so a receiver has
        // to test isNull() before using it.
        QVERIFY(read.last().first().value<QSslCertificate>().isNull());
    }
};

// Creates the QCoreApplication whose applicationName() entryName() reads.
QTEST_GUILESS_MAIN(TestClientSideEncryptionKeychain)
#include "tst_clientsideencryptionkeychain.moc"
