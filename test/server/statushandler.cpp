/*
 * Matches whole paths in accepts() and picks the answer for each in handle(), which counts on
 * getting accepted paths only. The status object is read from the server state on each request;
 * the other answers are fixed.
 */
#include "statushandler.h"

#include "davxml.h"
#include "serverstate.h"

#include <QJsonDocument>

namespace TDC::TestServer {

namespace {
const QStringList statusPath { QStringLiteral("status.php") };
const QStringList costFreePath { QStringLiteral("index.php"), QStringLiteral("204") };
const QStringList loginPath { QStringLiteral("index.php"), QStringLiteral("login") };
} // namespace

bool StatusHandler::accepts(const HttpRequest &request) const
{
    // Complete lists are compared, so "index.php/login/x" is not accepted; the empty list is the
    // bare server root.
    return request.segments.isEmpty() || request.segments == statusPath || request.segments == costFreePath
        || request.segments == loginPath;
}

HttpResponse StatusHandler::handle(HttpRequest &request)
{
    // Comes before the path checks, so a POST to the login page gets this error too.
    if (request.method != "GET" && request.method != "HEAD") {
        return getOnlyError();
    }
    if (request.segments == statusPath) {
        return HttpResponse::json(200, QJsonDocument(_state.statusObject()).toJson(QJsonDocument::Compact));
    }
    if (request.segments == costFreePath) {
        return HttpResponse::empty(204);
    }
    if (request.segments == loginPath) {
        HttpResponse response = HttpResponse::empty(200);
        // The start page of the web interface, where a user also accepts the terms of service.
        response.body = "<!DOCTYPE html><html><head><title>Cirrane</title></head><body>Log in"
                        "<form method=\"post\" action=\"/index.php/apps/terms_of_service/accept\">"
                        "<input id=\"user\" name=\"user\"><input id=\"password\" name=\"password\" type=\"password\">"
                        "<button id=\"accept\" type=\"submit\">Accept the terms of service</button></form></body></html>";
        response.headers.set("Content-Type", "text/html; charset=utf-8");
        return response;
    }
    // Only the root, with no segments, is left here; it leads to the login page.
    HttpResponse response = HttpResponse::empty(302);
    response.headers.set("Location", "/index.php/login");
    return response;
}

} // namespace TDC::TestServer
