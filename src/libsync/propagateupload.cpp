/*
 * Carries one local file from the decision to upload it to the journal record that says the server
 * has it. Control passes through start(), startUploadFile(), the two checksum steps and
 * slotStartUpload(), which hands over to doStartUpload() for the sending; the outcome comes back
 * through finalize() or abortAndFail(). The steps share _item (the user's file), _fileToUpload
 * (the bytes actually sent, which for an encrypted folder are another file) and _contentStamp,
 * taken before the checksum and compared again while sending. UploadDevice feeds those bytes to a
 * PUTFileJob under the bandwidth limits, and PollJob asks for the result when the server finishes
 * an upload later.
 */
#include "propagateupload.h"

#include "asserts.h"
#include "bandwidthmanager.h"
#include "checksums.h"
#include "davnamespaces.h"
#include "filesystem.h"
#include "httplogger.h"
#include "networkjobs.h"
#include "propagateremotedelete.h"
#include "propagateuploadencrypted.h"
#include "syncengine.h"
#include "syncjournalfilerecord.h"
#include "tandrelpropagator_p.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace TDC {

Q_LOGGING_CATEGORY(lcPutJob, "cirrane.sync.networkjob.put", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPollJob, "cirrane.sync.networkjob.poll", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUploadDevice, "cirrane.sync.uploaddevice", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropagateUpload, "cirrane.sync.propagator.upload", QtInfoMsg)

// ---------------------------------------------------------------------------
// UploadDevice

UploadDevice::UploadDevice(const QString &fileName, qint64 start, qint64 size, BandwidthManager *bwm)
    : _fileName(fileName)
    , _file(fileName)
    , _start(start)
    , _size(size)
    , _bandwidthManager(bwm)
{
    // Checked before the next line dereferences the pointer.
    ENFORCE(_bandwidthManager, "an upload device needs a bandwidth manager");
    _bandwidthManager->registerUploadDevice(this);
}

UploadDevice::~UploadDevice()
{
    unregisterFromManager();
}

// Runs from the destructor and also from readData() at the end of the range, so one device can
// come here more than once.
void UploadDevice::unregisterFromManager()
{
    if (_bandwidthManager) {
        _bandwidthManager->unregisterUploadDevice(this);
    }
}

// Opens the file at the start of the range and fits the range to what is on disk. expectContent()
// has to come before this call, because the stamp comparison is skipped as long as no stamp is
// set.
bool UploadDevice::open(QIODevice::OpenMode mode)
{
    // ReadWrite contains the WriteOnly bit, so it is refused here too.
    if (mode & QIODevice::WriteOnly) {
        return false;
    }
    // A file that changed since its checksum was taken fails here, before a request announces a
    // checksum that does not match its bytes.
    if (!checkUnchanged()) {
        return false;
    }
    const qint64 diskSize = FileSystem::getSize(_fileName);
    QString openError;
    if (!FileSystem::openAndSeekFileSharedRead(&_file, &openError, _start)) {
        setErrorString(openError);
        return false;
    }
    // With _start 100 and _size 50, a file of 120 bytes gives min(50, 20) = 20, and one of 80
    // bytes gives -20, raised to 0. The result overwrites _size, so opening again can shrink the
    // range further but not widen it.
    _size = std::max<qint64>(0, std::min(_size, diskSize - _start));
    _read = 0;
    return QIODevice::open(mode);
}

void UploadDevice::close()
{
    _file.close();
    QIODevice::close();
}

qint64 UploadDevice::writeData(const char *, qint64)
{
    // The assertion marks a programming error: open() refuses each mode that would allow writing.
    ASSERT(false, "write to read only device");
    return 0;
}

// The two empty results mean different things to the reader. 0 says that nothing may be sent right
// now and that readyRead will follow once quota arrives or the device is no longer choked; -1 says
// that no more bytes will come, because the range has ended or reading failed.
qint64 UploadDevice::readData(char *data, qint64 maxlen)
{
    if (_sawFileChange) {
        return -1; // for good: what the file holds now is not what the request announced
    }
    if (_size - _read <= 0) {
        // At the end: the manager no longer needs to hand out quota to this device.
        unregisterFromManager();
        return -1;
    }
    // Cuts the request to the rest of the range: with _size 100 and _read 90, a request for 16384
    // bytes becomes 10. Without this a chunk would run on into the bytes of the next one.
    maxlen = std::min(maxlen, _size - _read);
    if (maxlen <= 0 || _choked) {
        return 0;
    }
    // With a quota of 4096 a request for 16384 bytes is cut to 4096 and leaves a quota of 0, so
    // the next read returns 0 until giveBandwidthQuota() refills it.
    if (_bandwidthLimited) {
        maxlen = std::min(maxlen, _bandwidthQuota);
        if (maxlen <= 0) {
            return 0;
        }
        // The quota is charged with the bytes asked for, before the read shows how many there are.
        _bandwidthQuota -= maxlen;
    }

    const qint64 ret = _file.read(data, maxlen);
    if (ret == 0) {
        // The file ends before the range: it was cut short since the device opened, and
        // waiting would not bring the missing bytes.
        reportFileChange();
        return -1;
    }
    if (ret < 0) {
        qCWarning(lcUploadDevice) << "Error reading the file" << _fileName << _file.errorString() << ret;
        setErrorString(_file.errorString());
        return -1;
    }
    // The stamp is compared once more just before the final block leaves: with _size 100, _read 90
    // and ret 10, the check runs and a mismatch withholds these 10 bytes. Checking at the end
    // covers the whole time the earlier blocks were being read.
    if (_read + ret >= _size && !checkUnchanged()) {
        // Every byte handed out so far was read before this check: only the last ones are
        // held back, and the request cannot complete.
        return -1;
    }
    // Advanced only after the check above, so withheld bytes do not count as delivered.
    _read += ret;
    return ret;
}

// Returns true when no stamp was set, which makes the check optional for the device's user. A
// mismatch also records the change, so callers only have to stop.
bool UploadDevice::checkUnchanged()
{
    if (!_expected.valid || FileSystem::contentStamp(_fileName) == _expected) {
        return true;
    }
    reportFileChange();
    return false;
}

// The flag stays set for the rest of the device's life. openUploadDevice() and
// failedByFileChange() read it to tell a changed file, which calls for another sync, from other
// read or network errors.
void UploadDevice::reportFileChange()
{
    qCInfo(lcUploadDevice) << "The file" << _fileName << "changed while it was uploaded";
    _sawFileChange = true;
    setErrorString(PropagateUploadFileCommon::tr("Local file changed during sync."));
}

bool UploadDevice::atEnd() const
{
    return _read >= _size;
}

qint64 UploadDevice::bytesAvailable() const
{
    return _size - _read + QIODevice::bytesAvailable();
}

// Lets the network stack rewind the body when it has to send it again. _read and the file position
// must move together: in a range that starts at 1000, seek(200) sets _read to 200 and the file to
// 1200. Seeking to _size itself is allowed and leaves nothing to read.
bool UploadDevice::seek(qint64 pos)
{
    if (!QIODevice::seek(pos) || pos < 0 || pos > _size) {
        return false;
    }
    _read = pos;
    return _file.seek(_start + pos);
}

void UploadDevice::slotJobUploadProgress(qint64 sent, qint64 total)
{
    Q_UNUSED(sent)
    Q_UNUSED(total)
}

// Queued, because the reader answers readyRead by calling readData(), which would otherwise run
// inside the setter that announced it and before that setter's caller is done.
void UploadDevice::announceReadyRead()
{
    QMetaObject::invokeMethod(this, &QIODevice::readyRead, Qt::QueuedConnection);
}

// The new quota replaces the old one instead of adding to it: 1000 bytes left over plus a grant of
// 4000 make 4000. A device at its end needs no wake-up.
void UploadDevice::giveBandwidthQuota(qint64 bwq)
{
    if (!atEnd()) {
        _bandwidthQuota = bwq;
        announceReadyRead();
    }
}

// Wakes the reader for both values: when the limit is lifted, a read that got 0 for lack of quota
// would otherwise not be tried again.
void UploadDevice::setBandwidthLimited(bool limited)
{
    _bandwidthLimited = limited;
    announceReadyRead();
}

// Choking needs no signal, as the next readData() simply returns 0. Releasing does need one, or
// the stalled request would go on waiting.
void UploadDevice::setChoked(bool choked)
{
    _choked = choked;
    if (!_choked) {
        announceReadyRead();
    }
}

// ---------------------------------------------------------------------------
// PUTFileJob

PUTFileJob::PUTFileJob(const AccountPtr &account, const QString &path, std::unique_ptr<QIODevice> device,
                       const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _device(device.release())
    , _headers(headers)
    , _chunk(chunk)
{
    // The unique_ptr gave up the device in the initializer list, so from here on it is the parent
    // link that deletes the device together with the job.
    _device->setParent(this);
}

// For targets outside the path scheme of makeDavUrl(): the path stays empty and start() uses the
// full URL.
PUTFileJob::PUTFileJob(const AccountPtr &account, const QUrl &url, std::unique_ptr<QIODevice> device,
                       const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _device(device.release())
    , _headers(headers)
    , _url(url)
    , _chunk(chunk)
{
    _device->setParent(this);
}

// The device is a child object, deleted by the QObject destructor after this body has run. The
// reply therefore lets go of the body while the device still exists.
PUTFileJob::~PUTFileJob()
{
    // The reply may still read the body while it is disposed of.
    setReply(nullptr);
}

void PUTFileJob::start()
{
    QNetworkRequest request;
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it) {
        request.setRawHeader(it.key(), it.value());
    }
    // Lets smaller requests that are queued at the same time go ahead of file contents.
    request.setPriority(QNetworkRequest::LowPriority);

    // _url is left invalid by the constructor that takes a path, and that is what selects the path
    // here.
    sendRequest("PUT", _url.isValid() ? _url : makeDavUrl(path()), request, _device);

    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcPutJob) << " Network error: " << HttpLogger::redactSecrets(reply()->errorString());
    }

    // Connected after sendRequest(), since the reply exists only from then on.
    connect(reply(), &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
        qCDebug(lcPutJob) << requestId() << "upload progress" << sent << total;
        emit uploadProgress(sent, total);
    });
    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    _requestTimer.start();
    AbstractNetworkJob::start();
}

QString PUTFileJob::errorString() const
{
    return AbstractNetworkJob::errorString();
}

bool PUTFileJob::finished()
{
    // The file is closed before the signal goes out, so that a handler which renames or reads the
    // file again does not find it held open by this job.
    _device->close();
    qCInfo(lcPutJob) << "PUT of" << HttpLogger::urlText(reply()->request().url()) << "FINISHED WITH STATUS"
                     << replyStatusString() << reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute)
                     << reply()->attribute(QNetworkRequest::HttpReasonPhraseAttribute);
    emit finishedSignal();
    return true;
}

// ---------------------------------------------------------------------------
// PollJob

std::chrono::milliseconds PollJob::pendingRetryInterval(5000);
std::chrono::milliseconds PollJob::networkErrorRetryInterval(8000);
// Counts repeats, not requests: with 3, the first request and three more are sent, with 24 seconds
// of waiting between them in total, and the fourth connection error ends polling for this run.
int PollJob::maxNetworkErrorRetries = 3;
std::chrono::milliseconds PollJob::requestTimeout(120000);

PollJob::PollJob(const AccountPtr &account, const QString &path, const SyncFileItemPtr &item,
                 SyncJournalDb *journal, const QString &localPath, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _item(item)
    , _journal(journal)
    , _localPath(localPath)
{
}

// Runs once for each request: the timers in the two handlers call it again on the same job, and
// each call gets a new reply.
void PollJob::start()
{
    setTimeout(requestTimeout.count());
    const QUrl accountUrl = account()->url();
    const QString slash = path().startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
    // Keeps the scheme, host and port of the account but replaces its path. For an account below
    // /cloud, the poll path status/7 is requested as /status/7, with the missing slash added.
    const QUrl url = QUrl::fromUserInput(accountUrl.scheme() + QStringLiteral("://") + accountUrl.authority() + slash
                                         + path());
    sendRequest("GET", url);
    // Each piece of progress restarts the two-minute timeout, so that a slow answer is not cut off
    // while it is still arriving.
    connect(reply(), &QNetworkReply::downloadProgress, this, &AbstractNetworkJob::resetTimeout, Qt::UniqueConnection);
    AbstractNetworkJob::start();
}

// True ends the job; false keeps it alive because a timer will start the next request. A handler
// that returns false must have set that timer, or nobody would hear from the job again.
bool PollJob::finished()
{
    QNetworkReply *const pollReply = reply();
    if (pollReply->error() != QNetworkReply::NoError) {
        return handleNetworkError(pollReply);
    }
    return handleReplyDocument(pollReply);
}

// Sorts errors by what becomes of the poll record: it stays when asking again may still help and
// goes when the server has refused for good. The item gets the error details first, because
// whoever handles finishedSignal reads the result from there.
bool PollJob::handleNetworkError(QNetworkReply *pollReply)
{
    const int httpStatus = pollReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_httpErrorCode = quint16(httpStatus);
    _item->_requestId = requestId();
    _item->_status = classifyError(pollReply->error(), httpStatus);
    _item->_errorString = errorString();
    const auto exception = getExceptionFromReply(pollReply);
    _item->_errorExceptionName = QString::fromUtf8(exception.first);
    _item->_errorExceptionMessage = QString::fromUtf8(exception.second);

    if (_item->_status == SyncFileItem::FatalError || httpStatus == 503) {
        // The record stays: the next run tries again.
        emit finishedSignal();
        return true;
    }
    // The status is 0 when no HTTP answer came at all, as the missing attribute converts to 0.
    if (httpStatus < 400) {
        // A connection problem: try again a few times, then leave it to the next run.
        if (_networkErrorRetries < maxNetworkErrorRetries) {
            // Counts over the life of the job: an answer that says the work is still pending does
            // not set it back.
            ++_networkErrorRetries;
            QTimer::singleShot(networkErrorRetryInterval, this, &PollJob::start);
            return false;
        }
        qCWarning(lcPollJob) << "Giving up polling" << path() << "for this run after" << _networkErrorRetries
                             << "network errors";
        emit finishedSignal();
        return true;
    }
    // What remains is a refusal with a status of 400 or more that is neither fatal nor 503.
    // Without its record, the next run does not ask about this upload again.
    removePollInfo();
    emit finishedSignal();
    return true;
}

bool PollJob::handleReplyDocument(QNetworkReply *pollReply)
{
    const int httpStatus = pollReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = pollReply->readAll().trimmed();
    QJsonParseError parseError;
    const QJsonObject status = QJsonDocument::fromJson(body, &parseError).object();
    qCInfo(lcPollJob) << ">" << body << "<" << httpStatus << status << parseError.errorString();

    // An answer that cannot be read says nothing about the upload, so the poll record stays in the
    // journal and the next run can ask again.
    if (parseError.error != QJsonParseError::NoError) {
        _item->_errorString = tr("Invalid JSON reply from the poll URL");
        _item->_status = SyncFileItem::NormalError;
        emit finishedSignal();
        return true;
    }

    const QString state = status.value(QStringLiteral("status")).toString();
    // The server is still working. The item stays untouched, and this wait does not count as a
    // network error.
    if (state == QLatin1String("init") || state == QLatin1String("started")) {
        QTimer::singleShot(pendingRetryInterval, this, &PollJob::start);
        return false;
    }

    _item->_responseTimeStamp = responseTimestamp();
    _item->_httpErrorCode = quint16(status.value(QStringLiteral("errorCode")).toInt());

    if (state == QLatin1String("finished")) {
        _item->_status = SyncFileItem::Success;
        _item->_fileId = status.value(QStringLiteral("fileId")).toString().toUtf8();
        // Runs before _etag is replaced below, because the comparison needs the ETag the item had
        // until now. Where the journal's record carries a different one, its lock state is taken
        // over into the item.
        SyncJournalFileRecord record;
        if (_journal->getFileRecord(_item->destination(), &record) && record.isValid()
            && record._etag != _item->_etag) {
            _item->updateLockStateFromDbRecord(record);
        }
        _item->_etag = parseEtag(status.value(QStringLiteral("ETag")).toString().toUtf8().constData());
    } else {
        // Every other state ends here, including a missing one: a valid JSON array, for example,
        // gives an empty object, an empty state and the error code 0.
        _item->_status = classifyError(QNetworkReply::UnknownContentError, _item->_httpErrorCode);
        _item->_errorString = status.value(QStringLiteral("errorMessage")).toString();
    }

    // Success or failure, the server has given its final answer, so there is nothing left to poll
    // for.
    removePollInfo();
    emit finishedSignal();
    return true;
}

void PollJob::removePollInfo()
{
    SyncJournalDb::PollInfo info;
    info._file = _item->_file;
    // An empty URL deletes the record.
    _journal->setPollInfo(info);
    _journal->commit(QStringLiteral("remove poll info"));
}

// ---------------------------------------------------------------------------
// Reply helpers

QPair<QByteArray, QByteArray> getExceptionFromReply(QNetworkReply *reply)
{
    // Finds the exception name and message by plain byte search instead of parsing XML, so escaped
    // characters stay escaped. A partial find is still returned: the name alone when the message
    // is missing, and an empty pair when there is no name.
    if (!reply) {
        qCDebug(lcPropagateUpload) << "Could not parse null reply";
        return {};
    }
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpStatus != 400 && httpStatus != 403 && httpStatus != 415) {
        return {};
    }
    // Peeking leaves the body in the reply for whoever reads it afterwards, such as the parsing of
    // the error text.
    const QByteArray body = reply->peek(reply->bytesAvailable());

    static const QByteArray exceptionTag("<s:exception>");
    const qsizetype exceptionStart = body.indexOf(exceptionTag);
    if (exceptionStart < 0) {
        qCDebug(lcPropagateUpload) << "Could not parse exception. No <s:exception> tag.";
        return {};
    }
    const qsizetype nameStart = exceptionStart + exceptionTag.size();
    const qsizetype nameEnd = body.indexOf('<', nameStart);
    if (nameEnd < 0) {
        return {};
    }
    const QByteArray name = body.mid(nameStart, nameEnd - nameStart);

    static const QByteArray messageTag("<s:message>");
    // The search starts behind the name, so a message that stands before the exception is not
    // found.
    const qsizetype messageStart = body.indexOf(messageTag, nameEnd);
    if (messageStart < 0) {
        qCDebug(lcPropagateUpload) << "Could not parse exception. No <s:message> tag.";
        return {name, QByteArray()};
    }
    const qsizetype textStart = messageStart + messageTag.size();
    const qsizetype textEnd = body.indexOf('<', textStart);
    if (textEnd < 0) {
        return {name, QByteArray()};
    }
    return {name, body.mid(textStart, textEnd - textStart)};
}

// ---------------------------------------------------------------------------
// PropagateUploadFileCommon

namespace {

QString invalidModtimeError(const SyncFileItem &item)
{
    return PropagateUploadFileCommon::tr("File %1 has invalid modification time. Do not upload to the server.")
        .arg(QDir::toNativeSeparators(item._file));
}

QString fileRemovedError(const QString &path)
{
    return PropagateUploadFileCommon::tr("File Removed (start upload) %1").arg(path);
}

QString quotaExceededError(qint64 size)
{
    return PropagateUploadFileCommon::tr("Upload of %1 exceeds the quota for the folder")
        .arg(Utility::octetsToString(size));
}

// The key of the quota guesses: the folder as QFileInfo names it ("." at the top).
QString quotaFolder(const QString &relativePath)
{
    // For a/b/c.txt this gives a/b, so a guess counts for the files directly in that folder and
    // not for its subfolders.
    return QFileInfo(relativePath).path();
}

// For these two instructions no earlier version of this file exists on the server: the request
// must not name an ETag or a lock, and finalize() looks at the pin state.
bool isNewOrTypeChange(const SyncFileItem &item)
{
    return item._instruction == VorelEnums::VOREL_INSTRUCTION_NEW
        || item._instruction == VorelEnums::VOREL_INSTRUCTION_TYPE_CHANGE;
}

} // namespace

PropagateUploadFileCommon::PropagateUploadFileCommon(TandrelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

// The flag is set first, so that whatever the base class triggers already sees this job as
// finished.
void PropagateUploadFileCommon::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    _finished = true;
    PropagateItemJob::done(status, errorString, category);
}

// Carries out a pending local rename, then chooses between a plain and an encrypted upload by
// looking at the parent folder's journal record. The rename has to come first, since the later
// steps open the file by its new name.
void PropagateUploadFileCommon::start()
{
    TandrelPropagator *const p = propagator();
    if (!_item->_originalFile.isEmpty() && !_item->_renameTarget.isEmpty()
        && _item->_originalFile != _item->_renameTarget) {
        // A folder above may have been renamed earlier in this run, so the old path is adjusted
        // before it is used on disk.
        const QString from = p->fullLocalPath(p->adjustRenamedPath(_item->_originalFile));
        const QString to = p->fullLocalPath(_item->_renameTarget);
        QString renameError;
        if (!FileSystem::rename(from, to, &renameError)) {
            done(SyncFileItem::NormalError, renameError, ErrorCategory::GenericError);
            return;
        }
        emit p->touchedFile(from);
        emit p->touchedFile(to);
    }

    const qsizetype slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash < 0 ? QString() : _item->_file.left(slash);
    SyncJournalFileRecord parentRec;
    // False means that the journal could not be read. A parent without a record is no error: the
    // record is then invalid and the upload goes on unencrypted.
    if (!p->_journal->getFileRecord(parentPath, &parentRec)) {
        done(SyncFileItem::NormalError, QString(), ErrorCategory::GenericError);
        return;
    }

    if (p->account()->capabilities().clientSideEncryptionAvailable() && parentRec.isValid()
        && parentRec.isE2eEncrypted()) {
        // The server knows an encrypted folder by its mangled name; where the record has none, the
        // plain path is the remote one too.
        startEncryptedUpload(parentRec._e2eMangledName.isEmpty() ? parentPath : parentRec.e2eMangledName());
        return;
    }

    _uploadingEncrypted = false;
    _fileToUpload = { _item->_file, p->fullLocalPath(_item->_file), _item->_size };
    startUploadFile();
}

// Receives the encrypted copy from the helper. From here on _fileToUpload names that copy, with
// its own path, size and remote name, while _item still describes the user's file; later steps
// check both and must not mix them up.
void PropagateUploadFileCommon::setupEncryptedFile(const QString &path, const QString &filename, quint64 size)
{
    qCDebug(lcPropagateUpload) << "Starting to upload encrypted file" << path << filename << size;
    _uploadingEncrypted = true;
    _item->_e2eEncryptionStatus = _item->_e2eEncryptionServerCapability;
    _fileToUpload = { filename, path, qint64(size) };
    startUploadFile();
}

// Common entry for plain and encrypted uploads, with _fileToUpload already filled in. Refuses what
// is known to fail before any checksum work is spent on it.
void PropagateUploadFileCommon::startUploadFile()
{
    TandrelPropagator *const p = propagator();
    if (p->_abortRequested) {
        return;
    }

    if (p->hasCaseClashAccessibilityProblem(_fileToUpload._file)) {
        done(SyncFileItem::NormalError,
             tr("File %1 cannot be uploaded because another file with the same name, differing only in case, exists")
                 .arg(QDir::toNativeSeparators(_item->_file)),
             ErrorCategory::GenericError);
        return;
    }

    // A file that would certainly exceed the quota is not sent again in this run.
    const auto quotaGuess = p->_folderQuotaGuesses.constFind(quotaFolder(_fileToUpload._file));
    // After a refused upload of 1000 bytes the guess is 999: another file of 1000 bytes stops
    // here, while one of 999 bytes is still tried.
    if (quotaGuess != p->_folderQuotaGuesses.cend() && *quotaGuess < _fileToUpload._size) {
        // Set as if the server had answered "insufficient storage", so the item carries the same
        // code as after a real refusal.
        _item->_httpErrorCode = 507;
        emit p->insufficientRemoteStorage();
        done(SyncFileItem::DetailError, quotaExceededError(_fileToUpload._size), ErrorCategory::GenericError);
        return;
    }

    // Covers the deletion and the checksums; slotStartUpload() takes the entry out again.
    p->_activeJobList.append(this);

    if (_deleteExisting) {
        qCDebug(lcPropagateUpload) << "Deleting the current";
        auto *job = new DeleteJob(account(), p->fullRemotePath(_fileToUpload._file), {}, this);
        // Only the version the discovery saw: what the server got in it since stays.
        job->setIfMatchEtag(_item->_etag);
        _jobs.append(job);
        connect(job, &DeleteJob::finishedSignal, this, [this, job] {
            // The finished job is no longer in flight, though it is deleted only later:
            // the upload counts the jobs it waits for, and may start before that.
            _jobs.removeOne(job);
            // On 412 the entry is no longer the version the discovery saw. afterRefusedDelete()
            // gets the next step as a callback, so the upload does not go on by itself here.
            if (job->reply() && job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 412) {
                afterRefusedDelete(propagator()->fullRemotePath(_fileToUpload._file),
                                   [this] { slotComputeContentChecksum(); });
                return;
            }
            // Reached whatever other answer the deletion got. If something is still at the name,
            // the If-None-Match header from headers() keeps the upload from replacing it.
            slotComputeContentChecksum();
        });
        connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
        job->start();
        return;
    }

    qCDebug(lcPropagateUpload) << "Running the compute checksum";
    slotComputeContentChecksum();
}

// Fixes the state of the file that the rest of the upload is held to: its modification time and
// content stamp are taken here, before the checksum is computed.
void PropagateUploadFileCommon::slotComputeContentChecksum()
{
    qCDebug(lcPropagateUpload) << "Trying to compute the checksum of the file";
    qCDebug(lcPropagateUpload) << "Still trying to understand if this is the local file or the uploaded one";
    TandrelPropagator *const p = propagator();
    if (p->_abortRequested) {
        return;
    }

    // Read again, so that a change during checksumming is noticed before sending.
    const QString filePath = p->fullLocalPath(_item->_file);
    if (!FileSystem::fileExists(filePath)) {
        // Gone since discovery: not a file with a broken time to repair.
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, fileRemovedError(_fileToUpload._path));
        return;
    }
    _item->_modtime = FileSystem::getModTime(filePath);
    // A time of 0 or less is repaired on disk as well as in the item, because slotStartUpload()
    // reads it from disk again and compares. The fresh time may then count as a file still being
    // written, which leaves the upload to the next run.
    if (_item->_modtime <= 0) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        qCInfo(lcPropagateUpload) << "File" << _item->_file << "has invalid modification time of" << _item->_modtime
                                  << "-- trying to update it to" << now;
        if (!FileSystem::setModTime(filePath, now)) {
            qCWarning(lcPropagateUpload) << "Could not update modification time for" << _item->_file;
            slotOnErrorStartFolderUnlock(SyncFileItem::NormalError, invalidModtimeError(*_item));
            return;
        }
        _item->_modtime = now;
    }

    // The checksum is always that of the file as it is now: one the item carries may be the
    // server's, of other bytes. What it is taken of is what the upload must send.
    _contentStamp = FileSystem::contentStamp(_fileToUpload._path);
    const QByteArray checksumType = account()->capabilities().preferredUploadChecksumType();
    // Goes through the next step with empty values, so that a transmission checksum can still be
    // chosen there.
    if (checksumType.isEmpty()) {
        slotComputeTransmissionChecksum({}, {}); // no content checksum wanted
        return;
    }
    // Reading starts after the stamp was taken. A write during the reading therefore shows as a
    // mismatch later, whereas a stamp taken afterwards would vouch for bytes the checksum never
    // covered.
    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(checksumType);
    connect(computeChecksum, &ComputeChecksum::done, this, &PropagateUploadFileCommon::slotComputeTransmissionChecksum);
    // Deleted later and not at once, because the object is still emitting the signal when this
    // runs.
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(_fileToUpload._path);
}

void PropagateUploadFileCommon::slotComputeTransmissionChecksum(const QByteArray &contentChecksumType,
                                                                const QByteArray &contentChecksum)
{
    _item->_checksumHeader = makeChecksumHeader(contentChecksumType, contentChecksum);

    const Capabilities capabilities = account()->capabilities();
    // A content checksum the server understands serves for the transfer too and saves a second
    // read. If the content type is SHA1 and the server supports only MD5, this does not match, and
    // the file is read again below for the server's upload type.
    if (capabilities.supportedChecksumTypes().contains(contentChecksumType)) {
        slotStartUpload(contentChecksumType, contentChecksum);
        return;
    }

    const QByteArray transmissionChecksumType = uploadChecksumEnabled() ? capabilities.uploadChecksumType() : QByteArray();
    if (!contentChecksum.isEmpty() && transmissionChecksumType == contentChecksumType) {
        // The file was just read for a checksum of this type: reading it again gives the same.
        slotStartUpload(contentChecksumType, contentChecksum);
        return;
    }

    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(transmissionChecksumType);
    connect(computeChecksum, &ComputeChecksum::done, this, &PropagateUploadFileCommon::slotStartUpload);
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(_fileToUpload._path);
}

// Last gate before sending: compares the file on disk with what the earlier steps saw and puts the
// upload off if anything moved. Each refusal goes through slotOnErrorStartFolderUnlock(), because
// an encrypted folder is already locked by now.
void PropagateUploadFileCommon::slotStartUpload(const QByteArray &transmissionChecksumType,
                                                const QByteArray &transmissionChecksum)
{
    TandrelPropagator *const p = propagator();
    // The protocol adds the job again for each request in flight.
    p->_activeJobList.removeOne(this);

    _transmissionChecksumHeader = makeChecksumHeader(transmissionChecksumType, transmissionChecksum);
    // Without a content checksum, the item and thus the journal take the one computed for the
    // transfer.
    if (_item->_checksumHeader.isEmpty()) {
        _item->_checksumHeader = _transmissionChecksumHeader;
    }

    // For a plain upload both paths name the same file; for an encrypted one the first is the
    // encrypted copy and the second the user's file.
    const QString fullFilePath = _fileToUpload._path;
    const QString originalFilePath = p->fullLocalPath(_item->_file);
    if (!FileSystem::fileExists(fullFilePath)) {
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, fileRemovedError(fullFilePath));
        return;
    }
    if (_item->_modtime <= 0) {
        slotOnErrorStartFolderUnlock(SyncFileItem::NormalError, invalidModtimeError(*_item));
        return;
    }
    // The item's value is the time read before the checksum. Reading it again after the checksum
    // catches a write in between.
    const qint64 prevModtime = _item->_modtime;
    _item->_modtime = FileSystem::getModTime(originalFilePath);
    if (_item->_modtime <= 0) {
        slotOnErrorStartFolderUnlock(SyncFileItem::NormalError, invalidModtimeError(*_item));
        return;
    }
    if (prevModtime != _item->_modtime) {
        p->_anotherSyncNeeded = true;
        qCDebug(lcPropagateUpload) << "prevModtime" << prevModtime << "Curr" << _item->_modtime;
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError,
                                     tr("Local file changed during syncing. It will be resumed."));
        return;
    }

    // The old sizes are kept before being overwritten, since they are what the comparison below
    // needs.
    const qint64 prevFileToUploadSize = _fileToUpload._size;
    const qint64 prevItemSize = _item->_size;
    _fileToUpload._size = FileSystem::getSize(fullFilePath);
    _item->_size = FileSystem::getSize(originalFilePath);
    // Sizes are compared for new files alone, and only if one of them was known: from 100 to 500
    // counts as a change, while 0 and 0 are taken as not filled in, so that growth to 500 is let
    // through.
    const bool sizesChanged = _item->_instruction == VorelEnums::VOREL_INSTRUCTION_NEW
        && (prevFileToUploadSize != 0 || prevItemSize != 0)
        && (_fileToUpload._size != prevFileToUploadSize || _item->_size != prevItemSize);
    if (sizesChanged) {
        qCWarning(lcPropagateUpload) << "File sizes changed between discovery and propagation phase"
                                     << " fileToUpload.path=" << _fileToUpload._path
                                     << " fileToUpload.size=" << _fileToUpload._size
                                     << " prevFileToUploadSize=" << prevFileToUploadSize << " item.file=" << _item->_file
                                     << " item.size=" << _item->_size << " prevItemSize=" << prevItemSize;
    }

    // A file written right now is likely to be written on: it waits for the next run.
    // A time far in the future does not block the upload.
    const qint64 ageMs = QDateTime::currentMSecsSinceEpoch() - _item->_modtime * 1000;
    // A time 5 seconds ahead gives -5000, which lies above -10000, so the file waits. One 60
    // seconds ahead gives -60000 and is uploaded; otherwise a file dated next year would be held
    // back until then.
    const bool stillChanging = ageMs < SyncEngine::minimumFileAgeForUpload.count() && ageMs > -10000;
    if (stillChanging || sizesChanged) {
        p->_anotherSyncNeeded = true;
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("Local file changed during sync."));
        return;
    }

    doStartUpload();
}

QMap<QByteArray, QByteArray> PropagateUploadFileCommon::headers()
{
    QMap<QByteArray, QByteArray> headers;
    headers["Content-Type"] = "application/octet-stream";
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    }
    headers["X-TD-Mtime"] = QByteArray::number(qint64(_item->_modtime));
    // An unset variable, or one that is not a number, counts as 0 and leaves the header out.
    if (qEnvironmentVariableIntValue("TANDREL_LAZYOPS") != 0) {
        headers["TD-LazyOps"] = "true";
    }
    // The upload must not overwrite a version of the file this client has not seen, nor a
    // file another device made where this run saw none.
    if (expectsNoServerFile()) {
        // Makes the server answer 412 if anything is at the name. commonErrorHandling() uses the
        // same test to understand that answer, so the header and expectsNoServerFile() must stay
        // in step.
        headers["If-None-Match"] = "*";
    } else {
        // The item holds the ETag without quotes, and HTTP requires them.
        headers["If-Match"] = '"' + _item->_etag + '"';
    }

    // A conflict copy takes along what it was split from. Fields that are not known are left out,
    // and for the time the value -1 marks that.
    const ConflictRecord conflict = propagator()->_journal->conflictRecord(_item->_file.toUtf8());
    if (conflict.isValid()) {
        headers["TD-Conflict"] = "1";
        if (!conflict._basePath.isEmpty()) {
            headers["TD-ConflictInitialBasePath"] = conflict._basePath;
        }
        if (!conflict._baseFileId.isEmpty()) {
            headers["TD-ConflictBaseFileId"] = conflict._baseFileId;
        }
        if (conflict._baseModtime != -1) {
            headers["TD-ConflictBaseMtime"] = QByteArray::number(conflict._baseModtime);
        }
        if (!conflict._baseEtag.isEmpty()) {
            headers["TD-ConflictBaseEtag"] = conflict._baseEtag;
        }
    }

    if (_uploadEncryptedHelper && !_uploadEncryptedHelper->folderToken().isEmpty()) {
        headers["e2e-token"] = _uploadEncryptedHelper->folderToken();
    }
    return headers;
}

// Another device made the file after the discovery: the next run lists the folder again
// and finds it there, and the conflict rules keep both.
QString PropagateUploadFileCommon::takenDestinationError()
{
    // Does more than build the text: it also schedules the new listing and another sync, so call
    // it only when the upload is really being given up.
    qCInfo(lcPropagateUpload) << "Not uploading" << _item->_file << "over the file another device made meanwhile";
    propagator()->_journal->schedulePathForRemoteDiscovery(_item->_file);
    propagator()->_anotherSyncNeeded = true;
    return tr("Not uploaded: another device created \"%1\" on the server meanwhile; the next sync keeps both.")
        .arg(_item->_file);
}

// The run saw no file at the name and the server answered 412. The server's entry there
// decides: this very content completes the upload; another entry was made by another device
// meanwhile; nothing there is the server's refusal, which waits in the blacklist as others do.
void PropagateUploadFileCommon::settleRefusedNewFile()
{
    finalizeIfServerHoldsFile([this](int httpStatus) {
        if (httpStatus == 404) {
            qCWarning(lcPropagateUpload) << "The server refused" << _item->_file
                                         << "with 412 though it holds nothing at that name";
            abortAndFail(SyncFileItem::NormalError,
                tr("The server refused the upload of \"%1\" (HTTP 412) though it holds no file of that "
                   "name; it is tried again later.")
                    .arg(_item->_file));
            return;
        }
        // Also reached when the lookup itself failed, for example with 0 or 500. The new listing
        // in the next run then settles what is at the name.
        abortAndFail(SyncFileItem::SoftError, takenDestinationError());
    });
}

// Asks the server what is at the remote name and completes the upload if it is this very content,
// as after a first attempt whose answer got lost. Otherwise notHeld decides: 207 means that an
// entry is there but is not ours, any other value is the status of the failed lookup, and 0 means
// there was no reply.
void PropagateUploadFileCommon::finalizeIfServerHoldsFile(const std::function<void(int httpStatus)> &notHeld)
{
    const QByteArray td = QByteArray(davNamespaceTd) + ':';
    auto *job = new PropfindJob(account(), propagator()->fullRemotePath(_fileToUpload._file), this);
    job->setProperties({ "getetag", "getcontentlength", td + "fileid", td + "checksums" });
    // Listed with the other jobs so that an abort reaches the lookup too.
    _jobs.append(job);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    connect(job, &PropfindJob::result, this, [this, notHeld](const QVariantMap &values) {
        if (_aborting) {
            return;
        }
        const QByteArray etag = parseEtag(values.value(QStringLiteral("getetag")).toByteArray().constData());
        const QByteArray fileId = values.value(QStringLiteral("fileid")).toByteArray();
        const QList<QByteArray> checksums
            = values.value(QStringLiteral("checksums")).toByteArray().simplified().split(' ');
        // The property can list several checksums separated by spaces, and one match is enough if
        // the size agrees as well. Without a checksum of our own nothing can be proven, and the
        // entry counts as foreign.
        const bool ours = !_item->_checksumHeader.isEmpty() && checksums.contains(_item->_checksumHeader)
            && values.value(QStringLiteral("getcontentlength")).toLongLong() == _fileToUpload._size;
        if (ours && !etag.isEmpty() && !fileId.isEmpty()) {
            qCInfo(lcPropagateUpload) << "The server holds" << _item->_file << "as uploaded; its answer was lost";
            // The answer that would have carried these two values was not received, so they are
            // taken from the lookup before finalize() writes them to the journal.
            _item->_etag = etag;
            _item->_fileId = fileId;
            finalize();
            return;
        }
        notHeld(207);
    });
    connect(job, &PropfindJob::finishedWithError, this, [this, notHeld](QNetworkReply *reply) {
        if (_aborting) {
            return;
        }
        notHeld(reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0);
    });
    job->start();
}

// Decides which precondition headers() sends and what a 412 means afterwards: here that the name
// is taken, otherwise that the known version was replaced. With _deleteExisting the item may hold
// an ETag, but it belongs to the entry that was deleted first.
bool PropagateUploadFileCommon::expectsNoServerFile() const
{
    return _item->_etag.isEmpty() || _item->_etag == "empty_etag" || isNewOrTypeChange(*_item) || _deleteExisting;
}

// Builds the WebDAV If header that proves ownership of a token lock; without it the server would
// refuse to write to the locked file. Empty when the item has no such lock or is new, so the
// caller must be ready to send no header.
QByteArray PropagateUploadFileCommon::lockTokenIfHeader() const
{
    if (_item->_locked != SyncFileItemEnums::LockStatus::LockedItem
        || _item->_lockOwnerType != SyncFileItemEnums::LockOwnerType::TokenLock || isNewOrTypeChange(*_item)) {
        return {};
    }
    // The tag names the file the token locks, by the URL its requests go to.
    const QUrl target = Utility::concatUrlPath(account()->davUrl(), propagator()->fullRemotePath(_fileToUpload._file));
    return '<' + target.toEncoded() + "> (<opaquelocktoken:" + _item->_lockToken.toUtf8() + ">)";
}

// Returns null after having already failed the upload, so the caller just returns and must not
// report an error of its own.
std::unique_ptr<UploadDevice> PropagateUploadFileCommon::openUploadDevice(qint64 start, qint64 length)
{
    TandrelPropagator *const p = propagator();
    const QString fileName = _fileToUpload._path;
    auto device = std::make_unique<UploadDevice>(fileName, start, length, &p->_bandwidthManager);
    // Must come before open(), which compares the file with this stamp.
    device->expectContent(_contentStamp);
    const bool locked = FileSystem::isFileLocked(fileName, FileSystem::LockMode::SharedRead);
    if (!locked && device->open(QIODevice::ReadOnly)) {
        return device;
    }
    qCWarning(lcPropagateUpload) << "Could not prepare upload device: " << device->errorString();
    if (locked) {
        emit p->seenLockedFile(fileName);
    }
    // Another sync is asked for when the content changed; a locked file is reported through
    // seenLockedFile() instead.
    if (device->sawFileChange()) {
        p->_anotherSyncNeeded = true;
    }
    abortAndFail(SyncFileItem::SoftError, device->errorString());
    return nullptr;
}

// Looks at two files for an encrypted upload: the user's file by size and time, and the copy being
// sent by its stamp. A change to either makes the announced checksum or the recorded time wrong.
bool PropagateUploadFileCommon::fileChangedSinceChecksum() const
{
    return !FileSystem::verifyFileUnchanged(propagator()->fullLocalPath(_item->_file), _item->_size, _item->_modtime)
        || FileSystem::contentStamp(_fileToUpload._path) != _contentStamp;
}

// When this returns true, the upload has already been failed and the caller has to stop. It lets a
// changed file be reported as such, and not as the broken request it caused on the network.
bool PropagateUploadFileCommon::failedByFileChange(PUTFileJob *job)
{
    auto *device = qobject_cast<UploadDevice *>(job->device());
    if (!device || !device->sawFileChange()) {
        return false;
    }
    failAsChangedDuringSync();
    return true;
}

void PropagateUploadFileCommon::failAsChangedDuringSync()
{
    propagator()->_anotherSyncNeeded = true;
    abortAndFail(SyncFileItem::SoftError, tr("Local file changed during sync."));
}

// Turns a failed request into the item's final status. The caller must have stored the HTTP code
// in _item first, since each decision here reads it from there; the later cases deliberately
// overwrite the general status and text.
void PropagateUploadFileCommon::commonErrorHandling(AbstractNetworkJob *job)
{
    TandrelPropagator *const p = propagator();
    QByteArray replyContent;
    QString errorString = job->errorStringParsingBody(&replyContent);
    qCWarning(lcPropagateUpload) << replyContent;

    const bool refusedAsTaken = _item->_httpErrorCode == 412 && expectsNoServerFile();
    if (_item->_httpErrorCode == 412 || _item->_httpErrorCode == 423) {
        // The lock this client knew of is gone or not its own any more.
        SyncJournalFileRecord record;
        if (p->_journal->getFileRecord(_item->_file, &record) && record.isValid()
            && !record._lockstate._lockToken.isEmpty()) {
            // Cleared in the journal too, or the next run would present the same outdated token
            // and be refused again.
            record._lockstate._lockToken.clear();
            record._lockstate._locked = false;
            const auto written = p->_journal->setFileRecord(record);
            if (!written) {
                qCWarning(lcPropagateUpload) << "Failed to clear stale lock token for" << _item->_file
                                             << written.error();
            }
        }
        _item->_lockToken.clear();
        _item->_locked = SyncFileItemEnums::LockStatus::UnlockedItem;
        // For a taken name, settleRefusedNewFile() decides on another sync once it knows what is
        // there.
        if (!refusedAsTaken) {
            p->_anotherSyncNeeded = true;
        }
        // The server holds another version than the journal knows, so the path is listed again.
        // After 423 only the lock was in the way.
        if (_item->_httpErrorCode == 412 && !refusedAsTaken) {
            p->_journal->schedulePathForRemoteDiscovery(_item->_file);
        }
    }

    // Comes before the early return below, so that a 412 for a new file counts towards the reset
    // as well.
    checkResettingErrors();
    if (refusedAsTaken) {
        settleRefusedNewFile();
        return;
    }

    const QNetworkReply::NetworkError networkError = job->reply() ? job->reply()->error() : QNetworkReply::UnknownNetworkError;
    SyncFileItem::Status status
        = classifyError(networkError, _item->_httpErrorCode, &p->_anotherSyncNeeded, replyContent);
    if (_item->_httpErrorCode == 409) {
        errorString = folderGoneError(_item->_file);
        status = SyncFileItem::SoftError;
    }

    if (_item->_httpErrorCode == 507) {
        const QString folder = quotaFolder(_item->_file);
        const qint64 guess = p->_folderQuotaGuesses.value(folder, std::numeric_limits<qint64>::max());
        // A refused upload of 1000 bytes shows that less than 1000 is free, hence 999. The minimum
        // keeps a smaller guess from an earlier refusal.
        p->_folderQuotaGuesses[folder] = std::min(guess, _fileToUpload._size - 1);
        errorString = quotaExceededError(_fileToUpload._size);
        emit p->insufficientRemoteStorage();
        status = SyncFileItem::DetailError;
    }

    // The comparison is with the end of the exception name, so the namespace before the last
    // backslash does not matter.
    if (_item->_httpErrorCode == 400
        && job->errorStringParsingBodyException(replyContent).endsWith(QStringLiteral("\\InvalidPath"))) {
        errorString = tr("Unable to upload an item with invalid characters");
        status = SyncFileItem::FileNameInvalidOnServer;
    }

    abortAndFail(status, errorString);
}

// Gives up a resumable upload that keeps failing with the same kind of error. 412 counts for each
// server; other codes count if the server's capabilities name them.
void PropagateUploadFileCommon::checkResettingErrors()
{
    const int httpStatus = _item->_httpErrorCode;
    if (httpStatus != 412
        && !account()->capabilities().httpErrorCodesThatResetFailingChunkedUploads().contains(httpStatus)) {
        return;
    }
    SyncJournalDb *const journal = propagator()->_journal;
    auto uploadInfo = journal->getUploadInfo(_item->_file);
    uploadInfo._errorCount += 1;
    // Failures one to three keep the resume data and store the count; the fourth replaces the
    // record with an empty one, so the next attempt starts afresh.
    if (uploadInfo._errorCount > 3) {
        qCInfo(lcPropagateUpload) << "Reset transfer of" << _item->_file << "due to repeated error" << httpStatus;
        uploadInfo = SyncJournalDb::UploadInfo();
    } else {
        qCInfo(lcPropagateUpload) << "Error count for maybe-reset error" << httpStatus << "on file" << _item->_file
                                  << "is" << uploadInfo._errorCount;
    }
    journal->setUploadInfo(_item->_file, uploadInfo);
    journal->commit(QStringLiteral("Upload info"));
}

// Writes the journal once the server has the file; the caller must have put the new ETag and file
// id into _item. The resume record is dropped last, so that an earlier failure leaves it in place.
void PropagateUploadFileCommon::finalize()
{
    TandrelPropagator *const p = propagator();
    const auto quotaGuess = p->_folderQuotaGuesses.find(quotaFolder(_item->_file));
    if (quotaGuess != p->_folderQuotaGuesses.end()) {
        *quotaGuess -= _fileToUpload._size;
    }

    // A file that replaced a folder: the records of what was in the folder go with it, as the
    // folder's removal on the server took its contents. Nothing lists them below a file again.
    if (_deleteExisting && !p->_journal->deleteFileRecord(_item->_file, true)) {
        done(SyncFileItem::FatalError, tr("Could not delete file record %1 from local DB").arg(_item->_file),
             ErrorCategory::GenericError);
        return;
    }

    const auto result = p->updateMetadata(*_item, Vfs::DatabaseMetadata);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()), ErrorCategory::GenericError);
        return;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(_item->_file), ErrorCategory::GenericError);
        return;
    }

    // The file is here with its content, which an online-only state, for instance one that comes
    // from its folder, would contradict.
    if (isNewOrTypeChange(*_item)) {
        Vfs *const vfs = p->syncOptions()._vfs.data();
        const auto pin = vfs->pinState(_item->_file);
        if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(_item->_file, PinState::Unspecified)) {
            qCWarning(lcPropagateUpload) << "Could not set pin state of" << _item->_file << "to unspecified";
        }
    }

    // The resume record is no longer needed.
    p->_journal->setUploadInfo(_item->_file, SyncJournalDb::UploadInfo());
    p->_journal->commit(QStringLiteral("upload file start"));

    if (_uploadingEncrypted) {
        // The outcome is parked, since the job may end only after the folder's lock is released;
        // slotFolderUnlocked() then reports it.
        _uploadStatus = { SyncFileItem::Success, QString() };
        unlockEncryptedFolder(EncryptedFolderMetadataHandler::MetadataChange::Keep);
        return;
    }
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

// Error exit for the steps after the encryption setup. A plain upload ends at once, while an
// encrypted one first has to release the folder, which would otherwise stay locked for other
// devices.
void PropagateUploadFileCommon::slotOnErrorStartFolderUnlock(SyncFileItem::Status status, const QString &errorString)
{
    if (!_uploadingEncrypted) {
        done(status, errorString, ErrorCategory::GenericError);
        return;
    }
    _uploadStatus = { status, errorString };
    // The metadata already names this run's IV and tag: without the content they would make
    // the file on the server undecryptable, so the server drops them with the lock.
    unlockEncryptedFolder(EncryptedFolderMetadataHandler::MetadataChange::RollBack);
}

void PropagateUploadFileCommon::slotFolderUnlocked(const QByteArray &folderId, int httpReturnCode)
{
    // A parked outcome of the upload takes precedence over the result of the unlocking.
    if (_uploadStatus.status == SyncFileItem::NoStatus && httpReturnCode != 200) {
        qCDebug(lcPropagateUpload) << "Failed to unlock encrypted folder" << folderId;
        done(SyncFileItem::FatalError, tr("Failed to unlock encrypted folder."), ErrorCategory::GenericError);
        return;
    }
    done(_uploadStatus.status, _uploadStatus.message,
         _uploadStatus.status == SyncFileItem::Success ? ErrorCategory::NoError : ErrorCategory::GenericError);
}

void PropagateUploadFileCommon::slotJobDestroyed(QObject *job)
{
    // Compared as QObject: a destroyed job is no longer an AbstractNetworkJob.
    _jobs.removeIf([job](const AbstractNetworkJob *running) { return static_cast<const QObject *>(running) == job; });
}

// For an upload the server has accepted but not finished. The poll record is committed before the
// first request, so that a run that is killed meanwhile can be followed by one that still asks for
// the result.
void PropagateUploadFileCommon::startPollJob(const QString &path)
{
    TandrelPropagator *const p = propagator();
    auto *job = new PollJob(account(), path, _item, p->_journal, p->localPath(), this);
    connect(job, &PollJob::finishedSignal, this, &PropagateUploadFileCommon::slotPollFinished);

    SyncJournalDb::PollInfo info;
    info._file = _item->_file;
    info._url = path;
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    }
    info._modtime = _item->_modtime;
    info._fileSize = _item->_size;
    p->_journal->setPollInfo(info);
    p->_journal->commit(QStringLiteral("add poll info"));

    p->_activeJobList.append(this);
    job->start();
}

void PropagateUploadFileCommon::slotPollFinished()
{
    auto *job = qobject_cast<PollJob *>(sender());
    ASSERT(job);
    if (!job) {
        return;
    }
    propagator()->_activeJobList.removeOne(this);
    // The delayed answer can carry the same refusal as a direct one and is settled in the same
    // way.
    if (job->_item->_status != SyncFileItem::Success && job->_item->_httpErrorCode == 412 && expectsNoServerFile()) {
        job->_item->_errorString.clear(); // the server's text, which done() would keep
        settleRefusedNewFile();
        return;
    }
    if (job->_item->_status != SyncFileItem::Success) {
        done(job->_item->_status, job->_item->_errorString, ErrorCategory::GenericError);
        return;
    }
    finalize();
}

// Aborts the requests in flight that mayAbortJob allows and, for an asynchronous abort, reports
// when the last one has ended. _aborting is set before anything is aborted, so that the callbacks
// of the cut-off replies see it and do nothing.
void PropagateUploadFileCommon::abortRunningJobs(AbortType abortType,
                                                 const std::function<bool(AbstractNetworkJob *)> &mayAbortJob)
{
    if (_aborting) {
        return;
    }
    _aborting = true;

    // All running replies are counted before the first is aborted: an aborted reply
    // reports at once, and abortFinished must wait for the last of them.
    QList<AbstractNetworkJob *> running;
    for (AbstractNetworkJob *job : std::as_const(_jobs)) {
        if (job->reply() && job->reply()->isRunning()) {
            running.append(job);
        }
    }
    // Shared by the callbacks, which may run after this function has returned. Jobs that are left
    // running stay in the count: with three running and one of them spared, it stops at 1 and no
    // signal comes from here.
    auto runningCount = std::make_shared<qsizetype>(running.size());
    for (AbstractNetworkJob *job : std::as_const(running)) {
        if (!mayAbortJob(job)) {
            continue; // it finishes by itself; abortFinished then comes from the propagator's abort handling
        }
        QNetworkReply *const reply = job->reply();
        if (abortType == Asynchronous) {
            // Connected before abort(), which emits finished() while it is still running.
            connect(reply, &QNetworkReply::finished, this, [this, runningCount] {
                if (--*runningCount == 0) {
                    emit abortFinished();
                }
            });
        }
        reply->abort();
    }
    // With nothing in flight no callback would ever fire, so the signal is sent directly.
    if (running.isEmpty() && abortType == Asynchronous) {
        emit abortFinished();
    }
}

// Stops the other requests of this upload before reporting the failure. During an abort further
// errors are dropped, so the first one is what the user sees.
void PropagateUploadFileCommon::abortAndFail(SyncFileItem::Status status, const QString &error)
{
    if (_aborting) {
        return;
    }
    abort(Synchronous);
    slotOnErrorStartFolderUnlock(status, error);
}

void PropagateUploadFileCommon::stretchTimeoutForSize(AbstractNetworkJob *job, qint64 fileSize)
{
    constexpr qint64 maxTimeout = 1800000; // 30 minutes
    // Allows 3 minutes per 1e9 bytes: 5e9 bytes give 900000 ms, and 2e10 bytes would give 3600000
    // and are held to 1799999.
    const qint64 forSize = std::min<qint64>(std::llround(double(fileSize) * 180000.0 / 1e9), maxTimeout - 1);
    // A longer timeout that the job already has is kept, up to 30 minutes: 1e8 bytes need just
    // 18000 ms, so a job set to 300000 stays there.
    job->setTimeout(std::max(forSize, std::min(job->timeoutMsec(), maxTimeout)));
}

// The helper prepares the encrypted copy and then calls setupEncryptedFile() through its signal;
// start() has returned by then or returns without further work. The helper lives as long as this
// job, because it is still needed for the folder token and the unlocking.
void PropagateUploadFileCommon::startEncryptedUpload(const QString &remoteParentPath)
{
    _uploadEncryptedHelper = new PropagateUploadEncrypted(propagator(), remoteParentPath, _item, this);
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::finalized, this,
            &PropagateUploadFileCommon::setupEncryptedFile);
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::error, this, [this] {
        qCWarning(lcPropagateUpload) << "Error setting up encryption.";
        done(SyncFileItem::FatalError, tr("Failed to upload encrypted file."), ErrorCategory::GenericError);
    });
    _uploadEncryptedHelper->start();
}

// Requires the helper, which exists whenever _uploadingEncrypted is set, as both callers check.
// The unique connection keeps a second call from running slotFolderUnlocked(), and with it done(),
// twice.
void PropagateUploadFileCommon::unlockEncryptedFolder(EncryptedFolderMetadataHandler::MetadataChange change)
{
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::folderUnlocked, this,
            &PropagateUploadFileCommon::slotFolderUnlocked, Qt::UniqueConnection);
    _uploadEncryptedHelper->unlockFolder(change);
}

} // namespace TDC
