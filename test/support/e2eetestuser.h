#pragma once

#include "account.h"
#include "certificateauthority.h"
#include "inmemorykeychainstore.h"
#include "testserver.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

namespace TDC::Test {

// A user of end-to-end encryption with software keys: a certificate of the test server's
// authority and its private key, found by the user's key manager in the in-memory keychain.
// Every request of the account goes to the test server as alice.
struct E2eeTestUser
{
    QString id;
    TestServer::CertificateAuthority::Leaf leaf;
    AccountPtr account;
};

// Announces the capability at apiVersion ("1.2", "2.0") to the account.
void setE2eeApiVersion(const AccountPtr &account, const QString &apiVersion);

// Puts the leaf's keys and a mnemonic of user id into the keychain for the account, announces
// the capability and starts the account's key manager; false when it did not come up.
bool startE2eeWithSoftwareKeys(const AccountPtr &account, const QString &id,
                               const TestServer::CertificateAuthority::Leaf &leaf, InMemoryKeychainStore &keychain,
                               const QString &apiVersion = QStringLiteral("2.0"));

// Starts the key manager of a user's first device with keychain installed and empty: it
// creates the keys and the mnemonic and stores them on the server and in the keychain;
// false when it did not come up.
bool createE2eeKeys(const AccountPtr &account, InMemoryKeychainStore &keychain,
                    const QString &apiVersion = QStringLiteral("2.0"));

// Starts the key manager of a further device of a user whose keys are on the server, with
// keychain installed and empty: the mnemonic is typed into its prompt, and the keys it
// restores land in that keychain; false when it did not come up.
bool restoreE2eeKeys(const AccountPtr &account, const QString &mnemonic, InMemoryKeychainStore &keychain,
                     const QString &apiVersion = QStringLiteral("2.0"));

// Makes user id's account on the server, puts the keys and a mnemonic into the keychain
// and starts the key manager; false when it did not come up. The server must hold a
// certificate and a private key of alice's, which the key managers find there.
bool makeE2eeTestUser(E2eeTestUser &user, const QString &id, TestServer::Server &server,
                      InMemoryKeychainStore &keychain, const QString &apiVersion = QStringLiteral("2.0"));

// Stores a certificate and a private key of alice's on the server, where key managers look
// for them, and makes alice with her keys; false when her key manager did not come up.
bool makeE2eeAlice(E2eeTestUser &alice, TestServer::Server &server, InMemoryKeychainStore &keychain);

// The requests of the encryption API other than the key requests, in order, as
// "METHOD resource" ("POST lock", "PUT meta-data").
QStringList e2eeFolderCalls(TestServer::Server &server);

// A file-drop entry as a guest's upload leaves it in a folder's metadata: the file entry
// (2.x members) encrypted under key, the key wrapped for each recipient (user id and
// certificate PEM) with the padding of encryption.
QJsonObject fileDropEntry(const QJsonObject &file, const QList<QPair<QString, QByteArray>> &recipients,
                          const QByteArray &key, ClientSideEncryption &encryption);

// The server's answer to a metadata request carrying document.
QByteArray metadataReply(const QByteArray &document);

} // namespace TDC::Test
