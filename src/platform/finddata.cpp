/*
 * Forwards each lookup to one installed function pointer, kept atomic so that it can be replaced
 * while other threads look up paths.
 */
#include "finddata.h"

#include <atomic>

namespace TDC::Platform {

namespace {
    std::atomic<FindDataReader> installedReader { nullptr };
}

void setFindDataReader(FindDataReader reader)
{
    installedReader.store(reader);
}

bool findDataOf(const QString &path, WIN32_FIND_DATAW *findData)
{
    const FindDataReader reader = installedReader.load();
    return reader && reader(path, findData);
}

} // namespace TDC::Platform
