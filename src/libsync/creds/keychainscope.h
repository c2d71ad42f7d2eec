#pragma once

#include "tandrelsynclib.h"

#include <QString>

namespace TDC {

// Accounts of two configuration folders (the default one and one given with --confdir) may
// share user, server and account id. Their keychain entries must never meet: the names of
// entries outside the default folder carry a scope of their folder (AbstractCredentials::
// keychainKey), while the default folder's entries keep the names stored accounts have.

// Takes note of the configuration folder in use; ConfigFile::setConfDir calls it.
TANDREL_SYNC_EXPORT void setKeychainConfigurationFolder(const QString &folder);
// The folder noted, empty while none was given (the default folder).
TANDREL_SYNC_EXPORT QString keychainConfigurationFolder();

// Empty for the default configuration folder (also when named explicitly); otherwise a stable
// id of the folder's path.
TANDREL_SYNC_EXPORT QString keychainScope(const QString &configFolder);

// The entry name that AbstractCredentials::keychainKey gives a program whose configuration
// folder is configFolder (empty: the default folder).
TANDREL_SYNC_EXPORT QString keychainKeyInConfiguration(const QString &configFolder, const QString &url,
                                                       const QString &user, const QString &accountId,
                                                       const QString &appName);

} // namespace TDC
