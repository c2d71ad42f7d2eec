// Times the hydration of an online-only file in the Cloud Files mode (on the cloud-files
// stand-in) against a baseline in the same run: GETFileJob downloading the same file into a
// local file. Both fetch it from one cirrane_test_server program over loopback HTTP.
//
// A folder in the Cloud Files mode gets the file as a placeholder from an engine run; then
// a program of another process opens it (simulateOpen), and the time runs from the open to
// the return of the system's callback, when the file holds every byte and its record says
// file. Before the next run the file is dehydrated again. Both sides run in turns, `rounds`
// times each; the best time of each counts. Each run's memory figure is the growth of the
// process's peak resident set over its resident set before the run (the peak is reset
// through /proc/self/clear_refs); the largest of the runs counts.
// Targets: the hydration takes at most 1.5 times the baseline, and its peak memory growth
// stays under 64 MiB (the bytes stream through; they are not gathered).
//
// Usage: bench_hydration [MiB, default 256] [rounds, default 3]

#include "transferbench.h"

#include "platform/cfapi/cfapi.h"
#include "platform/registry.h"
#include "propagatedownload.h"
#include "serveraccount.h"
#include "syncengine.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "vfs_cfapi.h"
#include "vorel_exclude.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

using namespace TDC;
using namespace TDC::Bench;
using namespace TDC::Platform;

namespace {

constexpr double timeTarget = 1.5;
constexpr double memoryTargetMiB = 64;
constexpr DWORD otherProcess = 4242;
constexpr int pollMs = 5;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
qint64 statusKiB(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return -1;
    }
    const QByteArray prefix = field + ':';
    // The file claims no size, so atEnd() cannot end a loop over its lines.
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// One timed run of a side, with the growth of the peak resident set it caused (-1: unknown).
struct Run
{
    double seconds = 0;
    qint64 peakGrowthKiB = -1;
};

struct Best
{
    double seconds = std::numeric_limits<double>::max();
    qint64 peakGrowthKiB = -1;

    void add(const Run &run)
    {
        seconds = std::min(seconds, run.seconds);
        peakGrowthKiB = std::max(peakGrowthKiB, run.peakGrowthKiB);
    }
};

// Runs side with the peak resident set reset first, so that the peak afterwards is this run's.
template<typename Side>
std::optional<Run> measured(Side side)
{
    const int clearRefs = ::open("/proc/self/clear_refs", O_WRONLY);
    const bool peakReset = clearRefs >= 0 && ::write(clearRefs, "5", 1) == 1;
    if (clearRefs >= 0) {
        ::close(clearRefs);
    }
    const qint64 before = statusKiB("VmRSS");
    const std::optional<double> seconds = side();
    if (!seconds) {
        return std::nullopt;
    }
    const qint64 peak = statusKiB("VmHWM");
    return Run{*seconds, peakReset && before >= 0 && peak >= 0 ? peak - before : -1};
}

// The baseline: GETFileJob downloads the file into a local file.
std::optional<double> download(const AccountPtr &account, const QString &remotePath, const QString &target)
{
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return std::nullopt;
    }
    auto *job = new GETFileJob(account, remotePath, &file, {}, {}, 0);
    bool complete = false;
    QEventLoop loop;
    QObject::connect(job, &GETFileJob::finishedSignal, &loop, [&] {
        QNetworkReply *reply = job->reply();
        complete = reply && reply->error() == QNetworkReply::NoError
            && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
        loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    job->start();
    loop.exec();
    file.close();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!complete) {
        out() << "  the download failed" << Qt::endl;
        return std::nullopt;
    }
    return seconds;
}

// The hydration: another program opens the placeholder; the run ends when the callback returns.
std::optional<double> hydrate(const QString &path, qint64 size)
{
    QElapsedTimer timer;
    timer.start();
    const qint64 key = CfApiStandIn::simulateOpen(path, otherProcess);
    if (key == 0) {
        out() << "  no connected sync root holds " << path << Qt::endl;
        return std::nullopt;
    }
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (CfApiStandIn::waitForCallback(key, 0)) {
            loop.quit();
        }
    });
    poll.start(pollMs);
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    const auto answer = CfApiStandIn::finalAnswer(key);
    if (!answer || answer->status != STATUS_SUCCESS || answer->offset + answer->length != size) {
        out() << "  the hydration failed" << Qt::endl;
        return std::nullopt;
    }
    return seconds;
}

// Makes the hydrated file a placeholder again, with a record that says so.
bool dehydrate(VfsCfApi &vfs, SyncJournalDb &journal, const QString &relative)
{
    SyncJournalFileRecord record;
    if (!journal.getFileRecord(relative, &record) || record._type != VorelEnums::ItemTypeFile) {
        out() << "  the hydrated file's record does not say file" << Qt::endl;
        return false;
    }
    if (!vfs.dehydratePlaceholder(*SyncFileItem::fromSyncJournalFileRecord(record))) {
        return false;
    }
    record._type = VorelEnums::ItemTypeVirtualFile;
    return bool(journal.setFileRecord(record));
}

// The folder in the Cloud Files mode: started, pinned online-only and synced.
bool startFolder(VfsCfApi &vfs, const AccountPtr &account, const QString &local, SyncJournalDb &journal,
                 const QSharedPointer<Vfs> &sharedVfs)
{
    VfsSetupParams params;
    params.localPath = local;
    params.remotePath = QStringLiteral("/");
    params.journal = &journal;
    params.account = account;
    params.providerName = QStringLiteral("Solvane Kesh");
    params.providerVersion = QStringLiteral("bench");
    params.folderAlias = QStringLiteral("1");
    params.displayName = QStringLiteral("Hydration benchmark");
    vfs.start(params);
    if (!vfs.setPinState(QString(), PinState::OnlineOnly)) {
        out() << "  the folder did not start in the Cloud Files mode" << Qt::endl;
        return false;
    }
    SyncOptions options;
    options._vfs = sharedVfs;
    SyncEngine engine(account, local, options, QStringLiteral("/"), &journal);
    engine.excludedFiles().reloadExcludeFiles();
    return timedRun(engine).has_value();
}

QString verdict(bool met)
{
    return met ? QStringLiteral("met") : QStringLiteral("missed");
}

QString mib(qint64 kib)
{
    return kib < 0 ? QStringLiteral("unknown") : QStringLiteral("%1 MiB").arg(kib / 1024.0, 0, 'f', 1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("cirrane.*=false\nsync.*=false\ndefault.debug=false"));
    const QStringList arguments = app.arguments();
    const qint64 sizeMiB = arguments.size() > 1 ? arguments.at(1).toLongLong() : 256;
    const int rounds = arguments.size() > 2 ? arguments.at(2).toInt() : 3;
    if (sizeMiB <= 0 || rounds <= 0) {
        out() << "usage: bench_hydration [MiB] [rounds]" << Qt::endl;
        return 1;
    }

    QTemporaryDir workDir;
    if (!workDir.isValid()) {
        return 1;
    }
    const QString work = workDir.path() + QLatin1Char('/');
    Registry::setStoreFolder(work + QStringLiteral("registry"));
    const QString serverRoot = work + QStringLiteral("server/");
    const FileSet set = makeSet(serverRoot + user + QLatin1Char('/'), QStringLiteral("hydrate"), 1, 0, sizeMiB << 20, 1);
    if (set.name.isEmpty()) {
        out() << "cannot write the file below " << serverRoot << Qt::endl;
        return 1;
    }
    QProcess server;
    const QUrl url = startServer(server, serverRoot);
    if (url.isEmpty()) {
        return 1;
    }

    const QString serverFolder = serverRoot + user + QLatin1Char('/') + set.name + QLatin1Char('/');
    const QString relative = set.name + QLatin1Char('/') + set.files.first();
    const QString local = work + QStringLiteral("local/");
    const QString baselineFolder = work + QStringLiteral("baseline/");
    const AccountPtr account = Test::makeBasicAuthAccount(url, user, password);
    bool ok = QDir().mkpath(local) && QDir().mkpath(baselineFolder + set.name);
    SyncJournalDb journal(local + QStringLiteral(".sync_bench.db"));
    const auto vfs = QSharedPointer<VfsCfApi>::create();
    ok = ok && startFolder(*vfs, account, local, journal, vfs);

    Best baseline;
    Best hydration;
    for (int i = 0; ok && i < rounds; ++i) {
        const auto downloaded = measured([&] { return download(account, relative, baselineFolder + relative); });
        ok = downloaded && sameBytes(serverFolder, baselineFolder + set.name + QLatin1Char('/'), set);
        if (!ok) {
            break;
        }
        baseline.add(*downloaded);
        const auto hydrated = measured([&] { return hydrate(local + relative, set.fileSize); });
        ok = hydrated && sameBytes(serverFolder, local + set.name + QLatin1Char('/'), set);
        if (!ok) {
            break;
        }
        hydration.add(*hydrated);
        ok = dehydrate(*vfs, journal, relative);
    }
    vfs->stop();
    server.terminate();
    server.waitForFinished();
    if (!ok) {
        out() << "the benchmark failed" << Qt::endl;
        return 1;
    }

    const double ratio = hydration.seconds / baseline.seconds;
    const bool memoryMet = hydration.peakGrowthKiB >= 0 && hydration.peakGrowthKiB < memoryTargetMiB * 1024;
    out() << QStringLiteral("hydration of a %1 MiB placeholder against GETFileJob into a file, best of %2 runs, "
                            "server %3")
                 .arg(sizeMiB)
                 .arg(rounds)
                 .arg(url.toString())
          << Qt::endl
          << QStringLiteral("  GETFileJob %1 s, hydration %2 s, ratio %3 (target %4 or less: %5)")
                 .arg(baseline.seconds, 0, 'f', 3)
                 .arg(hydration.seconds, 0, 'f', 3)
                 .arg(ratio, 0, 'f', 2)
                 .arg(timeTarget, 0, 'f', 1)
                 .arg(verdict(ratio <= timeTarget))
          << Qt::endl
          << QStringLiteral("  peak memory growth: hydration %1 (target under %2 MiB: %3), GETFileJob %4")
                 .arg(mib(hydration.peakGrowthKiB))
                 .arg(memoryTargetMiB, 0, 'f', 0)
                 .arg(verdict(memoryMet))
                 .arg(mib(baseline.peakGrowthKiB))
          << Qt::endl;
    return 0;
}
