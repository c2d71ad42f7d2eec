#pragma once

#include "result.h"
#include "vorelexport.h"

#include <QFlags>
#include <QString>

namespace TDC::Platform {

// The attribute word that the rest of the system knows from Windows (the bit values are the
// Win32 ones), kept on POSIX as follows:
//  - ReadOnly: the owner may not write (no 0200 bit). Making an item read-only clears every
//    write bit (0222) and records the bits it cleared; making it writable again puts exactly
//    those bits back, or the owner's write bit alone when nothing was recorded.
//  - Hidden: the name begins with "." or the item carries the hidden mark.
//  - System: the item carries the system mark.
//  - Directory, ReparsePoint (a symbolic link): the item's type; they cannot be set.
// Marks and recorded write bits live in extended attributes of the user name space. A symbolic
// link is never followed: its own attributes are read, and its permission bits never change.
enum class FileAttribute : quint32 {
    ReadOnly = 0x1,
    Hidden = 0x2,
    System = 0x4,
    Directory = 0x10,
    ReparsePoint = 0x400,
};
Q_DECLARE_FLAGS(FileAttributes, FileAttribute)
Q_DECLARE_OPERATORS_FOR_FLAGS(FileAttributes)

// The attributes of the item; the errno value when it cannot be examined.
VOREL_EXPORT Result<FileAttributes, int> fileAttributes(const QString &path);

// Gives the item the ReadOnly, Hidden and System state of the word (the type bits are
// ignored). A hidden name stays hidden: the name is never changed. Returns the errno value of
// the first step that failed.
VOREL_EXPORT Result<void, int> setFileAttributes(const QString &path, FileAttributes attributes);

// The two halves of the read-only state, shared with the access-control stand-in.
// denyWrite clears every write bit of the item and adds them to its record.
VOREL_EXPORT Result<void, int> denyWrite(const QString &path);
// restoreWrite puts the recorded write bits back and drops the record. Without a record the
// owner's write bit is added when ownerWriteWithoutRecord is true (or when the file system
// keeps no records), else nothing changes.
VOREL_EXPORT Result<void, int> restoreWrite(const QString &path, bool ownerWriteWithoutRecord);
// Whether the item carries a record of cleared write bits.
VOREL_EXPORT Result<bool, int> hasWriteRecord(const QString &path);

} // namespace TDC::Platform
