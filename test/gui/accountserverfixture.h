#pragma once

#include "accountstate.h"
#include "connectionvalidator.h"
#include "testserver.h"

#include <QStringList>
#include <QTemporaryDir>

namespace TDC::Test {

// The test server with its user "alice" (password "secret") and an account of hers whose
// requests carry her credentials.
struct AccountServerFixture
{
    QTemporaryDir root;
    TestServer::Server server { root.path() };
    AccountPtr account;

    // Starts the server (over TLS with its self-signed certificate when tls is set) and makes
    // the account; false (with the reason in error) when it fails.
    bool start(QString *error, bool tls = false);
    // A state of the account that is signed out before its first check could start, so that
    // a test drives the checks itself.
    AccountStatePtr quietState() const;
};

// Answers every certificate error with one decision and counts how often it was asked.
class CountingSslHandler : public AbstractSslErrorHandler
{
public:
    CountingSslHandler(bool accept, int *asked)
        : _accept(accept)
        , _asked(asked)
    {
    }
    bool handleErrors(QList<QSslError>, const QSslConfiguration &, QList<QSslCertificate> *, AccountPtr) override
    {
        ++*_asked;
        return _accept;
    }

private:
    bool _accept;
    int *_asked;
};

struct CheckResult
{
    int status = -1; // -1: no result in time
    QStringList errors;
};

// Runs one full or short connection check of state and waits for its result.
CheckResult runCheck(const AccountStatePtr &state, bool fullCheck = true);

// The decoded paths of the requests of method the server has seen, in order.
QStringList requestPaths(TestServer::Server &server, const QByteArray &method);

} // namespace TDC::Test
