#pragma once

#include "account.h"
#include "discovery.h"
#include "discoveryphase.h"
#include "syncjournaldb.h"
#include "testserver.h"
#include "testutils.h"
#include "testvfs.h"
#include "vorel_exclude.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace TDC::Test {

// One discovery run of a temporary sync folder against the in-process test server: a
// real journal, an account of user "alice" with the server's capabilities, a test Vfs
// and a DiscoveryPhase set up the way the sync engine sets it up. Tests prepare the
// local folder, the server tree (serverRoot()) and the journal, then call run().
class DiscoveryHarness
{
public:
    struct Outcome
    {
        bool finished = false; // finished was emitted
        bool timedOut = false;
        QString fatalError; // the text of fatalError, when it was emitted
        ErrorCategory fatalCategory = ErrorCategory::NoError;
        QList<SyncFileItemPtr> items; // in emission order
        QStringList silentlyExcluded;
        QList<SyncFileItemPtr> readOnlyRemnants;

        // The items whose _file is path; tests expect one at most.
        QList<SyncFileItemPtr> itemsFor(const QString &path) const;
        SyncFileItemPtr item(const QString &path) const;
    };

    DiscoveryHarness();
    ~DiscoveryHarness();

    // Starts the server; false (with a QWARN) on failure.
    bool start();

    QString localRoot() const { return _localDir.path() + QLatin1Char('/'); }
    QString serverRoot() const; // the user's files on the server's disk
    TestServer::Server &server() { return *_server; }
    AccountPtr account() const { return _account; }
    SyncJournalDb &journal() { return *_journal; }
    TestVfs &vfs() { return *_vfs; }
    ExcludedFiles &excludedFiles() { return *_excludedFiles; }
    SyncOptions &options() { return _options; }

    // Runs after the engine's set-up and before the root job starts.
    void setConfigure(const std::function<void(DiscoveryPhase &)> &configure) { _configure = configure; }

    // A phase set up as the engine does it, without a root job.
    std::unique_ptr<DiscoveryPhase> makePhase();
    // Runs a whole discovery until finished or fatalError, bounded in time.
    Outcome run(std::chrono::milliseconds bound = std::chrono::seconds(60));
    // Runs the phase with the given top-level job until finished or fatalError.
    static Outcome runPhase(DiscoveryPhase &phase, ProcessDirectoryJob *job, std::chrono::milliseconds bound);

    // Writes a journal record for the local entry at path (type, size, time and inode
    // from the disk) with the given etag and file id.
    bool recordLocal(const QString &path, const QByteArray &etag = "etag", const QByteArray &fileId = "1");

private:
    QTemporaryDir _localDir;
    QTemporaryDir _serverDir;
    std::unique_ptr<TestServer::Server> _server;
    AccountPtr _account;
    std::unique_ptr<SyncJournalDb> _journal;
    QSharedPointer<TestVfs> _vfs;
    std::unique_ptr<ExcludedFiles> _excludedFiles;
    SyncOptions _options;
    std::function<void(DiscoveryPhase &)> _configure;
};

} // namespace TDC::Test
