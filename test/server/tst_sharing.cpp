// The sharing API: shares made, listed, changed and deleted with real state, the rules of the
// announced sharing capabilities, and the recipient search.
#include "httptestclient.h"
#include "serverfixture.h"
#include "testutils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QtEndian>

using namespace TDC::TestServer;

namespace {
// The helpers append the share's id and format=json to this path. The format matters because ocs()
// can parse nothing but JSON.
const QByteArray sharesPath = "/ocs/v2.php/apps/files_sharing/api/v1/shares";
const HttpHeaders::Entry ocsHeader { "OCS-APIREQUEST", "true" };
// Bodies go out exactly as the tests write them, so reserved characters in a value must already be
// percent-encoded.
const HttpHeaders::Entry formHeader { "Content-Type", "application/x-www-form-urlencoded" };

// A body that is no JSON yields an empty object instead of an error, so a broken reply shows up
// later as status 0 or as missing data.
QJsonObject ocs(const HttpTestClient::Reply &reply)
{
    return QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("ocs")).toObject();
}

// Reads the status inside the JSON envelope, not the HTTP one. A missing code becomes 0, which no
// test expects.
int statusOf(const HttpTestClient::Reply &reply)
{
    return ocs(reply).value(QStringLiteral("meta")).toObject().value(QStringLiteral("statuscode")).toInt();
}

// Stays a QJsonValue because a single share comes as an object and a listing as an array. The
// caller picks toObject() or toArray(), and the wrong choice gives an empty result.
QJsonValue dataOf(const HttpTestClient::Reply &reply)
{
    return ocs(reply).value(QStringLiteral("data"));
}
} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so every case
// gets a started server with no shares left from the one before. Tests prepare rules and foreign
// shares directly through _fixture.state(), act as alice over HTTP, then compare the replies and,
// in places, the server's own state.
class TestSharing : public QObject
{
    Q_OBJECT

    ServerFixture _fixture;
    // Built in init() because the client takes the port of the started server, and dropped in
    // cleanup() before that server stops.
    std::unique_ptr<HttpTestClient> _alice;

    HttpTestClient::Reply post(const QByteArray &form)
    {
        return _alice->request("POST", sharesPath + "?format=json", form, { ocsHeader, formHeader });
    }
    HttpTestClient::Reply put(const QString &id, const QByteArray &form)
    {
        return _alice->request("PUT", sharesPath + '/' + id.toUtf8() + "?format=json", form, { ocsHeader, formHeader });
    }
    // Unlike post() and put(), this takes the complete target, so the caller must add format=json
    // itself.
    HttpTestClient::Reply get(const QByteArray &target)
    {
        return _alice->request("GET", target, {}, { ocsHeader });
    }
    // Lays the given rules under the files_sharing key of the capabilities. It has to run before
    // the request that the rules should govern.
    void setSharing(const QJsonObject &filesSharing)
    {
        _fixture.state().mergeCapabilities({ { QStringLiteral("files_sharing"), filesSharing } });
    }

private slots:
    void init()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString()));
        _fixture.state().addUser(QStringLiteral("bob"), "pw", QStringLiteral("Bob Builder"));
        // One file gives the tests both things they share: the folder /Docs and the file
        // /Docs/a.txt.
        QVERIFY(TDC::Test::writeFile(_fixture.server().userRoot(QStringLiteral("alice")), QStringLiteral("Docs/a.txt"), "x"));
        _alice = std::make_unique<HttpTestClient>(_fixture.server().port(), "alice", "secret");
    }

    void cleanup()
    {
        // The client goes first, while its server still runs. Resetting an empty pointer does
        // nothing.
        _alice.reset();
        _fixture.stop();
    }

    void linkShareLifecycle()
    {
        // The password is "s&cret". With a bare & the form would end the field after "s", so it is
        // sent as %26.
        const auto created = post("path=%2FDocs%2Fa.txt&shareType=3&password=s%26cret&name=Mine");
        QCOMPARE(statusOf(created), 200);
        const QJsonObject share = dataOf(created).toObject();
        const QString id = share.value(QStringLiteral("id")).toString();
        const QString token = share.value(QStringLiteral("token")).toString();
        QVERIFY(!token.isEmpty());
        // The expected link is put together from the server's base URL, since its port is not
        // fixed in the test.
        QCOMPARE(share.value(QStringLiteral("url")).toString(),
            _fixture.state().baseUrl().toString() + QStringLiteral("/index.php/s/") + token);
        QCOMPARE(share.value(QStringLiteral("name")).toString(), QStringLiteral("Mine"));
        // A password is marked, never answered.
        QVERIFY(!share.value(QStringLiteral("share_with")).toString().isEmpty());
        QVERIFY(!created.body.contains("s&cret"));
        // The state does hold the password as sent. value(0) gives a default share if none was
        // stored, so the comparison fails rather than crashes.
        QCOMPARE(_fixture.state().sharing().shares.value(0).password, QStringLiteral("s&cret"));

        // Each PUT carries a single field. The listing below must show the date and the download
        // flag together, which proves that a later change leaves earlier ones alone.
        QCOMPARE(statusOf(put(id, "expireDate=2030-01-02")), 200);
        QCOMPARE(statusOf(put(id, "hideDownload=true")), 200);
        // In a form body + stands for a space, hence "hello there" in the answer.
        const auto noted = put(id, "note=hello+there");
        QCOMPARE(dataOf(noted).toObject().value(QStringLiteral("note")).toString(), QStringLiteral("hello there"));
        const auto listed = get(sharesPath + "?format=json&path=%2FDocs%2Fa.txt&reshares=true");
        // at(0) of an empty array is an undefined value, so an empty listing fails the comparisons
        // below.
        const QJsonObject read = dataOf(listed).toArray().at(0).toObject();
        // A date sent without a time comes back with midnight added, and the flag sent as "true"
        // comes back as the number 1.
        QCOMPARE(read.value(QStringLiteral("expiration")).toString(), QStringLiteral("2030-01-02 00:00:00"));
        QCOMPARE(read.value(QStringLiteral("hide_download")).toInt(), 1);
        QCOMPARE(read.value(QStringLiteral("token")).toString(), token);

        QCOMPARE(statusOf(_alice->request("DELETE", sharesPath + '/' + id.toUtf8() + "?format=json", {}, { ocsHeader })), 200);
        // Looks into the state itself, so a DELETE that merely answers 200 would not pass.
        QVERIFY(_fixture.state().sharing().shares.isEmpty());
        QCOMPARE(statusOf(put(id, "note=x")), 404);
    }

    // Each row gives the sharing rules, the form to post and the expected envelope status. Rows
    // with 200 are the counterparts that show the rule does not refuse too much.
    void refusals_data()
    {
        QTest::addColumn<QJsonObject>("capabilities");
        QTest::addColumn<QByteArray>("form");
        QTest::addColumn<int>("status");
        const QJsonObject linkPassword { { QStringLiteral("public"),
            QJsonObject { { QStringLiteral("password"), QJsonObject { { QStringLiteral("enforced"), true } } } } } };
        // Link and mail shares have separate password rules, and their refusals differ too: 403
        // for a link, 400 for a mail share.
        const QJsonObject mailPassword { { QStringLiteral("sharebymail"),
            QJsonObject { { QStringLiteral("password"), QJsonObject { { QStringLiteral("enforced"), true } } } } } };
        QTest::newRow("link without enforced password") << linkPassword << QByteArray("path=/Docs&shareType=3") << 403;
        QTest::newRow("link with enforced password") << linkPassword << QByteArray("path=/Docs&shareType=3&password=p") << 200;
        QTest::newRow("mail without enforced password")
            << mailPassword << QByteArray("path=/Docs&shareType=4&shareWith=c%40example.org") << 400;
        QTest::newRow("sharing off") << QJsonObject { { QStringLiteral("api_enabled"), false } }
                                     << QByteArray("path=/Docs&shareType=3") << 404;
        QTest::newRow("missing item") << QJsonObject() << QByteArray("path=/Nope&shareType=3") << 404;
        // The fixture knows alice and bob, so "zed" is nobody.
        QTest::newRow("unknown user") << QJsonObject() << QByteArray("path=/Docs&shareType=0&shareWith=zed") << 404;
        // The same permissions value is refused for a file and accepted for a folder in the next
        // row.
        QTest::newRow("file drop on a file") << QJsonObject() << QByteArray("path=/Docs/a.txt&shareType=3&permissions=4") << 400;
        QTest::newRow("file drop on a folder") << QJsonObject() << QByteArray("path=/Docs&shareType=3&permissions=4") << 200;
    }

    void refusals()
    {
        QFETCH(QJsonObject, capabilities);
        QFETCH(QByteArray, form);
        QFETCH(int, status);
        setSharing(capabilities);
        const auto reply = post(form);
        QCOMPARE(statusOf(reply), status);
        // A refusal must explain itself and must leave nothing behind, so a share stored before
        // the check failed would be noticed.
        if (status != 200) {
            QVERIFY(!ocs(reply).value(QStringLiteral("meta")).toObject().value(QStringLiteral("message")).toString().isEmpty());
            QVERIFY(_fixture.state().sharing().shares.isEmpty());
        }
    }

    // The 7 days serve as default and as upper limit: without a date the share ends in 7 days, day
    // 8 is refused and day 3 accepted.
    void enforcedExpiry()
    {
        setSharing({ { QStringLiteral("public"),
            QJsonObject { { QStringLiteral("expire_date"),
                QJsonObject { { QStringLiteral("enforced"), true }, { QStringLiteral("days"), 7 } } } } } });
        const QJsonObject share = dataOf(post("path=/Docs&shareType=3")).toObject();
        // The zeros and colons are literal text in a Qt date format. A share made on 2030-01-01
        // must answer "2030-01-08 00:00:00".
        QCOMPARE(share.value(QStringLiteral("expiration")).toString(),
            QDate::currentDate().addDays(7).toString(QStringLiteral("yyyy-MM-dd 00:00:00")));
        const QString id = share.value(QStringLiteral("id")).toString();
        QCOMPARE(statusOf(put(id, "expireDate=" + QDate::currentDate().addDays(8).toString(Qt::ISODate).toUtf8())), 400);
        QCOMPARE(statusOf(put(id, "expireDate=" + QDate::currentDate().addDays(3).toString(Qt::ISODate).toUtf8())), 200);
        QCOMPARE(statusOf(put(id, "permissions=77")), 400);
    }

    void sharedWithMeAndGroups()
    {
        // Bob's share is placed straight into the state, as no client logs in for him here. It
        // goes to the group "team", and alice receives it as a member.
        _fixture.state().changeSharing([](SharingState &sharing) {
            sharing.groups.insert(QStringLiteral("team"), { QStringLiteral("alice") });
            ServerShare fromBob;
            fromBob.owner = QStringLiteral("bob");
            fromBob.path = QStringLiteral("/Plans");
            // The item is /Plans for bob but /Docs for alice, and her request below asks by her
            // own path.
            fromBob.targetPath = QStringLiteral("/Docs");
            fromBob.shareType = 1;
            fromBob.shareWith = QStringLiteral("team");
            return sharing.add(fromBob);
        });
        const auto received = get(sharesPath + "?format=json&path=%2FDocs&shared_with_me=true");
        QCOMPARE(dataOf(received).toArray().size(), 1);
        QCOMPARE(dataOf(received).toArray().at(0).toObject().value(QStringLiteral("uid_owner")).toString(), QStringLiteral("bob"));
        // Alice's own list of the item holds none of it.
        QCOMPARE(dataOf(get(sharesPath + "?format=json&path=%2FDocs&reshares=true")).toArray().size(), 0);
        // A path that does not exist is an error, whereas an existing one without shares gives an
        // empty list.
        QCOMPARE(statusOf(get(sharesPath + "?format=json&path=%2FMissing")), 404);

        const auto shared = post("path=%2FDocs&shareType=1&shareWith=team");
        QCOMPARE(statusOf(shared), 200);
        QCOMPARE(dataOf(shared).toObject().value(QStringLiteral("share_with")).toString(), QStringLiteral("team"));
    }

    // The term "bob" meets one candidate of each kind: the user bob exactly, the user bobby in
    // part, a group and a lookup entry.
    void shareeSearch()
    {
        _fixture.state().addUser(QStringLiteral("bobby"), "pw", QStringLiteral("Bobby Tables"));
        _fixture.state().changeSharing([](SharingState &sharing) {
            // The group has no members and must be found all the same.
            sharing.groups.insert(QStringLiteral("bob-fans"), {});
            sharing.lookupEntries.append(QJsonObject { { QStringLiteral("label"), QStringLiteral("Bob Far") },
                { QStringLiteral("value"), QJsonObject { { QStringLiteral("shareType"), 6 },
                                              { QStringLiteral("shareWith"), QStringLiteral("bob@far.example") } } } });
            return 0;
        });
        // Ends in "search=", so each call appends the term first and then further parameters.
        const QByteArray sharees = "/ocs/v2.php/apps/files_sharing/api/v1/sharees?format=json&itemType=file&page=1&perPage=50&search=";
        const QJsonObject local = dataOf(get(sharees + "bob&lookup=false")).toObject();
        const QJsonArray exactUsers = local.value(QStringLiteral("exact")).toObject().value(QStringLiteral("users")).toArray();
        QCOMPARE(exactUsers.size(), 1);
        QCOMPARE(exactUsers.at(0).toObject().value(QStringLiteral("label")).toString(), QStringLiteral("Bob Builder"));
        QCOMPARE(exactUsers.at(0).toObject().value(QStringLiteral("value")).toObject().value(QStringLiteral("shareWithAdditionalInfo")).toString(),
            QStringLiteral("bob@example.org"));
        QCOMPARE(local.value(QStringLiteral("users")).toArray().size(), 1); // bobby
        QCOMPARE(local.value(QStringLiteral("groups")).toArray().size(), 1);
        // The lookup entry matches "bob" too, but appears only when the request asks for
        // lookup=true.
        QCOMPARE(local.value(QStringLiteral("lookup")).toArray().size(), 0);
        const QJsonObject global = dataOf(get(sharees + "bob&lookup=true")).toObject();
        QCOMPARE(global.value(QStringLiteral("lookup")).toArray().size(), 1);
        // Both users match "b" in part. With one result per page bob fills page 1, so page 2 must
        // hold bobby.
        const QJsonObject paged = dataOf(get(
            "/ocs/v2.php/apps/files_sharing/api/v1/sharees?format=json&search=b&page=2&perPage=1&lookup=false")).toObject();
        QCOMPARE(paged.value(QStringLiteral("users")).toArray().size(), 1);
        QCOMPARE(paged.value(QStringLiteral("users")).toArray().at(0).toObject().value(QStringLiteral("label")).toString(),
            QStringLiteral("Bobby Tables"));
        // A term shaped like a mail address is offered as an exact mail recipient although no user
        // has it.
        const QJsonObject mail = dataOf(get(sharees + "c%40d.org&lookup=false")).toObject();
        QCOMPARE(mail.value(QStringLiteral("exact")).toObject().value(QStringLiteral("emails")).toArray().size(), 1);
    }

    // Avatars of known users are PNG images of the asked size, in a colour of their own.
    void avatars()
    {
        const auto bob = _alice->request("GET", "/remote.php/dav/avatars/bob/64.png");
        QCOMPARE(bob.status, 200);
        QCOMPARE(bob.headers.value("Content-Type"), QByteArray("image/png"));
        // These eight bytes are followed by a four-byte length and the four letters IHDR, which
        // puts the width at offset 16 and the height at 20, both big-endian.
        QVERIFY(bob.body.startsWith("\x89PNG\r\n\x1a\n"));
        // The header chunk follows the signature: its width and height.
        QCOMPARE(qFromBigEndian<quint32>(bob.body.constData() + 16), 64u);
        QCOMPARE(qFromBigEndian<quint32>(bob.body.constData() + 20), 64u);
        const auto alice = _alice->request("GET", "/remote.php/dav/avatars/alice/16.png");
        QCOMPARE(alice.status, 200);
        QVERIFY(alice.body != bob.body);

        // An unknown user, a size of zero, another file type and a size that is no number are each
        // answered with 404.
        for (const char *path : {"/remote.php/dav/avatars/nobody/64.png", "/remote.php/dav/avatars/bob/0.png",
                                 "/remote.php/dav/avatars/bob/64.jpg", "/remote.php/dav/avatars/bob/big.png"}) {
            QCOMPARE(_alice->request("GET", path).status, 404);
        }
        HttpTestClient anonymous(_fixture.server().port());
        QCOMPARE(anonymous.request("GET", "/remote.php/dav/avatars/bob/64.png").status, 401);
        // The web form needs no login and answers the same picture.
        const auto web = anonymous.request("GET", "/index.php/avatar/bob/64");
        QCOMPARE(web.status, 200);
        QCOMPARE(web.body, bob.body);
    }
};

QTEST_GUILESS_MAIN(TestSharing)
#include "tst_sharing.moc"
