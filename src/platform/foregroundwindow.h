#pragma once

#include "vorelexport.h"

#include <QList>

#include <cstdint>

namespace TDC::Platform::ForegroundWindow {

// Bringing a window of this program in front of the window another program holds in the
// foreground. This platform's window managers decide that themselves: the foreground belongs to
// this process unless a test says otherwise, and the calls are recorded, not carried out.

// The z-order flags of the bring-to-front call: keep position and size, do not activate.
constexpr std::uint32_t NoSize = 0x1;
constexpr std::uint32_t NoMove = 0x2;
constexpr std::uint32_t NoActivate = 0x10;

enum class Call { AttachInput, SetForeground, SetTopmostPosition, DetachInput };

struct Record
{
    Call call = Call::AttachInput;
    std::uint64_t windowId = 0;
    std::uint32_t flags = 0;
    bool operator==(const Record &other) const = default;
};

// The process that owns the foreground window.
VOREL_EXPORT std::int64_t foregroundProcessId();
// Attaches (or detaches) this thread's input to the foreground window's thread; true on success.
VOREL_EXPORT bool attachInputToForeground(bool attach);
VOREL_EXPORT void setForeground(std::uint64_t windowId);
VOREL_EXPORT void setTopmostPosition(std::uint64_t windowId, std::uint32_t flags);

// For tests: the foreground's owner (0 goes back to this process), whether attaching succeeds,
// and the calls made since the last clear.
VOREL_EXPORT void setForegroundProcessId(std::int64_t processId);
VOREL_EXPORT void setAttachSucceeds(bool succeeds);
VOREL_EXPORT QList<Record> records();
VOREL_EXPORT void clearRecords();

} // namespace TDC::Platform::ForegroundWindow
