#pragma once

#include "account.h"
#include "testserver.h"

#include <QObject>
#include <QTemporaryDir>
#include <QUrl>

namespace TDC::Test {

// Catches the addresses the program hands to the desktop, so that no browser starts.
class BrowserCatcher : public QObject
{
    Q_OBJECT
public:
    BrowserCatcher();
    ~BrowserCatcher() override;

    QList<QUrl> urls;

public slots:
    void openUrl(const QUrl &url) { urls << url; }
};

// The test server with alice and an account of hers on it, over HTTP or HTTPS.
struct LoginServer
{
    explicit LoginServer(bool tls = false);

    // Approves every browser login waiting on the server with alice's new app password.
    bool approvePendingLogins(const QByteArray &appPassword);

    QTemporaryDir dir;
    TestServer::Server server { dir.path() };
    AccountPtr account;
};

} // namespace TDC::Test
