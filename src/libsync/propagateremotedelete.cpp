/*
 * Removes an item from the server, then its journal records, and refuses when the server holds
 * something this run did not see. start() hands encrypted items to a helper, sends the DELETE at
 * once if an ETag from discovery can guard it, or else lists the folder first. That comparison
 * alternates between compareNextFolder() and compareListing() until _foldersToCompare is empty,
 * and then calls createDeleteJob(). noteMovedOut() and noteSeenBelow() supply what the comparison
 * relies on, so they must be called before start().
 */
#include "propagateremotedelete.h"

#include "discoveryphase.h"
#include "logcategories.h"
#include "propagateremotedeleteencrypted.h"
#include "propagateremotedeleteencryptedrootfolder.h"
#include "tandrelpropagator_p.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QNetworkRequest>

namespace TDC {

Q_LOGGING_CATEGORY(lcPropagateRemoteDelete, "cirrane.sync.propagator.remotedelete", QtInfoMsg)

DeleteJob::DeleteJob(const AccountPtr &account, const QString &path, const QMap<QByteArray, QByteArray> &headers,
                     QObject *parent)
    : SimpleFileJob(account, path, parent)
    , _headers(headers)
{
}

// The base class gets an empty path here; start() sends the request to _url instead, which is
// valid only for jobs built this way.
DeleteJob::DeleteJob(const AccountPtr &account, const QUrl &url, const QMap<QByteArray, QByteArray> &headers,
                     QObject *parent)
    : SimpleFileJob(account, QString(), parent)
    , _headers(headers)
    , _url(url)
{
}

void DeleteJob::start()
{
    QNetworkRequest request;
    if (!_folderToken.isEmpty()) {
        request.setRawHeader(QByteArrayLiteral("e2e-token"), _folderToken);
    }
    // setRawHeader() replaces an earlier value of the same name. A caller's header therefore wins
    // over the folder token set above, but loses to the trash bin and If-Match headers set below.
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it) {
        request.setRawHeader(it.key(), it.value());
    }
    if (_skipTrashbin) {
        request.setRawHeader(QByteArrayLiteral("X-CR-Skip-Trashbin"), QByteArrayLiteral("true"));
    }
    // invalidEtag is the journal's mark of a folder to list again, not a version.
    if (!_ifMatchEtag.isEmpty() && _ifMatchEtag != invalidEtag) {
        // HTTP wants the entity tag in double quotes, while the stored one has none: abc is sent
        // as "abc".
        request.setRawHeader(QByteArrayLiteral("If-Match"), '"' + _ifMatchEtag + '"');
    }
    if (_url.isValid()) {
        startRequest("DELETE", _url, request);
    } else {
        startRequest("DELETE", request);
    }
}

void PropagateRemoteDelete::start()
{
    qCInfo(lcPropagateRemoteDelete) << "Start propagate remote delete job for" << _item->_file;
    qCInfo(lcPermanentLog) << "delete" << _item->_file << _item->_discoveryResult;

    if (propagator()->_abortRequested) {
        return;
    }
    if (_item->_encryptedFileName.isEmpty() && !_item->isEncrypted()) {
        // A file always takes the direct way. A folder does so only while its ETag from discovery
        // still describes it; otherwise its own path is the first entry in the queue of folders to
        // compare.
        if (hasVersionCondition()) {
            createDeleteJob(_item->_file);
        } else {
            _foldersToCompare.append(_item->_file);
            compareNextFolder();
        }
        return;
    }
    // An empty encrypted name marks the top folder of an encrypted tree.
    if (_item->_encryptedFileName.isEmpty()) {
        _deleteEncryptedHelper = new PropagateRemoteDeleteEncryptedRootFolder(propagator(), _item, this);
    } else {
        _deleteEncryptedHelper = new PropagateRemoteDeleteEncrypted(propagator(), _item, this);
    }
    connect(_deleteEncryptedHelper, &BasePropagateRemoteDeleteEncrypted::finished, this,
            &PropagateRemoteDelete::slotEncryptedDeleteFinished);
    _deleteEncryptedHelper->start();
}

void PropagateRemoteDelete::noteSeenBelow(const SyncFileItem &item)
{
    _seenBelow.insert(item._file, {item._etag, item.isDirectory()});
}

// For a folder all three conditions must hold: no move out of it in this run, an ETag on hand, and
// not the journal's mark for a new listing. createDeleteJob() asks again to choose between the
// item's ETag and the listed one, so both callers must see the same answer.
bool PropagateRemoteDelete::hasVersionCondition() const
{
    return !_item->isDirectory()
        || (_movedOutSources.isEmpty() && !_item->_etag.isEmpty() && _item->_etag != invalidEtag);
}

// One step of an asynchronous, breadth-first walk: it takes one folder, lists it and returns.
// compareListing() may append subfolders before it calls back here, and an empty queue means that
// nothing unseen was found.
void PropagateRemoteDelete::compareNextFolder()
{
    if (_foldersToCompare.isEmpty()) {
        createDeleteJob(_item->_file);
        return;
    }
    const QString folder = _foldersToCompare.takeFirst();
    const bool isTop = folder == _item->_file;
    auto *listing = new DiscoverySingleDirectoryJob(propagator()->account(), folder, propagator()->remotePath(), {},
                                                    EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted, this);
    _listingJob = listing;
    // Only the top folder's ETag is kept, since the DELETE names that folder alone. It dates from
    // the first listing, so if the folder's ETag changes while subfolders are compared, a server
    // that honours If-Match refuses the DELETE.
    if (isTop) {
        connect(listing, &DiscoverySingleDirectoryJob::etag, this,
                [this](const QByteArray &etag, const QDateTime &) { _listedEtag = etag; });
    }
    connect(listing, &DiscoverySingleDirectoryJob::finished, this,
            [this, folder, isTop](const HttpResult<QVector<RemoteInfo>> &result) {
                // Taken off the list before the result is handled, because the next listing or the
                // DELETE puts this job on it again.
                propagator()->_activeJobList.removeOne(this);
                if (result) {
                    compareListing(folder, *result);
                } else if (isTop && result.error().code == 404) {
                    finishDeleted(); // gone already
                } else {
                    done(SyncFileItem::NormalError, result.error().message, ErrorCategory::GenericError);
                }
            });
    propagator()->_activeJobList.append(this);
    listing->start();
}

// Every entry must be one the run saw, as it saw it; a folder that differs only by what
// this run moved out of it is compared in turn. What this run moved out must be gone: a
// move that failed or did not run left it here, with what the run saw in it and took to the
// new place only by that move.
void PropagateRemoteDelete::compareListing(const QString &folder, const QVector<RemoteInfo> &entries)
{
    for (const RemoteInfo &entry : entries) {
        const QString path = folder + QLatin1Char('/') + entry.name;
        if (_movedOutSources.contains(path)) {
            refuseUnseen(
                path, tr("Not deleted: \"%1\" is still in it on the server; the next sync moves it first.").arg(path));
            return;
        }
        const auto seen = seenAt(path);
        // A file seen with ETag "a1" and now listed with "a2" is refused, as is a file that became
        // a folder with another ETag. A folder seen with "d1" and now at "d2" passes here and is
        // queued below, where its entries decide.
        if (!seen || (seen->etag != entry.etag && !(seen->isDirectory && entry.isDirectory))) {
            refuseUnseen(path);
            return;
        }
        // A folder with an unchanged ETag is still listed if a move should have emptied something
        // from it. With the source "A/B/x", the entry "A/B" is queued so that a leftover "x" is
        // found.
        if (seen->etag != entry.etag || holdsSourceOfMoveOut(path)) {
            _foldersToCompare.append(path);
        }
    }
    // Without a listed ETag the DELETE would go out with no If-Match at all, so the folder is
    // kept.
    if (_listedEtag.isEmpty()) {
        refuseUnseen(_item->_file);
        return;
    }
    compareNextFolder();
}

// The added slash keeps siblings apart: for the source "A/Bc/x", "A/Bc" matches but "A/B" does
// not. A path that is itself a source does not count here; compareListing() has refused it before.
bool PropagateRemoteDelete::holdsSourceOfMoveOut(const QString &path) const
{
    const QString prefix = path + QLatin1Char('/');
    return std::any_of(_movedOutSources.cbegin(), _movedOutSources.cend(),
        [&prefix](const QString &source) { return source.startsWith(prefix); });
}

// The server lists names without the placeholder suffix, while local entries may carry it, so both
// spellings are tried in suffix mode. For each name, what discovery reported takes precedence over
// the journal. A failed journal lookup counts as not seen, which makes compareListing() refuse the
// delete.
std::optional<PropagateRemoteDelete::SeenEntry> PropagateRemoteDelete::seenAt(const QString &path) const
{
    const auto &vfs = propagator()->syncOptions()._vfs;
    QStringList names{path};
    if (vfs && vfs->mode() == Vfs::WithSuffix) {
        names.append(path + vfs->fileSuffix());
    }
    for (const QString &name : std::as_const(names)) {
        if (const auto seen = _seenBelow.constFind(name); seen != _seenBelow.cend()) {
            return *seen;
        }
        SyncJournalFileRecord record;
        if (propagator()->_journal->getFileRecord(name, &record) && record.isValid()) {
            return SeenEntry{record._etag, record.isDirectory()};
        }
    }
    return std::nullopt;
}

// Ends the job with a soft error and requests another sync. The given path is only logged; it is
// the item itself that is scheduled for a new discovery, even when the difference lies deeper.
void PropagateRemoteDelete::refuseUnseen(const QString &path, const QString &message)
{
    qCInfo(lcPropagateRemoteDelete) << "Not deleting" << _item->_file << "on the server: this run did not see" << path
                                    << "as it is there now";
    // The folders above may be on record with the server's ETag by now: the next run lists
    // them again, or it would go on taking the item as unchanged there.
    propagator()->_journal->schedulePathForRemoteDiscovery(_item->_file);
    propagator()->_anotherSyncNeeded = true;
    done(SyncFileItem::SoftError,
         message.isEmpty() ? tr("Not deleted: the server has a newer version than this sync saw.") : message,
         ErrorCategory::GenericError);
}

void PropagateRemoteDelete::slotEncryptedDeleteFinished(bool success)
{
    if (success) {
        done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
        return;
    }
    // Asked before the network error, so that a refusal over unseen content ends as a soft error
    // with a new discovery, not as a plain failure.
    if (_deleteEncryptedHelper->foundUnseen()) {
        refuseUnseen(_item->_file, _deleteEncryptedHelper->errorString());
        return;
    }
    auto status = SyncFileItem::NormalError;
    const auto networkError = _deleteEncryptedHelper->networkError();
    // A failure without a network error, or with "not found", stays a NormalError; other network
    // errors are classified, which may also request another sync.
    if (networkError != QNetworkReply::NoError && networkError != QNetworkReply::ContentNotFoundError) {
        status = classifyError(networkError, _item->_httpErrorCode, &propagator()->_anotherSyncNeeded);
    }
    done(status, _deleteEncryptedHelper->errorString(), ErrorCategory::GenericError);
}

void PropagateRemoteDelete::createDeleteJob(const QString &filename)
{
    QString remoteFile = filename;
    const auto &vfs = propagator()->syncOptions()._vfs;
    // Placeholders carry a suffix the server does not know. If the suffix were ".sfx",
    // "a/b.txt.sfx" would be deleted as "a/b.txt".
    if (_item->_type == VorelEnums::ItemTypeVirtualFile && vfs && vfs->mode() == Vfs::WithSuffix
        && remoteFile.endsWith(vfs->fileSuffix())) {
        remoteFile.chop(vfs->fileSuffix().size());
    }
    const bool wantsPermanentDeletion =
        _item->_synchronizationOptions == SyncFileItem::SynchronizationOptions::WantsPermanentDeletion;
    qCInfo(lcPropagateRemoteDelete) << "Deleting file, local" << _item->_file << "remote" << remoteFile
                                    << "wantsPermanentDeletion" << (wantsPermanentDeletion ? "true" : "false");

    const QString fullRemotePath = propagator()->fullRemotePath(remoteFile);
    QMap<QByteArray, QByteArray> headers;
    // A WebDAV server refuses to delete a locked resource unless the request submits the lock
    // token.
    if (_item->_locked == SyncFileItemEnums::LockStatus::LockedItem) {
        // The tag names the resource the request goes to, exactly as it is sent.
        const QByteArray target = Utility::concatUrlPath(propagator()->account()->davUrl(), fullRemotePath).toEncoded();
        headers.insert(QByteArrayLiteral("If"),
                       "<" + target + "> (<opaquelocktoken:" + _item->_lockToken.toUtf8() + ">)");
    }
    _job = new DeleteJob(propagator()->account(), fullRemotePath, headers, this);
    _job->setSkipTrashbin(wantsPermanentDeletion);
    // After a comparison the listed ETag is used, and compareListing() has made sure it is not
    // empty. The item's own ETag would be missing or outdated by then.
    _job->setIfMatchEtag(hasVersionCondition() ? _item->_etag : _listedEtag);
    connect(_job.data(), &DeleteJob::finishedSignal, this, &PropagateRemoteDelete::slotDeleteJobFinished);
    propagator()->_activeJobList.append(this);
    _job->start();
}

// Both pointers are QPointers and become null once their job is deleted, so a finished request is
// skipped. Only an asynchronous abort is answered with abortFinished().
void PropagateRemoteDelete::abort(PropagatorJob::AbortType abortType)
{
    if (_job && _job->reply()) {
        _job->reply()->abort();
    }
    if (_listingJob) {
        _listingJob->abort();
    }
    if (abortType == AbortType::Asynchronous) {
        emit abortFinished();
    }
}

void PropagateRemoteDelete::slotDeleteJobFinished()
{
    propagator()->_activeJobList.removeOne(this);
    ASSERT(_job, "_job");
    if (!_job) {
        return;
    }
    QNetworkReply *reply = _job->reply();
    const QNetworkReply::NetworkError err = reply->error();
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_httpErrorCode = httpStatus;
    _item->_responseTimeStamp = _job->responseTimestamp();
    _item->_requestId = _job->requestId();

    // Must come before the general error check: Qt reports a 412 as a network error too, and it
    // would then be classified there instead of leading to a new discovery.
    if (httpStatus == 412) {
        // Changed on the server after the discovery looked at it (or gone meanwhile): the
        // next run sees what the server has now.
        refuseUnseen(_item->_file);
        return;
    }
    // "Not found" is let through because the entry is gone, which is what the delete wanted; it
    // continues to finishDeleted() like a 204.
    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
        const auto status = classifyError(err, _item->_httpErrorCode, &propagator()->_anotherSyncNeeded);
        done(status, _job->errorString(), errorCategoryFromNetworkError(err));
        return;
    }
    if (httpStatus != 204 && httpStatus != 404) {
        // A 200 can mean that a proxy answered instead of the server: the item may
        // still be there.
        done(SyncFileItem::NormalError,
             tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                 .arg(httpStatus)
                 .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
             ErrorCategory::GenericError);
        return;
    }
    finishDeleted();
}

// Reached after a 204 or 404 to the DELETE, and when listing the top folder gives a 404. The
// records are removed and committed before success is reported; if removing them fails, the item
// ends in an error although the server no longer has it.
void PropagateRemoteDelete::finishDeleted()
{
    if (!propagator()->deleteRecordsOf(*_item)) {
        qCWarning(lcPropagateRemoteDelete) << "could not delete file from local DB" << _item->_originalFile;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(_item->_originalFile),
             ErrorCategory::GenericError);
        return;
    }
    propagator()->_journal->commit(QStringLiteral("Remote Remove"));
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

} // namespace TDC
