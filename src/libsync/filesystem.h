#pragma once

#include "tandrelsynclib.h"

#include "filesystembase.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>

namespace TDC {
class SyncJournalFileRecord;
}

namespace TDC::FileSystem {

// Modification time in seconds since 1970; falls back to the platform's file
// information when the local stat cannot tell.
TANDREL_SYNC_EXPORT qint64 getModTime(const QString &filename);

TANDREL_SYNC_EXPORT bool setModTime(const QString &filename, qint64 modTime);

TANDREL_SYNC_EXPORT qint64 getSize(const QString &filename);

// The file id that local directory reading reports.
TANDREL_SYNC_EXPORT bool getInode(const QString &filename, quint64 *inode);

// True when the size or the modification time differs from the previous values.
TANDREL_SYNC_EXPORT bool fileChanged(const QString &fileName, qint64 previousSize, qint64 previousMtime);

// False when the file changed since size and time were taken. A previous or current
// time of 0 or less never reports a change of time.
TANDREL_SYNC_EXPORT bool verifyFileUnchanged(const QString &fileName, qint64 previousSize, qint64 previousMtime);

// The checksum header of the file's content, of the type of the given header; empty when
// the type is unknown or the file cannot be read.
TANDREL_SYNC_EXPORT QByteArray localChecksumHeader(const QByteArray &header, const QString &fileName);

// Whether a file of the record's size and modification second holds what the record says.
// Those settle it only when nothing else says otherwise: not the file's inode, not its inode
// change time, not a change the caller was told of, and not a record made within the file
// system's time granularity of the file's last change. Else the file's content decides,
// compared with the record's checksum; without one (or for an encrypted file, whose record
// holds the checksum of its cipher text) the same inode does.
TANDREL_SYNC_EXPORT bool holdsRecordedContent(const QString &fileName, quint64 inode, qint64 changeTimeNs,
                                              const SyncJournalFileRecord &record, bool changeReported);

// The same for the file as it is now: false also when its size or modification second
// differ from the record's, or it cannot be examined.
TANDREL_SYNC_EXPORT bool holdsRecordedContent(const QString &fileName, const SyncJournalFileRecord &record);

// One state of a file's content as the file system tells it: a write, a truncation or a
// replacement of the file gives another stamp, also one that keeps the size and sets the
// modification time back (the change time moves on).
struct TANDREL_SYNC_EXPORT ContentStamp
{
    bool valid = false; // false when the file could not be examined
    qint64 size = 0;
    qint64 modtimeNs = 0;
    qint64 changeTimeNs = 0;
    quint64 inode = 0;

    bool operator==(const ContentStamp &other) const = default;
};

TANDREL_SYNC_EXPORT ContentStamp contentStamp(const QString &fileName);

// True when both files have the same content.
TANDREL_SYNC_EXPORT bool fileEquals(const QString &fn1, const QString &fn2);

// Renames origin to destination, replacing a destination that exists, even a
// read-only one.
TANDREL_SYNC_EXPORT bool uncheckedRenameReplace(const QString &originFileName, const QString &destinationFileName,
                                                QString *errorString);

// Deletes a folder tree. onDeleted and onError get (path, isFolder) of each item;
// errors, when given, collects one translated text per failure; onRemove, when
// given, replaces the file removal. True when the whole tree is gone.
TANDREL_SYNC_EXPORT bool removeRecursively(const QString &path,
                                           const std::function<void(const QString &path, bool isDir)> &onDeleted = {},
                                           QStringList *errors = nullptr,
                                           const std::function<void(const QString &path, bool isDir)> &onError = {},
                                           const std::function<bool(const QString &path, QString *errorString)> &onRemove = {});

// Makes a folder read-only or writable. Returns, and puts into ok, whether that worked.
TANDREL_SYNC_EXPORT bool setFolderPermissions(const QString &path, FolderPermissions permissions, bool *ok = nullptr);

// Whether the folder was made read-only.
TANDREL_SYNC_EXPORT bool isFolderReadOnly(const std::filesystem::path &path) noexcept;

// Gives a folder the wanted permissions for the lifetime of the object and puts the
// previous ones back afterwards.
class TANDREL_SYNC_EXPORT FilePermissionsRestore
{
public:
    FilePermissionsRestore(const QString &path, FolderPermissions temporaryPermissions);
    ~FilePermissionsRestore();

    FilePermissionsRestore(const FilePermissionsRestore &) = delete;
    FilePermissionsRestore &operator=(const FilePermissionsRestore &) = delete;

private:
    QString _path;
    FolderPermissions _initialPermissions;
    std::filesystem::perms _initialMode = std::filesystem::perms::unknown;
    bool _rollbackNeeded = false;
};

// The document an office lock file belongs to.
struct TANDREL_SYNC_EXPORT FileLockingInfo
{
    enum class Type : qint32 {
        Unset = -1, // no document found
        Lock = 0, // the lock file exists: the document was opened
        Unlock = 1, // the lock file is gone: the document was closed
    };
    QString path;
    Type type = Type::Unset;
};

// The lock-file prefix (".~lock." or "~$") that the file name starts with, or empty.
TANDREL_SYNC_EXPORT QString filePathLockFilePatternMatch(const QString &path);

// The lock files in a folder, hidden ones included.
TANDREL_SYNC_EXPORT QStringList findAllLockFilesInDir(const QString &dirPath);

// True for the office document extensions, compared with exact case.
TANDREL_SYNC_EXPORT bool isMatchingOfficeFileExtension(const QString &path);

TANDREL_SYNC_EXPORT FileLockingInfo lockFileTargetFilePath(const QString &lockFilePath,
                                                           const QString &lockFileNamePattern);

// The lock files beside an office document that lock it: none once the document is closed.
TANDREL_SYNC_EXPORT QStringList lockFilesOf(const QString &documentPath);

} // namespace TDC::FileSystem
