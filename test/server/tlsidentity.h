#pragma once

#include <QSslCertificate>
#include <QSslKey>

namespace TDC::TestServer {

// A self-signed certificate for localhost, 127.0.0.1 and ::1 with its key.
struct TlsIdentity
{
    QSslCertificate certificate;
    QSslKey key;

    bool isValid() const { return !certificate.isNull() && !key.isNull(); }
    // Made fresh with the openssl tool; on failure the identity is invalid and error says why.
    static TlsIdentity generate(QString *error);
};

} // namespace TDC::TestServer
