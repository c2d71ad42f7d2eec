/*
 * Talks to a ShellExtensionsServer over real local sockets, the way thumbnail and custom-state
 * handlers do, and compares its JSON replies byte for byte. The folder manager, test server and
 * account live for the whole run, while each test gets a new temporary root and a new server. Most
 * tests sync a small folder, then edit its journal records or add a fault to the test server, send
 * a request through JsonClient and read until the connection closes. Syncs have to be held before
 * a journal record is edited, and cleanup() allows them again.
 */
#include "account.h"
#include "accountstate.h"
#include "folder.h"
#include "folderfixture.h"
#include "folderman.h"
#include "guitestsupport.h"
#include "logcapture.h"
#include "shellextensionsserver.h"
#include "shellextensionutils.h"
#include "syncjournaldb.h"
#include "testserver.h"
#include "testserveraccount.h"
#include "testutils.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QTest>

#include <sys/stat.h>

using namespace TDC;
namespace Protocol = VfsShellExtensions::Protocol;

namespace {

// What the tests expect when the server has nothing to tell: the protocol version and no data.
const QByteArray BareReply = QByteArrayLiteral(R"({"version":"2.0"})");

// A thumbnail or custom-state handler: one request, one reply per connection.
class JsonClient
{
public:
    // Connecting starts here, but its outcome shows only in isConnected(), so callers check that
    // before they write.
    explicit JsonClient(const QString &serverPath) { _socket.connectToServer(serverPath); }

    // Blocks without running this thread's event loop. That works with a server created in the
    // same thread, because the system completes a local connection on a listening socket before
    // the server accepts it.
    bool isConnected() { return _socket.waitForConnected(5000); }
    void write(const QByteArray &bytes)
    {
        _socket.write(bytes);
        // Pushes the bytes out at once. requestInPieces() relies on this to send its first ten
        // bytes apart from the rest.
        _socket.flush();
    }
    // Everything the server sent until it closed the connection.
    QByteArray reply(int timeoutMs = 10000)
    {
        // The wait has to run the event loop, since the server in this process needs it to read
        // and answer. Running out of time is not reported: the bytes received so far are returned,
        // and the caller's comparison fails. If the server has already closed the connection, the
        // loop is skipped and the buffered reply is still readable.
        QDeadlineTimer deadline(timeoutMs);
        while (_socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired()) {
            QTest::qWait(5);
        }
        return _socket.readAll();
    }

private:
    QLocalSocket _socket;
};

QByteArray customStateRequest(const QString &path)
{
    return QJsonDocument::fromVariant(QVariantMap{{Protocol::VersionKey, Protocol::Version},
                                                  {Protocol::CustomStateProviderRequestKey, QVariantMap{{Protocol::FilePathKey, path}}}})
        .toJson(QJsonDocument::Compact);
}

// The size is passed through unchecked, so an empty map gives a request without width and height.
QByteArray thumbnailRequest(const QString &path, const QVariantMap &size)
{
    return QJsonDocument::fromVariant(
               QVariantMap{{Protocol::VersionKey, Protocol::Version},
                           {Protocol::ThumbnailProviderRequestKey,
                            QVariantMap{{Protocol::FilePathKey, path}, {Protocol::ThumbnailProviderRequestFileSizeKey, size}}}})
        .toJson(QJsonDocument::Compact);
}

// Width and height differ so that swapping them would show in the preview request, which must
// carry x=64 and y=32.
const QVariantMap Size{{QStringLiteral("width"), 64}, {QStringLiteral("height"), 32}};

} // namespace

class TestShellExtensionsServer : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    // Filled once by initTestCase() together with _folderMan and _state; _root and _server below
    // are replaced for every test and data row.
    std::unique_ptr<Test::FolderFixture> _fixture;
    AccountState *_state = nullptr;
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<ShellExtensionsServer> _server;

    // Files, faults and recorded requests are shared by all tests, so whatever a test changes here
    // lasts until cleanup() takes it back.
    TestServer::ServerState &server() { return _fixture->server.server.state(); }

    // A folder synced with "/<alias>" holding d/x and d/y.
    Folder *syncedFolder(const QString &alias)
    {
        // For the alias "docs" this makes the remote directory "/docs", which the folder added
        // next is paired with.
        QDir().mkpath(_fixture->serverRoot() + u'/' + alias);
        auto *folder = Test::addManagedFolder(_state, _root->path(), alias, u'/' + alias);
        // Written a minute ago: a file younger than the upload's minimum age waits for the next
        // run, and the one run here must record both.
        const QDateTime written = QDateTime::currentDateTime().addSecs(-60);
        Test::writeFile(folder->path(), QStringLiteral("d/x"), "x", written);
        Test::writeFile(folder->path(), QStringLiteral("d/y"), "y", written);
        // One record object serves both lookups, so isValid() is checked right after each. If the
        // run fails or either file is missing from the journal, the result is null, which callers
        // must check.
        SyncJournalFileRecord record;
        return Test::FolderFixture::runSync(*folder) && folder->journalDb()->getFileRecord(QStringLiteral("d/x"), &record)
                && record.isValid() && folder->journalDb()->getFileRecord(QStringLiteral("d/y"), &record) && record.isValid()
            ? folder
            : nullptr;
    }

    QByteArray ask(const QByteArray &request)
    {
        // Each call opens its own connection. The text returned on a failed connection equals no
        // JSON reply, so the caller's comparison fails and shows why.
        JsonClient client(_server->serverPath());
        if (!client.isConnected()) {
            return "<not connected>";
        }
        client.write(request);
        return client.reply();
    }

    // A run lists the folder and writes the server's lock and share states into the journal, over
    // what a test put there: syncs stay off until the test's cleanup.
    static bool holdSyncs()
    {
        // Disabling comes first so that no new run starts while the current one is waited for. The
        // result is false if a run is still going after 30 seconds.
        FolderMan::instance()->setSyncEnabled(false);
        return QTest::qWaitFor([] { return !FolderMan::instance()->isAnySyncRunning(); }, 30000);
    }

    // The share states of paths are made old, and no later run may refresh them.
    static bool makeShareStatesOld(Folder *folder, const QStringList &paths)
    {
        if (!holdSyncs()) {
            return false;
        }
        // Stops at the first record that cannot be changed. A timestamp of 0 is the start of the
        // epoch in milliseconds, so the state counts as long out of date.
        return std::all_of(paths.cbegin(), paths.cend(), [folder](const QString &path) {
            return Test::changeRecord(folder, path, [](SyncJournalFileRecord &record) { record._lastShareStateFetchedTimestamp = 0; });
        });
    }

    int listingsOf(const QString &directory)
    {
        const auto requests = server().requests();
        // Counts since the last clearRequests(). For "/docs/d" a path ending in "/docs/d" or
        // "/docs/d/" counts, one ending in "/docs/d/x" does not.
        return int(std::count_if(requests.cbegin(), requests.cend(), [&](const auto &request) {
            return request.method == "PROPFIND" && (request.path.endsWith(directory) || request.path.endsWith(directory + u'/'));
        }));
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(Test::startFolderProcess(&_folderMan, &_fixture, &_state, &error), qPrintable(error));
    }

    void init()
    {
        _root = std::make_unique<QTemporaryDir>();
        _server = std::make_unique<ShellExtensionsServer>();
    }

    void cleanup()
    {
        // The server goes first, so that it handles no request while the folders are unloaded.
        // Faults are cleared as well: a delayed PROPFIND left behind would slow the next test's
        // sync.
        _server.reset();
        _folderMan->setSyncEnabled(true);
        _folderMan->unloadAndDeleteAllFolders();
        QVERIFY(_fixture->clearTrees());
        server().clearFaults();
        server().clearRequests();
    }

    void cleanupTestCase()
    {
        // The folder manager goes before the fixture, whose server and account its folders use.
        _folderMan.reset();
        _fixture.reset();
    }

    void protocol()
    {
        QCOMPARE(Protocol::defaultServerName(), QStringLiteral("Varenta Solvane Kesh:VfsShellExtensionsServer"));
        QCOMPARE(Protocol::makeMessage({}), BareReply);
        // makeMessage() sets the version itself: "1.0" goes in and "2.0" comes out. The keys come
        // out sorted, which is what makes comparing whole replies as bytes possible.
        QCOMPARE(Protocol::makeMessage({{QStringLiteral("version"), QStringLiteral("1.0")}, {QStringLiteral("b"), 1}, {QStringLiteral("a"), true}}),
                 QByteArray(R"({"a":true,"b":1,"version":"2.0"})"));
        Test::LogCapture log;
        // The number 2.0 is refused; the version has to be the string "2.0".
        QVERIFY(!Protocol::validateProtocolVersion({{QStringLiteral("version"), 2.0}}));
        QVERIFY(log.hasMessage(QStringLiteral("Invalid shell extensions IPC protocol: ")));
        QVERIFY(Protocol::validateProtocolVersion({{QStringLiteral("version"), QStringLiteral("2.0")}}));
    }

    // Only this user reaches the socket.
    void socketIsPrivate()
    {
        const QString path = _server->serverPath();
        QCOMPARE(path, qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/Varenta Solvane Kesh:VfsShellExtensionsServer"));
        struct stat socket {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &socket), 0);
        QVERIFY(S_ISSOCK(socket.st_mode));
        // The mask keeps the permission bits of group and others: mode 0600 gives 0, while 0755
        // would give 0055 and fail.
        QCOMPARE(socket.st_mode & 0077, 0u);
    }

    void bareReplies_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("no JSON") << QByteArray("hello}");
        QTest::newRow("other version") << QByteArray(R"({"version":"1.0","customStateProviderRequest":{"filePath":"/x"}})");
        QTest::newRow("neither key") << QByteArray(R"({"version":"2.0"})");
        QTest::newRow("outside every folder") << customStateRequest(QStringLiteral("/nowhere/x"));
        QTest::newRow("thumbnail without size") << thumbnailRequest(QStringLiteral("/nowhere/x"), {});
    }

    void bareReplies()
    {
        QFETCH(QByteArray, request);
        // No folder is set up in this test, so the paths under /nowhere belong to none.
        QCOMPARE(ask(request), BareReply);
    }

    // A request that arrives in pieces is read whole; a client that sends nothing gets the bare
    // reply once its time is up, and the server serves others meanwhile.
    void requestInPieces()
    {
        auto *folder = syncedFolder(QStringLiteral("docs"));
        QVERIFY(folder);
        QVERIFY(holdSyncs());
        // The locked file gives state 0 and the shared one state 1, hence [0,1] below. The current
        // fetch time keeps the share state fresh, so the journal can answer without a listing.
        QVERIFY(Test::changeRecord(folder, QStringLiteral("d/x"), [](SyncJournalFileRecord &record) {
            record._lockstate._locked = true;
            record._isShared = true;
            record._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
        }));
        // Set before either client connects. 300 ms is well above the 50 ms pause between the two
        // pieces, so only the silent client runs out of time.
        _server->setRequestTimeoutMs(300);
        JsonClient silent(_server->serverPath());
        QVERIFY(silent.isConnected());

        const QByteArray request = customStateRequest(folder->path() + QStringLiteral("d/x"));
        JsonClient client(_server->serverPath());
        QVERIFY(client.isConnected());
        client.write(request.left(10));
        // Lets the server read the ten bytes alone, which are not yet a complete JSON document.
        QTest::qWait(50);
        client.write(request.mid(10));
        QCOMPARE(client.reply(), QByteArray(R"({"customStateData":{"states":[0,1]},"version":"2.0"})"));
        QCOMPARE(silent.reply(), BareReply);
    }

    // An old share state is refreshed by one listing of the file's directory; a second request
    // meanwhile is answered from the journal.
    void customStatesFromListing()
    {
        auto *folder = syncedFolder(QStringLiteral("docs"));
        QVERIFY(folder);
        // d/y is made old too, so its request would also call for a listing if it were the only
        // one.
        QVERIFY(makeShareStatesOld(folder, {QStringLiteral("d/x"), QStringLiteral("d/y")}));
        // The share is added on the server after the sync, so the journal does not know it: the
        // state 1 in the first reply can only come from the listing.
        server().files(QStringLiteral("alice"))->updateMetadata({QStringLiteral("docs"), QStringLiteral("d"), QStringLiteral("x")},
                                                                [](TestServer::EntryMetadata &meta) {
                                                                    meta.properties.insert(QStringLiteral("{http://tandrel.org/ns}share-types"),
                                                                                           QStringLiteral("<td:share-type>0</td:share-type>"));
                                                                });
        // The listing is held back until both requests are in.
        auto rule = Test::faultOn("PROPFIND", QStringLiteral("*/docs/d*"));
        rule.delayMs = 300;
        server().addFault(rule);
        // Drops the requests of the sync, whose own listings would otherwise be counted below.
        server().clearRequests();

        Test::LogCapture log;
        JsonClient first(_server->serverPath());
        QVERIFY(first.isConnected());
        first.write(customStateRequest(folder->path() + QStringLiteral("d/x")));
        // The second request goes out once the first one's listing has started (on a loaded
        // machine the server may read the second connection first).
        QTRY_VERIFY(log.count([](const Test::LogCapture::Message &message) {
            return message.text.contains(QStringLiteral("LsColJob created for")) && message.text.contains(QStringLiteral("/docs/d"));
        }) == 1);
        QCOMPARE(ask(customStateRequest(folder->path() + QStringLiteral("d/y"))),
                 QByteArray(R"({"customStateData":{"states":[]},"version":"2.0"})"));
        QCOMPARE(first.reply(), QByteArray(R"({"customStateData":{"states":[1]},"version":"2.0"})"));
        QCOMPARE(listingsOf(QStringLiteral("/docs/d")), 1);

        // Fresh now: answered from the journal, no listing.
        QCOMPARE(ask(customStateRequest(folder->path() + QStringLiteral("d/x"))),
                 QByteArray(R"({"customStateData":{"states":[1]},"version":"2.0"})"));
        QCOMPARE(listingsOf(QStringLiteral("/docs/d")), 1);
    }

    // A request waits for a listing of its own folder: the end of another folder's listing
    // does not answer it from that folder's journal.
    void pendingRequestAnswersForItsOwnFolder()
    {
        auto *docs = syncedFolder(QStringLiteral("docs"));
        auto *other = syncedFolder(QStringLiteral("other"));
        QVERIFY(docs && other);
        QVERIFY(holdSyncs());
        // Both folders hold a d/x, and only the one in "other" is locked. An answer taken from the
        // wrong journal would read [0] instead of [].
        QVERIFY(Test::changeRecord(other, QStringLiteral("d/x"), [](SyncJournalFileRecord &record) { record._lockstate._locked = true; }));
        auto rule = Test::faultOn("PROPFIND", QStringLiteral("*/docs/d*"));
        rule.delayMs = 300;
        server().addFault(rule);

        JsonClient client(_server->serverPath());
        QVERIFY(client.isConnected());
        client.write(customStateRequest(docs->path() + QStringLiteral("d/x")));
        QTest::qWait(50);
        // Emitted by hand to play the end of a listing in the other folder, after a pause in which
        // the server can read the request.
        emit _server->directoryListingIterationFinished(other->alias());
        QCOMPARE(client.reply(), QByteArray(R"({"customStateData":{"states":[]},"version":"2.0"})"));
    }

    // A client that goes away while its request waits for a listing leaves nothing behind: the
    // next client, whose connection gets the same descriptor, is answered when its own listing
    // ends.
    void clientGoneWhileListing()
    {
        // A second directory, synced with the first.
        QVERIFY(Test::writeFile(_root->path() + QStringLiteral("/docs"), QStringLiteral("e/z"), "z"));
        auto *folder = syncedFolder(QStringLiteral("docs"));
        QVERIFY(makeShareStatesOld(folder, {QStringLiteral("d/x"), QStringLiteral("e/z")}));
        // Holds back only the listing of d; the one for e, which the second client waits for, is
        // not delayed.
        auto rule = Test::faultOn("PROPFIND", QStringLiteral("*/docs/d*"));
        rule.delayMs = 300;
        server().addFault(rule);

        Test::LogCapture log;
        auto gone = std::make_unique<JsonClient>(_server->serverPath());
        QVERIFY(gone->isConnected());
        gone->write(customStateRequest(folder->path() + QStringLiteral("d/x")));
        QTRY_VERIFY(log.count([](const Test::LogCapture::Message &message) {
            return message.text.contains(QStringLiteral("LsColJob created for")) && message.text.contains(QStringLiteral("/docs/d"));
        }) == 1);
        gone.reset();
        // Gives the server time to notice the closed connection while the listing, delayed by 300
        // ms, is still under way.
        QTest::qWait(100);

        QCOMPARE(ask(customStateRequest(folder->path() + QStringLiteral("e/z"))),
                 QByteArray(R"({"customStateData":{"states":[]},"version":"2.0"})"));
    }

    void thumbnails_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("linkTarget"); // asked through "<folder>/ln/x", a link to it; empty: "<folder>/d/x"
        QTest::newRow("image") << QByteArray("image/png") << true << QString();
        QTest::newRow("error page") << QByteArray("text/html") << false << QString();
        QTest::newRow("through a link in the folder") << QByteArray("image/png") << true << QStringLiteral("d");
        QTest::newRow("through a link leaving the folder") << QByteArray("image/png") << false << QStringLiteral("../outside");
    }

    void thumbnails()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(bool, answered);
        QFETCH(QString, linkTarget);
        auto *folder = syncedFolder(QStringLiteral("docs"));
        QVERIFY(folder);
        QString asked = folder->path() + QStringLiteral("d/x");
        if (!linkTarget.isEmpty()) {
            // A file the link leading out of the folder finds there.
            QVERIFY(Test::writeFile(folder->path(), QStringLiteral("../outside/x"), "outside"));
            // For a folder at "<root>/docs/", cleanPath() turns "../outside" into
            // "<root>/outside". The link is made after the sync, so the journal has no record of
            // ln/x.
            QVERIFY(QFile::link(QDir::cleanPath(folder->path() + linkTarget), folder->path() + QStringLiteral("ln")));
            asked = folder->path() + QStringLiteral("ln/x");
        }
        // False only for the link leaving the folder: that request must be refused before the
        // server is asked. The error page is asked for and then rejected for its content type.
        const bool asksServer = answered || contentType != "image/png";
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb()->getFileRecord(QStringLiteral("d/x"), &record));
        // The length is given because the data holds a zero byte, at which a plain C string would
        // end.
        const QByteArray image("\x89PNG\r\n\x1a\n\x00\x01", 10);
        // Stands in for the preview service. Status and body are the same in every row, so the
        // image and the error page differ by Content-Type alone.
        auto rule = Test::faultOn("GET", QStringLiteral("/index.php/core/preview"));
        rule.status = 200;
        rule.headers = {{"Content-Type", contentType}};
        rule.body = image;
        server().addFault(rule);
        server().clearRequests();

        const QByteArray reply = ask(thumbnailRequest(asked, Size));
        QCOMPARE(reply, answered ? Protocol::makeMessage({{QStringLiteral("thumbnailData"), QString::fromLatin1(image.toBase64())}}) : BareReply);
        const auto requests = server().requests();
        const auto preview = std::find_if(requests.cbegin(), requests.cend(),
                                          [](const auto &request) { return request.path == QLatin1String("/index.php/core/preview"); });
        QCOMPARE(preview != requests.cend(), asksServer);
        if (asksServer) {
            // The file id is that of d/x in every row that gets here, so a request through the
            // link must be resolved to the real file's record.
            QCOMPARE(preview->target, "/index.php/core/preview?fileId=" + record._fileId + "&x=64&y=32&a=true");
        }

        // A file that is not there locally.
        QCOMPARE(ask(thumbnailRequest(folder->path() + QStringLiteral("d/gone"), Size)), BareReply);
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the generated moc code has to be included after
// it.
QTEST_MAIN(TestShellExtensionsServer)
#include "tst_shellextensionsserver.moc"
