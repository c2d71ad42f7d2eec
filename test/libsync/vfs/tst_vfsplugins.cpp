/*
 * Checks the built plug-ins at two levels. The data-driven tests resolve the exported functions of
 * each library by full path and examine its metadata and factory directly. The others go through
 * the application's loader, which searches the library paths. Since init() empties those paths, a
 * loader test sees only the folder it adds itself. The file names and the look into /proc tie the
 * tests to Linux.
 */
#include "logcapture.h"
#include "platform/registry.h"
#include "version.h"
#include "vfs.h"

#include <QCborMap>
#include <QCborValue>
#include <QCoreApplication>
#include <QFile>
#include <QLibrary>
#include <QtPlugin>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

using namespace TDC;

namespace {

QString binDir()
{
    return qEnvironmentVariable("TDC_BIN_DIR");
}

// The macro is joined with its neighbours at compile time, so it must be a string literal; mode
// "suffix" gives a name ending in sync_vfs_suffix.so.
QString pluginPath(const QString &folder, const QString &mode)
{
    return folder + QStringLiteral("/lib" APPLICATION_EXECUTABLE_NAME "sync_vfs_") + mode + QStringLiteral(".so");
}

// The plug-in's two entry points, reached without the plug-in loader.
struct PluginEntryPoints
{
    // Has to match the layout that Qt's exported metadata function returns by value, since the
    // cast from a bare address checks nothing.
    struct MetaData
    {
        const void *data;
        size_t size;
    };
    using QueryMetaData = MetaData (*)();
    using Instance = QObject *(*)();

    // Destroying a QLibrary does not unload the file, so objects made by the plug-in may outlive
    // this struct.
    QLibrary library;
    QueryMetaData queryMetaData = nullptr;
    Instance instance = nullptr;

    explicit PluginEntryPoints(const QString &path)
        : library(path)
    {
        // resolve() loads the library on first use and gives null if the file or the symbol is
        // missing, so callers check the pointers before calling them.
        queryMetaData = reinterpret_cast<QueryMetaData>(library.resolve("qt_plugin_query_metadata_v2"));
        instance = reinterpret_cast<Instance>(library.resolve("qt_plugin_instance"));
    }
};

// Whether the process has mapped a file of that path.
bool isMapped(const QString &path)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    // The path is searched for as spelled and must equal the absolute one the kernel lists; an
    // unreadable list counts as not mapped.
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QFile::encodeName(path));
}

} // namespace

class TestVfsPlugins : public QObject
{
    Q_OBJECT

private slots:
    void init() { QCoreApplication::setLibraryPaths({}); }

    void plugins_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("className");
        QTest::addColumn<int>("vfsMode");
        QTest::newRow("suffix") << binDir() << "suffix" << "SuffixVfsPluginFactory" << int(Vfs::WithSuffix);
        // Kept in a subfolder, so that adding binDir() alone does not offer this plug-in to the
        // loader.
        QTest::newRow("cfapi") << binDir() + QStringLiteral("/testplugins/cfapi") << "cfapi"
                               << "CfApiVfsPluginFactory" << int(Vfs::WindowsCfApi);
    }

    // The metadata block: a header with the Qt version that moc wrote (6.4), then a map with
    // exactly the interface id, the class name and the user metadata.
    void plugins()
    {
        QFETCH(QString, folder);
        QFETCH(QString, mode);
        QFETCH(QString, className);
        PluginEntryPoints plugin(pluginPath(folder, mode));
        QVERIFY2(plugin.queryMetaData && plugin.instance, qPrintable(plugin.library.errorString()));

        const auto metaData = plugin.queryMetaData();
        // The first four bytes are the header read below; the map needs at least one more.
        QVERIFY(metaData.size > 4);
        const QByteArray block(static_cast<const char *>(metaData.data), qsizetype(metaData.size));
        QCOMPARE(quint8(block[0]), quint8(1)); // format version
        QCOMPARE(quint8(block[1]), quint8(6));
        QCOMPARE(quint8(block[2]), quint8(4));
        // The architecture level the compiler targets, with the top bit for a debug build.
        QCOMPARE(quint8(block[3]), QPluginMetaData::archRequirements());

        // Bytes that do not decode to a map yield an empty one, which then fails the comparison.
        const QCborMap body = QCborValue::fromCbor(block.mid(4)).toMap();
        const QCborMap expected {
            { 2, QStringLiteral("org.tandrel.PluginFactory") },
            { 3, className },
            { 4, QCborMap { { QStringLiteral("type"), QStringLiteral("vfs") },
                            { QStringLiteral("version"), QStringLiteral(TDC_VERSION_FULL) } } },
        };
        QCOMPARE(body, expected);
    }

    void instances_data() { plugins_data(); }

    // One factory until it is deleted; its interface part creates a Vfs of the plug-in's mode.
    void instances()
    {
        QFETCH(QString, folder);
        QFETCH(QString, mode);
        QFETCH(QString, className);
        QFETCH(int, vfsMode);
        PluginEntryPoints plugin(pluginPath(folder, mode));
        QVERIFY(plugin.instance);

        // The QPointer turns null when the factory is deleted, which is checked further down.
        QPointer<QObject> first = plugin.instance();
        QVERIFY(first);
        QCOMPARE(plugin.instance(), first.data());
        QVERIFY(!first->parent());

        const QByteArray qualified = "TDC::" + className.toLatin1();
        // The interface part answers to the template's name without a namespace, such as
        // DefaultPluginFactory<VfsSuffix>, while the class name above needs TDC::.
        const QByteArray templateName = "DefaultPluginFactory<" + QByteArray(mode == QLatin1String("suffix") ? "VfsSuffix" : "VfsCfApi") + ">";
        QCOMPARE(first->qt_metacast(qualified.constData()), static_cast<void *>(first.data()));
        void *factoryPart = first->qt_metacast("org.tandrel.PluginFactory");
        QVERIFY(factoryPart);
        // The interface is a second base beside QObject, so its part lies at another address
        // within the same object.
        QVERIFY(factoryPart != static_cast<void *>(first.data()));
        QCOMPARE(first->qt_metacast(templateName.constData()), factoryPart);
        QVERIFY(!first->qt_metacast("TDC::Vfs"));

        // Casting from void* adjusts nothing; it is right only because qt_metacast() already
        // returned the address of the interface part.
        auto *factory = static_cast<PluginFactory *>(factoryPart);
        // Created without a parent, so the unique_ptr is the sole owner.
        std::unique_ptr<QObject> created(factory->create(nullptr));
        auto *vfs = qobject_cast<Vfs *>(created.get());
        QVERIFY(vfs);
        QCOMPARE(int(vfs->mode()), vfsMode);
        QVERIFY(!vfs->parent());

        delete first.data();
        QVERIFY(!first);
        // A new factory must appear after the deletion, not the old pointer. The two addresses are
        // not compared, as the allocator may reuse the memory.
        QObject *second = plugin.instance();
        QVERIFY(second);
        QCOMPARE(plugin.instance(), second);
        delete second;
    }

    void loaderFindsTheSuffixPluginBesideThePrograms()
    {
        QCoreApplication::addLibraryPath(binDir());
        QVERIFY(isVfsPluginAvailable(Vfs::WithSuffix));
        QVERIFY(!isVfsPluginAvailable(Vfs::WindowsCfApi));
        QCOMPARE(bestAvailableVfsMode(), Vfs::WithSuffix);

        const auto vfs = createVfsFromPlugin(Vfs::WithSuffix);
        QVERIFY(vfs);
        QCOMPARE(vfs->mode(), Vfs::WithSuffix);
        QCOMPARE(vfs->fileSuffix(), QStringLiteral(".VarentaSolvaneKesh_virtual"));
        QVERIFY(vfs->socketApiPinStateActionsShown());
    }

    // The copy's version differs in the last digit of the build number.
    void pluginOfAnotherBuildIsNotLoaded()
    {
        // Capturing starts before the availability check so that its warning is recorded.
        Test::LogCapture log(QStringLiteral("plugins"));
        const QString folder = binDir() + QStringLiteral("/testplugins/suffixwrongversion");
        QCoreApplication::addLibraryPath(folder);
        QVERIFY(!isVfsPluginAvailable(Vfs::WithSuffix));
        QVERIFY(log.hasWarning(QStringLiteral("Plugin has wrong version")));
        QVERIFY(!createVfsFromPlugin(Vfs::WithSuffix));
        // Neither the check nor the refused creation may leave the library loaded in the process.
        QVERIFY(!isMapped(pluginPath(folder, QStringLiteral("suffix"))));
    }

    // The Cloud Files plug-in loads from its test folder and starts: the folder becomes a
    // connected sync root whose root folder has a pin state; stopping and unregistering undo it.
    void cloudFilesPluginLoadsAndStarts()
    {
        QCoreApplication::addLibraryPath(binDir() + QStringLiteral("/testplugins/cfapi"));
        QCOMPARE(bestAvailableVfsMode(), Vfs::WindowsCfApi);
        const auto vfs = createVfsFromPlugin(Vfs::WindowsCfApi);
        QVERIFY(vfs);
        QCOMPARE(vfs->mode(), Vfs::WindowsCfApi);
        QVERIFY(vfs->socketApiPinStateActionsShown());

        QTemporaryDir registry;
        QTemporaryDir folder;
        // Set before start(), so that what registration stores through Platform::Registry lands in
        // the temporary folder.
        Platform::Registry::setStoreFolder(registry.path());
        VfsSetupParams params;
        params.localPath = folder.path() + QLatin1Char('/');
        params.providerName = QStringLiteral("Solvane Kesh");
        params.folderAlias = QStringLiteral("1");
        // One capture spans start, stop and unregistering, so the later check for "failed for"
        // covers all three.
        Test::LogCapture log;
        vfs->start(params);
        QVERIFY(!log.hasWarning(QStringLiteral("Initialization failed")));
        QVERIFY(vfs->pinState(QString()));
        // No such file exists in the folder, so only the root has a pin state to report.
        QVERIFY(!vfs->pinState(QStringLiteral("a.txt")));

        vfs->stop();
        vfs->unregisterFolder();
        QVERIFY(!log.hasWarning(QStringLiteral("failed for")));
        QVERIFY(!vfs->pinState(QString()));
        // The store folder is a static setting that outlasts this test, while the temporary folder
        // is deleted on return.
        Platform::Registry::setStoreFolder(QString());
    }
};

QTEST_GUILESS_MAIN(TestVfsPlugins)
#include "tst_vfsplugins.moc"
