#pragma once

#include "tandrelsynclib.h"

#include "result.h"

#include "foldermetadata.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslError>
#include <QWeakPointer>

#include <openssl/types.h>

#include <functional>
#include <utility>

class QFile;

struct PKCS11_ctx_st;
struct PKCS11_cert_st;
struct PKCS11_key_st;

namespace TDC {

class Account;

// Release functions of the OpenSSL and token objects the handles below own.
TANDREL_SYNC_EXPORT void releaseHandle(EVP_PKEY *key);
TANDREL_SYNC_EXPORT void releaseHandle(EVP_PKEY_CTX *context);
TANDREL_SYNC_EXPORT void releaseHandle(BIO *bio);
TANDREL_SYNC_EXPORT void releaseHandle(X509 *certificate);
TANDREL_SYNC_EXPORT void releaseHandle(EVP_CIPHER_CTX *context);
TANDREL_SYNC_EXPORT void releaseHandle(PKCS11_ctx_st *context);

// Owns one OpenSSL (or token library) object: frees it when destroyed, hands it on when
// moved (the source becomes empty), is never copied, and converts to the raw pointer
// for the library's calls.
template <typename T>
class OwningHandle
{
public:
    OwningHandle() = default;
    explicit OwningHandle(T *raw)
        : _raw(raw)
    {
    }
    ~OwningHandle() { reset(); }

    OwningHandle(OwningHandle &&other) noexcept
        : _raw(std::exchange(other._raw, nullptr))
    {
    }
    OwningHandle &operator=(OwningHandle &&other) noexcept
    {
        if (this != &other) {
            reset();
            _raw = std::exchange(other._raw, nullptr);
        }
        return *this;
    }
    OwningHandle(const OwningHandle &) = delete;
    OwningHandle &operator=(const OwningHandle &) = delete;

    operator T *() const { return _raw; }
    T *get() const { return _raw; }
    bool isNull() const { return _raw == nullptr; }

private:
    void reset()
    {
        if (_raw) {
            releaseHandle(_raw);
            _raw = nullptr;
        }
    }

    T *_raw = nullptr;
};

class BioHandle;
class PKeyContextHandle;

// A key pair, a public key or a token's private key.
class TANDREL_SYNC_EXPORT PKey : public OwningHandle<EVP_PKEY>
{
public:
    using OwningHandle::OwningHandle;

    // From PEM text; no password callback. Empty when the text holds no such key.
    static PKey readPrivateKey(const BioHandle &bio);
    static PKey readPublicKey(const BioHandle &bio);
    // Empty when the generation fails.
    static PKey generate(const PKeyContextHandle &context);
    static PKey readHardwareKey(PKCS11_key_st *key);
};

class TANDREL_SYNC_EXPORT PKeyContextHandle : public OwningHandle<EVP_PKEY_CTX>
{
public:
    using OwningHandle::OwningHandle;

    static PKeyContextHandle forKey(const PKey &key, ENGINE *engine = nullptr);
    static PKeyContextHandle forKeyType(int keyTypeId, ENGINE *engine = nullptr);
};

class TANDREL_SYNC_EXPORT BioHandle : public OwningHandle<BIO>
{
public:
    using OwningHandle::OwningHandle;

    static BioHandle memory();
};

class TANDREL_SYNC_EXPORT X509Handle : public OwningHandle<X509>
{
public:
    using OwningHandle::OwningHandle;

    // From PEM text; no password callback.
    static X509Handle readCertificate(const BioHandle &bio);
};

class TANDREL_SYNC_EXPORT CipherContextHandle : public OwningHandle<EVP_CIPHER_CTX>
{
public:
    using OwningHandle::OwningHandle;

    static CipherContextHandle create();
};

// Empty (the key manager's member until a token is used) or holding a context of the
// token library.
class TANDREL_SYNC_EXPORT Pkcs11ContextHandle : public OwningHandle<PKCS11_ctx_st>
{
public:
    using OwningHandle::OwningHandle;

    static Pkcs11ContextHandle create();
};

// Which certificate of a hardware token the account's end-to-end encryption uses.
class TANDREL_SYNC_EXPORT UsbTokenInformation
{
public:
    QByteArray sha256Fingerprint() const { return _sha256Fingerprint; }
    void setSha256Fingerprint(const QByteArray &fingerprint) { _sha256Fingerprint = fingerprint; }

private:
    QByteArray _sha256Fingerprint;
};

// One certificate with the means to use its private key: a PEM key kept in software,
// or a key on a hardware token reached through the token's certificate record. The
// four validity flags are set until a check (or the software rule) clears them.
class TANDREL_SYNC_EXPORT CertificateInformation
{
public:
    CertificateInformation();
    CertificateInformation(PKCS11_cert_st *hardwareCertificate, const QSslCertificate &certificate);
    CertificateInformation(FolderMetadata::CertificateType certificateType, const QByteArray &privateKey,
                           const QSslCertificate &certificate);

    // A certificate or token record is present and no validity flag is set.
    bool canEncrypt() const;
    // Qt's verification of the certificate alone, plus InvalidPurpose when the certificate
    // is not meant for e-mail protection.
    QList<QSslError> verify() const;

    PKey getEvpPublicKey() const;
    PKey getEvpPrivateKey() const;

    PKCS11_cert_st *getPkcs11Certificate() const { return _hardwareCertificate; }
    QByteArray getPrivateKeyData() const { return _privateKeyData; }
    QSslCertificate getCertificate() const { return _certificate; }
    FolderMetadata::CertificateType getCertificateType() const { return _certificateType; }
    bool isHardwareCertificate() const
    {
        return _certificateType == FolderMetadata::CertificateType::HardwareCertificate;
    }
    bool userCertificateExpired() const { return _certificateExpired; }
    bool userCertificateNotYetValid() const { return _certificateNotYetValid; }
    bool userCertificateRevoked() const { return _certificateRevoked; }
    bool userCertificateInvalid() const { return _certificateInvalid; }
    // Base64 of the SHA-256 digest of the certificate's DER form.
    QByteArray sha256Fingerprint() const;

private:
    void checkEncryptionCertificate();

    PKCS11_cert_st *_hardwareCertificate = nullptr; // not owned; lives with the token's slot list
    QByteArray _privateKeyData;
    QSslCertificate _certificate;
    FolderMetadata::CertificateType _certificateType = FolderMetadata::CertificateType::SoftwareCirraneCertificate;
    bool _certificateExpired = true;
    bool _certificateNotYetValid = true;
    bool _certificateRevoked = true;
    bool _certificateInvalid = true;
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

// All symmetric operations use AES-GCM with a 16-byte tag and no additional data.
// They refuse keys of the wrong length (16 bytes for AES-128, 32 for AES-256) and log
// no key, derived key or plain text, only lengths.

// length random bytes; empty when the random source fails.
TANDREL_SYNC_EXPORT QByteArray generateRandom(int length);
// 32 lower-case hexadecimal digits: the bytes of a new random UUID.
TANDREL_SYNC_EXPORT QByteArray generateRandomFilename();

// The 32-byte key that protects the private key, derived from the mnemonic (PBKDF2
// HMAC-SHA-256, 600,000 iterations); the two older derivations use HMAC-SHA-1 with
// 600,000 and with 1,024 iterations. Empty when the derivation fails.
TANDREL_SYNC_EXPORT QByteArray generatePassword(const QString &wordlist, const QByteArray &salt);
TANDREL_SYNC_EXPORT QByteArray deprecatedSha1GeneratePassword(const QString &wordlist, const QByteArray &salt);
TANDREL_SYNC_EXPORT QByteArray deprecatedGeneratePassword(const QString &wordlist, const QByteArray &salt);

// "base64(C‖T)|base64(IV)|base64(salt)" of base64(privateKey) under AES-256-GCM with a
// 12-byte IV; empty when any step fails.
TANDREL_SYNC_EXPORT QByteArray encryptPrivateKey(const QByteArray &key, const QByteArray &privateKey,
                                                 const QByteArray &salt);
TANDREL_SYNC_EXPORT QByteArray decryptPrivateKey(const QByteArray &key, const QByteArray &data);
TANDREL_SYNC_EXPORT QByteArray extractPrivateKeySalt(const QByteArray &data);

// "base64(C‖T)|base64(IV)" of base64(data) under AES-128-GCM with a 16-byte IV; empty on failure.
TANDREL_SYNC_EXPORT QByteArray encryptStringSymmetric(const QByteArray &key, const QByteArray &data);
TANDREL_SYNC_EXPORT QByteArray decryptStringSymmetric(const QByteArray &key, const QByteArray &data);

// C‖T under AES-128-GCM; the tag is also returned in tag.
TANDREL_SYNC_EXPORT bool dataEncryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input,
                                        QByteArray &output, QByteArray &tag);
TANDREL_SYNC_EXPORT bool dataDecryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input,
                                        QByteArray &output);

// The data gzip-compressed, then encrypted as dataEncryption does; empty on failure.
TANDREL_SYNC_EXPORT QByteArray gzipThenEncryptData(const QByteArray &key, const QByteArray &data,
                                                   const QByteArray &iv, QByteArray &tag);
TANDREL_SYNC_EXPORT QByteArray decryptThenUnGzipData(const QByteArray &key, const QByteArray &data,
                                                     const QByteArray &iv);

// Whole files as C‖T under AES-128-GCM. Both files are opened here (the output is
// emptied) and closed only on success.
TANDREL_SYNC_EXPORT bool fileEncryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output,
                                        QByteArray &tag);
TANDREL_SYNC_EXPORT bool fileDecryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output);

// All bytes pending in the BIO.
TANDREL_SYNC_EXPORT QByteArray bioToByteArray(const BioHandle &bio);
// The text of this thread's OpenSSL error queue, which is emptied.
TANDREL_SYNC_EXPORT QByteArray collectOpenSslErrors();

// For tests: replaces the random source (it fills the buffer and returns true on
// success); an empty function restores OpenSSL's.
using RandomSource = std::function<bool(unsigned char *buffer, int length)>;
TANDREL_SYNC_EXPORT void setRandomSource(const RandomSource &source);

// Decrypts an AES-128-GCM stream (C‖T) chunk by chunk, in order; the chunk that reaches
// the total size must carry the whole 16-byte tag. Plain text handed out before the
// last chunk is authentic only once isFinished() is true.
class TANDREL_SYNC_EXPORT StreamingDecryptor
{
public:
    StreamingDecryptor(const QByteArray &key, const QByteArray &iv, quint64 totalSize);
    StreamingDecryptor(const StreamingDecryptor &) = delete;
    StreamingDecryptor &operator=(const StreamingDecryptor &) = delete;

    bool isInitialized() const { return _isInitialized; }
    bool isFinished() const { return _isFinished; }
    // The plain text of the chunk; empty on failure, and after a last chunk of only the
    // tag (isFinished() tells the two apart).
    QByteArray chunkDecryption(const char *input, quint64 chunkSize);

private:
    CipherContextHandle _context;
    bool _isInitialized = false;
    bool _isFinished = false;
    quint64 _decryptedSoFar = 0;
    quint64 _totalSize = 0;
};

} // namespace EncryptionHelper

} // namespace TDC
