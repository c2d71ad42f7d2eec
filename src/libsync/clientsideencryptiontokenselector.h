#pragma once

#include "tandrelsynclib.h"

#include "accountfwd.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QVariant>

namespace TDC {

// Which certificate of a hardware token the account's end-to-end encryption uses,
// known by its fingerprint (base64 of the SHA-256 digest). Without a choice, a search
// of every token (on a worker thread, without logging in) picks the newest certificate
// that is not self-signed, is meant for e-mail protection and verifies without error.
class TANDREL_SYNC_EXPORT ClientSideEncryptionTokenSelector : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSetup READ isSetup NOTIFY isSetupChanged)
    Q_PROPERTY(QByteArray sha256Fingerprint READ sha256Fingerprint WRITE setSha256Fingerprint NOTIFY
                   sha256FingerprintChanged)

public:
    explicit ClientSideEncryptionTokenSelector(QObject *parent = nullptr);

    // A certificate was chosen.
    bool isSetup() const { return !_sha256Fingerprint.isEmpty(); }
    QByteArray sha256Fingerprint() const { return _sha256Fingerprint; }

    // Forgets the found certificates and the choice; emits nothing.
    void clear();

signals:
    void isSetupChanged();
    void sha256FingerprintChanged();
    void failedToInitialize(const QSharedPointer<TDC::Account> &account);

public slots:
    // Searches the tokens of the account's PKCS#11 module on the global thread pool; the
    // selector must outlive the returned future.
    QFuture<void> searchForCertificates(const QSharedPointer<TDC::Account> &account);
    // An equal value changes nothing; otherwise only sha256FingerprintChanged is emitted.
    void setSha256Fingerprint(const QByteArray &sha256Fingerprint);

private:
    void discoverCertificates(const AccountPtr &account);
    void processDiscoveredCertificates();

    QList<QVariant> _discoveredCertificates; // QVariantMaps, newest "validSince" first
    QByteArray _sha256Fingerprint;
};

} // namespace TDC
