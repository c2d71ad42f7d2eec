// The listing parse through the multistatus scanner against the same parse through
// QXmlStreamReader: every reply either reads the same through both, signal for signal,
// or the scanner declines it without a trace and parse() gives QXmlStreamReader's answer.
#include "davnamespaces.h"
#include "logcapture.h"
#include "networkjobs.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

using namespace TDC;

namespace {

// Names the same folder as hrefBase below. The parser is given this one while the reply bodies are
// built from the other, so change both together or the hrefs no longer lie in the folder being
// listed.
const QString root = QStringLiteral("/remote.php/dav/files/alice/Docs");
const QByteArray hrefBase = "/remote.php/dav/files/alice/Docs";

// Chosen calls the public parse(), which settles on a reader by itself. The other two force one
// reader, so that a decline can be seen directly.
enum class Reader { Chosen, Scanner, StreamReader };

// Everything one parse reported, in order: signals, the return value, warnings and the
// folder infos it left.
struct Record
{
    // Set just for the Scanner run, when parseWithScanner() returns no value. It stays false for
    // the other two runs, so records of those compare on what was reported.
    bool declined = false;
    bool ok = false;
    QStringList events;
    QStringList folderInfos;

    // Memberwise, so a field added to Record joins the comparison without further work; it should
    // also go into the debug output below, or a mismatch in it would not be visible.
    bool operator==(const Record &other) const = default;
};

QDebug operator<<(QDebug debug, const Record &record)
{
    return debug << "declined" << record.declined << "ok" << record.ok << record.events << record.folderInfos;
}

Record record(const QByteArray &body, Reader reader)
{
    Record record;
    // Each call starts from a new parser and one seeded entry. The seed makes it visible when a
    // reader clears or alters infos it was handed, and difference() expects exactly this entry
    // after a decline.
    QHash<QString, ExtraFolderInfo> infos{{root + "/kept", {"k", 3}}};
    LsColXMLParser parser;
    // The connection has no context object, so the lambda runs inside the emit. That is why
    // infos.size() shows how far the hash was filled at that moment: a reader that stores the info
    // after the signal instead of before it gives a different event.
    QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, [&](const QString &name, const QMap<QString, QString> &props) {
        QStringList pairs;
        // QMap iterates in key order, so equal properties always give the same string, whatever
        // order the reply had them in.
        for (auto it = props.cbegin(); it != props.cend(); ++it) {
            pairs.append(it.key() + "=" + it.value());
        }
        // What the receiver sees of the infos while the entry is reported.
        record.events.append("entry " + name + " {" + pairs.join("|") + "} infos " + QString::number(infos.size()));
    });
    QObject::connect(&parser, &LsColXMLParser::directoryListingSubfolders,
                     [&](const QStringList &items) { record.events.append("subfolders " + items.join("|")); });
    QObject::connect(&parser, &LsColXMLParser::finishedWithoutError, [&] { record.events.append("finished"); });
    {
        // The block limits the capture to the parse and the reading of its messages.
        Test::LogCapture log;
        switch (reader) {
        case Reader::Chosen:
            record.ok = parser.parse(body, &infos, root);
            break;
        case Reader::Scanner: {
            // An empty optional means declined, and ok is then false. A value means that the
            // scanner did the work, and that value is the parse result, which may itself be false.
            const std::optional<bool> result = parser.parseWithScanner(body, &infos, root);
            record.declined = !result;
            record.ok = result.value_or(false);
            break;
        }
        case Reader::StreamReader:
            record.ok = parser.parseWithStreamReader(body, &infos, root);
            break;
        }
        // Warnings are added after the parse, behind the signals. Their order among themselves is
        // compared, but not where they fell between signals. Debug and info messages are left out,
        // so the readers may differ in those.
        for (const Test::LogCapture::Message &message : log.messages()) {
            if (message.type != QtDebugMsg && message.type != QtInfoMsg) {
                record.events.append("warning " + message.text);
            }
        }
    }
    for (auto it = infos.cbegin(); it != infos.cend(); ++it) {
        record.folderInfos.append(it.key() + " " + QString::fromUtf8(it->fileId) + " " + QString::number(it->size));
    }
    // QHash iteration order is unspecified and can differ between two hashes with equal contents,
    // so the lines are sorted before they are compared.
    record.folderInfos.sort();
    return record;
}

// Empty when both readers agree on body; else what differs. Sets declined to whether
// the scanner left the body to QXmlStreamReader.
QString difference(const QByteArray &body, bool *declined)
{
    // Each run gets its own parser and infos, so none sees what another left behind.
    const Record expected = record(body, Reader::StreamReader);
    const Record scanned = record(body, Reader::Scanner);
    const Record chosen = record(body, Reader::Chosen);
    *declined = scanned.declined;
    QString text;
    QDebug debug(&text);
    // The public result is checked first, for declined bodies too. After that the scanner's own
    // run is held to one of two rules: no trace if it declined, the full record if it did not. A
    // declined run cannot be compared with expected, because its ok is false and its events are
    // empty by design.
    if (chosen != expected) {
        debug << "parse():" << chosen << "QXmlStreamReader:" << expected;
    } else if (scanned.declined && (!scanned.events.isEmpty() || scanned.folderInfos != QStringList{root + "/kept k 3"})) {
        // Anything reported before a decline would reach the receiver a second time once the other
        // reader starts from the beginning.
        debug << "declined after reporting:" << scanned;
    } else if (!scanned.declined && scanned != expected) {
        debug << "scanner:" << scanned << "QXmlStreamReader:" << expected;
    }
    // Markup characters stay readable while other bytes are escaped: a carriage return prints as
    // %0D, NUL as %00 and the byte 0xC3 as %C3. A percent sign in the body itself becomes %25, so
    // the printed body can be decoded back exactly.
    return text.isEmpty() ? text : QString(text + "\nbody: " + QString::fromUtf8(body.toPercentEncoding(" <>/=:\"'&;#!?-_.\n")));
}

// A listing as the test server writes it: prefixes on the root, a 200 and a 404
// propstat per entry, the 404 one's server properties declared on the element.
QByteArray serverListing(int files)
{
    const QByteArray td(davNamespaceTd);
    QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:td=\"" + td
        + "\" xmlns:cr=\"" + davNamespaceCr + "\">\n";
    // The folder itself comes first, as a collection with a trailing slash, and is written even
    // when files is 0. Its etag is quoted through references, so the value reads "91da" with the
    // quotes included.
    body += "<d:response><d:href>" + hrefBase + "/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype>"
            "<d:getetag>&quot;91da&quot;</d:getetag><td:size>5000</td:size><td:fileid>2299</td:fileid>"
            "<td:permissions>RGDNVCK</td:permissions><td:share-types></td:share-types></d:prop>"
            "<d:status>HTTP/1.1 200 OK</d:status></d:propstat><d:propstat><d:prop><d:getcontentlength></d:getcontentlength>"
            "<x:lock-token xmlns:x=\"" + davNamespaceCr + "\"/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status>"
            "</d:propstat></d:response>\n";
    // The index is appended as text to fixed digits, which keeps the values of each file distinct.
    // For i = 2 the href ends in /f2.txt, both sizes are 102, the file id is 232 and the etag is
    // "51072" in quotes.
    for (int i = 0; i < files; ++i) {
        const QByteArray n = QByteArray::number(i);
        body += "<d:response><d:href>" + hrefBase + "/f" + n + ".txt</d:href><d:propstat><d:prop><d:resourcetype></d:resourcetype>"
                "<d:getlastmodified>Tue, 15 Dec 2026 13:48:59 GMT</d:getlastmodified><d:getcontentlength>10" + n
            + "</d:getcontentlength><d:getetag>&quot;5107" + n + "&quot;</d:getetag><td:size>10" + n
            + "</td:size><td:fileid>23" + n + "</td:fileid><td:checksums><td:checksum>SHA1:a93e" + n
            + "</td:checksum></td:checksums><cr:lock>0</cr:lock></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
              "<d:propstat><d:prop><td:dDC></td:dDC></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
              "</d:response>\n";
    }
    return body + "</d:multistatus>\n";
}

// Random replies in the forms servers use, with the seed fixed: DAV under any prefix or
// as the default namespace, declarations on the root or on each element, either quote,
// references in hrefs and values, white space and line ends, self-closing and empty
// elements, missing parts, and now and then an href outside the folder.
class ReplyGenerator
{
public:
    explicit ReplyGenerator(quint32 seed)
        : _random(seed)
    {
    }

    // Sets the two prefixes first, because the helpers below read them whenever they write a tag.
    // Each draw comes from one sequence, so adding or removing a pick anywhere changes the replies
    // that follow.
    QByteArray reply()
    {
        // The two lists share no prefix, and neither contains the x and o used in property(). The
        // root can therefore declare both without a duplicate attribute. An empty _dav makes DAV
        // the default namespace.
        _dav = pick<QByteArray>({"d", "D", "a", ""});
        _server = pick<QByteArray>({"td", "s", "d2"});
        // White space is added only after this, since an XML declaration is legal nowhere but at
        // the very start. One reply in three has none.
        QByteArray body = chance(3) ? "" : pick<QByteArray>({"<?xml version=\"1.0\"?>", "<?xml version='1.0' encoding='UTF-8'?>",
                                                              "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>"});
        body += space() + open("multistatus", declarations(true));
        const int entries = int(_random.bounded(4));
        for (int i = 0; i < entries; ++i) {
            body += space() + entry();
        }
        return body + space() + close("multistatus") + space();
    }

private:
    template <typename T>
    T pick(std::initializer_list<T> items)
    {
        // The list must not be empty. Repeating an item raises its weight: space() has three empty
        // strings among seven items, so it gives nothing in three of seven draws. The result is a
        // copy, as the list ends with the calling expression.
        return *(items.begin() + _random.bounded(int(items.size())));
    }
    bool chance(int oneIn) { return _random.bounded(oneIn) == 0; }

    QByteArray space() { return pick<QByteArray>({"", "", "", " ", "\n", "\r\n  ", "\t"}); }
    // The value goes in unescaped, so it must not contain a raw quote character of either kind.
    QByteArray quoted(const QByteArray &value)
    {
        const char quote = chance(2) ? '"' : '\'';
        return quote + value + quote;
    }
    QByteArray qualified(const QByteArray &prefix, const QByteArray &name) { return prefix.isEmpty() ? name : prefix + ":" + name; }
    QByteArray declarations(bool onRoot)
    {
        QList<QByteArray> attributes;
        // Below the root, one call in eight repeats the DAV declaration with the same prefix and
        // namespace. That changes no element's meaning, but makes a reader handle nested scopes.
        // The root has to declare it, or the tags would be unbound.
        if (onRoot || chance(8)) {
            attributes.append(_dav.isEmpty() ? QByteArray("xmlns=" + quoted("DAV:")) : QByteArray("xmlns:" + _dav + "=" + quoted("DAV:")));
        }
        if (onRoot) {
            attributes.append("xmlns:" + _server + "=" + quoted(davNamespaceTd));
        }
        if (chance(4)) {
            attributes.append("id=" + quoted(pick<QByteArray>({"1", "a&amp;b", "&#x3c;x&gt;"})));
        }
        // A declaration may now come after an ordinary attribute, so a reader cannot count on
        // declarations being first in the tag.
        std::shuffle(attributes.begin(), attributes.end(), _random);
        QByteArray text;
        for (const QByteArray &attribute : attributes) {
            // XML requires white space between attributes, so each separator has at least one
            // character. It also sets off the first attribute from the tag name, which is why
            // open() adds none itself.
            text += pick<QByteArray>({" ", "\n  ", " \t"}) + attribute;
        }
        return text;
    }
    QByteArray open(const QByteArray &name, const QByteArray &attributes = {})
    {
        return "<" + qualified(_dav, name) + attributes + pick<QByteArray>({"", "", " "}) + ">";
    }
    QByteArray close(const QByteArray &name) { return "</" + qualified(_dav, name) + pick<QByteArray>({"", "", " "}) + ">"; }
    // The text is written as it is, which lets callers nest elements but means they must escape
    // character data themselves. Empty content comes out as a self-closing tag or as a start and
    // end pair, with even odds.
    QByteArray element(const QByteArray &prefix, const QByteArray &name, const QByteArray &text, const QByteArray &attributes = {})
    {
        const QByteArray tag = qualified(prefix, name);
        if (text.isEmpty() && chance(2)) {
            return "<" + tag + attributes + pick<QByteArray>({"/>", " />"});
        }
        return "<" + tag + attributes + ">" + text + "</" + tag + ">";
    }
    QByteArray text()
    {
        // These are legal as element content. XML turns a raw CR LF or a lone CR into LF, while
        // &#13;&#10; keeps both characters. The literal with the byte order mark is split because
        // the b of "bom" is a hex digit and would be drawn into the escape.
        return pick<QByteArray>({"", "plain", "a&amp;b", "&lt;x&gt;", "&quot;e1&quot;", "&apos;", "&#233;t&#xE9;", "\xc3\xa9\xe6\x97\xa5",
                                 "\xf0\x9f\x98\x80", "line\r\nend", "cr\rlf", "\xef\xbb\xbf" "bom", " spaced ", "&#13;&#10;", "]]&gt;", "a]b>"});
    }
    QByteArray href()
    {
        // Docs2 begins with the same characters as Docs, so a prefix test that ignores the path
        // separator would take it for a child of the folder.
        QByteArray base = chance(15) ? QByteArray("/remote.php/dav/files/alice/Docs2") : hrefBase;
        return base + pick<QByteArray>({"/", "", "/a%20b.txt", "/x&amp;y", "/&#x41;&#66;", "/%C3%A9", "/\xc3\xa9", "/Sub/", "/./a", "//b"});
    }
    QByteArray property()
    {
        if (chance(5)) {
            // The server namespace declared on the element itself, under another prefix.
            return element("x", pick<QByteArray>({"fileid", "size", "permissions"}), text(),
                           " xmlns:x=" + quoted(davNamespaceTd));
        }
        switch (_random.bounded(6)) {
        case 0:
            return element(_dav, "resourcetype", chance(2) ? element(_dav, "collection", {}) : QByteArray());
        case 1:
            // Covers a negative number, a non-number, an empty value and 5000000000, which does
            // not fit in 32 bits.
            return element(_server, "size", pick<QByteArray>({"42", "-1", "x", "5000000000", ""}));
        case 2:
            return element(_server, "fileid", text());
        case 3:
            return element(_server, "checksums", element(_server, "checksum", "SHA1:" + text()));
        case 4:
            // The same local name in a foreign namespace: a reader that went by local name alone
            // would take this 7 for the server's size.
            return element("o", "size", "7", " xmlns:o=" + quoted("urn:other"));
        default:
            return element(_dav, pick<QByteArray>({"getetag", "getcontentlength", "displayname"}), text());
        }
    }
    QByteArray propstat()
    {
        QByteArray props;
        for (int i = int(_random.bounded(4)); i > 0; --i) {
            props += space() + property();
        }
        const QByteArray status = element(_dav, "status", pick<QByteArray>({"HTTP/1.1 200 OK", "HTTP/1.1 404 Not Found", "HTTP/1.1 403"}));
        // The status follows the properties, so a reader meets the values before it knows whether
        // they were found.
        return open("propstat", declarations(false)) + space() + element(_dav, "prop", props) + space() + status + space()
            + close("propstat");
    }
    QByteArray entry()
    {
        QByteArray body = open("response", declarations(false)) + space();
        // One entry in ten has no href, and the loop below gives zero to two propstats, so
        // incomplete entries turn up regularly.
        if (!chance(10)) {
            body += element(_dav, "href", href()) + space();
        }
        for (int i = int(_random.bounded(3)); i > 0; --i) {
            body += propstat() + space();
        }
        return body + close("response");
    }

    QRandomGenerator _random;
    QByteArray _dav;
    QByteArray _server;
};

} // namespace

class TestMultistatusScanner : public QObject
{
    Q_OBJECT

private slots:
    // Replies the scanner must read itself, each giving what QXmlStreamReader gives.
    void scannerReadsPlainReplies_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Taking a QByteArray converts literals and concatenations to the type of the column,
        // which Qt Test checks when a value is streamed into a row.
        const auto row = [](const char *name, const QByteArray &body) { QTest::newRow(name) << body; };
        const QByteArray td(davNamespaceTd);
        // Uses the d prefix without declaring it, so the enclosing root has to. One row below
        // leaves the declaration out on purpose.
        const QByteArray entry = "<d:response><d:href>" + hrefBase + "/a</d:href><d:propstat><d:prop><d:getetag>e</d:getetag>"
                                 "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";

        row("test server listing", serverListing(3));
        row("default namespace", "<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\" xmlns:o=\"" + td + "\"><response><href>" + hrefBase
                + "/</href><propstat><prop><resourcetype><collection/></resourcetype><o:fileid>7</o:fileid></prop>"
                  "<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>");
        // The size element makes the server namespace the default for itself alone, while D still
        // means DAV around it.
        row("upper-case prefix, declared per element", "<D:multistatus xmlns:D='DAV:'><D:response xmlns:D='DAV:'><D:href>" + hrefBase
                + "/b</D:href><D:propstat><D:prop><size xmlns=\"" + td + "\">9</size></D:prop><D:status>HTTP/1.1 200 OK"
                  "</D:status></D:propstat></D:response></D:multistatus>");
        row("pretty-printed with CRLF", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<d:multistatus xmlns:d=\"DAV:\">\r\n  <d:response>\r\n"
               "    <d:href>" + hrefBase + "/c</d:href>\r\n    <d:propstat>\r\n      <d:prop>\r\n        <d:resourcetype>\r\n"
               "          <d:collection />\r\n        </d:resourcetype>\r\n      </d:prop>\r\n"
               "      <d:status>HTTP/1.1 200 OK</d:status>\r\n    </d:propstat>\r\n  </d:response>\r\n</d:multistatus>\r\n");
        // The XML layer turns the href's end into /x&y%20Aéé followed by an emoji. The %20 is no
        // XML reference and is left for the URL decoding.
        row("references and UTF-8", "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>" + hrefBase
                + "/x&amp;y%20&#x41;&#233;\xc3\xa9\xf0\x9f\x98\x80</d:href><d:propstat><d:prop><d:displayname>&lt;&gt;&quot;&apos;"
                  "&#13;&#10;\xe6\x97\xa5</d:displayname></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
                  "</d:multistatus>");
        // Unusual characters that XML 1.0 still permits, among them the non-character U+FDD0.
        // U+FFFF, which XML excludes, is in the other table. The literal before "1" is split so
        // that the digit does not join the hex escape.
        row("rare characters", "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>" + hrefBase
                + "/\xef\xb7\x90\xe2\x80\xa8\xef\xbb\xbf\xf4\x8f\xbf\xbf\xc2\xa0</d:href><d:propstat><d:prop><d:displayname>"
                  "&#xFDD0;&#x2028;&#xFEFF;&#x10FFFF;&#xA0;&#x7E;</d:displayname><d:getetag>\xef\xbb\xbf\xef\xbb\xbf" "1</d:getetag>"
                  "<d:owner>\xef\xbb\xbf&amp;\xef\xbb\xbf</d:owner></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
                  "</d:propstat></d:response></d:multistatus>");
        // A declaration already applies to the element that carries it, so this d:propstat and its
        // content are not DAV although the names look the same.
        row("attributes and DAV redeclared away", "<d:multistatus xmlns:d=\"DAV:\" id='1' note=\"a &amp; b\"><d:response><d:href>" + hrefBase
                + "/d</d:href><d:propstat xmlns:d=\"urn:not-dav\"><d:prop><d:getetag>e</d:getetag></d:prop></d:propstat>"
                  "</d:response></d:multistatus>");
        row("default namespace undeclared", "<multistatus xmlns=\"DAV:\"><response><href>" + hrefBase
                + "/h</href><propstat xmlns=\"\"><prop><getetag>e</getetag></prop><status>HTTP/1.1 200 OK</status>"
                  "</propstat></response></multistatus>");
        // The scanner has to read this one itself, whereas the unbound x prefix in the other table
        // makes it decline.
        row("undeclared d prefix", "<d:multistatus>" + entry + "</d:multistatus>");
        row("entries without href or propstat", "<d:multistatus xmlns:d=\"DAV:\"><d:response/><d:response><d:href>" + hrefBase + "/e</d:href></d:response>"
            + entry + "</d:multistatus>");
        // The foreign href sits between two good entries, so the records also show whether each
        // reader goes on or stops after it.
        row("href outside the folder", "<d:multistatus xmlns:d=\"DAV:\">" + entry + "<d:response><d:href>"
                + "/remote.php/dav/files/bob/x</d:href></d:response>" + entry + "</d:multistatus>");
        row("no multistatus", QByteArray("<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\"><d:message>x</d:message></d:error>"));
        row("href inside a property", "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>" + hrefBase
                + "/f</d:href><d:propstat><d:prop><d:href>" + hrefBase + "/g</d:href><d:getetag>e</d:getetag></d:prop>"
                  "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>");
    }
    void scannerReadsPlainReplies()
    {
        QFETCH(QByteArray, body);
        bool declined = true;
        const QString diff = difference(body, &declined);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        // Needed besides the comparison: a scanner that declined everything would still agree,
        // because parse() would fall back each time.
        QVERIFY(!declined);
    }

    // Replies outside the scanner's subset: it declines them and parse() gives what
    // QXmlStreamReader gives, errors included.
    void scannerDeclinesTheRest_data()
    {
        QTest::addColumn<QByteArray>("body");
        const auto row = [](const char *name, const QByteArray &body) { QTest::newRow(name) << body; };
        // Stops with the response still open, after a complete href. Each row puts its oddity
        // between open and close, where the rest is well-formed, so the decline comes from that
        // one construct.
        const QByteArray open = "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>" + hrefBase + "/a</d:href>";
        const QByteArray close = "</d:response></d:multistatus>";

        row("comment", open + "<!-- x -->" + close);
        row("CDATA", open + "<d:propstat><d:prop><d:getetag><![CDATA[e]]></d:getetag></d:prop></d:propstat>" + close);
        row("processing instruction", open + "<?pi x?>" + close);
        row("DOCTYPE", "<?xml version=\"1.0\"?><!DOCTYPE d:multistatus>" + open + close);
        row("entity of a DTD", "<!DOCTYPE m [<!ENTITY e \"/x\">]>" + open + "&e;" + close);
        row("unknown entity", open + "&nbsp;" + close);
        row("bare ampersand", open + "a & b" + close);
        row("reference to NUL", open + "&#0;" + close);
        row("unbound prefix", open + "<x:y/>" + close);
        // Well-formed XML, like the comment, the CDATA section and the processing instruction
        // above. A decline does not mean that the reply is wrong, just that it is outside the
        // subset.
        row("prefixed attribute", open + "<d:prop d:a=\"1\"/>" + close);
        row("duplicate attribute", open + "<d:prop a=\"1\" a=\"2\"/>" + close);
        row("mismatched tag", open + "</d:href>" + close);
        // Both prefixes stand for DAV, yet XML matches an end tag by its written name. Comparing
        // resolved names would accept this.
        row("same name, other prefix", "<d:multistatus xmlns:d=\"DAV:\" xmlns:D=\"DAV:\"></D:multistatus>");
        row("unclosed", open);
        row("trailing garbage", open + close + "x");
        row("second root", open + close + "<d:multistatus/>");
        row("invalid UTF-8", open + "\xc3\x28" + close);
        // 0xC0 0xAF is a two-byte spelling of the slash, 0x2F, which UTF-8 forbids. The row after
        // it encodes U+D800.
        row("overlong UTF-8", open + "\xc0\xaf" + close);
        row("surrogate in UTF-8", open + "\xed\xa0\x80" + close);
        row("non-character U+FFFF", open + "\xef\xbf\xbf" + close);
        row("C1 control", open + "\xc2\x85" + close);
        // Built from a count and a character, because a "\0" literal converted to QByteArray would
        // end at the NUL and add nothing.
        row("NUL byte", open + QByteArray(1, '\0') + close);
        row("byte order mark", "\xef\xbb\xbf" + open + close);
        row("Latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + open + "\xe9" + close);
        row("declaration not first", " <?xml version=\"1.0\"?>" + open + close);
        row("element in an href", "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>" + hrefBase
                + "/a<d:b/></d:href>" + close);
        row("]]> in text", open + "]]>" + close);
        row("empty body", QByteArray());
    }
    void scannerDeclinesTheRest()
    {
        QFETCH(QByteArray, body);
        bool declined = false;
        const QString diff = difference(body, &declined);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        QVERIFY(declined);
    }

    // Random replies and every truncation and random damage of them, with the seed fixed.
    void readersAgreeOnRandomReplies()
    {
        ReplyGenerator generator(20261215);
        // A second generator for the damage, so that changing how bodies are damaged leaves the
        // generated replies as they were.
        QRandomGenerator random(7);
        const QList<QByteArray> insertions{"<!--c-->", "<![CDATA[x]]>", "<?p?>", "&", "<", ">", "\"", "'", "]]>", "&#1;",
                                           "\xff", "\xc3", "</d:href>", "<x:y/>", "xmlns:d=\"DAV:\"", QByteArray(1, '\0')};
        int read = 0;
        int declined = 0;
        const auto check = [&](const QByteArray &body) {
            bool wasDeclined = false;
            const QString diff = difference(body, &wasDeclined);
            (wasDeclined ? declined : read) += 1;
            return diff;
        };
        for (int i = 0; i < 300; ++i) {
            const QByteArray body = generator.reply();
            QString diff = check(body);
            QVERIFY2(diff.isEmpty(), qPrintable(diff));
            // Each round damages a new copy of the intact reply: rounds 0 and 2 insert a fragment,
            // rounds 1 and 3 remove one to three bytes. With the intact body that makes five
            // comparisons per reply, 1500 in total.
            for (int damage = 0; damage < 4 && !body.isEmpty(); ++damage) {
                QByteArray damaged = body;
                const int at = int(random.bounded(body.size()));
                if (damage % 2 == 0) {
                    damaged.insert(at, insertions.at(random.bounded(insertions.size())));
                } else {
                    damaged.remove(at, 1 + int(random.bounded(3)));
                }
                diff = check(damaged);
                QVERIFY2(diff.isEmpty(), qPrintable(diff));
            }
        }
        // Cuts a one-file server listing at each length from empty to one byte short. The last cut
        // loses just the final newline and is still a complete document.
        const QByteArray small = serverListing(1);
        for (int length = 0; length < small.size(); ++length) {
            const QString diff = check(small.left(length));
            QVERIFY2(diff.isEmpty(), qPrintable(diff));
        }
        // The generator makes mostly readable replies: the comparison is not all declines.
        QVERIFY2(read > 300, qPrintable(QString::number(read)));
        // Both limits equal the number of intact replies, and the test is strict, so those replies
        // alone cannot satisfy either.
        QVERIFY2(declined > 300, qPrintable(QString::number(declined)));
    }
};

QTEST_GUILESS_MAIN(TestMultistatusScanner)
#include "tst_multistatusscanner.moc"
