/*
 * Turns the stored proxy settings into the application-wide Qt proxy and looks up system proxies
 * on a pool thread. Saving and cleaning up change only the stored keys, so setupQtProxyFromConfig
 * has to run afterwards for the application to follow them. The asynchronous lookup shares no
 * state with that path: a runnable carries the URL to the pool and sends its answer back as a
 * signal.
 */
#include "clientproxy.h"

#include "configfile.h"
#include "threadhandover.h"

#include <QLoggingCategory>
#include <QNetworkProxyFactory>
#include <QSettings>
#include <QThreadPool>

namespace TDC {

Q_LOGGING_CATEGORY(lcClientProxy, "cirrane.sync.clientproxy", QtInfoMsg)

namespace {
    // These numbers are compared with the type stored in the configuration, so changing one would
    // give existing files another meaning.
    enum ConfiguredProxyType { SystemProxy = 0, Socks5 = 1, NoProxy = 2, HttpProxy = 3 };

    // Has to list each key that saveProxyConfigurationFromSettings reads, or the clean-up would
    // leave some of them behind.
    const char *const proxyKeys[] = {"Proxy/type", "Proxy/host", "Proxy/port",
                                     "Proxy/user", "Proxy/pass", "Proxy/needsAuth"};

    // Leaves the proxy type to the caller. Without a host name the result is a default-constructed
    // proxy, and the other settings are ignored.
    QNetworkProxy proxyFromConfig(const ConfigFile &config)
    {
        QNetworkProxy proxy;
        if (config.proxyHostName().isEmpty()) {
            return proxy;
        }
        proxy.setHostName(config.proxyHostName());
        // The cast keeps the low 16 bits, so the stored port has to lie between 0 and 65535: 70000
        // would become 4464.
        proxy.setPort(static_cast<quint16>(config.proxyPort()));
        if (config.proxyNeedsAuth()) {
            proxy.setUser(config.proxyUser());
            proxy.setPassword(config.proxyPassword());
        }
        return proxy;
    }

    QNetworkProxy preferredSystemProxy()
    {
        qCInfo(lcClientProxy) << "Set proxy configuration to use the preferred system proxy for http tcp connections";
        QNetworkProxyQuery query;
        query.setProtocolTag(QStringLiteral("http"));
        query.setQueryType(QNetworkProxyQuery::TcpSocket);
        // The list is in order of preference; value(0) gives a default-constructed proxy should it
        // be empty.
        return QNetworkProxyFactory::proxyForQuery(query).value(0);
    }

    QNetworkProxy noProxy()
    {
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
} // namespace

ClientProxy::ClientProxy(QObject *parent)
    : QObject(parent)
{
}

bool ClientProxy::isUsingSystemDefault()
{
    ConfigFile config;
    // Without a configuration file the system proxy applies, the same rule that
    // setupQtProxyFromConfig follows.
    return !config.exists() || config.proxyType() == SystemProxy;
}

const char *ClientProxy::proxyTypeToCStr(QNetworkProxy::ProxyType type)
{
    switch (type) {
    case QNetworkProxy::DefaultProxy:
        return "DefaultProxy";
    case QNetworkProxy::Socks5Proxy:
        return "Socks5Proxy";
    case QNetworkProxy::HttpProxy:
        return "HttpProxy";
    case QNetworkProxy::HttpCachingProxy:
        return "HttpCachingProxy";
    case QNetworkProxy::FtpCachingProxy:
        return "FtpCachingProxy";
    default:
        return "NoProxy";
    }
}

QString ClientProxy::printQNetworkProxy(const QNetworkProxy &proxy)
{
    return QStringLiteral("%1://%2:%3")
        .arg(QLatin1String(proxyTypeToCStr(proxy.type())), proxy.hostName())
        .arg(proxy.port());
}

void ClientProxy::setupQtProxyFromConfig()
{
    ConfigFile config;
    const int proxyType = config.exists() ? config.proxyType() : int(SystemProxy);
    QNetworkProxy proxy = proxyFromConfig(config);

    switch (proxyType) {
    case SystemProxy:
        // Replaces whatever proxyFromConfig filled in; a stored host has no effect for this type.
        proxy = preferredSystemProxy();
        break;
    case Socks5:
        proxy.setType(QNetworkProxy::Socks5Proxy);
        qCInfo(lcClientProxy) << "Set proxy configuration to SOCKS5" << printQNetworkProxy(proxy);
        break;
    case NoProxy:
        qCInfo(lcClientProxy) << "Set proxy configuration to use NO proxy";
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(noProxy());
        return;
    case HttpProxy:
        proxy.setType(QNetworkProxy::HttpProxy);
        qCInfo(lcClientProxy) << "Set proxy configuration to HTTP" << printQNetworkProxy(proxy);
        break;
    default:
        // An unknown type number leaves the present application proxy untouched.
        return;
    }
    // The factory setting goes first: changing the proxy factory afterwards could discard the
    // application proxy set here.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(proxy);
}

void ClientProxy::saveProxyConfigurationFromSettings(const QSettings &settings)
{
    if (!settings.contains(QStringLiteral("Proxy/type"))) {
        qCDebug(lcClientProxy) << "No Proxy settings found.";
        return;
    }
    // The type key alone decides whether anything is saved. Other keys that are missing are passed
    // on as empty text, port 0 or false.
    ConfigFile().setProxyType(settings.value(QStringLiteral("Proxy/type")).toInt(),
                              settings.value(QStringLiteral("Proxy/host")).toString(),
                              settings.value(QStringLiteral("Proxy/port")).toInt(),
                              settings.value(QStringLiteral("Proxy/needsAuth")).toBool(),
                              settings.value(QStringLiteral("Proxy/user")).toString(),
                              settings.value(QStringLiteral("Proxy/pass")).toString());
}

void ClientProxy::cleanupGlobalNetworkConfiguration()
{
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    for (const char *key : proxyKeys) {
        settings.remove(QLatin1String(key));
    }
    settings.sync();
}

void ClientProxy::lookupSystemProxyAsync(const QUrl &url, QObject *dst, const char *slot)
{
    auto *runnable = new SystemProxyRunnable(url);
    // Connected before the start, or a fast lookup could emit with nobody listening. The string
    // form is needed because the slot arrives as text.
    QObject::connect(runnable, SIGNAL(systemProxyLookedUp(QNetworkProxy)), dst, slot);
    // The runnable reaches its thread through the pool's queue: the hand-over is announced (see
    // threadhandover.h). The pool deletes it after it ran.
    announceHandOver(runnable);
    // From here on the pool may run and delete the runnable at any moment, so the pointer must not
    // be used after this call.
    QThreadPool::globalInstance()->start(runnable);
}

SystemProxyRunnable::SystemProxyRunnable(const QUrl &url)
    : _url(url)
{
}

void SystemProxyRunnable::run()
{
    acceptHandOver(this);
    // The answer crosses threads as a queued signal, and Qt can copy the argument only if its type
    // is registered under this name.
    qRegisterMetaType<QNetworkProxy>("QNetworkProxy");
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(_url));
    // An empty result is sent as "no proxy", so the receiver gets an answer in that case too.
    emit systemProxyLookedUp(proxies.isEmpty() ? noProxy() : proxies.first());
}

} // namespace TDC
