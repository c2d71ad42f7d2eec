#pragma once

#include "vorelexport.h"

namespace TDC::Platform {

// What a Windows HANDLE is to the rest of the system: on this platform a file descriptor.
// Only InvalidNativeHandle means "no handle"; descriptor 0 is a held handle like any other.
using NativeHandle = int;
constexpr NativeHandle InvalidNativeHandle = -1;

// Closes a held descriptor; an invalid one is left alone.
VOREL_EXPORT void closeNativeHandle(NativeHandle handle);

} // namespace TDC::Platform
