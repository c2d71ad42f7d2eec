#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace TDC::TestServer {

// A certificate authority of the server's own, on OpenSSL: it signs the certificate
// requests of the end-to-end-encryption API and makes the certificates tests need.
// Keys are RSA, 2048 bits.
class CertificateAuthority
{
public:
    // How a certificate made by issue() looks; days count from now.
    struct LeafOptions
    {
        QString commonName = QStringLiteral("alice");
        int notBeforeDays = -1;
        int notAfterDays = 365;
        bool emailProtection = true; // an extended key usage of E-mail Protection; none when false
        bool selfSigned = false;
    };

    struct Leaf
    {
        QByteArray certificatePem;
        QByteArray privateKeyPem; // PKCS#8
    };

    explicit CertificateAuthority(const QString &commonName = QStringLiteral("Cirrane test CA"));
    ~CertificateAuthority();
    CertificateAuthority(const CertificateAuthority &) = delete;
    CertificateAuthority &operator=(const CertificateAuthority &) = delete;

    bool isValid() const;
    QByteArray certificatePem() const;
    QByteArray publicKeyPem() const;

    // The request's subject and key in a certificate of this authority; empty when the
    // text is no PEM certificate request or its signature does not verify.
    QByteArray signRequest(const QByteArray &requestPem) const;

    // A fresh key with a certificate of this authority (or signed by itself).
    Leaf issue(const LeafOptions &options) const;

private:
    struct Keys;
    std::unique_ptr<Keys> _keys;
};

} // namespace TDC::TestServer
