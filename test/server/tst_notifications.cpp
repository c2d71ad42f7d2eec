// The notifications and chat endpoints of the test server: the list with its ETag, absolute
// links and ages, dismissing, the actions, chat messages, call participants by server version,
// and fixtures for the program.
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
const QByteArray list = "/ocs/v2.php/apps/notifications/api/v2/notifications";

// Never fails on a bad body: invalid JSON or a missing key gives an undefined value, whose
// toArray() is empty. The caller's comparison then reports it.
QJsonValue ocsData(const HttpTestClient::Reply &reply)
{
    return QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
}

// The first entry has relative links and an age in seconds, which the server has to turn into
// absolute ones and a date. The second has a link to another host, which must stay as it is, and
// neither an age nor actions.
QJsonArray twoNotifications()
{
    return { QJsonObject { { "notification_id", 1 }, { "object_type", "remote_share" }, { "link", "/apps/files/" }, { "age", 30 },
                 { "actions",
                     QJsonArray { QJsonObject { { "label", "Accept" }, { "type", "POST" },
                         { "link", "/ocs/v2.php/apps/notifications/api/v2/notifications/1/action/accept" } } } } },
        QJsonObject { { "notification_id", 2 }, { "link", "https://other.example/x" } } };
}
} // namespace

class TestNotifications : public QObject
{
    Q_OBJECT

private:
    ServerFixture _fixture;

    // Each call takes its client from the fixture. With an ETag given, the request becomes
    // conditional through If-None-Match, and the server may answer 304.
    HttpTestClient::Reply get(const QByteArray &target, const QByteArray &etag = {})
    {
        QList<QPair<QByteArray, QByteArray>> headers { { "OCS-APIREQUEST", "true" } };
        if (!etag.isEmpty()) {
            headers.append({ "If-None-Match", etag });
        }
        return _fixture.client().request("GET", target, {}, headers);
    }

private slots:
    void init() { QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString())); }

    void cleanup() { _fixture.stop(); }

    // The list as seeded, with absolute links and dates; its ETag answers 304 until it changes.
    void listAndEtag()
    {
        _fixture.state().setNotifications(QStringLiteral("alice"), twoNotifications());
        const auto first = get(list + "?format=json");
        QCOMPARE(first.status, 200);
        const QByteArray etag = first.headers.value("ETag");
        // An ETag is a quoted string, and the quotes are part of the value sent back in
        // If-None-Match.
        QVERIFY(etag.startsWith('"'));
        const QJsonArray sent = ocsData(first).toArray();
        QCOMPARE(sent.size(), 2);
        const QString base = _fixture.server().url().toString();
        const QJsonObject share = sent.at(0).toObject();
        QCOMPARE(share.value("link").toString(), base + QStringLiteral("/apps/files/"));
        QVERIFY(share.value("actions").toArray().first().toObject().value("link").toString().startsWith(base + QStringLiteral("/ocs/")));
        QVERIFY(!share.contains("age"));
        // An age of 30 must become a time 30 seconds in the past. If a second goes by before the
        // check, the difference is 31 and |31 - 30| = 1 still passes; up to 2 seconds of drift are
        // allowed.
        QVERIFY(qAbs(QDateTime::fromString(share.value("datetime").toString(), Qt::ISODate).secsTo(QDateTime::currentDateTimeUtc()) - 30) <= 2);
        QCOMPARE(sent.at(1).toObject().value("link").toString(), QStringLiteral("https://other.example/x"));

        const auto unchanged = get(list + "?format=json", etag);
        QCOMPARE(unchanged.status, 304);
        QVERIFY(unchanged.body.isEmpty());

        // Dismissing changes the list and its ETag; an unknown id is an OCS 404.
        QCOMPARE(_fixture.client().request("DELETE", list + "/2?format=json", {}, { { "OCS-APIREQUEST", "true" } }).status, 200);
        // The same request as before: notification 2 is gone by now, so its id has become unknown.
        QCOMPARE(_fixture.client().request("DELETE", list + "/2?format=json", {}, { { "OCS-APIREQUEST", "true" } }).status, 404);
        // Sends the ETag from before the deletion. It no longer matches, so the shorter list must
        // come in full and not as a 304.
        const auto changed = get(list + "?format=json", etag);
        QCOMPARE(changed.status, 200);
        QCOMPARE(ocsData(changed).toArray().size(), 1);
        QVERIFY(changed.headers.value("ETag") != etag);

        _fixture.state().setNotificationsEtag(false);
        QVERIFY(get(list + "?format=json").headers.value("ETag").isEmpty());
    }

    // An action answers in XML with the chosen status; a success takes the notification out.
    void actions()
    {
        _fixture.state().setNotifications(QStringLiteral("alice"), twoNotifications());
        // Sets the outcome of the next actions. With 404 the action counts as failed and both
        // notifications must stay.
        _fixture.state().setNotificationActionStatus(404);
        // No format=json here, unlike the list requests, so the answer comes in XML. The status
        // looked at is the one inside the body, not that of HTTP.
        const auto refused = _fixture.client().request("POST", list + "/1/action/accept");
        QVERIFY(refused.body.contains("<?xml version=\"1.0\"?>"));
        QVERIFY(refused.body.contains("<statuscode>404</statuscode>"));
        QCOMPARE(_fixture.state().notifications(QStringLiteral("alice")).size(), 2);
        _fixture.state().setNotificationActionStatus(200);
        const auto accepted = _fixture.client().request("POST", list + "/1/action/accept");
        QVERIFY(accepted.body.contains("<statuscode>200</statuscode>"));
        QCOMPARE(_fixture.state().notifications(QStringLiteral("alice")).size(), 1);
    }

    // Chat messages are kept per known conversation; the call lists its users by version.
    void chatAndCalls()
    {
        // Makes the token known. Posting to "nope", which was never added, gives 404 below.
        _fixture.state().addConversation(QStringLiteral("tok"));
        const auto posted = _fixture.client().request(
            "POST", "/ocs/v2.php/apps/brisal/api/v1/chat/tok?message=hi%20there%2B&replyTo=55&format=json", {},
            { { "OCS-APIREQUEST", "true" } });
        QCOMPARE(posted.status, 200);
        // Shows the query decoded exactly once: %20 is a space and %2B a plus sign. Decoding twice
        // would turn the plus into a space wherever "+" is read as one.
        QCOMPARE(ocsData(posted).toObject().value("message").toString(), QStringLiteral("hi there+"));
        QCOMPARE(_fixture.state().chatMessages(QStringLiteral("tok")).first().replyTo, QStringLiteral("55"));
        QCOMPARE(_fixture.client().request("POST", "/ocs/v2.php/apps/brisal/api/v1/chat/nope?message=x&format=json").status, 404);

        _fixture.state().setCallParticipants(QStringLiteral("tok"), { QStringLiteral("alice") });
        // Version 4 of the call endpoint names the participant "actorId" and version 1 "userId",
        // so the same state is read through both.
        const auto v4 = get("/ocs/v2.php/apps/brisal/api/v4/call/tok?format=json");
        QCOMPARE(ocsData(v4).toArray().first().toObject().value("actorId").toString(), QStringLiteral("alice"));
        const auto v1 = get("/ocs/v2.php/apps/brisal/api/v1/call/tok?format=json");
        QCOMPARE(ocsData(v1).toArray().first().toObject().value("userId").toString(), QStringLiteral("alice"));
        // With this server version the v4 endpoint must be gone even for a known call, while the
        // request after it gets 404 for its unknown token.
        _fixture.state().setVersion(QStringLiteral("21.0.9.1"));
        QCOMPARE(get("/ocs/v2.php/apps/brisal/api/v4/call/tok?format=json").status, 404);
        QCOMPARE(get("/ocs/v2.php/apps/brisal/api/v1/call/other?format=json").status, 404);

        // Joining from another device lists the user once; an unknown call cannot be joined.
        _fixture.state().setCallParticipants(QStringLiteral("tok"), { QStringLiteral("bob") });
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(_fixture.client().request("POST", "/ocs/v2.php/apps/brisal/api/v1/call/tok?format=json").status, 200);
        }
        // The requests come from alice. She is appended after bob, and her second join adds
        // nothing.
        QCOMPARE(_fixture.state().callParticipants(QStringLiteral("tok")), QStringList({ "bob", "alice" }));
        QCOMPARE(_fixture.client().request("POST", "/ocs/v2.php/apps/brisal/api/v1/call/other?format=json").status, 404);
    }

    // Gives the program the same kind of state as a file that the other tests set through
    // _fixture.state(). The fixtures have to be written before the program starts, since their
    // path is one of its arguments.
    void programFixtures()
    {
        TDC::Test::TemporaryTree root;
        // Notifications are keyed by user and conversations by token. The array of a conversation
        // names those in its call, so "tok" with bob yields one participant below.
        const QJsonObject fixtures { { "notifications", QJsonObject { { "alice", twoNotifications() } } },
            { "conversations", QJsonObject { { "tok", QJsonArray { "bob" } } } } };
        QVERIFY(TDC::Test::writeFile(root.path(), QStringLiteral("fixtures.json"), QJsonDocument(fixtures).toJson()));
        ProgramRunner program;
        QVERIFY2(program.start({ QStringLiteral("--root"), root.filePath(QStringLiteral("data")), QStringLiteral("--user"),
                     QStringLiteral("alice:x"), QStringLiteral("--fixtures"), root.filePath(QStringLiteral("fixtures.json")) }),
            qPrintable(program.firstLines()));
        // The program runs in a process of its own, so its port is taken from the URL it reports;
        // the password matches the "alice:x" given on the command line.
        HttpTestClient client(quint16(program.url().port()), "alice", "x");
        QCOMPARE(ocsData(client.request("GET", list + "?format=json")).toArray().size(), 2);
        QCOMPARE(ocsData(client.request("GET", "/ocs/v2.php/apps/brisal/api/v1/call/tok?format=json")).toArray().size(), 1);
        const auto capabilities = client.request("GET", "/ocs/v2.php/cloud/capabilities?format=json");
        // Compares raw text, so it also depends on compact JSON and on "ocs-endpoints" being the
        // first key of its object.
        QVERIFY(capabilities.body.contains("\"notifications\":{\"ocs-endpoints\""));
    }
};

QTEST_GUILESS_MAIN(TestNotifications)
#include "tst_notifications.moc"
