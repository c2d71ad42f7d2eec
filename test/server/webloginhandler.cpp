/*
 * Serves the HTML login pages and tells them apart by path segments. They share one form: a GET
 * shows it, and a POST has its name and password checked by ServerState. A failed check shows the
 * form again with status 200. A successful one signs the terms, redirects with a new app password
 * or approves a pending login flow. The handler itself keeps nothing between requests; what a
 * login changes is stored through _state.
 */
#include "webloginhandler.h"

#include "davxml.h"
#include "loginflowhandler.h"
#include "serverstate.h"

#include <QRandomGenerator>

#include <algorithm>
#include <QUrl>

namespace TDC::TestServer {

namespace {
const QStringList embeddedPath { QStringLiteral("index.php"), QStringLiteral("login"), QStringLiteral("flow") };
const QStringList acceptTermsPath { QStringLiteral("index.php"), QStringLiteral("apps"), QStringLiteral("terms_of_service"),
                                    QStringLiteral("accept") };
// One more segment, the id of the login page, must follow this prefix.
const QStringList browserPrefix { QStringLiteral("index.php"), QStringLiteral("login"), QStringLiteral("v2"),
                                  QStringLiteral("flow") };

// The form has no action attribute, so the browser posts it to the URL it came from, and the POST
// reaches the same page, with the same id in a browser login. Both texts are escaped here, so
// callers pass plain text. The two-argument arg() substitutes in one pass, so a "%2" inside the
// title is not expanded.
HttpResponse loginForm(const QString &title, const QString &message)
{
    const QString page = QStringLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
        "<body style=\"font-family: sans-serif; margin: 24px;\"><h1>%1</h1><p id=\"message\">%2</p>"
        "<form method=\"post\"><p><label>Login <input id=\"user\" name=\"user\" autofocus></label></p>"
        "<p><label>Password <input id=\"password\" name=\"password\" type=\"password\"></label></p>"
        "<p><button id=\"login\" type=\"submit\">Log in</button></p></form></body></html>")
                             .arg(title.toHtmlEscaped(), message.toHtmlEscaped());
    return HttpResponse::withBody(200, page.toUtf8(), "text/html; charset=utf-8");
}

// Fills 24 bytes as six 32-bit random words and returns them as 48 hex digits. The byte count must
// stay a multiple of 4, or the division would leave the last bytes uninitialised.
QByteArray newAppPassword()
{
    QByteArray bytes(24, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return bytes.toHex();
}
} // namespace

bool WebLoginHandler::accepts(const HttpRequest &request) const
{
    // The exact size matters: four prefix segments plus the id make five. It lets browserLogin
    // take the last segment as the id without checking.
    return request.segments == embeddedPath || request.segments == acceptTermsPath
        || (request.segments.size() == browserPrefix.size() + 1 && request.hasPrefix(browserPrefix));
}

HttpResponse WebLoginHandler::handle(HttpRequest &request)
{
    if (request.method != "GET" && request.method != "POST") {
        return davError(405, QStringLiteral("MethodNotAllowed"), QStringLiteral("The login pages take GET and POST"));
    }
    if (request.segments == acceptTermsPath) {
        return acceptTerms(request);
    }
    return request.segments == embeddedPath ? embeddedLogin(request) : browserLogin(request);
}

HttpResponse WebLoginHandler::acceptTerms(const HttpRequest &request)
{
    const QString user = formField(request, QStringLiteral("user"));
    // A GET gets the form as well, without a call to authenticate, because the method is tested
    // first.
    if (request.method != "POST" || !_state.authenticate(user, formField(request, QStringLiteral("password")).toUtf8())) {
        return loginForm(QStringLiteral("Terms of service"), QStringLiteral("Log in to accept the terms of service."));
    }
    _state.setTermsSigned(user, true);
    return HttpResponse::withBody(200, "<!DOCTYPE html><html><body><h1 id=\"done\">Terms accepted</h1></body></html>",
                                  "text/html; charset=utf-8");
}

HttpResponse WebLoginHandler::embeddedLogin(const HttpRequest &request)
{
    const QString title = QStringLiteral("Log in to the test server");
    if (request.method == "GET") {
        return loginForm(title, QString());
    }
    const QString user = formField(request, QStringLiteral("user"));
    if (!_state.authenticate(user, formField(request, QStringLiteral("password")).toUtf8())) {
        return loginForm(title, QStringLiteral("Wrong login or password."));
    }
    // The password is registered before the redirect is built, so it is already known to the
    // server when the client reads it from the callback.
    const QByteArray appPassword = newAppPassword();
    _state.addAppPassword(user, appPassword);
    HttpResponse response = HttpResponse::empty(303);
    // Percent-encoding keeps the callback's separators unambiguous: a login "a&b" is sent as
    // "a%26b" and cannot be mistaken for the start of the next field.
    response.headers.set("Location", "cr://login/server:" + _state.baseUrl().toString().toUtf8() + "&user:"
                                         + QUrl::toPercentEncoding(user) + "&password:" + QUrl::toPercentEncoding(QString::fromLatin1(appPassword)));
    return response;
}

HttpResponse WebLoginHandler::browserLogin(const HttpRequest &request)
{
    const QStringList pending = _state.pendingLoginFlows();
    // The URL carries an id derived from the token, not the token itself, so the id is computed
    // for each pending flow until one equals the last segment.
    const auto found = std::find_if(pending.cbegin(), pending.cend(), [&request](const QString &token) {
        return LoginFlowHandler::loginPageId(token) == request.segments.constLast();
    });
    // This comes before the method is looked at, so an id without a pending flow gets 404 for GET
    // and POST alike.
    if (found == pending.cend()) {
        return davError(404, QStringLiteral("NotFound"), QStringLiteral("No such login"));
    }
    const QString title = QStringLiteral("Connect to your account");
    if (request.method == "GET") {
        return loginForm(title, QString());
    }
    const QString user = formField(request, QStringLiteral("user"));
    if (!_state.authenticate(user, formField(request, QStringLiteral("password")).toUtf8())) {
        return loginForm(title, QStringLiteral("Wrong login or password."));
    }
    // found points into the local list pending, which therefore has to live until this call.
    _state.approveLoginFlow(*found, user, newAppPassword());
    const QByteArray done = "<!DOCTYPE html><html><body><h1 id=\"done\">Account connected</h1>"
                            "<p>You can close this window.</p></body></html>";
    return HttpResponse::withBody(200, done, "text/html; charset=utf-8");
}

} // namespace TDC::TestServer
