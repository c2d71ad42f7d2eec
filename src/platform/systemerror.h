#pragma once

#include "result.h"
#include "vorelexport.h"

#include <QString>

namespace TDC::Platform {

// The system's message text for an error code (on this platform an errno value), as the
// system's own message table has it; nothing when the system has no text for the code.
VOREL_EXPORT Optional<QString> systemMessage(long code);

} // namespace TDC::Platform
