/*
 * Walks a byte buffer once from front to back and hands out one start, end or text token per
 * next() call, without copying: tokens are offsets into the kept _xml, and names and prefixes are
 * views into it. next() looks at the byte at _pos and passes control to the tag or text routines,
 * which advance _pos, fill _token and maintain two stacks, the open elements and the namespace
 * bindings. A false from any of them ends in fail(), which latches _failed, so a false from next()
 * must be followed by a look at failed(). Text is only checked while scanning; text() decodes it
 * on request.
 */
#include "multistatusscanner.h"

#include <QVarLengthArray>

#include <algorithm>
#include <array>

namespace TDC {

namespace {

    bool isSpace(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }

    // A NameStart byte may also continue a name, so scanName compares with NotName there, not with
    // NameChar.
    enum NameClass : quint8 { NotName, NameStart, NameChar };
    // ASCII names only; others are left to QXmlStreamReader.
    constexpr std::array<quint8, 256> nameClasses = [] {
        std::array<quint8, 256> table{};
        for (int c = 0; c < 256; ++c) {
            const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
            // The colon counts as NotName; scanName deals with it before it looks at the table.
            table[c] = start ? NameStart : (c >= '0' && c <= '9') || c == '-' || c == '.' ? NameChar : NotName;
        }
        return table;
    }();

    // Bytes that text and attribute values cannot pass over without a closer look: "<",
    // ">" (of "]]>"), "&", the quotes, control characters, DEL and everything beyond ASCII.
    constexpr std::array<bool, 256> specialBytes = [] {
        std::array<bool, 256> table{};
        for (int c = 0; c < 256; ++c) {
            table[c] = c < 0x20 || c >= 0x7f || c == '<' || c == '&' || c == '>' || c == '"' || c == '\'';
        }
        return table;
    }();

    // Characters of XML 1.0 a reference may stand for; C0 and C1 controls other than the
    // line ends and DEL are left to QXmlStreamReader.
    bool isAllowedCharacter(uint code)
    {
        // The gaps shut out the surrogates 0xd800 to 0xdfff and the non-characters 0xfffe and
        // 0xffff: "&#xD800;" falls between two ranges and is refused, "&#x1F600;" lies in the last
        // one.
        return code == 0x9 || code == 0xa || code == 0xd || (code >= 0x20 && code < 0x7f) || (code >= 0xa0 && code < 0xd800)
            || (code >= 0xe000 && code <= 0xfffd) || (code >= 0x10000 && code <= 0x10ffff);
    }

    struct Entity
    {
        QByteArrayView name;
        char16_t character;
    };
    constexpr std::array<Entity, 5> predefinedEntities{
        {{"amp", u'&'}, {"lt", u'<'}, {"gt", u'>'}, {"quot", u'"'}, {"apos", u'\''}}};

    // The character a checked reference body ("amp", "#38", "#x26") stands for.
    char32_t referencedCharacter(QByteArrayView body)
    {
        // body must hold at least one byte; scanReference guarantees that before it calls.
        if (body.front() != '#') {
            for (const Entity &entity : predefinedEntities) {
                if (entity.name == body) {
                    return entity.character;
                }
            }
            // 0 means an unknown name. None of the five entities maps to 0, so scanReference can
            // test for it.
            return 0;
        }
        const bool hex = body.size() > 1 && body.at(1) == 'x';
        char32_t code = 0;
        for (const char c : body.sliced(hex ? 2 : 1)) {
            // "| 0x20" folds capitals to small letters: "F" becomes "f" and gives 15. For "#x26"
            // the loop computes 2 * 16 + 6 = 38, the "&".
            const uint digit = c <= '9' ? uint(c - '0') : uint((c | 0x20) - 'a' + 10);
            code = code * (hex ? 16 : 10) + digit;
        }
        return code;
    }

    // UTF-8 to text, a leading U+FEFF kept: QString::fromUtf8 drops it as a byte order mark.
    QString fromUtf8(QByteArrayView bytes)
    {
        if (bytes.startsWith("\xef\xbb\xbf")) {
            return QChar(0xfeff) + QString::fromUtf8(bytes);
        }
        return QString::fromUtf8(bytes);
    }

    const QByteArrayView davUri("DAV:");

} // namespace

// The order of the members matters: _data and _size are read from _xml, which is const, so the
// buffer that all views point into stays put.
MultistatusScanner::MultistatusScanner(const QByteArray &xml)
    : _xml(xml)
    , _data(_xml.constData())
    , _size(_xml.size())
{
    // The oldest binding. resolve() searches from the newest, so an element's own xmlns:d hides
    // it, and it outlives every resize because elements record a count of at least 1.
    _bindings.push_back({"d", davUri});
    _failed = !scanDeclaration();
}

bool MultistatusScanner::accepts(const QByteArray &xml)
{
    // The last byte can still decide, for instance when the root is not closed, so the document is
    // walked to its end.
    MultistatusScanner scanner(xml);
    while (scanner.next()) {
    }
    return !scanner.failed();
}

bool MultistatusScanner::next()
{
    if (_failed) {
        return false;
    }
    // One self-closing tag gives two tokens. _token still holds the name and the namespace flag of
    // the start, so only the type changes.
    if (_pendingEnd) {
        _pendingEnd = false;
        _token.type = TokenType::EndElement;
        return true;
    }
    while (_pos < _size) {
        if (_open.empty()) {
            // Outside the root element only white space.
            if (isSpace(_data[_pos])) {
                ++_pos;
                continue;
            }
            // A second root element or text beside the root.
            if (_rootSeen || _data[_pos] != '<') {
                return fail();
            }
            _rootSeen = true;
            return scanStartTag() || fail();
        }
        if (_data[_pos] != '<') {
            return scanText() || fail();
        }
        if (_pos + 1 < _size && _data[_pos + 1] == '/') {
            return scanEndTag() || fail();
        }
        // "<!--", "<?" and "<!DOCTYPE" arrive here too and are refused, as "!" and "?" cannot
        // start a name.
        return scanStartTag() || fail();
    }
    // The end is a proper one only when a root was opened and closed again; empty input and an
    // element left open both fail.
    return _rootSeen && _open.empty() ? false : fail();
}

bool MultistatusScanner::fail()
{
    _failed = true;
    return false;
}

QString MultistatusScanner::text(const Token &token) const
{
    const QByteArrayView raw = view(token);
    if (token.flag) {
        return fromUtf8(raw);
    }
    QString result;
    result.reserve(raw.size());
    // run is the start of the bytes not yet copied to result, i the byte being looked at.
    qsizetype run = 0;
    qsizetype i = 0;
    while (i < raw.size()) {
        if (raw[i] != '&' && raw[i] != '\r') {
            ++i;
            continue;
        }
        // Cutting at "&" or a carriage return cannot split a character, since both are ASCII bytes
        // and do not occur inside a multi-byte UTF-8 sequence.
        result += fromUtf8(raw.sliced(run, i - run));
        if (raw[i] == '\r') {
            result += QLatin1Char('\n');
            // "\r\n" and a lone "\r" each become one "\n".
            i += i + 1 < raw.size() && raw[i + 1] == '\n' ? 2 : 1;
        } else {
            // scanReference has already found this semicolon. In "a&lt;b" i is 1 and semicolon 4,
            // so the body is the 2 bytes "lt".
            const qsizetype semicolon = raw.indexOf(';', i);
            const char32_t character = referencedCharacter(raw.sliced(i + 1, semicolon - i - 1));
            // Not through fromUcs4, which drops a U+FEFF as a byte order mark.
            if (QChar::requiresSurrogates(character)) {
                result += QChar(QChar::highSurrogate(character));
                result += QChar(QChar::lowSurrogate(character));
            } else {
                result += QChar(char16_t(character));
            }
            i = semicolon + 1;
        }
        run = i;
    }
    result += fromUtf8(raw.sliced(run));
    return result;
}

bool MultistatusScanner::scanDeclaration()
{
    static const QByteArrayView start("<?xml");
    // The white space test keeps "<?xml-stylesheet" from being taken for a declaration.
    if (!QByteArrayView(_data, _size).startsWith(start) || _size <= start.size() || !isSpace(_data[start.size()])) {
        return true; // no declaration; a processing instruction fails later
    }
    _pos = start.size();
    // One pseudo-attribute: name, "=", a quoted value among the allowed ones.
    const auto pseudoAttribute = [this](QByteArrayView name, std::initializer_list<QByteArrayView> allowed) {
        // Gives 1 for an allowed value, 0 when the name is absent, with _pos put back, and -1 when
        // the attribute is malformed or has another value.
        const qsizetype before = _pos;
        QualifiedName scanned;
        QByteArrayView value;
        if (skipSpace() && scanName(&scanned) && scanned.whole == name) {
            skipSpace();
            if (_pos < _size && _data[_pos] == '=') {
                ++_pos;
                skipSpace();
                const char quote = _pos < _size ? _data[_pos] : 0;
                const qsizetype end = quote == '"' || quote == '\'' ? QByteArrayView(_data, _size).indexOf(quote, _pos + 1) : -1;
                if (end > 0) {
                    value = QByteArrayView(_data + _pos + 1, end - _pos - 1);
                    _pos = end + 1;
                    return std::find(allowed.begin(), allowed.end(), value) != allowed.end() ? 1 : -1;
                }
            }
            return -1;
        }
        _pos = before;
        return 0;
    };
    // The version is required, hence "!= 1"; the other two may be absent, hence "< 0". The chain
    // also fixes their order.
    if (pseudoAttribute("version", {"1.0"}) != 1 || pseudoAttribute("encoding", {"UTF-8", "utf-8"}) < 0
        || pseudoAttribute("standalone", {"yes", "no"}) < 0) {
        return false;
    }
    skipSpace();
    if (!QByteArrayView(_data + _pos, _size - _pos).startsWith("?>")) {
        return false;
    }
    _pos += 2;
    return true;
}

bool MultistatusScanner::scanStartTag()
{
    ++_pos; // '<'
    QualifiedName name;
    if (!scanName(&name)) {
        return false;
    }
    // The height of the binding stack before this element's own declarations, to which it is cut
    // back when the element ends.
    const qsizetype bindingsBefore = _bindings.size();
    QVarLengthArray<QByteArrayView, 8> attributes;
    bool selfClosing = false;
    for (;;) {
        // An attribute needs white space before it, so a="1"b="2" is refused, while ">" and "/>"
        // need none.
        const bool spaced = skipSpace();
        if (_pos >= _size) {
            return false;
        }
        if (_data[_pos] == '>') {
            ++_pos;
            break;
        }
        if (_data[_pos] == '/') {
            if (_pos + 1 >= _size || _data[_pos + 1] != '>') {
                return false;
            }
            _pos += 2;
            selfClosing = true;
            break;
        }
        QualifiedName attribute;
        if (!spaced || !scanName(&attribute)) {
            return false;
        }
        if (std::find(attributes.cbegin(), attributes.cend(), attribute.whole) != attributes.cend()) {
            return false; // the same attribute twice
        }
        attributes.append(attribute.whole);
        skipSpace();
        if (_pos >= _size || _data[_pos] != '=') {
            return false;
        }
        ++_pos;
        skipSpace();
        QByteArrayView value;
        bool plain = false;
        if (!scanAttributeValue(&value, &plain)) {
            return false;
        }
        // A default namespace is stored under the empty prefix, "xmlns:x" under "x".
        const bool isDefault = attribute.whole == "xmlns";
        if (isDefault || attribute.prefix == "xmlns") {
            const QByteArrayView bound = isDefault ? QByteArrayView() : attribute.local;
            // resolve() compares raw bytes, so a URI with references or line breaks in it is not
            // accepted. An empty URI is allowed for the default namespace alone, which it switches
            // off.
            if (!plain || (!isDefault && (value.isEmpty() || bound == "xml" || bound == "xmlns"))
                || value == "http://www.w3.org/XML/1998/namespace" || value == "http://www.w3.org/2000/xmlns/") {
                return false;
            }
            _bindings.push_back({bound, value});
        } else if (!attribute.prefix.isEmpty()) {
            return false; // namespaced attributes never matter here
        }
    }

    bool dav = false;
    // Resolved only after the attributes, because a declaration applies to its own tag as well:
    // <x:a xmlns:x="DAV:"> is a DAV element.
    if (!resolve(name.prefix, &dav) || (!_open.empty() && _open.back().textOnly)) {
        return false;
    }
    const qsizetype begin = name.local.data() - _data;
    _token = {TokenType::StartElement, dav, begin, begin + name.local.size()};
    if (selfClosing) {
        _pendingEnd = true;
        // No end tag will come to drop these bindings. The pending end token reuses the flag
        // already resolved and does not need them.
        _bindings.resize(bindingsBefore);
    } else {
        _open.push_back({name.whole, _token, bindingsBefore, dav && (name.local == "href" || name.local == "status")});
    }
    return true;
}

bool MultistatusScanner::scanEndTag()
{
    _pos += 2; // "</"
    QualifiedName name;
    if (!scanName(&name)) {
        return false;
    }
    skipSpace();
    // The names are compared as written: <a:x></b:x> is refused even if both prefixes stand for
    // the same URI.
    if (_pos >= _size || _data[_pos] != '>' || _open.empty() || _open.back().qualifiedName != name.whole) {
        return false;
    }
    ++_pos;
    // Offsets and namespace flag come from the start tag, so the prefix is not resolved a second
    // time.
    _token = _open.back().start;
    _token.type = TokenType::EndElement;
    _bindings.resize(_open.back().bindings);
    _open.pop_back();
    return true;
}

bool MultistatusScanner::scanText()
{
    const qsizetype begin = _pos;
    bool plain = true;
    if (!scanCharacters('<', &plain)) {
        return false;
    }
    // Text cut off by the end of the input is still handed out; the following next() then finds an
    // element open and fails.
    _token = {TokenType::Characters, plain, begin, _pos};
    return true;
}

bool MultistatusScanner::scanCharacters(char stop, bool *plain)
{
    const bool inText = stop == '<';
    const qsizetype begin = _pos;
    *plain = true;
    while (_pos < _size && _data[_pos] != stop) {
        const uchar c = uchar(_data[_pos]);
        // A quote seen here is not the closing one, since the loop condition stops at that.
        if (!specialBytes[c] || c == '"' || c == '\'') {
            ++_pos;
        } else if (c == '&') {
            *plain = false;
            if (!scanReference()) {
                return false;
            }
        } else if (c >= 0x80) {
            if (!scanUtf8()) {
                return false;
            }
        } else if (c == '\n' || c == '\t' || c == '\r') {
            // The reader turns line ends of text into "\n" and white space of values into spaces.
            *plain = *plain && inText && c != '\r';
            ++_pos;
        } else if (c == '>') {
            // "]]>" is forbidden in text. The length test keeps the look back inside this run.
            if (inText && _pos - begin >= 2 && _data[_pos - 1] == ']' && _data[_pos - 2] == ']') {
                return false;
            }
            ++_pos;
        } else {
            return false; // '<' in a value, a control character
        }
    }
    // Also true when the input ended before stop; scanAttributeValue therefore checks _pos once
    // more.
    return true;
}

bool MultistatusScanner::scanName(QualifiedName *name)
{
    const qsizetype begin = _pos;
    qsizetype colon = -1;
    if (_pos >= _size || nameClasses[uchar(_data[_pos])] != NameStart) {
        return false;
    }
    for (++_pos; _pos < _size; ++_pos) {
        const char c = _data[_pos];
        if (c == ':') {
            // One colon, between two names.
            if (colon >= 0 || _pos + 1 >= _size || nameClasses[uchar(_data[_pos + 1])] != NameStart) {
                return false;
            }
            colon = _pos;
        } else if (nameClasses[uchar(c)] == NotName) {
            break;
        }
    }
    // For "d:href" colon lies one byte after begin, which gives the prefix "d" and the local name
    // "href".
    name->whole = QByteArrayView(_data + begin, _pos - begin);
    name->prefix = colon < 0 ? QByteArrayView() : QByteArrayView(_data + begin, colon - begin);
    name->local = colon < 0 ? name->whole : QByteArrayView(_data + colon + 1, _pos - colon - 1);
    return true;
}

bool MultistatusScanner::scanAttributeValue(QByteArrayView *value, bool *plain)
{
    if (_pos >= _size || (_data[_pos] != '"' && _data[_pos] != '\'')) {
        return false;
    }
    const char quote = _data[_pos++];
    const qsizetype begin = _pos;
    if (!scanCharacters(quote, plain) || _pos >= _size) {
        return false;
    }
    *value = QByteArrayView(_data + begin, _pos - begin);
    ++_pos;
    return true;
}

bool MultistatusScanner::scanReference()
{
    // The window of 12 bytes holds the longest accepted form, "&#x", 7 digits and ";", which is
    // 11. A result below 2 means no semicolon or the empty "&;".
    const qsizetype semicolon = QByteArrayView(_data + _pos, std::min<qsizetype>(_size - _pos, 12)).indexOf(';');
    if (semicolon < 2) {
        return false;
    }
    const QByteArrayView body(_data + _pos + 1, semicolon - 1);
    if (body.front() == '#') {
        const bool hex = body.size() > 1 && body.at(1) == 'x';
        const QByteArrayView digits = body.sliced(hex ? 2 : 1);
        // Seven digits give at most 0xfffffff, so the sum in referencedCharacter cannot overflow.
        if (digits.isEmpty() || digits.size() > 7) {
            return false;
        }
        for (const char c : digits) {
            const bool ok = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
            if (!ok) {
                return false;
            }
        }
        if (!isAllowedCharacter(referencedCharacter(body))) {
            return false;
        }
    } else if (referencedCharacter(body) == 0) {
        return false;
    }
    _pos += semicolon + 1;
    return true;
}

bool MultistatusScanner::scanUtf8()
{
    // Beyond the end a byte reads as 0, which is no continuation byte, so a sequence cut short
    // fails without a length check of its own.
    const auto byte = [this](qsizetype offset) { return _pos + offset < _size ? uchar(_data[_pos + offset]) : uchar(0); };
    const auto continuation = [](uchar c) { return c >= 0x80 && c <= 0xbf; };
    const uchar lead = byte(0);
    const uchar second = byte(1);
    qsizetype length = 0;
    // 0xc0 and 0xc1 could only begin overlong forms and match no branch.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = lead == 0xc2 && second < 0xa0 ? 0 : 2; // C1 controls are left to QXmlStreamReader
    } else if (lead >= 0xe0 && lead <= 0xef) {
        // After 0xe0 a second byte below 0xa0 would be overlong, after 0xed one above 0x9f would
        // be a surrogate. The loop below checks the other bound of the second byte.
        const bool ok = lead == 0xe0 ? second >= 0xa0 : lead == 0xed ? second <= 0x9f : true;
        // U+FFFE and U+FFFF.
        const bool nonCharacter = lead == 0xef && second == 0xbf && (byte(2) == 0xbe || byte(2) == 0xbf);
        length = ok && !nonCharacter ? 3 : 0;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        // Keeps four-byte characters within U+10000 to U+10FFFF.
        const bool ok = lead == 0xf0 ? second >= 0x90 : lead == 0xf4 ? second <= 0x8f : true;
        length = ok ? 4 : 0;
    }
    if (length == 0) {
        return false;
    }
    for (qsizetype i = 1; i < length; ++i) {
        if (!continuation(byte(i))) {
            return false;
        }
    }
    _pos += length;
    return true;
}

bool MultistatusScanner::skipSpace()
{
    const qsizetype begin = _pos;
    while (_pos < _size && isSpace(_data[_pos])) {
        ++_pos;
    }
    return _pos > begin;
}

bool MultistatusScanner::resolve(QByteArrayView prefix, bool *dav) const
{
    // Backwards, so the innermost declaration of a prefix wins.
    for (auto it = _bindings.crbegin(); it != _bindings.crend(); ++it) {
        if (it->prefix == prefix) {
            *dav = it->uri == davUri;
            return true;
        }
    }
    *dav = false;
    // A name without a prefix and without a default namespace is valid, just not DAV; a prefix
    // nobody declared is an error.
    return prefix.isEmpty(); // no default namespace
}

} // namespace TDC
