/*
 * Uploads many files in a few multi-file requests. scheduleSelfOrChild() takes a batch from
 * _items; its files pass checksums, checks and header building and, unless they fail, land in
 * _filesToUpload, while _pendingChecksumFiles holds those still on the way. When the last one has
 * left that set, pendingFileLeft() lets triggerUpload() send the batch, and slotPutFinished()
 * matches the JSON reply to the files by remote path. A file's outcome goes through done(), which
 * accepts one per item. checkPropagationIsDone() then waits, starts the next batch or emits
 * finished().
 */
#include "bulkpropagatorjob.h"

#include "checksums.h"
#include "filesystem.h"
#include "propagateupload.h"
#include "putmultifilejob.h"
#include "syncengine.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

namespace TDC {

Q_LOGGING_CATEGORY(lcBulkPropagatorJob, "cirrane.sync.propagator.bulkupload", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBulkUploadChecks, "cirrane.sync.propagator.upload", QtInfoMsg)

namespace {
    QString nativePath(const SyncFileItemPtr &item)
    {
        return QDir::toNativeSeparators(item->_file);
    }
} // namespace

BulkPropagatorJob::BulkPropagatorJob(TandrelPropagator *propagator, const std::deque<SyncFileItemPtr> &items)
    : PropagatorJob(propagator)
    , _items(items)
    , _currentBatchSize(int(items.size()))
{
    // An item is added at most once, so with room for the whole queue later additions do not
    // reallocate.
    _filesToUpload.reserve(items.size());
    _pendingChecksumFiles.reserve(qsizetype(items.size()));
}

// Milliseconds for a batch: 180000 for each 10^9 bytes, and never less than currentTimeout. A
// batch of 2.5 * 10^9 bytes gets 450000 ms; 20 * 10^9 bytes would get 3600000 and are cut to
// 1800000. The cap applies to the stretched value only, so a currentTimeout above it stays as it
// is.
qint64 BulkPropagatorJob::batchTimeout(qint64 currentTimeout, qint64 batchBytes)
{
    const double stretched = std::round(180000.0 * double(batchBytes) / 1e9);
    return std::max(currentTimeout, qint64(std::min(stretched, 1800000.0)));
}

bool BulkPropagatorJob::scheduleSelfOrChild()
{
    // One batch is prepared at a time: while files of the previous one are still pending, a call
    // changes nothing. Requests already on their way do not hold up the next batch, since _jobs is
    // not looked at here.
    if (_items.empty() || !_pendingChecksumFiles.empty() || _state == Finished) {
        return false;
    }

    _state = Running;
    const qint64 maxChunkSize = propagator()->syncOptions().maxChunkSize();
    qCDebug(lcBulkPropagatorJob) << "max chunk size" << maxChunkSize;

    // Files that fail at once must not start the next batch from within this loop.
    _takingBatch = true;
    qint64 batchBytes = 0;
    // The limit is tested before a file is taken, so the last file may carry the batch over it.
    // With a limit of 100 and files of 60 each, the second is taken at 60 and the third is not, at
    // 120. A file larger than the limit thus still gets its turn.
    while (batchBytes <= maxChunkSize && !_items.empty()) {
        const SyncFileItemPtr item = _items.front();
        _items.pop_front();
        // Registered before startUploadFile(), because the file can already fail inside that call
        // and failBeforeBatch() then removes it by this path.
        _pendingChecksumFiles.insert(item->_file);
        batchBytes += item->_size;

        const UploadFileInfo fileToUpload{item->_file, propagator()->fullLocalPath(item->_file), item->_size};
        qCDebug(lcBulkPropagatorJob) << "Scheduling bulk propagator job:" << this << "and starting upload of item"
                                     << "with file:" << fileToUpload._file << "with size:" << fileToUpload._size
                                     << "with path:" << fileToUpload._path;
        startUploadFile(item, fileToUpload);
    }
    // Cleared before the call below, which would otherwise return without deciding anything.
    _takingBatch = false;

    // Every file of this batch may have failed before its checksums.
    pendingFileLeft();
    return _items.empty() && _filesToUpload.empty();
}

void BulkPropagatorJob::startUploadFile(SyncFileItemPtr item, UploadFileInfo fileToUpload)
{
    if (propagator()->_abortRequested) {
        return;
    }
    // Comes before the checksums, so a file that is refused here is not read at all.
    if (propagator()->hasCaseClashAccessibilityProblem(fileToUpload._file)) {
        failBeforeBatch(item, item->_file, SyncFileItem::NormalError,
                        tr("File %1 cannot be uploaded because another file with the same name, differing only in "
                           "case, exists")
                            .arg(nativePath(item)));
        return;
    }
    slotComputeTransmissionChecksum(item, fileToUpload);
}

void BulkPropagatorJob::slotComputeTransmissionChecksum(SyncFileItemPtr item, UploadFileInfo fileToUpload)
{
    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(
        uploadChecksumEnabled() ? propagator()->account()->capabilities().preferredUploadChecksumType() : QByteArray());
    // The lambda holds its own copies of the item and the file data, as done() may arrive after
    // this method has returned.
    connect(computeChecksum, &ComputeChecksum::done, this,
            [this, item, fileToUpload](const QByteArray &type, const QByteArray &checksum) {
                // With the legacy header the MD5 is computed as a second step and both results
                // reach slotStartUpload() together. Without it the MD5 is passed on empty, and
                // doStartUpload() then leaves its header out.
                if (propagator()->account()->bulkUploadNeedsLegacyChecksumHeader()) {
                    slotComputeMd5Checksum(item, fileToUpload, type, checksum);
                } else {
                    slotStartUpload(item, fileToUpload, type, checksum, QByteArray());
                }
            });
    // deleteLater() keeps the object alive until the slots of done() have run; a plain delete
    // would destroy the sender inside its own signal.
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(fileToUpload._path);
}

// Adds an MD5 to the transmission checksum, which is only carried along in the lambda. The
// checksum type that comes back is ignored, because it was set to MD5 here.
void BulkPropagatorJob::slotComputeMd5Checksum(SyncFileItemPtr item, UploadFileInfo fileToUpload,
                                               const QByteArray &transmissionChecksumType,
                                               const QByteArray &transmissionChecksum)
{
    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(QByteArrayLiteral("MD5"));
    connect(computeChecksum, &ComputeChecksum::done, this,
            [this, item, fileToUpload, transmissionChecksumType, transmissionChecksum](const QByteArray &,
                                                                                     const QByteArray &md5) {
                slotStartUpload(item, fileToUpload, transmissionChecksumType, transmissionChecksum, md5);
            });
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(fileToUpload._path);
}

// Makes sure, after the checksums and before the file joins the batch, that it is still the file
// the item describes: it exists, has a valid and unchanged modification time and is old enough. A
// failed check ends in failBeforeBatch(), without which the batch would wait for this file
// forever.
void BulkPropagatorJob::slotStartUpload(SyncFileItemPtr item, UploadFileInfo fileToUpload,
                                        const QByteArray &transmissionChecksumType,
                                        const QByteArray &transmissionChecksum, const QByteArray &md5Checksum)
{
    const QString pendingFile = item->_file;
    const QByteArray transmissionChecksumHeader = makeChecksumHeader(transmissionChecksumType, transmissionChecksum);
    item->_checksumHeader = transmissionChecksumHeader;

    const QString fullFilePath = fileToUpload._path;
    const QString originalFilePath = propagator()->fullLocalPath(item->_file);

    if (!FileSystem::fileExists(fullFilePath)) {
        failBeforeBatch(item, pendingFile, SyncFileItem::SoftError, tr("File Removed (start upload) %1").arg(fullFilePath));
        return;
    }

    // Kept because the next line overwrites the item's time with the one on disk, and the two are
    // compared below.
    const qint64 prevModtime = item->_modtime;
    item->_modtime = FileSystem::getModTime(originalFilePath);
    qCDebug(lcBulkPropagatorJob) << "fullFilePath" << fullFilePath << "originalFilePath" << originalFilePath
                                 << "prevModtime" << prevModtime << "item->_modtime" << item->_modtime;
    // A time of zero or less is replaced by the current time, on disk as well. As this comes
    // before the comparison, an item that was discovered with 1700000000 and now finds 0 on disk
    // counts as changed: the repaired time differs from the old one.
    if (!repairModTime(item, originalFilePath)) {
        failBeforeBatch(item, pendingFile, SyncFileItem::NormalError,
                        tr("File %1 has invalid modification time. Do not upload to the server.").arg(nativePath(item)));
        return;
    }
    // Without a positive earlier time there is nothing to compare with, and the file goes on.
    if (prevModtime > 0 && prevModtime != item->_modtime) {
        propagator()->_anotherSyncNeeded = true;
        qCDebug(lcBulkPropagatorJob) << "trigger another sync after checking modified time of item" << item->_file
                                     << "prevModtime" << prevModtime << "Curr" << item->_modtime;
        failBeforeBatch(item, pendingFile, SyncFileItem::SoftError,
                        tr("Local file changed during syncing. It will be resumed."));
        return;
    }

    // Read again, since the size found by discovery may be out of date. The value ends up in
    // Content-Length and is compared with the opened device in triggerUpload().
    fileToUpload._size = FileSystem::getSize(fullFilePath);
    item->_size = FileSystem::getSize(originalFilePath);

    // A modification time more than 10 s in the future does not hold the upload back.
    const qint64 msSinceMod = Utility::qDateTimeFromTime_t(item->_modtime).msecsTo(QDateTime::currentDateTimeUtc());
    // msSinceMod is the age of the file and is negative for a time in the future. A time 5 s ahead
    // gives about -5000 and is held back as too recent; one 60 s ahead gives about -60000 and
    // passes.
    if (std::chrono::milliseconds(msSinceMod) < SyncEngine::minimumFileAgeForUpload && msSinceMod > -10000) {
        propagator()->_anotherSyncNeeded = true;
        failBeforeBatch(item, pendingFile, SyncFileItem::SoftError, tr("Local file changed during sync."));
        return;
    }

    doStartUpload(item, fileToUpload, transmissionChecksumHeader, md5Checksum);
}

// Logs an early failure and reports it through done(); the bookkeeping of the batch stays with
// failBeforeBatch().
void BulkPropagatorJob::slotOnErrorStartFolderUnlock(SyncFileItemPtr item, SyncFileItem::Status status,
                                                     const QString &errorString, ErrorCategory errorCategory)
{
    qCInfo(lcBulkPropagatorJob) << status << errorString << int(errorCategory);
    done(item, status, errorString, errorCategory);
}

// Fails a file that has not reached _filesToUpload. It leaves the pending set first and
// pendingFileLeft() comes last, so that the failure of the last pending file still gets the rest
// of the batch sent. pendingFile is passed separately because item->_file may have changed through
// a rename, and the set knows only the earlier path.
void BulkPropagatorJob::failBeforeBatch(const SyncFileItemPtr &item, const QString &pendingFile,
                                        SyncFileItem::Status status, const QString &errorString)
{
    _pendingChecksumFiles.remove(pendingFile);
    slotOnErrorStartFolderUnlock(item, status, errorString, ErrorCategory::GenericError);
    pendingFileLeft();
}

// Called whenever a file leaves the pending set; only the call that finds the set empty decides
// for the batch. If three files are pending and one fails, the other two are sent once both are
// ready. If all three fail, nothing is sent and the job moves on directly.
void BulkPropagatorJob::pendingFileLeft()
{
    if (!_pendingChecksumFiles.empty() || _takingBatch) {
        return; // the batch is not complete yet
    }
    // Entries with _sentWith set belong to an earlier request and do not count as work for a new
    // one.
    const bool filesToSend = std::any_of(_filesToUpload.cbegin(), _filesToUpload.cend(),
                                         [](const BulkUploadItem &file) { return !file._sentWith; });
    if (filesToSend) {
        triggerUpload();
    } else {
        checkPropagationIsDone();
    }
}

// Returns whether the item has a usable modification time afterwards. The item takes the new time
// only once the file on disk has it, so the two do not drift apart when setting it fails.
bool BulkPropagatorJob::repairModTime(const SyncFileItemPtr &item, const QString &fullFilePath)
{
    if (item->_modtime > 0) {
        return true;
    }
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    qCInfo(lcBulkUploadChecks) << "File" << item->_file << "has invalid modification time of" << item->_modtime
                               << "-- trying to update it to" << now;
    if (!FileSystem::setModTime(fullFilePath, now)) {
        qCWarning(lcBulkUploadChecks) << "Could not update modification time for" << item->_file;
        return false;
    }
    item->_modtime = now;
    return true;
}

void BulkPropagatorJob::doStartUpload(SyncFileItemPtr item, UploadFileInfo fileToUpload,
                                      const QByteArray &transmissionChecksumHeader, const QByteArray &md5Checksum)
{
    if (propagator()->_abortRequested) {
        return;
    }
    // The file is registered under the path it had when it left the queue.
    const QString pendingFile = item->_file;

    // Lets the next discovery recognise a file that reached the server when the answer was lost.
    SyncJournalDb::UploadInfo uploadInfo;
    uploadInfo._valid = true;
    uploadInfo._chunk = 0;
    uploadInfo._transferId = 0;
    uploadInfo._modtime = item->_modtime;
    uploadInfo._errorCount = 0;
    uploadInfo._contentChecksum = item->_checksumHeader;
    uploadInfo._size = item->_size;
    // Has to be committed before the request goes out: a record written only after the answer
    // would be missing in the very case it is meant for.
    propagator()->_journal->setUploadInfo(item->_file, uploadInfo);
    propagator()->_journal->commit(QStringLiteral("Upload info"));

    auto headers = fileHeaders(item);
    headers[QByteArrayLiteral("Content-Length")] = QByteArray::number(fileToUpload._size);

    if (!item->_renameTarget.isEmpty() && item->_file != item->_renameTarget) {
        const QString renameTarget = propagator()->fullLocalPath(item->_renameTarget);
        // The file on disk is renamed first, and only on success do the item and the upload data
        // follow. After a failed rename the item therefore still names the file that exists.
        if (!QFile::rename(propagator()->fullLocalPath(item->_file), renameTarget)) {
            failBeforeBatch(item, pendingFile, SyncFileItem::NormalError,
                            tr("File contains leading or trailing spaces and couldn't be renamed"));
            return;
        }
        qCWarning(lcBulkPropagatorJob) << item->_file << item->_renameTarget;
        fileToUpload._file = item->_file = item->_renameTarget;
        fileToUpload._path = renameTarget;
        // Read again from the renamed file, because ensureFileUnchanged() later compares the file
        // with this value.
        item->_modtime = FileSystem::getModTime(renameTarget);
        if (!repairModTime(item, renameTarget)) {
            failBeforeBatch(item, pendingFile, SyncFileItem::NormalError,
                            tr("File %1 has invalid modified time. Do not upload to the server.").arg(nativePath(item)));
            return;
        }
    }

    if (!md5Checksum.isEmpty()) {
        headers[QByteArrayLiteral("X-File-MD5")] = md5Checksum;
    }
    headers[QByteArrayLiteral("TD-Checksum")] = transmissionChecksumHeader;

    // The null at the end is _sentWith: the entry waits for a request.
    _filesToUpload.push_back(BulkUploadItem{propagator()->account(), item, fileToUpload,
                                            propagator()->fullRemotePath(fileToUpload._file), fileToUpload._path,
                                            fileToUpload._size, headers, nullptr});

    // The entry is in _filesToUpload before the file leaves the pending set. In the other order,
    // pendingFileLeft() would not see the last file of a batch when it looks for something to
    // send.
    _pendingChecksumFiles.remove(pendingFile);
    pendingFileLeft();
}

QMap<QByteArray, QByteArray> BulkPropagatorJob::fileHeaders(const SyncFileItemPtr &item) const
{
    QMap<QByteArray, QByteArray> headers;
    headers[QByteArrayLiteral("Content-Type")] = QByteArrayLiteral("application/octet-stream");
    headers[QByteArrayLiteral("X-File-Mtime")] = QByteArray::number(item->_modtime);
    if (qEnvironmentVariableIntValue("TANDREL_LAZYOPS")) {
        headers[QByteArrayLiteral("TD-LazyOps")] = QByteArrayLiteral("true");
    }
    // If-Match makes the server refuse the upload when its version is no longer the one named. New
    // files and type changes go without this condition, and the text empty_etag counts as no
    // version. The value is quoted as HTTP demands: abc is sent as "abc".
    if (!item->_etag.isEmpty() && item->_etag != "empty_etag"
        && item->_instruction != VorelEnums::VOREL_INSTRUCTION_NEW
        && item->_instruction != VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE) {
        headers[QByteArrayLiteral("If-Match")] = '"' + item->_etag + '"';
    }

    // A conflict copy tells the server which file it was made from.
    const ConflictRecord conflict = propagator()->_journal->conflictRecord(item->_file.toUtf8());
    if (conflict.isValid()) {
        headers[QByteArrayLiteral("TD-Conflict")] = QByteArrayLiteral("1");
        if (!conflict._basePath.isEmpty()) {
            headers[QByteArrayLiteral("TD-ConflictInitialBasePath")] = conflict._basePath;
        }
        if (!conflict._baseFileId.isEmpty()) {
            headers[QByteArrayLiteral("TD-ConflictBaseFileId")] = conflict._baseFileId;
        }
        // Here -1 means that no time is recorded; 0 is sent like any other time.
        if (conflict._baseModtime != -1) {
            headers[QByteArrayLiteral("TD-ConflictBaseMtime")] = QByteArray::number(conflict._baseModtime);
        }
        if (!conflict._baseEtag.isEmpty()) {
            headers[QByteArrayLiteral("TD-ConflictBaseEtag")] = conflict._baseEtag;
        }
    }
    return headers;
}

// Sends the waiting entries of _filesToUpload in one request. Files that turn out to have changed
// are completed and left out; if none remains, no request is made.
void BulkPropagatorJob::triggerUpload()
{
    // Files that an earlier request still carries are not sent twice.
    std::vector<BulkUploadItem *> filesToSend;
    // Pointers into _filesToUpload are collected here, so nothing may be added to it or erased
    // from it until they have been used for the last time.
    for (auto &singleFile : _filesToUpload) {
        if (!singleFile._sentWith) {
            filesToSend.push_back(&singleFile);
        }
    }

    std::vector<SingleUploadFileData> uploadParametersData;
    uploadParametersData.reserve(filesToSend.size());
    std::vector<BulkUploadItem *> sent;
    qint64 batchBytes = 0;
    for (BulkUploadItem *file : filesToSend) {
        BulkUploadItem &singleFile = *file;
        auto device = std::make_unique<UploadDevice>(singleFile._localPath, 0, singleFile._fileSize,
                                                     &propagator()->_bandwidthManager);
        // A file that cannot be opened ends the job from here, with finished() emitted directly,
        // whereas a file that has merely changed is only skipped.
        if (!device->open(QIODevice::ReadOnly)) {
            qCWarning(lcBulkPropagatorJob) << "Could not prepare upload device: " << device->errorString();
            if (FileSystem::isFileLocked(singleFile._localPath, FileSystem::LockMode::SharedRead)) {
                emit propagator()->seenLockedFile(singleFile._localPath);
            }
            abortAndFail(singleFile._item, SyncFileItem::NormalError, device->errorString());
            _state = Finished;
            emit finished(SyncFileItem::NormalError);
            return;
        }
        if (!QFileInfo(singleFile._localPath).isFile() || device->size() != singleFile._fileSize) {
            // Replaced or resized since its checks: its part would not match its headers.
            qCWarning(lcBulkPropagatorJob) << "File changed before its bulk upload:" << singleFile._localPath;
            // done() and not abortAndFail(), because the rest of the batch is still to be sent.
            // The entry stays in place until dropCompletedFiles(); erasing it now would invalidate
            // the collected pointers.
            done(singleFile._item, SyncFileItem::SoftError, tr("Local file changed during sync."),
                 ErrorCategory::GenericError);
            continue;
        }
        // The server's reply uses the same path as its key, which is how slotPutFinished() finds
        // the result of each file.
        singleFile._headers[QByteArrayLiteral("X-File-Path")] = singleFile._remotePath.toUtf8();
        uploadParametersData.push_back(SingleUploadFileData{std::move(device), singleFile._headers});
        batchBytes += singleFile._fileSize;
        sent.push_back(file);
    }
    // No request of this batch will come back to move the job on, so that has to happen here.
    if (sent.empty()) {
        dropCompletedFiles();
        checkPropagationIsDone();
        return;
    }

    const QUrl bulkUploadUrl = Utility::concatUrlPath(propagator()->account()->url(), QStringLiteral("/remote.php/dav/bulk"));
    auto *job = new PutMultiFileJob(propagator()->account(), bulkUploadUrl, std::move(uploadParametersData), this);
    connect(job, &PutMultiFileJob::finishedSignal, this, &BulkPropagatorJob::slotPutFinished);
    for (BulkUploadItem *singleFile : sent) {
        // Ties the entry to this request, so that slotPutFinished() handles only its own files and
        // later batches pass over it.
        singleFile->_sentWith = job;
        const SyncFileItemPtr item = singleFile->_item;
        // The lambda keeps the item itself and no pointer to the entry, which can move or be
        // erased while the request runs.
        connect(job, &PutMultiFileJob::uploadProgress, this,
                [this, item](qint64 sent, qint64 total) { slotUploadProgress(item, sent, total); });
    }
    // Also covers a request that is destroyed without having reported its end; left in _jobs, it
    // would keep checkPropagationIsDone() waiting.
    connect(job, &QObject::destroyed, this, &BulkPropagatorJob::slotJobDestroyed);
    job->setTimeout(batchTimeout(job->timeoutMsec(), batchBytes));
    // Only now, after the last use of the pointers in sent, may entries be erased.
    dropCompletedFiles();

    // Listed before start(), so that a request that ends at once is taken off the list and not
    // added after its end.
    _jobs.append(job);
    job->start();
    if (parallelism() == FullParallelism && _jobs.isEmpty()) {
        scheduleSelfOrChild();
    }
}

// Removes entries that are already reported and that no request carries. An entry with _sentWith
// set stays until its request has finished.
void BulkPropagatorJob::dropCompletedFiles()
{
    std::erase_if(_filesToUpload, [this](const BulkUploadItem &file) {
        return !file._sentWith && _completedItems.contains(file._item.data());
    });
}

void BulkPropagatorJob::slotUploadProgress(SyncFileItemPtr item, qint64 sent, qint64 total)
{
    _sentTotal += sent;
    if (sent != 0 || total != 0) {
        propagator()->reportProgress(*item, _sentTotal);
    }
}

// Runs for a finished request and again when the object is destroyed; the second time nothing is
// left to remove.
void BulkPropagatorJob::slotJobDestroyed(QObject *job)
{
    // The job may be half destroyed already: compare it as a QObject only.
    _jobs.removeIf([job](AbstractNetworkJob *running) { return static_cast<QObject *>(running) == job; });
}

void BulkPropagatorJob::slotPutFinished()
{
    auto *job = qobject_cast<PutMultiFileJob *>(sender());
    ENFORCE(job);
    // Taken off the list first, since finalize() ends in checkPropagationIsDone(), which would
    // otherwise count this request as still running.
    slotJobDestroyed(job);

    QNetworkReply *reply = job->reply();
    const QNetworkReply::NetworkError networkError = reply->error();
    // A body that is not a JSON object gives an empty object, so that no file counts as answered.
    const QJsonObject fullReply = QJsonDocument::fromJson(reply->readAll()).object();

    // Only the files this request carried: the others belong to requests still running.
    for (auto &singleFile : _filesToUpload) {
        if (singleFile._sentWith != job) {
            continue;
        }
        // Cleared before the result is looked at: finalize() keeps an entry with _sentWith set as
        // still on its way.
        singleFile._sentWith = nullptr;
        // A file's own result comes before the error of the whole request, so files that the
        // server did answer for are judged one by one even when the request failed.
        if (fullReply.contains(singleFile._remotePath)) {
            slotPutFinishedOneFile(singleFile, job, fullReply.value(singleFile._remotePath).toObject());
        } else if (networkError != QNetworkReply::NoError) {
            singleFile._item->_status = SyncFileItem::NormalError;
            abortAndFail(singleFile._item, SyncFileItem::NormalError, tr("Network error: %1").arg(int(networkError)));
        }
    }
    finalize(fullReply);
}

// Takes over the server's answer for one file. On failure the item is reported here; on success
// its new data is only stored in the item, and finalizeOneFile() later passes it to
// updateMetadata() and reports it.
void BulkPropagatorJob::slotPutFinishedOneFile(const BulkUploadItem &singleFile, PutMultiFileJob *job,
                                               const QJsonObject &fileReply)
{
    const SyncFileItemPtr &item = singleFile._item;
    qCInfo(lcBulkPropagatorJob) << item->_file << "file headers" << fileReply;

    const auto error = fileReply.value(QStringLiteral("error"));
    // Only an explicit false counts as success. {"error": false} gives 200, while {"error": true},
    // {"error": "false"} and an answer without the key all give 412.
    item->_httpErrorCode = error.isBool() && !error.toBool() ? 200 : 412;
    item->_responseTimeStamp = job->responseTimestamp();
    item->_requestId = job->requestId();
    if (item->_httpErrorCode == 412) {
        const QString errorMessage = fileReply.value(QStringLiteral("message")).toString();
        checkResettingErrors(item);
        abortAndFail(item, SyncFileItem::NormalError, errorMessage);
        const auto exception = getExceptionFromReply(job->reply());
        item->_errorExceptionName = QString::fromUtf8(exception.first);
        item->_errorExceptionMessage = QString::fromUtf8(exception.second);
        return;
    }

    item->_status = SyncFileItem::Success;
    propagator()->removeFromBulkUploadBlackList(item->_file);

    const QByteArray etag = getEtagFromJsonReply(fileReply);
    // An etag in the answer is taken as the sign that the server has stored the file.
    const bool finished = !etag.isEmpty();
    const QString fullFilePath = propagator()->fullLocalPath(item->_file);
    // On false the item has already been reported through abortAndFail(), and finalize() removes
    // its entry without calling finalizeOneFile().
    if (!ensureFileExists(item, finished, fullFilePath) || !ensureFileUnchanged(item, finished, fullFilePath)) {
        return;
    }

    computeFileId(item, fileReply);

    SyncJournalFileRecord oldRecord;
    if (propagator()->_journal->getFileRecord(item->destination(), &oldRecord) && oldRecord.isValid()
        && oldRecord._etag != item->_etag) {
        item->updateLockStateFromDbRecord(oldRecord);
    }

    item->_etag = etag;
    item->_fileId = fileReply.value(QStringLiteral("fileid")).toString().toLatin1();
    item->_remotePerm = RemotePermissions::fromServerString(fileReply.value(QStringLiteral("permissions")).toString(),
                                                            RemotePermissions::KeepMountedFlag, QMap<QString, QString>());
    item->_isShared = item->_remotePerm.hasPermission(RemotePermissions::PermShared) || item->_sharedByMe;
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();

    const QString mtimeAccepted = fileReply.value(QStringLiteral("X-TD-MTime")).toString();
    // A missing confirmation is only logged; the upload still counts.
    if (mtimeAccepted != QLatin1String("accepted")) {
        qCWarning(lcBulkPropagatorJob) << "Server does not support X-TD-MTime" << mtimeAccepted;
    }
}

// Handles a local file that disappeared while it was sent. If the server has stored it, the upload
// stands and another sync is requested to deal with the removal; otherwise the item fails with a
// SoftError.
bool BulkPropagatorJob::ensureFileExists(const SyncFileItemPtr &item, bool finished, const QString &fullFilePath)
{
    if (FileSystem::fileExists(fullFilePath)) {
        return true;
    }
    if (finished) {
        propagator()->_anotherSyncNeeded = true;
        return true;
    }
    abortAndFail(item, SyncFileItem::SoftError, tr("The local file was removed during sync."));
    return false;
}

// Compares the file with the size and time recorded before sending. A file saved again meanwhile
// always leads to another sync; whether this upload still counts depends on finished. The flag is
// therefore set before that question is asked.
bool BulkPropagatorJob::ensureFileUnchanged(const SyncFileItemPtr &item, bool finished, const QString &fullFilePath)
{
    if (FileSystem::verifyFileUnchanged(fullFilePath, item->_size, item->_modtime)) {
        return true;
    }
    propagator()->_anotherSyncNeeded = true;
    if (finished) {
        return true;
    }
    abortAndFail(item, SyncFileItem::SoftError, tr("Local file changed during sync."));
    return false;
}

void BulkPropagatorJob::computeFileId(const SyncFileItemPtr &item, const QJsonObject &fileReply) const
{
    const QByteArray fid = fileReply.value(QStringLiteral("TD-FileID")).toString().toLatin1();
    if (fid.isEmpty()) {
        return;
    }
    if (!item->_fileId.isEmpty() && item->_fileId != fid) {
        qCWarning(lcBulkPropagatorJob) << "File ID changed!" << item->_fileId << fid;
    }
    item->_fileId = fid;
}

// Sorts the entries after a reply: those still carried by another request or left without an
// answer stay, those already reported are just removed, and successful ones are completed first. A
// failed file whose path is missing from the reply is found through _completedItems.
void BulkPropagatorJob::finalize(const QJsonObject &fullReply)
{
    qCDebug(lcBulkPropagatorJob) << "Received a full reply" << QJsonDocument(fullReply).toJson();

    for (auto it = _filesToUpload.begin(); it != _filesToUpload.end();) {
        const SyncFileItemPtr &item = it->_item;
        const bool reported = _completedItems.contains(item.data());
        if (it->_sentWith || (!fullReply.contains(it->_remotePath) && !reported)) {
            // Still on its way, or not answered: sent (again) with the next batch.
            ++it;
            continue;
        }
        if (!reported && !item->hasErrorStatus()) {
            finalizeOneFile(*it);
        }
        it = _filesToUpload.erase(it);
    }
    // Outside the loop, because it can start the next batch, which changes _filesToUpload and
    // would invalidate the iterator.
    checkPropagationIsDone();
}

// Completes an uploaded file: metadata first, then the pin state, then the resume record, and
// success last. If the metadata cannot be updated or the file is locked, the method returns early
// and the resume record stays in the journal.
void BulkPropagatorJob::finalizeOneFile(const BulkUploadItem &oneFile)
{
    const SyncFileItemPtr &item = oneFile._item;
    const auto result = propagator()->updateMetadata(*item, Vfs::DatabaseMetadata);
    if (!result) {
        done(item, SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()),
             ErrorCategory::GenericError);
        return;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(item, SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(item->_file),
             ErrorCategory::GenericError);
        return;
    }

    const auto &vfs = propagator()->syncOptions()._vfs;
    // The content of a file uploaded from here is present locally, so an online-only pin on a new
    // or retyped file is reset. If that fails, the upload is still a success.
    if ((item->_instruction == VorelEnums::VOREL_INSTRUCTION_NEW
         || item->_instruction == VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE)
        && vfs && vfs->pinState(item->_file) == Optional<PinState>(PinState::OnlineOnly)
        && !vfs->setPinState(item->_file, PinState::Unspecified)) {
        qCWarning(lcBulkPropagatorJob) << "Could not set pin state of" << item->_file << "to unspecified";
    }

    // The upload is complete: no resume record any more.
    propagator()->_journal->setUploadInfo(item->_file, SyncJournalDb::UploadInfo());
    propagator()->_journal->commit(QStringLiteral("upload file start"));
    done(item, SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

// Gives an item its final status and announces it. The status is adjusted before the blacklist,
// the final status of the job and itemCompleted() make use of it, so later steps see item->_status
// and not the argument.
void BulkPropagatorJob::done(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &errorString,
                             ErrorCategory category)
{
    // The first outcome wins. A second report, for instance after an abort has already failed the
    // item, would otherwise emit itemCompleted() twice.
    if (_completedItems.contains(item.data())) {
        qCWarning(lcBulkPropagatorJob) << "Item" << item->destination() << "is already completed with"
                                       << item->_status << "; not again with" << status << errorString;
        return;
    }
    _completedItems.insert(item.data());

    item->_status = status;
    item->_errorString = errorString;
    qCInfo(lcBulkPropagatorJob) << "Item completed" << item->destination() << item->_status << item->_instruction
                                << item->_errorString;

    if (item->_isRestoration) {
        if (item->_status == SyncFileItem::Success || item->_status == SyncFileItem::Conflict) {
            item->_status = SyncFileItem::Restoration;
        } else {
            item->_errorString += tr("Restoration failed: %1").arg(errorString);
        }
    }

    // With an abort already requested, a fatal or normal error is lowered to SoftError, so
    // handleJobDoneErrors() does not call abort() once more.
    if (propagator()->_abortRequested
        && (item->_status == SyncFileItem::FatalError || item->_status == SyncFileItem::NormalError)) {
        item->_status = SyncFileItem::SoftError;
    }

    // The counterpart is in slotPutFinishedOneFile(), which takes a file off this list when the
    // server has accepted it.
    if (item->_status != SyncFileItem::Success) {
        propagator()->addToBulkUploadBlackList(item->_file);
        propagator()->_anotherSyncNeeded = true;
    }

    handleJobDoneErrors(item, status);
    emit propagator()->itemCompleted(item, category);
}

void BulkPropagatorJob::handleJobDoneErrors(const SyncFileItemPtr &item, SyncFileItem::Status status)
{
    if (item->hasErrorStatus()) {
        qCWarning(lcPropagator) << "Could not complete propagation of" << item->destination() << "by" << this
                                << "with status" << item->_status << "and error:" << item->_errorString;
    } else {
        qCInfo(lcPropagator) << "Completed propagation of" << item->destination() << "by" << this << "with status"
                             << item->_status;
    }

    if (item->_status == SyncFileItem::FatalError) {
        propagator()->abort();
    }

    // A success leaves _finalStatus as it is, so one failure marks the job to its end: Success,
    // SoftError, Success gives NormalError. The argument status appears in the logs only; the
    // decision rests on the adjusted item->_status.
    switch (item->_status) {
    case SyncFileItem::Success:
        break;
    case SyncFileItem::DetailError:
        _finalStatus = SyncFileItem::DetailError;
        qCInfo(lcPropagator) << "modify final status DetailError" << _finalStatus << status;
        break;
    default:
        _finalStatus = SyncFileItem::NormalError;
        qCInfo(lcPropagator) << "modify final status NormalError" << _finalStatus << status;
        break;
    }
}

// For failures after a file has joined _filesToUpload. Unlike failBeforeBatch() it also aborts the
// job, and it leaves the pending set alone, which the file has already left.
void BulkPropagatorJob::abortAndFail(const SyncFileItemPtr &item, SyncFileItem::Status status,
                                     const QString &errorString)
{
    abort(AbortType::Synchronous);
    done(item, status, errorString, ErrorCategory::GenericError);
}

// Decides what follows when a batch or a request has ended. With an empty queue it waits for
// running requests and pending files and then finishes. With files left it starts the next batch
// without waiting for running requests, unless handleBatchSize() says to stop; then the job
// finishes with the queue not emptied.
void BulkPropagatorJob::checkPropagationIsDone()
{
    if (_state == Finished || _takingBatch) {
        return;
    }
    if (_items.empty()) {
        if (!_jobs.empty() || !_pendingChecksumFiles.empty()) {
            return;
        }
    } else if (handleBatchSize()) {
        scheduleSelfOrChild();
        return;
    }

    qCInfo(lcBulkPropagatorJob) << "final status" << _finalStatus;
    // Set before the signal, so that calls made by its receivers find the job finished and do not
    // schedule or finish it again.
    _state = Finished;
    emit finished(_finalStatus);
    propagator()->scheduleNextJob();
}

// Returns whether the job may go on with the queue. It may as long as no item has failed; after a
// failure, half the queue length is stored and compared with the value stored before, and an equal
// value stops the job. The division drops the remainder: 5 and 4 waiting files both give 2.
bool BulkPropagatorJob::handleBatchSize()
{
    if (_finalStatus == SyncFileItem::Success || _finalStatus == SyncFileItem::NoStatus) {
        qCDebug(lcBulkPropagatorJob) << "No error, no need to change the bulk upload batch size!";
        return true;
    }
    const int halfQueue = int(_items.size() / 2);
    if (_currentBatchSize == halfQueue) {
        qCWarning(lcBulkPropagatorJob) << "There was another error, stop syncing now!";
        return false;
    }
    _currentBatchSize = halfQueue;
    qCWarning(lcBulkPropagatorJob) << "There was an error, sync again with bulk upload batch size cut to half!";
    return true;
}

// Counts repeated failures in the file's upload record. The first three are stored as 1, 2 and 3;
// the fourth makes the count 4 and replaces the record with an empty one, the same that
// finalizeOneFile() writes after a success.
void BulkPropagatorJob::checkResettingErrors(const SyncFileItemPtr &item) const
{
    const auto resetCodes = propagator()->account()->capabilities().httpErrorCodesThatResetFailingChunkedUploads();
    // 412 counts whether or not the server lists it; other codes count only when listed.
    if (item->_httpErrorCode != 412 && !resetCodes.contains(item->_httpErrorCode)) {
        return;
    }
    auto uploadInfo = propagator()->_journal->getUploadInfo(item->_file);
    uploadInfo._errorCount += 1;
    if (uploadInfo._errorCount > 3) {
        qCInfo(lcBulkPropagatorJob) << "Reset transfer of" << item->_file << "due to repeated error"
                                    << item->_httpErrorCode;
        uploadInfo = SyncJournalDb::UploadInfo();
    } else {
        qCInfo(lcBulkPropagatorJob) << "Error count for maybe-reset error" << item->_httpErrorCode << "on file"
                                    << item->_file << "is" << uploadInfo._errorCount;
    }
    propagator()->_journal->setUploadInfo(item->_file, uploadInfo);
    propagator()->_journal->commit(QStringLiteral("Upload info"));
}

// Picks the etag from a file's part of the reply: TD-ETag first, then ETag, then etag, each parsed
// before it is tested. A reply with "ETag" and "etag" but no "TD-ETag" gives the value of "ETag".
// The result is empty if none is present, which slotPutFinishedOneFile() reads as not stored.
QByteArray getEtagFromJsonReply(const QJsonObject &reply)
{
    // A missing key becomes an empty string here and needs no check of its own. The temporary
    // Latin-1 array lives until parseEtag() has returned.
    const auto etagOf = [&reply](const char *key) {
        return parseEtag(reply.value(QLatin1String(key)).toString().toLatin1().constData());
    };
    const QByteArray tdEtag = etagOf("TD-ETag");
    const QByteArray upperEtag = etagOf("ETag");
    const QByteArray etag = etagOf("etag");
    if (!tdEtag.isEmpty() && tdEtag != etag && tdEtag != upperEtag) {
        qCDebug(lcBulkPropagatorJob) << "Quite peculiar, we have an etag != TD-Etag [no problem!]" << etag << upperEtag
                                     << tdEtag;
    }
    if (!tdEtag.isEmpty()) {
        return tdEtag;
    }
    return upperEtag.isEmpty() ? etag : upperEtag;
}

} // namespace TDC
