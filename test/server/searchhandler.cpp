/*
 * Answers searches straight from the provider objects seeded in the state, filtering their entries
 * on each request. accepts() lets in the search API and thumbnail paths, and handle() tells the
 * two apart by the prefix alone, relying on accepts() having run. The list and the search see only
 * the providers of the request's user, while the thumbnail check looks through those of all users.
 */
#include "searchhandler.h"

#include "accountserviceshandler.h"
#include "ocshandler.h"
#include "serverstate.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

namespace TDC::TestServer {

namespace {
const QStringList searchApi { QStringLiteral("ocs"), QStringLiteral("v2.php"), QStringLiteral("search"),
    QStringLiteral("providers") };
constexpr int defaultPageSize = 5;

// An empty term matches every entry, since contains() finds the empty string in any text. A
// missing field reads as an empty string.
bool matches(const QJsonObject &entry, const QString &term)
{
    return entry.value(QStringLiteral("title")).toString().contains(term, Qt::CaseInsensitive)
        || entry.value(QStringLiteral("subline")).toString().contains(term, Qt::CaseInsensitive);
}
} // namespace

bool SearchHandler::accepts(const HttpRequest &request) const
{
    return request.hasPrefix(searchApi) || (request.method == "GET" && isThumbnail(request));
}

bool SearchHandler::isThumbnail(const HttpRequest &request) const
{
    // Routing comes before authentication: any user's thumbnail path is taken; the answer
    // still needs the credentials.
    const QString path = request.path();
    for (const QJsonValue &provider : _state.allSearchProviders()) {
        for (const QJsonValue &entry : provider.toObject().value(QStringLiteral("entries")).toArray()) {
            const QString thumbnail = entry.toObject().value(QStringLiteral("thumbnailUrl")).toString();
            // Only the path is compared: a thumbnail seeded as "/thumb/1?size=64" is served at
            // "/thumb/1". Absolute URLs to other places are skipped.
            if (thumbnail.startsWith(QLatin1Char('/')) && QUrl(thumbnail).path() == path) {
                return true;
            }
        }
    }
    return false;
}

HttpResponse SearchHandler::handle(HttpRequest &request)
{
    if (!request.hasPrefix(searchApi)) {
        return HttpResponse::withBody(200, AccountServicesHandler::pngIcon(), "image/png");
    }
    // Empty for the provider list, or the two segments provider id and "search".
    const QStringList rest = request.segments.mid(searchApi.size());
    if (request.method == "GET" && rest.isEmpty()) {
        return providers(request);
    }
    if (request.method == "GET" && rest.size() == 2 && rest.at(1) == QLatin1String("search")) {
        return search(request, rest.first());
    }
    return OcsHandler::reply(request, QJsonArray(), 404, QStringLiteral("Not found"));
}

HttpResponse SearchHandler::providers(const HttpRequest &request) const
{
    QJsonArray listed;
    for (const QJsonValue &value : _state.searchProviders(request.user)) {
        const QJsonObject provider = value.toObject();
        QJsonObject item { { QStringLiteral("id"), provider.value(QStringLiteral("id")) },
            { QStringLiteral("name"), provider.value(QStringLiteral("name")) } };
        // Left out when not seeded, so the client sees a missing order and not a null.
        if (provider.contains(QStringLiteral("order"))) {
            item.insert(QStringLiteral("order"), provider.value(QStringLiteral("order")));
        }
        listed.append(item);
    }
    return OcsHandler::reply(request, listed);
}

HttpResponse SearchHandler::search(const HttpRequest &request, const QString &providerId) const
{
    for (const QJsonValue &value : _state.searchProviders(request.user)) {
        const QJsonObject provider = value.toObject();
        if (provider.value(QStringLiteral("id")).toString() != providerId) {
            continue;
        }
        const QString term = request.query.queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
        QJsonArray found;
        for (const QJsonValue &entry : provider.value(QStringLiteral("entries")).toArray()) {
            if (matches(entry.toObject(), term)) {
                found.append(entry);
            }
        }
        // The default also applies when the seeded value is not a number.
        const int pageSize = provider.value(QStringLiteral("pageSize")).toInt(defaultPageSize);
        // A missing or non-numeric cursor reads as 0, and a negative one is raised to 0, so the
        // loop below cannot index before the first hit.
        const int from = qMax(0, request.query.queryItemValue(QStringLiteral("cursor")).toInt());
        QJsonArray page;
        for (int i = from; i < found.size() && page.size() < pageSize; ++i) {
            page.append(found.at(i));
        }
        // With 12 hits, a page size of 5 and the cursor 5, the page holds positions 5 to 9, next
        // is 10, and 10 < 12 reports more to come. A cursor past the end gives an empty page and
        // comes back unchanged.
        const int next = from + int(page.size());
        const QJsonValue forced = provider.value(QStringLiteral("isPaginated"));
        const bool paginated = forced.isBool() ? forced.toBool() : next < found.size();
        return OcsHandler::reply(request, QJsonObject { { QStringLiteral("name"), provider.value(QStringLiteral("name")) },
            { QStringLiteral("isPaginated"), paginated }, { QStringLiteral("cursor"), next },
            { QStringLiteral("entries"), page } });
    }
    // Also reached for a provider that exists only for another user.
    return OcsHandler::reply(request, QJsonArray(), 404, QStringLiteral("Not found"));
}

} // namespace TDC::TestServer
