/*
 * Exercises the configuration class from the outside: values go into the INI file, a redirected
 * registry or an in-memory keychain, and the getters must report what the lookup rules give. User
 * folders and the registry store are redirected once at the start; after that, init() gives the
 * tests a new configuration folder and an empty registry, so one row's values do not reach the
 * next. That reset does not cover process-wide state such as the first folder lookup, the
 * discovered legacy path and the migration phase, so some tests depend on their position or undo
 * their own changes. The executable also starts itself as a child with --console, to check the
 * same settings without a GUI application.
 */
#include "abstractnetworkjob.h"
#include "configfile.h"
#include "inmemorykeychainstore.h"
#include "testutils.h"
#include "theme.h"
#include "vorel_exclude.h"

#include "platform/registry.h"

#include <QApplication>
#include <QHeaderView>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>

#include <functional>

using namespace TDC;
using namespace std::chrono_literals;

// testKeyPlaces_data puts getters of this signature into a test data column, and Qt Test matches
// cells to columns by metatype. The type here must stay the same as the one used in addColumn and
// QFETCH.
Q_DECLARE_METATYPE(std::function<QVariant(const TDC::ConfigFile &)>)

namespace {

// Doubles as the application name, the group name inside the INI file, the last part of the
// registry paths and the first part of the keychain keys that the password tests expect.
const auto appName = QStringLiteral("Varenta Solvane Kesh");
// Writes a raw value past the setters and their checks, which lets tests store values a setter
// would refuse. The path is asked for on each call, so it follows setConfDir(). The local
// QSettings writes its changes out when it is destroyed, so the value is in the file on return. A
// key such as Proxy/host lands in the group Proxy.
void setFileValue(const QString &key, const QVariant &value)
{
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    settings.setValue(key, value);
}

// Reads the stored value without the defaults and limits a getter applies. An absent key gives an
// invalid QVariant, which tests use to tell "not stored" from a stored empty or false value.
QVariant fileValue(const QString &key)
{
    const QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    return settings.value(key);
}

// Places a key in the application's own group: "moveToTrash" becomes "Varenta Solvane
// Kesh/moveToTrash". Settings written without a connection name end up there.
QString appKey(const QString &key)
{
    return appName + QLatin1Char('/') + key;
}

// The places a setting can come from. For a key open to policies, the rows below expect this order
// of strength: user policy, machine policy, file, machine default. The declaration order here is
// not that ranking.
enum class Source { File, MachineDefault, UserPolicy, MachinePolicy };

// Puts one boolean into the chosen place. The QVERIFY checks return from this helper and not from
// the calling test, so a failed registry write is recorded as a failure while the caller still
// runs on.
void setSource(Source source, const QString &key, bool value)
{
    if (source == Source::File) {
        setFileValue(key, value);
        return;
    }
    const HKEY root = source == Source::UserPolicy ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    // Both policy sources share the Policies path and differ in the root key, while the machine
    // default has a path of its own. For example, UserPolicy writes below
    // HKEY_CURRENT_USER\Software\Policies and MachineDefault below HKEY_LOCAL_MACHINE\Software.
    const QString path = source == Source::MachineDefault ? QStringLiteral("Software\\Varenta SE\\") + appName
                                                          : QStringLiteral("Software\\Policies\\Varenta SE\\") + appName;
    const auto registryKey = Platform::Registry::createKey(root, path);
    QVERIFY(registryKey);
    // The registry has no boolean type, so true is stored as the DWORD 1 and false as 0.
    QVERIFY(Platform::Registry::setValue(*registryKey, key, Platform::RegistryValue::dword(value ? 1 : 0)));
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, and that order matters here:
// the folder copy test needs the first lookup of the process, and the migration phase test leaves
// a state behind that cannot be taken back. New tests belong between the two.
class TestConfigFile : public QObject
{
    Q_OBJECT

    Test::TemporaryTree _registry;
    // Parent of the numbered folders that init() makes. Tests that need a second configuration
    // folder can place it here too.
    Test::TemporaryTree _confRoot;
    // The folder init() chose for the current test. It stays empty during the first test, and it
    // does not follow when a test calls setConfDir() itself, so it can still be used to look into
    // the earlier folder.
    QString _confDir;

private slots:
    // Both redirections must be in place before anything asks for a configuration path or a
    // registry value; otherwise the tests would read and write the real user's settings.
    void initTestCase()
    {
        Test::isolateUserFolders();
        Platform::Registry::setStoreFolder(_registry.path());
    }

    // The first configuration-folder lookup of the process moves an old folder's contents.
    void testConfigPathCopiesTheOldFolder()
    {
        // QStandardPaths builds both locations below from the application name, so the name has to
        // be set before they are asked for.
        QCoreApplication::setApplicationName(appName);
        const QString oldFolder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        const QString newFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // If the two locations were the same, the comparisons below would pass without anything
        // having been copied.
        QVERIFY(oldFolder != newFolder);
        // A file two levels down and an empty folder are included because a copy that handles just
        // the files of the top level would lose them.
        QVERIFY(Test::buildTree(oldFolder, {{QStringLiteral("varenta-solvane-kesh.cfg"), "[General]\nlanguage=de\n"},
                                            {QStringLiteral("sub/deeper/c.txt"), "c"},
                                            {QStringLiteral("empty/"), {}}}));

        // The old folder must be complete before this object is asked for its path, because the
        // copy happens once per process and a later lookup would not repeat it.
        const ConfigFile config;
        QCOMPARE(config.configPath(), newFolder + QLatin1Char('/'));
        QCOMPARE(config.configFile(), newFolder + QStringLiteral("/varenta-solvane-kesh.cfg"));
        QVERIFY(Test::compareTrees(oldFolder, newFolder).isEmpty());
        QCOMPARE(config.language(), QStringLiteral("de"));
        // The old files must still be there afterwards: the contents are copied, and the source
        // folder is left as it was.
        QVERIFY(QFile::exists(oldFolder + QStringLiteral("/sub/deeper/c.txt")));
    }

    // Qt Test calls this before each test function and also before each data row, so every row of
    // a table starts without the values of the row before it.
    void init()
    {
        // The copy test needs the default folder lookup, which setConfDir() would replace. The
        // exception goes by the function's name, so renaming that test means changing this text as
        // well.
        if (qstrcmp(QTest::currentTestFunction(), "testConfigPathCopiesTheOldFolder") == 0) {
            return;
        }
        // Every other test works on a fresh configuration folder and registry.
        static int count = 0;
        // The static counter gives conf-1, conf-2 and so on, across data rows too. A path that was
        // not used before also means that QSettings has no values for it in its in-process cache.
        _confDir = _confRoot.file(QStringLiteral("conf-") + QString::number(++count));
        QVERIFY(ConfigFile::setConfDir(_confDir));
        // The registry store lives in files below this path, so deleting the folder empties it. It
        // is created again because the store still points there. Without this step, a policy set
        // by one row would override the file values of the next.
        QVERIFY(QDir(_registry.path()).removeRecursively() && QDir().mkpath(_registry.path()));
    }

    // An empty path and a path that names a file are refused, while a missing folder is created
    // and taken.
    void testSetConfDir()
    {
        QVERIFY(!ConfigFile::setConfDir(QString()));
        Test::TemporaryTree dir;
        QVERIFY(Test::writeFile(dir.path(), QStringLiteral("afile"), "x"));
        QVERIFY(!ConfigFile::setConfDir(dir.file(QStringLiteral("afile"))));
        // Both refused calls must have left the folder from init() in force, and the returned path
        // ends with a slash.
        QCOMPARE(ConfigFile().configPath(), QFileInfo(_confDir).absoluteFilePath() + QLatin1Char('/'));

        // Neither "new" nor "folder" exists yet, so the call has to create the parent as well.
        const QString missing = dir.file(QStringLiteral("new/folder"));
        QVERIFY(ConfigFile::setConfDir(missing));
        QVERIFY(QFileInfo(missing).isDir());
        QCOMPARE(ConfigFile().configPath(), missing + QLatin1Char('/'));
        QCOMPARE(ConfigFile().configFile(), missing + QStringLiteral("/varenta-solvane-kesh.cfg"));
    }

    // Grouped settings follow the configuration folder, also after it changed.
    void testSettingsWithGroupFollowsTheConfDir()
    {
        // The settings object is not kept, and the raw file is read on the next line, so the value
        // has to be on disk by the end of this statement.
        ConfigFile::settingsWithGroup(QStringLiteral("Accounts"))->setValue(QStringLiteral("version"), 13);
        QVERIFY(Test::readFile(_confDir, QStringLiteral("varenta-solvane-kesh.cfg")).contains("version=13"));

        const QString other = _confRoot.file(QStringLiteral("other"));
        QVERIFY(ConfigFile::setConfDir(other));
        ConfigFile::settingsWithGroup(QStringLiteral("Accounts"))->setValue(QStringLiteral("version"), 14);
        QVERIFY(Test::readFile(other, QStringLiteral("varenta-solvane-kesh.cfg")).contains("version=14"));
        // After the switch, the first folder must still hold 13: the second write may not reach
        // the file that was in use before.
        QVERIFY(Test::readFile(_confDir, QStringLiteral("varenta-solvane-kesh.cfg")).contains("version=13"));
    }

    // Where usage events go is a setting; the salt of the client id is made once and kept.
    void testAnalyticsSettings()
    {
        // One object stays alive through the whole test while new ones read the values back, which
        // shows that a setter stores its value and does not just keep it in the object.
        ConfigFile config;
        QCOMPARE(config.analyticsMeasurementId(), QStringLiteral("G-QK4M7TXB2R"));
        config.setAnalyticsMeasurementId(QStringLiteral("G-OWN0000001"));
        QCOMPARE(ConfigFile().analyticsMeasurementId(), QStringLiteral("G-OWN0000001"));
        QCOMPARE(config.analyticsCollectorHost(), QStringLiteral("www.google-analytics.com"));
        config.setAnalyticsCollectorHost(QStringLiteral("127.0.0.1:8443"));
        QCOMPARE(ConfigFile().analyticsCollectorHost(), QStringLiteral("127.0.0.1:8443"));
        // A test's or a deployment's configuration names it in the general section.
        QVERIFY(Test::readFile(_confDir, QStringLiteral("varenta-solvane-kesh.cfg")).contains("[General]\nanalyticsCollectorHost=127.0.0.1:8443"));
        // The first read creates the salt and stores it. A salt made anew for each object would
        // pass the length check too, so a second object must return the same 32 characters.
        const auto salt = config.analyticsClientIdSalt();
        QCOMPARE(salt.size(), 32);
        QCOMPARE(ConfigFile().analyticsClientIdSalt(), salt);
    }

    // Covers three kinds of key: confirmExternalStorage listens to policies, file and machine
    // default; moveToTrash to file and machine default but not to policies; monoIcons takes
    // nothing from the registry. The two lists run in parallel, the first value belonging to the
    // first source. Where sources compete, their values differ, so the result shows which one won.
    void testRegistryPrecedence_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QList<int>>("sources"); // Source values, each set to the value below
        QTest::addColumn<QList<bool>>("values");
        QTest::addColumn<bool>("expected");
        const int file = int(Source::File), machine = int(Source::MachineDefault), userPolicy = int(Source::UserPolicy),
                  machinePolicy = int(Source::MachinePolicy);
        QTest::newRow("policy key, file") << "confirmExternalStorage" << QList<int>{file} << QList<bool>{true} << true;
        QTest::newRow("policy key, machine default") << "confirmExternalStorage" << QList<int>{machine} << QList<bool>{true} << true;
        QTest::newRow("policy key, file beats default")
            << "confirmExternalStorage" << QList<int>{file, machine} << QList<bool>{false, true} << false;
        QTest::newRow("policy key, machine policy beats file")
            << "confirmExternalStorage" << QList<int>{file, machinePolicy} << QList<bool>{false, true} << true;
        // The file and the machine policy say true and the user policy says false. The expected
        // false can come from the user policy alone, so this one row places it above both others.
        QTest::newRow("policy key, user policy first")
            << "confirmExternalStorage" << QList<int>{file, userPolicy, machinePolicy} << QList<bool>{true, false, true}
            << false;
        QTest::newRow("defaults key, file beats default")
            << "moveToTrash" << QList<int>{file, machine} << QList<bool>{false, true} << false;
        QTest::newRow("defaults key, machine default") << "moveToTrash" << QList<int>{machine} << QList<bool>{true} << true;
        // Both policies say true, yet the result is false, the built-in default: a key without
        // policy support must not pick up a value from the Policies path.
        QTest::newRow("defaults key ignores policies")
            << "moveToTrash" << QList<int>{userPolicy, machinePolicy} << QList<bool>{true, true} << false;
        QTest::newRow("plain key ignores the registry")
            << "monoIcons" << QList<int>{machine, machinePolicy} << QList<bool>{true, true} << false;
    }

    // Fills the sources named by the row and then asks the one getter that belongs to the key.
    void testRegistryPrecedence()
    {
        QFETCH(QString, key);
        QFETCH(QList<int>, sources);
        QFETCH(QList<bool>, values);
        QFETCH(bool, expected);
        for (int i = 0; i < sources.size(); ++i) {
            setSource(Source(sources[i]), key, values[i]);
        }
        const ConfigFile config;
        // Maps the key of a row to its getter. at() throws for an unknown key, so a row with a new
        // key needs an entry here. The lambdas hold config by reference and are called while it is
        // in scope.
        const std::map<QString, std::function<bool()>> getters = {
            {QStringLiteral("confirmExternalStorage"), [&] { return config.confirmExternalStorage(); }},
            {QStringLiteral("moveToTrash"), [&] { return config.moveToTrash(); }},
            {QStringLiteral("monoIcons"), [&] { return config.monoIcons(); }},
        };
        QCOMPARE(getters.at(key)(), expected);
    }

    // A slash in a key turns into a subkey in the registry: Proxy/host is the value "host" in the
    // subkey Proxy. As with plain keys, the file then wins over the machine default.
    void testGroupedKeyInRegistry()
    {
        const auto proxyKey = Platform::Registry::createKey(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Varenta SE\\") + appName + QStringLiteral("\\Proxy"));
        QVERIFY(proxyKey);
        QVERIFY(Platform::Registry::setValue(*proxyKey, QStringLiteral("host"), Platform::RegistryValue::string(QStringLiteral("proxy.example"))));
        QCOMPARE(ConfigFile().proxyHostName(), QStringLiteral("proxy.example"));
        setFileValue(QStringLiteral("Proxy/host"), QStringLiteral("mine.example"));
        QCOMPARE(ConfigFile().proxyHostName(), QStringLiteral("mine.example"));
    }

    // The object is created first and the changes are made through others, so each check also
    // shows that the getter looks the value up again at every call.
    void testAutoUpdateCheck()
    {
        const ConfigFile config;
        QVERIFY(config.autoUpdateCheck());
        ConfigFile().setAutoUpdateCheck(false);
        QCOMPARE(fileValue(appKey(QStringLiteral("autoUpdateCheck"))), QVariant(false));
        QVERIFY(!config.autoUpdateCheck());
        ConfigFile().setAutoUpdateCheck(true);
        // Now the application group holds true and the top level holds false. The getter must
        // answer false, so the top-level value takes precedence over the one in the group.
        setFileValue(QStringLiteral("autoUpdateCheck"), false);
        QVERIFY(!config.autoUpdateCheck());
        // A machine policy of true now outweighs the false at the top level of the file.
        setSource(Source::MachinePolicy, QStringLiteral("autoUpdateCheck"), true);
        QVERIFY(config.autoUpdateCheck());
        // Nothing is stored for the connection "other", so its update check must not be skipped.
        QVERIFY(!config.skipUpdateCheck(QStringLiteral("other")));
    }

    // An invalid stored value means that nothing is written, and an empty warning means that none
    // is expected. Values just below a limit show two kinds of correction: the poll interval goes
    // back to its default (4000 becomes 30000), while the notification and update check intervals
    // are raised to their minimum (59999 becomes 60000, 299999 becomes 300000).
    void testIntervals_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<QString>("warning");
        const QString poll = QStringLiteral("Remote Interval is less than 5 seconds, reverting to 30000");
        QTest::newRow("poll default") << "remotePollInterval" << QVariant() << qint64(30000) << QString();
        QTest::newRow("poll below five seconds") << "remotePollInterval" << QVariant(4000) << qint64(30000) << poll;
        // A word converts to the number 0, which is below five seconds, so it takes the same path
        // as a value that is too small, with the same warning.
        QTest::newRow("poll a word") << "remotePollInterval" << QVariant("often") << qint64(30000) << poll;
        // Exactly five seconds is accepted; the limit itself is a valid value.
        QTest::newRow("poll") << "remotePollInterval" << QVariant(5000) << qint64(5000) << QString();
        QTest::newRow("force sync default") << "forceSyncInterval" << QVariant() << qint64(7200000) << QString();
        QTest::newRow("notification below a minute")
            << "notificationRefreshInterval" << QVariant(59999) << qint64(60000)
            << "Notification refresh interval smaller than one minute, setting to one minute";
        QTest::newRow("notification") << "notificationRefreshInterval" << QVariant(120000) << qint64(120000) << QString();
        QTest::newRow("update check below five minutes")
            << "updateCheckInterval" << QVariant(299999) << qint64(300000)
            << "Update check interval less than five minutes, resetting to 5 minutes";
        // The default is ten hours: 10 * 60 * 60 * 1000 = 36000000 milliseconds.
        QTest::newRow("update check default") << "updateCheckInterval" << QVariant() << qint64(36000000) << QString();
        QTest::newRow("full discovery default") << "fullLocalDiscoveryInterval" << QVariant() << qint64(3600000) << QString();
        // This interval has no lower limit, so the 0 that a word converts to is passed on
        // unchanged and without a warning.
        QTest::newRow("full discovery a word") << "fullLocalDiscoveryInterval" << QVariant("x") << qint64(0) << QString();
    }

    // The value is stored in the application group, where the intervals live when no connection is
    // named.
    void testIntervals()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(qint64, expected);
        QFETCH(QString, warning);
        if (stored.isValid()) {
            setFileValue(appKey(key), stored);
        }
        // The message has to be announced before the getter runs. Qt Test fails the test when an
        // announced message does not come, so this line checks the warning and does more than hide
        // it. A row without a warning text does not check that the getter stays silent.
        if (!warning.isEmpty()) {
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        }
        const ConfigFile config;
        const std::map<QString, std::function<std::chrono::milliseconds()>> getters = {
            {QStringLiteral("remotePollInterval"), [&] { return config.remotePollInterval(); }},
            {QStringLiteral("forceSyncInterval"), [&] { return config.forceSyncInterval(); }},
            {QStringLiteral("notificationRefreshInterval"), [&] { return config.notificationRefreshInterval(); }},
            {QStringLiteral("updateCheckInterval"), [&] { return config.updateCheckInterval(); }},
            {QStringLiteral("fullLocalDiscoveryInterval"), [&] { return config.fullLocalDiscoveryInterval(); }},
        };
        QCOMPARE(getters.at(key)().count(), expected);
    }

    // A connection's values sit in a group named after it. For account1, the force sync interval
    // of 30000 is below its poll interval of 60000, so it is raised to 60000.
    void testIntervalsPerConnection()
    {
        setFileValue(QStringLiteral("account1/remotePollInterval"), 60000);
        setFileValue(QStringLiteral("account1/forceSyncInterval"), 30000);
        const ConfigFile config;
        QTest::ignoreMessage(QtWarningMsg, "Force sync interval is less than the remote poll interval, reverting to 60000");
        QCOMPARE(config.forceSyncInterval(QStringLiteral("account1")), 60000ms);
        // Without a connection name the default of 30000 applies; the 60000 of account1 must not
        // show through.
        QCOMPARE(config.remotePollInterval(), 30000ms);

        // The text form of ignoreMessage compares the whole message, so the doubled spaces around
        // the number have to stay.
        QTest::ignoreMessage(QtWarningMsg, "Remote Poll interval of  4999  is below five seconds.");
        ConfigFile().setRemotePollInterval(4999ms, QStringLiteral("account2"));
        // The setter refuses the value that is too small and does not correct it, so nothing may
        // be stored for account2. The next call shows that 5000 is accepted.
        QVERIFY(!fileValue(QStringLiteral("account2/remotePollInterval")).isValid());
        ConfigFile().setRemotePollInterval(5000ms, QStringLiteral("account2"));
        QCOMPARE(fileValue(QStringLiteral("account2/remotePollInterval")).toLongLong(), 5000);
        // Without a connection name the setter writes to the application group, the place the
        // interval getters read in testIntervals.
        ConfigFile().setRemotePollInterval(6000ms);
        QCOMPARE(fileValue(appKey(QStringLiteral("remotePollInterval"))).toLongLong(), 6000);
    }

    // Tells a limit of zero from a negative one: 0 with the switch on is an active limit of 0 MB,
    // while -1 turns the limit off although the switch is on. With the switch off, the stored 500
    // is still reported, just not enabled.
    void testNewBigFolderSizeLimit_data()
    {
        QTest::addColumn<QVariant>("limit");
        QTest::addColumn<QVariant>("use");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<qint64>("megabytes");
        QTest::newRow("nothing stored") << QVariant() << QVariant() << false << qint64(500);
        QTest::newRow("negative") << QVariant(-1) << QVariant(true) << false << qint64(0);
        QTest::newRow("zero") << QVariant(0) << QVariant(true) << true << qint64(0);
        QTest::newRow("not used") << QVariant(500) << QVariant(false) << false << qint64(500);
        QTest::newRow("used") << QVariant(200) << QVariant(true) << true << qint64(200);
    }

    void testNewBigFolderSizeLimit()
    {
        QFETCH(QVariant, limit);
        QFETCH(QVariant, use);
        QFETCH(bool, enabled);
        QFETCH(qint64, megabytes);
        // Both keys are written together or not at all, so the row without values tests the
        // defaults of the limit and of the switch at once.
        if (limit.isValid()) {
            setFileValue(QStringLiteral("newBigFolderSizeLimit"), limit);
            setFileValue(QStringLiteral("useNewBigFolderSizeLimit"), use);
        }
        const auto result = ConfigFile().newBigFolderSizeLimit();
        QCOMPARE(result.first, enabled);
        QCOMPARE(result.second, megabytes);
    }

    // The default of stopSyncingExistingFoldersOverLimit is the value of
    // notifyExistingFoldersOverLimit. With the second set to true and the first absent, the getter
    // gives true; an explicit false for the first then wins over the derived value.
    void testDerivedDefaults()
    {
        const ConfigFile config;
        QVERIFY(!config.stopSyncingExistingFoldersOverLimit());
        setFileValue(QStringLiteral("notifyExistingFoldersOverLimit"), true);
        QVERIFY(config.stopSyncingExistingFoldersOverLimit());
        setFileValue(QStringLiteral("stopSyncingExistingFoldersOverLimit"), false);
        QVERIFY(!config.stopSyncingExistingFoldersOverLimit());

        QVERIFY(!config.showInExplorerNavigationPane());
        QCOMPARE(config.logDir(), config.configPath() + QStringLiteral("/logs"));
        QCOMPARE(config.lastSelectedAccount(), 0u);
        QCOMPARE(config.timeout(), 300);
    }

    // Key names and places: a value written where the key lives is what the getter reads.
    void testKeyPlaces_data()
    {
        // Each row needs a stored value that differs from the default, otherwise the test would
        // also pass for a getter that reads another key. Key and getter names can differ:
        // logToTemporaryLogDir belongs to automaticLogDir() and clientVersion to
        // clientVersionString(). Renaming a key would cut existing configuration files off from
        // their setting, which these rows make visible.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("defaultValue");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<std::function<QVariant(const ConfigFile &)>>("getter");
        using G = std::function<QVariant(const ConfigFile &)>;
        // The lambda is wrapped in G because a cell must have exactly the type its column was
        // declared with, and a bare lambda has a type of its own.
        QTest::newRow("deleteFilesThreshold") << "deleteFilesThreshold" << QVariant(100) << QVariant(7) << G([](const ConfigFile &c) { return c.deleteFilesThreshold(); });
        QTest::newRow("promptDeleteAllFiles") << "promptDeleteAllFiles" << QVariant(false) << QVariant(true) << G([](const ConfigFile &c) { return c.promptDeleteFiles(); });
        QTest::newRow("isVfsEnabled") << "isVfsEnabled" << QVariant(false) << QVariant(true) << G([](const ConfigFile &c) { return c.isVfsEnabled(); });
        // The chunk defaults are whole binary megabytes: 104857600 is 100 * 1024 * 1024, 5242880
        // is 5 * 1024 * 1024 and 20971520 is 20 * 1024 * 1024.
        QTest::newRow("chunkSize") << "chunkSize" << QVariant(qint64(104857600)) << QVariant(qint64(1000)) << G([](const ConfigFile &c) { return c.chunkSize(); });
        QTest::newRow("minChunkSize") << "minChunkSize" << QVariant(qint64(5242880)) << QVariant(qint64(1000)) << G([](const ConfigFile &c) { return c.minChunkSize(); });
        QTest::newRow("maxChunkSize") << "maxChunkSize" << QVariant(qint64(20971520)) << QVariant(qint64(1000)) << G([](const ConfigFile &c) { return c.maxChunkSize(); });
        QTest::newRow("targetChunkUploadDuration") << "targetChunkUploadDuration" << QVariant(qint64(60000)) << QVariant(qint64(1000)) << G([](const ConfigFile &c) { return qint64(c.targetChunkUploadDuration().count()); });
        QTest::newRow("Proxy/type") << "Proxy/type" << QVariant(0) << QVariant(3) << G([](const ConfigFile &c) { return c.proxyType(); });
        QTest::newRow("Proxy/port") << "Proxy/port" << QVariant(0) << QVariant(8080) << G([](const ConfigFile &c) { return c.proxyPort(); });
        QTest::newRow("Proxy/needsAuth") << "Proxy/needsAuth" << QVariant(false) << QVariant(true) << G([](const ConfigFile &c) { return c.proxyNeedsAuth(); });
        QTest::newRow("Proxy/user") << "Proxy/user" << QVariant(QString()) << QVariant(QStringLiteral("u")) << G([](const ConfigFile &c) { return c.proxyUser(); });
        // The negative value must come back as it was stored. The setting is a number and not a
        // switch, so a getter that reduced it to 0 or 1 would fail here.
        QTest::newRow("BWLimit/useUploadLimit") << "BWLimit/useUploadLimit" << QVariant(0) << QVariant(-1) << G([](const ConfigFile &c) { return c.useUploadLimit(); });
        QTest::newRow("BWLimit/useDownloadLimit") << "BWLimit/useDownloadLimit" << QVariant(0) << QVariant(1) << G([](const ConfigFile &c) { return c.useDownloadLimit(); });
        QTest::newRow("BWLimit/uploadLimit") << "BWLimit/uploadLimit" << QVariant(10) << QVariant(33) << G([](const ConfigFile &c) { return c.uploadLimit(); });
        QTest::newRow("BWLimit/downloadLimit") << "BWLimit/downloadLimit" << QVariant(80) << QVariant(33) << G([](const ConfigFile &c) { return c.downloadLimit(); });
        QTest::newRow("timeout") << "timeout" << QVariant(300) << QVariant(120) << G([](const ConfigFile &c) { return c.timeout(); });
        QTest::newRow("forceLoginV2") << "forceLoginV2" << QVariant(false) << QVariant(true) << G([](const ConfigFile &c) { return c.forceLoginV2(); });
        QTest::newRow("serverHasValidSubscription") << "serverHasValidSubscription" << QVariant(false) << QVariant(true) << G([](const ConfigFile &c) { return c.serverHasValidSubscription(); });
        QTest::newRow("optionalServerNotifications") << "optionalServerNotifications" << QVariant(true) << QVariant(false) << G([](const ConfigFile &c) { return c.optionalServerNotifications(); });
        QTest::newRow("showChatNotifications") << "showChatNotifications" << QVariant(true) << QVariant(false) << G([](const ConfigFile &c) { return c.showChatNotifications(); });
        QTest::newRow("showCallNotifications") << "showCallNotifications" << QVariant(true) << QVariant(false) << G([](const ConfigFile &c) { return c.showCallNotifications(); });
        QTest::newRow("showQuotaWarningNotifications") << "showQuotaWarningNotifications" << QVariant(true) << QVariant(false) << G([](const ConfigFile &c) { return c.showQuotaWarningNotifications(); });
        QTest::newRow("showMainDialogAsNormalWindow") << "showMainDialogAsNormalWindow" << QVariant(false) << QVariant(true) << G([](const ConfigFile &c) { return c.showMainDialogAsNormalWindow(); });
        QTest::newRow("showExperimentalOptions") << "showExperimentalOptions" << QVariant(false) << QVariant(true) << G([](const ConfigFile &c) { return c.showExperimentalOptions(); });
        QTest::newRow("showConfigBackupWarning") << "showConfigBackupWarning" << QVariant(false) << QVariant(true) << G([](const ConfigFile &c) { return c.showConfigBackupWarning(); });
        QTest::newRow("language") << "language" << QVariant(QString()) << QVariant(QStringLiteral("fr")) << G([](const ConfigFile &c) { return c.language(); });
        QTest::newRow("lastSelectedAccount") << "lastSelectedAccount" << QVariant(0u) << QVariant(3u) << G([](const ConfigFile &c) { return c.lastSelectedAccount(); });
        QTest::newRow("sendData") << "sendData" << QVariant(false) << QVariant(true) << G([](const ConfigFile &c) { return c.sendData(); });
        QTest::newRow("launchOnSystemStartup") << "launchOnSystemStartup" << QVariant(true) << QVariant(false) << G([](const ConfigFile &c) { return c.launchOnSystemStartup(); });
        QTest::newRow("logExpire") << "logExpire" << QVariant(24) << QVariant(4) << G([](const ConfigFile &c) { return c.logExpire(); });
        QTest::newRow("logFlush") << "logFlush" << QVariant(false) << QVariant(true) << G([](const ConfigFile &c) { return c.logFlush(); });
        QTest::newRow("logDebug") << "logDebug" << QVariant(false) << QVariant(true) << G([](const ConfigFile &c) { return c.logDebug(); });
        QTest::newRow("logToTemporaryLogDir") << "logToTemporaryLogDir" << QVariant(false) << QVariant(true) << G([](const ConfigFile &c) { return c.automaticLogDir(); });
        QTest::newRow("clientVersion") << "clientVersion" << QVariant(QString()) << QVariant(QStringLiteral("1.2")) << G([](const ConfigFile &c) { return c.clientVersionString(); });
        QTest::newRow("clientPreviousVersion") << "clientPreviousVersion" << QVariant(QString()) << QVariant(QStringLiteral("1.1")) << G([](const ConfigFile &c) { return c.clientPreviousVersionString(); });
        QTest::newRow("overrideServerUrl") << "overrideServerUrl" << QVariant(QString()) << QVariant(QStringLiteral("https://s")) << G([](const ConfigFile &c) { return c.overrideServerUrl(); });
        QTest::newRow("overrideLocalDir") << "overrideLocalDir" << QVariant(QString()) << QVariant(QStringLiteral("/x")) << G([](const ConfigFile &c) { return c.overrideLocalDir(); });
        QTest::newRow("http_certificatePath") << "http_certificatePath" << QVariant(QString()) << QVariant(QStringLiteral("/c")) << G([](const ConfigFile &c) { return c.certificatePath(); });
        QTest::newRow("fileProviderDomainsAppSandboxMigrationCompleted") << "fileProviderDomainsAppSandboxMigrationCompleted" << QVariant(false) << QVariant(true) << G([](const ConfigFile &c) { return c.fileProviderDomainsAppSandboxMigrationCompleted(); });
    }

    // The default has to be checked before the value is written. Both reads use the same object,
    // so a getter that remembered its first answer would fail the second check.
    void testKeyPlaces()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, defaultValue);
        QFETCH(QVariant, stored);
        QFETCH(std::function<QVariant(const ConfigFile &)>, getter);
        const ConfigFile config;
        QCOMPARE(getter(config), defaultValue);
        setFileValue(key, stored);
        QCOMPARE(getter(config), stored);
    }

    // For this build "stable" is the sole valid channel. The invalid "daily" is written straight
    // into the file, past the setter's check, and the getter must fall back to the default without
    // changing the file.
    void testUpdateChannelsOfABrandedBuild()
    {
        ConfigFile config;
        QCOMPARE(config.validUpdateChannels(), QStringList{QStringLiteral("stable")});
        QCOMPARE(config.defaultUpdateChannel(), QStringLiteral("stable"));
        setFileValue(QStringLiteral("updateChannel"), QStringLiteral("daily"));
        QCOMPARE(config.currentUpdateChannel(), QStringLiteral("stable"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Received invalid update channel: \"beta\" can only accept")));
        config.setUpdateChannel(QStringLiteral("beta"));
        // The refused call leaves the stored value alone: the file still says "daily", not "beta"
        // and not the default.
        QCOMPARE(fileValue(QStringLiteral("updateChannel")).toString(), QStringLiteral("daily"));
        config.setUpdateChannel(QStringLiteral("stable"));
        QCOMPARE(fileValue(QStringLiteral("updateChannel")).toString(), QStringLiteral("stable"));

        QCOMPARE(config.desktopEnterpriseChannel(), QStringLiteral("stable"));
        // This setter treats an unknown name differently from setUpdateChannel(): it stores the
        // word "invalid" in place of the given name, so the previous value is lost.
        config.setDesktopEnterpriseChannel(QStringLiteral("nightly"));
        QCOMPARE(fileValue(QStringLiteral("desktopEnterpriseChannel")).toString(), QStringLiteral("invalid"));
        config.setDesktopEnterpriseChannel(QStringLiteral("enterprise"));
        QCOMPARE(config.desktopEnterpriseChannel(), QStringLiteral("enterprise"));
    }

    // The first read draws a segment and stores it, and later reads return the stored one, so an
    // installation keeps its segment. Draws are expected to lie between 0 and 98.
    void testUpdateSegment()
    {
        const ConfigFile config;
        const int drawn = config.updateSegment();
        QVERIFY(drawn >= 0 && drawn <= 98);
        QCOMPARE(fileValue(QStringLiteral("updateSegment")).toInt(), drawn);
        QCOMPARE(config.updateSegment(), drawn);
        // 99 is outside the drawn range but still valid when it is stored, so it can be set by
        // hand. 100 is out of range, and the getter draws a new segment in its place.
        setFileValue(QStringLiteral("updateSegment"), 99);
        QCOMPARE(config.updateSegment(), 99);
        setFileValue(QStringLiteral("updateSegment"), 100);
        const int redrawn = config.updateSegment();
        QVERIFY(redrawn >= 0 && redrawn <= 98);
    }

    void testProxySettings()
    {
        // The store is not handed to anything; it takes effect by existing. It must therefore be
        // created before the first password access and stay in scope until the last one.
        Test::InMemoryKeychainStore keychain;
        ConfigFile config;
        QCOMPARE(config.proxyType(), 0);
        config.setProxyType(3, QStringLiteral("proxy.example"), 3128, true, QStringLiteral("me"), QStringLiteral("s3cret"));
        QCOMPARE(config.proxyType(), 3);
        QCOMPARE(config.proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(config.proxyPort(), 3128);
        QVERIFY(config.proxyNeedsAuth());
        QCOMPARE(config.proxyUser(), QStringLiteral("me"));
        // The password must be missing from the raw file under whatever key, which a check of a
        // single key would not prove.
        QVERIFY(!Test::readFile(_confDir, QStringLiteral("varenta-solvane-kesh.cfg")).contains("s3cret"));
        QCOMPARE(keychain.entries.size(), 1);
        QCOMPARE(keychain.entries.constBegin().key().first, appName);
        QCOMPARE(keychain.entries.constBegin().value(), QByteArray("s3cret"));
        QCOMPARE(config.proxyPassword(), QStringLiteral("s3cret"));

        // No proxy: only the type changes, the keychain is left alone.
        config.setProxyType(2, QStringLiteral("other.example"));
        QCOMPARE(config.proxyType(), 2);
        // The host name of the call before is kept, and "other.example" from this call is dropped,
        // so switching back to a proxy later finds the earlier details.
        QCOMPARE(config.proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(keychain.entries.size(), 1);

        // An empty password removes the keychain entry. Otherwise the old one would stay there and
        // be returned for the new proxy.
        config.setProxyType(1, QStringLiteral("socks.example"), 1080, false, QString(), QString());
        QVERIFY(keychain.entries.isEmpty());
        QCOMPARE(config.proxyPassword(), QString());
    }

    void testProxyPasswordMigration()
    {
        Test::InMemoryKeychainStore keychain;
        // In the file, the old password is the Base64 form of its UTF-8 bytes. The umlaut takes
        // two bytes, so decoding them as Latin-1 would give a different text and fail the
        // comparison.
        setFileValue(QStringLiteral("Proxy/pass"), QString::fromLatin1(QByteArray("old pässword").toBase64()));
        // While the keychain refuses the write, the file holds the sole copy. The password must
        // still be returned, and the entry must stay in the file so that the next read can try the
        // move again.
        keychain.setFailWrites(true);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^WritePasswordJob failed with")));
        QCOMPARE(ConfigFile().proxyPassword(), QStringLiteral("old pässword"));
        QVERIFY(fileValue(QStringLiteral("Proxy/pass")).isValid());
        QVERIFY(keychain.entries.isEmpty());

        keychain.setFailWrites(false);
        QCOMPARE(ConfigFile().proxyPassword(), QStringLiteral("old pässword"));
        QVERIFY(!fileValue(QStringLiteral("Proxy/pass")).isValid());
        QCOMPARE(keychain.entries.size(), 1);
        // The file entry is gone by now, so this read shows that the value arrived in the keychain
        // intact.
        QCOMPARE(ConfigFile().proxyPassword(), QStringLiteral("old pässword"));

        // A failed write of a new password never puts it into the file.
        keychain.setFailWrites(true);
        ConfigFile().setProxyType(3, QStringLiteral("h"), 1, true, QStringLiteral("u"), QStringLiteral("new"));
        QVERIFY(!Test::readFile(_confDir, QStringLiteral("varenta-solvane-kesh.cfg")).contains("new"));
        // When the keychain cannot be read, the result is an empty password along with a warning.
        keychain.setFailReads(true);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^ReadPasswordJob failed with")));
        QCOMPARE(ConfigFile().proxyPassword(), QString());
    }

    // The bundle password lives in the keychain; the settings file never holds it.
    void testCertificatePassword()
    {
        Test::InMemoryKeychainStore keychain;
        // The accented letters take two bytes in UTF-8 and the emoji four, and the emoji is a
        // surrogate pair in QString. A conversion through a narrower encoding would change the
        // text.
        const QString password = QStringLiteral("été 🎉 Übersicht");
        ConfigFile().setCertificatePasswd(password);
        QVERIFY(!fileValue(QStringLiteral("http_certificatePasswd")).isValid());
        QVERIFY(!Test::readFile(_confDir, QStringLiteral("varenta-solvane-kesh.cfg")).contains(password.toUtf8()));
        QCOMPARE(keychain.entries.size(), 1);
        QCOMPARE(keychain.entries.constBegin().key().first, appName);
        QCOMPARE(keychain.entries.constBegin().value(), password.toUtf8());
        QCOMPARE(ConfigFile().certificatePasswd(), password);

        // A failed write keeps the secret out of the file as well.
        keychain.setFailWrites(true);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^WritePasswordJob failed with")));
        ConfigFile().setCertificatePasswd(QStringLiteral("next"));
        QVERIFY(!Test::readFile(_confDir, QStringLiteral("varenta-solvane-kesh.cfg")).contains("next"));
        keychain.setFailWrites(false);

        // Setting an empty password deletes the keychain entry and does not store an empty one.
        ConfigFile().setCertificatePasswd(QString());
        QVERIFY(keychain.entries.isEmpty());
        QCOMPARE(ConfigFile().certificatePasswd(), QString());
    }

    // The old password can sit at the top level of the file or in the application group, and the
    // test runs once for each place.
    void testCertificatePasswordMigration_data()
    {
        QTest::addColumn<QString>("fileKey");
        QTest::newRow("top level") << QStringLiteral("http_certificatePasswd");
        QTest::newRow("application group") << appKey(QStringLiteral("http_certificatePasswd"));
    }

    // A password an older version wrote into the file moves to the keychain; it leaves the
    // file only once the keychain holds it, and a new password replaces it in either place.
    void testCertificatePasswordMigration()
    {
        QFETCH(QString, fileKey);
        Test::InMemoryKeychainStore keychain;
        // Unlike the proxy password, this one was kept as plain text, so it is written without
        // Base64.
        setFileValue(fileKey, QStringLiteral("old pässword"));
        keychain.setFailWrites(true);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^WritePasswordJob failed with")));
        QCOMPARE(ConfigFile().certificatePasswd(), QStringLiteral("old pässword"));
        QVERIFY(fileValue(fileKey).isValid());

        keychain.setFailWrites(false);
        QCOMPARE(ConfigFile().certificatePasswd(), QStringLiteral("old pässword"));
        QVERIFY(!fileValue(fileKey).isValid());
        QCOMPARE(keychain.entries.size(), 1);
        QCOMPARE(ConfigFile().certificatePasswd(), QStringLiteral("old pässword"));

        // A value left in the file could be picked up again as a password still to be moved and
        // take the place of the new one, so the setter has to delete it as well.
        setFileValue(fileKey, QStringLiteral("stale"));
        ConfigFile().setCertificatePasswd(QStringLiteral("new"));
        QVERIFY(!fileValue(fileKey).isValid());
        QCOMPARE(ConfigFile().certificatePasswd(), QStringLiteral("new"));
    }

    void testBackup()
    {
        ConfigFile config;
        QVERIFY(Test::writeFile(_confDir, QStringLiteral("a.cfg"), "contents"));
        // The path goes into the pattern escaped, because it contains dots and may contain other
        // special characters. The stamp is eight digits, an underscore and six digits. The closing
        // anchor also shows that nothing follows the stamp while no client version is stored.
        const QRegularExpression stamped(QStringLiteral("^%1\\.backup_\\d{8}_\\d{6}$").arg(QRegularExpression::escape(config.configPath() + QStringLiteral("a.cfg"))));
        const QString first = config.backup(QStringLiteral("a.cfg"));
        QVERIFY2(stamped.match(first).hasMatch(), qPrintable(first));
        QCOMPARE(Test::readFile(_confDir, QFileInfo(first).fileName()), QByteArray("contents"));

        // A stored client version is added after the stamp as it is, including its spaces and
        // brackets. It also keeps this name apart from the first backup when both are made within
        // the same second.
        config.setClientVersionString(QStringLiteral("33.0.6stable (build 1)"));
        const QString versioned = config.backup(QStringLiteral("a.cfg"));
        QVERIFY(versioned.endsWith(QStringLiteral("_33.0.6stable (build 1)")));
        QVERIFY(QFile::exists(versioned));

        // A file that cannot be copied gives an empty path and a warning, so a caller can
        // recognise the failure by the empty result.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to create a backup of the config file")));
        QCOMPARE(config.backup(QStringLiteral("missing.cfg")), QString());
    }

    // "current" is the version stored by the last run and "previous" the one before it. The change
    // check goes by the first and the upgrade and downgrade checks by the second, as the row "same
    // version" shows: unchanged, yet an upgrade, since an empty previous version counts as older.
    // Suffixes do not count, and 33.0 is older than 33.0.7. The rows for equal versions hold while
    // the program itself is at 33.0.7.
    void testVersionChecks_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("upgrade");
        QTest::addColumn<bool>("downgrade");
        QTest::newRow("nothing stored") << "" << "" << true << true << false;
        QTest::newRow("same version") << "33.0.7stable (build 20261104)" << "" << false << true << false;
        QTest::newRow("same number, other suffix") << "33.0.7beta" << "33.0.7" << false << false << false;
        QTest::newRow("older") << "32.1.0" << "32.1.0" << true << true << false;
        QTest::newRow("newer") << "34.0.0" << "34.0.0" << true << false << true;
        QTest::newRow("fewer segments") << "33.0" << "33.0" << true << true << false;
    }

    void testVersionChecks()
    {
        QFETCH(QString, current);
        QFETCH(QString, previous);
        QFETCH(bool, changed);
        QFETCH(bool, upgrade);
        QFETCH(bool, downgrade);
        ConfigFile config;
        config.setClientVersionString(current);
        config.setClientPreviousVersionString(previous);
        QCOMPARE(config.hasVersionChanged(), changed);
        QCOMPARE(config.isUpgrade(), upgrade);
        QCOMPARE(config.isDowngrade(), downgrade);
        // Both parts are needed. In the row "same version" the upgrade check alone says true, but
        // the version has not changed, so no migration may be tried.
        QCOMPARE(config.shouldTryToMigrate(), changed && (upgrade || downgrade));
    }

    // Each clean-up should remove the keys it names and not the whole group. The "keep" entries in
    // both groups and at the top level would vanish if a group were removed as a whole.
    void testCleanUps()
    {
        ConfigFile config;
        for (const auto key : {"Updater/autoUpdateAttempted", "Updater/updateTargetVersion", "Updater/updateTargetVersionString",
                               "Updater/updateAvailable", "Updater/keep", "BWLimit/useUploadLimit", "BWLimit/useDownloadLimit",
                               "BWLimit/uploadLimit", "BWLimit/downloadLimit", "BWLimit/keep", "FileProviderDomainUuids",
                               "FileProviderAccountIds", "keep"}) {
            setFileValue(QLatin1String(key), 1);
        }
        config.cleanUpdaterConfiguration();
        config.cleanupGlobalNetworkConfiguration();
        config.removeFileProviderDomainMapping();
        QSettings settings(config.configFile(), QSettings::IniFormat);
        // The complete key list is compared, so a leftover key fails the test just as a key
        // removed by mistake does.
        QCOMPARE(settings.allKeys(), (QStringList{QStringLiteral("BWLimit/keep"), QStringLiteral("Updater/keep"), QStringLiteral("keep")}));
    }

    // The newer name wins when both files are present, and it is also the answer when there is
    // none, so a list created later gets that name. The older name is chosen just when it stands
    // alone.
    void testExcludeFile_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("none") << QStringList{} << "sync-exclude.lst";
        QTest::newRow("only the older name") << QStringList{QStringLiteral("exclude.lst")} << "exclude.lst";
        QTest::newRow("both") << QStringList{QStringLiteral("exclude.lst"), QStringLiteral("sync-exclude.lst")} << "sync-exclude.lst";
    }

    // The system list is looked for next to the program and has the same name whichever user list
    // is present.
    void testExcludeFile()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, chosen);
        for (const QString &name : present) {
            QVERIFY(Test::writeFile(_confDir, name, "*.tmp\n"));
        }
        const ConfigFile config;
        QCOMPARE(config.excludeFile(ConfigFile::UserScope), config.configPath() + chosen);
        QCOMPARE(config.excludeFile(ConfigFile::SystemScope), QCoreApplication::applicationDirPath() + QStringLiteral("/sync-exclude.lst"));
        QCOMPARE(ConfigFile::excludeFileFromSystem(), config.excludeFile(ConfigFile::SystemScope));
    }

    // Without a known legacy folder no list is taken from the working folder.
    void testNoLegacyListFromTheWorkingFolder()
    {
        Test::TemporaryTree workingFolder;
        // A search that joined an empty legacy folder with the file name would give a relative
        // path and find this file.
        QVERIFY(Test::writeFile(workingFolder.path(), QStringLiteral("sync-exclude.lst"), "planted\n"));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(workingFolder.path()));
        const QString legacy = ConfigFile().excludeFile(ConfigFile::LegacyScope);
        // The old working folder is restored before the comparison, because a failed QCOMPARE
        // leaves the function at once and later tests would then run in the wrong folder.
        QDir::setCurrent(previous);
        QCOMPARE(legacy, QString());

        Test::TemporaryTree legacyFolder;
        QVERIFY(Test::writeFile(legacyFolder.path(), QStringLiteral("exclude.lst"), "old\n"));
        ConfigFile::setDiscoveredLegacyConfigPath(legacyFolder.path());
        QCOMPARE(ConfigFile().excludeFile(ConfigFile::LegacyScope), legacyFolder.file(QStringLiteral("exclude.lst")));
        // The discovered path is static, so it would otherwise stay set for the tests that follow.
        ConfigFile::setDiscoveredLegacyConfigPath(QString());
    }

    // The system list applies at every set-up besides the user's own list, which holds only
    // the user's patterns: a copy an earlier version made of a system list loses the lines of
    // every shipped list and of the list in force, and keeps the user's in their order.
    void testSetupDefaultExcludeFilePaths_data()
    {
        QTest::addColumn<QByteArray>("systemList");
        QTest::addColumn<QString>("userFile"); // the user's list in the configuration folder
        QTest::addColumn<QByteArray>("userList"); // null: no user list
        QTest::addColumn<QByteArray>("expectedUserList"); // null: still none
        QTest::addColumn<QStringList>("excluded");
        QTest::addColumn<QStringList>("synced");

        // Mixes lines of earlier shipped lists with two of the user's own. The line ending in CR
        // LF must still be recognised as a shipped one. What remains is the user's comment, the
        // Übersicht pattern, the blank line before the last entry and ]build/. The version
        // condition goes together with the *.aria2 line it guards.
        const QByteArray earlierShippedCopy = "# Files and folders that are never synced. Both programs read this list from their own folder;\n"
                                              "# the desktop program copies it into the user's configuration folder on first use, where the\n"
                                              "\n"
                                              "# Lock files of open office documents (LibreOffice and OpenOffice; Microsoft Office) and the\n"
                                              ".~lock.*#\n"
                                              "~$*\n"
                                              "*~\n"
                                              "]ppt*.tmp\n"
                                              "*.part\r\n"
                                              "\n"
                                              "# my own\n"
                                              "\u00dcbersicht*.bak\n"
                                              "#!version < 1.0.0\n"
                                              "*.aria2\n"
                                              "\n"
                                              "]build/\n";
        const QStringList none;
        QTest::newRow("no user list: the system list alone, nothing copied")
            << QByteArray("systemonly\n") << "sync-exclude.lst" << QByteArray() << QByteArray()
            << QStringList{ "systemonly" } << QStringList{ "useronly" };
        QTest::newRow("the user's list besides the system list")
            << QByteArray("systemonly\n") << "sync-exclude.lst" << QByteArray("useronly\n\u00e9t\u00e9*.bak\n")
            << QByteArray("useronly\n\u00e9t\u00e9*.bak\n")
            << QStringList{ "systemonly", "useronly", "\u00e9t\u00e9 1.bak" } << QStringList{ "other" };
        QTest::newRow("the user's list under its older name applies to the folder")
            << QByteArray("systemonly\n") << "exclude.lst" << QByteArray("useronly\n") << QByteArray("useronly\n")
            << QStringList{ "systemonly", "useronly" } << QStringList{ "other" };
        // The old copy still contains patterns the present system list lacks, such as *~ and
        // *.aria2. Once they are removed from the user's list, notes.txt~ and file.aria2 are
        // synced again, while *.part keeps working through the system list.
        QTest::newRow("an earlier version's copy of the shipped list keeps the user's lines")
            << QByteArray("]~$*\n*.part\n") << "sync-exclude.lst" << earlierShippedCopy
            << QByteArray("# my own\n\u00dcbersicht*.bak\n\n]build/\n")
            << QStringList{ "~$report.docx", "film.mp4.part", "\u00dcbersicht 2.bak" }
            << QStringList{ "notes.txt~", "pptnotes.tmp", "file.aria2" };
        // None of these lines comes from the shipped list above; they are recognised by comparison
        // with the system list in force. Just the line that is not part of it remains.
        QTest::newRow("an earlier version's copy of an administrator's list keeps the user's lines")
            << QByteArray("# site list\nadminonly\n*.bak\n") << "sync-exclude.lst"
            << QByteArray("# site list\nadminonly\n*.bak\n\U0001F389mine\n") << QByteArray("\U0001F389mine\n")
            << QStringList{ "adminonly", "a.bak", "\U0001F389mine" } << QStringList{ "other" };
        // Although *.part and the version line also occur in shipped lists, this file is not taken
        // for a copy and stays unchanged. The condition is not met, so the pattern after it is
        // inactive and a file named "mine" is synced.
        QTest::newRow("a list of the user's own is left alone")
            << QByteArray("adminonly\n*.bak\n") << "sync-exclude.lst" << QByteArray("*.part\n#!version < 1.0.0\nmine\n")
            << QByteArray("*.part\n#!version < 1.0.0\nmine\n")
            << QStringList{ "adminonly", "a.bak", "film.mp4.part" } << QStringList{ "mine" };
        QTest::newRow("no lists, none from the working folder")
            << QByteArray() << "sync-exclude.lst" << QByteArray() << QByteArray() << none << QStringList{ "planted" };
    }

    // Sets up one system list and one user list, runs the set-up, and then checks both what became
    // of the user's file and which names are excluded.
    void testSetupDefaultExcludeFilePaths()
    {
        QFETCH(QByteArray, systemList);
        QFETCH(QString, userFile);
        QFETCH(QByteArray, userList);
        QFETCH(QByteArray, expectedUserList);
        QFETCH(QStringList, excluded);
        QFETCH(QStringList, synced);
        const QString systemPath = ConfigFile::excludeFileFromSystem();
        // This test runs from a folder of its own (see the CMake file), without the shipped list.
        QVERIFY2(!QFile::exists(systemPath), qPrintable(systemPath));
        if (!systemList.isEmpty()) {
            QVERIFY(Test::writeFile(QFileInfo(systemPath).path(), QFileInfo(systemPath).fileName(), systemList));
        }
        if (!userList.isNull()) {
            QVERIFY(Test::writeFile(_confDir, userFile, userList));
        }
        // The working folder holds a list of its own during set-up and loading, so a relative path
        // anywhere in the search would exclude "planted" and fail the last row.
        Test::TemporaryTree workingFolder;
        QVERIFY(Test::writeFile(workingFolder.path(), QStringLiteral("sync-exclude.lst"), "planted\n"));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(workingFolder.path()));

        const QString folder = QStringLiteral("/sync/");
        ExcludedFiles excludes(folder);
        // The set-up decides which lists apply, and the reload then reads them, so the order of
        // the two calls matters.
        ConfigFile::setupDefaultExcludeFilePaths(excludes);
        excludes.reloadExcludeFiles();
        QDir::setCurrent(previous);
        // Cleaned up before the first check, because a failing check returns at once. A list left
        // beside the program would make the next row fail its check that none is there.
        QFile::remove(systemPath);

        // Existence is tested separately because QCOMPARE treats a null and an empty QByteArray as
        // equal, so the comparison of contents cannot tell a missing file from an empty one.
        QCOMPARE(QFile::exists(QDir(_confDir).filePath(userFile)), !expectedUserList.isNull());
        QCOMPARE(Test::readFile(_confDir, userFile), expectedUserList);
        // The set-up must not create a second list under the other of the two names.
        QVERIFY(!QFile::exists(QDir(_confDir).filePath(userFile == QLatin1String("exclude.lst") ? QStringLiteral("sync-exclude.lst") : QStringLiteral("exclude.lst"))));
        const auto isExcluded = [&excludes, &folder](const QString &name) {
            return excludes.isExcluded(folder + name, folder, false);
        };
        for (const QString &name : excluded) {
            QVERIFY2(isExcluded(name), qPrintable(name));
        }
        for (const QString &name : synced) {
            QVERIFY2(!isExcluded(name), qPrintable(name));
        }
    }

    // Once set up, a folder's lists follow the system list at each reload: what a new version or
    // an administrator puts there applies from the next run on, also for a user with a list.
    void testSystemListChangesReachAUserWithAList()
    {
        const QString systemPath = ConfigFile::excludeFileFromSystem();
        QVERIFY(Test::writeFile(QFileInfo(systemPath).path(), QFileInfo(systemPath).fileName(), "*.part\n"));
        QVERIFY(Test::writeFile(_confDir, QStringLiteral("sync-exclude.lst"), "mine\n"));
        const QString folder = QStringLiteral("/sync/");
        ExcludedFiles excludes(folder);
        ConfigFile::setupDefaultExcludeFilePaths(excludes);
        QVERIFY(excludes.reloadExcludeFiles());
        // The contrast for the check after the change: at this point neither list has a pattern
        // for this name.
        QVERIFY(!excludes.isExcluded(folder + QStringLiteral("#notes.txt#"), folder, false));

        // The system file is rewritten while the same object stays in use. Just the reload follows
        // and no second set-up, so the object has to read the file again and not rely on contents
        // it kept.
        QVERIFY(Test::writeFile(QFileInfo(systemPath).path(), QFileInfo(systemPath).fileName(), "*.part\n]#*#\n"));
        QVERIFY(excludes.reloadExcludeFiles());
        // The list is removed before the checks, so that a failure here leaves nothing beside the
        // program for later tests. The patterns are already loaded by then.
        QFile::remove(systemPath);
        QVERIFY(excludes.isExcluded(folder + QStringLiteral("#notes.txt#"), folder, false));
        QVERIFY(excludes.isExcluded(folder + QStringLiteral("mine"), folder, false));
        QCOMPARE(Test::readFile(_confDir, QStringLiteral("sync-exclude.lst")), QByteArray("mine\n"));
    }

    // The object name of a widget serves as the group of its key, here settingsDialog/geometry. A
    // second widget with the same name therefore gets the size of the first.
    void testGeometry()
    {
        QWidget widget;
        widget.setObjectName(QStringLiteral("settingsDialog"));
        widget.setGeometry(10, 20, 333, 222);
        ConfigFile config;
        config.saveGeometry(&widget);
        QVERIFY(fileValue(QStringLiteral("settingsDialog/geometry")).toByteArray().size() > 0);
        QWidget restored;
        restored.setObjectName(QStringLiteral("settingsDialog"));
        config.restoreGeometry(&restored);
        // Position is left out of the comparison, because Qt may move a restored window to fit the
        // available screen.
        QCOMPARE(restored.size(), QSize(333, 222));

        QTableView table;
        table.horizontalHeader()->setObjectName(QStringLiteral("folderHeader"));
        config.saveGeometryHeader(table.horizontalHeader());
        QVERIFY(fileValue(QStringLiteral("folderHeader/geometry")).isValid());
        config.restoreGeometryHeader(table.horizontalHeader());
        // Both header functions have to accept a null pointer and return without doing anything
        // that would crash.
        config.saveGeometryHeader(static_cast<QHeaderView *>(nullptr));
        config.restoreGeometryHeader(static_cast<QHeaderView *>(nullptr));

        // Without an object name there is no group to store under. The call reports a failed
        // assertion as a critical message, and the program carries on.
        QWidget unnamed;
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^ASSERT: ")));
        config.saveGeometry(&unnamed);
    }

    // The getter follows the file, while the timeout of network jobs keeps the value it got from
    // the environment. Storing 120 must change the first and leave the second at 60.
    void testRequestTimeoutFromEnvironment()
    {
        // This test program runs with TANDREL_TIMEOUT=60, read when the library loaded.
        QCOMPARE(AbstractNetworkJob::httpTimeout, 60);
        setFileValue(QStringLiteral("timeout"), 120);
        QCOMPARE(ConfigFile().timeout(), 120);
        QCOMPARE(AbstractNetworkJob::httpTimeout, 60);
    }

    void testConsoleProgram()
    {
        QProcess child;
        // Starts this same executable again; main() sees the single argument and runs
        // runConsoleChild() and no tests.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--console")});
        QVERIFY(child.waitForFinished(60000));
        // Checked apart from the exit code, because the code means nothing after a crash. A code
        // of 0 also tells that dark mode was reported as off.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        // The pattern joins the end of the first output line to the start of the second, so the
        // file path has to be followed directly by the version text.
        QVERIFY2(out.contains(QStringLiteral("/varenta-solvane-kesh.cfg\nVarenta Solvane Kesh version ")), qPrintable(out));
        QVERIFY(!out.contains(QStringLiteral("platform plugin")));
    }

    // Last: the migration phase only rises, for the rest of the process.
    void testMigrationPhase()
    {
        ConfigFile config;
        QCOMPARE(config.migrationPhase(), ConfigFile::NotStarted);
        QVERIFY(!config.isMigrationInProgress());
        config.setMigrationPhase(ConfigFile::RestoringAccounts);
        QVERIFY(config.isMigrationInProgress());
        QVERIFY(config.isUnbrandedToBrandedMigrationInProgress());
        config.setMigrationPhase(ConfigFile::MigratingSettingsFile);
        // The request to go back to an earlier phase is ignored without an error, and the later
        // phase stays in force.
        QCOMPARE(config.migrationPhase(), ConfigFile::RestoringAccounts);

        // While a migration runs, machine defaults come from the unbranded client's key.
        const auto unbranded = Platform::Registry::createKey(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Varenta SE\\Cirrane"));
        QVERIFY(unbranded);
        QVERIFY(Platform::Registry::setValue(*unbranded, QStringLiteral("moveToTrash"), Platform::RegistryValue::dword(1)));
        QVERIFY(config.moveToTrash());

        // Being in a migration is not enough: it is tried once a legacy path is known as well. The
        // path is reset afterwards because it is shared by the whole process.
        config.setMigrationPhase(ConfigFile::SettingUpFolders);
        QVERIFY(!config.shouldTryUnbrandedToBrandedMigration());
        ConfigFile::setDiscoveredLegacyConfigPath(QStringLiteral("/legacy"));
        QVERIFY(config.shouldTryUnbrandedToBrandedMigration());
        ConfigFile::setDiscoveredLegacyConfigPath(QString());

        config.setMigrationPhase(ConfigFile::Finished);
        // Once finished, a migration cannot be opened again by setting an earlier phase.
        config.setMigrationPhase(ConfigFile::MigratingSettingsFile);
        QCOMPARE(config.migrationPhase(), ConfigFile::Finished);
        QVERIFY(!config.isMigrationInProgress());
        // The value is still in the unbranded client's key, but with the migration finished it no
        // longer counts, and the built-in default of false is back.
        QVERIFY(!config.moveToTrash());
    }
};

// A console program has no GUI application: settings and branding texts still work.
int runConsoleChild(int argc, char **argv)
{
    // An application object of the core kind is enough for this path; creating a QApplication
    // would defeat the purpose of the check.
    QCoreApplication app(argc, argv);
    const ConfigFile config;
    QTextStream out(stdout);
    // The stream is buffered and writes its text out when it is destroyed at the end of the
    // function, so no explicit flush is needed.
    out << config.configFile() << '\n' << Theme::instance()->versionSwitchOutput();
    // The result of the dark mode query becomes the exit code, which lets the parent process check
    // it without reading the output.
    return Theme::instance()->darkMode() ? 1 : 0;
}

int main(int argc, char **argv)
{
    // This has to be decided before an application object exists, since a process can have just
    // one and the child needs the non-GUI kind. Other arguments go on to Qt Test, so the usual
    // options for choosing tests keep working.
    if (argc == 2 && qstrcmp(argv[1], "--console") == 0) {
        return runConsoleChild(argc, argv);
    }
    // The geometry test creates widgets, which need a QApplication to exist first.
    QApplication app(argc, argv);
    TestConfigFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_configfile.moc"
