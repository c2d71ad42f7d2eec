#pragma once

#include <QString>
#include <QTemporaryDir>

namespace TDC::Test {

// A small ext4 file system of its own, made in a file and loop-mounted for the lifetime of the
// object, to fill up without touching the machine's disks. Its blocks (1 KiB) are smaller than
// a memory page, as on many small volumes; no block is reserved for root. Mounting needs root:
// a test that cannot have it skips with skipReason().
class SmallFileSystem
{
public:
    // WholeSeconds: inodes of 128 bytes, without the fields for the times' fractions, as on
    // volumes made for older kernels: every time of a file is a whole second.
    enum class Times { Nanoseconds, WholeSeconds };

    explicit SmallFileSystem(qint64 sizeBytes = 16 * 1024 * 1024, Times times = Times::Nanoseconds);
    ~SmallFileSystem();

    // Empty once mounted; otherwise why not.
    QString skipReason() const { return _skipReason; }
    // The mounted file system's root folder.
    QString path() const { return _folder.path() + QStringLiteral("/mnt"); }

    // Fills the file system with one file until freeBytes are left, or the few blocks more
    // that the file system's own bookkeeping frees with them; false when that failed.
    bool fillLeaving(qint64 freeBytes);
    // Gives back all the space fillLeaving took.
    bool release();
    qint64 freeBytes() const;

private:
    QString fillerPath() const { return path() + QStringLiteral("/.filler"); }

    QTemporaryDir _folder;
    QString _skipReason;
    bool _mounted = false;
};

} // namespace TDC::Test
