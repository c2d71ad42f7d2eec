/*
 * Drives a live SocketApi over its local socket: the tests write request lines through LineClient
 * and compare the answers word for word. One FolderMan, test server and account state serve the
 * whole run, while the folders and the local root are new for each test. Answers and unasked
 * lines, such as REGISTER_PATH and status pushes, share one stream, so a test takes the
 * registrations off before it reads answers. linesBeforeVersion() is used where a test must show
 * that nothing more came, or reads lines without giving their number.
 */
#include "account.h"
#include "accountstate.h"
#include "folder.h"
#include "folderfixture.h"
#include "folderman.h"
#include "guitestsupport.h"
#include "lineclient.h"
#include "logcapture.h"
#include "socketapi.h"
#include "syncjournaldb.h"
#include "testserver.h"
#include "testutils.h"
#include "urlrecorder.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QUrlQuery>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using namespace TDC;

namespace {

using Test::LineClient;
using Test::UrlRecorder;

// Compared as a whole line, so a change of the version text has to be made here too.
const QString VersionLine = QStringLiteral("VERSION:33.0.7stable (build 20261104):1.1");

} // namespace

// A slot ending in _data supplies the rows for the test of the same name. QTest runs init and
// cleanup around each row, so rows share no folders.
class TestSocketApi : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    std::unique_ptr<Test::FolderFixture> _fixture;
    // Set by startFolderProcess and not deleted here, unlike the members held by smart pointers.
    AccountState *_state = nullptr;
    // Local parent of the test's sync folders, replaced before each test.
    std::unique_ptr<QTemporaryDir> _root;

    FolderMan &man() { return *_folderMan; }
    // Usable only between initTestCase and cleanupTestCase, while _folderMan is set.
    SocketApi &api() { return *man().socketApi(); }
    TestServer::ServerState &server() { return _fixture->server.server.state(); }
    QString serverRoot() const { return _fixture->serverRoot(); }

    Folder *addFolder(const QString &alias)
    {
        // With alias "docs" this makes the directory docs below the server's root, so the target
        // "/docs" passed on next exists there. The local side gets the same alias below _root.
        QDir().mkpath(serverRoot() + u'/' + alias);
        return Test::addManagedFolder(_state, _root->path(), alias, u'/' + alias);
    }

    // A folder "docs" synced with the server, holding d/x, d/y and e/z and the given files.
    Folder *syncedFolder(const QStringList &moreFiles = {})
    {
        // Written before the folder watches its tree: a late change notice would queue the
        // folder again after the run, and a queued folder's view is not refreshed.
        for (const auto &path : QStringList{QStringLiteral("d/x"), QStringLiteral("d/y"), QStringLiteral("e/z")} + moreFiles) {
            // Old enough for the run to upload it at once.
            Test::writeFile(_root->path() + QStringLiteral("/docs"), path, "content",
                            QDateTime::currentDateTime().addSecs(-60));
        }
        // The alias must match the directory the files were just written to, or the run would find
        // nothing to upload.
        auto *folder = addFolder(QStringLiteral("docs"));
        // QVERIFY ends a failed check with a plain return, which does not fit a function returning
        // a pointer. A failed run is therefore told by nullptr, and each caller checks for it.
        if (!Test::FolderFixture::runSync(*folder)) {
            return nullptr;
        }
        return folder;
    }

private slots:
    void initTestCase()
    {
        QString error;
        // Started once for all tests, as init and cleanup only reset folders, trees, faults and
        // the account's state.
        QVERIFY2(Test::startFolderProcess(&_folderMan, &_fixture, &_state, &error), qPrintable(error));
    }

    void init()
    {
        _root = std::make_unique<QTemporaryDir>();
        // The share test leaves the account disconnected, so the state is set again for each test.
        _state->setState(AccountState::Connected);
        // Only the runs a test starts itself.
        man().setSyncEnabled(false);
    }

    void cleanup()
    {
        // Folders go first, so none is still managed when the trees are emptied.
        man().unloadAndDeleteAllFolders();
        QVERIFY(_fixture->clearTrees());
        server().clearFaults();
    }

    void cleanupTestCase()
    {
        // The folder manager goes before the fixture, so no folder outlives the server it syncs
        // with.
        _folderMan.reset();
        _fixture.reset();
    }

    // Only this user reaches the socket: it lies in a folder no one else may enter.
    void socketIsPrivate()
    {
        const QString path = api().serverPath();
        QVERIFY(path.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/varenta_solvane_kesh/")));
        // The word struct is needed, since the function stat hides the type of the same name.
        struct stat folder {};
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(path).path()).constData(), &folder), 0);
        // The inner folder's mode is compared exactly: all rights for the owner, none for group
        // and others.
        QCOMPARE(folder.st_mode & 0777, 0700u);
        struct stat socket {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &socket), 0);
        QVERIFY(S_ISSOCK(socket.st_mode));
        // 0077 picks the bits of group and others, which must all be off; the owner's bits are
        // left open.
        QCOMPARE(socket.st_mode & 0077, 0u);
    }

    // Each row holds the bytes sent and the exact lines expected back, in order. The test adds no
    // folder, so no REGISTER_PATH line comes ahead of the answers.
    void genericLines_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QStringList>("answered");
        // An empty line is not skipped: its command word is empty, so the name looked up is the
        // bare prefix command_.
        QTest::newRow("empty line") << QByteArray("\n")
                                    << QStringList{QStringLiteral("ERROR:Function command_(QString,SocketListener*) not found")};
        // Blanks and the CR are trimmed and the word is put in upper case before the lookup.
        QTest::newRow("lower case, blanks, CR") << QByteArray("  version \r\n") << QStringList{VersionLine};
        QTest::newRow("argument ignored") << QByteArray("SHARE_MENU_TITLE:whatever:else\n")
                                          << QStringList{QStringLiteral("SHARE_MENU_TITLE:Varenta Solvane Kesh")};
        QTest::newRow("unknown word") << QByteArray("NOPE:x\n")
                                      << QStringList{QStringLiteral("ERROR:Function command_NOPE(QString,SocketListener*) not found")};
        // The lookup always uses command_ plus the word in upper case, so a method lacking that
        // prefix is not reached by sending its name.
        QTest::newRow("private method") << QByteArray("processEncryptRequest:/\n")
                                        << QStringList{QStringLiteral("ERROR:Function command_PROCESSENCRYPTREQUEST(QString,SocketListener*) not found")};
        // The part before the bar is the caller's id. For "7|{}" the refusal comes twice: as a
        // general ERROR line, and as a REJECT line with the 7, by which a caller can match it to
        // its request.
        QTest::newRow("async") << QByteArray("ASYNC_X:7|{}\n")
                               << QStringList{QStringLiteral("ERROR:Function command_ASYNC_X(QSharedPointer<SocketApiJob>) not found"),
                                              QStringLiteral("REJECT|7|command not found")};
        // The line after a malformed one is still served in the same batch.
        QTest::newRow("async without id") << QByteArray("ASYNC_X:7\nVERSION\n")
                                          << QStringList{QStringLiteral("ERROR:Function command_ASYNC_X(QSharedPointer<SocketApiJob>) not found"),
                                                         QStringLiteral("ERROR:argument count is wrong"), VersionLine};
        QTest::newRow("one string") << QByteArray("GET_STRINGS:CONTEXT_MENU_ICON\n")
                                    << QStringList{QStringLiteral("GET_STRINGS:BEGIN"),
                                                   QStringLiteral("STRING:CONTEXT_MENU_ICON:varenta_solvane_kesh"),
                                                   QStringLiteral("GET_STRINGS:END")};
        // Only the command word is put in upper case, not its argument. The key matches no string,
        // and the answer is an empty frame rather than an error.
        QTest::newRow("key in lower case") << QByteArray("GET_STRINGS:context_menu_icon\n")
                                           << QStringList{QStringLiteral("GET_STRINGS:BEGIN"), QStringLiteral("GET_STRINGS:END")};
        // Without an argument all strings come in a fixed order, so a new one must be added here
        // at its place.
        QTest::newRow("all strings") << QByteArray("GET_STRINGS\n")
                                     << QStringList{QStringLiteral("GET_STRINGS:BEGIN"),
                                                    QStringLiteral("STRING:SHARE_MENU_TITLE:Share options"),
                                                    QStringLiteral("STRING:FILE_ACTIONS_MENU_TITLE:File actions"),
                                                    QStringLiteral("STRING:FILE_ACTIVITY_MENU_TITLE:Activity"),
                                                    QStringLiteral("STRING:CONTEXT_MENU_TITLE:Varenta Solvane Kesh"),
                                                    QStringLiteral("STRING:COPY_PRIVATE_LINK_MENU_TITLE:Copy private link to clipboard"),
                                                    QString::fromUtf8("STRING:EMAIL_PRIVATE_LINK_MENU_TITLE:Send private link by email …"),
                                                    QStringLiteral("STRING:CONTEXT_MENU_ICON:varenta_solvane_kesh"),
                                                    QStringLiteral("GET_STRINGS:END")};
        // BEGIN and END come even with nothing between them, so a client that reads up to END does
        // not wait in vain.
        QTest::newRow("menu outside every folder")
            << QByteArray("GET_MENU_ITEMS:/nowhere/file.txt\n")
            << QStringList{QStringLiteral("GET_MENU_ITEMS:BEGIN"), QStringLiteral("GET_MENU_ITEMS:END")};
        // Only the first colon parts the word from its argument, so the colon inside "a:b" comes
        // back untouched.
        QTest::newRow("status outside every folder") << QByteArray("RETRIEVE_FILE_STATUS:/nowhere/a:b\n")
                                                     << QStringList{QStringLiteral("STATUS:NOP:/nowhere/a:b")};
        QTest::newRow("share outside every folder") << QByteArray("SHARE:/nowhere/a\n")
                                                    << QStringList{QStringLiteral("SHARE:NOP:/nowhere/a")};
    }

    void genericLines()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QStringList, answered);
        LineClient client(api().serverPath());
        QVERIFY(client.isConnected());
        client.write(sent);
        QCOMPARE(client.lines(answered.size()), answered);
        // Reading exactly the expected number of lines would miss a surplus one; this check
        // catches it.
        QCOMPARE(client.linesBeforeVersion(), QStringList());
    }

    // A line is served only once its "\n" arrived.
    void splitLine()
    {
        LineClient client(api().serverPath());
        QVERIFY(client.isConnected());
        client.write("VERS");
        // The pauses let the server take in each piece by itself. Without them the pieces could
        // arrive joined, and the test would pass without showing anything.
        QTest::qWait(50);
        client.write("ION:x");
        QTest::qWait(50);
        client.write("\n");
        QCOMPARE(client.lines(1), QStringList{VersionLine});
    }

    // A new connection hears of every folder first, in alias order, even before the lines it
    // wrote before it was taken over; roots are announced and withdrawn once.
    void syncRoots()
    {
        // Added against alias order, so that hearing of "first" before "second" shows sorting and
        // not the order of adding.
        auto *second = addFolder(QStringLiteral("second"));
        auto *first = addFolder(QStringLiteral("first"));
        const auto registerLine = [](Folder *folder) -> QString {
            // path() ends in a slash that the announced root lacks: "/r/first/" is announced as
            // "/r/first".
            return QStringLiteral("REGISTER_PATH:") + folder->path().chopped(1);
        };

        LineClient client(api().serverPath());
        QVERIFY(client.isConnected());
        client.write("VERSION\n"); // before the server took the connection over
        QCOMPARE(client.lines(3), (QStringList{registerLine(first), registerLine(second), VersionLine}));

        // Neither call may send a line: the first root is already announced, and the other alias
        // was never known.
        api().slotRegisterPath(first->alias());
        api().slotUnregisterPath(QStringLiteral("never registered"));
        QCOMPARE(client.linesBeforeVersion(), QStringList());

        // Four calls, two lines: the second withdrawal finds the root gone, and the second
        // registration finds it announced.
        api().slotUnregisterPath(first->alias());
        api().slotUnregisterPath(first->alias());
        api().slotRegisterPath(first->alias());
        api().slotRegisterPath(first->alias());
        QCOMPARE(client.linesBeforeVersion(),
                 (QStringList{QStringLiteral("UNREGISTER_PATH:") + first->path().chopped(1), registerLine(first)}));
    }

    // A state change reaches the connections that showed its directory, and only those.
    void statusPushes()
    {
        auto *folder = syncedFolder();
        QVERIFY(folder);
        const QString root = folder->path();
        LineClient watchingD(api().serverPath());
        LineClient watchingE(api().serverPath());
        QVERIFY(watchingD.isConnected() && watchingE.isConnected());
        // Asked for on this client alone, as the last check expects an UPDATE_VIEW line from it.
        watchingD.keepViewUpdates();
        QCOMPARE(watchingD.lines(1), QStringList{QStringLiteral("REGISTER_PATH:") + root.chopped(1)});
        QCOMPARE(watchingE.lines(1), QStringList{QStringLiteral("REGISTER_PATH:") + root.chopped(1)});

        // Asking for a state also subscribes. The request for d/x makes this connection a watcher
        // of the directory d, so it later hears of d/y, which it never asked about.
        watchingD.write((QStringLiteral("RETRIEVE_FILE_STATUS:") + root + QStringLiteral("d/x\n")).toUtf8());
        QCOMPARE(watchingD.lines(1), QStringList{QStringLiteral("STATUS:OK:") + root + QStringLiteral("d/x")});
        // The word is sent in lower case on purpose: status requests are served in either case.
        watchingE.write((QStringLiteral("retrieve_folder_status:") + root + QStringLiteral("e\n")).toUtf8());
        QCOMPARE(watchingE.lines(1), QStringList{QStringLiteral("STATUS:OK:") + root + QStringLiteral("e")});
        watchingE.write((QStringLiteral("RETRIEVE_FILE_STATUS:") + root + QStringLiteral("e/z\n")).toUtf8());
        QCOMPARE(watchingE.lines(1), QStringList{QStringLiteral("STATUS:OK:") + root + QStringLiteral("e/z")});

        // Pushed by hand with no run behind it, so the one line to expect is known: TagSyncing
        // travels as SYNC.
        api().broadcastStatusPushMessage(root + QStringLiteral("d/y"), SyncFileStatus::TagSyncing);
        QCOMPARE(watchingD.linesBeforeVersion(), QStringList{QStringLiteral("STATUS:SYNC:") + root + QStringLiteral("d/y")});
        QCOMPARE(watchingE.linesBeforeVersion(), QStringList());

        // The folder's view: its root's state to those watching the root's directory, then
        // the refresh to all.
        api().slotUpdateFolderView(folder);
        // This client watches d and not the root's own directory, so it gets the refresh alone,
        // without a STATUS line for the root.
        QCOMPARE(watchingD.linesBeforeVersion(), QStringList{QStringLiteral("UPDATE_VIEW:") + root.chopped(1)});
    }

    // A name is the bytes on disk: a request names a file as the disk has it, composed or
    // decomposed, gets its state and hears its pushes; a decomposed request for a composed
    // name still finds it.
    void namesOnDisk_data()
    {
        QTest::addColumn<QString>("onDisk");
        QTest::addColumn<QString>("sent");
        // The same visible word in two spellings. Composed, it has 3 code points and 5 bytes in
        // UTF-8; decomposed, each "é" is an "e" followed by U+0301, which makes 5 code points and
        // 7 bytes. On a file system that compares bytes these are two different names.
        const QString composed = QString::fromUtf8("\u00e9t\u00e9");
        const QString decomposed = QString::fromUtf8("e\u0301te\u0301");
        QTest::newRow("composed") << composed << composed;
        QTest::newRow("decomposed") << decomposed << decomposed;
        QTest::newRow("CJK") << QString::fromUtf8("日本語") << QString::fromUtf8("日本語");
        QTest::newRow("emoji") << QString::fromUtf8("🎉") << QString::fromUtf8("🎉");
        // The one row where request and disk differ: the answers must carry the disk's spelling,
        // not the sender's.
        QTest::newRow("decomposed request, composed on disk") << composed << decomposed;
    }

    void namesOnDisk()
    {
        QFETCH(QString, onDisk);
        QFETCH(QString, sent);
        // The name serves both as directory and as file, so the match has to work at each level of
        // the path.
        auto *folder = syncedFolder({onDisk + u'/' + onDisk + QStringLiteral(".txt")});
        QVERIFY(folder);
        const QString root = folder->path();
        const QString file = root + onDisk + u'/' + onDisk + QStringLiteral(".txt");
        QVERIFY(QFileInfo::exists(file));
        LineClient client(api().serverPath());
        QVERIFY(client.isConnected());
        QCOMPARE(client.lines(1).size(), 1);

        client.write((QStringLiteral("RETRIEVE_FILE_STATUS:") + root + sent + u'/' + sent + QStringLiteral(".txt\n")).toUtf8());
        QCOMPARE(client.lines(1), QStringList{QStringLiteral("STATUS:OK:") + file});
        client.write((QStringLiteral("RETRIEVE_FOLDER_STATUS:") + root + sent + u'\n').toUtf8());
        QCOMPARE(client.lines(1), QStringList{QStringLiteral("STATUS:OK:") + root + onDisk});

        // The file's state changes as the disk names it.
        api().broadcastStatusPushMessage(file, SyncFileStatus::TagSyncing);
        // The earlier requests must count as watching the directory under its name on disk. If the
        // sender's spelling were kept instead, the last row would hear nothing here.
        QCOMPARE(client.linesBeforeVersion(), QStringList{QStringLiteral("STATUS:SYNC:") + file});
    }

    // Paths that leave every sync folder, by ".." or through a link, are outside: no state,
    // no subscription, no action.
    void pathsLeavingTheFolder()
    {
        auto *folder = syncedFolder();
        QVERIFY(folder);
        QTemporaryDir outside;
        QVERIFY(Test::writeFile(outside.path(), QStringLiteral("secret"), "secret"));
        // Made after the run, so the link was not there when the folder was synced.
        QVERIFY(QFile::link(outside.path(), folder->path() + QStringLiteral("link")));

        LineClient client(api().serverPath());
        QVERIFY(client.isConnected());
        QCOMPARE(client.lines(1).size(), 1);
        // The first path climbs out by its text alone. The second looks as if it lay inside, and
        // leaves the folder only once the link is resolved, so a comparison of prefixes would not
        // notice it.
        for (const QString &path : QStringList{folder->path() + QStringLiteral("../x/secret"), folder->path() + QStringLiteral("link/secret")}) {
            client.write((QStringLiteral("RETRIEVE_FILE_STATUS:") + path + u'\n').toUtf8());
            // The refused path comes back as it was sent, with its ".." in place, so the sender
            // can still match the answer to its question.
            QCOMPARE(client.lines(1), QStringList{QStringLiteral("STATUS:NOP:") + path});
            client.write((QStringLiteral("GET_MENU_ITEMS:") + path + u'\n').toUtf8());
            QCOMPARE(client.lines(2), (QStringList{QStringLiteral("GET_MENU_ITEMS:BEGIN"), QStringLiteral("GET_MENU_ITEMS:END")}));
        }
        // Drops what the sync run sent, so the later look at the list covers only the two commands
        // below.
        server().clearRequests();
        client.write((QStringLiteral("LOCK_FILE:") + folder->path() + QStringLiteral("link/secret\n")).toUtf8());
        client.write((QStringLiteral("MOVE_ITEM:") + folder->path() + QStringLiteral("link/secret\n")).toUtf8());
        QCOMPARE(client.linesBeforeVersion(), QStringList());
        // A LOCK request would reach the server some time after the line was read, so its absence
        // means something only after a wait.
        QTest::qWait(100);
        const auto requests = server().requests();
        QVERIFY(std::none_of(requests.cbegin(), requests.cend(),
                             [](const auto &request) { return request.method == "LOCK"; }));
        // The content still at its old place shows that MOVE_ITEM did not move it either.
        QCOMPARE(Test::readFile(outside.path(), QStringLiteral("secret")), QByteArray("secret"));
    }

    void share()
    {
        auto *folder = syncedFolder();
        QVERIFY(folder);
        // Written after the run, so the file exists on disk but is unknown to the server.
        QVERIFY(Test::writeFile(folder->path(), QStringLiteral("new.txt"), "not yet uploaded"));
        QSignalSpy shared(&api(), &SocketApi::shareCommandReceived);
        LineClient client(api().serverPath());
        QVERIFY(client.isConnected());
        QCOMPARE(client.lines(1).size(), 1);

        const QString file = folder->path() + QStringLiteral("d/x");
        // Two requests in one write: both must be served, and answered in the order they were
        // sent.
        client.write((QStringLiteral("SHARE:") + file + QStringLiteral("\nSHARE:") + folder->path() + QStringLiteral("new.txt\n")).toUtf8());
        QCOMPARE(client.lines(2), (QStringList{QStringLiteral("SHARE:OK:") + file,
                                               QStringLiteral("SHARE:NOTSYNCED:") + folder->path() + QStringLiteral("new.txt")}));
        // Only the synced file is passed on by signal; for the new one the matter ends with the
        // NOTSYNCED answer.
        QCOMPARE(shared.size(), 1);
        QCOMPARE(shared.first().first().toString(), file);

        // The folder's root is withdrawn as it can no longer sync.
        _state->setState(AccountState::Disconnected);
        client.write((QStringLiteral("SHARE:") + file + u'\n').toUtf8());
        // The withdrawal comes first because the state change sends it before the request is read.
        // The path still counts as belonging to a folder, so the answer is NOTCONNECTED and not
        // the NOP given for paths outside.
        QCOMPARE(client.linesBeforeVersion(), (QStringList{QStringLiteral("UNREGISTER_PATH:") + folder->path().chopped(1),
                                                           QStringLiteral("SHARE:NOTCONNECTED:") + file}));
    }

    // A folder's root has no journal record, yet it is synced, with the server path the folder
    // maps to: the server's own root cannot be shared, a sub-folder can; the menu offers the
    // root's server actions and its private link is found.
    void folderRoot_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("shareWord");
        QTest::newRow("synced to the server's root") << "/" << "CANNOTSHAREROOT";
        QTest::newRow("synced to a server sub-folder") << "/docs" << "OK";
    }

    void folderRoot()
    {
        QFETCH(QString, target);
        QFETCH(QString, shareWord);
        // The second row needs this directory as its target; in the first it is just a sub-folder
        // of the server's root.
        QVERIFY(QDir().mkpath(serverRoot() + QStringLiteral("/docs")));
        // Added without starting a run, unlike syncedFolder(), so the answers below cannot rest on
        // one.
        auto *folder = Test::addManagedFolder(_state, _root->path(), QStringLiteral("root"), target);
        QVERIFY(folder);
        const QString root = folder->path().chopped(1);
        QSignalSpy shared(&api(), &SocketApi::shareCommandReceived);
        LineClient client(api().serverPath());
        QVERIFY(client.isConnected());
        // Takes off what a new connection is told, so the next line read is the answer to SHARE.
        client.linesBeforeVersion();

        client.write((QStringLiteral("SHARE:") + root + u'\n').toUtf8());
        QCOMPARE(client.lines(1), QStringList{QStringLiteral("SHARE:%1:%2").arg(shareWord, root)});
        // A refused share must not raise the signal as well, so the row for the server's own root
        // expects none.
        QCOMPARE(shared.size(), shareWord == QLatin1String("OK") ? 1 : 0);
        if (!shared.isEmpty()) {
            QCOMPARE(shared.first().first().toString(), root);
        }

        client.write((QStringLiteral("GET_MENU_ITEMS:") + root + u'\n').toUtf8());
        // The field between name and title is empty for an entry that can be used and "d" for one
        // that is disabled. The list is the same for both rows.
        QCOMPARE(client.linesBeforeVersion(), (QStringList{QStringLiteral("GET_MENU_ITEMS:BEGIN"),
                                                           QStringLiteral("MENU_ITEM:OPEN_PRIVATE_LINK::Open in browser"),
                                                           QStringLiteral("MENU_ITEM:SHARE::Share options"),
                                                           QStringLiteral("MENU_ITEM:COPY_PRIVATE_LINK::Copy internal link"),
                                                           QStringLiteral("MENU_ITEM:FILE_ACTIONS:d:File actions"),
                                                           QStringLiteral("GET_MENU_ITEMS:END")}));

        // Cleared first, so that a link left by an earlier row or test cannot satisfy the wait
        // below.
        QGuiApplication::clipboard()->clear();
        client.write((QStringLiteral("COPY_PRIVATE_LINK:") + root + u'\n').toUtf8());
        // The result shows up in the clipboard and not as a line on the socket, so that is what
        // the test waits for.
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->text().isEmpty(), 10000);
        const QString link = QGuiApplication::clipboard()->text();
        QVERIFY2(link.startsWith(_fixture->server.account->url().toString()), qPrintable(link));
    }

    // The menu of a file not yet uploaded at the folder's root, with locking and sharing on
    // and no direct editor.
    void menuOfUnsyncedFile()
    {
        auto *folder = syncedFolder();
        QVERIFY(folder);
        QVERIFY(Test::writeFile(folder->path(), QStringLiteral("new.txt"), "not yet uploaded"));
        LineClient client(api().serverPath());
        QVERIFY(client.isConnected());
        QCOMPARE(client.lines(1).size(), 1);
        client.write((QStringLiteral("GET_MENU_ITEMS:") + folder->path() + QStringLiteral("new.txt\n")).toUtf8());
        // Two frame lines and five entries. The link and share entries are disabled until the file
        // is on the server; compare the synced d/x in menuOfFileLockedByOther, whose "Open in
        // browser" is enabled. Locking is offered even now.
        QCOMPARE(client.lines(7), (QStringList{QStringLiteral("GET_MENU_ITEMS:BEGIN"),
                                               QStringLiteral("MENU_ITEM:OPEN_PRIVATE_LINK:d:Open in browser"),
                                               QStringLiteral("MENU_ITEM:LOCK_FILE::Lock file"),
                                               QStringLiteral("MENU_ITEM:SHARE:d:Share options"),
                                               QStringLiteral("MENU_ITEM:COPY_PRIVATE_LINK:d:Copy internal link"),
                                               QStringLiteral("MENU_ITEM:FILE_ACTIONS:d:File actions"),
                                               QStringLiteral("GET_MENU_ITEMS:END")}));

        // Two files of the folder: no single-file entries (and no virtual files here).
        client.write((QStringLiteral("GET_MENU_ITEMS:") + folder->path() + QStringLiteral("new.txt") + QChar(0x1E)
                      + folder->path() + QStringLiteral("d/x\n")).toUtf8());
        // The character 0x1E parts the paths within one request. The frame still comes, with no
        // entries in it.
        QCOMPARE(client.lines(2), (QStringList{QStringLiteral("GET_MENU_ITEMS:BEGIN"), QStringLiteral("GET_MENU_ITEMS:END")}));
    }

    // A locked file of someone else: who holds it and for how long, no unlock entry.
    void menuOfFileLockedByOther()
    {
        auto *folder = syncedFolder();
        QVERIFY(folder);
        SyncJournalFileRecord record;
        // The lock is written into the folder's journal and not set on the server, since the menu
        // takes its lock details from the stored record.
        QVERIFY(folder->journalDb()->getFileRecord(QStringLiteral("d/x"), &record) && record.isValid());
        record._lockstate._locked = true;
        record._lockstate._lockOwnerType = 0;
        record._lockstate._lockOwnerId = QStringLiteral("bob");
        // A line break in the name would cut the menu entry into two lines on the socket, so it is
        // expected back as a blank: "Locked by Bob Builder".
        record._lockstate._lockOwnerDisplayName = QStringLiteral("Bob\nBuilder");
        record._lockstate._lockTime = QDateTime::currentSecsSinceEpoch();
        // One second more than a minute. With 61 or 60 seconds left the menu says 1 minute; from
        // 59 on, whole minutes give 0. Both texts are accepted below, so a slow run does not fail.
        record._lockstate._lockTimeout = 61;
        QVERIFY(folder->journalDb()->setFileRecord(record));

        LineClient client(api().serverPath());
        QVERIFY(client.isConnected());
        QCOMPARE(client.lines(1).size(), 1);
        client.write((QStringLiteral("GET_MENU_ITEMS:") + folder->path() + QStringLiteral("d/x\n")).toUtf8());
        const auto lines = client.lines(4);
        // value() yields an empty string when too few lines came, so a short answer fails the
        // comparison instead of reading past the end of the list.
        QCOMPARE(lines.value(1), QStringLiteral("MENU_ITEM:LOCKED_FILE_OWNER:d:Locked by Bob Builder"));
        QVERIFY2(lines.value(2) == QStringLiteral("MENU_ITEM:LOCKED_FILE_DATE:d:Expires in 1 minutes")
                     || lines.value(2) == QStringLiteral("MENU_ITEM:LOCKED_FILE_DATE:d:Expires in 0 minutes"),
                 qPrintable(lines.value(2)));
        QCOMPARE(lines.value(3), QStringLiteral("MENU_ITEM:OPEN_PRIVATE_LINK::Open in browser"));
        const auto rest = client.linesBeforeVersion();
        // "LOCK_FILE" is also part of "UNLOCK_FILE", so this one search rules out both entries. It
        // does not match "LOCKED_FILE".
        QVERIFY(!rest.join(u'\n').contains(QLatin1String("LOCK_FILE")));
        QCOMPARE(rest.last(), QStringLiteral("GET_MENU_ITEMS:END"));
    }

    // The menu's actions that hand the file to the desktop or to the tray.
    void linksAndViews()
    {
        auto *folder = syncedFolder();
        QVERIFY(folder);
        UrlRecorder recorder;
        for (const char *scheme : {"http", "https", "mailto"}) {
            // Links of these schemes now go to the recorder's slot "open", found by name, instead
            // of starting a browser or a mail program.
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder, "open");
        }
        // Handlers hold for the whole process, but the recorder is local. The guard also runs when
        // a failed check returns early, and being declared after the recorder it runs before the
        // recorder is destroyed.
        const auto unsetHandlers = qScopeGuard([] {
            for (const char *scheme : {"http", "https", "mailto"}) {
                QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
            }
        });
        QGuiApplication::clipboard()->clear();
        QSignalSpy activity(&api(), &SocketApi::fileActivityCommandReceived);
        QSignalSpy actions(&api(), &SocketApi::fileActionsCommandReceived);
        Test::LogCapture log;

        LineClient client(api().serverPath());
        QVERIFY(client.isConnected());
        const QString file = folder->path() + QStringLiteral("d/x");
        for (const auto *command : {"COPY_PRIVATE_LINK", "OPEN_PRIVATE_LINK", "EMAIL_PRIVATE_LINK", "ACTIVITY"}) {
            // The two slashes at the end must be cleaned away: the activity signal below is
            // expected to carry the plain path of d/x.
            client.write(QByteArray(command) + ':' + file.toUtf8() + "//\n");
        }
        // FILE_ACTIONS is passed on even for a path outside every folder, with "/./" reduced to
        // "/". The other two lines must have no effect beyond the log: ENCRYPT names a file where
        // a directory is needed, and the last path belongs to no folder.
        client.write("FILE_ACTIONS:/nowhere/./a\nENCRYPT:" + file.toUtf8() + "\nCOPY_PRIVATE_LINK:/nowhere/a\n");

        // Two of the commands open an address, the link itself and the mail. COPY_PRIVATE_LINK
        // ends in the clipboard and ACTIVITY in a signal.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.urls.size(), 2, 10000);
        QTRY_VERIFY(!QGuiApplication::clipboard()->text().isEmpty());
        const QString link = QGuiApplication::clipboard()->text();
        QVERIFY2(link.startsWith(_fixture->server.account->url().toString()), qPrintable(link));
        // Searched by scheme, as nothing fixes which of the two addresses is opened first.
        const auto mail = std::find_if(recorder.urls.cbegin(), recorder.urls.cend(), [](const QUrl &url) { return url.scheme() == QLatin1String("mailto"); });
        QVERIFY(mail != recorder.urls.cend());
        QCOMPARE(QUrlQuery(*mail).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("I shared something with you"));
        // The link is encoded inside the mail address, so it is decoded in full before it is
        // compared with the clipboard's text.
        QCOMPARE(QUrlQuery(*mail).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), link);
        QVERIFY(recorder.urls.contains(QUrl(link)));

        QCOMPARE(activity.size(), 1);
        QCOMPARE(activity.first().first().toString(), file);
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions.first().first().toString(), QStringLiteral("/nowhere/a"));
        QTRY_VERIFY(log.hasMessage(QStringLiteral("Ignoring ENCRYPT request for non-directory path:")));
        QVERIFY(log.hasMessage(QStringLiteral("Unknown path")));
    }

    // "LOCK_FILE" locks the file on the server as the user.
    void lockFile()
    {
        auto *folder = syncedFolder();
        QVERIFY(folder);
        // Removes the requests of the sync run, so a LOCK found below comes from the command.
        server().clearRequests();
        LineClient client(api().serverPath());
        QVERIFY(client.isConnected());
        QCOMPARE(client.lines(1).size(), 1);
        client.write((QStringLiteral("LOCK_FILE:") + folder->path() + QStringLiteral("d/x\n")).toUtf8());
        // One copy of the list per look: the server records requests meanwhile.
        const auto lockSent = [this] {
            const auto requests = server().requests();
            return std::any_of(requests.cbegin(), requests.cend(), [](const auto &request) {
                // Only the end is compared, as the server's path has a prefix of its own ahead of
                // the folder's target.
                return request.method == "LOCK" && request.path.endsWith(QLatin1String("/docs/d/x"));
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(lockSent(), 10000);
        // A request that was sent could still have been refused. The lock in alice's file tree on
        // the server shows that it took effect.
        QTRY_VERIFY_WITH_TIMEOUT(server().files(QStringLiteral("alice"))->metadata({QStringLiteral("docs"), QStringLiteral("d"), QStringLiteral("x")}).lock.locked, 10000);
    }
};

// The clipboard and the address handlers need a GUI application, so a main without one would not
// do here.
QTEST_MAIN(TestSocketApi)
#include "tst_socketapi.moc"
