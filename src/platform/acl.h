#pragma once

#include "result.h"
#include "vorelexport.h"

#include <QString>

namespace TDC::Platform {

// The access-control list of an item, as far as the client uses it: one access-denied entry
// of its own that keeps everybody from adding, deleting or changing children of a folder.
// On POSIX that entry is the removal of the item's write bits, recorded (see
// fileattributes.h) so that removing the entry puts back exactly the bits it took away.
// Denials the client did not make itself (write bits taken away by someone else) are left
// alone; only on a file system that keeps no records does removing the entry give the owner
// its write bit back.

// Adds (present) or removes the client's entry. Returns the errno value of a failed step.
VOREL_EXPORT Result<void, int> setClientDenyEntry(const QString &path, bool present);

// Whether the item's list holds any access-denied entry: the client's own, or a write denial
// of the owner made by anyone.
VOREL_EXPORT Result<bool, int> hasDenyEntry(const QString &path);

} // namespace TDC::Platform
