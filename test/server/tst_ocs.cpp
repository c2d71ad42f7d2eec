// Server probing and the OCS API: status.php, the cost-free URL, capabilities,
// the user endpoint and app passwords.
#include "httptestclient.h"
#include "serverfixture.h"
#include "testutils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace TDC::TestServer;

namespace {
// Runs a test server inside the test's own process and checks what its status, OCS, editor and app
// password replies hold before and after its state changes. A slot builds its clients from the
// running server's port, sends requests, and uses the setters of _fixture.state() to alter what
// later requests return. json() and ocsData() unpack a reply into nested objects, while
// statusCodeInText() reads the raw body. Requests within a slot are ordered on purpose, since a
// state change or a revoked password affects what follows it.
QJsonObject json(const HttpTestClient::Reply &reply)
{
    // A body that is not JSON, or whose top level is no object, gives an empty object, so the
    // caller sees missing values rather than a parse error.
    return QJsonDocument::fromJson(reply.body).object();
}

QJsonObject ocsData(const HttpTestClient::Reply &reply)
{
    // A missing or non-object level becomes an empty object, so a wrong envelope ends as an empty
    // result. Data that is an array also comes back empty here, which limits this helper to
    // endpoints whose data is an object.
    return json(reply).value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
}

// The OCS status code as the client finds it: the first "statuscode": in the text.
int statusCodeInText(const QByteArray &body)
{
    // The pattern allows no space after the colon, so it relies on compact JSON: "statuscode":100
    // gives 100, but the same text with a space before the number does not match.
    const auto match = QRegularExpression(QStringLiteral("\"statuscode\":(\\d+)")).match(QString::fromUtf8(body));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}
} // namespace

class TestOcs : public QObject
{
    Q_OBJECT

private:
    ServerFixture _fixture;

private slots:
    // When the start fails, QVERIFY2 makes QTest pass over the slot's body, so the slots may use
    // the port and the state without checking them.
    void init() { QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString())); }

    // Runs even when a check ended the slot early, because a failing QVERIFY or QCOMPARE merely
    // returns from the slot.
    void cleanup() { _fixture.stop(); }

    void probing()
    {
        HttpTestClient anonymous(_fixture.server().port());
        const auto status = anonymous.request("GET", "/status.php");
        QCOMPARE(status.status, 200);
        // Comparing with QJsonValue(true) checks the type as well: the string "true" or the number
        // 1 would fail.
        QCOMPARE(json(status).value(QStringLiteral("installed")), QJsonValue(true));
        QCOMPARE(json(status).value(QStringLiteral("version")).toString(), QStringLiteral("32.0.2.1"));
        QCOMPARE(json(status).value(QStringLiteral("versionstring")).toString(), QStringLiteral("32.0.2"));
        _fixture.state().setVersion(QStringLiteral("15.0.1.2"));
        QCOMPARE(json(anonymous.request("GET", "/status.php")).value(QStringLiteral("versionstring")).toString(),
            QStringLiteral("15.0.1"));

        QCOMPARE(anonymous.request("GET", "/index.php/204").status, 204);
        const auto start = anonymous.request("GET", "/");
        // The client has to hand back the redirect instead of following it, or neither the 302 nor
        // the Location header would be visible here.
        QCOMPARE(start.status, 302);
        QCOMPARE(start.headers.value("Location"), QByteArray("/index.php/login"));
        // A known path with the wrong method is told apart from an unknown path: 405 here, 404
        // below.
        QCOMPARE(anonymous.request("POST", "/status.php").status, 405);
        QCOMPARE(anonymous.request("GET", "/nothing/here").status, 404);
    }

    // The steps build on each other: defaults first, then a merge into them, then a full
    // replacement whose single key the XML check at the end looks for. Moving the replacement up
    // would remove the defaults that the merge checks need.
    void capabilities()
    {
        HttpTestClient anonymous(_fixture.server().port());
        const auto reply = anonymous.request(
            "GET", "/ocs/v2.php/cloud/capabilities?format=json", {}, { { "OCS-APIREQUEST", "true" } });
        QCOMPARE(reply.status, 200);
        // The position of meta matters, not just its presence: statusCodeInText() takes the first
        // match, so a "statuscode" inside data must not come before the one in meta.
        QVERIFY(reply.body.startsWith("{\"ocs\":{\"meta\":{"));
        QCOMPARE(statusCodeInText(reply.body), 200);
        QVERIFY(!reply.headers.value("ETag").isEmpty());
        const QJsonObject capabilities = ocsData(reply).value(QStringLiteral("capabilities")).toObject();
        QCOMPARE(capabilities.value(QStringLiteral("dav")).toObject().value(QStringLiteral("chunking")).toString(),
            QStringLiteral("1.0"));
        QCOMPARE(ocsData(reply).value(QStringLiteral("version")).toObject().value(QStringLiteral("major")).toInt(), 32);

        // Per test: merged (null removes a key) or replaced whole.
        _fixture.state().mergeCapabilities(
            QJsonDocument::fromJson(R"({"dav":{"chunking":null,"bulkupload":"0.9"},"user_status":{"enabled":true}})")
                .object());
        // Read through v1 although the defaults above came through v2, which shows that both
        // routes answer from the same capabilities.
        const QJsonObject merged = ocsData(anonymous.request("GET", "/ocs/v1.php/cloud/capabilities?format=json"))
                                       .value(QStringLiteral("capabilities"))
                                       .toObject();
        QVERIFY(!merged.value(QStringLiteral("dav")).toObject().contains(QStringLiteral("chunking")));
        QCOMPARE(merged.value(QStringLiteral("dav")).toObject().value(QStringLiteral("bulkupload")).toString(),
            QStringLiteral("0.9"));
        QCOMPARE(
            merged.value(QStringLiteral("user_status")).toObject().value(QStringLiteral("enabled")), QJsonValue(true));
        // This key is not part of the merged object, so finding it shows that a merge leaves
        // unnamed groups alone.
        QVERIFY(merged.contains(QStringLiteral("checksums")));
        _fixture.state().setCapabilities(QJsonObject { { QStringLiteral("only"), 1 } });
        // Comparing the complete key list catches leftovers: a surviving "dav" or "user_status"
        // would make the list longer than one.
        QCOMPARE(ocsData(anonymous.request("GET", "/ocs/v2.php/cloud/capabilities?format=json"))
                     .value(QStringLiteral("capabilities"))
                     .toObject()
                     .keys(),
            QStringList { QStringLiteral("only") });

        // v1 reports 100; without format=json the answer is XML.
        QCOMPARE(statusCodeInText(anonymous.request("GET", "/ocs/v1.php/cloud/capabilities?format=json").body), 100);
        const auto xml = anonymous.request("GET", "/ocs/v1.php/cloud/capabilities");
        QVERIFY(xml.body.startsWith("<?xml version=\"1.0\"?>"));
        QVERIFY(xml.body.contains("<statuscode>100</statuscode>"));
        // The number set through setCapabilities() turns into an element named after its key, so
        // the XML form is checked on the same data as the JSON form.
        QVERIFY(xml.body.contains("<only>1</only>"));
    }

    void userEndpoint()
    {
        // Unlike the capabilities, this endpoint needs credentials.
        QCOMPARE(
            HttpTestClient(_fixture.server().port()).request("GET", "/ocs/v1.php/cloud/user?format=json").status, 401);
        HttpTestClient http(_fixture.server().port(), "alice", "secret");
        // Written straight to alice's directory, not uploaded. Its five bytes are the whole of the
        // "used" value expected below, so another file for alice in this slot would change that
        // number.
        QVERIFY(
            TDC::Test::writeFile(_fixture.server().userRoot(QStringLiteral("alice")), QStringLiteral("f"), "12345"));
        const auto reply = http.request("GET", "/ocs/v1.php/cloud/user?format=json");
        QCOMPARE(reply.status, 200);
        QCOMPARE(statusCodeInText(reply.body), 100);
        const QJsonObject data = ocsData(reply);
        QCOMPARE(data.value(QStringLiteral("id")).toString(), QStringLiteral("alice"));
        QCOMPARE(data.value(QStringLiteral("display-name")).toString(), QStringLiteral("Alice A."));
        QCOMPARE(data.value(QStringLiteral("quota")).toObject().value(QStringLiteral("used")).toInt(), 5);
        const auto unknown = http.request("GET", "/ocs/v2.php/cloud/nothing?format=json");
        QCOMPARE(unknown.status, 404);
        // An unknown OCS path carries two codes, 404 as the HTTP status and 998 in the envelope,
        // and both are checked.
        QCOMPARE(statusCodeInText(unknown.body), 998);
    }

    // Follows one app password from creation through use to revocation. The revocation comes late
    // because the requests before it need the password to work, and the last two show what it
    // changed.
    void appPasswords()
    {
        HttpTestClient withPassword(_fixture.server().port(), "alice", "secret");
        const auto created = withPassword.request("GET", "/ocs/v2.php/core/getapppassword?format=json");
        QCOMPARE(created.status, 200);
        // A missing envelope or key ends as an empty byte array, which the next check stops before
        // it could be used as a password.
        const QByteArray appPassword = ocsData(created).value(QStringLiteral("apppassword")).toString().toLatin1();
        QVERIFY(!appPassword.isEmpty());

        HttpTestClient withAppPassword(_fixture.server().port(), "alice", appPassword);
        QCOMPARE(
            withAppPassword.request("PROPFIND", "/remote.php/dav/files/alice/", {}, { { "Depth", "0" } }).status, 207);
        // The app password is valid, as the PROPFIND has just shown, so asking for another one
        // gives 403 (not permitted) and not 401 (not authenticated).
        QCOMPARE(withAppPassword.request("GET", "/ocs/v2.php/core/getapppassword?format=json").status, 403);
        // A revocation without valid credentials is refused before it reaches the app passwords.
        QCOMPARE(HttpTestClient(_fixture.server().port()).request("DELETE", "/ocs/v2.php/core/apppassword?format=json").status,
                 401);
        QCOMPARE(HttpTestClient(_fixture.server().port(), "alice", "not-an-app-password")
                     .request("DELETE", "/ocs/v2.php/core/apppassword?format=json")
                     .status,
                 401);
        // The login password authenticates but is no app password, so there is nothing to revoke
        // and the answer is 403, in contrast to the 401 of the two requests above.
        QCOMPARE(withPassword.request("DELETE", "/ocs/v2.php/core/apppassword?format=json").status, 403);
        // The request names no password to revoke; the one it authenticates with is the one that
        // goes.
        QCOMPARE(withAppPassword.request("DELETE", "/ocs/v2.php/core/apppassword?format=json").status, 200);
        QCOMPARE(
            withAppPassword.request("PROPFIND", "/remote.php/dav/files/alice/", {}, { { "Depth", "0" } }).status, 401);
        // The login password still works, so the revocation took away the app password alone and
        // not alice's access.
        QCOMPARE(
            withPassword.request("PROPFIND", "/remote.php/dav/files/alice/", {}, { { "Depth", "0" } }).status, 207);
    }

    // Editors are announced while there are any; opening a file records its path and the
    // editor and answers the page's URL; unknown editors and files are refused.
    void directEditing()
    {
        HttpTestClient http(_fixture.server().port(), "alice", "secret");
        QVERIFY(TDC::Test::writeFile(_fixture.server().userRoot(QStringLiteral("alice")), QStringLiteral("d/notes.md"), "# x"));
        // Sends a new request on each call, so the same lambda shows the state before, during and
        // after editors are set. An absent "directEditing" key reads as an empty object.
        const auto announced = [&http] {
            return ocsData(http.request("GET", "/ocs/v2.php/cloud/capabilities?format=json"))
                .value(QStringLiteral("capabilities")).toObject()
                .value(QStringLiteral("files")).toObject()
                .value(QStringLiteral("directEditing")).toObject();
        };
        QVERIFY(announced().isEmpty());
        const QJsonObject editors = QJsonDocument::fromJson(
            R"({"text":{"id":"text","name":"Text","mimetypes":["text/markdown"],"optionalMimetypes":["text/plain"]}})").object();
        _fixture.state().setDirectEditors(editors);
        QCOMPARE(announced().value(QStringLiteral("url")).toString(),
                 _fixture.state().baseUrl().toString() + QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing"));
        QVERIFY(!announced().value(QStringLiteral("etag")).toString().isEmpty());
        // Compared as a whole, so the endpoint must return the editors exactly as they were set,
        // including the optional types.
        QCOMPARE(ocsData(http.request("GET", "/ocs/v2.php/apps/files/api/v1/directEditing?format=json"))
                     .value(QStringLiteral("editors")).toObject(), editors);

        // The parameters travel in the query string. %2Fd%2Fnotes.md decodes to /d/notes.md, the
        // form the recorded path is compared with below.
        const auto open = http.request("POST", "/ocs/v2.php/apps/files/api/v1/directEditing/open?format=json&path=%2Fd%2Fnotes.md&editorId=text");
        QCOMPARE(open.status, 200);
        QVERIFY(ocsData(open).value(QStringLiteral("url")).toString().startsWith(
            _fixture.state().baseUrl().toString() + QStringLiteral("/index.php/apps/files/directEditing/")));
        QCOMPARE(http.request("POST", "/ocs/v2.php/apps/files/api/v1/directEditing/open?format=json&path=%2Fd%2Fnotes.md&editorId=none").status, 400);
        QCOMPARE(http.request("POST", "/ocs/v2.php/apps/files/api/v1/directEditing/open?format=json&path=%2Fmissing&editorId=text").status, 404);
        // Decodes to /../.cirrane, which points out of alice's directory. It gets the same 404 as
        // the missing file above.
        QCOMPARE(http.request("POST", "/ocs/v2.php/apps/files/api/v1/directEditing/open?format=json&path=%2F..%2F.cirrane&editorId=text").status, 404);
        const auto opens = _fixture.state().directEditingOpens();
        // Four requests were sent but one succeeded, so refused ones must leave no record. The
        // check also protects first(), which may not be called on an empty list.
        QCOMPARE(opens.size(), 1);
        QCOMPARE(opens.first().user, QStringLiteral("alice"));
        QCOMPARE(opens.first().path, QStringLiteral("/d/notes.md"));
        QCOMPARE(opens.first().editorId, QStringLiteral("text"));

        _fixture.state().setDirectEditors({});
        QVERIFY(announced().isEmpty());
    }

    // The variants a test switches: locking, the sharing API and the file-action apps.
    void capabilityVariants()
    {
        auto &state = _fixture.state();
        // Reads the state directly, without a request. A missing group counts as an empty object,
        // so the result is undefined both when the key and when its whole group is absent.
        const auto at = [&state](const QString &group, const QString &key) {
            return state.capabilities().value(group).toObject().value(key);
        };
        state.setLockingEnabled(false);
        QVERIFY(at(QStringLiteral("files"), QStringLiteral("locking")).isUndefined());
        // Shows that the "files" group is still there, so the undefined "locking" above means that
        // one key was removed and not the group.
        QVERIFY(at(QStringLiteral("files"), QStringLiteral("bigfilechunking")).toBool());
        state.setLockingEnabled(true);
        QCOMPARE(at(QStringLiteral("files"), QStringLiteral("locking")).toString(), QStringLiteral("1.0"));
        state.setSharingApiEnabled(false);
        // Compared with QJsonValue(false) because toBool() would also give false for a missing
        // key; the key has to stay and say false.
        QCOMPARE(at(QStringLiteral("files_sharing"), QStringLiteral("api_enabled")), QJsonValue(false));
        const QJsonObject first { { QStringLiteral("first"), QJsonObject { { QStringLiteral("context-menu"), QJsonArray() } } } };
        const QJsonObject second { { QStringLiteral("second"), QJsonObject { { QStringLiteral("context-menu"), QJsonArray() } } } };
        state.setClientIntegration(first);
        // The two objects have different keys, so a merge would leave both "first" and "second".
        // The comparison with second alone proves that the later call replaces the earlier one.
        state.setClientIntegration(second);
        QCOMPARE(state.capabilities().value(QStringLiteral("client_integration")).toObject(), second);
        state.setClientIntegration({});
        // An empty object removes the key altogether instead of announcing an empty group.
        QVERIFY(!state.capabilities().contains(QStringLiteral("client_integration")));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestOcs)
#include "tst_ocs.moc"
