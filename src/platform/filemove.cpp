/*
 * Moves an item with one atomic no-replace rename and falls back to copy and unlink when the
 * kernel answers EXDEV. In the fallback the copy's data and times are synced before the origin is
 * unlinked. The affected folders are synced last, so that the changed directory entries reach the
 * disk too.
 */
#include "filemove.h"

#include "nativehandle.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TDC::Platform {

namespace {
    // Best effort: a folder that cannot be opened or synced goes unreported, because the move
    // itself has already happened.
    void syncFolderOf(const QString &path)
    {
        const int folder = open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            fsync(folder);
            closeNativeHandle(folder);
        }
    }

    // Copies a regular file to a destination that must not exist yet, with its permission
    // bits and modification time.
    Result<void, int> copyNewFile(const QByteArray &origin, const QByteArray &destination)
    {
        // O_NOFOLLOW makes a symbolic link fail with ELOOP instead of having its target copied.
        const int in = open(origin.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (in < 0) {
            return errno;
        }
        struct stat status {};
        if (fstat(in, &status) != 0) {
            // Saved first, since closing the descriptor may overwrite errno.
            const int error = errno;
            closeNativeHandle(in);
            return error;
        }
        if (!S_ISREG(status.st_mode)) {
            // Only regular files are copied; anything else cannot leave its file system.
            closeNativeHandle(in);
            return EXDEV;
        }
        // O_EXCL carries the no-replace rule into the fallback. An existing destination gives
        // EEXIST and returns before the cleanup below, so it is never unlinked.
        const int out = open(destination.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 07777);
        if (out < 0) {
            const int error = errno;
            closeNativeHandle(in);
            return error;
        }
        int error = 0;
        char buffer[65536];
        while (true) {
            const ssize_t got = read(in, buffer, sizeof(buffer));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                error = got < 0 ? errno : 0;
                break;
            }
            for (ssize_t done = 0; done < got && error == 0;) {
                // A write may take only part: if 40000 of 65536 bytes go out, the next round sends
                // the other 25536. EINTR leaves done unchanged and tries again.
                const ssize_t written = write(out, buffer + done, got - done);
                if (written < 0 && errno != EINTR) {
                    error = errno;
                } else if (written > 0) {
                    done += written;
                }
            }
            if (error != 0) {
                break;
            }
        }
        const timespec times[2] = { status.st_atim, status.st_mtim };
        // Times are set after the last write, which would otherwise change the modification time,
        // and before fsync, which then covers them.
        if (error == 0 && (futimens(out, times) != 0 || fsync(out) != 0)) {
            error = errno;
        }
        closeNativeHandle(in);
        // Closed directly because closeNativeHandle discards the result, and close can be where a
        // delayed write error appears.
        if (close(out) != 0 && error == 0) {
            error = errno;
        }
        if (error != 0) {
            // Removes the partial copy, which would otherwise make a second attempt fail with
            // EEXIST.
            unlink(destination.constData());
            return error;
        }
        return {};
    }
} // namespace

Result<void, int> moveFileNoReplace(const QString &origin, const QString &destination)
{
    const QByteArray from = QFile::encodeName(origin);
    const QByteArray to = QFile::encodeName(destination);
    if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
        if (errno != EXDEV) {
            return errno;
        }
        if (const auto copied = copyNewFile(from, to); !copied) {
            return copied;
        }
        if (unlink(from.constData()) != 0) {
            return errno;
        }
        syncFolderOf(origin);
    }
    syncFolderOf(destination);
    return {};
}

} // namespace TDC::Platform
