#include "propagateremotedelete.h"

namespace TDC {

void PropagateRemoteDelete::start()
{
    done(SyncFileItem::NormalError, tr("Deleting files on the server is not available yet"),
         ErrorCategory::GenericError);
}

} // namespace TDC
