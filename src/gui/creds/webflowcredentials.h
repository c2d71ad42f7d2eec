#pragma once

#include "accessmanager.h"
#include "accountfwd.h"
#include "creds/abstractcredentials.h"
#include "networkjobs.h"
#include "platform/keychain.h"

#include <QPointer>
#include <QQueue>
#include <QSslCertificate>
#include <QSslKey>

#include <functional>

class QAuthenticator;

namespace TDC {

namespace KeychainChunk {
    class ReadJob;
    class WriteJob;
} // namespace KeychainChunk

class WebFlowCredentials;
class WebFlowCredentialsDialog;

// The access manager of web-flow credentials: requests to the account's own server carry the
// app password as Basic authorisation and the client certificate; others carry neither.
class WebFlowCredentialsAccessManager : public AccessManager
{
    Q_OBJECT
public:
    explicit WebFlowCredentialsAccessManager(const WebFlowCredentials *credentials, QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData = nullptr) override;

private:
    QPointer<const WebFlowCredentials> _credentials;
};

// The credentials of accounts signed in through the browser: login name and app password, with
// an optional client certificate, its key and up to ten CA certificates, all kept in the system
// keychain. A refused app password opens the re-login dialog.
class WebFlowCredentials : public AbstractCredentials
{
    Q_OBJECT
    friend class WebFlowCredentialsAccessManager;

public:
    static constexpr int maxCaCerts = 10;

    WebFlowCredentials() = default;
    WebFlowCredentials(const QString &user, const QString &password, const QSslCertificate &certificate = QSslCertificate(),
                       const QSslKey &key = QSslKey(), const QList<QSslCertificate> &caCertificates = QList<QSslCertificate>());
    ~WebFlowCredentials() override;

    void setAccount(Account *account) override;
    QString authType() const override;
    QString user() const override;
    QString password() const override;
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override;
    void fetchFromKeychain(const QString &appName = QString()) override;
    void askFromUser() override;
    bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    void invalidateToken() override;
    void forgetSensitiveData() override;

    QSslCertificate clientCertificate() const { return _clientSslCertificate; }
    QSslKey clientKey() const { return _clientSslKey; }
    QList<QSslCertificate> caCertificates() const { return _clientSslCaCertificates; }
    // An account of its own on the same server, signed in with a copy of these credentials, to
    // revoke the app password with (Account::deleteAppToken): nothing done to these
    // credentials or their account meanwhile (forgetting the password, a new access manager)
    // cuts its request off. Null while no app password is known.
    AccountPtr revokingAccount() const;

    // The open re-login dialog, none when no re-login is under way.
    WebFlowCredentialsDialog *askDialog() const { return _askDialog; }
    // Why the keychain did not store the app password when persist() last wrote it; empty
    // when it did. Known when credentialsPersisted() is emitted.
    QString passwordNotStoredReason() const { return _passwordNotStoredReason; }

private slots:
    void slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator);
    void slotFinished(QNetworkReply *reply);
    void slotAskFromUserCredentialsProvided(const QString &user, const QString &pass, const QString &host);
    void slotAskFromUserCancelled();
    void slotReadClientCertPEMJobDone(TDC::KeychainChunk::ReadJob *readJob);
    void slotReadClientKeyPEMJobDone(TDC::KeychainChunk::ReadJob *readJob);
    void slotReadClientCaCertsPEMJobDone(TDC::KeychainChunk::ReadJob *readJob);
    void slotReadPasswordJobDone(const TDC::Platform::KeychainReply &reply);
    void slotWriteClientCertPEMJobDone(TDC::KeychainChunk::WriteJob *writeJob);
    void slotWriteClientKeyPEMJobDone(TDC::KeychainChunk::WriteJob *writeJob);
    void slotWriteClientCaCertsPEMJobDone(TDC::KeychainChunk::WriteJob *writeJob);
    void slotWriteJobDone(const TDC::Platform::KeychainReply &reply);

private:
    void fetchUser();
    void fetchFromKeychainHelper();
    void readSingleClientCaCertPEM();
    void readPassword();
    void writeClientKeyPEM();
    void writeClientCaCertsPEM();
    void writeSingleClientCaCertPEM();
    void writePassword();
    void deleteKeychainEntries(bool oldKeychainEntries = false);
    // The keychain reads and writes under way (after a read the secrets are written back)
    // start no further step and report nothing: what a removal deletes stays deleted.
    void stopKeychainWork();
    // A handler of a password read or write that runs only when no stopKeychainWork came
    // between the start of the operation and its reply.
    std::function<void(WebFlowCredentials *, const Platform::KeychainReply &)> whileCurrent(
        void (WebFlowCredentials::*handler)(const Platform::KeychainReply &)) const;
    void openAskDialog(DetermineAuthTypeJob::AuthType type);
    // The password entry's key; the older form leaves the account id out.
    QString passwordKey(bool olderForm, const QString &appName) const;

    QQueue<QSslCertificate> _clientSslCaCertificatesWriteQueue;
    QString _user;
    QString _password;
    QSslKey _clientSslKey;
    QSslCertificate _clientSslCertificate;
    QList<QSslCertificate> _clientSslCaCertificates;
    bool _ready = false;
    bool _credentialsValid = false;
    bool _keychainMigration = false;
    int _keychainWork = 0; // counts the stops of keychain work
    QString _keychainAppName;
    QString _passwordNotStoredReason;
    WebFlowCredentialsDialog *_askDialog = nullptr;
};

} // namespace TDC
