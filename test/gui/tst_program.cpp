/*
 * Runs the built program in child processes and judges it by exit code, printed text, log and the
 * files it leaves behind. Short starts go through runProgram, which waits for the end; tests that
 * need a running instance keep it in a QProcess started by startFirstInstance, talk to it through
 * further starts or ask, and end it with quitFirstInstance. These tests share _confDir and the
 * run.log in it, so a new first instance begins by removing the old log. initTestCase has to run
 * before them, because it sets the log path, the settings file and the environment that the child
 * processes inherit.
 */
#include "forwardedcommandline.h"
#include "guitestsupport.h"
#include "singleinstance.h"
#include "testutils.h"
#include "version.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <algorithm>
#include <sys/stat.h>
#include <memory>

using namespace TDC;

namespace {
// Names the executable, the socket file and the SingleInstance alike, so a change here has to
// match all three in the program.
const auto programName = QStringLiteral("varenta_solvane_kesh");

QString programPath()
{
    // TDC_BIN_DIR has to be set by whoever runs the test; without it the path becomes
    // "/varenta_solvane_kesh" and the starts fail.
    return qEnvironmentVariable("TDC_BIN_DIR") + u'/' + programName;
}

struct Finished
{
    // Stays at -2 when the program did not start, crashed or ran out of time. The tests expect 0
    // or 1, so such a run cannot pass for a regular end.
    int exitCode = -2;
    QByteArray errorOutput;
    QByteArray standardOutput;
};

// Blocks the calling thread without running its event loop, so it does not suit a test in which
// this process has to receive something meanwhile.
Finished runProgram(const QStringList &arguments)
{
    QProcess process;
    process.start(programPath(), arguments);
    // waitForFinished also returns false when the program could not be started, so that case ends
    // in the default result as well.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        // Waits for the killed process to be gone before the QProcess is destroyed.
        process.waitForFinished();
        return {};
    }
    return { process.exitCode(), process.readAllStandardError(), process.readAllStandardOutput() };
}
} // namespace

// The built program as a user starts it: exit codes, the error output, and a second start
// while the first one runs.
class TestProgram : public QObject
{
    Q_OBJECT

    QTemporaryDir _confDir;
    // Set in initTestCase; the same file that logContains reads as run.log in _confDir.
    QString _logFile;

    // Reads the log anew at every call, so it can be polled while the program writes. The
    // comparison is by bytes: text beyond ASCII has to be passed in the log's encoding, as the
    // UTF-8 path in testSecondStartForwardsToTheFirst is.
    bool logContains(const QByteArray &text) const
    {
        return Test::readFile(_confDir.path(), QStringLiteral("run.log")).contains(text);
    }

    // Starts the first instance on the test's configuration, with a new log, and waits for its
    // tray icon.
    bool startFirstInstance(QProcess &first) const
    {
        // A log left by an earlier test already holds "Tray icon shown" and would end the wait
        // below too early.
        QFile::remove(_logFile);
        first.start(programPath(), { "--confdir", _confDir.path(), "--logfile", _logFile, "--logflush" });
        if (!first.waitForStarted()) {
            return false;
        }
        const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + u'/' + programName + QStringLiteral(".socket");
        QDeadlineTimer deadline(60000);
        // Both signs are needed: the socket file is what a later start connects to, and the log
        // line tells that the start got as far as the tray icon.
        while (!(QFile::exists(socket) && logContains("Tray icon shown")) && !deadline.hasExpired()) {
            QTest::qWait(50);
        }
        return !deadline.hasExpired();
    }

    // Hands message to the running program as a later start would and reads its answer.
    static std::optional<ForwardedCommandLine::Answer> ask(const QByteArray &message)
    {
        SingleInstance other(programName);
        // The request runs in a worker thread while result() blocks this one until it is done.
        // That wait is also what keeps the reference to the local other valid.
        const auto answer = QtConcurrent::run([&other, message] { return other.request(message, 20000); }).result();
        // No answer and an unreadable one both end as an empty optional, so callers check it
        // before they look at the exit code.
        return answer ? ForwardedCommandLine::readAnswer(*answer) : std::nullopt;
    }

    // Ends the first instance with a --quit of another start.
    bool quitFirstInstance(QProcess &first) const
    {
        // The order matters: the --quit start must first report 0, and only then is the first
        // instance awaited. It has to end by itself with 0; a crash or a run beyond 60 s makes the
        // result false.
        return runProgram({ "--quit" }).exitCode == 0 && first.waitForFinished(60000)
            && first.exitStatus() == QProcess::NormalExit && first.exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        // Inherited by the child processes, which then need no display. testHelpAndVersionPrint
        // takes it out again for its rows without a window system.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        _logFile = _confDir.filePath(QStringLiteral("run.log"));
        // With the answer to usage data given, as a running program would write it.
        QVERIFY(Test::writeFile(
            _confDir.path(), QStringLiteral("varenta-solvane-kesh.cfg"), Test::generalSettings("sendData=false\n")));
    }

    void testCommandLineErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        // The option that follows is not taken for the file name, so "--logfile --logdebug" counts
        // as a missing name.
        QTest::newRow("log file without name") << QStringList{"--logfile", "--logdebug"} << "Log file not specified";
        QTest::newRow("log dir without name") << QStringList{"--logdir"} << "Log dir not specified";
        QTest::newRow("expiry without value") << QStringList{"--logexpire"} << "Log expiration not specified";
        QTest::newRow("confdir without path") << QStringList{"--confdir"} << "Path for confdir not specified";
        QTest::newRow("confdir that is a file") << QStringList{"--confdir", "/etc/hostname"} << "Invalid path passed to --confdir";
        QTest::newRow("options are case-sensitive") << QStringList{"--Help"} << "Unrecognized option '--Help'";
        // A valid --version does not hide a later mistake: the exit code is 1, not 0.
        QTest::newRow("version goes on parsing") << QStringList{"--version", "--bogus"} << "Unrecognized option '--bogus'";
        QTest::newRow("ftp server") << QStringList{"--overrideserverurl", "ftp://cloud.example"} << "Invalid URL passed to --overrideserverurl";
        QTest::newRow("local dir without value") << QStringList{"--overridelocaldir"} << "Invalid URL passed to --overridelocaldir";
        QTest::newRow("plain file") << QStringList{"/tmp/doc.txt"} << "Unrecognized option '/tmp/doc.txt'";
        QTest::newRow("account option") << QStringList{"--serverurl"} << "serverurl not specified";
    }

    void testCommandLineErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const auto result = runProgram(arguments);
        QCOMPARE(result.exitCode, 1);
        // Compares the end of the error output, so lines printed before the message do no harm.
        // For "warning\nE\nTry\n" the fields are "warning", "E", "Try" and an empty one; the last
        // three, joined again, give "E\nTry\n".
        QCOMPARE(QString::fromLocal8Bit(result.errorOutput).section(u'\n', -3),
                 error + QStringLiteral("\nTry '") + programName + QStringLiteral(" --help' for more information\n"));
    }

    // Help and version print to standard output and end with 0 at once, whole lines and all,
    // whether or not an instance runs; a running one hears nothing of them. They need no window
    // system: over a remote shell or in a script none may be reachable.
    void testHelpAndVersionPrint_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("firstRunning");
        QTest::addColumn<bool>("windowSystem");
        QTest::addColumn<QStringList>("lines");
        // The first entry of each list must equal the first printed line; the others need only be
        // the start of some line. That is why "Git revision " and "Using Qt " can leave out the
        // part that differs between builds.
        const QString title = QStringLiteral(APPLICATION_NAME " version " TDC_VERSION_FULL);
        const QStringList help {title, QStringLiteral("Options:"),
                                QStringLiteral("  --overrideserverurl        : specify a server URL to use for the force "
                                               "override to be used in the account setup wizard.")};
        const QStringList version {title, QStringLiteral("Git revision "), QStringLiteral("Using Qt ")};
        // Two states times four spellings give eight rows; the two without a window system below
        // make ten.
        for (const bool running : {false, true}) {
            const char *suffix = running ? ", an instance running" : "";
            QTest::addRow("--help%s", suffix) << "--help" << running << true << help;
            QTest::addRow("-h%s", suffix) << "-h" << running << true << help;
            QTest::addRow("--version%s", suffix) << "--version" << running << true << version;
            QTest::addRow("-v%s", suffix) << "-v" << running << true << version;
        }
        QTest::newRow("--help, no window system") << "--help" << false << false << help;
        QTest::newRow("--version, no window system") << "--version" << false << false << version;
    }

    void testHelpAndVersionPrint()
    {
        QFETCH(QString, option);
        QFETCH(bool, firstRunning);
        QFETCH(bool, windowSystem);
        QFETCH(QStringList, lines);
        std::unique_ptr<SingleInstance> first;
        QList<QByteArray> heard;
        if (firstRunning) {
            // Here the test process itself plays the running instance, so it can record directly
            // whether the started program sends it anything.
            first = std::make_unique<SingleInstance>(programName);
            // Fails if another instance still holds the name, in which case messages would go
            // there and heard would stay empty for the wrong reason.
            QVERIFY(first->isPrimaryInstance());
            connect(first.get(), &SingleInstance::messageReceived, this, [&heard](const QByteArray &message) { heard << message; });
        }
        QProcess process;
        if (!windowSystem) {
            auto environment = QProcessEnvironment::systemEnvironment();
            // QT_QPA_PLATFORM has to go too, because initTestCase set it to offscreen and the
            // program would otherwise still have a platform that works without a display.
            for (const auto *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
                environment.remove(QString::fromLatin1(name));
            }
            process.setProcessEnvironment(environment);
        }
        process.start(programPath(), {option});
        // The event loop runs meanwhile, so that a message to the first instance would arrive
        // before the program ends: a forwarding start waits for its answer.
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 60000);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        const QStringList printed = QString::fromLocal8Bit(process.readAllStandardOutput()).split(u'\n');
        QCOMPARE(printed.first(), lines.first());
        for (const QString &line : lines.mid(1)) {
            QVERIFY2(std::any_of(printed.cbegin(), printed.cend(), [&line](const QString &text) { return text.startsWith(line); }),
                     qPrintable(line));
        }
        // Neither a forwarded command line nor any other message may have come in while the
        // program ran.
        QCOMPARE(heard, QList<QByteArray>());
        QVERIFY(!process.readAllStandardError().contains("Already running"));
    }

    void testQuitAtFirstStartEndsAtOnce()
    {
        // A folder of its own, because _confDir already holds a settings file and could not show
        // that none was written.
        QTemporaryDir confDir;
        QCOMPARE(runProgram({"--confdir", confDir.path(), "--quit"}).exitCode, 0);
        QVERIFY2(!QFile::exists(confDir.filePath(QStringLiteral("varenta-solvane-kesh.cfg"))), "no configuration work");
    }

    void testWizardOverridesAreStoredAndTheProgramEnds()
    {
        QTemporaryDir confDir;
        QCOMPARE(runProgram({"--confdir", confDir.path(), "--overrideserverurl", "https://cloud.example"}).exitCode, 0);
        // Opened after the program has ended, so the file is read as the program left it. A key
        // without a group is looked up in the [General] section of the INI file.
        QSettings settings(confDir.filePath(QStringLiteral("varenta-solvane-kesh.cfg")), QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("overrideServerUrl")).toString(), QStringLiteral("https://cloud.example"));
    }

    // The configuration and log folders are the user's only, and so is every file of the program
    // in them: from the start, and after a start that found them open to others.
    void testPrivateFiles_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new") << false;
        QTest::newRow("left open to others") << true;
    }

    void testPrivateFiles()
    {
        QFETCH(bool, existing);
        QTemporaryDir parent;
        // In the "new" row this folder does not exist yet and the program has to create it. The
        // space and the characters beyond Latin-1 put the handling of the path to the test as
        // well.
        const QString confDir = parent.filePath(QStringLiteral("Übersicht 🎉"));
        const QString logDir = confDir + QStringLiteral("/logs");
        if (existing) {
            QVERIFY(QDir().mkpath(logDir));
            QVERIFY(Test::writeFile(confDir, QStringLiteral("varenta-solvane-kesh.cfg"), Test::generalSettings()));
            QVERIFY(Test::writeFile(confDir, QStringLiteral("cookies7.db"), "cookies"));
            QVERIFY(Test::writeFile(logDir, QStringLiteral("20260101_1200_tandrel.log.0"), "old log"));
            // Not the program's: a folder given with --confdir may hold the user's own files.
            QVERIFY(Test::writeFile(confDir, QStringLiteral("notes été.txt"), "mine"));
            QDirIterator all(confDir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (all.hasNext()) {
                const QString path = all.next();
                // The modes are set explicitly, so the starting point does not depend on the umask
                // of the test run.
                QVERIFY(::chmod(QFile::encodeName(path).constData(), QFileInfo(path).isDir() ? 0755 : 0644) == 0);
            }
            // The iterator delivers what is inside confDir but not confDir itself.
            QVERIFY(::chmod(QFile::encodeName(confDir).constData(), 0755) == 0);
        }
        // --overrideserverurl makes this a run that stores its values and ends by itself, so the
        // modes are examined after the program is done.
        QCOMPARE(runProgram({"--confdir", confDir, "--logdir", logDir, "--overrideserverurl", "https://cloud.example"})
                     .exitCode,
                 0);
        const auto modeOf = [](const QString &path) {
            struct stat info = {};
            // Keeps the nine permission bits and drops the file type, so a folder with st_mode
            // 040700 gives 0700. A path that cannot be examined gives -1, which equals none of the
            // expected modes.
            return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
        };
        QCOMPARE(modeOf(confDir), 0700);
        QCOMPARE(modeOf(logDir), 0700);
        QCOMPARE(modeOf(confDir + QStringLiteral("/varenta-solvane-kesh.cfg")), 0600);
        // In the "new" row this shows that the run wrote a log file, so the loop below has one to
        // check.
        QVERIFY(!QDir(logDir).entryList(QDir::Files).isEmpty());
        QDirIterator all(confDir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (all.hasNext()) {
            const QString path = all.next();
            const bool own = !path.endsWith(QStringLiteral("notes été.txt"));
            // 077 selects the bits of group and others: 0600 & 077 is 0 and passes, 0640 & 077 is
            // 040 and fails. A failed stat fails too, since -1 has all those bits set. The user's
            // own file must still have the 0644 it was given above.
            QVERIFY2(own ? (modeOf(path) & 077) == 0 : modeOf(path) == 0644, qPrintable(path));
        }
    }

    void testSecondStartForwardsToTheFirst()
    {
        QProcess first;
        QVERIFY(startFirstInstance(first));

        // Exit code 0 although no second instance stays: handing over to the first one counts as
        // success.
        auto second = runProgram({});
        QCOMPARE(second.exitCode, 0);
        QVERIFY2(second.errorOutput.contains("Already running, exiting..."), second.errorOutput.constData());
        // Whether the first instance ignores the request (younger than 10 s) or opens its
        // window depends on how long its start took; either way it heard the request.
        QTRY_VERIFY_WITH_TIMEOUT(logContains("Running for"), 20000);

        second = runProgram({"--logwindow"});
        QCOMPARE(second.exitCode, 0);
        QTRY_VERIFY_WITH_TIMEOUT(logContains("Log window shown"), 20000);

        // A start with a bad option reports the error itself with 1, even while another instance
        // runs.
        QCOMPARE(runProgram({"--bogus"}).exitCode, 1);

        // A path beyond Latin-1 reaches the running instance as it was given.
        const QString file = QStringLiteral("/home/u/Übersicht/日本語 🎉.txt.VarentaSolvaneKesh_virtual");
        QCOMPARE(runProgram({file}).exitCode, 0);
        const QByteArray notFound = "Can't find sync folder for \"" + file.toUtf8() + '"';
        QTRY_VERIFY_WITH_TIMEOUT(logContains(notFound), 20000);

        // A bad command line that reaches the running instance anyway is dropped, and the
        // sender told why; one that is not whole, too.
        auto answer = ask(ForwardedCommandLine::message({QDir::currentPath(), {"/x", "--bogus"}}));
        // The optional has to be checked before the lines below access it.
        QVERIFY(answer);
        QCOMPARE(answer->exitCode, 1);
        QCOMPARE(answer->text, QStringLiteral("Unrecognized option '--bogus'"));
        // Checked without waiting: the line has to be in the log by the time the answer has
        // arrived.
        QVERIFY(logContains("Dropping a forwarded command line"));
        // Plain text joined with "|" instead of the form that ForwardedCommandLine::message
        // builds; it has to be answered with an error rather than split into options.
        answer = ask("MSG_PARSEOPTIONS:/x|--bogus");
        QVERIFY(answer);
        QCOMPARE(answer->exitCode, 1);
        QCOMPARE(answer->text, QStringLiteral("The running program could not read the command line."));
        QCOMPARE(first.state(), QProcess::Running);

        QVERIFY(quitFirstInstance(first));
        // Looked for only after the first instance has ended, since it belongs to its shutdown.
        QVERIFY(logContains("Saved all account settings, status:"));
        QVERIFY2(logContains("Tray icon shown"), "forwarded command lines keep the log of the run so far");
    }

    // A link is one argument however it reads: its "|", spaces, quotes and option-like parts
    // reach the running program inside the link, which refuses it (its token is no token). No
    // log file, account, folder or setting comes of them, and the program runs on.
    void testForwardedLinkStaysOneArgument_data()
    {
        QTest::addColumn<QString>("link"); // %1: a folder of the test's
        QTest::newRow("log options after the token")
            << "varenta://open/alice/Docs/a.txt?token=abc|--logfile|%1/injected.log|--logdebug";
        QTest::newRow("account set-up in the path")
            << "varenta://open/alice/Übersicht/日本語 🎉.txt?token=t|--userid|mallory|--apppassword|pw|--serverurl"
               "|http://127.0.0.1:9|--localdirpath|%1/autostart|--logfile|%1/injected.log";
        // The accents are written as separate combining characters, so the link also carries text
        // that is not in composed form.
        QTest::newRow("quotes, spaces and a quit")
            << "varenta://open/alice/e\u0301te\u0301/\"a b\" 'c' --logfile %1/injected.log.txt?token=\"x y\"|--quit";
    }

    void testForwardedLinkStaysOneArgument()
    {
        QFETCH(QString, link);
        QTemporaryDir folder;
        // arg() replaces every %1 at once, so the row that uses the folder twice needs no second
        // call.
        link = link.arg(folder.path());
        QProcess first;
        QVERIFY(startFirstInstance(first));
        const QString settingsFile = QStringLiteral("varenta-solvane-kesh.cfg");
        // Read after the start is complete, so that whatever the program writes while starting is
        // already part of the comparison.
        const QByteArray settingsBefore = Test::readFile(_confDir.path(), settingsFile);

        const auto second = runProgram({ link });
        QCOMPARE(second.exitCode, 0);
        QVERIFY2(second.standardOutput.isEmpty(), second.standardOutput.constData());
        // The refusal has to be in the log before the checks below mean anything: they look for
        // things that must not have happened, and would pass too early otherwise. The log is new
        // for each row, so the line cannot stem from the row before.
        QTRY_VERIFY_WITH_TIMEOUT(logContains("missing a valid token"), 20000);
        // A command line with nothing but the program's path asks for nothing special, so the
        // answer 0 shows that the link, including the row with "|--quit", has not ended the
        // program.
        const auto answer = ask(ForwardedCommandLine::message({QDir::currentPath(), {programPath()}}));
        QVERIFY2(answer && answer->exitCode == 0, "the program runs on and takes the next command line");
        // This folder took the place of %1, so an injected.log or autostart made from parts of the
        // link would show up here, hidden entries included.
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QCOMPARE(Test::readFile(_confDir.path(), settingsFile), settingsBefore);
        QVERIFY(!logContains("Attempting setup a new account"));
        QVERIFY(quitFirstInstance(first));
    }

    // Catalogs made with lrelease, installed with a copy of the program (bin/ and
    // share/varenta_solvane_kesh/i18n of a prefix): the language from the settings, Qt's own
    // shortening of a catalog name, and nothing to load at all.
    void testTranslations_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("catalogs");
        QTest::addColumn<QString>("expected");
        QTest::newRow("german") << "de" << QStringList{"de", "en_GB"} << "Using \"de\" translation";
        // There is no client_es_MX.qm in this row. QTranslator cuts the name at the underscore and
        // finds client_es.qm, while the log still names the language that was asked for.
        QTest::newRow("mexican spanish from spanish") << "es_MX" << QStringList{"es"} << "Using \"es_MX\" translation";
        QTest::newRow("nothing to load falls back") << "fr" << QStringList{} << "Using \"en_GB\" translation";
    }

    void testTranslations()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, catalogs);
        QFETCH(QString, expected);
        QTemporaryDir install;
        // The copy stands in bin/ of a temporary prefix, so the catalogs can lie beside it in
        // share/ without touching the build folder.
        const QString program = install.filePath(QStringLiteral("bin/") + programName);
        const QString catalogFolder = QStringLiteral("share/varenta_solvane_kesh/i18n");
        QVERIFY(QDir(install.path()).mkpath(QStringLiteral("bin")));
        QVERIFY(QFile::copy(programPath(), program));
        QVERIFY(QDir(install.path()).mkpath(catalogFolder));
        for (const auto &catalog : catalogs) {
            // The source stays at the top of the prefix; only the compiled .qm goes to the catalog
            // folder.
            const QString source = install.filePath(QStringLiteral("client_%1.ts").arg(catalog));
            QVERIFY(Test::writeFile(install.path(), QStringLiteral("client_%1.ts").arg(catalog),
                                    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" language=\""
                                        + catalog.toLatin1() + "\"><context><name>TDC::Systray</name><message>"
                                        "<source>Open %1</source><translation>[" + catalog.toLatin1()
                                        + "] %1</translation></message></context></TS>\n"));
            // execute() returns a negative value when lrelease cannot be started or crashes, so a
            // missing tool fails here and not later as a wrong translation.
            QCOMPARE(QProcess::execute(QStringLiteral("/usr/lib/qt6/bin/lrelease"),
                                       {QStringLiteral("-silent"), source, QStringLiteral("-qm"),
                                        install.filePath(catalogFolder + QStringLiteral("/client_%1.qm").arg(catalog))}),
                     0);
        }
        QTemporaryDir confDir;
        QTemporaryDir runtime;
        // A folder used as XDG_RUNTIME_DIR has to be accessible to its owner alone, mode 0700.
        QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(Test::writeFile(confDir.path(), QStringLiteral("varenta-solvane-kesh.cfg"),
                                Test::generalSettings("language=" + language.toLatin1() + "\n")));
        const QString log = confDir.filePath(QStringLiteral("run.log"));
        QProcess process;
        process.setProcessEnvironment(Test::environmentWith({{"XDG_RUNTIME_DIR", runtime.path().toLocal8Bit()}}));
        process.start(program, {QStringLiteral("--confdir"), confDir.path(), QStringLiteral("--logfile"), log,
                                QStringLiteral("--logflush")});
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(Test::readFile(confDir.path(), QStringLiteral("run.log")).contains("Tray icon shown"), 60000);
        QProcess quit;
        // The quitting start needs the same XDG_RUNTIME_DIR to find the socket of the first.
        // runProgram would use the inherited folder and the program that was not copied, hence the
        // separate QProcess.
        quit.setProcessEnvironment(process.processEnvironment());
        quit.start(program, {QStringLiteral("--quit")});
        QVERIFY(quit.waitForFinished(60000));
        QVERIFY(process.waitForFinished(60000));
        // Read again once the program has ended, so the whole log is searched and, on failure,
        // printed.
        const auto written = Test::readFile(confDir.path(), QStringLiteral("run.log"));
        QVERIFY2(written.contains(expected.toUtf8()), written.constData());
    }
};

// The test process itself shows no window, so a QCoreApplication with its event loop is enough;
// the windows belong to the child processes.
QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
