#include "propagateupload.h"

#include "bandwidthmanager.h"

namespace TDC {

UploadDevice::UploadDevice(const QString &fileName, qint64 start, qint64 size, BandwidthManager *bwm)
    : _fileName(fileName)
    , _start(start)
    , _size(size)
    , _bandwidthManager(bwm)
{
    _bandwidthManager->registerUploadDevice(this);
}

UploadDevice::~UploadDevice()
{
    if (_bandwidthManager) {
        _bandwidthManager->unregisterUploadDevice(this);
    }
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

qint64 UploadDevice::readData(char *, qint64)
{
    setErrorString(tr("Uploading files is not available yet"));
    return -1;
}

qint64 UploadDevice::writeData(const char *, qint64)
{
    setErrorString(tr("An upload body cannot be written"));
    return -1;
}

void PropagateUploadFileCommon::start()
{
    done(SyncFileItem::NormalError, tr("Uploading files is not available yet"), ErrorCategory::GenericError);
}

} // namespace TDC
