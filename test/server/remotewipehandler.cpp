/*
 * Answers both wipe calls from the shared state, which is looked up by the form's token alone: a
 * check only reads the wipe order, a success uses it up.
 */
#include "remotewipehandler.h"

#include "serverstate.h"

namespace TDC::TestServer {

namespace {
const QStringList wipePrefix { QStringLiteral("index.php"), QStringLiteral("core"), QStringLiteral("wipe") };
} // namespace

bool RemoteWipeHandler::accepts(const HttpRequest &request) const
{
    // The prefix plus one action segment makes four, so longer or shorter paths under it are not
    // taken.
    return request.segments.size() == 4 && request.hasPrefix(wipePrefix);
}

HttpResponse RemoteWipeHandler::handle(HttpRequest &request)
{
    const QString action = request.segments.last();
    if (request.method != "POST" || (action != QLatin1String("check") && action != QLatin1String("success"))) {
        return HttpResponse::json(404, "{}");
    }
    const QByteArray token = formField(request, QStringLiteral("token")).toUtf8();
    if (action == QLatin1String("check")) {
        return _state.isWipeOrdered(token) ? HttpResponse::json(200, R"({"wipe":true})") : HttpResponse::json(404, "{}");
    }
    // confirmWipe() removes the order, so a second success with the same token gets 404.
    return _state.confirmWipe(token) ? HttpResponse::json(200, "{}") : HttpResponse::json(404, "{}");
}

} // namespace TDC::TestServer
