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
// Beside curl, each set is also fetched by a bare QNetworkAccessManager with curl's
// parallelism, each body written to its file as it comes: the floor of any client that
// fetches through it (over plain HTTP, Qt 6.4 reads each header byte of a reply with a
// system call of its own).
//
// Usage: bench_download [small smallKiB folders large largeMiB]

#include "transferbench.h"

#include <QDir>
#include <QElapsedTimer>
#include <QNetworkReply>

using namespace TDC::Bench;

namespace {

// The engine's read buffer without a bandwidth limit (with Qt's unbounded default the
// large set took about six times as long here).
constexpr qint64 readBufferSize = 1048576;

std::optional<double> qnamDownload(const QUrl &url, const QString &target, const FileSet &set)
{
    BareClient client(url, set);
    QElapsedTimer timer;
    timer.start();
    const bool fetched = client.sendAll(set.files, set.curlParallel, [&](const QString &file) -> QNetworkReply * {
        auto body = std::make_unique<QFile>(target + file);
        if (!QDir().mkpath(QFileInfo(body->fileName()).path()) || !body->open(QIODevice::WriteOnly)) {
            return nullptr;
        }
        QNetworkReply *reply = client.manager().get(client.request(file));
        reply->setReadBufferSize(readBufferSize);
        QFile *bodyFile = body.release();
        bodyFile->setParent(reply);
        const auto write = [reply, bodyFile] {
            const QByteArray bytes = reply->readAll();
            if (bodyFile->write(bytes) != bytes.size()) {
                reply->abort();
            }
        };
        // Runs before the finished handler of sendAll, which counts the file as done.
        QObject::connect(reply, &QNetworkReply::readyRead, reply, write);
        QObject::connect(reply, &QNetworkReply::finished, reply, [write, bodyFile] {
            write();
            bodyFile->close();
        });
        return reply;
    });
    if (!fetched) {
        return std::nullopt;
    }
    return timer.nsecsElapsed() / 1e9;
}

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

    const QString qnamTarget = work + QStringLiteral("qnam-") + set.name + QLatin1Char('/');
    const auto qnamSeconds = qnamDownload(url, qnamTarget, set);
    if (!qnamSeconds || !sameBytes(serverFolder, qnamTarget, set)) {
        return false;
    }
    QDir(qnamTarget).removeRecursively();
    reportBare(*qnamSeconds, *curlSeconds);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    return runTransferBenchmark(argc, argv, QStringLiteral("download"), &WorkFolders::userRoot, runSet);
}
