// The console client over a large tree of small files, run as its own process against
// the test server program: the first upload, the first run without change right after it
// and one run later. Prints each run's time, CPU time and peak resident memory (the child's
// rusage), the first unchanged run against the later one, and how memory grows from
// the smaller tree to the larger one.
//   trees: <top> x 99 subfolders x 50 files, by default 4 (400 folders, 20,000 files) and
//          20 (2,000 folders, 100,000 files); the generator of bench_discovery_unchanged.
// Targets: peak memory of the upload <= 120 MB, of a run without change <= 64 MB, both
// growing less than the number of files; first run without change <= 2x the later one.
//
// Usage: bench_console_tree [top...]

#include "benchtree.h"
#include "transferbench.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <vector>

using namespace TDC;

namespace {

constexpr double uploadTargetMB = 120;
constexpr double unchangedTargetMB = 64;
constexpr double unchangedRatioTarget = 2.0;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

struct RunFigures
{
    double seconds = 0;
    double cpuSeconds = 0; // the client's user and system time: less dependent on the machine's load
    double peakMB = 0;
};

double toSeconds(const timeval &time)
{
    return time.tv_sec + time.tv_usec / 1e6;
}

// Runs the console client on local against the server; nothing when it failed.
std::optional<RunFigures> clientRun(const QString &local, const QUrl &server)
{
    const QByteArray program = (QCoreApplication::applicationDirPath() + QStringLiteral("/varenta_solvane_keshcmd")).toLocal8Bit();
    const QByteArray user = Bench::user.toUtf8();
    const QByteArray localPath = local.toLocal8Bit();
    const QByteArray url = server.toString().toUtf8();
    std::vector<char *> arguments{const_cast<char *>(program.constData()), const_cast<char *>("--non-interactive"),
                                  const_cast<char *>("--silent"), const_cast<char *>("-u"), const_cast<char *>(user.constData()),
                                  const_cast<char *>("-p"), const_cast<char *>(Bench::password.constData()),
                                  const_cast<char *>(localPath.constData()), const_cast<char *>(url.constData()), nullptr};
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(arguments[0], arguments.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) {
        return std::nullopt;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        out() << "  the client failed (" << program << ", status " << status << ")" << Qt::endl;
        return std::nullopt;
    }
    return RunFigures{seconds, toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime), usage.ru_maxrss / 1024.0};
}

// The number of files below root, not counting the client's own.
int fileCount(const QString &root)
{
    int count = 0;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        count += !it.fileName().startsWith(QLatin1String(".sync_"));
    }
    return count;
}

struct TreeFigures
{
    int files = 0;
    RunFigures upload;
    RunFigures unchanged;
    RunFigures later;
};

QString verdict(bool met)
{
    return met ? QStringLiteral("met") : QStringLiteral("NOT met");
}

std::optional<TreeFigures> runTree(int top)
{
    const Bench::TreeShape shape{top, 99, 50};
    QTemporaryDir work;
    const QString serverRoot = work.path() + QStringLiteral("/server/");
    const QString local = work.path() + QStringLiteral("/local/");
    const int files = int(Bench::treeFolders(shape).size()) * shape.files;
    out() << files << " files in " << Bench::treeFolders(shape).size() << " folders" << Qt::endl;
    if (!work.isValid() || !QDir().mkpath(serverRoot + Bench::user) || !Bench::buildTree(local, shape)) {
        out() << "  cannot write the tree" << Qt::endl;
        return std::nullopt;
    }
    QProcess server;
    const QUrl url = Bench::startServer(server, serverRoot);
    if (url.isEmpty()) {
        return std::nullopt;
    }
    TreeFigures figures{files, {}, {}, {}};
    const auto step = [&](const char *name, RunFigures &into) {
        const auto run = clientRun(local, url);
        if (!run) {
            return false;
        }
        into = *run;
        out() << QStringLiteral("  %1 %2 s (client CPU %3 s), peak %4 MB")
                     .arg(QLatin1String(name), -28)
                     .arg(run->seconds, 8, 'f', 2)
                     .arg(run->cpuSeconds, 6, 'f', 2)
                     .arg(run->peakMB, 7, 'f', 1)
              << Qt::endl;
        return true;
    };
    const bool ok = step("first upload", figures.upload) && fileCount(serverRoot + Bench::user) == files
        && step("first run without change", figures.unchanged) && step("a run without change later", figures.later);
    server.terminate();
    server.waitForFinished();
    if (!ok) {
        out() << "  the runs failed or the server does not hold every file" << Qt::endl;
        return std::nullopt;
    }
    const double ratio = figures.unchanged.seconds / figures.later.seconds;
    out() << QStringLiteral("  first run without change / later run: %1x, client CPU %2x (target %3x: %4)")
                 .arg(ratio, 0, 'f', 2)
                 .arg(figures.unchanged.cpuSeconds / figures.later.cpuSeconds, 0, 'f', 2)
                 .arg(unchangedRatioTarget)
                 .arg(verdict(ratio <= unchangedRatioTarget))
          << Qt::endl;
    const double unchangedPeak = qMax(figures.unchanged.peakMB, figures.later.peakMB);
    out() << QStringLiteral("  peak memory: upload %1 MB (target %2: %3), without change %4 MB (target %5: %6)")
                 .arg(figures.upload.peakMB, 0, 'f', 1)
                 .arg(uploadTargetMB)
                 .arg(verdict(figures.upload.peakMB <= uploadTargetMB))
                 .arg(unchangedPeak, 0, 'f', 1)
                 .arg(unchangedTargetMB)
                 .arg(verdict(unchangedPeak <= unchangedTargetMB))
          << Qt::endl;
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<int> tops;
    for (int i = 1; i < argc; ++i) {
        tops.append(QByteArray(argv[i]).toInt());
    }
    if (tops.isEmpty()) {
        tops = {4, 20};
    }
    QList<TreeFigures> all;
    for (const int top : tops) {
        const auto figures = runTree(top);
        if (!figures) {
            return 1;
        }
        all.append(*figures);
    }
    if (all.size() >= 2) {
        const auto &small = all.first();
        const auto &large = all.last();
        const double files = double(large.files) / small.files;
        const double upload = large.upload.peakMB / small.upload.peakMB;
        const double unchanged = large.unchanged.peakMB / small.unchanged.peakMB;
        out() << QStringLiteral("memory growth from %1 to %2 files (%3x the files): upload %4x, without change %5x (%6)")
                     .arg(small.files)
                     .arg(large.files)
                     .arg(files, 0, 'f', 1)
                     .arg(upload, 0, 'f', 2)
                     .arg(unchanged, 0, 'f', 2)
                     .arg(verdict(upload < files && unchanged < files))
              << Qt::endl;
    }
    return 0;
}
