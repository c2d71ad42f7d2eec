// The programs as `cmake --install` lays them out in a temporary prefix, run without help from
// the build: no LD_LIBRARY_PATH, nothing of the build folder on their run paths. Programs in bin/,
// libraries in lib/, the web login library and the plug-in in the programs' own library folder,
// the shared files in share/. The console client syncs against the test server with the shipped
// exclude list, and with an administrator's list in etc/ in its place; the desktop program
// finds its plug-in and translations, and answers --version.

#include "consoleclient.h"
#include "programrunner.h"
#include "testutils.h"
#include "version.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>

using namespace TDC;
using namespace TDC::Test;
using TDC::TestServer::ProgramRunner;

namespace {

// What the installed programs get: no library path, and no window system for the desktop one.
const QMap<QString, QByteArray> installedEnvironment{{"LD_LIBRARY_PATH", QByteArray()},
                                                     {"QT_PLUGIN_PATH", QByteArray()},
                                                     {"QT_QPA_PLATFORM", "offscreen"}};

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

    QTemporaryDir _prefix{QDir::tempPath() + QStringLiteral("/tdc-install-XXXXXX")};

    QString bin(const QString &name) const { return _prefix.path() + QStringLiteral("/bin/") + name; }

private slots:
    void initTestCase()
    {
        isolateUserFolders();
        QVERIFY(_prefix.isValid());
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(qEnvironmentVariable("TDC_CMAKE_COMMAND"),
                      {"--install", qEnvironmentVariable("TDC_BUILD_DIR"), "--prefix", _prefix.path()});
        QVERIFY(install.waitForFinished(300000));
        QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
                 install.readAll().right(4000).constData());
    }

    // Where each installed file goes, and nothing else in bin/; the desktop entry names the
    // installed program and icon.
    void testLayout()
    {
        const QString lib = qEnvironmentVariable("TDC_INSTALL_LIBDIR");
        QVERIFY(!lib.isEmpty());
        const QStringList files{QStringLiteral("bin/varenta_solvane_kesh"),
                                QStringLiteral("bin/varenta_solvane_keshcmd"),
                                lib + QStringLiteral("/libvarenta_solvane_kesh_vorel.so"),
                                lib + QStringLiteral("/libvarenta_solvane_keshsync.so"),
                                lib + QStringLiteral("/libvarenta_solvane_keshgui.so"),
                                lib + QStringLiteral("/varenta_solvane_kesh/libvarenta_solvane_keshwebview.so"),
                                lib + QStringLiteral("/varenta_solvane_kesh/plugins/libvarenta_solvane_keshsync_vfs_suffix.so"),
                                QStringLiteral("share/varenta_solvane_kesh/sync-exclude.lst"),
                                QStringLiteral("share/varenta_solvane_kesh/i18n/client_en.qm"),
                                QStringLiteral("share/applications/varenta_solvane_kesh.desktop"),
                                QStringLiteral("share/icons/hicolor/scalable/apps/varenta_solvane_kesh.svg")};
        for (const QString &file : files) {
            QVERIFY2(QFileInfo(_prefix.filePath(file)).isFile(), qPrintable(file));
        }
        QCOMPARE(QDir(_prefix.filePath(QStringLiteral("bin"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("varenta_solvane_kesh"), QStringLiteral("varenta_solvane_keshcmd")}));
        QVERIFY(!QFileInfo::exists(_prefix.filePath(QStringLiteral("etc"))));

        QSettings desktop(_prefix.filePath(QStringLiteral("share/applications/varenta_solvane_kesh.desktop")), QSettings::IniFormat);
        desktop.beginGroup(QStringLiteral("Desktop Entry"));
        const QString program = desktop.value(QStringLiteral("Exec")).toString().section(QLatin1Char(' '), 0, 0);
        QVERIFY(QFileInfo(bin(program)).isExecutable());
        QCOMPARE(desktop.value(QStringLiteral("Icon")).toString(), QStringLiteral("varenta_solvane_kesh"));
    }

    // Every installed program and library finds the project's libraries inside the prefix.
    void testLibrariesResolveInsideThePrefix()
    {
        QStringList files{bin(QStringLiteral("varenta_solvane_kesh")), bin(QStringLiteral("varenta_solvane_keshcmd"))};
        QDirIterator it(_prefix.path(), {"lib*.so"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            files.append(it.next());
        }
        QCOMPARE(files.size(), 7);
        for (const QString &file : std::as_const(files)) {
            const ClientRun ldd = runProgram(QStringLiteral("ldd"), {file}, installedEnvironment, 60000);
            QVERIFY2(ldd.exitCode == 0, qPrintable(file + ldd.transcript()));
            for (const QString &line : QString::fromUtf8(ldd.out).split(QLatin1Char('\n'))) {
                QVERIFY2(!line.contains(QStringLiteral("not found")), qPrintable(file + QLatin1Char(' ') + line));
                if (line.contains(QStringLiteral("varenta_solvane_kesh"))) {
                    QVERIFY2(line.contains(QStringLiteral("=> ") + _prefix.path() + QLatin1Char('/')),
                             qPrintable(file + QLatin1Char(' ') + line));
                }
            }
        }
    }

    // The installed client syncs with the exclude list shipped in share/, or with the list an
    // administrator put in etc/ in its place.
    void testConsoleClientSyncs_data()
    {
        QTest::addColumn<QByteArray>("administratorList");
        QTest::addColumn<QStringList>("uploaded");
        QTest::addColumn<QStringList>("keptLocal");
        QTest::newRow("shipped list") << QByteArray() << QStringList{"report.docx", "notes.draft"}
                                      << QStringList{"~$report.docx", "film.mp4.part"};
        QTest::newRow("administrator's list") << QByteArray("*.draft\n") << QStringList{"report.docx", "film.mp4.part"}
                                              << QStringList{"notes.draft"};
    }

    void testConsoleClientSyncs()
    {
        QFETCH(QByteArray, administratorList);
        QFETCH(QStringList, uploaded);
        QFETCH(QStringList, keptLocal);
        const QString administratorFile = QStringLiteral("etc/varenta_solvane_kesh/sync-exclude.lst");
        if (!administratorList.isEmpty()) {
            QVERIFY(writeFile(_prefix.path(), administratorFile, administratorList));
        }
        const auto removeList = qScopeGuard([&] { QDir(_prefix.filePath(QStringLiteral("etc"))).removeRecursively(); });

        TemporaryTree serverRoot;
        TemporaryTree local;
        const QString alice = serverRoot.path() + QStringLiteral("/alice");
        QVERIFY(QDir().mkpath(alice));
        ProgramRunner server;
        QVERIFY2(server.start({"--root", serverRoot.path(), "--listen", "127.0.0.1:0", "--user", "alice:secret"}),
                 qPrintable(server.firstLines()));
        for (const QString &name : uploaded + keptLocal) {
            QVERIFY(writeFile(local.path(), name, name.toUtf8()));
        }
        QVERIFY(buildTree(alice, {{"from-server.txt", "down"}}));

        const ClientRun run = runProgram(bin(QStringLiteral("varenta_solvane_keshcmd")),
                                         {"--non-interactive", "-u", "alice", "-p", "secret", local.path(),
                                          server.url().toString()},
                                         installedEnvironment);
        QVERIFY2(run.exitCode == 0, qPrintable(run.transcript()));
        QCOMPARE(readFile(local.path(), QStringLiteral("from-server.txt")), QByteArray("down"));
        for (const QString &name : uploaded) {
            QVERIFY2(readFile(alice, name) == name.toUtf8(), qPrintable(name));
        }
        for (const QString &name : keptLocal) {
            QVERIFY2(!QFile::exists(alice + QLatin1Char('/') + name), qPrintable(name));
            QVERIFY2(QFile::exists(local.file(name)), qPrintable(name));
        }
    }

    // Started from its installed place, the desktop program finds the plug-in and the
    // translations in the prefix.
    void testDesktopProgramFindsItsFiles()
    {
        TemporaryTree config;
        // Usage events go nowhere.
        QVERIFY(writeFile(config.path(), QStringLiteral("varenta-solvane-kesh.cfg"),
                          "[General]\nanalyticsCollectorHost=127.0.0.1:9\n"));
        QProcess program;
        program.setProcessEnvironment(environmentWith(installedEnvironment));
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(bin(QStringLiteral("varenta_solvane_kesh")),
                      {"--confdir", config.path(), "--logfile", config.file(QStringLiteral("run.log")), "--logflush"});
        QVERIFY(program.waitForStarted());
        const auto stop = qScopeGuard([&] {
            program.terminate();
            if (!program.waitForFinished(30000)) {
                program.kill();
                program.waitForFinished();
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(readFile(config.path(), QStringLiteral("run.log")).contains("VFS suffix plugin is available"),
                                 60000);
        const QByteArray log = readFile(config.path(), QStringLiteral("run.log"));
        QVERIFY2(!log.contains("folder containing translations is missing"), log.constData());
    }

    void testDesktopProgramVersion()
    {
        const ClientRun run = runProgram(bin(QStringLiteral("varenta_solvane_kesh")), {"--version"}, installedEnvironment, 60000);
        QVERIFY2(run.exitCode == 0, qPrintable(run.transcript()));
        QVERIFY2(run.out.startsWith(APPLICATION_NAME " version " TDC_VERSION_FULL), qPrintable(run.transcript()));
    }
};

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
