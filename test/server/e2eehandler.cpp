#include "e2eehandler.h"

#include "ocshandler.h"
#include "serverstate.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace TDC::TestServer {

namespace {
    const QStringList apiPrefix{QStringLiteral("ocs"), QStringLiteral("v2.php"), QStringLiteral("apps"),
        QStringLiteral("end_to_end_encryption"), QStringLiteral("api")};

    QString resource(const HttpRequest &request)
    {
        return request.segments.mid(apiPrefix.size() + 1).join(QLatin1Char('/'));
    }

    HttpResponse notFound(const HttpRequest &request, const QString &message)
    {
        return OcsHandler::reply(request, QJsonArray(), 404, message);
    }

    HttpResponse conflict(const HttpRequest &request, const QString &message)
    {
        return OcsHandler::reply(request, QJsonArray(), 409, message);
    }

    QString text(const QByteArray &pem)
    {
        return QString::fromUtf8(pem);
    }
} // namespace

bool E2eeHandler::accepts(const HttpRequest &request) const
{
    const QString version = request.segments.value(apiPrefix.size());
    return request.hasPrefix(apiPrefix)
        && (version == QLatin1String("v1") || version == QLatin1String("v2"));
}

HttpResponse E2eeHandler::handle(HttpRequest &request)
{
    if (request.headers.value("OCS-APIREQUEST") != "true") {
        return OcsHandler::reply(request, QJsonArray(), 412, QStringLiteral("CSRF check failed"));
    }
    const QString target = resource(request);
    const QByteArray &method = request.method;
    if (target == QLatin1String("public-key")) {
        if (method == "GET") {
            return publicKeys(request);
        }
        if (method == "POST") {
            return signRequest(request);
        }
        if (method == "PUT") {
            return storePublicKey(request);
        }
    } else if (target == QLatin1String("private-key")) {
        if (method == "GET") {
            return privateKey(request);
        }
        if (method == "POST") {
            return storePrivateKey(request);
        }
    } else if (target == QLatin1String("server-key") && method == "GET") {
        return serverKey(request);
    }
    return OcsHandler::reply(request, QJsonArray(), 998, QStringLiteral("Invalid query"));
}

HttpResponse E2eeHandler::publicKeys(const HttpRequest &request) const
{
    QStringList users{request.user};
    if (request.query.hasQueryItem(QStringLiteral("users"))) {
        const QByteArray list = request.query.queryItemValue(QStringLiteral("users"), QUrl::FullyDecoded).toUtf8();
        users.clear();
        for (const QJsonValue &user : QJsonDocument::fromJson(list).array()) {
            users.append(user.toString());
        }
    }
    QJsonObject keys;
    for (const QString &user : std::as_const(users)) {
        if (const auto key = _state.e2eePublicKey(user)) {
            keys.insert(user, text(*key));
        }
    }
    if (keys.isEmpty()) {
        return notFound(request, QStringLiteral("Could not find the public key, please try again"));
    }
    return OcsHandler::reply(request, QJsonObject{{QStringLiteral("public-keys"), keys}});
}

HttpResponse E2eeHandler::privateKey(const HttpRequest &request) const
{
    const auto key = _state.e2eePrivateKey(request.user);
    if (!key) {
        return notFound(request, QStringLiteral("Could not find the private key of the user"));
    }
    return OcsHandler::reply(request, QJsonObject{{QStringLiteral("private-key"), text(*key)}});
}

HttpResponse E2eeHandler::serverKey(const HttpRequest &request) const
{
    return OcsHandler::reply(
        request, QJsonObject{{QStringLiteral("public-key"), text(_state.certificateAuthority().publicKeyPem())}});
}

HttpResponse E2eeHandler::signRequest(const HttpRequest &request) const
{
    if (_state.e2eePublicKey(request.user)) {
        return conflict(request, QStringLiteral("public key already exists"));
    }
    const QByteArray csr = formField(request, QStringLiteral("csr")).toUtf8();
    const QByteArray certificate = _state.certificateAuthority().signRequest(csr);
    if (certificate.isEmpty()) {
        return OcsHandler::reply(request, QJsonArray(), 400, QStringLiteral("Internal error"));
    }
    if (!_state.storeE2eePublicKey(request.user, certificate)) {
        return conflict(request, QStringLiteral("public key already exists"));
    }
    return OcsHandler::reply(request, QJsonObject{{QStringLiteral("public-key"), text(certificate)}});
}

HttpResponse E2eeHandler::storePrivateKey(const HttpRequest &request) const
{
    const QString key = formField(request, QStringLiteral("privateKey"));
    if (key.isEmpty()) {
        return OcsHandler::reply(request, QJsonArray(), 400, QStringLiteral("Internal error"));
    }
    if (!_state.storeE2eePrivateKey(request.user, key.toUtf8())) {
        return conflict(request, QStringLiteral("private key already exists"));
    }
    return OcsHandler::reply(request, QJsonObject{{QStringLiteral("private-key"), key}});
}

HttpResponse E2eeHandler::storePublicKey(const HttpRequest &request) const
{
    const QString key = formField(request, QStringLiteral("publicKey"));
    if (key.isEmpty()) {
        return OcsHandler::reply(request, QJsonArray(), 400, QStringLiteral("Internal error"));
    }
    if (!_state.storeE2eePublicKey(request.user, key.toUtf8())) {
        return conflict(request, QStringLiteral("public key already exists"));
    }
    return OcsHandler::reply(request, QJsonObject{{QStringLiteral("public-key"), key}});
}

} // namespace TDC::TestServer
