// The sorting proxy of the activity views, and the file activity list.
#include "account.h"
#include "accountmanager.h"
#include "accountserverfixture.h"
#include "accountstate.h"
#include "fileactivitylistmodel.h"
#include "folderfixture.h"
#include "guitestsupport.h"
#include "inmemorykeychainstore.h"
#include "logcapture.h"
#include "tray/activitylistmodel.h"
#include "tray/sortedactivitylistmodel.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;

namespace {

// The age in minutes becomes a past UTC time: 5 calls addSecs(-300), so a larger minutesAgo means
// an older row and 0 means now.
Activity row(const QString &name, Activity::Type type, int minutesAgo)
{
    // The counter lives for the whole process, so no two rows of a run share an id, not even rows
    // of different test methods.
    static qint64 nextId = 1;
    Activity activity;
    activity._type = type;
    activity._id = nextId++;
    activity._subject = name;
    activity._dateTime = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
    return activity;
}

// Takes its activity by value, so the caller's row stays without the link; calling it on its own
// result would append a second link.
Activity withVerb(Activity activity, const QByteArray &verb)
{
    ActivityLink link;
    link._verb = verb;
    activity._links.append(link);
    return activity;
}

// An activity of the server's stream on the file with the id, ageSeconds old.
QJsonObject fileActivity(qint64 id, int fileId, qint64 ageSeconds)
{
    return {{"activity_id", id}, {"type", "file_changed"}, {"object_type", "files"}, {"object_id", fileId},
            {"object_name", "/a.txt"}, {"subject", QStringLiteral("change %1").arg(id)}, {"user", "bob"},
            {"age", ageSeconds}};
}

// Hands rows in as the tray's user does, through a model without an account state.
QStringList sortedSubjects(const ActivityList &rows)
{
    // The order of declaration matters: locals go in reverse, so the tester goes first, then the
    // proxy, then the source, and none of them outlives the model it watches.
    ActivityListModel source;
    SortedActivityListModel sorted;
    // Attached before the source is set, the tester also checks the signals of the model change
    // and of the insertions that follow, and reports a breach as a test failure.
    QAbstractItemModelTester tester(&sorted, QAbstractItemModelTester::FailureReportingMode::QtTest);
    sorted.setSourceModel(&source);
    // Rows arrive once the proxy is already connected, so the result shows that it places rows as
    // they are inserted, not just that it sorts a full model once.
    for (const auto &activity : rows) {
        source.addSyncFileItemToActivityList(activity);
    }
    QStringList subjects;
    for (int i = 0; i < sorted.rowCount(); ++i) {
        subjects << sorted.index(i, 0).data(ActivityListModel::ActionTextRole).toString();
    }
    return subjects;
}

} // namespace

// The order is tested in two ways: testOrder reads finished lists through sortedSubjects, and
// testOrderIsStrict calls the comparison itself on pairs of rows. The remaining methods cover a
// proxy whose source changes underneath it, and a file's list loaded from a test server.
class TestSortedActivityListModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Test::isolateGuiUserFolders(); }

    void testOrder_data()
    {
        QTest::addColumn<ActivityList>("rows");
        QTest::addColumn<QStringList>("expected");

        // The failed run is older, 5 minutes against 1, so sorting by time alone would put it
        // second; only the status can bring it to the front. The item rows below are built the
        // same way.
        auto syncError = row("sync error", Activity::SyncResultType, 5);
        syncError._syncResultStatus = SyncResult::Error;
        auto syncOk = row("sync ok", Activity::SyncResultType, 1);
        syncOk._syncResultStatus = SyncResult::Success;
        QTest::newRow("failed sync run first") << ActivityList { syncOk, syncError } << QStringList { "sync error", "sync ok" };

        auto itemError = row("item error", Activity::SyncFileItemType, 5);
        itemError._syncFileItemStatus = SyncFileItem::NormalError;
        auto itemOk = row("item ok", Activity::SyncFileItemType, 1);
        itemOk._syncFileItemStatus = SyncFileItem::Success;
        QTest::newRow("unclean item first") << ActivityList { itemOk, itemError } << QStringList { "item error", "item ok" };

        // An hour separates the two rows, so the POST link and the notification type have to
        // outweigh the age.
        QTest::newRow("post before newer plain")
            << ActivityList { row("plain", Activity::ActivityType, 1),
                              withVerb(row("post", Activity::NotificationType, 60), "POST") }
            << QStringList { "post", "plain" };
        // The rows go in newest first, at 1, 2, 3 and 4 minutes, and must come out exactly
        // reversed. A comparison that ignored the verbs would leave delete in front.
        QTest::newRow("link verbs in order")
            << ActivityList { withVerb(row("delete", Activity::NotificationType, 1), "DELETE"),
                              withVerb(row("web", Activity::NotificationType, 2), "WEB"),
                              withVerb(row("reply", Activity::NotificationType, 3), "REPLY"),
                              withVerb(row("post", Activity::NotificationType, 4), "POST") }
            << QStringList { "post", "reply", "web", "delete" };

        // Both rows have the same type, and the security row is 49 minutes older, so the event
        // type alone has to lift it.
        auto security = row("security", Activity::ActivityType, 50);
        security._eventType = QStringLiteral("security");
        QTest::newRow("security first") << ActivityList { row("plain", Activity::ActivityType, 1), security }
                                        << QStringList { "security", "plain" };
        // The notification is the oldest row at 90 minutes and still leads, so type comes before
        // time; within one type, 2 minutes comes before 30.
        QTest::newRow("types then newest first")
            << ActivityList { row("old activity", Activity::ActivityType, 30), row("new activity", Activity::ActivityType, 2),
                              row("notification", Activity::NotificationType, 90) }
            << QStringList { "notification", "new activity", "old activity" };
        // Both placeholders have age 0 and "more" is added first, so neither time nor order of
        // insertion can explain why one ends up on top and the other at the bottom.
        QTest::newRow("placeholders at both ends")
            << ActivityList { row("more", Activity::DummyMoreActivitiesAvailableType, 0),
                              withVerb(row("post", Activity::NotificationType, 4), "POST"),
                              row("fetching", Activity::DummyFetchingActivityType, 0),
                              row("plain", Activity::ActivityType, 1) }
            << QStringList { "fetching", "post", "plain", "more" };
    }

    void testOrder()
    {
        QFETCH(ActivityList, rows);
        QFETCH(QStringList, expected);
        QCOMPARE(sortedSubjects(rows), expected);
    }

    // Judging the left row alone made a placeholder sort before itself and both before and
    // after another row; the order must be strict whatever the rows are.
    void testOrderIsStrict()
    {
        // The using-declaration makes lessThan callable from outside the class, so the test can
        // ask about any pair of source rows without going through a sort.
        struct Probe : SortedActivityListModel
        {
            using SortedActivityListModel::lessThan;
        };
        ActivityListModel source;
        Probe sorted;
        sorted.setSourceModel(&source);
        // Each placeholder type appears twice with different ages, because a comparison that looks
        // at the type of one side only goes wrong when two rows of that type meet.
        ActivityList rows { row("fetching", Activity::DummyFetchingActivityType, 0),
                            row("fetching 2", Activity::DummyFetchingActivityType, 3),
                            row("more", Activity::DummyMoreActivitiesAvailableType, 0),
                            row("more 2", Activity::DummyMoreActivitiesAvailableType, 9),
                            withVerb(row("post", Activity::NotificationType, 4), "POST"),
                            row("plain", Activity::ActivityType, 1) };
        for (const auto &activity : rows) {
            source.addSyncFileItemToActivityList(activity);
        }
        auto *probe = &sorted;
        for (int i = 0; i < source.rowCount(); ++i) {
            const QModelIndex a = source.index(i);
            // A row must not sort before itself; sorting algorithms rely on this and may misplace
            // rows if it fails.
            QVERIFY2(!probe->lessThan(a, a), qPrintable(rows.at(i)._subject));
            for (int j = 0; j < source.rowCount(); ++j) {
                const QModelIndex b = source.index(j);
                // At most one of the two directions may hold. Both may be false, which makes the
                // rows equal. Six rows give 36 ordered pairs, so each pair is seen from both
                // sides.
                QVERIFY2(!(probe->lessThan(a, b) && probe->lessThan(b, a)),
                         qPrintable(rows.at(i)._subject + u'/' + rows.at(j)._subject));
            }
        }
        // An invalid left index must yield false instead of being read as a row.
        QVERIFY(!probe->lessThan({}, source.index(0)));
        // Two rows of one placeholder type fall back to newest first: "fetching" at age 0 leads
        // "fetching 2" at 3 minutes, and "more 2" at 9 minutes ends up behind "more", at index 5
        // of six rows.
        QCOMPARE(sorted.index(0, 0).data(ActivityListModel::ActionTextRole).toString(), QStringLiteral("fetching"));
        QCOMPARE(sorted.index(5, 0).data(ActivityListModel::ActionTextRole).toString(), QStringLiteral("more 2"));
    }

    void testSortsAsRowsComeAndGo()
    {
        ActivityListModel source;
        SortedActivityListModel sorted;
        QAbstractItemModelTester tester(&sorted, QAbstractItemModelTester::FailureReportingMode::QtTest);
        sorted.setSourceModel(&source);
        // bounded(7) yields 0 to 6 for the type and bounded(1000) yields 0 to 999 minutes. The
        // values differ from run to run, so the method compares only row counts and leaves the
        // consistency of the model to the tester.
        for (int i = 0; i < 40; ++i) {
            auto activity = row(QStringLiteral("r%1").arg(i), Activity::Type(QRandomGenerator::global()->bounded(7)),
                                QRandomGenerator::global()->bounded(1000));
            // Rows 0, 5, 10 up to 35 get a link, eight of the forty, so rows with and without a
            // verb mix under random types.
            if (i % 5 == 0) {
                activity = withVerb(activity, "POST");
            }
            source.addSyncFileItemToActivityList(activity);
        }
        source.removeActivityFromActivityList(3);
        QCOMPARE(sorted.rowCount(), 39);
        // Forgetting the account drops every row from the views too.
        source.slotRemoveAccount();
        QCOMPARE(sorted.rowCount(), 0);
        // The emptied source has to stay usable, and the proxy must still follow it.
        source.addSyncFileItemToActivityList(row(QStringLiteral("again"), Activity::ActivityType, 1));
        QCOMPARE(sorted.rowCount(), 1);
    }

    void testFileActivityListLoad()
    {
        // Connected, the account asks its server for the navigation apps; removed, it clears
        // its secrets from the keychain.
        Test::AccountServerFixture server;
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        Test::InMemoryKeychainStore keychain;
        const AccountPtr account = server.account;
        auto *state = AccountManager::instance()->addAccount(account);
        state->setState(AccountState::Connected);

        FileActivityListModel model;
        // The spy exists before the first setLocalPath, so the count of 1 checked below covers
        // both calls: the first changes the path, the second repeats it and must not signal.
        QSignalSpy pathChanged(&model, &FileActivityListModel::localPathChanged);
        Test::LogCapture log;
        model.setLocalPath(QStringLiteral("/nowhere/a.txt")); // no account yet: nothing loads
        QVERIFY(!log.hasWarning(QStringLiteral("Invalid folder")));
        // Setting the account makes up for the load that the earlier setLocalPath could not do.
        // The path lies in no sync folder, hence the warning.
        model.setAccountState(state);
        QVERIFY(log.hasWarning(QStringLiteral("Invalid folder for localPath: \"/nowhere/a.txt\" will not load activity list model.")));
        // Without clearing, the warning of the previous step would still be found and the next
        // check would fail.
        log.clear();
        model.setLocalPath(QStringLiteral("/nowhere/a.txt"));
        QVERIFY(!log.hasWarning(QStringLiteral("Invalid folder")));
        QCOMPARE(pathChanged.size(), 1);
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.isCurrentlyFetching());

        // Rows of a file list offer no actions and no file details.
        Activity activity = withVerb(row("a", Activity::ActivityType, 1), "POST");
        activity._accountName = account->displayName();
        activity._objectType = QStringLiteral("files");
        model.addSyncFileItemToActivityList(activity);
        QCOMPARE(model.index(0).data(ActivityListModel::DisplayActions).toBool(), false);
        QCOMPARE(model.index(0).data(ActivityListModel::ShowFileDetailsRole).toBool(), false);

        // A synced file's list comes in one page, oldest first, and keeps what is older than
        // 30 days: the tray's stream would stop at the first such activity.
        const auto folderMan = Test::setUpFolderProcess();
        QTemporaryDir root;
        Folder *folder = Test::addManagedFolder(state, root.path(), QStringLiteral("docs"), QStringLiteral("/"));
        QVERIFY(folder);
        auto record = Test::syncedRecord(QStringLiteral("a.txt"), VorelEnums::ItemTypeFile);
        // The number in this id, 42, matches the object_id of activities 3 and 1 below; activity 2
        // carries 7 and must stay out of the list.
        record._fileId = "00000042oc";
        QVERIFY(folder->journalDb()->setFileRecord(record));
        const qint64 day = 24 * 60 * 60;
        // The server's activities are switched on before its capabilities are copied; the other
        // way round, the account would hold a copy made without them.
        server.server.state().setActivitiesEnabled(true);
        account->setCapabilities(server.server.state().capabilities().toVariantMap());
        // The server lists newest first. Activity 1 is 40 * 86400 = 3456000 seconds old, past the
        // 30 days, so the expected result is change 1 and then change 3.
        server.server.state().setActivities(QStringLiteral("alice"),
                                             {fileActivity(3, 42, 60), fileActivity(2, 7, 120), fileActivity(1, 42, 40 * day)});
        FileActivityListModel fileList;
        fileList.setAccountState(state);
        fileList.setLocalPath(folder->cleanPath() + QStringLiteral("/a.txt"));
        // Both conditions are needed: isCurrentlyFetching is also false before a fetch has begun,
        // and rows alone do not show that it has ended. The macro keeps the event loop running
        // while it waits, up to 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(fileList.rowCount() > 0 && !fileList.isCurrentlyFetching(), 20000);
        QStringList subjects;
        for (const auto &activity : fileList.finalList()) {
            subjects << activity._subject;
        }
        QCOMPARE(subjects, (QStringList {QStringLiteral("change 1"), QStringLiteral("change 3")}));
        // Done while the server and the keychain still exist, since both are locals that go when
        // the method returns.
        AccountManager::instance()->deleteAccount(state);
    }
};

QTEST_MAIN(TestSortedActivityListModel)
#include "tst_sortedactivitylistmodel.moc"
