// The web-flow credentials' entries in a real Secret Service (a private one, see
// with-keyring.sh): stored, read back by fresh credentials and removed with the account.
#include "account.h"
#include "creds/webflowcredentials.h"
#include "guitestsupport.h"
#include "testkeyring.h"
#include "tlsidentity.h"

#include <QSignalSpy>
#include <QTest>

using namespace TDC;
namespace Keyring = Test::TestKeyring;

namespace {
// The id is fixed through a property, so two accounts built here share one set of keychain entry
// names. That lets a second credentials object find what the first one stored.
AccountPtr webFlowAccount(WebFlowCredentials *credentials)
{
    AccountPtr account = Account::create();
    account->setProperty("id", QStringLiteral("7"));
    account->setUrl(QUrl(QStringLiteral("https://cloud.example.com")));
    account->setCredentials(credentials);
    return account;
}

// The names spelt out: application, user part, the URL with its slash, the account id.
QString entryName(const QString &userPart)
{
    return QCoreApplication::applicationName() + QStringLiteral("_alice") + userPart
        + QStringLiteral(":https://cloud.example.com/:7");
}
} // namespace

class TestWebFlowCredentialsKeychain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString reason = Keyring::notPrivateReason();
        // A failure here makes Qt Test skip the test functions, so nothing is written to or
        // deleted from a keyring that is not private.
        QVERIFY2(reason.isEmpty(), qPrintable(reason));
        Test::isolateGuiUserFolders();
    }

    void storedReadBackAndRemoved()
    {
        QString error;
        const TestServer::TlsIdentity identity = TestServer::TlsIdentity::generate(&error);
        QVERIFY2(identity.isValid(), qPrintable(error));
        const TestServer::TlsIdentity ca = TestServer::TlsIdentity::generate(&error);
        QVERIFY2(ca.isValid(), qPrintable(error));
        // Two certificates, so that numbering and order are tested too: the CA has index 0 and the
        // client certificate index 1.
        const QList<QSslCertificate> caCertificates{ca.certificate, identity.certificate};
        auto *credentials = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("äpp-pw"), identity.certificate,
                                                   identity.key, caCertificates);
        AccountPtr account = webFlowAccount(credentials);
        // The spy must exist before persist() is called, or an early signal would be missed.
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        credentials->persist();
        QVERIFY(persisted.wait(30000));

        // The "ä" takes two bytes in UTF-8, so a password stored in a one-byte encoding would fail
        // here.
        QCOMPARE(Keyring::read(entryName(QString())).data, QStringLiteral("äpp-pw").toUtf8());
        QCOMPARE(QSslCertificate(Keyring::read(entryName(QStringLiteral("_clientCertificatePEM"))).data),
                 identity.certificate);
        QCOMPARE(QSslCertificate(Keyring::read(entryName(QStringLiteral("_clientCaCertificatePEM1"))).data),
                 identity.certificate);
        QVERIFY(!Keyring::read(entryName(QStringLiteral("_clientKeyPEM"))).data.isEmpty());

        auto *copy = new WebFlowCredentials;
        AccountPtr copyAccount = webFlowAccount(copy);
        // The fresh credentials are given no user name, but the entry names contain one. The
        // account setting has to supply it before the fetch.
        copyAccount->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        QSignalSpy fetched(copy, &AbstractCredentials::fetched);
        copy->fetchFromKeychain();
        QVERIFY(fetched.wait(30000));
        QVERIFY(copy->ready());
        QCOMPARE(copy->password(), QStringLiteral("äpp-pw"));
        QCOMPARE(copy->clientCertificate(), identity.certificate);
        QCOMPARE(copy->clientKey(), identity.key);
        QCOMPARE(copy->caCertificates(), caCertificates);

        // A removed account leaves nothing behind, also when its removal comes while the
        // credentials still write back what they read.
        copyAccount->setBeingRemoved();
        copy->forgetSensitiveData();
        const QStringList parts { QString(), QStringLiteral("_clientCertificatePEM"), QStringLiteral("_clientKeyPEM"),
            QStringLiteral("_clientCaCertificatePEM0"), QStringLiteral("_clientCaCertificatePEM1") };
        for (const QString &part : parts) {
            // Removal is asynchronous, so each entry is polled. Comparing the error rather than
            // empty data keeps a failed read from passing as a removed entry.
            QTRY_COMPARE_WITH_TIMEOUT(Keyring::read(entryName(part)).error, Platform::KeychainReply::EntryNotFound, 10000);
        }
        // Nothing comes back afterwards.
        QTest::qWait(300);
        // The polling above stops at the first EntryNotFound and would miss a later write. This
        // pass reads each entry once, without retrying.
        for (const QString &part : parts) {
            QCOMPARE(Keyring::read(entryName(part)).error, Platform::KeychainReply::EntryNotFound);
        }
    }
};

QTEST_MAIN(TestWebFlowCredentialsKeychain)
#include "tst_webflowcredentialskeychain.moc"
