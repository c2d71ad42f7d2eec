/*
 * Builds a tree of three-byte files whose paths follow from the shape alone, so two calls with the
 * same shape give matching relative paths, contents and times. The folder list drives both passes:
 * one makes folders and files, the other stamps the folders. A failure stops the first pass and
 * leaves what was already written.
 */
#include "benchtree.h"

#include <QDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TDC::Bench {

namespace {

bool writeFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::write(fd, "abc", 3) == 3;
    // Set after the write, which would otherwise move the modification time.
    const struct timespec times[2] = {{treeModtime, 0}, {treeModtime, 0}};
    return ::futimens(fd, times) == 0 && ::close(fd) == 0 && ok;
}

} // namespace

// A top of 2 and a sub of 1 give t0, t0/s0, t1, t1/s0.
QStringList treeFolders(const TreeShape &shape)
{
    QStringList result;
    for (int t = 0; t < shape.top; ++t) {
        const QString top = QStringLiteral("t%1").arg(t);
        result.append(top);
        for (int s = 0; s < shape.sub; ++s) {
            result.append(top + QStringLiteral("/s%1").arg(s));
        }
    }
    return result;
}

bool buildTree(const QString &root, const TreeShape &shape)
{
    const auto folders = treeFolders(shape);
    for (const auto &folder : folders) {
        if (!QDir().mkpath(root + folder)) {
            return false;
        }
        for (int f = 0; f < shape.files; ++f) {
            if (!writeFile((root + folder + QStringLiteral("/f%1.txt").arg(f)).toUtf8())) {
                return false;
            }
        }
    }
    // Folder times last: creating their files changed them.
    for (const auto &folder : folders) {
        const struct timespec times[2] = {{treeModtime, 0}, {treeModtime, 0}};
        ::utimensat(AT_FDCWD, (root + folder).toUtf8().constData(), times, 0);
    }
    return true;
}

} // namespace TDC::Bench
