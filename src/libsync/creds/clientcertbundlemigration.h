#pragma once

#include "tandrelsynclib.h"

#include "platform/keychain.h"

#include <QObject>
#include <QSslCertificate>
#include <QSslKey>

#include <functional>

namespace TDC {

class Account;

// Older versions kept the client certificate as a PKCS#12 bundle in the account setting
// "clientCertPkcs12", its private key with it, in the clear when the bundle had no password.
// This moves it out: the certificate and the key go to the keychain entries the credentials
// read them from, and the setting is removed only once both were written. A move that fails
// leaves the setting, and the next load tries again.
class TANDREL_SYNC_EXPORT ClientCertBundleMigration : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(const QSslCertificate &certificate, const QSslKey &key)>;

    // Whether the account's settings hold such a bundle.
    static bool isNeeded(const Account &account);
    // Fills key and certificate from bundle with its password; authority certificates in it
    // are dropped.
    static bool unpack(const QByteArray &bundle, const QByteArray &password, QSslKey *key,
                       QSslCertificate *certificate);
    // Moves the bundle of user's account with a child of parent, which reads the bundle's
    // password, unpacks the bundle and stores what it holds. done then gets the certificate
    // and key, also when storing them failed (both null when the bundle could not be
    // unpacked); it is not called once parent or the child is deleted.
    static void run(Account *account, const QString &user, QObject *parent, const Done &done);

signals:
    void finished();

private slots:
    void slotPasswordRead(const TDC::Platform::KeychainReply &reply);
    void slotCertificateWritten(const TDC::Platform::KeychainReply &reply);
    void slotKeyWritten(const TDC::Platform::KeychainReply &reply);

private:
    ClientCertBundleMigration(Account *account, const QString &user, QObject *parent);

    // The keychain entry of the user's secret with that suffix, in the current form.
    QString entry(const QString &suffix) const;
    // False, with a warning naming what could not be stored, when the write failed.
    static bool written(const Platform::KeychainReply &reply, const char *what);

    Account *_account;
    QString _user;
    QSslCertificate _certificate;
    QSslKey _key;
};

} // namespace TDC
