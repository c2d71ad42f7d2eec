// A certificate with the means to use its key: validity flags from Qt's verification
// against the default CA certificates, the e-mail purpose, key handles and fingerprint.
// The certificates come from an authority made with OpenSSL for this test.
#include "certificateauthority.h"
#include "clientsideencryption.h"
#include "logcapture.h"

#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>

using namespace TDC;
using TDC::TestServer::CertificateAuthority;
using Options = CertificateAuthority::LeafOptions;

namespace {
// Text without a readable certificate gives a null QSslCertificate, not an error, so
// checkSetsTheFlags() tests for null before it looks at flags.
QSslCertificate certificateOf(const CertificateAuthority::Leaf &leaf)
{
    return QSslCertificate(leaf.certificatePem);
}

// The SHA-256 fingerprint as the openssl tool computes it, in base64.
QByteArray opensslFingerprint(const QByteArray &pem)
{
    // Asks a separate program, so that the expected value does not come from the code under test.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                   QStringLiteral("-sha256")});
    openssl.write(pem);
    // openssl reads the certificate from standard input; closing the channel tells it that the
    // input is complete.
    openssl.closeWriteChannel();
    openssl.waitForFinished(30000);
    // "sha256 Fingerprint=AB:CD:..."
    const QByteArray line = openssl.readAllStandardOutput().trimmed();
    // Drops everything up to "=", then the colons, and turns the hex digits into bytes: "AB:CD"
    // becomes the bytes AB CD, in base64 "q80=". If openssl printed nothing the result is empty
    // and the comparison fails.
    return QByteArray::fromHex(line.mid(line.indexOf('=') + 1).replace(":", "")).toBase64();
}
} // namespace

class TestCertificateInformation : public QObject
{
    Q_OBJECT

    CertificateAuthority _authority;
    // Never added to the CA certificates, so what it issues has an issuer that verification can't
    // find.
    CertificateAuthority _unknownAuthority{QStringLiteral("Unknown CA")};

private slots:
    void initTestCase()
    {
        QVERIFY(_authority.isValid() && _unknownAuthority.isValid());
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(QSslCertificate(_authority.certificatePem()));
        // defaultConfiguration() returns a copy, so the added authority counts only once the copy
        // is set. This has to happen before any certificate is verified, or every leaf of
        // _authority would have an unknown issuer.
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    // The check of a hardware certificate maps Qt's verification errors to the flags.
    void checkSetsTheFlags_data()
    {
        QTest::addColumn<QSslCertificate>("certificate");
        QTest::addColumn<QList<bool>>("flags"); // expired, not yet valid, revoked, invalid
        QTest::addColumn<bool>("invalidPurpose");
        // Issues from the known authority, so a row differs from a good certificate only in the
        // options it names.
        const auto leaf = [this](const Options &options) { return certificateOf(_authority.issue(options)); };
        QTest::newRow("e-mail leaf") << leaf({}) << QList<bool>{false, false, false, false} << false;
        QTest::newRow("expired") << leaf({.notBeforeDays = -30, .notAfterDays = -1})
                                 << QList<bool>{true, false, false, false} << false;
        QTest::newRow("not yet valid") << leaf({.notBeforeDays = 2, .notAfterDays = 30})
                                       << QList<bool>{false, true, false, false} << false;
        QTest::newRow("self-signed") << leaf({.selfSigned = true}) << QList<bool>{false, false, false, true} << false;
        // A wrong purpose sets none of the four flags. It shows only among the errors of verify(),
        // which is why it has a column of its own.
        QTest::newRow("no extended key usage") << leaf({.emailProtection = false})
                                               << QList<bool>{false, false, false, false} << true;
        QTest::newRow("unknown issuer") << certificateOf(_unknownAuthority.issue({}))
                                        << QList<bool>{false, false, false, true} << false;
        // One verification can report several errors and each sets its own flag, so expired and
        // invalid are both expected.
        QTest::newRow("expired, unknown issuer")
            << certificateOf(_unknownAuthority.issue({.notBeforeDays = -30, .notAfterDays = -1}))
            << QList<bool>{true, false, false, true} << false;
    }
    void checkSetsTheFlags()
    {
        QFETCH(QSslCertificate, certificate);
        QFETCH(QList<bool>, flags);
        QFETCH(bool, invalidPurpose);
        QVERIFY(!certificate.isNull());
        // Both constructors have to reach the same verdict: the one without a type, and the one
        // that is told the type and gets no private key.
        for (const CertificateInformation &information :
             {CertificateInformation(nullptr, certificate),
              CertificateInformation(FolderMetadata::CertificateType::HardwareCertificate, {}, certificate)}) {
            // The outer parentheses keep the preprocessor from splitting the braced list at its
            // commas into several macro arguments.
            QCOMPARE((QList<bool>{information.userCertificateExpired(), information.userCertificateNotYetValid(),
                                  information.userCertificateRevoked(), information.userCertificateInvalid()}),
                     flags);
            // Only the flags decide this. A leaf without the e-mail purpose can still encrypt,
            // although verify() reports InvalidPurpose for it.
            QCOMPARE(information.canEncrypt(), !flags.contains(true));
            const auto errors = information.verify();
            const bool hasInvalidPurpose = std::any_of(errors.cbegin(), errors.cend(), [](const QSslError &error) {
                return error.error() == QSslError::InvalidPurpose;
            });
            QCOMPARE(hasInvalidPurpose, invalidPurpose);
            // Ties the two results together: verify() is empty just when no flag is set and the
            // purpose fits.
            QCOMPARE(errors.isEmpty(), !invalidPurpose && !flags.contains(true));
        }
    }

    void softwareCertificatesAreTrustedUnchecked()
    {
        // Expired and from the unknown authority, the combination that sets two flags in
        // checkSetsTheFlags(). With a software type the same kind of certificate must set none.
        const auto expired = _unknownAuthority.issue({.notBeforeDays = -30, .notAfterDays = -1});
        // Has to exist before the certificate information is constructed, to catch warnings logged
        // by the constructor.
        Test::LogCapture log;
        const CertificateInformation software(FolderMetadata::CertificateType::SoftwareCirraneCertificate,
                                              expired.privateKeyPem, certificateOf(expired));
        QVERIFY(software.canEncrypt());
        QVERIFY(!software.userCertificateExpired() && !software.userCertificateInvalid());
        QVERIFY(!log.hasMessage(QStringLiteral("certificate validation error")));

        // The cast makes a type value that is not one of the known ones. It has to end with all
        // four flags set, and so without encryption, even though the certificate itself is good.
        const CertificateInformation unknownType(static_cast<FolderMetadata::CertificateType>(7), {},
                                                 certificateOf(_authority.issue({})));
        QVERIFY(!unknownType.canEncrypt());
        QVERIFY(unknownType.userCertificateExpired() && unknownType.userCertificateNotYetValid()
                && unknownType.userCertificateRevoked() && unknownType.userCertificateInvalid());

        // Without a certificate nothing is verified (as Qt finds no error in a null one): no flag, no warning.
        log.clear();
        const CertificateInformation none;
        QVERIFY(!none.canEncrypt());
        QVERIFY(none.getCertificate().isNull());
        QVERIFY(!none.anyValidityFlagSet());
        QVERIFY(!log.hasWarning(QString()));
    }

    void keysBelongToTheCertificate()
    {
        const auto leaf = _authority.issue({});
        const CertificateInformation information(FolderMetadata::CertificateType::SoftwareCirraneCertificate,
                                                 leaf.privateKeyPem, certificateOf(leaf));
        const PKey publicKey = information.getEvpPublicKey();
        const PKey privateKey = information.getEvpPrivateKey();
        QVERIFY(!publicKey.isNull() && !privateKey.isNull());
        // EVP_PKEY_eq returns 1 for a match, 0 for different keys and negative values for other
        // cases, so a plain truth test would accept those too. It compares the public parts, which
        // shows that the private key belongs to the certificate.
        QCOMPARE(EVP_PKEY_eq(publicKey, privateKey), 1);
        QCOMPARE(information.getPrivateKeyData(), leaf.privateKeyPem);

        Test::LogCapture log;
        // Asking for a key that isn't there gives a null handle and a warning, and each of the two
        // getters has its own message.
        const CertificateInformation empty;
        QVERIFY(empty.getEvpPublicKey().isNull());
        QVERIFY(log.hasWarning(QStringLiteral("Public key is null. Could not encrypt.")));
        QVERIFY(empty.getEvpPrivateKey().isNull());
        QVERIFY(log.hasWarning(QStringLiteral("Private key is empty. Could not encrypt.")));
    }

    void fingerprintIsBase64OfTheSha256()
    {
        const auto leaf = _authority.issue({});
        const QByteArray fingerprint = CertificateInformation(nullptr, certificateOf(leaf)).sha256Fingerprint();
        // SHA-256 gives 32 bytes, and base64 turns every started group of 3 into 4 characters: 11
        // groups make 44. A fingerprint in hex would have 64.
        QCOMPARE(fingerprint.size(), 44);
        QCOMPARE(fingerprint, opensslFingerprint(leaf.certificatePem));
    }
};

// QProcess needs a QCoreApplication, which this macro creates without any GUI.
QTEST_GUILESS_MAIN(TestCertificateInformation)
#include "tst_certificateinformation.moc"
