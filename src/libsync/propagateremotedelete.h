#pragma once

#include "networkjobs.h"
#include "remoteinfo.h"
#include "tandrelpropagator.h"

#include <QHash>
#include <QMap>
#include <QPointer>
#include <QUrl>

#include <optional>

namespace TDC {

class BasePropagateRemoteDeleteEncrypted;
class DiscoverySingleDirectoryJob;

// A WebDAV DELETE of one server path (below the WebDAV root) or of a full URL. The
// extra headers go out as given, in key order. Completion: finishedSignal, after which
// the job deletes itself.
class TANDREL_SYNC_EXPORT DeleteJob : public SimpleFileJob
{
    Q_OBJECT

public:
    DeleteJob(const AccountPtr &account, const QString &path, const QMap<QByteArray, QByteArray> &headers,
              QObject *parent = nullptr);
    DeleteJob(const AccountPtr &account, const QUrl &url, const QMap<QByteArray, QByteArray> &headers,
              QObject *parent = nullptr);

    // The lock token of the end-to-end encrypted parent folder, sent as "e2e-token".
    void setFolderToken(const QByteArray &folderToken) { _folderToken = folderToken; }
    // Asks the server to delete for good instead of into its trash bin.
    void setSkipTrashbin(bool skipTrashbin) { _skipTrashbin = skipTrashbin; }
    // Deletes only the version with this ETag (as stored, without quotes), sent as
    // "If-Match": a server that honours it answers 412 once the entry has changed. Without
    // an ETag (empty, or the journal's mark for a new listing) no condition is sent.
    void setIfMatchEtag(const QByteArray &etag) { _ifMatchEtag = etag; }

    void start() override;

private:
    QMap<QByteArray, QByteArray> _headers;
    QUrl _url;
    QByteArray _folderToken;
    bool _skipTrashbin = false;
    QByteArray _ifMatchEtag;
};

// Deletes a file or folder on the server with one DELETE, then its journal records. The
// DELETE names the ETag the discovery saw: an entry changed on the server since then
// stays there (a soft error), and the next run brings it down. A folder whose ETag the run
// cannot name (the journal holds only the mark for a new listing, or a move of this run
// out of it changed it on the server) is listed first, down to where it differs from what
// the run saw: with nothing else in it, the DELETE names the ETag of that listing.
class TANDREL_SYNC_EXPORT PropagateRemoteDelete : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    // Deleting a file is one short request; a folder may take the server a while.
    bool isLikelyFinishedQuickly() override { return !_item->isDirectory(); }

    // Sends the DELETE of the path (relative to the sync root).
    void createDeleteJob(const QString &filename);
    // A move of this run out of the folder (its source, relative to the sync root) changes
    // it on the server before its removal: the ETag the discovery saw no longer names it, and
    // the folder goes only once the source is gone from it.
    void noteMovedOut(const QString &source) { _movedOutSources.append(source); }
    // An entry below the folder as this run's discovery reported it (the path relative to
    // the sync root); entries it did not report are compared with their journal records.
    void noteSeenBelow(const SyncFileItem &item);

public slots:
    void start() override;
    void abort(TDC::PropagatorJob::AbortType abortType) override;

private slots:
    void slotDeleteJobFinished();
    void slotEncryptedDeleteFinished(bool success);

private:
    struct SeenEntry
    {
        QByteArray etag;
        bool isDirectory = false;
    };

    // Whether the DELETE can name the ETag of the item as discovery saw it.
    bool hasVersionCondition() const;
    // Lists the next folder of _foldersToCompare; the DELETE once none is left.
    void compareNextFolder();
    void compareListing(const QString &folder, const QVector<RemoteInfo> &entries);
    // The entry at path as this run saw it: as discovery reported it, else as on record.
    std::optional<SeenEntry> seenAt(const QString &path) const;
    // Whether path is above the source of a move out of the folder.
    bool holdsSourceOfMoveOut(const QString &path) const;
    void refuseUnseen(const QString &path, const QString &message = {});
    void finishDeleted();

    QPointer<DeleteJob> _job;
    QPointer<DiscoverySingleDirectoryJob> _listingJob;
    BasePropagateRemoteDeleteEncrypted *_deleteEncryptedHelper = nullptr; // child of this job
    QStringList _movedOutSources;
    QHash<QString, SeenEntry> _seenBelow;
    QStringList _foldersToCompare;
    QByteArray _listedEtag; // the folder's ETag from its listing
};

} // namespace TDC
