#pragma once

#include "result.h"
#include "vorelexport.h"

#include <QString>

namespace TDC::Platform {

// Moves an item to a new name without ever replacing an existing destination (the check and
// the move are one step of the kernel), and writes the move through to the disk. Between file
// systems a regular file is copied and the origin removed. Fails with the errno value, EEXIST
// when the destination exists.
VOREL_EXPORT Result<void, int> moveFileNoReplace(const QString &origin, const QString &destination);

} // namespace TDC::Platform
