#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace TDC::Test {

// A software PKCS#11 token of its own: a SoftHSM2 configuration and token folder in a
// temporary directory (SOFTHSM2_CONF points at it while the object lives), one token
// initialised with the user PIN pin(), and objects written with pkcs11-tool. Prepare
// the token before the module is loaded in the process.
class SoftHsmToken
{
public:
    static QString modulePath() { return QStringLiteral("/usr/lib/softhsm/libsofthsm2.so"); }
    static QString pin() { return QStringLiteral("1234"); }

    SoftHsmToken();
    ~SoftHsmToken();
    SoftHsmToken(const SoftHsmToken &) = delete;
    SoftHsmToken &operator=(const SoftHsmToken &) = delete;

    // Empty when the token is ready, else what went wrong.
    QString errorString() const { return _error; }

    // Writes a certificate (PEM) and, when given, its private key (PEM) under one id.
    bool add(const QByteArray &id, const QString &label, const QByteArray &certificatePem,
             const QByteArray &privateKeyPem = {});

private:
    bool run(const QString &program, const QStringList &arguments);
    bool writeObject(const QString &type, const QByteArray &id, const QString &label, const QString &file);

    QTemporaryDir _directory;
    QByteArray _previousConfiguration;
    QString _error;
};

} // namespace TDC::Test
