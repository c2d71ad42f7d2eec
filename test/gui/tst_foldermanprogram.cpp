#include "guitestsupport.h"
#include "programsecrets.h"
#include "testserver.h"
#include "testutils.h"
#include "theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace TDC;
using Test::programPath;
using Test::storeProgramAppPassword;

namespace {
// A saved account with one folder: the local directory synced with the server folder target.
QByteArray accountWithFolder(const QString &id, const QUrl &url, const QString &user, const QString &alias,
                             const QString &localPath, const QString &target)
{
    return QStringLiteral("%1\\url=%2\n%1\\authType=webflow\n%1\\webflow_user=%3\n%1\\dav_user=%3\n%1\\version=13\n"
                          "%1\\Folders\\%4\\localPath=%5\n%1\\Folders\\%4\\targetPath=%6\n"
                          "%1\\Folders\\%4\\virtualFilesMode=off\n%1\\Folders\\%4\\version=2\n")
        .arg(id, url.toString(), user, alias, localPath, target)
        .toUtf8();
}

struct ServerAccount
{
    QTemporaryDir root;
    TestServer::Server server {root.path()};
    QString user;

    bool start(const QString &name, bool push)
    {
        user = name;
        server.state().addUser(user, "secret");
        server.state().addAppPassword(user, name.toUtf8() + "-app-password");
        if (!server.start()) {
            return false;
        }
        server.state().setPushEnabled(push); // announces the socket's address, known once started
        return true;
    }

    // The listings of the folder's server root alone, as the ETag checks make them.
    int rootChecks(const QString &target)
    {
        int count = 0;
        for (const auto &request : server.state().requests()) {
            if (request.method == "PROPFIND" && request.headers.value("Depth") == "0"
                && (request.path.endsWith(target) || request.path.endsWith(target + u'/'))) {
                ++count;
            }
        }
        return count;
    }
};

// The lines of the log that hold text, for failure messages.
QByteArray linesWith(const QByteArray &log, const QByteArray &text)
{
    QByteArrayList found;
    for (const QByteArray &line : log.split('\n')) {
        if (line.contains(text)) {
            found.append(line);
        }
    }
    return found.join('\n');
}

// True when a line holding later comes after the first line holding first.
bool lineFollows(const QByteArray &log, const QByteArray &first, const QByteArray &later)
{
    const qsizetype start = log.indexOf(first);
    return start >= 0 && log.indexOf(later, start) >= 0;
}

// The sync run lines of the log in their order: true for a start, false for an end.
QList<bool> runLines(const QByteArray &log)
{
    QList<bool> lines;
    for (const QByteArray &line : log.split('\n')) {
        if (line.contains(">========== Sync started for folder")) {
            lines.append(true);
        } else if (line.contains("<========== Sync finished for folder")) {
            lines.append(false);
        }
    }
    return lines;
}
} // namespace

// The program started with a configuration folder, logging to run.log there, and asked to quit
// when this ends.
struct RunningProgram
{
    QTemporaryDir runtime;
    QProcess process;

    void start(const QString &confDir)
    {
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.setProcessEnvironment(Test::environmentWith(
            {{"XDG_RUNTIME_DIR", runtime.path().toLocal8Bit()}, {"QT_QPA_PLATFORM", "offscreen"}}));
        process.start(programPath(), {QStringLiteral("--confdir"), confDir, QStringLiteral("--logfile"),
                                      confDir + QStringLiteral("/run.log"), QStringLiteral("--logflush")});
    }
    ~RunningProgram()
    {
        QProcess quit;
        quit.setProcessEnvironment(process.processEnvironment());
        quit.start(programPath(), {QStringLiteral("--quit")});
        quit.waitForFinished(60000);
        if (!process.waitForFinished(60000)) {
            process.kill();
        }
    }
};

// The folder manager as a user meets it: the program starts with folders of two accounts on two
// servers, syncs them one after another, picks up a server-side change of the account without
// push through the ETag poll and one of the account with push through the server's message,
// without polling that account. Local changes and office lock files come through the folder's
// watcher, long before any poll.
class TestFolderManProgram : public QObject
{
    Q_OBJECT

private slots:
    // The program writes below its home (its autostart entry among others): a home of the
    // test's own, never the user's.
    void initTestCase() { Test::isolateUserFolders(); }

    void testFoldersOfTwoAccounts()
    {
        ServerAccount polled;
        ServerAccount pushed;
        QVERIFY2(polled.start(QStringLiteral("alice"), false), qPrintable(polled.server.errorString()));
        QVERIFY2(pushed.start(QStringLiteral("bob"), true), qPrintable(pushed.server.errorString()));
        QTemporaryDir confDir;
        QVERIFY(storeProgramAppPassword(confDir.path(), polled.server.url(), polled.user, QStringLiteral("0"), "alice-app-password"));
        QVERIFY(storeProgramAppPassword(confDir.path(), pushed.server.url(), pushed.user, QStringLiteral("1"), "bob-app-password"));
        QVERIFY(Test::writeFile(polled.server.userRoot(polled.user), QStringLiteral("A/first.txt"), "a"));
        QVERIFY(Test::writeFile(pushed.server.userRoot(pushed.user), QStringLiteral("B/opening.txt"), "b"));

        QTemporaryDir local;
        const QString aliceDir = local.filePath(QStringLiteral("alice"));
        const QString bobDir = local.filePath(QStringLiteral("bob"));
        QVERIFY(QDir().mkpath(aliceDir) && QDir().mkpath(bobDir));
        // The shortest remote poll interval there is.
        QVERIFY(Test::writeFile(confDir.path(), QStringLiteral("varenta-solvane-kesh.cfg"),
                                Test::generalSettings() + "[Accounts]\nversion=13\n"
                                    + accountWithFolder("0", polled.server.url(), "alice", "A", aliceDir, "/A")
                                    + accountWithFolder("1", pushed.server.url(), "bob", "B", bobDir, "/B") + "\n["
                                    + Theme::instance()->appName().toUtf8() + "]\nremotePollInterval=5000\n"));
        const auto log = [&] { return Test::readFile(confDir.path(), QStringLiteral("run.log")); };
        RunningProgram program;
        program.start(confDir.path());
        QVERIFY(program.process.waitForStarted());

        // Both folders sync, one after the other.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(aliceDir + QStringLiteral("/first.txt"))
                                     && QFile::exists(bobDir + QStringLiteral("/opening.txt")),
                                 90000);
        QTRY_VERIFY_WITH_TIMEOUT(runLines(log()).count(false) >= 2, 30000);
        // From the first poll after the push connection is up, only one folder is polled. A run
        // that brought something is followed by one ETag check of its own, no poll: the count
        // of the pushed account's checks starts once that check is done.
        QTRY_VERIFY2_WITH_TIMEOUT(log().contains("Number of folders that don't use push notifications: 1"),
                                  linesWith(log(), "Number of folders").constData(), 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(lineFollows(log(), "Completed propagation of \"opening.txt\"",
                                              "/files/bob/B\" FINISHED"),
                                  linesWith(log(), "/files/bob/B").constData(), 30000);
        const int bobChecks = pushed.rootChecks(QStringLiteral("/B"));

        // A change on the server of the account without push comes through the ETag poll.
        const int aliceChecks = polled.rootChecks(QStringLiteral("/A"));
        QVERIFY(Test::writeFile(polled.server.userRoot(polled.user), QStringLiteral("A/polled.txt"), "p"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(aliceDir + QStringLiteral("/polled.txt")), 60000);
        QVERIFY(polled.rootChecks(QStringLiteral("/A")) > aliceChecks);

        // The other account was never polled meanwhile: its change comes with the push message.
        QCOMPARE(pushed.rootChecks(QStringLiteral("/B")), bobChecks);
        QVERIFY(Test::writeFile(pushed.server.userRoot(pushed.user), QStringLiteral("B/pushed.txt"), "q"));
        pushed.server.sendPushFrame(QStringLiteral("notify_file"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(bobDir + QStringLiteral("/pushed.txt")), 60000);
        QVERIFY(log().contains("reason=notify_file"));

        // Never two runs at once.
        const auto lines = runLines(log());
        QVERIFY(lines.size() >= 6);
        for (int i = 0; i < lines.size(); ++i) {
            QVERIFY2(lines[i] == (i % 2 == 0), linesWith(log(), "========== Sync").constData());
        }
    }

    void testLocalChangesAndOfficeLocks()
    {
        ServerAccount server;
        QVERIFY2(server.start(QStringLiteral("alice"), false), qPrintable(server.server.errorString()));
        QTemporaryDir confDir;
        QVERIFY(storeProgramAppPassword(confDir.path(), server.server.url(), server.user, QStringLiteral("0"), "alice-app-password"));
        const QString serverDir = server.server.userRoot(server.user) + QStringLiteral("/A");
        QVERIFY(Test::writeFile(serverDir, QStringLiteral("report.docx"), "report"));

        QTemporaryDir local;
        // Polls far apart: whatever reaches the server soon came through the watcher.
        QVERIFY(Test::writeFile(confDir.path(), QStringLiteral("varenta-solvane-kesh.cfg"),
                                Test::generalSettings() + "[Accounts]\nversion=13\n"
                                    + accountWithFolder("0", server.server.url(), "alice", "A", local.path(), "/A")
                                    + "\n[" + Theme::instance()->appName().toUtf8()
                                    + "]\nremotePollInterval=600000\n"));
        RunningProgram program;
        program.start(confDir.path());
        QVERIFY(program.process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(local.filePath(QStringLiteral("report.docx"))), 90000);

        QVERIFY(Test::writeFile(local.path(), QStringLiteral("saved.txt"), "saved"));
        QTRY_COMPARE_WITH_TIMEOUT(Test::readFile(serverDir, QStringLiteral("saved.txt")), QByteArray("saved"), 30000);

        const auto lock = [&] {
            return server.server.state().files(server.user)->metadata({QStringLiteral("A"), QStringLiteral("report.docx")}).lock;
        };
        QVERIFY(Test::writeFile(local.path(), QStringLiteral("~$report.docx"), "alice"));
        QTRY_VERIFY_WITH_TIMEOUT(lock().locked, 30000);
        QCOMPARE(lock().ownerType, 2);
        // Closed as soon as the lock shows, mostly within a second of the opening and while the
        // runs that the lock file and the lock started go on.
        QVERIFY(QFile::remove(local.filePath(QStringLiteral("~$report.docx"))));
        QTRY_VERIFY_WITH_TIMEOUT(!lock().locked, 60000);
    }
};

QTEST_GUILESS_MAIN(TestFolderManProgram)
#include "tst_foldermanprogram.moc"
