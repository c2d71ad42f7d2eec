#pragma once

#include "tandrelsynclib.h"

#include <QNetworkProxy>
#include <QObject>
#include <QRunnable>
#include <QUrl>

class QSettings;

namespace TDC {

// The application-wide proxy from the client's configuration file, and the background
// lookup of the operating system's proxy for one URL. Per-account proxies are the
// account's business.
class TANDREL_SYNC_EXPORT ClientProxy : public QObject
{
    Q_OBJECT
public:
    explicit ClientProxy(QObject *parent = nullptr);

    static bool isUsingSystemDefault();
    // "<type name>://<host>:<port>".
    static QString printQNetworkProxy(const QNetworkProxy &proxy);
    static const char *proxyTypeToCStr(QNetworkProxy::ProxyType type);

    // Looks the system proxy for url up on the global thread pool; slot of dst (a
    // slot taking a QNetworkProxy) receives the answer in dst's thread, always once.
    static void lookupSystemProxyAsync(const QUrl &url, QObject *dst, const char *slot);

public slots:
    void setupQtProxyFromConfig();
    // Copies the proxy keys of settings into the configuration; nothing without "Proxy/type".
    void saveProxyConfigurationFromSettings(const QSettings &settings);
    // Removes the global proxy keys from the configuration file.
    void cleanupGlobalNetworkConfiguration();
};

class TANDREL_SYNC_EXPORT SystemProxyRunnable : public QObject, public QRunnable
{
    Q_OBJECT
public:
    explicit SystemProxyRunnable(const QUrl &url);
    void run() override;

signals:
    void systemProxyLookedUp(const QNetworkProxy &url);

private:
    QUrl _url;
};

} // namespace TDC
