#pragma once

#include <QObject>

class QAuthenticator;
class QNetworkProxy;

namespace TDC {

// Fills in the credentials a proxy asks for. Asking the user and the stored proxy credentials
// are not built yet: the request goes on without credentials and the proxy refuses it.
class ProxyAuthHandler : public QObject
{
    Q_OBJECT
public:
    static ProxyAuthHandler *instance();

public slots:
    void handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);

private:
    ProxyAuthHandler() = default;
};

} // namespace TDC
