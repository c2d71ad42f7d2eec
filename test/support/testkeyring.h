#pragma once

#include "platform/keychain.h"

#include <QMap>
#include <QString>

// The Secret Service that with-keyring.sh starts for a test (see tdc_use_test_keyring), asked
// directly: through the system keychain library, past the program's keychain seam, and through
// D-Bus for what the service itself keeps. Entries are those of the program's service name.
namespace TDC::Test::TestKeyring {

// Empty when this process runs against the private keyring of with-keyring.sh; otherwise why
// not, and the test must not go on (it would reach the user's own keyring).
QString notPrivateReason();

// Each waits for the keychain's answer.
Platform::KeychainReply read(const QString &key);
Platform::KeychainReply write(const QString &key, const QByteArray &data);
Platform::KeychainReply remove(const QString &key);

// The attributes the Secret Service keeps for the item of key ("server", "user" and "type":
// "plaintext" for text, "base64" for binary data); empty when there is no such item.
QMap<QString, QString> attributes(const QString &key);

} // namespace TDC::Test::TestKeyring
