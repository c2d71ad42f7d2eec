/*
 * Completes outgoing requests and sets the rules for the connections that carry them. The
 * constructor installs the cookie jar and strict transport security, which then hold for the
 * manager's whole life. createRequest() is the one point that requests pass on their way into Qt:
 * it works on a copy, fills in headers and attributes, lets the base class send the copy and then
 * logs the reply it got. The request id is made before sending, so the log lines of one request
 * can be matched.
 */
#include "accessmanager.h"

#include "cookiejar.h"
#include "httplogger.h"
#include "utility.h"

#include <QAuthenticator>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUuid>

namespace TDC {

Q_LOGGING_CATEGORY(lcAccessManager, "cirrane.sync.accessmanager", QtInfoMsg)

namespace {
    // Read once, at the first https request of the process.
    bool http2Allowed()
    {
        // Only the integer 1 turns HTTP/2 on; an unset or unparsable variable reads as 0.
        static const bool allowed = qEnvironmentVariableIntValue("TANDREL_HTTP2_ENABLED") == 1;
        return allowed;
    }
} // namespace

AccessManager::AccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
    setCookieJar(new CookieJar);
    setStrictTransportSecurityEnabled(true);
    enableStrictTransportSecurityStore(true);

    // A challenge that the credentials do not answer stays unanswered: the request fails with
    // the authentication error, and the host that asked receives no user name at all.
    connect(this, &QNetworkAccessManager::authenticationRequired, this,
            [](QNetworkReply *, QAuthenticator *authenticator) {
                if (authenticator->user().isEmpty()) {
                    qCWarning(lcAccessManager) << "Server requested authentication and we didn't provide a user";
                }
            });
}

QByteArray AccessManager::generateRequestId()
{
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

QNetworkReply *AccessManager::createRequest(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
                                            QIODevice *outgoingData)
{
    QNetworkRequest newRequest(request);

    if (newRequest.header(QNetworkRequest::UserAgentHeader).isNull()) {
        newRequest.setHeader(QNetworkRequest::UserAgentHeader, Utility::userAgentString());
    }
    newRequest.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("*/*"));

    // Empty for GET, PUT and the other built-in operations, since Qt fills this attribute for
    // custom requests.
    const QByteArray verb = newRequest.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    if (verb == "PROPFIND") {
        newRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml; charset=utf-8"));
    }

    const QByteArray requestId = generateRequestId();
    qCInfo(lcAccessManager) << op << verb << HttpLogger::urlText(newRequest.url()) << "has X-Request-ID"
                            << requestId;
    newRequest.setRawHeader(QByteArrayLiteral("X-Request-ID"), requestId);

    // Set even when the answer is false, because Qt 6 would otherwise allow HTTP/2 by default.
    // This overrides a value set by the caller.
    if (newRequest.url().scheme() == QLatin1String("https")) {
        newRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, http2Allowed());
    }
    // A policy chosen by the caller wins. Without the manual default, Qt 6 would follow redirects
    // itself and AbstractNetworkJob would not get to check them.
    if (!newRequest.attribute(QNetworkRequest::RedirectPolicyAttribute).isValid()) {
        newRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    }

    QNetworkReply *reply = QNetworkAccessManager::createRequest(op, newRequest, outgoingData);
    HttpLogger::logRequest(reply, op, outgoingData);

    connect(reply, &QNetworkReply::requestSent, this, [reply, requestId] {
        qCInfo(lcAccessManager) << "Request has been sent" << HttpLogger::urlText(reply->url())
                                << requestId << reply->header(QNetworkRequest::ContentTypeHeader).toString()
                                << reply->rawHeaderPairs() << reply;
    });
    return reply;
}

} // namespace TDC
