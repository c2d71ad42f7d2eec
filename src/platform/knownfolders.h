#pragma once

#include "result.h"
#include "vorelexport.h"

#include <QString>

namespace TDC::Platform {

// The user's folder of favourite links (the Explorer "Links" known folder), kept in the
// user's data folder: $XDG_DATA_HOME/APPLICATION_SHORTNAME/Links, made when missing. Nothing
// when it cannot be made.
VOREL_EXPORT Optional<QString> linksFolderPath();

} // namespace TDC::Platform
