#pragma once

#include "vorelexport.h"

#include <QStringList>

namespace TDC::Platform {

// The names of the entries in the folder of path whose names equal the last component of
// path when letter case is ignored, the exact name included when it exists; in the order
// the folder lists them. Empty when the folder cannot be read or nothing matches.
VOREL_EXPORT QStringList namesEqualIgnoringCase(const QString &path);

} // namespace TDC::Platform
