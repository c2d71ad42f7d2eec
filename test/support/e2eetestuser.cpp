#include "e2eetestuser.h"

#include "clientsideencryption.h"
#include "creds/abstractcredentials.h"
#include "fakenetwork.h"
#include "theme.h"

#include <QSignalSpy>

namespace TDC::Test {

void setE2eeApiVersion(const AccountPtr &account, const QString &apiVersion)
{
    account->setCapabilities(
        {{QStringLiteral("end-to-end-encryption"),
          QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), apiVersion}}}});
}

bool startE2eeWithSoftwareKeys(const AccountPtr &account, const QString &id,
                               const TestServer::CertificateAuthority::Leaf &leaf, InMemoryKeychainStore &keychain,
                               const QString &apiVersion)
{
    const QString service = Theme::instance()->appName();
    const auto put = [&](const char *suffix, const QByteArray &data) {
        const QString key = AbstractCredentials::keychainKey(account->url().toString(), id + QLatin1String(suffix),
                                                             account->id(), service);
        keychain.entries.insert({service, key}, data);
    };
    put("_e2e-certificate", leaf.certificatePem);
    put("_e2e-private", leaf.privateKeyPem);
    put("_e2e-mnemonic", QByteArrayLiteral("apple banana cherry"));
    setE2eeApiVersion(account, apiVersion);
    QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
    account->e2e()->initialize(nullptr);
    return finished.wait(60000) && account->e2e()->isInitialized();
}

bool makeE2eeTestUser(E2eeTestUser &user, const QString &id, TestServer::Server &server,
                      InMemoryKeychainStore &keychain, const QString &apiVersion)
{
    user.id = id;
    user.leaf = server.state().certificateAuthority().issue({id});
    user.account = Account::create();
    user.account->setUrl(server.url());
    user.account->setDavUser(id);
    user.account->setCredentials(new TestCredentials([] { return new MarkingAccessManager; }, id));
    return startE2eeWithSoftwareKeys(user.account, id, user.leaf, keychain, apiVersion);
}

} // namespace TDC::Test
