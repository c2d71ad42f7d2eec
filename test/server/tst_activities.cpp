// The activity API of the test server: paging by "since" and "limit", the filter for one
// object, ages turned into dates, and fixtures for the program.
#include "httptestclient.h"
#include "programrunner.h"
#include "serverfixture.h"
#include "testutils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace TDC::TestServer;

namespace {
// A missing level, or a body that is not JSON, turns into an empty array here, so an error reply
// looks like "no activities". Tests that expect an empty list therefore check the status as well.
QJsonArray ocsArray(const HttpTestClient::Reply &reply)
{
    return QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
}

// Keeps the order of the reply, so comparing the result checks the sorting as well as the
// selection.
QList<qint64> ids(const QJsonArray &activities)
{
    QList<qint64> result;
    for (const auto &activity : activities) {
        result.append(activity.toObject().value(QStringLiteral("activity_id")).toInteger());
    }
    return result;
}

// Ids 10 down to 1, each on the file with its own id; id 4 is 40 days old, with two previews.
QJsonArray tenActivities()
{
    QJsonArray activities;
    for (int id = 10; id >= 1; --id) {
        // Odd ids are of type "files", even ones "calendar", and object_id is the remainder of id
        // / 3. So "files" with object 1 fits ids 1 and 7 (4 and 10 are even), and "calendar" with
        // object 2 fits ids 2 and 8. The rows of filter_data() depend on this.
        QJsonObject activity { { "activity_id", id }, { "object_type", id % 2 ? "files" : "calendar" },
            { "object_id", id % 3 }, { "subject", QStringLiteral("s%1").arg(id) } };
        // The one entry with an age in seconds (3456000) in place of a datetime. Its first preview
        // is a server path and its second a full URL, so agesAndPreviews() sees both cases.
        if (id == 4) {
            activity.insert(QStringLiteral("age"), 40 * 24 * 3600);
            activity.insert(QStringLiteral("icon"), QStringLiteral("/icons/change.svg"));
            activity.insert(QStringLiteral("previews"),
                QJsonArray { QJsonObject { { "source", "/remote.php/dav/files/alice/p.png" } },
                    QJsonObject { { "source", "https://other.example/p.png" }, { "mimeType", "image/png" } } });
        } else {
            activity.insert(QStringLiteral("datetime"), QStringLiteral("2026-12-01T10:00:00+00:00"));
        }
        activities.append(activity);
    }
    return activities;
}
} // namespace

// Qt Test calls init() and cleanup() around every test function and every data row, so the fixture
// is started and stopped for each row.
class TestActivities : public QObject
{
    Q_OBJECT

private:
    ServerFixture _fixture;

private slots:
    void init() { QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString())); }

    void cleanup() { _fixture.stop(); }

    void paging_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QList<qint64>>("expected");
        QTest::newRow("from the first") << QByteArray("since=0&limit=3") << QList<qint64> { 10, 9, 8 };
        // "since" is the last id already seen and is itself left out: after 8 come 7, 6 and 5.
        QTest::newRow("after since") << QByteArray("since=8&limit=3") << QList<qint64> { 7, 6, 5 };
        QTest::newRow("last page short") << QByteArray("since=3&limit=5") << QList<qint64> { 2, 1 };
        // Id 1 is the oldest, so nothing follows it.
        QTest::newRow("past the end") << QByteArray("since=1&limit=5") << QList<qint64> {};
        // An id that is not in the list gives an empty page, not the first one.
        QTest::newRow("unknown since") << QByteArray("since=77") << QList<qint64> {};
        QTest::newRow("default limit") << QByteArray("") << QList<qint64> { 10, 9, 8, 7, 6, 5, 4, 3, 2, 1 };
    }

    void paging()
    {
        QFETCH(QByteArray, query);
        QFETCH(QList<qint64>, expected);
        _fixture.state().setActivities(QStringLiteral("alice"), tenActivities());
        const auto reply = _fixture.client().request("GET",
            "/ocs/v2.php/apps/activity/api/v2/activity?format=json&previews=true&" + query, {},
            { { "OCS-APIREQUEST", "true" } });
        // Holds for the empty pages too: they are answered with 200 and an empty array.
        QCOMPARE(reply.status, 200);
        // Checks the raw bytes because parsing loses the order of members: "meta" has to come
        // before "data". A QJsonObject sorts its keys, so one written out whole would put "data"
        // first.
        QVERIFY(reply.body.startsWith("{\"ocs\":{\"meta\":{"));
        QCOMPARE(ids(ocsArray(reply)), expected);
    }

    // Ages become dates; icons and previews given as server paths are sent as this server's URLs.
    void agesAndPreviews()
    {
        _fixture.state().setActivities(QStringLiteral("alice"), tenActivities());
        // Of the ids after 5, a limit of 1 leaves just id 4, the entry with the age.
        const auto activities = ocsArray(_fixture.client().request("GET", "/ocs/v2.php/apps/activity/api/v2/activity?format=json&since=5&limit=1"));
        QCOMPARE(activities.size(), 1);
        const QJsonObject old = activities.first().toObject();
        QVERIFY(!old.contains(QStringLiteral("age")));
        const QDateTime date = QDateTime::fromString(old.value(QStringLiteral("datetime")).toString(), Qt::ISODate);
        // The date has to lie 40 days in the past; a date 40 days ahead would give a negative
        // secsTo() and fail. The 60 seconds allow for the time between the server's clock reading
        // and this one.
        QVERIFY(qAbs(date.secsTo(QDateTime::currentDateTimeUtc()) - 40 * 24 * 3600) < 60);
        QCOMPARE(old.value(QStringLiteral("icon")).toString(), _fixture.server().url().toString() + QStringLiteral("/icons/change.svg"));
        const QJsonArray previews = old.value(QStringLiteral("previews")).toArray();
        QCOMPARE(previews.size(), 2);
        QCOMPARE(previews.at(0)[QStringLiteral("source")].toString(),
            _fixture.server().url().toString() + QStringLiteral("/remote.php/dav/files/alice/p.png"));
        // A full URL must come back untouched and with its mimeType, so the whole object is
        // compared. The outer parentheses keep the commas inside the braces from splitting the
        // macro's arguments.
        QCOMPARE(previews.at(1).toObject(),
            (QJsonObject { { "source", "https://other.example/p.png" }, { "mimeType", "image/png" } }));
    }

    void filter_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QList<qint64>>("expected");
        // Without "sort" the higher id comes first; the next row asks for the same two in reverse.
        QTest::newRow("newest first") << QByteArray("object_type=files&object_id=1") << QList<qint64> { 7, 1 };
        QTest::newRow("ascending") << QByteArray("object_type=files&object_id=1&sort=asc") << QList<qint64> { 1, 7 };
        QTest::newRow("other type") << QByteArray("object_type=calendar&object_id=2&sort=asc") << QList<qint64> { 2, 8 };
        // An object without activities is no error: filter() expects 200 for this row too.
        QTest::newRow("none") << QByteArray("object_type=files&object_id=99") << QList<qint64> {};
    }

    void filter()
    {
        QFETCH(QByteArray, query);
        QFETCH(QList<qint64>, expected);
        _fixture.state().setActivities(QStringLiteral("alice"), tenActivities());
        const auto reply
            = _fixture.client().request("GET", "/ocs/v2.php/apps/activity/api/v2/activity/filter?format=json&" + query);
        QCOMPARE(reply.status, 200);
        QCOMPARE(ids(ocsArray(reply)), expected);
    }

    void errorsAndCapability()
    {
        // This client is made without a user, so the request carries no login and is refused.
        QCOMPARE(HttpTestClient(_fixture.server().port()).request("GET", "/ocs/v2.php/apps/activity/api/v2/activity").status, 401);
        // A method the API does not know is answered like an unknown path, with 404 and not 405.
        QCOMPARE(_fixture.client().request("PUT", "/ocs/v2.php/apps/activity/api/v2/activity?format=json").status, 404);
        QCOMPARE(_fixture.client().request("GET", "/ocs/v2.php/apps/activity/api/v2/activity/nothing?format=json").status, 404);
        QVERIFY(!_fixture.state().capabilities().contains(QStringLiteral("activity")));
        // The app shows in the capabilities and, after the others, among the navigation apps.
        const QJsonObject files { { "id", "files" }, { "name", "Files" }, { "href", "https://cloud.example/apps/files/" } };
        // Gives the list one app before the activity app is switched on, so the checks below can
        // tell that the new entry is added at the end and leaves the first unchanged.
        _fixture.state().setNavigationApps({ files });
        // Sends a new request on each call, so it shows the state at that moment and serves both
        // before and after switching off.
        const auto navigationApps = [this] {
            return ocsArray(_fixture.client().request("GET", "/ocs/v2.php/core/navigation/apps?absolute=true&format=json"));
        };
        _fixture.state().setActivitiesEnabled(true);
        QVERIFY(_fixture.state().capabilities().value(QStringLiteral("activity")).toObject().contains(QStringLiteral("apiv2")));
        const QJsonArray apps = navigationApps();
        QCOMPARE(apps.size(), 2);
        QCOMPARE(apps.first().toObject(), files);
        QCOMPARE(apps.last().toObject().value("id").toString(), QStringLiteral("activity"));
        QCOMPARE(apps.last().toObject().value("href").toString(),
                 _fixture.state().baseUrl().toString() + QStringLiteral("/apps/activity/"));
        // Switching off has to undo both effects: the capability goes, and the navigation list is
        // back to the one app set above.
        _fixture.state().setActivitiesEnabled(false);
        QVERIFY(!_fixture.state().capabilities().contains(QStringLiteral("activity")));
        QCOMPARE(navigationApps(), QJsonArray { files });
    }

    void programFixtures()
    {
        // Declared before the program so that it is destroyed after it: the folder is still there
        // while the program shuts down.
        TDC::Test::TemporaryTree root;
        const QJsonObject fixtures { { "activities", QJsonObject { { "alice", tenActivities() } } } };
        QVERIFY(TDC::Test::writeFile(root.path(), QStringLiteral("fixtures.json"), QJsonDocument(fixtures).toJson()));
        ProgramRunner program;
        QVERIFY2(program.start({ QStringLiteral("--root"), root.filePath(QStringLiteral("data")), QStringLiteral("--user"),
                     QStringLiteral("alice:x"), QStringLiteral("--fixtures"), root.filePath(QStringLiteral("fixtures.json")) }),
            qPrintable(program.firstLines()));
        // User and password have to match the "alice:x" given on the command line; the port is
        // taken from the URL the program reports.
        HttpTestClient client(quint16(program.url().port()), "alice", "x");
        QCOMPARE(ids(ocsArray(client.request("GET", "/ocs/v2.php/apps/activity/api/v2/activity?format=json&limit=2"))),
            (QList<qint64> { 10, 9 }));
        // Nothing here enables the activity app explicitly, so the "activities" fixtures alone
        // have to make the capability appear.
        const auto capabilities = client.request("GET", "/ocs/v2.php/cloud/capabilities?format=json");
        QVERIFY(capabilities.body.contains("\"activity\":{\"apiv2\""));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestActivities)
#include "tst_activities.moc"
