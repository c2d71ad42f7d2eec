// WebDAV on the test server: listings as the client parses them, ETags, uploads,
// moves, properties, user locks and error bodies.
#include "davnamespaces.h"
#include "httptestclient.h"
#include "serverfixture.h"
#include "servertrash.h"
#include "testutils.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QTest>
#include <QXmlStreamReader>

#include <zlib.h>

using namespace TDC::TestServer;

namespace {
// Ends in a slash, so a relative path can be appended directly and an empty one names alice's root
// folder. Callers percent-encode the part they append.
const QByteArray davRoot = "/remote.php/dav/files/alice/";

// The three lists run in parallel: index i in hrefs, found and missing is the same response.
// parseListing() keeps this by growing all three together at each href.
struct Listing
{
    // Stays false in the default object that list() returns for an unexpected reply. Tests that
    // index the lists without checking it rely on the request having worked.
    bool ok = false;
    QStringList hrefs; // decoded, in reply order
    QList<QMap<QString, QString>> found; // local name -> flattened value, from 200 propstats
    QList<QStringList> missing; // local names from other propstats
};

// Expects the reader on a start element and consumes everything up to the matching end element.
// Prefixes and attributes are dropped and entities are decoded, so a resourcetype holding
// d:collection becomes "<collection></collection>" and "&amp;" becomes "&".
QString flatten(QXmlStreamReader &reader)
{
    QString out;
    int level = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            out += QLatin1Char('<') + reader.name() + QLatin1Char('>');
            ++level;
        } else if (reader.isEndElement()) {
            // The level falls below zero only at the end tag of the element the caller stood on.
            // For resourcetype with one child, the child's tags take it to 1 and back to 0, then
            // the outer end tag gives -1. Stopping right there lets the caller's
            // readNextStartElement() go on to the next sibling.
            if (--level < 0) {
                break;
            }
            out += QStringLiteral("</") + reader.name() + QLatin1Char('>');
        } else if (reader.isCharacters()) {
            out += reader.text();
        }
    }
    return out;
}

// Reads a multistatus the way the client's listing parser does.
Listing parseListing(const QByteArray &body)
{
    // The parse depends on document order: the href of a response comes before its propstats, and
    // in each propstat the prop comes before the status. Properties therefore wait in "current"
    // until the status says which list they belong to.
    Listing listing;
    QXmlStreamReader reader(body);
    QMap<QString, QString> current;
    QStringList currentMissing;
    bool ok = false;
    while (!reader.atEnd()) {
        reader.readNext();
        // Elements inside a prop never get here, because flatten() swallows them. A property that
        // happens to be called status or href is not mistaken for the response's own.
        if (reader.isStartElement() && reader.namespaceUri() == QLatin1String("DAV:")) {
            if (reader.name() == QLatin1String("href")) {
                // Decoding turns the escaped path back into the plain name, which is what the
                // tests compare. The two empty entries appended with it keep the lists aligned
                // even if no property follows.
                listing.hrefs.append(QUrl::fromPercentEncoding(reader.readElementText().toUtf8()));
                listing.found.append(QMap<QString, QString>());
                listing.missing.append(QStringList());
            } else if (reader.name() == QLatin1String("status")) {
                // Only a status line with 200 counts as found; a 404 or other code sends the names
                // to the missing list. Both branches use last(), so an href must have been read
                // already.
                ok = reader.readElementText().startsWith(QLatin1String("HTTP/1.1 200"));
                if (ok) {
                    // Merges into the map, so several 200 propstats of one response add up instead
                    // of replacing each other.
                    listing.found.last().insert(current);
                } else {
                    listing.missing.last().append(current.keys());
                }
                // Without this, the properties of one propstat would be reported again under the
                // status of the next.
                current.clear();
            } else if (reader.name() == QLatin1String("prop")) {
                // Ends at the closing tag of prop. It works only because flatten() leaves the
                // reader on the end tag of each property.
                while (reader.readNextStartElement()) {
                    const QString name = reader.name().toString();
                    // The key is the local name without its namespace, so of two equal local names
                    // in one propstat the later one wins.
                    current.insert(name, flatten(reader));
                }
            }
        }
    }
    // A truncated or malformed body sets the reader's error, and a well-formed one without any
    // href is no listing either. What was read up to an error stays in the lists.
    listing.ok = !reader.hasError() && !listing.hrefs.isEmpty();
    return listing;
}

// Each property is either a bare local name, meaning the DAV: namespace, or "namespace:local".
// Names go into the XML unescaped, so they must be valid there as they stand.
QByteArray propfindBody(const QList<QByteArray> &properties)
{
    QByteArray body = "<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\" xmlns:td=\""
        + QByteArray(TDC::davNamespaceTd) + "\">\n  <d:prop>\n";
    for (const QByteArray &property : properties) {
        // The last colon separates the two parts because a namespace may contain colons itself:
        // "urn:x:note" gives namespace "urn:x" and local name "note".
        const qsizetype colon = property.lastIndexOf(':');
        if (colon < 0) {
            body += "    <d:" + property + " />\n";
        } else if (property.left(colon) == TDC::davNamespaceTd) {
            body += "    <td:" + property.mid(colon + 1) + " />\n";
        } else {
            // A namespace without a declared prefix is set as the default on the element itself,
            // so "urn:x:note" becomes a note element with xmlns "urn:x".
            body += "    <" + property.mid(colon + 1) + " xmlns=\"" + property.left(colon) + "\" />\n";
        }
    }
    return body + "  </d:prop>\n</d:propfind>\n";
}

// Builds the "namespace:local" form that propfindBody() splits again.
QByteArray td(const char *name)
{
    return QByteArray(TDC::davNamespaceTd) + ':' + name;
}

QByteArray cr(const char *name)
{
    return QByteArray(TDC::davNamespaceCr) + ':' + name;
}

// The properties the sync engine asks for.
QList<QByteArray> clientProperties()
{
    // The local names differ from each other across the namespaces, which parseListing() needs
    // since it keys values by local name alone. Keep it so when adding one.
    return { "resourcetype", "getlastmodified", "getcontentlength", "getetag", "quota-available-bytes",
        "quota-used-bytes", td("size"), td("id"), td("fileid"), td("downloadURL"), td("dDC"), td("permissions"),
        td("checksums"), cr("is-encrypted"), cr("metadata-files-live-photo"), cr("share-attributes"),
        td("data-fingerprint"), td("share-types"), cr("lock"), cr("lock-owner-displayname"), cr("lock-owner"),
        cr("lock-owner-type"), cr("lock-owner-editor"), cr("lock-time"), cr("lock-timeout"), cr("lock-token"),
        cr("is-mount-root") };
}
} // namespace

// Qt Test calls init() before and cleanup() after every test function, and again for each data
// row, so a test may change the tree freely. The _data functions run before init() and so cannot
// use the running server or its files.
class TestWebDav : public QObject
{
    Q_OBJECT

private:
    // Started in init() and stopped in cleanup(). Its client() sends requests to the server and
    // its state() changes accounts, quotas and metadata directly.
    ServerFixture _fixture;
    // The folder on disk that holds alice's files. Tests use it to check what a request really
    // did, and to change files without the server taking part.
    QString _files;

    // The path is relative to davRoot and already percent-encoded. Any reply other than a 207 with
    // the exact XML content type gives an empty Listing with ok false.
    Listing list(
        const QByteArray &path, const QByteArray &depth = "1", const QList<QByteArray> &properties = clientProperties())
    {
        // Depth "0" asks for the entry alone, "1" for a folder and its direct children, "infinity"
        // for everything below it.
        const auto reply
            = _fixture.client().request("PROPFIND", davRoot + path, propfindBody(properties), { { "Depth", depth } });
        if (reply.status != 207 || reply.headers.value("Content-Type") != "application/xml; charset=utf-8") {
            return {};
        }
        return parseListing(reply.body);
    }

    // Asks with Depth 0, so the single response is the entry itself. A failed request gives an
    // empty map, and lookups in it give empty strings.
    QMap<QString, QString> props(const QByteArray &path)
    {
        const Listing listing = list(path, "0");
        return listing.ok ? listing.found.first() : QMap<QString, QString>();
    }

    // The value keeps its double quotes, so it can be sent back unchanged in If-Match. It is empty
    // if the entry cannot be listed, so a test that only compares two ETags should know that the
    // entry exists.
    QString etag(const QByteArray &path) { return props(path).value(QStringLiteral("getetag")); }

    // Three mebibytes and a bit, so the server receives it in many pieces.
    static QByteArray bigBody()
    {
        // The content depends on nothing but the loop, so putChecksumTypes_data() can hash one
        // copy and the test can upload another with the same bytes.
        QByteArray body;
        for (int i = 0; body.size() < 3 * 1024 * 1024 + 17; ++i) {
            // The factor is widened to 64 bits because the products outgrow 32: at i = 271182 the
            // product is 2147490258, above the int limit of 2147483647, and the body is not yet
            // full by then.
            body += QByteArray::number(qint64(i) * 7919) + ' ';
        }
        return body;
    }

private slots:
    void init()
    {
        // The server has to be up before the account and the tree are added. On failure QVERIFY2
        // returns from init() at once, so the rest does not run.
        QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString()));
        _fixture.state().addUser(QStringLiteral("bob"), "bobsecret", QStringLiteral("Bob B."));
        _files = _fixture.files();
        // The files hold 3 + 2 + 4 + 3 = 12 bytes, and with the root folder there are nine
        // entries. Sizes, quota sums and entry counts in the tests follow from these numbers, so a
        // change here means changing them too.
        QVERIFY(TDC::Test::buildTree(_files,
            { { QStringLiteral("a/b/c.txt"), "ccc" }, { QStringLiteral("a/d.txt"), "dd" },
                { QStringLiteral("x/y.txt"), "yyyy" }, { QStringLiteral("empty/"), {} },
                { QStringLiteral("top.txt"), "top" } }));
    }

    void cleanup() { _fixture.stop(); }

    void listingAsTheClientParsesIt()
    {
        const Listing listing = list("a");
        QVERIFY(listing.ok);
        // The requested folder comes first, folders end in a slash, and c.txt is left out because
        // it lies two levels down.
        QCOMPARE(listing.hrefs,
            (QStringList { QStringLiteral("/remote.php/dav/files/alice/a/"),
                QStringLiteral("/remote.php/dav/files/alice/a/b/"),
                QStringLiteral("/remote.php/dav/files/alice/a/d.txt") }));

        const auto folder = listing.found[0];
        QCOMPARE(folder.value(QStringLiteral("resourcetype")), QStringLiteral("<collection></collection>"));
        // A folder's size is the sum of the whole subtree, not of the listed level: 3 bytes in
        // b/c.txt and 2 in d.txt.
        QCOMPARE(folder.value(QStringLiteral("size")), QStringLiteral("5"));
        QCOMPARE(folder.value(QStringLiteral("permissions")), QStringLiteral("RGDNVCK"));
        QCOMPARE(folder.value(QStringLiteral("quota-used-bytes")), QStringLiteral("5"));
        // The value reported while no test has set a quota. putHeaders() returns to the same
        // number after its part with a limit.
        QCOMPARE(folder.value(QStringLiteral("quota-available-bytes")), QStringLiteral("-3"));
        QCOMPARE(folder.value(QStringLiteral("lock")), QStringLiteral("0"));
        // A folder has no content length, and the server must say so in a propstat with another
        // status rather than send an empty value or leave the name out.
        QVERIFY(!folder.contains(QStringLiteral("getcontentlength")));
        QVERIFY(listing.missing[0].contains(QStringLiteral("getcontentlength")));

        const auto file = listing.found[2];
        QCOMPARE(file.value(QStringLiteral("resourcetype")), QString());
        QCOMPARE(file.value(QStringLiteral("getcontentlength")), QStringLiteral("2"));
        QCOMPARE(file.value(QStringLiteral("permissions")), QStringLiteral("RGDNVW"));
        QCOMPARE(file.value(QStringLiteral("is-encrypted")), QStringLiteral("0"));
        QCOMPARE(file.value(QStringLiteral("is-mount-root")), QStringLiteral("false"));
        const QString fileId = file.value(QStringLiteral("fileid"));
        QVERIFY(fileId.toLongLong() > 0);
        // The id is the numeric fileid padded with zeros to eight digits, followed by a fixed
        // suffix: fileid 42 would give "00000042crtest0001".
        QCOMPARE(file.value(QStringLiteral("id")),
            QStringLiteral("%1crtest0001").arg(fileId.toLongLong(), 8, 10, QLatin1Char('0')));
        // A strong tag: no W/ prefix, and 16 lower-case hex digits inside the quotes.
        QVERIFY(QRegularExpression(QStringLiteral("^\"[0-9a-f]{16}\"$"))
                    .match(file.value(QStringLiteral("getetag")))
                    .hasMatch());
        // Qt's RFC 2822 parser is given a numeric offset in place of the "GMT" that ends an HTTP
        // date. The comparison is in whole seconds because the header carries no fractions.
        const QDateTime modified = QDateTime::fromString(
            file.value(QStringLiteral("getlastmodified")).replace(QStringLiteral("GMT"), QStringLiteral("+0000")),
            Qt::RFC2822Date);
        QCOMPARE(modified.toSecsSinceEpoch(),
            QFileInfo(_files + QStringLiteral("/a/d.txt")).lastModified().toSecsSinceEpoch());
        // Properties the file has no value for must still be answered, as missing, so that the
        // client can tell them from ones the server ignored.
        for (const char *absent :
            { "downloadURL", "dDC", "checksums", "metadata-files-live-photo", "lock-owner", "lock-token" }) {
            QVERIFY2(listing.missing[2].contains(QLatin1String(absent)), absent);
        }

        QCOMPARE(list("a", "0").hrefs.size(), 1);
        // The root, four folders (a, a/b, x, empty) and four files make nine.
        QCOMPARE(list("", "infinity").hrefs.size(), 9);
    }

    void metadataSetByTests()
    {
        FileTree *tree = _fixture.state().files(QStringLiteral("alice"));
        // The path is given as a list of segments. The callback edits the stored entry in place,
        // and the next listing reflects it.
        tree->updateMetadata({ QStringLiteral("a") }, [](EntryMetadata &meta) {
            meta.permissions = QStringLiteral("SRGDNVCKM");
            meta.encrypted = true;
            // Extra properties are keyed as "{namespace}local" and their value is XML that goes
            // into the reply as elements, so the td prefix used in it has to be declared there.
            // The parser drops it again, hence plain share-type below.
            meta.properties.insert(
                QLatin1Char('{') + QLatin1String(TDC::davNamespaceTd) + QStringLiteral("}share-types"),
                QStringLiteral("<td:share-type>3</td:share-type>"));
            // A stored property takes precedence over the value the server would give by itself,
            // which listingAsTheClientParsesIt() shows to be "false".
            meta.properties.insert(
                QLatin1Char('{') + QLatin1String(TDC::davNamespaceCr) + QStringLiteral("}is-mount-root"),
                QStringLiteral("true"));
        });
        const auto properties = props("a");
        QCOMPARE(properties.value(QStringLiteral("permissions")), QStringLiteral("SRGDNVCKM"));
        QCOMPARE(properties.value(QStringLiteral("is-encrypted")), QStringLiteral("1"));
        QCOMPARE(properties.value(QStringLiteral("share-types")), QStringLiteral("<share-type>3</share-type>"));
        QCOMPARE(properties.value(QStringLiteral("is-mount-root")), QStringLiteral("true"));
    }

    void listingEncodesNamesUnderTheRequestPath()
    {
        // The name has characters that would change the meaning of a URL: "#" starts a fragment,
        // "?" a query and "%" an escape. "ü" must be escaped as its two UTF-8 bytes, C3 BC.
        QVERIFY(TDC::Test::writeFile(_files, QStringLiteral("spa ce/ü #%?.txt"), "x"));
        const auto reply = _fixture.client().request(
            "PROPFIND", davRoot + "spa%20ce", propfindBody({ "getetag" }), { { "Depth", "1" } });
        QCOMPARE(reply.status, 207);
        // Checked on the raw body, since parseListing() decodes the href and would hide a name
        // that was escaped wrongly or not at all.
        QVERIFY(reply.body.contains("<d:href>/remote.php/dav/files/alice/spa%20ce/%C3%BC%20%23%25%3F.txt</d:href>"));
        QCOMPARE(parseListing(reply.body).hrefs.last(), QStringLiteral("/remote.php/dav/files/alice/spa ce/ü #%?.txt"));
    }

    void listingErrors()
    {
        HttpTestClient http = _fixture.client();
        QCOMPARE(
            http.request("PROPFIND", davRoot + "none", propfindBody({ "getetag" }), { { "Depth", "1" } }).status, 404);
        // The first body breaks off before its closing tags; the one after it is well-formed but
        // has the wrong root element. Both are the client's error, so 400.
        QCOMPARE(
            http.request("PROPFIND", davRoot, "<d:propfind xmlns:d=\"DAV:\"><d:prop>", { { "Depth", "1" } }).status,
            400);
        QCOMPARE(http.request("PROPFIND", davRoot, "<other/>", { { "Depth", "1" } }).status, 400);
        // An empty body asks for all properties.
        const auto all = http.request("PROPFIND", davRoot + "top.txt", {}, { { "Depth", "0" } });
        QCOMPARE(all.status, 207);
        QVERIFY(all.body.contains("<d:getcontentlength>3</d:getcontentlength>"));
    }

    void etagsChangeAndPropagate()
    {
        // Has the root, every folder and a file inside and outside the changed branch, so that
        // both missing and needless changes show up.
        const QList<QByteArray> paths { "", "a", "a/b", "a/b/c.txt", "a/d.txt", "x", "x/y.txt", "empty" };
        QMap<QByteArray, QString> before;
        for (const QByteArray &path : paths) {
            before.insert(path, etag(path));
            // An empty ETag would come from a failed request, and comparing two of those would
            // prove nothing.
            QVERIFY(!before.value(path).isEmpty());
        }
        for (const QByteArray &path : paths) {
            QCOMPARE(etag(path), before.value(path)); // stable while nothing changes
        }

        // Through the server: the file and every folder above it change, nothing else.
        QCOMPARE(_fixture.client().request("PUT", davRoot + "a/b/c.txt", "new").status, 204);
        const QList<QByteArray> changed { "", "a", "a/b", "a/b/c.txt" };
        for (const QByteArray &path : paths) {
            // Compares two truth values, so it fails in both directions: for an ETag that should
            // have changed and did not, and for one that changed without reason.
            QCOMPARE(etag(path) != before.value(path), changed.contains(path));
            // The new value is the baseline for the steps that follow.
            before[path] = etag(path);
        }

        // Behind the server's back: same size, content rewritten in place.
        QVERIFY(TDC::Test::writeFile(_files, QStringLiteral("x/y.txt"), "zzzz"));
        QVERIFY(etag("x/y.txt") != before.value("x/y.txt"));
        QVERIFY(etag("x") != before.value("x"));
        QVERIFY(etag("") != before.value(""));
        QCOMPARE(etag("a"), before.value("a"));

        // A new entry in a folder changes the folder; a test can also bump an ETag on purpose.
        before["empty"] = etag("empty");
        QVERIFY(QDir(_files).mkdir(QStringLiteral("empty/sub")));
        QVERIFY(etag("empty") != before.value("empty"));
        const QString top = etag("top.txt");
        // Changes the ETag without touching the file, which lets a test present a file as changed
        // when its content is not.
        _fixture.state().files(QStringLiteral("alice"))->bumpEtag({ QStringLiteral("top.txt") });
        QVERIFY(etag("top.txt") != top);
    }

    // A tree that keeps its summaries between requests: every change made through the
    // server still reaches the etags; one made behind its back waits for forgetSummaries().
    void cachedEtagsFollowChangesThroughTheServer_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("destination");
        QTest::addColumn<int>("status");
        // Names the entries whose ETag must change; the test asks only about the folders in its
        // own list. A folder that is not named here must keep its ETag.
        QTest::addColumn<QList<QByteArray>>("changed");
        QTest::newRow("PUT") << QByteArray("PUT") << QByteArray("a/b/c.txt") << QByteArray() << 204
                             << QList<QByteArray> { "", "a", "a/b", "a/b/c.txt" };
        QTest::newRow("MKCOL") << QByteArray("MKCOL") << QByteArray("a/new") << QByteArray() << 201
                               << QList<QByteArray> { "", "a" };
        QTest::newRow("DELETE") << QByteArray("DELETE") << QByteArray("x/y.txt") << QByteArray() << 204
                                << QList<QByteArray> { "", "x" };
        // A move touches two branches, so the parent of the source and the parent of the
        // destination both change, along with the root above them.
        QTest::newRow("MOVE") << QByteArray("MOVE") << QByteArray("a/d.txt") << QByteArray("x/d.txt") << 201
                              << QList<QByteArray> { "", "a", "x" };
    }

    void cachedEtagsFollowChangesThroughTheServer()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, destination);
        QFETCH(int, status);
        QFETCH(QList<QByteArray>, changed);
        auto *tree = _fixture.state().files(QStringLiteral("alice"));
        // Has to come before the ETags are read: those reads fill the kept summaries, and the
        // request below must then make the right ones invalid.
        tree->setCachesSummaries(true);
        const QList<QByteArray> paths { "", "a", "a/b", "x", "empty" };
        QMap<QByteArray, QString> before;
        for (const QByteArray &folder : paths) {
            before.insert(folder, etag(folder));
        }

        QList<QPair<QByteArray, QByteArray>> headers;
        if (!destination.isEmpty()) {
            // Only the MOVE row has a destination; the other requests are sent without the header.
            headers.append({ "Destination", davRoot + destination });
        }
        const auto reply = _fixture.client().request(method, davRoot + path, method == "PUT" ? "new" : "", headers);
        QCOMPARE(reply.status, status);
        if (method == "PUT") {
            // Computed inside the change, not taken from before it.
            QCOMPARE(reply.headers.value("ETag"), etag(path).toLatin1());
        }
        for (const QByteArray &folder : paths) {
            QCOMPARE(etag(folder) != before.value(folder), changed.contains(folder));
            before[folder] = etag(folder);
        }

        QVERIFY(QDir(_files).mkdir(QStringLiteral("empty/sub")));
        // The new subfolder was made directly on disk, so the kept summary still answers with the
        // old ETag. Without caching the same step changes it at once, as etagsChangeAndPropagate()
        // shows.
        QCOMPARE(etag("empty"), before.value("empty"));
        tree->forgetSummaries();
        QVERIFY(etag("empty") != before.value("empty"));
        before["empty"] = etag("empty");
        // A bump reaches the kept summary by itself, with no forgetSummaries() after it.
        tree->bumpEtag({ QStringLiteral("empty") });
        QVERIFY(etag("empty") != before.value("empty"));
    }

    // Ids and ETags follow renames, as a server keeps them through a move; the client
    // takes a changed ETag for a changed file.
    void fileIdsFollowRenames()
    {
        const QString id = props("a/d.txt").value(QStringLiteral("fileid"));
        const QString fileEtag = etag("a/d.txt");
        const QString folderEtag = etag("a/b");
        HttpTestClient http = _fixture.client();
        QCOMPARE(
            http.request("MOVE", davRoot + "a/d.txt", {}, { { "Destination", davRoot + "x/moved.txt" } }).status, 201);
        QCOMPARE(props("x/moved.txt").value(QStringLiteral("fileid")), id);
        QCOMPARE(etag("x/moved.txt"), fileEtag);
        // A moved folder keeps its ETag like a file does, so the client need not look through it
        // again.
        QCOMPARE(http.request("MOVE", davRoot + "a/b", {}, { { "Destination", davRoot + "b2" } }).status, 201);
        QCOMPARE(etag("b2"), folderEtag);
        // Renamed on disk with no request involved: the server has to recognise the same file
        // under its new name by itself.
        QVERIFY(QFile::rename(_files + QStringLiteral("/x/moved.txt"), _files + QStringLiteral("/behind.txt")));
        QCOMPARE(props("behind.txt").value(QStringLiteral("fileid")), id);
        QCOMPARE(etag("behind.txt"), fileEtag);
        // Replacing the content keeps the id; a copy gets its own.
        QCOMPARE(http.request("PUT", davRoot + "behind.txt", "replaced").status, 204);
        // The id belongs to the file and not to its content, so an overwrite changes the ETag but
        // leaves the id.
        QCOMPARE(props("behind.txt").value(QStringLiteral("fileid")), id);
        QCOMPARE(
            http.request("COPY", davRoot + "behind.txt", {}, { { "Destination", davRoot + "copy.txt" } }).status, 201);
        QVERIFY(props("copy.txt").value(QStringLiteral("fileid")) != id);
        QCOMPARE(TDC::Test::readFile(_files, QStringLiteral("copy.txt")), QByteArray("replaced"));
    }

    // The checksum header of a PUT is checked against the body as the server received it, in
    // pieces over the connection; every known type, right and wrong, and one the server does
    // not know (accepted as it is).
    void putChecksumTypes_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("checksum");
        // Rebuilt here because _data functions share no variables with the test. It must be the
        // same body that the test uploads.
        const QByteArray body = bigBody();
        const auto hex = [&body](QCryptographicHash::Algorithm algorithm) {
            return QCryptographicHash::hash(body, algorithm).toHex();
        };
        QTest::newRow("MD5") << QByteArray("MD5") << hex(QCryptographicHash::Md5);
        // Written in lower case on purpose: the type must be recognised whatever its case.
        QTest::newRow("SHA1") << QByteArray("sha1") << hex(QCryptographicHash::Sha1);
        QTest::newRow("SHA256") << QByteArray("SHA256") << hex(QCryptographicHash::Sha256);
        QTest::newRow("SHA3-256") << QByteArray("SHA3-256") << hex(QCryptographicHash::Sha3_256);
        // The inner call with a null buffer returns zlib's start value for the running sum. The
        // result is written in hex without leading zeros, so it can have fewer than eight digits.
        const uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef *>(body.constData()),
                                    uInt(body.size()));
        QTest::newRow("ADLER32") << QByteArray("ADLER32") << QByteArray::number(qulonglong(adler), 16);
    }

    void putChecksumTypes()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, checksum);
        HttpTestClient http = _fixture.client();
        const QByteArray body = bigBody();
        QByteArray wrong = checksum;
        // Swaps the first digit for one that surely differs: "0" becomes "1" and anything else
        // becomes "0". The checksum keeps its length and stays valid hex, so only its value is
        // wrong.
        wrong[0] = wrong.at(0) == '0' ? '1' : '0';
        QCOMPARE(http.request("PUT", davRoot + "sum.bin", body, { { "TD-Checksum", type + ':' + wrong } }).status, 400);
        // A refused upload must leave no file behind. That is also why the correct upload that
        // follows is answered with 201 for a new file and not 204.
        QVERIFY(!QFile::exists(_files + QStringLiteral("/sum.bin")));
        QCOMPARE(http.request("PUT", davRoot + "sum.bin", body, { { "TD-Checksum", type + ':' + checksum } }).status, 201);
        QCOMPARE(TDC::Test::readFile(_files, QStringLiteral("sum.bin")), body);
        QCOMPARE(http.request("PUT", davRoot + "other.bin", body, { { "TD-Checksum", "CRC64:0" } }).status, 201);
    }

    void putHeaders()
    {
        HttpTestClient http = _fixture.client();
        // The checksum is the SHA-1 of "abc", so the upload is accepted and the checksum is stored
        // with the file.
        const auto created = http.request("PUT", davRoot + "new.txt", "abc",
            { { "X-TD-Mtime", "1700000000" }, { "TD-Checksum", "SHA1:a9993e364706816aba3e25717850c26c9cd0d89d" } });
        QCOMPARE(created.status, 201);
        QCOMPARE(created.headers.value("X-TD-MTime"), QByteArray("accepted"));
        QCOMPARE(QFileInfo(_files + QStringLiteral("/new.txt")).lastModified().toSecsSinceEpoch(), 1700000000);
        const auto properties = props("new.txt");
        // The client takes over the ETag and id from the upload's reply, so both must equal what a
        // later listing says. TD-FileID carries the padded id, not the bare number.
        QCOMPARE(created.headers.value("TD-ETag"), properties.value(QStringLiteral("getetag")).toLatin1());
        QCOMPARE(created.headers.value("ETag"), created.headers.value("TD-ETag"));
        QCOMPARE(created.headers.value("TD-FileID"), properties.value(QStringLiteral("id")).toLatin1());
        QCOMPARE(properties.value(QStringLiteral("checksums")),
            QStringLiteral("<checksum>SHA1:a9993e364706816aba3e25717850c26c9cd0d89d</checksum>"));

        // A checksum that does not fit, a stale If-Match, a missing parent: refused, nothing written.
        const auto badChecksum = http.request(
            "PUT", davRoot + "new.txt", "xyz", { { "TD-Checksum", "MD5:00000000000000000000000000000000" } });
        QCOMPARE(badChecksum.status, 400);
        QVERIFY(badChecksum.body.contains("<s:exception>Sabre\\DAV\\Exception\\BadRequest</s:exception>"));
        QCOMPARE(http.request("PUT", davRoot + "new.txt", "xyz", { { "If-Match", "\"0000\"" } }).status, 412);
        // "*" in If-Match asks for any existing version, and there is no such file. In
        // If-None-Match below it asks that none exists, and there is one. Both fail with 412.
        QCOMPARE(http.request("PUT", davRoot + "brandnew.txt", "xyz", { { "If-Match", "*" } }).status, 412);
        QCOMPARE(http.request("PUT", davRoot + "new.txt", "xyz", { { "If-None-Match", "*" } }).status, 412);
        QCOMPARE(http.request("PUT", davRoot + "no/parent.txt", "xyz").status, 409);
        QCOMPARE(http.request("PUT", davRoot + "a", "xyz").status, 409);
        // The header announces 10 bytes and 3 arrive, so the upload counts as cut short and no
        // partial file may remain.
        QCOMPARE(http.request("PUT", davRoot + "short.txt", "xyz", { { "TD-Total-Length", "10" } }).status, 400);
        QCOMPARE(TDC::Test::readFile(_files, QStringLiteral("new.txt")), QByteArray("abc"));
        QVERIFY(!QFile::exists(_files + QStringLiteral("/short.txt")));

        // A quota counts the whole tree; a replaced file frees its old size.
        _fixture.state().setQuota(QStringLiteral("alice"), 20);
        QCOMPARE(http.request("PUT", davRoot + "fits.txt", "1").status, 201);
        const auto full = http.request("PUT", davRoot + "full.txt", "12345");
        QCOMPARE(full.status, 507);
        QVERIFY(full.body.contains("InsufficientStorage"));
        QCOMPARE(http.request("PUT", davRoot + "top.txt", "1234").status, 204);
        QCOMPARE(props("").value(QStringLiteral("quota-available-bytes")), QStringLiteral("3")); // 17 of 20 bytes used
        // Back to the value from before the limit, so the remaining uploads do not depend on the
        // space left.
        _fixture.state().setQuota(QStringLiteral("alice"), -3);

        // The current ETag lets the write through; the checksum of other content is dropped.
        const auto updated
            = http.request("PUT", davRoot + "new.txt", "xyz", { { "If-Match", created.headers.value("ETag") } });
        QCOMPARE(updated.status, 204);
        QVERIFY(!props("new.txt").contains(QStringLiteral("checksums")));
        // So is a stored checksum once the file is changed behind the server's back.
        QCOMPARE(http.request("PUT", davRoot + "sum.txt", "abc",
                         { { "TD-Checksum", "MD5:900150983cd24fb0d6963f7d28e17f72" } })
                     .status,
            201);
        QVERIFY(props("sum.txt").contains(QStringLiteral("checksums")));
        // Same length as before, so the server has to notice the changed content by more than the
        // size.
        QVERIFY(TDC::Test::writeFile(_files, QStringLiteral("sum.txt"), "abd"));
        QVERIFY(!props("sum.txt").contains(QStringLiteral("checksums")));
    }

    // Conditions compare entity tags as HTTP does: If-Match strongly (a weak tag never
    // matches), If-None-Match weakly, and a list with an unquoted tag names no version. They
    // speak of the request's own resource, a MOVE's source too. A refused request changes
    // nothing.
    void conditionsCompareEntityTags_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value"); // % stands for the file's ETag
        QTest::addColumn<int>("status");
        // The malformed values are a bare tag, one without its closing quote and one with text
        // after it. As they name no version, If-Match with them is never met and gives 412, while
        // If-None-Match with the bare tag is met and the write goes through.
        const struct
        {
            const char *method;
            const char *header;
            const char *value;
            int status;
        } rows[] = {
            { "PUT", "If-Match", "\"%\"", 204 },
            { "PUT", "If-Match", "\"other\", \"%\"", 204 },
            { "PUT", "If-Match", "*", 204 },
            { "PUT", "If-Match", "W/\"%\"", 412 },
            { "PUT", "If-Match", "%", 412 },
            { "PUT", "If-Match", "\"%", 412 },
            { "PUT", "If-Match", "\"%\"x", 412 },
            { "PUT", "If-None-Match", "*", 412 },
            { "PUT", "If-None-Match", "\"%\"", 412 },
            { "PUT", "If-None-Match", "W/\"%\"", 412 },
            { "PUT", "If-None-Match", "\"other\"", 204 },
            { "PUT", "If-None-Match", "%", 204 },
            { "DELETE", "If-Match", "\"%\"", 204 },
            { "DELETE", "If-Match", "W/\"%\"", 412 },
            { "DELETE", "If-Match", "%", 412 },
            { "MOVE", "If-Match", "\"%\"", 201 },
            { "MOVE", "If-Match", "W/\"%\"", 412 },
            { "MOVE", "If-Match", "\"other\"", 412 },
            { "MOVE", "If-None-Match", "*", 412 },
            { "MOVE", "If-None-Match", "W/\"%\"", 412 },
            { "MOVE", "If-None-Match", "\"other\"", 201 },
        };
        for (const auto &row : rows) {
            // The value contains percent signs, but it is passed as an argument and not as part of
            // the format, so they are printed as they are.
            QTest::addRow("%s %s: %s", row.method, row.header, row.value)
                << QByteArray(row.method) << QByteArray(row.header) << QByteArray(row.value) << row.status;
        }
    }

    void conditionsCompareEntityTags()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        QFETCH(int, status);
        const QByteArray current = etag("top.txt").toLatin1();
        // Checked first because the next step cuts off one character at each end, taking them to
        // be the quotes.
        QVERIFY(current.startsWith('"') && current.endsWith('"'));
        // Puts the bare tag in place of the sign, so each row decides about quotes and the W/
        // prefix itself. Values without the sign stay as they are.
        value.replace("%", current.mid(1, current.size() - 2));
        QList<HttpHeaders::Entry> headers { { header, value } };
        if (method == "MOVE") {
            headers.append({ "Destination", davRoot + "moved.txt" });
        }
        HttpTestClient http = _fixture.client();
        QCOMPARE(http.request(method, davRoot + "top.txt", method == "PUT" ? "new" : "", headers).status, status);
        const bool refused = status == 412;
        // After a refusal the old content is still there, after a PUT the new one. After a DELETE
        // or MOVE the file is gone, and reading it gives an empty array.
        QCOMPARE(TDC::Test::readFile(_files, QStringLiteral("top.txt")),
            refused ? QByteArray("top") : method == "PUT" ? QByteArray("new") : QByteArray());
        QCOMPARE(QFile::exists(_files + QStringLiteral("/moved.txt")), !refused && method == "MOVE");
        if (refused) {
            // Shows that the entry was not moved to the trash before the condition was checked.
            QVERIFY(QDir(trashFolder(_fixture.state(), QStringLiteral("alice"))).isEmpty());
        }
    }

    // "Overwrite" absent means T; F keeps whatever is at the destination (412), and another
    // value is refused; a refused request changes nothing.
    void overwriteOfMovesAndCopies_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("overwrite"); // empty: no header
        QTest::addColumn<QByteArray>("destination");
        QTest::addColumn<int>("status");
        // MOVE and COPY must treat the header alike, so both run through the same rows. 204 means
        // that something at the destination was replaced, 201 that it was free.
        for (const QByteArray method : { QByteArray("MOVE"), QByteArray("COPY") }) {
            QTest::addRow("%s, no header, taken", method.constData()) << method << QByteArray() << QByteArray("a/d.txt") << 204;
            QTest::addRow("%s, T, taken", method.constData()) << method << QByteArray("T") << QByteArray("a/d.txt") << 204;
            QTest::addRow("%s, F, taken", method.constData()) << method << QByteArray("F") << QByteArray("a/d.txt") << 412;
            // The value is compared without regard to case, so "f" means the same as "F", while
            // "false" in the last row is not accepted for it.
            QTest::addRow("%s, f, taken", method.constData()) << method << QByteArray("f") << QByteArray("a/d.txt") << 412;
            QTest::addRow("%s, F, folder taken", method.constData()) << method << QByteArray("F") << QByteArray("x") << 412;
            QTest::addRow("%s, F, free", method.constData()) << method << QByteArray("F") << QByteArray("a/new.txt") << 201;
            QTest::addRow("%s, other value", method.constData()) << method << QByteArray("false") << QByteArray("a/d.txt") << 400;
        }
    }

    void overwriteOfMovesAndCopies()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, overwrite);
        QFETCH(QByteArray, destination);
        QFETCH(int, status);
        QList<HttpHeaders::Entry> headers { { "Destination", davRoot + destination } };
        if (!overwrite.isEmpty()) {
            headers.append({ "Overwrite", overwrite });
        }
        HttpTestClient http = _fixture.client();
        QCOMPARE(http.request(method, davRoot + "top.txt", {}, headers).status, status);
        const bool done = status < 300;
        // The source disappears only when a MOVE succeeds; a COPY or a refused request leaves it.
        QCOMPARE(QFile::exists(_files + QStringLiteral("/top.txt")), !done || method == "COPY");
        if (done) {
            QCOMPARE(TDC::Test::readFile(_files, QString::fromLatin1(destination)), QByteArray("top"));
        } else if (destination == "x") {
            // The destination is a folder here, so its content is checked through the file inside
            // it. In the other refused rows the destination is a/d.txt, which must still hold
            // "dd".
            QCOMPARE(TDC::Test::readFile(_files, QStringLiteral("x/y.txt")), QByteArray("yyyy"));
        } else {
            QCOMPARE(TDC::Test::readFile(_files, QString::fromLatin1(destination)), QByteArray("dd"));
        }
    }

    void collectionsMovesCopiesDeletes()
    {
        HttpTestClient http = _fixture.client();
        // Each refusal has its own status: 405 when the name is taken, 409 when the parent is
        // missing, and 415 for a request body.
        QCOMPARE(http.request("MKCOL", davRoot + "new").status, 201);
        QCOMPARE(http.request("MKCOL", davRoot + "new").status, 405);
        QCOMPARE(http.request("MKCOL", davRoot + "missing/new").status, 409);
        QCOMPARE(http.request("MKCOL", davRoot + "body", "<x/>").status, 415);

        QCOMPARE(http.request("COPY", davRoot + "a", {}, { { "Destination", davRoot + "new/a" } }).status, 201);
        QCOMPARE(TDC::Test::readFile(_files, QStringLiteral("new/a/b/c.txt")), QByteArray("ccc"));
        // With Depth 0 only the folder itself is copied, so the new one must be empty although "a"
        // has content.
        QCOMPARE(http.request("COPY", davRoot + "a", {}, { { "Destination", davRoot + "shallow" }, { "Depth", "0" } })
                     .status,
            201);
        QVERIFY(QDir(_files + QStringLiteral("/shallow")).isEmpty());

        QCOMPARE(http.request("MOVE", davRoot + "top.txt", {},
                         { { "Destination", davRoot + "x/y.txt" }, { "Overwrite", "F" } })
                     .status,
            412);
        // The same move as before without the Overwrite header: it now replaces the file. The
        // lines further down delete x/y.txt, so it has to exist after this step.
        QCOMPARE(http.request("MOVE", davRoot + "top.txt", {}, { { "Destination", davRoot + "x/y.txt" } }).status, 204);
        QCOMPARE(TDC::Test::readFile(_files, QStringLiteral("x/y.txt")), QByteArray("top"));
        // A folder cannot be moved into its own subtree, as its destination would vanish with it.
        QCOMPARE(http.request("MOVE", davRoot + "a", {}, { { "Destination", davRoot + "a/b/inside" } }).status, 409);
        QCOMPARE(http.request("MOVE", davRoot + "a", {}, { { "Destination", davRoot + "none/a" } }).status, 409);
        QCOMPARE(http.request("MOVE", davRoot + "none", {}, { { "Destination", davRoot + "b" } }).status, 404);
        QCOMPARE(http.request("MOVE", davRoot + "a", {}).status, 400);

        // Deleted items go to the user's trash unless the client asks to skip it.
        const QDir trash(trashFolder(_fixture.state(), QStringLiteral("alice")));
        QCOMPARE(http.request("DELETE", davRoot + "a").status, 204);
        QVERIFY(!QFile::exists(_files + QStringLiteral("/a")));
        const QStringList trashed = trash.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QCOMPARE(trashed.size(), 1);
        // The trash entry is the old name followed by ".d" and a stamp, so only the beginning is
        // predictable.
        QVERIFY(trashed.first().startsWith(QStringLiteral("a.d")));
        QVERIFY(QFileInfo(trash.filePath(trashed.first())).isDir());
        QCOMPARE(http.request("DELETE", davRoot + "x/y.txt", {}, { { "X-CR-Skip-Trashbin", "true" } }).status, 204);
        QVERIFY(!QFile::exists(_files + QStringLiteral("/x/y.txt")));
        // The same listing as before the second delete shows that the skipped file did not go to
        // the trash.
        QCOMPARE(trash.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), trashed);
        QCOMPARE(http.request("DELETE", davRoot + "a").status, 404);
        // The user's root folder itself is never deleted.
        QCOMPARE(http.request("DELETE", davRoot).status, 403);
        QCOMPARE(http.request("HEAD", davRoot + "x").status, 200);
        QCOMPARE(http.request("GET", davRoot + "x").status, 501);
    }

    // A DELETE with If-Match deletes only the version it names: a file's, or a folder's,
    // whose ETag covers everything below it. A stale ETag, or an entry gone meanwhile, is
    // refused with 412 and nothing is deleted or trashed.
    void deleteOnlyTheVersionNamed_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("changed"); // the file edited after the ETag was read
        // Composed and decomposed names look the same but differ in bytes: "é" is one code point
        // here, and in the next string an "e" followed by U+0301. Each has to be found again under
        // exactly the form it was created with.
        const QString composed = QStringLiteral("\u00dcbersicht/\u65e5\u672c\u8a9e/\u00e9t\u00e9.txt");
        const QString decomposed = QStringLiteral("U\u0308bersicht/\u65e5\u672c\u8a9e/e\u0301te\u0301.txt");
        const QString party = QStringLiteral("\U0001F389/\u65e5\u672c\u8a9e/\U0001F389.txt");
        QTest::newRow("file, composed") << composed << composed;
        QTest::newRow("file, decomposed") << decomposed << decomposed;
        // The target is only the first path segment while the edited file lies two levels deeper,
        // so the stale tag can be noticed only if the change reached the top folder.
        QTest::newRow("folder, composed") << composed.section(QLatin1Char('/'), 0, 0) << composed;
        QTest::newRow("folder, decomposed") << decomposed.section(QLatin1Char('/'), 0, 0) << decomposed;
        QTest::newRow("folder, emoji") << party.section(QLatin1Char('/'), 0, 0) << party;
    }

    void deleteOnlyTheVersionNamed()
    {
        QFETCH(QString, target);
        QFETCH(QString, changed);
        QVERIFY(TDC::Test::buildTree(_files, { { changed, "as listed" } }));
        // Escapes the UTF-8 bytes of the name but leaves slashes as separators.
        const QByteArray path = QUrl::toPercentEncoding(target, "/");
        const QByteArray seen = etag(path).toUtf8();
        QVERIFY(seen.startsWith('"') && seen.endsWith('"'));
        QVERIFY(TDC::Test::writeFile(_files, changed, "edited after the listing"));
        const QByteArray current = etag(path).toUtf8();
        // If the edit did not change the ETag, the stale request below would be a current one and
        // the test would say nothing.
        QVERIFY(current != seen);

        HttpTestClient http = _fixture.client();
        const QDir trash(trashFolder(_fixture.state(), QStringLiteral("alice")));
        QCOMPARE(http.request("DELETE", davRoot + path, {}, { { "If-Match", seen } }).status, 412);
        QCOMPARE(TDC::Test::readFile(_files, changed), QByteArray("edited after the listing"));
        QVERIFY(!trash.exists() || trash.isEmpty());

        // One matching tag in the list is enough, even with a stale one before it.
        QCOMPARE(http.request("DELETE", davRoot + path, {}, { { "If-Match", seen + ", " + current } }).status, 204);
        QVERIFY(!QFileInfo::exists(_files + QLatin1Char('/') + target));
        // With If-Match the missing entry fails the condition, so it is 412; the plain DELETE
        // after it reports 404.
        QCOMPARE(http.request("DELETE", davRoot + path, {}, { { "If-Match", current } }).status, 412);
        QCOMPARE(http.request("DELETE", davRoot + path).status, 404);
    }

    // A name of up to 255 bytes can be deleted: its trash entry's name, stamp included, is
    // cut to 255 bytes between two UTF-8 characters, and a second entry of the same name
    // (within the same second, mostly) gets its own.
    void deleteLongNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("folder");
        // 251 + 4 = 255 bytes, the longest allowed. The other names use characters of two, three
        // and four bytes, so that a cut at a fixed byte could fall inside one of them.
        const QString ascii = QString(251, QLatin1Char('x')) + QStringLiteral(".txt");
        const QString japanese = QStringLiteral("ab") + QStringLiteral("\u65e5\u672c\u8a9e").repeated(28); // 254 bytes
        const QString party = QStringLiteral("\U0001F389").repeated(63); // 252 bytes
        const QString decomposed = QStringLiteral("e\u0301te\u0301").repeated(36) + QStringLiteral("xyz"); // 255 bytes
        QTest::newRow("ASCII file") << ascii << false;
        QTest::newRow("Japanese file in a folder") << QStringLiteral("\u00dcbersicht/") + japanese << false;
        QTest::newRow("emoji folder") << party << true;
        QTest::newRow("emoji folder in a folder") << QStringLiteral("\u65e5\u672c\u8a9e/") + party << true;
        QTest::newRow("decomposed accents, file two deep")
            << QStringLiteral("\U0001F389/e\u0301te\u0301/") + decomposed << false;
    }

    void deleteLongNames()
    {
        QFETCH(QString, path);
        QFETCH(bool, folder);
        const QByteArray name = path.section(QLatin1Char('/'), -1).toUtf8();
        // Guards the rows: such a name leaves at most 11 of the 255 bytes free, so it has to be
        // shortened to make room for the stamp.
        QVERIFY(name.size() > 243 && name.size() <= 255);
        const QString file = folder ? path + QStringLiteral("/inside.txt") : path;
        const QDir trash(trashFolder(_fixture.state(), QStringLiteral("alice")));
        HttpTestClient http = _fixture.client();
        QStringList trashed;
        // The same name is created and deleted twice, so the second entry must not collide with
        // the first or replace it.
        for (const QByteArray contents : { "first", "second" }) {
            QVERIFY(TDC::Test::buildTree(_files, { { file, contents } }));
            QCOMPARE(http.request("DELETE", davRoot + QUrl::toPercentEncoding(path, "/")).status, 204);
            QVERIFY(!QFileInfo::exists(_files + QLatin1Char('/') + path));
            const QStringList now = trash.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
            QCOMPARE(now.size(), trashed.size() + 1);
            // The new entry is the one that was not there in the previous round. The count checked
            // above has grown by one, so there is such an entry and the iterator can be
            // dereferenced.
            const QString entry
                = *std::find_if(now.cbegin(), now.cend(), [&](const QString &e) { return !trashed.contains(e); });
            const QByteArray bytes = QFile::encodeName(entry);
            // A broken UTF-8 sequence would be decoded to a replacement character and come back as
            // other bytes.
            QCOMPARE(QString::fromUtf8(bytes).toUtf8(), bytes); // no character cut in two
            // As much of the name as fits beside the stamp.
            const qsizetype stamp = bytes.lastIndexOf(".d");
            // A UTF-8 character has at most four bytes, so keeping whole characters wastes at most
            // three: the entry must have between 252 and 255 bytes. A shorter one was cut more
            // than needed.
            QVERIFY2(stamp > 0 && name.startsWith(bytes.left(stamp)) && bytes.size() <= 255 && bytes.size() > 255 - 4,
                bytes.constData());
            // For a folder the part after the path is "/inside.txt", so the file within the
            // trashed folder is read. For a file that part is empty and the entry itself is read.
            QCOMPARE(TDC::Test::readFile(trash.path(), entry + file.mid(path.size())), contents);
            trashed = now;
        }
    }

    void proppatch()
    {
        HttpTestClient http = _fixture.client();
        // Covers three kinds of property in one request: one in the td namespace, one in a
        // namespace of its own with markup inside, and one that the server applies to the file's
        // modification time instead of only storing it.
        const QByteArray set = "<?xml version=\"1.0\" ?>\n<d:propertyupdate xmlns:d=\"DAV:\">\n  <d:set><d:prop>\n"
                               "    <favorite xmlns=\""
            + QByteArray(TDC::davNamespaceTd)
            + "\">1</favorite>\n"
              "    <note xmlns=\"urn:x\"><b>bold</b> &amp; more</note>\n"
              "    <d:lastmodified>1600000000</d:lastmodified>\n"
              "  </d:prop></d:set>\n</d:propertyupdate>\n";
        const auto reply = http.request("PROPPATCH", davRoot + "top.txt", set);
        QCOMPARE(reply.status, 207);
        QVERIFY(reply.body.contains("HTTP/1.1 200 OK"));
        QCOMPARE(QFileInfo(_files + QStringLiteral("/top.txt")).lastModified().toSecsSinceEpoch(), 1600000000);
        const Listing listing = list("top.txt", "0", { td("favorite"), "urn:x:note" });
        QCOMPARE(listing.found[0].value(QStringLiteral("favorite")), QStringLiteral("1"));
        // The markup comes back as elements, and the escaped ampersand is a plain one after
        // parsing.
        QCOMPARE(listing.found[0].value(QStringLiteral("note")), QStringLiteral("<b>bold</b> & more"));

        // The ETag cannot be set by a client, which gives 403. The other property would be allowed
        // by itself but fails with it as 424, since a PROPPATCH applies all of its changes or
        // none.
        const QByteArray forbidden = "<d:propertyupdate xmlns:d=\"DAV:\"><d:set><d:prop><d:getetag>x</d:getetag>"
                                     "<x:other xmlns:x=\"urn:x\">1</x:other></d:prop></d:set></d:propertyupdate>";
        const auto refused = http.request("PROPPATCH", davRoot + "top.txt", forbidden);
        QCOMPARE(refused.status, 207);
        QVERIFY(refused.body.contains("HTTP/1.1 403 Forbidden"));
        QVERIFY(refused.body.contains("HTTP/1.1 424 Failed Dependency"));
        // The property must be reported as missing, which shows that it was not stored despite
        // standing next to the refused one.
        QVERIFY(list("top.txt", "0", { "urn:x:other" }).missing[0].contains(QStringLiteral("other")));
    }

    void userLocks()
    {
        HttpTestClient alice = _fixture.client();
        const QByteArray fileEtag = etag("top.txt").toLatin1();
        // A lock can be made conditional too: a client that knows only an old version must not
        // lock the current one.
        QCOMPARE(alice.request("LOCK", davRoot + "top.txt", {}, { { "X-User-Lock", "1" }, { "If-Match", "\"stale\"" } })
                     .status,
            412);

        const auto locked = alice.request("LOCK", davRoot + "top.txt", {},
            { { "X-User-Lock", "1" }, { "X-User-Lock-Type", "0" }, { "If-Match", fileEtag } });
        QCOMPARE(locked.status, 200);
        QVERIFY(locked.body.contains("<cr:lock>1</cr:lock>"));
        QVERIFY(locked.body.contains("<cr:lock-owner>alice</cr:lock-owner>"));
        QVERIFY(locked.body.contains("<cr:lock-owner-displayname>Alice A.</cr:lock-owner-displayname>"));
        const auto properties = props("top.txt");
        QCOMPARE(properties.value(QStringLiteral("lock")), QStringLiteral("1"));
        QCOMPARE(properties.value(QStringLiteral("lock-owner-type")), QStringLiteral("0"));
        QVERIFY(properties.value(QStringLiteral("lock-time")).toLongLong() > 0);
        QCOMPARE(properties.value(QStringLiteral("lock-timeout")), QStringLiteral("1800"));

        // Its owner can write; a lock of another user keeps the file from being locked, written, moved or deleted.
        QCOMPARE(alice.request("PUT", davRoot + "top.txt", "mine").status, 204);
        // Hands alice's lock to bob directly in the metadata, leaving its other fields as they
        // are, so only the owner decides the answers below.
        _fixture.state()
            .files(QStringLiteral("alice"))
            ->updateMetadata({ QStringLiteral("top.txt") }, [](EntryMetadata &meta) {
                meta.lock.owner = QStringLiteral("bob");
                meta.lock.ownerDisplayName = QStringLiteral("Bob B.");
            });
        const auto blocked = alice.request("LOCK", davRoot + "top.txt", {}, { { "X-User-Lock", "1" } });
        QCOMPARE(blocked.status, 423);
        // The refusal names the holder, so the client can tell its user who has the file.
        QVERIFY(blocked.body.contains("<cr:lock-owner-displayname>Bob B.</cr:lock-owner-displayname>"));
        QCOMPARE(alice.request("PUT", davRoot + "top.txt", "again").status, 423);
        QCOMPARE(alice.request("DELETE", davRoot + "top.txt").status, 423);
        QCOMPARE(alice.request("MOVE", davRoot + "top.txt", {}, { { "Destination", davRoot + "m.txt" } }).status, 423);
        QCOMPARE(alice.request("UNLOCK", davRoot + "top.txt", {}, { { "X-User-Lock", "1" } }).status, 423);
        // "mine" was written while alice still held the lock; none of the refused requests may
        // have changed it.
        QCOMPARE(TDC::Test::readFile(_files, QStringLiteral("top.txt")), QByteArray("mine"));

        // Unlocking a free file answers 412 with lock 0.
        _fixture.state()
            .files(QStringLiteral("alice"))
            ->updateMetadata({ QStringLiteral("top.txt") }, [](EntryMetadata &meta) { meta.lock = LockInfo(); });
        const auto free = alice.request("UNLOCK", davRoot + "top.txt", {}, { { "X-User-Lock", "1" } });
        QCOMPARE(free.status, 412);
        QVERIFY(free.body.contains("<cr:lock>0</cr:lock>"));

        // A token lock needs its token, also for its owner.
        const auto token
            = alice.request("LOCK", davRoot + "top.txt", {}, { { "X-User-Lock", "1" }, { "X-User-Lock-Type", "2" } });
        QCOMPARE(token.status, 200);
        // The header has the form "<opaquelocktoken:TOKEN>". The part before the token is 17
        // characters long and one closing bracket follows it.
        const QByteArray lockToken = token.headers.value("Lock-Token").mid(17).chopped(1);
        QVERIFY(!lockToken.isEmpty());
        QCOMPARE(alice.request("PUT", davRoot + "top.txt", "x").status, 423);
        // A token tagged with another resource does not unlock this one.
        QCOMPARE(alice
                     .request("PUT", davRoot + "top.txt", "x",
                         { { "If", "<" + davRoot + "other.txt> (<opaquelocktoken:" + lockToken + ">)" } })
                     .status,
            423);
        // The resource tag may also be a full URL, and then the path in it has to name the
        // requested file.
        QCOMPARE(alice
                     .request("PUT", davRoot + "top.txt", "x",
                         { { "If", "<http://127.0.0.1:1" + davRoot + "top.txt> (<opaquelocktoken:" + lockToken + ">)" } })
                     .status,
            204);
        // A token without a resource tag applies to the resource of the request itself.
        QCOMPARE(alice.request("PUT", davRoot + "top.txt", "x", { { "If", "(<opaquelocktoken:" + lockToken + ">)" } }).status,
            204);
        // The owner can release the lock without showing the token, although writing needed it.
        QCOMPARE(alice.request("UNLOCK", davRoot + "top.txt", {}, { { "X-User-Lock", "1" } }).status, 200);
        QCOMPARE(props("top.txt").value(QStringLiteral("lock")), QStringLiteral("0"));
    }

    void errorBodies()
    {
        // The message names only the file, not its whole path. The body has to carry it, because
        // the header with the same text is not sent by default.
        const auto missing = _fixture.client().request("GET", davRoot + "none.txt");
        QCOMPARE(missing.status, 404);
        QCOMPARE(missing.headers.value("Content-Type"), QByteArray("application/xml; charset=utf-8"));
        QVERIFY(missing.body.contains("<d:error xmlns:d=\"DAV:\""));
        QVERIFY(missing.body.contains("<s:exception>Sabre\\DAV\\Exception\\NotFound</s:exception>"));
        QVERIFY(missing.body.contains("<s:message>File with name none.txt could not be located</s:message>"));
        QVERIFY(!missing.headers.contains("TD-ErrorString"));

        // Takes effect on the running server, so the same request now repeats the message in the
        // header.
        _fixture.state().setSendsErrorStringHeader(true);
        QCOMPARE(_fixture.client().request("GET", davRoot + "none.txt").headers.value("TD-ErrorString"),
            QByteArray("File with name none.txt could not be located"));
    }
};

// The tests need an event loop but no display, so the main function without a GUI is enough. The
// class is declared in this source file, which is why the moc output is included after it.
QTEST_GUILESS_MAIN(TestWebDav)
#include "tst_webdav.moc"
