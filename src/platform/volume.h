#pragma once

#include "vorelexport.h"

#include <QString>

namespace TDC::Platform {

// The name of the file system that holds an absolute path, from the mount table of this
// process (/proc/self/mountinfo): the mount with the longest mount point above the path's
// canonical form. The Windows names stand for the file systems that have them ("NTFS",
// "FAT", "exFAT"), so that checks written against them hold; other file systems keep their
// own names ("ext4", "btrfs", "tmpfs"...). Empty for a relative path or when nothing is found.
VOREL_EXPORT QString fileSystemName(const QString &absolutePath);

// Tests only: read the mount table from this file, in the format of
// /proc/self/mountinfo; an empty path goes back to the process's own table.
VOREL_EXPORT void setMountTableFile(const QString &path);

} // namespace TDC::Platform
