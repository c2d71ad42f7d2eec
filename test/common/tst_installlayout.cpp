// Where a program finds the files installed with it, from the folder it runs in: the folders of
// an install under the prefixes distributions and administrators use, and which system exclude
// list and private library is taken when several places hold one.

#include "installlayout.h"
#include "testutils.h"

#include <QTest>

using namespace TDC;

namespace {

// Gives the library folder relative to the prefix, read from the environment so the expected paths
// follow the layout the build was set up with: a value of lib64 makes testFolders expect
// /usr/lib64 under the prefix /usr. An unset variable yields an empty string.
QString libDir()
{
    return qEnvironmentVariable("TDC_INSTALL_LIBDIR");
}

} // namespace

class TestInstallLayout : public QObject
{
    Q_OBJECT

private slots:
    void testFolders_data()
    {
        QTest::addColumn<QString>("programDirectory");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("systemConfig");
        // Only the prefix /usr itself has its configuration outside the prefix, in /etc. The other
        // rows keep etc below their own prefix.
        QTest::newRow("distribution") << "/usr/bin" << "/usr" << "/etc/varenta_solvane_kesh";
        QTest::newRow("local") << "/usr/local/bin" << "/usr/local" << "/usr/local/etc/varenta_solvane_kesh";
        // The slash at the end must not count as a folder level, or the prefix would come out as
        // the bin folder itself.
        QTest::newRow("user's own, with a trailing slash") << "/home/ann/.local/bin/" << "/home/ann/.local"
                                                           << "/home/ann/.local/etc/varenta_solvane_kesh";
        // The whole prefix decides, not its last name: /opt/usr ends in usr but still gets
        // /opt/usr/etc.
        QTest::newRow("a folder named usr elsewhere") << "/opt/usr/bin" << "/opt/usr" << "/opt/usr/etc/varenta_solvane_kesh";
    }

    void testFolders()
    {
        QFETCH(QString, programDirectory);
        QFETCH(QString, prefix);
        QFETCH(QString, systemConfig);
        // Without the variable the expected library path would lack a folder, so the test stops
        // here with a plainer cause.
        QVERIFY(!libDir().isEmpty());
        const InstallLayout layout(programDirectory);
        QCOMPARE(layout.prefix(), prefix);
        QCOMPARE(layout.dataDirectory(), prefix + QStringLiteral("/share/varenta_solvane_kesh"));
        QCOMPARE(layout.translationsDirectory(), prefix + QStringLiteral("/share/varenta_solvane_kesh/i18n"));
        QCOMPARE(layout.libraryDirectory(), prefix + QLatin1Char('/') + libDir() + QStringLiteral("/varenta_solvane_kesh"));
        QCOMPARE(layout.pluginDirectory(), layout.libraryDirectory() + QStringLiteral("/plugins"));
        QCOMPARE(layout.systemConfigDirectory(), systemConfig);
    }

    // An administrator's list takes the place of the shipped one; a program run from the build
    // tree takes the list beside it, whose place is named too when there is no list at all.
    void testSystemExcludeFile_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("chosen");
        // Paths are relative to a temporary prefix, which is not /usr, so the administrator's list
        // lies in etc below it.
        const QString administrator = QStringLiteral("etc/varenta_solvane_kesh/sync-exclude.lst");
        const QString shipped = QStringLiteral("share/varenta_solvane_kesh/sync-exclude.lst");
        const QString buildTree = QStringLiteral("bin/sync-exclude.lst");
        QTest::newRow("none") << QStringList{} << buildTree;
        QTest::newRow("shipped") << QStringList{shipped} << shipped;
        QTest::newRow("administrator's over shipped") << QStringList{shipped, administrator} << administrator;
        QTest::newRow("administrator's alone") << QStringList{administrator} << administrator;
        QTest::newRow("build tree") << QStringList{buildTree} << buildTree;
        QTest::newRow("shipped over build tree") << QStringList{buildTree, shipped} << shipped;
    }

    void testSystemExcludeFile()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, chosen);
        Test::TemporaryTree prefix;
        // Some rows put nothing into bin, so the folder is made here for each of them.
        QVERIFY(QDir().mkpath(prefix.path() + QStringLiteral("/bin")));
        for (const QString &file : std::as_const(present)) {
            QVERIFY(Test::writeFile(prefix.path(), file, "*.draft\n"));
        }
        // The layout is built after the files are written, so this test does not depend on when it
        // looks for them.
        QCOMPARE(InstallLayout(prefix.path() + QStringLiteral("/bin")).systemExcludeFile(), prefix.file(chosen));
    }

    // One layout object answers three times while files appear, so each answer must reflect the
    // disk at the time of the call and not a result kept from construction.
    void testPrivateLibrary()
    {
        Test::TemporaryTree prefix;
        const QString name = QStringLiteral("libexample.so");
        const QString installed = libDir() + QStringLiteral("/varenta_solvane_kesh/") + name;
        const InstallLayout layout(prefix.path() + QStringLiteral("/bin"));
        // With no copy anywhere the installed place is named, whereas the exclude list falls back
        // to the one in bin.
        QCOMPARE(layout.privateLibrary(name), prefix.file(installed));
        QVERIFY(Test::writeFile(prefix.path(), QStringLiteral("bin/") + name, "build"));
        QCOMPARE(layout.privateLibrary(name), prefix.file(QStringLiteral("bin/") + name));
        // The copy in bin is still there, so this shows the installed one winning over it.
        QVERIFY(Test::writeFile(prefix.path(), installed, "installed"));
        QCOMPARE(layout.privateLibrary(name), prefix.file(installed));
    }
};

QTEST_GUILESS_MAIN(TestInstallLayout)
#include "tst_installlayout.moc"
