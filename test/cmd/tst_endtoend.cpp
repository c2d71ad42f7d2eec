// End-to-end: the real console client against the real cirrane_test_server program,
// each case checking both trees and the exit status. The refused-file cases need fault
// rules, which only the in-process server takes; the client is the real program there too.

#include "consoleclient.h"
#include "consoleserver.h"
#include "requestkiller.h"
#include "secretscan.h"
#include "serverfixture.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "testutils.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace TDC;
using namespace TDC::Test;
using TDC::TestServer::FaultRule;
using TDC::TestServer::ServerFixture;

namespace {

const QByteArray userPassword = "secret";

QString differences(const QMap<QString, QByteArray> &local, const QMap<QString, QByteArray> &server)
{
    QStringList lines;
    for (auto it = local.cbegin(); it != local.cend(); ++it) {
        if (!server.contains(it.key())) {
            lines << QStringLiteral("only local: ") + it.key();
        } else if (server.value(it.key()) != it.value()) {
            lines << QStringLiteral("contents differ: ") + it.key();
        }
    }
    for (auto it = server.cbegin(); it != server.cend(); ++it) {
        if (!local.contains(it.key())) {
            lines << QStringLiteral("only on the server: ") + it.key();
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// A hostile listing of folderHref: the folder's own response, then depth responses nested
// one in the other, four of them carrying the folder's href again; every nested response
// but the innermost ends without an href of its own, an entry with an empty name.
QByteArray namelessListing(const QByteArray &folderHref, int depth)
{
    const QByteArray href = "<d:href>" + folderHref + "</d:href>";
    QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<d:multistatus xmlns:d=\"DAV:\" xmlns:td=\"http://tandrel.org/ns\"><d:response>"
        + href
        + "<d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype><d:getetag>\"hostile\"</d:getetag>"
          "<td:permissions>RDNVCK</td:permissions><td:fileid>4711</td:fileid></d:prop>"
          "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    body.reserve(body.size() + depth * 25 + 4 * href.size() + 20);
    for (int level = 0; level < depth; ++level) {
        body += level % (depth / 4) == 0 ? "<d:response>" + href : QByteArray("<d:response>");
    }
    return body + QByteArray("</d:response>").repeated(depth) + "</d:multistatus>";
}

// A socket file at path, left behind as by a program that did not remove it.
bool makeSocketFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (size_t(name.size()) >= sizeof(address.sun_path)) {
        return false;
    }
    std::copy(name.cbegin(), name.cend(), address.sun_path);
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = descriptor >= 0 && ::bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    if (descriptor >= 0) {
        ::close(descriptor);
    }
    return bound;
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

    std::unique_ptr<ConsoleServer> _console;

    QString serverFiles() const { return _console->files(); }
    QString local() const { return _console->local(); }

    QStringList clientArguments(const QStringList &options = {}) const
    {
        return QStringList{"--non-interactive", "--logdebug", "-u", "alice", "-p", QString::fromLatin1(userPassword)}
            + options + QStringList{local(), _console->url().toString()};
    }

    ClientRun sync(const QStringList &options = {}) { return runClient(clientArguments(options)); }

    // The text of a run that met a part of the sync library that is not built; such a
    // run is a failure, whatever its exit code.
    static QString missingFeature(const ClientRun &run)
    {
        static const QRegularExpression missing(
            QStringLiteral("(Downloading|Uploading|Creating|Moving|Deleting|Removing|Renaming)[^\"\n]* is not "
                           "available yet"));
        return missing.match(QString::fromUtf8(run.out + run.err)).captured(0);
    }

#define SYNC_OK(run)                                                                                                   \
    do {                                                                                                               \
        const ClientRun &r_ = (run);                                                                                   \
        const QString missing_ = missingFeature(r_);                                                                   \
        QVERIFY2(missing_.isEmpty(), qPrintable(QStringLiteral("the sync library cannot do this: ") + missing_));      \
        QVERIFY2(r_.exitCode == 0, qPrintable(r_.transcript()));                                                       \
    } while (false)

#define TREES_EQUAL()                                                                                                  \
    do {                                                                                                               \
        const QString d_ = differences(syncedTree(local()), syncedTree(serverFiles()));                                \
        QVERIFY2(d_.isEmpty(), qPrintable(d_));                                                                        \
    } while (false)

    // The lines of a run's log at warning level or above.
    static QStringList warningLines(const ClientRun &run)
    {
        static const QRegularExpression warning(QStringLiteral("^.*\\[ (warning|critical|fatal) .*$"),
                                                QRegularExpression::MultilineOption);
        // A small file that really took seconds is worth its warning, but says more about a loaded
        // test machine than about the sync.
        static const QString slowTransfer = QStringLiteral("Unexpectedly slow connection");
        QStringList lines;
        for (const QRegularExpressionMatch &match : warning.globalMatch(QString::fromUtf8(run.out + run.err))) {
            if (!match.captured(0).contains(slowTransfer)) {
                lines.append(match.captured(0));
            }
        }
        return lines;
    }

#define SYNC_OK_WITHOUT_WARNINGS(run)                                                                                  \
    do {                                                                                                               \
        const ClientRun &w_ = (run);                                                                                   \
        SYNC_OK(w_);                                                                                                   \
        const QStringList lines_ = warningLines(w_);                                                                   \
        QVERIFY2(lines_.isEmpty(), qPrintable(lines_.join(QLatin1Char('\n'))));                                       \
    } while (false)

    // The folders after a first sync of a small tree.
    void syncSampleTree()
    {
        QVERIFY(buildTree(serverFiles(), {{"a.txt", "alpha"},
                                          {"c.txt", "gamma"},
                                          {"docs/b.txt", "beta"},
                                          {"docs/empty/", ""},
                                          {"f/inner.txt", "inner"}}));
    }

    // The paths the local journal holds records for, sorted, folders ending in "/" as
    // syncedTree() gives them; empty when there is not exactly one journal.
    QStringList recordedPaths()
    {
        const QStringList journals = QDir(local()).entryList({QStringLiteral(".sync_*.db")}, QDir::Files | QDir::Hidden);
        if (journals.size() != 1) {
            return {};
        }
        SyncJournalDb journal(local() + QLatin1Char('/') + journals.first());
        QStringList recorded;
        if (!journal.getFilesBelowPath({}, [&](const SyncJournalFileRecord &record) {
                recorded.append(record.path() + (record.isDirectory() ? QStringLiteral("/") : QString()));
            })) {
            return {};
        }
        recorded.sort();
        return recorded;
    }

    // Runs the client with arguments against the fixture's server and kills it the moment
    // the server receives the first request that method and pathGlob match (the server
    // still handles it). Fails when the run ends without such a request.
    void runKilledAt(ServerFixture &fixture, const QStringList &arguments, const QByteArray &method,
                     const QString &pathGlob)
    {
        RequestKiller killer(fixture.state(), method, pathGlob);
        QProcess client;
        client.start(clientPath(), arguments);
        QVERIFY(client.waitForStarted());
        killer.setProcess(client.processId());
        QVERIFY(client.waitForFinished(120000));
        const ClientRun run{client.exitCode(), client.readAllStandardOutput(), client.readAllStandardError()};
        QVERIFY2(killer.struck() && client.exitStatus() == QProcess::CrashExit,
            qPrintable("the run was not killed at " + method + ' ' + pathGlob + '\n' + run.transcript()));
    }

private slots:
    void initTestCase() { isolateUserFolders(); }

    void init()
    {
        _console = std::make_unique<ConsoleServer>();
        QVERIFY2(_console->start(userPassword), qPrintable(_console->firstLines()));
    }

    void cleanup() { _console.reset(); }

    void testFirstSyncDown()
    {
        syncSampleTree();
        QVERIFY(writeFile(serverFiles(), QStringLiteral("big.bin"), randomBytes(3 * 1024 * 1024)));
        SYNC_OK(sync());
        TREES_EQUAL();
        QCOMPARE(readFile(local(), QStringLiteral("docs/b.txt")), QByteArray("beta"));
        QVERIFY(QFileInfo(local() + QStringLiteral("/docs/empty")).isDir());
    }

    void testLocalChangesGoUp()
    {
        syncSampleTree();
        SYNC_OK(sync());
        QVERIFY(writeFile(local(), QStringLiteral("new.txt"), "new"));
        QVERIFY(writeFile(local(), QStringLiteral("a.txt"), "alpha, changed locally"));
        QVERIFY(QFile::remove(local() + QStringLiteral("/docs/b.txt")));
        QVERIFY(QDir().mkpath(local() + QStringLiteral("/newfolder/sub")));
        QVERIFY(writeFile(local(), QStringLiteral("newfolder/sub/deep.bin"), randomBytes(2 * 1024 * 1024)));
        SYNC_OK(sync());
        TREES_EQUAL();
        QCOMPARE(readFile(serverFiles(), QStringLiteral("a.txt")), QByteArray("alpha, changed locally"));
        QVERIFY(!QFile::exists(serverFiles() + QStringLiteral("/docs/b.txt")));
    }

    void testServerChangesComeDown()
    {
        syncSampleTree();
        SYNC_OK(sync());
        QVERIFY(writeFile(serverFiles(), QStringLiteral("new.txt"), "from the server"));
        QVERIFY(writeFile(serverFiles(), QStringLiteral("a.txt"), "alpha, changed on the server"));
        QVERIFY(QFile::remove(serverFiles() + QStringLiteral("/docs/b.txt")));
        QVERIFY(QDir(serverFiles() + QStringLiteral("/f")).removeRecursively());
        SYNC_OK(sync());
        TREES_EQUAL();
        QCOMPARE(readFile(local(), QStringLiteral("a.txt")), QByteArray("alpha, changed on the server"));
        QVERIFY(!QFile::exists(local() + QStringLiteral("/f")));
    }

    // A success is never logged as a warning: a first download, a first upload (new
    // folders among it) and a run with nothing to do log none.
    void testCleanSyncsLogNoWarning()
    {
        syncSampleTree();
        QVERIFY(writeFile(serverFiles(), QStringLiteral("big.bin"), randomBytes(3 * 1024 * 1024)));
        QVERIFY(writeFile(serverFiles(), QStringLiteral("Übersicht/日本語.txt"), "nihongo"));
        QVERIFY(writeFile(serverFiles(), QStringLiteral("\u00e9t\u00e9 🎉.txt"), "composed"));
        SYNC_OK_WITHOUT_WARNINGS(sync());
        TREES_EQUAL();

        QVERIFY(writeFile(local(), QStringLiteral("a.txt"), "alpha, changed locally"));
        QVERIFY(writeFile(local(), QStringLiteral("Übersicht/new.txt"), "new"));
        QVERIFY(writeFile(local(), QStringLiteral("e\u0301te\u0301/sub/deep.bin"), randomBytes(2 * 1024 * 1024)));
        SYNC_OK_WITHOUT_WARNINGS(sync());
        TREES_EQUAL();

        SYNC_OK_WITHOUT_WARNINGS(sync());
        TREES_EQUAL();
    }

    void testConflictKeepsBothVersions()
    {
        syncSampleTree();
        SYNC_OK(sync());
        QVERIFY(writeFile(local(), QStringLiteral("a.txt"), "local version"));
        QVERIFY(writeFile(serverFiles(), QStringLiteral("a.txt"), "server version, longer"));
        SYNC_OK(sync());
        QCOMPARE(readFile(local(), QStringLiteral("a.txt")), QByteArray("server version, longer"));
        QCOMPARE(readFile(serverFiles(), QStringLiteral("a.txt")), QByteArray("server version, longer"));
        const QStringList copies =
            QDir(local()).entryList({QStringLiteral("a (conflicted copy*")}, QDir::Files | QDir::Hidden);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(readFile(local(), copies.first()), QByteArray("local version"));
    }

    void testRenamesAndMoves()
    {
        syncSampleTree();
        SYNC_OK(sync());
        QVERIFY(QFile::rename(local() + QStringLiteral("/a.txt"), local() + QStringLiteral("/a-renamed.txt")));
        QVERIFY(QDir().mkpath(local() + QStringLiteral("/moved")));
        QVERIFY(QDir().rename(local() + QStringLiteral("/docs"), local() + QStringLiteral("/moved/docs")));
        QVERIFY(QFile::rename(serverFiles() + QStringLiteral("/c.txt"), serverFiles() + QStringLiteral("/c2.txt")));
        QVERIFY(QDir().mkpath(serverFiles() + QStringLiteral("/g")));
        QVERIFY(QDir().rename(serverFiles() + QStringLiteral("/f"), serverFiles() + QStringLiteral("/g/f")));
        SYNC_OK(sync());
        TREES_EQUAL();
        const auto tree = syncedTree(local());
        for (const char *path : {"a-renamed.txt", "moved/docs/b.txt", "c2.txt", "g/f/inner.txt"}) {
            QVERIFY2(tree.contains(QString::fromLatin1(path)), path);
        }
        for (const char *path : {"a.txt", "docs/", "c.txt", "f/"}) {
            QVERIFY2(!tree.contains(QString::fromLatin1(path)), path);
        }
    }

    // A folder renamed on the server while files in it move locally: the files end up in
    // the renamed folder, and the journal keeps no record of where they were.
    void testServerFolderRenameWithLocalMovesInside()
    {
        QVERIFY(buildTree(serverFiles(), {{"Übersicht/a.txt", "a"}, {"Übersicht/sub/b.txt", "b"}}));
        SYNC_OK(sync());
        QVERIFY(QDir().rename(serverFiles() + QStringLiteral("/Übersicht"), serverFiles() + QStringLiteral("/été")));
        QVERIFY(QFile::rename(local() + QStringLiteral("/Übersicht/a.txt"), local() + QStringLiteral("/Übersicht/sub/a.txt")));
        QVERIFY(QFile::rename(local() + QStringLiteral("/Übersicht/sub/b.txt"), local() + QStringLiteral("/Übersicht/b.txt")));

        SYNC_OK(sync());
        TREES_EQUAL();
        const QStringList expected{"été/", "été/b.txt", "été/sub/", "été/sub/a.txt"};
        QCOMPARE(syncedTree(serverFiles()).keys(), expected);
        QCOMPARE(recordedPaths(), expected);
    }

    // The server moves X/f.txt into Y and deletes Z while Y moves into Z here: Z stays for
    // what moved into it, and the file arrives in the moved folder at its new place. No copy
    // is left at the old place, in this run or later ones.
    void testFileMovedIntoAFolderMovedHere_data()
    {
        QTest::addColumn<QString>("name");
        addNameRows();
    }

    void testFileMovedIntoAFolderMovedHere()
    {
        QFETCH(QString, name);
        const auto named = [&](const char *plain) {
            return name.isEmpty() ? QString::fromLatin1(plain) : QString::fromLatin1(plain) + QLatin1Char(' ') + name;
        };
        const QString x = named("X"), y = named("Y"), z = named("Z"), y2 = named("Y2");
        const QString file = named("f") + QStringLiteral(".txt");
        const QString moved = named("f2") + QStringLiteral(".txt");
        QVERIFY(buildTree(serverFiles(), {{x + QLatin1Char('/') + file, "the file"}, {y + QLatin1Char('/'), ""}, {z + QLatin1Char('/'), ""}}));
        SYNC_OK(sync());
        QVERIFY(QFile::rename(serverFiles() + QLatin1Char('/') + x + QLatin1Char('/') + file,
                              serverFiles() + QLatin1Char('/') + y + QLatin1Char('/') + moved));
        QVERIFY(QDir(serverFiles() + QLatin1Char('/') + z).removeRecursively());
        QVERIFY(QDir().rename(local() + QLatin1Char('/') + y, local() + QLatin1Char('/') + z + QLatin1Char('/') + y2));

        SYNC_OK(sync());
        SYNC_OK(sync());
        TREES_EQUAL();
        const QMap<QString, QByteArray> expected{{x + QLatin1Char('/'), ""},
                                                 {z + QLatin1Char('/'), ""},
                                                 {z + QLatin1Char('/') + y2 + QLatin1Char('/'), ""},
                                                 {z + QLatin1Char('/') + y2 + QLatin1Char('/') + moved, "the file"}};
        QCOMPARE(syncedTree(local()), expected);
        QCOMPARE(recordedPaths(), QStringList(expected.keys()));
    }

    // A folder deleted here whose version the run cannot name, because a file moved out of
    // it first or the journal holds only the mark for a new listing, while the server gets
    // an edit below it just before the DELETE: the edit stays on the server, and the next
    // run brings the folder back with it.
    void testServerEditOutlivesAFolderDeletedHere_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("movedOut"); // false: marked for a new listing
        addNameRows("a file moved out", [](QTestData &row) { row << true; });
        addNameRows("marked", [](QTestData &row) { row << false; });
    }

    void testServerEditOutlivesAFolderDeletedHere()
    {
        QFETCH(QString, name);
        QFETCH(bool, movedOut);
        if (name.isEmpty()) {
            name = QStringLiteral("docs");
        }
        ServerFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.server().errorString()));
        const QStringList arguments{"--non-interactive", "--logdebug", "-u", "alice", "-p", "secret", local(),
                                    fixture.server().url().toString()};
        const QString inner = name + QStringLiteral("/Ordner ") + name;
        const QString edited = inner + QStringLiteral("/b ") + name + QStringLiteral(".txt");
        const QString movedFrom = inner + QStringLiteral("/a.txt");
        const QString movedTo = QStringLiteral("a ") + name + QStringLiteral(".txt");
        QVERIFY(buildTree(fixture.files(), {{movedFrom, "a"}, {edited, "b"}}));
        SYNC_OK(runClient(arguments));

        QString deleted = name;
        if (movedOut) {
            QVERIFY(QFile::rename(local() + QLatin1Char('/') + movedFrom, local() + QLatin1Char('/') + movedTo));
        } else {
            // Below a folder the server still has as recorded, so that it is not listed.
            deleted = inner;
            const QStringList journals = QDir(local()).entryList({QStringLiteral(".sync_*.db")}, QDir::Files | QDir::Hidden);
            QCOMPARE(journals.size(), 1);
            SyncJournalDb journal(local() + QLatin1Char('/') + journals.first());
            SyncJournalFileRecord record;
            QVERIFY(journal.getFileRecord(deleted, &record) && record.isValid());
            record._etag = invalidEtag;
            QVERIFY(journal.setFileRecord(record));
        }
        QVERIFY(QDir(local() + QLatin1Char('/') + deleted).removeRecursively());
        FaultRule editFirst;
        editFirst.method = "DELETE";
        editFirst.times = 1;
        const QString serverFolder = fixture.files();
        editFirst.hook = [serverFolder, edited](const TDC::TestServer::HttpRequest &) {
            writeFile(serverFolder, edited, "b, edited on the server");
        };
        fixture.state().addFault(editFirst);

        const ClientRun first = runClient(arguments);
        QVERIFY2(first.exitCode >= 0, qPrintable(first.transcript()));
        QCOMPARE(readFile(fixture.files(), edited), QByteArray("b, edited on the server"));
        SYNC_OK(runClient(arguments));
        QCOMPARE(readFile(local(), edited), QByteArray("b, edited on the server"));
        QCOMPARE(readFile(fixture.files(), movedTo), movedOut ? QByteArray("a") : QByteArray());
        const QString d = differences(syncedTree(local()), syncedTree(fixture.files()));
        QVERIFY2(d.isEmpty(), qPrintable(d));
    }

    // A folder deleted on one side while files in it changed on the other: the folder
    // comes back where it was deleted with the changed files in it; the unchanged ones
    // follow the delete. Nothing edited is lost, on either side.
    void testEditsSurviveFolderDeletes()
    {
        QVERIFY(buildTree(serverFiles(), {{"keep.txt", "keep"},
                                          {"docs/a.txt", "a"},
                                          {"docs/b.txt", "b"},
                                          {"arch/x.txt", "x"},
                                          {"arch/y.txt", "y"},
                                          {"arch/sub/z.txt", "z"},
                                          {"old/b.txt", "old b"},
                                          {"photos/p.jpg", "p"}}));
        SYNC_OK(sync());

        // Deleted locally, edited and added to on the server.
        QVERIFY(QDir(local() + QStringLiteral("/docs")).removeRecursively());
        QVERIFY(writeFile(serverFiles(), QStringLiteral("docs/a.txt"), "a, rewritten on the server"));
        QVERIFY(writeFile(serverFiles(), QStringLiteral("docs/new.md"), "new on the server"));
        // Deleted on the server, edited locally, one level down.
        QVERIFY(QDir(serverFiles() + QStringLiteral("/arch")).removeRecursively());
        QVERIFY(writeFile(local(), QStringLiteral("arch/sub/z.txt"), "z, edited locally"));
        QVERIFY(writeFile(local(), QStringLiteral("arch/new.txt"), "new locally"));
        // Moved locally into a folder that is deleted on the server, and edited there.
        QVERIFY(QDir().rename(local() + QStringLiteral("/old"), local() + QStringLiteral("/photos/new")));
        QVERIFY(writeFile(local(), QStringLiteral("photos/new/b.txt"), "old b, edited after the move"));
        QVERIFY(QDir(serverFiles() + QStringLiteral("/photos")).removeRecursively());

        SYNC_OK(sync());
        TREES_EQUAL();
        const QMap<QString, QByteArray> expected{{"keep.txt", "keep"},
                                                 {"docs/", ""},
                                                 {"docs/a.txt", "a, rewritten on the server"},
                                                 {"docs/new.md", "new on the server"},
                                                 {"arch/", ""},
                                                 {"arch/sub/", ""},
                                                 {"arch/sub/z.txt", "z, edited locally"},
                                                 {"arch/new.txt", "new locally"},
                                                 {"photos/", ""},
                                                 {"photos/new/", ""},
                                                 {"photos/new/b.txt", "old b, edited after the move"}};
        QCOMPARE(syncedTree(serverFiles()), expected);

        // A second run keeps it so.
        SYNC_OK(sync());
        QCOMPARE(syncedTree(serverFiles()), expected);
        TREES_EQUAL();
    }

    // Deletes, moves and edits inside folders whose names are not plain ASCII. The
    // journal keeps paths as UTF-8 bytes while discovery names are UTF-16 strings: a
    // length of one applied to the other once parted records from their files, so that
    // deleted files came back, moved ones were never uploaded and the runs logged
    // "Stale DB entry" for paths such as "Ordner ä//docs".
    void testDeletesMovesAndEditsInNonAsciiFolders()
    {
        const QString folder = QStringLiteral("Ordner \u00e4");
        const QString docs = folder + QStringLiteral("/docs");
        const QString ete = docs + QStringLiteral("/\u00e9t\u00e9");
        QByteArray logs;
        const auto loggedSync = [&] {
            ClientRun result = sync();
            logs += result.out + result.err;
            return result;
        };

        QVERIFY(buildTree(local(), {{ete + QStringLiteral("/a.txt"), "a"},
                                    {docs + QStringLiteral("/b.txt"), "b"},
                                    {QStringLiteral("plain/docs/c.txt"), "c"}}));
        SYNC_OK(loggedSync());
        SYNC_OK(loggedSync());
        TREES_EQUAL();
        QCOMPARE(readFile(serverFiles(), ete + QStringLiteral("/a.txt")), QByteArray("a"));

        // A move into such a folder, and a new file in it.
        QVERIFY(QDir().rename(local() + QStringLiteral("/plain/docs"), local() + QLatin1Char('/') + docs
                                  + QStringLiteral("/moved")));
        QVERIFY(writeFile(local(), ete + QStringLiteral("/d.txt"), "d"));
        SYNC_OK(loggedSync());
        SYNC_OK(loggedSync());
        TREES_EQUAL();
        QCOMPARE(readFile(serverFiles(), docs + QStringLiteral("/moved/c.txt")), QByteArray("c"));
        QVERIFY(!QFile::exists(serverFiles() + QStringLiteral("/plain/docs")));

        // A delete on each side and an edit on each side.
        QVERIFY(QFile::remove(local() + QLatin1Char('/') + ete + QStringLiteral("/a.txt")));
        QVERIFY(QFile::remove(serverFiles() + QLatin1Char('/') + docs + QStringLiteral("/b.txt")));
        QVERIFY(writeFile(local(), ete + QStringLiteral("/d.txt"), "d, edited locally"));
        QVERIFY(writeFile(serverFiles(), docs + QStringLiteral("/moved/c.txt"), "c, edited on the server"));
        SYNC_OK(loggedSync());
        SYNC_OK(loggedSync());
        TREES_EQUAL();
        QMap<QString, QByteArray> expected{{folder + QLatin1Char('/'), ""},
                                           {docs + QLatin1Char('/'), ""},
                                           {ete + QLatin1Char('/'), ""},
                                           {ete + QStringLiteral("/d.txt"), "d, edited locally"},
                                           {docs + QStringLiteral("/moved/"), ""},
                                           {docs + QStringLiteral("/moved/c.txt"), "c, edited on the server"},
                                           {QStringLiteral("plain/"), ""}};
        QCOMPARE(syncedTree(serverFiles()), expected);

        // A local edit, then two moves of its folder before the next run.
        QVERIFY(writeFile(local(), docs + QStringLiteral("/moved/c.txt"), "c, edited locally before two moves"));
        const QString cjk = ete + QStringLiteral("/\u65e5\u672c\u8a9e");
        const QString emoji = folder + QStringLiteral("/\U0001F389");
        QVERIFY(QDir().rename(local() + QLatin1Char('/') + docs + QStringLiteral("/moved"), local() + QLatin1Char('/') + cjk));
        QVERIFY(QDir().rename(local() + QLatin1Char('/') + cjk, local() + QLatin1Char('/') + emoji));
        SYNC_OK(loggedSync());
        SYNC_OK(loggedSync());
        TREES_EQUAL();
        expected.remove(docs + QStringLiteral("/moved/"));
        expected.remove(docs + QStringLiteral("/moved/c.txt"));
        expected.insert(emoji + QLatin1Char('/'), "");
        expected.insert(emoji + QStringLiteral("/c.txt"), "c, edited locally before two moves");
        QCOMPARE(syncedTree(serverFiles()), expected);

        // Nothing was missing on both sides at any time: every such line is a cut path.
        const auto stale = QString::fromUtf8(logs).split(QLatin1Char('\n')).filter(QStringLiteral("Stale DB entry"));
        QVERIFY2(stale.isEmpty(), qPrintable(stale.join(QLatin1Char('\n'))));
    }

    // Names that differ only in letter case are different files on Linux.
    void testNamesDifferingInCase()
    {
        QVERIFY(buildTree(serverFiles(), {{"Readme.txt", "mixed"}, {"README.txt", "upper"}}));
        SYNC_OK(runClient(clientArguments(), {{"TANDREL_TEST_CASE_PRESERVING", QByteArray()}}));
        TREES_EQUAL();
        QCOMPARE(readFile(local(), QStringLiteral("Readme.txt")), QByteArray("mixed"));
        QCOMPARE(readFile(local(), QStringLiteral("README.txt")), QByteArray("upper"));
    }

    // A server folder this client cannot decrypt is reported, and the run fails; the
    // rest syncs.
    void testUndecryptableFolderFailsTheRun()
    {
        ServerFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.server().errorString()));
        QVERIFY(buildTree(fixture.files(), {{"plain.txt", "plain"}, {"secret/data.bin", "ciphertext"}}));
        fixture.state().files(QStringLiteral("alice"))->updateMetadata(
            {QStringLiteral("secret")}, [](TDC::TestServer::EntryMetadata &meta) { meta.encrypted = true; });
        const QStringList arguments{"--non-interactive", "--logdebug", "-u", "alice", "-p", "secret", local(),
                                    fixture.server().url().toString()};

        for (int run = 0; run < 2; ++run) {
            const ClientRun result = runClient(arguments);
            QVERIFY2(result.exitCode == 1, qPrintable(result.transcript()));
            // The log quotes the item's text: The folder \"secret\" is ...
            QVERIFY2(QByteArray(result.out + result.err)
                         .contains("secret\\\" is end-to-end encrypted; this client cannot decrypt it"),
                     qPrintable(result.transcript()));
            QCOMPARE(readFile(local(), QStringLiteral("plain.txt")), QByteArray("plain"));
            QVERIFY(!QFile::exists(local() + QStringLiteral("/secret")));
        }
    }

    void testExclusionsAndUnsyncedFolders()
    {
        QVERIFY(buildTree(serverFiles(), {{"keep/k.txt", "k"}, {"skip/s.txt", "s"}, {"other/o.txt", "o"}}));
        TemporaryTree lists;
        QVERIFY(writeFile(lists.path(), QStringLiteral("exclude.lst"), "*.tmp\n"));
        // Windows line ends, a comment and a blank line.
        QVERIFY(writeFile(lists.path(), QStringLiteral("unsynced.txt"), "skip\r\n#other\r\n   \r\n"));
        QVERIFY(writeFile(local(), QStringLiteral("scratch.tmp"), "scratch"));
        QVERIFY(writeFile(local(), QStringLiteral("film.mp4.part"), "partial download"));
        QVERIFY(writeFile(local(), QStringLiteral("up.txt"), "up"));

        const ClientRun run = sync({"--exclude", lists.file(QStringLiteral("exclude.lst")), "--unsyncedfolders",
                                    lists.file(QStringLiteral("unsynced.txt"))});
        // The list reached the journal whole, before any transfer.
        const QStringList journals = QDir(local()).entryList({QStringLiteral(".sync_*.db")}, QDir::Files | QDir::Hidden);
        QCOMPARE(journals.size(), 1);
        {
            SyncJournalDb journal(local() + QLatin1Char('/') + journals.first());
            bool ok = false;
            QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::BlackList, &ok), QStringList{"skip/"});
            QVERIFY(ok);
        }

        SYNC_OK(run);
        const auto localTree = syncedTree(local());
        QVERIFY(localTree.contains(QStringLiteral("keep/k.txt")));
        QVERIFY(localTree.contains(QStringLiteral("other/o.txt")));
        QVERIFY(!localTree.contains(QStringLiteral("skip/")));
        QCOMPARE(readFile(serverFiles(), QStringLiteral("up.txt")), QByteArray("up"));
        QVERIFY(!QFile::exists(serverFiles() + QStringLiteral("/scratch.tmp")));
        QVERIFY(QFile::exists(local() + QStringLiteral("/scratch.tmp")));
        // The system list applies besides the given one.
        QVERIFY(!QFile::exists(serverFiles() + QStringLiteral("/film.mp4.part")));
    }

    // A list given with --exclude that does not exist stops the run before anything goes up:
    // neither what the list was to keep local nor what the system list keeps local.
    void testMissingExcludeListStopsTheRun()
    {
        QVERIFY(writeFile(local(), QStringLiteral("film.mp4.part"), "partial download"));
        QVERIFY(writeFile(local(), QStringLiteral("up.txt"), "up"));
        const ClientRun run = sync({"--exclude", local() + QStringLiteral("/no-such-list.lst")});
        QVERIFY2(run.exitCode == 1, qPrintable(run.transcript()));
        QVERIFY(!QFile::exists(serverFiles() + QStringLiteral("/up.txt")));
        QVERIFY(!QFile::exists(serverFiles() + QStringLiteral("/film.mp4.part")));
    }

    // The system exclude list beside the program keeps what office programs, editors, browsers,
    // download tools and file managers leave beside a user's files local, and the run's log says
    // of each that it is excluded; names that only look alike go up. At the top and inside
    // folders with names outside ASCII.
    void testSystemExcludeList_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("top") << QString();
        QTest::newRow("Uebersicht") << QStringLiteral("\u00dcbersicht/");
        QTest::newRow("Japanese") << QStringLiteral("\u65e5\u672c\u8a9e/");
        QTest::newRow("ete composed") << QStringLiteral("\u00e9t\u00e9/");
        QTest::newRow("ete decomposed") << QStringLiteral("e\u0301te\u0301/");
        QTest::newRow("party popper") << QStringLiteral("\U0001F389/");
        QTest::newRow("all of them nested")
            << QStringLiteral("\u00dcbersicht/\u65e5\u672c\u8a9e/e\u0301te\u0301/\u00e9t\u00e9/\U0001F389/");
    }
    void testSystemExcludeList()
    {
        QFETCH(QString, folder);
        // A folder entry ends with "/" and holds one file.
        const QStringList excluded{"~$report.docx",
                                   ".~lock.report.odt#",
                                   "~WRL0001.tmp",
                                   "notes.txt~",
                                   ".notes.txt.swp",
                                   ".notes.txt.kate-swp",
                                   ".goutputstream-XJ2K1Z",
                                   "film.mp4.part",
                                   "setup.exe.crdownload",
                                   "video.mkv.partial",
                                   "iso.img.aria2",
                                   ".DS_Store",
                                   "._report.docx",
                                   "Thumbs.db",
                                   ".directory",
                                   ".fuse_hidden000012ab00000001",
                                   ".Trash-1000/",
                                   ".Trash/",
                                   "#notes.txt#",
                                   ".#notes.txt",
                                   "report.docx___jb_tmp___",
                                   "report.docx___jb_old___",
                                   "ppt5A1B.tmp",
                                   "old~/"};
        const QStringList uploaded{"report.docx",
                                   "report.odt",
                                   "lock.report.odt",
                                   "notes.txt",
                                   "notes~.txt",
                                   "notes.swp",
                                   "WRL0001.tmp",
                                   "scratch.tmp",
                                   ".bashrc",
                                   "film.mp4",
                                   "partial.txt",
                                   "Thumbs.db.txt",
                                   "Trash-1000/",
                                   "Trash/",
                                   "#hashtag.txt",
                                   "notes.txt#",
                                   "report.docx___jb_tmp",
                                   "ppt5A1B.txt",
                                   "pptnotes.tmp"};
        QMap<QString, QByteArray> tree;
        for (const QString &name : excluded + uploaded) {
            tree.insert(folder + name + (name.endsWith(QLatin1Char('/')) ? QStringLiteral("inside.txt") : QString()),
                        name.toUtf8());
        }
        QVERIFY(buildTree(local(), tree));

        const ClientRun run = sync();
        SYNC_OK(run);
        QMap<QString, QByteArray> expected;
        for (auto parent = folder; !parent.isEmpty(); parent = parent.section(QLatin1Char('/'), 0, -3, QString::SectionIncludeTrailingSep)) {
            expected.insert(parent, QByteArray());
        }
        for (const QString &name : uploaded) {
            if (name.endsWith(QLatin1Char('/'))) {
                expected.insert(folder + name, QByteArray());
                expected.insert(folder + name + QStringLiteral("inside.txt"), name.toUtf8());
            } else {
                expected.insert(folder + name, name.toUtf8());
            }
        }
        QCOMPARE(syncedTree(serverFiles()), expected);
        const auto excludedFolders = std::count_if(excluded.cbegin(), excluded.cend(),
                                                   [](const QString &name) { return name.endsWith(QLatin1Char('/')); });
        QCOMPARE(syncedTree(local()).size(), expected.size() + excluded.size() + excludedFolders);
        const QString log = QString::fromUtf8(run.out + run.err);
        for (const QString &name : excluded) {
            const QString path = folder + name.chopped(name.endsWith(QLatin1Char('/')) ? 1 : 0);
            QVERIFY2(log.contains(QStringLiteral("Excluded from the sync: ") + path + QLatin1Char('\n')),
                     qPrintable(path));
        }
    }

    // What only a program writes beside a user's file goes with a folder deleted on the server;
    // a user's folder or file that only looks like such a file keeps the folder.
    void testDeletedFolderWithExcludedEntry_data()
    {
        QTest::addColumn<QString>("entry"); // a folder ends with "/" and holds one file
        QTest::addColumn<bool>("removed");
        QTest::newRow("editor backup") << QStringLiteral("notes.txt~") << true;
        QTest::newRow("Vim swap file") << QStringLiteral(".notes.txt.swp") << true;
        QTest::newRow("Emacs auto-save file") << QStringLiteral("#notes.txt#") << true;
        QTest::newRow("Emacs lock file") << QStringLiteral(".#notes.txt") << true;
        QTest::newRow("office lock file") << QStringLiteral(".~lock.report.odt#") << true;
        QTest::newRow("JetBrains safe-write copy") << QStringLiteral("report.docx___jb_old___") << true;
        QTest::newRow("PowerPoint temporary file") << QStringLiteral("ppt5A1B.tmp") << true;
        QTest::newRow("folder named like a backup") << QStringLiteral("old~/") << false;
        QTest::newRow("download in progress") << QStringLiteral("chapter.part") << false;
    }
    void testDeletedFolderWithExcludedEntry()
    {
        QFETCH(QString, entry);
        QFETCH(bool, removed);
        const QString folder = QStringLiteral("\u00dcbersicht/\U0001F389 e\u0301te\u0301/");
        QVERIFY(buildTree(local(), {{folder + QStringLiteral("notes.txt"), "notes"}}));
        SYNC_OK(sync());
        QCOMPARE(readFile(serverFiles(), folder + QStringLiteral("notes.txt")), QByteArray("notes"));

        const QString excluded = folder + entry + (entry.endsWith(QLatin1Char('/')) ? QStringLiteral("inside.txt") : QString());
        QVERIFY(writeFile(local(), excluded, "kept here"));
        QVERIFY(QDir(serverFiles() + QStringLiteral("/\u00dcbersicht")).removeRecursively());
        SYNC_OK(sync());
        QCOMPARE(QFileInfo::exists(local() + QStringLiteral("/\u00dcbersicht")), !removed);
        if (!removed) {
            QCOMPARE(readFile(local(), excluded), QByteArray("kept here"));
            QVERIFY(!QFile::exists(local() + QLatin1Char('/') + folder + QStringLiteral("notes.txt")));
        }
    }

    // A refused sign-in is one sentence on standard error, also with --silent, and leaves
    // nothing in the folder, no journal either.
    void testWrongPasswordAndUnreachableServer_data()
    {
        QTest::addColumn<bool>("unreachable");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("log");
        const QByteArray refused("Error connecting to server: the server refused the user name or password.\n");
        QTest::newRow("wrong password") << false << false << QByteArray() << refused;
        QTest::newRow("wrong password, silent") << false << true << QByteArray() << refused;
        QTest::newRow("unreachable") << true << false << QByteArray("Error connecting to server for status\n") << QByteArray();
    }

    void testWrongPasswordAndUnreachableServer()
    {
        QFETCH(bool, unreachable);
        QFETCH(bool, silent);
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, log);
        QVERIFY(writeFile(serverFiles(), QStringLiteral("a.txt"), "alpha"));
        QUrl url = _console->url();
        if (unreachable) {
            url.setPort(closedPort());
        }
        QStringList arguments{"--non-interactive", "-u", "alice", "-p", unreachable ? "secret" : "wrong"};
        if (silent) {
            arguments.append(QStringLiteral("--silent"));
        }
        const ClientRun run = runClient(arguments + QStringList{local(), url.toString()});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.out == output && run.err.contains(log), qPrintable(run.transcript()));
        if (!log.isEmpty()) {
            QVERIFY2(run.err.count(log) == 1 && (!silent || run.err == log), qPrintable(run.transcript()));
            QCOMPARE(QDir(local()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        }
        QVERIFY(syncedTree(local()).isEmpty());
        QCOMPARE(readFile(serverFiles(), QStringLiteral("a.txt")), QByteArray("alpha"));
    }

    // The password, given as an option or in the server URL, shows nowhere in the output of a
    // run with debug logging, in a run that syncs and in one that the server refuses.
    void testPasswordStaysOutOfTheLog_data()
    {
        QTest::addColumn<bool>("inUrl");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("option") << false << true;
        QTest::newRow("in the URL") << true << true;
        QTest::newRow("in the URL, refused") << true << false;
    }

    void testPasswordStaysOutOfTheLog()
    {
        QFETCH(bool, inUrl);
        QFETCH(bool, accepted);
        const QByteArray password = "Cmd-pw-4Tz8q";
        QVERIFY2(_console->restart(accepted ? password : "other"), qPrintable(_console->firstLines()));
        syncSampleTree();
        QUrl url = _console->url();
        QStringList arguments { "--non-interactive", "--logdebug" };
        if (inUrl) {
            url.setUserInfo(QStringLiteral("alice:") + QString::fromLatin1(password));
        } else {
            arguments << "-u"
                      << "alice"
                      << "-p" << QString::fromLatin1(password);
        }
        const ClientRun run = runClient(arguments + QStringList { local(), url.toString() });
        QCOMPARE(run.exitCode, accepted ? 0 : 1);
        const QStringList found = secretsInText(QStringLiteral("output"), run.out + run.err, { password })
            + secretsInFiles({ local() }, { password });
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    // A run killed in the middle of a large transfer leaves nothing half-done behind that
    // the next run does not finish.
    void testKilledDuringTransfer_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("download") << false;
        QTest::newRow("upload") << true;
    }

    void testKilledDuringTransfer()
    {
        QFETCH(bool, upload);
        const QByteArray big = randomBytes(64 * 1024 * 1024);
        QVERIFY(writeFile(upload ? local() : serverFiles(), QStringLiteral("big.bin"), big));
        QVERIFY(writeFile(serverFiles(), QStringLiteral("small.txt"), "small"));

        // Slowed down so that the transfer is surely under way when the client dies.
        QProcess client;
        client.start(clientPath(), clientArguments({upload ? "--uplimit" : "--downlimit", "4000"}));
        QVERIFY(client.waitForStarted());
        const QString receiving = upload ? _console->root() + QStringLiteral("/.cirrane") : local();
        QDeadlineTimer deadline(120000);
        bool transferring = false;
        while (!transferring && !deadline.hasExpired() && client.state() == QProcess::Running) {
            QDirIterator it(receiving, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                if (it.fileInfo().size() > 0 && !it.fileName().startsWith(QLatin1String(".sync_"))
                    && it.fileInfo().size() < big.size()) {
                    transferring = true;
                }
            }
            client.waitForFinished(50);
        }
        if (!transferring) {
            const ClientRun run{client.exitCode(), client.readAllStandardOutput(), client.readAllStandardError()};
            QFAIL(qPrintable("the transfer was never seen under way\n" + run.transcript()));
        }
        client.kill();
        QVERIFY(client.waitForFinished());

        SYNC_OK(sync());
        TREES_EQUAL();
        QCOMPARE(readFile(local(), QStringLiteral("big.bin")), big);
        QCOMPARE(readFile(serverFiles(), QStringLiteral("big.bin")), big);
    }

    // A run killed in a batch of small files, early or half-way: every file the journal
    // already records is whole on both sides (a record never claims more than was
    // transferred), and the next run brings the rest.
    void testKilledDuringSmallFileBatch_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<int>("arrivedBeforeKill");
        QTest::newRow("download, first file") << false << 1;
        QTest::newRow("download, half-way") << false << 150;
        QTest::newRow("upload, first file") << true << 1;
        QTest::newRow("upload, half-way") << true << 150;
    }

    void testKilledDuringSmallFileBatch()
    {
        QFETCH(bool, upload);
        QFETCH(int, arrivedBeforeKill);
        const QString sending = upload ? local() : serverFiles();
        const QString receiving = upload ? serverFiles() : local();
        QMap<QString, QByteArray> files;
        for (int i = 0; i < 300; ++i) {
            const QString name = QStringLiteral("d%1/f%2.bin").arg(i % 3).arg(i);
            files.insert(name, randomBytes(1024 + i * 7));
            QVERIFY(writeFile(sending, name, files.value(name)));
        }

        QProcess client;
        client.start(clientPath(), clientArguments());
        QVERIFY(client.waitForStarted());
        QDeadlineTimer deadline(120000);
        const auto arrived = [&] {
            int count = 0;
            for (auto it = files.cbegin(); it != files.cend(); ++it) {
                count += QFileInfo(receiving + QLatin1Char('/') + it.key()).size() == it.value().size();
            }
            return count;
        };
        while (arrived() < arrivedBeforeKill && !deadline.hasExpired() && client.state() == QProcess::Running) {
            client.waitForFinished(5);
        }
        if (client.state() != QProcess::Running) {
            const ClientRun run{client.exitCode(), client.readAllStandardOutput(), client.readAllStandardError()};
            QFAIL(qPrintable("the run ended before the kill\n" + run.transcript()));
        }
        client.kill();
        QVERIFY(client.waitForFinished());

        const QStringList journals = QDir(local()).entryList({QStringLiteral(".sync_*.db")}, QDir::Files | QDir::Hidden);
        QCOMPARE(journals.size(), 1);
        {
            SyncJournalDb journal(local() + QLatin1Char('/') + journals.first());
            QStringList overclaimed;
            int recorded = 0;
            QVERIFY(journal.getFilesBelowPath({}, [&](const SyncJournalFileRecord &record) {
                if (record.isDirectory()) {
                    return;
                }
                ++recorded;
                const QByteArray expected = files.value(record.path());
                if (record._fileSize != expected.size() || readFile(local(), record.path()) != expected
                    || readFile(serverFiles(), record.path()) != expected) {
                    overclaimed.append(record.path());
                }
            }));
            QVERIFY2(overclaimed.isEmpty(), qPrintable(overclaimed.join(QLatin1Char('\n'))));
            QVERIFY(recorded < files.size());
        }

        SYNC_OK(sync());
        TREES_EQUAL();
        QCOMPARE(syncedTree(local()).size(), files.size() + 3); // the files and their three folders
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QCOMPARE(readFile(receiving, it.key()), it.value());
        }
    }

    // A folder moved on one side while a file below it changed on the other, and the run
    // killed at one of its steps: the next run looks at the moved folders again and brings
    // the change across, and nothing edited is lost. Once a server change is in, a further
    // run lists no folder below the moved one.
    void testKilledDuringFolderMove_data()
    {
        QTest::addColumn<bool>("movedLocally");
        QTest::addColumn<QByteArray>("method"); // empty: the run is not killed
        QTest::addColumn<QString>("pathGlob");
        QTest::newRow("moved here, not killed") << true << QByteArray() << QString();
        QTest::newRow("moved here, killed at the move") << true << QByteArray("MOVE") << QStringLiteral("*/docs");
        QTest::newRow("moved here, killed at the download") << true << QByteArray("GET") << QStringLiteral("*/data.bin");
        QTest::newRow("moved on the server, not killed") << false << QByteArray() << QString();
        QTest::newRow("moved on the server, killed at the upload") << false << QByteArray("PUT") << QStringLiteral("*/data.bin");
    }

    void testKilledDuringFolderMove()
    {
        QFETCH(bool, movedLocally);
        QFETCH(QByteArray, method);
        QFETCH(QString, pathGlob);
        ServerFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.server().errorString()));
        const QStringList arguments{"--non-interactive", "--logdebug", "-u", "alice", "-p", "secret", local(),
                                    fixture.server().url().toString()};
        QVERIFY(buildTree(fixture.files(), {{"docs/top.txt", "top"},
                                            {"docs/work/data.bin", randomBytes(2000)},
                                            {"docs/work/notes.txt", "notes"}}));
        SYNC_OK(runClient(arguments));

        const QString moving = movedLocally ? local() : fixture.files();
        const QString editing = movedLocally ? fixture.files() : local();
        const QByteArray edited = randomBytes(3000);
        QVERIFY(QDir().rename(moving + QStringLiteral("/docs"), moving + QStringLiteral("/photos")));
        QVERIFY(writeFile(editing, QStringLiteral("docs/work/data.bin"), edited));

        if (!method.isEmpty()) {
            runKilledAt(fixture, arguments, method, pathGlob);
            if (QTest::currentTestFailed()) {
                return;
            }
        }
        SYNC_OK(runClient(arguments));

        const auto serverTree = syncedTree(fixture.files());
        QCOMPARE(serverTree.value(QStringLiteral("photos/work/data.bin")), edited);
        QCOMPARE(serverTree.value(QStringLiteral("photos/work/notes.txt")), QByteArray("notes"));
        QCOMPARE(serverTree.value(QStringLiteral("photos/top.txt")), QByteArray("top"));
        QCOMPARE(readFile(local(), QStringLiteral("photos/work/data.bin")), edited);
        QVERIFY(!serverTree.contains(QStringLiteral("docs/")));
        QVERIFY(!QFile::exists(local() + QStringLiteral("/docs")));

        fixture.state().clearRequests();
        SYNC_OK(runClient(arguments));
        QStringList listed;
        for (const auto &request : fixture.state().requests()) {
            if (request.method == "PROPFIND" && request.path.contains(QLatin1String("/photos/"))) {
                listed.append(request.path);
            }
        }
        // An upload changes its folder's ETag on the server: the run after it lists that
        // folder once more.
        QVERIFY2(listed.isEmpty() || !movedLocally, qPrintable(listed.join(QLatin1Char('\n'))));
        // A run killed before the file's record was written may keep the unedited local
        // copy as a conflict copy, which stays local.
        auto localTree = syncedTree(local());
        localTree.removeIf([](const auto &entry) { return entry.key().contains(QLatin1String("(conflicted copy")); });
        const QString d = differences(localTree, syncedTree(fixture.files()));
        QVERIFY2(d.isEmpty(), qPrintable(d));
        // No record is left at the old place, not even of a run killed before the moved
        // folder was done.
        QCOMPARE(recordedPaths(), QStringList(syncedTree(fixture.files()).keys()));
    }

    // A 5 MB listing of 200,000 nested entries without a name (five hrefs, all the listed
    // folder's) ends the run in seconds with one error; the rest of the tree syncs. Each
    // entry was an error item of its own, worked off for many minutes.
    void testListingOfNamelessEntriesFailsAtOnce()
    {
        ServerFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.server().errorString()));
        QVERIFY(buildTree(fixture.files(), { { "evil/", "" }, { "good.txt", "good" } }));
        const int nameless = 200000;
        FaultRule hostile;
        hostile.method = "PROPFIND";
        hostile.pathGlob = QStringLiteral("*/evil");
        hostile.status = 207;
        hostile.body = namelessListing("/remote.php/dav/files/alice/evil/", nameless);
        fixture.state().addFault(hostile);

        // Generous for a loaded machine; the nameless entries took ten minutes and more.
        const int limitMs = 120000;
        const ClientRun run = runClient(
            { "--non-interactive", "-u", "alice", "-p", "secret", local(), fixture.server().url().toString() }, {},
            limitMs);
        QVERIFY2(run.exitCode == 1,
            qPrintable(
                QStringLiteral("not ended within %1 s, or not failed\n").arg(limitMs / 1000) + run.transcript()));
        // One error, logged once (the log quotes the empty name as \"\").
        const QString output = QString::fromUtf8(run.out + run.err);
        QVERIFY2(output.contains(QStringLiteral("The server lists %1 entries named").arg(nameless - 1)),
            qPrintable(run.transcript()));
        QCOMPARE(output.count(QStringLiteral("not a valid file name")), 1);
        QCOMPARE(readFile(local(), QStringLiteral("good.txt")), QByteArray("good"));
        QVERIFY(QFileInfo(local() + QStringLiteral("/evil")).isDir());
    }

    // A file the server refuses fails alone; the rest syncs, and the next run brings it.
    void testRefusedFileFailsAlone_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("insufficient storage") << 507;
        QTest::newRow("forbidden") << 403;
    }

    void testRefusedFileFailsAlone()
    {
        QFETCH(int, status);
        ServerFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.server().errorString()));
        QUrl url = fixture.server().url();
        FaultRule refusal;
        refusal.method = "PUT";
        refusal.pathGlob = QStringLiteral("*/refused.txt");
        refusal.status = status;
        refusal.times = 1;
        fixture.state().addFault(refusal);

        QVERIFY(buildTree(local(), {{"one.txt", "1"}, {"refused.txt", "refused"}, {"two.txt", "2"}}));
        const QStringList arguments{"--non-interactive", "--logdebug", "-u", "alice", "-p", "secret", local(), url.toString()};

        const ClientRun first = runClient(arguments);
        const QString missing = missingFeature(first);
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("the sync library cannot do this: ") + missing));
        QVERIFY2(first.exitCode == 1, qPrintable(first.transcript()));
        QCOMPARE(readFile(fixture.files(), QStringLiteral("one.txt")), QByteArray("1"));
        QCOMPARE(readFile(fixture.files(), QStringLiteral("two.txt")), QByteArray("2"));
        QVERIFY(!QFile::exists(fixture.files() + QStringLiteral("/refused.txt")));
        QCOMPARE(readFile(local(), QStringLiteral("refused.txt")), QByteArray("refused"));

        // As if the refused file's wait in the error blacklist had passed.
        const QStringList journals = QDir(local()).entryList({QStringLiteral(".sync_*.db")}, QDir::Files | QDir::Hidden);
        QCOMPARE(journals.size(), 1);
        {
            SyncJournalDb journal(local() + QLatin1Char('/') + journals.first());
            auto entry = journal.errorBlacklistEntry(QStringLiteral("refused.txt"));
            QVERIFY(entry.isValid());
            entry._lastTryTime -= entry._ignoreDuration;
            journal.setErrorBlacklistEntry(entry);
        }

        const ClientRun second = runClient(arguments);
        QVERIFY2(second.exitCode == 0, qPrintable(second.transcript()));
        const QString d = differences(syncedTree(local()), syncedTree(fixture.files()));
        QVERIFY2(d.isEmpty(), qPrintable(d));
    }

    // The list given with --exclude must be a file the client can read: otherwise the run
    // would upload what the user meant to keep local. It stops before it syncs anything.
    void testUnusableExcludeListStopsTheRun_data()
    {
        QTest::addColumn<QString>("list"); // relative to a folder of its own
        QTest::addColumn<QString>("kind"); // "missing", "folder" or "unreadable"
        QTest::addColumn<QString>("sentence"); // "%1": the list's path
        QTest::newRow("missing") << "exclude.lst" << "missing" << "The exclude list '%1' does not exist.";
        QTest::newRow("missing, non-ASCII")
            << "\u00dcbersicht/\u65e5\u672c\u8a9e e\u0301te\u0301 \U0001F389.lst" << "missing"
            << "The exclude list '%1' does not exist.";
        QTest::newRow("folder") << "\u00e9t\u00e9" << "folder" << "The exclude list '%1' is a folder, not a file.";
        QTest::newRow("unreadable") << "\u00dcbersicht.lst" << "unreadable"
                                    << "The exclude list '%1' cannot be read: Permission denied.";
    }

    void testUnusableExcludeListStopsTheRun()
    {
        QFETCH(QString, list);
        QFETCH(QString, kind);
        QFETCH(QString, sentence);
        TemporaryTree lists;
        const QString path = lists.file(list);
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == QLatin1String("unreadable")) {
            QVERIFY(writeFile(lists.path(), list, "*.tmp\n"));
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        }
        QVERIFY(writeFile(local(), QStringLiteral("up.txt"), "up"));

        const ClientRun run = runClientUnprivileged(clientArguments({ "--exclude", path }), { local(), lists.path() });
        QVERIFY2(run.crashReport().isEmpty(), qPrintable(run.transcript()));
        QVERIFY2(run.exitCode == 1, qPrintable(run.transcript()));
        QCOMPARE(QString::fromLocal8Bit(run.err), sentence.arg(path) + u'\n');
        QVERIFY(!QFile::exists(serverFiles() + QStringLiteral("/up.txt")));
    }

    // An unreadable file or folder fails alone, with the system's reason; a pipe, a socket or
    // a device in the folder is skipped as not a regular file. Everything else goes up, and the
    // run ends with 1 while the unreadable entries wait. In folders at every depth of names
    // outside ASCII.
    void testEntriesTheClientCannotRead_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("top") << QString();
        QTest::newRow("non-ASCII")
            << QStringLiteral("\u00dcbersicht/\u65e5\u672c\u8a9e/e\u0301te\u0301/\u00e9t\u00e9/\U0001F389/");
    }

    void testEntriesTheClientCannotRead()
    {
        QFETCH(QString, folder);
        QVERIFY(buildTree(local(),
            { { folder + QStringLiteral("ok.txt"), "ok" }, { folder + QStringLiteral("secret \u00e9t\u00e9.txt"), "secret" },
                { folder + QStringLiteral("locked/inside.txt"), "inside" } }));
        const QString base = local() + u'/' + folder;
        QVERIFY(QFile::setPermissions(base + QStringLiteral("secret \u00e9t\u00e9.txt"), QFileDevice::WriteOwner));
        QVERIFY(QFile::setPermissions(base + QStringLiteral("locked"), QFileDevice::WriteOwner));
        QCOMPARE(::mkfifo(QFile::encodeName(base + QStringLiteral("pipe")).constData(), 0600), 0);
        QVERIFY(makeSocketFile(base + QStringLiteral("socket")));
        const bool withDevice = geteuid() == 0;
        if (withDevice) {
            // The null device's numbers: a device file that does nothing when opened.
            QCOMPARE(::mknod(QFile::encodeName(base + QStringLiteral("device")).constData(), S_IFCHR | 0600,
                         makedev(1, 3)),
                0);
        }

        const ClientRun run = runClientUnprivileged(clientArguments(), { local() });
        QVERIFY(QFile::setPermissions(base + QStringLiteral("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString output = QString::fromUtf8(run.out + run.err);
        QVERIFY2(run.crashReport().isEmpty(), qPrintable(run.transcript()));
        QVERIFY2(run.exitCode == 1, qPrintable(run.transcript()));
        QCOMPARE(readFile(serverFiles(), folder + QStringLiteral("ok.txt")), QByteArray("ok"));
        const QStringList notUp { "secret \u00e9t\u00e9.txt", "locked/inside.txt", "pipe", "socket", "device" };
        for (const QString &name : notUp) {
            QVERIFY2(!QFile::exists(serverFiles() + u'/' + folder + name), qPrintable(name));
        }
        // Each entry's item ends with the reason, in the system's words or the client's own.
        const auto reasonOf = [&output](const QString &name) {
            const QRegularExpression item(QStringLiteral("propagation of \"[^\"\n]*%1\" by [^\n]* error: \"([^\"\n]*)\"")
                                              .arg(QRegularExpression::escape(name)));
            return item.match(output).captured(1);
        };
        QCOMPARE(reasonOf(QStringLiteral("secret \u00e9t\u00e9.txt")), QStringLiteral("Permission denied"));
        QCOMPARE(reasonOf(QStringLiteral("locked")), QStringLiteral("Directory not accessible on client, permission denied"));
        for (const QString &name : { QStringLiteral("pipe"), QStringLiteral("socket"), QStringLiteral("device") }) {
            if (name != QLatin1String("device") || withDevice) {
                QCOMPARE(reasonOf(name), QStringLiteral("Not a regular file: pipes, sockets and devices are not synced."));
            }
        }
        QVERIFY2(!output.contains(QStringLiteral("WindowsError")), qPrintable(run.transcript()));
    }
};

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
