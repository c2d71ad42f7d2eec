/*
 * Runs a SyncEngine on a temporary folder against a test server and gathers what its signals
 * report. start() brings the server up and builds account and engine; after that a test seeds
 * files and journal records, and collectRun() spins a local event loop until the run finishes or
 * its time is up. To imitate a killed client, the journal's files are copied in the middle of a
 * run and the run is aborted; restartAsKilled() then puts the copy back and opens a new journal
 * and engine on it.
 */
#include "syncrunharness.h"

#include "serveraccount.h"
#include "syncjournalfilerecord.h"
#include "vorel_exclude.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>

namespace TDC::Test {

namespace {
    const QString user = QStringLiteral("alice");
    const QByteArray password = "secret";
    // withoutJournal() recognises the journal by the ".sync_" this name begins with, so the two
    // must change together.
    const QString journalName = QStringLiteral(".sync_0123456789ab.db");
    // The journal's database and what SQLite keeps beside it, whichever journal mode it runs in.
    const QStringList journalFileSuffixes = {QString(), QStringLiteral("-wal"), QStringLiteral("-journal")};
    // Added at the end, so a copy such as ".sync_0123456789ab.db-wal.killed" keeps the journal's
    // prefix and stays out of localTree().
    const QString killedCopySuffix = QStringLiteral(".killed");

    // The journal and its companions live in the local folder.
    QMap<QString, QByteArray> withoutJournal(QMap<QString, QByteArray> tree)
    {
        // Keys are paths relative to the root, so this drops entries at the top level only;
        // "a/.sync_x" would stay.
        tree.removeIf([](const auto &entry) { return entry.key().startsWith(QStringLiteral(".sync_")); });
        return tree;
    }
} // namespace

// Searches in completion order and compares the item's _file, so the first of several items with
// the same path is returned.
SyncFileItemPtr SyncRunHarness::Outcome::completedItem(const QString &path) const
{
    for (const SyncFileItemPtr &item : completed) {
        if (item->_file == path) {
            return item;
        }
    }
    return {};
}

// The initialisers rely on the order of the members in the class: both temporary folders exist
// before the server and the journal take their paths.
SyncRunHarness::SyncRunHarness()
    : _ownServer(std::make_unique<TestServer::Server>(_serverDir.path()))
    , _server(_ownServer.get())
    , _journal(std::make_unique<SyncJournalDb>(_localDir.path() + QLatin1Char('/') + journalName))
    , _vfs(QSharedPointer<TestVfs>::create())
{
    _server->state().addUser(user, password);
}

// Leaves _ownServer null, which makes start() skip starting the server. The user is not added
// here: the harness that owns the server has done that.
SyncRunHarness::SyncRunHarness(TestServer::Server &sharedServer)
    : _server(&sharedServer)
    , _journal(std::make_unique<SyncJournalDb>(_localDir.path() + QLatin1Char('/') + journalName))
    , _vfs(QSharedPointer<TestVfs>::create())
{
}

SyncRunHarness::~SyncRunHarness()
{
    // The engine may still hold a run's jobs; it goes before the journal it writes.
    _engine.reset();
}

bool SyncRunHarness::start(const QString &remoteFolder)
{
    if (!_localDir.isValid() || !_serverDir.isValid() || (_ownServer && !_ownServer->start())) {
        qWarning() << "could not start the sync run harness:" << _server->errorString();
        return false;
    }
    // Stored before makeEngine(), which reads it now and again at each restart.
    _remoteFolder = remoteFolder;
    makeEngine();
    return true;
}

// Needs a running server for its address and an open journal, which the engine gets as a plain
// pointer. The account is new each time too, so anything connected to the former account or
// engine, as killAtAnswer() does, has to be set up again.
void SyncRunHarness::makeEngine()
{
    _account = makeBasicAuthAccount(_server->url(), user, password);
    SyncOptions options;
    options._vfs = _optionsVfs ? _optionsVfs : _vfs;
    _engine = std::make_unique<SyncEngine>(_account, localRoot(), options, _remoteFolder, _journal.get());
    _engine->excludedFiles().reloadExcludeFiles();
}

void SyncRunHarness::keepJournalAsKilled()
{
    const QString database = _journal->databaseFilePath();
    for (const QString &suffix : journalFileSuffixes) {
        const QString file = database + suffix;
        // QFile::copy() does not overwrite, so an earlier copy goes first. It also goes when the
        // file itself is absent now: an old "-wal" copy must not be paired with a newer database.
        QFile::remove(file + killedCopySuffix);
        if (QFile::exists(file) && !QFile::copy(file, file + killedCopySuffix)) {
            qWarning() << "could not copy" << file;
        }
    }
    _killedCopyKept = true;
}

bool SyncRunHarness::restartAsKilled()
{
    const QString database = _journal->databaseFilePath();
    // The engine goes first because it uses the journal, and both go before the files under them
    // are exchanged. If this function returns false they stay null, and engine() and journal()
    // must not be called.
    _engine.reset();
    _journal.reset();
    // A run that ended before its kill came wrote its journal as a finished run does.
    for (const QString &suffix : _killedCopyKept ? journalFileSuffixes : QStringList()) {
        const QString file = database + suffix;
        // Removed even when there is no copy to put back: a "-wal" that appeared after the copy
        // was taken does not belong to the older database.
        QFile::remove(file);
        if (QFile::exists(file + killedCopySuffix) && !QFile::rename(file + killedCopySuffix, file)) {
            qWarning() << "could not put back" << file;
            return false;
        }
    }
    // A copy serves one restart. Without a new one, the next restart just reopens the journal as
    // it is.
    _killedCopyKept = false;
    _journal = std::make_unique<SyncJournalDb>(database);
    makeEngine();
    return true;
}

QString SyncRunHarness::serverRoot() const
{
    return _server->userRoot(user);
}

bool SyncRunHarness::writeLocal(const QString &path, const QByteArray &contents, const QDateTime &mtime)
{
    return writeFile(localRoot(), path, contents, mtime);
}

bool SyncRunHarness::writeServer(const QString &path, const QByteArray &contents, const QDateTime &mtime)
{
    return writeFile(serverRoot(), path, contents, mtime);
}

bool SyncRunHarness::writeBoth(const QString &path, const QByteArray &contents)
{
    // Both calls use the default seedTime(), so the two files get equal times. The server's file
    // is not written if the local one fails.
    return writeLocal(path, contents) && writeServer(path, contents);
}

bool SyncRunHarness::recordSynced()
{
    TestServer::FileTree *tree = _server->state().files(user);
    const QMap<QString, QByteArray> local = localTree();
    const QMap<QString, QByteArray> remote = serverTree();
    for (auto it = local.cbegin(); it != local.cend(); ++it) {
        const auto remoteEntry = remote.constFind(it.key());
        // Folder keys end with "/", so a local file "a" and a server folder "a/" are different
        // keys and are not taken for a pair.
        if (remoteEntry == remote.cend() || *remoteEntry != it.value()) {
            continue;
        }
        const bool isDir = it.key().endsWith(QLatin1Char('/'));
        // "Docs/" becomes the path "Docs"; "Docs/a.txt" stays and gives the segments "Docs" and
        // "a.txt".
        const QString path = isDir ? it.key().chopped(1) : it.key();
        const QStringList segments = path.split(QLatin1Char('/'));
        const QFileInfo info(localRoot() + path);
        struct stat localStat;
        // QFileInfo offers no inode, and lstat() describes the entry itself instead of following a
        // symbolic link.
        if (::lstat(QFile::encodeName(info.filePath()).constData(), &localStat) != 0) {
            return false;
        }

        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._inode = localStat.st_ino;
        record._modtime = info.lastModified().toSecsSinceEpoch();
        record._fileSize = isDir ? 0 : info.size();
        record._type = isDir ? VorelEnums::ItemTypeDirectory : VorelEnums::ItemTypeFile;
        record._etag = tree->etag(segments);
        record._fileId = tree->fileIdText(tree->metadata(segments).fileId).toUtf8();
        // Entries without permissions of their own get a default set, which differs for folders
        // and files.
        const QString letters = tree->metadata(segments).permissions;
        record._remotePerm = RemotePermissions::fromServerString(
            letters.isEmpty() ? (isDir ? QStringLiteral("RGDNVCK") : QStringLiteral("RGDNVW")) : letters,
            RemotePermissions::KeepMountedFlag, QMap<QString, QString>());
        if (!_journal->setFileRecord(record)) {
            return false;
        }
    }
    // Reached once all pairs are recorded; a failure above returns before the commit.
    _journal->commit(QStringLiteral("seeded"));
    return true;
}

QMap<QString, QByteArray> SyncRunHarness::localTree() const
{
    return withoutJournal(treeContents(localRoot()));
}

QMap<QString, QByteArray> SyncRunHarness::serverTree() const
{
    return treeContents(serverRoot());
}

QStringList SyncRunHarness::journalPaths()
{
    QStringList paths;
    _journal->getFilesBelowPath(QByteArray(),
                                [&paths](const SyncJournalFileRecord &record) { paths.append(record.path()); });
    // settle() compares this list with journalStyle() element by element, so both have to be
    // sorted the same way.
    paths.sort();
    return paths;
}

SyncRunHarness::Outcome SyncRunHarness::run(std::chrono::milliseconds bound)
{
    return collectRun(true, bound);
}

bool SyncRunHarness::settle(QString *why, const std::function<bool(const QString &)> &ignored)
{
    for (int run = 1; run <= 4; ++run) {
        // Without this, an item that failed in one run could be held back in the next instead of
        // being tried again.
        _journal->wipeErrorBlacklist();
        const Outcome outcome = this->run();
        auto local = localTree();
        if (ignored) {
            local.removeIf([&ignored](const auto &entry) { return ignored(entry.key()); });
        }
        const QStringList tree = journalStyle(local);
        const QStringList journal = journalPaths();
        const QStringList differences = compareTrees(local, serverTree());
        const bool done = outcome.success && differences.isEmpty();
        // A wrong journal after an otherwise good run ends the loop at once, since another run
        // might repair the journal and hide the problem.
        if (done && journal != tree) {
            *why = QStringLiteral("after run %1 the journal has\n%2\nthe tree\n%3")
                       .arg(run)
                       .arg(journal.join(QLatin1Char('\n')), tree.join(QLatin1Char('\n')));
            return false;
        }
        // why may still hold the text of an earlier run here, so it means something only when the
        // result is false.
        if (done) {
            return true;
        }
        *why = outcome.success ? differences.join(QLatin1Char('\n')) : outcome.failures();
    }
    return false;
}

SyncRunHarness::Outcome SyncRunHarness::waitForRun(std::chrono::milliseconds bound)
{
    return collectRun(false, bound);
}

// Takes an item as failed when it has an error text. A run that merely ran out of time may give an
// empty string, so success has to be checked separately.
QString SyncRunHarness::Outcome::failures() const
{
    QStringList lines;
    for (const auto &error : errors) {
        lines.append(error.first);
    }
    for (const SyncFileItemPtr &item : completed) {
        if (!item->_errorString.isEmpty()) {
            lines.append(item->_file + QStringLiteral(": ") + item->_errorString);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// The hook blocks the thread it is called on while the engine's thread handles the abort, so the
// two must be different threads.
std::function<void(const TestServer::HttpRequest &)> SyncRunHarness::stopWhileWaiting(SyncEngine &engine,
                                                                                      std::shared_ptr<std::atomic_bool> arrived)
{
    // Shared by the hook's copies and the queued call, whichever lasts longest. It is not reset: a
    // later request that meets the same hook queues another abort but does not wait.
    auto release = std::make_shared<std::atomic_bool>(false);
    QPointer<SyncEngine> guarded = &engine;
    return [arrived, release, guarded](const TestServer::HttpRequest &) {
        if (arrived) {
            *arrived = true;
        }
        QMetaObject::invokeMethod(
            guarded,
            [guarded, release] {
                // The flag is set after abort() has returned, so the server does not answer before
                // the engine was told to stop.
                guarded->abort();
                *release = true;
            },
            Qt::QueuedConnection);
        // Ends the wait after 30 seconds if the engine's event loop does not get to the queued
        // call.
        const QDeadlineTimer deadline(30000);
        while (!*release && !deadline.hasExpired()) {
            QThread::msleep(5);
        }
    };
}

QStringList SyncRunHarness::journalStyle(const QMap<QString, QByteArray> &tree)
{
    QStringList paths;
    for (const QString &path : tree.keys()) {
        paths.append(path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path);
    }
    // The map's order does not survive the loss of the slashes: "a-b" sorts before "a/", but "a"
    // sorts before "a-b".
    paths.sort();
    return paths;
}

// The engine is the one that exists now, so this is called after start() and again after a
// restart. A hook already set in rule is replaced.
void SyncRunHarness::killAtRequest(TestServer::FaultRule rule, int nth)
{
    QPointer<SyncEngine> engine = _engine.get();
    // The rule is copied into the server's state, and a shared counter keeps one count for all
    // copies of the hook. It is atomic because hooks may run on server threads.
    auto seen = std::make_shared<std::atomic_int>(0);
    rule.hook = [this, seen, nth, engine](const TestServer::HttpRequest &) {
        if (++*seen == nth) {
            // Blocks the request until the engine's thread has copied the journal and aborted, so
            // the answer cannot overtake the kill. The copy comes first, so that whatever the
            // engine writes while aborting is not in it. Called on the engine's own thread, this
            // would deadlock.
            QMetaObject::invokeMethod(engine, [this, engine] {
                keepJournalAsKilled();
                engine->abort();
            }, Qt::BlockingQueuedConnection);
        }
    };
    _server->state().addFault(rule);
}

void SyncRunHarness::killAtAnswer(const QByteArray &method, const QString &pathGlob, int nth)
{
    const QRegularExpression path = TestServer::globToRegularExpression(pathGlob);
    // A plain int is enough, as the handler runs in the engine's thread.
    auto seen = std::make_shared<int>(0);
    // The manager reports a finished reply before the reply's own receivers hear of it.
    QObject::connect(_account->networkAccessManager(), &QNetworkAccessManager::finished, _engine.get(),
                     [this, method, path, seen, nth](QNetworkReply *reply) {
                         // Custom verbs such as MOVE come from the request's attribute and PUT
                         // from the operation. Other operations give an empty verb, so asking for
                         // "GET" matches nothing.
                         const QByteArray verb = reply->operation() == QNetworkAccessManager::CustomOperation
                             ? reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray()
                             : reply->operation() == QNetworkAccessManager::PutOperation ? QByteArray("PUT") : QByteArray();
                         // The count comes last, so only replies with the right verb and path
                         // raise it. Failed replies are reported as finished too and count as
                         // well.
                         if (verb != method || !path.match(reply->url().path(QUrl::FullyDecoded)).hasMatch()
                             || ++*seen != nth) {
                             return;
                         }
                         keepJournalAsKilled();
                         _engine->abort();
                     });
}

QString SyncRunHarness::listed(const QMap<QString, QByteArray> &tree)
{
    return tree.keys().join(QLatin1Char('\n'));
}

bool isConflictCopy(const QString &path)
{
    // Looks at the whole path, so files inside a folder that is a conflict copy count too.
    return path.contains(QLatin1String(" (conflicted copy "));
}

QMap<QString, QByteArray> withoutConflictCopies(QMap<QString, QByteArray> tree)
{
    tree.removeIf([](const auto &entry) { return isConflictCopy(entry.key()); });
    return tree;
}

QStringList pathsHolding(const QMap<QString, QByteArray> &tree, const QByteArray &bytes)
{
    QStringList paths;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (it.value() == bytes) {
            paths.append(it.key());
        }
    }
    return paths;
}

// Connects its receivers when called, so a run that finished earlier is not seen. When the bound
// passes first, finished stays false and the engine is not stopped.
SyncRunHarness::Outcome SyncRunHarness::collectRun(bool start, std::chrono::milliseconds bound)
{
    // The account learns the server's capabilities as it would from its connection check.
    _account->setCapabilities(_server->state().capabilities().toVariantMap());

    Outcome outcome;
    QEventLoop loop;
    // Declared after outcome and loop and therefore destroyed before them: this cuts the
    // connections and the timer, whose lambdas refer to those locals, before a late signal could
    // reach them.
    QObject guard;
    QObject::connect(_engine.get(), &SyncEngine::started, &guard, [&outcome] { ++outcome.startedCount; });
    QObject::connect(_engine.get(), &SyncEngine::itemCompleted, &guard,
                     [&outcome](const SyncFileItemPtr &item, ErrorCategory) { outcome.completed.append(item); });
    QObject::connect(_engine.get(), &SyncEngine::syncError, &guard,
                     [&outcome](const QString &message, ErrorCategory category) {
                         outcome.errors.append({ message, category });
                     });
    QObject::connect(_engine.get(), &SyncEngine::finished, &guard, [&outcome, &loop](bool success) {
        ++outcome.finishedCount;
        outcome.finished = true;
        outcome.success = success;
        loop.quit();
    });
    QTimer::singleShot(bound, &guard, [&loop] { loop.quit(); });
    if (start) {
        // Queued so that the run starts inside loop.exec(). Called directly, a run that finishes
        // at once would quit a loop that is not running yet, and the wait would last until the
        // bound.
        QMetaObject::invokeMethod(_engine.get(), &SyncEngine::startSync, Qt::QueuedConnection);
    }
    loop.exec();
    return outcome;
}

} // namespace TDC::Test
