#pragma once

#include "account.h"
#include "certificateauthority.h"
#include "inmemorykeychainstore.h"
#include "testserver.h"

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

// The server's answer to a metadata request carrying document.
QByteArray metadataReply(const QByteArray &document);

} // namespace TDC::Test
