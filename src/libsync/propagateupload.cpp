#include "propagateupload.h"

#include "asserts.h"
#include "bandwidthmanager.h"
#include "checksums.h"
#include "syncjournalfilerecord.h"
#include "filesystem.h"
#include "propagateremotedelete.h"
#include "syncengine.h"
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

namespace TDC {

Q_LOGGING_CATEGORY(lcPutJob, "cirrane.sync.networkjob.put", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPollJob, "cirrane.sync.networkjob.poll", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUploadDevice, "cirrane.sync.uploaddevice", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropagateUpload, "cirrane.sync.propagator.upload", QtInfoMsg)

// ---------------------------------------------------------------------------
// UploadDevice

UploadDevice::UploadDevice(const QString &fileName, qint64 start, qint64 size, BandwidthManager *bwm)
    : _file(fileName)
    , _start(start)
    , _size(size)
    , _bandwidthManager(bwm)
{
    ENFORCE(_bandwidthManager, "an upload device needs a bandwidth manager");
    _bandwidthManager->registerUploadDevice(this);
}

UploadDevice::~UploadDevice()
{
    unregisterFromManager();
}

void UploadDevice::unregisterFromManager()
{
    if (_bandwidthManager) {
        _bandwidthManager->unregisterUploadDevice(this);
    }
}

bool UploadDevice::open(QIODevice::OpenMode mode)
{
    if (mode & QIODevice::WriteOnly) {
        return false;
    }
    const qint64 diskSize = FileSystem::getSize(_file.fileName());
    QString openError;
    if (!FileSystem::openAndSeekFileSharedRead(&_file, &openError, _start)) {
        setErrorString(openError);
        return false;
    }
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
    ASSERT(false, "write to read only device");
    return 0;
}

qint64 UploadDevice::readData(char *data, qint64 maxlen)
{
    if (_size - _read <= 0) {
        // At the end: the manager no longer needs to hand out quota to this device.
        unregisterFromManager();
        return -1;
    }
    maxlen = std::min(maxlen, _size - _read);
    if (maxlen <= 0 || _choked) {
        return 0;
    }
    if (_bandwidthLimited) {
        maxlen = std::min(maxlen, _bandwidthQuota);
        if (maxlen <= 0) {
            return 0;
        }
        _bandwidthQuota -= maxlen;
    }

    const qint64 ret = _file.read(data, maxlen);
    if (ret == 0) {
        setErrorString(QString());
        return 0;
    }
    if (ret < 0) {
        qCWarning(lcUploadDevice) << "Error reading the file" << _file.fileName() << _file.errorString() << ret;
        setErrorString(_file.errorString());
        return -1;
    }
    _read += ret;
    return ret;
}

bool UploadDevice::atEnd() const
{
    return _read >= _size;
}

qint64 UploadDevice::bytesAvailable() const
{
    return _size - _read + QIODevice::bytesAvailable();
}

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

void UploadDevice::announceReadyRead()
{
    QMetaObject::invokeMethod(this, &QIODevice::readyRead, Qt::QueuedConnection);
}

void UploadDevice::giveBandwidthQuota(qint64 bwq)
{
    if (!atEnd()) {
        _bandwidthQuota = bwq;
        announceReadyRead();
    }
}

void UploadDevice::setBandwidthLimited(bool limited)
{
    _bandwidthLimited = limited;
    announceReadyRead();
}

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
    _device->setParent(this);
}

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
    request.setPriority(QNetworkRequest::LowPriority);

    sendRequest("PUT", _url.isValid() ? _url : makeDavUrl(path()), request, _device);

    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcPutJob) << " Network error: " << reply()->errorString();
    }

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
    _device->close();
    qCInfo(lcPutJob) << "PUT of" << reply()->request().url().toString() << "FINISHED WITH STATUS"
                     << replyStatusString()
                     << reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute)
                     << reply()->attribute(QNetworkRequest::HttpReasonPhraseAttribute);
    emit finishedSignal();
    return true;
}

// ---------------------------------------------------------------------------
// PollJob

std::chrono::milliseconds PollJob::pendingRetryInterval(5000);
std::chrono::milliseconds PollJob::networkErrorRetryInterval(8000);
int PollJob::maxNetworkErrorRetries = 3;

PollJob::PollJob(const AccountPtr &account, const QString &path, const SyncFileItemPtr &item,
                 SyncJournalDb *journal, const QString &localPath, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _item(item)
    , _journal(journal)
    , _localPath(localPath)
{
}

void PollJob::start()
{
    setTimeout(120000);
    const QUrl accountUrl = account()->url();
    const QString slash = path().startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
    const QUrl url = QUrl::fromUserInput(accountUrl.scheme() + QStringLiteral("://") + accountUrl.authority() + slash
                                         + path());
    sendRequest("GET", url);
    connect(reply(), &QNetworkReply::downloadProgress, this, &AbstractNetworkJob::resetTimeout, Qt::UniqueConnection);
    AbstractNetworkJob::start();
}

bool PollJob::finished()
{
    QNetworkReply *const pollReply = reply();
    if (pollReply->error() != QNetworkReply::NoError) {
        return handleNetworkError(pollReply);
    }
    return handleReplyDocument(pollReply);
}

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
    if (httpStatus < 400) {
        // A connection problem: try again a few times, then leave it to the next run.
        if (_networkErrorRetries < maxNetworkErrorRetries) {
            ++_networkErrorRetries;
            QTimer::singleShot(networkErrorRetryInterval, this, &PollJob::start);
            return false;
        }
        qCWarning(lcPollJob) << "Giving up polling" << path() << "for this run after" << _networkErrorRetries
                             << "network errors";
        emit finishedSignal();
        return true;
    }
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

    if (parseError.error != QJsonParseError::NoError) {
        _item->_errorString = tr("Invalid JSON reply from the poll URL");
        _item->_status = SyncFileItem::NormalError;
        emit finishedSignal();
        return true;
    }

    const QString state = status.value(QStringLiteral("status")).toString();
    if (state == QLatin1String("init") || state == QLatin1String("started")) {
        QTimer::singleShot(pendingRetryInterval, this, &PollJob::start);
        return false;
    }

    _item->_responseTimeStamp = responseTimestamp();
    _item->_httpErrorCode = quint16(status.value(QStringLiteral("errorCode")).toInt());

    if (state == QLatin1String("finished")) {
        _item->_status = SyncFileItem::Success;
        _item->_fileId = status.value(QStringLiteral("fileId")).toString().toUtf8();
        SyncJournalFileRecord record;
        if (_journal->getFileRecord(_item->destination(), &record) && record.isValid()
            && record._etag != _item->_etag) {
            _item->updateLockStateFromDbRecord(record);
        }
        _item->_etag = parseEtag(status.value(QStringLiteral("ETag")).toString().toUtf8().constData());
    } else {
        _item->_status = classifyError(QNetworkReply::UnknownContentError, _item->_httpErrorCode);
        _item->_errorString = status.value(QStringLiteral("errorMessage")).toString();
    }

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
    if (!reply) {
        qCDebug(lcPropagateUpload) << "Could not parse null reply";
        return {};
    }
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpStatus != 400 && httpStatus != 403 && httpStatus != 415) {
        return {};
    }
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

PropagateUploadFileCommon::PropagateUploadFileCommon(TandrelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateUploadFileCommon::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    _finished = true;
    PropagateItemJob::done(status, errorString, category);
}

void PropagateUploadFileCommon::start()
{
    done(SyncFileItem::NormalError, tr("Uploading files is not available yet"), ErrorCategory::GenericError);
}

void PropagateUploadFileCommon::startUploadFile()
{
}

void PropagateUploadFileCommon::setupEncryptedFile(const QString &path, const QString &filename, quint64 size)
{
    Q_UNUSED(path)
    Q_UNUSED(filename)
    Q_UNUSED(size)
}

QMap<QByteArray, QByteArray> PropagateUploadFileCommon::headers()
{
    return {};
}

void PropagateUploadFileCommon::stretchTimeoutForSize(AbstractNetworkJob *job, qint64 fileSize)
{
    constexpr qint64 maxTimeout = 1800000; // 30 minutes
    const auto forSize = std::min<qint64>(std::llround(double(fileSize) * 180000.0 / 1e9), maxTimeout - 1);
    job->setTimeout(std::max(forSize, std::min(job->timeoutMsec(), maxTimeout)));
}

void PropagateUploadFileCommon::slotComputeContentChecksum()
{
}

void PropagateUploadFileCommon::slotComputeTransmissionChecksum(const QByteArray &, const QByteArray &)
{
}

void PropagateUploadFileCommon::slotStartUpload(const QByteArray &, const QByteArray &)
{
}

void PropagateUploadFileCommon::slotFolderUnlocked(const QByteArray &, int)
{
}

void PropagateUploadFileCommon::slotOnErrorStartFolderUnlock(SyncFileItem::Status status, const QString &errorString)
{
    done(status, errorString, ErrorCategory::GenericError);
}

void PropagateUploadFileCommon::slotJobDestroyed(QObject *job)
{
    _jobs.removeAll(static_cast<AbstractNetworkJob *>(job));
}

void PropagateUploadFileCommon::slotPollFinished()
{
}

void PropagateUploadFileCommon::commonErrorHandling(AbstractNetworkJob *)
{
}

void PropagateUploadFileCommon::checkResettingErrors()
{
}

void PropagateUploadFileCommon::finalize()
{
}

void PropagateUploadFileCommon::startPollJob(const QString &)
{
}

void PropagateUploadFileCommon::abortRunningJobs(AbortType, const std::function<bool(AbstractNetworkJob *)> &)
{
}

QByteArray PropagateUploadFileCommon::lockTokenIfHeader() const
{
    return {};
}

void PropagateUploadFileCommon::abortAndFail(SyncFileItem::Status status, const QString &error)
{
    done(status, error, ErrorCategory::GenericError);
}

} // namespace TDC
