/*
 * Formats an image file in a temporary folder as ext4 and mounts it on a folder beside it, for as
 * long as the object lives. Construction stops at the first step that fails and leaves the reason
 * in _skipReason, and _mounted is set only when that text stayed empty. Filling writes one filler
 * file and cuts it back, and releasing deletes it; a fill starts with a release, so fills can
 * follow one another without adding up.
 */
#include "smallfilesystem.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace TDC::Test {

namespace {

    // Runs program with arguments; empty when it ended with 0, otherwise what it said.
    QString runTool(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            process.kill();
            const QString output = QString::fromLocal8Bit(process.readAll()).trimmed();
            // A program that could not be started prints nothing, so the process's own error text
            // stands in for the missing output.
            return program + u' ' + arguments.join(u' ') + QStringLiteral(" failed: ")
                + (output.isEmpty() ? process.errorString() : output);
        }
        return {};
    }

    constexpr qint64 blockSize = 1024;

} // namespace

SmallFileSystem::SmallFileSystem(qint64 sizeBytes, Times times)
{
    if (geteuid() != 0) {
        _skipReason = QStringLiteral("mounting a small file system needs root");
        return;
    }
    // With folders given, findExecutable looks only there and not in PATH, which for many users
    // lacks the sbin folders.
    const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.ext4"),
        { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin") });
    if (mkfs.isEmpty()) {
        _skipReason = QStringLiteral("mkfs.ext4 is not installed");
        return;
    }
    const QString image = _folder.filePath(QStringLiteral("fs.img"));
    QFile file(image);
    if (!_folder.isValid() || !file.open(QIODevice::WriteOnly) || !file.resize(sizeBytes) || !QDir().mkpath(path())) {
        _skipReason = QStringLiteral("could not make the file system's image in ") + _folder.path();
        return;
    }
    file.close();
    // -F makes mkfs accept a plain file in place of a block device.
    QStringList arguments { QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-m"), QStringLiteral("0"),
        QStringLiteral("-b"), QString::number(blockSize) };
    if (times == Times::WholeSeconds) {
        arguments << QStringLiteral("-I") << QStringLiteral("128");
    }
    _skipReason = runTool(mkfs, arguments << image);
    if (_skipReason.isEmpty()) {
        _skipReason = runTool(QStringLiteral("mount"), { QStringLiteral("-o"), QStringLiteral("loop"), image, path() });
    }
    _mounted = _skipReason.isEmpty();
}

SmallFileSystem::~SmallFileSystem()
{
    // The members are destroyed after this body, so the unmount comes before _folder deletes its
    // contents; otherwise that deletion would reach into the mounted file system.
    if (_mounted) {
        runTool(QStringLiteral("umount"), { path() });
    }
}

qint64 SmallFileSystem::freeBytes() const
{
    struct statvfs stat {};
    if (statvfs(QFile::encodeName(path()).constData(), &stat) != 0) {
        return -1;
    }
    return qint64(stat.f_bavail) * qint64(stat.f_frsize);
}

bool SmallFileSystem::fillLeaving(qint64 freeBytes)
{
    // Without the mount, path() is at best a plain folder on the machine's own disk, and the loop
    // below would fill that disk.
    if (!_mounted || !release()) {
        return false;
    }
    // Written until the disk refuses, then cut back: whatever blocks the file system itself
    // needs for the filler are taken from what is cut.
    const int descriptor = ::open(QFile::encodeName(fillerPath()).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (descriptor < 0) {
        return false;
    }
    const QByteArray block(blockSize, 'x');
    qint64 size = 0;
    // A short or failed write ends the loop. Part of a block written last is not counted in size,
    // and the cut below drops it too.
    while (::write(descriptor, block.constData(), block.size()) == block.size()) {
        size += block.size();
    }
    bool done = false;
    // The first cut is freeBytes rounded up to whole blocks: 1500 gives (1500 + 1023) / 1024 *
    // 1024 = 2048. Each further try cuts one block more, until enough is free or the filler is
    // used up, which gives false. The parameter hides the method of the same name, hence this->.
    for (qint64 cut = (freeBytes + blockSize - 1) / blockSize * blockSize; cut <= size && !done; cut += blockSize) {
        done = ::ftruncate(descriptor, size - cut) == 0 && ::fsync(descriptor) == 0 && this->freeBytes() >= freeBytes;
    }
    ::close(descriptor);
    ::sync();
    return done;
}

bool SmallFileSystem::release()
{
    // A filler that does not exist counts as released, so this can be called before the first fill
    // or twice in a row.
    if (QFile::exists(fillerPath()) && !QFile::remove(fillerPath())) {
        return false;
    }
    ::sync();
    return true;
}

} // namespace TDC::Test
