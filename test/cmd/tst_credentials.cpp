// Where the console client takes user name and password from, and whether it trusts a
// server certificate, against the real test-server program.

#include "consoleclient.h"
#include "foreignorigin.h"
#include "programrunner.h"
#include "serverfixture.h"
#include "testserveraccount.h"
#include "testutils.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

using namespace TDC;
using namespace TDC::Test;
using TDC::TestServer::ProgramRunner;
using TDC::TestServer::ServerFixture;

using Environment = QMap<QString, QByteArray>;

namespace {
const QString password = QStringLiteral("s3cr3t-pass");
}

class TestCredentials : public QObject
{
    Q_OBJECT

    TemporaryTree _serverRoot;
    ProgramRunner _server;

    // A sync of a new, empty folder with the given arguments before the folder and URL.
    ClientRun sync(const QStringList &options, const QString &url, const Environment &environment = {})
    {
        TemporaryTree folder;
        return runClient(options + QStringList{folder.path(), url}, environment);
    }

    static QString withUserInfo(QUrl url, const QString &userInfo)
    {
        url.setUserInfo(userInfo);
        return url.toString();
    }

private slots:
    void initTestCase()
    {
        isolateUserFolders();
        QVERIFY2(_server.start({"--root", _serverRoot.path(), "--listen", "127.0.0.1:0", "--user",
                                "alice:" + password}),
                 qPrintable(_server.firstLines()));
    }

    void testSources_data()
    {
        QTest::addColumn<QString>("userInfo");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<Environment>("environment");
        QTest::addColumn<QByteArray>("netrc");
        QTest::addColumn<bool>("accepted");

        const QString right = "alice:" + password;
        const QStringList plain{"--non-interactive"};
        const QStringList rightOptions{"--non-interactive", "-u", "alice", "-p", password};
        const Environment none;
        const Environment rightEnvironment{{"CR_USER", "alice"}, {"CR_PASSWORD", password.toUtf8()}};
        const QByteArray rightNetrc = "machine 127.0.0.1 login alice password " + password.toUtf8();

        QTest::newRow("URL") << right << plain << none << QByteArray() << true;
        QTest::newRow("options") << "" << rightOptions << none << QByteArray() << true;
        QTest::newRow("wrong password") << "" << QStringList{"--non-interactive", "-u", "alice", "-p", "wrong"}
                                        << none << QByteArray() << false;
        QTest::newRow("option user over URL") << right << QStringList{"--non-interactive", "-u", "bob"} << none
                                              << QByteArray() << false;
        QTest::newRow("option password over URL") << "alice:wrong" << QStringList{"--non-interactive", "-p", password}
                                                  << none << QByteArray() << true;
        QTest::newRow("environment") << "" << plain << rightEnvironment << QByteArray() << true;
        QTest::newRow("options over environment")
            << "" << rightOptions << Environment{{"CR_USER", "bob"}, {"CR_PASSWORD", "wrong"}} << QByteArray()
            << true;
        QTest::newRow("environment ignored when interactive")
            << "alice:" << QStringList{"-u", "alice"} << rightEnvironment << QByteArray() << false;
        QTest::newRow("netrc") << "" << QStringList{"--non-interactive", "-n"} << none << rightNetrc << true;
        QTest::newRow("netrc over options") << "" << QStringList{"--non-interactive", "-n", "-u", "bob", "-p", "x"}
                                            << none << rightNetrc << true;
        QTest::newRow("netrc default entry") << "" << QStringList{"--non-interactive", "-n"} << none
                                             << "default login alice password " + password.toUtf8() << true;
        // A netrc file without an entry for this server leaves the given credentials alone.
        QTest::newRow("netrc without entry") << "" << QStringList{"--non-interactive", "-n", "-u", "alice", "-p",
                                                                  password}
                                             << none << QByteArray("machine elsewhere login x password y") << true;
        QTest::newRow("netrc without entry, environment")
            << "" << QStringList{"--non-interactive", "-n"} << rightEnvironment
            << QByteArray("machine elsewhere login x password y") << true;
        QTest::newRow("netrc with blank first line") << "" << QStringList{"--non-interactive", "-n"} << none
                                                     << "\n" + rightNetrc + "\n" << true;
        QTest::newRow("netrc not asked for") << "" << plain << none << rightNetrc << false;
    }

    void testSources()
    {
        QFETCH(QString, userInfo);
        QFETCH(QStringList, options);
        QFETCH(Environment, environment);
        QFETCH(QByteArray, netrc);
        QFETCH(bool, accepted);

        const QString netrcPath = QDir::home().filePath(QStringLiteral(".netrc"));
        QFile::remove(netrcPath);
        if (!netrc.isEmpty()) {
            QVERIFY(writeFile(QDir::homePath(), QStringLiteral(".netrc"), netrc));
            QVERIFY(QFile::setPermissions(netrcPath, QFile::ReadOwner | QFile::WriteOwner));
        }
        environment.insert(QStringLiteral("CR_USER"), environment.value(QStringLiteral("CR_USER")));
        environment.insert(QStringLiteral("CR_PASSWORD"), environment.value(QStringLiteral("CR_PASSWORD")));

        const ClientRun run = sync(options, withUserInfo(_server.url(), userInfo), environment);
        QFile::remove(netrcPath);
        if (accepted) {
            QVERIFY2(run.exitCode == 0 && run.out.isEmpty(), qPrintable(run.transcript()));
        } else {
            // The capabilities need no login; the user's data does, before any sync.
            QVERIFY2(run.exitCode == 1
                         && run.err.contains("Error connecting to server: the server refused the user name or password.")
                         && !run.err.contains("Sync error:") && !run.out.contains("Error connecting"),
                     qPrintable(run.transcript()));
        }
    }

    // A netrc file that other users may read or change holds no secret any more: it is refused
    // with the reason before any request, and the run fails.
    void testNetrcOpenToOthersIsRefused_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("shown");
        QTest::newRow("readable by all") << 0644 << "0644";
        QTest::newRow("readable by the group") << 0640 << "0640";
        QTest::newRow("readable by others") << 0604 << "0604";
        QTest::newRow("writable by the group") << 0620 << "0620";
    }

    void testNetrcOpenToOthersIsRefused()
    {
        QFETCH(int, mode);
        QFETCH(QString, shown);
        const QString netrcPath = QDir::home().filePath(QStringLiteral(".netrc"));
        QVERIFY(writeFile(QDir::homePath(), QStringLiteral(".netrc"),
                          "machine 127.0.0.1 login alice password " + password.toUtf8()));
        QVERIFY(::chmod(QFile::encodeName(netrcPath).constData(), mode_t(mode)) == 0);
        const ClientRun run = sync({"--non-interactive", "-n"}, _server.url().toString());
        QFile::remove(netrcPath);
        QVERIFY2(run.exitCode == 1, qPrintable(run.transcript()));
        const QByteArray refusal = "The netrc file " + netrcPath.toUtf8()
            + " can be read or changed by other users (permissions " + shown.toUtf8() + "): make it private with";
        QVERIFY2(run.err.contains(refusal), qPrintable(run.transcript()));
        QVERIFY2(!run.out.contains("Error connecting") && !run.err.contains("Sync error"), qPrintable(run.transcript()));
        QVERIFY(!run.err.contains(password.toUtf8()));
    }

    // The journal in the synced folder, with its side files, is readable by the user only: a
    // new one, and one that an older version left open to others.
    void testJournalIsPrivate()
    {
        TemporaryTree folder;
        const QStringList arguments{"--non-interactive", "-u", "alice", "-p", password, folder.path(),
                                    _server.url().toString()};
        const auto journalFiles = [&folder] {
            return QDir(folder.path()).entryInfoList({QStringLiteral(".sync_*")}, QDir::Files | QDir::Hidden);
        };
        ClientRun run = runClient(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.transcript()));
        QVERIFY(!journalFiles().isEmpty());
        for (const QFileInfo &file : journalFiles()) {
            QCOMPARE(file.permissions() & 0x0077, QFile::Permissions());
            QVERIFY(::chmod(QFile::encodeName(file.filePath()).constData(), 0644) == 0);
        }
        run = runClient(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.transcript()));
        for (const QFileInfo &file : journalFiles()) {
            QVERIFY2((file.permissions() & 0x0077) == QFile::Permissions(), qPrintable(file.fileName()));
        }
    }

    // A listing redirected to another host, or a file whose download address names one: that
    // host asks for credentials and gets none, nor the account server's session cookie.
    void testSecretsStayWithTheServer_data()
    {
        QTest::addColumn<bool>("redirect");
        QTest::newRow("listing redirected") << true;
        QTest::newRow("direct download elsewhere") << false;
    }

    void testSecretsStayWithTheServer()
    {
        QFETCH(bool, redirect);
        ServerFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.server().errorString()));
        ChallengingOrigin origin;
        QVERIFY(origin.start());
        TestServer::FaultRule cookie = faultOn("GET", QStringLiteral("/status.php"));
        cookie.headers = {{"Set-Cookie", QByteArray(sessionCookie) + "; Path=/"}};
        fixture.state().addFault(cookie);
        if (redirect) {
            const QByteArray target = origin.url(QStringLiteral("/remote.php/dav/files/alice/")).toEncoded();
            answer(fixture.server(), "PROPFIND", QStringLiteral("/remote.php/dav/files/*"), 302, QByteArray(),
                   {{"Location", target}});
        } else {
            QVERIFY(writeFile(fixture.files(), QStringLiteral("d.bin"), "content"));
            fixture.state().files(QStringLiteral("alice"))->updateMetadata(
                {QStringLiteral("d.bin")}, [&](TestServer::EntryMetadata &metadata) {
                    metadata.properties.insert(QStringLiteral("{http://tandrel.org/ns}downloadURL"),
                                               origin.url(QStringLiteral("/direct/d.bin")).toString());
                });
        }

        const ClientRun run = sync({"--non-interactive", "-u", "alice", "-p", "secret"}, fixture.server().url().toString());
        QVERIFY2(run.exitCode == (redirect ? 1 : 0), qPrintable(run.transcript()));
        QVERIFY2(origin.requestCount() > 0, qPrintable(run.transcript()));
        QVERIFY2(origin.secretsReceived().isEmpty(), qPrintable(origin.secretsReceived().join(QLatin1Char('\n'))));
    }

    // The password given in the URL is not repeated in the log, even with debug output.
    void testPasswordNotLogged()
    {
        const ClientRun run = sync({"--logdebug", "--non-interactive"}, withUserInfo(_server.url(), "alice:" + password));
        QVERIFY2(run.exitCode == 0, qPrintable(run.transcript()));
        QVERIFY(!run.out.isEmpty());
        QVERIFY(!run.out.contains(password.toUtf8()));
        QVERIFY(!run.err.contains(password.toUtf8()));
    }

    void testSchemes_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("http") << "http";
        QTest::newRow("tandrel") << "tandrel";
        QTest::newRow("no scheme") << "";
    }

    void testSchemes()
    {
        QFETCH(QString, scheme);
        QUrl url = _server.url();
        QString text = QStringLiteral("127.0.0.1:%1").arg(url.port());
        if (!scheme.isEmpty()) {
            text = scheme + QStringLiteral("://") + text;
        }
        const ClientRun run = sync({"--non-interactive", "-u", "alice", "-p", password}, text + "/");
        QVERIFY2(run.exitCode == 0, qPrintable(run.transcript()));
    }

    void testCertificateTrust_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("trust");
        QTest::newRow("refused") << "https" << false;
        QTest::newRow("trusted") << "https" << true;
        QTest::newRow("tandrels trusted") << "tandrels" << true;
    }

    void testCertificateTrust()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, trust);
        TemporaryTree root;
        ProgramRunner tlsServer;
        QVERIFY2(tlsServer.start({"--root", root.path(), "--listen", "127.0.0.1:0", "--user", "alice:" + password,
                                  "--tls"}),
                 qPrintable(tlsServer.firstLines()));
        QUrl url = tlsServer.url();
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        url.setScheme(scheme);

        QStringList options{"--non-interactive", "-u", "alice", "-p", password};
        if (trust) {
            options.prepend(QStringLiteral("--trust"));
        }
        const ClientRun run = sync(options, url.toString());
        if (trust) {
            QVERIFY2(run.exitCode == 0, qPrintable(run.transcript()));
            QVERIFY(run.err.contains("Warning: --trust accepts every server certificate"));
        } else {
            QVERIFY2(run.exitCode == 1 && run.out == "Error connecting to server for status\n",
                     qPrintable(run.transcript()));
            QVERIFY(!run.err.contains("Warning: --trust"));
        }
    }
};

QTEST_GUILESS_MAIN(TestCredentials)
#include "tst_credentials.moc"
