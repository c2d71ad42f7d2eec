/*
 * Maps a Windows-style attribute word onto lstat mode bits, the item's name and two extended
 * attributes. Hidden and System are kept as a hexadecimal mark, the write bits cleared for
 * read-only as an octal record. setFileAttributes leaves the read-only half to denyWrite and
 * restoreWrite and then updates the mark, so a failure at the mark leaves the new mode in place.
 * Errors travel up as errno values, and no lock spans the steps between reading a state and
 * writing it.
 */
#include "fileattributes.h"

#include "utility.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace TDC::Platform {

namespace {
    constexpr char marksName[] = "user.solvanekesh.attributes";
    constexpr char writeRecordName[] = "user.solvanekesh.writebits";
    constexpr mode_t writeBits = S_IWUSR | S_IWGRP | S_IWOTH;
    constexpr FileAttributes markBits = FileAttributes(FileAttribute::Hidden) | FileAttribute::System;

    // The number stored under name; 0 when the item has none. Failures other than a missing
    // attribute (or a file system without them) are reported.
    Result<quint32, int> readNumber(const QByteArray &path, const char *name, int base, bool *supported = nullptr)
    {
        if (supported) {
            *supported = true;
        }
        char buffer[32];
        // At most 31 bytes fit; a longer value fails with ERANGE, which is reported like other
        // errors. Linux answers ENODATA for user attributes of a symbolic link, so a link reads as
        // 0.
        const ssize_t size = lgetxattr(path.constData(), name, buffer, sizeof(buffer) - 1);
        if (size < 0) {
            if (errno == ENOTSUP && supported) {
                *supported = false;
            }
            if (errno == ENODATA || errno == ENOTSUP) {
                return 0u;
            }
            return errno;
        }
        bool ok = false;
        const quint32 value = QByteArray(buffer, size).toUInt(&ok, base);
        // Text that is not a number in this base counts as nothing stored.
        return ok ? value : 0u;
    }

    Result<void, int> writeNumber(const QByteArray &path, const char *name, quint32 value, int base)
    {
        // Zero is stored as absence, matching what readNumber returns for a missing attribute.
        // Removing one that is already gone is therefore a success.
        if (value == 0) {
            if (lremovexattr(path.constData(), name) != 0 && errno != ENODATA) {
                return errno;
            }
            return {};
        }
        const QByteArray text = QByteArray::number(value, base);
        if (lsetxattr(path.constData(), name, text.constData(), text.size(), 0) != 0) {
            return errno;
        }
        return {};
    }

    Result<struct stat, int> linkStatus(const QByteArray &path)
    {
        struct stat status {};
        if (lstat(path.constData(), &status) != 0) {
            return errno;
        }
        return status;
    }

    // An item whose write bits may change, with its record of cleared write bits.
    struct RecordedItem
    {
        QByteArray path;
        mode_t mode = 0; // permission bits
        quint32 recorded = 0;
        bool supported = true; // whether the file system keeps records
    };

    // Nothing for a symbolic link: its permission bits never change.
    Result<Optional<RecordedItem>, int> recordedItem(const QString &path)
    {
        RecordedItem item;
        item.path = QFile::encodeName(path);
        const auto status = linkStatus(item.path);
        if (!status) {
            return status.error();
        }
        if (S_ISLNK(status->st_mode)) {
            return Optional<RecordedItem>();
        }
        // Drops the file type but keeps the setuid, setgid and sticky bits, so a later chmod built
        // from this mode does not lose them.
        item.mode = status->st_mode & 07777;
        const auto recorded = readNumber(item.path, writeRecordName, 8, &item.supported);
        if (!recorded) {
            return recorded.error();
        }
        item.recorded = *recorded;
        return Optional<RecordedItem>(item);
    }

    bool hasHiddenName(const QString &path)
    {
        // QFileInfo gives an empty fileName for a path ending in a slash, which would make a
        // folder such as ".cache/" look visible.
        const QString name = QFileInfo(Utility::noTrailingSlashPath(path)).fileName();
        return name.startsWith(QLatin1Char('.')) && name != QLatin1String(".") && name != QLatin1String("..");
    }
} // namespace

Result<FileAttributes, int> fileAttributes(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const auto status = linkStatus(encoded);
    if (!status) {
        return status.error();
    }
    FileAttributes attributes;
    if (S_ISLNK(status->st_mode)) {
        attributes |= FileAttribute::ReparsePoint;
    } else if (!(status->st_mode & S_IWUSR)) {
        attributes |= FileAttribute::ReadOnly;
    }
    if (S_ISDIR(status->st_mode)) {
        attributes |= FileAttribute::Directory;
    }
    const auto marks = readNumber(encoded, marksName, 16);
    if (!marks) {
        return marks.error();
    }
    // The mask lets a stored value contribute Hidden and System only: a stored 0x7 yields 0x6, so
    // ReadOnly still comes from the mode alone.
    attributes |= FileAttributes::fromInt(*marks) & markBits;
    if (hasHiddenName(path)) {
        attributes |= FileAttribute::Hidden;
    }
    return attributes;
}

Result<void, int> setFileAttributes(const QString &path, FileAttributes attributes)
{
    const QByteArray encoded = QFile::encodeName(path);
    const auto status = linkStatus(encoded);
    if (!status) {
        return status.error();
    }
    if (!S_ISLNK(status->st_mode)) {
        const bool readOnly = !(status->st_mode & S_IWUSR);
        // Tests all write bits, not just the owner's: mode 0464 already reads as read-only, but
        // its group bit still has to be cleared and recorded.
        if (attributes.testFlag(FileAttribute::ReadOnly) && (status->st_mode & writeBits)) {
            if (const auto denied = denyWrite(path); !denied) {
                return denied;
            }
        } else if (!attributes.testFlag(FileAttribute::ReadOnly) && readOnly) {
            if (const auto restored = restoreWrite(path, true); !restored) {
                return restored;
            }
        }
    }
    const auto marks = readNumber(encoded, marksName, 16);
    if (!marks) {
        return marks.error();
    }
    quint32 wanted = (attributes & markBits).toInt();
    if (hasHiddenName(path)) {
        // The name hides the item already; a mark would keep it hidden under a later plain name.
        wanted &= ~quint32(FileAttribute::Hidden);
    }
    // This early return also lets the call succeed on a file system without extended attributes
    // when no mark is wanted: both sides are 0, and writeNumber would fail there.
    if (wanted == *marks) {
        return {};
    }
    return writeNumber(encoded, marksName, wanted, 16);
}

Result<void, int> denyWrite(const QString &path)
{
    const auto item = recordedItem(path);
    // An error is passed on, while a symbolic link, held as an empty optional, succeeds with
    // nothing done.
    if (!item || !*item) {
        return item ? Result<void, int>() : Result<void, int>(item.error());
    }
    const mode_t cleared = (*item)->mode & writeBits;
    if (cleared == 0) {
        return {};
    }
    // Record before changing the mode, so that a failure never loses the bits to restore.
    if ((*item)->supported) {
        // Adding to the old record keeps bits from an earlier call. Mode 0664 records 0220 and
        // becomes 0444; if group write is then set by hand and denied again, the record is 0220 |
        // 0020, so the owner's bit is not forgotten.
        if (const auto written = writeNumber((*item)->path, writeRecordName, (*item)->recorded | cleared, 8); !written) {
            return written;
        }
    }
    if (chmod((*item)->path.constData(), (*item)->mode & ~writeBits) != 0) {
        return errno;
    }
    return {};
}

Result<void, int> restoreWrite(const QString &path, bool ownerWriteWithoutRecord)
{
    const auto item = recordedItem(path);
    if (!item || !*item) {
        return item ? Result<void, int>() : Result<void, int>(item.error());
    }
    // Masked so that a record can bring back write bits and nothing else. With record 0220, mode
    // 0444 becomes 0664; with no record and the owner's bit as fallback it becomes 0644.
    mode_t restored = (*item)->recorded & writeBits;
    if (restored == 0 && (ownerWriteWithoutRecord || !(*item)->supported)) {
        restored = S_IWUSR;
    }
    const mode_t mode = (*item)->mode;
    // chmod is skipped when the bits are already set, so an item that needs no change cannot fail
    // here for lack of ownership.
    if ((mode | restored) != mode && chmod((*item)->path.constData(), mode | restored) != 0) {
        return errno;
    }
    // The record goes only after the mode has been restored, so a failed chmod leaves it for
    // another attempt.
    if ((*item)->recorded != 0) {
        return writeNumber((*item)->path, writeRecordName, 0, 8);
    }
    return {};
}

Result<bool, int> hasWriteRecord(const QString &path)
{
    // On a file system without extended attributes this reads 0 and answers false instead of
    // failing.
    const auto recorded = readNumber(QFile::encodeName(path), writeRecordName, 8);
    if (!recorded) {
        return recorded.error();
    }
    return *recorded != 0;
}

} // namespace TDC::Platform
