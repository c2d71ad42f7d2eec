/*
 * Records requests for foreground control in one shared state and answers them from values that
 * tests set; no window is touched. Requests append to the list through record, and the setters
 * change the answers. Each access takes the state's mutex, so calls from several threads do not
 * tear the list.
 */
#include "foregroundwindow.h"

#include <QCoreApplication>
#include <QMutex>

namespace TDC::Platform::ForegroundWindow {

namespace {
    struct State
    {
        QMutex mutex;
        std::int64_t foregroundProcess = 0;
        bool attachSucceeds = true;
        QList<Record> records;
    };

    State &state()
    {
        static State instance;
        return instance;
    }

    void record(Call call, std::uint64_t windowId = 0, std::uint32_t flags = 0)
    {
        auto &s = state();
        QMutexLocker locker(&s.mutex);
        s.records.append({call, windowId, flags});
    }
} // namespace

std::int64_t foregroundProcessId()
{
    auto &s = state();
    QMutexLocker locker(&s.mutex);
    return s.foregroundProcess != 0 ? s.foregroundProcess : QCoreApplication::applicationPid();
}

bool attachInputToForeground(bool attach)
{
    // Called before the lock below is taken: record locks the same non-recursive mutex and would
    // deadlock inside it. The request is listed even when the answer is false.
    record(attach ? Call::AttachInput : Call::DetachInput);
    auto &s = state();
    QMutexLocker locker(&s.mutex);
    return s.attachSucceeds;
}

void setForeground(std::uint64_t windowId)
{
    record(Call::SetForeground, windowId);
}

void setTopmostPosition(std::uint64_t windowId, std::uint32_t flags)
{
    record(Call::SetTopmostPosition, windowId, flags);
}

void setForegroundProcessId(std::int64_t processId)
{
    auto &s = state();
    QMutexLocker locker(&s.mutex);
    s.foregroundProcess = processId;
}

void setAttachSucceeds(bool succeeds)
{
    auto &s = state();
    QMutexLocker locker(&s.mutex);
    s.attachSucceeds = succeeds;
}

QList<Record> records()
{
    auto &s = state();
    QMutexLocker locker(&s.mutex);
    // The copy is made under the lock, so later requests do not alter the caller's list.
    return s.records;
}

void clearRecords()
{
    auto &s = state();
    QMutexLocker locker(&s.mutex);
    s.records.clear();
}

} // namespace TDC::Platform::ForegroundWindow
