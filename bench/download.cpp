// Times first downloads by the sync engine against curl fetching the same files, in the
// same run, from one cirrane_test_server program over loopback HTTP:
//   small set: <small> files of <smallKiB> KiB in <folders> folders (default 2000 x 16 KiB
//     in 20 folders); curl with --parallel-max 6, the engine's parallelism for quick jobs;
//   large set: <large> files of <largeMiB> MiB (default 10 x 64 MiB); curl with
//     --parallel-max 3, the engine's limit of parallel transfers.
// The engine side is a fresh run into an empty folder with a new journal and default
// options, timed from the queued startSync to finished. Both sides must leave every
// byte on disk; the figure to reach is a ratio engine/curl of 1.5 or less per set.
// The scheduler starts at most one job per pass of 3 ms: that floor is printed beside
// the small set's ratio.
//
// Usage: bench_download [small smallKiB folders large largeMiB]
// The server program is looked for beside this program (cirrane_test_server).

#include "serveraccount.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "vorel_exclude.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <optional>

using namespace TDC;

namespace {
constexpr double target = 1.5;
constexpr int pumpIntervalMs = 3;
const QString user = QStringLiteral("alice");
const QByteArray password = "bench-secret";

struct FileSet
{
    QString name; // the server folder holding the set
    QStringList files; // relative to the set's folder
    qint64 fileSize = 0;
    int curlParallel = 1;
};

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

bool writeRandomFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray block(int(qMin<qint64>(size, 1 << 20) + 3) & ~3, Qt::Uninitialized);
    for (qint64 written = 0; written < size;) {
        const qint64 n = qMin<qint64>(block.size(), size - written);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        if (file.write(block.constData(), n) != n) {
            return false;
        }
        written += n;
    }
    return true;
}

FileSet makeSet(const QString &userRoot, const QString &name, int count, int folders, qint64 size, int parallel)
{
    FileSet set{name, {}, size, parallel};
    for (int i = 0; i < count; ++i) {
        const QString file = folders > 0 ? QStringLiteral("d%1/f%2.bin").arg(i % folders, 2, 10, QLatin1Char('0')).arg(i)
                                         : QStringLiteral("f%1.bin").arg(i);
        if (!writeRandomFile(userRoot + name + QLatin1Char('/') + file, size)) {
            return {};
        }
        set.files.append(file);
    }
    return set;
}

// Every file of the set is in target with the server's bytes.
bool sameBytes(const QString &serverFolder, const QString &target, const FileSet &set)
{
    for (const QString &file : set.files) {
        QFile expected(serverFolder + file);
        QFile actual(target + file);
        if (!expected.open(QIODevice::ReadOnly) || !actual.open(QIODevice::ReadOnly) || expected.size() != actual.size()) {
            out() << "  missing or wrong size: " << file << Qt::endl;
            return false;
        }
        while (!expected.atEnd()) {
            if (expected.read(1 << 20) != actual.read(1 << 20)) {
                out() << "  different bytes: " << file << Qt::endl;
                return false;
            }
        }
    }
    return true;
}

// A fresh engine run of the set's server folder into an empty local folder; seconds, or
// nothing when the run failed.
std::optional<double> engineRun(const QUrl &url, const QString &local, const FileSet &set)
{
    if (!QDir().mkpath(local)) {
        return std::nullopt;
    }
    SyncJournalDb journal(local + QStringLiteral(".sync_bench.db"));
    const AccountPtr account = Test::makeBasicAuthAccount(url, user, password);
    SyncEngine engine(account, local, SyncOptions(), QLatin1Char('/') + set.name + QLatin1Char('/'), &journal);
    engine.excludedFiles().reloadExcludeFiles();

    bool success = false;
    QEventLoop loop;
    QObject::connect(&engine, &SyncEngine::finished, &loop, [&](bool ok) {
        success = ok;
        loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    QMetaObject::invokeMethod(&engine, &SyncEngine::startSync, Qt::QueuedConnection);
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!success) {
        out() << "  the engine run failed" << Qt::endl;
        return std::nullopt;
    }
    return seconds;
}

// curl fetching the same URLs with the same credentials; seconds, or nothing on failure.
std::optional<double> curlRun(const QUrl &url, const QString &target, const FileSet &set)
{
    QFile config(target + QStringLiteral("../curl-") + set.name + QStringLiteral(".conf"));
    if (!QDir().mkpath(target) || !config.open(QIODevice::WriteOnly)) {
        return std::nullopt;
    }
    const QString base = url.toString() + QStringLiteral("/remote.php/dav/files/") + user + QLatin1Char('/') + set.name
        + QLatin1Char('/');
    for (const QString &file : set.files) {
        config.write("url = \"" + (base + file).toUtf8() + "\"\noutput = \"" + (target + file).toUtf8() + "\"\n");
    }
    config.close();

    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList arguments{QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--no-progress-meter"), QStringLiteral("--fail"),
                                QStringLiteral("--create-dirs"), QStringLiteral("--parallel"),
                                QStringLiteral("--parallel-max"), QString::number(set.curlParallel),
                                QStringLiteral("--user"), user + QLatin1Char(':') + QString::fromLatin1(password),
                                QStringLiteral("--config"), config.fileName()};
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), arguments);
    if (!curl.waitForFinished(-1) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
        out() << "  curl failed: " << curl.errorString() << " exit " << curl.exitCode() << Qt::endl;
        return std::nullopt;
    }
    return timer.nsecsElapsed() / 1e9;
}

// Starts the server program; its base URL, or an empty one.
QUrl startServer(QProcess &server, const QString &root)
{
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/cirrane_test_server");
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(program, {QStringLiteral("--root"), root, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                           QStringLiteral("--user"), user + QLatin1Char(':') + QString::fromLatin1(password)});
    if (!server.waitForStarted() || !server.waitForReadyRead(10000)) {
        out() << "cannot start " << program << ": " << server.errorString() << Qt::endl;
        return {};
    }
    return QUrl(QString::fromUtf8(server.readLine().trimmed()));
}

bool runSet(const QUrl &url, const QString &serverRoot, const QString &work, const FileSet &set)
{
    const QString serverFolder = serverRoot + user + QLatin1Char('/') + set.name + QLatin1Char('/');
    const QString engineTarget = work + QStringLiteral("engine-") + set.name + QLatin1Char('/');
    const QString curlTarget = work + QStringLiteral("curl-") + set.name + QLatin1Char('/');

    const auto engineSeconds = engineRun(url, engineTarget, set);
    if (!engineSeconds || !sameBytes(serverFolder, engineTarget, set)) {
        return false;
    }
    QDir(engineTarget).removeRecursively();
    const auto curlSeconds = curlRun(url, curlTarget, set);
    if (!curlSeconds || !sameBytes(serverFolder, curlTarget, set)) {
        return false;
    }
    QDir(curlTarget).removeRecursively();

    const double ratio = *engineSeconds / *curlSeconds;
    out() << QStringLiteral("%1: %2 files of %3 KiB, curl --parallel-max %4")
                 .arg(set.name)
                 .arg(set.files.size())
                 .arg(set.fileSize / 1024)
                 .arg(set.curlParallel)
          << Qt::endl;
    out() << QStringLiteral("  engine %1 s, curl %2 s, ratio %3 (target %4 or less: %5)")
                 .arg(*engineSeconds, 0, 'f', 2)
                 .arg(*curlSeconds, 0, 'f', 2)
                 .arg(ratio, 0, 'f', 2)
                 .arg(target, 0, 'f', 1)
                 .arg(ratio <= target ? QStringLiteral("met") : QStringLiteral("missed"))
          << Qt::endl;
    const double floor = set.files.size() * pumpIntervalMs / 1000.0;
    out() << QStringLiteral("  scheduling floor (one job per %1 ms pass): %2 s, engine time above it %3 s")
                 .arg(pumpIntervalMs)
                 .arg(floor, 0, 'f', 2)
                 .arg(*engineSeconds - floor, 0, 'f', 2)
          << Qt::endl;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("cirrane.*=false\nsync.*=false\ndefault.debug=false"));
    const QStringList args = app.arguments().mid(1);
    const auto arg = [&](int index, int fallback) { return args.size() > index ? args.at(index).toInt() : fallback; };
    const int small = arg(0, 2000);
    const int smallKiB = arg(1, 16);
    const int folders = arg(2, 20);
    const int large = arg(3, 10);
    const int largeMiB = arg(4, 64);

    QTemporaryDir workDir;
    if (!workDir.isValid()) {
        return 1;
    }
    const QString work = workDir.path() + QLatin1Char('/');
    const QString serverRoot = work + QStringLiteral("server/");
    const QString userRoot = serverRoot + user + QLatin1Char('/');
    const QList<FileSet> sets{makeSet(userRoot, QStringLiteral("small"), small, folders, qint64(smallKiB) * 1024, 6),
                              makeSet(userRoot, QStringLiteral("large"), large, 0, qint64(largeMiB) << 20, 3)};
    for (const auto &set : sets) {
        if (set.name.isEmpty()) {
            out() << "cannot write the server's files" << Qt::endl;
            return 1;
        }
    }

    QProcess server;
    const QUrl url = startServer(server, serverRoot);
    if (url.isEmpty()) {
        return 1;
    }
    out() << "first download, engine against curl, server " << url.toString() << Qt::endl;
    bool ok = true;
    for (const auto &set : sets) {
        ok = runSet(url, serverRoot, work, set) && ok;
    }
    server.terminate();
    server.waitForFinished();
    return ok ? 0 : 1;
}
