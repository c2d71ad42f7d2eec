#pragma once

#include "basepropagateremotedeleteencrypted.h"
#include "syncjournalfilerecord.h"

#include <QMap>

namespace TDC {

// Deletes a top-level encrypted folder: empties its metadata under the lock, deletes its
// direct children under their encrypted names in parallel, unlocks, clears the folder's
// encryption flag and deletes the folder under its plain name. Reports success only when
// the folder itself is gone.
class TANDREL_SYNC_EXPORT PropagateRemoteDeleteEncryptedRootFolder : public BasePropagateRemoteDeleteEncrypted
{
    Q_OBJECT

public:
    PropagateRemoteDeleteEncryptedRootFolder(TandrelPropagator *propagator, const SyncFileItemPtr &item,
                                             QObject *parent);

    void start() override;

private:
    void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode) override;
    void slotFetchMetadataJobFinished(int statusCode, const QString &message) override;
    void slotUpdateMetadataJobFinished(int statusCode, const QString &message) override;
    void slotDeleteNestedRemoteItemFinished();

    void deleteNestedRemoteItems();
    void deleteNestedRemoteItem(const QString &name);
    void clearEncryptionFlagAndDelete();

    QMap<QString, SyncJournalFileRecord> _nestedItems;
};

} // namespace TDC
