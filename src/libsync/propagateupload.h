#pragma once

#include "tandrelpropagator.h"

#include <QIODevice>
#include <QPointer>

namespace TDC {

class BandwidthManager;

// The body of one upload request: a range of a local file, read at the pace its
// bandwidth manager allows. Reading the file comes with uploads; for now the
// device carries the bandwidth hooks and refuses to be read.
class TANDREL_SYNC_EXPORT UploadDevice : public QIODevice
{
    Q_OBJECT

public:
    UploadDevice(const QString &fileName, qint64 start, qint64 size, BandwidthManager *bwm);
    ~UploadDevice() override;

    qint64 size() const override { return _size; }
    bool isSequential() const override { return false; }

    // Bytes the device may deliver until the next grant; ignored once all is read.
    void giveBandwidthQuota(qint64 bwq);
    void setBandwidthLimited(bool limited);
    void setChoked(bool choked);

    bool isBandwidthLimited() const { return _bandwidthLimited; }
    bool isChoked() const { return _choked; }
    qint64 bandwidthQuota() const { return _bandwidthQuota; }

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    // Lets the network layer ask for data again.
    void announceReadyRead();

    QString _fileName;
    qint64 _start = 0;
    qint64 _size = 0;
    qint64 _bandwidthQuota = 0;
    QPointer<BandwidthManager> _bandwidthManager;
    bool _bandwidthLimited = false;
    bool _choked = false;
};

// Uploads one file: the part both upload protocols share. Comes with its own
// change; until then the job fails its item.
class TANDREL_SYNC_EXPORT PropagateUploadFileCommon : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    // A folder of the same name on the server is deleted first.
    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }
    bool deleteExisting() const { return _deleteExisting; }

    bool isLikelyFinishedQuickly() override { return _item->_size < propagator()->smallFileSize(); }

public slots:
    void start() override;

private:
    bool _deleteExisting = false;
};

} // namespace TDC
