/*
 * Takes each request through two steps that share a Plan. plan() takes a matching fault rule,
 * picks the first handler that accepts the path and checks the credentials; respond() then builds
 * the answer from the fault, the early response or the handler, in that precedence, and lets the
 * fault alter it. plan() has to run first on the same request object, since authenticate() writes
 * the user into it and treeChangedBy() reads it from there.
 */
#include "router.h"

#include "accountserviceshandler.h"
#include "avatarhandler.h"
#include "activityhandler.h"
#include "bulkuploadhandler.h"
#include "chathandler.h"
#include "collectorhandler.h"
#include "davhandler.h"
#include "davxml.h"
#include "directdownloadhandler.h"
#include "e2eehandler.h"
#include "filetree.h"
#include "jobstatushandler.h"
#include "loginflowhandler.h"
#include "notificationshandler.h"
#include "ocshandler.h"
#include "remotewipehandler.h"
#include "searchhandler.h"
#include "serverstate.h"
#include "shareshandler.h"
#include "statushandler.h"
#include "updatehandler.h"
#include "uploadshandler.h"
#include "webloginhandler.h"

#include <QFile>

namespace TDC::TestServer {

Router::Router(ServerState &state)
    : _state(state)
{
    // plan() stops at the first handler that accepts a request, so the earlier entry wins when two
    // of them accept the same path.
    _handlers.push_back(std::make_unique<StatusHandler>(state));
    _handlers.push_back(std::make_unique<WebLoginHandler>(state));
    _handlers.push_back(std::make_unique<LoginFlowHandler>(state));
    _handlers.push_back(std::make_unique<CollectorHandler>(state));
    _handlers.push_back(std::make_unique<RemoteWipeHandler>(state));
    _handlers.push_back(std::make_unique<UpdateHandler>(state));
    _handlers.push_back(std::make_unique<E2eeHandler>(state));
    _handlers.push_back(std::make_unique<AccountServicesHandler>(state));
    _handlers.push_back(std::make_unique<ActivityHandler>(state));
    _handlers.push_back(std::make_unique<NotificationsHandler>(state));
    _handlers.push_back(std::make_unique<ChatHandler>(state));
    _handlers.push_back(std::make_unique<SearchHandler>(state));
    _handlers.push_back(std::make_unique<SharesHandler>(state));
    _handlers.push_back(std::make_unique<OcsHandler>(state));
    _handlers.push_back(std::make_unique<AvatarHandler>(state));
    _handlers.push_back(std::make_unique<DavHandler>(state, DavHandler::Files));
    _handlers.push_back(std::make_unique<DavHandler>(state, DavHandler::LegacyFiles));
    _handlers.push_back(std::make_unique<UploadsHandler>(state));
    _handlers.push_back(std::make_unique<BulkUploadHandler>(state));
    _handlers.push_back(std::make_unique<JobStatusHandler>(state));
    _handlers.push_back(std::make_unique<DirectDownloadHandler>(state));
}

Router::~Router() = default;

namespace {

// The answer to a WebDAV request of a user who has not accepted the terms of service.
HttpResponse termsNotSigned()
{
    return HttpResponse::xml(403, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                  "<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">\n"
                                  "  <s:exception>TDA\\TermsOfService\\TermsNotSignedException</s:exception>\n"
                                  "  <s:message>Terms of service not signed!</s:message>\n"
                                  "</d:error>\n");
}

} // namespace

Router::Plan Router::plan(HttpRequest &request)
{
    Plan plan;
    // Fault rules can also match a request whose path is not valid; the raw target is compared
    // then.
    const QString path = request.pathValid ? request.path() : QString::fromUtf8(request.target);
    // Taken before any other decision, so a rule with a limited count is used up even when the
    // request goes on to get 400, 401 or 404.
    plan.fault = _state.takeFault(request.method, path);
    if (plan.fault && plan.fault->hook) {
        // The hook runs before a handler is picked and before the credentials are checked.
        plan.fault->hook(request);
    }
    if (!request.pathValid) {
        plan.early = davError(400, QStringLiteral("BadRequest"), QStringLiteral("The request path is not valid"));
        return plan;
    }
    for (const auto &handler : _handlers) {
        if (handler->accepts(request)) {
            // A plain pointer into _handlers: the plan must not be used after the router is gone.
            plan.handler = handler.get();
            break;
        }
    }
    // authenticate() is evaluated before isPublic(), so request.user and request.secret are filled
    // in for public handlers too when valid credentials came along. With the operands swapped, a
    // public request would stay without a user.
    if (!plan.handler) {
        plan.early = davError(404, QStringLiteral("NotFound"), QStringLiteral("Nothing is served at this path"));
    } else if (!authenticate(request) && !plan.handler->isPublic(request)) {
        plan.early = unauthorized();
    } else if (request.hasPrefix({ QStringLiteral("remote.php") }) && _state.termsSigned(request.user) == false) {
        // termsSigned() is an optional, and comparing it with false holds only for a stored false:
        // a user with nothing recorded passes.
        plan.early = termsNotSigned();
    }
    return plan;
}

namespace {

void resizeBody(HttpResponse &response, qint64 by)
{
    // A body served from a file is first read into memory, just the range the response covers,
    // because the cut or padding works on bytes in memory. Clearing bodyFile makes the response
    // use those bytes.
    if (!response.bodyFile.isEmpty()) {
        QFile file(response.bodyFile);
        if (file.open(QIODevice::ReadOnly) && file.seek(response.fileOffset)) {
            response.body = file.read(response.fileLength);
        }
        response.bodyFile.clear();
    }
    if (by < 0) {
        // Capped at the body's size: -10 on a body of 4 bytes removes 4 and leaves it empty.
        response.body.chop(qMin<qint64>(-by, response.body.size()));
    } else {
        response.body.append(QByteArray(by, 'x'));
    }
}

} // namespace

HttpResponse Router::respond(HttpRequest &request, const Plan &plan)
{
    HttpResponse response;
    // A rule with status 0 does not replace the answer; it lets the normal one be made and only
    // alters it further down.
    if (plan.fault && plan.fault->status != 0) {
        response = HttpResponse::empty(plan.fault->status);
        response.body = plan.fault->body;
        // The content type follows from the first character that is not white space; a body that
        // starts otherwise gets none here.
        const QByteArray start = response.body.trimmed().left(1);
        if (start == "<") {
            response.headers.set("Content-Type", "application/xml; charset=utf-8");
        } else if (start == "{") {
            response.headers.set("Content-Type", "application/json; charset=utf-8");
        }
    } else if (plan.early) {
        response = *plan.early;
    } else {
        // Only this branch runs a handler, so a replaced or early answer never opens a change on
        // the tree. beginChange() and endChange() must enclose the whole handler call.
        FileTree *changing = treeChangedBy(request);
        if (changing) {
            changing->beginChange();
        }
        response = plan.handler->handle(request);
        if (changing) {
            changing->endChange();
        }
    }
    if (!response.errorMessage.isEmpty() && _state.sendsErrorStringHeader()) {
        response.headers.set("TD-ErrorString", response.errorMessage.toUtf8());
    }
    // The alterations build on each other: the own entry is placed while the XML is still whole,
    // the size changes after the body has its final form, and the rule's headers come last so that
    // they override those set before.
    if (plan.fault && request.method == "PROPFIND") {
        response.body = placeOwnEntry(response.body, plan.fault->ownEntry);
    }
    if (plan.fault) {
        applyReplyForms(response, *plan.fault);
    }
    if (plan.fault && plan.fault->resizeBodyBy != 0) {
        resizeBody(response, plan.fault->resizeBodyBy);
    }
    if (plan.fault) {
        for (const auto &header : plan.fault->headers) {
            // Cookies are set one line each; any other header replaces the handler's.
            if (header.first.compare("Set-Cookie", Qt::CaseInsensitive) == 0) {
                response.headers.add(header.first, header.second);
            } else {
                response.headers.set(header.first, header.second);
            }
        }
    }
    // Set after all branches, so HEAD also holds for faults and early answers.
    response.headOnly = request.method == "HEAD";
    return response;
}

FileTree *Router::treeChangedBy(const HttpRequest &request)
{
    static const QList<QByteArray> readOnly{"GET", "HEAD", "OPTIONS", "PROPFIND", "REPORT", "SEARCH"};
    // Without accepted credentials the user is empty and there is no tree to look up.
    if (request.user.isEmpty() || readOnly.contains(request.method)) {
        return nullptr;
    }
    return _state.files(request.user);
}

bool Router::authenticate(HttpRequest &request) const
{
    const QByteArray authorization = request.headers.value("Authorization");
    if (!authorization.startsWith("Basic ")) {
        return false;
    }
    const QByteArray decoded = QByteArray::fromBase64(authorization.mid(6).trimmed());
    // The first colon separates the two, so a password may hold more of them: "alice:a:b" gives
    // the user "alice" and the secret "a:b".
    const qsizetype colon = decoded.indexOf(':');
    if (colon < 0) {
        return false;
    }
    const QString user = QString::fromUtf8(decoded.left(colon));
    const QByteArray secret = decoded.mid(colon + 1);
    if (!_state.authenticate(user, secret)) {
        return false;
    }
    // Written only after the state accepted the credentials, so a user that is not empty counts as
    // authenticated in the later steps.
    request.user = user;
    request.secret = secret;
    return true;
}

HttpResponse Router::unauthorized() const
{
    HttpResponse response = davError(401, QStringLiteral("NotAuthenticated"),
        QStringLiteral("No public access to this resource., Username or password was incorrect"));
    response.headers.set("WWW-Authenticate", "Basic realm=\"Cirrane\", charset=\"UTF-8\"");
    return response;
}

} // namespace TDC::TestServer
