/*
 * Serves WebDAV requests on a user's files and on the upload area, working on FileTree objects
 * from the server state. handle turns the path into a Location through locate and passes it to one
 * method per verb. The methods other than PUT hold the tree's mutex from their first look at an
 * entry to the answer, so that checks and changes see the same state. PUT bodies, whole or
 * assembled from chunks, end in commitFile and committed. The order of the checks matters, because
 * the first one to fail decides the status the client gets.
 */
#include "davhandler.h"

#include "davnamespaces.h"
#include "davxml.h"
#include "ifheader.h"
#include "serverstate.h"
#include "servertrash.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <cstdio>

namespace TDC::TestServer {

namespace {
const QString davNs = QStringLiteral("DAV:");
const QString tdNs = QLatin1String(davNamespaceTd);
const QString crNs = QLatin1String(davNamespaceCr);
const QString ocsNs = QLatin1String(davNamespaceOcs);
const QStringList filesPrefix { QStringLiteral("remote.php"), QStringLiteral("dav"), QStringLiteral("files") };
const QStringList legacyPrefix { QStringLiteral("remote.php"), QStringLiteral("webdav") };
const QStringList uploadsPrefix { QStringLiteral("remote.php"), QStringLiteral("dav"), QStringLiteral("uploads") };

QStringList prefixOf(DavHandler::Area area)
{
    switch (area) {
    case DavHandler::Files:
        return filesPrefix;
    case DavHandler::LegacyFiles:
        return legacyPrefix;
    case DavHandler::Uploads:
        return uploadsPrefix;
    }
    return {};
}

QString text(qint64 value)
{
    return QString::number(value);
}

HttpResponse notFound(const QStringList &segments)
{
    return davError(404, QStringLiteral("NotFound"),
        QStringLiteral("File with name %1 could not be located").arg(segments.join(QLatin1Char('/'))));
}

HttpResponse locked()
{
    return davError(423, QStringLiteral("Locked"), QStringLiteral("The resource you are trying to access is locked"));
}

QString statusLine(int status)
{
    return QStringLiteral("HTTP/1.1 %1 %2").arg(status).arg(QString::fromLatin1(reasonPhrase(status)));
}

// Properties that the server computes; a PROPPATCH may not set them.
bool isProtected(const PropertyName &name)
{
    // Names missing from these lists can be stored by a client: displayname and favorite, for
    // example, have a value by default but may be overwritten.
    static const QStringList dav { QStringLiteral("getetag"), QStringLiteral("getcontentlength"),
        QStringLiteral("getcontenttype"), QStringLiteral("getlastmodified"), QStringLiteral("resourcetype"),
        QStringLiteral("quota-used-bytes"), QStringLiteral("quota-available-bytes"), QStringLiteral("lockdiscovery"),
        QStringLiteral("supportedlock") };
    static const QStringList td { QStringLiteral("id"), QStringLiteral("fileid"), QStringLiteral("size"),
        QStringLiteral("permissions"), QStringLiteral("checksums"), QStringLiteral("privatelink"),
        QStringLiteral("owner-id"), QStringLiteral("owner-display-name") };
    if (name.ns == davNs) {
        return dav.contains(name.name);
    }
    if (name.ns == tdNs) {
        return td.contains(name.name);
    }
    // Covers the names that start with "lock", such as lock, lock-owner and lock-token; locks
    // change through LOCK and UNLOCK.
    return name.ns == crNs && name.name.startsWith(QLatin1String("lock"));
}

// QFile::remove does not delete folders, so the kind picks the call. Both give false when
// something could not be removed.
bool removeEntry(const QString &path, bool isDir)
{
    return isDir ? QDir(path).removeRecursively() : QFile::remove(path);
}

// The lists of the request's If header that speak of the resource at location: a lock
// token tagged with another resource does not unlock this one.
QByteArray ifFor(const HttpRequest &request, const DavHandler::Location &location)
{
    // hrefBase is percent-encoded but the segments are not, so it is decoded before the two are
    // joined. For the files of user alice and the segments docs, a.txt the path ends in
    // "/files/alice/docs/a.txt".
    const QString path = QUrl::fromPercentEncoding(location.hrefBase) + QLatin1Char('/')
        + location.segments.join(QLatin1Char('/'));
    return ifListsFor(request.headers.value("If"), path);
}

// The conditions of a MOVE or COPY that is otherwise possible: "If-Match" and
// "If-None-Match" speak of the source, "Overwrite" of the destination.
std::optional<HttpResponse> checkSourceAndOverwrite(
    const HttpRequest &request, FileTree &tree, const QStringList &source, const EntryInfo &destination)
{
    // An empty optional stands for a header value that is neither T nor F and gives 400. The
    // destination is looked at last: a failed condition on the source wins over a destination that
    // exists.
    const std::optional<bool> overwrite = overwriteAllowed(request.headers.value("Overwrite"));
    if (!overwrite) {
        return davError(
            400, QStringLiteral("BadRequest"), QStringLiteral("The HTTP Overwrite header should be either T or F"));
    }
    if (auto failed = checkPreconditions(tree.info(source), tree.etag(source), request.headers.value("If-Match"),
            request.headers.value("If-None-Match"))) {
        return failed;
    }
    if (destination.exists && !*overwrite) {
        return destinationExists();
    }
    return std::nullopt;
}
} // namespace

// What the property methods need about one entry, gathered once so that they do not query the tree
// again for each name. The request, the location and the cache are only referred to, so an Entry
// must not outlive the call that made it.
struct DavHandler::Entry
{
    const HttpRequest &request;
    const Location &location;
    QStringList segments;
    EntryInfo info;
    FileTree::Summary summary;
    EntryMetadata meta;
    FileTree::SummaryCache *cache;
};

DavHandler::DavHandler(ServerState &state, Area area)
    : Handler(state)
    , _area(area)
{
}

bool DavHandler::accepts(const HttpRequest &request) const
{
    const QStringList prefix = prefixOf(_area);
    // The old path names no user, so the bare prefix is already the root folder there; the other
    // areas need at least one more segment, the user.
    return request.hasPrefix(prefix) && (_area == LegacyFiles || request.segments.size() > prefix.size());
}

// Fills location from the path. For files, "/remote.php/dav/files/alice/docs/a.txt" has a prefix
// of three segments, so the user is the segment at index 3 and the entry is docs, a.txt. The old
// path takes the user from the request instead and starts right after its two segments.
std::optional<HttpResponse> DavHandler::locate(const HttpRequest &request, Location *location) const
{
    const QStringList prefix = prefixOf(_area);
    location->area = _area;
    if (_area == LegacyFiles) {
        location->user = request.user;
        location->segments = request.segments.mid(prefix.size());
        location->hrefBase = encodePathSegments(prefix);
    } else {
        location->user = request.segments.value(prefix.size());
        location->segments = request.segments.mid(prefix.size() + 1);
        location->hrefBase = encodePathSegments(prefix + QStringList { location->user });
    }
    if (location->user != request.user) {
        return davError(403, QStringLiteral("Forbidden"), QStringLiteral("This path belongs to another user"));
    }
    location->tree = _area == Uploads ? _state.uploads(location->user) : _state.files(location->user);
    // isContained is asked before anything uses the segments, so that no method below works on a
    // path outside the tree.
    if (!location->tree || !location->tree->isContained(location->segments)) {
        return davError(403, QStringLiteral("Forbidden"), QStringLiteral("The path leaves the user's folder"));
    }
    return std::nullopt;
}

// Reads the Destination header through a request of its own, so that it is split and checked like
// a request path. Each area is tried in turn, and its locate applies the same user and containment
// checks as for the source; a path that no area accepts gives 502.
std::optional<HttpResponse> DavHandler::locateDestination(const HttpRequest &request, Location *location) const
{
    const QByteArray destination = request.headers.value("Destination");
    if (destination.isEmpty()) {
        return davError(400, QStringLiteral("BadRequest"), QStringLiteral("The destination header was not supplied"));
    }
    HttpRequest target;
    // locate compares this user with the one in the path, and for the old path it is the owner
    // itself.
    target.user = request.user;
    target.setTarget(destination);
    if (!target.pathValid) {
        return davError(400, QStringLiteral("BadRequest"), QStringLiteral("The destination path is not valid"));
    }
    for (const Area area : { Files, LegacyFiles, Uploads }) {
        DavHandler other(_state, area);
        if (other.accepts(target)) {
            return other.locate(target, location);
        }
    }
    return davError(502, QStringLiteral("BadGateway"), QStringLiteral("The destination is not on this server"));
}

HttpResponse DavHandler::handle(HttpRequest &request)
{
    // OPTIONS is answered before the path is looked at, so it does not depend on the user or on
    // the entry.
    if (request.method == "OPTIONS") {
        return options();
    }
    Location location;
    if (auto error = locate(request, &location)) {
        return *error;
    }
    const QByteArray &method = request.method;
    // Runs before the method itself and gives up the tree's mutex on return, so mkcol and remove
    // can take it again.
    if (method == "PUT" || method == "MKCOL" || method == "DELETE") {
        if (auto error = checkE2eeLock(request, location)) {
            return *error;
        }
    }
    if (method == "PROPFIND") {
        return propfind(request, location);
    }
    if (method == "PROPPATCH") {
        return proppatch(request, location);
    }
    if (method == "GET" || method == "HEAD") {
        return get(request, location);
    }
    if (method == "PUT") {
        return put(request, location);
    }
    // Without the header a PATCH falls through to the 501 at the end. The mutex is held for the
    // whole recalculation.
    if (method == "PATCH" && request.headers.contains("X-Recalculate-Hash")) {
        const std::lock_guard lock(location.tree->mutex());
        return recalculateChecksum(
            *location.tree, location.segments, request.headers.value("X-Recalculate-Hash").trimmed());
    }
    if (method == "MKCOL") {
        return mkcol(request, location);
    }
    if (method == "DELETE") {
        return remove(request, location);
    }
    if (method == "MOVE") {
        return move(request, location);
    }
    if (method == "COPY") {
        return copy(request, location);
    }
    if (method == "LOCK") {
        return lock(request, location);
    }
    if (method == "UNLOCK") {
        return unlock(request, location);
    }
    return davError(501, QStringLiteral("NotImplemented"), QStringLiteral("The method is not implemented"));
}

// Looks for a locked encrypted folder at or above the target. For docs/plans/a.txt it tries the
// path itself, docs/plans and docs; the root is not tested. Names that are no folders, such as a
// file about to be created, are skipped. A folder with a lock token lets through only a request
// with the same "e2e-token".
std::optional<HttpResponse> DavHandler::checkE2eeLock(const HttpRequest &request, const Location &location) const
{
    if (location.area == Uploads) {
        return std::nullopt;
    }
    FileTree &tree = *location.tree;
    const std::lock_guard lock(tree.mutex());
    const QByteArray token = request.headers.value("e2e-token");
    for (qsizetype length = location.segments.size(); length > 0; --length) {
        const QStringList folder = location.segments.mid(0, length);
        if (!tree.info(folder).isDir) {
            continue;
        }
        const QByteArray lockToken = _state.e2eeFolder(QString::number(tree.metadata(folder).fileId)).lockToken;
        if (!lockToken.isEmpty() && lockToken != token) {
            return davError(423, QStringLiteral("Locked"), QStringLiteral("The encrypted folder is locked"));
        }
    }
    return std::nullopt;
}

HttpResponse DavHandler::options() const
{
    HttpResponse response = HttpResponse::empty(200);
    response.headers.set("DAV", "1, 3");
    response.headers.set("MS-Author-Via", "DAV");
    response.headers.set(
        "Allow", "OPTIONS, GET, HEAD, DELETE, PROPFIND, PUT, PROPPATCH, COPY, MOVE, MKCOL, LOCK, UNLOCK, POST");
    response.headers.set("Accept-Ranges", "bytes");
    return response;
}

HttpResponse DavHandler::propfind(HttpRequest &request, const Location &location)
{
    PropfindRequest query;
    if (!parsePropfind(request.body, &query)) {
        return davError(400, QStringLiteral("BadRequest"), QStringLiteral("The propfind body is not valid XML"));
    }
    const QByteArray depthHeader = request.headers.value("Depth").trimmed().toLower();
    // "0" gives 0, "infinity" -1, and anything else, a missing header included, 1.
    const int depth = depthHeader == "0" ? 0 : depthHeader == "infinity" ? -1 : 1;
    // Held until the whole answer is built: the listing and the sums in the cache then belong to
    // one state of the tree. The cache lives only for this request.
    const std::lock_guard lock(location.tree->mutex());
    const EntryInfo info = location.tree->info(location.segments);
    if (!info.exists) {
        return notFound(location.segments);
    }
    FileTree::SummaryCache cache;
    QByteArray out = multistatusHead();
    // An empty list makes appendResponse use allPropertyNames for each entry; this serves the
    // kinds of request that bring no list.
    const QList<PropertyName> names = query.kind == PropfindRequest::Prop ? query.properties : QList<PropertyName>();
    appendResponse(request, location, location.segments, info, names, query.kind == PropfindRequest::PropName, depth,
        &cache, &out);
    out += "\n</d:multistatus>\n";
    return HttpResponse::xml(207, out);
}

// Writes the response of one entry and then calls itself for the children. Depth 1 lists a folder
// with its children at depth 0, where it stops; -1 is passed on unchanged and so runs through the
// whole subtree. The properties fall into two groups, those with a value under status 200 and the
// others under 404, and an empty group is left out.
void DavHandler::appendResponse(const HttpRequest &request, const Location &location, const QStringList &segments,
    const EntryInfo &info, const QList<PropertyName> &names, bool namesOnly, int depth, FileTree::SummaryCache *cache,
    QByteArray *out)
{
    FileTree &tree = *location.tree;
    Entry entry { request, location, segments, info, {}, {}, cache };
    if (!entry.info.exists) {
        return; // vanished while listing, or a link
    }
    entry.summary = tree.summary(segments, info, cache);
    entry.meta = tree.metadata(info);

    QByteArray href = location.hrefBase + (segments.isEmpty() ? QByteArray() : encodePathSegments(segments));
    // Folders end in a slash, the root included, whose path is hrefBase alone.
    if (entry.info.isDir) {
        href += '/';
    }
    QString found;
    QString missing;
    // names is passed down as it came, so with an empty list each child gets the names that fit
    // it: a folder has no getcontentlength.
    const QList<PropertyName> wanted = names.isEmpty() ? allPropertyNames(entry) : names;
    for (const PropertyName &name : wanted) {
        // An empty string is a value and is listed as found, as for the resourcetype of a file;
        // only an empty optional counts as missing.
        const auto value = propertyValue(name, entry);
        if (!value) {
            missing += propertyElement(name, {});
        } else {
            found += propertyElement(name, namesOnly ? QString() : *value);
        }
    }
    *out += "\n<d:response><d:href>" + href + "</d:href>";
    if (!found.isEmpty()) {
        *out += "<d:propstat><d:prop>" + found.toUtf8() + "</d:prop><d:status>" + statusLine(200).toUtf8()
            + "</d:status></d:propstat>";
    }
    if (!missing.isEmpty()) {
        *out += "<d:propstat><d:prop>" + missing.toUtf8() + "</d:prop><d:status>" + statusLine(404).toUtf8()
            + "</d:status></d:propstat>";
    }
    *out += "</d:response>";

    if (entry.info.isDir && depth != 0) {
        for (const QString &child : tree.children(segments)) {
            appendResponse(request, location, segments + QStringList { child }, tree.childInfo(segments, child), names,
                namesOnly, depth < 0 ? -1 : depth - 1, cache, out);
        }
    }
}

// The names for requests without a list: the basic computed ones and whatever else is stored for
// the entry. Computed ones beyond these, such as quotas and ids, have to be asked for by name.
QList<PropertyName> DavHandler::allPropertyNames(const Entry &entry) const
{
    QList<PropertyName> names { { davNs, QStringLiteral("resourcetype") }, { davNs, QStringLiteral("getlastmodified") },
        { davNs, QStringLiteral("getetag") } };
    if (!entry.info.isDir) {
        names.append({ davNs, QStringLiteral("getcontentlength") });
        names.append({ davNs, QStringLiteral("getcontenttype") });
    }
    for (auto it = entry.meta.properties.cbegin(); it != entry.meta.properties.cend(); ++it) {
        const PropertyName name = PropertyName::fromKey(it.key());
        if (!names.contains(name)) {
            names.append(name);
        }
    }
    return names;
}

// Gives the value as text ready for the XML element: computed text is escaped where needed, while
// resourcetype, checksums and tags return markup. An empty optional tells the caller that the
// entry has no such property, for example the length of a folder.
std::optional<QString> DavHandler::propertyValue(const PropertyName &name, const Entry &entry) const
{
    const auto stored = entry.meta.properties.constFind(name.key());
    // Stored values come first and so win over the computed ones. After a PROPPATCH sets favorite
    // to 1, this returns 1 instead of the fixed 0 below; names in isProtected cannot be set that
    // way.
    if (stored != entry.meta.properties.cend()) {
        return *stored;
    }
    const bool isDir = entry.info.isDir;
    // An expired lock is treated as no lock at all, although it still stands in the metadata.
    const LockInfo lock = lockExpired(entry.meta.lock) ? LockInfo() : entry.meta.lock;
    const QString &n = name.name;
    if (name.ns == davNs) {
        if (n == QLatin1String("resourcetype")) {
            return isDir ? QStringLiteral("<d:collection/>") : QString();
        }
        if (n == QLatin1String("getlastmodified")) {
            return QString::fromLatin1(httpDate(entry.info.mtime));
        }
        if (n == QLatin1String("getetag")) {
            return xmlEscape(QString::fromLatin1(quoted(entry.summary.etag)));
        }
        if (n == QLatin1String("getcontentlength") && !isDir) {
            return text(entry.info.size);
        }
        if (n == QLatin1String("getcontenttype") && !isDir) {
            // Judged by the name's extension alone; the content is not read.
            return QMimeDatabase()
                .mimeTypeForFile(entry.segments.value(entry.segments.size() - 1), QMimeDatabase::MatchExtension)
                .name();
        }
        if (n == QLatin1String("displayname")) {
            return xmlEscape(entry.segments.isEmpty() ? entry.location.user : entry.segments.last());
        }
        if (n == QLatin1String("quota-used-bytes") && isDir) {
            return text(entry.summary.size);
        }
        if (n == QLatin1String("quota-available-bytes") && isDir) {
            const qint64 quota = _state.user(entry.location.user)->quota;
            // A negative quota means no limit and is reported as -3. Otherwise the whole tree's
            // size counts, not this folder's: with a quota of 1000 and 1200 bytes used the result
            // is 0, not -200.
            if (quota < 0) {
                return QStringLiteral("-3");
            }
            return text(qMax<qint64>(0, quota - entry.location.tree->summary({}, entry.cache).size));
        }
        return std::nullopt;
    }
    if (name.ns == tdNs) {
        if (n == QLatin1String("id")) {
            return entry.location.tree->fileIdText(entry.meta.fileId);
        }
        if (n == QLatin1String("fileid")) {
            return text(entry.meta.fileId);
        }
        if (n == QLatin1String("size")) {
            return text(entry.summary.size);
        }
        if (n == QLatin1String("permissions")) {
            // Permissions stored for the entry replace the defaults below as a whole; they are not
            // merged.
            if (!entry.meta.permissions.isEmpty()) {
                return entry.meta.permissions;
            }
            return isDir ? QStringLiteral("RGDNVCK") : QStringLiteral("RGDNVW");
        }
        // Without checksums the condition fails and the property is reported as missing, not as
        // empty.
        if (n == QLatin1String("checksums") && !entry.meta.checksums.isEmpty()) {
            return QStringLiteral("<td:checksum>") + xmlEscape(QString::fromLatin1(entry.meta.checksums))
                + QStringLiteral("</td:checksum>");
        }
        if (n == QLatin1String("data-fingerprint") || n == QLatin1String("share-types")) {
            return QString();
        }
        if (n == QLatin1String("owner-id")) {
            return xmlEscape(entry.location.user);
        }
        if (n == QLatin1String("owner-display-name")) {
            return xmlEscape(_state.user(entry.location.user)->displayName);
        }
        if (n == QLatin1String("privatelink")) {
            // The request may have come through a TLS end in front of this server, which then
            // speaks plain HTTP here; any non-empty X-Forwarded-Proto is taken as https.
            const QByteArray scheme = entry.request.headers.value("X-Forwarded-Proto").isEmpty() ? "http" : "https";
            return xmlEscape(QString::fromLatin1(
                scheme + "://" + entry.request.headers.value("Host") + "/f/" + QByteArray::number(entry.meta.fileId)));
        }
        if (n == QLatin1String("favorite")) {
            return QStringLiteral("0");
        }
        return std::nullopt;
    }
    if (name.ns == ocsNs && n == QLatin1String("share-permissions")) {
        return text(_state.sharePermissions(
            entry.location.user, QLatin1Char('/') + entry.location.segments.join(QLatin1Char('/'))));
    }
    if (name.ns == crNs) {
        if (n == QLatin1String("tags")) {
            QString tags;
            for (const QString &tag : entry.meta.tags) {
                tags += QStringLiteral("<cr:tag>") + xmlEscape(tag) + QStringLiteral("</cr:tag>");
            }
            return tags;
        }
        if (n == QLatin1String("system-tags")) {
            QString tags;
            for (const SystemTag &tag : entry.meta.systemTags) {
                tags += QStringLiteral("<cr:system-tag");
                for (const auto &[attribute, value] : tag.attributes) {
                    tags += QLatin1Char(' ') + attribute + QStringLiteral("=\"") + xmlEscape(value) + QLatin1Char('"');
                }
                tags += QLatin1Char('>') + xmlEscape(tag.name) + QStringLiteral("</cr:system-tag>");
            }
            return tags;
        }
        if (n == QLatin1String("is-encrypted")) {
            return entry.meta.encrypted ? QStringLiteral("1") : QStringLiteral("0");
        }
        if (n == QLatin1String("share-attributes")) {
            return QStringLiteral("[]");
        }
        if (n == QLatin1String("is-mount-root")) {
            return QStringLiteral("false");
        }
        if (n == QLatin1String("lock")) {
            return lock.locked ? QStringLiteral("1") : QStringLiteral("0");
        }
        // lock is answered for unlocked entries as well, with 0; the more detailed names below
        // exist only while a lock is in force and are otherwise missing.
        if (!lock.locked) {
            return std::nullopt;
        }
        if (n == QLatin1String("lock-owner")) {
            return xmlEscape(lock.owner);
        }
        if (n == QLatin1String("lock-owner-displayname")) {
            return xmlEscape(lock.ownerDisplayName);
        }
        if (n == QLatin1String("lock-owner-type")) {
            return text(lock.ownerType);
        }
        if (n == QLatin1String("lock-owner-editor")) {
            return xmlEscape(lock.editor);
        }
        if (n == QLatin1String("lock-time")) {
            return text(lock.time);
        }
        if (n == QLatin1String("lock-timeout")) {
            return text(lock.timeout);
        }
        if (n == QLatin1String("lock-token")) {
            return xmlEscape(lock.token);
        }
    }
    return std::nullopt;
}

// All or nothing: one protected property refuses the whole request. With favorite and getetag in
// one body, getetag is answered 403, favorite 424, and nothing is stored; without getetag,
// favorite is stored and answered 200.
HttpResponse DavHandler::proppatch(HttpRequest &request, const Location &location)
{
    QList<PropertyUpdate> updates;
    if (!parsePropertyUpdate(request.body, &updates)) {
        return davError(400, QStringLiteral("BadRequest"), QStringLiteral("The propertyupdate body is not valid XML"));
    }
    FileTree &tree = *location.tree;
    const std::lock_guard lock(tree.mutex());
    if (!tree.info(location.segments).exists) {
        return notFound(location.segments);
    }
    if (lockBlocks(tree.metadata(location.segments).lock, request.user, ifFor(request, location))) {
        return locked();
    }
    const bool refused = std::any_of(
        updates.cbegin(), updates.cend(), [](const PropertyUpdate &update) { return isProtected(update.name); });
    QMap<int, QString> byStatus;
    for (const PropertyUpdate &update : updates) {
        const int status = isProtected(update.name) ? 403 : refused ? 424 : 200;
        byStatus[status] += propertyElement(update.name, {});
    }
    if (!refused) {
        std::optional<qint64> mtime;
        tree.updateMetadata(location.segments, [&](EntryMetadata &meta) {
            for (const PropertyUpdate &update : updates) {
                // "lastmodified" in the DAV namespace is not stored as a property; it sets the
                // time of the file after the metadata is updated. It differs from getlastmodified,
                // which is protected. Removing it takes the ordinary branch below.
                if (update.name == PropertyName { davNs, QStringLiteral("lastmodified") } && !update.remove) {
                    mtime = parseMtime(update.value.toUtf8());
                } else if (update.remove) {
                    meta.properties.remove(update.name.key());
                } else {
                    meta.properties.insert(update.name.key(), update.value);
                }
            }
        });
        if (mtime) {
            setModificationTime(tree.localPath(location.segments), *mtime);
        }
    }
    QByteArray href
        = location.hrefBase + (location.segments.isEmpty() ? QByteArray("/") : encodePathSegments(location.segments));
    QByteArray out = multistatusHead() + "\n<d:response><d:href>" + href + "</d:href>";
    for (auto it = byStatus.cbegin(); it != byStatus.cend(); ++it) {
        out += "<d:propstat><d:prop>" + it->toUtf8() + "</d:prop><d:status>" + statusLine(it.key()).toUtf8()
            + "</d:status></d:propstat>";
    }
    out += "</d:response>\n</d:multistatus>\n";
    return HttpResponse::xml(207, out);
}

// Serves GET and HEAD along one path, so that HEAD gets the headers of the GET, gzip apart. The
// body is only named in the response, by file, offset and length; a range request changes the last
// two and sets 206.
HttpResponse DavHandler::get(HttpRequest &request, const Location &location)
{
    FileTree &tree = *location.tree;
    const std::lock_guard lock(tree.mutex());
    const EntryInfo info = tree.info(location.segments);
    if (!info.exists) {
        return notFound(location.segments);
    }
    const QByteArray etag = quoted(tree.etag(location.segments));
    HttpResponse response = HttpResponse::empty(200);
    response.headers.set("ETag", etag);
    response.headers.set("TD-ETag", etag);
    response.headers.set("Last-Modified", httpDate(info.mtime));
    response.headers.set("TD-FileID", tree.fileIdText(tree.metadata(location.segments).fileId).toLatin1());
    if (info.isDir) {
        // A folder answers HEAD with its ETag and id, while GET gets 501.
        if (request.method == "HEAD") {
            return response;
        }
        return davError(
            501, QStringLiteral("NotImplemented"), QStringLiteral("GET is only implemented on File objects"));
    }
    response.headers.set("Content-Type",
        QMimeDatabase().mimeTypeForFile(location.segments.last(), QMimeDatabase::MatchExtension).name().toLatin1());
    response.headers.set("Accept-Ranges", "bytes");
    response.bodyFile = tree.localPath(location.segments);
    response.fileLength = info.size;
    const DownloadBehaviour behaviour = _state.downloadBehaviour();
    addDownloadHeaders(behaviour, response.bodyFile, tree.metadata(location.segments), response.headers);

    // Dropping the header here makes the server act as one that knows no ranges: status 200 and
    // the whole file.
    const QByteArray range = behaviour.ignoreRanges ? QByteArray() : request.headers.value("Range").trimmed();
    const QByteArray ifRange = request.headers.value("If-Range").trimmed();
    static const QRegularExpression singleRange(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
    const auto match = singleRange.match(QString::fromLatin1(range));
    // If-Range has to equal the quoted ETag character by character; a date or an older ETag brings
    // the whole file, which keeps a client from joining parts of two versions.
    if (range.isEmpty() || !match.hasMatch() || (!ifRange.isEmpty() && ifRange != etag)) {
        // No range, several ranges or a changed file: the whole file.
        if (behaviour.gzip && request.method == "GET") {
            gzipBody(request, response);
        }
        return response;
    }
    // For a file of 1000 bytes, "bytes=200-299" gives start 200, end 299 and length 100;
    // "bytes=200-" runs to 999 with length 800; "bytes=-200" means the last 200 bytes, start 800.
    // A suffix longer than the file starts at 0, and an end beyond the file is cut to 999.
    const QString first = match.captured(1);
    const QString last = match.captured(2);
    qint64 start = 0;
    qint64 end = info.size - 1;
    if (first.isEmpty()) {
        // "bytes=-" matches the pattern but names nothing, so the whole file goes out.
        if (last.isEmpty()) {
            return response;
        }
        start = qMax<qint64>(0, info.size - last.toLongLong());
    } else {
        start = first.toLongLong();
        if (!last.isEmpty()) {
            end = qMin(end, last.toLongLong());
        }
    }
    // Also true for a range of an empty file and for "bytes=-0", whose start is the size. The 416
    // answer carries the real size, so the client can ask again.
    if (start >= info.size || start > end) {
        HttpResponse unsatisfiable = davError(416, QStringLiteral("RequestedRangeNotSatisfiable"),
            QStringLiteral("The start offset is beyond the end of the file"));
        unsatisfiable.headers.set("Content-Range", "bytes */" + QByteArray::number(info.size));
        return unsatisfiable;
    }
    response.status = 206;
    response.fileOffset = start;
    // Both ends are included, hence the plus one.
    response.fileLength = end - start + 1;
    response.headers.set("Content-Range",
        "bytes " + QByteArray::number(start) + '-' + QByteArray::number(end) + '/' + QByteArray::number(info.size));
    return response;
}

HttpResponse DavHandler::put(HttpRequest &request, const Location &location)
{
    // Splits names such as "big.bin-chunking-77-3-0" into big.bin, transfer 77, 3 chunks, index 0.
    // The first group is greedy, so with the marker twice in a name the last one counts.
    static const QRegularExpression chunkName(QStringLiteral("^(.+)-chunking-(\\d+)-(\\d+)-(\\d+)$"));
    // A plain WebDAV server knows none of the client's own headers.
    const bool extended = _area != Uploads && _state.assemblesChunks();
    // A name that does not fit the pattern is stored as an ordinary file, even with the header
    // set.
    if (extended && request.headers.value("TD-Chunked") == "1" && !location.segments.isEmpty()) {
        const auto match = chunkName.match(location.segments.last());
        if (match.hasMatch()) {
            return putChunk(request, location, match.capturedTexts());
        }
    }
    const QByteArray checksum = request.headers.value("TD-Checksum");
    if (extended && _state.checksReceivedChecksums()) {
        // Checked before commitFile, so a body that fails the check does not reach the target.
        if (auto error = checkChecksum(request.bodyFile, checksum, request.bodyChecksum)) {
            return *error;
        }
    }
    // Conditions, lock tokens and limits are only collected here and handed to commitFile; this
    // method does not judge them itself.
    CommitOptions options;
    options.ifMatch = request.headers.value("If-Match");
    options.ifNoneMatch = request.headers.value("If-None-Match");
    options.ifHeader = ifFor(request, location);
    options.mtime = parseMtime(request.headers.value("X-TD-Mtime"));
    options.checksumHeader = extended ? _state.storedChecksum(checksum) : QByteArray();
    options.conflictHeaders = conflictHeadersOf(request.headers);
    options.user = request.user;
    options.quota = _area != Uploads ? _state.user(request.user)->quota : -1;
    if (request.headers.contains("TD-Total-Length") && extended) {
        options.expectedSize = request.headers.value("TD-Total-Length").toLongLong();
    }
    // Parts in the upload area are answered at once; only files may turn into a job.
    return committed(
        request, commitFile(*location.tree, request.bodyFile, location.segments, options), _area != Uploads);
}

// Keeps a chunk in a folder of its transfer and, once all of them are there, assembles the file
// and commits it under its real name. Each request checks for completeness, so the chunks may come
// in any order and the last to arrive does the work.
HttpResponse DavHandler::putChunk(HttpRequest &request, const Location &location, const QStringList &chunkMatch)
{
    // chunkMatch: whole name, file name, transfer id, chunk count, chunk index
    const QStringList target = location.segments.mid(0, location.segments.size() - 1) + QStringList { chunkMatch[1] };
    const qint64 count = chunkMatch[3].toLongLong();
    const qint64 index = chunkMatch[4].toLongLong();
    // Indexes run from 0 to count - 1. A count too large for 64 bits converts to 0 and is refused
    // as well.
    if (count <= 0 || index >= count) {
        return davError(400, QStringLiteral("BadRequest"), QStringLiteral("Invalid chunk name"));
    }
    // The hash makes one flat, valid folder name out of user, target, transfer id and count. Since
    // all four go in, uploads of other files or with another number of chunks do not share a
    // folder.
    const QByteArray transfer
        = QCryptographicHash::hash((location.user + QLatin1Char('/') + target.join(QLatin1Char('/')) + QLatin1Char('/')
                                       + chunkMatch[2] + QLatin1Char('/') + chunkMatch[3])
                                       .toUtf8(),
            QCryptographicHash::Sha1)
              .toHex();
    const QString folder = _state.dataRoot() + QStringLiteral("/.cirrane/chunking-v1/") + QString::fromLatin1(transfer);
    QDir().mkpath(folder);
    const QString chunkPath = folder + QLatin1Char('/') + QString::number(index);
    // rename moves the body without copying it, but only within one file system, so the body file
    // and the data root have to share one. A chunk sent again replaces the earlier one.
    if (std::rename(QFile::encodeName(request.bodyFile).constData(), QFile::encodeName(chunkPath).constData()) != 0) {
        return davError(507, QStringLiteral("InsufficientStorage"), QStringLiteral("The chunk cannot be stored"));
    }
    for (qint64 i = 0; i < count; ++i) {
        if (!QFile::exists(folder + QLatin1Char('/') + QString::number(i))) {
            return HttpResponse::empty(201); // more chunks to come: no ETag yet
        }
    }
    QStringList parts;
    // The parts are listed by index, not by arrival, which puts the bytes in the right order.
    for (qint64 i = 0; i < count; ++i) {
        parts.append(folder + QLatin1Char('/') + QString::number(i));
    }
    const QString assembled = _state.spoolFile();
    const QByteArray checksum = request.headers.value("TD-Checksum");
    const Assembly assembly = assembleFile(parts, assembled, checksum);
    // The chunk folder is kept on these failures, so sending one chunk again starts another
    // attempt; only the partial file is removed.
    if (assembly.failure != Assembly::Failure::None) {
        QFile::remove(assembled);
        return assembly.failure == Assembly::Failure::CannotWrite
            ? davError(507, QStringLiteral("InsufficientStorage"), QStringLiteral("The file cannot be assembled"))
            : davError(500, QStringLiteral("ServiceUnavailable"), QStringLiteral("A chunk cannot be read"));
    }
    // From here on the chunks are gone: if the checksum then does not match, the client has to
    // send all of them again.
    QDir(folder).removeRecursively();
    if (auto error = _state.checksReceivedChecksums() ? checkChecksum(assembled, checksum, assembly.checksum) : std::nullopt) {
        QFile::remove(assembled);
        return *error;
    }
    CommitOptions options;
    options.ifMatch = request.headers.value("If-Match");
    options.ifNoneMatch = request.headers.value("If-None-Match");
    Location assembledFile = location; // the lock tag names the file, not the chunk
    assembledFile.segments = target;
    options.ifHeader = ifFor(request, assembledFile);
    options.mtime = parseMtime(request.headers.value("X-TD-Mtime"));
    options.checksumHeader = _state.storedChecksum(checksum);
    options.user = request.user;
    options.quota = _state.user(request.user)->quota;
    if (request.headers.contains("TD-Total-Length")) {
        options.expectedSize = request.headers.value("TD-Total-Length").toLongLong();
    }
    const CommitResult result = commitFile(*location.tree, assembled, target, options);
    // Clears the assembled file if the commit left it there; when it is gone already, the call
    // does nothing.
    QFile::remove(assembled);
    return committed(request, result, true);
}

// Turns the outcome of a commit into the answer. The commit is over in either mode: an
// asynchronous answer only stores its result as a job, finished or error, and returns 202 with the
// place to ask for it. An error status then stands in the job and not in the response.
HttpResponse DavHandler::committed(const HttpRequest &request, const CommitResult &result, bool mayBeAsync) const
{
    const AsyncUploads mode = _state.asyncUploads();
    const bool async = mayBeAsync
        && (mode == AsyncUploads::Always
            || (mode == AsyncUploads::WhenRequested && request.headers.value("TD-LazyOps") == "true"));
    if (async) {
        QJsonObject job;
        if (result.error) {
            job = { { QStringLiteral("status"), QStringLiteral("error") },
                { QStringLiteral("errorCode"), result.error->status },
                { QStringLiteral("errorMessage"), result.error->errorMessage } };
        } else {
            job = { { QStringLiteral("status"), QStringLiteral("finished") }, { QStringLiteral("errorCode"), 0 },
                { QStringLiteral("fileId"), result.fileId },
                { QStringLiteral("ETag"), QString::fromLatin1(quoted(result.etag)) } };
        }
        const QString id = _state.addUploadJob(request.user, job);
        HttpResponse response = HttpResponse::empty(202);
        response.headers.set("TD-JobStatus-Location",
            "/remote.php/dav/job-status/" + QUrl::toPercentEncoding(request.user) + '/' + id.toLatin1());
        return response;
    }
    if (result.error) {
        return *result.error;
    }
    HttpResponse response = HttpResponse::empty(result.created ? 201 : 204);
    response.headers.set("TD-ETag", quoted(result.etag));
    response.headers.set("ETag", quoted(result.etag));
    response.headers.set("TD-FileID", result.fileId.toLatin1());
    if (result.mtimeAccepted) {
        response.headers.set("X-TD-MTime", "accepted");
    }
    return response;
}

HttpResponse DavHandler::mkcol(HttpRequest &request, const Location &location)
{
    if (request.bodySize > 0) {
        return davError(
            415, QStringLiteral("UnsupportedMediaType"), QStringLiteral("MKCOL with a body is not supported"));
    }
    FileTree &tree = *location.tree;
    const std::lock_guard lock(tree.mutex());
    // The root has no name to create and is refused like an entry that exists.
    if (location.segments.isEmpty() || tree.info(location.segments).exists) {
        HttpResponse response = davError(
            405, QStringLiteral("MethodNotAllowed"), QStringLiteral("The resource you tried to create already exists"));
        response.headers.set("Allow", "OPTIONS, GET, HEAD, DELETE, PROPFIND, PUT, PROPPATCH, COPY, MOVE, LOCK, UNLOCK");
        return response;
    }
    // Missing parents are not created: for a/b/c without a/b the answer is 409.
    const EntryInfo parent = tree.info(location.segments.mid(0, location.segments.size() - 1));
    if (!parent.exists || !parent.isDir) {
        return davError(409, QStringLiteral("Conflict"), QStringLiteral("Parent node does not exist"));
    }
    if (!QDir().mkdir(tree.localPath(location.segments))) {
        return davError(507, QStringLiteral("InsufficientStorage"), QStringLiteral("The folder cannot be created"));
    }
    const QByteArray etag = quoted(tree.etag(location.segments));
    HttpResponse response = HttpResponse::empty(201);
    response.headers.set("TD-FileID", tree.fileIdText(tree.metadata(location.segments).fileId).toLatin1());
    response.headers.set("TD-ETag", etag);
    response.headers.set("ETag", etag);
    return response;
}

HttpResponse DavHandler::remove(HttpRequest &request, const Location &location)
{
    FileTree &tree = *location.tree;
    const std::lock_guard lock(tree.mutex());
    const EntryInfo info = tree.info(location.segments);
    // With If-Match only the version it names goes (a folder's ETag covers everything below
    // it); a missing entry fails the condition too.
    const QByteArray etag = info.exists ? tree.etag(location.segments) : QByteArray();
    if (auto failed = checkPreconditions(info, etag, request.headers.value("If-Match"), {})) {
        return *failed;
    }
    if (!info.exists) {
        return notFound(location.segments);
    }
    if (location.segments.isEmpty()) {
        return davError(403, QStringLiteral("Forbidden"), QStringLiteral("The root folder cannot be deleted"));
    }
    if (lockBlocks(tree.metadata(location.segments).lock, request.user, ifFor(request, location))) {
        return locked();
    }
    // Comes after the checks: a refused request must leave what the tree knows of the entry alone.
    tree.forgetSubtree(location.segments);
    // Users' files go to their trash unless the client asks to delete them for good.
    const bool toTrash
        = location.area != Uploads && request.headers.value("X-CR-Skip-Trashbin").trimmed().toLower() != "true";
    const QString path = tree.localPath(location.segments);
    if (!(toTrash ? moveToTrash(_state, location.user, path) : removeEntry(path, info.isDir))) {
        return davError(403, QStringLiteral("Forbidden"), QStringLiteral("The entry cannot be deleted"));
    }
    return HttpResponse::empty(204);
}

// Moves an entry within one tree. The paths are checked first, then the entries, locks and
// conditions, and only after that is anything changed, so a request refused by a check leaves both
// sides as they were.
HttpResponse DavHandler::move(HttpRequest &request, const Location &source)
{
    Location target;
    if (auto error = locateDestination(request, &target)) {
        return *error;
    }
    // Past this test both locations belong to one tree, so a single mutex covers source and
    // destination. A move between the upload area and the files ends here.
    if (target.tree != source.tree) {
        return davError(
            403, QStringLiteral("Forbidden"), QStringLiteral("Moves between these folders are not possible"));
    }
    FileTree &tree = *source.tree;
    const std::lock_guard lock(tree.mutex());
    const EntryInfo info = tree.info(source.segments);
    if (!info.exists) {
        return notFound(source.segments);
    }
    if (source.segments.isEmpty()) {
        return davError(403, QStringLiteral("Forbidden"), QStringLiteral("The root folder cannot be moved"));
    }
    if (target.segments == source.segments) {
        return davError(403, QStringLiteral("Forbidden"), QStringLiteral("Source and destination uri are identical."));
    }
    // A prefix test: with a/b as source, the target a/b/c begins with a/b and is refused. Equal
    // paths would pass this test too, so they are sorted out above with a status of their own.
    if (target.segments.mid(0, source.segments.size()) == source.segments) {
        return davError(409, QStringLiteral("Conflict"), QStringLiteral("A folder cannot be moved into itself"));
    }
    const EntryInfo parent = tree.info(target.segments.mid(0, target.segments.size() - 1));
    if (target.segments.isEmpty() || !parent.exists || !parent.isDir) {
        return davError(409, QStringLiteral("Conflict"), QStringLiteral("The destination parent node does not exist"));
    }
    if (lockBlocks(tree.metadata(source.segments).lock, request.user, ifFor(request, source))) {
        return locked();
    }
    const EntryInfo existing = tree.info(target.segments);
    if (auto failed = checkSourceAndOverwrite(request, tree, source.segments, existing)) {
        return *failed;
    }
    if (existing.exists) {
        if (lockBlocks(tree.metadata(target.segments).lock, request.user, ifFor(request, target))) {
            return locked();
        }
        // The old destination has to go first: rename cannot put a folder over a file or over a
        // folder that has entries.
        tree.forgetSubtree(target.segments);
        removeEntry(tree.localPath(target.segments), existing.isDir);
    }
    if (std::rename(QFile::encodeName(tree.localPath(source.segments)).constData(),
            QFile::encodeName(tree.localPath(target.segments)).constData())
        != 0) {
        return davError(403, QStringLiteral("Forbidden"), QStringLiteral("The entry cannot be moved"));
    }
    // existing was read before the change, so it still tells whether something was replaced.
    HttpResponse response = HttpResponse::empty(existing.exists ? 204 : 201);
    response.headers.set("TD-FileID", tree.fileIdText(tree.metadata(target.segments).fileId).toLatin1());
    response.headers.set("TD-ETag", quoted(tree.etag(target.segments)));
    response.headers.set("ETag", quoted(tree.etag(target.segments)));
    return response;
}

// Copies one entry and, with recursive, all below it. Stored properties and permissions go along;
// the lock and the checksums are not carried over. The target must not exist, as both mkdir and
// QFile::copy fail then. The caller holds the tree's mutex.
bool copyEntry(FileTree &tree, const QStringList &from, const QStringList &to, bool recursive)
{
    const EntryInfo info = tree.info(from);
    const QString targetPath = tree.localPath(to);
    bool ok = info.isDir ? QDir().mkdir(targetPath) : QFile::copy(tree.localPath(from), targetPath);
    if (!ok) {
        return false;
    }
    const EntryMetadata meta = tree.metadata(from);
    tree.updateMetadata(to, [&](EntryMetadata &copied) {
        copied.properties = meta.properties;
        copied.permissions = meta.permissions;
    });
    if (info.isDir && recursive) {
        for (const QString &child : tree.children(from)) {
            // The recursive call stands before "&& ok", so it runs even after an earlier failure
            // and the other children are still copied.
            ok = copyEntry(tree, from + QStringList { child }, to + QStringList { child }, true) && ok;
        }
    }
    return ok;
}

// The checks run much as in move, but a lock on the source is no obstacle, because copying leaves
// the source unchanged.
HttpResponse DavHandler::copy(HttpRequest &request, const Location &source)
{
    Location target;
    if (auto error = locateDestination(request, &target)) {
        return *error;
    }
    if (target.tree != source.tree) {
        return davError(
            403, QStringLiteral("Forbidden"), QStringLiteral("Copies between these folders are not possible"));
    }
    FileTree &tree = *source.tree;
    const std::lock_guard lock(tree.mutex());
    if (!tree.info(source.segments).exists) {
        return notFound(source.segments);
    }
    if (target.segments == source.segments) {
        return davError(403, QStringLiteral("Forbidden"), QStringLiteral("Source and destination uri are identical."));
    }
    // The empty path of the root is a prefix of every other, so copying the root folder into the
    // tree also ends here.
    if (target.segments.mid(0, source.segments.size()) == source.segments) {
        return davError(409, QStringLiteral("Conflict"), QStringLiteral("A folder cannot be copied into itself"));
    }
    const EntryInfo parent = tree.info(target.segments.mid(0, target.segments.size() - 1));
    if (target.segments.isEmpty() || !parent.exists || !parent.isDir) {
        return davError(409, QStringLiteral("Conflict"), QStringLiteral("The destination parent node does not exist"));
    }
    const EntryInfo existing = tree.info(target.segments);
    if (auto failed = checkSourceAndOverwrite(request, tree, source.segments, existing)) {
        return *failed;
    }
    if (existing.exists) {
        if (lockBlocks(tree.metadata(target.segments).lock, request.user, ifFor(request, target))) {
            return locked();
        }
        tree.forgetSubtree(target.segments);
        removeEntry(tree.localPath(target.segments), existing.isDir);
    }
    // Depth 0 copies a folder without its contents; any other value, or none, copies all. For a
    // file it makes no difference.
    const bool recursive = request.headers.value("Depth").trimmed() != "0";
    if (!copyEntry(tree, source.segments, target.segments, recursive)) {
        return davError(507, QStringLiteral("InsufficientStorage"), QStringLiteral("The copy could not be completed"));
    }
    return HttpResponse::empty(existing.exists ? 204 : 201);
}

// Builds the body for LOCK and UNLOCK, in success and refusal alike. On 423 the caller passes the
// lock in force, so the client learns who holds it; an unlocked LockInfo gives only lock 0 and the
// ETag.
HttpResponse DavHandler::lockAnswer(int status, const LockInfo &lock, const QByteArray &etag) const
{
    QString body
        = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:prop xmlns:d=\"DAV:\" xmlns:td=\"%1\" "
                         "xmlns:cr=\"%2\">")
              .arg(tdNs, crNs);
    body += QStringLiteral("<cr:lock>%1</cr:lock>").arg(lock.locked ? 1 : 0);
    if (lock.locked) {
        // Each arg call fills the lowest placeholder numbers still open, so the calls have to
        // follow the order %1 to %7.
        body += QStringLiteral("<cr:lock-owner-type>%1</cr:lock-owner-type><cr:lock-owner>%2</cr:lock-owner>"
                               "<cr:lock-owner-displayname>%3</cr:lock-owner-displayname>"
                               "<cr:lock-owner-editor>%4</cr:lock-owner-editor><cr:lock-time>%5</cr:lock-time>"
                               "<cr:lock-timeout>%6</cr:lock-timeout><cr:lock-token>%7</cr:lock-token>")
                    .arg(lock.ownerType)
                    .arg(xmlEscape(lock.owner), xmlEscape(lock.ownerDisplayName), xmlEscape(lock.editor))
                    .arg(lock.time)
                    .arg(lock.timeout)
                    .arg(xmlEscape(lock.token));
        body += QStringLiteral("<d:lockdiscovery><d:activelock><d:locktype><d:write/></d:locktype><d:lockscope>"
                               "<d:exclusive/></d:lockscope><d:depth>0</d:depth><d:timeout>Second-%1</d:timeout>"
                               "<d:locktoken><d:href>opaquelocktoken:%2</d:href></d:locktoken></d:activelock>"
                               "</d:lockdiscovery>")
                    .arg(lock.timeout)
                    .arg(xmlEscape(lock.token));
    }
    if (!etag.isEmpty()) {
        body += QStringLiteral("<d:getetag>%1</d:getetag>").arg(xmlEscape(QString::fromLatin1(quoted(etag))));
    }
    body += QStringLiteral("</d:prop>\n");
    HttpResponse response = HttpResponse::xml(status, body.toUtf8());
    if (lock.locked && status == 200) {
        response.headers.set("Lock-Token", "<opaquelocktoken:" + lock.token.toUtf8() + '>');
    }
    return response;
}

// Sets a lock or renews one. The same user with the same lock type keeps the token and gets a new
// start time; another user or type gets 423 with the lock in force. An expired lock counts as
// none, so the next one gets a new token.
HttpResponse DavHandler::lock(HttpRequest &request, const Location &location)
{
    FileTree &tree = *location.tree;
    const std::lock_guard guard(tree.mutex());
    if (!tree.info(location.segments).exists) {
        return notFound(location.segments);
    }
    const QByteArray etag = tree.etag(location.segments);
    LockInfo current = tree.metadata(location.segments).lock;
    if (lockExpired(current)) {
        current = {};
    }
    // A missing or non-numeric header gives type 0.
    const int requestedType = request.headers.value("X-User-Lock-Type").toInt();
    if (current.locked && (current.owner != request.user || current.ownerType != requestedType)) {
        return lockAnswer(423, current, etag);
    }
    // Only whether the condition failed matters here; its error body is replaced by the lock
    // answer.
    if (auto failed = checkPreconditions(tree.info(location.segments), etag, request.headers.value("If-Match"), {})) {
        return lockAnswer(412, current, etag);
    }
    LockInfo lock = current;
    lock.locked = true;
    lock.ownerType = requestedType;
    lock.owner = request.user;
    lock.ownerDisplayName = _state.user(request.user)->displayName;
    lock.time = QDateTime::currentSecsSinceEpoch();
    lock.timeout = _state.lockTimeout();
    if (lock.token.isEmpty()) {
        lock.token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    tree.updateMetadata(location.segments, [&](EntryMetadata &meta) { meta.lock = lock; });
    return lockAnswer(200, lock, etag);
}

// Releases a lock that its owner holds. Nothing to release, or only an expired lock, gives 412; a
// lock of another user or of type 1 gives 423, so even its owner cannot release type 1 this way.
HttpResponse DavHandler::unlock(HttpRequest &request, const Location &location)
{
    FileTree &tree = *location.tree;
    const std::lock_guard guard(tree.mutex());
    if (!tree.info(location.segments).exists) {
        return notFound(location.segments);
    }
    const QByteArray etag = tree.etag(location.segments);
    const LockInfo current = tree.metadata(location.segments).lock;
    if (!current.locked || lockExpired(current)) {
        return lockAnswer(412, LockInfo(), etag);
    }
    if (current.owner != request.user || current.ownerType == 1) {
        return lockAnswer(423, current, etag);
    }
    tree.updateMetadata(location.segments, [](EntryMetadata &meta) { meta.lock = LockInfo(); });
    return lockAnswer(200, LockInfo(), etag);
}

} // namespace TDC::TestServer
