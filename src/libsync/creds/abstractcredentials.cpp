#include "abstractcredentials.h"

#include "account.h"
#include "asserts.h"
#include "clientcertbundlemigration.h"
#include "keychainscope.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QNetworkReply>

namespace TDC {

Q_LOGGING_CATEGORY(lcCredentials, "cirrane.sync.credentials", QtInfoMsg)

AbstractCredentials::AbstractCredentials(QObject *parent)
    : QObject(parent)
{
}

void AbstractCredentials::setAccount(Account *account)
{
    ENFORCE(!_account, "should only setAccount once");
    _account = account;
}

void AbstractCredentials::noteClientCertificateWrite(Platform::KeychainReply::Error error)
{
    if (error == Platform::KeychainReply::NoError || ClientCertBundleMigration::isNeeded(*_account)) {
        return;
    }
    _clientCertificateStored = false;
    emit clientCertificateNotStored();
}

namespace {
    int defaultPort(const QUrl &url)
    {
        return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    }
} // namespace

bool AbstractCredentials::isAccountOrigin(const QUrl &url) const
{
    if (!_account) {
        return false;
    }
    const QUrl accountUrl = _account->url();
    return url.scheme().compare(accountUrl.scheme(), Qt::CaseInsensitive) == 0
        && url.host().compare(accountUrl.host(), Qt::CaseInsensitive) == 0 && defaultPort(url) == defaultPort(accountUrl);
}

bool AbstractCredentials::mayAuthenticate(const QNetworkRequest &request) const
{
    return !request.attribute(DontAddCredentialsAttribute).toBool() && isAccountOrigin(request.url());
}

bool AbstractCredentials::mayAuthenticate(const QNetworkReply *reply) const
{
    return mayAuthenticate(reply->request()) && isAccountOrigin(reply->url());
}

bool AbstractCredentials::retryIfNeeded(AbstractNetworkJob *)
{
    return false;
}

QString AbstractCredentials::keychainKey(const QString &url, const QString &user, const QString &accountId,
                                         const QString &appName)
{
    return keychainKeyInConfiguration(keychainConfigurationFolder(), url, user, accountId, appName);
}

QString keychainKeyInConfiguration(const QString &configFolder, const QString &url, const QString &user,
                                   const QString &accountId, const QString &appName)
{
    if (url.isEmpty()) {
        qCWarning(lcCredentials) << "Empty url in keyChain, error!";
        return {};
    }
    if (user.isEmpty()) {
        qCWarning(lcCredentials) << "Error: User is empty!";
        return {};
    }

    QString key = user + QLatin1Char(':') + url;
    if (!url.endsWith(QLatin1Char('/'))) {
        key += QLatin1Char('/');
    }
    if (!accountId.isEmpty()) {
        key += QLatin1Char(':') + accountId;
    }
    // Outside the default configuration folder: the folder's own entries.
    if (const QString scope = keychainScope(configFolder); !scope.isEmpty()) {
        key += QStringLiteral(":config-") + scope;
    }
    const QString prefix = appName.isEmpty() ? QCoreApplication::applicationName() : appName;
    return prefix + QLatin1Char('_') + key;
}

} // namespace TDC
