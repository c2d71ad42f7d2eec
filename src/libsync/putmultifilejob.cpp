/*
 * Sends a batch of files as one multipart POST. The job takes over the upload devices, and start()
 * reads each of them fully into a part of the body, so the batch is held in memory while it is
 * sent. The body belongs to the job and is used by the running reply, which is why the destructor
 * removes the reply first. finished() closes what is still open and emits finishedSignal.
 */
#include "putmultifilejob.h"

#include "httplogger.h"

#include <QHttpPart>
#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcPutMultiFileJob, "cirrane.sync.networkjob.put.multi", QtInfoMsg)

PutMultiFileJob::PutMultiFileJob(AccountPtr account, const QUrl &url, std::vector<SingleUploadFileData> devices,
                                 QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _body(QHttpMultiPart::RelatedType)
    , _devices(std::move(devices))
    , _url(url)
{
    // The job becomes the Qt parent although the unique pointers still own the devices; the
    // destructor settles this double ownership by releasing each pointer.
    for (const auto &oneDevice : _devices) {
        oneDevice._device->setParent(this);
    }
}

PutMultiFileJob::~PutMultiFileJob()
{
    // The body lives in this object: a reply still sending must go before it does.
    if (QNetworkReply *running = reply()) {
        // The base class must let go of the reply before it is deleted, or it would keep a pointer
        // to freed memory.
        setReply(nullptr);
        delete running;
    }
    // The devices are children of this job; the unique pointers must not free them again.
    for (auto &oneDevice : _devices) {
        delete oneDevice._device.release();
    }
}

void PutMultiFileJob::start()
{
    QNetworkRequest request;
    for (const auto &oneDevice : _devices) {
        UploadDevice *device = oneDevice._device.get();
        // The whole content is read now: the bandwidth limits do not apply here.
        device->setChoked(false);
        device->setBandwidthLimited(false);

        QHttpPart part;
        // The bytes are copied into the part, so the device can be closed straight away. An empty
        // file gives an empty body without a read.
        part.setBody(device->size() ? device->readAll() : QByteArray());
        if (device->isOpen()) {
            device->close();
        }
        for (auto it = oneDevice._headers.cbegin(); it != oneDevice._headers.cend(); ++it) {
            part.setRawHeader(it.key(), it.value());
        }
        request.setPriority(QNetworkRequest::LowPriority);
        _body.append(part);
    }

    sendRequest("POST", _url, request, &_body);
    // Copied here so that the progress log below does not have to go through the reply.
    const QByteArray requestId = reply()->request().rawHeader("X-Request-ID");

    // A failure known this early is logged only; start() carries on, and the result is handled
    // when the job finishes.
    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcPutMultiFileJob) << " Network error: " << HttpLogger::redactSecrets(reply()->errorString());
    }
    connect(reply(), &QNetworkReply::uploadProgress, this, &PutMultiFileJob::uploadProgress);
    connect(reply(), &QNetworkReply::uploadProgress, this, [requestId](qint64 sent, qint64 total) {
        qCDebug(lcPutMultiFileJob) << requestId << "upload progress" << sent << total;
    });
    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    _requestTimer.start();
    AbstractNetworkJob::start();
}

QString PutMultiFileJob::errorString() const
{
    return _errorString.isEmpty() ? AbstractNetworkJob::errorString() : _errorString;
}

bool PutMultiFileJob::finished()
{
    qCInfo(lcPutMultiFileJob) << "POST of" << HttpLogger::urlText(reply()->request().url())
                              << HttpLogger::pathText(path()) << "FINISHED WITH STATUS" << replyStatusString()
                              << reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute)
                              << reply()->attribute(QNetworkRequest::HttpReasonPhraseAttribute);

    for (const auto &oneDevice : _devices) {
        UploadDevice *device = oneDevice._device.get();
        // start() has already closed the devices it read, so this loop deals with those that are
        // open in spite of that.
        if (!device->isOpen()) {
            continue;
        }
        if (!device->errorString().isEmpty()) {
            qCWarning(lcPutMultiFileJob) << "oneDevice has error:" << device->errorString();
        }
        device->close();
    }

    emit finishedSignal();
    return true;
}

} // namespace TDC
