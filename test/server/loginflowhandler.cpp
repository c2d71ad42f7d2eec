/*
 * Serves the two POST endpoints of the browser login. Starting a flow returns a poll token and a
 * login address derived from it; polling with that token returns the credentials once the server
 * state has them.
 */
#include "loginflowhandler.h"

#include "davxml.h"
#include "serverstate.h"

#include <QCryptographicHash>
#include <QJsonDocument>

namespace TDC::TestServer {

namespace {
const QStringList flowPath { QStringLiteral("index.php"), QStringLiteral("login"), QStringLiteral("v2") };
// Built from flowPath, so it must stay below it: objects in one source file are initialized in
// order of definition.
const QStringList pollPath = flowPath + QStringList { QStringLiteral("poll") };
} // namespace

bool LoginFlowHandler::accepts(const HttpRequest &request) const
{
    return request.segments == flowPath || request.segments == pollPath;
}

HttpResponse LoginFlowHandler::handle(HttpRequest &request)
{
    if (request.method != "POST") {
        return davError(405, QStringLiteral("MethodNotAllowed"), QStringLiteral("The login flow takes POST only"));
    }
    // Relies on accepts() having let through just these two paths; anything that is not flowPath
    // is treated as a poll.
    return request.segments == flowPath ? startFlow() : poll(request);
}

// Hashes the token behind a fixed text, so whoever holds the token can compute the same 64-digit
// hex id, while the id in an address does not reveal the token.
QString LoginFlowHandler::loginPageId(const QString &pollToken)
{
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray("login page " + pollToken.toUtf8()), QCryptographicHash::Sha256).toHex());
}

HttpResponse LoginFlowHandler::startFlow()
{
    const QString base = _state.baseUrl().toString();
    const QString token = _state.startLoginFlow();
    const QString loginId = loginPageId(token);
    QJsonObject poll;
    poll.insert(QStringLiteral("token"), token);
    poll.insert(QStringLiteral("endpoint"), QString(base + QStringLiteral("/index.php/login/v2/poll")));
    QJsonObject answer;
    answer.insert(QStringLiteral("poll"), poll);
    answer.insert(QStringLiteral("login"), QString(base + QStringLiteral("/index.php/login/v2/flow/") + loginId));
    return HttpResponse::json(200, QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

HttpResponse LoginFlowHandler::poll(const HttpRequest &request)
{
    // The token is read from the form body alone; one in the query is ignored.
    const QString token = formField(request, QStringLiteral("token"));
    const auto login = _state.takeLoginFlow(token);
    if (!login) {
        return HttpResponse::json(404, "[]");
    }
    QJsonObject answer;
    answer.insert(QStringLiteral("server"), _state.baseUrl().toString());
    answer.insert(QStringLiteral("loginName"), login->first);
    answer.insert(QStringLiteral("appPassword"), QString::fromUtf8(login->second));
    return HttpResponse::json(200, QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

} // namespace TDC::TestServer
