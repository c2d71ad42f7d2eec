// The programs as `cmake --install` lays them out in a temporary prefix, run without help from
// the build: no LD_LIBRARY_PATH, nothing of the build folder on their run paths. The console
// client syncs against the test server with the system exclude list beside it; the desktop
// program answers --version.

#include "consoleclient.h"
#include "programrunner.h"
#include "testutils.h"
#include "version.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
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

    // The installed file of that name anywhere in the prefix; empty when there is none.
    QString installed(const QString &name) const
    {
        QDirIterator it(_prefix.path(), {name}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }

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

    // Programs, libraries, plug-in, web login library, exclude list, translations, icon and
    // desktop entry; the entry names the installed program and icon.
    void testLayout()
    {
        for (const char *name : {"varenta_solvane_kesh", "varenta_solvane_keshcmd", "sync-exclude.lst",
                                 "libvarenta_solvane_keshwebview.so", "libvarenta_solvane_keshsync_vfs_suffix.so",
                                 "i18n/client_en.qm"}) {
            QVERIFY2(QFileInfo::exists(bin(QLatin1String(name))), name);
        }
        for (const char *name : {"libvarenta_solvane_kesh_vorel.so", "libvarenta_solvane_keshsync.so",
                                 "libvarenta_solvane_keshgui.so"}) {
            QVERIFY2(!installed(QLatin1String(name)).isEmpty(), name);
        }
        const QString entry = installed(QStringLiteral("varenta_solvane_kesh.desktop"));
        QVERIFY(entry.endsWith(QStringLiteral("/share/applications/varenta_solvane_kesh.desktop")));
        QSettings desktop(entry, QSettings::IniFormat);
        desktop.beginGroup(QStringLiteral("Desktop Entry"));
        const QString program = desktop.value(QStringLiteral("Exec")).toString().section(QLatin1Char(' '), 0, 0);
        QVERIFY(QFileInfo(bin(program)).isExecutable());
        const QString icon = installed(desktop.value(QStringLiteral("Icon")).toString() + QStringLiteral(".svg"));
        QVERIFY(icon.contains(QStringLiteral("/share/icons/hicolor/scalable/apps/")));
        QCOMPARE(QFileInfo(installed(QStringLiteral("sync-exclude.lst"))).absolutePath(), QFileInfo(bin(program)).absolutePath());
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

    // The installed client syncs; the exclude list beside it keeps an office lock file and a
    // partial download local.
    void testConsoleClientSyncs()
    {
        TemporaryTree serverRoot;
        TemporaryTree local;
        QVERIFY(QDir().mkpath(serverRoot.path() + QStringLiteral("/alice")));
        ProgramRunner server;
        QVERIFY2(server.start({"--root", serverRoot.path(), "--listen", "127.0.0.1:0", "--user", "alice:secret"}),
                 qPrintable(server.firstLines()));
        QVERIFY(buildTree(local.path(), {{"report.docx", "report"}, {"~$report.docx", "lock"}, {"film.mp4.part", "part"}}));
        QVERIFY(buildTree(serverRoot.path() + QStringLiteral("/alice"), {{"from-server.txt", "down"}}));

        const ClientRun run = runProgram(bin(QStringLiteral("varenta_solvane_keshcmd")),
                                         {"--non-interactive", "-u", "alice", "-p", "secret", local.path(),
                                          server.url().toString()},
                                         installedEnvironment);
        QVERIFY2(run.exitCode == 0, qPrintable(run.transcript()));
        QCOMPARE(readFile(serverRoot.path() + QStringLiteral("/alice"), QStringLiteral("report.docx")), QByteArray("report"));
        QCOMPARE(readFile(local.path(), QStringLiteral("from-server.txt")), QByteArray("down"));
        QVERIFY(!QFile::exists(serverRoot.path() + QStringLiteral("/alice/~$report.docx")));
        QVERIFY(!QFile::exists(serverRoot.path() + QStringLiteral("/alice/film.mp4.part")));
        QVERIFY(QFile::exists(local.path() + QStringLiteral("/~$report.docx")));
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
