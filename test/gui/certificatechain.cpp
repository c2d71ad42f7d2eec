#include "certificatechain.h"

#include "certificateauthority.h"

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>

namespace TDC::Test {

namespace {
    // Runs openssl with arguments in folder; false with its output in error when it fails.
    bool openssl(const QString &folder, const QStringList &arguments, QString *error)
    {
        QProcess process;
        process.setWorkingDirectory(folder);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("openssl"), arguments);
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            *error = QStringLiteral("openssl %1 failed: %2%3")
                         .arg(arguments.join(u' '), QString::fromLocal8Bit(process.readAll()), process.errorString());
            return false;
        }
        return true;
    }

    QStringList newKeyArguments(const QString &name)
    {
        return { QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                 QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                 name + QStringLiteral(".key") };
    }

    // A self-signed certificate name.pem with subject and extensions.
    bool makeSelfSigned(const QString &folder, const QString &name, const QString &subject, const QStringList &extensions,
                    QString *error)
    {
        QStringList arguments{ QStringLiteral("req"), QStringLiteral("-x509") };
        arguments << newKeyArguments(name) << QStringLiteral("-out") << name + QStringLiteral(".pem")
                  << QStringLiteral("-days") << QStringLiteral("30") << QStringLiteral("-subj") << subject;
        for (const auto &extension : extensions) {
            arguments << QStringLiteral("-addext") << extension;
        }
        return openssl(folder, arguments, error);
    }

    // A certificate name.pem with subject and extensions, issued by issuer.
    bool makeIssued(const QString &folder, const QString &name, const QString &subject, const QByteArray &extensions,
                const QString &issuer, QString *error)
    {
        QFile extensionFile(folder + QStringLiteral("/%1.ext").arg(name));
        if (!extensionFile.open(QIODevice::WriteOnly) || extensionFile.write(extensions) != extensions.size()) {
            *error = QStringLiteral("cannot write ") + extensionFile.fileName();
            return false;
        }
        extensionFile.close();
        QStringList request{ QStringLiteral("req") };
        request << newKeyArguments(name) << QStringLiteral("-out") << name + QStringLiteral(".csr") << QStringLiteral("-subj")
                << subject;
        return openssl(folder, request, error)
            && openssl(folder,
                       { QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), name + QStringLiteral(".csr"),
                         QStringLiteral("-CA"), issuer + QStringLiteral(".pem"), QStringLiteral("-CAkey"),
                         issuer + QStringLiteral(".key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
                         QStringLiteral("30"), QStringLiteral("-extfile"), name + QStringLiteral(".ext"),
                         QStringLiteral("-out"), name + QStringLiteral(".pem") },
                       error);
    }

    QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
} // namespace

bool CertificateChain::make(QString *error)
{
    QTemporaryDir folder;
    const QString dir = folder.path();
    const QByteArray caExtensions = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n";
    const bool made =
        makeSelfSigned(dir, QStringLiteral("root"), QStringLiteral("/O=Fixture Trust/CN=Fixture Root CA"),
                   { QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign") },
                   error)
        && makeIssued(dir, QStringLiteral("intermediate"), QStringLiteral("/O=Fixture Trust/CN=Fixture Intermediate CA"),
                  caExtensions, QStringLiteral("root"), error)
        && makeIssued(dir, QStringLiteral("server"),
                  QStringLiteral("/C=DE/ST=Berlin/O=Kesh <b>Labs & Co/OU=Sync/CN=localhost"),
                  "basicConstraints=CA:FALSE\nsubjectAltName=DNS:localhost,DNS:files.example.com,IP:127.0.0.1\n",
                  QStringLiteral("intermediate"), error)
        && makeSelfSigned(dir, QStringLiteral("lonely"), QStringLiteral("/OU=Solo/CN=Lonely Server"), {}, error);
    if (!made) {
        return false;
    }
    const auto certificate = [&dir](const char *name) {
        return QSslCertificate(contents(dir + QStringLiteral("/%1.pem").arg(QLatin1String(name))), QSsl::Pem);
    };
    root = certificate("root");
    intermediate = certificate("intermediate");
    server = certificate("server");
    selfSigned = certificate("lonely");
    serverKey = QSslKey(contents(dir + QStringLiteral("/server.key")), QSsl::Ec, QSsl::Pem);
    selfSignedKey = QSslKey(contents(dir + QStringLiteral("/lonely.key")), QSsl::Ec, QSsl::Pem);
    if (root.isNull() || intermediate.isNull() || server.isNull() || selfSigned.isNull() || serverKey.isNull()
        || selfSignedKey.isNull()) {
        *error = QStringLiteral("the certificates made by openssl cannot be loaded");
        return false;
    }
    return true;
}

QSslConfiguration loopbackTlsSession(const QList<QSslCertificate> &chain, const QSslKey &key, QString *error)
{
    QSslServer server;
    QSslConfiguration serverConfig = QSslConfiguration::defaultConfiguration();
    serverConfig.setLocalCertificateChain(chain);
    serverConfig.setPrivateKey(key);
    serverConfig.setPeerVerifyMode(QSslSocket::VerifyNone);
    server.setSslConfiguration(serverConfig);
    if (!server.listen(QHostAddress::LocalHost)) {
        *error = server.errorString();
        return {};
    }

    QSslSocket client;
    client.setPeerVerifyMode(QSslSocket::VerifyNone);
    QEventLoop loop;
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    QObject::connect(&client, &QSslSocket::encrypted, &loop, &QEventLoop::quit);
    QObject::connect(&client, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.serverPort());
    loop.exec();
    if (!client.isEncrypted()) {
        *error = QStringLiteral("the TLS handshake did not finish: ") + client.errorString();
        return {};
    }
    return client.sslConfiguration();
}

QString makeClientCertBundle(const TestServer::CertificateAuthority &authority, const QString &folder,
                             const QString &password)
{
    TestServer::CertificateAuthority::LeafOptions options;
    options.emailProtection = false; // a usage limited to mail would not sign in a TLS client
    const auto leaf = authority.issue(options);
    const QString certificate = folder + QStringLiteral("/client.pem");
    const QString key = folder + QStringLiteral("/client.key");
    const QString bundle = folder + QStringLiteral("/client.p12");
    for (const auto &[path, pem] : {std::make_pair(certificate, leaf.certificatePem), std::make_pair(key, leaf.privateKeyPem)}) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(pem) != pem.size()) {
            return {};
        }
    }
    QString error;
    const bool made = openssl(folder,
                              {QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-in"), certificate,
                               QStringLiteral("-inkey"), key, QStringLiteral("-out"), bundle, QStringLiteral("-passout"),
                               QStringLiteral("pass:") + password},
                              &error);
    QFile::remove(key);
    if (!made) {
        qWarning("%s", qPrintable(error));
    }
    return made ? bundle : QString();
}

QByteArray clientCertBundle(const QString &password)
{
    const TestServer::CertificateAuthority authority;
    QTemporaryDir folder;
    QFile bundle(makeClientCertBundle(authority, folder.path(), password));
    return authority.isValid() && bundle.open(QIODevice::ReadOnly) ? bundle.readAll() : QByteArray();
}

} // namespace TDC::Test
