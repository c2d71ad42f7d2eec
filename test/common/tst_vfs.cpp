#include "vfs.h"

#include "logcapture.h"
#include "syncjournaldb.h"
#include "version.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace TDC;

namespace {

QString pluginFolder(const char *variant)
{
    return qEnvironmentVariable("TDC_BIN_DIR") + QStringLiteral("/testplugins/") + QLatin1String(variant);
}

// The base class and VfsOff read no field of a sync item; the item is only declared here.
const SyncFileItem &anyItem()
{
    alignas(std::max_align_t) static const char storage[64] = {};
    return *reinterpret_cast<const SyncFileItem *>(storage);
}

// Records what the base class hands to the implementation.
class RecordingVfs : public VfsOff
{
public:
    void startImpl(const VfsSetupParams &params) override { started.append(params.localPath); }
    QStringList started;
};

// Opens the journal-backed helpers of the base class.
class JournalVfs : public VfsOff
{
public:
    using Vfs::availabilityInDb;
    using Vfs::pinStateInDb;
    using Vfs::setPinStateInDb;
};

} // namespace

class TestVfs : public QObject
{
    Q_OBJECT

    std::optional<Test::LogCapture> _log;

    // Whether the loader logged a message of the type that starts with text.
    bool logged(QtMsgType type, const QString &text) const
    {
        const auto &messages = _log->messages();
        return std::any_of(messages.cbegin(), messages.cend(), [&](const Test::LogCapture::Message &m) {
            return m.category == QLatin1String("plugins") && m.type == type && m.text.startsWith(text);
        });
    }

private slots:
    void init()
    {
        _log.emplace(QStringLiteral("plugins"));
        QCoreApplication::setLibraryPaths({});
    }

    void cleanup() { _log.reset(); }

    void modeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("mode"); // -1: not accepted
        QTest::newRow("off") << "off" << int(Vfs::Off);
        QTest::newRow("suffix") << "suffix" << int(Vfs::WithSuffix);
        QTest::newRow("wincfapi") << "wincfapi" << int(Vfs::WindowsCfApi);
        QTest::newRow("xattr") << "xattr" << -1;
        QTest::newRow("Off") << "Off" << -1;
        QTest::newRow("empty") << "" << -1;
    }

    void modeNames()
    {
        QFETCH(QString, name);
        QFETCH(int, mode);
        const auto parsed = Vfs::modeFromString(name);
        QCOMPARE(parsed.has_value(), mode != -1);
        if (parsed) {
            QCOMPARE(int(*parsed), mode);
            QCOMPARE(Vfs::modeToString(*parsed), name);
        }
    }

    void modeToStringOfEveryMode()
    {
        QCOMPARE(Vfs::modeToString(Vfs::XAttr), QStringLiteral("xattr"));
        QCOMPARE(Vfs::modeToString(static_cast<Vfs::Mode>(17)), QStringLiteral("off"));
    }

    void vfsOffDoesNothingAndSucceeds()
    {
        auto vfs = createVfsFromPlugin(Vfs::Off);
        QVERIFY(vfs);
        QVERIFY(qobject_cast<VfsOff *>(vfs.get()));
        QCOMPARE(vfs->mode(), Vfs::Off);
        QVERIFY(vfs->fileSuffix().isEmpty());
        QVERIFY(!vfs->socketApiPinStateActionsShown());
        QVERIFY(!vfs->isHydrating());
        QVERIFY(vfs->isPlaceHolderInSync(QStringLiteral("/x")));
        QVERIFY(!vfs->isDehydratedPlaceholder(QStringLiteral("/x")));
        QVERIFY(!vfs->statTypeVirtualFile(nullptr, nullptr));
        QVERIFY(vfs->setPinState(QStringLiteral("a"), PinState::OnlineOnly));
        QCOMPARE(vfs->pinState(QStringLiteral("a")), Optional<PinState>(PinState::AlwaysLocal));

        const auto availability = vfs->availability(QStringLiteral("a"), Vfs::AvailabilityRecursivity::RecursiveAvailability);
        QVERIFY(availability);
        QCOMPARE(*availability, VfsItemAvailability::AlwaysLocal);

        const QList<QSharedPointer<SyncFileItem>> noItems;
        QVERIFY(vfs->createPlaceholders(noItems));
        QVERIFY(vfs->createPlaceholder(anyItem()));
        QVERIFY(vfs->dehydratePlaceholder(anyItem()));
        QVERIFY(!vfs->needsMetadataUpdate(anyItem()));
        const auto update = vfs->updateMetadata(anyItem(), QStringLiteral("/x"), QString());
        QVERIFY(update);
        QCOMPARE(*update, Vfs::ConvertToPlaceholderResult::Ok);
        const auto convert = vfs->convertToPlaceholder(QStringLiteral("/x"), anyItem(),
                                                       QString(), Vfs::AllMetadata);
        QVERIFY(convert);
        QCOMPARE(*convert, Vfs::ConvertToPlaceholderResult::Ok);

        // Marking a placeholder in sync fails: with the mode off there are none.
        const auto mark = vfs->updatePlaceholderMarkInSync(QStringLiteral("/x"), anyItem());
        QVERIFY(!mark);
        QVERIFY(mark.error().isEmpty());
    }

    void enumerationValues()
    {
        QCOMPARE(int(Vfs::AllMetadata), int(Vfs::DatabaseMetadata | Vfs::FileMetadata));
        QCOMPARE(int(Vfs::ConvertToPlaceholderResult::Locked), 2);
        QCOMPARE(int(Vfs::AvailabilityError::NoSuchItem), 1);
        QCOMPARE(int(Vfs::AvailabilityRecursivity::NotRecursiveAvailability), 1);
        QCOMPARE(int(VfsItemAvailability::OnlineOnly), 4);
        const QMetaEnum modes = QMetaEnum::fromType<Vfs::Mode>();
        QCOMPARE(modes.keyToValue("XAttr"), 3);
        QCOMPARE(QMetaEnum::fromType<VfsItemAvailability>().valueToKey(2), "Mixed");
        QCOMPARE(Vfs::staticMetaObject.className(), "TDC::Vfs");
        QCOMPARE(VfsOff::staticMetaObject.className(), "TDC::VfsOff");
    }

    void startKeepsTheLastParameters()
    {
        RecordingVfs vfs;
        VfsSetupParams first;
        first.localPath = QStringLiteral("/first/");
        VfsSetupParams second;
        second.localPath = QStringLiteral("/second/");
        second.multipleAccounts = true;
        vfs.start(first);
        vfs.start(second);
        QCOMPARE(vfs.started, (QStringList{"/first/", "/second/"}));
        QCOMPARE(vfs.params().localPath, QStringLiteral("/second/"));
        QVERIFY(vfs.params().multipleAccounts);
    }

    void hydrationSignals()
    {
        VfsOff vfs;
        QSignalSpy begin(&vfs, &Vfs::beginHydrating);
        QSignalSpy failure(&vfs, &Vfs::failureHydrating);
        emit vfs.beginHydrating();
        emit vfs.failureHydrating(3, 404, QStringLiteral("gone"), QStringLiteral("a.txt"));
        QCOMPARE(begin.count(), 1);
        QCOMPARE(failure.count(), 1);
        QCOMPARE(failure.first(), (QVariantList{3, 404, QStringLiteral("gone"), QStringLiteral("a.txt")}));
    }

    void setupParamsAreValues()
    {
        VfsSetupParams params;
        QVERIFY(params.account.isNull());
        QVERIFY(!params.journal);
        QVERIFY(!params.multipleAccounts);

        // Account is only declared in this library: any object stands in for one.
        params.account = AccountPtr(reinterpret_cast<Account *>(new int(1)), [](Account *a) {
            delete reinterpret_cast<int *>(a);
        });
        params.displayName = QStringLiteral("Docs");
        const VfsSetupParams copy = params;
        QCOMPARE(copy.account, params.account);
        QCOMPARE(copy.displayName, QStringLiteral("Docs"));

        VfsSetupParams moved = std::move(params);
        QVERIFY(params.account.isNull()); // moving takes the account over
        QCOMPARE(moved.account, copy.account);
    }

    void placeholderCreateInfoIsAValue()
    {
        PlaceholderCreateInfo info;
        QCOMPARE(info.transferResult, 0);
        QVERIFY(!info.remoteInfo.isValid());
        QCOMPARE(info.remoteInfo.folderQuota.bytesUsed, -1);
        info.name = QStringLiteral("a.txt");
        info.wideName = info.name.toStdWString();
        info.relativePath = QStringLiteral("d/a.txt");
        info.remoteInfo.name = info.name;
        info.remoteInfo.size = 12;
        info.remoteInfo.locked = SyncFileItemEnums::LockStatus::LockedItem;

        PlaceholderCreateInfo copy = info;
        copy.transferResult = 1;
        QCOMPARE(copy.remoteInfo.size, 12);
        QCOMPARE(info.transferResult, 0);
        const PlaceholderCreateInfo moved = std::move(copy);
        QCOMPARE(moved.wideName, std::wstring(L"a.txt"));
        QCOMPARE(moved.remoteInfo.locked, SyncFileItemEnums::LockStatus::LockedItem);
        QVERIFY(moved.remoteInfo.isValid());
    }

    void checkAvailability()
    {
        QTemporaryDir dir;
        QVERIFY(Vfs::checkAvailability(dir.path(), Vfs::WithSuffix));
        QVERIFY(Vfs::checkAvailability(QStringLiteral("/"), Vfs::Off));

        const auto root = Vfs::checkAvailability(QStringLiteral("/"), Vfs::WindowsCfApi);
        QVERIFY(!root);
        QCOMPARE(root.error(),
                 QStringLiteral("Please choose a different location. / is a drive. It doesn't support virtual files."));

        const auto local = Vfs::checkAvailability(dir.path(), Vfs::WindowsCfApi);
        QVERIFY(!local);
        QCOMPARE(local.error(), QStringLiteral("Please choose a different location. %1 isn't a NTFS file system. "
                                               "It doesn't support virtual files.")
                                    .arg(dir.path()));
    }

    void withoutPluginsOnlyOffIsAvailable()
    {
        QVERIFY(isVfsPluginAvailable(Vfs::Off));
        QVERIFY(!isVfsPluginAvailable(Vfs::WithSuffix));
        QVERIFY(logged(QtDebugMsg, QStringLiteral("Plugin doesn't exist")));
        QCOMPARE(bestAvailableVfsMode(), Vfs::Off);

        QVERIFY(!createVfsFromPlugin(Vfs::WithSuffix));
        QVERIFY(logged(QtCriticalMsg, QStringLiteral("Could not load plugin: not existent or bad metadata")));
    }

    void loadsACheckedPlugin()
    {
        QCoreApplication::addLibraryPath(pluginFolder("good"));
        QVERIFY(isVfsPluginAvailable(Vfs::WithSuffix));
        QVERIFY(!isVfsPluginAvailable(Vfs::WindowsCfApi));
        QCOMPARE(bestAvailableVfsMode(), Vfs::WithSuffix);

        const auto vfs = createVfsFromPlugin(Vfs::WithSuffix);
        QVERIFY(vfs);
        QCOMPARE(vfs->mode(), Vfs::WithSuffix);
        QCOMPARE(vfs->fileSuffix(), QStringLiteral(".testvfs"));
        QVERIFY(!vfs->parent());
        QVERIFY(logged(QtInfoMsg, QStringLiteral("Created VFS instance from plugin")));
    }

    void refusesPluginsWithWrongMetadata_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("warning");
        QTest::newRow("version") << "wrongversion" << "Plugin has wrong version";
        QTest::newRow("interface id") << "wrongiid" << "Plugin has wrong IID";
        QTest::newRow("missing dependency") << "unloadable" << "Plugin failed to load:";
    }

    void refusesPluginsWithWrongMetadata()
    {
        QFETCH(QString, variant);
        QFETCH(QString, warning);
        QCoreApplication::addLibraryPath(pluginFolder(qPrintable(variant)));

        QVERIFY(!isVfsPluginAvailable(Vfs::WithSuffix));
        QVERIFY2(logged(QtWarningMsg, warning), qPrintable(warning));
        QCOMPARE(bestAvailableVfsMode(), Vfs::Off);
        QVERIFY(!createVfsFromPlugin(Vfs::WithSuffix));
        QVERIFY(logged(QtCriticalMsg, QStringLiteral("Could not load plugin: not existent or bad metadata")));
    }

    void availabilityFromTheJournal()
    {
        QTemporaryDir dir;
        SyncJournalDb journal(dir.filePath(QStringLiteral(".sync_test.db")));
        const QList<std::pair<QByteArray, VorelEnums::ItemType>> records = {
            {"online", VorelEnums::ItemTypeDirectory},     {"online/a", VorelEnums::ItemTypeVirtualFile},
            {"online/b", VorelEnums::ItemTypeVirtualFileDownload}, {"local/a", VorelEnums::ItemTypeFile},
            {"local/b", VorelEnums::ItemTypeVirtualFileDehydration}, {"mixed/a", VorelEnums::ItemTypeFile},
            {"mixed/b", VorelEnums::ItemTypeVirtualFile},  {"dirs/d", VorelEnums::ItemTypeDirectory},
        };
        for (const auto &[path, type] : records) {
            SyncJournalFileRecord record;
            record._path = path;
            record._type = type;
            record._etag = "etag";
            record._fileId = "id";
            QVERIFY(journal.setFileRecord(record));
        }

        JournalVfs vfs;
        VfsSetupParams params;
        params.journal = &journal;
        vfs.start(params);
        QCOMPARE(*vfs.availabilityInDb(QStringLiteral("online")), VfsItemAvailability::AllDehydrated);
        // Without stored states everything inherits the root's AlwaysLocal.
        QCOMPARE(*vfs.availabilityInDb(QStringLiteral("local")), VfsItemAvailability::AlwaysLocal);
        QCOMPARE(*vfs.availabilityInDb(QStringLiteral("mixed")), VfsItemAvailability::Mixed);
        QCOMPARE(*vfs.availabilityInDb(QString()), VfsItemAvailability::Mixed);
        QCOMPARE(vfs.availabilityInDb(QStringLiteral("dirs")).error(), Vfs::AvailabilityError::NoSuchItem);
        QCOMPARE(vfs.availabilityInDb(QStringLiteral("unknown")).error(), Vfs::AvailabilityError::NoSuchItem);

        // Pinned subtrees report the pin instead of the plain hydration state.
        QVERIFY(vfs.setPinStateInDb(QStringLiteral("online"), PinState::OnlineOnly));
        QVERIFY(vfs.setPinStateInDb(QStringLiteral("local"), PinState::Unspecified));
        QCOMPARE(vfs.pinStateInDb(QStringLiteral("online/a")), Optional<PinState>(PinState::OnlineOnly));
        QCOMPARE(*vfs.availabilityInDb(QStringLiteral("online")), VfsItemAvailability::OnlineOnly);
        QCOMPARE(*vfs.availabilityInDb(QStringLiteral("local")), VfsItemAvailability::AllHydrated);

        // A state stored below is wiped when the subtree gets a new one; Inherited stores nothing.
        QVERIFY(vfs.setPinStateInDb(QStringLiteral("local/a"), PinState::OnlineOnly));
        QVERIFY(vfs.setPinStateInDb(QStringLiteral("local"), PinState::Inherited));
        QCOMPARE(journal.internalPinStates().rawForPath("local/a"), Optional<PinState>(PinState::Inherited));
        QCOMPARE(journal.internalPinStates().rawForPath("local"), Optional<PinState>(PinState::Inherited));
        QCOMPARE(*vfs.availabilityInDb(QStringLiteral("local")), VfsItemAvailability::AlwaysLocal);

        // A journal that cannot be opened.
        SyncJournalDb broken(dir.filePath(QStringLiteral("missing/folder/.sync_test.db")));
        params.journal = &broken;
        vfs.start(params);
        QCOMPARE(vfs.availabilityInDb(QStringLiteral("online")).error(), Vfs::AvailabilityError::DbError);
        // A failed pin-state write is reported, never taken for success.
        QVERIFY(!vfs.pinStateInDb(QStringLiteral("online")));
        QVERIFY(!vfs.setPinStateInDb(QStringLiteral("online"), PinState::OnlineOnly));
    }
};

QTEST_GUILESS_MAIN(TestVfs)
#include "tst_vfs.moc"
