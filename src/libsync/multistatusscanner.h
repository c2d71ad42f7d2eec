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
// href or status) makes scan() fail: such a reply is left to QXmlStreamReader.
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

    // Tokenizes the whole document; false when any of it lies outside the subset.
    bool scan(const QByteArray &xml);

    const std::vector<Token> &tokens() const { return _tokens; }
    QByteArrayView name(const Token &token) const { return view(token); }
    // The text of a Characters token, references resolved and line ends normalized.
    QString text(const Token &token) const;

private:
    struct Open
    {
        QByteArrayView qualifiedName;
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
    bool scanName(QByteArrayView *name);
    bool scanAttributeValue(QByteArrayView *value, bool *plain);
    bool scanReference();
    bool scanUtf8();
    bool skipSpace();
    bool resolve(QByteArrayView prefix, bool *dav) const;

    const char *_data = nullptr;
    qsizetype _size = 0;
    qsizetype _pos = 0;
    QByteArray _xml;
    std::vector<Token> _tokens;
    std::vector<Open> _open;
    std::vector<Binding> _bindings;
};

} // namespace TDC
