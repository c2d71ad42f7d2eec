// The share model of the sharing tab over a sync folder of the test server: its rows and roles,
// the refresh from the journal and the item's PROPFIND, the placeholder rows, the editing
// operations on the wire, the sorted order and the generated passwords.
#include "accountmanager.h"
#include "e2eefolderfixture.h"
#include "encryptfolderjob.h"
#include "folderfixture.h"
#include "logcapture.h"
#include "sharemodel.h"
#include "sortedsharemodel.h"
#include "syncjournaldb.h"
#include "testserveraccount.h"
#include "testutils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;

namespace {
// The user the account is logged in as, so shares owned by alice are outgoing ones and a share
// whose shareWith is alice is a received one.
const QString alice = QStringLiteral("alice");
const QString sharesPath = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares");

// The texts of column 0 in the model's own row order. It takes the abstract base, so it reads both
// the ShareModel and the SortedShareModel, and sortedOrder() depends on the order being left
// alone.
QStringList displayRows(const QAbstractItemModel &model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        rows << model.index(row, 0).data(Qt::DisplayRole).toString();
    }
    return rows;
}

// The rows in text order: the PROPFIND and the share lists answer in any order.
QStringList sortedRows(const QAbstractItemModel &model)
{
    QStringList rows = displayRows(model);
    rows.sort();
    return rows;
}
} // namespace

// One server, one account and one FolderMan serve the whole class, while files, shares,
// capabilities and the sync folder are set up again by init() for each test or data row. Whatever
// a test changes beyond that list, such as share permissions, extra capabilities, the sync switch
// or the random source, it has to put back itself.
class TestShareModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    Test::FolderFixture _fixture;
    QTemporaryDir _root;
    // Not owned: FolderMan deletes the folder in unloadAndDeleteAllFolders(). The pointer is
    // usable from init() until that call, so a test that unloads the folders early sets it to null
    // as cleanup() does.
    Folder *_folder = nullptr;

    TestServer::Server &server() { return _fixture.server.server; }
    AccountPtr account() { return _fixture.server.account; }
    // Joins without a separator, so it counts on Folder::path() ending in a slash.
    QString local(const QString &relative) const { return _folder->path() + relative; }

    // Writes a journal entry as if the item had been synced, so that the model finds it without a
    // sync run. A failing QVERIFY returns only from this helper: the test is marked as failed but
    // its remaining lines still run.
    void addRecord(const QString &path, VorelEnums::ItemType type, const QByteArray &permissions = {},
        EncryptionStatusEnums::JournalDbEncryptionStatus encryption = {}, const QByteArray &mangledName = {})
    {
        SyncJournalFileRecord record = Test::syncedRecord(path, type);
        // Empty permissions leave in place whatever Test::syncedRecord() put there, instead of
        // overwriting it with an empty set.
        if (!permissions.isEmpty()) {
            record._remotePerm = RemotePermissions::fromDbValue(permissions);
        }
        record._e2eEncryptionStatus = encryption;
        record._e2eMangledName = mangledName;
        QVERIFY(_folder->journalDb()->setFileRecord(record));
    }

    // A model of the local item, once its PROPFIND and share lists are in.
    std::unique_ptr<ShareModel> modelFor(const QString &relative)
    {
        auto model = std::make_unique<ShareModel>();
        model->setAccountState(_fixture.state.data());
        model->setLocalPath(local(relative));
        // QTRY_VERIFY_WITH_TIMEOUT contains a plain return, which would not compile in a function
        // that returns a unique_ptr, hence the lambda. After a timeout the model is still handed
        // back. The second half of the condition covers items that may not be shared: they get no
        // share manager, so no share fetch ever completes, and waiting for one would use up the 20
        // seconds.
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(!model->fetchOngoing()
                    && (model->hasInitialShareFetchCompleted() || !model->hasShareManager()),
                20000);
        }();
        return model;
    }

    // Puts a share straight into the server's state, without a request from the client, and
    // returns the id it was given. To show up in the first fetch it has to be called before
    // modelFor().
    int addServerShare(TestServer::ServerShare share)
    {
        return server().state().changeSharing([&](TestServer::SharingState &sharing) { return sharing.add(share); });
    }

    // An outgoing share from alice to one user (share type 0). The display name equals the user
    // id, so a test that needs two recipients with the same visible name overrides
    // shareWithDisplayName afterwards. The default of 31 is 1 + 2 + 4 + 8 + 16, with all five
    // permission bits set.
    TestServer::ServerShare userShare(const QString &path, const QString &with, int permissions = 31)
    {
        TestServer::ServerShare share;
        share.owner = alice;
        share.path = path;
        share.shareType = 0;
        share.shareWith = with;
        share.shareWithDisplayName = with;
        share.permissions = permissions;
        return share;
    }

    // The form field of the newest PUT, or an empty string if there was none. Since init() clears
    // the recorded requests, the answer comes from the running test.
    QString lastPutValue(const QString &name)
    {
        const auto puts = Test::requestsOf(server(), "PUT");
        return puts.isEmpty() ? QString() : puts.last().formField(name);
    }

    // Changes the server's capabilities and hands the merged result to the account directly, so
    // both sides agree at once and no capabilities request has to be awaited. Models read them
    // through the account, so call it before the action that depends on them.
    void setCapabilities(const QJsonObject &filesSharing)
    {
        server().state().mergeCapabilities({ { QStringLiteral("files_sharing"), filesSharing } });
        account()->setCapabilities(server().state().capabilities().toVariantMap());
    }

private slots:
    void initTestCase()
    {
        // FolderMan has to exist before init() adds folders through it, and it is kept for all
        // tests rather than made anew for each.
        _folderMan = Test::setUpFolderProcess();
        QString error;
        QVERIFY2(_fixture.start(&error), qPrintable(error));
        server().state().addUser(QStringLiteral("bob"), "pw", QStringLiteral("Bob"));
        server().state().addUser(QStringLiteral("bobby"), "pw", QStringLiteral("Bob"));
        // Matches the owner that userShare() and the link shares use.
        account()->setDavUser(alice);
    }

    void init()
    {
        QVERIFY(_fixture.clearTrees());
        QVERIFY(Test::writeFile(_fixture.serverRoot(), QStringLiteral("Docs/a.txt"), "x"));
        QVERIFY(Test::writeFile(_fixture.serverRoot(), QStringLiteral("Docs/b.txt"), "x"));
        // Assigning an empty state drops the shares and also the groups an earlier test added,
        // such as "team" in sortedOrder().
        server().state().changeSharing([](TestServer::SharingState &sharing) {
            sharing = {};
            return 0;
        });
        // The base set for every test: sharing is on, resharing is allowed and public links need
        // no password, so createNewLinkShare() can go through without asking for one.
        setCapabilities({ { "api_enabled", true }, { "default_permissions", 31 }, { "resharing", true },
            { "public", QJsonObject { { "enabled", true } } } });
        _folder = Test::addManagedFolder(_fixture.state.data(), _root.path(), QStringLiteral("f"), QStringLiteral("/"));
        QVERIFY(_folder);
        addRecord(QStringLiteral("Docs"), VorelEnums::ItemTypeDirectory);
        addRecord(QStringLiteral("Docs/a.txt"), VorelEnums::ItemTypeFile);
        // Comes last, so that requests made during the setup do not count in tests that expect no
        // GET or exactly one PUT.
        server().state().clearRequests();
    }

    // Runs after failed tests too, so a fault rule or folder left behind by an early return does
    // not reach the next test. Some tests have already unloaded the folders by then, and the
    // second call finds none left.
    void cleanup()
    {
        server().state().clearFaults();
        _folderMan->unloadAndDeleteAllFolders();
        _folder = nullptr;
    }

    // Members are destroyed in reverse order of declaration, which would take down the fixture
    // with its server and account before FolderMan. Resetting it here ends FolderMan while they
    // are still alive.
    void cleanupTestCase() { _folderMan.reset(); }

    void plainItemRows()
    {
        const auto model = modelFor(QStringLiteral("Docs/a.txt"));
        QCOMPARE(model->serverPath(), QStringLiteral("/Docs/a.txt"));
        QVERIFY(model->canShare());
        QTRY_COMPARE_WITH_TIMEOUT(sortedRows(*model), (QStringList { "Internal link", "Link share" }), 20000);
        // Rows are looked up by their text because their order in the unsorted model is not fixed.
        // The comparison above has made sure that the text is there, otherwise indexOf() would
        // give -1 and an invalid index.
        const QModelIndex internal = model->index(int(displayRows(*model).indexOf(QStringLiteral("Internal link"))));
        QCOMPARE(internal.data(ShareModel::LinkRole).toString().contains(QLatin1String("/f/")), true);
        QCOMPARE(internal.data(ShareModel::IconUrlRole).toString(), QStringLiteral("image://svgimage-custom-color/public.svg"));
        QCOMPARE(model->index(int(displayRows(*model).indexOf(QStringLiteral("Link share")))).data(ShareModel::ShareTypeRole).toInt(),
            int(ShareModel::ShareTypePlaceholderLink));
        QCOMPARE(model->roleNames().value(ShareModel::ResharingAllowedRole), QByteArray("resharingAllowed"));
        // The PROPFIND asked for the sharing properties.
        const auto propfinds = Test::requestsOf(server(), "PROPFIND");
        // One matching request is enough, as other PROPFINDs may have been recorded as well. The
        // path is compared by its end because the DAV prefix comes before it.
        QVERIFY(std::any_of(propfinds.cbegin(), propfinds.cend(), [](const TestServer::RecordedRequest &request) {
            return request.path.endsWith(QLatin1String("/Docs/a.txt"))
                && request.body.contains("<share-permissions xmlns=\"http://open-collaboration-services.org/ns\"");
        }));
    }

    void noResharingUntilPropfindAllowsIt_data()
    {
        QTest::addColumn<int>("serverPermissions");
        QTest::addColumn<bool>("managerMade");
        // The number is what the server reports in the PROPFIND. 1 lacks the resharing bit 16, so
        // no share manager is made; 31 contains it, so sharing becomes possible although the
        // journal's permissions lack it.
        QTest::newRow("server denies") << 1 << false;
        QTest::newRow("server allows") << 31 << true;
    }

    void noResharingUntilPropfindAllowsIt()
    {
        QFETCH(int, serverPermissions);
        QFETCH(bool, managerMade);
        // Writes the entry from init() again, now with a permission string that has no R, the
        // letter for resharing. From the journal alone the item is therefore not shareable, and
        // only the server's answer can change that.
        addRecord(QStringLiteral("Docs/a.txt"), VorelEnums::ItemTypeFile, "GWDNV");
        server().state().setSharePermissions(alice, QStringLiteral("/Docs/a.txt"), serverPermissions);
        const auto model = modelFor(QStringLiteral("Docs/a.txt"));
        QCOMPARE(model->hasShareManager(), managerMade);
        QCOMPARE(model->canShare(), managerMade);
        if (managerMade) {
            QTRY_COMPARE_WITH_TIMEOUT(sortedRows(*model), (QStringList { "Internal link", "Link share" }), 20000);
            QVERIFY(!Test::requestsOf(server(), "GET").isEmpty());
        } else {
            // The denied item keeps its internal link, which needs no share, but gets no link
            // placeholder. No GET means that the share lists were not even asked for.
            QCOMPARE(model->maxPermissions(), 1);
            QCOMPARE(displayRows(*model), QStringList { "Internal link" });
            QVERIFY(Test::requestsOf(server(), "GET").isEmpty());
        }
        // init() has no call that sets these permissions, so the value is put back to 31 for the
        // tests that share the same file.
        server().state().setSharePermissions(alice, QStringLiteral("/Docs/a.txt"), 31);
    }

    // The local file is "a.txt" plus the suffix of the virtual files mode, in a folder that maps
    // to /Docs. The model has to drop the suffix and put the remote folder in front, giving
    // "/Docs/a.txt". The path is read right after setLocalPath(), so it must not depend on any
    // answer from the server.
    void suffixIsCutForOnlineOnlyFiles()
    {
        FolderDefinition definition;
        definition.alias = QStringLiteral("v");
        definition.localPath = _root.path() + QStringLiteral("/v/");
        definition.targetPath = QStringLiteral("/Docs");
        definition.virtualFilesMode = Vfs::WithSuffix;
        QDir().mkpath(definition.localPath);
        Folder *folder = FolderMan::instance()->addFolder(_fixture.state.data(), definition);
        QVERIFY(folder);
        const QString suffix = folder->vfs()->fileSuffix();
        // With an empty suffix there would be nothing to cut and the test would pass without
        // showing anything.
        QVERIFY(!suffix.isEmpty());
        SyncJournalFileRecord record;
        // The journal entry carries the suffix too, since that is the name the file has on disk.
        record._path = QStringLiteral("a.txt%1").arg(suffix).toUtf8();
        record._type = VorelEnums::ItemTypeVirtualFile;
        record._inode = 2;
        record._etag = "e";
        record._fileId = "2";
        QVERIFY(folder->journalDb()->setFileRecord(record));
        ShareModel model;
        model.setAccountState(_fixture.state.data());
        model.setLocalPath(folder->path() + QStringLiteral("a.txt") + suffix);
        QCOMPARE(model.serverPath(), QStringLiteral("/Docs/a.txt"));
    }

    void itemKinds_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("encryption");
        QTest::addColumn<QByteArray>("mangled");
        QTest::addColumn<int>("itemType");
        QTest::addColumn<bool>("disabled");
        using S = ShareModel::SharedItemType;
        QTest::newRow("folder") << int(VorelEnums::ItemTypeDirectory) << 0 << QByteArray() << int(S::SharedItemTypeFolder) << false;
        // The mangled name decides the level: an encrypted directory without one counts as the
        // top-level folder, one with a name such as "x1" as a folder inside it. Both top rows give
        // the same kind and differ only in the encryption status: sharing is disabled with 1 and
        // enabled with 4.
        QTest::newRow("encrypted top v1") << int(VorelEnums::ItemTypeDirectory) << 1 << QByteArray()
                                          << int(S::SharedItemTypeEncryptedTopLevelFolder) << true;
        QTest::newRow("encrypted top v2") << int(VorelEnums::ItemTypeDirectory) << 4 << QByteArray()
                                          << int(S::SharedItemTypeEncryptedTopLevelFolder) << false;
        QTest::newRow("encrypted sub") << int(VorelEnums::ItemTypeDirectory) << 4 << QByteArray("x1")
                                       << int(S::SharedItemTypeEncryptedFolder) << true;
        QTest::newRow("encrypted file") << int(VorelEnums::ItemTypeFile) << 1 << QByteArray("x2")
                                        << int(S::SharedItemTypeEncryptedFile) << true;
    }

    void itemKinds()
    {
        QFETCH(int, type);
        QFETCH(int, encryption);
        QFETCH(QByteArray, mangled);
        QFETCH(int, itemType);
        QFETCH(bool, disabled);
        // Replaces the "Docs" entry from init(). On the server Docs stays the same plain directory
        // in each row, even in the one where the journal calls it a file, so the kind can only
        // come from the journal.
        addRecord(QStringLiteral("Docs"), static_cast<VorelEnums::ItemType>(type), {},
            static_cast<EncryptionStatusEnums::JournalDbEncryptionStatus>(encryption), mangled);
        const auto model = modelFor(QStringLiteral("Docs"));
        QCOMPARE(int(model->sharedItemType()), itemType);
        QCOMPARE(model->isShareDisabledEncryptedFolder(), disabled);
        if (encryption != 0) {
            // No internal link and no plain link placeholder for encrypted items.
            QVERIFY(!displayRows(*model).contains(QStringLiteral("Internal link")));
            QVERIFY(!displayRows(*model).contains(QStringLiteral("Link share")));
        }
    }

    void linkPlaceholderFollowsTheLinks()
    {
        const auto model = modelFor(QStringLiteral("Docs/a.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(sortedRows(*model), (QStringList { "Internal link", "Link share" }), 20000);
        // Set up after the first rows are in, so it counts only what creating and deleting the
        // link causes.
        QSignalSpy changed(model.get(), &ShareModel::sharesChanged);
        model->createNewLinkShare();
        QTRY_COMPARE_WITH_TIMEOUT(sortedRows(*model), (QStringList { "Internal link", "Share link" }), 20000);
        QCOMPARE(server().state().sharing().shares.size(), 1);
        // The share is passed back as the QVariant that the role returns, which is how a QML
        // delegate would hand it over.
        const QVariant link = model->index(int(displayRows(*model).indexOf(QStringLiteral("Share link")))).data(ShareModel::ShareRole);
        model->deleteShareFromQml(link);
        QTRY_COMPARE_WITH_TIMEOUT(sortedRows(*model), (QStringList { "Internal link", "Link share" }), 20000);
        QVERIFY(server().state().sharing().shares.isEmpty());
        QVERIFY(!changed.isEmpty());
    }

    void sameNameSharees()
    {
        addServerShare(userShare(QStringLiteral("/Docs/a.txt"), QStringLiteral("bob")));
        // Another user id with the same visible name "bob". The model then has to add the id in
        // parentheses to both rows: "bob (bob)" and "bob (bobby)".
        TestServer::ServerShare second = userShare(QStringLiteral("/Docs/a.txt"), QStringLiteral("bobby"));
        second.shareWithDisplayName = QStringLiteral("bob");
        const int secondId = addServerShare(second);
        const auto model = modelFor(QStringLiteral("Docs/a.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(displayRows(*model).contains(QStringLiteral("bob (bobby)")), 20000);
        QVERIFY(displayRows(*model).contains(QStringLiteral("bob (bob)")));
        QCOMPARE(model->sharees().size(), 2);
        // Deleting one gives the other its plain name back.
        for (int row = 0; row < model->rowCount(); ++row) {
            // The role gives the id as text while the server hands it out as a number, hence the
            // conversion.
            if (model->index(row).data(ShareModel::ShareIdRole).toString() == QString::number(secondId)) {
                model->deleteShareFromQml(model->index(row).data(ShareModel::ShareRole));
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(displayRows(*model).contains(QStringLiteral("bob")), 20000);
        QVERIFY(!displayRows(*model).contains(QStringLiteral("bob (bob)")));
        QCOMPARE(model->sharees().size(), 1);
        // The avatar of a user recipient comes from the server's avatar path.
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row).data(ShareModel::ShareTypeRole).toInt() == 0) {
                QVERIFY(model->index(row).data(ShareModel::AvatarUrlRole).toString().endsWith(
                    QLatin1String("/remote.php/dav/avatars/bob/64.png")));
            }
        }
    }

    void receivedShareHeader_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("text");
        QTest::newRow("five days") << 5 << "5 days";
        QTest::newRow("tomorrow") << 1 << "1 day";
        QTest::newRow("today") << 0 << "Today";
        // An expiry date in the past is not shown as a negative count: -2 gives the same text as
        // 0.
        QTest::newRow("past") << -2 << "Today";
    }

    void receivedShareHeader()
    {
        QFETCH(int, days);
        QFETCH(QString, text);
        // The reverse direction: bob owns "/Plans", and for alice it appears at the target path,
        // which is the item the model is opened on. The model should therefore show it as the
        // header with the owner and the remaining time.
        TestServer::ServerShare fromBob;
        fromBob.owner = QStringLiteral("bob");
        fromBob.path = QStringLiteral("/Plans");
        fromBob.targetPath = QStringLiteral("/Docs/a.txt");
        fromBob.shareWith = alice;
        fromBob.expiration = QDate::currentDate().addDays(days);
        addServerShare(fromBob);
        const auto model = modelFor(QStringLiteral("Docs/a.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(model->displayShareOwner(), 20000);
        QCOMPARE(model->shareOwnerDisplayName(), QStringLiteral("bob"));
        QVERIFY(model->shareOwnerAvatar().startsWith(QLatin1String("image://avatars/user-id=bob/local-account:")));
        QVERIFY(model->sharedWithMeExpires());
        QCOMPARE(model->sharedWithMeRemainingTimeString(), text);
    }

    void permissionToggles_data()
    {
        QTest::addColumn<int>("permissions");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("sent");
        // The expected numbers follow from the bits: editing is 2, so 1 becomes 3 and 31 becomes
        // 29, and resharing is 16, so 1 becomes 17. Unlike these toggles, a mode replaces the
        // whole set: upload and editing gives 1 + 2 + 4 + 8 = 15, file drop only 4, and view only
        // 1, so those two also lose the resharing bit of 31.
        QTest::newRow("allow editing on 1") << 1 << "editing on" << "3";
        QTest::newRow("disallow editing on 31") << 31 << "editing off" << "29";
        QTest::newRow("allow resharing on 1") << 1 << "resharing on" << "17";
        QTest::newRow("upload and editing on 1") << 1 << "mode upload" << "15";
        QTest::newRow("file drop on 31") << 31 << "mode drop" << "4";
        QTest::newRow("view only on 31") << 31 << "mode view" << "1";
        // 31 already counts as upload and editing, because the resharing bit plays no part in the
        // mode. Choosing it again must send nothing, or the share would drop to 15 and lose
        // resharing.
        QTest::newRow("current mode") << 31 << "mode upload" << "";
    }

    void permissionToggles()
    {
        QFETCH(int, permissions);
        QFETCH(QString, operation);
        QFETCH(QString, sent);
        addServerShare(userShare(QStringLiteral("/Docs"), QStringLiteral("bob"), permissions));
        const auto model = modelFor(QStringLiteral("Docs"));
        QTRY_VERIFY_WITH_TIMEOUT(displayRows(*model).contains(QStringLiteral("bob")), 20000);
        const int row = int(displayRows(*model).indexOf(QStringLiteral("bob")));
        const QVariant share = model->index(row).data(ShareModel::ShareRole);
        using Mode = ShareModel::SharePermissionsMode;
        if (operation == QLatin1String("editing on") || operation == QLatin1String("editing off")) {
            model->toggleShareAllowEditingFromQml(share, operation.endsWith(QLatin1String("on")));
        } else if (operation == QLatin1String("resharing on")) {
            model->toggleShareAllowResharingFromQml(share, true);
        } else {
            model->changePermissionModeFromQml(share,
                operation.endsWith(QLatin1String("upload")) ? Mode::ModeUploadAndEditing
                    : operation.endsWith(QLatin1String("drop")) ? Mode::ModeFileDropOnly
                                                                 : Mode::ModeViewOnly);
        }
        if (sent.isEmpty()) {
            QVERIFY(Test::requestsOf(server(), "PUT").isEmpty());
            QVERIFY(!model->index(row).data(ShareModel::IsSharePermissionsChangeInProgress).toBool());
            return;
        }
        // Checked without going through the event loop, so the flag has to be set within the call
        // itself and not when the answer comes. The test below relies on it to have the second
        // toggle refused.
        QVERIFY(model->index(row).data(ShareModel::IsSharePermissionsChangeInProgress).toBool());
        // A second toggle while one is pending is ignored.
        model->toggleShareAllowResharingFromQml(share, false);
        QTRY_VERIFY_WITH_TIMEOUT(!model->index(row).data(ShareModel::IsSharePermissionsChangeInProgress).toBool(), 20000);
        // Exactly one PUT shows that the second toggle was neither sent nor queued for later.
        QCOMPARE(Test::requestsOf(server(), "PUT").size(), 1);
        QCOMPARE(lastPutValue(QStringLiteral("permissions")), sent);
        QCOMPARE(server().state().sharing().shares.value(0).permissions, sent.toInt());
    }

    void passwordsExpiryAndNotes()
    {
        const auto model = modelFor(QStringLiteral("Docs/a.txt"));
        model->createNewLinkShare();
        QTRY_VERIFY_WITH_TIMEOUT(displayRows(*model).contains(QStringLiteral("Share link")), 20000);
        const int row = int(displayRows(*model).indexOf(QStringLiteral("Share link")));
        // A plain QModelIndex is not updated by Qt when rows move. It can be used through the
        // whole test only because the link's row stays at its position while its data changes.
        const QModelIndex index = model->index(row);
        const QVariant share = index.data(ShareModel::ShareRole);
        QVERIFY(!index.data(ShareModel::PasswordRole).isValid());

        // No password is passed in, so the model has to generate one. The role must then show the
        // very password the server received, since the user can read it nowhere else.
        model->toggleSharePasswordProtectFromQml(share, true);
        QTRY_VERIFY_WITH_TIMEOUT(index.data(ShareModel::PasswordProtectEnabledRole).toBool(), 20000);
        const QString password = index.data(ShareModel::PasswordRole).toString();
        QVERIFY(password.size() >= 24);
        QCOMPARE(server().state().sharing().shares.value(0).password, password);

        model->toggleShareExpirationDateFromQml(share, true);
        QTRY_VERIFY_WITH_TIMEOUT(index.data(ShareModel::ExpireDateEnabledRole).toBool(), 20000);
        // Switching the expiry on without choosing a date takes tomorrow.
        QCOMPARE(lastPutValue(QStringLiteral("expireDate")), QDate::currentDate().addDays(1).toString(Qt::ISODate));
        // One second before midnight UTC is still that day.
        const qint64 lateOnTheFifth = QDateTime(QDate(2030, 3, 5), QTime(23, 59, 59), QTimeZone::utc()).toMSecsSinceEpoch();
        model->setShareExpireDateFromQml(share, lateOnTheFifth);
        QTRY_COMPARE_WITH_TIMEOUT(index.data(ShareModel::ExpireDateRole).toLongLong(),
            QDateTime(QDate(2030, 3, 5), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch(), 20000);
        QCOMPARE(server().state().sharing().shares.value(0).expiration, QDate(2030, 3, 5));

        model->setShareNoteFromQml(share, QStringLiteral("for you"));
        QTRY_COMPARE_WITH_TIMEOUT(index.data(ShareModel::NoteRole).toString(), QStringLiteral("for you"), 20000);
        model->toggleHideDownloadFromQml(share, true);
        QTRY_VERIFY_WITH_TIMEOUT(index.data(ShareModel::HideDownloadEnabledRole).toBool(), 20000);
        QVERIFY(!index.data(ShareModel::IsHideDownloadEnabledChangeInProgress).toBool());

        // A refused password drops the one set here.
        QSignalSpy passwordError(model.get(), &ShareModel::passwordSetError);
        // Each PUT to a share is answered with status 400 and an OCS message from here on, until
        // cleanup() clears the rule. The message has to arrive as the third argument of
        // passwordSetError.
        auto rule = Test::faultOn("PUT", sharesPath + "/*");
        rule.status = 400;
        rule.body = R"({"ocs":{"meta":{"statuscode":400,"message":"too weak"}}})";
        server().state().addFault(rule);
        model->setSharePasswordFromQml(share, QStringLiteral("x"));
        QVERIFY(passwordError.wait(20000));
        QCOMPARE(passwordError.first().value(2).toString(), QStringLiteral("too weak"));
        // The role becomes invalid and does not fall back to the password generated earlier in
        // this test.
        QVERIFY(!index.data(ShareModel::PasswordRole).isValid());

        // Null shares do nothing.
        const int before = server().state().requests().size();
        model->toggleShareAllowEditingFromQml(QVariant(), true);
        model->setShareNoteFromQml(QVariant(), QStringLiteral("n"));
        model->deleteShareFromQml(QVariant());
        QCOMPARE(server().state().requests().size(), before);
    }

    void linkPasswordAndEmailPassword()
    {
        setCapabilities({ { "public", QJsonObject { { "enabled", true }, { "password", QJsonObject { { "enforced", true } } } } },
            { "sharebymail", QJsonObject { { "password", QJsonObject { { "enforced", true } } } } } });
        const auto model = modelFor(QStringLiteral("Docs/a.txt"));
        QSignalSpy linkPassword(model.get(), &ShareModel::requestPasswordForLinkShare);
        model->createNewLinkShare();
        // wait() counts only signals that come after it starts, so this request for a password has
        // to arrive through the event loop. The email one below is checked right after the call
        // and so has to be emitted before the call returns.
        QVERIFY(linkPassword.wait(20000));
        QVERIFY(server().state().sharing().shares.isEmpty());
        model->createNewLinkShareWithPassword(QStringLiteral("chosen-Pw1"));
        QTRY_VERIFY_WITH_TIMEOUT(displayRows(*model).contains(QStringLiteral("Share link")), 20000);
        QCOMPARE(server().state().sharing().shares.value(0).password, QStringLiteral("chosen-Pw1"));

        QSignalSpy mailPassword(model.get(), &ShareModel::requestPasswordForEmailSharee);
        const int before = server().state().requests().size();
        model->createNewUserGroupShare(ShareePtr::create("c@example.org", "c@example.org", Sharee::Email));
        QCOMPARE(mailPassword.size(), 1);
        QCOMPARE(server().state().requests().size(), before);
        // The next init() names only "enabled" under "public" and does not mention "sharebymail",
        // so the enforced passwords are taken out here.
        setCapabilities({ { "public", QJsonValue::Null }, { "sharebymail", QJsonValue::Null } });
    }

    void encryptedDeleteWithoutFolder()
    {
        addRecord(QStringLiteral("Docs"), VorelEnums::ItemTypeDirectory, {},
            EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);
        const auto model = modelFor(QStringLiteral("Docs"));
        QSignalSpy error(model.get(), &ShareModel::serverError);
        // Built by hand with a path that lies in no sync folder. Deleting a share of an encrypted
        // item needs the local folder for the metadata, so the model has to report the failed
        // lookup.
        const auto share = SharePtr::create(account(), "9", alice, alice, alice, "/Elsewhere/x", Share::TypeUser, false,
            Share::PermissionRead, ShareePtr::create("bob", "bob", Sharee::User));
        // Unloaded only now, because building the model needs the folder and its journal.
        _folderMan->unloadAndDeleteAllFolders();
        _folder = nullptr;
        model->deleteShare(share);
        // The error is there without any wait, so the 404 is the model's own and not a server's
        // answer.
        QCOMPARE(error.size(), 1);
        QCOMPARE(error.first().value(0).toInt(), 404);
        QCOMPARE(error.first().value(1).toString(), QStringLiteral("Could not find local folder for /Elsewhere/x"));
    }

    // A user share of an encrypted top folder goes through the folder's metadata first: bob is
    // added to it before the share is made, and removed from it before the share is deleted.
    void encryptedTopFolderShareAndDelete()
    {
        // A server of its own, with its own alice who has encryption keys. The account and folder
        // of the class are not used here, which is also why modelFor() is not.
        Test::E2eeFolderFixture e2ee;
        QVERIFY(e2ee.start());
        Test::E2eeTestUser bob;
        QVERIFY(Test::makeE2eeTestUser(bob, QStringLiteral("bob"), e2ee.server(), e2ee.keychain()));
        // Bob's certificate has to be on the server before the share is made: adding him to the
        // folder's metadata needs his public key.
        QVERIFY(e2ee.state().storeE2eePublicKey(QStringLiteral("bob"), bob.leaf.certificatePem));
        e2ee.state().addUser(QStringLiteral("bob"), "pw", QStringLiteral("Bob"));
        e2ee.reset();
        const QByteArray topId = e2ee.makeFolder(QStringLiteral("share"));
        // No sync run of the folder takes the folder's lock meanwhile.
        _folderMan->setSyncEnabled(false);
        AccountState *state = Test::addConnectedAccount(e2ee.alice().account);
        Folder *folder = Test::addManagedFolder(state, _root.path(), QStringLiteral("enc"), QStringLiteral("/"));
        QVERIFY(folder);
        // Makes the folder encrypted on the server, with metadata that lists alice as its only
        // user.
        EncryptFolderJob encrypt(e2ee.alice().account, folder->journalDb(), QStringLiteral("share"),
            QStringLiteral("share"), QStringLiteral("/"), topId);
        QSignalSpy encrypted(&encrypt, &EncryptFolderJob::finished);
        encrypt.start();
        QVERIFY(encrypted.wait(30000));
        QCOMPARE(encrypted.first().first().toInt(), int(EncryptFolderJob::Success));
        // With syncing switched off the entry is written by hand. It carries the server's id of
        // the folder and the migrated encryption status without a mangled name, so the model takes
        // it for a top-level folder that can be shared.
        SyncJournalFileRecord record = Test::syncedRecord(QStringLiteral("share"), VorelEnums::ItemTypeDirectory);
        record._fileId = topId;
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(folder->journalDb()->setFileRecord(record));
        QVERIFY(QDir().mkpath(folder->path() + QStringLiteral("share")));
        // Reads the user ids from the metadata stored on the server, not from anything the client
        // holds. Missing metadata gives an empty list, and sorting makes the comparison
        // independent of the order in the JSON.
        const auto folderUsers = [&e2ee, &topId] {
            QStringList users;
            const auto metadata = e2ee.state().e2eeFolder(QString::fromLatin1(topId)).metadata;
            const auto array = QJsonDocument::fromJson(metadata.value_or(QByteArray())).object().value(QStringLiteral("users")).toArray();
            for (const auto &user : array) {
                users << user.toObject().value(QStringLiteral("userId")).toString();
            }
            users.sort();
            return users;
        };
        QCOMPARE(folderUsers(), QStringList{alice});

        auto model = std::make_unique<ShareModel>();
        model->setAccountState(state);
        model->setLocalPath(folder->path() + QStringLiteral("share"));
        QTRY_VERIFY_WITH_TIMEOUT(!model->fetchOngoing() && model->hasInitialShareFetchCompleted(), 20000);
        QCOMPARE(model->sharedItemType(), ShareModel::SharedItemType::SharedItemTypeEncryptedTopLevelFolder);
        QVERIFY(model->hasShareManager());
        QSignalSpy errors(model.get(), &ShareModel::serverError);
        model->createNewUserGroupShare(ShareePtr::create("bob", "Bob", Sharee::User));
        // An error ends the wait as well, so a failure shows at once with its message instead of
        // as a timeout after 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(e2ee.state().sharing().shares.size() == 1 || !errors.isEmpty(), 30000);
        // The message may be evaluated even when the check passes, and first() on an empty list is
        // not allowed, hence the inner condition.
        QVERIFY2(errors.isEmpty(), qPrintable(errors.isEmpty() ? QString() : errors.first().value(1).toString()));
        QCOMPARE(e2ee.state().sharing().shares.size(), 1);
        const auto share = e2ee.state().sharing().shares.first();
        QCOMPARE(share.shareWith, QStringLiteral("bob"));
        QCOMPARE(share.path, QStringLiteral("/share"));
        // Compared without a wait: bob is added to the metadata before the share is made, so an
        // existing share means that he is already listed. The empty lock token then shows that the
        // folder was unlocked again.
        QCOMPARE(folderUsers(), (QStringList{alice, QStringLiteral("bob")}));
        QVERIFY(e2ee.state().e2eeFolder(QString::fromLatin1(topId)).lockToken.isEmpty());
        // Gives -1 as long as the share has no row. The server has the share before the model has
        // processed the answer, so the row is waited for separately.
        const auto userRow = [&model] {
            for (int row = 0; row < model->rowCount(); ++row) {
                if (model->index(row).data(ShareModel::ShareTypeRole).toInt() == Share::TypeUser) {
                    return row;
                }
            }
            return -1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(userRow() >= 0, 20000);

        model->deleteShareFromQml(model->index(userRow()).data(ShareModel::ShareRole));
        QTRY_VERIFY_WITH_TIMEOUT(e2ee.state().sharing().shares.isEmpty(), 30000);
        // Again without a wait, because bob leaves the metadata before the share is deleted.
        QCOMPARE(folderUsers(), QStringList{alice});
        QVERIFY(errors.isEmpty());

        // Taken down from the user to the used: the model first, then the folders, then the
        // account they belong to, and the server last.
        model.reset();
        _folderMan->unloadAndDeleteAllFolders();
        _folder = nullptr;
        AccountManager::instance()->deleteAccount(state);
        // FolderMan is shared by the whole class, so leaving syncing off would carry over into the
        // tests that follow.
        _folderMan->setSyncEnabled(true);
        bob.account.clear();
        e2ee.stop();
    }

    void sortedOrder()
    {
        QVERIFY(Test::writeFile(_fixture.serverRoot(), QStringLiteral("Docs/c.txt"), "x"));
        server().state().changeSharing([](TestServer::SharingState &sharing) {
            // The group has to be known to the server for the share with "team" below; it needs no
            // members.
            sharing.groups.insert(QStringLiteral("team"), {});
            return 0;
        });
        // Added as b and then a, so an order by creation would not pass as an order by label. The
        // group is likewise added before bob but expected after him.
        for (const QString &label : { QStringLiteral("b"), QStringLiteral("a") }) {
            TestServer::ServerShare link;
            link.owner = alice;
            link.path = QStringLiteral("/Docs");
            link.shareType = 3;
            link.label = label;
            addServerShare(link);
        }
        TestServer::ServerShare group = userShare(QStringLiteral("/Docs"), QStringLiteral("team"));
        group.shareType = 1;
        addServerShare(group);
        addServerShare(userShare(QStringLiteral("/Docs"), QStringLiteral("bob")));
        const auto model = modelFor(QStringLiteral("Docs"));
        // Two links, the group, bob and the internal link make five. There is no placeholder
        // because real links exist.
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 5, 20000);
        SortedShareModel sorted;
        sorted.setSourceModel(model.get());
        QCOMPARE(displayRows(sorted),
            (QStringList { "Share link (a)", "Share link (b)", "bob", "team (group)", "Internal link" }));
    }

    void generatedPasswords()
    {
        // The characters that count as special. "!" is not among them, so a password made only of
        // "!" would lack all four classes.
        static const QString special = QString::fromUtf8("\u00aa\u00ba\\/|\"'*+-_\u00b4\u00a8{}\u00b7#$%&()=[]<>;:@~");
        const auto hasClasses = [](const QString &password) {
            return password.contains(QRegularExpression(QStringLiteral("[0-9]")))
                && password.contains(QRegularExpression(QStringLiteral("[A-Z]")))
                && password.contains(QRegularExpression(QStringLiteral("[a-z]")))
                && std::any_of(password.cbegin(), password.cend(), [](QChar c) { return special.contains(c); });
        };
        for (int i = 0; i < 200; ++i) {
            const QString password = ShareModel::generatePassword();
            // The base length is 24, and one character is added for each class that is missing.
            // With all four missing that gives 28, the upper limit.
            QVERIFY2(password.size() >= 24 && password.size() <= 28, qPrintable(password));
            QVERIFY2(hasClasses(password), qPrintable(password));
        }
        // Bytes that give only lower-case letters get one of each missing class.
        ShareModel::setRandomBytesSource([](unsigned char *buffer, int size) {
            // 33 is added to a byte to get a character, so each byte of 64 gives 97, which is "a".
            // Digit, upper-case letter and special character are then missing, so the expected
            // length is 24 + 3 = 27.
            std::fill(buffer, buffer + size, 'a' - 33);
            return 1;
        });
        const QString filled = ShareModel::generatePassword();
        QCOMPARE(filled.size(), 27);
        QVERIFY(hasClasses(filled));
        // A failing source is not trusted: the bytes come from the system's.
        Test::LogCapture log(QStringLiteral("com.solvanekesh."));
        // Fills the buffer with zeros and returns 0 for failure. Were these bytes used all the
        // same, each would become character 33, "!", and both passwords would be equal; the checks
        // below look for just that.
        ShareModel::setRandomBytesSource([](unsigned char *buffer, int size) {
            std::fill(buffer, buffer + size, 0);
            return 0;
        });
        const QString first = ShareModel::generatePassword();
        const QString second = ShareModel::generatePassword();
        // The source is static and so applies to the whole process. It is taken out before the
        // checks, since a failed one returns at once and would leave the failing source in place.
        ShareModel::setRandomBytesSource({});
        QVERIFY(log.hasWarning(QStringLiteral("could not be drawn")));
        QVERIFY(!first.startsWith(QStringLiteral("!!!!!!!!")));
        QVERIFY(first != second);
        QVERIFY(hasClasses(first));
    }
};

QTEST_MAIN(TestShareModel)
#include "tst_sharemodel.moc"
