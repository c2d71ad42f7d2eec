#pragma once

#include "filetree.h"
#include "httpmessage.h"

namespace TDC::TestServer {

// What a GET of a file says about the file's checksum in "TD-Checksum".
enum class GetChecksum {
    Stored, // the checksum an upload stored with the file, none when there is none
    Right, // computed from the bytes on disk
    Wrong, // a well-formed checksum of other bytes
    None,
};

// How GET answers, for the download tests; the defaults are the ordinary server's.
struct DownloadBehaviour
{
    bool ignoreRanges = false; // 200 with the whole body, also to a Range request
    GetChecksum checksum = GetChecksum::Stored;
    QByteArray checksumType = "SHA1"; // for Right and Wrong
    bool contentMd5 = false; // "Content-MD5": the hexadecimal MD5 of the bytes
    bool gzip = false; // a whole body in gzip encoding when the request accepts it
};

// The "TD-Conflict" headers of an upload, to be stored with the file and sent on GET.
QList<HttpHeaders::Entry> conflictHeadersOf(const HttpHeaders &headers);

// The checksum, MD5 and conflict headers of a GET of file (its path on disk).
void addDownloadHeaders(
    const DownloadBehaviour &behaviour, const QString &file, const EntryMetadata &meta, HttpHeaders &headers);

// Turns a whole-file answer into a gzip-encoded one when the request accepts gzip. The
// ETag gets the "-gzip" suffix that compressing front ends add.
void gzipBody(const HttpRequest &request, HttpResponse &response);

// PATCH with "X-Recalculate-Hash: TYPE": the checksum of the stored bytes, stored with
// the file and answered in "TD-Checksum".
HttpResponse recalculateChecksum(FileTree &tree, const QStringList &segments, const QByteArray &type);

} // namespace TDC::TestServer
