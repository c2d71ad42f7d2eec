/*
 * Sets up a token by running command line tools against a configuration in a temporary directory,
 * then adds objects to it in the same way. The tools find the token through SOFTHSM2_CONF, which
 * they inherit from this process, so the variable has to be set before the first of them starts.
 * Their runs share _error: the first failure stays there and stops later runs, so the constructor
 * need not check its last step.
 */
#include "softhsmtoken.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace TDC::Test {

SoftHsmToken::SoftHsmToken()
    : _previousConfiguration(qgetenv("SOFTHSM2_CONF"))
{
    const QString tokens = _directory.filePath(QStringLiteral("tokens"));
    const QString configuration = _directory.filePath(QStringLiteral("softhsm2.conf"));
    QFile file(configuration);
    if (!QDir().mkpath(tokens) || !file.open(QIODevice::WriteOnly)) {
        _error = QStringLiteral("cannot prepare %1").arg(_directory.path());
        return;
    }
    file.write(QStringLiteral("directories.tokendir = %1\nobjectstore.backend = file\nlog.level = ERROR\n")
                   .arg(tokens)
                   .toUtf8());
    file.close();
    qputenv("SOFTHSM2_CONF", configuration.toLocal8Bit());
    run(QStringLiteral("softhsm2-util"),
        {QStringLiteral("--init-token"), QStringLiteral("--free"), QStringLiteral("--label"), QStringLiteral("tdc"),
         QStringLiteral("--pin"), pin(), QStringLiteral("--so-pin"), QStringLiteral("5678")});
}

SoftHsmToken::~SoftHsmToken()
{
    // A variable that was unset and one that was empty look the same here; both end up unset.
    if (_previousConfiguration.isEmpty()) {
        qunsetenv("SOFTHSM2_CONF");
    } else {
        qputenv("SOFTHSM2_CONF", _previousConfiguration);
    }
}

bool SoftHsmToken::add(const QByteArray &id, const QString &label, const QByteArray &certificatePem,
                       const QByteArray &privateKeyPem)
{
    // Gives the path of the written file, or an empty string on failure. Names use the id in hex,
    // since its raw bytes may not suit a file name: the bytes 01 02 give "0102.crt.pem". The file
    // is closed on return, before a tool reads it.
    const auto save = [this, &id](const char *suffix, const QByteArray &data) {
        const QString path = _directory.filePath(QString::fromLatin1(id.toHex() + suffix));
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() ? path : QString();
    };
    const QString pemCertificate = save(".crt.pem", certificatePem);
    const QString derCertificate = _directory.filePath(QString::fromLatin1(id.toHex() + ".crt.der"));
    // Each step needs the file or object of the one before, and || stops at the first that fails.
    // The certificate is handed over as DER, the key below as PEM.
    if (pemCertificate.isEmpty()
        || !run(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-in"), pemCertificate,
                                            QStringLiteral("-outform"), QStringLiteral("der"), QStringLiteral("-out"),
                                            derCertificate})
        || !writeObject(QStringLiteral("cert"), id, label, derCertificate)) {
        return false;
    }
    // A certificate without a key is complete at this point. A key gets the same id and label, and
    // the shared id is what pairs the two.
    return privateKeyPem.isEmpty() || writeObject(QStringLiteral("privkey"), id, label, save(".key.pem", privateKeyPem));
}

bool SoftHsmToken::writeObject(const QString &type, const QByteArray &id, const QString &label, const QString &file)
{
    // pkcs11-tool takes the id as hex digits. The login is with the user PIN set when the token
    // was initialised.
    return run(QStringLiteral("pkcs11-tool"),
               {QStringLiteral("--module"), modulePath(), QStringLiteral("--login"), QStringLiteral("--pin"), pin(),
                QStringLiteral("--write-object"), file, QStringLiteral("--type"), type, QStringLiteral("--id"),
                QString::fromLatin1(id.toHex()), QStringLiteral("--label"), label});
}

bool SoftHsmToken::run(const QString &program, const QStringList &arguments)
{
    // Keeps the first error from being overwritten by failures that merely follow from it.
    if (!_error.isEmpty()) {
        return false;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        // One arg() call with all three texts replaces the markers in a single pass, so a "%1" in
        // the tool's output stays as it is.
        _error = QStringLiteral("%1 failed: %2 %3").arg(program, process.errorString(),
                                                         QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

} // namespace TDC::Test
