#include "clientsideencryption.h"

#include "gzip.h"

#include <QBuffer>
#include <QFile>
#include <QLoggingCategory>
#include <QSslCertificateExtension>
#include <QSslKey>
#include <QUuid>

#include <libp11.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <array>

namespace TDC {

Q_LOGGING_CATEGORY(lcCse, "cirrane.sync.clientsideencryption", QtInfoMsg)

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
    PKCS11_CTX_free(context);
}

PKey PKey::readPrivateKey(const BioHandle &bio)
{
    return PKey(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
}

PKey PKey::readPublicKey(const BioHandle &bio)
{
    return PKey(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
}

PKey PKey::generate(const PKeyContextHandle &context)
{
    EVP_PKEY *key = nullptr;
    if (EVP_PKEY_keygen(context, &key) <= 0) {
        EVP_PKEY_free(key);
        return {};
    }
    return PKey(key);
}

PKey PKey::readHardwareKey(PKCS11_key_st *key)
{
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

Pkcs11ContextHandle Pkcs11ContextHandle::create()
{
    return Pkcs11ContextHandle(PKCS11_CTX_new());
}

// ---------------------------------------------------------------------------
// Certificate information

namespace {
    const QString emailProtection = QStringLiteral("E-mail Protection");
    const QByteArray extendedKeyUsageOid = QByteArrayLiteral("2.5.29.37");

    bool hasEmailProtection(const QSslCertificate &certificate)
    {
        const auto extensions = certificate.extensions();
        return std::any_of(extensions.cbegin(), extensions.cend(), [](const QSslCertificateExtension &extension) {
            return extension.oid() == QLatin1String(extendedKeyUsageOid)
                && extension.value().toStringList().contains(emailProtection);
        });
    }

    PKey pemToKey(const QByteArray &pem, PKey (*read)(const BioHandle &))
    {
        const BioHandle bio = BioHandle::memory();
        BIO_write(bio, pem.constData(), int(pem.size()));
        return read(bio);
    }
} // namespace

CertificateInformation::CertificateInformation()
    : _certificate(QByteArray(), QSsl::Pem)
{
    checkEncryptionCertificate();
}

CertificateInformation::CertificateInformation(PKCS11_cert_st *hardwareCertificate,
                                               const QSslCertificate &certificate)
    : _hardwareCertificate(hardwareCertificate)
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
    return (_hardwareCertificate || !_certificate.isNull()) && !_certificateExpired && !_certificateNotYetValid
        && !_certificateRevoked && !_certificateInvalid;
}

QList<QSslError> CertificateInformation::verify() const
{
    QList<QSslError> errors = QSslCertificate::verify({_certificate});
    if (!hasEmailProtection(_certificate)) {
        errors.append(QSslError(QSslError::InvalidPurpose, _certificate));
    }
    return errors;
}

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
    if (_hardwareCertificate) {
        PKCS11_KEY *key = PKCS11_find_key(_hardwareCertificate);
        return key ? PKey::readHardwareKey(key) : PKey();
    }
    if (_privateKeyData.isEmpty()) {
        qCWarning(lcCse) << "Private key is empty. Could not encrypt.";
    }
    return pemToKey(_privateKeyData, &PKey::readPrivateKey);
}

QByteArray CertificateInformation::sha256Fingerprint() const
{
    return _certificate.digest(QCryptographicHash::Sha256).toBase64();
}

void CertificateInformation::checkEncryptionCertificate()
{
    _certificateExpired = false;
    _certificateNotYetValid = false;
    _certificateRevoked = false;
    _certificateInvalid = false;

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
        default:
            _certificateInvalid = true;
            break;
        }
    }
}

namespace EncryptionHelper {

// ---------------------------------------------------------------------------
// AES-GCM steps shared by every operation below

namespace {
    constexpr int tagLength = 16;
    constexpr int privateKeyIvLength = 12;
    constexpr int stringIvLength = 16;
    constexpr int blockSize = 1024;
    constexpr int blockBufferSize = blockSize + 15;
    constexpr int derivedKeyLength = 32;
    constexpr int currentIterations = 600000;
    constexpr int oldIterations = 1024;

    RandomSource &randomSource()
    {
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
            if (EVP_CIPHER_CTX_ctrl(_context, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr) != 1) {
                ok = fail(_steps.ivLength);
                if (!keepGoing) {
                    return false;
                }
            }
            if (EVP_CipherInit_ex(_context, nullptr, nullptr, bytes(key), bytes(iv), encrypt ? 1 : 0) != 1) {
                ok = fail(_steps.keyAndIv);
            }
            return ok;
        }

        // Runs the cipher over length bytes (at most one block); the output is in output().
        bool update(const char *input, int length)
        {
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
            _tagComplete = tag.size() == tagLength;
            return true;
        }

        // The output of the finish is in output().
        bool finish()
        {
            _produced = 0;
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
        while (input.pos() < end) {
            const qint64 read = input.read(block.data(), qMin<qint64>(blockSize, end - input.pos()));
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
        const bool oldFormat = !data.contains('|');
        const QByteArray separator = oldFormat ? QByteArrayLiteral("fA==") : QByteArrayLiteral("|");
        QByteArrayList parts;
        qsizetype from = 0;
        for (qsizetype at = data.indexOf(separator); at >= 0; at = data.indexOf(separator, from)) {
            parts.append(data.mid(from, at - from));
            from = at + separator.size();
        }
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
        if (iv.isEmpty()) {
            qCInfo(lcCse) << "No IV could be drawn; nothing is encrypted";
            return {};
        }
        GcmRun run(steps, Direction::Encrypt, cipher);
        QByteArray cipherText;
        if (!run.setUp(key, iv) || !run.updateAll(data.toBase64(), cipherText) || !run.finish()) {
            return {};
        }
        cipherText.append(run.output());
        const QByteArray tag = run.tag();
        if (tag.isEmpty()) {
            return {};
        }
        return QByteArray(cipherText + tag).toBase64() + '|' + iv.toBase64();
    }

    QByteArray decryptSymmetric(const CipherSteps &steps, const EVP_CIPHER *cipher, const QByteArray &key,
                                const QByteArray &data)
    {
        qCInfo(lcCse) << "decryptStringSymmetric key of" << key.size() << "bytes, data of" << data.size() << "bytes";
        const QByteArrayList parts = splitCipherParts(data);
        if (parts.size() < 2) {
            qCInfo(lcCse) << "Not enough parts found";
            return {};
        }
        const QByteArray cipherAndTag = QByteArray::fromBase64(parts.at(0));
        const QByteArray iv = QByteArray::fromBase64(parts.at(1));
        qCInfo(lcCse) << "decryptStringSymmetric cipher text of" << cipherAndTag.size() << "bytes, IV of" << iv.size()
                      << "bytes";
        const qsizetype cipherLength = qMax<qsizetype>(0, cipherAndTag.size() - tagLength);

        GcmRun run(steps, Direction::Decrypt, cipher);
        QByteArray plain;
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
    randomSource() = source;
}

QByteArray generateRandom(int length)
{
    QByteArray data(length, '\0');
    auto *buffer = reinterpret_cast<unsigned char *>(data.data());
    const bool ok = randomSource() ? randomSource()(buffer, length) : RAND_bytes(buffer, length) == 1;
    if (!ok) {
        qCInfo(lcCse) << "Random byte generation failed!";
        return {};
    }
    return data;
}

QByteArray generateRandomFilename()
{
    return QUuid::createUuid().toRfc4122().toHex();
}

QByteArray generatePassword(const QString &wordlist, const QByteArray &salt)
{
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
    if (salt.isEmpty()) {
        qCInfo(lcCse) << "Refusing to encrypt the private key without a salt";
        return {};
    }
    const QByteArray encrypted = encryptSymmetric(privateKeyEncryption, EVP_aes_256_gcm(), key,
                                                  generateRandom(privateKeyIvLength), privateKey);
    return encrypted.isEmpty() ? QByteArray() : encrypted + '|' + salt.toBase64();
}

QByteArray decryptPrivateKey(const QByteArray &key, const QByteArray &data)
{
    return decryptSymmetric(privateKeyDecryption, EVP_aes_256_gcm(), key, data);
}

QByteArray extractPrivateKeySalt(const QByteArray &data)
{
    const QByteArrayList parts = splitCipherParts(data);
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
    QByteArray result(qsizetype(BIO_ctrl_pending(bio)), '\0');
    const int read = BIO_read(bio, result.data(), int(result.size()));
    result.resize(qMax(0, read));
    return result;
}

QByteArray collectOpenSslErrors()
{
    const BioHandle bio = BioHandle::memory();
    ERR_print_errors(bio);
    return bioToByteArray(bio);
}

// ---------------------------------------------------------------------------
// StreamingDecryptor

StreamingDecryptor::StreamingDecryptor(const QByteArray &key, const QByteArray &iv, quint64 totalSize)
    : _context(CipherContextHandle::create())
    , _totalSize(totalSize)
{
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
    const bool isLastChunk = _decryptedSoFar + chunkSize == _totalSize;
    const qint64 cipherLength = qint64(chunkSize) - (isLastChunk ? tagLength : 0);
    if (cipherLength <= 0 && chunkSize != tagLength) {
        qCCritical(lcCse).noquote() << QStringLiteral("Decryption failed. Invalid input size: %1 !").arg(cipherLength);
        return {};
    }

    GcmRun run(streamDecryption, Direction::Decrypt, EVP_aes_128_gcm(), _context);
    QByteArray result;
    for (qint64 done = 0; done < cipherLength; done += blockSize) {
        const int slice = int(qMin<qint64>(blockSize, cipherLength - done));
        if (!run.update(input + done, slice)) {
            return {};
        }
        result.append(run.output());
        _decryptedSoFar += quint64(slice);
    }
    if (isLastChunk) {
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

// The asymmetric operations come with the key manager; until then no key is loaded.
Optional<QByteArray> decryptStringAsymmetric(const CertificateInformation &, int, const ClientSideEncryption &,
                                             const QByteArray &)
{
    return {};
}

} // namespace EncryptionHelper

} // namespace TDC
