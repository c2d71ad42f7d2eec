/*
 * Looks entries up on disk with statx at each request and joins the result with metadata held in
 * memory. Path segments become a local path, the path becomes an EntryInfo, and its inode key
 * finds the metadata record. Summaries walk a folder depth first and hash signatures and salts
 * into ETags, so code that changes a salt must also drop the kept summaries. The recursive mutex
 * guards the metadata and summary tables and lets locked methods call one another.
 */
#include "filetree.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

namespace TDC::TestServer {

namespace {
qint64 nanoseconds(const struct statx_timestamp &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The bytes are copied in the machine's own order, so keys and signatures compare well within one
// run but are no portable format.
template <typename T> void appendRaw(QByteArray *target, T value)
{
    target->append(reinterpret_cast<const char *>(&value), sizeof(value));
}
} // namespace

FileTree::FileTree(const QString &root, QAtomicInteger<qint64> *idCounter)
    : _root(QDir::cleanPath(root))
    , _idCounter(idCounter)
{
    QDir().mkpath(_root);
    // The folder has to exist by now: canonicalFilePath() gives an empty string for a missing
    // path, and isContained() compares against this value.
    _canonicalRoot = QFileInfo(_root).canonicalFilePath();
}

QString FileTree::localPath(const QStringList &segments) const
{
    return segments.isEmpty() ? _root : _root + QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

bool FileTree::isContained(const QStringList &segments) const
{
    // The deepest existing folder on the way must resolve to a place inside the root. A request
    // of another client may move or delete it between the two looks: the walk is then made again
    // from what exists now, as the path is not outside the root but gone.
    QStringList existing = segments;
    for (;;) {
        // With a/b/c requested and just a on disk, this stops at a, so a path still to be created
        // is judged by the folder it would go into.
        while (!existing.isEmpty() && !QFileInfo::exists(localPath(existing))) {
            existing.removeLast();
        }
        const QFileInfo deepest(localPath(existing));
        if (deepest.isSymLink()) {
            return false;
        }
        const QString canonical = deepest.canonicalFilePath();
        if (canonical.isEmpty() && !existing.isEmpty()) {
            existing.removeLast();
            continue;
        }
        // The added slash keeps out siblings that share a prefix: for the root /srv/t, /srv/t/a
        // passes and /srv/t2 does not.
        return canonical == _canonicalRoot || canonical.startsWith(_canonicalRoot + QLatin1Char('/'));
    }
}

EntryInfo FileTree::statPath(const QString &path)
{
    return statAt(AT_FDCWD, QFile::encodeName(path).constData());
}

EntryInfo FileTree::statAt(int dirFd, const char *name)
{
    EntryInfo result;
    struct statx stx
    {
    };
    // On failure the result keeps exists false and an empty key, which the callers treat as no
    // such entry.
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
        return result;
    }
    if (!S_ISDIR(stx.stx_mode) && !S_ISREG(stx.stx_mode)) {
        return result; // links, sockets and devices are not served
    }
    result.exists = true;
    result.isDir = S_ISDIR(stx.stx_mode);
    result.size = result.isDir ? 0 : qint64(stx.stx_size);
    result.mtime = stx.stx_mtime.tv_sec;
    // Device, inode number and birth time fill 24 bytes. The birth time tells a new file from a
    // deleted one whose inode number it reuses; where none is reported, zero takes its place.
    appendRaw(&result.key, quint64(stx.stx_dev_major) << 32 | stx.stx_dev_minor);
    appendRaw(&result.key, quint64(stx.stx_ino));
    appendRaw(&result.key, (stx.stx_mask & STATX_BTIME) ? nanoseconds(stx.stx_btime) : qint64(0));
    // No change time: a rename changes it, and an entry keeps its ETag through a move.
    result.contentSignature = result.key;
    // A folder contributes its raw size here, although result.size is 0 for it.
    appendRaw(&result.contentSignature, qint64(stx.stx_size));
    appendRaw(&result.contentSignature, nanoseconds(stx.stx_mtime));
    return result;
}

EntryInfo FileTree::info(const QStringList &segments) const
{
    if (!isContained(segments)) {
        return {};
    }
    return statPath(localPath(segments));
}

EntryInfo FileTree::childInfo(const QStringList &folder, const QString &name) const
{
    return statPath(localPath(folder) + QLatin1Char('/') + name);
}

QStringList FileTree::children(const QStringList &segments) const
{
    const QString path = localPath(segments);
    QStringList names;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        if (!it.fileInfo().isSymLink()) {
            names.append(it.fileName());
        }
    }
    // The iterator promises no order, so sorting makes answers repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

FileTree::Summary FileTree::summary(const QStringList &segments, SummaryCache *cache) const
{
    return summary(segments, info(segments), cache);
}

FileTree::Summary FileTree::summary(const QStringList &segments, const EntryInfo &entry, SummaryCache *cache) const
{
    const std::lock_guard lock(_mutex);
    if (!entry.exists) {
        return {};
    }
    // While a change runs, the caller's cache is used, or none if it is null, so a half-changed
    // tree does not get into the kept summaries.
    const bool keep = _cachesSummaries && _changesInProgress == 0;
    return summarize(QFile::encodeName(localPath(segments)), entry, keep ? &_summaries : cache);
}

void FileTree::setCachesSummaries(bool caches)
{
    const std::lock_guard lock(_mutex);
    _cachesSummaries = caches;
    _summaries.clear();
}

void FileTree::forgetSummaries()
{
    const std::lock_guard lock(_mutex);
    _summaries.clear();
}

void FileTree::beginChange()
{
    const std::lock_guard lock(_mutex);
    // This is a counter because changes of several requests can overlap. A call without its
    // endChange() would stop summaries from being kept for good.
    ++_changesInProgress;
    _summaries.clear();
}

void FileTree::endChange()
{
    const std::lock_guard lock(_mutex);
    --_changesInProgress;
    _summaries.clear();
}

// The etag hashes the entry's own signature and salt and, for a folder, the name and
// etag of every child in name order; the size adds up the files below.
FileTree::Summary FileTree::summarize(const QByteArray &nativePath, const EntryInfo &entry, SummaryCache *cache) const
{
    // A hit is returned without comparing the entry's signature, so a cache is valid just as long
    // as the tree below stays unchanged.
    if (cache) {
        const auto cached = cache->constFind(nativePath);
        if (cached != cache->cend()) {
            return *cached;
        }
    }
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(entry.contentSignature);
    // The lookup does not insert. An entry without a record hashes the same zero salt as a fresh
    // record, so handing out a file id leaves the ETag alone.
    const auto meta = _metadata.constFind(entry.key);
    QByteArray salt;
    appendRaw(&salt, meta != _metadata.cend() ? meta->etagSalt : quint64(0));
    hash.addData(salt);
    Summary result;
    if (entry.isDir) {
        // readdir() has no fixed order; the map sorts by name bytes, so unchanged content gives an
        // unchanged hash.
        QMap<QByteArray, Summary> children;
        if (DIR *dir = ::opendir(nativePath.constData())) {
            while (const dirent *child = ::readdir(dir)) {
                const char *name = child->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
                    continue;
                }
                const EntryInfo info = statAt(::dirfd(dir), name);
                if (info.exists) {
                    // The directory stays open during the recursion, which costs one descriptor
                    // per level of depth.
                    children.insert(QByteArray(name), summarize(nativePath + '/' + name, info, cache));
                }
            }
            ::closedir(dir);
        }
        for (auto it = children.cbegin(); it != children.cend(); ++it) {
            hash.addData(it.key());
            hash.addData(it->etag);
            result.size += it->size;
        }
    } else {
        result.size = entry.size;
    }
    result.etag = hash.result().toHex().left(16);
    if (cache) {
        cache->insert(nativePath, result);
    }
    return result;
}

EntryMetadata FileTree::metadata(const QStringList &segments)
{
    return metadata(info(segments));
}

EntryMetadata FileTree::metadata(const EntryInfo &entry)
{
    const std::lock_guard lock(_mutex);
    if (!entry.exists) {
        return {};
    }
    EntryMetadata &meta = _metadata[entry.key];
    // The counter's old value comes back, so a counter at 0 gives id 1, and 0 stays free to mean
    // that no id was given yet.
    if (meta.fileId == 0) {
        meta.fileId = _idCounter->fetchAndAddOrdered(1) + 1;
    }
    // Code that stores checksums must set checksumSignature to the current content signature too,
    // or the next call here clears them.
    if (meta.checksumSignature != entry.contentSignature) {
        meta.checksums.clear(); // the content changed since the checksums were stored
    }
    return meta;
}

void FileTree::updateMetadata(const QStringList &segments, const std::function<void(EntryMetadata &)> &change)
{
    const std::lock_guard lock(_mutex);
    const EntryInfo entry = info(segments);
    if (!entry.exists) {
        return;
    }
    // Called for its effects: it creates the record, assigns the id and drops stale checksums. The
    // reference taken next holds while nothing is added to the table, so the callback must not
    // create metadata for other entries.
    metadata(entry);
    EntryMetadata &meta = _metadata[entry.key];
    change(meta);
    _summaries.clear();
}

void FileTree::inheritMetadata(const QByteArray &previousKey, const QStringList &segments)
{
    const std::lock_guard lock(_mutex);
    const EntryInfo entry = info(segments);
    if (previousKey.isEmpty() || !entry.exists || !_metadata.contains(previousKey)) {
        return;
    }
    // The record is taken out before it is inserted again, which also works when both keys are
    // equal. Its checksums go because they describe the replaced bytes.
    EntryMetadata meta = _metadata.take(previousKey);
    meta.checksums.clear();
    meta.checksumSignature.clear();
    _metadata.insert(entry.key, meta);
    _summaries.clear();
}

void FileTree::forgetSubtree(const QStringList &segments)
{
    const std::lock_guard lock(_mutex);
    const QString top = localPath(segments);
    // Keys are read from disk, so this has to run before the files are deleted; a missing path
    // yields an empty key and removes nothing.
    _metadata.remove(statPath(top).key);
    QDirIterator it(
        top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        _metadata.remove(statPath(it.next()).key);
    }
    _summaries.clear();
}

void FileTree::bumpEtag(const QStringList &segments)
{
    updateMetadata(segments, [](EntryMetadata &meta) { ++meta.etagSalt; });
}

QString FileTree::fileIdText(qint64 fileId) const
{
    // Id 42 becomes 00000042 followed by the instance id; an id longer than eight digits is not
    // cut.
    return QStringLiteral("%1").arg(fileId, 8, 10, QLatin1Char('0')) + instanceId();
}

QString FileTree::instanceId()
{
    return QStringLiteral("crtest0001");
}

} // namespace TDC::TestServer
