// Times arming the folder watcher's inotify backend on a generated tree until it reports
// ready, against a plain nftw walk that adds one inotify watch per directory, in the same run.
//
// Usage: bench_watcher_arm [directories, default 10000] [files per directory, default 20]
// The directories are spread over a two-level tree (a hundred per folder).

#include "folderwatcher_linux.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <limits>

#include <ftw.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace TDC;

namespace {
constexpr int rounds = 3;
constexpr double target = 1.5;

int plainFd = -1;

bool makeTree(const QString &root, int directories, int files)
{
    for (int d = 0; d < directories; ++d) {
        const QString dir = QStringLiteral("%1/%2/%3").arg(root).arg(d / 100).arg(d);
        if (!QDir().mkpath(dir)) {
            return false;
        }
        for (int f = 0; f < files; ++f) {
            QFile file(QStringLiteral("%1/f%2.txt").arg(dir).arg(f));
            if (!file.open(QIODevice::WriteOnly)) {
                return false;
            }
        }
    }
    return true;
}

int addWatch(const char *path, const struct stat *, int type, struct FTW *)
{
    if (type == FTW_D && inotify_add_watch(plainFd, path, IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB) < 0) {
        return 1;
    }
    return 0;
}

qint64 timePlain(const QString &root)
{
    QElapsedTimer timer;
    timer.start();
    plainFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const int result = nftw(QFile::encodeName(root).constData(), addWatch, 64, FTW_PHYS);
    const qint64 elapsed = timer.nsecsElapsed();
    close(plainFd);
    return result == 0 ? elapsed : -1;
}

qint64 timeWatcher(const QString &root)
{
    QElapsedTimer timer;
    timer.start();
    WatcherThread thread(root);
    QEventLoop loop;
    bool failed = false;
    QObject::connect(&thread, &WatcherThread::ready, &loop, &QEventLoop::quit);
    QObject::connect(&thread, &WatcherThread::failed, &loop, [&] {
        failed = true;
        loop.quit();
    });
    thread.start();
    loop.exec();
    const qint64 elapsed = timer.nsecsElapsed();
    thread.stop();
    thread.wait();
    return failed ? -1 : elapsed;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int directories = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    const int files = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 20;
    QTemporaryDir dir;
    if (!makeTree(dir.path(), directories, files)) {
        out << "cannot build the tree\n";
        return 2;
    }
    qint64 plain = std::numeric_limits<qint64>::max();
    qint64 watcher = std::numeric_limits<qint64>::max();
    for (int round = 0; round < rounds; ++round) {
        const qint64 p = timePlain(dir.path());
        const qint64 w = timeWatcher(dir.path());
        if (p < 0 || w < 0) {
            out << "watching failed (inotify watch limit?)\n";
            return 2;
        }
        plain = std::min(plain, p);
        watcher = std::min(watcher, w);
    }
    const double ratio = double(watcher) / double(plain);
    out << "directories " << directories << ", files per directory " << files << "\n"
        << "nftw + inotify_add_watch: " << plain / 1000000.0 << " ms\n"
        << "watcher armed:            " << watcher / 1000000.0 << " ms\n"
        << "ratio " << ratio << " (target at most " << target << ")\n";
    return 0;
}
