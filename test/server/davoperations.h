#pragma once

#include "filetree.h"
#include "httpmessage.h"

#include <memory>
#include <optional>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace TDC::TestServer {

// The checksum of bytes as they come, for the types of checksum headers: MD5, SHA1, SHA256,
// SHA3-256, ADLER32 (any case). An unknown type is not valid and checks nothing.
class StreamingChecksum
{
public:
    explicit StreamingChecksum(const QByteArray &type);
    ~StreamingChecksum();
    StreamingChecksum(const StreamingChecksum &) = delete;
    StreamingChecksum &operator=(const StreamingChecksum &) = delete;

    bool isValid() const { return _context || _adler; }
    void add(const char *data, qsizetype size);
    // The lower-case hexadecimal checksum of everything added; ends the stream.
    QByteArray hex();

private:
    EVP_MD_CTX *_context = nullptr;
    std::optional<unsigned long> _adler;
};

// The hexadecimal checksum of a file; empty for an unknown type or an unreadable file.
QByteArray fileChecksum(const QString &path, const QByteArray &type);

// Chunks put together: the files of parts written one after the other into target.
struct Assembly
{
    enum class Failure { None, CannotWrite, CannotReadPart };
    Failure failure = Failure::None;
    // "TYPE:checksum" of what was written, of the type of the header given; empty when that
    // type is unknown.
    QByteArray checksum;
};
// Assembles target from parts, computing the checksum of the header's type on the way, so
// that checking it does not read the assembled file again.
Assembly assembleFile(const QStringList &parts, const QString &target, const QByteArray &checksumHeader);

// A 400 answer when the file does not match the "TYPE:checksum" header; headers of
// unknown types are accepted as they are. bodyChecksum is the "TYPE:checksum" the
// connection computed while it received the file; when its type is the header's, the
// file is not read again.
std::optional<HttpResponse> checkChecksum(const QString &path, const QByteArray &header,
                                          const QByteArray &bodyChecksum = {});

// Seconds since the epoch from a modification-time header; nullopt when unusable.
std::optional<qint64> parseMtime(const QByteArray &header);
bool setModificationTime(const QString &path, qint64 seconds);

// True when a lock keeps user from changing the entry. ifHeader is the request's "If"
// header, which carries the token of a token lock.
bool lockBlocks(const LockInfo &lock, const QString &user, const QByteArray &ifHeader);
bool lockExpired(const LockInfo &lock);

// The ETag part of "If-Match" / "If-None-Match" evaluation; an answer when it fails.
std::optional<HttpResponse> checkPreconditions(
    const EntryInfo &entry, const QByteArray &etag, const QByteArray &ifMatch, const QByteArray &ifNoneMatch);
QByteArray quoted(const QByteArray &etag);
// The "Overwrite" header of a MOVE or COPY: absent it means T; nullopt for a value other
// than T or F.
std::optional<bool> overwriteAllowed(const QByteArray &header);
// The 412 of a MOVE or COPY whose destination exists while "Overwrite" is F.
HttpResponse destinationExists();

struct CommitOptions
{
    QByteArray ifMatch;
    QByteArray ifNoneMatch;
    bool overwrite = true; // false: an existing file fails with 412, as on a MOVE with "Overwrite: F"
    QByteArray ifHeader;
    std::optional<qint64> mtime;
    QByteArray checksumHeader; // already checked against the content
    QList<QPair<QByteArray, QByteArray>> conflictHeaders; // stored with the file
    qint64 expectedSize = -1; // the announced total length, -1 when none was announced
    qint64 quota = -1; // bytes the tree may hold; negative for no limit
    QString user;
};

struct CommitResult
{
    std::optional<HttpResponse> error;
    bool created = false;
    QByteArray etag;
    QString fileId;
    bool mtimeAccepted = false;
};

// Moves a finished upload (a complete file on the same file system) into place: the
// checks of a PUT (parent folder, locks, preconditions, size, quota), the atomic rename over
// the old file, the modification time, and the metadata (the file id of a replaced file
// is kept, the checksum recorded).
CommitResult commitFile(
    FileTree &tree, const QString &sourceFile, const QStringList &target, const CommitOptions &options);

} // namespace TDC::TestServer
