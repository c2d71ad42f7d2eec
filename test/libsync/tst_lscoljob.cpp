// The depth-1 listing: its request, the multistatus parser and replies of the test server.
#include "davnamespaces.h"
#include "fakenetwork.h"
#include "logcapture.h"
#include "networkjobs.h"
#include "serverfixture.h"
#include "testserveraccount.h"
#include "testserver.h"
#include "testutils.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace TDC;

namespace {

// The listed folder's path in the form the parser and the job report names: percent-decoded and
// without a trailing slash. Folder lists and the folder-info map use the same path with a slash
// added, which is why the tests write root + "/".
const QString root = QStringLiteral("/remote.php/dav/files/alice/Docs");

// The href goes in unchanged, so the caller must pass it already percent-encoded and fit for XML.
// propstats may be several blocks joined together, or one with no properties.
QByteArray response(const QByteArray &href, const QByteArray &propstats)
{
    return "<d:response><d:href>" + href + "</d:href>" + propstats + "</d:response>";
}

// The d and td prefixes used in props are declared only by multistatus(), so this fragment is not
// namespace-well-formed by itself.
QByteArray propstat(const QByteArray &props, const QByteArray &status = "HTTP/1.1 200 OK")
{
    return "<d:propstat><d:prop>" + props + "</d:prop><d:status>" + status + "</d:status></d:propstat>";
}

// Declares the two prefixes that the other builders rely on. Its closing tag is 16 bytes long, a
// length that the "truncated" row below counts on.
QByteArray multistatus(const QByteArray &responses)
{
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:td=\"" + QByteArray(davNamespaceTd) + "\">"
        + responses + "</d:multistatus>";
}

// The entry for the listed folder itself. Its href ends in a slash, and its size 42 and id 7 are
// the values that parserReportsEntries looks up in the folder infos.
const QByteArray folder = response("/remote.php/dav/files/alice/Docs/",
                                   propstat("<d:resourcetype><d:collection/></d:resourcetype><td:size>42</td:size>"
                                            "<td:fileid>7</td:fileid>"));
// A child of the folder. The encoded blank makes a test fail if the name is not decoded, and the
// empty resourcetype marks it as no collection.
const QByteArray file = response("/remote.php/dav/files/alice/Docs/a%20b.txt",
                                 propstat("<d:getcontentlength>5</d:getcontentlength><d:resourcetype/>"));

// What one parse reported.
struct Parsed
{
    // The return value of the parser, kept apart from the finishedWithoutError signal so that a
    // test can check that the two agree.
    bool ok = false;
    QStringList names;
    // Runs parallel to names: index i holds the properties of names.at(i).
    QList<QMap<QString, QString>> properties;
    QStringList subfolders;
    bool finishedWithoutError = false;
};

// Runs one parser over a complete body and collects its signals. infos may stay null when the test
// does not need folder details. With the default empty server URL no full-URL href can match, so
// only path hrefs are accepted.
Parsed parse(const QByteArray &body, QHash<QString, ExtraFolderInfo> *infos = nullptr, const QString &expected = root,
             const QUrl &server = {})
{
    Parsed parsed;
    LsColXMLParser parser;
    // The connections must stand before parse() is called, since the entries are reported while it
    // runs. The lambdas write to the local result by reference, which holds because the parser is
    // declared after it and dies first.
    QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, [&](const QString &name, const QMap<QString, QString> &properties) {
        parsed.names.append(name);
        parsed.properties.append(properties);
    });
    QObject::connect(&parser, &LsColXMLParser::directoryListingSubfolders, [&](const QStringList &items) { parsed.subfolders = items; });
    QObject::connect(&parser, &LsColXMLParser::finishedWithoutError, [&] { parsed.finishedWithoutError = true; });
    parsed.ok = parser.parse(body, infos, expected, server);
    return parsed;
}

// One field of a record, by name, as a variant.
QVariant field(const RemoteInfo &info, const QString &name)
{
    // Maps each name to a reader instead of a value, so only the requested field is converted. The
    // readers refer to info and are used up before this function returns.
    const QMap<QString, std::function<QVariant()>> fields{
        {"isDirectory", [&] { return QVariant(info.isDirectory); }},
        {"modtime", [&] { return QVariant(info.modtime); }},
        {"size", [&] { return QVariant(info.size); }},
        {"etag", [&] { return QVariant(info.etag); }},
        {"fileId", [&] { return QVariant(info.fileId); }},
        {"checksumHeader", [&] { return QVariant(info.checksumHeader); }},
        {"remotePerm", [&] { return QVariant(info.remotePerm.isNull() ? QString("null") : info.remotePerm.toString()); }},
        {"sharedByMe", [&] { return QVariant(info.sharedByMe); }},
        {"isE2eEncrypted", [&] { return QVariant(info.isE2eEncrypted); }},
        {"directDownload", [&] { return QVariant(info.directDownloadUrl + "|" + info.directDownloadCookies); }},
        {"lock", [&] {
             // The order of these eight values is the order of the expected lists in the lock
             // rows. Flags and enum values become decimal strings, so locked with owner type 2
             // reads "1", ..., "2".
             return QVariant(QStringList{QString::number(int(info.locked)), info.lockOwnerDisplayName, info.lockOwnerId,
                                         QString::number(int(info.lockOwnerType)), info.lockOwnerEditor,
                                         QString::number(info.lockTime), QString::number(info.lockTimeout), info.lockToken});
         }},
        {"livePhoto", [&] { return QVariant(QString::number(info.isLivePhoto) + "|" + info.livePhotoFile); }},
        {"folderSize", [&] { return QVariant(info.folderSize); }},
        {"quota", [&] { return QVariant(QString::number(info.folderQuota.bytesUsed) + "/" + QString::number(info.folderQuota.bytesAvailable)); }},
    };
    // An unknown name gives an invalid variant, so a mistyped field name in a data row fails its
    // comparison instead of crashing.
    return fields.value(name, [] { return QVariant(); })();
}

// Answers any request with 404. It serves the tests that inspect only what was sent: the job then
// ends with finishedWithError, which they wait for.
Test::FakeResponse notFound(const Test::RecordedFakeRequest &)
{
    Test::FakeResponse answer;
    answer.status = 404;
    return answer;
}

} // namespace

// Tests the listing at two levels: the parser and the property conversion are called directly with
// built bodies, while the job tests go over HTTP to a test server or a fake network. QTest calls
// init() and cleanup() around every data row, so no row sees the files or canned answers of
// another.
class TestLsColJob : public QObject
{
    Q_OBJECT

    TestServer::ServerFixture _fixture;
    // Points into _fixture, which owns the server; init() sets it anew for each row.
    TestServer::Server *_server = nullptr;
    AccountPtr _account;

    // The outcome of one job, copied out of it because the job no longer exists when list()
    // returns.
    struct Listing
    {
        bool finished = false;
        bool failed = false;
        QStringList names;
        QList<QMap<QString, QString>> properties;
        QStringList subfolders;
        // Filled only on success, like subfolders; after a failure it stays empty.
        QHash<QString, ExtraFolderInfo> folderInfos;
        // Filled only on failure, so 0 after a successful listing does not mean that the reply had
        // no status.
        int httpStatus = 0;
        QString errorString;
    };

    // Runs a job to its end and waits until it has deleted itself. The caller passes an unstarted
    // job, connects its own receivers beforehand, and must not touch the pointer afterwards.
    Listing list(LsColJob *job)
    {
        Listing listing;
        // Replaces any properties the caller set. A job without properties would still be sent,
        // but with a warning, as emptyPropertyListStillSends shows.
        job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, _account));
        // Becomes null when the job is destroyed, which makes the deletion something the second
        // wait below can observe.
        QPointer<LsColJob> guard(job);
        connect(job, &LsColJob::directoryListingIterated, this, [&](const QString &name, const QMap<QString, QString> &props) {
            listing.names.append(name);
            listing.properties.append(props);
        });
        connect(job, &LsColJob::directoryListingSubfolders, this, [&](const QStringList &items) { listing.subfolders = items; });
        // The job pointer is captured by value and read here, inside the signal, while the job is
        // certain to be alive.
        connect(job, &LsColJob::finishedWithoutError, this, [&, job] {
            listing.finished = true;
            listing.folderInfos = job->_folderInfos;
        });
        // The error text and the status are read in the handler for the same reason: neither the
        // reply nor the job can be relied on once the wait is over.
        connect(job, &LsColJob::finishedWithError, this, [&, job](QNetworkReply *reply) {
            listing.failed = true;
            listing.errorString = job->errorString();
            listing.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        });
        job->start();
        // The QTRY macros contain a plain return, which would not compile in a function that
        // returns a Listing, hence the lambda called on the spot. A timeout leaves only the
        // lambda: the failure is recorded, and list() goes on and returns what it has.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(listing.finished || listing.failed, 20000); }();
        // The receivers hold references to the local listing. Waiting for the job to be gone
        // ensures that none of its signals arrives after this function has returned.
        [&] { QTRY_VERIFY(guard.isNull()); }();
        return listing;
    }

private slots:
    void init()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString()));
        _server = &_fixture.server();
        _account = Test::accountOnTestServer(*_server);
        // The tests depend on this tree: "hello" gives the content length 5, Sub is the one
        // subfolder, and Docs2 begins with the name of the listed folder without lying in it, so
        // it must not turn up in a listing of Docs.
        QVERIFY(Test::buildTree(_fixture.files(), {{"Docs/a b.txt", "hello"}, {"Docs/Sub/", {}}, {"Docs2/x.txt", "x"}}));
    }

    void cleanup()
    {
        // Undoes init() in reverse: the account reference is dropped before the server that it
        // talks to stops.
        _account.clear();
        _fixture.stop();
    }

    void parserReportsEntries()
    {
        QHash<QString, ExtraFolderInfo> infos;
        const Parsed parsed = parse(multistatus(folder + file), &infos);
        QVERIFY(parsed.ok);
        QVERIFY(parsed.finishedWithoutError);
        // The folder is reported without its trailing slash, listed and keyed with it.
        QCOMPARE(parsed.names, (QStringList{root, root + "/a b.txt"}));
        // A file appears in names but not here, so this list tells which of the entries are
        // collections.
        QCOMPARE(parsed.subfolders, QStringList{root + "/"});
        QCOMPARE(infos.value(root + "/").size, 42);
        QCOMPARE(infos.value(root + "/").fileId, QByteArray("7"));
        // Child elements are kept as text, without their prefix and with an empty element written
        // as an opening and a closing tag. propertyMapToRemoteInfo is tested with this same
        // string.
        QCOMPARE(parsed.properties.at(0).value("resourcetype"), QString("<collection></collection>"));
        QCOMPARE(parsed.properties.at(1).value("getcontentlength"), QString("5"));
        QCOMPARE(parsed.properties.at(1).value("resourcetype"), QString());
    }

    void parserRejectsBadBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        // The number of entries delivered before the error was met. It is 1 where a valid folder
        // entry comes first, so a receiver may already have seen entries of a listing that then
        // fails.
        QTest::addColumn<int>("reported");
        QTest::addColumn<QString>("warning");

        QTest::newRow("foreign user") << multistatus(folder + response("/remote.php/dav/files/bob/x", propstat(""))) << 1
                                      << "Invalid href";
        // As a string, ".../Docs2/x.txt" starts with ".../Docs". A bare prefix comparison would
        // accept it; the check has to respect the end of the path segment.
        QTest::newRow("sibling sharing the prefix")
            << multistatus(folder + response("/remote.php/dav/files/alice/Docs2/x.txt", propstat(""))) << 1 << "Invalid href";
        // Starts with ".../Docs/", so it passes even a prefix check with the slash. Only after the
        // dots are resolved does it read ".../Docs2/x" and fall outside.
        QTest::newRow("dot-dot out of the folder")
            << multistatus(folder + response("/remote.php/dav/files/alice/Docs/../Docs2/x", propstat(""))) << 1
            << "Invalid href";
        QTest::newRow("no multistatus") << QByteArray("<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\"/>") << 0
                                        << "ERROR no WebDAV response?";
        // Taking the 16 bytes of the closing tag off a body with only the folder gives the offset
        // where the second entry begins; adding half the file's length cuts in the middle of that
        // entry. The folder is complete and reported, the file is not.
        QTest::newRow("truncated") << multistatus(folder + file).left(multistatus(folder).size() - 16 + file.size() / 2) << 1
                                   << "ERROR";
        // The entity is not declared, and it comes before the first response is complete, so no
        // entry is reported.
        QTest::newRow("not XML") << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response>&bad;") << 0 << "ERROR";
    }
    void parserRejectsBadBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, reported);
        QFETCH(QString, warning);
        // Must exist before the parser runs in order to catch its warning.
        Test::LogCapture log;
        const Parsed parsed = parse(body);
        QVERIFY(!parsed.ok);
        // A failed parse has to withhold the success signal as well as return false, since the
        // entries reported so far are no proof of a complete listing.
        QVERIFY(!parsed.finishedWithoutError);
        QCOMPARE(parsed.names.size(), reported);
        QVERIFY2(log.hasWarning(warning), qPrintable(warning));
    }

    void parserNormalisesHrefs_data()
    {
        QTest::addColumn<QByteArray>("href");
        QTest::addColumn<QString>("name");

        QTest::newRow("dot segment") << QByteArray("/remote.php/dav/files/alice/Docs/./a.txt") << root + "/a.txt";
        QTest::newRow("double slash") << QByteArray("/remote.php/dav/files/alice/Docs//a.txt") << root + "/a.txt";
        // Decodes to é, #, ? and %. The # and ? must stay part of the name and not begin a
        // fragment or a query, and the % that comes from %25 must not be decoded a second time.
        QTest::newRow("encoded") << QByteArray("/remote.php/dav/files/alice/Docs/%C3%A9%23%3F%25.txt") << root + "/é#?%.txt";
        // The counterpart to the dot-dot row among the bad bodies: Docs/Sub/../b.txt resolves to
        // Docs/b.txt, which is still inside the folder, so dots alone are no reason to refuse.
        QTest::newRow("dot-dot staying inside") << QByteArray("/remote.php/dav/files/alice/Docs/Sub/../b.txt") << root + "/b.txt";
    }
    void parserNormalisesHrefs()
    {
        QFETCH(QByteArray, href);
        QFETCH(QString, name);
        const Parsed parsed = parse(multistatus(folder + response(href, propstat("<d:getetag>\"e\"</d:getetag>"))));
        QVERIFY(parsed.ok);
        // Index 0 is the folder's own entry. value() yields an empty string when the second entry
        // is absent, so that case fails the comparison instead of asserting.
        QCOMPARE(parsed.names.value(1), name);
    }

    // An href may be a full URL: on the account's server (scheme, host and port, the
    // default port written or not) it names its path; on any other address it fails the
    // listing.
    void parserTakesFullUrlHrefsOnTheServer_data()
    {
        QTest::addColumn<QByteArray>("href");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("name"); // empty: refused

        // Holds a composed Ü (%C3%9C) in the folder name and a U followed by a combining mark
        // (%CC%88) in the file name. The expected name keeps both forms, so the parser may decode
        // but must not apply Unicode normalisation.
        const QByteArray path = "/remote.php/dav/files/alice/Docs/%C3%9Cbersicht/U%CC%88%20%F0%9F%8E%89.txt";
        const QString name = root + QStringLiteral("/\u00dcbersicht/U\u0308 \U0001F389.txt");
        QTest::newRow("same server") << "http://cloud.example:8080" + path << "http://cloud.example:8080" << name;
        // 443 is the default port of https, so a written 443 and an absent port have to compare as
        // equal.
        QTest::newRow("default port written") << "https://cloud.example:443" + path << "https://cloud.example" << name;
        // Scheme and host are compared without regard to case; the path keeps its case.
        QTest::newRow("host and scheme in capitals") << "HTTP://Cloud.Example:8080" + path << "http://cloud.example:8080"
                                                    << name;
        // The path of the account's URL takes no part in the comparison, so the href need not lie
        // below /cloud.
        QTest::newRow("account below a path") << "https://cloud.example" + path << "https://cloud.example/cloud" << name;
        QTest::newRow("other host") << "http://elsewhere.example:8080" + path << "http://cloud.example:8080" << QString();
        QTest::newRow("other port") << "http://cloud.example:8081" + path << "http://cloud.example:8080" << QString();
        // The port is the same, so this row fails on the scheme alone.
        QTest::newRow("other scheme") << "https://cloud.example:8080" + path << "http://cloud.example:8080" << QString();
        // The empty server string becomes an empty QUrl, and no full URL can match that.
        QTest::newRow("no server known") << "http://cloud.example:8080" + path << QString() << QString();
    }
    void parserTakesFullUrlHrefsOnTheServer()
    {
        QFETCH(QByteArray, href);
        QFETCH(QString, server);
        QFETCH(QString, name);
        Test::LogCapture log;
        const Parsed parsed = parse(multistatus(folder + response(href, propstat("<d:getetag>\"e\"</d:getetag>"))),
                                    nullptr, root, QUrl(server));
        // An empty name stands for a refusal and drives all three checks: the parse fails, no
        // second entry exists so value(1) is empty as well, and the warning is logged.
        QCOMPARE(parsed.ok, !name.isEmpty());
        QCOMPARE(parsed.names.value(1), name);
        QCOMPARE(log.hasWarning("on another server than"), name.isEmpty());
    }

    void parserTakesTheLastSuccessfulPropstat_data()
    {
        QTest::addColumn<QByteArray>("propstats");
        QTest::addColumn<QVariantMap>("expected");

        // The property in the 404 block is left out of the map altogether; it does not appear with
        // an empty value.
        QTest::newRow("200 then 404") << propstat("<d:getetag>\"e\"</d:getetag>")
                + propstat("<td:privatelink/>", "HTTP/1.1 404 Not Found")
                                      << QVariantMap{{"getetag", "\"e\""}};
        // The blocks are not merged: the second successful one replaces the first, so the etag 1
        // is gone and only the fileid 9 remains.
        QTest::newRow("two 200s, the last wins whole") << propstat("<d:getetag>1</d:getetag>")
                + propstat("<td:fileid>9</td:fileid>")
                                                       << QVariantMap{{"fileid", "9"}};
        QTest::newRow("only 404") << propstat("<d:getetag/>", "HTTP/1.1 404 Not Found") << QVariantMap{};
        QTest::newRow("nested markup flattened")
            << propstat("<td:checksums><td:checksum>SHA1:ab MD5:cd</td:checksum></td:checksums>")
            << QVariantMap{{"checksums", "<checksum>SHA1:ab MD5:cd</checksum>"}};
        // The map is keyed by local name without the namespace. Both elements are therefore
        // "size", and the later value 2 overwrites 1.
        QTest::newRow("same local name, other namespace")
            << propstat("<td:size>1</td:size><size xmlns=\"urn:other\">2</size>") << QVariantMap{{"size", "2"}};
    }
    void parserTakesTheLastSuccessfulPropstat()
    {
        QFETCH(QByteArray, propstats);
        QFETCH(QVariantMap, expected);
        const Parsed parsed = parse(multistatus(folder + response("/remote.php/dav/files/alice/Docs/a", propstats)));
        QVERIFY(parsed.ok);
        QVariantMap actual;
        // Entry 1 is the one under test; a missing entry would give an empty map here.
        const auto props = parsed.properties.value(1);
        for (auto it = props.cbegin(); it != props.cend(); ++it) {
            actual.insert(it.key(), it.value());
        }
        QCOMPARE(actual, expected);
    }

    // The body is written by hand because multistatus() would declare the prefix. The parser has
    // to accept d: without a declaration, although XML namespaces require one.
    void parserAcceptsUndeclaredDavPrefix()
    {
        const QByteArray body = "<d:multistatus>"
            + response("/remote.php/dav/files/alice/Docs/", propstat("<d:resourcetype><d:collection/></d:resourcetype>"))
            + "</d:multistatus>";
        QVERIFY(parse(body).ok);
    }

    void propertyMapToRemoteInfo_data()
    {
        QTest::addColumn<QVariantMap>("properties");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");

        const QVariantMap dir{{"resourcetype", "<collection></collection>"}};
        // Adds properties to those of a collection. Folder size and quota rows need it, as the
        // size is ignored for an entry that is not a directory.
        const auto withDir = [&dir](const QVariantMap &more) {
            QVariantMap map = dir;
            map.insert(more);
            return map;
        };
        QTest::newRow("collection") << dir << "isDirectory" << QVariant(true);
        QTest::newRow("file") << QVariantMap{{"resourcetype", ""}} << "isDirectory" << QVariant(false);
        // Midnight of that day is 1727827200 in Unix seconds; 13:45:10 adds 49510, which gives
        // 1727876710. The result must not shift with the time zone of the machine.
        QTest::newRow("GMT date") << QVariantMap{{"getlastmodified", "Wed, 02 Oct 2024 13:45:10 GMT"}} << "modtime"
                                  << QVariant(qint64(1727876710));
        QTest::newRow("epoch date") << QVariantMap{{"getlastmodified", "Thu, 01 Jan 1970 00:00:00 GMT"}} << "modtime" << QVariant(qint64(0));
        // An unreadable date gives 0, the same as the real epoch date in the row before, so
        // modtime 0 does not tell the two apart.
        QTest::newRow("bad date") << QVariantMap{{"getlastmodified", "yesterday"}} << "modtime" << QVariant(qint64(0));
        // Larger than 4294967295, so a conversion through 32 bits would fail here.
        QTest::newRow("length") << QVariantMap{{"getcontentlength", "5000000000"}} << "size" << QVariant(qint64(5000000000));
        // Negative and non-numeric lengths both become 0, so the size of a record does not go
        // below zero.
        QTest::newRow("negative length") << QVariantMap{{"getcontentlength", "-5"}} << "size" << QVariant(qint64(0));
        QTest::newRow("letters length") << QVariantMap{{"getcontentlength", "abc"}} << "size" << QVariant(qint64(0));
        QTest::newRow("gzip etag") << QVariantMap{{"getetag", "\"abc-gzip\""}} << "etag" << QVariant(QByteArray("abc"));
        QTest::newRow("weak etag") << QVariantMap{{"getetag", "W/\"abc\""}} << "etag" << QVariant(QByteArray("abc"));
        // When both are given, id wins over fileid.
        QTest::newRow("id") << QVariantMap{{"id", "00000042oc"}, {"fileid", "42"}} << "fileId" << QVariant(QByteArray("00000042oc"));
        // SHA1 is chosen although MD5 stands first: the choice goes by the kind of checksum and
        // not by position.
        QTest::newRow("checksums") << QVariantMap{{"checksums", "<checksum>MD5:aa SHA1:bb</checksum>"}} << "checksumHeader"
                                   << QVariant(QByteArray("SHA1:bb"));
        QTest::newRow("direct download") << QVariantMap{{"downloadURL", "https://d/x"}, {"dDC", "c=1"}} << "directDownload"
                                         << QVariant(QString("https://d/x|c=1"));
        QTest::newRow("no permissions") << QVariantMap{} << "remotePerm" << QVariant(QString("null"));
        // The text form has an order of its own, so the letters come back rearranged: GDNVW in,
        // GWDNV out.
        QTest::newRow("permissions") << QVariantMap{{"permissions", "GDNVW"}} << "remotePerm" << QVariant(QString("GWDNV"));
        QTest::newRow("share types add S") << QVariantMap{{"permissions", "G"}, {"share-types", "<share-type>0</share-type>"}}
                                           << "remotePerm" << QVariant(QString("GS"));
        // An empty permissions value counts as given, so the share types are honoured. In the next
        // row the property is absent, and the same share types have no effect.
        QTest::newRow("share types mark shared") << QVariantMap{{"permissions", ""}, {"share-types", "0"}} << "sharedByMe" << QVariant(true);
        QTest::newRow("share types without permissions")
            << QVariantMap{{"share-types", "0"}} << "sharedByMe" << QVariant(false);
        QTest::newRow("empty share types") << QVariantMap{{"permissions", "G"}, {"share-types", ""}} << "sharedByMe" << QVariant(false);
        QTest::newRow("encrypted") << QVariantMap{{"is-encrypted", "1"}} << "isE2eEncrypted" << QVariant(true);
        // Of the two values tried, "1" counts as encrypted and "true" does not.
        QTest::newRow("encrypted other value") << QVariantMap{{"is-encrypted", "true"}} << "isE2eEncrypted" << QVariant(false);
        QTest::newRow("lock")
            << QVariantMap{{"lock", "1"}, {"lock-owner-displayname", "Bob"}, {"lock-owner", "bob"}, {"lock-owner-type", "2"},
                           {"lock-owner-editor", "office"}, {"lock-time", "1700000000"}, {"lock-timeout", "1800"}, {"lock-token", "t"}}
            << "lock" << QVariant(QStringList{"1", "Bob", "bob", "2", "office", "1700000000", "1800", "t"});
        // Each field falls back by itself: "yes" is not a lock, an unreadable owner type is 0, and
        // a negative time or an empty timeout is 0 too.
        QTest::newRow("lock garbage")
            << QVariantMap{{"lock", "yes"}, {"lock-owner-type", "x"}, {"lock-time", "-1"}, {"lock-timeout", ""}}
            << "lock" << QVariant(QStringList{"0", "", "", "0", "", "0", "0", ""});
        QTest::newRow("live photo") << QVariantMap{{"metadata-files-live-photo", "a.mov"}} << "livePhoto" << QVariant(QString("1|a.mov"));
        QTest::newRow("folder size 64-bit") << withDir({{"size", "5000000000"}}) << "folderSize" << QVariant(qint64(5000000000));
        QTest::newRow("file size property ignored") << QVariantMap{{"size", "7"}} << "folderSize" << QVariant(qint64(0));
        // The fraction is cut off, not rounded: 1024.7 becomes 1024. A negative available value is
        // kept, unlike a negative length.
        QTest::newRow("quota") << withDir({{"quota-used-bytes", "1024.7"}, {"quota-available-bytes", "-3"}}) << "quota"
                               << QVariant(QString("1024/-3"));
        // The quota is taken over only when both properties are present; with one of them missing
        // both numbers stay at -1.
        QTest::newRow("quota half given") << withDir({{"quota-used-bytes", "10"}}) << "quota" << QVariant(QString("-1/-1"));
        // With both present, each is converted separately: the unreadable one becomes -1 and the
        // other keeps its value 5.
        QTest::newRow("quota unparsable") << withDir({{"quota-used-bytes", "x"}, {"quota-available-bytes", "5"}}) << "quota"
                                          << QVariant(QString("-1/5"));
    }
    void propertyMapToRemoteInfo()
    {
        QFETCH(QVariantMap, properties);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        QMap<QString, QString> map;
        for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
            map.insert(it.key(), it.value().toString());
        }
        // A fresh record for each row, so a property that is ignored shows up as the default value
        // of its field.
        RemoteInfo info;
        Test::LogCapture log;
        LsColJob::propertyMapToRemoteInfo(map, RemotePermissions::KeepMountedFlag, info);
        // The leading :: is needed because the fetched local variable field hides the function of
        // that name.
        QCOMPARE(::field(info, field), expected);
        // Checked for every row, so the warning must also stay away wherever permissions are given
        // or no share types are.
        QCOMPARE(log.hasWarning("Server returned a share type, but no permissions?"),
                 map.contains("share-types") && !map.contains("permissions"));
    }

    void defaultPropertiesFollowTheServer()
    {
        const QByteArray td = QByteArray(davNamespaceTd) + ':';
        const QByteArray cr = QByteArray(davNamespaceCr) + ':';
        // The lists are compared with their order, so adding a default property means placing it
        // here at the same position.
        const QList<QByteArray> base{"resourcetype", "getlastmodified", "getcontentlength", "getetag",
                                     "quota-available-bytes", "quota-used-bytes", td + "size", td + "id",
                                     td + "fileid", td + "downloadURL", td + "dDC", td + "permissions",
                                     td + "checksums", cr + "is-encrypted", cr + "metadata-files-live-photo",
                                     cr + "share-attributes"};

        AccountPtr account = Account::create();
        account->setServerVersion(QStringLiteral("9.1.0"));
        QCOMPARE(LsColJob::defaultProperties(LsColJob::ChildFolder, account), base + QList<QByteArray>{cr + "is-mount-root"});

        // The version, the capabilities and the kind of folder all differ from the first case, so
        // the expected list contains the additions of all three together.
        account->setServerVersion(QStringLiteral("10.0.0"));
        account->setCapabilities({{"files", QVariantMap{{"locking", "1.0"}}}});
        QList<QByteArray> expected = base;
        expected << td + "data-fingerprint" << td + "share-types";
        for (const char *name : {"lock", "lock-owner-displayname", "lock-owner", "lock-owner-type", "lock-owner-editor",
                                 "lock-time", "lock-timeout", "lock-token"}) {
            expected << cr + name;
        }
        // Stays at the end, behind the lock properties, as it does in the shorter list above.
        expected << cr + "is-mount-root";
        QCOMPARE(LsColJob::defaultProperties(LsColJob::RootFolder, account), expected);
    }

    void requestBodyIsExact()
    {
        Test::FakeNetworkAccount fake(notFound);
        fake.account->setDavUser(QStringLiteral("alice"));
        auto *job = new LsColJob(fake.account, QStringLiteral("Docs"));
        // Four spellings of a property: a bare name belongs to DAV:, a known namespace uses the td
        // prefix, and the same namespace with an x appended must not be taken for it. The last one
        // shows that the split is at the final colon: "urn:a:b:name" gives the namespace urn:a:b
        // and the name "name".
        job->setProperties({"getetag", QByteArray(davNamespaceTd) + ":fileid", QByteArray(davNamespaceTd) + "x:fileid",
                            "urn:a:b:name"});
        QSignalSpy failed(job, &LsColJob::finishedWithError);
        job->start();
        QVERIFY(failed.wait());
        QCOMPARE(fake.requests().size(), 1);
        const Test::RecordedFakeRequest &sent = fake.requests().first();
        QCOMPARE(sent.verb, QByteArray("PROPFIND"));
        QCOMPARE(sent.request.url().path(), root);
        // Depth 1 asks for the folder and its direct children.
        QCOMPARE(sent.request.rawHeader("Depth"), QByteArray("1"));
        // The value -1 turns off Qt's check on the decompression ratio, which could otherwise
        // abort a long and very repetitive listing that arrives compressed.
        QCOMPARE(sent.request.decompressedSafetyCheckThreshold(), -1);
        const QByteArray td(davNamespaceTd);
        // Compared byte by byte, including indentation and line ends. Namespaces without a known
        // prefix are declared on the element itself.
        QCOMPARE(sent.body, "<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\" xmlns:td=\"" + td + "\">\n  <d:prop>\n"
                     "    <d:getetag />\n    <td:fileid />\n    <fileid xmlns=\"" + td + "x\" />\n"
                     "    <name xmlns=\"urn:a:b\" />\n  </d:prop>\n</d:propfind>\n");
    }

    void emptyPropertyListStillSends()
    {
        Test::FakeNetworkAccount fake(notFound);
        // This constructor takes a complete URL, which has to be requested as it is, even though
        // its host is not the account's.
        auto *job = new LsColJob(fake.account, QUrl(QStringLiteral("https://other.example.test/uploads/1")));
        QSignalSpy failed(job, &LsColJob::finishedWithError);
        Test::LogCapture log;
        job->start();
        QVERIFY(failed.wait());
        QVERIFY(log.hasWarning("Propfind with no properties!"));
        const Test::RecordedFakeRequest &sent = fake.requests().first();
        QCOMPARE(sent.request.url(), QUrl("https://other.example.test/uploads/1"));
        // The prop element is still written, with nothing in it, so the request stays well-formed
        // XML.
        QVERIFY(sent.body.endsWith("  <d:prop>\n  </d:prop>\n</d:propfind>\n"));
    }

    void listsTheServerFolder()
    {
        const Listing listing = list(new LsColJob(_account, QStringLiteral("Docs")));
        QVERIFY(listing.finished);
        QCOMPARE(listing.names, (QStringList{root, root + "/Sub", root + "/a b.txt"}));
        // The listed folder itself counts among the subfolders, and each path ends in a slash.
        QCOMPARE(listing.subfolders, (QStringList{root + "/", root + "/Sub/"}));
        QCOMPARE(listing.properties.at(2).value("getcontentlength"), QString("5"));
        QVERIFY(!listing.properties.at(2).value("fileid").isEmpty());
        // The folder infos also hold an entry for a plain file, keyed without a trailing slash,
        // whereas folders are keyed with one.
        QCOMPARE(listing.folderInfos.value(root + "/a b.txt").fileId, listing.properties.at(2).value("fileid").toUtf8());
    }

    // The listed folder's own entry is known by its path, wherever it stands: decoded,
    // normalised, with or without the trailing slash; a child of the same name is a child.
    void listedFolderByItsPath_data()
    {
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QByteArray>("body");
        // One flag for each reported entry, in the order of the reply: true where isListedFolder()
        // must recognise the folder's own entry.
        QTest::addColumn<QList<bool>>("own");
        const QByteArray base = "/remote.php/dav/files/alice/";
        QTest::newRow("own entry last") << QStringLiteral("Docs") << multistatus(file + folder) << QList<bool>{false, true};
        // Both paths end in "Docs", so comparing only the last segment would take the child for
        // the folder. The folder's own href lacks the slash and comes second, so neither the slash
        // nor the position can be used to recognise it.
        QTest::newRow("without slash, a child of the same name")
            << QStringLiteral("Docs")
            << multistatus(response(base + "Docs/Docs", propstat("")) + response(base + "Docs", propstat("")))
            << QList<bool>{false, true};
        // "./Docs%2F" becomes "Docs/" once it is decoded and normalised, so the encoded slash
        // counts as the trailing one.
        QTest::newRow("dot segment and encoded slash") << QStringLiteral("Docs")
                                                       << multistatus(response(base + "./Docs%2F", propstat("")))
                                                       << QList<bool>{true};
        // "été Docs" written decomposed, then composed: two different names.
        QTest::newRow("decomposed name")
            << QStringLiteral("e\u0301te\u0301 Docs")
            << multistatus(response(base + "e%CC%81te%CC%81%20Docs/%C3%A9t%C3%A9%20Docs", propstat(""))
                           + response(base + "e%CC%81te%CC%81%20Docs/", propstat("")))
            << QList<bool>{false, true};
        QTest::newRow("emoji and kanji") << QStringLiteral("\U0001F389/\u65E5\u672C\u8A9E")
                                         << multistatus(response(base + "%F0%9F%8E%89/%E6%97%A5%E6%9C%AC%E8%AA%9E/", propstat(""))
                                                        + response(base + "%F0%9F%8E%89/%E6%97%A5%E6%9C%AC%E8%AA%9E/x", propstat("")))
                                         << QList<bool>{true, false};
    }
    void listedFolderByItsPath()
    {
        QFETCH(QString, listed);
        QFETCH(QByteArray, body);
        QFETCH(QList<bool>, own);
        // The canned reply must be in place before the job starts. Its path is given decoded, as
        // is the folder name passed to the job.
        Test::answer(*_server, "PROPFIND", QStringLiteral("/remote.php/dav/files/alice/") + listed, 207, body,
                     {{"Content-Type", "application/xml; charset=utf-8"}});
        auto *job = new LsColJob(_account, listed);
        QList<bool> flags;
        // Connected before list() starts the job, and asked inside the signal, because the job is
        // gone by the time list() returns.
        connect(job, &LsColJob::directoryListingIterated, this,
                [&flags, job](const QString &name) { flags.append(job->isListedFolder(name)); });
        const Listing listing = list(job);
        QVERIFY(listing.finished);
        QCOMPARE(flags, own);
    }

    void contentTypeDecides_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("application/xml utf-8") << QByteArray("application/xml; charset=utf-8") << true;
        QTest::newRow("quoted charset") << QByteArray("application/xml; charset=\"utf-8\"") << true;
        QTest::newRow("text/xml") << QByteArray("text/xml; charset=utf-8") << true;
        QTest::newRow("text/xml quoted") << QByteArray("text/xml; charset=\"utf-8\"") << true;
        // A media type: any case, parameters in any order and spacing, the charset quoted or
        // not; XML without one names its own encoding.
        QTest::newRow("no charset") << QByteArray("application/xml") << true;
        QTest::newRow("upper case") << QByteArray("application/xml; charset=UTF-8") << true;
        QTest::newRow("all in capitals, quoted") << QByteArray("TEXT/XML; CHARSET=\"UTF-8\"") << true;
        QTest::newRow("no blanks") << QByteArray("text/xml;charset=utf-8") << true;
        // The semicolon inside the quotes does not separate parameters, and blanks around the
        // equals sign are allowed. Splitting the header at every semicolon would break this row.
        QTest::newRow("other parameters") << QByteArray("application/xml ; q=\"a;b\" ; charset = Utf-8") << true;
        QTest::newRow("other charset") << QByteArray("application/xml; charset=iso-8859-1") << false;
        QTest::newRow("unclosed quote") << QByteArray("text/xml; charset=\"utf-8") << false;
        QTest::newRow("parameter without value") << QByteArray("text/xml; charset") << false;
        // Begins with "application/xml", so the type has to be compared as a whole.
        QTest::newRow("other xml type") << QByteArray("application/xml-dtd; charset=utf-8") << false;
        // The accepted type appears only inside a quoted parameter value; searching the header for
        // it would wrongly accept plain text.
        QTest::newRow("type in a parameter") << QByteArray("text/plain; x=\"text/xml; charset=utf-8\"") << false;
        QTest::newRow("html") << QByteArray("text/html; charset=utf-8") << false;
    }
    void contentTypeDecides()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(bool, accepted);
        Test::answer(*_server, "PROPFIND", root, 207, multistatus(folder + file), {{"Content-Type", contentType}});
        const Listing listing = list(new LsColJob(_account, QStringLiteral("Docs")));
        QCOMPARE(listing.finished, accepted);
        // A refused content type is noticed before any entry is reported, so there are no names at
        // all, unlike a listing that fails in its body.
        QCOMPARE(listing.names.size(), accepted ? 2 : 0);
    }

    void failingListings_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The offset at which the reply is cut short; -1 leaves the body whole.
        QTest::addColumn<qint64>("truncateAt");
        QTest::addColumn<int>("reported");
        QTest::addColumn<QString>("error"); // what the job says, where it says more than the reply

        const QByteArray whole = multistatus(folder + file);
        // The body is valid, so the status alone makes this fail, and nothing of it is reported.
        QTest::newRow("not 207") << 200 << whole << qint64(-1) << 0 << QString();
        QTest::newRow("foreign href after the folder")
            << 207 << multistatus(folder + response("/remote.php/dav/files/bob/x", propstat(""))) << qint64(-1) << 1
            << QString();
        QTest::newRow("sibling folder") << 207
                                        << multistatus(folder + response("/remote.php/dav/files/alice/Docs2/x.txt", propstat("")))
                                        << qint64(-1) << 1 << QString();
        // Three bytes past the start of "a%20b" the cut falls behind "a%2", inside an escape in
        // the second href. The folder before it is complete, hence one reported entry.
        QTest::newRow("truncated in the second entry") << 207 << whole << qint64(whole.indexOf("a%20b") + 3) << 1
                                                       << QString();
        QTest::newRow("full URL on another server")
            << 207
            << multistatus(folder + response("https://elsewhere.example/remote.php/dav/files/alice/Docs/x", propstat("")))
            << qint64(-1) << 1
            << QStringLiteral("The server's listing names an entry on another server (elsewhere.example); it is not used.");
    }
    void failingListings()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(qint64, truncateAt);
        QFETCH(int, reported);
        QFETCH(QString, error);
        Test::answer(*_server, "PROPFIND", root, status, body, {{"Content-Type", "application/xml; charset=utf-8"}}, truncateAt);
        const Listing listing = list(new LsColJob(_account, QStringLiteral("Docs")));
        QVERIFY(listing.failed);
        QVERIFY(!listing.finished);
        // The folder may have been reported already, but the subfolder list is not handed out for
        // a listing that fails.
        QVERIFY(listing.subfolders.isEmpty());
        QCOMPARE(listing.names.size(), reported);
        // Rows with an empty error leave the text unchecked.
        if (!error.isEmpty()) {
            QCOMPARE(listing.errorString, error);
        }
    }

    // The receivers run in the order of the reply; nothing queued runs in between, so a
    // receiver cannot be surprised by work that another queued slot did meanwhile.
    void noNestedEventProcessing()
    {
        auto *job = new LsColJob(_account, QStringLiteral("Docs"));
        bool queuedRan = false;
        bool ranBeforeFinish = false;
        connect(job, &LsColJob::directoryListingIterated, this, [&] {
            // A zero timer fires on the next pass of the event loop. If the job ran a nested loop
            // between two entries, the timer would fire there and set the flag early.
            QTimer::singleShot(0, this, [&] { queuedRan = true; });
        });
        // Samples the flag at the moment of the finish signal; afterwards the waits in list() run
        // the event loop, and the flag may well be set.
        connect(job, &LsColJob::finishedWithoutError, this, [&] { ranBeforeFinish = queuedRan; });
        const Listing listing = list(job);
        QVERIFY(listing.finished);
        QVERIFY(!ranBeforeFinish);
        // Shows that the timer does run in the end; otherwise the check before it would hold even
        // if nothing had ever been queued.
        QTRY_VERIFY(queuedRan);
    }
};

// Runs the test slots under a QCoreApplication, which provides the event loop for network and
// timers without needing a display.
QTEST_GUILESS_MAIN(TestLsColJob)
#include "tst_lscoljob.moc"
