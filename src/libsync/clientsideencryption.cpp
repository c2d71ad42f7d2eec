/*
 * Sets up, restores, checks and forgets an account's end-to-end encryption keys, and carries out
 * the AES-GCM, RSA, key-derivation and CMS signature work done with them. A run starts in
 * initialize() and takes one of two roads: a PKCS#11 token, or a chain of keychain reads that
 * falls back to the server and, when the server has no key, to making a new pair. The steps are
 * asynchronous, and one starts the next from its callback, so the state between them lives in
 * members, above all _encryptionCertificate and _mnemonic. A run that must drop the local keys
 * ends in failedToInitialize(), and one that may keep them ends in finishRun(). The functions in
 * EncryptionHelper keep no key state of their own; they pass ciphertext with its tag appended and
 * report failure as an empty value or false.
 */
#include "clientsideencryption.h"

#include "account.h"
#include "clientsideencryptionjobs.h"
#include "utility.h"
#include "creds/abstractcredentials.h"
#include "creds/keychainaccess.h"
#include "gzip.h"
#include "httplogger.h"
#include "mnemonicpromptprovider.h"
#include "networkjobs.h"
#include "theme.h"
#include "tokenslots.h"
#include "wordlist.h"

#include <QBuffer>
#include <QFile>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QLoggingCategory>
#include <QSslCertificateExtension>
#include <QSslKey>
#include <QTimer>
#include <QUuid>

#include <libp11.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <array>

namespace TDC {

// The two sub-categories are used by the RSA helpers near the end, so their messages can be
// filtered apart from the rest. QtInfoMsg as threshold leaves debug messages off unless logging
// rules turn them on.
Q_LOGGING_CATEGORY(lcCse, "cirrane.sync.clientsideencryption", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCseEncryption, "cirrane.sync.clientsideencryption.encryption", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCseDecryption, "cirrane.sync.clientsideencryption.decryption", QtInfoMsg)

// The RSA engine OpenSSL uses by default (null without one). Engines are deprecated in
// OpenSSL 3, but a token's key is still reached through one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
static ENGINE *defaultRsaEngine()
{
    return ENGINE_get_default_RSA();
}
#pragma GCC diagnostic pop

// ---------------------------------------------------------------------------
// Owning handles

void releaseHandle(EVP_PKEY *key)
{
    EVP_PKEY_free(key);
}

void releaseHandle(EVP_PKEY_CTX *context)
{
    EVP_PKEY_CTX_free(context);
}

void releaseHandle(BIO *bio)
{
    // Frees a whole chain, so a BIO pushed onto this one would go with it. The memory BIOs made
    // here are chains of one.
    BIO_free_all(bio);
}

void releaseHandle(X509 *certificate)
{
    X509_free(certificate);
}

void releaseHandle(EVP_CIPHER_CTX *context)
{
    EVP_CIPHER_CTX_free(context);
}

void releaseHandle(PKCS11_ctx_st *context)
{
    // Frees the context alone. A module loaded into it has to be unloaded beforehand, which is the
    // order Pkcs11ContextHandle::reset() keeps.
    PKCS11_CTX_free(context);
}

PKey PKey::readPrivateKey(const BioHandle &bio)
{
    // No passphrase callback is given because privateKeyPem() writes the key unencrypted. Text
    // without a readable private key gives a null PKey and leaves an entry in OpenSSL's error
    // queue.
    return PKey(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
}

PKey PKey::readPublicKey(const BioHandle &bio)
{
    return PKey(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
}

PKey PKey::generate(const PKeyContextHandle &context)
{
    EVP_PKEY *key = nullptr;
    // The context must already have gone through EVP_PKEY_keygen_init and have its key size set,
    // as generateKeyPair() does. Starting from a null pointer makes OpenSSL allocate the key, and
    // freeing a pointer that is still null does nothing.
    if (EVP_PKEY_keygen(context, &key) <= 0) {
        EVP_PKEY_free(key);
        return {};
    }
    return PKey(key);
}

PKey PKey::readHardwareKey(PKCS11_key_st *key)
{
    // The result is a handle and not a copy of the secret: private-key operations on it are
    // carried out by the token. It is therefore usable only while the token's slots and PKCS#11
    // context are alive.
    return PKey(PKCS11_get_private_key(key));
}

PKeyContextHandle PKeyContextHandle::forKey(const PKey &key, ENGINE *engine)
{
    return PKeyContextHandle(EVP_PKEY_CTX_new(key, engine));
}

PKeyContextHandle PKeyContextHandle::forKeyType(int keyTypeId, ENGINE *engine)
{
    return PKeyContextHandle(EVP_PKEY_CTX_new_id(keyTypeId, engine));
}

BioHandle BioHandle::memory()
{
    return BioHandle(BIO_new(BIO_s_mem()));
}

X509Handle X509Handle::readCertificate(const BioHandle &bio)
{
    return X509Handle(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
}

CipherContextHandle CipherContextHandle::create()
{
    return CipherContextHandle(EVP_CIPHER_CTX_new());
}

// The loaded flag is taken away from the source together with the context. If both kept it, the
// module would be unloaded twice.
Pkcs11ContextHandle::Pkcs11ContextHandle(Pkcs11ContextHandle &&other) noexcept
    : _context(std::move(other._context))
    , _loaded(std::exchange(other._loaded, false))
{
}

Pkcs11ContextHandle &Pkcs11ContextHandle::operator=(Pkcs11ContextHandle &&other) noexcept
{
    if (this != &other) {
        // The old module has to be unloaded while its context still exists. Assigning over
        // _context first would free a context with its module loaded, and _loaded would then
        // describe the wrong one.
        reset();
        _context = std::move(other._context);
        _loaded = std::exchange(other._loaded, false);
    }
    return *this;
}

Pkcs11ContextHandle Pkcs11ContextHandle::create()
{
    // The new handle has a context but no module yet. A failed allocation shows up as a null
    // handle, which load() turns into false.
    Pkcs11ContextHandle handle;
    handle._context = OwningHandle<PKCS11_ctx_st>(PKCS11_CTX_new());
    return handle;
}

bool Pkcs11ContextHandle::load(const QByteArray &modulePath)
{
    // The flag records success alone, so after a failed load reset() frees the context without
    // trying to unload a module that was never loaded. PKCS11_CTX_load returns 0 on success.
    _loaded = !isNull() && PKCS11_CTX_load(_context, modulePath.constData()) == 0;
    return _loaded;
}

void Pkcs11ContextHandle::reset()
{
    // Clearing the flag in the same step makes a second reset() harmless. The unload must come
    // before the assignment below, because that assignment frees the context.
    if (std::exchange(_loaded, false)) {
        PKCS11_CTX_unload(_context);
    }
    _context = OwningHandle<PKCS11_ctx_st>();
}

// ---------------------------------------------------------------------------
// Certificate information

namespace {
    const QString emailProtection = QStringLiteral("E-mail Protection");
    const QByteArray extendedKeyUsageOid = QByteArrayLiteral("2.5.29.37");

    // Looks for the extended key usage extension by its OID and then for the purpose by its
    // display text, since the value is read as a list of strings. A certificate without the
    // extension gives false, just like one that lists other purposes.
    bool hasEmailProtection(const QSslCertificate &certificate)
    {
        const auto extensions = certificate.extensions();
        return std::any_of(extensions.cbegin(), extensions.cend(), [](const QSslCertificateExtension &extension) {
            return extension.oid() == QLatin1String(extendedKeyUsageOid)
                && extension.value().toStringList().contains(emailProtection);
        });
    }

    // The bytes are copied into the BIO, so the returned handle does not depend on data staying
    // alive. The length passes through int, which suits the PEM texts and metadata handled here
    // but not input beyond 2 GiB.
    BioHandle memoryWith(const QByteArray &data)
    {
        BioHandle bio = BioHandle::memory();
        BIO_write(bio, data.constData(), int(data.size()));
        return bio;
    }

    X509Handle certificateFromPem(const QByteArray &pem)
    {
        X509Handle certificate = X509Handle::readCertificate(memoryWith(pem));
        // Emptying the error queue here keeps a failed parse from being reported later as the
        // reason of an unrelated OpenSSL or libp11 call.
        if (certificate.isNull()) {
            EncryptionHelper::collectOpenSslErrors();
        }
        return certificate;
    }

    PKey pemToKey(const QByteArray &pem, PKey (*read)(const BioHandle &))
    {
        // The temporary BIO lives until read has returned, which is long enough because the key is
        // parsed out of it and does not refer back to it.
        return read(memoryWith(pem));
    }
} // namespace

CertificateInformation::CertificateInformation()
    : _certificate(QByteArray(), QSsl::Pem)
{
    // With a null certificate this only lowers the four validity flags. canEncrypt() is still
    // false, because it asks for a token certificate or a non-null certificate before it looks at
    // the flags.
    checkEncryptionCertificate();
}

// The record pointer belongs to the token's slot list and not to this object. Holding a share of
// tokenSlots keeps that memory alive for as long as any copy of this object exists; without it the
// pointer would dangle once the slots were released.
CertificateInformation::CertificateInformation(PKCS11_cert_st *hardwareCertificate,
                                               const QSslCertificate &certificate, const TokenSlotList &tokenSlots)
    : _hardwareCertificate(hardwareCertificate)
    , _tokenSlots(tokenSlots)
    , _certificate(certificate)
    , _certificateType(FolderMetadata::CertificateType::HardwareCertificate)
{
    checkEncryptionCertificate();
}

CertificateInformation::CertificateInformation(FolderMetadata::CertificateType certificateType,
                                               const QByteArray &privateKey, const QSslCertificate &certificate)
    : _certificate(certificate)
    , _certificateType(certificateType)
{
    if (!privateKey.isEmpty()) {
        _privateKeyData = privateKey;
    }
    // Only the hardware type goes through the chain and date check here. For the software type all
    // four flags are lowered, so canEncrypt() comes down to the certificate being non-null, and
    // its signature is checked separately in checkServerPublicKeyValidity().
    switch (certificateType) {
    case FolderMetadata::CertificateType::SoftwareCirraneCertificate:
        // The user's own certificate from the server: trusted as it is.
        _certificateExpired = false;
        _certificateNotYetValid = false;
        _certificateRevoked = false;
        _certificateInvalid = false;
        break;
    case FolderMetadata::CertificateType::HardwareCertificate:
        checkEncryptionCertificate();
        break;
    }
}

bool CertificateInformation::canEncrypt() const
{
    // One raised flag is enough to refuse. An expired token certificate thus cannot encrypt, yet
    // its private key can still be fetched through getEvpPrivateKey() for decryption, which does
    // not look at the flags.
    return (getPkcs11Certificate() || !_certificate.isNull()) && !_certificateExpired && !_certificateNotYetValid
        && !_certificateRevoked && !_certificateInvalid;
}

QList<QSslError> CertificateInformation::verify() const
{
    // Collects the errors afresh without touching the stored flags. A missing e-mail protection
    // purpose is added to this list only; checkEncryptionCertificate() does not test for it, so it
    // does not make canEncrypt() false.
    QList<QSslError> errors = QSslCertificate::verify({_certificate});
    if (!hasEmailProtection(_certificate)) {
        errors.append(QSslError(QSslError::InvalidPurpose, _certificate));
    }
    return errors;
}

// The public half comes out of the certificate for both kinds of storage, so encrypting to a token
// certificate takes nothing from the token's key object. A null key leads to PEM that cannot be
// read and so to a null PKey, which the caller has to expect.
PKey CertificateInformation::getEvpPublicKey() const
{
    const QSslKey publicKey = _certificate.publicKey();
    if (publicKey.isNull()) {
        qCWarning(lcCse) << "Public key is null. Could not encrypt.";
    }
    return pemToKey(publicKey.toPem(), &PKey::readPublicKey);
}

PKey CertificateInformation::getEvpPrivateKey() const
{
    // A token certificate takes precedence over stored key bytes. When the token has no key for it
    // the result is a null PKey, and decryptStringAsymmetric() tests for that before it starts.
    if (PKCS11_cert_st *hardwareCertificate = getPkcs11Certificate()) {
        PKCS11_KEY *key = PKCS11_find_key(hardwareCertificate);
        return key ? PKey::readHardwareKey(key) : PKey();
    }
    if (_privateKeyData.isEmpty()) {
        qCWarning(lcCse) << "Private key is empty. Could not encrypt.";
    }
    return pemToKey(_privateKeyData, &PKey::readPrivateKey);
}

void CertificateInformation::clear()
{
    // The raw record pointer is dropped before the slot list, because releasing the last share of
    // the list frees the record it points to.
    _hardwareCertificate = nullptr;
    _tokenSlots.reset();
    _privateKeyData.clear();
    _certificate = QSslCertificate(QByteArray(), QSsl::Pem);
    // The flags are raised here, whereas a default-constructed object has them lowered.
    // canEncrypt() is false in both states, but code that reads the flags directly, such as
    // setEncryptionCertificate(), sees a difference.
    _certificateExpired = true;
    _certificateNotYetValid = true;
    _certificateRevoked = true;
    _certificateInvalid = true;
}

QByteArray CertificateInformation::sha256Fingerprint() const
{
    // The digest is kept as base64 and not as hex, so 32 bytes become 44 characters. Fingerprints
    // are compared as these exact bytes, which means that one from another source must use the
    // same form.
    return _certificate.digest(QCryptographicHash::Sha256).toBase64();
}

void CertificateInformation::checkEncryptionCertificate()
{
    // The flags are lowered first so that a second check does not inherit the result of an earlier
    // one. Several can be raised by one pass, as each error in the list is handled by itself.
    _certificateExpired = false;
    _certificateNotYetValid = false;
    _certificateRevoked = false;
    _certificateInvalid = false;

    if (_certificate.isNull()) {
        // Qt finds nothing wrong with a null certificate, but only after reading every CA
        // certificate of the system (about a second), and every account starts with one.
        return;
    }
    const auto errors = QSslCertificate::verify({_certificate});
    for (const auto &error : errors) {
        qCWarning(lcCse) << "certificate validation error" << error;
        switch (error.error()) {
        case QSslError::NoError:
            break;
        case QSslError::CertificateExpired:
            _certificateExpired = true;
            break;
        case QSslError::CertificateNotYetValid:
            _certificateNotYetValid = true;
            break;
        case QSslError::CertificateRevoked:
            _certificateRevoked = true;
            break;
        // Errors without a flag of their own end up here, for example an issuer that is not among
        // the known CA certificates. That is why the token path adds the system's roots before it
        // looks at certificates.
        default:
            _certificateInvalid = true;
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// One certificate as a value

CirraneSslCertificate::CirraneSslCertificate()
    : _certificate(QByteArray(), QSsl::Pem)
{
}

CirraneSslCertificate::CirraneSslCertificate(const QSslCertificate &certificate)
    : _certificate(certificate)
{
}

CirraneSslCertificate::CirraneSslCertificate(QSslCertificate &&certificate)
    : _certificate(std::move(certificate))
{
}

CirraneSslCertificate::CirraneSslCertificate(const CirraneSslCertificate &other) = default;

CirraneSslCertificate &CirraneSslCertificate::operator=(const CirraneSslCertificate &other)
{
    if (this != &other) {
        _certificate = other._certificate;
    }
    return *this;
}

CirraneSslCertificate &CirraneSslCertificate::operator=(CirraneSslCertificate &&other) noexcept
{
    if (this != &other) {
        _certificate = std::move(other._certificate);
    }
    return *this;
}

CirraneSslCertificate::~CirraneSslCertificate() = default;

// ---------------------------------------------------------------------------
// Key manager

namespace {
    const QString certificateSuffix = QStringLiteral("_e2e-certificate");
    const QString publicKeySuffix = QStringLiteral("_e2e-public");
    const QString privateKeySuffix = QStringLiteral("_e2e-private");
    const QString mnemonicSuffix = QStringLiteral("_e2e-mnemonic");
    const QString sharingSuffix = QStringLiteral("_sharing");
    constexpr int okStatus = 200;
    constexpr int notFoundStatus = 404;
    // The length must fit in one RSA block. With a 2048-bit key the block is 256 bytes, of which
    // OAEP with SHA-256 leaves 256 - 2*32 - 2 = 190 for data and PKCS#1 v1.5 leaves 245, so 64
    // bytes fit both.
    constexpr int selfTestLength = 64;
    constexpr int validationRetries = 1;

    // An entry that exists but is empty counts as missing, because it can restore nothing. Other
    // read errors are not "missing": endsOnReadError() has to be asked first, or a locked keychain
    // would fall through as a found entry.
    bool isMissing(const Platform::KeychainReply &reply)
    {
        return reply.error == Platform::KeychainReply::EntryNotFound
            || (reply.error == Platform::KeychainReply::NoError && reply.data.isEmpty());
    }

    bool deletionSucceeded(const Platform::KeychainReply &reply)
    {
        // An entry that was not there is as good as deleted. Without this, forgetting an account
        // that never stored one of the entries would be reported as a failure.
        return reply.error == Platform::KeychainReply::NoError || reply.error == Platform::KeychainReply::EntryNotFound;
    }

    QJsonObject ocsData(const QJsonDocument &json)
    {
        // A level that is absent or of another type turns into an empty object, so a malformed
        // answer yields empty values for the callers to test and not an error.
        return json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    }

    // The "users" query value: the ids as a compact JSON array, percent-encoded.
    QUrlQuery usersQuery(const QStringList &userIds)
    {
        // For the ids bob and ann the JSON is ["bob","ann"] and the query value becomes
        // %5B%22bob%22%2C%22ann%22%5D. Ids outside ASCII are UTF-8 in the JSON, and after the
        // encoding only Latin-1 characters are left to convert.
        const QByteArray list = QJsonDocument(QJsonArray::fromStringList(userIds)).toJson(QJsonDocument::Compact);
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("users"), QString::fromLatin1(list.toPercentEncoding()));
        return query;
    }

    // The "private-key" answer carries the user's encrypted key: it stays out of the HTTP trace.
    class SensitiveJsonApiJob : public JsonApiJob
    {
    public:
        using JsonApiJob::JsonApiJob;

        void start() override
        {
            // The attribute must be on the request before the base class sends it; set afterwards,
            // it would come too late for the logger.
            request().setAttribute(HttpLogger::SensitiveBodyAttribute, true);
            JsonApiJob::start();
        }
    };

    // Answers one question, whether this key made the certificate's signature. Dates, names and
    // chain are not looked at. An unreadable key, such as the empty one that stands for a failed
    // fetch, gives false. The queue is emptied at the end because a failed verification leaves
    // errors behind.
    bool signedBy(const QSslCertificate &certificate, const QByteArray &publicKeyPem)
    {
        const PKey key = PKey::readPublicKey(memoryWith(publicKeyPem));
        const X509Handle x509 = X509Handle::readCertificate(memoryWith(certificate.toPem()));
        const bool valid = !key.isNull() && !x509.isNull() && X509_verify(x509, key) == 1;
        EncryptionHelper::collectOpenSslErrors();
        return valid;
    }
} // namespace

ClientSideEncryption::ClientSideEncryption()
{
    // Registering the types under these names lets signals that carry them be delivered through
    // queued connections, where Qt has to copy the arguments by type name.
    qRegisterMetaType<CirraneSslCertificate>("CirraneSslCertificate");
    qRegisterMetaType<QHash<QString, CirraneSslCertificate>>("QHash<QString,CirraneSslCertificate>");
    qRegisterMetaType<ClientSideEncryption::EncryptionErrorType>("ClientSideEncryption::EncryptionErrorType");
}

ClientSideEncryption::~ClientSideEncryption() = default;

bool ClientSideEncryption::isInitialized() const
{
    // A token with a usable key needs no mnemonic. For keys in software the mnemonic is the sign
    // that they are unlocked, so it has to be set before anything that goes through the RSA
    // helpers, which refuse to work otherwise.
    return useTokenBasedEncryption() || !_mnemonic.isEmpty();
}

bool ClientSideEncryption::canEncrypt() const
{
    if (!isInitialized()) {
        return false;
    }
    // For software keys being initialized is enough; the validity flags are consulted for token
    // certificates only.
    return !useTokenBasedEncryption() || _encryptionCertificate.canEncrypt();
}

bool ClientSideEncryption::userCertificateNeedsMigration() const
{
    // True when a token is present with its key but its certificate can no longer encrypt, for
    // instance after it expired. Without a token the answer is false, whatever the state of the
    // certificate.
    return isInitialized() && useTokenBasedEncryption() && !_encryptionCertificate.canEncrypt();
}

QSslKey ClientSideEncryption::getPublicKey() const
{
    return _encryptionCertificate.getCertificate().publicKey();
}

const QSslCertificate &ClientSideEncryption::getCertificate() const
{
    return _encryptionCertificate.certificate();
}

const QByteArray &ClientSideEncryption::getPrivateKey() const
{
    return _encryptionCertificate.privateKeyData();
}

void ClientSideEncryption::setPrivateKey(const QByteArray &privateKey)
{
    _encryptionCertificate.setPrivateKeyData(privateKey);
}

QByteArray ClientSideEncryption::certificateSha256Fingerprint() const
{
    return _encryptionCertificate.sha256Fingerprint();
}

CertificateInformation ClientSideEncryption::getCertificateInformationByFingerprint(const QByteArray &fingerprint) const
{
    return getTokenCertificateByFingerprint(fingerprint);
}

CertificateInformation ClientSideEncryption::getTokenCertificateByFingerprint(const QByteArray &fingerprint) const
{
    // The current certificate is tried first and then the others found on the token, so data made
    // for another of the user's certificates can still be matched to its key. An unknown
    // fingerprint gives a default object with a null certificate, whose canEncrypt() is false.
    if (_encryptionCertificate.sha256Fingerprint() == fingerprint) {
        return _encryptionCertificate;
    }
    for (const auto &certificate : _otherCertificates) {
        if (certificate.sha256Fingerprint() == fingerprint) {
            return certificate;
        }
    }
    return {};
}

bool ClientSideEncryption::useTokenBasedEncryption() const
{
    // A certificate without a matching private key on the token does not count. The question is
    // put to libp11 on each call, so the answer follows the current state of
    // _encryptionCertificate.
    PKCS11_cert_st *certificate = _encryptionCertificate.getPkcs11Certificate();
    return certificate && PKCS11_find_key(certificate);
}

int ClientSideEncryption::paddingMode() const
{
    // The mode depends on the certificate in use at the moment of the call. Data must be decrypted
    // with the padding it was encrypted with, so a value encrypted in software mode cannot be
    // opened with the token's mode.
    return useTokenBasedEncryption() ? RSA_PKCS1_PADDING : RSA_PKCS1_OAEP_PADDING;
}

ENGINE *ClientSideEncryption::sslEngine() const
{
    return defaultRsaEngine();
}

void ClientSideEncryption::setCertificate(const QSslCertificate &certificate)
{
    replaceCertificate(certificate);
}

void ClientSideEncryption::replaceCertificate(const QSslCertificate &certificate)
{
    // The type is decided from the certificate that is about to be replaced, and the private key
    // bytes are carried over. That matters when a new pair is made: the private key is set first
    // and the signed certificate arrives later, and without the carry-over the key would be lost
    // at that point.
    const auto type = useTokenBasedEncryption() ? FolderMetadata::CertificateType::HardwareCertificate
                                                : FolderMetadata::CertificateType::SoftwareCirraneCertificate;
    _encryptionCertificate = CertificateInformation(type, _encryptionCertificate.getPrivateKeyData(), certificate);
}

bool ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorString)
{
    // The texts are matched with their colons because OpenSSL prints an error as fields separated
    // by colons, and the reason is one whole field. This classification decides whether an RSA
    // operation is tried again or given up.
    return errorString.contains(":Device removed:") || errorString.contains(":Session handle invalid:")
        || errorString.contains(":Object handle invalid:");
}

// Start-up

void ClientSideEncryption::initialize(QWidget *settingsDialog)
{
    qCInfo(lcCse) << "Initializing";
    const AccountPtr owner = account();
    if (!owner || !owner->capabilities().clientSideEncryptionAvailable()) {
        qCInfo(lcCse) << "No Client side encryption available on server.";
        finishRun();
        return;
    }
    // Both belong to a single run. The server key is fetched again at most once per run because
    // withServerKey() reuses it, so keeping the one from an earlier run would check certificates
    // against a key the server may have replaced.
    _validationRetries = 0;
    _serverPublicKey.clear();
    if (owner->enforceUseHardwareTokenEncryption()) {
        addExtraRootCertificates();
        // With a token already chosen the run goes straight to it. Otherwise the token search is
        // started, which needs permission to create keys as well as to ask the user; if either is
        // missing the run ends and nothing is deleted.
        if (_usbTokenInformation.isSetup()) {
            initializeHardwareTokenEncryption(settingsDialog);
        } else if (owner->e2eEncryptionKeysGenerationAllowed() && owner->askUserForMnemonic()) {
            emit startingDiscoveryEncryptionUsbToken();
            auto *watcher = new QFutureWatcher<void>(this);
            connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, settingsDialog] {
                // The end of the search is announced only after the PIN prompt has closed.
                completeHardwareTokenInitialization(settingsDialog);
                watcher->deleteLater();
                emit finishedDiscoveryEncryptionUsbToken();
            });
            watcher->setFuture(_usbTokenInformation.searchForCertificates(owner));
        } else {
            finishRun();
        }
        return;
    }
    fetchCertificateFromKeyChain();
}

void ClientSideEncryption::addExtraRootCertificates()
{
    // Qt's certificate verification takes its roots from the default configuration, so the system
    // CAs are added there before token certificates are judged. The default configuration is
    // shared by the whole process, so the change also reaches connections created later that use
    // it.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    for (const QSslCertificate &certificate : QSslConfiguration::systemCaCertificates()) {
        qCDebug(lcCse) << "found certificate" << certificate.subjectDisplayName() << certificate.issuerDisplayName()
                       << "from store" << QStringLiteral("CA");
        configuration.addCaCertificate(certificate);
    }
    QSslConfiguration::setDefaultConfiguration(configuration);
    qCDebug(lcCse) << "existing CA certificates";
    for (const QSslCertificate &certificate : QSslConfiguration::defaultConfiguration().caCertificates()) {
        qCDebug(lcCse) << certificate.subjectDisplayName() << certificate.issuerDisplayName();
    }
}

QString ClientSideEncryption::ownEntry(const QString &suffix) const
{
    // Builds the keychain name for one of the user's own entries, for example the user name
    // followed by "_e2e-private", together with the server URL and account id. Reads, writes and
    // removals must all go through here to meet the same entry. The account and its credentials
    // have to exist.
    const AccountPtr owner = account();
    return AbstractCredentials::keychainKey(owner->url().toString(), owner->credentials()->user() + suffix,
                                            owner->id(), QString());
}

bool ClientSideEncryption::endsOnReadError(const Platform::KeychainReply &incoming, const char *entry)
{
    // Separates "there is no such entry" from "the keychain could not be read". In the second case
    // the run ends with the stored keys untouched; treating it as missing would send the run to
    // the server and could end in forgetting keys that are merely unreachable.
    if (incoming.error == Platform::KeychainReply::NoError || incoming.error == Platform::KeychainReply::EntryNotFound) {
        return false;
    }
    qCWarning(lcCse) << "Could not read the" << entry << "from the keychain:" << incoming.errorString;
    finishRun();
    return true;
}

void ClientSideEncryption::fetchCertificateFromKeyChain()
{
    // Start of the restoring chain: certificate, private key, mnemonic, and last a check that the
    // server still holds the keys. A missing private key or mnemonic forgets the local data and
    // restarts from the server.
    KeychainAccess::read(ownEntry(certificateSuffix), this, &ClientSideEncryption::publicCertificateFetched);
}

void ClientSideEncryption::publicCertificateFetched(const Platform::KeychainReply &incoming)
{
    if (endsOnReadError(incoming, "certificate")) {
        return;
    }
    if (isMissing(incoming)) {
        fetchPublicKeyFromKeyChain();
        return;
    }
    replaceCertificate(QSslCertificate(incoming.data, QSsl::Pem));
    // An entry that no longer parses as a certificate is handled like one that is absent, so a
    // damaged entry does not end the run.
    if (getCertificate().isNull()) {
        fetchPublicKeyFromKeyChain();
        return;
    }
    qCInfo(lcCse) << "Public key fetched from keychain";
    KeychainAccess::read(ownEntry(privateKeySuffix), this, &ClientSideEncryption::privateKeyFetched);
}

void ClientSideEncryption::fetchPublicKeyFromKeyChain()
{
    KeychainAccess::read(ownEntry(publicKeySuffix), this, &ClientSideEncryption::publicKeyFetched);
}

void ClientSideEncryption::publicKeyFetched(const Platform::KeychainReply &incoming)
{
    if (endsOnReadError(incoming, "public key")) {
        return;
    }
    // The stored public key is only tested for being readable; its value is not kept. If it is
    // missing or unreadable, the certificate is asked of the server.
    if (isMissing(incoming) || QSslKey(incoming.data, QSsl::Rsa, QSsl::Pem, QSsl::PublicKey).isNull()) {
        getPublicKeyFromServer();
        return;
    }
    KeychainAccess::read(ownEntry(privateKeySuffix), this, &ClientSideEncryption::privateKeyFetched);
}

void ClientSideEncryption::privateKeyFetched(const Platform::KeychainReply &incoming)
{
    if (endsOnReadError(incoming, "private key")) {
        return;
    }
    if (isMissing(incoming)) {
        // A certificate without its private key is of no use. The local remains are dropped so
        // that the state is empty when the server's answer arrives, and the server's encrypted
        // copy can then be fetched.
        forgetSensitiveData();
        getPublicKeyFromServer();
        return;
    }
    setPrivateKey(incoming.data);
    qCInfo(lcCse) << "Private key fetched from keychain";
    KeychainAccess::read(ownEntry(mnemonicSuffix), this, &ClientSideEncryption::mnemonicKeyFetched);
}

void ClientSideEncryption::mnemonicKeyFetched(const Platform::KeychainReply &incoming)
{
    if (endsOnReadError(incoming, "mnemonic")) {
        return;
    }
    const QString mnemonic = QString::fromUtf8(incoming.data);
    // Without the mnemonic isInitialized() would stay false even though the private key is there,
    // so this is treated like a missing key and the run restarts from the server.
    if (isMissing(incoming) || mnemonic.isEmpty()) {
        forgetSensitiveData();
        getPublicKeyFromServer();
        return;
    }
    setMnemonic(mnemonic);
    qCInfo(lcCse) << "Mnemonic key fetched from keychain";
    checkServerHasSavedKeys();
}

// Server steps

void ClientSideEncryption::request(const QString &resource, JsonDone done, const QUrlQuery &query, bool sensitive)
{
    const AccountPtr owner = account();
    const QString path = e2eeBaseUrl(owner) + resource;
    // The job gets this object as parent, so it cannot outlive it, and the callbacks may capture
    // this. The sensitive variant differs only in keeping the body out of the HTTP trace.
    JsonApiJob *job = sensitive ? new SensitiveJsonApiJob(owner, path, this) : new JsonApiJob(owner, path, this);
    if (!query.isEmpty()) {
        job->addQueryParams(query);
    }
    // The job itself is the context of the connection, so the callback and what it captured go
    // away with the job. A callback runs when the answer is in, not before request() returns to
    // its caller's flow of steps.
    connect(job, &JsonApiJob::jsonReceived, job, std::move(done));
    job->start();
}

void ClientSideEncryption::checkServerHasSavedKeys()
{
    // The two helpers keep apart what the answers mean. A 404 says that the keys are gone and the
    // local ones are deleted; another status, such as a server error or no connection, says
    // nothing about the keys and leaves them alone.
    const auto keysAreMissing = [this] {
        qCInfo(lcCse) << "server is missing keys. deleting local keys";
        failedToInitialize();
    };
    const auto noAnswer = [this](int statusCode) {
        qCWarning(lcCse) << "Could not check the keys on the server, keeping the local keys:" << statusCode;
        finishRun();
    };
    request(QStringLiteral("public-key"), [this, keysAreMissing, noAnswer](const QJsonDocument &, int publicKeyStatus) {
        if (publicKeyStatus != okStatus) {
            publicKeyStatus == notFoundStatus ? keysAreMissing() : noAnswer(publicKeyStatus);
            return;
        }
        // Both halves must be on the server, so the second question is asked only after the first
        // was answered with 200. Only the status of the private key matters here, yet the answer
        // carries the encrypted key and is therefore requested as sensitive.
        request(
            QStringLiteral("private-key"),
            [this, keysAreMissing, noAnswer](const QJsonDocument &, int privateKeyStatus) {
                if (privateKeyStatus == okStatus) {
                    finishRun();
                } else {
                    privateKeyStatus == notFoundStatus ? keysAreMissing() : noAnswer(privateKeyStatus);
                }
            },
            {}, true);
    });
}

void ClientSideEncryption::getPublicKeyFromServer()
{
    request(QStringLiteral("public-key"), [this](const QJsonDocument &json, int statusCode) {
        const AccountPtr owner = account();
        if (statusCode == okStatus) {
            const QJsonObject keys = ocsData(json).value(QStringLiteral("public-keys")).toObject();
            if (!keys.contains(owner->davUser())) {
                qCWarning(lcCse) << "The server's public keys hold no certificate for" << owner->davUser()
                                 << "but for" << keys.keys();
            }
            // When the answer has no entry for this user the text is empty and the certificate
            // null. No special case is needed: the validation that follows cannot parse a null
            // certificate and goes to retryOrGiveUpValidation().
            const QString pem = keys.value(owner->davUser()).toString();
            replaceCertificate(QSslCertificate(pem.toLocal8Bit(), QSsl::Pem));
            fetchAndValidatePublicKeyFromServer();
        } else if (statusCode == notFoundStatus) {
            qCDebug(lcCse) << "No public key on the server";
            // A new pair is made only when the server said that there is no key and the account
            // allows it. Making one on another status could replace keys that exist but could not
            // be reached.
            if (owner->e2eEncryptionKeysGenerationAllowed()) {
                generateKeyPair();
                return;
            }
            qCDebug(lcCse) << "User did not allow E2E keys generation.";
            failedToInitialize();
        } else {
            // Only a definite "no key" forgets: an offline start keeps everything for the next try.
            qCWarning(lcCse) << "Error while requesting public key: " << statusCode;
            finishRun();
        }
    });
}

void ClientSideEncryption::fetchAndValidatePublicKeyFromServer()
{
    request(QStringLiteral("server-key"), [this](const QJsonDocument &json, int statusCode) {
        if (statusCode != okStatus) {
            qCWarning(lcCse) << "Error while requesting server public key: " << statusCode;
            finishRun();
            return;
        }
        const QByteArray serverKey = ocsData(json).value(QStringLiteral("public-key")).toString().toLatin1();
        // The certificate must be signed by the server's key before anything is done with it.
        // _serverPublicKey is stored only after this check, so a key that failed it is not reused
        // by withServerKey().
        if (!checkServerPublicKeyValidity(serverKey)) {
            qCWarning(lcCse) << "Error invalid server public key";
            retryOrGiveUpValidation();
            return;
        }
        _serverPublicKey = serverKey;
        // Two flows meet here. After a fetched certificate there is no private key yet, so the
        // encrypted one is downloaded. After signedCertificateReceived() the new private key is
        // already in memory, so it is encrypted and uploaded.
        if (getPrivateKey().isEmpty()) {
            getPrivateKeyFromServer();
        } else {
            encryptPrivateKey();
        }
    });
}

void ClientSideEncryption::retryOrGiveUpValidation()
{
    // With a limit of 1, the first failure finds 0 >= 1 false, raises the counter to 1, forgets
    // the local data and fetches again. A second failure finds 1 >= 1 true and gives up. The limit
    // is what keeps a server with a lasting mismatch from causing an endless loop.
    if (_validationRetries >= validationRetries) {
        qCWarning(lcCse) << "The certificate on the server does not validate; giving up";
        failedToInitialize();
        return;
    }
    ++_validationRetries;
    forgetSensitiveData();
    getPublicKeyFromServer();
}

bool ClientSideEncryption::checkServerPublicKeyValidity(const QByteArray &serverPublicKeyString) const
{
    // The certificate is parsed with OpenSSL first, so that an unreadable certificate and a wrong
    // signature are logged as different problems. Both give false.
    if (certificateFromPem(getCertificate().toPem()).isNull()) {
        qCInfo(lcCse) << "Client certificate is invalid. Could not check it against the server public key";
        return false;
    }
    if (!signedBy(getCertificate(), serverPublicKeyString)) {
        qCInfo(lcCse) << "Client certificate is not valid against the server public key";
        return false;
    }
    qCDebug(lcCse) << "Client certificate is valid against server public key";
    return true;
}

void ClientSideEncryption::getPrivateKeyFromServer()
{
    request(
        QStringLiteral("private-key"),
        [this](const QJsonDocument &json, int statusCode) {
            if (statusCode == okStatus) {
                decryptPrivateKey(ocsData(json).value(QStringLiteral("private-key")).toString().toLocal8Bit());
            } else if (statusCode == notFoundStatus) {
                // The status ends the run without deleting anything, unlike the same status in
                // checkServerHasSavedKeys(). The certificate is there but the setup was not
                // completed, and the log says so.
                qCWarning(lcCse) << "No private key on the server: setup is incomplete.";
                finishRun();
            } else {
                qCWarning(lcCse) << "Error while requesting private key: " << statusCode;
                finishRun();
            }
        },
        {}, true);
}

void ClientSideEncryption::decryptPrivateKey(const QByteArray &key)
{
    const AccountPtr owner = account();
    // Being forbidden to ask forgets the local data, whereas having no prompt to ask with only
    // ends the run. The second is a matter of how the program is running and may differ next time.
    if (!owner->askUserForMnemonic()) {
        qCDebug(lcCse) << "Not allowed to ask user for mnemonic";
        failedToInitialize();
        return;
    }
    MnemonicPromptProvider *prompt = MnemonicPromptProvider::instance();
    if (!prompt) {
        qCWarning(lcCse) << "Nobody can be asked for the end-to-end encryption passphrase";
        finishRun();
        return;
    }
    const QString title = tr("Enter E2E passphrase");
    // The placeholders start at %2, which works because arg() fills the lowest number first: the
    // user name goes to %2 and the account to %3. Both are escaped because the label is rich text
    // and a name may contain characters such as "<".
    const QString label = tr("Please enter your end-to-end encryption passphrase:<br><br>Username: %2<br>Account: %3<br>")
                              .arg(Utility::escape(owner->credentials()->user()), Utility::escape(owner->displayName()));
    QString text;
    while (true) {
        // The prompt is shown again after a wrong passphrase, with the last text offered for
        // correction. Only a correct passphrase or cancelling leaves the loop, and cancelling
        // counts as a failed set-up that drops what was gathered so far.
        const std::optional<QString> typed = prompt->askForMnemonic(title, label, text);
        if (!typed) {
            qCDebug(lcCse) << "Cancelled";
            failedToInitialize();
            return;
        }
        text = *typed;
        // This has to come before the self-test below: the RSA helpers refuse to work while
        // isInitialized() is false, and for software keys that depends on the mnemonic. Moved
        // after the test, even the right passphrase would be rejected.
        setMnemonic(text);
        // Case and spaces do not matter, so "Apple tree" and "appletree" give the same key.
        // encryptPrivateKey() normalises in the same way, and the two must stay alike or stored
        // keys could no longer be opened.
        const QString passphrase = text.toLower().remove(QLatin1Char(' '));
        const QByteArray salt = EncryptionHelper::extractPrivateKeySalt(key);
        // Each derivation takes a noticeable while; an older one is made only when the newer fails.
        QByteArray privateKey;
        for (const auto derive : {&EncryptionHelper::generatePassword, &EncryptionHelper::deprecatedSha1GeneratePassword,
                                  &EncryptionHelper::deprecatedGeneratePassword}) {
            privateKey = EncryptionHelper::decryptPrivateKey(derive(passphrase, salt), key);
            // An empty result means that the authentication tag did not match, so this derivation
            // did not make the key. A wrong passphrase goes through all three derivations before
            // the user is asked again.
            if (!privateKey.isEmpty()) {
                break;
            }
        }
        setPrivateKey(privateKey);
        // Decrypting proves that the passphrase was right, but not that the key belongs to the
        // certificate. The round trip through RSA proves that too, and nothing is written to the
        // keychain before it succeeds.
        if (!privateKey.isNull() && checkEncryptionIsWorking(_encryptionCertificate)) {
            writePrivateKey();
            writeCertificate();
            writeMnemonic([] {});
            finishRun();
            return;
        }
    }
}

// Other users' certificates

void ClientSideEncryption::withServerKey(std::function<void(const QByteArray &)> then)
{
    // With the key at hand then runs at once, inside this call; otherwise it runs later from the
    // answer. Callers must therefore not rely on code placed after withServerKey() running before
    // or after their continuation.
    if (!_serverPublicKey.isEmpty()) {
        then(_serverPublicKey);
        return;
    }
    request(QStringLiteral("server-key"), [this, then](const QJsonDocument &json, int statusCode) {
        if (statusCode != okStatus) {
            qCWarning(lcCse) << "Error while requesting server public key: " << statusCode;
            // The continuation is called on failure too, with an empty key. No signature verifies
            // against that, so the caller drops the certificates and still sends its signal, and
            // nobody is left waiting.
            then({});
            return;
        }
        _serverPublicKey = ocsData(json).value(QStringLiteral("public-key")).toString().toLatin1();
        then(_serverPublicKey);
    });
}

bool ClientSideEncryption::isValidUserCertificate(const QSslCertificate &certificate, const QString &userId,
                                                  const QByteArray &serverKey) const
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QStringList commonNames = certificate.subjectInfo(QSslCertificate::CommonName);
    // The order of the tests matters: first() may only be called once the list is known to hold
    // one name. Exactly one common name equal to the user id is required, so a certificate issued
    // to somebody else, or naming several people, is refused. Both ends of the validity period are
    // included.
    const bool valid = !certificate.isNull() && signedBy(certificate, serverKey) && commonNames.size() == 1
        && commonNames.first() == userId && certificate.effectiveDate() <= now && now <= certificate.expiryDate();
    if (!valid) {
        qCWarning(lcCse) << "Dropping a certificate that the server did not sign for" << userId
                         << "or that is not valid now";
    }
    return valid;
}

void ClientSideEncryption::getUsersPublicKeyFromServer(const QStringList &userIds)
{
    qCInfo(lcCse) << "Retrieving public keys from server, for users:" << userIds;
    request(
        QStringLiteral("public-key"),
        [this, userIds](const QJsonDocument &json, int statusCode) {
            if (statusCode != okStatus) {
                if (statusCode == notFoundStatus) {
                    qCInfo(lcCse) << "No public key on the server";
                } else {
                    qCInfo(lcCse) << "Error while requesting public keys for users: " << statusCode;
                }
                // An empty result is sent on failure so that the receiver is always answered. It
                // cannot tell from the signal whether a user has no certificate or the request
                // failed.
                emit certificatesFetchedFromServer({});
                return;
            }
            const QJsonObject keys = ocsData(json).value(QStringLiteral("public-keys")).toObject();
            withServerKey([this, keys, userIds](const QByteArray &serverKey) {
                QHash<QString, CirraneSslCertificate> results;
                for (auto it = keys.constBegin(); it != keys.constEnd(); ++it) {
                    // A certificate is accepted only for a user who was asked about. Otherwise an
                    // answer could bring in certificates for people the caller did not intend to
                    // share with.
                    if (!userIds.contains(it.key())) {
                        qCWarning(lcCse) << "Ignoring the certificate of" << it.key()
                                         << "that the server sent unasked; asked for:" << userIds;
                        continue;
                    }
                    QSslCertificate certificate(it.value().toString().toLocal8Bit(), QSsl::Pem);
                    if (isValidUserCertificate(certificate, it.key(), serverKey)) {
                        results.insert(it.key(), CirraneSslCertificate(std::move(certificate)));
                    }
                }
                emit certificatesFetchedFromServer(results);
            });
        },
        usersQuery(userIds));
}

void ClientSideEncryption::fetchCertificateFromKeyChain(const QString &userId)
{
    const AccountPtr owner = account();
    // For the user bob the name begins with "bob_e2e-certificate_sharing". The suffix keeps
    // another user's certificate apart from the account's own entry. writeCertificate() for a user
    // builds the same name, and the two must stay equal.
    const QString key =
        AbstractCredentials::keychainKey(owner->url().toString(), userId + certificateSuffix + sharingSuffix, userId, QString());
    KeychainAccess::read(key, this, [userId](ClientSideEncryption *e2e, const Platform::KeychainReply &reply) {
        e2e->publicKeyFetchedForUserId(userId, reply);
    });
}

void ClientSideEncryption::publicKeyFetchedForUserId(const QString &userId, const Platform::KeychainReply &incoming)
{
    if (incoming.error != Platform::KeychainReply::NoError || incoming.data.isEmpty()) {
        // A null certificate is the signal's way of saying that nothing usable was found. A read
        // error and a missing entry are not told apart here, because the certificate can be
        // fetched from the server again.
        emit certificateFetchedFromKeychain(QSslCertificate(QByteArray(), QSsl::Pem));
        return;
    }
    const QSslCertificate certificate(incoming.data, QSsl::Pem);
    // A certificate that was valid when it was stored is checked again, since it may have expired
    // or the server's key may have changed in the meantime.
    withServerKey([this, certificate, userId](const QByteArray &serverKey) {
        emit certificateFetchedFromKeychain(isValidUserCertificate(certificate, userId, serverKey)
                                                ? certificate
                                                : QSslCertificate(QByteArray(), QSsl::Pem));
    });
}

// Keychain writes

void ClientSideEncryption::writeMnemonic(std::function<void()> continuation)
{
    // The continuation runs only once the mnemonic is stored. A failed write ends the set-up,
    // because without the mnemonic the next start could not restore the keys and would forget
    // them.
    KeychainAccess::writeText(ownEntry(mnemonicSuffix), _mnemonic, this, [this, continuation](const Platform::KeychainReply &reply) {
        if (reply.error != Platform::KeychainReply::NoError) {
            failedToInitialize();
            return;
        }
        continuation();
    });
}

void ClientSideEncryption::writePrivateKey()
{
    // The write is reported but nothing waits for it. The new-key flow uses writeKeyPair()
    // instead, which goes on only after the write succeeded.
    KeychainAccess::write(ownEntry(privateKeySuffix), getPrivateKey(), this, [](const Platform::KeychainReply &reply) {
        if (reply.error == Platform::KeychainReply::NoError) {
            qCInfo(lcCse) << "Private key stored in keychain";
        }
    });
}

void ClientSideEncryption::writeCertificate()
{
    KeychainAccess::write(ownEntry(certificateSuffix), getCertificate().toPem(), this, [](const Platform::KeychainReply &reply) {
        if (reply.error == Platform::KeychainReply::NoError) {
            qCInfo(lcCse) << "Certificate stored in keychain";
        }
    });
}

void ClientSideEncryption::writeCertificate(const QString &userId, const QSslCertificate &certificate)
{
    // The certificate is checked before it is stored, and a refused one is answered with a null
    // certificate. The lambdas copy the certificate because the caller's reference may be gone
    // when the server key arrives.
    withServerKey([this, userId, certificate](const QByteArray &serverKey) {
        if (!isValidUserCertificate(certificate, userId, serverKey)) {
            emit certificateWriteComplete(QSslCertificate(QByteArray(), QSsl::Pem));
            return;
        }
        const AccountPtr owner = account();
        const QString key = AbstractCredentials::keychainKey(owner->url().toString(),
                                                             userId + certificateSuffix + sharingSuffix, userId, QString());
        KeychainAccess::write(key, certificate.toPem(), this, [this, certificate](const Platform::KeychainReply &reply) {
            if (reply.error == Platform::KeychainReply::NoError) {
                qCInfo(lcCse) << "Certificate stored in keychain";
            }
            emit certificateWriteComplete(certificate);
        });
    });
}

// Forgetting

void ClientSideEncryption::forgetSensitiveData()
{
    // With nothing left to forget, the end is announced at once. Skipping the removals also avoids
    // keychain work for an account that never had keys.
    if (!sensitiveDataRemaining()) {
        checkAllSensitiveDataDeleted();
        return;
    }
    const AccountPtr owner = account();
    if (!owner || !owner->credentials()) {
        return;
    }
    // The removals run independently and their answers may come in any order. Each successful one
    // clears its part in memory and then asks whether anything remains.
    KeychainAccess::remove(ownEntry(privateKeySuffix), this, &ClientSideEncryption::handlePrivateKeyDeleted);
    KeychainAccess::remove(ownEntry(certificateSuffix), this, &ClientSideEncryption::handleCertificateDeleted);
    KeychainAccess::remove(ownEntry(mnemonicSuffix), this, &ClientSideEncryption::handleMnemonicDeleted);

    // The token fingerprint counts as remaining data in sensitiveDataRemaining(), so it has to be
    // cleared for sensitiveDataForgotten() to be sent. The account's copy is cleared with it, or
    // the two would disagree.
    _usbTokenInformation.setSha256Fingerprint({});
    owner->setEncryptionCertificateFingerprint({});
    // Certificate and private key leave memory right here, without waiting for the keychain. The
    // mnemonic stays until its own removal succeeds, so that removal is what usually lets
    // checkAllSensitiveDataDeleted() report success.
    releaseTokenState();

    emit canDecryptChanged();
    emit canEncryptChanged();
    emit userCertificateNeedsMigrationChanged();
}

void ClientSideEncryption::clearCertificate()
{
    _encryptionCertificate.clear();
}

bool ClientSideEncryption::deletionReported(const Platform::KeychainReply &incoming, const char *failed,
                                            const char *succeeded)
{
    // The return value tells the handler whether it may clear its data in memory. After a failed
    // removal the handlers do nothing more, so no deleted signal is sent for an entry that still
    // exists.
    if (!deletionSucceeded(incoming)) {
        qCWarning(lcCse) << failed << incoming.errorString;
        return false;
    }
    if (succeeded) {
        qCDebug(lcCse) << succeeded;
    }
    return true;
}

void ClientSideEncryption::handlePrivateKeyDeleted(const Platform::KeychainReply &incoming)
{
    if (deletionReported(incoming, "Private key could not be deleted:",
                         "Private key successfully deleted from keychain. Clearing.")) {
        // The private key is part of _encryptionCertificate, so clearing that object removes the
        // key bytes and the certificate together.
        clearCertificate();
        emit privateKeyDeleted();
        checkAllSensitiveDataDeleted();
    }
}

void ClientSideEncryption::handleCertificateDeleted(const Platform::KeychainReply &incoming)
{
    if (deletionReported(incoming, "Certificate could not be deleted:",
                         "Certificate successfully deleted from keychain. Clearing.")) {
        clearCertificate();
        emit certificateDeleted();
        checkAllSensitiveDataDeleted();
    }
}

void ClientSideEncryption::handleMnemonicDeleted(const Platform::KeychainReply &incoming)
{
    if (deletionReported(incoming, "Mnemonic could not be deleted:",
                         "Mnemonic successfully deleted from keychain. Clearing.")) {
        setMnemonic(QString());
        emit mnemonicDeleted();
        checkAllSensitiveDataDeleted();
    }
}

void ClientSideEncryption::handlePublicKeyDeleted(const Platform::KeychainReply &incoming)
{
    if (deletionReported(incoming, "Public key could not be deleted:", nullptr)) {
        emit publicKeyDeleted();
        checkAllSensitiveDataDeleted();
    }
}

void ClientSideEncryption::checkAllSensitiveDataDeleted()
{
    // Called after each removal, so it normally finds data left the first times and only logs what
    // is still there. The log names states and not contents, so no secret gets into it.
    if (!sensitiveDataRemaining()) {
        emit sensitiveDataForgotten();
        return;
    }
    qCWarning(lcCse) << "Some sensitive data emaining:"
                     << "Private key:" << (getPrivateKey().isEmpty() ? "is empty" : "is not empty")
                     << "Certificate is null:" << (getCertificate().isNull() ? "true" : "false")
                     << "Mnemonic:" << (_mnemonic.isEmpty() ? "is empty" : "is not empty");
}

bool ClientSideEncryption::sensitiveDataRemaining() const
{
    return !getPrivateKey().isEmpty() || !getCertificate().isNull() || !_mnemonic.isEmpty()
        || !_usbTokenInformation.sha256Fingerprint().isEmpty();
}

void ClientSideEncryption::failedToInitialize()
{
    // The ending for a run that must not keep its keys: refusal, cancelling, a definite "no key",
    // or a broken set-up. Temporary trouble, such as an unreachable server, must call finishRun()
    // alone, or being offline once would delete the user's keys.
    forgetSensitiveData();
    finishRun();
}

void ClientSideEncryption::setMnemonic(const QString &mnemonic)
{
    // The comparison avoids signals when nothing changed. On a real change both signals are
    // needed, because isInitialized() reads the mnemonic and canEncrypt() builds on it.
    if (_mnemonic == mnemonic) {
        return;
    }
    _mnemonic = mnemonic;
    emit canEncryptChanged();
    emit canDecryptChanged();
}

// Key self-test and certificate replacement

bool ClientSideEncryption::checkEncryptionIsWorking(const CertificateInformation &certificate)
{
    qCInfo(lcCse) << "check encryption is working before enabling end-to-end encryption feature";
    // Encrypts random bytes with the certificate and decrypts them with the private key, so a key
    // that does not belong to the certificate is found before it is used on data. If the random
    // source fails the data is empty, and the test fails because the RSA helpers treat an empty
    // result as an error.
    const QByteArray data = EncryptionHelper::generateRandom(selfTestLength);
    // Read once so that both directions use the same mode. It comes from _encryptionCertificate
    // and not from the argument, so the certificate under test should already be the current one,
    // as it is at both callers.
    const int padding = paddingMode();
    const auto encrypted = EncryptionHelper::encryptStringAsymmetric(certificate, padding, *this, data);
    if (!encrypted) {
        qCWarning(lcCse) << "encryption error";
        return false;
    }
    qCDebug(lcCse) << "encryption is working with" << certificate.sha256Fingerprint();
    const auto decrypted = EncryptionHelper::decryptStringAsymmetric(certificate, padding, *this, *encrypted);
    if (!decrypted) {
        qCWarning(lcCse) << "encryption error";
        return false;
    }
    qCDebug(lcCse) << "decryption is working with" << certificate.sha256Fingerprint();
    // decryptStringAsymmetric() returns its plaintext as base64, which has to be undone before the
    // comparison: 64 random bytes come back as 88 characters.
    if (QByteArray::fromBase64(*decrypted) != data) {
        qCInfo(lcCse) << "recovered data does not match the initial data after encryption and decryption of it";
        return false;
    }
    qCInfo(lcCse) << "end-to-end encryption is working with" << certificate.sha256Fingerprint();
    return true;
}

void ClientSideEncryption::setEncryptionCertificate(CertificateInformation certificate)
{
    // Nothing happens for the same fingerprint, not even a replacement of the token handles. To
    // renew the handles of the same certificate, the current one has to be cleared first, as
    // initializeHardwareTokenEncryption() does.
    if (certificate.sha256Fingerprint() == _encryptionCertificate.sha256Fingerprint()) {
        return;
    }
    const auto needsMigration = [this] {
        return _encryptionCertificate.getPkcs11Certificate() && _encryptionCertificate.anyValidityFlagSet();
    };
    // The state is taken before and after the replacement so that the migration signal is sent
    // only when the answer changed. Moving from one expired token certificate to another therefore
    // sends none.
    const bool before = needsMigration();
    _encryptionCertificate = std::move(certificate);
    emit canEncryptChanged();
    emit canDecryptChanged();
    if (needsMigration() != before) {
        emit userCertificateNeedsMigrationChanged();
    }
}

// Key creation

namespace {
    constexpr int rsaKeyBits = 2048;
    constexpr int mnemonicWordCount = 12;
    // The salt is drawn anew for each upload and travels with the encrypted key, as the third
    // field of the text. Its length is not checked on reading, so keys with salts of another
    // length can still be opened.
    constexpr int privateKeySaltLength = 40;
    // Used when a certificate is uploaded: the server answers this way when it already has one,
    // which is no obstacle to using it.
    constexpr int conflictStatus = 409;

    // The subject of every certificate signing request, in this order; the common name
    // (the DAV user) comes last.
    const std::array<std::pair<const char *, const char *>, 4> fixedSubject{{
        {"C", "DE"},
        {"ST", "Baden-Wuerttemberg"},
        {"L", "Stuttgart"},
        {"O", "Cirrane"},
    }};

    // The key's private half as unencrypted PKCS#8 PEM; empty on failure.
    QByteArray privateKeyPem(EVP_PKEY *key)
    {
        const BioHandle bio = BioHandle::memory();
        // The null cipher and passphrase leave the PEM unencrypted, so the result must be
        // encrypted before it leaves the device. encryptPrivateKey() does that, and the local copy
        // goes to the keychain.
        if (!key || PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
            EncryptionHelper::collectOpenSslErrors();
            return {};
        }
        return EncryptionHelper::bioToByteArray(bio);
    }

    void logCsrError(const char *message)
    {
        // Logs the oldest queued error, which is normally the cause, and then clears the queue so
        // that the others do not show up in a later message.
        const unsigned long error = ERR_get_error();
        qCWarning(lcCse) << message << ERR_lib_error_string(error) << ERR_reason_error_string(error);
        ERR_clear_error();
    }

    struct CmsDeleter
    {
        void operator()(CMS_ContentInfo *cms) const { CMS_ContentInfo_free(cms); }
    };
    using CmsHandle = std::unique_ptr<CMS_ContentInfo, CmsDeleter>;
} // namespace

void ClientSideEncryption::generateKeyPair()
{
    qCInfo(lcCse) << "No public key, generating a pair.";
    // Makes a 2048-bit RSA pair, then a signing request, and then starts a chain of writes:
    // mnemonic, private key, public key. The request goes to the server only after all three are
    // stored, so the server does not get a request for a key that could be lost on this device.
    const PKeyContextHandle context = PKeyContextHandle::forKeyType(EVP_PKEY_RSA);
    if (context.isNull() || EVP_PKEY_keygen_init(context) != 1) {
        qCInfo(lcCse) << "Couldn't initialize the key generator";
        failedToInitialize();
        return;
    }
    if (EVP_PKEY_CTX_set_rsa_keygen_bits(context, rsaKeyBits) <= 0) {
        qCInfo(lcCse) << "Couldn't initialize the key generator bits";
        failedToInitialize();
        return;
    }
    PKey keyPair = PKey::generate(context);
    if (keyPair.isNull()) {
        qCInfo(lcCse) << "Could not generate the key";
        failedToInitialize();
        return;
    }
    const QByteArray privateKey = privateKeyPem(keyPair);
    if (privateKey.isEmpty()) {
        qCWarning(lcCse) << "Could not read private key from bio.";
        failedToInitialize();
        return;
    }
    // The key has to be in memory before the signed certificate arrives, because
    // fetchAndValidatePublicKeyFromServer() takes a non-empty private key as the sign that it must
    // be uploaded and not downloaded.
    setPrivateKey(privateKey);
    // A second handle to the same key, read back from PEM. generateCSR() takes one for the public
    // half and one for signing; reading it back also shows that the PEM just kept can be parsed.
    PKey signingKey = pemToKey(privateKeyPem(keyPair), &PKey::readPrivateKey);
    qCDebug(lcCse) << "Key correctly generated";
    if (signingKey.isNull()) {
        qCInfo(lcCse) << "Could not read private key from bio.";
        failedToInitialize();
        return;
    }
    auto [request, pair] = generateCSR(std::move(keyPair), std::move(signingKey));
    if (!request.isEmpty() && _mnemonic.isEmpty()) {
        qCWarning(lcCse) << "No mnemonic could be made: the keys are not created";
        failedToInitialize();
        return;
    }
    // writeMnemonic() takes a std::function, whose target must be copyable, and an owning key
    // handle can only be moved. The shared pointer makes the lambda copyable while the key keeps a
    // single owner.
    auto keys = std::make_shared<PKey>(std::move(pair));
    // The init-capture is needed because request is a structured binding, which C++17 lambdas
    // cannot capture by name. The key is moved out of the shared pointer, so this continuation can
    // do its work only once.
    writeMnemonic([this, keys, request = request] { writeKeyPair(std::move(*keys), request); });
}

std::pair<QByteArray, PKey> ClientSideEncryption::generateCSR(PKey keyPair, PKey signingKey)
{
    // Gives the key pair back to the caller on failure, with an empty request as the sign of it.
    // The pair is moved out, so the function has to return right after calling this.
    const auto failed = [&keyPair](const char *message) {
        logCsrError(message);
        return std::pair<QByteArray, PKey>(QByteArray(), std::move(keyPair));
    };
    const std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> request(X509_REQ_new(), &X509_REQ_free);
    // The value 0 stands for version 1, the only version defined for certificate signing requests.
    // A failed allocation takes the same error path, since the result is then 0 as well.
    const int versionResult = request ? X509_REQ_set_version(request.get(), 0) : 0;
    if (versionResult != 1) {
        const unsigned long error = ERR_get_error();
        qCWarning(lcCse) << "Error setting the version on the certificate signing request" << 0 << versionResult
                         << ERR_lib_error_string(error) << ERR_reason_error_string(error);
        ERR_clear_error();
        return {QByteArray(), std::move(keyPair)};
    }
    const std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(X509_NAME_new(), &X509_NAME_free);
    auto entries = QList<std::pair<QByteArray, QByteArray>>();
    for (const auto &[key, value] : fixedSubject) {
        entries.append(std::pair<QByteArray, QByteArray>(key, value));
    }
    // The common name must be the DAV user, since isValidUserCertificate() compares it with the
    // user id when others check this certificate. It is appended last, after the fixed entries.
    entries.append(std::pair<QByteArray, QByteArray>("CN", account()->davUser().toLocal8Bit()));
    for (const auto &[key, value] : std::as_const(entries)) {
        // The position -1 appends each entry and the 0 after it starts a new name component, so
        // the subject keeps the order of the list.
        if (X509_NAME_add_entry_by_txt(name.get(), key.constData(), MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char *>(value.constData()), int(value.size()),
                                       -1, 0)
            != 1) {
            qCWarning(lcCse) << "Error Generating the Certificate while adding" << key << value;
            EncryptionHelper::collectOpenSslErrors();
            return {QByteArray(), std::move(keyPair)};
        }
    }
    if (X509_REQ_set_subject_name(request.get(), name.get()) != 1) {
        return failed("Error setting the subject name on the certificate signing request");
    }
    if (X509_REQ_set_pubkey(request.get(), keyPair) != 1) {
        return failed("Error setting the public key on the csr");
    }
    // Signing proves to the server that the sender holds the private key. It must come after the
    // subject and public key are set, because the signature covers them.
    if (X509_REQ_sign(request.get(), signingKey, EVP_sha256()) <= 0) {
        return failed("Error signing the csr with the private key");
    }
    const BioHandle bio = BioHandle::memory();
    if (PEM_write_bio_X509_REQ(bio, request.get()) != 1) {
        return failed("Error exporting the csr to the BIO");
    }
    qCDebug(lcCse) << "CSR generated";
    // An existing mnemonic is kept, so the words the user may already know stay valid. Otherwise
    // twelve new words are drawn here, and the caller checks that some were.
    if (_mnemonic.isEmpty()) {
        generateMnemonic();
    }
    return {EncryptionHelper::bioToByteArray(bio), std::move(keyPair)};
}

void ClientSideEncryption::generateMnemonic()
{
    // A failed random source draws no words: the mnemonic stays empty and the caller fails.
    setMnemonic(WordList::getRandomWords(mnemonicWordCount).join(QLatin1Char(' ')));
}

void ClientSideEncryption::writeKeyPair(PKey keyPair, const QByteArray &request)
{
    // Stores the private key and, once that succeeded, the public key, then sends the request. A
    // failure at any of these points ends the set-up and removes what was stored.
    const QByteArray privateKey = privateKeyPem(keyPair);
    if (privateKey.isEmpty()) {
        qCWarning(lcCse) << "Could not read private key from bio.";
        failedToInitialize();
        return;
    }
    auto keys = std::make_shared<PKey>(std::move(keyPair));
    KeychainAccess::write(ownEntry(privateKeySuffix), privateKey, this, [this, keys, request](const Platform::KeychainReply &reply) {
        if (reply.error != Platform::KeychainReply::NoError) {
            failedToInitialize();
            return;
        }
        const BioHandle bio = BioHandle::memory();
        if (PEM_write_bio_PUBKEY(bio, *keys) != 1) {
            EncryptionHelper::collectOpenSslErrors();
            qCWarning(lcCse) << "Could not read public key from bio.";
            failedToInitialize();
            return;
        }
        KeychainAccess::write(ownEntry(publicKeySuffix), EncryptionHelper::bioToByteArray(bio), this,
                              [this, keys, request](const Platform::KeychainReply &publicKeyReply) {
                                  if (publicKeyReply.error != Platform::KeychainReply::NoError) {
                                      failedToInitialize();
                                      return;
                                  }
                                  // The key moves on to the last step, where it is compared with
                                  // the certificate that the server sends back.
                                  sendSignRequestCSR(std::move(*keys), request);
                              });
    });
}

void ClientSideEncryption::sendSignRequestCSR(PKey keyPair, const QByteArray &request)
{
    const AccountPtr owner = account();
    auto *job = new SignPublicKeyApiJob(owner, e2eeBaseUrl(owner) + QStringLiteral("public-key"), this);
    job->setCsr(request);
    // The handle has to live until the server answers, so the callback shares it. The receiving
    // method only borrows the key, and the handle is released with the connection.
    auto keys = std::make_shared<PKey>(std::move(keyPair));
    connect(job, &SignPublicKeyApiJob::jsonReceived, this, [this, keys](const QJsonDocument &json, int statusCode) {
        signedCertificateReceived(json, statusCode, *keys);
    });
    job->start();
}

void ClientSideEncryption::signedCertificateReceived(const QJsonDocument &json, int statusCode, const PKey &keyPair)
{
    if (statusCode != okStatus) {
        qCWarning(lcCse) << "The certificate signing request was answered with" << statusCode;
        failedToInitialize();
        return;
    }
    const QString certificateText = ocsData(json).value(QStringLiteral("public-key")).toString();
    replaceCertificate(QSslCertificate(certificateText.toLocal8Bit(), QSsl::Pem));
    const X509Handle certificate = certificateFromPem(getCertificate().toPem());
    // Checks that the certificate was made for the pair just generated. With a certificate for
    // another key, others would encrypt data that this private key cannot open. The error queue is
    // then emptied entry by entry, ending when ERR_get_error() returns 0.
    if (certificate.isNull() || X509_check_private_key(certificate, keyPair) != 1) {
        while (const unsigned long error = ERR_get_error()) {
            qCWarning(lcCse) << ERR_lib_error_string(error);
        }
        qCWarning(lcCse) << "The signed certificate does not belong to the new key pair";
        failedToInitialize();
        return;
    }
    // The signature still has to be checked against the server's key. As the private key is
    // already set, that step continues with encryptPrivateKey() and completes the set-up.
    fetchAndValidatePublicKeyFromServer();
}

void ClientSideEncryption::encryptPrivateKey()
{
    if (_mnemonic.isEmpty()) {
        generateMnemonic();
    }
    // Spaces are removed and letters lowered, as decryptPrivateKey() does with what the user
    // types, so the stored words can be entered in any case and spacing.
    const QString passphrase = QString(_mnemonic).remove(QLatin1Char(' ')).toLower();
    qCDebug(lcCse) << "Passphrase Generated";
    // Each failure from here on turns into an empty value that is tested once below. An empty salt
    // also spares the slow derivation, whose result could not be used.
    const QByteArray salt = EncryptionHelper::generateRandom(privateKeySaltLength);
    const QByteArray key = salt.isEmpty() ? QByteArray() : EncryptionHelper::generatePassword(passphrase, salt);
    // The stored key is parsed and written again, so what is uploaded is a key known to be
    // readable, in unencrypted PKCS#8 form before the encryption below.
    const QByteArray pkcs8 = privateKeyPem(pemToKey(getPrivateKey(), &PKey::readPrivateKey));
    const QByteArray payload = passphrase.isEmpty() || key.isEmpty() || pkcs8.isEmpty()
        ? QByteArray()
        : EncryptionHelper::encryptPrivateKey(key, pkcs8, salt);
    if (payload.isEmpty()) {
        // Nothing partial leaves the device.
        qCWarning(lcCse) << "Could not encrypt the private key; nothing is sent to the server";
        failedToInitialize();
        return;
    }
    const AccountPtr owner = account();
    auto *job = new StorePrivateKeyApiJob(owner, e2eeBaseUrl(owner) + QStringLiteral("private-key"), this);
    job->setPrivateKey(payload);
    connect(job, &StorePrivateKeyApiJob::jsonReceived, this, [this](const QJsonDocument &, int statusCode) {
        if (statusCode != okStatus) {
            qCWarning(lcCse) << "Store private key failed, return code:" << statusCode;
            failedToInitialize();
            return;
        }
        // The local entries are written only after the server accepted the encrypted key, and the
        // mnemonic comes last because its success is what ends the set-up. If that write fails,
        // writeMnemonic() drops the local keys.
        writePrivateKey();
        writeCertificate();
        writeMnemonic([this] { emit initializationFinished(true); });
    });
    job->start();
}

void ClientSideEncryption::sendPublicKey()
{
    const AccountPtr owner = account();
    auto *job = new StorePublicKeyApiJob(owner, e2eeBaseUrl(owner) + QStringLiteral("public-key"), this);
    job->setPublicKey(getCertificate().toPem());
    connect(job, &StorePublicKeyApiJob::jsonReceived, this, [this](const QJsonDocument &, int statusCode) {
        // A conflict counts as success, since a certificate is already stored there. Any other
        // status makes the account forget the token choice. The run is finished in both cases.
        if (statusCode == okStatus || statusCode == conflictStatus) {
            saveCertificateIdentification();
        } else {
            qCWarning(lcCse) << "Store certificate failed, return code:" << statusCode;
            forgetSensitiveData();
        }
        finishRun();
    });
    job->start();
}

// Signatures of folder metadata

QByteArray ClientSideEncryption::generateSignatureCryptographicMessageSyntax(const QByteArray &data) const
{
    const X509Handle certificate = certificateFromPem(getCertificate().toPem());
    if (certificate.isNull()) {
        qCInfo(lcCse) << "Client certificate is invalid. Could not check it against the server public key";
        return {};
    }
    const PKey key = _encryptionCertificate.getEvpPrivateKey();
    const BioHandle content = memoryWith(data);
    // A detached signature leaves the data out, so the verifier must be given the same bytes
    // again. The null after the key means that no further certificates are added. A null private
    // key skips the signing and ends in the empty result below.
    const CmsHandle cms(key.isNull() ? nullptr : CMS_sign(certificate, key, nullptr, content, CMS_DETACHED));
    const BioHandle output = BioHandle::memory();
    if (!cms || i2d_CMS_bio(output, cms.get()) != 1) {
        EncryptionHelper::collectOpenSslErrors();
        return {};
    }
    return EncryptionHelper::bioToByteArray(output);
}

bool ClientSideEncryption::verifySignatureCryptographicMessageSyntax(const QByteArray &cmsContent,
                                                                     const QByteArray &data,
                                                                     const QList<QByteArray> &certificatePems) const
{
    // d2i_CMS_ContentInfo moves the pointer it is given past what it has read, so it gets a local
    // copy.
    const auto *der = reinterpret_cast<const unsigned char *>(cmsContent.constData());
    const CmsHandle cms(d2i_CMS_ContentInfo(nullptr, &der, long(cmsContent.size())));
    const BioHandle content = memoryWith(data);
    // OpenSSL is asked only whether the signature fits the data. The certificate's chain is left
    // out on purpose of the flag, and the signer is compared below with the certificates the
    // caller accepts. Both parts are needed: a correct signature by somebody not in
    // certificatePems gives false.
    const bool verified = cms
        && CMS_verify(cms.get(), nullptr, nullptr, content, nullptr, CMS_DETACHED | CMS_NO_SIGNER_CERT_VERIFY) == 1;
    EncryptionHelper::collectOpenSslErrors();
    // The list belongs to cms and must not be freed. It is asked for only after a successful
    // verification, so an unverified signer never reaches the comparison.
    STACK_OF(CMS_SignerInfo) *signers = verified ? CMS_get0_SignerInfos(cms.get()) : nullptr;
    if (!signers || sk_CMS_SignerInfo_num(signers) == 0) {
        return false;
    }
    for (const QByteArray &pem : certificatePems) {
        const X509Handle certificate = certificateFromPem(pem);
        if (certificate.isNull()) {
            // A PEM that cannot be read is skipped so that one damaged entry does not hide a match
            // further on. With an empty list of certificates the result is false.
            continue;
        }
        for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
            if (CMS_SignerInfo_cert_cmp(sk_CMS_SignerInfo_value(signers, i), certificate) == 0) {
                return true;
            }
        }
    }
    return false;
}

// Hardware token

namespace {
    // The slot array with the release that runs when its last owner lets go.
    TokenSlotList adoptSlots(PKCS11_CTX *context, PKCS11_SLOT *slotList, unsigned int count)
    {
        // The release needs the context and the exact count from the enumeration, so both are
        // stored with the pointer. The context is held as a plain pointer, which means that it
        // must outlive the last share of the list.
        return TokenSlotList(slotList, [context, count](PKCS11_SLOT *slotArray) {
            if (!slotArray) {
                return;
            }
            qCWarning(lcCse) << "destructor" << slotArray << context;
            qCWarning(lcCse) << "destructor" << slotArray << context;
            PKCS11_release_all_slots(context, slotArray, count);
        });
    }

    // The certificate as PEM; empty when it cannot be written.
    QByteArray certificatePem(X509 *certificate)
    {
        const BioHandle bio = BioHandle::memory();
        if (PEM_write_bio_X509(bio, certificate) < 1) {
            return {};
        }
        return EncryptionHelper::bioToByteArray(bio);
    }
} // namespace

void ClientSideEncryption::releaseTokenState()
{
    // The context goes last. The slot list and the certificates hold shares of the slots, and the
    // release of the slots uses the context, so it has to be still loaded when the last share held
    // here is dropped.
    _tokenSlots.reset();
    clearCertificate();
    _otherCertificates.clear();
    _context = Pkcs11ContextHandle();
}

void ClientSideEncryption::initializeHardwareTokenEncryption(QWidget *settingsDialog)
{
    // Declared before the slot list: on every way out the slots are released first.
    Pkcs11ContextHandle context = Pkcs11ContextHandle::create();
    // Clearing first matters when the same token is opened again: setEncryptionCertificate()
    // ignores a certificate with the current fingerprint, and without the clearing it would keep
    // handles from the old session.
    releaseTokenState();
    const QByteArray modulePath = account()->encryptionHardwareTokenDriverPath().toLatin1();
    if (!context.load(modulePath)) {
        qCWarning(lcCse) << "loading pkcs11 engine failed:" << EncryptionHelper::openSslReason();
        failedToInitialize();
        return;
    }
    PKCS11_SLOT *slotArray = nullptr;
    unsigned int slotCount = 0;
    if (PKCS11_enumerate_slots(context, &slotArray, &slotCount) < 0) {
        qCWarning(lcCse) << "no slots available" << EncryptionHelper::openSslReason();
        failedToInitialize();
        return;
    }
    // From here on the slots release themselves, so the returns below need no clean-up of their
    // own. The certificates collected in the loop share this list.
    TokenSlotList slotList = adoptSlots(context, slotArray, slotCount);

    // Certificates from all initialized tokens are gathered before one is chosen. One token that
    // fails ends the run for all of them and forgets the choice, while a cancelled PIN prompt ends
    // it and keeps the choice for the next start.
    for (PKCS11_SLOT *slot : initializedTokenSlots(context, slotArray, slotCount, lcCse())) {
        switch (collectTokenCertificates(slot, slotList, settingsDialog)) {
        case TokenPass::Collected:
            break;
        case TokenPass::Failed:
            failedToInitialize();
            return;
        case TokenPass::Cancelled:
            _otherCertificates.clear();
            finishRun();
            return;
        }
    }

    // With no fingerprint stored, the first certificate collected is taken. With one stored, only
    // that certificate will do, and not finding it is a failure and not a reason to pick another.
    const QByteArray wanted = _usbTokenInformation.sha256Fingerprint();
    const auto chosen = std::find_if(_otherCertificates.cbegin(), _otherCertificates.cend(),
                                     [&wanted](const CertificateInformation &certificate) {
                                         if (wanted.isEmpty() || certificate.sha256Fingerprint() == wanted) {
                                             return true;
                                         }
                                         qCDebug(lcCse) << "skipping certificate from" << "with fingerprint"
                                                        << certificate.sha256Fingerprint() << "different from" << wanted;
                                         return false;
                                     });
    if (chosen == _otherCertificates.cend()) {
        failedToInitialize();
        return;
    }
    // Has to come before the self-test, because the RSA helpers ask the current certificate
    // whether a token is in use and which padding applies.
    setEncryptionCertificate(*chosen);
    // A certificate that cannot encrypt, for example an expired one, is kept without a test.
    // userCertificateNeedsMigration() then reports it, and it remains available for decrypting.
    if (_encryptionCertificate.canEncrypt() && !checkEncryptionIsWorking(_encryptionCertificate)) {
        qCWarning(lcCse) << "encryption is not properly setup";
        failedToInitialize();
        return;
    }
    sendPublicKey();
    // On success the local owners hand over to the members. Until this point they alone ensured
    // that an early return releases the slots before the context.
    _tokenSlots = std::move(slotList);
    _context = std::move(context);
}

ClientSideEncryption::TokenPass ClientSideEncryption::collectTokenCertificates(PKCS11_slot_st *slot,
                                                                               const TokenSlotList &slotList,
                                                                               QWidget *settingsDialog)
{
    // The 0 asks for a read-only session, which is enough for reading certificates and using keys.
    // A session has to be open before the login and the enumeration can work.
    if (PKCS11_open_session(slot, 0) != 0) {
        qCWarning(lcCse) << "PKCS11_open_session failed" << EncryptionHelper::openSslReason();
        return TokenPass::Failed;
    }
    int loggedIn = 0;
    if (PKCS11_is_logged_in(slot, 0, &loggedIn) != 0) {
        qCWarning(lcCse) << "PKCS11_is_logged_in failed" << EncryptionHelper::openSslReason();
        return TokenPass::Failed;
    }
    // Logging in comes before the enumeration because a token may show its private keys only to a
    // logged-in user, and the key is looked up for each certificate below.
    if (const TokenPass login = logIn(slot, settingsDialog); login != TokenPass::Collected) {
        return login;
    }
    PKCS11_CERT *records = nullptr;
    unsigned int recordCount = 0;
    if (PKCS11_enumerate_certs(slot->token, &records, &recordCount) != 0) {
        qCWarning(lcCse) << "PKCS11_enumerate_certs failed" << EncryptionHelper::openSslReason();
        return TokenPass::Failed;
    }
    for (unsigned int i = 0; i < recordCount; ++i) {
        PKCS11_CERT *record = &records[i];
        const QByteArray pem = certificatePem(record->x509);
        if (pem.isEmpty()) {
            qCWarning(lcCse) << "PEM_write_bio_X509 failed" << EncryptionHelper::openSslReason();
            return TokenPass::Failed;
        }
        const QSslCertificate certificate(pem, QSsl::Pem);
        // Self-signed certificates are passed over before the key lookup, so one without a key
        // does not make the whole token fail. For the other certificates a missing key is an
        // error.
        if (certificate.isSelfSigned()) {
            qCDebug(lcCse) << "newly found certificate is self signed: goint to ignore it";
            continue;
        }
        PKCS11_KEY *key = PKCS11_find_key(record);
        if (!key) {
            qCWarning(lcCse) << "PKCS11_find_key failed" << EncryptionHelper::openSslReason();
            return TokenPass::Failed;
        }
        // The record lies in memory owned by the token, so the object gets a share of slotList to
        // keep it there. It goes into the list even when verify() reports errors; those are only
        // logged, and canEncrypt() decides on its use later.
        const CertificateInformation information(record, certificate, slotList);
        qCDebug(lcCse) << "checking the type of the key associated to the certificate" << information.sha256Fingerprint();
        qCDebug(lcCse) << "key type" << Qt::hex << PKCS11_get_key_type(key) << key;
        for (const QSslError &error : information.verify()) {
            qCInfo(lcCse) << "certificate validation error" << error;
        }
        _otherCertificates.append(information);
    }
    return TokenPass::Collected;
}

ClientSideEncryption::TokenPass ClientSideEncryption::logIn(PKCS11_slot_st *slot, QWidget *settingsDialog)
{
    MnemonicPromptProvider *prompt = MnemonicPromptProvider::instance();
    while (true) {
        // A remembered PIN is tried first, without asking. An empty one means that none is
        // remembered, which is why an empty answer cannot be accepted as a PIN and counts as
        // cancelling.
        QString pin = _cachedPin;
        const bool typed = pin.isEmpty();
        if (typed) {
            if (!prompt) {
                qCWarning(lcCse) << "Nobody can be asked for the token PIN";
            }
            //: The title of the token PIN prompt: keep it short, shorter than the label.
            const QString title = tr("Input PIN code");
            const std::optional<QString> answer =
                prompt ? prompt->askForTokenPin(settingsDialog, title, tr("Enter Certificate USB Token PIN:"))
                       : std::nullopt;
            if (!answer || answer->isEmpty()) {
                qCWarning(lcCse) << "an USER pin is required";
                return TokenPass::Cancelled;
            }
            pin = *answer;
        }
        if (PKCS11_login(slot, 0, pin.toLatin1().constData()) != 0) {
            EncryptionHelper::collectOpenSslErrors();
            if (prompt) {
                prompt->showTokenPinError(settingsDialog, tr("Invalid PIN. Login failed"),
                                          tr("Login to the token failed after providing the user PIN. It may be "
                                             "invalid or wrong. Please try again!"));
            }
            // The rejected PIN must be forgotten before the next round. Otherwise a remembered PIN
            // that has become wrong would be sent again and again without the user being asked,
            // and tokens commonly lock after a few wrong attempts.
            _cachedPin.clear();
            continue;
        }
        int loggedIn = 0;
        if (PKCS11_is_logged_in(slot, 0, &loggedIn) != 0) {
            qCWarning(lcCse) << "PKCS11_is_logged_in failed" << EncryptionHelper::openSslReason();
            _cachedPin.clear();
            return TokenPass::Failed;
        }
        // The login call succeeding is not taken as proof; the token is asked as well. In this
        // case the PIN was not refused, so the user is not asked again and the pass fails.
        if (!loggedIn) {
            qCWarning(lcCse) << "PKCS11_is_logged_in says user is not logged in, expected to be logged in";
            _cachedPin.clear();
            return TokenPass::Failed;
        }
        // Only a PIN that was typed and worked is remembered. Using a remembered one does not
        // start its time again, so regular use cannot keep it in memory without end.
        if (typed) {
            cacheTokenPin(pin);
        }
        return TokenPass::Collected;
    }
}

void ClientSideEncryption::cacheTokenPin(const QString &pin)
{
    _cachedPin = pin;
    // The timer is tied to this object, so it does not fire after the object is gone.
    QTimer::singleShot(_tokenPinCacheDuration, this, [this] { _cachedPin.clear(); });
}

void ClientSideEncryption::saveCertificateIdentification() const
{
    account()->setEncryptionCertificateFingerprint(_usbTokenInformation.sha256Fingerprint());
}

void ClientSideEncryption::completeHardwareTokenInitialization(QWidget *settingsDialog)
{
    if (_usbTokenInformation.isSetup()) {
        initializeHardwareTokenEncryption(settingsDialog);
    } else {
        finishRun();
    }
}

void ClientSideEncryption::migrateCertificate()
{
    _usbTokenInformation.clear();
}

namespace EncryptionHelper {

// ---------------------------------------------------------------------------
// AES-GCM steps shared by every operation below

namespace {
    constexpr int tagLength = 16;
    // The private key uses a 12-byte IV and strings use 16 bytes. Decryption takes the length from
    // the text itself, so both can be read by the same code.
    constexpr int privateKeyIvLength = 12;
    constexpr int stringIvLength = 16;
    constexpr int blockSize = 1024;
    // Room for a block of input plus one cipher block less a byte, 1024 + 16 - 1 = 1039, the most
    // that one OpenSSL update may write. GCM itself returns as many bytes as it is given.
    constexpr int blockBufferSize = blockSize + 15;
    constexpr int derivedKeyLength = 32;
    // Changing these numbers changes the derived keys, so stored private keys could not be opened
    // any more. A new count needs a derivation of its own, with the old one kept for reading.
    constexpr int currentIterations = 600000;
    constexpr int oldIterations = 1024;

    RandomSource &randomSource()
    {
        // A local static is created at first use, so the source can be set during start-up
        // regardless of the order in which other static objects are made. It is returned by
        // reference so that the setter can replace it.
        static RandomSource source;
        return source;
    }

    enum class Direction {
        Encrypt,
        Decrypt,
    };

    // What an operation logs for each of its steps, and how.
    struct CipherSteps
    {
        const char *create;
        const char *init;
        const char *ivLength;
        const char *keyAndIv;
        const char *update;
        const char *finish;
        const char *tag; // getting the tag (encryption) or setting it (decryption)
        const char *read;
        QtMsgType level;
        // Adding the errors also empties OpenSSL's queue. Where this is false, the entries stay
        // queued after the message.
        bool withOpenSslErrors;
    };

    const CipherSteps privateKeyEncryption{"Error creating cipher", "Error initializing context with aes_256",
        "Error setting iv length", "Error initialising key and iv", "Error encrypting", "Error finalizing encryption",
        "Error getting the e2EeTag", "", QtInfoMsg, true};
    const CipherSteps stringEncryption{"Error creating cipher", "Error initializing context with aes_128",
        "Error setting iv length", "Error initialising key and iv", "Error encrypting", "Error finalizing encryption",
        "Error getting the e2EeTag", "", QtInfoMsg, true};
    const CipherSteps privateKeyDecryption{"Error creating cipher", "Error initialising context with aes 256",
        "Error setting IV size", "Error initialising key and iv", "Could not decrypt", "Tag did not match!",
        "Could not set e2EeTag", "", QtInfoMsg, false};
    const CipherSteps stringDecryption{"Error creating cipher", "Error initialising context with aes 128",
        "Error setting IV size", "Error initialising key and iv", "Could not decrypt", "Tag did not match!",
        "Could not set e2EeTag", "", QtInfoMsg, false};
    const CipherSteps bufferEncryption{"Could not create context", "Could not init cipher", "Could not set iv length",
        "Could not set key and iv", "Could not encrypt", "Could finalize encryption", "Could not get e2EeTag",
        "Could not read data from buffer", QtInfoMsg, false};
    const CipherSteps bufferDecryption{"Could not create context", "Could not init cipher", "Could not set iv length",
        "Could not set key and iv", "Could not decrypt", "Could not finalize decryption",
        "Could not set expected e2EeTag", "Could not read data from buffer", QtWarningMsg, false};
    const CipherSteps fileEncryptionSteps{"Could not create context", "Could not init cipher",
        "Could not set iv length", "Could not set key and iv", "Could not encrypt", "Could finalize encryption",
        "Could not get e2EeTag", "Could not read data from file", QtInfoMsg, false};
    const CipherSteps fileDecryptionSteps{"Could not create context", "Could not init cipher",
        "Could not set iv length", "Could not set key and iv", "Could not decrypt", "Could finalize decryption",
        "Could not set expected e2EeTag", "Could not read data from file", QtInfoMsg, false};
    const CipherSteps streamDecryption{"Could not create context", "Could not init cipher", "Could not set iv length",
        "Could not set key and iv", "Could not decrypt", "Could finalize decryption", "Could not set expected e2EeTag",
        "", QtCriticalMsg, false};

    void logAt(QtMsgType level, const QString &text)
    {
        // The logging macros have their level fixed in the name, so a level known only at run time
        // has to be mapped by hand. Critical and anything not listed share the last case.
        switch (level) {
        case QtDebugMsg:
            qCDebug(lcCse).noquote() << text;
            break;
        case QtInfoMsg:
            qCInfo(lcCse).noquote() << text;
            break;
        case QtWarningMsg:
            qCWarning(lcCse).noquote() << text;
            break;
        default:
            qCCritical(lcCse).noquote() << text;
            break;
        }
    }

    void logStep(const CipherSteps &steps, const char *message)
    {
        QString text = QString::fromLatin1(message);
        if (steps.withOpenSslErrors) {
            text += QLatin1Char(' ') + QString::fromUtf8(collectOpenSslErrors());
        }
        logAt(steps.level, text);
    }

    // One AES-GCM run: set up, block updates through one reused buffer, finish and tag.
    // Each failing step is logged with the operation's message.
    class GcmRun
    {
    public:
        // With a context of its own.
        GcmRun(const CipherSteps &steps, Direction direction, const EVP_CIPHER *cipher)
            : _steps(steps)
            , _direction(direction)
            , _cipher(cipher)
            , _ownContext(CipherContextHandle::create())
            , _context(_ownContext)
        {
        }

        // Continuing the run that context holds.
        GcmRun(const CipherSteps &steps, Direction direction, const EVP_CIPHER *cipher, EVP_CIPHER_CTX *context)
            : _steps(steps)
            , _direction(direction)
            , _cipher(cipher)
            , _context(context)
        {
        }

        // With keepGoing, the steps after a failed one still run (and log).
        bool setUp(const QByteArray &key, const QByteArray &iv, bool keepGoing = false)
        {
            if (!_context) {
                return fail(_steps.create);
            }
            // OpenSSL receives the key as a bare pointer and reads as many bytes as the cipher
            // needs, 16 for AES-128 and 32 for AES-256. A shorter key would be read past its end
            // and a longer one silently cut. This check applies even with keepGoing.
            if (key.size() != EVP_CIPHER_get_key_length(_cipher)) {
                logAt(_steps.level,
                      QStringLiteral("Refusing a key of %1 bytes; the cipher takes %2")
                          .arg(key.size())
                          .arg(EVP_CIPHER_get_key_length(_cipher)));
                return false;
            }
            const bool encrypt = _direction == Direction::Encrypt;
            bool ok = true;
            if (EVP_CipherInit_ex(_context, _cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1) {
                ok = fail(_steps.init);
                if (!keepGoing) {
                    return false;
                }
            }
            EVP_CIPHER_CTX_set_padding(_context, 0);
            // The length must be announced before the IV is handed over, which is why the cipher
            // is initialised in two calls. GCM assumes 12 bytes by default, so of a 16-byte IV it
            // would otherwise use just the first 12.
            if (EVP_CIPHER_CTX_ctrl(_context, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr) != 1) {
                ok = fail(_steps.ivLength);
                if (!keepGoing) {
                    return false;
                }
            }
            // Passing no cipher keeps the one chosen above and adds key and IV. With keepGoing an
            // earlier failure still counts: ok is not raised again, so the result stays false.
            if (EVP_CipherInit_ex(_context, nullptr, nullptr, bytes(key), bytes(iv), encrypt ? 1 : 0) != 1) {
                ok = fail(_steps.keyAndIv);
            }
            return ok;
        }

        // Runs the cipher over length bytes (at most one block); the output is in output().
        bool update(const char *input, int length)
        {
            // The buffer holds the output of one block, so a longer input would write past its
            // end. The assertion is absent from release builds; callers have to cut their input
            // into blocks, as the loops below do.
            Q_ASSERT(length <= blockSize);
            _produced = 0;
            if (EVP_CipherUpdate(_context, _buffer.data(), &_produced, reinterpret_cast<const unsigned char *>(input),
                                 length)
                != 1) {
                return fail(_steps.update);
            }
            return true;
        }

        // Decryption only: the expected tag. Only a whole tag can be checked.
        bool setTag(const QByteArray &tag)
        {
            if (EVP_CIPHER_CTX_ctrl(_context, EVP_CTRL_GCM_SET_TAG, int(tag.size()),
                                    const_cast<char *>(tag.constData()))
                != 1) {
                return fail(_steps.tag);
            }
            // OpenSSL accepts a shortened tag and then compares that many bytes, which would make
            // forging easier. Remembering whether all 16 were given lets finish() refuse the rest.
            _tagComplete = tag.size() == tagLength;
            return true;
        }

        // The output of the finish is in output().
        bool finish()
        {
            _produced = 0;
            // While decrypting, this is where the tag is compared, so a false result means that
            // the data or the key is wrong and that output made so far must be thrown away. A run
            // that never received a full tag fails without asking OpenSSL.
            const bool tagRefused = _direction == Direction::Decrypt && !_tagComplete;
            if (tagRefused || EVP_CipherFinal_ex(_context, _buffer.data(), &_produced) != 1) {
                return fail(_steps.finish);
            }
            return true;
        }

        // Encryption only, after finish().
        QByteArray tag()
        {
            QByteArray tag(tagLength, '\0');
            if (EVP_CIPHER_CTX_ctrl(_context, EVP_CTRL_GCM_GET_TAG, tagLength, tag.data()) != 1) {
                fail(_steps.tag);
                return {};
            }
            return tag;
        }

        // A whole text in one update (the string and private-key operations).
        bool updateAll(const QByteArray &input, QByteArray &output)
        {
            // The array is made larger than the input to leave OpenSSL room and is then cut to
            // what was written. The input size passes through int. This path is meant for keys and
            // short strings, while files go through update() block by block.
            output.resize(input.size() + 32);
            int produced = 0;
            if (EVP_CipherUpdate(_context, reinterpret_cast<unsigned char *>(output.data()), &produced, bytes(input),
                                 int(input.size()))
                != 1) {
                output.clear();
                return fail(_steps.update);
            }
            output.resize(produced);
            return true;
        }

        QByteArrayView output() const
        {
            // A view into the reused buffer: the next update() or finish() overwrites it, so the
            // bytes have to be written or appended before that.
            return QByteArrayView(reinterpret_cast<const char *>(_buffer.data()), _produced);
        }

        bool fail(const char *message)
        {
            logStep(_steps, message);
            return false;
        }

    private:
        static const unsigned char *bytes(const QByteArray &data)
        {
            return reinterpret_cast<const unsigned char *>(data.constData());
        }

        const CipherSteps &_steps;
        const Direction _direction;
        const EVP_CIPHER *_cipher;
        // Must stay declared before _context, which is initialised from it; members are
        // initialised in order of declaration. It stays empty when the run continues a context
        // owned by somebody else.
        CipherContextHandle _ownContext;
        EVP_CIPHER_CTX *_context;
        std::array<unsigned char, blockBufferSize> _buffer{};
        int _produced = 0;
        bool _tagComplete = false;
    };

    // Encrypts all of input into output (C‖T), one block at a time.
    bool encryptDevice(const CipherSteps &steps, const QByteArray &key, const QByteArray &iv, QIODevice &input,
                       QIODevice &output, QByteArray &tag)
    {
        GcmRun run(steps, Direction::Encrypt, EVP_aes_128_gcm());
        if (!run.setUp(key, iv)) {
            return false;
        }
        // The size once: asking a file whether it is at its end costs a stat() each time.
        const qint64 end = input.size();
        std::array<char, blockSize> block;
        // For 2500 bytes the loop runs with 1024, 1024 and 452 bytes, and with the tag 2516 bytes
        // are written. Empty input skips the loop and gives the tag alone. Positions count from
        // the start of the device, so it has to be at its beginning.
        while (input.pos() < end) {
            const qint64 read = input.read(block.data(), qMin<qint64>(blockSize, end - input.pos()));
            // The loop runs only while bytes are still expected, so reading none is an error even
            // if the device calls it the end, for example when a file was shortened in the
            // meantime.
            if (read <= 0) {
                return run.fail(steps.read);
            }
            if (!run.update(block.data(), int(read))) {
                return false;
            }
            output.write(run.output().data(), run.output().size());
        }
        if (!run.finish()) {
            return false;
        }
        output.write(run.output().data(), run.output().size());
        tag = run.tag();
        if (tag.isEmpty()) {
            return false;
        }
        // The tag is both written after the ciphertext and returned. The caller may record it
        // separately, while decryptDevice() takes it from the end of the data.
        output.write(tag);
        return true;
    }

    // Decrypts input (C‖T) into output, one block at a time; true once the tag matched.
    bool decryptDevice(const CipherSteps &steps, const QByteArray &key, const QByteArray &iv, QIODevice &input,
                       QIODevice &output)
    {
        GcmRun run(steps, Direction::Decrypt, EVP_aes_128_gcm());
        if (!run.setUp(key, iv)) {
            return false;
        }
        // Everything but the last 16 bytes is ciphertext. For input shorter than that the length
        // is negative, the loop does not run, and the tag that is read is too short, so finish()
        // refuses it.
        const qint64 cipherLength = input.size() - tagLength;
        std::array<char, blockSize> block;
        while (input.pos() < cipherLength) {
            const qint64 read = input.read(block.data(), qMin<qint64>(blockSize, cipherLength - input.pos()));
            if (read <= 0) {
                return run.fail(steps.read);
            }
            if (!run.update(block.data(), int(read))) {
                return false;
            }
            // Plaintext is written before the tag can be checked, since the tag stands at the end.
            // What is in output may be used only when the function has returned true.
            output.write(run.output().data(), run.output().size());
        }
        if (!run.setTag(input.read(tagLength)) || !run.finish()) {
            return false;
        }
        output.write(run.output().data(), run.output().size());
        return true;
    }

    // The fields of a cipher text, still base64: split at "|", or at the old separator
    // "fA==" when the text holds no "|".
    QByteArrayList splitCipherParts(const QByteArray &data)
    {
        // The form is decided for the whole text: a single "|" anywhere selects the new one. The
        // characters of base64 do not include "|", so it cannot appear inside a field.
        const bool oldFormat = !data.contains('|');
        const QByteArray separator = oldFormat ? QByteArrayLiteral("fA==") : QByteArrayLiteral("|");
        QByteArrayList parts;
        qsizetype from = 0;
        for (qsizetype at = data.indexOf(separator); at >= 0; at = data.indexOf(separator, from)) {
            parts.append(data.mid(from, at - from));
            from = at + separator.size();
        }
        // What follows the last separator is a field too, so a text without a separator gives one
        // part and the callers' checks on the number of parts catch it.
        parts.append(data.mid(from));
        QList<qsizetype> sizes;
        for (const auto &part : std::as_const(parts)) {
            sizes.append(part.size());
        }
        qCInfo(lcCse) << "found parts:" << parts.size() << "of sizes" << sizes;
        qCInfo(lcCse) << "old format?" << oldFormat;
        return parts;
    }

    QByteArray encryptSymmetric(const CipherSteps &steps, const EVP_CIPHER *cipher, const QByteArray &key,
                                const QByteArray &iv, const QByteArray &data)
    {
        // A failed random draw arrives here as an empty IV. Going on without a fresh IV would be
        // serious in GCM, where using one twice with the same key reveals relations between the
        // texts.
        if (iv.isEmpty()) {
            qCInfo(lcCse) << "No IV could be drawn; nothing is encrypted";
            return {};
        }
        GcmRun run(steps, Direction::Encrypt, cipher);
        QByteArray cipherText;
        // The data is turned into base64 before it is encrypted, and decryptSymmetric() undoes
        // that at its end. The two must change together, as must anything else that reads this
        // format.
        if (!run.setUp(key, iv) || !run.updateAll(data.toBase64(), cipherText) || !run.finish()) {
            return {};
        }
        cipherText.append(run.output());
        const QByteArray tag = run.tag();
        if (tag.isEmpty()) {
            return {};
        }
        // For 16 bytes of data the base64 has 24 characters, so ciphertext and tag make 40 bytes,
        // or 56 characters in base64. With "|" and a 16-byte IV in 24 characters the result is 81
        // characters long.
        return QByteArray(cipherText + tag).toBase64() + '|' + iv.toBase64();
    }

    QByteArray decryptSymmetric(const CipherSteps &steps, const EVP_CIPHER *cipher, const QByteArray &key,
                                const QByteArray &data)
    {
        qCInfo(lcCse) << "decryptStringSymmetric key of" << key.size() << "bytes, data of" << data.size() << "bytes";
        const QByteArrayList parts = splitCipherParts(data);
        // Two fields are needed, ciphertext with tag and the IV. More are allowed: the private key
        // has its salt as a third field, which is left to extractPrivateKeySalt().
        if (parts.size() < 2) {
            qCInfo(lcCse) << "Not enough parts found";
            return {};
        }
        const QByteArray cipherAndTag = QByteArray::fromBase64(parts.at(0));
        const QByteArray iv = QByteArray::fromBase64(parts.at(1));
        qCInfo(lcCse) << "decryptStringSymmetric cipher text of" << cipherAndTag.size() << "bytes, IV of" << iv.size()
                      << "bytes";
        // Of 40 decoded bytes, 24 are ciphertext and 16 are the tag. With fewer than 16 the length
        // is held at 0, all of it is taken as the tag, and the run refuses it as incomplete.
        const qsizetype cipherLength = qMax<qsizetype>(0, cipherAndTag.size() - tagLength);

        GcmRun run(steps, Direction::Decrypt, cipher);
        QByteArray plain;
        // The plaintext exists before the tag is checked, but it is returned only after finish()
        // succeeded. An empty result therefore stands for failure, and an empty text cannot be
        // told apart from one.
        if (!run.setUp(key, iv) || !run.updateAll(cipherAndTag.left(cipherLength), plain)
            || !run.setTag(cipherAndTag.mid(cipherLength)) || !run.finish()) {
            return {};
        }
        return QByteArray::fromBase64(plain);
    }

    QByteArray derive(const QString &wordlist, const QByteArray &salt, const EVP_MD *digest, int iterations)
    {
        // The mnemonic's UTF-8 bytes: the local 8-bit encoding is UTF-8 on every
        // platform this runs on, so the keys match those made from the same words elsewhere.
        const QByteArray password = wordlist.toUtf8();
        // 32 bytes are what AES-256 needs. The callers differ only in digest and iteration count,
        // and the same words and salt must give the same key each time. A failure gives an empty
        // key, which the length check in setUp() would refuse.
        QByteArray key(derivedKeyLength, '\0');
        if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                              reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()), iterations,
                              digest, derivedKeyLength, reinterpret_cast<unsigned char *>(key.data()))
            != 1) {
            qCWarning(lcCse) << "Failed to generate encryption key";
            return {};
        }
        return key;
    }

    // Opens a read buffer over a copy of input and a write buffer over output, with the
    // warnings of the buffer operations.
    void openBuffers(const QByteArray &input, QBuffer &in, QBuffer &out)
    {
        // The warnings do not stop the operation. Encrypting empty input still works and gives
        // just the tag, while decrypting it fails at the missing tag.
        if (input.isEmpty()) {
            qCWarning(lcCse) << "Could not use empty input data";
        }
        in.setData(input);
        if (!in.open(QIODevice::ReadOnly)) {
            qCWarning(lcCse) << "Could not open input buffer for reading" << in.errorString();
        }
        if (!out.open(QIODevice::WriteOnly)) {
            qCWarning(lcCse) << "Could not oppen output buffer for writing" << out.errorString();
        }
    }
} // namespace

void setRandomSource(const RandomSource &source)
{
    // Passing an empty function brings back OpenSSL's generator, since generateRandom() tests the
    // source on each call.
    randomSource() = source;
}

QByteArray generateRandom(int length)
{
    QByteArray data(length, '\0');
    auto *buffer = reinterpret_cast<unsigned char *>(data.data());
    // A failure is reported as an empty array and never as the zero-filled buffer, which could be
    // mistaken for random bytes. Callers have to test for it before they use the value as IV or
    // salt.
    const bool ok = randomSource() ? randomSource()(buffer, length) : RAND_bytes(buffer, length) == 1;
    if (!ok) {
        qCInfo(lcCse) << "Random byte generation failed!";
        return {};
    }
    return data;
}

QByteArray generateRandomFilename()
{
    // The 16 bytes of a random UUID written as hex give 32 characters, without braces or dashes.
    // Unlike the rest of the random data here, they do not come from generateRandom().
    return QUuid::createUuid().toRfc4122().toHex();
}

QByteArray generatePassword(const QString &wordlist, const QByteArray &salt)
{
    // The derivation for newly encrypted keys. The two below exist to open keys that were
    // encrypted with SHA-1, and decryptPrivateKey() tries them only after this one has failed.
    return derive(wordlist, salt, EVP_sha256(), currentIterations);
}

QByteArray deprecatedSha1GeneratePassword(const QString &wordlist, const QByteArray &salt)
{
    return derive(wordlist, salt, EVP_sha1(), currentIterations);
}

QByteArray deprecatedGeneratePassword(const QString &wordlist, const QByteArray &salt)
{
    return derive(wordlist, salt, EVP_sha1(), oldIterations);
}

QByteArray encryptPrivateKey(const QByteArray &key, const QByteArray &privateKey, const QByteArray &salt)
{
    // Without the salt the passphrase could not be turned into the same key again, so the text
    // would be impossible to open later.
    if (salt.isEmpty()) {
        qCInfo(lcCse) << "Refusing to encrypt the private key without a salt";
        return {};
    }
    const QByteArray encrypted = encryptSymmetric(privateKeyEncryption, EVP_aes_256_gcm(), key,
                                                  generateRandom(privateKeyIvLength), privateKey);
    // The result has three fields, ciphertext with tag, IV and salt, so the passphrase is the only
    // thing needed besides this text. A failed encryption is passed on as empty and does not get a
    // salt appended.
    return encrypted.isEmpty() ? QByteArray() : encrypted + '|' + salt.toBase64();
}

QByteArray decryptPrivateKey(const QByteArray &key, const QByteArray &data)
{
    return decryptSymmetric(privateKeyDecryption, EVP_aes_256_gcm(), key, data);
}

QByteArray extractPrivateKeySalt(const QByteArray &data)
{
    const QByteArrayList parts = splitCipherParts(data);
    // The salt has to be read before decrypting, since the key is derived from it. With fewer than
    // three fields the result is empty, and the derivation then makes a key that will not match.
    if (parts.size() < 3) {
        qCInfo(lcCse) << "Not enough parts found";
        return {};
    }
    return QByteArray::fromBase64(parts.at(2));
}

QByteArray encryptStringSymmetric(const QByteArray &key, const QByteArray &data)
{
    return encryptSymmetric(stringEncryption, EVP_aes_128_gcm(), key, generateRandom(stringIvLength), data);
}

QByteArray decryptStringSymmetric(const QByteArray &key, const QByteArray &data)
{
    return decryptSymmetric(stringDecryption, EVP_aes_128_gcm(), key, data);
}

bool dataEncryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output,
                    QByteArray &tag)
{
    QBuffer in;
    // The buffer writes straight into the caller's array. After a false return the array may
    // already hold some blocks, which have to be ignored.
    QBuffer out(&output);
    openBuffers(input, in, out);
    qCDebug(lcCse) << "Starting to encrypt a buffer";
    if (!encryptDevice(bufferEncryption, key, iv, in, out, tag)) {
        return false;
    }
    qCDebug(lcCse) << "Buffer Encrypted Successfully";
    return true;
}

bool dataDecryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output)
{
    QBuffer in;
    QBuffer out(&output);
    openBuffers(input, in, out);
    return decryptDevice(bufferDecryption, key, iv, in, out);
}

QByteArray gzipThenEncryptData(const QByteArray &key, const QByteArray &data, const QByteArray &iv,
                               QByteArray &tag)
{
    // Cleared at the start so that a failure in the compression leaves no old tag behind for the
    // caller to store. Compression comes before encryption because encrypted data has no patterns
    // left to compress.
    tag.clear();
    const auto compressed = Gzip::compress(data);
    QByteArray encrypted;
    if (!compressed || !dataEncryption(key, iv, *compressed, encrypted, tag)) {
        return {};
    }
    return encrypted;
}

QByteArray decryptThenUnGzipData(const QByteArray &key, const QByteArray &data, const QByteArray &iv)
{
    QByteArray compressed;
    // The partly decrypted bytes stay in the local array and are dropped on failure, so unpacking
    // starts only on data whose tag matched. Failed decryption, failed unpacking and empty content
    // all give an empty result.
    if (!dataDecryption(key, iv, data, compressed)) {
        qCWarning(lcCse) << "Could not decrypt";
        return {};
    }
    return Gzip::decompress(compressed).value_or(QByteArray());
}

bool fileEncryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output, QByteArray &tag)
{
    if (!input->open(QIODevice::ReadOnly)) {
        qCWarning(lcCse) << "Could not open input file for reading" << input->errorString();
        return false;
    }
    if (!output->open(QIODevice::WriteOnly)) {
        qCWarning(lcCse) << "Could not oppen output file for writing" << output->errorString();
        return false;
    }
    qCDebug(lcCse) << "Starting to encrypt the file" << input->fileName() << input->atEnd();
    if (!encryptDevice(fileEncryptionSteps, key, iv, *input, *output, tag)) {
        return false;
    }
    input->close();
    output->close();
    qCDebug(lcCse) << "File Encrypted Successfully";
    return true;
}

bool fileDecryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output)
{
    if (!input->open(QIODevice::ReadOnly)) {
        qCWarning(lcCse) << "Failed to open input file";
        return false;
    }
    if (!output->open(QIODevice::WriteOnly)) {
        qCWarning(lcCse) << "Failed to open output file";
        return false;
    }
    if (!decryptDevice(fileDecryptionSteps, key, iv, *input, *output)) {
        return false;
    }
    input->close();
    output->close();
    return true;
}

QByteArray bioToByteArray(const BioHandle &bio)
{
    // Reading takes the bytes out of a memory BIO, so a second call on the same one gives nothing.
    // A read that fails returns a negative number, which becomes an empty result here.
    QByteArray result(qsizetype(BIO_ctrl_pending(bio)), '\0');
    const int read = BIO_read(bio, result.data(), int(result.size()));
    result.resize(qMax(0, read));
    return result;
}

QByteArray openSslReason()
{
    // Takes the oldest error, which is normally the cause, and drops the rest. With an empty
    // queue, or an error without a known text, the result is empty. Each call consumes the errors,
    // so the reason can be asked for only once.
    const char *reason = ERR_reason_error_string(ERR_get_error());
    ERR_clear_error();
    return reason ? QByteArray(reason) : QByteArray();
}

void logTokenSlot(const QLoggingCategory &category, PKCS11_slot_st *slot)
{
    // The slot must hold a token, because the token's fields are read without a test.
    qCDebug(category) << "Slot manufacturer......:" << slot->manufacturer;
    qCDebug(category) << "Slot description.......:" << slot->description;
    qCDebug(category) << "Slot token label.......:" << slot->token->label;
    qCDebug(category) << "Slot token manufacturer:" << slot->token->manufacturer;
    qCDebug(category) << "Slot token model.......:" << slot->token->model;
    qCDebug(category) << "Slot token serialnr....:" << slot->token->serialnr;
}

QByteArray collectOpenSslErrors()
{
    const BioHandle bio = BioHandle::memory();
    // Printing removes the entries from the queue. Several callers discard the result and use the
    // function just to empty it, so that old errors are not blamed on the next operation.
    ERR_print_errors(bio);
    return bioToByteArray(bio);
}

// ---------------------------------------------------------------------------
// StreamingDecryptor

StreamingDecryptor::StreamingDecryptor(const QByteArray &key, const QByteArray &iv, quint64 totalSize)
    : _context(CipherContextHandle::create())
    , _totalSize(totalSize)
{
    // All conditions must hold before the context is set up; otherwise the decryptor stays
    // uninitialised and chunkDecryption() refuses each call. totalSize is the full length with the
    // tag included.
    if (!_context.isNull() && !key.isEmpty() && !iv.isEmpty() && totalSize != 0) {
        _isInitialized =
            GcmRun(streamDecryption, Direction::Decrypt, EVP_aes_128_gcm(), _context).setUp(key, iv, true);
    }
}

QByteArray StreamingDecryptor::chunkDecryption(const char *input, quint64 chunkSize)
{
    if (!_isInitialized) {
        qCCritical(lcCse) << "Decryption failed. Decryptor is not initialized!";
        return {};
    }
    if (!input) {
        qCCritical(lcCse) << "Decryption failed. Incorrect input!";
        return {};
    }
    if (chunkSize == 0) {
        qCCritical(lcCse) << "Decryption failed. Incorrect chunkSize!";
        return {};
    }
    if (_decryptedSoFar == 0) {
        qCDebug(lcCse) << "Decryption started";
    }
    // Compared without adding, so that no size can wrap around.
    if (chunkSize > _totalSize - _decryptedSoFar) {
        qCCritical(lcCse) << "Decryption failed. Chunk is out of range!";
        return {};
    }
    // The tag is found by counting: the chunk that reaches the total ends with it. For a total of
    // 2516, chunks of 1500 and 1016 bytes give 1500 bytes of ciphertext first and then 1000
    // followed by the tag.
    const bool isLastChunk = _decryptedSoFar + chunkSize == _totalSize;
    const qint64 cipherLength = qint64(chunkSize) - (isLastChunk ? tagLength : 0);
    // A last chunk of exactly 16 bytes is the tag alone and is allowed. One of 10 bytes gives a
    // length of -6 and is refused, because part of the tag was then in the chunk before; the
    // caller must not split the tag.
    if (cipherLength <= 0 && chunkSize != tagLength) {
        qCCritical(lcCse).noquote() << QStringLiteral("Decryption failed. Invalid input size: %1 !").arg(cipherLength);
        return {};
    }

    GcmRun run(streamDecryption, Direction::Decrypt, EVP_aes_128_gcm(), _context);
    QByteArray result;
    // The chunk may have any size, while a run takes at most 1024 bytes at a time. The counter
    // moves with each slice and not with the chunk, so after an error it stands where the
    // decryption stopped.
    for (qint64 done = 0; done < cipherLength; done += blockSize) {
        const int slice = int(qMin<qint64>(blockSize, cipherLength - done));
        if (!run.update(input + done, slice)) {
            return {};
        }
        result.append(run.output());
        _decryptedSoFar += quint64(slice);
    }
    if (isLastChunk) {
        // The tag is set and checked within this call, which is needed because the run object
        // remembers the tag's length only for itself. On a mismatch nothing from this chunk is
        // returned, but plaintext from earlier chunks was already handed out, so the receiver has
        // to wait for _isFinished before relying on it.
        if (!run.setTag(QByteArray(input + cipherLength, tagLength)) || !run.finish()) {
            return {};
        }
        result.append(run.output());
        _decryptedSoFar += tagLength;
        _isFinished = true;
        qCDebug(lcCse) << "Decryption complete";
    }
    return result;
}

// ---------------------------------------------------------------------------
// RSA

namespace {
    // A token that was reset is opened again. A key in software has no token: opening
    // one would fail and forget the user's keys, so it is left alone.
    void reopenToken(ClientSideEncryption &encryption)
    {
        if (!encryption.getCertificateInformation().getPkcs11Certificate()) {
            qCInfo(lcCse) << "The key is not on a hardware token: no token to open again";
            return;
        }
        encryption.initializeHardwareTokenEncryption(nullptr);
    }
} // namespace

namespace internals {
    namespace {
        ErrorTextSource &errorTextSource()
        {
            static ErrorTextSource source;
            return source;
        }

        QByteArray openSslErrorText()
        {
            // The queue is emptied even when a replacement source supplies the text, so both ways
            // leave OpenSSL in the same state.
            const QByteArray queued = collectOpenSslErrors();
            return errorTextSource() ? errorTextSource()() : queued;
        }

        using Error = ClientSideEncryption::EncryptionErrorType;

        // Padding, and for OAEP SHA-256 as digest and as MGF1 digest; logs the failing step.
        bool setPadding(const QLoggingCategory &category, EVP_PKEY_CTX *context, int paddingMode)
        {
            if (EVP_PKEY_CTX_set_rsa_padding(context, paddingMode) <= 0) {
                qCInfo(category) << "Error setting the encryption padding." << openSslErrorText();
                return false;
            }
            if (paddingMode == RSA_PKCS1_PADDING) {
                return true;
            }
            // Both digests have to be named, since OpenSSL would use SHA-1 for OAEP by default.
            // Encryption and decryption share this function, which keeps their settings equal;
            // data made with other digests cannot be opened.
            if (EVP_PKEY_CTX_set_rsa_oaep_md(context, EVP_sha256()) <= 0) {
                qCInfo(category) << "Error setting OAEP SHA 256" << openSslErrorText();
                return false;
            }
            if (EVP_PKEY_CTX_set_rsa_mgf1_md(context, EVP_sha256()) <= 0) {
                qCInfo(category) << "Error setting MGF1 padding" << openSslErrorText();
                return false;
            }
            return true;
        }

    } // namespace

    void setErrorTextSource(const ErrorTextSource &source)
    {
        errorTextSource() = source;
    }

    Result<QByteArray, ClientSideEncryption::EncryptionErrorType>
    encryptStringAsymmetric(ClientSideEncryption &encryption, EVP_PKEY *publicKey, int paddingMode,
                            const QByteArray &data)
    {
        ENGINE *engine = defaultRsaEngine();
        const PKeyContextHandle context(EVP_PKEY_CTX_new(publicKey, engine));
        if (context.isNull()) {
            qCInfo(lcCseEncryption) << "Could not initialize the pkey context." << publicKey << engine;
            return Error::FatalError;
        }
        if (EVP_PKEY_encrypt_init(context) != 1) {
            qCInfo(lcCseEncryption) << "Error initilaizing the encryption." << openSslErrorText();
            return Error::FatalError;
        }
        if (!setPadding(lcCseEncryption(), context, paddingMode)) {
            return Error::FatalError;
        }
        const auto failure = [&encryption](const char *message) {
            // The text is fetched once and kept, because fetching it empties the queue and it is
            // needed for the decision as well as for the message.
            const QByteArray errorText = openSslErrorText();
            if (ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(errorText)) {
                reopenToken(encryption);
                return Error::RetryOnError;
            }
            qCCritical(lcCseEncryption) << message << errorText;
            return Error::FatalError;
        };
        const auto *input = reinterpret_cast<const unsigned char *>(data.constData());
        size_t outputLength = 0;
        // Without an output buffer the call only reports the size needed. For a 2048-bit key that
        // is 256 bytes, which come back to the caller as 344 base64 characters.
        if (EVP_PKEY_encrypt(context, nullptr, &outputLength, input, size_t(data.size())) != 1) {
            return failure("Error retrieving the size of the encrypted data");
        }
        QByteArray output(qsizetype(outputLength), '\0');
        if (EVP_PKEY_encrypt(context, reinterpret_cast<unsigned char *>(output.data()), &outputLength, input,
                             size_t(data.size()))
            != 1) {
            return failure("Could not encrypt key.");
        }
        return output.toBase64();
    }

    Result<QByteArray, ClientSideEncryption::EncryptionErrorType>
    decryptStringAsymmetric(ClientSideEncryption &, EVP_PKEY *privateKey, int paddingMode, const QByteArray &data)
    {
        const PKeyContextHandle context(EVP_PKEY_CTX_new(privateKey, defaultRsaEngine()));
        if (context.isNull()) {
            qCInfo(lcCseDecryption) << "Could not create the PKEY context." << openSslErrorText();
            return Error::FatalError;
        }
        if (EVP_PKEY_decrypt_init(context) <= 0) {
            qCInfo(lcCseDecryption) << "Could not init the decryption of the metadata" << openSslErrorText();
            return Error::FatalError;
        }
        if (!setPadding(lcCseDecryption(), context, paddingMode)) {
            return Error::FatalError;
        }
        const auto *input = reinterpret_cast<const unsigned char *>(data.constData());
        size_t outputLength = 0;
        // The size reported here is an upper limit, the length of a whole RSA block, because the
        // real length is known only after the padding has been removed.
        if (EVP_PKEY_decrypt(context, nullptr, &outputLength, input, size_t(data.size())) <= 0) {
            qCInfo(lcCseDecryption) << "Could not determine the buffer length" << openSslErrorText();
            return Error::FatalError;
        }
        QByteArray output(qsizetype(outputLength), '\0');
        if (EVP_PKEY_decrypt(context, reinterpret_cast<unsigned char *>(output.data()), &outputLength, input,
                             size_t(data.size()))
            <= 0) {
            const QByteArray errorText = openSslErrorText();
            // Only the kind of error is returned. Opening the token again is left to
            // twoAttempts(), which also fetches the private key anew for the second attempt.
            if (ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(errorText)) {
                return Error::RetryOnError;
            }
            qCCritical(lcCseDecryption) << "Could not decrypt the data." << errorText;
            return Error::FatalError;
        }
        // Cuts the buffer to the real length. In the self-test 256 bytes are reserved and 64 are
        // decrypted; without this the result would carry 192 zero bytes.
        output.truncate(qsizetype(outputLength));
        return output.toBase64();
    }
} // namespace internals

namespace {
    // What tells the two directions apart in the two-attempt loop.
    struct AsymmetricDirection
    {
        // A function pointer and not a reference, because Q_LOGGING_CATEGORY defines the category
        // as a function that is called when it is needed.
        const QLoggingCategory &(*category)();
        const char *failed;
        const char *retry;
        const char *gaveUp;
    };

    const AsymmetricDirection encryptionDirection{lcCseEncryption, "encrypt failed", "retry encryption after error",
        "ERROR. Could not encrypt data"};
    const AsymmetricDirection decryptionDirection{lcCseDecryption, "decrypt failed", "retry decryption after error",
        "ERROR. Could not decrypt data"};

    // Up to two attempts; a token reset between them opens the token again.
    Optional<QByteArray> twoAttempts(const AsymmetricDirection &direction, const CertificateInformation &certificate,
                                     ClientSideEncryption &encryption,
                                     const std::function<Optional<Result<QByteArray, ClientSideEncryption::EncryptionErrorType>>()> &attempt)
    {
        const QLoggingCategory &category = direction.category();
        // For software keys this comes down to the mnemonic being set. Code that tests a key
        // during set-up must therefore set the mnemonic first.
        if (!encryption.isInitialized()) {
            qCWarning(category) << "end-to-end encryption is disabled";
            return {};
        }
        qCDebug(category) << (encryption.useTokenBasedEncryption() ? "use certificate on hardware token"
                                                                     : "use certificate on software storage")
                          << certificate.sha256Fingerprint();
        QByteArray value;
        for (int attemptNumber = 1; attemptNumber <= 2; ++attemptNumber) {
            // Three results are possible: an empty Optional when the attempt could not start, a
            // fatal error, which ends the loop at once, and an error worth retrying, which leads
            // to the second attempt.
            const auto result = attempt();
            if (!result) {
                return {}; // the attempt could not start and said why
            }
            if (result->isValid()) {
                value = **result;
                break;
            }
            if (result->error() == ClientSideEncryption::EncryptionErrorType::FatalError) {
                qCWarning(category) << direction.failed;
                return {};
            }
            qCInfo(category) << direction.retry;
            // Reopening makes sense only if another attempt follows, so it is not done after the
            // second. Keys in software are left alone by reopenToken(), and the second attempt
            // then simply repeats the first.
            if (attemptNumber == 1) {
                reopenToken(encryption);
            }
        }
        // Reached with an empty value after two retryable errors. A successful result that is
        // empty is treated in the same way, so empty data cannot make the trip through encryption
        // and decryption.
        if (value.isEmpty()) {
            qCWarning(category) << direction.gaveUp;
            return {};
        }
        return value;
    }
} // namespace

Optional<QByteArray> encryptStringAsymmetric(const CertificateInformation &certificate, int paddingMode,
                                             ClientSideEncryption &encryption, const QByteArray &data)
{
    return twoAttempts(encryptionDirection, certificate, encryption,
                       [&]() -> Optional<Result<QByteArray, ClientSideEncryption::EncryptionErrorType>> {
                           // The key is fetched inside the attempt, so a second one reads it from
                           // the certificate again and not from a handle made before the token was
                           // reopened. The handle lives until the operation has returned.
                           const PKey publicKey = certificate.getEvpPublicKey();
                           return internals::encryptStringAsymmetric(encryption, publicKey, paddingMode, data);
                       });
}

Optional<QByteArray> decryptStringAsymmetric(const CertificateInformation &certificate, int paddingMode,
                                             ClientSideEncryption &encryption, const QByteArray &data)
{
    return twoAttempts(decryptionDirection, certificate, encryption,
                       [&]() -> Optional<Result<QByteArray, ClientSideEncryption::EncryptionErrorType>> {
                           const PKey privateKey = certificate.getEvpPrivateKey();
                           // Stops before the RSA code is entered. The empty result tells
                           // twoAttempts() not to try again, since a missing key would be missing
                           // the second time too.
                           if (privateKey.isNull()) {
                               qCWarning(lcCseDecryption) << "invalid private key handle";
                               return {};
                           }
                           // Undoes the base64 that encryptStringAsymmetric() puts on its result,
                           // so its output can be passed here unchanged. The plaintext is returned
                           // as base64 as well, and the caller has to decode it.
                           return internals::decryptStringAsymmetric(encryption, privateKey, paddingMode,
                                                                     QByteArray::fromBase64(data));
                       });
}

} // namespace EncryptionHelper

} // namespace TDC
