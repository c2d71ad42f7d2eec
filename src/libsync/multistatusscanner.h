#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <vector>

namespace TDC {

// A strict tokenizer for the plain XML that WebDAV multistatus replies are made of: an
// optional XML declaration, elements with namespace prefixes declared on any element
// (the "d" prefix stands for "DAV:" unless declared otherwise), attributes, self-closing
// elements, text with the predefined entities and character references. Anything else
// (comments, CDATA, processing instructions, a DOCTYPE, other entities, unbound prefixes,
// bad nesting, bytes that are not UTF-8 or not XML characters, an element inside a DAV
// href or status) makes it fail: such a reply is left to QXmlStreamReader.
class MultistatusScanner
{
public:
    enum class TokenType : quint8 { StartElement, EndElement, Characters };

    struct Token
    {
        TokenType type;
        // Elements: whether the namespace is "DAV:". Text: whether it holds neither
        // references nor carriage returns and so is the UTF-8 of its bytes.
        bool flag;
        // Elements: the local name. Text: the raw bytes.
        qsizetype begin;
        qsizetype end;
    };

    explicit MultistatusScanner(const QByteArray &xml);

    // Whether the whole of xml lies in the subset.
    static bool accepts(const QByteArray &xml);

    // Moves to the next token; false at the end of the document or where it leaves the
    // subset (then failed() is true).
    bool next();
    bool failed() const { return _failed; }
    const Token &token() const { return _token; }
    QByteArrayView name(const Token &token) const { return view(token); }
    // The text of a Characters token, references resolved and line ends normalized.
    QString text(const Token &token) const;

private:
    struct QualifiedName
    {
        QByteArrayView whole;
        QByteArrayView prefix; // empty without a colon
        QByteArrayView local;
    };
    struct Open
    {
        QByteArrayView qualifiedName;
        Token start;
        qsizetype bindings; // namespace bindings in force before this element
        bool textOnly; // a DAV href or status: no child element allowed
    };
    struct Binding
    {
        QByteArrayView prefix;
        QByteArrayView uri;
    };

    QByteArrayView view(const Token &token) const { return QByteArrayView(_xml).sliced(token.begin, token.end - token.begin); }
    bool scanDeclaration();
    bool scanStartTag();
    bool scanEndTag();
    bool scanText();
    // Character data up to stop: "<" for text, the quote for an attribute value. plain:
    // nothing in it that the reader rewrites (references, line ends, white space of values).
    bool scanCharacters(char stop, bool *plain);
    bool scanName(QualifiedName *name);
    bool scanAttributeValue(QByteArrayView *value, bool *plain);
    bool scanReference();
    bool scanUtf8();
    bool skipSpace();
    bool resolve(QByteArrayView prefix, bool *dav) const;
    bool fail();

    const QByteArray _xml;
    const char *_data;
    qsizetype _size;
    qsizetype _pos = 0;
    bool _failed = false;
    bool _rootSeen = false;
    bool _pendingEnd = false; // the end of a self-closing element comes next
    Token _token{};
    std::vector<Open> _open;
    std::vector<Binding> _bindings;
};

} // namespace TDC
