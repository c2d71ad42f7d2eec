// The pages a browser sees: the embedded login with its callback, the browser login's form,
// the terms of service with the refusal of WebDAV, and the analytics collector.
#include "httptestclient.h"
#include "serverfixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

using namespace TDC::TestServer;

namespace {
const QList<HttpHeaders::Entry> formHeaders { { "Content-Type", "application/x-www-form-urlencoded" } };

QByteArray form(const QString &user, const QString &password)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("user"), user);
    query.addQueryItem(QStringLiteral("password"), password);
    return query.toString(QUrl::FullyEncoded).toUtf8();
}
} // namespace

class TestWebLogin : public QObject
{
    Q_OBJECT

    ServerFixture _fixture;

private slots:
    void init() { QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString())); }

    void cleanup() { _fixture.stop(); }

    void embeddedLogin_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::newRow("valid") << "alice" << "secret" << 303;
        QTest::newRow("wrong password") << "alice" << "wrong" << 200;
        QTest::newRow("unknown user") << "bob" << "secret" << 200;
    }

    void embeddedLogin()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, status);
        HttpTestClient browser(_fixture.server().port());
        const auto page = browser.request("GET", "/index.php/login/flow");
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("<form method=\"post\">"));

        const auto answer = browser.request("POST", "/index.php/login/flow", form(user, password), formHeaders);
        QCOMPARE(answer.status, status);
        if (status != 303) {
            QVERIFY(answer.body.contains("Wrong login or password."));
            return;
        }
        const QByteArray location = answer.headers.value("Location");
        const QByteArray prefix = "cr://login/server:" + _fixture.server().url().toString().toUtf8() + "&user:alice&password:";
        QVERIFY2(location.startsWith(prefix), location.constData());
        const QByteArray appPassword = QByteArray::fromPercentEncoding(location.mid(prefix.size()));
        QVERIFY(_fixture.state().isAppPassword(QStringLiteral("alice"), appPassword));
        HttpTestClient dav(_fixture.server().port(), "alice", appPassword);
        QCOMPARE(dav.request("PROPFIND", "/remote.php/dav/files/alice/", {}, { { "Depth", "0" } }).status, 207);
    }

    // The login address of a browser login serves a form whose valid post approves the flow.
    void browserLogin()
    {
        HttpTestClient client(_fixture.server().port());
        const auto started = client.request("POST", "/index.php/login/v2");
        QCOMPARE(started.status, 200);
        const QJsonObject flow = QJsonDocument::fromJson(started.body).object();
        const QUrl login(flow.value(QStringLiteral("login")).toString());
        const QByteArray token = flow.value(QStringLiteral("poll")).toObject().value(QStringLiteral("token")).toString().toUtf8();
        const QByteArray loginPath = login.path().toUtf8();
        QVERIFY2(!login.toString().contains(QString::fromUtf8(token)), "the login address does not give the poll token away");

        QCOMPARE(client.request("GET", loginPath).status, 200);
        QCOMPARE(client.request("GET", "/index.php/login/v2/flow/unknown").status, 404);
        QVERIFY(client.request("POST", loginPath, form(QStringLiteral("alice"), QStringLiteral("wrong")), formHeaders)
                    .body.contains("Wrong login or password."));
        QCOMPARE(client.request("POST", "/index.php/login/v2/poll", "token=" + token, formHeaders).status, 404);

        const auto done = client.request("POST", loginPath, form(QStringLiteral("alice"), QStringLiteral("secret")), formHeaders);
        QVERIFY(done.body.contains("Account connected"));
        const auto poll = client.request("POST", "/index.php/login/v2/poll", "token=" + token, formHeaders);
        QCOMPARE(poll.status, 200);
        const QJsonObject answer = QJsonDocument::fromJson(poll.body).object();
        QCOMPARE(answer.value(QStringLiteral("loginName")).toString(), QStringLiteral("alice"));
        QVERIFY(_fixture.state().isAppPassword(QStringLiteral("alice"), answer.value(QStringLiteral("appPassword")).toString().toUtf8()));
    }

    // Unsigned terms: the endpoint says so and WebDAV refuses the user until the terms are
    // accepted on the start page's form.
    void termsOfService()
    {
        _fixture.state().addUser(QStringLiteral("bob"), "pw");
        _fixture.state().setTermsSigned(QStringLiteral("alice"), false);
        auto alice = _fixture.client();
        const QList<HttpHeaders::Entry> ocs { { "OCS-APIREQUEST", "true" } };
        QVERIFY(alice.request("GET", "/ocs/v2.php/apps/terms_of_service/terms?format=json", {}, ocs).body.contains("\"hasSigned\":false"));
        const auto refused = alice.request("PROPFIND", "/remote.php/dav/files/alice/", {}, { { "Depth", "0" } });
        QCOMPARE(refused.status, 403);
        QVERIFY(refused.body.contains("<s:exception>TDA\\TermsOfService\\TermsNotSignedException</s:exception>"));
        HttpTestClient bob(_fixture.server().port(), "bob", "pw");
        QCOMPARE(bob.request("PROPFIND", "/remote.php/dav/files/bob/", {}, { { "Depth", "0" } }).status, 207);

        HttpTestClient browser(_fixture.server().port());
        QVERIFY(browser.request("GET", "/index.php/login").body.contains("/index.php/apps/terms_of_service/accept"));
        const QByteArray accept = "/index.php/apps/terms_of_service/accept";
        QVERIFY(browser.request("POST", accept, form(QStringLiteral("alice"), QStringLiteral("wrong")), formHeaders)
                    .body.contains("Log in to accept"));
        QCOMPARE(alice.request("PROPFIND", "/remote.php/dav/files/alice/", {}, { { "Depth", "0" } }).status, 403);
        QVERIFY(browser.request("POST", accept, form(QStringLiteral("alice"), QStringLiteral("secret")), formHeaders)
                    .body.contains("Terms accepted"));
        QCOMPARE(alice.request("PROPFIND", "/remote.php/dav/files/alice/", {}, { { "Depth", "0" } }).status, 207);
        QVERIFY(alice.request("GET", "/ocs/v2.php/apps/terms_of_service/terms?format=json", {}, ocs).body.contains("\"hasSigned\":true"));
    }

    void collector()
    {
        HttpTestClient client(_fixture.server().port());
        QCOMPARE(client.request("POST", "/g/collect?v=2&en=login").status, 204);
        QCOMPARE(client.request("POST", "/debug/g/collect?v=2&en=logout").status, 204);
        QCOMPARE(client.request("GET", "/g/collect").status, 405);
        FaultRule unavailable;
        unavailable.pathGlob = QStringLiteral("/g/collect");
        unavailable.status = 503;
        _fixture.state().addFault(unavailable);
        QCOMPARE(client.request("POST", "/g/collect?v=2&en=login").status, 503);
        QStringList targets;
        for (const auto &request : _fixture.state().requests()) {
            targets << QString::fromUtf8(request.target);
        }
        QCOMPARE(targets, (QStringList { "/g/collect?v=2&en=login", "/debug/g/collect?v=2&en=logout", "/g/collect",
                                         "/g/collect?v=2&en=login" }));
    }
};

QTEST_GUILESS_MAIN(TestWebLogin)
#include "tst_weblogin.moc"
