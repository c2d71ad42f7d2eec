#pragma once

#include "checksumcalculator.h"
#include "vorelexport.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace TDC {

// A checksum over bytes handed in as they come, hashed on a worker thread of the global
// thread pool in the order they were added, so that the caller (a download writing the
// bytes to disk on the event loop) does not wait for the digest of each block. Small
// blocks with nothing queued are hashed at once: handing them over would cost more.
// At most maxQueuedBytes wait for the worker; addData blocks beyond that.
class VOREL_EXPORT StreamedChecksum
{
public:
    static constexpr qint64 maxQueuedBytes = 32 * 1024 * 1024;
    static constexpr qint64 inlineBlockSize = 64 * 1024;

    explicit StreamedChecksum(const QByteArray &checksumType);
    // Waits for the worker to let go of the blocks.
    ~StreamedChecksum();
    StreamedChecksum(const StreamedChecksum &) = delete;
    StreamedChecksum &operator=(const StreamedChecksum &) = delete;

    // Whether the type is computable.
    bool isValid() const { return _calculator.isValid(); }
    void addData(const QByteArray &data);
    // The checksum of every block added, as lower-case hex, once the worker is done; a null
    // byte array when the digest failed. Call once, after the last addData.
    QByteArray result();

private:
    void hashQueued();
    void waitForWorker(std::unique_lock<std::mutex> &lock);

    ChecksumCalculator _calculator;
    std::mutex _mutex;
    std::condition_variable _progress;
    std::deque<QByteArray> _queue;
    qint64 _queuedBytes = 0;
    bool _workerRunning = false;
    bool _failed = false;
};

} // namespace TDC
