#include "clientsideencryptiontokenselector.h"

#include "account.h"
#include "clientsideencryption.h"
#include "tokenslots.h"

#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSslCertificateExtension>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <libp11.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>

namespace TDC {

Q_LOGGING_CATEGORY(lcCseSelector, "cirrane.sync.clientsideencryption.selector", QtInfoMsg)

namespace {
    const QString emailProtection = QStringLiteral("E-mail Protection");
    const QString extendedKeyUsageOid = QStringLiteral("2.5.29.37");

    QByteArray fingerprintOf(const QSslCertificate &certificate)
    {
        return certificate.digest(QCryptographicHash::Sha256).toBase64();
    }

    // Logs every extension; true when the extended key usage holds e-mail protection.
    bool logExtensionsAndFindEmailProtection(const QSslCertificate &certificate)
    {
        bool found = false;
        for (const QSslCertificateExtension &extension : certificate.extensions()) {
            qCDebug(lcCseSelector) << "extension:" << (extension.isCritical() ? "is critical" : "")
                                   << (extension.isSupported() ? "is supported" : "") << extension.name()
                                   << extension.value() << extension.oid();
            if (found || extension.oid() != extendedKeyUsageOid) {
                continue;
            }
            for (const QVariant &usage : extension.value().toList()) {
                qCDebug(lcCseSelector) << "EKU:" << usage;
                if (usage.toString() == emailProtection) {
                    found = true;
                    break;
                }
            }
        }
        return found;
    }

    QVariantMap describe(const PKCS11_CERT &record, const QSslCertificate &certificate, const QByteArray &fingerprint)
    {
        return {
            {QStringLiteral("label"), QString::fromLatin1(record.label)},
            {QStringLiteral("subject"), certificate.subjectDisplayName()},
            {QStringLiteral("issuer"), certificate.issuerDisplayName()},
            {QStringLiteral("serialNumber"), certificate.serialNumber()},
            {QStringLiteral("validSince"), certificate.effectiveDate()},
            {QStringLiteral("validUntil"), certificate.expiryDate()},
            {QStringLiteral("sha256Fingerprint"), fingerprint},
            {QStringLiteral("certificate"), QVariant::fromValue(certificate)},
        };
    }
} // namespace

ClientSideEncryptionTokenSelector::ClientSideEncryptionTokenSelector(QObject *parent)
    : QObject(parent)
{
}

void ClientSideEncryptionTokenSelector::clear()
{
    _discoveredCertificates.clear();
    _sha256Fingerprint.clear();
}

void ClientSideEncryptionTokenSelector::setSha256Fingerprint(const QByteArray &sha256Fingerprint)
{
    if (_sha256Fingerprint == sha256Fingerprint) {
        return;
    }
    _sha256Fingerprint = sha256Fingerprint;
    emit sha256FingerprintChanged();
}

QFuture<void> ClientSideEncryptionTokenSelector::searchForCertificates(const QSharedPointer<Account> &account)
{
    return QtConcurrent::run(QThreadPool::globalInstance(), [this, account] { discoverCertificates(account); });
}

void ClientSideEncryptionTokenSelector::discoverCertificates(const AccountPtr &account)
{
    // A context of its own: the key manager's is never touched from here. The slots are
    // released before the context.
    Pkcs11ContextHandle context = Pkcs11ContextHandle::create();
    const QString modulePath = account->encryptionHardwareTokenDriverPath();
    if (!context.load(modulePath.toLatin1())) {
        qCWarning(lcCseSelector) << "loading pkcs11 engine failed:" << EncryptionHelper::openSslReason() << modulePath;
        emit failedToInitialize(account);
        return;
    }
    PKCS11_SLOT *slotArray = nullptr;
    unsigned int slotCount = 0;
    if (PKCS11_enumerate_slots(context, &slotArray, &slotCount) < 0) {
        qCWarning(lcCseSelector) << "no slots available" << EncryptionHelper::openSslReason();
        emit failedToInitialize(account);
        return;
    }
    const std::unique_ptr<PKCS11_SLOT, std::function<void(PKCS11_SLOT *)>> slotList(
        slotArray, [&context, slotCount](PKCS11_SLOT *slotsToRelease) {
            PKCS11_release_all_slots(context, slotsToRelease, slotCount);
        });
    if (slotCount == 0) {
        qCWarning(lcCseSelector) << "no tokens found";
        emit failedToInitialize(account);
        return;
    }

    _discoveredCertificates.clear();
    for (PKCS11_SLOT *slot : initializedTokenSlots(context, slotArray, slotCount, lcCseSelector())) {
        PKCS11_CERT *records = nullptr;
        unsigned int recordCount = 0;
        if (PKCS11_enumerate_certs(slot->token, &records, &recordCount) != 0) {
            qCWarning(lcCseSelector) << "PKCS11_enumerate_certs failed" << EncryptionHelper::openSslReason();
            emit failedToInitialize(account);
            return;
        }
        for (unsigned int i = 0; i < recordCount; ++i) {
            const PKCS11_CERT &record = records[i];
            qCInfo(lcCseSelector) << "certificate metadata:"
                                  << "label:" << record.label;
            qCInfo(lcCseSelector) << "new certificate ID:"
                                  << QByteArray(reinterpret_cast<const char *>(record.id), qsizetype(record.id_len)).toBase64();
            const BioHandle bio = BioHandle::memory();
            if (PEM_write_bio_X509(bio, record.x509) < 1) {
                qCWarning(lcCseSelector) << "PEM_write_bio_X509 failed" << EncryptionHelper::openSslReason();
                emit failedToInitialize(account);
                return;
            }
            const QSslCertificate certificate(EncryptionHelper::bioToByteArray(bio), QSsl::Pem);
            const QByteArray fingerprint = fingerprintOf(certificate);
            qCInfo(lcCseSelector) << "newly found certificate"
                                  << "subject:" << certificate.subjectDisplayName()
                                  << "issuer:" << certificate.issuerDisplayName()
                                  << "valid since:" << certificate.effectiveDate()
                                  << "valid until:" << certificate.expiryDate()
                                  << "serial number:" << certificate.serialNumber()
                                  << "SHA256 fingerprint:" << fingerprint;
            if (certificate.isSelfSigned()) {
                qCDebug(lcCseSelector) << "newly found certificate is self signed: goint to ignore it";
                continue;
            }
            if (!logExtensionsAndFindEmailProtection(certificate)) {
                qCDebug(lcCseSelector)
                    << "newly found certificate is missing the required EKU extension: Secure Email (1.3.6.1.5.5.7.3.4)";
                continue;
            }
            _discoveredCertificates.append(describe(record, certificate, fingerprint));
            std::sort(_discoveredCertificates.begin(), _discoveredCertificates.end(),
                      [](const QVariant &first, const QVariant &second) {
                          const QString key = QStringLiteral("validSince");
                          return first.toMap().value(key).toDateTime() > second.toMap().value(key).toDateTime();
                      });
        }
    }
    processDiscoveredCertificates();
}

void ClientSideEncryptionTokenSelector::processDiscoveredCertificates()
{
    const QList<QVariant> certificates = _discoveredCertificates;
    for (const QVariant &entry : certificates) {
        const QVariantMap description = entry.toMap();
        const auto certificate = description.value(QStringLiteral("certificate")).value<QSslCertificate>();
        if (certificate.isNull()) {
            qCDebug(lcCseSelector) << "null certificate";
            continue;
        }
        const QList<QSslError> errors = QSslCertificate::verify({certificate});
        if (!errors.isEmpty()) {
            for (const QSslError &error : errors) {
                qCInfo(lcCseSelector) << error;
            }
            continue;
        }
        const QByteArray fingerprint = description.value(QStringLiteral("sha256Fingerprint")).toByteArray();
        qCInfo(lcCseSelector) << "selected certificate" << description.value(QStringLiteral("subject")).toString()
                              << "from" << description.value(QStringLiteral("issuer")).toString() << "fingerprint"
                              << fingerprint << "serialNumber" << certificate.serialNumber();
        if (fingerprint != _sha256Fingerprint) {
            _sha256Fingerprint = fingerprint;
            emit sha256FingerprintChanged();
        }
        emit isSetupChanged();
        return;
    }
}

} // namespace TDC

#include "moc_clientsideencryptiontokenselector.cpp"
