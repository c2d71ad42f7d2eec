#pragma once

#include <QtGlobal>

namespace TDC {

namespace SyncFileItemEnums {

// Whether the server holds a lock on the file.
enum class LockStatus : qint32 {
    UnlockedItem = 0,
    LockedItem = 1,
};

// Who holds a server-side lock.
enum class LockOwnerType : qint32 {
    UserLock = 0,
    AppLock = 1,
    TokenLock = 2,
};

} // namespace SyncFileItemEnums

class SyncFileItem;

} // namespace TDC
