/*
 * Builds sets of random files, runs a local test server over a temporary folder and times
 * transfers against it through the sync engine, the curl program and a plain QNetworkAccessManager
 * client. runTransferBenchmark drives a whole run: it writes the sets, starts the server, then
 * hands each set to the caller's runSet, which can combine the timing, checking and reporting
 * functions here. Failures travel as return values (an empty set, list or URL, false or nullopt),
 * often with a line on stdout. Folder paths are joined by plain concatenation, so roots must end
 * with a slash.
 */
#include "transferbench.h"

#include "networkjobs.h"
#include "serveraccount.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "vorel_exclude.h"

#include <algorithm>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTextStream>

namespace TDC::Bench {

// One login for every side: the server is started with it, and the engine's account, curl and
// BareClient all sign in with it.
const QString user = QStringLiteral("alice");
const QByteArray password = "bench-secret";

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Creates missing parent folders and overwrites an existing file. Size 0 gives an empty file.
bool writeRandomFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // fillRange writes whole quint32 values, so the block is rounded up to a multiple of 4, at
    // most 1 MiB. For size 5 the block has 8 bytes, and the loop below writes only 5 of them.
    QByteArray block(int(qMin<qint64>(size, 1 << 20) + 3) & ~3, Qt::Uninitialized);
    for (qint64 written = 0; written < size;) {
        const qint64 n = qMin<qint64>(block.size(), size - written);
        // Refilled for each block, so that a large file does not repeat its first MiB.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        if (file.write(block.constData(), n) != n) {
            return false;
        }
        written += n;
    }
    return true;
}

} // namespace

// Spreads the files round robin: with 3 folders, file 7 is d01/f7.bin; with 0 folders all lie
// directly in the set's folder. Only folders that receive a file are created on disk, though
// set.folders lists all of them. A failed write returns a set with an empty name, which makeSets
// checks for.
FileSet makeSet(const QString &root, const QString &name, int count, int folders, qint64 size, int curlParallel)
{
    FileSet set{name, {}, {}, size, curlParallel};
    for (int f = 0; f < folders; ++f) {
        set.folders.append(QStringLiteral("d%1").arg(f, 2, 10, QLatin1Char('0')));
    }
    for (int i = 0; i < count; ++i) {
        const QString file = folders > 0 ? set.folders.at(i % folders) + QStringLiteral("/f%1.bin").arg(i)
                                         : QStringLiteral("f%1.bin").arg(i);
        if (!writeRandomFile(root + name + QLatin1Char('/') + file, size)) {
            return {};
        }
        set.files.append(file);
    }
    return set;
}

QList<FileSet> makeSets(const QString &root, const Shape &shape)
{
    // Sizes are widened to qint64 before scaling, as 2048 MiB is already 2^31 bytes and too large
    // for an int.
    const QList<FileSet> sets{
        makeSet(root, QStringLiteral("small"), shape.small, shape.folders, qint64(shape.smallKiB) * 1024, 6),
        makeSet(root, QStringLiteral("large"), shape.large, 0, qint64(shape.largeMiB) << 20, 3)};
    // All or nothing: one incomplete set empties the list, which the caller takes as failure.
    const bool complete = std::all_of(sets.cbegin(), sets.cend(), [](const FileSet &set) { return !set.name.isEmpty(); });
    return complete ? sets : QList<FileSet>();
}

// Checks only the files of the set; extra files in target go unnoticed. Both folder paths need
// their trailing slash.
bool sameBytes(const QString &source, const QString &target, const FileSet &set)
{
    for (const QString &file : set.files) {
        QFile expected(source + file);
        QFile actual(target + file);
        if (!expected.open(QIODevice::ReadOnly) || !actual.open(QIODevice::ReadOnly) || expected.size() != actual.size()) {
            out() << "  missing or wrong size: " << file << Qt::endl;
            return false;
        }
        // The sizes are known to be equal here, so reaching the end of one file is enough to stop.
        while (!expected.atEnd()) {
            if (expected.read(1 << 20) != actual.read(1 << 20)) {
                out() << "  different bytes: " << file << Qt::endl;
                return false;
            }
        }
    }
    return true;
}

// Returns an empty URL on failure. The caller owns the process and must keep it alive while the
// URL is in use, since destroying a QProcess kills its program.
QUrl startServer(QProcess &server, const QString &root)
{
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/cirrane_test_server");
    // Error output goes straight to the console, so that the line read below comes from standard
    // output alone.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 lets the system pick a free port; the server's first output line is then taken as its
    // URL.
    server.start(program, {QStringLiteral("--root"), root, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                           QStringLiteral("--user"), user + QLatin1Char(':') + QString::fromLatin1(password)});
    if (!server.waitForStarted() || !server.waitForReadyRead(10000)) {
        out() << "cannot start " << program << ": " << server.errorString() << Qt::endl;
        return {};
    }
    return QUrl(QString::fromUtf8(server.readLine().trimmed()));
}

QString davFolderUrl(const QUrl &server, const FileSet &set)
{
    return server.toString() + QStringLiteral("/remote.php/dav/files/") + user + QLatin1Char('/') + set.name
        + QLatin1Char('/');
}

// Blocks in a local event loop until the request is over. The map stays empty if no reply with an
// accepted status arrives, and engineRun then leaves the account's capabilities untouched.
QVariantMap serverCapabilities(const QUrl &server)
{
    const AccountPtr account = Test::makeBasicAuthAccount(server, user, password);
    QVariantMap capabilities;
    QEventLoop loop;
    auto *job = new JsonApiJob(account, QStringLiteral("ocs/v1.php/cloud/capabilities"));
    QObject::connect(job, &JsonApiJob::jsonReceived, &loop, [&](const QJsonDocument &json, int statusCode) {
        // OCS replies report success as 100 in version 1 of the API and as 200 in version 2.
        if (statusCode == 100 || statusCode == 200) {
            capabilities = json.object()
                               .value(QStringLiteral("ocs")).toObject()
                               .value(QStringLiteral("data")).toObject()
                               .value(QStringLiteral("capabilities")).toObject()
                               .toVariantMap();
        }
    });
    // Waiting for the job's destruction rather than for its JSON also ends the loop when no JSON
    // is delivered. It relies on the job deleting itself.
    QObject::connect(job, &QObject::destroyed, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
    return capabilities;
}

std::optional<double> engineRun(const QUrl &server, const QString &local, const FileSet &set,
                                const QVariantMap &capabilities)
{
    if (!QDir().mkpath(local)) {
        return std::nullopt;
    }
    // Declared before the engine, which holds a pointer to it, and so destroyed after it. The
    // database lies inside the synced folder.
    SyncJournalDb journal(local + QStringLiteral(".sync_bench.db"));
    const AccountPtr account = Test::makeBasicAuthAccount(server, user, password);
    if (!capabilities.isEmpty()) {
        account->setCapabilities(capabilities);
    }
    SyncEngine engine(account, local, SyncOptions(), QLatin1Char('/') + set.name + QLatin1Char('/'), &journal);
    engine.excludedFiles().reloadExcludeFiles();
    return timedRun(engine);
}

std::optional<double> timedRun(SyncEngine &engine)
{
    bool success = false;
    QEventLoop loop;
    QObject::connect(&engine, &SyncEngine::finished, &loop, [&](bool ok) {
        success = ok;
        loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    // Queued, so that the sync starts inside loop.exec(). Were finished emitted during a direct
    // call, quit() would come before exec() and the loop would never end.
    QMetaObject::invokeMethod(&engine, &SyncEngine::startSync, Qt::QueuedConnection);
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!success) {
        out() << "  the engine run failed" << Qt::endl;
        return std::nullopt;
    }
    return seconds;
}

// The time includes starting the curl process. The transfers themselves come from config, written
// to configFile first.
std::optional<double> curlRun(const QString &configFile, const QByteArray &config, int parallel,
                              const QStringList &extraArguments)
{
    QFile file(configFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size()) {
        return std::nullopt;
    }
    // Flushes the buffered config to disk before curl reads it.
    file.close();
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList arguments = QStringList{QStringLiteral("--silent"), QStringLiteral("--show-error"),
                                              QStringLiteral("--no-progress-meter"), QStringLiteral("--fail"),
                                              QStringLiteral("--parallel"), QStringLiteral("--parallel-max"),
                                              QString::number(parallel), QStringLiteral("--user"),
                                              user + QLatin1Char(':') + QString::fromLatin1(password)}
        + extraArguments + QStringList{QStringLiteral("--config"), configFile};
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), arguments);
    // Waits without a time limit. Because of --fail, HTTP error replies also give a non-zero exit
    // code.
    if (!curl.waitForFinished(-1) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
        out() << "  curl failed: " << curl.errorString() << " exit " << curl.exitCode() << Qt::endl;
        return std::nullopt;
    }
    return timer.nsecsElapsed() / 1e9;
}

void report(const QString &what, const FileSet &set, double engineSeconds, double curlSeconds,
            std::optional<Target> target)
{
    // The least time the engine needs if it starts one job per pass: at an interval of 10 ms, 200
    // files would take 2 s.
    const double floor = set.files.size() * pumpIntervalMs / 1000.0;
    const bool aboveFloor = target && target->aboveFloor;
    // With engine 3 s, floor 1 s and curl 1 s, the ratio is 2 for a target above the floor and 3
    // otherwise.
    const double ratio = (aboveFloor ? engineSeconds - floor : engineSeconds) / curlSeconds;
    // Judged on the unrounded ratio: 1.004 against a target of 1.0 prints as 1.00 but counts as
    // missed.
    const QString verdict = target ? QStringLiteral(" (target %1 or less: %2)")
                                         .arg(target->ratio, 0, 'f', 1)
                                         .arg(ratio <= target->ratio ? QStringLiteral("met") : QStringLiteral("missed"))
                                   : QStringLiteral(" (for comparison, no target)");
    out() << QStringLiteral("%1 %2: %3 files of %4 KiB, curl --parallel-max %5")
                 .arg(what, set.name)
                 .arg(set.files.size())
                 .arg(set.fileSize / 1024)
                 .arg(set.curlParallel)
          << Qt::endl
          << QStringLiteral("  engine %1 s, curl %2 s, scheduling floor (one job per %3 ms pass) %4 s")
                 .arg(engineSeconds, 0, 'f', 2)
                 .arg(curlSeconds, 0, 'f', 2)
                 .arg(pumpIntervalMs)
                 .arg(floor, 0, 'f', 2)
          << Qt::endl
          << QStringLiteral("  engine time%1 / curl: %2%3")
                 .arg(aboveFloor ? QStringLiteral(" above the floor") : QString())
                 .arg(ratio, 0, 'f', 2)
                 .arg(verdict)
          << Qt::endl;
}

// The Basic header is built once and set on each request up front, so no request has to wait for
// an authentication challenge.
BareClient::BareClient(const QUrl &server, const FileSet &set)
    : _folderUrl(davFolderUrl(server, set))
    , _authorization("Basic " + QByteArray(user.toUtf8() + ':' + password).toBase64())
{
}

QNetworkRequest BareClient::request(const QString &relative) const
{
    QNetworkRequest request(QUrl(_folderUrl + relative));
    request.setRawHeader("Authorization", _authorization);
    return request;
}

// Keeps up to parallel requests running: with 5 names and parallel 2, two start at once and each
// finished reply starts the next. After a failure no more are started, but those running are
// awaited, since their handlers refer to this function's locals. send may return null to report a
// failure.
bool BareClient::sendAll(const QStringList &names, int parallel,
                         const std::function<QNetworkReply *(const QString &name)> &send)
{
    bool failed = false;
    int running = 0;
    qsizetype next = 0;
    QEventLoop loop;
    std::function<void()> startMore = [&] {
        while (!failed && running < parallel && next < names.size()) {
            QNetworkReply *reply = send(names.at(next++));
            if (!reply) {
                failed = true;
                break;
            }
            ++running;
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
                failed = failed || reply->error() != QNetworkReply::NoError;
                // The reply is still emitting its signal here, so it must not be deleted directly.
                reply->deleteLater();
                --running;
                startMore();
            });
        }
        if (running == 0) {
            loop.quit();
        }
    };
    startMore();
    // With nothing running, no finished signal would come to end the loop, as for an empty list of
    // names.
    if (running > 0) {
        loop.exec();
    }
    return !failed;
}

void reportBare(double bareSeconds, double curlSeconds)
{
    out() << QStringLiteral("  bare QNetworkAccessManager, same parallelism: %1 s, ratio %2 to curl")
                 .arg(bareSeconds, 0, 'f', 2)
                 .arg(bareSeconds / curlSeconds, 0, 'f', 2)
          << Qt::endl;
}

// Arguments fill the fields in the order below; absent ones keep the defaults of Shape, and any
// beyond five are ignored. Text that is not a number becomes 0.
Shape shapeFromArguments(const QStringList &arguments)
{
    Shape shape;
    int *fields[] = {&shape.small, &shape.smallKiB, &shape.folders, &shape.large, &shape.largeMiB};
    for (int i = 0; i < arguments.size() && i < 5; ++i) {
        *fields[i] = arguments.at(i).toInt();
    }
    return shape;
}

// filesIn selects the WorkFolders member below which the sets are written, and so the side the
// transfer starts from. argc is a reference because QCoreApplication keeps one to it for its
// lifetime.
int runTransferBenchmark(int &argc, char **argv, const QString &what, QString WorkFolders::*filesIn,
                         const SetRunner &runSet)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("cirrane.*=false\nsync.*=false\ndefault.debug=false"));
    const Shape shape = shapeFromArguments(app.arguments().mid(1));

    // Declared before the server process, so the folder is removed only after that process is
    // gone, on early returns too.
    QTemporaryDir workDir;
    if (!workDir.isValid()) {
        return 1;
    }
    WorkFolders folders;
    folders.work = workDir.path() + QLatin1Char('/');
    folders.serverRoot = folders.work + QStringLiteral("server/");
    folders.userRoot = folders.serverRoot + user + QLatin1Char('/');
    folders.localRoot = folders.work + QStringLiteral("local/");
    const QList<FileSet> sets = makeSets(folders.*filesIn, shape);
    QTextStream out(stdout);
    if (sets.isEmpty()) {
        out << "cannot write the files of the sets below " << folders.*filesIn << Qt::endl;
        return 1;
    }

    QProcess server;
    const QUrl url = startServer(server, folders.serverRoot);
    if (url.isEmpty()) {
        return 1;
    }
    out << "first " << what << ", engine against curl, server " << url.toString() << Qt::endl;
    bool ok = true;
    for (const auto &set : sets) {
        // runSet stands first, so the remaining sets still run after one has failed.
        ok = runSet(url, folders, set) && ok;
    }
    server.terminate();
    server.waitForFinished();
    return ok ? 0 : 1;
}

} // namespace TDC::Bench
