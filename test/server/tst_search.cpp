// The unified search of the test server: the provider list, pages of one provider's matches
// with their cursor and paging flag, unknown providers, thumbnails and the program's fixtures.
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
// Gives alice a fixed set of search providers and checks the lists, pages and errors that the
// server answers from it. providers() is the single source: init() puts it into the fixture's
// state, while programFixtures() writes it to a file for the separate program. ocsData() returns a
// plain value because the provider list is an array and a page is an object, and titles() reduces
// a page to the strings that are compared. The rows of pages_data() are worked out from
// providers(), so the two must change together.
QJsonValue ocsData(const HttpTestClient::Reply &reply)
{
    return QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
}

// Keeps the order of the entries. An entry without a title adds an empty string, so it still shows
// up in a comparison.
QStringList titles(const QJsonObject &page)
{
    QStringList result;
    for (const auto &entry : page.value(QStringLiteral("entries")).toArray()) {
        result.append(entry.toObject().value(QStringLiteral("title")).toString());
    }
    return result;
}

// "files" (order 5) with 7 entries, "report 0" to "report 6" (one matching by its subline
// only) and one other; "mail" without order, a page size of 2 and a forced paging flag.
QJsonArray providers()
{
    QJsonArray files;
    for (int i = 0; i < 7; ++i) {
        // Entry 3 has no "report" in its title, just "REPORT" in its subline, so it is found only
        // if the search covers sublines and ignores case.
        files.append(QJsonObject { { "title", i == 3 ? QStringLiteral("third") : QStringLiteral("Report %1").arg(i) },
            { "subline", i == 3 ? "a REPORT inside" : "/Documents" }, { "thumbnailUrl", QStringLiteral("/core/preview?fileId=%1").arg(i) } });
    }
    // Matches no term used in the tests, so "report" finds 7 of the 8 entries and the cursor has
    // to count matches, not entries.
    files.append(QJsonObject { { "title", "holiday.jpg" }, { "subline", "/Photos" } });
    QJsonArray mail;
    for (int i = 0; i < 3; ++i) {
        mail.append(QJsonObject { { "title", QStringLiteral("report mail %1").arg(i) } });
    }
    // "files" sets no page size and so shows the server's default, which the first row of
    // pages_data() puts at 5.
    return { QJsonObject { { "id", "files" }, { "name", "Files" }, { "order", 5 }, { "entries", files } },
        QJsonObject { { "id", "mail" }, { "name", "Mail" }, { "pageSize", 2 }, { "isPaginated", false }, { "entries", mail } } };
}
} // namespace

class TestSearch : public QObject
{
    Q_OBJECT

private:
    ServerFixture _fixture;

private slots:
    void init()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString()));
        // Set after start(), because each slot begins with a newly started server.
        _fixture.state().setSearchProviders(QStringLiteral("alice"), providers());
    }

    void cleanup() { _fixture.stop(); }

    void providerList()
    {
        const auto reply = _fixture.client().request("GET", "/ocs/v2.php/search/providers?format=json", {},
            { { "OCS-APIREQUEST", "true" } });
        QCOMPARE(reply.status, 200);
        const QJsonArray listed = ocsData(reply).toArray();
        QCOMPARE(listed.size(), 2);
        // Compared as a whole object, so the entries must not leak into the list. The extra
        // parentheses keep the macro from splitting the initializer at its commas.
        QCOMPARE(listed.at(0).toObject(), (QJsonObject { { "id", "files" }, { "name", "Files" }, { "order", 5 } }));
        // "mail" has no order, and the key must then be absent rather than 0. Its page size and
        // forced flag stay internal too.
        QCOMPARE(listed.at(1).toObject(), (QJsonObject { { "id", "mail" }, { "name", "Mail" } }));
        QCOMPARE(HttpTestClient(_fixture.server().port()).request("GET", "/ocs/v2.php/search/providers").status, 401);
    }

    void pages_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<bool>("paginated");
        // Five of the seven matches fit, so the cursor is 5 and the flag is true. The odd spelling
        // of the term checks that case is ignored.
        QTest::newRow("first page") << QByteArray("files/search?term=rEpOrT&format=json")
                                    << QStringList { "Report 0", "Report 1", "Report 2", "third", "Report 4" } << 5 << true;
        // Starts at match 5 and finds the last two, so the new cursor is 5 + 2 = 7. Nothing is
        // left, and the flag turns false.
        QTest::newRow("next page") << QByteArray("files/search?term=report&cursor=5&format=json")
                                   << QStringList { "Report 5", "Report 6" } << 7 << false;
        // A cursor beyond the seven matches is no error: the page is empty and the cursor comes
        // back as 9.
        QTest::newRow("past the end") << QByteArray("files/search?term=report&cursor=9&format=json") << QStringList {} << 9 << false;
        QTest::newRow("no match") << QByteArray("files/search?term=zebra&format=json") << QStringList {} << 0 << false;
        // Two of three matches are returned, so more remain and the flag would normally be true;
        // the provider's own "isPaginated" of false wins.
        QTest::newRow("forced flag") << QByteArray("mail/search?term=report&format=json")
                                     << QStringList { "report mail 0", "report mail 1" } << 2 << false;
    }

    void pages()
    {
        QFETCH(QByteArray, target);
        QFETCH(QStringList, expected);
        QFETCH(int, cursor);
        QFETCH(bool, paginated);
        const auto reply = _fixture.client().request("GET", "/ocs/v2.php/search/providers/" + target);
        QCOMPARE(reply.status, 200);
        const QJsonObject page = ocsData(reply).toObject();
        QCOMPARE(titles(page), expected);
        QCOMPARE(page.value(QStringLiteral("cursor")).toInt(), cursor);
        QCOMPARE(page.value(QStringLiteral("isPaginated")).toBool(), paginated);
        QVERIFY(page.contains(QStringLiteral("name")));
    }

    void unknownProviderAndThumbnails()
    {
        const auto unknown = _fixture.client().request("GET", "/ocs/v2.php/search/providers/nothing/search?term=a&format=json");
        QCOMPARE(unknown.status, 404);
        QVERIFY(unknown.body.contains("\"statuscode\":404"));
        // An encoded "/" inside a segment is refused as a path the server does not serve.
        QCOMPARE(_fixture.client().request("GET", "/ocs/v2.php/search/providers/files%2Fsearch/search?term=a&format=json").status, 400);
        // The same form of path as the thumbnailUrl values in providers(), so a client can fetch
        // what a search entry names.
        const auto thumbnail = _fixture.client().request("GET", "/core/preview?fileId=2");
        QCOMPARE(thumbnail.status, 200);
        // Checks the start of the PNG signature. The hex escape ends before the P, which is not a
        // hex digit.
        QVERIFY(thumbnail.body.startsWith("\x89PNG"));
        QCOMPARE(HttpTestClient(_fixture.server().port()).request("GET", "/core/preview?fileId=2").status, 401);
    }

    void programFixtures()
    {
        TDC::Test::TemporaryTree root;
        // The providers are keyed by user name, so the name has to agree with the --user given
        // below.
        const QJsonObject fixtures { { "searchProviders", QJsonObject { { "alice", providers() } } } };
        QVERIFY(TDC::Test::writeFile(root.path(), QStringLiteral("fixtures.json"), QJsonDocument(fixtures).toJson()));
        ProgramRunner program;
        QVERIFY2(program.start({ QStringLiteral("--root"), root.filePath(QStringLiteral("data")), QStringLiteral("--user"),
                     QStringLiteral("alice:x"), QStringLiteral("--fixtures"), root.filePath(QStringLiteral("fixtures.json")) }),
            qPrintable(program.firstLines()));
        HttpTestClient client(quint16(program.url().port()), "alice", "x");
        // The term matches all three mail entries, yet two come back, which shows that the page
        // size was read from the file along with the entries.
        QCOMPARE(titles(ocsData(client.request("GET", "/ocs/v2.php/search/providers/mail/search?term=mail&format=json")).toObject()),
            (QStringList { "report mail 0", "report mail 1" }));
    }
};

QTEST_GUILESS_MAIN(TestSearch)
#include "tst_search.moc"
