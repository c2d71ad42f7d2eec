// Times the socket API's status pushes, the hot path of a sync: every state change of a file
// makes one broadcastStatusPushMessage call. Calls for files spread over many directories,
// with file-manager extensions connected (reading on another thread, each having shown a few
// directories), against the same calls with no extension connected, in the same run. The time
// with extensions runs until every extension has read every line of its directories; lines of
// other directories reach an extension only through collisions of its directory filter and
// are counted.
//
// Usage: bench_socketapi_push [calls, default 100000] [directories, default 1000]
//                             [extensions, default 8] [directories each, default 10]

#include "folderfixture.h"
#include "folderman.h"
#include "socketapi.h"
#include "syncfilestatus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>

using namespace TDC;

namespace {
constexpr int rounds = 3;
constexpr double target = 2.0;

struct Shape
{
    int calls;
    int directories;
    int extensions;
    int directoriesEach;

    QString directory(const QString &root, int index) const { return QStringLiteral("%1/d%2").arg(root).arg(index); }
    // Extension e shows the directories e, e + extensions, e + 2 × extensions, …
    int shownDirectory(int extension, int n) const { return (extension + n * extensions) % directories; }
    // Call i is about file f<i> of directory i mod directories.
    QString pushedPath(const QString &root, int call) const
    {
        return QStringLiteral("%1/f%2").arg(directory(root, call % directories)).arg(call);
    }
    int linesFor(const QSet<int> &shown) const
    {
        int lines = 0;
        for (int call = 0; call < calls; ++call) {
            lines += shown.contains(call % directories) ? 1 : 0;
        }
        return lines;
    }
};

// The extensions, on a thread of their own: each connects, asks for the state of one file in
// each of its directories (which makes the socket API push that directory's changes to it) and
// then counts the pushed lines it reads.
class Extensions
{
public:
    Extensions(const QString &serverPath, const QString &root, const Shape &shape)
        : _serverPath(serverPath)
        , _root(root)
        , _shape(shape)
    {
    }

    bool start()
    {
        _thread.reset(QThread::create([this] { run(); }));
        _thread->start();
        QDeadlineTimer deadline(30000);
        while (_answered.load() < _shape.extensions * _shape.directoriesEach && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return _answered.load() == _shape.extensions * _shape.directoriesEach;
    }
    void stop()
    {
        if (QEventLoop *loop = _loop.load()) {
            QMetaObject::invokeMethod(loop, "quit", Qt::QueuedConnection);
        }
        _thread->wait();
    }
    void resetCounts()
    {
        _pushed = 0;
        _extra = 0;
    }
    qint64 pushed() const { return _pushed.load(); }
    qint64 extra() const { return _extra.load(); }

private:
    void run()
    {
        QEventLoop loop;
        std::vector<std::unique_ptr<QLocalSocket>> sockets;
        for (int e = 0; e < _shape.extensions; ++e) {
            QSet<QString> shown;
            for (int n = 0; n < _shape.directoriesEach; ++n) {
                shown.insert(_shape.directory(_root, _shape.shownDirectory(e, n)));
            }
            auto socket = std::make_unique<QLocalSocket>();
            QLocalSocket *raw = socket.get();
            QObject::connect(raw, &QLocalSocket::readyRead, raw, [this, raw, shown] { readLines(raw, shown); });
            raw->connectToServer(_serverPath);
            if (!raw->waitForConnected(5000)) {
                return;
            }
            for (const QString &directory : shown) {
                raw->write(QStringLiteral("RETRIEVE_FILE_STATUS:%1/shown\n").arg(directory).toUtf8());
            }
            sockets.push_back(std::move(socket));
        }
        _loop = &loop;
        loop.exec();
        _loop = nullptr;
    }

    void readLines(QLocalSocket *socket, const QSet<QString> &shown)
    {
        while (socket->canReadLine()) {
            const QString line = QString::fromUtf8(socket->readLine()).chopped(1);
            if (!line.startsWith(QLatin1String("STATUS:"))) {
                continue; // folder registrations and view refreshes
            }
            const QString path = line.mid(line.indexOf(u':', 7) + 1);
            const auto slash = path.lastIndexOf(u'/');
            if (path.mid(slash + 1) == QLatin1String("shown")) {
                ++_answered;
            } else if (shown.contains(path.left(slash))) {
                ++_pushed;
            } else {
                ++_extra;
            }
        }
    }

    QString _serverPath;
    QString _root;
    Shape _shape;
    std::unique_ptr<QThread> _thread;
    std::atomic<QEventLoop *> _loop{nullptr};
    std::atomic<int> _answered{0};
    std::atomic<qint64> _pushed{0};
    std::atomic<qint64> _extra{0};
};

// The calls, cycling through a few states so that every line is a real change.
void push(SocketApi &api, const QString &root, const Shape &shape)
{
    static const SyncFileStatus states[] = {SyncFileStatus(SyncFileStatus::TagSyncing),
                                            SyncFileStatus(SyncFileStatus::TagUpToDate)};
    for (int call = 0; call < shape.calls; ++call) {
        api.broadcastStatusPushMessage(shape.pushedPath(root, call), states[call % 2]);
    }
}

qint64 timeAlone(SocketApi &api, const QString &root, const Shape &shape)
{
    QElapsedTimer timer;
    timer.start();
    push(api, root, shape);
    QCoreApplication::processEvents();
    return timer.nsecsElapsed();
}

// -1 when the extensions did not get their lines within a minute.
qint64 timeWithExtensions(SocketApi &api, Extensions &extensions, const QString &root, const Shape &shape,
                          qint64 expected)
{
    extensions.resetCounts();
    QElapsedTimer timer;
    timer.start();
    push(api, root, shape);
    QDeadlineTimer deadline(60000);
    while (extensions.pushed() < expected && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    const qint64 elapsed = timer.nsecsElapsed();
    return extensions.pushed() == expected ? elapsed : -1;
}

int argument(int argc, char **argv, int index, int fallback)
{
    return argc > index ? QString::fromLocal8Bit(argv[index]).toInt() : fallback;
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    const Shape shape{argument(argc, argv, 1, 100000), argument(argc, argv, 2, 1000), argument(argc, argv, 3, 8),
                      argument(argc, argv, 4, 10)};
    if (shape.directories < 1 || shape.extensions < 1 || shape.directoriesEach < 1) {
        out << "usage: bench_socketapi_push [calls] [directories] [extensions] [directories each]\n";
        return 2;
    }

    std::unique_ptr<FolderMan> folderMan;
    std::unique_ptr<Test::FolderFixture> fixture;
    AccountState *state = nullptr;
    QString error;
    if (!Test::startFolderProcess(&folderMan, &fixture, &state, &error)) {
        out << "cannot start: " << error << "\n";
        return 2;
    }
    // The socket API's own log lines would be timed too.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    folderMan->setSyncEnabled(false);
    QTemporaryDir local;
    Folder *folder = Test::addManagedFolder(state, local.path(), QStringLiteral("bench"), QStringLiteral("/bench"));
    SocketApi &api = *folderMan->socketApi();
    const QString root = folder->cleanPath();

    qint64 alone = std::numeric_limits<qint64>::max();
    for (int round = 0; round < rounds; ++round) {
        alone = std::min(alone, timeAlone(api, root, shape));
    }

    Extensions extensions(api.serverPath(), root, shape);
    if (!extensions.start()) {
        out << "the extensions did not get their answers\n";
        extensions.stop();
        return 2;
    }
    qint64 expected = 0;
    for (int e = 0; e < shape.extensions; ++e) {
        QSet<int> shown;
        for (int n = 0; n < shape.directoriesEach; ++n) {
            shown.insert(shape.shownDirectory(e, n));
        }
        expected += shape.linesFor(shown);
    }
    qint64 connected = std::numeric_limits<qint64>::max();
    qint64 extra = 0;
    for (int round = 0; round < rounds; ++round) {
        const qint64 elapsed = timeWithExtensions(api, extensions, root, shape, expected);
        if (elapsed < 0) {
            out << "the extensions got " << extensions.pushed() << " of " << expected << " lines\n";
            extensions.stop();
            return 1;
        }
        connected = std::min(connected, elapsed);
        extra = extensions.extra();
    }
    extensions.stop();

    const double ratio = double(connected) / double(alone);
    out << "calls " << shape.calls << " over " << shape.directories << " directories, " << shape.extensions
        << " extensions showing " << shape.directoriesEach << " directories each\n"
        << "no extension connected:        " << alone / 1000000.0 << " ms\n"
        << "extensions connected, all read: " << connected / 1000000.0 << " ms (" << expected
        << " lines of their directories; by then " << extra << " more through filter collisions)\n"
        << "ratio " << ratio << " (target at most " << target << ")\n";
    return 0;
}
