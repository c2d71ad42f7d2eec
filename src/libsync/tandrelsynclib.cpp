#include "tandrelsynclib.h"

#include "version.h"

namespace TDC {

// Lets a program check at run time that it loaded the sync library it was built with.
TANDREL_SYNC_EXPORT const char *syncLibraryVersion()
{
    return TDC_VERSION_FULL;
}

} // namespace TDC
