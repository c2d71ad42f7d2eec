#pragma once

#include "vorelexport.h"

#include "vorelenums.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace TDC {
class Vfs;
}

// One entry of a local directory as the reader hands it to discovery.
struct VOREL_EXPORT vorel_file_stat_s
{
    QByteArray path; // the entry's name only, UTF-8
    int64_t modtime = 0; // last modification, whole seconds since 1970 (rounded down)
    int64_t size = 0;
    uint64_t inode = 0; // the file id, low 48 bits only
    int64_t modtime_ns = 0; // last modification, nanoseconds since 1970 (0 when the system gives none)
    int64_t ctime_ns = 0; // last change of the inode (content or metadata), nanoseconds since 1970
    VorelEnums::ItemType type = VorelEnums::ItemTypeSkip;
    bool is_hidden = false;
    bool missing_placeholder_metadata = false; // set only by the virtual-files object
};

// An open directory, owned by the caller between opendir and closedir.
struct vorel_vio_handle_t;

// Errors are reported through the result and errno only.

// A new handle, or null with errno set.
VOREL_EXPORT vorel_vio_handle_t *vorel_vio_local_opendir(const QString &name);

// 0, or -1 with errno EBADF; the handle is freed in both cases.
VOREL_EXPORT int vorel_vio_local_closedir(vorel_vio_handle_t *dhandle);

// The next entry ("." and ".." skipped), or null: with errno 0 at the end of the
// directory, otherwise on failure. An entry that cannot be examined comes back as
// ItemTypeSkip. When vfs is given it may type the entry first. The flag has no effect.
VOREL_EXPORT std::unique_ptr<vorel_file_stat_s> vorel_vio_local_readdir(vorel_vio_handle_t *dhandle, TDC::Vfs *vfs,
                                                                       bool checkPermissionsValidity);

// Fills inode, size and the times of the path itself (links are not followed).
// 0, or -1 with errno set. The flag has no effect.
VOREL_EXPORT int vorel_vio_local_stat(const QString &path, vorel_file_stat_s *buf, bool checkPermissionsValidity);

// Sets the access and modification times of path to time. 0, or -1 with errno set.
VOREL_EXPORT int c_utimes(const QString &path, int64_t time);
