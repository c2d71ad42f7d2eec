#include "guitestsupport.h"
#include "programsecrets.h"
#include "testserver.h"
#include "testutils.h"
#include "theme.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace TDC;
using Test::programPath;
using Test::storeProgramAppPassword;

namespace {
QByteArray accountGroup(const QString &id, const QUrl &url, const QString &user)
{
    return QStringLiteral("%1\\url=%2\n%1\\authType=webflow\n%1\\webflow_user=%3\n%1\\dav_user=%3\n%1\\version=13\n")
        .arg(id, url.toString(), user)
        .toUtf8();
}
} // namespace

// The program as a user meets it after a restart: the saved accounts come back from the settings
// file with their secrets from the system keychain, and each reaches the server on its own.
class TestAccountsProgram : public QObject
{
    Q_OBJECT

private slots:
    // The program writes below its home (its autostart entry among others): a home of the
    // test's own, never the user's.
    void initTestCase() { Test::isolateUserFolders(); }

    void testSavedAccountsConnectAfterStart()
    {
        QTemporaryDir serverRoot;
        TestServer::Server server(serverRoot.path());
        server.state().addUser(QStringLiteral("alice"), "secret");
        server.state().addUser(QStringLiteral("bob"), "secret");
        server.state().addAppPassword(QStringLiteral("alice"), "alice-app-password");
        server.state().addAppPassword(QStringLiteral("bob"), "bob-app-password");
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QTemporaryDir confDir;
        QVERIFY(storeProgramAppPassword(confDir.path(), server.url(), QStringLiteral("alice"), QStringLiteral("0"), "alice-app-password"));
        QVERIFY(storeProgramAppPassword(confDir.path(), server.url(), QStringLiteral("bob"), QStringLiteral("1"), "bob-app-password"));

        QTemporaryDir runtime;
        QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(Test::writeFile(confDir.path(), QStringLiteral("varenta-solvane-kesh.cfg"),
                                Test::generalSettings() + "[Accounts]\nversion=13\n" + accountGroup("0", server.url(), "alice")
                                    + accountGroup("1", server.url(), "bob")));
        const QString log = confDir.filePath(QStringLiteral("run.log"));
        QProcess process;
        process.setProcessEnvironment(Test::environmentWith(
            { { "XDG_RUNTIME_DIR", runtime.path().toLocal8Bit() }, { "QT_QPA_PLATFORM", "offscreen" } }));
        process.start(programPath(), { QStringLiteral("--confdir"), confDir.path(), QStringLiteral("--logfile"), log,
                                       QStringLiteral("--logflush") });
        QVERIFY(process.waitForStarted());

        const QByteArray connected("-> \"Connected\"");
        QTRY_VERIFY_WITH_TIMEOUT(Test::readFile(confDir.path(), QStringLiteral("run.log")).count(connected) >= 2, 90000);
        const auto written = Test::readFile(confDir.path(), QStringLiteral("run.log"));
        QVERIFY2(written.contains("2 account(s) migrated"), written.constData());

        QStringList propfindUsers;
        for (const auto &request : server.state().requests()) {
            if (request.method == "PROPFIND" && request.status == 207) {
                propfindUsers.append(request.user);
            }
        }
        QVERIFY(propfindUsers.contains(QStringLiteral("alice")));
        QVERIFY(propfindUsers.contains(QStringLiteral("bob")));

        // Both connected (above); a second start opens the tray window if it is not up yet (one
        // made within moments of the program's own start is taken for a double invocation and
        // ignored, so ask again).
        const QByteArray shown("Showing the tray window");
        for (int asked = 0; asked < 20 && !Test::readFile(confDir.path(), QStringLiteral("run.log")).contains(shown); ++asked) {
            const auto before = Test::readFile(confDir.path(), QStringLiteral("run.log")).count("MSG_SHOWMAINDIALOG");
            QProcess show;
            show.setProcessEnvironment(process.processEnvironment());
            show.start(programPath(), {});
            QVERIFY(show.waitForFinished(60000));
            QVERIFY(QTest::qWaitFor([&] {
                const auto log = Test::readFile(confDir.path(), QStringLiteral("run.log"));
                return log.contains(shown) || log.count("MSG_SHOWMAINDIALOG") > before;
            }, 30000));
        }
        QTRY_VERIFY(Test::readFile(confDir.path(), QStringLiteral("run.log")).contains(shown));

        QProcess quit;
        quit.setProcessEnvironment(process.processEnvironment());
        quit.start(programPath(), { QStringLiteral("--quit") });
        QVERIFY(quit.waitForFinished(60000));
        QVERIFY(process.waitForFinished(60000));
    }
};

QTEST_GUILESS_MAIN(TestAccountsProgram)
#include "tst_accountsprogram.moc"
