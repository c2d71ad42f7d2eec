#pragma once

#include "vorelexport.h"

#include <QString>
#include <QtGlobal>

namespace TDC::Platform {

// What the system's directory listing gives for one entry beside its name: its attributes
// and, for a reparse point, the reparse tag. The Cloud Files mode tells placeholders from
// plain files by it.
struct WIN32_FIND_DATAW
{
    quint32 dwFileAttributes;
    quint32 dwReserved0; // the reparse tag when FILE_ATTRIBUTE_REPARSE_POINT is set
};

// On this platform only the cloud-files stand-in (src/platform/cfapi) knows the attributes
// of placeholders: connecting a sync root installs its reader here.
using FindDataReader = bool (*)(const QString &path, WIN32_FIND_DATAW *findData);
VOREL_EXPORT void setFindDataReader(FindDataReader reader);

// The find data of the entry at the absolute path; false when no reader is installed or
// nothing is there.
VOREL_EXPORT bool findDataOf(const QString &path, WIN32_FIND_DATAW *findData);

} // namespace TDC::Platform
