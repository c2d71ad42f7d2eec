/*
 * Routes a MOVE within the upload area: a ".file" directly inside an upload folder is assembled
 * from that folder's chunks, and other sources take the plain WebDAV move. Assembly lists the
 * chunks under the tree's lock, joins them into a spool file, checks length, checksum and
 * preconditions, and then lets commitFile put the result at the destination. Exits after the join
 * remove the spool file. The upload folder goes only after a commit without error, so a refused
 * MOVE leaves the chunks where they are.
 */
#include "uploadshandler.h"

#include "davxml.h"
#include "ifheader.h"
#include "serverstate.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>

namespace TDC::TestServer {

HttpResponse UploadsHandler::move(HttpRequest &request, const Location &source)
{
    // Two segments mean the upload folder and ".file" inside it, as in {"t1", ".file"}; a ".file"
    // at any other depth is moved like an ordinary entry.
    if (source.segments.size() == 2 && source.segments.last() == QLatin1String(".file")) {
        return assemble(request, source);
    }
    return DavHandler::move(request, source);
}

HttpResponse UploadsHandler::assemble(HttpRequest &request, const Location &source)
{
    Location target;
    if (auto error = locateDestination(request, &target)) {
        return *error;
    }
    if (target.area == Uploads) {
        return davError(403, QStringLiteral("Forbidden"), QStringLiteral("The destination must be a file of the user"));
    }
    FileTree &uploads = *source.tree;
    const QStringList folder = source.segments.mid(0, 1);
    // Keyed by number so that values() yields numeric order: chunk "2" comes before "10", which
    // sorting by name would reverse. Names that are not numbers are skipped, and of two names with
    // the same number, such as "1" and "01", the one listed last stays.
    QMap<qint64, QString> chunks;
    {
        // The lock covers the listing only. The files are joined after its release, so a chunk can
        // disappear in between, which is answered with 409.
        const std::lock_guard lock(uploads.mutex());
        const EntryInfo info = uploads.info(folder);
        if (!info.exists || !info.isDir) {
            return davError(404, QStringLiteral("NotFound"), QStringLiteral("The upload folder does not exist"));
        }
        for (const QString &name : uploads.children(folder)) {
            bool ok = false;
            const qint64 number = name.toLongLong(&ok);
            if (ok) {
                chunks.insert(number, uploads.localPath(folder + QStringList { name }));
            }
        }
    }
    const QString assembled = _state.spoolFile();
    const QByteArray checksum = request.headers.value("TD-Checksum");
    const Assembly assembly = assembleFile(chunks.values(), assembled, checksum);
    if (assembly.failure != Assembly::Failure::None) {
        QFile::remove(assembled);
        return assembly.failure == Assembly::Failure::CannotWrite
            ? davError(507, QStringLiteral("InsufficientStorage"), QStringLiteral("The file cannot be assembled"))
            : davError(409, QStringLiteral("Conflict"), QStringLiteral("A chunk vanished during assembly"));
    }
    const qint64 size = QFileInfo(assembled).size();
    const QByteArray totalLength = request.headers.value("TD-Total-Length");
    // The header is optional. With "30" announced and two chunks of 10 bytes the answer is 400,
    // naming 30 and 20; text that is not a number counts as 0.
    if (!totalLength.isEmpty() && totalLength.toLongLong() != size) {
        QFile::remove(assembled);
        return davError(400, QStringLiteral("BadRequest"),
            QStringLiteral("Chunks on server do not sum up to %1 but to %2 bytes")
                .arg(QString::fromLatin1(totalLength))
                .arg(size));
    }
    if (auto error = _state.checksReceivedChecksums() ? checkChecksum(assembled, checksum, assembly.checksum) : std::nullopt) {
        QFile::remove(assembled);
        return *error;
    }
    // The ETag condition of the destination comes in the If header: "<url> (["etag"])".
    // Like a lock token, it counts only untagged or tagged with the destination's URL.
    const QByteArray ifHeader = ifListsFor(request.headers.value("If"),
        QUrl::fromPercentEncoding(target.hrefBase) + QLatin1Char('/') + target.segments.join(QLatin1Char('/')));
    // Captures what stands between "([" and "])", quotes included: (["abc"]) gives "abc" with its
    // quotes, the form an If-Match header has.
    static const QRegularExpression etagCondition(QStringLiteral("\\(\\[([^\\]]*)\\]\\)"));
    const auto match = etagCondition.match(QString::fromUtf8(ifHeader));

    // "Overwrite: F", as on any MOVE, or the "If-None-Match: *" of a PUT keeps a file that
    // exists at the destination.
    const std::optional<bool> overwrite = overwriteAllowed(request.headers.value("Overwrite"));
    if (!overwrite) {
        QFile::remove(assembled);
        return davError(
            400, QStringLiteral("BadRequest"), QStringLiteral("The HTTP Overwrite header should be either T or F"));
    }

    CommitOptions options;
    // An ETag in the If header wins over If-Match, which is read only when the pattern found
    // nothing.
    options.ifMatch = match.hasMatch() ? match.captured(1).toUtf8() : request.headers.value("If-Match");
    options.ifNoneMatch = request.headers.value("If-None-Match");
    options.overwrite = *overwrite;
    options.ifHeader = ifHeader;
    options.mtime = parseMtime(request.headers.value("X-TD-Mtime"));
    options.checksumHeader = _state.storedChecksum(checksum);
    options.user = request.user;
    options.quota = _state.user(request.user)->quota;
    const CommitResult result = commitFile(*target.tree, assembled, target.segments, options);
    QFile::remove(assembled);
    if (!result.error) {
        // The entries and the directory go under one lock, so nobody holding that lock sees the
        // one without the other.
        const std::lock_guard lock(uploads.mutex());
        uploads.forgetSubtree(folder);
        QDir(uploads.localPath(folder)).removeRecursively();
    }
    return committed(request, result, true);
}

} // namespace TDC::TestServer
