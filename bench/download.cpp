// Times first downloads by the sync engine against curl fetching the same files, in the
// same run, from one cirrane_test_server program over loopback HTTP:
//   small set: <small> files of <smallKiB> KiB in <folders> folders (default 2000 x 16 KiB
//     in 20 folders); curl with --parallel-max 6, the engine's parallelism for quick jobs;
//   large set: <large> files of <largeMiB> MiB (default 10 x 64 MiB); curl with
//     --parallel-max 3, the engine's limit of parallel transfers.
// The engine side is a fresh run into an empty folder with a new journal and default
// options, timed from the queued startSync to finished. Both sides must leave every
// byte on disk. The scheduler starts at most one job per pass of 3 ms: for the small set
// the figure is the engine's time above that floor against curl's whole time (target 1.0
// or less), for the large set the engine's whole time against curl's (target 1.3 or less).
//
// Usage: bench_download [small smallKiB folders large largeMiB]

#include "transferbench.h"

#include <QDir>

using namespace TDC::Bench;

namespace {

bool runSet(const QUrl &url, const WorkFolders &folders, const FileSet &set)
{
    const QString &work = folders.work;
    const QString serverFolder = folders.userRoot + set.name + QLatin1Char('/');
    const QString engineTarget = work + QStringLiteral("engine-") + set.name + QLatin1Char('/');
    const QString curlTarget = work + QStringLiteral("curl-") + set.name + QLatin1Char('/');

    const auto engineSeconds = engineRun(url, engineTarget, set);
    if (!engineSeconds || !sameBytes(serverFolder, engineTarget, set)) {
        return false;
    }
    QDir(engineTarget).removeRecursively();

    QByteArray config;
    for (const QString &file : set.files) {
        config += "url = \"" + (davFolderUrl(url, set) + file).toUtf8() + "\"\noutput = \""
            + (curlTarget + file).toUtf8() + "\"\n";
    }
    const auto curlSeconds = curlRun(work + QStringLiteral("curl-") + set.name + QStringLiteral(".conf"), config,
                                     set.curlParallel, {QStringLiteral("--create-dirs")});
    if (!curlSeconds || !sameBytes(serverFolder, curlTarget, set)) {
        return false;
    }
    QDir(curlTarget).removeRecursively();
    const bool small = set.name == QLatin1String("small");
    report(QStringLiteral("download"), set, *engineSeconds, *curlSeconds, small ? Target{1.0, true} : Target{1.3, false});
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    return runTransferBenchmark(argc, argv, QStringLiteral("download"), &WorkFolders::userRoot, runSet);
}
