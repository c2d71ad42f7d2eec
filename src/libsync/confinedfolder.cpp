/*
 * Walks from a root folder down to the folder that holds a path, opening one name at a time
 * relative to the descriptor of the folder before it, and keeps only the last descriptor. The
 * operations then use calls that take that descriptor plus one bare name, so the kernel never
 * resolves the whole path again. Operations on a file the caller already knows compare its inode
 * on the opened descriptor before touching it. Failures return false and leave a text in _error;
 * the free functions at the end build a short-lived folder per call and pass that text on.
 */
#include "confinedfolder.h"

#include "logcategories.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TDC::FileSystem {

namespace {

// O_NOFOLLOW makes an open of a link fail with ELOOP, which callers below turn into the wrong-file
// message. O_CLOEXEC keeps the descriptor out of child processes.
constexpr int commonFlags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The folder name below descriptor, opened only when it is a real folder.
int openFolder(int descriptor, const QByteArray &name, int *error)
{
    // O_PATH gives a descriptor that serves only for looking up names, so the folder needs no read
    // permission, just search permission.
    const int folder = ::openat(descriptor, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        *error = errno;
        return -1;
    }
    struct stat status
    {
    };
    if (::fstat(folder, &status) != 0 || !S_ISDIR(status.st_mode)) {
        ::close(folder);
        *error = ENOTDIR;
        return -1;
    }
    return folder;
}

} // namespace

ConfinedFolder::ConfinedFolder(const QString &root, const QString &absolutePath)
    : _path(absolutePath)
{
    // The added slash keeps siblings out: with root "/s", the path "/s2/a" does not start with
    // "/s/". The root itself without a trailing slash is refused as well.
    const QString base = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (!absolutePath.startsWith(base)) {
        _error = tr("The path \"%1\" is not inside the sync folder.").arg(QDir::toNativeSeparators(absolutePath));
        qCWarning(lcFileSystem) << _error;
        return;
    }
    // For root "/s", "/s/a/b.txt" gives the folders ["a"] and the name "b.txt", while "/s/a/"
    // gives ["a"] and an empty name.
    QStringList folders = absolutePath.mid(base.size()).split(QLatin1Char('/'));
    _name = folders.takeLast();
    _encodedName = QFile::encodeName(_name);

    // Opened without O_NOFOLLOW: the root may itself be reached through a link, and only the names
    // below it must be real folders.
    int descriptor = ::open(QFile::encodeName(base).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        _error
            = tr("Cannot open the sync folder \"%1\": %2").arg(QDir::toNativeSeparators(base), systemErrorText(errno));
        qCWarning(lcFileSystem) << _error;
        return;
    }
    QString reached = base;
    for (const QString &folder : std::as_const(folders)) {
        reached += folder;
        int error = 0;
        const QByteArray encoded = QFile::encodeName(folder);
        // "/s/../x" passes the prefix test above, so ".." has to be refused here or the walk would
        // climb out of the root. An empty name comes from a doubled slash.
        const int next = folder.isEmpty() || folder == QLatin1String(".") || folder == QLatin1String("..")
            ? (error = EINVAL, -1)
            : openFolder(descriptor, encoded, &error);
        struct stat status
        {
        };
        // ENOTDIR is reported for a link as well as for a plain file, so the entry itself is
        // looked at to tell them apart. This needs the parent's descriptor and so comes before the
        // close.
        _linkOnTheWay = next < 0 && (error == ENOTDIR || error == ELOOP)
            && ::fstatat(descriptor, encoded.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
        _folderMissing = next < 0 && error == ENOENT;
        ::close(descriptor);
        if (next < 0) {
            if (error == ENOTDIR || error == ELOOP || error == EINVAL) {
                _error = tr("\"%1\" is no longer a folder of the sync folder: a link or another kind of file took "
                            "its place. Nothing was changed there.")
                             .arg(QDir::toNativeSeparators(reached));
            } else {
                _error = tr("Cannot open the folder \"%1\": %2")
                             .arg(QDir::toNativeSeparators(reached), systemErrorText(error));
            }
            qCWarning(lcFileSystem) << _error;
            return;
        }
        descriptor = next;
        reached += QLatin1Char('/');
    }
    // Set only after the whole walk succeeded, so isValid() is never true for a folder reached
    // halfway.
    _descriptor = descriptor;
}

ConfinedFolder::~ConfinedFolder()
{
    if (_descriptor >= 0) {
        ::close(_descriptor);
    }
}

int ConfinedFolder::openName(int flags)
{
    // Setting errno lets callers handle an unusable folder or empty name like any failed open.
    if (!isValid() || _name.isEmpty()) {
        errno = EINVAL;
        return -1;
    }
    return ::openat(_descriptor, _encodedName.constData(), flags | commonFlags, 0666);
}

bool ConfinedFolder::fail(int error)
{
    // An invalid folder keeps the constructor's text, which says more than the EINVAL from
    // openName(). A later success does not clear _error, so it has meaning only after a failure.
    if (isValid()) {
        _error = systemErrorText(error);
    }
    qCWarning(lcFileSystem) << _path << _error;
    return false;
}

bool ConfinedFolder::failWrongFile()
{
    _error = tr("\"%1\" is not the file this client wrote: a link or another file took its place. It was left alone.")
                 .arg(QDir::toNativeSeparators(_path));
    qCWarning(lcFileSystem) << _error;
    return false;
}

bool ConfinedFolder::createFile(QFile *file, quint64 *inode)
{
    // O_EXCL fails with EEXIST for an existing entry, even a link that leads nowhere.
    const int descriptor = openName(O_WRONLY | O_CREAT | O_EXCL);
    if (descriptor < 0) {
        return fail(errno);
    }
    struct stat status
    {
    };
    if (::fstat(descriptor, &status) != 0) {
        // Saved first because close() may overwrite errno.
        const int error = errno;
        ::close(descriptor);
        return fail(error);
    }
    *inode = status.st_ino;
    // Once open, the QFile owns the descriptor and closes it; if this fails, it must be closed
    // here.
    if (!file->open(descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        _error = file->errorString();
        return false;
    }
    return true;
}

bool ConfinedFolder::openToAppend(QFile *file, quint64 inode)
{
    // A named pipe in the file's place must not hold the open.
    const int flags = O_WRONLY | O_APPEND | O_NONBLOCK;
    int descriptor = openName(flags);
    // A read-only file gets its owner write bit and a second try, for example 0444 becomes 0644.
    // setPermissions() checks the inode itself, so another file in its place is not changed.
    if (descriptor < 0 && errno == EACCES
        && setPermissions(inode, permissions() | std::filesystem::perms::owner_write)) {
        descriptor = openName(flags);
    }
    if (descriptor < 0) {
        // ENXIO is what a named pipe without a reader gives for a non-blocking write open.
        return errno == ELOOP || errno == ENXIO ? failWrongFile() : fail(errno);
    }
    struct stat status
    {
    };
    // Checked on the descriptor, not the name, so the file examined is the one written to. A pipe
    // that has a reader opens without error and is caught here.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_ino != inode) {
        ::close(descriptor);
        return failWrongFile();
    }
    if (!file->open(descriptor, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
            QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        _error = file->errorString();
        return false;
    }
    return true;
}

bool ConfinedFolder::hasEntry()
{
    struct stat status
    {
    };
    return isValid() && !_name.isEmpty()
        && ::fstatat(_descriptor, _encodedName.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

quint64 ConfinedFolder::fileInode()
{
    struct stat status
    {
    };
    if (!isValid() || _name.isEmpty()
        || ::fstatat(_descriptor, _encodedName.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(status.st_mode)) {
        return 0;
    }
    return status.st_ino;
}

bool ConfinedFolder::isFile(quint64 inode)
{
    // Returns early because failWrongFile() would overwrite the constructor's text.
    if (!isValid()) {
        return false;
    }
    // fileInode() returns 0 when there is no regular file, so without the test for 0 a missing
    // file would match an inode of 0.
    return (inode != 0 && fileInode() == inode) || failWrongFile();
}

std::filesystem::perms ConfinedFolder::permissions()
{
    struct stat status
    {
    };
    if (!isValid() || _name.isEmpty()
        || ::fstatat(_descriptor, _encodedName.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0
        || S_ISLNK(status.st_mode)) {
        return std::filesystem::perms::none;
    }
    // Drops the file type bits: a mode of 0100644 gives 0644.
    return static_cast<std::filesystem::perms>(status.st_mode & 07777);
}

bool ConfinedFolder::setModTime(quint64 inode, qint64 modTime, qint64 *kept)
{
    const int descriptor = openName(O_RDONLY | O_NONBLOCK);
    if (descriptor < 0) {
        return errno == ELOOP ? failWrongFile() : fail(errno);
    }
    struct stat status
    {
    };
    bool done = false;
    int error = 0;
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_ino == inode) {
        // Sets the access time along with the modification time, both in whole seconds.
        const struct timespec times[2] = { { static_cast<time_t>(modTime), 0 }, { static_cast<time_t>(modTime), 0 } };
        done = ::futimens(descriptor, times) == 0;
        error = errno;
        if (done && kept) {
            // Read through the same descriptor: the file may lose its name meanwhile.
            done = ::fstat(descriptor, &status) == 0;
            error = errno;
            *kept = status.st_mtim.tv_sec;
        }
    } else {
        ::close(descriptor);
        return failWrongFile();
    }
    ::close(descriptor);
    return done || fail(error);
}

bool ConfinedFolder::setPermissions(quint64 inode, std::filesystem::perms permissions)
{
    const int descriptor = openName(O_RDONLY | O_NONBLOCK);
    if (descriptor < 0) {
        return errno == ELOOP ? failWrongFile() : fail(errno);
    }
    struct stat status
    {
    };
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_ino != inode) {
        ::close(descriptor);
        return failWrongFile();
    }
    const bool done = ::fchmod(descriptor, static_cast<mode_t>(permissions) & 07777) == 0;
    const int error = errno;
    ::close(descriptor);
    return done || fail(error);
}

bool ConfinedFolder::rename(ConfinedFolder &target, bool replace)
{
    if (!isValid() || !target.isValid()) {
        // Callers such as renameInside() read the error from the origin alone, so the target's
        // text is copied over.
        _error = isValid() ? target.errorString() : _error;
        return false;
    }
    if (_name.isEmpty() || target._name.isEmpty()) {
        return fail(EINVAL);
    }
    const char *from = _encodedName.constData();
    const char *to = target._encodedName.constData();
    if (::renameat2(_descriptor, from, target._descriptor, to, replace ? 0 : RENAME_NOREPLACE) == 0) {
        return true;
    }
    // EINVAL and ENOSYS mean that the flag or the call is not supported, and only then does the
    // fallback run; EEXIST, for instance, is final.
    if (replace || (errno != EINVAL && errno != ENOSYS)) {
        return fail(errno);
    }
    // A file system that cannot refuse to replace by itself.
    struct stat status
    {
    };
    if (::fstatat(target._descriptor, to, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return fail(EEXIST);
    }
    return ::renameat(_descriptor, from, target._descriptor, to) == 0 || fail(errno);
}

bool ConfinedFolder::renameReplace(ConfinedFolder &target)
{
    return rename(target, true);
}

bool ConfinedFolder::renameNoReplace(ConfinedFolder &target)
{
    return rename(target, false);
}

bool ConfinedFolder::removeFile()
{
    if (!isValid()) {
        return false;
    }
    if (_name.isEmpty()) {
        return fail(EISDIR);
    }
    // Without AT_REMOVEDIR, unlinkat() refuses folders.
    return ::unlinkat(_descriptor, _encodedName.constData(), 0) == 0 || fail(errno);
}

bool isConfined(const QString &root, const QString &absolutePath, QString *error)
{
    const ConfinedFolder folder(root, absolutePath);
    if (!folder.isValid() && error) {
        *error = folder.errorString();
    }
    return folder.isValid();
}

namespace {
bool succeeded(bool done, const ConfinedFolder &folder, QString *error)
{
    // The operation has already run as the caller's argument, so the text read here is its own. On
    // success error is left untouched.
    if (!done && error) {
        *error = folder.errorString();
    }
    return done;
}
} // namespace

bool renameInside(const QString &root, const QString &from, const QString &to, QString *error)
{
    ConfinedFolder origin(root, from);
    ConfinedFolder destination(root, to);
    return succeeded(origin.renameNoReplace(destination), origin, error);
}

bool removeInside(const QString &root, const QString &path, QString *error)
{
    ConfinedFolder folder(root, path);
    return succeeded(folder.removeFile(), folder, error);
}

bool setModTimeInside(const QString &root, const QString &path, qint64 modTime, QString *error)
{
    ConfinedFolder folder(root, path);
    // A missing file or a link gives inode 0 here, and setModTime() then fails at its open with
    // the matching text.
    return succeeded(folder.setModTime(folder.fileInode(), modTime), folder, error);
}

} // namespace TDC::FileSystem
