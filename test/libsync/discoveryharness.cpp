/*
 * Runs single discovery phases against a test server and a temporary local folder. After start has
 * built the account, run makes a phase from the harness's journal, excludes and options, and
 * runPhase drives it in a local event loop until it finishes, fails or runs out of time. What the
 * phase signals is gathered in an Outcome, which tests query by path. The journal belongs to the
 * harness and not to a phase, so records made with recordLocal are there for later runs.
 */
#include "discoveryharness.h"

#include "serveraccount.h"
#include "testserveraccount.h"
#include "vio/vorel_vio_local.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>

namespace TDC::Test {

namespace {
    const QString user = QStringLiteral("alice");
    const QByteArray password = "secret";
} // namespace

QList<SyncFileItemPtr> DiscoveryHarness::Outcome::itemsFor(const QString &path) const
{
    QList<SyncFileItemPtr> result;
    for (const auto &item : items) {
        if (item->_file == path) {
            result.append(item);
        }
    }
    return result;
}

// Null both for no item and for several with this path, so a duplicate is not taken for a single
// result; itemsFor tells the two apart.
SyncFileItemPtr DiscoveryHarness::Outcome::item(const QString &path) const
{
    const auto found = itemsFor(path);
    return found.size() == 1 ? found.first() : SyncFileItemPtr();
}

DiscoveryHarness::DiscoveryHarness()
    : _server(std::make_unique<TestServer::Server>(_serverDir.path()))
    , _journal(std::make_unique<SyncJournalDb>(_localDir.path() + QStringLiteral("/.sync_journal.db")))
    , _vfs(QSharedPointer<TestVfs>::create())
    , _excludedFiles(std::make_unique<ExcludedFiles>(localRoot()))
{
    _server->state().addUser(user, password);
    _options._vfs = _vfs;
}

DiscoveryHarness::~DiscoveryHarness() = default;

bool DiscoveryHarness::start()
{
    if (!_localDir.isValid() || !_serverDir.isValid() || !_server->start()) {
        qWarning() << "could not start the discovery harness:" << _server->errorString();
        return false;
    }
    // Made only once the server runs, because it needs url(). makePhase uses the account, so start
    // must have succeeded before it or run is called.
    _account = makeBasicAuthAccount(_server->url(), user, password);
    return true;
}

QString DiscoveryHarness::serverRoot() const
{
    return _server->userRoot(user);
}

std::unique_ptr<DiscoveryPhase> DiscoveryHarness::makePhase()
{
    // The account learns the server's capabilities as it would from its connection check.
    _account->setCapabilities(_server->state().capabilities().toVariantMap());

    auto phase = std::make_unique<DiscoveryPhase>();
    phase->_filesystemPermissionsReliable = true;
    phase->_account = _account;
    _excludedFiles->reloadExcludeFiles();
    // The phase borrows the excludes and the journal as plain pointers, so it must not outlive the
    // harness.
    phase->_excludedFiles = _excludedFiles.get();
    phase->_journal = _journal.get();
    phase->_localRoot = localRoot();
    phase->_remoteRoot = QStringLiteral("/");
    phase->_syncOptions = _options;
    phase->_shouldDiscoverLocally = [](const QString &) { return true; };
    bool ok = false;
    phase->setSelectiveSyncBlackList(_journal->getSelectiveSyncList(SyncJournalDb::BlackList, &ok));
    phase->setSelectiveSyncWhiteList(_journal->getSelectiveSyncList(SyncJournalDb::WhiteList, &ok));
    const Capabilities &capabilities = _account->capabilities();
    // Read after the capabilities were refreshed above, so a change on the server reaches the next
    // phase.
    phase->_forbiddenFilenames = capabilities.forbiddenFilenames();
    phase->_forbiddenFilenameBasenames = capabilities.forbiddenFilenameBasenames();
    phase->_forbiddenFilenameExtensions = capabilities.forbiddenFilenameExtensions();
    phase->_forbiddenFilenameCharacters = capabilities.forbiddenFilenameCharacters();
    // Runs last, so a test can override anything set above.
    if (_configure) {
        _configure(*phase);
    }
    return phase;
}

DiscoveryHarness::Outcome DiscoveryHarness::run(std::chrono::milliseconds bound)
{
    auto phase = makePhase();
    // Without a stored last_sync the timestamp is 0.
    auto *root = new ProcessDirectoryJob(phase.get(), PinState::AlwaysLocal,
                                         _journal->keyValueStoreGetInt(QStringLiteral("last_sync"), 0), phase.get());
    return runPhase(*phase, root, bound);
}

DiscoveryHarness::Outcome DiscoveryHarness::runPhase(DiscoveryPhase &phase, ProcessDirectoryJob *job,
                                                     std::chrono::milliseconds bound)
{
    Outcome outcome;
    QEventLoop loop;
    // Declared after outcome and loop and so destroyed first: that cuts the connections and the
    // timer before the locals their lambdas refer to are gone.
    QObject guard;
    QObject::connect(&phase, &DiscoveryPhase::itemDiscovered, &guard,
                     [&outcome](const SyncFileItemPtr &item) { outcome.items.append(item); });
    QObject::connect(&phase, &DiscoveryPhase::silentlyExcluded, &guard,
                     [&outcome](const QString &path) { outcome.silentlyExcluded.append(path); });
    QObject::connect(&phase, &DiscoveryPhase::remnantReadOnlyFolderDiscovered, &guard,
                     [&outcome](const SyncFileItemPtr &item) { outcome.readOnlyRemnants.append(item); });
    QObject::connect(&phase, &DiscoveryPhase::finished, &guard, [&outcome, &loop] {
        outcome.finished = true;
        loop.quit();
    });
    QObject::connect(&phase, &DiscoveryPhase::fatalError, &guard,
                     [&outcome, &loop](const QString &message, ErrorCategory category) {
                         outcome.fatalError = message;
                         outcome.fatalCategory = category;
                         loop.quit();
                     });
    QTimer::singleShot(bound, &guard, [&outcome, &loop] {
        outcome.timedOut = true;
        loop.quit();
    });
    phase.startJob(job);
    // startJob may already have ended the phase. A quit() before exec() has no effect, so entering
    // the loop then would wait for the timer and report timedOut as well.
    if (!outcome.finished && outcome.fatalError.isEmpty()) {
        loop.exec();
    }
    return outcome;
}

// Journals a path as it is on disk now, with the caller's etag and file id. False when the path
// can't be read, for instance because it doesn't exist yet, or when the journal doesn't take the
// record.
bool DiscoveryHarness::recordLocal(const QString &path, const QByteArray &etag, const QByteArray &fileId)
{
    vorel_file_stat_s stat;
    if (vorel_vio_local_stat(localRoot() + path, &stat, true) != 0) {
        return false;
    }
    SyncJournalFileRecord record;
    record._path = path.toUtf8();
    record._inode = stat.inode;
    record._modtime = stat.modtime;
    // A folder is recorded with size 0, whatever the stat call reports for it.
    record._fileSize = QFileInfo(localRoot() + path).isDir() ? 0 : stat.size;
    record._type = QFileInfo(localRoot() + path).isDir() ? VorelEnums::ItemTypeDirectory : VorelEnums::ItemTypeFile;
    record._etag = etag;
    record._fileId = fileId;
    return bool(_journal->setFileRecord(record));
}

TestServer::FaultRule propfindFault(const QString &pathGlob, int status, const QByteArray &body)
{
    // faultOn ties the rule to PROPFIND and the path pattern; only the answer is filled in here.
    auto rule = faultOn("PROPFIND", pathGlob);
    rule.status = status;
    rule.body = body;
    return rule;
}

SyncFileItemPtr makeItem(const QString &file, VorelEnums::SyncInstructions instruction,
                         SyncFileItem::Direction direction, VorelEnums::ItemType type)
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_instruction = instruction;
    item->_direction = direction;
    item->_type = type;
    // Derived from the path, so different files get different etags: a/b.txt gives etag-a/b.txt.
    item->_etag = "etag-" + file.toUtf8();
    return item;
}

} // namespace TDC::Test
