/*
 * Answers GET and HEAD for a registered direct download by looking the last path segment up in the
 * server state. The checks run in the order method, credentials, token, cookie, file, and the
 * first that fails picks the error: a request with an Authorization header gets 403 even when its
 * token is unknown. The success answer names the file on disk and its length instead of loading
 * the bytes.
 */
#include "directdownloadhandler.h"

#include "davxml.h"
#include "serverstate.h"

namespace TDC::TestServer {

namespace {
const QString prefix = QStringLiteral("direct");
} // namespace

bool DirectDownloadHandler::accepts(const HttpRequest &request) const
{
    return request.segments.size() == 2 && request.segments.first() == prefix;
}

HttpResponse DirectDownloadHandler::handle(HttpRequest &request)
{
    if (request.method != "GET" && request.method != "HEAD") {
        return getOnlyError();
    }
    if (request.headers.contains("Authorization")) {
        return davError(
            403, QStringLiteral("Forbidden"), QStringLiteral("A direct download URL takes no credentials"));
    }
    const auto download = _state.directDownload(request.segments.last());
    if (!download) {
        return davError(404, QStringLiteral("NotFound"), QStringLiteral("No such direct download"));
    }
    // Splitting "a=1; b=2" gives "a=1" and " b=2", so each piece is trimmed before it is compared
    // with the whole stored cookie.
    const QList<QByteArray> cookies = request.headers.value("Cookie").split(';');
    const bool cookieSent = std::any_of(cookies.cbegin(), cookies.cend(),
        [&](const QByteArray &cookie) { return cookie.trimmed() == download->cookie; });
    if (!download->cookie.isEmpty() && !cookieSent) {
        return davError(403, QStringLiteral("Forbidden"), QStringLiteral("The download cookie is missing"));
    }
    FileTree *tree = _state.files(download->user);
    const EntryInfo info = tree ? tree->info(download->segments) : EntryInfo();
    if (!info.exists || info.isDir) {
        return davError(404, QStringLiteral("NotFound"), QStringLiteral("File not found"));
    }
    // Ranges are not served here: a resumed direct download gets the whole file.
    HttpResponse response = HttpResponse::empty(200);
    response.headers.set("Content-Type", "application/octet-stream");
    response.headers.set("Last-Modified", httpDate(info.mtime));
    response.bodyFile = tree->localPath(download->segments);
    response.fileLength = info.size;
    return response;
}

} // namespace TDC::TestServer
