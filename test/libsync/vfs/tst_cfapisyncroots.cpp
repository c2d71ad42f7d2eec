#include "cfapishellextensions.h"
#include "cfapiwrapper.h"
#include "logcapture.h"
#include "platform/registry.h"
#include "shellextensionids.h"
#include "testutils.h"
#include "utility_win.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace TDC;
using namespace TDC::Platform;

namespace {

const QString syncRootManager = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SyncRootManager");
const QString provider = QStringLiteral("Varenta Solvane Kesh");

QString sid()
{
    return QStringLiteral("S-1-5-21-0-0-0-%1").arg(::getuid());
}

QString syncRootKey(const QString &account, const QString &alias)
{
    return syncRootManager + QLatin1Char('\\') + provider + QLatin1Char('!') + sid() + QLatin1Char('!') + account
        + QLatin1Char('!') + alias;
}

using Row = std::pair<QString, RegistryValue>;

// The values of a key in the order they were written; empty for a missing key.
QList<Row> valuesOf(const RegistryKey &root, const QString &key)
{
    QList<Row> rows;
    const auto opened = Registry::openKey(root, key, Registry::Access::Read);
    if (!opened) {
        return rows;
    }
    for (const QString &name : *Registry::valueNames(*opened)) {
        rows.append({ name, *Registry::value(*opened, name) });
    }
    return rows;
}

// Makes every later write of a value of the key fail: its values file cannot be parsed.
bool breakKey(const RegistryKey &root, const QString &key)
{
    if (!Registry::createKey(root, key)) {
        return false;
    }
    const QString name = key.section(QLatin1Char('\\'), -1, -1, QString::SectionSkipEmpty);
    QDirIterator it(Registry::storeFolder(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (it.next().endsWith(QLatin1Char('/') + name)) {
            QFile values(it.filePath() + QStringLiteral("/.values"));
            return values.open(QIODevice::WriteOnly) && values.write("not a value list") > 0;
        }
    }
    return false;
}

struct Folder
{
    QTemporaryDir dir;
    QString alias;
    QString account;

    QString path() const { return QDir::toNativeSeparators(dir.path()); }

    Result<void, QString> registerRoot() const
    {
        return CfApiWrapper::registerSyncRoot(path(), provider, QStringLiteral("33.0.7"), alias,
                                              QStringLiteral("{0E0E0E0E-1111-2222-3333-444455556666}"),
                                              QStringLiteral("Documents - alice"), account);
    }
    Result<void, QString> unregisterRoot() const { return CfApiWrapper::unregisterSyncRoot(path(), provider, account); }
};

} // namespace

// Sync roots with their registry entries and connection, the user's SID and the shell-extension
// registration, against the cloud-files stand-in and a registry store of the test's own.
class TestCfApiSyncRoots : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _store;

private slots:
    void initTestCase() { Test::isolateUserFolders(); }

    void init()
    {
        _store = std::make_unique<QTemporaryDir>();
        Registry::setStoreFolder(_store->path());
        CfApiStandIn::reset();
    }

    void cleanup()
    {
        Registry::setStoreFolder(QString());
        _store.reset();
        QCOMPARE(CfApiStandIn::openHandles(), 0);
    }

    void sidOfTheUser() { QCOMPARE(CfApiWrapper::retrieveWindowsSid(), sid()); }

    // Bit 1 always, bit 5 unless the branding enforces virtual files.
    void flagsValue()
    {
        QCOMPARE(CfApiWrapper::syncRootFlags(false), 34u);
        QCOMPARE(CfApiWrapper::syncRootFlags(true), 2u);
    }

    void registrationWritesTheEntryAndRegisters()
    {
        Folder folder { {}, QStringLiteral("1"), QStringLiteral("alice@cloud") };
        QVERIFY(folder.registerRoot());

        const QString key = syncRootKey(folder.account, folder.alias);
        const QString icon = QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) + QStringLiteral(",0");
        const QList<Row> expected = {
            { QStringLiteral("Flags"), RegistryValue::dword(34) },
            { QStringLiteral("DisplayNameResource"), RegistryValue::expandString(QStringLiteral("Documents - alice")) },
            { QStringLiteral("IconResource"), RegistryValue::expandString(icon) },
            { QStringLiteral("CustomStateHandler"),
              RegistryValue::string(QLatin1String(ShellExtensionIds::customStateHandlerClassId)) },
            { QStringLiteral("ThumbnailProvider"),
              RegistryValue::string(QLatin1String(ShellExtensionIds::thumbnailHandlerClassId)) },
            { QStringLiteral("NamespaceCLSID"), RegistryValue::string(QStringLiteral("{0E0E0E0E-1111-2222-3333-444455556666}")) },
        };
        QCOMPARE(valuesOf(HKEY_LOCAL_MACHINE, key), expected);
        QCOMPARE(valuesOf(HKEY_LOCAL_MACHINE, key + QStringLiteral("\\UserSyncRoots")),
                 QList<Row>({ { sid(), RegistryValue::string(folder.path()) } }));

        const auto root = CfApiStandIn::syncRoot(folder.path());
        QVERIFY(root);
        QCOMPARE(root->providerName, provider);
        QCOMPARE(root->providerVersion, QStringLiteral("33.0.7"));
        QCOMPARE(root->registerFlags, DWORD(CF_REGISTER_FLAG_UPDATE));
        QCOMPARE(root->policies.Hydration.Primary, CF_HYDRATION_POLICY_FULL);
        QCOMPARE(root->policies.Hydration.Modifier, quint16(0));
        QCOMPARE(root->policies.Population.Primary, CF_POPULATION_POLICY_ALWAYS_FULL);
        QCOMPARE(root->policies.Population.Modifier, quint16(0));
        QCOMPARE(root->policies.InSync, CF_INSYNC_POLICY_PRESERVE_INSYNC_FOR_SYNC_ENGINE);
        QCOMPARE(root->policies.HardLink, CF_HARDLINK_POLICY_NONE);
        QCOMPARE(root->policies.PlaceholderManagement, CF_PLACEHOLDER_MANAGEMENT_POLICY_DEFAULT);

        // A registered root is updated.
        QVERIFY(folder.registerRoot());
        QCOMPARE(CfApiStandIn::syncRoot(folder.path())->registrations, 2);
        QCOMPARE(valuesOf(HKEY_LOCAL_MACHINE, key), expected);
    }

    void failingRegistryWrite_data()
    {
        QTest::addColumn<QString>("brokenKey"); // below the sync root's key
        QTest::newRow("first value") << QString();
        QTest::newRow("user's path") << QStringLiteral("\\UserSyncRoots");
    }

    // The whole entry goes, and the folder is registered all the same.
    void failingRegistryWrite()
    {
        QFETCH(QString, brokenKey);
        Folder folder { {}, QStringLiteral("1"), QStringLiteral("alice@cloud") };
        const QString key = syncRootKey(folder.account, folder.alias);
        QVERIFY(breakKey(HKEY_LOCAL_MACHINE, key + brokenKey));

        Test::LogCapture log;
        QVERIFY(folder.registerRoot());
        QVERIFY(log.hasWarning(QStringLiteral("Failed to set Registry keys for shell integration. Progress bar will not work.")));
        QVERIFY(log.hasWarning(QStringLiteral("Failed to create the registry key for path:")));
        QVERIFY(!Utility::registryKeyExists(HKEY_LOCAL_MACHINE, key));
        QVERIFY(CfApiStandIn::syncRoot(folder.path()));
    }

    void withoutSid_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<int>("skip");
        QTest::addColumn<QString>("critical"); // empty: none
        QTest::newRow("size query") << "GetTokenInformation" << 0
                                    << "GetTokenInformation for token size has failed with error";
        QTest::newRow("token query") << "GetTokenInformation" << 1 << "GetTokenInformation failed with error";
        QTest::newRow("conversion") << "ConvertSidToStringSidW" << 0 << QString();
    }

    // Without the SID no registry entry is written or removed, but the folder is still
    // registered and unregistered.
    void withoutSid()
    {
        QFETCH(QString, function);
        QFETCH(int, skip);
        QFETCH(QString, critical);
        Folder folder { {}, QStringLiteral("1"), QStringLiteral("alice@cloud") };

        Test::LogCapture log;
        CfApiStandIn::failCall(function, HRESULT(ERROR_ACCESS_DENIED), skip);
        QVERIFY(folder.registerRoot());
        QVERIFY(log.hasWarning(QStringLiteral(
            "Failed to set Registry keys for shell integration, as windowsSid is empty. Progress bar will not work.")));
        if (!critical.isEmpty()) {
            QVERIFY(log.hasWarning(critical));
        }
        QVERIFY(!Utility::registryKeyExists(HKEY_LOCAL_MACHINE, syncRootManager));
        QVERIFY(CfApiStandIn::syncRoot(folder.path()));

        QVERIFY(folder.registerRoot()); // the SID is asked again every time
        QVERIFY(Utility::registryKeyExists(HKEY_LOCAL_MACHINE, syncRootKey(folder.account, folder.alias)));

        CfApiStandIn::failCall(function, HRESULT(ERROR_ACCESS_DENIED), skip);
        QVERIFY(!CfApiWrapper::isAnySyncRoot(provider, folder.account));
        QVERIFY(log.hasWarning(QStringLiteral("Could not retrieve Windows Sid.")));

        CfApiStandIn::failCall(function, HRESULT(ERROR_ACCESS_DENIED), skip);
        QVERIFY(folder.unregisterRoot());
        QVERIFY(log.hasWarning(QStringLiteral("Failed to delete Registry key for shell integration on path")));
        QVERIFY(log.hasWarning(QStringLiteral("Failed to delete the registry key for path:")));
        QVERIFY(Utility::registryKeyExists(HKEY_LOCAL_MACHINE, syncRootKey(folder.account, folder.alias)));
        QVERIFY(!CfApiStandIn::syncRoot(folder.path()));
    }

    // Unregistering removes the entry whose stored path is the folder's; the account keeps
    // its other folders. An account whose name begins with another's is another account.
    void foldersOfAccounts()
    {
        Folder first { {}, QStringLiteral("1"), QStringLiteral("alice") };
        Folder second { {}, QStringLiteral("2"), QStringLiteral("alice") };
        Folder longer { {}, QStringLiteral("1"), QStringLiteral("alice2") };
        for (const Folder *folder : { &first, &second, &longer }) {
            QVERIFY(folder->registerRoot());
        }

        QVERIFY(first.unregisterRoot());
        QVERIFY(!Utility::registryKeyExists(HKEY_LOCAL_MACHINE, syncRootKey(first.account, first.alias)));
        QVERIFY(Utility::registryKeyExists(HKEY_LOCAL_MACHINE, syncRootKey(second.account, second.alias)));
        QVERIFY(Utility::registryKeyExists(HKEY_LOCAL_MACHINE, syncRootKey(longer.account, longer.alias)));
        QVERIFY(!CfApiStandIn::syncRoot(first.path()));
        QVERIFY(CfApiWrapper::isAnySyncRoot(provider, QStringLiteral("alice")));

        QVERIFY(second.unregisterRoot());
        QVERIFY(!CfApiWrapper::isAnySyncRoot(provider, QStringLiteral("alice")));
        QVERIFY(CfApiWrapper::isAnySyncRoot(provider, QStringLiteral("alice2")));
        QVERIFY(!CfApiWrapper::isAnySyncRoot(QStringLiteral("Other provider"), QStringLiteral("alice2")));
    }

    // The stored path is compared exactly.
    void unregisteringUnderAnotherSpellingKeepsTheEntry()
    {
        Folder folder { {}, QStringLiteral("1"), QStringLiteral("alice") };
        QVERIFY(folder.registerRoot());
        QVERIFY(CfApiWrapper::unregisterSyncRoot(folder.path() + QStringLiteral("/"), provider, folder.account));
        QVERIFY(Utility::registryKeyExists(HKEY_LOCAL_MACHINE, syncRootKey(folder.account, folder.alias)));
    }

    void withoutAnyEntry()
    {
        Folder folder { {}, QStringLiteral("1"), QStringLiteral("alice") };
        QVERIFY(!CfApiWrapper::isAnySyncRoot(provider, folder.account));

        Test::LogCapture log;
        const auto result = folder.unregisterRoot();
        QVERIFY(!result);
        QCOMPARE(result.error(), QStringLiteral("The operation is only supported on files under a cloud sync root."));
        QVERIFY(!log.hasWarning(QStringLiteral("Failed to delete the registry key")));
    }

    void systemMessages_data()
    {
        QTest::addColumn<HRESULT>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("known") << E_FAIL << "Unspecified error";
        QTest::newRow("cloud file") << HRESULT_FROM_WIN32(ERROR_NOT_A_CLOUD_FILE) << "The file is not a cloud file.";
        QTest::newRow("dispatch") << HRESULT(0x80040205) << "IDispatch error #5";
        QTest::newRow("unknown") << HRESULT(0x8007FFF0) << "Unknown error 0x8007FFF0";
        QTest::newRow("unknown, small") << HRESULT(0x00000ABC) << "Unknown error 0xABC";
    }

    // A failing registration answers the system's message of the code; the entry stays.
    void systemMessages()
    {
        QFETCH(HRESULT, code);
        QFETCH(QString, message);
        Folder folder { {}, QStringLiteral("1"), QStringLiteral("alice") };
        CfApiStandIn::failCall(QStringLiteral("CfRegisterSyncRoot"), code);
        const auto result = folder.registerRoot();
        if (FAILED(code)) {
            QVERIFY(!result);
            QCOMPARE(result.error(), message);
            QVERIFY(Utility::registryKeyExists(HKEY_LOCAL_MACHINE, syncRootKey(folder.account, folder.alias)));
        }
        QCOMPARE(comErrorMessage(code), message);
    }

    void connection()
    {
        Folder folder { {}, QStringLiteral("1"), QStringLiteral("alice") };
        QVERIFY(folder.registerRoot());
        auto *context = reinterpret_cast<VfsCfApi *>(this);
        const auto key = CfApiWrapper::connectSyncRoot(folder.path(), context);
        QVERIFY(key);

        const auto connection = CfApiStandIn::connection(*key);
        QVERIFY(connection);
        QCOMPARE(connection->syncRootPath, folder.path());
        QCOMPARE(connection->callbackContext, static_cast<const void *>(context));
        QCOMPARE(connection->connectFlags, DWORD(14));
        const QList<CF_CALLBACK_TYPE> expectedTypes = {
            CF_CALLBACK_TYPE_FETCH_DATA, CF_CALLBACK_TYPE_CANCEL_FETCH_DATA,
            CF_CALLBACK_TYPE_NOTIFY_FILE_OPEN_COMPLETION, CF_CALLBACK_TYPE_NOTIFY_FILE_CLOSE_COMPLETION,
            CF_CALLBACK_TYPE_VALIDATE_DATA, CF_CALLBACK_TYPE_FETCH_PLACEHOLDERS,
            CF_CALLBACK_TYPE_CANCEL_FETCH_PLACEHOLDERS, CF_CALLBACK_TYPE_NONE,
        };
        for (int i = 0; i < expectedTypes.size(); ++i) {
            QCOMPARE(connection->callbackTable[i].Type, expectedTypes[i]);
            QCOMPARE(connection->callbackTable[i].Callback == nullptr, i == expectedTypes.size() - 1);
        }

        const auto again = CfApiWrapper::connectSyncRoot(folder.path(), context);
        QVERIFY(!again);
        QCOMPARE(again.error(), QStringLiteral("The cloud sync root is already connected with another cloud sync provider."));

        QVERIFY(CfApiWrapper::disconnectSyncRoot(*key));
        QVERIFY(!CfApiStandIn::connection(*key));

        Test::LogCapture log;
        const auto twice = CfApiWrapper::disconnectSyncRoot(*key);
        QVERIFY(!twice);
        QCOMPARE(twice.error(), Utility::formatWinError(E_INVALIDARG));
        QVERIFY(log.hasWarning(QStringLiteral("Disconnecting sync root failed")));

        // A key held by its owner is released when the owner goes.
        {
            const auto held = CfApiWrapper::connectSyncRoot(folder.path(), context);
            QVERIFY(held);
            CfApiWrapper::ConnectionKey owner(new CF_CONNECTION_KEY(*held), [](CF_CONNECTION_KEY *key) {
                CfDisconnectSyncRoot(*key);
                delete key;
            });
            CfApiWrapper::ConnectionKey moved(std::move(owner));
            QVERIFY(!owner);
            QCOMPARE(moved.get()->Internal, held->Internal);
            QVERIFY(CfApiStandIn::connection(*held));
        }
        QVERIFY(CfApiWrapper::connectSyncRoot(folder.path(), context));

        const auto unregistered = CfApiWrapper::connectSyncRoot(QDir::tempPath(), context);
        QVERIFY(!unregistered);
        QCOMPARE(unregistered.error(), QStringLiteral("The operation is only supported on files under a cloud sync root."));
    }

    // Without process information and without a live folder behind the context, a request
    // for data and a request for placeholders are refused; the other callbacks only log.
    void callbacksRefuseWithoutAFolder()
    {
        Folder folder { {}, QStringLiteral("1"), QStringLiteral("alice") };
        QVERIFY(folder.registerRoot());
        const auto key = CfApiWrapper::connectSyncRoot(folder.path(), nullptr);
        QVERIFY(key);
        const auto table = CfApiStandIn::connection(*key)->callbackTable;

        const QString path = folder.path() + QStringLiteral("/a.txt");
        CF_CALLBACK_INFO info {};
        info.StructSize = sizeof(info);
        info.ConnectionKey = *key;
        info.NormalizedPath = reinterpret_cast<LPCWSTR>(path.utf16());
        info.TransferKey.QuadPart = 77;
        info.RequestKey.QuadPart = 78;
        CF_CALLBACK_PARAMETERS parameters {};
        parameters.ParamSize = sizeof(parameters);
        parameters.FetchData.RequiredFileOffset.QuadPart = 4096;
        parameters.FetchData.RequiredLength.QuadPart = 8192;

        for (int i = 0; table[i].Type != CF_CALLBACK_TYPE_NONE; ++i) {
            table[i].Callback(&info, &parameters);
        }

        const auto operations = CfApiStandIn::executedOperations();
        QCOMPARE(operations.size(), 2);
        QCOMPARE(operations[0].Type, CF_OPERATION_TYPE_TRANSFER_DATA);
        QCOMPARE(operations[0].ConnectionKey.Internal, key->Internal);
        QCOMPARE(operations[0].TransferKey.QuadPart, 77);
        QCOMPARE(operations[0].RequestKey.QuadPart, 0);
        const auto answer = CfApiStandIn::executedParameters().first().TransferData;
        QCOMPARE(answer.CompletionStatus, STATUS_UNSUCCESSFUL);
        QVERIFY(!answer.Buffer);
        QCOMPARE(answer.Offset.QuadPart, 4096);
        QCOMPARE(answer.Length.QuadPart, 8192);
        QCOMPARE(operations[1].Type, CF_OPERATION_TYPE_TRANSFER_PLACEHOLDERS);
        const auto placeholders = CfApiStandIn::executedParameters().last().TransferPlaceholders;
        QCOMPARE(placeholders.CompletionStatus, STATUS_UNSUCCESSFUL);
        QCOMPARE(placeholders.PlaceholderCount, 0u);
        QCOMPARE(placeholders.Flags, 2u);
        QVERIFY(CfApiWrapper::disconnectSyncRoot(*key));
    }

    void shellExtensions()
    {
        const QString library = QCoreApplication::applicationDirPath() + QLatin1Char('/')
            + QLatin1String(ShellExtensionIds::libraryFileName);
        const QString appIdKey = QStringLiteral("Software\\Classes\\AppID\\") + QLatin1String(ShellExtensionIds::appId);
        const auto classKey = [](const char *classId) -> QString {
            return QStringLiteral("Software\\Classes\\CLSID\\") + QLatin1String(classId);
        };
        const QString thumbnail = classKey(ShellExtensionIds::thumbnailHandlerClassId);
        const QString customState = classKey(ShellExtensionIds::customStateHandlerClassId);

        // Without the library nothing is written.
        {
            Test::LogCapture log;
            QVERIFY(!cfapi::registerShellExtension());
            QVERIFY(log.hasWarning(QStringLiteral("Register CfAPI shell extensions failed. Dll does not exist in ")));
            QVERIFY(!Utility::registryKeyExists(HKEY_CURRENT_USER, QStringLiteral("Software\\Classes")));
        }

        QVERIFY(Test::writeFile(QCoreApplication::applicationDirPath(), QLatin1String(ShellExtensionIds::libraryFileName), "dll"));
        const auto removeLibrary = qScopeGuard([&library] { QFile::remove(library); });
        QVERIFY(cfapi::registerShellExtension());

        const QString native = QDir::toNativeSeparators(library);
        QCOMPARE(valuesOf(HKEY_CURRENT_USER, appIdKey),
                 QList<Row>({ { QString(), RegistryValue::string(QLatin1String(ShellExtensionIds::appIdDisplayName)) },
                              { QStringLiteral("DllSurrogate"), RegistryValue::string(QString()) } }));
        const std::pair<QString, const char *> handlers[] = {
            { thumbnail, ShellExtensionIds::thumbnailHandlerName },
            { customState, ShellExtensionIds::customStateHandlerName },
        };
        for (const auto &[key, name] : handlers) {
            QCOMPARE(valuesOf(HKEY_CURRENT_USER, key),
                     QList<Row>({ { QStringLiteral("AppID"), RegistryValue::string(QLatin1String(ShellExtensionIds::appId)) },
                                  { QString(), RegistryValue::string(QLatin1String(name)) } }));
            QCOMPARE(valuesOf(HKEY_CURRENT_USER, key + QStringLiteral("\\InprocServer32")),
                     QList<Row>({ { QString(), RegistryValue::string(native) },
                                  { QStringLiteral("ThreadingModel"), RegistryValue::string(QStringLiteral("Apartment")) } }));
        }

        cfapi::unregisterShellExtensions();
        for (const QString &key : { appIdKey, thumbnail, customState }) {
            QVERIFY(!Utility::registryKeyExists(HKEY_CURRENT_USER, key));
        }
        cfapi::unregisterShellExtensions(); // nothing left to remove

        // The first failing write ends the registration; earlier values stay.
        QVERIFY(breakKey(HKEY_CURRENT_USER, customState));
        QVERIFY(!cfapi::registerShellExtension());
        QCOMPARE(valuesOf(HKEY_CURRENT_USER, appIdKey).size(), 2);
        QCOMPARE(valuesOf(HKEY_CURRENT_USER, thumbnail + QStringLiteral("\\InprocServer32")).size(), 2);
        QVERIFY(!Utility::registryKeyExists(HKEY_CURRENT_USER, customState + QStringLiteral("\\InprocServer32")));
    }
};

QTEST_GUILESS_MAIN(TestCfApiSyncRoots)
#include "tst_cfapisyncroots.moc"
