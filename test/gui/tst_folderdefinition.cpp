/*
 * Drives FolderDefinition::load and save against a real INI file in a temporary directory, and
 * checks the path and alias helpers by direct calls. The table-driven slots get their rows from
 * the function of the same name ending in _data, and Qt Test runs the slot once per row. All slots
 * share one test object and therefore one settings.ini, so those that touch the file delete it
 * first and then reopen it through settingsIn. Loading is checked from hand-written keys, saving
 * by listing the written keys and then loading them back.
 */
#include "account.h"
#include "folderdefinition.h"
#include "folderman.h"
#include "logcapture.h"
#include "testutils.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace TDC;

namespace {
// The trailing slash matters because group names are appended directly, giving for example
// Accounts/0/Folders/f.
const QString definitionGroup = QStringLiteral("Accounts/0/Folders/");
} // namespace

// Folder definitions as the settings file holds them: what loading makes of stored values
// (legacy ones included), what saving writes, and the alias escaping that names the groups.
class TestFolderDefinition : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Returns the settings already inside the group, so callers use bare keys such as localPath.
    // The caller owns the object, and destroying it writes pending changes to disk.
    std::unique_ptr<QSettings> settingsIn(const QString &group)
    {
        auto settings = std::make_unique<QSettings>(_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        settings->beginGroup(group);
        return settings;
    }

    // Writes the given keys into a fresh group and returns what load makes of them. An empty map
    // writes nothing, so load then works from a group with no keys.
    FolderDefinition loadStored(const QVariantMap &stored, const QString &groupName = QStringLiteral("f"))
    {
        QFile::remove(_dir.filePath(QStringLiteral("settings.ini")));
        {
            // The inner scope destroys the writer, and so flushes the file, before a second
            // QSettings opens it for loading.
            auto settings = settingsIn(definitionGroup + groupName);
            for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
                settings->setValue(it.key(), it.value());
            }
        }
        auto settings = settingsIn(definitionGroup + groupName);
        FolderDefinition definition;
        // A value load has to overwrite; the alias comparisons in the callers would show it if it
        // survived.
        definition.alias = QStringLiteral("stale");
        // QVERIFY leaves its function with a plain return, which would not compile in a function
        // returning a FolderDefinition, hence the void lambda. A failure is recorded against the
        // running test, but execution goes on and the definition is still returned.
        [&] { QVERIFY(FolderDefinition::load(*settings, groupName, &definition)); }();
        return definition;
    }

private slots:
    void load_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QString>("localPath");
        QTest::addColumn<QString>("targetPath");
        // Modes travel through the table as int and are cast at the point of use.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("upgradePending");
        QTest::addColumn<bool>("ignoreHiddenFiles");
        QTest::addColumn<bool>("paused");

        const QString local = QStringLiteral("/home/me/Sync/");
        // With no keys at all, load still succeeds and gives the defaults: both paths "/", mode
        // off, hidden files ignored, not paused.
        QTest::newRow("nothing stored") << QVariantMap() << QStringLiteral("/") << QStringLiteral("/") << int(Vfs::Off)
                                        << false << true << false;
        QTest::newRow("root target") << QVariantMap{{"localPath", local}, {"targetPath", "/"}} << local
                                     << QStringLiteral("/") << int(Vfs::Off) << false << true << false;
        QTest::newRow("relative target with slash")
            << QVariantMap{{"localPath", local}, {"targetPath", "Photos/"}} << local << QStringLiteral("/Photos")
            << int(Vfs::Off) << false << true << false;
        // Just one trailing slash is cut, so "/Photos//" becomes "/Photos/" and not "/Photos".
        QTest::newRow("two trailing slashes lose one")
            << QVariantMap{{"localPath", local}, {"targetPath", "/Photos//"}} << local << QStringLiteral("/Photos/")
            << int(Vfs::Off) << false << true << false;
        QTest::newRow("local path gains its slash")
            << QVariantMap{{"localPath", "/home/me/Sync"}, {"targetPath", "/"}} << local << QStringLiteral("/")
            << int(Vfs::Off) << false << true << false;
        QTest::newRow("a backslash is a name character")
            << QVariantMap{{"localPath", "/home/me\\Sync"}, {"targetPath", "/"}} << QStringLiteral("/home/me\\Sync/")
            << QStringLiteral("/") << int(Vfs::Off) << false << true << false;
        QTest::newRow("options stored") << QVariantMap{{"localPath", local}, {"paused", true}, {"ignoreHiddenFiles", false}}
                                        << local << QStringLiteral("/") << int(Vfs::Off) << false << false << true;
        // The old boolean alone selects suffix mode and is the one case in this table that marks
        // the upgrade as pending.
        QTest::newRow("legacy placeholders") << QVariantMap{{"localPath", local}, {"usePlaceholders", true}} << local
                                             << QStringLiteral("/") << int(Vfs::WithSuffix) << true << true << false;
        // A stored virtualFilesMode wins over the old boolean: the result is off, with no upgrade
        // pending.
        QTest::newRow("legacy key with a mode")
            << QVariantMap{{"localPath", local}, {"usePlaceholders", true}, {"virtualFilesMode", "off"}} << local
            << QStringLiteral("/") << int(Vfs::Off) << false << true << false;
        QTest::newRow("suffix") << QVariantMap{{"localPath", local}, {"virtualFilesMode", "suffix"}} << local
                                << QStringLiteral("/") << int(Vfs::WithSuffix) << false << true << false;
        QTest::newRow("cloud files") << QVariantMap{{"localPath", local}, {"virtualFilesMode", "wincfapi"}} << local
                                     << QStringLiteral("/") << int(Vfs::WindowsCfApi) << false << true << false;
    }

    void load()
    {
        QFETCH(QVariantMap, stored);
        const auto definition = loadStored(stored);
        // Shows that the alias is taken from the group name passed to load, replacing the "stale"
        // preset.
        QCOMPARE(definition.alias, QStringLiteral("f"));
        QTEST(definition.localPath, "localPath");
        QTEST(definition.targetPath, "targetPath");
        QTEST(int(definition.virtualFilesMode), "mode");
        QTEST(definition.suffixModeUpgradePending, "upgradePending");
        QTEST(definition.ignoreHiddenFiles, "ignoreHiddenFiles");
        QTEST(definition.paused, "paused");
        // No row stores these two optional keys, so they must come back null and empty.
        QVERIFY(definition.navigationPaneClsid.isNull());
        QVERIFY(definition.securityScopedBookmarkData.isEmpty());
    }

    void unknownModeLoadsAsOffWithAWarning()
    {
        // The capture has to exist before loading starts, since the warning is logged during load.
        Test::LogCapture log;
        const auto definition = loadStored({{"localPath", "/x/"}, {"virtualFilesMode", "sparkles"}});
        QCOMPARE(definition.virtualFilesMode, Vfs::Off);
        QVERIFY(log.hasWarning(QStringLiteral("Unknown virtualFilesMode: \"sparkles\" assuming 'off'")));
    }

    void aliasComesThroughTheUnescaping()
    {
        // The group name is in escaped form because QSettings treats a slash in a group name as a
        // nesting separator. Loading turns it back into a:b/c.
        const auto definition = loadStored({{"localPath", "/x/"}}, QStringLiteral("a__COLON__b__SLASH__c"));
        QCOMPARE(definition.alias, QStringLiteral("a:b/c"));
    }

    void saveWritesEveryKey_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("modeName");
        QTest::addColumn<int>("version");
        QTest::newRow("off") << int(Vfs::Off) << QStringLiteral("off") << 2;
        QTest::newRow("suffix") << int(Vfs::WithSuffix) << QStringLiteral("suffix") << 2;
        // Cloud files mode is saved with version 3, the other two modes with version 2.
        QTest::newRow("cloud files") << int(Vfs::WindowsCfApi) << QStringLiteral("wincfapi") << 3;
    }

    void saveWritesEveryKey()
    {
        QFETCH(int, mode);
        FolderDefinition definition;
        definition.localPath = QStringLiteral("/home/me/Sync/");
        definition.journalPath = QStringLiteral(".sync_0123456789ab.db");
        definition.targetPath = QStringLiteral("/Docs");
        // This and the next value are the opposite of what load assumes for absent keys, so a key
        // lost in saving would show up after the reload.
        definition.paused = true;
        definition.ignoreHiddenFiles = false;
        definition.virtualFilesMode = Vfs::Mode(mode);
        definition.navigationPaneClsid = QUuid::createUuid();
        // The explicit length covers all eight bytes, two of them control characters, to test that
        // binary data survives the INI format. The bar also ends the hex escape; a "b" directly
        // after \x02 would be read as another hex digit.
        definition.securityScopedBookmarkData = QByteArray("\x01\x02|bytes", 8);
        // Set on purpose although it is not persisted: the key list below has no entry for it, and
        // the reloaded definition has it false.
        definition.suffixModeUpgradePending = true;
        QFile::remove(_dir.filePath(QStringLiteral("settings.ini")));
        {
            auto settings = settingsIn(definitionGroup + QStringLiteral("f"));
            FolderDefinition::save(*settings, definition);
        }
        auto settings = settingsIn(definitionGroup + QStringLiteral("f"));
        // An exact comparison in alphabetical order, so a new, missing or renamed key fails here.
        // The alias has no key of its own, as the group name carries it.
        QCOMPARE(settings->childKeys(),
                 QStringList({"ignoreHiddenFiles", "journalPath", "localPath", "navigationPaneClsid", "paused",
                              "securityScopedBookmarkData", "targetPath", "version", "virtualFilesMode"}));
        QTEST(settings->value("virtualFilesMode").toString(), "modeName");
        QTEST(settings->value("version").toInt(), "version");

        FolderDefinition loaded;
        QVERIFY(FolderDefinition::load(*settings, QStringLiteral("f"), &loaded));
        QCOMPARE(loaded.localPath, definition.localPath);
        QCOMPARE(loaded.journalPath, definition.journalPath);
        QCOMPARE(loaded.targetPath, definition.targetPath);
        QCOMPARE(loaded.paused, true);
        QCOMPARE(loaded.ignoreHiddenFiles, false);
        QCOMPARE(loaded.virtualFilesMode, definition.virtualFilesMode);
        QCOMPARE(loaded.navigationPaneClsid, definition.navigationPaneClsid);
        QCOMPARE(loaded.securityScopedBookmarkData, definition.securityScopedBookmarkData);
        QVERIFY(!loaded.suffixModeUpgradePending);
    }

    // A null identifier and empty bookmark data remove keys that an earlier save wrote.
    void saveRemovesEmptyOptionalKeys()
    {
        QFile::remove(_dir.filePath(QStringLiteral("settings.ini")));
        auto settings = settingsIn(definitionGroup + QStringLiteral("f"));
        settings->setValue("navigationPaneClsid", QUuid::createUuid());
        settings->setValue("securityScopedBookmarkData", QByteArray("old"));
        // A default definition has a null identifier and empty bookmark data, which makes save
        // remove both keys written above. The same QSettings object is queried afterwards, so no
        // flush is needed in between.
        FolderDefinition::save(*settings, FolderDefinition());
        QVERIFY(!settings->contains("navigationPaneClsid"));
        QVERIFY(!settings->contains("securityScopedBookmarkData"));
        QVERIFY(!settings->contains("usePlaceholders"));
    }

    void normalisedTargetPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("root") << "/" << "/";
        QTest::newRow("empty") << "" << "/";
        QTest::newRow("relative") << "Photos/" << "/Photos";
        QTest::newRow("absolute") << "/Photos" << "/Photos";
        // Same rule as in the loading table: one trailing slash goes, the rest of the path stays.
        QTest::newRow("two slashes") << "/a//" << "/a/";
    }

    void normalisedTargetPath()
    {
        QFETCH(QString, path);
        QTEST(FolderDefinition::normalisedTargetPath(path), "expected");
    }

    void journalPaths()
    {
        FolderDefinition definition;
        definition.localPath = QStringLiteral("/home/me/Sync/");
        definition.targetPath = QStringLiteral("/");
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.com")));
        const QString name = definition.defaultJournalFileName(account);
        // The name is .sync_, twelve lowercase hex digits and .db; the actual name is printed on a
        // mismatch.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\.sync_[0-9a-f]{12}\\.db$")).match(name).hasMatch(), qPrintable(name));
        definition.targetPath = QStringLiteral("/Docs");
        // With account and local path unchanged, a different target folder alone must give a
        // different journal name.
        QVERIFY(definition.defaultJournalFileName(account) != name);

        // A relative journal path is resolved against localPath, while the absolute one below is
        // returned unchanged.
        definition.journalPath = name;
        QCOMPARE(definition.absoluteJournalFilePath(), QStringLiteral("/home/me/Sync/") + name);
        definition.journalPath = QStringLiteral("/var/journals/j.db");
        QCOMPARE(definition.absoluteJournalFilePath(), QStringLiteral("/var/journals/j.db"));
    }

    void escapeAlias_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << "Documents" << "Documents";
        QTest::newRow("colon and slash") << "a:b/c" << "a__COLON__b__SLASH__c";
        // Each of the twelve characters becomes a word with two underscores on either side, so
        // neighbours meet in runs of four. Square brackets map to the PAR words.
        QTest::newRow("every character")
            << "/\\?%*:|\"<>[]"
            << "__SLASH____BSLASH____QMARK____PERCENT____STAR____COLON____PIPE____QUOTE____LESS_THAN____GREATER_THAN__"
               "__PAR_OPEN____PAR_CLOSE__";
    }

    void escapeAlias()
    {
        QFETCH(QString, alias);
        QFETCH(QString, escaped);
        QCOMPARE(FolderMan::escapeAlias(alias), escaped);
        QCOMPARE(FolderMan::unescapeAlias(escaped), alias);
    }

    void escapeWordsInAnAliasComeBackAsCharacters()
    {
        // Escaping leaves x__SLASH__y as it is, since it holds none of the replaced characters,
        // but unescaping then reads the word as a slash. The round trip therefore holds only for
        // aliases without such words.
        QCOMPARE(FolderMan::unescapeAlias(FolderMan::escapeAlias(QStringLiteral("x__SLASH__y"))), QStringLiteral("x/y"));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestFolderDefinition)
#include "tst_folderdefinition.moc"
