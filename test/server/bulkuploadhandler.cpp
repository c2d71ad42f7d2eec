/*
 * Takes many files in one multipart POST and reports on each of them in one JSON object. handle()
 * maps the spooled body into memory, walks from delimiter to delimiter and hands the content of
 * each part to storeFile(), unless a scripted rule for that path says to fail or omit it.
 * storeFile() checks the headers, writes the bytes to a spool file and commits that to the user's
 * files. A file that cannot be stored gets an error member and the walk goes on, whereas a
 * malformed body ends the whole request with an error.
 */
#include "bulkuploadhandler.h"

#include "davoperations.h"
#include "davxml.h"
#include "serverstate.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>

namespace TDC::TestServer {

namespace {
const QStringList bulkPath { QStringLiteral("remote.php"), QStringLiteral("dav"), QStringLiteral("bulk") };

QJsonObject failure(const QString &message)
{
    return { { QStringLiteral("error"), true }, { QStringLiteral("message"), message } };
}

QByteArray boundaryOf(const QByteArray &contentType)
{
    // The quotes are optional: boundary=abc and boundary="abc"; type=x both give abc. Without a
    // match the result is empty, which handle() refuses.
    static const QRegularExpression pattern(QStringLiteral("boundary=\"?([^\";]+)\"?"));
    const auto match = pattern.match(QString::fromLatin1(contentType));
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

// The member of a stored file as the rule wants it.
QJsonObject reshaped(QJsonObject member, const BulkReplyRule &rule)
{
    // A member without "error" counts as failed too; only stored files are reshaped.
    if (member.value(QStringLiteral("error")).toBool(true)) {
        return member;
    }
    if (!rule.etagKey.isEmpty()) {
        // Read before the removal, since etagKey may itself be "TD-ETag" or "etag". The dropped
        // keys come last, so they can also take away the key inserted here.
        const QJsonValue etag = member.value(QStringLiteral("TD-ETag"));
        member.remove(QStringLiteral("TD-ETag"));
        member.remove(QStringLiteral("etag"));
        member.insert(rule.etagKey, etag);
    }
    for (const QString &key : rule.dropKeys) {
        member.remove(key);
    }
    return member;
}

// Finds needle in [data, data + size) from offset; -1 when absent.
qint64 find(const char *data, qint64 size, const QByteArray &needle, qint64 from)
{
    // Searches a view, so the body is not copied. The offset found is relative to the view and is
    // shifted back to the start of the data; from must not exceed size.
    const QByteArrayView haystack(data + from, size - from);
    const qsizetype at = haystack.indexOf(needle);
    return at < 0 ? -1 : from + at;
}
} // namespace

bool BulkUploadHandler::accepts(const HttpRequest &request) const
{
    return request.segments == bulkPath;
}

HttpResponse BulkUploadHandler::handle(HttpRequest &request)
{
    if (request.method != "POST") {
        return davError(405, QStringLiteral("MethodNotAllowed"), QStringLiteral("Bulk uploads are POST requests"));
    }
    const QByteArray contentType = request.headers.value("Content-Type");
    const QByteArray boundary = boundaryOf(contentType);
    if (!contentType.startsWith("multipart/related") || boundary.isEmpty()) {
        return davError(400, QStringLiteral("BadRequest"), QStringLiteral("A multipart/related body is required"));
    }
    QFile body(request.bodyFile);
    if (!body.open(QIODevice::ReadOnly)) {
        return davError(400, QStringLiteral("BadRequest"), QStringLiteral("The body cannot be read"));
    }
    const qint64 size = body.size();
    // An empty file cannot be mapped, so it gets an empty string instead, and a null pointer then
    // means that mapping failed. The mapping ends with body, so pointers into it must not outlive
    // this call.
    const char *data = size > 0 ? reinterpret_cast<const char *>(body.map(0, size)) : "";
    if (!data) {
        return davError(500, QStringLiteral("ServiceUnavailable"), QStringLiteral("The body cannot be mapped"));
    }
    const QByteArray delimiter = "--" + boundary;
    QJsonObject results;
    // Whatever precedes the first delimiter is skipped. A body without any delimiter gives an
    // empty JSON object.
    qint64 position = find(data, size, delimiter, 0);
    while (position >= 0) {
        position += delimiter.size();
        if (size - position >= 2 && data[position] == '-' && data[position + 1] == '-') {
            break; // the closing delimiter
        }
        // The first line break ends the delimiter's own line; the headers start after it and run
        // up to the blank line.
        const qint64 headStart = find(data, size, "\r\n", position);
        const qint64 headEnd = headStart < 0 ? -1 : find(data, size, "\r\n\r\n", headStart);
        if (headEnd < 0) {
            return davError(400, QStringLiteral("BadRequest"), QStringLiteral("A part has no end of its headers"));
        }
        HttpHeaders headers;
        const QByteArray headText(data + headStart + 2, headEnd - headStart - 2);
        // Splitting at the line feed leaves a carriage return at the end of each line, which
        // trimmed() removes. Lines without a name before the colon are ignored.
        for (const QByteArray &line : headText.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) {
                headers.add(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
            }
        }
        const qint64 contentStart = headEnd + 4;
        qint64 contentEnd = find(data, size, "\r\n" + delimiter, contentStart);
        // A stated length wins over the search, so a file that happens to contain the delimiter is
        // stored whole. qMin() stops a length that is too large at the end of the body.
        if (headers.contains("Content-Length")) {
            contentEnd = qMin(size, contentStart + headers.value("Content-Length").toLongLong());
        }
        if (contentEnd < 0) {
            return davError(400, QStringLiteral("BadRequest"), QStringLiteral("A part has no end"));
        }
        const QString path = QString::fromUtf8(headers.value("X-File-Path"));
        // Asked once per part, as a rule may apply only a limited number of times.
        const auto rule = _state.takeBulkReplyRule(path);
        if (!rule || rule->action == BulkReplyRule::Store) {
            const QJsonObject member = storeFile(request, headers, data + contentStart, contentEnd - contentStart);
            // Results are keyed by path, so a later part with the same path replaces the earlier
            // report. With Omit neither branch runs and the path is missing from the answer.
            results.insert(path, rule ? reshaped(member, *rule) : member);
        } else if (rule->action == BulkReplyRule::Fail) {
            results.insert(path, failure(rule->message));
        }
        // Continues from the end of the content and not from its start, so that a delimiter inside
        // the file does not begin a new part.
        position = find(data, size, delimiter, contentEnd);
    }
    // The status is 200 even if files failed; the client has to look at each member's "error".
    return HttpResponse::json(200, QJsonDocument(results).toJson(QJsonDocument::Compact));
}

QJsonObject BulkUploadHandler::storeFile(
    const HttpRequest &request, const HttpHeaders &headers, const char *data, qint64 size)
{
    QStringList segments;
    // Path and time are checked before anything is written, so these refusals leave no spool file
    // behind.
    if (headers.value("X-File-Path").isEmpty()
        || !splitDecodedPath(QString::fromUtf8(headers.value("X-File-Path")), &segments) || segments.isEmpty()) {
        return failure(QStringLiteral("Invalid X-File-Path"));
    }
    const auto mtime = parseMtime(headers.value("X-File-Mtime"));
    if (!mtime) {
        return failure(QStringLiteral("Invalid X-File-Mtime header"));
    }
    const QString spool = _state.spoolFile();
    {
        // The inner block closes the file, and so flushes it, before the checksum and the commit
        // read it by name.
        QFile file(spool);
        if (!file.open(QIODevice::WriteOnly) || file.write(data, size) != size) {
            QFile::remove(spool);
            return failure(QStringLiteral("The file cannot be stored"));
        }
    }
    const QByteArray md5 = headers.value("X-File-MD5");
    const QByteArray checksum = headers.value("TD-Checksum");
    // A true result of checkChecksum() means a mismatch. The MD5 header carries the bare digest,
    // so the algorithm's name is put in front; it is compared only if sent.
    if (_state.checksReceivedChecksums()
        && ((!md5.isEmpty() && checkChecksum(spool, "MD5:" + md5)) || checkChecksum(spool, checksum))) {
        QFile::remove(spool);
        return failure(QStringLiteral("The computed checksum does not match the one received from the client."));
    }
    CommitOptions options;
    // The conditions come from the part's own headers, not from the request's, so each file can
    // have its own.
    options.ifMatch = headers.value("If-Match");
    options.ifNoneMatch = headers.value("If-None-Match");
    options.mtime = mtime;
    options.checksumHeader = _state.storedChecksum(checksum);
    options.user = request.user;
    // Requires that the requesting user has an account in _state.
    options.quota = _state.user(request.user)->quota;
    const CommitResult result = commitFile(*_state.files(request.user), spool, segments, options);
    // Removed before the result is looked at, so that a refused commit cleans up as well.
    QFile::remove(spool);
    if (result.error) {
        return failure(result.error->errorMessage);
    }
    // The same quoted ETag goes under two keys, and the file id likewise; a rule's etagKey reduces
    // the ETag to one.
    const QString etag = QString::fromLatin1(quoted(result.etag));
    QJsonObject member { { QStringLiteral("error"), false }, { QStringLiteral("TD-ETag"), etag },
        { QStringLiteral("etag"), etag }, { QStringLiteral("TD-FileID"), result.fileId },
        { QStringLiteral("fileid"), result.fileId }, { QStringLiteral("permissions"), QStringLiteral("RGDNVW") } };
    // Reported only if the time was really taken over; otherwise the key is absent.
    if (result.mtimeAccepted) {
        member.insert(QStringLiteral("X-TD-MTime"), QStringLiteral("accepted"));
    }
    return member;
}

} // namespace TDC::TestServer
