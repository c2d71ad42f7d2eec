#include "propagateremotemove.h"

namespace TDC {

void PropagateRemoteMove::start()
{
    done(SyncFileItem::NormalError, tr("Moving files on the server is not available yet"),
         ErrorCategory::GenericError);
}

} // namespace TDC
