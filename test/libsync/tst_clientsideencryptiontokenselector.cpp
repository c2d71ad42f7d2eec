// The choice of a hardware token's certificate: the fingerprint property and a search
// of a SoftHSM2 token made for each test, off the GUI thread and without a PIN.
#include "account.h"
#include "certificateauthority.h"
#include "clientsideencryption.h"
#include "clientsideencryptiontokenselector.h"
#include "logcapture.h"
#include "softhsmtoken.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>
#include <QThread>

using namespace TDC;
using TDC::TestServer::CertificateAuthority;

class TestClientSideEncryptionTokenSelector : public QObject
{
    Q_OBJECT

    CertificateAuthority _authority;
    CertificateAuthority::Leaf _older;
    CertificateAuthority::Leaf _newer;

    static QByteArray fingerprint(const CertificateAuthority::Leaf &leaf)
    {
        return QSslCertificate(leaf.certificatePem).digest(QCryptographicHash::Sha256).toBase64();
    }

    AccountPtr tokenAccount(const QString &modulePath = Test::SoftHsmToken::modulePath())
    {
        AccountPtr account = Account::create();
        account->setEncryptionHardwareTokenDriverPath(modulePath);
        return account;
    }

    // Searches and waits; checks that the search ran off this thread.
    void search(ClientSideEncryptionTokenSelector &selector, const AccountPtr &account)
    {
        QThread *searchThread = nullptr;
        const auto connection = connect(&selector, &ClientSideEncryptionTokenSelector::isSetupChanged, &selector,
                                        [&searchThread] { searchThread = QThread::currentThread(); },
                                        Qt::DirectConnection);
        QFuture<void> future = selector.searchForCertificates(account);
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 60000);
        disconnect(connection);
        QVERIFY(searchThread != QThread::currentThread());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_authority.isValid());
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(QSslCertificate(_authority.certificatePem()));
        QSslConfiguration::setDefaultConfiguration(configuration);
        _older = _authority.issue({.notBeforeDays = -10});
        _newer = _authority.issue({.notBeforeDays = -5});
    }

    void fingerprintProperty()
    {
        ClientSideEncryptionTokenSelector selector;
        QSignalSpy setupChanged(&selector, &ClientSideEncryptionTokenSelector::isSetupChanged);
        QSignalSpy changed(&selector, &ClientSideEncryptionTokenSelector::sha256FingerprintChanged);
        QVERIFY(!selector.isSetup());
        QVERIFY(selector.setProperty("sha256Fingerprint", QByteArray("abc")));
        QVERIFY(selector.property("isSetup").toBool());
        selector.setSha256Fingerprint("abc");
        QCOMPARE(changed.size(), 1);
        selector.clear();
        QVERIFY(!selector.isSetup());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(setupChanged.size(), 0);
    }

    // The newest certificate that is not self-signed, is meant for e-mail and verifies.
    void searchChoosesTheNewestUsableCertificate()
    {
        Test::SoftHsmToken token;
        QVERIFY2(token.errorString().isEmpty(), qPrintable(token.errorString()));
        QVERIFY(token.add("01", QStringLiteral("older"), _older.certificatePem, _older.privateKeyPem));
        QVERIFY(token.add("02", QStringLiteral("newer"), _newer.certificatePem, _newer.privateKeyPem));
        QVERIFY(token.add("03", QStringLiteral("expired"), _authority.issue({.notBeforeDays = -4, .notAfterDays = -1}).certificatePem));
        QVERIFY(token.add("04", QStringLiteral("not yet valid"), _authority.issue({.notBeforeDays = 1, .notAfterDays = 30}).certificatePem));
        QVERIFY(token.add("05", QStringLiteral("self-signed"), _authority.issue({.notBeforeDays = -1, .selfSigned = true}).certificatePem));
        QVERIFY(token.add("06", QStringLiteral("no e-mail"), _authority.issue({.notBeforeDays = -1, .emailProtection = false}).certificatePem));

        ClientSideEncryptionTokenSelector selector;
        QSignalSpy setupChanged(&selector, &ClientSideEncryptionTokenSelector::isSetupChanged);
        QSignalSpy changed(&selector, &ClientSideEncryptionTokenSelector::sha256FingerprintChanged);
        QSignalSpy failed(&selector, &ClientSideEncryptionTokenSelector::failedToInitialize);
        Test::LogCapture log;
        QLoggingCategory::setFilterRules(QStringLiteral("cirrane.sync.clientsideencryption.selector.debug=true"));
        search(selector, tokenAccount());
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(selector.sha256Fingerprint(), fingerprint(_newer));
        QCOMPARE(setupChanged.size(), 1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(failed.size(), 0);
        QVERIFY(log.hasMessage(QStringLiteral("newly found certificate is self signed: goint to ignore it")));
        QVERIFY(log.hasMessage(QStringLiteral("newly found certificate is missing the required EKU extension: Secure Email (1.3.6.1.5.5.7.3.4)")));
        QVERIFY(log.hasMessage(QStringLiteral("selected certificate")));
        QVERIFY(log.hasMessage(QStringLiteral("certificate metadata: label: newer")));

        // The same choice again: announced as set up, the fingerprint did not change.
        search(selector, tokenAccount());
        QCOMPARE(setupChanged.size(), 2);
        QCOMPARE(changed.size(), 1);
    }

    // Nothing usable: no choice, no signal, an earlier choice stays.
    void searchWithoutUsableCertificatesKeepsTheChoice()
    {
        Test::SoftHsmToken token;
        QVERIFY(token.add("01", QStringLiteral("self-signed"), _authority.issue({.selfSigned = true}).certificatePem));
        QVERIFY(token.add("02", QStringLiteral("no e-mail"), _authority.issue({.emailProtection = false}).certificatePem));
        QVERIFY(token.add("03", QStringLiteral("other authority"), CertificateAuthority(QStringLiteral("Other")).issue({}).certificatePem));
        ClientSideEncryptionTokenSelector selector;
        selector.setSha256Fingerprint("earlier");
        QSignalSpy setupChanged(&selector, &ClientSideEncryptionTokenSelector::isSetupChanged);
        search(selector, tokenAccount());
        QCOMPARE(selector.sha256Fingerprint(), QByteArray("earlier"));
        QCOMPARE(setupChanged.size(), 0);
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
        ClientSideEncryptionTokenSelector selector;
        QSignalSpy failed(&selector, &ClientSideEncryptionTokenSelector::failedToInitialize);
        const AccountPtr account = tokenAccount(modulePath);
        Test::LogCapture log;
        QFuture<void> future = selector.searchForCertificates(account);
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 60000);
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().value<QSharedPointer<Account>>(), account);
        QVERIFY(log.hasWarning(QStringLiteral("loading pkcs11 engine failed:")));
        QVERIFY(!selector.isSetup());
    }
};

QTEST_GUILESS_MAIN(TestClientSideEncryptionTokenSelector)
#include "tst_clientsideencryptiontokenselector.moc"
