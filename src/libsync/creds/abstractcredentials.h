#pragma once

#include "tandrelsynclib.h"

#include "platform/keychain.h"

#include <QNetworkRequest>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

namespace TDC {

class Account;
class AbstractNetworkJob;

// The credentials of one account: who the user is, how the account's requests are
// authenticated, and where the secrets live in the system keychain. The order of the
// virtual operations is part of the library's interface (the programs derive from it).
class TANDREL_SYNC_EXPORT AbstractCredentials : public QObject
{
    Q_OBJECT

public:
    // A request carrying this attribute with the value true is sent without the
    // account's credentials (a redirect to another origin, for example).
    static constexpr QNetworkRequest::Attribute DontAddCredentialsAttribute = QNetworkRequest::User;

    explicit AbstractCredentials(QObject *parent = nullptr);

    // Binds the credentials to their account; a second call is fatal.
    virtual void setAccount(Account *account);
    virtual QString authType() const = 0;
    virtual QString user() const = 0;
    virtual QString password() const = 0;
    // A new access manager for the account, owned by the caller.
    virtual QNetworkAccessManager *createQNAM() const = 0;
    // Whether the secrets are loaded and usable.
    virtual bool ready() const = 0;
    // Loads the secrets; ends with fetched(), whatever the outcome.
    virtual void fetchFromKeychain(const QString &appName = QString()) = 0;
    // Asks the user; ends with asked().
    virtual void askFromUser() = 0;
    // False when the finished reply shows that the credentials are wrong.
    virtual bool stillValid(QNetworkReply *reply) = 0;
    virtual void persist() = 0;
    virtual void invalidateToken() = 0;
    virtual void forgetSensitiveData() = 0;
    // True when the credentials took the failed job over and restarted it.
    virtual bool retryIfNeeded(AbstractNetworkJob *job);

    bool wasFetched() const { return _wasFetched; }

    // False once a keychain write of the client certificate or of its key failed in this run:
    // the key is kept nowhere else, so the certificate is gone when the program quits.
    bool clientCertificateStored() const { return _clientCertificateStored; }

    // Whether url is on the server of the account (scheme, host and port).
    bool isAccountOrigin(const QUrl &url) const;
    // Whether the request may carry the account's secrets, or have an authentication
    // challenge answered with them: only on the account's own origin, and never when it
    // is marked with DontAddCredentialsAttribute. Every credentials class asks this.
    bool mayAuthenticate(const QNetworkRequest &request) const;
    // The same for the reply to a request, at the address the reply came from.
    bool mayAuthenticate(const QNetworkReply *reply) const;

    // The name of a keychain entry: appName (or the application's name), "_", user,
    // ":", the URL ending with "/", and ":" with the account id when one is given.
    // Empty, with a warning, when the URL or the user is empty.
    static QString keychainKey(const QString &url, const QString &user, const QString &accountId,
                               const QString &appName);

signals:
    void fetched();
    void asked();
    void credentialsPersisted();
    // A keychain write of the client certificate or of its key failed.
    void clientCertificateNotStored();

protected:
    // Takes note of the outcome of a keychain write of the client certificate or its key. A
    // failure does not count while the account's settings still hold the certificate bundle
    // of an older version: the next start moves it again.
    void noteClientCertificateWrite(Platform::KeychainReply::Error error);

    Account *_account = nullptr;
    bool _wasFetched = false;

private:
    bool _clientCertificateStored = true;
};

} // namespace TDC
