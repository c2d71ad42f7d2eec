/*
 * Empties and deletes a top-level encrypted folder as a chain of asynchronous requests, each
 * handler starting the next step. The journal's records are compared with a server listing, the
 * metadata is emptied, the children are deleted in parallel, and after the unlock the encryption
 * flag is cleared and the folder itself deleted. The listing runs through one shared routine that
 * is given the step to go on with, and its latest ETags become the If-Match values of the DELETEs.
 * A mismatch ends in a refusal, which sets a flag cleared earlier again.
 */
#include "propagateremotedeleteencryptedrootfolder.h"

#include "clientsideencryptionjobs.h"
#include "networkjobs.h"
#include "propagateremotedelete.h"
#include "syncjournaldb.h"
#include "tandrelpropagator.h"
#include "utility.h"

#include <QLoggingCategory>

#include <algorithm>
#include <memory>
#include <utility>

namespace TDC {

Q_LOGGING_CATEGORY(lcPropagateRemoteDeleteEncryptedRootFolder, "cirrane.sync.propagator.remove.encrypted.rootfolder",
                   QtDebugMsg)

namespace {
// Key under which deleteNestedRemoteItem stores a child's name on its job, and by which the
// completion slot finds the child again.
const char encryptedFileNameProperty[] = "encryptedFileName";
}

PropagateRemoteDeleteEncryptedRootFolder::PropagateRemoteDeleteEncryptedRootFolder(TandrelPropagator *propagator,
                                                                                   const SyncFileItemPtr &item,
                                                                                   QObject *parent)
    : BasePropagateRemoteDeleteEncrypted(propagator, item, parent)
{
}

// Fills two collections from the journal. _nestedItems shrinks as children are dropped or deleted,
// while _namesOnRecord stays whole, so that a metadata entry can still be recognised after its
// child has left _nestedItems.
void PropagateRemoteDeleteEncryptedRootFolder::start()
{
    _propagator->_journal->listFilesInPath(_item->_file.toUtf8(), [this](const SyncJournalFileRecord &record) {
        const QString name = QString::fromUtf8(record._e2eMangledName);
        _nestedItems.insert(name, record);
        _namesOnRecord.insert(name);
    });
    verifyFolder([this] { startAfterVerification(); });
}

// Starts a comparison from the top folder and discards a queue left from an earlier one. Because
// it only stores next and returns, the function passed must not rely on the caller's local
// variables by reference.
void PropagateRemoteDeleteEncryptedRootFolder::verifyFolder(const std::function<void()> &next)
{
    _afterVerification = next;
    _foldersToCompare = QStringList{_item->_file};
    compareNextFolder();
}

void PropagateRemoteDeleteEncryptedRootFolder::compareNextFolder()
{
    // An empty queue means that no listing showed a mismatch. The function is moved out of the
    // member before the call, so that the member can be set again without destroying the function
    // that is running.
    if (_foldersToCompare.isEmpty()) {
        const auto next = std::exchange(_afterVerification, {});
        next();
        return;
    }
    const QString folder = _foldersToCompare.takeFirst();
    const bool isTop = folder == _item->_file;
    auto *job = new LsColJob(_propagator->account(), _propagator->fullRemotePath(folder));
    job->setParent(this);
    job->setProperties({"resourcetype", "getetag"});
    // Shared between the two lambdas, since the entries arrive after this method has returned.
    // They are compared only once the listing has finished without error, so a listing that breaks
    // off is not judged by its first part.
    auto entries = std::make_shared<QVector<ListedEntry>>();
    connect(job, &LsColJob::directoryListingIterated, this,
            [this, job, entries, isTop](const QString &path, const QMap<QString, QString> &properties) {
                const QByteArray etag = Utility::normalizeEtag(properties.value(QStringLiteral("getetag")).toUtf8());
                // The listing includes the folder itself. That entry is no child; for the top
                // folder it supplies the ETag that its own DELETE will name.
                if (job->isListedFolder(path)) {
                    if (isTop) {
                        _folderEtag = etag;
                    }
                    return;
                }
                entries->append({path.section(QLatin1Char('/'), -1), etag,
                                 properties.value(QStringLiteral("resourcetype")).contains(QLatin1String("collection"))});
            });
    connect(job, &LsColJob::finishedWithoutError, this,
            [this, folder, entries] { compareListing(folder, *entries); });
    connect(job, &LsColJob::finishedWithError, this, [this, job, isTop](QNetworkReply *reply) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A missing top folder is the wanted result, but only while no lock is held: finishing
        // here would skip the unlock. With the lock held, or for a folder further down, a 404
        // fails the task like other errors.
        if (isTop && status == 404 && !(_encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isFolderLocked())) {
            qCInfo(lcPropagateRemoteDeleteEncryptedRootFolder) << _item->_file << "is gone from the server already";
            deleteJournalRecord(_item->_file, true);
            emit finished(true);
            return;
        }
        keepFirstErrorString(job->errorString());
        keepFirstNetworkError(reply->error());
        _item->_httpErrorCode = quint16(status);
        taskFailed();
    });
    job->start();
}

void PropagateRemoteDeleteEncryptedRootFolder::compareListing(const QString &folder,
                                                              const QVector<ListedEntry> &entries)
{
    // Each listing of the top folder replaces the one before. Listings of deeper folders must
    // leave these ETags alone, as only direct children get a DELETE of their own.
    if (folder == _item->_file) {
        _listedChildren.clear();
    }
    for (const ListedEntry &entry : entries) {
        const QString name = folder + QLatin1Char('/') + entry.name;
        SyncJournalFileRecord record;
        // A differing ETag is tolerated only if both sides are folders. Say the journal has file x
        // at "1" and folder d at "5": a listing with x at "1" and d at "6" passes and queues d,
        // whereas x at "2" refuses the whole task.
        if (!_propagator->_journal->getFileRecordByE2eMangledName(name, &record) || !record.isValid()
            || (record._etag != entry.etag && !(record.isDirectory() && entry.isDirectory))) {
            qCInfo(lcPropagateRemoteDeleteEncryptedRootFolder)
                << "The server holds" << name << (record.isValid() ? "changed since" : "unknown to this client");
            refuseChangedFolder();
            return;
        }
        if (record._etag != entry.etag) {
            _foldersToCompare.append(name); // a folder: what changed below it?
        }
        if (folder == _item->_file) {
            // The server's ETag is stored, not the journal's: folder d from above must be deleted
            // as version "6", or its If-Match would fail although its content was checked.
            _listedChildren.insert(name, entry.etag);
        }
    }
    compareNextFolder();
}

void PropagateRemoteDeleteEncryptedRootFolder::startAfterVerification()
{
    // What another device deleted meanwhile needs no DELETE and no record any more.
    for (auto it = _nestedItems.begin(); it != _nestedItems.end();) {
        if (_listedChildren.contains(it.key())) {
            ++it;
            continue;
        }
        deleteJournalRecord(it->path(), it->_type == VorelEnums::ItemTypeDirectory);
        it = _nestedItems.erase(it);
    }
    // With no child left there is nothing to take out of the metadata, so no lock is needed. It
    // also keeps deleteNestedRemoteItems from being reached with an empty map.
    if (_nestedItems.isEmpty()) {
        clearEncryptionFlagAndDelete();
        return;
    }
    fetchMetadataForPath(_item->_file);
}

void PropagateRemoteDeleteEncryptedRootFolder::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    Q_UNUSED(message)
    if (statusCode == 404) {
        qCDebug(lcPropagateRemoteDeleteEncryptedRootFolder)
            << "There is no metadata for this folder. Just remove it's nested items.";
        deleteNestedRemoteItems();
        return;
    }
    const QSharedPointer<FolderMetadata> metadata = folderMetadata();
    if (!metadata || !metadata->isValid()) {
        taskFailed();
        return;
    }
    // An entry that the journal does not know was added since the folder was listed.
    const QList<FolderMetadata::EncryptedFile> files = metadata->files();
    // The test uses _namesOnRecord rather than _nestedItems: if the journal knew a and b and the
    // server now lists only a, the metadata may still name b, and that is no reason to refuse.
    const bool holdsUnknown = metadata->isFileDropPresent()
        || std::any_of(files.cbegin(), files.cend(), [this](const FolderMetadata::EncryptedFile &file) {
               return !_namesOnRecord.contains(_item->_file + QLatin1Char('/') + file.encryptedFilename);
           });
    if (holdsUnknown) {
        refuseChangedFolder();
        return;
    }
    qCDebug(lcPropagateRemoteDeleteEncryptedRootFolder)
        << "It's a root encrypted folder. Let's remove nested items first.";
    metadata->removeAllEncryptedFiles();
    qCDebug(lcPropagateRemoteDeleteEncryptedRootFolder) << "Metadata updated, sending to the server.";
    // The lock has to outlast the upload, as the second listing and the deletes of the children
    // run under it. It is given back in deleteEmptiedFolder.
    _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void PropagateRemoteDeleteEncryptedRootFolder::slotUpdateMetadataJobFinished(int statusCode, const QString &message)
{
    Q_UNUSED(message)
    if (statusCode != 200) {
        taskFailed();
        return;
    }
    // Listed again now that the lock keeps other devices out: what came in between the
    // first listing and the lock stays.
    verifyFolder([this] { deleteNestedRemoteItems(); });
}

// Needs at least one entry in _nestedItems: the completion of the last DELETE is what moves the
// sequence on, so with an empty map nothing would follow.
void PropagateRemoteDeleteEncryptedRootFolder::deleteNestedRemoteItems()
{
    // Copied: each completion removes its own entry.
    const QStringList names = _nestedItems.keys();
    for (const QString &name : names) {
        deleteNestedRemoteItem(name);
    }
}

void PropagateRemoteDeleteEncryptedRootFolder::deleteNestedRemoteItem(const QString &name)
{
    qCInfo(lcPropagateRemoteDeleteEncryptedRootFolder) << "Deleting nested encrypted remote item" << name;
    auto *job = new DeleteJob(_propagator->account(), _propagator->fullRemotePath(name), {}, this);
    job->setFolderToken(folderToken());
    job->setProperty(encryptedFileNameProperty, name);
    job->setSkipTrashbin(true);
    // The version compared with the journal: a folder's ETag covers everything below it.
    job->setIfMatchEtag(_listedChildren.value(name, _nestedItems.value(name)._etag));
    connect(job, &DeleteJob::finishedSignal, this,
            &PropagateRemoteDeleteEncryptedRootFolder::slotDeleteNestedRemoteItemFinished);
    job->start();
}

// Runs once per child, in whatever order the replies come. Each run takes its child out of
// _nestedItems, failed ones included, so the map is empty exactly when the last reply is in, and
// only that run decides how to go on.
void PropagateRemoteDeleteEncryptedRootFolder::slotDeleteNestedRemoteItemFinished()
{
    auto *deleteJob = qobject_cast<DeleteJob *>(sender());
    if (!deleteJob) {
        return;
    }
    const QString name = deleteJob->property(encryptedFileNameProperty).toString();
    if (!name.isEmpty()) {
        const SyncJournalFileRecord record = _nestedItems.take(name);
        if (record.isValid()) {
            deleteJournalRecord(record.path(), record._type == VorelEnums::ItemTypeDirectory);
        }
    }
    QNetworkReply *reply = deleteJob->reply();
    _item->_responseTimeStamp = deleteJob->responseTimestamp();
    _item->_requestId = deleteJob->requestId();

    // A missing reply is turned into UnknownNetworkError with status 0, which leads to the network
    // error branch below.
    const QNetworkReply::NetworkError error = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    const int httpStatus = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    // Has to come before the general error test, because Qt reports a 412 as a network error too,
    // and the refusal would then look like an ordinary failure.
    if (httpStatus == 412) {
        qCInfo(lcPropagateRemoteDeleteEncryptedRootFolder) << name << "changed on the server: not deleted";
        _nestedDeleteRefused = true;
    } else if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError) {
        keepFirstNetworkError(error);
        keepFirstErrorString(deleteJob->errorString());
        qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder) << "Delete nested item finished with error" << error << ".";
    } else if (httpStatus != 204 && httpStatus != 404) {
        // The reply cannot be null here, as a missing one was caught by the branch above. A 200,
        // for example, is no network error, so storing it in _httpErrorCode is what makes the
        // final check fail the task.
        keepFirstErrorString(tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                                 .arg(httpStatus)
                                 .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        if (_item->_httpErrorCode == 0) {
            _item->_httpErrorCode = quint16(httpStatus);
        }
        qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder)
            << "Delete nested item finished with error" << httpStatus << ".";
    }

    if (!_nestedItems.isEmpty()) {
        return;
    }
    // A refusal takes precedence over errors of other children, and waits for the last reply so
    // that no DELETE is still under way.
    if (_nestedDeleteRefused) {
        refuseChangedFolder();
        return;
    }
    if (networkError() != QNetworkReply::NoError || _item->_httpErrorCode != 0) {
        qCCritical(lcPropagateRemoteDeleteEncryptedRootFolder)
            << "Delete of nested items finished with error"
            << (networkError() != QNetworkReply::NoError ? int(networkError()) : int(_item->_httpErrorCode))
            << ". Failing the entire sequence.";
        taskFailed();
        return;
    }
    deleteEmptiedFolder();
}

void PropagateRemoteDeleteEncryptedRootFolder::deleteEmptiedFolder()
{
    // Without metadata (404) no lock was taken: the folder itself goes on at once.
    if (!_encryptedFolderMetadataHandler || !_encryptedFolderMetadataHandler->isFolderLocked()) {
        clearEncryptionFlagAndDelete();
        return;
    }
    // The chain continues in slotFolderUnLockFinished.
    unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
}

// The unlock ends the task only if it has failed. Otherwise the folder itself is still to be
// deleted, so finished must not be emitted yet.
void PropagateRemoteDeleteEncryptedRootFolder::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(folderId, statusCode);
    if (isTaskFailed()) {
        emit finished(false);
        return;
    }
    clearEncryptionFlagAndDelete();
}

// Reached after the unlock, or directly when no lock was taken or no child was left. From the
// moment the flag is cleared, a refusal has to set it again, which _flagCleared records.
void PropagateRemoteDeleteEncryptedRootFolder::clearEncryptionFlagAndDelete()
{
    auto *job = new SetEncryptionFlagApiJob(_propagator->account(), _item->_fileId, SetEncryptionFlagApiJob::Clear,
                                            this);
    connect(job, &SetEncryptionFlagApiJob::success, this, [this] {
        _flagCleared = true;
        // Listed once more for the version its DELETE names, now that nothing else changes
        // it: with its children's records gone, any entry in it is one this run did not see.
        verifyFolder([this] { deleteRemoteItem(_item->_file, _folderEtag); });
    });
    connect(job, &SetEncryptionFlagApiJob::error, this, [this](const QByteArray &, int httpReturnCode) {
        _item->_httpErrorCode = quint16(httpReturnCode);
        taskFailed();
    });
    job->start();
}

// Sends a refusal raised in the base class the same way as those found here, so that a cleared
// flag is restored as well.
void PropagateRemoteDeleteEncryptedRootFolder::deleteRefused()
{
    refuseChangedFolder();
}

void PropagateRemoteDeleteEncryptedRootFolder::refuseChangedFolder()
{
    const QString text =
        tr("The encrypted folder %1 was not deleted: the server holds items this sync has not seen yet.")
            .arg(_item->_file);
    if (!_flagCleared) {
        refuseUnseen(text);
        return;
    }
    // What came into the folder after its flag was cleared stays, encrypted.
    _flagCleared = false;
    auto *job = new SetEncryptionFlagApiJob(_propagator->account(), _item->_fileId, SetEncryptionFlagApiJob::Set, this);
    connect(job, &SetEncryptionFlagApiJob::success, this, [this, text] { refuseUnseen(text); });
    connect(job, &SetEncryptionFlagApiJob::error, this, [this, text](const QByteArray &, int httpReturnCode) {
        qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder)
            << "Could not mark" << _item->_file << "as encrypted again:" << httpReturnCode;
        refuseUnseen(text);
    });
    job->start();
}

} // namespace TDC
