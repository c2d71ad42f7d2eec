#pragma once

#include "account.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "testserver.h"
#include "testutils.h"
#include "testvfs.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace TDC::Test {

// A real SyncEngine run of a temporary local folder against the in-process test server:
// a journal in the folder, an account of user "alice" and the server's capabilities, a
// test Vfs in the options unless the test gives another one. Tests seed both sides (writeLocal, writeServer, recordSynced),
// call run() and compare localTree(), serverTree() and journalPaths() with what they
// expect. Scenarios stay small: a handful of files.
class SyncRunHarness
{
public:
    struct Outcome
    {
        bool finished = false; // finished was emitted within the bound
        bool success = false;
        int finishedCount = 0; // finished signals seen until the bound or the first one
        int startedCount = 0;
        QList<SyncFileItemPtr> completed; // itemCompleted, in order
        QList<QPair<QString, ErrorCategory>> errors; // syncError, in order

        // The completed item of path; null when there is none.
        SyncFileItemPtr completedItem(const QString &path) const;
        // What went wrong in the run: its errors and the items that failed, one a line.
        QString failures() const;
    };

    // A fault hook that stops the engine while the request waits on the server, and lets the
    // server go on once the engine has stopped; arrived (when given) is set when it ran.
    static std::function<void(const TestServer::HttpRequest &)>
    stopWhileWaiting(SyncEngine &engine, std::shared_ptr<std::atomic_bool> arrived = {});
    // A tree's paths, one a line, for failure messages.
    static QString listed(const QMap<QString, QByteArray> &tree);
    // A tree's paths as the journal writes them (folders without their slash), sorted.
    static QStringList journalStyle(const QMap<QString, QByteArray> &tree);

    SyncRunHarness();
    // A second client of alice's against the server of another harness, which must outlive
    // this one: a local folder and a journal of its own.
    explicit SyncRunHarness(TestServer::Server &sharedServer);
    ~SyncRunHarness();

    // Starts the server (unless it is shared) and makes the account and the engine, which syncs the local
    // folder with remoteFolder of alice ("/Docs/" for a subfolder); false (with a
    // warning) on failure.
    bool start(const QString &remoteFolder = QStringLiteral("/"));
    // Before start(): the engine's options take this Vfs instead of the test Vfs.
    void setVfs(QSharedPointer<Vfs> vfs) { _optionsVfs = std::move(vfs); }

    QString localRoot() const { return _localDir.path() + QLatin1Char('/'); }
    QString serverRoot() const; // alice's files on the server's disk
    TestServer::Server &server() { return *_server; }
    AccountPtr account() const { return _account; }
    SyncJournalDb &journal() { return *_journal; }
    TestVfs &vfs() { return *_vfs; }
    SyncEngine &engine() { return *_engine; }

    // The same file time on both sides keeps a seeded pair unchanged for discovery.
    static QDateTime seedTime() { return QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC); }

    bool writeLocal(const QString &path, const QByteArray &contents, const QDateTime &mtime = seedTime());
    bool writeServer(const QString &path, const QByteArray &contents, const QDateTime &mtime = seedTime());
    // Writes the file on both sides; recordSynced() then makes the pair a synced one.
    bool writeBoth(const QString &path, const QByteArray &contents);
    // Journal records, as a finished run leaves them, for every file and folder that
    // exists on both sides with the same type (and the same contents for files).
    bool recordSynced();

    // The trees without the journal's files; folders end with "/".
    QMap<QString, QByteArray> localTree() const;
    QMap<QString, QByteArray> serverTree() const;
    // The paths of all journal file records, sorted.
    QStringList journalPaths();

    // A client killed now would leave the journal as it was last committed: keeps a copy of
    // the journal's files as they are now, for restartAsKilled().
    void keepJournalAsKilled();
    // Starts anew as a client does after it was killed: the engine and the journal go, the
    // journal's files are the copy keepJournalAsKilled() kept (if it was called since the last
    // start), and a new journal and engine come.
    bool restartAsKilled();

    // Kills the client as the nth request that rule matches reaches the server: the request is
    // carried out, and the client is gone by the time the answer comes. Its journal stays as
    // it was last committed, for restartAsKilled().
    void killAtRequest(TestServer::FaultRule rule, int nth = 1);
    // Kills the client as the answer to the nth request of method whose decoded URL path
    // matches pathGlob comes in, before the client acts on it: the server has carried the
    // request out, and the journal stays as it was last committed, for restartAsKilled().
    void killAtAnswer(const QByteArray &method, const QString &pathGlob, int nth = 1);

    // Invokes startSync queued, as the clients do, and waits for finished.
    Outcome run(std::chrono::milliseconds bound = std::chrono::seconds(60));
    // Waits for a run that the engine starts by itself (a delayed run) to finish.
    Outcome waitForRun(std::chrono::milliseconds bound = std::chrono::seconds(60));
    // Runs until a run succeeds with both trees equal, at most four times, each with the error
    // blacklist wiped (as once its delays are over). A run that succeeds leaves the journal
    // with exactly the tree's entries, neither one missing nor one left over. Local paths that
    // ignored accepts are left out (a killed run's download temporary file). why says what is
    // wrong otherwise.
    bool settle(QString *why, const std::function<bool(const QString &)> &ignored = {});

private:
    Outcome collectRun(bool start, std::chrono::milliseconds bound);
    void makeEngine();

    QTemporaryDir _localDir;
    QTemporaryDir _serverDir;
    std::unique_ptr<TestServer::Server> _ownServer; // null when the server is shared
    TestServer::Server *_server;
    AccountPtr _account;
    std::unique_ptr<SyncJournalDb> _journal;
    QSharedPointer<TestVfs> _vfs;
    QSharedPointer<Vfs> _optionsVfs;
    std::unique_ptr<SyncEngine> _engine;
    QString _remoteFolder;
    bool _killedCopyKept = false;
};

// Trees as localTree() and serverTree() give them: the conflict copies a run made, and the
// paths that hold some bytes.
bool isConflictCopy(const QString &path);
QMap<QString, QByteArray> withoutConflictCopies(QMap<QString, QByteArray> tree);
QStringList pathsHolding(const QMap<QString, QByteArray> &tree, const QByteArray &bytes);

} // namespace TDC::Test
