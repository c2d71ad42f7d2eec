/*
 * Hashes blocks in the order they arrive, either at once in addData or on one pool worker that
 * empties a queue. One mutex guards the queue, the byte count and the flags, and _progress wakes
 * both a caller held up by a full queue and one waiting for the worker to end.
 */
#include "streamedchecksum.h"

#include <QThreadPool>

namespace TDC {

StreamedChecksum::StreamedChecksum(const QByteArray &checksumType)
    : _calculator(checksumType)
{
}

StreamedChecksum::~StreamedChecksum()
{
    std::unique_lock lock(_mutex);
    waitForWorker(lock);
}

void StreamedChecksum::addData(const QByteArray &data)
{
    std::unique_lock lock(_mutex);
    if (_failed) {
        return;
    }
    // While the worker runs it owns the calculator, so even a small block has to queue behind it
    // to keep the order.
    if (!_workerRunning && data.size() < inlineBlockSize) {
        _failed = !_calculator.addData(data);
        return;
    }
    _progress.wait(lock, [this] { return _queuedBytes < maxQueuedBytes; });
    _queue.push_back(data); // shared, not copied
    _queuedBytes += data.size();
    if (!_workerRunning) {
        _workerRunning = true;
        QThreadPool::globalInstance()->start([this] { hashQueued(); });
    }
}

QByteArray StreamedChecksum::result()
{
    std::unique_lock lock(_mutex);
    waitForWorker(lock);
    return _failed ? QByteArray() : _calculator.result();
}

void StreamedChecksum::hashQueued()
{
    std::unique_lock lock(_mutex);
    while (!_queue.empty()) {
        const QByteArray block = std::move(_queue.front());
        _queue.pop_front();
        // Unlocked while hashing, so that addData can queue more meanwhile.
        lock.unlock();
        // Only this worker touches the calculator while it runs.
        const bool added = _calculator.addData(block);
        lock.lock();
        // Subtracted after hashing, so the limit covers the block in work too.
        _queuedBytes -= block.size();
        _failed = _failed || !added;
        _progress.notify_all();
    }
    _workerRunning = false;
    _progress.notify_all();
}

void StreamedChecksum::waitForWorker(std::unique_lock<std::mutex> &lock)
{
    _progress.wait(lock, [this] { return !_workerRunning; });
}

} // namespace TDC
