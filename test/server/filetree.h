#pragma once

#include <QAtomicInteger>
#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

namespace TDC::TestServer {

// The user lock of one file, as the lock properties report it.
struct LockInfo
{
    bool locked = false;
    int ownerType = 0; // 0 user lock, 1 app lock, 2 token lock
    QString owner;
    QString ownerDisplayName;
    QString editor;
    qint64 time = 0;
    qint64 timeout = 0;
    QString token;
};

// A system tag of a file: its name and attributes (such as its id), in the order set.
struct SystemTag
{
    QString name;
    QList<QPair<QString, QString>> attributes;
};

// What the server knows of an entry besides its bytes on disk.
struct EntryMetadata
{
    qint64 fileId = 0;
    QByteArray checksums; // "TYPE:value" headers separated by blanks
    QByteArray checksumSignature; // content signature the checksums belong to
    QString permissions; // permission letters; empty for the default letters
    bool encrypted = false;
    LockInfo lock;
    QMap<QString, QString> properties; // "{namespace}name" -> XML content of the property
    QStringList tags; // the user's tags, answered as cr:tags
    QList<SystemTag> systemTags; // answered as cr:system-tags
    QList<QPair<QByteArray, QByteArray>> conflictHeaders; // "TD-Conflict..." of the upload, sent on GET
    quint64 etagSalt = 0;
};

// One entry on disk.
struct EntryInfo
{
    bool exists = false;
    bool isDir = false;
    qint64 size = 0;
    qint64 mtime = 0; // seconds since the epoch
    QByteArray key; // identifies the inode; stays the same across renames
    QByteArray contentSignature; // changes with every write to the entry
};

// A user's file tree: a real folder on disk plus a side table of metadata.
// The side table is keyed by inode, so that ids, locks and properties follow
// an entry through renames, also renames done behind the server's back.
// ETags are computed from what is on disk, so that any change of a file, made
// through the server or with plain file operations, changes its ETag and the
// ETags of all folders above it.
class FileTree
{
public:
    FileTree(const QString &root, QAtomicInteger<qint64> *idCounter);

    QString root() const { return _root; }
    QString localPath(const QStringList &segments) const;
    // False when the entry or a folder above it is a symbolic link or lies outside the root.
    bool isContained(const QStringList &segments) const;

    EntryInfo info(const QStringList &segments) const;
    // An entry of a folder already known to lie inside the root: no walk up the path.
    EntryInfo childInfo(const QStringList &folder, const QString &name) const;
    QStringList children(const QStringList &segments) const; // sorted names, links left out

    struct Summary
    {
        QByteArray etag;
        qint64 size = 0;
    };
    using SummaryCache = QHash<QByteArray, Summary>; // by native path
    Summary summary(const QStringList &segments, SummaryCache *cache = nullptr) const;
    Summary summary(const QStringList &segments, const EntryInfo &entry, SummaryCache *cache) const;
    QByteArray etag(const QStringList &segments) const { return summary(segments).etag; }
    // Keeps summaries from one request to the next instead of walking the tree each
    // time. Only for trees that change through the server alone (benchmarks): changes
    // behind the server's back go unseen until forgetSummaries().
    void setCachesSummaries(bool caches);
    void forgetSummaries();
    // Around a request that may change the tree: kept summaries are dropped, and none is
    // kept until the change is over.
    void beginChange();
    void endChange();

    EntryMetadata metadata(const QStringList &segments);
    EntryMetadata metadata(const EntryInfo &entry);
    void updateMetadata(const QStringList &segments, const std::function<void(EntryMetadata &)> &change);
    // Keeps the metadata of a replaced file for the file that took its place.
    void inheritMetadata(const QByteArray &previousKey, const QStringList &segments);
    void forgetSubtree(const QStringList &segments);
    void bumpEtag(const QStringList &segments);

    QString fileIdText(qint64 fileId) const;
    static QString instanceId();

    // Held by the handlers for the whole of an operation that reads and changes the tree.
    std::recursive_mutex &mutex() const { return _mutex; }

private:
    Summary summarize(const QByteArray &nativePath, const EntryInfo &info, SummaryCache *cache) const;
    static EntryInfo statPath(const QString &path);
    static EntryInfo statAt(int dirFd, const char *name);

    QString _root;
    QString _canonicalRoot;
    QAtomicInteger<qint64> *_idCounter;
    QHash<QByteArray, EntryMetadata> _metadata;
    bool _cachesSummaries = false;
    int _changesInProgress = 0;
    mutable SummaryCache _summaries;
    mutable std::recursive_mutex _mutex;
};

} // namespace TDC::TestServer
