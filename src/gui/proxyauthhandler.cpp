#include "proxyauthhandler.h"

#include "account.h"
#include "configfile.h"
#include "creds/systemkeychainstore.h"
#include "proxyauthdialog.h"
#include "theme.h"

#include <QAuthenticator>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QSettings>

namespace TDC {

Q_LOGGING_CATEGORY(lcProxy, "cirrane.gui.credentials.proxy", QtInfoMsg)

// One keychain operation as its waiters see it; it lives on for them when the handler has
// already started the next one.
struct ProxyKeychainJob
{
    bool finished = false;
    Platform::KeychainReply reply;
    QList<QEventLoop *> waiters;
};

namespace {
    using KeychainJob = std::shared_ptr<ProxyKeychainJob>;

    Platform::KeychainStore::Done finishing(const KeychainJob &job)
    {
        return [job](const Platform::KeychainReply &reply) {
            job->reply = reply;
            job->finished = true;
            for (QEventLoop *loop : std::as_const(job->waiters)) {
                loop->quit();
            }
        };
    }

    // Runs a nested event loop until the job has finished; count tells re-entrant calls that
    // a wait runs.
    void waitFor(const KeychainJob &job, int &count)
    {
        if (job->finished) {
            return;
        }
        QEventLoop loop;
        job->waiters.append(&loop);
        ++count;
        loop.exec();
        --count;
        job->waiters.removeOne(&loop);
    }

    bool isExplicitProxyType(int type)
    {
        return type == QNetworkProxy::HttpProxy || type == QNetworkProxy::Socks5Proxy;
    }
} // namespace

ProxyAuthHandler *ProxyAuthHandler::instance()
{
    // Lives as long as the process, like the tray icon: its dialog must not be destroyed after
    // the application object, and what it stores is written at once.
    static ProxyAuthHandler *handler = new ProxyAuthHandler;
    return handler;
}

ProxyAuthHandler::ProxyAuthHandler(QObject *parent)
    : QObject(parent)
    , _dialog(new ProxyAuthDialog)
    , _configFile(std::make_unique<ConfigFile>())
{
    _settings = std::make_unique<QSettings>(_configFile->configFile(), QSettings::IniFormat);
    _settings->beginGroup(QStringLiteral("Proxy"));
    _settings->beginGroup(QStringLiteral("Credentials"));
}

ProxyAuthHandler::~ProxyAuthHandler()
{
    delete _dialog;
}

void ProxyAuthHandler::handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    if (!_dialog) {
        return;
    }
    auto *account = qobject_cast<Account *>(sender());

    const QString key = proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port());
    if (key != _proxy) {
        _proxy = key;
        _username.clear();
        _password.clear();
        _blocked = false;
        _gaveCredentialsTo.clear();
        blockIfExplicitlyConfigured(account ? account->proxyType() : QNetworkProxy::DefaultProxy);
    }
    if (_blocked) {
        return;
    }

    QPointer<QNetworkAccessManager> sendingManager;
    if (account) {
        sendingManager = account->sharedNetworkAccessManager().data();
    }
    if (!sendingManager) {
        qCWarning(lcProxy) << "Could not get the sending QNAM for" << sender();
    }

    qCInfo(lcProxy) << "Proxy auth required for" << key << proxy.type();

    bool invalidated = false;
    if (!_waitingForDialog && !_waitingForKeychain
        && (!authenticator->user().isEmpty() || (sendingManager && _gaveCredentialsTo.contains(sendingManager.data())))) {
        qCInfo(lcProxy) << "invalidating old creds" << key;
        _username.clear();
        _password.clear();
        _gaveCredentialsTo.clear();
        invalidated = true;
    }

    if (_username.isEmpty() || _waitingForKeychain) {
        if (invalidated || !getCredsFromKeychain()) {
            if (!getCredsFromDialog()) {
                _blocked = true;
                return;
            }
            storeCredsInKeychain();
        }
    }

    qCInfo(lcProxy) << "got creds for" << _proxy;
    authenticator->setUser(_username);
    authenticator->setPassword(_password);
    if (sendingManager) {
        _gaveCredentialsTo.insert(sendingManager.data());
        connect(sendingManager.data(), &QObject::destroyed, this, &ProxyAuthHandler::slotSenderDestroyed,
                Qt::UniqueConnection);
    }
}

void ProxyAuthHandler::slotSenderDestroyed(QObject *object)
{
    _gaveCredentialsTo.remove(object);
}

void ProxyAuthHandler::blockIfExplicitlyConfigured(QNetworkProxy::ProxyType accountProxyType)
{
    _blocked = isExplicitProxyType(accountProxyType) || isExplicitProxyType(_configFile->proxyType());
}

QString ProxyAuthHandler::usernameSetting() const
{
    return _proxy + QStringLiteral("/username");
}

QString ProxyAuthHandler::passwordKey() const
{
    return _proxy + QStringLiteral("/password");
}

bool ProxyAuthHandler::getCredsFromKeychain()
{
    if (_waitingForDialog) {
        return false;
    }
    qCDebug(lcProxy) << "trying to load" << _proxy;

    if (!_waitingForKeychain) {
        _username = _settings->value(usernameSetting()).toString();
        if (_username.isEmpty()) {
            return false;
        }
        _readJob = std::make_shared<ProxyKeychainJob>();
        keychainStore().read(Theme::instance()->appName(), passwordKey(), finishing(_readJob));
    }

    const KeychainJob job = _readJob;
    waitFor(job, _waitingForKeychain);

    if (job->reply.error == Platform::KeychainReply::NoError) {
        qCInfo(lcProxy) << "got creds for" << _proxy << "from keychain";
        _password = QString::fromUtf8(job->reply.data);
        return true;
    }
    _username.clear();
    if (job->reply.error != Platform::KeychainReply::EntryNotFound) {
        qCWarning(lcProxy) << "ReadPasswordJob failed with" << job->reply.errorString;
    }
    return false;
}

bool ProxyAuthHandler::getCredsFromDialog()
{
    if (!_waitingForDialog && _dialog) {
        _dialog->reset();
        _dialog->setProxyAddress(_proxy);
        _dialog->open();
    }

    if (_dialog) {
        QEventLoop loop;
        connect(_dialog, &QDialog::finished, &loop, &QEventLoop::quit);
        connect(_dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
        ++_waitingForDialog;
        loop.exec(QEventLoop::ExcludeSocketNotifiers);
        --_waitingForDialog;
    }

    if (_dialog && _dialog->result() == QDialog::Accepted) {
        qCInfo(lcProxy) << "got creds for" << _proxy << "from dialog";
        _username = _dialog->username();
        _password = _dialog->password();
        return true;
    }
    return false;
}

void ProxyAuthHandler::storeCredsInKeychain()
{
    if (_waitingForKeychain) {
        return;
    }
    qCInfo(lcProxy) << "storing" << _proxy;

    _settings->setValue(usernameSetting(), _username);
    _settings->sync();

    const auto job = std::make_shared<ProxyKeychainJob>();
    keychainStore().write(Theme::instance()->appName(), passwordKey(), _password.toUtf8(), finishing(job));
    waitFor(job, _waitingForKeychain);

    if (job->reply.error != Platform::KeychainReply::NoError) {
        qCWarning(lcProxy) << "WritePasswordJob failed with" << job->reply.errorString;
    }
}

} // namespace TDC
