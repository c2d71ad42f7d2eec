// Times discovery over an unchanged tree against a plain recursive listing of the same
// tree in the same run.
//   baseline: opendir/readdir of every folder and lstat of every entry, single-threaded;
//   listing stage: the local listing job of every folder on the global thread pool, at
//     most the listing limit in flight as discovery runs them, plus the journal's
//     listFilesInPath of each folder (the journal filled with the tree's records).
// Both run once to warm up, then five times each; the medians are printed with the ratio.
//
// Usage: bench_discovery_unchanged [top-level folders [subfolders each [files per folder]]]
//        (default 50 99 20: 5,000 folders and 100,000 files)

#include "discoveryphase.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTextStream>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

using namespace TDC;

namespace {

constexpr int runs = 5;
constexpr double listingTarget = 2.0;
constexpr int listingLimit = 6; // the default parallel job count

struct Tree
{
    QStringList folders; // relative, the root first as ""
    qint64 files = 0;
};

bool writeTree(const QString &root, int topLevel, int subfolders, int filesPerFolder, SyncJournalDb &journal, Tree &tree)
{
    tree.folders.append(QString());
    for (int t = 0; t < topLevel; ++t) {
        const QString top = QStringLiteral("Top %1").arg(t);
        tree.folders.append(top);
        for (int s = 0; s < subfolders; ++s) {
            tree.folders.append(top + QStringLiteral("/Sub %1").arg(s));
        }
    }
    for (const QString &folder : std::as_const(tree.folders)) {
        const QString absolute = root + QLatin1Char('/') + folder;
        if (!QDir().mkpath(absolute)) {
            return false;
        }
        if (!folder.isEmpty()) {
            struct stat sb;
            ::lstat(QFile::encodeName(absolute).constData(), &sb);
            SyncJournalFileRecord record;
            record._path = folder.toUtf8();
            record._type = VorelEnums::ItemTypeDirectory;
            record._inode = sb.st_ino;
            record._modtime = sb.st_mtim.tv_sec;
            record._etag = "folder-etag";
            record._fileId = "1";
            if (!journal.setFileRecord(record)) {
                return false;
            }
        }
        if (folder.isEmpty()) {
            continue; // the root holds the top-level folders only
        }
        for (int f = 0; f < filesPerFolder; ++f) {
            const QString relative = folder + QStringLiteral("/document-%1.txt").arg(f);
            QFile file(root + QLatin1Char('/') + relative);
            if (!file.open(QIODevice::WriteOnly) || file.write("content") != 7) {
                return false;
            }
            file.close();
            struct stat sb;
            ::lstat(QFile::encodeName(file.fileName()).constData(), &sb);
            SyncJournalFileRecord record;
            record._path = relative.toUtf8();
            record._type = VorelEnums::ItemTypeFile;
            record._inode = sb.st_ino;
            record._modtime = sb.st_mtim.tv_sec;
            record._fileSize = sb.st_size;
            record._etag = "file-etag";
            record._fileId = "2";
            if (!journal.setFileRecord(record)) {
                return false;
            }
            ++tree.files;
        }
    }
    journal.commit(QStringLiteral("benchmark tree"));
    return true;
}

qint64 baselineEntries(const QByteArray &path)
{
    DIR *dir = ::opendir(path.constData());
    if (!dir) {
        return 0;
    }
    qint64 count = 0;
    QList<QByteArray> subdirectories;
    while (const dirent *entry = ::readdir(dir)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) {
            continue;
        }
        const QByteArray child = path + '/' + entry->d_name;
        struct stat sb;
        if (::lstat(child.constData(), &sb) == 0) {
            ++count;
            if (S_ISDIR(sb.st_mode)) {
                subdirectories.append(child);
            }
        }
    }
    ::closedir(dir);
    for (const QByteArray &subdirectory : std::as_const(subdirectories)) {
        count += baselineEntries(subdirectory);
    }
    return count;
}

// Lists every folder as discovery does: at most listingLimit local listings in flight,
// and the journal's records of each folder once its listing is back.
qint64 listingStage(const QString &localRoot, const Tree &tree, SyncJournalDb *journal, const QSharedPointer<Vfs> &vfs)
{
    qint64 entries = 0;
    qsizetype next = 0;
    int inFlight = 0;
    QEventLoop loop;
    std::function<void()> startMore;
    const auto done = [&](const QString &folder, qsizetype listed) {
        entries += listed;
        if (journal) {
            journal->listFilesInPath(folder.toUtf8(), [&entries](const SyncJournalFileRecord &) { ++entries; });
        }
        --inFlight;
        startMore();
    };
    startMore = [&] {
        while (inFlight < listingLimit && next < tree.folders.size()) {
            const QString folder = tree.folders.at(next++);
            auto *job = new DiscoverySingleLocalDirectoryJob(AccountPtr(), localRoot, folder, vfs, true);
            QObject::connect(job, &DiscoverySingleLocalDirectoryJob::finished, &loop,
                             [&done, folder](const QVector<LocalInfo> &result) { done(folder, result.size()); });
            QObject::connect(job, &DiscoverySingleLocalDirectoryJob::finishedFatalError, &loop,
                             [&done, folder](const QString &) { done(folder, 0); });
            QObject::connect(job, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError, &loop,
                             [&done, folder](const QString &) { done(folder, 0); });
            ++inFlight;
            QThreadPool::globalInstance()->start(job);
        }
        if (inFlight == 0 && next == tree.folders.size()) {
            loop.quit();
        }
    };
    startMore();
    if (inFlight > 0) {
        loop.exec();
    }
    return entries;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

double timeMs(const std::function<void()> &run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const QStringList args = app.arguments();
    const int topLevel = args.size() > 1 ? args.at(1).toInt() : 50;
    const int subfolders = args.size() > 2 ? args.at(2).toInt() : 99;
    const int filesPerFolder = args.size() > 3 ? args.at(3).toInt() : 20;
    QTextStream out(stdout);

    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/tree");
    SyncJournalDb journal(dir.path() + QStringLiteral("/.sync_bench.db"));
    Tree tree;
    if (!dir.isValid() || !writeTree(root, topLevel, subfolders, filesPerFolder, journal, tree)) {
        out << "could not write the tree\n";
        return 1;
    }
    out << "tree: " << tree.folders.size() << " folders, " << tree.files << " files\n";
    const QSharedPointer<Vfs> vfs(new VfsOff);
    const QString localRoot = root + QLatin1Char('/');

    qint64 baselineCount = 0;
    qint64 listingCount = 0;
    const auto baseline = [&] { baselineCount = baselineEntries(QFile::encodeName(root)); };
    const auto listing = [&] { listingCount = listingStage(localRoot, tree, &journal, vfs); };
    const auto localOnly = [&] { listingStage(localRoot, tree, nullptr, vfs); };
    const auto journalOnly = [&] {
        for (const QString &folder : std::as_const(tree.folders)) {
            journal.listFilesInPath(folder.toUtf8(), [](const SyncJournalFileRecord &) { });
        }
    };
    baseline(); // warm-up
    listing();
    QList<double> baselineTimes;
    QList<double> listingTimes;
    QList<double> localTimes;
    QList<double> journalTimes;
    for (int i = 0; i < runs; ++i) {
        baselineTimes.append(timeMs(baseline));
        listingTimes.append(timeMs(listing));
        localTimes.append(timeMs(localOnly));
        journalTimes.append(timeMs(journalOnly));
    }
    // Every entry is listed once on disk and once more from the journal.
    if (listingCount != 2 * baselineCount) {
        out << "the listing stage saw " << listingCount << " entries, expected " << 2 * baselineCount << "\n";
        return 1;
    }

    const double baselineMs = median(baselineTimes);
    const double listingMs = median(listingTimes);
    const double ratio = listingMs / baselineMs;
    out << QStringLiteral("baseline (opendir/readdir/lstat): %1 ms\n").arg(baselineMs, 0, 'f', 1);
    out << QStringLiteral("listing stage (local listings + journal): %1 ms, ratio %2 (target <= %3)\n")
               .arg(listingMs, 0, 'f', 1)
               .arg(ratio, 0, 'f', 2)
               .arg(listingTarget, 0, 'f', 1);
    out << QStringLiteral("  of which local listings alone: %1 ms, journal reads alone: %2 ms\n")
               .arg(median(localTimes), 0, 'f', 1)
               .arg(median(journalTimes), 0, 'f', 1);
    out << "full discovery: not measured, the server- and local-side analyses are not built yet\n";
    return 0;
}
