#pragma once

#include "result.h"
#include "vorelexport.h"

#include <QList>
#include <QString>

namespace TDC::Platform {

// What the Restart Manager tells about a process that uses a file: its id and the time it
// started (in clock ticks after boot), which tells a process from a later one with the same id.
struct ProcessRecord
{
    quint32 processId = 0;
    quint64 startTime = 0;
};

// The processes that hold the file open, found by a scan of the descriptors in /proc/*/fd
// (processes whose descriptors the caller may not see are left out). Nothing when the file
// cannot be examined.
VOREL_EXPORT Optional<QList<ProcessRecord>> processesHoldingFile(const QString &path);

// The start time of a running process; nothing when there is no such process.
VOREL_EXPORT Optional<quint64> processStartTime(quint32 processId);

// The full path of the program a process runs; nothing when it cannot be read.
VOREL_EXPORT Optional<QString> processImagePath(quint32 processId);

} // namespace TDC::Platform
