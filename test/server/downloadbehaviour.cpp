/*
 * Supplies the parts of a download answer that tests can vary: checksum and conflict headers, gzip
 * encoding and a recalculated checksum. conflictHeadersOf picks the headers to keep from an
 * upload, and addDownloadHeaders sends them again from the file's metadata. gzipBody works on a
 * response that is already built, because it reads the status, body file and ETag set before it.
 */
#include "downloadbehaviour.h"

#include "davoperations.h"
#include "davxml.h"

#include <QFile>

#include <zlib.h>

namespace TDC::TestServer {

namespace {

const QList<QByteArray> conflictHeaderNames { "TD-Conflict", "TD-ConflictInitialBasePath", "TD-ConflictBaseFileId",
    "TD-ConflictBaseMtime", "TD-ConflictBaseEtag" };

QByteArray gzipCompress(const QByteArray &data)
{
    z_stream stream = {};
    // 15 window bits + 16: a gzip header and trailer instead of the zlib ones.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return {};
    }
    // deflateBound gives the worst-case size for this stream's settings, so one deflate call with
    // Z_FINISH can complete without growing the buffer.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

} // namespace

QList<HttpHeaders::Entry> conflictHeadersOf(const HttpHeaders &headers)
{
    QList<HttpHeaders::Entry> result;
    // Without a value of exactly "1" the other conflict headers are ignored, even when the request
    // carries them.
    if (headers.value("TD-Conflict") != "1") {
        return result;
    }
    for (const QByteArray &name : conflictHeaderNames) {
        if (headers.contains(name)) {
            result.append({ name, headers.value(name) });
        }
    }
    return result;
}

void addDownloadHeaders(
    const DownloadBehaviour &behaviour, const QString &file, const EntryMetadata &meta, HttpHeaders &headers)
{
    switch (behaviour.checksum) {
    case GetChecksum::Stored:
        if (!meta.checksums.isEmpty()) {
            headers.set("TD-Checksum", meta.checksums);
        }
        break;
    case GetChecksum::Right:
        headers.set("TD-Checksum", behaviour.checksumType + ':' + fileChecksum(file, behaviour.checksumType));
        break;
    case GetChecksum::Wrong: {
        const QByteArray right = fileChecksum(file, behaviour.checksumType);
        QByteArray wrong(right.size(), '0');
        // The digits are all zeros, of the right length. Should the real checksum be all zeros
        // too, ones are used so that the two still differ.
        if (wrong == right) {
            wrong.fill('1');
        }
        headers.set("TD-Checksum", behaviour.checksumType + ':' + wrong);
        break;
    }
    case GetChecksum::None:
        break;
    }
    if (behaviour.contentMd5) {
        headers.set("Content-MD5", fileChecksum(file, "MD5"));
    }
    for (const auto &header : meta.conflictHeaders) {
        headers.set(header.first, header.second);
    }
}

void gzipBody(const HttpRequest &request, HttpResponse &response)
{
    // A 206 answer stays as it is: its range counts bytes of the plain file, not of a compressed
    // body.
    if (response.status != 200 || response.bodyFile.isEmpty()
        || !request.headers.value("Accept-Encoding").toLower().contains("gzip")) {
        return;
    }
    QFile file(response.bodyFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QByteArray compressed = gzipCompress(file.readAll());
    // Even empty input compresses to a gzip header and trailer, so an empty result means failure.
    // The response has not been touched yet and goes out uncompressed.
    if (compressed.isEmpty()) {
        return;
    }
    response.body = compressed;
    response.bodyFile.clear();
    response.fileLength = 0;
    response.headers.set("Content-Encoding", "gzip");
    response.headers.set("Vary", "Accept-Encoding");
    // Byte offsets into the file no longer fit the encoded body, so the answer stops offering
    // ranges.
    response.headers.remove("Accept-Ranges");
    QByteArray etag = response.headers.value("ETag");
    // The suffix goes inside the closing quote: "abc" becomes "abc-gzip", a tag distinct from the
    // plain body's.
    if (etag.endsWith('"')) {
        etag.insert(etag.size() - 1, "-gzip");
        response.headers.set("ETag", etag);
    }
}

HttpResponse recalculateChecksum(FileTree &tree, const QStringList &segments, const QByteArray &type)
{
    const EntryInfo info = tree.info(segments);
    if (!info.exists || info.isDir) {
        return davError(404, QStringLiteral("NotFound"), QStringLiteral("File not found"));
    }
    const QByteArray checksum = fileChecksum(tree.localPath(segments), type);
    if (checksum.isEmpty()) {
        return davError(400, QStringLiteral("BadRequest"), QStringLiteral("Unsupported checksum type"));
    }
    const QByteArray header = type.toUpper() + ':' + checksum;
    // The signature comes from the info read before hashing, so the stored checksum is tied to the
    // content state seen at the start.
    tree.updateMetadata(segments, [&](EntryMetadata &meta) {
        meta.checksums = header;
        meta.checksumSignature = info.contentSignature;
    });
    HttpResponse response = HttpResponse::empty(200);
    response.headers.set("TD-Checksum", header);
    return response;
}

} // namespace TDC::TestServer
