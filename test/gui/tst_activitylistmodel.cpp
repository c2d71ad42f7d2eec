// The activity list model: paging from the test server's activity API, the placeholder rows,
// the rows the tray hands in, and the values the views read through the roles.
#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "guitestsupport.h"
#include "inmemorykeychainstore.h"
#include "logcapture.h"
#include "systray.h"
#include "testserver.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "tray/activitylistmodel.h"
#include "tray/svgimageprovider.h"
#include "varentatheme.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace TDC;

namespace {

// Counted in seconds, because the "age" field built below is in seconds: 60 per step for recent
// activities, whole days for old ones.
constexpr qint64 day = 24 * 60 * 60;

// count activities, newest first, ids from firstId down; those from oldFrom on are 40 days old.
QJsonArray seededActivities(int count, qint64 firstId, int oldFrom = -1)
{
    QJsonArray activities;
    for (int i = 0; i < count; ++i) {
        // The default oldFrom of -1 switches ageing off. With seededActivities(10, 300, 3) the ids
        // run from 300 down to 291; i = 0 to 2 get ages of 0, 60 and 120 seconds, and i = 3 to 9,
        // ids 297 to 291, get 40 days plus i seconds. Ages grow with i, so the array stays newest
        // first.
        const bool old = oldFrom >= 0 && i >= oldFrom;
        activities.append(QJsonObject { { "activity_id", firstId - i }, { "type", "file_changed" },
            { "object_type", "files" }, { "object_id", int(firstId - i) }, { "object_name", QStringLiteral("/f%1").arg(i) },
            { "subject", QStringLiteral("changed f%1").arg(i) }, { "user", "bob" },
            { "age", old ? 40 * day + i : i * 60 } });
    }
    return activities;
}

// The recorded target still holds the path and query as they were sent, percent-encoded, so it
// goes through fromEncoded before the query is split into items.
QUrlQuery queryOf(const TestServer::RecordedRequest &request)
{
    return QUrlQuery(QUrl::fromEncoded(request.target).query());
}

// The model tester asks fetchMore at every change signal, as no view does; it watches the
// models whose account lists no activity app, so that nothing is fetched behind the test.
struct ModelFixture
{
    enum Paging { WithActivityApp, WithoutActivityApp };

    explicit ModelFixture(Paging paging = WithoutActivityApp)
    {
        // The window has to be closed before the account is added, since adding it sets off the
        // connection check during which the window must stay closed.
        Systray::instance()->setIsOpen(false);
        server.state().addUser(QStringLiteral("alice"), "secret");
        server.state().setActivitiesEnabled(true);
        started = server.start();
        account = Test::accountOnTestServer(server);
        // The capability is what makes the model regard the account as having an activity app; the
        // server serves activities in both modes. It is set before the account is added, so that
        // it is in place when the model is made.
        if (paging == WithActivityApp) {
            account->setCapabilities(QVariantMap { { "activity", QVariantMap { { "apiv2", QVariantList { "filters" } } } } });
        }
        state = AccountManager::instance()->addAccount(account);
        state->setState(AccountState::Connected);
        // The account checks its connection once; the tray's own activity model refreshes
        // when that check ends with the window open, which would add its requests to the
        // ones a test counts. The window is opened after the check.
        started = started && QTest::qWaitFor([this] { return state->connectionStatus() == ConnectionValidator::Connected; }, 10000);
        model = std::make_unique<ActivityListModel>(state);
        if (paging == WithoutActivityApp) {
            // In QtTest mode a broken model rule counts as a failure of the running test instead
            // of only being logged.
            tester = std::make_unique<QAbstractItemModelTester>(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        }
        Systray::instance()->setIsOpen(true);
    }

    // The order matters: the tester watches the model, and the model was given the account state,
    // so each goes before what it refers to. Deleting the account last also leaves the shared
    // account manager without this test's entry.
    ~ModelFixture()
    {
        tester.reset();
        model.reset();
        AccountManager::instance()->deleteAccount(state);
    }

    // Reads the requests the server has recorded so far, in their order. It counts every client of
    // the server, so requests of the account's tray user appear next to the model's own; tests
    // that compare exact counts have to allow for that.
    QList<TestServer::RecordedRequest> activityRequests()
    {
        QList<TestServer::RecordedRequest> result;
        for (const auto &request : server.state().requests()) {
            if (request.path.startsWith(QLatin1String("/ocs/v2.php/apps/activity/"))) {
                result.append(request);
            }
        }
        return result;
    }

    // Starts a fetch and waits for its answer.
    bool fetch(const std::function<void()> &start)
    {
        // The spy is connected before start runs, and wait counts only signals that arrive while
        // it runs the event loop. A start that sends nothing therefore makes fetch return false
        // after ten seconds, so it suits only calls that are expected to reach the server.
        QSignalSpy answered(model.get(), &ActivityListModel::activityJobStatusCode);
        start();
        return answered.wait(10000);
    }

    // A row outside the list gives an invalid index, for which the model is expected to return an
    // invalid QVariant.
    QVariant role(int row, int role) const { return model->data(model->index(row), role); }

    // The tree is declared before the server because the server is built from its path. Members
    // are destroyed in reverse order, so the directory also outlives the server that uses it.
    Test::TemporaryTree tree;
    TestServer::Server server { tree.path() };
    AccountPtr account;
    AccountState *state = nullptr;
    std::unique_ptr<ActivityListModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    bool started = false;
};

// Builds a notification with one link per verb, in the given order, so a link's position equals
// the position of its verb. The label repeats the verb, which lets a test recognise a link by its
// label. No account name is set: a test that reads such a row's roles has to set one first, as a
// row of an unknown account answers nothing.
Activity notification(qint64 id, const QList<QByteArray> &verbs = {})
{
    Activity activity;
    activity._type = Activity::NotificationType;
    activity._id = id;
    activity._subject = QStringLiteral("notification %1").arg(id);
    for (const auto &verb : verbs) {
        ActivityLink link;
        link._verb = verb;
        link._label = QString::fromLatin1(verb);
        activity._links.append(link);
    }
    return activity;
}

// Two calls with the same arguments give equal rows, which tests use to remove a row through a
// freshly built copy. The file name follows from the id, and the account name is left empty as in
// notification().
Activity syncItem(qint64 id, SyncFileItem::Status status)
{
    Activity activity;
    activity._type = Activity::SyncFileItemType;
    activity._id = id;
    activity._syncFileItemStatus = status;
    activity._file = QStringLiteral("f%1").arg(id);
    return activity;
}

} // namespace

// Each test that needs an account builds its own ModelFixture, so rows, spies and requests start
// from nothing. The keychain is a member instead, because it has to be there whenever a fixture's
// destructor removes its account.
class TestActivityListModel : public QObject
{
    Q_OBJECT

    // Removing an account clears its secrets from the keychain: here one in memory.
    Test::InMemoryKeychainStore _keychain;

private slots:
    // Qt Test calls this once before the first test function, thus before any fixture touches the
    // account manager.
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
    }

    void testFirstPageAndFetchingRow()
    {
        ModelFixture f(ModelFixture::WithActivityApp);
        QVERIFY(f.started);
        f.server.state().setActivities(QStringLiteral("alice"), seededActivities(60, 5000));
        QSignalSpy inserted(f.model.get(), &QAbstractItemModel::rowsInserted);
        Test::LogCapture log;

        // The test keeps its own spy instead of calling fetch(), because it has to look at the
        // model between the sending of the request and its answer.
        QSignalSpy answered(f.model.get(), &ActivityListModel::activityJobStatusCode);
        f.model->slotRefreshActivity();
        // While the first request is out, the only row is the fetching row.
        QCOMPARE(f.model->rowCount(), 1);
        const auto fetching = f.role(0, ActivityListModel::ActivityRole).value<Activity>();
        QCOMPARE(fetching._type, Activity::DummyFetchingActivityType);
        // The placeholder rows have negative ids, -2 here and -1 for the more-activities row, so
        // they cannot meet the positive ids the tests seed.
        QCOMPARE(fetching._id, -2);
        QCOMPARE(fetching._objectType, QStringLiteral("dummy_fetching_activity"));
        QCOMPARE(fetching._subject, QStringLiteral("Fetching activities \u2026"));
        QCOMPARE(fetching._icon, QStringLiteral("image://svgimage-custom-color/change-bordered.svg/"));
        // already an image provider's address: the view adds the colour, the provider draws it
        QCOMPARE(f.role(0, ActivityListModel::IconRole).toString(), fetching._icon);
        // With a request out, a view that scrolls to the end must not set off another one, though
        // account, window and capability would all allow it.
        QVERIFY(!f.model->canFetchMore({}));
        f.model->slotRefreshActivity(); // nothing is sent while a request is out
        QVERIFY(answered.wait(10000));

        QCOMPARE(answered.first().first().toInt(), 200);
        QCOMPARE(f.model->rowCount(), 50);
        QCOMPARE(f.model->finalList().first()._id, 5000);
        // The page lands at rows 0 to 49, which shows that the fetching row is taken out before
        // the page goes in. Inserting row by row would give 51 signals here instead of two.
        QCOMPARE(inserted.size(), 2); // the fetching row, then the page in one insertion
        QCOMPARE(inserted.last().at(1).toInt(), 0);
        QCOMPARE(inserted.last().at(2).toInt(), 49);
        QVERIFY(log.hasMessage(QStringLiteral("Start fetching activities for  \"%1\"").arg(f.account->displayName())));

        const auto requests = f.activityRequests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().path, QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity"));
        const auto query = queryOf(requests.first());
        QCOMPARE(query.queryItemValue("previews"), QStringLiteral("true"));
        QCOMPARE(query.queryItemValue("since"), QStringLiteral("0"));
        QCOMPARE(query.queryItemValue("limit"), QStringLiteral("50"));
        QCOMPARE(query.queryItemValue("format"), QStringLiteral("json"));
        // This is the id of the oldest activity received: 5000 is the newest, and the 50th is 5000
        // - 49 = 4951. The next page is asked for from there.
        QCOMPARE(f.model->currentItem(), 4951);
        QVERIFY(f.model->canFetchMore({}));
    }

    // With ids 1000 down to 881 on the server, the first page brings 1000 to 951 and the second
    // 950 to 901. That makes 100 rows, at which the model stops by itself although 20 activities
    // are left on the server.
    void testPagingStopsAtHundred()
    {
        ModelFixture f(ModelFixture::WithActivityApp);
        QVERIFY(f.started);
        f.server.state().setActivities(QStringLiteral("alice"), seededActivities(120, 1000));
        // Connected, the account has read its navigation apps, the activity app among them.
        QTRY_VERIFY(f.state->findApp(QStringLiteral("activity")));
        QVERIFY(f.fetch([&] { f.model->slotRefreshActivity(); }));
        QVERIFY(f.fetch([&] { f.model->fetchMore({}); }));

        // The account's tray user asks for the first page too, whenever its answer comes: the
        // model's own pages are the first page once and the next one.
        auto requests = f.activityRequests();
        const QByteArray firstPage = requests.first().target;
        // The search starts at the second entry, so the first request for the first page stays and
        // its later repeats go, whoever sent them. The whole target is compared, so a request with
        // another "since" is kept.
        requests.erase(std::remove_if(requests.begin() + 1, requests.end(),
                                      [&](const auto &request) { return request.target == firstPage; }),
                       requests.end());
        QCOMPARE(requests.size(), 2);
        QCOMPARE(queryOf(requests.last()).queryItemValue("since"), QStringLiteral("951"));
        // The 100th activity is still taken, then the more-activities row follows.
        QCOMPARE(f.model->rowCount(), 101);
        // Rows count from 0, so the 100th activity sits at 99 and has the id 1000 - 99 = 901.
        QCOMPARE(f.model->finalList().at(99)._id, 901);
        const int last = 100;
        const auto more = f.role(last, ActivityListModel::ActivityRole).value<Activity>();
        QCOMPARE(more._type, Activity::DummyMoreActivitiesAvailableType);
        QCOMPARE(more._id, -1);
        QCOMPARE(more._objectType, QStringLiteral("activity_fetch_more_activities"));
        QCOMPARE(more._subject, QStringLiteral("For more activities please open the Activity app."));
        QCOMPARE(more._accountName, f.account->displayName());
        QCOMPARE(more._link, QUrl(f.server.url().toString() + QStringLiteral("/apps/activity/")));
        QCOMPARE(f.role(last, ActivityListModel::PointInTimeRole).toString(), QString());
        // The more-activities row is drawn in grey, to set it apart from the darker text of the
        // activity rows.
        QCOMPARE(f.role(last, ActivityListModel::ActionTextColorRole).toString(), QStringLiteral("#808080"));
        QCOMPARE(f.role(0, ActivityListModel::ActionTextColorRole).toString(), QStringLiteral("#222"));
        QVERIFY(f.model->isDoneFetching());
        // Reaching the limit closes paging for good until a refresh: the connection and the open
        // window no longer matter.
        QVERIFY(!f.model->canFetchMore({}));

        // A refresh starts over from the newest and adds only what is new, without a second
        // more-activities row while it is the last one.
        auto activities = seededActivities(120, 1000);
        // The server's first page is now 2000 followed by 1000 to 952. Of these 50 only 2000 is
        // unknown to the model, so a single activity is taken in.
        activities.prepend(seededActivities(1, 2000).first());
        f.server.state().setActivities(QStringLiteral("alice"), activities);
        QVERIFY(f.fetch([&] { f.model->slotRefreshActivity(); }));
        QCOMPARE(queryOf(f.activityRequests().last()).queryItemValue("since"), QStringLiteral("0"));
        // The 101 rows from before stay, with the old more-activities row still at 100. The new
        // activity is appended behind it at 101, and as the last row is then an ordinary one,
        // another more-activities row follows at 102.
        QCOMPARE(f.model->rowCount(), 103);
        QCOMPARE(f.model->finalList().at(101)._id, 2000);
        QCOMPARE(f.model->finalList().last()._type, Activity::DummyMoreActivitiesAvailableType);
        // Cut again with nothing new: the more-activities row is the last one, none is added.
        QVERIFY(f.fetch([&] { f.model->slotRefreshActivity(); }));
        QCOMPARE(f.model->rowCount(), 103);
    }

    // Paging goes on below the oldest activity shown after a refresh that brought nothing new.
    void testPagingAfterARefresh()
    {
        ModelFixture f(ModelFixture::WithActivityApp);
        QVERIFY(f.started);
        f.server.state().setActivities(QStringLiteral("alice"), seededActivities(120, 1000));
        QTRY_VERIFY(f.state->findApp(QStringLiteral("activity")));
        QVERIFY(f.fetch([&] { f.model->slotRefreshActivity(); }));
        // The last row of the first page is 1000 - 49 = 951. The refresh that follows gets the
        // same 50 activities, so it adds no row.
        QCOMPARE(f.model->finalList().last()._id, 951);
        QVERIFY(f.fetch([&] { f.model->slotRefreshActivity(); }));
        QCOMPARE(queryOf(f.activityRequests().last()).queryItemValue("since"), QStringLiteral("0"));
        QVERIFY(f.model->canFetchMore({}));
        QVERIFY(f.fetch([&] { f.model->fetchMore({}); }));
        // The refresh asked from 0, but the next page must start below the oldest row shown. Had
        // the refresh reset that position, this request would bring the first page again and the
        // list would not grow.
        QCOMPARE(queryOf(f.activityRequests().last()).queryItemValue("since"), QStringLiteral("951"));
        QCOMPARE(f.model->finalList().at(99)._id, 901);
    }

    // The theme holds the icons the model names for chat notifications and the fetching row.
    void testRowIconsAreInTheTheme_data()
    {
        // The names are written out here, not read from the model, so a renamed icon in the model
        // has to be renamed here too.
        QTest::addColumn<QString>("icon");
        QTest::newRow("chat notification") << QStringLiteral("tolvi-bordered.svg");
        QTest::newRow("fetching") << QStringLiteral("change-bordered.svg");
    }

    void testRowIconsAreInTheTheme()
    {
        QFETCH(QString, icon);
        Ui::SvgImageProvider provider;
        QSize size;
        // The address is the file name, a slash and the colour. This is why the model's icon for
        // the fetching row ends in a slash: the view only has to append its colour. A file the
        // provider cannot find or draw would give a null image.
        QVERIFY(!provider.requestImage(icon + QStringLiteral("/#000000"), &size, QSize(16, 16)).isNull());
    }

    // Age ends the list independently of the limit of 100 rows. Ids 300, 299 and 298 are recent
    // and 297 is the first old one, so the list holds these four and the more-activities row,
    // while 296 to 291 are dropped although they came in the same answer.
    void testOldActivityStops()
    {
        ModelFixture f(ModelFixture::WithActivityApp);
        QVERIFY(f.started);
        f.server.state().setActivities(QStringLiteral("alice"), seededActivities(10, 300, 3));
        QVERIFY(f.fetch([&] { f.model->slotRefreshActivity(); }));
        // The first one older than 30 days is kept, then the list is cut.
        QCOMPARE(f.model->rowCount(), 5);
        QCOMPARE(f.model->finalList().at(3)._id, 297);
        QCOMPARE(f.model->finalList().at(4)._type, Activity::DummyMoreActivitiesAvailableType);
        QVERIFY(f.model->isDoneFetching());
    }

    // Three answers that bring no activity for different reasons. All of them must end paging, or
    // a view asking for more at its end would repeat the same request again and again.
    void testAnswersThatEndPaging_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("empty page") << 200;
        QTest::newRow("server error") << 500;
        QTest::newRow("not modified") << 304;
    }

    void testAnswersThatEndPaging()
    {
        QFETCH(int, status);
        ModelFixture f(ModelFixture::WithActivityApp);
        QVERIFY(f.started);
        // For 200 no special answer is set up: no activities were seeded, so the server's own
        // reply is an empty page. The other statuses replace that reply, with an empty body, for
        // all paths of the activity app.
        if (status != 200) {
            Test::answer(f.server, "GET", QStringLiteral("/ocs/v2.php/apps/activity/*"), status, {});
        }
        QSignalSpy answered(f.model.get(), &ActivityListModel::activityJobStatusCode);
        f.model->slotRefreshActivity();
        QVERIFY(answered.wait(10000));
        QCOMPARE(answered.first().first().toInt(), status);
        QCOMPARE(f.model->rowCount(), 0); // the fetching row went, nothing came
        // Both flags are checked because they are separate: the model must be finished with paging
        // and also no longer count the request as running. If the second stayed set, a later
        // refresh would be held back.
        QVERIFY(f.model->isDoneFetching());
        QVERIFY(!f.model->isCurrentlyFetching());
        QVERIFY(!f.model->canFetchMore({}));
    }

    void testNothingFetchedWithoutActivityApp()
    {
        ModelFixture f(ModelFixture::WithActivityApp);
        QVERIFY(f.started);
        // The capability is withdrawn after the model was made, so the model has to look at the
        // account's present capabilities when it is asked to refresh.
        f.account->setCapabilities({});
        f.model->slotRefreshActivityInitial();
        QVERIFY(f.model->isDoneFetching());
        QCOMPARE(f.model->rowCount(), 0);
        // fetchMore is called directly, without asking canFetchMore first as a view would, so it
        // has to hold back by itself.
        f.model->fetchMore({});
        // A request would leave only through the event loop, so the loop gets some time to run
        // before its absence is checked.
        QTest::qWait(50);
        QVERIFY(f.activityRequests().isEmpty());
    }

    void testCanFetchMore_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("trayOpen");
        QTest::addColumn<bool>("done");
        QTest::addColumn<bool>("expected");
        // The first row meets all conditions, and every other row breaks exactly one, so a failing
        // row names the condition the model overlooked.
        QTest::newRow("all given") << true << true << false << true;
        QTest::newRow("disconnected") << false << true << false << false;
        QTest::newRow("tray closed") << true << false << false << false;
        QTest::newRow("done") << true << true << true << false;
    }

    void testCanFetchMore()
    {
        QFETCH(bool, connected);
        QFETCH(bool, trayOpen);
        QFETCH(bool, done);
        QFETCH(bool, expected);
        ModelFixture f(ModelFixture::WithActivityApp);
        f.state->setState(connected ? AccountState::Connected : AccountState::Disconnected);
        Systray::instance()->setIsOpen(trayOpen);
        // Without the capability a refresh marks the model as done at once and sends nothing, so
        // this state is reached without waiting for an answer.
        if (done) {
            f.account->setCapabilities({});
            f.model->slotRefreshActivity();
        }
        QCOMPARE(f.model->canFetchMore({}), expected);
        // A model made without an account state has to refuse too. This says most in the "all
        // given" row, where nothing else stands in the way.
        ActivityListModel withoutAccount;
        QVERIFY(!withoutAccount.canFetchMore({}));
        Systray::instance()->setIsOpen(true);
    }

    void testInitialRefreshOnlyOnce()
    {
        ModelFixture f(ModelFixture::WithActivityApp);
        QVERIFY(f.started);
        f.server.state().setActivities(QStringLiteral("alice"), seededActivities(3, 30));
        QVERIFY(f.fetch([&] { f.model->slotRefreshActivityInitial(); }));
        // The second call starts no request (a fetch is marked at once); the server's request
        // count would also hold the account's tray user asking for its own first page.
        f.model->slotRefreshActivityInitial();
        // The first fetch has ended, so the flag is false unless the second call started another.
        // No waiting is needed, as the flag would be set within the call.
        QVERIFY(!f.model->isCurrentlyFetching());

        // Removing the account takes the model back to its beginning: no rows, position 0, not
        // done. It also clears the mark that the initial refresh has run, or the next call would
        // do nothing and fetch() would time out.
        f.model->slotRemoveAccount();
        QCOMPARE(f.model->rowCount(), 0);
        QCOMPARE(f.model->currentItem(), 0);
        QVERIFY(!f.model->isDoneFetching());
        // Forgotten ids come again.
        QVERIFY(f.fetch([&] { f.model->slotRefreshActivityInitial(); }));
        // All three ids were already shown once. They are accepted only because the removal also
        // cleared the record of known ids that filters duplicates.
        QCOMPARE(f.model->rowCount(), 3);
    }

    void testNotifications()
    {
        ModelFixture f;
        QSignalSpy interactive(f.model.get(), &ActivityListModel::interactiveActivityReceived);
        QSignalSpy inserted(f.model.get(), &QAbstractItemModel::rowsInserted);
        auto first = notification(1, {"POST", "REPLY", "WEB", "GET", "DELETE"});
        first._accountName = f.account->displayName();
        f.model->addNotificationToActivityList(first);
        // The signal goes out per link and depends on the verb: five links give three signals. The
        // second call doubles the count to 6 while the row insertions stay at 1, so signalling
        // does not depend on the row being new.
        QCOMPARE(interactive.size(), 3);
        // Already shown: not added again, but it still counts as interactive.
        f.model->addNotificationToActivityList(first);
        QCOMPARE(interactive.size(), 6);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(f.model->rowCount(), 1);

        f.model->addSyncFileItemToActivityList(syncItem(2, SyncFileItem::Success));
        f.model->addNotificationToActivityList(notification(3));
        QCOMPARE(f.model->rowCount(), 3);
        // The argument lists the notifications that still exist. An empty list therefore removes
        // both notifications, while the synced file's row is left alone, as it does not come from
        // the server's notifications.
        f.model->removeOutdatedNotifications({});
        QCOMPARE(f.model->rowCount(), 1);
        QCOMPARE(f.model->finalList().first()._type, Activity::SyncFileItemType);
        // A removed notification may come back.
        f.model->addNotificationToActivityList(first);
        QCOMPARE(f.model->rowCount(), 2);
        // The notification is in the list of those that still exist, so it stays and the count
        // remains 2.
        f.model->removeOutdatedNotifications({first});
        QCOMPARE(f.model->rowCount(), 2);
    }

    // The conflicts follow the rows: the last conflict row removed, or the account's rows
    // dropped, leaves none to resolve.
    void testConflictsAndRemoval()
    {
        ModelFixture f;
        // The two signals count different things. hasSyncConflictsChanged is for the step between
        // none and some, allConflictsChanged for every change of the set. Adding a second conflict
        // thus raises only the latter.
        QSignalSpy conflicts(f.model.get(), &ActivityListModel::hasSyncConflictsChanged);
        QSignalSpy list(f.model.get(), &ActivityListModel::allConflictsChanged);
        const auto conflict = syncItem(1, SyncFileItem::Conflict);
        f.model->addSyncFileItemToActivityList(conflict);
        QVERIFY(f.model->hasSyncConflicts());
        QCOMPARE(conflicts.size(), 1);
        QCOMPARE(list.size(), 1);
        QCOMPARE(f.model->allConflicts().size(), 1);
        f.model->addSyncFileItemToActivityList(syncItem(2, SyncFileItem::Success));
        QCOMPARE(conflicts.size(), 1);
        QCOMPARE(list.size(), 1);
        // A conflict counts by its sync status, whichever way the row came in, so one added as an
        // error joins the set as well.
        f.model->addErrorToActivityList(syncItem(3, SyncFileItem::Conflict), ActivityListModel::ErrorType::SyncError);
        QCOMPARE(f.model->allConflicts().size(), 2);
        QCOMPARE(list.size(), 2);

        // Row 0 is the first conflict. The set shrinks from two to one, which allConflictsChanged
        // reports, but as one is left the yes-or-no signal stays at 1.
        f.model->removeActivityFromActivityList(0);
        QCOMPARE(f.model->rowCount(), 2);
        QCOMPARE(f.model->allConflicts().size(), 1);
        QVERIFY(f.model->hasSyncConflicts());
        QCOMPARE(list.size(), 3);
        // The row is named by a newly built copy, so it is found by comparing values. With the
        // last conflict gone both signals go out: 2 and 4.
        f.model->removeActivityFromActivityList(syncItem(3, SyncFileItem::Conflict));
        QVERIFY(f.model->allConflicts().isEmpty());
        QVERIFY(!f.model->hasSyncConflicts());
        QCOMPARE(conflicts.size(), 2);
        QCOMPARE(list.size(), 4);

        f.model->removeActivityFromActivityList(7); // outside the list: nothing
        QCOMPARE(f.model->rowCount(), 1);
        QCOMPARE(list.size(), 4);

        f.model->addSyncFileItemToActivityList(syncItem(4, SyncFileItem::Conflict));
        QVERIFY(f.model->hasSyncConflicts());
        f.model->slotRemoveAccount();
        QVERIFY(f.model->allConflicts().isEmpty());
        QVERIFY(!f.model->hasSyncConflicts());
        // The new conflict raised both counts by one, to 3 and 5, and dropping the account's rows
        // raised both once more. Clearing the rows has to report the change just as a single
        // removal does.
        QCOMPARE(conflicts.size(), 4);
        QCOMPARE(list.size(), 6);
    }

    // An open list is told the rows' ages anew at every interval, so that "now" turns into
    // "2min" while it stays on the screen.
    void testAgesFollowTheClock()
    {
        ModelFixture f;
        // Noon, so that three hours earlier is the same calendar day: a row of the day before
        // counts in days however few hours old it is.
        const qint64 start = QDateTime(QDate::currentDate(), QTime(12, 0)).toMSecsSinceEpoch();
        qint64 now = start;
        // The clock reads the local variable by reference, so the test moves the time forward by
        // changing now, without waiting for real minutes.
        f.model->setWallClock([&now] { return now; });
        auto fresh = syncItem(1, SyncFileItem::Success);
        fresh._dateTime = QDateTime::fromMSecsSinceEpoch(start);
        fresh._accountName = f.account->displayName();
        auto older = syncItem(2, SyncFileItem::Success);
        older._dateTime = QDateTime::fromMSecsSinceEpoch(start - 3 * 3600 * 1000);
        older._accountName = f.account->displayName();
        f.model->addSyncFileItemToActivityList(fresh);
        f.model->addSyncFileItemToActivityList(older);
        QCOMPARE(f.role(0, ActivityListModel::PointInTimeRole).toString(), QStringLiteral("now"));
        QCOMPARE(f.role(1, ActivityListModel::PointInTimeRole).toString(), QStringLiteral("3h"));

        // What a view holds: the ages as last told.
        QStringList shown {QStringLiteral("now"), QStringLiteral("3h")};
        // Plays the part of a view: it reads a row's age again only when told that it changed.
        // Reading the role directly would always give the current age and would not show whether
        // the signal was sent. An empty role list means, by Qt's convention, that any role may
        // have changed.
        connect(f.model.get(), &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                    if (roles.isEmpty() || roles.contains(ActivityListModel::PointInTimeRole)) {
                        for (int row = from.row(); row <= to.row(); ++row) {
                            shown[row] = f.role(row, ActivityListModel::PointInTimeRole).toString();
                        }
                    }
                });
        now += 2 * 60 * 1000;
        // The interval is shortened only after the clock has moved, so the next tick already finds
        // the new time. The fresh row is then two minutes old, and the older one, at three hours
        // and two minutes, still reads "3h".
        f.model->setAgeRefreshInterval(std::chrono::milliseconds(10));
        // The list is wrapped in parentheses because the macro would otherwise take the comma
        // inside the braces as the end of its argument.
        QTRY_COMPARE(shown, (QStringList {QStringLiteral("2min"), QStringLiteral("3h")}));
    }

    // A big sync completes thousands of items at once: their rows reach the list in one
    // insertion, in completion order, behind the rows already there and ahead of any row added
    // after them. Of the files synced without a problem the newest 100 stay; other rows stay
    // however old.
    void testSyncRowBurst()
    {
        ModelFixture f;
        // Both values are in milliseconds: the delay from queueing an item to its insertion, and
        // the least time between two insertions. Small values keep the test short.
        f.model->setSyncRowIntervals(10, 200);
        f.model->addSyncFileItemToActivityList(syncItem(1, SyncFileItem::Conflict));
        f.model->addSyncFileItemToActivityList(syncItem(2, SyncFileItem::Success));
        QSignalSpy inserted(f.model.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(f.model.get(), &QAbstractItemModel::rowsRemoved);
        // The names include non-Latin text, an emoji outside the basic plane, and one word in both
        // its composed and decomposed form. They must come back exactly as queued, so any
        // normalising on the way would show up below.
        const QStringList names = {QStringLiteral("Übersicht"), QStringLiteral("日本語"), QStringLiteral("été"),
                                   QStringLiteral("e\u0301te\u0301"), QStringLiteral("🎉")};
        constexpr int burst = 2000;
        constexpr int cap = 100;
        for (int i = 0; i < burst; ++i) {
            auto row = syncItem(100 + i, SyncFileItem::Success);
            row._file = names.at(i % names.size()) + QString::number(i);
            f.model->queueSyncFileItem(row);
        }
        // Queueing alone changes no row. The insertion waits for the event loop, which has not run
        // since the loop above started, so only the two rows added directly are there.
        QCOMPARE(f.model->rowCount(), 2);
        // Waits for the last queued item, whose id is 100 + 2000 - 1 = 2099. Items go in together,
        // so its arrival means the whole burst has been handled.
        QTRY_COMPARE(f.model->finalList().last()._id, 100 + burst - 1);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(removed.size(), 1);
        // The conflict row stays and does not count towards the limit. Of the 2001 files synced
        // without a problem, row 2 and the burst, the newest 100 stay, which are the ids 2000 to
        // 2099.
        QCOMPARE(f.model->rowCount(), 1 + cap);
        QCOMPARE(f.model->finalList().first()._id, 1);
        for (int i = burst - cap; i < burst; ++i) {
            // The index runs over rows 1 to 100: i = 1900 gives row 1 with id 2000, and i = 1999
            // gives row 100 with id 2099. This checks the order as well as the content.
            const Activity &row = f.model->finalList().at(1 + i - (burst - cap));
            QCOMPARE(row._id, 100 + i);
            QCOMPARE(row._file, names.at(i % names.size()) + QString::number(i));
        }

        // Rows added or removed meanwhile see the queued rows in place.
        const auto conflict = syncItem(5000, SyncFileItem::Conflict);
        f.model->queueSyncFileItem(conflict);
        // Adding a row directly first brings in what is queued. The conflict therefore lands at
        // 101 and the error behind it at 102, in the order in which they were reported, without
        // waiting for the timer.
        f.model->addErrorToActivityList(syncItem(5001, SyncFileItem::NormalError), ActivityListModel::ErrorType::SyncError);
        QCOMPARE(f.model->finalList().at(1 + cap)._id, 5000);
        QCOMPARE(f.model->finalList().last()._id, 5001);
        QVERIFY(f.model->hasSyncConflicts());
        f.model->queueSyncFileItem(syncItem(5002, SyncFileItem::Success));
        // The removal also brings in the queue first. Otherwise it would find no such row, and the
        // timer would insert the item afterwards, as a row that was already removed.
        f.model->removeActivityFromActivityList(syncItem(5002, SyncFileItem::Success));
        QCOMPARE(f.model->finalList().last()._id, 5001);

        // Removing the account drops what is still queued.
        f.model->queueSyncFileItem(syncItem(5003, SyncFileItem::Success));
        f.model->slotRemoveAccount();
        // The flush is called by hand, as the timer would do it. Were the queue still filled, the
        // row would appear now, in a list whose account is gone.
        f.model->slotFlushSyncFileItems();
        QCOMPARE(f.model->rowCount(), 0);
    }

    // While items keep coming, the list takes them in at most once per interval: each insertion
    // has the views build their shown rows anew.
    void testSyncRowsWhileItemsKeepComing()
    {
        ModelFixture f;
        // No delay for the first item, then an hour between insertions: long enough that, within
        // the test, the timer cannot insert a second time.
        f.model->setSyncRowIntervals(0, 60 * 60 * 1000);
        QSignalSpy inserted(f.model.get(), &QAbstractItemModel::rowsInserted);
        f.model->queueSyncFileItem(syncItem(1, SyncFileItem::Success));
        QTRY_COMPARE(f.model->rowCount(), 1);
        f.model->queueSyncFileItem(syncItem(2, SyncFileItem::Success));
        f.model->queueSyncFileItem(syncItem(3, SyncFileItem::Success));
        // Longer than the delay of 0, so a model that ignored the interval would have inserted
        // both items by now.
        QTest::qWait(100);
        QCOMPARE(f.model->rowCount(), 1);
        // Another kind of row takes the held ones with it.
        f.model->addErrorToActivityList(syncItem(4, SyncFileItem::NormalError), ActivityListModel::ErrorType::SyncError);
        QCOMPARE(f.model->rowCount(), 4);
        // One insertion for item 1, one for the held items 2 and 3 together, and one for the error
        // row itself.
        QCOMPARE(inserted.size(), 3);
    }

    void testErrorRows()
    {
        ModelFixture f;
        auto error = syncItem(1, SyncFileItem::NormalError);
        f.model->addErrorToActivityList(error, ActivityListModel::ErrorType::SyncError);
        QCOMPARE(f.model->errorActivities().size(), 1);

        // Never disconnected, or only just: no network error row. The account was connected
        // before the model was made; losing that connection counts.
        auto network = syncItem(2, SyncFileItem::NormalError);
        // The first attempt comes while connected and the second right after the loss of the
        // connection, before the delay has passed. Both are dropped, so the count stays at the one
        // sync error, which is not subject to the delay.
        f.model->addErrorToActivityList(network, ActivityListModel::ErrorType::NetworkError);
        f.state->setState(AccountState::Disconnected);
        f.model->addErrorToActivityList(network, ActivityListModel::ErrorType::NetworkError);
        QCOMPARE(f.model->rowCount(), 1);

        // The time since the disconnection is compared with this delay when an error comes in. The
        // short wait that follows makes sure that some time has passed, so that a delay of 0 is
        // really exceeded.
        f.model->setNetworkErrorDelay(0);
        QTest::qWait(5);
        Test::LogCapture log;
        f.model->addErrorToActivityList(network, ActivityListModel::ErrorType::NetworkError);
        QCOMPARE(f.model->rowCount(), 2);
        // The model replaces the subject of a network error with its own text; the row added here
        // had none.
        QCOMPARE(f.model->finalList().last()._subject, QStringLiteral("Network error occurred: client will retry syncing."));
        QVERIFY(log.hasWarning(QStringLiteral("Error successfully added to the notification list: ")));
        // The list of errors is ordered the other way round from the rows: the network error is
        // the last row but the first error.
        QCOMPARE(f.model->errorActivities().first()._id, 2); // newest first

        // Connected again: the timer stops, network errors are dropped.
        f.state->setState(AccountState::Connected);
        f.model->addErrorToActivityList(syncItem(3, SyncFileItem::NormalError), ActivityListModel::ErrorType::NetworkError);
        QCOMPARE(f.model->rowCount(), 2);

        // One removal has to clear the error from both places, the rows and the separate list of
        // errors. The network error with id 2 remains.
        f.model->removeActivityFromActivityList(error);
        QCOMPARE(f.model->errorActivities().size(), 1);
    }

    void testReplyMessageSent()
    {
        ModelFixture f;
        auto chat = notification(5, {"REPLY"});
        chat._accountName = f.account->displayName();
        f.model->addNotificationToActivityList(chat);
        QSignalSpy changed(f.model.get(), &QAbstractItemModel::dataChanged);
        f.model->setReplyMessageSent(0, QStringLiteral("on my way"));
        QCOMPARE(changed.size(), 1);
        // Only the one role is named, so a view refreshes the sent message and leaves the rest of
        // the row as it is.
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int> { ActivityListModel::TolviNotificationMessageSentRole });
        QCOMPARE(f.role(0, ActivityListModel::TolviNotificationMessageSentRole).toString(), QStringLiteral("on my way"));

        Test::LogCapture log;
        // Row 3 does not exist in a list of one. The model logs the index and the size, and
        // changes and signals nothing.
        f.model->setReplyMessageSent(3, QStringLiteral("lost"));
        QVERIFY(log.hasWarning(QStringLiteral("Couldn't trigger action on activity at index 3 / final list size: 1")));
        QCOMPARE(changed.size(), 1);
    }

    void testActionButtonsAndMenu_data()
    {
        QTest::addColumn<QString>("objectType");
        QTest::addColumn<QList<QByteArray>>("verbs");
        QTest::addColumn<QList<int>>("buttons"); // positions in the links
        QTest::addColumn<QList<int>>("menu");
        // Position 3 appears in both lists: buttons are drawn from the first four links, while the
        // menu begins at the fourth. With five links that gives buttons 0 to 3 and menu entries 3
        // and 4.
        QTest::newRow("five links") << "files" << QList<QByteArray> { "GET", "POST", "PUT", "GET", "POST" }
                                    << QList<int> { 0, 1, 2, 3 } << QList<int> { 3, 4 };
        QTest::newRow("delete skipped") << "files" << QList<QByteArray> { "DELETE", "POST" } << QList<int> { 1 }
                                        << QList<int> {};
        QTest::newRow("delete on remote share") << "remote_share" << QList<QByteArray> { "DELETE", "POST" }
                                                << QList<int> { 0, 1 } << QList<int> {};
        QTest::newRow("web skipped on chat") << "chat" << QList<QByteArray> { "WEB", "REPLY", "POST" }
                                             << QList<int> { 1, 2 } << QList<int> {};
        // The four links considered for buttons are counted before any is skipped. DELETE at 0
        // falls away, so three buttons are left, and the link at 4 does not move up but stays in
        // the menu.
        QTest::newRow("skipped make no room") << "files" << QList<QByteArray> { "DELETE", "GET", "GET", "GET", "GET" }
                                              << QList<int> { 1, 2, 3 } << QList<int> { 3, 4 };
    }

    void testActionButtonsAndMenu()
    {
        QFETCH(QString, objectType);
        QFETCH(QList<QByteArray>, verbs);
        QFETCH(QList<int>, buttons);
        QFETCH(QList<int>, menu);
        ModelFixture f;
        auto row = notification(1, verbs);
        row._objectType = objectType;
        row._accountName = f.account->displayName();
        f.model->addNotificationToActivityList(row);

        QList<int> buttonPositions;
        for (const auto &entry : f.role(0, ActivityListModel::ActionsLinksForActionButtonsRole).toList()) {
            const auto link = entry.value<ActivityLink>();
            // _actionIndex is the position in the row's full list of links, not among the buttons.
            // Since links can be skipped, the two differ: with DELETE and POST the only button has
            // the index 1. Triggering an action by the button's own position would pick the wrong
            // link.
            buttonPositions.append(link._actionIndex);
            QCOMPARE(link._verb, verbs.at(link._actionIndex));
            // REPLY is the one verb here that brings an icon, and it has the same image when
            // hovered; buttons of the other verbs have none.
            QCOMPARE(link._imageSource.isEmpty(), link._verb != "REPLY");
            if (link._verb == "REPLY") {
                QCOMPARE(link._imageSource, QStringLiteral("image://svgimage-custom-color/reply.svg/"));
                QCOMPARE(link._imageSourceHovered, link._imageSource);
            }
        }
        QCOMPARE(buttonPositions, buttons);
        QList<int> menuPositions;
        for (const auto &entry : f.role(0, ActivityListModel::ActionsLinksContextMenuRole).toList()) {
            const auto map = entry.toMap();
            // Menu entries are plain maps, unlike the button entries, but their index has the same
            // meaning. The label check works because notification() uses the verb as the label.
            menuPositions.append(map.value("actionIndex").toInt());
            QCOMPARE(map.value("label").toString(), QString::fromLatin1(verbs.at(menuPositions.last())));
        }
        QCOMPARE(menuPositions, menu);
        // The unfiltered role still gives every link, including those that neither buttons nor
        // menu show.
        QCOMPARE(f.role(0, ActivityListModel::ActionsLinksRole).toList().size(), verbs.size());
    }

    void testRowValues()
    {
        ModelFixture f;
        // Row 0 is a chat notification with an avatar and both kinds of subject. Row 1 below is a
        // server activity with a preview and only the plain subject, so between them the two rows
        // cover both sides of most choices the roles make.
        auto avatar = notification(1, {"GET"});
        avatar._accountName = f.account->displayName();
        avatar._tolviNotificationData._userAvatar = QStringLiteral("https://x/avatar.png");
        avatar._tolviNotificationData._conversationToken = QStringLiteral("tok");
        avatar._subjectDisplay = QStringLiteral("rich");
        avatar._subject = QStringLiteral("plain");
        avatar._dateTime = QDateTime::currentDateTime().addSecs(-120);
        f.model->addNotificationToActivityList(avatar);

        Activity preview;
        preview._type = Activity::ActivityType;
        preview._id = 2;
        preview._accountName = f.account->displayName();
        preview._icon = QStringLiteral("https://x/icon.svg");
        preview._subject = QStringLiteral("plain");
        preview._previews.append(PreviewData { QStringLiteral("https://x/p.png"), QStringLiteral("l"),
            QStringLiteral("image/png"), 9, QStringLiteral("files"), false, QStringLiteral("p.png") });
        // The method appends a row of any type it is given. What the row answers follows from its
        // _type, which is why ActionRole reads "Activity" here and not "File".
        f.model->addSyncFileItemToActivityList(preview);

        QCOMPARE(f.role(0, ActivityListModel::IconRole).toString(), QStringLiteral("image://svgimage-custom-color/tolvi-bordered.svg"));
        // The display subject wins when there is one. Row 1 has none and falls back to the plain
        // subject.
        QCOMPARE(f.role(0, ActivityListModel::ActionTextRole).toString(), QStringLiteral("rich"));
        QCOMPARE(f.role(0, ActivityListModel::ActionRole).toString(), QStringLiteral("Notification"));
        QCOMPARE(f.role(0, ActivityListModel::TolviNotificationConversationTokenRole).toString(), QStringLiteral("tok"));
        QCOMPARE(f.role(0, ActivityListModel::DismissableRole).toBool(), true);
        QCOMPARE(f.role(0, ActivityListModel::ActivityIndexRole).toInt(), 0);
        QCOMPARE(f.role(0, ActivityListModel::PointInTimeRole).toString(), QStringLiteral("2min"));
        QCOMPARE(f.role(0, ActivityListModel::AccountConnectedRole).toBool(), true);
        QCOMPARE(f.role(0, ActivityListModel::AccountRole).toString(), f.account->displayName());
        const auto avatarThumbnail = f.role(0, ActivityListModel::ThumbnailRole).toMap();
        // The avatar's address is handed out as it is, while icon and preview addresses of row 1
        // get the prefix of the tray's image provider. The isUserAvatar flag lets the view tell
        // the two kinds apart.
        QCOMPARE(avatarThumbnail.value("source").toString(), QStringLiteral("https://x/avatar.png"));
        QCOMPARE(avatarThumbnail.value("isUserAvatar").toBool(), true);
        QCOMPARE(avatarThumbnail.value("isMimeTypeIcon").toBool(), false);

        QCOMPARE(f.role(1, ActivityListModel::IconRole).toString(), QStringLiteral("image://tray-image-provider/https://x/icon.svg"));
        QCOMPARE(f.role(1, ActivityListModel::ActionTextRole).toString(), QStringLiteral("plain"));
        QCOMPARE(f.role(1, ActivityListModel::ActionRole).toString(), QStringLiteral("Activity"));
        QCOMPARE(f.role(1, ActivityListModel::DismissableRole).toBool(), false);
        const auto thumbnail = f.role(1, ActivityListModel::ThumbnailRole).toMap();
        QCOMPARE(thumbnail.value("source").toString(), QStringLiteral("image://tray-image-provider/https://x/p.png"));
        QCOMPARE(thumbnail.value("fileId").toInt(), 9);
        QCOMPARE(thumbnail.value("mimeType").toString(), QStringLiteral("image/png"));
        QCOMPARE(thumbnail.value("filename").toString(), QStringLiteral("p.png"));
        QCOMPARE(thumbnail.value("isUserAvatar").toBool(), false);
        // No local file: no paths and no file-details button.
        QCOMPARE(f.role(1, ActivityListModel::PathRole).toString(), QString());
        QCOMPARE(f.role(1, ActivityListModel::DisplayPathRole).toString(), QString());
        QCOMPARE(f.role(1, ActivityListModel::DisplayLocationRole).toString(), QString());
        QCOMPARE(f.role(1, ActivityListModel::ShowFileDetailsRole).toBool(), false);
        // Here the answer is an invalid value rather than false or an empty string, as it is for
        // an unknown role and for a row beyond the end.
        QVERIFY(!f.role(1, ActivityListModel::ShareableRole).isValid());
        QVERIFY(!f.role(1, 999).isValid());
        QVERIFY(!f.model->data(f.model->index(5), ActivityListModel::IconRole).isValid());

        // Rows of an account the manager does not know answer nothing.
        auto stranger = notification(3);
        stranger._accountName = QStringLiteral("nobody");
        f.model->addNotificationToActivityList(stranger);
        QVERIFY(!f.role(2, ActivityListModel::ActionTextRole).isValid());

        const auto names = f.model->roleNames();
        // Both roles are answered by data(), as checked above, but have no name, so C++ code can
        // read them while QML delegates cannot.
        QVERIFY(!names.contains(ActivityListModel::AccountRole));
        QVERIFY(!names.contains(ActivityListModel::AccountConnectedRole));
        // The numbers are fixed on purpose: Qt::UserRole is 256, so 257 is the first role of the
        // model. A role inserted in the middle of the enum would shift the later ones and show up
        // at 288.
        QCOMPARE(names.value(257), QByteArray("icon"));
        QCOMPARE(names.value(288), QByteArray("serverHasIntegration"));
        // The names of Qt's standard roles have to be kept when the model adds its own to them.
        QCOMPARE(names.value(Qt::DisplayRole), QByteArray("display"));
    }

    // The icon of a synced file's row by its state, drawn in the mode's icon colour: it reads on
    // the tray's background, and a switch of the mode gives the rows their icons of the other mode.
    void testSyncItemIcons_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("eventType");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("icon");
        // Builds the address the model should return: the icon file followed by the colour of the
        // mode, light blue on dark and dark blue on light. The colour is part of the address, so
        // another mode means another address, and views load the icon again.
        const auto state = [](const char *file, bool dark) {
            return QStringLiteral("image://svgimage-custom-color/vel/%1/%2").arg(QLatin1String(file), dark ? "#5FA8E0" : "#003D8F");
        };
        QTest::newRow("error") << int(SyncFileItem::NormalError) << "" << false << state("vel-syncstate-error.svg", false);
        QTest::newRow("blacklisted dark") << int(SyncFileItem::BlacklistedError) << "" << true
                                          << state("vel-syncstate-error.svg", true);
        QTest::newRow("ignored dark") << int(SyncFileItem::FileIgnored) << "" << true << state("vel-info.svg", true);
        QTest::newRow("conflict") << int(SyncFileItem::Conflict) << "" << false << state("vel-syncstate-warning.svg", false);
        QTest::newRow("conflict dark") << int(SyncFileItem::Conflict) << "" << true << state("vel-syncstate-warning.svg", true);
        // For errors, ignored files and conflicts the status picks the icon and the event type is
        // left empty. For Success and NoStatus the event type decides: created, deleted or
        // changed.
        QTest::newRow("created light") << int(SyncFileItem::Success) << "file_created" << false
                                       << "image://svgimage-custom-color/vel/vel-darkPlus.svg/#003D8F";
        QTest::newRow("deleted dark") << int(SyncFileItem::Success) << "file_deleted" << true
                                      << "image://svgimage-custom-color/vel/vel-activityDelete.svg/#5FA8E0";
        QTest::newRow("changed") << int(SyncFileItem::NoStatus) << "file_changed" << false
                                 << "image://svgimage-custom-color/vel/vel-refresh.svg/#003D8F";
    }

    void testSyncItemIcons()
    {
        QFETCH(int, status);
        QFETCH(QString, eventType);
        QFETCH(bool, dark);
        QFETCH(QString, icon);
        ModelFixture f;
        // The mode is shared by all tests, and a failing check leaves the function early, so the
        // guard puts the light mode back in either case. Being declared after the fixture, it runs
        // while the model still exists.
        const auto light = qScopeGuard([] { Test::setDarkMode(false); });
        Test::setDarkMode(dark);
        auto item = syncItem(1, SyncFileItem::Status(status));
        item._eventType = eventType;
        item._accountName = f.account->displayName();
        f.model->addSyncFileItemToActivityList(item);
        QCOMPARE(f.role(0, ActivityListModel::IconRole).toString(), icon);
        QCOMPARE(f.role(0, ActivityListModel::ActionRole).toString(), QStringLiteral("File"));

        QSignalSpy changed(f.model.get(), &QAbstractItemModel::dataChanged);
        // Starts with the opposite mode, so that both steps are real changes: away from the mode
        // of the row and back to it.
        for (const bool mode : {!dark, dark}) {
            Test::setDarkMode(mode);
            QVERIFY(!changed.isEmpty());
            // The signal has to name the icon role and to come within the switch itself, as the
            // event loop is not run in between.
            QVERIFY(changed.takeLast().at(2).value<QList<int>>().contains(ActivityListModel::IconRole));
            const auto shown = f.role(0, ActivityListModel::IconRole).toString();
            // The address equals the expected one in the row's own mode and must differ from it in
            // the other, which catches an icon whose colour does not follow the mode.
            QCOMPARE(shown == icon, mode == dark);
            // The theme is asked after the switch, so icon and background belong to the same mode.
            const auto contrast = Test::iconContrast(QUrl(shown), QColor(VarentaTheme().trayBackgroundColor()));
            QVERIFY2(contrast >= 3, qPrintable(QStringLiteral("%1 for %2").arg(contrast).arg(shown)));
        }
    }

    // checkedLocalPath takes the path relative to the sync folder, the full local path and the
    // folder. It returns the local path if all its conditions hold, otherwise an empty string.
    void testCheckedLocalPath()
    {
        Test::TemporaryTree tree;
        QDir root(tree.path());
        QVERIFY(root.mkpath(QStringLiteral("sync/docs")));
        QVERIFY(root.mkpath(QStringLiteral("outside")));
        // Both # and ? are allowed in file names but have a meaning in URLs, so the path would be
        // cut short if it were handled as a URL on the way.
        QFile inside(root.filePath(QStringLiteral("sync/docs/a#b?.txt")));
        QVERIFY(inside.open(QIODevice::WriteOnly));
        QFile secret(root.filePath(QStringLiteral("outside/secret.txt")));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        // The link lies inside the sync folder but leads out of it. Comparing path texts alone
        // would accept what is behind it, so the path has to be resolved first.
        QVERIFY(QFile::link(root.filePath(QStringLiteral("outside")), root.filePath(QStringLiteral("sync/link"))));
        const QString folder = root.filePath(QStringLiteral("sync"));

        QCOMPARE(ActivityListModel::checkedLocalPath(QStringLiteral("/docs/a#b?.txt"), inside.fileName(), folder),
                 inside.fileName());
        // The path leads to the existing file outside, so the refusal is due to where it leads and
        // not to a missing file.
        QCOMPARE(ActivityListModel::checkedLocalPath(QStringLiteral("/docs/../../outside/secret.txt"),
                                                     folder + QStringLiteral("/docs/../../outside/secret.txt"), folder),
                 QString());
        // The local path is the same valid one as in the first check. Only the relative path
        // differs, by a "." segment, so that argument is examined on its own account.
        QCOMPARE(ActivityListModel::checkedLocalPath(QStringLiteral("/./docs/a#b?.txt"), inside.fileName(), folder),
                 QString());
        QCOMPARE(ActivityListModel::checkedLocalPath(QStringLiteral("/link/secret.txt"),
                                                     folder + QStringLiteral("/link/secret.txt"), folder),
                 QString());
        // The path lies properly within the folder, but nothing exists there, which also gives an
        // empty result.
        QCOMPARE(ActivityListModel::checkedLocalPath(QStringLiteral("/docs/missing"), folder + QStringLiteral("/docs/missing"),
                                                     folder),
                 QString());
        // A folder that merely starts with the sync folder's name is outside it.
        QVERIFY(root.mkpath(QStringLiteral("sync2")));
        QFile sibling(root.filePath(QStringLiteral("sync2/x")));
        QVERIFY(sibling.open(QIODevice::WriteOnly));
        // The path of the folder, ending in "sync", is a prefix of the path ending in "sync2/x",
        // so the comparison has to include the separator after the folder's name.
        QCOMPARE(ActivityListModel::checkedLocalPath(QStringLiteral("/x"), sibling.fileName(), folder), QString());
    }
};

// Supplies main() with the application object and runs the private slots as tests. The class with
// Q_OBJECT is defined in this source file, so its moc output has to be included after it.
QTEST_MAIN(TestActivityListModel)
#include "tst_activitylistmodel.moc"
