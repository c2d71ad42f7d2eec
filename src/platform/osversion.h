#pragma once

#include "result.h"
#include "vorelexport.h"

namespace TDC::Platform {

// Whether the running system counts as Windows 11 (10.0.22000) or later, which decides the
// look of the tray window and whether the dark-mode registry value is consulted. This
// platform has the newer look: the answer is true unless a test has switched it.
VOREL_EXPORT bool isWindows11OrGreater();

// Switches the answer of isWindows11OrGreater for tests; an empty value restores the
// platform's own answer.
VOREL_EXPORT void setWindows11OrGreaterForTesting(Optional<bool> answer);

} // namespace TDC::Platform
