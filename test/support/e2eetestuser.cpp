/*
 * Prepares accounts for end-to-end encryption tests and builds or reads the data such tests
 * exchange with the server. Keys come from a prefilled keychain, are newly created, or are
 * restored with a mnemonic; these ways all end in initializeKeys, which announces the capability
 * and waits for the key manager. The remaining helpers filter the server's recorded requests and
 * build metadata in the form the client receives.
 */
#include "e2eetestuser.h"

#include "clientsideencryption.h"
#include "creds/abstractcredentials.h"
#include "fakenetwork.h"
#include "scriptedprompt.h"
#include "theme.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

namespace TDC::Test {

void setE2eeApiVersion(const AccountPtr &account, const QString &apiVersion)
{
    account->setCapabilities(
        {{QStringLiteral("end-to-end-encryption"),
          QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), apiVersion}}}});
}

namespace {
    // Announces the capability and starts the account's key manager; whether it came up.
    bool initializeKeys(const AccountPtr &account, const QString &apiVersion)
    {
        setE2eeApiVersion(account, apiVersion);
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        account->e2e()->initialize(nullptr);
        // wait() runs the event loop for up to 60 seconds. The signal only says that
        // initialization ended, so isInitialized() decides whether it succeeded.
        return finished.wait(60000) && account->e2e()->isInitialized();
    }
} // namespace

bool startE2eeWithSoftwareKeys(const AccountPtr &account, const QString &id,
                               const TestServer::CertificateAuthority::Leaf &leaf, InMemoryKeychainStore &keychain,
                               const QString &apiVersion)
{
    const QString service = Theme::instance()->appName();
    // The entry's key is made from the account's URL and id and the user id with a suffix, such as
    // "alice_e2e-private". The account must therefore have its final URL before this runs.
    const auto put = [&](const char *suffix, const QByteArray &data) {
        const QString key = AbstractCredentials::keychainKey(account->url().toString(), id + QLatin1String(suffix),
                                                             account->id(), service);
        keychain.entries.insert({service, key}, data);
    };
    put("_e2e-certificate", leaf.certificatePem);
    put("_e2e-private", leaf.privateKeyPem);
    put("_e2e-mnemonic", QByteArrayLiteral("apple banana cherry"));
    return initializeKeys(account, apiVersion);
}

bool createE2eeKeys(const AccountPtr &account, InMemoryKeychainStore &keychain, const QString &apiVersion)
{
    keychain.install();
    account->setE2eEncryptionKeysGenerationAllowed(true);
    // The mnemonic is checked as well, as a sign that keys were really created.
    return initializeKeys(account, apiVersion) && !account->e2e()->getMnemonic().isEmpty();
}

bool restoreE2eeKeys(const AccountPtr &account, const QString &mnemonic, InMemoryKeychainStore &keychain,
                     const QString &apiVersion)
{
    keychain.install();
    account->setAskUserForMnemonic(true);
    // The prompt has to live until initializeKeys returns. An empty answer list afterwards shows
    // that the mnemonic was asked for; a key manager that came up without asking makes this false.
    ScriptedPrompt prompt;
    prompt.answers = {mnemonic};
    return initializeKeys(account, apiVersion) && prompt.answers.isEmpty();
}

bool makeE2eeTestUser(E2eeTestUser &user, const QString &id, TestServer::Server &server,
                      InMemoryKeychainStore &keychain, const QString &apiVersion)
{
    user.id = id;
    user.leaf = server.state().certificateAuthority().issue({id});
    user.account = Account::create();
    // URL, user and credentials are set before the keys are stored, because the keychain entries
    // are named after the URL.
    user.account->setUrl(server.url());
    user.account->setDavUser(id);
    user.account->setCredentials(new TestCredentials([] { return new MarkingAccessManager; }, id));
    return startE2eeWithSoftwareKeys(user.account, id, user.leaf, keychain, apiVersion);
}

bool makeE2eeAlice(E2eeTestUser &alice, TestServer::Server &server, InMemoryKeychainStore &keychain)
{
    auto &state = server.state();
    // The steps run in order and stop at the first failure. The certificate stored here is issued
    // separately from the leaf that goes into the keychain, and the stored private key is just the
    // text "blob".
    return state.storeE2eePublicKey(QStringLiteral("alice"), state.certificateAuthority().issue({}).certificatePem)
        && state.storeE2eePrivateKey(QStringLiteral("alice"), "blob")
        && makeE2eeTestUser(alice, QStringLiteral("alice"), server, keychain);
}

QStringList e2eeFolderCalls(TestServer::Server &server)
{
    QStringList calls;
    for (const auto &request : server.state().requests()) {
        const qsizetype at = request.path.indexOf(QLatin1String("/end_to_end_encryption/api/v"));
        if (at >= 0 && !request.path.endsWith(QLatin1String("-key"))) {
            // Counted from the match, "/end_to_end_encryption/api/v2/lock/42" has an empty section
            // 0 and the version as section 3, so section 4 is "lock", and a POST is listed as
            // "POST lock". Paths ending in "-key" were left out above.
            const QString resource = request.path.mid(at).section(QLatin1Char('/'), 4, 4);
            calls << QString::fromLatin1(request.method) + QLatin1Char(' ') + resource;
        }
    }
    return calls;
}

QJsonObject fileDropEntry(const QJsonObject &file, const QList<QPair<QString, QByteArray>> &recipients,
                          const QByteArray &key, ClientSideEncryption &encryption)
{
    QByteArray tag;
    const QByteArray nonce = EncryptionHelper::generateRandom(16);
    // Fills tag, which is sent beside the ciphertext, so this must run before the entry is put
    // together.
    const QByteArray encrypted =
        EncryptionHelper::gzipThenEncryptData(key, QJsonDocument(file).toJson(QJsonDocument::Compact), nonce, tag);
    QJsonArray users;
    for (const auto &[id, certificatePem] : recipients) {
        const CertificateInformation certificate(FolderMetadata::CertificateType::SoftwareCirraneCertificate, {},
                                                 QSslCertificate(certificatePem));
        const auto wrapped =
            EncryptionHelper::encryptStringAsymmetric(certificate, encryption.paddingMode(), encryption, key);
        // The same key is wrapped once per recipient. If wrapping fails, the recipient stays in
        // the list with an empty key.
        users.append(QJsonObject{{QStringLiteral("userId"), id},
                                 {QStringLiteral("encryptedFiledropKey"), QString::fromLatin1(wrapped.value_or(""))}});
    }
    return {{QStringLiteral("ciphertext"), QString::fromLatin1(encrypted.toBase64())},
            {QStringLiteral("nonce"), QString::fromLatin1(nonce.toBase64())},
            {QStringLiteral("authenticationTag"), QString::fromLatin1(tag.toBase64())},
            {QStringLiteral("users"), users}};
}

QByteArray metadataReply(const QByteArray &document)
{
    // The document is embedded as a JSON string, not as a nested object:
    // {"ocs":{"data":{"meta-data":"..."}}}, with its own quotes escaped.
    const QJsonObject data{{QStringLiteral("meta-data"), QString::fromUtf8(document)}};
    return QJsonDocument(QJsonObject{{QStringLiteral("ocs"), QJsonObject{{QStringLiteral("data"), data}}}})
        .toJson(QJsonDocument::Compact);
}

} // namespace TDC::Test
