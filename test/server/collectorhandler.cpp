/*
 * Matches a request's path against two fixed paths and answers by method alone, without reading
 * query or body.
 */
#include "collectorhandler.h"

#include "davxml.h"

namespace TDC::TestServer {

namespace {
const QStringList collectPath { QStringLiteral("g"), QStringLiteral("collect") };
const QStringList debugCollectPath = QStringList { QStringLiteral("debug") } + collectPath;
} // namespace

bool CollectorHandler::accepts(const HttpRequest &request) const
{
    // The whole path has to match: "/g/collect/x" is not taken.
    return request.segments == collectPath || request.segments == debugCollectPath;
}

HttpResponse CollectorHandler::handle(HttpRequest &request)
{
    if (request.method != "POST") {
        return davError(405, QStringLiteral("MethodNotAllowed"), QStringLiteral("The collector takes POST only"));
    }
    return HttpResponse::empty(204);
}

} // namespace TDC::TestServer
