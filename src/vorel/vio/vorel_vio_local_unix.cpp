#include <QtGlobal>

#ifndef Q_OS_WIN

#include "vorel_vio_local.h"

#include "logcategories.h"
#include "platform/finddata.h"
#include "vfs.h"

#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

using namespace TDC;

struct vorel_vio_handle_t
{
    DIR *dir = nullptr;
    QString path;
};

namespace {

constexpr uint64_t inodeMask = (uint64_t(1) << 48) - 1;

int64_t nanoseconds(const struct timespec &time)
{
    return int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

void fillFromStat(vorel_file_stat_s *buf, const struct stat &sb)
{
    buf->inode = uint64_t(sb.st_ino) & inodeMask;
    buf->size = sb.st_size;
    buf->modtime = sb.st_mtim.tv_sec; // tv_nsec is never negative, so this rounds down
    buf->modtime_ns = nanoseconds(sb.st_mtim);
    buf->ctime_ns = nanoseconds(sb.st_ctim);
}

VorelEnums::ItemType typeOf(const struct stat &sb)
{
    if (S_ISLNK(sb.st_mode)) {
        return VorelEnums::ItemTypeSoftLink;
    }
    if (S_ISDIR(sb.st_mode)) {
        return VorelEnums::ItemTypeDirectory;
    }
    if (S_ISREG(sb.st_mode)) {
        return VorelEnums::ItemTypeFile;
    }
    return VorelEnums::ItemTypeSkip; // FIFOs, sockets and devices are never synced
}

// Whether the Vfs takes an entry's type itself. The Cloud Files mode classifies entries by
// the find data the system's listing gives (none when there is none: the entry is then
// typed by its stat); every other mode by the entry's stat.
bool vfsTypes(Vfs *vfs, vorel_vio_handle_t *dhandle, vorel_file_stat_s *file_stat, struct stat &sb)
{
    if (!vfs) {
        return false;
    }
    if (vfs->mode() != Vfs::WindowsCfApi) {
        return vfs->statTypeVirtualFile(file_stat, &sb);
    }
    Platform::WIN32_FIND_DATAW findData {};
    const QString path = dhandle->path + QLatin1Char('/') + QFile::decodeName(file_stat->path);
    return vfs->statTypeVirtualFile(file_stat, Platform::findDataOf(path, &findData) ? &findData : nullptr);
}

} // namespace

vorel_vio_handle_t *vorel_vio_local_opendir(const QString &name)
{
    DIR *dir = ::opendir(QFile::encodeName(name).constData());
    if (!dir) {
        return nullptr;
    }
    return new vorel_vio_handle_t{dir, name};
}

int vorel_vio_local_closedir(vorel_vio_handle_t *dhandle)
{
    if (!dhandle) {
        errno = EBADF;
        return -1;
    }
    const int rc = ::closedir(dhandle->dir);
    delete dhandle;
    if (rc != 0) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

std::unique_ptr<vorel_file_stat_s> vorel_vio_local_readdir(vorel_vio_handle_t *dhandle, Vfs *vfs, bool)
{
    if (!dhandle) {
        errno = EBADF;
        return nullptr;
    }
    struct dirent *entry = nullptr;
    do {
        errno = 0;
        entry = ::readdir(dhandle->dir);
        if (!entry) {
            if (errno != 0) {
                qCWarning(lcVioLocal) << "readdir error" << errno;
            }
            return nullptr;
        }
    } while (qstrcmp(entry->d_name, ".") == 0 || qstrcmp(entry->d_name, "..") == 0);

    auto file_stat = std::make_unique<vorel_file_stat_s>();
    file_stat->path = QByteArray(entry->d_name);
    file_stat->is_hidden = entry->d_name[0] == '.';

    struct stat sb;
    if (::fstatat(::dirfd(dhandle->dir), entry->d_name, &sb, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone between listing and examining, or not accessible: discovery drops it.
        // errno keeps the cause; the caller resets it before the next read.
        file_stat->type = VorelEnums::ItemTypeSkip;
        return file_stat;
    }
    fillFromStat(file_stat.get(), sb);
    if (!vfsTypes(vfs, dhandle, file_stat.get(), sb)) {
        file_stat->type = typeOf(sb);
    }
    return file_stat;
}

int vorel_vio_local_stat(const QString &path, vorel_file_stat_s *buf, bool)
{
    struct stat sb;
    if (::fstatat(AT_FDCWD, QFile::encodeName(path).constData(), &sb, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        qCCritical(lcVioLocal) << "lstat failed on" << path << std::strerror(error);
        errno = error;
        return -1;
    }
    fillFromStat(buf, sb);
    return 0;
}

int c_utimes(const QString &path, int64_t time)
{
    const struct timespec times[2] = {{static_cast<time_t>(time), 0}, {static_cast<time_t>(time), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

#endif // Q_OS_WIN
