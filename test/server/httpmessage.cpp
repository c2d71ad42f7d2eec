/*
 * Turns request targets and form bodies into values that handlers can match on, and builds the
 * answers they return. A target is cut at "?" and its path split on "/" before anything is
 * decoded, so an encoded slash is refused instead of adding a segment. A bad path is reported
 * through pathValid, which callers must check before they rely on the segments. Form fields are
 * read through bodyBytes, which hides whether the body sits in memory or in a spool file.
 */
#include "httpmessage.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QStringDecoder>
#include <QTimeZone>
#include <QUrl>

namespace TDC::TestServer {

// Returns the first entry of that name. A missing header and one with an empty value both give an
// empty array; contains() tells them apart.
QByteArray HttpHeaders::value(const QByteArray &name) const
{
    for (const auto &entry : _entries) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            return entry.second;
        }
    }
    return {};
}

bool HttpHeaders::contains(const QByteArray &name) const
{
    return std::any_of(_entries.cbegin(), _entries.cend(),
        [&](const Entry &entry) { return entry.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// Drops all entries of that name first, so exactly one remains, now at the end of the list. add()
// keeps duplicates.
void HttpHeaders::set(const QByteArray &name, const QByteArray &value)
{
    remove(name);
    add(name, value);
}

void HttpHeaders::add(const QByteArray &name, const QByteArray &value)
{
    _entries.append({ name, value });
}

void HttpHeaders::remove(const QByteArray &name)
{
    _entries.removeIf([&](const Entry &entry) { return entry.first.compare(name, Qt::CaseInsensitive) == 0; });
}

QString HttpRequest::path() const
{
    QString result = QLatin1Char('/') + segments.join(QLatin1Char('/'));
    // The root has no segments and is already "/"; without the second check its trailing slash
    // would make it "//".
    if (trailingSlash && !segments.isEmpty()) {
        result += QLatin1Char('/');
    }
    return result;
}

// Compares whole segments, so "/remote.php/davx" does not match the prefix remote.php, dav. An
// empty prefix matches any request.
bool HttpRequest::hasPrefix(const QStringList &prefix) const
{
    return segments.size() >= prefix.size() && segments.mid(0, prefix.size()) == prefix;
}

bool HttpRequest::keepAlive() const
{
    const QByteArray connection = headers.value("Connection").toLower();
    // HTTP/1.0 closes unless keep-alive is asked for; other versions stay open unless the header
    // says close.
    if (version == "HTTP/1.0") {
        return connection.contains("keep-alive");
    }
    return !connection.contains("close");
}

void HttpRequest::setTarget(const QByteArray &rawTarget)
{
    target = rawTarget;
    QByteArray pathPart = rawTarget;
    if (pathPart.startsWith("http://") || pathPart.startsWith("https://")) {
        const qsizetype hostStart = pathPart.indexOf("//") + 2;
        const qsizetype pathStart = pathPart.indexOf('/', hostStart);
        pathPart = pathStart < 0 ? QByteArray("/") : pathPart.mid(pathStart);
    }
    const qsizetype queryStart = pathPart.indexOf('?');
    if (queryStart >= 0) {
        query = QUrlQuery(QString::fromUtf8(pathPart.mid(queryStart + 1)));
        pathPart.truncate(queryStart);
    }
    // A target such as "*" is marked invalid without running decodePath, so segments and
    // trailingSlash keep their previous values.
    pathValid = pathPart.startsWith('/') && decodePath(pathPart, &segments, &trailingSlash);
}

void HttpRequest::addFormParameters()
{
    constexpr qint64 largestForm = 4 * 1024 * 1024;
    // The size limit bounds what bodyBytes loads into memory; a form of exactly 4 MiB is still
    // read.
    if (!headers.value("Content-Type").toLower().startsWith("application/x-www-form-urlencoded")
        || bodySize > largestForm) {
        return;
    }
    const QHash<QString, QString> fields = formFields(bodyBytes(*this));
    for (auto field = fields.cbegin(); field != fields.cend(); ++field) {
        if (!query.hasQueryItem(field.key())) {
            // QUrlQuery takes encoded text: a field holding the literal "%41" must go in as
            // "%2541", or it would later decode to "A".
            query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(field.key())),
                               QString::fromLatin1(QUrl::toPercentEncoding(field.value())));
        }
    }
}

HttpResponse HttpResponse::empty(int status)
{
    HttpResponse response;
    response.status = status;
    return response;
}

HttpResponse HttpResponse::withBody(int status, const QByteArray &body, const QByteArray &contentType)
{
    HttpResponse response;
    response.status = status;
    response.body = body;
    response.headers.set("Content-Type", contentType);
    return response;
}

HttpResponse HttpResponse::xml(int status, const QByteArray &body)
{
    return withBody(status, body, "application/xml; charset=utf-8");
}

HttpResponse HttpResponse::json(int status, const QByteArray &body)
{
    return withBody(status, body, "application/json; charset=utf-8");
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 207:
        return "Multi-Status";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 507:
        return "Insufficient Storage";
    default:
        return "Status";
    }
}

QByteArray httpDate(qint64 secondsSinceEpoch)
{
    const QDateTime time = QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::UTC);
    // The C locale keeps day and month names English on any system; 0 gives "Thu, 01 Jan 1970
    // 00:00:00 GMT".
    return QLocale::c().toString(time, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
}

// Empty parts are dropped, so "/a//b/" gives a and b. On false, segments still holds the parts
// before the refused one.
bool splitDecodedPath(const QString &path, QStringList *segments)
{
    segments->clear();
    for (const QString &segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String(".") || segment == QLatin1String("..") || segment.contains(QChar(0))) {
            return false;
        }
        segments->append(segment);
    }
    return true;
}

bool decodePath(const QByteArray &encodedPath, QStringList *segments, bool *trailingSlash)
{
    segments->clear();
    *trailingSlash = encodedPath.endsWith('/');
    // Splitting comes before decoding: "/a%20b//c/" gives "a b" and "c", while "a%2Fb" stays one
    // piece whose decoded slash is then refused.
    for (const QByteArray &raw : encodedPath.split('/')) {
        if (raw.isEmpty()) {
            continue;
        }
        const QByteArray decoded = QByteArray::fromPercentEncoding(raw);
        // Tested on the decoded bytes, so "%2e%2e" is caught as "..".
        if (decoded.contains('/') || decoded.contains('\0') || decoded == "." || decoded == "..") {
            return false;
        }
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString text = utf8.decode(decoded);
        if (utf8.hasError()) {
            return false;
        }
        segments->append(text);
    }
    return true;
}

// Encodes each segment by itself, so a slash inside one becomes "%2F": "a b" and "c" give
// "/a%20b/c". No trailing slash is kept, and an empty list gives "/".
QByteArray encodePathSegments(const QStringList &segments)
{
    QByteArray result;
    for (const QString &segment : segments) {
        result += '/' + QUrl::toPercentEncoding(segment);
    }
    return result.isEmpty() ? QByteArray("/") : result;
}

QHash<QString, QString> formFields(const QByteArray &body)
{
    QHash<QString, QString> fields;
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        const auto decode = [](QByteArray text) {
            // "+" is replaced before percent-decoding, so an encoded plus survives: "a%2Bb+c"
            // becomes "a+b c".
            return QString::fromUtf8(QByteArray::fromPercentEncoding(text.replace('+', ' ')));
        };
        if (!pair.isEmpty()) {
            // A repeated name keeps its last value, since insert() replaces.
            fields.insert(decode(pair.left(equals)), equals < 0 ? QString() : decode(pair.mid(equals + 1)));
        }
    }
    return fields;
}

// Reads the whole spool file into memory; without one, or when it cannot be opened, the in-memory
// body is returned.
QByteArray bodyBytes(const HttpRequest &request)
{
    QFile spooled(request.bodyFile);
    return !request.bodyFile.isEmpty() && spooled.open(QIODevice::ReadOnly) ? spooled.readAll() : request.body;
}

QString formField(const HttpRequest &request, const QString &name)
{
    return formFields(bodyBytes(request)).value(name);
}

} // namespace TDC::TestServer
