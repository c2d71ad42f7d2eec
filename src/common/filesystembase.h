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
