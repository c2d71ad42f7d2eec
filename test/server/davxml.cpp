/*
 * Reads the XML bodies of WebDAV property requests and builds the pieces of the XML answers. Both
 * parsers walk the body with a stream reader, refuse a wrong root element, and take the elements
 * inside DAV:prop as properties identified by namespace and local name, whatever prefix the client
 * chose. Answers are put together as text: multistatusHead opens the document and declares the
 * prefixes that prefixFor hands out, so the property tags are valid inside that root. Plain text
 * has to pass through xmlEscape before it is placed in an element.
 */
#include "davxml.h"

#include "davnamespaces.h"

#include <QXmlStreamReader>

namespace TDC::TestServer {

namespace {
const QString davNs = QStringLiteral("DAV:");

// The prefixes here have to agree with the declarations in multistatusHead. An empty result tells
// the tag functions that the element must declare its namespace itself.
QString prefixFor(const QString &ns)
{
    if (ns == davNs) {
        return QStringLiteral("d");
    }
    if (ns == QLatin1String(davNamespaceTd)) {
        return QStringLiteral("td");
    }
    if (ns == QLatin1String(davNamespaceCr)) {
        return QStringLiteral("cr");
    }
    return {};
}

// Writes the content of the current element (the reader stands on its start) back as
// text, each element declaring the namespace it uses, and leaves the reader on its end.
QString serializeContent(QXmlStreamReader &reader)
{
    QString out;
    // Counts the elements open inside the property. An end tag met at depth 0 is the property's
    // own, which finishes the content and is not written.
    int depth = 0;
    int counter = 0;
    QList<QString> openTags;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            QString tag = reader.name().toString();
            QString declarations;
            if (!reader.namespaceUri().isEmpty()) {
                // The client's prefixes are replaced by numbered ones, since their declarations
                // may stand outside the copied content. An element a in namespace urn:b becomes
                // x0:a with xmlns:x0="urn:b". Elements and attributes share the counter, so no
                // prefix is declared twice in one value.
                const QString prefix = QStringLiteral("x%1").arg(counter++);
                tag = prefix + QLatin1Char(':') + tag;
                declarations
                    = QStringLiteral(" xmlns:%1=\"%2\"").arg(prefix, xmlEscape(reader.namespaceUri().toString()));
            }
            out += QLatin1Char('<') + tag + declarations;
            for (const QXmlStreamAttribute &attribute : reader.attributes()) {
                // An attribute without a prefix belongs to no namespace, so it needs no
                // declaration. One with a namespace always needs a prefix, because a default
                // namespace does not apply to attributes.
                if (attribute.namespaceUri().isEmpty()) {
                    out += QStringLiteral(" %1=\"%2\"")
                               .arg(attribute.name().toString(), xmlEscape(attribute.value().toString()));
                } else {
                    const QString prefix = QStringLiteral("x%1").arg(counter++);
                    out += QStringLiteral(" xmlns:%1=\"%2\" %1:%3=\"%4\"")
                               .arg(prefix, xmlEscape(attribute.namespaceUri().toString()), attribute.name().toString(),
                                   xmlEscape(attribute.value().toString()));
                }
            }
            out += QLatin1Char('>');
            // The tag is kept with its new prefix, because the end tag has to repeat exactly that
            // name.
            openTags.append(tag);
            ++depth;
        } else if (reader.isEndElement()) {
            if (depth == 0) {
                return out;
            }
            --depth;
            out += QStringLiteral("</") + openTags.takeLast() + QLatin1Char('>');
        } else if (reader.isCharacters()) {
            // The reader has already resolved entities and CDATA sections, so the text must be
            // escaped again to remain well-formed. Comments and processing instructions are
            // dropped.
            out += xmlEscape(reader.text().toString());
        }
    }
    return out;
}
} // namespace

PropertyName PropertyName::fromKey(const QString &key)
{
    // Takes a key of the form {namespace}name. For "{DAV:}getetag" the brace closes at 5, so the
    // four characters from index 1 are the namespace and the rest from index 6 is the name.
    const qsizetype close = key.indexOf(QLatin1Char('}'));
    return { key.mid(1, close - 1), key.mid(close + 1) };
}

// Serves element text and attribute values in double quotes. Apostrophes are left alone, so the
// result does not fit a value in single quotes. It works in one pass over the input, so the
// ampersands it writes are not escaped again, but calling it twice on a text would do that.
QString xmlEscape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool parsePropfind(const QByteArray &body, PropfindRequest *request)
{
    *request = PropfindRequest();
    if (body.trimmed().isEmpty()) {
        return true; // an empty body asks for all properties
    }
    QXmlStreamReader reader(body);
    bool seenRoot = false;
    bool inProp = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const bool dav = reader.namespaceUri() == davNs;
            if (!seenRoot) {
                if (!dav || reader.name() != QLatin1String("propfind")) {
                    return false;
                }
                seenRoot = true;
            } else if (inProp) {
                request->properties.append({ reader.namespaceUri().toString(), reader.name().toString() });
                // Skips to the property's end tag, so that elements nested in it are not taken for
                // further property names.
                reader.skipCurrentElement();
            } else if (dav && reader.name() == QLatin1String("prop")) {
                request->kind = PropfindRequest::Prop;
                inProp = true;
            } else if (dav && reader.name() == QLatin1String("allprop")) {
                request->kind = PropfindRequest::AllProp;
            } else if (dav && reader.name() == QLatin1String("propname")) {
                request->kind = PropfindRequest::PropName;
            }
        } else if (reader.isEndElement() && reader.namespaceUri() == davNs && reader.name() == QLatin1String("prop")) {
            inProp = false;
        }
    }
    // The loop also ends on a parse error, for instance when the body is cut short, and hasError
    // tells that apart from a proper end. The request may then hold names already read, so a
    // caller must not use it after false.
    return seenRoot && !reader.hasError();
}

// The updates come out in document order, sets and removals mixed as the client sent them. On
// false the list may be partly filled.
bool parsePropertyUpdate(const QByteArray &body, QList<PropertyUpdate> *updates)
{
    updates->clear();
    QXmlStreamReader reader(body);
    bool seenRoot = false;
    bool inProp = false;
    bool removing = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const bool dav = reader.namespaceUri() == davNs;
            if (!seenRoot) {
                if (!dav || reader.name() != QLatin1String("propertyupdate")) {
                    return false;
                }
                seenRoot = true;
            } else if (inProp) {
                PropertyUpdate update;
                update.name = { reader.namespaceUri().toString(), reader.name().toString() };
                update.remove = removing;
                // Has to be called while the reader stands on the property's start tag. It stops
                // on the matching end tag, so the next readNext moves on to the following
                // property.
                update.value = serializeContent(reader);
                updates->append(update);
            } else if (dav && (reader.name() == QLatin1String("set") || reader.name() == QLatin1String("remove"))) {
                // Holds for the properties that follow until another set or remove element begins.
                removing = reader.name() == QLatin1String("remove");
            } else if (dav && reader.name() == QLatin1String("prop")) {
                inProp = true;
            }
        } else if (reader.isEndElement() && reader.namespaceUri() == davNs && reader.name() == QLatin1String("prop")) {
            inProp = false;
        }
    }
    return seenRoot && !reader.hasError();
}

// A namespace known to prefixFor gives a short tag such as d:getetag, which depends on the root
// from multistatusHead. Any other is declared on the spot: foo in urn:a becomes x:foo with
// xmlns:x="urn:a". The name is written unescaped, so it has to be a valid XML name.
QString propertyStartTag(const PropertyName &name)
{
    const QString prefix = prefixFor(name.ns);
    if (!prefix.isEmpty()) {
        return QLatin1Char('<') + prefix + QLatin1Char(':') + name.name + QLatin1Char('>');
    }
    if (name.ns.isEmpty()) {
        return QLatin1Char('<') + name.name + QStringLiteral(" xmlns=\"\">");
    }
    return QStringLiteral("<x:%1 xmlns:x=\"%2\">").arg(name.name, xmlEscape(name.ns));
}

// Has to choose among the same three cases as propertyStartTag, or the tags would not match.
QString propertyEndTag(const PropertyName &name)
{
    const QString prefix = prefixFor(name.ns);
    if (!prefix.isEmpty()) {
        return QStringLiteral("</") + prefix + QLatin1Char(':') + name.name + QLatin1Char('>');
    }
    return name.ns.isEmpty() ? QStringLiteral("</") + name.name + QLatin1Char('>')
                             : QStringLiteral("</x:") + name.name + QLatin1Char('>');
}

// The content is inserted as it is, which lets it hold nested elements. Plain text must be escaped
// by the caller.
QString propertyElement(const PropertyName &name, const QString &content)
{
    return propertyStartTag(name) + content + propertyEndTag(name);
}

// Leaves the multistatus element open; the caller appends the responses and the closing tag.
QByteArray multistatusHead()
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:td=\"")
        + davNamespaceTd + QByteArrayLiteral("\" xmlns:cr=\"") + davNamespaceCr + QByteArrayLiteral("\">");
}

HttpResponse davError(int status, const QString &exception, const QString &message)
{
    // Both arguments are filled in by one arg call, so a "%1" or "%2" inside the message stays as
    // text. The exception name is not escaped and should be a plain identifier.
    const QString body = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                        "<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://cirrane.org/ns/exception\">\n"
                                        "  <s:exception>Sabre\\DAV\\Exception\\%1</s:exception>\n"
                                        "  <s:message>%2</s:message>\n"
                                        "</d:error>\n")
                             .arg(exception, xmlEscape(message));
    HttpResponse response = HttpResponse::xml(status, body.toUtf8());
    response.errorMessage = message;
    return response;
}

HttpResponse getOnlyError()
{
    HttpResponse response = davError(405, QStringLiteral("MethodNotAllowed"), QStringLiteral("Only GET is served here"));
    // HTTP requires a 405 answer to list the permitted methods in Allow.
    response.headers.set("Allow", "GET, HEAD");
    return response;
}

} // namespace TDC::TestServer
