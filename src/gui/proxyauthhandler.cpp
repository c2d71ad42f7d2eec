#include "proxyauthhandler.h"

#include <QLoggingCategory>
#include <QNetworkProxy>

namespace TDC {

Q_LOGGING_CATEGORY(lcProxy, "cirrane.gui.credentials.proxy", QtInfoMsg)

ProxyAuthHandler *ProxyAuthHandler::instance()
{
    static ProxyAuthHandler handler;
    return &handler;
}

void ProxyAuthHandler::handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    Q_UNUSED(authenticator)
    qCWarning(lcProxy) << "The proxy" << proxy.hostName() << "asks for credentials; proxy authentication is not built "
                                                            "yet, so the request goes without them";
}

} // namespace TDC
