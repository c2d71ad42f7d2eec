#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace TDC::Test {

// Stores secret in the session's keychain as the program's web-flow credentials of the account
// with that id read it, the program running with the configuration folder confDir (empty: the
// default folder).
bool storeProgramAppPassword(const QString &confDir, const QUrl &url, const QString &user, const QString &id,
                             const QByteArray &secret);

} // namespace TDC::Test
