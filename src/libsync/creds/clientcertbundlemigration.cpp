#include "clientcertbundlemigration.h"

#include "abstractcredentials.h"
#include "account.h"
#include "keychainaccess.h"

#include <QBuffer>
#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcClientCertBundle, "cirrane.sync.credentials.clientcertbundle", QtInfoMsg)

namespace {
    const QString bundleSettingC = QStringLiteral("clientCertPkcs12");
    const QString clientCertificatePemC = QStringLiteral("_clientCertificatePEM");
    const QString clientKeyPemC = QStringLiteral("_clientKeyPEM");
    const QString clientCertPasswordC = QStringLiteral("_clientCertPassword");
} // namespace

ClientCertBundleMigration::ClientCertBundleMigration(Account *account, const QString &user, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _user(user)
{
}

bool ClientCertBundleMigration::isNeeded(const Account &account)
{
    return !account.credentialSetting(bundleSettingC).toByteArray().isEmpty();
}

bool ClientCertBundleMigration::unpack(const QByteArray &bundle, const QByteArray &password, QSslKey *key,
                                       QSslCertificate *certificate)
{
    QByteArray data = bundle;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QList<QSslCertificate> caCertificates;
    return QSslCertificate::importPkcs12(&buffer, key, certificate, &caCertificates, password);
}

QString ClientCertBundleMigration::entry(const QString &suffix) const
{
    return AbstractCredentials::keychainKey(_account->url().toString(), _user + suffix, _account->id(), QString());
}

void ClientCertBundleMigration::run(Account *account, const QString &user, QObject *parent, const Done &done)
{
    auto *migration = new ClientCertBundleMigration(account, user, parent);
    connect(migration, &ClientCertBundleMigration::finished, parent, [migration, done] {
        migration->deleteLater();
        done(migration->_certificate, migration->_key);
    });
    // The bundle's password was only ever stored with the account id.
    KeychainAccess::read(migration->entry(clientCertPasswordC), migration, &ClientCertBundleMigration::slotPasswordRead);
}

void ClientCertBundleMigration::slotPasswordRead(const Platform::KeychainReply &reply)
{
    QByteArray password;
    if (reply.error != Platform::KeychainReply::NoError) {
        qCWarning(lcClientCertBundle) << "Could not retrieve client cert password from keychain" << reply.errorString;
    } else {
        password = reply.data;
    }
    if (!unpack(_account->credentialSetting(bundleSettingC).toByteArray(), password, &_key, &_certificate)) {
        qCWarning(lcClientCertBundle) << "Could not unpack client cert bundle; it stays in the settings";
        _key.clear();
        _certificate.clear();
        emit finished();
        return;
    }
    KeychainAccess::write(entry(clientCertificatePemC), _certificate.toPem(), this,
                          &ClientCertBundleMigration::slotCertificateWritten);
}

bool ClientCertBundleMigration::written(const Platform::KeychainReply &reply, const char *what)
{
    if (reply.error == Platform::KeychainReply::NoError) {
        return true;
    }
    qCWarning(lcClientCertBundle).nospace() << "Could not store the client " << what
                                            << " in the keychain, the bundle stays in the settings: " << reply.error
                                            << " " << reply.errorString;
    return false;
}

void ClientCertBundleMigration::slotCertificateWritten(const Platform::KeychainReply &reply)
{
    if (!written(reply, "certificate")) {
        emit finished();
        return;
    }
    KeychainAccess::write(entry(clientKeyPemC), _key.toPem(), this, &ClientCertBundleMigration::slotKeyWritten);
}

void ClientCertBundleMigration::slotKeyWritten(const Platform::KeychainReply &reply)
{
    if (written(reply, "key")) {
        _account->removeCredentialSetting(bundleSettingC);
        emit _account->wantsAccountSaved(_account->sharedFromThis());
        // Saved without the bundle: its password is of no further use.
        KeychainAccess::remove(entry(clientCertPasswordC));
        qCInfo(lcClientCertBundle) << "Moved the client certificate from the settings to the keychain";
    }
    emit finished();
}

} // namespace TDC
