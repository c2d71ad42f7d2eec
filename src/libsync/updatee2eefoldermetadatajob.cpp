#include "updatee2eefoldermetadatajob.h"

namespace TDC {

UpdateE2eeFolderMetadataJob::UpdateE2eeFolderMetadataJob(TandrelPropagator *propagator, const SyncFileItemPtr &item,
                                                         const QString &encryptedRemotePath)
    : PropagatorJob(propagator)
    , _item(item)
    , _encryptedRemotePath(encryptedRemotePath)
{
}

bool UpdateE2eeFolderMetadataJob::scheduleSelfOrChild()
{
    if (_state != NotYetStarted) {
        return false;
    }
    qCWarning(lcPropagator) << "Updating the metadata of encrypted folders is not available yet:"
                            << _encryptedRemotePath;
    _state = Finished;
    emit finished(SyncFileItem::NormalError);
    return true;
}

} // namespace TDC
