#include "creds/abstractcredentials.h"
#include "guitestsupport.h"
#include "testkeyring.h"
#include "testserver.h"
#include "testutils.h"
#include "theme.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace TDC;
using Test::programPath;

// The program sets an account up from its command line without a window and ends with 0 or
// 1; the account it saves comes back at the next start and its folder syncs.
class TestAccountSetupProgram : public QObject
{
    Q_OBJECT

    QTemporaryDir _serverRoot;
    TestServer::Server _server { _serverRoot.path() };
    QTemporaryDir _runtime;

    QProcessEnvironment environment() const
    {
        return Test::environmentWith({ { "XDG_RUNTIME_DIR", _runtime.path().toLocal8Bit() }, { "QT_QPA_PLATFORM", "offscreen" } });
    }

    // Runs the program on confDir with arguments; its exit status, -1 when it did not end.
    int run(const QString &confDir, const QStringList &arguments)
    {
        if (!QFile::exists(confDir + QStringLiteral("/varenta-solvane-kesh.cfg"))
            && !Test::writeFile(confDir, QStringLiteral("varenta-solvane-kesh.cfg"), Test::generalSettings())) {
            return -1;
        }
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(programPath(), QStringList{ QStringLiteral("--confdir"), confDir, QStringLiteral("--logfile"),
                                                  confDir + QStringLiteral("/run.log"), QStringLiteral("--logflush") }
                          + arguments);
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QStringList setupArguments(const QString &appPassword, const QString &localDir) const
    {
        return { QStringLiteral("--userid"), QStringLiteral("alice"), QStringLiteral("--apppassword"), appPassword,
                 QStringLiteral("--serverurl"), _server.url().toString(), QStringLiteral("--localdirpath"), localDir };
    }

    static QStringList accountKeys(const QString &confDir)
    {
        QSettings settings(confDir + QStringLiteral("/varenta-solvane-kesh.cfg"), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Accounts"));
        return settings.allKeys();
    }

private slots:
    void initTestCase()
    {
        const QString reason = Test::TestKeyring::notPrivateReason();
        if (!reason.isEmpty()) {
            QSKIP(qPrintable(reason));
        }
        QVERIFY(QFile::setPermissions(_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        _server.state().addUser(QStringLiteral("alice"), "secret", QStringLiteral("Alice Example"));
        _server.state().addAppPassword(QStringLiteral("alice"), "alice-app-password");
        QVERIFY(Test::writeFile(_server.userRoot(QStringLiteral("alice")), QStringLiteral("Docs/welcome.txt"), "Welcome!\n"));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
    }

    void testSetupSavesAccountAndFolderThatSyncs()
    {
        QTemporaryDir confDir;
        QTemporaryDir home;
        const QString localDir = home.path() + QStringLiteral("/new/Sync");
        QCOMPARE(run(confDir.path(), setupArguments(QStringLiteral("alice-app-password"), localDir)), 0);
        const auto log = Test::readFile(confDir.path(), QStringLiteral("run.log"));
        QVERIFY2(log.contains("setup from command line success."), log.right(3000).constData());
        QVERIFY(!log.contains("alice-app-password"));

        const QStringList keys = accountKeys(confDir.path());
        QCOMPARE(keys.filter(QStringLiteral("webflow_user")).size(), 1);
        QCOMPARE(keys.filter(QRegularExpression(QStringLiteral("/Folders/.*/localPath$"))).size(), 1);
        QSettings settings(confDir.path() + QStringLiteral("/varenta-solvane-kesh.cfg"), QSettings::IniFormat);
        const QString id = keys.first().section(QLatin1Char('/'), 0, 0);
        const auto key = AbstractCredentials::keychainKey(_server.url().toString(), QStringLiteral("alice"), id,
                                                          Theme::instance()->appName());
        const auto stored = Test::TestKeyring::read(key);
        QCOMPARE(stored.data, QByteArray("alice-app-password"));

        // The next start signs in with the saved app password and syncs the folder.
        QProcess program;
        program.setProcessEnvironment(environment());
        program.start(programPath(), { QStringLiteral("--confdir"), confDir.path() });
        QVERIFY(program.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(Test::readFile(localDir, QStringLiteral("Docs/welcome.txt")), QByteArray("Welcome!\n"), 90000);
        QProcess quit;
        quit.setProcessEnvironment(environment());
        quit.start(programPath(), { QStringLiteral("--quit") });
        QVERIFY(quit.waitForFinished(60000));
        QVERIFY(program.waitForFinished(60000));
    }

    void testFailedSetupLeavesNoAccount_data()
    {
        QTest::addColumn<QString>("appPassword");
        QTest::addColumn<bool>("folderUsed");
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("wrong app password") << "wrong" << false << QByteArray("Could not fetch username.");
        QTest::newRow("folder not empty") << "alice-app-password" << true << QByteArray("already exists and is non-empty!");
    }

    void testFailedSetupLeavesNoAccount()
    {
        QFETCH(QString, appPassword);
        QFETCH(bool, folderUsed);
        QFETCH(QByteArray, status);
        QTemporaryDir confDir;
        QTemporaryDir home;
        const QString localDir = home.path() + QStringLiteral("/Sync");
        if (folderUsed) {
            QVERIFY(Test::writeFile(localDir, QStringLiteral("mine.txt"), "mine"));
        }
        QCOMPARE(run(confDir.path(), setupArguments(appPassword, localDir)), 1);
        const auto log = Test::readFile(confDir.path(), QStringLiteral("run.log"));
        QVERIFY2(log.contains(status), log.right(3000).constData());
        QVERIFY(accountKeys(confDir.path()).filter(QStringLiteral("url")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAccountSetupProgram)
#include "tst_accountsetupprogram.moc"
