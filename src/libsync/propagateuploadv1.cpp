#include "propagateuploadv1.h"

#include "asserts.h"
#include "filesystem.h"
#include "syncjournalfilerecord.h"
#include "tandrelpropagator_p.h"
#include "utility.h"

#include <QLoggingCategory>

#include <cmath>

namespace TDC {

Q_LOGGING_CATEGORY(lcPropagateUploadV1, "cirrane.sync.propagator.upload.v1", QtInfoMsg)

qint64 PropagateUploadFileV1::chunkSize() const
{
    return propagator()->syncOptions().initialChunkSize();
}

void PropagateUploadFileV1::doStartUpload()
{
    SyncJournalDb *const journal = propagator()->_journal;
    // Only a server that assembles chunks gets them; any other gets the file in one PUT.
    if (account()->capabilities().bigFileChunking()) {
        _chunkCount = int(std::ceil(double(_fileToUpload._size) / double(chunkSize())));
    } else {
        _chunkCount = _fileToUpload._size > 0 ? 1 : 0;
    }
    _startChunk = 0;
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateUploadV1) << "invalid modified time" << _item->_file << _item->_modtime;
    }
    _transferId = uint(Utility::rand()) ^ (quint32(_fileToUpload._size) << 16) ^ quint32(_item->_modtime);

    const SyncJournalDb::UploadInfo progressInfo = journal->getUploadInfo(_item->_file);
    const bool checksumMatches = progressInfo._contentChecksum.isEmpty() || _item->_checksumHeader.isEmpty()
        || progressInfo._contentChecksum == _item->_checksumHeader;
    if (_chunkCount > 1 && progressInfo._valid && progressInfo._transferId != 0
        && progressInfo._modtime == _item->_modtime && progressInfo._size == _item->_size && checksumMatches) {
        _startChunk = progressInfo._chunk;
        _transferId = progressInfo._transferId;
        qCInfo(lcPropagateUploadV1) << _item->_file << ": Resuming from chunk " << _startChunk;
    } else if (_chunkCount <= 1) {
        // When the reply is lost, the next discovery knows the server's copy for what this
        // sends by its checksum, or its size and time. Transfer id 0: not chunked, never
        // resumed from.
        writeUploadRecord(0, 0);
    }

    _currentChunk = 0;
    propagator()->reportProgress(*_item, 0);
    startNextChunk();
}

bool PropagateUploadFileV1::parallelChunksAllowed() const
{
    if (account()->capabilities().chunkingParallelUploadDisabled()) {
        return false;
    }
    const QByteArray env = qgetenv("TANDREL_PARALLEL_CHUNK");
    if (!env.isEmpty()) {
        return env != "false" && env != "0";
    }
    return account()->serverVersionInt() > 0x080002;
}

void PropagateUploadFileV1::startNextChunk()
{
    TandrelPropagator *const p = propagator();
    if (p->_abortRequested) {
        return;
    }
    // The chunk that completes the rotation goes alone, after all others.
    if (!_jobs.isEmpty() && _currentChunk + _startChunk >= _chunkCount - 1) {
        return;
    }

    const qint64 fileSize = _fileToUpload._size;
    const qint64 size = chunkSize();
    QMap<QByteArray, QByteArray> headers = this->headers();
    headers["TD-Total-Length"] = QByteArray::number(fileSize);
    headers["TD-Chunk-Size"] = QByteArray::number(size);
    const QByteArray ifHeader = lockTokenIfHeader();
    if (!ifHeader.isEmpty()) {
        headers["If"] = ifHeader;
    }

    QString path = _fileToUpload._file;
    qint64 chunkStart = 0;
    qint64 currentChunkSize = fileSize;
    bool isFinalChunk = false;
    if (_chunkCount > 1) {
        const int sendingChunk = (_currentChunk + _startChunk) % _chunkCount;
        const uint transferIdOnServer = _transferId ^ uint(size);
        qCInfo(lcPropagateUploadV1) << "Upload chunk" << sendingChunk << "of" << _chunkCount
                                    << "transferid(remote)=" << transferIdOnServer;
        path += QStringLiteral("-chunking-%1-%2-%3").arg(transferIdOnServer).arg(_chunkCount).arg(sendingChunk);
        headers["TD-Chunked"] = "1";
        chunkStart = size * sendingChunk;
        currentChunkSize = size;
        if (sendingChunk == _chunkCount - 1) {
            isFinalChunk = true;
            currentChunkSize = fileSize % size;
            if (currentChunkSize == 0) {
                currentChunkSize = size;
            }
        }
    } else {
        isFinalChunk = true;
    }
    qCDebug(lcPropagateUploadV1) << _chunkCount << isFinalChunk << chunkStart << currentChunkSize;

    if (isFinalChunk && !_transmissionChecksumHeader.isEmpty()) {
        qCInfo(lcPropagateUploadV1) << p->fullRemotePath(path) << _transmissionChecksumHeader;
        headers["TD-Checksum"] = _transmissionChecksumHeader;
    }

    auto device = openUploadDevice(chunkStart, currentChunkSize);
    if (!device) {
        return;
    }

    UploadDevice *const devicePtr = device.get();
    auto *job = new PUTFileJob(account(), p->fullRemotePath(path), std::move(device), headers, _currentChunk, this);
    _jobs.append(job);
    connect(job, &PUTFileJob::finishedSignal, this, &PropagateUploadFileV1::slotPutFinished);
    connect(job, &PUTFileJob::uploadProgress, this, &PropagateUploadFileV1::slotUploadProgress);
    connect(job, &PUTFileJob::uploadProgress, devicePtr, &UploadDevice::slotJobUploadProgress);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileV1::slotJobDestroyed);
    if (isFinalChunk) {
        stretchTimeoutForSize(job, fileSize);
    }
    job->start();
    p->_activeJobList.append(this);
    ++_currentChunk;

    if (parallelChunksAllowed() && _startChunk + _currentChunk < _chunkCount - 1) {
        if (p->_activeJobList.size() < p->maximumActiveTransferJob() && _currentChunk < _chunkCount) {
            startNextChunk();
        }
        if (_chunkCount - _currentChunk > 0) {
            return;
        }
    }
    p->scheduleNextJob();
}

void PropagateUploadFileV1::slotPutFinished()
{
    auto *job = qobject_cast<PUTFileJob *>(sender());
    ASSERT(job, "job");
    if (!job) {
        return;
    }
    slotJobDestroyed(job); // leaves the running jobs
    TandrelPropagator *const p = propagator();
    p->_activeJobList.removeOne(this);

    if (_finished) {
        return;
    }

    QNetworkReply *const reply = job->reply();
    _item->_httpErrorCode = quint16(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    _item->_responseTimeStamp = job->responseTimestamp();
    _item->_requestId = job->requestId();
    if (reply->error() != QNetworkReply::NoError) {
        if (failedByFileChange(job)) {
            return;
        }
        commonErrorHandling(job);
        const auto exception = getExceptionFromReply(reply);
        _item->_errorExceptionName = QString::fromUtf8(exception.first);
        _item->_errorExceptionMessage = QString::fromUtf8(exception.second);
        return;
    }

    if (_item->_httpErrorCode == 202) {
        _finished = true;
        const QString path = QString::fromUtf8(reply->rawHeader("TD-JobStatus-Location"));
        if (path.isEmpty()) {
            done(SyncFileItem::NormalError, tr("Poll URL missing"), ErrorCategory::GenericError);
            return;
        }
        startPollJob(path);
        return;
    }

    // Only the answer that completes the file speaks for it: in chunks, the one that came
    // after every other chunk was answered, and with the file's id. An ETag on an earlier
    // answer is that of the chunk, not of an assembled file.
    const QByteArray etag = getEtagFromReply(reply);
    const QByteArray fileId = reply->rawHeader("TD-FileID");
    const bool everyChunkAnswered = _jobs.isEmpty() && _currentChunk + _startChunk >= _chunkCount;
    _finished = !etag.isEmpty() && (_chunkCount <= 1 || (everyChunkAnswered && !fileId.isEmpty()));
    if (!etag.isEmpty() && !_finished) {
        qCWarning(lcPropagateUploadV1) << "Not taking the ETag of the answer to chunk" << job->chunk() << "of"
                                       << _item->_file << "as the file's: the server has not assembled it";
    }

    const QString fullFilePath = p->fullLocalPath(_item->_file);
    if (!FileSystem::fileExists(fullFilePath)) {
        if (!_finished) {
            abortAndFail(SyncFileItem::SoftError, tr("The local file was removed during sync."));
            return;
        }
        p->_anotherSyncNeeded = true;
    }
    if (fileChangedSinceChecksum()) {
        if (!_finished) {
            failAsChangedDuringSync();
            return;
        }
        // What the server assembled was read before the change: the next run sends the rest.
        p->_anotherSyncNeeded = true;
    }

    if (!_finished) {
        if (_currentChunk < _chunkCount) {
            if (_item->_hasBlacklistEntry) {
                p->_journal->wipeErrorBlacklistEntry(_item->_file);
                _item->_hasBlacklistEntry = false;
            }
            // The lowest chunk still in flight decides where the next run resumes.
            int lowest = job->chunk();
            for (AbstractNetworkJob *running : std::as_const(_jobs)) {
                if (auto *putJob = qobject_cast<PUTFileJob *>(running)) {
                    lowest = std::min(lowest, putJob->chunk() - 1);
                }
            }
            writeUploadRecord((lowest + _startChunk + 1) % _chunkCount, _transferId);
            startNextChunk();
            return;
        }
        if (_jobs.isEmpty()) {
            done(SyncFileItem::NormalError, tr("The server did not acknowledge the last chunk. (No e-tag was present)"),
                 ErrorCategory::GenericError);
        }
        return;
    }

    if (!fileId.isEmpty()) {
        if (!_item->_fileId.isEmpty() && _item->_fileId != fileId) {
            qCWarning(lcPropagateUploadV1) << "File ID changed!" << _item->_fileId << fileId;
        }
        _item->_fileId = fileId;
    }
    SyncJournalFileRecord record;
    if (p->_journal->getFileRecord(_item->destination(), &record) && record.isValid() && record._etag != _item->_etag) {
        _item->updateLockStateFromDbRecord(record);
    }
    _item->_etag = etag;
    if (reply->rawHeader("X-TD-MTime") != "accepted") {
        qCWarning(lcPropagateUploadV1) << "Server does not support X-TD-MTime" << reply->rawHeader("X-TD-MTime");
    }
    finalize();
}

void PropagateUploadFileV1::writeUploadRecord(int chunk, uint transferId)
{
    SyncJournalDb *const journal = propagator()->_journal;
    SyncJournalDb::UploadInfo pi;
    pi._valid = true;
    pi._chunk = chunk;
    pi._transferId = transferId;
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateUploadV1) << "invalid modified time" << _item->_file << _item->_modtime;
    }
    pi._modtime = _item->_modtime;
    pi._errorCount = 0;
    pi._contentChecksum = _item->_checksumHeader;
    pi._size = _item->_size;
    journal->setUploadInfo(_item->_file, pi);
    journal->commit(QStringLiteral("Upload info"));
}

void PropagateUploadFileV1::slotUploadProgress(qint64 sent, qint64 total)
{
    if (sent == 0 && total == 0) {
        return;
    }
    auto *senderJob = sender();
    if (senderJob) {
        senderJob->setProperty("byteWritten", sent);
    }
    int progressChunk = _currentChunk + _startChunk - 1;
    if (progressChunk >= _chunkCount) {
        progressChunk = _currentChunk - 1;
    }
    const qint64 size = chunkSize();
    qint64 amount = progressChunk * size;
    if (_jobs.size() > 1) {
        amount -= (_jobs.size() - 1) * size;
        for (AbstractNetworkJob *job : std::as_const(_jobs)) {
            amount += job->property("byteWritten").toLongLong();
        }
    } else {
        amount += sent;
    }
    propagator()->reportProgress(*_item, amount);
}

void PropagateUploadFileV1::abort(PropagatorJob::AbortType abortType)
{
    abortRunningJobs(abortType, [this, abortType](AbstractNetworkJob *job) {
        // The request that carries the last bytes is left to finish: the server may
        // already be assembling the file.
        if (auto *putJob = qobject_cast<PUTFileJob *>(job)) {
            if (abortType == Asynchronous && _chunkCount > 0 && ((_currentChunk + _startChunk) % _chunkCount) == 0
                && putJob->device()->atEnd()) {
                return false;
            }
        }
        return true;
    });
}

} // namespace TDC
