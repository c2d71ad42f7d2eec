// The single-resource WebDAV jobs against the test server, and their exact requests.
#include "davnamespaces.h"
#include "fakenetwork.h"
#include "logcapture.h"
#include "networkjobs.h"
#include "serveraccount.h"
#include "testserver.h"
#include "testutils.h"

#include <QSignalSpy>

#include <optional>
#include <QTest>

using namespace TDC;
using TDC::TestServer::FaultRule;

namespace {

// Prefix for property names outside the DAV: namespace. The jobs take those as "namespace:name",
// while a bare name such as "getetag" means DAV:.
const QByteArray td(davNamespaceTd);

Test::FakeResponse answerWith(int status)
{
    Test::FakeResponse answer;
    answer.status = status;
    return answer;
}

} // namespace

// Two kinds of tests share this class. Those using _account talk to a real test server that init
// builds anew for each test method and data row. Those using a FakeNetworkAccount get a canned
// answer and compare the recorded request byte for byte.
class TestWebDavJobs : public QObject
{
    Q_OBJECT

    std::unique_ptr<Test::TemporaryTree> _tree;
    std::unique_ptr<TestServer::Server> _server;
    AccountPtr _account;
    // Alice's files as they lie on the server's disk, for checking a job's effect without another
    // request.
    QString _files;

    // Makes the server answer requests of this method, on paths matching the glob, with the given
    // status and body, so a test can feed a job a reply of its own making.
    void addFault(const QByteArray &method, const QString &glob, int status, const QByteArray &body)
    {
        FaultRule rule;
        rule.method = method;
        rule.pathGlob = glob;
        rule.status = status;
        rule.body = body;
        _server->state().addFault(rule);
    }

    // Runs a PropfindJob to its end and returns the properties under their local names, so td +
    // ":fileid" is found as "fileid". A failed job gives an empty map. failed is written in every
    // case and must not be null; callers preset it to the value they do not expect.
    QVariantMap propfind(const QString &path, const QList<QByteArray> &properties, bool *failed)
    {
        auto *job = new PropfindJob(_account, path);
        job->setProperties(properties);
        QSignalSpy result(job, &PropfindJob::result);
        QSignalSpy error(job, &PropfindJob::finishedWithError);
        job->start();
        // The sum has to be exactly 1: the job reports either a result or an error. The lambda
        // takes the macro's plain return, which this function could not use because it returns a
        // value.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(result.size() + error.size() == 1, 20000); }();
        *failed = !error.isEmpty();
        return result.isEmpty() ? QVariantMap() : result.first().first().toMap();
    }

private slots:
    void init()
    {
        _tree = std::make_unique<Test::TemporaryTree>();
        _server = std::make_unique<TestServer::Server>(_tree->path());
        // The user must exist before the account below logs in with the same name and password.
        _server->state().addUser(QStringLiteral("alice"), "secret");
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        _files = _server->userRoot(QStringLiteral("alice"));
        QVERIFY(Test::buildTree(_files, {{"Docs/a.txt", "hello"}}));
        _account = Test::makeBasicAuthAccount(_server->url(), QStringLiteral("alice"), "secret");
    }

    void cleanup()
    {
        // Reverse of the order in init: the account lets go of the server first, and the server
        // goes before the folder it was given to work in.
        _account.clear();
        _server.reset();
        _tree.reset();
    }

    void propfindReadsPropertiesOfEveryPropstat()
    {
        bool failed = true;
        const QVariantMap values = propfind(QStringLiteral("Docs/a.txt"), {"getetag", td + ":fileid", td + ":nosuchthing"}, &failed);
        QVERIFY(!failed);
        QVERIFY(!values.value("getetag").toString().isEmpty());
        QVERIFY(!values.value("fileid").toString().isEmpty());
        // Reported as not found, still present.
        QVERIFY(values.contains("nosuchthing"));
        QCOMPARE(values.value("nosuchthing").toString(), QString());
    }

    void propfindTagsAndSystemTags()
    {
        // A canned reply with nested tags and two propstat blocks, one 200 and one 404, both
        // carrying fileid with different values. This pins down how the job merges blocks.
        addFault("PROPFIND", QStringLiteral("*/a.txt"), 207,
                 "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:td=\"" + td + "\"><d:response>"
                 "<d:href>/remote.php/dav/files/alice/Docs/a.txt</d:href>"
                 "<d:propstat><d:prop><td:fileid>1</td:fileid><td:tags><td:tag>red</td:tag><td:tag>blue</td:tag>"
                 "<td:tag>green</td:tag></td:tags><td:system-tags><td:system-tag td:can-assign=\"true\" td:id=\"4\">"
                 "done</td:system-tag></td:system-tags></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                 "<d:propstat><d:prop><td:fileid>2</td:fileid></d:prop><d:status>HTTP/1.1 404 Not Found</d:status>"
                 "</d:propstat></d:response></d:multistatus>");
        bool failed = true;
        // Only the tags are asked for, yet the system tags and fileid are checked too: the job
        // returns what the reply holds, not just what was requested.
        const QVariantMap values = propfind(QStringLiteral("Docs/a.txt"), {td + ":tags"}, &failed);
        QVERIFY(!failed);
        QCOMPARE(values.value("tags").toStringList(), (QStringList{"red", "blue", "green"}));
        const QVariantList systemTags = values.value("system-tags").toList();
        QCOMPARE(systemTags.size(), 1);
        // Each system tag becomes a map: its text under "tag" and its attributes under their names
        // without the prefix, so td:can-assign turns into "can-assign".
        QCOMPARE(systemTags.first().toMap(), (QVariantMap{{"tag", "done"}, {"can-assign", "true"}, {"id", "4"}}));
        // The later prop wins.
        QCOMPARE(values.value("fileid").toString(), QString("2"));
    }

    void propfindFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("warning");

        QTest::newRow("not found") << 404 << QByteArray() << "*not* successful, http result code is";
        // The status is a success here, but the elements are never closed, so the failure has to
        // come from the parser.
        QTest::newRow("bad XML") << 207 << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><oops>") << "XML parser error: ";
    }
    void propfindFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, warning);
        addFault("PROPFIND", QStringLiteral("*/a.txt"), status, body);
        // Capturing must begin before the job runs, or its warning would be missed.
        Test::LogCapture log;
        bool failed = false;
        propfind(QStringLiteral("Docs/a.txt"), {"getetag"}, &failed);
        QVERIFY(failed);
        QVERIFY(log.hasWarning(warning));
    }

    void propfindRequestIsExact()
    {
        // Any answer will do, as just the request is examined. 404 ends the job at once, which is
        // why the test waits for finishedWithError.
        Test::FakeNetworkAccount fake([](const Test::RecordedFakeRequest &) { return answerWith(404); });
        auto *job = new PropfindJob(fake.account, QStringLiteral("a.txt"));
        job->setProperties({"getetag", td + ":privatelink"});
        QSignalSpy error(job, &PropfindJob::finishedWithError);
        job->start();
        QVERIFY(error.wait());
        const Test::RecordedFakeRequest &sent = fake.requests().first();
        // Depth 0 asks for the resource alone, without the members of a folder.
        QCOMPARE(sent.request.rawHeader("Depth"), QByteArray("0"));
        QCOMPARE(sent.request.priority(), QNetworkRequest::HighPriority);
        // The two ways of writing a name: a DAV: property uses the d: prefix, any other carries
        // its namespace in its own xmlns. Spaces and line breaks count in the comparison.
        QCOMPARE(sent.body, "<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\">\n  <d:prop>\n    <d:getetag />\n"
                            "    <privatelink xmlns=\"" + td + "\" />\n  </d:prop>\n</d:propfind>\n");
    }

    void proppatchSetsProperties()
    {
        auto *job = new ProppatchJob(_account, QStringLiteral("Docs/a.txt"));
        // Values are passed as ready XML content. The named, decimal and hexadecimal references
        // all stand for "&", so the stored text reads "fish & chips & &".
        job->setProperties({{td + ":favorite", "1"}, {"urn:x:note", "fish &amp; chips &#38; &#x26;"}});
        QSignalSpy success(job, &ProppatchJob::success);
        job->start();
        QVERIFY(success.wait());

        bool failed = true;
        const QVariantMap values = propfind(QStringLiteral("Docs/a.txt"), {td + ":favorite", "urn:x:note"}, &failed);
        QVERIFY(!failed);
        QCOMPARE(values.value("favorite").toString(), QString("1"));
        // The name is split at its last colon: "urn:x:note" is "note" in the namespace "urn:x",
        // and the map has just the local name.
        QCOMPARE(values.value("note").toString(), QString("fish & chips & &"));
    }

    void proppatchRequestIsExact()
    {
        Test::FakeNetworkAccount fake([](const Test::RecordedFakeRequest &) { return answerWith(500); });
        auto *job = new ProppatchJob(fake.account, QStringLiteral("a.txt"));
        // Given out of order on purpose. The body lists them sorted by their full key:
        // "displayname", "urn:b:a", "urn:b:z". The escaped value goes out exactly as given and is
        // not escaped a second time.
        job->setProperties({{"urn:b:z", "2"}, {"displayname", "x"}, {"urn:b:a", "&lt;1&gt;"}});
        QSignalSpy error(job, &ProppatchJob::finishedWithError);
        Test::LogCapture log;
        job->start();
        QVERIFY(error.wait());
        QVERIFY(log.hasWarning("*not* successful, http result code is"));
        QCOMPARE(fake.requests().first().verb, QByteArray("PROPPATCH"));
        QCOMPARE(fake.requests().first().body,
                 QByteArray("<?xml version=\"1.0\" ?>\n<d:propertyupdate xmlns:d=\"DAV:\">\n  <d:set><d:prop>\n"
                            "    <displayname>x</displayname>\n"
                            "    <a xmlns=\"urn:b\" >&lt;1&gt;</a>\n"
                            "    <z xmlns=\"urn:b\" >2</z>\n"
                            "  </d:prop></d:set>\n</d:propertyupdate>\n"));
    }

    // Values are XML content: markup or a bare "&" would change the document, so the
    // job refuses them before anything is sent.
    void proppatchRefusesMarkup_data()
    {
        QTest::addColumn<QByteArray>("value");
        // Put in unchecked, this value would close its own element and add a d:remove to the
        // request.
        QTest::newRow("element") << QByteArray("1</favorite><d:remove/><favorite>");
        QTest::newRow("bare ampersand") << QByteArray("fish & chips");
        QTest::newRow("unterminated entity") << QByteArray("&amp");
    }
    void proppatchRefusesMarkup()
    {
        QFETCH(QByteArray, value);
        // The answer would be a success, so an error can come only from the job's own check and
        // not from the reply.
        Test::FakeNetworkAccount fake([](const Test::RecordedFakeRequest &) { return answerWith(207); });
        auto *job = new ProppatchJob(fake.account, QStringLiteral("a.txt"));
        job->setProperties({{td + ":favorite", value}});
        QSignalSpy error(job, &ProppatchJob::finishedWithError);
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        // Checked without running the event loop: the refusal is signalled from inside start().
        QCOMPARE(error.size(), 1);
        // The job deletes itself later, through the event loop. The wait also gives a request sent
        // by mistake time to appear before the list is checked.
        QVERIFY(destroyed.wait());
        QVERIFY(fake.requests().isEmpty());
    }

    void mkcolCreatesAFolder()
    {
        auto *job = new MkColJob(_account, QStringLiteral("Docs/New"), {{"X-B", "2"}, {"X-A", "1"}});
        QSignalSpy done(job, &MkColJob::finishedWithoutError);
        job->start();
        QVERIFY(done.wait());
        QVERIFY(QFileInfo(_files + "/Docs/New").isDir());
        // One request in all, so requests.last() below is the MKCOL. The retry allows for the
        // server noting the request slightly apart from the moment the job ends.
        QTRY_COMPARE(_server->state().requests().size(), 1);
        const auto requests = _server->state().requests();
        QCOMPARE(requests.last().method, QByteArray("MKCOL"));
        QCOMPARE(requests.last().headers.value("X-A"), QByteArray("1"));
        // MKCOL has no body, and the job says so with an explicit length of zero.
        QCOMPARE(requests.last().headers.value("Content-Length"), QByteArray("0"));

        // Again: the folder exists; the status is read from the reply.
        auto *again = new MkColJob(_account, _server->davUrl(QStringLiteral("alice")).resolved(QUrl("Docs/New")), {});
        int status = 0;
        connect(again, &MkColJob::finishedWithError, this, [&](QNetworkReply *reply) {
            status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        });
        again->start();
        // 405 is WebDAV's answer to MKCOL on something that exists. Starting status at 0 keeps "no
        // answer yet" apart from it.
        QTRY_COMPARE(status, 405);
    }

    void mkcolHeadersInKeyOrder()
    {
        Test::FakeNetworkAccount fake([](const Test::RecordedFakeRequest &) { return answerWith(201); });
        // The headers are given as X-B, X-A and must go out as X-A, X-B, with Content-Length ahead
        // of both.
        auto *job = new MkColJob(fake.account, QStringLiteral("ignored"), {{"X-B", "2"}, {"X-A", "1"}});
        QSignalSpy done(job, &MkColJob::finishedWithoutError);
        job->start();
        QVERIFY(done.wait());
        const QList<QByteArray> names = fake.requests().first().request.rawHeaderList();
        const qsizetype length = names.indexOf("Content-Length");
        // indexOf gives -1 for a missing header, which would pass the "less than" check that
        // follows; hence this check first.
        QVERIFY(length >= 0);
        QVERIFY(length < names.indexOf("X-A"));
        QVERIFY(names.indexOf("X-A") < names.indexOf("X-B"));
    }

    void requestEtag_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("etags");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("weak") << 207 << QByteArray("<d:getetag>W/\"abc\"</d:getetag>") << true << QByteArray("abc");
        // The "-gzip" ending inside the quotes is dropped, so a compressed answer gives the same
        // etag as a plain one.
        QTest::newRow("gzip") << 207 << QByteArray("<d:getetag>\"abc-gzip\"</d:getetag>") << true << QByteArray("abc");
        QTest::newRow("several are joined") << 207 << QByteArray("<d:getetag>\"a\"</d:getetag><d:getetag>b</d:getetag>") << true
                                            << QByteArray("ab");
        // A reply without an etag is still a valid result, with an empty value; only a failed
        // request makes the result invalid.
        QTest::newRow("none") << 207 << QByteArray("<d:getlastmodified/>") << true << QByteArray();
        QTest::newRow("not found") << 404 << QByteArray() << false << QByteArray();
    }
    void requestEtag()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, etags);
        QFETCH(bool, valid);
        QFETCH(QByteArray, expected);
        // A body is built for the 207 rows only. Its href is "/x" and not the folder asked for, so
        // these rows also show that the job does not compare the two.
        addFault("PROPFIND", QStringLiteral("*/Docs"), status,
                 status == 207 ? "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/x</d:href>"
                                 "<d:propstat><d:prop>" + etags + "</d:prop><d:status>HTTP/1.1 200 OK</d:status>"
                                 "</d:propstat></d:response></d:multistatus>"
                               : QByteArray());
        auto *job = new RequestEtagJob(_account, QStringLiteral("Docs"));
        // Empty until the job reports, which keeps "not finished" apart from "finished with an
        // error".
        std::optional<HttpResult<QByteArray>> result;
        QSignalSpy retrieved(job, &RequestEtagJob::etagRetrieved);
        connect(job, &RequestEtagJob::finishedWithResult, this, [&result](const HttpResult<QByteArray> &r) { result = r; });
        job->start();
        QTRY_VERIFY(result.has_value());
        QCOMPARE(result->isValid(), valid);
        if (valid) {
            QCOMPARE(result->get(), expected);
            QCOMPARE(retrieved.size(), 1);
            QCOMPARE(retrieved.first().first().toByteArray(), expected);
        } else {
            QCOMPARE(result->error().code, 404);
            QVERIFY(!result->error().message.isEmpty());
            // After a failure only finishedWithResult speaks; etagRetrieved stays silent, so its
            // listeners never receive an empty etag in place of an error.
            QCOMPARE(retrieved.size(), 0);
        }
    }

    void requestEtagOfTheServer()
    {
        auto *job = new RequestEtagJob(_account, QStringLiteral("Docs"));
        QSignalSpy retrieved(job, &RequestEtagJob::etagRetrieved);
        job->start();
        QVERIFY(retrieved.wait());
        bool failed = true;
        const QVariantMap values = propfind(QStringLiteral("Docs"), {"getetag"}, &failed);
        // propfind returns the etag with its quotes while the job strips them; mid(1) drops the
        // first character and chopped(1) the last.
        QCOMPARE(retrieved.first().first().toByteArray(), values.value("getetag").toString().toUtf8().mid(1).chopped(1));
        const QDateTime time = retrieved.first().at(1).toDateTime();
        // The second argument is a time close to now. The minute of tolerance in either direction
        // covers clock rounding and a slow run.
        QVERIFY(qAbs(time.secsTo(QDateTime::currentDateTimeUtc())) < 60);
    }

    void requestEtagBodyIsFixed()
    {
        Test::FakeNetworkAccount fake([](const Test::RecordedFakeRequest &) { return answerWith(404); });
        auto *job = new RequestEtagJob(fake.account, QStringLiteral("a"));
        QSignalSpy done(job, &RequestEtagJob::finishedWithResult);
        job->start();
        QVERIFY(done.wait());
        const Test::RecordedFakeRequest &sent = fake.requests().first();
        QCOMPARE(sent.request.rawHeader("Depth"), QByteArray("0"));
        // This body is written differently from PropfindJob's: "<d:getetag/>" has no space before
        // the slash, so the two expected texts are not interchangeable.
        QCOMPARE(sent.body, QByteArray("<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\">\n  <d:prop>\n"
                                       "    <d:getetag/>\n  </d:prop>\n</d:propfind>\n"));
    }

    void entityExistsAsksWithHead()
    {
        int count = 0;
        // These paths start at the server's root, unlike those of the other jobs, which start at
        // the user's files. The exists signal comes for both; only the status tells a found file
        // from a missing one.
        for (const auto &[path, status] : {std::pair{QStringLiteral("remote.php/dav/files/alice/Docs/a.txt"), 200},
                                           std::pair{QStringLiteral("remote.php/dav/files/alice/nothing"), 404}}) {
            auto *job = new EntityExistsJob(_account, path);
            int answered = 0;
            connect(job, &EntityExistsJob::exists, this, [&answered](QNetworkReply *reply) {
                answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            });
            job->start();
            QTRY_COMPARE(answered, status);
            ++count;
            // The server's list grows over both rounds, so the expected size is the number of jobs
            // so far. It also shows that each job sent a single request.
            QTRY_COMPARE(_server->state().requests().size(), count);
            QCOMPARE(_server->state().requests().last().method, QByteArray("HEAD"));
        }
    }
};

QTEST_GUILESS_MAIN(TestWebDavJobs)
#include "tst_webdavjobs.moc"
