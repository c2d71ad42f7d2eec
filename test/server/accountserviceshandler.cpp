/*
 * Answers the OCS requests around a user's account, along with the icon requests. handle() picks a
 * branch by path prefix and, where needed, by method, cuts the prefix off and lets a private
 * method match what remains; a request that fits no branch ends as a 404. User statuses, hovercard
 * actions and assistant tasks are read and changed through _state, so a change made by one request
 * shows up in later ones. Icons take a separate way: they need no user and are answered as plain
 * images instead of OCS replies.
 */
#include "accountserviceshandler.h"

#include "ocshandler.h"
#include "serverstate.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace TDC::TestServer {

namespace {
// The size of this list also tells handle() how many leading segments to cut off, so the routes in
// userStatus() are written relative to it.
const QStringList userStatusApi { QStringLiteral("ocs"), QStringLiteral("v2.php"), QStringLiteral("apps"),
    QStringLiteral("user_status"), QStringLiteral("api"), QStringLiteral("v1") };
const QStringList hovercardApi { QStringLiteral("ocs"), QStringLiteral("v2.php"), QStringLiteral("hovercard"),
    QStringLiteral("v1") };
// accepts() takes this as a prefix while handle() wants the exact path, so a longer path below it
// is claimed here and answered with 404.
const QStringList diagnostics { QStringLiteral("ocs"), QStringLiteral("v2.php"), QStringLiteral("apps"),
    QStringLiteral("security_guard"), QStringLiteral("diagnostics") };
const QStringList taskProcessingApi { QStringLiteral("ocs"), QStringLiteral("v2.php"),
    QStringLiteral("taskprocessing") };
const QStringList assistantTasks { QStringLiteral("ocs"), QStringLiteral("v2.php"), QStringLiteral("apps"),
    QStringLiteral("assistant"), QStringLiteral("api"), QStringLiteral("v1"), QStringLiteral("tasks") };
const QStringList icons { QStringLiteral("icons") };
// The file-type icons of the server's theme.
const QStringList fileTypeIcons { QStringLiteral("index.php"), QStringLiteral("apps"), QStringLiteral("theming"),
    QStringLiteral("img"), QStringLiteral("core"), QStringLiteral("filetypes") };

// PUT and POST bodies are spooled to a file.
QJsonObject jsonBody(const HttpRequest &request)
{
    // A body that is empty, malformed or not a JSON object gives an empty object, so callers need
    // no error branch. Fields looked up in it are then Undefined, and inserting Undefined into a
    // QJsonObject removes the key.
    return QJsonDocument::fromJson(bodyBytes(request)).object();
}

// The 404 of the OCS routes, wrapped like their other answers; icon() sends a bare 404 instead.
HttpResponse notFound(const HttpRequest &request)
{
    return OcsHandler::reply(request, QJsonArray(), 404, QStringLiteral("Not found"));
}

QJsonArray predefinedStatuses()
{
    // The entries show the three forms of "clearAt" a client has to cope with: an object with a
    // numeric time, null, and an object whose time is a word.
    return QJsonArray {
        QJsonObject { { QStringLiteral("id"), QStringLiteral("meeting") }, { QStringLiteral("icon"), QStringLiteral("📅") },
            { QStringLiteral("message"), QStringLiteral("In a meeting") },
            { QStringLiteral("clearAt"),
                QJsonObject { { QStringLiteral("type"), QStringLiteral("period") }, { QStringLiteral("time"), 3600 } } } },
        QJsonObject { { QStringLiteral("id"), QStringLiteral("vacationing") },
            { QStringLiteral("icon"), QStringLiteral("🌴") }, { QStringLiteral("message"), QStringLiteral("Vacationing") },
            { QStringLiteral("clearAt"), QJsonValue() } },
        QJsonObject { { QStringLiteral("id"), QStringLiteral("remote-work") },
            { QStringLiteral("icon"), QStringLiteral("🏡") },
            { QStringLiteral("message"), QStringLiteral("Working remotely") },
            { QStringLiteral("clearAt"),
                QJsonObject { { QStringLiteral("type"), QStringLiteral("end-of") },
                    { QStringLiteral("time"), QStringLiteral("day") } } } },
    };
}

// Applies a PUT or DELETE of the user-status endpoints at path to status; false for any
// other request.
bool changeStatus(const QString &path, const QByteArray &method, const QJsonObject &body, QJsonObject &status)
{
    // The paths are relative to userStatusApi and joined with slashes, and the method must match
    // too: a GET of "user_status/status" falls through to the final false.
    if (path == QLatin1String("user_status/status") && method == "PUT") {
        status.insert(QStringLiteral("status"), body.value(QStringLiteral("statusType")));
        // A fresh status starts with false here; choosing a status explicitly is what turns it to
        // true, and deleting the message leaves it alone.
        status.insert(QStringLiteral("statusIsUserDefined"), true);
    } else if (path == QLatin1String("user_status/message/custom") && method == "PUT") {
        status.insert(QStringLiteral("message"), body.value(QStringLiteral("message")));
        status.insert(QStringLiteral("icon"), body.value(QStringLiteral("statusIcon")));
        status.insert(QStringLiteral("clearAt"), body.value(QStringLiteral("clearAt")));
        // A custom message replaces a predefined one, so the id is cleared together with the flag;
        // otherwise the status would carry the new text under the old id.
        status.insert(QStringLiteral("messageId"), QJsonValue());
        status.insert(QStringLiteral("messageIsPredefined"), false);
    } else if (path == QLatin1String("user_status/message/predefined") && method == "PUT") {
        const QString id = body.value(QStringLiteral("messageId")).toString();
        // The request names only the id, so text and icon are copied from the list that the client
        // was offered.
        for (const QJsonValue &predefined : predefinedStatuses()) {
            if (predefined[QStringLiteral("id")].toString() == id) {
                status.insert(QStringLiteral("message"), predefined[QStringLiteral("message")]);
                status.insert(QStringLiteral("icon"), predefined[QStringLiteral("icon")]);
            }
        }
        status.insert(QStringLiteral("messageId"), id);
        status.insert(QStringLiteral("messageIsPredefined"), true);
        // The time comes from the request, not from the list entry. For "meeting" the list holds
        // an object with the time 3600, but what is stored is whatever value the client sent.
        status.insert(QStringLiteral("clearAt"), body.value(QStringLiteral("clearAt")));
    } else if (path == QLatin1String("user_status/message") && method == "DELETE") {
        for (const QString &key : { QStringLiteral("message"), QStringLiteral("messageId"), QStringLiteral("icon"),
                 QStringLiteral("clearAt") }) {
            // The keys are kept with null values instead of being removed, so the object has the
            // same shape as one that never had a message.
            status.insert(key, QJsonValue());
        }
        status.insert(QStringLiteral("messageIsPredefined"), false);
    } else {
        // Nothing has been changed at this point, and userStatus() turns the false into a 404.
        return false;
    }
    return true;
}

} // namespace

// Claims whole prefixes, wider than the routes that exist below them. Unknown paths under a prefix
// are therefore refused by handle() itself and not offered as unclaimed.
bool AccountServicesHandler::accepts(const HttpRequest &request) const
{
    return request.hasPrefix(userStatusApi) || request.hasPrefix(hovercardApi) || request.hasPrefix(diagnostics)
        || request.hasPrefix(taskProcessingApi) || request.hasPrefix(assistantTasks) || request.hasPrefix(icons)
        || request.hasPrefix(fileTypeIcons);
}

// Has to name the same prefixes as the first branch of handle(). The other branches work with
// request.user or user data, so adding one of their prefixes here would let them run without a
// login.
bool AccountServicesHandler::isPublic(const HttpRequest &request) const
{
    return request.hasPrefix(icons) || request.hasPrefix(fileTypeIcons);
}

HttpResponse AccountServicesHandler::handle(HttpRequest &request)
{
    if (request.hasPrefix(icons) || request.hasPrefix(fileTypeIcons)) {
        return icon(request);
    }
    if (request.hasPrefix(userStatusApi)) {
        // With the six segments of userStatusApi cut off,
        // "ocs/v2.php/apps/user_status/api/v1/user_status/message" leaves the route "user_status",
        // "message".
        return userStatus(request, request.segments.mid(userStatusApi.size()));
    }
    // The size check makes sure that exactly one segment follows the prefix, so last() is the user
    // id and not the "v1" of the prefix itself.
    if (request.hasPrefix(hovercardApi) && request.segments.size() == hovercardApi.size() + 1
        && request.method == "GET") {
        return hovercard(request, request.segments.last());
    }
    // The report is only acknowledged with an empty list; its content is not looked at here.
    if (request.segments == diagnostics && request.method == "PUT") {
        return OcsHandler::reply(request, QJsonArray());
    }
    if (request.segments == assistantTasks && request.method == "GET") {
        return OcsHandler::reply(request, QJsonObject { { QStringLiteral("tasks"), _state.assistantTasks(request.user) } });
    }
    // The prefix alone is enough, because taskProcessing() checks method and route and gives its
    // own 404.
    if (request.hasPrefix(taskProcessingApi)) {
        return taskProcessing(request, request.segments.mid(taskProcessingApi.size()));
    }
    return notFound(request);
}

HttpResponse AccountServicesHandler::userStatus(HttpRequest &request, const QStringList &route)
{
    const QString path = route.join(QLatin1Char('/'));
    // Answered before the user's status is touched, as the list is the same for everybody.
    if (path == QLatin1String("predefined_statuses") && request.method == "GET") {
        return OcsHandler::reply(request, predefinedStatuses());
    }
    const QJsonObject body = jsonBody(request);
    // The callback works on the status by reference, so filling in the defaults, changing the
    // status and picking the answer happen in a single call on _state. An empty optional means
    // that the request fits no route.
    const auto answer = _state.changeUserStatus(request.user, [&](QJsonObject &status) -> std::optional<QJsonObject> {
        // An empty object stands for a user without a status yet. The defaults are filled in
        // before either a read or a change, so a first GET reports "online" and a first PUT
        // changes one field of a complete object.
        if (status.isEmpty()) {
            status = { { QStringLiteral("userId"), request.user }, { QStringLiteral("message"), QJsonValue() },
                { QStringLiteral("messageId"), QJsonValue() }, { QStringLiteral("messageIsPredefined"), false },
                { QStringLiteral("icon"), QJsonValue() }, { QStringLiteral("clearAt"), QJsonValue() },
                { QStringLiteral("status"), QStringLiteral("online") },
                { QStringLiteral("statusIsUserDefined"), false } };
        }
        // Must come before changeStatus(), which returns false for a GET and would make reading
        // the status a 404.
        if (path == QLatin1String("user_status") && request.method == "GET") {
            return status;
        }
        if (!changeStatus(path, request.method, body, status)) {
            return std::nullopt;
        }
        return status;
    });
    return answer ? OcsHandler::reply(request, *answer) : notFound(request);
}

HttpResponse AccountServicesHandler::hovercard(const HttpRequest &request, const QString &userId) const
{
    // Whether a hovercard exists is decided by the actions and not by the account: a known user
    // without actions gets a 404.
    const auto actions = _state.hovercardActions(userId);
    if (!actions) {
        return notFound(request);
    }
    // Actions can exist for an id that has no account, in which case the id doubles as the display
    // name.
    const auto account = _state.user(userId);
    return OcsHandler::reply(request,
        QJsonObject { { QStringLiteral("userId"), userId },
            { QStringLiteral("displayName"), account ? account->displayName : userId },
            { QStringLiteral("actions"), *actions } });
}

HttpResponse AccountServicesHandler::taskProcessing(const HttpRequest &request, const QStringList &route) const
{
    const QString path = route.join(QLatin1Char('/'));
    if (path == QLatin1String("tasktypes") && request.method == "GET") {
        // The type id is the key under "types" and not a field of the entry, so a client finds the
        // chat type by looking up that key.
        const QJsonObject chat { { QStringLiteral("name"), QStringLiteral("Chat") },
            { QStringLiteral("description"), QStringLiteral("Chat with the assistant") } };
        return OcsHandler::reply(request,
            QJsonObject { { QStringLiteral("types"), QJsonObject { { QStringLiteral("core:text2text:chat"), chat } } } });
    }
    if (path == QLatin1String("schedule") && request.method == "POST") {
        // These are form fields, not JSON. The brackets in "input[input]" belong to the field's
        // name, the usual way of writing a nested value in a form.
        const QString type = formField(request, QStringLiteral("type"));
        const QJsonObject listed
            = _state.scheduleAssistantTask(request.user, type, formField(request, QStringLiteral("input[input]")));
        // Only the id is taken over from the listed task, so the client can delete by it later;
        // the remaining fields are put together for this answer.
        const QJsonObject task { { QStringLiteral("id"), listed[QStringLiteral("id")] },
            { QStringLiteral("type"), type }, { QStringLiteral("status"), QStringLiteral("STATUS_SCHEDULED") },
            { QStringLiteral("scheduledAt"), QDateTime::currentSecsSinceEpoch() } };
        return OcsHandler::reply(request, QJsonObject { { QStringLiteral("task"), task } });
    }
    // The route "task", "42" removes task 42 of the requesting user. The answer is the same
    // whether or not there was such a task.
    if (route.size() == 2 && route.first() == QLatin1String("task") && request.method == "DELETE") {
        _state.removeAssistantTask(request.user, route.last().toLongLong());
        return OcsHandler::reply(request, QJsonArray());
    }
    return notFound(request);
}

HttpResponse AccountServicesHandler::icon(const HttpRequest &request) const
{
    // Exactly one file name may follow the prefix: "/icons/action.svg" has 1 + 1 segments, a
    // file-type icon has 6 + 1. Deeper paths and the bare folder get a 404.
    const qsizetype depth = request.hasPrefix(icons) ? icons.size() : fileTypeIcons.size();
    if (request.method != "GET" || request.segments.size() != depth + 1) {
        return HttpResponse::empty(404);
    }
    const QString name = request.segments.last();
    // Only the ending counts. Every name with the same ending gets the same picture, so no list of
    // icons has to be kept.
    if (name.endsWith(QLatin1String(".svg"))) {
        return HttpResponse::withBody(200, svgIcon(), "image/svg+xml");
    }
    if (name.endsWith(QLatin1String(".png"))) {
        return HttpResponse::withBody(200, pngIcon(), "image/png");
    }
    return HttpResponse::empty(404);
}

QByteArray AccountServicesHandler::svgIcon()
{
    return QByteArrayLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">"
                             "<rect x=\"2\" y=\"2\" width=\"12\" height=\"12\" fill=\"#0082c9\"/></svg>");
}

QByteArray AccountServicesHandler::pngIcon()
{
    // One blue pixel.
    return QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
}

} // namespace TDC::TestServer
