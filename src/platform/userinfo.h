#pragma once

#include "result.h"
#include "vorelexport.h"

#include <QString>

namespace TDC::Platform {

// The login name of the user who owns this process (its effective user id); the errno value
// when the user database has no entry for it (0 when it simply has none).
VOREL_EXPORT Result<QString, int> loginName();

} // namespace TDC::Platform
