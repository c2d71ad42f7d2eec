#include "propagateremotemkdir.h"

namespace TDC {

void PropagateRemoteMkdir::start()
{
    done(SyncFileItem::NormalError, tr("Creating folders on the server is not available yet"),
         ErrorCategory::GenericError);
}

} // namespace TDC
