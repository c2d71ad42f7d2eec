#include "clientsideencryption.h"

namespace TDC::EncryptionHelper {

Optional<QByteArray> decryptStringAsymmetric(const CertificateInformation &, int, const ClientSideEncryption &,
                                             const QByteArray &)
{
    return {};
}

} // namespace TDC::EncryptionHelper
