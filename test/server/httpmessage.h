#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

namespace TDC::TestServer {

// Header fields in the order they came or will be sent; names compare without case.
class HttpHeaders
{
public:
    using Entry = QPair<QByteArray, QByteArray>;

    QByteArray value(const QByteArray &name) const;
    bool contains(const QByteArray &name) const;
    void set(const QByteArray &name, const QByteArray &value);
    void add(const QByteArray &name, const QByteArray &value);
    void remove(const QByteArray &name);
    const QList<Entry> &entries() const { return _entries; }

private:
    QList<Entry> _entries;
};

// One request as the handlers see it: the target already split into decoded
// path segments, the body either in memory or spooled to a file.
struct HttpRequest
{
    QByteArray method;
    QByteArray target;
    QByteArray version;
    HttpHeaders headers;
    QStringList segments; // decoded path segments, never "", "." or ".."
    bool trailingSlash = false;
    bool pathValid = true; // false for "..", encoded slashes, NUL bytes or bad UTF-8
    QUrlQuery query;
    QByteArray body;
    QString bodyFile; // set when the body was spooled to disk
    // "TYPE:checksum" of a spooled body, of the type its "TD-Checksum" header names,
    // computed while it was received; empty when the header names no known type.
    QByteArray bodyChecksum;
    qint64 bodySize = 0;
    QString user; // the authenticated user, empty when none
    QByteArray secret; // the password or app password that authenticated the user

    QString path() const; // "/" + segments joined, with the trailing slash kept
    bool hasPrefix(const QStringList &prefix) const;
    bool keepAlive() const;

    // Parses the request target (origin or absolute form) into segments and query.
    void setTarget(const QByteArray &target);
    // The fields of a form-encoded body count as parameters too, as on the real server
    // (a client's POST without a body of its own sends its query that way); the query's win.
    void addFormParameters();
};

struct HttpResponse
{
    int status = 200;
    HttpHeaders headers;
    QByteArray body;
    QString bodyFile; // streamed from disk when set
    qint64 fileOffset = 0;
    qint64 fileLength = 0;
    bool headOnly = false; // the headers announce a body that is not sent
    QString errorMessage; // the message of an error answer, for the error-string header

    qint64 contentLength() const { return bodyFile.isEmpty() ? body.size() : fileLength; }

    static HttpResponse empty(int status);
    static HttpResponse withBody(int status, const QByteArray &body, const QByteArray &contentType);
    static HttpResponse xml(int status, const QByteArray &body);
    static HttpResponse json(int status, const QByteArray &body);
};

QByteArray reasonPhrase(int status);
QByteArray httpDate(qint64 secondsSinceEpoch);
// Splits a path of decoded text into segments; false when a segment is "." or "..".
bool splitDecodedPath(const QString &path, QStringList *segments);
// Decodes one percent-encoded path; false for encoded slashes, NUL, "." / ".." or bad UTF-8.
bool decodePath(const QByteArray &encodedPath, QStringList *segments, bool *trailingSlash);
QByteArray encodePathSegments(const QStringList &segments);
// The fields of a form body ("application/x-www-form-urlencoded"), decoded; "+" is a blank.
QHash<QString, QString> formFields(const QByteArray &body);
// The request's body, read from its spool file where POST and PUT bodies are.
QByteArray bodyBytes(const HttpRequest &request);
// A field of the request's form body, which POST and PUT bodies bring in a spool file.
QString formField(const HttpRequest &request, const QString &name);

} // namespace TDC::TestServer
