#include "updatehandler.h"

#include "serverstate.h"

namespace TDC::TestServer {

namespace {
const QString updatesSegment = QStringLiteral("updates");
const QString clientSegment = QStringLiteral("client");
const QString filesSegment = QStringLiteral("files");
} // namespace

bool UpdateHandler::accepts(const HttpRequest &request) const
{
    const QStringList &segments = request.segments;
    if (segments.isEmpty() || segments.first() != updatesSegment) {
        return false;
    }
    return (segments.size() == 2 && segments.at(1) == clientSegment)
        || (segments.size() == 3 && segments.at(1) == filesSegment);
}

HttpResponse UpdateHandler::handle(HttpRequest &request)
{
    if (request.method != "GET" && request.method != "HEAD") {
        HttpResponse response = HttpResponse::empty(405);
        response.headers.set("Allow", "GET, HEAD");
        return response;
    }
    if (request.segments.at(1) == clientSegment) {
        _state.recordUpdateQuery(request.query);
        const auto reply = _state.updateReply(request.query.queryItemValue(QStringLiteral("channel")));
        return reply ? HttpResponse::xml(reply->status, reply->body) : HttpResponse::empty(404);
    }
    const auto bytes = _state.updateFile(request.segments.at(2));
    return bytes ? HttpResponse::withBody(200, *bytes, "application/octet-stream") : HttpResponse::empty(404);
}

} // namespace TDC::TestServer
