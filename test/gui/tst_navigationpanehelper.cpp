/*
 * Runs the navigation-pane helper against a registry store in a temporary folder, with two
 * folders, docs and photos, added to one FolderMan. The tests share this state and run in
 * declaration order: the first needs a store without entries, and later ones build on the option
 * and ids left by the test before. Changing the option alters the folders' ids at once, while the
 * registry rows follow after a delay. The tests therefore call settle() before they look at the
 * store through valueAt() and entryPresent().
 */
#include "folder.h"
#include "folderfixture.h"
#include "folderman.h"
#include "logcapture.h"
#include "navigationpanehelper.h"
#include "platform/explorershell.h"
#include "platform/registry.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace TDC;
using Platform::RegistryValue;
namespace Registry = Platform::Registry;

namespace {
// A prefix with a trailing backslash takes a braced id as a subkey; newStartPanelKey has none,
// because there the id is the name of a value.
const QString nameSpaceKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace\\");
const QString newStartPanelKey =
    QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\NewStartPanel");
const QString clsidKey = QStringLiteral("Software\\Classes\\CLSID\\");
const QString wowClsidKey = QStringLiteral("Software\\Classes\\Wow6432Node\\CLSID\\");

// An empty result means either that the key could not be opened or that it holds no such value;
// callers do not tell the two apart.
std::optional<RegistryValue> valueAt(const QString &key, const QString &name)
{
    const auto opened = Registry::openKey(HKEY_CURRENT_USER, key, Registry::Access::Read);
    if (!opened) {
        return std::nullopt;
    }
    const auto value = Registry::value(*opened, name);
    return value ? std::optional<RegistryValue>(*value) : std::nullopt;
}

QString braced(const QUuid &id)
{
    return id.toString(QUuid::WithBraces).toLower();
}

// An entry as an installation of some program left it behind.
void writeLeftover(const QUuid &id, const QString &applicationName)
{
    const QString text = braced(id);
    Utility::registrySetKeyValue(HKEY_CURRENT_USER, clsidKey + text, QString(), REG_SZ, QStringLiteral("old"));
    Utility::registrySetKeyValue(HKEY_CURRENT_USER, wowClsidKey + text, QString(), REG_SZ, QStringLiteral("old"));
    Utility::registrySetKeyValue(HKEY_CURRENT_USER, nameSpaceKey + text, QString(), REG_SZ, QStringLiteral("old"));
    Utility::registrySetKeyValue(HKEY_CURRENT_USER, nameSpaceKey + text, QStringLiteral("ApplicationName"), REG_SZ,
                                 applicationName);
    Utility::registrySetKeyValue(HKEY_CURRENT_USER, newStartPanelKey, text, REG_DWORD, 1);
}

// One remaining trace is enough for true. So !entryPresent() proves that all four places are
// clear, while entryPresent() alone does not prove a complete entry.
bool entryPresent(const QUuid &id)
{
    const QString text = braced(id);
    return Utility::registryKeyExists(HKEY_CURRENT_USER, clsidKey + text)
        || Utility::registryKeyExists(HKEY_CURRENT_USER, wowClsidKey + text)
        || Utility::registryKeyExists(HKEY_CURRENT_USER, nameSpaceKey + text)
        || valueAt(newStartPanelKey, text).has_value();
}
} // namespace

// The navigation-pane entries on the registry stand-in: what one folder's entry holds, which
// entries are removed, and how update requests are coalesced.
class TestNavigationPaneHelper : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    std::unique_ptr<Test::FolderFixture> _fixture;
    QTemporaryDir _registry;
    QTemporaryDir _root;
    // Both pointers come from _folderMan in initTestCase, and this class never deletes them.
    Folder *_docs = nullptr;
    Folder *_photos = nullptr;

    // Usable only from initTestCase, which creates _folderMan, until cleanupTestCase resets it.
    NavigationPaneHelper &helper() { return _folderMan->navigationPaneHelper(); }

    Folder *add(const QString &name)
    {
        FolderDefinition definition;
        definition.alias = name;
        // For "docs" this gives a local path ending in /docs/ with a closing slash, and the target
        // /docs without one. Both directories are created before the folder is added.
        definition.localPath = _root.path() + QLatin1Char('/') + name + QLatin1Char('/');
        definition.targetPath = QLatin1Char('/') + name;
        QDir().mkpath(definition.localPath);
        QDir().mkpath(_fixture->serverRoot() + definition.targetPath);
        return _folderMan->addFolder(_fixture->state.data(), definition);
    }

    // Waits until the pending update ran.
    bool settle()
    {
        // A fixed wait that runs the event loop, so the delayed update can fire: with a 500 ms
        // delay it takes 800 ms. It checks nothing itself; the constant true only lets it stand
        // inside QVERIFY.
        QTest::qWait(int(NavigationPaneHelper::updateDelay.count()) + 300);
        return true;
    }

private slots:
    void initTestCase()
    {
        // The entries are examined as the Explorer shell reads them; the test of this platform's
        // own answer switches back.
        Platform::setExplorerShellForTesting(true);
        _folderMan = Test::setUpFolderProcess();
        Registry::setStoreFolder(_registry.path());
        _fixture = std::make_unique<Test::FolderFixture>();
        QString error;
        QVERIFY2(_fixture->start(&error), qPrintable(error));
        _docs = add(QStringLiteral("docs"));
        _photos = add(QStringLiteral("photos"));
        QVERIFY(_docs && _photos);
        QVERIFY(!helper().showInExplorerNavigationPane());
        QVERIFY(settle());
    }

    void cleanupTestCase()
    {
        // The manager goes first, while the store folder, the fixture and the directories of its
        // folders still exist.
        _folderMan.reset();
        Registry::setStoreFolder(QString());
    }

    // This platform's file managers read no navigation-pane entries: the option stays off, no
    // folder gets a CLSID and nothing is written.
    void noExplorerShellWritesNothing()
    {
        Platform::setExplorerShellForTesting({});
        helper().setShowInExplorerNavigationPane(true);
        // Switched back before settle(): had the call above scheduled an update, it would now run
        // with the shell present and leave rows behind.
        Platform::setExplorerShellForTesting(true);
        QVERIFY(!helper().showInExplorerNavigationPane());
        QVERIFY(_docs->definition().navigationPaneClsid.isNull());
        QVERIFY(settle());
        // Testing the two top keys works only while nothing has been written yet, so this test has
        // to stay ahead of those that turn the option on.
        QVERIFY(!Utility::registryKeyExists(HKEY_CURRENT_USER, QStringLiteral("Software\\Classes")));
        QVERIFY(!Utility::registryKeyExists(HKEY_CURRENT_USER, QStringLiteral("Software\\Microsoft")));
    }

    // Turning the option on gives every folder a new CLSID and writes its thirteen rows; the
    // program's old entries go, other programs' entries stay.
    void entriesWrittenAndLeftoversRemoved()
    {
        const QUuid ownLeftover = QUuid::createUuid();
        const QUuid legacyLeftover = QUuid::createUuid();
        const QUuid foreign = QUuid::createUuid();
        writeLeftover(ownLeftover, QStringLiteral("Varenta Solvane Kesh"));
        writeLeftover(legacyLeftover, QStringLiteral("Cirrane"));
        writeLeftover(foreign, QStringLiteral("Another Cloud"));

        helper().setShowInExplorerNavigationPane(true);
        const QUuid docsId = _docs->definition().navigationPaneClsid;
        QVERIFY(!docsId.isNull());
        QVERIFY(!_photos->definition().navigationPaneClsid.isNull());
        QVERIFY(docsId != _photos->definition().navigationPaneClsid);
        // A folder without an id gets no entry.
        _photos->setNavigationPaneClsid(QUuid());
        // The id of photos was cleared within the delay, so the update meets one folder with an id
        // and one with a null id.
        QVERIFY(settle());

        const QString text = braced(docsId);
        const QString name = _docs->shellDisplayName();
        // The ten rows below are expected alike in both CLSID trees, the second being the 32-bit
        // view; the three checks after the loop cover the keys outside them.
        for (const QString &base : {clsidKey, wowClsidKey}) {
            const QString key = base + text;
            const QList<std::tuple<QString, QString, RegistryValue>> rows {
                {key, QString(), RegistryValue::string(name)},
                {key + "\\DefaultIcon", QString(),
                 RegistryValue::string(QDir::toNativeSeparators(QCoreApplication::applicationFilePath()))},
                {key, "System.IsPinnedToNameSpaceTree", RegistryValue::dword(1)},
                {key, "SortOrderIndex", RegistryValue::dword(0x41)},
                {key + "\\InProcServer32", QString(), RegistryValue::expandString("%systemroot%\\system32\\shell32.dll")},
                {key + "\\Instance", "CLSID", RegistryValue::string("{0E5AAE11-A475-4c5b-AB00-C66DE400274E}")},
                {key + "\\Instance\\InitPropertyBag", "Attributes", RegistryValue::dword(0x11)},
                {key + "\\Instance\\InitPropertyBag", "TargetFolderPath",
                 RegistryValue::string(QDir::toNativeSeparators(_docs->cleanPath()))},
                {key + "\\ShellFolder", "FolderValueFlags", RegistryValue::dword(0x28)},
                {key + "\\ShellFolder", "Attributes", RegistryValue::dword(0xF080004D)},
            };
            for (const auto &[rowKey, valueName, expected] : rows) {
                const auto value = valueAt(rowKey, valueName);
                QVERIFY2(value.has_value(), qPrintable(rowKey + " " + valueName));
                QVERIFY2(*value == expected, qPrintable(rowKey + " " + valueName));
            }
        }
        QCOMPARE(valueAt(nameSpaceKey + text, QString()), RegistryValue::string(name));
        QCOMPARE(valueAt(newStartPanelKey, text), RegistryValue::dword(1));
        QCOMPARE(valueAt(nameSpaceKey + text, "ApplicationName"), RegistryValue::string("Varenta Solvane Kesh"));

        QVERIFY(!entryPresent(ownLeftover));
        QVERIFY(!entryPresent(legacyLeftover));
        QVERIFY(entryPresent(foreign));
        QVERIFY(!Utility::registryKeyExists(HKEY_CURRENT_USER, nameSpaceKey + braced(QUuid())));
    }

    // Turning it on again after off gives new CLSIDs: the old entries go, the new ones come.
    void switchingOffAndOn()
    {
        helper().setShowInExplorerNavigationPane(true);
        // The test before left this folder without an id, so it gets one by hand and the update is
        // requested explicitly.
        _photos->setNavigationPaneClsid(QUuid::createUuid());
        helper().scheduleUpdateCloudStorageRegistry();
        QVERIFY(settle());
        // Copies, since switching off clears the ids in the definitions and the old ones are still
        // needed to look up the keys.
        const QUuid docsBefore = _docs->definition().navigationPaneClsid;
        const QUuid photosBefore = _photos->definition().navigationPaneClsid;
        QVERIFY(entryPresent(docsBefore) && entryPresent(photosBefore));

        helper().setShowInExplorerNavigationPane(false);
        QVERIFY(_docs->definition().navigationPaneClsid.isNull());
        QVERIFY(settle());
        QVERIFY(!entryPresent(docsBefore));
        QVERIFY(!entryPresent(photosBefore));

        helper().setShowInExplorerNavigationPane(true);
        QVERIFY(settle());
        const QUuid docsAfter = _docs->definition().navigationPaneClsid;
        QVERIFY(docsAfter != docsBefore);
        QVERIFY(entryPresent(docsAfter));
        QVERIFY(!entryPresent(docsBefore));
    }

    // Requests within 500 ms cause one update, 500 ms after the first of them.
    void burstsCoalesce()
    {
        helper().setShowInExplorerNavigationPane(true);
        // Without this, an update still pending from the option would be logged into the capture
        // and spoil the count.
        QVERIFY(settle());
        Test::LogCapture log;
        // Requests go out at about 0, 60, 120, 180 and 240 ms; after the loop and the next wait
        // about 400 ms have passed, still short of 500.
        for (int i = 0; i < 5; ++i) {
            helper().scheduleUpdateCloudStorageRegistry();
            QTest::qWait(60);
        }
        QTest::qWait(100);
        QVERIFY(!log.hasMessage(QStringLiteral("saving path")));
        QVERIFY(settle());
        // Filtering by the id of docs keeps messages about photos out, so the count is that of
        // updates: five separate ones would give 5.
        const auto saved = log.count([&](const auto &message) {
            return message.text.contains(QStringLiteral("saving path"))
                && message.text.contains(braced(_docs->definition().navigationPaneClsid));
        });
        QCOMPARE(saved, 1);
    }
};

QTEST_MAIN(TestNavigationPaneHelper)
#include "tst_navigationpanehelper.moc"
