// Times first uploads by the sync engine against curl putting the same files, in the
// same run, to one cirrane_test_server program over loopback HTTP:
//   small set: <small> files of <smallKiB> KiB in <folders> folders (default 2000 x 16 KiB
//     in 20 folders); curl with --parallel-max 6, the engine's parallelism for quick jobs;
//   large set: <large> files of <largeMiB> MiB (default 10 x 64 MiB, below the first
//     chunk size, so single PUTs); curl with --parallel-max 3, the engine's limit of
//     parallel transfers.
// The engine side is a run from a local folder holding the set to an empty server folder
// with a new journal, default options and no minimum file age (as the console client
// runs), timed from the queued startSync to finished. curl first creates the set's
// folders (MKCOL) and then puts the files, both timed. After each side the server's
// folder must hold every byte. The scheduler starts at most one job per pass of 3 ms: for
// the small set the figure is the engine's time above that floor against curl's whole
// time (target 1.0 or less), for the large set the engine's whole time against curl's
// (target 1.5 or less).
// The small set is uploaded a second time by an engine whose account holds the server's
// capabilities, bulk upload among them, as the console client reads them before a run;
// that figure, the engine's whole time, is printed beside the first against the same curl
// time, for comparison only: the engine puts these files one by one all the same, so there is
// no bulk-upload figure to hold to a target.
// Beside curl, each set is also put by a bare QNetworkAccessManager with curl's parallelism,
// each body read from its file: the floor of any client that sends through it, whose HTTP
// thread asks the body's thread for the next 16 KiB one piece at a time.
//
// Usage: bench_upload [small smallKiB folders large largeMiB]

#include "syncengine.h"
#include "transferbench.h"

#include <QDir>
#include <QElapsedTimer>
#include <QNetworkReply>

#include <algorithm>

using namespace TDC::Bench;

namespace {

// Empties the set's server folder behind the server's back: the tree on disk is its truth.
bool emptyServerFolder(const QString &serverFolder)
{
    return QDir(serverFolder).removeRecursively() && QDir().mkpath(serverFolder);
}

// Removes the journal of the engine's earlier run, so that the next run starts anew.
bool removeJournal(const QString &local)
{
    const QDir folder(local);
    const QStringList files = folder.entryList({QStringLiteral(".sync_bench.db*")}, QDir::Files | QDir::Hidden);
    return std::all_of(files.cbegin(), files.cend(), [&](const QString &file) { return QFile::remove(folder.filePath(file)); });
}

std::optional<double> curlUpload(const QUrl &url, const QString &local, const QString &work, const FileSet &set)
{
    double seconds = 0;
    if (!set.folders.isEmpty()) {
        QByteArray folders;
        for (const QString &folder : set.folders) {
            folders += "url = \"" + (davFolderUrl(url, set) + folder).toUtf8() + "\"\n";
        }
        const auto made = curlRun(work + QStringLiteral("mkcol-") + set.name + QStringLiteral(".conf"), folders,
                                  set.curlParallel, {QStringLiteral("--request"), QStringLiteral("MKCOL")});
        if (!made) {
            return std::nullopt;
        }
        seconds += *made;
    }
    QByteArray files;
    for (const QString &file : set.files) {
        files += "upload-file = \"" + (local + file).toUtf8() + "\"\nurl = \"" + (davFolderUrl(url, set) + file).toUtf8()
            + "\"\n";
    }
    const auto put = curlRun(work + QStringLiteral("put-") + set.name + QStringLiteral(".conf"), files, set.curlParallel,
                             {QStringLiteral("--output"), QStringLiteral("/dev/null")});
    if (!put) {
        return std::nullopt;
    }
    return seconds + *put;
}

std::optional<double> qnamUpload(const QUrl &url, const QString &local, const FileSet &set)
{
    BareClient client(url, set);
    QElapsedTimer timer;
    timer.start();
    const bool madeFolders = client.sendAll(set.folders, 1, [&](const QString &folder) {
        return client.manager().sendCustomRequest(client.request(folder), "MKCOL");
    });
    const bool put = madeFolders && client.sendAll(set.files, set.curlParallel, [&](const QString &file) -> QNetworkReply * {
        auto body = std::make_unique<QFile>(local + file);
        if (!body->open(QIODevice::ReadOnly)) {
            return nullptr;
        }
        QNetworkReply *reply = client.manager().put(client.request(file), body.get());
        body.release()->setParent(reply);
        return reply;
    });
    if (!put) {
        return std::nullopt;
    }
    return timer.nsecsElapsed() / 1e9;
}

bool runSet(const QUrl &url, const WorkFolders &folders, const FileSet &set)
{
    const QString serverFolder = folders.userRoot + set.name + QLatin1Char('/');
    const QString local = folders.localRoot + set.name + QLatin1Char('/');
    if (!emptyServerFolder(serverFolder)) {
        return false;
    }
    const auto engineSeconds = engineRun(url, local, set);
    if (!engineSeconds || !sameBytes(local, serverFolder, set) || !emptyServerFolder(serverFolder)) {
        return false;
    }
    const auto curlSeconds = curlUpload(url, local, folders.work, set);
    if (!curlSeconds || !sameBytes(local, serverFolder, set)) {
        return false;
    }
    const bool small = set.name == QLatin1String("small");
    report(QStringLiteral("upload"), set, *engineSeconds, *curlSeconds, small ? Target{1.0, true} : Target{1.5, false});
    if (!emptyServerFolder(serverFolder)) {
        return false;
    }
    const auto qnamSeconds = qnamUpload(url, local, set);
    if (!qnamSeconds || !sameBytes(local, serverFolder, set)) {
        return false;
    }
    reportBare(*qnamSeconds, *curlSeconds);
    if (small) {
        const QVariantMap capabilities = serverCapabilities(url);
        if (capabilities.isEmpty() || !emptyServerFolder(serverFolder) || !removeJournal(local)) {
            return false;
        }
        const auto bulkOfferedSeconds = engineRun(url, local, set, capabilities);
        if (!bulkOfferedSeconds || !sameBytes(local, serverFolder, set)) {
            return false;
        }
        report(QStringLiteral("upload (bulk upload offered by the server)"), set, *bulkOfferedSeconds, *curlSeconds,
               std::nullopt);
    }
    QDir(serverFolder).removeRecursively();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    TDC::SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
    return runTransferBenchmark(argc, argv, QStringLiteral("upload"), &WorkFolders::localRoot, runSet);
}
