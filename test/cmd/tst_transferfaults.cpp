// The console client against the in-process test server where a transfer meets what real
// servers and networks do: a server that does not assemble chunks, an answer the connection
// loses after the server handled the request (the client sends it again), a body cut in the
// middle, a refusal of a new file with nothing at its name, a file another device makes
// where a new folder goes, and a folder the user removes or moves while a download into it
// is under way. The journal is read after
// the runs; each case ends with a run that has nothing left to do.

#include "consoleclient.h"
#include "serverfixture.h"
#include "syncjournaldb.h"
#include "syncjournalerrorblacklistrecord.h"
#include "syncjournalfilerecord.h"
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <functional>
#include <memory>

using namespace TDC;
using namespace TDC::Test;
using TDC::TestServer::FaultRule;
using TDC::TestServer::RecordedRequest;
using TDC::TestServer::ServerFixture;

namespace {

constexpr qsizetype chunkSize = 65536;

// The file a row works on: at the top for the plain name, two folders deep for the others.
QString rowPath(const QString &name, const QString &suffix)
{
    if (name.isEmpty()) {
        return QStringLiteral("file") + suffix;
    }
    return name + QStringLiteral("/deep/") + name + suffix;
}

// A fault hook that writes "theirs" at path as the request arrives, as another device would
// just then.
std::function<void(const TDC::TestServer::HttpRequest &)> theirFileAt(const QString &path)
{
    return [path](const TDC::TestServer::HttpRequest &) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("theirs");
        }
    };
}

} // namespace

class TestTransferFaults : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerFixture> _fixture;
    std::unique_ptr<TemporaryTree> _local;

    QString local() const { return _local->path(); }
    QString serverFiles() const { return _fixture->files(); }

    ClientRun sync(const QMap<QString, QByteArray> &environment = {})
    {
        return runClient({ "--non-interactive", "--logdebug", "-u", "alice", "-p", "secret", local(),
                             _fixture->server().url().toString() },
            environment, 120000);
    }

    std::unique_ptr<SyncJournalDb> journal() const
    {
        const QStringList journals
            = QDir(local()).entryList({ QStringLiteral(".sync_*.db") }, QDir::Files | QDir::Hidden);
        if (journals.size() != 1) {
            return {};
        }
        return std::make_unique<SyncJournalDb>(local() + QLatin1Char('/') + journals.first());
    }

    // The requests the server answered since the last clearRequests(), as "METHOD path".
    QStringList requestsSoFar() const
    {
        QStringList lines;
        for (const RecordedRequest &request : _fixture->state().requests()) {
            lines.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
        }
        return lines;
    }

    // A run with nothing to do: exit 0, no transfer, no deletion, both trees the same but for
    // conflict copies, which stay here unless the server asks for them.
    void verifySettled(const QMap<QString, QByteArray> &environment = {})
    {
        _fixture->state().clearRequests();
        const ClientRun run = sync(environment);
        QVERIFY2(run.exitCode == 0, qPrintable(run.transcript()));
        for (const QString &request : requestsSoFar()) {
            QVERIFY2(!request.startsWith(QLatin1String("PUT")) && !request.startsWith(QLatin1String("GET /remote"))
                    && !request.startsWith(QLatin1String("DELETE")) && !request.startsWith(QLatin1String("MOVE")),
                qPrintable(QStringLiteral("a settled run sent ") + request));
        }
        QMap<QString, QByteArray> here = syncedTree(local());
        here.removeIf([](const auto &entry) { return entry.key().contains(QLatin1String(" (conflicted copy ")); });
        const QStringList differences = compareTrees(here, syncedTree(serverFiles()));
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QLatin1Char('\n'))));
    }

private slots:
    void initTestCase() { isolateUserFolders(); }

    void init()
    {
        _fixture = std::make_unique<ServerFixture>();
        QVERIFY2(_fixture->start(), qPrintable(_fixture->server().errorString()));
        _local = std::make_unique<TemporaryTree>();
    }

    void cleanup()
    {
        _fixture.reset();
        _local.reset();
    }

    // A file of several chunks ends on the server whole, and only then in the journal:
    // by one PUT where the server does not announce chunking, by chunks where it does, even
    // when an earlier chunk's answer carries an ETag and a file id.
    void testLargeFileArrivesWhole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("assemblesChunks");
        addNameRows("plain WebDAV server", [](QTestData &row) { row << false; });
        addNameRows("first chunk answered with an ETag", [](QTestData &row) { row << true; });
    }

    void testLargeFileArrivesWhole()
    {
        QFETCH(QString, name);
        QFETCH(bool, assemblesChunks);
        const QString path = rowPath(name, QStringLiteral(".bin"));
        const QByteArray content = randomBytes(5 * chunkSize + 123);
        QVERIFY(writeFile(local(), path, content));
        _fixture->state().setAssemblesChunks(assemblesChunks);
        if (assemblesChunks) {
            FaultRule chunkEtag;
            chunkEtag.method = "PUT";
            chunkEtag.pathGlob = QStringLiteral("*-chunking-*-0");
            chunkEtag.headers = { { "ETag", "\"chunk-zero\"" }, { "TD-FileID", "00000999chunk" } };
            _fixture->state().addFault(chunkEtag);
        }
        // The first protocol, as for a server that announces only that one.
        const QMap<QString, QByteArray> environment { { "TANDREL_CHUNK_SIZE", QByteArray::number(chunkSize) },
            { "TANDREL_CHUNKING_NG", "0" } };

        const ClientRun run = sync(environment);
        QVERIFY2(run.exitCode == 0, qPrintable(run.transcript()));
        QCOMPARE(syncedTree(serverFiles()).keys(), syncedTree(local()).keys());
        QVERIFY(readFile(serverFiles(), path) == content);

        {
            const auto db = journal();
            QVERIFY(db);
            SyncJournalFileRecord record;
            QVERIFY(db->getFileRecord(path, &record) && record.isValid());
            QVERIFY2(!record._etag.isEmpty() && record._etag != "chunk-zero", record._etag.constData());
            QVERIFY(!record._fileId.isEmpty() && record._fileId != "00000999chunk");
            QCOMPARE(record._fileSize, content.size());
        }

        verifySettled(environment);
        QVERIFY(readFile(local(), path) == content);
    }

    // The answer to one request is lost after the server handled it, and the client sends
    // the request again: what the server holds by then decides, and the sync ends with
    // every version in place.
    void testResentRequest_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("pathGlob");
        QTest::addColumn<QString>("serverFile"); // suffix of a file the server has before
        QTest::addColumn<QString>("localChange"); // "new", "new large", "delete", "rename"
        QTest::addColumn<int>("runsToSettle");
        const auto rows = [](const char *variant, const QByteArray &method, const QString &glob,
                              const QString &serverFile, const QString &change, int runs) {
            addNameRows(variant, [=](QTestData &row) { row << method << glob << serverFile << change << runs; });
        };
        rows("MKCOL of the upload folder", "MKCOL", QStringLiteral("/remote.php/dav/uploads/*"), QString(),
            QStringLiteral("new large"), 1);
        rows("PUT of a chunk", "PUT", QStringLiteral("/remote.php/dav/uploads/*/00002"), QString(),
            QStringLiteral("new large"), 1);
        rows("MOVE of the assembled chunks", "MOVE", QStringLiteral("*/.file"), QString(), QStringLiteral("new large"),
            1);
        rows("PUT of a new file", "PUT", QStringLiteral("*.txt"), QString(), QStringLiteral("new"), 1);
        rows("DELETE", "DELETE", QStringLiteral("*.txt"), QStringLiteral(".txt"), QStringLiteral("delete"), 2);
        rows("MOVE of a renamed file", "MOVE", QStringLiteral("*.txt"), QStringLiteral(".txt"),
            QStringLiteral("rename"), 2);
        rows("GET cut eight times in the body", "GET", QStringLiteral("*.bin"), QStringLiteral(".bin"), QString(), 1);
    }

    void testResentRequest()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, method);
        QFETCH(QString, pathGlob);
        QFETCH(QString, serverFile);
        QFETCH(QString, localChange);
        QFETCH(int, runsToSettle);
        const QMap<QString, QByteArray> environment { { "TANDREL_CHUNK_SIZE", QByteArray::number(chunkSize) } };
        const QByteArray large = randomBytes(3 * chunkSize + 5);
        if (!serverFile.isEmpty()) {
            QVERIFY(writeFile(
                serverFiles(), rowPath(name, serverFile), serverFile == QLatin1String(".bin") ? large : "kept"));
        }
        if (!localChange.isEmpty() && !serverFile.isEmpty()) {
            const ClientRun first = sync(environment);
            QVERIFY2(first.exitCode == 0, qPrintable(first.transcript()));
        }
        if (localChange == QLatin1String("new")) {
            QVERIFY(writeFile(local(), rowPath(name, QStringLiteral(".txt")), "made here"));
        } else if (localChange == QLatin1String("new large")) {
            QVERIFY(writeFile(local(), rowPath(name, QStringLiteral(".bin")), large));
        } else if (localChange == QLatin1String("delete")) {
            QVERIFY(QFile::remove(local() + QLatin1Char('/') + rowPath(name, serverFile)));
        } else if (localChange == QLatin1String("rename")) {
            QVERIFY(QFile::rename(local() + QLatin1Char('/') + rowPath(name, serverFile),
                local() + QLatin1Char('/') + rowPath(name, QStringLiteral(" renamed.txt"))));
        }
        const QMap<QString, QByteArray> expected
            = localChange.isEmpty() ? syncedTree(serverFiles()) : syncedTree(local());

        FaultRule lostAnswer;
        lostAnswer.method = method;
        lostAnswer.pathGlob = pathGlob;
        if (method == "GET") {
            lostAnswer.truncateBodyAt = chunkSize / 4;
            lostAnswer.times = 8;
        } else {
            lostAnswer.dropAfterResponseBytes = 0;
            lostAnswer.times = 1;
        }
        _fixture->state().addFault(lostAnswer);

        QList<ClientRun> runs;
        for (int run = 0; run < runsToSettle; ++run) {
            runs.append(sync(environment));
        }
        QString transcripts;
        QByteArray output;
        for (const ClientRun &run : std::as_const(runs)) {
            transcripts += run.transcript() + QLatin1Char('\n');
            output += run.out + run.err;
        }
        QVERIFY2(runs.last().exitCode == 0, qPrintable(transcripts));
        // Nothing but this client wrote there: no run blames another device.
        QVERIFY2(!output.contains("another device"), qPrintable(transcripts));
        QCOMPARE(syncedTree(local()), expected);
        QCOMPARE(syncedTree(serverFiles()), expected);
        {
            const auto db = journal();
            QVERIFY(db);
            for (const QString &path : expected.keys()) {
                if (!path.endsWith(QLatin1Char('/'))) {
                    SyncJournalFileRecord record;
                    QVERIFY2(db->getFileRecord(path, &record) && record.isValid() && !record._etag.isEmpty(),
                        qPrintable(path));
                }
                QVERIFY2(!db->errorBlacklistEntry(path).isValid(), qPrintable(path));
            }
        }
        verifySettled(environment);
    }

    // A body cut every time fails the run as a network error: nothing waits in the blacklist,
    // and once the network is back the next run asks for the rest by range.
    void testDownloadCutEveryTime_data()
    {
        QTest::addColumn<QString>("name");
        addNameRows("cut every time");
    }

    void testDownloadCutEveryTime()
    {
        QFETCH(QString, name);
        const QString path = rowPath(name, QStringLiteral(".bin"));
        const QByteArray content = randomBytes(3 * chunkSize + 5);
        QVERIFY(writeFile(serverFiles(), path, content));
        FaultRule cut;
        cut.method = "GET";
        cut.pathGlob = QStringLiteral("*.bin");
        cut.truncateBodyAt = 1000;
        _fixture->state().addFault(cut);

        const ClientRun first = sync();
        QVERIFY2(first.exitCode == 1, qPrintable(first.transcript()));
        {
            const auto db = journal();
            QVERIFY(db);
            const SyncJournalErrorBlacklistRecord entry = db->errorBlacklistEntry(path);
            QVERIFY2(!entry.isValid() || entry._ignoreDuration == 0, qPrintable(entry._errorString));
        }

        _fixture->state().clearFaults();
        _fixture->state().clearRequests();
        const ClientRun second = sync();
        QVERIFY2(second.exitCode == 0, qPrintable(second.transcript()));
        QVERIFY(readFile(local(), path) == content);
        bool resumed = false;
        for (const RecordedRequest &request : _fixture->state().requests()) {
            resumed = resumed || (request.method == "GET" && request.headers.value("Range").startsWith("bytes="));
        }
        QVERIFY2(resumed, qPrintable(requestsSoFar().join(QLatin1Char('\n'))));
        verifySettled();
    }

    // Another device removed a folder; while this run brings a new file down, before it removes
    // the folder here, the user moves another synced folder into it. The moved folder's files
    // are older than the run, but they are the user's: none goes with the removed folder, and
    // the next runs take the move to the server.
    void testFolderMovedIntoARemovedFolderDuringTheRun_data()
    {
        QTest::addColumn<QString>("name");
        addNameRows();
    }

    void testFolderMovedIntoARemovedFolderDuringTheRun()
    {
        QFETCH(QString, name);
        const QString removed = name.isEmpty() ? QStringLiteral("removed") : name + QStringLiteral(" removed");
        const QString moved = name.isEmpty() ? QStringLiteral("moved") : name + QStringLiteral(" moved");
        QVERIFY(writeFile(local(), removed + QStringLiteral("/old.txt"), "theirs to remove"));
        QVERIFY(writeFile(local(), moved + QStringLiteral("/deep/") + moved + QStringLiteral(".txt"), "mine, deep"));
        QVERIFY(writeFile(local(), moved + QStringLiteral("/top.txt"), "mine, on top"));
        const ClientRun first = sync();
        QVERIFY2(first.exitCode == 0, qPrintable(first.transcript()));

        QVERIFY(QDir(serverFiles() + QLatin1Char('/') + removed).removeRecursively());
        QVERIFY(writeFile(serverFiles(), QStringLiteral("new.txt"), "new there"));
        FaultRule during;
        during.method = "GET";
        during.pathGlob = QStringLiteral("*/new.txt");
        during.times = 1;
        const QString here = local() + QLatin1Char('/');
        during.hook = [here, removed, moved](const TDC::TestServer::HttpRequest &) {
            QDir().rename(here + moved, here + removed + QLatin1Char('/') + moved);
        };
        _fixture->state().addFault(during);

        for (int run = 0; run < 3 && syncedTree(local()) != syncedTree(serverFiles()); ++run) {
            const ClientRun next = sync();
            QVERIFY2(next.exitCode == 0 || run == 0, qPrintable(next.transcript()));
        }
        const QString place = removed + QLatin1Char('/') + moved;
        const QMap<QString, QByteArray> expected{{QStringLiteral("new.txt"), "new there"},
                                                 {removed + QLatin1Char('/'), {}},
                                                 {place + QLatin1Char('/'), {}},
                                                 {place + QStringLiteral("/deep/"), {}},
                                                 {place + QStringLiteral("/deep/") + moved + QStringLiteral(".txt"), "mine, deep"},
                                                 {place + QStringLiteral("/top.txt"), "mine, on top"}};
        QCOMPARE(syncedTree(local()), expected);
        QCOMPARE(syncedTree(serverFiles()), expected);
        verifySettled();
    }

    // The user moves a folder and swaps two of its files, all of one size and time, and another
    // device makes the same folder move just before this run's MOVE: the source's 404 is the
    // move done, the records go along with it, and the swap goes up in the same run.
    void testFolderMoveAnotherDeviceMadeMeanwhile_data()
    {
        QTest::addColumn<QString>("name");
        addNameRows();
    }

    void testFolderMoveAnotherDeviceMadeMeanwhile()
    {
        QFETCH(QString, name);
        const QString from = name.isEmpty() ? QStringLiteral("folder") : name;
        const QString to = from + QStringLiteral(" moved");
        const QDateTime second = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        QVERIFY(writeFile(serverFiles(), from + QStringLiteral("/x.txt"), "xxxxx", second));
        QVERIFY(writeFile(serverFiles(), from + QStringLiteral("/y.txt"), "yyyyy", second));
        const ClientRun first = sync();
        QVERIFY2(first.exitCode == 0, qPrintable(first.transcript()));

        const QString here = local() + QLatin1Char('/') + to;
        QVERIFY(QDir().rename(local() + QLatin1Char('/') + from, here));
        QVERIFY(QDir().rename(here + QStringLiteral("/x.txt"), here + QStringLiteral("/t.txt")));
        QVERIFY(QDir().rename(here + QStringLiteral("/y.txt"), here + QStringLiteral("/x.txt")));
        QVERIFY(QDir().rename(here + QStringLiteral("/t.txt"), here + QStringLiteral("/y.txt")));
        FaultRule sameMove;
        sameMove.method = "MOVE";
        sameMove.pathGlob = QStringLiteral("*/") + from;
        sameMove.times = 1;
        const QString there = serverFiles() + QLatin1Char('/');
        sameMove.hook = [there, from, to](const TDC::TestServer::HttpRequest &) { QDir().rename(there + from, there + to); };
        _fixture->state().addFault(sameMove);

        const ClientRun run = sync();
        QVERIFY2(run.exitCode == 0, qPrintable(run.transcript()));
        const QMap<QString, QByteArray> expected{
            {to + QLatin1Char('/'), {}}, {to + QStringLiteral("/x.txt"), "yyyyy"}, {to + QStringLiteral("/y.txt"), "xxxxx"}};
        QCOMPARE(syncedTree(serverFiles()), expected);
        QCOMPARE(syncedTree(local()), expected);
        verifySettled();
    }

    // The user removes or moves a folder while a file another device made in it comes down:
    // nothing is blamed on the server or held back, nothing of the download is left, and the
    // sync ends as for that change made before the run: a removed folder comes back with the
    // new file alone, a moved one takes it along.
    void testFolderChangedDuringDownload_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("deep");
        QTest::addColumn<bool>("moved");
        addNameRows("removed at the top", [](QTestData &row) { row << false << false; });
        addNameRows("removed deep", [](QTestData &row) { row << true << false; });
        addNameRows("moved deep", [](QTestData &row) { row << true << true; });
    }

    void testFolderChangedDuringDownload()
    {
        QFETCH(QString, name);
        QFETCH(bool, deep);
        QFETCH(bool, moved);
        const QString top = name.isEmpty() ? QStringLiteral("folder") : name;
        const QString folder = deep ? top + QStringLiteral("/deep/") + top : top;
        const QString movedFolder = top + QStringLiteral("/moved ") + top;
        const QByteArray content = randomBytes(3 * chunkSize + 5);
        QVERIFY(writeFile(local(), folder + QStringLiteral("/old.txt"), "synced"));
        const ClientRun first = sync();
        QVERIFY2(first.exitCode == 0, qPrintable(first.transcript()));

        QVERIFY(writeFile(serverFiles(), folder + QStringLiteral("/new.bin"), content));
        FaultRule change;
        change.method = "GET";
        change.pathGlob = QStringLiteral("*/new.bin");
        change.times = 1;
        const QString here = local() + QLatin1Char('/');
        change.hook = [here, folder, movedFolder, moved](const TDC::TestServer::HttpRequest &) {
            if (moved) {
                QDir().rename(here + folder, here + movedFolder);
            } else {
                QDir(here + folder).removeRecursively();
            }
        };
        _fixture->state().addFault(change);

        const ClientRun run = sync();
        QVERIFY2(run.exitCode == 0, qPrintable(run.transcript()));
        const QString theirs = (moved ? movedFolder : folder) + QStringLiteral("/new.bin");
        const QMap<QString, QByteArray> expected = syncedTree(serverFiles());
        QCOMPARE(expected.value(theirs), content);
        QCOMPARE(expected.contains((moved ? movedFolder : folder) + QStringLiteral("/old.txt")), moved);
        QCOMPARE(syncedTree(local()), expected);
        {
            const auto db = journal();
            QVERIFY(db);
            QVERIFY2(!db->errorBlacklistEntry(folder + QStringLiteral("/new.bin")).isValid(),
                qPrintable(db->errorBlacklistEntry(folder + QStringLiteral("/new.bin"))._errorString));
        }
        verifySettled();
    }

    // Another device makes a file where this run makes a new folder, just before its MKCOL:
    // the 405 is not held against the folder, and the next run keeps both, the folder as its
    // conflicted copy here.
    void testNewFolderWhereAFileCameMeanwhile_data()
    {
        QTest::addColumn<QString>("name");
        addNameRows();
    }

    void testNewFolderWhereAFileCameMeanwhile()
    {
        QFETCH(QString, name);
        const QString leaf = QStringLiteral("new ") + (name.isEmpty() ? QStringLiteral("folder") : name);
        const QString folder = name.isEmpty() ? leaf : name + QStringLiteral("/deep/") + leaf;
        QVERIFY(writeFile(local(), folder + QStringLiteral("/inside.txt"), "ours"));
        FaultRule theirs;
        theirs.method = "MKCOL";
        theirs.pathGlob = QStringLiteral("*/") + leaf;
        theirs.times = 1;
        theirs.hook = theirFileAt(serverFiles() + QLatin1Char('/') + folder);
        _fixture->state().addFault(theirs);

        const ClientRun run = sync();
        QVERIFY2(run.exitCode == 0, qPrintable(run.transcript()));
        QCOMPARE(readFile(serverFiles(), folder), QByteArray("theirs"));
        const QMap<QString, QByteArray> here = syncedTree(local());
        QCOMPARE(here.value(folder), QByteArray("theirs"));
        // Ours in the folder's conflicted copy, which stays here as conflict copies do.
        QVERIFY2(here.values().contains("ours"), qPrintable(QStringList(here.keys()).join(QLatin1Char('\n'))));
        verifySettled();
    }

    // A new file refused with 412: when the server holds nothing at the name, the run says
    // the server refused it and the file waits before the next try; when another device
    // made a file there meanwhile, the run says so and the next one keeps both.
    void testNewFileRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("takenMeanwhile");
        addNameRows("nothing at the name", [](QTestData &row) { row << false; });
        addNameRows("made by another device", [](QTestData &row) { row << true; });
    }

    void testNewFileRefused()
    {
        QFETCH(QString, name);
        QFETCH(bool, takenMeanwhile);
        const QString path = rowPath(name, QStringLiteral(".txt"));
        QVERIFY(writeFile(local(), path, "ours"));
        FaultRule refusal;
        refusal.method = "PUT";
        refusal.pathGlob = QStringLiteral("*.txt");
        refusal.status = 412;
        if (takenMeanwhile) {
            refusal.times = 1;
            refusal.hook = theirFileAt(serverFiles() + QLatin1Char('/') + path);
        }
        _fixture->state().addFault(refusal);

        const ClientRun first = sync();
        const QString output = QString::fromUtf8(first.out + first.err);
        const QString taken = QStringLiteral("another device created");
        const QString refused = QStringLiteral("The server refused the upload of");
        QVERIFY2(output.contains(takenMeanwhile ? taken : refused), qPrintable(first.transcript()));
        QVERIFY2(!output.contains(takenMeanwhile ? refused : taken), qPrintable(first.transcript()));

        if (takenMeanwhile) {
            const ClientRun second = sync();
            QVERIFY2(second.exitCode == 0, qPrintable(second.transcript()));
            QCOMPARE(readFile(serverFiles(), path), QByteArray("theirs"));
            const QList<QByteArray> contents = syncedTree(local()).values();
            QVERIFY(contents.contains("ours") && contents.contains("theirs"));
            verifySettled();
            return;
        }

        QVERIFY2(first.exitCode == 1, qPrintable(first.transcript()));
        {
            const auto db = journal();
            QVERIFY(db);
            const SyncJournalErrorBlacklistRecord entry = db->errorBlacklistEntry(path);
            QVERIFY(entry.isValid());
            QCOMPARE(entry._errorString,
                QStringLiteral("The server refused the upload of \"%1\" (HTTP 412) though it holds no file of "
                               "that name; it is tried again later.")
                    .arg(path));
            QVERIFY2(entry._ignoreDuration > 0, qPrintable(QString::number(entry._ignoreDuration)));
        }
        // While it waits, no run sends it.
        _fixture->state().clearRequests();
        const ClientRun waiting = sync();
        for (const RecordedRequest &request : _fixture->state().requests()) {
            QVERIFY2(request.method != "PUT", qPrintable(waiting.transcript()));
        }

        // Once the server takes it and the wait is over, it goes up.
        _fixture->state().clearFaults();
        {
            const auto db = journal();
            auto entry = db->errorBlacklistEntry(path);
            entry._lastTryTime -= entry._ignoreDuration;
            db->setErrorBlacklistEntry(entry);
        }
        const ClientRun last = sync();
        QVERIFY2(last.exitCode == 0, qPrintable(last.transcript()));
        QCOMPARE(readFile(serverFiles(), path), QByteArray("ours"));
        verifySettled();
    }
};

QTEST_GUILESS_MAIN(TestTransferFaults)
#include "tst_transferfaults.moc"
