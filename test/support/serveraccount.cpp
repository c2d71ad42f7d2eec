/*
 * Builds an account whose network manager puts a ready-made Basic authorisation header on its
 * requests. The header value is computed once from user and password, then handed through the
 * credentials' factory to each manager created.
 */
#include "serveraccount.h"

#include "accessmanager.h"
#include "fakenetwork.h"

namespace TDC::Test {

namespace {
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
            QNetworkRequest authorized(request);
            // The header is withheld from marked requests, so they reach the server as
            // unauthenticated ones.
            if (!authorized.attribute(AbstractCredentials::DontAddCredentialsAttribute).toBool()) {
                authorized.setRawHeader("Authorization", _authorization);
            }
            return AccessManager::createRequest(op, authorized, outgoingData);
        }

    private:
        QByteArray _authorization;
    };
} // namespace

AccountPtr makeBasicAuthAccount(const QUrl &url, const QString &user, const QByteArray &password)
{
    AccountPtr account = Account::create();
    account->setUrl(url);
    account->setDavUser(user);
    const QByteArray credentials = user.toUtf8() + ':' + password;
    const QByteArray authorization = "Basic " + credentials.toBase64();
    // The lambda captures the header by value because it can be called after this function has
    // returned.
    account->setCredentials(new TestCredentials([authorization] { return new BasicAuthAccessManager(authorization); }, user));
    return account;
}

} // namespace TDC::Test
