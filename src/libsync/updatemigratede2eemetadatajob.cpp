/*
 * Runs a users-metadata job, as an Add of the account's own user, as one item of the propagation
 * and carries its result over to the sync item.
 */
#include "updatemigratede2eemetadatajob.h"

#include "account.h"
#include "clientsideencryption.h"
#include "updatee2eefolderusersmetadatajob.h"
#include "utility.h"

namespace TDC {

UpdateMigratedE2eeMetadataJob::UpdateMigratedE2eeMetadataJob(TandrelPropagator *propagator,
                                                             const SyncFileItemPtr &syncFileItem,
                                                             const QString &fullRemotePath,
                                                             const QString &folderRemotePath)
    : PropagateItemJob(propagator, syncFileItem)
    , _fullRemotePath(fullRemotePath)
    , _folderRemotePath(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(folderRemotePath)))
{
}

bool UpdateMigratedE2eeMetadataJob::scheduleSelfOrChild()
{
    if (_state == Finished) {
        return false;
    }
    if (_state == NotYetStarted) {
        // Running is set first because start() can finish at once, for instance when the users job
        // has no handler; set afterwards, it would overwrite Finished.
        _state = Running;
        start();
    }
    return true;
}

void UpdateMigratedE2eeMetadataJob::start()
{
    const AccountPtr account = propagator()->account();
    auto *usersJob = new UpdateE2eeFolderUsersMetadataJob(
        account, propagator()->_journal, _folderRemotePath, UpdateE2eeFolderUsersMetadataJob::Add, _fullRemotePath,
        account->davUser(), account->displayName(), account->e2e()->getCertificate());
    usersJob->setParent(this);
    // The nested items move to the users job, which leaves subJobItems() empty from here on.
    usersJob->setSubJobSyncItems(std::exchange(_subJobItems, {}));
    connect(usersJob, &UpdateE2eeFolderUsersMetadataJob::finished, this,
            [this, usersJob](int code, const QString &message) {
                _state = Finished;
                if (code != 200) {
                    _item->_errorString = message;
                    emit finished(SyncFileItem::NormalError);
                    return;
                }
                // usersJob still exists here, as its deletion is only scheduled. The statuses are
                // set before updateMetadata(), which is given the item.
                _item->_e2eEncryptionStatus = usersJob->encryptionStatus();
                _item->_e2eEncryptionStatusRemote = usersJob->encryptionStatus();
                propagator()->updateMetadata(*_item, Vfs::DatabaseMetadata);
                emit finished(SyncFileItem::Success);
            });
    // With false the users job releases the lock itself, so a success arrives only after the
    // unlock.
    usersJob->start(false);
}

} // namespace TDC
