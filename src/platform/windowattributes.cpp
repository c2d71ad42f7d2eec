/*
 * Records window attribute requests in one process-wide state, created on first use and guarded by
 * its mutex, and answers each with success or with an error for attributes marked as refused.
 */
#include "windowattributes.h"

#include <QMutex>
#include <QSet>

namespace TDC::Platform::WindowAttributes {

namespace {
    // The error code of a parameter the system does not know.
    constexpr long InvalidArgument = 0x80070057L;

    struct State
    {
        QMutex mutex;
        QList<Request> requests;
        QSet<std::uint32_t> refused;
    };

    State &state()
    {
        static State instance;
        return instance;
    }
} // namespace

long set(std::uint64_t windowId, std::uint32_t attribute, std::uint32_t value)
{
    auto &s = state();
    QMutexLocker locker(&s.mutex);
    // Recorded before the refusal test, so a refused request shows up in the list too.
    s.requests.append({windowId, attribute, value});
    return s.refused.contains(attribute) ? InvalidArgument : 0;
}

QList<Request> requests()
{
    auto &s = state();
    QMutexLocker locker(&s.mutex);
    // The caller gets its own list, which later calls of set or clearRequests do not change.
    return s.requests;
}

void clearRequests()
{
    auto &s = state();
    QMutexLocker locker(&s.mutex);
    // Only the record is emptied; refused attributes stay refused until setRefused takes them
    // back.
    s.requests.clear();
}

void setRefused(std::uint32_t attribute, bool refused)
{
    auto &s = state();
    QMutexLocker locker(&s.mutex);
    if (refused) {
        s.refused.insert(attribute);
    } else {
        s.refused.remove(attribute);
    }
}

} // namespace TDC::Platform::WindowAttributes
