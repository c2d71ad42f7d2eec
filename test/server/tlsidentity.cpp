/*
 * Runs the openssl tool to write a key and a certificate into a temporary folder, then loads both
 * into memory. Each failing step fills error and returns an identity whose isValid() is false.
 */
#include "tlsidentity.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace TDC::TestServer {

TlsIdentity TlsIdentity::generate(QString *error)
{
    // Deleted with its files when the function returns, so both files must be read before that.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        *error = QStringLiteral("cannot create a temporary folder for the certificate");
        return TlsIdentity();
    }
    const QString keyPath = folder.filePath(QStringLiteral("key.pem"));
    const QString certificatePath = folder.filePath(QStringLiteral("certificate.pem"));
    QProcess openssl;
    // Brings stderr into readAll(), so that the message below carries what openssl printed.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
            QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
            QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certificatePath, QStringLiteral("-days"),
            QStringLiteral("30"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
            QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1") });
    // waitForFinished() is also false when openssl cannot be started or takes over 30 seconds;
    // errorString() then tells the cause, as there may be no output.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(openssl.readAll()) + openssl.errorString();
        return TlsIdentity();
    }
    QFile keyFile(keyPath);
    QFile certificateFile(certificatePath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certificateFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the certificate made by openssl");
        return TlsIdentity();
    }
    TlsIdentity identity;
    // The algorithm has to match the "ec" key requested above, or the key loads as null.
    identity.key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    identity.certificate = QSslCertificate(certificateFile.readAll(), QSsl::Pem);
    if (!identity.isValid()) {
        *error = QStringLiteral("the certificate made by openssl cannot be loaded");
    }
    return identity;
}

} // namespace TDC::TestServer
