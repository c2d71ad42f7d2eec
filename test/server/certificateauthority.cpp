/*
 * Builds X.509 certificates with OpenSSL and returns them as PEM text. The constructor makes an
 * RSA key and a certificate signed with it; signRequest and issue then use that pair as issuer.
 * makeCertificate fills in the fields, further extensions may follow, sign comes last, and
 * certificateToPem writes the text through a memory BIO. OpenSSL objects are held in unique_ptr
 * types with matching free functions, except the X509_NAME of nameFor, which its callers free.
 */
#include "certificateauthority.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>

namespace TDC::TestServer {

namespace {
    template <typename T, void (*Free)(T *)>
    struct Deleter
    {
        void operator()(T *raw) const { Free(raw); }
    };
    using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
    using CertificatePtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
    using RequestPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;
    using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

    KeyPtr newRsaKey()
    {
        return KeyPtr(EVP_RSA_gen(2048));
    }

    BioPtr memoryBio(const QByteArray &data = {})
    {
        BioPtr bio(BIO_new(BIO_s_mem()));
        if (!data.isEmpty()) {
            BIO_write(bio.get(), data.constData(), int(data.size()));
        }
        return bio;
    }

    // BIO_ctrl_pending gives the number of bytes waiting in the BIO, which sizes the array; the
    // read then drains the BIO, so a second call would return an empty array.
    QByteArray pending(BIO *bio)
    {
        QByteArray data(qsizetype(BIO_ctrl_pending(bio)), '\0');
        BIO_read(bio, data.data(), int(data.size()));
        return data;
    }

    // Issuer and certificate go into the context because some values are computed from them:
    // "hash" for the subject key identifier is a digest of the certificate's public key, so the
    // key must be set before. X509_add_ext stores a copy, hence the free at the end.
    void addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
    {
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
        X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }

    // An unsigned certificate for key with subject, issued by issuer (null: by itself).
    CertificatePtr makeCertificate(EVP_PKEY *key, const X509_NAME *subject, X509 *issuer, int notBeforeDays,
                                   int notAfterDays)
    {
        // Shared by all authorities in the process, so that their certificates get different
        // serial numbers; atomic, so that calls from several threads do too.
        static std::atomic<long> serial{1};
        CertificatePtr certificate(X509_new());
        // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
        X509_set_version(certificate.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial++);
        // Days become seconds relative to now: -1 gives -86400, a start 24 hours ago, and 365
        // gives 31536000.
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), long(notBeforeDays) * 86400);
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), long(notAfterDays) * 86400);
        X509_set_pubkey(certificate.get(), key);
        X509_set_subject_name(certificate.get(), subject);
        X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : subject);
        addExtension(certificate.get(), issuer ? issuer : certificate.get(), NID_subject_key_identifier, "hash");
        return certificate;
    }

    // The signature covers the whole content, extensions included, so nothing may be added
    // afterwards. X509_sign returns the signature's length, and 0 on failure.
    bool sign(X509 *certificate, EVP_PKEY *key)
    {
        return X509_sign(certificate, key, EVP_sha256()) > 0;
    }

    QByteArray certificateToPem(X509 *certificate)
    {
        BioPtr bio = memoryBio();
        PEM_write_bio_X509(bio.get(), certificate);
        return pending(bio.get());
    }

    X509_NAME *nameFor(const QString &commonName)
    {
        X509_NAME *name = X509_NAME_new();
        const QByteArray text = commonName.toUtf8();
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(text.constData()),
                                   int(text.size()), -1, 0);
        return name;
    }
} // namespace

struct CertificateAuthority::Keys
{
    KeyPtr key;
    CertificatePtr certificate;
};

// If the key or the signature fails, the pair stays incomplete: isValid is then false, and the
// other methods return empty results.
CertificateAuthority::CertificateAuthority(const QString &commonName)
    : _keys(std::make_unique<Keys>())
{
    _keys->key = newRsaKey();
    if (!_keys->key) {
        return;
    }
    X509_NAME *name = nameFor(commonName);
    _keys->certificate = makeCertificate(_keys->key.get(), name, nullptr, -1, 3650);
    X509_NAME_free(name);
    // Without CA:TRUE and keyCertSign, verifiers would not accept this certificate as the issuer
    // of others.
    addExtension(_keys->certificate.get(), _keys->certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(_keys->certificate.get(), _keys->certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    if (!sign(_keys->certificate.get(), _keys->key.get())) {
        _keys->certificate.reset();
    }
}

CertificateAuthority::~CertificateAuthority() = default;

bool CertificateAuthority::isValid() const
{
    return _keys->key && _keys->certificate;
}

QByteArray CertificateAuthority::certificatePem() const
{
    return isValid() ? certificateToPem(_keys->certificate.get()) : QByteArray();
}

QByteArray CertificateAuthority::publicKeyPem() const
{
    if (!isValid()) {
        return {};
    }
    BioPtr bio = memoryBio();
    PEM_write_bio_PUBKEY(bio.get(), _keys->key.get());
    return pending(bio.get());
}

QByteArray CertificateAuthority::signRequest(const QByteArray &requestPem) const
{
    BioPtr bio = memoryBio(requestPem);
    RequestPtr request(PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr));
    if (!isValid() || !request) {
        return {};
    }
    EVP_PKEY *requestKey = X509_REQ_get0_pubkey(request.get());
    // The request must be signed with the private key that belongs to the public key in it; this
    // shows that the sender holds that key. Only 1 means verified, as negative values report
    // errors.
    if (!requestKey || X509_REQ_verify(request.get(), requestKey) != 1) {
        return {};
    }
    // Only the subject and the key are taken over; extensions asked for in the request are not
    // copied.
    CertificatePtr certificate =
        makeCertificate(requestKey, X509_REQ_get_subject_name(request.get()), _keys->certificate.get(), -1, 365);
    if (!sign(certificate.get(), _keys->key.get())) {
        return {};
    }
    return certificateToPem(certificate.get());
}

CertificateAuthority::Leaf CertificateAuthority::issue(const LeafOptions &options) const
{
    KeyPtr key = newRsaKey();
    if (!isValid() || !key) {
        return {};
    }
    X509_NAME *name = nameFor(options.commonName);
    X509 *issuer = options.selfSigned ? nullptr : _keys->certificate.get();
    // Has to be chosen together with issuer: a certificate that names one issuer but is signed
    // with another's key would not verify.
    EVP_PKEY *issuerKey = options.selfSigned ? key.get() : _keys->key.get();
    CertificatePtr certificate =
        makeCertificate(key.get(), name, issuer, options.notBeforeDays, options.notAfterDays);
    X509_NAME_free(name);
    // A self-signed certificate may sign certificates, itself included: only then does
    // OpenSSL (and Qt) take it as issued by itself.
    addExtension(certificate.get(), issuer ? issuer : certificate.get(), NID_key_usage,
                 options.selfSigned ? "critical,digitalSignature,keyEncipherment,keyCertSign"
                                    : "critical,digitalSignature,keyEncipherment");
    if (options.emailProtection) {
        addExtension(certificate.get(), issuer ? issuer : certificate.get(), NID_ext_key_usage, "emailProtection");
    }
    if (!sign(certificate.get(), issuerKey)) {
        return {};
    }
    BioPtr keyBio = memoryBio();
    PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    return {certificateToPem(certificate.get()), pending(keyBio.get())};
}

} // namespace TDC::TestServer
