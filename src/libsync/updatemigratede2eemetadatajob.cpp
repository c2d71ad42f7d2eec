#include "updatemigratede2eemetadatajob.h"

namespace TDC {

UpdateMigratedE2eeMetadataJob::UpdateMigratedE2eeMetadataJob(TandrelPropagator *propagator,
                                                             const SyncFileItemPtr &syncFileItem,
                                                             const QString &fullRemotePath,
                                                             const QString &folderRemotePath)
    : PropagateItemJob(propagator, syncFileItem)
    , _fullRemotePath(fullRemotePath)
    , _folderRemotePath(folderRemotePath)
{
}

void UpdateMigratedE2eeMetadataJob::start()
{
    done(SyncFileItem::NormalError, tr("Updating the metadata of encrypted folders is not available yet"),
         ErrorCategory::GenericError);
}

} // namespace TDC
