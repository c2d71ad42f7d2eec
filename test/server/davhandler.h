#pragma once

#include "davoperations.h"
#include "handler.h"

#include <QHash>

#include <optional>

namespace TDC::TestServer {

struct PropertyName;

// WebDAV on a user's tree: PROPFIND, GET, HEAD, PUT (with first-protocol chunks),
// MKCOL, MOVE, COPY, DELETE, PROPPATCH, LOCK, UNLOCK and OPTIONS.
class DavHandler : public Handler
{
public:
    enum Area {
        Files, // /remote.php/dav/files/<user>/
        LegacyFiles, // /remote.php/webdav/, the user taken from the credentials
        Uploads, // /remote.php/dav/uploads/<user>/, the folders of chunked uploads
    };

    DavHandler(ServerState &state, Area area);

    bool accepts(const HttpRequest &request) const override;
    HttpResponse handle(HttpRequest &request) override;

    // One place in one of the user's trees.
    struct Location
    {
        FileTree *tree = nullptr;
        QStringList segments;
        QByteArray hrefBase; // encoded path of the tree's root, without a trailing slash
        QString user;
        Area area = Files;
    };

protected:
    std::optional<HttpResponse> locate(const HttpRequest &request, Location *location) const;
    std::optional<HttpResponse> locateDestination(const HttpRequest &request, Location *location) const;
    // 423 when the target lies in (or is) an encrypted folder locked through the encryption
    // API and the request does not carry that lock's token as "e2e-token".
    std::optional<HttpResponse> checkE2eeLock(const HttpRequest &request, const Location &location) const;
    // The answer to a finished upload: 201/204 with ETag and file id, or 202 with a poll URL.
    HttpResponse committed(const HttpRequest &request, const CommitResult &result, bool mayBeAsync) const;

    virtual HttpResponse move(HttpRequest &request, const Location &source);

private:
    HttpResponse options() const;
    HttpResponse propfind(HttpRequest &request, const Location &location);
    HttpResponse proppatch(HttpRequest &request, const Location &location);
    HttpResponse get(HttpRequest &request, const Location &location);
    HttpResponse put(HttpRequest &request, const Location &location);
    HttpResponse putChunk(HttpRequest &request, const Location &location, const QStringList &chunkMatch);
    HttpResponse mkcol(HttpRequest &request, const Location &location);
    HttpResponse remove(HttpRequest &request, const Location &location);
    HttpResponse copy(HttpRequest &request, const Location &source);
    HttpResponse lock(HttpRequest &request, const Location &location);
    HttpResponse unlock(HttpRequest &request, const Location &location);

    struct Entry;
    void appendResponse(const HttpRequest &request, const Location &location, const QStringList &segments,
        const EntryInfo &info, const QList<PropertyName> &names, bool namesOnly, int depth,
        FileTree::SummaryCache *cache, QByteArray *out);
    std::optional<QString> propertyValue(const PropertyName &name, const Entry &entry) const;
    QList<PropertyName> allPropertyNames(const Entry &entry) const;
    HttpResponse lockAnswer(int status, const LockInfo &lock, const QByteArray &etag) const;

    Area _area;
};

// Moves or copies an entry within one tree, metadata included; false when the disk refused.
bool copyEntry(FileTree &tree, const QStringList &from, const QStringList &to, bool recursive);

} // namespace TDC::TestServer
