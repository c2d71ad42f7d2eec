/*
 * Runs the solver for case clashes against a real test server, journal and local folder, and
 * checks what it leaves on each side. A Clash sets up the starting state and owns the
 * collaborators; a test may then bend the server, by changing its disk, its metadata or by a fault
 * rule, before it calls the solver. Signal spies are attached before that call and the test waits
 * on them, since the answers come over the network. The outcome is then read from the solver's
 * flag and text, the server's files and recorded requests, the journal record and the local files.
 */
#include "caseclashconflictsolver.h"
#include "conflictrecord.h"
#include "journalfixture.h"
#include "serverfixture.h"
#include "syncjournaldb.h"
#include "testserveraccount.h"
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

using namespace TDC;
using namespace TDC::Test;

namespace {

// Relative to the local folder. start() stores the record under this path and hasRecord() looks it
// up by it, so both must use the same spelling.
const QString clashCopy = QStringLiteral("dir/File (case clash from 2024-05-01 123000).txt");

// Creates missing parent folders first, so a caller may name a path in a folder that does not
// exist yet. An existing file is replaced. A failed open or a short write gives false.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// A file that can't be opened reads as an empty array, so comparing the result with expected
// contents also fails when the file is missing.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Requests of method (the server records every request).
int countOf(TestServer::ServerFixture &server, const QByteArray &method)
{
    int count = 0;
    for (const auto &request : server.state().requests()) {
        count += request.method == method ? 1 : 0;
    }
    return count;
}

// A case clash in a folder synced to remoteFolder on the test server: the server holds
// dir/File.txt, the local folder dir/file.txt and the clash copy of dir/File.txt with
// its record, as propagation leaves them.
class Clash
{
public:
    // remoteFolder needs a slash at both ends, because serverPath() joins it to the path without
    // adding any: "/Remote/" and "dir/File.txt" give "/Remote/dir/File.txt" below the server's
    // files.
    explicit Clash(const QString &remoteFolder = QStringLiteral("/"))
        : journal(journals.openJournal())
        , remoteFolder(remoteFolder)
    {
    }

    // Has to succeed before solver is used, which is null until then. The server comes first
    // because the account is made from it, and the solver last because it takes the account and
    // the journal. False means that some part of the setup failed, so callers wrap it in QVERIFY.
    bool start()
    {
        if (!server.start() || !journal->isOpen()) {
            return false;
        }
        account = accountOnTestServer(server.server());
        ConflictRecord record;
        record._path = clashCopy.toUtf8();
        record._basePath = "dir/File.txt";
        journal->setCaseConflictRecord(record);
        // The first path has the server's spelling, which is not written locally: on disk there
        // are dir/file.txt and the clash copy. The solver gets the journal as a raw pointer, so
        // the journal stays owned here.
        solver = std::make_unique<CaseClashConflictSolver>(local.path() + QStringLiteral("/dir/File.txt"),
                                                           local.path() + QLatin1Char('/') + clashCopy, remoteFolder,
                                                           local.path() + QLatin1Char('/'), account, journal.get());
        // The three contents differ so that a test can tell from the bytes which file ended up
        // where.
        return writeFile(serverPath(QStringLiteral("dir/File.txt")), "server")
            && writeFile(local.file(QStringLiteral("dir/file.txt")), "local")
            && writeFile(local.file(clashCopy), "clash copy, edited");
    }

    QString serverPath(const QString &path) const { return server.files() + remoteFolder + path; }
    bool hasRecord() { return journal->caseConflictRecordByPath(clashCopy).isValid(); }

    // The order of the members matters. journals precedes journal, whose initializer calls it, and
    // solver is last, so it is destroyed before the journal it points to and before the server.
    TestServer::ServerFixture server;
    JournalFixture journals;
    TemporaryTree local;
    std::unique_ptr<SyncJournalDb> journal;
    QString remoteFolder;
    AccountPtr account;
    std::unique_ptr<CaseClashConflictSolver> solver;
};

// Waits until the solver reported in one of its three ways.
bool settle(QSignalSpy &done, QSignalSpy &failed, QSignalSpy &allowed)
{
    // Runs the event loop while it waits, so that network replies and signals are delivered. Gives
    // false if nothing was reported within 20 seconds.
    return QTest::qWaitFor([&] { return done.count() + failed.count() + allowed.count() > 0; }, 20000);
}

} // namespace

// Each data row builds its own Clash, so servers, journals and folders are not shared between
// rows. The trash is found through the user's data location and outlives a row.
class TestCaseClashConflictSolver : public QObject
{
    Q_OBJECT

private slots:
    // Must come before any test, since renameIsDone() reads and deletes files in the trash below
    // the user's data location.
    void initTestCase() { isolateUserFolders(); }

    // What the server reports on the clashing file decides whether it may be renamed.
    void permissionCheck_data()
    {
        // With "-" the metadata is not touched at all, which is different from writing a
        // permission string.
        QTest::addColumn<QString>("permissions"); // "-" leaves the file's own
        QTest::addColumn<int>("answer"); // a status forced on the PROPFIND; 207 with no permissions; -1 drops it
        QTest::addColumn<bool>("missing"); // the file is not on the server
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("text");
        const QString noPermission =
            QStringLiteral("You don't have the permission to rename this file. Please ask the author of the file to rename it.");
        // N and V are both needed: taking V away (RGDNW) or N away (RGDVW) turns the same set of
        // letters into a refusal.
        QTest::newRow("rename and move") << "RGDNVW" << 0 << false << true << "";
        QTest::newRow("rename only") << "RGDNW" << 0 << false << false << noPermission;
        QTest::newRow("move only") << "RGDVW" << 0 << false << false << noPermission;
        QTest::newRow("empty letters") << "" << 0 << false << false << noPermission;
        // A missing answer on permissions counts as allowed if the server replied properly or has
        // no such file. An error or a lost connection counts as refused, as the next rows show.
        QTest::newRow("no permissions reported") << "-" << 207 << false << true << "";
        QTest::newRow("not on the server") << "-" << 0 << true << true << "";
        QTest::newRow("server error") << "-" << 500 << false << false << "Failed to fetch permissions with error 500";
        // No HTTP status ever arrives on a dropped connection, hence the 0 in the text where the
        // row above has 500.
        QTest::newRow("dropped") << "-" << -1 << false << false << "Failed to fetch permissions with error 0";
    }

    void permissionCheck()
    {
        QFETCH(QString, permissions);
        QFETCH(int, answer);
        QFETCH(bool, missing);
        QFETCH(bool, allowed);
        QFETCH(QString, text);
        Clash clash;
        QVERIFY(clash.start());
        if (permissions != QLatin1String("-")) {
            // These rows have answer 0, so no fault stands in for the server's own PROPFIND reply.
            clash.server.state().files(QStringLiteral("alice"))->updateMetadata(
                {QStringLiteral("dir"), QStringLiteral("File.txt")}, [&](TestServer::EntryMetadata &meta) {
                    meta.properties.insert(QStringLiteral("{http://tandrel.org/ns}permissions"), permissions);
                });
        }
        if (missing) {
            QVERIFY(QFile::remove(clash.serverPath(QStringLiteral("dir/File.txt"))));
        }
        TestServer::FaultRule rule;
        rule.method = "PROPFIND";
        if (answer == 207) {
            rule.status = 207;
            // A well-formed multistatus that lists only an etag. The request succeeds, yet the
            // permissions property is absent from it.
            rule.body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response>"
                        "<d:href>/remote.php/dav/files/alice/dir/File.txt</d:href><d:propstat><d:prop>"
                        "<d:getetag>\"e\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                        "</d:response></d:multistatus>";
        } else if (answer > 0) {
            rule.status = answer;
        } else if (answer < 0) {
            // Zero bytes cuts the connection before even the status line is sent.
            rule.dropAfterResponseBytes = 0;
        }
        if (answer != 0) {
            clash.server.state().addFault(rule);
        }
        QSignalSpy allowedChanged(clash.solver.get(), &CaseClashConflictSolver::allowedToRenameChanged);

        clash.solver->checkIfAllowedToRename();
        // One check can emit the signal twice, as spaceCheck() counts, so the first emission need
        // not carry the final state.
        QVERIFY(QTest::qWaitFor([&] { return !allowedChanged.isEmpty(); }, 20000));
        QTest::qWait(20); // a second change comes at once, never later
        QCOMPARE(clash.solver->allowedToRename(), allowed);
        QCOMPARE(clash.solver->errorString(), text);
    }

    // The space check looks at the last part of the name asked for last; only U+0020
    // counts as a space.
    void spaceCheck_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("text");
        const QString taken = QStringLiteral(
            "Cannot rename file because a file with the same name already exists on the server. Please pick another name.");
        // In the rows that pass, the text is still the refusal left by solveConflict(): a passing
        // check does not clear it.
        QTest::newRow("plain") << "dir/taken.txt" << true << taken;
        QTest::newRow("leading") << " taken.txt" << false << "Filename contains leading spaces.";
        QTest::newRow("trailing") << "dir/taken.txt " << false << "Filename contains trailing spaces.";
        QTest::newRow("both") << " taken.txt " << false << "Filename contains leading and trailing spaces.";
        QTest::newRow("space in the folder only") << " dir/taken.txt" << true << taken;
        QTest::newRow("tab") << "\ttaken.txt" << true << taken;
    }

    void spaceCheck()
    {
        QFETCH(QString, name);
        QFETCH(bool, allowed);
        QFETCH(QString, text);
        Clash clash;
        QVERIFY(clash.start());
        QVERIFY(writeFile(clash.serverPath(name), "taken")); // the name is refused, the solver waits
        QSignalSpy allowedChanged(clash.solver.get(), &CaseClashConflictSolver::allowedToRenameChanged);
        // Gives the solver the name to look at. As that name is taken, the attempt ends in a
        // single change to "not allowed" and the solver can be asked again.
        clash.solver->solveConflict(name);
        QVERIFY(QTest::qWaitFor([&] { return allowedChanged.count() == 1; }, 20000));
        QVERIFY(!clash.solver->allowedToRename());

        clash.solver->checkIfAllowedToRename();
        // One change came from solveConflict() and the check adds two, which makes three. Waiting
        // for just the second would read the state halfway through.
        QVERIFY(QTest::qWaitFor([&] { return allowedChanged.count() == 3; }, 20000));
        QCOMPARE(clash.solver->allowedToRename(), allowed);
        QCOMPARE(clash.solver->errorString(), text);
    }

    // A rename that is done forgets the record and puts the clash copy, with any edits,
    // in the trash.
    void renameIsDone_data()
    {
        QTest::addColumn<QString>("remoteFolder");
        QTest::newRow("account root") << "/";
        QTest::newRow("server folder") << "/Remote/";
    }

    void renameIsDone()
    {
        QFETCH(QString, remoteFolder);
        Clash clash(remoteFolder);
        QVERIFY(clash.start());
        QSignalSpy done(clash.solver.get(), &CaseClashConflictSolver::done);
        QSignalSpy failed(clash.solver.get(), &CaseClashConflictSolver::failed);

        clash.solver->solveConflict(QStringLiteral("dir/File (2).txt"));
        // wait() counts only signals that arrive while it runs, so this relies on done coming from
        // the event loop and not from within solveConflict().
        QVERIFY(done.wait(20000));
        QVERIFY(failed.isEmpty());
        QVERIFY(!QFileInfo::exists(clash.serverPath(QStringLiteral("dir/File.txt"))));
        QCOMPARE(readFile(clash.serverPath(QStringLiteral("dir/File (2).txt"))), QByteArray("server"));
        const auto requests = clash.server.state().requests();
        const auto move = std::find_if(requests.cbegin(), requests.cend(), [](const auto &r) { return r.method == "MOVE"; });
        QVERIFY(move != requests.cend());
        // WebDAV lets a MOVE replace an existing target unless this header is F. It protects a
        // file that takes the name after the check.
        QCOMPARE(move->headers.value("Overwrite"), QByteArray("F"));
        QVERIFY(!clash.hasRecord());
        QVERIFY(!QFileInfo::exists(clash.local.file(clashCopy)));
        const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/");
        const QString name = QFileInfo(clashCopy).fileName();
        QCOMPARE(readFile(trash + QStringLiteral("files/") + name), QByteArray("clash copy, edited"));
        // The next row trashes a copy of the same name into the same trash. Both the file and its
        // .trashinfo entry have to go, or that name would still be in use.
        QVERIFY(QFile::remove(trash + QStringLiteral("files/") + name));
        QVERIFY(QFile::remove(trash + QStringLiteral("info/") + name + QStringLiteral(".trashinfo")));
        // The local file that caused the clash is no part of the rename and keeps its contents.
        QCOMPARE(readFile(clash.local.file(QStringLiteral("dir/file.txt"))), QByteArray("local"));
    }

    // Every way the rename can fail keeps the record and the copy, and the server file
    // where no MOVE was carried out. A name found taken is refused without done or failed, so that the user can
    // pick another; failures of the server or the connection end in failed.
    void renameFails_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("expectFailed");
        QTest::addColumn<bool>("moveSent");
        QTest::addColumn<QString>("text");
        const QString taken = QStringLiteral(
            "Cannot rename file because a file with the same name already exists on the server. Please pick another name.");
        const QString noConnection = QStringLiteral("Could not rename file. Please make sure you are connected to the server.");
        QTest::newRow("name taken") << "taken" << false << false << taken;
        // Here the check passes and the MOVE itself is turned down. It is still treated as a taken
        // name and not as a failure, so only moveSent differs from the row above.
        QTest::newRow("name taken meanwhile") << "race" << false << true << taken;
        // If the check of the new name gives no clear answer, the solver stops there and sends no
        // MOVE.
        QTest::newRow("name check dropped") << "checkDropped" << true << false << noConnection;
        QTest::newRow("name check server error") << "checkError" << true << false << noConnection;
        QTest::newRow("source gone") << "sourceGone" << true << false << "";
        QTest::newRow("move dropped") << "moveDropped" << true << true << noConnection;
    }

    void renameFails()
    {
        QFETCH(QString, scenario);
        QFETCH(bool, expectFailed);
        QFETCH(bool, moveSent);
        QFETCH(QString, text);
        Clash clash;
        QVERIFY(clash.start());
        const QString newName = QStringLiteral("dir/File (2).txt");
        const QString newOnServer = clash.serverPath(newName);
        TestServer::FaultRule rule; // every time: the network layer sends a request again after a drop
        if (scenario == QLatin1String("taken")) {
            QVERIFY(writeFile(newOnServer, "theirs"));
        } else if (scenario == QLatin1String("race")) {
            // The name is free when checked and taken just before the MOVE.
            rule.method = "PROPFIND";
            // The solver asks for the source file after it found the new name free and before it
            // sends the MOVE, so a hook on this request falls between the two. If that order
            // changes, the scenario no longer tests a race.
            rule.pathGlob = QStringLiteral("*/dir/File.txt");
            rule.hook = [newOnServer](const TestServer::HttpRequest &) { writeFile(newOnServer, "theirs"); };
        } else if (scenario == QLatin1String("checkDropped") || scenario == QLatin1String("checkError")) {
            rule.method = "PROPFIND";
            rule.pathGlob = QStringLiteral("*/dir/File (2).txt");
            if (scenario == QLatin1String("checkError")) {
                rule.status = 503;
            } else {
                rule.dropAfterResponseBytes = 0;
            }
        } else if (scenario == QLatin1String("sourceGone")) {
            QVERIFY(QFile::remove(clash.serverPath(QStringLiteral("dir/File.txt"))));
        } else if (scenario == QLatin1String("moveDropped")) {
            rule.method = "MOVE";
            rule.dropAfterResponseBytes = 0;
        }
        // An empty method means that the scenario needs no fault: "taken" and "sourceGone" only
        // change the server's disk.
        if (!rule.method.isEmpty()) {
            clash.server.state().addFault(rule);
        }
        QSignalSpy done(clash.solver.get(), &CaseClashConflictSolver::done);
        QSignalSpy failed(clash.solver.get(), &CaseClashConflictSolver::failed);
        QSignalSpy allowedChanged(clash.solver.get(), &CaseClashConflictSolver::allowedToRenameChanged);

        clash.solver->solveConflict(newName);
        // Any of the three signals ends the wait, so an unexpected outcome shows up in the checks
        // below and not as a timeout.
        QVERIFY(settle(done, failed, allowedChanged));
        QTest::qWait(50); // nothing else follows
        QVERIFY(done.isEmpty());
        QCOMPARE(failed.count(), expectFailed ? 1 : 0);
        // A refused name is announced by exactly one allowedToRenameChanged, with the flag then
        // false.
        if (!expectFailed) {
            QCOMPARE(allowedChanged.count(), 1);
            QVERIFY(!clash.solver->allowedToRename());
        }
        QCOMPARE(clash.solver->errorString(), text);
        QCOMPARE(countOf(clash.server, "MOVE") > 0, moveSent); // a dropped request may be sent again
        // A dropped MOVE answer leaves open whether the server moved the file.
        if (scenario != QLatin1String("sourceGone") && scenario != QLatin1String("moveDropped")) {
            QCOMPARE(readFile(clash.serverPath(QStringLiteral("dir/File.txt"))), QByteArray("server"));
            // Only "taken" and "race" put a file under the new name. It must still hold "theirs";
            // "server" would mean that the MOVE had overwritten it.
            if (QFileInfo::exists(newOnServer)) {
                QCOMPARE(readFile(newOnServer), QByteArray("theirs"));
            }
        }
        // Record and copy must survive together, so that the clash can still be found and solved
        // by a later attempt.
        QVERIFY(clash.hasRecord());
        QCOMPARE(readFile(clash.local.file(clashCopy)), QByteArray("clash copy, edited"));
    }
};

// The solver and its network requests need an event loop but no GUI, so a QCoreApplication is
// enough.
QTEST_GUILESS_MAIN(TestCaseClashConflictSolver)
#include "tst_caseclashconflictsolver.moc"
