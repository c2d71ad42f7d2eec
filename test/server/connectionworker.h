#pragma once

#include "tlsidentity.h"

#include <QObject>
#include <QTcpServer>

namespace TDC::TestServer {

class Router;

// Serves the connections handed to it on the thread it lives in.
class ConnectionWorker : public QObject
{
    Q_OBJECT

public:
    ConnectionWorker(Router &router, const TlsIdentity &tls);

    void addConnection(qintptr descriptor);
    void closeAll();

private:
    Router &_router;
    const TlsIdentity &_tls;
};

// Accepts connections and spreads them over the workers.
class Listener : public QTcpServer
{
    Q_OBJECT

public:
    explicit Listener(const QList<ConnectionWorker *> &workers);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QList<ConnectionWorker *> _workers;
    int _next = 0;
};

} // namespace TDC::TestServer
