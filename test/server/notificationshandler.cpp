/*
 * Answers the notifications routes from the JSON seeded in the server state and leaves the
 * envelope to OcsHandler::reply(). handle() looks at the path segments after the API prefix and
 * picks the list, an action or a removal. The seeded form stays as it is in the state: list()
 * passes each entry through asSent() at answer time, while its ETag depends on the seeded form
 * alone.
 */
#include "notificationshandler.h"

#include "activityhandler.h"
#include "ocshandler.h"
#include "serverstate.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace TDC::TestServer {

namespace {
// The length matters too: handle() skips as many segments as this list holds, so both follow a
// change of the route.
const QStringList notificationsApi { QStringLiteral("ocs"), QStringLiteral("v2.php"), QStringLiteral("apps"),
    QStringLiteral("notifications"), QStringLiteral("api"), QStringLiteral("v2"), QStringLiteral("notifications") };

QJsonObject asSent(const QJsonObject &seeded, const QDateTime &now, const QUrl &base)
{
    QJsonObject notification = ActivityHandler::withDateTime(seeded, now);
    // Checked first, because insert() would add a "link" to a notification seeded without one.
    if (notification.contains(QStringLiteral("link"))) {
        notification.insert(QStringLiteral("link"), ActivityHandler::absoluteLink(notification.value(QStringLiteral("link")), base));
    }
    // A missing "actions" reads as an empty array, so the loop does nothing and the check after it
    // keeps the key absent. The array is rebuilt and inserted again because Qt's JSON getters
    // return copies.
    QJsonArray actions;
    for (const QJsonValue &value : notification.value(QStringLiteral("actions")).toArray()) {
        QJsonObject action = value.toObject();
        action.insert(QStringLiteral("link"), ActivityHandler::absoluteLink(action.value(QStringLiteral("link")), base));
        actions.append(action);
    }
    if (notification.contains(QStringLiteral("actions"))) {
        notification.insert(QStringLiteral("actions"), actions);
    }
    return notification;
}
} // namespace

bool NotificationsHandler::accepts(const HttpRequest &request) const
{
    return request.hasPrefix(notificationsApi);
}

HttpResponse NotificationsHandler::handle(HttpRequest &request)
{
    // For ".../notifications/7/x" this is {"7", "x"}: id 7, and the second segment leads to
    // action() whatever the method, DELETE included.
    const QStringList rest = request.segments.mid(notificationsApi.size());
    if (rest.isEmpty()) {
        return request.method == "GET" ? list(request)
                                       : OcsHandler::reply(request, QJsonArray(), 405, QStringLiteral("Not allowed"));
    }
    // The flag tells a failed conversion from the number 0. Checking it before the size keeps ids
    // such as "abc" away from action().
    bool isNumber = false;
    const qint64 id = rest.first().toLongLong(&isNumber);
    if (!isNumber) {
        return OcsHandler::reply(request, QJsonArray(), 404, QStringLiteral("Not found"));
    }
    if (rest.size() > 1) {
        return action(request, id);
    }
    if (request.method == "DELETE") {
        return _state.removeNotification(request.user, id)
            ? OcsHandler::reply(request, QJsonArray())
            : OcsHandler::reply(request, QJsonArray(), 404, QStringLiteral("Notification not found"));
    }
    return OcsHandler::reply(request, QJsonArray(), 405, QStringLiteral("Not allowed"));
}

HttpResponse NotificationsHandler::list(const HttpRequest &request) const
{
    const QJsonArray seeded = _state.notifications(request.user);
    // Hashes the seeded list rather than the sent one, which depends on the current time and could
    // give unchanged notifications a new tag. QJsonObject keeps its keys sorted, so equal lists
    // give equal text.
    const QByteArray etag = '"'
        + QCryptographicHash::hash(QJsonDocument(seeded).toJson(QJsonDocument::Compact), QCryptographicHash::Sha1)
              .toHex()
        + '"';
    const bool withEtag = _state.notificationsEtag();
    if (withEtag && request.headers.value("If-None-Match") == etag) {
        HttpResponse notModified = HttpResponse::empty(304);
        notModified.headers.set("ETag", etag);
        return notModified;
    }
    // Read once, so that the whole list is built for the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QJsonArray sent;
    for (const QJsonValue &notification : seeded) {
        sent.append(asSent(notification.toObject(), now, _state.baseUrl()));
    }
    HttpResponse response = OcsHandler::reply(request, sent);
    if (withEtag) {
        response.headers.set("ETag", etag);
    }
    return response;
}

HttpResponse NotificationsHandler::action(const HttpRequest &request, qint64 id) const
{
    // reply() counts 100 and 200 as success, so both remove the notification; whether the id
    // existed does not change the answer. 200 is passed as 0, which becomes 200 again on this v2
    // route. With 500 the notification stays and the envelope carries 500.
    const int status = _state.notificationActionStatus();
    if (status == 100 || status == 200) {
        _state.removeNotification(request.user, id);
    }
    return OcsHandler::reply(request, QJsonArray(), status == 200 ? 0 : status, QStringLiteral("Action"));
}

} // namespace TDC::TestServer
