#include "creds/keychainscope.h"
#include "guitestsupport.h"
#include "secretscan.h"
#include "testkeyring.h"
#include "testserver.h"
#include "testutils.h"
#include "theme.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace TDC;
using Test::programPath;

// The program sets an account up from its command line without a window and ends with 0 or
// 1; the account it saves comes back at the next start and its folder syncs.
class TestAccountSetupProgram : public QObject
{
    Q_OBJECT

    QTemporaryDir _serverRoot;
    TestServer::Server _server { _serverRoot.path() };
    QTemporaryDir _otherServerRoot;
    TestServer::Server _otherServer { _otherServerRoot.path() }; // a second server on the same host
    QTemporaryDir _runtime;
    QTemporaryDir _dataHome;
    QTemporaryDir _configHome;

    // The resolver sends no query ("attempts:0"): a name that is not in the hosts file is
    // unknown at once, and no lookup leaves the machine.
    QProcessEnvironment environment() const
    {
        return Test::environmentWith({ { "XDG_RUNTIME_DIR", _runtime.path().toLocal8Bit() },
            { "XDG_DATA_HOME", _dataHome.path().toLocal8Bit() },
            { "XDG_CONFIG_HOME", _configHome.path().toLocal8Bit() }, { "RES_OPTIONS", "attempts:0" },
            { "QT_QPA_PLATFORM", "offscreen" } });
    }

    // Every file and folder below folder, sorted.
    static QStringList entriesBelow(const QString &folder)
    {
        QStringList entries;
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            entries.append(it.next());
        }
        entries.sort();
        return entries;
    }

    // What runs on another configuration folder (--confdir) wrote into the program's default
    // ones.
    QStringList writtenToDefaultFolders() const
    {
        return entriesBelow(_dataHome.path() + u'/' + Theme::instance()->appName())
            + entriesBelow(_configHome.path() + u'/' + Theme::instance()->appName());
    }

    // A session bus of its own without a Secret Service, nor any service it could start: the
    // keychain refuses every secret a program on it stores. Empty when it did not start.
    class BusWithoutKeychain
    {
    public:
        BusWithoutKeychain()
        {
            const QByteArray config = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                      "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                      "<busconfig><type>session</type><listen>unix:dir="
                + _folder.path().toUtf8()
                + "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                  "<allow own=\"*\"/></policy></busconfig>\n";
            if (!Test::writeFile(_folder.path(), QStringLiteral("bus.conf"), config)) {
                return;
            }
            _daemon.start(QStringLiteral("dbus-daemon"),
                { QStringLiteral("--config-file=") + _folder.filePath(QStringLiteral("bus.conf")), QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1") });
            if (_daemon.waitForStarted() && _daemon.waitForReadyRead(10000)) {
                _address = _daemon.readLine().trimmed();
            }
        }
        ~BusWithoutKeychain()
        {
            _daemon.kill();
            _daemon.waitForFinished();
        }
        QByteArray address() const { return _address; }

    private:
        QTemporaryDir _folder;
        QProcess _daemon;
        QByteArray _address;
    };

    struct Finished
    {
        int exitCode = -1;
        QByteArray standardOutput;
        QByteArray standardError;
    };

    // Runs the program on confDir with arguments, on sessionBus when one is given; its exit
    // status is -1 when it did not end.
    Finished run(const QString &confDir, const QStringList &arguments, const QByteArray &sessionBus = {})
    {
        if (!QFile::exists(confDir + QStringLiteral("/varenta-solvane-kesh.cfg"))
            && !Test::writeFile(confDir, QStringLiteral("varenta-solvane-kesh.cfg"), Test::generalSettings())) {
            return {};
        }
        QProcess process;
        QProcessEnvironment env = environment();
        if (!sessionBus.isEmpty()) {
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(sessionBus));
        }
        process.setProcessEnvironment(env);
        process.start(programPath(), QStringList{ QStringLiteral("--confdir"), confDir, QStringLiteral("--logfile"),
                                                  confDir + QStringLiteral("/run.log"), QStringLiteral("--logflush") }
                          + arguments);
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError() };
    }

    QStringList setupArguments(
        const QString &appPassword, const QString &localDir, const QString &serverUrl = QString()) const
    {
        QStringList arguments { QStringLiteral("--userid"), QStringLiteral("alice") };
        if (!appPassword.isEmpty()) {
            arguments << QStringLiteral("--apppassword") << appPassword;
        }
        return arguments
            + QStringList { QStringLiteral("--serverurl"), serverUrl.isEmpty() ? _server.url().toString() : serverUrl,
                  QStringLiteral("--localdirpath"), localDir };
    }

    // No secret given to a run (the app password stored in the keychain, a wrong one, a token
    // of the server's) shows in its log or its settings.
    static QString secretsWritten(const QString &confDir)
    {
        return Test::secretsInFiles(
            { confDir }, { "alice-app-password", "alice-other-password", "not-alices-password", "sso-token-of-alice" })
            .join(QLatin1Char('\n'));
    }

    static QByteArray appPasswordOf(const QString &user) { return user.toUtf8() + "-app-password"; }

    // The command-line arguments that set up user's account on server, without a folder.
    static QStringList setupArgumentsOf(const QString &user, const TestServer::Server &server)
    {
        return { QStringLiteral("--userid"), user, QStringLiteral("--apppassword"),
            QString::fromUtf8(appPasswordOf(user)), QStringLiteral("--serverurl"), server.url().toString() };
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
        for (auto *server : { &_server, &_otherServer }) {
            for (const QString &user : { QStringLiteral("\u00e9t\u00e9"), QStringLiteral("\u65e5\u672c\u8a9e") }) {
                QVERIFY(server->state().addUser(user, "secret"));
                server->state().addAppPassword(user, appPasswordOf(user));
            }
        }
        QVERIFY2(_otherServer.start(), qPrintable(_otherServer.errorString()));
    }

    void cleanup() { _server.state().clearFaults(); }

    void testSetupSavesAccountAndFolderThatSyncs()
    {
        QTemporaryDir confDir;
        QTemporaryDir home;
        const QString localDir = home.path() + QStringLiteral("/new/Sync");
        const Finished finished = run(confDir.path(), setupArguments(QStringLiteral("alice-app-password"), localDir));
        QCOMPARE(finished.exitCode, 0);
        const auto log = Test::readFile(confDir.path(), QStringLiteral("run.log"));
        QVERIFY2(log.contains("setup from command line success."), log.right(3000).constData());
        QVERIFY2(secretsWritten(confDir.path()).isEmpty(), qPrintable(secretsWritten(confDir.path())));
        // Where it was typed, one line says so; every file it wrote is in its configuration folder.
        QCOMPARE(QString::fromLocal8Bit(finished.standardOutput),
                 QStringLiteral("Account Alice Example:%1 setup from command line success.\n").arg(_server.url().port()));
        QVERIFY(QFileInfo::exists(confDir.path() + QStringLiteral("/cookies0.db")));
        QVERIFY2(writtenToDefaultFolders().isEmpty(), qPrintable(writtenToDefaultFolders().join(u'\n')));

        const QStringList keys = accountKeys(confDir.path());
        QCOMPARE(keys.filter(QStringLiteral("webflow_user")).size(), 1);
        QCOMPARE(keys.filter(QRegularExpression(QStringLiteral("/Folders/.*/localPath$"))).size(), 1);
        QSettings settings(confDir.path() + QStringLiteral("/varenta-solvane-kesh.cfg"), QSettings::IniFormat);
        const QString id = keys.first().section(QLatin1Char('/'), 0, 0);
        const auto key = keychainKeyInConfiguration(confDir.path(), _server.url().toString(), QStringLiteral("alice"),
                                                    id, Theme::instance()->appName());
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

        // Nothing of a folder icon or a favourite link is made for the new folder: no file in it,
        // none synced to the server, no link folder among the user's data.
        QVERIFY(!QFileInfo::exists(localDir + QStringLiteral("/Desktop.ini")));
        QVERIFY(!QFileInfo::exists(_server.userRoot(QStringLiteral("alice")) + QStringLiteral("/Desktop.ini")));
        QVERIFY(!QFileInfo::exists(_dataHome.path() + QStringLiteral("/VarentaSolvaneKesh/Links")));
    }

    // A refused set-up ends with 1, says why on the error output, where it was typed, and leaves
    // no account behind, no folder it made and nothing in the default configuration folders; no
    // password shows in what it prints or writes.
    void testRefusedSetupSaysWhy_data()
    {
        QTest::addColumn<QString>("appPassword");
        QTest::addColumn<QString>("urlPassword");
        QTest::addColumn<QString>("host"); // empty: the test server; "closed": a port nobody listens on
        QTest::addColumn<QString>("existingFile"); // relative to the home folder
        QTest::addColumn<QString>("folder"); // relative to the home folder
        QTest::addColumn<QByteArray>("davRedirect"); // where the WebDAV check is sent instead
        QTest::addColumn<QString>("reason"); // "%1": the local folder's path, "%2": the server's URL
        QTest::newRow("wrong app password")
            << "not-alices-password" << QString() << QString() << QString() << "new/Übersicht/Sync" << QByteArray()
            << "Could not fetch username from %2. Host requires authentication";
        QTest::newRow("unreachable server")
            << "alice-app-password" << QString() << "closed" << QString() << "new/Sync" << QByteArray()
            << "Could not fetch username from %2. Connection refused";
        QTest::newRow("unknown host")
            << "alice-app-password" << QString() << "cloud.unknown-host.test" << "été/mine.txt" << "été/new/Sync"
            << QByteArray() << "Could not fetch username from %2. Host cloud.unknown-host.test not found";
        QTest::newRow("URL password differs from --apppassword")
            << "alice-other-password" << "alice-app-password" << QString() << QString() << "Sync" << QByteArray()
            << "The server URL carries a password that differs from the one of --apppassword. Give the app password once, with --apppassword.";
        QTest::newRow("folder not empty")
            << "alice-app-password" << QString() << QString() << "Übersicht 日本語 🎉/mine.txt" << "Übersicht 日本語 🎉" << QByteArray()
            << "Local folder %1 already exists and is non-empty!";
        QTest::newRow("folder under a file")
            << "alice-app-password" << QString() << QString() << "e\u0301te\u0301" << "e\u0301te\u0301/Sync" << QByteArray()
            << "Folder creation failed. Could not create local folder %1";
        // The address the check was sent to is shown as logs show addresses: its tokens redacted.
        QTest::newRow("WebDAV check sent to a login page")
            << "alice-app-password" << QString() << QString() << QString() << "new/Sync"
            << QByteArray("https://sso.example/login?token=sso-token-of-alice&user=alice")
            << "setup from command line failed with error: The authenticated request to the server was redirected to "
               "\"https://sso.example/login?token=[redacted]&user=[redacted]\". The URL is bad, the server is misconfigured..";
    }

    void testRefusedSetupSaysWhy()
    {
        QFETCH(QString, appPassword);
        QFETCH(QString, urlPassword);
        QFETCH(QString, host);
        QFETCH(QString, existingFile);
        QFETCH(QString, folder);
        QFETCH(QByteArray, davRedirect);
        QFETCH(QString, reason);
        QTemporaryDir confDir;
        QTemporaryDir home;
        const QString localDir = home.path() + u'/' + folder;
        if (!existingFile.isEmpty()) {
            QVERIFY(Test::writeFile(home.path(), existingFile, "mine"));
        }
        const QStringList before = entriesBelow(home.path());
        QUrl url = _server.url();
        QTcpServer closed;
        if (host == QLatin1String("closed")) {
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url.setPort(closed.serverPort());
            closed.close();
        } else if (!host.isEmpty()) {
            url.setHost(host);
        }
        reason.replace(QStringLiteral("%1"), localDir).replace(QStringLiteral("%2"), url.toString());
        url.setUserInfo(urlPassword.isEmpty() ? QString() : QStringLiteral("alice:") + urlPassword);
        if (!davRedirect.isEmpty()) {
            TestServer::FaultRule redirect;
            redirect.method = "PROPFIND";
            redirect.status = 302;
            redirect.headers = { { "Location", davRedirect } };
            _server.state().addFault(redirect);
        }

        const Finished finished = run(confDir.path(), setupArguments(appPassword, localDir, url.toString()));
        QCOMPARE(finished.exitCode, 1);
        const QString standardError = QString::fromLocal8Bit(finished.standardError);
        const QStringList lines = standardError.split(u'\n');
        QVERIFY2(std::any_of(lines.cbegin(), lines.cend(), [&](const QString &line) { return line.contains(reason); }),
            qPrintable(standardError));
        const QByteArray printed = finished.standardOutput + finished.standardError;
        for (const QString &secret : { appPassword, urlPassword, QStringLiteral("sso-token-of-alice") }) {
            QVERIFY(secret.isEmpty() || !printed.contains(secret.toUtf8()));
        }
        const auto log = Test::readFile(confDir.path(), QStringLiteral("run.log"));
        // The log quotes the text, a quote in it escaped.
        QVERIFY2(log.contains(QString(reason).replace(u'"', QStringLiteral("\\\"")).toUtf8()), log.right(3000).constData());
        QVERIFY(accountKeys(confDir.path()).filter(QStringLiteral("url")).isEmpty());
        QVERIFY2(secretsWritten(confDir.path()).isEmpty(), qPrintable(secretsWritten(confDir.path())));
        QCOMPARE(entriesBelow(home.path()), before);
        QVERIFY2(writtenToDefaultFolders().isEmpty(), qPrintable(writtenToDefaultFolders().join(u'\n')));
    }

    // A refused set-up in a configuration folder the run made leaves nothing of it: the folder
    // with its settings file and logs goes, and the parents made for it.
    void testRefusedSetupRemovesItsNewConfigurationFolder()
    {
        QTemporaryDir home;
        const QString confDir = home.path() + QStringLiteral("/new/Übersicht 🎉/conf");
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(programPath(), QStringList{QStringLiteral("--confdir"), confDir, QStringLiteral("--logdir"),
                                                 confDir + QStringLiteral("/logs"), QStringLiteral("--logfile"),
                                                 confDir + QStringLiteral("/run.log"), QStringLiteral("--logflush")}
                          + setupArguments(QStringLiteral("not-alices-password"), home.path() + QStringLiteral("/Sync")));
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(QString::fromLocal8Bit(process.readAllStandardError()).contains(QStringLiteral("Could not fetch username")),
                 "refused for another reason");
        QCOMPARE(entriesBelow(home.path()), QStringList());
        QVERIFY2(writtenToDefaultFolders().isEmpty(), qPrintable(writtenToDefaultFolders().join(u'\n')));
    }

    // The server accepted the app password, but the keychain refused to store it: saved, the
    // account would come back signed out. The set-up fails, says why, and leaves no account
    // and no folder behind.
    void testKeychainThatRefusesFailsTheSetup()
    {
        BusWithoutKeychain bus;
        QVERIFY2(!bus.address().isEmpty(), "dbus-daemon did not start");
        QTemporaryDir confDir;
        QTemporaryDir home;
        const QStringList before = entriesBelow(home.path());
        const QString localDir = home.path() + QStringLiteral("/new/\u00dcbersicht \U0001F389");
        const Finished finished
            = run(confDir.path(), setupArguments(QStringLiteral("alice-app-password"), localDir), bus.address());
        QCOMPARE(finished.exitCode, 1);
        const QString standardError = QString::fromLocal8Bit(finished.standardError);
        QVERIFY2(standardError.contains(QStringLiteral("Account Alice Example:%1 setup from command line failed: the "
                                                       "keychain did not store the app password: ")
                                            .arg(_server.url().port())),
            qPrintable(standardError));
        QVERIFY2(finished.standardOutput.isEmpty(), finished.standardOutput.constData());
        QVERIFY2(accountKeys(confDir.path()).filter(QStringLiteral("url")).isEmpty(),
            qPrintable(accountKeys(confDir.path()).join(u' ')));
        QCOMPARE(entriesBelow(home.path()), before);
        QVERIFY2(secretsWritten(confDir.path()).isEmpty(), qPrintable(secretsWritten(confDir.path())));
        QVERIFY(!finished.standardError.contains("alice-app-password"));
    }

    // An account the configuration has already (the same user on the same server) is refused
    // before anything is written; the app password given stays on the server, as it may be the
    // one the account signs in with. The same user on another server of the same host, and
    // another user on the same server, are added.
    void testExistingAccountIsRefused_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("otherServer");
        QTest::addColumn<bool>("refused");
        QTest::newRow("été again") << QStringLiteral("\u00e9t\u00e9") << false << true;
        QTest::newRow("日本語 beside été") << QStringLiteral("\u65e5\u672c\u8a9e") << false << false;
        QTest::newRow("été on another port") << QStringLiteral("\u00e9t\u00e9") << true << false;
    }

    void testExistingAccountIsRefused()
    {
        QFETCH(QString, user);
        QFETCH(bool, otherServer);
        QFETCH(bool, refused);
        const QString ete = QStringLiteral("\u00e9t\u00e9");
        QTemporaryDir confDir;
        QTemporaryDir home;
        QCOMPARE(run(confDir.path(), setupArgumentsOf(ete, _server)).exitCode, 0);
        const QStringList keysBefore = accountKeys(confDir.path());
        const QString firstId = keysBefore.first().section(QLatin1Char('/'), 0, 0);
        const auto firstKey = keychainKeyInConfiguration(
            confDir.path(), _server.url().toString(), ete, firstId, Theme::instance()->appName());
        QCOMPARE(Test::TestKeyring::read(firstKey).data, appPasswordOf(ete));

        auto &server = otherServer ? _otherServer : _server;
        const QString localDir = home.path() + QStringLiteral("/Sync ") + user;
        const Finished finished = run(confDir.path(),
            setupArgumentsOf(user, server) + QStringList { QStringLiteral("--localdirpath"), localDir });
        const QString standardError = QString::fromLocal8Bit(finished.standardError);
        QCOMPARE(finished.exitCode, refused ? 1 : 0);
        QCOMPARE(Test::TestKeyring::read(firstKey).data, appPasswordOf(ete));
        QVERIFY(_server.state().authenticate(ete, appPasswordOf(ete)));
        QVERIFY(server.state().authenticate(user, appPasswordOf(user)));
        if (refused) {
            QVERIFY2(standardError.split(u'\n').contains(
                         QStringLiteral("Account %1@127.0.0.1:%2 already exists!").arg(ete).arg(_server.url().port())),
                qPrintable(standardError));
            QCOMPARE(accountKeys(confDir.path()), keysBefore);
            QVERIFY(!QFileInfo::exists(localDir));
        } else {
            QVERIFY2(finished.standardOutput.contains("setup from command line success."), qPrintable(standardError));
            QCOMPARE(accountKeys(confDir.path()).filter(QRegularExpression(QStringLiteral("^\\d+/url$"))).size(), 2);
            QVERIFY(QFileInfo(localDir).isDir());
        }
    }

    // A set-up typed while the program runs is done, or refused, by the running program, which
    // runs on; the start that handed it on prints the one sentence where it was typed and ends
    // with the status of the set-up. A configuration folder other than the running program's
    // is refused whole; a relative folder is one where the command was typed.
    void testSetupHandedToTheRunningProgram()
    {
        QTemporaryDir confDir;
        QTemporaryDir home;
        QTemporaryDir otherConfDir;
        QVERIFY(Test::writeFile(confDir.path(), QStringLiteral("varenta-solvane-kesh.cfg"), Test::generalSettings()));
        QProcess first;
        first.setProcessEnvironment(environment());
        first.start(programPath(),
            { QStringLiteral("--confdir"), confDir.path(), QStringLiteral("--logfile"),
                confDir.filePath(QStringLiteral("run.log")), QStringLiteral("--logflush") });
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            Test::readFile(confDir.path(), QStringLiteral("run.log")).contains("Tray icon shown"), 60000);

        const QString ete = QStringLiteral("\u00e9t\u00e9");
        const QString nihongo = QStringLiteral("\u65e5\u672c\u8a9e");
        const QString localDir = home.path() + QStringLiteral("/\u00dcbersicht \U0001F389/Sync");
        const QString port = QString::number(_server.url().port());
        struct Row
        {
            QStringList arguments;
            int exitCode;
            QString sentence;
        };
        const Row rows[] = {
            { setupArgumentsOf(ete, _server) + QStringList { QStringLiteral("--localdirpath"), localDir }, 0,
                QStringLiteral(" setup from command line success.") },
            { setupArgumentsOf(ete, _server), 1,
                QStringLiteral("Account %1@127.0.0.1:%2 already exists!").arg(ete, port) },
            { QStringList { QStringLiteral("--confdir"), otherConfDir.path() } + setupArgumentsOf(nihongo, _server), 1,
                QStringLiteral("The running program uses the configuration folder %1, not %2: quit it before starting "
                               "with another configuration folder.")
                    .arg(confDir.path(), otherConfDir.path()) },
            { QStringList { QStringLiteral("--confdir"), confDir.path() } + setupArgumentsOf(nihongo, _server)
                    + QStringList { QStringLiteral("--localdirpath"), QStringLiteral("Sync ") + nihongo },
                0, QStringLiteral(" setup from command line success.") },
        };
        for (const Row &row : rows) {
            QProcess second;
            second.setProcessEnvironment(environment());
            second.setWorkingDirectory(home.path());
            second.start(programPath(), row.arguments);
            QVERIFY(second.waitForFinished(60000));
            const QString printed = QString::fromLocal8Bit(
                row.exitCode == 0 ? second.readAllStandardOutput() : second.readAllStandardError());
            QCOMPARE(second.exitCode(), row.exitCode);
            QVERIFY2(printed.endsWith(row.sentence + u'\n'), qPrintable(printed));
            QCOMPARE(first.state(), QProcess::Running);
        }
        QVERIFY(QFileInfo(localDir).isDir());
        QVERIFY(QFileInfo(home.filePath(QStringLiteral("Sync ") + nihongo)).isDir());
        QVERIFY(entriesBelow(otherConfDir.path()).isEmpty());

        QProcess quit;
        quit.setProcessEnvironment(environment());
        quit.start(programPath(), { QStringLiteral("--quit") });
        QVERIFY(quit.waitForFinished(60000));
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(first.exitCode(), 0);
        const QStringList urls = accountKeys(confDir.path()).filter(QRegularExpression(QStringLiteral("^\\d+/url$")));
        QCOMPARE(urls.size(), 2);
        QCOMPARE(
            accountKeys(confDir.path()).filter(QRegularExpression(QStringLiteral("/Folders/.*/localPath$"))).size(), 2);
    }

    // User info given with the server URL never reaches the settings file nor the log: its
    // password is taken as the app password, unless --apppassword names another.
    void testServerUrlWithUserInfo_data()
    {
        QTest::addColumn<QString>("appPassword");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("password as the app password")
            << QString() << 0 << QByteArray("setup from command line success.");
        QTest::newRow("the same password twice")
            << "alice-app-password" << 0 << QByteArray("setup from command line success.");
        QTest::newRow("another app password")
            << "alice-other-password" << 1 << QByteArray("The server URL carries a password that differs");
    }

    void testServerUrlWithUserInfo()
    {
        QFETCH(QString, appPassword);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, status);
        QTemporaryDir confDir;
        QTemporaryDir home;
        QUrl url = _server.url();
        url.setUserInfo(QStringLiteral("alice:alice-app-password"));
        QCOMPARE(
            run(confDir.path(), setupArguments(appPassword, home.path() + QStringLiteral("/Sync"), url.toString())).exitCode,
            exitCode);
        const auto log = Test::readFile(confDir.path(), QStringLiteral("run.log"));
        QVERIFY2(log.contains(status), log.right(3000).constData());
        QVERIFY2(secretsWritten(confDir.path()).isEmpty(), qPrintable(secretsWritten(confDir.path())));
        QSettings settings(confDir.path() + QStringLiteral("/varenta-solvane-kesh.cfg"), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Accounts"));
        const QStringList urls = accountKeys(confDir.path()).filter(QRegularExpression(QStringLiteral("^\\d+/url$")));
        QCOMPARE(urls.size(), exitCode == 0 ? 1 : 0);
        if (exitCode == 0) {
            QCOMPARE(QUrl(settings.value(urls.first()).toString()).adjusted(QUrl::StripTrailingSlash),
                _server.url().adjusted(QUrl::StripTrailingSlash));
            const auto key = keychainKeyInConfiguration(confDir.path(), _server.url().toString(), QStringLiteral("alice"),
                urls.first().section(QLatin1Char('/'), 0, 0), Theme::instance()->appName());
            QCOMPARE(Test::TestKeyring::read(key).data, QByteArray("alice-app-password"));
        }
    }
};

QTEST_GUILESS_MAIN(TestAccountSetupProgram)
#include "tst_accountsetupprogram.moc"
