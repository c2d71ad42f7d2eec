/*
 * Wraps the file operations of the sync in the namespace TDC::FileSystem: questions about
 * existence, type and permissions, changes to them, rename and removal, lock tests, path helpers
 * and owner-only files. Names ending in ".lnk" take a route of their own through lstat,
 * std::filesystem or the Platform calls, while other names go to Qt. The helpers in the unnamed
 * namespace carry these routes and keep no state, so the functions can be called in any order.
 * Failures come back as return values and are often logged too; exceptions from std::filesystem
 * are caught here.
 */
#include "filesystembase.h"

#include "logcategories.h"
#include "platform/acl.h"
#include "platform/fileattributes.h"
#include "platform/filelock.h"
#include "platform/filemove.h"
#include "platform/openfiles.h"
#include "platform/volume.h"
#include "utility_win.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TDC::FileSystem {

namespace {
    namespace fs = std::filesystem;

    // Goes through QFile::encodeName so that std::filesystem sees the same bytes for a name as Qt
    // does when it opens the file.
    fs::path stdPath(const QString &path)
    {
        return fs::path(QFile::encodeName(path).toStdString());
    }

    // Uses lstat, so a symbolic link is described itself and a dangling one still has a status.
    // The result is empty on every failure, not just for a missing entry.
    Optional<struct stat> linkStatus(const QString &path)
    {
        struct stat status {};
        if (lstat(QFile::encodeName(pathtoUNC(path)).constData(), &status) != 0) {
            return {};
        }
        return status;
    }

    // The ".lnk" directory test: the entry itself, never what a link points to.
    bool isLnkDir(const QString &filename)
    {
        const auto status = linkStatus(filename);
        return status && S_ISDIR(status->st_mode);
    }

    // A caller's QFileInfo counts only when its path is spelled exactly like filename: one made
    // for "./a" does not describe "a". The default-constructed one has an empty path and never
    // matches, even for an empty filename.
    bool describes(const QFileInfo &fileInfo, const QString &filename)
    {
        return !fileInfo.filePath().isEmpty() && fileInfo.filePath() == filename;
    }

    // Reusing the caller's object saves a disk query, but QFileInfo caches, so the answer can be
    // as old as that object. Without a match a fresh one is made.
    QFileInfo infoFor(const QString &filename, const QFileInfo &fileInfo)
    {
        return describes(fileInfo, filename) ? fileInfo : QFileInfo(filename);
    }

    // Reads permission bits with query, logging an exception with the words of message.
    template <typename Query>
    fs::perms queryPermissions(const QString &filename, const char *message, Query query)
    {
        try {
            return query(stdPath(filename)).permissions();
        } catch (const fs::filesystem_error &e) {
            // filesystem_error derives from system_error, so this handler has to stand first;
            // otherwise the two paths it carries would not be logged.
            qCWarning(lcFileSystem) << message << e.what() << "- path1:" << e.path1().c_str() << "- path2:"
                                    << e.path2().c_str();
        } catch (const std::system_error &e) {
            qCWarning(lcFileSystem) << message << e.what() << "- path:" << filename;
        } catch (...) {
            qCWarning(lcFileSystem) << message << "-  path:" << filename;
        }
        // Reached only after an exception. With no bits set, a caller's test for a permission then
        // reads as not granted.
        return fs::perms::none;
    }

    // "rwxr-x---": owner, group and others.
    QString permissionText(fs::perms permissions)
    {
        // Runs parallel to letters below: bit i is shown by letter i, so the order of both must
        // stay the same. Mode 0640 gives "rw-r-----".
        const fs::perms bits[] = { fs::perms::owner_read, fs::perms::owner_write, fs::perms::owner_exec,
            fs::perms::group_read, fs::perms::group_write, fs::perms::group_exec, fs::perms::others_read,
            fs::perms::others_write, fs::perms::others_exec };
        const char letters[] = "rwxrwxrwx";
        QString text;
        for (int i = 0; i < 9; ++i) {
            text += (permissions & bits[i]) != fs::perms::none ? QLatin1Char(letters[i]) : QLatin1Char('-');
        }
        return text;
    }

    const char *actionText(bool readonly)
    {
        return readonly ? "readonly" : "read write";
    }

    // The outcome of a lock test: error is 0 when the handle is valid and otherwise says why there
    // is none.
    struct LockTest
    {
        Utility::Handle handle;
        int error = 0;
    };

    // Opens the file as the mode asks and tests its locks. The handle is invalid when the file
    // is held elsewhere (EBUSY: open elsewhere while Exclusive asks for no sharing;
    // EWOULDBLOCK: locked) or cannot be opened (its errno value).
    LockTest openFileWithLockMode(const QString &fileName, LockMode mode)
    {
        const QString path = pathtoUNC(fileName);
        const QByteArray encoded = QFile::encodeName(path);
        struct stat status {};
        if (stat(encoded.constData(), &status) != 0) {
            return { {}, errno };
        }
        if (mode == LockMode::Exclusive) {
            // An empty optional means that the holders could not be found out. The test then goes
            // on with the lock check instead of reporting the file as held.
            const auto holders = Platform::processesHoldingFile(path);
            if (holders && !holders->isEmpty()) {
                return { {}, EBUSY };
            }
        }
        const bool isFolder = S_ISDIR(status.st_mode);
        // A folder can't be opened for writing (EISDIR), so it is opened read-only in every mode.
        // Regular files need write access unless the mode is SharedRead, so a file without write
        // permission ends with EACCES here, which isFileLocked doesn't count as locked.
        const int access = isFolder || mode == LockMode::SharedRead ? O_RDONLY : O_RDWR;
        // Never wait for the other end of a named pipe.
        const int descriptor = open(encoded.constData(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (descriptor < 0) {
            return { {}, errno };
        }
        Utility::Handle handle(descriptor);
        // Folders skip the lock test: being able to open one is enough.
        if (isFolder) {
            return { std::move(handle), 0 };
        }
        // Three outcomes are kept apart: the query failed (its own error), another holder has a
        // lock (EWOULDBLOCK), or the file is free and the handle is passed on.
        const auto locked = Platform::isLockedElsewhere(descriptor);
        if (!locked) {
            return { {}, locked.error() };
        }
        if (*locked) {
            return { {}, EWOULDBLOCK };
        }
        return { std::move(handle), 0 };
    }

    // The system's own text for an errno value, as a user reads it: "Permission denied".
    QString systemErrorText(int code)
    {
        return QString::fromLocal8Bit(std::strerror(code));
    }
} // namespace

QString longWinPath(const QString &path)
{
    return pathtoUNC(path);
}

// On this platform the native separator is already "/", so the path comes back unchanged.
QString pathtoUNC(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Looks at the name only, not at the disk, and minds case: "a.lnk" matches, "a.LNK" doesn't. This
// test picks the route in most of the functions below.
bool isLnkFile(const QString &filename)
{
    return filename.endsWith(QLatin1String(".lnk"));
}

// The two routes differ for dangling links: lstat finds a ".lnk" entry whatever it points to,
// while QFileInfo follows a link and reports false when its target is missing.
bool fileExists(const QString &filename, const QFileInfo &fileInfo)
{
    if (isLnkFile(filename)) {
        return linkStatus(filename).has_value();
    }
    return describes(fileInfo, filename) ? fileInfo.exists() : QFileInfo::exists(filename);
}

bool isDir(const QString &filename, const QFileInfo &fileInfo)
{
    if (isLnkFile(filename)) {
        return isLnkDir(filename);
    }
    return infoFor(filename, fileInfo).isDir();
}

// A ".lnk" name counts as a file whenever it isn't a folder, even if nothing exists there. Callers
// that need existence as well must ask fileExists.
bool isFile(const QString &filename, const QFileInfo &fileInfo)
{
    if (isLnkFile(filename)) {
        return !isLnkDir(filename);
    }
    return infoFor(filename, fileInfo).isFile();
}

bool isSymLink(const QString &filename, const QFileInfo &fileInfo)
{
    if (isLnkFile(filename)) {
        return isJunction(filename);
    }
    return infoFor(filename, fileInfo).isSymLink();
}

// True for a folder that is the root of a mount. A failed query, such as for a missing path, gives
// false.
bool isJunction(const QString &filename)
{
    struct statx status {};
    if (statx(AT_FDCWD, QFile::encodeName(pathtoUNC(filename)).constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &status) != 0) {
        return false;
    }
    // The mask tells whether the kernel reports the mount-root attribute at all. Without that bit,
    // a cleared attribute says nothing, so the answer is false.
    return S_ISDIR(status.stx_mode) && (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        && (status.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

bool isFileHidden(const QString &filename)
{
    const auto attributes = Platform::fileAttributes(pathtoUNC(filename));
    return attributes && attributes->testFlag(Platform::FileAttribute::Hidden);
}

// Does nothing for an empty name, for unreadable attributes or when the flag already has the
// wanted value.
void setFileHidden(const QString &filename, bool hidden)
{
    if (filename.isEmpty()) {
        return;
    }
    const QString path = pathtoUNC(filename);
    const auto attributes = Platform::fileAttributes(path);
    if (!attributes || attributes->testFlag(Platform::FileAttribute::Hidden) == hidden) {
        return;
    }
    // The XOR flips only Hidden and keeps the other flags. It gives the wanted value only because
    // the check above has returned when the flag was already right; without that check, hiding a
    // hidden file would show it.
    Platform::setFileAttributes(path, *attributes ^ Platform::FileAttribute::Hidden);
}

// Tests the owner's permission bit, not whether this process may read: a file of another user with
// mode 0600 still gives true.
bool isReadable(const QString &filename, const QFileInfo &fileInfo)
{
    if (isLnkFile(filename)) {
        return (filePermissionsWin(filename) & fs::perms::owner_read) != fs::perms::none;
    }
    return infoFor(filename, fileInfo).permission(QFileDevice::ReadOwner);
}

// Like isReadable, this is about the owner's bit. It neither tries to open the file nor looks at
// the deny entry that setAclPermission manages.
bool isWritable(const QString &filename, const QFileInfo &fileInfo)
{
    if (isLnkFile(filename)) {
        return (filePermissionsWin(filename) & fs::perms::owner_write) != fs::perms::none;
    }
    return infoFor(filename, fileInfo).permission(QFileDevice::WriteOwner);
}

// Follows symbolic links, so the bits are those of the target; filePermissionsWinSymlinkSafe reads
// the entry itself.
fs::perms filePermissionsWin(const QString &filename)
{
    return queryPermissions(filename, "exception when checking permissions of symlink",
        [](const fs::path &path) { return fs::status(path); });
}

// Doesn't follow links. On Linux a symbolic link itself reports "rwxrwxrwx", so the result says
// nothing about its target.
fs::perms filePermissionsWinSymlinkSafe(const QString &filename)
{
    return queryPermissions(filename, "exception when checking permissions of symlink",
        [](const fs::path &path) { return fs::symlink_status(path); });
}

// Replaces the permission bits as a whole rather than adding to them, and follows a link to its
// target. Nothing is returned: a missing file is skipped silently and an exception is only logged.
void setFilePermissionsWin(const QString &filename, fs::perms permissions)
{
    if (!fileExists(filename)) {
        return;
    }
    try {
        fs::permissions(stdPath(filename), permissions);
    } catch (const fs::filesystem_error &e) {
        qCWarning(lcFileSystem) << "exception when checking permissions of symlink" << e.what() << "- path1:"
                                << e.path1().c_str() << "- path2:" << e.path2().c_str();
    } catch (const std::system_error &e) {
        qCWarning(lcFileSystem) << "exception when checking permissions of symlink" << e.what() << "- path:" << filename;
    } catch (...) {
        qCWarning(lcFileSystem) << "exception when checking permissions of symlink -  path:" << filename;
    }
}

// Only ReadOnly asks for the deny entry; any other value asks for it to be absent. The entry must
// exist, and false means that the reason has been logged.
bool setAclPermission(const QString &path, FolderPermissions permissions)
{
    const QString longPath = pathtoUNC(path);
    if (!linkStatus(longPath)) {
        qCWarning(lcFileSystem) << "CreateFileW failed, path=" << longPath << " errorMessage="
                                << Utility::formatWinError(errno);
        return false;
    }
    const auto changed = Platform::setClientDenyEntry(longPath, permissions == FolderPermissions::ReadOnly);
    if (!changed) {
        qCWarning(lcFileSystem) << "SetSecurityInfo failed, path=" << longPath << " errorMessage="
                                << Utility::formatWinError(changed.error());
        return false;
    }
    return true;
}

void setFileReadOnly(const QString &filename, bool readonly)
{
    if (!fileExists(filename)) {
        return;
    }
    const QString path = pathtoUNC(filename);
    const auto attributes = Platform::fileAttributes(path);
    // Stops before anything is changed: without the current attributes, writing them back below
    // would lose the other flags.
    if (!attributes) {
        qCWarning(lcFileSystem) << "GetFileAttributesW failed, action=" << actionText(readonly) << " filename=" << filename
                                << " lastError=" << attributes.error()
                                << " errorMessage=" << Utility::formatWinError(attributes.error());
        return;
    }
    // The result is ignored on purpose of the flow: even if the entry can't be changed, the
    // ReadOnly attribute is still written.
    setAclPermission(filename, readonly ? FolderPermissions::ReadOnly : FolderPermissions::ReadWrite);
    Platform::FileAttributes wanted = *attributes;
    wanted.setFlag(Platform::FileAttribute::ReadOnly, readonly);
    const auto written = Platform::setFileAttributes(path, wanted);
    if (!written) {
        qCWarning(lcFileSystem) << "SetFileAttributesW failed, action=" << actionText(readonly) << " filename=" << filename
                                << " lastError=" << written.error()
                                << " errorMessage=" << Utility::formatWinError(written.error());
    }
}

// Makes a file writable only if its owner can't write yet, and then returns true. False means that
// nothing was touched. True means that setFileReadOnly was called, not that it succeeded, since
// that function reports failures only to the log.
bool setFileReadOnlyWeak(const QString &filename, bool readonly)
{
    if (!readonly) {
        bool ownerMayWrite = false;
        if (isLnkFile(filename)) {
            try {
                ownerMayWrite = (fs::status(stdPath(pathtoUNC(filename))).permissions() & fs::perms::owner_write) != fs::perms::none;
            } catch (const std::exception &e) {
                qCWarning(lcFileSystem) << filename << actionText(readonly) << e.what();
                return false;
            }
        } else {
            ownerMayWrite = QFileInfo(filename).permission(QFileDevice::WriteOwner);
        }
        if (ownerMayWrite) {
            return false;
        }
    }
    setFileReadOnly(filename, readonly);
    return true;
}

// One ".lnk" name on either side is enough to leave Qt's route. Both routes refuse to replace an
// existing destination. errorString may be null and is written only on failure.
bool rename(const QString &originFileName, const QString &destinationFileName, QString *errorString)
{
    bool success = false;
    QString error;
    if (!isLnkFile(originFileName) && !isLnkFile(destinationFileName)) {
        QFile origin(originFileName);
        // Fails when the destination exists: an existing file is never replaced.
        success = origin.rename(destinationFileName);
        if (!success) {
            error = origin.errorString();
        }
    } else {
        const auto moved = Platform::moveFileNoReplace(pathtoUNC(originFileName), pathtoUNC(destinationFileName));
        success = moved.isValid();
        if (!success) {
            error = Utility::formatWinError(moved.error());
        }
    }
    if (!success) {
        qCWarning(lcFileSystem) << "Error renaming file" << originFileName << "to" << destinationFileName
                                << "failed: " << error;
        if (errorString) {
            *errorString = error;
        }
    }
    return success;
}

bool remove(const QString &fileName, QString *errorString)
{
    const QString path = pathtoUNC(fileName);
    // Takes away the read-only state first, since it could block the removal. If the removal then
    // fails, the file stays writable.
    setFileReadOnly(path, false);
    QFile file(path);
    // Only logged, with no early return: the removal below is still tried and decides the result,
    // so a file that is already gone gives false.
    if (!file.exists()) {
        qCWarning(lcFileSystem) << path << "has been already deleted";
    }
    if (file.remove()) {
        return true;
    }
    if (errorString) {
        *errorString = file.errorString();
    }
    qCWarning(lcFileSystem) << file.errorString() << path;
    const char *message = "exception when modifying permissions";
    // Logs the permissions twice, of the link's target and of the entry itself, which differ when
    // the path is a symbolic link.
    qCInfo(lcFileSystem) << permissionText(queryPermissions(path, message, [](const fs::path &p) { return fs::status(p); }))
                         << permissionText(queryPermissions(path, message, [](const fs::path &p) { return fs::symlink_status(p); }));
    return false;
}

bool moveToTrash(const QString &fileName, QString *errorString)
{
    // Qt makes the user's trash folder but not the data folder above it; without that folder
    // Qt 6.4 falls back to a trash relative to the working directory.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    QFile file(fileName);
    if (!file.moveToTrash()) {
        if (errorString) {
            *errorString = file.errorString();
        }
        return false;
    }
    return true;
}

// Only a file that is held or locked gives true. A missing one gives false, and so does one that
// can't be opened for another reason, such as EACCES, which is logged. False therefore doesn't
// promise that the file can be opened.
bool isFileLocked(const QString &fileName, LockMode mode)
{
    const LockTest test = openFileWithLockMode(fileName, mode);
    if (test.handle) {
        return false;
    }
    switch (test.error) {
    case EBUSY:
    case EWOULDBLOCK:
        return true;
    case ENOENT:
    case ENOTDIR:
        return false;
    default:
        qCWarning(lcFileSystem) << Q_FUNC_INFO << systemErrorText(test.error) << fileName;
        return false;
    }
}

// Expects a QFile that has its name set and isn't open yet. On success it is open for reading at
// offset seek, counted from the start; error, if given, is then empty.
bool openAndSeekFileSharedRead(QFile *file, QString *error, qint64 seek)
{
    if (error) {
        error->clear();
    }
    const QByteArray path = QFile::encodeName(pathtoUNC(file->fileName()));
    const int descriptor = open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        if (error) {
            *error = systemErrorText(errno);
        }
        return false;
    }
    if (!file->open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (error) {
            *error = file->errorString();
        }
        // The QFile takes over the descriptor only when its open succeeds, so after a failure it
        // has to be closed here.
        close(descriptor);
        return false;
    }
    // From here the QFile owns the descriptor, so this failure path must not close it too. A
    // negative offset fails with EINVAL; one past the end is accepted, and reads then find no
    // data.
    if (lseek(descriptor, seek, SEEK_SET) < 0) {
        if (error) {
            *error = systemErrorText(errno);
        }
        return false;
    }
    return true;
}

// Puts exactly one separator in when path lacks it: "a" and "b" give "a/b", and so do "a/" and
// "b". A leading slash of file isn't removed, so "a" and "/b" give "a//b". When one part is empty,
// the other is returned alone with a warning.
QString joinPath(const QString &path, const QString &file)
{
    if (path.isEmpty()) {
        qCWarning(lcFileSystem) << "joinPath called with an empty path; returning file=" << file;
        return QDir::toNativeSeparators(file);
    }
    if (file.isEmpty()) {
        qCWarning(lcFileSystem) << "joinPath called with an empty file; returning path=" << path;
        return QDir::toNativeSeparators(path);
    }
    if (path.endsWith(QLatin1Char('/')) || path.endsWith(QDir::separator())) {
        return QDir::toNativeSeparators(path + file);
    }
    return QDir::toNativeSeparators(path + QDir::separator() + file);
}

// Matches the whole last component, without regard to case: "docs/Exclude.lst" matches,
// "my-exclude.lst" doesn't, because the name has to follow a slash or be the entire path.
bool isExcludeFile(const QString &filePath)
{
    const auto is = [&](const QString &name) {
        return filePath.compare(name, Qt::CaseInsensitive) == 0
            || filePath.endsWith(QLatin1Char('/') + name, Qt::CaseInsensitive);
    };
    return is(QStringLiteral(".sync-exclude.lst")) || is(QStringLiteral("exclude.lst"));
}

QString volumeFileSystemName(const QString &path)
{
    return Platform::fileSystemName(path);
}

// Takes all rights from group and others. True also means that there was nothing to do: the path
// is missing, is neither a regular file nor a folder, or is already private.
bool makePrivate(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info = {};
    if (::lstat(native.constData(), &info) != 0) {
        return errno == ENOENT;
    }
    // The type comes from lstat, so a symbolic link ends here; chmod would follow it and change
    // its target.
    if (!(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) || (info.st_mode & 077) == 0) {
        return true;
    }
    // Keeps the owner's bits and the special bits: 0644 becomes 0600, 0755 becomes 0700 and 02755
    // becomes 02700.
    if (::chmod(native.constData(), info.st_mode & 07700) != 0) {
        qCWarning(lcFileSystem) << "Could not make private:" << path << strerror(errno);
        return false;
    }
    return true;
}

// Missing parent folders are made with the usual permissions; only the last folder becomes
// private.
bool makePrivateFolder(const QString &path)
{
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    const QString parent = QFileInfo(absolute).absolutePath();
    if (parent != absolute && !QDir().mkpath(parent)) {
        return false;
    }
    const QByteArray native = QFile::encodeName(absolute);
    // Giving the mode to mkdir means that a new folder is never open to others, not even briefly.
    // An existing entry is accepted here and tightened below, where the isDir test turns down a
    // regular file.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        qCWarning(lcFileSystem) << "Could not create the folder" << path << strerror(errno);
        return false;
    }
    return makePrivate(absolute) && QFileInfo(absolute).isDir();
}

// Creates an empty file with mode 0600 or tightens the one that is there, whose content stays as
// it is.
bool makePrivateFile(const QString &path)
{
    // O_EXCL tells the two cases apart: success means that the file is new, and EEXIST leads to
    // makePrivate. Any other error gives false.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno == EEXIST && makePrivate(path);
}

// Creates the main file if needed, but only tightens the side files of SQLite that exist already,
// as makePrivate skips missing ones. Results are ignored, so a caller doesn't learn of a failure.
void makeDatabasePrivate(const QString &path)
{
    makePrivateFile(path);
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        makePrivate(path + QLatin1String(suffix));
    }
}

} // namespace TDC::FileSystem
