/*
 * Downloads one file of a sync run into a temporary file beside its target, checks it and moves it
 * into place. PropagateDownloadFile::start settles encryption, placeholders and files that already
 * match; startDownload creates or reopens the temporary file, and startRequest hands it to a
 * GETFileJob, which checks the headers before it writes the body. slotGetFinished sorts out errors
 * and cut connections; then come the server's checksum, the content checksum, decryption,
 * downloadFinished and updateMetadata. The journal's download record names the temporary file and
 * its inode meanwhile, so that a later run can continue or remove it.
 */
#include "propagatedownload.h"

#include "asserts.h"
#include "bandwidthmanager.h"
#include "capabilities.h"
#include "common/utility.h"
#include "filesystem.h"
#include "httplogger.h"
#include "networkjobs.h"
#include "propagatedownloadencrypted.h"
#include "tandrelpropagator_p.h"

#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace TDC {

Q_LOGGING_CATEGORY(lcGetJob, "cirrane.sync.networkjob.get", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropagateDownload, "cirrane.sync.propagator.download", QtInfoMsg)

namespace {

// Under a bandwidth limit the body is read through a small buffer in the blocks the quota is
// charged in. Without one it is read in large blocks: a large file then costs a few passes of
// the event loop per MiB instead of one per 16 KiB.
constexpr qint64 limitedReadBufferSize = 16384;
constexpr qint64 limitedBlockSize = 8192;
constexpr qint64 unlimitedReadBufferSize = 1048576;
// Room above the expected size before Qt's check for decompression bombs sets in, so that a small
// file which compresses very well is not refused.
constexpr qint64 decompressionSafetyMargin = 20971520;
constexpr qint64 authenticationTagSize = 16;
// Only a warning in the log depends on this.
constexpr qint64 slowConnectionMsec = 5000;
// Counted over the whole item. Together with the demand for new bytes in resumeCutBody it makes a
// connection that keeps breaking end in an error, not in a loop.
constexpr int maxCutBodyResumes = 10;

// An error of the connection rather than an answer of the server.
bool isTransportError(QNetworkReply::NetworkError error)
{
    // Relies on the numeric order of Qt's enum, where the errors of the network layer come first
    // and those of proxies, content and protocol follow after UnknownNetworkError.
    return error > QNetworkReply::NoError && error <= QNetworkReply::UnknownNetworkError;
}

} // namespace

// ---------------------------------------------------------------------------
// GETFileJob

GETFileJob::GETFileJob(const AccountPtr &account, const QString &path, QIODevice *device,
                       const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume,
                       qint64 resumeStart, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _device(device)
    , _headers(headers)
    , _expectedEtag(expectedEtagForResume)
    , _resumeStart(resumeStart)
{
}

// The base class gets only a printable text of the URL as its path; the request goes to
// _directDownloadUrl. That member being set also switches off the ETag checks in
// slotMetaDataChanged.
GETFileJob::GETFileJob(const AccountPtr &account, const QUrl &url, QIODevice *device,
    const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeStart,
    QObject *parent)
    : AbstractNetworkJob(account, HttpLogger::urlText(url), parent)
    , _device(device)
    , _headers(headers)
    , _expectedEtag(expectedEtagForResume)
    , _resumeStart(resumeStart)
    , _directDownloadUrl(url)
{
}

GETFileJob::~GETFileJob()
{
    // start() gave the manager a pointer to this job, so a job destroyed before its end must be
    // taken off there too.
    unregisterFromBandwidthManager();
}

void GETFileJob::start()
{
    if (_resumeStart > 0) {
        // An offset of 1000 gives "bytes=1000-": everything from byte 1000, counted from zero, to
        // the end.
        _headers["Range"] = "bytes=" + QByteArray::number(_resumeStart) + '-';
        _headers["Accept-Ranges"] = "bytes";
        qCDebug(lcGetJob) << "Retry with range " << _headers["Range"];
    }

    QNetworkRequest request;
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it) {
        request.setRawHeader(it.key(), it.value());
    }
    request.setPriority(QNetworkRequest::LowPriority);
    request.setDecompressedSafetyCheckThreshold(_decompressionThresholdBase + decompressionSafetyMargin);

    if (_directDownloadUrl.isEmpty()) {
        sendRequest("GET", makeDavUrl(path()), request);
    } else {
        // No credentials of the account go to a direct download URL.
        request.setAttribute(QNetworkRequest::User, true);
        sendRequest("GET", _directDownloadUrl, request);
    }

    qCDebug(lcGetJob) << _bandwidthManager << _bandwidthChoked << _bandwidthLimited;
    // From here on the manager knows the job and can steer it through setBandwidthLimited,
    // setChoked and giveBandwidthQuota.
    if (_bandwidthManager) {
        _bandwidthManager->registerDownloadJob(this);
    }
    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    AbstractNetworkJob::start();
}

QString GETFileJob::errorString() const
{
    // The job's own message wins: after a failed check the reply was aborted, and the network's
    // text would only speak of a cancelled operation.
    return _errorString.isEmpty() ? AbstractNetworkJob::errorString() : _errorString;
}

void GETFileJob::cancel()
{
    // The abort comes before the device is closed, because the reply's finished signal runs
    // slotReadyRead, which may still write.
    if (reply() && reply()->isRunning()) {
        reply()->abort();
    }
    if (_device && _device->isOpen()) {
        _device->close();
    }
}

void GETFileJob::setBandwidthManager(BandwidthManager *manager)
{
    _bandwidthManager = manager;
}

void GETFileJob::giveBandwidthQuota(qint64 quota)
{
    // A new quota replaces what was left of the last one; it is not added to it.
    _bandwidthQuota = quota;
    qCDebug(lcGetJob) << "Got" << quota << "bytes";
    // Needed because bytes that already wait in the reply's buffer bring no new readyRead. Queued,
    // so that the reading does not run inside the caller.
    QMetaObject::invokeMethod(this, "slotReadyRead", Qt::QueuedConnection);
}

void GETFileJob::setBandwidthLimited(bool limited)
{
    _bandwidthLimited = limited;
    // Only while the body is being saved: for redirects and error answers the buffer was set to 0,
    // which means unlimited, and a bound would hold up a body that nobody reads.
    if (reply() && _saveBodyToFile) {
        reply()->setReadBufferSize(readBufferSize());
    }
    QMetaObject::invokeMethod(this, "slotReadyRead", Qt::QueuedConnection);
}

void GETFileJob::setChoked(bool choked)
{
    _bandwidthChoked = choked;
    // After unchoking, the bytes held back are already buffered and may bring no signal of their
    // own.
    QMetaObject::invokeMethod(this, "slotReadyRead", Qt::QueuedConnection);
}

qint64 GETFileJob::readBufferSize() const
{
    return _bandwidthLimited ? limitedReadBufferSize : unlimitedReadBufferSize;
}

qint64 GETFileJob::currentDownloadPosition() const
{
    // The device's position counts once it has passed the resume offset. A download resumed at
    // 1000 reports 1000 until the first block is written, and 1500 after 500 bytes.
    if (_device && _device->pos() > 0 && _device->pos() > _resumeStart) {
        return _device->pos();
    }
    return _resumeStart;
}

void GETFileJob::newReplyHook(QNetworkReply *reply)
{
    // A reply sent again (after a cut answer, a redirect or new credentials) has its own
    // headers to pass before its body is the file; until then finished() must not wait for
    // a body nobody reads.
    _saveBodyToFile = false;
    // When the bounded buffer is full, Qt stops reading from the connection; this is how a
    // bandwidth limit reaches the sender.
    reply->setReadBufferSize(readBufferSize());
    connect(reply, &QNetworkReply::metaDataChanged, this, &GETFileJob::slotMetaDataChanged);
    connect(reply, &QNetworkReply::readyRead, this, &GETFileJob::slotReadyRead);
    // The last bytes can still be waiting when the reply finishes, and the job ends in
    // slotReadyRead once they are saved.
    connect(reply, &QNetworkReply::finished, this, &GETFileJob::slotReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &GETFileJob::downloadProgress);
}

const QList<QByteArray> &GETFileJob::decodedEncodings()
{
    // In lower case, as slotMetaDataChanged lowers the header before it looks here. A combined
    // value such as "gzip, br" matches no entry and is refused.
    static const QList<QByteArray> encodings{"identity", "gzip", "deflate", "br", "zstd"};
    return encodings;
}

void GETFileJob::failHeaderCheck(const QString &error)
{
    // Text and status are set before the abort, since the handlers of the finished reply read
    // them. The checks that call this run before _saveBodyToFile is turned on, so a refused body
    // is not written.
    _errorString = error;
    _errorStatus = SyncFileItem::NormalError;
    reply()->abort();
}

void GETFileJob::slotMetaDataChanged()
{
    QNetworkReply *theReply = reply();
    theReply->setReadBufferSize(readBufferSize());

    // The status is sorted out before the other headers are judged: a redirect or an error page
    // carries neither the file's ETag nor its length and would fail those checks for the wrong
    // reason.
    const int httpStatus = theReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpStatus == 301 || httpStatus == 302 || httpStatus == 303 || httpStatus == 307 || httpStatus == 308
        || httpStatus == 401) {
        // The base class follows the redirect or renews the credentials; this body is not the file.
        const bool ok = disconnect(theReply, &QNetworkReply::finished, this, &GETFileJob::slotReadyRead)
            && disconnect(theReply, &QNetworkReply::readyRead, this, &GETFileJob::slotReadyRead);
        // Still connected, the finished signal would end the job with this reply although another
        // request follows. newReplyHook connects the next reply anew.
        ASSERT(ok);
        // Nobody reads this body: with a bounded buffer a long one would hold the reply
        // open until the time-out.
        theReply->setReadBufferSize(0);
        return;
    }
    // Integer division: 200 to 299 give 2, so the 206 of a partial answer passes like a 200.
    if (httpStatus / 100 != 2) {
        // The error body is read when the reply finishes.
        theReply->setReadBufferSize(0);
        return;
    }
    if (theReply->error() != QNetworkReply::NoError) {
        return;
    }

    // The first reply of a job finds the device at the resume offset and passes straight through;
    // a false means that the job has been failed already.
    if (!dropBytesOfEarlierReply()) {
        return;
    }
    const QByteArray encoding = theReply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && !decodedEncodings().contains(encoding)) {
        // Qt's network stack decodes one of these and nothing else: what it leaves
        // encoded would be installed as the file.
        qCWarning(lcGetJob) << "Content-Encoding that is not decoded:" << encoding;
        failHeaderCheck(tr("The server sent the file in an encoding that cannot be decoded: %1")
                            .arg(QString::fromLatin1(encoding)));
        return;
    }

    _etag = getEtagFromReply(theReply);
    // The storage behind a direct URL has ETags of its own. Kept, one would replace the item's in
    // slotGetFinished; dropped, it also keeps resumeCutBody from continuing a direct download, as
    // that needs an ETag.
    if (!_directDownloadUrl.isEmpty() && !_etag.isEmpty()) {
        qCInfo(lcGetJob) << "Direct download used, ignoring server ETag" << _etag;
        _etag.clear();
    }
    if (_directDownloadUrl.isEmpty()) {
        // slotGetFinished stores this ETag as the version of the item, so an answer over WebDAV
        // must have one.
        if (_etag.isEmpty()) {
            qCWarning(lcGetJob) << "No E-Tag reply by server, considering it invalid";
            failHeaderCheck(tr("No E-Tag received from server, check Proxy/Gateway"));
            return;
        }
        // Another version is on the server now: its tail behind the old beginning would make a
        // file that never existed. A fresh download expects no ETag and skips this.
        if (!_expectedEtag.isEmpty() && _expectedEtag != _etag) {
            qCWarning(lcGetJob) << "We received a different E-Tag for resuming!" << _expectedEtag << "vs" << _etag;
            failHeaderCheck(tr("We received a different E-Tag for resuming. Retrying next time."));
            return;
        }
    }

    bool lengthOk = false;
    _contentLength = theReply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthOk);
    // A missing or unreadable header gives 0, which stands for an unknown length from here on.
    if (!lengthOk) {
        _contentLength = 0;
    }
    if (needsContentLength() && _contentLength <= 0) {
        // Without the announced length the end of the stream cannot be found.
        qCWarning(lcGetJob) << "No usable Content-Length for a download that needs one";
        failHeaderCheck(tr("The server did not announce the size of the file."));
        return;
    }
    const QByteArray contentRange = theReply->rawHeader("Content-Range");
    // A server that ignores the range sends the whole file, the resumed part included.
    const qint64 expectedLength = _expectedContentLength != -1 && contentRange.isEmpty()
        ? _expectedContentLength + _resumeStart
        : _expectedContentLength;
    // A file of 1000 bytes resumed at 400 is expected to send 600. Without a Content-Range the
    // answer is the whole file, and 600 + 400 = 1000 is the right length. An unknown length on
    // either side skips the comparison.
    if (lengthOk && expectedLength != -1 && _contentLength != expectedLength) {
        qCWarning(lcGetJob) << "We received a different content length than expected!" << expectedLength << "vs"
                            << _contentLength;
        failHeaderCheck(tr("We received an unexpected download Content-Length."));
        return;
    }

    static const QRegularExpression rangeStart(QStringLiteral("bytes (\\d+)-"));
    qint64 start = 0;
    // "bytes 400-999/1000" gives 400. Without the header start stays 0, which is where a whole
    // file begins.
    if (!contentRange.isEmpty()) {
        const auto match = rangeStart.match(QString::fromLatin1(contentRange));
        if (match.hasMatch()) {
            start = match.captured(1).toLongLong();
        }
    }
    // A full download asked for no range and has 0 on both sides.
    if (start != _resumeStart) {
        qCWarning(lcGetJob) << "Wrong content-range: " << contentRange << " while expecting start was"
                            << _resumeStart;
        if (!contentRange.isEmpty()) {
            failHeaderCheck(tr("Server returned wrong content-range"));
            return;
        }
        // The server ignored the range and sends the whole file: start over, in the file
        // that is open (opening it again by its name could reach another).
        auto *file = qobject_cast<QFileDevice *>(_device);
        // A file is cut to nothing and rewound while it stays open; another kind of device is
        // closed and opened afresh.
        const bool emptied = file ? file->resize(0) && file->seek(0)
                                  : (_device->close(), _device->open(QIODevice::WriteOnly));
        if (!emptied) {
            failHeaderCheck(_device->errorString());
            return;
        }
        // bodySizeChecksPassed asks the job for this offset. Were it still 400, a whole file of
        // 1000 bytes would be measured as 600 and refused.
        _resumeStart = 0;
    }

    const QDateTime lastModified = theReply->header(QNetworkRequest::LastModifiedHeader).toDateTime();
    // Without a usable date _lastModified is left as it was.
    if (lastModified.isValid()) {
        _lastModified = Utility::qDateTimeToTime_t(lastModified);
    }

    // Only now may slotReadyRead take bytes. The early returns above leave it false, so their
    // bodies never reach the device.
    _saveBodyToFile = true;
}

bool GETFileJob::dropBytesOfEarlierReply()
{
    // The request layer sends a request again after the connection was closed under
    // it; the body of that new reply starts at the resume offset again, so whatever the
    // broken reply wrote must go, or the file would hold those bytes twice.
    if (!_device || _device->pos() <= _resumeStart) {
        return true;
    }
    auto *file = qobject_cast<QFileDevice *>(_device);
    // Only a file can be cut back to the offset; with another device the download fails here.
    if (file && file->resize(_resumeStart) && file->seek(_resumeStart)) {
        qCInfo(lcGetJob) << "Dropped the bytes of an earlier reply, writing again from" << _resumeStart;
        // The hash has already taken in the bytes just dropped, so it has to start over.
        if (_streamedChecksum) {
            setStreamedChecksumType(_streamedChecksumType);
        }
        return true;
    }
    failHeaderCheck(tr("The download was interrupted and cannot be continued."));
    return false;
}

void GETFileJob::slotReadyRead()
{
    QNetworkReply *theReply = reply();
    // The calls queued by the bandwidth setters can arrive at a time when there is no reply.
    if (!theReply) {
        return;
    }
    // Fixed once per call from what is waiting at entry; under a limit a pass takes at most 8192
    // bytes.
    const qint64 bufferSize = qMin(_bandwidthLimited ? limitedBlockSize : unlimitedReadBufferSize,
                                   theReply->bytesAvailable());

    while (theReply->bytesAvailable() > 0 && _saveBodyToFile) {
        if (_bandwidthChoked) {
            qCWarning(lcGetJob) << "Download choked";
            // The data stays in the reply's buffer until setChoked queues another call.
            break;
        }
        qint64 toRead = bufferSize;
        if (_bandwidthLimited) {
            // With 8192 bytes waiting and a quota of 3000 this pass reads 3000. The next finds the
            // quota at 0 and stops until giveBandwidthQuota brings more.
            toRead = qMin(bufferSize, _bandwidthQuota);
            if (toRead == 0) {
                qCDebug(lcGetJob) << "Out of quota";
                break;
            }
            _bandwidthQuota -= toRead;
        }

        const QByteArray data = theReply->read(toRead);
        // The loop has just seen bytes available, so an empty result is a failed read. Without
        // this exit the loop would spin on it.
        if (data.isEmpty() && toRead > 0) {
            _errorString = networkReplyErrorString(*theReply);
            _errorStatus = SyncFileItem::NormalError;
            qCWarning(lcGetJob) << "Error while reading from device: " << _errorString;
            theReply->abort();
            return;
        }

        const qint64 written = writeToDevice(data);
        if (written != data.size()) {
            // writeToDevice may have left a message of its own, as the decrypting job does; the
            // device is asked only where there is none.
            if (_errorString.isEmpty()) {
                _errorString = writeErrorString();
            }
            _errorStatus = SyncFileItem::NormalError;
            qCWarning(lcGetJob) << "Error while writing to file" << written << data.size() << _errorString;
            // The abort can lead back into this slot through the finished signal, so nothing but
            // the return may follow it.
            theReply->abort();
            return;
        }
    }

    // A finished reply is not yet a finished job: while choked or out of quota, bytes may still
    // wait, and the job lives on until a later call has drained them. Where the body is not the
    // file, waiting bytes do not matter.
    if (theReply->isFinished() && (theReply->bytesAvailable() == 0 || !_saveBodyToFile)) {
        qCDebug(lcGetJob) << "Get file job finished bytesAvailable/_saveBodyToFile:" << theReply->bytesAvailable()
                          << _saveBodyToFile;
        unregisterFromBandwidthManager();
        if (!_finishedEmitted) {
            qCInfo(lcGetJob) << "GET of" << HttpLogger::urlText(theReply->request().url()) << "FINISHED WITH STATUS"
                             << replyStatusString() << theReply->rawHeader("Content-Range")
                             << theReply->rawHeader("Content-Length");
        }
        emitFinishedOnce();
        // Deleted later and not at once, because the job's own slot is still running.
        deleteLater();
    }
}

bool GETFileJob::finished()
{
    if (_saveBodyToFile && reply()->bytesAvailable()) {
        // slotReadyRead drains the rest and ends the job.
        return false;
    }
    unregisterFromBandwidthManager();
    emitFinishedOnce();
    return true;
}

void GETFileJob::onTimedOut()
{
    qCWarning(lcGetJob) << "Timeout"
                        << (reply() ? HttpLogger::urlText(reply()->request().url()) : HttpLogger::pathText(path()));
    if (!reply()) {
        return;
    }
    // Set before the abort: slotGetFinished takes a status that is already there over one derived
    // from the network error, which would be a cancellation.
    _errorString = tr("Connection Timeout");
    _errorStatus = SyncFileItem::FatalError;
    reply()->abort();
}

qint64 GETFileJob::writeToDevice(const QByteArray &data)
{
    const qint64 written = writeFully(data);
    // The hash takes in only blocks that were written in full. After a short write or a failed
    // update it is dropped, and the checksum has to be computed from the file afterwards.
    if (_streamedChecksum && (written != data.size() || !_streamedChecksum->addData(data))) {
        _streamedChecksum.reset();
    }
    _streamedBytes += qMax(written, qint64(0));
    return written;
}

qint64 GETFileJob::writeFully(const QByteArray &data)
{
    // A device may take only part of a block: if 5000 of 8192 bytes are written, the next round
    // offers the other 3192. A result of 0 or less ends the loop, and the caller sees the failure
    // as a count below data.size(). An empty block gives 0, its own size, and so counts as
    // written.
    qint64 done = 0;
    while (done < data.size()) {
        const qint64 written = _device->write(data.constData() + done, data.size() - done);
        if (written <= 0) {
            break;
        }
        done += written;
    }
    return done;
}

QString GETFileJob::writeErrorString() const
{
    // A file device reports a write that found no space left (ENOSPC) as a resource error.
    const auto *file = qobject_cast<const QFileDevice *>(_device);
    if (file && file->error() == QFileDevice::ResourceError) {
        return tr("The local disk is full.");
    }
    return _device->errorString();
}

void GETFileJob::setStreamedChecksumType(const QByteArray &checksumType)
{
    // Each call starts from nothing, because dropBytesOfEarlierReply calls this again in the
    // middle of a job.
    _streamedChecksum.reset();
    _streamedBytes = 0;
    _streamedChecksumType = checksumType;
    // A resumed download cannot be hashed on the way, since the bytes before the offset do not
    // pass through this job.
    if (checksumType.isEmpty() || _resumeStart != 0 || checksumComputationsDisabled()) {
        return;
    }
    auto calculator = std::make_unique<ChecksumCalculator>(checksumType);
    // A type the calculator does not know leaves the hash off and does not fail the download.
    if (calculator->isValid()) {
        _streamedChecksum = std::move(calculator);
    }
}

std::pair<QByteArray, QByteArray> GETFileJob::takeStreamedChecksum(qint64 deviceSize)
{
    // The count has to equal the size of the file: this shows that the hash covers all of it and
    // not just a part.
    if (!_streamedChecksum || _streamedBytes != deviceSize) {
        return {};
    }
    // The exchange empties the member, so the result can be taken once; a second call returns an
    // empty pair.
    const QByteArray checksum = std::exchange(_streamedChecksum, nullptr)->result();
    return checksum.isEmpty() ? std::pair<QByteArray, QByteArray>() : std::pair(_streamedChecksumType, checksum);
}

void GETFileJob::unregisterFromBandwidthManager()
{
    if (_bandwidthManager) {
        _bandwidthManager->unregisterDownloadJob(this);
    }
}

void GETFileJob::emitFinishedOnce()
{
    if (!_finishedEmitted) {
        // finished() and slotReadyRead can both get here for the same reply, but slotGetFinished
        // must run once per job. The flag is set before the signal, so a handler that leads back
        // here finds it.
        _finishedEmitted = true;
        emit finishedSignal();
    }
}

// ---------------------------------------------------------------------------
// GETEncryptedFileJob

GETEncryptedFileJob::GETEncryptedFileJob(const AccountPtr &account, const QString &path, QIODevice *device,
                                         const QMap<QByteArray, QByteArray> &headers,
                                         const QByteArray &expectedEtagForResume, qint64 resumeStart,
                                         const FolderMetadata::EncryptedFile &encryptedInfo, QObject *parent)
    : GETFileJob(account, path, device, headers, expectedEtagForResume, resumeStart, parent)
    , _encryptedFile(encryptedInfo)
{
}

GETEncryptedFileJob::GETEncryptedFileJob(const AccountPtr &account, const QUrl &url, QIODevice *device,
                                         const QMap<QByteArray, QByteArray> &headers,
                                         const QByteArray &expectedEtagForResume, qint64 resumeStart,
                                         const FolderMetadata::EncryptedFile &encryptedInfo, QObject *parent)
    : GETFileJob(account, url, device, headers, expectedEtagForResume, resumeStart, parent)
    , _encryptedFile(encryptedInfo)
{
}

GETEncryptedFileJob::~GETEncryptedFileJob() = default;

qint64 GETEncryptedFileJob::writeToDevice(const QByteArray &data)
{
    // Made with the first block and not in the constructor, because the content length, which the
    // decryptor is given, is known only after the headers have been checked.
    if (!_decryptor) {
        _decryptor = std::make_shared<EncryptionHelper::StreamingDecryptor>(
            _encryptedFile.encryptionKey, _encryptedFile.initializationVector, quint64(_contentLength));
    }
    if (!_decryptor->isInitialized()) {
        _errorString = tr("The file cannot be decrypted");
        // A result of -1 cannot equal the block's size, so slotReadyRead stops the transfer and
        // keeps the message set here.
        return -1;
    }

    // What is still to come after this block. Of 1000 bytes 900 are processed and 90 arrive: 10
    // remain, fewer than the 16 of the tag, so the block is held back. When the last 10 come, all
    // 100 go to the decryptor together.
    const qint64 remaining = _contentLength - _bytesProcessed - data.size();
    if (!_heldBackBytes.isEmpty() || (remaining > 0 && remaining < authenticationTagSize)) {
        // This block ends inside the tag: the decryptor must get the whole tag at once.
        _heldBackBytes.append(data);
        _bytesProcessed += data.size();
        if (_bytesProcessed < _contentLength) {
            // Reported as written although it is only held back, or slotReadyRead would take it
            // for a failed write.
            return data.size();
        }
        const QByteArray heldBack = std::exchange(_heldBackBytes, {});
        // Only this block's size is reported, since the blocks held back before were acknowledged
        // when they came.
        return decryptAndWrite(heldBack, data.size());
    }
    const qint64 result = decryptAndWrite(data, data.size());
    if (result > 0) {
        _bytesProcessed += data.size();
    }
    return result;
}

qint64 GETEncryptedFileJob::decryptAndWrite(const QByteArray &data, qint64 reportedLength)
{
    const QByteArray plain = _decryptor->chunkDecryption(data.constData(), quint64(data.size()));
    // A last piece of only the tag gives no plain text and still completes the file.
    if (plain.isEmpty() && !_decryptor->isFinished()) {
        qCCritical(lcPropagateDownload) << "Decryption failed!";
        _errorString = tr("The file cannot be decrypted");
        return -1;
    }
    // No message is set here, so slotReadyRead asks the device for the reason.
    if (writeFully(plain) != plain.size()) {
        return -1;
    }
    // The plain text can be shorter than what came in, as the tag yields none. The caller compares
    // with the size it handed over, so that size is returned.
    return reportedLength;
}

// ---------------------------------------------------------------------------
// Temporary file names

QString createDownloadTmpFileName(const QString &previous)
{
    // "docs/a.txt" becomes something like "docs/.a.txt.~1f2e3d4c". Being in the target's own
    // folder, the file can be put in place with a rename.
    const int slash = previous.lastIndexOf(QLatin1Char('/'));
    const QString directory = slash >= 0 ? previous.left(slash) : QString();
    const QString fileName = slash >= 0 ? previous.mid(slash + 1) : previous;
    constexpr int overhead = 12; // "/", ".", ".~" and eight hexadecimal digits
    constexpr int maxNameLength = 254 - overhead;
    // This cut counts UTF-16 units, 254 - 12 = 242 of them at most; the loop below counts encoded
    // bytes.
    QString name = fileName.left(maxNameLength);
    // On disk the name counts bytes: one of many multi-byte characters is cut further,
    // never inside a character.
    while (!name.isEmpty() && (name.back().isHighSurrogate() || QFile::encodeName(name).size() > maxNameLength)) {
        // Once the second half of a surrogate pair is gone, the loop's first test removes the
        // other half too.
        name.chop(1);
    }
    const QString random = QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    const QString tmpName = QLatin1Char('.') + name + QStringLiteral(".~") + random;
    // A path such as "/a" has an empty directory but a slash at position 0, which must be put
    // back.
    return directory.isEmpty() && slash < 0 ? tmpName : directory + QLatin1Char('/') + tmpName;
}

// ---------------------------------------------------------------------------
// PropagateDownloadFile: start, preparation and the transfer

PropagateDownloadFile::PropagateDownloadFile(TandrelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

qint64 PropagateDownloadFile::committedDiskSpace() const
{
    if (_state != Running) {
        return 0;
    }
    // Bytes already on the disk need no reserve: of 1000 bytes, with 400 resumed and 250 received,
    // 350 are still to come. The lower bound covers a body longer than announced.
    return qBound(qint64(0), _item->_size - _resumeStart - _receivedBytes, _item->_size);
}

void PropagateDownloadFile::start()
{
    if (propagator()->_abortRequested) {
        return;
    }
    // start() can run a second time, after a failed direct download, and then has to decide this
    // afresh.
    _isEncrypted = false;
    qCDebug(lcPropagateDownload) << _item->_file << propagator()->_activeJobList.count();

    // "a/b/c.txt" has the parent "a/b"; an item at the top has an empty one.
    const int slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash >= 0 ? _item->_file.left(slash) : QString();
    SyncJournalFileRecord parentRecord;
    if (!propagator()->_journal->getFileRecord(parentPath, &parentRecord)) {
        qCWarning(lcPropagateDownload) << "Could not get file from local DB" << parentPath;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(parentPath),
             ErrorCategory::GenericError);
        return;
    }

    // Encryption belongs to the folder, so the parent's record decides whether metadata must be
    // fetched first.
    if (propagator()->account()->capabilities().clientSideEncryptionAvailable() && parentRecord.isValid()
        && parentRecord.isE2eEncrypted()) {
        _encryptedDownload = new PropagateDownloadEncrypted(propagator(), _item, this);
        connect(_encryptedDownload, &PropagateDownloadEncrypted::fileMetadataFound, this, [this] {
            // Set before going on, because startRequest chooses the remote name by it and leaves
            // out the length check and the running hash.
            _isEncrypted = true;
            startAfterIsEncryptedIsChecked();
        });
        connect(_encryptedDownload, &PropagateDownloadEncrypted::failed, this, [this] {
            done(SyncFileItem::NormalError,
                 tr("File %1 cannot be downloaded because encryption information is missing.")
                     .arg(QDir::toNativeSeparators(_item->_file)),
                 ErrorCategory::GenericError);
        });
        _encryptedDownload->start();
        return;
    }
    startAfterIsEncryptedIsChecked();
}

void PropagateDownloadFile::startAfterIsEncryptedIsChecked()
{
    // The time for fetching encryption metadata is over by now and does not count towards the
    // slow-connection warning in updateMetadata.
    _transferTimer.start();
    Vfs *vfs = propagator()->syncOptions()._vfs.data();

    if (_item->_type == VorelEnums::ItemTypeVirtualFileDehydration) {
        dehydrate(vfs);
        return;
    }
    // With virtual files switched off the item is treated as an ordinary file and its content is
    // fetched.
    if (vfs->mode() == Vfs::Off && _item->_type == VorelEnums::ItemTypeVirtualFile) {
        qCWarning(lcPropagateDownload) << "ignored virtual file type of" << _item->_file;
        _item->_type = VorelEnums::ItemTypeFile;
    }
    // A placeholder whose name clashes goes on to startDownload, which turns it into a download of
    // the real content.
    if (_item->_type == VorelEnums::ItemTypeVirtualFile && !propagator()->localFileNameClash(_item->_file)) {
        createPlaceholder(vfs);
        return;
    }

    if (_deleteExistingFolder) {
        removeExistingFolder();
        // removeExistingFolder reports failure through done(), so the state is the only sign that
        // the item has ended.
        if (_state == Finished) {
            return;
        }
    }

    // Only logged: the answer may still bring a usable Last-Modified, and downloadFinished refuses
    // the file if it does not.
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
    }

    // Both sides changed but the sizes agree, so the contents may be equal and hashing the local
    // file can spare the transfer. For checksum types other than SHA and MD5 the modification
    // times have to agree as well.
    if (_item->_instruction == VorelEnums::VOREL_INSTRUCTION_CONFLICT && _item->_size == _item->_previousSize
        && !_item->_checksumHeader.isEmpty()
        && (_item->_checksumHeader.startsWith("SHA") || _item->_checksumHeader.startsWith("MD5:")
            || _item->_modtime == _item->_previousModtime)) {
        qCDebug(lcPropagateDownload) << _item->_file << "may not need download, computing checksum";
        auto *computeChecksum = new ComputeChecksum(this);
        computeChecksum->setChecksumType(parseChecksumHeaderType(_item->_checksumHeader));
        connect(computeChecksum, &ComputeChecksum::done, this, &PropagateDownloadFile::conflictChecksumComputed);
        // The item counts as active while it hashes; conflictChecksumComputed takes it off the
        // list again.
        propagator()->_activeJobList.append(this);
        computeChecksum->start(propagator()->fullLocalPath(_item->_file));
        return;
    }
    startDownload();
}

void PropagateDownloadFile::dehydrate(Vfs *vfs)
{
    const QString fsPath = propagator()->fullLocalPath(_item->_file);
    makeParentFolderModifiable(fsPath);
    // Dehydrating gives up the local content, so an edit made since the discovery has to be
    // noticed first. The item then ends softly and another sync deals with the edit.
    if (!localFileUnchangedSinceDiscovery(fsPath)) {
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
        return;
    }
    qCDebug(lcPropagateDownload) << "dehydrating file" << _item->_file;
    if (fsPath.endsWith(QLatin1String(".lnk"))) {
        const auto converted = vfs->convertToPlaceholder(fsPath, *_item, QString(), Vfs::AllMetadata);
        if (!converted) {
            // Only logged; whether the item fails is left to dehydratePlaceholder.
            qCCritical(lcPropagateDownload) << "error when converting a shortcut file to placeholder"
                                            << converted.error();
        }
    }
    const auto dehydrated = vfs->dehydratePlaceholder(*_item);
    if (!dehydrated) {
        done(SyncFileItem::NormalError, dehydrated.error(), ErrorCategory::GenericError);
        return;
    }
    // The old record goes before updateMetadata writes the new one. In the other order, a new
    // record under the same name would be deleted with it.
    if (!propagator()->_journal->deleteFileRecord(_item->_originalFile)) {
        qCWarning(lcPropagateDownload) << "could not delete file from local DB" << _item->_originalFile;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(_item->_originalFile),
             ErrorCategory::GenericError);
        return;
    }
    updateMetadata(false);
    // Null permissions are unknown ones and do not make the file read-only.
    if (!_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermission(RemotePermissions::PermWrite)) {
        FileSystem::setFileReadOnly(fsPath, true);
    }
}

void PropagateDownloadFile::createPlaceholder(Vfs *vfs)
{
    qCDebug(lcPropagateDownload) << "creating virtual file" << _item->_file;
    const QString fsPath = propagator()->fullLocalPath(_item->_file);
    // A read-only folder would refuse the new entry. done() gives the folder its old permissions
    // back, also after a failure.
    makeParentFolderModifiable(fsPath);
    const auto created = vfs->createPlaceholder(*_item);
    if (!created) {
        done(SyncFileItem::NormalError, created.error(), ErrorCategory::GenericError);
        return;
    }
    updateMetadata(false);
    if (!_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermission(RemotePermissions::PermWrite)) {
        FileSystem::setFileReadOnly(fsPath, true);
    }
}

void PropagateDownloadFile::removeExistingFolder()
{
    const QString existingDir = propagator()->fullLocalPath(_item->_file);
    // Nothing or no folder is there on disk; at most its records are left over.
    if (!QFileInfo(existingDir).isDir()) {
        forgetRemovedFolder();
        return;
    }
    QString notConfined;
    // The removal below is recursive, so the path must first prove to lie inside the sync folder.
    if (!FileSystem::isConfined(propagator()->localPath(), existingDir + QLatin1Char('/'), &notConfined)) {
        done(SyncFileItem::NormalError, notConfined, ErrorCategory::GenericError);
        return;
    }
    // The files that are as the journal has them go with the folder the server replaced;
    // anything else (an edit, a file new here or moved in) stays in a conflicted copy of the
    // folder. The records below go either way.
    const QString root = propagator()->localPath();
    // Refuses, with a reason, an entry that has no valid file record or no longer holds the
    // recorded content. Taking the root's length off the full path gives the relative path that
    // the journal uses.
    const auto removeUnchanged = [this, &root](const QString &entry, QString *errorString) {
        SyncJournalFileRecord record;
        if (!propagator()->_journal->getFileRecord(entry.mid(root.size()), &record) || !record.isValid()
            || record._type != VorelEnums::ItemTypeFile || !FileSystem::holdsRecordedContent(entry, record)) {
            *errorString = tr("The file is not as the last sync left it");
            return false;
        }
        return FileSystem::removeInside(root, entry, errorString);
    };
    const bool removed = FileSystem::removeRecursively(existingDir, {}, nullptr, {}, removeUnchanged);
    if (!propagator()->_journal->deleteFileRecord(_item->_file, true)) {
        qCWarning(lcPropagateDownload) << "could not delete the records below" << _item->_file;
    }
    if (removed) {
        return;
    }
    QString error;
    // Moves what is left aside, which frees the name for the download.
    if (!propagator()->createConflict(_item, _associatedComposite, &error)) {
        done(SyncFileItem::NormalError, error, ErrorCategory::GenericError);
        return;
    }
    // updateMetadata reports the item as a conflict because of this flag, even though the file
    // itself went in without one.
    _folderKeptAside = true;
}

// A run stopped after it removed the folder from disk, before its journal was written, left
// the folder's records: they go now, or nothing would ever visit them below the file again.
void PropagateDownloadFile::forgetRemovedFolder()
{
    SyncJournalFileRecord record;
    // A record that belongs to a file, not a folder, is left alone.
    if (!propagator()->_journal->getFileRecord(_item->_file, &record) || !record.isValid() || !record.isDirectory()) {
        return;
    }
    if (!propagator()->_journal->deleteFileRecord(_item->_file, true)) {
        qCWarning(lcPropagateDownload) << "could not delete the records below" << _item->_file;
    }
}

bool PropagateDownloadFile::localFileUnchangedSinceDiscovery(const QString &fileName) const
{
    // The quick test on size and time comes first. It cannot see an edit that kept both, which is
    // what the look at the content at the end is for.
    if (!FileSystem::verifyFileUnchanged(fileName, _item->_previousSize, _item->_previousModtime)) {
        return false;
    }
    if (_item->_instruction == VorelEnums::VOREL_INSTRUCTION_CONFLICT) {
        return true; // found changed already: it is replaced only where it equals the download
    }
    SyncJournalFileRecord record;
    // The record can vouch only for the file that the discovery saw. If type, size or time differ,
    // its content says nothing about this file and the quick test's answer stands.
    if (!propagator()->_journal->getFileRecord(_item->_file, &record) || !record.isValid()
        || record._type != VorelEnums::ItemTypeFile || record._fileSize != _item->_previousSize
        || record._modtime != _item->_previousModtime) {
        return true;
    }
    return FileSystem::holdsRecordedContent(fileName, record);
}

void PropagateDownloadFile::conflictChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    propagator()->_activeJobList.removeOne(this);
    // The header holds type and value, so equality means the same algorithm and the same digest. A
    // failed computation does not match either and leads to a normal download.
    if (makeChecksumHeader(checksumType, checksum) != _item->_checksumHeader) {
        startDownload();
        return;
    }

    qCDebug(lcPropagateDownload) << _item->_file << "remote and local checksum match";
    if (_item->_modtime <= 0) {
        failWithInvalidModTime();
        return;
    }
    const QString fn = propagator()->fullLocalPath(_item->_file);
    // The content is the same, so nothing is transferred; the local file only takes over the
    // server's time.
    if (_item->_modtime != _item->_previousModtime) {
        qCDebug(lcPropagateDownload) << "setModTime" << fn << _item->_modtime;
        QString error;
        if (!FileSystem::setModTimeInside(propagator()->localPath(), fn, _item->_modtime, &error)) {
            done(SyncFileItem::NormalError, error, ErrorCategory::GenericError);
            return;
        }
        emit propagator()->touchedFile(fn);
    }
    // Read back from the disk, since a file system may store a time more coarsely than it was
    // given, and the journal should hold what the next look at the file will find.
    _item->_modtime = FileSystem::getModTime(fn);
    if (_item->_modtime <= 0) {
        failWithInvalidModTime();
        return;
    }
    updateMetadata(false);
}

void PropagateDownloadFile::failWithInvalidModTime()
{
    // Only reports: a caller that has a temporary file removes it before calling this.
    qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
    done(SyncFileItem::NormalError,
         tr("File %1 has invalid modified time reported by server. Do not save it.")
             .arg(QDir::toNativeSeparators(_item->_file)),
         ErrorCategory::GenericError);
}

void PropagateDownloadFile::startDownload()
{
    // Asked again because hashing the local file may have taken a while since start().
    if (propagator()->_abortRequested) {
        return;
    }
    Vfs *vfs = propagator()->syncOptions()._vfs.data();

    if (propagator()->localFileNameClash(_item->_file)) {
        // downloadFinished reads this instruction and hands the download to
        // createCaseClashConflict instead of moving it over the other file.
        _item->_instruction = VorelEnums::VOREL_INSTRUCTION_CASE_CLASH_CONFLICT;
        qCInfo(lcPropagateDownload) << "setting instruction to" << _item->_instruction << _item->_file;
        // The conflict needs real content, so the placeholder becomes a download and loses its
        // suffix: with a suffix of ".x", "a.txt.x" becomes "a.txt".
        if (_item->_type == VorelEnums::ItemTypeVirtualFile) {
            _item->_type = VorelEnums::ItemTypeVirtualFileDownload;
            qCInfo(lcPropagateDownload) << "setting type to" << _item->_type << _item->_file;
            if (vfs->mode() == Vfs::WithSuffix && _item->_file.endsWith(vfs->fileSuffix())) {
                _item->_file.chop(vfs->fileSuffix().size());
            }
        }
    }

    propagator()->reportProgress(*_item, 0);

    const SyncJournalDb::DownloadInfo info = propagator()->_journal->getDownloadInfo(_item->_file);
    // Only a file that this client made, and whose inode it recorded, is continued.
    const bool resumable = info._valid && info._etag == _item->_etag && info._inode != 0;
    // A record of another version, or one without an inode, cannot be continued. The file goes
    // before its record, so that a run killed in between still finds the name.
    if (info._valid && !resumable) {
        FileSystem::removeInside(propagator()->localPath(), propagator()->fullLocalPath(info._tmpfile));
        propagator()->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
    }
    bool resuming = false;
    if (resumable) {
        const Reopened reopened = reopenTemporaryFile(info);
        // done() has been called already. The remaining answer, No, means that the file is gone
        // and a new one is made below.
        if (reopened == Reopened::Failed) {
            return;
        }
        resuming = reopened == Reopened::Yes;
    }
    if (!resuming && !createTemporaryFile()) {
        return;
    }
    // With this ETag the job refuses to append the tail of another version.
    const QByteArray expectedEtag = resuming ? info._etag : QByteArray();

    // What is on the disk decides the offset: 400 bytes present mean that the request asks from
    // byte 400 on.
    _resumeStart = resuming ? _tmpFile.size() : 0;
    // The transfer was complete but the file was not installed. Asking for a range that starts at
    // the end of the file would only bring a 416.
    if (_resumeStart > 0 && _resumeStart == _item->_size) {
        qCInfo(lcPropagateDownload) << "File is already complete, no need to download";
        closeTemporaryFile();
        // The finished file of an earlier run is still checked against the server's checksum.
        auto *validator = new ValidateChecksumHeader(this);
        connect(validator, &ValidateChecksumHeader::validated, this,
                &PropagateDownloadFile::transmissionChecksumValidated);
        connect(validator, &ValidateChecksumHeader::validationFailed, this,
                [this](const QString &errorMsg) { checksumValidateFailedAbortDownload(errorMsg); });
        validator->start(_tmpFile.fileName(), _item->_checksumHeader);
        return;
    }
    // Hidden while it is incomplete; downloadFinished shows the file again under its final name.
    FileSystem::setFileHidden(_tmpFilePath, true);

    const auto diskSpace = propagator()->diskSpaceCheck();
    if (diskSpace != TandrelPropagator::DiskSpaceOk) {
        // A partial file is kept for a later run to continue. A new one is still empty, so it goes
        // together with its record.
        if (_resumeStart == 0) {
            closeTemporaryFile();
            removeTemporaryFile();
            propagator()->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
        }
        // Going below the configured reserve ends only this item with a detail error; the other
        // case, below the critical limit, is reported as fatal.
        if (diskSpace == TandrelPropagator::DiskSpaceFailure) {
            done(SyncFileItem::DetailError, tr("The download would reduce free local disk space below the limit"),
                 ErrorCategory::GenericError);
            emit propagator()->insufficientLocalStorage();
        } else {
            done(SyncFileItem::FatalError,
                 tr("Free space on disk is less than %1").arg(Utility::octetsToString(criticalFreeSpaceLimit())),
                 ErrorCategory::GenericError);
        }
        return;
    }

    startRequest(expectedEtag);
}

void PropagateDownloadFile::useTemporaryFile(const QString &relativePath)
{
    _tmpFilePath = propagator()->fullLocalPath(relativePath);
    _tmpFile.setFileName(_tmpFilePath);
    // 0 stands for an unknown inode until the file is created or reopened.
    _tmpFileInode = 0;
}

bool PropagateDownloadFile::createTemporaryFile()
{
    // A new download never continues a file it did not write: a name that is taken is drawn
    // again, and the file is only ever made anew.
    QString tmpFileName;
    // If the tenth name is taken too it is used all the same, and createFile then decides.
    for (int attempt = 0; attempt < 10; ++attempt) {
        tmpFileName = createDownloadTmpFileName(_item->_file);
        if (!QFileInfo::exists(propagator()->fullLocalPath(tmpFileName))) {
            break;
        }
    }
    useTemporaryFile(tmpFileName);
    FileSystem::ConfinedFolder folder(propagator()->localPath(), _tmpFilePath);
    if (!folder.isValid()) {
        failWithTemporaryFile(folder);
        return false;
    }
    makeParentFolderModifiable(_tmpFilePath);

    // The attempt is recorded before the temporary file is made: a run killed in between
    // leaves no file that the journal does not name, and the next run removes it. The file's
    // inode, which a resumed download checks, is recorded once the file exists.
    SyncJournalDb::DownloadInfo pending;
    pending._tmpfile = tmpFileName;
    pending._etag = _item->_etag;
    pending._valid = true;
    propagator()->_journal->setDownloadInfo(_item->_file, pending);
    // The commit matters as much as the entry: without it a killed process would take the record
    // along and leave the file behind.
    propagator()->_journal->commit(QStringLiteral("download file start"));
    if (!folder.createFile(&_tmpFile, &_tmpFileInode)) {
        qCWarning(lcPropagateDownload) << "could not create temporary file" << _tmpFilePath;
        // No file was made, so the record announced above must not stay.
        propagator()->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
        done(SyncFileItem::NormalError, folder.errorString(), ErrorCategory::GenericError);
        return false;
    }
    // startDownload continues only records whose inode is not 0; this second entry makes the file
    // resumable.
    pending._inode = _tmpFileInode;
    propagator()->_journal->setDownloadInfo(_item->_file, pending);
    propagator()->_journal->commit(QStringLiteral("download file created"));
    return true;
}

PropagateDownloadFile::Reopened PropagateDownloadFile::reopenTemporaryFile(const SyncJournalDb::DownloadInfo &info)
{
    useTemporaryFile(info._tmpfile);
    FileSystem::ConfinedFolder folder(propagator()->localPath(), _tmpFilePath);
    // The folder can be reached and the file is not in it. This is no error: the record is dropped
    // and the caller makes a new file.
    if (folder.isValid() && !folder.hasEntry()) {
        propagator()->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
        return Reopened::No;
    }
    if (folder.isValid()) {
        makeParentFolderModifiable(_tmpFilePath);
    }
    // The inode recorded at creation goes along, so that another file under the same name is not
    // continued. A folder that is not valid gets here too and is reported through the same failure
    // path.
    if (!folder.openToAppend(&_tmpFile, info._inode)) {
        qCWarning(lcPropagateDownload) << "could not open temporary file" << _tmpFilePath;
        failWithTemporaryFile(folder);
        return Reopened::Failed;
    }
    _tmpFileInode = info._inode;
    return Reopened::Yes;
}

void PropagateDownloadFile::failWithTemporaryFile(const FileSystem::ConfinedFolder &folder)
{
    // Looks at the disk anew and does not rely on the folder passed in, which may have been opened
    // before the removal.
    if (temporaryFileRemoved()) {
        // The user removed or moved the file's folder, or removed the file, while it came:
        // nothing is wrong with the server's file, and the next run sees what the user left.
        // The download's record stays, for that run to remove the file where a move took it.
        qCInfo(lcPropagateDownload) << "The temporary file of" << _item->_file << "was removed during the download";
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError,
            tr("%1 was not saved: its folder or its temporary file was moved or removed during the download. The "
               "next sync looks at it again.")
                .arg(QDir::toNativeSeparators(_item->_file)),
            ErrorCategory::GenericError);
        return;
    }
    if (folder.isValid()) {
        // Something else took the temporary file's place: it is neither used nor removed, and
        // the next run downloads into a new file.
        propagator()->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
    }
    done(SyncFileItem::NormalError, folder.errorString(), ErrorCategory::GenericError);
}

bool PropagateDownloadFile::temporaryFileRemoved() const
{
    FileSystem::ConfinedFolder folder(propagator()->localPath(), _tmpFilePath);
    // A missing folder counts as a removed file; a folder that is not valid for another reason
    // does not.
    return folder.isValid() ? !folder.hasEntry() : folder.isFolderMissing();
}

void PropagateDownloadFile::closeTemporaryFile()
{
    // A file opened through its descriptor forgets its name: it gets it back for what reads
    // it by name later.
    _tmpFile.close();
    _tmpFile.setFileName(_tmpFilePath);
}

void PropagateDownloadFile::removeTemporaryFile()
{
    FileSystem::removeInside(propagator()->localPath(), _tmpFilePath);
}

QUrl PropagateDownloadFile::usableDirectDownloadUrl() const
{
    if (_item->_directDownloadUrl.isEmpty()) {
        return {};
    }
    const QUrl url(_item->_directDownloadUrl, QUrl::StrictMode);
    const QString accountScheme = propagator()->account()->url().scheme();
    // https is accepted for each account, any other scheme only if the account itself uses it. The
    // content thus does not travel over a weaker connection than the rest of the sync.
    const bool schemeOk = url.scheme() == QLatin1String("https") || url.scheme() == accountScheme;
    if (!url.isValid() || url.host().isEmpty() || !schemeOk) {
        qCWarning(lcPropagateDownload) << "Refusing the direct download URL of" << _item->_file
                                       << "scheme:" << url.scheme();
        // An empty URL sends startRequest the usual way through WebDAV.
        return {};
    }
    return url;
}

void PropagateDownloadFile::startRequest(const QByteArray &expectedEtag)
{
    QMap<QByteArray, QByteArray> headers;
    const QUrl directUrl = usableDirectDownloadUrl();
    if (directUrl.isEmpty()) {
        // The request for an encrypted file has to use its encrypted name, not the readable one.
        const QString remotePath = _isEncrypted ? _item->_encryptedFileName : _item->_file;
        _job = new GETFileJob(propagator()->account(), propagator()->fullRemotePath(remotePath), &_tmpFile, headers,
                              expectedEtag, _resumeStart, this);
    } else {
        qCInfo(lcPropagateDownload) << "directDownloadUrl given for " << _item->_file << HttpLogger::urlText(directUrl);
        if (!_item->_directDownloadCookies.isEmpty()) {
            headers["Cookie"] = _item->_directDownloadCookies.toUtf8();
        }
        // slotGetFinished reads this to make one more attempt through WebDAV after a failure.
        _directDownloadTried = true;
        _job = new GETFileJob(propagator()->account(), directUrl, &_tmpFile, headers, expectedEtag, _resumeStart,
                              this);
    }
    // With a negative, unknown size no length is announced to the job.
    if (_item->_size >= 0) {
        _job->setDecompressionThresholdBase(_item->_size);
        // The listing gives an encrypted file's plain size, not the size of what is sent.
        if (!_isEncrypted) {
            _job->setExpectedContentLength(_item->_size - _resumeStart);
        }
    }
    if (!_isEncrypted) {
        // What is written is the content itself: hash it on the way instead of reading it again.
        _job->setStreamedChecksumType(propagator()->account()->capabilities().preferredUploadChecksumType());
    }
    _job->setBandwidthManager(&propagator()->_bandwidthManager);
    connect(_job.data(), &GETFileJob::finishedSignal, this, &PropagateDownloadFile::slotGetFinished);
    connect(_job.data(), &GETFileJob::downloadProgress, this, &PropagateDownloadFile::slotDownloadProgress);
    // Paired with the removal in slotGetFinished. This runs once for each request, so also for
    // each resumed piece.
    propagator()->_activeJobList.append(this);
    _job->start();
}

void PropagateDownloadFile::slotDownloadProgress(qint64 received, qint64)
{
    if (!_job) {
        return;
    }
    // The count starts at 0 with each reply; the resumed part is added for the report, and
    // committedDiskSpace subtracts both.
    _receivedBytes = received;
    propagator()->reportProgress(*_item, _resumeStart + received);
}

void PropagateDownloadFile::abort(PropagatorJob::AbortType abortType)
{
    // The aborted reply ends in slotGetFinished, which keeps a partial file that has content for a
    // later run.
    if (_job && _job->reply()) {
        _job->reply()->abort();
    }
    if (abortType == AbortType::Asynchronous) {
        emit abortFinished();
    }
}

void PropagateDownloadFile::discardTemporaryFile()
{
    // Closed first, because Windows may refuse to delete an open file. The record goes last, so
    // the file keeps its name in the journal until it is gone.
    closeTemporaryFile();
    removeTemporaryFile();
    propagator()->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
}

// An item that ends without a transfer of its own (the local file already had the
// content, or became a placeholder) may still have the temporary file of an earlier,
// interrupted run: it goes with the record, or nothing would ever remove it. After an
// installation the file named is the one just moved into place, and is left alone.
void PropagateDownloadFile::forgetDownloadRecord()
{
    const SyncJournalDb::DownloadInfo info = propagator()->_journal->getDownloadInfo(_item->_file);
    const QString recordedTmpFile = propagator()->fullLocalPath(info._tmpfile);
    if (info._valid && recordedTmpFile != _tmpFilePath) {
        FileSystem::removeInside(propagator()->localPath(), recordedTmpFile);
    }
    propagator()->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
}

void PropagateDownloadFile::slotGetFinished()
{
    propagator()->_activeJobList.removeOne(this);
    GETFileJob *job = _job;
    ASSERT(job);
    QNetworkReply *reply = job->reply();

    // Without an HTTP answer this is 0, which the tests below take neither for a success nor for a
    // refusal.
    _item->_httpErrorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_requestId = job->requestId();

    const QNetworkReply::NetworkError err = reply->error();
    // Closing writes out what is still buffered, so the sizes read below are right, and the file
    // can be reopened, moved or removed.
    closeTemporaryFile();
    if (err != QNetworkReply::NoError) {
        // True means that the item is taken care of: either the next request is running or done()
        // has been called.
        if (resumeCutBody(*job, err)) {
            return;
        }
        if (isTransportError(err) && _item->_httpErrorCode / 100 == 2 && job->errorStatus() == SyncFileItem::NoStatus) {
            // The status line was the server's yes; what failed is the connection under the
            // body, no refusal of the server to wait out.
            _item->_httpErrorCode = 0;
        }
        // The server cannot serve the range, for instance because its file has become shorter. The
        // partial file is dropped below, so the next sync asks for the whole.
        const bool badRange = job->resumeStart() > 0 && _item->_httpErrorCode == 416;
        if (badRange) {
            qCWarning(lcPropagateDownload) << "server replied 416 to our range request, trying again without";
            propagator()->_anotherSyncNeeded = true;
        }
        const bool fileNotFound = _item->_httpErrorCode == 404;
        if (fileNotFound) {
            qCWarning(lcPropagateDownload) << "server replied 404, assuming file was deleted";
        } else if (_item->_httpErrorCode == 423) {
            qCWarning(lcPropagateDownload) << "server replied 423, file is Locked";
        }

        // After other errors a partial file with content stays, together with its record, and can
        // be resumed.
        if ((_tmpFile.exists() && _tmpFile.size() == 0) || badRange || fileNotFound) {
            discardTemporaryFile();
        }

        // A cancelled transfer is not tried again: it was stopped from this side. Without the URL
        // the second start() uses WebDAV, so it cannot come back to this branch.
        if (_directDownloadTried && err != QNetworkReply::OperationCanceledError) {
            qCWarning(lcPropagateDownload) << "Direct download of" << _item->_file
                                           << "failed, retrying through the server's WebDAV";
            _item->_directDownloadUrl.clear();
            _directDownloadTried = false;
            start();
            return;
        }

        // The first matching case wins, so a text that is attached to the reply goes before what
        // the status would say.
        const QVariant customSoftError = reply->property("tandrel-custom-soft-error-string");
        if (customSoftError.isValid()) {
            job->setErrorString(customSoftError.toString());
            job->setErrorStatus(SyncFileItem::SoftError);
        } else if (badRange) {
            job->setErrorStatus(SyncFileItem::SoftError);
        } else if (fileNotFound) {
            job->setErrorString(tr("File was deleted from server"));
            job->setErrorStatus(SyncFileItem::SoftError);
            // Has the next run ask the server about this path again.
            propagator()->_journal->schedulePathForRemoteDiscovery(_item->_file);
        } else if (job->errorStatus() == SyncFileItem::NormalError && changedSinceDiscovery(*job)) {
            // Not a fault to wait out: the next run lists the new version and fetches it.
            qCInfo(lcPropagateDownload) << _item->_file << "changed on the server during the download";
            job->setErrorString(tr("The file changed on the server during the download; the next sync fetches it."));
            job->setErrorStatus(SyncFileItem::SoftError);
            propagator()->_journal->schedulePathForRemoteDiscovery(_item->_file);
            propagator()->_anotherSyncNeeded = true;
        }

        QByteArray errorBody;
        // From 400 on the body may hold the server's explanation. It is kept for classifyError
        // too.
        const QString errorString =
            _item->_httpErrorCode >= 400 ? job->errorStringParsingBody(&errorBody) : job->errorString();
        SyncFileItem::Status status = job->errorStatus();
        // A status set by the job or by the cases above stands; only without one do the network
        // error and the HTTP code decide.
        if (status == SyncFileItem::NoStatus) {
            status = classifyError(err, _item->_httpErrorCode, &propagator()->_anotherSyncNeeded, errorBody);
        }
        done(status, errorString, errorCategoryFromNetworkError(err));
        return;
    }

    if (_item->_httpErrorCode / 100 == 3) {
        // A redirect the request layer did not follow: its body is not the file.
        discardTemporaryFile();
        done(SyncFileItem::NormalError,
             job->redirectRefused() ? job->errorString()
                                    : tr("The server answered with a redirect that was not followed (HTTP %1).")
                                          .arg(_item->_httpErrorCode),
             ErrorCategory::GenericError);
        return;
    }

    // What is read of the file from here on is read by its name: it must still be the file the
    // body went into.
    if (FileSystem::ConfinedFolder folder(propagator()->localPath(), _tmpFilePath); !folder.isFile(_tmpFileInode)) {
        failWithTemporaryFile(folder);
        return;
    }
    _item->_responseTimeStamp = job->responseTimestamp();
    // Empty after a direct download, whose ETag the job dropped: the item then keeps the one it
    // had.
    if (!job->etag().isEmpty()) {
        _item->_etag = parseEtag(job->etag().constData());
    }
    // Without a time in the answer the item keeps the one it had.
    if (job->lastModified()) {
        _item->_modtime = job->lastModified();
        if (_item->_modtime <= 0) {
            qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
        }
    }

    // This compares the file with the reply's own header; the two checks after it compare with the
    // size the server listed. Each one that fails has already ended the item.
    if (!bodySizeChecksPassed(reply)) {
        return;
    }
    // An empty body that came without a Content-Length passes the check above and is caught here.
    if (_tmpFile.size() == 0 && _item->_size > 0) {
        removeTemporaryFile();
        done(SyncFileItem::NormalError,
             tr("The downloaded file is empty, but the server said it should have been %1.")
                 .arg(Utility::octetsToString(_item->_size)),
             ErrorCategory::GenericError);
        return;
    }
    if (!sizeMatchesListing()) {
        return;
    }

    readConflictRecord(reply);

    auto *validator = new ValidateChecksumHeader(this);
    connect(validator, &ValidateChecksumHeader::validated, this, &PropagateDownloadFile::transmissionChecksumValidated);
    connect(validator, &ValidateChecksumHeader::validationFailed, this, &PropagateDownloadFile::slotChecksumFail);
    QByteArray checksumHeader = findBestChecksum(reply->rawHeader("TD-Checksum"));
    const QByteArray contentMd5 = reply->rawHeader("Content-MD5");
    // Only a fallback. The prefix gives the bare value the form of type, colon and value that
    // TD-Checksum has.
    if (checksumHeader.isEmpty() && !contentMd5.isEmpty()) {
        checksumHeader = "MD5:" + contentMd5;
    }
    // Empty unless the hash covers the whole file. Kept in a member because
    // transmissionChecksumValidated may use it as the content checksum.
    _streamedChecksum = job->takeStreamedChecksum(_tmpFile.size());
    if (!_streamedChecksum.first.isEmpty()) {
        qCDebug(lcPropagateDownload) << "Checksum" << _streamedChecksum.first << "of" << _item->_file
                                     << "computed while downloading";
    }
    validator->start(_tmpFile.fileName(), checksumHeader, _streamedChecksum.first, _streamedChecksum.second);
}

bool PropagateDownloadFile::resumeCutBody(const GETFileJob &job, QNetworkReply::NetworkError error)
{
    // Only a connection closed by the other side in the middle of a good answer qualifies. A
    // status that is set means the job itself stopped the transfer, and without an ETag nothing
    // shows that the rest belongs to the same version.
    if (error != QNetworkReply::RemoteHostClosedError || _item->_httpErrorCode / 100 != 2
        || job.errorStatus() != SyncFileItem::NoStatus || job.etag().isEmpty() || propagator()->_abortRequested) {
        return false;
    }
    const qint64 received = _tmpFile.size();
    // Each attempt must have brought new bytes: resumed at 400 and still at 400, the next one
    // would only repeat the last.
    if (received <= job.resumeStart() || _cutBodyResumes >= maxCutBodyResumes) {
        return false;
    }
    ++_cutBodyResumes;
    qCInfo(lcPropagateDownload) << "The connection was cut after" << received << "bytes of" << _item->_file
                                << ", asking for the rest";
    FileSystem::ConfinedFolder folder(propagator()->localPath(), _tmpFilePath);
    // Opened through its folder and with its inode, so the rest goes into the very file that holds
    // the beginning.
    if (!folder.openToAppend(&_tmpFile, _tmpFileInode)) {
        failWithTemporaryFile(folder);
        // True although the resume failed: done() has been called, and the caller must not report
        // a second result.
        return true;
    }
    _resumeStart = received;
    // These bytes are part of the resume offset now; left here they would count twice in the
    // progress and in the disk space.
    _receivedBytes = 0;
    // The ETag of the reply that was cut, not the item's: the rest has to fit the bytes already
    // received.
    startRequest(job.etag());
    return true;
}

bool PropagateDownloadFile::bodySizeChecksPassed(QNetworkReply *reply)
{
    const QByteArray encoding = reply->rawHeader("content-encoding").toLower();
    // Here the header may give the size of the compressed body while the file holds the decoded
    // one, so the two cannot be compared.
    const bool compressedOverHttp2 = (encoding == "gzip" || encoding == "deflate")
        && reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
    if (compressedOverHttp2) {
        return true;
    }
    const bool hasLength = reply->hasRawHeader("Content-Length");
    const qint64 bodySize = reply->rawHeader("Content-Length").toLongLong();
    if (hasLength && _tmpFile.size() > 0 && bodySize == 0) {
        removeTemporaryFile();
        done(SyncFileItem::SoftError,
             QStringLiteral("Broken webserver returning empty content length for non-empty file on resume"),
             ErrorCategory::GenericError);
        return false;
    }
    // Resumed at 400 with 600 announced, the file must hold 1000 bytes. If it holds 900, only 500
    // came and the item ends softly; the partial file and its record stay, so the next run can go
    // on from there.
    if (bodySize > 0 && bodySize != _tmpFile.size() - _job->resumeStart()) {
        qCDebug(lcPropagateDownload) << bodySize << _tmpFile.size() << _job->resumeStart();
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError, tr("The file could not be downloaded completely."), ErrorCategory::GenericError);
        return false;
    }
    return true;
}

bool PropagateDownloadFile::changedSinceDiscovery(const GETFileJob &job) const
{
    // Without an ETag nothing is known and the file counts as unchanged. The header goes through
    // parseEtag, as it does where slotGetFinished stores it in the item.
    return !job.etag().isEmpty() && parseEtag(job.etag().constData()) != _item->_etag;
}

bool PropagateDownloadFile::sizeMatchesListing()
{
    // A body without a usable Content-Length (chunked, or decompressed on the way) is
    // measured once it is all there.
    if (_job->expectedContentLength() == -1 || _tmpFile.size() == _item->_size) {
        return true;
    }
    qCWarning(lcPropagateDownload) << "The downloaded file has" << _tmpFile.size() << "bytes, the server said"
                                   << _item->_size;
    // The record goes too, or the next run would resume a file of the wrong length.
    discardTemporaryFile();
    done(SyncFileItem::NormalError, GETFileJob::tr("We received an unexpected download Content-Length."),
         ErrorCategory::GenericError);
    return false;
}

void PropagateDownloadFile::readConflictRecord(QNetworkReply *reply)
{
    if (reply->rawHeader("TD-Conflict") != "1") {
        return;
    }
    // Collected while the reply is at hand; the journal gets it only once the file is in place, in
    // downloadFinished.
    _conflictRecord._path = _item->_file.toUtf8();
    _conflictRecord._basePath = reply->rawHeader("TD-ConflictInitialBasePath");
    _conflictRecord._baseFileId = reply->rawHeader("TD-ConflictBaseFileId");
    _conflictRecord._baseEtag = reply->rawHeader("TD-ConflictBaseEtag");
    // Without the header the field keeps its default and is not overwritten with the 0 that an
    // empty value would give.
    if (reply->hasRawHeader("TD-ConflictBaseMtime")) {
        _conflictRecord._baseModtime = reply->rawHeader("TD-ConflictBaseMtime").toLongLong();
    }
}

// ---------------------------------------------------------------------------
// Validation and installation

void PropagateDownloadFile::slotChecksumFail(const QString &errorMsg, const QByteArray &calculatedChecksumType,
                                             const QByteArray &calculatedChecksum,
                                             ValidateChecksumHeader::FailureReason reason)
{
    // Only for a mismatch can the server's stored checksum be the outdated side. Then it is asked
    // to compute it again, and an agreement with the file just received lets the download go on.
    if (reason != ValidateChecksumHeader::ChecksumMismatch
        || !propagator()->account()->isChecksumRecalculateRequestSupported()) {
        checksumValidateFailedAbortDownload(errorMsg);
        return;
    }
    const QByteArray newExpectedHeader = calculatedChecksumType + ':' + calculatedChecksum;
    const QString remotePath =
        propagator()->fullRemotePath(_isEncrypted ? _item->_encryptedFileName : _item->_file);
    auto *job = new SimpleFileJob(propagator()->account(), remotePath, this);
    connect(job, &SimpleFileJob::finishedSignal, this, [this, newExpectedHeader, errorMsg](QNetworkReply *reply) {
        processChecksumRecalculate(reply, newExpectedHeader, errorMsg);
    });
    qCWarning(lcPropagateDownload) << "Checksum validation has failed for file:" << remotePath
                                   << " Requesting checksum recalculation on the server...";
    QNetworkRequest request;
    // Only the type is named and not the value found here, so the answer is a result of the
    // server's own.
    request.setRawHeader("X-Recalculate-Hash", calculatedChecksumType);
    job->startRequest("PATCH", request);
}

void PropagateDownloadFile::processChecksumRecalculate(QNetworkReply *reply, const QByteArray &expectedHeader,
                                                       const QString &errorMsg)
{
    if (reply->error() != QNetworkReply::NoError) {
        qCCritical(lcPropagateDownload) << "Checksum recalculation has failed for file:"
                                        << HttpLogger::urlText(reply->url())
                                        << " Recalculation request has finished with error:"
                                        << HttpLogger::redactSecrets(reply->errorString());
        checksumValidateFailedAbortDownload(errorMsg);
        return;
    }
    const QByteArray received = reply->rawHeader("TD-Checksum");
    const QList<QByteArray> parts = received.split(':');
    // Type and value both have to agree; the download then goes on as if the first validation had
    // passed.
    if (received == expectedHeader && parts.size() >= 2) {
        transmissionChecksumValidated(parts.first(), parts.last());
        return;
    }
    qCCritical(lcPropagateDownload) << "Checksum recalculation has failed for file:"
                                    << HttpLogger::urlText(reply->url()) << " "
                                    << "TD-Checksum"
                                    << " received is:" << received;
    checksumValidateFailedAbortDownload(errorMsg);
}

void PropagateDownloadFile::checksumValidateFailedAbortDownload(const QString &errorMsg)
{
    // A file with the wrong content must not be resumed: it goes with its record, and the next run
    // starts at byte 0.
    removeTemporaryFile();
    propagator()->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
    propagator()->_anotherSyncNeeded = true;
    done(SyncFileItem::SoftError, errorMsg, ErrorCategory::GenericError);
}

void PropagateDownloadFile::transmissionChecksumValidated(const QByteArray &checksumType, const QByteArray &checksum)
{
    const QByteArray contentChecksumType = propagator()->account()->capabilities().preferredUploadChecksumType();
    // The journal should hold a checksum of the type used for uploads. If the one just validated
    // has that type, or none is preferred, it serves without another pass.
    if (contentChecksumType == checksumType || contentChecksumType.isEmpty()) {
        contentChecksumComputed(checksumType, checksum);
        return;
    }
    // The type is all there is to compare: takeStreamedChecksum gave a value only if the hash
    // covered the whole file.
    if (_streamedChecksum.first == contentChecksumType) {
        contentChecksumComputed(_streamedChecksum.first, _streamedChecksum.second);
        return;
    }
    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(contentChecksumType);
    connect(computeChecksum, &ComputeChecksum::done, this, &PropagateDownloadFile::contentChecksumComputed);
    // Neither checksum at hand has the wanted type, so the file is read once more.
    computeChecksum->start(_tmpFile.fileName());
}

void PropagateDownloadFile::contentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    _item->_checksumHeader = makeChecksumHeader(checksumType, checksum);

    const QString localFile = propagator()->fullLocalPath(_item->_file);
    SyncJournalFileRecord record;
    // The same modification time with another ETag suggests that only metadata changed on the
    // server. The local file is then hashed and kept if it has this content. A conflict is left
    // out, as its local file is known to differ from the record.
    const bool serverOnlyChangedEtag = _item->_instruction != VorelEnums::VOREL_INSTRUCTION_CONFLICT
        && FileSystem::fileExists(localFile) && propagator()->_journal->getFileRecord(_item->_file, &record)
        && record.isValid() && record._modtime == _item->_modtime && record._etag != _item->_etag
        && _item->_type == VorelEnums::ItemTypeFile;
    if (serverOnlyChangedEtag) {
        auto *computeChecksum = new ComputeChecksum(this);
        computeChecksum->setChecksumType(checksumType);
        connect(computeChecksum, &ComputeChecksum::done, this,
                &PropagateDownloadFile::localFileContentChecksumComputed);
        computeChecksum->start(localFile);
        return;
    }
    finalizeDownload();
}

void PropagateDownloadFile::localFileContentChecksumComputed(const QByteArray &checksumType,
                                                             const QByteArray &checksum)
{
    if (makeChecksumHeader(checksumType, checksum) == _item->_checksumHeader) {
        // The local file already has this content: keep it.
        removeTemporaryFile();
        // Records the new ETag, and clears the download record that named the file just removed.
        updateMetadata(false);
        return;
    }
    finalizeDownload();
}

void PropagateDownloadFile::finalizeDownload()
{
    if (_isEncrypted && _encryptedDownload) {
        if (!_encryptedDownload->decryptFile(_tmpFile)) {
            done(SyncFileItem::NormalError, _encryptedDownload->errorString(), ErrorCategory::GenericError);
            return;
        }
        // The plain text is in a file of its own beside the cipher text's.
        _tmpFilePath = _tmpFile.fileName();
        // The later checks compare inodes, so they need the one of the plain text file and not
        // that of the cipher text.
        _tmpFileInode = FileSystem::ConfinedFolder(propagator()->localPath(), _tmpFilePath).fileInode();
    }
    downloadFinished();
}

void PropagateDownloadFile::downloadFinished()
{
    // An open file could hold bytes not yet written out, and Windows may refuse to rename it.
    ASSERT(!_tmpFile.isOpen());
    const QString fn = propagator()->fullLocalPath(_item->_file);

    if (_item->_modtime <= 0) {
        removeTemporaryFile();
        failWithInvalidModTime();
        return;
    }
    // Everything that changes the temporary file or moves it goes through its folder, reached
    // anew from the sync folder's root: a folder that became a link since the download began
    // leads nowhere outside.
    FileSystem::ConfinedFolder folder(propagator()->localPath(), _tmpFilePath);
    FileSystem::ConfinedFolder target(propagator()->localPath(), fn);
    qCDebug(lcPropagateDownload) << "setModTime" << _tmpFilePath << _item->_modtime;
    // The last argument takes back the time as the file now has it, hence the second test for a
    // time that is not positive.
    if (!folder.setModTime(_tmpFileInode, _item->_modtime, &_item->_modtime)) {
        failWithTemporaryFile(folder);
        return;
    }
    if (_item->_modtime <= 0) {
        removeTemporaryFile();
        failWithInvalidModTime();
        return;
    }

    // Asked again, since a clashing name may have appeared while the file was coming.
    if (propagator()->localFileNameClash(_item->_file)) {
        _item->_instruction = VorelEnums::VOREL_INSTRUCTION_CASE_CLASH_CONFLICT;
        qCInfo(lcPropagateDownload) << "setting instruction to" << _item->_instruction << _item->_file;
    }

    // With a case clash, a file system that ignores case finds the other file under this name, and
    // its permissions must not pass to the download.
    bool previousFileExists = FileSystem::fileExists(fn) && _item->_instruction != VorelEnums::VOREL_INSTRUCTION_CASE_CLASH_CONFLICT;
    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    if (previousFileExists) {
        const auto targetPermissions = target.permissions();
        // Taken over before the move, so that the file does not appear with other permissions in
        // between. Empty permissions are not copied, as they would make the file unreadable.
        if (targetPermissions != std::filesystem::perms::none && targetPermissions != folder.permissions()
            && !folder.setPermissions(_tmpFileInode, targetPermissions)) {
            failWithTemporaryFile(folder);
            return;
        }
        // Done under the temporary name, with the file to be replaced passed along, so the
        // conversion is over before the move.
        const auto converted = vfs->convertToPlaceholder(_tmpFile.fileName(), *_item, fn, Vfs::AllMetadata);
        if (!converted) {
            done(SyncFileItem::NormalError, converted.error(), ErrorCategory::GenericError);
            return;
        }
    }

    // Here only the user's own user lock leaves the file writable. updateMetadata applies the
    // state again under the final name, where the user's token lock counts as well.
    const bool lockedForTmp = _item->_locked == SyncFileItemEnums::LockStatus::LockedItem
        && !(_item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::UserLock
             && _item->_lockOwnerId == propagator()->account()->davUser());
    applyReadOnlyState(_tmpFile.fileName(), lockedForTmp);

    const bool isCaseClash = _item->_instruction == VorelEnums::VOREL_INSTRUCTION_CASE_CLASH_CONFLICT;
    // Two changed files that turn out to be equal are no conflict. The test for a folder goes
    // first, since the comparison of contents is meant for files.
    const bool isConflict = isCaseClash
        || (_item->_instruction == VorelEnums::VOREL_INSTRUCTION_CONFLICT && FileSystem::fileExists(fn)
            && (QFileInfo(fn).isDir() || !FileSystem::fileEquals(fn, _tmpFile.fileName())));
    if (isConflict) {
        if (isCaseClash) {
            qCInfo(lcPropagateDownload) << "downloading case clashed file" << _item->_file;
            const auto error = propagator()->createCaseClashConflict(_item, _tmpFile.fileName());
            if (error) {
                done(SyncFileItem::SoftError, *error, ErrorCategory::GenericError);
            } else {
                // The temporary file was handed to createCaseClashConflict, so only the record is
                // cleared here.
                propagator()->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
                done(SyncFileItem::FileNameClash,
                     tr("File %1 downloaded but it resulted in a local file name clash!")
                         .arg(QDir::toNativeSeparators(_item->_file)),
                     ErrorCategory::GenericError);
            }
            return;
        }
        QString error;
        if (!propagator()->createConflict(_item, _associatedComposite, &error)) {
            done(SyncFileItem::SoftError, error, ErrorCategory::GenericError);
            return;
        }
        // The old file has been moved aside, so there is nothing left at the target whose changes
        // could be lost.
        previousFileExists = false;
    }

    // The last look before the local file is replaced: an edit made during the download would be
    // lost otherwise. The temporary file and its record stay, so the next run need not fetch the
    // same version twice. A download that fills a placeholder is exempt, except in the Windows
    // mode.
    if (previousFileExists && (vfs->mode() == Vfs::WindowsCfApi || _item->_type != VorelEnums::ItemTypeVirtualFileDownload)
        && !localFileUnchangedSinceDiscovery(fn)) {
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
        return;
    }

    // Sent before the rename, so that a listener knows of the change before it shows on the disk.
    emit propagator()->touchedFile(fn);
    QString renameError;
    // Checked once more right before the move, because the steps in between reached the file by
    // its name.
    if (!folder.isFile(_tmpFileInode)) {
        failWithTemporaryFile(folder);
        return;
    }
    if (!folder.renameReplace(target)) {
        renameError = folder.errorString();
        qCWarning(lcPropagateDownload) << QStringLiteral("Rename failed: %1 => %2").arg(_tmpFilePath, fn);
        // A file held open by another program is announced with seenLockedFile. It asks for no
        // further sync, which could meet the same lock again.
        if (FileSystem::isFileLocked(fn, FileSystem::LockMode::SharedRead)) {
            emit propagator()->seenLockedFile(fn);
        } else {
            propagator()->_anotherSyncNeeded = true;
        }
        done(SyncFileItem::SoftError, renameError, ErrorCategory::GenericError);
        return;
    }
    FileSystem::setFileHidden(fn, false);
    // done() calls this again later and then finds the flag cleared.
    restoreParentFolder();

    // Measured on the disk, as this is the size that updateMetadata records and later runs compare
    // with.
    _item->_size = FileSystem::getSize(fn);
    if (_conflictRecord.isValid()) {
        propagator()->_journal->setConflictRecord(_conflictRecord);
    }

    if (vfs->mode() == Vfs::WithSuffix) {
        // The download has the bare name while the placeholder still stands under the one with the
        // suffix; it must go, or both would remain.
        if (_item->_type == VorelEnums::ItemTypeVirtualFileDownload && !moveSuffixPlaceholderAway()) {
            return;
        }
        // Only a state of the file's own: an online-only folder above it (the user may have
        // chosen it while this run fetched the file) is a wish for the next run to free it.
        if (propagator()->_journal->internalPinStates().rawForPath(_item->_file.toUtf8()) == PinState::OnlineOnly
            && !vfs->setPinState(_item->_file, PinState::Unspecified)) {
            qCWarning(lcPropagateDownload) << "Could not set pin state of" << _item->_file << "to unspecified";
        }
    }

    updateMetadata(isConflict);
}

bool PropagateDownloadFile::moveSuffixPlaceholderAway()
{
    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    const QString virtualFile = _item->_file + vfs->fileSuffix();
    const QString fsPath = propagator()->fullLocalPath(virtualFile);
    qCDebug(lcPropagateDownload) << "Download of previous virtual file finished" << fsPath;
    FileSystem::removeInside(propagator()->localPath(), fsPath);
    // File and record go together, or the journal would name a file that is no longer there.
    if (!propagator()->_journal->deleteFileRecord(virtualFile)) {
        qCWarning(lcPropagateDownload) << "could not delete file from local DB" << virtualFile;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(virtualFile),
             ErrorCategory::GenericError);
        return false;
    }
    const auto pin = propagator()->_journal->internalPinStates().rawForPath(virtualFile.toUtf8());
    // An inherited state is not the file's own and is not moved. An own one is copied to the new
    // name first and then taken off the old; a failure of either is only logged, as the content is
    // in place.
    if (pin && *pin != PinState::Inherited) {
        if (!vfs->setPinState(_item->_file, *pin)) {
            qCWarning(lcPropagateDownload) << "Could not set pin state of" << _item->_file;
        }
        if (!vfs->setPinState(virtualFile, PinState::Inherited)) {
            qCWarning(lcPropagateDownload) << "Could not set pin state of" << virtualFile << " to inherited";
        }
    }
    return true;
}

bool PropagateDownloadFile::isLockedForThisUser(bool tokenLocksCount) const
{
    if (_item->_locked != SyncFileItemEnums::LockStatus::LockedItem) {
        return false;
    }
    // A lock of this user does not bar the user from writing. With tokenLocksCount a token lock of
    // the same user counts as own too; a lock of any further type bars, whoever holds it.
    const bool ownLockType = _item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::UserLock
        || (tokenLocksCount && _item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::TokenLock);
    return !(ownLockType && _item->_lockOwnerId == propagator()->account()->davUser());
}

void PropagateDownloadFile::applyReadOnlyState(const QString &path, bool lockedForUser)
{
    // Only ever a regular file inside the sync folder, never what a link names.
    if (FileSystem::ConfinedFolder(propagator()->localPath(), path).fileInode() == 0) {
        qCWarning(lcPropagateDownload) << path << "is not a file inside the sync folder: its permissions stay";
        return;
    }
    // The lock goes before the permissions: a locked file becomes read-only even if the server
    // grants writing.
    if (lockedForUser) {
        qCDebug(lcPropagateDownload) << path << "file is locked: making it read only";
        FileSystem::setFileReadOnly(path, true);
        return;
    }
    // Unknown permissions leave the file writable.
    const bool readOnly = !_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermission(RemotePermissions::PermWrite);
    qCDebug(lcPropagateDownload) << path << "file is not locked: making it" << (readOnly ? "read only" : "read write");
    FileSystem::setFileReadOnlyWeak(path, readOnly);
}

void PropagateDownloadFile::updateMetadata(bool isConflict)
{
    const QString fn = propagator()->fullLocalPath(_item->_file);
    // The file's own record is written before the download record is dropped, so after a failure
    // here the journal still knows the temporary file.
    const auto result = propagator()->updateMetadata(*_item);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()),
             ErrorCategory::GenericError);
        return;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(_item->_file),
             ErrorCategory::GenericError);
        return;
    }

    forgetDownloadRecord();
    // Puts the new record and the cleared download record on the disk before the item is reported
    // as finished.
    propagator()->_journal->commit(QStringLiteral("download file start2"));

    done(isConflict || _folderKeptAside ? SyncFileItem::Conflict : SyncFileItem::Success, QString(), ErrorCategory::NoError);

    // Runs for each route that ends here successfully, so a file that was kept without a transfer
    // gets its read-only state too.
    applyReadOnlyState(fn, isLockedForThisUser(true));

    if (isLikelyFinishedQuickly() && _transferTimer.elapsed() > slowConnectionMsec) {
        qCWarning(lcPropagateDownload) << "WARNING: Unexpectedly slow connection, took" << _transferTimer.elapsed()
                                       << "msec for" << _item->_size - _resumeStart << "bytes for" << _item->_file;
    }
}

void PropagateDownloadFile::makeParentFolderModifiable(const QString &path)
{
    // Passed on as UTF-16, so that names outside the local code page survive on Windows.
    _parentFolderPath = std::filesystem::path(path.toStdU16String()).parent_path();
    if (FileSystem::isFolderReadOnly(_parentFolderPath)) {
        const QString folder = QString::fromStdU16String(_parentFolderPath.u16string());
        FileSystem::setFolderPermissions(folder, FileSystem::FolderPermissions::ReadWrite);
        emit propagator()->touchedFile(folder);
        // Set only if the folder was read-only, so restoreParentFolder does not touch one that was
        // writable before.
        _parentFolderMadeWritable = true;
    }
}

void PropagateDownloadFile::restoreParentFolder()
{
    if (!_parentFolderMadeWritable) {
        return;
    }
    const QString folder = QString::fromStdU16String(_parentFolderPath.u16string());
    // Cleared before anything else is done, so that a second call returns at once.
    _parentFolderMadeWritable = false;
    // The folder may have been replaced by a link since; permissions outside the sync folder are
    // not touched.
    if (!FileSystem::isConfined(propagator()->localPath(), folder + QLatin1Char('/'))) {
        return;
    }
    FileSystem::setFolderPermissions(folder, FileSystem::FolderPermissions::ReadOnly);
    emit propagator()->touchedFile(folder);
}

void PropagateDownloadFile::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    // Stands here and not at the single exits, so a folder that was made writable is restored
    // after a failure too, and before the base class ends the item.
    restoreParentFolder();
    PropagateItemJob::done(status, errorString, category);
}

} // namespace TDC
