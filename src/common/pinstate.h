#pragma once

#include "vorelexport.h"

#include <QObject>

namespace TDC {
Q_NAMESPACE_EXPORT(VOREL_EXPORT)

// A wish about where the content of a file or folder of a virtual-files sync folder
// lives. The journal stores the states set explicitly; a path without one inherits
// the state of its nearest ancestor that has one. The values are stored in the journal.
enum class PinState {
    Inherited = 0, // no state of its own
    AlwaysLocal = 1, // content stays on the local disk; the root's state when none is stored
    OnlineOnly = 2, // content lives on the server only
    Unspecified = 3, // no preference
    Excluded = 4,
};
Q_ENUM_NS(PinState)

// Where the content of a virtual-files subtree lives, as Vfs::availability tells it.
enum class VfsItemAvailability {
    AlwaysLocal = 0, // everything local and pinned to stay so
    AllHydrated = 1, // everything local
    Mixed = 2, // local and online-only items
    AllDehydrated = 3, // everything online-only
    OnlineOnly = 4, // everything online-only and pinned so
};
Q_ENUM_NS(VfsItemAvailability)

} // namespace TDC
