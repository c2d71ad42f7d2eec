/*
 * Finds a certificate on a PKCS#11 hardware token that can serve for encryption and keeps its
 * SHA-256 fingerprint as the current selection. A search runs on a pool thread with a PKCS#11
 * context of its own, filters and sorts the token's certificates, and returns nothing but a
 * failure flag and a fingerprint. That result goes back to the selector's thread, where alone a
 * search changes the selection and emits signals. The caller's future ends after this takeover, so
 * whoever waits for it finds the selection already updated.
 */
#include "clientsideencryptiontokenselector.h"

#include "account.h"
#include "clientsideencryption.h"
#include "threadhandover.h"
#include "tokenslots.h"

#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QPromise>
#include <QSslCertificate>
#include <QSslCertificateExtension>
#include <QThreadPool>

#include <libp11.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <memory>

namespace TDC {

// The threshold is info, so the debug lines below, such as the reasons for skipping a certificate,
// show up only when this category's debug output is switched on.
Q_LOGGING_CATEGORY(lcCseSelector, "cirrane.sync.clientsideencryption.selector", QtInfoMsg)

namespace {
    // Compared as exact text with the usage names Qt reports, so a different spelling or letter
    // case does not match.
    const QString emailProtection = QStringLiteral("E-mail Protection");
    const QString extendedKeyUsageOid = QStringLiteral("2.5.29.37");

    // Base64 text of the digest: 32 bytes become 44 characters. Stored selections are compared
    // with this form byte for byte, so a hex fingerprint would never match.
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
            // Once the usage is found, the loop goes on only to log the remaining extensions.
            if (found || extension.oid() != extendedKeyUsageOid) {
                continue;
            }
            for (const QVariant &usage : extension.value().toList()) {
                qCDebug(lcCseSelector) << "EKU:" << usage;
                if (usage.toString() == emailProtection) {
                    found = true;
                    // Leaves only the list of usages; the outer loop continues.
                    break;
                }
            }
        }
        return found;
    }

    // Copies what it needs from the libp11 record, so the map stays usable after the slots are
    // released. The keys are read again by the sort and by chosenFingerprint and must match there.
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

    // The fingerprint of the first certificate that verifies, logged; empty when none does.
    QByteArray chosenFingerprint(const QList<QVariant> &certificates)
    {
        // The order of the list decides: with certificates valid since 2024 and 2022, the 2022 one
        // is chosen only if the 2024 one fails verification.
        for (const QVariant &entry : certificates) {
            const QVariantMap description = entry.toMap();
            const auto certificate = description.value(QStringLiteral("certificate")).value<QSslCertificate>();
            if (certificate.isNull()) {
                qCDebug(lcCseSelector) << "null certificate";
                continue;
            }
            // The chain passed in holds this certificate alone, so intermediates on the token are
            // not offered to the verification.
            const QList<QSslError> errors = QSslCertificate::verify({certificate});
            if (!errors.isEmpty()) {
                for (const QSslError &error : errors) {
                    qCInfo(lcCseSelector) << error;
                }
                continue;
            }
            const QByteArray fingerprint = description.value(QStringLiteral("sha256Fingerprint")).toByteArray();
            qCInfo(lcCseSelector) << "selected certificate" << description.value(QStringLiteral("subject")).toString()
                                  << "from" << description.value(QStringLiteral("issuer")).toString()
                                  << "fingerprint" << fingerprint << "serialNumber" << certificate.serialNumber();
            return fingerprint;
        }
        return {};
    }
} // namespace

ClientSideEncryptionTokenSelector::ClientSideEncryptionTokenSelector(QObject *parent)
    : QObject(parent)
{
}

// Emits no signal, unlike the setter. The next search that chooses a certificate then counts as a
// change, because its fingerprint differs from the empty one.
void ClientSideEncryptionTokenSelector::clear()
{
    _sha256Fingerprint.clear();
}

void ClientSideEncryptionTokenSelector::setSha256Fingerprint(const QByteArray &sha256Fingerprint)
{
    // An unchanged value emits nothing, so a handler that writes the same fingerprint back does
    // not start a loop.
    if (_sha256Fingerprint == sha256Fingerprint) {
        return;
    }
    _sha256Fingerprint = sha256Fingerprint;
    emit sha256FingerprintChanged();
}

// Returns at once; the work goes on in the pool. The account must not be null, as its driver path
// is read here, on the calling thread, which spares the task any access to the account. Two
// promises are in play: one ends when the task is done, the other, whose future the caller gets,
// when the result has been taken over.
QFuture<void> ClientSideEncryptionTokenSelector::searchForCertificates(const QSharedPointer<Account> &account)
{
    auto searched = std::make_shared<QPromise<void>>();
    searched->start();
    auto search = std::make_shared<QPromise<void>>();
    search->start();
    auto found = std::make_shared<Search>();
    // A child of the selector: a selector deleted first takes nothing over, and its promise,
    // dropped with the connection, cancels the returned future.
    auto *watcher = new QFutureWatcher<void>(this);
    // Connected before setFuture, so the end of a very quick search is not missed. The weak
    // reference lets the account go away while the search runs.
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, found, searched, weakAccount = account.toWeakRef()] {
                // Has to come before the first read of the result, as the counterpart of the
                // task's announcement.
                acceptHandOver(found.get());
                takeOver(*found, weakAccount.toStrongRef());
                searched->finish();
                watcher->deleteLater();
            });
    watcher->setFuture(search->future());
    // The task reaches its thread through the pool's queue, and what it found comes back with the
    // future's end: both hand-overs are announced (see threadhandover.h).
    QThreadPool::globalInstance()->start(
        handedOver([modulePath = account->encryptionHardwareTokenDriverPath(), search, found] {
            *found = discoverCertificates(modulePath);
            // The result must be complete and announced before finish(), which sets off the lambda
            // that reads it.
            announceHandOver(found.get());
            search->finish();
        }));
    return searched->future();
}

// A search that failed or chose nothing leaves the earlier fingerprint in place.
void ClientSideEncryptionTokenSelector::takeOver(const Search &search, const AccountPtr &account)
{
    if (search.failed) {
        // A failure for an account that is gone meanwhile concerns nobody.
        if (account) {
            emit failedToInitialize(account);
        }
        return;
    }
    if (search.chosenFingerprint.isEmpty()) {
        return;
    }
    if (search.chosenFingerprint != _sha256Fingerprint) {
        _sha256Fingerprint = search.chosenFingerprint;
        emit sha256FingerprintChanged();
    }
    // Emitted for every search that chose a certificate, even when the fingerprint stayed the
    // same.
    emit isSetupChanged();
}

// Runs on a pool thread and is limited to locals and its argument. A failed step gives up the
// whole search, including certificates already collected; finding no suitable certificate is no
// failure and yields an empty fingerprint.
ClientSideEncryptionTokenSelector::Search ClientSideEncryptionTokenSelector::discoverCertificates(const QString &modulePath)
{
    // A context of its own: the key manager's is never touched from here. The slots are
    // released before the context.
    Pkcs11ContextHandle context = Pkcs11ContextHandle::create();
    if (!context.load(modulePath.toLatin1())) {
        qCWarning(lcCseSelector) << "loading pkcs11 engine failed:" << EncryptionHelper::openSslReason() << modulePath;
        return {true, {}};
    }
    PKCS11_SLOT *slotArray = nullptr;
    unsigned int slotCount = 0;
    if (PKCS11_enumerate_slots(context, &slotArray, &slotCount) < 0) {
        qCWarning(lcCseSelector) << "no slots available" << EncryptionHelper::openSslReason();
        return {true, {}};
    }
    // Takes ownership only after the enumeration succeeded, and covers every return below. The
    // release needs the same count the enumeration reported.
    const std::unique_ptr<PKCS11_SLOT, std::function<void(PKCS11_SLOT *)>> slotList(
        slotArray, [&context, slotCount](PKCS11_SLOT *slotsToRelease) {
            PKCS11_release_all_slots(context, slotsToRelease, slotCount);
        });
    if (slotCount == 0) {
        qCWarning(lcCseSelector) << "no tokens found";
        return {true, {}};
    }

    QList<QVariant> certificates; // QVariantMaps, newest "validSince" first
    for (PKCS11_SLOT *slot : initializedTokenSlots(context, slotArray, slotCount, lcCseSelector())) {
        PKCS11_CERT *records = nullptr;
        unsigned int recordCount = 0;
        // The records belong to libp11 and go away with the slots, so they are not freed here.
        if (PKCS11_enumerate_certs(slot->token, &records, &recordCount) != 0) {
            qCWarning(lcCseSelector) << "PKCS11_enumerate_certs failed" << EncryptionHelper::openSslReason();
            return {true, {}};
        }
        for (unsigned int i = 0; i < recordCount; ++i) {
            const PKCS11_CERT &record = records[i];
            qCInfo(lcCseSelector) << "certificate metadata:"
                                  << "label:" << record.label;
            qCInfo(lcCseSelector) << "new certificate ID:"
                                  << QByteArray(reinterpret_cast<const char *>(record.id), qsizetype(record.id_len)).toBase64();
            const BioHandle bio = BioHandle::memory();
            // PEM text is the bridge from OpenSSL's X509 to Qt's certificate class.
            if (PEM_write_bio_X509(bio, record.x509) < 1) {
                qCWarning(lcCseSelector) << "PEM_write_bio_X509 failed" << EncryptionHelper::openSslReason();
                return {true, {}};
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
            certificates.append(describe(record, certificate, fingerprint));
            // Sorting after each addition keeps the newest certificate first across all slots, the
            // order chosenFingerprint relies on.
            std::sort(certificates.begin(), certificates.end(),
                      [](const QVariant &first, const QVariant &second) {
                          const QString key = QStringLiteral("validSince");
                          return first.toMap().value(key).toDateTime() > second.toMap().value(key).toDateTime();
                      });
        }
    }
    return {false, chosenFingerprint(certificates)};
}

} // namespace TDC

#include "moc_clientsideencryptiontokenselector.cpp"
