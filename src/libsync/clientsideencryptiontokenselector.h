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

    // Forgets the choice; emits nothing.
    void clear();

signals:
    void isSetupChanged();
    void sha256FingerprintChanged();
    void failedToInitialize(const QSharedPointer<TDC::Account> &account);

public slots:
    // Searches the tokens of the account's PKCS#11 module on the global thread pool. What it
    // finds is taken over, and signalled, in the selector's thread, and only then does the
    // returned future finish: wait for it with a watcher, not by blocking that thread. The
    // search holds neither the selector nor the account: when the selector goes first, the
    // future is cancelled.
    QFuture<void> searchForCertificates(const QSharedPointer<TDC::Account> &account);
    // An equal value changes nothing; otherwise only sha256FingerprintChanged is emitted.
    void setSha256Fingerprint(const QByteArray &sha256Fingerprint);

private:
    // What a search found: whether it failed, and the fingerprint of the certificate it chose.
    struct Search
    {
        bool failed = false;
        QByteArray chosenFingerprint;
    };
    static Search discoverCertificates(const QString &modulePath);
    void takeOver(const Search &search, const AccountPtr &account);

    QByteArray _sha256Fingerprint;
};

} // namespace TDC
