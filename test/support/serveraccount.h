#pragma once

#include "account.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace TDC::Test {

// An account of user on a server at url whose requests carry Basic authorisation,
// except those marked to go without credentials.
AccountPtr makeBasicAuthAccount(const QUrl &url, const QString &user, const QByteArray &password);

} // namespace TDC::Test
