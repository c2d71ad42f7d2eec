/*
 * Looks for locks in two passes: fcntl only queries range locks, then an exclusive flock is tried
 * and released at once.
 */
#include "filelock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace TDC::Platform {

Result<bool, int> isLockedElsewhere(NativeHandle handle)
{
    // Zeroed because F_OFD_GETLK requires l_pid to be 0; a length of 0 reaches to the end of the
    // file.
    struct flock lock {};
    lock.l_type = F_WRLCK; // conflicts with every other lock of the whole range
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (fcntl(handle, F_OFD_GETLK, &lock) != 0) {
        return errno;
    }
    if (lock.l_type != F_UNLCK) {
        return true;
    }
    if (flock(handle, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return true;
        }
        return errno;
    }
    flock(handle, LOCK_UN);
    return false;
}

} // namespace TDC::Platform
