#include "userinfo.h"

#include <QFile>

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace TDC::Platform {

Result<QString, int> loginName()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry {};
    passwd *found = nullptr;
    int error = 0;
    while ((error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (!found) {
        return error;
    }
    return QFile::decodeName(entry.pw_name);
}

} // namespace TDC::Platform
