#pragma once

#include "nativehandle.h"
#include "result.h"
#include "vorelexport.h"

namespace TDC::Platform {

// The byte-range lock test of a file open as handle: true when a lock on any part of the file
// is held through another open file description, in this process or another one. Both kinds
// of lock count: POSIX record and open-file-description locks, and flock locks. The file is
// left without a lock of this handle. Fails with the errno value of the test.
VOREL_EXPORT Result<bool, int> isLockedElsewhere(NativeHandle handle);

} // namespace TDC::Platform
