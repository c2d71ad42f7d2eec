#pragma once

#include "account.h"
#include "testserver.h"
#include "testutils.h"

#include <QStringList>
#include <QUrl>

namespace TDC::Test {

// Another origin than the account's server, on another host (127.0.0.2) and port, that
// answers every request with 401 and a Basic challenge and keeps what it received.
class ChallengingOrigin
{
public:
    ChallengingOrigin();
    bool start();
    QUrl url(const QString &path) const;
    int requestCount();
    // One line ("GET /x Authorization: Basic ...") for each Authorization or Cookie header
    // that reached this origin; empty when none did.
    QStringList secretsReceived();

private:
    TemporaryTree _root;
    TestServer::Server _server;
};

// The ways a request sent with the account's access manager reaches another origin.
enum class ForeignRoute {
    Redirect, // a WebDAV listing on the account's server answered with a redirect
    DirectDownload, // the download of a listing's downloadURL naming another host
    AvatarRedirect, // the user's avatar answered with a redirect
    RawRequest, // a request for a server-named address (previews, thumbnails)
    Icon, // an icon at a server-named address
};

// For a test's _data function: the column "route" and a row for each route.
void addForeignRouteRows();

// The cookie that the account's server sets before each route.
constexpr char sessionCookie[] = "tdcsession=account-secret";

// Has the account's server (whose user is alice) set a session cookie, then sends one request
// by route that ends at origin; returns once it is over. False with a message when it did not
// end in time.
bool reachForeignOrigin(const AccountPtr &account, TestServer::Server &accountServer, ChallengingOrigin &origin,
                        ForeignRoute route, QString *message);

} // namespace TDC::Test
