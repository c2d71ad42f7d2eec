#include "nativehandle.h"

#include <unistd.h>

namespace TDC::Platform {

void closeNativeHandle(NativeHandle handle)
{
    if (handle != InvalidNativeHandle) {
        // Linux releases the descriptor even when close reports EINTR, so it is never retried.
        ::close(handle);
    }
}

} // namespace TDC::Platform
