/*
 * Drives the one UserModel that the whole run shares through its account list: which row is
 * current, what the rows report, and how adding or removing accounts moves them. Accounts enter
 * through AccountManager, and the checks read the model right after. Qt Test runs the slots in
 * declaration order and the singletons outlive each slot, so the early tests build on the rows
 * left by the one before, while later ones empty the list first. Each removal through the model
 * asks a question, so its answer is set up before the call.
 */
#include "account.h"
#include "accountmanager.h"
#include "configfile.h"
#include "flowfixture.h"
#include "guitestsupport.h"
#include "httptestcredentials.h"
#include "tray/usermodel.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;

namespace {
// The URL, user and credentials are set before the manager gets the account, because the model's
// row for it is checked as soon as this returns. The returned state is a plain pointer that
// dangles once the account is deleted; tests that delete one hold it in a QPointer.
AccountState *addAccount(const QString &user, const QString &url = QStringLiteral("http://127.0.0.1:9/"))
{
    auto account = Account::create();
    account->setUrl(QUrl(url));
    account->setDavUser(user);
    account->setCredentials(new Test::HttpTestCredentials(user, QStringLiteral("pw")));
    return AccountManager::instance()->addAccount(account);
}

QStringList names(const UserModel &model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row) {
        result.append(model.index(row).data(UserModel::NameRole).toString());
    }
    return result;
}
} // namespace

// The tray's accounts: one row per account, which one is current (remembered between runs),
// their roles, and removing an account after the question.
class TestUserModel : public QObject
{
    Q_OBJECT

    QList<AccountState *> _accounts;

    // Removes each account whose name is not in `keep`. Rows go from last to first, since a
    // removal shifts only the rows after it and the indexes still to visit stay right. The button
    // press covers just the next box, so it is set up again for each row.
    void removeAll(const QStringList &keep = {})
    {
        auto *model = UserModel::instance();
        for (int row = model->rowCount() - 1; row >= 0; --row) {
            if (!keep.contains(model->index(row).data(UserModel::NameRole).toString())) {
                Test::pressOnNextMessageBox(QStringLiteral("Remove connection"));
                model->removeAccount(row);
            }
        }
    }

private slots:
    void initTestCase()
    {
        // Has to come before the first use of ConfigFile and UserModel, as the tests write
        // settings such as the last selected account.
        Test::isolateGuiUserFolders();
    }

    // Three accounts restored, the second remembered: the model made afterwards starts on it.
    void testRememberedAccountIsCurrent()
    {
        _accounts = {addAccount(QStringLiteral("ann")), addAccount(QStringLiteral("ben")),
                     addAccount(QStringLiteral("cat"))};
        // The id must be stored before the first call of UserModel::instance(), because the
        // remembered account is looked up when the model is made. For the same reason this test
        // has to stay the first one.
        ConfigFile().setLastSelectedAccount(_accounts.at(1)->account()->id().toUInt());
        auto *model = UserModel::instance();
        QCOMPARE(model->rowCount(), 3);
        QCOMPARE(model->currentUserId(), 1);
        QCOMPARE(model->currentUser()->name(), QStringLiteral("ben"));
        QVERIFY(model->index(1).data(UserModel::IsCurrentUserRole).toBool());
        QVERIFY(!model->index(0).data(UserModel::IsCurrentUserRole).toBool());
    }

    // The roles QML reads, by their numbers and names.
    void testRoles()
    {
        auto *model = UserModel::instance();
        const auto roles = model->roleNames();
        // Qt::UserRole is 256, so 257 is the first custom role, 265 the ninth and 272 the
        // sixteenth. The literal numbers make a reordering of the enum fail here.
        QCOMPARE(roles.value(257), QByteArray("name"));
        QCOMPARE(roles.value(265), QByteArray("avatar"));
        QCOMPARE(roles.value(272), QByteArray("syncStatusOk"));
        const QModelIndex row = model->index(2);
        QCOMPARE(row.data(UserModel::ServerRole).toString(), QStringLiteral("127.0.0.1:9/"));
        QCOMPARE(row.data(UserModel::IdRole).toInt(), 2);
        QCOMPARE(row.data(UserModel::RemoveAccountTextRole).toString(), QStringLiteral("Remove account"));
        QVERIFY(row.data(UserModel::CanLogoutRole).toBool());
        QCOMPARE(row.data(UserModel::AvatarRole).toString(), QString());
        // With three rows, index(3) is an invalid index and gives an invalid QVariant; so does a
        // role the model does not serve.
        QVERIFY(!model->index(3).data(UserModel::NameRole).isValid());
        QVERIFY(!row.data(Qt::DisplayRole).isValid());
    }

    // A later account gets a row but does not take the current one; setting the current row
    // again reports nothing.
    void testAddedAccountIsNotCurrent()
    {
        auto *model = UserModel::instance();
        QSignalSpy current(model, &UserModel::currentUserChanged);
        _accounts.append(addAccount(QStringLiteral("dan")));
        QCOMPARE(names(*model), QStringList({"ann", "ben", "cat", "dan"}));
        QCOMPARE(model->currentUserId(), 1);
        // Drops whatever adding the account emitted, so that the count below covers only the call
        // that sets the same row.
        current.clear();
        model->setCurrentUserId(1);
        QCOMPARE(current.count(), 0);
        // Row 9 does not exist among the four, so the call changes neither the current row nor the
        // stored id, which is still ben's.
        model->setCurrentUserId(9);
        QCOMPARE(model->currentUserId(), 1);
        QCOMPARE(ConfigFile().lastSelectedAccount(), _accounts.at(1)->account()->id().toUInt());
    }

    // Removal asks first, with the name escaped; cancelling keeps everything.
    void testRemovalQuestion()
    {
        auto *model = UserModel::instance();
        // Built by hand because the markup belongs only in the user name, not in the credentials
        // as the helper would have it.
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9/")));
        account->setDavUser(QStringLiteral("<b>eve</b>"));
        account->setCredentials(new Test::HttpTestCredentials(QStringLiteral("eve"), QStringLiteral("pw")));
        AccountManager::instance()->addAccount(account);
        const int row = model->rowCount() - 1;
        QString text;
        Test::pressOnNextMessageBox(QStringLiteral("Cancel"), &text);
        model->removeAccount(row);
        // The `<i>` tags are the question's own markup; those of the name must arrive as entities,
        // or the box would render them.
        QVERIFY2(text.contains(QStringLiteral("<i>&lt;b&gt;eve&lt;/b&gt;</i>")), qPrintable(text));
        QCOMPARE(model->rowCount(), row + 1);
        Test::pressOnNextMessageBox(QStringLiteral("Remove connection"));
        model->removeAccount(row);
        QCOMPARE(model->rowCount(), row);
        QCOMPARE(AccountManager::instance()->accounts().size(), row);
    }

    // Where the current row goes when a row is removed.
    void testCurrentRowAfterRemoval_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QString>("currentAfter");
        // Removing cat at row 2 leaves two rows, so the current one falls back to the new last
        // row, ben. In the next case cat moves from row 2 to 1 and stays current; in the third,
        // cat slides into row 1 in ben's place.
        QTest::newRow("current last of three") << 2 << 2 << "ben";
        QTest::newRow("row before the current") << 2 << 0 << "cat";
        QTest::newRow("current in the middle") << 1 << 1 << "cat";
        QTest::newRow("row after the current") << 0 << 2 << "ann";
    }

    void testCurrentRowAfterRemoval()
    {
        QFETCH(int, current);
        QFETCH(int, removed);
        QFETCH(QString, currentAfter);
        auto *model = UserModel::instance();
        // Starting from an empty list makes the row numbers of the data table hold: ann 0, ben 1,
        // cat 2.
        removeAll();
        for (const auto &name : {"ann", "ben", "cat"}) {
            addAccount(QString::fromLatin1(name));
        }
        QCOMPARE(names(*model), QStringList({"ann", "ben", "cat"}));
        model->setCurrentUserId(current);
        Test::pressOnNextMessageBox(QStringLiteral("Remove connection"));
        model->removeAccount(removed);
        QCOMPARE(model->currentUser()->name(), currentAfter);
        QVERIFY(model->currentUser()->isCurrentUser());
        QCOMPARE(model->index(model->currentUserId()).data(UserModel::IsCurrentUserRole).toBool(), true);

        // A later row's change is reported for the row it holds now.
        QSignalSpy changed(model, &UserModel::dataChanged);
        const int last = model->rowCount() - 1;
        // Emitted by hand to stand for an avatar change. After "row before the current", cat was
        // added as row 2 but must be reported as row 1, so a row number fixed when the account was
        // added would fail here.
        emit model->currentUser()->accountState()->account()->accountChangedAvatar();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), model->currentUserId());
        QVERIFY(last >= model->currentUserId());
    }

    void testRemovingTheOnlyRow()
    {
        auto *model = UserModel::instance();
        // Relies on ann being left by the last data row of the test before, which removes only
        // cat.
        removeAll({QStringLiteral("ann")});
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->currentUserId(), 0);
        removeAll();
        // An empty model has the current id -1 and a null current user, so callers have to check
        // before using it.
        QCOMPARE(model->currentUserId(), -1);
        QCOMPARE(model->currentUser(), nullptr);
        // The first account added to the empty model becomes current.
        addAccount(QStringLiteral("fay"));
        QCOMPARE(model->currentUserId(), 0);
    }

    // An account removed elsewhere (the settings, a remote wipe) leaves the list at once; Cancel
    // in the question keeps it.
    void testAccountRemovedElsewhere()
    {
        auto *model = UserModel::instance();
        removeAll();
        addAccount(QStringLiteral("hal"));
        QPointer<AccountState> ida = addAccount(QStringLiteral("ida"));
        model->setCurrentUserId(1);
        Test::pressOnNextMessageBox(QStringLiteral("Cancel"));
        model->removeAccount(1);
        QCOMPARE(names(*model), QStringList({"hal", "ida"}));

        // The manager deletes without a question, so no button press is set up.
        AccountManager::instance()->deleteAccount(ida);
        QCOMPARE(names(*model), QStringList({"hal"}));
        QCOMPARE(model->currentUserId(), 0);
        // The QPointer turns null if the state has been destroyed by now, so the lookup is never
        // handed a dangling pointer.
        QCOMPARE(model->userIndexForAccount(ida), -1);
    }

    // The apps list keeps what it shows: the account whose apps it was built from may go, and
    // its apps with it, before the list is built again; reading the rows then reads no freed app.
    void testAppsOutliveTheirAccount()
    {
        auto *model = UserModel::instance();
        removeAll();
        QPointer<AccountState> jon = addAccount(QStringLiteral("jon"));
        addAccount(QStringLiteral("kim"));
        // Builds a reply of the form ocs.data[app] with a single app; "files" gives the name
        // "FILES" and an address ending in "/files".
        const auto apps = [](const QString &id) {
            QJsonObject app;
            app.insert(QStringLiteral("id"), id);
            app.insert(QStringLiteral("name"), id.toUpper());
            app.insert(QStringLiteral("href"), QString(QStringLiteral("https://cloud.example.org/") + id));
            app.insert(QStringLiteral("icon"), QString(QStringLiteral("https://cloud.example.org/") + id + QStringLiteral(".svg")));
            QJsonObject ocs;
            ocs.insert(QStringLiteral("data"), QJsonArray{app});
            QJsonObject reply;
            reply.insert(QStringLiteral("ocs"), ocs);
            return QJsonDocument(reply);
        };
        model->setCurrentUserId(0);
        // The reply is handed straight to the slot, with no request sent, while jon at row 0 is
        // current.
        jon->slotNavigationAppsFetched(apps(QStringLiteral("files")), 200);
        auto *list = UserAppsModel::instance();
        QCOMPARE(list->rowCount(), 1);

        model->setCurrentUserId(1);
        AccountManager::instance()->deleteAccount(jon);
        // The state may be destroyed only once the event loop runs. Waiting for it ensures that
        // the rows below are read after jon is gone.
        QTRY_VERIFY(!jon);
        // nothing here builds the list on a change of the current account (the tray does)
        QCOMPARE(list->rowCount(), 1);
        QCOMPARE(list->index(0).data(UserAppsModel::NameRole).toString(), QStringLiteral("FILES"));
        QCOMPARE(list->index(0).data(UserAppsModel::UrlRole).toUrl(), QUrl(QStringLiteral("https://cloud.example.org/files")));
        QCOMPARE(list->index(0).data(UserAppsModel::IconUrlRole).toString(), QStringLiteral("https://cloud.example.org/files.svg"));
        // The rebuild uses the account that is current now, kim, who never received any apps, so
        // the list ends up empty.
        list->buildAppList();
        QCOMPARE(list->rowCount(), 0);
    }

    // The server opens in the browser; an address without scheme as https.
    void testOpenServer_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QUrl>("opened");
        QTest::newRow("without scheme") << "cloud.example.org/files" << QUrl(QStringLiteral("https://cloud.example.org/files"));
        QTest::newRow("http") << "http://cloud.example.org/" << QUrl(QStringLiteral("http://cloud.example.org/"));
    }

    void testOpenServer()
    {
        QFETCH(QString, address);
        QFETCH(QUrl, opened);
        auto *model = UserModel::instance();
        // With the list emptied, gus is the first account added and so becomes current without a
        // further call.
        removeAll();
        addAccount(QStringLiteral("gus"), address);
        // Has to exist before the server is opened, to catch the address. Comparing the whole list
        // also proves that exactly one was opened.
        Test::BrowserCatcher browser;
        model->openCurrentAccountServer();
        QCOMPARE(browser.urls, QList<QUrl>{opened});
    }

    void cleanupTestCase()
    {
        removeAll();
    }
};

QTEST_MAIN(TestUserModel)
#include "tst_usermodel.moc"
