#include "clientsideencryption.h"

namespace TDC::EncryptionHelper {

Optional<QByteArray> decryptStringAsymmetric(const CertificateInformation &, int, const ClientSideEncryption &,
                                             const QByteArray &)
{
    return {};
}

StreamingDecryptor::StreamingDecryptor(const QByteArray &, const QByteArray &, quint64)
{
}

QByteArray StreamingDecryptor::chunkDecryption(const char *, quint64)
{
    return {};
}

} // namespace TDC::EncryptionHelper
