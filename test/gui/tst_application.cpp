#include "account.h"
#include "accountmanager.h"
#include "application.h"
#include "configfile.h"
#include "folderman.h"
#include "ga4/ganalytics.h"
#include "ga4/ganalyticsworker.h"
#include "guisetup.h"
#include "guitestsupport.h"
#include "httptestcredentials.h"
#include "logcapture.h"
#include "mnemonicpromptdialog.h"
#include "platform/autostart.h"
#include "platform/windowattributes.h"
#include "systray.h"
#include "testutils.h"
#include "tandrelsetupwizard.h"
#include "tandrelwizard.h"
#include "theme.h"
#include "version.h"
#include "wizard/accountsetupcommandlinemanager.h"

#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileOpenEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>
#include <QWidget>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <limits>

#include <unistd.h>

using namespace TDC;

namespace {
QVariantMap optionValues(const Application &app)
{
    return {
        {QStringLiteral("help"), app.helpRequested()},
        {QStringLiteral("version"), app.versionRequested()},
        {QStringLiteral("logWindow"), app.showLogWindow()},
        {QStringLiteral("quit"), app.quitInstance()},
        {QStringLiteral("logFile"), app.logFile()},
        {QStringLiteral("logDir"), app.logDir()},
        {QStringLiteral("logExpire"), app.logExpire()},
        {QStringLiteral("logFlush"), app.logFlush()},
        {QStringLiteral("logDebug"), app.logDebug()},
        {QStringLiteral("background"), app.backgroundMode()},
        {QStringLiteral("overrideServerUrl"), app.overrideServerUrl()},
        {QStringLiteral("overrideLocalDir"), app.overrideLocalDir()},
        {QStringLiteral("language"), app.enforcedLanguage().isNull() ? QVariant() : QVariant(app.enforcedLanguage())},
    };
}

// Sets the desktop's colour scheme as qt6ct, the desktop's platform theme here, hands it to Qt
// programs: its settings file names the darker scheme or none, replaced in one step, as the
// theme watches its folder and reads the file a moment after a change.
void writeDesktopScheme(bool dark)
{
    // The theme looks where the program's configuration would be, in the tests' folders here.
    const QDir folder(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/qt6ct"));
    QDir().mkpath(folder.path());
    QByteArray settings("[Appearance]\nstyle=Fusion\n");
    settings += dark ? "custom_palette=true\ncolor_scheme_path=/usr/share/qt6ct/colors/darker.conf\n" : "custom_palette=false\n";
    QFile file(folder.filePath(QStringLiteral("qt6ct.conf.new")));
    if (file.open(QIODevice::WriteOnly) && file.write(settings) == settings.size()) {
        file.close();
        QFile::remove(folder.filePath(QStringLiteral("qt6ct.conf")));
        QFile::rename(file.fileName(), folder.filePath(QStringLiteral("qt6ct.conf")));
    }
}

Application &application()
{
    return *static_cast<Application *>(qApp);
}

// What action writes to the process's standard output.
QString standardOutputOf(const std::function<void()> &action)
{
    QTemporaryFile file;
    if (!file.open()) {
        return {};
    }
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(file.handle(), STDOUT_FILENO);
    action();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    file.seek(0);
    return QString::fromLocal8Bit(file.readAll());
}

// A command line as a later start hands it on from workingDirectory.
QByteArray forwarded(const QStringList &arguments, const QString &workingDirectory = QStringLiteral("/"))
{
    return ForwardedCommandLine::message({workingDirectory, arguments});
}

QString logLine(const Test::LogCapture &log, const QString &containing)
{
    for (const auto &message : log.messages()) {
        if (message.text.contains(containing)) {
            return message.text;
        }
    }
    return {};
}

// Settings written by another version of the client, with a second settings file beside them.
void writeSettingsOfVersion(const QString &version, int accountsVersion)
{
    ConfigFile config;
    const auto folder = QDir(config.configPath());
    for (const auto &name : folder.entryList(QDir::Files)) {
        QFile::remove(folder.filePath(name));
    }
    QSettings settings(config.configFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("clientVersion"), version);
    settings.setValue(QStringLiteral("clientPreviousVersion"), version);
    settings.setValue(QStringLiteral("Updater/updateAvailable"), QStringLiteral("/tmp/installer.msi"));
    settings.setValue(QStringLiteral("Accounts/version"), accountsVersion);
    settings.setValue(QStringLiteral("Accounts/0/url"), QStringLiteral("https://cloud.example"));
    settings.sync();
    QVERIFY(Test::writeFile(config.configPath(), QStringLiteral("legacy.cfg"), "[General]\n"));
}

int backupCount()
{
    return int(QDir(ConfigFile().configPath()).entryList({QStringLiteral("*.backup_*")}, QDir::Files).size());
}
} // namespace

class TestApplication : public QObject
{
    Q_OBJECT

private slots:
    void testStartedAsFirstInstance()
    {
        QVERIFY(!application().isRunning());
        QVERIFY(application().gui());
        QVERIFY(application().folderManager());
        QCOMPARE(application().property("ui_lang").toString().isEmpty(), false);
        // the first connection check finds no account, asks for the wizard and stops checking;
        // the tray window stays closed
        QTRY_VERIFY(!application().connectionCheckTimer().isActive());
        QVERIFY(!Systray::instance()->isOpen());
        QVERIFY2(!qEnvironmentVariableIsSet("OPENSSL_CONF"), "the system's TLS configuration stays in force");
        // the usage events and their User-Agent name the client's version
        QVERIFY(!Theme::instance()->version().isEmpty());
        QCOMPARE(QCoreApplication::applicationVersion(), Theme::instance()->version());
    }

    // Starting keeps the user's proxy and applies it.
    void testStoredProxyIsKept()
    {
        ConfigFile config;
        QCOMPARE(config.proxyType(), int(QNetworkProxy::HttpProxy));
        QCOMPARE(config.proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::HttpProxy);
        QCOMPARE(QNetworkProxy::applicationProxy().hostName(), QStringLiteral("proxy.example"));
        QCOMPARE(QNetworkProxy::applicationProxy().port(), quint16(3128));
    }

    void testParseOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QVariantMap>("expected");
        const auto row = [](const char *tag, const QStringList &arguments, const QVariantMap &expected) {
            QTest::newRow(tag) << (QStringList{QStringLiteral("program")} + arguments) << expected;
        };
        row("log options", {"--logfile", "/tmp/x.log", "--logdir", "/tmp/logs", "--logexpire", "5", "--logflush", "--logdebug"},
            {{"logFile", "/tmp/x.log"}, {"logDir", "/tmp/logs"}, {"logExpire", 5}, {"logFlush", true}, {"logDebug", true}});
        row("expiry that is no number", {"--logexpire", "soon"}, {{"logExpire", 0}});
        row("log window and quit, short", {"-l", "-q"}, {{"logWindow", true}, {"quit", true}});
        row("language", {"--set-language", "de"}, {{"language", "de"}});
        row("language without value before an option", {"--set-language", "--background"}, {{"language", "de"}, {"background", true}});
        row("help ends the walk", {"--help", "--no-such-option"}, {{"help", true}});
        row("version goes on", {"-v", "--logfile", "/tmp/y.log"}, {{"version", true}, {"logFile", "/tmp/y.log"}});
        row("wizard overrides", {"--overrideserverurl", "https://cloud.example", "--overridelocaldir", "/tmp/sync"},
            {{"overrideServerUrl", "https://cloud.example"}, {"overrideLocalDir", "/tmp/sync"}});
    }

    void testParseOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QVariantMap, expected);
        QVERIFY(application().parseOptions(arguments));
        const auto values = optionValues(application());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QCOMPARE(values.value(it.key()).toString(), it.value().toString());
        }
    }

    void testAccountSetupOptions()
    {
        QVERIFY(application().parseOptions({"program", "--userid", "alice", "--apppassword", "secret", "--serverurl",
                                            "https://cloud.example", "--isvfsenabled", "1", "--remotedirpath", "/docs"}));
        auto *setup = AccountSetupCommandLineManager::instance();
        QVERIFY(setup->hasSetupParameters());
        QVERIFY(setup->isVfsEnabled());
        QCOMPARE(setup->appPassword(), QStringLiteral("secret"));
        QCOMPARE(setup->remoteDirPath(), QStringLiteral("/docs"));
        AccountSetupCommandLineManager::destroy();
        QVERIFY(!AccountSetupCommandLineManager::instance()->hasSetupParameters());
    }

    void testReverseTogglesLayout()
    {
        const auto before = QGuiApplication::layoutDirection();
        QVERIFY(application().parseOptions({"program", "--reverse", "--reverse"}));
        QCOMPARE(QGuiApplication::layoutDirection(), before);
        QVERIFY(application().parseOptions({"program", "--reverse"}));
        QVERIFY(QGuiApplication::layoutDirection() != before);
        QVERIFY(application().parseOptions({"program", "--reverse"}));
        QCOMPARE(QGuiApplication::layoutDirection(), before);
    }

    // Another process must not end the running instance or change its settings.
    void testForwardedCommandLineWithErrorIsDropped_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing value") << QStringList { "/bin/p", "--logdebug", "--logfile" }
                                       << "Log file not specified";
        QTest::newRow("unknown option") << QStringList { "/bin/p", "--logwindow", "--Help" }
                                        << "Unrecognized option '--Help'";
        QTest::newRow("bad server url") << QStringList { "/bin/p", "--overrideserverurl", "ftp://cloud.example" }
                                        << "Invalid URL passed to --overrideserverurl";
        QTest::newRow("capital scheme") << QStringList { "/bin/p", "--overrideserverurl", "HTTPS://cloud.example" }
                                        << "Invalid URL passed to --overrideserverurl";
        QTest::newRow("plain file") << QStringList { "/bin/p", "/tmp/doc.txt" } << "Unrecognized option '/tmp/doc.txt'";
        // The other instance writes UTF-8: the name arrives whole.
        QTest::newRow("plain file, name beyond Latin-1") << QStringList { "/bin/p", "/home/u/Übersicht/日本語 🎉.txt" }
                                                         << "Unrecognized option '/home/u/Übersicht/日本語 🎉.txt'";
        QTest::newRow("account option without value")
            << QStringList { "/bin/p", "--userid", "--logflush" } << "userid not specified";
        // One argument that reads like several stays one.
        QTest::newRow("options joined in one argument") << QStringList { "/bin/p", "--logwindow|--logfile|/tmp/x.log" }
                                                        << "Unrecognized option '--logwindow|--logfile|/tmp/x.log'";
    }

    void testForwardedCommandLineWithErrorIsDropped()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QVERIFY(application().parseOptions({"program", "--logfile", "/tmp/kept.log"}));
        const auto before = optionValues(application());
        Test::LogCapture log;
        application().slotParseMessage(forwarded(arguments));
        QVERIFY2(log.hasWarning(QStringLiteral("Dropping a forwarded command line: \"%1\"").arg(error)),
                 qPrintable(logLine(log, QStringLiteral("Dropping"))));
        QCOMPARE(optionValues(application()), before);
    }

    // A link is one argument: what it holds never becomes an option of the running instance.
    void testForwardedLinkIsOneArgument()
    {
        QVERIFY(application().parseOptions({ "program", "--logfile", "/tmp/kept.log" }));
        auto before = optionValues(application());
        before[QStringLiteral("logWindow")] = false; // each forwarded line asks for the window anew
        const QString link
            = QStringLiteral("varenta://open/alice/Übersicht/日本語 🎉.txt?token=t|--logfile|/tmp/other.log"
                             "|--logdebug|--userid|mallory|--serverurl|http://127.0.0.1:9");
        Test::LogCapture log;
        application().slotParseMessage(forwarded({QStringLiteral("/bin/p"), link}));
        QCOMPARE(optionValues(application()), before);
        QVERIFY(!AccountSetupCommandLineManager::instance()->hasSetupParameters());
        QVERIFY2(log.hasWarning(QStringLiteral("Edit locally request is missing a valid token")),
            "the link was handled as the link it is");
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox *>(widget)) {
                widget->close();
            }
        }
    }

    // A line that is not whole is dropped as it is.
    void testForwardedCommandLineNotWholeIsDropped()
    {
        const auto before = optionValues(application());
        QByteArray message = forwarded({QStringLiteral("/bin/p"), QStringLiteral("--logwindow")});
        message.chop(1);
        Test::LogCapture log;
        application().slotParseMessage(message);
        application().slotParseMessage("MSG_PARSEOPTIONS:/bin/p|--logwindow");
        QCOMPARE(log.countContaining(QStringLiteral("not whole")), 2);
        QCOMPARE(optionValues(application()), before);
        QVERIFY(!Test::visibleWindow(QStringLiteral("Log Output")));
    }

    // The configuration folder of the running instance is fixed: a forwarded line that names
    // another one is refused whole, one that names its own is taken.
    void testForwardedConfdir()
    {
        const auto configPath = ConfigFile().configPath();
        QTemporaryDir other;
        Test::LogCapture log;
        application().slotParseMessage(
            forwarded({QStringLiteral("/bin/p"), QStringLiteral("--confdir"), other.path(), QStringLiteral("--logwindow")}));
        QCOMPARE(ConfigFile().configPath(), configPath);
        QVERIFY2(log.hasWarning(QStringLiteral("The running program uses the configuration folder")),
            qPrintable(logLine(log, QStringLiteral("Dropping"))));
        QVERIFY(!Test::visibleWindow(QStringLiteral("Log Output")));

        // Named relative to where the other start ran, too.
        const QDir configFolder(configPath);
        application().slotParseMessage(forwarded({QStringLiteral("/bin/p"), QStringLiteral("--confdir"),
                                                  QStringLiteral("../") + configFolder.dirName(), QStringLiteral("--logwindow")},
                                                 QFileInfo(configFolder.absolutePath()).path() + QStringLiteral("/Übersicht")));
        QCOMPARE(ConfigFile().configPath(), configPath);
        QWidget *logWindow = Test::visibleWindow(QStringLiteral("Log Output"));
        QVERIFY(logWindow);
        logWindow->hide();
    }

    // The paths of a forwarded line mean what they meant where the other start ran.
    void testForwardedRelativePaths()
    {
        const QString workingDirectory = QStringLiteral("/home/u/\u65e5\u672c\u8a9e");
        QVERIFY(application().parseOptions({"program", "--logfile", "logs/e\u0301te\u0301.log", "--logdir", "/var/log/x",
                                            "--userid", "alice", "--serverurl", "https://cloud.example", "--localdirpath",
                                            "Sync \U0001F389"},
                                           Application::CommandLineSource::Forwarded, nullptr, workingDirectory));
        QCOMPARE(application().logFile(), workingDirectory + QStringLiteral("/logs/e\u0301te\u0301.log"));
        QCOMPARE(application().logDir(), QStringLiteral("/var/log/x"));
        QCOMPARE(AccountSetupCommandLineManager::instance()->localDirPath(), workingDirectory + QStringLiteral("/Sync \U0001F389"));
        AccountSetupCommandLineManager::destroy();
    }

    void testShowMainDialogMessage()
    {
        Systray::instance()->hideWindow();
        {
            // this test program may well be older than the 10 s window by now
            Application::setDoubleInvocationWindow(std::numeric_limits<qint64>::max());
            Test::LogCapture log;
            application().slotParseMessage("MSG_SHOWMAINDIALOG");
            QVERIFY(log.hasWarning(QStringLiteral("Ignoring MSG_SHOWMAINDIALOG")));
            QVERIFY(!Systray::instance()->isOpen());
        }
        Application::setDoubleInvocationWindow(0);
        Test::LogCapture log;
        application().slotParseMessage("MSG_SHOWMAINDIALOG");
        Application::setDoubleInvocationWindow(9999);
        QVERIFY(!log.hasWarning(QStringLiteral("Ignoring MSG_SHOWMAINDIALOG")));
        QVERIFY2(!Systray::instance()->isOpen(), "without an account the wizard comes in place of the window");
        QVERIFY(TandrelSetupWizard::openWizard());
        TandrelSetupWizard::openWizard()->wizard()->close();
        QTRY_VERIFY(!TandrelSetupWizard::openWizard());
    }

    void testRedactedArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("app password") << QStringList{"p", "--userid", "alice", "--apppassword", "s3cret", "--logdebug"}
                                      << QStringList{"p", "--userid", "alice", "--apppassword", "[redacted]", "--logdebug"};
        QTest::newRow("url user info") << QStringList{"p", "--serverurl", "https://alice:s3cret@cloud.example/x"}
                                       << QStringList{"p", "--serverurl", "https://[redacted]@cloud.example/x"};
        QTest::newRow("edit link") << QStringList{"p", "varenta://open?token=1"} << QStringList{"p", "varenta://open?token=1"};
        QTest::newRow("password last") << QStringList{"p", "--apppassword"} << QStringList{"p", "--apppassword"};
    }

    void testRedactedArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);
        QCOMPARE(Application::redactedArguments(arguments), expected);
    }

    void testAnalyticsClientIdIsSalted()
    {
        auto salt = ConfigFile().analyticsClientIdSalt();
        QCOMPARE(salt.size(), 32);
        QCOMPARE(ConfigFile().analyticsClientIdSalt(), salt);
        const auto id = Application::analyticsClientId(QStringLiteral("alice"), salt);
        QCOMPARE(id.size(), 64);
        QVERIFY(id != QString::fromLatin1(QCryptographicHash::hash("alice", QCryptographicHash::Sha256).toHex()));
        QCOMPARE(Application::analyticsClientId(QStringLiteral("alice"), salt), id);
        QVERIFY(Application::analyticsClientId(QStringLiteral("alice"), QByteArray(32, 'x')) != id);
    }

    void testAccountsAddedAndRemoved()
    {
        auto *manager = AccountManager::instance();
        ConfigFile config;
        config.setSendData(true);
        config.setAnalyticsMeasurementId(QStringLiteral("G-TEST000001"));
        QCOMPARE(config.analyticsCollectorHost(), Test::unusedCollectorHost);
        const auto &analytics = *GAnalytics::instance().worker();
        const auto queuedEvents = [&analytics] {
            QStringList events;
            for (const auto &event : analytics.queue()) {
                events << event.eventName;
            }
            return events;
        };
        const auto aliceId = Application::analyticsClientId(QStringLiteral("alice"), config.analyticsClientIdSalt());
        const auto makeAccount = [](const QString &user) {
            auto account = Account::create();
            account->setCredentials(new Test::HttpTestCredentials(user, QStringLiteral("pw")));
            return account;
        };

        Test::LogCapture log;
        auto *alice = manager->addAccount(makeAccount(QStringLiteral("alice")));
        QCOMPARE(analytics.measurementId(), QStringLiteral("G-TEST000001"));
        QCOMPARE(analytics.clientId(), aliceId);
        QVERIFY(analytics.isEnabled());
        QCOMPARE(analytics.account(), alice->account());
        QCOMPARE(queuedEvents(), QStringList { QStringLiteral("login") });
        manager->addAccount(makeAccount(QStringLiteral("bob")));
        QVERIFY2(analytics.clientId() == aliceId, "the first account names the user");
        QCOMPARE(queuedEvents().size(), 2);

        const AccountStatePtr keptAlice(alice);
        log.clear();
        emit alice->stateChanged(AccountState::Connected);
        QVERIFY(log.hasMessage(QStringLiteral("disconnected or paused, terminating or descheduling sync folders")));

        log.clear();
        manager->deleteAccount(alice);
        emit keptAlice->stateChanged(AccountState::Connected);
        QVERIFY2(!log.hasMessage(QStringLiteral("disconnected or paused, terminating or descheduling sync folders")), "the removed account is disconnected");
        QCOMPARE(queuedEvents().size(), 3);
        QVERIFY(analytics.clientId() != aliceId);
        QCOMPARE(analytics.account(), manager->accounts().constFirst()->account());
        QVERIFY(!log.hasWarning(QStringLiteral("wizard")));

        log.clear();
        application().folderManager()->setSyncEnabled(false);
        manager->deleteAccount(manager->accounts().constFirst().data());
        QCOMPARE(queuedEvents().constLast(), QStringLiteral("logout"));
        QVERIFY(analytics.clientId().isEmpty());
        QVERIFY(!analytics.account());
        GAnalytics::instance().setEnabled(false);
        QVERIFY(TandrelSetupWizard::openWizard());
        TandrelSetupWizard::openWizard()->wizard()->close();
        QTRY_VERIFY(!TandrelSetupWizard::openWizard());
        // the cancelled wizard enables syncing and nothing else
        QTRY_VERIFY(application().folderManager()->isSyncEnabled());
        QVERIFY(!application().connectionCheckTimer().isActive());
        config.setAnalyticsMeasurementId(QStringLiteral("G-QK4M7TXB2R"));
    }

    void testWizardAccepted()
    {
        Systray::instance()->hideWindow();
        application().slottandrelWizardDone(QDialog::Accepted);
        QVERIFY(Platform::Autostart::hasUserEntry(Theme::instance()->appName()));
        QVERIFY(Systray::instance()->window()->isVisible());
        QVERIFY2(!application().connectionCheckTimer().isActive(), "still no account: the check stops itself again");
        QVERIFY(Platform::Autostart::removeUserEntry(Theme::instance()->appName()));
    }

    void testFileOpenEvents()
    {
        Test::LogCapture log;
        QFileOpenEvent invalid{QUrl()};
        QCoreApplication::sendEvent(qApp, &invalid);
        QVERIFY2(log.hasMessage(QStringLiteral("The supplied url for local file editing '' is invalid!")),
                 "logged, and the program goes on");

        QFileOpenEvent link{QUrl(QStringLiteral("varenta://open?path=/a.txt"))};
        QCoreApplication::sendEvent(qApp, &link);
        // Handed to local editing, which refuses a link without user, path and token.
        QVERIFY(log.hasWarning(QStringLiteral("Invalid URL for file local editing")));

        QFileOpenEvent other{QStringLiteral("/tmp/doc.txt")};
        QCoreApplication::sendEvent(qApp, &other);
        QTRY_VERIFY(log.hasWarning(QStringLiteral("Can only handle file ending in .tandrel. Unable to open \"/tmp/doc.txt\"")));
        QFileOpenEvent virtualFile{QStringLiteral("/tmp/doc.txt.VarentaSolvaneKesh_virtual")};
        QCoreApplication::sendEvent(qApp, &virtualFile);
        QTRY_VERIFY(log.hasWarning(QStringLiteral("Can't find sync folder for")));
    }

    void testPaletteChangeIsAnnounced()
    {
        QSignalSpy changed(&application(), &Application::systemPaletteChanged);
        QEvent event(QEvent::ApplicationPaletteChange);
        QCoreApplication::sendEvent(qApp, &event);
        QCOMPARE(changed.size(), 1);
    }

    // The desktop switches between light and dark while the program runs: the program follows at
    // once both ways and sets its window text colour again in light mode.
    void testDesktopSchemeSwitchIsFollowed()
    {
        QTRY_COMPARE(QGuiApplication::palette().color(QPalette::WindowText), QColor(QStringLiteral("#001B40")));
        QVERIFY(!Theme::instance()->darkMode());
        QSignalSpy changed(&application(), &Application::systemPaletteChanged);
        writeDesktopScheme(true);
        QTRY_VERIFY_WITH_TIMEOUT(Theme::instance()->darkMode(), 20000);
        QVERIFY(!changed.isEmpty());
        writeDesktopScheme(false);
        QTRY_VERIFY_WITH_TIMEOUT(!Theme::instance()->darkMode(), 20000);
        QTRY_COMPARE(QGuiApplication::palette().color(QPalette::WindowText), QColor(QStringLiteral("#001B40")));
    }

    void testWindowAttributes_data()
    {
        QTest::addColumn<bool>("refuseNewDarkMode");
        QTest::addColumn<QList<quint32>>("attributes");
        QTest::newRow("accepted") << false << QList<quint32>{20, 33};
        QTest::newRow("older system") << true << QList<quint32>{20, 19, 33};
    }

    void testWindowAttributes()
    {
        namespace Attributes = Platform::WindowAttributes;
        QFETCH(bool, refuseNewDarkMode);
        QFETCH(QList<quint32>, attributes);
        Attributes::setRefused(Attributes::ImmersiveDarkMode, refuseNewDarkMode);
        Attributes::clearRequests();
        QWidget window;
        auto *tool = new QWidget(&window);
        window.show();
        tool->show();
        QList<quint32> seen;
        for (const auto &request : Attributes::requests()) {
            QCOMPARE(request.windowId, quint64(window.winId()));
            seen.append(request.attribute);
        }
        QCOMPARE(seen, attributes);
        QCOMPARE(Attributes::requests().constLast().value, Attributes::DoNotRound);

        Attributes::clearRequests();
        emit Theme::instance()->darkModeChanged();
        seen.clear();
        for (const auto &request : Attributes::requests()) {
            if (request.windowId == quint64(window.winId())) {
                seen.append(request.attribute);
            }
        }
        attributes.removeAll(33);
        QCOMPARE(seen, attributes);
        Attributes::setRefused(Attributes::ImmersiveDarkMode, false);
    }

    void testMigrationUnchangedVersion()
    {
        writeSettingsOfVersion(QStringLiteral(TDC_VERSION_FULL), 13);
        QVERIFY(!application().configVersionMigration());
        QCOMPARE(backupCount(), 0);
    }

    void testMigrationFromOlderVersion()
    {
        writeSettingsOfVersion(QStringLiteral("30.0.0"), 13);
        Test::LogCapture log;
        QVERIFY(application().configVersionMigration());
        QCOMPARE(backupCount(), 2);
        QVERIFY2(log.hasWarning(QStringLiteral("Failed to rename configuration file from")), "the second file stays");
        QVERIFY(QFile::exists(ConfigFile().configPath() + QStringLiteral("legacy.cfg")));
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        QVERIFY(!settings.contains(QStringLiteral("Updater/updateAvailable")));
        QCOMPARE(settings.value(QStringLiteral("launchOnSystemStartup")).toBool(), true);
        QCOMPARE(settings.value(QStringLiteral("promptDeleteAllFiles")).toBool(), false);
        QCOMPARE(settings.value(QStringLiteral("clientVersion")).toString(), QStringLiteral(TDC_VERSION_FULL));
        QCOMPARE(settings.value(QStringLiteral("clientPreviousVersion")).toString(), QStringLiteral("30.0.0"));
        QVERIFY(settings.contains(QStringLiteral("Accounts/0/url")));
        QVERIFY(Platform::Autostart::hasUserEntry(Theme::instance()->appName()));
        QVERIFY(Platform::Autostart::removeUserEntry(Theme::instance()->appName()));
    }

    // Accounts of a newer version are never removed without asking, whatever
    // "showConfigBackupWarning" says (its default is off).
    void testMigrationFromNewerVersionAsks_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("accountsKept");
        QTest::newRow("quit") << "Quit" << true;
        QTest::newRow("continue") << "Continue" << false;
    }

    void testMigrationFromNewerVersionAsks()
    {
        QFETCH(QString, button);
        QFETCH(bool, accountsKept);
        writeSettingsOfVersion(QStringLiteral("40.0.0"), 14);
        QVERIFY(!ConfigFile().showConfigBackupWarning());
        QString question;
        Test::pressOnNextMessageBox(button, &question);
        QCOMPARE(application().configVersionMigration(), !accountsKept);
        QVERIFY2(question.contains(QStringLiteral("configured in newer versions")), qPrintable(question));
        QVERIFY(question.contains(QStringLiteral("<b>deleting these settings</b>")));
        QVERIFY(question.contains(QStringLiteral(".backup_")));
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        QCOMPARE(settings.contains(QStringLiteral("Accounts/0/url")), accountsKept);
        QCOMPARE(settings.value(QStringLiteral("clientVersion")).toString() == QStringLiteral(TDC_VERSION_FULL), !accountsKept);
    }

    // Waiting for a tray before the event loop: the sleeps go through the seam.
    void testTrayWait_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<int>("trayAfterSleeps");
        QTest::addColumn<int>("sleeps");
        QTest::addColumn<bool>("triedAgain");
        QTest::addColumn<bool>("boxShown");
        QTest::newRow("tray at once") << "" << 0 << 0 << false << false;
        QTest::newRow("tray after the first second") << "" << 1 << 1 << true << false;
        QTest::newRow("no tray elsewhere") << "" << 1000 << 1 << false << false;
        QTest::newRow("xfce tray late") << "XFCE" << 12 << 12 << true << false;
        QTest::newRow("xfce without tray") << "XFCE" << 1000 << 30 << false << true;
    }

    void testTrayWait()
    {
        QFETCH(QString, desktop);
        QFETCH(int, trayAfterSleeps);
        QFETCH(int, sleeps);
        QFETCH(bool, triedAgain);
        QFETCH(bool, boxShown);
        Test::EnvironmentGuard currentDesktop("XDG_CURRENT_DESKTOP", desktop.toLatin1());
        Test::EnvironmentGuard session("DESKTOP_SESSION", QByteArray());
        int slept = 0;
        bool shown = false;
        const GuiSetup::TrayWait wait{
            [&] { return slept >= trayAfterSleeps; },
            [&](int seconds) { slept += seconds; },
            [&] { shown = true; },
        };
        Test::LogCapture log;
        GuiSetup::waitForSystemTray(application(), wait);
        QCOMPARE(slept, sleeps);
        QCOMPARE(log.hasMessage(QStringLiteral("Trying tray icon")), triedAgain);
        QCOMPARE(shown, boxShown);
        QCOMPARE(log.hasWarning(QStringLiteral("System tray unavailable (xfce)")), boxShown);
    }

    // The version and the help go to standard output as plain text, whole lines and all, and no
    // box waits for a click.
    void testVersionPrinted()
    {
        const QString text = standardOutputOf([] { application().showVersion(); });
        QCOMPARE(text, Theme::instance()->versionSwitchOutput());
        QVERIFY2(text.startsWith(QStringLiteral("Varenta Solvane Kesh version ") + Theme::instance()->version() + u'\n'),
                 qPrintable(text));
    }

    // The key manager of every account can ask for the passphrase through the program's dialog.
    void testMnemonicPromptIsInstalled()
    {
        QVERIFY(dynamic_cast<MnemonicPromptDialog *>(MnemonicPromptProvider::instance()));
    }

    void testHelpPrinted()
    {
        const QString text = standardOutputOf([] { application().showHelp(); });
        QVERIFY2(text.startsWith(QStringLiteral("Varenta Solvane Kesh version 33.0.7")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("  --logfile <filename>       : write log output to file <filename>.\n")));
        QVERIFY(text.contains(QStringLiteral("(1 for 'yes' or 0 for 'no')")));
        QVERIFY(text.endsWith(QStringLiteral("  --reverse                  : use a reverse layout direction.\n")));
        // Every description starts in one column, and so does each line that continues one.
        const QStringList options = text.section(QStringLiteral("Options:\n"), 1).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(options.size() > 20);
        static const QRegularExpression description(QStringLiteral("^  \\S.*? : \\S|^ +\\S"));
        const auto column = [](const QString &line) { return description.match(line).capturedLength() - 1; };
        // Two forms of one option are parted by a comma, the long form first.
        static const QRegularExpression formsWithoutComma(QStringLiteral("^  -\\S*[^,] +-"));
        for (const QString &line : options) {
            QVERIFY2(column(line) == column(options.first()), qPrintable(line));
            QVERIFY2(!formsWithoutComma.match(line).hasMatch(), qPrintable(line));
        }
        QVERIFY(text.contains(QStringLiteral("\n  --quit, -q                 : quit the running instance.\n")));
    }
};

int main(int argc, char **argv)
{
    Test::isolateGuiUserFolders();
    QTemporaryDir configFolder;
    {
        // a proxy the user configured earlier
        QSettings settings(configFolder.filePath(QStringLiteral("varenta-solvane-kesh.cfg")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Proxy/type"), int(QNetworkProxy::HttpProxy));
        settings.setValue(QStringLiteral("Proxy/host"), QStringLiteral("proxy.example"));
        settings.setValue(QStringLiteral("Proxy/port"), 3128);
        settings.setValue(QStringLiteral("analyticsCollectorHost"), Test::unusedCollectorHost);
    }
    QByteArray confDir = configFolder.path().toLocal8Bit();
    char program[] = "varenta_solvane_kesh";
    char confDirOption[] = "--confdir";
    char *appArgv[] = {program, confDirOption, confDir.data(), nullptr};
    int appArgc = 3;
    GuiSetup::setUpQuickControlsStyle();
    // The desktop hands its light colour scheme over through qt6ct.
    writeDesktopScheme(false);
    qputenv("QT_QPA_PLATFORMTHEME", "qt6ct");
    Application app(appArgc, appArgv);
    TestApplication test;
    const int result = QTest::qExec(&test, argc, argv);
    // The tray outlives the application object; its window goes while the application runs.
    Systray::instance()->releaseWindow();
    return result;
}

#include "tst_application.moc"
