/*
 * Sends an account's WebDAV, OCS and status requests and turns the replies into signals. A job's
 * start() builds the request, hands it to sendRequest and calls the base class's start();
 * finished() later reads reply() and emits the outcome, so receivers must be connected before
 * start(). Folder listings take the longest way: LsColJob checks status and media type,
 * LsColXMLParser picks MultistatusScanner or QXmlStreamReader, and one shared template reports
 * entry by entry while it reads. DetermineAuthTypeJob stands apart, as it sends three probes and
 * decides once all have answered.
 */
#include "networkjobs.h"

#include "abstractcredentials.h"
#include "account.h"
#include "checksums.h"
#include "configfile.h"
#include "davnamespaces.h"
#include "httplogger.h"
#include "multistatusscanner.h"
#include "syncfileitem.h"
#include "utility.h"

#include <QBuffer>
#include <QDomDocument>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <utility>
#include <vector>

namespace TDC {

// QtInfoMsg as the default level keeps the debug lines of these categories out of the log until a
// logging rule turns them on.
Q_LOGGING_CATEGORY(lcLsColJob, "cirrane.sync.networkjob.lscol", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropfindJob, "cirrane.sync.networkjob.propfind", QtInfoMsg)
Q_LOGGING_CATEGORY(lcProppatchJob, "cirrane.sync.networkjob.proppatch", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMkColJob, "cirrane.sync.networkjob.mkcol", QtInfoMsg)
Q_LOGGING_CATEGORY(lcEtagJob, "cirrane.sync.networkjob.etag", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSimpleApiJob, "cirrane.sync.networkjob.simpleapi", QtInfoMsg)
Q_LOGGING_CATEGORY(lcJsonApiJob, "cirrane.sync.networkjob.jsonapi", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSimpleFileJob, "cirrane.sync.networkjob.simplefilejob", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAvatarJob, "cirrane.sync.networkjob.avatar", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCheckServerJob, "cirrane.sync.networkjob.checkserver", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCheckRedirectCostFreeUrlJob, "cirrane.sync.networkjob.checkredirectcostfreeurl", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDetermineAuthTypeJob, "cirrane.sync.networkjob.determineauthtype", QtInfoMsg)

SimpleNetworkJob::SimpleNetworkJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
}

// The caller gets the reply back at once and can connect to its own signals before control returns
// to the event loop.
QNetworkReply *SimpleNetworkJob::startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest request,
                                              QIODevice *requestBody)
{
    QNetworkReply *reply = sendRequest(verb, url, request, requestBody);
    start();
    return reply;
}

// The signal comes for failed replies too; the receiver has to look at the reply's error and
// status.
bool SimpleNetworkJob::finished()
{
    emit finishedSignal(reply());
    return true;
}

namespace {

    const QString davNamespace = QStringLiteral("DAV:");

    QByteArray xmlDeclaration()
    {
        return QByteArrayLiteral("<?xml version=\"1.0\" ?>\n");
    }

    int httpStatus(const QNetworkReply *reply)
    {
        // Without an HTTP response the attribute is missing and toInt() gives 0, which none of the
        // status tests below takes for a success.
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    // A property name split at its last colon; no namespace for a "DAV:" name.
    struct PropertyName
    {
        QByteArray ns;
        QByteArray localName;
    };

    PropertyName splitPropertyName(const QByteArray &property)
    {
        // The last colon, because a namespace has colons of its own: "urn:a:size" splits into
        // "urn:a" and "size".
        const int colon = property.lastIndexOf(':');
        if (colon < 0) {
            return {{}, property};
        }
        return {property.left(colon), property.mid(colon + 1)};
    }

    // One line of a PROPFIND body; with tdPrefix the first server namespace is written
    // through the prefix declared on the root element.
    QByteArray propfindLine(const QByteArray &property, bool tdPrefix)
    {
        const PropertyName name = splitPropertyName(property);
        if (name.ns.isEmpty()) {
            return "    <d:" + name.localName + " />\n";
        }
        // The prefix is valid only below a root element that declares it; propfindBody gives the
        // same flag to both.
        if (tdPrefix && name.ns == davNamespaceTd) {
            return "    <td:" + name.localName + " />\n";
        }
        // The element declares its namespace for itself, so it does not depend on the root
        // element.
        return "    <" + name.localName + " xmlns=\"" + name.ns + "\" />\n";
    }

    QByteArray propfindBody(const QList<QByteArray> &properties, bool tdPrefix)
    {
        QByteArray lines;
        for (const QByteArray &property : properties) {
            lines += propfindLine(property, tdPrefix);
        }
        const QByteArray rootNamespaces =
            tdPrefix ? "xmlns:d=\"DAV:\" xmlns:td=\"" + QByteArray(davNamespaceTd) + "\"" : QByteArray("xmlns:d=\"DAV:\"");
        return xmlDeclaration() + "<d:propfind " + rootNamespaces + ">\n" + "  <d:prop>\n" + lines + "  </d:prop>\n"
            + "</d:propfind>\n";
    }

    QBuffer *readOnlyBuffer(const QByteArray &data, QObject *parent)
    {
        // The request reads its body from the device while it is being sent, after this function
        // has returned. The parent, here the job, owns the buffer and frees it.
        auto *buffer = new QBuffer(parent);
        buffer->setData(data);
        buffer->open(QIODevice::ReadOnly);
        return buffer;
    }

    // The parameters of a media type ("type/subtype; name=value; ..."): names in lower
    // case, quoted values unquoted; nullopt when they do not parse.
    std::optional<QMap<QByteArray, QByteArray>> mediaTypeParameters(const QByteArray &parameters)
    {
        // Walks the string with at as the cursor. For ' charset="UTF-8"; x=1' the result is
        // charset with "UTF-8" and x with "1": names are folded to lower case, values keep theirs.
        QMap<QByteArray, QByteArray> result;
        qsizetype at = 0;
        const auto skipBlanks = [&] {
            while (at < parameters.size() && (parameters[at] == ' ' || parameters[at] == '\t')) {
                ++at;
            }
        };
        while (true) {
            skipBlanks();
            if (at == parameters.size()) {
                return result;
            }
            // Also skips empty parameters, as in ";;" or a trailing ";".
            if (parameters[at] == ';') {
                ++at;
                continue;
            }
            const qsizetype equals = parameters.indexOf('=', at);
            if (equals < 0) {
                return std::nullopt;
            }
            const QByteArray name = parameters.mid(at, equals - at).trimmed().toLower();
            at = equals + 1;
            skipBlanks();
            QByteArray value;
            if (at < parameters.size() && parameters[at] == '"') {
                for (++at; at < parameters.size() && parameters[at] != '"'; ++at) {
                    // A backslash in a quoted value is dropped and the character after it taken as
                    // it is, so an escaped quote does not end the value.
                    if (parameters[at] == '\\' && at + 1 < parameters.size()) {
                        ++at;
                    }
                    value += parameters[at];
                }
                if (at == parameters.size()) {
                    return std::nullopt; // no closing quote
                }
                ++at;
            } else {
                const qsizetype end = parameters.indexOf(';', at);
                value = (end < 0 ? parameters.mid(at) : parameters.mid(at, end - at)).trimmed();
                // at stays on the semicolon, which the next round skips.
                at = end < 0 ? parameters.size() : end;
            }
            // A value without a name, as in "=utf-8", makes the whole string invalid.
            if (name.isEmpty()) {
                return std::nullopt;
            }
            // A name given twice keeps its last value.
            result.insert(name, value);
        }
    }

} // namespace

// Compares the type without regard to case and then the charset. 'Text/XML; charset="UTF-8"' and a
// bare "application/xml" pass; "text/html", a charset of iso-8859-1 and parameters that do not
// parse are refused.
bool LsColJob::isListingContentType(const QByteArray &contentType)
{
    const qsizetype semicolon = contentType.indexOf(';');
    const QByteArray type = (semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower();
    if (type != "application/xml" && type != "text/xml") {
        return false;
    }
    const auto parameters = mediaTypeParameters(semicolon < 0 ? QByteArray() : contentType.mid(semicolon + 1));
    // XML without a charset names its own encoding; the listing's parsers read UTF-8 only.
    return parameters && parameters->value("charset", "utf-8").toLower() == "utf-8";
}

namespace {

    // A decoded path with "." and ".." resolved and repeated slashes merged.
    QString normalizedPath(const QString &decoded)
    {
        // A file URL serves as the vehicle, since QUrl can normalise path segments: "/dav/a/../b"
        // becomes "/dav/b". The prefix test in isOnOrBelow relies on this, because the unresolved
        // form would seem to lie below "/dav/a".
        return QUrl::fromLocalFile(decoded).adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyDecoded);
    }

    QString normalizedHrefPath(const QString &href)
    {
        // Decoding comes before normalising, so that encoded dots are resolved as well:
        // "/a/%2E%2E/b" ends as "/b".
        return normalizedPath(QUrl::fromPercentEncoding(href.toUtf8()));
    }

    int portOf(const QUrl &url)
    {
        const QString scheme = url.scheme().toLower();
        // Fills in the port a URL leaves out, so that an https URL without a port equals one that
        // spells out 443. For other schemes a missing port is -1.
        return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
    }

    // The path an href names. Most servers send the path alone; some, and proxies, send
    // a full URL, taken when it lies on server (same scheme, host and port); an URL on
    // any other address gives nullopt.
    std::optional<QString> hrefPath(const QString &href, const QUrl &server)
    {
        // Anchored at the start and beginning with a letter, so a colon further on in a path such
        // as "/a:b" does not make it a URL.
        static const QRegularExpression withScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
        const QString text = href.trimmed();
        if (!withScheme.match(text).hasMatch()) {
            return normalizedHrefPath(text);
        }
        const QUrl url = QUrl::fromEncoded(text.toUtf8(), QUrl::StrictMode);
        // An invalid server URL matches nothing: then each full URL is turned down and only bare
        // paths are taken.
        if (!url.isValid() || !server.isValid() || url.scheme().compare(server.scheme(), Qt::CaseInsensitive) != 0
            || url.host().compare(server.host(), Qt::CaseInsensitive) != 0 || portOf(url) != portOf(server)) {
            return std::nullopt;
        }
        // The path goes on in its encoded form because normalizedHrefPath decodes it. Decoded
        // twice, "%2541" would become "A" in place of the intended text "%41".
        return normalizedHrefPath(url.path(QUrl::FullyEncoded));
    }

    // The form in which a listed entry and the listed folder are compared: normalised,
    // without a trailing "/".
    QString comparableFolderPath(const QString &decoded)
    {
        // "/dav/Docs/" and "/dav/Docs" both give "/dav/Docs"; the root "/" gives an empty string.
        // Both sides of a comparison must go through here.
        QString path = normalizedPath(decoded);
        if (path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
        }
        return path;
    }

    // Whether path is the expected folder itself or lies below it; a sibling that merely
    // shares the prefix ("Docs2" next to "Docs") does not.
    bool isOnOrBelow(const QString &path, const QString &expectedPath)
    {
        // An expected "/" leaves an empty base, and then each path with a leading slash counts as
        // below it.
        const QString base = expectedPath.endsWith(QLatin1Char('/')) ? expectedPath.chopped(1) : expectedPath;
        return path == base || path.startsWith(base + QLatin1Char('/'));
    }

    // The content of the element the reader stands on, as text: child elements as bare
    // tags without attributes or prefixes, character data unchanged. Leaves the reader
    // on the element's end.
    QString readContentsAsString(QXmlStreamReader &reader)
    {
        QString result;
        // level counts the open child elements. The end of the element itself takes it from 0 to
        // -1, which stops the loop before a closing tag is written. A resourcetype holding an
        // empty collection element gives "<collection></collection>".
        int level = 0;
        while (!reader.atEnd()) {
            const QXmlStreamReader::TokenType type = reader.readNext();
            if (type == QXmlStreamReader::StartElement) {
                ++level;
                result += QLatin1Char('<') + reader.name() + QLatin1Char('>');
            } else if (type == QXmlStreamReader::Characters) {
                result += reader.text();
            } else if (type == QXmlStreamReader::EndElement) {
                if (--level < 0) {
                    break;
                }
                result += QStringLiteral("</") + reader.name() + QLatin1Char('>');
            }
        }
        return result;
    }

    QString nodeLocalName(const QDomNode &node)
    {
        // localName() is empty for nodes that were made without namespace processing; nodeName()
        // then has the name as it was written.
        return node.localName().isEmpty() ? node.nodeName() : node.localName();
    }

    // Every element below node whose local name is localName, in document order.
    QList<QDomElement> elementsByLocalName(const QDomNode &node, const QString &localName)
    {
        // Depth first: a match is added before its descendants, and the search also goes on inside
        // it, so nested elements of the same name are found too.
        QList<QDomElement> found;
        for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
            if (!child.isElement()) {
                continue;
            }
            if (nodeLocalName(child) == localName) {
                found.append(child.toElement());
            }
            found.append(elementsByLocalName(child, localName));
        }
        return found;
    }

    void logUnsuccessfulReply(const QLoggingCategory &category, QNetworkReply *reply)
    {
        const int status = httpStatus(reply);
        qCWarning(category) << "*not* successful, http result code is" << status
                            << (status == 302
                                       ? HttpLogger::urlText(reply->header(QNetworkRequest::LocationHeader).toUrl())
                                       : QString());
    }

    // XML content of a property value: text with entity references, no markup.
    bool isXmlContent(const QByteArray &value)
    {
        // An ampersand counts as bare unless a numeric or named reference with its semicolon
        // follows: "a &amp; b" passes, "a & b" and "a &amp b" do not. The name is not checked
        // against any list of entities.
        static const QRegularExpression bareAmpersand(
            QStringLiteral("&(?!(#[0-9]+|#x[0-9A-Fa-f]+|[A-Za-z_:][A-Za-z0-9._:-]*);)"));
        return !value.contains('<') && !bareAmpersand.match(QString::fromUtf8(value)).hasMatch();
    }

} // namespace

// LsColXMLParser

namespace {

    // QXmlStreamReader through the few calls the listing parse makes.
    class StreamListingReader
    {
    public:
        explicit StreamListingReader(const QByteArray &xml)
            : _reader(xml)
        {
            // Replies may use the "d" prefix without declaring it. The scanner starts with the
            // same binding, so both readers agree on such input.
            _reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), davNamespace));
        }

        // An XML error shows up as one token that is neither start nor end. After it atEnd() is
        // true, the loop in parseListing stops and hasError() tells the reason.
        bool next()
        {
            if (_reader.atEnd()) {
                return false;
            }
            _type = _reader.readNext();
            return true;
        }
        bool isStart() const { return _type == QXmlStreamReader::StartElement; }
        bool isEnd() const { return _type == QXmlStreamReader::EndElement; }
        bool inDav() const { return _reader.namespaceUri() == davNamespace; }
        bool nameIs(QLatin1StringView name) const { return _reader.name() == name; }
        QString name() const { return _reader.name().toString(); }
        // A child element inside the text is an error for readElementText(), which hasError() then
        // reports.
        QString elementText() { return _reader.readElementText(); }
        QString contents() { return readContentsAsString(_reader); }
        bool hasError() const { return _reader.hasError(); }
        QString errorString() const { return _reader.errorString(); }

    private:
        QXmlStreamReader _reader;
        QXmlStreamReader::TokenType _type = QXmlStreamReader::NoToken;
    };

    // A MultistatusScanner through the same calls, on a reply it accepts: no errors.
    class ScannedListingReader
    {
    public:
        // xml must have passed MultistatusScanner::accepts: hasError() below is fixed to false, so
        // a scan that broke off would look like a normal end.
        explicit ScannedListingReader(const QByteArray &xml)
            : _scanner(xml)
        {
        }

        bool next() { return _scanner.next(); }
        bool isStart() const { return token().type == MultistatusScanner::TokenType::StartElement; }
        bool isEnd() const { return token().type == MultistatusScanner::TokenType::EndElement; }
        // For text the flag means "plain", not "DAV:", so the type has to be tested first.
        bool inDav() const { return token().type != MultistatusScanner::TokenType::Characters && token().flag; }
        bool nameIs(QLatin1StringView name) const
        {
            return token().type != MultistatusScanner::TokenType::Characters
                && _scanner.name(token()) == QByteArrayView(name.data(), name.size());
        }
        // One string per property name, shared by all entries. A reply uses a few dozen
        // names at most: a plain search beats hashing every element's name.
        QString name()
        {
            const QByteArrayView bytes = _scanner.name(token());
            // The keys are views into the scanner's own buffer, which lives as long as _names
            // because both are members of the same reader. The strings are implicitly shared, so a
            // copy costs no new text.
            for (const auto &[known, string] : _names) {
                if (known == bytes) {
                    return string;
                }
            }
            // Latin-1 is enough, as the scanner accepts ASCII names only.
            _names.emplace_back(bytes, QString::fromLatin1(bytes));
            return _names.back().second;
        }
        QString elementText()
        {
            QString text;
            // Stops at the first token that is not text. parseListing asks for the text of DAV
            // href and status elements, in which the scanner allows no child, so that token is
            // their end tag.
            while (next() && token().type == MultistatusScanner::TokenType::Characters) {
                text += _scanner.text(token());
            }
            return text;
        }
        // As readContentsAsString.
        QString contents()
        {
            QString result;
            int level = 0;
            while (next()) {
                // The view points into the scanner's buffer and is simply left unused for text
                // tokens.
                const QLatin1StringView name(_scanner.name(token()));
                switch (token().type) {
                case MultistatusScanner::TokenType::StartElement:
                    ++level;
                    result += QLatin1Char('<') + name + QLatin1Char('>');
                    break;
                case MultistatusScanner::TokenType::Characters:
                    result += _scanner.text(token());
                    break;
                case MultistatusScanner::TokenType::EndElement:
                    // As in readContentsAsString, -1 marks the end of the element whose contents
                    // were asked for.
                    if (--level < 0) {
                        return result;
                    }
                    result += QLatin1String("</") + name + QLatin1Char('>');
                    break;
                }
            }
            return result;
        }
        bool hasError() const { return false; }
        QString errorString() const { return {}; }

    private:
        const MultistatusScanner::Token &token() const { return _scanner.token(); }

        MultistatusScanner _scanner;
        std::vector<std::pair<QByteArrayView, QString>> _names;
    };

    // The listing parse over either reader; reports through the parser's signals as it goes.
    template <typename Reader>
    bool parseListing(Reader &reader, LsColXMLParser &parser, const QByteArray &xml,
                      QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath, const QUrl &server)
    {
        // The state of one pass. Hrefs and properties gather here until the end tag of a propstat
        // or response passes them on; the folder list goes out once at the very end.
        QStringList folders;
        QString currentHref;
        ExtraFolderInfo *currentInfo = nullptr; // folderInfos' entry of currentHref, once made
        QMap<QString, QString> currentPropstatProperties;
        QMap<QString, QString> successfulProperties;
        bool insidePropstat = false;
        bool propstatOk = false;
        bool insideProp = false;
        bool multistatusSeen = false;

        const auto info = [&]() -> ExtraFolderInfo & {
            // The entry is created on first use, so a response without size or fileid adds nothing
            // to the hash. The pointer would not survive another insertion; it is therefore reset
            // whenever currentHref changes. folderInfos may be null, so callers test it first.
            if (!currentInfo) {
                currentInfo = &(*folderInfos)[currentHref];
            }
            return *currentInfo;
        };

        while (reader.next()) {
            // Taken once per round: elementText() and contents() move the reader on, and the tests
            // further down must still speak of the token the round began with.
            const bool isStart = reader.isStart();
            const bool isEnd = reader.isEnd();
            const bool inDav = reader.inDav();

            if (isStart && inDav) {
                if (reader.nameIs(QLatin1String("href"))) {
                    // Hrefs nested in a property's value do not get here, because contents() below
                    // consumes the property as a whole.
                    const QString text = reader.elementText();
                    const std::optional<QString> path = hrefPath(text, server);
                    if (!path) {
                        qCWarning(lcLsColJob) << "Invalid href" << HttpLogger::redactSecrets(text)
                                              << "on another server than" << HttpLogger::urlText(server);
                        // LsColJob::errorString() shows this text to the user in place of the
                        // network error, which would say nothing useful for a reply that arrived
                        // intact.
                        parser.setErrorString(
                            LsColXMLParser::tr("The server's listing names an entry on another server (%1); it is not used.")
                                .arg(QUrl(text).host()));
                        // Entries before this one have already gone out as signals. The false
                        // return is what tells the caller that the listing is not to be used.
                        return false;
                    }
                    const QString &href = *path;
                    if (!isOnOrBelow(href, expectedPath)) {
                        qCWarning(lcLsColJob) << "Invalid href" << href << "expected starting with" << expectedPath;
                        return false;
                    }
                    currentHref = href;
                    currentInfo = nullptr;
                } else if (reader.nameIs(QLatin1String("propstat"))) {
                    insidePropstat = true;
                } else if (reader.nameIs(QLatin1String("status")) && insidePropstat) {
                    // Only a status inside a propstat counts, not one directly below the response.
                    // The verdict is kept until the propstat ends, so it does not matter whether
                    // prop or status comes first.
                    propstatOk = reader.elementText().startsWith(QLatin1String("HTTP/1.1 200"));
                } else if (reader.nameIs(QLatin1String("prop"))) {
                    insideProp = true;
                    // Without this the prop element itself would be read as a property by the
                    // block below, and contents() would swallow all of its children.
                    continue;
                } else if (reader.nameIs(QLatin1String("multistatus"))) {
                    multistatusSeen = true;
                    continue;
                }
            }

            // Elements of any namespace are taken here, and their local name alone becomes the
            // key.
            if (isStart && insidePropstat && insideProp) {
                QString name = reader.name();
                QString value = reader.contents();
                if (name == QLatin1String("resourcetype") && value.contains(QLatin1String("collection"))) {
                    // currentHref still has the trailing slash the server sent, if any, and so
                    // have the keys of folderInfos. The path given to directoryListingIterated
                    // below has lost it.
                    folders.append(currentHref);
                } else if (name == QLatin1String("size")) {
                    bool ok = false;
                    const qint64 size = value.toLongLong(&ok);
                    // Text that is not a number leaves the entry alone, though the raw text still
                    // goes into the property map.
                    if (ok && folderInfos) {
                        info().size = size;
                    }
                } else if (name == QLatin1String("fileid") && folderInfos) {
                    info().fileId = value.toUtf8();
                }
                currentPropstatProperties.insert(std::move(name), std::move(value));
            }

            if (isEnd && inDav) {
                if (reader.nameIs(QLatin1String("response"))) {
                    // "/dav/Docs/" is reported as "/dav/Docs".
                    if (currentHref.endsWith(QLatin1Char('/'))) {
                        currentHref.chop(1);
                    }
                    emit parser.directoryListingIterated(currentHref, successfulProperties);
                    currentHref.clear();
                    currentInfo = nullptr;
                    // Both are cleared so that a response without an href or a good propstat
                    // cannot inherit the values of the one before.
                    successfulProperties.clear();
                } else if (reader.nameIs(QLatin1String("propstat"))) {
                    // Servers put properties they do not have into a propstat of their own with
                    // another status, typically 404; those are dropped here. A successful propstat
                    // replaces what an earlier one in the same response left.
                    if (propstatOk) {
                        successfulProperties = std::exchange(currentPropstatProperties, {});
                    } else {
                        currentPropstatProperties.clear();
                    }
                    insidePropstat = false;
                    // Back to false, so that a following propstat without a status line counts as
                    // failed.
                    propstatOk = false;
                } else if (reader.nameIs(QLatin1String("prop"))) {
                    insideProp = false;
                }
            }
        }

        // Tested after the loop because the reader stops at the first error; entries before that
        // point have been reported already.
        if (reader.hasError()) {
            qCWarning(lcLsColJob) << "ERROR" << reader.errorString() << xml;
            return false;
        }
        // Catches documents that are well-formed XML but no listing, for example an XHTML page.
        if (!multistatusSeen) {
            qCWarning(lcLsColJob) << "ERROR no WebDAV response?" << xml;
            return false;
        }
        // Sent after the last entry. The list includes the listed folder itself when the server
        // reports it as a collection.
        emit parser.directoryListingSubfolders(folders);
        emit parser.finishedWithoutError();
        return true;
    }

} // namespace

bool LsColXMLParser::parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos,
                           const QString &expectedPath, const QUrl &server)
{
    // An empty optional means that the scanner did not take the reply; only then is the stream
    // reader tried. A false inside it is a verdict on the listing and is returned as it stands.
    if (const std::optional<bool> result = parseWithScanner(xml, folderInfos, expectedPath, server)) {
        return *result;
    }
    qCDebug(lcLsColJob) << "Listing outside the plain multistatus form, read by QXmlStreamReader";
    return parseWithStreamReader(xml, folderInfos, expectedPath, server);
}

std::optional<bool> LsColXMLParser::parseWithScanner(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos,
                                                     const QString &expectedPath, const QUrl &server)
{
    // Nothing is reported before the whole reply is known to be in the scanner's form.
    if (!MultistatusScanner::accepts(xml)) {
        return std::nullopt;
    }
    // A second pass with a fresh scanner. The bytes are the ones accepts() has just walked, so it
    // cannot fail halfway through.
    ScannedListingReader reader(xml);
    return parseListing(reader, *this, xml, folderInfos, expectedPath, server);
}

bool LsColXMLParser::parseWithStreamReader(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos,
                                           const QString &expectedPath, const QUrl &server)
{
    StreamListingReader reader(xml);
    return parseListing(reader, *this, xml, folderInfos, expectedPath, server);
}

// LsColJob

LsColJob::LsColJob(const AccountPtr &account, const QString &path)
    : AbstractNetworkJob(account, path)
{
}

// For a listing at a full URL: path() stays empty and start() takes _url as long as it is valid.
LsColJob::LsColJob(const AccountPtr &account, const QUrl &url)
    : AbstractNetworkJob(account, QString())
    , _url(url)
{
}

// The local names requested here are the keys that propertyMapToRemoteInfo looks for, so a
// property added to one usually needs its counterpart in the other. Lock properties and share
// types are requested only where the server's capabilities or version provide for them.
QList<QByteArray> LsColJob::defaultProperties(FolderType folderType, const AccountPtr &account)
{
    const QByteArray td = QByteArray(davNamespaceTd) + ':';
    const QByteArray cr = QByteArray(davNamespaceCr) + ':';
    QList<QByteArray> properties{
        "resourcetype",
        "getlastmodified",
        "getcontentlength",
        "getetag",
        "quota-available-bytes",
        "quota-used-bytes",
        td + "size",
        td + "id",
        td + "fileid",
        td + "downloadURL",
        td + "dDC",
        td + "permissions",
        td + "checksums",
        cr + "is-encrypted",
        cr + "metadata-files-live-photo",
        cr + "share-attributes",
    };
    if (folderType == RootFolder) {
        properties.append(td + "data-fingerprint");
    }
    if (account->serverVersionInt() >= Account::makeServerVersion(10, 0, 0)) {
        properties.append(td + "share-types");
    }
    if (account->capabilities().filesLockAvailable()) {
        for (const char *lockProperty : {"lock", "lock-owner-displayname", "lock-owner", "lock-owner-type",
                                         "lock-owner-editor", "lock-time", "lock-timeout", "lock-token"}) {
            properties.append(cr + lockProperty);
        }
    }
    properties.append(cr + "is-mount-root");
    return properties;
}

// Sets only the fields whose property is in the map; the others keep the value result came with,
// so callers normally pass a fresh one.
void LsColJob::propertyMapToRemoteInfo(const QMap<QString, QString> &map,
                                       RemotePermissions::MountedPermissionAlgorithm algorithm, RemoteInfo &result)
{
    // Ascending key order: "permissions" comes before "share-types".
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QString &property = it.key();
        const QString &value = it.value();
        if (property == QLatin1String("resourcetype")) {
            result.isDirectory = value.contains(QLatin1String("collection"));
        } else if (property == QLatin1String("getlastmodified")) {
            // The RFC 2822 form wants a numeric offset, so a trailing "GMT" is turned into "+0000"
            // before parsing.
            const QDateTime date =
                QDateTime::fromString(QString(value).replace(QLatin1String("GMT"), QLatin1String("+0000")), Qt::RFC2822Date);
            // A date that does not parse and one before 1970 both end as 0.
            const qint64 seconds = date.isValid() ? date.toSecsSinceEpoch() : 0;
            result.modtime = seconds > 0 ? seconds : 0;
        } else if (property == QLatin1String("getcontentlength")) {
            bool ok = false;
            const qint64 size = value.toLongLong(&ok);
            // Missing, unreadable and negative lengths all become 0, so the size is not below zero
            // after this.
            result.size = ok && size >= 0 ? size : 0;
        } else if (property == QLatin1String("getetag")) {
            result.etag = Utility::normalizeEtag(value.toUtf8());
        } else if (property == QLatin1String("id")) {
            // This id comes from the "id" property, whereas ExtraFolderInfo::fileId in the listing
            // parse is filled from "fileid".
            result.fileId = value.toUtf8();
        } else if (property == QLatin1String("downloadURL")) {
            result.directDownloadUrl = value;
        } else if (property == QLatin1String("dDC")) {
            result.directDownloadCookies = value;
        } else if (property == QLatin1String("permissions")) {
            // Gets the whole map as well, so the permissions can depend on other properties of the
            // entry.
            result.remotePerm = RemotePermissions::fromServerString(value, algorithm, map);
        } else if (property == QLatin1String("checksums")) {
            result.checksumHeader = findBestChecksum(value.toUtf8());
        } else if (property == QLatin1String("share-types") && !value.isEmpty()) {
            // Permissions must be known before the shared bit can be added. A null value means
            // that none came, and then sharedByMe stays unset too.
            if (result.remotePerm.isNull()) {
                qCWarning(lcLsColJob) << "Server returned a share type, but no permissions?";
            } else {
                result.remotePerm.setPermission(RemotePermissions::PermShared);
                result.sharedByMe = true;
            }
        } else if (property == QLatin1String("is-encrypted") && value == QLatin1String("1")) {
            result.isE2eEncrypted = true;
        } else if (property == QLatin1String("lock")) {
            // Just "1" means locked; an empty value, sent by servers for a file without a lock,
            // gives UnlockedItem.
            result.locked = value == QLatin1String("1") ? SyncFileItemEnums::LockStatus::LockedItem
                                                        : SyncFileItemEnums::LockStatus::UnlockedItem;
        } else if (property == QLatin1String("lock-owner-displayname")) {
            result.lockOwnerDisplayName = value;
        } else if (property == QLatin1String("lock-owner")) {
            result.lockOwnerId = value;
        } else if (property == QLatin1String("lock-owner-type")) {
            result.lockOwnerType = static_cast<SyncFileItemEnums::LockOwnerType>(value.toUInt());
        } else if (property == QLatin1String("lock-owner-editor")) {
            result.lockOwnerEditor = value;
        } else if (property == QLatin1String("lock-time")) {
            // toULongLong() gives 0 for text that is not a number, so an unreadable time is the
            // same as none.
            result.lockTime = qint64(value.toULongLong());
        } else if (property == QLatin1String("lock-timeout")) {
            result.lockTimeout = qint64(value.toULongLong());
        } else if (property == QLatin1String("lock-token")) {
            result.lockToken = value;
        } else if (property == QLatin1String("metadata-files-live-photo")) {
            result.livePhotoFile = value;
            result.isLivePhoto = true;
        }
    }

    // Placed after the loop because isDirectory is not final before it: in key order the quota
    // properties come ahead of "resourcetype".
    if (!result.isDirectory) {
        return;
    }
    if (map.contains(QStringLiteral("size"))) {
        result.folderSize = map.value(QStringLiteral("size")).toLongLong();
    }
    // Read as a double, which also takes exponent forms: "1.5e3" gives 1500, where an integer
    // parse would fail. Unreadable text gives -1; negative numbers from the server pass through
    // unchanged.
    const auto quotaValue = [&map](const QString &key) {
        bool ok = false;
        const double value = map.value(key).toDouble(&ok);
        return ok ? static_cast<qint64>(value) : qint64(-1);
    };
    // The pair is taken only as a whole, so bytesUsed is not updated next to an old
    // bytesAvailable.
    if (map.contains(QStringLiteral("quota-used-bytes")) && map.contains(QStringLiteral("quota-available-bytes"))) {
        result.folderQuota.bytesUsed = quotaValue(QStringLiteral("quota-used-bytes"));
        result.folderQuota.bytesAvailable = quotaValue(QStringLiteral("quota-available-bytes"));
    }
}

QString LsColJob::errorString() const
{
    // When the listing itself was refused the network reply was fine, so the parser's message
    // comes first.
    return _parseError.isEmpty() ? AbstractNetworkJob::errorString() : _parseError;
}

bool LsColJob::isListedFolder(const QString &entryPath) const
{
    // _listedFolder is set just before parsing starts, so receivers of directoryListingIterated
    // can already ask this while entries come in. A trailing slash on entryPath makes no
    // difference.
    return comparableFolderPath(entryPath) == _listedFolder;
}

void LsColJob::start()
{
    if (_properties.isEmpty()) {
        qCWarning(lcLsColJob) << "Propfind with no properties!";
    }
    QNetworkRequest request;
    // The folder itself and its direct children, not the whole tree.
    request.setRawHeader("Depth", "1");
    // Listings of big folders compress well; they are not decompression bombs.
    request.setDecompressedSafetyCheckThreshold(-1);
    QBuffer *body = readOnlyBuffer(propfindBody(_properties, true), this);
    sendRequest("PROPFIND", _url.isValid() ? _url : makeDavUrl(path()), request, body);
    AbstractNetworkJob::start();
}

bool LsColJob::finished()
{
    qCInfo(lcLsColJob) << "LSCOL of" << HttpLogger::urlText(reply()->request().url()) << "FINISHED WITH STATUS"
                       << replyStatusString();

    // Both must fit before the body is read, so a page with status 200 or a 207 in another format
    // ends as finishedWithError.
    if (httpStatus(reply()) == 207 && isListingContentType(reply()->rawHeader("Content-Type"))) {
        LsColXMLParser parser;
        // Connected before parse(), which emits while it reads. The parser lives only in this
        // block, and its signals are passed on before parse() returns.
        connect(&parser, &LsColXMLParser::directoryListingSubfolders, this, &LsColJob::directoryListingSubfolders);
        connect(&parser, &LsColXMLParser::directoryListingIterated, this, &LsColJob::directoryListingIterated);
        connect(&parser, &LsColXMLParser::finishedWithError, this, &LsColJob::finishedWithError);
        connect(&parser, &LsColXMLParser::finishedWithoutError, this, &LsColJob::finishedWithoutError);

        // Fully decoded, because the hrefs it is compared with have been decoded as well.
        const QString expectedPath = reply()->request().url().path(QUrl::FullyDecoded);
        _listedFolder = comparableFolderPath(expectedPath);
        if (!parser.parse(reply()->readAll(), &_folderInfos, expectedPath, account()->url())) {
            // Stored before the signal, so that a receiver calling errorString() gets the parser's
            // message.
            _parseError = parser.errorString();
            emit finishedWithError(reply());
        }
    } else {
        emit finishedWithError(reply());
    }
    // The receivers may still read the listing: no nested event processing here, the
    // job goes once control returns to the event loop.
    deleteLater();
    return false;
}

// PropfindJob

PropfindJob::PropfindJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void PropfindJob::start()
{
    if (_properties.isEmpty()) {
        qCWarning(lcLsColJob) << "Propfind with no properties!";
    }
    QNetworkRequest request;
    // Moves the small query ahead of transfers waiting in the same queue.
    request.setPriority(QNetworkRequest::HighPriority);
    // The resource itself without its children, so the reply describes a single entry.
    request.setRawHeader("Depth", "0");
    // With false, properties outside DAV carry their own xmlns and the root element declares the
    // "d" prefix alone.
    QBuffer *body = readOnlyBuffer(propfindBody(_properties, false), this);
    sendRequest("PROPFIND", makeDavUrl(path()), request, body);
    AbstractNetworkJob::start();
}

bool PropfindJob::finished()
{
    qCInfo(lcPropfindJob) << "PROPFIND of" << HttpLogger::urlText(reply()->request().url()) << "FINISHED WITH STATUS"
                          << replyStatusString();

    if (httpStatus(reply()) != 207) {
        // Logs the target as well when the status is 302.
        logUnsuccessfulReply(lcPropfindJob(), reply());
        emit finishedWithError(reply());
        return true;
    }
    QDomDocument document;
    QString errorMessage;
    int errorLine = 0;
    int errorColumn = 0;
    // true turns on namespace processing; without it localName() would be empty and a prefix would
    // remain part of each name.
    if (!document.setContent(reply()->readAll(), true, &errorMessage, &errorLine, &errorColumn)) {
        qCWarning(lcPropfindJob) << "XML parser error: " << errorMessage << errorLine << errorColumn;
        emit finishedWithError(reply());
        return true;
    }
    emit result(processPropfindDomDocument(document));
    return true;
}

// Flattens the reply into one map keyed by local name. The status of a propstat is not looked at:
// a property the server lists as not found arrives as an empty string, so receivers test for empty
// values and not for missing keys.
QVariantMap PropfindJob::processPropfindDomDocument(const QDomDocument &document)
{
    QVariantMap items;
    if (!document.hasChildNodes()) {
        return items;
    }
    for (const QDomElement &prop : elementsByLocalName(document, QStringLiteral("prop"))) {
        for (QDomElement element = prop.firstChildElement(); !element.isNull(); element = element.nextSiblingElement()) {
            const QString tagName = nodeLocalName(element);
            if (tagName == QLatin1String("tags")) {
                // The tags are gathered from the whole document and not just from this element;
                // with depth 0 it describes one resource only.
                items.insert(tagName, processTagsInPropfindDomDocument(document));
            } else if (tagName == QLatin1String("system-tags")) {
                items.insert(tagName, processSystemTagsInPropfindDomDocument(document));
            } else if (tagName == QLatin1String("resourcetype")) {
                // The type is told by child elements ("collection"), not by text.
                QStringList types;
                for (QDomElement type = element.firstChildElement(); !type.isNull(); type = type.nextSiblingElement()) {
                    types.append(nodeLocalName(type));
                }
                // A folder gives "collection", a plain file an empty string.
                items.insert(tagName, types.join(QLatin1Char(' ')));
            } else {
                items.insert(tagName, element.text());
            }
        }
    }
    return items;
}

QStringList PropfindJob::processTagsInPropfindDomDocument(const QDomDocument &document)
{
    QStringList tags;
    for (const QDomElement &tag : elementsByLocalName(document, QStringLiteral("tag"))) {
        tags.append(tag.text());
    }
    return tags;
}

QVariantList PropfindJob::processSystemTagsInPropfindDomDocument(const QDomDocument &document)
{
    QVariantList systemTags;
    for (const QDomElement &tag : elementsByLocalName(document, QStringLiteral("system-tag"))) {
        // The text goes in first under "tag" and the attributes follow under their local names, so
        // an element with the text Work and an attribute id of 3 gives tag = Work and id = 3.
        QVariantMap systemTag{{QStringLiteral("tag"), tag.text()}};
        const QDomNamedNodeMap attributes = tag.attributes();
        for (int i = 0; i < attributes.count(); ++i) {
            const QDomAttr attribute = attributes.item(i).toAttr();
            systemTag.insert(nodeLocalName(attribute), attribute.value());
        }
        systemTags.append(systemTag);
    }
    return systemTags;
}

// ProppatchJob

ProppatchJob::ProppatchJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void ProppatchJob::start()
{
    if (_properties.isEmpty()) {
        qCWarning(lcProppatchJob) << "Proppatch with no properties!";
    }
    QByteArray lines;
    for (auto it = _properties.cbegin(); it != _properties.cend(); ++it) {
        // Callers pass ready XML content; markup in a value would change the document.
        if (!isXmlContent(it.value())) {
            qCWarning(lcProppatchJob) << "Refusing to send a value with markup or a bare \"&\" for" << it.key();
            // Emitted from within start(), before any request exists, so the receiver must be
            // connected by then. As finished() will not run for this job, it disposes of itself
            // here.
            emit finishedWithError();
            deleteLater();
            return;
        }
        const PropertyName name = splitPropertyName(it.key());
        lines += "    <" + name.localName;
        if (!name.ns.isEmpty()) {
            lines += " xmlns=\"" + name.ns + "\" ";
        }
        lines += ">" + it.value() + "</" + name.localName + ">\n";
    }
    // The body is put together only after all values have passed the check, so a refused value
    // means that nothing is sent, not even the other properties.
    const QByteArray body = xmlDeclaration() + "<d:propertyupdate xmlns:d=\"DAV:\">\n" + "  <d:set><d:prop>\n" + lines
        + "  </d:prop></d:set>\n" + "</d:propertyupdate>\n";
    // No Depth or other header is added; the properties apply to the resource at path().
    sendRequest("PROPPATCH", makeDavUrl(path()), QNetworkRequest(), readOnlyBuffer(body, this));
    AbstractNetworkJob::start();
}

bool ProppatchJob::finished()
{
    qCInfo(lcProppatchJob) << "PROPPATCH of" << HttpLogger::urlText(reply()->request().url()) << "FINISHED WITH STATUS"
                           << replyStatusString();
    if (httpStatus(reply()) == 207) {
        emit success();
    } else {
        logUnsuccessfulReply(lcProppatchJob(), reply());
        emit finishedWithError();
    }
    return true;
}

// MkColJob

MkColJob::MkColJob(const AccountPtr &account, const QString &path, QObject *parent)
    : MkColJob(account, path, {}, parent)
{
}

MkColJob::MkColJob(const AccountPtr &account, const QString &path, const QMap<QByteArray, QByteArray> &extraHeaders,
                   QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _extraHeaders(extraHeaders)
{
}

// The counterpart for a full URL: path() stays empty and start() takes _url instead of building a
// DAV URL.
MkColJob::MkColJob(const AccountPtr &account, const QUrl &url, const QMap<QByteArray, QByteArray> &extraHeaders,
                   QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _url(url)
    , _extraHeaders(extraHeaders)
{
}

void MkColJob::start()
{
    QNetworkRequest request;
    // MKCOL is sent without a body here, and the header says so explicitly.
    request.setRawHeader("Content-Length", "0");
    // Set after the fixed header, so an extra header of the same name replaces it.
    for (auto it = _extraHeaders.cbegin(); it != _extraHeaders.cend(); ++it) {
        request.setRawHeader(it.key(), it.value());
    }
    sendRequest("MKCOL", _url.isValid() ? _url : makeDavUrl(path()), request);
    AbstractNetworkJob::start();
}

bool MkColJob::finished()
{
    qCInfo(lcMkColJob) << "MKCOL of" << HttpLogger::urlText(reply()->request().url()) << "FINISHED WITH STATUS"
                       << replyStatusString();
    // Qt reports HTTP error statuses as network errors too, so an answer such as 405 for an
    // existing folder also ends in finishedWithError.
    if (reply()->error() != QNetworkReply::NoError) {
        emit finishedWithError(reply());
    } else {
        emit finishedWithoutError();
    }
    return true;
}

// RequestEtagJob

RequestEtagJob::RequestEtagJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void RequestEtagJob::start()
{
    QNetworkRequest request;
    request.setRawHeader("Depth", "0");
    const QByteArray body = xmlDeclaration() + "<d:propfind xmlns:d=\"DAV:\">\n" + "  <d:prop>\n"
        + "    <d:getetag/>\n" + "  </d:prop>\n" + "</d:propfind>\n";
    QNetworkReply *sent = sendRequest("PROPFIND", makeDavUrl(path()), request, readOnlyBuffer(body, this));
    // Covers requests that fail at once. It is only logged here; the outcome is reported by
    // finished().
    if (sent->error() != QNetworkReply::NoError) {
        qCWarning(lcEtagJob) << "request network error: " << sent->errorString();
    }
    AbstractNetworkJob::start();
}

bool RequestEtagJob::finished()
{
    qCInfo(lcEtagJob) << "Request Etag of" << HttpLogger::urlText(reply()->request().url()) << "FINISHED WITH STATUS"
                      << replyStatusString();

    const int status = httpStatus(reply());
    if (status != 207) {
        // The status is 0 when there was no HTTP response at all. etagRetrieved is not emitted in
        // this case, so a receiver that needs an answer for failures must use finishedWithResult.
        emit finishedWithResult(HttpError{status, errorString()});
        return true;
    }
    QByteArray etag;
    // Reads straight from the reply, which is at the same time consumed.
    QXmlStreamReader reader(reply());
    reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), davNamespace));
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType type = reader.readNext();
        if (type == QXmlStreamReader::StartElement && reader.namespaceUri() == davNamespace
            && reader.name() == QLatin1String("getetag")) {
            const QByteArray text = reader.readElementText().toUtf8();
            // When parseEtag finds nothing in the text, the text itself is used, so an unusual
            // form still gives a value that can be compared.
            const QByteArray parsed = parseEtag(text.constData());
            etag += parsed.isEmpty() ? text : parsed;
        }
    }
    // etagRetrieved comes first and also carries the server's time; finishedWithResult follows
    // with the same etag.
    emit etagRetrieved(etag, QDateTime::fromString(QString::fromUtf8(responseTimestamp()), Qt::RFC2822Date));
    emit finishedWithResult(etag);
    return true;
}

// EntityExistsJob

EntityExistsJob::EntityExistsJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void EntityExistsJob::start()
{
    // HEAD brings the headers without the content, which is enough to tell whether something is
    // there. The URL is the account's, not a DAV one.
    sendRequest("HEAD", makeAccountUrl(path()));
    AbstractNetworkJob::start();
}

bool EntityExistsJob::finished()
{
    // Emitted for a missing entity just the same; the receiver reads the answer from the status of
    // the reply.
    emit exists(reply());
    return true;
}

// SimpleApiJob

SimpleApiJob::SimpleApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void SimpleApiJob::setBody(const QByteArray &body)
{
    _body = body;
    // Bodies carry passwords and keys: only their size goes to the log.
    qCDebug(lcSimpleApiJob) << "Set body for request:" << body.size() << "bytes";
}

// Has an effect only before start(), which sends _request. start() sets OCS-APIREQUEST itself and
// so replaces a value given here under that name.
void SimpleApiJob::addRawHeader(const QByteArray &headerName, const QByteArray &value)
{
    _request.setRawHeader(headerName, value);
}

// The comparison is exact: "post" in small letters and any unknown verb fall through to Get.
SimpleApiJob::Verb SimpleApiJob::stringToVerb(const QString &value) const
{
    if (value == QLatin1String("POST")) {
        return Verb::Post;
    }
    if (value == QLatin1String("PUT")) {
        return Verb::Put;
    }
    if (value == QLatin1String("DELETE")) {
        return Verb::Delete;
    }
    return Verb::Get;
}

QByteArray SimpleApiJob::verbToString() const
{
    switch (_verb) {
    case Verb::Post:
        return QByteArrayLiteral("POST");
    case Verb::Put:
        return QByteArrayLiteral("PUT");
    case Verb::Delete:
        return QByteArrayLiteral("DELETE");
    case Verb::Get:
        break;
    }
    return QByteArrayLiteral("GET");
}

void SimpleApiJob::start()
{
    // Marks the request as an API call, which the server's OCS endpoints ask for.
    _request.setRawHeader("OCS-APIREQUEST", "true");
    QUrl url = Utility::concatUrlPath(account()->url(), path(), _additionalParams);
    // The path is already percent-encoded and must keep its escapes. The account's path is taken
    // in encoded form, loses its trailing slash since the joined part brings one, and replaces the
    // path in url; the query set above stays. A base of "/cloud/" and the path "/a%2Fb" give
    // "/cloud/a%2Fb".
    if (_pathPercentEncoded) {
        QString encodedPath = account()->url().path(QUrl::FullyEncoded);
        if (encodedPath.endsWith(QLatin1Char('/'))) {
            encodedPath.chop(1);
        }
        url.setPath(encodedPath + Utility::leadingSlashPath(path()), QUrl::TolerantMode);
    }
    // An empty body selects the call without one, so that a GET or DELETE goes out with no
    // content.
    if (_body.isEmpty()) {
        sendRequest(verbToString(), url, _request);
    } else {
        sendRequest(verbToString(), url, _request, _body);
    }
    AbstractNetworkJob::start();
}

bool SimpleApiJob::finished()
{
    const int status = httpStatus(reply());
    if (reply()->error() == QNetworkReply::NoError) {
        qCInfo(lcSimpleApiJob) << "result: " << HttpLogger::pathText(path()) << status;
    } else {
        qCWarning(lcSimpleApiJob) << "result: " << HttpLogger::pathText(path())
                                  << HttpLogger::redactSecrets(errorString()) << status;
    }
    // Emitted for errors too, with 0 when there was no HTTP response.
    emit resultReceived(status);
    return true;
}

// JsonApiJob

void JsonApiJob::setBody(const QJsonDocument &body)
{
    SimpleApiJob::setBody(body.toJson());
    // A null document serialises to nothing, and then no content type is claimed.
    if (!SimpleApiJob::body().isEmpty()) {
        request().setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
}

void JsonApiJob::start()
{
    // The format must be added before SimpleApiJob::start(), which builds the URL from the
    // parameters. Without it the server may answer in XML.
    QUrlQuery query = additionalParams();
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    addQueryParams(query);
    SimpleApiJob::start();
}

bool JsonApiJob::finished()
{
    qCInfo(lcJsonApiJob) << "JsonApiJob of" << HttpLogger::urlText(reply()->request().url()) << "FINISHED WITH STATUS"
                         << replyStatusString();

    const int httpStatusCode = httpStatus(reply());
    // The receiver gets a null document and the HTTP status here, whereas further down the number
    // is normally the status code from within the body.
    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcJsonApiJob) << "Network error: " << path() << errorString() << httpStatusCode;
        emit jsonReceived(QJsonDocument(), httpStatusCode);
        return true;
    }

    // Static, so each pattern is compiled once for all replies.
    static const QRegularExpression xmlStatusCode(QStringLiteral("<statuscode>(\\d+)</statuscode>"));
    static const QRegularExpression jsonStatusCode(QStringLiteral("\"statuscode\":(\\d+)"));

    const QString text = QString::fromUtf8(reply()->readAll());
    int statusCode = 0;
    // OCS replies carry a status code of their own that can differ from the HTTP one: a body
    // containing "statuscode":100 gives 100 although HTTP said 200. An XML body is searched for
    // its element. Without a match captured(1) is empty and the code 0.
    if (text.contains(QLatin1String("<?xml version=\"1.0\"?>"))) {
        statusCode = xmlStatusCode.match(text).captured(1).toInt();
    } else if (text.isEmpty() && httpStatusCode == 304) {
        qCWarning(lcJsonApiJob) << "Nothing changed so nothing to retrieve - status code: " << httpStatusCode;
        statusCode = httpStatusCode;
    } else {
        statusCode = jsonStatusCode.match(text).captured(1).toInt();
    }

    // Comes before jsonReceived, so a receiver can note the new etag before it handles the data.
    if (reply()->hasRawHeader("ETag")) {
        emit etagResponseHeaderReceived(reply()->rawHeader("ETag"), statusCode);
    }

    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(text.toUtf8(), &error);
    // A 304 has an empty body, which does not parse as JSON; that is expected and not worth a
    // warning. For any other reply a failed parse is logged, and the signal below still goes out
    // with a null document.
    if ((error.error != QJsonParseError::NoError || json.isNull()) && httpStatusCode != 304) {
        qCWarning(lcJsonApiJob) << "invalid JSON!" << text << error.errorString();
    }
    emit jsonReceived(json, statusCode);
    return true;
}

// SimpleFileJob

SimpleFileJob::SimpleFileJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

QNetworkReply *SimpleFileJob::startRequest(const QByteArray &verb, const QNetworkRequest &request,
                                           QIODevice *requestBody)
{
    // Without a URL of its own the request goes to the DAV address of path().
    return startRequest(verb, makeDavUrl(path()), request, requestBody);
}

QNetworkReply *SimpleFileJob::startRequest(const QByteArray &verb, const QUrl &url, const QNetworkRequest &request,
                                           QIODevice *requestBody)
{
    // Kept for the log line in finished().
    _verb = verb;
    QNetworkReply *sent = sendRequest(verb, url, request, requestBody);
    // Only an immediate failure is visible here. It is logged, and the receiver still hears of it
    // through finishedSignal.
    if (sent->error() != QNetworkReply::NoError) {
        qCWarning(lcSimpleFileJob) << verb << " Network error: " << sent->errorString();
    }
    AbstractNetworkJob::start();
    return sent;
}

bool SimpleFileJob::finished()
{
    qCInfo(lcSimpleFileJob) << _verb << "for" << HttpLogger::urlText(reply()->request().url()) << "FINISHED WITH STATUS"
                            << replyStatusString();
    emit finishedSignal(reply());
    return true;
}

// DeleteApiJob

DeleteApiJob::DeleteApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : SimpleFileJob(account, path, parent)
{
}

void DeleteApiJob::start()
{
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    // startRequest also starts the base job, so no further start() call follows.
    startRequest("DELETE", makeDavUrl(path()), request);
}

bool DeleteApiJob::finished()
{
    const bool failed = reply()->error() != QNetworkReply::NoError;
    qCInfo(lcJsonApiJob) << "DeleteApiJob of" << HttpLogger::urlText(reply()->request().url()) << "FINISHED WITH STATUS"
                         << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply()->error())
                         << (failed ? errorString() : QString());

    const int status = httpStatus(reply());
    if (failed) {
        qCWarning(lcJsonApiJob) << "Network error: " << path() << errorString() << status;
        emit result(status);
        // Returns without SimpleFileJob::finished(), so a failed deletion emits result but not
        // finishedSignal.
        return true;
    }
    // Logging the answer consumes the body; receivers of finishedSignal get a reply that has been
    // read already.
    qCInfo(lcJsonApiJob) << QString::fromUtf8(reply()->readAll());
    emit result(status);
    return SimpleFileJob::finished();
}

// AvatarJob

namespace {
    // The server URL joined with directory, then the one segment given, percent-encoded
    // so that a "/" or a dot in it cannot change the path.
    QUrl urlWithSegment(const QUrl &serverUrl, const QString &directory, const QString &segment, const QString &rest)
    {
        // With the segment "a/b" the encoded path ends in "a%2Fb/" plus rest, still one segment.
        QUrl url = Utility::concatUrlPath(serverUrl, directory);
        QString encodedPath = url.path(QUrl::FullyEncoded);
        if (!encodedPath.endsWith(QLatin1Char('/'))) {
            encodedPath += QLatin1Char('/');
        }
        encodedPath += QString::fromLatin1(QUrl::toPercentEncoding(segment)) + QLatin1Char('/') + rest;
        // The path is encoded already. Set as decoded text, its "%" would be escaped again and
        // "a%2Fb" would become "a%252Fb".
        url.setPath(encodedPath, QUrl::StrictMode);
        return url;
    }
} // namespace

AvatarJob::AvatarJob(const AccountPtr &account, const QString &userId, int size, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
    // "." and ".." cannot be one path segment; no request is made for them.
    if (userId == QLatin1String(".") || userId == QLatin1String("..")) {
        // _avatarUrl stays empty and thereby invalid, which is how start() recognises the case.
        return;
    }
    // For size 64 servers below version 10 get a path ending in "64", later ones a path ending in
    // "64.png" under the DAV root.
    if (account->serverVersionInt() < Account::makeServerVersion(10, 0, 0)) {
        _avatarUrl = urlWithSegment(account->url(), QStringLiteral("index.php/avatar/"), userId, QString::number(size));
    } else {
        _avatarUrl = urlWithSegment(account->url(), QStringLiteral("remote.php/dav/avatars/"), userId,
                                    QString::number(size) + QStringLiteral(".png"));
    }
}

void AvatarJob::start()
{
    if (!_avatarUrl.isValid()) {
        qCWarning(lcAvatarJob) << "No avatar request for a user id that is not a path segment";
        // A null image is still reported, so the caller is not left waiting. No request was made
        // and finished() will not run, hence the job disposes of itself.
        emit avatarPixmap(QImage());
        deleteLater();
        return;
    }
    sendRequest("GET", _avatarUrl);
    AbstractNetworkJob::start();
}

bool AvatarJob::finished()
{
    QImage avatar;
    if (httpStatus(reply()) == 200) {
        const QByteArray data = reply()->readAll();
        // Data that is no readable image leaves avatar null, the same result as for any status but
        // 200. The signal is emitted either way.
        if (!data.isEmpty() && avatar.loadFromData(data)) {
            qCDebug(lcAvatarJob) << "Retrieved Avatar pixmap!";
        }
    }
    emit avatarPixmap(avatar);
    return true;
}

QImage AvatarJob::makeCircularAvatar(const QImage &baseAvatar)
{
    if (baseAvatar.isNull()) {
        return {};
    }
    // The result is a square with the width of the source, which is drawn unscaled from the top
    // left corner: a picture of 64 by 80 loses its lowest 16 rows.
    const int dim = baseAvatar.width();
    QImage avatar(dim, dim, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, and the corners outside the circle are not painted
    // over.
    avatar.fill(Qt::transparent);

    QPainter painter(&avatar);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addEllipse(0, 0, dim, dim);
    // The clip has to be set before drawing, since it is what cuts the picture to a circle.
    painter.setClipPath(path);
    painter.drawImage(0, 0, baseAvatar);
    // Ends the painting explicitly, so no painter is still active on the image when it is
    // returned.
    painter.end();
    return avatar;
}

// Private links

void fetchPrivateLinkUrl(const AccountPtr &account, const QString &remotePath, const QByteArray &numericFileId,
                         QObject *target, const std::function<void(const QString &url)> &targetFun)
{
    // The link that can be built without asking the server serves as a fallback. It stays empty
    // when no file id was given, so targetFun must cope with an empty string.
    QString oldUrl;
    if (!numericFileId.isEmpty()) {
        oldUrl = account->deprecatedPrivateLinkUrl(numericFileId).toString(QUrl::FullyEncoded);
    }

    auto *job = new PropfindJob(account, remotePath, target);
    const QByteArray td = QByteArray(davNamespaceTd) + ':';
    job->setProperties({td + "fileid", td + "privatelink"});
    // Ten seconds, in milliseconds, as somebody is probably waiting for the link.
    job->setTimeout(10 * 1000);
    // target is the context object, so the callback is dropped if target goes away first. The
    // lambda holds its own copies of account and targetFun, because this function has returned
    // long before the reply comes.
    QObject::connect(job, &PropfindJob::result, target, [account, oldUrl, targetFun](const QVariantMap &result) {
        const QString privateLink = result.value(QStringLiteral("privatelink")).toString();
        const QByteArray fileId = result.value(QStringLiteral("fileid")).toByteArray();
        // In order of preference: the server's own private link, a link built from the file id it
        // returned, then the one built from the caller's id. An absent property arrives as an
        // empty string, hence the tests for emptiness.
        if (!privateLink.isEmpty()) {
            targetFun(privateLink);
        } else if (!fileId.isEmpty()) {
            targetFun(account->deprecatedPrivateLinkUrl(fileId).toString(QUrl::FullyEncoded));
        } else {
            targetFun(oldUrl);
        }
    });
    QObject::connect(job, &PropfindJob::finishedWithError, target, [oldUrl, targetFun](QNetworkReply *) {
        targetFun(oldUrl);
    });
    job->start();
}

// CheckServerJob

namespace {
    const QString statusPhpC = QStringLiteral("status.php");
    const QString serverSubfolderC = QStringLiteral("cirrane/");
} // namespace

CheckServerJob::CheckServerJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, statusPhpC, parent)
{
    setIgnoreCredentialFailure(true);
    // Redirects of status.php are watched because a permanent one tells where the server has moved
    // to.
    connect(this, &AbstractNetworkJob::redirected, this, &CheckServerJob::slotRedirected);
}

void CheckServerJob::start()
{
    // Each start, the retry in the subfolder included, begins with the account's address;
    // slotRedirected may replace it before instanceFound hands it out.
    _serverUrl = account()->url();
    QNetworkReply *reply = sendRequest("GET", Utility::concatUrlPath(_serverUrl, path()));
    // These belong to the reply and not to the job, so they are connected anew for each request
    // that start() sends.
    connect(reply, &QNetworkReply::metaDataChanged, this, &CheckServerJob::metaDataChangedSlot);
    connect(reply, &QNetworkReply::encrypted, this, &CheckServerJob::encryptedSlot);
    AbstractNetworkJob::start();
}

bool CheckServerJob::installed(const QJsonObject &info)
{
    // A missing key or a value that is not a boolean reads as false.
    return info.value(QStringLiteral("installed")).toBool();
}

QString CheckServerJob::version(const QJsonObject &info)
{
    return info.value(QStringLiteral("version")).toString();
}

QString CheckServerJob::versionString(const QJsonObject &info)
{
    return info.value(QStringLiteral("versionstring")).toString();
}

void CheckServerJob::metaDataChangedSlot()
{
    // The headers are there by now, so the account can take over the TLS configuration before the
    // reply is finished.
    account()->setSslConfiguration(reply()->sslConfiguration());
    account()->recordTlsSession(reply()->sslConfiguration());
}

void CheckServerJob::encryptedSlot()
{
    account()->recordTlsSession(reply()->sslConfiguration());
}

void CheckServerJob::slotRedirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount)
{
    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString path = targetUrl.path(QUrl::FullyDecoded);
    const QString statusPath = QLatin1Char('/') + statusPhpC;
    // Only an unbroken chain of permanent redirects tells where the server has moved.
    if ((httpCode == 301 || httpCode == 308) && redirectCount == _permanentRedirectCount && path.endsWith(statusPath)) {
        _serverUrl = targetUrl;
        // Takes the file name off again: "/cloud/status.php" leaves "/cloud", and "/status.php"
        // leaves an empty path.
        path.chop(statusPath.size());
        _serverUrl.setPath(path, QUrl::DecodedMode);
        qCInfo(lcCheckServerJob) << "status.php was permanently redirected to" << HttpLogger::urlText(targetUrl)
                                 << "new server url is" << HttpLogger::urlText(_serverUrl);
        ++_permanentRedirectCount;
    }
}

bool CheckServerJob::finished()
{
    if (reply()->request().url().scheme() == QLatin1String("https") && reply()->error() == QNetworkReply::NoError
        && reply()->sslConfiguration().sessionTicket().isEmpty()) {
        qCWarning(lcCheckServerJob)
            << "No SSL session identifier / session ticket is used, this might impact sync performance negatively.";
    }
    account()->recordTlsSession(reply()->sslConfiguration());

    // A 404 gets one more try, in the usual subfolder; _triedSubfolder prevents a third request.
    // start() puts a new reply in place, so the line logged after it shows the new URL, and false
    // keeps the job going for that reply.
    if (reply()->error() == QNetworkReply::ContentNotFoundError && !_triedSubfolder) {
        _triedSubfolder = true;
        setPath(serverSubfolderC + statusPhpC);
        start();
        qCInfo(lcCheckServerJob) << "Retrying with" << HttpLogger::urlText(reply()->url());
        return false;
    }

    // peek() leaves the data in the reply for the receivers of instanceNotFound. A body of more
    // than 4 KiB is cut and then does not parse as JSON.
    const QByteArray body = reply()->peek(4 * 1024);
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (body.isEmpty() || httpStatus != 200) {
        qCWarning(lcCheckServerJob) << "error: status.php replied " << httpStatus << body;
        emit instanceNotFound(reply());
        return true;
    }

    QJsonParseError error;
    const QJsonDocument status = QJsonDocument::fromJson(body, &error);
    // No return here: an invalid document has no "installed" key, so the test below ends in
    // instanceNotFound.
    if (error.error != QJsonParseError::NoError || status.isNull()) {
        qCWarning(lcCheckServerJob) << "status.php from server is not valid JSON!" << body
                                    << HttpLogger::urlText(reply()->request().url()) << error.errorString();
    }
    qCInfo(lcCheckServerJob) << "status.php returns: " << status << " " << reply()->error() << " Reply: " << reply();
    // The key only has to be present. Whether the server has been set up is told by its value,
    // which installed() reads.
    if (status.object().contains(QStringLiteral("installed"))) {
        emit instanceFound(_serverUrl, status.object());
    } else {
        qCWarning(lcCheckServerJob) << "No proper answer on " << HttpLogger::urlText(reply()->url());
        emit instanceNotFound(reply());
    }
    return true;
}

void CheckServerJob::onTimedOut()
{
    qCWarning(lcCheckServerJob) << "TIMEOUT";
    // The timeout is reported only while the request is still running, with the URL that did not
    // answer.
    if (reply() && reply()->isRunning()) {
        emit timeout(reply()->url());
    } else if (!reply()) {
        qCWarning(lcCheckServerJob) << "Timeout even there was no reply?";
    }
    deleteLater();
}

// CheckRedirectCostFreeUrlJob

CheckRedirectCostFreeUrlJob::CheckRedirectCostFreeUrlJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, statusPhpC, parent)
{
    setIgnoreCredentialFailure(true);
}

void CheckRedirectCostFreeUrlJob::start()
{
    // The redirect itself is the answer of interest; if it were followed, finished() would see the
    // status of its target.
    setFollowRedirects(false);
    sendRequest("GET", Utility::concatUrlPath(account()->url(), QStringLiteral("/index.php/204")));
    AbstractNetworkJob::start();
}

bool CheckRedirectCostFreeUrlJob::finished()
{
    const int statusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // This range only decides about the log line. jobFinished is emitted for every status, with 0
    // when no response came.
    if (statusCode > 300 && statusCode <= 307) {
        qCDebug(lcCheckRedirectCostFreeUrlJob)
            << "Redirecting cost-free URL" << HttpLogger::urlText(reply()->url()) << " to"
            << HttpLogger::urlText(reply()->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
    }
    emit jobFinished(statusCode);
    return true;
}

void CheckRedirectCostFreeUrlJob::onTimedOut()
{
    qCDebug(lcCheckRedirectCostFreeUrlJob) << "TIMEOUT";
    if (reply() && reply()->isRunning()) {
        emit timeout(reply()->url());
    } else if (!reply()) {
        qCDebug(lcCheckRedirectCostFreeUrlJob) << "Timeout without a reply?";
    }
    // Unlike CheckServerJob, which disposes of itself at this point, the rest is left to the base
    // class.
    AbstractNetworkJob::onTimedOut();
}

// DetermineAuthTypeJob

DetermineAuthTypeJob::DetermineAuthTypeJob(const AccountPtr &account, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _forceLoginV2(ConfigFile().forceLoginV2())
{
}

void DetermineAuthTypeJob::start()
{
    qCInfo(lcDetermineAuthTypeJob) << "Determining auth type for" << HttpLogger::urlText(_account->davUrl());

    QNetworkRequest request;
    // The probes go out without credentials, so the server shows what it asks for.
    request.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
    // Manual keeps Qt from adding credentials it remembers from earlier requests, which would hide
    // the challenge.
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    // Only the capabilities job is started explicitly, at the end of this method. All handlers are
    // connected before control returns to the event loop, so no answer is missed.
    auto *getJob = _account->sendRequest("GET", _account->url(), request);
    auto *propfindJob = _account->sendRequest("PROPFIND", _account->davUrl(), request);
    auto *capabilitiesJob = new JsonApiJob(_account, QStringLiteral("/ocs/v2.php/cloud/capabilities"), this);
    const std::initializer_list<AbstractNetworkJob *> jobs{getJob, propfindJob, capabilitiesJob};
    for (AbstractNetworkJob *job : jobs) {
        // Thirty seconds each; the decision needs all three answers, so one silent probe holds it
        // up until its timeout.
        job->setTimeout(30 * 1000);
        job->setIgnoreCredentialFailure(true);
    }

    connect(getJob, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        const QByteArray authChallenge = reply->rawHeader("WWW-Authenticate");
        // Only a 401 with one of these two challenges, spelled exactly so, means Basic. Any other
        // answer, a normal page or an error included, counts as LoginFlowV2.
        if (reply->error() == QNetworkReply::AuthenticationRequiredError
            && (authChallenge.startsWith("Basic") || authChallenge.startsWith("Bearer"))) {
            _getResult = Basic;
        } else {
            _getResult = LoginFlowV2;
        }
        // Accounts for a public share link use Basic whatever the server replied.
        if (_account->isPublicShareLink()) {
            _getResult = Basic;
        }
        _getDone = true;
        checkAllDone();
    });
    connect(propfindJob, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        const QByteArray authChallenge = reply->rawHeader("WWW-Authenticate").toLower();
        if (authChallenge.isEmpty()) {
            qCWarning(lcDetermineAuthTypeJob) << "Did not receive WWW-Authenticate reply to auth-test PROPFIND";
        } else {
            qCWarning(lcDetermineAuthTypeJob) << "Unknown WWW-Authenticate reply to auth-test PROPFIND:" << authChallenge;
        }
        // The result does not depend on the reply, whose header is only logged. It is the starting
        // value in checkAllDone and survives for servers below version 12 if nothing else
        // overrides it.
        _propfindResult = Basic;
        _propfindDone = true;
        checkAllDone();
    });
    connect(capabilitiesJob, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        if (statusCode == 200) {
            _capabilitiesResult = LoginFlowV2;
            // A missing level gives an empty object and not an error, so with an incomplete reply
            // desktopLogin is simply undefined.
            const QJsonObject globalScale = json.object()
                                                .value(QStringLiteral("ocs")).toObject()
                                                .value(QStringLiteral("data")).toObject()
                                                .value(QStringLiteral("capabilities")).toObject()
                                                .value(QStringLiteral("globalscale")).toObject();
            const QJsonValue desktopLogin = globalScale.value(QStringLiteral("desktoplogin"));
            // Only the number 1 selects the old flow, not true.
            if (desktopLogin.isDouble() && desktopLogin.toDouble() == 1) {
                // A configuration that insists on the newer flow wins over the server's wish; then
                // only the warning is written.
                if (!_forceLoginV2) {
                    _capabilitiesResult = WebViewFlow;
                } else {
                    qCWarning(lcDetermineAuthTypeJob)
                        << "Server only supports flow1, but this client was configured to only use flow2";
                }
            }
        } else {
            // Basic has no weight of its own here: checkAllDone looks at this result for
            // WebViewFlow alone.
            _capabilitiesResult = Basic;
        }
        if (_account->isPublicShareLink()) {
            _capabilitiesResult = Basic;
        }
        _capabilitiesDone = true;
        checkAllDone();
    });
    capabilitiesJob->start();
}

void DetermineAuthTypeJob::checkAllDone()
{
    // Each of the three handlers calls this after setting its own flag, in whatever order the
    // replies arrive. Only the last call gets past this line, so authType is emitted once.
    if (!_getDone || !_propfindDone || !_capabilitiesDone) {
        return;
    }
    const int serverVersion = _account->serverVersionInt();
    // The rules run from weak to strong, and a later one overrides the earlier, so their order
    // matters. Version 14 gives WebViewFlow; version 20 gives LoginFlowV2, but WebViewFlow again
    // if its capabilities ask for that and the newer flow is not forced.
    AuthType result = _propfindResult;
    if (serverVersion >= Account::makeServerVersion(12, 0, 0)) {
        result = _forceLoginV2 ? LoginFlowV2 : WebViewFlow;
    }
    if (serverVersion >= Account::makeServerVersion(16, 0, 0)) {
        result = LoginFlowV2;
    }
    if (_capabilitiesResult == WebViewFlow) {
        result = _forceLoginV2 ? LoginFlowV2 : WebViewFlow;
    }
    // The strongest rule: a server that demands Basic or Bearer on a plain GET, or a public share
    // link, overrides version, capabilities and configuration.
    if (_getResult == Basic) {
        result = Basic;
    }
    qCInfo(lcDetermineAuthTypeJob) << "Auth type for" << HttpLogger::urlText(_account->davUrl()) << "is" << result;
    emit authType(result);
    // The job's work ends with the signal. Deletion is deferred, so receivers may still use the
    // object while they handle it.
    deleteLater();
}

} // namespace TDC
