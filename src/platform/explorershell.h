#pragma once

#include "result.h"
#include "vorelexport.h"

namespace TDC::Platform {

// Whether the desktop shows folders through the Explorer shell, which takes a folder's icon from
// its "Desktop.ini" and lists the shortcuts of its Links folder as favourites. The file managers
// of this platform read neither, so nothing of them is written into the user's folders or data
// folder: the answer is false unless a test has switched it.
VOREL_EXPORT bool hasExplorerShell();

// Switches the answer of hasExplorerShell for tests; an empty value restores the platform's own
// answer.
VOREL_EXPORT void setExplorerShellForTesting(Optional<bool> answer);

} // namespace TDC::Platform
