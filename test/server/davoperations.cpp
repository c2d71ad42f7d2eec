/*
 * Checks an uploaded file and puts it in place, together with the checksum, lock and ETag rules
 * this needs. Chunks go through assembleFile, which joins them and yields a "TYPE:checksum" text
 * in the form checkChecksum takes as bodyChecksum, so the bytes are hashed while they are copied.
 * commitFile is the last step: it holds the tree's mutex, applies lockBlocks and
 * checkPreconditions, and then renames the file into the tree. It does not verify the checksum
 * itself, so checkChecksum has to come first. Refusals are returned as finished HttpResponse
 * values, and an empty optional means go on.
 */
#include "davoperations.h"

#include "davxml.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <zlib.h>

namespace TDC::TestServer {

namespace {
// Null for a type OpenSSL does not handle here. ADLER32 is among those, because the constructor of
// StreamingChecksum sends it to zlib before asking. The digests returned are static objects of
// OpenSSL and are not to be freed.
const EVP_MD *digestOf(const QByteArray &type)
{
    const QByteArray upper = type.toUpper();
    if (upper == "MD5") {
        return EVP_md5();
    }
    if (upper == "SHA1") {
        return EVP_sha1();
    }
    if (upper == "SHA256") {
        return EVP_sha256();
    }
    if (upper == "SHA3-256") {
        return EVP_sha3_256();
    }
    return nullptr;
}

struct EntityTag
{
    QByteArray opaque; // between the quotes
    bool weak = false;
};

// The entity tags of an If-Match / If-None-Match list other than "*": each quoted, a weak
// one after "W/". Nothing when the list is malformed (an unquoted tag, say): such a list
// names no version, so it never matches.
QList<EntityTag> entityTags(const QByteArray &header)
{
    QList<EntityTag> tags;
    qsizetype i = 0;
    const auto skipSeparators = [&] {
        while (i < header.size() && (header.at(i) == ' ' || header.at(i) == '\t' || header.at(i) == ',')) {
            ++i;
        }
    };
    // For the header "a", W/"b" the first tag ends at index 2 and i becomes 3. The separators
    // bring it to 5, where W/ marks the next tag weak and moves i on to its opening quote at 7.
    for (skipSeparators(); i < header.size(); skipSeparators()) {
        EntityTag tag;
        if (header.mid(i, 2) == "W/") {
            tag.weak = true;
            i += 2;
        }
        if (i >= header.size() || header.at(i) != '"') {
            return {};
        }
        const qsizetype end = header.indexOf('"', i + 1);
        if (end < 0) {
            return {};
        }
        tag.opaque = header.mid(i + 1, end - i - 1);
        i = end + 1;
        // Two tags need a separator between them, so "a""b" makes the whole list malformed.
        if (i < header.size() && header.at(i) != ',' && header.at(i) != ' ' && header.at(i) != '\t') {
            return {};
        }
        tags.append(tag);
    }
    return tags;
}

// Whether the list names the entry's current (strong) ETag. If-Match compares strongly: a
// weak tag never matches; If-None-Match compares weakly.
bool listMatches(const QByteArray &header, const QByteArray &etag, bool strong)
{
    // The star matches without looking at the ETag. Whether the entry exists at all is for the
    // caller to test, as checkPreconditions does.
    if (header.trimmed() == "*") {
        return true;
    }
    const QList<EntityTag> tags = entityTags(header);
    return std::any_of(tags.cbegin(), tags.cend(),
        [&](const EntityTag &tag) { return tag.opaque == etag && !(strong && tag.weak); });
}
} // namespace

StreamingChecksum::StreamingChecksum(const QByteArray &type)
{
    if (type.toUpper() == "ADLER32") {
        // This call returns Adler-32's start value, 1. From here on it is the presence of _adler,
        // not its value, that selects the zlib path in add, hex and isValid.
        _adler = adler32(0, nullptr, 0);
        return;
    }
    const EVP_MD *digest = digestOf(type);
    if (!digest) {
        return;
    }
    _context = EVP_MD_CTX_new();
    // A context that could not be initialised is dropped, so that isValid reports false instead of
    // offering a stream that cannot hash.
    if (_context && EVP_DigestInit_ex(_context, digest, nullptr) != 1) {
        EVP_MD_CTX_free(_context);
        _context = nullptr;
    }
}

StreamingChecksum::~StreamingChecksum()
{
    EVP_MD_CTX_free(_context);
}

void StreamingChecksum::add(const char *data, qsizetype size)
{
    if (_adler) {
        // zlib takes the length as a uInt, which can be narrower than qsizetype, so the data goes
        // in by parts of at most 1 GiB. A block of 2.5 GiB takes three passes.
        while (size > 0) {
            const auto part = uInt(std::min<qsizetype>(size, 1 << 30));
            _adler = adler32(*_adler, reinterpret_cast<const Bytef *>(data), part);
            data += part;
            size -= part;
        }
    } else if (_context) {
        EVP_DigestUpdate(_context, data, size_t(size));
    }
}

QByteArray StreamingChecksum::hex()
{
    // ADLER32 is printed as a plain number without leading zeros, while a digest has two digits
    // for each of its bytes.
    if (_adler) {
        return QByteArray::number(qulonglong(*_adler), 16);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!_context || EVP_DigestFinal_ex(_context, digest, &length) != 1) {
        return {};
    }
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

QByteArray fileChecksum(const QString &path, const QByteArray &type)
{
    QFile file(path);
    StreamingChecksum checksum(type);
    if (!checksum.isValid() || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray block(1 << 20, Qt::Uninitialized);
    // Reading in blocks of 1 MiB keeps memory use constant whatever the size of the file.
    for (qint64 read; (read = file.read(block.data(), block.size())) > 0;) {
        checksum.add(block.constData(), read);
    }
    return checksum.hex();
}

// The parts are written in the order of the list, so the caller has to sort them. An existing
// target is truncated. The first failure ends the work at once, leaves what was written so far in
// target and leaves checksum empty.
Assembly assembleFile(const QStringList &parts, const QString &target, const QByteArray &checksumHeader)
{
    Assembly assembly;
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        assembly.failure = Assembly::Failure::CannotWrite;
        return assembly;
    }
    // Without a colon indexOf gives -1 and left returns an empty type. The stream is then not
    // valid, add does nothing, and the parts are simply joined.
    const QByteArray type = checksumHeader.left(checksumHeader.indexOf(':'));
    StreamingChecksum checksum(type);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (const QString &path : parts) {
        QFile part(path);
        if (!part.open(QIODevice::ReadOnly)) {
            assembly.failure = Assembly::Failure::CannotReadPart;
            return assembly;
        }
        for (qint64 read; (read = part.read(block.data(), block.size())) > 0;) {
            if (out.write(block.constData(), read) != read) {
                assembly.failure = Assembly::Failure::CannotWrite;
                return assembly;
            }
            checksum.add(block.constData(), read);
        }
    }
    if (checksum.isValid()) {
        // The type keeps the header's spelling, "sha1" staying "sha1"; checkChecksum compares
        // types without regard to case.
        assembly.checksum = type + ':' + checksum.hex();
    }
    return assembly;
}

std::optional<HttpResponse> checkChecksum(const QString &path, const QByteArray &header,
                                          const QByteArray &bodyChecksum)
{
    const qsizetype colon = header.indexOf(':');
    // A header without a colon, or with nothing before it, names no type and is accepted like one
    // of an unknown type.
    if (header.isEmpty() || colon <= 0) {
        return std::nullopt;
    }
    const QByteArray type = header.left(colon);
    // The expected value is lowered to match what hex produces. A bodyChecksum is compared as it
    // comes, so its digits have to be lower case already: header "SHA1:AB12" agrees with
    // "sha1:ab12".
    const QByteArray expected = header.mid(colon + 1).trimmed().toLower();
    const qsizetype knownColon = bodyChecksum.indexOf(':');
    const bool known = knownColon > 0 && bodyChecksum.left(knownColon).toUpper() == type.toUpper();
    const QByteArray actual = known ? bodyChecksum.mid(knownColon + 1) : fileChecksum(path, type);
    if (actual.isEmpty() || actual == expected) {
        return std::nullopt;
    }
    return davError(400, QStringLiteral("BadRequest"),
        QStringLiteral("The computed checksum does not match the one received from the client."));
}

std::optional<qint64> parseMtime(const QByteArray &header)
{
    bool ok = false;
    // Parsing as a double admits fractional seconds, which are cut off below: "1700000000.75"
    // gives 1700000000. Zero and negative times count as unusable.
    const double value = header.trimmed().toDouble(&ok);
    if (!ok || value <= 0) {
        return std::nullopt;
    }
    return qint64(value);
}

bool setModificationTime(const QString &path, qint64 seconds)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is. With AT_SYMLINK_NOFOLLOW a symbolic link gets
    // the time itself, not the file it points to.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = seconds;
    times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool lockExpired(const LockInfo &lock)
{
    // A timeout of zero or less means the lock does not expire. One taken at 1000 for 60 seconds
    // still holds at 1060 and is expired at 1061.
    return lock.timeout > 0 && lock.time + lock.timeout < QDateTime::currentSecsSinceEpoch();
}

bool lockBlocks(const LockInfo &lock, const QString &user, const QByteArray &ifHeader)
{
    if (!lock.locked || lockExpired(lock)) {
        return false;
    }
    switch (lock.ownerType) {
    case 2:
        // Whoever asks, the owner included, has to present the token. The test for an empty token
        // is needed because contains is true for an empty string, which would let every request
        // through.
        return lock.token.isEmpty() || !ifHeader.contains(lock.token.toUtf8());
    case 1:
        return true; // an application holds the file
    default:
        // A lock of any other type stops other users but lets its owner write.
        return lock.owner != user;
    }
}

QByteArray quoted(const QByteArray &etag)
{
    return '"' + etag + '"';
}

std::optional<bool> overwriteAllowed(const QByteArray &header)
{
    const QByteArray value = header.trimmed().toUpper();
    if (value.isEmpty() || value == "T") {
        return true;
    }
    if (value == "F") {
        return false;
    }
    return std::nullopt;
}

HttpResponse destinationExists()
{
    return davError(412, QStringLiteral("PreconditionFailed"),
        QStringLiteral("The destination node already exists, and the overwrite header is set to false"));
}

// An empty header text counts as not sent. If-Match is judged first, and both conditions have to
// hold when both are given.
std::optional<HttpResponse> checkPreconditions(
    const EntryInfo &entry, const QByteArray &etag, const QByteArray &ifMatch, const QByteArray &ifNoneMatch)
{
    const auto failed = [] {
        return davError(412, QStringLiteral("PreconditionFailed"),
            QStringLiteral("An If-Match header was specified, but none of the specified ETags matched."));
    };
    if (!ifMatch.isEmpty()) {
        // A missing entry fails every If-Match, even the star that listMatches would accept.
        if (!entry.exists) {
            return failed();
        }
        if (!listMatches(ifMatch, etag, true)) {
            return failed();
        }
    }
    // A missing entry satisfies If-None-Match, so the star lets a client create a file without
    // replacing one.
    if (!ifNoneMatch.isEmpty() && entry.exists && listMatches(ifNoneMatch, etag, false)) {
        return davError(412, QStringLiteral("PreconditionFailed"),
            QStringLiteral("An If-None-Match header was specified, but the ETag matched (or * was specified)."));
    }
    return std::nullopt;
}

// Until the rename succeeds neither the tree nor sourceFile is changed, so a refused commit leaves
// the upload where it was. Afterwards sourceFile no longer exists under its old name. When error
// is set, the other fields of the result keep their defaults.
CommitResult commitFile(
    FileTree &tree, const QString &sourceFile, const QStringList &target, const CommitOptions &options)
{
    CommitResult result;
    // Held to the end, so that users of the same mutex cannot change the target between the
    // checks, the rename and the metadata update.
    const std::lock_guard lock(tree.mutex());
    if (target.isEmpty()) {
        result.error
            = davError(405, QStringLiteral("MethodNotAllowed"), QStringLiteral("Cannot replace the root folder"));
        return result;
    }
    // For a target of one segment the parent is the empty list, which stands for the root. The
    // test above keeps the length here from becoming negative.
    const EntryInfo parent = tree.info(target.mid(0, target.size() - 1));
    if (!parent.exists || !parent.isDir) {
        result.error = davError(
            409, QStringLiteral("Conflict"), QStringLiteral("Files can only be created as children of collections"));
        return result;
    }
    if (!tree.isContained(target)) {
        result.error = davError(403, QStringLiteral("Forbidden"), QStringLiteral("The path leaves the user's folder"));
        return result;
    }
    const EntryInfo existing = tree.info(target);
    if (existing.isDir) {
        result.error = davError(409, QStringLiteral("Conflict"), QStringLiteral("A folder exists at this path"));
        return result;
    }
    if (existing.exists) {
        if (lockBlocks(tree.metadata(target).lock, options.user, options.ifHeader)) {
            result.error = davError(423, QStringLiteral("Locked"), QStringLiteral("The file is locked"));
            return result;
        }
    }
    result.error = checkPreconditions(
        existing, existing.exists ? tree.etag(target) : QByteArray(), options.ifMatch, options.ifNoneMatch);
    // A failed precondition takes precedence over the overwrite rule; both answer 412 but with
    // different messages.
    if (!result.error && existing.exists && !options.overwrite) {
        result.error = destinationExists();
    }
    if (result.error) {
        return result;
    }
    const qint64 size = QFileInfo(sourceFile).size();
    if (options.expectedSize >= 0 && size != options.expectedSize) {
        result.error = davError(400, QStringLiteral("BadRequest"),
            QStringLiteral("Expected filesize of %1 bytes but read and wrote %2 bytes")
                .arg(options.expectedSize)
                .arg(size));
        return result;
    }
    // The file being replaced gives its space back. With 90 bytes in the tree, 30 of them in the
    // old file, a new one of 35 makes 95 and fits a quota of 100.
    if (options.quota >= 0 && tree.summary({}).size - existing.size + size > options.quota) {
        result.error = davError(507, QStringLiteral("InsufficientStorage"),
            QStringLiteral("Insufficient space in %1, %2 required").arg(target.join(QLatin1Char('/'))).arg(size));
        return result;
    }
    const QString path = tree.localPath(target);
    // Within one file system rename swaps the file in a single step, so a reader opening the path
    // finds the old content or the new, not a mixture. Across file systems it fails and ends in
    // the 507 below.
    if (std::rename(QFile::encodeName(sourceFile).constData(), QFile::encodeName(path).constData()) != 0) {
        result.error
            = davError(507, QStringLiteral("InsufficientStorage"), QStringLiteral("The file cannot be stored"));
        return result;
    }
    // A time that cannot be set does not fail the commit. mtimeAccepted stays false then, as it
    // does when no time was given.
    if (options.mtime) {
        result.mtimeAccepted = setModificationTime(path, *options.mtime);
    }
    // existing was read before the rename, so its key is still that of the replaced file. This has
    // to precede updateMetadata below, whose new checksum and conflict headers then replace the
    // inherited ones.
    if (existing.exists) {
        tree.inheritMetadata(existing.key, target);
    }
    const QByteArray checksum = options.checksumHeader;
    // Read after the rename and the time change, so that the signature stored beside the checksum
    // describes the file as it now stands.
    const QByteArray signature = tree.info(target).contentSignature;
    tree.updateMetadata(target, [&](EntryMetadata &meta) {
        meta.checksums = checksum;
        meta.checksumSignature = signature;
        meta.conflictHeaders = options.conflictHeaders;
    });
    result.created = !existing.exists;
    result.etag = tree.etag(target);
    result.fileId = tree.fileIdText(tree.metadata(target).fileId);
    return result;
}

} // namespace TDC::TestServer
