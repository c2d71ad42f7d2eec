/*
 * Serves the chat and call endpoints from the conversations held in the server state. handle cuts
 * off the fixed path prefix, checks the token once for both kinds and passes on to postMessage or
 * participants; whatever fits no route gets the same OCS 404. The class itself adds no data of its
 * own.
 */
#include "chathandler.h"

#include "ocshandler.h"
#include "serverstate.h"

#include <QJsonArray>
#include <QJsonObject>

namespace TDC::TestServer {

namespace {
const QStringList chatApi { QStringLiteral("ocs"), QStringLiteral("v2.php"), QStringLiteral("apps"),
    QStringLiteral("brisal"), QStringLiteral("api") };

HttpResponse notFound(const HttpRequest &request)
{
    return OcsHandler::reply(request, QJsonArray(), 404, QStringLiteral("Conversation not found"));
}
} // namespace

bool ChatHandler::accepts(const HttpRequest &request) const
{
    return request.hasPrefix(chatApi);
}

HttpResponse ChatHandler::handle(HttpRequest &request)
{
    // <api version>/<chat|call>/<token>
    const QStringList rest = request.segments.mid(chatApi.size());
    // For "/ocs/v2.php/apps/brisal/api/v4/call/abc" rest is v4, call, abc. The size is tested
    // first, so that at(2) stays in range.
    if (rest.size() != 3 || !_state.hasConversation(rest.at(2))) {
        return notFound(request);
    }
    const QString &api = rest.at(0);
    const QString &kind = rest.at(1);
    if (kind == QLatin1String("chat") && api == QLatin1String("v1") && request.method == "POST") {
        return postMessage(request, rest.at(2));
    }
    if (kind == QLatin1String("call") && request.method == "GET") {
        return participants(request, api, rest.at(2));
    }
    // joinCall stands last in the condition because it changes the state; when it returns false,
    // the request ends in the 404 below. The api version is not looked at.
    if (kind == QLatin1String("call") && request.method == "POST" && _state.joinCall(rest.at(2), request.user)) {
        return OcsHandler::reply(request, QJsonArray());
    }
    return notFound(request);
}

HttpResponse ChatHandler::postMessage(HttpRequest &request, const QString &token) const
{
    // Has to come before the query is read, as message and replyTo are looked up only there.
    request.addFormParameters();
    const ChatMessage message { request.user, request.query.queryItemValue(QStringLiteral("message"), QUrl::FullyDecoded),
        request.query.queryItemValue(QStringLiteral("replyTo"), QUrl::FullyDecoded) };
    const std::optional<int> id = _state.addChatMessage(token, message);
    if (!id) {
        return notFound(request);
    }
    // A missing or non-numeric replyTo turns into parent id 0.
    return OcsHandler::reply(request,
        QJsonObject { { QStringLiteral("id"), *id }, { QStringLiteral("actorId"), message.user },
            { QStringLiteral("message"), message.message },
            { QStringLiteral("parent"), QJsonObject { { QStringLiteral("id"), message.replyTo.toInt() } } } });
}

HttpResponse ChatHandler::participants(const HttpRequest &request, const QString &api, const QString &token) const
{
    const bool v4 = api == QLatin1String("v4");
    // Version "21.0.4" gives 21, so v4 answers 404 there, while v1 does not depend on the version.
    if (!(v4 || api == QLatin1String("v1")) || (v4 && _state.version().section(QLatin1Char('.'), 0, 0).toInt() < 22)) {
        return notFound(request);
    }
    QJsonArray list;
    for (const QString &user : _state.callParticipants(token)) {
        list.append(v4 ? QJsonObject { { QStringLiteral("actorId"), user }, { QStringLiteral("actorType"), QStringLiteral("users") } }
                       : QJsonObject { { QStringLiteral("userId"), user } });
    }
    return OcsHandler::reply(request, list);
}

} // namespace TDC::TestServer
