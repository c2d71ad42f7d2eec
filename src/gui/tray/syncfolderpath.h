#pragma once

#include "accountfwd.h"

#include <QString>

namespace TDC {

// Whether the existing path, once made canonical, is one of account's sync folders or lies
// inside one of them: what the tray hands to the desktop must not reach beyond them.
bool isInAccountSyncFolder(const QString &path, const AccountPtr &account);

} // namespace TDC
