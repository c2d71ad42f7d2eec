#pragma once

#include "tandrelsynclib.h"

#include "accountfwd.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>

namespace TDC {

// Which certificate of a hardware token the account's end-to-end encryption uses,
// known by its fingerprint (base64 of the SHA-256 digest). The search of the token's
// certificates comes with hardware-token support; until then searchForCertificates
// finds nothing and the selector stays without a choice.
class TANDREL_SYNC_EXPORT ClientSideEncryptionTokenSelector : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QByteArray sha256Fingerprint READ sha256Fingerprint WRITE setSha256Fingerprint NOTIFY
                   sha256FingerprintChanged)

public:
    explicit ClientSideEncryptionTokenSelector(QObject *parent = nullptr);

    // A certificate was chosen.
    bool isSetup() const { return !_sha256Fingerprint.isEmpty(); }
    QByteArray sha256Fingerprint() const { return _sha256Fingerprint; }
    void setSha256Fingerprint(const QByteArray &fingerprint);

    // An already finished search: no token can be searched yet.
    QFuture<void> searchForCertificates(const AccountPtr &account);

    // Forgets the choice; emits nothing.
    void clear() { _sha256Fingerprint.clear(); }

signals:
    void sha256FingerprintChanged();

private:
    QByteArray _sha256Fingerprint;
};

} // namespace TDC
