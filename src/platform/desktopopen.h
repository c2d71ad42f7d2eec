#pragma once

#include "vorelexport.h"

#include <QUrl>

#include <functional>

namespace TDC::Platform {

// Hands a local file to the application the desktop associates with its type (xdg-open on
// Linux); true when the request was handed on. Safe to call from any thread.
VOREL_EXPORT bool openLocalFile(const QUrl &url);

// Replaces what openLocalFile does, for tests; an empty function brings the desktop back.
using LocalFileOpener = std::function<bool(const QUrl &url)>;
VOREL_EXPORT void setLocalFileOpener(const LocalFileOpener &opener);

} // namespace TDC::Platform
