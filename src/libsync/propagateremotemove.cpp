#include "propagateremotemove.h"

#include "asserts.h"
#include "davnamespaces.h"
#include "filesystem.h"
#include "httplogger.h"
#include "networkjobs.h"
#include "propagatorjobs.h"
#include "tandrelpropagator_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkRequest>

namespace TDC {

Q_LOGGING_CATEGORY(lcMoveJob, "cirrane.sync.networkjob.move", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropagateRemoteMove, "cirrane.sync.propagator.remotemove", QtInfoMsg)

// ---------------------------------------------------------------------------
// MoveJob

MoveJob::MoveJob(const AccountPtr &account, const QString &path, const QString &destination, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _destination(destination)
    , _extraHeaders{{QByteArrayLiteral("Overwrite"), QByteArrayLiteral("F")}}
{
}

MoveJob::MoveJob(const AccountPtr &account, const QUrl &url, const QString &destination,
                 const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _destination(destination)
    , _url(url)
    , _extraHeaders(extraHeaders)
{
}

void MoveJob::start()
{
    QNetworkRequest request;
    request.setRawHeader("Destination", QUrl::toPercentEncoding(_destination, "/"));
    for (auto it = _extraHeaders.cbegin(); it != _extraHeaders.cend(); ++it) {
        request.setRawHeader(it.key(), it.value());
    }
    sendRequest("MOVE", _url.isValid() ? _url : makeDavUrl(path()), request);
    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcMoveJob) << " Network error: " << HttpLogger::redactSecrets(reply()->errorString());
    }
    AbstractNetworkJob::start();
}

bool MoveJob::finished()
{
    qCInfo(lcMoveJob) << "MOVE of" << HttpLogger::urlText(reply()->request().url()) << "FINISHED WITH STATUS"
                      << replyStatusString();
    emit finishedSignal();
    return true;
}

// ---------------------------------------------------------------------------
// PropagateRemoteMove

bool PropagateRemoteMove::adjustSelectiveSync(SyncJournalDb *journal, const QString &from, const QString &to)
{
    bool ok = false;
    QStringList list = journal->getSelectiveSyncList(SyncJournalDb::BlackList, &ok);
    if (!ok) {
        return false;
    }
    ASSERT(!from.endsWith(QLatin1Char('/')), "the old path must not end with a slash");
    ASSERT(!to.endsWith(QLatin1Char('/')), "the new path must not end with a slash");
    const QString fromPrefix = from + QLatin1Char('/');
    const QString toPrefix = to + QLatin1Char('/');
    bool changed = false;
    for (QString &entry : list) {
        if (entry.startsWith(fromPrefix)) {
            entry.replace(0, fromPrefix.size(), toPrefix);
            changed = true;
        }
    }
    if (changed) {
        journal->setSelectiveSyncList(SyncJournalDb::BlackList, list);
    }
    return true;
}

PropagatorJob::JobParallelism PropagateRemoteMove::parallelism() const
{
    return _item->isDirectory() || propagator()->isInFolderMovedOnServer(_item->_file) ? WaitForFinished
                                                                                       : FullParallelism;
}

void PropagateRemoteMove::start()
{
    if (propagator()->_abortRequested) {
        return;
    }
    const QString origin = propagator()->adjustRenamedPath(_item->_file);
    qCInfo(lcPropagateRemoteMove) << origin << _item->_renameTarget;

    if (origin == _item->_renameTarget) {
        // A folder above was moved earlier in this run and took this item along.
        if (!_item->_encryptedFileName.isEmpty()) {
            const int slash = _item->_file.lastIndexOf(QLatin1Char('/'));
            const QString parentPath = slash > 0 ? _item->_file.left(slash) : QString();
            SyncJournalFileRecord parentRec;
            if (!propagator()->_journal->getFileRecord(parentPath, &parentRec)) {
                done(SyncFileItem::NormalError, QString(), ErrorCategory::GenericError);
                return;
            }
            const QString remoteParentPath = parentRec._e2eMangledName.isEmpty()
                ? parentPath
                : QString::fromUtf8(parentRec._e2eMangledName);
            const int lastSlash = _item->_encryptedFileName.lastIndexOf(QLatin1Char('/'));
            const QString lastSegment = lastSlash >= 0 ? _item->_encryptedFileName.mid(lastSlash + 1) : QString();
            if (!lastSegment.isEmpty()) {
                _item->_encryptedFileName = remoteParentPath + QLatin1Char('/') + lastSegment;
            }
        }
        finalize();
        return;
    }

    QString remoteSource = propagator()->fullRemotePath(origin);
    QString remoteDestination = QDir::cleanPath(propagator()->account()->davUrl().path(QUrl::FullyDecoded)
                                                + propagator()->fullRemotePath(_item->_renameTarget));
    ASSERT(_item->_type != VorelEnums::ItemTypeVirtualFileDownload
           && _item->_type != VorelEnums::ItemTypeVirtualFileDehydration);
    if (!prepareSuffixRename(remoteSource, remoteDestination)) {
        return;
    }

    qCDebug(lcPropagateRemoteMove) << remoteSource << remoteDestination;
    _job = new MoveJob(propagator()->account(), remoteSource, remoteDestination, this);
    connect(_job.data(), &MoveJob::finishedSignal, this, &PropagateRemoteMove::slotMoveJobFinished);
    propagator()->_activeJobList.append(this);
    _job->start();
}

bool PropagateRemoteMove::prepareSuffixRename(QString &remoteSource, QString &remoteDestination)
{
    const auto &vfs = propagator()->syncOptions()._vfs;
    if (!vfs || vfs->mode() != Vfs::WithSuffix || _item->_type == VorelEnums::ItemTypeDirectory) {
        return true;
    }
    // The server holds names without the suffix.
    const QString suffix = vfs->fileSuffix();
    const bool sourceHadSuffix = remoteSource.endsWith(suffix);
    const bool destinationHadSuffix = remoteDestination.endsWith(suffix);
    if (sourceHadSuffix) {
        remoteSource.chop(suffix.size());
    }
    if (destinationHadSuffix) {
        remoteDestination.chop(suffix.size());
    }

    const QString localTarget = _item->_renameTarget;
    QString alternativeLocalTarget;
    if (_item->_type == VorelEnums::ItemTypeFile) {
        ASSERT(!sourceHadSuffix && !destinationHadSuffix);
        alternativeLocalTarget = localTarget + suffix;
    } else if (_item->_type == VorelEnums::ItemTypeVirtualFile) {
        ASSERT(sourceHadSuffix && destinationHadSuffix);
        alternativeLocalTarget = localTarget.endsWith(suffix) ? localTarget.chopped(suffix.size()) : localTarget;
    }
    if (alternativeLocalTarget.isEmpty() || alternativeLocalTarget == localTarget) {
        return true;
    }
    const QString localTargetPath = propagator()->fullLocalPath(localTarget);
    const QString alternativePath = propagator()->fullLocalPath(alternativeLocalTarget);
    if (!FileSystem::fileExists(localTargetPath) && FileSystem::fileExists(alternativePath)) {
        QString error;
        if (!FileSystem::uncheckedRenameReplace(alternativePath, localTargetPath, &error)) {
            done(SyncFileItem::NormalError,
                 tr("Could not rename %1 to %2, error: %3").arg(alternativeLocalTarget, localTarget, error),
                 ErrorCategory::GenericError);
            return false;
        }
        qCInfo(lcPropagateRemoteMove) << "Suffix vfs required local rename of" << alternativeLocalTarget << "to"
                                      << localTarget;
    }
    return true;
}

void PropagateRemoteMove::abort(PropagatorJob::AbortType abortType)
{
    if (_job && _job->reply()) {
        _job->reply()->abort();
    }
    if (_destinationCheck && _destinationCheck->reply()) {
        _destinationCheck->reply()->abort();
    }
    if (abortType == AbortType::Asynchronous) {
        emit abortFinished();
    }
}

void PropagateRemoteMove::slotMoveJobFinished()
{
    propagator()->_activeJobList.removeOne(this);
    ASSERT(_job, "_job");
    if (!_job || !_job->reply()) {
        done(SyncFileItem::NormalError, tr("The move request ended without a reply"), ErrorCategory::GenericError);
        return;
    }
    QNetworkReply *reply = _job->reply();
    const QNetworkReply::NetworkError err = reply->error();
    _item->_httpErrorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_responseTimeStamp = _job->responseTimestamp();
    _item->_requestId = _job->requestId();

    if (err != QNetworkReply::NoError) {
        const auto status = classifyError(err, _item->_httpErrorCode, &propagator()->_anotherSyncNeeded);
        if (_item->_httpErrorCode == 412) {
            keepTakenDestination();
            return;
        }
        if (_item->_httpErrorCode == 404 && !propagator()->_abortRequested) {
            settleVanishedSource();
            return;
        }
        if (_item->_httpErrorCode == 409 && !propagator()->_abortRequested) {
            // Another device deleted or moved the destination's folder after the discovery.
            keepNameWhereItsFolderIsGone();
            return;
        }
        if (propagator()->_abortRequested || status == SyncFileItem::FileLocked) {
            // Stopped before the answer: the server may have moved it or not; or another
            // device or program holds a lock on it there. The user's name stays; the next run
            // finds the move wherever it was made, or moves it once the lock is gone.
            done(status, _job->errorString(), ErrorCategory::GenericError);
        } else {
            restoreLocalName(status);
        }
        return;
    }
    if (_item->_httpErrorCode != 201) {
        done(SyncFileItem::NormalError,
             tr("Wrong HTTP code returned by server. Expected 201, but received \"%1 %2\".")
                 .arg(_item->_httpErrorCode)
                 .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
             ErrorCategory::GenericError);
        return;
    }
    finalize();
}

// Another device made an entry at the destination after the discovery: both stay. The
// local name stays too; the next run lists the destination's folder again and finds the
// server's entry there, which the conflict rules keep beside this one.
void PropagateRemoteMove::keepTakenDestination()
{
    qCInfo(lcPropagateRemoteMove) << "Not moving" << _item->_file << "to" << _item->_renameTarget
                                  << "on the server: something is there now";
    propagator()->_journal->schedulePathForRemoteDiscovery(_item->_renameTarget);
    propagator()->_anotherSyncNeeded = true;
    done(SyncFileItem::SoftError,
         tr("Not moved: another device created \"%1\" on the server meanwhile; the next sync keeps both.")
             .arg(_item->_renameTarget),
         ErrorCategory::GenericError);
}

// The server has no folder where the destination goes: it moved or deleted that folder
// since the discovery listed it, or this very run takes that folder's move there after this
// one. The user's new name stays; the next run lists both places again and moves the item
// into that folder wherever it is then.
void PropagateRemoteMove::keepNameWhereItsFolderIsGone()
{
    propagator()->listOldPlaceAgainNextRun(*_item);
    done(SyncFileItem::SoftError, folderGoneError(_item->_renameTarget), ErrorCategory::GenericError);
}

// The source is gone on the server. The destination's file id tells whether it went where
// this move takes it: another device made the same move, or the server made this one and its
// answer was lost. The move is then done, and the records below a folder move with it, so
// that what changed here since is still seen as such; otherwise the source vanished.
void PropagateRemoteMove::settleVanishedSource()
{
    SyncJournalFileRecord source;
    if (!propagator()->_journal->getFileRecord(propagator()->adjustRenamedPath(_item->_originalFile), &source)
        || !source.isValid() || source._fileId.isEmpty()) {
        keepNameOfVanishedSource();
        return;
    }
    auto *job = new PropfindJob(propagator()->account(), propagator()->fullRemotePath(_item->_renameTarget), this);
    job->setProperties({QByteArray(davNamespaceTd) + ":id"});
    _destinationCheck = job;
    propagator()->_activeJobList.append(this);
    const auto settle = [this](bool movedThere) {
        propagator()->_activeJobList.removeOne(this);
        if (propagator()->_abortRequested) {
            done(SyncFileItem::SoftError, tr("The sync was stopped"), ErrorCategory::GenericError);
        } else if (movedThere) {
            qCInfo(lcPropagateRemoteMove) << _item->_file << "is at" << _item->_renameTarget << "on the server already";
            propagator()->_journal->schedulePathForRemoteDiscovery(_item->_renameTarget);
            propagator()->_anotherSyncNeeded = true;
            finalize();
        } else {
            keepNameOfVanishedSource();
        }
    };
    connect(job, &PropfindJob::result, this, [settle, fileId = source._fileId](const QVariantMap &values) {
        settle(values.value(QStringLiteral("id")).toByteArray() == fileId);
    });
    connect(job, &PropfindJob::finishedWithError, this, [settle] { settle(false); });
    job->start();
}

// Another device deleted or moved the source after the discovery. The user's new name
// stays: the next run takes the item there as new instead of as this move again, and finds
// what the other device moved where it went (the folders above the source are listed
// again, also those a move of a folder further up takes along), so that both are kept. The
// records of the source describe nothing on either side now; they go, or they would stay
// for good where the folder above went too.
void PropagateRemoteMove::keepNameOfVanishedSource()
{
    qCInfo(lcPropagateRemoteMove) << "Not moving" << _item->_file << "to" << _item->_renameTarget
                                  << "on the server: the source is gone there";
    const QString source = propagator()->adjustRenamedPath(_item->_originalFile);
    SyncJournalFileRecord record;
    if (propagator()->_journal->getFileRecord(source, &record) && record.isValid() && record._fileId == _item->_fileId) {
        if (!propagator()->_journal->deleteFileRecord(source, record.isDirectory())) {
            qCWarning(lcPropagateRemoteMove) << "could not delete the records of" << source;
        }
        propagator()->_journal->schedulePathForRemoteDiscovery(source);
    } else {
        propagator()->_journal->avoidRenamesOnNextSync(source);
    }
    propagator()->_journal->schedulePathForRemoteDiscovery(_item->_renameTarget);
    propagator()->_anotherSyncNeeded = true;
    done(SyncFileItem::SoftError,
         tr("Not moved: \"%1\" is gone on the server; the next sync keeps \"%2\" as a new item.")
             .arg(_item->_originalFile, _item->_renameTarget),
         ErrorCategory::GenericError);
}

// The server refused the move: the local item gets its old name back, so that the
// next run sees the rename again.
void PropagateRemoteMove::restoreLocalName(SyncFileItem::Status status)
{
    const QString targetFile = propagator()->fullLocalPath(_item->_renameTarget);
    const QString originalFile = propagator()->fullLocalPath(_item->_originalFile);
    bool restored = false;
    {
        FileSystem::FilePermissionsRestore writable(QFileInfo(originalFile).dir().absolutePath(),
                                                    FileSystem::FolderPermissions::ReadWrite);
        restored = QFile::rename(targetFile, originalFile);
    }
    if (!restored) {
        qCWarning(lcPropagateRemoteMove) << "Could not MOVE file" << originalFile << " to" << targetFile
                                         << " with error:" << _job->errorString() << " and failed to restore it !";
        done(status, _job->errorString(), ErrorCategory::GenericError);
        return;
    }
    qCWarning(lcPropagateRemoteMove) << "Could not MOVE file" << originalFile << " to" << targetFile
                                     << " with error:" << _job->errorString() << " and successfully restored it.";
    SyncFileItem restoredItem(*_item);
    restoredItem._renameTarget = _item->_originalFile;
    const auto result = propagator()->updateMetadata(restoredItem, Vfs::AllMetadata);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()),
             ErrorCategory::GenericError);
    } else if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(restoredItem._file),
             ErrorCategory::GenericError);
    } else {
        done(status, _job->errorString(), ErrorCategory::GenericError);
    }
}

void PropagateRemoteMove::finalize()
{
    // The old record is where a folder moved earlier in this run took it.
    const QString origin = propagator()->adjustRenamedPath(_item->_originalFile);
    SyncJournalFileRecord oldRecord;
    if (!propagator()->_journal->getFileRecord(origin, &oldRecord)) {
        qCWarning(lcPropagateRemoteMove) << "Could not get file from local DB" << origin;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(origin),
             ErrorCategory::GenericError);
        return;
    }
    const auto &vfs = propagator()->syncOptions()._vfs;
    const Optional<PinState> pinState = vfs ? vfs->pinState(origin) : Optional<PinState>();
    const QString targetFile = propagator()->fullLocalPath(_item->_renameTarget);

    SyncFileItem newItem(*_item);
    newItem._type = _item->_type;
    newItem._lockToken.clear();
    newItem._locked = SyncFileItemEnums::LockStatus::UnlockedItem;
    if (oldRecord.isValid()) {
        newItem._checksumHeader = oldRecord._checksumHeader;
        if (newItem._size != oldRecord._fileSize) {
            qCWarning(lcPropagateRemoteMove) << "File sizes differ on server vs sync journal: " << newItem._size
                                             << oldRecord._fileSize;
            newItem._size = oldRecord._fileSize;
        }
    }
    if (_item->isDirectory()) {
        // A folder's new server ETag vouches for everything below it: the folder's own job
        // writes it once the children are done. Until then the moved record keeps the ETag it
        // had, so that a run killed in between lists the folder again.
        newItem._etag = oldRecord.isValid() ? oldRecord._etag : invalidEtag;
    }
    // A record that cannot be written fails the move whatever is on disk: a move
    // reported as done without its record would be taken for a new item next time.
    if (!writeMetadata(this, newItem)) {
        return;
    }
    // The old record goes only once the new one is written: a failed write loses nothing.
    // A folder takes the records below it along at once, so that a run stopped or failed
    // before its children are done still knows what was deleted in it on purpose.
    if (origin != _item->_renameTarget && FileSystem::fileExists(targetFile)) {
        if (_item->isDirectory()) {
            if (const auto moved = propagator()->moveChildRecords(origin, _item->_renameTarget); !moved) {
                done(SyncFileItem::FatalError, moved.error(), ErrorCategory::GenericError);
                return;
            }
        }
        if (!propagator()->_journal->deleteFileRecord(origin)) {
            qCWarning(lcPropagateRemoteMove) << "could not delete file from local DB" << origin;
            done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(origin),
                 ErrorCategory::GenericError);
            return;
        }
        if (vfs && !vfs->setPinState(origin, PinState::Inherited)) {
            qCWarning(lcPropagateRemoteMove) << "Could not set pin state of" << origin << "to inherited";
        }
    }
    if (pinState && *pinState != PinState::Inherited && vfs && !vfs->setPinState(_item->_renameTarget, *pinState)
        && QFileInfo::exists(targetFile)) {
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::GenericError);
        return;
    }
    if (_item->isDirectory()) {
        propagator()->noteRenamedDirectory(*_item);
        if (!adjustSelectiveSync(propagator()->_journal, _item->_file, _item->_renameTarget)) {
            done(SyncFileItem::FatalError, tr("Error writing metadata to the database"), ErrorCategory::GenericError);
            return;
        }
    }
    propagator()->_journal->commit(QStringLiteral("Remote Rename"));
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

} // namespace TDC
