// Times discovery over an unchanged tree against a plain recursive listing of the same
// tree with lstat, in the same run:
//   tree: <top> top-level folders of <sub> subfolders each, <files> files per folder
//         (default 50 x 99 x 20: 5,000 folders, 100,000 files), the same on disk, in the
//         in-process test server and in a filled journal;
//   baseline: opendir/readdir and lstat of every entry, single-threaded;
//   listing stage: the local listing job of every folder on the global thread pool, at
//     most the listing limit in flight as discovery runs them, plus the journal's
//     listFilesInPath of each folder (target 1.5x); printed beside it, the journal's
//     listings alone and the same statement through plain SQLite (its floor);
//   full discovery: default options, every local folder read (full local discovery),
//     target 2x; the test server keeps its etags between requests (its tree does not
//     change), so its share is the listing of the root, not a walk of the whole tree.
// Each after one warm-up pass, median of <runs> runs. The run also checks its own
// result: every item without instruction and a single PROPFIND (the root listing).
//
// Usage: bench_discovery_unchanged [top sub files [runs]]

#include "benchstats.h"
#include "benchtree.h"
#include "discoveryharness.h"
#include "filetree.h"
#include "vio/vorel_vio_local.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTextStream>
#include <QThreadPool>

#include <sqlite3.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

using namespace TDC;

namespace {
constexpr double listingTarget = 1.5;
constexpr double target = 2.0;
constexpr int listingLimit = 6; // the default parallel job count

struct Shape : Bench::TreeShape
{
    int runs = 5;
};

// The journal as the last run left it: every entry with its inode and times, the
// top-level folders with the server's etags, file ids and permissions.
bool fillJournal(Test::DiscoveryHarness &harness, const Shape &shape)
{
    auto *tree = harness.server().state().files(QStringLiteral("alice"));
    const auto record = [&](const QString &path, bool isDir, const QByteArray &etag, const QByteArray &fileId) {
        vorel_file_stat_s stat;
        if (vorel_vio_local_stat(harness.localRoot() + path, &stat, false) != 0) {
            return false;
        }
        SyncJournalFileRecord rec;
        rec._path = path.toUtf8();
        rec._inode = stat.inode;
        rec._modtime = stat.modtime;
        rec._localChangeTime = stat.ctime_ns;
        rec._type = isDir ? VorelEnums::ItemTypeDirectory : VorelEnums::ItemTypeFile;
        rec._fileSize = isDir ? 0 : stat.size;
        rec._etag = etag;
        rec._fileId = fileId;
        rec._remotePerm = RemotePermissions::fromDbValue(isDir ? "RGDNVCK" : "RGDNVW");
        return bool(harness.journal().setFileRecord(rec));
    };
    for (const auto &folder : Bench::treeFolders(shape)) {
        const bool topLevel = !folder.contains(QLatin1Char('/'));
        const QStringList segments{folder};
        const auto etag = topLevel ? tree->etag(segments) : QByteArray("e-") + folder.toUtf8();
        const auto fileId = topLevel ? tree->fileIdText(tree->metadata(segments).fileId).toUtf8()
                                     : QByteArray("id-") + folder.toUtf8();
        if (!record(folder, true, etag, fileId)) {
            return false;
        }
        for (int f = 0; f < shape.files; ++f) {
            const QString file = folder + QStringLiteral("/f%1.txt").arg(f);
            if (!record(file, false, "e-" + file.toUtf8(), "id-" + file.toUtf8())) {
                return false;
            }
        }
    }
    harness.journal().commit(QStringLiteral("bench"));
    return true;
}

// The baseline: every entry listed and lstat-ed, depth first.
qint64 listRecursively(const QByteArray &path)
{
    qint64 entries = 0;
    DIR *dir = ::opendir(path.constData());
    if (!dir) {
        return 0;
    }
    while (const dirent *entry = ::readdir(dir)) {
        if (::strcmp(entry->d_name, ".") == 0 || ::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        const QByteArray child = path + '/' + entry->d_name;
        struct stat sb;
        if (::lstat(child.constData(), &sb) == 0) {
            ++entries;
            if (S_ISDIR(sb.st_mode)) {
                entries += listRecursively(child);
            }
        }
    }
    ::closedir(dir);
    return entries;
}

// Lists every folder as discovery does: at most listingLimit local listings in flight,
// and the journal's records of each folder once its listing is back.
qint64 listingStage(const QString &localRoot, const QStringList &folders, SyncJournalDb &journal,
                    const QSharedPointer<Vfs> &vfs)
{
    qint64 entries = 0;
    qsizetype next = 0;
    int inFlight = 0;
    QEventLoop loop;
    std::function<void()> startMore;
    const auto done = [&](const QString &folder, qsizetype listed) {
        entries += listed;
        journal.listFilesInPath(folder.toUtf8(), [&entries](const SyncJournalFileRecord &) { ++entries; });
        --inFlight;
        startMore();
    };
    startMore = [&] {
        while (inFlight < listingLimit && next < folders.size()) {
            const QString folder = folders.at(next++);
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
        if (inFlight == 0 && next == folders.size()) {
            loop.quit();
        }
    };
    startMore();
    if (inFlight > 0) {
        loop.exec();
    }
    return entries;
}

// The floor of the journal's part: its listing statement through the plain SQLite API on
// the same file, every column of every row read, rows left in index order.
const char rawListingText[] =
    "SELECT path, inode, modtime, type, md5, fileid, remotePerm, filesize,  ignoredChildrenRemote, "
    "contentchecksumtype.name || ':' || contentChecksum, e2eMangledName, isE2eEncrypted, e2eCertificateFingerprint,   "
    "lock, lockOwnerDisplayName, lockOwnerId, lockType, lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, "
    "lastShareStateFetchedTimestmap,   sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable "
    "FROM metadata  LEFT JOIN checksumtype as contentchecksumtype ON metadata.contentChecksumTypeId == "
    "contentchecksumtype.id WHERE parent_hash(path) = ?1";

void parentHash(sqlite3_context *context, int, sqlite3_value **argv)
{
    const QByteArray path(reinterpret_cast<const char *>(sqlite3_value_text(argv[0])), sqlite3_value_bytes(argv[0]));
    const qsizetype slash = path.lastIndexOf('/');
    sqlite3_result_int64(context, SyncJournalDb::getPHash(slash < 0 ? QByteArray() : path.left(slash)));
}

// Times the listing of every folder over one connection, after a warm-up pass, with the
// journal's locking mode; returns the rows of one pass, or -1 when the file cannot be read.
qint64 rawJournalListing(const QString &dbPath, const QStringList &folders, int runs, QList<qint64> *times)
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *stmt = nullptr;
    qint64 rows = -1;
    // Read-write only because a read-only connection cannot open a WAL file without its index.
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
        && sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE;", nullptr, nullptr, nullptr) == SQLITE_OK
        && sqlite3_create_function(db, "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, parentHash,
                                   nullptr, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, rawListingText, -1, &stmt, nullptr) == SQLITE_OK) {
        for (int run = 0; run <= runs; ++run) {
            rows = 0;
            qint64 bytes = 0;
            QElapsedTimer timer;
            timer.start();
            for (const auto &folder : folders) {
                sqlite3_reset(stmt);
                sqlite3_bind_int64(stmt, 1, SyncJournalDb::getPHash(folder.toUtf8()));
                while (sqlite3_step(stmt) == SQLITE_ROW) {
                    ++rows;
                    for (int column = 0; column < sqlite3_column_count(stmt); ++column) {
                        if (sqlite3_column_type(stmt, column) == SQLITE_INTEGER) {
                            bytes += sqlite3_column_int64(stmt, column) & 1;
                        } else {
                            bytes += sqlite3_column_bytes(stmt, column) + (sqlite3_column_blob(stmt, column) ? 1 : 0);
                        }
                    }
                }
            }
            if (run > 0) {
                times->append(timer.nsecsElapsed());
            }
            if (bytes < rows) {
                rows = -1; // every row has a path: cannot happen, but the reads are used
                break;
            }
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("cirrane.*=false\nsync.*=false"));
    QTextStream out(stdout);
    Shape shape;
    if (argc >= 4) {
        shape.top = QByteArray(argv[1]).toInt();
        shape.sub = QByteArray(argv[2]).toInt();
        shape.files = QByteArray(argv[3]).toInt();
    }
    if (argc >= 5) {
        shape.runs = std::max(1, QByteArray(argv[4]).toInt());
    }

    Test::DiscoveryHarness harness;
    if (!harness.start() || !Bench::buildTree(harness.localRoot(), shape)
        || !Bench::buildTree(harness.serverRoot() + QLatin1Char('/'), shape) || !fillJournal(harness, shape)) {
        out << "could not set up the tree\n";
        return 2;
    }
    // Nothing changes the server's tree behind its back here: it keeps its etags from one
    // request to the next, so that the runs time the client, not the server's tree walk.
    harness.server().state().files(QStringLiteral("alice"))->setCachesSummaries(true);
    const auto folderCount = Bench::treeFolders(shape).size();
    out << "tree: " << folderCount << " folders, " << folderCount * shape.files << " files" << Qt::endl;

    QString failure;
    const auto discover = [&] {
        harness.server().state().clearRequests();
        QElapsedTimer timer;
        timer.start();
        const auto outcome = harness.run(std::chrono::minutes(10));
        const auto elapsed = timer.nsecsElapsed();
        if (!outcome.finished) {
            failure = QStringLiteral("discovery did not finish: ") + outcome.fatalError;
        }
        for (const auto &item : outcome.items) {
            if (item->_instruction != VorelEnums::VOREL_INSTRUCTION_NONE) {
                failure = QStringLiteral("an item with an instruction: ") + item->_file;
            }
        }
        const auto requests = harness.server().state().requests();
        const auto propfinds = std::count_if(requests.cbegin(), requests.cend(),
                                             [](const auto &request) { return request.method == "PROPFIND"; });
        if (propfinds != 1) {
            failure = QStringLiteral("%1 PROPFIND requests instead of one").arg(propfinds);
        }
        return elapsed;
    };
    const auto root = harness.localRoot().toUtf8();
    const auto baseline = [&] {
        QElapsedTimer timer;
        timer.start();
        listRecursively(root.chopped(1));
        return timer.nsecsElapsed();
    };

    const auto allFolders = QStringList{QString()} + Bench::treeFolders(shape);
    qint64 listed = 0;
    const auto listing = [&] {
        QElapsedTimer timer;
        timer.start();
        listed = listingStage(harness.localRoot(), allFolders, harness.journal(), harness.options()._vfs);
        return timer.nsecsElapsed();
    };

    // Where the listing stage's time goes: the journal's part alone, folder after folder.
    const auto journalListing = [&] {
        QElapsedTimer timer;
        timer.start();
        for (const auto &folder : allFolders) {
            harness.journal().listFilesInPath(folder.toUtf8(), [](const SyncJournalFileRecord &) {});
        }
        return timer.nsecsElapsed();
    };

    discover();
    baseline();
    listing();
    journalListing();
    QList<qint64> discoveryTimes;
    QList<qint64> listingTimes;
    QList<qint64> journalTimes;
    QList<qint64> baselineTimes;
    for (int i = 0; i < shape.runs; ++i) {
        discoveryTimes.append(discover());
        listingTimes.append(listing());
        journalTimes.append(journalListing());
        baselineTimes.append(baseline());
    }
    // Every entry is listed once on disk and once more from the journal (the root also
    // holds the journal's own files).
    const auto entries = folderCount * (shape.files + 1);
    if (listed < 2 * entries) {
        failure = QStringLiteral("the listing stage saw %1 entries instead of %2").arg(listed).arg(2 * entries);
    }
    if (!failure.isEmpty()) {
        out << "FAILED: " << failure << "\n";
        return 1;
    }
    const QString dbPath = harness.journal().databaseFilePath();
    harness.journal().close(); // it holds the file exclusively
    QList<qint64> rawTimes;
    const qint64 rawRows = rawJournalListing(dbPath, allFolders, shape.runs, &rawTimes);
    const double baselineMs = Bench::median(baselineTimes) / 1e6;
    const auto report = [&](const char *what, const QList<qint64> &times, double limit) {
        const double ms = Bench::median(times) / 1e6;
        const double ratio = ms / baselineMs;
        out << what << ": " << ms << " ms, ratio " << ratio << " (target <= " << limit << ") "
            << (ratio <= limit ? "OK" : "OVER") << "\n";
    };
    out << "baseline (opendir/readdir/lstat): " << baselineMs << " ms, median of " << shape.runs << "\n";
    report("listing stage (local listings + journal)", listingTimes, listingTarget);
    const double journalMs = Bench::median(journalTimes) / 1e6;
    out << "  of which the journal's listings alone: " << journalMs << " ms, ratio " << journalMs / baselineMs << ", "
        << journalMs * 1e3 / (folderCount * (shape.files + 1)) << " us per record\n";
    if (rawRows > 0) {
        const double rawMs = Bench::median(rawTimes) / 1e6;
        out << "  the same statement through plain SQLite, every column read: " << rawMs << " ms, ratio "
            << rawMs / baselineMs << ", " << rawMs * 1e3 / rawRows << " us per record\n";
    }
    report("full discovery", discoveryTimes, target);
    return 0;
}
