// Times first uploads by the sync engine against curl putting the same files, side by
// side against one cirrane_test_server program over loopback HTTP:
//   small set: <small> files of 16 KiB in <folders> folders (default 2,000 in 20),
//              curl with --parallel-max 6 (the engine's parallel transfers);
//   large set: <large> files of <MiB> MiB (default 10 of 64, below the initial chunk
//              size, so single PUTs), curl with --parallel-max 3 (the engine runs half
//              as many large transfers at once).
// The engine: a local folder holding the set synced to an empty server folder with a new
// journal, default options and no minimum file age (as the console client runs), timed
// from the queued startSync to finished. curl: MKCOL of the set's folders, then a PUT of
// every file to the URL the engine used, with the same credentials. After every run the
// server tree must equal the local one; the server folder is then emptied for the next.
// The propagator starts at most one job per 3 ms pass: the floor that pacing alone sets
// is printed beside each ratio, with the ratio the rest of the engine's time gives.
// Median of <runs> runs (default 3), engine and curl alternating.
//
// Usage: bench_upload [small folders large [MiB [runs]]]

#include "median.h"
#include "networkjobs.h"
#include "serveraccount.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncoptions.h"
#include "testutils.h"
#include "vorel_exclude.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

using namespace TDC;

namespace {
constexpr double target = 1.5;
constexpr double pumpPassSeconds = 0.003; // the propagator's pause between two job starts
constexpr qint64 modtime = 1700000000;
const QString user = QStringLiteral("bench");
const QByteArray password = "bench-password";
const QString journalName = QStringLiteral(".sync_bench.db");

struct Set
{
    QString name; // the local and the server folder
    int folders = 0; // 0: the files lie in the set's folder itself
    int files = 0;
    qint64 size = 0;
    int parallel = 0; // curl's --parallel-max

    QString folderName(int index) const { return QStringLiteral("d%1").arg(index); }
    // The set's files, relative to its folder.
    QStringList paths() const
    {
        QStringList result;
        for (int i = 0; i < files; ++i) {
            const QString file = QStringLiteral("f%1.bin").arg(i);
            result.append(folders > 0 ? folderName(i % folders) + QLatin1Char('/') + file : file);
        }
        return result;
    }
};

bool writeRandomFile(const QString &path, qint64 size, QRandomGenerator &random)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QList<quint32> block(1024 * 1024 / sizeof(quint32));
    for (qint64 left = size; left > 0;) {
        random.fillRange(block.data(), block.size());
        const qint64 n = std::min<qint64>(left, block.size() * sizeof(quint32));
        if (file.write(reinterpret_cast<const char *>(block.constData()), n) != n) {
            return false;
        }
        left -= n;
    }
    file.close();
    const struct timespec times[2] = {{modtime, 0}, {modtime, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

bool makeSet(const QString &root, const Set &set)
{
    QRandomGenerator random(quint32(set.files * 31 + set.size));
    for (int d = 0; d < set.folders; ++d) {
        if (!QDir().mkpath(root + set.folderName(d))) {
            return false;
        }
    }
    const auto paths = set.paths();
    return std::all_of(paths.cbegin(), paths.cend(),
                       [&](const QString &path) { return writeRandomFile(root + path, set.size, random); });
}

// The test server program on a free loopback port; stops with this object.
class ServerProcess
{
public:
    ~ServerProcess()
    {
        _process.terminate();
        _process.waitForFinished(5000);
    }

    bool start(const QString &root, const QString &log)
    {
        const QString program = qEnvironmentVariable("BENCH_TEST_SERVER", QStringLiteral(BENCH_TEST_SERVER));
        _process.setStandardErrorFile(log);
        _process.start(program, {QStringLiteral("--root"), root, QStringLiteral("--listen"),
                                 QStringLiteral("127.0.0.1:0"), QStringLiteral("--user"),
                                 user + QLatin1Char(':') + QString::fromUtf8(password)});
        while (_process.waitForReadyRead(10000)) {
            if (_process.canReadLine()) {
                _url = QUrl(QString::fromUtf8(_process.readLine().trimmed()));
                return _url.isValid();
            }
        }
        return false;
    }

    QUrl url() const { return _url; }

private:
    QProcess _process;
    QUrl _url;
};

// The server's capabilities and version, as the clients learn them before a run.
bool fetchCapabilities(const AccountPtr &account)
{
    QEventLoop loop;
    bool ok = false;
    auto *job = new JsonApiJob(account, QStringLiteral("ocs/v1.php/cloud/capabilities"));
    QObject::connect(job, &JsonApiJob::jsonReceived, &loop, [&](const QJsonDocument &json, int) {
        const auto capabilities = json.object()
                                      .value(QStringLiteral("ocs")).toObject()
                                      .value(QStringLiteral("data")).toObject()
                                      .value(QStringLiteral("capabilities")).toObject();
        account->setCapabilities(capabilities.toVariantMap());
        const auto version = capabilities.value(QStringLiteral("core")).toObject()
                                 .value(QStringLiteral("status")).toObject()
                                 .value(QStringLiteral("version")).toString();
        if (!version.isEmpty()) {
            account->setServerVersion(version);
        }
        ok = !capabilities.isEmpty();
    });
    QObject::connect(job, &QObject::destroyed, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
    return ok;
}

struct Outcome
{
    qint64 nsecs = 0;
    QString failure; // empty when the run worked and the trees are equal
};

Outcome runEngine(const AccountPtr &account, const QString &localFolder, const QString &remoteFolder)
{
    Outcome outcome;
    SyncJournalDb journal(localFolder + journalName);
    SyncEngine engine(account, localFolder, SyncOptions(), remoteFolder, &journal);
    engine.excludedFiles().reloadExcludeFiles();
    QStringList errors;
    QEventLoop loop;
    QElapsedTimer timer;
    bool success = false;
    QObject::connect(&engine, &SyncEngine::syncError, &loop,
                     [&errors](const QString &message) { errors.append(message); });
    QObject::connect(&engine, &SyncEngine::finished, &loop, [&](bool ok) {
        outcome.nsecs = timer.nsecsElapsed();
        success = ok;
        loop.quit();
    });
    QTimer::singleShot(std::chrono::minutes(20), &loop, [&] {
        errors.append(QStringLiteral("no end within 20 minutes"));
        loop.quit();
    });
    timer.start();
    QMetaObject::invokeMethod(&engine, &SyncEngine::startSync, Qt::QueuedConnection);
    loop.exec();
    if (!success) {
        outcome.failure = QStringLiteral("the engine run failed: ") + errors.join(QStringLiteral("; "));
    }
    return outcome;
}

QString quoted(const QString &value)
{
    return QLatin1Char('"') + QString(value).replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\"")) + QLatin1Char('"');
}

// One curl operation per entry of requests, each with its own options (they do not carry
// over "next"); the credentials stay off the command line.
bool writeCurlConfig(const QString &path, const QList<QStringList> &requests)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    QTextStream config(&file);
    const QString credentials = quoted(user + QLatin1Char(':') + QString::fromUtf8(password));
    for (const auto &options : requests) {
        if (&options != &requests.first()) {
            config << "next\n";
        }
        config << "user = " << credentials << "\noutput = \"/dev/null\"\nfail\n";
        for (const auto &option : options) {
            config << option << "\n";
        }
    }
    return true;
}

QString runCurl(const QString &config, int parallel)
{
    QProcess curl;
    curl.setProcessChannelMode(QProcess::MergedChannels);
    curl.start(QStringLiteral("curl"), {QStringLiteral("--silent"), QStringLiteral("--show-error"),
                                        QStringLiteral("--parallel"), QStringLiteral("--parallel-max"),
                                        QString::number(parallel), QStringLiteral("--config"), config});
    if (!curl.waitForFinished(20 * 60 * 1000) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
        return QStringLiteral("curl failed (%1): %2").arg(curl.exitCode()).arg(QString::fromLocal8Bit(curl.readAll().left(2000)));
    }
    return {};
}

// MKCOL of the set's folders, then a PUT of every file with its modification time. curl
// waits for "100 Continue" before larger bodies; the engine does not, so neither does it.
Outcome putWithCurl(const Set &set, const QString &localFolder, const QString &davFolder, const QString &work)
{
    QList<QStringList> folders;
    for (int d = 0; d < set.folders; ++d) {
        folders.append({QStringLiteral("request = \"MKCOL\""), QStringLiteral("url = ") + quoted(davFolder + set.folderName(d))});
    }
    QList<QStringList> puts;
    for (const auto &path : set.paths()) {
        puts.append({QStringLiteral("url = ") + quoted(davFolder + path),
                     QStringLiteral("upload-file = ") + quoted(localFolder + path),
                     QStringLiteral("header = \"Expect:\""),
                     QStringLiteral("header = \"X-TD-Mtime: %1\"").arg(modtime)});
    }
    const QString mkcolConfig = work + QStringLiteral("/mkcol.curl");
    const QString putConfig = work + QStringLiteral("/put.curl");
    Outcome outcome;
    if (!writeCurlConfig(mkcolConfig, folders) || !writeCurlConfig(putConfig, puts)) {
        outcome.failure = QStringLiteral("could not write curl's configuration");
        return outcome;
    }
    QElapsedTimer timer;
    timer.start();
    if (!folders.isEmpty()) {
        outcome.failure = runCurl(mkcolConfig, set.parallel);
    }
    if (outcome.failure.isEmpty()) {
        outcome.failure = runCurl(putConfig, set.parallel);
    }
    outcome.nsecs = timer.nsecsElapsed();
    return outcome;
}

// The run's result stands only when the server holds exactly the local tree.
void checkTrees(Outcome &outcome, const QString &localFolder, const QString &serverFolder)
{
    if (!outcome.failure.isEmpty()) {
        return;
    }
    const auto differences = Test::compareTrees(localFolder, serverFolder, {journalName, journalName + QStringLiteral("-wal"), journalName + QStringLiteral("-shm")});
    if (!differences.isEmpty()) {
        outcome.failure = QStringLiteral("the trees differ (%1 entries), first: %2").arg(differences.size()).arg(differences.first());
    }
}

// Empties the server folder behind the server's back (its tree on disk is the truth) and
// drops the run's journal.
bool resetSet(const QString &localFolder, const QString &serverFolder)
{
    for (const auto &name : QDir(localFolder).entryList({QStringLiteral(".sync_*")}, QDir::Files | QDir::Hidden)) {
        QFile::remove(localFolder + name);
    }
    ::sync(); // the last run's writes reach the disk before the next run starts
    return QDir(serverFolder).removeRecursively() && QDir().mkpath(serverFolder);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    QTextStream out(stdout);
    const auto argument = [&](int index, int fallback) { return argc > index ? std::max(1, QByteArray(argv[index]).toInt()) : fallback; };
    const QList<Set> sets{
        {QStringLiteral("small"), argument(2, 20), argument(1, 2000), 16 * 1024, 6},
        {QStringLiteral("large"), 0, argument(3, 10), qint64(argument(4, 64)) * 1024 * 1024, 3},
    };
    const int runs = argument(5, 3);
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        out << "missing curl (scripts/install-deps.sh installs it)\n";
        return 2;
    }
    SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);

    QTemporaryDir work;
    const QString serverRoot = work.path() + QStringLiteral("/server");
    ServerProcess server;
    if (!work.isValid() || !QDir().mkpath(serverRoot + QLatin1Char('/') + user)
        || !server.start(serverRoot, work.path() + QStringLiteral("/server.log"))) {
        out << "could not start the test server\n";
        return 2;
    }
    const AccountPtr account = Test::makeBasicAuthAccount(server.url(), user, password);
    if (!fetchCapabilities(account)) {
        out << "could not read the server's capabilities\n";
        return 2;
    }

    bool failed = false;
    for (const Set &set : sets) {
        const QString localFolder = work.path() + QStringLiteral("/local/") + set.name + QLatin1Char('/');
        const QString serverFolder = serverRoot + QLatin1Char('/') + user + QLatin1Char('/') + set.name + QLatin1Char('/');
        const QString davFolder = account->davUrl().toString() + set.name + QLatin1Char('/');
        out << set.name << " set: " << set.files << " files of " << set.size / 1024 << " KiB";
        if (set.folders > 0) {
            out << " in " << set.folders << " folders";
        }
        out << ", median of " << runs << Qt::endl;
        if (!QDir().mkpath(localFolder) || !makeSet(localFolder, set) || !resetSet(localFolder, serverFolder)) {
            out << "  could not prepare the set\n";
            return 2;
        }
        QList<qint64> engineTimes;
        QList<qint64> curlTimes;
        QString failure;
        for (int run = 0; run < runs && failure.isEmpty(); ++run) {
            Outcome engine = runEngine(account, localFolder, QLatin1Char('/') + set.name + QLatin1Char('/'));
            checkTrees(engine, localFolder, serverFolder);
            if (!resetSet(localFolder, serverFolder)) {
                engine.failure = QStringLiteral("could not empty the server folder");
            }
            Outcome curl = putWithCurl(set, localFolder, davFolder, work.path());
            checkTrees(curl, localFolder, serverFolder);
            if (!resetSet(localFolder, serverFolder)) {
                curl.failure = QStringLiteral("could not empty the server folder");
            }
            failure = !engine.failure.isEmpty() ? QStringLiteral("engine: ") + engine.failure
                    : !curl.failure.isEmpty()   ? QStringLiteral("curl: ") + curl.failure
                                                : QString();
            engineTimes.append(engine.nsecs);
            curlTimes.append(curl.nsecs);
        }
        if (!failure.isEmpty()) {
            out << "  FAILED: " << failure << Qt::endl;
            failed = true;
            continue;
        }
        const double engineSeconds = median(engineTimes) / 1e9;
        const double curlSeconds = median(curlTimes) / 1e9;
        const double ratio = engineSeconds / curlSeconds;
        // Every file and every folder is one job of the propagator.
        const int jobs = set.files + set.folders;
        const double floor = jobs * pumpPassSeconds;
        out << "  engine " << engineSeconds << " s, curl --parallel-max " << set.parallel << " " << curlSeconds
            << " s, ratio " << ratio << " (target <= " << target << ") " << (ratio <= target ? "OK" : "OVER") << "\n"
            << "  pump floor: " << jobs << " jobs x 3 ms = " << floor << " s (floor/curl " << floor / curlSeconds
            << "; engine beyond the floor/curl " << std::max(0.0, engineSeconds - floor) / curlSeconds << ")\n"
            << "  server tree equal to the local one after every run" << Qt::endl;
    }
    return failed ? 1 : 0;
}
