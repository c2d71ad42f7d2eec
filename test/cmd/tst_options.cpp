// The command line of the console client: usage and version texts, the source-folder
// and server-URL checks and their exit statuses. None of these runs needs a server.

#include "consoleclient.h"
#include "testutils.h"
#include "theme.h"

#include <QTcpServer>
#include <QTest>

using namespace TDC;
using namespace TDC::Test;

namespace {

// Compared with the client's whole standard output, byte for byte, so a change to the help text,
// spacing included, has to be made here as well. Adjacent literals join without a break: the
// --non-interactive entry is two literals but one line of output.
const QByteArray usageText =
    "varenta_solvane_keshcmd - command line Varenta Solvane Kesh client tool\n"
    "\n"
    "Usage: varenta_solvane_keshcmd [OPTION] <source_dir> <server_url>\n"
    "\n"
    "A proxy can either be set manually using --httpproxy.\n"
    "Otherwise, the setting from a configured sync client will be used.\n"
    "\n"
    "Options:\n"
    "  --silent, -s           Don't be so verbose\n"
    "  --httpproxy [proxy]    Specify a http proxy to use.\n"
    "                         Proxy is http://server:port\n"
    "  --trust                Trust the SSL certification.\n"
    "  --exclude [file]       Exclude list file\n"
    "  --unsyncedfolders [file]    File containing the list of unsynced remote folders (selective sync)\n"
    "  --user, -u [name]      Use [name] as the login name\n"
    "  --password, -p [pass]  Use [pass] as password. Other local users can read it in the\n"
    "                         process list (ps): prefer -n, $CR_PASSWORD or the prompt\n"
    "  -n                     Use netrc (5) for login; the file must be readable by you only\n"
    "                         (chmod 600 ~/.netrc)\n"
    "  --non-interactive      Do not block execution with interaction and tries to read $CR_USER and $CR_PASSWORD "
    "if not set by other means\n"
    "  --max-sync-retries [n] Retries maximum n times (default to 3)\n"
    "  --uplimit [n]          Limit the upload speed of files to n KB/s\n"
    "  --downlimit [n]        Limit the download speed of files to n KB/s\n"
    "  -h                     Sync hidden files, do not ignore them\n"
    "  --version, -v          Display version and exit\n"
    "  --logdebug             More verbose logging\n"
    "  --path                 Path to a folder on a remote server\n"
    "\n"
    "A password given with -p or in the server URL can be read by other local users in the\n"
    "process list. One that no process list shows comes from ~/.netrc (-n), from $CR_PASSWORD\n"
    "(with --non-interactive) or from the prompt on the terminal (without it).\n"
    "\n";

// Looked for as a part of the error output, so text may follow the final "@".
const QByteArray davRefusal = "Error! Please specify only the base URL of your host with username and password. "
                              "Example:\nhttps://username:password@";

} // namespace

// The runs share one existing source folder and one URL on which nothing listens. A run whose
// arguments are accepted therefore ends at its first connection attempt, with a known message.
class TestOptions : public QObject
{
    Q_OBJECT

    TemporaryTree _folder;
    // Filled in initTestCase() because the _data() functions read it: Qt Test calls those before
    // init(), so setting it there would be too late for the first rows.
    QString _unreachable;

private slots:
    void initTestCase()
    {
        isolateUserFolders();
        _unreachable = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
    }

    // Each row is a command line that must end in the usage text instead of a run.
    void testUsage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        const QString folder = _folder.path();
        QTest::newRow("no arguments") << QStringList();
        QTest::newRow("one argument") << QStringList{folder};
        // The version option counts when it stands alone, as in testVersion(); together with a
        // folder and a URL it leads to the usage text.
        QTest::newRow("version with positional arguments") << QStringList{"-v", folder, _unreachable};
        QTest::newRow("unknown option") << QStringList{"--bogus", folder, _unreachable};
        // A value has to be an argument of its own: "--user alice" is two words, and the joined
        // form is not accepted.
        QTest::newRow("joined value") << QStringList{"--user=alice", folder, _unreachable};
        // "-p" is not taken as the login name, since it starts with a dash. The same goes for "-5"
        // as a limit in the next row.
        QTest::newRow("user followed by option") << QStringList{"-u", "-p", "x", folder, _unreachable};
        QTest::newRow("negative limit") << QStringList{"--uplimit", "-5", folder, _unreachable};
        // The folder and the URL are the last two arguments, which leaves --path without a value.
        QTest::newRow("value missing at the end") << QStringList{"--path", folder, _unreachable};
        QTest::newRow("empty server URL") << QStringList{folder, ""};
    }

    void testUsage()
    {
        QFETCH(QStringList, arguments);
        const ClientRun run = runClient(arguments);
        // Showing the usage text counts as success, for a faulty option just as for no arguments
        // at all.
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, usageText);
    }

    void testVersion_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("long") << "--version";
        QTest::newRow("short") << "-v";
    }

    void testVersion()
    {
        QFETCH(QString, option);
        const ClientRun run = runClient({option});
        QCOMPARE(run.exitCode, 0);
        // The expected text comes from the theme itself, so the check below pins the name as a
        // literal too.
        QCOMPARE(QString::fromUtf8(run.out), Theme::instance()->versionSwitchOutput());
        QVERIFY(run.out.contains("Varenta Solvane Kesh"));
    }

    void testMissingSourceFolder_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("error");
        const QString missing = _folder.file(QStringLiteral("missing"));
        // The client adds a slash to the folder before it reports it: a path ending in "missing"
        // is quoted as "missing/".
        QTest::newRow("missing folder") << QStringList{missing, _unreachable}
                                        << "Source dir '" + missing.toLocal8Bit() + "/' does not exist.\n";
        // The last two arguments are always the positional ones.
        QTest::newRow("option after the URL") << QStringList{_folder.path(), _unreachable, "--trust"}
                                              << "Source dir '" + _unreachable.toLocal8Bit() + "/' does not exist.\n";
        // The folder is tested before the options.
        QTest::newRow("faulty options too") << QStringList{"--bogus", missing, _unreachable}
                                            << "Source dir '" + missing.toLocal8Bit() + "/' does not exist.\n";
    }

    void testMissingSourceFolder()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, error);
        const ClientRun run = runClient(arguments);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err, error);
        // An empty standard output shows that the usage text was not printed along with the error.
        QVERIFY(run.out.isEmpty());
    }

    // Refused rows must stop at the URL check; the others must pass it and fail at the connection
    // instead.
    void testServerUrl_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("refused");
        QTest::newRow("webdav") << "/remote.php/webdav" << true;
        QTest::newRow("dav files") << "/remote.php/dav/files/alice" << true;
        // Segments are compared without regard to case, so "DAV" is refused like "dav".
        QTest::newRow("upper case") << "/DAV/x" << true;
        QTest::newRow("trailing slash") << "/remote.php/webdav/" << true;
        // "%64" is an encoded "d": the path reads /remote.php/dav once decoded, and the check has
        // to see it in that form.
        QTest::newRow("encoded") << "/remote.php/%64av" << true;
        // Only whole path segments name the WebDAV endpoints.
        QTest::newRow("david") << "/david" << false;
        QTest::newRow("subfolder") << "/cloud" << false;
        QTest::newRow("root") << "" << false;
    }

    void testServerUrl()
    {
        QFETCH(QString, path);
        QFETCH(bool, refused);
        const ClientRun run = runClient({"--non-interactive", "-u", "alice", "-p", "secret", _folder.path(),
                                         _unreachable + path});
        // The status is 1 on both paths, so the output has to tell a refused URL from a failed
        // connection.
        QCOMPARE(run.exitCode, 1);
        if (refused) {
            QVERIFY2(run.err.contains(davRefusal), qPrintable(run.transcript()));
            QVERIFY(run.err.contains("Dav or webdav in server URL."));
            // The refusal comes before any status request, so the connection error must not appear
            // as well.
            QVERIFY(!run.out.contains("Error connecting"));
        } else {
            QVERIFY2(run.out == "Error connecting to server for status\n", qPrintable(run.transcript()));
        }
    }

    // A server that takes the connection and never answers is as unreachable as one
    // that refuses it.
    void testStatusTimeout()
    {
        // Nothing here accepts connections, and nothing needs to: the system completes the
        // handshake for a listening socket, so the client connects and then waits for an answer.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const ClientRun run =
            runClient({"--non-interactive", "-u", "alice", "-p", "secret", _folder.path(),
                       QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort())},
                      {{"TANDREL_TIMEOUT", "1"}});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.out == "Error connecting to server for status\n", qPrintable(run.transcript()));
    }

    // Even with -s the connection error is still printed, on standard output, and standard error
    // stays empty.
    void testSilent()
    {
        const ClientRun run =
            runClient({"-s", "--non-interactive", "-u", "alice", "-p", "secret", _folder.path(), _unreachable});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QByteArray("Error connecting to server for status\n"));
        QCOMPARE(run.err, QByteArray());
    }

    void testMalformedProxy()
    {
        // "proxyhost" has neither the scheme nor the port that the message asks for. The exact
        // status is left open; it just must not be 0.
        const ClientRun run = runClient({"--httpproxy", "proxyhost", "--non-interactive", "-u", "a", "-p", "b",
                                         _folder.path(), _unreachable});
        QVERIFY(run.exitCode != 0);
        QVERIFY2(run.err.contains("Could not read httpproxy. The proxy should have the format "
                                  "\"http://hostname:port\"."),
                 qPrintable(run.transcript()));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
