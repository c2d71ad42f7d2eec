#include "propagatorjobs.h"

namespace TDC {

void PropagateLocalRemove::start()
{
    done(SyncFileItem::NormalError, tr("Removing local files is not available yet"), ErrorCategory::GenericError);
}

void PropagateLocalMkdir::start()
{
    done(SyncFileItem::NormalError, tr("Creating local folders is not available yet"), ErrorCategory::GenericError);
}

void PropagateLocalRename::start()
{
    done(SyncFileItem::NormalError, tr("Renaming local files is not available yet"), ErrorCategory::GenericError);
}

} // namespace TDC
