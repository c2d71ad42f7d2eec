/*
 * Runs a test server over a temporary tree with one known user and gives tests an account that
 * logs in as that user. The constructor prepares the server's state, start() brings the server up
 * and creates the account, and answer() adds fault rules for chosen requests. Until start() has
 * succeeded, there is no account to use.
 */
#include "serverfixture.h"

#include "accessmanager.h"
#include "fakenetwork.h"

namespace TDC::Test {

namespace {
    const QString user = QStringLiteral("alice");
    const QByteArray password = "secret";

    class BasicAuthAccessManager : public AccessManager
    {
    public:
        explicit BasicAuthAccessManager(const QByteArray &authorization)
            : _authorization(authorization)
        {
        }

    protected:
        QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override
        {
            // The request arrives as const, so the header goes on a copy, which is then passed on
            // in its place.
            QNetworkRequest authorized(request);
            if (!authorized.attribute(AbstractCredentials::DontAddCredentialsAttribute).toBool()) {
                authorized.setRawHeader("Authorization", _authorization);
            }
            return AccessManager::createRequest(op, authorized, outgoingData);
        }

    private:
        QByteArray _authorization;
    };
} // namespace

AccountPtr makeBasicAuthAccount(const QUrl &url, const QString &userName, const QByteArray &secret)
{
    AccountPtr account = Account::create();
    account->setUrl(url);
    account->setDavUser(userName);
    const QByteArray credentials = userName.toUtf8() + ':' + secret;
    const QByteArray authorization = "Basic " + credentials.toBase64();
    account->setCredentials(
        new TestCredentials([authorization] { return new BasicAuthAccessManager(authorization); }, userName));
    return account;
}

ServerFixture::ServerFixture()
    : _server(std::make_unique<TestServer::Server>(_tree.path()))
{
    // The same constants serve here and in start(), so the account's login matches the registered
    // user.
    _server->state().addUser(user, password, QStringLiteral("Alice A."));
}

ServerFixture::~ServerFixture()
{
    // The fixture lets go of its account before the server, so the server outlives the account
    // unless a test still holds a reference to it.
    _account.clear();
    _server.reset();
}

bool ServerFixture::start()
{
    if (!_server->start()) {
        return false;
    }
    // The URL is read only once the server runs, and a failed start leaves _account as it was.
    _account = makeBasicAuthAccount(_server->url(), user, password);
    return true;
}

QString ServerFixture::files() const
{
    return _server->userRoot(user);
}

void ServerFixture::answer(const QByteArray &method, const QString &glob, int status, const QByteArray &body,
                           const QList<QPair<QByteArray, QByteArray>> &headers, qint64 truncateAt)
{
    TestServer::FaultRule rule;
    rule.method = method;
    rule.pathGlob = glob;
    rule.status = status;
    rule.body = body;
    rule.headers = headers;
    rule.truncateBodyAt = truncateAt;
    _server->state().addFault(rule);
}

} // namespace TDC::Test
