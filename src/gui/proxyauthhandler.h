#pragma once

#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>

class QAuthenticator;
class QSettings;

namespace TDC {

class ConfigFile;
class ProxyAuthDialog;
struct ProxyKeychainJob;

// Answers the proxies that ask the accounts' requests for credentials: from what it remembers,
// else from the keychain (user name in the settings file, password in the keychain), else from
// the user. Proxies the user configured explicitly, and a proxy whose prompt was cancelled,
// get no credentials until another proxy asks.
//
// It answers synchronously, waiting in nested event loops for the keychain or the dialog; a
// request that asks while such a wait runs joins it instead of starting a second one.
class ProxyAuthHandler : public QObject
{
    Q_OBJECT
public:
    // The process-wide handler, created on first use.
    static ProxyAuthHandler *instance();

    // Separate handlers exist for tests only; the program uses the instance.
    explicit ProxyAuthHandler(QObject *parent = nullptr);
    ~ProxyAuthHandler() override;

public slots:
    // Called directly by an account's proxyAuthenticationRequired: the account is the sender.
    void handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);
    void slotSenderDestroyed(QObject *object);

private:
    bool getCredsFromKeychain();
    bool getCredsFromDialog();
    void storeCredsInKeychain();
    // Sets the blocked flag when the user configured an HTTP or SOCKS5 proxy, for the account or
    // for the whole program.
    void blockIfExplicitlyConfigured(QNetworkProxy::ProxyType accountProxyType);
    QString usernameSetting() const;
    QString passwordKey() const;

    QString _proxy;
    QString _username;
    QString _password;
    bool _blocked = false;
    int _waitingForDialog = 0;
    int _waitingForKeychain = 0;
    QPointer<ProxyAuthDialog> _dialog;
    std::unique_ptr<QSettings> _settings;
    std::shared_ptr<ProxyKeychainJob> _readJob; // the last read started
    std::unique_ptr<ConfigFile> _configFile;
    // The access managers given the current credentials: one asking again had them refused.
    QSet<QObject *> _gaveCredentialsTo;
};

} // namespace TDC
