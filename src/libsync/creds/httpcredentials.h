#pragma once

#include "abstractcredentials.h"
#include "accessmanager.h"

#include "platform/keychain.h"

#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>

#include <memory>

class QAuthenticator;
class QSettings;

namespace TDC {

class HttpCredentials;

// The access manager of HTTP credentials: requests to the account's own server carry
// Basic authorisation and the client certificate; requests to any other origin carry
// neither.
class TANDREL_SYNC_EXPORT HttpCredentialsAccessManager : public AccessManager
{
    Q_OBJECT
public:
    explicit HttpCredentialsAccessManager(const HttpCredentials *credentials, QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData = nullptr) override;

private:
    QPointer<const HttpCredentials> _credentials;
};

// User name and password sent as HTTP Basic authorisation, with an optional TLS client
// certificate. The user name lives in the account's settings; the password and the
// certificate secrets in the system keychain. Asking the user is left to the programs.
class TANDREL_SYNC_EXPORT HttpCredentials : public AbstractCredentials
{
    Q_OBJECT
    friend class HttpCredentialsAccessManager;

public:
    HttpCredentials();
    // Ready at once. The PKCS#12 bundle, when given, must unpack with its password.
    HttpCredentials(const QString &user, const QString &password, const QByteArray &clientCertBundle = QByteArray(),
                    const QByteArray &clientCertPassword = QByteArray());

    void setAccount(Account *account) override;
    QString authType() const override;
    QString user() const override;
    QString password() const override;
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override;
    void fetchFromKeychain(const QString &appName = QString()) override;
    bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    void invalidateToken() override;
    void forgetSensitiveData() override;
    bool retryIfNeeded(AbstractNetworkJob *job) override;
    // Whether any server certificate is accepted; the command-line client may say so.
    virtual bool sslIsTrusted() { return false; }

    // Reads the user name from the account setting "user".
    QString fetchUser();

    // The password before the last invalidation, to pre-fill a password prompt.
    QString lastPassword() const { return _lastPassword; }
    // The text of the last failed password read; empty when the entry was merely missing.
    QString readError() const { return _readError; }

    // Reply properties: the server refused the credentials; the request is to be sent again.
    static constexpr char authenticationFailedProperty[] = "tandrel-authentication-failed";
    static constexpr char needRetryProperty[] = "tandrel-need-retry";

protected:
    void fetchFromKeychainHelper();
    // Removes the entries of the older form, with the copies an insecure fallback kept.
    void deleteOldKeychainEntries();
    // The settings the keychain library keeps values in when its insecure fallback is on: the
    // configuration file's group of the application's name. Only removals are handed them.
    static std::unique_ptr<QSettings> attachKeychainSettings();
    bool unpackClientCertBundle();
    // A keychain that cannot be reached is not waited for.
    bool keychainUnavailableRetryLater(const Platform::KeychainReply &) { return false; }

    // The keychain entry name for a user part; without the account id in the older form.
    QString keychainEntry(const QString &userPart, bool olderForm = false) const;

    QString _user;
    QString _password;
    QString _lastPassword;
    QString _readError;
    bool _ready = false;
    QByteArray _certBundle;
    QByteArray _certBundlePassword;
    QSslKey _clientKey;
    QSslCertificate _clientCertificate;
    bool _legacyKeyRead = false;

protected slots:
    void slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator);
    void slotReadClientCertPEMJobDone(const TDC::Platform::KeychainReply &reply);
    void slotReadClientKeyPEMJobDone(const TDC::Platform::KeychainReply &reply);
    void slotReadPasswordFromKeychain();
    void slotReadJobDone(const TDC::Platform::KeychainReply &reply);
    void slotWriteClientCertPEMJobDone(const TDC::Platform::KeychainReply &reply);
    void slotWriteClientKeyPEMJobDone(const TDC::Platform::KeychainReply &reply);
    void slotWritePasswordToKeychain();
    void slotWriteJobDone(const TDC::Platform::KeychainReply &reply);
};

} // namespace TDC
