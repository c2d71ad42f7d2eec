#pragma once

#include "basepropagateremotedeleteencrypted.h"
#include "syncjournalfilerecord.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QVector>

#include <functional>

namespace TDC {

// Deletes a top-level encrypted folder: empties its metadata under the lock, deletes its
// direct children under their encrypted names in parallel, unlocks, clears the folder's
// encryption flag and deletes the folder under its plain name. Reports success only when
// the folder itself is gone.
//
// Another device may write into the folder while this runs. Before anything is changed,
// again once the lock is held and last before the folder's own DELETE, the folder is
// listed: an entry the journal does not know, or one changed since, keeps the folder, what
// it holds and its metadata. Each DELETE names the version compared (If-Match).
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
    void deleteRefused() override;

    // Lists the folder, and below it each folder whose ETag changed since, and compares
    // every entry with the journal; then next, unless the server holds an entry the
    // journal does not know or a file changed since: then the task is refused.
    void verifyFolder(const std::function<void()> &next);
    void compareNextFolder();
    struct ListedEntry
    {
        QString name;
        QByteArray etag;
        bool isDirectory = false;
    };
    void compareListing(const QString &folder, const QVector<ListedEntry> &entries);
    void startAfterVerification();
    void deleteNestedRemoteItems();
    void deleteNestedRemoteItem(const QString &name);
    // Unlocks the emptied folder, then clears its flag and deletes it.
    void deleteEmptiedFolder();
    void clearEncryptionFlagAndDelete();
    // Refuses the task, the folder's flag set again if it was cleared.
    void refuseChangedFolder();

    // Children and folders below, by their encrypted path relative to the sync root.
    QMap<QString, SyncJournalFileRecord> _nestedItems;
    QSet<QString> _namesOnRecord; // every child the journal knew at the start
    QHash<QString, QByteArray> _listedChildren; // the children and their ETags, as last listed
    QStringList _foldersToCompare;
    std::function<void()> _afterVerification;
    QByteArray _folderEtag; // as last listed
    bool _nestedDeleteRefused = false;
    bool _flagCleared = false;
};

} // namespace TDC
