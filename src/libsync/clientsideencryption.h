#pragma once

#include "tandrelsynclib.h"

#include "result.h"

#include "clientsideencryptiontokenselector.h"
#include "foldermetadata.h"
#include "platform/keychain.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QHash>
#include <QSharedPointer>
#include <QSslKey>
#include <QStringList>
#include <QUrlQuery>
#include <QSslCertificate>
#include <QSslError>
#include <QWeakPointer>

#include <openssl/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

class QFile;
class QLoggingCategory;
class QJsonDocument;
class QWidget;

struct PKCS11_ctx_st;
struct PKCS11_cert_st;
struct PKCS11_key_st;
struct PKCS11_slot_st;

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
// token library. A context whose module was loaded unloads it before it is freed.
class TANDREL_SYNC_EXPORT Pkcs11ContextHandle
{
public:
    Pkcs11ContextHandle() = default;
    ~Pkcs11ContextHandle() { reset(); }
    Pkcs11ContextHandle(Pkcs11ContextHandle &&other) noexcept;
    Pkcs11ContextHandle &operator=(Pkcs11ContextHandle &&other) noexcept;
    Pkcs11ContextHandle(const Pkcs11ContextHandle &) = delete;
    Pkcs11ContextHandle &operator=(const Pkcs11ContextHandle &) = delete;

    static Pkcs11ContextHandle create();

    // Loads the PKCS#11 module; false when the library refuses it.
    bool load(const QByteArray &modulePath);

    operator PKCS11_ctx_st *() const { return _context; }
    bool isNull() const { return _context.isNull(); }

private:
    void reset();

    OwningHandle<PKCS11_ctx_st> _context;
    bool _loaded = false;
};

// The slot array of a token library context. The key manager holds the only owning
// reference; releasing it releases the slots (their sessions and certificate records).
using TokenSlotList = std::shared_ptr<PKCS11_slot_st>;

// One certificate with the means to use its private key: a PEM key kept in software,
// or a key on a hardware token reached through the token's certificate record. The
// four validity flags are set until a check (or the software rule) clears them.
//
// A token record lives in the slot list that enumerated it. Copies of this value live
// on in metadata, jobs and callers, so each remembers that list without owning it: once
// the list is released the value has lost its token record (getPkcs11Certificate() is
// null) and the record is never touched again.
class TANDREL_SYNC_EXPORT CertificateInformation
{
public:
    CertificateInformation();
    CertificateInformation(PKCS11_cert_st *hardwareCertificate, const QSslCertificate &certificate,
                           const TokenSlotList &tokenSlots = {});
    CertificateInformation(FolderMetadata::CertificateType certificateType, const QByteArray &privateKey,
                           const QSslCertificate &certificate);

    // A certificate or token record is present and no validity flag is set.
    bool canEncrypt() const;
    // Qt's verification of the certificate alone, plus InvalidPurpose when the certificate
    // is not meant for e-mail protection.
    QList<QSslError> verify() const;

    PKey getEvpPublicKey() const;
    PKey getEvpPrivateKey() const;

    // The token record while its slot list lives; null otherwise and for software keys.
    PKCS11_cert_st *getPkcs11Certificate() const { return _tokenSlots.expired() ? nullptr : _hardwareCertificate; }
    QByteArray getPrivateKeyData() const { return _privateKeyData; }
    QSslCertificate getCertificate() const { return _certificate; }
    const QByteArray &privateKeyData() const { return _privateKeyData; }
    const QSslCertificate &certificate() const { return _certificate; }
    void setPrivateKeyData(const QByteArray &privateKey) { _privateKeyData = privateKey; }
    // No token record, no key, a null certificate and every validity flag set; the type stays.
    void clear();
    FolderMetadata::CertificateType getCertificateType() const { return _certificateType; }
    bool isHardwareCertificate() const
    {
        return _certificateType == FolderMetadata::CertificateType::HardwareCertificate;
    }
    bool userCertificateExpired() const { return _certificateExpired; }
    bool userCertificateNotYetValid() const { return _certificateNotYetValid; }
    bool userCertificateRevoked() const { return _certificateRevoked; }
    bool userCertificateInvalid() const { return _certificateInvalid; }
    bool anyValidityFlagSet() const
    {
        return _certificateExpired || _certificateNotYetValid || _certificateRevoked || _certificateInvalid;
    }
    // Base64 of the SHA-256 digest of the certificate's DER form.
    QByteArray sha256Fingerprint() const;

private:
    void checkEncryptionCertificate();

    PKCS11_cert_st *_hardwareCertificate = nullptr; // not owned; lives with _tokenSlots
    std::weak_ptr<PKCS11_slot_st> _tokenSlots;
    QByteArray _privateKeyData;
    QSslCertificate _certificate;
    FolderMetadata::CertificateType _certificateType = FolderMetadata::CertificateType::SoftwareCirraneCertificate;
    bool _certificateExpired = true;
    bool _certificateNotYetValid = true;
    bool _certificateRevoked = true;
    bool _certificateInvalid = true;
};

// One certificate as a value, for the hash of users' certificates.
class TANDREL_SYNC_EXPORT CirraneSslCertificate
{
public:
    CirraneSslCertificate();
    CirraneSslCertificate(const QSslCertificate &certificate);
    CirraneSslCertificate(QSslCertificate &&certificate);
    CirraneSslCertificate(const CirraneSslCertificate &other);
    CirraneSslCertificate &operator=(const CirraneSslCertificate &other);
    CirraneSslCertificate &operator=(CirraneSslCertificate &&other) noexcept;
    ~CirraneSslCertificate();

    const QSslCertificate &get() const { return _certificate; }
    QSslCertificate &get() { return _certificate; }
    operator QSslCertificate() const { return _certificate; }
    operator QSslCertificate() { return _certificate; }

private:
    QSslCertificate _certificate;
};

// The end-to-end-encryption keys of one account: the mnemonic, the user's certificate
// and private key (in software, or on a hardware token), restored from the keychain and
// confirmed with the server when the account connects. Every start-up run ends with
// initializationFinished; its outcome is read from isInitialized(), canEncrypt() and
// canDecrypt().
class TANDREL_SYNC_EXPORT ClientSideEncryption : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canEncrypt READ canEncrypt NOTIFY canEncryptChanged FINAL)
    Q_PROPERTY(bool canDecrypt READ canDecrypt NOTIFY canDecryptChanged FINAL)
    Q_PROPERTY(bool userCertificateNeedsMigration READ userCertificateNeedsMigration NOTIFY
                   userCertificateNeedsMigrationChanged FINAL)

public:
    enum class EncryptionErrorType {
        RetryOnError = 0,
        FatalError = 1,
    };
    Q_ENUM(EncryptionErrorType)

    ClientSideEncryption();
    ~ClientSideEncryption() override;

    void setAccount(const AccountPtr &account) { _account = account; }

    bool isInitialized() const;
    bool canDecrypt() const { return isInitialized(); }
    bool canEncrypt() const;
    bool userCertificateNeedsMigration() const;

    const QString &getMnemonic() const { return _mnemonic; }
    QSslKey getPublicKey() const;
    const QSslCertificate &getCertificate() const;
    const QByteArray &getPrivateKey() const;
    void setPrivateKey(const QByteArray &privateKey);
    QByteArray certificateSha256Fingerprint() const;
    const CertificateInformation &getCertificateInformation() const { return _encryptionCertificate; }
    CertificateInformation getCertificateInformationByFingerprint(const QByteArray &fingerprint) const;
    CertificateInformation getTokenCertificateByFingerprint(const QByteArray &fingerprint) const;

    // The key is on a hardware token and the token has it.
    bool useTokenBasedEncryption() const;
    // The RSA padding of the user's key: PKCS#1 v1.5 on a token, else OAEP.
    int paddingMode() const;
    ENGINE *sslEngine() const;
    // Replaces the current certificate, keeping the private key; emits nothing.
    void setCertificate(const QSslCertificate &certificate);

    ClientSideEncryptionTokenSelector *usbTokenInformation() { return &_usbTokenInformation; }

    // A detached CMS signature (DER) of the data with the user's certificate and key
    // (software or token), carrying only the signer's certificate; empty on failure.
    QByteArray generateSignatureCryptographicMessageSyntax(const QByteArray &data) const;
    // True when the detached signature verifies for the data and one of its signers is
    // one of the listed PEM certificates; the signer's chain is not checked.
    bool verifySignatureCryptographicMessageSyntax(const QByteArray &cmsContent, const QByteArray &data,
                                                   const QList<QByteArray> &certificatePems) const;

    // For tests: how long a typed token PIN stays cached (24 hours).
    void setTokenPinCacheDuration(std::chrono::milliseconds duration) { _tokenPinCacheDuration = duration; }
    // True for an OpenSSL error text that says the token must be opened again.
    static bool checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorString);

signals:
    void initializationFinished(bool isNewMnemonicGenerated = false);
    void sensitiveDataForgotten();
    void privateKeyDeleted();
    void certificateDeleted();
    void mnemonicDeleted();
    void publicKeyDeleted();
    void certificateFetchedFromKeychain(QSslCertificate certificate);
    void certificatesFetchedFromServer(const QHash<QString, CirraneSslCertificate> &results);
    void certificateWriteComplete(const QSslCertificate &certificate);
    void startingDiscoveryEncryptionUsbToken();
    void finishedDiscoveryEncryptionUsbToken();
    void canEncryptChanged();
    void canDecryptChanged();
    void userCertificateNeedsMigrationChanged();

public slots:
    void initialize(QWidget *settingsDialog = nullptr);
    void initializeHardwareTokenEncryption(QWidget *settingsDialog = nullptr);
    void addExtraRootCertificates();
    void forgetSensitiveData();
    void getUsersPublicKeyFromServer(const QStringList &userIds);
    void fetchCertificateFromKeyChain(const QString &userId);
    void writeCertificate(const QString &userId, const QSslCertificate &certificate);
    void migrateCertificate();

private slots:
    void generateKeyPair();
    void encryptPrivateKey();
    void publicCertificateFetched(const Platform::KeychainReply &incoming);
    void publicKeyFetched(const Platform::KeychainReply &incoming);
    void publicKeyFetchedForUserId(const QString &userId, const Platform::KeychainReply &incoming);
    void privateKeyFetched(const Platform::KeychainReply &incoming);
    void mnemonicKeyFetched(const Platform::KeychainReply &incoming);
    void handlePrivateKeyDeleted(const Platform::KeychainReply &incoming);
    void handleCertificateDeleted(const Platform::KeychainReply &incoming);
    void handleMnemonicDeleted(const Platform::KeychainReply &incoming);
    void handlePublicKeyDeleted(const Platform::KeychainReply &incoming);
    void checkAllSensitiveDataDeleted();
    void getPrivateKeyFromServer();
    void getPublicKeyFromServer();
    void fetchAndValidatePublicKeyFromServer();
    void decryptPrivateKey(const QByteArray &key);
    void fetchCertificateFromKeyChain();
    void fetchPublicKeyFromKeyChain();
    void writePrivateKey();
    void writeCertificate();
    void completeHardwareTokenInitialization(QWidget *settingsDialog);
    void setMnemonic(const QString &mnemonic);

private:
    using JsonDone = std::function<void(const QJsonDocument &json, int statusCode)>;

    // The keychain entry of the credentials user's key with that suffix.
    QString ownEntry(const QString &suffix) const;
    // A GET of the end-to-end-encryption API.
    void request(const QString &resource, JsonDone done, const QUrlQuery &query = {}, bool sensitive = false);
    // An unreadable keychain (not a missing entry) ends the run and keeps everything.
    bool endsOnReadError(const Platform::KeychainReply &incoming, const char *entry);
    void finishRun() { emit initializationFinished(false); }
    void replaceCertificate(const QSslCertificate &certificate);

    void checkServerHasSavedKeys();
    bool checkServerPublicKeyValidity(const QByteArray &serverPublicKeyString) const;
    void retryOrGiveUpValidation();
    // The server's public key of this run; fetched first when not yet known (empty when
    // it cannot be had).
    void withServerKey(std::function<void(const QByteArray &serverKey)> then);
    // Another user's certificate is trusted only when the server signed it for that user
    // and it is valid now.
    bool isValidUserCertificate(const QSslCertificate &certificate, const QString &userId,
                                const QByteArray &serverKey) const;

    // Key creation
    std::pair<QByteArray, PKey> generateCSR(PKey keyPair, PKey signingKey);
    void generateMnemonic();
    void sendSignRequestCSR(PKey keyPair, const QByteArray &request);
    void signedCertificateReceived(const QJsonDocument &json, int statusCode, const PKey &keyPair);
    void sendPublicKey();

    void writeMnemonic(std::function<void()> continuation);
    void writeKeyPair(PKey keyPair, const QByteArray &request);
    void failedToInitialize();
    // Logs the end of a deletion; a missing entry counts as deleted.
    bool deletionReported(const Platform::KeychainReply &incoming, const char *failed, const char *succeeded);
    bool sensitiveDataRemaining() const;
    void clearCertificate();
    bool checkEncryptionIsWorking(const CertificateInformation &certificate);
    void setEncryptionCertificate(CertificateInformation certificate);

    // Hardware token
    void releaseTokenState();
    // Logs in to the token of the slot and collects its certificates that are not
    // self-signed; Failed and Cancelled end the initialisation.
    enum class TokenPass { Collected, Failed, Cancelled };
    TokenPass collectTokenCertificates(PKCS11_slot_st *slot, const TokenSlotList &slotList, QWidget *settingsDialog);
    TokenPass logIn(PKCS11_slot_st *slot, QWidget *settingsDialog);
    void cacheTokenPin(const QString &pin);
    void saveCertificateIdentification() const;

    AccountPtr account() const { return _account.toStrongRef(); }

    QWeakPointer<Account> _account;
    QString _mnemonic;
    QString _cachedPin;
    ClientSideEncryptionTokenSelector _usbTokenInformation;
    CertificateInformation _encryptionCertificate;
    QList<CertificateInformation> _otherCertificates;
    Pkcs11ContextHandle _context;
    TokenSlotList _tokenSlots;
    std::chrono::milliseconds _tokenPinCacheDuration{86400000};

    QByteArray _serverPublicKey; // as the server sent it in this run
    int _validationRetries = 0;
};

namespace EncryptionHelper {

// data (raw bytes) encrypted with the certificate's public key, as base64; no value on failure.
TANDREL_SYNC_EXPORT Optional<QByteArray> encryptStringAsymmetric(const CertificateInformation &certificate,
                                                                 int paddingMode, ClientSideEncryption &encryption,
                                                                 const QByteArray &data);
// The base64 cipher text decrypted with the certificate's private key, as base64; no
// value on failure or for an empty plain text.
TANDREL_SYNC_EXPORT Optional<QByteArray> decryptStringAsymmetric(const CertificateInformation &certificate,
                                                                 int paddingMode, ClientSideEncryption &encryption,
                                                                 const QByteArray &data);

namespace internals {
    // One attempt each; RetryOnError when the token must be opened again.
    TANDREL_SYNC_EXPORT Result<QByteArray, ClientSideEncryption::EncryptionErrorType>
    encryptStringAsymmetric(ClientSideEncryption &encryption, EVP_PKEY *publicKey, int paddingMode,
                            const QByteArray &data);
    TANDREL_SYNC_EXPORT Result<QByteArray, ClientSideEncryption::EncryptionErrorType>
    decryptStringAsymmetric(ClientSideEncryption &encryption, EVP_PKEY *privateKey, int paddingMode,
                            const QByteArray &data);

    // For tests: replaces the text of the OpenSSL error queue read after a failed RSA
    // step (the queue is emptied all the same); an empty function restores it.
    using ErrorTextSource = std::function<QByteArray()>;
    TANDREL_SYNC_EXPORT void setErrorTextSource(const ErrorTextSource &source);
} // namespace internals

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
// The reason text of the first queued OpenSSL error; the queue is emptied.
TANDREL_SYNC_EXPORT QByteArray openSslReason();
// Debug lines naming a token slot and its token.
TANDREL_SYNC_EXPORT void logTokenSlot(const QLoggingCategory &category, PKCS11_slot_st *slot);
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

Q_DECLARE_METATYPE(TDC::CirraneSslCertificate)
