#pragma once

#include "vorelexport.h"

#include <QString>

namespace TDC::Platform {

// A folder (not a link) that this user owns and no one else may enter, for the program's local
// sockets and locks: $XDG_RUNTIME_DIR when it is such a folder, else a private folder
// "<temp>/<fallbackName>-runtime-<uid>" made for it; empty when neither is safe.
VOREL_EXPORT QString userRuntimeFolder(const QString &fallbackName);

// The socket path for a local server named name (which may hold "/"): inside the user's runtime
// folder, so that other users can neither connect to nor take over the name.
VOREL_EXPORT QString userLocalServerPath(const QString &name);

// Creates the folder that holds a socket path, readable, writable and enterable by its owner
// only; true when it exists afterwards.
VOREL_EXPORT bool makeOwnerOnlyFolder(const QString &path);

// Whether the process at the other end of the connected local socket descriptor runs as the
// same user as this one.
VOREL_EXPORT bool peerIsSameUser(qintptr socketDescriptor);

} // namespace TDC::Platform
