#pragma once

#include "networkjobs.h"
#include "tandrelpropagator.h"

#include <QMap>
#include <QPointer>
#include <QUrl>

namespace TDC {

class BasePropagateRemoteDeleteEncrypted;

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
// stays there (a soft error), and the next run brings it down.
class TANDREL_SYNC_EXPORT PropagateRemoteDelete : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    // Deleting a file is one short request; a folder may take the server a while.
    bool isLikelyFinishedQuickly() override { return !_item->isDirectory(); }

    // Sends the DELETE of the path (relative to the sync root).
    void createDeleteJob(const QString &filename);
    // Moves out of the folder in this run change it on the server before its removal, so
    // the DELETE cannot name the version the discovery saw: it goes without that condition.
    void deleteWithoutVersionCondition() { _versionCondition = false; }

public slots:
    void start() override;
    void abort(TDC::PropagatorJob::AbortType abortType) override;

private slots:
    void slotDeleteJobFinished();
    void slotEncryptedDeleteFinished(bool success);

private:
    QPointer<DeleteJob> _job;
    BasePropagateRemoteDeleteEncrypted *_deleteEncryptedHelper = nullptr; // child of this job
    bool _versionCondition = true;
};

} // namespace TDC
