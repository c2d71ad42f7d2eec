#pragma once

#include "tandrelsynclib.h"

#include "result.h"

#include <QByteArray>
#include <QObject>
#include <QSharedPointer>
#include <QWeakPointer>

namespace TDC {

class Account;

// Which certificate of a hardware token the account's end-to-end encryption uses.
class TANDREL_SYNC_EXPORT UsbTokenInformation
{
public:
    QByteArray sha256Fingerprint() const { return _sha256Fingerprint; }
    void setSha256Fingerprint(const QByteArray &fingerprint) { _sha256Fingerprint = fingerprint; }

private:
    QByteArray _sha256Fingerprint;
};

// The user's certificate and key as the asymmetric operations need them. Key handling
// fills it; until then it names no key.
class TANDREL_SYNC_EXPORT CertificateInformation
{
};

// The end-to-end-encryption keys of one account. Until key handling is built, no key is
// ever loaded: the account can neither decrypt nor encrypt, so encrypted folders are
// refused rather than synced without their keys.
class TANDREL_SYNC_EXPORT ClientSideEncryption : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    void setAccount(const QSharedPointer<Account> &account) { _account = account; }

    UsbTokenInformation &usbTokenInformation() { return _usbTokenInformation; }

    bool canDecrypt() const { return false; }
    bool canEncrypt() const { return false; }

    // The RSA padding of the user's key pair (OAEP).
    int paddingMode() const { return 4; }
    CertificateInformation getCertificateInformation() const { return {}; }

signals:
    void userCertificateNeedsMigrationChanged();

private:
    QWeakPointer<Account> _account;
    UsbTokenInformation _usbTokenInformation;
};

namespace EncryptionHelper {

// The data decrypted with the user's private key. No key is loaded until key handling
// exists, so this always answers no value.
TANDREL_SYNC_EXPORT Optional<QByteArray> decryptStringAsymmetric(const CertificateInformation &certificate,
                                                                 int paddingMode,
                                                                 const ClientSideEncryption &encryption,
                                                                 const QByteArray &data);

} // namespace EncryptionHelper

} // namespace TDC
