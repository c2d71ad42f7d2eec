#include "syncfolderpath.h"

#include "accountstate.h"
#include "folder.h"
#include "folderman.h"

#include <QFileInfo>

namespace TDC {

bool isInAccountSyncFolder(const QString &path, const AccountPtr &account)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const auto *folderMan = FolderMan::instance();
    if (canonical.isEmpty() || !folderMan) {
        return false;
    }
    for (const auto *folder : folderMan->map()) {
        if (!folder->accountState() || folder->accountState()->account() != account) {
            continue;
        }
        const QString root = QFileInfo(folder->path()).canonicalFilePath();
        if (!root.isEmpty() && (canonical == root || canonical.startsWith(root + QLatin1Char('/')))) {
            return true;
        }
    }
    return false;
}

} // namespace TDC
