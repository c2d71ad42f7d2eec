/*
 * Uploads a file as numbered chunks into a server folder of its own, then asks the server with one
 * MOVE to assemble them at the destination. doStartUpload checks the journal for an interrupted
 * transfer: a matching one is resumed from a listing of its folder, otherwise startNewUpload makes
 * a new folder. From then on startNextChunk and slotPutFinished alternate, one PUT at a time,
 * until _sent reaches the file size and finishUpload sends the MOVE. _transferId names the folder,
 * while _sent and _currentChunk say where the next chunk goes. The propagator's active job list
 * must hold this job exactly once when startNewUpload is entered, so the slots pair their removals
 * and additions with care.
 */
#include "propagateuploadng.h"

#include "filesystem.h"
#include "httplogger.h"
#include "networkjobs.h"
#include "propagateremotedelete.h"
#include "propagateremotemove.h"
#include "syncjournalfilerecord.h"
#include "tandrelpropagator_p.h"
#include "utility.h"

#include <QDir>
#include <QLoggingCategory>
#include <QtNumeric>

#include <algorithm>
#include <limits>

namespace TDC {

Q_DECLARE_LOGGING_CATEGORY(lcPropagateUpload)
Q_LOGGING_CATEGORY(lcPropagateUploadNG, "cirrane.sync.propagator.upload.ng", QtInfoMsg)

PropagateUploadFileNG::PropagateUploadFileNG(TandrelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateUploadFileCommon(propagator, item)
{
}

// Entries whose name is not a number are ignored. A missing, unreadable or negative length leaves
// the chunk's size at its default; the chunk is still listed, so that planResume can decide about
// it.
void PropagateUploadFileNG::addListedChunk(
    QMap<qint64, ServerChunkInfo> &chunks, const QString &name, const QMap<QString, QString> &properties)
{
    bool numbered = false;
    const qint64 number = name.toLongLong(&numbered);
    if (!numbered) {
        return;
    }
    ServerChunkInfo chunk;
    // The name is kept as the server wrote it, since a deletion must address exactly that name and
    // the number alone has lost any leading zeros.
    chunk.originalName = name;
    const auto length = properties.constFind(QStringLiteral("getcontentlength"));
    if (length != properties.cend()) {
        bool ok = false;
        const qint64 size = length->toLongLong(&ok);
        if (ok && size >= 0) {
            chunk.size = size;
        }
    }
    chunks.insert(number, chunk);
}

// Counts only the unbroken run of chunks with a known size from nextChunk on, and leaves the rest
// for deletion. If counting starts at 1 and the server holds chunks 1, 2 and 4 of 10 bytes each,
// sent becomes 20, nextChunk 3, and chunk 4 is deleted. Since real sizes are added up, chunks may
// differ in size.
PropagateUploadFileNG::ResumePlan PropagateUploadFileNG::planResume(
    const QMap<qint64, ServerChunkInfo> &chunks, qint64 fileSize)
{
    ResumePlan plan;
    QMap<qint64, ServerChunkInfo> rest = chunks;
    for (auto it = rest.find(plan.nextChunk); it != rest.end() && it->size >= 0; it = rest.find(plan.nextChunk)) {
        plan.sent += it->size;
        rest.erase(it);
        ++plan.nextChunk;
    }
    plan.toDelete = rest.values();
    // More bytes than the file has cannot belong to this content, so the caller must not continue
    // from this plan.
    plan.inconsistent = plan.sent > fileSize;
    return plan;
}

// Scales the chunk by the ratio of target to measured time: 10,000,000 bytes in 4,999 ms with a
// target of 60,000 ms give 10,000,000 * 60,000 / 5,000 = 120,000,000 bytes. When the product
// overflows, the largest qint64 is returned, which nudgedChunkSize then halves and limits.
qint64 PropagateUploadFileNG::predictedGoodChunkSize(qint64 chunkSize, qint64 elapsedMs, qint64 targetMs)
{
    const qint64 uploadTime = std::max<qint64>(elapsedMs, 0) + 1; // never a division by 0
    qint64 product = 0;
    return qMulOverflow(chunkSize, targetMs, &product) ? std::numeric_limits<qint64>::max() : product / uploadTime;
}

// Averages the present size with the prediction, so one unusually fast or slow chunk moves it only
// part of the way: 10,000,000 now and 120,000,000 predicted give 65,000,000, before the limits
// apply. Halving each term before adding avoids an overflow. Should the limits contradict each
// other, minSize wins.
qint64 PropagateUploadFileNG::nudgedChunkSize(
    qint64 runChunkSize, qint64 chunkSize, qint64 elapsedMs, qint64 targetMs, qint64 minSize, qint64 maxSize)
{
    // A target of zero or less switches the adaptation off and keeps the size as it is.
    if (targetMs <= 0) {
        return runChunkSize;
    }
    const qint64 nudged = runChunkSize / 2 + predictedGoodChunkSize(chunkSize, elapsedMs, targetMs) / 2;
    return std::max(minSize, std::min(nudged, maxSize));
}

// Pads to five digits, so 7 becomes "00007" and names sort like their numbers up to 99999. Larger
// numbers are not cut, only longer. addListedChunk reads the padded form back as the same number.
QString PropagateUploadFileNG::chunkName(qint64 chunk)
{
    return QStringLiteral("%1").arg(chunk, 5, 10, QLatin1Char('0'));
}

// The size lives in the propagator, so what one upload learns about the connection serves the next
// one too. A value of zero or less falls back to the default; a zero would make startNextChunk
// take the file for complete.
qint64 PropagateUploadFileNG::runChunkSize() const
{
    const qint64 size = propagator()->_chunkSize;
    return size > 0 ? size : SyncOptions::defaultInitialChunkSize;
}

// Built from the current _transferId on every call: with id 42 and user "user1" the path ends in
// remote.php/dav/uploads/user1/42. Once the id changes, the earlier folder can no longer be
// addressed.
QUrl PropagateUploadFileNG::uploadDirectoryUrl() const
{
    const AccountPtr account = propagator()->account();
    return Utility::concatUrlPath(account->url(),
        QStringLiteral("remote.php/dav/uploads/") + account->davUser() + QLatin1Char('/')
            + QString::number(_transferId));
}

// The path is percent-encoded with its slashes left alone, so that it still reads as a path when
// it is joined to the WebDAV URL.
QByteArray PropagateUploadFileNG::destinationHeaderValue() const
{
    const QString remotePath = Utility::noLeadingSlashPath(propagator()->fullRemotePath(_fileToUpload._file));
    return Utility::trailingSlashPath(propagator()->account()->davUrl().toString()).toUtf8()
        + QUrl::toPercentEncoding(remotePath, "/");
}

void PropagateUploadFileNG::warnOnInvalidModTime() const
{
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    }
}

// Overwrites both fields on every call, so details of an earlier reply do not linger in the item.
void PropagateUploadFileNG::setExceptionFromReply(QNetworkReply *reply)
{
    const auto exception = getExceptionFromReply(reply);
    _item->_errorExceptionName = QString::fromUtf8(exception.first);
    _item->_errorExceptionMessage = QString::fromUtf8(exception.second);
}

// Takes out a single entry and does nothing when there is none, so each append needs one matching
// call; a leftover entry would break the count that startNewUpload checks.
void PropagateUploadFileNG::removeFromActiveJobs()
{
    propagator()->_activeJobList.removeOne(this);
}

void PropagateUploadFileNG::doStartUpload()
{
    propagator()->_activeJobList.append(this);

    const SyncJournalDb::UploadInfo progressInfo = propagator()->_journal->getUploadInfo(_item->_file);
    warnOnInvalidModTime();
    if (!progressInfo._valid || progressInfo._transferId == 0) {
        startNewUpload();
        return;
    }
    _transferId = progressInfo._transferId;
    // A checksum missing on either side cannot prove a change, so modification time and size
    // decide alone in that case.
    const bool sameContent = progressInfo._contentChecksum.isEmpty() || _item->_checksumHeader.isEmpty()
        || progressInfo._contentChecksum == _item->_checksumHeader;
    if (progressInfo._modtime != _item->_modtime || progressInfo._size != _item->_size || !sameContent) {
        // The file changed since the interrupted transfer: its chunks are of no use.
        deleteUploadDirectory();
        startNewUpload();
        return;
    }

    // The listing, not the journal, tells which chunks arrived: the record only identifies the
    // folder and the content it was meant for.
    auto *job = new LsColJob(propagator()->account(), uploadDirectoryUrl());
    _jobs.append(job);
    job->setProperties({ "resourcetype", "getcontentlength" });
    connect(job, &LsColJob::finishedWithoutError, this, &PropagateUploadFileNG::slotPropfindFinished);
    connect(job, &LsColJob::finishedWithError, this, &PropagateUploadFileNG::slotPropfindFinishedWithError);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileNG::slotJobDestroyed);
    connect(job, &LsColJob::directoryListingIterated, this, &PropagateUploadFileNG::slotPropfindIterate);
    job->start();
}

// Must run before startNewUpload draws another _transferId, because the URL comes from the present
// one. Nobody waits for the result, so a failed deletion does not hold up the upload.
void PropagateUploadFileNG::deleteUploadDirectory()
{
    auto *job = new DeleteJob(propagator()->account(), uploadDirectoryUrl(), {}, this);
    job->start();
}

void PropagateUploadFileNG::slotPropfindIterate(const QString &name, const QMap<QString, QString> &properties)
{
    // The folder's own name is the transfer id, a number, so without this check it would be
    // entered as a chunk.
    if (name == uploadDirectoryUrl().path(QUrl::FullyDecoded)) {
        return; // the folder itself
    }
    addListedChunk(_serverChunks, name.mid(name.lastIndexOf(QLatin1Char('/')) + 1), properties);
}

void PropagateUploadFileNG::slotPropfindFinished()
{
    auto *job = qobject_cast<LsColJob *>(sender());
    slotJobDestroyed(job);
    removeFromActiveJobs();

    const ResumePlan plan = planResume(_serverChunks, _fileToUpload._size);
    _serverChunks.clear();
    _currentChunk = plan.nextChunk;
    _sent = plan.sent;

    if (plan.inconsistent) {
        qCCritical(lcPropagateUploadNG).nospace()
            << "Inconsistency while resuming " << _item->_file << ": the size on the server (" << _sent
            << ") is bigger than the size of the file (" << _fileToUpload._size << ")";
        deleteUploadDirectory();
        // Taken out of the list above, the job has to be back in it once before startNewUpload.
        propagator()->_activeJobList.append(this);
        startNewUpload();
        return;
    }

    qCInfo(lcPropagateUploadNG).nospace()
        << "Resuming " << _item->_file << " from chunk " << _currentChunk << "; sent =" << _sent;

    if (!plan.toDelete.isEmpty()) {
        QStringList names;
        for (const ServerChunkInfo &chunk : plan.toDelete) {
            names.append(chunk.originalName);
        }
        qCInfo(lcPropagateUploadNG) << "To Delete" << names;
        // One entry stands for all the deletions together; slotDeleteJobFinished takes it out
        // after the last of them.
        propagator()->_activeJobList.append(this);
        _removeJobError = false;
        // The superfluous chunks go before sending goes on: with another chunk size they
        // would cover a byte range twice.
        for (const ServerChunkInfo &chunk : plan.toDelete) {
            auto *deleteJob = new DeleteJob(
                propagator()->account(), Utility::concatUrlPath(uploadDirectoryUrl(), chunk.originalName), {}, this);
            connect(deleteJob, &DeleteJob::finishedSignal, this, &PropagateUploadFileNG::slotDeleteJobFinished);
            _jobs.append(deleteJob);
            deleteJob->start();
        }
        return;
    }
    startNextChunk();
}

void PropagateUploadFileNG::slotPropfindFinishedWithError()
{
    auto *job = qobject_cast<LsColJob *>(sender());
    slotJobDestroyed(job);
    QNetworkReply::NetworkError error = job->reply()->error();
    const int httpStatus = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const SyncFileItem::Status status = classifyError(error, httpStatus, &propagator()->_anotherSyncNeeded);
    // Only a fatal error ends the item here. For others the job stays in the active list, which is
    // the state startNewUpload expects.
    if (status == SyncFileItem::FatalError) {
        _item->_requestId = job->requestId();
        removeFromActiveJobs();
        abortAndFail(status, job->errorStringParsingBody());
        return;
    }
    // The folder is gone or unreadable: start over in a new one.
    startNewUpload();
}

void PropagateUploadFileNG::slotDeleteJobFinished()
{
    auto *job = qobject_cast<DeleteJob *>(sender());
    ASSERT(job, "job");
    if (!job) {
        return;
    }
    _jobs.removeAll(job);

    const QNetworkReply::NetworkError error = job->reply()->error();
    // A chunk that is already gone counts as deleted, since the aim was only that it not be there.
    if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError) {
        const int httpStatus = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const SyncFileItem::Status status = classifyError(error, httpStatus);
        if (status == SyncFileItem::FatalError) {
            _item->_requestId = job->requestId();
            removeFromActiveJobs();
            abortAndFail(status, job->errorString());
            return;
        }
        qCWarning(lcPropagateUploadNG) << "DeleteJob errored out" << HttpLogger::redactSecrets(job->errorString())
                                       << HttpLogger::urlText(job->reply()->url());
        _removeJobError = true;
        // The other deletions go on.
    }

    // _jobs holds the deletions still running, so only the last one to finish decides how the
    // upload goes on.
    if (!_jobs.isEmpty()) {
        return;
    }
    removeFromActiveJobs();
    if (_removeJobError) {
        // A chunk that might overlap is still there: a new folder is safer.
        propagator()->_activeJobList.append(this);
        startNewUpload();
        return;
    }
    startNextChunk();
}

void PropagateUploadFileNG::startNewUpload()
{
    ASSERT(propagator()->_activeJobList.count(this) == 1, "propagator()->_activeJobList.count(this) == 1");
    warnOnInvalidModTime();
    // Mixes a random number with the size, modification time and name, so that uploads of
    // different files, or repeated attempts at one, are unlikely to share a folder.
    _transferId = uint(Utility::rand()) ^ uint(_fileToUpload._size << 16) ^ uint(_item->_modtime)
        ^ uint(qHash(_fileToUpload._file, 0));
    _sent = 0;
    _currentChunk = 1;
    propagator()->reportProgress(*_item, 0);

    // Recorded before the folder is requested, so that a run interrupted at any later point can
    // find it again by its id. doStartUpload compares the time, size and checksum stored here with
    // the item's.
    SyncJournalDb::UploadInfo info;
    info._valid = true;
    info._chunk = 0;
    info._transferId = _transferId;
    info._modtime = _item->_modtime;
    info._size = _item->_size;
    info._errorCount = 0;
    info._contentChecksum = _item->_checksumHeader;
    propagator()->_journal->setUploadInfo(_item->_file, info);
    propagator()->_journal->commit(QStringLiteral("Upload info"));

    QMap<QByteArray, QByteArray> headers;
    headers["TD-Total-Length"] = QByteArray::number(_fileToUpload._size);
    headers["Destination"] = destinationHeaderValue();
    auto *job = new MkColJob(propagator()->account(), uploadDirectoryUrl(), headers, this);
    connect(job, &MkColJob::finishedWithError, this, &PropagateUploadFileNG::slotMkColFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateUploadFileNG::slotMkColFinished);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileNG::slotJobDestroyed);
    job->start();
}

void PropagateUploadFileNG::slotMkColFinished()
{
    removeFromActiveJobs();
    auto *job = qobject_cast<MkColJob *>(sender());
    slotJobDestroyed(job);
    const QNetworkReply::NetworkError error = job->reply()->error();
    _item->_httpErrorCode = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The folder's name is this run's own: a 405 says it exists, made by an earlier
    // attempt of this request whose answer the connection lost.
    if ((error == QNetworkReply::NoError && _item->_httpErrorCode == 201) || _item->_httpErrorCode == 405) {
        startNextChunk();
        return;
    }
    _item->_requestId = job->requestId();
    const SyncFileItem::Status status
        = classifyError(error, _item->_httpErrorCode, &propagator()->_anotherSyncNeeded);
    abortAndFail(status, job->errorStringParsingBody());
}

// Expects that no chunk request is running and that the job is out of the active list, and sends
// the bytes from _sent on. With 25 MB and a chunk size of 10 MB, it sends 10, 10 and 5 MB, and the
// fourth call finds nothing left and finishes. An empty file goes to finishUpload without a PUT.
void PropagateUploadFileNG::startNextChunk()
{
    if (propagator()->_abortRequested) {
        return;
    }
    const qint64 fileSize = _fileToUpload._size;
    ENFORCE(fileSize >= _sent, "Sent data exceeds file size");

    _currentChunkSize = std::min(runChunkSize(), fileSize - _sent);
    if (_currentChunkSize == 0) {
        finishUpload(); // every byte is on the server
        return;
    }

    auto device = openUploadDevice(_sent, _currentChunkSize);
    // openUploadDevice has already failed the job in this case, so there is nothing to report
    // here.
    if (!device) {
        return;
    }
    // Kept as a plain pointer because the unique_ptr is empty after the move below, while the
    // progress connection still needs the device.
    UploadDevice *devicePointer = device.get();

    QMap<QByteArray, QByteArray> headers;
    headers["TD-Chunk-Offset"] = QByteArray::number(_sent);
    headers["Destination"] = destinationHeaderValue();
    headers["TD-Total-Length"] = QByteArray::number(fileSize);

    // Advanced before the request is sent, so _sent includes the chunk in flight; the offset
    // header above therefore has to be set first, and slotUploadProgress corrects for it.
    _sent += _currentChunkSize;
    const QUrl url = Utility::concatUrlPath(uploadDirectoryUrl(), chunkName(_currentChunk));

    auto *job = new PUTFileJob(propagator()->account(), url, std::move(device), headers, _currentChunk, this);
    _jobs.append(job);
    connect(job, &PUTFileJob::finishedSignal, this, &PropagateUploadFileNG::slotPutFinished);
    connect(job, &PUTFileJob::uploadProgress, this, &PropagateUploadFileNG::slotUploadProgress);
    connect(job, &PUTFileJob::uploadProgress, devicePointer, &UploadDevice::slotJobUploadProgress);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileNG::slotJobDestroyed);
    job->start();
    propagator()->_activeJobList.append(this);
    ++_currentChunk;
}

void PropagateUploadFileNG::slotUploadProgress(qint64 sent, qint64 total)
{
    if (sent == 0 && total == 0) {
        return; // the end of the request, not progress
    }
    // _sent already counts the whole running chunk, so its size is taken off again: with _sent at
    // 20, a chunk of 10 and 4 bytes of it gone out, the progress is 20 + 4 - 10 = 14.
    propagator()->reportProgress(*_item, _sent + sent - total);
}

void PropagateUploadFileNG::slotPutFinished()
{
    auto *job = qobject_cast<PUTFileJob *>(sender());
    ASSERT(job, "job");
    if (!job) {
        return;
    }
    slotJobDestroyed(job);
    removeFromActiveJobs();

    if (_finished) {
        return; // the job has already ended, by an abort for example
    }

    QNetworkReply::NetworkError error = job->reply()->error();
    if (error != QNetworkReply::NoError) {
        _item->_httpErrorCode = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        _item->_requestId = job->requestId();
        // Asked before the general error handling: when the device itself cut the request off
        // because the file changed, the network error is only the consequence.
        if (failedByFileChange(job)) {
            return;
        }
        commonErrorHandling(job);
        setExceptionFromReply(job->reply());
        return;
    }

    ENFORCE(_sent <= _fileToUpload._size, "can't send more than size");

    const SyncOptions &options = propagator()->syncOptions();
    const qint64 targetDuration = options._targetChunkUploadDuration.count();
    if (targetDuration > 0) {
        const qint64 elapsed = job->elapsedSinceStart();
        // Changes the size for later chunks only. The offsets stay right because they come from
        // _sent, not from chunk number times size.
        propagator()->_chunkSize = nudgedChunkSize(runChunkSize(), _currentChunkSize, elapsed, targetDuration,
            options.minChunkSize(), options.maxChunkSize());
        qCInfo(lcPropagateUploadNG) << "Chunked upload of" << _currentChunkSize << "bytes took" << elapsed + 1
                                    << "ms, desired is" << targetDuration << "ms, expected good chunk size is"
                                    << predictedGoodChunkSize(_currentChunkSize, elapsed, targetDuration)
                                    << "bytes and nudged next chunk size to " << propagator()->_chunkSize << "bytes";
    }

    _finished = _sent == _item->_size;

    warnOnInvalidModTime();
    const QString fullFilePath = propagator()->fullLocalPath(_item->_file);
    if (!FileSystem::fileExists(fullFilePath)) {
        if (!_finished) {
            abortAndFail(SyncFileItem::SoftError, tr("The local file was removed during sync."));
            return;
        }
        // The bytes are all on the server by now, so the upload is still completed, and another
        // sync run is requested to deal with the missing local file.
        propagator()->_anotherSyncNeeded = true;
    } else if (fileChangedSinceChecksum()) {
        // Not even after the last chunk: the chunks may hold bytes of two versions, and
        // the final move would make them the file.
        failAsChangedDuringSync();
        return;
    }

    if (!_finished) {
        // A chunk that got through is enough to lift the blacklist entry, without waiting for the
        // end of the upload. Clearing the flag keeps later chunks from wiping it again.
        if (_item->_hasBlacklistEntry) {
            propagator()->_journal->wipeErrorBlacklistEntry(_item->_file);
            _item->_hasBlacklistEntry = false;
        }
        // Only failures in a row count towards resetting the transfer.
        SyncJournalDb::UploadInfo info = propagator()->_journal->getUploadInfo(_item->_file);
        info._errorCount = 0;
        propagator()->_journal->setUploadInfo(_item->_file, info);
        propagator()->_journal->commit(QStringLiteral("Upload info"));
    }
    startNextChunk();
}

void PropagateUploadFileNG::finishUpload()
{
    _finished = true;
    const QString destination = QDir::cleanPath(
        propagator()->account()->davUrl().path() + propagator()->fullRemotePath(_fileToUpload._file));

    // The qualified name is needed: inside its own initializer, plain "headers" would already mean
    // the local map.
    QMap<QByteArray, QByteArray> headers = PropagateUploadFileCommon::headers();
    // A MOVE's If-Match and If-None-Match would speak of its source: the ETag the run saw
    // goes in an "If" tagged with the destination, and where the run saw no file there,
    // "Overwrite: F" keeps one that another device made meanwhile.
    const QByteArray ifMatch = headers.take("If-Match");
    // take() has removed If-Match from the map, so the condition is sent only in the tagged form:
    // the destination path in angle brackets, followed by the ETag in square brackets.
    if (!ifMatch.isEmpty()) {
        headers["If"] = "<" + QUrl::toPercentEncoding(destination, "/") + "> ([" + ifMatch + "])";
    }
    if (!headers.take("If-None-Match").isEmpty()) {
        headers["Overwrite"] = "F";
    }
    if (!_transmissionChecksumHeader.isEmpty()) {
        qCInfo(lcPropagateUploadNG) << destination << _transmissionChecksumHeader;
        headers["TD-Checksum"] = _transmissionChecksumHeader;
    }
    headers["TD-Total-Length"] = QByteArray::number(_fileToUpload._size);
    const QByteArray lockTokenIf = lockTokenIfHeader();
    if (!lockTokenIf.isEmpty()) {
        headers["If"] = lockTokenIf;
    }

    auto *job = new MoveJob(propagator()->account(), Utility::concatUrlPath(uploadDirectoryUrl(), QStringLiteral("/.file")),
        destination, headers, this);
    _jobs.append(job);
    connect(job, &MoveJob::finishedSignal, this, &PropagateUploadFileNG::slotMoveJobFinished);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileNG::slotJobDestroyed);
    propagator()->_activeJobList.append(this);
    // The MOVE has no body of its own, but the server has to put the whole file together before it
    // answers, so the time-out follows the file's size and not the request's.
    stretchTimeoutForSize(job, _fileToUpload._size);
    job->start();
}

void PropagateUploadFileNG::slotMoveJobFinished()
{
    removeFromActiveJobs();
    auto *job = qobject_cast<MoveJob *>(sender());
    slotJobDestroyed(job);
    _item->_httpErrorCode = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_responseTimeStamp = job->responseTimestamp();
    _item->_requestId = job->requestId();

    QNetworkReply::NetworkError error = job->reply()->error();
    // Handled ahead of the general errors, because a 404 here may mean that the file was already
    // assembled.
    if (error != QNetworkReply::NoError && _item->_httpErrorCode == 404) {
        settleMoveWithoutChunks(job);
        return;
    }
    if (error != QNetworkReply::NoError) {
        commonErrorHandling(job);
        setExceptionFromReply(job->reply());
        return;
    }

    // The server accepted the request but has not finished assembling; the reply names the place
    // to ask for the outcome. Without that path the result could never be learned, so the item
    // fails.
    if (_item->_httpErrorCode == 202) {
        const QString path = QString::fromUtf8(job->reply()->rawHeader("TD-JobStatus-Location"));
        if (path.isEmpty()) {
            done(SyncFileItem::NormalError, tr("Poll URL missing"), ErrorCategory::GenericError);
            return;
        }
        _finished = true;
        startPollJob(path);
        return;
    }

    // Of the remaining successes only 201 (created) and 204 (replaced) say that the destination
    // now holds the file.
    if (_item->_httpErrorCode != 201 && _item->_httpErrorCode != 204) {
        abortAndFail(SyncFileItem::NormalError,
            tr("Unexpected return code from server (%1)").arg(_item->_httpErrorCode));
        return;
    }

    const QByteArray fileId = job->reply()->rawHeader("TD-FileID");
    if (fileId.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "Server did not return a TD-FileID" << _item->_file;
        abortAndFail(SyncFileItem::NormalError, tr("Missing File ID from server"));
        return;
    }
    // A different id is only logged: the server's answer is authoritative and replaces the old
    // one.
    if (!_item->_fileId.isEmpty() && _item->_fileId != fileId) {
        qCWarning(lcPropagateUploadNG) << "File ID changed!" << _item->_fileId << fileId;
    }
    _item->_fileId = fileId;

    // Has to come before the item takes the new ETag below, because it compares the journal's ETag
    // with the one the item has held so far. When they differ, the lock state is taken over from
    // the record.
    SyncJournalFileRecord record;
    if (propagator()->_journal->getFileRecord(_item->destination(), &record) && record.isValid()
        && record._etag != _item->_etag) {
        _item->updateLockStateFromDbRecord(record);
    }

    // Without an ETag later runs could not tell this version from a newer one, so a reply lacking
    // it is a failure even though the MOVE succeeded.
    _item->_etag = getEtagFromReply(job->reply());
    if (_item->_etag.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "Server did not return an ETAG" << _item->_file;
        abortAndFail(SyncFileItem::NormalError,
            _item->isDirectory() ? tr("Folder is not accessible on the server.", "server error")
                                 : tr("File is not accessible on the server.", "server error"));
        return;
    }
    finalize();
}

// The MOVE found no chunks to assemble. Sent again after the connection lost the answer to
// the first one, it finds them gone because that one made the file: what the server holds at
// the name decides. Without this content there the item fails as for any other refusal.
void PropagateUploadFileNG::settleMoveWithoutChunks(AbstractNetworkJob *job)
{
    QByteArray replyContent;
    const QString errorString = job->errorStringParsingBody(&replyContent);
    const QNetworkReply::NetworkError error = job->reply()->error();
    qCInfo(lcPropagateUploadNG) << "No chunks to assemble for" << _item->_file << replyContent;
    setExceptionFromReply(job->reply());
    // The callback may run after a further request, when this job may be gone, so the error and
    // its text are captured by value. The lookup's own status is ignored: the item is judged by
    // the MOVE's 404.
    finalizeIfServerHoldsFile([this, errorString, error](int) {
        checkResettingErrors();
        abortAndFail(classifyError(error, 404, &propagator()->_anotherSyncNeeded, {}), errorString);
    });
}

// The condition spares only the MOVE, and only in an asynchronous abort; chunk requests, listings
// and deletions may be aborted either way.
void PropagateUploadFileNG::abort(PropagatorJob::AbortType abortType)
{
    // An asynchronous abort lets a running MOVE finish: the server may be assembling.
    abortRunningJobs(abortType, [abortType](AbstractNetworkJob *job) {
        return abortType != AbortType::Asynchronous || !qobject_cast<MoveJob *>(job);
    });
}

} // namespace TDC
