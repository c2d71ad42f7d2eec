#pragma once

#include "vorelexport.h"

#include <QFileInfo>
#include <QObject>
#include <QString>

#include <filesystem>

class QFile;

// The one place where the system touches local files by path: existence and type tests that
// treat shortcut files (".lnk") by themselves, read-only and hidden state, renaming and
// deleting with readable error texts, the test whether another process holds a file, and a
// few path helpers. No function throws; failures come back through the result and an
// optional error text, and are logged on lcFileSystem.
namespace TDC {
namespace FileSystem {
    Q_NAMESPACE_EXPORT(VOREL_EXPORT)

    // The access and sharing with which isFileLocked tries the file.
    enum class LockMode {
        Shared = 0,
        Exclusive = 1,
        SharedRead = 2,
    };
    Q_ENUM_NS(LockMode)

    enum class FolderPermissions {
        ReadOnly = 0,
        ReadWrite = 1,
    };

    // The form of a path that the system's file functions take whatever its length. Windows
    // needs a prefix for that; POSIX takes any path as it is, so the long form is the path in
    // native separators, where a backslash is an ordinary character of a name.
    VOREL_EXPORT QString longWinPath(const QString &path);
    VOREL_EXPORT QString pathtoUNC(const QString &path);

    // The type tests use fileInfo when it describes this very path, else fresh information.
    VOREL_EXPORT bool fileExists(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    VOREL_EXPORT bool isDir(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    VOREL_EXPORT bool isFile(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    VOREL_EXPORT bool isSymLink(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    VOREL_EXPORT bool isLnkFile(const QString &filename);
    // A junction: a folder that is the root of a mount (a bind mount included), which a walk
    // of the tree must not enter.
    VOREL_EXPORT bool isJunction(const QString &filename);

    VOREL_EXPORT bool isFileHidden(const QString &filename);
    VOREL_EXPORT void setFileHidden(const QString &filename, bool hidden);

    // Owner-read and owner-write permission.
    VOREL_EXPORT bool isReadable(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    VOREL_EXPORT bool isWritable(const QString &filename, const QFileInfo &fileInfo = QFileInfo());

    // Permission bits following links, or of the link itself; "unknown" for a missing item
    // and none when they cannot be read.
    VOREL_EXPORT std::filesystem::perms filePermissionsWin(const QString &filename);
    VOREL_EXPORT std::filesystem::perms filePermissionsWinSymlinkSafe(const QString &filename);
    VOREL_EXPORT void setFilePermissionsWin(const QString &filename, std::filesystem::perms permissions);

    // Adds (ReadOnly) or removes (ReadWrite) the client's own access-denied entry of the item,
    // leaving every other entry alone.
    VOREL_EXPORT bool setAclPermission(const QString &path, FolderPermissions permissions);
    VOREL_EXPORT void setFileReadOnly(const QString &filename, bool readonly);
    // Like setFileReadOnly, but never makes an item writable that already is; true when it acted.
    VOREL_EXPORT bool setFileReadOnlyWeak(const QString &filename, bool readonly);

    // Takes every permission of the group and of others off an existing file or folder (a
    // file of the owner's becomes 0600, a folder 0700); a symlink, a device and a missing path
    // are left alone. False when the permissions could not be changed.
    VOREL_EXPORT bool makePrivate(const QString &path);
    // Creates the folder with its missing parents, the folder itself private from the start,
    // and makes an existing one private. False when it is no folder afterwards.
    VOREL_EXPORT bool makePrivateFolder(const QString &path);
    // Creates an empty file readable and writable by its owner only, or makes an existing
    // one private. False when neither could be done.
    VOREL_EXPORT bool makePrivateFile(const QString &path);
    // Makes the SQLite database at path private with its side files ("-wal", "-shm",
    // "-journal"); a database that does not exist yet is created empty, private, so that the
    // side files SQLite makes later take its permissions.
    VOREL_EXPORT void makeDatabasePrivate(const QString &path);

    // Renames without ever replacing an existing destination.
    VOREL_EXPORT bool rename(const QString &originFileName, const QString &destinationFileName,
        QString *errorString = nullptr);
    VOREL_EXPORT bool remove(const QString &fileName, QString *errorString = nullptr);
    VOREL_EXPORT bool moveToTrash(const QString &fileName, QString *errorString);

    // True when another process holds the file so that it cannot be used with the sharing of
    // the mode: a lock on any part of it, and for Exclusive also any other open of it.
    VOREL_EXPORT bool isFileLocked(const QString &fileName, LockMode mode);

    // Opens the file read-only (others may go on reading, writing and deleting it) and moves
    // its descriptor to seek.
    VOREL_EXPORT bool openAndSeekFileSharedRead(QFile *file, QString *error, qint64 seek);

    VOREL_EXPORT QString joinPath(const QString &path, const QString &file);
    VOREL_EXPORT bool isExcludeFile(const QString &filePath);

    // Internal to the lower library (declared here for its own users and tests): the name of
    // the file system that holds an absolute path, empty for a relative one.
    VOREL_EXPORT QString volumeFileSystemName(const QString &path);
} // namespace FileSystem
} // namespace TDC
