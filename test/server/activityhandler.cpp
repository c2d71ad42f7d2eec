/*
 * Serves the activities seeded for a user, either page by page or narrowed down to one object.
 * handle() sends the bare path to page() and "filter" to filter(); both pick from the list in
 * _state and pass their choice through sent(), which makes the time and links fit the moment and
 * address of the answer. The seeded data itself stays as it is, so the same seed gives a newer
 * "datetime" with each later request.
 */
#include "activityhandler.h"

#include "ocshandler.h"
#include "serverstate.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace TDC::TestServer {

namespace {
const QStringList activityApi { QStringLiteral("ocs"), QStringLiteral("v2.php"), QStringLiteral("apps"),
    QStringLiteral("activity"), QStringLiteral("api"), QStringLiteral("v2"), QStringLiteral("activity") };

// A missing or non-integer id reads as 0, the value page() takes as "from the first".
qint64 idOf(const QJsonValue &activity)
{
    return activity.toObject().value(QStringLiteral("activity_id")).toInteger();
}

QJsonArray sent(const QJsonArray &activities, const QUrl &base)
{
    // Taken once for the whole answer, so activities seeded with the same age get the same time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QJsonArray out;
    for (const QJsonValue &value : activities) {
        QJsonObject activity = ActivityHandler::withDateTime(value.toObject(), now);
        // Checked first so that an activity seeded without an icon does not gain the key.
        if (activity.contains(QStringLiteral("icon"))) {
            activity.insert(QStringLiteral("icon"), ActivityHandler::absoluteLink(activity.value(QStringLiteral("icon")), base));
        }
        if (activity.contains(QStringLiteral("previews"))) {
            QJsonArray previews;
            // toArray() and toObject() return copies, so the changed previews are collected in a
            // new array and put back as a whole.
            for (const QJsonValue &previewValue : activity.value(QStringLiteral("previews")).toArray()) {
                QJsonObject preview = previewValue.toObject();
                preview.insert(QStringLiteral("source"), ActivityHandler::absoluteLink(preview.value(QStringLiteral("source")), base));
                previews.append(preview);
            }
            activity.insert(QStringLiteral("previews"), previews);
        }
        out.append(activity);
    }
    return out;
}
} // namespace

QJsonObject ActivityHandler::withDateTime(QJsonObject seeded, const QDateTime &now)
{
    if (seeded.contains(QStringLiteral("age"))) {
        // take() also removes the key, so "age" does not reach the client. With now at 12:00:00
        // and an age of 90, "datetime" is 11:58:30 of the same day.
        const qint64 age = seeded.take(QStringLiteral("age")).toInteger();
        seeded.insert(QStringLiteral("datetime"), now.addSecs(-age).toString(Qt::ISODate));
    }
    return seeded;
}

QJsonValue ActivityHandler::absoluteLink(const QJsonValue &link, const QUrl &base)
{
    // The path is appended to the base as it stands, so the base must not end in a slash. Anything
    // that does not start with a slash, a non-string value included, is returned unchanged.
    const QString text = link.toString();
    return text.startsWith(QLatin1Char('/')) ? QJsonValue(base.toString() + text) : link;
}

bool ActivityHandler::accepts(const HttpRequest &request) const
{
    return request.hasPrefix(activityApi);
}

HttpResponse ActivityHandler::handle(HttpRequest &request)
{
    const QStringList rest = request.segments.mid(activityApi.size());
    if (request.method != "GET" || rest.size() > 1) {
        return OcsHandler::reply(request, QJsonArray(), 404, QStringLiteral("Not found"));
    }
    return rest.isEmpty() ? page(request) : rest.first() == QLatin1String("filter")
            ? filter(request)
            : OcsHandler::reply(request, QJsonArray(), 404, QStringLiteral("Not found"));
}

HttpResponse ActivityHandler::page(const HttpRequest &request) const
{
    const QJsonArray all = _state.activities(request.user);
    const qint64 since = request.query.queryItemValue(QStringLiteral("since")).toLongLong();
    const QString limitText = request.query.queryItemValue(QStringLiteral("limit"));
    // Only a missing limit means 50; a limit of 0 or one that is not a number gives an empty page.
    const int limit = limitText.isEmpty() ? 50 : limitText.toInt();
    qsizetype first = 0;
    if (since != 0) {
        const auto it = std::find_if(all.begin(), all.end(), [since](const QJsonValue &a) { return idOf(a) == since; });
        // The client names the last activity it has, so the page starts one further. With ids 9,
        // 7, 4 and since=7 the match is at index 1 and the page starts at index 2, with 4. An
        // unknown id gives an empty page.
        first = it == all.end() ? all.size() : (it - all.begin()) + 1;
    }
    QJsonArray chosen;
    for (qsizetype i = first; i < all.size() && chosen.size() < limit; ++i) {
        chosen.append(all.at(i));
    }
    return OcsHandler::reply(request, sent(chosen, _state.baseUrl()));
}

// Returns every match at once; "since" and "limit" have no effect here.
HttpResponse ActivityHandler::filter(const HttpRequest &request) const
{
    const QString objectType = request.query.queryItemValue(QStringLiteral("object_type"));
    const qint64 objectId = request.query.queryItemValue(QStringLiteral("object_id")).toLongLong();
    QJsonArray chosen;
    for (const QJsonValue &value : _state.activities(request.user)) {
        const QJsonObject activity = value.toObject();
        if (activity.value(QStringLiteral("object_type")).toString() == objectType
            && activity.value(QStringLiteral("object_id")).toInteger() == objectId) {
            chosen.append(activity);
        }
    }
    // Seeded newest first; "asc" asks for the oldest first.
    if (request.query.queryItemValue(QStringLiteral("sort")) == QLatin1String("asc")) {
        QJsonArray reversed;
        // Turning the list around relies on the seeded order; no times are compared.
        for (qsizetype i = chosen.size() - 1; i >= 0; --i) {
            reversed.append(chosen.at(i));
        }
        chosen = reversed;
    }
    return OcsHandler::reply(request, sent(chosen, _state.baseUrl()));
}

} // namespace TDC::TestServer
