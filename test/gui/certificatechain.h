#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

namespace TDC::TestServer {
class CertificateAuthority;
}

namespace TDC::Test {

// Certificates made with OpenSSL for tests of what a client shows of a server's chain: a root
// CA, an intermediate CA it issued, a server certificate the intermediate issued (country,
// state, an organisation holding HTML characters, a unit, several alternative names) with its
// key, and an unrelated self-signed certificate with its key.
struct CertificateChain
{
    QSslCertificate root;
    QSslCertificate intermediate;
    QSslCertificate server;
    QSslKey serverKey;
    QSslCertificate selfSigned;
    QSslKey selfSignedKey;

    // False, with the reason in error, when OpenSSL fails.
    bool make(QString *error);
};

// The client's side of a real TLS session on loopback with a server presenting chain (its own
// certificate first) and key: peer chain, cipher and session data. A null configuration, with
// the reason in error, when the handshake does not finish.
QSslConfiguration loopbackTlsSession(const QList<QSslCertificate> &chain, const QSslKey &key, QString *error);

// A PKCS#12 bundle of a fresh TLS client certificate of authority with its key, protected by
// password, made by the openssl tool into folder; the bundle's path, or an empty text when the
// tool fails.
QString makeClientCertBundle(const TestServer::CertificateAuthority &authority, const QString &folder,
                             const QString &password);
// The bytes of such a bundle, of an authority and made in a folder that go again; empty when
// the tool fails.
QByteArray clientCertBundle(const QString &password);

} // namespace TDC::Test
