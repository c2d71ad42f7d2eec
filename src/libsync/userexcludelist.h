#pragma once

#include "tandrelsynclib.h"

#include <QString>

namespace TDC {

// The user's own exclude list in the configuration folder, read besides the system list.
// Earlier versions made it a full copy of the system list, which then hid every later change
// of the system list from the user; such a copy is reduced to the lines the user added.
class TANDREL_SYNC_EXPORT UserExcludeList
{
public:
    // When userList is a copy of a system list (it starts with a shipped list's comment, or
    // holds every pattern of systemList), removes from it every line a shipped list or
    // systemList holds and keeps the user's own lines in their order. Returns false only when
    // such a copy could not be rewritten; it is then left as it was.
    static bool removeSystemLines(const QString &userList, const QString &systemList);
};

} // namespace TDC
