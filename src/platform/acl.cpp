#include "acl.h"

#include "fileattributes.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace TDC::Platform {

Result<void, int> setClientDenyEntry(const QString &path, bool present)
{
    return present ? denyWrite(path) : restoreWrite(path, false);
}

Result<bool, int> hasDenyEntry(const QString &path)
{
    struct stat status {};
    if (lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return errno;
    }
    if (!S_ISLNK(status.st_mode) && !(status.st_mode & S_IWUSR)) {
        return true;
    }
    return hasWriteRecord(path);
}

} // namespace TDC::Platform
